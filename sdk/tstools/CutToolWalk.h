// What the two automatic cut-point tools (side bars, static edges) share: the
// program entry of the video PID with its 1 MiB gather buffer, the packet
// steps that feed it, the check for a video header at the head of a gathered
// PES, and the walk of the list with its progress calls, open-failure
// questions and read failures.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/ReadAheadFile.h"
#include "sdk/tstools/ToolReports.h"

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

// The cut tools report progress when the list position has moved on by more
// than this many bytes since the last report.
constexpr int64_t kCutToolProgressBytes = 20000000;

// One run of a cut tool: the walk of the list through the read-ahead reader,
// pass by pass, with the tool's own steps in the hooks. A run ends with 0 at
// the end of the list or when the progress callback answers 0, and with 1
// without memory, when an input is not opened and the question is not
// answered with retry, or when a read fails. The reader is closed at the end.
class CCutToolWalk {
 public:
  int Run();

 protected:
  CCutToolWalk(const char* pszTool, CInputFileList& list, CReadAheadFile& reader, int32_t nVideoPid,
               ProgressCallback pCallback, int32_t nCallerValue);
  virtual ~CCutToolWalk() = default;
  CCutToolWalk(const CCutToolWalk&) = delete;
  CCutToolWalk& operator=(const CCutToolWalk&) = delete;

  // Before each pass and its progress call.
  virtual void BeforePass() {}
  // The bytes processed and the total that the progress call reports at the position.
  virtual void ProgressValues(int64_t llPosition, int64_t* pllProcessed, int64_t* pllTotal) const = 0;
  // A cut point took effect in the pass (m_walk.pTaken); llPosition is the list position before the pass.
  virtual void CutPointTaken(int64_t llPosition) = 0;
  // An excluded stretch was passed over; the gathering has stopped.
  virtual void Excluded() {}
  // A complete packet stands in m_walk.packet; false ends the run with 1.
  virtual bool Packet() = 0;

  CInputFileList& m_list;
  ReadAheadWalkInput m_input;
  CInputListWalk m_walk;
  CCutToolVideoGather m_gather;

 private:
  int Walk();

  const char* m_pszTool;
  const ProgressCallback m_pCallback;
  const int32_t m_nCallerValue;
  int64_t m_llLastReported = 0;
  int32_t m_nPausedSeconds = 0;  // spent on open-failure questions since the last progress call
};
