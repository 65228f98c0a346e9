// The MPEG-2 intra slice decoder: paints the DC values of the slices of an
// intra-coded picture into a thumbnail at one eighth of the coded size, with
// the variable-length decoders of the macroblock layer (ISO/IEC 13818-2
// Annex B, tables named by number).
#pragma once

#include <cstdint>

#include "sdk/ts/BitStream.h"
#include "sdk/tstools/VideoHeaderParser.h"

// Flag bits of MacroblockInfo::dwFlags.
enum : uint32_t {
  kMacroblockQuant = 1u << 0,
  kMacroblockMotionForward = 1u << 1,
  kMacroblockMotionBackward = 1u << 2,
  kMacroblockPattern = 1u << 3,
  kMacroblockIntra = 1u << 4,
  kMacroblockWeightCodeFlag = 1u << 5,
};

struct MacroblockInfo {
  uint32_t dwFlags;
  uint8_t nWeightCode;
  uint8_t nFrameMotionType;
  uint8_t nFieldMotionType;
  uint8_t nMotionVectorCount;
  uint8_t nVectorFormat;  // mv_format: 0 field, 1 frame
  uint8_t nDualPrime;
  uint8_t fieldSelects[4];  // motion_vertical_field_select [0][0], [0][1], [1][0], [1][1]
  int32_t motionCodes[8];   // motion_code[r][s][t], r outermost
  uint32_t motionResiduals[8];
  int32_t dmVectors[2];
  uint32_t dwDctType;
};

// Table B-1; the escape code also reads as 33.
bool ReadMacroblockAddressIncrement(BitStreamState& state, int* pIncrement);
// Tables B-2 to B-4 by coding type 1 to 3, B-5 in spatial scalable mode (1)
// for intra pictures; sets the flag bits above.
bool ReadMacroblockType(BitStreamState& state, uint32_t* pFlags, int nPictureCodingType, int nScalableMode);
// Table B-9.
bool ReadCodedBlockPattern(BitStreamState& state, int* pPattern);
// Tables B-12 and B-13: dct_dc_size 0 to 11.
int ReadDcSizeLuminance(BitStreamState& state);
int ReadDcSizeChrominance(BitStreamState& state);
// Table B-14, or B-15 when bIntraVlcFormat; nIndex 0 takes the first-coefficient
// code of B-14. On success either *pEndOfBlock or a run and a signed level.
bool ReadDctCoefficient(BitStreamState& state, int nIndex, bool bIntraVlcFormat, bool* pEndOfBlock, int* pRun,
                        int* pLevel);
// Steps over the AC codes of a block up to and including its end of block.
bool SkipBlockCoefficients(BitStreamState& state, bool bNotFirst, bool bIntraVlcFormat, const MacroblockInfo& macroblock);
// Table B-10.
bool ReadMotionCode(BitStreamState& state, int* pValue);
bool ReadMotionVector(BitStreamState& state, int r, int s, const VideoPictureInfo& picture, MacroblockInfo& macroblock);
bool ReadMotionVectors(BitStreamState& state, int s, const VideoPictureInfo& picture, MacroblockInfo& macroblock);

// One decoded macroblock of a slice: its address (row x columns + column
// while the slice stays on its row), the slice's macroblock row, the column,
// and the DC value of each block (blocks 0 to 3 luminance, then Cb and Cr
// alternating), taken from the inverse DCT's outputs in full decode.
struct SliceMacroblock {
  int64_t nAddress;
  int64_t nRow;
  int64_t nColumn;
  const int16_t* pDc;  // 12 values; as many as the chroma format has blocks are set
};
using SliceMacroblockSink = void (*)(void* pContext, const SliceMacroblock& macroblock);

// The slice header and macroblock layer of DecodeSlice, handing every decoded
// macroblock to sink (which may be null); the results of DecodeSlice.
bool WalkSliceMacroblocks(BitStreamState& state, int nSliceCode, bool bFullDecode, const VideoSequenceInfo& sequence,
                          const VideoPictureInfo& picture, SliceMacroblockSink sink, void* pContext);

// Decodes the slice whose start code value nSliceCode (1 to 0xAF) was just
// read; the reader state stands on the first bit of the slice header and is
// left wherever the slice ended. pThumbnail may be null. False when a code
// cannot be decoded or the slice holds what the decoder does not render
// (non-intra or pattern macroblocks, the reserved motion type, no chroma
// format, fewer than 16 columns); true when the slice ended normally.
bool DecodeSlice(BitStreamState& state, int nSliceCode, bool bFullDecode, ThumbnailImage* pThumbnail,
                 const VideoSequenceInfo& sequence, const VideoPictureInfo& picture);

// The thumbnail colour of one luminance DC with its chrominance DCs at intra
// DC precision p: blue, green, red.
void ThumbnailColour(int nY, int nCb, int nCr, int p, uint8_t bgr[3]);
