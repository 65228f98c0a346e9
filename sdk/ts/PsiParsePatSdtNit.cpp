// The parsers of the multi-section tables: PAT, SDT and NIT.
//
// Each parser checks one whole section, keeps a copy of it in the table's
// section list and, once the list holds every section of the version, builds
// a fresh record from the list. The engine's record is replaced only when
// the build differs from it, so a reader sees either the old table or the
// new one.
//
// Every read stays inside the section: entry and descriptor loops end before
// the CRC_32 (an entry is taken only when it ends at or before byte total -
// 4), and a length field that claims more bytes than the section holds ends
// its loop there.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "sdk/ts/PsiSectionFields.h"
#include "sdk/ts/PsiSectionFilter.h"

using psifields::Read12;
using psifields::Read13;
using psifields::Read16;
using psifields::SectionTotal;

namespace {

constexpr uint8_t kTablePat = 0x00;
constexpr uint8_t kTableNit = 0x40;
constexpr uint8_t kTableSdt = 0x42;

constexpr uint8_t kTagNetworkName = 0x40;
constexpr uint8_t kTagServiceList = 0x41;
constexpr uint8_t kTagCableDelivery = 0x44;
constexpr uint8_t kTagService = 0x48;

constexpr size_t kCrcBytes = 4;
// The fixed part of an SDT (header, original_network_id, a reserved byte)
// and of an NIT (header, network_descriptors_length and
// transport_stream_loop_length), each with the CRC_32.
constexpr size_t kSdtMinTotal = 11 + kCrcBytes;
constexpr size_t kNitMinTotal = 12 + kCrcBytes;

// The section lies before its CRC_32: the first byte no entry may reach.
size_t PayloadEnd(const uint8_t* s) { return SectionTotal(s) - kCrcBytes; }

// The checks the three parsers share, in their order: -4 bad length, -5
// wrong table, -6 not current, -7 short-form section; 1 when they pass.
int CheckSection(const uint8_t* s, uint8_t tableId, size_t minTotal) {
  const size_t total = SectionTotal(s);
  if (total < 8 || total < minTotal || total > 1024) return -4;
  if (s[0] != tableId) return -5;
  if (!psifields::CurrentNext(s)) return -6;
  if (!psifields::SyntaxIndicator(s)) return -7;
  return 1;
}

// Collects a section in a list and tells whether the list is now complete:
// -1 the list refused the section (identical, or no memory); 1 complete;
// 0 sections still missing.
int Collect(CPsiSectionFilter* pFilter, SDTSECTION** ppList, const uint8_t* s) {
  const int stored = *ppList == nullptr ? pFilter->NewSectionList(ppList, s) : pFilter->InsertSection(ppList, s);
  if (stored != 1) return -1;
  return pFilter->IsSectionListComplete(*ppList) == 1 ? 1 : 0;
}

// Calls build(section) for the sections 0 to last_section_number of a
// complete list; stops early and gives the build's result when it is not 1.
template <typename Build>
int ForEachSection(const SDTSECTION* pHead, Build build) {
  const uint8_t lastNumber = psifields::LastSectionNumber(pHead->pSection);
  for (const SDTSECTION* pNode = pHead; pNode != nullptr && pNode->pSection != nullptr; pNode = pNode->pNext) {
    const int result = build(pNode->pSection);
    if (result != 1) return result;
    if (psifields::SectionNumber(pNode->pSection) == lastNumber) break;
  }
  return 1;
}

// ---- PAT ------------------------------------------------------------------

void BuildPatSection(PatTable* t, const uint8_t* s) {
  t->wTransportStreamId = psifields::TableIdExtension(s);
  t->nVersion = psifields::SectionVersion(s);
  const size_t end = PayloadEnd(s);
  for (size_t pos = 8; pos + 4 <= end && t->nCount < kPatMaxEntries; pos += 4) {
    PatEntry& e = t->entries[t->nCount++];
    e.wProgramNumber = Read16(s + pos);
    e.wPid = Read13(s + pos + 2);
  }
}

bool SamePat(const PatTable& a, const PatTable& b) {
  if (a.wTransportStreamId != b.wTransportStreamId || a.nVersion != b.nVersion || a.nCount != b.nCount) return false;
  for (int i = 0; i < a.nCount; ++i) {
    if (a.entries[i].wProgramNumber != b.entries[i].wProgramNumber || a.entries[i].wPid != b.entries[i].wPid) {
      return false;
    }
  }
  return true;
}

// ---- SDT ------------------------------------------------------------------

// A name of a service descriptor into a zero-terminated field: a leading
// character table code 0x13 dropped, then cut to the field less its zero.
void CopyName(const uint8_t* src, size_t n, char* dst, size_t capacity) {
  if (n > 0 && src[0] == 0x13) {
    ++src;
    --n;
  }
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The payload of a service descriptor: service_type, provider name, service
// name. A name length that runs past the descriptor ends the reading there.
void ReadServiceDescriptor(const uint8_t* p, size_t len, SdtService* e) {
  if (len < 1) return;
  e->nServiceType = p[0];
  if (len < 2) return;
  const size_t providerLength = p[1];
  size_t at = 2;
  if (at + providerLength > len) return;
  CopyName(p + at, providerLength, e->providerName, sizeof e->providerName);
  at += providerLength;
  if (at + 1 > len) return;
  const size_t nameLength = p[at++];
  if (at + nameLength > len) return;
  CopyName(p + at, nameLength, e->serviceName, sizeof e->serviceName);
}

void BuildSdtSection(SdtTable* t, const uint8_t* s) {
  t->wTransportStreamId = psifields::TableIdExtension(s);
  t->nVersion = psifields::SectionVersion(s);
  t->wOriginalNetworkId = Read16(s + 8);
  const size_t end = PayloadEnd(s);
  size_t pos = 11;
  while (pos + 5 <= end && t->nCount < kSdtMaxServices) {
    const size_t loopEnd = pos + 5 + Read12(s + pos + 3);
    if (loopEnd > end) break;  // a service whose descriptors run past the CRC ends the section
    SdtService& e = t->services[t->nCount];
    std::memset(&e, 0, sizeof e);
    e.wServiceId = Read16(s + pos);
    e.nEitSchedule = static_cast<uint8_t>((s[pos + 2] >> 1) & 1);
    e.nEitPresentFollowing = static_cast<uint8_t>(s[pos + 2] & 1);
    e.nRunningStatus = static_cast<uint8_t>(s[pos + 3] >> 5);
    e.nFreeCaMode = static_cast<uint8_t>((s[pos + 3] >> 4) & 1);
    for (size_t d = pos + 5; d + 2 <= loopEnd;) {
      const size_t len = s[d + 1];
      if (d + 2 + len > loopEnd) break;
      if (s[d] == kTagService) ReadServiceDescriptor(s + d + 2, len, &e);
      d += 2 + len;
    }
    ++t->nCount;
    pos = loopEnd;
  }
}

bool SameService(const SdtService& a, const SdtService& b) {
  return a.wServiceId == b.wServiceId && a.nEitSchedule == b.nEitSchedule &&
         a.nEitPresentFollowing == b.nEitPresentFollowing && a.nRunningStatus == b.nRunningStatus &&
         a.nFreeCaMode == b.nFreeCaMode && a.nServiceType == b.nServiceType &&
         std::memcmp(a.serviceName, b.serviceName, sizeof a.serviceName) == 0 &&
         std::memcmp(a.providerName, b.providerName, sizeof a.providerName) == 0;
}

bool SameSdt(const SdtTable& a, const SdtTable& b) {
  if (a.wTransportStreamId != b.wTransportStreamId || a.wOriginalNetworkId != b.wOriginalNetworkId ||
      a.nVersion != b.nVersion || a.nCount != b.nCount) {
    return false;
  }
  for (int i = 0; i < a.nCount; ++i) {
    if (!SameService(a.services[i], b.services[i])) return false;
  }
  return true;
}

// ---- NIT ------------------------------------------------------------------

// BCD digit `index` of a byte string, high nibble first.
uint8_t BcdDigit(const uint8_t* p, int index) {
  return static_cast<uint8_t>((index % 2 == 0) ? (p[index / 2] >> 4) : (p[index / 2] & 0x0F));
}

// Decimal value of the BCD digits 0 to count - 1.
uint32_t BcdDigits(const uint8_t* p, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + BcdDigit(p, i);
  return value;
}

// A cable delivery system descriptor's payload (at least 11 bytes):
// frequency XXXX.XXXX MHz to kHz and symbol rate XXX.XXXX Msymbol/s to
// ksymbol/s, each rounded on its last digit.
void ReadCableDelivery(const uint8_t* p, NitTransportStream* e) {
  e->dwFrequency = BcdDigits(p, 7) + (BcdDigit(p, 7) > 4 ? 1 : 0);
  e->wFecOuter = static_cast<uint16_t>(p[5] & 0x0F);
  const uint8_t modulation = p[6];
  e->dwModulation = (modulation >= 1 && modulation <= 5) ? modulation : 3;
  const uint8_t* rate = p + 7;
  e->dwSymbolRate = BcdDigits(rate, 6) + (BcdDigit(rate, 6) > 4 ? 1 : 0);
  e->wFecInner = static_cast<uint16_t>(p[10] & 0x0F);
}

void ReadServiceList(const uint8_t* p, size_t len, NitTransportStream* e) {
  for (size_t at = 0; at + 3 <= len && e->dwServiceCount < kNitMaxServices; at += 3) {
    NitService& service = e->services[e->dwServiceCount++];
    service.dwServiceId = Read16(p + at);
    service.wServiceType = p[at + 2];
  }
}

// The bytes of an entry its fields can have written: the fixed fields and
// the service cells its count names (a cell's reserved bytes are never
// written). Every byte after them is zero in an entry this parser wrote; the
// count is bounded so that a record of any content is read safely.
size_t NitEntryUsedBytes(const NitTransportStream& e) {
  const uint32_t services = e.dwServiceCount < static_cast<uint32_t>(kNitMaxServices)
                                ? e.dwServiceCount
                                : static_cast<uint32_t>(kNitMaxServices);
  return offsetof(NitTransportStream, services) + sizeof(NitService) * services;
}

// Zeroes an entry that is zero past its used bytes.
void ClearNitEntry(NitTransportStream* e) { std::memset(e, 0, NitEntryUsedBytes(*e)); }

// Network id, version, stream count and network name: the bytes before the
// entries.
constexpr size_t kNitHeadBytes = offsetof(NitTable, transportStreams);

// Appends the transport streams of one NIT section: -1 when the table would
// hold more than it can, else 1. Every entry of the table is zero past its
// used bytes, before and after.
int BuildNitSection(NitTable* t, const uint8_t* s) {
  t->wNetworkId = psifields::TableIdExtension(s);
  t->nVersion = psifields::SectionVersion(s);
  const size_t end = PayloadEnd(s);

  const size_t networkEnd = 10 + Read12(s + 8);
  const size_t descriptorsEnd = networkEnd < end ? networkEnd : end;
  if (12 <= descriptorsEnd && s[10] == kTagNetworkName) {
    const size_t len = s[11];
    if (12 + len <= descriptorsEnd) {
      std::memset(t->networkName, 0, sizeof t->networkName);
      std::memcpy(t->networkName, s + 12, len < sizeof t->networkName ? len : sizeof t->networkName);
    }
  }
  if (networkEnd + 2 > end) return 1;  // the network descriptors claim the whole section

  size_t streamsEnd = networkEnd + 2 + Read12(s + networkEnd);
  if (streamsEnd > end) streamsEnd = end;
  NitTransportStream spare;  // where a stream beyond the table's last entry is read
  bool spareZeroed = false;  // zeroed once; each use leaves it zero again
  size_t pos = networkEnd + 2;
  while (pos + 6 <= streamsEnd) {
    const size_t loopEnd = pos + 6 + Read12(s + pos + 4);
    if (loopEnd > streamsEnd) break;
    NitTransportStream* e;
    if (t->nTransportStreamCount < kNitMaxTransportStreams) {
      e = &t->transportStreams[t->nTransportStreamCount];
      ClearNitEntry(e);  // what an earlier build left there
    } else {
      if (!spareZeroed) std::memset(&spare, 0, sizeof spare);
      spareZeroed = true;
      e = &spare;
    }
    e->wTransportStreamId = Read16(s + pos);
    e->wOriginalNetworkId = Read16(s + pos + 2);
    for (size_t d = pos + 6; d + 2 <= loopEnd;) {
      const uint8_t tag = s[d];
      const size_t len = s[d + 1];
      if (d + 2 + len > loopEnd) break;
      if (tag == kTagCableDelivery && len >= 11) ReadCableDelivery(s + d + 2, e);
      if (tag == kTagServiceList) ReadServiceList(s + d + 2, len, e);
      d += 2 + len;
    }
    if (e->dwFrequency != 0) {
      if (e == &spare) return -1;
      ++t->nTransportStreamCount;
    } else {
      ClearNitEntry(e);
    }
    pos = loopEnd;
  }
  return 1;
}

// The build against a record of unknown content: the head and every byte of
// the entries the build counts.
bool SameNit(const NitTable& built, const NitTable& record) {
  if (std::memcmp(&built, &record, kNitHeadBytes) != 0) return false;
  return built.nTransportStreamCount == 0 ||
         std::memcmp(built.transportStreams, record.transportStreams,
                     sizeof(NitTransportStream) * built.nTransportStreamCount) == 0;
}

// The same for a record this filter wrote last, zero past the used bytes of
// its entries as the build is: the used bytes decide. An entry's service
// count lies in its first bytes, so a different count differs there.
bool SameNitUsed(const NitTable& built, const NitTable& record) {
  if (std::memcmp(&built, &record, kNitHeadBytes) != 0) return false;
  for (int i = 0; i < built.nTransportStreamCount; ++i) {
    const NitTransportStream& e = built.transportStreams[i];
    if (std::memcmp(&e, &record.transportStreams[i], NitEntryUsedBytes(e)) != 0) return false;
  }
  return true;
}

// Makes a record this filter wrote last byte for byte the build: copies the
// used bytes of the build's entries and zeroes the bytes the record used
// that the build does not.
void CopyNitUsed(NitTable* record, const NitTable& built) {
  const int recordCount = record->nTransportStreamCount < kNitMaxTransportStreams
                              ? record->nTransportStreamCount
                              : kNitMaxTransportStreams;
  std::memcpy(record, &built, kNitHeadBytes);
  const int count = built.nTransportStreamCount;
  for (int i = 0; i < count; ++i) {
    NitTransportStream& to = record->transportStreams[i];
    const size_t was = i < recordCount ? NitEntryUsedBytes(to) : 0;
    const size_t now = NitEntryUsedBytes(built.transportStreams[i]);
    std::memcpy(&to, &built.transportStreams[i], now);
    if (was > now) std::memset(reinterpret_cast<uint8_t*>(&to) + now, 0, was - now);
  }
  for (int i = count; i < recordCount; ++i) ClearNitEntry(&record->transportStreams[i]);
}

}  // namespace

int CPsiSectionFilter::ParsePat(PatTable* pRecord, const uint8_t* pSection) {
  if (pSection == nullptr) return -3;
  const int check = CheckSection(pSection, kTablePat, 8);
  if (check != 1) return check;
  if (pRecord == nullptr) return -2;
  const int collected = Collect(this, &m_pPatList, pSection);
  if (collected != 1) return collected;

  PatTable built;
  std::memset(&built, 0xFF, sizeof built);
  built.nCount = 0;
  ForEachSection(m_pPatList, [&built](const uint8_t* s) {
    BuildPatSection(&built, s);
    return 1;
  });
  if (SamePat(built, *pRecord)) return 0;
  *pRecord = built;
  return 1;
}

int CPsiSectionFilter::ParseSdt(SdtTable* pRecord, const uint8_t* pSection) {
  if (pSection == nullptr) return -3;
  const int check = CheckSection(pSection, kTableSdt, kSdtMinTotal);
  if (check != 1) return check;
  if (pRecord == nullptr) return -2;
  const int collected = Collect(this, &m_pSdtList, pSection);
  if (collected != 1) return collected;

  std::unique_ptr<SdtTable> built(new (std::nothrow) SdtTable);
  if (!built) return -1;
  std::memset(built.get(), 0xFF, sizeof *built);
  built->nCount = 0;
  ForEachSection(m_pSdtList, [&built](const uint8_t* s) {
    BuildSdtSection(built.get(), s);
    return 1;
  });
  if (SameSdt(*built, *pRecord)) return 0;
  *pRecord = *built;
  return 1;
}

int CPsiSectionFilter::ParseNit(NitTable* pRecord, const uint8_t* pSection) {
  if (pSection == nullptr) return -3;
  const int check = CheckSection(pSection, kTableNit, kNitMinTotal);
  if (check != 1) return check;
  if (pRecord == nullptr) return -2;
  const int collected = Collect(this, &m_pNitList, pSection);
  if (collected != 1) return collected;

  // 2 MB: the build does not go on the stack, and is kept for the next one.
  if (!m_pNitBuild) {
    m_pNitBuild.reset(new (std::nothrow) NitTable);
    if (!m_pNitBuild) return -1;
    std::memset(m_pNitBuild.get(), 0, sizeof(NitTable));
    m_nNitBuildUsed = 0;
  }
  NitTable* built = m_pNitBuild.get();
  // As a zeroed table: entries are cleared one by one as the build takes them,
  // and those the last build left behind its count are cleared afterwards.
  built->wNetworkId = 0xFFFF;
  built->nVersion = 0xFF;
  built->nTransportStreamCount = 0;
  std::memset(built->networkName, 0, sizeof built->networkName);
  const int result = ForEachSection(m_pNitList, [built](const uint8_t* s) { return BuildNitSection(built, s); });
  const int used = built->nTransportStreamCount;
  for (int i = used; i < m_nNitBuildUsed; ++i) ClearNitEntry(&built->transportStreams[i]);
  m_nNitBuildUsed = used;
  if (result != 1) return -1;
  // The record this filter wrote last is zero past its used bytes, as the
  // build is: only the used parts are compared and copied. Any other record
  // may hold anything, and is compared by whole entries and written whole.
  if (pRecord == m_pNitRecord) {
    if (SameNitUsed(*built, *pRecord)) return 0;
    CopyNitUsed(pRecord, *built);
    return 1;
  }
  if (SameNit(*built, *pRecord)) return 0;
  std::memcpy(pRecord, built, sizeof *pRecord);
  m_pNitRecord = pRecord;
  return 1;
}
