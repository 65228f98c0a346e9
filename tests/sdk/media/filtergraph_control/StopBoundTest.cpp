// The playback graph's stop and close on a stand-in manager: a manager that
// takes the stop but never reports stopped (stuck in its transition) makes
// Stop answer 0 once the stop bound has passed since it was asked to stop,
// and the close give up after the same bound, not twice it nor never; a
// manager that stops at once is not waited for.
#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/win/Kernel.h"
#include "sdk/media/FilterGraph.h"
#include "tests/sdk/media/dxgraph/FakeManager.h"

namespace filtergraph_test {
namespace {

// Takes every stop; stuck: the state stays running. Notes when the first
// stop came.
class StoppingManager : public dxgraph_test::FakeManager {
 public:
  bool stuck = true;
  DWORD firstStopAt = 0;
  int stops = 0;

  HRESULT STDMETHODCALLTYPE Stop() override {
    if (stops++ == 0) firstStopAt = GetTickCount();
    if (!stuck) state = State_Stopped;
    return S_OK;
  }
};

enum class Operation { Stop, Uninitialize };

struct StopRow {
  const char* name;
  Operation operation;
  bool stuck;
  int result;
  bool waitsTheBound;
};
void PrintTo(const StopRow& row, std::ostream* os) { *os << row.name; }

const StopRow kStopRows[] = {
    {"stop of a stuck graph", Operation::Stop, true, 0, true},
    {"stop of a graph that stops", Operation::Stop, false, 1, false},
    {"close of a stuck graph", Operation::Uninitialize, true, 1, true},
    {"close of a graph that stops", Operation::Uninitialize, false, 1, false},
};

class StopBound : public ::testing::TestWithParam<StopRow> {};

TEST_P(StopBound, EndsWithinTheBoundAfterTheStopWasAsked) {
  const StopRow& row = GetParam();
  StoppingManager manager;  // outlives the graph
  manager.state = State_Running;
  manager.stuck = row.stuck;
  {
    CFilterGraph graph(0, 0);
    ASSERT_EQ(graph.AttachGraph(manager.Builder()), 1);
    graph.m_dPositionSeconds = 7.5;
    graph.m_rtStart = 30000000;
    const int result = row.operation == Operation::Stop ? graph.Stop() : graph.Uninitialize();
    const DWORD end = GetTickCount();
    EXPECT_EQ(result, row.result);
    ASSERT_GE(manager.stops, 1) << "the manager was asked to stop";
    const DWORD waited = end - manager.firstStopAt;
    if (row.waitsTheBound) {
      EXPECT_GE(waited, CFilterGraph::kStopWaitMs) << "not before the bound";
      EXPECT_LT(waited, CFilterGraph::kStopWaitMs + 1500) << "the bound once, not for ever";
    } else {
      EXPECT_LT(waited, 1000u);
      EXPECT_EQ(manager.stops, 1);
    }
    if (row.operation == Operation::Stop && row.stuck) {
      // A stop that did not complete leaves the window and the position alone.
      EXPECT_EQ(graph.m_rtStart, 30000000);
      EXPECT_EQ(graph.m_dPositionSeconds, 7.5);
    }
    manager.state = State_Stopped;  // the graph's own close at destruction returns at once
  }
  EXPECT_EQ(manager.Refs(), 1) << "the graph released its references to the manager (the test holds one)";
  EXPECT_EQ(qmcom::LiveObjectCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, StopBound, ::testing::ValuesIn(kStopRows));

}  // namespace
}  // namespace filtergraph_test
