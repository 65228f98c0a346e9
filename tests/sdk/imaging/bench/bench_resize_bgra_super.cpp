// Super-sampling of the four-channel resize in every variant: 720 x 576 ->
// 360 x 288 and -> 240 x 192, timed in the same iterations as libyuv's
// ARGBScale with kFilterBox on the same BGRA picture.
// Counters: core_us, ref_us and ratio (core time over libyuv's).

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "tests/sdk/imaging/bench/ResizeBenchPictures.h"

#include <benchmark/benchmark.h>

#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <chrono>
#include <random>

namespace {

using namespace resize_bench;

using Clock = std::chrono::steady_clock;

// Arguments: variant, destination width (360 or 240; the height keeps the aspect).
void BM_ResizeBgraSuper(benchmark::State& state)
{
    const int v = static_cast<int>(state.range(0));
    const int dw = static_cast<int>(state.range(1));
    const int dh = kHeight * dw / kWidth;
    if ((v == kVariantSse3 && !__builtin_cpu_supports("sse3")) ||
        (v == kVariantSsse3 && !__builtin_cpu_supports("ssse3"))) {
        state.SkipWithError("the processor lacks this variant's instructions");
        return;
    }
    Pixels src(kWidth * kHeight), dst(dw * dh), ref(dw * dh);
    const double fx = static_cast<double>(dw) / kWidth, fy = static_cast<double>(dh) / kHeight;
    double coreNs = 0, refNs = 0;
    int status = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        status |= kEntries[v](src.p, kWidth, kHeight, 4 * kWidth, 0, 0, kWidth, kHeight, dst.p, 4 * dw, dw, dh, fx,
                              fy, kInterpSuper);
        const auto t1 = Clock::now();
#if defined(QM_HAVE_LIBYUV)
        libyuv::ARGBScale(src.p, 4 * kWidth, kWidth, kHeight, ref.p, 4 * dw, dw, dh, libyuv::kFilterBox);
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
BENCHMARK(BM_ResizeBgraSuper)->ArgsProduct({{0, 1, 2, 3, 4}, {360, 240}})->Unit(benchmark::kMicrosecond);

}  // namespace
