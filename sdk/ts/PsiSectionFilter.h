// The section filter: turns transport packets of registered PIDs into whole,
// CRC-checked PSI/SI sections, and parses those sections into the table
// records of PsiTables.h.
//
// One large object of fixed size: every PID slot has its own 8192-byte
// section ring, the 100 filter cells are shared by all slots, and one PID map
// entry per PID gives the slot. Only the section lists of the multi-section
// tables (PAT, SDT, NIT) live on the heap. The filter works on the first 188
// bytes of a packet, so 204-byte packets carry 16 ignored bytes.
//
// PushPacket and ReadSection run on one thread; a slot's fill count changes
// only by atomic add, so a writer and a reader thread may share a slot.
// Registration and the parsers belong to the thread that pushes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/win/WinTypes.h"
#include "sdk/ts/Crc32Mpeg2.h"
#include "sdk/ts/PsiTables.h"

// A caller's filter on the leading bytes of a section: section byte j
// matches when (byte & mask[j]) == (match[j] & mask[j]) for every j below the
// depth (which is clipped to 8). The flag is kept but not used.
struct PsiFilterDescription {
  uint8_t match[16];
  uint8_t mask[16];
  uint8_t nDepth;  // must not be 0
  uint8_t nFlag;
};
static_assert(sizeof(PsiFilterDescription) == 34, "a filter description is 34 bytes");

// One stored section of a section list: a heap copy of the whole section.
struct SDTSECTION {
  uint8_t* pSection;
  SDTSECTION* pNext;
};

class CPsiSectionFilter {
 public:
  static constexpr int kPidSlots = 100;
  static constexpr int kFilterCells = 100;
  static constexpr int kFiltersPerPid = 32;
  static constexpr int kRingBytes = 8192;
  static constexpr int kPidCount = 8192;
  static constexpr int kMaxFilterDepth = 8;
  static constexpr uint32_t kHeldHeader = 4096;  // expected-bytes value: a section start sits in the held buffer
  static constexpr int kPmtCells = 60;
  static constexpr int kPmtSectionBytes = 1024;
  static constexpr int kEitCells = 60;
  static constexpr int kEitSectionBytes = 4096;
  static constexpr uint8_t kNoSlot = 0xFF;

  struct PidSlot {
    uint8_t ring[kRingBytes];
    uint32_t dwRingSize;  // always kRingBytes once registered
    uint32_t dwReadPos;
    uint32_t dwWritePos;
    volatile LONG lFill;  // bytes stored; changed only by InterlockedExchangeAdd
    uint8_t held[8];      // the start of a section that ended a packet
    uint32_t dwHeldCount;
    uint16_t wPid;
    uint8_t nLastCc;    // 0xFF = none yet
    uint8_t nOverflow;  // sections or parts dropped for a full ring; wraps
    uint32_t dwExpected;  // section bytes still to come; 0 none; kHeldHeader see above
    uint8_t nFilterCount;
    uint8_t bInUse;
    uint8_t filterIndex[kFiltersPerPid];
    uint32_t dwSectionStart;  // ring index of the marker of the section in progress
  };

  struct FilterCell {
    uint8_t match[16];
    uint8_t mask[16];
    uint8_t nDepth;  // clipped to kMaxFilterDepth
    uint8_t nFlag;
    uint8_t bInUse;
  };

  struct PmtCell {
    uint8_t bInUse;
    uint16_t wPid;
    uint8_t section[kPmtSectionBytes];
  };

  struct EitCell {
    uint8_t bInUse;
    uint16_t wServiceId;
    uint8_t section[kEitSectionBytes];
  };
  static_assert(sizeof(EitCell) == 4100, "an EIT store cell is 4100 bytes");

  struct EitStore {
    EitCell cells[kEitCells];
    uint8_t map[kPidCount];  // 0xFF = none

    // All cells zero, no map entry.
    void Reset() {
      std::memset(cells, 0, sizeof cells);
      std::memset(map, kNoSlot, sizeof map);
    }
  };

  CPsiSectionFilter();
  ~CPsiSectionFilter();
  CPsiSectionFilter(const CPsiSectionFilter&) = delete;
  CPsiSectionFilter& operator=(const CPsiSectionFilter&) = delete;

  // ---- Section filter --------------------------------------------------
  // 1; every slot and filter cleared, every PID map entry kNoSlot.
  int ResetPidSlots();
  // The same as ResetPidSlots (the owner calls it at the end).
  int ClearPidSlots();
  // 1 registered; 0 already registered; -1 PID above 8191; -2 no free slot.
  int AddPid(uint16_t wPid);
  // 1 removed; -1 PID above 8191; -2 not registered; -3 slot index out of range.
  int RemovePid(uint16_t wPid);
  // 1 attached; -1 PID above 8191; -2 not registered; -3 32 filters on the
  // PID; -4 all cells in use; -5 depth 0.
  int AddSectionFilter(uint16_t wPid, const PsiFilterDescription* pDescription);
  // One packet of at least 188 bytes. 1 stored a section or part of one; 0
  // PID not registered or a held section start still short of 8 bytes; -1
  // rejected or nothing usable; -2 held-header count out of range; -3 ring
  // full or no payload behind the adaptation field.
  int PushPacket(const uint8_t* pPacket);
  // 1 one section copied; 0 no complete section; -1 PID above 8191; -2 not
  // registered; -3 the next section is longer than nCapacity (nothing consumed).
  int ReadSection(uint8_t* pDestination, int nCapacity, uint16_t wPid);

  // ---- Section lists ---------------------------------------------------
  int NewSectionList(SDTSECTION** ppHead, const uint8_t* pSection);
  int InsertSection(SDTSECTION** ppHead, const uint8_t* pSection);
  int IsSectionListComplete(const SDTSECTION* pHead);
  int FreeSectionList(SDTSECTION* pHead);
  int FreeSectionLists();
  int ForgetSectionLists();
  int ResetPmtStore();
  int ResetEitStore();
  int ResetEitScheduleStore();

  // ---- Table parsers (a whole section each) -----------------------------
  int ParsePat(PatTable* pRecord, const uint8_t* pSection);
  int ParseSdt(SdtTable* pRecord, const uint8_t* pSection);
  int ParseNit(NitTable* pRecord, const uint8_t* pSection);
  int ParsePmt(PmtTable* pRecord, const uint8_t* pSection);
  int ParseCat(CatTable* pRecord, const uint8_t* pSection);
  int ParseEit(EitTable* pRecord, const uint8_t* pSection);

  // ---- Elementary-stream header readers (one packet of 188 bytes) -------
  int ParseVideoEsHeader(const uint8_t* pPacket, VideoEsInfo* pInfo);
  int ParseAudioEsHeader(const uint8_t* pPacket, AudioEsInfo* pInfo);

  // ---- State ------------------------------------------------------------
  PidSlot m_slots[kPidSlots];
  FilterCell m_filters[kFilterCells];
  uint8_t m_pidMap[kPidCount];

  SDTSECTION* m_pPatList;
  SDTSECTION* m_pSdtList;
  SDTSECTION* m_pNitList;

  PmtCell m_pmtCells[kPmtCells];
  uint8_t m_pmtMap[kPidCount];

  EitStore m_eitPresentFollowing;
  EitStore m_eitSchedule[kEitScheduleTables];

  // Where the NIT is built before it is compared with the record (2 MB, made
  // at the first build). Entries past m_nNitBuildUsed are zero, and so is
  // every entry past its used bytes (fields and counted service cells).
  std::unique_ptr<NitTable> m_pNitBuild;
  int m_nNitBuildUsed;
  // The record ParseNit last wrote whole: it holds that build, changed since
  // only where later builds changed it, so the next change need compare,
  // copy and clear only the bytes used before or now. The caller changes
  // that record only through ParseNit, or passes another.
  const NitTable* m_pNitRecord;
};
