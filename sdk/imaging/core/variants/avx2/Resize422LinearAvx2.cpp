// 256-bit linear 4:2:2 resize of the SSSE3 variant: the variant's integer
// arithmetic, value for value, on four pixel pairs per step.
//
// The row pass gives, for each destination pair, the four values Y0 Cb Y1
// Cr of the 128-bit row kernel, (s[a] w0 + s[b] w1 + 128) >> 8 with
// w0 = 16384 - w1, in destination order. Each step takes four pairs:
//  - where two pairs' samples lie within 16 bytes (enlargements and mild
//    reductions), one shuffle per 128-bit half picks the eight s[a], another
//    the eight s[b], and the value is computed as
//        64 s[a] + ((s[b] - s[a]) 128 x w1 + 2^14) >> 15
//    (the rounding high multiply), which is the same number: 16384 s[a] is a
//    multiple of 256, so (16384 s[a] + d w1 + 128) >> 8 = 64 s[a] +
//    ((d w1 + 128) >> 8), and (128 d w1 + 2^14) >> 15 = (d w1 + 128) >> 8;
//  - where one pair's samples lie within 16 bytes, one shuffle per pair
//    puts its eight samples beside their weights and one multiply-add gives
//    the four sums of the 128-bit kernel;
//  - else (reductions below about a third) the variant's scalar sums.
// A block whose pairs take the 32 source bytes from 32 b on, two source
// pairs per destination pair (luma offsets 4 j, chroma offsets 8 i, as a
// reduction to half the region's width plans them), is a two-pair block whose
// halves start 16 bytes apart and whose shuffles are the same for every
// block; its plan is filled without the search, and a row of such blocks
// loads 32 bytes a block, the same bytes as the two 16-byte halves.
// Nothing at or past the region's row end is read. The column pass mixes
// two such rows exactly as the 128-bit combine does (a weight of 0 gives
// (u 16384 + 2^19) >> 20 = (u + 32) >> 6, the upper row alone, and the lower
// row is not made). Built with AVX2 and nothing newer; the SSSE3 worker calls
// it only where the processor has AVX2.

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

enum BlockKind : uint8_t { kScalarBlock, kPairBlock, kTwoPairBlock };

// Four pairs taken two per 128-bit half: the shuffles picking s[a] and s[b]
// of pairs 0, 1 (low half) and 2, 3 (high half), the weights w1, and where
// each half's 16 bytes start.
struct TwoPairPlan {
    alignas(32) uint8_t first[32];
    alignas(32) uint8_t second[32];
    alignas(32) int16_t weight[16];
    int32_t start[2];
};

// Four pairs taken one per 128-bit half: the shuffles and weights of pairs
// 0 and 2 (low and high half), then those of pairs 1 and 3, so that the
// saturating pack of the two halves' sums gives pairs 0 to 3 in order.
struct PairPlan {
    alignas(32) uint8_t shuffle[2][32];
    alignas(32) int16_t weight[2][16];
    int32_t start[4];
};

struct Plans {
    const uint8_t* kind;  // per block
    bool allTwoPair;      // every block is a kTwoPairBlock
    bool allHalving;      // every block is a halving block (HalvingBlock)
    const TwoPairPlan* twoPair;
    const PairPlan* pair;
    int blocks;
    int groups;
    const int32_t* lumaOffset;
    const int32_t* chromaOffset;
    const uint16_t* lumaWeight;
    const uint16_t* chromaWeight;
};

// The samples (a, b) of pair i's four values and their weights.
struct PairSamples {
    int a[4], b[4];
    uint16_t w0[4], w1[4];
};

inline PairSamples SamplesOf(const Plans& t, int i)
{
    const int p0 = t.lumaOffset[2 * i], p1 = t.lumaOffset[2 * i + 1], c = t.chromaOffset[i];
    return PairSamples{{p0, c + 1, p1, c + 3},
                       {p0 + 2, c + 5, p1 + 2, c + 7},
                       {t.lumaWeight[4 * i], t.chromaWeight[2 * i], t.lumaWeight[4 * i + 2], t.chromaWeight[2 * i]},
                       {t.lumaWeight[4 * i + 1], t.chromaWeight[2 * i + 1], t.lumaWeight[4 * i + 3],
                        t.chromaWeight[2 * i + 1]}};
}

// Where 16 bytes holding every sample of pairs first to last start, or -1.
int WindowStart(const Plans& t, int first, int last, int availableBytes)
{
    int lo = INT_MAX, hi = INT_MIN;
    for (int i = first; i <= last; ++i) {
        const PairSamples p = SamplesOf(t, i);
        for (int k = 0; k < 4; ++k) {
            lo = p.a[k] < lo ? p.a[k] : lo;
            lo = p.b[k] < lo ? p.b[k] : lo;
            hi = p.a[k] > hi ? p.a[k] : hi;
            hi = p.b[k] > hi ? p.b[k] : hi;
        }
    }
    int start = lo;
    if (start + 16 > availableBytes) start = availableBytes - 16;
    return start >= 0 && hi - start <= 15 ? start : -1;
}

bool PlanTwoPairs(const Plans& t, int block, int availableBytes, TwoPairPlan& plan)
{
    for (int half = 0; half < 2; ++half) {
        const int first = 4 * block + 2 * half;
        const int start = WindowStart(t, first, first + 1, availableBytes);
        if (start < 0) return false;
        plan.start[half] = start;
        for (int q = 0; q < 2; ++q) {
            const PairSamples p = SamplesOf(t, first + q);
            for (int k = 0; k < 4; ++k) {
                if (p.w0[k] + p.w1[k] != 16384) return false;
                const int word = 8 * half + 4 * q + k;
                plan.first[2 * word] = static_cast<uint8_t>(p.a[k] - start);
                plan.second[2 * word] = static_cast<uint8_t>(p.b[k] - start);
                plan.first[2 * word + 1] = plan.second[2 * word + 1] = 0x80;
                plan.weight[word] = static_cast<int16_t>(p.w1[k]);
            }
        }
    }
    return true;
}

// The shuffles of a halving block, the same in both 16-byte halves: source
// groups 0 to 3 of a half (Y0 U0 Y1 V0 Y2 U1 Y3 V1 ...) give its pairs 0, 1
// as the words (Y0 U0 Y2 V0)(Y4 U2 Y6 V2) from their first samples and
// (Y1 U1 Y3 V1)(Y5 U3 Y7 V3) from their second.
alignas(32) constexpr uint8_t kHalvingFirst[32] = {
    0, 0x80, 1, 0x80, 4, 0x80, 3, 0x80, 8, 0x80, 9, 0x80, 12, 0x80, 11, 0x80,
    0, 0x80, 1, 0x80, 4, 0x80, 3, 0x80, 8, 0x80, 9, 0x80, 12, 0x80, 11, 0x80};
alignas(32) constexpr uint8_t kHalvingSecond[32] = {
    2, 0x80, 5, 0x80, 6, 0x80, 7, 0x80, 10, 0x80, 13, 0x80, 14, 0x80, 15, 0x80,
    2, 0x80, 5, 0x80, 6, 0x80, 7, 0x80, 10, 0x80, 13, 0x80, 14, 0x80, 15, 0x80};

// Whether block b takes the 32 source bytes from 32 b on in the halving
// pattern, with every pair's weights summing to 16384 (what PlanTwoPairs
// would plan with halves starting at 32 b and 32 b + 16).
bool HalvingBlock(const Plans& t, int block, int availableBytes)
{
    if (32 * block + 32 > availableBytes) return false;
    for (int i = 4 * block; i < 4 * block + 4; ++i) {
        if (t.lumaOffset[2 * i] != 8 * i || t.lumaOffset[2 * i + 1] != 8 * i + 4 || t.chromaOffset[i] != 8 * i)
            return false;
        if (t.lumaWeight[4 * i] + t.lumaWeight[4 * i + 1] != 16384 ||
            t.lumaWeight[4 * i + 2] + t.lumaWeight[4 * i + 3] != 16384 ||
            t.chromaWeight[2 * i] + t.chromaWeight[2 * i + 1] != 16384)
            return false;
    }
    return true;
}

void PlanHalving(const Plans& t, int block, TwoPairPlan& plan)
{
    std::memcpy(plan.first, kHalvingFirst, sizeof plan.first);
    std::memcpy(plan.second, kHalvingSecond, sizeof plan.second);
    plan.start[0] = 32 * block;
    plan.start[1] = 32 * block + 16;
    for (int q = 0; q < 4; ++q) {
        const int i = 4 * block + q;
        plan.weight[4 * q] = static_cast<int16_t>(t.lumaWeight[4 * i + 1]);
        plan.weight[4 * q + 1] = plan.weight[4 * q + 3] = static_cast<int16_t>(t.chromaWeight[2 * i + 1]);
        plan.weight[4 * q + 2] = static_cast<int16_t>(t.lumaWeight[4 * i + 3]);
    }
}

bool PlanPairs(const Plans& t, int block, int availableBytes, PairPlan& plan)
{
    for (int q = 0; q < 4; ++q) {
        const int i = 4 * block + q;
        const int start = WindowStart(t, i, i, availableBytes);
        if (start < 0) return false;
        const int half = q & 1, lane = q >> 1;  // pairs 0, 2 -> half 0; 1, 3 -> half 1
        plan.start[q] = start;
        const PairSamples p = SamplesOf(t, i);
        for (int k = 0; k < 4; ++k) {
            uint8_t* s = plan.shuffle[half] + 16 * lane + 4 * k;
            s[0] = static_cast<uint8_t>(p.a[k] - start);
            s[2] = static_cast<uint8_t>(p.b[k] - start);
            s[1] = s[3] = 0x80;
            plan.weight[half][8 * lane + 2 * k] = static_cast<int16_t>(p.w0[k]);
            plan.weight[half][8 * lane + 2 * k + 1] = static_cast<int16_t>(p.w1[k]);
        }
    }
    return true;
}

inline uint16_t Sum2(const uint8_t* s, int a, int b, uint32_t wa, uint32_t wb)
{
    return static_cast<uint16_t>((s[a] * wa + s[b] * wb + 128) >> 8);
}

// Pairs first to last of one row by the variant's scalar sums, in destination order.
inline void ScalarRow(const Plans& t, const uint8_t* s, uint16_t* out, int first, int last)
{
    for (int i = first; i < last; ++i) {
        const PairSamples p = SamplesOf(t, i);
        for (int k = 0; k < 4; ++k) out[4 * i + k] = Sum2(s, p.a[k], p.b[k], p.w0[k], p.w1[k]);
    }
}

inline __m256i Load256(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

inline __m256i TwoPairWords(const TwoPairPlan& plan, const uint8_t* s)
{
    const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + plan.start[1]),
                                              reinterpret_cast<const __m128i*>(s + plan.start[0]));
    const __m256i a = _mm256_shuffle_epi8(bytes, Load256(plan.first));
    const __m256i b = _mm256_shuffle_epi8(bytes, Load256(plan.second));
    const __m256i e = _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 7), Load256(plan.weight));
    return _mm256_add_epi16(_mm256_slli_epi16(a, 6), e);
}

inline __m256i PairWords(const PairPlan& plan, const uint8_t* s)
{
    const __m256i round = _mm256_set1_epi32(128);
    const __m256i even = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + plan.start[2]),
                                             reinterpret_cast<const __m128i*>(s + plan.start[0]));
    const __m256i odd = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + plan.start[3]),
                                            reinterpret_cast<const __m128i*>(s + plan.start[1]));
    const __m256i we = _mm256_shuffle_epi8(even, Load256(plan.shuffle[0]));
    const __m256i wo = _mm256_shuffle_epi8(odd, Load256(plan.shuffle[1]));
    const __m256i se = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(we, Load256(plan.weight[0])), round), 8);
    const __m256i so = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(wo, Load256(plan.weight[1])), round), 8);
    // Low lane: pairs 0, 1; high lane: pairs 2, 3.
    return _mm256_packs_epi32(se, so);
}

// TwoPairWords of a halving block: its two halves are one 32-byte load.
inline __m256i HalvingWords(const TwoPairPlan& plan, const uint8_t* s, __m256i first, __m256i second)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + plan.start[0]));
    const __m256i a = _mm256_shuffle_epi8(bytes, first);
    const __m256i b = _mm256_shuffle_epi8(bytes, second);
    const __m256i e = _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 7), Load256(plan.weight));
    return _mm256_add_epi16(_mm256_slli_epi16(a, 6), e);
}

enum RowKind { kMixedRow, kTwoPairRow, kHalvingRow };

// The sixteen words of one block of one row (kScalarBlock: computed into out first).
template <RowKind kRow>
inline __m256i BlockWords(const Plans& t, int block, const uint8_t* s, uint16_t* out, __m256i first, __m256i second)
{
    if (kRow == kHalvingRow) return HalvingWords(t.twoPair[block], s, first, second);
    if (kRow == kTwoPairRow) return TwoPairWords(t.twoPair[block], s);
    switch (t.kind[block]) {
    case kTwoPairBlock: return TwoPairWords(t.twoPair[block], s);
    case kPairBlock: return PairWords(t.pair[block], s);
    default:
        ScalarRow(t, s, out, 4 * block, 4 * block + 4);
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + 16 * block));
    }
}

// The line of p fetched for writing (PREFETCHW: every processor with AVX2
// runs it, as a prefetch or as no operation).
inline void PrefetchForWrite(const uint8_t* p)
{
    __asm__ volatile("prefetchw %0" : : "m"(*p));
}

inline uint8_t Mix(uint32_t u, uint32_t v, uint32_t a)
{
    return static_cast<uint8_t>((u * (16384 - a) + v * a + 524288) >> 20);
}

// What one destination row does with its two source rows.
struct RowWork {
    const uint8_t* upperRow;
    const uint8_t* lowerRow;
    uint16_t* upper;
    uint16_t* lower;
    bool keepUpper, keepLower;   // a later row takes the words made here
    const uint8_t* prefetch[2];  // source rows the next destination row makes, or null
    int prefetchStep;            // source bytes per block
    const uint8_t* destinationAhead;  // a destination row two ahead, or null
};

// One destination row: the upper (and, when it weighs, the lower) row's
// words, made (and kept in their buffers when a later row takes them) or
// taken from the buffers, mixed by the row weight a.
template <bool kMakeUpper, bool kMakeLower, bool kUseLower, RowKind kRow>
void RowBlocks(const Plans& plans, const RowWork& work, uint32_t a, uint8_t* d)
{
    // Copies the stores into the row buffers cannot change, so that their
    // fields stay in registers.
    const Plans t = plans;
    const RowWork r = work;
    const __m256i first = Load256(kHalvingFirst), second = Load256(kHalvingSecond);
    const __m256i w = _mm256_set1_epi32(static_cast<int>((a << 16) | (16384 - a)));
    const __m256i round20 = _mm256_set1_epi32(524288);
    const __m256i round6 = _mm256_set1_epi16(32);
    // The sixteen mixed words of block b.
    auto mixed = [&](int b) {
        __m256i u, v = _mm256_setzero_si256();
        if (kMakeUpper) {
            u = BlockWords<kRow>(t, b, r.upperRow, r.upper, first, second);
            if (r.keepUpper) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.upper + 16 * b), u);
        } else {
            u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.upper + 16 * b));
        }
        if (kMakeLower) {
            v = BlockWords<kRow>(t, b, r.lowerRow, r.lower, first, second);
            if (r.keepLower) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.lower + 16 * b), v);
        } else if (kUseLower) {
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.lower + 16 * b));
        }
        if (kUseLower) {
            const __m256i lo = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), w), round20), 20);
            const __m256i hi = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), w), round20), 20);
            return _mm256_packs_epi32(lo, hi);
        }
        return _mm256_srli_epi16(_mm256_add_epi16(u, round6), 6);
    };
    int b = 0;
    // Two blocks a step, one 32-byte store.
    for (; b + 2 <= t.blocks; b += 2) {
        if ((b & 3) == 0) {
            for (const uint8_t* p : r.prefetch)
                if (p) _mm_prefetch(reinterpret_cast<const char*>(p + b * r.prefetchStep), _MM_HINT_T0);
            if (r.destinationAhead) PrefetchForWrite(r.destinationAhead + 16 * b);
        }
        const __m256i m0 = mixed(b), m1 = mixed(b + 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16 * b),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(m0, m1), 0xD8));
    }
    if (b < t.blocks) {
        if ((b & 3) == 0) {
            for (const uint8_t* p : r.prefetch)
                if (p) _mm_prefetch(reinterpret_cast<const char*>(p + b * r.prefetchStep), _MM_HINT_T0);
            if (r.destinationAhead) PrefetchForWrite(r.destinationAhead + 16 * b);
        }
        const __m256i m = mixed(b);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(m, m), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * b), _mm256_castsi256_si128(bytes));
    }
}

template <bool kMakeUpper, bool kMakeLower, bool kUseLower>
void RowStep(const Plans& t, const RowWork& r, uint32_t a, uint8_t* d)
{
    if (t.allHalving)
        RowBlocks<kMakeUpper, kMakeLower, kUseLower, kHalvingRow>(t, r, a, d);
    else if (t.allTwoPair)
        RowBlocks<kMakeUpper, kMakeLower, kUseLower, kTwoPairRow>(t, r, a, d);
    else
        RowBlocks<kMakeUpper, kMakeLower, kUseLower, kMixedRow>(t, r, a, d);
    const int first = 4 * t.blocks;
    if (kMakeUpper) ScalarRow(t, r.upperRow, r.upper, first, t.groups);
    if (kMakeLower) ScalarRow(t, r.lowerRow, r.lower, first, t.groups);
    for (int j = 4 * first; j < 4 * t.groups; ++j) d[j] = Mix(r.upper[j], kUseLower ? r.lower[j] : 0, a);
}

}  // namespace

int ResizeYuv422LinearSsse3Ymm(const uint8_t* origin, int availableBytes, uint8_t* dst, int dstStep, int groups,
                               int rows, const int32_t* rowIndex, const int32_t* rowOffset,
                               const uint16_t* rowWeight, const int32_t* lumaOffset, const int32_t* chromaOffset,
                               const uint16_t* lumaWeight, const uint16_t* chromaWeight, int sourceStep)
{
    const int blocks = groups / 4;
    const int planBlocks = blocks > 0 ? blocks : 1;
    auto* twoPair = static_cast<TwoPairPlan*>(AlignedMalloc8(planBlocks * static_cast<int>(sizeof(TwoPairPlan))));
    auto* pair = static_cast<PairPlan*>(AlignedMalloc8(planBlocks * static_cast<int>(sizeof(PairPlan))));
    auto* kind = static_cast<uint8_t*>(AlignedMalloc8(planBlocks));
    // Two rows of 4 G words.
    const int rowWords = 4 * groups;
    auto* buffer = static_cast<uint16_t*>(AlignedMalloc16(2 * rowWords));
    if (twoPair == nullptr || pair == nullptr || kind == nullptr || buffer == nullptr) {
        AlignedFree(twoPair);
        AlignedFree(pair);
        AlignedFree(kind);
        AlignedFree(buffer);
        return kImgNoMemory;
    }

    Plans t = {kind, true, true, twoPair, pair, blocks, groups, lumaOffset, chromaOffset, lumaWeight, chromaWeight};
    for (int b = 0; b < blocks; ++b) {
        const bool halving = HalvingBlock(t, b, availableBytes);
        t.allHalving = t.allHalving && halving;
        if (halving) {
            PlanHalving(t, b, twoPair[b]);
            kind[b] = kTwoPairBlock;
        } else if (PlanTwoPairs(t, b, availableBytes, twoPair[b]))
            kind[b] = kTwoPairBlock;
        else if (PlanPairs(t, b, availableBytes, pair[b]))
            kind[b] = kPairBlock;
        else
            kind[b] = kScalarBlock;
        t.allTwoPair = t.allTwoPair && kind[b] == kTwoPairBlock;
    }

    uint16_t* buffers[2] = {buffer, buffer + rowWords};
    int held[2] = {INT_MIN, INT_MIN};  // the source row each buffer holds
    const int prefetchStep = blocks > 0 ? (availableBytes + blocks - 1) / blocks : 0;
    for (int k = 0; k < rows; ++k) {
        const int b = rowIndex[k];
        const uint32_t a = rowWeight[k];
        // The upper row b always; the lower row b + 1 only when it weighs.
        const bool needLower = a != 0;
        int u = held[0] == b ? 0 : (held[1] == b ? 1 : -1);
        int l = needLower ? (held[0] == b + 1 ? 0 : (held[1] == b + 1 ? 1 : -1)) : -1;
        const bool makeUpper = u < 0, makeLower = needLower && l < 0;
        if (makeUpper) u = l >= 0 ? 1 - l : 0;
        if (makeLower) l = 1 - u;
        // The rows the next destination row takes: kept if made here,
        // prefetched if not.
        RowWork r{origin + rowOffset[k], origin + rowOffset[k] + sourceStep, buffers[u],
                  needLower ? buffers[l] : nullptr, false, false, {nullptr, nullptr}, prefetchStep, nullptr};
        if (k + 2 < rows) r.destinationAhead = dst + static_cast<ptrdiff_t>(k + 2) * dstStep;
        if (k + 1 < rows) {
            const int nb = rowIndex[k + 1];
            const bool nextLower = rowWeight[k + 1] != 0;
            auto takes = [&](int row) { return row == nb || (nextLower && row == nb + 1); };
            r.keepUpper = takes(b);
            r.keepLower = needLower && takes(b + 1);
            const uint8_t* next = origin + rowOffset[k + 1];
            const bool have0 = nb == b || (needLower && nb == b + 1);
            const bool have1 = nb + 1 == b || (needLower && nb + 1 == b + 1);
            if (!have0) r.prefetch[0] = next;
            if (nextLower && !have1) r.prefetch[1] = next + sourceStep;
        }
        uint8_t* d = dst + static_cast<ptrdiff_t>(k) * dstStep;
        if (!needLower) {
            if (makeUpper) RowStep<true, false, false>(t, r, a, d);
            else RowStep<false, false, false>(t, r, a, d);
        } else if (makeUpper && makeLower) {
            RowStep<true, true, true>(t, r, a, d);
        } else if (makeUpper) {
            RowStep<true, false, true>(t, r, a, d);
        } else if (makeLower) {
            RowStep<false, true, true>(t, r, a, d);
        } else {
            RowStep<false, false, true>(t, r, a, d);
        }
        held[u] = r.keepUpper || !makeUpper ? b : INT_MIN;
        if (needLower) held[l] = r.keepLower || !makeLower ? b + 1 : INT_MIN;
    }
    AlignedFree(twoPair);
    AlignedFree(pair);
    AlignedFree(kind);
    AlignedFree(buffer);
    return kImgOk;
}
