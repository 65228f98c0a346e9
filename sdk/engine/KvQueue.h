// The bounded record queue of the engine's frame paths and of the DMA
// scheduler, and the scoped lock over a critical section.
//
// CKvQueue<T> is a ring of records copied in and out by value, with its own
// lock, a blocking read with a time-out and a not-empty event. The event is
// set by Push only when a reader has announced that it waits (the waiting
// flag), and reset when the queue becomes empty. No allocation happens after
// SetCapacity; the lock is never held across a wait.
#pragma once

#include <cstring>
#include <new>

#include "platform/win/Kernel.h"

// Enters a critical section for the life of the scope.
class CKvLock {
 public:
  explicit CKvLock(CRITICAL_SECTION* section) : m_pSection(section) { EnterCriticalSection(m_pSection); }
  virtual ~CKvLock() { LeaveCriticalSection(m_pSection); }
  CKvLock(const CKvLock&) = delete;
  CKvLock& operator=(const CKvLock&) = delete;

 private:
  CRITICAL_SECTION* m_pSection;
};

template <class T>
class CKvQueue {
 public:
  static constexpr DWORD kDefaultWaitTime = 10000;

  explicit CKvQueue(DWORD waitTime = kDefaultWaitTime)
      : m_pStorage(nullptr),
        m_nCapacity(0),
        m_nHead(0),
        m_nTail(0),
        m_nCount(0),
        m_dwWaitTime(waitTime),
        m_hNotEmpty(CreateEvent(nullptr, TRUE, FALSE, static_cast<const wchar_t*>(nullptr))),
        m_nWaiting(0) {
    InitializeCriticalSection(&m_csLock);
  }

  virtual ~CKvQueue() {
    if (m_hNotEmpty) CloseHandle(m_hNotEmpty);
    delete[] m_pStorage;
    DeleteCriticalSection(&m_csLock);
  }

  CKvQueue(const CKvQueue&) = delete;
  CKvQueue& operator=(const CKvQueue&) = delete;

  // A capacity not above the current one keeps the storage; a larger one
  // replaces it by zero-filled records. Head, tail and count stay: callers
  // use it on an empty queue, whose ring then starts again at slot 0 (so
  // that head and tail stay below a smaller capacity). 0 when the larger
  // storage cannot be had.
  int SetCapacity(int n) {
    CKvLock lock(&m_csLock);
    if (n < 0) return 0;
    if (Count() == 0) m_nHead = m_nTail = 0;
    if (n <= m_nCapacity) {
      m_nCapacity = n;
      return 1;
    }
    T* storage = new (std::nothrow) T[static_cast<size_t>(n)];
    if (!storage) return 0;
    memset(static_cast<void*>(storage), 0, sizeof(T) * static_cast<size_t>(n));
    delete[] m_pStorage;
    m_pStorage = storage;
    m_nCapacity = n;
    return 1;
  }

  int Push(T record) {
    CKvLock lock(&m_csLock);
    if (Count() >= m_nCapacity) return 0;
    m_pStorage[m_nTail] = record;
    m_nTail = Next(m_nTail);
    SetCount(Count() + 1);
    if (m_nWaiting == 1) {
      SetEvent(m_hNotEmpty);
      m_nWaiting = 0;
    }
    return 1;
  }

  // Drops the oldest record without copying it.
  int Pop() {
    CKvLock lock(&m_csLock);
    if (Count() == 0) return 0;
    TakeOldest(nullptr);
    return 1;
  }

  // Takes the oldest record; with wait non-zero an empty queue is waited
  // for up to the wait time, once.
  int Get(T* out, int wait) { return Take(out, wait, true); }

  // As Get, but the record stays in the queue.
  int Front(T* out, int wait) { return Take(out, wait, false); }

  // Walks the queue without the lock: the record at head + position, and
  // position + 1 (or -1 after the last record). Null at a position that is
  // negative or not below the count.
  T* GetNext(int& position) {
    const int count = Count();
    if (position < 0 || position >= count) return nullptr;
    T* record = &m_pStorage[(m_nHead + position) % m_nCapacity];
    position = (position + 1 < count) ? position + 1 : -1;
    return record;
  }

  int GetCount() const { return Count(); }
  int IsEmpty() const { return Count() == 0 ? 1 : 0; }
  int IsFull() const { return Count() >= m_nCapacity ? 1 : 0; }
  int GetCapacity() const { return m_nCapacity; }
  DWORD GetWaitTime() const { return m_dwWaitTime; }
  // The not-empty event and the waiting flag, for those who watch the wake rule.
  HANDLE GetNotEmptyEvent() const { return m_hNotEmpty; }
  int IsReaderWaiting() {
    CKvLock lock(&m_csLock);
    return m_nWaiting;
  }

 private:
  int Next(int index) const { return index + 1 >= m_nCapacity ? 0 : index + 1; }
  // The count is written under the lock and may be read without it.
  int Count() const { return __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE); }
  void SetCount(int count) { __atomic_store_n(&m_nCount, count, __ATOMIC_RELEASE); }

  void TakeOldest(T* out) {
    if (out) *out = m_pStorage[m_nHead];
    m_nHead = Next(m_nHead);
    SetCount(Count() - 1);
    if (Count() == 0) ResetEvent(m_hNotEmpty);
  }

  int Take(T* out, int wait, bool remove) {
    EnterCriticalSection(&m_csLock);
    if (Count() == 0) {
      if (!wait) {
        LeaveCriticalSection(&m_csLock);
        return 0;
      }
      m_nWaiting = 1;
      LeaveCriticalSection(&m_csLock);
      if (WaitForSingleObject(m_hNotEmpty, m_dwWaitTime) != WAIT_OBJECT_0) return 0;
      EnterCriticalSection(&m_csLock);
      if (Count() == 0) {
        LeaveCriticalSection(&m_csLock);
        return 0;
      }
    }
    if (remove) {
      TakeOldest(out);
    } else if (out) {
      *out = m_pStorage[m_nHead];
    }
    LeaveCriticalSection(&m_csLock);
    return 1;
  }

  T* m_pStorage;
  int m_nCapacity;
  int m_nHead;
  int m_nTail;
  int m_nCount;
  DWORD m_dwWaitTime;
  HANDLE m_hNotEmpty;
  int m_nWaiting;
  CRITICAL_SECTION m_csLock;
};
