// The audio decoders per fixture with sound and per profile: 16-bit PCM of at
// most two channels at the native rate, samples of at most 100 ms, as many
// samples as the file's duration gives (within one codec frame), stamps
// contiguous within 1 ms from 0; the refusals; seeks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/platform/dshow/ff/audio/AudioBench.h"

namespace qmdshow_test {
namespace {

using qmdshow::ff::CLSID_Ac3Filter;
using qmdshow::ff::CLSID_CoreAacAudioDecoder;
using qmdshow::ff::CLSID_ElecardAudioDecoder;
using qmdshow::ff::CLSID_FfdsAudioDecoder;
using qmdshow::ff::CLSID_FfmpegAudioDecoder;
using qmdshow::ff::CLSID_RmAudioDecoder;

const CLSID kGeneric = CLSID_GenericSourceSplitter;
const CLSID kAsf = CLSID_AsfReader;

// What the sound is: FFmpeg's sine (amplitude 1/8, RMS 0.0884 in mono; a
// stereo file made from it with -ac 2 carries it 3 dB lower in each channel),
// or anything audible.
enum class Tone { Sine, Audible };

double SineRms(int channels) { return 0.125 / std::sqrt(2.0) / (channels == 2 ? std::sqrt(2.0) : 1.0); }

struct DecodeRow {
  const char* file;
  CLSID splitter;
  int audioPin;  // among the splitter's audio pins
  CLSID decoder;
  int channels;  // of the output
  int rate;
  double seconds;  // the file's duration
  int frame;       // samples of one codec frame (the count's tolerance)
  Tone tone = Tone::Sine;
  int jumps = 0;  // re-anchored stamps the file's own times force
};

void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.file << " pin " << row.audioPin; }

// The builders' decoder for each fixture's audio (MPEG audio: Elecard; AC-3:
// AC3 Filter; AAC: CoreAAC; RealMedia: RMAudio; ASF: the ASF Audio DMO; PCM
// and the rest: FFDS), and the private decoder where intelligent connect
// would insert it.
const DecodeRow kRows[] = {
    {"ps2.mpg", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 48000, 2, 1152},
    {"ps1.mpg", CLSID_NorvaneMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 44100, 2, 1152},
    {"vcd.mpg", CLSID_NorvaneMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 44100, 2, 1152},
    {"vcd.dat", CLSID_NorvaneMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 44100, 2, 1152},
    {"p422.mpg", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 48000, 2, 1152},
    {"ntsc.mpg", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 48000, 2, 1152},
    {"sif2997.mpg", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 48000, 2, 1152},
    {"film.mpg", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 48000, 2, 1152},
    {"seek.mpg", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 48000, 4, 1152, Tone::Audible},
    {"dvd.vob", CLSID_ElecardMpegDemux, 0, CLSID_Ac3Filter, 2, 48000, 4, 1536},
    {"dvd.vob", CLSID_ElecardMpegDemux, 1, CLSID_ElecardAudioDecoder, 2, 48000, 4, 1152},
    {"lpcm.vob", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 48000, 2, 2016},
    {"es.mpa", CLSID_MainConceptParser, 0, CLSID_ElecardAudioDecoder, 1, 44100, 2, 1152},
    {"clip.mpa", CLSID_Mpeg1StreamSplitter, 0, CLSID_ElecardAudioDecoder, 1, 48000, 2, 1152},
    {"clip.mp3", CLSID_Mpeg1StreamSplitter, 0, CLSID_ElecardAudioDecoder, 1, 44100, 2, 1152},
    {"ts_mp2.ts", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder, 2, 48000, 2, 1152},
    {"ts_ac3.ts", CLSID_ElecardMpegDemux, 0, CLSID_Ac3Filter, 1, 48000, 2, 1536},
    {"hd.ts", kGeneric, 0, CLSID_CoreAacAudioDecoder, 1, 48000, 2, 1024},
    {"clip.m2ts", kGeneric, 0, CLSID_ElecardAudioDecoder, 1, 48000, 2, 1152},
    {"dv.avi", CLSID_AviSpliter, 0, CLSID_FfdsAudioDecoder, 2, 48000, 2, 1920},
    {"mjpeg_mp3.avi", CLSID_AviSpliter, 0, CLSID_ElecardAudioDecoder, 1, 44100, 2, 1152},
    {"xvid_mp2.avi", CLSID_AviSpliter, 0, CLSID_ElecardAudioDecoder, 1, 48000, 2, 1152},
    {"raw_pcm24.avi", CLSID_AviSpliter, 0, CLSID_FfmpegAudioDecoder, 1, 48000, 2, 1920},
    {"h264_aac.mp4", kGeneric, 0, CLSID_CoreAacAudioDecoder, 1, 48000, 2, 1024},
    {"hd.mp4", kGeneric, 0, CLSID_CoreAacAudioDecoder, 1, 48000, 2, 1024},
    {"seek.mp4", kGeneric, 0, CLSID_CoreAacAudioDecoder, 1, 48000, 4, 1024, Tone::Audible},
    {"mpeg4_ac3.mkv", kGeneric, 0, CLSID_Ac3Filter, 1, 48000, 2, 1536},
    {"h264_vorbis.mkv", kGeneric, 0, CLSID_FfdsAudioDecoder, 1, 48000, 2, 2048},
    {"clip.wmv", kAsf, 0, kAsfDmo, 1, 44100, 2, 2048},
    {"mp43.asf", kAsf, 0, kAsfDmo, 1, 44100, 2, 2048},
    {"mp42.asf", kAsf, 0, kAsfDmo, 1, 44100, 2, 2048},
    {"mp4s.asf", kAsf, 0, kAsfDmo, 1, 44100, 2, 2048},
    {"clip.wma", kAsf, 0, CLSID_FfmpegAudioDecoder, 1, 44100, 2, 2048},
    {"clip.wav", CLSID_WaveParser, 0, CLSID_FfdsAudioDecoder, 1, 48000, 2, 4096},
    {"s16.wav", CLSID_WaveParser, 0, CLSID_FfdsAudioDecoder, 2, 48000, 2, 4096},
    {"s16_44k.wav", CLSID_WaveParser, 0, CLSID_FfdsAudioDecoder, 2, 44100, 2, 4096},
    {"u8mono.wav", CLSID_WaveParser, 0, CLSID_FfdsAudioDecoder, 1, 22050, 2, 4096},
    // Above 192 kHz: resampled to 48 kHz.
    {"hirate.wav", CLSID_WaveParser, 0, CLSID_FfdsAudioDecoder, 1, 48000, 2, 4096},
    // 5.1 is downmixed to stereo.
    {"ac3_51.mkv", kGeneric, 0, CLSID_Ac3Filter, 2, 48000, 2, 1536, Tone::Audible},
    {"adpcm.wav", CLSID_WaveParser, 0, CLSID_FfdsAudioDecoder, 1, 48000, 2, 2048},
    {"clip.flv", CLSID_FlvSplitter, 0, CLSID_ElecardAudioDecoder, 1, 44100, 2, 1152},
    {"h264.flv", CLSID_FlvSplitter, 0, CLSID_CoreAacAudioDecoder, 1, 48000, 2, 1024},
    {"clip.mxf", CLSID_MxfDemuxer, 0, CLSID_FfdsAudioDecoder, 1, 48000, 2, 1920},
    {"clip.rm", CLSID_RealMediaSource, 0, CLSID_RmAudioDecoder, 1, 44100, 2, 1536},
};

// The sample frames the ffmpeg tool decodes from the file's n-th audio stream.
int64_t ReferenceFrames(const char* file, int audioStream, int channels, int rate) {
  std::string command = "ffmpeg -nostdin -v error -i '" + Media(file) + "' -map 0:a:" + std::to_string(audioStream) +
                        " -f s16le -ac " + std::to_string(channels) + " -ar " + std::to_string(rate) + " -";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  int64_t bytes = 0;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes += static_cast<int64_t>(got);
  pclose(pipe);
  return bytes / (2 * channels);
}

class AudioDecodeTest : public DShowTest, public ::testing::WithParamInterface<DecodeRow> {};

TEST_P(AudioDecodeTest, DecodesToContiguousPcm) {
  const DecodeRow& row = GetParam();
  {
    AudioBench bench;
    ASSERT_EQ(bench.Open(row.file, row.splitter), S_OK);
    ASSERT_EQ(bench.AddDecoder(row.decoder), S_OK);
    ASSERT_EQ(bench.ConnectDecoder(row.audioPin), S_OK);
    ASSERT_EQ(bench.ConnectRecorder(), S_OK);

    // The output type.
    CMediaType out = bench.OutputType();
    EXPECT_EQ(out.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_PCM);
    Pcm pcm = PcmOf(out);
    EXPECT_EQ(pcm.tag, 1);
    EXPECT_EQ(pcm.bits, 16);
    EXPECT_EQ(pcm.channels, row.channels);
    EXPECT_EQ(pcm.rate, row.rate);
    ASSERT_GT(pcm.channels * pcm.rate, 0);

    ASSERT_EQ(bench.NoClock(), S_OK);
    ASSERT_EQ(bench.Run(), S_OK);
    ASSERT_TRUE(bench.WaitComplete(20000));
    std::vector<Event> samples = bench.renderers[0]->Events(Ev::Render);
    ASSERT_FALSE(samples.empty());

    const int frameBytes = pcm.channels * 2;
    const LONG maxBytes = pcm.rate / 10 * frameBytes;
    int64_t frames = 0;
    int jumps = 0;
    REFERENCE_TIME previousEnd = 0;
    EXPECT_GE(samples.front().start, 0) << "samples before the segment start are trimmed";
    EXPECT_LT(samples.front().start, 1500000) << "the sound starts within two codec frames";
    for (size_t i = 0; i < samples.size(); ++i) {
      const Event& s = samples[i];
      EXPECT_LE(s.length, maxBytes) << "sample " << i << " holds more than 100 ms";
      EXPECT_EQ(s.length % frameBytes, 0);
      EXPECT_EQ(s.timeResult, S_OK);
      if (i > 0 && std::llabs(s.start - previousEnd) > 10000) {
        ++jumps;
        EXPECT_LE(std::llabs(s.start - previousEnd), 250000) << "sample " << i;
      }
      // The end follows from the sample count.
      double span = static_cast<double>(s.length / frameBytes) * 1e7 / pcm.rate;
      EXPECT_NEAR(static_cast<double>(s.end - s.start), span, 1.0);
      previousEnd = s.end;
      frames += s.length / frameBytes;
    }
    EXPECT_EQ(jumps, row.jumps) << "stamps contiguous within 1 ms";
    // As many samples as FFmpeg's own tool decodes, within one codec frame,
    // and as the file's duration (the splitter's) gives.
    EXPECT_NEAR(static_cast<double>(frames),
                static_cast<double>(ReferenceFrames(row.file, row.audioPin, pcm.channels, pcm.rate)), row.frame)
        << "samples in total";
    LONGLONG duration = 0;
    ASSERT_EQ(bench.graph.As<IMediaSeeking>(IID_IMediaSeeking)->GetDuration(&duration), S_OK);
    EXPECT_NEAR(duration / 1e7, row.seconds, 0.1);
    EXPECT_NEAR(frames / static_cast<double>(pcm.rate), duration / 1e7, 0.1);
    // A sample from the middle holds the tone.
    const Event& mid = samples[samples.size() / 2];
    if (row.tone == Tone::Sine) {
      EXPECT_NEAR(mid.probe, SineRms(pcm.channels), SineRms(pcm.channels) * 0.15);
    } else {
      EXPECT_GT(mid.probe, 0.01);
    }
    EXPECT_EQ(bench.Stop(), S_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioDecodeTest, ::testing::ValuesIn(kRows));

// ---------------------------------------------------------------- refusals
struct RefusalRow {
  const char* file;
  CLSID splitter;
  int audioPin;
  CLSID decoder;
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.file << " pin " << row.audioPin; }

const RefusalRow kRefusals[] = {
    // Elecard takes MPEG audio and LPCM only, so "AC3 Filter" takes over.
    {"ts_ac3.ts", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder},
    {"dvd.vob", CLSID_ElecardMpegDemux, 0, CLSID_ElecardAudioDecoder},
    {"mpeg4_ac3.mkv", kGeneric, 0, CLSID_ElecardAudioDecoder},
    {"h264_aac.mp4", kGeneric, 0, CLSID_ElecardAudioDecoder},
    {"clip.wma", kAsf, 0, CLSID_ElecardAudioDecoder},
    {"s16.wav", CLSID_WaveParser, 0, CLSID_ElecardAudioDecoder},
    // The private decoder leaves PCM the renderers take to them.
    {"s16.wav", CLSID_WaveParser, 0, CLSID_FfmpegAudioDecoder},
    {"u8mono.wav", CLSID_WaveParser, 0, CLSID_FfmpegAudioDecoder},
};

class AudioRefusalTest : public DShowTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(AudioRefusalTest, RefusesTheStream) {
  const RefusalRow& row = GetParam();
  {
    AudioBench bench;
    ASSERT_EQ(bench.Open(row.file, row.splitter), S_OK);
    ASSERT_EQ(bench.AddDecoder(row.decoder), S_OK);
    ComPtr<IPin> pin = bench.AudioPin(row.audioPin);
    ASSERT_TRUE(pin);
    EXPECT_TRUE(FAILED(bench.graph->ConnectDirect(pin.get(), bench.decoderIn.get(), nullptr)));
    // Intelligent connect finds no way round the refusal either.
    EXPECT_TRUE(FAILED(bench.graph->Connect(pin.get(), bench.decoderIn.get())));
    ComPtr<IPin> peer;
    EXPECT_EQ(bench.decoderIn->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioRefusalTest, ::testing::ValuesIn(kRefusals));

// ---------------------------------------------------------------- seeks
struct SeekRow {
  const char* file;
  CLSID splitter;
  CLSID decoder;
  double rms;  // of the first 40 ms after the seek
};
void PrintTo(const SeekRow& row, std::ostream* os) { *os << row.file; }

const SeekRow kSeeks[] = {
    // Amplitude 0.2 in the second second: RMS 0.2 / sqrt 2 in mono; the MPEG
    // file is stereo made with -ac 2, 3 dB lower in each channel.
    {"seek.mpg", CLSID_ElecardMpegDemux, CLSID_ElecardAudioDecoder, 0.1},
    {"seek.mp4", kGeneric, CLSID_CoreAacAudioDecoder, 0.2 / std::sqrt(2.0)},
};

class AudioSeekTest : public DShowTest, public ::testing::WithParamInterface<SeekRow> {};

// The amplitude is 0.1 x (1 + whole second): after a seek to 1.0 s the first
// 40 ms have the second second's RMS (the frame that only primes the decoder
// after the flush is not delivered).
TEST_P(AudioSeekTest, SeekWhileRunningStartsAtTheNewPosition) {
  const SeekRow& row = GetParam();
  {
    AudioBench bench;
    ASSERT_EQ(bench.Open(row.file, row.splitter), S_OK);
    ASSERT_EQ(bench.AddDecoder(row.decoder), S_OK);
    ASSERT_EQ(bench.ConnectDecoder(0), S_OK);
    ASSERT_EQ(bench.ConnectRecorder(), S_OK);
    RecordingRenderer* r = bench.renderers[0];
    ASSERT_EQ(bench.NoClock(), S_OK);
    ASSERT_EQ(bench.Run(), S_OK);
    ASSERT_TRUE(r->WaitFor(Ev::Render, 3));
    ASSERT_EQ(bench.SeekTo(10000000), S_OK);
    // The end of the stream behind the seek's NewSegment: drawing at once, the
    // renderer may have ended the pass before the seek already, and that end
    // (and its EC_COMPLETE) says nothing of what followed the seek.
    auto endedAfterSeek = [r] {
      bool seekSegment = false;
      for (const Event& e : r->Events()) {
        if (e.kind == Ev::NewSegment && e.start == 10000000) seekSegment = true;
        else if (seekSegment && e.kind == Ev::EndOfStream) return true;
      }
      return false;
    };
    for (size_t ends = r->Count(Ev::EndOfStream) + 1; !endedAfterSeek(); ++ends)
      ASSERT_TRUE(r->WaitFor(Ev::EndOfStream, ends, 20000)) << "no end of stream after the seek";

    // The first sample after the NewSegment of the seek.
    std::vector<Event> events = r->Events();
    size_t segment = events.size();
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].kind == Ev::NewSegment && events[i].start == 10000000) segment = i;
    ASSERT_LT(segment, events.size()) << "no NewSegment(1 s)";
    const Event* first = nullptr;
    int64_t after = 0;
    for (size_t i = segment; i < events.size(); ++i) {
      if (events[i].kind != Ev::Render) continue;
      if (!first) first = &events[i];
      after += events[i].length / 4;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->start, 0);
    EXPECT_LT(first->start, 1000000);
    EXPECT_TRUE(first->discontinuity);
    EXPECT_NEAR(first->probe, row.rms, row.rms * 0.1);
    // What follows the seek is the rest of the file: 3 s, within one codec frame.
    Pcm pcm = PcmOf(bench.OutputType());
    ASSERT_GT(pcm.rate, 0);
    int64_t frames = 0;
    for (size_t i = segment; i < events.size(); ++i)
      if (events[i].kind == Ev::Render) frames += events[i].length / (2 * pcm.channels);
    EXPECT_NEAR(static_cast<double>(frames), 3.0 * pcm.rate, 2 * 1152);
    (void)after;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioSeekTest, ::testing::ValuesIn(kSeeks));

// The seek file's first audio stream through the decoder into a recorder.
void OpenSeekFileDecoderChain(AudioBench& bench) {
  ASSERT_EQ(bench.Open("seek.mpg", CLSID_ElecardMpegDemux), S_OK);
  ASSERT_EQ(bench.AddDecoder(CLSID_ElecardAudioDecoder), S_OK);
  ASSERT_EQ(bench.ConnectDecoder(0), S_OK);
  ASSERT_EQ(bench.ConnectRecorder(), S_OK);
}

// Seeks and stops while samples are on their way through the decoder into a
// renderer that takes its time: every Stop returns promptly, and the graph
// plays to the end afterwards.
TEST_F(DShowTest, AudioDecoderSurvivesSeekAndStopCycles) {
  AudioBench bench;
  ASSERT_NO_FATAL_FAILURE(OpenSeekFileDecoderChain(bench));
  RecordingRenderer* r = bench.renderers[0];
  r->SetRenderDelayRange(0, 5);
  ASSERT_EQ(bench.NoClock(), S_OK);
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    size_t before = r->Count(Ev::Render);
    ASSERT_EQ(bench.Run(), S_OK);
    ASSERT_TRUE(r->WaitFor(Ev::Render, before + 2));
    ASSERT_EQ(bench.SeekTo((cycle * 7 % 30) * 1000000), S_OK);
    ASSERT_TRUE(r->WaitFor(Ev::Render, before + 4));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(bench.Stop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  }
  r->SetRenderDelayRange(0, 0);
  ASSERT_EQ(bench.SeekTo(35000000), S_OK);
  ASSERT_EQ(bench.Run(), S_OK);
  EXPECT_TRUE(bench.WaitComplete(10000));
}

// Without a clock, a Stop before anything was rendered since the seek keeps the
// seek's start, and the next Run plays from there (the start must not be
// counted twice: 2 x 2.5 s lies past the end of this file, and such a Run
// renders nothing at all).
TEST_F(DShowTest, AudioDecoderResumesFromTheSeekStartWhenStoppedBeforeAnythingWasRendered) {
  AudioBench bench;
  ASSERT_NO_FATAL_FAILURE(OpenSeekFileDecoderChain(bench));
  RecordingRenderer* r = bench.renderers[0];
  ASSERT_EQ(bench.NoClock(), S_OK);
  ASSERT_EQ(bench.SeekTo(25000000), S_OK);
  ASSERT_TRUE(SUCCEEDED(bench.Pause()));
  ASSERT_TRUE(r->WaitFor(Ev::FirstSample, 1));
  ASSERT_EQ(bench.Stop(), S_OK);
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(r->WaitFor(Ev::Render, 2)) << "nothing rendered after the Run";
  std::vector<Event> segments = r->Events(Ev::NewSegment);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.back().start, 25000000) << "the Run's segment starts where the seek went";
  EXPECT_TRUE(bench.WaitComplete(10000));
}

// ---------------------------------------------------------------- the DMO and FFmpeg
TEST_F(DShowTest, AudioDmoRefusesAVideoCategoryAndVideoInput) {
  ComPtr<IBaseFilter> wrapper;
  ASSERT_EQ(CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, wrapper.outVoid()),
            S_OK);
  ComPtr<IDMOWrapperFilter> dmo = wrapper.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
  ASSERT_TRUE(dmo);
  EXPECT_EQ(dmo->Init(CLSID_AsfAudioDmo, DMOCATEGORY_VIDEO_DECODER), E_INVALIDARG);
  EXPECT_EQ(dmo->Init(CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER), S_OK);
  EXPECT_EQ(dmo->Init(CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER), E_UNEXPECTED);
  // Its input takes audio it can decode, and nothing else.
  ComPtr<IPin> in = SplitterBench::FindPin(wrapper.get(), PINDIR_INPUT);
  ASSERT_TRUE(in);
  CMediaType video(&MEDIATYPE_Video);
  video.SetSubtype(&MEDIASUBTYPE_YUY2);
  EXPECT_NE(in->QueryAccept(&video), S_OK);
}

TEST_F(DShowTest, WithoutFfmpegTheDecodersAreNotInstalled) {
  qmdshow::testing::ForceFfmpegMissing(true);
  for (const auto& profile : qmdshow::ff::AudioDecoderProfiles()) {
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(profile.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.outVoid()),
              E_FAIL);
  }
  ComPtr<IBaseFilter> wrapper;
  ASSERT_EQ(CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, wrapper.outVoid()),
            S_OK);
  ComPtr<IDMOWrapperFilter> dmo = wrapper.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
  EXPECT_EQ(dmo->Init(CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER), E_FAIL);
  // The system renderer needs no FFmpeg.
  ComPtr<IBaseFilter> renderer;
  EXPECT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.outVoid()),
            S_OK);
  qmdshow::testing::ForceFfmpegMissing(false);
}

TEST_F(DShowTest, DecoderPinsAreNamedAndTheOutputWaitsForTheInput) {
  ComPtr<IBaseFilter> decoder;
  ASSERT_EQ(CoCreateInstance(CLSID_Ac3Filter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid()), S_OK);
  ComPtr<IPin> in, out;
  ASSERT_EQ(decoder->FindPin(L"XForm In", in.out()), S_OK);
  ASSERT_EQ(decoder->FindPin(L"XForm Out", out.out()), S_OK);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.out()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  EXPECT_NE(types->Next(1, &mt, &fetched), S_OK) << "no output type before the input is connected";
  if (mt) DeleteMediaType(mt);
  // Garbage in the format block is refused, not read past its end.
  CMediaType bad(&MEDIATYPE_Audio);
  bad.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
  bad.SetFormatType(&FORMAT_WaveFormatEx);
  BYTE shortBlock[6] = {};
  bad.SetFormat(shortBlock, sizeof shortBlock);
  EXPECT_NE(in->QueryAccept(&bad), S_OK);
}

}  // namespace
}  // namespace qmdshow_test
