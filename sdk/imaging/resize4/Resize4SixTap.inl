// Four-channel resize: the six-tap Lanczos kernels, their row and column passes.
// Part of the general worker: included by Resize4Worker.inl inside its
// unnamed namespace, after its shared helpers, once per code variant (see
// the macros and precision notes at the top of Resize4Worker.inl).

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
