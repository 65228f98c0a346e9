// Helpers of the record-graph tests: the names and classes of the filters
// in a graph, and the files of RecordFiles.h.
#pragma once

#include <string>
#include <vector>

#include "sdk/media/FilterGraph.h"
#include "tests/sdk/media/filtergraph_record/RecordFiles.h"

namespace record_test {

// The names of the filters in the graph, in enumeration order.
inline std::vector<std::wstring> FilterNames(CFilterGraph& graph) {
  std::vector<std::wstring> names;
  IEnumFilters* filters = nullptr;
  if (!graph.GetGraph() || FAILED(graph.GetGraph()->EnumFilters(&filters))) return names;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    FILTER_INFO info{};
    if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
      names.emplace_back(info.achName);
      if (info.pGraph) info.pGraph->Release();
    }
    filter->Release();
  }
  filters->Release();
  return names;
}

inline bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  for (const std::wstring& n : names)
    if (n == name) return true;
  return false;
}

inline CLSID ClassOf(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  if (filter) filter->GetClassID(&clsid);
  return clsid;
}

}  // namespace record_test
