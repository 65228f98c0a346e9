/*
 * Walks a buffer of transport packets and fills service records from program tables, the ATSC
 * channel table, video sequence headers and clock references. Packets are routed by the kind
 * stored for their PID in one shared entry table; tables met on the way change those kinds, so
 * what a packet yields depends on the packets before it. The table parsers create and extend
 * records, and the PES path then finds those records by video PID to add picture size and bit
 * rate. The finishing step comes last because it refreshes the rates and applies a fallback
 * header. A separate probe gathers the PES packets of a single PID to obtain a thumbnail and uses
 * neither that table nor the records.
 */
#include "sdk/tstools/ServiceInformation.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/ts/BufferedFile.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/ProgramStreamParts.h"
#include "sdk/tstools/PsiRewrite.h"
#include "sdk/tstools/ToolReports.h"

namespace {

// Twenty packets of 188 bytes: 20 * 188 = 3760.
constexpr int kSyncScanBytes = 3760;
// The 12-bit length field can announce up to 3 + 4095 = 4098 bytes; AppendSection gives up on a
// section that would not fit here.
constexpr int32_t kSectionGatherBytes = 1024;
// Holds only the beginning of a PES, which is where the sequence header is looked for; PesPacket
// cuts off the rest.
constexpr int32_t kVideoGatherBytes = 1024;
// The probe needs complete PES packets, hence far more room than the header search above.
constexpr int32_t kProbeGatherBytes = 1048576;
constexpr int32_t kHeaderScanBytes = 512;  // a video PES is looked at once it holds more
constexpr int kPidCount = 0x2000;
constexpr int kNullPid = 0x1FFF;
constexpr int kReservedPid = 0x1FEF;
constexpr int kPatPid = 0;
constexpr int kAc3DescriptorTag = 0x6A;
constexpr int kServiceLocationTag = 0xA1;
constexpr int kPidArrayLimitForPsip = 3;
constexpr int kAudioDoneAfterPackets = 255;
// Goes into the upper 16 bits of nVideo, above the PID.
constexpr int kVideoRecordType = kEntryMpegVideo;
// A rate sample of a PID is kept below this, so that no sum of samples can
// overflow: no transport stream comes near a terabit per second.
constexpr int64_t kMaxRateSample = int64_t{1} << 40;

// Selects the handler in Packet: kCounted entries are merely marked done, kSection entries gather
// table sections, kPes entries deliver clock references and, once they have a buffer, PES data.
enum EntryKind : int32_t { kCounted = 0, kSection = 1, kPes = 2 };

// Drops the three bits that share the first byte with a PID: E1 00 gives 0x100. The 12-bit and
// 10-bit readers below do the same for length fields.
int Bits13(const uint8_t* p) { return ((p[0] & 0x1F) << 8) | p[1]; }
int Bits12(const uint8_t* p) { return ((p[0] & 0x0F) << 8) | p[1]; }
int Bits10(const uint8_t* p) { return ((p[0] & 0x03) << 8) | p[1]; }
// Records store type << 16 | PID, so this recovers the PID: 0x50031 gives 0x31. An absent audio of
// -1 gives 0xFFFF, which is no 13-bit PID.
int Low16(int32_t v) { return v & 0xFFFF; }

bool HasSequenceHeaderCode(const uint8_t* p, int32_t n) {
  // Starting from all ones means a match needs four real bytes; starting from zero, a buffer that
  // begins with 01 B3 would match wrongly.
  uint32_t code = 0xFFFFFFFF;
  for (int32_t i = 0; i < n; ++i) {
    code = (code << 8) | p[i];
    if (code == 0x000001B3) return true;
  }
  return false;
}

// The entry type of an audio stream_type; 0 for none.
int32_t AudioEntryType(int streamType, bool bAc3Descriptor) {
  switch (streamType) {
    case 0x03:
      return kEntryMpeg1Audio;
    case 0x04:
      return kEntryMpeg2Audio;
    case 0x0F:
      return kEntryAacAudio;
    case 0x81:
      return kEntryAc3Audio;
    case 0x06:
      // 0x06 only says private PES data, so the descriptor has to identify AC-3. The channel table
      // path passes false and therefore skips this type.
      return bAc3Descriptor ? kEntryAc3Audio : 0;
    default:
      return 0;
  }
}

// 0x80 lies in the user-private range of MPEG-2 Systems and is treated as video as well.
bool IsVideoStreamType(int streamType) { return streamType == 0x02 || streamType == 0x80; }

// The entries a parse starts with keep their classification whatever a
// table names.
bool IsReclassifiable(const ProgramEntry& e) {
  return e.nType != kEntryIgnored && e.nType != kEntryPat && e.nType != kEntryPsip;
}

// Up to 7 characters and a terminating zero.
void CopyName(char* pszTarget, const char* pszSource) {
  // Clears all 8 bytes first, so the target must have room for 8 and short names end up padded
  // with zeros.
  std::memset(pszTarget, 0, 8);
  for (int i = 0; i < 7 && pszSource[i] != '\0'; ++i) pszTarget[i] = pszSource[i];
}

// Where the payload of a packet begins (4 + the adaptation field) and how many
// payload bytes it holds; false for adaptation_field_control 0 or an
// adaptation field longer than the packet.
bool PayloadOf(const uint8_t* p, int* pnStart, int* pnBytes) {
  const int afc = (p[3] >> 4) & 3;
  if (afc == 0) return false;
  // The length byte does not count itself, hence the + 1. With p[4] = 7 and a payload present, the
  // offset is 8, the payload starts at byte 12 and 176 bytes remain.
  const int offset = (afc & 2) != 0 ? p[4] + 1 : 0;
  if (offset > kTransportPayloadBytes) return false;
  *pnStart = 4 + offset;
  *pnBytes = (afc & 1) != 0 ? kTransportPayloadBytes - offset : 0;
  return true;
}

// Holds the state of one pass over a buffer. The record array and PID list belong to the caller;
// the entry table and its gather buffers belong to this object. Start must have returned true
// before Packet or Finish is called, because both use the table without testing it.
class ServiceParse {
 public:
  ServiceParse(ServiceRecord* pRecords, int32_t nCapacity, std::vector<uint16_t>* pPids)
      : m_pRecords(pRecords), m_nCapacity(nCapacity), m_pPids(pPids) {}
  ~ServiceParse() {
    // The table is null when Start was not called or ran out of memory.
    if (m_pTable) {
      for (int32_t i = 0; i < m_pTable->nCount; ++i) std::free(m_pTable->entries[i].pGather);
    }
    PidRateMap::Free(&m_rates);
  }
  // A copy would free the same gather buffers a second time.
  ServiceParse(const ServiceParse&) = delete;
  ServiceParse& operator=(const ServiceParse&) = delete;

  bool Start();
  void Packet(const uint8_t* p, int64_t llPosition);
  void Finish();
  int32_t Count() const { return m_nCount; }

 private:
  ProgramEntry* Add(int pid, int32_t kind, int32_t type, bool bDone);
  void NotePid(int pid);
  void SectionPacket(ProgramEntry& e, const uint8_t* p, const uint8_t* payload, int n, bool bUnitStart);
  void AppendSection(ProgramEntry& e, const uint8_t* bytes, int n);
  // Reads the gathered section once it is complete; pWhole is the packet
  // when the whole section lies in it.
  void ParseIfComplete(ProgramEntry& e, const uint8_t* pWhole);
  void ParsePat(ProgramEntry& e, const uint8_t* s, int total, const uint8_t* pWhole);
  void ParsePmt(ProgramEntry& e, const uint8_t* s, int total, const uint8_t* pWhole);
  void ParseVct(ProgramEntry& e, const uint8_t* s, int total);
  void PmtVideo(const ProgramEntry& pmt, int pid, int pcrPid, int program);
  void PmtAudio(const ProgramEntry& pmt, int pid, int32_t type, int pcrPid);
  void VctVideo(int pid, const char* name, int major, int minor, int program, int pcrPid);
  void VctAudio(int pid, int32_t type, int pcrPid, bool bVideoSeen);
  void PesPacket(ProgramEntry& e, const uint8_t* p, const uint8_t* payload, int n, bool bUnitStart, int64_t llPosition);
  void TakePcr(ProgramEntry& e, const uint8_t* p, int64_t llPosition);
  // Copies the video fields of a parsed sequence header into the records of the video PID.
  void SetVideoFields(int pid, const VideoSequenceInfo& info, bool bOnlyUnknown, int64_t llBitRateOfOwnPid);
  ServiceRecord* NewRecord();
  ServiceRecord* CopyRecord(const ServiceRecord& from);

  // May be null: NewRecord then refuses, the count stays 0 and the loops over the records never
  // run.
  ServiceRecord* m_pRecords;
  int32_t m_nCapacity;
  int32_t m_nCount = 0;
  std::vector<uint16_t>* m_pPids;
  std::unique_ptr<ProgramEntryTable> m_pTable;
  PidRateMap m_rates;
  // One flag per possible 13-bit PID, so a PID can be used as index directly.
  std::vector<bool> m_pcrReference = std::vector<bool>(kPidCount, false);
  bool m_bVctAudioMissing = false;  // a channel table met an audio element that no record had
  uint8_t m_sequencePacket[kTransportPacketBytes] = {};
  bool m_bSequencePacket = false;
};

// Sets the classification whether the entry is new or already there. The counter starts at -1, a
// value no 4-bit continuity counter can have.
ProgramEntry* ServiceParse::Add(int pid, int32_t kind, int32_t type, bool bDone) {
  ProgramEntry* e = FindOrAddProgramEntry(m_pTable.get(), pid);
  if (e == nullptr) return nullptr;
  e->nKind = kind;
  e->nType = type;
  e->bDone = bDone ? 1 : 0;
  e->nContinuityCounter = -1;
  return e;
}

bool ServiceParse::Start() {
  m_pTable.reset(new (std::nothrow) ProgramEntryTable);
  if (!m_pTable) return false;
  // The destructor relies on this: with a zero count and null buffers it has nothing to free until
  // entries are added.
  std::memset(m_pTable.get(), 0, sizeof *m_pTable);
  // These four are registered before the first packet so that IsReclassifiable protects them from
  // whatever a PAT, PMT or channel table says about their PIDs.
  Add(kNullPid, kCounted, kEntryIgnored, true);
  Add(kReservedPid, kCounted, kEntryIgnored, true);
  Add(kPatPid, kSection, kEntryPat, false);
  Add(kPsipBasePid, kSection, kEntryPsip, false);
  return true;
}

void ServiceParse::NotePid(int pid) {
  if (m_pPids == nullptr) return;
  if (pid != kNullPid && pid != kReservedPid &&
      (pid != kPsipBasePid || m_pPids->size() >= static_cast<size_t>(kPidArrayLimitForPsip))) {
    return;
  }
  // The linear search keeps a PID from being listed twice.
  if (std::find(m_pPids->begin(), m_pPids->end(), static_cast<uint16_t>(pid)) == m_pPids->end())
    m_pPids->push_back(static_cast<uint16_t>(pid));
}

void ServiceParse::Packet(const uint8_t* p, int64_t llPosition) {
  // Packets without the sync byte or with the transport error bit set are neither counted nor
  // read.
  if (!IsTransportSyncByte(p[0]) || (p[1] & 0x80) != 0) return;
  const int pid = TransportPid(p);
  NotePid(pid);
  ProgramEntry* e = FindOrAddProgramEntry(m_pTable.get(), pid);
  if (e == nullptr) return;
  ++e->nPacketCount;
  int start = 0;
  int n = 0;
  // A packet with only an adaptation field passes with n = 0, since PesPacket may still find a
  // clock reference in it.
  if (!PayloadOf(p, &start, &n)) return;
  const bool bUnitStart = (p[1] & 0x40) != 0;
  // A sequence header in a packet that starts no PES (the last one wins).
  if (!bUnitStart && ((p[3] >> 4) & 3) == 3 && HasSequenceHeaderCode(p + start, n)) {
    // The whole packet is kept, not just its payload, because Finish reads the PID and the
    // adaptation field from it again.
    std::memcpy(m_sequencePacket, p, sizeof m_sequencePacket);
    m_bSequencePacket = true;
  }
  switch (e->nKind) {
    case kCounted:
      e->bDone = 1;
      break;
    case kSection:
      SectionPacket(*e, p, p + start, n, bUnitStart);
      break;
    case kPes:
      PesPacket(*e, p, p + start, n, bUnitStart, llPosition);
      break;
    default:
      break;
  }
}

// Splits a packet at its pointer field: the bytes before the pointed position finish the old
// section, those from it on start a new one. With a pointer of 5, payload[1] to payload[5] are the
// old tail and payload[6] is the new table_id.
void ServiceParse::SectionPacket(ProgramEntry& e, const uint8_t* p, const uint8_t* payload, int n, bool bUnitStart) {
  // Allocated at the first packet that needs it and then kept for later sections. If malloc fails,
  // the next packet of the PID tries again.
  if (e.pGather == nullptr && !e.bDone) {
    e.pGather = static_cast<uint8_t*>(std::malloc(kSectionGatherBytes));
    e.nCapacity = e.pGather != nullptr ? kSectionGatherBytes : 0;
  }
  if (!bUnitStart) {
    if (e.bGathering) {
      AppendSection(e, payload, n);
      ParseIfComplete(e, nullptr);
    }
    return;
  }
  // Without payload there is no pointer field to read.
  if (n < 1) return;
  const int pointer = payload[0];
  if (1 + pointer > n) {
    e.bGathering = 0;  // a pointer beyond the packet: nothing here can be read
    return;
  }
  // The bytes in front of the new section end the one being gathered.
  if (e.bGathering) {
    AppendSection(e, payload + 1, pointer);
    ParseIfComplete(e, nullptr);
  }
  // An old section still incomplete here is abandoned, because its remaining bytes should have
  // stood before the pointer.
  e.bGathering = 0;
  // The range test has to precede the read of payload[1 + pointer]. A table_id of 0xFF marks
  // stuffing, not a section.
  if (e.pGather == nullptr || e.bDone || 1 + pointer >= n || payload[1 + pointer] == 0xFF) return;
  e.bGathering = 1;
  e.nFill = 0;
  AppendSection(e, payload + 1 + pointer, n - 1 - pointer);
  // The packet is passed along only here: a section complete at this point started in this very
  // packet and so lies in it entirely.
  ParseIfComplete(e, p);
}

// Works in two stages, first filling the 3 header bytes and then, with the length known, the rest.
// For a section_length of 13 the total is 16, so the second round takes at most 13 bytes. Either
// stage may be spread over several packets.
void ServiceParse::AppendSection(ProgramEntry& e, const uint8_t* bytes, int n) {
  // Only the bytes the section still lacks: what follows it in its last
  // packet is stuffing.
  while (n > 0 && e.bGathering) {
    int take = 3 - e.nFill;
    if (e.nFill >= 3) {
      const int total = 3 + Bits12(e.pGather + 1);
      if (total > e.nCapacity) {
        DebugPrintf("Error: buffer overflow! PID=0x%02X, Table packet, buffer size = %d\n", e.dwPid, e.nCapacity);
        e.bGathering = 0;
        return;
      }
      take = total - e.nFill;
      // The section is complete. bGathering stays set, as ParseIfComplete needs it to recognise a
      // section not yet parsed.
      if (take <= 0) return;
    }
    take = std::min(take, n);
    std::memcpy(e.pGather + e.nFill, bytes, static_cast<size_t>(take));
    e.nFill += take;
    bytes += take;
    n -= take;
  }
}

// Can be called after every append: it does nothing until the announced length has arrived, and
// clearing bGathering first keeps a section from being parsed twice.
void ServiceParse::ParseIfComplete(ProgramEntry& e, const uint8_t* pWhole) {
  if (!e.bGathering || e.nFill < 3) return;
  const int total = 3 + Bits12(e.pGather + 1);
  if (e.nFill < total) return;
  e.bGathering = 0;
  const uint8_t* s = e.pGather;
  switch (e.nType) {
    case kEntryPat:
      ParsePat(e, s, total, pWhole);
      break;
    case kEntryPmt:
      ParsePmt(e, s, total, pWhole);
      break;
    case kEntryNetwork:
      // The contents of the network table are not read; seeing one complete section is enough.
      e.bDone = 1;
      break;
    case kEntryPsip:
      ParseVct(e, s, total);
      break;
    default:
      break;
  }
}

void ServiceParse::ParsePat(ProgramEntry& e, const uint8_t* s, int total, const uint8_t* pWhole) {
  // 12 bytes are the 8-byte header plus the CRC, a table without programs.
  if (s[0] != 0x00 || total < 12) return;
  // A snapshot holds a single packet, so a section spread over several is not saved, and a packet
  // already saved is kept.
  if (pWhole != nullptr && GetStreamSnapshot().pPatPacket == nullptr) SaveSnapshotPatPacket(pWhole);
  // Stops SectionPacket from gathering this PID again, so one accepted PAT decides the
  // classification.
  e.bDone = 1;
  // Entries of 4 bytes lie between the 8-byte header and the 4-byte CRC. With a total of 16, only
  // at = 8 qualifies: one program.
  for (int at = 8; at + 4 <= total - 4; at += 4) {
    const int program = (s[at] << 8) | s[at + 1];
    const int pid = Bits13(s + at + 2);
    if (program == 0 && pid == kPsipBasePid) continue;
    ProgramEntry* entry = FindOrAddProgramEntry(m_pTable.get(), pid);
    if (entry == nullptr || !IsReclassifiable(*entry)) continue;
    entry->nKind = kSection;
    // Program number 0 names the PID of the network table instead of a program map.
    entry->nType = program != 0 ? kEntryPmt : kEntryNetwork;
    entry->bDone = 0;
  }
}

// Unlike the PAT, a program map is not marked done. Each repeat is parsed again, which lets it
// complete records that an earlier pass or the channel table left partial.
void ServiceParse::ParsePmt(ProgramEntry& e, const uint8_t* s, int total, const uint8_t* pWhole) {
  if (s[0] != 0x02 || total < 16) return;
  const int pcrPid = Bits13(s + 8);
  const int loopStart = 12 + Bits12(s + 10);
  const int loopEnd = total - 4;
  // A table refused here changes no record, no classification and no snapshot.
  if (loopStart > loopEnd || !PmtSectionHasVideoAndAudio(s, total)) return;
  if (pWhole != nullptr) {
    const StreamSnapshot& snapshot = GetStreamSnapshot();
    bool bSaved = false;
    // Compares PIDs, not contents, so each program map PID is saved once however often its table
    // repeats.
    for (int32_t i = 0; i < snapshot.nPmtPackets && !bSaved; ++i)
      bSaved = TransportPid(snapshot.pPmtPackets + static_cast<size_t>(i) * StreamSnapshot::kPacketBytes) ==
               static_cast<int>(e.dwPid);
    if (!bSaved) SaveSnapshotPmtPacket(pWhole);
  }
  const int program = (s[3] << 8) | s[4];
  for (int at = loopStart; at + 5 <= loopEnd;) {
    const int streamType = s[at];
    const int pid = Bits13(s + at + 1);
    const int descriptorsEnd = at + 5 + Bits12(s + at + 3);
    if (descriptorsEnd > loopEnd) break;
    bool bAc3 = false;
    // Each step covers at least the 2 bytes of tag and length, so the walk advances even over
    // empty descriptors.
    for (int d = at + 5; d + 2 <= descriptorsEnd; d += 2 + s[d + 1]) bAc3 = bAc3 || s[d] == kAc3DescriptorTag;
    // Advanced before the continue below; otherwise a skipped element would be read again forever.
    at = descriptorsEnd;
    ProgramEntry* entry = FindOrAddProgramEntry(m_pTable.get(), pid);
    if (entry == nullptr || !IsReclassifiable(*entry)) continue;
    const int32_t audioType = AudioEntryType(streamType, bAc3);
    if (IsVideoStreamType(streamType)) {
      // A repeat of the table that declared this video already leaves the
      // PES being gathered (and a header already found) alone: tables are
      // repeated while a picture is on its way.
      const bool bDeclared = entry->nKind == kPes && entry->nType == kEntryMpegVideo;
      entry->nKind = kPes;
      entry->nType = kEntryMpegVideo;
      if (entry->pGather == nullptr) {
        entry->pGather = static_cast<uint8_t*>(std::malloc(kVideoGatherBytes));
        entry->nCapacity = entry->pGather != nullptr ? kVideoGatherBytes : 0;
      }
      if (!bDeclared) {
        // The PID may have been marked done while it was merely counted. Clearing that lets
        // PesPacket begin gathering at the next unit start.
        entry->bDone = 0;
        entry->nFill = 0;
      }
      PmtVideo(e, pid, pcrPid, program);
    } else if (audioType != 0) {
      entry->nKind = kPes;
      entry->nType = audioType;
      // The count includes packets seen before this table arrived: the 256th packet of the PID is
      // the first to satisfy the test.
      if (entry->nPacketCount > kAudioDoneAfterPackets) entry->bDone = 1;
      PmtAudio(e, pid, audioType, pcrPid);
    } else {
      entry->nKind = kCounted;
      entry->nType = kEntryUnclassified;
      entry->bDone = 1;
    }
  }
}

// Returns null when there is no array or it is full; callers then go without the record. The -1
// marks a service that has no audio yet, which zero could not, as it would read as PID 0.
ServiceRecord* ServiceParse::NewRecord() {
  if (m_pRecords == nullptr || m_nCount >= m_nCapacity) return nullptr;
  ServiceRecord* r = &m_pRecords[m_nCount++];
  std::memset(r, 0, sizeof *r);
  r->nAudio = -1;
  return r;
}

// Used to list a service once more for a further audio stream: callers replace nAudio in the copy.
ServiceRecord* ServiceParse::CopyRecord(const ServiceRecord& from) {
  const ServiceRecord copy = from;
  ServiceRecord* r = NewRecord();
  if (r != nullptr) *r = copy;
  return r;
}

// A record is identified by video PID and program number together, so two programs sharing one
// video PID get a record each.
void ServiceParse::PmtVideo(const ProgramEntry& pmt, int pid, int pcrPid, int program) {
  bool bFound = false;
  for (int32_t i = 0; i < m_nCount; ++i) {
    ServiceRecord& r = m_pRecords[i];
    if (Low16(r.nVideo) != pid || Low16(r.nProgramNumber) != program) continue;
    r.nPmtPid = static_cast<int32_t>(pmt.dwPid);
    r.nPcrPid = pcrPid;
    r.nProgramNumber = program;
    bFound = true;
    break;
  }
  if (!bFound) {
    const int32_t index = m_nCount;
    if (ServiceRecord* r = NewRecord()) {
      // Name and numbers are placeholders that VctVideo overwrites once a channel table names the
      // service. The major number is the record's index, 0 for the first.
      CopyName(r->szName, "NONAME");
      r->nMajorNumber = index;
      r->nMinorNumber = 1;
      r->nVideo = kVideoRecordType << 16 | pid;
      r->nPmtPid = static_cast<int32_t>(pmt.dwPid);
      r->nPcrPid = pcrPid;
      r->nProgramNumber = program;
    }
  }
  if (pcrPid != pid) {
    ProgramEntry* pcr = FindOrAddProgramEntry(m_pTable.get(), pcrPid);
    if (pcr != nullptr && IsReclassifiable(*pcr)) {
      // TakePcr runs only for kPes entries, so a clock PID of its own must become one or no rate
      // would be measured. A PCR PID of 0x1FFF, meaning none, is held back by IsReclassifiable.
      pcr->nKind = kPes;
      pcr->nType = kEntryPcrOnly;
    }
  }
}

// Joins audio to video through the common PCR PID. The first matching record without audio takes
// the stream; if all have one, the last is copied with the next minor number. Video with two audio
// PIDs thus gives minor 1 and minor 2. Audio listed before its video finds no record at first and
// is attached when the table repeats.
void ServiceParse::PmtAudio(const ProgramEntry& pmt, int pid, int32_t type, int pcrPid) {
  for (int32_t i = 0; i < m_nCount; ++i) {
    ServiceRecord& r = m_pRecords[i];
    if (r.nAudio != -1 && Low16(r.nAudio) == pid) {
      r.nPmtPid = static_cast<int32_t>(pmt.dwPid);
      r.nPcrPid = pcrPid;
      return;
    }
  }
  ServiceRecord* last = nullptr;
  for (int32_t i = 0; i < m_nCount; ++i) {
    ServiceRecord& r = m_pRecords[i];
    if (Low16(r.nPcrPid) != pcrPid) continue;
    if (r.nAudio == -1) {
      r.nAudio = type << 16 | pid;
      r.nPmtPid = static_cast<int32_t>(pmt.dwPid);
      r.nPcrPid = pcrPid;
      return;
    }
    last = &r;
  }
  if (last == nullptr) return;
  if (ServiceRecord* r = CopyRecord(*last)) {
    ++r->nMinorNumber;
    r->nAudio = type << 16 | pid;
    r->nPmtPid = static_cast<int32_t>(pmt.dwPid);
    r->nPcrPid = pcrPid;
  }
}

void ServiceParse::ParseVct(ProgramEntry& e, const uint8_t* s, int total) {
  // Waits until a program map packet is in the snapshot. 0xC8 and 0xC9 are the terrestrial and
  // cable channel tables of ATSC.
  if (GetStreamSnapshot().nPmtPackets < 1 || (s[0] != 0xC8 && s[0] != 0xC9) || total < 16) return;
  // Set when an earlier pass met unmatched audio. The present table is still read in full, and the
  // PID is gathered no more after it.
  if (m_bVctAudioMissing) e.bDone = 1;
  // The channel loop ends in front of additional_descriptors_length and the CRC.
  const int loopEnd = total - 4 - 2;
  const int channels = s[9];
  int at = 10;
  for (int c = 0; c < channels; ++c) {
    if (at + 32 > loopEnd) break;
    const uint8_t* h = s + at;
    char name[8] = {};
    // Names are seven 16-bit characters, high byte first; just the low byte is kept, so 00 41
    // becomes A.
    for (int i = 0; i < 7; ++i) name[i] = static_cast<char>(h[2 * i + 1]);
    // Both numbers are 10 bits wide and straddle bytes: F0 1C 01 gives major 0x1C >> 2 = 7 and
    // minor 1, channel 7-1.
    const int major = ((h[14] & 0x0F) << 6) | (h[15] >> 2);
    const int minor = ((h[15] & 0x03) << 8) | h[16];
    const int program = (h[24] << 8) | h[25];
    const int descriptorsEnd = at + 32 + Bits10(h + 30);
    if (descriptorsEnd > loopEnd) break;
    bool bVideoSeen = false;
    for (int d = at + 32; d + 2 <= descriptorsEnd;) {
      const int tag = s[d];
      const int length = s[d + 1];
      const int end = d + 2 + length;
      if (end > descriptorsEnd) break;
      // Three bytes are the least that hold the PCR PID and the element count.
      if (tag == kServiceLocationTag && length >= 3) {
        const int pcrPid = Bits13(s + d + 2);
        const int elements = s[d + 4];
        // Elements take 6 bytes: type, PID and a 3-byte language code. The end of the descriptor
        // limits the loop as well, in case the count promises more than is there.
        for (int k = 0; k < elements && d + 5 + 6 * k + 6 <= end; ++k) {
          const uint8_t* element = s + d + 5 + 6 * k;
          const int streamType = element[0];
          const int pid = Bits13(element + 1);
          if (IsVideoStreamType(streamType)) {
            VctVideo(pid, name, major, minor, program, pcrPid);
            bVideoSeen = true;
          } else if (const int32_t type = AudioEntryType(streamType, false); type != 0) {
            // bVideoSeen covers elements already passed in this channel, so audio standing before
            // the video is not attached in this pass.
            VctAudio(pid, type, pcrPid, bVideoSeen);
          }
        }
      }
      d = end;
    }
    at = descriptorsEnd;
  }
}

// Updates every record with this video PID and program, since a service with several audio streams
// has one record for each. A record created here keeps nPmtPid at 0 until PmtVideo finds it.
void ServiceParse::VctVideo(int pid, const char* name, int major, int minor, int program, int pcrPid) {
  ProgramEntry* entry = FindOrAddProgramEntry(m_pTable.get(), pid);
  // No buffer is allocated here; PesPacket gathers this video only after ParsePmt has supplied
  // one.
  if (entry != nullptr && IsReclassifiable(*entry)) {
    entry->nKind = kPes;
    entry->nType = kEntryMpegVideo;
  }
  bool bFound = false;
  for (int32_t i = 0; i < m_nCount; ++i) {
    ServiceRecord& r = m_pRecords[i];
    if (Low16(r.nVideo) != pid || Low16(r.nProgramNumber) != program) continue;
    CopyName(r.szName, name);
    r.nMajorNumber = major;
    r.nMinorNumber = minor;
    r.nPcrPid = pcrPid;
    bFound = true;
  }
  if (bFound) return;
  if (ServiceRecord* r = NewRecord()) {
    CopyName(r->szName, name);
    r->nMajorNumber = major;
    r->nMinorNumber = minor;
    r->nVideo = kVideoRecordType << 16 | pid;
    r->nProgramNumber = program;
    r->nPcrPid = pcrPid;
  }
}

// Attaches audio through the PCR PID as PmtAudio does, but leaves a PID that already has a record
// alone, and a copied record keeps its minor number.
void ServiceParse::VctAudio(int pid, int32_t type, int pcrPid, bool bVideoSeen) {
  ProgramEntry* entry = FindOrAddProgramEntry(m_pTable.get(), pid);
  if (entry != nullptr && IsReclassifiable(*entry)) {
    entry->nKind = kPes;
    entry->nType = type;
  }
  for (int32_t i = 0; i < m_nCount; ++i)
    if (m_pRecords[i].nAudio != -1 && Low16(m_pRecords[i].nAudio) == pid) return;
  // Set even if the audio finds a record below; ParseVct acts on it at the next table.
  m_bVctAudioMissing = true;
  if (!bVideoSeen) return;
  ServiceRecord* last = nullptr;
  for (int32_t i = 0; i < m_nCount; ++i) {
    ServiceRecord& r = m_pRecords[i];
    if (Low16(r.nPcrPid) != pcrPid) continue;
    if (r.nAudio == -1) {
      r.nAudio = type << 16 | pid;
      return;
    }
    last = &r;
  }
  if (last == nullptr) return;
  if (ServiceRecord* r = CopyRecord(*last)) r->nAudio = type << 16 | pid;
}

void ServiceParse::TakePcr(ProgramEntry& e, const uint8_t* p, int64_t llPosition) {
  if ((p[3] & 0x20) == 0 || p[4] == 0) return;
  e.bPcrSeen = 0;
  // A clock reference needs its flag and at least 7 bytes of field: the flags byte and 6 bytes of
  // PCR.
  if ((p[5] & 0x10) == 0 || p[4] < 7) return;
  const int64_t base = (static_cast<int64_t>(p[6]) << 25) | (static_cast<int64_t>(p[7]) << 17) |
                       (static_cast<int64_t>(p[8]) << 9) | (static_cast<int64_t>(p[9]) << 1) | (p[10] >> 7);
  const int64_t extension = ((p[10] & 1) << 8) | p[11];
  e.llPreviousPcrBase = e.llPcrBase;
  e.llPreviousPcr = e.llPcr;
  e.llPcrBase = base;
  e.llPcrExtension = extension;
  // The base counts at 90 kHz and the extension at 27 MHz, so the sum is in 27 MHz ticks: a base
  // of 90000 gives 27000000, one second.
  e.llPcr = base * 300 + extension;
  const int pid = static_cast<int>(e.dwPid);
  // The first PCR of a PID sets the reference; rates are measured from the second on.
  if (m_pcrReference[static_cast<size_t>(pid)]) {
    e.llPcrByteDistance = llPosition - e.llLastPcrPosition;
    const int64_t ticks = e.llPcr - e.llPreviousPcr;
    int64_t rate = 0;
    // A clock that stands still or runs backwards, as at a wrap, gives a sample of 0, which
    // carries no weight in the average.
    if (ticks > 0 && e.llPcrByteDistance > 0) {
      // Bytes per second: 188000 bytes in 2700000 ticks, a tenth of a second, give 1880000, or
      // 15040000 bits per second after the factor 8. Comparing with an eighth of the limit keeps
      // that multiplication in range.
      const int64_t perTick = e.llPcrByteDistance * 27000000 / ticks;
      rate = perTick >= kMaxRateSample / 8 ? kMaxRateSample : perTick * 8;
    }
    e.llAverageBitRate = AddPidRateSample(pid, &m_rates, rate);
  }
  m_pcrReference[static_cast<size_t>(pid)] = true;
  e.llLastPcrPosition = llPosition;
  e.bPcrSeen = 1;
}

// A negative llBitRateOfOwnPid asks for the average of each record's PCR PID instead. With
// bOnlyUnknown, records that already have a width are left as they are.
void ServiceParse::SetVideoFields(int pid, const VideoSequenceInfo& info, bool bOnlyUnknown,
                                  int64_t llBitRateOfOwnPid) {
  for (int32_t i = 0; i < m_nCount; ++i) {
    ServiceRecord& r = m_pRecords[i];
    if (Low16(r.nVideo) != pid || (bOnlyUnknown && r.nWidth != 0)) continue;
    r.nWidth = static_cast<int32_t>(info.dwHorizontalSize);
    r.nHeight = static_cast<int32_t>(info.dwVerticalSize);
    r.nAspectRatio = info.nAspectRatio;
    r.nFrameRateCode = info.nFrameRateCode;
    r.nChromaFormat = info.nChromaFormat;
    r.nProgressive = (info.dwFlags >> 3) & 1;
    int64_t rate = llBitRateOfOwnPid;
    if (rate < 0) {
      const ProgramEntry* pcr = FindProgramEntry(m_pTable.get(), Low16(r.nPcrPid));
      rate = pcr != nullptr ? pcr->llAverageBitRate : 0;
    }
    // Samples may reach 2^40, more than the 32-bit field holds, so the rate is limited before the
    // cast.
    r.nBitRate = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(rate, 0), INT32_MAX));
  }
}

void ServiceParse::PesPacket(ProgramEntry& e, const uint8_t* p, const uint8_t* payload, int n, bool bUnitStart,
                             int64_t llPosition) {
  // Comes before the gathering tests, so clock references are still taken from PIDs that are done
  // or have no buffer.
  TakePcr(e, p, llPosition);
  const bool bVideo = e.nType == kEntryMpegVideo || e.nType == kRemapVideo80Type;
  if (bUnitStart) {
    // The PES gathered up to here is complete.
    if (e.bGathering && e.nFill > 0) {
      if (bVideo) {
        VideoSequenceInfo info{};
        ParseVideoHeaders(e.pGather, e.nFill, 1, &info, nullptr);
        // 0x1B3 is the sequence header start code. Without it the entry stays open and the next
        // PES is tried.
        if (info.dwMarker == 0x1B3) {
          e.bDone = 1;
          SetVideoFields(static_cast<int>(e.dwPid), info, false, -1);
        }
      } else if (e.nType >= kEntryAc3Audio && e.nType <= kEntryMpeg1Audio) {
        e.bDone = 1;
      }
    }
    e.bGathering = 0;
    if (e.pGather != nullptr && !e.bDone) {
      e.bGathering = 1;
      e.nFill = 0;
      e.bHeaderFound = 0;
    }
  }
  if (!e.bGathering) return;
  // What exceeds the buffer is cut off without ending the PES, as its beginning is all that is
  // parsed.
  const int take = std::min(n, e.nCapacity - e.nFill);
  if (take > 0) {
    std::memcpy(e.pGather + e.nFill, payload, static_cast<size_t>(take));
    e.nFill += take;
  }
  // Judged once, at the packet that lifts the fill above 512: with full 184-byte payloads that is
  // the third, at 552. A PES without the code is dropped until the next unit start.
  if (bVideo && !e.bHeaderFound && e.nFill > kHeaderScanBytes) {
    if (HasSequenceHeaderCode(e.pGather, e.nFill)) {
      e.bHeaderFound = 1;
    } else {
      e.bGathering = 0;
    }
  }
}

void ServiceParse::Finish() {
  // A header can be found at the stream's first picture, before the PCR PID
  // has given a rate: the records carry the rate measured over the whole
  // buffer.
  for (int32_t i = 0; i < m_nCount; ++i) {
    ServiceRecord& r = m_pRecords[i];
    // No sequence header has been parsed for this record, so it gets no rate either.
    if (r.nWidth == 0) continue;
    const ProgramEntry* pcr = FindProgramEntry(m_pTable.get(), Low16(r.nPcrPid));
    if (pcr == nullptr) continue;
    r.nBitRate = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(pcr->llAverageBitRate, 0), INT32_MAX));
  }
  // Fallback for video whose header turned up in a packet that starts no PES. It fills only
  // records still without a width, so results from gathered PES packets take precedence.
  if (!m_bSequencePacket) return;
  int start = 0;
  int n = 0;
  if (!PayloadOf(m_sequencePacket, &start, &n)) return;
  VideoSequenceInfo info{};
  ParseVideoHeaders(m_sequencePacket + start, n, 1, &info, nullptr);
  if (info.dwMarker != 0x1B3) return;
  const int pid = TransportPid(m_sequencePacket);
  const ProgramEntry* own = FindProgramEntry(m_pTable.get(), pid);
  SetVideoFields(pid, info, true, own != nullptr ? own->llAverageBitRate : 0);
}

}  // namespace

void PidRateMap::Free(PidRateMap* pMap) {
  if (pMap == nullptr) return;
  // clear alone would keep the capacity; shrink_to_fit asks for that memory to be released too.
  pMap->nodes.clear();
  pMap->nodes.shrink_to_fit();
}

// Averages the samples of a PID, weighting each by its ratio to the largest, so low outliers count
// less. For 8000000 and 4000000 the weights are 1 and 0.5, the sum is 8000000 + 2000000, and
// dividing by 1.5 gives 6666666.
int64_t AddPidRateSample(int32_t nPid, PidRateMap* pMap, int64_t llRate) {
  if (pMap == nullptr) return 0;
  auto node = std::find_if(pMap->nodes.begin(), pMap->nodes.end(),
                           [nPid](const PidRateMap::Node& n) { return n.nPid == nPid; });
  if (node == pMap->nodes.end()) {
    pMap->nodes.push_back(PidRateMap::Node{nPid, 0, {}});
    // push_back may move the nodes, so the iterator is taken anew.
    node = pMap->nodes.end() - 1;
  }
  std::vector<PidRateMap::Sample>& samples = node->samples;
  // Inserting before the first sample that is not larger keeps the list in descending order, which
  // is why front() is the largest.
  auto at = std::find_if(samples.begin(), samples.end(),
                         [llRate](const PidRateMap::Sample& s) { return s.llRate <= llRate; });
  samples.insert(at, PidRateMap::Sample{llRate, 0.0});
  const int64_t largest = samples.front().llRate;
  // With nothing but zero samples the weights would divide by zero; the stored average is returned
  // unchanged.
  if (largest == 0) return node->llAverage;
  int64_t sum = 0;
  double weights = 0.0;
  for (PidRateMap::Sample& s : samples) {
    // All weights are recomputed each time, because a new largest sample changes every ratio.
    s.dWeight = static_cast<double>(s.llRate) / static_cast<double>(largest);
    const int64_t product = static_cast<int64_t>(static_cast<double>(s.llRate) * s.dWeight);
    // The sum stops at the limit of its type instead of wrapping around.
    if (__builtin_add_overflow(sum, product, &sum)) sum = product > 0 ? INT64_MAX : INT64_MIN;
    weights += s.dWeight;
  }
  if (weights > 0.0) node->llAverage = static_cast<int64_t>(static_cast<double>(sum) / weights);
  return node->llAverage;
}

// Returns true on every path, including a short buffer, no memory and no packet alignment; the
// count tells whether services were found. Records and count are cleared before those checks, so
// they hold no old values. PIDs are appended to pPids without emptying it.
bool ParseServiceInformation(const uint8_t* pBuffer, int64_t llLength, int32_t nCapacity, ServiceRecord* pRecords,
                             int32_t* pnCount, std::vector<uint16_t>* pPids) {
  if (pRecords != nullptr && nCapacity > 0) std::memset(pRecords, 0, sizeof(ServiceRecord) * static_cast<size_t>(nCapacity));
  if (pnCount != nullptr) *pnCount = 0;
  if (pBuffer == nullptr || llLength < kTransportPacketBytes) return true;
  ServiceParse parse(pRecords, nCapacity, pPids);
  if (!parse.Start()) return true;
  const int sync = FindPacketSyncOffset(pBuffer, static_cast<size_t>(std::min<int64_t>(llLength, kSyncScanBytes)));
  // An offset of a whole packet or more counts as no alignment found, and the count stays 0.
  if (sync >= kTransportPacketBytes) return true;
  // The packet at the sync offset is not parsed.
  for (int64_t at = sync + kTransportPacketBytes; at + kTransportPacketBytes <= llLength; at += kTransportPacketBytes)
    parse.Packet(pBuffer + at, at);
  parse.Finish();
  if (pnCount != nullptr) *pnCount = parse.Count();
  return true;
}

// Steps through the buffer in whole packets from its first byte, without searching for alignment.
// A PES is handed to ParseVideoHeaders only when the next one starts, so the last PES in the
// buffer is not tried. True means that one was accepted.
bool ProbeVideoPid(const uint8_t* pBuffer, int64_t llLength, int32_t nPid, ThumbnailImage* pThumbnail) {
  ProgramEntry entry{};
  entry.dwPid = static_cast<uint32_t>(nPid);
  entry.nKind = kPes;
  entry.nType = kEntryMpegVideo;
  entry.nContinuityCounter = -1;
  entry.pGather = static_cast<uint8_t*>(std::malloc(kProbeGatherBytes));
  if (entry.pGather == nullptr) return false;
  entry.nCapacity = kProbeGatherBytes;
  for (int64_t at = 0; pBuffer != nullptr && at + kTransportPacketBytes <= llLength && !entry.bDone;
       at += kTransportPacketBytes) {
    const uint8_t* p = pBuffer + at;
    if (!IsTransportSyncByte(p[0]) || TransportPid(p) != nPid) continue;
    ++entry.nPacketCount;
    if ((p[1] & 0x80) != 0) {
      // A damaged packet leaves a gap, so the PES it belongs to is given up and gathering resumes
      // at the next unit start.
      entry.bGathering = 0;
      continue;
    }
    int start = 0;
    int n = 0;
    if (!PayloadOf(p, &start, &n)) continue;
    const bool bUnitStart = (p[1] & 0x40) != 0;
    if (!bUnitStart && ((p[3] >> 4) & 3) == 3 && HasSequenceHeaderCode(p + start, n))
      SaveSnapshotSequenceHeader(p + start, n);
    if (bUnitStart) {
      if (entry.bGathering && entry.nFill > 0 &&
          ParseVideoHeaders(entry.pGather, entry.nFill, 1, nullptr, pThumbnail)) {
        entry.bDone = 1;
        entry.bGathering = 0;
        // Leaves by way of the free below, which every path after the allocation must reach.
        break;
      }
      entry.bGathering = 1;
      entry.nFill = 0;
      entry.bHeaderFound = 0;
    }
    if (!entry.bGathering) continue;
    if (!AppendToGather(entry.pGather, &entry.nFill, entry.nCapacity, p + start, n)) {
      DebugPrintf("Error: buffer overflow! PID=0x%02X, PES packet, buffer size = %d\n", nPid, entry.nCapacity);
      // In contrast to PesPacket, a PES that outgrows the buffer is dropped whole, not shortened.
      entry.bGathering = 0;
      continue;
    }
    if (!entry.bHeaderFound && entry.nFill > kHeaderScanBytes) {
      // Only a PES in which a key point is found is gathered to its end; one of 512 bytes or less
      // never gets this far and goes to the parser unchecked.
      if (ScanVideoKeyPoint(&entry)) {
        entry.bHeaderFound = 1;
      } else {
        entry.bGathering = 0;
      }
    }
  }
  std::free(entry.pGather);
  return entry.bDone != 0;
}
