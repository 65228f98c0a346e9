// CBaseFilter and the pin enumerator.
#include <cstring>

#include "platform/dshow/Streams.h"

namespace {
// Cuts the name to what fits before the terminator: with a capacity of 8, a name of 10 characters
// keeps 7. The capacity must be at least 1, or the subtraction wraps around.
void CopyName(WCHAR* target, size_t capacity, const std::wstring& name) {
  size_t n = name.size() < capacity - 1 ? name.size() : capacity - 1;
  std::wmemcpy(target, name.data(), n);
  target[n] = 0;
}
}  // namespace

CBaseFilter::CBaseFilter(const wchar_t* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() {
  // The clock is the only interface here that the filter holds a reference to; the graph and its
  // event sink are kept without one.
  if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    // Pins are deactivated only when the filter was paused or running, so a repeated Stop does not
    // call Inactive again.
    if (m_State != State_Stopped) {
      for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) {
          HRESULT hrPin = pin->Inactive();
          // A failing pin does not end the loop: the others are still deactivated, the first error
          // is returned, and the filter counts as stopped either way.
          if (FAILED(hrPin) && SUCCEEDED(hr)) hr = hrPin;
        }
      }
    }
    m_State = State_Stopped;
    return hr;
  });
}

HRESULT CBaseFilter::Pause() {
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way out of Stopped. Going from Running to Paused just changes
    // the state.
    if (m_State == State_Stopped) {
      for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->IsConnected()) {
          HRESULT hr = pin->Active();
          // The first pin that fails ends the call, and the state remains Stopped.
          if (FAILED(hr)) return hr;
        }
      }
    }
    m_State = State_Paused;
    return S_OK;
  });
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    // Set before the pins start, so StreamTime already counts from the new start when they run.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
      // A stopped filter passes through Pause, so pins get Active before Run. Pause takes the same
      // lock again, which therefore has to be recursive.
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        // Also reached when the filter is already running, so the pins learn of a new start time.
        HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
    m_State = State_Running;
    return S_OK;
  });
}

HRESULT CBaseFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  (void)dwMSecs;
  // Returns the current state at once; the timeout is not used.
  if (!State) return E_POINTER;
  *State = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot destroy it. Null removes the clock.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  // The caller must release the clock it gets. Having none is no error: the result is S_OK with a
  // null pointer.
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* rtStream) {
  if (!rtStream) return E_POINTER;
  // Stream time is clock time minus the start passed to Run: a start of 5,000,000 and a clock at
  // 7,500,000 give 2,500,000, a quarter of a second. It is negative before the start is reached.
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  *rtStream = now - m_tStart;
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return qmcom::Guarded([&] {
    auto* e = new CEnumPins(this, nullptr);
    return GetInterface(static_cast<IEnumPins*>(e), reinterpret_cast<void**>(ppEnum));
  });
}

// Compares the text each pin gives in QueryId, case included. Pins that give no id are passed
// over.
HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  *ppPin = nullptr;
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin) continue;
      LPWSTR id = nullptr;
      if (FAILED(pin->QueryId(&id)) || !id) continue;
      bool same = std::wcscmp(id, Id) == 0;
      // QueryId's string belongs to the caller, so it is freed before either outcome.
      CoTaskMemFree(id);
      if (same) return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
    return VFW_E_NOT_FOUND;
  });
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoLock lock(m_pLock);
  CopyName(pInfo->achName, MAX_FILTER_NAME, m_pName);
  pInfo->pGraph = m_pGraph;
  // The caller must release pGraph if it is not null.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    // Kept without a reference: the graph owns the filter, and a reference back would keep both
    // alive. A null graph means the filter is leaving.
    m_pGraph = pGraph;
    // Cleared first, so that leaving, or joining a graph without an event sink, does not keep the
    // old one.
    m_pSink = nullptr;
    if (pGraph) {
      IMediaEventSink* sink = nullptr;
      if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
        // Not kept referenced: the graph owns the filter.
        m_pSink = sink;
        sink->Release();
      }
    }
    m_pName = pName ? pName : L"";
    return S_OK;
  });
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  (void)pVendorInfo;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // For EC_COMPLETE the second parameter is always replaced by this filter, whatever the caller
  // passed, so the sink can tell who has finished.
  if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

// ---------------------------------------------------------------- CEnumPins
CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins)
    : CUnknown(L"Pin enumerator", nullptr), m_pFilter(pFilter) {
  // The enumerator keeps the filter alive because Reset asks it for its pins again.
  m_pFilter->AddRef();
  if (pEnumPins) {
    // A clone copies the list and position as they are instead of asking the filter, so it
    // continues at the same pin. Clone holds the source's mutex meanwhile.
    m_Pins = pEnumPins->m_Pins;
    for (IPin* pin : m_Pins) pin->AddRef();
    m_Position = pEnumPins->m_Position;
  } else {
    // The destructor does not run when a constructor throws, so the references taken so far are
    // given back here.
    try {
      Snapshot();
    } catch (...) {
      ReleasePins();
      m_pFilter->Release();
      throw;
    }
  }
}

CEnumPins::~CEnumPins() {
  // The pins go first, while the filter they belong to is still held.
  ReleasePins();
  m_pFilter->Release();
}

void CEnumPins::ReleasePins() {
  for (IPin* pin : m_Pins) pin->Release();
  m_Pins.clear();
}

void CEnumPins::Snapshot() {
  // The new list is built apart from m_Pins, so a failure while reserving leaves the enumerator
  // unchanged.
  std::vector<IPin*> pins;
  {
    CAutoLock lock(m_pFilter->m_pLock);
    int n = m_pFilter->GetPinCount();
    // With the space reserved, push_back below cannot throw after a pin has been referenced.
    pins.reserve(n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = m_pFilter->GetPin(i);
      if (!pin) continue;
      pin->AddRef();
      pins.push_back(pin);
    }
  }
  // The old pins are released after the filter's lock is dropped, and the position returns to the
  // start.
  ReleasePins();
  m_Pins = std::move(pins);
  m_Position = 0;
}

HRESULT CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins) return E_POINTER;
  // Without pcFetched the caller could not tell how many pins it got, so that is allowed only for
  // a single one.
  if (cPins > 1 && !pcFetched) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_Mutex);
  ULONG fetched = 0;
  while (fetched < cPins && m_Position < m_Pins.size()) {
    ppPins[fetched] = m_Pins[m_Position++];
    ppPins[fetched]->AddRef();
    ++fetched;
  }
  if (pcFetched) *pcFetched = fetched;
  // Asking for 5 pins with 2 left gives those 2 and S_FALSE. The caller must release every pin it
  // gets.
  return fetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  size_t left = m_Pins.size() - m_Position;
  // Comparing with what is left avoids an overflow of the position. With 3 pins and position 1,
  // skipping 5 stops at 3 with S_FALSE, while skipping 2 is S_OK.
  if (cPins > left) {
    m_Position = m_Pins.size();
    return S_FALSE;
  }
  m_Position += cPins;
  return S_OK;
}

HRESULT CEnumPins::Reset() {
  return qmcom::Guarded([&] {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Asks the filter again, so pins added or removed since the last snapshot show up only after a
    // Reset.
    Snapshot();
    return S_OK;
  });
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return qmcom::Guarded([&] {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto* e = new CEnumPins(m_pFilter, this);
    return GetInterface(static_cast<IEnumPins*>(e), reinterpret_cast<void**>(ppEnum));
  });
}
