#pragma once

// 16-byte block helpers shared by the frame operations (SSE2, the x86-64
// baseline). Loads and stores are unaligned forms: on aligned data they cost
// the same as the aligned ones, and a caller's misaligned buffer is never a
// fault.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace qm::imaging::ops {

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// (a * w + b * (255 - w)) >> 8 per byte, w given per 16-bit word (0..255).
inline __m128i BlendBytesByWord(__m128i a, __m128i b, __m128i w) {
    const __m128i lowMask = _mm_set1_epi16(0x00FF);
    const __m128i iw = _mm_sub_epi16(lowMask, w);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(a, lowMask), w),
                               _mm_mullo_epi16(_mm_and_si128(b, lowMask), iw));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(a, 8), w), _mm_mullo_epi16(_mm_srli_epi16(b, 8), iw));
    lo = _mm_srli_epi16(lo, 8);
    hi = _mm_andnot_si128(lowMask, hi);  // (hi >> 8) << 8
    return _mm_or_si128(lo, hi);
}

// (a * w + b * (255 - w)) >> 8 over the first bytes bytes of a row (w: one
// 16-bit word per pixel, its low byte counts): whole 16-byte blocks, then the
// rest through a block on the stack, so that no byte past the row's end is
// read or written and every byte is the one a whole block would give.
inline void BlendRowByWords(const uint8_t* a, const uint8_t* b, const uint8_t* w, uint8_t* d, size_t bytes) {
    const __m128i lowMask = _mm_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        Store16(d + i, BlendBytesByWord(Load16(a + i), Load16(b + i), _mm_and_si128(Load16(w + i), lowMask)));
    const size_t rest = bytes - i;
    if (rest == 0) return;
    alignas(16) uint8_t ta[16] = {}, tb[16] = {}, tw[16] = {}, out[16];
    std::memcpy(ta, a + i, rest);
    std::memcpy(tb, b + i, rest);
    std::memcpy(tw, w + i, rest);
    Store16(out, BlendBytesByWord(Load16(ta), Load16(tb), _mm_and_si128(Load16(tw), lowMask)));
    std::memcpy(d + i, out, rest);
}

// Copies count 16-byte blocks.
inline void CopyBlocks(uint8_t* dst, const uint8_t* src, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) Store16(dst + 16 * i, Load16(src + 16 * i));
}

// Rounding-up byte average of two blocks.
inline __m128i Average(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }

// Geometry values beyond any picture size are refused before any sum or
// product of them is formed, so no check can overflow.
constexpr long long kGeometryLimit = 1LL << 24;
inline bool GeometrySane(std::initializer_list<long long> values) {
    for (long long v : values)
        if (v < -kGeometryLimit || v > kGeometryLimit) return false;
    return true;
}

}  // namespace qm::imaging::ops
