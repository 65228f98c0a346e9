// Four-channel resize: the linear kernels, their row and column passes.
// Part of the general worker: included by Resize4Worker.inl inside its
// unnamed namespace, after its shared helpers, once per code variant (see
// the macros and precision notes at the top of Resize4Worker.inl).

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
