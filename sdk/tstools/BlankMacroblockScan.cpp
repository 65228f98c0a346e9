#include "sdk/tstools/BlankMacroblockScan.h"

#include <algorithm>
#include <cstring>

#include "platform/win/Kernel.h"
#include "sdk/tstools/BlankMacroblockVlc.h"

namespace {

// The header walk of the scan: the same reading of the sequence and picture
// headers and their extensions as ParseVideoHeaders, without a thumbnail or a
// row limit, setting the map's size words at each sequence header.
void SetFlag(uint32_t& flags, int bit, uint32_t value) {
  flags = (flags & ~(1u << bit)) | ((value & 1u) << bit);
}

int32_t SignExtend15(uint32_t value) {
  return static_cast<int32_t>(value << 17) >> 17;
}

void ReadMatrix(BitStreamState& state, uint8_t* matrix) {
  for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint8_t>(GetBits(state, 8));
}

// One call of ParseVideoHeaders: the reader, the buffer position and the
// records belong to it alone.
class BlankScan {
 public:
  BlankScan(const uint8_t* pData, int nLength, VideoSequenceInfo& sequence, BlankMacroblockMap& map)
      : m_pData(pData), m_nLength(nLength), m_sequence(sequence), m_map(map) {
    std::memset(&m_sequence, 0, sizeof m_sequence);
    std::memset(&m_picture, 0, sizeof m_picture);
    std::memset(&m_state, 0, sizeof m_state);
  }

  void Run() {
    if (m_pData != nullptr && m_nLength > 0) SetReader(0);
    while (m_pData != nullptr && FindNextStartCode(m_state, m_pData, &m_nPosition, m_nLength)) {
      const uint32_t v = GetBits(m_state, 8);
      if (v == 0x00) {
        ReadPictureHeader();
      } else if (v == 0xB3) {
        ReadSequenceHeader();
      } else if (v >= 0x01 && v <= 0xAF) {
        // Only the slices of the current picture, and only while it is intra-coded.
        if (m_bIntraPicture && m_sequence.dwMarker == 0x1B3 && m_picture.dwMarker == 0x100) {
          // A failed slice is ignored; the search goes on from wherever it left the reader.
          (void)ScanSliceBlankMacroblocks(m_state, static_cast<int>(v), false, m_sequence, m_picture, m_map);
        }
      }
    }
  }

 private:
  enum class Group { kSequence, kPicture };

  void SetReader(int nPosition) {
    m_nPosition = nPosition;
    BitStreamInit(m_state, const_cast<uint8_t*>(m_pData) + nPosition, static_cast<size_t>(m_nLength - nPosition), false);
  }

  uint32_t Bits(int n) { return GetBits(m_state, n); }
  void Marker() { SkipBits(m_state, 1); }

  void ReadSequenceHeader() {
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
    if (loadIntra != 0) ReadMatrix(m_state, s.intraQuantiserMatrix);
    const uint32_t loadNonIntra = Bits(1);
    SetFlag(s.dwFlags, 2, loadNonIntra);
    if (loadNonIntra != 0) ReadMatrix(m_state, s.nonIntraQuantiserMatrix);
    const uint32_t height = s.dwVerticalSize == 1080 ? 1088 : s.dwVerticalSize;
    m_map.dwWords[kBlankMapHorizontalSize] = s.dwHorizontalSize;
    m_map.dwWords[kBlankMapVerticalSize] = height;
    m_map.dwWords[kBlankMapColumns] = s.dwHorizontalSize / 16;
    m_map.dwWords[kBlankMapMacroblockRows] = height / 16 - (height == 1088 ? 1 : 0);
    ReadExtensions(Group::kSequence);
  }

  void ReadPictureHeader() {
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
    ReadExtensions(Group::kPicture);
    m_bIntraPicture = p.nPictureCodingType == 1;
  }

  // The extensions right behind a header. Any other start code or extension
  // id is left for the main loop: the reader goes back before its prefix.
  void ReadExtensions(Group group) {
    while (FindNextStartCode(m_state, m_pData, &m_nPosition, m_nLength)) {
      if (Bits(8) == 0xB5) {
        const uint32_t id = Bits(4);
        if (group == Group::kSequence ? ReadSequenceExtension(id) : ReadPictureExtension(id)) continue;
      }
      SetReader(std::max(m_nPosition - 4, 0));
      return;
    }
  }

  bool ReadSequenceExtension(uint32_t id) {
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

  bool ReadPictureExtension(uint32_t id) {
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
      default:
        return false;
    }
  }

  const uint8_t* m_pData;
  int m_nLength;
  VideoSequenceInfo& m_sequence;
  BlankMacroblockMap& m_map;
  VideoPictureInfo m_picture;
  BitStreamState m_state;
  int m_nPosition = 0;
  bool m_bIntraPicture = false;
};

// Clears the region bit of macroblock column c in row r (r below 67).
void ClearRegionBit(BlankMacroblockMap& map, uint32_t r, uint32_t c) {
  const bool wide = map.dwWords[kBlankMapHorizontalSize] == 1920;
  const uint32_t leftEnd = wide ? 14 : 10, middleFirst = wide ? 44 : 24, middleLast = wide ? 76 : 56;
  const uint32_t rightFirst = wide ? 105 : 70, rightShift = wide ? 89 : 54;
  if (c <= leftEnd) {
    map.dwWords[r] &= ~(1u << c);
  } else if (c >= middleFirst && c <= middleLast) {
    map.dwWords[kBlankMapWordB + r] &= ~(1u << (c % 32));
  } else if (c >= rightFirst) {
    map.dwWords[r] &= ~(1u << ((c - rightShift) % 32));
  }
}

}  // namespace

bool IsBlankMacroblockColour(const uint8_t red[4], const uint8_t green[4], const uint8_t blue[4]) {
  const uint32_t r = red[0] | red[1] | red[2] | red[3];
  const uint32_t g = green[0] | green[1] | green[2] | green[3];
  const uint32_t b = blue[0] | blue[1] | blue[2] | blue[3];
  if (r <= 7 && g <= 7 && b <= 7) return true;
  const auto grey = [](uint32_t v) { return v >= 104 && v <= 111; };
  return grey(r) && grey(g) && grey(b);
}

void DcColourToRgb(int nY, int nCb, int nCr, int nPrecision, uint8_t rgb[3]) {
  const float scale = static_cast<float>(1 << nPrecision);
  const float y = (static_cast<float>(nY) - 16.0f * scale) / (219.0f * scale);
  const float cb = (static_cast<float>(nCb) - 128.0f * scale) / (224.0f * scale);
  const float cr = (static_cast<float>(nCr) - 128.0f * scale) / (224.0f * scale);
  const float values[3] = {y + 0.0007f * cb + 1.5751f * cr, 0.9998f * y - 0.1873f * cb - 0.458f * cr,
                           1.0018f * y + 1.8556f * cb + 0.001f * cr};
  for (int i = 0; i < 3; ++i) {
    const float v = values[i] * 255.0f;
    // Truncation toward zero, then the clamp (the range test first keeps the
    // conversion defined for any input).
    rgb[i] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int>(v));
  }
}

bool ScanSliceBlankMacroblocks(BitStreamState& state, int nSliceCode, bool bFullDecode, const VideoSequenceInfo& sequence,
                               const VideoPictureInfo& picture, BlankMacroblockMap& map) {
  // What this decoder renders: the intra macroblocks of I pictures, 4:2:0,
  // 4:2:2 or 4:4:4, at least one macroblock wide, outside the scalable modes.
  // The DC-only colour is all the scan looks at, so no coefficient beyond the
  // DC is computed either way.
  (void)bFullDecode;
  const int blockCount = sequence.nChromaFormat == 1 ? 6 : sequence.nChromaFormat == 2 ? 8 : sequence.nChromaFormat == 3 ? 12 : 0;
  const uint32_t columns = sequence.dwHorizontalSize / 16;
  if (picture.nPictureCodingType != 1 || blockCount == 0 || columns == 0 || nSliceCode < 1 || nSliceCode > 0xAF) return false;
  if (sequence.nScalableExtensionId == 5 && (sequence.nScalableMode == 1 || sequence.nScalableMode == 2)) return false;
  const int precision = picture.nIntraDcPrecision & 3;
  const bool fieldPicture = picture.nPictureStructure == 1 || picture.nPictureStructure == 2;
  const bool framePredFrameDct = (picture.dwFlags & (1u << 3)) != 0;
  const bool concealment = (picture.dwFlags & (1u << 4)) != 0;
  const bool intraVlcFormat = (picture.dwFlags & (1u << 6)) != 0;

  // Slice header.
  int32_t predictor[3];
  const auto resetPredictors = [&] { predictor[0] = predictor[1] = predictor[2] = 128 << precision; };
  resetPredictors();
  uint32_t verticalExtension = 0;
  if (sequence.dwVerticalSize > 2800) verticalExtension = GetBits(state, 3);
  if (sequence.nScalableExtensionId == 5 && sequence.nScalableMode == 0) SkipBits(state, 7);  // priority_breakpoint
  SkipBits(state, 5);                                                                          // quantiser_scale_code
  if (GetBits(state, 1) == 1) {
    SkipBits(state, 8);  // intra_slice, slice_picture_id_enable, slice_picture_id
    while (GetBits(state, 1) == 1) SkipBits(state, 8);
  }

  const int64_t row = nSliceCode - 1 + 128 * static_cast<int64_t>(verticalExtension);
  int64_t address = row * columns - 1;
  int16_t dc[12] = {};
  do {
    int increment = 0;
    while (ShowBits(state, 11) == 0x008) {
      SkipBits(state, 11);
      increment += 33;
    }
    int code = 0;
    if (!blank_vlc::ReadMacroblockAddressIncrement(state, &code)) return false;
    increment += code;
    address += increment;

    uint32_t flags = 0;
    if (!blank_vlc::ReadIntraMacroblockType(state, &flags)) return false;
    if (!fieldPicture && !framePredFrameDct) SkipBits(state, 1);  // dct_type
    if (increment > 1) resetPredictors();
    if ((flags & 1u) != 0) SkipBits(state, 5);  // quantiser_scale_code
    if (concealment) {
      // One forward vector: frame-based in frame pictures, field-based (with
      // its field select) in field pictures; then the marker bit.
      if (fieldPicture) SkipBits(state, 1);
      for (int t = 0; t < 2; ++t) {
        int motionCode = 0;
        if (!blank_vlc::ReadMotionCode(state, &motionCode)) return false;
        const int fCode = picture.fCodes[t];
        if (fCode != 1 && motionCode != 0) {
          if (fCode < 2 || fCode > 9) return false;
          SkipBits(state, fCode - 1);
        }
      }
      SkipBits(state, 1);
    }
    for (int i = 0; i < blockCount; ++i) {
      const int cc = i < 4 ? 0 : 1 + (i % 2);
      const int size = i < 4 ? blank_vlc::ReadDcSizeLuminance(state) : blank_vlc::ReadDcSizeChrominance(state);
      int32_t differential = 0;
      if (size != 0) {
        const int32_t v = static_cast<int32_t>(GetBits(state, size));
        differential = v < (1 << (size - 1)) ? v + 1 - (1 << size) : v;
      }
      dc[i] = static_cast<int16_t>(predictor[cc] + differential);
      predictor[cc] = dc[i];
      if (!blank_vlc::SkipIntraBlockCoefficients(state, intraVlcFormat)) return false;
    }

    uint8_t red[4], green[4], blue[4];
    for (int k = 0; k < 4; ++k) {
      const int cb = sequence.nChromaFormat == 3 ? dc[4 + 2 * k] : dc[4];
      const int cr = sequence.nChromaFormat == 3 ? dc[5 + 2 * k] : dc[5];
      uint8_t rgb[3];
      DcColourToRgb(dc[k], cb, cr, precision, rgb);
      red[k] = rgb[0], green[k] = rgb[1], blue[k] = rgb[2];
    }
    if (IsBlankMacroblockColour(red, green, blue)) {
      const uint32_t mbColumns = map.dwWords[kBlankMapColumns];
      if (mbColumns != 0 && address >= 0) {
        const uint64_t a = static_cast<uint64_t>(address);
        const uint64_t mbRow = a / mbColumns;
        if (mbRow < kBlankMapRows) ClearRegionBit(map, static_cast<uint32_t>(mbRow), static_cast<uint32_t>(a % mbColumns));
      }
    }
  } while (ShowBits(state, 23) != 0);
  return true;
}

void ScanBlankMacroblocks(const uint8_t* pData, int nLength, VideoSequenceInfo* pSequence, BlankMacroblockMap* pMap) {
  if (pMap == nullptr) {
    OutputDebugString("\n ScanBlankMacroblocks: no map to fill");
    return;
  }
  if ((pData == nullptr && nLength != 0) || nLength < 0) {
    OutputDebugString("\n ScanBlankMacroblocks: no video data to scan (null buffer or negative length)");
    return;
  }
  VideoSequenceInfo local;
  BlankScan scan(pData, nLength, pSequence != nullptr ? *pSequence : local, *pMap);
  scan.Run();
}
