// The four-channel resize of every variant at 720 x 576 -> 360 x 288 and
// -> 1440 x 1152, nearest neighbour, linear, cubic and six-tap, timed in the
// same iterations as libyuv's ARGBScale on the same BGRA picture (kFilterNone
// for nearest, kFilterBilinear for linear and for cubic and six-tap, which
// libyuv lacks).
// Counters: core_us, ref_us and ratio.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"

#include <benchmark/benchmark.h>

#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <chrono>
#include <random>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;

const ResizeBgraFn kEntries[] = {&ResizeBgraGeneric, &ResizeBgraSse, &ResizeBgraSse2, &ResizeBgraSse3,
                                 &ResizeBgraSsse3};

struct Pixels {
    explicit Pixels(int count) : p(static_cast<uint8_t*>(AlignedMalloc32(count))), n(4 * count)
    {
        std::mt19937 rng(static_cast<unsigned>(count));
        for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
    }
    ~Pixels() { AlignedFree(p); }
    uint8_t* p;
    int n;
};

using Clock = std::chrono::steady_clock;

// Arguments: variant, interpolation (1, 2, 4 or 16), destination scale in percent (50 or 200).
void BM_ResizeBgra(benchmark::State& state)
{
    const int v = static_cast<int>(state.range(0));
    const int interpolation = static_cast<int>(state.range(1));
    const int percent = static_cast<int>(state.range(2));
    if ((v == kVariantSse3 && !__builtin_cpu_supports("sse3")) ||
        (v == kVariantSsse3 && !__builtin_cpu_supports("ssse3"))) {
        state.SkipWithError("the processor lacks this variant's instructions");
        return;
    }
    const int dw = kWidth * percent / 100, dh = kHeight * percent / 100;
    const double factor = percent / 100.0;
    Pixels src(kWidth * kHeight), dst(dw * dh), ref(dw * dh);
    double coreNs = 0, refNs = 0;
    int status = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        status |= kEntries[v](src.p, kWidth, kHeight, 4 * kWidth, 0, 0, kWidth, kHeight, dst.p, 4 * dw, dw, dh,
                              factor, factor, interpolation);
        const auto t1 = Clock::now();
#if defined(QM_HAVE_LIBYUV)
        libyuv::ARGBScale(src.p, 4 * kWidth, kWidth, kHeight, ref.p, 4 * dw, dw, dh,
                          interpolation == kInterpNearest ? libyuv::kFilterNone : libyuv::kFilterBilinear);
#endif
        const auto t2 = Clock::now();
        coreNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        refNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        benchmark::ClobberMemory();
    }
    if (status != 0) state.SkipWithError("the resize failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["core_us"] = coreNs / n / 1000.0;
    state.counters["ref_us"] = refNs / n / 1000.0;
    state.counters["ratio"] = refNs > 0 ? coreNs / refNs : 0.0;
}
BENCHMARK(BM_ResizeBgra)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {kInterpNearest, kInterpLinear, kInterpCubic, kInterpWide}, {50, 200}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
