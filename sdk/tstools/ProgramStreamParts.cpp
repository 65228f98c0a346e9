#include "sdk/tstools/ProgramStreamParts.h"

#include <cstring>

#include "sdk/ts/BufferedFile.h"
#include "sdk/ts/PsWriter.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/ToolReports.h"

namespace {

constexpr int kPackHeaderBytes = 14;
constexpr int kPesHeaderBytes = 9;
constexpr int kMaxStuffing = 15;
constexpr int kMaxPesHeaderData = 255 - kMaxStuffing;
constexpr int kFileExists = 17;
constexpr int64_t kMiB = 1048576;
// The input is clocked at 2,401,587 bytes per second; the clock runs at 27 MHz.
constexpr int64_t kInputBytesPerSecond = 2401587;
constexpr int64_t kClockHz = 27000000;
const uint8_t kEndCode[4] = {0x00, 0x00, 0x01, 0xB9};
const uint8_t kSubStreamHeader[kConverterSubStreamHeaderBytes] = {0x80, 0x01, 0x00, 0x02};
const uint8_t kStuffing[kMaxStuffing] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The sequence header with its extensions in the saved bytes: from
// 00 00 01 B3 up to the next start code that is not an extension (or the end
// of the saved bytes); 0 when they hold none whose fixed part and quantiser
// matrices are there whole.
int32_t SequenceHeaderIn(const uint8_t* pBytes, int32_t nBytes, const uint8_t** ppStart) {
  if (pBytes == nullptr) return 0;
  for (int32_t i = 0; i + 12 <= nBytes; ++i) {
    if (pBytes[i] != 0 || pBytes[i + 1] != 0 || pBytes[i + 2] != 1 || pBytes[i + 3] != 0xB3) continue;
    const uint8_t* header = pBytes + i;
    const int32_t available = nBytes - i;
    // load_intra_quantiser_matrix is bit 1 of byte 11; load_non_intra_quantiser_matrix
    // follows it, or the 64 bytes of the intra matrix.
    int32_t length = 12;
    bool bNonIntra = (header[11] & 1) != 0;
    if ((header[11] & 2) != 0) {
      length += 64;
      if (available < length) return 0;
      bNonIntra = (header[75] & 1) != 0;
    }
    if (bNonIntra) length += 64;
    if (available < length) return 0;
    int32_t end = length;
    for (; end + 3 < available; ++end) {
      if (header[end] == 0 && header[end + 1] == 0 && header[end + 2] == 1 && header[end + 3] != 0xB5) break;
    }
    if (end + 3 >= available) end = available;
    *ppStart = header;
    return end;
  }
  return 0;
}

// Puts the saved sequence header with its extensions right behind the PES
// header of the gathered video, in front of the picture data; false when none
// is saved, the gathered bytes do not begin with a whole PES header or the
// buffer has no room.
bool InsertSequenceHeader(ProgramEntry& video) {
  const StreamSnapshot& snapshot = GetStreamSnapshot();
  const uint8_t* header = nullptr;
  const int32_t n = SequenceHeaderIn(snapshot.pSequenceHeader, snapshot.nSequenceHeaderBytes, &header);
  if (n == 0 || !IsWholePesHeader(video.pGather, video.nFill) || n > video.nCapacity - video.nFill) return false;
  const int32_t at = 9 + video.pGather[8];
  std::memmove(video.pGather + at + n, video.pGather + at, static_cast<size_t>(video.nFill - at));
  std::memcpy(video.pGather + at, header, static_cast<size_t>(n));
  video.nFill += n;
  return true;
}

}  // namespace

bool IncrementFileNameNumber(char* pszName) {
  if (pszName == nullptr) return false;
  const size_t length = std::strlen(pszName);
  // Only the file's own name is numbered: a digit in a folder name would send
  // the next part into another folder.
  size_t start = length;
  while (start > 0 && pszName[start - 1] != '/' && pszName[start - 1] != '\\') --start;
  size_t end = length;
  while (end > start && !IsDigit(pszName[end - 1])) --end;
  if (end == start) return false;
  size_t at = end;
  while (at > start && pszName[at - 1] == '9') --at;
  if (at == start || !IsDigit(pszName[at - 1])) return false;
  ++pszName[at - 1];
  for (size_t i = at; i < end; ++i) pszName[i] = '0';
  return true;
}

int BufferedFileLastError() { return BufferedFileLastOpenError(); }

int TransportPayloadOffset(const uint8_t* pPacket) {
  switch ((pPacket[3] >> 4) & 3) {
    case 0:
      return -1;
    case 2:
      return kTransportPayloadBytes;
    case 3:
      return pPacket[4] + 1 <= kTransportPayloadBytes ? pPacket[4] + 1 : -1;
    default:
      return 0;
  }
}

int ConverterPayloadOffset(const uint8_t* pPacket) {
  const int offset = TransportPayloadOffset(pPacket);
  if (offset < 0) {
    if (((pPacket[3] >> 4) & 3) == 0) ConverterTrace("Bad adaption code (code was 0)!\n", 0);
    else ConverterTrace("Invalid adapt len (was > 183)!\n", pPacket[4]);
  }
  return offset;
}

bool AppendToGather(uint8_t* pBuffer, int32_t* pnFill, int32_t nCapacity, const uint8_t* pSource, int32_t n) {
  if (n <= 0) return true;
  if (pBuffer == nullptr || *pnFill < 0 || n > nCapacity - *pnFill) return false;
  std::memcpy(pBuffer + *pnFill, pSource, static_cast<size_t>(n));
  *pnFill += n;
  return true;
}

bool ScanVideoKeyPoint(ProgramEntry* pVideo) {
  if (pVideo == nullptr || pVideo->pGather == nullptr) return false;
  const uint8_t* b = pVideo->pGather;
  const int32_t from = IsWholePesHeader(b, pVideo->nFill) ? 9 + b[8] : 0;
  uint32_t code = 0xFFFFFFFF;
  for (int32_t i = from; i < pVideo->nFill; ++i) {
    code = (code << 8) | b[i];
    if (code == 0x000001B3 || code == 0x000001B8) return true;
    if (code == 0x00000100 && i + 2 < pVideo->nFill && ((b[i + 2] >> 3) & 7) == 1) {
      // An I-picture without a sequence header in front becomes a key point
      // when the saved sequence header can be put in front of it.
      return InsertSequenceHeader(*pVideo);
    }
  }
  return false;
}

bool IsWholePesHeader(const uint8_t* pPes, int32_t nFill) {
  return pPes != nullptr && nFill >= kPesHeaderBytes && pPes[0] == 0 && pPes[1] == 0 && pPes[2] == 1 &&
         pPes[8] <= kMaxPesHeaderData && kPesHeaderBytes + pPes[8] <= nFill;
}

CProgramStreamParts::CProgramStreamParts(const char* pszOutputName, int nPartSizeMiB, int nAudioStreamId, int nAudioPid,
                                         bool bAskIfExists)
    : m_name(pszOutputName != nullptr ? pszOutputName : ""),
      m_llLimit(static_cast<int64_t>(nPartSizeMiB) * kMiB),
      m_nAudioStreamId(nAudioStreamId),
      m_nAudioPid(nAudioPid),
      m_bAskIfExists(bAskIfExists) {}

CProgramStreamParts::~CProgramStreamParts() {
  if (m_pFile != nullptr) BufferedFileClose(m_pFile);
}

void CProgramStreamParts::Fault(const char* pszFormat) const { ConverterTrace(TextWithPath(pszFormat, m_name.c_str()).c_str(), 0); }

uint64_t CProgramStreamParts::Clock(int64_t llInputBytes) const {
  // bytes x 27,000,000 / 2,401,587, split so that no product overflows.
  auto scaled = [](int64_t bytes) {
    const int64_t seconds = bytes / kInputBytesPerSecond;
    const int64_t rest = bytes % kInputBytesPerSecond;
    return seconds * kClockHz + rest * kClockHz / kInputBytesPerSecond;
  };
  return static_cast<uint64_t>(scaled(llInputBytes) - scaled(m_llClockOrigin));
}

bool CProgramStreamParts::OpenPart(bool bFirst) {
  for (;;) {
    m_pFile = BufferedFileOpen(m_name.c_str(), "wb", kConverterOutputBufferBytes, false, false, nullptr);
    if (m_pFile != nullptr) break;
    const char* format = "Couldn't open output file\n%s";
    if (m_bAskIfExists && BufferedFileLastError() == kFileExists) {
      format = bFirst ? "File already exists!\n%s\nRetry and overwrite anyway?"
                      : "File already exists\n%s\nRetry and overwrite anyway?";
    }
    if (AskOpenFailure(TextWithPath(format, m_name.c_str()).c_str()) != kOpenFailureRetry) return false;
  }
  if (!WritePackStart(m_pFile, kConverterVideoStreamId, m_nAudioStreamId, 0, m_nAudioPid, 0)) {
    Fault("Couldn't write file header to output file\n%s");
    return false;
  }
  return true;
}

bool CProgramStreamParts::OpenFirst() { return OpenPart(true); }

bool CProgramStreamParts::LimitReached() const { return m_pFile != nullptr && BufferedFileTell(m_pFile) >= m_llLimit; }

bool CProgramStreamParts::Write(const void* pData, int n) {
  if (n <= 0) return true;
  if (BufferedFileWrite(pData, n, 1, m_pFile) == 1) return true;
  Fault("Couldn't write to output file\n%s");
  return false;
}

bool CProgramStreamParts::EndPart() {
  if (m_pFile == nullptr) return true;
  // The end code and the bytes still buffered must reach the file: a full disk
  // at the last flush is a failure, not a finished part.
  bool bWritten = Write(kEndCode, sizeof kEndCode);
  if (bWritten && !BufferedFileFlush(m_pFile)) {
    Fault("Couldn't write to output file\n%s");
    bWritten = false;
  }
  m_llClosedBytes += BufferedFileTell(m_pFile);
  BufferedFileClose(m_pFile);
  m_pFile = nullptr;
  return bWritten;
}

CProgramStreamParts::Step CProgramStreamParts::NextPart(int64_t llInputBytes) {
  if (!EndPart()) return Step::kFailed;
  if (!IncrementFileNameNumber(m_name.data())) return Step::kEnded;
  if (!OpenPart(false)) return Step::kFailed;
  m_llClockOrigin = llInputBytes;
  return Step::kOk;
}

bool CProgramStreamParts::Finish() { return EndPart(); }

int64_t CProgramStreamParts::BytesWritten() const {
  return m_llClosedBytes + (m_pFile != nullptr ? BufferedFileTell(m_pFile) : 0);
}

CProgramStreamParts::Pes CProgramStreamParts::WritePes(uint8_t* pPes, int32_t nFill, int nStreamId,
                                                       bool bSubStreamHeader, int64_t llInputBytes) {
  if (m_pFile == nullptr) return Pes::kFailed;
  if (!IsWholePesHeader(pPes, nFill)) {
    ConverterTrace("A PES without a whole header is dropped\n", nFill);
    return Pes::kDropped;
  }
  const int extra = bSubStreamHeader ? kConverterSubStreamHeaderBytes : 0;
  const uint64_t clock = Clock(llInputBytes);
  int32_t taken = 0;
  int64_t packBytes = 0;
  for (;;) {
    // Every data pack begins on the 2048-byte grid of the file.
    if (BufferedFileTell(m_pFile) % kPsPackBytes != 0) return Pes::kFailed;
    int pack = kPackHeaderBytes + (nFill - taken) + extra;
    if (pack > kPsPackBytes) pack = kPsPackBytes;
    int stuffing = 0;
    if (kPsPackBytes - pack <= kMaxStuffing && pack < kPsPackBytes) {
      stuffing = kPsPackBytes - pack;
      pack = kPsPackBytes;
    }
    if (!WritePackHeader(m_pFile, clock)) {
      Fault("Couldn't write pack header to output file\n%s");
      return Pes::kFailed;
    }
    uint8_t* header = pPes + taken;
    const int headerData = header[8];
    const int headerBytes = kPesHeaderBytes + headerData;
    header[3] = static_cast<uint8_t>(nStreamId);
    header[4] = static_cast<uint8_t>((pack - 20) >> 8);
    header[5] = static_cast<uint8_t>(pack - 20);
    header[8] = static_cast<uint8_t>(headerData + stuffing);
    const int payload = pack - kPackHeaderBytes - headerBytes - stuffing - extra;
    if (!Write(header, headerBytes) || !Write(kStuffing, stuffing) || !Write(kSubStreamHeader, extra) ||
        !Write(header + headerBytes, payload)) {
      return Pes::kFailed;
    }
    packBytes += pack;
    taken += headerBytes + payload;
    if (taken >= nFill) break;
    // The next pack's header goes over the last bytes already written.
    taken -= kPesHeaderBytes;
    WritePesHeader(pPes + taken, nStreamId, 0, kPsNoTimestamp, kPsNoTimestamp);
  }
  const int missing = static_cast<int>(packBytes % kPsPackBytes);
  if (missing != 0 && !WritePadding(m_pFile, kPsPackBytes - missing)) {
    Fault("Couldn't write to output file\n%s");
    return Pes::kFailed;
  }
  return Pes::kWritten;
}
