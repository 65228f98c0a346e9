#pragma once

// Row kernels of the overlay blend (32-bit B, G, R, A over 4:2:2), one per
// instruction-set level; all give the same bytes. Rows start 16-byte aligned
// and hold groups x 8 pixels.

#include <cstdint>

namespace qm::imaging::ops {

using BlendOverlayRowsFn = void (*)(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int groups,
                                    int rows);

void BlendOverlayRowsSse2(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int groups, int rows);
void BlendOverlayRowsAvx2(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int groups, int rows);

// The kernel for this processor (AVX2 where present, else SSE2).
BlendOverlayRowsFn SelectBlendOverlayRows();

// Rows of an overlay picture that the blend changes anything in: [first,
// end), the rows holding a pixel whose alpha byte is not 0 (first = end = 0
// when there is none). The blend leaves the other rows of its output as they
// are, so blending only these gives the same bytes.
struct OverlayRows {
    int first;
    int end;
};

// Copies an overlay picture of width x height 32-bit pixels (both pointers
// 16-byte aligned, width a multiple of 4, rows gapless) and finds its rows
// that hold alpha, in the same pass.
OverlayRows CopyOverlayFindRows(uint8_t* dst, const uint8_t* src, int width, int height);

}  // namespace qm::imaging::ops
