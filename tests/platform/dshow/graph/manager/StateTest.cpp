// Graph manager state: order of state changes, pre-roll, GetState codes,
// failures, names, removal, reconnection while running, the final release.
#include <chrono>
#include <map>

#include "tests/platform/dshow/graph/manager/GraphTest.h"

namespace qmdshow_test {
namespace {

// Drives one graph through the fixture's interfaces and checks two things side by side: the
// HRESULTs the graph returns and the states and events its filters show. Tests that stream call
// BuildChain first, which joins a scripted source, a transform and two renderers. The script
// decides when samples flow: at HoldHere nothing passes until ReleaseHold, so a test can keep the
// renderers without a sample for as long as it needs. Times are in 100 ns units, so this start
// value is 5 s.
constexpr REFERENCE_TIME kClockStart = 50000000;  // the manual clock at Run

class GraphStateTest : public GraphTest {};

// Asks the filter itself, not the graph. The zero timeout means no waiting, and the return code is
// ignored because a filter still in transition already reports the state it is heading for.
FILTER_STATE StateOf(IBaseFilter* f) {
  FILTER_STATE s = State_Stopped;
  f->GetState(0, &s);
  return s;
}

TEST_F(GraphStateTest, RenderersSeePauseRunAndStopBeforeTheSource) {
  BuildChain(Samples(50));
  // At each renderer state call, the source and the transform are still in the state before it.
  std::vector<std::string> wrong;
  // Maps each call to the state the upstream filters must still be in. The values follow the
  // sequence driven below, Stopped, Paused, Running, so Stop is only right when it comes from a
  // running graph.
  std::map<std::string, FILTER_STATE> before = {{"Pause", State_Stopped}, {"Run", State_Paused}, {"Stop", State_Running}};
  // Mismatches are collected here and checked once at the end, after the graph has stopped.
  auto hook = [&](const char* call) {
    FILTER_STATE expected = before[call];
    if (StateOf(source_->Filter()) != expected) wrong.push_back(std::string(call) + ": source already changed");
    if (StateOf(transform_->Filter()) != expected) wrong.push_back(std::string(call) + ": transform already changed");
  };
  r1_->OnState(hook);
  r2_->OnState(hook);
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 1));
  ASSERT_EQ(control_->Stop(), S_OK);
  // The hook refers to locals of this test while the renderers belong to the fixture, so it is
  // taken off before those locals go.
  r1_->OnState(nullptr);
  r2_->OnState(nullptr);
  // The message is evaluated only on failure, so front() is not reached on an empty vector.
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  EXPECT_EQ(StateOf(source_->Filter()), State_Stopped);
}

TEST_F(GraphStateTest, RunFromStoppedWaitsAtMostOneSecondForPrerollThenStartsTenMillisecondsAfterTheClock) {
  // With the hold ahead of every sample, pre-roll cannot complete and Run has to give up waiting.
  std::vector<ScriptItem> script{ScriptItem::HoldHere()};
  for (auto& item : Samples(2)) script.push_back(item);
  BuildChain(script);
  Ptr<ManualClock> clock(ManualClock::Create(kClockStart));
  ASSERT_EQ(mediaFilter_->SetSyncSource(clock->Clock()), S_OK);

  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(control_->Run(), S_FALSE) << "the renderers are still without a sample";
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_GE(waited.count(), 900);
  EXPECT_LT(waited.count(), 5000);

  // The first sample (stamped 0) is due at kClockStart + 10 ms.
  ASSERT_TRUE(source_->WaitHeld());
  source_->ReleaseHold();
  // Time is moved only after the clock has counted two advises, so the step below has waiters to
  // act on.
  ASSERT_TRUE(WaitUntil([&] { return clock->SignalAdvises() >= 2; }));
  clock->SetTime(kClockStart + 10 * MILLISECONDS - 1);
  // Without this wait a count of 0 would prove little: the renderers might simply not have reacted
  // yet.
  ASSERT_TRUE(WaitForAdvisePass(clock->Clock(), kClockStart + 10 * MILLISECONDS - 1));
  EXPECT_EQ(r1_->Count(Ev::Render), 0u);
  EXPECT_EQ(r2_->Count(Ev::Render), 0u);
  // One unit later both render, which pins the start offset to exactly 10 ms.
  clock->SetTime(kClockStart + 10 * MILLISECONDS);
  EXPECT_TRUE(r1_->WaitFor(Ev::Render, 1));
  EXPECT_TRUE(r2_->WaitFor(Ev::Render, 1));
  control_->Stop();
}

TEST_F(GraphStateTest, GetStateIsIntermediateWithoutASampleAndCantCueForALiveSource) {
  std::vector<ScriptItem> script{ScriptItem::HoldHere()};
  for (auto& item : Samples(2)) script.push_back(item);
  BuildChain(script);
  // -1 is no FILTER_STATE, so the checks below also prove that GetState wrote a value.
  OAFilterState state = -1;
  EXPECT_EQ(control_->Pause(), S_FALSE);
  EXPECT_EQ(control_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  // A timeout makes no difference while the source is held; after the release, the same call with
  // 5000 ms returns once the cue completes.
  EXPECT_EQ(control_->GetState(10, &state), VFW_S_STATE_INTERMEDIATE);
  ASSERT_TRUE(source_->WaitHeld());
  source_->ReleaseHold();
  EXPECT_EQ(control_->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(control_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // A live source: it cannot cue, so nothing waits for pre-roll.
  Ptr<StateFilter> live(StateFilter::Create(L"Live source"));
  live->SetPauseResult(VFW_S_CANT_CUE);
  live->SetPausedStateResult(VFW_S_CANT_CUE);
  ASSERT_EQ(graph_->AddFilter(live->Filter(), L"Live source"), S_OK);
  // The same holding script again, so the renderers lack a sample here too. Pause must now return
  // VFW_S_CANT_CUE where it returned S_FALSE before.
  source_->SetScript(script);
  EXPECT_EQ(control_->Pause(), VFW_S_CANT_CUE);
  EXPECT_EQ(control_->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(control_->Stop(), S_OK);
  auto begin = std::chrono::steady_clock::now();
  // Starts from stopped, so Run passes through the pause step. S_OK and less than 900 ms, the
  // lower bound of the waiting case, show that the wait was skipped.
  EXPECT_EQ(control_->Run(), S_OK);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_LT(waited.count(), 900) << "Run waited for the pre-roll of a live graph";
  EXPECT_TRUE(SUCCEEDED(control_->GetState(0, &state)));
  EXPECT_EQ(state, State_Running);
  source_->ReleaseHold();
  control_->Stop();
}

TEST_F(GraphStateTest, AFilterThatFailsPauseOrRunLeavesEveryFilterStoppedAndItsResultIsReturned) {
  // A failure code that must come back unchanged; a general E_FAIL would not pass.
  constexpr HRESULT kBroken = static_cast<HRESULT>(0x80040999);
  struct Row {
    const char* name;
    bool failPause;
    bool callRun;
  };
  // Run from stopped pauses first, so a failing Pause must surface through Run as well. In the
  // last row the filters have already paused when Run fails and must be taken back to stopped.
  for (const Row& row : {Row{"Pause fails, Pause", true, false}, Row{"Pause fails, Run", true, true},
                         Row{"Run fails, Run", false, true}}) {
    SCOPED_TRACE(row.name);
    BuildChain(Samples(20));
    Ptr<StateFilter> broken(StateFilter::Create(L"Broken"));
    if (row.failPause) broken->SetPauseResult(kBroken);
    else broken->SetRunResult(kBroken);
    ASSERT_EQ(graph_->AddFilter(broken->Filter(), L"Broken"), S_OK);
    EXPECT_EQ(row.callRun ? control_->Run() : control_->Pause(), kBroken);
    OAFilterState state = -1;
    EXPECT_EQ(control_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    for (IBaseFilter* f : {source_->Filter(), transform_->Filter(), r1_->Filter(), r2_->Filter(), broken->Filter()})
      EXPECT_EQ(StateOf(f), State_Stopped);
    ASSERT_EQ(graph_->RemoveFilter(broken->Filter()), S_OK);
    // The graph works again without it.
    EXPECT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_TRUE(r1_->WaitFor(Ev::Render, 1));
    ASSERT_EQ(control_->Stop(), S_OK);
    // All rows share one graph, so the chain is taken out before the next row builds another.
    for (IBaseFilter* f : {source_->Filter(), transform_->Filter(), r1_->Filter(), r2_->Filter()})
      ASSERT_EQ(graph_->RemoveFilter(f), S_OK);
    ReleaseChain();
  }
}

TEST_F(GraphStateTest, NamesInUseGetANumberAndTheFilterJoinsUnderIt) {
  Ptr<RecordingRenderer> a(RecordingRenderer::Create()), b(RecordingRenderer::Create()),
      c(RecordingRenderer::Create()), d(RecordingRenderer::Create());
  EXPECT_EQ(graph_->AddFilter(nullptr, L"x"), E_POINTER);
  EXPECT_EQ(graph_->AddFilter(a->Filter(), L"AsyncReader"), S_OK);
  // A success code: the filter has joined, only under another name.
  EXPECT_EQ(graph_->AddFilter(b->Filter(), L"AsyncReader"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph_->AddFilter(c->Filter(), L"AsyncReader"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph_->AddFilter(d->Filter(), nullptr), S_OK);
  // The second name is ignored: the list below still holds this filter once, as AsyncReader.
  EXPECT_EQ(graph_->AddFilter(a->Filter(), L"Again"), S_OK) << "a filter already in the graph";
  EXPECT_EQ(FilterNames(), (std::vector<std::wstring>{L"AsyncReader", L"AsyncReader 0001", L"AsyncReader 0002",
                                                      L"Filter 1"}));
  FILTER_INFO info{};
  ASSERT_EQ(b->Filter()->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"AsyncReader 0001");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph_.get()));
  // QueryFilterInfo hands out a counted reference to the graph, which the caller must release.
  if (info.pGraph) info.pGraph->Release();
  Ptr<IBaseFilter> found;
  EXPECT_EQ(graph_->FindFilterByName(L"AsyncReader 0002", found.out()), S_OK);
  EXPECT_EQ(found.get(), c->Filter());
  // The lookup is case-sensitive.
  EXPECT_EQ(graph_->FindFilterByName(L"asyncreader", found.out()), VFW_E_NOT_FOUND);
  // A name freed by a removal is used again.
  ASSERT_EQ(graph_->RemoveFilter(a->Filter()), S_OK);
  Ptr<RecordingRenderer> e(RecordingRenderer::Create());
  EXPECT_EQ(graph_->AddFilter(e->Filter(), L"AsyncReader"), S_OK);
}

TEST_F(GraphStateTest, EnumFiltersIsASnapshotAndResetTakesANewOne) {
  BuildChain(Samples(2));
  Ptr<IEnumFilters> filters;
  ASSERT_EQ(graph_->EnumFilters(filters.out()), S_OK);
  Ptr<RecordingRenderer> late(RecordingRenderer::Create());
  ASSERT_EQ(graph_->AddFilter(late->Filter(), L"Late"), S_OK);
  ASSERT_EQ(graph_->RemoveFilter(source_->Filter()), S_OK);
  // Asks for more filters than exist, so one call drains the enumerator; each returned reference
  // is released.
  auto count = [&] {
    ULONG n = 0;
    IBaseFilter* f[8] = {};
    ULONG fetched = 0;
    filters->Next(8, f, &fetched);
    for (ULONG i = 0; i < fetched; ++i) f[i]->Release();
    n = fetched;
    return n;
  };
  EXPECT_EQ(count(), 4u) << "the filters when the enumerator was made";
  ASSERT_EQ(filters->Reset(), S_OK);
  // The first count left the enumerator at its end, so Reset must rewind as well as refresh. The
  // total stays the same: 4 + 1 added - 1 removed.
  EXPECT_EQ(count(), 4u) << "transform, two renderers and the late one";
  EXPECT_EQ(FilterNames(), (std::vector<std::wstring>{L"Transform", L"Renderer 1", L"Renderer 2", L"Late"}));
}

TEST_F(GraphStateTest, RemovingARunningFilterStopsAndDisconnectsItAndConnectDirectNeedsBothPinsInTheGraph) {
  // 200 samples of 40 ms each; with 5 ms spent per render the stream lasts at least a second, so
  // the removal falls in mid-stream.
  BuildChain(Samples(200, 400000));
  r1_->SetDrawNow(true);
  r2_->SetDrawNow(true);
  r1_->SetRenderDelay(5);
  r2_->SetRenderDelay(5);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(r2_->WaitFor(Ev::Render, 2));
  ASSERT_EQ(graph_->RemoveFilter(r2_->Filter()), S_OK);
  EXPECT_EQ(StateOf(r2_->Filter()), State_Stopped);
  EXPECT_EQ(r2_->Count(Ev::StopStreaming), 1u);
  Ptr<IPin> peer;
  EXPECT_EQ(r2_->Pin()->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
  FILTER_INFO info{};
  ASSERT_EQ(r2_->Filter()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph_->RemoveFilter(r2_->Filter()), VFW_E_NOT_FOUND);
  // The rest runs on.
  size_t rendered = r1_->Count(Ev::Render);
  // Two more than the count taken after the removal, so a single sample already under way is not
  // enough.
  EXPECT_TRUE(r1_->WaitFor(Ev::Render, rendered + 2));

  Ptr<RecordingRenderer> outsider(RecordingRenderer::Create());
  EXPECT_EQ(graph_->ConnectDirect(source_->Pin(), outsider->Pin(), nullptr), VFW_E_NOT_IN_GRAPH);
  // r2_ has left the graph, yet the error is about direction: two input pins are rejected before
  // membership is looked at.
  EXPECT_EQ(graph_->ConnectDirect(r2_->Pin(), r1_->Pin(), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph_->ConnectDirect(nullptr, r1_->Pin(), nullptr), E_POINTER);
  ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphStateTest, ASecondConnectionToARunningPinThatAllowsItReplacesTheFirst) {
  BuildChain(Samples(2));
  r1_->SetReplaceConnection(true);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 2));
  Ptr<ScriptedSource> second(ScriptedSource::Create({VideoType(32, 8)}));
  ASSERT_EQ(graph_->AddFilter(second->Filter(), L"Second source"), S_OK);
  EXPECT_EQ(graph_->ConnectDirect(second->Pin(), r1_->Pin(), nullptr), S_OK);
  Ptr<IPin> peer;
  ASSERT_EQ(r1_->Pin()->ConnectedTo(peer.out()), S_OK);
  EXPECT_EQ(peer.get(), second->Pin());
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(r1_->Pin()->ConnectionMediaType(&mt), S_OK);
  // Width 32 comes from the second source's type, so the pin took the new format along with the
  // new peer.
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 32);
  // ConnectionMediaType fills in a copy whose format block the caller must free.
  FreeMediaType(mt);
  // A pin that does not allow it keeps its connection.
  Ptr<ScriptedSource> third(ScriptedSource::Create({VideoType()}));
  ASSERT_EQ(graph_->AddFilter(third->Filter(), L"Third source"), S_OK);
  EXPECT_TRUE(FAILED(graph_->ConnectDirect(third->Pin(), r2_->Pin(), nullptr)));
  ASSERT_EQ(r2_->Pin()->ConnectedTo(peer.out()), S_OK);
  // Output 1 is the transform's branch to r2_, so the refused attempt left the old connection in
  // place.
  EXPECT_EQ(peer.get(), transform_->Output(1));
  ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphStateTest, TheFinalReleaseStopsTheGraphAndRemovesEveryFilter) {
  BuildChain(Samples(100));
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 1));
  // Drops the graph while it is still running, with no Stop beforehand. The fixture keeps its
  // filters, so they can be examined afterwards.
  ReleaseGraph();
  // A reference leaked by a filter or a streaming thread would keep the count above 0.
  EXPECT_EQ(qmdshow::testing::GraphManagerCount(), 0);
  for (IBaseFilter* f : {source_->Filter(), transform_->Filter(), r1_->Filter(), r2_->Filter()}) {
    EXPECT_EQ(StateOf(f), State_Stopped);
    FILTER_INFO info{};
    ASSERT_EQ(f->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    Ptr<IReferenceClock> clock;
    f->GetSyncSource(clock.out());
    EXPECT_FALSE(clock);
  }
  // Exactly one: stopping the graph and then removing the filter must not end streaming twice.
  EXPECT_EQ(r1_->Count(Ev::StopStreaming), 1u);
  Ptr<IPin> peer;
  EXPECT_EQ(transform_->Input()->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(r2_->Pin()->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
}

}  // namespace
}  // namespace qmdshow_test
