// The decoder-buffer rings and the system buffer model.
#include "sdk/ts/TransportBufferModels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "sdk/ts/BufferAnalyzeFrame.h"

// ---- CCirBufferAnalyze -------------------------------------------------------

CCirBufferAnalyze::CCirBufferAnalyze()
    : m_nCapacity(0), m_nFill(0), m_nReadPos(0), m_nWritePos(0), m_pStorage(nullptr), m_nNominalSize(0) {}

CCirBufferAnalyze::CCirBufferAnalyze(int nNominalSize, double dFactor) : CCirBufferAnalyze() {
  Allocate(nNominalSize, dFactor);
}

CCirBufferAnalyze::~CCirBufferAnalyze() { delete[] m_pStorage; }

// Overwrites m_pStorage without freeing it, so the ring must hold no storage on entry. The sizes
// are set last: after a refusal or a failed allocation both stay 0, which Resize takes as the sign
// of failure. The negated comparison also turns away a NaN factor.
void CCirBufferAnalyze::Allocate(int nNominalSize, double dFactor) {
  if (nNominalSize <= 0 || !(dFactor > 0.0)) return;
  const double capacity = static_cast<double>(nNominalSize) * dFactor;
  if (capacity >= static_cast<double>(std::numeric_limits<int32_t>::max())) return;
  const int32_t bytes = static_cast<int32_t>(capacity);
  if (bytes > 0) {
    m_pStorage = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
    if (!m_pStorage) return;
  }
  m_nCapacity = bytes;
  m_nNominalSize = nNominalSize;
}

int CCirBufferAnalyze::Resize(int nNominalSize, double dFactor) {
  // The old storage goes whatever the old nominal size was.
  delete[] m_pStorage;
  m_pStorage = nullptr;
  m_nCapacity = 0;
  m_nNominalSize = 0;
  m_lock.Lock();
  m_nFill = 0;
  m_lock.Unlock();
  m_nReadPos = 0;
  m_nWritePos = 0;
  if (nNominalSize < 0 || !(dFactor >= 0.0)) return -1;
  Allocate(nNominalSize, dFactor);
  // A size and factor that ask for storage but leave the nominal size at 0 mean that Allocate gave
  // up.
  if (nNominalSize > 0 && dFactor > 0.0 && m_nNominalSize == 0) return -1;
  return 0;
}

void CCirBufferAnalyze::Clear() {
  m_lock.Lock();
  m_nFill = 0;
  m_lock.Unlock();
  m_nReadPos = 0;
  m_nWritePos = 0;
}

int CCirBufferAnalyze::GetFill() {
  m_lock.Lock();
  const int fill = m_nFill;
  m_lock.Unlock();
  return fill;
}

// Can exceed 1.0, since the storage may be larger than the nominal size: 768 bytes in a 512-byte
// buffer with factor 2 give 1.5.
double CCirBufferAnalyze::GetFullness() {
  if (m_nNominalSize <= 0) return 0.0;
  return static_cast<double>(GetFill()) / m_nNominalSize;
}

int CCirBufferAnalyze::Write(const uint8_t* pData, int nCount) {
  if (nCount == 0) return 0;
  if (nCount < 0 || !pData) return -1;
  // A ring without storage has capacity 0 and refuses here, so the modulo below never divides by
  // zero.
  if (nCount > m_nCapacity - GetFill()) return -1;
  // Splits the copy at the end of the storage: with capacity 1024 and write position 1000, 188
  // bytes go as 24 at the end and 164 at the start, and the position becomes 164.
  const int first = std::min(nCount, m_nCapacity - m_nWritePos);
  std::memcpy(m_pStorage + m_nWritePos, pData, static_cast<size_t>(first));
  if (nCount > first) std::memcpy(m_pStorage, pData + first, static_cast<size_t>(nCount - first));
  m_nWritePos = (m_nWritePos + nCount) % m_nCapacity;
  // The fill rises only after the bytes are in place, so GetFill does not count data still being
  // copied.
  m_lock.Lock();
  m_nFill += nCount;
  m_lock.Unlock();
  return 0;
}

// Checks nothing: callers make sure that nCount bytes are held from nFrom on and that nFrom lies
// inside the storage.
void CCirBufferAnalyze::CopyOut(int nFrom, uint8_t* pDestination, int nCount) const {
  const int first = std::min(nCount, m_nCapacity - nFrom);
  std::memcpy(pDestination, m_pStorage + nFrom, static_cast<size_t>(first));
  if (nCount > first) std::memcpy(pDestination + first, m_pStorage, static_cast<size_t>(nCount - first));
}

int CCirBufferAnalyze::Read(uint8_t* pDestination, int nCount) {
  if (nCount == 0) return 0;
  if (nCount < 0 || !pDestination) return -1;
  if (nCount > GetFill()) return -1;
  CopyOut(m_nReadPos, pDestination, nCount);
  m_nReadPos = (m_nReadPos + nCount) % m_nCapacity;
  m_lock.Lock();
  m_nFill -= nCount;
  m_lock.Unlock();
  return 0;
}

int CCirBufferAnalyze::Peek(uint8_t* pDestination, int nCount) { return PeekAt(0, pDestination, nCount); }

int CCirBufferAnalyze::PeekAt(int nOffset, uint8_t* pDestination, int nCount) {
  if (nCount == 0) return 0;
  if (nCount < 0 || nOffset < 0 || !pDestination) return -1;
  const int fill = GetFill();
  if (nOffset > fill || nCount > fill - nOffset) return -1;
  CopyOut((m_nReadPos + nOffset) % m_nCapacity, pDestination, nCount);
  return 0;
}

int CCirBufferAnalyze::ReadUpTo(uint8_t* pDestination, int nCount) {
  if (nCount <= 0) return 0;
  const int n = std::min(nCount, GetFill());
  if (n == 0) return 0;
  return Read(pDestination, n) == 0 ? n : 0;
}

// Unlike Read, returns the number of bytes dropped, not 0, on success.
int CCirBufferAnalyze::Skip(int nCount) {
  if (nCount == 0) return 0;
  if (nCount < 0 || nCount > GetFill()) return -1;
  m_nReadPos = (m_nReadPos + nCount) % m_nCapacity;
  m_lock.Lock();
  m_nFill -= nCount;
  m_lock.Unlock();
  return nCount;
}

// ---- CCirBufferAnalyzeEB -----------------------------------------------------

void CCirBufferAnalyzeEB::MarkPicture(double dDecodingTime) {
  if (m_marks.size() >= kMaxMarks) m_marks.pop_front();
  // The mark is the current write position, so the picture's bytes must be written before this
  // call.
  m_marks.push_back(PictureMark{dDecodingTime, m_nWritePos});
}

int CCirBufferAnalyzeEB::RemovePicture() {
  if (m_marks.empty()) return -1;
  const PictureMark mark = m_marks.front();
  m_marks.pop_front();
  int bytes = mark.nWritePos - m_nReadPos;
  // The mark lies behind the wrap: capacity 3000, read position 2900 and mark 100 give -2800,
  // hence 200 bytes.
  if (bytes < 0) bytes += m_nCapacity;
  return Skip(bytes);
}

// ---- CSystemBufferAnalyze ----------------------------------------------------

CSystemBufferAnalyze::CSystemBufferAnalyze() : CSystemBufferAnalyze(kNoPid, nullptr) {}

CSystemBufferAnalyze::CSystemBufferAnalyze(uint16_t wPmtPid, CBufferAnalyzeFrame* pOwner)
    : m_bsys(kBsysSize, 2.0),
      m_tbsys(kTbsysSize, 2.0),
      m_dCarry(0.0),
      m_nRbxsys(80000),
      m_wSystemPid(wPmtPid),
      m_pOwner(pOwner),
      m_nRxsys(1000000),
      m_dTbsysCarry(0.0) {}

// Packets of other PIDs store nothing here but still count as elapsed time: nCount bytes at the
// transport rate decide how much both buffers drain.
int CSystemBufferAnalyze::Feed(const uint8_t* pBytes, int nCount, uint16_t wPid) {
  if (nCount < 0 || (nCount > 0 && !pBytes)) return -1;
  // Without an owner the rate is 0 and the call ends below, so the reports further down need no
  // null check.
  const double rate = m_pOwner ? m_pOwner->m_dTransportRate : 0.0;
  if (!(rate > 0.0) || !std::isfinite(rate)) return 0;

  // 1. The system PIDs' bytes arrive in TBsys.
  if (wPid == m_wSystemPid || wPid == 0 || wPid == 1) {
    const bool stored = m_tbsys.Write(pBytes, nCount) == 0;
    // The ring holds twice the nominal 512 bytes, so an overflow is stored and its size reported;
    // a write is refused only beyond 1024.
    if (!stored || m_tbsys.GetFill() > m_tbsys.GetSize()) m_pOwner->Report(0, 1, m_tbsys.GetFill());
  }

  // 2, 3. TBsys drains into Bsys at Rxsys while the packet arrives at R.
  uint8_t scratch[2 * kTbsysSize];
  // The fraction of a byte is carried as well: truncated per packet, TBsys
  // would never drain at rates above 188 / 1 x Rxsys.
  const double leaving = static_cast<double>(nCount) / rate * m_nRxsys + m_dTbsysCarry;
  const double held = static_cast<double>(std::min<int>(m_tbsys.GetFill(), static_cast<int>(sizeof scratch)));
  const double wholeLeaving = std::floor(leaving);
  const int moved = static_cast<int>(std::min(wholeLeaving, held));
  // 188 bytes at 40 Mbit/s let 4.7 bytes leave: 4 move and 0.7 is carried. When TBsys runs dry the
  // carry is dropped, so idle time earns no later drain.
  m_dTbsysCarry = wholeLeaving <= held ? leaving - wholeLeaving : 0.0;
  if (moved > 0 && m_tbsys.Read(scratch, moved) == 0) {
    const bool stored = m_bsys.Write(scratch, moved) == 0;
    if (!stored || m_bsys.GetFill() > kBsysSize) m_pOwner->Report(1, 2, m_bsys.GetFullness());
  }

  // 4. An empty Bsys keeps no carry.
  if (m_bsys.GetFill() == 0) {
    m_dCarry = 0.0;
    return 1;
  }

  // 5, 6. Bsys drains at Rbxsys, the fraction of a byte carried over.
  const double rbxsys = std::min(rate / 500.0, static_cast<double>(std::numeric_limits<int32_t>::max()));
  // The floor of 80000 holds up to a transport rate of 40 Mbit/s; 60 Mbit/s gives 120000.
  m_nRbxsys = std::max(80000, static_cast<int32_t>(rbxsys));
  const double f = static_cast<double>(nCount) / rate * m_nRbxsys + m_dCarry;
  const double whole = std::floor(f);
  m_bsys.Skip(static_cast<int>(std::min(whole, static_cast<double>(m_bsys.GetFill()))));
  m_dCarry = f - whole;
  return 1;
}
