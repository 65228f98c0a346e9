// What the two automatic cut-point tools (side bars, static edges) share: the
// program entry of the video PID with its 1 MiB gather buffer, the packet
// steps that feed it, the check for a video header at the head of a gathered
// PES, the open-failure question and the progress interval of their walks.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ProgramEntry.h"

class CCutToolVideoGather {
 public:
  static constexpr int32_t kGatherBytes = 1048576;
  // A PES is checked for its header once more than this many bytes are gathered.
  static constexpr int32_t kHeaderScanBytes = 512;

  explicit CCutToolVideoGather(int32_t nVideoPid);
  ~CCutToolVideoGather();
  CCutToolVideoGather(const CCutToolVideoGather&) = delete;
  CCutToolVideoGather& operator=(const CCutToolVideoGather&) = delete;

  // The table of one entry (the video PID, PES kind, MPEG video type,
  // continuity counter -1) and its gather buffer; false without memory.
  bool Allocate();

  // The payload offset (0 to 184) of a packet of the video PID, or -1 when the
  // packet is passed over: no sync byte, another PID, transport_error_indicator
  // set (which also stops the gathering), no payload that can be taken.
  // Counts the packets of the PID.
  int TakePacket(const uint8_t* pPacket);

  bool IsGathering() const { return m_pEntry != nullptr && m_pEntry->bGathering != 0; }
  bool HeaderFound() const { return m_pEntry != nullptr && m_pEntry->bHeaderFound != 0; }
  const uint8_t* Data() const { return m_pEntry != nullptr ? m_pEntry->pGather : nullptr; }
  int32_t Fill() const { return m_pEntry != nullptr ? m_pEntry->nFill : 0; }

  // Gathering anew: fill 0, no header found.
  void Start();
  void Stop();
  // Appends a payload while gathering; a PES that would not fit is reported
  // and no longer gathered.
  void Append(const uint8_t* pPayload, int32_t n);
  // Looks for a sequence header (and, with bGroupToo, a group-of-pictures
  // header) in all bytes gathered so far; found: the header is found, else
  // the gathering stops. The result is HeaderFound().
  bool ScanForHeader(bool bGroupToo);

 private:
  int32_t m_nPid;
  std::unique_ptr<ProgramEntryTable> m_pTable;
  ProgramEntry* m_pEntry = nullptr;
};

// The open-failure question of a cut tool for the entry's path; true when the
// answer asks to open again. The seconds the answer took are added to
// *pnPausedSeconds.
bool AskCutToolOpenRetry(const char* pszPath, int32_t* pnPausedSeconds);
// Composes the read-failure text with the path and hands it to DebugPrintf.
void ReportCutToolReadError(const char* pszPath);
// The path of the walk's current entry, "" when none.
const char* CutToolEntryPath(const CInputListWalk& walk);

// The cut tools report progress when the list position has moved on by more
// than this many bytes since the last report.
constexpr int64_t kCutToolProgressBytes = 20000000;
