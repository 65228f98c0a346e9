// The blank-macroblock scan: walks the video headers of a buffer like
// ParseVideoHeaders and marks the macroblocks of intra-coded pictures whose
// DC colour is black or mid grey, for the side-bar search.
#pragma once

#include <cstdint>

#include "sdk/ts/BitStream.h"
#include "sdk/tstools/VideoHeaderParser.h"

// Words 0 to 66: word A of macroblock rows 0 to 66 (left and right edge
// regions); 67 to 133: word B of the same rows (middle region); 134 and 135 the
// horizontal and vertical size of the last sequence header (1088 for a coded
// 1080); 136 macroblock columns; 137 macroblock rows (one less for 1088).
// A set bit means the macroblock was never found blank; the caller sets words
// 0 to 133 to all ones before a scan, the scan only clears bits.
struct BlankMacroblockMap {
  uint32_t dwWords[138];
};
static_assert(sizeof(BlankMacroblockMap) == 552, "the map is 138 words");

constexpr int kBlankMapRows = 67;
constexpr int kBlankMapWordB = 67;
constexpr int kBlankMapHorizontalSize = 134;
constexpr int kBlankMapVerticalSize = 135;
constexpr int kBlankMapColumns = 136;
constexpr int kBlankMapMacroblockRows = 137;

// Scans the whole buffer; pSequence may be null. No result.
void ScanBlankMacroblocks(const uint8_t* pData, int nLength, VideoSequenceInfo* pSequence, BlankMacroblockMap* pMap);

// Decodes the slice whose start code value (1 to 0xAF) was just read, like the
// intra slice decoder, and marks its blank macroblocks. False when a code
// cannot be decoded or the slice holds what this decoder does not render.
bool ScanSliceBlankMacroblocks(BitStreamState& state, int nSliceCode, bool bFullDecode, const VideoSequenceInfo& sequence,
                               const VideoPictureInfo& picture, BlankMacroblockMap& map);

// The colour test of one macroblock on its four pixels: blank when the ORs of
// the red, the green and the blue values are all at most 7, or all from 104
// to 111.
bool IsBlankMacroblockColour(const uint8_t red[4], const uint8_t green[4], const uint8_t blue[4]);

// The DC colour of one pixel, intra DC precision p: y' = (Y - 16 x 2^p) /
// (219 x 2^p), b' and r' = (C - 128 x 2^p) / (224 x 2^p) in single precision,
// then the conversion to red, green and blue, each x 255, truncated and
// clamped to 0..255. Fills rgb[0..2] with red, green, blue.
void DcColourToRgb(int nY, int nCb, int nCr, int nPrecision, uint8_t rgb[3]);
