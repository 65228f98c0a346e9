// The table of PIDs a transport-stream walker cares about, each with its
// classification, a gather buffer for the section or PES being assembled and
// PCR bookkeeping; and the process-wide snapshot of a PAT, PMTs and a video
// sequence header that the tools put in front of what they write.
#pragma once

#include <cstdint>

struct ProgramEntry {
  uint32_t dwPid;
  int32_t nPacketCount;
  int32_t nKind;  // 0 counted only, 1 PSI section PID, 2 PES PID
  int32_t nType;  // ProgramEntryType
  uint8_t bDone;
  uint8_t* pGather;  // owned by the tool that allocated it
  int32_t nCapacity;
  int32_t nFill;
  int32_t nContinuityCounter;
  uint8_t bGathering;
  uint8_t bHeaderFound;
  int64_t llPcrBase;
  int64_t llPcrExtension;
  int64_t llPreviousPcrBase;
  uint8_t bPcrSeen;
  int64_t llPcrByteDistance;
  int64_t llLastPcrPosition;
  int64_t llAverageBitRate;
  int64_t llPcr;
  int64_t llPreviousPcr;
};

enum ProgramEntryType : int32_t {
  kEntryUnclassified = 0,
  kEntryIgnored = 1,
  kEntryPat = 2,
  kEntryPmt = 3,
  kEntryNetwork = 4,
  kEntryMpegVideo = 5,
  kEntryAc3Audio = 7,
  kEntryAacAudio = 8,
  kEntryMpeg2Audio = 9,
  kEntryMpeg1Audio = 10,
  kEntryPsip = 11,
  kEntryPcrOnly = 12,
};

constexpr int kProgramEntryCapacity = 100;

struct ProgramEntryTable {
  int32_t nCount;
  ProgramEntry entries[kProgramEntryCapacity];
};

// The first entry of the PID, or null; never adds.
ProgramEntry* FindProgramEntry(ProgramEntryTable* pTable, int32_t nPid);
// The entry of the PID, appended when missing and the table has room; null when full.
ProgramEntry* FindOrAddProgramEntry(ProgramEntryTable* pTable, int32_t nPid);
// The first entry of the type, or null.
ProgramEntry* FindProgramEntryByType(ProgramEntryTable* pTable, int32_t nType);

constexpr int32_t kSnapshotSequenceHeaderBytes = 184;

// The process-wide snapshot (no lock: its users run one at a time).
struct StreamSnapshot {
  static constexpr int kPacketBytes = 188;
  static constexpr int kMaxPmtPackets = 128;
  uint8_t* pPatPacket;  // 188 bytes once saved, else null
  uint8_t* pPmtPackets; // kMaxPmtPackets x 188 bytes once the first is saved
  int32_t nPmtPackets;
  uint8_t* pSequenceHeader;  // 184 bytes once saved
  int32_t nSequenceHeaderBytes;
};
StreamSnapshot& GetStreamSnapshot();
// The snapshot's storage is the process's and is never freed; these copy a
// piece in. The PAT packet is kept only while none is saved; PMT packets
// beyond kMaxPmtPackets are not kept (false); a sequence header of 0 to 184
// bytes replaces the one saved before.
bool SaveSnapshotPatPacket(const uint8_t* pPacket);
bool SaveSnapshotPmtPacket(const uint8_t* pPacket);
bool SaveSnapshotSequenceHeader(const uint8_t* pBytes, int32_t nBytes);
