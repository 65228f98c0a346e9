// A ring of fixed-size elements between one writer thread and one reader
// thread of the transport-stream engine. Each side copies its data without
// the lock and takes the lock only to read or move the pointers and counts.
//
// The ring is empty when the read and write pointers are equal; one element
// is always left free, so a ring of n elements holds at most n - 1. A writer
// (reader) calls GetFreeCount (GetFillCount) first and then moves at most that
// many elements; Write and Read check against the count remembered by that
// call. A ring must be allocated before any operation but construction,
// SetSize and Free.
#pragma once

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class CLockedRingBuffer {
 public:
  CLockedRingBuffer();
  ~CLockedRingBuffer();
  CLockedRingBuffer(const CLockedRingBuffer&) = delete;
  CLockedRingBuffer& operator=(const CLockedRingBuffer&) = delete;

  // A ring of count elements of elementSize bytes, sized and allocated; null
  // when it cannot be had.
  static CLockedRingBuffer* New(DWORD count, DWORD elementSize);

  int SetSize(DWORD count, DWORD elementSize);
  // One 16-byte-aligned block of count x element size bytes; 0 when it
  // cannot be had (also for a size of 0).
  int Allocate();
  // Releases the block; sizes and pointers back to 0.
  void Free();
  void Reset();

  // Free elements less the one kept empty, and how many of them lie before
  // the end of the block (0: the free space does not wrap).
  int GetFreeCount(DWORD* pdwFree, DWORD* pdwFreeBeforeWrap);
  int GetFillCount(DWORD* pdwFilled, DWORD* pdwFilledBeforeWrap);

  // Whole elements, in up to two copies; 0 for a null buffer, a byte count
  // that is 0 or not a multiple of the element size, or more than the count
  // the last GetFreeCount (GetFillCount) reported.
  int Write(const BYTE* pSource, DWORD dwBytes);
  int Read(BYTE* pDestination, DWORD dwBytes);
  // At most one element's bytes into (out of) the element at the write (read)
  // pointer, which then moves on one element.
  int WriteElement(const BYTE* pSource, DWORD dwBytes);
  int ReadElement(BYTE* pDestination, DWORD dwBytes);

  int GetWritePointer(BYTE** ppElement);
  int GetReadPointer(BYTE** ppElement);
  // Moves the pointer n elements on; exactly to the end is the start, beyond
  // it 0 and nothing moves.
  int AdvanceWrite(DWORD n);
  int AdvanceRead(DWORD n);

  // One packet per element, at the element's start (at `offset` for reading);
  // 0 on success, -1 for a packet size not above half the element size or
  // above it, a null buffer, a byte count that is not a multiple of the packet
  // size or more packets than the ring holds. No free or fill check: the
  // caller reserves its room with GetFreeCount (GetFillCount) first.
  int WritePackets(const BYTE* pSource, DWORD dwBytes, DWORD dwPacketSize);
  int ReadPackets(BYTE* pDestination, DWORD dwBytes, DWORD dwPacketSize, DWORD dwOffset);

  // Bytes of packets that fit (are held); -1 for a packet size as above.
  int GetFreeBytes(DWORD dwPacketSize);
  int GetFillBytes(DWORD dwPacketSize);

  DWORD ElementSize() const { return m_dwElementSize; }
  DWORD ElementCount() const { return m_dwElementCount; }
  BYTE* Start() const { return m_pBlock; }

 private:
  bool PacketSizeFits(DWORD dwPacketSize) const;
  // Whole elements from `at` to the end of the block.
  DWORD ElementsBeforeEnd(const BYTE* at) const;
  // Moves `packets` packets at the cursor (the read or the write position),
  // split at the end of the block, then advances the cursor past them.
  // copyRun(elements, firstPacket, count) copies one unbroken run.
  template <class CopyRun>
  int MovePackets(BYTE* CLockedRingBuffer::*cursor, DWORD packets, CopyRun copyRun);

  CRITICAL_SECTION m_csLock;
  DWORD m_dwElementSize;
  DWORD m_dwElementCount;
  BYTE* m_pRead;
  BYTE* m_pWrite;
  BYTE* m_pEnd;
  DWORD m_dwFreeCount;  // remembered by the last GetFreeCount
  DWORD m_dwFillCount;  // remembered by the last GetFillCount
  BYTE* m_pBlock;
};
