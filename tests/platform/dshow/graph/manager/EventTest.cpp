// Graph manager events: one aggregated EC_COMPLETE per end, as a table of
// scenarios, and the queue's own behaviour.
#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/win/Sinks.h"

#include "tests/platform/dshow/graph/manager/GraphTest.h"

namespace qmdshow_test {
namespace {

// Reads the graph's event queue for the tests below. The helpers take events out as they look, so
// an event seen by one is gone for the next, and their order in a test matters.
class GraphEventTest : public GraphTest {
 protected:
  // Waits for the next event (E_ABORT after timeoutMs).
  HRESULT Next(LONG* code, LONG_PTR* p2, LONG timeoutMs = 5000) {
    LONG_PTR p1 = 0;
    return events_->GetEvent(code, &p1, p2, timeoutMs);
  }
  // Waits for one EC_COMPLETE, then checks that nothing else follows.
  void ExpectOneComplete(const char* when) {
    SCOPED_TRACE(when);
    LONG code = 0;
    // Preset to a value other than the expected 0, so the check below fails if GetEvent leaves it
    // alone.
    LONG_PTR p2 = -1;
    ASSERT_EQ(Next(&code, &p2), S_OK) << "no end of stream";
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(p2, 0) << "the aggregated event names no filter";
    // Silence can only be shown by waiting, so each successful call costs these 300 ms. The queue
    // is then empty for the next step.
    EXPECT_EQ(Next(&code, &p2, 300), E_ABORT) << "a second event, code " << code;
  }
  void ExpectNothing(const char* when, LONG timeoutMs = 300) {
    SCOPED_TRACE(when);
    LONG code = 0;
    LONG_PTR p2 = 0;
    EXPECT_EQ(Next(&code, &p2, timeoutMs), E_ABORT) << "unexpected event, code " << code;
  }
  LONG_PTR AsParam(IBaseFilter* f) { return reinterpret_cast<LONG_PTR>(f); }
};

// Declared ahead because the two types need each other: a Scenario holds a function that takes the
// fixture, and the fixture is parameterized by Scenario.
class GraphEventScenarioTest;
struct Scenario {
  const char* name;
  std::function<void(GraphEventScenarioTest&)> run;
};

// Rows print as their names (the test names of CTest).
void PrintTo(const Scenario& row, std::ostream* os) { *os << row.name; }

// The rows are lambdas outside the class and cannot reach protected members, so this class makes
// the helpers public and hands out the graph's interfaces and the filters of the chain.
class GraphEventScenarioTest : public GraphEventTest, public ::testing::WithParamInterface<Scenario> {
 public:
  // The fixture's helpers for the table's rows.
  using GraphEventTest::BuildChain;
  using GraphEventTest::ExpectNothing;
  using GraphEventTest::ExpectOneComplete;
  using GraphEventTest::Next;
  Ptr<IGraphBuilder>& graph() { return graph_; }
  Ptr<IMediaControl>& control() { return control_; }
  Ptr<IMediaEventEx>& events() { return events_; }
  Ptr<IMediaEventSink>& sink() { return sink_; }
  Ptr<IMediaSeeking>& seeking() { return seeking_; }
  ProbeRenderer* r1() { return r1_; }
  ProbeRenderer* r2() { return r2_; }
  PassThroughTransform* transform() { return transform_; }
  ScriptedSource* source() { return source_; }
};

const Scenario kScenarios[] = {
    {"BothRenderersEndingGiveExactlyOneComplete",
     [](GraphEventScenarioTest& t) {
       t.BuildChain(Samples(3, 100000));
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       t.ExpectOneComplete("after the last samples");
       // The single event must stand for two ends, so both renderers are checked to have received
       // the end of stream once.
       EXPECT_EQ(t.r1()->Count(Ev::EndOfStream), 1u);
       EXPECT_EQ(t.r2()->Count(Ev::EndOfStream), 1u);
     }},
    {"OneRendererSendingItTenTimesGivesNothing",
     [](GraphEventScenarioTest& t) {
       // The script holds instead of ending, so the completes here come from the Notify calls
       // alone.
       t.BuildChain({ScriptItem::HoldHere()});
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       // Ends are tracked per renderer and not added up: ten from the first still leave the second
       // one missing.
       for (int i = 0; i < 10; ++i)
         EXPECT_EQ(t.sink()->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(t.r1()->Filter())), S_OK);
       // Nor does a filter outside the renderer set.
       t.sink()->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(t.transform()->Filter()));
       t.ExpectNothing("one renderer of two ended");
       t.sink()->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(t.r2()->Filter()));
       t.ExpectOneComplete("the second renderer ended too");
       // Let go only after the checks, so that an end from the stream itself cannot mix with the
       // ones sent by hand.
       t.source()->ReleaseHold();
     }},
    {"ASeekOrARateChangeLetsItComeAgain",
     [](GraphEventScenarioTest& t) {
       t.BuildChain(Samples(3, 100000));
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       t.ExpectOneComplete("the first end");
       LONGLONG start = 0;
       // Seeks back to 0 while running and leaves the stop position alone. The renderers' earlier
       // ends no longer count, so both have to end again before the next event.
       ASSERT_EQ(t.seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                 S_OK);
       t.ExpectOneComplete("after the seek");
       ASSERT_EQ(t.seeking()->SetRate(2.0), S_OK);
       t.ExpectOneComplete("after the rate change");
     }},
    {"PauseAndRunAfterTheEndGiveNone",
     [](GraphEventScenarioTest& t) {
       t.BuildChain(Samples(2, 100000));
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       t.ExpectOneComplete("the end");
       // No sample follows the end, so the pause and the second run must not report it again.
       ASSERT_EQ(t.control()->Pause(), S_OK);
       ASSERT_EQ(t.control()->Run(), S_OK);
       t.ExpectNothing("paused and running again");
       // Stop and Run again plays from the frozen end position: it ends again.
       ASSERT_EQ(t.control()->Stop(), S_OK);
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       t.ExpectOneComplete("after Stop and Run");
     }},
    {"AGraphWhoseOnlyRendererIsUnconnectedEndsAtRun",
     [](GraphEventScenarioTest& t) {
       Ptr<ScriptedSource> source(ScriptedSource::Create({VideoType()}));
       Ptr<RecordingRenderer> renderer(RecordingRenderer::Create());
       ASSERT_EQ(t.graph()->AddFilter(source->Filter(), L"Source"), S_OK);
       ASSERT_EQ(t.graph()->AddFilter(renderer->Filter(), L"Renderer"), S_OK);
       // The renderer has no input that could bring an end of stream, yet it belongs to the
       // renderer set. Run itself has to account for it, or the graph would never report its end.
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       t.ExpectOneComplete("nothing connected");
     }},
    {"AGraphWithoutRenderersNeverEnds",
     [](GraphEventScenarioTest& t) {
       Ptr<ScriptedSource> source(ScriptedSource::Create({VideoType()}));
       source->SetScript(Samples(2));
       ASSERT_EQ(t.graph()->AddFilter(source->Filter(), L"Source"), S_OK);
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       t.ExpectNothing("a source alone", 500);
       // An empty renderer set must not count as complete, even when some filter reports an end.
       t.sink()->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(source->Filter()));
       t.ExpectNothing("a complete from a filter that is no renderer");
     }},
    {"AFilterMarkedAsRendererCountsToo",
     [](GraphEventScenarioTest& t) {
       t.BuildChain(Samples(2, 100000));
       Ptr<StateFilter> marked(StateFilter::Create(L"Writer"));
       // Marked before it joins the graph, which makes a set of three with the two renderers of
       // the chain.
       marked->MarkAsRenderer(true);
       ASSERT_EQ(t.graph()->AddFilter(marked->Filter(), L"Writer"), S_OK);
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       // The two samples are 10 ms apart, so both real renderers end well within the 500 ms and
       // only the marked filter is still missing.
       t.ExpectNothing("the marked filter has not ended", 500);
       t.sink()->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(marked->Filter()));
       t.ExpectOneComplete("all three ended");
     }},
    {"CancelDefaultHandlingPassesTheRenderersEventsThrough",
     [](GraphEventScenarioTest& t) {
       t.BuildChain(Samples(2, 100000));
       // Done before Run so that the first renderer's end already goes through unaggregated.
       ASSERT_EQ(t.events()->CancelDefaultHandling(EC_COMPLETE), S_OK);
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       std::vector<LONG_PTR> from;
       for (int i = 0; i < 2; ++i) {
         LONG code = 0;
         LONG_PTR p2 = 0;
         ASSERT_EQ(t.Next(&code, &p2), S_OK);
         EXPECT_EQ(code, EC_COMPLETE);
         // With the default handling off, the second parameter is that of the renderer's own event
         // and tells which filter ended.
         from.push_back(p2);
       }
       // The two renderers may end in either order, so both lists are sorted before they are
       // compared.
       std::sort(from.begin(), from.end());
       std::vector<LONG_PTR> renderers{reinterpret_cast<LONG_PTR>(t.r1()->Filter()),
                                       reinterpret_cast<LONG_PTR>(t.r2()->Filter())};
       std::sort(renderers.begin(), renderers.end());
       EXPECT_EQ(from, renderers);
       t.ExpectNothing("nothing of the manager's own");
       EXPECT_EQ(t.events()->RestoreDefaultHandling(EC_COMPLETE), S_OK);
       // Only an event that the manager handles by default can be cancelled, and this one is
       // simply queued.
       EXPECT_EQ(t.events()->CancelDefaultHandling(EC_USERABORT), E_INVALIDARG);
     }},
    {"OtherEventsAreQueuedAsTheyComeAndTheManagerPostsNoneOfItsOwn",
     [](GraphEventScenarioTest& t) {
       // Twenty samples 10 ms apart leave room for the steps below before the end; the seek goes
       // to 50 ms.
       t.BuildChain(Samples(20, 100000));
       ASSERT_TRUE(SUCCEEDED(t.control()->Pause()));
       ASSERT_TRUE(SUCCEEDED(t.control()->Run()));
       LONGLONG start = 500000;
       ASSERT_EQ(t.seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                 S_OK);
       ASSERT_EQ(t.control()->Pause(), S_OK);
       ASSERT_EQ(t.control()->Stop(), S_OK);
       t.ExpectNothing("state changes and a seek");
       t.sink()->Notify(EC_ERRORABORT, E_FAIL, 0);
       LONG code = 0;
       LONG_PTR p2 = 0;
       // A timeout of 0 is enough, because the event is in the queue by the time Notify returns.
       ASSERT_EQ(t.Next(&code, &p2, 0), S_OK);
       EXPECT_EQ(code, EC_ERRORABORT);
     }},
};

// A failed ASSERT inside a row returns from its lambda, which is also the end of the test.
TEST_P(GraphEventScenarioTest, Runs) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Table, GraphEventScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST_F(GraphEventTest, AnEmptyQueueGivesEAbortAndTheHandleIsSetWhileEventsWait) {
  OAEVENT handle = 0;
  ASSERT_EQ(events_->GetEventHandle(&handle), S_OK);
  // OAEVENT is the automation-friendly integer form of the event handle.
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  ASSERT_NE(h, nullptr);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  sink_->Notify(EC_USERABORT, 1, 2);
  // Two events show both the order, first in and first out, and that the handle is reset only when
  // the last one is taken.
  sink_->Notify(EC_ERRORABORT, 3, 4);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_USERABORT);
  EXPECT_EQ(p1, 1);
  EXPECT_EQ(p2, 2);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "one event still waits";
  ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 20), E_ABORT);
  // A waiting GetEvent takes an event that comes meanwhile.
  std::thread later([&] {
    Sleep(20);
    sink_->Notify(EC_USERABORT, 0, 0);
  });
  EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 5000), S_OK);
  later.join();
  EXPECT_EQ(events_->GetEvent(nullptr, &p1, &p2, 0), E_POINTER);
  EXPECT_EQ(events_->SetNotifyWindow(0x1234, 0x414, 0), S_OK);
  // Preset to -1 so that the expected 0 must have been written by the call.
  LONG flags = -1;
  EXPECT_EQ(events_->GetNotifyFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0);
}

// The notify window hears of each queued event through the installed
// poster, with its instance data, unless notification is switched off.
TEST_F(GraphEventTest, NotifyWindowIsPostedEachEvent) {
  struct Posted {
    HWND window;
    UINT message;
    LPARAM lParam;
  };
  // Guards the list of posted messages, since the poster may be called on a thread other than the
  // test's.
  std::mutex lock;
  std::vector<Posted> posted;
  // The poster keeps references to locals of this test, so it must be removed before they go out
  // of scope, as the last line does.
  qmwin::SetWindowMessagePoster([&](HWND w, UINT m, WPARAM, LPARAM l) {
    std::lock_guard<std::mutex> guard(lock);
    posted.push_back({w, m, l});
    return TRUE;
  });
  const struct {
    OAHWND window;
    LONG flags;
    // Two events are sent per case: with a window and no flags both are posted, while the
    // no-notify flag or a null window gives none.
    size_t expected;
  } cases[] = {{0x1234, 0, 2}, {0x1234, 1 /* no notify */, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    {
      std::lock_guard<std::mutex> guard(lock);
      posted.clear();
    }
    // The last argument is the instance data, which must come back as the lParam of each posted
    // message.
    ASSERT_EQ(events_->SetNotifyWindow(c.window, 0x414, 77), S_OK);
    ASSERT_EQ(events_->SetNotifyFlags(c.flags), S_OK);
    sink_->Notify(EC_USERABORT, 1, 2);
    sink_->Notify(EC_ERRORABORT, 3, 4);
    LONG code;
    LONG_PTR p1, p2;
    // Notification does not take events out of the queue. Both are read here, which shows that
    // they are queued in every case and leaves the queue empty for the next one.
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 0), S_OK);
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 0), S_OK);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(posted.size(), c.expected);
    for (const Posted& p : posted) {
      EXPECT_EQ(p.window, reinterpret_cast<HWND>(c.window));
      EXPECT_EQ(p.message, 0x414u);
      EXPECT_EQ(p.lParam, 77);
    }
  }
  qmwin::SetWindowMessagePoster(nullptr);
}

}  // namespace
}  // namespace qmdshow_test
