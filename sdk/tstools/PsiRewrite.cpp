#include "sdk/tstools/PsiRewrite.h"

#include <atomic>
#include <cstring>

#include "sdk/ts/Crc32Mpeg2.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/ProgramStreamParts.h"

namespace {

constexpr int kPacketBytes = 188;
constexpr int kMaxPid = 0x1FFF;
constexpr int kPatTableId = 0x00;
constexpr int kPmtTableId = 0x02;
constexpr int kTerrestrialVctTableId = 0xC8;
constexpr int kCableVctTableId = 0xC9;
constexpr int kMgtTableId = 0xC7;
constexpr int kServiceLocationTag = 0xA1;
constexpr int kCrcBytes = 4;
// Two packets of a virtual channel table in the scratch: the first whole, the
// payload of the second behind it.
constexpr int kVctTwoPacketBytes = kPacketBytes + 184;
constexpr int kVctChannelHeaderBytes = 32;
constexpr int kMgtEntryHeaderBytes = 11;
constexpr int kFirstAudioOffset = 4;
constexpr int kLastAudioOffset = 14;
constexpr int kPcrOffset = 15;

static_assert(kVctTwoPacketBytes <= kVctScratchBytes, "two packets fit the scratch");

std::atomic<int32_t> g_vctSectionSize{0};

int Bits13(const uint8_t* p) { return ((p[0] & 0x1F) << 8) | p[1]; }
int Bits12(const uint8_t* p) { return ((p[0] & 0x0F) << 8) | p[1]; }
int Bits10(const uint8_t* p) { return ((p[0] & 0x03) << 8) | p[1]; }
// A PID keeps the three bits above it, a length the four (or six) above it.
void Put13(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>((p[0] & 0xE0) | ((v >> 8) & 0x1F));
  p[1] = static_cast<uint8_t>(v);
}
void Put12(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>((p[0] & 0xF0) | ((v >> 8) & 0x0F));
  p[1] = static_cast<uint8_t>(v);
}
void Put10(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>((p[0] & 0xFC) | ((v >> 8) & 0x03));
  p[1] = static_cast<uint8_t>(v);
}
void Put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

bool HasPayload(const uint8_t* p) { return (p[3] & 0x10) != 0; }
bool StartsUnit(const uint8_t* p) { return (p[1] & 0x40) != 0; }

template <typename Entry>
Entry* FindEntry(int32_t nPid, Entry* pTable, int32_t nCount) {
  if (pTable == nullptr) return nullptr;
  for (int32_t i = 0; i < nCount; ++i)
    if (pTable[i].nPid == nPid) return &pTable[i];
  return nullptr;
}

PidRemapEntry* FindEntryOfType(int32_t nType, PidRemapEntry* pTable, int32_t nCount) {
  if (pTable == nullptr) return nullptr;
  for (int32_t i = 0; i < nCount; ++i)
    if (pTable[i].nType == nType) return &pTable[i];
  return nullptr;
}

bool HasNewPid(const PidRemapEntry& e) { return e.nNewPid >= 0 && e.nNewPid <= kMaxPid; }

// The next counter of the entry into the packet: one on from the last, the
// same again for a packet without payload, 0 for the entry's first packet.
// Without an entry the packet keeps its counter.
void NextCounter(PidRemapEntry* pEntry, uint8_t* pPacket) {
  if (pEntry == nullptr) return;
  int counter = 0;
  if (pEntry->bStarted && pEntry->nContinuityCounter >= 0 && pEntry->nContinuityCounter <= 15) {
    counter = HasPayload(pPacket) ? (pEntry->nContinuityCounter + 1) & 0x0F : pEntry->nContinuityCounter;
  }
  pEntry->bStarted = 1;
  pEntry->nContinuityCounter = static_cast<int16_t>(counter);
  pPacket[3] = static_cast<uint8_t>((pPacket[3] & 0xF0) | counter);
}

// The offset of the table_id of the section that starts in the packet right
// behind a pointer_field of 0 (behind the adaptation field when bAdaptation
// allows one), or -1.
int SectionStart(const uint8_t* p, bool bAdaptation) {
  if (!StartsUnit(p) || !HasPayload(p)) return -1;
  int a = 0;
  if ((p[3] & 0x20) != 0) {
    if (!bAdaptation) return -1;
    a = p[4] + 1;
  }
  if (4 + a + 1 + 3 > kPacketBytes || p[4 + a] != 0) return -1;
  return 5 + a;
}

// Bytes from table_id to the end of the CRC.
int SectionBytes(const uint8_t* pSection) { return 3 + Bits12(pSection + 1); }

// The CRC over the section from table_id up to nCrcAt, stored there, and 0xFF
// behind it to the packet's end.
void FinishSection(uint8_t* pPacket, int nSectionStart, int nCrcAt) {
  const uint32_t crc = Crc32Mpeg2(pPacket + nSectionStart, static_cast<size_t>(nCrcAt - nSectionStart));
  for (int i = 0; i < kCrcBytes; ++i) pPacket[nCrcAt + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  std::memset(pPacket + nCrcAt + kCrcBytes, 0xFF, static_cast<size_t>(kPacketBytes - nCrcAt - kCrcBytes));
}

int RemapTypeOfStreamType(int streamType) {
  switch (streamType) {
    case 0x02:
      return kEntryMpegVideo;
    case 0x80:
      return kRemapVideo80Type;
    case 0x81:
    case 0x06:
      return kEntryAc3Audio;
    case 0x0F:
      return kEntryAacAudio;
    case 0x03:
      return kEntryMpeg1Audio;
    case 0x04:
      return kEntryMpeg2Audio;
    default:
      return kEntryUnclassified;
  }
}

bool IsVideoStreamType(int t) { return t == 0x02 || t == 0x80; }
bool IsAudioStreamType(int t) { return t == 0x03 || t == 0x04 || t == 0x06 || t == 0x0F || t == 0x81; }

bool NewPidInUse(int nNewPid, const PidRemapEntry* pTable, int32_t nCount) {
  for (int32_t i = 0; i < nCount; ++i)
    if (pTable[i].nNewPid == nNewPid) return true;
  return false;
}

bool AllPmtsStarted(const PidRemapEntry* pTable, int32_t nCount) {
  for (int32_t i = 0; i < nCount; ++i)
    if (pTable[i].nType == kEntryPmt && !pTable[i].bStarted) return false;
  return true;
}

// The new PCR_PID of a channel's service location descriptor: the PCR PID of
// the channel's own program (its type-12 entry), or the video of that program
// where the PCR rides on it; -1 when the table has neither.
int VctPcrPid(int nPcrPid, int nProgramNumber, const PidRemapEntry* pTable, int32_t nCount) {
  for (int32_t i = 0; i < nCount; ++i) {
    const PidRemapEntry& e = pTable[i];
    if (!HasNewPid(e) || e.nProgramNumber != nProgramNumber) continue;
    if (e.nType == kEntryPcrOnly && e.nPid == nPcrPid) return e.nNewPid;
    if (e.nType == kEntryPmt && e.nPid == nPcrPid - 1 && e.nNewPid + 1 <= kMaxPid) return e.nNewPid + 1;
    if ((e.nType == kEntryMpegVideo || e.nType == kRemapVideo80Type) && e.nPid == nPcrPid) return e.nNewPid;
  }
  return -1;
}

// The output program_number of the input program: the number the PAT gives
// its PMT (new PMT PID / 16); -1 when the program is not kept.
int VctProgramNumber(int nProgramNumber, const PidRemapEntry* pTable, int32_t nCount) {
  for (int32_t i = 0; i < nCount; ++i) {
    const PidRemapEntry& e = pTable[i];
    if (e.nType == kEntryPmt && e.nProgramNumber == nProgramNumber && HasNewPid(e) && e.nNewPid >= 16)
      return e.nNewPid / 16;
  }
  return -1;
}

// Writes the kept channels of the section in pIn (the scratch) to pOut from
// byte 15 on; the end of the channel loop written (where
// additional_descriptors_length goes), or -1 when the input is malformed or
// the output would not fit its packet.
int WriteVctChannels(const uint8_t* pIn, int nLoopEnd, uint8_t* pOut, PidRemapEntry* pTable, int32_t nCount,
                     int* pnKept) {
  // The output keeps room for additional_descriptors_length and the CRC.
  const int outLimit = kPacketBytes - 2 - kCrcBytes;
  const int channels = pIn[14];
  int in = 15;
  int out = 15;
  int kept = 0;
  for (int c = 0; c < channels; ++c) {
    if (in + kVctChannelHeaderBytes > nLoopEnd) return -1;
    const uint8_t* header = pIn + in;
    const int descriptorsEnd = in + kVctChannelHeaderBytes + Bits10(header + 30);
    if (descriptorsEnd > nLoopEnd) return -1;
    const int programNumber = (header[24] << 8) | header[25];
    bool bKept = false;
    for (int d = in + kVctChannelHeaderBytes; d < descriptorsEnd;) {
      if (d + 2 > descriptorsEnd) return -1;
      const int length = pIn[d + 1];
      if (d + 2 + length > descriptorsEnd) return -1;
      const uint8_t* descriptor = pIn + d;
      d += 2 + length;
      // One service location descriptor per channel; others are dropped.
      if (descriptor[0] != kServiceLocationTag || bKept) continue;
      if (length < 3) return -1;
      const int elements = descriptor[4];
      if (3 + 6 * elements > length) return -1;
      const int pcrPid = VctPcrPid(Bits13(descriptor + 2), programNumber, pTable, nCount);
      const int newProgram = VctProgramNumber(programNumber, pTable, nCount);
      if (pcrPid < 0 || newProgram < 0) continue;
      if (out + kVctChannelHeaderBytes + 5 > outLimit) return -1;
      bKept = true;
      ++kept;
      uint8_t* outHeader = pOut + out;
      std::memcpy(outHeader, header, kVctChannelHeaderBytes);
      Put16(outHeader + 24, newProgram);
      uint8_t* outDescriptor = outHeader + kVctChannelHeaderBytes;
      std::memcpy(outDescriptor, descriptor, 5);
      Put13(outDescriptor + 2, pcrPid);
      int keptElements = 0;
      for (int k = 0; k < elements; ++k) {
        const uint8_t* element = descriptor + 5 + 6 * k;
        const PidRemapEntry* e = FindEntry(Bits13(element + 1), pTable, nCount);
        if (e != nullptr && e->bRemoved) continue;
        uint8_t* outElement = outDescriptor + 5 + 6 * keptElements;
        if (outElement + 6 > pOut + outLimit) return -1;
        std::memcpy(outElement, element, 6);
        if (e != nullptr && HasNewPid(*e)) Put13(outElement + 1, e->nNewPid);
        ++keptElements;
      }
      const int descriptorLength = 3 + 6 * keptElements;
      outDescriptor[1] = static_cast<uint8_t>(descriptorLength);
      outDescriptor[4] = static_cast<uint8_t>(keptElements);
      Put10(outHeader + 30, descriptorLength + 2);
      out += kVctChannelHeaderBytes + 2 + descriptorLength;
    }
    in = descriptorsEnd;
  }
  *pnKept = kept;
  return out;
}

}  // namespace

bool RewritePat(uint8_t* pPacket, PidRemapEntry* pTable, int32_t nCount) {
  if (pPacket == nullptr || (pTable == nullptr && nCount > 0)) return false;
  const int s = SectionStart(pPacket, true);
  if (s < 0 || s + 8 > kPacketBytes || pPacket[s] != kPatTableId) return false;
  const int bytes = SectionBytes(pPacket + s);
  if (bytes < 12 || s + bytes > kPacketBytes) return false;
  int programs = 0;
  for (int32_t i = 0; i < nCount; ++i)
    if (pTable[i].nType == kEntryPmt) ++programs;
  const int crcAt = s + 8 + 4 * programs;
  if (crcAt + kCrcBytes > kPacketBytes) return false;

  NextCounter(FindEntryOfType(kEntryPat, pTable, nCount), pPacket);
  int at = s + 8;
  int n = 0;
  for (int32_t i = 0; i < nCount; ++i) {
    if (pTable[i].nType != kEntryPmt) continue;
    ++n;
    pTable[i].nNewPid = static_cast<int16_t>(16 * n);
    Put16(pPacket + at, n);
    Put13(pPacket + at + 2, 16 * n);
    at += 4;
  }
  Put12(pPacket + s + 1, 4 * programs + 9);
  FinishSection(pPacket, s, crcAt);
  return true;
}

bool RewritePmt(int32_t nPmtPid, uint8_t* pPacket, PidRemapEntry* pTable, int32_t nCount, int32_t nAudioBase,
                bool* pbRewritten) {
  if (pbRewritten != nullptr) *pbRewritten = false;
  if (pPacket == nullptr || pTable == nullptr) return false;
  const int s = SectionStart(pPacket, true);
  if (s < 0 || s + 12 > kPacketBytes || pPacket[s] != kPmtTableId) return false;
  const int bytes = SectionBytes(pPacket + s);
  if (bytes < 16 || s + bytes > kPacketBytes) return false;
  const int programInfo = Bits12(pPacket + s + 10);
  const int loopStart = s + 12 + programInfo;
  const int loopEnd = s + bytes - kCrcBytes;
  if (loopStart > loopEnd) return false;
  // The loop must hold whole entries before anything is changed.
  for (int at = loopStart; at < loopEnd;) {
    if (at + 5 > loopEnd) return false;
    at += 5 + Bits12(pPacket + at + 3);
    if (at > loopEnd) return false;
  }
  PidRemapEntry* pmt = FindEntry(nPmtPid, pTable, nCount);
  if (pmt == nullptr || pmt->nNewPid < 16 || pmt->nNewPid + kPcrOffset > kMaxPid) return false;
  const int p = pmt->nNewPid;

  NextCounter(pmt, pPacket);
  Put13(pPacket + 1, p);
  Put16(pPacket + s + 3, p / 16);
  // The PCR_PID of this program: its own PCR-only PID, when the table names
  // it, else the video.
  int pcrPid = p + 1;
  const int inputPcr = Bits13(pPacket + s + 8);
  for (int32_t i = 0; i < nCount; ++i) {
    if (pTable[i].nPid == inputPcr && pTable[i].nType == kEntryPcrOnly) {
      pTable[i].nNewPid = static_cast<int16_t>(p + kPcrOffset);
      pcrPid = p + kPcrOffset;
      break;
    }
  }
  Put13(pPacket + s + 8, pcrPid);

  int audio = nAudioBase;
  int out = loopStart;
  for (int in = loopStart; in < loopEnd;) {
    const int length = 5 + Bits12(pPacket + in + 3);
    const int streamType = pPacket[in];
    PidRemapEntry* e = FindEntry(Bits13(pPacket + in + 1), pTable, nCount);
    const int from = in;
    in += length;
    if (e == nullptr || e->bRemoved) continue;
    e->nType = RemapTypeOfStreamType(streamType);
    if (e->nType == kEntryMpegVideo || e->nType == kRemapVideo80Type) {
      e->nNewPid = static_cast<int16_t>(p + 1);
    } else if (e->nType >= kEntryAc3Audio && e->nType <= kEntryMpeg1Audio && !e->bStarted) {
      // The next number that no entry holds yet: an audio stream that a later
      // version of the PMT adds must not take the PID of one numbered before.
      // Audio beyond PMT PID + 14 would take the PCR's or the next program's PIDs.
      while (audio >= 0 && kFirstAudioOffset + audio <= kLastAudioOffset &&
             NewPidInUse(p + kFirstAudioOffset + audio, pTable, nCount)) {
        ++audio;
      }
      if (audio < 0 || kFirstAudioOffset + audio > kLastAudioOffset) continue;
      e->nNewPid = static_cast<int16_t>(p + kFirstAudioOffset + audio);
      e->bStarted = 1;
      ++audio;
    }
    std::memmove(pPacket + out, pPacket + from, static_cast<size_t>(length));
    if (e->nType != kEntryUnclassified && HasNewPid(*e)) Put13(pPacket + out + 1, e->nNewPid);
    out += length;
  }
  Put12(pPacket + s + 1, out + kCrcBytes - (s + 3));
  FinishSection(pPacket, s, out);
  if (pbRewritten != nullptr) *pbRewritten = true;
  return AllPmtsStarted(pTable, nCount);
}

bool RemapPacketPid(int32_t nPid, int32_t nType, uint8_t* pPacket, int32_t /*nPayloadOffset*/, PidRemapEntry* pTable,
                    int32_t nCount) {
  if (pPacket == nullptr) return false;
  PidRemapEntry* e = FindEntry(nPid, pTable, nCount);
  if (e == nullptr || !HasNewPid(*e)) return false;
  NextCounter(e, pPacket);
  e->nType = nType;
  Put13(pPacket + 1, e->nNewPid);
  return true;
}

bool RewriteVirtualChannelTable(int32_t /*nPid*/, uint8_t* pPacket, PidRemapEntry* pTable, int32_t nCount,
                                uint8_t* pScratch, uint8_t bContinuation, bool* pbPending) {
  if (pbPending != nullptr) *pbPending = false;
  if (pPacket == nullptr || pScratch == nullptr) return false;
  int available = kPacketBytes;
  const bool bJoin = bContinuation && !StartsUnit(pPacket);
  if (bJoin) {
    // The payload of the packet right after the first, on the same PID with
    // the next counter: anything else would join unrelated bytes.
    if ((pPacket[3] & 0x30) != 0x10 || TransportPid(pPacket) != TransportPid(pScratch) ||
        (pPacket[3] & 0x0F) != ((pScratch[3] + 1) & 0x0F)) {
      return false;
    }
    std::memcpy(pScratch + kPacketBytes, pPacket + 4, kVctTwoPacketBytes - kPacketBytes);
    available = kVctTwoPacketBytes;
  } else {
    std::memcpy(pScratch, pPacket, kPacketBytes);
  }
  // The PSIP tables are taken without adaptation field.
  if (SectionStart(pScratch, false) != 5) return false;
  const int tableId = pScratch[5];
  if (tableId != kTerrestrialVctTableId && tableId != kCableVctTableId) return false;
  const int bytes = SectionBytes(pScratch + 5);
  // table_id .. num_channels_in_section, additional_descriptors_length, CRC.
  if (bytes < 10 + 2 + kCrcBytes) return false;
  if (5 + bytes > available) {
    if (!bJoin && 5 + bytes <= kVctTwoPacketBytes && pbPending != nullptr) *pbPending = true;
    return false;
  }
  const int loopEnd = 5 + bytes - kCrcBytes - 2;

  std::memcpy(pPacket, pScratch, 15);
  int kept = 0;
  const int out = WriteVctChannels(pScratch, loopEnd, pPacket, pTable, nCount, &kept);
  if (out < 0) return false;
  pPacket[out] = 0xFC;
  pPacket[out + 1] = 0x00;
  const int crcAt = out + 2;
  const int sectionLength = crcAt + kCrcBytes - 8;
  Put12(pPacket + 6, sectionLength);
  pPacket[14] = static_cast<uint8_t>(kept);
  g_vctSectionSize.store(sectionLength + 3, std::memory_order_relaxed);
  NextCounter(FindEntry(TransportPid(pPacket), pTable, nCount), pPacket);
  pPacket[1] |= 0x40;
  FinishSection(pPacket, 5, crcAt);
  return true;
}

bool RewriteMasterGuideTable(int32_t /*nPid*/, uint8_t* pPacket, PidRemapEntry* pTable, int32_t nCount) {
  if (pPacket == nullptr) return false;
  if (SectionStart(pPacket, false) != 5 || pPacket[5] != kMgtTableId) return false;
  const int bytes = SectionBytes(pPacket + 5);
  if (bytes < 11 + 2 + kCrcBytes) return false;
  // Entries are read only as far as the packet holds them.
  const bool bWithin = 5 + bytes <= kPacketBytes;
  const int limit = bWithin ? 5 + bytes - kCrcBytes - 2 : kPacketBytes;
  const int tables = (pPacket[14] << 8) | pPacket[15];
  int at = 16;
  int found = -1;
  int foundLength = 0;
  for (int t = 0; t < tables; ++t) {
    if (at + kMgtEntryHeaderBytes > limit) return false;
    const int length = kMgtEntryHeaderBytes + Bits12(pPacket + at + 9);
    if (at + length > limit) return false;
    const int tableType = (pPacket[at] << 8) | pPacket[at + 1];
    if (tableType <= 3) {
      found = at;
      foundLength = length;
      break;
    }
    at += length;
  }
  if (found < 0) return bWithin;
  const int crcAt = 16 + foundLength + 2;
  if (crcAt + kCrcBytes > kPacketBytes) return false;

  std::memmove(pPacket + 16, pPacket + found, static_cast<size_t>(foundLength));
  const uint32_t size = static_cast<uint32_t>(g_vctSectionSize.load(std::memory_order_relaxed));
  for (int i = 0; i < 4; ++i) pPacket[16 + 5 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  pPacket[16 + foundLength] = 0xF0;
  pPacket[16 + foundLength + 1] = 0x00;
  Put16(pPacket + 14, 1);
  Put12(pPacket + 6, 25 + (foundLength - kMgtEntryHeaderBytes));
  NextCounter(FindEntry(TransportPid(pPacket), pTable, nCount), pPacket);
  pPacket[1] |= 0x40;
  FinishSection(pPacket, 5, crcAt);
  return true;
}

int32_t GetPidType(int32_t nPid, const PidRemapEntry* pTable, int32_t nCount) {
  const PidRemapEntry* e = FindEntry(nPid, pTable, nCount);
  return e != nullptr ? e->nType : 0;
}

void MakeNullPacket(uint8_t* pPacket) {
  if (pPacket == nullptr) return;
  pPacket[1] = 0x1F;
  pPacket[2] = 0xFF;
  pPacket[3] = 0x10;
  std::memset(pPacket + 4, 0xFF, kPacketBytes - 4);
}

bool FixVerticalSize1088(uint8_t* pPacket) {
  if (pPacket == nullptr) return false;
  uint32_t code = 0xFFFFFFFF;
  for (int i = 0; i + 3 < kPacketBytes; ++i) {
    code = (code << 8) | pPacket[i];
    // vertical_size_value 0x440: the low nibble of the second byte behind
    // the code and the whole third byte.
    if (code == 0x000001B3 && (pPacket[i + 2] & 0x0F) == 0x04 && pPacket[i + 3] == 0x40) {
      pPacket[i + 3] = 0x38;
      return true;
    }
  }
  return false;
}

bool PmtSectionHasVideoAndAudio(const uint8_t* pSection, int32_t nAvailable) {
  if (pSection == nullptr || nAvailable < 12) return false;
  const int bytes = SectionBytes(pSection);
  const int end = (bytes < nAvailable ? bytes : nAvailable);
  const int loopEnd = bytes - kCrcBytes < end ? bytes - kCrcBytes : end;
  bool bVideo = false;
  bool bAudio = false;
  for (int at = 12 + Bits12(pSection + 10); at + 5 <= loopEnd; at += 5 + Bits12(pSection + at + 3)) {
    bVideo = bVideo || IsVideoStreamType(pSection[at]);
    bAudio = bAudio || IsAudioStreamType(pSection[at]);
  }
  return bVideo && bAudio;
}

bool PmtHasVideoAndAudio(const uint8_t* pPacket) {
  if (pPacket == nullptr || !StartsUnit(pPacket) || !HasPayload(pPacket)) return false;
  const int a = (pPacket[3] & 0x20) != 0 ? pPacket[4] + 1 : 0;
  if (4 + a >= kPacketBytes) return false;
  const int s = 5 + a + pPacket[4 + a];
  if (s >= kPacketBytes || pPacket[s] != kPmtTableId) return false;
  return PmtSectionHasVideoAndAudio(pPacket + s, kPacketBytes - s);
}

int32_t VirtualChannelTableSectionSize() { return g_vctSectionSize.load(std::memory_order_relaxed); }
