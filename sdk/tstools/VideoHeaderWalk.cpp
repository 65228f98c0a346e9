/*
 * Reads MPEG-2 sequence and picture headers, with the extensions behind them, out of a memory
 * buffer into two flat records. A derived walk calls Start once, then loops on NextStartCode and
 * calls the field reader that fits the value byte, followed by ReadExtensions for the same group.
 * One bit reader serves all of this, and each search begins at m_nPosition plus the bytes it has
 * consumed, so the two must change together. The records are cleared only at construction, so a
 * field that a later header does not carry keeps its earlier value.
 */
#include "sdk/tstools/VideoHeaderWalk.h"

#include <algorithm>
#include <cstring>

namespace {

void SetFlag(uint32_t& flags, int bit, uint32_t value) {
  flags = (flags & ~(1u << bit)) | ((value & 1u) << bit);
}

// Moves bit 14 up to bit 31 so that the shift back copies the sign: 0x7FFF becomes -1 and 0x4000
// becomes -16384.
int32_t SignExtend15(uint32_t value) {
  return static_cast<int32_t>(value << 17) >> 17;
}

// Keeps the 64 values in the order in which the stream carries them.
void ReadMatrix(BitStreamState& state, uint8_t* matrix) {
  for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint8_t>(GetBits(state, 8));
}

}  // namespace

CVideoHeaderWalk::CVideoHeaderWalk(const uint8_t* pData, int nLength, VideoSequenceInfo& sequence)
    : m_pData(pData), m_nLength(nLength), m_sequence(sequence) {
  // The caller's record is cleared even when the buffer is null or empty, so no values from an
  // earlier parse remain in it.
  std::memset(&m_sequence, 0, sizeof m_sequence);
  std::memset(&m_picture, 0, sizeof m_picture);
  std::memset(&m_state, 0, sizeof m_state);
}

bool CVideoHeaderWalk::Start() {
  if (m_pData == nullptr) return false;
  // A negative length must not reach SetReader, where the cast to size_t would make it huge. Start
  // still returns true then, and NextStartCode returns false.
  if (m_nLength > 0) SetReader(0);
  return true;
}

// Reading the value byte also moves the next search past it: with 00 00 01 B3 at offset 0,
// m_nPosition becomes 3, one byte is consumed and the search resumes at offset 4.
bool CVideoHeaderWalk::NextStartCode(uint32_t* pValue) {
  if (m_pData == nullptr || !FindNextStartCode(m_state, m_pData, &m_nPosition, m_nLength)) return false;
  *pValue = GetBits(m_state, 8);
  return true;
}

void CVideoHeaderWalk::SetReader(int nPosition) {
  m_nPosition = nPosition;
  BitStreamInit(m_state, const_cast<uint8_t*>(m_pData) + nPosition, static_cast<size_t>(m_nLength - nPosition), false);
}

void CVideoHeaderWalk::ReadSequenceHeaderFields() {
  VideoSequenceInfo& s = m_sequence;
  s.dwMarker = 0x1B3;
  s.dwHorizontalSize = Bits(12);
  s.dwVerticalSize = Bits(12);
  s.nAspectRatio = static_cast<uint8_t>(Bits(4));
  s.nFrameRateCode = static_cast<uint8_t>(Bits(4));
  s.dwBitRate = Bits(18);
  Marker();
  s.dwVbvBufferSize = Bits(10);
  SetFlag(s.dwFlags, 0, Bits(1));
  const uint32_t loadIntra = Bits(1);
  SetFlag(s.dwFlags, 1, loadIntra);
  // A matrix that is not loaded stays as it was, zero at first, with no default filled in; flag
  // bits 1 and 2 tell whether the latest header brought one.
  if (loadIntra != 0) ReadMatrix(m_state, s.intraQuantiserMatrix);
  const uint32_t loadNonIntra = Bits(1);
  SetFlag(s.dwFlags, 2, loadNonIntra);
  if (loadNonIntra != 0) ReadMatrix(m_state, s.nonIntraQuantiserMatrix);
}

void CVideoHeaderWalk::ReadPictureHeaderFields() {
  VideoPictureInfo& p = m_picture;
  p.dwMarker = 0x100;
  p.dwTemporalReference = Bits(10);
  p.nPictureCodingType = static_cast<uint8_t>(Bits(3));
  p.dwVbvDelay = Bits(16);
  if (p.nPictureCodingType == 2 || p.nPictureCodingType == 3) {
    SetFlag(p.dwFlags, 0, Bits(1));
    p.nForwardFCode = static_cast<uint8_t>(Bits(3));
  }
  if (p.nPictureCodingType == 3) {
    SetFlag(p.dwFlags, 1, Bits(1));
    p.nBackwardFCode = static_cast<uint8_t>(Bits(3));
  }
  while (Bits(1) == 1) SkipBits(m_state, 8);  // extra_information_picture
}

void CVideoHeaderWalk::ReadExtensions(Group group) {
  while (FindNextStartCode(m_state, m_pData, &m_nPosition, m_nLength)) {
    if (Bits(8) == 0xB5) {
      const uint32_t id = Bits(4);
      if (group == Group::kSequence ? ReadSequenceExtension(id) : ReadPictureExtension(id)) continue;
    }
    // m_nPosition is on the value byte, so 4 back is one byte before the prefix and NextStartCode
    // finds the same code again. A prefix at offset 0 gives 3 - 4 = -1, hence the clamp.
    SetReader(std::max(m_nPosition - 4, 0));
    return;
  }
}

bool CVideoHeaderWalk::ReadSequenceExtension(uint32_t id) {
  VideoSequenceInfo& s = m_sequence;
  if (id == 1) {
    s.nSequenceExtensionId = 1;
    s.nProfileAndLevel = static_cast<uint8_t>(Bits(8));
    SetFlag(s.dwFlags, 3, Bits(1));
    s.nChromaFormat = static_cast<uint8_t>(Bits(2));
    s.nHorizontalSizeExtension = static_cast<uint8_t>(Bits(2));
    s.nVerticalSizeExtension = static_cast<uint8_t>(Bits(2));
    s.dwBitRateExtension = Bits(12);
    Marker();
    s.nVbvBufferSizeExtension = static_cast<uint8_t>(Bits(8));
    SetFlag(s.dwFlags, 4, Bits(1));
    s.nFrameRateExtensionN = static_cast<uint8_t>(Bits(2));
    s.nFrameRateExtensionD = static_cast<uint8_t>(Bits(5));
    // The header's values sit in the low bits; merging twice gives the same sizes.
    s.dwHorizontalSize = (s.dwHorizontalSize & 0xFFF) | static_cast<uint32_t>(s.nHorizontalSizeExtension) << 12;
    // A header value of 224 with extension 1 gives 4096 + 224 = 4320.
    s.dwVerticalSize = (s.dwVerticalSize & 0xFFF) | static_cast<uint32_t>(s.nVerticalSizeExtension) << 12;
    s.dwBitRate = (s.dwBitRate & 0x3FFFF) | s.dwBitRateExtension << 18;
    s.dwVbvBufferSize = (s.dwVbvBufferSize & 0x3FF) | static_cast<uint32_t>(s.nVbvBufferSizeExtension) << 10;
    return true;
  }
  if (id == 5) {
    s.nScalableExtensionId = 5;
    s.nScalableMode = static_cast<uint8_t>(Bits(2));
    s.nLayerId = static_cast<uint8_t>(Bits(4));
    if (s.nScalableMode == 1) {
      s.dwLowerLayerHorizontalSize = Bits(14);
      Marker();
      s.dwLowerLayerVerticalSize = Bits(14);
      s.nHorizontalSubsamplingM = static_cast<uint8_t>(Bits(5));
      s.nHorizontalSubsamplingN = static_cast<uint8_t>(Bits(5));
      s.nVerticalSubsamplingM = static_cast<uint8_t>(Bits(5));
      s.nVerticalSubsamplingN = static_cast<uint8_t>(Bits(5));
    } else if (s.nScalableMode == 3) {
      const uint32_t muxEnable = Bits(1);
      SetFlag(s.dwFlags, 5, muxEnable);
      if (muxEnable != 0) SetFlag(s.dwFlags, 6, Bits(1));
      s.nPictureMuxOrder = static_cast<uint8_t>(Bits(3));
      s.nPictureMuxFactor = static_cast<uint8_t>(Bits(3));
    }
    return true;
  }
  return false;
}

bool CVideoHeaderWalk::ReadPictureExtension(uint32_t id) {
  VideoPictureInfo& p = m_picture;
  switch (id) {
    case 3: {
      p.nQuantMatrixExtensionId = 3;
      uint8_t* matrices[4] = {p.intraQuantiserMatrix, p.nonIntraQuantiserMatrix, p.chromaIntraQuantiserMatrix,
                              p.chromaNonIntraQuantiserMatrix};
      for (int i = 0; i < 4; ++i) {
        const uint32_t load = Bits(1);
        SetFlag(p.dwFlags, 14 + i, load);
        if (load != 0) ReadMatrix(m_state, matrices[i]);
      }
      return true;
    }
    case 8: {
      p.nCodingExtensionId = 8;
      for (uint8_t& code : p.fCodes) code = static_cast<uint8_t>(Bits(4));
      p.nIntraDcPrecision = static_cast<uint8_t>(Bits(2));
      p.nPictureStructure = static_cast<uint8_t>(Bits(2));
      // Ten one-bit flags go to bits 2 to 11 in stream order; the last one decides whether the
      // composite fields follow.
      for (int bit = 2; bit <= 11; ++bit) SetFlag(p.dwFlags, bit, Bits(1));
      if ((p.dwFlags & (1u << 11)) != 0) {  // composite_display_flag
        SetFlag(p.dwFlags, 12, Bits(1));
        p.nFieldSequence = static_cast<uint8_t>(Bits(3));
        SetFlag(p.dwFlags, 13, Bits(1));
        p.nBurstAmplitude = static_cast<uint8_t>(Bits(7));
        p.nSubCarrierPhase = static_cast<uint8_t>(Bits(8));
      }
      return true;
    }
    case 9:
      p.nSpatialScalableExtensionId = 9;
      p.dwLowerLayerTemporalReference = Bits(10);
      Marker();
      p.nLowerLayerHorizontalOffset = SignExtend15(Bits(15));
      Marker();
      p.nLowerLayerVerticalOffset = SignExtend15(Bits(15));
      p.nWeightCodeTableIndex = static_cast<uint8_t>(Bits(2));
      SetFlag(p.dwFlags, 18, Bits(1));
      SetFlag(p.dwFlags, 19, Bits(1));
      return true;
    case 10:
      p.nTemporalScalableExtensionId = 10;
      p.nReferenceSelectCode = static_cast<uint8_t>(Bits(2));
      p.dwForwardTemporalReference = Bits(10);
      Marker();
      p.dwBackwardTemporalReference = Bits(10);
      return true;
    // The id bits are already consumed here; ReadExtensions undoes that by moving the reader back.
    default:
      return false;
  }
}

