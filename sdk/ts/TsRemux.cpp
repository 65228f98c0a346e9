// The program filter and the remultiplexer thread of the program engine.
//
// The application's thread sets a filter (SetProgramFilter) under
// m_remuxLock: it copies the caller's list, moves the filter epoch on and
// records how many packets the queue had taken before, so that packets of an
// earlier filter (or of none) never come out under the new one. The
// remultiplexer works on a copy it prepares for each epoch; it writes into
// the read ring only under the same lock and only while its epoch is still
// the current one, so the distribution thread (which feeds the read ring
// while no filter is on) and the remultiplexer never write it at once.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win/Afx.h"
#include "platform/win/ThreadName.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsProgramEngine.h"

namespace {

constexpr int kTsBytes = 188;
constexpr DWORD kBatchPackets = 512;
constexpr uint16_t kNullPid = 0x1FFF;
constexpr uint16_t kPatPid = 0;
constexpr uint16_t kNitPid = 16;
constexpr uint16_t kSdtPid = 17;
constexpr uint16_t kEitPid = 18;
constexpr uint16_t kTimePid = 20;
constexpr DWORD kEntryBytes = 6;  // drop PID, PMT PID, a field not read

uint16_t PidOf(const BYTE* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
uint16_t ReadLe16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool Contains(const std::vector<uint16_t>& v, uint16_t pid) { return std::find(v.begin(), v.end(), pid) != v.end(); }
void AddOnce(std::vector<uint16_t>* v, uint16_t pid) {
  if (!Contains(*v, pid)) v->push_back(pid);
}
bool IsPid(uint16_t pid) { return pid < kNullPid; }

}  // namespace

// ---- Filter ----

bool CTsProgramEngine::CollectDropPids(const std::vector<FilterEntry>& entries, std::vector<uint16_t>* pRemoved,
                                       std::vector<uint16_t>* pDrop) const {
  pRemoved->clear();
  pDrop->clear();
  for (const FilterEntry& e : entries) {
    if (e.wPmtPid != 0 && IsPid(e.wPmtPid)) AddOnce(pRemoved, e.wPmtPid);
  }
  for (const FilterEntry& e : entries) {
    if (e.wDropPid != 0 && e.wDropPid != kSdtPid) AddOnce(pDrop, e.wDropPid);
  }
  // What the kept programs use stays: a PCR, ECM or elementary PID they share
  // with a removed program.
  const int records = m_Pat.nCount < kProgramEntries ? m_Pat.nCount : kProgramEntries;
  std::vector<uint16_t> kept;
  for (int i = 0; i < records; ++i) {
    const PmtTable& pmt = m_Pmt[i];
    if (Contains(*pRemoved, pmt.wPmtPid)) continue;
    kept.push_back(pmt.wPmtPid);
    if (IsPid(pmt.wPcrPid)) kept.push_back(pmt.wPcrPid);
    for (int c = 0; c < pmt.nCaCount && c < kPmtMaxCaEntries; ++c) kept.push_back(pmt.ca[c].wCaPid);
    for (int s = 0; s < pmt.nStreamCount && s < kPmtMaxStreams; ++s) kept.push_back(pmt.streams[s].wPid);
  }
  std::vector<uint16_t> pcr, ca, elementary;
  for (int i = 0; i < records; ++i) {
    const PmtTable& pmt = m_Pmt[i];
    if (!Contains(*pRemoved, pmt.wPmtPid)) continue;
    if (IsPid(pmt.wPcrPid) && !Contains(kept, pmt.wPcrPid)) AddOnce(&pcr, pmt.wPcrPid);
    for (int s = 0; s < pmt.nStreamCount && s < kPmtMaxStreams; ++s)
      if (!Contains(kept, pmt.streams[s].wPid)) AddOnce(&elementary, pmt.streams[s].wPid);
    for (int c = 0; c < pmt.nCaCount && c < kPmtMaxCaEntries; ++c)
      if (IsPid(pmt.ca[c].wCaPid) && !Contains(kept, pmt.ca[c].wCaPid)) AddOnce(&ca, pmt.ca[c].wCaPid);
  }
  for (const std::vector<uint16_t>* list : {&*pRemoved, &pcr, &ca, &elementary})
    for (uint16_t pid : *list) AddOnce(pDrop, pid);
  return pDrop->size() <= static_cast<size_t>(kDropListRoom);
}

int CTsProgramEngine::SetProgramFilter(DWORD dwCount, const void* pList) {
  // The SDT record is read only once the analysis has finished it.
  if (dwCount < 1 || !m_bSdtParsed.load() || m_Sdt.nCount == 0) {
    if (dwCount >= 1 && m_pLog)
      m_pLog->WriteFormat("CTsProgramEngine::SetProgramFilter  no services known yet; the filter stays off\n");
    std::lock_guard<std::mutex> lock(m_remuxLock);
    m_bProgramFilterOn = 0;
    m_bPatSdtSubstitution = 0;
    ++m_dwFilterEpoch;
    return dwCount < 1 ? 1 : 0;
  }
  if (m_bProgramFilterOn) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::SetProgramFilter  a filter is on; switch it off first\n");
    return 0;
  }
  if (!pList) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::SetProgramFilter  no program list\n");
    return 0;
  }
  const BYTE* list = static_cast<const BYTE*>(pList);
  const DWORD entries = ReadLe16(list);
  if (entries > static_cast<DWORD>(kDropListRoom)) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsProgramEngine::SetProgramFilter  %u entries do not fit the drop list of %d\n", entries,
                          kDropListRoom);
    return 0;
  }
  std::vector<FilterEntry> copy;
  for (DWORD i = 0; i < entries; ++i) {
    const BYTE* e = list + 2 + kEntryBytes * i;
    const FilterEntry entry{ReadLe16(e), ReadLe16(e + 2)};
    if (entry.wDropPid > kNullPid || entry.wPmtPid > kNullPid) {
      if (m_pLog)
        m_pLog->WriteFormat("CTsProgramEngine::SetProgramFilter  entry %u names PID %u or %u, beyond 8191\n", i,
                            entry.wDropPid, entry.wPmtPid);
      return 0;
    }
    copy.push_back(entry);
  }
  std::vector<uint16_t> removed, drop;
  const bool fits = CollectDropPids(copy, &removed, &drop);
  if (removed.size() > static_cast<size_t>(kRemovedProgramRoom) || !fits) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsProgramEngine::SetProgramFilter  %zu programs and %zu PIDs to drop do not fit (%d, %d)\n",
                          removed.size(), drop.size(), kRemovedProgramRoom, kDropListRoom);
    return 0;
  }
  std::lock_guard<std::mutex> lock(m_remuxLock);
  m_FilterEntries = std::move(copy);
  m_dwRemuxMode = 1;
  m_bPatSdtSubstitution = 1;
  ++m_dwFilterEpoch;
  m_qwRemuxSkipUntil = m_qwRemuxQueued;
  if (m_pReadRing) m_pReadRing->Reset();  // unread packets of the unfiltered stream go
  m_bProgramFilterOn = 1;
  StartRemuxThreadLocked();
  return 1;
}

void CTsProgramEngine::SetRemuxMode(DWORD dwMode) {
  std::lock_guard<std::mutex> lock(m_remuxLock);
  m_dwRemuxMode = dwMode ? 1 : 0;
  ++m_dwFilterEpoch;  // the tables are prepared again for the mode
}

void CTsProgramEngine::SetTestStreamFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_remuxLock);
  m_strTestStreamFile = path;
}

int CTsProgramEngine::EnableNitSubstitution() {
  std::lock_guard<std::mutex> lock(m_remuxLock);
  if (!m_bProgramFilterOn) {
    ++m_dwFilterEpoch;
    m_qwRemuxSkipUntil = m_qwRemuxQueued;
    m_bProgramFilterOn = 1;
    StartRemuxThreadLocked();
  }
  m_bNitSubstitution = 1;
  return 1;
}

int CTsProgramEngine::TakeNitSubstitution() {
  uint8_t on = 1;
  return m_bNitSubstitution.compare_exchange_strong(on, 0) ? 1 : 0;
}

int CTsProgramEngine::PrepareNitSubstitution(const DWORD* pdwCount) {
  std::unique_ptr<NitTable> source(new NitTable);
  memset(source.get(), 0, sizeof *source);
  if (!pdwCount) return 0;
  memcpy(source.get(), m_pNit, sizeof *source);
  if (*pdwCount < source->nTransportStreamCount) return 0;
  source->nTransportStreamCount = 0;
  {
    std::lock_guard<std::mutex> lock(m_remuxLock);
    // Taken over by the remultiplexer when it prepares its tables.
    m_pPendingNitSource = std::move(source);
    ++m_dwFilterEpoch;
  }
  return EnableNitSubstitution();
}

// The remultiplexer replaces both lists under the lock while it prepares a
// filter; the caller's thread copies them under it.
std::vector<uint16_t> CTsProgramEngine::GetDropList() const {
  std::lock_guard<std::mutex> lock(m_remuxLock);
  return m_DropList;
}
std::vector<uint16_t> CTsProgramEngine::GetRemovedPrograms() const {
  std::lock_guard<std::mutex> lock(m_remuxLock);
  return m_RemovedPrograms;
}

// ---- The remultiplexer thread ----

void CTsProgramEngine::StartRemuxThreadLocked() {
  if (m_hRemuxThread || !m_bRunning) return;
  m_hRemuxThread = CreateThread(nullptr, 0, &CTsProgramEngine::RemuxThreadProc, this, 0, nullptr);
  if (!m_hRemuxThread && m_pLog) m_pLog->WriteFormat("CTsProgramEngine  the remultiplexer thread did not start\n");
}

HANDLE CTsProgramEngine::TakeRemuxThread() {
  std::lock_guard<std::mutex> lock(m_remuxLock);
  HANDLE h = m_hRemuxThread;
  m_hRemuxThread = nullptr;
  return h;
}

DWORD CTsProgramEngine::RemuxThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts remux");
  return static_cast<CTsProgramEngine*>(pParameter)->RemuxThread();
}

DWORD CTsProgramEngine::RemuxThread() {
  m_dPreviousPcr = m_dCurrentPcr = 0;
  m_qwTestPacketCounter = m_qwTestFilePosition = 0;
  while (m_bRunning) {
    if (RemuxQueued(kBatchPackets) == 0) Sleep(1);
  }
  m_RemuxBatch.clear();
  m_RemuxBatch.shrink_to_fit();
  return 1;
}

void CTsProgramEngine::OfferToReader(const BYTE* pChunk) {
  const DWORD length = static_cast<DWORD>(m_nPacketLength);
  const DWORD packets = kChunkBytes / length;
  std::lock_guard<std::mutex> lock(m_remuxLock);
  CLockedRingBuffer* ring = m_bProgramFilterOn ? m_pRemuxQueue : m_pReadRing;
  if (!ring) return;
  DWORD free = 0;
  const bool taken = ring->GetFreeCount(&free, nullptr) && free >= packets &&
                     ring->WritePackets(pChunk, kChunkBytes, length) == 0;
  if (ring == m_pRemuxQueue) {
    if (taken) m_qwRemuxQueued += packets;
    else ++m_dwRemuxDrops;
  } else if (!taken) {
    ++m_dwReadRingDrops;
  }
}

DWORD CTsProgramEngine::RemuxQueued(DWORD dwMaxPackets) {
  const DWORD length = static_cast<DWORD>(m_nPacketLength);
  DWORD filled = 0;
  if (!m_pRemuxQueue->GetFillCount(&filled, nullptr) || filled == 0) return 0;
  const DWORD n = std::min({filled, dwMaxPackets, kBatchPackets});
  if (n == 0) return 0;
  m_RemuxBatch.resize(static_cast<size_t>(kBatchPackets) * length);
  if (m_pRemuxQueue->ReadPackets(m_RemuxBatch.data(), n * length, length, 0) != 0) return 0;
  bool on;
  DWORD epoch;
  uint64_t skipUntil;
  {
    std::lock_guard<std::mutex> lock(m_remuxLock);
    on = m_bProgramFilterOn != 0;
    epoch = m_dwFilterEpoch;
    skipUntil = m_qwRemuxSkipUntil;
  }
  const uint64_t first = m_qwRemuxTaken;
  m_qwRemuxTaken += n;
  if (!on) return n;  // queued before the filter went off
  const DWORD skip = skipUntil > first ? static_cast<DWORD>(std::min<uint64_t>(n, skipUntil - first)) : 0;
  if (skip == n) return n;
  if (!m_bRemuxPrepared || m_dwPreparedEpoch != epoch) PrepareRemux(epoch);
  for (DWORD i = skip; i < n; ++i) RemuxPacket(&m_RemuxBatch[static_cast<size_t>(i) * length]);
  const DWORD out = n - skip;
  std::lock_guard<std::mutex> lock(m_remuxLock);
  if (!m_bProgramFilterOn || epoch != m_dwFilterEpoch || !m_pReadRing) return n;
  DWORD free = 0;
  if (!m_pReadRing->GetFreeCount(&free, nullptr) || free < out ||
      m_pReadRing->WritePackets(&m_RemuxBatch[static_cast<size_t>(skip) * length], out * length, length) != 0) {
    m_dwRemuxOutputDrops += out;
  }
  return n;
}

// ---- Preparing the tables of a filter ----

void CTsProgramEngine::PrepareRemux(DWORD dwEpoch) {
  std::vector<FilterEntry> entries;
  std::unique_ptr<NitTable> nit;
  {
    std::lock_guard<std::mutex> lock(m_remuxLock);
    entries = m_FilterEntries;
    m_dwPreparedMode = m_dwRemuxMode;
    nit = std::move(m_pPendingNitSource);
  }
  if (nit) m_pNitSource = std::move(nit);
  m_bRemuxPrepared = true;
  m_dwPreparedEpoch = dwEpoch;
  m_bSdtBuilt = false;
  m_SdtSections.clear();
  m_nSdtSection = 0;
  m_dwSdtToSend = m_dwSdtOffset = m_dwSdtInputToCome = 0;
  m_nPatSection = 0;
  m_dwNitPackets = m_dwNitToSend = 0;
  std::fill(m_DropSet.begin(), m_DropSet.end(), 0);
  {
    std::lock_guard<std::mutex> lock(m_remuxLock);
    m_DropList.clear();
    m_RemovedPrograms.clear();
  }
  m_RemuxPat = m_Pat;
  m_RemuxSdt = m_Sdt;
  if (m_dwPreparedMode == 0) {
    // The test program on top of the input's.
    if (m_RemuxPat.nCount < kPatMaxEntries) {
      m_RemuxPat.entries[m_RemuxPat.nCount++] = PatEntry{kTestProgramNumber, kTestPmtPid};
    }
    if (m_RemuxSdt.nCount < kSdtMaxServices) {
      SdtService& s = m_RemuxSdt.services[m_RemuxSdt.nCount++];
      memset(&s, 0, sizeof s);
      s.wServiceId = kTestProgramNumber;
      s.nRunningStatus = 4;
      s.nServiceType = 2;
      snprintf(s.serviceName, sizeof s.serviceName, "%s", "pvtn_test");
      snprintf(s.providerName, sizeof s.providerName, "%s", "norvane");
    }
    return;
  }
  std::vector<uint16_t> removed, drop;
  const bool fits = CollectDropPids(entries, &removed, &drop);
  {
    std::lock_guard<std::mutex> lock(m_remuxLock);
    m_RemovedPrograms = std::move(removed);
    m_DropList = std::move(drop);
  }
  if (!fits && m_pLog) {
    // The records changed since the filter was set: nothing is left out.
    m_pLog->WriteFormat("CTsProgramEngine  the filter drops %zu PIDs\n", m_DropList.size());
  }
  for (uint16_t pid : m_DropList) m_DropSet[pid & 0x1FFF] = 1;
  if (m_RemovedPrograms.empty()) return;
  PatTable pat;
  memset(&pat, 0xFF, sizeof pat);
  pat.wTransportStreamId = m_Pat.wTransportStreamId;
  pat.nVersion = m_Pat.nVersion;
  pat.nCount = 0;
  const int count = m_Pat.nCount < kPatMaxEntries ? m_Pat.nCount : kPatMaxEntries;
  for (int i = 0; i < count; ++i) {
    const PatEntry& e = m_Pat.entries[i];
    if (!Contains(m_RemovedPrograms, e.wPid)) {
      pat.entries[pat.nCount++] = e;
      continue;
    }
    for (int s = 0; s < m_RemuxSdt.nCount; ++s) {
      if (m_RemuxSdt.services[s].wServiceId != e.wProgramNumber) continue;
      std::copy(m_RemuxSdt.services + s + 1, m_RemuxSdt.services + m_RemuxSdt.nCount, m_RemuxSdt.services + s);
      --m_RemuxSdt.nCount;
      break;
    }
  }
  m_RemuxPat = pat;
}

// ---- Per packet ----

void CTsProgramEngine::MakeNullPacket(BYTE* pPacket) const {
  memset(pPacket, 0xFF, static_cast<size_t>(m_nPacketLength));
  pPacket[0] = 0x47;
  pPacket[1] = 0x1F;
  pPacket[2] = 0xFF;
  pPacket[3] = 0x10;
}

void CTsProgramEngine::RemuxPacket(BYTE* pPacket) {
  const uint16_t pid = PidOf(pPacket);
  const bool test = m_dwPreparedMode == 0;
  if (test) {
    ++m_qwTestPacketCounter;
    ++m_dwPacketsSincePcr;
  }
  if (pid == kNitPid && m_bNitSubstitution) {
    SubstituteNitPacket(pPacket);
    return;
  }
  const bool substitution = m_bPatSdtSubstitution != 0;
  if (substitution) {
    switch (pid) {
      case kPatPid:
        SubstitutePatPacket(pPacket);
        return;
      case kSdtPid:
        SubstituteSdtPacket(pPacket);
        return;
      case kEitPid:
      case kTimePid:
        MakeNullPacket(pPacket);
        return;
      default:
        break;
    }
  }
  if (!test) {
    if (pid != kPatPid && m_DropSet[pid]) MakeNullPacket(pPacket);
  } else if (substitution && pid == kNullPid && m_qwTestPacketCounter % 3 == 0) {
    InsertTestPacket(pPacket);
  }
}

void CTsProgramEngine::SubstitutePatPacket(BYTE* pPacket) {
  const bool sectionStart = (pPacket[1] & 0x40) && pPacket[4] == 0 && pPacket[5] == 0x00;
  if (!sectionStart) {
    // The rest of an input section that took more than one packet: the
    // rebuilt section is whole in its first packet.
    MakeNullPacket(pPacket);
    return;
  }
  const int sections = BuildPat(pPacket, &m_RemuxPat, m_nPatSection);
  m_nPatSection = (m_nPatSection + 1) % (sections > 0 ? sections : 1);
}

// The packet's payload from byte `from` on takes the next bytes of the
// rebuilt section still to send (0xFF behind them), in place of as many bytes
// of the input section.
void CTsProgramEngine::CarrySdtBytes(BYTE* pPacket, DWORD from) {
  memset(pPacket + from, 0xFF, kTsBytes - from);
  const DWORD room = kTsBytes - from;
  const DWORD take = std::min(room, m_dwSdtToSend);
  memcpy(pPacket + from, &m_SdtStore[m_dwSdtOffset], take);
  m_dwSdtToSend -= take;
  m_dwSdtOffset += take;
  m_dwSdtInputToCome -= std::min(room, m_dwSdtInputToCome);
}

void CTsProgramEngine::SubstituteSdtPacket(BYTE* pPacket) {
  if (pPacket[1] & 0x40) {
    m_dwSdtInputToCome = 0;  // a new section: the one before has ended
    m_dwSdtToSend = 0;
    if (pPacket[4] != 0 || pPacket[5] != 0x42) return;  // another table passes unchanged
    if (!m_bSdtBuilt) {
      const int total = BuildSdt(&m_RemuxSdt, m_SdtStore.data());
      for (int at = 0; at + 3 <= total;) {
        const DWORD length = 3 + (((m_SdtStore[at + 1] & 0x0F) << 8) | m_SdtStore[at + 2]);
        m_SdtSections.emplace_back(static_cast<DWORD>(at), length);
        at += static_cast<int>(length);
      }
      m_bSdtBuilt = true;
    }
    if (!m_SdtSections.empty()) {
      // Each input SDT section carries the next rebuilt one.
      const auto& section = m_SdtSections[m_nSdtSection++ % m_SdtSections.size()];
      m_dwSdtOffset = section.first;
      m_dwSdtToSend = section.second;
    }
    m_dwSdtInputToCome = 3 + (((pPacket[6] & 0x0F) << 8) | pPacket[7]);
    CarrySdtBytes(pPacket, 5);  // behind the pointer field
    return;
  }
  if (m_dwSdtInputToCome > 0) {
    CarrySdtBytes(pPacket, 4);
    return;
  }
  if (pPacket[5] == 0x42) MakeNullPacket(pPacket);
}

void CTsProgramEngine::SubstituteNitPacket(BYTE* pPacket) {
  if (m_dwNitToSend == 0) {
    const int packets = m_pNitSource ? BuildNit(m_pNitSource.get()) : 0;
    m_dwNitPackets = m_dwNitToSend = static_cast<DWORD>(packets > 0 ? packets : 0);
  }
  if (m_dwNitToSend == 0) {
    // No NIT to put in its place: a null packet keeps the packet count.
    MakeNullPacket(pPacket);
    return;
  }
  memcpy(pPacket, m_PacketCells[m_dwNitPackets - m_dwNitToSend], static_cast<size_t>(m_nPacketLength));
  --m_dwNitToSend;
}

void CTsProgramEngine::InsertTestPacket(BYTE* pPacket) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(m_remuxLock);
    path = m_strTestStreamFile;
  }
  if (m_bTestFileFailed || path.empty()) return;  // the null packet stays
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    m_bTestFileFailed = true;
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine  cannot open the test stream file %s\n", path.c_str());
    return;
  }
  const size_t length = static_cast<size_t>(m_nPacketLength);
  std::vector<BYTE> test(length);
  bool read = fseeko(f, static_cast<off_t>(m_qwTestFilePosition), SEEK_SET) == 0 && fread(test.data(), 1, length, f) == length;
  if (!read && m_qwTestFilePosition != 0) {
    // The end of the file: the test stream starts again.
    m_qwTestFilePosition = 0;
    read = fseeko(f, 0, SEEK_SET) == 0 && fread(test.data(), 1, length, f) == length;
  }
  fclose(f);
  if (!read) {
    m_bTestFileFailed = true;
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine  the test stream file %s holds no packet\n", path.c_str());
    return;
  }
  m_qwTestFilePosition += length;
  const uint16_t pid = PidOf(test.data());
  if (pid == kPatPid || pid == kSdtPid) {
    MakeNullPacket(pPacket);
    return;
  }
  RestampPcr(test.data(), kTestPcrPid, m_qwTestPacketCounter);
  memcpy(pPacket, test.data(), length);
}
