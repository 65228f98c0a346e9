// Picture helpers of the video renderer: packed 4:2:2 lines worked in 16-byte
// SSE2 blocks (strides and line lengths in bytes; a count of blocks is the
// length divided by 16, rounded down). Sources need not be 16-byte aligned.
// A helper whose checks fail returns 0 and leaves its destination unchanged.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

namespace qmfilters {

// The blends work on pairs of blocks where the processor has AVX2 (the same
// results); false keeps them on single SSE2 blocks. Returns the previous choice.
bool UseWideBlocks(bool bWide);

// Copies dwWords / 4 blocks of 16 bytes; nothing when the count or a pointer is null.
void CopyBlocks(void* pDst, const void* pSrc, uint32_t dwWords);

// Source line k to destination line k + 1 for k = 0 to height - 2, width / 8
// blocks per line, one stride for both; destination line 0 keeps its bytes.
int CopyFrame(const BYTE* pSrc, BYTE* pDst, int nWidth, int nHeight, int nStride);

// Keeps the source lines of one field (1: the even lines, 2: the odd lines) and
// fills each line of the other field with the rounded byte average of the kept
// lines above and below it; a line with a kept line on one side only is copied
// from the source. Strides and line bytes must be multiples of 16.
int FieldInterpolate(BYTE* pDst, const BYTE* pSrc, int nSrcStride, int nDstStride, int nField, int nLineBytes,
                     int nLines);

// Every byte of the chosen lines (0 all, 1 even, 2 odd) := (A x weight +
// B x (255 - weight)) >> 8. Strides and line bytes multiples of 16, an even
// line count, a weight of 0 to 255.
int FieldBlend(BYTE* pDst, const BYTE* pA, const BYTE* pB, int nField, int nWeight, int nSrcStride, int nDstStride,
               int nLineBytes, int nLines);

// FieldBlend over all lines of width pixels (2 x width bytes).
int Blend(BYTE* pDst, const BYTE* pA, const BYTE* pB, int nWeight, int nSrcStride, int nDstStride, int nWidth,
          int nLines);

// Destination lines 0, 2, 4 ... from the first frame, 1, 3, 5 ... from the second.
int Weave(BYTE* pDst, const BYTE* pFirst, const BYTE* pSecond, int nSrcStride, int nDstStride, int nLineBytes,
          int nLines);

// Bytes of CopyRect's second scratch frame: one weight word per pixel of 720 x 576.
inline constexpr int64_t kWeightScratchBytes = 829440;
// Bytes of CopyRect's first scratch frame (a work frame).
inline constexpr int64_t kWorkFrameBytes = 1658880;

// Copies the source rectangle line by line to (nDstX, nDstY). The left edge is
// rounded down to an even pixel and an odd width loses one pixel; an odd top is
// rounded up with one line less, and a top at or below the source height
// becomes its last line; odd destination coordinates are rounded down. With a
// weight plane (one word per pixel of the adjusted rectangle, 0 to 255, larger
// values taken as 255) every destination byte becomes (source x weight +
// destination x (255 - weight)) >> 8: in place when the source left, the
// destination left and the width are multiples of 8 pixels; otherwise the
// rectangle goes to the first scratch frame (nDstStride x nDstHeight bytes at
// most kWorkFrameBytes) and the weights to the second (zeroed here, the
// destination at most kWeightScratchBytes / 2 pixels), and whole destination
// lines are blended. Returns 1, also when the rectangle is under 2 pixels wide
// or under 1 line (nothing is done); 0 when it does not fit the source or the
// destination, or when scratch frames are needed and missing.
int CopyRect(const BYTE* pSrc, int nSrcWidth, int nSrcHeight, int nSrcStride, const RECT& rcSource,
             const WORD* pWeights, BYTE* pDst, int nDstStride, int nDstWidth, int nDstHeight, int nDstX, int nDstY,
             BYTE* pScratch1, BYTE* pScratch2);

}  // namespace qmfilters
