/*
 * Builds the headers of an MPEG-2 program stream bit by bit and puts them in a file or, for a PES
 * header, in the caller's memory. The pack and system headers are assembled in a local buffer and
 * written with one call, while padding is written in pieces. WritePackStart joins the three in the
 * order pack header, system header, padding, sized so that they fill one pack. The only state
 * shared between calls is the trace hook.
 */
#include "sdk/ts/PsWriter.h"

#include <atomic>
#include <cstring>

#include "platform/win/Kernel.h"
#include "sdk/ts/BitStream.h"
#include "sdk/ts/BufferedFile.h"

namespace {

constexpr int kHeaderRoom = 64;
constexpr int kPaddingHead = 6;
constexpr int kMaxPesPacketLength = 0xFFFF;

std::atomic<PsWriterTraceHook> g_traceHook{nullptr};

// Writes the bytes the state holds with one call; false unless taken whole.
bool WriteAssembled(BufferedFile* pFile, const BitStreamState& state) {
  // The bytes go out as a single element, so a result of 1 means all of them were taken. A length
  // beyond the buffer is refused before the file is touched.
  const uint32_t cb = BitStreamByteLength(state);
  if (cb > state.cbLength) return false;
  return BufferedFileWrite(state.pBuffer, static_cast<long>(cb), 1, pFile) == 1;
}

// A 33-bit time stamp in the 3/15/15 split with a marker bit after each part.
void PutTimestamp(BitStreamState& bits, uint64_t qwValue) {
  // Higher bits than 33 are masked off. For 90000 the three parts are 0, 2 and 24464, as 2 * 32768
  // + 24464 = 90000. The 36 bits need the caller's 4-bit prefix to end on a byte in a PES header.
  PutBits(bits, static_cast<uint32_t>(qwValue >> 30) & 0x7, 3);
  PutBits(bits, 1, 1);
  PutBits(bits, static_cast<uint32_t>(qwValue >> 15) & 0x7FFF, 15);
  PutBits(bits, 1, 1);
  PutBits(bits, static_cast<uint32_t>(qwValue) & 0x7FFF, 15);
  PutBits(bits, 1, 1);
}

// The limits are the field widths: 8 bits of id, 1 of scale, 13 of size. Id 0 passes, since it
// marks an unlisted stream.
bool ValidStreamBound(int nStreamId, int nBoundScale, int nSizeBound) {
  return nStreamId >= 0 && nStreamId <= 0xFF && (nBoundScale == 0 || nBoundScale == 1) && nSizeBound >= 0 &&
         nSizeBound <= 0x1FFF;
}

}  // namespace

void PsWriterTrace(const char* pszText, int nValue) {
  // The hook is loaded once into a local, so clearing it between the test and the call cannot lead
  // to a null call.
  if (PsWriterTraceHook hook = g_traceHook.load()) hook(pszText != nullptr ? pszText : "", nValue);
}

void SetPsWriterTraceHook(PsWriterTraceHook pHook) { g_traceHook.store(pHook); }

bool WritePackHeader(BufferedFile* pFile, uint64_t qwClockReference) {
  if (pFile == nullptr) return false;
  // Splits 27 MHz ticks into a 90 kHz base and a remainder of 0 to 299: 27000001 gives 90000 and
  // 1.
  const uint64_t base = qwClockReference / 300;
  const uint32_t extension = static_cast<uint32_t>(qwClockReference % 300);
  uint8_t header[kHeaderRoom];
  BitStreamState bits;
  BitStreamInit(bits, header, sizeof header, true);
  PutBits(bits, 0x000001BA, 32);
  PutBits(bits, 0x1, 2);
  PutTimestamp(bits, base);
  PutBits(bits, extension, 9);
  PutBits(bits, 1, 1);
  PutBits(bits, kPsMuxRate, 22);
  PutBits(bits, 0x3, 2);
  PutBits(bits, 0x1F, 5);
  PutBits(bits, 0, 3);
  return WriteAssembled(pFile, bits);
}

bool WriteSystemHeader(BufferedFile* pFile, int nStreamId1, int nBoundScale1, int nSizeBound1, int nStreamId2,
                       int nBoundScale2, int nSizeBound2) {
  if (pFile == nullptr) return false;
  if (!ValidStreamBound(nStreamId1, nBoundScale1, nSizeBound1) ||
      !ValidStreamBound(nStreamId2, nBoundScale2, nSizeBound2)) {
    OutputDebugString("\n WriteSystemHeader: a stream id, bound scale or size bound is out of range");
    return false;
  }
  const int streams = (nStreamId1 != 0 ? 1 : 0) + (nStreamId2 != 0 ? 1 : 0);
  uint8_t header[kHeaderRoom];
  BitStreamState bits;
  BitStreamInit(bits, header, sizeof header, true);
  PutBits(bits, 0x000001BB, 32);
  // Counts the bytes after the length field: 6 fixed and 3 per listed stream, so 12 for two
  // streams and 18 for the whole header.
  PutBits(bits, static_cast<uint32_t>(6 + 3 * streams), 16);
  PutBits(bits, 1, 1);
  PutBits(bits, kPsMuxRate, 22);  // rate_bound
  PutBits(bits, 1, 1);
  PutBits(bits, 1, 6);  // audio_bound
  PutBits(bits, 0, 1);  // fixed_flag
  PutBits(bits, 0, 1);  // CSPS_flag
  PutBits(bits, 1, 1);  // system_audio_lock_flag
  PutBits(bits, 1, 1);  // system_video_lock_flag
  PutBits(bits, 1, 1);
  PutBits(bits, 1, 5);  // video_bound
  PutBits(bits, 0, 1);  // packet_rate_restriction_flag
  PutBits(bits, 0x7F, 7);
  const int ids[2] = {nStreamId1, nStreamId2};
  const int scales[2] = {nBoundScale1, nBoundScale2};
  const int sizes[2] = {nSizeBound1, nSizeBound2};
  for (int i = 0; i < 2; ++i) {
    if (ids[i] == 0) continue;
    PutBits(bits, static_cast<uint32_t>(ids[i]), 8);
    PutBits(bits, 0x3, 2);
    PutBits(bits, static_cast<uint32_t>(scales[i]), 1);
    PutBits(bits, static_cast<uint32_t>(sizes[i]), 13);
  }
  return WriteAssembled(pFile, bits);
}

bool WritePadding(BufferedFile* pFile, int n) {
  if (pFile == nullptr) return false;
  if (n < kPaddingHead || n - kPaddingHead > kMaxPesPacketLength) {
    OutputDebugString("\n WritePadding: a padding packet is 6 to 65541 bytes");
    return false;
  }
  const int stuffing = n - kPaddingHead;
  const uint8_t head[kPaddingHead] = {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(stuffing >> 8),
                                      static_cast<uint8_t>(stuffing)};
  if (BufferedFileWrite(head, kPaddingHead, 1, pFile) != 1) return false;
  uint8_t ones[256];
  std::memset(ones, 0xFF, sizeof ones);
  // Stuffing of 600 bytes goes out as 256, 256 and 88. A failure midway returns false with the
  // earlier pieces already written.
  for (int left = stuffing; left > 0;) {
    const int chunk = left < static_cast<int>(sizeof ones) ? left : static_cast<int>(sizeof ones);
    if (BufferedFileWrite(ones, chunk, 1, pFile) != 1) return false;
    left -= chunk;
  }
  return true;
}

int WritePesHeader(uint8_t* pBuffer, int nStreamId, int nPacketLength, uint64_t qwPts, uint64_t qwDts) {
  if (pBuffer == nullptr || nStreamId < 0 || nStreamId > 0xFF || nPacketLength < 0 ||
      nPacketLength > kMaxPesPacketLength) {
    OutputDebugString("\n WritePesHeader: no buffer, or a stream id or packet length out of range");
    return 0;
  }
  const bool bPts = qwPts != kPsNoTimestamp;
  // A DTS without a PTS is dropped, because the flags have no valid code for it.
  const bool bDts = bPts && qwDts != kPsNoTimestamp;
  const uint32_t flags = bDts ? 3 : (bPts ? 2 : 0);
  const uint32_t dataLength = bDts ? 10 : (bPts ? 5 : 0);
  BitStreamState bits;
  BitStreamInit(bits, pBuffer, 9 + dataLength, true);
  PutBits(bits, 0x000001, 24);
  PutBits(bits, static_cast<uint32_t>(nStreamId), 8);
  // The length is stored as given; the header's own bytes are not added here.
  PutBits(bits, static_cast<uint32_t>(nPacketLength), 16);
  PutBits(bits, 0x2, 2);
  PutBits(bits, 0, 2);  // PES_scrambling_control
  PutBits(bits, 1, 1);  // PES_priority
  PutBits(bits, 0, 3);  // data_alignment_indicator, copyright, original_or_copy
  PutBits(bits, flags, 2);
  PutBits(bits, 0, 6);  // ESCR, ES_rate, DSM_trick_mode, additional_copy_info, PES_CRC, PES_extension
  PutBits(bits, dataLength, 8);
  if (bPts) {
    // The prefix is 0011 for a PTS followed by a DTS, 0010 for a PTS alone.
    PutBits(bits, bDts ? 0x3 : 0x2, 4);
    PutTimestamp(bits, qwPts);
  }
  if (bDts) {
    PutBits(bits, 0x1, 4);
    PutTimestamp(bits, qwDts);
  }
  return static_cast<int>(BitStreamByteLength(bits));
}

bool WritePackStart(BufferedFile* pFile, int nVideoStreamId, int nAudioStreamId, int /*nVideoPid*/, int nAudioPid,
                    uint64_t qwClockReference) {
  if (pFile == nullptr) return false;
  const int64_t packStart = BufferedFileTell(pFile);
  if (!WritePackHeader(pFile, qwClockReference)) {
    PsWriterTrace("Couldn't write system pack header!\n", 0);
    return false;
  }
  const bool bAudio = nAudioPid != -1;
  // Id 0 leaves audio out of the list. Scale 1 counts 1024-byte units and scale 0 128-byte units,
  // so the bounds are 4194304 and 7424 bytes.
  if (!WriteSystemHeader(pFile, nVideoStreamId, 1, 4096, bAudio ? nAudioStreamId : 0, 0, 58)) {
    PsWriterTrace("Couldn't write system header!\n", 0);
    return false;
  }
  // The first pack is 2048 bytes long, counted from where it began.
  const int64_t used = BufferedFileTell(pFile) - packStart;
  // At least 6 bytes must remain for the padding's own head. With both streams listed, 14 + 18 =
  // 32 bytes are used and the padding packet takes 2016.
  if (used > kPsPackBytes - kPaddingHead || !WritePadding(pFile, static_cast<int>(kPsPackBytes - used))) {
    PsWriterTrace("Couldn't write pad buffer!\n", 0);
    return false;
  }
  return true;
}
