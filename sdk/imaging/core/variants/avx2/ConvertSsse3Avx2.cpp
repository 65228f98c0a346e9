// 256-bit kernels of the SSSE3 variant's 4:2:2 <-> BGRA conversions: the
// variant's 16-bit block arithmetic on 32 pixels per step, then the
// variant's own 128-bit blocks and reference arithmetic for the rest of each
// row, so that every byte is the one the variant's 128-bit code gives. Every
// 256-bit operation below works lane by lane on the same 16-bit values as its
// 128-bit twin, or (4:2:2 -> BGRA) forms the same values in fewer steps: the
// luma and chroma words by byte multiplies, each high product of the same
// product of two factors, the green pair sums by a multiply-add by 1. Only
// the places of the values in the registers differ, and the stores put the
// pixels back in order. Built with AVX2 and nothing newer; the SSSE3 entries
// call it only where the processor has AVX2.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/variants/common/ConvertReference.inl"
#include "sdk/imaging/core/variants/common/ConvertBlocks.inl"

#include <immintrin.h>

namespace {

// The 4:2:2 -> BGRA constants for 256-bit blocks. The luma and chroma words
// are taken from the source bytes by byte multiplies at x 64, half the scale
// of the 128-bit blocks' x 128, and multiplied by twice those blocks'
// constants: every high product is of the same two factors' product, so the
// same value.
struct YuvToBgraConstants256 {
    __m256i lumaBytes = _mm256_set1_epi16(64);                       // bytes 64, 0: Y x 64
    __m256i chromaBytes = _mm256_set1_epi16(64 << 8);                // bytes 0, 64: C x 64
    __m256i minus16x64 = _mm256_set1_epi16(-16 * 64);
    __m256i minus128x64 = _mm256_set1_epi16(-128 * 64);
    __m256i kY = _mm256_set1_epi16(2 * block::kLuma);
    __m256i kBlueRed = _mm256_set1_epi32(2 * block::kBlueRed);       // both halves doubled, no carry between them
    __m256i kGreen = _mm256_set1_epi32(2 * block::kGreen);
    __m256i ones = _mm256_set1_epi16(1);
    __m256i evenWords = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                                         8, 9, 8, 9, 12, 13, 12, 13);
    __m256i oddWords = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7, 6,
                                        7, 10, 11, 10, 11, 14, 15, 14, 15);
};
static_assert(2 * block::kLuma <= 32767 && 2 * (block::kBlueRed & 0xFFFF) <= 32767 &&
                  2 * (block::kBlueRed >> 16) <= 32767 && 2 * (block::kGreen & 0xFFFF) <= 32767 &&
                  2 * (block::kGreen >> 16) <= 32767,
              "the doubled block constants are signed 16-bit words");

// Sixteen pixels (32 bytes of 4:2:2, in any order of their 8-byte quarters)
// into B, G and R words of the 128-bit blocks' arithmetic (YuvBlockToWords),
// in the same order: (Y - 16) x 64 x (2 x 4767) and (C - 128) x 64 x (2 k)
// are the 128-bit blocks' (Y - 16) x 128 x 4767 and (C - 128) x 128 x k, and
// the pair sum cb2 + cr1 is formed by a word multiply-add by 1 (its low word
// is the 16-bit sum).
inline void YuvBlockToWords256(const YuvToBgraConstants256& k, __m256i v, __m256i& b, __m256i& g, __m256i& r)
{
    const __m256i y = _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(v, k.lumaBytes), k.minus16x64), k.kY);
    const __m256i c = _mm256_add_epi16(_mm256_maddubs_epi16(v, k.chromaBytes), k.minus128x64);  // Cb Cr per pair
    const __m256i blueRed = _mm256_mulhi_epi16(c, k.kBlueRed);                // cb1, cr2
    const __m256i greenSum = _mm256_madd_epi16(_mm256_mulhi_epi16(c, k.kGreen), k.ones);  // cb2 + cr1 per pair
    b = _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_shuffle_epi8(blueRed, k.evenWords)), 3);
    r = _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_shuffle_epi8(blueRed, k.oddWords)), 3);
    g = _mm256_srai_epi16(_mm256_subs_epi16(y, _mm256_shuffle_epi8(greenSum, k.evenWords)), 3);
}

// Thirty-two pixels: 64 bytes of 4:2:2 into 128 bytes of BGRA. Each load's
// quarters (pixels 0-3, 4-7, 8-11, 12-15) are put in the order 0-3, 8-11 |
// 4-7, 12-15, so that the in-lane packs and interleaves below leave every
// register holding eight consecutive pixels.
inline void YuvToBgra32Pixels(const YuvToBgraConstants256& k, __m256i a, const uint8_t* s, uint8_t* d)
{
    __m256i b0, g0, r0, b1, g1, r1;
    YuvBlockToWords256(k, _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), 0xD8), b0,
                       g0, r0);
    YuvBlockToWords256(k, _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)), 0xD8),
                       b1, g1, r1);
    // Bytes per lane: low lane pixels 0-3, 8-11, 16-19, 24-27; high lane 4-7, 12-15, 20-23, 28-31.
    const __m256i b = _mm256_packus_epi16(b0, b1);
    const __m256i g = _mm256_packus_epi16(g0, g1);
    const __m256i r = _mm256_packus_epi16(r0, r1);
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g);  // pixels 0-3, 8-11 | 4-7, 12-15
    const __m256i raLo = _mm256_unpacklo_epi8(r, a);
    const __m256i bgHi = _mm256_unpackhi_epi8(b, g);  // pixels 16-19, 24-27 | 20-23, 28-31
    const __m256i raHi = _mm256_unpackhi_epi8(r, a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_unpacklo_epi16(bgLo, raLo));        // pixels 0-7
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_unpackhi_epi16(bgLo, raLo));   // 8-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_unpacklo_epi16(bgHi, raHi));   // 16-23
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), _mm256_unpackhi_epi16(bgHi, raHi));   // 24-31
}

struct BgraToYuvConstants256 {
    __m256i lowByteOfDword = _mm256_set1_epi32(0xFF);
    __m256i ones = _mm256_set1_epi16(1);
    __m256i kYr = _mm256_set1_epi16(block::kYr);
    __m256i kYg = _mm256_set1_epi16(block::kYg);
    __m256i kYb = _mm256_set1_epi16(block::kYb);
    __m256i yOffset = _mm256_set1_epi16(block::kYOffset);
    __m256i k28770 = _mm256_set1_epi16(block::kC28770);
    __m256i k9699 = _mm256_set1_epi16(block::kC9699);
    __m256i k19071 = _mm256_set1_epi16(block::kC19071);
    __m256i k24117 = _mm256_set1_epi16(block::kC24117);
    __m256i k4653 = _mm256_set1_epi16(block::kC4653);
    __m256i cOffset = _mm256_set1_epi16(block::kCOffset);
};

// Sixteen BGRA pixels (64 bytes) into B, G, R words in pixel order (0-7 in
// the low lane, 8-15 in the high lane): the lanes are regrouped first so
// that the lane-wise packs keep the order.
inline void BgraToPlanes256(const BgraToYuvConstants256& k, const uint8_t* s, __m256i& b, __m256i& g, __m256i& r)
{
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));       // pixels 0-3 | 4-7
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));  // pixels 8-11 | 12-15
    const __m256i lo = _mm256_permute2x128_si256(p0, p1, 0x20);                        // pixels 0-3 | 8-11
    const __m256i hi = _mm256_permute2x128_si256(p0, p1, 0x31);                        // pixels 4-7 | 12-15
    b = _mm256_packs_epi32(_mm256_and_si256(lo, k.lowByteOfDword), _mm256_and_si256(hi, k.lowByteOfDword));
    g = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 8), k.lowByteOfDword),
                           _mm256_and_si256(_mm256_srli_epi32(hi, 8), k.lowByteOfDword));
    r = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 16), k.lowByteOfDword),
                           _mm256_and_si256(_mm256_srli_epi32(hi, 16), k.lowByteOfDword));
}

inline __m256i BlockLuma256(const BgraToYuvConstants256& k, __m256i b, __m256i g, __m256i r)
{
    __m256i sum = _mm256_adds_epu16(_mm256_mulhi_epu16(_mm256_slli_epi16(r, 8), k.kYr),
                                    _mm256_mulhi_epu16(_mm256_slli_epi16(g, 8), k.kYg));
    sum = _mm256_adds_epu16(sum, _mm256_mulhi_epu16(_mm256_slli_epi16(b, 8), k.kYb));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, k.yOffset), 7);
}

// Cb (main = the blue sums) or Cr (main = the red sums) of pixel pairs from
// their sums scaled by 32: (28770 main - (k1 s1 + k2 s2) + offset) >> 6 in
// high products.
inline __m256i PairChroma256(const BgraToYuvConstants256& k, __m256i main, __m256i s1, __m256i k1, __m256i s2,
                             __m256i k2)
{
    const __m256i others = _mm256_add_epi16(_mm256_mulhi_epu16(s1, k1), _mm256_mulhi_epu16(s2, k2));
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_sub_epi16(_mm256_mulhi_epu16(main, k.k28770), others), k.cOffset), 6);
}

// Thirty-two pixels: 128 bytes of BGRA into 64 bytes of 4:2:2.
inline void BgraToYuv32Pixels(const BgraToYuvConstants256& k, const uint8_t* s, uint8_t* d)
{
    __m256i b0, g0, r0, b1, g1, r1;
    BgraToPlanes256(k, s, b0, g0, r0);       // pixels 0-15
    BgraToPlanes256(k, s + 64, b1, g1, r1);  // pixels 16-31
    const __m256i y0 = BlockLuma256(k, b0, g0, r0);
    const __m256i y1 = BlockLuma256(k, b1, g1, r1);
    // Pair sums, scaled by 32; per lane: low lane pairs 0-3 then 8-11, high lane 4-7 then 12-15.
    const __m256i bs = _mm256_slli_epi16(
        _mm256_packs_epi32(_mm256_madd_epi16(b0, k.ones), _mm256_madd_epi16(b1, k.ones)), 5);
    const __m256i gs = _mm256_slli_epi16(
        _mm256_packs_epi32(_mm256_madd_epi16(g0, k.ones), _mm256_madd_epi16(g1, k.ones)), 5);
    const __m256i rs = _mm256_slli_epi16(
        _mm256_packs_epi32(_mm256_madd_epi16(r0, k.ones), _mm256_madd_epi16(r1, k.ones)), 5);
    const __m256i cb = PairChroma256(k, bs, rs, k.k9699, gs, k.k19071);
    const __m256i cr = PairChroma256(k, rs, gs, k.k24117, bs, k.k4653);
    const __m256i cLo = _mm256_unpacklo_epi16(cb, cr);  // pixels 0-7 | 8-15, as y0
    const __m256i cHi = _mm256_unpackhi_epi16(cb, cr);  // pixels 16-23 | 24-31, as y1
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(y0, _mm256_slli_epi16(cLo, 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_or_si256(y1, _mm256_slli_epi16(cHi, 8)));
}

// The most pixels taken as one row (the row code's byte offsets stay in int).
constexpr long long kOneRowPixelsAtMost = 0x7FFFFFFF / 4;

}  // namespace

int ConvertYuv422ToBgraSsse3Ymm(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                                int width, int height, uint8_t alpha)
{
    const int status = CheckConvertArguments(source, destination, width, height);
    if (status != kImgOk) {
        return status;
    }
    const YuvToBgraConstants256 k;
    const YuvToBgraConstants k128;
    const __m256i a = _mm256_set1_epi8(static_cast<char>(alpha));
    // Where every pixel takes the block arithmetic (a width of a multiple of
    // 8) and the rows follow each other without a gap, the picture is one
    // row: the same pixels in the same arithmetic, without the row ends.
    if (width % 8 == 0 && sourceStep == 2LL * width && destinationStep == 4LL * width &&
        static_cast<long long>(width) * height <= kOneRowPixelsAtMost) {
        width *= height;
        height = 1;
    }
    const int blocks32 = width / 32;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = source + static_cast<ptrdiff_t>(row) * sourceStep;
        uint8_t* d = destination + static_cast<ptrdiff_t>(row) * destinationStep;
        for (int i = 0; i < blocks32; ++i) {
            YuvToBgra32Pixels(k, a, s + 64 * i, d + 128 * i);
        }
        Yuv422ToBgraRowSse2(k128, alpha, s, d, width, 32 * blocks32);
    }
    _mm256_zeroupper();
    return kImgOk;
}

int ConvertBgraToYuv422Ssse3Ymm(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                                int width, int height)
{
    const int status = CheckConvertArguments(source, destination, width, height);
    if (status != kImgOk) {
        return status;
    }
    const BgraToYuvConstants256 k;
    const BgraToYuvConstants k128;
    const int blocks32 = width / 32;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = source + static_cast<ptrdiff_t>(row) * sourceStep;
        uint8_t* d = destination + static_cast<ptrdiff_t>(row) * destinationStep;
        for (int i = 0; i < blocks32; ++i) {
            BgraToYuv32Pixels(k, s + 128 * i, d + 64 * i);
        }
        BgraToYuv422RowSse2(k128, s, d, width, 32 * blocks32);
    }
    _mm256_zeroupper();
    return kImgOk;
}
