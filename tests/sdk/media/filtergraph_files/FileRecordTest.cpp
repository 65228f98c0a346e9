// The playback graph opening real files of every kind it tells apart, with
// the outside filters and both card renderer plug-ins registered in a
// temporary store: the file information record against ffprobe's view of the
// file, the codes the opening and the audio branch give, and every filter of
// the build released again by ResetState and by the graph's destruction.
#include <algorithm>

#include "tests/sdk/media/filtergraph_files/FileRows.h"
#include "tests/sdk/media/filtergraph_files/RendererSpy.h"

namespace qmfiles_test {
namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

const ::testing::Environment* const g_clips = ::testing::AddGlobalTestEnvironment(new MadeClips);
const ::testing::Environment* const g_plugins = ::testing::AddGlobalTestEnvironment(new CardPlugins);

// The spy in front of the video renderer plug-in, once the store holds it.
class Spy : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(RendererSpy::Register()) << "the video renderer plug-in is reachable"; }
  void TearDown() override { RendererSpy::Revoke(); }
};
const ::testing::Environment* const g_spy = ::testing::AddGlobalTestEnvironment(new Spy);

constexpr int kCard = 0;  // no card is opened: nothing runs here

class FileRecordTest : public qmdshow_test::DShowTest, public ::testing::WithParamInterface<FileRow> {};

TEST_P(FileRecordTest, OpensWithTheRecordOfTheFile) {
  const FileRow& row = GetParam();
  const std::string path = PathOf(row);
  const Probe probe = ProbeFile(path);
  ASSERT_GT(probe.seconds, 0) << "ffprobe reads " << path;
  {
    CFilterGraph graph(0, 0);
    ASSERT_EQ(graph.Initialize(kCard, 0, nullptr), 1);
    const size_t baseline = qmdshow::testing::ObjectCount();
    RendererSpy::Clear();
    ASSERT_EQ(graph.OpenFile(Wide(path).c_str()), 1);
    if (row.sourceKind == kNoVideoRenderer) {
      EXPECT_TRUE(RendererSpy::SourceKinds().empty());
    } else {
      EXPECT_EQ(RendererSpy::SourceKinds(), std::vector<int>{row.sourceKind}) << "the source kind the renderer got";
    }

    GraphFileInformation info{};
    ASSERT_EQ(graph.GetFileInformation(&info), 1);
    EXPECT_EQ(info.nMediaKind, row.mediaKind);
    EXPECT_EQ(info.nAudioKind, row.audioKind);
    EXPECT_EQ(info.dwGraphFlags, row.graphFlags);
    EXPECT_EQ(static_cast<int>(info.nAudioCount), row.audioCount);
    EXPECT_EQ(info.nStatus, 0);

    int64_t frame = 400000;
    if (row.sourceKind == kNoVideoRenderer) {
      EXPECT_EQ(graph.m_pVideoRenderer, nullptr) << "an audio file plays without the video renderer";
      EXPECT_EQ(info.nWidth, 0u);
      EXPECT_EQ(info.nHeight, 0u);
      EXPECT_EQ(info.dwCompression, 0u);
      EXPECT_EQ(info.rtAvgTimePerFrame, 400000);
    } else {
      ASSERT_TRUE(probe.video);
      const auto [width, height] = DecodedSize(probe.width, probe.height);
      EXPECT_EQ(static_cast<int>(info.nWidth), width) << "ffprobe: " << probe.width << " x " << probe.height;
      EXPECT_EQ(static_cast<int>(info.nHeight), height);
      EXPECT_EQ(info.wBitCount, 16);
      EXPECT_EQ(info.dwCompression, kYuy2);
      EXPECT_EQ(info.dwImageSize, static_cast<uint32_t>(width * height * 2));
      frame = FrameLength(probe.rate);
      EXPECT_EQ(info.rtAvgTimePerFrame, frame) << "ffprobe: " << probe.rate << " frames per second";
      EXPECT_EQ(graph.m_rcDveSource.right, width);
      EXPECT_EQ(graph.m_rcDveSource.bottom, height);
    }

    // The duration within one frame of ffprobe's, and its time code.
    LONGLONG duration = 0;
    ASSERT_EQ(graph.GetDuration(&duration), 1);
    EXPECT_EQ(graph.m_rtDuration, duration);
    EXPECT_NEAR(static_cast<double>(duration), probe.seconds * 1e7, static_cast<double>(frame))
        << "ffprobe: " << probe.seconds << " s";
    const int64_t seconds = duration / 10000000;
    EXPECT_EQ(info.nHours, static_cast<uint32_t>(seconds / 3600));
    EXPECT_EQ(info.nMinutes, static_cast<uint32_t>(seconds / 60 % 60));
    EXPECT_EQ(info.nSeconds, static_cast<uint32_t>(seconds % 60));
    EXPECT_EQ(info.nFrames, static_cast<uint32_t>(duration % 10000000 / info.rtAvgTimePerFrame));

    // Closing the file takes every filter of the build out and releases it.
    EXPECT_EQ(graph.ResetState(), 1);
    EXPECT_TRUE(FilterNames(graph.GetGraph()).empty());
    EXPECT_EQ(qmdshow::testing::ObjectCount(), baseline) << "objects of the build left alive after ResetState";
    EXPECT_EQ(graph.GetFileInformation(&info), 0);

    // And the graph's destruction releases what a second open built.
    ASSERT_EQ(graph.OpenFile(Wide(path).c_str()), 1);
  }
  // DShowTest: nothing of the layers is alive now; nor is a renderer.
  EXPECT_EQ(RendererSpy::Alive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, FileRecordTest, ::testing::ValuesIn(Rows()), RowName());

class RefusedFileTest : public qmdshow_test::DShowTest, public ::testing::WithParamInterface<FileRow> {};

// A failed builder empties the graph at once; a file nothing recognises keeps
// the renderer and the file source of the opening until the graph is reset.
TEST_P(RefusedFileTest, FailsWithoutAnythingLeft) {
  const FileRow& row = GetParam();
  const bool builderFailed = row.mediaKind == 1;
  CFilterGraph graph(0, 0);
  ASSERT_EQ(graph.Initialize(kCard, 0, nullptr), 1);
  const size_t baseline = qmdshow::testing::ObjectCount();
  EXPECT_EQ(graph.OpenFile(Wide(PathOf(row)).c_str()), 0);
  EXPECT_EQ(graph.m_bFileOpen, 0);
  const std::vector<std::wstring> left = FilterNames(graph.GetGraph());
  if (builderFailed) {
    EXPECT_TRUE(left.empty()) << "a failed build empties the graph";
    EXPECT_EQ(qmdshow::testing::ObjectCount(), baseline);
  } else {
    EXPECT_EQ(left.size(), 2u) << "the renderer and the file source";
  }
  GraphFileInformation info{};
  EXPECT_EQ(graph.GetFileInformation(&info), 0);
  EXPECT_EQ(info.nWidth, 0u);
  EXPECT_EQ(info.dwGraphFlags, 0u);
  EXPECT_EQ(graph.ResetState(), 1);
  EXPECT_TRUE(FilterNames(graph.GetGraph()).empty());
  EXPECT_EQ(qmdshow::testing::ObjectCount(), baseline);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFileTest, ::testing::ValuesIn(RefusedRows()), RowName());

// A VOB whose demultiplexer gives no sub-picture pins (demultiplexer 1) gets
// the second source and the VOB demultiplexer for them. Releasing the source
// filters takes out the upstream part and keeps the renderers and those two.
class GraphTest : public qmdshow_test::DShowTest {};

TEST_F(GraphTest, ReleaseSourceFiltersKeepsTheRenderersAndTheVobFilters) {
  CFilterGraph graph(0, 0);
  ASSERT_EQ(graph.Initialize(kCard, 0, nullptr), 1);
  const size_t baseline = qmdshow::testing::ObjectCount();
  graph.m_nDemultiplexerNumber = 1;
  ASSERT_EQ(graph.OpenFile(Wide(Media("dvd_sub.vob")).c_str()), 1);
  ASSERT_NE(graph.m_pVobSource, nullptr);
  ASSERT_NE(graph.m_pVobDemux, nullptr);
  EXPECT_EQ(graph.m_nSubpictureCount, 2);
  const std::vector<std::wstring> before = FilterNames(graph.GetGraph());
  for (const wchar_t* name : {L"AsyncReader", L"MPEG-Splitter", L"AsyncReaderVob", L"Norvane Vob Demux",
                              L"VideoRenderer", L"AudioRenderer"})
    EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << "in the graph: " << Narrow(name);

  ASSERT_EQ(graph.ReleaseSourceFilters(), 1);
  std::vector<std::wstring> after = FilterNames(graph.GetGraph());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::wstring>{L"AsyncReaderVob", L"AudioRenderer", L"Norvane Vob Demux",
                                               L"VideoRenderer"}));
  for (IBaseFilter* slot : {graph.m_pSource, graph.m_pSplitter, graph.m_pVideoDecoder, graph.m_pAudioDecoder,
                            graph.m_pCompanionSource, graph.m_pCompanionParser, graph.m_pRealMediaSource})
    EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(graph.m_pFileSource, nullptr);
  EXPECT_EQ(graph.m_pDecoderConfig, nullptr);
  for (int i = 0; i < CDXGraph::kPinListCapacity; ++i) {
    EXPECT_EQ(graph.m_apAudioPins[i], nullptr);
    EXPECT_EQ(graph.m_apSubpicturePins[i], nullptr);
  }
  EXPECT_NE(graph.m_pVideoRenderer, nullptr);
  EXPECT_NE(graph.m_pVideoConfig, nullptr);
  EXPECT_NE(graph.m_pAudioRenderer, nullptr);
  EXPECT_NE(graph.m_pAudioConfig, nullptr);

  EXPECT_EQ(graph.ResetState(), 1);
  EXPECT_TRUE(FilterNames(graph.GetGraph()).empty());
  EXPECT_EQ(qmdshow::testing::ObjectCount(), baseline);
}

}  // namespace
}  // namespace qmfiles_test
