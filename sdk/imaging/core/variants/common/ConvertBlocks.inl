// 4:2:2 <-> BGRA in 128-bit blocks of 16 and 8 pixels with the 16-bit block
// arithmetic, the rest of each row with the reference arithmetic. Included by
// the SSE2, SSE3 and SSSE3 conversion units (SSE2 instructions only).

#include <emmintrin.h>

namespace {

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

// The constants of the block arithmetic, for these 128-bit blocks and the
// 256-bit blocks of variants/avx2.
namespace block {
constexpr short kLuma = 4767;                           // (Y - 16) x 128, high product
constexpr int kBlueRed = (6537 << 16) | 8261;           // Cb lanes x 8261, Cr lanes x 6537
constexpr int kGreen = (3330 << 16) | 1605;             // Cb lanes x 1605, Cr lanes x 3330
constexpr short kYr = 8422, kYg = 16515, kYb = 3212;    // x 256, high products
constexpr short kYOffset = 2112;
constexpr short kC28770 = 28770, kC9699 = 9699, kC19071 = 19071, kC24117 = 24117, kC4653 = 4653;
constexpr short kCOffset = 8200;
}  // namespace block

struct YuvToBgraConstants {
    __m128i lowBytes = _mm_set1_epi16(0x00FF);
    __m128i minus16 = _mm_set1_epi16(-16);
    __m128i minus128 = _mm_set1_epi16(-128);
    __m128i kY = _mm_set1_epi16(block::kLuma);
    __m128i kBlueRed = _mm_set1_epi32(block::kBlueRed);
    __m128i kGreen = _mm_set1_epi32(block::kGreen);
#if defined(__SSSE3__)
    __m128i evenWords = _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    __m128i oddWords = _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
#endif
};

// Words 0, 0, 2, 2, 4, 4, 6, 6 (the even word of each pair of words, twice).
inline __m128i DuplicateEven(const YuvToBgraConstants& k, __m128i v)
{
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(v, k.evenWords);
#else
    (void)k;
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xA0), 0xA0);
#endif
}

inline __m128i DuplicateOdd(const YuvToBgraConstants& k, __m128i v)
{
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(v, k.oddWords);
#else
    (void)k;
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xF5), 0xF5);
#endif
}

// Eight pixels (16 bytes of 4:2:2) into B, G and R words. The chroma terms
// are formed once per pair (Cb and Cr lanes side by side) and then spread
// over both pixels of the pair; y - cb2 - cr1 never saturates for byte
// inputs, so it is taken as y - (cb2 + cr1).
inline void YuvBlockToWords(const YuvToBgraConstants& k, __m128i v, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i y = _mm_mulhi_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_and_si128(v, k.lowBytes), k.minus16), 7), k.kY);
    const __m128i c = _mm_slli_epi16(_mm_add_epi16(_mm_srli_epi16(v, 8), k.minus128), 7);  // Cb Cr per pair, x 128
    const __m128i blueRed = _mm_mulhi_epi16(c, k.kBlueRed);   // cb1, cr2
    const __m128i green = _mm_mulhi_epi16(c, k.kGreen);       // cb2, cr1
    const __m128i greenSum = _mm_add_epi16(green, _mm_srli_epi32(green, 16));  // cb2 + cr1 in the even words
    b = _mm_srai_epi16(_mm_adds_epi16(y, DuplicateEven(k, blueRed)), 3);
    r = _mm_srai_epi16(_mm_adds_epi16(y, DuplicateOdd(k, blueRed)), 3);
    g = _mm_srai_epi16(_mm_subs_epi16(y, DuplicateEven(k, greenSum)), 3);
}

inline void StoreBgra(uint8_t* d, __m128i b, __m128i g, __m128i r, __m128i a, int pixels)
{
    const __m128i bgLo = _mm_unpacklo_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bgLo, raLo));
    if (pixels == 16) {
        const __m128i bgHi = _mm_unpackhi_epi8(b, g);
        const __m128i raHi = _mm_unpackhi_epi8(r, a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_unpacklo_epi16(bgHi, raHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_unpackhi_epi16(bgHi, raHi));
    }
}

// One row from pixel `first` (a multiple of 16) on: blocks of 16 pixels, one
// of 8, then the rest with the reference arithmetic.
inline void Yuv422ToBgraRowSse2(const YuvToBgraConstants& k, uint8_t alpha, const uint8_t* s, uint8_t* d, int width,
                                int first)
{
    const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
    const int blocks16 = width / 16;
    const bool block8 = (width % 16) >= 8;
    const int blockPixels = blocks16 * 16 + (block8 ? 8 : 0);
    for (int i = first / 16; i < blocks16; ++i) {
        __m128i b0, g0, r0, b1, g1, r1;
        YuvBlockToWords(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32 * i)), b0, g0, r0);
        YuvBlockToWords(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32 * i + 16)), b1, g1, r1);
        StoreBgra(d + 64 * i, _mm_packus_epi16(b0, b1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(r0, r1), a, 16);
    }
    if (block8) {
        __m128i b0, g0, r0;
        YuvBlockToWords(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32 * blocks16)), b0, g0, r0);
        StoreBgra(d + 64 * blocks16, _mm_packus_epi16(b0, b0), _mm_packus_epi16(g0, g0), _mm_packus_epi16(r0, r0), a,
                  8);
    }
    ReferenceYuvRowToBgra(s, d, blockPixels / 2, width / 2, (width & 1) != 0, alpha);
}

[[maybe_unused]] void Yuv422ToBgraRowsSse2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                                           int height, uint8_t alpha)
{
    const YuvToBgraConstants k;
    for (int row = 0; row < height; ++row) {
        Yuv422ToBgraRowSse2(k, alpha, src + static_cast<ptrdiff_t>(row) * srcStep,
                            dst + static_cast<ptrdiff_t>(row) * dstStep, width, 0);
    }
}

struct BgraToYuvConstants {
    __m128i lowByteOfDword = _mm_set1_epi32(0xFF);
    __m128i ones = _mm_set1_epi16(1);
    __m128i kYr = _mm_set1_epi16(block::kYr);
    __m128i kYg = _mm_set1_epi16(block::kYg);
    __m128i kYb = _mm_set1_epi16(block::kYb);
    __m128i yOffset = _mm_set1_epi16(block::kYOffset);
    __m128i k28770 = _mm_set1_epi16(block::kC28770);
    __m128i k9699 = _mm_set1_epi16(block::kC9699);
    __m128i k19071 = _mm_set1_epi16(block::kC19071);
    __m128i k24117 = _mm_set1_epi16(block::kC24117);
    __m128i k4653 = _mm_set1_epi16(block::kC4653);
    __m128i cOffset = _mm_set1_epi16(block::kCOffset);
};

// Eight BGRA pixels (two vectors) into planar B, G, R words.
inline void BgraToPlanes(const BgraToYuvConstants& k, __m128i p0, __m128i p1, __m128i& b, __m128i& g, __m128i& r)
{
    b = _mm_packs_epi32(_mm_and_si128(p0, k.lowByteOfDword), _mm_and_si128(p1, k.lowByteOfDword));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), k.lowByteOfDword),
                        _mm_and_si128(_mm_srli_epi32(p1, 8), k.lowByteOfDword));
    r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), k.lowByteOfDword),
                        _mm_and_si128(_mm_srli_epi32(p1, 16), k.lowByteOfDword));
}

inline __m128i BlockLuma(const BgraToYuvConstants& k, __m128i b, __m128i g, __m128i r)
{
    __m128i sum = _mm_adds_epu16(_mm_mulhi_epu16(_mm_slli_epi16(r, 8), k.kYr), _mm_mulhi_epu16(_mm_slli_epi16(g, 8), k.kYg));
    sum = _mm_adds_epu16(sum, _mm_mulhi_epu16(_mm_slli_epi16(b, 8), k.kYb));
    return _mm_srli_epi16(_mm_add_epi16(sum, k.yOffset), 7);
}

// Sixteen (or eight) pixels of BGRA into 32 (or 16) bytes of 4:2:2.
inline void BgraBlockToYuv(const BgraToYuvConstants& k, const uint8_t* s, uint8_t* d, int pixels)
{
    __m128i b0, g0, r0, b1, g1, r1;
    BgraToPlanes(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), b0, g0, r0);
    if (pixels == 16) {
        BgraToPlanes(k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)), b1, g1, r1);
    } else {
        b1 = g1 = r1 = _mm_setzero_si128();
    }
    const __m128i y0 = BlockLuma(k, b0, g0, r0);
    const __m128i y1 = BlockLuma(k, b1, g1, r1);
    // Pair sums, scaled by 32.
    const __m128i bs = _mm_slli_epi16(_mm_packs_epi32(_mm_madd_epi16(b0, k.ones), _mm_madd_epi16(b1, k.ones)), 5);
    const __m128i gs = _mm_slli_epi16(_mm_packs_epi32(_mm_madd_epi16(g0, k.ones), _mm_madd_epi16(g1, k.ones)), 5);
    const __m128i rs = _mm_slli_epi16(_mm_packs_epi32(_mm_madd_epi16(r0, k.ones), _mm_madd_epi16(r1, k.ones)), 5);
    const __m128i cb = _mm_srli_epi16(
        _mm_add_epi16(_mm_sub_epi16(_mm_mulhi_epu16(bs, k.k28770),
                                    _mm_add_epi16(_mm_mulhi_epu16(rs, k.k9699), _mm_mulhi_epu16(gs, k.k19071))),
                      k.cOffset),
        6);
    const __m128i cr = _mm_srli_epi16(
        _mm_add_epi16(_mm_sub_epi16(_mm_mulhi_epu16(rs, k.k28770),
                                    _mm_add_epi16(_mm_mulhi_epu16(gs, k.k24117), _mm_mulhi_epu16(bs, k.k4653))),
                      k.cOffset),
        6);
    const __m128i cLo = _mm_unpacklo_epi16(cb, cr);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(y0, _mm_slli_epi16(cLo, 8)));
    if (pixels == 16) {
        const __m128i cHi = _mm_unpackhi_epi16(cb, cr);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(y1, _mm_slli_epi16(cHi, 8)));
    }
}

// One row from pixel `first` (a multiple of 16) on, as Yuv422ToBgraRowSse2.
inline void BgraToYuv422RowSse2(const BgraToYuvConstants& k, const uint8_t* s, uint8_t* d, int width, int first)
{
    const int blocks16 = width / 16;
    const bool block8 = (width % 16) >= 8;
    const int blockPixels = blocks16 * 16 + (block8 ? 8 : 0);
    for (int i = first / 16; i < blocks16; ++i) {
        BgraBlockToYuv(k, s + 64 * i, d + 32 * i, 16);
    }
    if (block8) {
        BgraBlockToYuv(k, s + 64 * blocks16, d + 32 * blocks16, 8);
    }
    ReferenceBgraRowToYuv(s, d, blockPixels / 2, width / 2, (width & 1) != 0);
}

[[maybe_unused]] void BgraToYuv422RowsSse2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                                           int height)
{
    const BgraToYuvConstants k;
    for (int row = 0; row < height; ++row) {
        BgraToYuv422RowSse2(k, src + static_cast<ptrdiff_t>(row) * srcStep, dst + static_cast<ptrdiff_t>(row) * dstStep,
                            width, 0);
    }
}

}  // namespace
