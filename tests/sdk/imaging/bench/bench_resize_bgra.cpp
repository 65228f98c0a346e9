// The four-channel resize of every variant at 720 x 576 -> 360 x 288 and
// -> 1440 x 1152, nearest neighbour, linear, cubic and six-tap, timed in the
// same iterations as libyuv's ARGBScale on the same BGRA picture (kFilterNone
// for nearest, kFilterBilinear for linear and for cubic and six-tap, which
// libyuv lacks).
// Counters: core_us, ref_us and ratio by the wall clock, and cpu_core_us,
// cpu_ref_us and cpu_ratio by the thread's CPU time (less disturbed when
// other work shares the machine and the thread is descheduled; the cost of
// reading that clock is measured once and taken off every interval).

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "tests/sdk/imaging/bench/ResizeBenchPictures.h"

#include <benchmark/benchmark.h>

#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <time.h>

namespace {

using namespace resize_bench;

using Clock = std::chrono::steady_clock;

double ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

// The median CPU time of an empty interval between two readings.
double ThreadCpuReadNs()
{
    static const double cost = [] {
        std::vector<double> d(201);
        for (double& v : d) {
            const double a = ThreadCpuNs();
            v = ThreadCpuNs() - a;
        }
        std::nth_element(d.begin(), d.begin() + 100, d.end());
        return d[100];
    }();
    return cost;
}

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
    double coreNs = 0, refNs = 0, coreCpuNs = 0, refCpuNs = 0;
    const double readNs = ThreadCpuReadNs();
    int status = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuNs();
        const auto t0 = Clock::now();
        status |= kEntries[v](src.p, kWidth, kHeight, 4 * kWidth, 0, 0, kWidth, kHeight, dst.p, 4 * dw, dw, dh,
                              factor, factor, interpolation);
        const auto t1 = Clock::now();
        const double c1 = ThreadCpuNs();
#if defined(QM_HAVE_LIBYUV)
        libyuv::ARGBScale(src.p, 4 * kWidth, kWidth, kHeight, ref.p, 4 * dw, dw, dh,
                          interpolation == kInterpNearest ? libyuv::kFilterNone : libyuv::kFilterBilinear);
#endif
        const auto t2 = Clock::now();
        const double c2 = ThreadCpuNs();
        coreNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        refNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        coreCpuNs += std::max(0.0, c1 - c0 - readNs);
        refCpuNs += std::max(0.0, c2 - c1 - readNs);
        benchmark::ClobberMemory();
    }
    if (status != 0) state.SkipWithError("the resize failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["core_us"] = coreNs / n / 1000.0;
    state.counters["ref_us"] = refNs / n / 1000.0;
    state.counters["ratio"] = refNs > 0 ? coreNs / refNs : 0.0;
    state.counters["cpu_core_us"] = coreCpuNs / n / 1000.0;
    state.counters["cpu_ref_us"] = refCpuNs / n / 1000.0;
    state.counters["cpu_ratio"] = refCpuNs > 0 ? coreCpuNs / refCpuNs : 0.0;
}
BENCHMARK(BM_ResizeBgra)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {kInterpNearest, kInterpLinear, kInterpCubic, kInterpWide}, {50, 200}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
