// The manager side's classes: the filter graph manager and the system clock.
#include "platform/dshow/graph/Builtins.h"
#include "platform/dshow/graph/FilterGraph.h"

namespace qmdshow::graph {

namespace {
// When no clock is made, a failure code in hr is passed on; if hr still reads as success, the
// result is E_OUTOFMEMORY.
HRESULT CreateSystemClock(IUnknown* outer, REFIID riid, void** ppv) {
  HRESULT hr = S_OK;
  CUnknown* clock = CSystemClock::CreateInstance(outer, &hr);
  if (!clock) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // This reference keeps the clock alive during the query. If the query fails, the release below
  // drops the last reference and the clock is deleted.
  clock->NonDelegatingAddRef();
  hr = clock->NonDelegatingQueryInterface(riid, ppv);
  clock->NonDelegatingRelease();
  return hr;
}
}  // namespace

void ManagerClasses(std::vector<qmcom::BuiltinClass>& classes) {
  qmcom::BuiltinClass graph;
  graph.clsid = CLSID_FilterGraph;
  graph.name = L"Filter Graph";
  graph.create = &FilterGraph::CreateInstance;
  classes.push_back(std::move(graph));

  qmcom::BuiltinClass clock;
  clock.clsid = CLSID_SystemClock;
  clock.name = L"System Clock";
  clock.create = &CreateSystemClock;
  classes.push_back(std::move(clock));
}

}  // namespace qmdshow::graph
