// Row adders of the super-sampling kernels, by code variant
// (QM_SUPER_VARIANT): the generic adders (variant 0), the SSE adders with
// their MMX two-wide integer steps (variant 1), and the SSE2 adders that
// variants 2 to 4 share (QM_SUPER_ROWS_SUFFIX names them Sse2, Sse3 or Ssse3).

#include "sdk/imaging/resize4-super/ResizeSuper.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if QM_SUPER_VARIANT == 1
#include <mmintrin.h>
#include <xmmintrin.h>
#elif QM_SUPER_VARIANT >= 2
#include <emmintrin.h>
#endif

namespace {

template <typename T>
const T* RowAt(const T* source, int step, int row)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(source) +
                                      static_cast<ptrdiff_t>(row) * step);
}

}  // namespace

#if QM_SUPER_VARIANT == 0

namespace {

template <typename T, typename A>
void AddRowsPlain(const T* source, int step, int samples, int rows, A* acc)
{
    for (int r = 0; r < rows; ++r) {
        const T* row = RowAt(source, step, r);
        for (int i = 0; i < samples; ++i) acc[i] = static_cast<A>(acc[i] + static_cast<A>(row[i]));
    }
}

template <typename T, typename A>
void AddRowsThree(const T* source, int step, int count, int rows, A* acc, int channels)
{
    for (int r = 0; r < rows; ++r) {
        const T* row = RowAt(source, step, r);
        for (int p = 0; p < count; ++p) {
            const size_t at = static_cast<size_t>(p) * channels;
            for (int c = 0; c < 3; ++c) acc[at + c] = static_cast<A>(acc[at + c] + static_cast<A>(row[at + c]));
        }
    }
}

}  // namespace

void AddRowsByteC1(const uint8_t* s, int step, int count, int rows, uint32_t* acc)
{
    AddRowsPlain(s, step, count, rows, acc);
}
void AddRowsWordC1(const uint16_t* s, int step, int count, int rows, uint32_t* acc)
{
    AddRowsPlain(s, step, count, rows, acc);
}
void AddRowsFloatC1(const float* s, int step, int count, int rows, float* acc)
{
    AddRowsPlain(s, step, count, rows, acc);
}
void AddRowsByteC4(const uint8_t* s, int step, int count, int rows, uint32_t* acc)
{
    AddRowsPlain(s, step, 4 * count, rows, acc);
}
void AddRowsWordC4(const uint16_t* s, int step, int count, int rows, uint32_t* acc)
{
    AddRowsPlain(s, step, 4 * count, rows, acc);
}
void AddRowsFloatC4(const float* s, int step, int count, int rows, float* acc)
{
    AddRowsPlain(s, step, 4 * count, rows, acc);
}
void AddRowsByteCn(const uint8_t* s, int step, int count, int rows, uint32_t* acc, int channels)
{
    AddRowsThree(s, step, count, rows, acc, channels);
}
void AddRowsWordCn(const uint16_t* s, int step, int count, int rows, uint32_t* acc, int channels)
{
    AddRowsThree(s, step, count, rows, acc, channels);
}
void AddRowsFloatCn(const float* s, int step, int count, int rows, float* acc, int channels)
{
    AddRowsThree(s, step, count, rows, acc, channels);
}

#elif QM_SUPER_VARIANT == 1

namespace {

inline bool ApartFrom(const void* a, size_t aBytes, const void* b, size_t bBytes)
{
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x >= y + bBytes || y >= x + aBytes;
}

// Two 32-bit lanes from two samples.
template <typename T>
inline __m64 Pair(const T* s)
{
    return _mm_set_pi32(static_cast<int>(s[1]), static_cast<int>(s[0]));
}

// One row onto n 32-bit elements: the two-wide integer form, `block`
// samples per step (8 or 2), used from `least` samples on.
template <typename T>
void AddRowTwoWide(const T* row, int n, uint32_t* acc, int block, int least)
{
    int i = 0;
    const auto address = reinterpret_cast<uintptr_t>(acc);
    if (n >= least && address % 4 == 0 && ApartFrom(row, n * sizeof(T), acc, n * 4u)) {
        if (address % 8 == 4) {
            acc[0] += row[0];
            i = 1;
        }
        const int end = n - (n - i) % block;
        for (; i < end; i += 2) {
            __m64* lanes = reinterpret_cast<__m64*>(acc + i);
            *lanes = _mm_add_pi32(*lanes, Pair(row + i));
        }
        _mm_empty();
    }
    for (; i < n; ++i) acc[i] += row[i];
}

// One row onto n floats: the element form.
void AddRowFourWide(const float* row, int n, float* acc)
{
    int i = 0, end = 0;
    const auto address = reinterpret_cast<uintptr_t>(acc);
    if (n >= 11 && address % 4 == 0 && ApartFrom(row, n * 4u, acc, n * 4u)) {
        end = static_cast<int>((16 - address % 16) % 16 / 4);
        for (; i < end; ++i) acc[i] += row[i];
        end = n - (n - i) % 8;
        for (; i < end; i += 8) {
            _mm_store_ps(acc + i, _mm_add_ps(_mm_load_ps(acc + i), _mm_loadu_ps(row + i)));
            _mm_store_ps(acc + i + 4, _mm_add_ps(_mm_load_ps(acc + i + 4), _mm_loadu_ps(row + i + 4)));
        }
    }
    for (; i < n; ++i) acc[i] += row[i];
}

}  // namespace

void AddRowsByteC1Sse(const uint8_t* s, int step, int count, int rows, uint32_t* acc)
{
    for (int r = 0; r < rows; ++r) AddRowTwoWide(RowAt(s, step, r), count, acc, 8, 9);
}
void AddRowsWordC1Sse(const uint16_t* s, int step, int count, int rows, uint32_t* acc)
{
    for (int r = 0; r < rows; ++r) AddRowTwoWide(RowAt(s, step, r), count, acc, 8, 9);
}
void AddRowsByteC4Sse(const uint8_t* s, int step, int count, int rows, uint32_t* acc)
{
    for (int r = 0; r < rows; ++r) AddRowTwoWide(RowAt(s, step, r), 4 * count, acc, 2, 1);
}
void AddRowsWordC4Sse(const uint16_t* s, int step, int count, int rows, uint32_t* acc)
{
    for (int r = 0; r < rows; ++r) AddRowTwoWide(RowAt(s, step, r), 4 * count, acc, 2, 1);
}
void AddRowsFloatC1Sse(const float* s, int step, int count, int rows, float* acc)
{
    for (int r = 0; r < rows; ++r) AddRowFourWide(RowAt(s, step, r), count, acc);
}
void AddRowsFloatC4Sse(const float* s, int step, int count, int rows, float* acc)
{
    for (int r = 0; r < rows; ++r) AddRowFourWide(RowAt(s, step, r), 4 * count, acc);
}
void AddRowsFloatCnSse(const float* s, int step, int count, int rows, float* acc, int channels)
{
    for (int r = 0; r < rows; ++r) {
        const float* row = RowAt(s, step, r);
        for (int p = 0; p < count; ++p) {
            const size_t at = static_cast<size_t>(p) * channels;
            acc[at] += row[at];
            acc[at + 1] += row[at + 1];
            acc[at + 2] += row[at + 2];
        }
    }
}

#else  // variants 2 to 4: the SSE2 adders, which store the finished sums

#define QM_ROWS_CAT2(a, b) a##b
#define QM_ROWS_CAT(a, b) QM_ROWS_CAT2(a, b)
#define QM_ROWS(name) QM_ROWS_CAT(name, QM_SUPER_ROWS_SUFFIX)

namespace {

inline __m128i Load4Bytes(const uint8_t* p)
{
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i Load8Bytes(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

// Zero-extended 32-bit lanes.
inline __m128i BytesLo(__m128i v) { return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_setzero_si128()); }
inline __m128i BytesHi(__m128i v) { return _mm_unpackhi_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_setzero_si128()); }
inline __m128i WordsLo(__m128i v) { return _mm_unpacklo_epi16(v, _mm_setzero_si128()); }
inline __m128i WordsHi(__m128i v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }

// Keeps the fourth lane of every four from `old`.
inline __m128i KeepFourth(__m128i sum, __m128i old)
{
    const __m128i mask = _mm_set_epi32(0, -1, -1, -1);
    return _mm_or_si128(_mm_and_si128(mask, sum), _mm_andnot_si128(mask, old));
}
inline __m128 KeepFourth(__m128 sum, __m128 old)
{
    const __m128 mask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    return _mm_or_ps(_mm_and_ps(mask, sum), _mm_andnot_ps(mask, old));
}

// Sums of single samples (k samples from `first`, each `stride` apart).
template <typename T>
inline void SumOne(const T* source, int step, int rows, int offset, uint32_t* acc)
{
    uint32_t sum = 0;
    for (int r = 0; r < rows; ++r) sum += RowAt(source, step, r)[offset];
    acc[offset] = sum;
}

}  // namespace

void QM_ROWS(AddRowsByteC1)(const uint8_t* s, int step, int count, int rows, uint32_t* acc)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) {
            const __m128i v = Load8Bytes(RowAt(s, step, r) + i);
            lo = _mm_add_epi32(lo, BytesLo(v));
            hi = _mm_add_epi32(hi, BytesHi(v));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + i), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + i + 4), hi);
    }
    for (; i < count; ++i) SumOne(s, step, rows, i, acc);
}

void QM_ROWS(AddRowsWordC1)(const uint16_t* s, int step, int count, int rows, uint32_t* acc)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(RowAt(s, step, r) + i));
            lo = _mm_add_epi32(lo, WordsLo(v));
            hi = _mm_add_epi32(hi, WordsHi(v));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + i), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + i + 4), hi);
    }
    for (; i < count; ++i) SumOne(s, step, rows, i, acc);
}

void QM_ROWS(AddRowsFloatC1)(const float* s, int step, int count, int rows, float* acc)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
        for (int r = 0; r < rows; ++r) {
            const float* row = RowAt(s, step, r) + i;
            a = _mm_add_ps(a, _mm_loadu_ps(row));
            b = _mm_add_ps(b, _mm_loadu_ps(row + 4));
            c = _mm_add_ps(c, _mm_loadu_ps(row + 8));
            d = _mm_add_ps(d, _mm_loadu_ps(row + 12));
        }
        _mm_store_ps(acc + i, a);
        _mm_store_ps(acc + i + 4, b);
        _mm_store_ps(acc + i + 8, c);
        _mm_store_ps(acc + i + 12, d);
    }
    // The last count mod 16 columns: summed in double, rounded once.
    for (; i < count; ++i) {
        double sum = 0.0;
        for (int r = 0; r < rows; ++r) sum += RowAt(s, step, r)[i];
        acc[i] = static_cast<float>(sum);
    }
}

void QM_ROWS(AddRowsByteC4)(const uint8_t* s, int step, int count, int rows, uint32_t* acc)
{
    int p = 0;
    for (; p + 2 <= count; p += 2) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) {
            const __m128i v = Load8Bytes(RowAt(s, step, r) + 4 * p);
            lo = _mm_add_epi32(lo, BytesLo(v));
            hi = _mm_add_epi32(hi, BytesHi(v));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + 4 * p), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + 4 * p + 4), hi);
    }
    if (p < count) {
        __m128i sum = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) sum = _mm_add_epi32(sum, BytesLo(Load4Bytes(RowAt(s, step, r) + 4 * p)));
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + 4 * p), sum);
    }
}

void QM_ROWS(AddRowsWordC4)(const uint16_t* s, int step, int count, int rows, uint32_t* acc)
{
    int p = 0;
    for (; p + 2 <= count; p += 2) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(RowAt(s, step, r) + 4 * p));
            lo = _mm_add_epi32(lo, WordsLo(v));
            hi = _mm_add_epi32(hi, WordsHi(v));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + 4 * p), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + 4 * p + 4), hi);
    }
    if (p < count) {
        __m128i sum = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) sum = _mm_add_epi32(sum, WordsLo(Load8Bytes(RowAt(s, step, r) + 4 * p)));
        _mm_store_si128(reinterpret_cast<__m128i*>(acc + 4 * p), sum);
    }
}

void QM_ROWS(AddRowsFloatC4)(const float* s, int step, int count, int rows, float* acc)
{
    int p = 0;
    for (; p + 4 <= count; p += 4) {
        __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
        for (int r = 0; r < rows; ++r) {
            const float* row = RowAt(s, step, r) + 4 * p;
            a = _mm_add_ps(a, _mm_loadu_ps(row));
            b = _mm_add_ps(b, _mm_loadu_ps(row + 4));
            c = _mm_add_ps(c, _mm_loadu_ps(row + 8));
            d = _mm_add_ps(d, _mm_loadu_ps(row + 12));
        }
        _mm_store_ps(acc + 4 * p, a);
        _mm_store_ps(acc + 4 * p + 4, b);
        _mm_store_ps(acc + 4 * p + 8, c);
        _mm_store_ps(acc + 4 * p + 12, d);
    }
    for (; p < count; ++p) {
        __m128 a = _mm_setzero_ps();
        for (int r = 0; r < rows; ++r) a = _mm_add_ps(a, _mm_loadu_ps(RowAt(s, step, r) + 4 * p));
        _mm_store_ps(acc + 4 * p, a);
    }
}

void QM_ROWS(AddRowsByteCn)(const uint8_t* s, int step, int count, int rows, uint32_t* acc, int channels)
{
    int p = 0;
    if (channels == 4) {
        for (; p + 2 <= count; p += 2) {
            __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
            for (int r = 0; r < rows; ++r) {
                const __m128i v = Load8Bytes(RowAt(s, step, r) + 4 * p);
                lo = _mm_add_epi32(lo, BytesLo(v));
                hi = _mm_add_epi32(hi, BytesHi(v));
            }
            __m128i* out = reinterpret_cast<__m128i*>(acc + 4 * p);
            _mm_store_si128(out, KeepFourth(lo, _mm_load_si128(out)));
            _mm_store_si128(out + 1, KeepFourth(hi, _mm_load_si128(out + 1)));
        }
    } else if (channels == 3) {
        for (; p + 4 <= count; p += 4) {
            __m128i a = _mm_setzero_si128(), b = a, c = a;
            for (int r = 0; r < rows; ++r) {
                const uint8_t* row = RowAt(s, step, r) + 3 * p;
                const __m128i v = Load8Bytes(row);
                a = _mm_add_epi32(a, BytesLo(v));
                b = _mm_add_epi32(b, BytesHi(v));
                c = _mm_add_epi32(c, BytesLo(Load4Bytes(row + 8)));
            }
            __m128i* out = reinterpret_cast<__m128i*>(acc + 3 * p);
            _mm_storeu_si128(out, a);
            _mm_storeu_si128(out + 1, b);
            _mm_storeu_si128(out + 2, c);
        }
    }
    for (; p < count; ++p) {
        const int at = p * channels;
        SumOne(s, step, rows, at, acc);
        SumOne(s, step, rows, at + 1, acc);
        SumOne(s, step, rows, at + 2, acc);
    }
}

void QM_ROWS(AddRowsWordCn)(const uint16_t* s, int step, int count, int rows, uint32_t* acc, int channels)
{
    int p = 0;
    if (channels == 4) {
        for (; p + 2 <= count; p += 2) {
            __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
            for (int r = 0; r < rows; ++r) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(RowAt(s, step, r) + 4 * p));
                lo = _mm_add_epi32(lo, WordsLo(v));
                hi = _mm_add_epi32(hi, WordsHi(v));
            }
            __m128i* out = reinterpret_cast<__m128i*>(acc + 4 * p);
            _mm_store_si128(out, KeepFourth(lo, _mm_load_si128(out)));
            _mm_store_si128(out + 1, KeepFourth(hi, _mm_load_si128(out + 1)));
        }
    } else if (channels == 3) {
        for (; p + 4 <= count; p += 4) {
            __m128i a = _mm_setzero_si128(), b = a, c = a;
            for (int r = 0; r < rows; ++r) {
                const uint16_t* row = RowAt(s, step, r) + 3 * p;
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
                a = _mm_add_epi32(a, WordsLo(v));
                b = _mm_add_epi32(b, WordsHi(v));
                c = _mm_add_epi32(c, WordsLo(Load8Bytes(row + 8)));
            }
            __m128i* out = reinterpret_cast<__m128i*>(acc + 3 * p);
            _mm_storeu_si128(out, a);
            _mm_storeu_si128(out + 1, b);
            _mm_storeu_si128(out + 2, c);
        }
    }
    for (; p < count; ++p) {
        const int at = p * channels;
        SumOne(s, step, rows, at, acc);
        SumOne(s, step, rows, at + 1, acc);
        SumOne(s, step, rows, at + 2, acc);
    }
}

void QM_ROWS(AddRowsFloatCn)(const float* s, int step, int count, int rows, float* acc, int channels)
{
    int p = 0;
    if (channels == 4) {
        for (; p + 4 <= count; p += 4) {
            __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
            for (int r = 0; r < rows; ++r) {
                const float* row = RowAt(s, step, r) + 4 * p;
                a = _mm_add_ps(a, _mm_loadu_ps(row));
                b = _mm_add_ps(b, _mm_loadu_ps(row + 4));
                c = _mm_add_ps(c, _mm_loadu_ps(row + 8));
                d = _mm_add_ps(d, _mm_loadu_ps(row + 12));
            }
            float* out = acc + 4 * p;
            _mm_store_ps(out, KeepFourth(a, _mm_load_ps(out)));
            _mm_store_ps(out + 4, KeepFourth(b, _mm_load_ps(out + 4)));
            _mm_store_ps(out + 8, KeepFourth(c, _mm_load_ps(out + 8)));
            _mm_store_ps(out + 12, KeepFourth(d, _mm_load_ps(out + 12)));
        }
    } else if (channels == 3) {
        for (; p + 4 <= count; p += 4) {
            __m128 a = _mm_setzero_ps(), b = a, c = a;
            for (int r = 0; r < rows; ++r) {
                const float* row = RowAt(s, step, r) + 3 * p;
                a = _mm_add_ps(a, _mm_loadu_ps(row));
                b = _mm_add_ps(b, _mm_loadu_ps(row + 4));
                c = _mm_add_ps(c, _mm_loadu_ps(row + 8));
            }
            float* out = acc + 3 * p;
            _mm_storeu_ps(out, a);
            _mm_storeu_ps(out + 4, b);
            _mm_storeu_ps(out + 8, c);
        }
    }
    for (; p < count; ++p) {
        const size_t at = static_cast<size_t>(p) * channels;
        for (int k = 0; k < 3; ++k) {
            float sum = 0.0f;
            for (int r = 0; r < rows; ++r) sum += RowAt(s, step, r)[at + k];
            acc[at + k] = sum;
        }
    }
}

#if QM_SUPER_VARIANT >= 3
// The row-sum routines of variants 3 and 4 are these adders.
#define QM_SUMROWS(name) QM_ROWS_CAT(ResizeSuperSumRows, QM_ROWS_CAT(name, QM_SUPER_ROWS_SUFFIX))
#define QM_SUMROWS_ONE(name, adder, T, A)                                          \
    void QM_SUMROWS(name)(const T* s, int step, int count, int rows, A* acc)     \
    {                                                                            \
        QM_ROWS(adder)(s, step, count, rows, acc);                               \
    }
#define QM_SUMROWS_N(name, adder, T, A)                                                     \
    void QM_SUMROWS(name)(const T* s, int step, int count, int rows, A* acc, int channels) \
    {                                                                                     \
        QM_ROWS(adder)(s, step, count, rows, acc, channels);                              \
    }
QM_SUMROWS_ONE(U8C1, AddRowsByteC1, uint8_t, uint32_t)
QM_SUMROWS_ONE(U16C1, AddRowsWordC1, uint16_t, uint32_t)
QM_SUMROWS_ONE(FloatC1, AddRowsFloatC1, float, float)
QM_SUMROWS_ONE(U8C4, AddRowsByteC4, uint8_t, uint32_t)
QM_SUMROWS_ONE(U16C4, AddRowsWordC4, uint16_t, uint32_t)
QM_SUMROWS_ONE(FloatC4, AddRowsFloatC4, float, float)
QM_SUMROWS_N(U8C3, AddRowsByteCn, uint8_t, uint32_t)
QM_SUMROWS_N(U16C3, AddRowsWordCn, uint16_t, uint32_t)
QM_SUMROWS_N(FloatC3, AddRowsFloatCn, float, float)
#endif

#endif
