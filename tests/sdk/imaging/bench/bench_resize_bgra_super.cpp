// Super-sampling of the four-channel resize in every variant: 720 x 576 ->
// 360 x 288 and -> 240 x 192, timed in the same iterations as libyuv's
// ARGBScale with kFilterBox on the same BGRA picture.
// Both alternate in the same iterations (BenchCompare.h).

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
    int status = 0;
    // The target recorded for the dispatched variant: a third of the size within 3x libyuv's box filter.
    const Target target = v == kVariantSsse3 && dw == 240 ? RatioAtMost(3.0) : Target{};
    Compare(state,
            "BGRA super-sampling 720x576 to " + std::to_string(dw) + "x" + std::to_string(dh) + ", variant " +
                std::to_string(v) + " (" + kVariantNames[v] + ")",
            "libyuv ARGBScale box", target,
            [&] {
                status |= kEntries[v](src.p, kWidth, kHeight, 4 * kWidth, 0, 0, kWidth, kHeight, dst.p, 4 * dw, dw,
                                      dh, fx, fy, kInterpSuper);
            },
            [&] {
#if defined(QM_HAVE_LIBYUV)
                libyuv::ARGBScale(src.p, 4 * kWidth, kWidth, kHeight, ref.p, 4 * dw, dw, dh, libyuv::kFilterBox);
#endif
            });
    if (status != 0) state.SkipWithError("the resize failed");
}
BENCHMARK(BM_ResizeBgraSuper)->ArgsProduct({{0, 1, 2, 3, 4}, {360, 240}})->Unit(benchmark::kMicrosecond);

}  // namespace
