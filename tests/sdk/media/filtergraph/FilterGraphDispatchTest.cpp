// Opening files end to end on recording filters registered under the CLSIDs
// the builders create: per dispatch row the filters created (by CLSID, then
// by the name each joined the graph under), the connections in order, the
// media kind, graph flags, audio format code and the source kind the video
// renderer gets; and for every open the record taken from the connected
// video type, the duration's time code and the stop time on both renderers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/sdk/media/filtergraph/GraphHarness.h"

namespace filtergraph_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The builders create their filters by these CLSIDs, and RegisterWorld puts a recording filter
// under each. A CLSID changed in a builder has to change here too, or the builder will not find
// the recording filter.
constexpr CLSID kNorvaneDemux = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");
constexpr CLSID kElecardDemux = MakeGuid("{136DCBF5-3874-4B70-AE3E-15997D6334F7}");
constexpr CLSID kMpegSplitter = MakeGuid("{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}");
constexpr CLSID kMpegDecoder420 = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
constexpr CLSID kElecardAudio = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
constexpr CLSID kAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");
constexpr CLSID kSystemAudioRenderer = MakeGuid("{E30629D1-27E5-11CE-875D-00608CB78066}");
constexpr CLSID kAviSplitter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
constexpr CLSID kDvDecoder = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");
constexpr CLSID kFlvSplitter = MakeGuid("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}");
constexpr CLSID kFlvDecoder = MakeGuid("{6F513D27-97C3-453C-87FE-B24AE50B1601}");
constexpr CLSID kGenericSource = MakeGuid("{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}");
constexpr CLSID kCoreAac = MakeGuid("{6AC7C19E-8CA0-4E3D-9A9F-2881DE29E0AC}");
constexpr CLSID kWaveParser = MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}");
constexpr CLSID kRealMediaSource = MakeGuid("{765035B3-5944-4A94-806B-20EE3415F26F}");
constexpr CLSID kRealVideo = MakeGuid("{238D0F23-5DC9-45A6-9BE2-666160C324DD}");
constexpr CLSID kRealAudio = MakeGuid("{941A4793-A705-4312-8DFC-C11CA05F397E}");
constexpr CLSID kVobDemux = MakeGuid("{C0F8205E-F70E-4760-B2DC-9BF5BEBC2654}");

constexpr GUID kMpegAudio = FourccGuid(0x0050);
constexpr GUID kAc3 = MakeGuid("{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}");
constexpr GUID kAac = FourccGuid(0x00FF);
// The lowest byte is the first letter: 0x48 is 'H', then 0x32 '2', 0x36 '6' and 0x34 '4'.
constexpr GUID kH264 = FourccGuid(0x34363248);  // 'H264'
constexpr GUID kRv40 = FourccGuid(0x30345652);  // 'RV40'
constexpr GUID kCook = FourccGuid(0x4B4F4F43);  // 'COOK'
constexpr GUID kDvsd = FourccGuid(0x64737664);  // 'dvsd'
constexpr uint32_t kYuy2 = 0x32595559;

// 2 h 3 min 4 s and 13 frames of 400,000 and a little.
constexpr LONGLONG kDuration = (2LL * 3600 + 3 * 60 + 4) * 10000000LL + 13 * 400000 + 1234;

// The picture that most decoders here put out: 720 wide, top-down and so of negative height, 40 ms
// a frame, 16:9, 5,000,000 bits a second. The test without a duration checks that each of these
// values reaches its own field of the record.
CMediaType DecodedPicture() { return VideoInfo2Type(MEDIASUBTYPE_YUY2, 720, -576, 400000, 16, 9, 5000000, kYuy2); }
CMediaType Pcm() { return AudioType(MEDIASUBTYPE_PCM); }

// A decoder: one input of a major type, one output of the decoded type.
FilterSpec Decoder(std::string label, const GUID& major, const CMediaType& out, bool pictureInterface = false) {
  // The input names only a major type, so the same helper serves decoders fed with MPEG-2, H.264,
  // DV or RealVideo.
  FilterSpec s = TransformSpec(std::move(label), {Out(out, L"Out")}, {PlainType(major, GUID_NULL)});
  if (pictureInterface) s.offers = kOffersDecoderConfig;
  return s;
}

// A demultiplexer: a stream input and the given outputs.
FilterSpec Demux(std::string label, std::vector<PinSpec> outputs) {
  // Only the major type is given, so the input takes the file source's output whatever subtype the
  // row chose for it.
  return TransformSpec(std::move(label), std::move(outputs), {PlainType(MEDIATYPE_Stream, GUID_NULL)});
}

// One file to open and what the open must leave behind. The subtype, file and output mode are the
// input; all other fields but the title are expected values. Creations are listed by the label a
// filter was registered with, while adds and connections use the name it joined the graph under,
// so the same filter can appear under two names.
struct DispatchRow {
  const char* what;
  // GUID_NULL gives the builder no subtype to go by, so the file's extension decides, and for mpg
  // and dat the pack header inside the file.
  const GUID* sourceSubtype;
  const wchar_t* file;  // inside the test's folder
  int outputMode;
  std::vector<std::string> creates;      // "create <label>" in order
  std::vector<std::string> adds;         // names in the graph, in order of adding
  std::vector<std::string> connections;  // "connect ..." in order
  // Read back from the file record, whereas sourceKind is the number the video renderer is told.
  // They have to be stated separately because they can differ: the flv row has 0 here and 71
  // there, the MPEG-1 system row 2 and 1.
  int mediaKind;
  int sourceKind;  // -1: the graph has no video renderer
  // Compared both with the record and with the graph's own member. The rows with a picture have
  // 0x11, or 0x111 for RealMedia, and the sound-only wav row 0x10.
  uint32_t flags;
  int audioKind;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DispatchRow. Without it a failing row would be printed as raw bytes instead of by its title.
void PrintTo(const DispatchRow& row, std::ostream* os) { *os << row.what; }

// Gives each test its own folder, harness and starting count of live filters. The journal is not
// part of the harness object but reached through free functions, so a test clears it just before
// the step whose entries it wants to compare.
class DispatchTest : public ::testing::TestWithParam<DispatchRow> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qmgraphdispatch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Counted before the test registers or opens anything, so the leak checks compare with this
    // test's own start and do not depend on the count being zero.
    baseline_ = LiveFilters();
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // The recording world every row builds on.
  void RegisterWorld(const GUID& sourceSubtype) {
    // The duration of an opened file comes from the renderer specs. Both are given the same value
    // here, and the test without a duration registers them again with -1.
    h_.Register(CLSID_CardVideoRenderer, VideoRendererSpec(kDuration));
    h_.Register(CLSID_CardAudioRenderer, AudioRendererSpec(kDuration));
    h_.Register(kSystemAudioRenderer, SystemAudioRendererSpec());
    // This subtype on the source's output is the one thing that varies between worlds, and it is
    // what steers the choice of builder before the extension is looked at.
    h_.Register(CLSID_AsyncReader, FileSourceSpec(sourceSubtype));
    // MPEG: a 4:2:0 program with MPEG audio.
    for (const auto& [clsid, label] : {std::pair{kNorvaneDemux, "Norvane MPEG Demultiplexer"},
                                       std::pair{kElecardDemux, "Elecard MPEG Demultiplexer"},
                                       std::pair{kMpegSplitter, "MPEG-Splitter"}})
      h_.Register(clsid, Demux(label, {VideoOut(Mpeg2VideoType(1)), AudioOut(kMpegAudio)}));
    // A VOB demultiplexer without sub-picture streams.
    h_.Register(kVobDemux, Demux("Norvane Vob Demux", {}));
    h_.Register(kMpegDecoder420, Decoder("Norvane MPEG Video Decoder", MEDIATYPE_Video, DecodedPicture(), true));
    h_.Register(kElecardAudio, Decoder("Elecard Audio Decoder", MEDIATYPE_Audio, Pcm()));
    h_.Register(kAc3Filter, Decoder("AC3 Filter", MEDIATYPE_Audio, Pcm()));
    // AVI: DV with AC-3.
    h_.Register(kAviSplitter, Demux("Avi Spliter", {VideoOut(kDvsd), AudioOut(kAc3)}));
    h_.Register(kDvDecoder, Decoder("DV Video Decoder", MEDIATYPE_Video, DecodedPicture()));
    // FLV: a picture type without its frame length, and PCM.
    h_.Register(kFlvSplitter, Demux("FLV Splitter", {VideoOut(kH264), AudioOut(MEDIASUBTYPE_PCM)}));
    h_.Register(kFlvDecoder, Decoder("Mpeg Video Decoder", MEDIATYPE_Video,
                                     VideoInfoType(MEDIASUBTYPE_YUY2, 352, 288, 0, 0, kYuy2)));
    // Generic: H.264 with AAC from a source that loads the file itself.
    FilterSpec generic;
    // Has outputs but no stream input, so it cannot be connected behind the AsyncReader and has to
    // take the file's path itself. The RealMedia source below is built the same way.
    generic.label = "GenericSource";
    generic.offers = kOffersFileSource;
    generic.pins = {VideoOut(kH264), AudioOut(kAac)};
    h_.Register(kGenericSource, generic);
    h_.Register(kCoreAac, Decoder("CoreAACAudio Decoder", MEDIATYPE_Audio, Pcm()));
    // Audio files.
    h_.Register(kWaveParser, Demux("Wave Parser", {AudioOut(MEDIASUBTYPE_PCM, L"Out")}));
    // RealMedia.
    FilterSpec real;
    real.label = "RealMedia Source";
    real.offers = kOffersFileSource;
    real.pins = {VideoOut(kRv40), AudioOut(kCook)};
    h_.Register(kRealMediaSource, real);
    h_.Register(kRealVideo, Decoder("RealVideo Decoder", MEDIATYPE_Video, DecodedPicture()));
    h_.Register(kRealAudio, Decoder("RealAudio Decoder", MEDIATYPE_Audio, Pcm()));
  }

  std::wstring Path(const wchar_t* file) const {
    // Widening byte by byte is enough because the folder name is plain ASCII.
    return std::wstring(folder_.begin(), folder_.end()) + L"/" + file;
  }
  // A file beginning with a pack header of this MPEG version.
  void WritePack(const wchar_t* file, int version) const {
    // The reverse conversion cuts each wide character to a byte, so file names passed here must be
    // ASCII.
    const std::wstring w = Path(file);
    std::ofstream out(std::string(w.begin(), w.end()), std::ios::binary);
    const unsigned char pack2[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    const unsigned char pack1[] = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91};
    if (version == 2)
      out.write(reinterpret_cast<const char*>(pack2), sizeof pack2);
    else
      out.write(reinterpret_cast<const char*>(pack1), sizeof pack1);
  }

  GraphHarness h_;
  std::string folder_;
  long baseline_ = 0;
};

// Opens one row's file and compares the journal, the record and the graph's members with the row,
// then resets the graph and checks that nothing stays alive. The journal is cleared after the
// graph has been made and the output mode set, so that only entries of OpenFile are compared.
TEST_P(DispatchTest, BuildsTheRowsGraphAndFillsTheRecord) {
  const DispatchRow& row = GetParam();
  RegisterWorld(*row.sourceSubtype);
  // Both files are written for every row, though only the two rows named after them open them. The
  // clip files do not exist on disk: the recording filters supply everything the open needs from
  // them.
  WritePack(L"two.mpg", 2);
  WritePack(L"one.dat", 1);
  std::unique_ptr<CFilterGraph> g = h_.NewGraph(1, 2);
  ASSERT_TRUE(g);
  g->m_nOutputMode = row.outputMode;
  ClearJournal();

  ASSERT_EQ(g->OpenFile(Path(row.file).c_str()), 1);

  EXPECT_EQ(Journal("create "), row.creates);
  std::vector<std::string> adds;
  // Drops the four characters of "add ", since the rows list bare names here, while creations and
  // connections keep their verb.
  for (const std::string& e : Journal("add ")) adds.push_back(e.substr(4));
  EXPECT_EQ(adds, row.adds);
  EXPECT_EQ(Journal("connect "), row.connections);

  GraphFileInformation info;
  ASSERT_EQ(g->GetFileInformation(&info), 1);
  EXPECT_EQ(info.nMediaKind, row.mediaKind);
  EXPECT_EQ(info.dwGraphFlags, row.flags);
  EXPECT_EQ(g->m_dwGraphFlags, row.flags);
  EXPECT_EQ(info.nAudioKind, row.audioKind);
  EXPECT_EQ(info.nAudioCount, 1u);
  EXPECT_EQ(info.nStatus, 0);
  // The duration's time code, with the frames of the record's frame length.
  EXPECT_EQ(info.nHours, 2u);
  EXPECT_EQ(info.nMinutes, 3u);
  EXPECT_EQ(info.nSeconds, 4u);
  // The part of the duration below a second is 13 * 400,000 + 1,234 = 5,201,234 units of 100 ns;
  // divided by 400,000 this gives 13, the rest being dropped. Using the record's own frame length
  // also requires it to be nonzero for flv, whose decoded type states none.
  EXPECT_EQ(info.nFrames, static_cast<uint32_t>((kDuration % 10000000) / info.rtAvgTimePerFrame));
  EXPECT_EQ(g->m_rtDuration, kDuration);
  char stop[64];
  std::snprintf(stop, sizeof stop, "SetStopTime(%lld)", static_cast<long long>(kDuration));
  // In output mode 4096 the sound goes to the system renderer, which is labelled "Audio Renderer"
  // with a space, so there are no entries under this prefix to compare.
  if (row.outputMode != 4096) {
    EXPECT_THAT(Journal("AudioRenderer.SetStopTime"), ElementsAre(std::string("AudioRenderer.") + stop));
  }
  const std::vector<std::string> videoCalls = Journal("VideoRenderer.");
  if (row.sourceKind < 0) {
    // The wav row does create a video renderer and add it to the graph, as its lists show. What
    // marks the file as having no picture is that the renderer is not told a source kind and the
    // picture fields stay 0.
    EXPECT_THAT(Journal("VideoRenderer.SetSourceKind"), IsEmpty());
    EXPECT_EQ(info.nWidth, 0u);
    EXPECT_EQ(info.nHeight, 0u);
    EXPECT_EQ(info.wBitCount, 0);
    EXPECT_EQ(info.dwCompression, 0u);
    // With no video type to take it from, the frame length is 400,000, or 25 frames a second,
    // which again makes 13 frames of the remainder.
    EXPECT_EQ(info.rtAvgTimePerFrame, 400000);
    EXPECT_EQ(info.nFrames, 13u);
  } else {
    // After the builder: the connected type, the picture as source
    // rectangle, the stop time, and the source kind last.
    ASSERT_GE(videoCalls.size(), 4u);
    // Only the last four calls are compared, because the builder makes calls of its own on the
    // renderer before them. The size assertion above has to come first, as end() - 4 is not valid
    // on a shorter list. For a 720 by 576 picture the second call reads
    // SetSourceRect(0,0,720,576).
    EXPECT_THAT(std::vector<std::string>(videoCalls.end() - 4, videoCalls.end()),
                ElementsAre("VideoRenderer.GetMediaType()",
                            "VideoRenderer.SetSourceRect(0,0," + std::to_string(info.nWidth) + "," +
                                std::to_string(info.nHeight) + ")",
                            std::string("VideoRenderer.") + stop,
                            "VideoRenderer.SetSourceKind(" + std::to_string(row.sourceKind) + ")"));
    // The rectangle starts at 0,0, so its right and bottom edges equal the width and height.
    EXPECT_EQ(g->m_rcDveSource.right, static_cast<LONG>(info.nWidth));
    EXPECT_EQ(g->m_rcDveSource.bottom, static_cast<LONG>(info.nHeight));
  }
  // AVI files end with the field order 0 on the video renderer.
  const std::wstring file(row.file);
  // This comparison is case-sensitive, so the avi row must keep its extension in capitals to reach
  // the check. The length test keeps the subtraction from wrapping round on a short name.
  if (file.size() > 4 && file.substr(file.size() - 4) == L".AVI") {
    // Needed beside the loop, which would pass without checking anything if there were no calls.
    EXPECT_THAT(Journal("VideoRenderer.SetFieldOrder"), ::testing::Not(IsEmpty()));
    for (const std::string& call : Journal("VideoRenderer.SetFieldOrder"))
      EXPECT_EQ(call, "VideoRenderer.SetFieldOrder(0)");
  } else {
    EXPECT_THAT(Journal("VideoRenderer.SetFieldOrder"), IsEmpty());
  }
  EXPECT_EQ(g->m_bFileOpen, 1);
  EXPECT_EQ(std::wstring(g->m_strFileName.GetString()), Path(row.file));

  // Closing releases every reference the build took.
  ASSERT_EQ(g->ResetState(), 1);
  EXPECT_TRUE(GraphHarness::FilterNames(*g).empty());
  EXPECT_EQ(LiveFilters(), baseline_);
}

const std::vector<std::string> kMpegTail = {"connect Norvane MPEG Video Decoder.Out > VideoRenderer.In"};

// Order matters in all three lists, as they are compared whole. In the vob row a second
// AsyncReader joins as "AsyncReaderVob" and feeds a demultiplexer without outputs, so nothing is
// connected behind it. In the mkv row the generic source joins under the name "AsyncReader", so
// "AsyncReader.Video" in the connections is its pin and not one of the system source; likewise the
// filter created as "Mpeg Video Decoder" joins as "H264 Decoder". The wav row creates the
// AsyncReader twice, and both times it joins under that name.
const DispatchRow kRows[] = {
    {"MPEG-2 program subtype with vob: MPEG kind 3",
     &MEDIASUBTYPE_MPEG2_PROGRAM,
     L"clip.VOB",
     0,
     {"create VideoRenderer", "create AsyncReader", "create Elecard MPEG Demultiplexer",
      "create Norvane MPEG Video Decoder", "create AsyncReader", "create Norvane Vob Demux",
      "create AudioRenderer", "create Elecard Audio Decoder"},
     {"VideoRenderer", "AsyncReader", "Elecard MPEG Demultiplexer", "Norvane MPEG Video Decoder", "AsyncReaderVob",
      "Norvane Vob Demux", "AudioRenderer", "Elecard Audio Decoder"},
     {"connect AsyncReader.Output > Elecard MPEG Demultiplexer.In",
      "connect Elecard MPEG Demultiplexer.Video > Norvane MPEG Video Decoder.In",
      "connect AsyncReaderVob.Output > Norvane Vob Demux.In",
      "connect Norvane MPEG Video Decoder.Out > VideoRenderer.In",
      "connect Elecard MPEG Demultiplexer.Audio > Elecard Audio Decoder.In",
      "connect Elecard Audio Decoder.Out > AudioRenderer.In"},
     11,
     11,
     0x11,
     112},
    {"MPEG-2 program subtype with mpg: MPEG kind 2",
     &MEDIASUBTYPE_MPEG2_PROGRAM,
     L"clip.mpg",
     0,
     {"create VideoRenderer", "create AsyncReader", "create Elecard MPEG Demultiplexer",
      "create Norvane MPEG Video Decoder", "create AudioRenderer", "create Elecard Audio Decoder"},
     {"VideoRenderer", "AsyncReader", "Elecard MPEG Demultiplexer", "Norvane MPEG Video Decoder", "AudioRenderer",
      "Elecard Audio Decoder"},
     {"connect AsyncReader.Output > Elecard MPEG Demultiplexer.In",
      "connect Elecard MPEG Demultiplexer.Video > Norvane MPEG Video Decoder.In",
      "connect Norvane MPEG Video Decoder.Out > VideoRenderer.In",
      "connect Elecard MPEG Demultiplexer.Audio > Elecard Audio Decoder.In",
      "connect Elecard Audio Decoder.Out > AudioRenderer.In"},
     11,
     11,
     0x11,
     112},
    {"MPEG-1 system subtype: MPEG kind 1, system audio renderer in output mode 4096",
     &MEDIASUBTYPE_MPEG1System,
     L"clip.mpg",
     4096,
     {"create VideoRenderer", "create AsyncReader", "create Norvane MPEG Demultiplexer",
      "create Norvane MPEG Video Decoder", "create Audio Renderer", "create Elecard Audio Decoder"},
     {"VideoRenderer", "AsyncReader", "Norvane MPEG Demultiplexer", "Norvane MPEG Video Decoder", "Audio Renderer",
      "Elecard Audio Decoder"},
     {"connect AsyncReader.Output > Norvane MPEG Demultiplexer.In",
      "connect Norvane MPEG Demultiplexer.Video > Norvane MPEG Video Decoder.In",
      "connect Norvane MPEG Video Decoder.Out > VideoRenderer.In",
      "connect Norvane MPEG Demultiplexer.Audio > Elecard Audio Decoder.In",
      "connect Elecard Audio Decoder.Out > Audio Renderer.In"},
     2,
     1,
     0x11,
     112},
    {"mpg by extension, MPEG-2 pack: MPEG kind 2",
     &GUID_NULL,
     L"two.mpg",
     0,
     {"create VideoRenderer", "create AsyncReader", "create Elecard MPEG Demultiplexer",
      "create Norvane MPEG Video Decoder", "create AudioRenderer", "create Elecard Audio Decoder"},
     {"VideoRenderer", "AsyncReader", "Elecard MPEG Demultiplexer", "Norvane MPEG Video Decoder", "AudioRenderer",
      "Elecard Audio Decoder"},
     {"connect AsyncReader.Output > Elecard MPEG Demultiplexer.In",
      "connect Elecard MPEG Demultiplexer.Video > Norvane MPEG Video Decoder.In",
      "connect Norvane MPEG Video Decoder.Out > VideoRenderer.In",
      "connect Elecard MPEG Demultiplexer.Audio > Elecard Audio Decoder.In",
      "connect Elecard Audio Decoder.Out > AudioRenderer.In"},
     0,
     0,
     0x11,
     112},
    {"dat by extension, MPEG-1 pack: MPEG kind 1",
     &GUID_NULL,
     L"one.dat",
     0,
     {"create VideoRenderer", "create AsyncReader", "create Norvane MPEG Demultiplexer",
      "create Norvane MPEG Video Decoder", "create AudioRenderer", "create Elecard Audio Decoder"},
     {"VideoRenderer", "AsyncReader", "Norvane MPEG Demultiplexer", "Norvane MPEG Video Decoder", "AudioRenderer",
      "Elecard Audio Decoder"},
     {"connect AsyncReader.Output > Norvane MPEG Demultiplexer.In",
      "connect Norvane MPEG Demultiplexer.Video > Norvane MPEG Video Decoder.In",
      "connect Norvane MPEG Video Decoder.Out > VideoRenderer.In",
      "connect Norvane MPEG Demultiplexer.Audio > Elecard Audio Decoder.In",
      "connect Elecard Audio Decoder.Out > AudioRenderer.In"},
     0,
     0,
     0x11,
     112},
    {"avi",
     &GUID_NULL,
     L"clip.AVI",
     0,
     {"create VideoRenderer", "create AsyncReader", "create Avi Spliter", "create DV Video Decoder",
      "create AudioRenderer", "create AC3 Filter"},
     {"VideoRenderer", "AsyncReader", "Avi Spliter", "DV Video Decoder", "AudioRenderer", "AC3 Filter"},
     {"connect AsyncReader.Output > Avi Spliter.In", "connect Avi Spliter.Video > DV Video Decoder.In",
      "connect DV Video Decoder.Out > VideoRenderer.In", "connect Avi Spliter.Audio > AC3 Filter.In",
      "connect AC3 Filter.Out > AudioRenderer.In"},
     61,
     61,
     0x11,
     100},
    {"flv",
     &GUID_NULL,
     L"clip.flv",
     0,
     {"create VideoRenderer", "create AsyncReader", "create FLV Splitter", "create Mpeg Video Decoder",
      "create AudioRenderer"},
     {"VideoRenderer", "AsyncReader", "FLV Splitter", "Mpeg Video Decoder", "AudioRenderer"},
     {"connect AsyncReader.Output > FLV Splitter.In", "connect FLV Splitter.Video > Mpeg Video Decoder.In",
      "connect Mpeg Video Decoder.Out > VideoRenderer.In", "connect FLV Splitter.Audio > AudioRenderer.In"},
     0,
     71,
     0x11,
     1},
    {"mkv: the system source dropped for the generic source",
     &GUID_NULL,
     L"clip.mkv",
     0,
     {"create VideoRenderer", "create AsyncReader", "create GenericSource", "create Mpeg Video Decoder",
      "create AudioRenderer", "create CoreAACAudio Decoder"},
     {"VideoRenderer", "AsyncReader", "AsyncReader", "H264 Decoder", "AudioRenderer", "CoreAACAudio Decoder"},
     {"connect AsyncReader.Video > H264 Decoder.In", "connect H264 Decoder.Out > VideoRenderer.In",
      "connect AsyncReader.Audio > CoreAACAudio Decoder.In", "connect CoreAACAudio Decoder.Out > AudioRenderer.In"},
     41,
     41,
     0x11,
     0},
    {"rm: RealMedia source in place of the system source",
     &GUID_NULL,
     L"clip.rm",
     0,
     {"create VideoRenderer", "create AsyncReader", "create RealMedia Source", "create RealVideo Decoder",
      "create AudioRenderer", "create RealAudio Decoder"},
     {"VideoRenderer", "AsyncReader", "RealMedia Source", "RealVideo Decoder", "AudioRenderer", "RealAudio Decoder"},
     {"connect RealMedia Source.Video > RealVideo Decoder.In", "connect RealVideo Decoder.Out > VideoRenderer.In",
      "connect RealMedia Source.Audio > RealAudio Decoder.In", "connect RealAudio Decoder.Out > AudioRenderer.In"},
     21,
     21,
     0x111,
     131},
    {"wav: no video renderer, graph flags exactly 0x10",
     &GUID_NULL,
     L"clip.wav",
     0,
     {"create VideoRenderer", "create AsyncReader", "create AsyncReader", "create Wave Parser",
      "create AudioRenderer"},
     {"VideoRenderer", "AsyncReader", "AsyncReader", "Wave Parser", "AudioRenderer"},
     {"connect AsyncReader.Output > Wave Parser.In", "connect Wave Parser.Out > AudioRenderer.In"},
     0,
     -1,
     0x10,
     1},
};
// Makes one test for each row, numbered from 0 in table order, so a row inserted in the middle
// changes the test names of those after it.
INSTANTIATE_TEST_SUITE_P(Rows, DispatchTest, ::testing::ValuesIn(kRows));

// Borrows the folder, world and helpers of the parameterised fixture for tests without a row.
// These are written with TEST_F, so they must not call GetParam().
class OpenedGraphTest : public DispatchTest {};

// Opens a program with two audio streams, selects the other stream and reopens the file. The
// journal must then show everything before the renderers removed and built anew, while the
// renderers stay the same objects and receive no calls.
TEST_F(OpenedGraphTest, ReopenRebuildsTheUpstreamPartOnTheSelectedAudioStreamAndKeepsTheRenderers) {
  RegisterWorld(MEDIASUBTYPE_MPEG2_PROGRAM);
  // A program with a sub-picture stream and two audio streams (ids in
  // reverse enumeration order: stream 1 is "A2").
  PinSpec sub = VideoOut(MEDIASUBTYPE_DVD_SUBPICTURE, L"Sub");
  // Registering the CLSID again replaces the demultiplexer from RegisterWorld, so this must come
  // after it. A2 is listed before A1, so a build that simply took the first audio pin would
  // connect the wrong one.
  h_.Register(kElecardDemux, Demux("Elecard MPEG Demultiplexer", {VideoOut(Mpeg2VideoType(1)), sub,
                                                                  AudioOut(kMpegAudio, L"A2"),
                                                                  AudioOut(kMpegAudio, L"A1")}));
  FilterSpec decoder = Decoder("Norvane MPEG Video Decoder", MEDIATYPE_Video, DecodedPicture(), true);
  // The extra input takes nothing but the sub-picture type, so the decoder gets its sub-picture
  // stream on a pin of its own.
  decoder.pins.push_back(In(L"Sub", {PlainType(MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE)}));
  h_.Register(kMpegDecoder420, decoder);
  std::unique_ptr<CFilterGraph> g = h_.NewGraph();
  ASSERT_TRUE(g);
  g->m_nVolume = 99;
  ASSERT_EQ(g->OpenFile(Path(L"two.vob").c_str()), 1);
  // The prefix ends in "A" to catch the pins A1 and A2 while leaving out Video and Sub. With the
  // audio index untouched, the first open takes A1.
  EXPECT_THAT(Journal("connect Elecard MPEG Demultiplexer.A"),
              ElementsAre("connect Elecard MPEG Demultiplexer.A1 > Elecard Audio Decoder.In"));
  GraphFileInformation before;
  ASSERT_EQ(g->GetFileInformation(&before), 1);
  EXPECT_EQ(before.nAudioCount, 2u);
  EXPECT_EQ(before.nSubpictureCount, 1u);
  // Kept only to compare addresses after the reopen. No reference is taken, so they are not to be
  // called through later.
  IBaseFilter* const videoRenderer = g->m_pVideoRenderer;
  IBaseFilter* const audioRenderer = g->m_pAudioRenderer;
  // Set after the open, so only the reopen sees it; index 1 is the stream on pin A2.
  g->m_nAudioIndex = 1;
  ClearJournal();

  ASSERT_EQ(g->ReopenFile(Path(L"two.vob").c_str()), 1);

  // The filters leave in the order they were added, source first. Neither renderer may appear here
  // or among the creations that follow.
  EXPECT_THAT(Journal("remove "), ElementsAre("remove AsyncReader", "remove Elecard MPEG Demultiplexer",
                                              "remove Norvane MPEG Video Decoder", "remove Elecard Audio Decoder"));
  EXPECT_THAT(Journal("create "), ElementsAre("create AsyncReader", "create Elecard MPEG Demultiplexer",
                                              "create Norvane MPEG Video Decoder", "create Elecard Audio Decoder"));
  EXPECT_THAT(Journal("connect "),
              ElementsAre("connect AsyncReader.Output > Elecard MPEG Demultiplexer.In",
                          "connect Elecard MPEG Demultiplexer.Video > Norvane MPEG Video Decoder.In",
                          "connect Elecard MPEG Demultiplexer.Sub > Norvane MPEG Video Decoder.Sub",
                          "connect Norvane MPEG Video Decoder.Out > VideoRenderer.In",
                          "connect Elecard MPEG Demultiplexer.A2 > Elecard Audio Decoder.In",
                          "connect Elecard Audio Decoder.Out > AudioRenderer.In"));
  // The renderers and their settings stay; the record is not touched.
  EXPECT_EQ(g->m_pVideoRenderer, videoRenderer);
  EXPECT_EQ(g->m_pAudioRenderer, audioRenderer);
  EXPECT_THAT(Journal("VideoRenderer."), IsEmpty());
  EXPECT_THAT(Journal("AudioRenderer."), IsEmpty());
  GraphFileInformation after;
  ASSERT_EQ(g->GetFileInformation(&after), 1);
  // Compares whole records, padding included, so a field added later is covered without a change
  // here.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

  // Here the destructor has to release the filters, unlike in the row test, which calls
  // ResetState. The count is only meaningful once the graph is gone.
  g.reset();
  EXPECT_EQ(LiveFilters(), baseline_);
}

// Finds out which demultiplexer a reopen would choose without building a graph. Both are
// registered as missing, so every reopen returns 0, and the difference lies in the journal: an
// MPEG file leaves one refused creation that names the choice, any other file leaves none because
// it is turned away earlier. Note that "mpg" is taken but "mpeg" is not.
TEST_F(OpenedGraphTest, ReopenTakesOnlyMpegFiles) {
  const struct {
    const GUID* subtype;
    const wchar_t* file;
    const char* demux;  // null: refused
  } rows[] = {
      {&GUID_NULL, L"clip.ts", "create Elecard MPEG Demultiplexer"},
      {&GUID_NULL, L"one.dat", "create Norvane MPEG Demultiplexer"},
      {&GUID_NULL, L"two.mpg", "create Elecard MPEG Demultiplexer"},
      {&MEDIASUBTYPE_MPEG1Video, L"clip.xyz", "create Norvane MPEG Demultiplexer"},
      {&GUID_NULL, L"clip.mpeg", nullptr},
      {&GUID_NULL, L"clip.avi", nullptr},
  };
  // Only these two rows are decided by what the file contains. The others go by the extension or
  // the source's subtype and need no file.
  WritePack(L"two.mpg", 2);
  WritePack(L"one.dat", 1);
  for (const auto& row : rows) {
    // A harness for each row keeps one row's registrations from reaching the next.
    GraphHarness h;
    h.Register(CLSID_AsyncReader, FileSourceSpec(*row.subtype));
    for (const auto& [clsid, label] : {std::pair{kNorvaneDemux, "Norvane MPEG Demultiplexer"},
                                       std::pair{kElecardDemux, "Elecard MPEG Demultiplexer"}})
      h.Register(clsid, Missing(label));
    std::unique_ptr<CFilterGraph> g = h.NewGraph();
    ASSERT_TRUE(g);
    h.Register(CLSID_CardVideoRenderer, VideoRendererSpec());
    // A reopen builds onto renderers that are already there. No file can be opened first with the
    // demultiplexers missing, so the test adds both renderers by hand.
    ASSERT_EQ(g->AddFilterByClsid(CLSID_CardVideoRenderer, L"VideoRenderer", &g->m_pVideoRenderer), S_OK);
    ASSERT_EQ(g->AddFilterByClsid(kSystemAudioRenderer, L"Audio Renderer", &g->m_pAudioRenderer), S_OK);
    ClearJournal();
    EXPECT_EQ(g->ReopenFile(Path(row.file).c_str()), 0) << "the demultiplexers are missing";
    if (row.demux) {
      // Replaces the six letters of "create", so "create Elecard MPEG Demultiplexer" becomes
      // "refused Elecard MPEG Demultiplexer".
      std::string refused = std::string(row.demux).replace(0, 6, "refused");
      EXPECT_THAT(Journal("refused "), ElementsAre(refused)) << refused;
    } else {
      EXPECT_THAT(Journal("refused "), IsEmpty());
    }
    // Even a failed reopen has to leave the renderers in place.
    EXPECT_NE(g->m_pAudioRenderer, nullptr) << "the renderers stay";
    EXPECT_NE(g->m_pVideoRenderer, nullptr);
  }
}

// Covers renderers that report no duration, and uses the simple outcome to check each picture
// field of the record against the values in DecodedPicture.
TEST_F(OpenedGraphTest, WithoutADurationNoStopTimeIsGivenAndTheTimeCodeIsZero) {
  RegisterWorld(GUID_NULL);
  // These replace the renderers RegisterWorld has just registered with kDuration, so the order of
  // the calls matters.
  h_.Register(CLSID_CardVideoRenderer, VideoRendererSpec(-1));
  h_.Register(CLSID_CardAudioRenderer, AudioRendererSpec(-1));
  std::unique_ptr<CFilterGraph> g = h_.NewGraph();
  ASSERT_TRUE(g);
  ClearJournal();
  ASSERT_EQ(g->OpenFile(Path(L"clip.avi").c_str()), 1);
  EXPECT_THAT(Journal("VideoRenderer.SetStopTime"), IsEmpty());
  EXPECT_THAT(Journal("AudioRenderer.SetStopTime"), IsEmpty());
  GraphFileInformation info;
  ASSERT_EQ(g->GetFileInformation(&info), 1);
  EXPECT_EQ(g->m_rtDuration, 0);
  EXPECT_EQ(info.nHours + info.nMinutes + info.nSeconds + info.nFrames, 0u);
  EXPECT_EQ(info.nWidth, 720u);
  EXPECT_EQ(info.nHeight, 576u) << "the negative height of the decoded type is made positive";
  EXPECT_EQ(info.nAspectX, 16u);
  EXPECT_EQ(info.nAspectY, 9u);
  EXPECT_EQ(info.dwBitRate, 5000000u);
  EXPECT_EQ(info.wBitCount, 16);
  EXPECT_EQ(info.dwCompression, kYuy2);
  // YUY2 takes 16 bits, or two bytes, a pixel: 720 * 576 * 2 = 829,440 bytes.
  EXPECT_EQ(info.dwImageSize, 720u * 576u * 2u);
  EXPECT_EQ(info.rtAvgTimePerFrame, 400000);
}

// Opens a video file and then a sound file on the same graph, to show that the second open clears
// the record and does not just overwrite the fields it knows.
TEST_F(OpenedGraphTest, AFileWithoutPictureKeepsNothingOfTheVideoFileBefore) {
  RegisterWorld(GUID_NULL);
  std::unique_ptr<CFilterGraph> g = h_.NewGraph();
  ASSERT_TRUE(g);
  ASSERT_EQ(g->OpenFile(Path(L"clip.rm").c_str()), 1);
  GraphFileInformation info;
  ASSERT_EQ(g->GetFileInformation(&info), 1);
  // These assertions make sure that the first file really left values behind, without which the
  // zeros checked below would prove nothing.
  ASSERT_EQ(info.nAudioKind, 131);
  ASSERT_EQ(info.dwBitRate, 5000000u);

  ASSERT_EQ(g->OpenFile(Path(L"clip.wav").c_str()), 1);
  ASSERT_EQ(g->GetFileInformation(&info), 1);
  EXPECT_EQ(info.nMediaKind, 0);
  EXPECT_EQ(info.dwBitRate, 0u);
  EXPECT_EQ(info.wBitCount, 0);
  EXPECT_EQ(info.dwCompression, 0u);
  EXPECT_EQ(info.dwImageSize, 0u);
  EXPECT_EQ(info.nAspectX, 0u);
  // The video file had this frame length too, so this line cannot tell a leftover from the
  // default; the zeros above are what show the clearing.
  EXPECT_EQ(info.rtAvgTimePerFrame, 400000);
  EXPECT_EQ(info.nAudioKind, 1);
  EXPECT_EQ(info.nFrames, 13u);
}

// Lets the AVI builder fail halfway on a graph that already had a file open, and checks that
// neither the old file nor the half-built graph remains.
TEST_F(OpenedGraphTest, ABuilderFailureLeavesAnEmptyGraphAndNoFileInformation) {
  RegisterWorld(GUID_NULL);
  // Three decoders are made missing together, so that the DV stream finds none to take it.
  h_.Register(kDvDecoder, Missing("DV Video Decoder"));
  h_.Register(MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}"), Missing("Avi Decompressor"));
  h_.Register(MakeGuid("{194BF9E2-3566-43C0-AA21-EEC7278EA7D8}"), Missing("CanopusDv Video Decoder"));
  std::unique_ptr<CFilterGraph> g = h_.NewGraph();
  ASSERT_TRUE(g);
  // Succeeds first, so the failed open has filters, an open flag and a record to clear away.
  ASSERT_EQ(g->OpenFile(Path(L"clip.rm").c_str()), 1);
  // Without this the source kind the first open sent to the renderer would still be in the journal
  // and fail the check near the end.
  ClearJournal();

  EXPECT_EQ(g->OpenFile(Path(L"clip.avi").c_str()), 0);

  EXPECT_TRUE(GraphHarness::FilterNames(*g).empty());
  EXPECT_EQ(g->m_bFileOpen, 0);
  GraphFileInformation info;
  // Returns 0 because no file is open, yet the record is filled in. It shows how far the open
  // came: media kind 61, as in the avi row, is already set, while the width is 0 and not the 720
  // of the file before.
  EXPECT_EQ(g->GetFileInformation(&info), 0);
  EXPECT_EQ(info.nMediaKind, 61);
  EXPECT_EQ(info.nWidth, 0u);
  EXPECT_THAT(Journal("VideoRenderer.SetSourceKind"), IsEmpty());
  g.reset();
  EXPECT_EQ(LiveFilters(), baseline_);
}

}  // namespace
}  // namespace filtergraph_test
