// The playback builders' steps per file type, through the real graph manager
// and outside filters, into stand-ins of the card renderers: the filters in
// the graph with their CLSIDs and names, the audio format code the subtype
// implies, and the run reaching EC_COMPLETE with pictures and sound rendered.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/dshow/ff/catalogue/BuilderReplica.h"

// Under ThreadSanitizer: FFmpeg's libraries are not instrumented, and their
// frame threads and buffer pools hand data over through atomics it cannot
// see; reports whose stack reaches into them are not the layer's.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  // Each line is one suppression: ThreadSanitizer drops a race report when a module in its stack
  // matches the pattern. A further library needs its own "race:" line ending in a newline.
  return "race:libavcodec.so\nrace:libavutil.so\nrace:libswscale.so\n";
}

namespace qmdshow_test {
namespace {

using qmdshow::ff::CLSID_FfmpegAudioDecoder;

// Stands in for the card audio renderer: PCM of 8 or 16 bits and at most two
// channels only, as the system's renderers take it.
class PlainPcmRenderer : public RecordingRenderer {
 public:
  // The reference taken here belongs to the caller. Each test gives it back with
  // Filter()->Release() once its BuilderReplica has been destroyed.
  static PlainPcmRenderer* Create() {
    HRESULT hr = S_OK;
    auto* r = new PlainPcmRenderer(&hr);
    r->AddRef();
    return r;
  }
  // The base class decides first and its failure is passed on unchanged; only a type it accepts
  // reaches the narrower PCM test. A refusal here is what leaves room for a decoder in front of
  // the renderer, as the raw_pcm24.avi row expects.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    HRESULT hr = RecordingRenderer::CheckMediaType(pmt);
    if (FAILED(hr)) return hr;
    // The size is tested before the format block is copied below, so a block shorter than
    // WAVEFORMATEX is refused rather than read past its end.
    if (pmt->majortype != MEDIATYPE_Audio || pmt->subtype != MEDIASUBTYPE_PCM ||
        pmt->formattype != FORMAT_WaveFormatEx || pmt->cbFormat < sizeof(WAVEFORMATEX))
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wfx;
    // The format block is a plain byte buffer, so it is copied into a local instead of being read
    // through a cast pointer that might be misaligned.
    std::memcpy(&wfx, pmt->pbFormat, sizeof wfx);
    // Tag 1 is plain PCM, so an extensible header is refused even when the subtype says PCM.
    // Stereo at 24 bits fails on the sample size, and six channels at 16 bits fail on the channel
    // count.
    if (wfx.wFormatTag != 1 || (wfx.wBitsPerSample != 8 && wfx.wBitsPerSample != 16) || wfx.nChannels < 1 ||
        wfx.nChannels > 2)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

 private:
  // Private, so that Create is the only way to make one and no instance starts without the
  // caller's reference.
  explicit PlainPcmRenderer(HRESULT* phr) : RecordingRenderer(L"AudioRenderer", nullptr, phr) {}
};

// The value selects the build call in Build, and also whether Build adds the video renderer and
// the file source beforehand. A new value needs a decision in all three places.
enum class Builder { Mpeg1, Mpeg2, Vob, Avi, Mxf, Rm, Asf, Flv, Generic, AudioFile };

// One expected outcome, filled by position in Rows. Adding a field anywhere but at the end shifts
// the values in every row.
struct Row {
  const char* file;
  Builder builder;
  int demux;       // MPEG-2: 0 Elecard, 1 MPEG-Splitter
  int outputMode;  // 4096: the system audio renderer
  // When false, the test checks only that the builder reports failure; members and audioKind of
  // such a row are not compared.
  bool builds;
  // Compared after sorting, so the order in a row is free, but a missing, extra or doubled filter
  // fails the test.
  std::vector<std::pair<const wchar_t*, CLSID>> members;  // every filter in the graph
  int audioKind;
  // Tells apart rows that use the same file, such as the three for ps2.mpg, in the test output.
  const char* note = "";
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.file << " " << row.note; }

constexpr CLSID kStandIn = CLSID_RecordingRenderer;
// RenderFile names the source it adds after the file, as given.
constexpr const wchar_t* kFileName = L"<file>";
const std::pair<const wchar_t*, CLSID> kVideo{L"VideoRenderer", kStandIn};
const std::pair<const wchar_t*, CLSID> kAudio{L"AudioRenderer", kStandIn};
const std::pair<const wchar_t*, CLSID> kSource{L"AsyncReader", cls::AsyncReader};
// Name and CLSID both matter: the p422.mpg row expects this same name with the 4:2:2 class, while
// the transport stream rows expect this same class under "Mpg Decoder".
const std::pair<const wchar_t*, CLSID> kDecoder420{L"Norvane MPEG Video Decoder", cls::Mpeg420Decoder};
const std::pair<const wchar_t*, CLSID> kElecard{L"Elecard Audio Decoder", cls::ElecardAudio};
const std::pair<const wchar_t*, CLSID> kAc3{L"AC3 Filter", cls::Ac3Filter};

// GoogleTest numbers the cases by their position here, so a row inserted in the middle renumbers
// those after it, which matters to anyone who filters tests by index.
std::vector<Row> Rows() {
  using B = Builder;
  // The audio kind describes the stream in the file, not what reaches the renderer: raw_pcm24.avi
  // keeps 1 although a decoder converts it on the way. Companion rows list two sources, the second
  // under the numbered name "AsyncReader 0001".
  return {
      // MPEG, kind 1
      {"ps1.mpg", B::Mpeg1, 0, 0, true,
       {kSource, {L"Norvane MPEG Demultiplexer", cls::NorvaneMpegDemux}, kDecoder420, kVideo, kElecard, kAudio}, 112},
      {"vcd.dat", B::Mpeg1, 0, 0, true,
       {kSource, {L"Norvane MPEG Demultiplexer", cls::NorvaneMpegDemux}, kDecoder420, kVideo, kElecard, kAudio}, 112},
      {"es.mpv", B::Mpeg1, 0, 0, true,
       {kSource, {L"MPEG-Splitter", cls::NorvaneMpegDemux}, kDecoder420, kVideo, {L"AsyncReader 0001", cls::AsyncReader},
        {L"MainConcept Stream Parser", cls::MainConceptParser}, kElecard, kAudio},
       111, "companion .mpa"},
      {"clip.m2v", B::Mpeg1, 0, 0, true,
       {kSource, {L"MPEG-Splitter", cls::NorvaneMpegDemux}, kDecoder420, kVideo, {L"AsyncReader 0001", cls::AsyncReader},
        {L"Wave Parser", cls::WaveParser}, kAudio},
       1, "companion .wav"},
      // MPEG-2 program streams, kind 2
      {"ps2.mpg", B::Mpeg2, 0, 0, true,
       {kSource, {L"Elecard MPEG Demultiplexer", cls::ElecardMpegDemux}, kDecoder420, kVideo, kElecard, kAudio}, 121,
       "demultiplexer 0"},
      {"ps2.mpg", B::Mpeg2, 1, 0, true,
       {kSource, {L"MPEG-Splitter", cls::MpegSplitter}, kDecoder420, kVideo, kElecard, kAudio}, 121, "demultiplexer 1"},
      {"p422.mpg", B::Mpeg2, 0, 0, true,
       {kSource, {L"Elecard MPEG Demultiplexer", cls::ElecardMpegDemux},
        {L"Norvane MPEG Video Decoder", cls::Mpeg422Decoder}, kVideo, kElecard, kAudio},
       121, "4:2:2"},
      {"ps2.mpg", B::Mpeg2, 0, 4096, true,
       {kSource, {L"Elecard MPEG Demultiplexer", cls::ElecardMpegDemux}, kDecoder420, kVideo, kElecard,
        {L"Audio Renderer", cls::SystemAudioRenderer}},
       121, "output mode 4096"},
      // VOB, kind 3: the AC-3 stream sorts first
      {"dvd.vob", B::Vob, 0, 0, true,
       {kSource, {L"Elecard MPEG Demultiplexer", cls::ElecardMpegDemux}, kDecoder420, kVideo, kAc3, kAudio}, 100,
       "demultiplexer 0"},
      {"dvd.vob", B::Vob, 1, 0, true,
       {kSource, {L"MPEG-Splitter", cls::MpegSplitter}, kDecoder420, kVideo, kAc3, kAudio}, 100, "demultiplexer 1"},
      {"lpcm.vob", B::Vob, 0, 0, true,
       {kSource, {L"Elecard MPEG Demultiplexer", cls::ElecardMpegDemux}, kDecoder420, kVideo, kElecard, kAudio}, 101},
      // generic
      {"h264_aac.mp4", B::Generic, 0, 0, true,
       {{L"AsyncReader", cls::GenericSource}, {L"H264 Decoder", cls::FlvVideoDecoder}, kVideo,
        {L"CoreAACAudio Decoder", cls::CoreAac}, kAudio},
       0},
      {"hd.mp4", B::Generic, 0, 0, true,
       {{L"AsyncReader", cls::GenericSource}, {L"H264 Decoder", cls::FlvVideoDecoder}, kVideo,
        {L"CoreAACAudio Decoder", cls::CoreAac}, kAudio},
       0},
      {"mpeg4_ac3.mkv", B::Generic, 0, 0, true,
       {{L"AsyncReader", cls::GenericSource}, {L"MP4s DMO", cls::DmoWrapper}, kVideo, kAc3, kAudio}, 100},
      {"h264_vorbis.mkv", B::Generic, 0, 0, true,
       {{L"AsyncReader", cls::GenericSource}, {L"H264 Decoder", cls::FlvVideoDecoder}, kVideo,
        {L"FFDSAudio Decoder", cls::FfdsAudio}, kAudio},
       0},
      {"ts_mp2.ts", B::Generic, 0, 0, true,
       {{L"AsyncReader", cls::GenericSource}, {L"Mpg Decoder", cls::Mpeg420Decoder}, kVideo, kElecard, kAudio}, 121},
      {"ts_ac3.ts", B::Generic, 0, 0, true,
       {{L"AsyncReader", cls::GenericSource}, {L"Mpg Decoder", cls::Mpeg420Decoder}, kVideo, kAc3, kAudio}, 100},
      {"clip.m2ts", B::Generic, 0, 0, true,
       {{L"AsyncReader", cls::GenericSource}, {L"Mpg Decoder", cls::Mpeg420Decoder}, kVideo, kElecard, kAudio}, 121},
      {"hd.ts", B::Generic, 0, 0, true,
       {{L"AsyncReader", cls::GenericSource}, {L"H264 Decoder", cls::FlvVideoDecoder}, kVideo,
        {L"CoreAACAudio Decoder", cls::CoreAac}, kAudio},
       0},
      // AVI
      {"dv.avi", B::Avi, 0, 0, true,
       {kSource, {L"Avi Spliter", cls::AviSpliter}, {L"DV Video Decoder", cls::DvDecoder}, kVideo, kAudio}, 1},
      {"xvid_mp2.avi", B::Avi, 0, 0, true,
       {kSource, {L"Avi Spliter", cls::AviSpliter}, {L"Avi Decompressor", cls::AviDecompressor}, kVideo, kElecard,
        kAudio},
       112},
      {"mjpeg_mp3.avi", B::Avi, 0, 0, true,
       {kSource, {L"Avi Spliter", cls::AviSpliter}, {L"Avi Decompressor", cls::AviDecompressor}, kVideo, kElecard,
        kAudio},
       113},
      {"raw_pcm24.avi", B::Avi, 0, 0, true,
       {kSource, {L"Avi Spliter", cls::AviSpliter}, {L"Avi Decompressor", cls::AviDecompressor}, kVideo,
        {L"FFmpeg Audio Decoder", CLSID_FfmpegAudioDecoder}, kAudio},
       1, "24-bit PCM through the private decoder"},
      // ASF and WMV: the card audio renderer in every output mode
      {"clip.wmv", B::Asf, 0, 0, true,
       {{L"ASF Reader", cls::AsfReader}, {L"ASF Video DMO", cls::DmoWrapper}, {L"ASF Audio DMO", cls::DmoWrapper},
        kVideo, kAudio},
       0},
      {"clip.wmv", B::Asf, 0, 4096, true,
       {{L"ASF Reader", cls::AsfReader}, {L"ASF Video DMO", cls::DmoWrapper}, {L"ASF Audio DMO", cls::DmoWrapper},
        kVideo, kAudio},
       0, "output mode 4096"},
      {"mp43.asf", B::Asf, 0, 0, true,
       {{L"ASF Reader", cls::AsfReader}, {L"MP43 DMO", cls::DmoWrapper}, {L"ASF Audio DMO", cls::DmoWrapper}, kVideo,
        kAudio},
       0},
      {"mp42.asf", B::Asf, 0, 0, true,
       {{L"ASF Reader", cls::AsfReader}, {L"MP4 DMO", cls::DmoWrapper}, {L"ASF Audio DMO", cls::DmoWrapper}, kVideo,
        kAudio},
       0},
      {"mp4s.asf", B::Asf, 0, 0, true,
       {{L"ASF Reader", cls::AsfReader}, {L"MP4s DMO", cls::DmoWrapper}, {L"ASF Audio DMO", cls::DmoWrapper}, kVideo,
        kAudio},
       0},
      {"noaudio.wmv", B::Asf, 0, 0, false, {}, 0, "no sound: fails"},
      // audio files
      {"clip.wma", B::AudioFile, 0, 0, true,
       {{kFileName, cls::AsfReader}, {L"FFmpeg Audio Decoder", CLSID_FfmpegAudioDecoder}, kAudio}, 141},
      {"clip.wma", B::AudioFile, 0, 4096, true,
       {{kFileName, cls::AsfReader}, {L"FFmpeg Audio Decoder", CLSID_FfmpegAudioDecoder},
        {L"Audio Renderer", cls::SystemAudioRenderer}},
       141, "output mode 4096"},
      {"clip.mp3", B::AudioFile, 0, 0, true,
       {kSource, {L"MPEG-1 Stream Splitter", cls::Mpeg1StreamSplitter}, kElecard, kAudio}, 113},
      {"clip.mpa", B::AudioFile, 0, 0, true,
       {kSource, {L"MPEG-1 Stream Splitter", cls::Mpeg1StreamSplitter}, kElecard, kAudio}, 112},
      {"s16.wav", B::AudioFile, 0, 0, true, {kSource, {L"Wave Parser", cls::WaveParser}, kAudio}, 1},
      {"u8mono.wav", B::AudioFile, 0, 0, true, {kSource, {L"Wave Parser", cls::WaveParser}, kAudio}, 1},
      {"adpcm.wav", B::AudioFile, 0, 0, true, {kSource, {L"Wave Parser", cls::WaveParser}, kAudio}, 0,
       "the renderer stays unconnected"},
      // FLV, MXF, RealMedia
      {"clip.flv", B::Flv, 0, 0, true,
       {kSource, {L"FLV Splitter", cls::FlvSplitter}, {L"Mpeg Video Decoder", cls::FlvVideoDecoder}, kVideo, kElecard,
        kAudio},
       113},
      {"h264.flv", B::Flv, 0, 0, true,
       {kSource, {L"FLV Splitter", cls::FlvSplitter}, {L"Mpeg Video Decoder", cls::FlvVideoDecoder}, kVideo,
        {L"CoreAACAudio Decoder", cls::CoreAac}, kAudio},
       0},
      {"clip.mxf", B::Mxf, 0, 0, true,
       {kSource, {L"MXF Demuxer", cls::MxfDemuxer}, {L"Mpeg Video Decoder", cls::Mpeg420Decoder}, kVideo, kAudio}, 1},
      {"clip.rm", B::Rm, 0, 0, true,
       {{L"RealMedia Source", cls::RealMediaSource}, {L"RealVideo Decoder", cls::RealVideoDecoder}, kVideo,
        {L"RealAudio Decoder", cls::RealAudioDecoder}, kAudio},
       131},
      {"noaudio.rm", B::Rm, 0, 0, false, {}, 0, "no sound: fails"},
  };
}

// Joins both parts into one string, so that lists can be sorted and searched simply and a mismatch
// prints readably.
std::string Text(const std::wstring& name, const CLSID& clsid) { return qmwin::ToUtf8(name) + "=" + GuidText(clsid); }

// Takes its argument by value, so the caller's list keeps its order. Duplicates are kept, which
// makes the comparison count filters as well as name them.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Runs the row's builder as the file opening would after its own steps.
bool Build(BuilderReplica& r, const Row& row, RecordingRenderer* video, PlainPcmRenderer* audio) {
  const std::string path = Media(row.file);
  r.outputMode = row.outputMode;
  r.demultiplexerNumber = row.demux;
  r.makeCardAudioRenderer = [audio] { return ComPtr<IBaseFilter>(audio->Filter(), true); };
  // Audio file rows list no video renderer, so adding one here would show up as an extra member.
  const bool audioOnly = row.builder == Builder::AudioFile;
  if (!audioOnly) {
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that returns bool.
    EXPECT_EQ(r.AddVideoRenderer(ComPtr<IBaseFilter>(video->Filter(), true)), S_OK);
  }
  // These builders work on a source that is already in the graph. The others get only the path and
  // bring in their own; adding one for them too would leave a filter that their rows do not list.
  const bool withFileSource = row.builder == Builder::Mpeg1 || row.builder == Builder::Mpeg2 ||
                              row.builder == Builder::Vob || row.builder == Builder::Avi ||
                              row.builder == Builder::Mxf || row.builder == Builder::Flv;
  if (withFileSource) {
    EXPECT_EQ(r.AddFileSource(path), S_OK);
  }
  // Only the major type is set, so the AVI and MXF builders are asked for video without a
  // particular subtype.
  const CMediaType videoType(&MEDIATYPE_Video);
  // There is no default label, so a compiler can warn when a new Builder value has no case. The
  // numbers 1, 2 and 3 are the MPEG kinds named in the table's headings.
  switch (row.builder) {
    case Builder::Mpeg1: return r.BuildMpegGraph(path, 1);
    case Builder::Mpeg2: return r.BuildMpegGraph(path, 2);
    case Builder::Vob: return r.BuildMpegGraph(path, 3);
    case Builder::Avi: return r.BuildAviGraph(path, videoType);
    case Builder::Mxf: return r.BuildMxfGraph(path, videoType);
    case Builder::Rm: return r.BuildRealMediaGraph(path);
    case Builder::Asf: return r.BuildAsfGraph(path);
    case Builder::Flv: return r.BuildFlvGraph(path);
    case Builder::Generic: return r.BuildGenericGraph(path);
    case Builder::AudioFile: return r.BuildAudioFileGraph(path);
  }
  return false;
}

// The parameter interface is mixed in separately because the fixture already comes from DShowTest;
// TestWithParam would bring in a second Test base.
class BuilderReplicaTest : public DShowTest, public ::testing::WithParamInterface<Row> {};

TEST_P(BuilderReplicaTest, BuildsTheRowsFiltersAndPlaysToTheEnd) {
  const Row& row = GetParam();
  RecordingRenderer* video = RecordingRenderer::Create(L"VideoRenderer");
  CMediaType yuy2(&MEDIATYPE_Video);
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  // Set before the build, because the type is agreed while pins connect. With only YUY2 allowed,
  // the filter in front of the renderer has to deliver that format.
  video->AcceptOnly({yuy2});
  PlainPcmRenderer* audio = PlainPcmRenderer::Create();
  {
    // The inner scope destroys the replica, and with it the graph, before the test gives up its
    // own references to the renderers.
    BuilderReplica r;
    const bool built = Build(r, row, video, audio);
    // Fatal on a mismatch, since the checks below make no sense for a graph that did not turn out
    // as the row says.
    ASSERT_EQ(built, row.builds);
    if (!row.builds) {
      r.graph.Reset();
    } else {
      std::vector<std::string> got, want;
      for (const BuilderReplica::Member& m : r.Members()) got.push_back(Text(m.name, m.clsid));
      for (const auto& m : row.members)
        want.push_back(Text(m.first == kFileName ? qmwin::FromUtf8(Media(row.file)) : m.first, m.second));
      // Not fatal, so a wrong filter list still lets playback run and report its own result.
      EXPECT_EQ(Sorted(got), Sorted(want));
      EXPECT_EQ(r.audioKind, row.audioKind);

      // Without a reference clock the renderers do not wait for sample times, so a clip plays as
      // fast as it can be decoded. This has to come before Run.
      ASSERT_EQ(r.graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr), S_OK);
      // Run may return S_FALSE while the filters are still changing state, so any success code is
      // accepted.
      ASSERT_TRUE(SUCCEEDED(r.graph.As<IMediaControl>(IID_IMediaControl)->Run()));
      LONG code = 0;
      EXPECT_EQ(r.graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(20000, &code), S_OK);
      // WaitForCompletion also returns S_OK when playback ends by an error or user abort, so the
      // event code is what proves that the clip reached its end. On a timeout it would still be 0.
      EXPECT_EQ(code, EC_COMPLETE);
      // Stopping first ends the streaming, so the counts read below no longer change.
      EXPECT_EQ(r.graph.As<IMediaControl>(IID_IMediaControl)->Stop(), S_OK);

      // Taken from the expected list, so a video renderer missing from the real graph still fails
      // the picture count instead of skipping it.
      const bool videoInGraph = std::find(want.begin(), want.end(), Text(kVideo.first, kVideo.second)) != want.end();
      if (videoInGraph) {
        // A low floor that suits every clip in the table; the exact number of pictures is checked
        // for ps2.mpg alone, further down.
        EXPECT_GT(video->Count(Ev::Render), 10u) << "pictures reached the video renderer";
      }
      const bool standInAudio = std::find(want.begin(), want.end(), Text(kAudio.first, kAudio.second)) != want.end();
      const bool audioConnected = BuilderReplica::Connected(audio->Pin());
      // With a kind of 0 either state is allowed, and the two checks below then require sound if
      // the pin is connected and none if it is not.
      if (standInAudio && row.audioKind != 0) {
        EXPECT_TRUE(audioConnected);
      }
      if (standInAudio && audioConnected) {
        EXPECT_GT(audio->Count(Ev::Render), 0u) << "sound reached the audio renderer";
      }
      if (standInAudio && !audioConnected) {
        EXPECT_EQ(audio->Count(Ev::Render), 0u);
      }
    }
  }
  // Gives back the references from Create, now that the graph holding the filters is gone.
  video->Filter()->Release();
  audio->Filter()->Release();
}

INSTANTIATE_TEST_SUITE_P(Playback, BuilderReplicaTest, ::testing::ValuesIn(Rows()));

// The demultiplexer-1 VOB path: MPEG-Splitter never offers sub-pictures, so
// the builder adds "AsyncReaderVob" and "Norvane Vob Demux" on the same file;
// a VOB without sub-pictures gives that demultiplexer no pins, and both leave
// the graph again.
TEST_F(DShowTest, VobWithoutSubpicturePinsTakesTheVobDemuxPathAndRemovesItAgain) {
  RecordingRenderer* video = RecordingRenderer::Create(L"VideoRenderer");
  PlainPcmRenderer* audio = PlainPcmRenderer::Create();
  {
    BuilderReplica r;
    // Selects MPEG-Splitter, the case in which the sub-picture search goes through the second
    // source.
    r.demultiplexerNumber = 1;
    r.makeCardAudioRenderer = [audio] { return ComPtr<IBaseFilter>(audio->Filter(), true); };
    ASSERT_EQ(r.AddVideoRenderer(ComPtr<IBaseFilter>(video->Filter(), true)), S_OK);
    ASSERT_EQ(r.AddFileSource(Media("dvd.vob")), S_OK);
    const GUID videoMajor = MEDIATYPE_Video;
    // What the VOB path finds, looked at before the builder removes it.
    ASSERT_TRUE(r.BuildVobGraph(Media("dvd.vob")));
    // BuildVobGraph is called on its own here because the full build removes these filters before
    // it returns, leaving nothing to look at.
    std::vector<std::string> names;
    for (const BuilderReplica::Member& m : r.Members()) names.push_back(Text(m.name, m.clsid));
    EXPECT_NE(std::find(names.begin(), names.end(), Text(L"AsyncReaderVob", cls::AsyncReader)), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), Text(L"Norvane Vob Demux", cls::VobDemux)), names.end());
    ComPtr<IBaseFilter> up = BuilderReplica::Upstream(r.vobDemux.get());
    EXPECT_EQ(up.get(), r.vobSource.get()) << "the Vob Demux reads the second source";
    // No free video output is left on this demultiplexer, which is the condition under which the
    // full build takes both filters out again.
    EXPECT_TRUE(BuilderReplica::FreePins(r.vobDemux.get(), PINDIR_OUTPUT, &videoMajor).empty());
    // Clears the first attempt, the reading filter before its source, so the full build below
    // starts with just the video renderer and the file source added above.
    r.RemoveFilterFromGraph(r.vobDemux);
    r.RemoveFilterFromGraph(r.vobSource);

    // The whole build takes the path and removes both again.
    ASSERT_TRUE(r.BuildMpegGraph(Media("dvd.vob"), 3));
    // Without this the absence checks below would prove nothing, since they would also pass if the
    // path had never been entered.
    EXPECT_TRUE(r.vobPathTaken);
    EXPECT_EQ(r.subpictureCount, 0);
    EXPECT_FALSE(r.vobDemux);
    // The source is looked for by name because the main file source has the same CLSID; the
    // demultiplexer's class is its own, so the CLSID is enough.
    for (const BuilderReplica::Member& m : r.Members()) {
      EXPECT_NE(m.name, L"AsyncReaderVob");
      EXPECT_NE(m.clsid, cls::VobDemux);
    }
  }
  video->Filter()->Release();
  audio->Filter()->Release();
}

// A graph whose only renderer stays unconnected ends as soon as it runs.
TEST_F(DShowTest, AnUnconnectedOnlyRendererCompletesAtRun) {
  PlainPcmRenderer* audio = PlainPcmRenderer::Create();
  {
    BuilderReplica r;
    r.makeCardAudioRenderer = [audio] { return ComPtr<IBaseFilter>(audio->Filter(), true); };
    // The build counts as successful even though nothing connects to the renderer, which is the
    // state this test needs.
    ASSERT_TRUE(r.BuildAudioFileGraph(Media("adpcm.wav")));
    ASSERT_FALSE(BuilderReplica::Connected(audio->Pin()));
    ComPtr<IMediaEvent> events = r.graph.As<IMediaEvent>(IID_IMediaEvent);
    LONG code = 0;
    // A timeout of 0 only polls, and E_ABORT means that no completion has arrived. This shows that
    // the event seen later comes from Run and not from building.
    EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT) << "nothing before Run";
    ASSERT_TRUE(SUCCEEDED(r.graph.As<IMediaControl>(IID_IMediaControl)->Run()));
    // The wait is only an upper bound, as no samples flow and no clip length has to pass.
    EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(audio->Count(Ev::Render), 0u);
  }
  audio->Filter()->Release();
}

// The pictures and sound of a row reach the stand-ins in full: the 2 s clips
// give 50 pictures, and the PCM the file holds.
TEST_F(DShowTest, Ps2PlaysEveryPictureAndTheWholeSound) {
  RecordingRenderer* video = RecordingRenderer::Create(L"VideoRenderer");
  PlainPcmRenderer* audio = PlainPcmRenderer::Create();
  {
    BuilderReplica r;
    // Build reads only the file, builder, demultiplexer and output mode, so the member list can
    // stay empty.
    Row row{"ps2.mpg", Builder::Mpeg2, 0, 0, true, {}, 121};
    ASSERT_TRUE(Build(r, row, video, audio));
    ASSERT_EQ(r.graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(r.graph.As<IMediaControl>(IID_IMediaControl)->Run()));
    LONG code = 0;
    EXPECT_EQ(r.graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(20000, &code), S_OK);
    r.graph.As<IMediaControl>(IID_IMediaControl)->Stop();
    // 50 pictures in 2 s is 25 per second; 49 to 51 are accepted.
    EXPECT_NEAR(static_cast<double>(video->Count(Ev::Render)), 50.0, 1.0);
    size_t bytes = 0;
    // Adds up the length of every buffer rendered, so the total does not depend on how the decoder
    // splits its output.
    for (const Event& e : audio->Events(Ev::Render)) bytes += static_cast<size_t>(e.length);
    // Four bytes make one 16-bit stereo sample, so 2 s at 48 kHz is 96000 samples or 384000 bytes.
    // The margin of 1152, one MPEG audio Layer II frame, accepts 94848 to 97152 samples.
    EXPECT_NEAR(static_cast<double>(bytes) / 4, 96000.0, 1152.0) << "2 s of 48 kHz stereo, within a codec frame";
  }
  video->Filter()->Release();
  audio->Filter()->Release();
}

}  // namespace
}  // namespace qmdshow_test
