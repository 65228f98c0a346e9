// The advise schedule, the base reference clock with its advise thread, and the system clock.
#include <time.h>

#include <algorithm>

#include "platform/dshow/Streams.h"
#include "platform/win/ThreadName.h"

namespace {
// Signals of a periodic advise that fell behind: at most this many calls per pass.
constexpr LONGLONG kMaxSignalCatchUp = 100;
// The advise thread looks again at least this often (ms), for clocks whose time jumps.
constexpr DWORD kMaxAdviseWaitMs = 1000;
}  // namespace

// ---------------------------------------------------------------- CAMSchedule
CAMSchedule::CAMSchedule() : CBaseObject(L"Advise schedule") {}

// A packet still registered owns a reference to its signal, taken in AddAdvisePacket.
CAMSchedule::~CAMSchedule() {
  for (Packet& p : m_Packets)
    if (p.signal) p.signal->Release();
}

DWORD_PTR CAMSchedule::AddAdvisePacket(REFERENCE_TIME time, REFERENCE_TIME period, Kind kind, HANDLE handle,
                                       IQmClockSignal* signal) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  Packet p{m_NextCookie, time, period, kind, handle, signal};
  // The list stays sorted by due time, so the front is always next. upper_bound puts a packet
  // behind others of the same time, so equal ones fire in the order they were added.
  auto at = std::upper_bound(m_Packets.begin(), m_Packets.end(), time,
                             [](REFERENCE_TIME t, const Packet& q) { return t < q.time; });
  m_Packets.insert(at, p);  // may throw: the cookie is only used once inserted
  // Taken only after the insert, so an insert that throws leaves no stray reference.
  if (signal) signal->AddRef();
  return m_NextCookie++;
}

// Removes the packet and waits for a firing in progress. S_FALSE means the cookie is not
// registered, which is also the case for a one-shot advise that has already fired.
HRESULT CAMSchedule::Unadvise(DWORD_PTR cookie) {
  IQmClockSignal* release = nullptr;
  bool found = false;
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    auto it = std::find_if(m_Packets.begin(), m_Packets.end(), [cookie](const Packet& p) { return p.cookie == cookie; });
    if (it != m_Packets.end()) {
      release = it->signal;
      m_Packets.erase(it);
      found = true;
    }
    // Once Unadvise returns, the advise is not being fired any more (unless this
    // is the advise thread itself, inside the firing).
    while (std::find(m_Firing.begin(), m_Firing.end(), cookie) != m_Firing.end() &&
           m_FiringThread != std::this_thread::get_id())
      m_FiringDone.wait(lock);
  }
  // Done without the lock, since the last release runs the signal's destructor, which is foreign
  // code.
  if (release) release->Release();
  return found ? S_OK : S_FALSE;
}

REFERENCE_TIME CAMSchedule::GetNextAdviseTime() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // MAX_TIME stands for an empty schedule, and the advise thread tests for it.
  return m_Packets.empty() ? MAX_TIME : m_Packets.front().time;
}

size_t CAMSchedule::GetAdviseCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Packets.size();
}

// Collects the due packets under the lock, fires them without it, and returns the next due time.
// Signal may therefore add or remove advises without deadlocking on m_Mutex.
REFERENCE_TIME CAMSchedule::Advise(REFERENCE_TIME rtNow) {
  struct Firing {
    Kind kind;
    HANDLE handle;
    IQmClockSignal* signal;  // a reference of its own
    LONGLONG count;
  };
  std::vector<Firing> firings;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    while (!m_Packets.empty() && m_Packets.front().time <= rtNow) {
      Packet p = m_Packets.front();
      m_Packets.erase(m_Packets.begin());
      LONGLONG count = 1;
      if (p.period > 0) {
        // One release per period elapsed, then due again a whole period later.
        count = (rtNow - p.time) / p.period + 1;
        // Due at 100 with a period of 30 and a time of 170 gives a count of 3 (for 100, 130 and
        // 160) and a new time of 190. That is past rtNow, so the loop cannot meet the packet
        // again.
        p.time += count * p.period;
        // The packet going back into the list needs a reference besides the one the firing
        // releases. A one-shot packet simply passes its own on.
        if (p.signal) p.signal->AddRef();
        auto at = std::upper_bound(m_Packets.begin(), m_Packets.end(), p.time,
                                   [](REFERENCE_TIME t, const Packet& q) { return t < q.time; });
        m_Packets.insert(at, p);
      }
      firings.push_back({p.kind, p.handle, p.signal, count});
      // Recorded so that Unadvise can wait for this firing even though the packet may have left
      // the list.
      m_Firing.push_back(p.cookie);
    }
    // Lets Unadvise recognise a call made from inside Signal, which would otherwise wait for
    // itself forever.
    m_FiringThread = std::this_thread::get_id();
  }
  for (Firing& f : firings) {
    switch (f.kind) {
      case Kind::Event:
        SetEvent(f.handle);
        break;
      case Kind::Semaphore:
        // The count is clamped because ReleaseSemaphore takes a LONG.
        ReleaseSemaphore(f.handle, static_cast<LONG>(std::min<LONGLONG>(f.count, 0x7FFFFFFF)), nullptr);
        break;
      case Kind::Signal:
        // After a long stall with 250 periods due, the signal is called 100 times and the other
        // 150 are dropped, since the packet's time has already moved on.
        for (LONGLONG i = 0; i < std::min(f.count, kMaxSignalCatchUp); ++i) f.signal->Signal();
        break;
    }
    if (f.signal) f.signal->Release();
  }
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Ends the firing and wakes every Unadvise waiting for it.
  m_Firing.clear();
  m_FiringThread = std::thread::id();
  m_FiringDone.notify_all();
  // Read again after the firing, because callbacks and other threads may have changed the list
  // meanwhile.
  return m_Packets.empty() ? MAX_TIME : m_Packets.front().time;
}

// ---------------------------------------------------------------- CBaseReferenceClock
CBaseReferenceClock::CBaseReferenceClock(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr, CAMSchedule* pSched)
    : CUnknown(pName, pUnk, phr), m_pSchedule(pSched ? pSched : new CAMSchedule), m_bOwnSchedule(!pSched) {
  // A thread that cannot start is reported through phr as E_FAIL; the object itself is still
  // constructed and must be released.
  try {
    m_Thread = std::thread([this] {
      qmwin::NameCurrentThread("ds clock");
      AdviseThread();
    });
  } catch (...) {
    if (phr) *phr = E_FAIL;
  }
}

// The thread uses the schedule, so it is stopped first. Normally NonDelegatingRelease has done
// that already, and the second stop finds nothing to join.
CBaseReferenceClock::~CBaseReferenceClock() {
  StopAdviseThread();
  // A schedule passed in stays the caller's and must outlive the clock.
  if (m_bOwnSchedule) delete m_pSchedule;
}

void CBaseReferenceClock::StopAdviseThread() {
  // The flag is set before the wake, so that the thread finds it when its wait ends.
  m_bExit = true;
  m_WakeEvent.Set();
  if (m_Thread.joinable()) m_Thread.join();
}

ULONG CBaseReferenceClock::NonDelegatingRelease() {
  LONG count = --m_cRef;
  if (count != 0) return static_cast<ULONG>(count < 1 ? 1 : count);
  // Keeps the count above zero during teardown, so a balanced AddRef and Release by the thread or
  // a destructor does not start a second delete.
  m_cRef = 1;
  // Before the derived part goes: the thread may be reading GetPrivateTime.
  StopAdviseThread();
  delete this;
  return 0;
}

HRESULT CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  if (riid == IID_IQmClockAdvise) return GetInterface(static_cast<IQmClockAdvise*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Converts to units of 100 ns: 2 s and 500 ns give 20,000,005. The monotonic clock is unaffected
  // by changes of the wall clock.
  return static_cast<REFERENCE_TIME>(ts.tv_sec) * UNITS + ts.tv_nsec / 100;
}

HRESULT CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_Lock);
    REFERENCE_TIME now = GetPrivateTime();
    HRESULT hr = S_OK;
    // The reported time never runs backwards. If the private time reads 900 after 1000 was given
    // out, the caller gets 1000 again with S_FALSE.
    if (!m_bHaveTime || now > m_rtLastGotTime) {
      m_rtLastGotTime = now;
      m_bHaveTime = true;
    } else {
      hr = S_FALSE;
    }
    *pTime = m_rtLastGotTime;
    return hr;
  });
}

HRESULT CBaseReferenceClock::AddAdvise(REFERENCE_TIME time, REFERENCE_TIME period, CAMSchedule::Kind kind,
                                       HANDLE handle, IQmClockSignal* signal, DWORD_PTR* pdwAdviseCookie) {
  return qmcom::Guarded([&] {
    *pdwAdviseCookie = m_pSchedule->AddAdvisePacket(time, period, kind, handle, signal);
    // The thread may be in a wait computed before this packet existed, up to kMaxAdviseWaitMs
    // long, and a near due time would be missed without this.
    TriggerThread();
    return S_OK;
  });
}

HRESULT CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                        DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  REFERENCE_TIME due = 0;
  // The due time is the sum of both parts and must be positive without overflowing: a base of 100
  // with a stream time of -100 gives 0 and is refused.
  if (!hEvent || __builtin_add_overflow(baseTime, streamTime, &due) || due <= 0) return E_INVALIDARG;
  return AddAdvise(due, 0, CAMSchedule::Kind::Event, hEvent, nullptr, pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                            HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  // The period must be positive because the schedule treats a period of 0 as a one-shot advise.
  if (!hSemaphore || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
  return AddAdvise(startTime, periodTime, CAMSchedule::Kind::Semaphore, hSemaphore, nullptr, pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::AdviseSignal(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, IQmClockSignal* pSignal,
                                          DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  REFERENCE_TIME due = 0;
  if (!pSignal || __builtin_add_overflow(baseTime, streamTime, &due) || due <= 0) return E_INVALIDARG;
  // Like AdviseTime, but the schedule calls the signal on the advise thread, so a slow Signal
  // delays the other advises.
  return AddAdvise(due, 0, CAMSchedule::Kind::Signal, nullptr, pSignal, pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::AdvisePeriodicSignal(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                  IQmClockSignal* pSignal, DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  if (!pSignal || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
  return AddAdvise(startTime, periodTime, CAMSchedule::Kind::Signal, nullptr, pSignal, pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  // May block until a firing of this advise has finished, so the caller must not hold a lock that
  // the signal needs.
  return qmcom::Guarded([&] { return m_pSchedule->Unadvise(dwAdviseCookie); });
}

void CBaseReferenceClock::AdviseThread() {
  while (!m_bExit) {
    // Used when nothing is registered, and the upper bound otherwise.
    DWORD waitMs = kMaxAdviseWaitMs;
    // The time is read only while advises are registered, so that an idle
    // clock never calls into a derived class under construction or destruction.
    if (m_pSchedule->GetNextAdviseTime() != MAX_TIME) {
      REFERENCE_TIME now = 0;
      GetTime(&now);
      REFERENCE_TIME next = MAX_TIME;
      // An exception leaving the thread function would end the process. Instead, the pass is
      // repeated after a wait of 1 ms.
      try {
        next = m_pSchedule->Advise(now);
      } catch (...) {
        next = now + MILLISECONDS;
      }
      if (next != MAX_TIME) {
        // The wait is rounded up to whole milliseconds, so a delta of 2 * MILLISECONDS + 1 waits
        // 3. Rounding down would wake the thread too early and make it spin until the advise is
        // due.
        REFERENCE_TIME delta = next - now;
        if (delta <= 0) waitMs = 0;
        else waitMs = static_cast<DWORD>(std::min<REFERENCE_TIME>((delta + MILLISECONDS - 1) / MILLISECONDS, kMaxAdviseWaitMs));
      }
    }
    m_WakeEvent.Wait(waitMs);
  }
}

// ---------------------------------------------------------------- CSystemClock
CSystemClock::CSystemClock(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr) : CBaseReferenceClock(pName, pUnk, phr) {}

CUnknown* CSystemClock::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // The base constructor allocates a schedule and can throw, so exceptions are turned into a code
  // in phr and a null result.
  try {
    return new CSystemClock(L"System clock", pUnk, phr);
  } catch (const std::bad_alloc&) {
    if (phr) *phr = E_OUTOFMEMORY;
  } catch (...) {
    if (phr) *phr = E_FAIL;
  }
  return nullptr;
}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CBaseReferenceClock::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSystemClock::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = CLSID_SystemClock;
  return S_OK;
}
