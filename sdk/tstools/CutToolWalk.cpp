/*
 * Walks an input list one pass at a time and collects video PES bytes into a single buffer for a
 * cut-point tool. Run allocates the buffer, hands over to Walk and closes the input once the loop
 * ends. In each turn Walk calls the hook before the pass, reports progress if due, makes the pass
 * and then acts on its step. The gatherer keeps its state in one program entry; the derived tool's
 * hooks are expected to drive it, while the walk itself only stops it at excluded stretches.
 */
#include "sdk/tstools/CutToolWalk.h"

#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "sdk/tstools/ProgramStreamParts.h"
#include "sdk/tstools/ToolReports.h"

CCutToolVideoGather::CCutToolVideoGather(int32_t nVideoPid) : m_nPid(nVideoPid) {}

CCutToolVideoGather::~CCutToolVideoGather() {
  // The entry lies inside the table, which is still alive here because members are destroyed after
  // this body.
  if (m_pEntry != nullptr) std::free(m_pEntry->pGather);
}

bool CCutToolVideoGather::Allocate() {
  m_pTable.reset(new (std::nothrow) ProgramEntryTable{});
  if (!m_pTable) return false;
  ProgramEntry& e = m_pTable->entries[0];
  e.pGather = static_cast<uint8_t*>(std::malloc(kGatherBytes));
  if (e.pGather == nullptr) return false;
  e.dwPid = static_cast<uint32_t>(m_nPid);
  e.nKind = 2;
  e.nType = kEntryMpegVideo;
  e.nCapacity = kGatherBytes;
  e.nContinuityCounter = -1;
  m_pTable->nCount = 1;
  // Set last, so after a failed allocation m_pEntry stays null and the other methods do nothing.
  m_pEntry = &e;
  return true;
}

int CCutToolVideoGather::TakePacket(const uint8_t* pPacket) {
  if (m_pTable == nullptr || !IsTransportSyncByte(pPacket[0])) return -1;
  ProgramEntry* entry = FindProgramEntry(m_pTable.get(), TransportPid(pPacket));
  if (entry == nullptr) return -1;
  // Counted before the error bit is tested, so damaged packets are included.
  ++entry->nPacketCount;
  if ((pPacket[1] & 0x80) != 0) {
    entry->bGathering = 0;
    return -1;
  }
  return TransportPayloadOffset(pPacket);
}

void CCutToolVideoGather::Start() {
  if (m_pEntry == nullptr || m_pEntry->pGather == nullptr || m_pEntry->bDone != 0) return;
  m_pEntry->nFill = 0;
  m_pEntry->bHeaderFound = 0;
  m_pEntry->bGathering = 1;
}

void CCutToolVideoGather::Stop() {
  if (m_pEntry != nullptr) m_pEntry->bGathering = 0;
}

void CCutToolVideoGather::Append(const uint8_t* pPayload, int32_t n) {
  if (!IsGathering()) return;
  if (!AppendToGather(m_pEntry->pGather, &m_pEntry->nFill, m_pEntry->nCapacity, pPayload, n)) {
    DebugPrintf("Error: buffer overflow! PID=0x%02X, PES packet, buffer size = %d\n", m_pEntry->dwPid,
                m_pEntry->nCapacity);
    m_pEntry->bGathering = 0;
  }
}

bool CCutToolVideoGather::ScanForHeader(bool bGroupToo) {
  if (!IsGathering()) return HeaderFound();
  // All ones keep a match from completing before four real bytes are in: 00 00 01 B3 matches at i
  // = 3, not earlier.
  uint32_t code = 0xFFFFFFFF;
  for (int32_t i = 0; i < m_pEntry->nFill; ++i) {
    code = (code << 8) | m_pEntry->pGather[i];
    if (code == 0x000001B3 || (bGroupToo && code == 0x000001B8)) {
      m_pEntry->bHeaderFound = 1;
      return true;
    }
  }
  // Without a header the PES is given up; later Append calls are ignored until Start.
  m_pEntry->bGathering = 0;
  return false;
}

namespace {

const char* EntryPath(const CInputListWalk& walk) {
  return walk.pEntry != nullptr && walk.pEntry->pszName != nullptr ? walk.pEntry->pszName : "";
}

// The open-failure question for the path; true when the answer asks to open
// again. The seconds the answer took are added to the paused seconds.
bool AskToOpenAgain(const char* pszPath, int32_t* pnPausedSeconds) {
  const std::string question = TextWithPath("Couldn't open input file\n%s", pszPath);
  const time_t before = std::time(nullptr);
  const int answer = AskOpenFailure(question.c_str());
  const time_t after = std::time(nullptr);
  // A clock set back during the question adds nothing, so the sum cannot shrink.
  if (after > before) *pnPausedSeconds += static_cast<int32_t>(after - before);
  return answer == kOpenFailureRetry;
}

}  // namespace

CCutToolWalk::CCutToolWalk(const char* pszTool, CInputFileList& list, CReadAheadFile& reader, int32_t nVideoPid,
                           ProgressCallback pCallback, int32_t nCallerValue)
    : m_list(list),
      m_input(reader),
      m_walk(&list),
      m_gather(nVideoPid),
      m_pszTool(pszTool),
      m_pCallback(pCallback),
      m_nCallerValue(nCallerValue) {}

int CCutToolWalk::Run() {
  if (!m_gather.Allocate()) {
    DebugPrintf("%s: no memory for the gather buffer\n", m_pszTool);
    return 1;
  }
  const int result = Walk();
  m_input.Close();
  return result;
}

int CCutToolWalk::Walk() {
  for (;;) {
    BeforePass();
    const int64_t position = m_walk.ListPosition();
    // The difference must exceed the interval: from a last report at 0, position 20000000 stays
    // silent and 20000001 reports.
    if (m_pCallback != nullptr && position - m_llLastReported > kCutToolProgressBytes) {
      m_llLastReported = position;
      int64_t processed = 0, total = 0;
      ProgressValues(position, &processed, &total);
      if (m_pCallback(EntryPath(m_walk), nullptr, position, processed, total, -1, m_nPausedSeconds, m_nCallerValue) ==
          0) {
        return 0;
      }
      // Cleared only after the callback has received it, so each pause is reported once.
      m_nPausedSeconds = 0;
    }
    const InputListWalkStep step = m_walk.Pass(m_input);
    // Handled before the step, so the tool learns of the cut before it sees a packet from the same
    // pass.
    if (m_walk.pTaken != nullptr) CutPointTaken(position);
    switch (step) {
      case kWalkEnd:
        return 0;
      case kWalkOpenFailed:
        if (!AskToOpenAgain(EntryPath(m_walk), &m_nPausedSeconds)) return 1;
        // Retry needs no extra work: the next turn of the loop makes the pass again.
        break;
      case kWalkReadError:
        DebugPrintf("Error reading input file\n%s", EntryPath(m_walk));
        return 1;
      case kWalkExcluded:
        // A PES does not go on behind a left-out stretch.
        m_gather.Stop();
        Excluded();
        break;
      case kWalkNoPacket:
        break;
      case kWalkPacket:
        if (!Packet()) return 1;
        break;
    }
  }
}
