// How fast the 8-bit cubic and six-tap halvings could be at best: only the
// floating-point operations their recipes prescribe for 720 x 576 -> 360 x 288
// with three of four channels, timed in the same iterations as libyuv's
// ARGBScale bilinear on the same picture size (the reference of the resize
// benchmark). Everything else the kernels must also do is left out: reading
// and converting the picture's bytes, the edge columns and rows, the weight
// tables, packing and storing the bytes. What remains is
//   row passes: every source row once (576), 360 pixels x 3 channels, four
//     values per vector (no lane wasted), the taps already floats in the first
//     cache level, laid out so that every tap is one load;
//   column passes: 288 rows of 1080 values, the rounding addition and the
//     truncation included;
//   cubic: (pm + w1 d1) + (w2 d2 + w3 d3) with d2 = (p1 - p0) - d1 and
//     d3 = ((p2 - 2 p1) + p0) - d2; in the row pass the taps are whole
//     numbers, so the differences are the sliding ones (five subtractions per
//     vector instead of seven), exact either way;
//   six-tap: six products, the row sums grouped ((t0 + t1) + (t2 + t3)) +
//     (t4 + t5), the column sums in tap order.
// If the floor itself does not keep within a target, the kernel cannot.

#include "tests/sdk/imaging/bench/BenchCompare.h"
#include "tests/sdk/imaging/bench/ResizeBenchPictures.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <string>

namespace {

using namespace imaging_bench;
using namespace resize_bench;

constexpr int kDestWidth = kWidth / 2, kDestHeight = kHeight / 2;
constexpr int kVectors = kDestWidth * 3 / 4;  // 270 per row
constexpr int kRowFloats = 4 * kVectors + 16;

struct alignas(64) FloorRows {
    float even[kRowFloats];  // taps at even and odd source positions, one plane each
    float odd[kRowFloats];
    float buffers[6][kRowFloats];
    int32_t out[kRowFloats];
};

__attribute__((noinline)) void CubicRowFloor(const float* e, const float* o, float* out, __m128 w1, __m128 w2,
                                             __m128 w3)
{
    for (int i = 0; i < kVectors; ++i) {
        const __m128 pm = _mm_load_ps(o + 4 * i), p0 = _mm_load_ps(e + 4 * i);
        const __m128 p1 = _mm_loadu_ps(o + 4 * i + 4), p2 = _mm_loadu_ps(e + 4 * i + 4);
        const __m128 d1 = _mm_sub_ps(p0, pm), b = _mm_sub_ps(p1, p0), c = _mm_sub_ps(p2, p1);
        const __m128 d2 = _mm_sub_ps(b, d1), d3 = _mm_sub_ps(_mm_sub_ps(c, b), d2);
        _mm_store_ps(out + 4 * i,
                     _mm_add_ps(_mm_add_ps(pm, _mm_mul_ps(w1, d1)), _mm_add_ps(_mm_mul_ps(w2, d2), _mm_mul_ps(w3, d3))));
    }
}

__attribute__((noinline)) void CubicColumnFloor(const float* bm, const float* b0, const float* b1, const float* b2,
                                                int32_t* out, __m128 w1, __m128 w2, __m128 w3)
{
    const __m128 two = _mm_set1_ps(2.0f), half = _mm_set1_ps(0.500000119f);
    for (int i = 0; i < kVectors; ++i) {
        const __m128 pm = _mm_load_ps(bm + 4 * i), p0 = _mm_load_ps(b0 + 4 * i);
        const __m128 p1 = _mm_load_ps(b1 + 4 * i), p2 = _mm_load_ps(b2 + 4 * i);
        const __m128 d1 = _mm_sub_ps(p0, pm);
        const __m128 d2 = _mm_sub_ps(_mm_sub_ps(p1, p0), d1);
        const __m128 d3 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(p2, _mm_mul_ps(two, p1)), p0), d2);
        const __m128 v =
            _mm_add_ps(_mm_add_ps(pm, _mm_mul_ps(w1, d1)), _mm_add_ps(_mm_mul_ps(w2, d2), _mm_mul_ps(w3, d3)));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_cvttps_epi32(_mm_add_ps(v, half)));
    }
}

__attribute__((noinline)) void SixRowFloor(const float* e, const float* o, float* out, const __m128* w)
{
    const __m128 w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5];
    for (int i = 0; i < kVectors; ++i) {
        const __m128 t0 = _mm_mul_ps(_mm_loadu_ps(e + 4 * i), w0), t1 = _mm_mul_ps(_mm_loadu_ps(o + 4 * i), w1);
        const __m128 t2 = _mm_mul_ps(_mm_loadu_ps(e + 4 * i + 4), w2), t3 = _mm_mul_ps(_mm_loadu_ps(o + 4 * i + 4), w3);
        const __m128 t4 = _mm_mul_ps(_mm_loadu_ps(e + 4 * i + 8), w4), t5 = _mm_mul_ps(_mm_loadu_ps(o + 4 * i + 8), w5);
        _mm_store_ps(out + 4 * i, _mm_add_ps(_mm_add_ps(_mm_add_ps(t0, t1), _mm_add_ps(t2, t3)), _mm_add_ps(t4, t5)));
    }
}

__attribute__((noinline)) void SixColumnFloor(const float (*b)[kRowFloats], int32_t* out, const __m128* w)
{
    const __m128 w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5];
    const __m128 half = _mm_set1_ps(0.500000119f);
    for (int i = 0; i < kVectors; ++i) {
        __m128 v = _mm_mul_ps(_mm_load_ps(b[0] + 4 * i), w0);
        v = _mm_add_ps(v, _mm_mul_ps(_mm_load_ps(b[1] + 4 * i), w1));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_load_ps(b[2] + 4 * i), w2));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_load_ps(b[3] + 4 * i), w3));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_load_ps(b[4] + 4 * i), w4));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_load_ps(b[5] + 4 * i), w5));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_cvttps_epi32(_mm_add_ps(v, half)));
    }
}

// Argument: interpolation (kInterpCubic or kInterpWide).
void BM_ResizeBgraFloor(benchmark::State& state)
{
    const bool cubic = state.range(0) == kInterpCubic;
    static FloorRows rows;
    for (int i = 0; i < kRowFloats; ++i) {
        rows.even[i] = static_cast<float>((7 * i) & 255);
        rows.odd[i] = static_cast<float>((13 * i + 5) & 255);
        for (int k = 0; k < 6; ++k) rows.buffers[k][i] = static_cast<float>((5 * i + 11 * k) & 255) + 0.25f;
    }
    // The weights at the fraction 0.5 of an exact halving (their values do not change the time).
    const __m128 c1 = _mm_set1_ps(1.5f), c2 = _mm_set1_ps(0.375f), c3 = _mm_set1_ps(-0.0625f);
    const float lanczos[6] = {-0.0243f, 0.1353f, 0.3890f, 0.3890f, 0.1353f, -0.0243f};
    __m128 w6[6];
    for (int k = 0; k < 6; ++k) w6[k] = _mm_set1_ps(lanczos[k]);
    Pixels src(kWidth * kHeight), ref(kDestWidth * kDestHeight);
    const std::string name = std::string("floor: the ") + (cubic ? "cubic" : "six-tap") +
                             " recipe's arithmetic alone, 720x576 to 50 %";
    Compare(state, name, "libyuv ARGBScale bilinear", RatioAtMost(cubic ? 5.0 : 8.0),
            [&] {
                if (cubic) {
                    for (int r = 0; r < kHeight; ++r) CubicRowFloor(rows.even, rows.odd, rows.buffers[r & 3], c1, c2, c3);
                    for (int r = 0; r < kDestHeight; ++r)
                        CubicColumnFloor(rows.buffers[0], rows.buffers[1], rows.buffers[2], rows.buffers[3], rows.out,
                                         c1, c2, c3);
                } else {
                    for (int r = 0; r < kHeight; ++r) SixRowFloor(rows.even, rows.odd, rows.buffers[r % 6], w6);
                    for (int r = 0; r < kDestHeight; ++r) SixColumnFloor(rows.buffers, rows.out, w6);
                }
                benchmark::DoNotOptimize(rows.out[1]);
            },
            [&] {
#if defined(QM_HAVE_LIBYUV)
                libyuv::ARGBScale(src.p, 4 * kWidth, kWidth, kHeight, ref.p, 4 * kDestWidth, kDestWidth, kDestHeight,
                                  libyuv::kFilterBilinear);
#endif
            });
}
BENCHMARK(BM_ResizeBgraFloor)->Arg(kInterpCubic)->Arg(kInterpWide)->Unit(benchmark::kMicrosecond);

}  // namespace
