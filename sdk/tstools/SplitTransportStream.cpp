/*
 * Copies the packets of a list of transport stream inputs into one or more numbered output parts,
 * rewriting tables and PIDs on the way. SplitTransportStream hands its arguments to a SplitRun,
 * whose Run builds a PID table, opens the first part, writes the opening tables and then takes
 * packets from a CInputListWalk. Packet decides whether a packet is rewritten, turned into a null
 * packet or dropped; what is kept goes through Write, which also switches parts. The stream
 * snapshot must hold a PAT before the run starts.
 */
#include "sdk/tstools/SplitTransportStream.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "sdk/ts/BufferedFile.h"
#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/ProgramStreamParts.h"
#include "sdk/tstools/ReadAheadFile.h"
#include "sdk/tstools/VideoHeaderParser.h"

namespace {

constexpr uint32_t kOutputBufferBytes = 524288;
constexpr int32_t kVideoGatherBytes = 1048576;
// Counted in passes of the walk, not in packets: the first callback comes at the start of pass 64,
// and passes that yield no packet count too.
constexpr int kProgressPasses = 64;
constexpr int kFileExists = 17;
constexpr int64_t kMiB = 1048576;
constexpr int kPatPid = 0;
constexpr int kOpeningPatCopies = 3;
constexpr int kOpeningPmtCopies = 2;
constexpr int kVerticalSize1088 = 1088;
const char kListSeparator[] = "||";
const char kListSuffix[] = ".tls";
const char kFirstPartSuffix[] = "_000.tp";

// An object serves a single Run call: the table, the totals and the gather buffer start out empty
// and are not reset, so a second call would build on the old ones.
class SplitRun {
 public:
  SplitRun(CInputFileList* pList, CReadAheadFile* pReader, bool bKeepAsNull)
      : m_pList(pList), m_pReader(pReader), m_bKeepAsNull(bKeepAsNull) {}
  // Covers the early returns of Run, which can leave files open. Once Run has passed its main loop
  // both file pointers are null, and only the gather buffer is left to free.
  ~SplitRun() {
    if (m_pPart != nullptr) BufferedFileClose(m_pPart);
    if (m_pListFile != nullptr) BufferedFileClose(m_pListFile);
    std::free(m_video.pGather);
  }
  // The object owns two open files and a malloc buffer through plain pointers; a copy would close
  // and free them twice.
  SplitRun(const SplitRun&) = delete;
  SplitRun& operator=(const SplitRun&) = delete;

  int Run(const char* pszName, bool bListMode, int32_t nVideoPid, int32_t nPartSizeMiB, ProgressCallback pCallback,
          int32_t nCallerValue, bool bParse, const std::vector<PidRemapEntry*>& pidRecords,
          const std::vector<uint16_t>& removedPids, bool bSplitAtIncludes, int32_t nVerticalSize, bool bFix1080);

 private:
  // kEnd stops the run early but leaves its result at 0; kFailed makes it 1.
  enum class Outcome { kGoOn, kEnd, kFailed };

  BufferedFile* OpenOutput(const std::string& path, const char* pszFormat, const char* pszExistsFormat);
  void Fault(const char* pszFormat, const std::string& path) const;
  bool WriteListName();
  // Flushes and closes the part; false when its last bytes could not be written.
  bool ClosePart();
  Outcome NextPart();
  // Writes a packet, into a new part first when one was requested.
  Outcome Write(const uint8_t* p);
  // With keep-as-null the packet becomes a null packet and is written, else it is dropped.
  Outcome NullOrDrop(uint8_t* p);
  void BuildTable(const std::vector<PidRemapEntry*>& pidRecords, const std::vector<uint16_t>& removedPids);
  bool WriteOpeningPackets();
  const uint8_t* SnapshotPmt(int pid) const;
  void GatherVideo(const uint8_t* p);
  Outcome Packet(uint8_t* p, bool bNewPart);
  Outcome PsipPacket(uint8_t* p);
  int32_t Count() const { return static_cast<int32_t>(m_table.size()); }
  const char* InputPath(const CInputListWalk& walk) const {
    return walk.pEntry != nullptr && walk.pEntry->pszName != nullptr ? walk.pEntry->pszName : "";
  }

  CInputFileList* m_pList;
  CReadAheadFile* m_pReader;
  bool m_bKeepAsNull;
  bool m_bListMode = false;
  bool m_bSplitAtIncludes = false;
  bool m_bParse = false;
  bool m_bFixVerticalSize = false;
  int32_t m_nVideoPid = -1;
  // The first entry with a PID decides in Packet. Caller records come first, then the removed
  // PIDs, then the PAT and PSIP base entries if still missing.
  std::vector<PidRemapEntry> m_table;
  ProgramEntry m_video{};
  BufferedFile* m_pPart = nullptr;
  BufferedFile* m_pListFile = nullptr;
  std::string m_name;      // the current part's path
  std::string m_listPath;  // list mode
  int64_t m_llLimit = 0;
  bool m_bPartRequested = false;  // the next packet written begins a new part
  // Total over all parts, null packets included; a new part does not reset it.
  int64_t m_llBytesWritten = 0;
  // Seconds spent waiting for answers to open failures since the last progress callback, which
  // receives them.
  int32_t m_nPausedSeconds = 0;
  // Handed to both rewrite calls of a channel table that spans two packets, so it must outlive a
  // single PsipPacket call.
  uint8_t m_scratch[kVctScratchBytes] = {};
  bool m_bVctPending = false;
  // Stays set for the rest of the run, across parts; until then master guide tables are held back.
  bool m_bVctWritten = false;
};

void SplitRun::Fault(const char* pszFormat, const std::string& path) const {
  ConverterTrace(TextWithPath(pszFormat, path.c_str()).c_str(), 0);
}

// Tries until the file opens or the answer is not retry, then returns null. The retry flag goes up
// only when the file already existed and the answer was retry; after another kind of failure the
// next try goes without it.
BufferedFile* SplitRun::OpenOutput(const std::string& path, const char* pszFormat, const char* pszExistsFormat) {
  bool bRetryFlag = false;
  for (;;) {
    BufferedFile* file = BufferedFileOpen(path.c_str(), "wb", kOutputBufferBytes, bRetryFlag, false, nullptr);
    if (file != nullptr) return file;
    const bool bExists = BufferedFileLastError() == kFileExists;
    const std::string question = TextWithPath(bExists ? pszExistsFormat : pszFormat, path.c_str());
    const time_t before = std::time(nullptr);
    const int answer = AskOpenFailure(question.c_str());
    m_nPausedSeconds += static_cast<int32_t>(std::time(nullptr) - before);
    if (answer != kOpenFailureRetry) return nullptr;
    bRetryFlag = bExists;
  }
}

bool SplitRun::WriteListName() {
  // Flushed after every name, so that the file on disk lists every part begun.
  if (BufferedFileWrite(m_name.data(), static_cast<long>(m_name.size()), 1, m_pListFile) == 1 &&
      BufferedFileWrite(kListSeparator, 2, 1, m_pListFile) == 1 && BufferedFileFlush(m_pListFile)) {
    return true;
  }
  Fault("Couldn't write to output list file\n%s", m_listPath);
  return false;
}

// Succeeds without doing anything when no part is open, so Run can call it at the end even after
// NextPart has closed the last part. The file is closed even when the flush fails.
bool SplitRun::ClosePart() {
  if (m_pPart == nullptr) return true;
  const bool bFlushed = BufferedFileFlush(m_pPart);
  if (!bFlushed) Fault("Couldn't write to output file\n%s", m_name);
  BufferedFileClose(m_pPart);
  m_pPart = nullptr;
  return bFlushed;
}

// The old part is closed before the name changes, so a flush fault still names the right file. The
// number is counted up in place, which keeps the length of m_name. Parts begun here get no opening
// tables.
SplitRun::Outcome SplitRun::NextPart() {
  if (!ClosePart()) return Outcome::kFailed;
  // No digit left to count: the run ends with every part complete.
  if (!IncrementFileNameNumber(m_name.data())) return Outcome::kEnd;
  m_pPart = OpenOutput(m_name, "Couldn't open output file\n%s", "File already exists\n%s\nRetry and overwrite anyway?");
  if (m_pPart == nullptr) return Outcome::kFailed;
  if (m_bListMode && !WriteListName()) return Outcome::kFailed;
  return Outcome::kGoOn;
}

SplitRun::Outcome SplitRun::Write(const uint8_t* p) {
  // The part changes where the next packet is written, so that packets
  // dropped after a request leave no empty part behind.
  if (m_bPartRequested) {
    // One request makes one part, however many packets asked for it while nothing was written.
    m_bPartRequested = false;
    const Outcome next = NextPart();
    if (next != Outcome::kGoOn) return next;
  }
  if (BufferedFileWrite(p, kTransportPacketBytes, 1, m_pPart) != 1) {
    Fault("Couldn't write to output file\n%s", m_name);
    return Outcome::kFailed;
  }
  m_llBytesWritten += kTransportPacketBytes;
  return Outcome::kGoOn;
}

SplitRun::Outcome SplitRun::NullOrDrop(uint8_t* p) {
  if (!m_bKeepAsNull) return Outcome::kGoOn;
  MakeNullPacket(p);
  return Write(p);
}

void SplitRun::BuildTable(const std::vector<PidRemapEntry*>& pidRecords, const std::vector<uint16_t>& removedPids) {
  auto has = [this](int pid) {
    for (const PidRemapEntry& e : m_table)
      if (e.nPid == pid) return true;
    return false;
  };
  for (const PidRemapEntry* record : pidRecords) {
    if (record == nullptr) continue;
    // A copy, so the resets below leave the caller's record untouched.
    PidRemapEntry e = *record;
    // New PIDs and counters are given during this run.
    e.nNewPid = -1;
    e.bStarted = 0;
    m_table.push_back(e);
  }
  for (uint16_t pid : removedPids) {
    PidRemapEntry e{};
    e.nPid = static_cast<int16_t>(pid);
    e.nNewPid = -1;
    e.bRemoved = 1;
    e.nContinuityCounter = -1;
    m_table.push_back(e);
  }
  // The PAT and the PSIP base PID keep counters of their own, also when the
  // caller's records do not name them.
  PidRemapEntry e{};
  e.nContinuityCounter = -1;
  if (!has(kPatPid)) {
    e.nPid = kPatPid;
    e.nNewPid = kPatPid;
    e.nType = kEntryPat;
    m_table.push_back(e);
  }
  if (!has(kPsipBasePid)) {
    e.nPid = kPsipBasePid;
    e.nNewPid = kPsipBasePid;
    e.nType = kEntryUnclassified;
    m_table.push_back(e);
  }
}

// Returns the first saved PMT packet on the PID, or null. The pointer leads into the snapshot's
// own memory, so it serves for comparing, not for rewriting.
const uint8_t* SplitRun::SnapshotPmt(int pid) const {
  const StreamSnapshot& snapshot = GetStreamSnapshot();
  for (int32_t i = 0; i < snapshot.nPmtPackets; ++i) {
    const uint8_t* p = snapshot.pPmtPackets + static_cast<size_t>(i) * StreamSnapshot::kPacketBytes;
    if (TransportPid(p) == pid) return p;
  }
  return nullptr;
}

// Puts up to three PAT copies and then up to two copies of each kept PMT at the head of the first
// part. They still count in the file position, and so towards the size of that part.
bool SplitRun::WriteOpeningPackets() {
  const StreamSnapshot& snapshot = GetStreamSnapshot();
  uint8_t p[kTransportPacketBytes];
  // A table that cannot be rewritten is left out rather than written as it was.
  for (int i = 0; i < kOpeningPatCopies; ++i) {
    // Rewriting changes the packet in place, so each copy starts again from the saved one.
    std::memcpy(p, snapshot.pPatPacket, sizeof p);
    if (RewritePat(p, m_table.data(), Count()) && Write(p) != Outcome::kGoOn) return false;
  }
  for (int32_t k = 0; k < snapshot.nPmtPackets; ++k) {
    const uint8_t* pmt = snapshot.pPmtPackets + static_cast<size_t>(k) * StreamSnapshot::kPacketBytes;
    const int pid = TransportPid(pmt);
    bool bKept = false;
    for (const PidRemapEntry& e : m_table) {
      if (e.nPid == pid && e.nType == kEntryPmt && !e.bRemoved) bKept = true;
    }
    if (!bKept) continue;
    for (int i = 0; i < kOpeningPmtCopies; ++i) {
      std::memcpy(p, pmt, sizeof p);
      bool bRewritten = false;
      RewritePmt(pid, p, m_table.data(), Count(), 0, &bRewritten);
      if (bRewritten && Write(p) != Outcome::kGoOn) return false;
    }
  }
  // The opening packets are no bytes written.
  m_llBytesWritten = 0;
  return true;
}

// Collects the payload of one video unit and parses its headers when the next unit starts. Packets
// before the first unit start are ignored, and a unit still being gathered when the input ends is
// not parsed.
void SplitRun::GatherVideo(const uint8_t* p) {
  // A packet flagged with a transport error would leave a hole, so the unit is given up until the
  // next unit start.
  if ((p[1] & 0x80) != 0) {
    m_video.bGathering = 0;
    return;
  }
  const int offset = ConverterPayloadOffset(p);
  if (offset < 0) return;
  if ((p[1] & 0x40) != 0) {
    if (m_video.bGathering && m_video.nFill > 0 && m_bParse)
      (void)ParseVideoHeaders(m_video.pGather, m_video.nFill, 1, nullptr, nullptr);
    m_video.bGathering = 1;
    m_video.nFill = 0;
  }
  // The offset counts from behind the 4-byte header: with 10, copying starts at byte 14 and takes
  // 10 bytes less than a full payload. When the append fails, the unit is abandoned unparsed.
  if (m_video.bGathering && !AppendToGather(m_video.pGather, &m_video.nFill, m_video.nCapacity, p + 4 + offset,
                                            kTransportPayloadBytes - offset)) {
    m_video.bGathering = 0;
  }
}

SplitRun::Outcome SplitRun::PsipPacket(uint8_t* p) {
  const bool bUnitStart = (p[1] & 0x40) != 0;
  bool bPending = false;
  if (m_bVctPending) {
    // Only the very next packet of the PID completes a long table; a new
    // section instead gives the pending one up.
    m_bVctPending = false;
    if (bUnitStart) return NullOrDrop(p);
    if (!RewriteVirtualChannelTable(kPsipBasePid, p, m_table.data(), Count(), m_scratch, 1)) return NullOrDrop(p);
    m_bVctWritten = true;
    return Write(p);
  }
  if (!bUnitStart) return NullOrDrop(p);  // no section starts here
  // In a packet with no adaptation field and a zero pointer field, byte 5 is the table_id: 0xC8
  // and 0xC9 are the terrestrial and cable virtual channel tables, 0xC7 the master guide table.
  switch (p[5]) {
    case 0xC8:
    case 0xC9:
      if (RewriteVirtualChannelTable(kPsipBasePid, p, m_table.data(), Count(), m_scratch, 0, &bPending)) {
        m_bVctWritten = true;
        return Write(p);
      }
      // When bPending is set, this packet is not written itself; the next one on the PID has to
      // complete the table.
      m_bVctPending = bPending;
      return NullOrDrop(p);
    case 0xC7:
      if (m_bVctWritten && RewriteMasterGuideTable(kPsipBasePid, p, m_table.data(), Count())) return Write(p);
      return NullOrDrop(p);
    default:
      return NullOrDrop(p);
  }
}

SplitRun::Outcome SplitRun::Packet(uint8_t* p, bool bNewPart) {
  // A new part before a packet that would make the part reach its size (an
  // empty part stays the part).
  if (!m_bSplitAtIncludes && BufferedFileTell(m_pPart) > 0 &&
      BufferedFileTell(m_pPart) + kTransportPacketBytes >= m_llLimit) {
    bNewPart = true;
  }
  if (bNewPart) m_bPartRequested = true;
  // These two first bytes are accepted as well and replaced by the sync byte 0x47, so the packet
  // goes out with a regular header.
  if (p[0] == 0x72 || p[0] == 0x29) p[0] = 0x47;
  if (p[0] != 0x47) return Outcome::kGoOn;  // no packet of its own: dropped
  const int pid = TransportPid(p);
  const PidRemapEntry* entry = nullptr;
  for (const PidRemapEntry& e : m_table) {
    if (e.nPid == pid) {
      entry = &e;
      break;
    }
  }
  const bool bRemoved = entry != nullptr && entry->bRemoved;
  if (bRemoved && !m_bKeepAsNull) return Outcome::kGoOn;
  // Must come before the error test, because GatherVideo has to see flagged packets to give up its
  // unit, and before the payload or PID is rewritten.
  if (pid == m_nVideoPid) GatherVideo(p);
  // Packets flagged with a transport error are dropped even with keep-as-null.
  if ((p[1] & 0x80) != 0) return Outcome::kGoOn;
  if (bRemoved) {
    MakeNullPacket(p);
    return Write(p);
  }
  // The six bytes compared are the pointer field, the table_id, the two length bytes and the
  // transport_stream_id, so a PAT whose section length differs is dropped too.
  if (pid == kPatPid) {
    // Only the PAT of the snapshot's stream (another transport_stream_id is
    // dropped even with keep-as-null).
    if (std::memcmp(p + 4, GetStreamSnapshot().pPatPacket + 4, 6) != 0) return Outcome::kGoOn;
    return RewritePat(p, m_table.data(), Count()) ? Write(p) : NullOrDrop(p);
  }
  if (pid == kPsipBasePid) return PsipPacket(p);
  const int32_t type = GetPidType(pid, m_table.data(), Count());
  switch (type) {
    case kEntryUnclassified:
      return NullOrDrop(p);
    case kEntryPmt: {
      // With the section starting at byte 5, bytes 8 and 9 hold the program_number and bytes 13
      // and 14 the PCR PID. A PMT that differs from the saved one in the compared bits belongs to
      // another state of the stream and is not written.
      const uint8_t* pmt = SnapshotPmt(pid);
      if (pmt == nullptr || p[8] != pmt[8] || p[9] != pmt[9] || (p[13] & 0x0F) != (pmt[13] & 0x0F) ||
          p[14] != pmt[14]) {
        return NullOrDrop(p);
      }
      return RewritePmt(pid, p, m_table.data(), Count(), 0) ? Write(p) : NullOrDrop(p);
    }
    case kEntryMpegVideo:
    case kRemapVideo80Type:
    case kEntryAc3Audio:
    case kEntryAacAudio:
    case kEntryMpeg2Audio:
    case kEntryMpeg1Audio:
    case kEntryPcrOnly:
      if (type == kEntryMpegVideo && m_bFixVerticalSize) FixVerticalSize1088(p);
      // A PID that no kept PMT gave a new PID is not written under a PID of chance.
      return RemapPacketPid(pid, type, p, 0, m_table.data(), Count()) ? Write(p) : NullOrDrop(p);
    default:
      // Types not named above pass through unchanged, under their own PID.
      return Write(p);
  }
}

int SplitRun::Run(const char* pszName, bool bListMode, int32_t nVideoPid, int32_t nPartSizeMiB,
                  ProgressCallback pCallback, int32_t nCallerValue, bool bParse,
                  const std::vector<PidRemapEntry*>& pidRecords, const std::vector<uint16_t>& removedPids,
                  bool bSplitAtIncludes, int32_t nVerticalSize, bool bFix1080) {
  if (m_pList == nullptr || m_pList->GetFirstFile() == nullptr || pszName == nullptr || pszName[0] == '\0' ||
      m_pReader == nullptr) {
    ConverterTrace("SplitTransportStream: a list with files, a name and a reader are needed\n", 0);
    return 1;
  }
  // The opening PAT and every PAT of the stream are rewritten from the saved one.
  if (GetStreamSnapshot().pPatPacket == nullptr) {
    ConverterTrace("SplitTransportStream: no PAT packet is saved; the services must be parsed first\n", 0);
    return 1;
  }
  m_bListMode = bListMode;
  m_bSplitAtIncludes = bSplitAtIncludes;
  m_bParse = bParse;
  // Needs both the request and a caller's height of 1088; with a height of 1080 the fix stays off.
  m_bFixVerticalSize = bFix1080 && nVerticalSize == kVerticalSize1088;
  m_nVideoPid = nVideoPid;
  // For 1 MiB the limit is 1048576 bytes: 5577 packets fill 1048476, and 188 more would pass the
  // limit, so the 5578th packet asks for a new part. The 64-bit product matters from 2048 MiB on.
  m_llLimit = static_cast<int64_t>(nPartSizeMiB) * kMiB;

  // Memory first, so that a run without it leaves no empty part behind.
  m_video.dwPid = static_cast<uint32_t>(nVideoPid);
  m_video.nKind = 2;
  m_video.nType = kEntryMpegVideo;
  m_video.nContinuityCounter = -1;
  m_video.pGather = static_cast<uint8_t*>(std::malloc(kVideoGatherBytes));
  if (m_video.pGather == nullptr) {
    ConverterTrace("SplitTransportStream: no memory for the gather buffer\n", 0);
    return 1;
  }
  m_video.nCapacity = kVideoGatherBytes;
  BuildTable(pidRecords, removedPids);

  if (bListMode) {
    m_listPath = pszName;
    std::string base = m_listPath;
    // Both "show.tls" and "show" give a first part "show_000.tp"; the list itself keeps the name
    // as passed. The length test keeps the comparison from starting before the string.
    if (base.size() >= 4 && strcasecmp(base.c_str() + base.size() - 4, kListSuffix) == 0) base.resize(base.size() - 4);
    m_name = base + kFirstPartSuffix;
  } else {
    m_name = pszName;
  }
  m_pPart = OpenOutput(m_name, "Couldn't open output file\n%s", "File already exists!\n%s\nRetry and overwrite anyway?");
  if (m_pPart == nullptr) return 1;
  if (bListMode) {
    m_pListFile = OpenOutput(m_listPath, "Couldn't open output list file\n%s",
                             "List file already exists\n%s\nRetry and overwrite anyway?");
    if (m_pListFile == nullptr) return 1;
    const uint8_t zeros[kSplitListHeaderZeros] = {};
    if (BufferedFileWrite(kSplitListHeaderLine, 18, 1, m_pListFile) != 1 ||
        BufferedFileWrite(zeros, kSplitListHeaderZeros, 1, m_pListFile) != 1 || !WriteListName()) {
      Fault("Couldn't write to output list file\n%s", m_listPath);
      return 1;
    }
  }
  if (!WriteOpeningPackets()) return 1;

  int result = 0;
  CInputListWalk walk(m_pList);
  ReadAheadWalkInput input(*m_pReader);
  uint8_t packet[kTransportPacketBytes];
  for (int64_t pass = 1;; ++pass) {
    bool bNewPart = false;
    if (pass % kProgressPasses == 0 && pCallback != nullptr) {
      // A zero answer cancels the run, yet the closing steps below still happen and the result
      // stays 0 if they succeed.
      const uint8_t answer = pCallback(InputPath(walk), m_name.c_str(), walk.ListPosition(), walk.llBytesRead,
                                       m_pList->GetIncludedTotal(), m_llBytesWritten, m_nPausedSeconds, nCallerValue);
      m_nPausedSeconds = 0;
      if (answer == 0) break;
    }
    const InputListWalkStep step = walk.Pass(input);
    if (walk.pTaken != nullptr) {
      // The total is 0 until a stream packet is written, so the first included stretch stays in
      // the first part. The split mark below has no such condition.
      if (m_llBytesWritten > 0 && walk.nPreviousKind == kCutExclude && walk.pTaken->nKind == kCutInclude &&
          bSplitAtIncludes) {
        bNewPart = true;
      }
      if (walk.pTaken->nKind == kCutSplit) bNewPart = true;
    }
    if (step == kWalkEnd) break;
    if (step == kWalkOpenFailed) {
      const time_t before = std::time(nullptr);
      const int answer = AskOpenFailure(TextWithPath("Couldn't open input file\n%s", InputPath(walk)).c_str());
      m_nPausedSeconds += static_cast<int32_t>(std::time(nullptr) - before);
      if (answer == kOpenFailureRetry) continue;
      result = 1;
      break;
    }
    if (step == kWalkReadError) {
      Fault("Error reading input file\n%s", InputPath(walk));
      result = 1;
      break;
    }
    if (step == kWalkExcluded) {
      // Nothing joins across a left-out stretch.
      m_bVctPending = false;
      m_video.bGathering = 0;
      continue;
    }
    if (step != kWalkPacket) continue;
    // Packet rewrites its argument in place, so it gets a copy and the walk's own buffer stays as
    // read.
    std::memcpy(packet, walk.packet, sizeof packet);
    const Outcome outcome = Packet(packet, bNewPart);
    if (outcome == Outcome::kEnd) break;
    if (outcome == Outcome::kFailed) {
      result = 1;
      break;
    }
  }
  // Every way out of the loop passes here, cancelling and failures included, and a failed last
  // flush can still turn a 0 into 1.
  if (m_pReader->IsOpen()) m_pReader->Close();
  if (!ClosePart()) result = 1;
  if (m_pListFile != nullptr) {
    if (!BufferedFileFlush(m_pListFile)) {
      Fault("Couldn't write to output list file\n%s", m_listPath);
      result = 1;
    }
    BufferedFileClose(m_pListFile);
    m_pListFile = nullptr;
  }
  return result;
}

}  // namespace

// List mode is on only for the value 1, while the other flags count any nonzero value.
int SplitTransportStream(CInputFileList* pList, const char* pszName, int32_t nListMode, int32_t nVideoPid,
                         int32_t /*nReserved1*/, int32_t nPartSizeMiB, CReadAheadFile* pReader, ProgressCallback pCallback,
                         int32_t nCallerValue, int32_t /*nReserved2*/, uint8_t bParse,
                         const std::vector<PidRemapEntry*>& pidRecords, const std::vector<uint16_t>& removedPids,
                         uint8_t bSplitAtIncludes, uint8_t bKeepAsNull, int32_t nVerticalSize, uint8_t bFix1080) {
  SplitRun run(pList, pReader, bKeepAsNull != 0);
  return run.Run(pszName, nListMode == 1, nVideoPid, nPartSizeMiB, pCallback, nCallerValue, bParse != 0, pidRecords,
                 removedPids, bSplitAtIncludes != 0, nVerticalSize, bFix1080 != 0);
}
