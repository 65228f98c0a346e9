/*
 * Moves data through one circular block, with a read and a write pointer that wrap at its end.
 * SetSize and Allocate, or New, set the block up; then the writer calls GetFreeCount, which stores
 * the count that Write checks, and the reader does the same with GetFillCount and Read. The
 * element, advance and packet calls do not look at those counts. A copying call takes its pointer
 * under the lock, copies unlocked, then locks again to store the new pointer, so the other side
 * sees the move only after the bytes are in place. WritePackets and ReadPackets return 0 on
 * success, while Write, Read and the element calls return 1.
 */
#include "sdk/ts/LockedRingBuffer.h"

#include <cstring>
#include <new>

namespace {
constexpr size_t kBlockAlignment = 16;
}  // namespace

CLockedRingBuffer::CLockedRingBuffer()
    : m_dwElementSize(0),
      m_dwElementCount(0),
      m_pRead(nullptr),
      m_pWrite(nullptr),
      m_pEnd(nullptr),
      m_dwFreeCount(0),
      m_dwFillCount(0),
      m_pBlock(nullptr) {
  InitializeCriticalSection(&m_csLock);
}

CLockedRingBuffer::~CLockedRingBuffer() {
  // Free enters m_csLock, so it must run before the critical section is deleted.
  Free();
  DeleteCriticalSection(&m_csLock);
}

CLockedRingBuffer* CLockedRingBuffer::New(DWORD count, DWORD elementSize) {
  CLockedRingBuffer* ring = new (std::nothrow) CLockedRingBuffer;
  if (!ring) return nullptr;
  // Allocate refuses a size of 0, so a zero count or element size also ends in null here.
  if (!ring->SetSize(count, elementSize) || !ring->Allocate()) {
    delete ring;
    return nullptr;
  }
  return ring;
}

// Only stores the sizes; the block and m_pEnd follow at the next Allocate. Call it before
// Allocate, since the pointer arithmetic relies on the sizes matching the block.
int CLockedRingBuffer::SetSize(DWORD count, DWORD elementSize) {
  m_dwElementCount = count;
  m_dwElementSize = elementSize;
  return 1;
}

int CLockedRingBuffer::Allocate() {
  const size_t bytes = static_cast<size_t>(m_dwElementCount) * m_dwElementSize;
  if (bytes == 0) return 0;
  // The new block is obtained before the old one is released, so a failure leaves the ring as it
  // was.
  BYTE* block = static_cast<BYTE*>(operator new[](bytes, std::align_val_t(kBlockAlignment), std::nothrow));
  if (!block) return 0;
  qmwin::CriticalSectionLock lock(&m_csLock);
  if (m_pBlock) operator delete[](m_pBlock, std::align_val_t(kBlockAlignment));
  m_pBlock = block;
  m_pRead = m_pWrite = block;
  m_pEnd = block + bytes;
  // With both counts at 0, Write and Read refuse data until GetFreeCount or GetFillCount has run.
  m_dwFreeCount = m_dwFillCount = 0;
  return 1;
}

// The sizes are cleared too, so SetSize must come before another Allocate. Neither side may be in
// the middle of a copy, because copies run outside the lock.
void CLockedRingBuffer::Free() {
  qmwin::CriticalSectionLock lock(&m_csLock);
  if (m_pBlock) operator delete[](m_pBlock, std::align_val_t(kBlockAlignment));
  m_pBlock = nullptr;
  m_dwElementSize = 0;
  m_dwElementCount = 0;
  m_pRead = m_pWrite = m_pEnd = nullptr;
  m_dwFreeCount = m_dwFillCount = 0;
}

// Equal pointers make the ring empty; block and sizes stay. A copy still under way would store its
// own pointer afterwards and undo this for its side.
void CLockedRingBuffer::Reset() {
  qmwin::CriticalSectionLock lock(&m_csLock);
  m_pRead = m_pWrite = m_pBlock;
}

DWORD CLockedRingBuffer::ElementsBeforeEnd(const BYTE* at) const {
  // The zero test avoids a division by zero while no element size is set.
  return m_dwElementSize ? static_cast<DWORD>((m_pEnd - at) / m_dwElementSize) : 0;
}

int CLockedRingBuffer::GetFreeCount(DWORD* pdwFree, DWORD* pdwFreeBeforeWrap) {
  DWORD free = 0, beforeWrap = 0;
  {
    // Both pointers are read under one lock. A reader that moves on afterwards only adds room, so
    // the writer can rely on the result.
    qmwin::CriticalSectionLock lock(&m_csLock);
    if (!m_pBlock) return 0;
    const BYTE* r = m_pRead;
    const BYTE* w = m_pWrite;
    if (w == r) {
      free = m_dwElementCount;
      beforeWrap = ElementsBeforeEnd(w);
    } else if (w < r) {
      free = static_cast<DWORD>((r - w) / m_dwElementSize);
      beforeWrap = 0;
    } else {
      // With 8 elements, read at 2 and write at 6, free is 8 - 4 = 4, less the empty one 3; 2 of
      // these lie before the end and 1 at the start.
      free = m_dwElementCount - static_cast<DWORD>((w - r) / m_dwElementSize);
      beforeWrap = ElementsBeforeEnd(w);
    }
    if (free == 1) beforeWrap = 0;
    free -= 1;  // the element kept empty
    m_dwFreeCount = free;
  }
  if (pdwFree) *pdwFree = free;
  if (pdwFreeBeforeWrap) *pdwFreeBeforeWrap = beforeWrap < free ? beforeWrap : free;
  return 1;
}

int CLockedRingBuffer::GetFillCount(DWORD* pdwFilled, DWORD* pdwFilledBeforeWrap) {
  DWORD filled = 0, beforeWrap = 0;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    if (!m_pBlock) return 0;
    const BYTE* r = m_pRead;
    const BYTE* w = m_pWrite;
    if (r < w) {
      filled = static_cast<DWORD>((w - r) / m_dwElementSize);
    } else if (r > w) {
      // With 8 elements, read at 6 and write at 2, 8 - 4 = 4 are filled, 2 of them before the end.
      // Where the data does not wrap, beforeWrap stays 0.
      filled = m_dwElementCount - static_cast<DWORD>((r - w) / m_dwElementSize);
      beforeWrap = ElementsBeforeEnd(r);
    }
    m_dwFillCount = filled;
  }
  if (pdwFilled) *pdwFilled = filled;
  if (pdwFilledBeforeWrap) *pdwFilledBeforeWrap = beforeWrap;
  return 1;
}

// The stored free count is not lowered here, so call GetFreeCount before each Write.
int CLockedRingBuffer::Write(const BYTE* pSource, DWORD dwBytes) {
  if (!pSource || !m_dwElementSize || dwBytes % m_dwElementSize) return 0;
  BYTE* w;
  DWORD free;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    w = m_pWrite;
    free = m_dwFreeCount;
  }
  if (!w || dwBytes == 0 || dwBytes > static_cast<size_t>(free) * m_dwElementSize) return 0;
  const size_t untilEnd = static_cast<size_t>(m_pEnd - w);
  BYTE* next;
  // With 8 elements of 188 bytes and write at 6, 564 bytes split into 376 up to the end and 188 at
  // the start, leaving the pointer at element 1.
  if (dwBytes > untilEnd) {
    memcpy(w, pSource, untilEnd);
    memcpy(m_pBlock, pSource + untilEnd, dwBytes - untilEnd);
    next = m_pBlock + (dwBytes - untilEnd);
  } else {
    memcpy(w, pSource, dwBytes);
    // Landing exactly on the end becomes the start, so the stored pointer stays below m_pEnd.
    next = dwBytes == untilEnd ? m_pBlock : w + dwBytes;
  }
  qmwin::CriticalSectionLock lock(&m_csLock);
  m_pWrite = next;
  return 1;
}

// Mirrors Write; the read pointer moves only after the copy, which keeps the writer from counting
// these elements as free too early.
int CLockedRingBuffer::Read(BYTE* pDestination, DWORD dwBytes) {
  if (!pDestination || !m_dwElementSize || dwBytes % m_dwElementSize) return 0;
  BYTE* r;
  DWORD filled;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    r = m_pRead;
    filled = m_dwFillCount;
  }
  if (!r || dwBytes == 0 || dwBytes > static_cast<size_t>(filled) * m_dwElementSize) return 0;
  const size_t untilEnd = static_cast<size_t>(m_pEnd - r);
  BYTE* next;
  if (dwBytes > untilEnd) {
    memcpy(pDestination, r, untilEnd);
    memcpy(pDestination + untilEnd, m_pBlock, dwBytes - untilEnd);
    next = m_pBlock + (dwBytes - untilEnd);
  } else {
    memcpy(pDestination, r, dwBytes);
    next = dwBytes == untilEnd ? m_pBlock : r + dwBytes;
  }
  qmwin::CriticalSectionLock lock(&m_csLock);
  m_pRead = next;
  return 1;
}

// The pointer moves a full element even for fewer bytes, and the rest of the element keeps its old
// contents. Zero bytes succeed without moving. Room is not checked, so the caller must make sure
// of it.
int CLockedRingBuffer::WriteElement(const BYTE* pSource, DWORD dwBytes) {
  if (!pSource) return 0;
  if (dwBytes == 0) return 1;
  BYTE* w;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    w = m_pWrite;
  }
  if (!w || dwBytes > m_dwElementSize || dwBytes > static_cast<size_t>(m_pEnd - w)) return 0;
  memcpy(w, pSource, dwBytes);
  BYTE* next = w + m_dwElementSize;
  qmwin::CriticalSectionLock lock(&m_csLock);
  m_pWrite = next >= m_pEnd ? m_pBlock : next;
  return 1;
}

int CLockedRingBuffer::ReadElement(BYTE* pDestination, DWORD dwBytes) {
  if (!pDestination) return 0;
  if (dwBytes == 0) return 1;
  BYTE* r;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    r = m_pRead;
  }
  // An empty ring is not detected here; the caller checks the fill count first.
  if (!r || dwBytes > m_dwElementSize || dwBytes > static_cast<size_t>(m_pEnd - r)) return 0;
  memcpy(pDestination, r, dwBytes);
  BYTE* next = r + m_dwElementSize;
  qmwin::CriticalSectionLock lock(&m_csLock);
  m_pRead = next >= m_pEnd ? m_pBlock : next;
  return 1;
}

int CLockedRingBuffer::GetWritePointer(BYTE** ppElement) {
  if (!ppElement) return 0;
  qmwin::CriticalSectionLock lock(&m_csLock);
  *ppElement = m_pWrite;
  return 1;
}

int CLockedRingBuffer::GetReadPointer(BYTE** ppElement) {
  if (!ppElement) return 0;
  qmwin::CriticalSectionLock lock(&m_csLock);
  *ppElement = m_pRead;
  return 1;
}

// For use after filling elements in place through GetWritePointer. With 8 elements and write at 6,
// n = 2 wraps to the start and n = 3 is refused.
int CLockedRingBuffer::AdvanceWrite(DWORD n) {
  if (n == 0) return 1;
  qmwin::CriticalSectionLock lock(&m_csLock);
  if (!m_pWrite) return 0;
  const size_t step = static_cast<size_t>(n) * m_dwElementSize;
  const size_t untilEnd = static_cast<size_t>(m_pEnd - m_pWrite);
  if (step > untilEnd) return 0;
  m_pWrite = step == untilEnd ? m_pBlock : m_pWrite + step;
  return 1;
}

int CLockedRingBuffer::AdvanceRead(DWORD n) {
  if (n == 0) return 1;
  qmwin::CriticalSectionLock lock(&m_csLock);
  if (!m_pRead) return 0;
  const size_t step = static_cast<size_t>(n) * m_dwElementSize;
  const size_t untilEnd = static_cast<size_t>(m_pEnd - m_pRead);
  if (step > untilEnd) return 0;
  m_pRead = step == untilEnd ? m_pBlock : m_pRead + step;
  return 1;
}

bool CLockedRingBuffer::PacketSizeFits(DWORD dwPacketSize) const {
  // An element of 204 bytes takes packets of 103 to 204 bytes, so two never fit in one. A size of
  // 0 always fails, which protects the later divisions by dwPacketSize.
  return dwPacketSize <= m_dwElementSize && dwPacketSize > m_dwElementSize / 2;
}

template <class CopyRun>
int CLockedRingBuffer::MovePackets(BYTE* CLockedRingBuffer::*cursor, DWORD packets, CopyRun copyRun) {
  BYTE* at;
  {
    qmwin::CriticalSectionLock lock(&m_csLock);
    at = this->*cursor;
  }
  if (!at) return -1;
  const DWORD beforeEnd = ElementsBeforeEnd(at);
  // With 8 elements, the cursor at 6 and 3 packets, the first run copies 2 and the second copies
  // packet 2 to or from the start; the cursor ends at element 1.
  const DWORD first = packets > beforeEnd ? beforeEnd : packets;
  copyRun(at, 0, first);
  BYTE* next;
  if (packets > first) {
    copyRun(m_pBlock, first, packets - first);
    next = m_pBlock + static_cast<size_t>(packets - first) * m_dwElementSize;
  } else {
    next = packets == beforeEnd ? m_pBlock : at + static_cast<size_t>(packets) * m_dwElementSize;
  }
  qmwin::CriticalSectionLock lock(&m_csLock);
  this->*cursor = next;
  return 0;
}

int CLockedRingBuffer::WritePackets(const BYTE* pSource, DWORD dwBytes, DWORD dwPacketSize) {
  if (!PacketSizeFits(dwPacketSize) || !pSource) return -1;
  if (dwBytes == 0) return 0;
  if (dwBytes % dwPacketSize) return -1;
  const DWORD k = dwBytes / dwPacketSize;
  // More packets than the ring can ever hold would run past the block.
  if (k >= m_dwElementCount) return -1;
  return MovePackets(&CLockedRingBuffer::m_pWrite, k, [&](BYTE* elements, DWORD firstPacket, DWORD count) {
    const BYTE* from = pSource + static_cast<size_t>(firstPacket) * dwPacketSize;
    // Equal sizes leave no gaps between packets, so one copy covers the run; otherwise the bytes
    // after each packet in its element are left untouched.
    if (dwPacketSize == m_dwElementSize) {
      memcpy(elements, from, static_cast<size_t>(count) * dwPacketSize);
      return;
    }
    for (DWORD i = 0; i < count; ++i)
      memcpy(elements + static_cast<size_t>(i) * m_dwElementSize, from + static_cast<size_t>(i) * dwPacketSize,
             dwPacketSize);
  });
}

int CLockedRingBuffer::ReadPackets(BYTE* pDestination, DWORD dwBytes, DWORD dwPacketSize, DWORD dwOffset) {
  if (!PacketSizeFits(dwPacketSize) || !pDestination) return -1;
  // PacketSizeFits has already ruled out a packet larger than the element, so the subtraction
  // cannot wrap. With 204-byte elements and 188-byte packets, offsets 0 to 16 pass.
  if (dwOffset > m_dwElementSize - dwPacketSize) return -1;
  if (dwBytes == 0) return 0;
  if (dwBytes % dwPacketSize) return -1;
  const DWORD k = dwBytes / dwPacketSize;
  if (k >= m_dwElementCount) return -1;
  return MovePackets(&CLockedRingBuffer::m_pRead, k, [&](BYTE* elements, DWORD firstPacket, DWORD count) {
    BYTE* to = pDestination + static_cast<size_t>(firstPacket) * dwPacketSize;
    if (dwPacketSize == m_dwElementSize) {
      memcpy(to, elements, static_cast<size_t>(count) * dwPacketSize);
      return;
    }
    for (DWORD i = 0; i < count; ++i)
      memcpy(to + static_cast<size_t>(i) * dwPacketSize, elements + static_cast<size_t>(i) * m_dwElementSize + dwOffset,
             dwPacketSize);
  });
}

// Goes through GetFreeCount, so it also renews the count that Write checks; without a block it
// returns -1. Three free elements and 188-byte packets give 564.
int CLockedRingBuffer::GetFreeBytes(DWORD dwPacketSize) {
  if (!PacketSizeFits(dwPacketSize)) return -1;
  DWORD free = 0;
  if (!GetFreeCount(&free, nullptr)) return -1;
  return static_cast<int>(dwPacketSize * free);
}

// Likewise renews the count that Read checks.
int CLockedRingBuffer::GetFillBytes(DWORD dwPacketSize) {
  if (!PacketSizeFits(dwPacketSize)) return -1;
  DWORD filled = 0;
  if (!GetFillCount(&filled, nullptr)) return -1;
  return static_cast<int>(dwPacketSize * filled);
}
