// The single-section table parsers of the section filter: PMT (with its
// per-PID section store), CAT and EIT (with its present/following and
// schedule section stores).
//
// Every parser trusts only the section's own length: all reads stay inside
// the first "total" bytes (section_length + 3), and entry and descriptor
// loops stop before the CRC_32, so an entry is taken only when it ends at or
// before byte total - 4. Lengths read from the section are compared with the
// bytes left, never added to a pointer before they are known to fit. The record is built aside and copied over the
// caller's record only once it is complete.
#include <cstring>

#include "sdk/ts/PsiSectionFilter.h"

namespace {

constexpr uint8_t kCaDescriptorTag = 0x09;
constexpr uint8_t kShortEventDescriptorTag = 0x4D;
constexpr uint8_t kCharacterTableCode = 0x13;

inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// section_length + 3: the whole section with its CRC_32.
inline int SectionTotal(const uint8_t* pSection) { return (((pSection[1] & 0x0F) << 8) | pSection[2]) + 3; }
inline uint8_t SectionVersion(const uint8_t* pSection) { return static_cast<uint8_t>((pSection[5] >> 1) & 0x1F); }
inline bool SyntaxIndicator(const uint8_t* pSection) { return (pSection[1] & 0x80) != 0; }
inline bool CurrentNext(const uint8_t* pSection) { return (pSection[5] & 0x01) != 0; }

// A CA descriptor (tag 9) at p with its payload inside [p + 2, end): 1 and
// the entry when it carries at least CA_system_id and CA_PID.
bool ReadCaDescriptor(const uint8_t* p, const uint8_t* end, CaEntry* pEntry) {
  if (p[0] != kCaDescriptorTag || p[1] < 4 || end - p < 2 + p[1]) return false;
  pEntry->wCaSystemId = Read16(p + 2);
  pEntry->wCaPid = static_cast<uint16_t>(Read16(p + 4) & 0x1FFF);
  return true;
}

// Walks the descriptors in [p, end) and adds every CA descriptor to the
// list, up to nLimit entries; a descriptor that runs past end ends the walk.
void CollectCaDescriptors(const uint8_t* p, const uint8_t* end, CaEntry* pEntries, uint8_t* pCount, int nLimit) {
  while (end - p >= 2 && end - p >= 2 + p[1]) {
    CaEntry entry;
    if (*pCount < nLimit && ReadCaDescriptor(p, end, &entry)) pEntries[(*pCount)++] = entry;
    p += 2 + p[1];
  }
}

// Section store shared by the PMT and EIT stores: the cell of a key (PID
// or service_id), found through the key's map entry. A map entry that points
// at a free cell, at a cell of another key or outside the cells means the
// store is out of step: the caller resets the store and takes a new cell.
template <typename Cell>
int FindStoreCell(Cell* cells, int nCells, const uint8_t* map, uint16_t wMapIndex, uint16_t wKey, uint16_t Cell::*key) {
  const uint8_t index = map[wMapIndex];
  if (index == CPsiSectionFilter::kNoSlot) return -1;  // no cell yet
  if (index >= nCells || !cells[index].bInUse || cells[index].*key != wKey) return -2;  // out of step
  return index;
}

template <typename Cell>
int TakeFreeCell(Cell* cells, int nCells) {
  for (int i = 0; i < nCells; ++i)
    if (!cells[i].bInUse) return i;
  return -1;
}

inline bool SameSection(const uint8_t* pStored, const uint8_t* pSection, int nTotal) {
  return SectionTotal(pStored) == nTotal && std::memcmp(pStored, pSection, static_cast<size_t>(nTotal)) == 0;
}

// MJD to calendar date, the conversion of the DVB service information
// standard (valid from 1900-03-01 to 2100-02-28).
void MjdToDate(uint16_t wMjd, uint16_t* pYear, uint16_t* pMonth, uint16_t* pDay) {
  const double mjd = wMjd;
  const int yp = static_cast<int>((mjd - 15078.2) / 365.25);
  const int mp = static_cast<int>((mjd - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
  const int day = wMjd - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
  const int k = (mp == 14 || mp == 15) ? 1 : 0;
  *pYear = static_cast<uint16_t>(yp + k + 1900);
  *pMonth = static_cast<uint16_t>(mp - 1 - 12 * k);
  *pDay = static_cast<uint16_t>(day);
}

inline uint16_t FromBcd(uint8_t b) { return static_cast<uint16_t>((b >> 4) * 10 + (b & 0x0F)); }

// A text field of a descriptor into a zero-terminated buffer of nSize bytes:
// a leading character table code 0x13 is dropped, the rest is cut to
// nSize - 1 bytes.
void CopyDvbText(char* pDestination, int nSize, const uint8_t* pText, int nLength) {
  if (nLength > 0 && pText[0] == kCharacterTableCode) {
    ++pText;
    --nLength;
  }
  if (nLength > nSize - 1) nLength = nSize - 1;
  std::memset(pDestination, 0, static_cast<size_t>(nSize));
  if (nLength > 0) std::memcpy(pDestination, pText, static_cast<size_t>(nLength));
}

// The short event descriptor at p (tag 0x4D, payload inside [p + 2, end)):
// language, name and text of the event. A descriptor whose name or text
// length runs past its own length is not read.
bool ReadShortEvent(const uint8_t* p, const uint8_t* end, EitEvent* pEvent) {
  const int length = p[1];
  if (length < 5 || end - p < 2 + length) return false;
  const uint8_t* payload = p + 2;
  const int nameLength = payload[3];
  if (4 + nameLength + 1 > length) return false;
  const uint8_t* name = payload + 4;
  const int textLength = name[nameLength];
  if (4 + nameLength + 1 + textLength > length) return false;
  const uint8_t* text = name + nameLength + 1;
  std::memcpy(pEvent->language, payload, 3);
  pEvent->language[3] = 0;
  CopyDvbText(pEvent->eventName, sizeof pEvent->eventName, name, nameLength);
  CopyDvbText(pEvent->eventText, sizeof pEvent->eventText, text, textLength);
  return true;
}

}  // namespace

int CPsiSectionFilter::ParsePmt(PmtTable* pRecord, const uint8_t* pSection) {
  // Without a record there is no PMT PID to check either.
  if (pRecord == nullptr || pRecord->wPmtPid > 8191) return -1;
  if (pSection == nullptr) return -3;
  const int total = SectionTotal(pSection);
  // The fixed part (12 bytes up to program_info_length) and the CRC_32 must
  // fit, or the PCR PID and the loops would be read behind the section.
  if (total < 16 || total > kPmtSectionBytes) return -4;
  if (pSection[0] != 0x02) return -5;
  if (pSection[6] != 0 || pSection[7] != 0) return -6;
  if (!SyntaxIndicator(pSection)) return -7;
  if (!CurrentNext(pSection)) return -8;
  if (Read16(pSection + 3) != pRecord->wProgramNumber) return -9;

  const uint16_t wPid = pRecord->wPmtPid;
  int cell = FindStoreCell(m_pmtCells, kPmtCells, m_pmtMap, wPid, wPid, &PmtCell::wPid);
  if (cell >= 0 && SameSection(m_pmtCells[cell].section, pSection, total)) return 0;
  if (cell == -2) ResetPmtStore();
  if (cell < 0) {
    cell = TakeFreeCell(m_pmtCells, kPmtCells);
    if (cell < 0) return -2;
    m_pmtCells[cell].bInUse = 1;
    m_pmtCells[cell].wPid = wPid;
    m_pmtMap[wPid] = static_cast<uint8_t>(cell);
  }
  std::memcpy(m_pmtCells[cell].section, pSection, static_cast<size_t>(total));

  // A changed section under an unchanged version is not parsed.
  const uint8_t version = SectionVersion(pSection);
  if (version == pRecord->nVersion) return 0;

  PmtTable built = *pRecord;
  built.nVersion = version;
  built.wPcrPid = static_cast<uint16_t>(Read16(pSection + 8) & 0x1FFF);
  built.nCaCount = 0;
  built.nStreamCount = 0;
  std::memset(built.ca, 0, sizeof built.ca);
  std::memset(built.streams, 0, sizeof built.streams);

  const uint8_t* const crc = pSection + total - 4;
  const uint8_t* p = pSection + 12;
  const int programInfoLength = Read16(pSection + 10) & 0x0FFF;
  const uint8_t* programInfoEnd = crc - p < programInfoLength ? crc : p + programInfoLength;
  // Every CA descriptor of the program loop is kept (the program's ECM
  // PIDs), wherever it stands among the others; the streams' CA descriptors
  // are added behind them.
  CollectCaDescriptors(p, programInfoEnd, built.ca, &built.nCaCount, kPmtMaxCaEntries);

  p = programInfoEnd;
  while (crc - p >= 5) {
    const uint8_t streamType = p[0];
    const uint16_t wEsPid = static_cast<uint16_t>(Read16(p + 1) & 0x1FFF);
    const int esInfoLength = Read16(p + 3) & 0x0FFF;
    const uint8_t* esInfo = p + 5;
    const uint8_t* esInfoEnd = crc - esInfo < esInfoLength ? crc : esInfo + esInfoLength;
    // Streams beyond the record's 32 are dropped with their descriptors.
    if (built.nStreamCount < kPmtMaxStreams) {
      PmtStream& stream = built.streams[built.nStreamCount++];
      stream.nStreamType = streamType;
      stream.wPid = wEsPid;
      stream.nFlags = 0;
      CollectCaDescriptors(esInfo, esInfoEnd, built.ca, &built.nCaCount, kPmtMaxCaEntries);
    }
    p = esInfoEnd;
  }
  *pRecord = built;
  return 1;
}

int CPsiSectionFilter::ParseCat(CatTable* pRecord, const uint8_t* pSection) {
  if (pSection == nullptr) return -3;
  const int total = SectionTotal(pSection);
  if (total < 8 || total > 1024) return -4;
  if (pSection[0] != 0x01) return -5;
  if (!SyntaxIndicator(pSection)) return -6;
  if (!CurrentNext(pSection)) return -7;
  if (pRecord == nullptr) return -2;
  const uint8_t version = SectionVersion(pSection);
  if (version == pRecord->nVersion) return 0;

  CatTable built;
  std::memset(&built, 0, sizeof built);
  built.nVersion = version;
  // Every CA descriptor up to the CRC, at most 20; other descriptors (private
  // data) are stepped over.
  CollectCaDescriptors(pSection + 8, pSection + total - 4, built.entries, &built.nCount, kCatMaxEntries);
  *pRecord = built;
  return 1;
}

// The EIT stores: one for present/following (table 0x4E) and one per
// schedule table (0x50 to 0x5F), each 60 cells of one section copy per
// service. A section finds its cell through the map entry of its service_id
// modulo 8192 (the map's size); the cell's own service_id confirms it. Two
// services whose ids differ by a multiple of 8192 share a map entry: the
// second one finds a cell of another service, which resets that table's store
// like a store out of step. That costs only the comparison with the previous
// copy, since an event already listed is recognised in the record as well.
int CPsiSectionFilter::ParseEit(EitTable* pRecord, const uint8_t* pSection) {
  if (pSection == nullptr) return -3;
  const int total = SectionTotal(pSection);
  // The fixed part (14 bytes up to last_table_id) and the CRC_32 must fit.
  if (total < 18 || total > kEitSectionBytes) return -4;
  const uint8_t tableId = pSection[0];
  if (tableId < 0x4E || tableId > 0x5F) return -5;
  if (!CurrentNext(pSection)) return -6;
  if (!SyntaxIndicator(pSection)) return -7;
  if (pRecord == nullptr) return -2;
  const uint16_t wServiceId = Read16(pSection + 3);
  if (wServiceId != pRecord->wServiceId) return -8;
  // Present/following of another transport stream is not kept: only 0x4E
  // and the schedules 0x50 to 0x5F have a store.
  if (tableId == 0x4F) return -1;

  EitStore* store = nullptr;
  uint8_t* pVersion = nullptr;
  uint8_t* pCount = nullptr;
  EitEvent* events = nullptr;
  if (tableId == 0x4E) {
    store = &m_eitPresentFollowing;
    pVersion = &pRecord->nPresentFollowingVersion;
    pCount = &pRecord->nPresentFollowingCount;
    events = pRecord->presentFollowing;
  } else {
    const int table = tableId - 0x50;
    store = &m_eitSchedule[table];
    pVersion = &pRecord->scheduleVersions[table];
    pCount = &pRecord->scheduleCounts[table];
    events = pRecord->schedule[table];
  }

  const uint16_t wMapIndex = static_cast<uint16_t>(wServiceId % kPidCount);
  int cell = FindStoreCell(store->cells, kEitCells, store->map, wMapIndex, wServiceId, &EitCell::wServiceId);
  if (cell >= 0 && SameSection(store->cells[cell].section, pSection, total)) return 0;
  if (cell == -2) store->Reset();
  if (cell < 0) {
    cell = TakeFreeCell(store->cells, kEitCells);
    if (cell < 0) return -2;
    store->cells[cell].bInUse = 1;
    store->cells[cell].wServiceId = wServiceId;
    store->map[wMapIndex] = static_cast<uint8_t>(cell);
  }
  std::memcpy(store->cells[cell].section, pSection, static_cast<size_t>(total));

  // A new version of the table starts its event list again.
  const uint8_t version = SectionVersion(pSection);
  if (version != *pVersion) {
    *pVersion = version;
    *pCount = 0;
    std::memset(events, 0, sizeof(EitEvent) * kEitMaxEvents);
  }
  pRecord->wTransportStreamId = Read16(pSection + 8);
  pRecord->wOriginalNetworkId = Read16(pSection + 10);

  const uint8_t* const crc = pSection + total - 4;
  const uint8_t* p = pSection + 14;
  while (crc - p >= 12) {
    const uint16_t wEventId = Read16(p);
    for (int i = 0; i < *pCount; ++i)
      if (events[i].wEventId == wEventId) return 0;
    const int loopLength = Read16(p + 10) & 0x0FFF;
    const uint8_t* loop = p + 12;
    const uint8_t* loopEnd = crc - loop < loopLength ? crc : loop + loopLength;
    // Events beyond the record's 60 are dropped.
    if (*pCount < kEitMaxEvents) {
      EitEvent event;
      std::memset(&event, 0, sizeof event);
      event.wEventId = wEventId;
      MjdToDate(Read16(p + 2), &event.wYear, &event.wMonth, &event.wDay);
      event.wHour = p[4];
      event.wMinute = p[5];
      event.wSecond = p[6];
      event.wDurationHours = FromBcd(p[7]);
      event.wDurationMinutes = FromBcd(p[8]);
      event.wDurationSeconds = FromBcd(p[9]);
      event.nRunningStatus = static_cast<uint8_t>(p[10] >> 5);
      event.nFreeCaMode = static_cast<uint8_t>((p[10] >> 4) & 1);
      // The first short event descriptor names the event; further ones (other
      // languages) are not read.
      bool named = false;
      for (const uint8_t* d = loop; loopEnd - d >= 2 && loopEnd - d >= 2 + d[1]; d += 2 + d[1])
        if (!named && d[0] == kShortEventDescriptorTag) named = ReadShortEvent(d, loopEnd, &event);
      events[*pCount] = event;
      ++*pCount;  // the event is whole before it is counted
    }
    p = loopEnd;
  }
  return 1;
}
