#include "sdk/media/BitReader.h"

#include <cstring>

CBitReader::CBitReader(const BYTE* pData, int nSize) : m_pData(pData), m_nSize(nSize) { Reset(); }

void CBitReader::Init(const BYTE* pData, int nSize) {
  m_pData = pData;
  m_nSize = nSize;
  Reset();
}

void CBitReader::Reset() {
  m_nBytePos = 0;
  m_nBitCount = 0;
  m_nCache = 0;
}

uint64_t CBitReader::ReadBits(int n, bool bPeek) {
  // The cache holds at most 64 bits; a load happens only while fewer than n
  // are held, so n up to 57 never pushes unread bits out of it.
  if (n <= 0 || n > 57) return 0;
  while (m_nBitCount < n) {
    m_nCache <<= 8;
    if (m_pData == nullptr || m_nBytePos >= m_nSize) return 0;
    m_nCache |= m_pData[m_nBytePos];
    ++m_nBytePos;
    m_nBitCount += 8;
  }
  const int rest = m_nBitCount - n;
  const uint64_t mask = (uint64_t{1} << n) - 1;
  const uint64_t bits = (m_nCache >> rest) & mask;
  if (!bPeek) {
    m_nCache = rest == 0 ? 0 : (m_nCache & ((uint64_t{1} << rest) - 1));
    m_nBitCount = rest;
  }
  return bits;
}

uint64_t CBitReader::ReadUE() {
  int zeros = 0;
  // Past the end every bit reads as 0; stop where no code could fit.
  while (ReadBits(1) == 0) {
    if (++zeros > 32) return 0;
  }
  if (zeros == 0) return 0;
  const uint64_t b = ReadBits(zeros);
  return b + (uint64_t{1} << zeros) - 1;
}

int64_t CBitReader::ReadSE() {
  const uint64_t k = ReadUE();
  const int64_t half = static_cast<int64_t>((k + 1) / 2);
  return (k & 1) ? half : -half;
}

void CBitReader::ByteAlign() { m_nBitCount &= ~7; }

int CBitReader::GetBytePosition() const { return m_nBytePos - m_nBitCount / 8; }

int CBitReader::ReadBytes(BYTE* pDest, int nCount) {
  if (pDest == nullptr || m_pData == nullptr || nCount <= 0 || m_nBytePos >= m_nSize) return 0;
  const int n = nCount < m_nSize - m_nBytePos ? nCount : m_nSize - m_nBytePos;
  std::memcpy(pDest, m_pData + m_nBytePos, static_cast<size_t>(n));
  m_nBytePos += n;
  return n;
}

void CBitReader::SkipBytes(int nCount) {
  // Kept within the data, so that no later read leaves it.
  const int64_t pos = static_cast<int64_t>(m_nBytePos) + nCount;
  m_nBytePos = pos < 0 ? 0 : (pos > m_nSize ? m_nSize : static_cast<int>(pos));
  m_nBitCount = 0;
  m_nCache = 0;
}

int FindStartCode(CBitReader& reader, BYTE& code, uint64_t nBudget) {
  reader.ByteAlign();
  uint32_t window = 0xFFFFFFFFu;
  while (nBudget > 0) {
    // Past the end of the data nothing more can be found.
    if (reader.GetBytePosition() >= reader.GetSize()) return 0;
    const BYTE c = static_cast<BYTE>(reader.ReadBits(8));
    --nBudget;
    if ((window & 0x00FFFFFFu) == 0x000001u) {
      code = c;
      return 1;
    }
    window = (window << 8) | c;
  }
  return 0;
}
