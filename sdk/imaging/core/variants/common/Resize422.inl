// The 4:2:2 resize of one code variant: entry checks and clipping, the
// general worker (nearest, linear, cubic) and the super-sampling worker.
//
// Each variant's translation unit defines QM_VARIANT_INDEX (0 to 4),
// QM_VARIANT_SUFFIX (the suffix of its kernels and workers: empty, Sse, Sse2,
// Sse3, Ssse3) and QM_ENTRY_SUFFIX (the suffix of its entry: Generic, Sse,
// ...) and includes this file
// once: the variant gets its own copy of every kernel, built with its own
// instruction set. Kernels live in an unnamed namespace.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/core/Resize422Workers.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if QM_VARIANT_INDEX >= 2
#include <emmintrin.h>
#endif

#define QM_CAT_(a, b) a##b
#define QM_CAT(a, b) QM_CAT_(a, b)
#define QM_VARIANT_NAME(base) QM_CAT(base, QM_VARIANT_SUFFIX)
#define QM_ENTRY_NAME(base) QM_CAT(base, QM_ENTRY_SUFFIX)

namespace {

constexpr double kEpsilon = 1e-7;

// Truncation toward zero as the processor's conversion does it: a value that
// is not a number or does not fit gives INT_MIN.
inline int TruncToInt(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

inline int FloorToInt(double v)
{
    return TruncToInt(std::floor(v));
}

// ---- memory routines of this variant ----

inline void* Alloc16(int n)
{
#if QM_VARIANT_INDEX == 3
    return AlignedMalloc16Sse3(n);
#else
    return AlignedMalloc16(n);
#endif
}

inline void* Alloc32(int n)
{
#if QM_VARIANT_INDEX == 3
    return AlignedMalloc32Sse3(n);
#else
    return AlignedMalloc32(n);
#endif
}

inline void* Alloc8(int n)
{
#if QM_VARIANT_INDEX == 3
    return AlignedMalloc8Sse3(n);
#else
    return AlignedMalloc8(n);
#endif
}

inline int ZeroVariant(void* d, int n)
{
#if QM_VARIANT_INDEX == 0
    return ZeroBytes(d, n);
#else
    return QM_VARIANT_NAME(ZeroBytes)(d, n);
#endif
}

// Every block of one call; frees what it holds when it goes.
struct Blocks {
    void* items[24] = {};
    int count = 0;
    bool failed = false;
    template <typename T>
    T* Take(void* block)
    {
        if (block == nullptr) {
            failed = true;
        } else {
            items[count++] = block;
        }
        return static_cast<T*>(block);
    }
    ~Blocks()
    {
        for (int i = 0; i < count; ++i) {
            AlignedFree(items[i]);
        }
    }
};

// ---- tables ----

struct Grid {
    int32_t* rowIndex;   // base source row per destination row
    int32_t* rowOffset;  // base row x source step
    int32_t* lumaOffset; // 2 x base column per destination pixel
    int32_t* chromaOffset; // 4 x base group per destination group
};

void NearestTables(const Grid& g, int sourceStep, int groups, int rows, double fx, double fy, int availableRows,
                   int availableColumns, int availableGroups)
{
    const double ry = 1.0 / fy;
    double y = 0.5 * ry;
    for (int k = 0; k < rows; ++k) {
        int row = TruncToInt(y + kEpsilon);
        if (row > availableRows - 1) row = availableRows - 1;
        g.rowIndex[k] = row;
        g.rowOffset[k] = row * sourceStep;
        y += ry;
    }
    const double rx = 1.0 / fx;
    double x = 0.5 * rx;
    for (int j = 0; j < 2 * groups; ++j) {
        const int base = TruncToInt(x + kEpsilon);
        const int column = base > availableColumns - 1 ? availableColumns - 1 : base;
        g.lumaOffset[j] = 2 * column;
        if (j < groups) {
            const int group = base > availableGroups - 1 ? availableGroups - 1 : base;
            g.chromaOffset[j] = 4 * group;
        }
        x += rx;
    }
}

inline double GridStep(int n, double factor)
{
    const double span = n * factor;
    return span > 1.0 ? (n - 1) / (span - 1.0) : 0.0;
}

// Base index of a grid position, never past the last sample (limit - 1).
inline int GridBase(double position, int limit)
{
    int l = TruncToInt(position + kEpsilon);
    if (l > limit - 1) l = limit - 1;
    return l;
}

// Linear: base index and the weight of the second sample (16384 = 1.0).
inline void LinearSample(double position, int limit, int& l, int& w)
{
    l = GridBase(position, limit);
    if (l == limit - 1) {
        l -= 1;
        w = 16384;
    } else {
        w = TruncToInt((position - l) * 16384.0 + kEpsilon);
    }
}

// Cubic: base index (the second of four taps) and the position relative to it.
inline void CubicSample(double position, int limit, bool onFirst, int& l, float& t)
{
    l = GridBase(position, limit);
    if (l == limit - 1) {
        l -= 2;
        t = 2.0f;
        return;
    }
    if (onFirst) {
        l += 1;
    } else if (l == limit - 2) {
        l -= 1;
    }
    t = static_cast<float>(position - l);
}

// ---- nearest ----

void NearestKernel(const uint8_t* origin, uint8_t* dst, int dstStep, int groups, int rows, const int32_t* rowOffset,
                   const int32_t* lumaOffset, const int32_t* chromaOffset)
{
    for (int k = 0; k < rows; ++k) {
        const uint8_t* s = origin + rowOffset[k];
        uint8_t* d = dst + static_cast<ptrdiff_t>(k) * dstStep;
        for (int i = 0; i < groups; ++i) {
            d[4 * i] = s[lumaOffset[2 * i]];
            d[4 * i + 1] = s[chromaOffset[i] + 1];
            d[4 * i + 2] = s[lumaOffset[2 * i + 1]];
            d[4 * i + 3] = s[chromaOffset[i] + 3];
        }
    }
}

#if QM_VARIANT_INDEX >= 2
[[maybe_unused]] inline void NearestRows422Sse2(const uint8_t* origin, uint8_t* dst, int dstStep, int groups,
                                                int rows, const int32_t* rowOffset, const int32_t* lumaOffset,
                                                const int32_t* chromaOffset)
{
    NearestKernel(origin, dst, dstStep, groups, rows, rowOffset, lumaOffset, chromaOffset);
}
#define QM_NEAREST NearestRows422Sse2
#else
[[maybe_unused]] inline void NearestRows422(const uint8_t* origin, uint8_t* dst, int dstStep, int groups, int rows,
                                            const int32_t* rowOffset, const int32_t* lumaOffset,
                                            const int32_t* chromaOffset)
{
    NearestKernel(origin, dst, dstStep, groups, rows, rowOffset, lumaOffset, chromaOffset);
}
#define QM_NEAREST NearestRows422
#endif

// ---- linear ----

struct LinearBuffer {
    uint16_t* luma;  // 2G
    uint16_t* cb;    // G
    uint16_t* cr;    // G
};

struct LinearTables {
    const int32_t* lumaOffset;
    const int32_t* chromaOffset;
    const uint16_t* lumaWeight;   // pairs (16384 - w, w)
    const uint16_t* chromaWeight; // pairs
};

[[maybe_unused]] void LinearRow422(const uint8_t* s, const LinearTables& t, int groups, const LinearBuffer& out)
{
    for (int i = 0; i < groups; ++i) {
        const int p = t.lumaOffset[2 * i], q = t.lumaOffset[2 * i + 1], c = t.chromaOffset[i];
        const uint32_t u0 = t.lumaWeight[4 * i], u1 = t.lumaWeight[4 * i + 1];
        const uint32_t v0 = t.lumaWeight[4 * i + 2], v1 = t.lumaWeight[4 * i + 3];
        const uint32_t k0 = t.chromaWeight[2 * i], k1 = t.chromaWeight[2 * i + 1];
        out.luma[2 * i] = static_cast<uint16_t>((s[p] * u0 + s[p + 2] * u1 + 128) >> 8);
        out.luma[2 * i + 1] = static_cast<uint16_t>((s[q] * v0 + s[q + 2] * v1 + 128) >> 8);
        out.cb[i] = static_cast<uint16_t>((s[c + 1] * k0 + s[c + 5] * k1 + 128) >> 8);
        out.cr[i] = static_cast<uint16_t>((s[c + 3] * k0 + s[c + 7] * k1 + 128) >> 8);
    }
}

inline uint8_t LinearMix(uint32_t u, uint32_t v, uint32_t a)
{
    return static_cast<uint8_t>((u * (16384 - a) + v * a + 524288) >> 20);
}

[[maybe_unused]] void LinearCombine422(const LinearBuffer& up, const LinearBuffer& lo, uint32_t a, int groups,
                                       uint8_t* d, int first = 0)
{
    for (int i = first; i < groups; ++i) {
        d[4 * i] = LinearMix(up.luma[2 * i], lo.luma[2 * i], a);
        d[4 * i + 1] = LinearMix(up.cb[i], lo.cb[i], a);
        d[4 * i + 2] = LinearMix(up.luma[2 * i + 1], lo.luma[2 * i + 1], a);
        d[4 * i + 3] = LinearMix(up.cr[i], lo.cr[i], a);
    }
}

#if QM_VARIANT_INDEX >= 2
inline int Load32(const uint8_t* p)
{
    int v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

inline __m128i Load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Two groups per step, one group at the end.
void LinearRow422Sse2(const uint8_t* s, const LinearTables& t, int groups, const LinearBuffer& out)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i round = _mm_set1_epi32(128);
    int i = 0;
    for (; i + 2 <= groups; i += 2) {
        const int32_t* lo = t.lumaOffset + 2 * i;
        __m128i px = _mm_set_epi32(Load32(s + lo[3]), Load32(s + lo[2]), Load32(s + lo[1]), Load32(s + lo[0]));
        px = _mm_and_si128(px, lowBytes);  // words: s[p], s[p + 2]
        const __m128i lw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lumaWeight + 4 * i));
        __m128i y = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(px, lw), round), 8);
        y = _mm_packs_epi32(y, y);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.luma + 2 * i), y);

        const int c0 = t.chromaOffset[i], c1 = t.chromaOffset[i + 1];
        __m128i ch = _mm_unpacklo_epi64(Load64(s + c0), Load64(s + c1));
        ch = _mm_srli_epi16(ch, 8);  // Cb Cr Cb' Cr' per group
        ch = _mm_shufflehi_epi16(_mm_shufflelo_epi16(ch, 0xD8), 0xD8);  // Cb Cb' Cr Cr'
        __m128i cw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.chromaWeight + 2 * i));
        cw = _mm_shuffle_epi32(cw, 0x50);  // w_i w_i w_j w_j
        __m128i c = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(ch, cw), round), 8);  // Cb_i Cr_i Cb_j Cr_j
        c = _mm_shuffle_epi32(c, 0xD8);  // Cb_i Cb_j Cr_i Cr_j
        c = _mm_packs_epi32(c, c);
        const int packed0 = _mm_cvtsi128_si32(c);
        const int packed1 = _mm_cvtsi128_si32(_mm_srli_si128(c, 4));
        __builtin_memcpy(out.cb + i, &packed0, 4);
        __builtin_memcpy(out.cr + i, &packed1, 4);
    }
    if (i < groups) {
        LinearBuffer tail = {out.luma + 2 * i, out.cb + i, out.cr + i};
        LinearTables tt = {t.lumaOffset + 2 * i, t.chromaOffset + i, t.lumaWeight + 4 * i, t.chromaWeight + 2 * i};
        LinearRow422(s, tt, groups - i, tail);
    }
}

// Eight output bytes (two groups) in destination order, as 16-bit words.
inline __m128i GatherLinearGroups(const LinearBuffer& b, int i)
{
    const __m128i luma = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.luma + 2 * i));
    int cb, cr;
    __builtin_memcpy(&cb, b.cb + i, 4);
    __builtin_memcpy(&cr, b.cr + i, 4);
    const __m128i chroma = _mm_unpacklo_epi16(_mm_cvtsi32_si128(cb), _mm_cvtsi32_si128(cr));
    return _mm_unpacklo_epi16(luma, chroma);
}

inline __m128i MixLinear(__m128i u, __m128i v, __m128i w, __m128i round)
{
    const __m128i lo = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, v), w), round), 20);
    const __m128i hi = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(u, v), w), round), 20);
    return _mm_packs_epi32(lo, hi);
}

// Four groups per step, then two, then one.
void LinearCombine422Sse2(const LinearBuffer& up, const LinearBuffer& lo, uint32_t a, int groups, uint8_t* d)
{
    const __m128i w = _mm_set1_epi32(static_cast<int>((a << 16) | (16384 - a)));
    const __m128i round = _mm_set1_epi32(524288);
    int i = 0;
    for (; i + 4 <= groups; i += 4) {
        const __m128i m0 = MixLinear(GatherLinearGroups(up, i), GatherLinearGroups(lo, i), w, round);
        const __m128i m1 = MixLinear(GatherLinearGroups(up, i + 2), GatherLinearGroups(lo, i + 2), w, round);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_packus_epi16(m0, m1));
    }
    for (; i + 2 <= groups; i += 2) {
        const __m128i m0 = MixLinear(GatherLinearGroups(up, i), GatherLinearGroups(lo, i), w, round);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 4 * i), _mm_packus_epi16(m0, m0));
    }
    LinearCombine422(up, lo, a, groups, d, i);
}
#define QM_LINEAR_ROW LinearRow422Sse2
#define QM_LINEAR_COMBINE LinearCombine422Sse2
#else
#define QM_LINEAR_ROW LinearRow422
#define QM_LINEAR_COMBINE LinearCombine422
#endif

void LinearResize422(const uint8_t* origin, uint8_t* dst, int dstStep, int groups, int rows, const int32_t* rowIndex,
                     const int32_t* rowOffset, const uint16_t* rowWeight, const LinearTables& t,
                     LinearBuffer buffers[2], int sourceStep)
{
    int held[2] = {INT_MIN, INT_MIN};
    int upper = 0;  // buffers[upper] holds the upper row of the current pair
    for (int k = 0; k < rows; ++k) {
        const int b = rowIndex[k];
        const uint8_t* base = origin + rowOffset[k];
        const int lower = 1 - upper;
        if (held[upper] == b && held[lower] == b + 1) {
            // same pair as before
        } else if (held[lower] == b) {
            QM_LINEAR_ROW(base + sourceStep, t, groups, buffers[upper]);
            held[upper] = b + 1;
            upper = lower;
        } else if (held[upper] == b) {
            QM_LINEAR_ROW(base + sourceStep, t, groups, buffers[lower]);
            held[lower] = b + 1;
        } else {
            QM_LINEAR_ROW(base, t, groups, buffers[upper]);
            QM_LINEAR_ROW(base + sourceStep, t, groups, buffers[lower]);
            held[upper] = b;
            held[lower] = b + 1;
        }
        QM_LINEAR_COMBINE(buffers[upper], buffers[1 - upper], rowWeight[k], groups,
                          dst + static_cast<ptrdiff_t>(k) * dstStep);
    }
}

// ---- cubic ----

struct CubicBuffer {
    float* luma;
    float* cb;
    float* cr;
};

struct CubicTables {
    const int32_t* lumaOffset;
    const int32_t* chromaOffset;
    const float* lumaT;
    const float* chromaT;
};

// Variant 0: coefficients rounded to single, differences and sum in double.
[[maybe_unused]] inline float CubicDouble(double s0, double s1, double s2, double s3, float tf)
{
    const double t = tf;
    const float c1 = static_cast<float>(t + 1.0);
    const double c2u = t * (t + 1.0) / 2.0;
    const float c2 = static_cast<float>(c2u);
    const float c3 = static_cast<float>((t - 1.0) * c2u / 3.0);
    const double d1 = s1 - s0, d2 = s2 - 2.0 * s1 + s0, d3 = s3 - 3.0 * s2 + 3.0 * s1 - s0;
    return static_cast<float>(((s0 + c3 * d3) + c2 * d2) + c1 * d1);
}

// Variant 1 (and the odd last group of variants 2 to 4): all in single precision.
[[maybe_unused]] inline float CubicSingle(float s0, float s1, float s2, float s3, float t)
{
    const float c1 = t + 1.0f;
    const float c2 = t * (t + 1.0f) / 2.0f;
    const float c3 = (t - 1.0f) * c2 / 3.0f;
    const float d1 = s1 - s0, d2 = s2 - 2.0f * s1 + s0, d3 = s3 - 3.0f * s2 + 3.0f * s1 - s0;
    return ((s0 + c3 * d3) + c2 * d2) + c1 * d1;
}

inline uint8_t ClampTrunc(double v)
{
    const double r = std::trunc(v);
    return static_cast<uint8_t>(r < 0.0 ? 0.0 : (r > 255.0 ? 255.0 : r));
}

[[maybe_unused]] inline uint8_t CombineDouble(float r0, float r1, float r2, float r3, float tf)
{
    const double t = tf;
    const double c1 = t + 1.0;
    const double c2 = t * (t + 1.0) * 0.5;
    const float c3 = static_cast<float>((t - 1.0) * c2 / 3.0);
    const double s0 = r0, s1 = r1, s2 = r2, s3 = r3;
    const double d1 = s1 - s0, d2 = s2 - 2.0 * s1 + s0, d3 = s3 - 3.0 * s2 + 3.0 * s1 - s0;
    return ClampTrunc((((s0 + c3 * d3) + c2 * d2) + c1 * d1) + 0.5000001);
}

[[maybe_unused]] inline uint8_t CombineSingle(float r0, float r1, float r2, float r3, float t)
{
    return ClampTrunc(static_cast<double>(CubicSingle(r0, r1, r2, r3, t)) + 0.5000001);
}

template <float (*Interp)(float, float, float, float, float)>
void CubicRowScalar(const uint8_t* s, const CubicTables& t, int first, int groups, const CubicBuffer& out)
{
    for (int i = first; i < groups; ++i) {
        for (int h = 0; h < 2; ++h) {
            const int p = t.lumaOffset[2 * i + h];
            out.luma[2 * i + h] = Interp(s[p - 2], s[p], s[p + 2], s[p + 4], t.lumaT[2 * i + h]);
        }
        const int c = t.chromaOffset[i];
        const float tc = t.chromaT[i];
        out.cb[i] = Interp(s[c - 3], s[c + 1], s[c + 5], s[c + 9], tc);
        out.cr[i] = Interp(s[c - 1], s[c + 3], s[c + 7], s[c + 11], tc);
    }
}

inline float CubicDoubleF(float a, float b, float c, float d, float t) { return CubicDouble(a, b, c, d, t); }

template <uint8_t (*Combine)(float, float, float, float, float)>
void CubicCombineScalar(const CubicBuffer* r[4], float t, int first, int groups, uint8_t* d)
{
    for (int i = first; i < groups; ++i) {
        d[4 * i] = Combine(r[0]->luma[2 * i], r[1]->luma[2 * i], r[2]->luma[2 * i], r[3]->luma[2 * i], t);
        d[4 * i + 1] = Combine(r[0]->cb[i], r[1]->cb[i], r[2]->cb[i], r[3]->cb[i], t);
        d[4 * i + 2] =
            Combine(r[0]->luma[2 * i + 1], r[1]->luma[2 * i + 1], r[2]->luma[2 * i + 1], r[3]->luma[2 * i + 1], t);
        d[4 * i + 3] = Combine(r[0]->cr[i], r[1]->cr[i], r[2]->cr[i], r[3]->cr[i], t);
    }
}

#if QM_VARIANT_INDEX == 0
void CubicRow422(const uint8_t* s, const CubicTables& t, int groups, const CubicBuffer& out)
{
    CubicRowScalar<&CubicDoubleF>(s, t, 0, groups, out);
}
void CubicCombine422(const CubicBuffer* r[4], float t, int groups, uint8_t* d)
{
    CubicCombineScalar<&CombineDouble>(r, t, 0, groups, d);
}
#define QM_CUBIC_ROW CubicRow422
#define QM_CUBIC_COMBINE CubicCombine422
#elif QM_VARIANT_INDEX == 1
void CubicRow422Sse(const uint8_t* s, const CubicTables& t, int groups, const CubicBuffer& out)
{
    CubicRowScalar<&CubicSingle>(s, t, 0, groups, out);
}
void CubicCombine422Sse(const CubicBuffer* r[4], float t, int groups, uint8_t* d)
{
    CubicCombineScalar<&CombineSingle>(r, t, 0, groups, d);
}
#define QM_CUBIC_ROW CubicRow422Sse
#define QM_CUBIC_COMBINE CubicCombine422Sse
#else
inline void VectorCoefficients(__m128 t, __m128& c1, __m128& c2, __m128& c3)
{
    const __m128 one = _mm_set1_ps(1.0f);
    c1 = _mm_add_ps(t, one);
    c2 = _mm_mul_ps(_mm_mul_ps(t, _mm_set1_ps(0.5f)), c1);
    c3 = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(t, one), _mm_set1_ps(0.33333331f)), c2);
}

inline __m128 VectorCubic(__m128 s0, __m128 s1, __m128 s2, __m128 s3, __m128 c1, __m128 c2, __m128 c3)
{
    const __m128 two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f);
    const __m128 d1 = _mm_sub_ps(s1, s0);
    const __m128 d2 = _mm_add_ps(_mm_sub_ps(s2, _mm_mul_ps(two, s1)), s0);
    const __m128 d3 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(s3, _mm_mul_ps(three, s2)), _mm_mul_ps(three, s1)), s0);
    return _mm_add_ps(_mm_add_ps(s0, _mm_mul_ps(c1, d1)), _mm_add_ps(_mm_mul_ps(c2, d2), _mm_mul_ps(c3, d3)));
}

inline __m128 Taps(const uint8_t* s, int a, int b, int c, int d)
{
    return _mm_set_ps(s[d], s[c], s[b], s[a]);
}

// Two groups per step: four luma samples and two Cb, two Cr samples.
void CubicRow422Sse2(const uint8_t* s, const CubicTables& t, int groups, const CubicBuffer& out)
{
    int i = 0;
    for (; i + 2 <= groups; i += 2) {
        const int32_t* o = t.lumaOffset + 2 * i;
        __m128 c1, c2, c3;
        VectorCoefficients(_mm_loadu_ps(t.lumaT + 2 * i), c1, c2, c3);
        const __m128 y = VectorCubic(Taps(s, o[0] - 2, o[1] - 2, o[2] - 2, o[3] - 2), Taps(s, o[0], o[1], o[2], o[3]),
                                     Taps(s, o[0] + 2, o[1] + 2, o[2] + 2, o[3] + 2),
                                     Taps(s, o[0] + 4, o[1] + 4, o[2] + 4, o[3] + 4), c1, c2, c3);
        _mm_storeu_ps(out.luma + 2 * i, y);
        const int a = t.chromaOffset[i], b = t.chromaOffset[i + 1];
        const __m128 tc = _mm_set_ps(t.chromaT[i + 1], t.chromaT[i + 1], t.chromaT[i], t.chromaT[i]);
        VectorCoefficients(tc, c1, c2, c3);
        // lanes: Cb_i, Cr_i, Cb_j, Cr_j
        const __m128 ch = VectorCubic(Taps(s, a - 3, a - 1, b - 3, b - 1), Taps(s, a + 1, a + 3, b + 1, b + 3),
                                      Taps(s, a + 5, a + 7, b + 5, b + 7), Taps(s, a + 9, a + 11, b + 9, b + 11), c1,
                                      c2, c3);
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, ch);
        out.cb[i] = lanes[0];
        out.cr[i] = lanes[1];
        out.cb[i + 1] = lanes[2];
        out.cr[i + 1] = lanes[3];
    }
    CubicRowScalar<&CubicSingle>(s, t, i, groups, out);
}

void CubicCombine422Sse2(const CubicBuffer* r[4], float t, int groups, uint8_t* d)
{
    __m128 c1, c2, c3;
    VectorCoefficients(_mm_set1_ps(t), c1, c2, c3);
    const __m128 half = _mm_set1_ps(0.50000012f);
    int i = 0;
    for (; i + 2 <= groups; i += 2) {
        __m128 luma[4], chroma[4];
        for (int k = 0; k < 4; ++k) {
            luma[k] = _mm_loadu_ps(r[k]->luma + 2 * i);
            chroma[k] = _mm_unpacklo_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r[k]->cb + i))),
                                        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r[k]->cr + i))));
        }
        const __m128i y = _mm_cvttps_epi32(_mm_add_ps(VectorCubic(luma[0], luma[1], luma[2], luma[3], c1, c2, c3), half));
        const __m128i c =
            _mm_cvttps_epi32(_mm_add_ps(VectorCubic(chroma[0], chroma[1], chroma[2], chroma[3], c1, c2, c3), half));
        const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(y, c), _mm_unpackhi_epi32(y, c));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 4 * i), _mm_packus_epi16(words, words));
    }
    CubicCombineScalar<&CombineSingle>(r, t, i, groups, d);
}
#define QM_CUBIC_ROW CubicRow422Sse2
#define QM_CUBIC_COMBINE CubicCombine422Sse2
#endif

void CubicResize422(const uint8_t* origin, uint8_t* dst, int dstStep, int groups, int rows, const int32_t* rowIndex,
                    const int32_t* rowOffset, const float* rowT, const CubicTables& t, CubicBuffer buffers[4],
                    int sourceStep)
{
    int held[4] = {INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    for (int k = 0; k < rows; ++k) {
        const int b = rowIndex[k];
        const CubicBuffer* taps[4] = {};
        int slotOf[4] = {-1, -1, -1, -1};
        for (int n = 0; n < 4; ++n) {
            for (int s = 0; s < 4; ++s) {
                if (held[s] == b - 1 + n) slotOf[n] = s;
            }
        }
        for (int n = 0; n < 4; ++n) {
            if (slotOf[n] >= 0) continue;
            // A buffer whose row this destination row does not need.
            int free = 0;
            for (int s = 0; s < 4; ++s) {
                bool needed = false;
                for (int m = 0; m < 4; ++m) needed = needed || (slotOf[m] == s);
                if (!needed) { free = s; break; }
            }
            QM_CUBIC_ROW(origin + rowOffset[k] + static_cast<ptrdiff_t>(n - 1) * sourceStep, t, groups,
                         buffers[free]);
            held[free] = b - 1 + n;
            slotOf[n] = free;
        }
        for (int n = 0; n < 4; ++n) taps[n] = &buffers[slotOf[n]];
        QM_CUBIC_COMBINE(taps, rowT[k], groups, dst + static_cast<ptrdiff_t>(k) * dstStep);
    }
}

// ---- super-sampling ----

// Variant 0 keeps sums in double and rounds once per stored value; the others
// round every weighted product and every sum to single precision.
constexpr bool kSingleSums = QM_VARIANT_INDEX != 0;

struct SuperRows {
    const uint8_t* source;
    int sourceStep;
    int span;
    int readPairs;  // pairs read from each row (inside the picture)
    int lastRow;    // last row inside the picture
};

inline const uint8_t* SuperRow(const SuperRows& r, int row)
{
    if (row > r.lastRow) row = r.lastRow;
    return r.source + static_cast<ptrdiff_t>(row) * r.sourceStep;
}

// Source byte of accumulator position i (pairs past the picture repeat its last pair).
inline int SuperByte(const SuperRows& r, const uint8_t* row, int i)
{
    const int pair = i >> 2;
    return pair < r.readPairs ? row[i] : row[4 * (r.readPairs - 1) + (i & 3)];
}

void AddRowOne(const SuperRows& r, int row, float* acc)
{
    const uint8_t* s = SuperRow(r, row);
    const int n = 4 * r.readPairs;
    for (int i = 0; i < n; ++i) acc[i] += static_cast<float>(s[i]);
    for (int i = n; i < 4 * r.span; ++i) acc[i] += static_cast<float>(SuperByte(r, s, i));
}

void AddRowOneInt(const SuperRows& r, int row, int32_t* acc)
{
    const uint8_t* s = SuperRow(r, row);
    const int n = 4 * r.readPairs;
    for (int i = 0; i < n; ++i) acc[i] += s[i];
    for (int i = n; i < 4 * r.span; ++i) acc[i] += SuperByte(r, s, i);
}

void AddRowWeighted(const SuperRows& r, int row, double w, float* acc)
{
    const uint8_t* s = SuperRow(r, row);
    for (int i = 0; i < 4 * r.span; ++i) {
        const double v = w * SuperByte(r, s, i);
        if (kSingleSums) {
            acc[i] = acc[i] + static_cast<float>(v);
        } else {
            acc[i] = static_cast<float>(static_cast<double>(acc[i]) + v);
        }
    }
}

// Running weighted sum in the precision of this variant.
struct Sum {
    double d = 0.0;
    float f = 0.0f;
    void Add(double w, float v)
    {
        if (kSingleSums) {
            f = f + (w == 1.0 ? v : static_cast<float>(w * static_cast<double>(v)));
        } else {
            d = d + w * static_cast<double>(v);
        }
    }
    float Value() const { return kSingleSums ? f : static_cast<float>(d); }
};

inline uint8_t SuperOut(double v, double scale)
{
    double x = std::trunc(v * scale + 0.5);
    if (x < 0.0) x = 0.0;
    if (x > 255.0) x = 255.0;
    return static_cast<uint8_t>(x);
}

int SuperSample422(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep, int span, int dstPairs, int dstHeight,
                   double rx, double ry, double scale, int availablePairs, int availableRows)
{
    if (span < 1) span = 1;
    const int ix = FloorToInt(rx), iy = FloorToInt(ry);
    const double fx = rx - ix, fy = ry - iy;
    void* block = Alloc8(span * 16);
    if (block == nullptr) {
        return kImgNoMemory;
    }
    SuperRows rows = {src, srcStep, span, span < availablePairs ? span : availablePairs, availableRows - 1};
    if (rows.readPairs < 1) rows.readPairs = 1;
    const int values = 4 * span;
    const bool integerPath = fx == 0.0 && fy == 0.0;
    int cursor = 0;   // next source row (fractional: the partly used row)
    double used = 0;  // fraction of the cursor row already taken
    for (int r = 0; r < dstHeight; ++r) {
        ZeroVariant(block, span * 16);
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
        if (integerPath) {
            auto* acc = static_cast<int32_t*>(block);
            for (int k = 0; k < iy; ++k) AddRowOneInt(rows, cursor + k, acc);
            cursor += iy;
            // Blocks of ix pairs: luma of the first and second halves, chroma of the whole block.
            for (int m = 0; m < dstPairs && (m + 1) * ix <= span; ++m) {
                int32_t y0 = 0, y1 = 0, cb = 0, cr = 0;
                for (int q = 0; q < ix; ++q) {
                    const int32_t* p = acc + 4 * (m * ix + q);
                    const int luma[2] = {p[0], p[2]};
                    for (int h = 0; h < 2; ++h) {
                        const int sample = 2 * q + h;  // luma sample within the block
                        (sample < ix ? y0 : y1) += luma[h];
                    }
                    cb += p[1];
                    cr += p[3];
                }
                d[4 * m] = SuperOut(y0, scale);
                d[4 * m + 1] = SuperOut(cb, scale);
                d[4 * m + 2] = SuperOut(y1, scale);
                d[4 * m + 3] = SuperOut(cr, scale);
            }
            continue;
        }
        auto* acc = static_cast<float*>(block);
        // Vertical gathering.
        if (fy == 0.0) {
            for (int k = 0; k < iy; ++k) AddRowOne(rows, cursor + k, acc);
            cursor += iy;
        } else if (r == 0) {
            for (int k = 0; k < iy; ++k) AddRowOne(rows, k, acc);
            AddRowWeighted(rows, iy, fy, acc);
            cursor = iy;
            used = fy;
        } else {
            const double w0 = 1.0 - used;
            if (w0 > kEpsilon) AddRowWeighted(rows, cursor, w0, acc);
            cursor += 1;
            const int n = FloorToInt(ry - w0 + kEpsilon);
            for (int k = 0; k < n; ++k) AddRowOne(rows, cursor + k, acc);
            cursor += n;
            used = ry - w0 - n;
            if (used > kEpsilon) AddRowWeighted(rows, cursor, used, acc);
        }
        auto value = [&](int i) { return acc[i < values ? i : values - 1]; };
        // Horizontal luma, in place at position 2j.
        const int lumaOut = 2 * dstPairs;
        if (fx == 0.0) {
            for (int j = 0; j < lumaOut; ++j) {
                Sum s;
                for (int q = 0; q < ix; ++q) s.Add(1.0, value(2 * (j * ix + q)));
                acc[2 * j] = s.Value();
            }
        } else {
            double x = 0.0;
            for (int j = 0; j < lumaOut; ++j) {
                const int start = TruncToInt(x + kEpsilon);
                const double endPos = (j + 1) * rx;
                const int end = TruncToInt(endPos + kEpsilon);
                const int count = end - start + (std::fabs(endPos - end) > kEpsilon ? 1 : 0);
                Sum s;
                for (int i = 0; i < count; ++i) {
                    double w;
                    if (i == 0) {
                        if (j == 0) {
                            w = 1.0;
                        } else {
                            const double f = j * rx - start;
                            w = FloorToInt(f + kEpsilon) == 0 ? 1.0 - f : 0.0;
                        }
                    } else {
                        const double f = endPos - (start + i);
                        w = FloorToInt(f + kEpsilon) != 0 ? 1.0 : f;
                    }
                    s.Add(w, value(2 * (start + i)));
                }
                acc[2 * j] = s.Value();
                x += rx;
            }
        }
        // Horizontal chroma, in place at 4m + 1 and 4m + 3.
        for (int h = 1; h <= 3; h += 2) {
            if (fx == 0.0) {
                for (int m = 0; m < dstPairs; ++m) {
                    Sum s;
                    for (int q = 0; q < ix; ++q) s.Add(1.0, value(4 * (m * ix + q) + h));
                    acc[4 * m + h] = s.Value();
                }
                continue;
            }
            Sum first;
            for (int q = 0; q < ix; ++q) first.Add(1.0, value(4 * q + h));
            first.Add(fx, value(4 * ix + h));
            acc[h] = first.Value();
            int p = ix;
            double taken = fx;
            for (int m = 1; m < dstPairs && p < span - ix; ++m) {
                const double w0 = 1.0 - taken;
                const int n = FloorToInt(rx - w0 + kEpsilon);
                const double rest = rx - w0 - n;
                Sum s;
                if (w0 > kEpsilon) s.Add(w0, value(4 * p + h));
                for (int q = 1; q <= n; ++q) s.Add(1.0, value(4 * (p + q) + h));
                p += n + 1;
                if (rest > kEpsilon) s.Add(rest, value(4 * p + h));
                acc[4 * m + h] = s.Value();
                taken = rest;
            }
        }
        for (int k = 0; k < dstPairs; ++k) {
            d[4 * k] = SuperOut(acc[2 * (2 * k)], scale);
            d[4 * k + 1] = SuperOut(acc[4 * k + 1], scale);
            d[4 * k + 2] = SuperOut(acc[2 * (2 * k + 1)], scale);
            d[4 * k + 3] = SuperOut(acc[4 * k + 3], scale);
        }
    }
    AlignedFree(block);
    return kImgOk;
}

// ---- general worker ----

int GeneralWorker(const uint8_t* origin, int srcW, int srcH, int srcStep, int roiX, int roiY, int W, int H,
                  uint8_t* dst, int dstStep, int G, int D, double fx, double fy, int interpolation)
{
    if (interpolation == kInterpCubic && (srcW < 8 || srcH < 4)) interpolation = kInterpLinear;
    if (srcW < 4 || srcH < 2) interpolation = kInterpNearest;
    const int c0 = 2 * roiX;
    const int R = srcH - roiY, A = srcW - c0, A2 = A >> 1;

    Blocks blocks;
    Grid grid;
    grid.rowIndex = blocks.Take<int32_t>(Alloc32(D));
    grid.rowOffset = blocks.Take<int32_t>(Alloc32(D));
    grid.lumaOffset = blocks.Take<int32_t>(Alloc32(2 * G));
    grid.chromaOffset = blocks.Take<int32_t>(Alloc32(G));
    if (blocks.failed) return kImgNoMemory;

    if (interpolation == kInterpNearest) {
        NearestTables(grid, srcStep, G, D, fx, fy, R, A, A2);
        QM_NEAREST(origin, dst, dstStep, G, D, grid.rowOffset, grid.lumaOffset, grid.chromaOffset);
        return kImgOk;
    }

    const double sy = GridStep(H, fy), sx = GridStep(W, fx), sc = GridStep(W >> 1, fx);
    if (interpolation == kInterpLinear) {
        auto* rowW = blocks.Take<uint16_t>(Alloc16(D));
        auto* lumaW = blocks.Take<uint16_t>(Alloc16(4 * G));
        auto* chromaW = blocks.Take<uint16_t>(Alloc16(2 * G));
        if (blocks.failed) return kImgNoMemory;
        double pos = 0.0;
        for (int k = 0; k < D; ++k, pos += sy) {
            int l, w;
            LinearSample(pos, R, l, w);
            grid.rowIndex[k] = l;
            grid.rowOffset[k] = l * srcStep;
            rowW[k] = static_cast<uint16_t>(w);
        }
        pos = 0.0;
        for (int j = 0; j < 2 * G; ++j, pos += sx) {
            int l, w;
            LinearSample(pos, A, l, w);
            grid.lumaOffset[j] = 2 * l;
            lumaW[2 * j] = static_cast<uint16_t>(16384 - w);
            lumaW[2 * j + 1] = static_cast<uint16_t>(w);
        }
        pos = 0.0;
        for (int i = 0; i < G; ++i, pos += sc) {
            int l, w;
            LinearSample(pos, A2, l, w);
            grid.chromaOffset[i] = 4 * l;
            chromaW[2 * i] = static_cast<uint16_t>(16384 - w);
            chromaW[2 * i + 1] = static_cast<uint16_t>(w);
        }
#if QM_VARIANT_INDEX == 4
        if (ProcessorHasAvx2()) {
            return ResizeYuv422LinearSsse3Ymm(origin, 2 * A, dst, dstStep, G, D, grid.rowIndex, grid.rowOffset, rowW,
                                              grid.lumaOffset, grid.chromaOffset, lumaW, chromaW, srcStep);
        }
#endif
        LinearBuffer buffers[2];
        for (auto& b : buffers) {
            b.luma = blocks.Take<uint16_t>(Alloc16(2 * G));
            b.cb = blocks.Take<uint16_t>(Alloc16(G));
            b.cr = blocks.Take<uint16_t>(Alloc16(G));
        }
        if (blocks.failed) return kImgNoMemory;
        const LinearTables tables = {grid.lumaOffset, grid.chromaOffset, lumaW, chromaW};
        LinearResize422(origin, dst, dstStep, G, D, grid.rowIndex, grid.rowOffset, rowW, tables, buffers, srcStep);
        return kImgOk;
    }

    auto* rowT = blocks.Take<float>(Alloc32(D));
    auto* lumaT = blocks.Take<float>(Alloc32(2 * G));
    auto* chromaT = blocks.Take<float>(Alloc32(G));
    if (blocks.failed) return kImgNoMemory;
    double pos = 0.0;
    for (int k = 0; k < D; ++k, pos += sy) {
        int l;
        const int base = GridBase(pos, R);
        CubicSample(pos, R, roiY + base == 0, l, rowT[k]);
        grid.rowIndex[k] = l;
        grid.rowOffset[k] = l * srcStep;
    }
    pos = 0.0;
    for (int j = 0; j < 2 * G; ++j, pos += sx) {
        int l;
        const int base = GridBase(pos, A);
        CubicSample(pos, A, c0 + base == 0, l, lumaT[j]);
        grid.lumaOffset[j] = 2 * l;
    }
    pos = 0.0;
    for (int i = 0; i < G; ++i, pos += sc) {
        int l;
        const int base = GridBase(pos, A2);
        CubicSample(pos, A2, roiX == 0 && base == 0, l, chromaT[i]);
        grid.chromaOffset[i] = 4 * l;
    }
    CubicBuffer buffers[4];
    for (auto& b : buffers) {
        b.luma = blocks.Take<float>(Alloc32(2 * G));
        b.cb = blocks.Take<float>(Alloc32(G));
        b.cr = blocks.Take<float>(Alloc32(G));
    }
    if (blocks.failed) return kImgNoMemory;
    const CubicTables tables = {grid.lumaOffset, grid.chromaOffset, lumaT, chromaT};
    CubicResize422(origin, dst, dstStep, G, D, grid.rowIndex, grid.rowOffset, rowT, tables, buffers, srcStep);
    return kImgOk;
}

// ---- entry ----

int Entry(const uint8_t* src, int srcW, int srcH, int srcStep, int roiX, int roiY, int roiW, int roiH, uint8_t* dst,
          int dstStep, int dstW, int dstH, double fx, double fy, int interpolation)
{
    if (src == nullptr || dst == nullptr) return kImgNullPointer;
    if (srcW <= 0 || srcH <= 0 || roiX < 0 || roiY < 0 || roiW <= 0 || roiH <= 0) return kImgBadSize;
    if (roiX >= srcW || roiY >= srcH) return kImgRoiOutside;
    if (dstW <= 0 || dstH <= 0) return kImgBadSize;
    if ((srcW & 1) || (roiW & 1) || (roiX & 1)) return kImgBadSize;
    if (dstW < 2) return kImgBadSize;
#if QM_VARIANT_INDEX >= 2
    if (!(fx > 0.0) || !(fy > 0.0)) return kImgBadFactor;  // a factor that is not a number fails here
#else
    if (fx <= 0.0 || fy <= 0.0) return kImgBadFactor;  // a factor that is not a number passes
#endif
    if (interpolation != kInterpNearest && interpolation != kInterpLinear && interpolation != kInterpCubic &&
        interpolation != kInterpSuper) {
        return kImgBadInterpolation;
    }
    const long long c0 = 2LL * roiX;
    if (c0 + roiW > srcW) roiW = static_cast<int>(srcW - c0 < INT_MIN ? INT_MIN : srcW - c0);
    if (static_cast<long long>(roiY) + roiH > srcH) roiH = srcH - roiY;

    const double t = roiW * fx + kEpsilon;
    const int u = TruncToInt(t);
    if (dstW > u) {
        if (u >= 2) dstW = u;
        else if (t >= 1.5) dstW = 2;
        else return kImgTooSmall;
    }
    const double v = roiH * fy + kEpsilon;
    const int w = TruncToInt(v);
    if (dstH > w) {
        if (w >= 1) dstH = w;
        else if (v >= 0.5) dstH = 1;
        else return kImgTooSmall;
    }
    const int groups = dstW >> 1;
    const uint8_t* origin = src + 4 * static_cast<ptrdiff_t>(roiX) + static_cast<ptrdiff_t>(roiY) * srcStep;
    if (interpolation != kInterpSuper) {
        return QM_VARIANT_NAME(ResizeYuv422Worker)(origin, srcW, srcH, srcStep, roiX, roiY, roiW, roiH, dst, dstStep,
                                                   groups, dstH, fx, fy, interpolation);
    }
    if (fx > 1.0 || fy > 1.0) return kImgBadFactor;
    const double rx = 1.0 / fx;
#if QM_VARIANT_INDEX >= 1
    const double groupsPlusOne = static_cast<float>(groups + 1);
#else
    const double groupsPlusOne = groups + 1;
#endif
    int span = TruncToInt(groupsPlusOne * rx) + 1;
    if (span > roiW) span = roiW;
    return QM_VARIANT_NAME(ResizeYuv422Super)(origin, dst, srcStep, dstStep, span, groups, dstH, rx, 1.0 / fy, fx * fy,
                                              static_cast<int>((srcW - c0) >> 1), srcH - roiY);
}

}  // namespace

int QM_VARIANT_NAME(ResizeYuv422Worker)(const uint8_t* origin, int sourceWidth, int sourceHeight, int sourceStep,
                                        int roiX, int roiY, int roiWidth, int roiHeight, uint8_t* destination,
                                        int destinationStep, int groups, int destinationHeight, double xFactor,
                                        double yFactor, int interpolation)
{
    return GeneralWorker(origin, sourceWidth, sourceHeight, sourceStep, roiX, roiY, roiWidth, roiHeight, destination,
                         destinationStep, groups, destinationHeight, xFactor, yFactor, interpolation);
}

int QM_VARIANT_NAME(ResizeYuv422Super)(const uint8_t* source, uint8_t* destination, int sourceStep,
                                       int destinationStep, int span, int destinationPairs, int destinationHeight,
                                       double rx, double ry, double scale, int availablePairs, int availableRows)
{
    return SuperSample422(source, destination, sourceStep, destinationStep, span, destinationPairs, destinationHeight,
                          rx, ry, scale, availablePairs, availableRows);
}

int QM_ENTRY_NAME(ResizeYuv422)(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX,
                                  int roiY, int roiWidth, int roiHeight, uint8_t* destination, int destinationStep,
                                  int destinationWidth, int destinationHeight, double xFactor, double yFactor,
                                  int interpolation)
{
    return Entry(source, sourceWidth, sourceHeight, sourceStep, roiX, roiY, roiWidth, roiHeight, destination,
                 destinationStep, destinationWidth, destinationHeight, xFactor, yFactor, interpolation);
}
