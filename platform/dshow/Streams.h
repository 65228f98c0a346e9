// The DirectShow base classes (qm_platform_dshow_base) and the in-process
// server's declarations (qm_platform_dshow_server): objects and aggregation,
// media types, filters, pins, enumerators, allocators and samples, reference
// clocks, the renderer, seeking pass-throughs, the push-source skeleton and the
// factory templates.
//
// Every module links its own copy of these classes; between modules only COM
// interfaces cross. Lock order, where several are taken: a filter's interface
// lock, then its renderer lock, then a clock's lock, then the clock's schedule
// (a leaf). A clock calls its advise signals without any of its locks held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/win/Kernel.h"

// ---------------------------------------------------------------- locks and events
// Recursive critical section.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

 private:
  CRITICAL_SECTION m_CritSec;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// A platform/win event of this module.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
  BOOL Check() { return Wait(0); }

 private:
  HANDLE m_hEvent;
};

// ---------------------------------------------------------------- objects
// Counts the live objects of this module's copy of the layers (DllCanUnloadNow
// and the leak checks read it).
class CBaseObject {
 public:
  explicit CBaseObject(const wchar_t* pName);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive();

 private:
  const wchar_t* m_pName;
};

struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// A COM object that can be aggregated: GetOwner() is the outer unknown, or the
// object's own non-delegating unknown when it stands alone.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  ~CUnknown() override;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // The object's own IUnknown, which never delegates (its identity inside an aggregate).
  LPUNKNOWN GetNonDelegatingUnknown() { return &m_NonDelegating; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  struct NonDelegating final : IUnknown {
    explicit NonDelegating(CUnknown* object) : m_pObject(object) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return m_pObject->NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_pObject->NonDelegatingAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_pObject->NonDelegatingRelease(); }
    CUnknown* m_pObject;
  };
  NonDelegating m_NonDelegating;
  IUnknown* const m_pUnknown;
};

// AddRefs pUnk and stores it in *ppv (E_POINTER for a null ppv).
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The public IUnknown of a class derived from CUnknown and one or more interfaces.
#define DECLARE_IUNKNOWN                                                                      \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {                \
    return GetOwner()->QueryInterface(riid, ppv);                                             \
  }                                                                                           \
  ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }                  \
  ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }

// ---------------------------------------------------------------- media types
// Format blocks are CoTaskMem memory; pUnk is referenced by every copy.
void FreeMediaType(AM_MEDIA_TYPE& mt);
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMem copy of *pSrc (null on failure), freed with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Deep copy into an uninitialised *pmtTarget (E_OUTOFMEMORY leaves it empty).
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt);  // throws std::bad_alloc when the format cannot be copied
  CMediaType(const CMediaType& rt);
  ~CMediaType();
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  CMediaType& operator=(const CMediaType& rt);
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  HRESULT Set(const AM_MEDIA_TYPE& rt);  // E_OUTOFMEMORY leaves this empty
  BOOL IsValid() const { return !(majortype == GUID_NULL); }
  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  ULONG FormatLength() const { return cbFormat; }
  BYTE* Format() const { return pbFormat; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
  BOOL SetFormat(const BYTE* pFormat, ULONG length);  // copies
  BYTE* AllocFormatBuffer(ULONG length);              // a new, zeroed block (null on failure)
  BYTE* ReallocFormatBuffer(ULONG length);            // keeps the leading bytes
  void ResetFormatBuffer();
  void InitMediaType();  // frees everything: an empty type with bFixedSizeSamples and lSampleSize 1
  void SetSampleSize(ULONG sz);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
  // GUID_NULL fields of the partial type are wildcards, and so is its empty format.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  BOOL IsPartiallySpecified() const;
};

// ---------------------------------------------------------------- filters and pins
class CBasePin;
class CBaseFilter;
class CMemAllocator;
struct AMOVIESETUP_FILTER;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  // pLock is the filter lock, owned by the derived class.
  CBaseFilter(const wchar_t* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override;
  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

  BOOL IsActive() const { return m_State != State_Stopped; }
  BOOL IsStopped() const { return m_State == State_Stopped; }
  FILTER_STATE GetFilterState() const { return m_State; }
  // Stream time: the clock's time less m_tStart (VFW_E_NO_CLOCK without a clock).
  HRESULT StreamTime(REFERENCE_TIME* rtStream);
  // Sends an event to the graph (EC_COMPLETE carries this filter as p2); E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  // Changes whenever the pin set changes.
  LONG GetPinVersion() const { return m_PinVersion; }
  void IncrementPinVersion() { ++m_PinVersion; }

 protected:
  friend class CEnumPins;
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // AddRef'd
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::wstring m_pName;                // the name given by JoinFilterGraph
  IFilterGraph* m_pGraph = nullptr;    // not AddRef'd: the graph owns the filter
  IMediaEventSink* m_pSink = nullptr;  // not AddRef'd
  std::atomic<LONG> m_PinVersion{1};
};

class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin's references are its filter's.
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // Connection protocol.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // The preferred types: S_OK, VFW_S_NO_MORE_ITEMS past the last, E_INVALIDARG below 0.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT BreakConnect();
  // Streaming state, called by the filter for connected pins.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME tStart);

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }
  const std::wstring& Name() const { return m_pName; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  // Tries one type: CheckConnect, CheckMediaType, the peer's ReceiveConnection, CompleteConnect.
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT DisconnectInternal();

  std::wstring m_pName;
  IPin* m_Connected = nullptr;  // AddRef'd
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  CBaseFilter* m_pFilter;  // not AddRef'd
  CMediaType m_mt;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = MAX_TIME;
  double m_dRate = 1.0;
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
};

// A snapshot of a filter's pins, taken at creation and at Reset.
class CEnumPins : public CUnknown, public IEnumPins {
 public:
  CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
  ~CEnumPins() override;
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override;

 private:
  void Snapshot();
  void ReleasePins();
  CBaseFilter* m_pFilter;  // AddRef'd
  std::vector<IPin*> m_Pins;
  size_t m_Position = 0;
  std::mutex m_Mutex;
};

// A snapshot of a pin's preferred types, taken at creation and at Reset.
class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
  ~CEnumMediaTypes() override;
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) override;

 private:
  void Snapshot();
  CBasePin* m_pPin;  // AddRef'd
  std::vector<CMediaType> m_Types;
  size_t m_Position = 0;
  std::mutex m_Mutex;
};

// Properties of the sample in Receive.
struct AM_SAMPLE2_PROPERTIES {
  DWORD dwSampleFlags;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  LONG lActual;
  BYTE* pbBuffer;
  LONG cbBuffer;
};
inline constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x1;
inline constexpr DWORD AM_SAMPLE_PREROLL = 0x2;
inline constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x4;
inline constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x8;
inline constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
inline constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // The checks of every sample: flushing S_FALSE, stopped VFW_E_WRONG_STATE, after
  // end of stream VFW_E_SAMPLE_REJECTED_EOS; an in-band type is checked and set
  // (refused: end of stream, EC_ERRORABORT and VFW_E_TYPE_NOT_ACCEPTED).
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  // IPin
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  HRESULT Active() override;    // commits the allocator
  HRESULT Inactive() override;  // decommits it
  HRESULT BreakConnect() override;
  // S_OK while samples may be received, else the result Receive gives.
  virtual HRESULT CheckStreaming();
  BOOL IsFlushing() const { return m_bFlushing; }
  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsAtEndOfStream() const { return m_bAtEndOfStream; }
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // AddRef'd
  BOOL m_bReadOnly = FALSE;
  std::atomic<BOOL> m_bFlushing{FALSE};
  std::atomic<BOOL> m_bAtEndOfStream{FALSE};
  std::atomic<BOOL> m_bRunTimeError{FALSE};
  AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  HRESULT CheckConnect(IPin* pPin) override;        // the peer must offer IMemInputPin
  HRESULT CompleteConnect(IPin* pReceivePin) override;  // decides the allocator
  HRESULT BreakConnect() override;
  HRESULT Active() override;    // commits the allocator
  HRESULT Inactive() override;  // decommits it

  // Output pins receive no end of stream and no flush.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }

  // The peer's allocator when DecideBufferSize and NotifyAllocator accept it, else our own.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                    DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // AddRef'd
  IMemInputPin* m_pInputPin = nullptr;    // the peer's, AddRef'd
};

// ---------------------------------------------------------------- samples and allocators
class CBaseAllocator;

class CMediaSample : public CBaseObject, public IMediaSample {
 public:
  CMediaSample(const wchar_t* pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr,
               LONG length = 0);
  ~CMediaSample() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  // At 0 the sample goes back to its allocator.
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override;
  LONG STDMETHODCALLTYPE GetSize() override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) override;
  HRESULT STDMETHODCALLTYPE IsPreroll() override;
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) override;
  LONG STDMETHODCALLTYPE GetActualDataLength() override;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) override;
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  void SetPointer(BYTE* pBuffer, LONG cBytes);
  // Clears times, flags and type (when the sample goes back to the pool).
  void ResetProperties();
  DWORD Flags() const { return m_dwFlags; }

 protected:
  friend class CBaseAllocator;
  DWORD m_dwFlags = 0;
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_lActual = 0;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  CBaseAllocator* m_pAllocator;
  std::atomic<LONG> m_cRef{0};
};

// A fixed pool of samples. GetBuffer blocks until a sample is free or the
// allocator is decommitted (then VFW_E_NOT_COMMITTED); samples still out at
// Decommit are freed when the last comes back. Every sample out holds a
// reference on the allocator.
class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT STDMETHODCALLTYPE Commit() override;
  HRESULT STDMETHODCALLTYPE Decommit() override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                      DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override;

  // Samples not in the pool.
  LONG OutstandingCount();

 protected:
  // Allocates m_lCount samples of the current properties (called by Commit).
  virtual HRESULT Alloc() = 0;
  // Frees every sample and its memory (all samples are back).
  virtual void Free() = 0;

  std::mutex m_Mutex;  // guards everything below; a leaf lock
  std::condition_variable m_FreeChanged;
  std::vector<CMediaSample*> m_lFree;  // samples in the pool
  LONG m_lAllocated = 0;               // samples that exist
  LONG m_lCount = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;  // properties changed since the last Alloc
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;
};

// Buffers of cbBuffer bytes each, the data at least 16-byte aligned (cbAlign
// when larger) with cbPrefix bytes readable before it.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;

 private:
  std::vector<void*> m_Blocks;
};

// ---------------------------------------------------------------- clocks
// The advises of a clock: one-shot and periodic, with an event, a semaphore or a
// signal object. Its lock is a leaf; signals are called without it.
class CAMSchedule : public CBaseObject {
 public:
  CAMSchedule();
  ~CAMSchedule() override;

  enum class Kind { Event, Semaphore, Signal };
  // Returns the cookie (never 0). The signal is AddRef'd while registered.
  DWORD_PTR AddAdvisePacket(REFERENCE_TIME time, REFERENCE_TIME period, Kind kind, HANDLE handle,
                            IQmClockSignal* signal);
  // S_OK for a registered advise, S_FALSE for an unknown cookie. When the advise
  // is being fired on another thread, waits until that firing is done.
  HRESULT Unadvise(DWORD_PTR cookie);
  // The earliest due time, or MAX_TIME.
  REFERENCE_TIME GetNextAdviseTime();
  // Fires every advise due at rtNow and re-arms the periodic ones; returns the
  // next due time, or MAX_TIME.
  REFERENCE_TIME Advise(REFERENCE_TIME rtNow);
  size_t GetAdviseCount();

 private:
  struct Packet {
    DWORD_PTR cookie;
    REFERENCE_TIME time;
    REFERENCE_TIME period;  // 0: one-shot
    Kind kind;
    HANDLE handle;
    IQmClockSignal* signal;
  };
  std::mutex m_Mutex;
  std::condition_variable m_FiringDone;
  std::vector<Packet> m_Packets;  // kept in due order
  DWORD_PTR m_NextCookie = 1;
  std::vector<DWORD_PTR> m_Firing;  // cookies being fired, by m_FiringThread
  std::thread::id m_FiringThread;
};

// IReferenceClock and IQmClockAdvise over GetPrivateTime, with one advise
// thread per clock (started at construction, joined at destruction). The
// advise thread reads the time only while advises are registered, so a clock
// embedded in another object (whose Release is not its own) must have no
// advise left when it is destroyed.
class CBaseReferenceClock : public CUnknown, public IReferenceClock, public IQmClockAdvise {
 public:
  CBaseReferenceClock(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr, CAMSchedule* pSched = nullptr);
  ~CBaseReferenceClock() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // At the last reference the advise thread ends before the derived class is destroyed.
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // Never goes back: S_FALSE when the time equals the previous one.
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                       DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                           HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE AdviseSignal(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                         IQmClockSignal* pSignal, DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodicSignal(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                 IQmClockSignal* pSignal, DWORD_PTR* pdwAdviseCookie) override;

  // The clock's own time (default: CLOCK_MONOTONIC in 100 ns).
  virtual REFERENCE_TIME GetPrivateTime();
  CAMSchedule* GetSchedule() const { return m_pSchedule; }

 protected:
  // Wakes the advise thread, for a clock whose time jumps.
  void TriggerThread() { m_WakeEvent.Set(); }
  // Ends the advise thread (idempotent). A clock with its own
  // GetPrivateTime calls it from its destructor, before its members go.
  void StopAdviseThread();

  CCritSec m_Lock;  // taken by GetTime around GetPrivateTime; derived clocks take it first

 private:
  HRESULT AddAdvise(REFERENCE_TIME time, REFERENCE_TIME period, CAMSchedule::Kind kind, HANDLE handle,
                    IQmClockSignal* signal, DWORD_PTR* pdwAdviseCookie);
  void AdviseThread();

  REFERENCE_TIME m_rtLastGotTime = 0;
  bool m_bHaveTime = false;
  CAMSchedule* m_pSchedule;
  bool m_bOwnSchedule;
  CAMEvent m_WakeEvent;
  std::atomic<bool> m_bExit{false};
  std::thread m_Thread;
};

// The graph's fallback clock: the monotonic clock.
class CSystemClock : public CBaseReferenceClock, public IPersist {
 public:
  CSystemClock(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr);
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override;
};

// ---------------------------------------------------------------- seeking pass-through
// IMediaSeeking forwarded to the peer of the given input pin (E_NOTIMPL when unconnected).
class CPosPassThru : public CUnknown, public IMediaSeeking {
 public:
  CPosPassThru(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override;
  // The media time the derived class knows (GetMediaTime), else the peer's answer.
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                         DWORD dwStopFlags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT STDMETHODCALLTYPE SetRate(double dRate) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) override;

  virtual HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime);

 protected:
  // The peer's IMediaSeeking, AddRef'd; E_NOTIMPL when there is none.
  HRESULT GetPeerSeeking(IMediaSeeking** ppMS);
  template <class F>
  HRESULT Forward(F&& call) {
    IMediaSeeking* pMS = nullptr;
    HRESULT hr = GetPeerSeeking(&pMS);
    if (FAILED(hr)) return hr;
    hr = call(pMS);
    pMS->Release();
    return hr;
  }

 private:
  IPin* m_pPin;  // not AddRef'd: the filter owns both
};

// The renderer's pass-through: also keeps the times of the last rendered
// sample, and tells them through IQmRenderedTime.
class CRendererPosPassThru : public CPosPassThru, public IQmRenderedTime {
 public:
  CRendererPosPassThru(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetRenderedTime(REFERENCE_TIME* pStart) override;
  HRESULT RegisterMediaTime(IMediaSample* pMediaSample);
  HRESULT RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime);
  HRESULT ResetMediaTime();
  HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) override;

 private:
  std::mutex m_TimeLock;
  bool m_bReset = true;
  LONGLONG m_StartMedia = 0;
  LONGLONG m_EndMedia = 0;
};

// ---------------------------------------------------------------- renderer
class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);

  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 protected:
  CBaseRenderer* m_pRenderer;
};

// The renderer protocol: pre-roll while paused, scheduling on the clock while
// running, end of stream after the last sample's end time. DoRenderSample and
// OnReceiveFirstSample run on the upstream thread under m_RendererLock.
class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(REFCLSID RenderClass, const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseRenderer() override;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME StartTime) override;
  // Paused without a sample or end of stream: VFW_S_STATE_INTERMEDIATE after dwMSecs.
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // The derived class's protocol.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt) { (void)pmt; return S_OK; }
  virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
  virtual void OnReceiveFirstSample(IMediaSample* pMediaSample) { (void)pMediaSample; }
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  // S_OK draws now, S_FALSE schedules at m_tStart + *ptrStart, an error drops the sample.
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd);
  virtual HRESULT SendEndOfStream();
  virtual HRESULT EndOfStream();
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT BreakConnect();
  virtual void PrepareRender() {}
  virtual void OnRenderStart(IMediaSample* pMediaSample) { (void)pMediaSample; }
  virtual void OnRenderEnd(IMediaSample* pMediaSample) { (void)pMediaSample; }
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  // The sample path, after the input pin's checks.
  virtual HRESULT Receive(IMediaSample* pMediaSample);

  // EC_COMPLETE with this filter as p2; marks end of stream delivered.
  void NotifyEndOfStream();
  BOOL IsEndOfStream() const { return m_bEOS; }
  BOOL IsEndOfStreamDelivered() const { return m_bEOSDelivered; }
  BOOL IsStreaming() const { return m_bStreaming; }
  CCritSec* GetInterfaceLock() { return &m_InterfaceLock; }
  CCritSec* GetRendererLock() { return &m_RendererLock; }

 protected:
  friend class CRendererInputPin;
  class RenderSignal;
  class EndOfStreamSignal;
  enum class Schedule { Now, Waiting, Drop };

  // Under m_RendererLock.
  Schedule ScheduleSample(IMediaSample* pMediaSample);
  void CancelRenderAdvise();
  void ClearPendingSample();
  void RenderPending();
  void FinishReceive();
  BOOL PendingDue() const;
  HRESULT ReceiveSample(IMediaSample* pMediaSample);
  void StartStreaming();
  void OnEndOfStreamTimer(EndOfStreamSignal* pSignal);
  // Without m_RendererLock (the timer's signal takes it).
  void CancelEndOfStreamTimer();
  void WaitForReceiveToComplete();

  CCritSec m_InterfaceLock;       // the filter lock
  CCritSec m_RendererLock;        // sample and scheduling state
  CCritSec m_ObjectCreationLock;  // lazily created pin and pass-through
  CRendererInputPin* m_pInputPin = nullptr;
  IMediaSample* m_pMediaSample = nullptr;  // the pending sample, AddRef'd
  BOOL m_bEOS = FALSE;
  BOOL m_bEOSDelivered = FALSE;
  BOOL m_bAbort = FALSE;
  BOOL m_bStreaming = FALSE;
  BOOL m_bInReceive = FALSE;
  DWORD_PTR m_dwAdvise = 0;
  CAMEvent m_RenderEvent;              // the pending sample is due
  CAMEvent m_ThreadSignal{TRUE};       // abort: Stop or flush
  CAMEvent m_evComplete{TRUE};         // pause completion
  CAMEvent m_evReceiveIdle{TRUE};      // no Receive in progress
  DWORD_PTR m_EndOfStreamTimer = 0;
  REFERENCE_TIME m_SignalTime = 0;     // end time of the last rendered sample
  CRendererPosPassThru* m_pPosition = nullptr;

 private:
  // The times of the newest rendered sample since the last Stop or flush,
  // under m_ObjectCreationLock, so that a pass-through made after some
  // samples were rendered starts with them.
  bool m_bRendered = false;
  REFERENCE_TIME m_tRenderedStart = 0;
  REFERENCE_TIME m_tRenderedEnd = 0;
  void RegisterRendered(REFERENCE_TIME start, REFERENCE_TIME end);
  void ForgetRendered();
  IReferenceClock* m_pAdviseClock = nullptr;  // holds m_dwAdvise, AddRef'd
  RenderSignal* m_pRenderSignal = nullptr;
  BOOL m_bHandleAdvise = FALSE;  // m_dwAdvise sets m_RenderEvent directly
  BOOL m_bRenderNow = FALSE;
  BOOL m_bDropSample = FALSE;
  IReferenceClock* m_pTimerClock = nullptr;  // holds m_EndOfStreamTimer, AddRef'd
  EndOfStreamSignal* m_pEndOfStreamSignal = nullptr;
};

// ---------------------------------------------------------------- push source
class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(const wchar_t* pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr = nullptr);
  ~CSource() override;  // deletes the pins
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);
  CCritSec* pStateLock() { return &m_cStateLock; }

 protected:
  std::vector<CSourceStream*> m_paStreams;
  CCritSec m_cStateLock;
};

// An output pin with a thread that fills and delivers samples from Pause to
// Stop. Stopping joins the thread: stop the filters downstream first, so that
// none holds the thread in Receive.
class CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(const wchar_t* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

  // S_OK delivers the sample, S_FALSE ends the stream, an error ends it with EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  virtual HRESULT DoBufferProcessingLoop();

  HRESULT Active() override;
  HRESULT Inactive() override;
  // Exactly the types of GetMediaType.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // The one type of a single-type source (E_UNEXPECTED by default).
  virtual HRESULT GetMediaType(CMediaType* pMediaType);

  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return CallWorker(CMD_INIT); }
  HRESULT Exit() { return CallWorker(CMD_EXIT); }
  HRESULT Run() { return CallWorker(CMD_RUN); }
  HRESULT Pause() { return CallWorker(CMD_PAUSE); }
  HRESULT Stop() { return CallWorker(CMD_STOP); }
  BOOL ThreadExists();

 protected:
  // The worker's side: wait for a command, peek at one, answer it.
  Command GetRequest();
  BOOL CheckRequest(Command* pCom);
  void Reply(HRESULT hr);
  HRESULT CallWorker(Command com);
  HRESULT CreateThread();
  void JoinThread();
  virtual void ThreadProc();

  CSource* m_pFilter;  // the source filter (also CBasePin's m_pFilter)

 private:
  std::mutex m_CallLock;  // one caller at a time
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  bool m_bRequest = false;
  Command m_Command = CMD_INIT;
  bool m_bReplied = false;
  HRESULT m_Reply = S_OK;
  std::thread m_Thread;
};

// ---------------------------------------------------------------- factory templates and server
struct AMOVIESETUP_MEDIATYPE {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct AMOVIESETUP_PIN {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
typedef const AMOVIESETUP_FILTER* LPAMOVIESETUP_FILTER;

typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

struct CFactoryTemplate {
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return rclsid == *m_ClsID; }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by each plug-in.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The in-process server of a plug-in (qm_platform_dshow_server, linked into
// plug-ins only). DllGetClassObject and DllCanUnloadNow come from the server;
// the plug-in defines DllRegisterServer and DllUnregisterServer over
// AMovieDllRegisterServer2 and calls DllEntryPoint from a load-time initializer.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;
  static BOOL IsLocked();

 private:
  const CFactoryTemplate* m_pTemplate;
  std::atomic<ULONG> m_cRef{0};
};

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// The plug-in's instance: the base address of its module.
extern HINSTANCE g_hInst;

// Stores g_hInst and runs the templates' initialisation routines.
BOOL DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
// Writes (TRUE) or removes (FALSE) the registry entries of every template.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

// The entry points DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer are declared by the COM layer.
