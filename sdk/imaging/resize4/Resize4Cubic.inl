// Four-channel resize: the cubic kernels, their row and column passes.
// Part of the general worker: included by Resize4Worker.inl inside its
// unnamed namespace, after its shared helpers, once per code variant (see
// the macros and precision notes at the top of Resize4Worker.inl).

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
