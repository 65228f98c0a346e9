#include "sdk/tstools/BlankMacroblockScan.h"

#include <algorithm>
#include <cstring>

#include "platform/win/Kernel.h"
#include "sdk/tstools/BlankMacroblockVlc.h"
#include "sdk/tstools/VideoHeaderWalk.h"
#include "sdk/tstools/SliceDecoder.h"

namespace {

// One call of ScanBlankMacroblocks: the header walk of ParseVideoHeaders
// without a thumbnail or a row limit, setting the map's size words at each
// sequence header.
class BlankScan : private CVideoHeaderWalk {
 public:
  BlankScan(const uint8_t* pData, int nLength, VideoSequenceInfo& sequence, BlankMacroblockMap& map)
      : CVideoHeaderWalk(pData, nLength, sequence), m_map(map) {}

  void Run() {
    Start();
    uint32_t v = 0;
    while (NextStartCode(&v)) {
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
  void ReadSequenceHeader() {
    ReadSequenceHeaderFields();
    const VideoSequenceInfo& s = m_sequence;
    const uint32_t height = s.dwVerticalSize == 1080 ? 1088 : s.dwVerticalSize;
    m_map.dwWords[kBlankMapHorizontalSize] = s.dwHorizontalSize;
    m_map.dwWords[kBlankMapVerticalSize] = height;
    m_map.dwWords[kBlankMapColumns] = s.dwHorizontalSize / 16;
    m_map.dwWords[kBlankMapMacroblockRows] = height / 16 - (height == 1088 ? 1 : 0);
    ReadExtensions(Group::kSequence);
  }

  void ReadPictureHeader() {
    ReadPictureHeaderFields();
    ReadExtensions(Group::kPicture);
    m_bIntraPicture = m_picture.nPictureCodingType == 1;
  }

  BlankMacroblockMap& m_map;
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
  // The thumbnail's colour, so that the scan marks what the thumbnail shows.
  uint8_t bgr[3];
  ThumbnailColour(nY, nCb, nCr, nPrecision, bgr);
  rgb[0] = bgr[2];
  rgb[1] = bgr[1];
  rgb[2] = bgr[0];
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
