#include "sdk/tstools/BlankMacroblockScan.h"

#include <algorithm>
#include <cstring>

#include "platform/win/Kernel.h"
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
  struct Marker {
    BlankMacroblockMap& map;
    int nChromaFormat;
    int p;
  } marker{map, sequence.nChromaFormat, picture.nIntraDcPrecision & 3};
  // The slice is decoded as for the thumbnail; each macroblock's four pixels
  // decide whether it is blank.
  const SliceMacroblockSink mark = [](void* pContext, const SliceMacroblock& mb) {
    const Marker& marker = *static_cast<const Marker*>(pContext);
    uint8_t red[4], green[4], blue[4];
    for (int k = 0; k < 4; ++k) {
      const int cb = marker.nChromaFormat == 3 ? 4 + 2 * k : 4;
      uint8_t rgb[3];
      DcColourToRgb(mb.pDc[k], mb.pDc[cb], mb.pDc[cb + 1], marker.p, rgb);
      red[k] = rgb[0], green[k] = rgb[1], blue[k] = rgb[2];
    }
    if (!IsBlankMacroblockColour(red, green, blue)) return;
    const uint32_t mbColumns = marker.map.dwWords[kBlankMapColumns];
    if (mbColumns == 0 || mb.nAddress < 0) return;
    const uint64_t a = static_cast<uint64_t>(mb.nAddress);
    const uint64_t mbRow = a / mbColumns;
    if (mbRow < kBlankMapRows) ClearRegionBit(marker.map, static_cast<uint32_t>(mbRow), static_cast<uint32_t>(a % mbColumns));
  };
  return WalkSliceMacroblocks(state, nSliceCode, bFullDecode, sequence, picture, mark, &marker);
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
