// Scoped lock of the dispatch layer over one of its critical sections: made
// without locking, locked with an infinite wait, released when it goes out
// of scope (on a normal return and when an exception passes).
#pragma once

#include "platform/win/Kernel.h"

class CDispatchLock {
 public:
  explicit CDispatchLock(CRITICAL_SECTION* section) : m_pSection(section) {}
  ~CDispatchLock() { Unlock(); }
  CDispatchLock(const CDispatchLock&) = delete;
  CDispatchLock& operator=(const CDispatchLock&) = delete;

  void Lock() {
    if (!m_bLocked) {
      ::EnterCriticalSection(m_pSection);
      m_bLocked = true;
    }
  }
  void Unlock() {
    if (m_bLocked) {
      m_bLocked = false;
      ::LeaveCriticalSection(m_pSection);
    }
  }

 private:
  CRITICAL_SECTION* m_pSection;
  bool m_bLocked = false;
};
