// The card's reference clock.
#include "filters/video/CardReferenceClock.h"

#include "platform/win/Kernel.h"
#include "sdk/api/Qm4400ruzplay.h"

// Keeps a running time by adding the card timer's progress since the last reading on each
// GetPrivateTime call. SetGraphClock rebases that time on another clock. m_Lock covers the time
// and the last reading together, and ReadTimer takes m_csTimer inside it.
CCardReferenceClock::CCardReferenceClock(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseReferenceClock(pName, pUnk, phr), m_ullLastTimer(GetTickCount()) {}

bool CCardReferenceClock::ReadTimer(uint64_t* pReading) {
  CAutoLock lock(&m_csTimer);
  int64_t reading = 0;
  if (!Norvane_Qm4400ruzplay_GetDirectShowTimer(&reading, static_cast<uint32_t>(m_nCardIndex.load()))) return false;
  *pReading = static_cast<uint64_t>(reading);
  return true;
}

REFERENCE_TIME CCardReferenceClock::GetPrivateTime() {
  CAutoLock lock(&m_Lock);
  uint64_t reading = 0;
  if (ReadTimer(&reading)) {
    // Unsigned arithmetic: the difference wraps as the 64-bit subtraction does.
    uint64_t delta = reading - m_ullLastTimer;
    // The timer wraps at 42 bits: going from 2^42 - 5 to 3 gives a corrected delta of 8 ticks, or
    // 800 units of 100 ns.
    if (static_cast<int64_t>(reading) < static_cast<int64_t>(m_ullLastTimer)) delta += uint64_t{1} << kTimerBits;
    m_ullLastTimer = reading;
    m_rtPrivateTime = static_cast<REFERENCE_TIME>(static_cast<uint64_t>(m_rtPrivateTime) + delta * kTickUnits);
  }
  return m_rtPrivateTime;
}

void CCardReferenceClock::SetGraphClock(IReferenceClock* pClock) {
  IReferenceClock* self = this;
  m_pPreviousGraphClock = m_pGraphClock;
  if (pClock) {
    // The other clock is read without our locks held (it may be this clock).
    IReferenceClock* from = pClock == self ? m_pPreviousGraphClock : pClock;
    REFERENCE_TIME time = 0;
    bool haveTime = from && SUCCEEDED(from->GetTime(&time));
    CAutoLock lock(&m_Lock);
    if (haveTime) m_rtPrivateTime = time;
    // A fresh baseline keeps ticks from before the change out of the adopted time.
    uint64_t reading = 0;
    if (ReadTimer(&reading)) m_ullLastTimer = reading;
  }
  m_pGraphClock = pClock;
}
