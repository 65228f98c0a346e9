// 256-bit linear 4:2:2 resize of the SSSE3 variant: the variant's integer
// arithmetic, value for value, on four pixel pairs per step.
//
// The row pass gives, for each destination pair, the four values Y0 Cb Y1
// Cr ((s[a] w0 + s[b] w1 + 128) >> 8 each, the same sums as the 128-bit
// row kernel) in destination order. Each pair reads at most 16 source bytes
// from a start fixed per pair; a per-pair shuffle puts its eight samples in
// word order beside their eight weights, and one multiply-add gives the four
// sums. Pairs whose samples span more than 16 bytes (reductions below about
// a third) and the pairs past the last whole step take the variant's scalar
// sums. The column pass mixes two such rows exactly as the 128-bit combine
// does, on 32 destination bytes per step. Built with AVX2 and nothing
// newer; the SSSE3 worker calls it only where the processor has AVX2.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/core/Resize422Workers.h"
#include "sdk/imaging/core/variants/common/VariantCheck.h"

#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

inline uint16_t Sum2(const uint8_t* s, int a, int b, uint32_t wa, uint32_t wb)
{
    return static_cast<uint16_t>((s[a] * wa + s[b] * wb + 128) >> 8);
}

// Blocks of four pairs, laid out for the step: the shuffles and weights of
// pairs 0 and 2 (low and high half), then those of pairs 1 and 3, so that
// the saturating pack of the two halves' sums gives pairs 0 to 3 in order.
struct BlockPlan {
    alignas(32) uint8_t shuffle[2][32];
    alignas(32) int16_t weight[2][16];
    int32_t start[4];
};

struct Plans {
    const BlockPlan* plans;
    const uint8_t* vector;  // per block: 1 when its four pairs take the shuffles
    int blocks;
    int groups;
    const int32_t* lumaOffset;
    const int32_t* chromaOffset;
    const uint16_t* lumaWeight;
    const uint16_t* chromaWeight;
};

// Pairs first to last of one row by the variant's scalar sums, in destination order.
inline void ScalarRow(const Plans& t, const uint8_t* s, uint16_t* out, int first, int last)
{
    for (int i = first; i < last; ++i) {
        const int p0 = t.lumaOffset[2 * i], p1 = t.lumaOffset[2 * i + 1], c = t.chromaOffset[i];
        out[4 * i] = Sum2(s, p0, p0 + 2, t.lumaWeight[4 * i], t.lumaWeight[4 * i + 1]);
        out[4 * i + 1] = Sum2(s, c + 1, c + 5, t.chromaWeight[2 * i], t.chromaWeight[2 * i + 1]);
        out[4 * i + 2] = Sum2(s, p1, p1 + 2, t.lumaWeight[4 * i + 2], t.lumaWeight[4 * i + 3]);
        out[4 * i + 3] = Sum2(s, c + 3, c + 7, t.chromaWeight[2 * i], t.chromaWeight[2 * i + 1]);
    }
}

// The sixteen words of block b of one row.
inline __m256i BlockWords(const BlockPlan& plan, const uint8_t* s)
{
    const __m256i round = _mm256_set1_epi32(128);
    const __m256i even = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + plan.start[2]),
                                             reinterpret_cast<const __m128i*>(s + plan.start[0]));
    const __m256i odd = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + plan.start[3]),
                                            reinterpret_cast<const __m128i*>(s + plan.start[1]));
    const __m256i we = _mm256_shuffle_epi8(even, _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.shuffle[0])));
    const __m256i wo = _mm256_shuffle_epi8(odd, _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.shuffle[1])));
    const __m256i se = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(we, _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.weight[0]))),
                         round),
        8);
    const __m256i so = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(wo, _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.weight[1]))),
                         round),
        8);
    // Low lane: pairs 0, 1; high lane: pairs 2, 3.
    return _mm256_packs_epi32(se, so);
}

inline uint8_t Mix(uint32_t u, uint32_t v, uint32_t a)
{
    return static_cast<uint8_t>((u * (16384 - a) + v * a + 524288) >> 20);
}

// One destination row: the upper (and, when it weighs, the lower) row's
// words, computed into their buffers or taken from them, mixed by the row
// weight a (the 128-bit combine's sums; weight 0: (u + 32) >> 6, the same).
template <bool kComputeUpper, bool kComputeLower, bool kUseLower>
void RowStep(const Plans& t, const uint8_t* upperRow, const uint8_t* lowerRow, uint16_t* upper, uint16_t* lower,
             uint32_t a, uint8_t* d)
{
    const __m256i w = _mm256_set1_epi32(static_cast<int>((a << 16) | (16384 - a)));
    const __m256i round20 = _mm256_set1_epi32(524288);
    const __m256i round6 = _mm256_set1_epi16(32);
    for (int b = 0; b < t.blocks; ++b) {
        __m256i u, v = _mm256_setzero_si256();
        if (!t.vector[b]) {
            if (kComputeUpper) ScalarRow(t, upperRow, upper, 4 * b, 4 * b + 4);
            if (kComputeLower) ScalarRow(t, lowerRow, lower, 4 * b, 4 * b + 4);
            u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 16 * b));
            if (kUseLower) v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + 16 * b));
        } else {
            if (kComputeUpper) {
                u = BlockWords(t.plans[b], upperRow);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(upper + 16 * b), u);
            } else {
                u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 16 * b));
            }
            if (kComputeLower) {
                v = BlockWords(t.plans[b], lowerRow);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower + 16 * b), v);
            } else if (kUseLower) {
                v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + 16 * b));
            }
        }
        __m256i m;
        if (kUseLower) {
            const __m256i lo = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), w), round20), 20);
            const __m256i hi = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), w), round20), 20);
            m = _mm256_packs_epi32(lo, hi);
        } else {
            m = _mm256_srli_epi16(_mm256_add_epi16(u, round6), 6);
        }
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(m, m), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * b), _mm256_castsi256_si128(bytes));
    }
    const int first = 4 * t.blocks;
    if (kComputeUpper) ScalarRow(t, upperRow, upper, first, t.groups);
    if (kComputeLower) ScalarRow(t, lowerRow, lower, first, t.groups);
    for (int j = 4 * first; j < 4 * t.groups; ++j) d[j] = Mix(upper[j], kUseLower ? lower[j] : 0, a);
}

}  // namespace

int ResizeYuv422LinearSsse3Ymm(const uint8_t* origin, int availableBytes, uint8_t* dst, int dstStep, int groups,
                               int rows, const int32_t* rowIndex, const int32_t* rowOffset,
                               const uint16_t* rowWeight, const int32_t* lumaOffset, const int32_t* chromaOffset,
                               const uint16_t* lumaWeight, const uint16_t* chromaWeight, int sourceStep)
{
    const int blocks = groups / 4;
    auto* plans = static_cast<BlockPlan*>(AlignedMalloc8(blocks > 0 ? blocks * static_cast<int>(sizeof(BlockPlan)) : 32));
    auto* flags = static_cast<uint8_t*>(AlignedMalloc8(blocks > 0 ? blocks : 1));
    // Two rows of 4 G words.
    const int rowWords = 4 * groups;
    auto* buffer = static_cast<uint16_t*>(AlignedMalloc16(2 * rowWords));
    if (plans == nullptr || flags == nullptr || buffer == nullptr) {
        AlignedFree(plans);
        AlignedFree(flags);
        AlignedFree(buffer);
        return kImgNoMemory;
    }

    for (int b = 0; b < blocks; ++b) {
        BlockPlan& plan = plans[b];
        bool vector = true;
        for (int q = 0; q < 4; ++q) {
            const int i = 4 * b + q;
            const int p0 = lumaOffset[2 * i], p1 = lumaOffset[2 * i + 1], c = chromaOffset[i];
            const int bytes[8] = {p0, p0 + 2, c + 1, c + 5, p1, p1 + 2, c + 3, c + 7};
            int lo = INT_MAX, hi = INT_MIN;
            for (int v : bytes) {
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
            int start = lo;
            if (start + 16 > availableBytes) start = availableBytes - 16;
            if (start < 0 || hi - start > 15 || lo < start) {
                vector = false;
                break;
            }
            const int half = q & 1, lane = q >> 1;  // pairs 0, 2 -> half 0; 1, 3 -> half 1
            plan.start[q] = start;
            const uint16_t weights[8] = {lumaWeight[4 * i],     lumaWeight[4 * i + 1], chromaWeight[2 * i],
                                         chromaWeight[2 * i + 1], lumaWeight[4 * i + 2], lumaWeight[4 * i + 3],
                                         chromaWeight[2 * i],     chromaWeight[2 * i + 1]};
            for (int k = 0; k < 8; ++k) {
                plan.shuffle[half][16 * lane + 2 * k] = static_cast<uint8_t>(bytes[k] - start);
                plan.shuffle[half][16 * lane + 2 * k + 1] = 0x80;
                plan.weight[half][8 * lane + k] = static_cast<int16_t>(weights[k]);
            }
        }
        flags[b] = vector ? 1 : 0;
    }

    const Plans tables = {plans, flags, blocks, groups, lumaOffset, chromaOffset, lumaWeight, chromaWeight};
    uint16_t* buffers[2] = {buffer, buffer + rowWords};
    int held[2] = {INT_MIN, INT_MIN};  // the source row each buffer holds
    for (int k = 0; k < rows; ++k) {
        const int b = rowIndex[k];
        const uint32_t a = rowWeight[k];
        const uint8_t* upperRow = origin + rowOffset[k];
        // The upper row b always; the lower row b + 1 only when it weighs.
        // (Weight 0: (u 16384 + 2^19) >> 20 = (u + 32) >> 6, the upper row's
        // words alone.)
        const bool needLower = a != 0;
        int u = held[0] == b ? 0 : (held[1] == b ? 1 : -1);
        int l = needLower ? (held[0] == b + 1 ? 0 : (held[1] == b + 1 ? 1 : -1)) : -1;
        const bool computeUpper = u < 0, computeLower = needLower && l < 0;
        if (computeUpper) u = l >= 0 ? 1 - l : (held[0] == b - 1 ? 1 : 0);  // keep a row the next pair may use
        if (computeLower) l = 1 - u;
        uint8_t* d = dst + static_cast<ptrdiff_t>(k) * dstStep;
        const uint8_t* lowerRow = upperRow + sourceStep;
        uint16_t* lowerBuffer = needLower ? buffers[l] : nullptr;
        if (!needLower) {
            if (computeUpper) RowStep<true, false, false>(tables, upperRow, lowerRow, buffers[u], lowerBuffer, a, d);
            else RowStep<false, false, false>(tables, upperRow, lowerRow, buffers[u], lowerBuffer, a, d);
        } else if (computeUpper && computeLower) {
            RowStep<true, true, true>(tables, upperRow, lowerRow, buffers[u], lowerBuffer, a, d);
        } else if (computeUpper) {
            RowStep<true, false, true>(tables, upperRow, lowerRow, buffers[u], lowerBuffer, a, d);
        } else if (computeLower) {
            RowStep<false, true, true>(tables, upperRow, lowerRow, buffers[u], lowerBuffer, a, d);
        } else {
            RowStep<false, false, true>(tables, upperRow, lowerRow, buffers[u], lowerBuffer, a, d);
        }
        if (computeUpper) held[u] = b;
        if (computeLower) held[l] = b + 1;
    }
    AlignedFree(plans);
    AlignedFree(flags);
    AlignedFree(buffer);
    return kImgOk;
}
