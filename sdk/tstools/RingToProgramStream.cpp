#include "sdk/tstools/RingToProgramStream.h"

#include <cstdlib>

#include "platform/win/Kernel.h"
#include "sdk/ts/CirBuffer.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/ProgramStreamParts.h"
#include "sdk/tstools/ToolReports.h"

namespace {

constexpr int32_t kVideoGatherBytes = 1048576;
constexpr int32_t kAudioGatherBytes = 131072;
constexpr int32_t kKeyScanBytes = 512;  // a video PES is judged once it holds more
constexpr int kMaxPid = 0x1FFF;

class RingConversion {
 public:
  explicit RingConversion(CProgramStreamParts& parts) : m_parts(parts) {}
  ~RingConversion() {
    for (int32_t i = 0; i < m_table.nCount; ++i) std::free(m_table.entries[i].pGather);
  }
  RingConversion(const RingConversion&) = delete;
  RingConversion& operator=(const RingConversion&) = delete;

  bool AddStream(int nPid, int32_t nType, int32_t nCapacity) {
    ProgramEntry* entry = FindOrAddProgramEntry(&m_table, nPid);
    if (entry == nullptr) return false;
    entry->nKind = 2;
    entry->nType = nType;
    entry->pGather = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(nCapacity)));
    entry->nCapacity = entry->pGather != nullptr ? nCapacity : 0;
    return entry->pGather != nullptr;
  }
  // A key point was seen in the video PES being gathered.
  bool KeyFlag() const { return m_bKey; }
  // False when a failure ends the conversion.
  bool Packet(const uint8_t* p, int64_t llInputBytes);

 private:
  void StopGatheringAll() {
    for (int32_t i = 0; i < m_table.nCount; ++i) m_table.entries[i].bGathering = 0;
  }
  void CheckKeyPoint(ProgramEntry& video);

  CProgramStreamParts& m_parts;
  ProgramEntryTable m_table{};
  bool m_bKey = false;
  bool m_bFirstKey = false;
};

bool RingConversion::Packet(const uint8_t* p, int64_t llInputBytes) {
  if (!IsTransportSyncByte(p[0])) {
    ConverterTrace("Bad transport packet (no sync byte 0x47)!\n", p[0]);
    StopGatheringAll();
    return true;
  }
  ProgramEntry* entry = FindProgramEntry(&m_table, TransportPid(p));
  if (entry == nullptr) return true;
  ++entry->nPacketCount;
  if ((p[1] & 0x80) != 0) {
    ConverterTrace("Error bit set in packet\n", static_cast<int>(entry->dwPid));
    entry->bGathering = 0;
    return true;
  }
  const int offset = ConverterPayloadOffset(p);
  if (offset < 0) {
    StopGatheringAll();
    return true;
  }
  const bool bVideo = entry->nType == kEntryMpegVideo;
  if ((p[1] & 0x40) != 0) {
    // A PES is complete at its PID's next unit start.
    if (entry->bGathering && entry->nFill > 0) {
      const bool bAc3 = entry->nType == kEntryAc3Audio;
      const int streamId =
          bVideo ? kConverterVideoStreamId : (bAc3 ? kConverterPrivateStreamId : kConverterMpegAudioStreamId);
      if (m_parts.WritePes(entry->pGather, entry->nFill, streamId, bAc3, llInputBytes) ==
          CProgramStreamParts::Pes::kFailed) {
        return false;
      }
    }
    // The key flag speaks of the video PES being gathered, so that a part
    // change puts that PES at the head of the new part.
    if (bVideo) m_bKey = false;
    if (entry->pGather != nullptr && !entry->bDone) {
      entry->bGathering = 1;
      entry->nFill = 0;
      entry->bHeaderFound = 0;
    }
  }
  if (entry->bGathering && !AppendToGather(entry->pGather, &entry->nFill, entry->nCapacity, p + 4 + offset,
                                           kTransportPayloadBytes - offset)) {
    entry->bGathering = 0;  // larger than its buffer: dropped
  }
  if (bVideo && entry->bGathering && !entry->bHeaderFound && entry->nFill > kKeyScanBytes) CheckKeyPoint(*entry);
  return true;
}

void RingConversion::CheckKeyPoint(ProgramEntry& video) {
  m_bKey = ScanVideoKeyPoint(&video);
  if (m_bKey) m_bFirstKey = true;
  if (m_bKey || m_bFirstKey) {
    video.bHeaderFound = 1;
  } else {
    video.bGathering = 0;  // video before the first key point is not written
  }
}

// Waits 1 ms for the ring; true when the stop event is signalled.
bool StopRequested(HANDLE hStopEvent) {
  if (hStopEvent != nullptr) {
    const DWORD result = WaitForSingleObject(hStopEvent, 1);
    if (result == WAIT_OBJECT_0) return true;
    if (result != WAIT_FAILED) return false;
  }
  Sleep(1);
  return false;
}

}  // namespace

int ConvertRingToProgramStream(const char* pszOutputName, int nVideoPid, int nAudioPid, int nPartSizeMiB,
                               CCirBuffer* pRing, HANDLE hStopEvent) {
  if (pszOutputName == nullptr || pszOutputName[0] == '\0' || pRing == nullptr || nVideoPid < 0 ||
      nVideoPid > kMaxPid) {
    ConverterTrace("ConvertRingToProgramStream: an output name, a ring and a video PID are needed\n", nVideoPid);
    return 1;
  }
  if (nAudioPid < 0 || nAudioPid > kMaxPid || nAudioPid == nVideoPid) nAudioPid = -1;

  CProgramStreamParts parts(pszOutputName, nPartSizeMiB, kConverterMpegAudioStreamId, nAudioPid, true);
  RingConversion conversion(parts);
  if (!conversion.AddStream(nVideoPid, kEntryMpegVideo, kVideoGatherBytes) ||
      (nAudioPid != -1 && !conversion.AddStream(nAudioPid, kEntryMpeg1Audio, kAudioGatherBytes))) {
    ConverterTrace("ConvertRingToProgramStream: no memory for the gather buffers\n", 0);
    return 1;
  }
  if (!parts.OpenFirst()) return 1;

  uint8_t packet[kTransportPacketBytes];
  int64_t inputBytes = 0;
  bool bStopping = false;
  for (;;) {
    if (pRing->Read(packet, kTransportPacketBytes) != kTransportPacketBytes) {
      // A stop signalled while waiting still takes what the ring received
      // meanwhile: the conversion ends once the ring is found empty after it.
      if (bStopping) break;
      bStopping = StopRequested(hStopEvent);
      continue;
    }
    inputBytes += kTransportPacketBytes;
    if (conversion.KeyFlag() && parts.LimitReached()) {
      const CProgramStreamParts::Step step = parts.NextPart(inputBytes);
      if (step == CProgramStreamParts::Step::kEnded) return 0;
      if (step == CProgramStreamParts::Step::kFailed) return 1;
    }
    if (!conversion.Packet(packet, inputBytes)) return 1;
  }
  return parts.Finish() ? 0 : 1;
}
