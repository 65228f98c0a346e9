// The playback graph as an object: closing a file removes the slots in a
// fixed order and releases every reference it holds, a removal that fails
// stops the close, the upstream release keeps the renderers, the record
// without a file, and the destruction releases what a build left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sdk/media/filtergraph/GraphHarness.h"

namespace filtergraph_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Every filter slot of the graph with a journal name of its own.
struct Slot {
  // A pointer to member names a slot without needing a graph, so the one table serves for filling,
  // as in (*graph_).*s.member, and for the null checks after a close.
  IBaseFilter* CFilterGraph::*member;
  const wchar_t* name;
};
// FillEverything adds filters in this order, which is the exact reverse of the removal order the
// close test expects. A close that walked the slots in the order they were filled would therefore
// fail that test.
const Slot kSlots[] = {
    {&CFilterGraph::m_pCaptureDevice, L"Capture"},      {&CFilterGraph::m_pAudioRenderer, L"AudioRen"},
    {&CFilterGraph::m_pVideoRenderer, L"VideoRen"},     {&CFilterGraph::m_pAudioDecoder, L"AudioDec"},
    {&CFilterGraph::m_pVideoDecoder, L"VideoDec"},      {&CFilterGraph::m_pCompanionParser, L"CompParser"},
    {&CFilterGraph::m_pSplitter, L"Splitter"},          {&CFilterGraph::m_pVobSource, L"VobSource"},
    {&CFilterGraph::m_pVobDemux, L"VobDemux"},          {&CFilterGraph::m_pYuvTransform, L"Yuv"},
    {&CFilterGraph::m_pRealMediaSource, L"RealSource"}, {&CFilterGraph::m_pCompanionSource, L"CompSource"},
    {&CFilterGraph::m_pSource, L"Source"},
};

// All recording filters share this class, so the name given on adding is what tells them apart in
// the journal.
constexpr CLSID kTestClass = MakeGuid("{5A0E0001-1111-4222-8333-000000000001}");

class FilterGraphObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the test creates any filter. Later checks compare with this count instead of
    // zero, so filters alive beforehand do not disturb them.
    baseline_ = LiveFilters();
    FilterSpec spec = TransformSpec("Test", {AudioOut(MEDIASUBTYPE_PCM, L"A")});
    // One specification plays every role in the graph, so it has to offer each interface that
    // FillEverything queries, whichever slot the filter sits in. The audio output above is what
    // the pin searches find.
    spec.offers = kOffersFileSource | kOffersVideoConfig | kOffersAudioConfig | kOffersDecoderConfig |
                  kOffersSeeking;
    h_.Register(kTestClass, spec);
    graph_ = h_.NewGraph();
    ASSERT_TRUE(graph_);
  }

  // Adds a recording filter to the graph under name into the slot.
  void Fill(IBaseFilter** slot, const wchar_t* name) {
    // A failed assertion leaves only this helper, not the calling test, so the test body runs on
    // after the failure is recorded.
    ASSERT_EQ(graph_->AddFilterByClsid(kTestClass, name, slot), S_OK);
  }
  // Fills every slot, both pin lists and every interface member, and puts
  // one filter into the graph that no slot holds.
  void FillEverything() {
    for (const Slot& s : kSlots) Fill(&((*graph_).*s.member), s.name);
    IBaseFilter* loose = nullptr;
    Fill(&loose, L"Loose");
    // Gives up the local reference, leaving the filter to the graph alone. Without this the live
    // count could not return to the baseline.
    loose->Release();
    // Borrowed from the slot, so it is not released here. Any other filter would do, since all are
    // built from the same specification.
    IBaseFilter* any = graph_->m_pSplitter;
    for (int i = 0; i < 3; ++i) {
      // The filter has a single output pin, so all the entries of both lists refer to that same
      // pin, and a reference left in any one of them would keep the filter alive.
      ASSERT_EQ(graph_->FindPinByMajorType(any, PINDIR_OUTPUT, MEDIATYPE_Audio, &graph_->m_apAudioPins[i]), S_OK);
      ASSERT_EQ(graph_->FindPinByMajorType(any, PINDIR_OUTPUT, MEDIATYPE_Audio, &graph_->m_apSubpicturePins[i]),
                S_OK);
    }
    graph_->m_nAudioCount = 3;
    graph_->m_nSubpictureCount = 3;
    // The two indexes are nonzero and differ, so the later checks for 0 prove that each was really
    // reset.
    graph_->m_nAudioIndex = 2;
    graph_->m_nSubpictureIndex = 1;
    // The generic parameter lets one helper fill members of different interface types. Each
    // successful query adds a reference that the graph's member then owns.
    auto query = [](IBaseFilter* f, REFIID iid, auto** out) {
      ASSERT_EQ(f->QueryInterface(iid, reinterpret_cast<void**>(out)), S_OK);
    };
    query(graph_->m_pSource, IID_IFileSourceFilter, &graph_->m_pFileSource);
    query(graph_->m_pCompanionSource, IID_IFileSourceFilter, &graph_->m_pCompanionFileSource);
    query(graph_->m_pVideoDecoder, IID_IMpegDecoderConfig, &graph_->m_pDecoderConfig);
    query(graph_->m_pVideoRenderer, IID_ICardVideoRendererConfig, &graph_->m_pVideoConfig);
    query(graph_->m_pAudioRenderer, IID_ICardAudioRendererConfig, &graph_->m_pAudioConfig);
    query(graph_->m_pAudioRenderer, IID_IMediaSeeking, &graph_->m_pAudioSeeking);
  }

  GraphHarness h_;
  long baseline_ = 0;
  // Declared after the harness and so destroyed before it: the graph releases its filters while
  // the harness still exists.
  std::unique_ptr<CFilterGraph> graph_;
};

TEST_F(FilterGraphObjectTest, ResetStateRemovesTheSlotsInItsOrderThenTheRestAndReleasesEveryReference) {
  FillEverything();
  graph_->m_bFileOpen = 1;
  graph_->m_dwGraphFlags = 0x31;
  graph_->m_rtDuration = 123;
  graph_->m_rtStart = 5;
  graph_->m_rtStop = 6;
  graph_->m_bAutoComplete = 1;
  graph_->m_dPositionSeconds = 2.5;
  graph_->m_FileInformation.nWidth = 720;
  // Width and media kind sit in the same record, but the close must clear the first and keep the
  // second. Zeroing the whole record would fail the check for 11.
  graph_->m_FileInformation.nMediaKind = 11;
  graph_->m_nVolume = 17;
  graph_->m_nDemultiplexerNumber = 1;
  graph_->m_bRateConversion = 0;
  graph_->m_bSubpictureEnable = 0;
  graph_->m_rcDveTarget = RECT{1, 2, 3, 4};
  // Drops the entries made while filling, so that the journal shows the close alone.
  ClearJournal();

  EXPECT_EQ(graph_->ResetState(), 1);

  EXPECT_THAT(Journal("remove "),
              ElementsAre("remove Source", "remove CompSource", "remove RealSource", "remove Yuv", "remove VobDemux",
                          "remove VobSource", "remove Splitter", "remove CompParser", "remove VideoDec",
                          "remove AudioDec", "remove VideoRen", "remove AudioRen", "remove Capture", "remove Loose"));
  EXPECT_TRUE(GraphHarness::FilterNames(*graph_).empty());
  for (const Slot& s : kSlots) EXPECT_EQ((*graph_).*s.member, nullptr) << s.name;
  // Runs over the full capacity of the lists, not just the three entries that were filled.
  for (int i = 0; i < CDXGraph::kPinListCapacity; ++i) {
    EXPECT_EQ(graph_->m_apAudioPins[i], nullptr);
    EXPECT_EQ(graph_->m_apSubpicturePins[i], nullptr);
  }
  EXPECT_EQ(graph_->m_pFileSource, nullptr);
  EXPECT_EQ(graph_->m_pCompanionFileSource, nullptr);
  EXPECT_EQ(graph_->m_pDecoderConfig, nullptr);
  EXPECT_EQ(graph_->m_pVideoConfig, nullptr);
  EXPECT_EQ(graph_->m_pAudioConfig, nullptr);
  EXPECT_EQ(graph_->m_pAudioSeeking, nullptr);
  // No reference is left anywhere: every recording filter is gone.
  EXPECT_EQ(LiveFilters(), baseline_);

  // The file's state is cleared ...
  EXPECT_EQ(graph_->m_bFileOpen, 0);
  EXPECT_EQ(graph_->m_dwGraphFlags, 0u);
  EXPECT_EQ(graph_->m_rtDuration, 0);
  EXPECT_EQ(graph_->m_rtStart, 0);
  EXPECT_EQ(graph_->m_rtStop, 0);
  EXPECT_EQ(graph_->m_bAutoComplete, 0);
  EXPECT_EQ(graph_->m_dPositionSeconds, 0.0);
  EXPECT_EQ(graph_->m_FileInformation.nWidth, 0u);
  EXPECT_EQ(graph_->m_nAudioCount, 0);
  EXPECT_EQ(graph_->m_nAudioIndex, 0);
  EXPECT_EQ(graph_->m_nSubpictureCount, 0);
  EXPECT_EQ(graph_->m_nSubpictureIndex, 0);
  // ... and the settings that apply to the next file stay.
  EXPECT_EQ(graph_->m_FileInformation.nMediaKind, 11);
  EXPECT_EQ(graph_->m_nVolume, 17);
  EXPECT_EQ(graph_->m_nDemultiplexerNumber, 1);
  EXPECT_EQ(graph_->m_bRateConversion, 0);
  EXPECT_EQ(graph_->m_bSubpictureEnable, 0);
  EXPECT_EQ(graph_->m_rcDveTarget.right, 3);
}

TEST_F(FilterGraphObjectTest, ResetStateStopsAtTheFirstFilterItCannotRemoveAndTheDestructorStillReleasesIt) {
  Fill(&graph_->m_pSource, L"Source");
  Fill(&graph_->m_pSplitter, L"Splitter");
  Fill(&graph_->m_pVideoRenderer, L"VideoRen");
  // A filter that is not in the graph cannot be removed from it.
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&graph_->m_pVobDemux)),
            S_OK);
  ClearJournal();

  EXPECT_EQ(graph_->ResetState(), 0);
  EXPECT_THAT(Journal("remove "), ElementsAre("remove Source"));
  EXPECT_NE(graph_->m_pVobDemux, nullptr) << "the slot keeps the filter it could not remove";
  EXPECT_NE(graph_->m_pSplitter, nullptr);
  EXPECT_NE(graph_->m_pVideoRenderer, nullptr);

  graph_.reset();
  EXPECT_EQ(LiveFilters(), baseline_);
}

TEST_F(FilterGraphObjectTest, ReleaseSourceFiltersKeepsRenderersVobFiltersColourConverterAndCaptureDevice) {
  FillEverything();
  ClearJournal();

  EXPECT_EQ(graph_->ReleaseSourceFilters(), 1);

  // The order is that of a full close with Yuv, VobDemux and VobSource left out. Of the fourteen
  // filters seven go and seven stay.
  EXPECT_THAT(Journal("remove "), ElementsAre("remove Source", "remove CompSource", "remove RealSource",
                                              "remove Splitter", "remove CompParser", "remove VideoDec",
                                              "remove AudioDec"));
  std::vector<std::wstring> names = GraphHarness::FilterNames(*graph_);
  // Sorted because only the set of remaining filters matters here, not the order in which the
  // graph lists them.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAreArray({L"AudioRen", L"Capture", L"Loose", L"VideoRen", L"VobDemux", L"VobSource",
                                       L"Yuv"}));
  EXPECT_EQ(graph_->m_apAudioPins[0], nullptr);
  EXPECT_EQ(graph_->m_apSubpicturePins[0], nullptr);
  EXPECT_EQ(graph_->m_pFileSource, nullptr);
  EXPECT_EQ(graph_->m_pDecoderConfig, nullptr);
  // These interfaces belong to the renderers and stay with them, while the file source and decoder
  // interfaces go with their filters.
  EXPECT_NE(graph_->m_pVideoConfig, nullptr);
  EXPECT_NE(graph_->m_pAudioConfig, nullptr);

  graph_.reset();
  EXPECT_EQ(LiveFilters(), baseline_) << "the destruction releases what stayed";
}

TEST_F(FilterGraphObjectTest, DestructionReleasesEverySlotPinAndInterface) {
  FillEverything();
  // ResetState is not called first, so the destructor has to release everything by itself.
  graph_.reset();
  EXPECT_EQ(LiveFilters(), baseline_);
}

TEST_F(FilterGraphObjectTest, FileInformationWithoutAFileIsZeroButForMediaKindAudioKindAndReserved) {
  GraphFileInformation& rec = graph_->m_FileInformation;
  std::memset(&rec, 0x5A, sizeof rec);
  GraphFileInformation info;
  // A pattern different from the record's shows where each byte came from: 0xEE would be output
  // left unwritten, 0x5A a value copied from the record.
  std::memset(&info, 0xEE, sizeof info);

  // The result is 0, yet the output is still written, so a caller cannot take a failure to mean
  // that its buffer is unchanged.
  EXPECT_EQ(graph_->GetFileInformation(&info), 0);

  GraphFileInformation want{};
  want.nMediaKind = 0x5A5A5A5A;
  want.nAudioKind = 0x5A5A5A5A;
  want.nReserved1 = 0x5A5A5A5Au;
  // Compares everything in front of wBitCount as raw bytes; the checks that follow name single
  // fields.
  EXPECT_EQ(std::memcmp(&info, &want, offsetof(GraphFileInformation, wBitCount)), 0);
  EXPECT_EQ(info.wBitCount, 0);
  EXPECT_EQ(info.dwCompression, 0u);
  EXPECT_EQ(info.nMediaKind, want.nMediaKind);
  EXPECT_EQ(info.nAudioKind, want.nAudioKind);
  EXPECT_EQ(info.nReserved1, want.nReserved1);
  EXPECT_EQ(info.nAudioCount, 0u);
  EXPECT_EQ(info.nDemultiplexerNumber, 0);

  // With a file open the record is copied as it stands.
  rec.nWidth = 352;
  graph_->m_bFileOpen = 1;
  EXPECT_EQ(graph_->GetFileInformation(&info), 1);
  EXPECT_EQ(info.nWidth, 352u);
  // A file is still open at this point, so the 0 comes from the null pointer alone.
  EXPECT_EQ(graph_->GetFileInformation(nullptr), 0);
}

TEST_F(FilterGraphObjectTest, RateConversionTakesOnlyZeroOrOne) {
  // The rows share one graph, so each starts from the value the last one left. After 1 is
  // accepted, 2 and -1 are refused and 1 stays; after 0 is accepted, 4096 is refused and 0 stays.
  const struct {
    int value;
    int result;
    int kept;
  } rows[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 1}, {-1, 0, 1}, {0, 1, 0}, {4096, 0, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(graph_->SetRateConversion(row.value), row.result) << row.value;
    EXPECT_EQ(graph_->m_bRateConversion, row.kept) << row.value;
  }
}

TEST_F(FilterGraphObjectTest, InitializeStoresItsValuesAndBorrowsTheEventInterface) {
  // Declared before the graph, which stores its address, so it outlives the graph.
  int value3 = 0;
  CFilterGraph graph(0, 1);
  EXPECT_EQ(graph.m_pGraphEvents, nullptr);
  ASSERT_EQ(graph.Initialize(5, 7, &value3), 1);
  EXPECT_EQ(graph.m_nCardIndex, 5);
  EXPECT_EQ(graph.m_nRenderTarget, 1);
  EXPECT_EQ(graph.m_nInitValue2, 7);
  // The pointer itself is kept, not the number it points to.
  EXPECT_EQ(graph.m_nInitValue3, &value3);
  ASSERT_NE(graph.m_pGraphEvents, nullptr);
  EXPECT_EQ(graph.m_pGraphEvents, graph.GetEventInterface());
  EXPECT_NE(graph.m_pmtOpened, nullptr);
  EXPECT_NE(graph.m_pmtSource, nullptr);
  EXPECT_EQ(graph.ReservedOperation(9), 0);
  EXPECT_EQ(graph.Uninitialize(), 1);
  // Both media types exist only between Initialize and Uninitialize, so they must be null again
  // here.
  EXPECT_EQ(graph.m_pmtOpened, nullptr);
  EXPECT_EQ(graph.m_pmtSource, nullptr);
}

}  // namespace
}  // namespace filtergraph_test
