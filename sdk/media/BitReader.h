// Big-endian bit fields read from a byte array, with the unsigned and signed
// Exp-Golomb codes, and the search for the next MPEG start code.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

class CBitReader {
 public:
  CBitReader(const BYTE* pData, int nSize);

  // Points the reader at other data (not owned) and resets it.
  void Init(const BYTE* pData, int nSize);
  void Reset();

  // The next n bits (1 to 57), most significant first; 0 once the data has
  // run out. With bPeek the bits stay unread.
  uint64_t ReadBits(int n, bool bPeek = false);
  // Exp-Golomb ue(v) and se(v).
  uint64_t ReadUE();
  int64_t ReadSE();
  // Drops the unread bits of a partly read byte.
  void ByteAlign();
  // Index of the first byte none of whose bits has been read.
  int GetBytePosition() const;
  int GetSize() const { return m_nSize; }
  // Copies up to nCount bytes from the byte position (the bit cache is not
  // consulted); returns the number copied.
  int ReadBytes(BYTE* pDest, int nCount);
  void SkipBytes(int nCount);

 private:
  const BYTE* m_pData;
  int m_nSize;
  int m_nBytePos;
  int m_nBitCount;
  uint64_t m_nCache;
};

// Byte-aligns the reader and looks for the next 00 00 01 prefix within
// nBudget bytes: 1 with the byte that follows it in code, 0 when the budget
// (or the data) runs out.
int FindStartCode(CBitReader& reader, BYTE& code, uint64_t nBudget);
