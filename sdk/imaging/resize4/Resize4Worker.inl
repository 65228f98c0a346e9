// General worker of the four-channel resize and its nearest-neighbour, linear,
// cubic and six-tap kernels, written once and included by the translation unit of each
// code variant, which is compiled with only that variant's instruction-set
// flags. The including unit defines:
//   QM_R4_VARIANT        0 generic, 1 SSE, 2 SSE2, 3 SSE3, 4 SSSE3
//   QM_R4_WORKER         the worker's name (ResizeGeneral, ResizeGeneralSse, ...)
//   QM_R4_TABLE          the kernel table's name
//   QM_R4_ALLOC32, QM_R4_ALLOC16   the variant's aligned allocators
//   QM_R4_WEIGHTS(f, n, w)          a call of the variant's six-tap weight generator
//
// Integer results are the same in every variant (the same fixed-point
// formulas, vector or scalar); float results follow each variant's precision:
// variant 0 evaluates every expression in double and rounds once, variants 1,
// 2 and 4 round after every single-precision operation, and variant 3 takes
// the double route for its four- and three-channel row passes and its
// three-of-four column pass. The cubic kernels follow their own split (see
// the cubic section): variant 0 in double, variants 1 to 4 in single
// precision with each variant's constants, order of evaluation and split
// between four-at-a-time and one-at-a-time values; the six-tap kernels state
// their recipes in their own section.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/resize4/Resize4.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if QM_R4_VARIANT >= 2
#include <emmintrin.h>
#endif
#if QM_R4_VARIANT >= 4
#include <tmmintrin.h>
#endif

namespace {

constexpr double kNudge = 0.0000001;

inline uint32_t Load32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

#if QM_R4_VARIANT >= 2
// Bytes 0 to 11 of `bytes` as samples 0 to 2 of four pixels of four samples,
// each pixel a 16-bit and an 8-bit store from general registers; the fourth
// sample of every pixel is neither read nor written.
inline void StoreTwelveKeepFourth(uint8_t* d, __m128i bytes)
{
#if QM_R4_VARIANT >= 4
    // The pixels' first two samples as four words, their third samples after them.
    const __m128i order = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 2, 5, 8, 11, -1, -1, -1, -1));
    const uint64_t words = static_cast<uint64_t>(_mm_cvtsi128_si64(order));
    const uint32_t thirds = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(order, 8)));
    auto pixel = [d](int q, uint64_t two, uint32_t third) {
        const uint16_t w = static_cast<uint16_t>(two);
        std::memcpy(d + 4 * q, &w, 2);
        d[4 * q + 2] = static_cast<uint8_t>(third);
    };
    pixel(0, words, thirds);
    pixel(1, words >> 16, thirds >> 8);
    pixel(2, words >> 32, thirds >> 16);
    pixel(3, words >> 48, thirds >> 24);
#else
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
    const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    auto three = [](uint8_t* p, uint32_t v) {
        const uint16_t two = static_cast<uint16_t>(v);
        std::memcpy(p, &two, 2);
        p[2] = static_cast<uint8_t>(v >> 16);
    };
    three(d, static_cast<uint32_t>(low));
    three(d + 4, static_cast<uint32_t>(low >> 24));
    three(d + 8, static_cast<uint32_t>(low >> 48) | (high << 16));
    three(d + 12, high >> 8);
#endif
}
#endif

// ---------------------------------------------------------------- nearest

#if QM_R4_VARIANT >= 2
// Samples 0 to 2 of four-sample pixels, four pixels per step, the fourth byte
// of each destination pixel kept. Both return how many pixels they did.
inline __m128i KeepFourth(__m128i fresh, const uint8_t* d)
{
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    return _mm_or_si128(_mm_and_si128(fresh, rgb), _mm_andnot_si128(rgb, old));
}

// Whether the column index table steps by exactly `pixels` pixels of four samples.
inline bool ColumnsStepBy(const int32_t* ci, int width, int pixels)
{
    for (int x = 1; x < width; ++x) {
        if (ci[x] - ci[x - 1] != 4 * pixels) return false;
    }
    return true;
}

// columnStep: 1 or 2 when the column index table steps by that many pixels
// (whole vectors are then loaded, never past the last pixel the table names),
// else 0 (one load per pixel).
int GatherRowU8C3(const uint8_t* __restrict s, const int32_t* __restrict ci, uint8_t* __restrict d, int width,
                  int columnStep)
{
    int x = 0;
    if (columnStep != 0) {
        const uint8_t* first = s + ci[0];
        const uint8_t* end = s + ci[width - 1] + 4;
        if (columnStep == 1) {
            for (; x + 4 <= width; x += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 4 * x));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), KeepFourth(v, d + 4 * x));
            }
        } else {
            for (; x + 4 <= width && first + 8 * x + 32 <= end; x += 4) {
                const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(first + 8 * x));
                const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(first + 8 * x + 16));
                const __m128i v = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), KeepFourth(v, d + 4 * x));
            }
        }
    }
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_setr_epi32(static_cast<int>(Load32(s + ci[x])), static_cast<int>(Load32(s + ci[x + 1])),
                                         static_cast<int>(Load32(s + ci[x + 2])),
                                         static_cast<int>(Load32(s + ci[x + 3])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), KeepFourth(v, d + 4 * x));
    }
    return x;
}

int RepeatRowU8C3(const uint8_t* __restrict previous, uint8_t* __restrict d, int width)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), KeepFourth(v, d + 4 * x));
    }
    return x;
}
#endif

// Copy: samples copied per pixel (3 of `channels`, 1, or 4 consecutive).
template <typename T, int Copy>
int ResizeNearestKernel(const Resize4Job& j)
{
    const T* source = static_cast<const T*>(j.source);
    T* row = static_cast<T*>(j.destination);
    const int advance = Copy == 3 ? j.channels : Copy;
    [[maybe_unused]] int columnStep = 0;
    for (int y = 0; y < j.height; ++y) {
        const T* s = source + j.rowIndex[y];
        T* d = row;
        if (Copy == 3 && sizeof(T) == 1 && j.channels == 4) {
            // The fourth byte of both pixels lies inside them: copy the three
            // samples as one 32-bit word that keeps the destination's fourth byte.
            int x = 0;
#if QM_R4_VARIANT >= 2
            if (y == 0) {
                columnStep = ColumnsStepBy(j.columnIndex, j.width, 1) ? 1 : (ColumnsStepBy(j.columnIndex, j.width, 2) ? 2 : 0);
            }
            if (y > 0 && j.rowIndex[y] == j.rowIndex[y - 1]) {
                // The same source row as the previous destination row: take its three samples from there.
                x = RepeatRowU8C3(reinterpret_cast<const uint8_t*>(row - j.destinationStep),
                                  reinterpret_cast<uint8_t*>(d), j.width);
            } else {
                x = GatherRowU8C3(reinterpret_cast<const uint8_t*>(s), j.columnIndex,
                                  reinterpret_cast<uint8_t*>(d), j.width, columnStep);
            }
            d += 4 * x;
#endif
            for (; x < j.width; ++x, d += advance) {
                const uint32_t v = Load32(s + j.columnIndex[x]);
                Store32(d, (v & 0x00FFFFFFu) | (Load32(d) & 0xFF000000u));
            }
        } else {
            for (int x = 0; x < j.width; ++x, d += advance) {
                const T* p = s + j.columnIndex[x];
                if (Copy == 1) {
                    d[0] = p[0];
                } else if (Copy == 3) {
                    std::memcpy(d, p, 3 * sizeof(T));
                } else {
                    std::memcpy(d, p, 4 * sizeof(T));
                }
            }
        }
        row += j.destinationStep;
    }
    return kImgOk;
}

// ---------------------------------------------------------------- linear

inline void ReportRowPass(const void* sourceRow, const void* buffer)
{
    if (const Resize4Probe* probe = GetResize4Probe()) {
        if (probe->onRowPass != nullptr) probe->onRowPass(probe->context, sourceRow, buffer);
    }
}

inline uint32_t PairAt(const Resize4Job& j, int x)
{
    return Load32(static_cast<const uint16_t*>(j.columnTable) + 2 * x);
}
inline int PairLeft(uint32_t pair) { return static_cast<int>(pair & 0xFFFFu); }
inline int PairRight(uint32_t pair) { return static_cast<int>(pair >> 16); }

// 8-bit row passes: 64 x the blend, rounded, as signed 16-bit values.
inline int16_t RowValueU8(int a, int b, uint32_t pair)
{
    return static_cast<int16_t>((a * PairLeft(pair) + b * PairRight(pair) + 128) >> 8);
}

#if QM_R4_VARIANT >= 2
// Samples 0 to 3 of the pixels at a and a + stride, blended: four 32-bit lanes.
inline __m128i RowPixelU8(const uint8_t* a, const uint8_t* b, uint32_t pair)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = _mm_cvtsi32_si128(static_cast<int>(Load32(a)));
    const __m128i r = _mm_cvtsi32_si128(static_cast<int>(Load32(b)));
    const __m128i lr = _mm_unpacklo_epi8(_mm_unpacklo_epi8(l, r), zero);
    const __m128i s = _mm_madd_epi16(lr, _mm_set1_epi32(static_cast<int>(pair)));
    return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(128)), 8);
}
#endif

#if QM_R4_VARIANT >= 4
// Four pixels per step with the pairs' weights summing to 16384:
// (a w0 + b w1 + 128) >> 8 = 64 a + ((b - a) w1 + 128) >> 8, the second term
// being the rounded high product of 128 (b - a) and w1. Returns the eight
// values of pixels x, x + 1 in `r01` and of x + 2, x + 3 in `r23`.
inline void RowFourU8(const uint8_t* src, const Resize4Job& j, int x, int stride, __m128i& r01, __m128i& r23)
{
    const int32_t* ci = j.columnIndex + x;
    const __m128i zero = _mm_setzero_si128();
    const __m128i split = _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
    auto pixels = [&](int i0, int i1) {
        // Left pixel in bytes 0-3, right in 4-7 (stride 4: they are adjacent).
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i0));
        const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i1));
        return _mm_shuffle_epi8(_mm_unpacklo_epi64(p0, p1), split);  // a0 a1 b0 b1
    };
    (void)stride;
    const __m128i v01 = pixels(ci[0], ci[1]);
    const __m128i v23 = pixels(ci[2], ci[3]);
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(j.columnTable) + 2 * x));
    const __m128i w01 = _mm_shuffle_epi8(pairs, _mm_setr_epi8(2, 3, 2, 3, 2, 3, 2, 3, 6, 7, 6, 7, 6, 7, 6, 7));
    const __m128i w23 = _mm_shuffle_epi8(pairs, _mm_setr_epi8(10, 11, 10, 11, 10, 11, 10, 11, 14, 15, 14, 15, 14, 15, 14, 15));
    const __m128i a01 = _mm_unpacklo_epi8(v01, zero), b01 = _mm_unpackhi_epi8(v01, zero);
    const __m128i a23 = _mm_unpacklo_epi8(v23, zero), b23 = _mm_unpackhi_epi8(v23, zero);
    r01 = _mm_add_epi16(_mm_slli_epi16(a01, 6), _mm_mulhrs_epi16(_mm_slli_epi16(_mm_sub_epi16(b01, a01), 7), w01));
    r23 = _mm_add_epi16(_mm_slli_epi16(a23, 6), _mm_mulhrs_epi16(_mm_slli_epi16(_mm_sub_epi16(b23, a23), 7), w23));
}
#endif

void RowU8C4(const uint8_t* src, const Resize4Job& j, int16_t* buf)
{
    int x = 0;
#if QM_R4_VARIANT >= 4
    for (; x + 4 <= j.width; x += 4) {
        __m128i r01, r23;
        RowFourU8(src, j, x, 4, r01, r23);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 4 * x), r01);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 4 * x + 8), r23);
    }
#endif
#if QM_R4_VARIANT >= 2
    for (; x + 2 <= j.width; x += 2) {
        const uint8_t* a0 = src + j.columnIndex[x];
        const uint8_t* a1 = src + j.columnIndex[x + 1];
        const __m128i p0 = RowPixelU8(a0, a0 + 4, PairAt(j, x));
        const __m128i p1 = RowPixelU8(a1, a1 + 4, PairAt(j, x + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 4 * x), _mm_packs_epi32(p0, p1));
    }
#endif
    for (; x < j.width; ++x) {
        const uint8_t* a = src + j.columnIndex[x];
        const uint32_t pair = PairAt(j, x);
        for (int c = 0; c < 4; ++c) buf[4 * x + c] = RowValueU8(a[c], a[c + 4], pair);
    }
}

// Samples 0 to 2 of pixels `channels` samples apart. Only with four samples
// per pixel are whole 4-byte groups read (their fourth byte lies in the same
// pixel); with three, exactly the three samples of each pixel are read.
void RowU8C3(const uint8_t* src, const Resize4Job& j, int16_t* buf)
{
    const int stride = j.channels;
    int x = 0;
#if QM_R4_VARIANT >= 4
    if (stride == 4) {
        // Three values per pixel: drop each pixel's fourth value; each store
        // writes two values more, which the next store or the buffer's spare
        // elements take.
        const __m128i pack = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
        for (; x + 4 <= j.width; x += 4) {
            __m128i r01, r23;
            RowFourU8(src, j, x, 4, r01, r23);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 3 * x), _mm_shuffle_epi8(r01, pack));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 3 * x + 6), _mm_shuffle_epi8(r23, pack));
        }
    }
#endif
#if QM_R4_VARIANT >= 2
    if (stride >= 4) {
        // Each store writes four values; the fourth is overwritten by the next
        // pixel or lands in the buffer's spare elements.
        for (; x < j.width; ++x) {
            const uint8_t* a = src + j.columnIndex[x];
            const __m128i p = RowPixelU8(a, a + stride, PairAt(j, x));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + 3 * x), _mm_packs_epi32(p, p));
        }
    }
#endif
    for (; x < j.width; ++x) {
        const uint8_t* a = src + j.columnIndex[x];
        const uint32_t pair = PairAt(j, x);
        for (int c = 0; c < 3; ++c) buf[3 * x + c] = RowValueU8(a[c], a[c + stride], pair);
    }
}

void RowU8C1(const uint8_t* src, const Resize4Job& j, int16_t* buf)
{
    for (int x = 0; x < j.width; ++x) {
        const uint8_t* a = src + j.columnIndex[x];
        buf[x] = RowValueU8(a[0], a[1], PairAt(j, x));
    }
}

inline uint8_t ColumnValueU8(int t, int u, int w)
{
    const int v = (t * (16384 - w) + u * w + 0x80000) >> 20;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

#if QM_R4_VARIANT >= 2
// Eight consecutive buffer values blended: eight 16-bit results.
inline __m128i ColumnEightU8(const int16_t* t, const int16_t* u, __m128i weights)
{
    const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i round = _mm_set1_epi32(0x80000);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(tv, uv), weights), round), 20);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(tv, uv), weights), round), 20);
    return _mm_packs_epi32(lo, hi);
}
inline __m128i ColumnWeightsU8(int w) { return _mm_set1_epi32((16384 - w) | (w << 16)); }
#endif

void ColumnU8Cn(uint8_t* dst, const Resize4Job& j, int y, const int16_t* t, const int16_t* u)
{
    const int w = static_cast<const uint16_t*>(j.rowTable)[y];
    const int count = j.width * (j.processed > 0 ? j.processed : 1);
    int i = 0;
#if QM_R4_VARIANT >= 2
    const __m128i weights = ColumnWeightsU8(w);
    for (; i + 16 <= count; i += 16) {
        const __m128i a = ColumnEightU8(t + i, u + i, weights);
        const __m128i b = ColumnEightU8(t + i + 8, u + i + 8, weights);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < count; ++i) dst[i] = ColumnValueU8(t[i], u[i], w);
}

// Samples 0 to 2 of four-sample destination pixels; the fourth keeps its value.
void ColumnU8AC4(uint8_t* dst, const Resize4Job& j, int y, const int16_t* t, const int16_t* u)
{
    const int w = static_cast<const uint16_t*>(j.rowTable)[y];
    int p = 0;
#if QM_R4_VARIANT >= 2
    const __m128i weights = ColumnWeightsU8(w);
    // Four pixels (twelve values; the loads reach at most four values past the
    // row's last, inside the buffer's spare elements) per step.
    for (; p + 4 <= j.width; p += 4) {
        const __m128i a = ColumnEightU8(t + 3 * p, u + 3 * p, weights);
        const __m128i b = ColumnEightU8(t + 3 * p + 8, u + 3 * p + 8, weights);
        const __m128i bytes = _mm_packus_epi16(a, b);
        uint8_t* d = dst + 4 * p;
#if QM_R4_VARIANT >= 4
        const __m128i spread =
            _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i kept = _mm_and_si128(old, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(kept, spread));
#else
        alignas(16) uint8_t v[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), bytes);
        for (int q = 0; q < 4; ++q) {
            d[4 * q] = v[3 * q];
            d[4 * q + 1] = v[3 * q + 1];
            d[4 * q + 2] = v[3 * q + 2];
        }
#endif
    }
#endif
    for (; p < j.width; ++p) {
        for (int c = 0; c < 3; ++c) dst[4 * p + c] = ColumnValueU8(t[3 * p + c], u[3 * p + c], w);
    }
}

// 16-bit passes: whole levels in both passes.
inline uint16_t RowValueU16(uint32_t a, uint32_t b, uint32_t pair)
{
    return static_cast<uint16_t>((a * (pair & 0xFFFFu) + b * (pair >> 16) + 8192u) >> 14);
}

void RowU16C4(const uint16_t* src, const Resize4Job& j, uint16_t* buf)
{
    for (int x = 0; x < j.width; ++x) {
        const uint16_t* a = src + j.columnIndex[x];
        const uint32_t pair = PairAt(j, x);
        for (int c = 0; c < 4; ++c) buf[4 * x + c] = RowValueU16(a[c], a[c + 4], pair);
    }
}

void RowU16C3(const uint16_t* src, const Resize4Job& j, uint16_t* buf)
{
    const int stride = j.channels;
    for (int x = 0; x < j.width; ++x) {
        const uint16_t* a = src + j.columnIndex[x];
        const uint32_t pair = PairAt(j, x);
        for (int c = 0; c < 3; ++c) buf[3 * x + c] = RowValueU16(a[c], a[c + stride], pair);
    }
}

void RowU16C1(const uint16_t* src, const Resize4Job& j, uint16_t* buf)
{
    for (int x = 0; x < j.width; ++x) {
        const uint16_t* a = src + j.columnIndex[x];
        buf[x] = RowValueU16(a[0], a[1], PairAt(j, x));
    }
}

inline uint16_t ColumnValueU16(uint32_t t, uint32_t u, uint32_t w)
{
    return static_cast<uint16_t>((t * (16384u - w) + u * w + 8192u) >> 14);
}

void ColumnU16Cn(uint16_t* dst, const Resize4Job& j, int y, const uint16_t* t, const uint16_t* u)
{
    const uint32_t w = static_cast<const uint16_t*>(j.rowTable)[y];
    const int count = j.width * (j.processed > 0 ? j.processed : 1);
    for (int i = 0; i < count; ++i) dst[i] = ColumnValueU16(t[i], u[i], w);
}

void ColumnU16AC4(uint16_t* dst, const Resize4Job& j, int y, const uint16_t* t, const uint16_t* u)
{
    const uint32_t w = static_cast<const uint16_t*>(j.rowTable)[y];
    for (int p = 0; p < j.width; ++p) {
        for (int c = 0; c < 3; ++c) dst[4 * p + c] = ColumnValueU16(t[3 * p + c], u[3 * p + c], w);
    }
}

// Float passes. Single: every operation rounded to single precision.
// Double: the expression in double, rounded once when stored.
inline float LerpSingle(float a, float b, float w) { return a + (b - a) * w; }
inline float LerpDouble(float a, float b, float w)
{
    return static_cast<float>(static_cast<double>(a) +
                              (static_cast<double>(b) - static_cast<double>(a)) * static_cast<double>(w));
}
inline float BlendSingle(float t, float u, float w, float rest) { return w * u + rest * t; }
inline float BlendDouble(float t, float u, double w, double rest)
{
    return static_cast<float>(w * static_cast<double>(u) + rest * static_cast<double>(t));
}

constexpr bool kRowC4C3Double = QM_R4_VARIANT == 0 || QM_R4_VARIANT == 3;
constexpr bool kRowC1Double = QM_R4_VARIANT == 0;
constexpr bool kColumnCnDouble = QM_R4_VARIANT == 0;
constexpr bool kColumnAC4Double = QM_R4_VARIANT == 0 || QM_R4_VARIANT == 3;

inline float ColumnWeightAt(const Resize4Job& j, int x) { return static_cast<const float*>(j.columnTable)[x]; }

template <int Values, bool Double>
void RowFloat(const float* src, const Resize4Job& j, float* buf, int stride)
{
    for (int x = 0; x < j.width; ++x) {
        const float* a = src + j.columnIndex[x];
        const float w = ColumnWeightAt(j, x);
        for (int c = 0; c < Values; ++c) {
            buf[Values * x + c] = Double ? LerpDouble(a[c], a[c + stride], w) : LerpSingle(a[c], a[c + stride], w);
        }
    }
}
void RowFloatC4(const float* src, const Resize4Job& j, float* buf) { RowFloat<4, kRowC4C3Double>(src, j, buf, 4); }
void RowFloatC3(const float* src, const Resize4Job& j, float* buf)
{
    RowFloat<3, kRowC4C3Double>(src, j, buf, j.channels);
}
void RowFloatC1(const float* src, const Resize4Job& j, float* buf) { RowFloat<1, kRowC1Double>(src, j, buf, 1); }

void ColumnFloatCn(float* dst, const Resize4Job& j, int y, const float* t, const float* u)
{
    const float w = static_cast<const float*>(j.rowTable)[y];
    const int count = j.width * (j.processed > 0 ? j.processed : 1);
    if (kColumnCnDouble) {
        const double wd = w;
        const double rest = 1.0 - wd;
        for (int i = 0; i < count; ++i) dst[i] = BlendDouble(t[i], u[i], wd, rest);
    } else {
        const float rest = 1.0f - w;
        for (int i = 0; i < count; ++i) dst[i] = BlendSingle(t[i], u[i], w, rest);
    }
}

void ColumnFloatAC4(float* dst, const Resize4Job& j, int y, const float* t, const float* u)
{
    const float w = static_cast<const float*>(j.rowTable)[y];
    // Variant 0 keeps 1 - w in double; variant 3 rounds it to single first.
    const double rest = QM_R4_VARIANT == 0 ? 1.0 - static_cast<double>(w) : static_cast<double>(1.0f - w);
    const float restSingle = 1.0f - w;
    for (int p = 0; p < j.width; ++p) {
        for (int c = 0; c < 3; ++c) {
            dst[4 * p + c] = kColumnAC4Double ? BlendDouble(t[3 * p + c], u[3 * p + c], w, rest)
                                              : BlendSingle(t[3 * p + c], u[3 * p + c], w, restSingle);
        }
    }
}

// The two-buffer walk over the source rows shared by every linear kernel.
// fusedRun (null, or a callable taking the destination row, the job, y and a
// row count): produces consecutive destination rows from y on straight from
// their two source rows each, for rows whose pair no neighbour shares (both
// rows new, and the next destination row needs neither of them again).
template <typename T, typename B, typename FusedRun = std::nullptr_t>
void LinearWalk(const Resize4Job& j, void (*rowPass)(const T*, const Resize4Job&, B*),
                void (*columnPass)(T*, const Resize4Job&, int, const B*, const B*), FusedRun&& fusedRun = nullptr)
{
    constexpr bool kFused = !std::is_same_v<std::decay_t<FusedRun>, std::nullptr_t>;
    const T* source = static_cast<const T*>(j.source);
    T* row = static_cast<T*>(j.destination);
    const int step = j.sourceStep;
    B* buffers[2] = {static_cast<B*>(j.buffers[0]), static_cast<B*>(j.buffers[1])};
    int upper = 0;
    int lower = 1;
    // "Beyond" follows the direction of the source step, so bottom-up pictures
    // are walked the same way as top-down ones.
    auto beyond = [step](long long a, long long b) { return step > 0 ? a > b : a < b; };
    // Whether the next destination row needs neither source row of row y.
    [[maybe_unused]] auto alone = [&](int y) {
        return y + 1 == j.height || beyond(j.rowIndex[y + 1], static_cast<long long>(j.rowIndex[y]) + step);
    };
    rowPass(source + j.rowIndex[0], j, buffers[lower]);
    ReportRowPass(source + j.rowIndex[0], buffers[lower]);
    long long last = static_cast<long long>(j.rowIndex[0]) + (step > 0 ? -1 : 1);
    for (int y = 0; y < j.height; ++y) {
        const int v = j.rowIndex[y];
        if constexpr (kFused) {
            if (y > 0 && beyond(v, last + step) && alone(y)) {
                // A following row that leaves its pair to itself lies beyond the
                // previous row's pair as well, so the run goes on while rows stay alone.
                int end = y + 1;
                while (end < j.height && alone(end)) ++end;
                for (int r = y; r < end; ++r) {
                    ReportRowPass(source + j.rowIndex[r], nullptr);
                    ReportRowPass(source + j.rowIndex[r] + step, nullptr);
                }
                fusedRun(row, j, y, end - y);
                // The buffers now hold rows that no later destination row uses;
                // the next row, lying beyond the run's last pair, filters both of its rows.
                last = j.rowIndex[end - 1];
                row += static_cast<ptrdiff_t>(end - y) * j.destinationStep;
                y = end - 1;
                continue;
            }
        }
        if (beyond(v, last)) {
            const int held = lower;
            lower = upper;
            upper = held;
            rowPass(source + v + step, j, buffers[lower]);
            ReportRowPass(source + v + step, buffers[lower]);
            if (beyond(v, last + step)) {
                rowPass(source + v, j, buffers[upper]);
                ReportRowPass(source + v, buffers[upper]);
            }
            last = v;
        }
        columnPass(row, j, y, buffers[upper], buffers[lower]);
        row += j.destinationStep;
    }
}

// Multi-channel kernels choose their passes by the processed channels and the
// pixel stride; one-channel kernels (and planes) use the one-channel passes.
#if QM_R4_VARIANT >= 4
// Both passes of destination rows of three-of-four pixels in one pass without
// the row buffers, giving the row and column passes' values exactly:
//
// Row pass. With the right weight w1 = 256 c + e (c at most 64, e below 256)
// and w0 = 16384 - w1,
//   (a w0 + b w1 + 128) >> 8 = ((64 - c) a + c b) + ((e (b - a) + 128) >> 8),
// the first term one multiply-add of the interleaved samples (a, b) with the
// bytes (64 - c, c), the second the rounded high product of 64 (b - a) (a
// multiply-add with (-64, 64)) and 2 e.
//
// Column pass. With the row weight w and the row values t (upper) and u
// (lower), both 0 to 16320,
//   (t (16384 - w) + u w + 0x80000) >> 20 = (s + 32) >> 6,
//   s = t + floor((u - t) w / 16384),
// the floor being the high product of u - t and 4 w when w < 8192, else
// u - t plus the high product of u - t and 4 (w - 16384), so that s = u plus
// that product; (s + 32) >> 6 is the rounded high product of s and 512.
//
// Destination pixels go in pairs. A pair's four source pixels come from one
// 16-byte load when the second pixel's left sample lies at most two pixels
// after the first's and the load ends inside what the pixels' own 8-byte
// loads read, else from the two 8-byte loads. The fourth sample of each
// pixel is left out (its values are 0), and the destination keeps its own.

constexpr int kFusedPairs = 256;  // pixel pairs of one column plan

// One pixel pair of the column plan.
struct alignas(16) FusedPair {
    int8_t blend[16];  // (64 - c, c) per sample pair, 0 for the fourth
    int16_t rest[8];   // 2 e per value
    int32_t first;     // the first pixel's left sample
    int32_t second;    // the second pixel's left sample
    int32_t mask;      // byte offset of the pair's interleaving mask in kFusedMasks
    int32_t spare;
};

struct FusedPlan {
    FusedPair pair[kFusedPairs];
    // Per two pairs (four pixels), and for a last lone pair: how they are
    // loaded (kFusedStepTwo ...); when one pair needs two loads, both take two.
    uint8_t load[kFusedPairs / 2 + 1];
};

// Interleaves (a, b) per sample of both pixels of a pair: one load with the
// second pixel 0, 1 or 2 pixels after the first, or two loads.
alignas(16) constexpr int8_t kFusedMasks[4][16] = {
    {0, 4, 1, 5, 2, 6, -1, -1, 0, 4, 1, 5, 2, 6, -1, -1},
    {0, 4, 1, 5, 2, 6, -1, -1, 4, 8, 5, 9, 6, 10, -1, -1},
    {0, 4, 1, 5, 2, 6, -1, -1, 8, 12, 9, 13, 10, 14, -1, -1},
    {0, 4, 1, 5, 2, 6, -1, -1, 8, 12, 9, 13, 10, 14, -1, -1},
};

// How the four pixels of two pairs are loaded.
enum : uint8_t {
    kFusedStepTwo = 0,  // one load per pair, the second pixel two pixels after the first
    kFusedOneLoad = 1,  // one load per pair, each with its own mask
    kFusedTwoLoads = 2, // two loads per pair
};

// The eight values of one pixel pair (the fourth of each pixel 0).
// FromUpper: the row weight is below 8192 and `rowWeight` holds 4 w, else
// 4 (w - 16384).
template <bool FromUpper, int Load>
inline __m128i FusedPairValues(const FusedPair& p, const uint8_t* top, const uint8_t* bottom, __m128i rowWeight,
                               __m128i stepTwo)
{
    __m128i vt, vb, mask;
    if (Load == kFusedTwoLoads) {
        vt = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + p.first)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + p.second)));
        vb = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + p.first)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + p.second)));
        mask = stepTwo;
    } else {
        vt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + p.first));
        vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + p.first));
        mask = Load == kFusedStepTwo
                   ? stepTwo
                   : _mm_load_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const uint8_t*>(kFusedMasks) + p.mask));
    }
    const __m128i difference = _mm_set1_epi16(0x40C0);  // bytes -64, 64
    vt = _mm_shuffle_epi8(vt, mask);
    vb = _mm_shuffle_epi8(vb, mask);
    const __m128i blend = _mm_load_si128(reinterpret_cast<const __m128i*>(p.blend));
    const __m128i rest = _mm_load_si128(reinterpret_cast<const __m128i*>(p.rest));
    const __m128i t =
        _mm_add_epi16(_mm_maddubs_epi16(vt, blend), _mm_mulhrs_epi16(_mm_maddubs_epi16(vt, difference), rest));
    const __m128i u =
        _mm_add_epi16(_mm_maddubs_epi16(vb, blend), _mm_mulhrs_epi16(_mm_maddubs_epi16(vb, difference), rest));
    const __m128i s = _mm_add_epi16(FromUpper ? t : u, _mm_mulhi_epi16(_mm_sub_epi16(u, t), rowWeight));
    return _mm_mulhrs_epi16(s, _mm_set1_epi16(512));
}

template <bool FromUpper, int Load>
inline __m128i FusedUnit(const FusedPair* p, const uint8_t* top, const uint8_t* bottom, __m128i rowWeight,
                         __m128i stepTwo)
{
    return _mm_packus_epi16(FusedPairValues<FromUpper, Load>(p[0], top, bottom, rowWeight, stepTwo),
                            FusedPairValues<FromUpper, Load>(p[1], top, bottom, rowWeight, stepTwo));
}

// One destination row: the plan's pairs, four pixels per step.
template <bool FromUpper>
void FusedRowU8AC4(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, const FusedPlan& plan, int pairs,
                   __m128i rowWeight)
{
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i stepTwo = _mm_load_si128(reinterpret_cast<const __m128i*>(kFusedMasks[2]));
    const FusedPair* p = plan.pair;
    const int units = pairs / 2;
    for (int n = 0; n < units; ++n, p += 2, dst += 16) {
        __m128i bytes;
        const uint8_t load = plan.load[n];
        if (load == kFusedStepTwo) {
            bytes = FusedUnit<FromUpper, kFusedStepTwo>(p, top, bottom, rowWeight, stepTwo);
        } else if (load == kFusedOneLoad) {
            bytes = FusedUnit<FromUpper, kFusedOneLoad>(p, top, bottom, rowWeight, stepTwo);
        } else {
            bytes = FusedUnit<FromUpper, kFusedTwoLoads>(p, top, bottom, rowWeight, stepTwo);
        }
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(bytes, _mm_and_si128(old, keep)));
    }
    if (pairs % 2 != 0) {
        const __m128i values =
            plan.load[units] == kFusedTwoLoads
                ? FusedPairValues<FromUpper, kFusedTwoLoads>(p[0], top, bottom, rowWeight, stepTwo)
                : FusedPairValues<FromUpper, kFusedOneLoad>(p[0], top, bottom, rowWeight, stepTwo);
        const __m128i bytes = _mm_packus_epi16(values, _mm_setzero_si128());
        const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_or_si128(bytes, _mm_and_si128(old, keep)));
    }
}

// Runs of destination rows whose source pairs no neighbour shares, for
// three-of-four 8-bit pixels. The column plan of up to 2 kFusedPairs pixels
// is built once per call when the width fits, else once per part and run.
class FusedU8AC4 {
public:
    explicit FusedU8AC4(const Resize4Job& j) : j_(j), end_(j.columnIndex[j.width - 1] + 8) {}

    void operator()(uint8_t* row, const Resize4Job& j, int y, int rows)
    {
        const uint8_t* source = static_cast<const uint8_t*>(j.source);
        const uint16_t* rowWeights = static_cast<const uint16_t*>(j.rowTable);
        for (int x0 = 0; x0 < j.width; x0 += 2 * kFusedPairs) {
            const int count = j.width - x0 < 2 * kFusedPairs ? j.width - x0 : 2 * kFusedPairs;
            const int pairs = count / 2;
            if (planned_ != x0) {
                Plan(x0, pairs);
                planned_ = x0;
            }
            uint8_t* d = row + 4 * x0;
            for (int r = 0; r < rows; ++r, d += j.destinationStep) {
                const uint8_t* top = source + j.rowIndex[y + r];
                const uint8_t* bottom = top + j.sourceStep;
                const int w = rowWeights[y + r];
                if (w < 8192) {
                    FusedRowU8AC4<true>(d, top, bottom, plan_, pairs, _mm_set1_epi16(static_cast<int16_t>(4 * w)));
                } else {
                    FusedRowU8AC4<false>(d, top, bottom, plan_, pairs,
                                         _mm_set1_epi16(static_cast<int16_t>(4 * (w - 16384))));
                }
                if (count % 2 != 0) {
                    // The row's last pixel, when the width is odd.
                    const int x = x0 + count - 1;
                    const uint8_t* a = top + j.columnIndex[x];
                    const uint8_t* b = bottom + j.columnIndex[x];
                    const uint32_t pair = PairAt(j, x);
                    uint8_t* p = d + 4 * (count - 1);
                    for (int c = 0; c < 3; ++c) {
                        p[c] = ColumnValueU8(RowValueU8(a[c], a[c + 4], pair), RowValueU8(b[c], b[c + 4], pair), w);
                    }
                }
            }
        }
    }

private:
    void Plan(int x0, int pairs)
    {
        for (int g = 0; g < pairs; ++g) {
            FusedPair& p = plan_.pair[g];
            const int x = x0 + 2 * g;
            for (int q = 0; q < 2; ++q) {
                const int w1 = PairRight(PairAt(j_, x + q));
                const int c = w1 >> 8;
                const int e = w1 & 255;
                for (int s = 0; s < 3; ++s) {
                    p.blend[8 * q + 2 * s] = static_cast<int8_t>(64 - c);
                    p.blend[8 * q + 2 * s + 1] = static_cast<int8_t>(c);
                }
                p.blend[8 * q + 6] = 0;
                p.blend[8 * q + 7] = 0;
                for (int s = 0; s < 4; ++s) p.rest[4 * q + s] = static_cast<int16_t>(2 * e);
            }
            p.first = j_.columnIndex[x];
            p.second = j_.columnIndex[x + 1];
            p.spare = 0;
            const int32_t apart = p.second - p.first;
            const bool one = apart >= 0 && apart <= 8 && p.first + 16 <= end_;
            p.mask = 16 * (one ? apart / 4 : 3);
            uint8_t& load = plan_.load[g / 2];
            const uint8_t mine = !one ? kFusedTwoLoads : (apart == 8 ? kFusedStepTwo : kFusedOneLoad);
            if (g % 2 == 0 || mine > load) load = mine;
        }
    }

    const Resize4Job& j_;
    const int32_t end_;  // one past the last sample the pixels' own loads read
    int planned_ = -1;   // the first pixel of the plan held
    FusedPlan plan_;
};
#endif

int LinearU8Cn(const Resize4Job& j)
{
#if QM_R4_VARIANT >= 4
    if (j.channels == 4 && j.processed == 3) {
        FusedU8AC4 fused(j);
        LinearWalk<uint8_t, int16_t>(j, &RowU8C3, &ColumnU8AC4, fused);
        return kImgOk;
    }
#endif
    LinearWalk<uint8_t, int16_t>(j, j.processed == 3 ? &RowU8C3 : &RowU8C4,
                                 j.channels == j.processed ? &ColumnU8Cn : &ColumnU8AC4);
    return kImgOk;
}
int LinearU16Cn(const Resize4Job& j)
{
    LinearWalk<uint16_t, uint16_t>(j, j.processed == 3 ? &RowU16C3 : &RowU16C4,
                                   j.channels == j.processed ? &ColumnU16Cn : &ColumnU16AC4);
    return kImgOk;
}
int LinearFloatCn(const Resize4Job& j)
{
    LinearWalk<float, float>(j, j.processed == 3 ? &RowFloatC3 : &RowFloatC4,
                             j.channels == j.processed ? &ColumnFloatCn : &ColumnFloatAC4);
    return kImgOk;
}
int LinearU8C1(const Resize4Job& j)
{
    LinearWalk<uint8_t, int16_t>(j, &RowU8C1, &ColumnU8Cn);
    return kImgOk;
}
int LinearU16C1(const Resize4Job& j)
{
    LinearWalk<uint16_t, uint16_t>(j, &RowU16C1, &ColumnU16Cn);
    return kImgOk;
}
int LinearFloatC1(const Resize4Job& j)
{
    LinearWalk<float, float>(j, &RowFloatC1, &ColumnFloatCn);
    return kImgOk;
}

// ---------------------------------------------------------------- cubic

// The four-point Lagrange cubic through taps -1, 0, 1 and 2 in forward
// differences, evaluated the way each variant's code evaluates it. Where a
// pass has no vector body here, its four-at-a-time recipe is carried out lane
// by lane in scalar single precision: every lane of a vector operation rounds
// exactly as the scalar operation does, so the results are those of the
// four-at-a-time code.
enum CubicMode : int {
    kCubicDouble,          // variant 0: everything in double, / 3
    kCubicVector12,        // variants 1, 2, four at a time: x 0.333333313
    kCubicOne12,           // variants 1, 2, one at a time: / 3 in single
    kCubicVector34,        // variants 3, 4, four at a time and one pixel per step
    kCubicVector34C1Float, // variants 3, 4, float one-channel rows: (t - 1) x (w2 x third)
    kCubicOne34,           // variants 3, 4, one at a time
    kCubicOne34Ac4Float,   // variants 3, 4, float three-of-four column pass
};

inline float FloatBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

struct CubicWeights {
    float w1, w2, w3;
    double c1, c2, c3;
};

inline CubicWeights MakeCubicWeights(float t, int mode)
{
    const float third = FloatBits(0x3EAAAAAAu);
    CubicWeights w{};
    if (mode == kCubicDouble) {
        const double d = t;
        w.c1 = d + 1.0;
        w.c2 = d * (d + 1.0) * 0.5;
        w.c3 = w.c2 * (d - 1.0) / 3.0;
        return w;
    }
    w.w1 = t + 1.0f;
    switch (mode) {
    case kCubicVector12:
        w.w2 = (t * (t + 1.0f)) * 0.5f;
        w.w3 = (w.w2 * (t - 1.0f)) * third;
        break;
    case kCubicOne12:
        w.w2 = (t * (t + 1.0f)) * 0.5f;
        w.w3 = (w.w2 * (t - 1.0f)) / 3.0f;
        break;
    case kCubicVector34:
        w.w2 = (t * 0.5f) * (t + 1.0f);
        w.w3 = ((t - 1.0f) * third) * w.w2;
        break;
    case kCubicVector34C1Float:
        w.w2 = (t * 0.5f) * (t + 1.0f);
        w.w3 = (t - 1.0f) * (w.w2 * third);
        break;
    default:  // the one-at-a-time paths of variants 3 and 4
        w.w2 = (t * (t + 1.0f)) * 0.5f;
        w.w3 = ((t - 1.0f) * w.w2) / 3.0f;
        break;
    }
    return w;
}

// The cubic of one channel; the double mode returns the double value.
inline double CubicValue(const CubicWeights& w, int mode, float pm, float p0, float p1, float p2)
{
    if (mode == kCubicDouble) {
        const double a = pm, b = p0, c = p1, d = p2;
        const double d1 = b - a;
        const double d2 = c - b - d1;
        const double d3 = d - 2.0 * c + b - d2;
        return a + w.c1 * d1 + w.c2 * d2 + w.c3 * d3;
    }
    const float d1 = p0 - pm;
    const float d2 = (p1 - p0) - d1;
    const float d3 = ((p2 - 2.0f * p1) + p0) - d2;
    float v;
    switch (mode) {
    case kCubicVector12:
    case kCubicOne12:
        v = ((pm + w.w1 * d1) + w.w2 * d2) + w.w3 * d3;
        break;
    case kCubicVector34:
    case kCubicVector34C1Float:
        v = (pm + w.w1 * d1) + (w.w2 * d2 + w.w3 * d3);
        break;
    case kCubicOne34:
        v = ((pm + w.w3 * d3) + w.w2 * d2) + w.w1 * d1;
        break;
    default:
        v = ((w.w3 * d3 + w.w2 * d2) + w.w1 * d1) + pm;
        break;
    }
    return v;
}

inline bool CubicVectorMode(int mode) { return mode == kCubicVector12 || mode == kCubicVector34 || mode == kCubicVector34C1Float; }

// Conversion to the destination type: the vector bodies add 0.500000119 in
// single precision, the others 0.5000001 in double; both truncate toward zero
// and saturate.
template <typename T>
inline T CubicStore(double value, int mode)
{
    if constexpr (std::is_same_v<T, float>) {
        (void)mode;
        return static_cast<float>(value);
    } else {
        constexpr double top = std::is_same_v<T, uint8_t> ? 255.0 : 65535.0;
        double r;
        if (CubicVectorMode(mode)) {
            r = static_cast<float>(static_cast<float>(value) + FloatBits(0x3F000002u));
        } else {
            r = value + 0.5000001;
        }
        if (!(r >= 1.0)) return 0;
        if (r >= top) return static_cast<T>(top);
        return static_cast<T>(static_cast<int>(r));
    }
}

#if QM_R4_VARIANT >= 2
// The forward differences of four tap vectors, shared by every weighting of them.
struct CubicDifferences {
    __m128 pm, d1, d2, d3;
};

inline CubicDifferences CubicDifferencesOf(__m128 pm, __m128 p0, __m128 p1, __m128 p2)
{
    const __m128 d1 = _mm_sub_ps(p0, pm);
    const __m128 d2 = _mm_sub_ps(_mm_sub_ps(p1, p0), d1);
    const __m128 d3 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(p2, _mm_mul_ps(_mm_set1_ps(2.0f), p1)), p0), d2);
    return {pm, d1, d2, d3};
}

// The weighting of CubicLanes.
inline __m128 CubicWeighted(const CubicDifferences& f, __m128 w1, __m128 w2, __m128 w3)
{
#if QM_R4_VARIANT == 2
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(f.pm, _mm_mul_ps(w1, f.d1)), _mm_mul_ps(w2, f.d2)), _mm_mul_ps(w3, f.d3));
#else
    return _mm_add_ps(_mm_add_ps(f.pm, _mm_mul_ps(w1, f.d1)), _mm_add_ps(_mm_mul_ps(w2, f.d2), _mm_mul_ps(w3, f.d3)));
#endif
}

// Four lanes of the cubic in single precision, each lane rounded exactly as
// the scalar evaluation of the same recipe.
inline __m128 CubicLanes(__m128 pm, __m128 p0, __m128 p1, __m128 p2, __m128 w1, __m128 w2, __m128 w3)
{
    return CubicWeighted(CubicDifferencesOf(pm, p0, p1, p2), w1, w2, w3);
}

constexpr int kCubicVectorRecipe = QM_R4_VARIANT == 2 ? kCubicVector12 : kCubicVector34;

// The four tap pixels' samples (sixteen consecutive bytes) as four float vectors.
inline void TapsU8Stride4(const uint8_t* p, __m128& pm, __m128& p0, __m128& p1, __m128& p2)
{
    const __m128i taps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
#if QM_R4_VARIANT >= 4
    pm = _mm_cvtepi32_ps(_mm_shuffle_epi8(taps, _mm_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1)));
    p0 = _mm_cvtepi32_ps(_mm_shuffle_epi8(taps, _mm_setr_epi8(4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7, -1, -1, -1)));
    p1 = _mm_cvtepi32_ps(_mm_shuffle_epi8(taps, _mm_setr_epi8(8, -1, -1, -1, 9, -1, -1, -1, 10, -1, -1, -1, 11, -1, -1, -1)));
    p2 = _mm_cvtepi32_ps(
        _mm_shuffle_epi8(taps, _mm_setr_epi8(12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1, 15, -1, -1, -1)));
#else
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(taps, zero), hi = _mm_unpackhi_epi8(taps, zero);
    pm = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
    p0 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
    p1 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
    p2 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
#endif
}

// 8-bit row pass over pixels of four samples, one pixel per step with its
// channels in the lanes; three or four values stored per pixel (with three,
// the fourth lane lands on the next pixel's first value or in the buffer's
// spare elements). The weights of four pixels are computed together, each
// lane as the scalar recipe computes it.
void CubicRowU8Stride4(const uint8_t* src, const Resize4Job& j, int values, float* __restrict buf)
{
    const float* __restrict fractions = static_cast<const float*>(j.columnTable);
    const int32_t* __restrict columns = j.columnIndex;
    const int width = j.width;
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), third = _mm_set1_ps(FloatBits(0x3EAAAAAAu));
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128 t = _mm_loadu_ps(fractions + x);
        const __m128 w1 = _mm_add_ps(t, one);
#if QM_R4_VARIANT == 2
        const __m128 w2 = _mm_mul_ps(_mm_mul_ps(t, w1), half);
        const __m128 w3 = _mm_mul_ps(_mm_mul_ps(w2, _mm_sub_ps(t, one)), third);
#else
        const __m128 w2 = _mm_mul_ps(_mm_mul_ps(t, half), w1);
        const __m128 w3 = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(t, one), third), w2);
#endif
        alignas(16) float a1[4], a2[4], a3[4];
        _mm_store_ps(a1, w1);
        _mm_store_ps(a2, w2);
        _mm_store_ps(a3, w3);
        for (int q = 0; q < 4; ++q) {
            __m128 pm, p0, p1, p2;
            TapsU8Stride4(src + columns[x + q], pm, p0, p1, p2);
            _mm_storeu_ps(buf + values * (x + q), CubicLanes(pm, p0, p1, p2, _mm_set1_ps(a1[q]), _mm_set1_ps(a2[q]),
                                                             _mm_set1_ps(a3[q])));
        }
    }
    for (; x < width; ++x) {
        const CubicWeights w = MakeCubicWeights(fractions[x], kCubicVectorRecipe);
        __m128 pm, p0, p1, p2;
        TapsU8Stride4(src + columns[x], pm, p0, p1, p2);
        _mm_storeu_ps(buf + values * x,
                      CubicLanes(pm, p0, p1, p2, _mm_set1_ps(w.w1), _mm_set1_ps(w.w2), _mm_set1_ps(w.w3)));
    }
}

#if QM_R4_VARIANT == 4
// Variant 4's row pass over four-sample pixels with a weight plan built once
// per call: each pixel's three weights (the lanes' values of the four-at-a-time
// weights) as ready vectors when the width allows, else packed as (w1, w2, w3,
// 0) and broadcast in the pass; and the three differences of the taps taken in
// 32-bit integers. The taps are bytes, so every difference the single-precision
// recipe forms is an exact integer of at most 1020 in magnitude; the integer
// differences converted give the same floats, and the weighting is the same
// operations in the same order, so the values equal CubicRowU8Stride4's.
//
// When the destination has clearly more pixels than the source windows it
// reads (enlarging), each window's converted tap and differences are formed
// once per row pass into a stack scratch (in chunks of up to
// kCubicWindowPixels consecutive tap bases) and only weighted per destination
// pixel. A chunk reads the source pixels from its first tap base - 1 to its
// last + 2, all of them taps of its own destination pixels.
constexpr int kCubicPlanFloats = 8192;  // 32 KB on the stack
// Per pixel: 12 or 4 floats of weights, and the byte offset of its window.
constexpr int kCubicReadyPixels = kCubicPlanFloats / 13;
constexpr int kCubicPackedPixels = kCubicPlanFloats / 5;
constexpr int kCubicWindowPixels = 128;  // 8 KB on the stack per row pass
constexpr int kCubicChunks = 64;

struct alignas(16) CubicPixelWeights {
    __m128 w1, w2, w3;
};

struct alignas(16) CubicWindow {
    __m128 pm, d1, d2, d3;
};

struct CubicRowPlan {
    enum Form { kNone, kReady, kPacked };
    Form form = kNone;
    int chunks = 0;  // 0: every pixel from its own taps
    int32_t* windowAt = nullptr;  // per pixel: bytes from its chunk's first window to its own
    struct Chunk {
        int first, end;  // destination pixels [first, end)
        int32_t base;    // the lowest column entry of those pixels
        int windows;     // tap bases base / 4 to base / 4 + windows - 1
    } chunk[kCubicChunks];
};

void BuildCubicPlan(const Resize4Job& j, float* store, CubicRowPlan& plan)
{
    const float* fractions = static_cast<const float*>(j.columnTable);
    const int32_t* ci = j.columnIndex;
    const int width = j.width;
    if (width <= kCubicReadyPixels) {
        CubicPixelWeights* ready = reinterpret_cast<CubicPixelWeights*>(store);
        for (int x = 0; x < width; ++x) {
            const CubicWeights w = MakeCubicWeights(fractions[x], kCubicVector34);
            ready[x].w1 = _mm_set1_ps(w.w1);
            ready[x].w2 = _mm_set1_ps(w.w2);
            ready[x].w3 = _mm_set1_ps(w.w3);
        }
        plan.form = CubicRowPlan::kReady;
        plan.windowAt = reinterpret_cast<int32_t*>(store + 12 * width);
    } else if (width <= kCubicPackedPixels) {
        for (int x = 0; x < width; ++x) {
            const CubicWeights w = MakeCubicWeights(fractions[x], kCubicVector34);
            _mm_store_ps(store + 4 * x, _mm_setr_ps(w.w1, w.w2, w.w3, 0.0f));
        }
        plan.form = CubicRowPlan::kPacked;
        plan.windowAt = reinterpret_cast<int32_t*>(store + 4 * width);
    } else {
        return;
    }
    // Chunks of consecutive destination pixels whose tap bases span at most
    // kCubicWindowPixels; kept only when the windows are clearly fewer than
    // the pixels.
    long long windows = 0;
    int chunks = 0;
    for (int x = 0; x < width;) {
        if (chunks == kCubicChunks) return;
        int32_t lo = ci[x], hi = ci[x];
        int e = x + 1;
        for (; e < width; ++e) {
            const int32_t l = ci[e] < lo ? ci[e] : lo, h = ci[e] > hi ? ci[e] : hi;
            if ((h - l) / 4 + 1 > kCubicWindowPixels) break;
            lo = l;
            hi = h;
        }
        plan.chunk[chunks++] = {x, e, lo, (hi - lo) / 4 + 1};
        windows += (hi - lo) / 4 + 1;
        x = e;
    }
    if (4 * windows > 3LL * width) return;
    plan.chunks = chunks;
    for (int c = 0; c < chunks; ++c) {
        const CubicRowPlan::Chunk& k = plan.chunk[c];
        for (int x = k.first; x < k.end; ++x) {
            plan.windowAt[x] = static_cast<int32_t>(((ci[x] - k.base) >> 2) * static_cast<int32_t>(sizeof(CubicWindow)));
        }
    }
}

// Samples 0 to 3 of the pixel at p as 32-bit lanes.
inline __m128i CubicPixelLanes(const uint8_t* p)
{
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(Load32(p))),
                            _mm_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1));
}

// The windows of tap bases z to z + n - 1, the pixel of tap base z at p. Each
// source pixel is converted once and the differences slide along the row: the
// taps are whole numbers below 256, so every difference is exact in single
// precision and equals the integer difference converted.
void CubicWindowsOf(const uint8_t* p, int n, CubicWindow* out)
{
    __m128 fm = _mm_cvtepi32_ps(CubicPixelLanes(p - 4));
    __m128 f0 = _mm_cvtepi32_ps(CubicPixelLanes(p));
    __m128 f1 = _mm_cvtepi32_ps(CubicPixelLanes(p + 4));
    __m128 d1 = _mm_sub_ps(f0, fm);
    __m128 e = _mm_sub_ps(f1, f0);
    __m128 d2 = _mm_sub_ps(e, d1);
    for (int i = 0; i < n; ++i) {
        const __m128 f2 = _mm_cvtepi32_ps(CubicPixelLanes(p + 4 * (i + 2)));
        const __m128 g = _mm_sub_ps(f2, f1);  // the next window's e
        const __m128 next = _mm_sub_ps(g, e);  // and its d2: (p2 - p1) - e
        out[i].pm = fm;
        out[i].d1 = d1;
        out[i].d2 = d2;
        out[i].d3 = _mm_sub_ps(next, d2);
        fm = f0;
        f0 = f1;
        f1 = f2;
        d1 = e;
        e = g;
        d2 = next;
    }
}

inline __m128 CubicWeightedWindow(const CubicWindow& f, __m128 w1, __m128 w2, __m128 w3)
{
    return _mm_add_ps(_mm_add_ps(f.pm, _mm_mul_ps(w1, f.d1)), _mm_add_ps(_mm_mul_ps(w2, f.d2), _mm_mul_ps(w3, f.d3)));
}

inline CubicWindow CubicWindowAt(const uint8_t* p)
{
    const __m128i taps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
    const __m128i pm = _mm_shuffle_epi8(taps, _mm_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1));
    const __m128i p0 = _mm_shuffle_epi8(taps, _mm_setr_epi8(4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7, -1, -1, -1));
    const __m128i p1 =
        _mm_shuffle_epi8(taps, _mm_setr_epi8(8, -1, -1, -1, 9, -1, -1, -1, 10, -1, -1, -1, 11, -1, -1, -1));
    const __m128i p2 =
        _mm_shuffle_epi8(taps, _mm_setr_epi8(12, -1, -1, -1, 13, -1, -1, -1, 14, -1, -1, -1, 15, -1, -1, -1));
    const __m128i d1 = _mm_sub_epi32(p0, pm);
    const __m128i e = _mm_sub_epi32(p1, p0);
    const __m128i d2 = _mm_sub_epi32(e, d1);
    const __m128i d3 = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(p2, p1), e), d2);
    return {_mm_cvtepi32_ps(pm), _mm_cvtepi32_ps(d1), _mm_cvtepi32_ps(d2), _mm_cvtepi32_ps(d3)};
}

// A pixel's weights from the plan.
struct CubicReadyWeights {
    const CubicPixelWeights* w;
    void At(int x, __m128& w1, __m128& w2, __m128& w3) const
    {
        w1 = w[x].w1;
        w2 = w[x].w2;
        w3 = w[x].w3;
    }
};

struct CubicPackedWeights {
    const float* w;
    void At(int x, __m128& w1, __m128& w2, __m128& w3) const
    {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(w + 4 * x));
        w1 = _mm_castsi128_ps(_mm_shuffle_epi32(v, 0x00));
        w2 = _mm_castsi128_ps(_mm_shuffle_epi32(v, 0x55));
        w3 = _mm_castsi128_ps(_mm_shuffle_epi32(v, 0xAA));
    }
};

template <typename Weights>
inline __m128 CubicPlannedPixel(const uint8_t* p, const Weights& weights, int x)
{
    __m128 w1, w2, w3;
    weights.At(x, w1, w2, w3);
    return CubicWeightedWindow(CubicWindowAt(p), w1, w2, w3);
}

template <typename Weights>
void CubicRowU8Stride4Planned(const uint8_t* src, const Resize4Job& j, int values, const CubicRowPlan& plan,
                              const Weights& weights, float* __restrict buf)
{
    const int32_t* __restrict columns = j.columnIndex;
    if (plan.chunks > 0) {
        const int32_t* __restrict windowAt = plan.windowAt;
        alignas(16) CubicWindow windows[kCubicWindowPixels];
        for (int c = 0; c < plan.chunks; ++c) {
            const CubicRowPlan::Chunk& k = plan.chunk[c];
            CubicWindowsOf(src + k.base, k.windows, windows);
            const char* const first = reinterpret_cast<const char*>(windows);
            for (int x = k.first; x < k.end; ++x) {
                __m128 w1, w2, w3;
                weights.At(x, w1, w2, w3);
                const CubicWindow& f = *reinterpret_cast<const CubicWindow*>(first + windowAt[x]);
                _mm_storeu_ps(buf + values * x, CubicWeightedWindow(f, w1, w2, w3));
            }
        }
        return;
    }
    const int width = j.width;
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        const __m128 a = CubicPlannedPixel(src + columns[x], weights, x);
        const __m128 b = CubicPlannedPixel(src + columns[x + 1], weights, x + 1);
        _mm_storeu_ps(buf + values * x, a);
        _mm_storeu_ps(buf + values * (x + 1), b);
    }
    if (x < width) _mm_storeu_ps(buf + values * x, CubicPlannedPixel(src + columns[x], weights, x));
}
#endif

// One destination row of an 8-bit column pass: its weights and where its values go.
struct CubicColumnRowU8 {
    uint8_t* dst;
    __m128 w1, w2, w3;
};

inline CubicColumnRowU8 CubicColumnRowOf(uint8_t* dst, float t)
{
    const CubicWeights w = MakeCubicWeights(t, kCubicVectorRecipe);
    return {dst, _mm_set1_ps(w.w1), _mm_set1_ps(w.w2), _mm_set1_ps(w.w3)};
}

// Four values, rounded and truncated: the vector part's conversion.
inline __m128i CubicRoundedU8(const CubicDifferences& f, const CubicColumnRowU8& r)
{
    return _mm_cvttps_epi32(_mm_add_ps(CubicWeighted(f, r.w1, r.w2, r.w3), _mm_set1_ps(FloatBits(0x3F000002u))));
}

// Four rounded values i to i + 3 of a row.
inline void CubicStoreFourU8(uint8_t* dst, int i, __m128i k, bool keepAlpha)
{
    const __m128i s = _mm_packus_epi16(_mm_packs_epi32(k, k), k);
    const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
    if (!keepAlpha) {
        Store32(dst + i, four);
        return;
    }
    // Values i to i + 3 in a cycle of three steps over four pixels, every
    // fourth destination sample skipped.
    uint8_t* d = dst + (i / 3) * 4;
    switch (i % 3) {
    case 0:  // samples 0, 1, 2 of a pixel and 0 of the next
        d[0] = static_cast<uint8_t>(four);
        d[1] = static_cast<uint8_t>(four >> 8);
        d[2] = static_cast<uint8_t>(four >> 16);
        d[4] = static_cast<uint8_t>(four >> 24);
        break;
    case 1:  // samples 1, 2 and 0, 1 of the next
        d[1] = static_cast<uint8_t>(four);
        d[2] = static_cast<uint8_t>(four >> 8);
        d[4] = static_cast<uint8_t>(four >> 16);
        d[5] = static_cast<uint8_t>(four >> 24);
        break;
    default:  // sample 2 and 0, 1, 2 of the next
        d[2] = static_cast<uint8_t>(four);
        d[4] = static_cast<uint8_t>(four >> 8);
        d[5] = static_cast<uint8_t>(four >> 16);
        d[6] = static_cast<uint8_t>(four >> 24);
        break;
    }
}

// The four-at-a-time part of the 8-bit column passes of Rows destination rows
// that share the four buffers (consecutive rows of one tap base when
// enlarging): values [0, m) of the buffers, written to destination sample i
// or, with keepAlpha, to the first three samples of four-sample pixels. The
// differences of every buffer vector are formed once for all the rows; each
// row's values are those of a single pass (the same operations on the same
// operands).
template <int Rows>
void CubicColumnU8Vector(const CubicColumnRowU8 (&rows)[Rows], int m, const float* const* b, bool keepAlpha)
{
    auto differences = [&](int at) {
        return CubicDifferencesOf(_mm_load_ps(b[0] + at), _mm_load_ps(b[1] + at), _mm_load_ps(b[2] + at),
                                  _mm_load_ps(b[3] + at));
    };
    int i = 0;
    if (keepAlpha) {
        // Twelve values, four pixels, per step; each row's first eight values
        // packed to 16 bits before the last four are formed.
        uint8_t* d[Rows];
#pragma GCC unroll 2
        for (int r = 0; r < Rows; ++r) d[r] = rows[r].dst;
        for (; i + 12 <= m; i += 12) {
            __m128i first[Rows], second[Rows];
            const CubicDifferences f0 = differences(i);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) first[r] = CubicRoundedU8(f0, rows[r]);
            const CubicDifferences f1 = differences(i + 4);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) first[r] = _mm_packs_epi32(first[r], CubicRoundedU8(f1, rows[r]));
            const CubicDifferences f2 = differences(i + 8);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) {
                second[r] = CubicRoundedU8(f2, rows[r]);
                StoreTwelveKeepFourth(d[r], _mm_packus_epi16(first[r], _mm_packs_epi32(second[r], second[r])));
                d[r] += 16;
            }
        }
    }
    for (; i < m; i += 4) {
        const CubicDifferences f = differences(i);
#pragma GCC unroll 2
        for (int r = 0; r < Rows; ++r) CubicStoreFourU8(rows[r].dst, i, CubicRoundedU8(f, rows[r]), keepAlpha);
    }
}
#endif

// Mode of row-pass pixel x of `width`; `multi` for the four- and three-channel passes.
template <typename T>
inline int CubicRowMode(bool multi, int x, int width)
{
    const int vectorPixels = width & ~3;
#if QM_R4_VARIANT == 0
    (void)multi, (void)x, (void)vectorPixels;
    return kCubicDouble;
#elif QM_R4_VARIANT == 1
    (void)multi;
    return x < vectorPixels ? kCubicVector12 : kCubicOne12;
#elif QM_R4_VARIANT == 2
    if (multi) return kCubicVector12;
    return x < vectorPixels ? kCubicVector12 : kCubicOne12;
#else
    if (multi) return kCubicVector34;
    if (x >= vectorPixels) return kCubicOne34;
    return std::is_same_v<T, float> ? kCubicVector34C1Float : kCubicVector34;
#endif
}

// One source row at every destination pixel: `values` channels of pixels
// `stride` samples apart (4 and 4, 3 and 3 or 4, 1 and 1). Exactly the taps'
// samples are read.
template <typename T>
void CubicRow(const T* src, const Resize4Job& j, int stride, int values, float* buf)
{
#if QM_R4_VARIANT >= 2
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (stride == 4 && values > 1) {
            CubicRowU8Stride4(src, j, values, buf);
            return;
        }
    }
#endif
    const float* fractions = static_cast<const float*>(j.columnTable);
    const bool multi = values > 1;
    for (int x = 0; x < j.width; ++x) {
        const T* p = src + j.columnIndex[x];
        const int mode = CubicRowMode<T>(multi, x, j.width);
        const CubicWeights w = MakeCubicWeights(fractions[x], mode);
        for (int c = 0; c < values; ++c) {
            const double v = CubicValue(w, mode, static_cast<float>(p[c - stride]), static_cast<float>(p[c]),
                                        static_cast<float>(p[c + stride]), static_cast<float>(p[c + 2 * stride]));
            buf[values * x + c] = static_cast<float>(v);
        }
    }
}

// Values [from, n) of a column pass one by one (the vector part's recipe
// below vectorValues, else the one-at-a-time recipe; the float keep-alpha
// pass all one at a time): n samples, or with keepAlpha n / 3 pixels of four
// samples of which 0 to 2 are written.
template <typename T>
void CubicColumnValues(T* dst, int from, int n, int vectorValues, float t, const float* const* b, bool keepAlpha)
{
#if QM_R4_VARIANT == 0
    const int vectorMode = kCubicDouble, oneMode = kCubicDouble;
#elif QM_R4_VARIANT <= 2
    const int vectorMode = kCubicVector12, oneMode = kCubicOne12;
#else
    const int vectorMode = kCubicVector34, oneMode = kCubicOne34;
#endif
    const CubicWeights wv = MakeCubicWeights(t, vectorMode);
    const CubicWeights wo = MakeCubicWeights(t, oneMode);
    int floatAc4Mode = oneMode;
#if QM_R4_VARIANT >= 3
    floatAc4Mode = kCubicOne34Ac4Float;
#endif
    const bool allOne = keepAlpha && std::is_same_v<T, float>;
    const CubicWeights wa = MakeCubicWeights(t, floatAc4Mode);
    for (int i = from; i < n; ++i) {
        int mode;
        const CubicWeights* w;
        if (allOne) {
            mode = floatAc4Mode;
            w = &wa;
        } else if (i < vectorValues) {
            mode = vectorMode;
            w = &wv;
        } else {
            mode = oneMode;
            w = &wo;
        }
        const double v = CubicValue(*w, mode, b[0][i], b[1][i], b[2][i], b[3][i]);
        const int k = keepAlpha ? (i / 3) * 4 + i % 3 : i;
        dst[k] = CubicStore<T>(v, mode);
    }
}

// Four buffered rows (-1 to 2) into one destination row: `count` samples, or
// with keepAlpha `count` pixels of four samples of which 0 to 2 are written.
template <typename T>
void CubicColumn(T* dst, int count, float t, const float* const* b, bool keepAlpha)
{
    const int n = keepAlpha ? 3 * count : count;
    const int vectorValues = n & ~3;
    int i = 0;
#if QM_R4_VARIANT >= 2
    if constexpr (std::is_same_v<T, uint8_t>) {
        const CubicColumnRowU8 rows[1] = {CubicColumnRowOf(dst, t)};
        CubicColumnU8Vector(rows, vectorValues, b, keepAlpha);
        i = vectorValues;
    }
#endif
    CubicColumnValues<T>(dst, i, n, vectorValues, t, b, keepAlpha);
}

template <typename T>
constexpr bool kCubicPairRows = QM_R4_VARIANT >= 2 && std::is_same_v<T, uint8_t>;

// Two destination rows of the same four buffers (8-bit rows of variants 2 to
// 4 share the differences of every buffer vector); the values are those of two
// single passes.
template <typename T>
void CubicColumnPair(T* d0, T* d1, int count, float t0, float t1, const float* const* b, bool keepAlpha)
{
#if QM_R4_VARIANT >= 2
    if constexpr (std::is_same_v<T, uint8_t>) {
        const int n = keepAlpha ? 3 * count : count;
        const int vectorValues = n & ~3;
        const CubicColumnRowU8 rows[2] = {CubicColumnRowOf(d0, t0), CubicColumnRowOf(d1, t1)};
        CubicColumnU8Vector(rows, vectorValues, b, keepAlpha);
        CubicColumnValues<T>(d0, vectorValues, n, vectorValues, t0, b, keepAlpha);
        CubicColumnValues<T>(d1, vectorValues, n, vectorValues, t1, b, keepAlpha);
        return;
    }
#endif
    CubicColumn<T>(d0, count, t0, b, keepAlpha);
    CubicColumn<T>(d1, count, t1, b, keepAlpha);
}

// The kernel: a window of four row-passed source rows that slides down the
// picture, refilled newest row first, and one column pass per destination row.
template <typename T>
int CubicKernel(const Resize4Job& j, bool plane)
{
    const T* source = static_cast<const T*>(j.source);
    T* row = static_cast<T*>(j.destination);
    int stride = 1, values = 1, count = j.width;
    bool keepAlpha = false;
    if (!plane) {
        if (j.processed == 3) {
            stride = j.channels;
            values = 3;
        } else {
            stride = 4;
            values = 4;
        }
        keepAlpha = j.channels != j.processed;
        count = keepAlpha ? j.width : j.width * j.processed;
    }
    const ptrdiff_t step = j.sourceStep;
#if QM_R4_VARIANT == 4
    alignas(16) float planStore[std::is_same_v<T, uint8_t> ? kCubicPlanFloats : 4];
    CubicRowPlan plan;
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (!plane && stride == 4) BuildCubicPlan(j, planStore, plan);
    }
#endif
    auto pass = [&](ptrdiff_t offset, float* buffer) {
        const T* s = source + offset;
        ReportRowPass(s, buffer);
#if QM_R4_VARIANT == 4
        if constexpr (std::is_same_v<T, uint8_t>) {
            if (plan.form == CubicRowPlan::kReady) {
                CubicRowU8Stride4Planned(s, j, values, plan,
                                         CubicReadyWeights{reinterpret_cast<const CubicPixelWeights*>(planStore)}, buffer);
                return;
            }
            if (plan.form == CubicRowPlan::kPacked) {
                CubicRowU8Stride4Planned(s, j, values, plan, CubicPackedWeights{planStore}, buffer);
                return;
            }
        }
#endif
        CubicRow<T>(s, j, stride, values, buffer);
    };
    float* ring[4];
    for (int b = 0; b < 4; ++b) ring[b] = static_cast<float*>(j.buffers[b]);
    const ptrdiff_t first = j.rowIndex[0];
    pass(first - step, ring[1]);
    pass(first, ring[2]);
    pass(first + step, ring[3]);
    ptrdiff_t last = step > 0 ? first - 1 : first + 1;
    const float* fractions = static_cast<const float*>(j.rowTable);
    auto reached = [&](ptrdiff_t v, int rows) {
        return step > 0 ? v >= last + rows * step : v <= last + rows * step;
    };
    for (int y = 0; y < j.height; ++y) {
        const ptrdiff_t v = j.rowIndex[y];
        if (step > 0 ? v > last : v < last) {
            float* taken = ring[0];
            ring[0] = ring[1];
            ring[1] = ring[2];
            ring[2] = ring[3];
            ring[3] = taken;
            pass(v + 2 * step, taken);
            if (reached(v, 2)) {
                taken = ring[0];
                ring[0] = ring[1];
                ring[1] = ring[2];
                ring[2] = taken;
                pass(v + step, taken);
                if (reached(v, 3)) {
                    taken = ring[0];
                    ring[0] = ring[1];
                    ring[1] = taken;
                    pass(v, taken);
                    if (reached(v, 4)) pass(v - step, ring[0]);
                }
            }
            last = v;
        }
        const float* const window[4] = {ring[0], ring[1], ring[2], ring[3]};
        if (kCubicPairRows<T> && y + 1 < j.height && j.rowIndex[y + 1] == v) {
            // The next row keeps the window: both rows in one sweep.
            CubicColumnPair<T>(row, row + j.destinationStep, count, fractions[y], fractions[y + 1], window, keepAlpha);
            row += 2 * static_cast<ptrdiff_t>(j.destinationStep);
            ++y;
            continue;
        }
        CubicColumn<T>(row, count, fractions[y], window, keepAlpha);
        row += j.destinationStep;
    }
    return kImgOk;
}

int CubicU8Cn(const Resize4Job& j) { return CubicKernel<uint8_t>(j, false); }
int CubicU16Cn(const Resize4Job& j) { return CubicKernel<uint16_t>(j, false); }
int CubicFloatCn(const Resize4Job& j) { return CubicKernel<float>(j, false); }
int CubicU8C1(const Resize4Job& j) { return CubicKernel<uint8_t>(j, true); }
int CubicU16C1(const Resize4Job& j) { return CubicKernel<uint16_t>(j, true); }
int CubicFloatC1(const Resize4Job& j) { return CubicKernel<float>(j, true); }

// ---------------------------------------------------------------- six-tap

// Six-tap Lanczos: a row pass filters a source row at every destination pixel
// into a float row buffer, a column pass combines six buffered rows (taps -2
// to +3) into a destination row, and the kernel keeps the six rows as a ring
// of buffers sliding down the picture.
//
// Every value follows a recipe that fixes its precision, the order of its
// additions and its rounding:
//   row passes, interior pixels: variant 0 in double in tap order (rounded to
//     single when stored), variant 1 in single in tap order, variants 2 to 4
//     in single as ((t0 + t1) + (t2 + t3)) + (t4 + t5) for three and four
//     channels and ((t0 + t2) + t4) + ((t1 + t3) + t5) for one channel;
//   row passes, pixels whose taps reach past the picture: in tap order, the
//     edge column read in place of the missing ones; variants 2 (three and
//     four channels only), 3 and 4 add tap +3 before tap +2 at the left edge;
//     variant 0 and variant 3's float passes in double, the others in single;
//   column passes: in tap order, variant 0 in double, the others in single
//     (variants 3 and 4 from a zero start); 8-bit and 16-bit values add
//     0.5000001 in double (variants 0 and 1) or 0.50000012 in single
//     (variants 2 to 4), are truncated toward zero and saturated.
// The vector bodies of variants 2 to 4 compute the same operations lane by
// lane, so their results are those of the scalar code beside them.

constexpr bool kSixLeftSwapMulti = QM_R4_VARIANT >= 2;
constexpr bool kSixLeftSwapC1 = QM_R4_VARIANT >= 3;
constexpr bool kSixGrouped = QM_R4_VARIANT >= 2;
constexpr bool kSixColumnRoundSingle = QM_R4_VARIANT >= 2;
constexpr bool kSixColumnZeroStart = QM_R4_VARIANT >= 3;

template <typename T>
constexpr bool SixEdgeDouble()
{
    return QM_R4_VARIANT == 0 || (QM_R4_VARIANT == 3 && std::is_same_v<T, float>);
}

// Six products in tap order (with `swap`, tap 5 before tap 4).
template <bool Double>
inline float SixTapOrder(const float* w, const float* s, bool swap)
{
    const int a = swap ? 5 : 4, b = swap ? 4 : 5;
    if constexpr (Double) {
        double v = static_cast<double>(w[0]) * s[0];
        v += static_cast<double>(w[1]) * s[1];
        v += static_cast<double>(w[2]) * s[2];
        v += static_cast<double>(w[3]) * s[3];
        v += static_cast<double>(w[a]) * s[a];
        v += static_cast<double>(w[b]) * s[b];
        return static_cast<float>(v);
    } else {
        float v = w[0] * s[0];
        v += w[1] * s[1];
        v += w[2] * s[2];
        v += w[3] * s[3];
        v += w[a] * s[a];
        v += w[b] * s[b];
        return v;
    }
}

// The interior recipe of a row pass: `multi` for three and four channels.
inline float SixInteriorValue(const float* w, const float* s, bool multi)
{
    if constexpr (QM_R4_VARIANT == 0) {
        (void)multi;
        return SixTapOrder<true>(w, s, false);
    } else if constexpr (!kSixGrouped) {
        (void)multi;
        return SixTapOrder<false>(w, s, false);
    } else {
        if (multi) return ((w[0] * s[0] + w[1] * s[1]) + (w[2] * s[2] + w[3] * s[3])) + (w[4] * s[4] + w[5] * s[5]);
        return ((w[0] * s[0] + w[2] * s[2]) + w[4] * s[4]) + ((w[1] * s[1] + w[3] * s[3]) + w[5] * s[5]);
    }
}

#if QM_R4_VARIANT >= 2
// The four samples of a tap pixel as floats.
inline __m128 SixTapPixel(const uint8_t* p)
{
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(Load32(p)));
#if QM_R4_VARIANT >= 4
    return _mm_cvtepi32_ps(_mm_shuffle_epi8(b, _mm_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1)));
#else
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
#endif
}
inline __m128 SixTapPixel(const uint16_t* p)
{
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, _mm_setzero_si128()));
}
inline __m128 SixTapPixel(const float* p) { return _mm_loadu_ps(p); }

// Samples [0, n) of a row (n a multiple of 4) as floats.
constexpr int kSixScratchFloats = 8192;  // 32 KB on the stack
inline void SixConvertRow(const uint8_t* s, int n, float* out)
{
    int k = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        _mm_store_ps(out + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_store_ps(out + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_store_ps(out + k + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_store_ps(out + k + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
    for (; k < n; k += 4) _mm_store_ps(out + k, SixTapPixel(s + k));
}
inline void SixConvertRow(const uint16_t* s, int n, float* out)
{
    int k = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        _mm_store_ps(out + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, zero)));
        _mm_store_ps(out + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(b, zero)));
    }
    for (; k < n; k += 4) _mm_store_ps(out + k, SixTapPixel(s + k));
}

// One destination pixel of a row pass over pixels of four samples, its
// channels in the lanes: the interior recipe of three and four channels.
template <typename T>
inline __m128 SixPixel4(const T* p, const float* w)
{
    const __m128 wa = _mm_loadu_ps(w);
    const __m128 wb = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4)));
    const __m128 t0 = _mm_mul_ps(SixTapPixel(p - 8), _mm_shuffle_ps(wa, wa, 0x00));
    const __m128 t1 = _mm_mul_ps(SixTapPixel(p - 4), _mm_shuffle_ps(wa, wa, 0x55));
    const __m128 t2 = _mm_mul_ps(SixTapPixel(p), _mm_shuffle_ps(wa, wa, 0xAA));
    const __m128 t3 = _mm_mul_ps(SixTapPixel(p + 4), _mm_shuffle_ps(wa, wa, 0xFF));
    const __m128 t4 = _mm_mul_ps(SixTapPixel(p + 8), _mm_shuffle_ps(wb, wb, 0x00));
    const __m128 t5 = _mm_mul_ps(SixTapPixel(p + 12), _mm_shuffle_ps(wb, wb, 0x55));
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(t0, t1), _mm_add_ps(t2, t3)), _mm_add_ps(t4, t5));
}

// SixPixel4 over converted samples at 16-byte aligned positions (the scratch
// row of SixRowInner): the same products and sums, the taps loaded aligned
// and the weights broadcast without copies.
inline __m128 SixPixel4Aligned(const float* p, const float* w)
{
    const __m128i wa = _mm_castps_si128(_mm_loadu_ps(w));
    const __m128i wb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4));
    const __m128 t0 = _mm_mul_ps(_mm_load_ps(p - 8), _mm_castsi128_ps(_mm_shuffle_epi32(wa, 0x00)));
    const __m128 t1 = _mm_mul_ps(_mm_load_ps(p - 4), _mm_castsi128_ps(_mm_shuffle_epi32(wa, 0x55)));
    const __m128 t2 = _mm_mul_ps(_mm_load_ps(p), _mm_castsi128_ps(_mm_shuffle_epi32(wa, 0xAA)));
    const __m128 t3 = _mm_mul_ps(_mm_load_ps(p + 4), _mm_castsi128_ps(_mm_shuffle_epi32(wa, 0xFF)));
    const __m128 t4 = _mm_mul_ps(_mm_load_ps(p + 8), _mm_castsi128_ps(_mm_shuffle_epi32(wb, 0x00)));
    const __m128 t5 = _mm_mul_ps(_mm_load_ps(p + 12), _mm_castsi128_ps(_mm_shuffle_epi32(wb, 0x55)));
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(t0, t1), _mm_add_ps(t2, t3)), _mm_add_ps(t4, t5));
}
#endif

// Row pass without edge handling over `count` destination pixels: `values`
// channels (4, 3 or 1) of pixels `stride` samples apart; the tables and the
// output point at the run's first pixel. Exactly the taps' samples are read.
template <typename T>
void SixRowInner(const T* src, int stride, int values, const int32_t* ci, const float* w, float* out, int count)
{
    int i = 0;
#if QM_R4_VARIANT >= 2
    if (stride == 4 && values > 1) {
        // The fourth lane of a three-value pixel lands on the next pixel's
        // first value, or in the buffer's spare elements after the last.
        if constexpr (!std::is_same_v<T, float>) {
            // Integer samples are converted once per source pixel of the run
            // (exactly, so the products are those of the taps converted one
            // by one) when the run's tap pixels fit the scratch row.
            const ptrdiff_t from = static_cast<ptrdiff_t>(ci[0]) - 8;
            const ptrdiff_t to = static_cast<ptrdiff_t>(ci[count - 1]) + 16;
            if (to - from <= kSixScratchFloats) {
                alignas(16) float scratch[kSixScratchFloats];
                SixConvertRow(src + from, static_cast<int>(to - from), scratch);
                const float* base = scratch - from;
                // Every tap pixel lies a whole number of pixels (16 bytes) from the scratch's start.
                for (; i < count; ++i) _mm_storeu_ps(out + values * i, SixPixel4Aligned(base + ci[i], w + 6 * i));
                return;
            }
        }
        for (; i < count; ++i) _mm_storeu_ps(out + values * i, SixPixel4(src + ci[i], w + 6 * i));
        return;
    }
#endif
    const bool multi = values > 1;
    for (; i < count; ++i) {
        const T* p = src + ci[i];
        for (int c = 0; c < values; ++c) {
            float s[6];
            for (int t = 0; t < 6; ++t) s[t] = static_cast<float>(p[(t - 2) * stride + c]);
            out[values * i + c] = SixInteriorValue(w + 6 * i, s, multi);
        }
    }
}

// The runs of an edge row pass. The picture's columns are -roiX to availX - 1
// (from the region's first column); the table is walked in runs: tap base 0
// and 1 (region x 0) or 0 (region x 1), then the interior (below availX - 3),
// then tap bases availX - 3, - 2 and - 1. An entry that fits none of the
// remaining runs ends the pass. The runs depend only on the column table, so
// a kernel finds them once for all its row passes.
struct SixRuns {
    int left;   // pixels [0, left): the left edge
    int end;    // [left, end): the interior
    int last;   // [end, last): the right edge; pixels from `last` on are not written
};

inline SixRuns SixRunsOf(const Resize4Job& j, int stride)
{
    const int32_t* ci = j.columnIndex;
    const int width = j.width, roiX = j.regionX, availX = j.columnsFromRegion;
    // Entries are tap bases times the stride: runs are told apart without a division.
    auto is = [&](int i, int x) { return ci[i] == x * stride; };
    int i = 0;
    if (roiX == 0) {
        while (i < width && is(i, 0)) ++i;
        while (i < width && is(i, 1)) ++i;
    } else if (roiX == 1) {
        while (i < width && is(i, 0)) ++i;
    }
    SixRuns runs{i, i, i};
    const long long interiorEnd = static_cast<long long>(availX - 3) * stride;
    while (i < width && ci[i] < interiorEnd) ++i;
    runs.end = i;
    for (int r = 3; r >= 1; --r) {
        while (i < width && is(i, availX - r)) ++i;
    }
    runs.last = i;
    return runs;
}

// Edge row pass: taps past the picture read its edge column.
template <typename T>
void SixRowEdge(const T* src, int stride, int values, const Resize4Job& j, const SixRuns& runs, float* out)
{
    const int32_t* ci = j.columnIndex;
    const float* weights = static_cast<const float*>(j.columnTable);
    const int roiX = j.regionX, availX = j.columnsFromRegion;
    const bool multi = values > 1;
    const bool leftSwap = multi ? kSixLeftSwapMulti : kSixLeftSwapC1;
    auto edge = [&](int i, bool left) {
        const int x = ci[i] / stride;
        int col[6];
        for (int t = 0; t < 6; ++t) {
            int c = x - 2 + t;
            if (c < -roiX) c = -roiX;
            if (c > availX - 1) c = availX - 1;
            col[t] = c;
        }
        for (int c = 0; c < values; ++c) {
            float s[6];
            for (int t = 0; t < 6; ++t) s[t] = static_cast<float>(src[static_cast<ptrdiff_t>(col[t]) * stride + c]);
            out[values * i + c] = SixTapOrder<SixEdgeDouble<T>()>(weights + 6 * i, s, left && leftSwap);
        }
    };
    for (int i = 0; i < runs.left; ++i) edge(i, true);
    if (runs.end > runs.left) {
        SixRowInner(src, stride, values, ci + runs.left, weights + 6 * runs.left, out + values * runs.left,
                    runs.end - runs.left);
    }
    for (int i = runs.end; i < runs.last; ++i) edge(i, false);
}

// Conversion of a column sum to the destination type.
template <typename T>
inline T SixStore(double sum)
{
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(sum);
    } else if constexpr (kSixColumnRoundSingle) {
        // As the vector code: add in single, truncate (out of range and NaN
        // give INT_MIN), saturate through the signed 16-bit range.
        const float r = static_cast<float>(sum) + FloatBits(0x3F000002u);
        const int32_t k = (r > -2147483648.0f && r < 2147483648.0f) ? static_cast<int32_t>(r) : INT32_MIN;
        auto sat16 = [](int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); };
        if constexpr (std::is_same_v<T, uint8_t>) {
            const int32_t h = sat16(k);
            return static_cast<uint8_t>(h < 0 ? 0 : (h > 255 ? 255 : h));
        } else {
            const int32_t biased = static_cast<int32_t>(static_cast<uint32_t>(k) - 32768u);
            return static_cast<uint16_t>(sat16(biased) + 32768);
        }
    } else {
        constexpr double top = std::is_same_v<T, uint8_t> ? 255.0 : 65535.0;
        const double r = sum + 0.5000001;
        if (!(r >= 1.0)) return 0;
        if (r >= top) return static_cast<T>(top);
        return static_cast<T>(static_cast<int>(r));
    }
}

inline double SixColumnSum(const float* w, const float* const* b, int i)
{
    if constexpr (QM_R4_VARIANT == 0) {
        double v = static_cast<double>(w[0]) * b[0][i];
        for (int t = 1; t < 6; ++t) v += static_cast<double>(w[t]) * b[t][i];
        return v;
    } else {
        float v = kSixColumnZeroStart ? 0.0f + w[0] * b[0][i] : w[0] * b[0][i];
        for (int t = 1; t < 6; ++t) v += w[t] * b[t][i];
        return v;
    }
}

#if QM_R4_VARIANT >= 2
// Four consecutive column sums from 16-byte aligned positions of the buffers.
// The zero start of variants 3 and 4 changes only the sign of a zero sum, so
// integer results skip it.
template <bool ZeroStart = kSixColumnZeroStart>
inline __m128 SixColumnLanes(const __m128* w, const float* const* b, int i)
{
    __m128 v = _mm_mul_ps(_mm_load_ps(b[0] + i), w[0]);
    if (ZeroStart) v = _mm_add_ps(_mm_setzero_ps(), v);
    for (int t = 1; t < 6; ++t) v = _mm_add_ps(v, _mm_mul_ps(_mm_load_ps(b[t] + i), w[t]));
    return v;
}

// Four rounded 8-bit values of a sum in the low 32 bits.
inline uint32_t SixPackU8(__m128 sum)
{
    const __m128i k = _mm_cvttps_epi32(_mm_add_ps(sum, _mm_set1_ps(FloatBits(0x3F000002u))));
    const __m128i h = _mm_packs_epi32(k, k);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(h, h)));
}

inline uint32_t SixFourU8(const __m128* w, const float* const* b, int i)
{
    return SixPackU8(SixColumnLanes<false>(w, b, i));
}

// Values i to i + 3 of a keep-alpha row, in a cycle of three over the pixels,
// every fourth destination sample skipped.
inline void SixScatterFour(uint8_t* dst, int i, uint32_t four)
{
    static constexpr int kAt[3][4] = {{0, 1, 2, 4}, {1, 2, 4, 5}, {2, 4, 5, 6}};
    uint8_t* d = dst + (i / 3) * 4;
    for (int q = 0; q < 4; ++q) d[kAt[i % 3][q]] = static_cast<uint8_t>(four >> (8 * q));
}

// The whole groups of twelve values (four pixels) in [0, m) of Rows 8-bit
// keep-alpha rows over the same six buffers: each buffer vector is loaded once
// for all the rows, every row's sums are those of SixColumnLanes (tap order,
// no zero start), and the three sums of a group are rounded, packed with the
// same saturations as SixPackU8 and stored as twelve bytes. Returns the values
// done.
template <int Rows>
int SixColumnTwelvesU8(uint8_t* const (&dst)[Rows], int m, const float* const (&weights)[Rows], const float* const* b)
{
    __m128 w[Rows][6];
#pragma GCC unroll 2
    for (int r = 0; r < Rows; ++r) {
        for (int t = 0; t < 6; ++t) w[r][t] = _mm_set1_ps(weights[r][t]);
    }
    const float* const b0 = b[0];
    const float* const b1 = b[1];
    const float* const b2 = b[2];
    const float* const b3 = b[3];
    const float* const b4 = b[4];
    const float* const b5 = b[5];
    const __m128 half = _mm_set1_ps(FloatBits(0x3F000002u));
    uint8_t* d[Rows];
#pragma GCC unroll 2
    for (int r = 0; r < Rows; ++r) d[r] = dst[r];
    int i = 0;
    for (; i + 12 <= m; i += 12) {
        // Each group of four values is summed for every row, then rounded; the
        // first eight values of a row are packed to 16 bits before the last
        // four are summed.
        __m128i first[Rows];
        auto sums = [&](int at, __m128i (&rounded)[Rows]) __attribute__((always_inline)) {
            __m128 v[Rows];
            __m128 x = _mm_load_ps(b0 + at);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) v[r] = _mm_mul_ps(x, w[r][0]);
            x = _mm_load_ps(b1 + at);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) v[r] = _mm_add_ps(v[r], _mm_mul_ps(x, w[r][1]));
            x = _mm_load_ps(b2 + at);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) v[r] = _mm_add_ps(v[r], _mm_mul_ps(x, w[r][2]));
            x = _mm_load_ps(b3 + at);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) v[r] = _mm_add_ps(v[r], _mm_mul_ps(x, w[r][3]));
            x = _mm_load_ps(b4 + at);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) v[r] = _mm_add_ps(v[r], _mm_mul_ps(x, w[r][4]));
            x = _mm_load_ps(b5 + at);
#pragma GCC unroll 2
            for (int r = 0; r < Rows; ++r) {
                v[r] = _mm_add_ps(v[r], _mm_mul_ps(x, w[r][5]));
                rounded[r] = _mm_cvttps_epi32(_mm_add_ps(v[r], half));
            }
        };
        __m128i k[Rows];
        sums(i, first);
        sums(i + 4, k);
#pragma GCC unroll 2
        for (int r = 0; r < Rows; ++r) first[r] = _mm_packs_epi32(first[r], k[r]);
        sums(i + 8, k);
#pragma GCC unroll 2
        for (int r = 0; r < Rows; ++r) {
            StoreTwelveKeepFourth(d[r], _mm_packus_epi16(first[r], _mm_packs_epi32(k[r], k[r])));
            d[r] += 16;
        }
    }
    return i;
}

// Values [0, m) (m a multiple of 4) of a column pass; returns m.
template <typename T>
int SixColumnVector(T* dst, int m, const float* weights, const float* const* b, bool keepAlpha)
{
    __m128 w[6];
    for (int t = 0; t < 6; ++t) w[t] = _mm_set1_ps(weights[t]);
    int i = 0;
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (keepAlpha) {
            uint8_t* const rows[1] = {dst};
            const float* const rowWeights[1] = {weights};
            i = SixColumnTwelvesU8(rows, m, rowWeights, b);
        }
        for (; i < m; i += 4) {
            const uint32_t four = SixFourU8(w, b, i);
            if (keepAlpha) {
                SixScatterFour(dst, i, four);
            } else {
                Store32(dst + i, four);
            }
        }
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        const __m128 half = _mm_set1_ps(FloatBits(0x3F000002u));
        for (; i < m; i += 4) {
            const __m128i k = _mm_cvttps_epi32(_mm_add_ps(SixColumnLanes<false>(w, b, i), half));
            const __m128i h = _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(k, _mm_set1_epi32(32768)), k),
                                            _mm_set1_epi16(static_cast<short>(0x8000)));
            alignas(16) uint16_t four[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(four), h);
            for (int q = 0; q < 4; ++q) dst[keepAlpha ? ((i + q) / 3) * 4 + (i + q) % 3 : i + q] = four[q];
        }
    } else {
        for (; i < m; i += 4) {
            const __m128 v = SixColumnLanes(w, b, i);
            if (!keepAlpha) {
                _mm_storeu_ps(dst + i, v);
                continue;
            }
            alignas(16) float four[4];
            _mm_store_ps(four, v);
            for (int q = 0; q < 4; ++q) dst[((i + q) / 3) * 4 + (i + q) % 3] = four[q];
        }
    }
    return i;
}
#endif

#if QM_R4_VARIANT >= 2
// Two 8-bit destination rows of the same six buffered rows (consecutive rows
// of one tap base in an enlargement): every buffer vector is loaded once for
// both rows' sums, each computed as the single pass computes it. Returns m.
int SixColumnPairU8(uint8_t* d0, uint8_t* d1, int m, const float* wa, const float* wb, const float* const* b,
                    bool keepAlpha)
{
    __m128 a[6], c[6];
    for (int t = 0; t < 6; ++t) {
        a[t] = _mm_set1_ps(wa[t]);
        c[t] = _mm_set1_ps(wb[t]);
    }
    auto four = [&](int i, uint32_t& p, uint32_t& q) {
        __m128 x = _mm_load_ps(b[0] + i);
        __m128 s = _mm_mul_ps(x, a[0]), u = _mm_mul_ps(x, c[0]);
        for (int t = 1; t < 6; ++t) {
            x = _mm_load_ps(b[t] + i);
            s = _mm_add_ps(s, _mm_mul_ps(x, a[t]));
            u = _mm_add_ps(u, _mm_mul_ps(x, c[t]));
        }
        p = SixPackU8(s);
        q = SixPackU8(u);
    };
    int i = 0;
    if (keepAlpha) {
        uint8_t* const rows[2] = {d0, d1};
        const float* const rowWeights[2] = {wa, wb};
        i = SixColumnTwelvesU8(rows, m, rowWeights, b);
    }
    for (; i < m; i += 4) {
        uint32_t p, q;
        four(i, p, q);
        if (keepAlpha) {
            SixScatterFour(d0, i, p);
            SixScatterFour(d1, i, q);
        } else {
            Store32(d0 + i, p);
            Store32(d1 + i, q);
        }
    }
    return i;
}
#endif

// Dense column pass over `count` samples, or with keepAlpha over `count`
// pixels of four samples of which 0 to 2 are written.
template <typename T>
void SixColumn(T* dst, int count, const float* weights, const float* const* b, bool keepAlpha)
{
    const int n = keepAlpha ? 3 * count : count;
    int i = 0;
#if QM_R4_VARIANT >= 2
    i = SixColumnVector<T>(dst, n & ~3, weights, b, keepAlpha);
#endif
    for (; i < n; ++i) dst[keepAlpha ? (i / 3) * 4 + i % 3 : i] = SixStore<T>(SixColumnSum(weights, b, i));
}

// Two destination rows of one window (8-bit rows of variants 2 to 4 share the
// buffer loads); the values are those of two single passes.
template <typename T>
void SixColumnPair(T* d0, T* d1, int count, const float* wa, const float* wb, const float* const* b, bool keepAlpha)
{
#if QM_R4_VARIANT >= 2
    if constexpr (std::is_same_v<T, uint8_t>) {
        const int n = keepAlpha ? 3 * count : count;
        int i = SixColumnPairU8(d0, d1, n & ~3, wa, wb, b, keepAlpha);
        for (; i < n; ++i) {
            const int k = keepAlpha ? (i / 3) * 4 + i % 3 : i;
            d0[k] = SixStore<T>(SixColumnSum(wa, b, i));
            d1[k] = SixStore<T>(SixColumnSum(wb, b, i));
        }
        return;
    }
#endif
    SixColumn<T>(d0, count, wa, b, keepAlpha);
    SixColumn<T>(d1, count, wb, b, keepAlpha);
}

template <typename T>
constexpr bool kSixPairRows = QM_R4_VARIANT >= 2 && std::is_same_v<T, uint8_t>;

inline void SixCopy(const float* from, float* to, int n)
{
#if QM_R4_VARIANT == 0
    Copy32(from, to, n);
#elif QM_R4_VARIANT == 1
    Copy32Sse(from, to, n);
#elif QM_R4_VARIANT == 2
    Copy32Sse2(from, to, n);
#elif QM_R4_VARIANT == 3
    Copy32Sse3(from, to, n);
#else
    Copy32Ssse3(from, to, n);
#endif
}

// The kernel. With `edges`, tap rows outside the picture (rows -regionY to
// rowsFromRegion - 1 from the region's first row) stand for the nearest
// picture row: the priming copies them, the one-row-per-advance path
// (vertical enlargement) copies the last row, and otherwise they are filtered
// again from the last row. Without `edges` every tap row is read as it is.
template <typename T>
int SixTapKernel(const Resize4Job& j, bool plane, bool edges)
{
    const T* source = static_cast<const T*>(j.source);
    T* row = static_cast<T*>(j.destination);
    int stride = 1, values = 1, count = j.width;
    bool keepAlpha = false;
    if (!plane) {
        if (j.processed == 3) {
            stride = j.channels;
            values = 3;
        } else {
            stride = 4;
            values = 4;
        }
        keepAlpha = j.channels != j.processed;
        count = keepAlpha ? j.width : j.width * j.processed;
    }
    const int floats = values * j.width;
    const ptrdiff_t step = j.sourceStep;
    const SixRuns runs = edges ? SixRunsOf(j, stride) : SixRuns{0, j.width, j.width};
    auto pass = [&](ptrdiff_t offset, float* buffer) {
        const T* s = source + offset;
        ReportRowPass(s, buffer);
        if (edges) {
            SixRowEdge<T>(s, stride, values, j, runs, buffer);
        } else {
            SixRowInner<T>(s, stride, values, j.columnIndex, static_cast<const float*>(j.columnTable), buffer, j.width);
        }
    };
    // The offsets of the picture's first and last rows.
    const ptrdiff_t top = -static_cast<ptrdiff_t>(j.regionY) * step;
    const ptrdiff_t bottom = (static_cast<ptrdiff_t>(j.rowsFromRegion) - 1) * step;
    auto inside = [&](ptrdiff_t o) {
        if (!edges) return o;
        if (step > 0) return o < top ? top : (o > bottom ? bottom : o);
        if (step < 0) return o > top ? top : (o < bottom ? bottom : o);
        return o;
    };
    float* ring[6];
    for (int b = 0; b < 6; ++b) ring[b] = static_cast<float*>(j.buffers[b]);
    const ptrdiff_t first = j.rowIndex[0];
    if (edges) {
        // Rows from the first tap base to the picture's edges (the region's
        // own distances when the first tap base is the region's first row).
        const ptrdiff_t at = step != 0 ? first / step : 0;
        const ptrdiff_t above = j.regionY + at, below = j.rowsFromRegion - at;
        pass(first, ring[3]);
        if (below <= 1) {
            SixCopy(ring[3], ring[4], floats);
            SixCopy(ring[3], ring[5], floats);
        } else if (below == 2) {
            pass(first + step, ring[4]);
            SixCopy(ring[4], ring[5], floats);
        } else {
            pass(first + step, ring[4]);
            pass(first + 2 * step, ring[5]);
        }
        if (above <= 0) {
            SixCopy(ring[3], ring[2], floats);
            SixCopy(ring[3], ring[1], floats);
        } else if (above == 1) {
            pass(first - step, ring[2]);
            SixCopy(ring[2], ring[1], floats);
        } else {
            pass(first - 2 * step, ring[1]);
            pass(first - step, ring[2]);
        }
    } else {
        for (int k = 1; k < 6; ++k) pass(first + (k - 3) * step, ring[k]);
    }
    ptrdiff_t last = step > 0 ? first - 1 : first + 1;
    const ptrdiff_t thirdLast = step * (static_cast<ptrdiff_t>(j.rowsFromRegion) - 3);
    const bool oneRow = edges && j.verticalEnlargement != 0;
    const float* rowWeights = static_cast<const float*>(j.rowTable);
    auto reached = [&](ptrdiff_t v, ptrdiff_t to) { return step > 0 ? v >= to : v <= to; };
    for (int y = 0; y < j.height; ++y) {
        const ptrdiff_t v = j.rowIndex[y];
        if (step > 0 ? v > last : v < last) {
            if (oneRow) {
                float* taken = ring[0];
                if (reached(v, thirdLast)) {
                    SixCopy(ring[5], taken, floats);
                } else {
                    pass(v + 3 * step, taken);
                }
                for (int k = 0; k < 5; ++k) ring[k] = ring[k + 1];
                ring[5] = taken;
            } else {
                // Whole rows of advance, at most six: the rows that stay keep
                // their buffers, the new ones go into the buffers that left.
                int advance = 1;
                while (advance < 6 && reached(v, last + (advance + 1) * step)) ++advance;
                float* freed[6];
                for (int k = 0; k < advance; ++k) freed[k] = ring[k];
                for (int k = 0; k + advance < 6; ++k) ring[k] = ring[k + advance];
                for (int k = 0; k < advance; ++k) ring[6 - advance + k] = freed[k];
                for (int k = 5; k >= 6 - advance; --k) pass(inside(v + (k - 2) * step), ring[k]);
            }
            last = v;
        }
        const float* const window[6] = {ring[0], ring[1], ring[2], ring[3], ring[4], ring[5]};
        const float* weights = rowWeights + 6 * static_cast<ptrdiff_t>(y);
        if (kSixPairRows<T> && y + 1 < j.height && j.rowIndex[y + 1] == v) {
            // The next row keeps the window: both rows in one sweep.
            SixColumnPair<T>(row, row + j.destinationStep, count, weights, weights + 6, window, keepAlpha);
            row += 2 * static_cast<ptrdiff_t>(j.destinationStep);
            ++y;
            continue;
        }
        SixColumn<T>(row, count, weights, window, keepAlpha);
        row += j.destinationStep;
    }
    return kImgOk;
}

int SixTapU8Cn(const Resize4Job& j) { return SixTapKernel<uint8_t>(j, false, true); }
int SixTapU16Cn(const Resize4Job& j) { return SixTapKernel<uint16_t>(j, false, true); }
int SixTapFloatCn(const Resize4Job& j) { return SixTapKernel<float>(j, false, true); }
int SixTapU8C1(const Resize4Job& j) { return SixTapKernel<uint8_t>(j, true, true); }
int SixTapU16C1(const Resize4Job& j) { return SixTapKernel<uint16_t>(j, true, true); }
int SixTapFloatC1(const Resize4Job& j) { return SixTapKernel<float>(j, true, true); }
int SixTapInnerU8Cn(const Resize4Job& j) { return SixTapKernel<uint8_t>(j, false, false); }
int SixTapInnerU16Cn(const Resize4Job& j) { return SixTapKernel<uint16_t>(j, false, false); }
int SixTapInnerFloatCn(const Resize4Job& j) { return SixTapKernel<float>(j, false, false); }
int SixTapInnerU8C1(const Resize4Job& j) { return SixTapKernel<uint8_t>(j, true, false); }
int SixTapInnerU16C1(const Resize4Job& j) { return SixTapKernel<uint16_t>(j, true, false); }
int SixTapInnerFloatC1(const Resize4Job& j) { return SixTapKernel<float>(j, true, false); }

// ---------------------------------------------------------------- worker

// Owns the blocks of one call; releases them on every path.
struct Blocks {
    void* block[12] = {};
    int count = 0;
    bool failed = false;
    template <typename T>
    T* Take(void* p)
    {
        if (p == nullptr) failed = true;
        block[count++] = p;
        return static_cast<T*>(p);
    }
    ~Blocks()
    {
        for (int i = 0; i < count; ++i) AlignedFree(block[i]);
    }
};

// Element counts that do not fit the allocators' int argument count as a
// failed allocation.
inline int Count(long long n) { return n > INT_MAX ? 0 : static_cast<int>(n); }

// p + nudge, truncated toward zero, kept inside the int range.
inline int TruncNudged(double p)
{
    const double v = p + kNudge;
    if (!(v > -1073741824.0)) return -1073741824;
    if (!(v < 1073741824.0)) return 1073741824;
    return static_cast<int>(v);
}

// Destination size along one axis (size mode 1). Returns false for -201.
inline bool ScaledSize(double scaled, int& size)
{
    const double t = scaled + kNudge;
    if (!(t < static_cast<double>(size))) return true;  // the whole bound is used
    const int n = static_cast<int>(t);
    if (n > 0) {
        size = n;
        return true;
    }
    if (t >= 0.5) {
        size = 1;
        return true;
    }
    return false;
}

// Size mode 0: the count of positions a step of `step` gives over `span`
// (plus `plus`), when it is below the bound; at least 1.
inline void SteppedSize(double span, double step, int plus, int& size)
{
    const double t = span / step + kNudge;
    if (!(t + plus < static_cast<double>(size))) return;
    const int n = static_cast<int>(t) + plus;
    size = n > 1 ? n : 1;
}

// Fills one axis's index table and the method's table.
//   origin: region x or y; sourceSize: source width or height; regionSize: clipped.
void FillAxis(int method, int sampleType, bool columns, int count, double start, double step, int origin,
              int sourceSize, int regionSize, int multiplier, int32_t* index, void* table)
{
    const int lastPixel = sourceSize - 1 - origin;  // relative to the region
    double p = start;
    for (int j = 0; j < count; ++j, p += step) {
        int k;
        if (method == kInterpNearest) {
            // The region's last pixel bounds every index, also for a size
            // rounded up to one pixel, whose centre falls on the region's edge.
            k = TruncNudged(p);
            if (k > regionSize - 1) k = regionSize - 1;
            if (k < 0) k = 0;
        } else {
            // Keep positions inside the picture (only shifts can move them out).
            double q = p;
            if (q < -origin) q = -origin;
            if (q > lastPixel) q = lastPixel;
            k = TruncNudged(q);
            if (k > lastPixel) k = lastPixel;
            if (method == kInterpLinear) {
                if (k >= lastPixel) {
                    k = lastPixel - 1;
                    if (sampleType == kSampleFloat) {
                        static_cast<float*>(table)[j] = 1.0f;
                    } else if (columns) {
                        static_cast<uint16_t*>(table)[2 * j] = 0;
                        static_cast<uint16_t*>(table)[2 * j + 1] = 16384;
                    } else {
                        static_cast<uint16_t*>(table)[j] = 16384;
                    }
                } else if (sampleType == kSampleFloat) {
                    static_cast<float*>(table)[j] = static_cast<float>(q - k);
                } else {
                    int a = TruncNudged((q - k) * 16384.0);
                    if (a < 0) a = 0;
                    if (a > 16384) a = 16384;
                    if (columns) {
                        static_cast<uint16_t*>(table)[2 * j] = static_cast<uint16_t>(16384 - a);
                        static_cast<uint16_t*>(table)[2 * j + 1] = static_cast<uint16_t>(a);
                    } else {
                        static_cast<uint16_t*>(table)[j] = static_cast<uint16_t>(a);
                    }
                }
            } else if (method == kInterpCubic) {
                const int a = origin + k;
                if (a == sourceSize - 1) {
                    k -= 2;
                    static_cast<float*>(table)[j] = 2.0f;
                } else {
                    if (a == 0) {
                        k += 1;
                    } else if (a == sourceSize - 2) {
                        k -= 1;
                    }
                    static_cast<float*>(table)[j] = static_cast<float>(q - k);
                }
            } else {
                static_cast<float*>(table)[j] = static_cast<float>(q - k);
            }
        }
        index[j] = k * multiplier;
    }
}

}  // namespace

const Resize4Kernel QM_R4_TABLE[kResize4KernelCount] = {
    // nearest: three of `channels`, one channel, four channels
    &ResizeNearestKernel<uint8_t, 3>, &ResizeNearestKernel<uint16_t, 3>, &ResizeNearestKernel<float, 3>,
    &ResizeNearestKernel<uint8_t, 1>, &ResizeNearestKernel<uint16_t, 1>, &ResizeNearestKernel<float, 1>,
    &ResizeNearestKernel<uint8_t, 4>, &ResizeNearestKernel<uint16_t, 4>, &ResizeNearestKernel<float, 4>,
    // linear: multi-channel, one channel
    &LinearU8Cn, &LinearU16Cn, &LinearFloatCn,
    &LinearU8C1, &LinearU16C1, &LinearFloatC1,
    // cubic: multi-channel, one channel
    &CubicU8Cn, &CubicU16Cn, &CubicFloatCn,
    &CubicU8C1, &CubicU16C1, &CubicFloatC1,
    // six-tap: multi-channel, one channel
    &SixTapU8Cn, &SixTapU16Cn, &SixTapFloatCn,
    &SixTapU8C1, &SixTapU16C1, &SixTapFloatC1,
    // six-tap without edge handling (never selected by the worker): multi-channel, one channel
    &SixTapInnerU8Cn, &SixTapInnerU16Cn, &SixTapInnerFloatCn,
    &SixTapInnerU8C1, &SixTapInnerU16C1, &SixTapInnerFloatC1,
};

int QM_R4_WORKER(const void* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
                 int roiWidth, int roiHeight, void* destination, int destinationStep, int destinationWidth,
                 int destinationHeight, double xFactor, double yFactor, double xShift, double yShift, int channels,
                 int processed, int sampleType, int planar, int interpolation, int sizeMode)
{
    // 1. Checks, in order; nothing is written on any of them.
    if (source == nullptr || destination == nullptr) return kImgNullPointer;
    if (sourceWidth <= 0 || sourceHeight <= 0 || roiX < 0 || roiY < 0 || roiWidth <= 0 || roiHeight <= 0) {
        return kImgBadSize;
    }
    if (roiX >= sourceWidth || roiY >= sourceHeight) return kImgRoiOutside;
    if (destinationWidth <= 0 || destinationHeight <= 0) return kImgBadSize;
    // Not-a-number fails these tests as well.
    if (!(xFactor > 0.0) || !(yFactor > 0.0)) return kImgBadFactor;
    if (interpolation != kInterpNearest && interpolation != kInterpLinear && interpolation != kInterpCubic &&
        interpolation != kInterpWide) {
        return kImgBadInterpolation;
    }
    // Layouts outside the interface would index past a kernel group or mis-stride a pass.
    if (sampleType < kSample8u || sampleType > kSampleFloat) return kImgBadSize;
    if (processed != 1 && processed != 3 && processed != 4) return kImgBadSize;
    if (planar == 0 && processed == 4 && channels != 4) return kImgBadSize;
    if (planar == 0 && processed == 3 && (channels < 3 || (interpolation != kInterpNearest && channels > 4))) {
        return kImgBadSize;
    }
    if (planar == 0 && processed == 1 && channels < 1) return kImgBadSize;
    if (planar != 0) {
        const void* const* sp = static_cast<const void* const*>(source);
        void* const* dp = static_cast<void* const*>(destination);
        const int planes = processed == 3 ? 3 : 4;
        for (int i = 0; i < planes; ++i) {
            if (sp[i] == nullptr || dp[i] == nullptr) return kImgNullPointer;
        }
    }

    // 2. Small pictures lower the method (by the whole source size).
    int method = interpolation;
    if ((sourceWidth < 8 || sourceHeight < 8) && method == kInterpWide) method = kInterpCubic;
    if ((sourceWidth < 4 || sourceHeight < 4) && method == kInterpCubic) method = kInterpLinear;
    if (sourceWidth < 2 || sourceHeight < 2) method = kInterpNearest;

    // 3. Clip the region.
    if (static_cast<long long>(roiX) + roiWidth > sourceWidth) roiWidth = sourceWidth - roiX;
    if (static_cast<long long>(roiY) + roiHeight > sourceHeight) roiHeight = sourceHeight - roiY;

    // 4 to 6. Destination size, steps and starts.
    int width = destinationWidth;
    int height = destinationHeight;
    double xStep, yStep, xStart, yStart;
    if (sizeMode == 1) {
        const double o = roiWidth * xFactor;
        const double i = roiHeight * yFactor;
        if (!ScaledSize(o, width)) return kImgTooSmall;
        if (!ScaledSize(i, height)) return kImgTooSmall;
        if (method == kInterpNearest) {
            xStep = 1.0 / xFactor;
            yStep = 1.0 / yFactor;
            xStart = 0.5 / xFactor;
            yStart = 0.5 / yFactor;
        } else {
            xStep = o > 1.0 ? (roiWidth - 1) / (o - 1.0) : 0.0;
            yStep = i > 1.0 ? (roiHeight - 1) / (i - 1.0) : 0.0;
            xStart = 0.0;
            yStart = 0.0;
        }
    } else {
        xStep = xFactor;
        yStep = yFactor;
        if (method == kInterpNearest) {
            SteppedSize(roiWidth, xStep, 0, width);
            SteppedSize(roiHeight, yStep, 0, height);
            xStart = 0.5 * xStep;
            yStart = 0.5 * yStep;
        } else {
            SteppedSize(roiWidth - 1, xStep, 1, width);
            SteppedSize(roiHeight - 1, yStep, 1, height);
            xStart = 0.0;
            yStart = 0.0;
        }
    }
    xStart += xShift;
    yStart += yShift;

    // 7. Source start and steps in elements.
    const int elementShift = sampleType == kSample8u ? 0 : (sampleType == kSample16u ? 1 : 2);
    const int elementSize = 1 << elementShift;
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(roiY) * sourceStep;
    const ptrdiff_t packedOffset = rowBytes + static_cast<ptrdiff_t>(roiX) * channels * elementSize;
    const ptrdiff_t planeOffset = rowBytes + static_cast<ptrdiff_t>(roiX) * elementSize;
    const int sourceElementStep = sourceStep >> elementShift;
    const int destinationElementStep = destinationStep >> elementShift;

    // 8 to 10. Tables, then row buffers.
    Blocks blocks;
    int32_t* rowIndex = blocks.Take<int32_t>(QM_R4_ALLOC32(height));
    if (blocks.failed) return kImgNoMemory;
    int32_t* columnIndex = blocks.Take<int32_t>(QM_R4_ALLOC32(width));
    if (blocks.failed) return kImgNoMemory;
    void* rowTable = nullptr;
    void* columnTable = nullptr;
    float* rowWeights6 = nullptr;
    float* columnWeights6 = nullptr;
    const bool fixedPoint = method == kInterpLinear && sampleType != kSampleFloat;
    if (method != kInterpNearest) {
        if (fixedPoint) {
            rowTable = blocks.Take<void>(QM_R4_ALLOC16(height));
            if (!blocks.failed) columnTable = blocks.Take<void>(QM_R4_ALLOC16(Count(2LL * width)));
        } else {
            rowTable = blocks.Take<void>(QM_R4_ALLOC32(height));
            if (!blocks.failed) columnTable = blocks.Take<void>(QM_R4_ALLOC32(width));
        }
        if (blocks.failed) return kImgNoMemory;
    }
    const bool onePerPixel = planar != 0 || processed == 1;
    const int columnMultiplier = onePerPixel ? 1 : channels;
    FillAxis(method, sampleType, false, height, yStart, yStep, roiY, sourceHeight, roiHeight, sourceElementStep,
             rowIndex, rowTable);
    FillAxis(method, sampleType, true, width, xStart, xStep, roiX, sourceWidth, roiWidth, columnMultiplier,
             columnIndex, columnTable);
    int verticalEnlargement = 0;
    if (method == kInterpWide) {
        columnWeights6 = blocks.Take<float>(QM_R4_ALLOC32(Count(6LL * width)));
        if (!blocks.failed) rowWeights6 = blocks.Take<float>(QM_R4_ALLOC32(Count(6LL * height)));
        if (blocks.failed) return kImgNoMemory;
        QM_R4_WEIGHTS(static_cast<const float*>(columnTable), width, columnWeights6);
        QM_R4_WEIGHTS(static_cast<const float*>(rowTable), height, rowWeights6);
        verticalEnlargement = sizeMode == 1 ? (yFactor >= 1.0 ? 1 : 0) : (yFactor < 1.0 ? 1 : 0);
    }
    const int bufferCount =
        method == kInterpLinear ? 2 : (method == kInterpCubic ? 4 : (method == kInterpWide ? 6 : 0));
    const long long bufferLength = onePerPixel ? width + 4LL : (processed == 3 ? 3LL * width + 12 : 4LL * width + 16);
    void* buffers[6] = {};
    for (int b = 0; b < bufferCount && !blocks.failed; ++b) {
        buffers[b] = blocks.Take<void>(fixedPoint ? QM_R4_ALLOC16(Count(bufferLength))
                                                  : QM_R4_ALLOC32(Count(bufferLength)));
    }
    if (blocks.failed) return kImgNoMemory;

    // 11. Kernel selection and the call (once, or once per plane).
    const int base = method == kInterpNearest ? kGroupNearestC3
                     : method == kInterpLinear ? kGroupLinear
                     : method == kInterpCubic  ? kGroupCubic
                                               : kGroupSixTap;
    int entry;
    if (planar != 0) {
        entry = base + 3 + sampleType;
    } else {
        entry = base + sampleType + (processed == 1 ? 3 : ((method == kInterpNearest && processed == 4) ? 6 : 0));
    }

    Resize4Job job{};
    job.sourceStep = sourceElementStep;
    job.destinationStep = destinationElementStep;
    job.width = width;
    job.height = height;
    job.rowIndex = rowIndex;
    job.columnIndex = columnIndex;
    job.rowTable = method == kInterpWide ? rowWeights6 : rowTable;
    job.columnTable = method == kInterpWide ? columnWeights6 : columnTable;
    for (int b = 0; b < 6; ++b) job.buffers[b] = buffers[b];
    job.regionX = roiX;
    job.regionY = roiY;
    job.columnsFromRegion = sourceWidth - roiX;
    job.rowsFromRegion = sourceHeight - roiY;
    job.verticalEnlargement = verticalEnlargement;
    job.channels = planar != 0 ? 0 : channels;
    job.processed = planar != 0 ? 0 : processed;

    if (const Resize4Probe* probe = GetResize4Probe()) {
        if (probe->onCall != nullptr) {
            const Resize4CallInfo info{QM_R4_VARIANT, method,     entry,      width,          height,
                                       sampleType,    planar,     rowIndex,   columnIndex,    rowTable,
                                       columnTable,   rowWeights6, columnWeights6, bufferCount};
            probe->onCall(probe->context, info);
        }
    }

    const Resize4Kernel kernel = QM_R4_TABLE[entry];
    int status = kImgOk;
    if (planar == 0) {
        job.source = static_cast<const uint8_t*>(source) + packedOffset;
        job.destination = destination;
        status = kernel(job);
    } else {
        const void* const* sp = static_cast<const void* const*>(source);
        void* const* dp = static_cast<void* const*>(destination);
        const int planes = processed == 3 ? 3 : 4;
        for (int i = 0; i < planes && status == kImgOk; ++i) {
            job.source = static_cast<const uint8_t*>(sp[i]) + planeOffset;
            job.destination = dp[i];
            status = kernel(job);
        }
    }
    // 12. The blocks go back to the allocator as `blocks` ends.
    return status;
}
