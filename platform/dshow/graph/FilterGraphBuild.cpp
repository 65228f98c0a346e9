// The filter graph manager's graph building: intelligent connect, Render,
// RenderFile and AddSourceFilter.
#include <algorithm>
#include <cwctype>

#include "platform/dshow/Outside.h"
#include "platform/dshow/graph/FilterGraph.h"
#include "platform/dshow/graph/Mapper.h"

namespace qmdshow::graph {

namespace {
// Connections of one intelligent connect: at most three filters in between.
constexpr int kConnectDepth = 4;
// Filters one Render may chain from the pin onwards.
constexpr int kRenderDepth = 4;

// Compares raw pointers, so the path entries and `identity` must both come from IdentityOf; an
// IBaseFilter pointer to the same object may have a different value and would not match.
bool InPath(const std::vector<IUnknown*>& path, IUnknown* identity) {
  return std::find(path.begin(), path.end(), identity) != path.end();
}

// The extension after the last '.' of the file's last path element, in lower case.
std::wstring LowerExtension(const wchar_t* file) {
  std::wstring name(file);
  size_t slash = name.find_last_of(L"/\\");
  size_t dot = name.find_last_of(L'.');
  // A dot before the last separator belongs to a directory, not to the file: in C:\a.b\clip the
  // dot is at 4 and the slash at 6, so the extension is empty.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L"";
  std::wstring ext = name.substr(dot + 1);
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return ext;
}
}  // namespace

// On success *filter carries the reference from CoCreateInstance, which the caller has to release,
// and the filter is a member of the graph.
HRESULT FilterGraph::AddMapperFilter(REFCLSID clsid, const std::wstring& name, IBaseFilter** filter) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr) || !*filter) return FAILED(hr) ? hr : E_NOINTERFACE;
  hr = AddFilter(*filter, name.c_str());
  // The callers pass the slot of a ComPtr, so the released pointer must also be nulled here or
  // that ComPtr would release it a second time.
  if (FAILED(hr)) {
    (*filter)->Release();
    *filter = nullptr;
  }
  return hr;
}

// ---------------------------------------------------------------- intelligent connect
HRESULT FilterGraph::ConnectPins(IPin* out, IPin* in, int depth, ConnectCall& call, std::vector<IUnknown*>& path) {
  // The direct attempt comes first, so no filter is put in between when the two pins agree by
  // themselves.
  if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
  // `depth` counts the connections still allowed, this one included. A filter in between needs
  // two, so depth 1 ends with the direct attempt; a search started at 4 recurses with 3, 2 and 1.
  if (depth < 2 || Aborted()) return VFW_E_CANNOT_CONNECT;
  // Filters already in the graph are tried before new ones are created. An E_ABORT from either
  // search is not passed on: the caller sees VFW_E_CANNOT_CONNECT.
  if (SUCCEEDED(ConnectThroughGraph(out, in, depth, call, path))) return S_OK;
  if (SUCCEEDED(ConnectThroughMapper(out, in, depth, call, path))) return S_OK;
  return VFW_E_CANNOT_CONNECT;
}

// Puts a filter of the graph behind `out` and lets ConnectPins find the way from its outputs to
// `in` with one connection less.
HRESULT FilterGraph::ConnectThroughGraph(IPin* out, IPin* in, int depth, ConnectCall& call,
                                         std::vector<IUnknown*>& path) {
  ComPtr<IBaseFilter> outOwner = OwnerOf(out), inOwner = OwnerOf(in);
  IUnknown* outId = IdentityOf(outOwner.get());
  IUnknown* inId = IdentityOf(inOwner.get());
  std::vector<ComPtr<IBaseFilter>> filters;
  // The loop works on a copy that holds references, because the recursion below can add filters to
  // m_Filters and remove them again.
  for (auto& e : m_Filters) filters.emplace_back(e.filter, true);
  for (auto& filter : filters) {
    IUnknown* id = IdentityOf(filter.get());
    // Skips the filters at both ends, those already on the current chain, which would close a
    // loop, and those that have left the graph since the copy was taken.
    if (id == outId || id == inId || InPath(path, id) || IndexOf(id) < 0) continue;
    for (auto& input : FreePins(filter.get(), PINDIR_INPUT)) {
      if (Aborted()) return E_ABORT;
      if (FAILED(out->Connect(input.get(), nullptr))) continue;
      // The filter is on the path just while its outputs are explored; each way out of the loop
      // pops it, so the path always describes the current chain.
      path.push_back(id);
      // The outputs are listed after the input is connected, since a filter may create or change
      // its output pins at that moment.
      for (auto& output : FreePins(filter.get(), PINDIR_OUTPUT)) {
        if (SUCCEEDED(ConnectPins(output.get(), in, depth - 1, call, path))) {
          path.pop_back();
          return S_OK;
        }
      }
      path.pop_back();
      // Frees `out` for the next attempt. The filter itself stays, because it was in the graph
      // before this search.
      DisconnectBoth(out);
    }
  }
  return VFW_E_CANNOT_CONNECT;
}

// Does the same with filters newly created from the mapper's candidates for the types `out`
// offers. One that leads nowhere is taken out of the graph again.
HRESULT FilterGraph::ConnectThroughMapper(IPin* out, IPin* in, int depth, ConnectCall& call,
                                          std::vector<IUnknown*>& path) {
  for (const MapperCandidate& candidate : MapperCandidates(TypesOf(out))) {
    // A filter without outputs cannot stand between two pins. `tried` is shared by all depths of
    // one connect, so a class that was tried at an outer level is not created again further in.
    if (!candidate.hasOutputs || call.tried.count(candidate.clsid)) continue;
    if (Aborted()) return E_ABORT;
    // Recorded before the creation, so a class that fails to create is not attempted again either.
    call.tried.insert(candidate.clsid);
    ComPtr<IBaseFilter> filter;
    if (FAILED(AddMapperFilter(candidate.clsid, candidate.name, filter.out()))) continue;
    IUnknown* id = IdentityOf(filter.get());
    bool connected = false;
    auto inputs = FreePins(filter.get(), PINDIR_INPUT);
    // Only the first free input is tried; for a filter with several, the others stay unconnected.
    if (!inputs.empty() && SUCCEEDED(out->Connect(inputs.front().get(), nullptr))) {
      path.push_back(id);
      for (auto& output : FreePins(filter.get(), PINDIR_OUTPUT)) {
        if (SUCCEEDED(ConnectPins(output.get(), in, depth - 1, call, path))) {
          connected = true;
          break;
        }
      }
      path.pop_back();
    }
    // The graph keeps the filter from here on; the local reference is dropped on return.
    if (connected) return S_OK;
    // Removing it also disconnects `out` again.
    int index = IndexOf(id);
    // The index is looked up after the recursion, which may have shifted the positions in
    // m_Filters.
    if (index >= 0) RemoveFilterLocked(static_cast<size_t>(index));
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    // Forgets an Abort() made before this call. One that arrives from now on is seen by the
    // searches through Aborted().
    m_bAbort = false;
    HRESULT hr = CheckPin(ppinOut, PINDIR_OUTPUT);
    if (SUCCEEDED(hr)) hr = CheckPin(ppinIn, PINDIR_INPUT);
    if (FAILED(hr)) return hr;
    if (IsConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
    ConnectCall call;
    std::vector<IUnknown*> path;
    hr = ConnectPins(ppinOut, ppinIn, kConnectDepth, call, path);
    // Runs after a failure too, so the set used for end-of-stream counting matches the graph
    // whatever the search did.
    UpdateRendererSet();
    return SUCCEEDED(hr) ? S_OK : hr;
  });
}

// ---------------------------------------------------------------- rendering
HRESULT FilterGraph::RenderPin(IPin* out, int depth, std::vector<GUID>& path) {
  ComPtr<IBaseFilter> outOwner = OwnerOf(out);
  IUnknown* outId = IdentityOf(outOwner.get());
  // 1. A renderer already in the graph, through whatever it takes.
  std::vector<ComPtr<IBaseFilter>> renderers;
  // Held by reference and copied, because ConnectPins may change the graph while the loop runs.
  for (IBaseFilter* r : RendererSet()) renderers.emplace_back(r, true);
  for (auto& renderer : renderers) {
    if (IdentityOf(renderer.get()) == outId) continue;
    for (auto& input : FreePins(renderer.get(), PINDIR_INPUT)) {
      if (Aborted()) return E_ABORT;
      // Each input gets a fresh call and path, so a class that did not lead to one renderer may
      // still be tried for the next.
      ConnectCall call;
      std::vector<IUnknown*> connectPath;
      if (SUCCEEDED(ConnectPins(out, input.get(), kConnectDepth, call, connectPath))) return S_OK;
    }
  }
  // 2. Mapper candidates taking the pin's types, renderers included.
  if (depth <= 0) return VFW_E_CANNOT_RENDER;
  // `depth` limits the filters added here, not the attempts on existing renderers above, which are
  // made at depth 0 as well.
  for (const MapperCandidate& candidate : MapperCandidates(TypesOf(out))) {
    // `path` holds the classes on the way from the first pin to this one, which keeps a filter
    // from being chained behind its own kind. It is popped afterwards, so a sibling output may use
    // the same class.
    if (std::find(path.begin(), path.end(), candidate.clsid) != path.end()) continue;
    if (Aborted()) return E_ABORT;
    ComPtr<IBaseFilter> filter;
    if (FAILED(AddMapperFilter(candidate.clsid, candidate.name, filter.out()))) continue;
    IUnknown* id = IdentityOf(filter.get());
    bool rendered = false;
    auto inputs = FreePins(filter.get(), PINDIR_INPUT);
    if (!inputs.empty() && SUCCEEDED(out->Connect(inputs.front().get(), nullptr))) {
      // Read after the input is connected: an empty list here is what marks the filter as a
      // renderer.
      auto outputs = FreePins(filter.get(), PINDIR_OUTPUT);
      if (outputs.empty()) {
        rendered = true;  // a renderer completes the branch
      } else {
        path.push_back(candidate.clsid);
        // One rendered output is enough to keep the filter. All outputs are tried, and those that
        // fail are left unconnected.
        for (auto& output : outputs)
          if (SUCCEEDED(RenderPin(output.get(), depth - 1, path))) rendered = true;
        path.pop_back();
      }
    }
    if (rendered) return S_OK;
    // Branches that failed further on have already removed their own filters, so this one alone is
    // left to take out.
    int index = IndexOf(id);
    if (index >= 0) RemoveFilterLocked(static_cast<size_t>(index));
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::Render(IPin* ppinOut) {
  if (!ppinOut) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    m_bAbort = false;
    HRESULT hr = CheckPin(ppinOut, PINDIR_OUTPUT);
    if (FAILED(hr)) return hr;
    if (IsConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
    std::vector<GUID> path;
    // With 4, RenderPin adds filters at depths 4, 3, 2 and 1; at 0 it can only reach a renderer
    // already in the graph.
    hr = RenderPin(ppinOut, kRenderDepth, path);
    UpdateRendererSet();
    return SUCCEEDED(hr) ? S_OK : hr;
  });
}

// Chooses the source by extension, adds it to the graph and loads the file. On success the caller
// receives a reference of its own in *ppFilter; on failure *ppFilter stays null.
HRESULT FilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
  if (!lpcwstrFileName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    std::wstring ext = LowerExtension(lpcwstrFileName);
    // LowerExtension makes the comparison independent of case: Clip.WMV gives wmv and so the ASF
    // reader. Other extensions, or none, go to the generic splitter.
    const CLSID& clsid =
        ext == L"asf" || ext == L"wma" || ext == L"wmv" ? CLSID_AsfReader : CLSID_GenericSourceSplitter;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.outVoid());
    if (FAILED(hr) || !filter) return FAILED(hr) ? hr : E_NOINTERFACE;
    // Asked before AddFilter, so a filter that cannot load files does not enter the graph.
    auto source = QueryAs<IFileSourceFilter>(filter.get(), IID_IFileSourceFilter);
    if (!source) return E_NOINTERFACE;
    hr = AddFilter(filter.get(), lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
    if (FAILED(hr)) return hr;
    // Whatever the reason Load gives, the caller gets VFW_E_UNKNOWN_FILE_TYPE and the filter is
    // taken out again.
    if (FAILED(source->Load(lpcwstrFileName, nullptr))) {
      int index = IndexOf(IdentityOf(filter.get()));
      if (index >= 0) RemoveFilterLocked(static_cast<size_t>(index));
      return VFW_E_UNKNOWN_FILE_TYPE;
    }
    *ppFilter = filter.Detach();
    return S_OK;
  });
}

HRESULT FilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) {
  (void)lpcwstrPlayList;
  if (!lpcwstrFile) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    m_bAbort = false;
    ComPtr<IBaseFilter> source;
    // Takes m_GraphLock a second time on this thread, so the lock has to be re-enterable.
    HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, source.out());
    if (FAILED(hr)) return hr;
    auto outputs = FreePins(source.get(), PINDIR_OUTPUT);
    size_t rendered = 0;
    for (auto& output : outputs) {
      // A new path for each output, so two streams of a file may both use the same decoder class.
      std::vector<GUID> path;
      if (SUCCEEDED(RenderPin(output.get(), kRenderDepth, path))) ++rendered;
    }
    UpdateRendererSet();
    // Also reached when the source has no free outputs. The source is removed, so a failed call
    // does not leave it behind.
    if (rendered == 0) {
      int index = IndexOf(IdentityOf(source.get()));
      if (index >= 0) RemoveFilterLocked(static_cast<size_t>(index));
      return VFW_E_CANNOT_RENDER;
    }
    // With two outputs of which one was rendered, the result is VFW_S_PARTIAL_RENDER, a success
    // code, and the graph is kept.
    return rendered == outputs.size() ? S_OK : VFW_S_PARTIAL_RENDER;
  });
}

HRESULT FilterGraph::SetLogFile(DWORD_PTR hFile) {
  (void)hFile;
  return S_OK;
}

// Does not take m_GraphLock: a running build holds it to the end, so waiting for it here would
// delay the abort until there is nothing left to stop.
HRESULT FilterGraph::Abort() {
  m_bAbort = true;
  return S_OK;
}

// Stays S_FALSE after an Abort() until Connect, Render or RenderFile clears the flag.
HRESULT FilterGraph::ShouldOperationContinue() { return m_bAbort ? S_FALSE : S_OK; }

}  // namespace qmdshow::graph
