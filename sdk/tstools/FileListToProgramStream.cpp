#include "sdk/tstools/FileListToProgramStream.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/ts/PsWriter.h"
#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ProgramStreamParts.h"
#include "sdk/tstools/ToolReports.h"

namespace {

constexpr int32_t kGatherBytes = 1048576;
constexpr int kProgressPasses = 64;
constexpr int kMaxPid = 0x1FFF;
constexpr int kPesHeaderBytes = 9;
// The last packet byte at which an AC-3 sync word (0B 77) may begin, and the
// last at which a picture start code may end with its coding type still inside.
constexpr int kLastSyncByte = 186;
constexpr int kLastPictureCodeByte = 185;

// The PES stream ids of MPEG audio (ISO/IEC 13818-1, table 2-22).
constexpr uint8_t kFirstMpegAudioStreamId = 0xC0;
constexpr uint8_t kLastMpegAudioStreamId = 0xDF;

bool IsAc3Sync(const uint8_t* p) { return p[0] == 0x0B && p[1] == 0x77; }

struct Stream {
  uint8_t* pGather = nullptr;
  int32_t nFill = 0;
  int nLastCounter = -1;  // none
  bool bDuplicateSeen = false;
  bool bBroken = false;  // lost data: waits for its next unit start
  bool bStarted = false;

  // A stream that lost data forgets its counter too, so that its next unit
  // start is taken whatever counter it carries.
  void Break() {
    bBroken = true;
    nLastCounter = -1;
    bDuplicateSeen = false;
  }
};

enum class Outcome { kGoOn, kFailed };

class FileListConversion {
 public:
  FileListConversion(CProgramStreamParts& parts, int nVideoPid, int nAudioPid)
      : m_parts(parts), m_nVideoPid(nVideoPid), m_nAudioPid(nAudioPid) {}
  ~FileListConversion() {
    for (Stream& s : m_streams) std::free(s.pGather);
  }
  FileListConversion(const FileListConversion&) = delete;
  FileListConversion& operator=(const FileListConversion&) = delete;

  bool Allocate() {
    for (Stream& s : m_streams) {
      s.pGather = static_cast<uint8_t*>(std::malloc(kGatherBytes));
      if (s.pGather == nullptr) return false;
    }
    return true;
  }
  void BreakBoth() {
    for (Stream& s : m_streams) s.Break();
  }
  bool KeyFlag() const { return m_bKey; }
  Outcome Packet(uint8_t* p, int64_t llInputBytes);

 private:
  // True when the packet's unit start begins a new video key point.
  static bool HasKeyPoint(const uint8_t* p, int from);
  // Cuts the gathered AC-3 PES to begin with a sync word, and ends it where the
  // packet's next frame begins; false when no sync word is found.
  bool AlignAc3(Stream& s, uint8_t* p, int pesStart, int headerEnd, int* pOffset);

  CProgramStreamParts& m_parts;
  int m_nVideoPid;
  int m_nAudioPid;
  Stream m_streams[2];
  bool m_bKey = true;  // the last video unit start showed a key point
};

bool FileListConversion::HasKeyPoint(const uint8_t* p, int from) {
  uint32_t code = 0xFFFFFFFF;
  for (int i = from; i < kTransportPacketBytes; ++i) {
    code = (code << 8) | p[i];
    if (code == 0x000001B8) return true;
    if (code == 0x00000100 && i <= kLastPictureCodeByte && ((p[i + 2] >> 3) & 7) == 1) return true;
  }
  return false;
}

bool FileListConversion::AlignAc3(Stream& s, uint8_t* p, int pesStart, int headerEnd, int* pOffset) {
  // The gathered PES loses the bytes in front of its first sync word.
  if (!IsWholePesHeader(s.pGather, s.nFill)) return false;
  const int32_t behind = kPesHeaderBytes + s.pGather[8];
  if (s.nFill - behind < 2 || !IsAc3Sync(s.pGather + behind)) {
    int32_t sync = behind;
    while (sync + 1 < s.nFill && !IsAc3Sync(s.pGather + sync)) ++sync;
    if (sync + 1 >= s.nFill) {
      ConverterTrace("Couldn't sync AC3 packet!\n", 0);
      return false;
    }
    std::memmove(s.pGather + behind, s.pGather + sync, static_cast<size_t>(s.nFill - sync));
    s.nFill -= sync - behind;
  }
  // The packet's bytes up to its sync word end the gathered PES.
  int sync = headerEnd;
  while (sync <= kLastSyncByte && !IsAc3Sync(p + sync)) ++sync;
  if (sync > kLastSyncByte) {
    PsWriterTrace("Couldn't sync AC3 packet!\n", 0);
    return false;
  }
  if (!AppendToGather(s.pGather, &s.nFill, kGatherBytes, p + headerEnd, sync - headerEnd)) {
    // Too large with the added bytes: the gathered PES is dropped, the packet starts the next one.
    ConverterTrace("A PES larger than its buffer is dropped\n", s.nFill);
    s.nFill = 0;
  }
  // The packet's PES header moves up to the sync word.
  const int headerBytes = headerEnd - pesStart;
  std::memmove(p + sync - headerBytes, p + pesStart, static_cast<size_t>(headerBytes));
  *pOffset = sync - headerBytes - 4;
  return true;
}

Outcome FileListConversion::Packet(uint8_t* p, int64_t llInputBytes) {
  if (!IsTransportSyncByte(p[0])) {
    ConverterTrace("Bad transport packet (no sync byte 0x47)!\n", p[0]);
    BreakBoth();
    return Outcome::kGoOn;
  }
  const int pid = TransportPid(p);
  if (pid != m_nVideoPid && (m_nAudioPid < 0 || pid != m_nAudioPid)) return Outcome::kGoOn;
  const bool bVideo = pid == m_nVideoPid;
  Stream& s = m_streams[bVideo ? 0 : 1];
  bool bUnitStart = (p[1] & 0x40) != 0;
  if (!bUnitStart && s.bBroken) return Outcome::kGoOn;
  if ((p[1] & 0x80) != 0) {
    ConverterTrace("Error bit set in packet\n", pid);
    s.Break();
    return Outcome::kGoOn;
  }
  // Continuity: a packet without payload keeps the counter, one repeated
  // packet is passed over.
  const int counter = p[3] & 0x0F;
  const bool bPayload = (p[3] & 0x10) != 0;
  if (s.nLastCounter >= 0 && bPayload) {
    if (counter == s.nLastCounter && !s.bDuplicateSeen) {
      s.bDuplicateSeen = true;
      return Outcome::kGoOn;
    }
    if (counter != ((s.nLastCounter + 1) & 0x0F)) {
      ConverterTrace("Bad continuity code in packet\n", pid);
      s.Break();
      return Outcome::kGoOn;
    }
    s.nLastCounter = counter;
    s.bDuplicateSeen = false;
  }
  int offset = ConverterPayloadOffset(p);
  if (offset < 0) {
    BreakBoth();
    return Outcome::kGoOn;
  }

  const int pesStart = 4 + offset;
  int headerEnd = 0;
  if (!bVideo && bUnitStart) {
    const uint8_t* pes = p + pesStart;
    if (pesStart + kPesHeaderBytes > kTransportPacketBytes || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 ||
        pesStart + kPesHeaderBytes + pes[8] > kTransportPacketBytes) {
      ConverterTrace("A PES without a whole header is dropped\n", pid);
      s.Break();
      return Outcome::kGoOn;
    }
    if (pes[3] >= kFirstMpegAudioStreamId && pes[3] <= kLastMpegAudioStreamId) {
      // The audio is written as AC-3 in private stream 1 only: MPEG audio
      // would leave the parts without their audio.
      ConverterTrace("ConvertFileListToProgramStream: the audio PID carries MPEG audio, which is not converted\n",
                     pid);
      return Outcome::kFailed;
    }
    headerEnd = pesStart + kPesHeaderBytes + pes[8];
    bool bSync = false;
    for (int i = headerEnd; i <= kLastSyncByte && !bSync; ++i) bSync = IsAc3Sync(p + i);
    if (!bSync) {
      // No frame begins here: the packet goes on with the PES gathered so far.
      offset = headerEnd - 4;
      bUnitStart = false;
      if (s.bBroken) return Outcome::kGoOn;
    }
  }

  if (bUnitStart) {
    if (bVideo) {
      m_bKey = HasKeyPoint(p, pesStart);
      if (m_bKey) s.bStarted = true;
    } else if (m_streams[0].bStarted) {
      s.bStarted = true;
    }
    if (s.bBroken) {
      s.bBroken = false;
      s.nFill = 0;
    }
    s.nLastCounter = counter;
    s.bDuplicateSeen = false;

    if (s.bStarted && s.nFill > 0) {
      if (!bVideo && !AlignAc3(s, p, pesStart, headerEnd, &offset)) {
        s.Break();
        return Outcome::kGoOn;
      }
      if (s.nFill > 0) {
        const CProgramStreamParts::Pes written = m_parts.WritePes(
            s.pGather, s.nFill, bVideo ? kConverterVideoStreamId : kConverterPrivateStreamId, !bVideo, llInputBytes);
        if (written == CProgramStreamParts::Pes::kFailed) return Outcome::kFailed;
      }
      s.nFill = 0;
    }
  }

  if (s.bStarted && offset < kTransportPayloadBytes &&
      !AppendToGather(s.pGather, &s.nFill, kGatherBytes, p + 4 + offset, kTransportPayloadBytes - offset)) {
    ConverterTrace("A PES larger than its buffer is dropped\n", pid);
    s.Break();
  }
  return Outcome::kGoOn;
}

const char* EntryName(const CInputListWalk& walk) {
  return walk.pEntry != nullptr && walk.pEntry->pszName != nullptr ? walk.pEntry->pszName : "";
}

}  // namespace

int ConvertFileListToProgramStream(CInputFileList* pList, const char* pszOutputName, int nVideoPid, int nAudioPid,
                                   int nPartSizeMiB, ProgressCallback pCallback, int32_t nCallerValue) {
  if (pList == nullptr || pList->GetFirstFile() == nullptr || pszOutputName == nullptr || pszOutputName[0] == '\0' ||
      nVideoPid < 0 || nVideoPid > kMaxPid) {
    ConverterTrace("ConvertFileListToProgramStream: a list with files, an output name and a video PID are needed\n",
                   nVideoPid);
    return 1;
  }
  if (nAudioPid < 1 || nAudioPid > kMaxPid || nAudioPid == nVideoPid) nAudioPid = -1;

  CProgramStreamParts parts(pszOutputName, nPartSizeMiB, kConverterPrivateStreamId, nAudioPid, false);
  FileListConversion conversion(parts, nVideoPid, nAudioPid);
  if (!conversion.Allocate()) {
    ConverterTrace("ConvertFileListToProgramStream: no memory for the gather buffers\n", 0);
    return 1;
  }
  if (!parts.OpenFirst()) return 1;

  CInputListWalk walk(pList);
  BufferedWalkInput input(kConverterOutputBufferBytes);
  uint8_t packet[kTransportPacketBytes];
  for (int64_t pass = 1;; ++pass) {
    if (pass % kProgressPasses == 0 && pCallback != nullptr &&
        pCallback(EntryName(walk), parts.PartName(), walk.ListPosition(), walk.llBytesRead, pList->GetIncludedTotal(),
                  parts.BytesWritten(), 0, nCallerValue) == 0) {
      break;
    }
    const InputListWalkStep step = walk.Pass(input);
    if (step == kWalkEnd) break;
    if (step == kWalkExcluded) {
      conversion.BreakBoth();
      continue;
    }
    if (step == kWalkOpenFailed) {
      if (AskOpenFailure(TextWithPath("Couldn't open input file\n%s", EntryName(walk)).c_str()) != kOpenFailureRetry)
        return 1;
      continue;
    }
    if (step == kWalkReadError) {
      ConverterTrace(TextWithPath("Error reading input file\n%s", EntryName(walk)).c_str(), 0);
      return 1;
    }
    if (step != kWalkPacket) continue;

    if (conversion.KeyFlag() && parts.LimitReached()) {
      const CProgramStreamParts::Step change = parts.NextPart(walk.llBytesRead);
      if (change == CProgramStreamParts::Step::kEnded) break;
      if (change == CProgramStreamParts::Step::kFailed) return 1;
    }
    std::memcpy(packet, walk.packet, sizeof packet);
    if (conversion.Packet(packet, walk.llBytesRead) == Outcome::kFailed) return 1;
  }
  return parts.Finish() ? 0 : 1;
}
