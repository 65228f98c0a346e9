// CBaseRenderer and its input pin: pre-roll, scheduling on the clock, end of stream.
#include "platform/dshow/Streams.h"

// Sets the renderer's event when the clock reaches the sample's time; remembers
// that it fired, so that a late wake-up for a cancelled advise renders nothing.
class CBaseRenderer::RenderSignal final : public CBaseObject, public IQmClockSignal {
 public:
  // The handle is borrowed and nothing here closes it, so the event has to outlive the clock's
  // references to this signal.
  explicit RenderSignal(HANDLE event) : CBaseObject(L"Renderer signal"), m_hEvent(event) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IQmClockSignal) return GetInterface(static_cast<IQmClockSignal*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = --m_cRef;
    if (count == 0) delete this;
    return count;
  }
  void STDMETHODCALLTYPE Signal() override {
    // The flag goes up before the event, so that a thread woken by the event already finds Fired()
    // true in PendingDue.
    m_bFired = true;
    SetEvent(m_hEvent);
  }
  bool Fired() const { return m_bFired; }

 private:
  HANDLE m_hEvent;
  std::atomic<bool> m_bFired{false};
  // Starts at 1 for the maker. ScheduleSample moves that reference into m_pRenderSignal when the
  // clock accepts the advise, or releases it when the clock refuses.
  std::atomic<ULONG> m_cRef{1};
};

// Delivers end of stream at the last sample's end time, on the clock's advise thread.
class CBaseRenderer::EndOfStreamSignal final : public CBaseObject, public IQmClockSignal {
 public:
  explicit EndOfStreamSignal(CBaseRenderer* renderer) : CBaseObject(L"End-of-stream signal"), m_pRenderer(renderer) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IQmClockSignal) return GetInterface(static_cast<IQmClockSignal*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = --m_cRef;
    // The count was copied to a local first, because no member may be touched after the delete.
    if (count == 0) delete this;
    return count;
  }
  // The renderer cancels the advise (and so waits for this call) before it goes.
  void STDMETHODCALLTYPE Signal() override { m_pRenderer->OnEndOfStreamTimer(this); }

 private:
  CBaseRenderer* m_pRenderer;
  // The maker's reference moves to m_pEndOfStreamSignal. Whoever clears that pointer under the
  // renderer lock, the firing timer or a cancel, releases it.
  std::atomic<ULONG> m_cRef{1};
};

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass, phr) {
  // Both events start set: a new renderer has no pause to complete and no Receive in progress, so
  // waits on them return at once.
  m_evComplete.Set();
  m_evReceiveIdle.Set();
}

CBaseRenderer::~CBaseRenderer() {
  // Runs before the renderer lock is taken, since a timer that is just firing needs that lock to
  // finish.
  CancelEndOfStreamTimer();
  {
    CAutoLock lock(&m_RendererLock);
    CancelRenderAdvise();
    ClearPendingSample();
  }
  // The pass-through was built on the input pin, so it goes before the pin does.
  delete m_pPosition;
  delete m_pInputPin;
}

// Builds the seeking pass-through on the first request for either interface; the creation lock
// keeps two threads from building one each. Other interfaces go to the base filter.
HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking || riid == IID_IQmRenderedTime) {
    return qmcom::Guarded([&] {
      {
        CAutoLock lock(&m_ObjectCreationLock);
        if (!m_pPosition) {
          // GetPin takes m_ObjectCreationLock again on this thread, so that lock has to allow
          // nested entry by its owner.
          CBasePin* pin = GetPin(0);
          if (!pin) return E_OUTOFMEMORY;
          HRESULT hr = S_OK;
          auto* position = new CRendererPosPassThru(L"Renderer seeking", GetOwner(), &hr, pin);
          if (FAILED(hr)) {
            delete position;
            return hr;
          }
          // Hands over the time of a sample that was rendered before the pass-through existed.
          if (m_bRendered) position->RegisterMediaTime(m_tRenderedStart, m_tRenderedEnd);
          m_pPosition = position;
        }
      }
      return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    });
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The pass-through may be made meanwhile by a seeking query on another
// thread; it is told under the lock of its making, so it never misses a time.
void CBaseRenderer::RegisterRendered(REFERENCE_TIME start, REFERENCE_TIME end) {
  CAutoLock creation(&m_ObjectCreationLock);
  // The time is also kept here, for a pass-through that is made later.
  m_bRendered = true;
  m_tRenderedStart = start;
  m_tRenderedEnd = end;
  if (m_pPosition) m_pPosition->RegisterMediaTime(start, end);
}

// Clears the kept time and the pass-through's time under one lock, so that a pass-through made
// afterwards does not pick up a stale position.
void CBaseRenderer::ForgetRendered() {
  CAutoLock creation(&m_ObjectCreationLock);
  m_bRendered = false;
  m_tRenderedStart = m_tRenderedEnd = 0;
  if (m_pPosition) m_pPosition->ResetMediaTime();
}

int CBaseRenderer::GetPinCount() { return 1; }

CBasePin* CBaseRenderer::GetPin(int n) {
  if (n != 0) return nullptr;
  CAutoLock lock(&m_ObjectCreationLock);
  // The pin is made on first use. When making it fails, m_pInputPin stays null and the next call
  // tries again.
  if (!m_pInputPin) {
    HRESULT hr = S_OK;
    auto* pin = new (std::nothrow) CRendererInputPin(this, &hr, L"In");
    if (pin && FAILED(hr)) {
      delete pin;
      pin = nullptr;
    }
    m_pInputPin = pin;
  }
  return m_pInputPin;
}

// ---------------------------------------------------------------- state changes
HRESULT CBaseRenderer::Stop() {
  return qmcom::Guarded([&] {
    CAutoLock interfaceLock(&m_InterfaceLock);
    if (m_State == State_Stopped) return S_OK;
    // Without a connection there is no Receive to release and no timer to wait for, so only the
    // state and the event change.
    if (!m_pInputPin || !m_pInputPin->IsConnected()) {
      CAutoLock lock(&m_RendererLock);
      m_State = State_Stopped;
      m_evComplete.Set();
      return S_OK;
    }
    HRESULT hr = S_OK;
    {
      // ReceiveSample checks the state and m_bAbort under this same lock, so it sees the stop and
      // the abort as one step.
      CAutoLock lock(&m_RendererLock);
      hr = CBaseFilter::Stop();  // the pin goes inactive, the allocator is decommitted
      if (m_bStreaming) {
        m_bStreaming = FALSE;
        OnStopStreaming();
      }
      // Releases a Receive waiting for Run or for its time.
      m_bAbort = TRUE;
      m_ThreadSignal.Set();
      CancelRenderAdvise();
      m_evComplete.Set();
    }
    // The renderer lock is free again here, and has to be: a firing timer and a waiting Receive
    // both need it before they can finish.
    CancelEndOfStreamTimer();
    WaitForReceiveToComplete();
    CAutoLock lock(&m_RendererLock);
    // The abort is lifted only after Receive has gone idle. Lifted sooner, a Receive that had not
    // yet looked at the flag could go back to waiting, and Stop would wait for it without end.
    ClearPendingSample();
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
    m_SignalTime = 0;
    m_bAbort = FALSE;
    m_ThreadSignal.Reset();
    return hr;
  });
}

// From stopped this starts the pre-roll and stays incomplete until data or the end of stream
// arrives. From running it ends streaming and is complete at once, keeping the pending sample and
// its blocked Receive.
HRESULT CBaseRenderer::Pause() {
  return qmcom::Guarded([&] {
    CAutoLock interfaceLock(&m_InterfaceLock);
    FILTER_STATE old = m_State;
    if (old == State_Paused) return S_OK;
    if (!m_pInputPin || !m_pInputPin->IsConnected()) {
      // Nothing will arrive: paused at once.
      CAutoLock lock(&m_RendererLock);
      m_State = State_Paused;
      m_evComplete.Set();
      return S_OK;
    }
    {
      CAutoLock lock(&m_RendererLock);
      if (old == State_Stopped) {
        m_bAbort = FALSE;
        m_ThreadSignal.Reset();
        ClearPendingSample();
        HRESULT hr = CBaseFilter::Pause();  // the pin goes active, the allocator is committed
        if (FAILED(hr)) return hr;
        // Not complete until a sample or the end of stream arrives.
        if (!m_bEOS) m_evComplete.Reset();
        return S_OK;
      }
      CBaseFilter::Pause();
      if (m_bStreaming) {
        m_bStreaming = FALSE;
        OnStopStreaming();
      }
      // A sample waiting for its time stays pending until the next Run.
      CancelRenderAdvise();
      m_evComplete.Set();
    }
    // Cancelling leaves m_bEOS set and m_bEOSDelivered as it was, so an end of stream not yet
    // delivered is sent again after the next Run.
    CancelEndOfStreamTimer();
    return S_OK;
  });
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME StartTime) {
  return qmcom::Guarded([&] {
    CAutoLock interfaceLock(&m_InterfaceLock);
    if (m_State == State_Running) return S_OK;
    if (!m_pInputPin || !m_pInputPin->IsConnected()) {
      // Nothing will arrive: the stream is complete at once.
      NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
      CAutoLock lock(&m_RendererLock);
      m_tStart = StartTime;
      m_State = State_Running;
      m_evComplete.Set();
      return S_OK;
    }
    // Held from the state change through StartStreaming, so that a Receive on another thread
    // cannot see the running state with streaming half started.
    CAutoLock lock(&m_RendererLock);
    HRESULT hr = CBaseFilter::Run(StartTime);  // pauses first when stopped
    if (FAILED(hr)) return hr;
    StartStreaming();
    return S_OK;
  });
}

HRESULT CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  FILTER_STATE state;
  {
    CAutoLock interfaceLock(&m_InterfaceLock);
    state = m_State;
  }
  *State = state;
  // The wait happens outside the interface lock. The pin's Receive takes that lock on its way to
  // setting m_evComplete, so waiting inside it would hold up the very sample that completes the
  // pause.
  if (state == State_Paused && !m_evComplete.Wait(dwMSecs)) return VFW_S_STATE_INTERMEDIATE;
  return S_OK;
}

// Called with the renderer lock held. It does not render the pre-rolled sample itself: the Receive
// that brought it is still blocked in ReceiveSample, so this schedules the sample and wakes that
// thread when it is due or to be dropped.
void CBaseRenderer::StartStreaming() {
  m_bStreaming = TRUE;
  OnStartStreaming();
  m_evComplete.Set();
  if (m_pMediaSample) {
    CancelRenderAdvise();
    switch (ScheduleSample(m_pMediaSample)) {
      case Schedule::Now:
        m_bRenderNow = TRUE;
        m_RenderEvent.Set();
        break;
      case Schedule::Drop:
        m_bDropSample = TRUE;
        m_RenderEvent.Set();
        break;
      case Schedule::Waiting:
        break;
    }
  } else if (m_bEOS) {
    // The stream ended during the pause with no sample pending, so nothing else would trigger the
    // notification.
    SendEndOfStream();
  }
}

// ---------------------------------------------------------------- samples
HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                           REFERENCE_TIME* ptrEnd) {
  (void)pMediaSample;
  (void)ptrStart;
  (void)ptrEnd;
  // The base answer means "wait for the sample's time". In ScheduleSample, an override's S_OK
  // renders at once and a failure code drops the sample.
  return S_FALSE;
}

// Decides between now, drop and wait, and for a wait leaves exactly one advise recorded for
// CancelRenderAdvise. A missing clock, a sample without a time or a refused advise all lead to
// rendering at once, so the sample is not lost.
CBaseRenderer::Schedule CBaseRenderer::ScheduleSample(IMediaSample* pMediaSample) {
  if (!m_pClock) return Schedule::Now;
  REFERENCE_TIME start = 0, end = 0;
  if (FAILED(pMediaSample->GetTime(&start, &end))) return Schedule::Now;
  HRESULT hr = ShouldDrawSampleNow(pMediaSample, &start, &end);
  if (hr == S_OK) return Schedule::Now;
  if (FAILED(hr)) return Schedule::Drop;

  DWORD_PTR cookie = 0;
  IQmClockAdvise* advise = nullptr;
  if (SUCCEEDED(m_pClock->QueryInterface(IID_IQmClockAdvise, reinterpret_cast<void**>(&advise))) && advise) {
    auto* signal = new (std::nothrow) RenderSignal(m_RenderEvent);
    // The due time is the sum of both times, in units of 100 ns: with m_tStart at 50,000,000 and
    // start at 10,000,000 the signal fires at 60,000,000, one second into the run.
    hr = signal ? advise->AdviseSignal(m_tStart, start, signal, &cookie) : E_OUTOFMEMORY;
    advise->Release();
    if (FAILED(hr)) {
      if (signal) signal->Release();
      return Schedule::Now;  // a time at or before 0 is due already
    }
    m_pRenderSignal = signal;
    m_bHandleAdvise = FALSE;
  } else {
    // Only a clock of this module can set this module's event.
    hr = m_pClock->AdviseTime(m_tStart, start, static_cast<HEVENT>(static_cast<HANDLE>(m_RenderEvent)), &cookie);
    if (FAILED(hr)) return Schedule::Now;
    m_bHandleAdvise = TRUE;
  }
  m_dwAdvise = cookie;
  // The clock that issued the cookie is kept with a reference of its own, because Unadvise must go
  // to that clock even if m_pClock is replaced in the meantime.
  m_pAdviseClock = m_pClock;
  m_pAdviseClock->AddRef();
  return Schedule::Waiting;
}

// Can be called with nothing scheduled, as each part is checked or simply cleared. Callers hold
// the renderer lock.
void CBaseRenderer::CancelRenderAdvise() {
  if (m_pAdviseClock) {
    // The render signal takes no lock, so this may wait for it under ours.
    if (m_dwAdvise) m_pAdviseClock->Unadvise(m_dwAdvise);
    m_pAdviseClock->Release();
    m_pAdviseClock = nullptr;
  }
  m_dwAdvise = 0;
  if (m_pRenderSignal) {
    m_pRenderSignal->Release();
    m_pRenderSignal = nullptr;
  }
  m_bHandleAdvise = FALSE;
  m_bRenderNow = FALSE;
  // Reset comes after Unadvise, since a signal that fires while being cancelled may still set the
  // event.
  m_RenderEvent.Reset();
}

// Tells a real wake-up from a leftover one. A forced render counts at once, a handle advise is
// taken at its word, and a signal advise counts only if the current signal object has fired.
BOOL CBaseRenderer::PendingDue() const {
  if (m_bRenderNow) return TRUE;
  if (!m_dwAdvise) return FALSE;
  return m_bHandleAdvise || (m_pRenderSignal && m_pRenderSignal->Fired());
}

// Gives back the reference taken in ReceiveSample. The null pointer also tells a blocked Receive
// that its sample is gone.
void CBaseRenderer::ClearPendingSample() {
  if (m_pMediaSample) {
    m_pMediaSample->Release();
    m_pMediaSample = nullptr;
  }
  m_bDropSample = FALSE;
}

// Ends a Receive with the renderer lock held. The idle event is what Stop and BeginFlush wait for,
// so it is set last, after the sample and the advise are gone.
void CBaseRenderer::FinishReceive() {
  CancelRenderAdvise();
  ClearPendingSample();
  m_bInReceive = FALSE;
  m_evReceiveIdle.Set();
}

// Must not be called while holding m_RendererLock: the Receive being waited for needs that lock to
// reach FinishReceive.
void CBaseRenderer::WaitForReceiveToComplete() { m_evReceiveIdle.Wait(INFINITE); }

// Needs the renderer lock and a pending sample. It notes the sample's times, runs the derived
// class's rendering steps in order and releases the sample.
void CBaseRenderer::RenderPending() {
  IMediaSample* sample = m_pMediaSample;
  REFERENCE_TIME start = 0, end = 0;
  HRESULT hrTime = sample->GetTime(&start, &end);
  if (SUCCEEDED(hrTime)) {
    // Only S_OK comes with an end time; other success codes leave just the start. For a sample
    // from 400,000 to 800,000 the end of stream is due at 800,000, without an end at 400,000. A
    // sample with no time keeps the previous value.
    m_SignalTime = hrTime == S_OK ? end : start;
    RegisterRendered(start, end);
  }
  PrepareRender();
  OnRenderStart(sample);
  DoRenderSample(sample);
  OnRenderEnd(sample);
  ClearPendingSample();
  // An end of stream that arrived while this sample was pending was only noted by EndOfStream; it
  // goes out now.
  if (m_bEOS) SendEndOfStream();
}

HRESULT CBaseRenderer::Receive(IMediaSample* pMediaSample) {
  if (!pMediaSample) return E_POINTER;
  try {
    return ReceiveSample(pMediaSample);
  } catch (...) {
    // A derived method threw: this Receive is over, and Stop must not wait for it.
    CAutoLock lock(&m_RendererLock);
    // The flag shows whether the exception came after the sample was taken over. Before that point
    // there is nothing to undo.
    if (m_bInReceive) FinishReceive();
    throw;
  }
}

HRESULT CBaseRenderer::ReceiveSample(IMediaSample* pMediaSample) {
  {
    CAutoLock lock(&m_RendererLock);
    if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
    if (m_pInputPin->IsFlushing()) return S_FALSE;
    // One sample at a time, and none after the end of stream until Stop or EndFlush clears m_bEOS.
    if (m_pMediaSample || m_bEOS || m_bAbort) return E_UNEXPECTED;
    m_pMediaSample = pMediaSample;
    m_pMediaSample->AddRef();
    m_bInReceive = TRUE;
    // Reset together with m_bInReceive under the lock. From here every way out has to pass through
    // FinishReceive, or Stop and BeginFlush would wait forever.
    m_evReceiveIdle.Reset();
    m_bRenderNow = FALSE;
    m_bDropSample = FALSE;
    m_RenderEvent.Reset();
    if (m_State == State_Paused) {
      // Pre-roll: the first sample since Pause or a flush; Run renders it again.
      OnReceiveFirstSample(pMediaSample);
      m_evComplete.Set();
    } else {
      switch (ScheduleSample(pMediaSample)) {
        case Schedule::Now:
          RenderPending();
          FinishReceive();
          return S_OK;
        case Schedule::Drop:
          FinishReceive();
          return S_OK;
        case Schedule::Waiting:
          break;
      }
    }
  }
  HANDLE handles[2] = {m_RenderEvent, m_ThreadSignal};
  for (;;) {
    // Both a paused pre-roll and a scheduled sample wait here without the lock, so that Run,
    // Pause, Stop and a flush can get in and change what happens to the sample.
    DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    CAutoLock lock(&m_RendererLock);
    // An aborted, flushed or dropped sample ends with S_OK but is not rendered.
    if (m_bAbort || !m_pMediaSample || m_bDropSample || result == WAIT_FAILED) {
      FinishReceive();
      return S_OK;
    }
    // m_bStreaming is checked because Pause may have come between the wake-up and taking the lock;
    // the sample then stays for the next Run.
    if (result == WAIT_OBJECT_0 && m_bStreaming && PendingDue()) {
      RenderPending();
      FinishReceive();
      return S_OK;
    }
    // Woken for an advise cancelled meanwhile: wait again.
  }
}

// ---------------------------------------------------------------- end of stream
HRESULT CBaseRenderer::EndOfStream() {
  CAutoLock lock(&m_RendererLock);
  // A repeated end of stream is accepted and ignored.
  if (m_State == State_Stopped || m_bEOS) return S_OK;
  m_bEOS = TRUE;
  if (m_pMediaSample) return S_OK;  // follows the pending sample's rendering
  if (m_State == State_Running) SendEndOfStream();
  else m_evComplete.Set();  // paused: the pause completes
  return S_OK;
}

HRESULT CBaseRenderer::SendEndOfStream() {
  CAutoLock lock(&m_RendererLock);
  // Allows one timer and one delivery for each end of stream, although StartStreaming,
  // RenderPending and EndOfStream may all call this.
  if (!m_bEOS || m_bEOSDelivered || m_EndOfStreamTimer) return S_OK;
  if (!m_pClock) {
    NotifyEndOfStream();
    return S_OK;
  }
  REFERENCE_TIME now = 0;
  // With m_tStart at 50,000,000 and m_SignalTime at 800,000 the end is due at 50,800,000: at
  // 50,900,000 it is sent at once, at 50,300,000 a timer is set. Whenever no timer can be set, the
  // end is sent early rather than lost.
  if (FAILED(m_pClock->GetTime(&now)) || now >= m_tStart + m_SignalTime) {
    NotifyEndOfStream();
    return S_OK;
  }
  IQmClockAdvise* advise = nullptr;
  if (FAILED(m_pClock->QueryInterface(IID_IQmClockAdvise, reinterpret_cast<void**>(&advise))) || !advise) {
    NotifyEndOfStream();
    return S_OK;
  }
  auto* signal = new (std::nothrow) EndOfStreamSignal(this);
  DWORD_PTR cookie = 0;
  HRESULT hr = signal ? advise->AdviseSignal(m_tStart, m_SignalTime, signal, &cookie) : E_OUTOFMEMORY;
  advise->Release();
  if (FAILED(hr)) {
    if (signal) signal->Release();
    NotifyEndOfStream();
    return S_OK;
  }
  // Stored before the renderer lock is released. A signal firing right away on the clock's thread
  // blocks in OnEndOfStreamTimer until the pointer it is compared with is in place.
  m_EndOfStreamTimer = cookie;
  m_pEndOfStreamSignal = signal;
  m_pClock->AddRef();
  // A fired timer's clock, had no cancel given it back yet (its advise is over).
  if (m_pTimerClock) m_pTimerClock->Release();
  m_pTimerClock = m_pClock;
  return S_OK;
}

void CBaseRenderer::OnEndOfStreamTimer(EndOfStreamSignal* pSignal) {
  {
    CAutoLock lock(&m_RendererLock);
    if (pSignal != m_pEndOfStreamSignal) return;  // cancelled meanwhile
    m_EndOfStreamTimer = 0;
    m_pEndOfStreamSignal = nullptr;
    // m_pTimerClock stays: this runs on the clock's advise thread, where the
    // last reference must not go (the clock would join its own thread). The
    // next cancel (Stop, flush or destruction) gives it back.
    if (m_bEOS && !m_bEOSDelivered) NotifyEndOfStream();
  }
  // Gives back the maker's reference, which this call took over by clearing m_pEndOfStreamSignal.
  pSignal->Release();  // the clock holds its own reference during the call
}

void CBaseRenderer::CancelEndOfStreamTimer() {
  DWORD_PTR cookie = 0;
  IReferenceClock* clock = nullptr;
  EndOfStreamSignal* signal = nullptr;
  {
    // Moves cookie, clock and signal out in one locked step, so that a second cancel or a timer
    // firing now finds nothing left to release twice.
    CAutoLock lock(&m_RendererLock);
    cookie = m_EndOfStreamTimer;
    m_EndOfStreamTimer = 0;
    clock = m_pTimerClock;
    m_pTimerClock = nullptr;
    signal = m_pEndOfStreamSignal;
    m_pEndOfStreamSignal = nullptr;
  }
  // Without our lock: Unadvise waits for a firing signal, which takes it.
  if (clock) {
    // The cookie is 0 when the timer has already fired; then only the kept clock reference is
    // given back.
    if (cookie) clock->Unadvise(cookie);
    clock->Release();
  }
  if (signal) signal->Release();
}

void CBaseRenderer::NotifyEndOfStream() {
  CAutoLock lock(&m_RendererLock);
  // Blocks further sends until Stop or EndFlush clears the flag.
  m_bEOSDelivered = TRUE;
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

// ---------------------------------------------------------------- connection and flushing
HRESULT CBaseRenderer::CompleteConnect(IPin* pReceivePin) {
  (void)pReceivePin;
  return S_OK;
}

HRESULT CBaseRenderer::BreakConnect() { return S_OK; }

HRESULT CBaseRenderer::Inactive() {
  ForgetRendered();
  CAutoLock lock(&m_RendererLock);
  ClearPendingSample();
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  {
    CAutoLock lock(&m_RendererLock);
    // The flush throws the pre-rolled sample away, so a paused renderer is incomplete again until
    // new data or an end of stream arrives.
    if (m_State == State_Paused) m_evComplete.Reset();
    CancelRenderAdvise();
    m_bAbort = TRUE;
    m_ThreadSignal.Set();
    ClearPendingSample();
  }
  CancelEndOfStreamTimer();
  WaitForReceiveToComplete();
  CAutoLock lock(&m_RendererLock);
  // As in Stop, the abort is lifted only once Receive is idle. From here to EndFlush the pin's
  // flushing state turns samples away.
  m_bAbort = FALSE;
  m_ThreadSignal.Reset();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  CancelEndOfStreamTimer();
  CAutoLock lock(&m_RendererLock);
  // Clears the old stream's end and its last sample time, so that samples are accepted again and a
  // new end of stream can be delivered.
  m_bEOS = FALSE;
  m_bEOSDelivered = FALSE;
  m_SignalTime = 0;
  ForgetRendered();
  return S_OK;
}

// ---------------------------------------------------------------- CRendererInputPin
CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name)
    : CBaseInputPin(L"Renderer input pin", pRenderer, &pRenderer->m_InterfaceLock, phr, Name),
      m_pRenderer(pRenderer) {}

HRESULT CRendererInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  return qmcom::Guarded([&] {
    HRESULT hr;
    {
      // Held only for the base class's checks. The renderer's Receive may block until Run or until
      // the sample's time, and keeping this lock would shut out the Run or Stop that releases it.
      CAutoLock lock(&m_pRenderer->m_InterfaceLock);
      hr = CBaseInputPin::Receive(pSample);
    }
    if (hr != S_OK) return hr;
    return m_pRenderer->Receive(pSample);
  });
}

HRESULT CRendererInputPin::EndOfStream() {
  return qmcom::Guarded([&] {
    // Interface lock first, then renderer lock: the same order as in Stop, Pause and Run.
    // Reversing it could deadlock with them.
    CAutoLock interfaceLock(&m_pRenderer->m_InterfaceLock);
    CAutoLock lock(&m_pRenderer->m_RendererLock);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    hr = m_pRenderer->EndOfStream();
    if (SUCCEEDED(hr)) hr = CBaseInputPin::EndOfStream();
    return hr;
  });
}

HRESULT CRendererInputPin::BeginFlush() {
  return qmcom::Guarded([&] {
    CAutoLock interfaceLock(&m_pRenderer->m_InterfaceLock);
    {
      CAutoLock lock(&m_pRenderer->m_RendererLock);
      // The pin enters its flushing state before the renderer drops its sample, so no new sample
      // slips in behind the flush.
      CBaseInputPin::BeginFlush();
    }
    return m_pRenderer->BeginFlush();
  });
}

HRESULT CRendererInputPin::EndFlush() {
  return qmcom::Guarded([&] {
    CAutoLock interfaceLock(&m_pRenderer->m_InterfaceLock);
    // The renderer's state is cleared while the pin is still flushing, so the first sample of the
    // new stream meets no leftovers.
    HRESULT hr = m_pRenderer->EndFlush();
    CAutoLock lock(&m_pRenderer->m_RendererLock);
    CBaseInputPin::EndFlush();
    return hr;
  });
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::BreakConnect() {
  HRESULT hr = m_pRenderer->BreakConnect();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Active() {
  HRESULT hr = CBaseInputPin::Active();
  if (FAILED(hr)) return hr;
  return m_pRenderer->Active();
}

HRESULT CRendererInputPin::Inactive() {
  // The renderer's result is ignored, so the base pin is deactivated in any case.
  m_pRenderer->Inactive();
  return CBaseInputPin::Inactive();
}
