// AVX2 row kernel of the overlay blend: two 8-pixel groups per step, the
// same integer arithmetic as the 128-bit kernel. Built with -mavx2 and only
// called where the processor has AVX2.

#include <immintrin.h>

#include "sdk/imaging/ops/BlendKernels.h"

namespace qm::imaging::ops {

namespace {

// 16 overlay pixels (64 bytes) over 8 pixel pairs (32 bytes).
inline void BlendTwoGroups(const uint8_t* src, uint8_t* dst) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));       // pixels 0..7
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));  // pixels 8..15
    // A group whose eight alpha bytes are all 0 is left as it is.
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const bool skip0 = _mm256_testz_si256(s0, alphaBytes) != 0;
    const bool skip1 = _mm256_testz_si256(s1, alphaBytes) != 0;
    if (skip0 && skip1) return;

    // B, G, R and A as 16-bit lanes, per 128-bit lane in the pixel order
    // 0-3, 8-11 | 4-7, 12-15 (pairs stay together): each pixel group's bytes
    // gathered by sample, then the groups of both vectors interleaved and
    // widened.
    const __m256i bySample = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                              5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i x0 = _mm256_shuffle_epi8(s0, bySample);
    const __m256i x1 = _mm256_shuffle_epi8(s1, bySample);
    const __m256i blueGreen = _mm256_unpacklo_epi32(x0, x1);
    const __m256i redAlpha = _mm256_unpackhi_epi32(x0, x1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i b = _mm256_unpacklo_epi8(blueGreen, zero);
    const __m256i g = _mm256_unpackhi_epi8(blueGreen, zero);
    const __m256i r = _mm256_unpacklo_epi8(redAlpha, zero);
    const __m256i a = _mm256_unpackhi_epi8(redAlpha, zero);

    __m256i y = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(66)),
                                                  _mm256_mullo_epi16(g, _mm256_set1_epi16(129))),
                                 _mm256_mullo_epi16(b, _mm256_set1_epi16(25)));
    y = _mm256_add_epi16(_mm256_srli_epi16(y, 8), _mm256_set1_epi16(16));

    // Chroma of the even pixel of each pair: even lanes Cb, odd lanes Cr,
    // both from the even pixel's B, G, R (duplicated into the odd lane).
    const __m256i evenWords = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5,
                                               4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i be = _mm256_shuffle_epi8(b, evenWords);
    const __m256i ge = _mm256_shuffle_epi8(g, evenWords);
    const __m256i re = _mm256_shuffle_epi8(r, evenWords);
    const __m256i cbCoef = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(-18) << 16) | 112u));
    const __m256i cgCoef = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(-94 & 0xFFFF) << 16) |
                                                              static_cast<uint32_t>(-74 & 0xFFFF)));
    const __m256i crCoef = _mm256_set1_epi32(static_cast<int>((112u << 16) | static_cast<uint32_t>(-38 & 0xFFFF)));
    __m256i c = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(be, cbCoef), _mm256_mullo_epi16(ge, cgCoef)),
                                 _mm256_mullo_epi16(re, crCoef));
    c = _mm256_add_epi16(_mm256_srai_epi16(c, 8), _mm256_set1_epi16(128));

    // The destination in the same lane order.
    const __m256i dIn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    const __m256i d = _mm256_permute4x64_epi64(dIn, 0xD8);
    const __m256i lowMask = _mm256_set1_epi16(0x00FF);
    const __m256i ia = _mm256_sub_epi16(lowMask, a);
    __m256i outY = _mm256_add_epi16(_mm256_mullo_epi16(y, a), _mm256_mullo_epi16(_mm256_and_si256(d, lowMask), ia));
    __m256i outC = _mm256_add_epi16(_mm256_mullo_epi16(c, a), _mm256_mullo_epi16(_mm256_srli_epi16(d, 8), ia));
    outY = _mm256_srli_epi16(outY, 8);
    outC = _mm256_andnot_si256(lowMask, outC);
    __m256i out = _mm256_permute4x64_epi64(_mm256_or_si256(outY, outC), 0xD8);
    if (skip0) out = _mm256_blend_epi32(out, dIn, 0x0F);
    if (skip1) out = _mm256_blend_epi32(out, dIn, 0xF0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
}

}  // namespace

void BlendOverlayRowsAvx2(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int groups, int rows) {
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(row) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dstPitch;
        int gIndex = 0;
        for (; gIndex + 2 <= groups; gIndex += 2, s += 64, d += 32) BlendTwoGroups(s, d);
        if (gIndex < groups) BlendOverlayRowsSse2(s, srcPitch, d, dstPitch, 1, 1);
    }
    _mm256_zeroupper();
}

}  // namespace qm::imaging::ops
