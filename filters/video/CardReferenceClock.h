// The card's reference clock: a DirectShow clock that follows the card timer
// (10-us ticks, 42 bits used) read through the card library. Embedded in the
// video renderer, which is its outer object.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dshow/Streams.h"

class CCardReferenceClock : public CBaseReferenceClock {
 public:
  CCardReferenceClock(const wchar_t* pName, LPUNKNOWN pUnk, HRESULT* phr);
  // The advise thread reads the card timer through this clock's members: it
  // ends before they go.
  ~CCardReferenceClock() override { StopAdviseThread(); }

  // The card timer's progress since the previous reading, in 100 ns, added to
  // the clock's own time; a failed timer read leaves the time where it is.
  REFERENCE_TIME GetPrivateTime() override;
  // The clock given to the filter's SetSyncSource: the card clock continues
  // from the time of the clock it replaces, or follows another clock's time.
  void SetGraphClock(IReferenceClock* pClock);
  void SetCardIndex(int nCardIndex) { m_nCardIndex = nCardIndex; }
  void SetOutputMode(int nOutputMode) { m_nOutputMode = nOutputMode; }
  int CardIndex() const { return m_nCardIndex; }

  // One tick of the card timer in 100-ns units, and the timer's width.
  static constexpr int64_t kTickUnits = 100;
  static constexpr int kTimerBits = 42;

 private:
  friend struct CardReferenceClockPeek;
  // Reads the card timer (under m_csTimer); false when the read fails.
  bool ReadTimer(uint64_t* pReading);

  CCritSec m_csTimer;                    // serialises reads of the card timer
  std::atomic<int> m_nCardIndex{0};      // the card whose timer is read
  uint64_t m_ullLastTimer;               // the previous reading (under m_Lock)
  REFERENCE_TIME m_rtPrivateTime = 0;    // the clock's own time (under m_Lock)
  IReferenceClock* m_pGraphClock = nullptr;          // not referenced
  IReferenceClock* m_pPreviousGraphClock = nullptr;  // not referenced
  std::atomic<int> m_nOutputMode{4096};  // stored; nothing reads it
};
