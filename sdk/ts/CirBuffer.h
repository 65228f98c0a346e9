// A byte ring with its own lock and all-or-nothing reads and writes, between
// one writer thread and one reader thread (the record rings of the program
// engine, the IP receiver's ring).
//
// Each side takes the lock to look at the counts, copies outside it (the
// writer only into free bytes, the reader only out of stored ones) and takes
// it again to move its index and the stored count. Clear, Allocate and
// FreeStorage belong to the owner while no other thread uses the ring.
#pragma once

#include <cstdint>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class CCirBuffer {
 public:
  explicit CCirBuffer(DWORD dwCapacity);
  CCirBuffer();  // the lock only, no storage
  virtual ~CCirBuffer();
  CCirBuffer(const CCirBuffer&) = delete;
  CCirBuffer& operator=(const CCirBuffer&) = delete;

  // Storage of n bytes; the capacity stays as it is. 0 when none is had.
  int Allocate(DWORD n);
  // 0 after storing all n bytes; -1 (nothing stored) when they do not fit,
  // for a null source or without storage.
  int Write(const BYTE* pSource, DWORD n);
  // n after taking n bytes; 0 (nothing taken) when fewer are stored, for a
  // null destination or without storage.
  int Read(BYTE* pDestination, DWORD n);
  // min(n, stored) bytes; their count.
  int ReadUpTo(BYTE* pDestination, DWORD n);
  DWORD GetFreeBytes();
  DWORD GetStoredBytes();
  DWORD Capacity() const { return m_dwCapacity; }
  void Clear();
  void FreeStorage();

 private:
  // Copies n bytes out of the ring from `at`, wrapping (the caller checked).
  void CopyOut(BYTE* pDestination, DWORD at, DWORD n) const;

  DWORD m_dwCapacity;
  DWORD m_dwStored;
  BYTE* m_pStorage;
  CRITICAL_SECTION m_csLock;
  DWORD m_dwRead;
  DWORD m_dwWrite;
};
