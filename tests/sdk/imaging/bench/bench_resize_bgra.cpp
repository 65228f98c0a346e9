// The four-channel resize of every variant at 720 x 576 -> 360 x 288 and
// -> 1440 x 1152, nearest neighbour, linear, cubic and six-tap, timed in the
// same iterations as libyuv's ARGBScale on the same BGRA picture (kFilterNone
// for nearest, kFilterBilinear for linear and for cubic and six-tap, which
// libyuv lacks).
// Both alternate in the same iterations (BenchCompare.h); the counters give
// the medians by the wall clock and the ratio of the medians by the thread's
// CPU time as well (less disturbed when other work shares the machine).

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "tests/sdk/imaging/bench/ResizeBenchPictures.h"

#include <benchmark/benchmark.h>

#include "tests/sdk/imaging/bench/BenchCompare.h"

#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <string>

namespace {

using namespace resize_bench;

using namespace imaging_bench;

const char* const kVariantNames[] = {"generic", "SSE", "SSE2", "SSE3", "SSSE3"};

const char* MethodName(int interpolation)
{
    switch (interpolation) {
    case kInterpNearest: return "nearest";
    case kInterpLinear: return "linear";
    case kInterpCubic: return "cubic";
    default: return "six-tap";
    }
}

// The targets recorded for the dispatched variant (4): cubic within 5x and
// six-tap within 8x libyuv's bilinear scale.
Target TargetOf(int v, int interpolation)
{
    if (v != kVariantSsse3) return Target{};
    if (interpolation == kInterpCubic) return RatioAtMost(5.0);
    if (interpolation == kInterpWide) return RatioAtMost(8.0);
    return Target{};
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
    int status = 0;
    const std::string name = std::string("BGRA resize 720x576 to ") + std::to_string(percent) + " %, " +
                             MethodName(interpolation) + ", variant " + std::to_string(v) + " (" + kVariantNames[v] +
                             ")";
    Compare(state, name,
            interpolation == kInterpNearest ? "libyuv ARGBScale none" : "libyuv ARGBScale bilinear",
            TargetOf(v, interpolation),
            [&] {
                status |= kEntries[v](src.p, kWidth, kHeight, 4 * kWidth, 0, 0, kWidth, kHeight, dst.p, 4 * dw, dw,
                                      dh, factor, factor, interpolation);
            },
            [&] {
#if defined(QM_HAVE_LIBYUV)
                libyuv::ARGBScale(src.p, 4 * kWidth, kWidth, kHeight, ref.p, 4 * dw, dw, dh,
                                  interpolation == kInterpNearest ? libyuv::kFilterNone : libyuv::kFilterBilinear);
#endif
            });
    if (status != 0) state.SkipWithError("the resize failed");
}
BENCHMARK(BM_ResizeBgra)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {kInterpNearest, kInterpLinear, kInterpCubic, kInterpWide}, {50, 200}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
