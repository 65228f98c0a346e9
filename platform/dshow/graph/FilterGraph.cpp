// The filter graph manager: creation, the filter list, state changes and the
// graph clock.
#include "platform/dshow/graph/FilterGraph.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "platform/dshow/Testing.h"
#include "platform/dshow/graph/FilterGraphPins.h"

namespace qmdshow::graph {

namespace {

// Keeps the graph's list of filters and drives them as one: it names and joins them, connects
// their pins, gives them one clock and moves them between stopped, paused and running. Calls that
// change the graph take m_GraphLock, and the helpers ending in Locked expect it to be held. State
// changes visit filters downstream first, and a failing Pause or Run stops them all again. Run
// from Stopped goes through Pause and a limited pre-roll wait. m_tStart and m_rtPausedStream carry
// the stream time across a pause, m_rtStopped carries the position across a stop.
std::atomic<LONG> g_liveManagers{0};

// Run from Stopped and seeks while running wait this long for pre-roll.
constexpr DWORD kPrerollWaitMs = 1000;
// The filters start this far after the clock's time at Run.
constexpr REFERENCE_TIME kStartDelay = 10 * MILLISECONDS;

// A snapshot of the graph's filters, taken at creation and at Reset.
class FilterEnum final : public CUnknown, public IEnumFilters {
 public:
  // Takes over the references held in filters; the destructor or the next Reset releases them.
  FilterEnum(FilterGraph* graph, IFilterGraph* graphInterface, std::vector<IBaseFilter*> filters, size_t position)
      : CUnknown(L"Filter enumerator", nullptr),
        m_pGraph(graph),
        m_pGraphInterface(graphInterface),
        m_Filters(std::move(filters)),
        m_Position(position) {
    m_pGraphInterface->AddRef();
  }
  ~FilterEnum() override {
    ReleaseFilters();
    m_pGraphInterface->Release();
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumFilters) return GetInterface(static_cast<IEnumFilters*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (!ppFilter) return E_POINTER;
    if (cFilters > 1 && !pcFetched) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_Mutex);
    ULONG fetched = 0;
    while (fetched < cFilters && m_Position < m_Filters.size()) {
      ppFilter[fetched] = m_Filters[m_Position++];
      ppFilter[fetched]->AddRef();
      ++fetched;
    }
    if (pcFetched) *pcFetched = fetched;
    // With 3 filters and a position of 2, Next(2) returns one filter, a count of 1 and S_FALSE.
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    size_t left = m_Filters.size() - m_Position;
    if (cFilters > left) {
      m_Position = m_Filters.size();
      return S_FALSE;
    }
    m_Position += cFilters;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    return qmcom::Guarded([&] {
      // Taken before m_Mutex, because SnapshotFilters acquires the graph lock and the two are not
      // to be nested here. If the snapshot throws, the enumerator keeps its old list.
      std::vector<IBaseFilter*> filters = m_pGraph->SnapshotFilters();
      std::lock_guard<std::mutex> lock(m_Mutex);
      ReleaseFilters();
      m_Filters = std::move(filters);
      m_Position = 0;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(m_Mutex);
      std::vector<IBaseFilter*> filters = m_Filters;
      for (IBaseFilter* f : filters) f->AddRef();
      // Passes a copy of the vector, so the references can still be released below if the
      // allocation fails.
      auto* clone = new (std::nothrow) FilterEnum(m_pGraph, m_pGraphInterface, filters, m_Position);
      if (!clone) {
        for (IBaseFilter* f : filters) f->Release();
        return E_OUTOFMEMORY;
      }
      return GetInterface(static_cast<IEnumFilters*>(clone), reinterpret_cast<void**>(ppEnum));
    });
  }

 private:
  void ReleaseFilters() {
    for (IBaseFilter* f : m_Filters) f->Release();
    m_Filters.clear();
  }
  FilterGraph* m_pGraph;              // kept alive by m_pGraphInterface
  IFilterGraph* m_pGraphInterface;    // AddRef'd
  std::vector<IBaseFilter*> m_Filters;  // AddRef'd
  size_t m_Position;
  std::mutex m_Mutex;
};

}  // namespace

// ---------------------------------------------------------------- creation
FilterGraph::FilterGraph(IUnknown* outer) : CUnknown(L"Filter graph manager", outer) {
  // A manual-reset event, initially not signalled.
  m_hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!m_hEvent) throw std::bad_alloc();
  // Counted last: when the constructor throws, the destructor does not run and could not take the
  // count back.
  ++g_liveManagers;
}

FilterGraph::~FilterGraph() {
  // The final release stops the graph and removes every filter.
  try {
    CAutoLock lock(&m_GraphLock);
    // Stopping the graph as a whole first spares RemoveFilterLocked the flushing it does for each
    // filter of an active graph.
    if (m_State != State_Stopped) StopLocked();
    RemoveAllFilters();
  } catch (...) {
  }
  if (m_pClock) m_pClock->Release();
  m_pClock = nullptr;
  CloseHandle(m_hEvent);
  --g_liveManagers;
}

HRESULT FilterGraph::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return qmcom::Guarded([&] {
    auto* graph = new FilterGraph(outer);
    // This reference guards the object during the query. On success the count goes 1, 2, 1 and the
    // caller holds the last one; on failure the release takes it from 1 to 0 and deletes the
    // graph.
    graph->NonDelegatingAddRef();
    HRESULT hr = graph->NonDelegatingQueryInterface(riid, ppv);
    graph->NonDelegatingRelease();
    return hr;
  });
}

LONG FilterGraph::LiveCount() { return g_liveManagers.load(); }

HRESULT FilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterGraph) return GetInterface(Self(), ppv);
  if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  // IMediaEvent is a base of IMediaEventEx, so the cast goes through the derived interface;
  // IPersist is reached through IMediaFilter in the same way.
  if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(static_cast<IMediaEventEx*>(this)), ppv);
  if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(static_cast<IMediaFilter*>(this)), ppv);
  if (riid == IID_IBasicVideo) return GetInterface(static_cast<IBasicVideo*>(this), ppv);
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FilterGraph::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = CLSID_FilterGraph;
  return S_OK;
}

// ---------------------------------------------------------------- topology
std::vector<IBaseFilter*> FilterGraph::SnapshotFilters() {
  CAutoLock lock(&m_GraphLock);
  std::vector<IBaseFilter*> filters;
  filters.reserve(m_Filters.size());
  for (auto& e : m_Filters) {
    e.filter->AddRef();
    filters.push_back(e.filter);
  }
  return filters;
}

// Compares identities, because one object may show different pointers for its different
// interfaces. The index holds only until the list changes, so callers keep the graph lock.
int FilterGraph::IndexOf(IUnknown* identity) {
  if (!identity) return -1;
  for (size_t i = 0; i < m_Filters.size(); ++i)
    if (m_Filters[i].identity == identity) return static_cast<int>(i);
  return -1;
}

int FilterGraph::IndexOfPinOwner(IPin* pin) {
  ComPtr<IBaseFilter> owner = OwnerOf(pin);
  return owner ? IndexOf(IdentityOf(owner.get())) : -1;
}

// A filter counts as a renderer if it has input pins and no output pins. One that also has
// outputs, or has no pins at all, counts only if its misc flags say so.
bool FilterGraph::IsRendererLike(IBaseFilter* filter) {
  bool inputs = false, outputs = false;
  for (auto& pin : PinsOf(filter)) {
    if (DirectionOf(pin.get()) == PINDIR_OUTPUT) outputs = true;
    else inputs = true;
  }
  if (inputs && !outputs) return true;
  auto flags = QueryAs<IAMFilterMiscFlags>(filter, IID_IAMFilterMiscFlags);
  return flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER);
}

// The pointers are borrowed from m_Filters, not AddRef'd, and are good only while the graph lock
// is held.
std::vector<IBaseFilter*> FilterGraph::RendererSet() {
  std::vector<IBaseFilter*> renderers;
  for (auto& e : m_Filters)
    if (IsRendererLike(e.filter)) renderers.push_back(e.filter);
  return renderers;
}

// Orders the filters so that each comes after the filters it feeds. For source 0, decoder 1 and
// renderer 2, the first pass finds only 2 ready, the second 1 and the third 0, giving 2, 1, 0.
// Callers use it so that a receiver has changed state before its sender does.
std::vector<size_t> FilterGraph::DownstreamFirstOrder() {
  size_t n = m_Filters.size();
  std::vector<std::vector<size_t>> downstream(n);
  for (size_t i = 0; i < n; ++i) {
    for (auto& pin : PinsOf(m_Filters[i].filter)) {
      if (DirectionOf(pin.get()) != PINDIR_OUTPUT) continue;
      ComPtr<IPin> peer = PeerOf(pin.get());
      if (!peer) continue;
      int j = IndexOfPinOwner(peer.get());
      // A peer outside the graph gives -1 and is ignored. A filter connected to itself is skipped
      // too, since it would wait for itself and look like a loop.
      if (j >= 0 && static_cast<size_t>(j) != i) downstream[i].push_back(static_cast<size_t>(j));
    }
  }
  std::vector<size_t> order;
  std::vector<bool> visited(n, false);
  while (order.size() < n) {
    bool progress = false;
    for (size_t i = 0; i < n; ++i) {
      if (visited[i]) continue;
      bool ready = std::all_of(downstream[i].begin(), downstream[i].end(), [&](size_t d) { return visited[d]; });
      if (!ready) continue;
      visited[i] = true;
      order.push_back(i);
      progress = true;
    }
    if (!progress) {
      // A loop of connections: break it in add order.
      size_t first = static_cast<size_t>(std::find(visited.begin(), visited.end(), false) - visited.begin());
      visited[first] = true;
      order.push_back(first);
    }
  }
  return order;
}

// Without a name it tries "Filter 1", "Filter 2" and so on from a counter that only moves forward,
// so the numbers of removed filters are not used again. A given name already taken gets a suffix:
// a second "Decoder" becomes "Decoder 0001", a third "Decoder 0002". Only that second case sets
// duplicate.
std::wstring FilterGraph::UniqueName(LPCWSTR name, bool* duplicate) {
  auto used = [&](const std::wstring& candidate) {
    return std::any_of(m_Filters.begin(), m_Filters.end(), [&](const Entry& e) { return e.name == candidate; });
  };
  *duplicate = false;
  // Numbers by swprintf: std::to_wstring's template would be exported by the card library.
  if (!name) {
    for (;;) {
      wchar_t candidate[32];
      std::swprintf(candidate, 32, L"Filter %d", m_nNextDefaultName++);
      if (!used(candidate)) return candidate;
    }
  }
  std::wstring base(name);
  if (!used(base)) return base;
  *duplicate = true;
  for (int k = 1;; ++k) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L" %04d", k);
    std::wstring candidate = base + suffix;
    if (!used(candidate)) return candidate;
  }
}

HRESULT FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    IUnknown* identity = IdentityOf(pFilter);
    // Adding a filter twice succeeds without effect: it keeps its first name and no second
    // reference is taken.
    if (IndexOf(identity) >= 0) return S_OK;
    bool duplicate = false;
    std::wstring name = UniqueName(pName, &duplicate);
    Entry entry{pFilter, identity, name};
    m_Filters.reserve(m_Filters.size() + 1);  // nothing below throws
    // The filter may refuse to join. Nothing has been stored or AddRef'd at this point, so there
    // is nothing to undo.
    HRESULT hr = pFilter->JoinFilterGraph(Self(), name.c_str());
    if (FAILED(hr)) return hr;
    // A filter added after the clock was chosen gets it here, since DistributeClock reaches only
    // the filters present when it runs.
    if (m_pClock) pFilter->SetSyncSource(m_pClock);
    pFilter->AddRef();
    m_Filters.push_back(std::move(entry));
    UpdateRendererSet();
    return duplicate ? VFW_S_DUPLICATE_NAME : S_OK;
  });
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    int index = IndexOf(IdentityOf(pFilter));
    if (index < 0) return VFW_E_NOT_FOUND;
    return RemoveFilterLocked(static_cast<size_t>(index));
  });
}

HRESULT FilterGraph::RemoveFilterLocked(size_t index) {
  IBaseFilter* filter = m_Filters[index].filter;
  // Collected up front; the peers and connections below are found through these pins.
  std::vector<ComPtr<IPin>> pins = PinsOf(filter);
  if (m_State != State_Stopped) {
    // A streaming thread of this filter may be waiting downstream (a paused
    // renderer holds its pre-roll sample): the peers flush while it stops.
    std::vector<ComPtr<IPin>> flushed;
    for (auto& pin : pins) {
      if (DirectionOf(pin.get()) != PINDIR_OUTPUT) continue;
      ComPtr<IPin> peer = PeerOf(pin.get());
      if (peer && SUCCEEDED(peer->BeginFlush())) flushed.push_back(peer);
    }
    filter->Stop();
    // Only after the filter has stopped may its peers accept data again; ending the flush earlier
    // could let its thread block downstream once more. Peers whose BeginFlush failed are not in
    // the list, so the calls stay paired.
    for (auto& peer : flushed) peer->EndFlush();
  }
  for (auto& pin : pins)
    if (IsConnected(pin.get())) DisconnectBoth(pin.get());
  // Asked while m_pClock is still set and the filter is still held, because the answer decides
  // below whether the clock leaves with the filter.
  bool suppliedClock = SuppliesClock(filter);
  // Also breaks the reference a filter holds on a clock embedded in itself.
  filter->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  m_Filters.erase(m_Filters.begin() + static_cast<ptrdiff_t>(index));
  if (suppliedClock) {
    m_pClock->Release();
    m_pClock = nullptr;
    // The remaining filters must not go on using a clock that belongs to a filter no longer in the
    // graph.
    for (auto& e : m_Filters) e.filter->SetSyncSource(nullptr);
    // A default clock is chosen at the next start, unless the application set this one.
    m_bClockChosen = m_bClockSetByApp;
  }
  UpdateRendererSet();
  if (m_Filters.empty()) ResetPositions();
  // The list's reference goes last, as this may destroy the filter.
  filter->Release();
  return S_OK;
}

void FilterGraph::RemoveAllFilters() {
  while (!m_Filters.empty()) RemoveFilterLocked(m_Filters.size() - 1);
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return qmcom::Guarded([&] {
    std::vector<IBaseFilter*> filters = SnapshotFilters();
    // The enumerator receives a copy of the vector, which leaves this one intact for releasing the
    // references if the allocation fails.
    auto* e = new (std::nothrow) FilterEnum(this, Self(), filters, 0);
    if (!e) {
      for (IBaseFilter* f : filters) f->Release();
      return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumFilters*>(e), reinterpret_cast<void**>(ppEnum));
  });
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  CAutoLock lock(&m_GraphLock);
  for (auto& e : m_Filters) {
    // An exact, case-sensitive comparison with the name in the list, which for a duplicate
    // includes the number added by UniqueName.
    if (e.name == pName) {
      *ppFilter = e.filter;
      e.filter->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// The tests run from cheap to costly and decide the error: a pin with the wrong direction gives
// VFW_E_INVALID_DIRECTION even when its filter is not in the graph.
HRESULT FilterGraph::CheckPin(IPin* pin, PIN_DIRECTION dir) {
  if (!pin) return E_POINTER;
  if (DirectionOf(pin) != dir) return VFW_E_INVALID_DIRECTION;
  if (IndexOfPinOwner(pin) < 0) return VFW_E_NOT_IN_GRAPH;
  return S_OK;
}

HRESULT FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    HRESULT hr = CheckPin(ppinOut, PINDIR_OUTPUT);
    if (SUCCEEDED(hr)) hr = CheckPin(ppinIn, PINDIR_INPUT);
    if (FAILED(hr)) return hr;
    // The pins apply their own rules while the graph runs.
    hr = ppinOut->Connect(ppinIn, pmt);
    // A connection may create pins (a splitter's outputs).
    UpdateRendererSet();
    return hr;
  });
}

HRESULT FilterGraph::Reconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    if (IndexOfPinOwner(ppin) < 0) return VFW_E_NOT_IN_GRAPH;
    ComPtr<IPin> peer = PeerOf(ppin);
    if (!peer) return VFW_E_NOT_CONNECTED;
    CMediaType mt;
    AM_MEDIA_TYPE connection{};
    // The type is saved before the pins are disconnected, since a disconnected pin has none to
    // give. Assigning to mt makes a deep copy, so the format block in connection is freed
    // separately.
    if (SUCCEEDED(ppin->ConnectionMediaType(&connection))) {
      mt = connection;
      FreeMediaType(connection);
    }
    // ppin may be either end, but Connect has to be called on the output pin, so the roles are
    // sorted out here.
    IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.get();
    IPin* in = out == ppin ? peer.get() : ppin;
    DisconnectBoth(ppin);
    // Offers the previous type again; without a valid one, null leaves the choice to the pins. If
    // this fails, both pins remain disconnected.
    HRESULT hr = out->Connect(in, mt.IsValid() ? &mt : nullptr);
    UpdateRendererSet();
    return hr;
  });
}

HRESULT FilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    // Acts on this pin alone. To break a connection fully, the caller also disconnects the other
    // end.
    HRESULT hr = ppin->Disconnect();
    UpdateRendererSet();
    return hr;
  });
}

// ---------------------------------------------------------------- clock
bool FilterGraph::SuppliesClock(IBaseFilter* filter) {
  if (!m_pClock) return false;
  auto clock = QueryAs<IReferenceClock>(filter, IID_IReferenceClock);
  // The clock may be exposed through another interface pointer of the same object, so unequal
  // pointers are followed by a comparison of identities.
  return clock && (clock.get() == m_pClock || IdentityOf(clock.get()) == IdentityOf(m_pClock));
}

HRESULT FilterGraph::DistributeClock(IReferenceClock* clock) {
  // AddRef comes before Release, so passing the clock already in use cannot destroy it in between.
  // A null clock leaves the graph without one.
  if (clock) clock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  HRESULT result = S_OK;
  for (auto& e : m_Filters) {
    HRESULT hr = e.filter->SetSyncSource(clock);
    // The first failure is remembered, but the other filters still receive the clock.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::ChooseDefaultClock() {
  ComPtr<IReferenceClock> clock;
  // The first renderer offering a clock, then any filter, then a new system clock.
  for (IBaseFilter* renderer : RendererSet()) {
    clock = QueryAs<IReferenceClock>(renderer, IID_IReferenceClock);
    if (clock) break;
  }
  for (size_t i = 0; !clock && i < m_Filters.size(); ++i)
    clock = QueryAs<IReferenceClock>(m_Filters[i].filter, IID_IReferenceClock);
  if (!clock) {
    HRESULT hr = S_OK;
    CUnknown* system = CSystemClock::CreateInstance(nullptr, &hr);
    if (!system) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    system->NonDelegatingAddRef();
    hr = system->NonDelegatingQueryInterface(IID_IReferenceClock, clock.outVoid());
    system->NonDelegatingRelease();
    if (FAILED(hr)) return hr;
  }
  // Stops PauseLocked from choosing again at each start.
  m_bClockChosen = true;
  return DistributeClock(clock.get());
}

HRESULT FilterGraph::SetDefaultSyncSource() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_bClockSetByApp = false;
    return ChooseDefaultClock();
  });
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* pClock) {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_bClockSetByApp = true;
    // Even a null clock counts as a choice, so an application can run the graph without a clock
    // and PauseLocked will not put in a default.
    m_bClockChosen = true;
    return DistributeClock(pClock);
  });
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(&m_GraphLock);
  *pClock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  // Having no clock is not an error: the caller then gets null together with S_OK.
  return S_OK;
}

// Returns 0 when there is no clock or the clock fails, so callers that care about the difference
// test m_pClock themselves.
REFERENCE_TIME FilterGraph::ClockTime() {
  REFERENCE_TIME now = 0;
  if (m_pClock && FAILED(m_pClock->GetTime(&now))) now = 0;
  return now;
}

// ---------------------------------------------------------------- state
HRESULT FilterGraph::PauseFilters(bool* cantCue, bool* intermediate) {
  for (size_t i : DownstreamFirstOrder()) {
    HRESULT hr = m_Filters[i].filter->Pause();
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_CANT_CUE) *cantCue = true;
    else if (hr == S_FALSE) *intermediate = true;
  }
  return S_OK;
}

HRESULT FilterGraph::RunFilters(REFERENCE_TIME tStart) {
  for (size_t i : DownstreamFirstOrder()) {
    HRESULT hr = m_Filters[i].filter->Run(tStart);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Brings the graph back to one known state after a partial Pause or Run. Results of the individual
// stops are ignored, and hr is handed back so that the original error reaches the caller.
HRESULT FilterGraph::StopAllAfterFailure(HRESULT hr) {
  for (size_t i : DownstreamFirstOrder()) m_Filters[i].filter->Stop();
  m_State = State_Stopped;
  m_rtPausedStream = 0;
  ResetCompletion();
  return hr;
}

HRESULT FilterGraph::WaitForPreroll(DWORD timeoutMs) {
  // One deadline is shared by the filters. With 1000 ms and a first filter that takes 700, the
  // next may wait 300; once the time is up, the rest are just polled with 0.
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool intermediate = false;
  for (auto& e : m_Filters) {
    ULONGLONG now = GetTickCount64();
    DWORD remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    FILTER_STATE state = State_Stopped;
    if (e.filter->GetState(remaining, &state) == VFW_S_STATE_INTERMEDIATE) intermediate = true;
  }
  return intermediate ? S_FALSE : S_OK;
}

HRESULT FilterGraph::PauseLocked() {
  if (m_State == State_Paused) return S_OK;
  bool cantCue = false, intermediate = false;
  if (m_State == State_Running) {
    // Stream time is clock time minus start time. It is negative if the pause comes before the
    // delayed start, hence the limit at 0: started for 5010 ms and paused at 5004 gives 0, paused
    // at 7010 gives 2000.
    if (m_pClock) m_rtPausedStream = std::max<REFERENCE_TIME>(0, ClockTime() - m_tStart);
    HRESULT hr = PauseFilters(&cantCue, &intermediate);
    if (FAILED(hr)) return StopAllAfterFailure(hr);
    m_State = State_Paused;
    return S_OK;
  }
  // From Stopped.
  if (!m_bClockChosen) ChooseDefaultClock();
  if (m_bResumeFromStopped) {
    // Continue from where the last Stop froze the position.
    LONGLONG start = m_rtStopped;
    if (SUCCEEDED(PassPositions(&start, nullptr))) m_rtStart = start;
    // Cleared even if the position could not be passed on, so the resume is tried once for each
    // stop.
    m_bResumeFromStopped = false;
  }
  // Old completion state is dropped before the filters are paused, because from then on they may
  // deliver data and report new events.
  ResetCompletion();
  m_rtPausedStream = 0;
  HRESULT hr = PauseFilters(&cantCue, &intermediate);
  if (FAILED(hr)) return StopAllAfterFailure(hr);
  m_State = State_Paused;
  for (auto& e : m_Filters) {
    FILTER_STATE state = State_Stopped;
    // Asked again after all filters are paused, since a filter may return S_OK from Pause and
    // report only here that it cannot cue.
    HRESULT hrState = e.filter->GetState(0, &state);
    if (hrState == VFW_S_CANT_CUE) cantCue = true;
    else if (hrState == VFW_S_STATE_INTERMEDIATE) intermediate = true;
  }
  // This outranks S_FALSE because waiting would not help: RunLocked and StopWhenReady skip their
  // pre-roll wait on this result.
  if (cantCue) return VFW_S_CANT_CUE;
  return intermediate ? S_FALSE : S_OK;
}

HRESULT FilterGraph::RunLocked(REFERENCE_TIME tStart, bool useGivenStart) {
  if (m_State == State_Running) return S_OK;
  HRESULT result = S_OK;
  if (m_State == State_Stopped) {
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
    // A pre-roll that is not finished in time does not prevent running; it only changes the result
    // to S_FALSE.
    if (hr != VFW_S_CANT_CUE && WaitForPreroll(kPrerollWaitMs) != S_OK) result = S_FALSE;
  }
  // Shifts the start back by the stream time already played. Paused at 2000 ms and run again at
  // clock time 9000, the start is 9000 - 2000 + 10 = 7010, so stream time 2000 falls at clock time
  // 9010 and playback continues without a jump.
  REFERENCE_TIME start = m_pClock ? ClockTime() - m_rtPausedStream + kStartDelay : 0;
  if (useGivenStart) start = tStart;
  m_tStart = start;
  HRESULT hr = RunFilters(start);
  if (FAILED(hr)) return StopAllAfterFailure(hr);
  m_State = State_Running;
  return result;
}

HRESULT FilterGraph::StopLocked() {
  if (m_State == State_Stopped) return S_OK;
  // Read first, while the filters and m_State still describe the active graph. PauseLocked passes
  // this position on at the next start.
  m_rtStopped = CurrentPositionMedia();
  m_bResumeFromStopped = true;
  HRESULT result = S_OK;
  for (size_t i : DownstreamFirstOrder()) {
    HRESULT hr = m_Filters[i].filter->Stop();
    // A failing filter does not keep the others from being stopped. The first error is returned,
    // yet the graph counts as stopped.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  m_State = State_Stopped;
  m_rtPausedStream = 0;
  ResetCompletion();
  return result;
}

HRESULT FilterGraph::Run() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return RunLocked(0, false);
  });
}

// Here the caller supplies the start time, which replaces the computed one; the pause and pre-roll
// from Stopped take place just the same.
HRESULT FilterGraph::Run(REFERENCE_TIME tStart) {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return RunLocked(tStart, true);
  });
}

HRESULT FilterGraph::Pause() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return PauseLocked();
  });
}

HRESULT FilterGraph::Stop() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return StopLocked();
  });
}

// From Stopped the graph is paused briefly so that renderers can receive a sample at the current
// position, then stopped again. From another state it just stops. The outcome of the wait is
// ignored.
HRESULT FilterGraph::StopWhenReady() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    if (m_State == State_Stopped) {
      HRESULT hr = PauseLocked();
      if (FAILED(hr)) return hr;
      if (hr != VFW_S_CANT_CUE) WaitForPreroll(kPrerollWaitMs);
    }
    return StopLocked();
  });
}

HRESULT FilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  return qmcom::Guarded([&] {
    std::vector<ComPtr<IBaseFilter>> filters;
    FILTER_STATE target;
    {
      CAutoLock lock(&m_GraphLock);
      target = m_State;
      // The filters are gathered under the lock and questioned after its release, so the list must
      // not depend on m_Filters staying unchanged.
      for (auto& e : m_Filters) filters.emplace_back(e.filter, true);
    }
    *State = target;
    if (target == State_Stopped) return S_OK;
    // Without the graph lock: a renderer may wait for its pre-roll sample.
    std::vector<IBaseFilter*> waiting;
    for (auto& f : filters) {
      FILTER_STATE state = State_Stopped;
      // This first pass does not wait. A filter that cannot cue thus ends the call at once, before
      // the timeout is spent on renderers that will get no sample.
      HRESULT hr = f->GetState(0, &state);
      if (FAILED(hr)) return hr;
      if (hr == VFW_S_CANT_CUE) return VFW_S_CANT_CUE;
      if (hr == VFW_S_STATE_INTERMEDIATE) waiting.push_back(f.get());
    }
    // The largest value stands for "no deadline". Otherwise all waiting filters share one: with
    // 500 ms and 200 used by the first, the second may take 300.
    ULONGLONG deadline = dwMilliSecsTimeout == INFINITE ? ~0ull : GetTickCount64() + dwMilliSecsTimeout;
    HRESULT result = S_OK;
    for (IBaseFilter* f : waiting) {
      DWORD remaining = INFINITE;
      if (deadline != ~0ull) {
        ULONGLONG now = GetTickCount64();
        remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      }
      FILTER_STATE state = State_Stopped;
      HRESULT hr = f->GetState(remaining, &state);
      if (FAILED(hr)) return hr;
      // The loop goes on after a timeout, because a later filter may still report a failure, which
      // takes precedence.
      if (hr == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
    }
    return result;
  });
}

HRESULT FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  FILTER_STATE state = State_Stopped;
  // A negative timeout means waiting without limit.
  HRESULT hr = GetState(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &state);
  *pfs = state;
  return hr;
}

}  // namespace qmdshow::graph

namespace qmdshow::testing {
LONG GraphManagerCount() { return graph::FilterGraph::LiveCount(); }
}  // namespace qmdshow::testing
