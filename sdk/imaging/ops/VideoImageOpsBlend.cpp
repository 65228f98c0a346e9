// Overlay blending and the alpha-plane blends of 4:2:2 and 32-bit pictures.

#include <cstdint>

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/ops/BlendKernels.h"
#include "sdk/imaging/ops/BlockMath.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

using namespace qm::imaging::ops;

// Rounds down for negative values as well: 7 becomes 6 and -3 becomes -4. Two 4:2:2 pixels share
// one Cb and Cr, so a position must not split a pair.
inline int MakeEven(int v) { return (v % 2 != 0) ? v - 1 : v; }

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

// Eight overlay pixels (32 bytes of B, G, R, A) over four 4:2:2 pixel pairs
// (16 bytes). A group whose eight alpha bytes are all 0 is left untouched.
inline void BlendOverlayGroup(const uint8_t* src, uint8_t* dst) {
    // Aligned loads, and an aligned store at the end: src and dst must both be on 16-byte
    // boundaries or the instruction faults. BlendArgbOver422 checks this before it calls the
    // kernel.
    const __m128i s0 = _mm_load_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i s1 = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i zero = _mm_setzero_si128();
    // Bits 3, 7, 11 and 15 of the mask belong to the alpha bytes. Because the two halves are ORed
    // first, such a bit is set only if the alpha of both pixels at that place is 0.
    const int zeroBytes = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(s0, s1), zero));
    if ((zeroBytes & 0x8888) == 0x8888) return;

    const __m128i byteMask = _mm_set1_epi32(0xFF);
    // The signed saturation of the pack never acts here, since each 32-bit lane holds at most 255.
    const __m128i b = _mm_packs_epi32(_mm_and_si128(s0, byteMask), _mm_and_si128(s1, byteMask));
    const __m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 8), byteMask),
                                      _mm_and_si128(_mm_srli_epi32(s1, 8), byteMask));
    const __m128i r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 16), byteMask),
                                      _mm_and_si128(_mm_srli_epi32(s1, 16), byteMask));
    const __m128i a = _mm_packs_epi32(_mm_srli_epi32(s0, 24), _mm_srli_epi32(s1, 24));

    // BT.601 studio range with integer coefficients; the shifts floor.
    // The luma sum reaches 56,100 and is shifted as unsigned; the chroma
    // sums stay within +-28,560 and are shifted arithmetically.
    __m128i y = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)),
                                            _mm_mullo_epi16(g, _mm_set1_epi16(129))),
                              _mm_mullo_epi16(b, _mm_set1_epi16(25)));
    // White gives 255 * 220 = 56,100, which shifts to 219 and ends at 235; black ends at 16.
    y = _mm_add_epi16(_mm_srli_epi16(y, 8), _mm_set1_epi16(16));
    // Chroma of the even pixel of each pair: even words Cb, odd words Cr,
    // both from the even pixel's B, G, R (duplicated into the odd word).
    const __m128i evenWords = _mm_set1_epi32(0xFFFF);
    const __m128i be = _mm_or_si128(_mm_and_si128(b, evenWords), _mm_slli_epi32(b, 16));
    const __m128i ge = _mm_or_si128(_mm_and_si128(g, evenWords), _mm_slli_epi32(g, 16));
    const __m128i re = _mm_or_si128(_mm_and_si128(r, evenWords), _mm_slli_epi32(r, 16));
    // Coefficients per word pair: (Cb, Cr) = (112, -18) for B, (-74, -94) for G, (-38, 112) for R.
    const __m128i cbCoef = _mm_set_epi16(-18, 112, -18, 112, -18, 112, -18, 112);
    // _mm_set_epi16 takes the highest word first, so the second number of each two lands in the
    // even (Cb) word.
    const __m128i cgCoef = _mm_set_epi16(-94, -74, -94, -74, -94, -74, -94, -74);
    const __m128i crCoef = _mm_set_epi16(112, -38, 112, -38, 112, -38, 112, -38);
    // The three Cb coefficients add up to 0, and so do the three Cr ones, so a grey pixel (B = G =
    // R) gives 0 here and exactly 128 after the offset.
    __m128i c = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(be, cbCoef), _mm_mullo_epi16(ge, cgCoef)),
                              _mm_mullo_epi16(re, crCoef));
    c = _mm_add_epi16(_mm_srai_epi16(c, 8), _mm_set1_epi16(128));

    const __m128i lowMask = _mm_set1_epi16(0x00FF);
    // Each destination word has luma in its low byte and chroma in its high byte. The two are
    // blended as separate 16-bit values and joined again at the store.
    const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i ia = _mm_sub_epi16(lowMask, a);
    // The weights a and 255 - a add up to 255, so a sum is at most 255 * 255 = 65,025 and fits an
    // unsigned word. Each word uses its own pixel's alpha, although the chroma colour comes from
    // the even pixel.
    __m128i outY = _mm_add_epi16(_mm_mullo_epi16(y, a), _mm_mullo_epi16(_mm_and_si128(d, lowMask), ia));
    __m128i outC = _mm_add_epi16(_mm_mullo_epi16(c, a), _mm_mullo_epi16(_mm_srli_epi16(d, 8), ia));
    // The division is by 256, not 255: luma 235 at alpha 255 is stored as 234, and a destination
    // value of 100 under alpha 0 becomes 99. The early return for wholly transparent groups is
    // what keeps untouched picture areas from darkening with each blend.
    outY = _mm_srli_epi16(outY, 8);
    // Chroma needs no shift down and up again: clearing the low byte leaves the quotient by 256
    // already in the high byte.
    outC = _mm_andnot_si128(lowMask, outC);
    _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(outY, outC));
}

// Same weighting as the overlay kernel, including the shift by 8: s = 200 at a = 255 over d = 0
// gives 51,000 >> 8 = 199.
inline uint8_t BlendByte(int s, int d, int a) { return static_cast<uint8_t>((s * a + d * (255 - a)) >> 8); }

}  // namespace

namespace qm::imaging::ops {

// A group is 8 pixels, 32 source bytes over 16 destination bytes. The AVX2 kernel also calls this
// with one group and one row to finish an odd group count, so the two kernels have to keep the
// same arithmetic.
void BlendOverlayRowsSse2(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int groups, int rows) {
    for (int row = 0; row < rows; ++row) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(row) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dstPitch;
        for (int gIndex = 0; gIndex < groups; ++gIndex, s += 32, d += 16) BlendOverlayGroup(s, d);
    }
}

// The processor test has to come before any call of the AVX2 kernel, which would raise an illegal
// instruction on older processors.
BlendOverlayRowsFn SelectBlendOverlayRows() {
    return ProcessorHasAvx2() ? &BlendOverlayRowsAvx2 : &BlendOverlayRowsSse2;
}

// Copies a 32-bit overlay and reports the half-open range of rows that contain any non-zero alpha.
// With alpha only in rows 3 and 7 the result is first 3, end 8, so transparent rows in between are
// included. Bad arguments or a fully transparent overlay give {0, 0}. Both buffers must be 16-byte
// aligned.
OverlayRows CopyOverlayFindRows(uint8_t* dst, const uint8_t* src, int width, int height) {
    OverlayRows rows{0, 0};
    if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return rows;
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // Rows are packed without a pitch and the pointers advance by this block count, so width is
    // expected to be a multiple of 4.
    const int blocks = width / 4;  // four pixels a block
    const auto* s = reinterpret_cast<const __m128i*>(src);
    auto* d = reinterpret_cast<__m128i*>(dst);
    bool found = false;
    for (int row = 0; row < height; ++row, s += blocks, d += blocks) {
        // Collects the OR of all pixels in the row, so that one alpha test per row is enough.
        __m128i any = _mm_setzero_si128();
        int i = 0;
        for (; i + 4 <= blocks; i += 4) {
            const __m128i a = _mm_load_si128(s + i), b = _mm_load_si128(s + i + 1);
            const __m128i c = _mm_load_si128(s + i + 2), e = _mm_load_si128(s + i + 3);
            _mm_store_si128(d + i, a);
            _mm_store_si128(d + i + 1, b);
            _mm_store_si128(d + i + 2, c);
            _mm_store_si128(d + i + 3, e);
            any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, e)));
        }
        for (; i < blocks; ++i) {
            const __m128i a = _mm_load_si128(s + i);
            _mm_store_si128(d + i, a);
            any = _mm_or_si128(any, a);
        }
        const __m128i alpha = _mm_and_si128(any, alphaBytes);
        // The colour bytes were masked to 0 and always compare equal, so any other mask value
        // means an alpha byte is set.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(alpha, _mm_setzero_si128())) != 0xFFFF) {
            // The first row is fixed once, while end moves on with each later row that has alpha.
            if (!found) rows.first = row;
            found = true;
            rows.end = row + 1;
        }
    }
    return rows;
}

}  // namespace qm::imaging::ops

// Checks and rounds the whole geometry first and only then forms row addresses, so a return of 0
// means nothing was written. An empty rectangle that passes the checks returns 1 without drawing.
int CVideoImageOps::BlendArgbOver422(BlendOverArgs args) {
    if (args.pSource == nullptr || args.pDest == nullptr) return 0;
    if (!GeometrySane({args.nSourceWidth, args.nSourceHeight, args.nSourcePitch, args.nSourceLeft, args.nSourceTop,
                       args.nSourceRight, args.nSourceBottom, args.nDestPitch, args.nDestWidth, args.nDestHeight,
                       args.nDestX, args.nDestY}))
        return 0;

    // Rounding to even comes before the multiple-of-8 test below, so a left edge of 9 is taken as
    // 8 and a width of 17 as 16, while a left edge of 10 is refused.
    const int left = MakeEven(args.nSourceLeft);
    const int top = args.nSourceTop;
    const int width = MakeEven(args.nSourceRight - args.nSourceLeft);
    const int height = args.nSourceBottom - args.nSourceTop;
    const int destX = MakeEven(args.nDestX);
    const int destY = args.nDestY;

    if (left < 0 || top < 0 || width < 0 || height < 0 || destX < 0 || destY < 0) return 0;
    if (width > args.nSourceWidth || height > args.nSourceHeight || width > args.nDestWidth ||
        height > args.nDestHeight)
        return 0;
    if (left + width > args.nSourceWidth || top + height > args.nSourceHeight ||
        destX + width > args.nDestWidth || destY + height > args.nDestHeight)
        return 0;
    // The kernel handles only whole groups of 8 pixels and has no path for a remainder.
    if (left % 8 != 0 || destX % 8 != 0 || width % 8 != 0) return 0;
    if (args.nSourcePitch % 16 != 0 || args.nDestPitch % 16 != 0) return 0;
    // Compared in 64 bits, so the multiplied widths cannot overflow int.
    if (static_cast<long long>(args.nSourcePitch) < 4LL * args.nSourceWidth ||
        static_cast<long long>(args.nDestPitch) < 2LL * args.nDestWidth)
        return 0;

    const uint8_t* srcRow = args.pSource + static_cast<ptrdiff_t>(top) * args.nSourcePitch + 4 * left;
    uint8_t* dstRow = args.pDest + static_cast<ptrdiff_t>(destY) * args.nDestPitch + 2 * destX;
    // Testing the first row is enough: both pitches are multiples of 16, so the later rows have
    // the same alignment.
    if (!Aligned16(srcRow) || !Aligned16(dstRow)) return 0;

    SelectBlendOverlayRows()(srcRow, args.nSourcePitch, dstRow, args.nDestPitch, width / 8, height);
    return 1;
}

// The four planes share one pitch in bytes, the alpha plane included, with one 16-bit alpha word
// per pixel. An empty picture is a success, but null pointers and an unsuitable pitch are refused
// before that is considered.
int CVideoImageOps::AlphaBlend422(const uint8_t* pA, const uint8_t* pB, uint8_t* pDest, const uint16_t* pAlpha,
                                  int width, int height, int pitch) {
    if (pA == nullptr || pB == nullptr || pDest == nullptr || pAlpha == nullptr) return 0;
    if (pitch % 16 != 0 || pitch <= 0) return 0;
    if (!GeometrySane({width, height, pitch}) || 2LL * width > pitch) return 0;
    if (width <= 0 || height <= 0) return 1;

    // Whole groups of 8 pixels, and below 713 pixels the partial last group up
    // to the row's last pixel; from 713 to 719 pixels the remainder is left.
    const size_t rowBytes = width < 713 ? 2 * static_cast<size_t>(width) : 16 * static_cast<size_t>(width / 8);
    // Row offsets are in bytes, so the alpha plane is addressed through a byte pointer too.
    const uint8_t* alpha = reinterpret_cast<const uint8_t*>(pAlpha);
    for (int row = 0; row < height; ++row) {
        const ptrdiff_t o = static_cast<ptrdiff_t>(row) * pitch;
        BlendRowByWords(pA + o, pB + o, alpha + o, pDest + o, rowBytes);
    }
    return 1;
}

// Blends B, G and R with pA weighted by alpha and pB by 255 - alpha. All four planes use the same
// byte pitch.
int CVideoImageOps::AlphaBlend32(const uint8_t* pA, const uint8_t* pB, uint8_t* pDest, const uint32_t* pAlpha,
                                 int width, int height, int pitch) {
    if (pA == nullptr || pB == nullptr || pDest == nullptr || pAlpha == nullptr) return 0;
    if (pitch % 16 != 0 || pitch <= 0) return 0;
    if (!GeometrySane({width, height, pitch}) || 4LL * width > pitch) return 0;
    if (width <= 0 || height <= 0) return 1;

    // Every pixel below 717 pixels; from 717 to 719 the pixels past the last
    // whole group of 4 are left.
    const int pixels = width < 717 ? width : width / 4 * 4;

    const uint8_t* alpha = reinterpret_cast<const uint8_t*>(pAlpha);
    for (int row = 0; row < height; ++row) {
        const ptrdiff_t rowOffset = static_cast<ptrdiff_t>(row) * pitch;
        // At a width of 718 the loop stops at 716, and the last two destination pixels keep their
        // old bytes.
        for (int x = 0; x < pixels; ++x) {
            const ptrdiff_t o = rowOffset + 4 * x;
            // Only the lowest-addressed byte of each 32-bit alpha entry counts. With A = 200, B =
            // 100 and a = 128 a channel becomes (25,600 + 12,700) >> 8 = 149.
            const int a = alpha[o];
            pDest[o + 0] = BlendByte(pA[o + 0], pB[o + 0], a);
            pDest[o + 1] = BlendByte(pA[o + 1], pB[o + 1], a);
            pDest[o + 2] = BlendByte(pA[o + 2], pB[o + 2], a);
            // The fourth byte is cleared, not blended, so the output carries no alpha.
            pDest[o + 3] = 0;
        }
    }
    return 1;
}

int CVideoImageOps::BlendConstantAlpha422(uint8_t* pDest, const uint8_t* pA, const uint8_t* pB, int fieldType,
                                          int alpha, int sourcePitch, int destPitch, int rowBytes, int lines) {
    if (pDest == nullptr || pA == nullptr || pB == nullptr) return 0;
    if (!GeometrySane({sourcePitch, destPitch, rowBytes, lines})) return 0;
    if (sourcePitch % 16 != 0 || destPitch % 16 != 0 || rowBytes % 16 != 0) return 0;
    if (lines % 2 != 0 || lines < 0 || rowBytes < 0) return 0;
    if (fieldType < 0 || fieldType > 2) return 0;
    if (alpha < 0 || alpha > 255) return 0;
    if (rowBytes > sourcePitch || rowBytes > destPitch) return 0;

    int rows = lines;
    int step = 1;
    int first = 0;
    if (fieldType != 0) {
        rows = lines / 2;
        step = 2;
        first = fieldType == 2 ? 1 : 0;
    }
    const __m128i w = _mm_set1_epi16(static_cast<short>(alpha));
    const int blocks = rowBytes / 16;
    for (int i = 0; i < rows; ++i) {
        const int line = first + i * step;
        const uint8_t* a = pA + static_cast<ptrdiff_t>(line) * sourcePitch;
        const uint8_t* b = pB + static_cast<ptrdiff_t>(line) * sourcePitch;
        uint8_t* d = pDest + static_cast<ptrdiff_t>(line) * destPitch;
        for (int k = 0; k < blocks; ++k) Store16(d + 16 * k, BlendBytesByWord(Load16(a + 16 * k), Load16(b + 16 * k), w));
    }
    return 1;
}

// Takes the width in pixels and passes bytes on, so the row check in BlendConstantAlpha422 in
// effect requires a multiple of 8 pixels. Width is tested here because it is doubled before that
// function sees it.
int CVideoImageOps::BlendFrames422(uint8_t* pDest, const uint8_t* pA, const uint8_t* pB, int alpha,
                                   int sourcePitch, int destPitch, int width, int lines) {
    if (pDest == nullptr || pA == nullptr || pB == nullptr) return 0;
    if (alpha < 0 || alpha >= 256 || !GeometrySane({width})) return 0;
    return BlendConstantAlpha422(pDest, pA, pB, 0, alpha, sourcePitch, destPitch, 2 * width, lines);
}

int CVideoImageOps::FieldToFrame422(uint8_t* pDest, const uint8_t* pSource, int sourcePitch, int destPitch,
                                    int field, int rowBytes, int lines) {
    if (pDest == nullptr || pSource == nullptr) return 0;
    if (!GeometrySane({sourcePitch, destPitch, rowBytes, lines})) return 0;
    if (sourcePitch % 16 != 0 || destPitch % 16 != 0 || rowBytes % 16 != 0) return 0;
    if (field != 1 && field != 2) return 0;
    if (lines < 2 || rowBytes < 0 || rowBytes > sourcePitch || rowBytes > destPitch) return 0;

    const size_t blocks = static_cast<size_t>(rowBytes) / 16;
    const ptrdiff_t sp = sourcePitch;
    const uint8_t* f = pSource + (field == 2 ? sp : 0);
    uint8_t* d = pDest;
    if (field == 2) {
        CopyBlocks(d, pSource, blocks);
        d += destPitch;
    }
    // Runs one short of the field's line count because each step reads the next field line, 2 * sp
    // ahead; the last one is copied after the loop.
    for (int i = 0; i < lines / 2 - 1; ++i) {
        CopyBlocks(d, f, blocks);
        d += destPitch;
        for (size_t k = 0; k < blocks; ++k) Store16(d + 16 * k, Average(Load16(f + 16 * k), Load16(f + 2 * sp + 16 * k)));
        d += destPitch;
        f += 2 * sp;
    }
    CopyBlocks(d, f, blocks);
    // Field 1 has no line below the bottom one, so that line comes from the other field of the
    // source.
    if (field == 1) CopyBlocks(d + destPitch, f + sp, blocks);
    return 1;
}

// Expands one field of pA and the opposite field of pB into full frames in the scratch buffers,
// then blends those two into pDest. The scratch frames are laid out with the source pitch, so each
// needs room for pitch * lines bytes.
int CVideoImageOps::CrossFadeFields422(uint8_t* pDest, const uint8_t* pA, const uint8_t* pB, uint8_t* pScratchA,
                                       uint8_t* pScratchB, int fieldFlag, int alpha, int pitch, int destPitch,
                                       int width, int lines) {
    if (pDest == nullptr || pA == nullptr || pB == nullptr || pScratchA == nullptr || pScratchB == nullptr) return 0;
    if (alpha < 0 || alpha > 255) return 0;
    if (!GeometrySane({pitch, destPitch, width, lines})) return 0;
    const int rowBytes = 2 * width;
    // Every check of the three steps first, so a failure writes nothing.
    if (pitch % 16 != 0 || destPitch % 16 != 0 || rowBytes % 16 != 0 || lines % 2 != 0 || lines < 2 ||
        rowBytes < 0 || rowBytes > pitch || rowBytes > destPitch)
        return 0;
    // A zero fieldFlag takes field 1 of pA and field 2 of pB; any other value swaps them.
    const int fieldA = fieldFlag ? 2 : 1;
    const int fieldB = fieldFlag ? 1 : 2;
    if (!FieldToFrame422(pScratchA, pA, pitch, pitch, fieldA, rowBytes, lines)) return 0;
    if (!FieldToFrame422(pScratchB, pB, pitch, pitch, fieldB, rowBytes, lines)) return 0;
    // Field type 0, since both scratch pictures are complete frames by now.
    return BlendConstantAlpha422(pDest, pScratchA, pScratchB, 0, alpha, pitch, destPitch, rowBytes, lines);
}
