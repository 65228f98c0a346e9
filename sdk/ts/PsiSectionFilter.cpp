// The section filter: PID slots, byte filters, the packet walk that stores
// sections in each slot's ring and the reader that hands them out.
#include "sdk/ts/PsiSectionFilter.h"

#include <cstring>

#include "platform/win/Kernel.h"

namespace {

constexpr int kPacketBytes = 188;
constexpr uint32_t kRingMask = CPsiSectionFilter::kRingBytes - 1;
static_assert((CPsiSectionFilter::kRingBytes & kRingMask) == 0, "the ring size is a power of two");
constexpr uint8_t kMarker[4] = {0x12, 0x34, 0x56, 0x78};
constexpr uint32_t kMarkerBytes = sizeof(kMarker);
constexpr uint32_t kMinSectionBytes = 8;
constexpr uint32_t kMaxSectionBytes = 4096;
constexpr uint16_t kMaxPid = 8191;

// Total bytes of the section whose table id is at p[0] (section_length + 3).
inline uint32_t SectionTotal(const uint8_t* p) { return ((static_cast<uint32_t>(p[1] & 0x0F) << 8) | p[2]) + 3; }

inline bool TotalInRange(uint32_t total) { return total >= kMinSectionBytes && total <= kMaxSectionBytes; }

inline LONG LoadFill(const CPsiSectionFilter::PidSlot& slot) { return __atomic_load_n(&slot.lFill, __ATOMIC_ACQUIRE); }

// Bytes of the section in progress: written behind the fill count but not
// yet published to the reader.
inline uint32_t PendingBytes(const CPsiSectionFilter::PidSlot& slot) {
  if (slot.dwExpected == 0 || slot.dwExpected == CPsiSectionFilter::kHeldHeader) return 0;
  return (slot.dwWritePos - slot.dwSectionStart) & kRingMask;
}

inline uint32_t FreeBytes(const CPsiSectionFilter::PidSlot& slot) {
  const LONG fill = LoadFill(slot);
  const uint32_t used = (fill > 0 ? static_cast<uint32_t>(fill) : 0u) + PendingBytes(slot);
  return used >= CPsiSectionFilter::kRingBytes ? 0u : CPsiSectionFilter::kRingBytes - used;
}

// Appends n bytes at the write position, in at most two pieces around the
// ring end. They reach the reader when Publish counts them.
void WriteRing(CPsiSectionFilter::PidSlot& slot, const uint8_t* data, uint32_t n) {
  const uint32_t at = slot.dwWritePos & kRingMask;
  const uint32_t first = n < CPsiSectionFilter::kRingBytes - at ? n : CPsiSectionFilter::kRingBytes - at;
  std::memcpy(slot.ring + at, data, first);
  if (first < n) std::memcpy(slot.ring, data + first, n - first);
  slot.dwWritePos = (at + n) & kRingMask;
}

// Hands a whole stored section (marker and bytes) to the reader.
inline void Publish(CPsiSectionFilter::PidSlot& slot) {
  const uint32_t n = (slot.dwWritePos - slot.dwSectionStart) & kRingMask;
  if (n != 0) InterlockedExchangeAdd(&slot.lFill, static_cast<LONG>(n));
  slot.dwSectionStart = slot.dwWritePos;
}

// Copies n bytes from ring index at on, in at most two pieces.
void CopyFromRing(const CPsiSectionFilter::PidSlot& slot, uint32_t at, uint8_t* out, uint32_t n) {
  at &= kRingMask;
  const uint32_t first = n < CPsiSectionFilter::kRingBytes - at ? n : CPsiSectionFilter::kRingBytes - at;
  std::memcpy(out, slot.ring + at, first);
  if (first < n) std::memcpy(out + first, slot.ring, n - first);
}

inline uint8_t RingByte(const CPsiSectionFilter::PidSlot& slot, uint32_t at) { return slot.ring[at & kRingMask]; }

// Gives the reader's bytes back to the writer.
inline void Consume(CPsiSectionFilter::PidSlot& slot, uint32_t n) {
  slot.dwReadPos = (slot.dwReadPos + n) & kRingMask;
  InterlockedExchangeAdd(&slot.lFill, -static_cast<LONG>(n));
}

// Stores the marker and the first n bytes of a section. The reader sees the
// section only once all of it is stored (Publish), so a section that is
// abandoned half way is simply taken back by the writer.
void StoreSectionStart(CPsiSectionFilter::PidSlot& slot, const uint8_t* data, uint32_t n) {
  slot.dwSectionStart = slot.dwWritePos;
  WriteRing(slot, kMarker, kMarkerBytes);
  WriteRing(slot, data, n);
}

// Drops the section in progress and takes its stored part back, so that a
// cut-off section can never be read with its full length over the sections
// stored behind it.
void AbandonSection(CPsiSectionFilter::PidSlot& slot) {
  if (PendingBytes(slot) != 0) slot.dwWritePos = slot.dwSectionStart & kRingMask;
  slot.dwExpected = 0;
  slot.dwHeldCount = 0;
}

void ClearSlot(CPsiSectionFilter::PidSlot& slot) {
  std::memset(slot.ring, 0, sizeof(slot.ring));
  slot.dwRingSize = 0;
  slot.dwReadPos = 0;
  slot.dwWritePos = 0;
  __atomic_store_n(&slot.lFill, 0, __ATOMIC_RELEASE);
  std::memset(slot.held, 0, sizeof(slot.held));
  slot.dwHeldCount = 0;
  slot.wPid = 0;
  slot.nLastCc = 0xFF;
  slot.nOverflow = 0;
  slot.dwExpected = 0;
  slot.nFilterCount = 0;
  slot.bInUse = 0;
  std::memset(slot.filterIndex, 0, sizeof(slot.filterIndex));
  slot.dwSectionStart = 0;
}

}  // namespace

CPsiSectionFilter::CPsiSectionFilter()
    : m_pPatList(nullptr), m_pSdtList(nullptr), m_pNitList(nullptr), m_nNitBuildUsed(0), m_pNitRecord(nullptr) {
  ResetPidSlots();
  ResetPmtStore();
  ResetEitStore();
  ResetEitScheduleStore();
}

CPsiSectionFilter::~CPsiSectionFilter() { FreeSectionLists(); }

// ---- Registration ----------------------------------------------------------

int CPsiSectionFilter::ResetPidSlots() {
  for (PidSlot& slot : m_slots) ClearSlot(slot);
  std::memset(m_filters, 0, sizeof(m_filters));
  std::memset(m_pidMap, kNoSlot, sizeof(m_pidMap));
  return 1;
}

int CPsiSectionFilter::ClearPidSlots() { return ResetPidSlots(); }

int CPsiSectionFilter::AddPid(uint16_t wPid) {
  if (wPid > kMaxPid) return -1;
  if (m_pidMap[wPid] != kNoSlot) return 0;
  int index = 0;
  while (index < kPidSlots && m_slots[index].bInUse != 0) ++index;
  if (index == kPidSlots) return -2;
  PidSlot& slot = m_slots[index];
  slot.bInUse = 1;
  slot.wPid = wPid;
  slot.nFilterCount = 0;
  slot.dwRingSize = kRingBytes;
  __atomic_store_n(&slot.lFill, 0, __ATOMIC_RELEASE);
  slot.dwReadPos = 0;
  slot.dwWritePos = 0;
  slot.dwSectionStart = 0;
  slot.nLastCc = 0xFF;
  slot.dwExpected = 0;
  slot.nOverflow = 0;
  slot.dwHeldCount = 0;
  m_pidMap[wPid] = static_cast<uint8_t>(index);
  return 1;
}

int CPsiSectionFilter::RemovePid(uint16_t wPid) {
  if (wPid > kMaxPid) return -1;
  const uint8_t index = m_pidMap[wPid];
  if (index == kNoSlot) return -2;
  if (index >= kPidSlots) {
    m_pidMap[wPid] = kNoSlot;  // a damaged entry must not keep pointing outside the slots
    return -3;
  }
  PidSlot& slot = m_slots[index];
  const int count = slot.nFilterCount <= kFiltersPerPid ? slot.nFilterCount : kFiltersPerPid;
  for (int i = 0; i < count; ++i) {
    if (slot.filterIndex[i] < kFilterCells) m_filters[slot.filterIndex[i]].bInUse = 0;
  }
  slot.nFilterCount = 0;
  slot.bInUse = 0;
  m_pidMap[wPid] = kNoSlot;
  return 1;
}

int CPsiSectionFilter::AddSectionFilter(uint16_t wPid, const PsiFilterDescription* pDescription) {
  if (wPid > kMaxPid) return -1;
  const uint8_t index = m_pidMap[wPid];
  if (index == kNoSlot || index >= kPidSlots) return -2;
  PidSlot& slot = m_slots[index];
  if (slot.nFilterCount >= kFiltersPerPid) return -3;
  int cell = 0;
  while (cell < kFilterCells && m_filters[cell].bInUse != 0) ++cell;
  if (cell == kFilterCells) return -4;
  if (pDescription == nullptr || pDescription->nDepth == 0) return -5;  // no description has no depth either
  FilterCell& filter = m_filters[cell];
  std::memcpy(filter.match, pDescription->match, sizeof(filter.match));
  std::memcpy(filter.mask, pDescription->mask, sizeof(filter.mask));
  filter.nDepth = pDescription->nDepth > kMaxFilterDepth ? static_cast<uint8_t>(kMaxFilterDepth) : pDescription->nDepth;
  filter.nFlag = pDescription->nFlag;
  filter.bInUse = 1;
  slot.filterIndex[slot.nFilterCount++] = static_cast<uint8_t>(cell);
  return 1;
}

// ---- Packets into the rings -------------------------------------------------

namespace {

// True when one of the slot's filters accepts the section start of
// `available` bytes; a slot without filters accepts nothing.
bool MatchesSlot(const CPsiSectionFilter& filter, const CPsiSectionFilter::PidSlot& slot, const uint8_t* section,
                 uint32_t available) {
  const int count = slot.nFilterCount <= CPsiSectionFilter::kFiltersPerPid ? slot.nFilterCount
                                                                            : CPsiSectionFilter::kFiltersPerPid;
  for (int i = 0; i < count; ++i) {
    const uint8_t cellIndex = slot.filterIndex[i];
    if (cellIndex >= CPsiSectionFilter::kFilterCells) continue;
    const CPsiSectionFilter::FilterCell& cell = filter.m_filters[cellIndex];
    if (cell.bInUse == 0 || cell.nDepth == 0 || available < cell.nDepth) continue;
    const int depth = cell.nDepth <= CPsiSectionFilter::kMaxFilterDepth ? cell.nDepth : CPsiSectionFilter::kMaxFilterDepth;
    bool match = true;
    for (int j = 0; j < depth && match; ++j) match = (section[j] & cell.mask[j]) == (cell.match[j] & cell.mask[j]);
    if (match) return true;
  }
  return false;
}

// Carries the section in progress on with the payload bytes [pos, end): first
// the held section start, then the remaining section bytes. 1 something
// stored; 0 the held start is still short of 8 bytes; -1 the section was
// abandoned for a bad length or the filters; -2 held count out of range; -3
// ring full (section abandoned).
int ContinueSection(const CPsiSectionFilter& filter, CPsiSectionFilter::PidSlot& slot, const uint8_t* packet,
                    uint32_t pos, uint32_t end) {
  if (slot.dwExpected == CPsiSectionFilter::kHeldHeader) {
    if (slot.dwHeldCount < 1 || slot.dwHeldCount > 7) {
      AbandonSection(slot);
      return -2;
    }
    const uint32_t need = kMinSectionBytes - slot.dwHeldCount;
    const uint32_t take = end - pos < need ? end - pos : need;
    std::memcpy(slot.held + slot.dwHeldCount, packet + pos, take);
    slot.dwHeldCount += take;
    pos += take;
    if (slot.dwHeldCount < kMinSectionBytes) return 0;
    const uint32_t total = SectionTotal(slot.held);
    if (!TotalInRange(total) || !MatchesSlot(filter, slot, slot.held, kMinSectionBytes)) {
      AbandonSection(slot);
      return -1;
    }
    if (FreeBytes(slot) < kMarkerBytes + kMinSectionBytes) {
      ++slot.nOverflow;
      AbandonSection(slot);
      return -3;
    }
    slot.dwHeldCount = 0;
    StoreSectionStart(slot, slot.held, kMinSectionBytes);
    slot.dwExpected = total - kMinSectionBytes;
    if (slot.dwExpected == 0) {
      Publish(slot);
      return 1;
    }
    if (pos >= end) return 1;
  }
  const uint32_t left = end - pos;
  const uint32_t n = slot.dwExpected < left ? slot.dwExpected : left;
  if (FreeBytes(slot) < n) {
    ++slot.nOverflow;
    AbandonSection(slot);
    return -3;
  }
  WriteRing(slot, packet + pos, n);
  slot.dwExpected -= n;
  if (slot.dwExpected == 0) Publish(slot);
  return 1;
}

}  // namespace

int CPsiSectionFilter::PushPacket(const uint8_t* pPacket) {
  if (pPacket == nullptr) return -1;
  const uint16_t pid = static_cast<uint16_t>(((pPacket[1] & 0x1F) << 8) | pPacket[2]);
  const uint8_t index = m_pidMap[pid];
  if (index == kNoSlot || index >= kPidSlots) return 0;
  PidSlot& slot = m_slots[index];

  if (pPacket[0] != 0x47 || (pPacket[1] & 0x80) != 0 || (pPacket[3] & 0xC0) != 0) return -1;
  const int adaptation = (pPacket[3] >> 4) & 0x03;
  if (adaptation == 0 || adaptation == 2) return -1;
  const uint32_t payload = adaptation == 3 ? 4u + pPacket[4] + 1u : 4u;

  const uint8_t cc = pPacket[3] & 0x0F;
  if (cc == slot.nLastCc) return -1;  // a repeated packet
  const bool continuous = slot.nLastCc <= 0x0F && cc == ((slot.nLastCc + 1) & 0x0F);
  if (!continuous) AbandonSection(slot);
  slot.nLastCc = cc;

  const bool unitStart = (pPacket[1] & 0x40) != 0;
  if (!unitStart) {
    if (slot.dwExpected == 0) return -1;
    if (payload >= kPacketBytes) return -3;
    return ContinueSection(*this, slot, pPacket, payload, kPacketBytes);
  }

  if (payload >= kPacketBytes) {
    AbandonSection(slot);
    return -3;
  }
  const uint32_t first = payload + 1u + pPacket[payload];  // behind the pointer field
  int result = -1;
  // The bytes that the pointer field skips end the section in progress; a
  // section that they do not complete is abandoned.
  if (slot.dwExpected != 0) {
    const uint32_t tailEnd = first < kPacketBytes ? first : kPacketBytes;
    if (payload + 1u < tailEnd && ContinueSection(*this, slot, pPacket, payload + 1u, tailEnd) == 1 &&
        slot.dwExpected == 0) {
      result = 1;
    }
    AbandonSection(slot);
  }
  if (first >= kPacketBytes) return result;

  uint32_t pos = first;
  while (pos < kPacketBytes) {
    if (pPacket[pos] == 0xFF) return result;  // stuffing
    const uint32_t left = kPacketBytes - pos;
    if (left < kMinSectionBytes) {
      std::memcpy(slot.held, pPacket + pos, left);
      slot.dwHeldCount = left;
      slot.dwExpected = kHeldHeader;
      return result;
    }
    const uint32_t total = SectionTotal(pPacket + pos);
    if (!TotalInRange(total)) return result;
    if (total <= left) {
      if (MatchesSlot(*this, slot, pPacket + pos, total)) {
        if (FreeBytes(slot) >= kMarkerBytes + total) {
          StoreSectionStart(slot, pPacket + pos, total);
          Publish(slot);
          result = 1;
        } else {
          ++slot.nOverflow;
        }
      }
      pos += total;
      continue;
    }
    // The section goes on in the following packets.
    if (MatchesSlot(*this, slot, pPacket + pos, left)) {
      if (FreeBytes(slot) >= kMarkerBytes + left) {
        StoreSectionStart(slot, pPacket + pos, left);
        slot.dwExpected = total - left;
      } else {
        ++slot.nOverflow;
      }
    }
    return result;
  }
  return result;
}

// ---- Sections out of the rings ----------------------------------------------

int CPsiSectionFilter::ReadSection(uint8_t* pDestination, int nCapacity, uint16_t wPid) {
  if (wPid > kMaxPid) return -1;
  const uint8_t index = m_pidMap[wPid];
  if (index == kNoSlot || index >= kPidSlots) return -2;
  PidSlot& slot = m_slots[index];
  // Without a destination nothing fits.
  const uint32_t capacity = pDestination == nullptr || nCapacity < 0 ? 0u : static_cast<uint32_t>(nCapacity);

  for (;;) {
    const LONG fill = LoadFill(slot);
    if (fill < 12) return 0;
    const uint32_t at = slot.dwReadPos;
    if (RingByte(slot, at) != kMarker[0] || RingByte(slot, at + 1) != kMarker[1] ||
        RingByte(slot, at + 2) != kMarker[2] || RingByte(slot, at + 3) != kMarker[3]) {
      Consume(slot, 1);  // resynchronise on the next marker
      continue;
    }
    const uint8_t head[3] = {RingByte(slot, at + 4), RingByte(slot, at + 5), RingByte(slot, at + 6)};
    const uint32_t total = SectionTotal(head);
    if (!TotalInRange(total)) {
      Consume(slot, kMarkerBytes);
      continue;
    }
    if (total > capacity) return -3;
    if (static_cast<uint32_t>(fill) < total + kMarkerBytes) return 0;

    CopyFromRing(slot, at + kMarkerBytes, pDestination, total);
    Consume(slot, kMarkerBytes);
    const uint8_t tableId = pDestination[0];
    if (tableId == 0x70 || tableId == 0x71) {
      // Time and date, running status: no CRC. One failing its length test
      // stays where it is and the reader resynchronises past it.
      const bool lengthOk = tableId == 0x70 ? total == 8 : total <= 1024;
      if (!lengthOk) continue;
    } else if (Crc32Mpeg2(pDestination, total) != 0) {
      Consume(slot, total);  // a damaged section is dropped
      continue;
    }
    Consume(slot, total);
    return 1;
  }
}
