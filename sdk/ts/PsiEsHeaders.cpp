// The elementary-stream header readers of the section filter: the MPEG-2
// video sequence header with its sequence extension, and the MPEG audio
// frame header, each read from the unit-start packet of its PID. Every read
// stays inside the packet's first 188 bytes; the record is written only when
// the packet gave a whole header.
#include <cstring>

#include "sdk/ts/PsiSectionFilter.h"

namespace {

constexpr int kPacketBytes = 188;

// The PES header fields every reader takes, and where the elementary stream
// starts behind that header.
struct PesStart {
  uint8_t start[4];
  uint16_t wLength;
  uint8_t nScramblingControl;
  uint8_t nPriority;
  uint8_t nDataAlignment;
  uint8_t nCopyright;
  uint8_t nOriginal;
  int nEsOffset;  // packet byte of the first elementary-stream byte
};

// The checks the two readers share, in their order: 1 a PES header read
// (out filled); 2 a scrambled packet; -1 no sync byte or no unit start; -3
// another PID; -4 no payload or the PES header runs past the packet.
int ReadPesStart(const uint8_t* pPacket, uint16_t wPid, PesStart* pOut) {
  if (pPacket[0] != 0x47 || (pPacket[1] & 0x40) == 0) return -1;
  if ((((pPacket[1] & 0x1F) << 8) | pPacket[2]) != wPid) return -3;
  if ((pPacket[3] & 0xC0) != 0) return 2;
  const int adaptationControl = (pPacket[3] >> 4) & 0x03;
  if ((adaptationControl & 0x01) == 0) return -4;  // no payload
  int offset = 4;
  if (adaptationControl == 0x03) offset += 1 + pPacket[4];
  if (offset + 9 > kPacketBytes) return -4;
  const uint8_t* pes = pPacket + offset;
  std::memcpy(pOut->start, pes, 4);
  pOut->wLength = static_cast<uint16_t>((pes[4] << 8) | pes[5]);
  pOut->nScramblingControl = static_cast<uint8_t>((pes[6] >> 4) & 0x03);
  pOut->nPriority = static_cast<uint8_t>((pes[6] >> 3) & 0x01);
  pOut->nDataAlignment = static_cast<uint8_t>((pes[6] >> 2) & 0x01);
  pOut->nCopyright = static_cast<uint8_t>((pes[6] >> 1) & 0x01);
  pOut->nOriginal = static_cast<uint8_t>(pes[6] & 0x01);
  pOut->nEsOffset = offset + 9 + pes[8];
  if (pOut->nEsOffset > kPacketBytes) return -4;
  return 1;
}

template <typename Info>
void CopyPesStart(const PesStart& pes, Info* pInfo) {
  std::memcpy(pInfo->pesStart, pes.start, 4);
  pInfo->wPesPacketLength = pes.wLength;
  pInfo->nPesScramblingControl = pes.nScramblingControl;
  pInfo->nPesPriority = pes.nPriority;
  pInfo->nDataAlignment = pes.nDataAlignment;
  pInfo->nCopyright = pes.nCopyright;
  pInfo->nOriginal = pes.nOriginal;
}

inline bool StartCodeAt(const uint8_t* p, uint8_t code) {
  return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01 && p[3] == code;
}

constexpr double kFrameRates[9] = {-1, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};

// MPEG-1 audio bit rates in kbit/s by layer (1 to 3) and bitrate_index; the
// free format (0) and the forbidden index (15) give 0.
constexpr uint16_t kAudioBitRates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};

// The start both readers share: 1 with the PES header read; 1 with a
// negative offset for a scrambled packet (only its flag set); else the
// reader's result.
template <class Info>
int BeginEsHeader(const uint8_t* pPacket, Info* pInfo, PesStart* pPes) {
  if (pPacket == nullptr || pInfo == nullptr) return -1;
  const int result = ReadPesStart(pPacket, pInfo->wPid, pPes);
  if (result == 2) {
    pInfo->bScrambled = 1;
    pPes->nEsOffset = -1;
    return 1;
  }
  return result;
}

}  // namespace

int CPsiSectionFilter::ParseVideoEsHeader(const uint8_t* pPacket, VideoEsInfo* pInfo) {
  PesStart pes;
  const int result = BeginEsHeader(pPacket, pInfo, &pes);
  if (result != 1 || pes.nEsOffset < 0) return result;

  int at = pes.nEsOffset;
  while (at <= kPacketBytes - 4 && !StartCodeAt(pPacket + at, 0xB3)) ++at;
  if (at > kPacketBytes - 4) return -4;
  const uint8_t* seq = pPacket + at;
  if (at + 12 > kPacketBytes) return -4;
  // 12 bytes, then 64 for each quantiser matrix that is loaded; the
  // non-intra flag sits behind the intra matrix when that one is present.
  int headerBytes = 12;
  bool nonIntraMatrix = (seq[11] & 0x01) != 0;
  if ((seq[11] & 0x02) != 0) {
    headerBytes += 64;
    if (at + headerBytes > kPacketBytes) return -4;
    nonIntraMatrix = (seq[headerBytes - 1] & 0x01) != 0;
  }
  if (nonIntraMatrix) headerBytes += 64;
  const int extensionAt = at + headerBytes;
  if (extensionAt + 4 > kPacketBytes) return -4;
  const uint8_t* ext = pPacket + extensionAt;
  if (!StartCodeAt(ext, 0xB5)) return -6;
  if (extensionAt + 10 > kPacketBytes) return -4;
  // Another extension here (its identifier is not 1) is no sequence extension.
  if ((ext[4] >> 4) != 0x01) return -6;

  VideoEsInfo info = *pInfo;
  CopyPesStart(pes, &info);
  const int horizontal = (seq[4] << 4) | (seq[5] >> 4);
  const int vertical = ((seq[5] & 0x0F) << 8) | seq[6];
  const int frameRateCode = seq[7] & 0x0F;
  const uint32_t bitRateValue = (static_cast<uint32_t>(seq[8]) << 10) | (seq[9] << 2) | (seq[10] >> 6);
  const int horizontalExtension = ((ext[5] & 0x01) << 1) | (ext[6] >> 7);
  const int verticalExtension = (ext[6] >> 5) & 0x03;
  const uint32_t bitRateExtension = (static_cast<uint32_t>(ext[6] & 0x1F) << 7) | (ext[7] >> 1);
  info.wHorizontalSize = static_cast<uint16_t>((horizontalExtension << 12) | horizontal);
  info.wVerticalSize = static_cast<uint16_t>((verticalExtension << 12) | vertical);
  info.nAspectRatio = static_cast<uint8_t>(seq[7] >> 4);
  info.dFrameRate = frameRateCode <= 8 ? kFrameRates[frameRateCode] : -1;
  // 30 bits of 400 bit/s units exceed 32 bits: the largest rates are held at
  // the top of the field.
  const uint64_t bitRate = ((static_cast<uint64_t>(bitRateExtension) << 18) | bitRateValue) * 400u;
  info.dwBitRate = bitRate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bitRate);
  info.nProfile = static_cast<uint8_t>(ext[4] & 0x0F);
  info.nLevel = static_cast<uint8_t>(ext[5] >> 4);
  info.nChromaFormat = static_cast<uint8_t>((ext[5] >> 1) & 0x03);
  info.bValid = 1;
  info.bScrambled = 0;
  *pInfo = info;
  return 1;
}

int CPsiSectionFilter::ParseAudioEsHeader(const uint8_t* pPacket, AudioEsInfo* pInfo) {
  PesStart pes;
  const int result = BeginEsHeader(pPacket, pInfo, &pes);
  if (result != 1 || pes.nEsOffset < 0) return result;

  if (pes.nEsOffset + 4 > kPacketBytes) return -4;
  const uint8_t* frame = pPacket + pes.nEsOffset;
  if (frame[0] != 0xFF || frame[1] < 0xF0) return -5;
  // layer bits 01, 10, 11: layer 3, 2, 1; 00 is reserved and no audio header.
  const int layerBits = (frame[1] >> 1) & 0x03;
  if (layerBits == 0) return -5;

  AudioEsInfo info = *pInfo;
  CopyPesStart(pes, &info);
  info.nLayer = static_cast<uint8_t>(4 - layerBits);
  info.wBitRate = kAudioBitRates[info.nLayer - 1][frame[2] >> 4];
  info.nSamplingFrequency = static_cast<uint8_t>((frame[2] >> 2) & 0x03);
  info.nMode = static_cast<uint8_t>(frame[3] >> 6);
  info.bValid = 1;
  info.bScrambled = 0;
  *pInfo = info;
  return 1;
}
