/*
 * Looks up and appends entries in a caller's PID table by linear scan, and keeps one process-wide
 * copy of a PAT packet, PMT packets and a sequence header. The table functions hold no state of
 * their own. The save functions copy into a single static storage object and then set the pointers
 * and counts that readers get through the shared snapshot.
 */
#include "sdk/tstools/ProgramEntry.h"

#include <cstring>

#include "platform/win/Kernel.h"

namespace {

// The valid entries of a table; a count outside 0..capacity is never trusted
// past the room the table has.
int32_t ValidCount(const ProgramEntryTable* pTable) {
  if (pTable->nCount < 0) return 0;
  return pTable->nCount > kProgramEntryCapacity ? kProgramEntryCapacity : pTable->nCount;
}

// The snapshot's storage lives as long as the process and is never handed
// back; the pointers of the snapshot are set when a piece is first saved.
struct SnapshotStorage {
  StreamSnapshot snapshot{};
  uint8_t pat[StreamSnapshot::kPacketBytes];
  uint8_t pmts[StreamSnapshot::kMaxPmtPackets * StreamSnapshot::kPacketBytes];
  uint8_t sequenceHeader[kSnapshotSequenceHeaderBytes];
};

SnapshotStorage& Storage() {
  static SnapshotStorage storage;
  return storage;
}

}  // namespace

ProgramEntry* FindProgramEntry(ProgramEntryTable* pTable, int32_t nPid) {
  if (pTable == nullptr) return nullptr;
  const int32_t count = ValidCount(pTable);
  for (int32_t i = 0; i < count; ++i) {
    // Both sides are compared as 64-bit values, so a negative nPid matches no entry; compared as
    // 32-bit unsigned, -1 would equal a dwPid of 0xFFFFFFFF.
    if (static_cast<int64_t>(pTable->entries[i].dwPid) == nPid) return &pTable->entries[i];
  }
  return nullptr;
}

ProgramEntry* FindOrAddProgramEntry(ProgramEntryTable* pTable, int32_t nPid) {
  if (pTable == nullptr) return nullptr;
  if (ProgramEntry* entry = FindProgramEntry(pTable, nPid)) return entry;
  // The lookup treats a negative count as an empty table, but here it would index in front of the
  // array, so nothing is added.
  if (pTable->nCount < 0 || pTable->nCount >= kProgramEntryCapacity) {
    if (pTable->nCount < 0) OutputDebugString("\n FindOrAddProgramEntry: the table's count is negative");
    return nullptr;
  }
  ProgramEntry& entry = pTable->entries[pTable->nCount];
  // The continuity counter and the PCR fields keep what the table held.
  entry.dwPid = static_cast<uint32_t>(nPid);
  entry.nPacketCount = 0;
  entry.nKind = 0;
  entry.nType = kEntryUnclassified;
  entry.bDone = 0;
  // Any old pointer in the slot is overwritten, not freed, because the buffer belongs to the tool
  // that allocated it.
  entry.pGather = nullptr;
  entry.nCapacity = 0;
  entry.nFill = 0;
  entry.bGathering = 0;
  entry.bHeaderFound = 0;
  ++pTable->nCount;
  return &entry;
}

ProgramEntry* FindProgramEntryByType(ProgramEntryTable* pTable, int32_t nType) {
  if (pTable == nullptr) return nullptr;
  const int32_t count = ValidCount(pTable);
  for (int32_t i = 0; i < count; ++i) {
    if (pTable->entries[i].nType == nType) return &pTable->entries[i];
  }
  return nullptr;
}

StreamSnapshot& GetStreamSnapshot() { return Storage().snapshot; }

bool SaveSnapshotPatPacket(const uint8_t* pPacket) {
  SnapshotStorage& s = Storage();
  // The pointer doubles as the saved flag, so false means either a null packet or one already
  // held.
  if (pPacket == nullptr || s.snapshot.pPatPacket != nullptr) return false;
  std::memcpy(s.pat, pPacket, sizeof s.pat);
  s.snapshot.pPatPacket = s.pat;
  return true;
}

bool SaveSnapshotPmtPacket(const uint8_t* pPacket) {
  SnapshotStorage& s = Storage();
  if (pPacket == nullptr) return false;
  if (s.snapshot.nPmtPackets >= StreamSnapshot::kMaxPmtPackets) {
    OutputDebugString("\n SaveSnapshotPmtPacket: 128 PMT packets are saved already; this one is not kept");
    return false;
  }
  s.snapshot.pPmtPackets = s.pmts;
  // Packets lie back to back in order of saving: with 3 saved, the next goes to offset 3 x 188 =
  // 564.
  std::memcpy(s.pmts + static_cast<size_t>(s.snapshot.nPmtPackets) * StreamSnapshot::kPacketBytes, pPacket,
              StreamSnapshot::kPacketBytes);
  ++s.snapshot.nPmtPackets;
  return true;
}

bool SaveSnapshotSequenceHeader(const uint8_t* pBytes, int32_t nBytes) {
  SnapshotStorage& s = Storage();
  if ((pBytes == nullptr && nBytes != 0) || nBytes < 0 || nBytes > kSnapshotSequenceHeaderBytes) {
    OutputDebugString("\n SaveSnapshotSequenceHeader: 0 to 184 bytes are kept");
    return false;
  }
  // A length of 0 may come with a null pBytes, which memcpy must not be given.
  if (nBytes > 0) std::memcpy(s.sequenceHeader, pBytes, static_cast<size_t>(nBytes));
  // Set even for 0 bytes, so a non-null pointer doesn't prove there is a header; the count tells
  // how many bytes are valid.
  s.snapshot.pSequenceHeader = s.sequenceHeader;
  s.snapshot.nSequenceHeaderBytes = nBytes;
  return true;
}
