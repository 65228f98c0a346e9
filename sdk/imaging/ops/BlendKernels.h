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

}  // namespace qm::imaging::ops
