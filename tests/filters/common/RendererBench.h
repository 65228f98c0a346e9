// The bench of the card renderer tests: a renderer filter made in the test
// program (its own copy of the base classes), hand-wired to the scripted
// source in a stub graph, handing its frames to the recording stand-in of the
// render hand-over; with the filter's configuration interface and a look at
// its fields.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/filters/common/RenderStandIn.h"
#include "tests/platform/dshow/DShowTest.h"

namespace qmfilters_test {

using qmdshow_test::Ptr;
using qmdshow_test::ScriptedSource;
using qmdshow_test::ScriptItem;
using qmdshow_test::StubGraph;
namespace standin = qmfilters_test::standin;

// Makes a filter as its factory does (AddRef'd).
template <class Renderer>
Renderer* NewRendererOf() {
  HRESULT hr = S_OK;
  CUnknown* object = Renderer::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  object->NonDelegatingAddRef();
  return static_cast<Renderer*>(object);
}

// Every test starts with a fresh stand-in and ends with nothing alive.
class RendererTest : public qmdshow_test::DShowTest {
 protected:
  void SetUp() override { standin::Reset(); }
  void TearDown() override {
    standin::Reset();
    DShowTest::TearDown();
  }
};

template <class Renderer, class Config, class Peek>
class RendererBench {
 public:
  RendererBench(std::vector<CMediaType> types, LONG bufferBytes, REFIID configIid, const wchar_t* name)
      : graph(StubGraph::Create()),
        source(ScriptedSource::Create(std::move(types), ALLOCATOR_PROPERTIES{2, bufferBytes, 1, 0})),
        renderer(NewRendererOf<Renderer>()),
        peek(renderer) {
    renderer->QueryInterface(configIid, reinterpret_cast<void**>(&config));
    source->Filter()->JoinFilterGraph(graph, L"Source");
    Filter()->JoinFilterGraph(graph, name);
  }
  ~RendererBench() {
    Stop();
    Pin()->Disconnect();
    source->Pin()->Disconnect();
    UseClock(nullptr);
    source->Filter()->JoinFilterGraph(nullptr, nullptr);
    Filter()->JoinFilterGraph(nullptr, nullptr);
    config->Release();
    source->Filter()->Release();
    Filter()->Release();
    graph->Release();
  }
  RendererBench(const RendererBench&) = delete;
  RendererBench& operator=(const RendererBench&) = delete;

  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(renderer); }
  IPin* Pin() { return renderer->GetPin(0); }
  HRESULT Connect(const AM_MEDIA_TYPE* mt = nullptr) { return source->Pin()->Connect(Pin(), mt); }
  void UseClock(IReferenceClock* clock) {
    source->Filter()->SetSyncSource(clock);
    Filter()->SetSyncSource(clock);
  }
  HRESULT Pause() {
    HRESULT hr = Filter()->Pause();
    return FAILED(hr) ? hr : source->Filter()->Pause();
  }
  // The pause completes when the pre-roll sample has arrived.
  bool WaitPaused() {
    FILTER_STATE state;
    return Filter()->GetState(5000, &state) == S_OK;
  }
  HRESULT Run(REFERENCE_TIME tStart = 0) {
    HRESULT hr = Filter()->Run(tStart);
    return FAILED(hr) ? hr : source->Filter()->Run(tStart);
  }
  HRESULT Stop() {
    HRESULT hr = Filter()->Stop();
    HRESULT hr2 = source->Filter()->Stop();
    return FAILED(hr) ? hr : hr2;
  }
  // Connects, plays the script from pause to its end of stream and returns
  // the frames handed over.
  std::vector<standin::Handed> Play(std::vector<ScriptItem> script) {
    source->SetScript(std::move(script));
    EXPECT_EQ(Connect(), S_OK);
    EXPECT_EQ(Pause(), S_OK);
    EXPECT_TRUE(WaitPaused());
    EXPECT_EQ(Run(), S_OK);
    EXPECT_TRUE(graph->WaitFor(EC_COMPLETE, completions + 1, 60000)) << "the stream ends";
    Stop();
    return standin::Frames();
  }
  size_t completions = 0;  // EC_COMPLETE expected before the end of stream's

  StubGraph* graph;
  ScriptedSource* source;
  Renderer* renderer;
  Config* config = nullptr;
  Peek peek;
};

}  // namespace qmfilters_test
