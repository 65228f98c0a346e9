// The nine super-sampling kernels of one code variant (QM_SUPER_VARIANT),
// written once: the footprint walks, the row accumulator and the output are
// common to all five variants; what differs is the precision of the float
// steps, the four-wide element and sum forms of variants 1 to 4 (with the
// lane fold of variant 4 apart), and the row adders of case 0.
//
// Variant 0 forms every weighted term and every column sum in double and
// rounds it once into its float; variants 1 to 4 round every product to
// float before a single-precision addition, hold the weight of a row and the
// scale in single precision inside the eight-wide steps of the one- and
// four-sample float kernels, and add long runs of whole columns of the
// one-sample kernels in four lanes. Case 0 (whole blocks) of 8- and 16-bit
// pictures is exact: 32-bit row sums, 64-bit pixel sums.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/resize4-super/ResizeSuper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if QM_SUPER_VARIANT >= 1
#include <xmmintrin.h>
#endif
#if QM_SUPER_VARIANT >= 2
#include <emmintrin.h>
#endif
#if QM_SUPER_VARIANT >= 3
#include <pmmintrin.h>
#endif
#if QM_SUPER_VARIANT >= 4
#include <tmmintrin.h>
#endif

namespace {

constexpr int kVariant = QM_SUPER_VARIANT;
constexpr double kTolerance = 0.0000001;

enum Layout { kOne = 1, kThree = 3, kFour = 4 };

// ---- services of the variant ----

inline void* AllocateBytes(int n)
{
#if QM_SUPER_VARIANT == 3
    return AlignedMalloc8Sse3(n);
#else
    return AlignedMalloc8(n);
#endif
}
inline void* AllocateElements(int n)
{
#if QM_SUPER_VARIANT == 3
    return AlignedMalloc32Sse3(n);
#else
    return AlignedMalloc32(n);
#endif
}
inline void Clear(void* p, int n)
{
#if QM_SUPER_VARIANT == 0
    ZeroBytes(p, n);
#elif QM_SUPER_VARIANT == 1
    ZeroBytesSse(p, n);
#elif QM_SUPER_VARIANT == 2
    ZeroBytesSse2(p, n);
#elif QM_SUPER_VARIANT == 3
    ZeroBytesSse3(p, n);
#else
    ZeroBytesSsse3(p, n);
#endif
}

#if QM_SUPER_VARIANT == 0
#define QM_K_ROWS(name) AddRows##name
#define QM_K_ROWS_N(name) AddRows##name
#elif QM_SUPER_VARIANT == 1
#define QM_K_ROWS(name) AddRows##name##Sse
#define QM_K_ROWS_N(name) AddRows##name  // the generic three-of-n adders; FloatCn is redirected below
#elif QM_SUPER_VARIANT == 2
#define QM_K_ROWS(name) AddRows##name##Sse2
#define QM_K_ROWS_N(name) AddRows##name##Sse2
#elif QM_SUPER_VARIANT == 3
#define QM_K_ROWS(name) AddRows##name##Sse3
#define QM_K_ROWS_N(name) AddRows##name##Sse3
#else
#define QM_K_ROWS(name) AddRows##name##Ssse3
#define QM_K_ROWS_N(name) AddRows##name##Ssse3
#endif

// Case 0: the sums of `rows` rows into the cleared accumulator.
inline void SumRows(const uint8_t* s, int step, int count, int rows, uint32_t* acc, Layout layout, int channels)
{
    if (layout == kOne) QM_K_ROWS(ByteC1)(s, step, count, rows, acc);
    else if (layout == kFour) QM_K_ROWS(ByteC4)(s, step, count, rows, acc);
    else QM_K_ROWS_N(ByteCn)(s, step, count, rows, acc, channels);
}
inline void SumRows(const uint16_t* s, int step, int count, int rows, uint32_t* acc, Layout layout, int channels)
{
    if (layout == kOne) QM_K_ROWS(WordC1)(s, step, count, rows, acc);
    else if (layout == kFour) QM_K_ROWS(WordC4)(s, step, count, rows, acc);
    else QM_K_ROWS_N(WordCn)(s, step, count, rows, acc, channels);
}
inline void SumRows(const float* s, int step, int count, int rows, float* acc, Layout layout, int channels)
{
    if (layout == kOne) QM_K_ROWS(FloatC1)(s, step, count, rows, acc);
    else if (layout == kFour) QM_K_ROWS(FloatC4)(s, step, count, rows, acc);
#if QM_SUPER_VARIANT == 1
    else AddRowsFloatCnSse(s, step, count, rows, acc, channels);
#else
    else QM_K_ROWS_N(FloatCn)(s, step, count, rows, acc, channels);
#endif
}

// ---- the footprint walk along one axis ----

// The lines one destination line takes: an optional shared first line with
// its weight, a run of whole lines, an optional partial last line.
struct Span {
    bool hasFirst = false;
    int first = 0;
    double firstWeight = 0.0;
    int runStart = 0;
    int runCount = 0;
    bool hasLast = false;
    int last = 0;
    double lastWeight = 0.0;
};

class Walk {
public:
    Walk(double block, bool fractional) : block_(block), whole_(static_cast<int>(std::floor(block))),
                                          fractional_(fractional) {}

    Span Next()
    {
        Span s;
        if (!fractional_) {
            s.runStart = position_;
            s.runCount = whole_;
            position_ += whole_;
            return s;
        }
        if (started_ == false) {
            started_ = true;
            s.runStart = position_;
            s.runCount = whole_;
            position_ += whole_;
            carry_ = block_ - whole_;
            if (carry_ != 0.0) {
                s.hasLast = true;
                s.last = position_;
                s.lastWeight = carry_;
            }
            return s;
        }
        const double firstWeight = 1.0 - carry_;
        const int n = static_cast<int>(std::floor(block_ - firstWeight + kTolerance));
        const double next = (block_ - firstWeight) - n;
        if (firstWeight > kTolerance) {
            // A first weight of 1e-7 or less adds nothing and the shared
            // line is taken again as the first whole one.
            s.hasFirst = true;
            s.first = position_;
            s.firstWeight = firstWeight;
            ++position_;
        }
        s.runStart = position_;
        s.runCount = n;
        position_ += n;
        if (next > kTolerance) {
            s.hasLast = true;
            s.last = position_;
            s.lastWeight = next;
        }
        carry_ = next;
        return s;
    }
    int Position() const { return position_; }

private:
    double block_;
    int whole_;
    bool fractional_;
    bool started_ = false;
    double carry_ = 0.0;
    int position_ = 0;
};

// ---- float arithmetic of the variant ----

// acc + w * x: variant 0 forms the sum in double and rounds it once; the
// others round the double product first.
inline float AddWeighted(float acc, double w, float x)
{
    if constexpr (kVariant == 0) {
        return static_cast<float>(static_cast<double>(acc) + w * static_cast<double>(x));
    } else {
        return acc + static_cast<float>(w * static_cast<double>(x));
    }
}

// Samples before the first 16-byte boundary of a written array, or -1 when
// its address is not a multiple of 4 (the whole run goes one at a time).
inline int HeadOf(const void* written)
{
    const auto a = reinterpret_cast<uintptr_t>(written);
    if (a % 4 != 0) return -1;
    return static_cast<int>((16 - a % 16) % 16 / 4);
}

// The eight-wide body [lo, hi) of the element form over n samples.
inline bool ElementBody(const void* written, int n, int& lo, int& hi)
{
    if (kVariant == 0 || n < 11) return false;
    const int p = HeadOf(written);
    if (p < 0) return false;
    lo = p;
    hi = n - (n - p) % 8;
    return true;
}

// A source row into the float accumulator with weight w (whole: w = 1).
template <typename T, Layout L>
void AddRow(float* acc, const T* row, int count, int stride, bool whole, double w)
{
    if constexpr (L == kThree) {
        for (int p = 0; p < count; ++p) {
            const size_t at = static_cast<size_t>(p) * stride;
            for (int c = 0; c < 3; ++c) {
                const float x = static_cast<float>(row[at + c]);
                acc[at + c] = whole ? acc[at + c] + x : AddWeighted(acc[at + c], w, x);
            }
        }
        return;
    } else {
        const int n = count * L;
        if (whole) {
            for (int i = 0; i < n; ++i) acc[i] += static_cast<float>(row[i]);
            return;
        }
        int lo = n, hi = n;
        if (!(std::is_same_v<T, float> && ElementBody(acc, n, lo, hi))) lo = hi = n;
        int i = 0;
        for (; i < lo; ++i) acc[i] = AddWeighted(acc[i], w, static_cast<float>(row[i]));
#if QM_SUPER_VARIANT >= 1
        if constexpr (std::is_same_v<T, float>) {
            const __m128 weight = _mm_set1_ps(static_cast<float>(w));
            for (; i < hi; i += 8) {
                _mm_store_ps(acc + i, _mm_add_ps(_mm_load_ps(acc + i), _mm_mul_ps(weight, _mm_loadu_ps(row + i))));
                _mm_store_ps(acc + i + 4,
                             _mm_add_ps(_mm_load_ps(acc + i + 4), _mm_mul_ps(weight, _mm_loadu_ps(row + i + 4))));
            }
        }
#endif
        for (; i < n; ++i) acc[i] = AddWeighted(acc[i], w, static_cast<float>(row[i]));
    }
}

// S plus n consecutive accumulator elements from index s (a one-sample
// kernel's run of whole columns): in order below 11 elements, else the sum
// form with eight lanes folded (variant 4: 01|23, the others: 02|13).
inline float AddRun(float sum, const float* acc, int s, int n, bool lanes)
{
#if QM_SUPER_VARIANT >= 1
    if (lanes && n >= 11) {
        const float* x = acc + s;
        const int p = (4 - s % 4) % 4;
        int k = 0;
        for (; k < p; ++k) sum += x[k];
        const int end = n - (n - p) % 8;
        __m128 a = _mm_set_ss(sum), b = _mm_setzero_ps();
        for (; k < end; k += 8) {
            a = _mm_add_ps(a, _mm_load_ps(x + k));
            b = _mm_add_ps(b, _mm_load_ps(x + k + 4));
        }
        const __m128 c = _mm_add_ps(a, b);
#if QM_SUPER_VARIANT == 4
        const __m128 pairs = _mm_hadd_ps(c, c);
        sum = _mm_cvtss_f32(_mm_hadd_ps(pairs, pairs));
#else
        const __m128 pairs = _mm_add_ps(c, _mm_movehl_ps(c, c));
        sum = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
#endif
        for (; k < n; ++k) sum += x[k];
        return sum;
    }
#else
    (void)lanes;
#endif
    for (int k = 0; k < n; ++k) sum += acc[s + k];
    return sum;
}

// The value of sample c of a destination pixel from the float accumulator.
inline float PixelValue(const float* acc, int stride, int c, const Span& s, int columns, bool lanes)
{
    auto at = [&](int column) { return acc[static_cast<size_t>(column) * stride + c]; };
    const int runEnd = std::min(s.runStart + s.runCount, columns);
    const int run = std::max(0, runEnd - s.runStart);
    if constexpr (kVariant == 0) {
        double v = s.hasFirst && s.first < columns ? s.firstWeight * static_cast<double>(at(s.first)) : 0.0;
        for (int k = 0; k < run; ++k) v += at(s.runStart + k);
        if (s.hasLast && s.last < columns) v += s.lastWeight * static_cast<double>(at(s.last));
        return static_cast<float>(v);
    } else {
        float v = s.hasFirst && s.first < columns
                      ? static_cast<float>(s.firstWeight * static_cast<double>(at(s.first)))
                      : 0.0f;
        if (stride == 1) {
            v = AddRun(v, acc, s.runStart, run, lanes);
        } else {
            for (int k = 0; k < run; ++k) v += at(s.runStart + k);
        }
        if (s.hasLast && s.last < columns) v += static_cast<float>(s.lastWeight * static_cast<double>(at(s.last)));
        return v;
    }
}

// An 8- or 16-bit sample from a pixel sum: the scaled sum rounded half up,
// clamped to the sample range.
template <typename T, typename S>
inline T ToSample(S sum, double scale)
{
    constexpr double top = std::is_same_v<T, uint8_t> ? 255.0 : 65535.0;
    const double v = static_cast<double>(sum) * scale + 0.5;
    if (!(v >= 0.0)) return T(0);
    if (v >= top) return static_cast<T>(top);
    return static_cast<T>(static_cast<int64_t>(v));
}

template <typename T>
T* RowOf(T* base, int step, int row)
{
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + static_cast<ptrdiff_t>(row) * step);
}
template <typename T>
const T* RowOf(const T* base, int step, int row)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(base) + static_cast<ptrdiff_t>(row) * step);
}

// Stores the float pixel values at the accumulator's front as a destination row.
template <typename T, Layout L>
void StoreRow(T* out, const float* acc, int width, int stride, double scale)
{
    if constexpr (std::is_same_v<T, float>) {
        if constexpr (L == kThree) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const size_t at = static_cast<size_t>(x) * stride + c;
                    out[at] = static_cast<float>(static_cast<double>(acc[at]) * scale);
                }
            }
        } else {
            const int n = width * L;
            int lo = n, hi = n;
            if (!ElementBody(out, n, lo, hi)) lo = hi = n;
            int i = 0;
            for (; i < lo; ++i) out[i] = static_cast<float>(static_cast<double>(acc[i]) * scale);
#if QM_SUPER_VARIANT >= 1
            const __m128 s = _mm_set1_ps(static_cast<float>(scale));
            for (; i < hi; i += 8) {
                _mm_store_ps(out + i, _mm_mul_ps(_mm_loadu_ps(acc + i), s));
                _mm_store_ps(out + i + 4, _mm_mul_ps(_mm_loadu_ps(acc + i + 4), s));
            }
#endif
            for (; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(acc[i]) * scale);
        }
    } else {
        const int k = L == kThree ? 3 : L;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < k; ++c) {
                const size_t at = static_cast<size_t>(x) * stride + c;
                out[at] = ToSample<T>(acc[at], scale);
            }
        }
    }
}

#if QM_SUPER_VARIANT >= 2
// Case 0 of 8-bit pixels of four samples (three or four written) when every
// pixel sum stays below 2^31: four lanes per pixel, converted in double two
// at a time. Gives the scalar loop's bytes. Returns the pixels done.
int WholeBlocksFourBytes(uint8_t* out, const uint32_t* acc, int width, int whole, int columns, double scale,
                         bool keepFourth)
{
    const int pixels = std::min(width, columns / whole);
    const __m128d s = _mm_set1_pd(scale), half = _mm_set1_pd(0.5);
    const __m128i keep = _mm_set1_epi32(keepFourth ? static_cast<int>(0xFF000000u) : 0);
    for (int x = 0; x < pixels; ++x) {
        const __m128i* column = reinterpret_cast<const __m128i*>(acc) + static_cast<size_t>(x) * whole;
        __m128i sum = _mm_load_si128(column);
        for (int k = 1; k < whole; ++k) sum = _mm_add_epi32(sum, _mm_load_si128(column + k));
        const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(sum), s), half));
        const __m128i hi =
            _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(sum, 8)), s), half));
        const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(lo, hi), _mm_setzero_si128());
        __m128i bytes = _mm_packus_epi16(words, _mm_setzero_si128());
        uint32_t old;
        std::memcpy(&old, out + 4 * x, 4);
        bytes = _mm_or_si128(_mm_andnot_si128(keep, bytes), _mm_and_si128(keep, _mm_cvtsi32_si128(static_cast<int>(old))));
        const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(out + 4 * x, &v, 4);
    }
    return pixels;
}
#endif

#if QM_SUPER_VARIANT >= 2
// Case 0 of 8-bit pixels of four samples with small blocks, without the
// 32-bit accumulator: the block's rows are summed in 16-bit lanes, the pixel
// sums (at most 255 * 128) are scaled by (s * m + r) >> 15, with m and r
// chosen so that every sum gives the byte that the scaled double, plus one
// half, truncated and clamped gives. The scalar form remains the definition.
struct ByteScaler {
    int m = 0, r = 0;
    int shift = 0;  // above 0: the sums take (s + r / m) >> shift
    bool valid = false;
    // Also, where found: ((s + add) * mul) >> 16 in unsigned 16-bit lanes.
    int mul = 0, add = 0;
    bool high = false;
};

inline uint8_t ScaledByte(int sum, double scale) { return ToSample<uint8_t>(static_cast<uint32_t>(sum), scale); }

inline ByteScaler SearchByteScaler(double scale, int maxSum)
{
    ByteScaler found;
    if (!(scale > 0.0) || scale * 32768.0 >= 32767.0 || maxSum > 32767) return found;
    // The first sum of every output value; out(s) never decreases with s.
    int first[257];
    const int top = ScaledByte(maxSum, scale);
    for (int k = 0; k <= top + 1; ++k) {
        if (k == 0) {
            first[0] = 0;
            continue;
        }
        if (k > top) {
            first[k] = maxSum + 1;
            continue;
        }
        double guess = std::ceil((k - 0.5) / scale);
        int t = guess < 0 ? 0 : (guess > maxSum ? maxSum : static_cast<int>(guess));
        while (t > 0 && ScaledByte(t - 1, scale) >= k) --t;
        while (t <= maxSum && ScaledByte(t, scale) < k) ++t;
        first[k] = t;
    }
    // ((s + add) * mul) >> 16 gives k for every sum a..b giving k when
    // k * 65536 <= (a + add) * mul and (b + add) * mul < (k + 1) * 65536.
    const int h0 = static_cast<int>(scale * 65536.0);
    for (const int mul : {h0 + 1, h0, h0 + 2, h0 - 1, h0 + 3}) {
        if (mul <= 0 || mul > 65535) continue;
        long long lo = 0, hi = 65535 - maxSum;
        for (int k = 0; k <= top && lo <= hi; ++k) {
            const long long a = first[k], b = first[k + 1] - 1;
            if (a > b) continue;
            lo = std::max(lo, (k * 65536LL + mul - 1) / mul - a);
            hi = std::min(hi, ((k + 1) * 65536LL - 1) / mul - b);
        }
        if (lo <= hi) {
            found.mul = mul;
            found.add = static_cast<int>(lo);
            found.high = true;
            break;
        }
    }
    const int m0 = static_cast<int>(scale * 32768.0);
    for (const int m : {m0, m0 + 1, m0 - 1, m0 + 2}) {
        if (m <= 0 || m > 32767) continue;
        long long lo = -32768, hi = 32767;
        for (int k = 0; k <= top; ++k) {
            const long long a = first[k], b = first[k + 1] - 1;  // sums giving k
            if (a > b) continue;
            lo = std::max(lo, k * 32768LL - a * m);
            hi = std::min(hi, (k + 1) * 32768LL - 1 - b * m);
        }
        if (lo <= hi) {
            found.m = m;
            found.r = static_cast<int>(lo);
            found.valid = true;
            // A power of two with a multiple of it in range: (s + r / m) >> (15 - log2 m).
            if ((m & (m - 1)) == 0) {
                const long long multiple = (lo + m - 1 + 32768LL * m) / m * m - 32768LL * m;
                if (multiple <= hi && multiple >= 0) {
                    found.r = static_cast<int>(multiple);
                    found.shift = 15;
                    for (int b = m; b > 1; b >>= 1) --found.shift;
                }
            }
            return found;
        }
    }
    return found;
}

// The constants of the last scale and sum bound this thread asked for: a
// picture's calls repeat them, and finding them takes a few microseconds.
inline ByteScaler FindByteScaler(double scale, int maxSum)
{
    struct Last {
        double scale = 0.0;
        int maxSum = -1;
        ByteScaler found;
    };
    static thread_local Last last;
    if (!(last.scale == scale && last.maxSum == maxSum)) {
        last.found = SearchByteScaler(scale, maxSum);
        last.scale = scale;
        last.maxSum = maxSum;
    }
    return last.found;
}

// One destination row from `rows` source rows (every one inside the region)
// for its first `pixels` pixels; `scratch` holds 4 * pixels * whole words.
// 16-bit pixel sums to bytes: two sums of two pixels each to 16 bytes.
inline __m128i ScaledWords(__m128i sums, const ByteScaler& scaler, __m128i factors, __m128i offset)
{
    if (scaler.high) return _mm_mulhi_epu16(_mm_add_epi16(sums, offset), factors);
    if (scaler.shift > 0) return _mm_srl_epi16(_mm_add_epi16(sums, offset), _mm_cvtsi32_si128(scaler.shift));
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i a = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sums, ones), factors), 15);
    const __m128i b = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sums, ones), factors), 15);
    return _mm_packs_epi32(a, b);
}

// Four pixels' bytes over the destination, the fourth byte of each kept when asked.
inline void StoreFour(uint8_t* o, __m128i bytes, __m128i keep)
{
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_andnot_si128(keep, bytes), _mm_and_si128(keep, old)));
}

// The rows' 16-bit sums of 16 bytes: pixels 0 and 1 in lo, 2 and 3 in hi.
template <int R>
inline void ColumnSums(const uint8_t* p, int step, __m128i& lo, __m128i& hi)
{
    const __m128i zero = _mm_setzero_si128();
#if QM_SUPER_VARIANT == 4
    if constexpr (R >= 2) {
        // Two rows' bytes side by side, added in pairs; an odd last row alone.
        const __m128i ones = _mm_set1_epi8(1);
        auto load = [&](int r) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + static_cast<ptrdiff_t>(r) * step));
        };
        __m128i a = load(0), b = load(1);
        lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), ones);
        hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), ones);
        int r = 2;
        for (; r + 2 <= R; r += 2) {
            a = load(r);
            b = load(r + 1);
            lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), ones));
            hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), ones));
        }
        if (r < R) {
            a = load(r);
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(a, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(a, zero));
        }
        return;
    }
#endif
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    lo = _mm_unpacklo_epi8(v, zero);
    hi = _mm_unpackhi_epi8(v, zero);
    for (int r = 1; r < R; ++r) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + static_cast<ptrdiff_t>(r) * step));
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
}

// Blocks of R rows and 2 or 3 columns straight from the source, four
// destination pixels per step; returns the pixels done.
// High: the scaler's multiply-high form (scaler.high), fixed for the loop.
template <int R, int W, bool High>
int FusedDirect(uint8_t* out, const uint8_t* source, int step, int pixels, const ByteScaler& found, __m128i keep)
{
    ByteScaler scaler = found;  // a local copy: its fields stay in registers
    scaler.high = High;
    const __m128i factors =
        // A kept fourth sample is multiplied by 0: its byte comes out 0.
        scaler.high ? _mm_andnot_si128(_mm_unpacklo_epi8(keep, keep), _mm_set1_epi16(static_cast<short>(scaler.mul)))
                    : _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(scaler.r) << 16) |
                                                      static_cast<uint16_t>(scaler.m)));
    const __m128i offset = _mm_set1_epi16(
        static_cast<short>(scaler.high ? scaler.add : (scaler.m > 0 ? scaler.r / scaler.m : 0)));
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
        __m128i d01, d23;
        if constexpr (W == 2) {
            const uint8_t* p = source + 8 * x;
#if QM_SUPER_VARIANT == 4
            // Neighbouring pixels' samples side by side, added in pairs.
            const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
            const __m128i ones = _mm_set1_epi8(1);
            auto pairs = [&](const uint8_t* q) {
                return _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), order),
                                         ones);
            };
            d01 = pairs(p);
            d23 = pairs(p + 16);
            for (int r = 1; r < R; ++r) {
                d01 = _mm_add_epi16(d01, pairs(p + static_cast<ptrdiff_t>(r) * step));
                d23 = _mm_add_epi16(d23, pairs(p + static_cast<ptrdiff_t>(r) * step + 16));
            }
#else
            __m128i p01, p23, p45, p67;
            ColumnSums<R>(p, step, p01, p23);
            ColumnSums<R>(p + 16, step, p45, p67);
            d01 = _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
            d23 = _mm_add_epi16(_mm_unpacklo_epi64(p45, p67), _mm_unpackhi_epi64(p45, p67));
#endif
        } else {
            const uint8_t* p = source + 12 * x;
#if QM_SUPER_VARIANT == 4
            for (int r = 0; r < R; ++r) {
                _mm_prefetch(reinterpret_cast<const char*>(p + static_cast<ptrdiff_t>(r) * step + 384), _MM_HINT_T0);
            }
#endif
            __m128i p01, p23, p45, p67, p89, pab;
            ColumnSums<R>(p, step, p01, p23);
            ColumnSums<R>(p + 16, step, p45, p67);
            ColumnSums<R>(p + 32, step, p89, pab);
            auto mix = [](__m128i a, __m128i b) {  // low half of a, high half of b
                return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 2));
            };
            d01 = _mm_add_epi16(_mm_add_epi16(mix(p01, p23), _mm_unpackhi_epi64(p01, p45)),
                                _mm_unpacklo_epi64(p23, p45));
            d23 = _mm_add_epi16(_mm_add_epi16(mix(p67, p89), _mm_unpackhi_epi64(p67, pab)),
                                _mm_unpacklo_epi64(p89, pab));
        }
        const __m128i bytes =
            _mm_packus_epi16(ScaledWords(d01, scaler, factors, offset), ScaledWords(d23, scaler, factors, offset));
        if constexpr (High) {
            uint8_t* o = out + 4 * x;
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(bytes, _mm_and_si128(keep, old)));
        } else {
            StoreFour(out + 4 * x, bytes, keep);
        }
    }
    return x;
}

// R and W: the rows and columns of a block when known at compile time (0: not).
template <int R, int W>
void FusedFourBytesRowOf(uint8_t* out, const uint8_t* source, int step, int rowCount, int pixels, int wholeCount,
                         const ByteScaler& scaler, bool keepFourth, uint16_t* scratch)
{
    const int rows = R > 0 ? R : rowCount;
    const int whole = W > 0 ? W : wholeCount;
    int done = 0;
    if constexpr (R > 0 && (W == 2 || W == 3)) {
        const __m128i keepBytes = _mm_set1_epi32(keepFourth ? static_cast<int>(0xFF000000u) : 0);
        done = scaler.high ? FusedDirect<R, W, true>(out, source, step, pixels, scaler, keepBytes)
                           : FusedDirect<R, W, false>(out, source, step, pixels, scaler, keepBytes);
        if (done == pixels) return;
        // The last pixels go through the scratch row from their first column on.
        const int skip = done * W * 4;
        out += 4 * done;
        source += skip;
        pixels -= done;
    }
    const int samples = 4 * pixels * whole;
    int i = 0;
    for (; i + 16 <= samples; i += 16) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + static_cast<ptrdiff_t>(r) * step + i));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, _mm_setzero_si128()));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, _mm_setzero_si128()));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + i + 8), hi);
    }
    for (; i < samples; ++i) {
        int sum = 0;
        for (int r = 0; r < rows; ++r) sum += source[static_cast<ptrdiff_t>(r) * step + i];
        scratch[i] = static_cast<uint16_t>(sum);
    }
    const __m128i factors = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(scaler.r) << 16) |
                                                            static_cast<uint16_t>(scaler.m)));
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i keep = _mm_set1_epi32(keepFourth ? static_cast<int>(0xFF000000u) : 0);
    auto pixelSum = [&](int x) {
        const uint16_t* p = scratch + static_cast<size_t>(4) * x * whole;
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        for (int k = 1; k < whole; ++k) v = _mm_add_epi16(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * k)));
        return v;
    };
    for (int x = 0; x < pixels; x += 2) {
        const bool pair = x + 1 < pixels;
        const __m128i sums = _mm_unpacklo_epi64(pixelSum(x), pair ? pixelSum(x + 1) : _mm_setzero_si128());
        const __m128i a = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sums, ones), factors), 15);
        const __m128i b = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sums, ones), factors), 15);
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        uint8_t* o = out + 4 * x;
        if (pair) {
            const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(o));
            bytes = _mm_or_si128(_mm_andnot_si128(keep, bytes), _mm_and_si128(keep, old));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
        } else {
            uint32_t old;
            std::memcpy(&old, o, 4);
            bytes = _mm_or_si128(_mm_andnot_si128(keep, bytes), _mm_and_si128(keep, _mm_cvtsi32_si128(static_cast<int>(old))));
            const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
            std::memcpy(o, &v, 4);
        }
    }
}

void FusedFourBytesRow(uint8_t* out, const uint8_t* source, int step, int rows, int pixels, int whole,
                       const ByteScaler& scaler, bool keepFourth, uint16_t* scratch)
{
#define QM_FUSED(r, w)                                                                                  \
    if (rows == r && whole == w) {                                                                     \
        FusedFourBytesRowOf<r, w>(out, source, step, rows, pixels, whole, scaler, keepFourth, scratch); \
        return;                                                                                        \
    }
    QM_FUSED(2, 2)
    QM_FUSED(3, 3)
    QM_FUSED(4, 2)
    QM_FUSED(4, 3)
    QM_FUSED(1, 2)
    QM_FUSED(1, 3)
    QM_FUSED(2, 3)
    QM_FUSED(3, 2)
#undef QM_FUSED
    FusedFourBytesRowOf<0, 0>(out, source, step, rows, pixels, whole, scaler, keepFourth, scratch);
}
#endif

// ---- one kernel ----

template <typename T, Layout L>
int SuperKernel(const T* source, T* destination, int sourceStep, int destinationStep, int columns, int width,
                int height, double blockWidth, double blockHeight, double scale, int channels, int code,
                int sourceRows)
{
    if (code < 0 || code > 3) return kImgOk;
    const int stride = L == kThree ? channels : L;
    const int processed = L == kThree ? 3 : L;
    const long long elements = static_cast<long long>(columns) * stride;
    if (columns <= 0 || elements * 4 > 0x7FFFFFFF) return kImgNoMemory;
    const int bytes = static_cast<int>(elements * 4);
    constexpr bool integer = !std::is_same_v<T, float>;
    void* block = code == 0 ? AllocateBytes(bytes) : AllocateElements(static_cast<int>(elements));
    if (block == nullptr) return kImgNoMemory;
    const int whole = static_cast<int>(std::floor(blockWidth));
    const int wholeRows = static_cast<int>(std::floor(blockHeight));
    // Long runs of whole columns go through the lanes, except with code 1.
    const bool lanes = L == kOne && code != 1;
    Walk rows(blockHeight, (code & 1) != 0);
    int rowPosition = 0;
#if QM_SUPER_VARIANT >= 2
    ByteScaler scaler;
    int fusedPixels = 0;
    if constexpr (std::is_same_v<T, uint8_t> && L != kOne) {
        if (code == 0 && stride == 4 && whole * wholeRows >= 2 && whole * wholeRows <= 128) {
            fusedPixels = std::min(width, columns / whole);
            scaler = FindByteScaler(scale, 255 * whole * wholeRows);
        }
    }
#endif
    for (int y = 0; y < height; ++y) {
        T* out = RowOf(destination, destinationStep, y);
#if QM_SUPER_VARIANT >= 2
        if constexpr (std::is_same_v<T, uint8_t> && L != kOne) {
            if (scaler.valid && fusedPixels == width && rowPosition + wholeRows <= sourceRows) {
                FusedFourBytesRow(out, RowOf(source, sourceStep, rowPosition), sourceStep, wholeRows, width, whole,
                                  scaler, L == kThree, static_cast<uint16_t*>(block));
                rowPosition += wholeRows;
                continue;
            }
        }
#endif
        Clear(block, bytes);
        if (code == 0) {
            using A = std::conditional_t<integer, uint32_t, float>;
            A* acc = static_cast<A*>(block);
            const int take = std::min(wholeRows, sourceRows - rowPosition);
            if (take > 0) SumRows(RowOf(source, sourceStep, rowPosition), sourceStep, columns, take, acc, L, channels);
            rowPosition += wholeRows;
            if constexpr (integer) {
                int x = 0;
#if QM_SUPER_VARIANT >= 2
                if constexpr (std::is_same_v<T, uint8_t> && L != kOne) {
                    if (stride == 4 && static_cast<double>(whole) * wholeRows * 255.0 < 2147483648.0) {
                        x = WholeBlocksFourBytes(out, acc, width, whole, columns, scale, L == kThree);
                    }
                }
#endif
                for (; x < width; ++x) {
                    const int start = x * whole;
                    const int end = std::min(start + whole, columns);
                    for (int c = 0; c < processed; ++c) {
                        uint64_t sum = 0;
                        for (int k = start; k < end; ++k) sum += acc[static_cast<size_t>(k) * stride + c];
                        out[static_cast<size_t>(x) * stride + c] = ToSample<T>(sum, scale);
                    }
                }
                continue;
            }
        } else {
            float* acc = static_cast<float*>(block);
            const Span s = rows.Next();
            auto add = [&](int row, bool isWhole, double w) {
                if (row >= sourceRows) return;
                AddRow<T, L>(acc, RowOf(source, sourceStep, row), columns, stride, isWhole, w);
            };
            if (s.hasFirst) add(s.first, false, s.firstWeight);
            for (int k = 0; k < s.runCount; ++k) add(s.runStart + k, true, 1.0);
            if (s.hasLast) add(s.last, false, s.lastWeight);
        }
        // The pixel values, written in place at the accumulator's front.
        float* acc = static_cast<float*>(block);
        Walk columnsWalk(blockWidth, (code & 2) != 0);
        for (int x = 0; x < width; ++x) {
            const Span s = columnsWalk.Next();
            for (int c = 0; c < processed; ++c) {
                const float v = PixelValue(acc, stride, c, s, columns, lanes);
                acc[static_cast<size_t>(x) * stride + c] = v;
            }
        }
        StoreRow<T, L>(out, acc, width, stride, scale);
    }
    AlignedFree(block);
    return kImgOk;
}

}  // namespace

#define QM_SUPER_DEFINE_ONE(Name, T, L)                                                                        \
    int Name(QM_SUPER_ONE_ARGS(T))                                                                             \
    {                                                                                                          \
        return SuperKernel<T, L>(source, destination, sourceStep, destinationStep, sourceColumns,              \
                                 destinationWidth, destinationHeight, blockWidth, blockHeight, scale, L,       \
                                 fractionCode, sourceRows);                                                    \
    }
#define QM_SUPER_DEFINE_N(Name, T)                                                                             \
    int Name(QM_SUPER_N_ARGS(T))                                                                               \
    {                                                                                                          \
        return SuperKernel<T, kThree>(source, destination, sourceStep, destinationStep, sourceColumns,         \
                                      destinationWidth, destinationHeight, blockWidth, blockHeight, scale,     \
                                      channels, fractionCode, sourceRows);                                     \
    }
#define QM_SUPER_DEFINE_KERNELS(C1U8, C4U8, CnU8, C1U16, C4U16, CnU16, C1F, C4F, CnF) \
    QM_SUPER_DEFINE_ONE(C1U8, uint8_t, kOne)                                           \
    QM_SUPER_DEFINE_ONE(C4U8, uint8_t, kFour)                                          \
    QM_SUPER_DEFINE_N(CnU8, uint8_t)                                                   \
    QM_SUPER_DEFINE_ONE(C1U16, uint16_t, kOne)                                         \
    QM_SUPER_DEFINE_ONE(C4U16, uint16_t, kFour)                                        \
    QM_SUPER_DEFINE_N(CnU16, uint16_t)                                                 \
    QM_SUPER_DEFINE_ONE(C1F, float, kOne)                                              \
    QM_SUPER_DEFINE_ONE(C4F, float, kFour)                                             \
    QM_SUPER_DEFINE_N(CnF, float)                                                      \
    namespace {                                                                        \
    }
