/*
 * Keeps bytes in a ring whose stored count, not its indices, tells full from empty, since the
 * indices are equal in both cases. Write advances m_dwWrite and Read advances m_dwRead, and each
 * splits a transfer that crosses the end of the storage into two copies. ReadUpTo looks at the
 * count first and then goes through Read.
 */
#include "sdk/ts/CirBuffer.h"

#include <cstring>
#include <new>

CCirBuffer::CCirBuffer(DWORD dwCapacity)
    : m_dwCapacity(0), m_dwStored(0), m_pStorage(nullptr), m_dwRead(0), m_dwWrite(0) {
  InitializeCriticalSection(&m_csLock);
  m_pStorage = dwCapacity ? new (std::nothrow) BYTE[dwCapacity] : nullptr;
  if (m_pStorage) m_dwCapacity = dwCapacity;
}

CCirBuffer::CCirBuffer() : m_dwCapacity(0), m_dwStored(0), m_pStorage(nullptr), m_dwRead(0), m_dwWrite(0) {
  InitializeCriticalSection(&m_csLock);
}

CCirBuffer::~CCirBuffer() {
  delete[] m_pStorage;
  DeleteCriticalSection(&m_csLock);
}

int CCirBuffer::Allocate(DWORD n) {
  BYTE* storage = n ? new (std::nothrow) BYTE[n] : nullptr;
  // The new storage is obtained before the old one goes, so a failure changes nothing.
  if (!storage) return 0;
  qmwin::CriticalSectionLock lock(&m_csLock);
  delete[] m_pStorage;
  m_pStorage = storage;
  // A capacity beyond the new storage would let the indices run past it.
  if (m_dwCapacity > n) m_dwCapacity = n;
  m_dwRead = m_dwWrite = m_dwStored = 0;
  return 1;
}

int CCirBuffer::Write(const BYTE* pSource, DWORD n) {
  if (!pSource) return -1;
  DWORD at;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    // Subtracting from the capacity avoids the 32-bit wrap that m_dwStored + n could have.
    if (!m_pStorage || n > m_dwCapacity - m_dwStored) return -1;
    at = m_dwWrite;
  }
  if (n == 0) return 0;
  const DWORD untilEnd = m_dwCapacity - at;
  if (n > untilEnd) {
    memcpy(m_pStorage + at, pSource, untilEnd);
    memcpy(m_pStorage, pSource + untilEnd, n - untilEnd);
  } else {
    memcpy(m_pStorage + at, pSource, n);
  }
  qmwin::CriticalSectionLock lock(&m_csLock);
  // With capacity 10, at 7 and n 5, three bytes go to the end and two to the front, so the index
  // becomes 2. With n 3 it becomes 0, not 10.
  m_dwWrite = n >= untilEnd ? n - untilEnd : at + n;
  m_dwStored += n;
  return 0;
}

void CCirBuffer::CopyOut(BYTE* pDestination, DWORD at, DWORD n) const {
  const DWORD untilEnd = m_dwCapacity - at;
  if (n > untilEnd) {
    memcpy(pDestination, m_pStorage + at, untilEnd);
    memcpy(pDestination + untilEnd, m_pStorage, n - untilEnd);
  } else {
    memcpy(pDestination, m_pStorage + at, n);
  }
}

int CCirBuffer::Read(BYTE* pDestination, DWORD n) {
  if (!pDestination || n == 0) return 0;
  DWORD at;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    if (!m_pStorage || m_dwStored < n) return 0;
    at = m_dwRead;
  }
  CopyOut(pDestination, at, n);
  const DWORD untilEnd = m_dwCapacity - at;
  qmwin::CriticalSectionLock lock(&m_csLock);
  m_dwRead = n >= untilEnd ? n - untilEnd : at + n;
  // Lowered only after the copy; any earlier, the writer could overwrite bytes still being read.
  m_dwStored -= n;
  return static_cast<int>(n);
}

int CCirBuffer::ReadUpTo(BYTE* pDestination, DWORD n) {
  if (!pDestination) return 0;
  DWORD stored;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    stored = m_dwStored;
  }
  // Only the reader takes bytes out, so what was stored a moment ago is still there and Read does
  // not refuse it.
  return Read(pDestination, n < stored ? n : stored);
}

DWORD CCirBuffer::GetFreeBytes() {
  qmwin::CriticalSectionLock lock(&m_csLock);
  return m_dwCapacity - m_dwStored;
}

DWORD CCirBuffer::GetStoredBytes() {
  qmwin::CriticalSectionLock lock(&m_csLock);
  return m_dwStored;
}

void CCirBuffer::Clear() {
  qmwin::CriticalSectionLock lock(&m_csLock);
  m_dwRead = m_dwWrite = m_dwStored = 0;
}

void CCirBuffer::FreeStorage() {
  qmwin::CriticalSectionLock lock(&m_csLock);
  delete[] m_pStorage;
  m_pStorage = nullptr;  // the counts stay; Write and Read refuse without storage
}
