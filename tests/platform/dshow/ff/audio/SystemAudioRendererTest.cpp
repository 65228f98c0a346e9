// The system "Audio Renderer": what it takes, that it plays in real time on
// the graph clock (it has none of its own), its WAV tap read back with
// ffprobe, IBasicAudio; and the private decoder that intelligent connect and
// RenderFile bring in front of a renderer.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dshow/Testing.h"
#include "platform/dshow/ff/SystemAudioRenderer.h"
#include "tests/platform/dshow/ff/audio/AudioBench.h"
#include "tests/common/CommandOutput.h"

namespace qmdshow_test {
namespace {

using qmdshow::ff::CLSID_ElecardAudioDecoder;
using qmdshow::ff::CLSID_FfmpegAudioDecoder;

// Fills a plain WAVEFORMATEX and derives the two dependent fields: stereo at 16 bits gives a block
// of 2 * 16 / 8 = 4 bytes, and at 48,000 Hz 192,000 bytes per second. Callers pass 0 bits for
// compressed formats, which makes both derived fields 0.
CMediaType PcmType(const GUID& subtype, int tag, int channels, int rate, int bits) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = static_cast<uint16_t>(tag);
  wfx.nChannels = static_cast<uint16_t>(channels);
  wfx.nSamplesPerSec = static_cast<uint32_t>(rate);
  wfx.wBitsPerSample = static_cast<uint16_t>(bits);
  wfx.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  return mt;
}

std::string Capture(const std::string& command) { return qmtest::CommandOutput(command); }

// Reports a failed creation with EXPECT because ASSERT needs a function that returns void; the
// caller then receives an empty pointer.
ComPtr<IBaseFilter> NewRenderer() {
  ComPtr<IBaseFilter> renderer;
  EXPECT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.outVoid()),
            S_OK);
  return renderer;
}

// ---------------------------------------------------------------- types
struct TypeRow {
  const char* what;
  CMediaType type;
  // True when QueryAccept must answer exactly S_OK for the type.
  bool taken;
};
// GoogleTest finds this overload by argument lookup and prints the row's label for a failing
// parameter instead of the raw bytes of the struct.
void PrintTo(const TypeRow& row, std::ostream* os) { *os << row.what; }

// The rows sit on both sides of each limit: 8 channels pass and 9 do not, 12 bits are refused
// although stereo still gives a whole 3-byte block, and a rate of 0 is refused with an otherwise
// good format.
std::vector<TypeRow> TypeRows() {
  return {
      {"PCM 8-bit mono", PcmType(MEDIASUBTYPE_PCM, 1, 1, 22050, 8), true},
      {"PCM 16-bit stereo", PcmType(MEDIASUBTYPE_PCM, 1, 2, 48000, 16), true},
      {"PCM 24-bit mono", PcmType(MEDIASUBTYPE_PCM, 1, 1, 48000, 24), true},
      {"PCM 32-bit 8 channels", PcmType(MEDIASUBTYPE_PCM, 1, 8, 48000, 32), true},
      {"float 32-bit stereo", PcmType(MEDIASUBTYPE_IEEE_FLOAT, 3, 2, 44100, 32), true},
      {"PCM 9 channels", PcmType(MEDIASUBTYPE_PCM, 1, 9, 48000, 16), false},
      {"PCM 12-bit", PcmType(MEDIASUBTYPE_PCM, 1, 2, 48000, 12), false},
      {"PCM without a rate", PcmType(MEDIASUBTYPE_PCM, 1, 2, 0, 16), false},
      {"MP3", PcmType(MEDIASUBTYPE_MP3, 0x55, 2, 44100, 0), false},
      {"AC-3", PcmType(MEDIASUBTYPE_DOLBY_AC3, 0x2000, 2, 48000, 0), false},
      {"video", CMediaType(&MEDIATYPE_Video), false},
  };
}

// Adds the parameter to the common fixture, so that DShowTest itself stays usable with plain
// TEST_F.
class RendererTypeTest : public DShowTest, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(RendererTypeTest, TakesPcmAndFloatOnly) {
  const TypeRow& row = GetParam();
  ComPtr<IBaseFilter> renderer = NewRenderer();
  ComPtr<IPin> pin;
  // IPin lookup goes by identifier, so this string is part of what the test pins down: renaming
  // the pin's identifier fails here before any type is tried.
  ASSERT_EQ(renderer->FindPin(L"Audio Input pin (rendered)", pin.out()), S_OK);
  // A refusal may come back as S_FALSE, which SUCCEEDED would count as success, hence the
  // comparison with S_OK.
  EXPECT_EQ(pin->QueryAccept(&row.type) == S_OK, row.taken);
}

INSTANTIATE_TEST_SUITE_P(Types, RendererTypeTest, ::testing::ValuesIn(TypeRows()));

// ---------------------------------------------------------------- interfaces
TEST_F(DShowTest, RendererKeepsVolumeAndBalanceAndOffersNoClock) {
  ComPtr<IBaseFilter> renderer = NewRenderer();
  ComPtr<IReferenceClock> clock;
  EXPECT_EQ(renderer->QueryInterface(IID_IReferenceClock, clock.outVoid()), E_NOINTERFACE);
  ComPtr<IBasicAudio> audio = renderer.As<IBasicAudio>(IID_IBasicAudio);
  ASSERT_TRUE(audio);
  // Both start at 1 so that a getter which returns S_OK without writing its result fails the
  // checks for 0.
  LONG v = 1, b = 1;
  EXPECT_EQ(audio->get_Volume(&v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(audio->get_Balance(&b), S_OK);
  EXPECT_EQ(b, 0);
  // Volume runs from -10000 to 0 and balance from -10000 to 10000, in hundredths of a decibel, so
  // -2500 is -25 dB. The rows touch both ends of each range and step one past them.
  struct {
    LONG volume;
    LONG balance;
    HRESULT volumeResult;
    HRESULT balanceResult;
  } const rows[] = {{-2500, 3000, S_OK, S_OK},
                    {-10000, -10000, S_OK, S_OK},
                    {1, 10001, E_INVALIDARG, E_INVALIDARG},
                    {-10001, -10001, E_INVALIDARG, E_INVALIDARG},
                    {0, 10000, S_OK, S_OK}};
  // The last accepted values. A refused call must leave them alone: after the third row (1 and
  // 10001) both getters still have to return -10000 from the second row.
  LONG keptVolume = 0, keptBalance = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(audio->put_Volume(row.volume), row.volumeResult);
    EXPECT_EQ(audio->put_Balance(row.balance), row.balanceResult);
    if (row.volumeResult == S_OK) keptVolume = row.volume;
    if (row.balanceResult == S_OK) keptBalance = row.balance;
    EXPECT_EQ(audio->get_Volume(&v), S_OK);
    EXPECT_EQ(v, keptVolume);
    EXPECT_EQ(audio->get_Balance(&b), S_OK);
    EXPECT_EQ(b, keptBalance);
  }
  EXPECT_EQ(audio->get_Volume(nullptr), E_POINTER);

  // The graph manager forwards IBasicAudio to it.
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.get(), L"Audio Renderer"), S_OK);
  ComPtr<IBasicAudio> viaGraph = graph.As<IBasicAudio>(IID_IBasicAudio);
  ASSERT_TRUE(viaGraph);
  // Written through the graph and read back on the renderer itself, which shows that the call
  // reached this filter and was not just stored in the graph manager.
  EXPECT_EQ(viaGraph->put_Volume(-1234), S_OK);
  EXPECT_EQ(audio->get_Volume(&v), S_OK);
  EXPECT_EQ(v, -1234);
}

// ---------------------------------------------------------------- playing
// A 2 s file takes 2 s on the graph clock; the tap holds the file's tone.
TEST_F(DShowTest, PlaysInRealTimeOnTheGraphClockAndTheTapHoldsTheTone) {
  // The process id keeps test processes that run side by side from writing to the same file.
  const std::string tap = ::testing::TempDir() + "qm_audio_tap_" + std::to_string(getpid()) + ".wav";
  qmdshow::testing::SetAudioTap(qmwin::FromUtf8(tap));
  {
    // The inner scope destroys the bench and the renderer before the tap is switched and the file
    // is read.
    AudioBench bench;
    ASSERT_EQ(bench.Open("clip.mp3", CLSID_Mpeg1StreamSplitter), S_OK);
    ASSERT_EQ(bench.AddDecoder(CLSID_ElecardAudioDecoder), S_OK);
    ASSERT_EQ(bench.ConnectDecoder(0), S_OK);
    ComPtr<IBaseFilter> renderer = NewRenderer();
    ASSERT_EQ(bench.graph->AddFilter(renderer.get(), L"Audio Renderer"), S_OK);
    ComPtr<IPin> in = SplitterBench::FindPin(renderer.get(), PINDIR_INPUT);
    // ConnectDirect adds no filters in between, so the tap receives what this decoder puts out.
    ASSERT_EQ(bench.graph->ConnectDirect(bench.decoderOut.get(), in.get(), nullptr), S_OK);

    // Pausing first makes the graph settle on a clock, which can then be fetched, and it keeps the
    // preparation of the first samples out of the time measured from Run to completion.
    ASSERT_TRUE(SUCCEEDED(bench.Pause()));
    ComPtr<IMediaFilter> graphFilter = bench.graph.As<IMediaFilter>(IID_IMediaFilter);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(graphFilter->GetSyncSource(clock.out()), S_OK);
    // GetSyncSource can succeed and still hand back no clock, so the pointer needs its own check.
    ASSERT_TRUE(clock) << "the graph chose a clock";
    REFERENCE_TIME t0 = 0, t1 = 0;
    clock->GetTime(&t0);
    ASSERT_EQ(bench.Run(), S_OK);
    ASSERT_TRUE(bench.WaitComplete(10000));
    clock->GetTime(&t1);
    // Reference times count 100 ns units: a difference of 20,500,000 is 2.05 s and lies within the
    // tolerance. A renderer that did not wait for the clock would finish far too early.
    EXPECT_NEAR((t1 - t0) / 1e7, 2.0, 0.2) << "played on the graph clock";
    EXPECT_EQ(bench.Stop(), S_OK);
  }
  qmdshow::testing::SetAudioTap(std::wstring());

  // ffprobe reads the tap as the decoder's output.
  std::string probe = Capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration -of "
                              "default=nw=1 '" + tap + "'");
  EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
  size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  // The 9 skips the characters of "duration=". stod stops at the first character that cannot
  // belong to the number, so whatever ffprobe prints after it does no harm.
  EXPECT_NEAR(std::stod(probe.substr(at + 9)), 2.0, 0.06);

  // The tone: 1 kHz (zero crossings) at the sine's level.
  std::ifstream file(tap, std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The samples are read from byte 44 on, behind a plain WAV header. The check asks for more than
  // 44,100 bytes of them, half a second of 16-bit mono, before the pointer arithmetic below.
  ASSERT_GT(bytes.size(), 44u + 44100u);
  const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + 44);
  size_t n = (bytes.size() - 44) / 2;
  // The middle second, away from the encoder's edges.
  size_t from = n / 4, to = from + 44100;
  ASSERT_LE(to, n);
  int crossings = 0;
  double sum = 0;
  // A crossing is a change of sign between neighbours, and 0 counts as positive, so -5, 0, 5 gives
  // one crossing and not two. A sine crosses twice per period: 2,000 crossings mean 1,000 Hz.
  for (size_t i = from; i < to; ++i) {
    sum += static_cast<double>(pcm[i]) * pcm[i];
    if (i > from && (pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings / 2.0, 1000.0, 10.0);
  double rms = std::sqrt(sum / 44100) / 32768.0;
  // The RMS of a sine is its peak divided by the square root of 2; a peak of 0.125 of full scale
  // gives about 0.088.
  EXPECT_NEAR(rms, 0.125 / std::sqrt(2.0), 0.01);
  std::remove(tap.c_str());
}

// ---------------------------------------------------------------- intelligent connect
// The private decoder goes in front of a renderer that refuses 24-bit PCM.
TEST_F(DShowTest, IntelligentConnectInsertsTheFfmpegDecoderForPcmTheRendererRefuses) {
  AudioBench bench;
  ASSERT_EQ(bench.Open("raw_pcm24.avi", CLSID_AviSpliter), S_OK);
  RecordingRenderer* r = RecordingRenderer::Create(L"Audio Recorder");
  bench.renderers.push_back(r);
  // Only 16-bit mono is accepted, so the 24-bit pin cannot connect directly and Connect has to
  // look for a filter to put in between.
  r->AcceptOnly({PcmType(MEDIASUBTYPE_PCM, 1, 1, 48000, 16)});
  ASSERT_EQ(bench.graph->AddFilter(r->Filter(), L"Audio Recorder"), S_OK);
  ComPtr<IPin> audio = bench.AudioPin(0);
  ASSERT_TRUE(audio);
  ASSERT_TRUE(SUCCEEDED(bench.graph->Connect(audio.get(), r->Pin())));

  ComPtr<IPin> peer;
  ASSERT_EQ(audio->ConnectedTo(peer.out()), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(peer->QueryPinInfo(&info), S_OK);
  ComPtr<IBaseFilter> between(info.pFilter);  // takes the reference
  CLSID clsid{};
  ASSERT_EQ(between->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FfmpegAudioDecoder);

  ASSERT_EQ(bench.NoClock(), S_OK);
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.WaitComplete(10000));
  size_t bytes = 0;
  for (const Event& e : r->Events(Ev::Render)) bytes += static_cast<size_t>(e.length);
  // Two bytes per mono sample: 2 s at 48 kHz are 96,000 samples, and the tolerance of 1,920 is 40
  // ms.
  EXPECT_NEAR(static_cast<double>(bytes) / 2, 96000.0, 1920.0);
}

// PCM a renderer takes connects directly: no decoder from the mapper.
TEST_F(DShowTest, IntelligentConnectLeavesPlainPcmDirect) {
  AudioBench bench;
  ASSERT_EQ(bench.Open("s16.wav", CLSID_WaveParser), S_OK);
  ComPtr<IBaseFilter> renderer = NewRenderer();
  ASSERT_EQ(bench.graph->AddFilter(renderer.get(), L"Audio Renderer"), S_OK);
  ComPtr<IPin> in = SplitterBench::FindPin(renderer.get(), PINDIR_INPUT);
  ComPtr<IPin> audio = bench.AudioPin(0);
  ASSERT_EQ(bench.graph->Connect(audio.get(), in.get()), S_OK);
  ComPtr<IPin> peer;
  ASSERT_EQ(audio->ConnectedTo(peer.out()), S_OK);
  // Had a decoder been inserted, the peer would be that decoder's input pin and not the
  // renderer's.
  EXPECT_EQ(peer.get(), in.get());
}

// RenderFile of a .wma reaches the audio renderer already in the graph
// through the private decoder.
TEST_F(DShowTest, RenderFileOfWmaReachesTheRendererInTheGraph) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
            S_OK);
  {
    // The filter and pin pointers live in this inner scope, so they are released before the graph
    // is. The renderer has to be in the graph before RenderFile, which tries the filters already
    // present.
    ComPtr<IBaseFilter> renderer = NewRenderer();
    ASSERT_EQ(graph->AddFilter(renderer.get(), L"Audio Renderer"), S_OK);
    std::wstring path = qmwin::FromUtf8(Media("clip.wma"));
    ASSERT_TRUE(SUCCEEDED(graph->RenderFile(path.c_str(), nullptr)));

    std::vector<CLSID> classes;
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(filters.out()), S_OK);
    ComPtr<IBaseFilter> f;
    ULONG fetched = 0;
    while (filters->Next(1, f.out(), &fetched) == S_OK) {
      CLSID c{};
      f->GetClassID(&c);
      classes.push_back(c);
    }
    // Exactly the reader, the decoder and the renderer: a second renderer brought in by RenderFile
    // would make four.
    ASSERT_EQ(classes.size(), 3u);
    auto has = [&](const CLSID& c) { return std::find(classes.begin(), classes.end(), c) != classes.end(); };
    EXPECT_TRUE(has(CLSID_AsfReader));
    EXPECT_TRUE(has(CLSID_FfmpegAudioDecoder));
    EXPECT_TRUE(has(CLSID_DSoundRender));
    ComPtr<IPin> in = SplitterBench::FindPin(renderer.get(), PINDIR_INPUT);
    ComPtr<IPin> peer;
    EXPECT_EQ(in->ConnectedTo(peer.out()), S_OK);

    // Without a clock the samples are not held back until their times, so the file plays as fast
    // as it decodes.
    ASSERT_EQ(graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>(IID_IMediaControl)->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    graph.As<IMediaControl>(IID_IMediaControl)->Stop();
  }
  graph.Reset();
}

}  // namespace
}  // namespace qmdshow_test

namespace qmdshow_test {
namespace {

// Only the two private decoders and the system renderer carry merit: the
// mapper offers nothing where the system's graphs expect their own fall-back.
TEST_F(DShowTest, OnlyThePrivateDecodersAndTheSystemRendererCarryMerit) {
  // The flags prove that the loop really met both classes; an empty class list would otherwise
  // pass.
  bool audioDecoder = false, renderer = false;
  for (const qmcom::BuiltinClass& c : qmcom::BuiltinClasses()) {
    // Intelligent connect does not consider classes at or below this merit, so only those above it
    // matter here.
    if (c.merit <= MERIT_DO_NOT_USE) continue;
    std::string name = qmwin::ToUtf8(c.name);
    if (c.clsid == CLSID_FfmpegAudioDecoder) {
      audioDecoder = true;
    } else if (c.clsid == CLSID_DSoundRender) {
      renderer = true;
    } else {
      EXPECT_EQ(name, "FFmpeg Video Decoder") << "merit on " << name;
    }
  }
  EXPECT_TRUE(audioDecoder);
  EXPECT_TRUE(renderer);
  // The profile table is checked apart from the registered classes, and more strictly: every other
  // profile must carry exactly MERIT_DO_NOT_USE, not merely a value below it.
  for (const auto& profile : qmdshow::ff::AudioDecoderProfiles()) {
    if (profile.clsid != CLSID_FfmpegAudioDecoder) {
      EXPECT_EQ(profile.merit, MERIT_DO_NOT_USE);
    }
  }
}

}  // namespace
}  // namespace qmdshow_test
