// The analysis thread of the program engine: collects the PAT, the PMTs, the
// SDT, the NIT and the CAT out of the analysis queue, watches the PAT for a
// change and starts over when it changes, measures the transport rate with
// one per-program analyser and marks programs whose MPEG video or audio is
// scrambled.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win/ThreadName.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/BufferAnalyzeFrame.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/PatWatch.h"
#include "sdk/ts/PsiSectionFilter.h"
#include "sdk/ts/TsProgramEngine.h"

namespace {
constexpr uint16_t kPatPid = 0;
constexpr uint16_t kCatPid = 1;
constexpr uint16_t kNitPid = 16;
constexpr uint16_t kSdtPid = 17;
constexpr int kPidCount = 8192;
// Upper bound on the feed list. AddFed silently ignores further PIDs once it is reached.
constexpr int kMaxFedPids = 102;
constexpr int kMaxPendingPids = 100;
constexpr int kBatchPackets = 64;  // taken from the analysis queue at a time
constexpr uint16_t kInitialFed[] = {0, 17, 16, 18, 1, 20, 19};
// Lies outside the 13-bit PID range, so it cannot collide with a real PID. It marks empty cells in
// both entryPmtPid and scrambleIndex.
constexpr uint16_t kNoPid = 0xFFFF;
constexpr double kNearPeakStep = 100000.0;

// Guards the RemovePid calls for PMT PIDs. A PAT may place a PMT on a PID of 0 to 20, and removing
// that PID would also take away the slot a fixed table is using.
bool IsTablePid(uint16_t pid) { return pid <= 20; }
}  // namespace

// What the analysis thread keeps for itself.
struct CTsProgramEngine::PsiState {
  // Kept in step with fedMap: the list allows cheap clearing, the map answers the per-packet test
  // without a search. Change both only through SetFed and AddFed.
  std::vector<uint16_t> fed;  // PIDs whose packets go to the section filter
  uint8_t fedMap[kPidCount];
  // 1 once the entry needs no further PMT, which includes the network PID entry that never has
  // one.
  uint8_t entryParsed[kProgramEntries];
  uint16_t entryValue[kProgramEntries];   // the entry's program_number, or 0
  uint16_t entryPmtPid[kProgramEntries];  // the PMT PID registered for the entry
  int nProgramCount;
  std::vector<uint16_t> pending;
  // False makes the next PMT, SDT or NIT that parses rebuild the pending list. A parsed PAT fills
  // the list itself and sets this to true.
  bool bPendingValid;
  // Set when the filter stored a section or part of one, and after a restart. It keeps TablePass
  // from running on packets that brought nothing new.
  bool bSectionsPending;
  bool bPatBaseline;  // the PAT watch has a reading of the parsed PAT
  CPatWatch patWatch;
  // PID -> (program index, stream type) of the programs' streams, built once
  // all PMTs are known; 0xFFFF: the PID carries no program stream.
  uint16_t scrambleIndex[kPidCount];
  std::vector<std::vector<std::pair<uint8_t, uint8_t>>> scrambleStreams;
  bool bScrambleMapBuilt;
  std::vector<uint8_t> batch;  // packets taken from the analysis queue at a time

  // The argument must not be the fed list itself, because that is emptied before the argument is
  // read. Only the marked map entries are cleared, not all 8192.
  void SetFed(const std::vector<uint16_t>& pids) {
    for (uint16_t pid : fed) fedMap[pid] = 0;
    fed.clear();
    for (uint16_t pid : pids) AddFed(pid);
  }
  void AddFed(uint16_t pid) {
    if (pid >= kPidCount || fedMap[pid] || static_cast<int>(fed.size()) >= kMaxFedPids) return;
    fed.push_back(pid);
    fedMap[pid] = 1;
  }
};

// The thread parameter must be the engine, and the engine has to outlive the thread.
DWORD CTsProgramEngine::PsiThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts psi");
  return static_cast<CTsProgramEngine*>(pParameter)->PsiThread();
}

// The 0xFF fill makes the ids and versions of the PAT and SDT read as "none". Their counts must
// then go back to 0, or they would claim 255 entries. The CAT is left alone, so BeginAnalysis
// clears it separately.
void CTsProgramEngine::ClearTableRecords() {
  memset(m_pNit, 0, sizeof *m_pNit);
  m_pNit->wNetworkId = 0xFFFF;
  m_pNit->nVersion = 0xFF;
  memset(&m_Pat, 0xFF, sizeof m_Pat);
  m_Pat.nCount = 0;
  memset(m_Pmt, 0, sizeof m_Pmt);
  memset(&m_Sdt, 0xFF, sizeof m_Sdt);
  m_Sdt.nCount = 0;
}

void CTsProgramEngine::RegisterTableFilters() {
  CPsiSectionFilter* f = m_pSectionFilter;
  // Drops every slot, including those of PMT PIDs and any half-collected CAT section, so all the
  // fixed tables have to be registered again below.
  f->ResetPidSlots();
  const struct {
    uint16_t pid;
    uint8_t table;
  } filters[] = {{kPatPid, 0x00}, {kSdtPid, 0x42}, {kSdtPid, 0x46}, {kSdtPid, 0x4A},
                 {kNitPid, 0x40}, {kNitPid, 0x41}, {kCatPid, 0x01}};
  // With depth 1 and a full mask only the table_id is compared. The SDT PID occurs three times:
  // the first AddPid creates the slot, the later ones report it as already registered, and each
  // filter joins the same slot.
  for (const auto& entry : filters) {
    PsiFilterDescription description{};
    description.match[0] = entry.table;
    description.mask[0] = 0xFF;
    description.nDepth = 1;
    description.nFlag = 1;
    f->AddPid(entry.pid);
    f->AddSectionFilter(entry.pid, &description);
  }
}

// Returns the per-program state to its starting point without touching the table records or
// section lists. BeginAnalysis calls it before any PID is registered, when RemovePid merely
// reports that. It needs fedMap and entryPmtPid to be initialised already.
void CTsProgramEngine::ForgetProgramTables(PsiState& st) {
  CPsiSectionFilter* f = m_pSectionFilter;
  for (uint16_t pid : {kPatPid, kSdtPid, kNitPid}) f->RemovePid(pid);
  for (int i = 0; i < kProgramEntries; ++i) {
    if (st.entryPmtPid[i] != kNoPid && !IsTablePid(st.entryPmtPid[i])) f->RemovePid(st.entryPmtPid[i]);
    st.entryPmtPid[i] = kNoPid;
    st.entryParsed[i] = 0;
    st.entryValue[i] = 0;
  }
  // The analyser is bound to a PMT PID of the old PAT. AnalysePacket creates a new one after the
  // next PAT is parsed.
  delete m_pAnalyzer;
  m_pAnalyzer = nullptr;
  st.nProgramCount = 0;
  st.pending.clear();
  st.bPendingValid = false;
  st.bSectionsPending = true;
  st.bPatBaseline = false;
  st.bScrambleMapBuilt = false;
  st.SetFed(std::vector<uint16_t>(std::begin(kInitialFed), std::end(kInitialFed)));
}

// The tables start over after a PAT change; the CAT is kept.
void CTsProgramEngine::RestartTables(PsiState& st) {
  const DWORD now = TickCount();
  m_dwIncompleteSince = now;
  m_dwLastQuery = now;
  m_dNullBits = 0.0;
  m_bPatParsed = 0;
  m_bSdtParsed = 0;
  m_bNitParsed = 0;
  m_bPmtsParsed = 0;
  m_dwTablesIncomplete = 1;
  ForgetProgramTables(st);
  ClearTableRecords();
  m_pSectionFilter->FreeSectionLists();
  RegisterTableFilters();
  m_bSdtSeen = 0;
  ++m_dwTableRestarts;
}

// Lists the PIDs still needed: the chosen fixed tables first, then the PMT PIDs of unparsed
// programs. The network entry drops out through its value 0, PID 16 because it is handled as the
// NIT, and 8191 because it is the null packet PID.
std::vector<uint16_t> CTsProgramEngine::UnparsedPmtPids(const PsiState& st, bool withNit, bool withPat,
                                                        bool withSdt) const {
  std::vector<uint16_t> list;
  if (withNit && !m_bNitParsed) list.push_back(kNitPid);
  if (withPat && !m_bPatParsed) list.push_back(kPatPid);
  if (withSdt && !m_bSdtParsed) list.push_back(kSdtPid);
  for (int i = 0; i < st.nProgramCount && static_cast<int>(list.size()) < kMaxPendingPids; ++i) {
    const uint16_t pid = m_Pmt[i].wPmtPid;
    if (st.entryValue[i] && !st.entryParsed[i] && pid != kNitPid && pid < 8191) list.push_back(pid);
  }
  return list;
}

// Tries each missing table once, PAT first because its entries decide which PMTs are read. A
// section that does not yield a finished table leaves its flag unset, and a later pass tries
// again.
void CTsProgramEngine::TablePass(PsiState& st) {
  CPsiSectionFilter* f = m_pSectionFilter;
  uint8_t* section = m_SectionBuffer;
  const int capacity = static_cast<int>(sizeof m_SectionBuffer);

  // PAT.
  if ((!m_bPatParsed || !m_bSdtParsed || !m_bPmtsParsed) && f->ReadSection(section, capacity, kPatPid) == 1 &&
      f->ParsePat(&m_Pat, section) == 1) {
    // Until the PAT watch has delivered its own first reading, WatchPat compares with m_Pat by id
    // and version only.
    m_PacketPat = m_Pat;
    st.bPatBaseline = false;
    m_bPatParsed = 1;
    m_bPmtsParsed = 0;
    st.bScrambleMapBuilt = false;
    // Releases the PMT PIDs of the previous PAT before new ones are registered. This branch can
    // run again while the SDT or a PMT is missing, and all PMTs then start over.
    for (int i = 0; i < kProgramEntries; ++i) {
      if (st.entryPmtPid[i] != kNoPid && !IsTablePid(st.entryPmtPid[i])) f->RemovePid(st.entryPmtPid[i]);
      st.entryPmtPid[i] = kNoPid;
      st.entryParsed[i] = 0;
      st.entryValue[i] = 0;
    }
    f->ResetPmtStore();
    st.pending.clear();
    st.bPendingValid = true;
    const int count = m_Pat.nCount < kProgramEntries ? m_Pat.nCount : kProgramEntries;
    for (int i = 0; i < count; ++i) {
      const PatEntry& e = m_Pat.entries[i];
      if (e.wProgramNumber == 0) {  // the network PID entry
        // Counts as done, since otherwise the check for all PMTs could not succeed. The value 0
        // keeps the entry out of PMT reading, the pending list and the scramble map.
        st.entryParsed[i] = 1;
        st.entryValue[i] = 0;
        memset(&m_Pmt[i], 0, sizeof m_Pmt[i]);
        continue;
      }
      const uint16_t pid = static_cast<uint16_t>(e.wPid & 0x1FFF);
      PsiFilterDescription description{};
      description.match[0] = 0x02;
      description.mask[0] = 0xFF;
      description.nDepth = 1;
      description.nFlag = 1;
      f->AddPid(pid);
      f->AddSectionFilter(pid, &description);
      st.entryPmtPid[i] = pid;
      PmtTable& pmt = m_Pmt[i];
      memset(&pmt, 0, sizeof pmt);
      pmt.wPmtPid = pid;
      pmt.wProgramNumber = e.wProgramNumber;
      // Marks the record as not yet parsed. The PID and program number are already valid, as they
      // come from the PAT.
      pmt.wPcrPid = 0xFFFF;
      pmt.nVersion = 0xFF;
      st.entryValue[i] = e.wProgramNumber;
      if (pid != kNitPid && pid < 8191) {
        if (static_cast<int>(st.pending.size()) < kMaxPendingPids) st.pending.push_back(pid);
        else st.bPendingValid = false;
      }
    }
    st.nProgramCount = count;
    // Adds to the feed list instead of replacing it, so that fixed tables still missing keep
    // receiving packets.
    for (uint16_t pid : st.pending) st.AddFed(pid);
  }

  // PMTs.
  for (int i = 0; i < st.nProgramCount; ++i) {
    if (!st.entryValue[i] || st.entryParsed[i]) continue;
    if (f->ReadSection(section, capacity, m_Pmt[i].wPmtPid) != 1 || f->ParsePmt(&m_Pmt[i], section) != 1) continue;
    if (m_Pmt[i].nStreamCount == 0) break;  // a PMT without streams: the program stays unknown
    if (!st.bPendingValid) {
      st.pending = UnparsedPmtPids(st, true, true, true);
      st.bPendingValid = true;
    }
    st.entryParsed[i] = 1;
  }
  if (!m_bPmtsParsed && m_bPatParsed) {
    bool all = true;
    // A PAT without programs passes at once. With a network entry and two programs, the flag is
    // set when both PMTs are parsed.
    for (int i = 0; i < st.nProgramCount && all; ++i) all = st.entryParsed[i] != 0;
    if (all) m_bPmtsParsed = 1;
  }

  // SDT.
  if (!m_bSdtParsed && f->ReadSection(section, capacity, kSdtPid) == 1 && f->ParseSdt(&m_Sdt, section) == 1) {
    m_bSdtSeen = 1;
    m_bSdtParsed = 1;
    // Reached with an invalid list when the SDT arrives before the PAT. The feed then shrinks from
    // the initial seven PIDs to 16 and 0 if both tables are missing, and the PAT later adds its
    // PMT PIDs. The CAT is unaffected because its packets bypass the feed map.
    if (!st.bPendingValid) {
      st.pending = UnparsedPmtPids(st, true, true, false);
      st.bPendingValid = true;
      if (!st.pending.empty()) st.SetFed(st.pending);
    }
  }

  // NIT.
  if (!m_bNitParsed && f->ReadSection(section, capacity, kNitPid) == 1 && f->ParseNit(m_pNit, section) == 1) {
    m_wNetworkId = m_pNit->wNetworkId;
    m_bNitParsed = 1;
    if (!st.bPendingValid) {
      std::vector<uint16_t> list;
      if (!m_bSdtParsed) list.push_back(kSdtPid);
      if (!m_bPatParsed) list.push_back(kPatPid);
      for (uint16_t pid : UnparsedPmtPids(st, false, false, false)) list.push_back(pid);
      // The helper returns up to 100 PIDs and two may already stand in front of them, so up to 102
      // are cut back to 100.
      if (list.size() > static_cast<size_t>(kMaxPendingPids)) list.resize(kMaxPendingPids);
      st.pending = list;
      st.bPendingValid = true;
      if (!st.pending.empty()) st.SetFed(st.pending);
    }
  }
}

// A whole PAT out of the PID-0 packets: a change of transport_stream_id,
// version or program list starts the tables over.
void CTsProgramEngine::WatchPat(PsiState& st, const uint8_t* pPacket) {
  // Every PID 0 packet goes to the watch, even before the PAT is parsed, but readings are ignored
  // until then.
  if (st.patWatch.PushPacket(pPacket) != 1 || !m_bPatParsed) return;
  const PatTable& now = st.patWatch.Table();
  bool changed;
  if (!st.bPatBaseline) {
    // The first whole reading after the parse: the parsed PAT's identity.
    changed = now.wTransportStreamId != m_Pat.wTransportStreamId || now.nVersion != m_Pat.nVersion;
  } else {
    changed = now.wTransportStreamId != m_PacketPat.wTransportStreamId || now.nVersion != m_PacketPat.nVersion ||
              now.nCount != m_PacketPat.nCount;
    // Runs only when the counts are equal, so one index fits both lists. Entries are compared by
    // position, so the same programs in another order also count as a change.
    for (int i = 0; !changed && i < now.nCount; ++i)
      changed = now.entries[i].wProgramNumber != m_PacketPat.entries[i].wProgramNumber ||
                now.entries[i].wPid != m_PacketPat.entries[i].wPid;
  }
  if (changed) {
    RestartTables(st);
    return;
  }
  // An unchanged reading becomes the baseline, and from then on the program list is compared too.
  m_PacketPat = now;
  st.bPatBaseline = true;
}

// Measurement r of the analyser: the current rate is r every time; the peak
// follows every new maximum; the near-peak rate records values just under the peak.
void CTsProgramEngine::UpdateRates(double r) {
  m_dCurrentRate = r;
  const double peak = m_dPeakRate;
  if (peak < r) {
    // The peak is rounded down to a multiple of 100000 to give the lower bound. With a peak of
    // 20150000 the bound is 20100000: a rate of 20120000 is recorded, 20050000 is not. The latest
    // such value is kept, not the highest.
    m_dPeakRate = r;
  } else if (std::floor(peak / kNearPeakStep) * kNearPeakStep < r) {
    m_dNearPeakRate = r;
  }
}

// Requires a parsed PAT and all PMTs, because the map is built once from them and reused until a
// PAT parse or restart invalidates it. A PID may belong to several programs, so it leads to a list
// of program and stream type pairs.
void CTsProgramEngine::MarkScrambled(PsiState& st, const uint8_t* pPacket, uint16_t pid) {
  if (!st.bScrambleMapBuilt) {
    for (uint16_t& v : st.scrambleIndex) v = kNoPid;
    st.scrambleStreams.clear();
    for (int i = 0; i < st.nProgramCount; ++i) {
      const PmtTable& pmt = m_Pmt[i];
      if (!st.entryValue[i]) continue;
      const int streams = pmt.nStreamCount < kPmtMaxStreams ? pmt.nStreamCount : kPmtMaxStreams;
      for (int s = 0; s < streams; ++s) {
        const uint16_t spid = pmt.streams[s].wPid & 0x1FFF;
        uint16_t& index = st.scrambleIndex[spid];
        if (index == kNoPid) {
          index = static_cast<uint16_t>(st.scrambleStreams.size());
          st.scrambleStreams.emplace_back();
        }
        auto& list = st.scrambleStreams[index];
        bool seen = false;  // the program's first stream of the PID decides
        for (const auto& e : list) seen = seen || e.first == i;
        if (!seen) list.emplace_back(static_cast<uint8_t>(i), pmt.streams[s].nStreamType);
      }
    }
    st.bScrambleMapBuilt = true;
  }
  const uint16_t index = st.scrambleIndex[pid];
  if (index == kNoPid) return;
  int result = 2;  // not yet asked
  for (const auto& e : st.scrambleStreams[index]) {
    // Stream types 2, 3 and 4 are MPEG-2 video, MPEG-1 audio and MPEG-2 audio. Other types neither
    // set nor clear the flag.
    if (e.second != 2 && e.second != 3 && e.second != 4) continue;
    // The packet is examined at most once, however many programs share the PID. A result other
    // than 0 or 1 says nothing about scrambling and leaves the flags as they are.
    if (result == 2) result = IsScrambledPacket(pPacket);
    if (result != 0 && result != 1) return;
    uint32_t* flag = &m_Pmt[e.first].dwScrambled;
    // Writes only on a change, in both directions, so the flag returns to 0 when a clear unit
    // start follows. Relaxed order covers the flag alone and does not order the other fields of
    // the record.
    if (__atomic_load_n(flag, __ATOMIC_RELAXED) != static_cast<uint32_t>(result))
      __atomic_store_n(flag, static_cast<uint32_t>(result), __ATOMIC_RELAXED);
  }
}

// Takes one packet through the PAT watch, the section filter, the table pass, the rate analyser
// and the scramble check. The watch comes first so that a packet revealing a new PAT is also the
// first one fed to the restarted filter.
void CTsProgramEngine::AnalysePacket(PsiState& st, const uint8_t* p) {
  m_dwTablesIncomplete = !(m_bPatParsed && m_bSdtParsed && m_bNitParsed && m_bPmtsParsed);
  if (p[0] != 0x47) {
    OutputDebugString(L"\n！！！！！！同步字节错！");
    ++m_dwSyncErrors;
    Sleep(1);
    return;
  }
  // The PID is 13 bits across two bytes: 0x40 0x11 gives 0x0011, which is 17, the SDT. The mask
  // keeps it below 8192, so it can index the maps directly.
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (pid == kPatPid) {
    WatchPat(st, p);
    // WatchPat may just have restarted the tables. Without this second evaluation the packet would
    // not reach the filter.
    m_dwTablesIncomplete = !(m_bPatParsed && m_bSdtParsed && m_bNitParsed && m_bPmtsParsed);
  }
  CPsiSectionFilter* f = m_pSectionFilter;
  if (pid == kCatPid) {
    // The CAT comes from whole sections of its own slot, until it is known
    // (also when it follows the other tables).
    if (!m_dwCatParsed && f->PushPacket(p) == 1) {
      // One packet can complete several sections, so they are read until one gives a CAT or none
      // is left.
      while (f->ReadSection(m_SectionBuffer, static_cast<int>(sizeof m_SectionBuffer), kCatPid) == 1) {
        if (f->ParseCat(&m_Cat, m_SectionBuffer) == 1) {
          m_dwCatParsed = 1;
          break;
        }
      }
    }
  } else if (m_dwTablesIncomplete) {
    if (st.fedMap[pid]) {
      if (f->PushPacket(p) == 1) st.bSectionsPending = true;
      if (pid == kSdtPid) m_bSdtSeen = 1;
    }
  }
  if (m_dwTablesIncomplete && st.bSectionsPending) {
    TablePass(st);
    st.bSectionsPending = false;
  }
  if (m_bPatParsed && !m_pAnalyzer) {
    // The analyser gets the PMT PID of the first real program, skipping the network entry. If
    // there is none, the search repeats with the next packet.
    for (int i = 0; i < m_Pat.nCount && i < kProgramEntries; ++i) {
      if (!m_Pat.entries[i].wProgramNumber) continue;
      m_pAnalyzer = new CBufferAnalyzeFrame(static_cast<uint16_t>(m_Pat.entries[i].wPid & 0x1FFF), 0, nullptr);
      break;
    }
  }
  if (m_pAnalyzer) {
    m_pAnalyzer->AnalyzePacket(p, m_nPacketLength, 0);
    if (m_pAnalyzer->m_dTransportRate > 0.0) UpdateRates(m_pAnalyzer->m_dTransportRate);
  }
  if (m_bPatParsed && m_bPmtsParsed) MarkScrambled(st, p, pid);
}

// Returns false and changes nothing if the analysis has already begun. The packet length must be
// set before the call and stay fixed until EndAnalysis, since the batch buffer is sized from it:
// 64 packets of 188 bytes take 12032 bytes.
bool CTsProgramEngine::BeginAnalysis() {
  if (m_pPsiState) return false;
  m_pPsiState = new PsiState();
  PsiState& st = *m_pPsiState;
  memset(st.fedMap, 0, sizeof st.fedMap);
  for (int i = 0; i < kProgramEntries; ++i) st.entryPmtPid[i] = kNoPid;
  st.batch.resize(static_cast<size_t>(kBatchPackets) * static_cast<size_t>(m_nPacketLength));

  m_bPatParsed = 0;
  m_bSdtParsed = 0;
  m_bNitParsed = 0;
  m_pSectionFilter = new CPsiSectionFilter();
  m_bPmtsParsed = 0;
  m_dwTablesIncomplete = 1;
  ClearTableRecords();
  memset(&m_Cat, 0, sizeof m_Cat);
  m_Cat.nVersion = 0xFF;
  m_dwCatParsed = 0;
  memset(m_StatusValues, 0, sizeof m_StatusValues);
  m_dNearPeakRate = 0.0;
  m_dPeakRate = 0.0;
  m_dCurrentRate = 0.0;
  m_dNullBits = 0.0;
  m_wNetworkId = 0xFFFF;
  // Forgets rather than frees, because the new filter has no section lists yet. The PMT store is
  // reset along with them.
  m_pSectionFilter->ForgetSectionLists();
  ForgetProgramTables(st);
  RegisterTableFilters();
  const DWORD now = TickCount();
  m_dwIncompleteSince = now;
  m_dwLastQuery = now;
  m_bSdtSeen = 0;
  return true;
}

// Returns the number of packets taken, 0 when the analysis has not begun or the queue is empty.
// Packets with a bad sync byte count too.
DWORD CTsProgramEngine::AnalyseQueued(DWORD dwMaxPackets) {
  if (!m_pPsiState) return 0;
  PsiState& st = *m_pPsiState;
  const DWORD length = static_cast<DWORD>(m_nPacketLength);
  DWORD done = 0;
  while (done < dwMaxPackets) {
    DWORD filled = 0;
    if (!m_pAnalysisQueue->GetFillCount(&filled, nullptr) || filled == 0) break;
    DWORD take = filled < static_cast<DWORD>(kBatchPackets) ? filled : static_cast<DWORD>(kBatchPackets);
    // Keeps the total within the caller's limit: with a limit of 100 and a full queue the batches
    // are 64 and 36.
    if (take > dwMaxPackets - done) take = dwMaxPackets - done;
    if (m_pAnalysisQueue->ReadPackets(st.batch.data(), take * length, length, 0) != 0) break;
    for (DWORD i = 0; i < take; ++i) AnalysePacket(st, &st.batch[static_cast<size_t>(i) * length]);
    m_dwAnalysedPackets += take;
    done += take;
  }
  return done;
}

// Does nothing if the analysis was not begun. The section lists are heap memory reached through
// the filter, so they are freed before it is deleted. The state goes last because st refers to it.
void CTsProgramEngine::EndAnalysis() {
  if (!m_pPsiState) return;
  PsiState& st = *m_pPsiState;
  delete m_pAnalyzer;
  m_pAnalyzer = nullptr;
  CPsiSectionFilter* f = m_pSectionFilter;
  for (uint16_t pid : {kPatPid, kSdtPid, kNitPid}) f->RemovePid(pid);
  for (int i = 0; i < kProgramEntries; ++i)
    if (st.entryPmtPid[i] != kNoPid && !IsTablePid(st.entryPmtPid[i])) f->RemovePid(st.entryPmtPid[i]);
  f->FreeSectionLists();
  f->ClearPidSlots();
  m_pSectionFilter = nullptr;
  delete f;
  delete m_pPsiState;
  m_pPsiState = nullptr;
}

DWORD CTsProgramEngine::PsiThread() {
  BeginAnalysis();
  while (m_bRunning) {
    // The running flag is checked after at most 64 packets, which bounds the work done after a
    // stop request. Sleeping on an empty queue avoids a busy loop.
    if (AnalyseQueued(kBatchPackets) == 0) Sleep(1);
  }
  EndAnalysis();
  // Signalled only after EndAnalysis, so whoever waits for it finds the filter, analyser and state
  // already released.
  SetEvent(m_hAnalysisExit);
  return 1;
}
