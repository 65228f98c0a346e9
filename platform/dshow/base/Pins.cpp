// CBasePin (connection protocol), the media-type enumerator, input and output pins.
#include <cstring>

#include "platform/dshow/Streams.h"

namespace {
// Results that only say "this type was refused": the search goes on.
bool IsTypeRefusal(HRESULT hr) {
  // Success codes count as refusals because RefusalResult receives whatever CheckMediaType
  // returned other than S_OK, and S_FALSE there also means no.
  return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED ||
         hr == VFW_E_NO_ACCEPTABLE_TYPES || hr == VFW_E_INVALIDMEDIATYPE;
}

// S_FALSE or E_FAIL becomes VFW_E_TYPE_NOT_ACCEPTED, while an error such as E_OUTOFMEMORY passes
// through unchanged and can be reported by the search.
HRESULT RefusalResult(HRESULT hr) { return IsTypeRefusal(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr; }
}  // namespace

// ---------------------------------------------------------------- CBasePin
CBasePin::CBasePin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr, phr), m_pName(pName ? pName : L""), m_dir(dir), m_pLock(pLock),
      m_pFilter(pFilter) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no lifetime of its own: references to it are counted on the filter, so holding a pin
// keeps its whole filter alive.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// Starts a connection from this side. The state checks and the whole negotiation run under
// m_pLock, including the calls into the receiving pin.
HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    if (!pmt) return AgreeMediaType(pReceivePin, nullptr);
    // The deep copy can throw std::bad_alloc, so it is made inside the guarded lambda.
    CMediaType partial(*pmt);
    return AgreeMediaType(pReceivePin, &partial);
  });
}

// A complete type gets a single attempt and nothing is enumerated. A missing or partial type leads
// to a search through the types of both pins, with pmt as the filter.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    // With m_bTryMyTypesFirst true, pass 0 uses this pin's types and pass 1 the peer's; with false
    // the comparison yields the reverse order.
    bool mine = (pass == 0) == m_bTryMyTypesFirst;
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = mine ? EnumMediaTypes(&types) : pReceivePin->EnumMediaTypes(&types);
    // A side that cannot enumerate its types is passed over, so the other side's list still gets
    // its turn.
    if (FAILED(hr) || !types) continue;
    hr = TryMediaTypes(pReceivePin, pmt, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // Plain refusals are forgotten, but a real error is kept and returned if no type works. A
    // later real error replaces an earlier one.
    if (!IsTypeRefusal(hr)) hrFailure = hr;
  }
  return hrFailure;
}

// Tries the enumerated types one by one until a connection succeeds. Running out of types returns
// the last real error, or VFW_E_NO_ACCEPTABLE_TYPES if there were only refusals.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* p = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &p, &fetched) != S_OK || fetched != 1 || !p) break;
    CMediaType candidate;
    HRESULT hrSet = candidate.Set(*p);
    // The candidate already owns a deep copy, so the fetched type can be freed before any of the
    // exits below.
    DeleteMediaType(p);
    // A failed copy is a memory problem and says nothing about the type, so the search ends
    // instead of moving on.
    if (FAILED(hrSet)) return hrSet;
    if (pmt && !candidate.MatchesPartial(pmt)) continue;
    HRESULT hr = AttemptConnection(pReceivePin, &candidate);
    if (SUCCEEDED(hr)) return S_OK;
    if (!IsTypeRefusal(hr)) hrFailure = hr;
  }
  return hrFailure;
}

// Makes one attempt with one type and either completes it or restores the unconnected state, so
// TryMediaTypes can call it again with the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    // CheckConnect may have stored something before failing or before a later step fails; an
    // output pin keeps the peer's IMemInputPin there. BreakConnect lets it go.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // Compares with S_OK and not with SUCCEEDED, because S_FALSE from CheckMediaType is a refusal.
  if (hr != S_OK) {
    BreakConnect();
    return RefusalResult(hr);
  }
  // The peer is recorded before SetMediaType, ReceiveConnection and CompleteConnect run, so
  // overrides of these steps already find m_Connected set.
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // By now the peer has accepted and holds a reference to this pin, so it must be told to
      // disconnect; otherwise only one side would be connected.
      pReceivePin->Disconnect();
    }
  }
  // Runs while m_Connected is still set, so an override can reach the peer during cleanup.
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt.InitMediaType();
  return hr;
}

// The receiving half of AttemptConnection, called by the connecting pin. It accepts or refuses
// exactly the type offered and never searches for another one.
HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
      BreakConnect();
      return hr;
    }
    CMediaType mt(*pmt);
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
      BreakConnect();
      return RefusalResult(hr);
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
    // Unlike in AttemptConnection, m_Connected is already null when BreakConnect runs here, so an
    // override must cope with having no peer.
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    m_mt.InitMediaType();
    return hr;
  });
}

HRESULT CBasePin::Disconnect() {
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
  });
}

// Does the work of Disconnect without the lock or the stopped check; both are up to the caller. An
// unconnected pin gives S_FALSE, and if BreakConnect fails the connection stays as it is.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt.InitMediaType();
  return S_OK;
}

// The returned pin carries a reference that the caller must release. An unconnected pin writes
// null along with the error.
HRESULT CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // Zeroing leaves no stale pointers, so a caller that runs FreeMediaType on the result despite
    // the error does no harm.
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  // The caller receives a deep copy and has to free it with FreeMediaType.
  return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The filter pointer in PIN_INFO is a counted reference, which the caller must release.
  m_pFilter->AddRef();
  pInfo->dir = m_dir;
  // Leaves room for the terminator: with MAX_PIN_NAME at 128, a name of 200 characters is cut to
  // 127.
  size_t n = m_pName.size() < MAX_PIN_NAME - 1 ? m_pName.size() : MAX_PIN_NAME - 1;
  std::wmemcpy(pInfo->achName, m_pName.data(), n);
  pInfo->achName[n] = 0;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

// The pin's name serves as its id. The string is allocated with CoTaskMemAlloc, terminator
// included, and belongs to the caller.
HRESULT CBasePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  size_t bytes = (m_pName.size() + 1) * sizeof(wchar_t);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  std::memcpy(*Id, m_pName.c_str(), bytes);
  return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  return qmcom::Guarded([&] {
    CMediaType mt(*pmt);
    HRESULT hr = CheckMediaType(&mt);
    // A refusal is an answer and not an error here, so every failure code from CheckMediaType
    // turns into S_FALSE.
    return FAILED(hr) ? S_FALSE : hr;
  });
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return qmcom::Guarded([&] {
    auto* e = new CEnumMediaTypes(this, nullptr);
    // GetInterface takes the reference that the caller will own; releasing it destroys the
    // enumerator.
    return GetInterface(static_cast<IEnumMediaTypes*>(e), reinterpret_cast<void**>(ppEnum));
  });
}

HRESULT CBasePin::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
  (void)apPin;
  (void)nPin;
  // In DirectShow this answer stands for the default mapping, in which every input pin is linked
  // to every output pin.
  return E_NOTIMPL;
}

HRESULT CBasePin::EndOfStream() { return S_OK; }

// Only records the segment. Passing it downstream is a separate step, done by DeliverNewSegment on
// an output pin.
HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  (void)pMediaType;
  // The base class offers no types of its own. VFW_S_NO_MORE_ITEMS is a success code, so callers
  // must compare with S_OK to notice the end, as Snapshot does.
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// Two pins can connect only if their directions differ; an input facing an input gives
// VFW_E_INVALID_DIRECTION.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION dir;
  HRESULT hr = pPin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* pReceivePin) {
  (void)pReceivePin;
  return S_OK;
}

// Also called after failed attempts, when little or nothing has been set up, so overrides must
// tolerate a half-made connection.
HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::Run(REFERENCE_TIME tStart) {
  (void)tStart;
  return S_OK;
}

// ---------------------------------------------------------------- CEnumMediaTypes
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : CUnknown(L"Media type enumerator", nullptr), m_pPin(pPin) {
  // Holding the pin holds its filter too, so the enumerator may outlive the caller's own
  // references to them.
  m_pPin->AddRef();
  try {
    if (pEnumMediaTypes) {
      m_Types = pEnumMediaTypes->m_Types;
      m_Position = pEnumMediaTypes->m_Position;
    } else {
      Snapshot();
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the pin's reference has to be
    // given back here.
    m_pPin->Release();
    throw;
  }
}

CEnumMediaTypes::~CEnumMediaTypes() {
  m_Types.clear();
  m_pPin->Release();
}

// Collects the pin's types from position 0 until GetMediaType returns something other than S_OK.
// The list is built locally and moved in at the end, so an exception on the way leaves the old
// list and position intact.
void CEnumMediaTypes::Snapshot() {
  std::vector<CMediaType> types;
  for (int i = 0;; ++i) {
    CMediaType mt;
    if (m_pPin->GetMediaType(i, &mt) != S_OK) break;
    types.push_back(mt);
  }
  m_Types = std::move(types);
  m_Position = 0;
}

HRESULT CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  // The count may be omitted only for a request of at most one item, where the return code alone
  // tells whether it was delivered.
  if (cMediaTypes > 1 && !pcFetched) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_Mutex);
  ULONG fetched = 0;
  while (fetched < cMediaTypes && m_Position < m_Types.size()) {
    AM_MEDIA_TYPE* copy = CreateMediaType(&m_Types[m_Position]);
    // When memory runs out the items copied so far are still delivered with S_FALSE, and the
    // position stays on the type that could not be copied.
    if (!copy) break;
    ppMediaTypes[fetched++] = copy;
    ++m_Position;
  }
  if (pcFetched) *pcFetched = fetched;
  // With three types and the position at 2, asking for four delivers one and returns S_FALSE.
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Comparing with the remainder avoids adding first, which could overflow. With five types at
  // position 3, two are left: Skip(2) succeeds, while Skip(4) stops at 5 with S_FALSE.
  size_t left = m_Types.size() - m_Position;
  if (cMediaTypes > left) {
    m_Position = m_Types.size();
    return S_FALSE;
  }
  m_Position += cMediaTypes;
  return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
  return qmcom::Guarded([&] {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Asks the pin again instead of just rewinding, so types that changed since the last snapshot
    // show up.
    Snapshot();
    return S_OK;
  });
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return qmcom::Guarded([&] {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The copy constructor path reads this object's list and position without locking, so m_Mutex
    // must be held around it.
    auto* e = new CEnumMediaTypes(m_pPin, this);
    return GetInterface(static_cast<IEnumMediaTypes*>(e), reinterpret_cast<void**>(ppEnum));
  });
}

// ---------------------------------------------------------------- CBaseInputPin
CBaseInputPin::CBaseInputPin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the allocator on first request and hands out the same one afterwards, until
// NotifyAllocator replaces it or BreakConnect drops it.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  return qmcom::Guarded([&] {
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
      HRESULT hr = S_OK;
      auto* allocator = new CMemAllocator(L"Input pin allocator", nullptr, &hr);
      if (FAILED(hr)) {
        // No reference has been taken yet, so the failed object is deleted directly and not
        // released.
        delete allocator;
        return hr;
      }
      m_pAllocator = allocator;
      // This reference belongs to the pin; the one taken below belongs to the caller.
      m_pAllocator->AddRef();
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
  });
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Taking the new reference before dropping the old one matters when the same allocator is passed
  // again, since the release could otherwise destroy it.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  (void)pProps;
  return E_NOTIMPL;
}

// S_OK alone means that a sample may be processed. Flushing is tested before the stopped state, so
// samples arriving during a flush get the quiet S_FALSE and not an error.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (m_bFlushing) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Checks that the pin may take data, gathers the sample's properties in m_SampleProps and applies
// a format change attached to the sample. It does not take m_pLock.
HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  return qmcom::Guarded([&] {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    if (m_bAtEndOfStream) return VFW_E_SAMPLE_REJECTED_EOS;

    // Starts from zero so that no flag or time of the previous sample carries over.
    m_SampleProps = AM_SAMPLE2_PROPERTIES{};
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hrTime = pSample->GetTime(&start, &stop);
    if (SUCCEEDED(hrTime)) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      // GetTime can succeed with a start time only; S_OK alone vouches for the stop time as well.
      if (hrTime == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
      m_SampleProps.tStart = start;
      m_SampleProps.tStop = stop;
    }
    if (pSample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (pSample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    m_SampleProps.lActual = pSample->GetActualDataLength();
    m_SampleProps.cbBuffer = pSample->GetSize();
    pSample->GetPointer(&m_SampleProps.pbBuffer);

    AM_MEDIA_TYPE* pmt = nullptr;
    // A type is attached only when the format changes from this sample on; S_FALSE means the
    // current type still applies.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      CMediaType mt;
      hr = mt.Set(*pmt);
      DeleteMediaType(pmt);
      if (FAILED(hr)) return hr;
      hr = CheckMediaType(&mt);
      if (hr == S_OK) hr = SetMediaType(&mt);
      else hr = VFW_E_TYPE_NOT_ACCEPTED;
      if (FAILED(hr)) {
        EndOfStream();
        // From now on CheckStreaming returns VFW_E_RUNTIME_ERROR, until EndFlush, Active or
        // Inactive clears the flag.
        m_bRunTimeError = TRUE;
        m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_TYPE_NOT_ACCEPTED;
      }
    }
    return S_OK;
  });
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    // Any result but S_OK ends the batch, S_FALSE included. If the third of four samples gets
    // S_FALSE, the caller sees a count of 2 and S_FALSE.
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() { return S_OK; }

HRESULT CBaseInputPin::EndOfStream() {
  // Further samples are rejected with VFW_E_SAMPLE_REJECTED_EOS until a flush ends or the pin is
  // started or stopped.
  m_bAtEndOfStream = TRUE;
  return S_OK;
}

HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bAtEndOfStream = FALSE;
  m_bRunTimeError = FALSE;
  return S_OK;
}

// Clears leftovers of the previous run, then commits the allocator so that buffers can be handed
// out. An input pin without an allocator is no error, unlike an output pin.
HRESULT CBaseInputPin::Active() {
  m_bFlushing = FALSE;
  m_bAtEndOfStream = FALSE;
  m_bRunTimeError = FALSE;
  return m_pAllocator ? m_pAllocator->Commit() : S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bAtEndOfStream = FALSE;
  m_bRunTimeError = FALSE;
  return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// ---------------------------------------------------------------- CBaseOutputPin
CBaseOutputPin::CBaseOutputPin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

// Besides the direction check, the peer must offer IMemInputPin. That interface is kept in
// m_pInputPin for CompleteConnect and Deliver, replacing one left by an earlier attempt.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr) || !input) return FAILED(hr) ? hr : E_NOINTERFACE;
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = input;
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* pReceivePin) {
  (void)pReceivePin;
  HRESULT hr = DecideAllocator(m_pInputPin, &m_pAllocator);
  // A pin connected while its filter streams must be able to deliver at once.
  if (SUCCEEDED(hr) && !IsStopped()) hr = m_pAllocator->Commit();
  return hr;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive() { return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR; }

// Negotiates the allocator in two rounds: first the one the input pin offers, then one made by
// InitAllocator. A round succeeds only if DecideBufferSize and NotifyAllocator both accept; on
// failure *ppAlloc ends up null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  ALLOCATOR_PROPERTIES required{};
  // The result may be ignored: CBaseInputPin answers E_NOTIMPL, and the zeroed structure then
  // simply states no wishes.
  pPin->GetAllocatorRequirements(&required);
  if (required.cbAlign == 0) required.cbAlign = 1;

  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    // Each round works on a fresh copy, so changes DecideBufferSize made in the first round do not
    // leak into the second.
    ALLOCATOR_PROPERTIES props = required;
    hr = DecideBufferSize(*ppAlloc, &props);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    ALLOCATOR_PROPERTIES props = required;
    hr = DecideBufferSize(*ppAlloc, &props);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return FAILED(hr) ? hr : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  return qmcom::Guarded([&] {
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(L"Output pin allocator", nullptr, &hr);
    if (FAILED(hr)) {
      delete allocator;
      return hr;
    }
    return GetInterface(static_cast<IMemAllocator*>(allocator), reinterpret_cast<void**>(ppAlloc));
  });
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Samples travel through the IMemInputPin found in CheckConnect, whereas end of stream, flushes
// and segments go through the peer's IPin in m_Connected.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}
