// The fixture of the DirectShow tests: every test ends with nothing of the
// layers alive. And a bench: a scripted source hand-wired to a recording
// renderer, both in a stub graph that receives their events.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/dshow/Testing.h"
#include "tests/platform/dshow/TestFilters.h"

namespace qmdshow_test {

// Checks after each test that the object counts of the base classes and of the COM layer are back
// at zero, and gives tests a ready pair of filters to stream with. A bench makes the graph and the
// filters and joins them; after Connect, its Pause, Run and Stop drive both filters, the renderer
// first. It holds one reference on each of its three objects and drops them in its destructor, so
// a bench has to be gone before TearDown counts, as a local of the test body is.
class DShowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(qmdshow::testing::ObjectCount(), 0) << "objects of the base classes left alive";
    EXPECT_EQ(qmcom::LiveObjectCount(), 0) << "objects of the COM layer left alive";
  }
};

class Bench {
 public:
  // A renderer passed in is taken over: the destructor releases it, so the caller must not release
  // that same reference. With nullptr the bench makes its own.
  explicit Bench(std::vector<CMediaType> types, ALLOCATOR_PROPERTIES props = {2, 4096, 1, 0},
                 RecordingRenderer* renderer = nullptr)
      : graph(StubGraph::Create()),
        source(ScriptedSource::Create(std::move(types), props)),
        renderer(renderer ? renderer : RecordingRenderer::Create()) {
    source->Filter()->JoinFilterGraph(graph, L"Source");
    this->renderer->Filter()->JoinFilterGraph(graph, L"Renderer");
  }
  ~Bench() {
    // Streaming ends before the pins disconnect, and the filters leave the graph before the bench
    // drops its reference on it.
    Stop();
    renderer->Pin()->Disconnect();
    source->Pin()->Disconnect();
    UseClock(nullptr);
    source->Filter()->JoinFilterGraph(nullptr, nullptr);
    renderer->Filter()->JoinFilterGraph(nullptr, nullptr);
    source->Filter()->Release();
    renderer->Filter()->Release();
    graph->Release();
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  HRESULT Connect(const AM_MEDIA_TYPE* mt = nullptr) { return source->Pin()->Connect(renderer->Pin(), mt); }
  void UseClock(IReferenceClock* clock) {
    source->Filter()->SetSyncSource(clock);
    renderer->Filter()->SetSyncSource(clock);
  }
  // Downstream first, as the graph manager does.
  HRESULT Pause() {
    HRESULT hr = renderer->Filter()->Pause();
    return FAILED(hr) ? hr : source->Filter()->Pause();
  }
  HRESULT Run(REFERENCE_TIME tStart = 0) {
    HRESULT hr = renderer->Filter()->Run(tStart);
    return FAILED(hr) ? hr : source->Filter()->Run(tStart);
  }
  HRESULT Stop() {
    HRESULT hr = renderer->Filter()->Stop();
    HRESULT hr2 = source->Filter()->Stop();
    return FAILED(hr) ? hr : hr2;
  }
  // Waits up to ms for a state change to finish; hr tells whether it did, the return value which
  // state it is.
  FILTER_STATE RendererState(DWORD ms, HRESULT* hr) {
    FILTER_STATE state = State_Stopped;
    *hr = renderer->Filter()->GetState(ms, &state);
    return state;
  }

  StubGraph* graph;
  ScriptedSource* source;
  RecordingRenderer* renderer;
};

}  // namespace qmdshow_test
