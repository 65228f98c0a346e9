// Timings of the image-processing core at 720 x 576, side by side with
// libyuv (conversions), memset and memcpy (fills and copies). Each comparison
// runs both in the same iterations and reports core_us, ref_us and the ratio
// core / reference as counters.

#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"

#include <benchmark/benchmark.h>

#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFrameBytes = kWidth * kHeight * 2;  // 829,440
constexpr int kOverlayBytes = kWidth * kHeight * 4;

const ConvertYuv422ToBgraFn kToBgra[] = {&ConvertYuv422ToBgraGeneric, &ConvertYuv422ToBgraSse,
                                         &ConvertYuv422ToBgraSse2, &ConvertYuv422ToBgraSse3,
                                         &ConvertYuv422ToBgraSsse3};
const ConvertBgraToYuv422Fn kToYuv[] = {&ConvertBgraToYuv422Generic, &ConvertBgraToYuv422Sse,
                                        &ConvertBgraToYuv422Sse2, &ConvertBgraToYuv422Sse3,
                                        &ConvertBgraToYuv422Ssse3};
const ResizeYuv422Fn kResize[] = {&ResizeYuv422Generic, &ResizeYuv422Sse, &ResizeYuv422Sse2, &ResizeYuv422Sse3,
                                  &ResizeYuv422Ssse3};

// 16-byte aligned frame-sized blocks, as the engine's pools provide.
struct Block {
    explicit Block(int bytes) : p(static_cast<uint8_t*>(AlignedMalloc8(bytes))), n(bytes)
    {
        std::mt19937 rng(static_cast<unsigned>(bytes));
        for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(16 + rng() % 220);
    }
    ~Block() { AlignedFree(p); }
    uint8_t* p;
    int n;
};

using Clock = std::chrono::steady_clock;

template <typename Core, typename Ref>
void SideBySide(benchmark::State& state, Core core, Ref ref)
{
    double coreNs = 0, refNs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        core();
        const auto t1 = Clock::now();
        ref();
        const auto t2 = Clock::now();
        coreNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        refNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["core_us"] = coreNs / n / 1000.0;
    state.counters["ref_us"] = refNs / n / 1000.0;
    state.counters["ratio"] = refNs > 0 ? coreNs / refNs : 0.0;
}

template <typename Core>
void Alone(benchmark::State& state, Core core)
{
    double coreNs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        core();
        coreNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        benchmark::ClobberMemory();
    }
    state.counters["core_us"] = coreNs / static_cast<double>(state.iterations()) / 1000.0;
}

// YUY2 -> ARGB (B, G, R, A in memory): variant given by the argument.
void BM_Yuy2ToBgra(benchmark::State& state)
{
    const int v = static_cast<int>(state.range(0));
    Block yuv(kFrameBytes), bgra(kOverlayBytes), ref(kOverlayBytes);
    auto core = [&] { kToBgra[v](yuv.p, 2 * kWidth, bgra.p, 4 * kWidth, kWidth, kHeight, 255); };
#if defined(QM_HAVE_LIBYUV)
    SideBySide(state, core, [&] { libyuv::YUY2ToARGB(yuv.p, 2 * kWidth, ref.p, 4 * kWidth, kWidth, kHeight); });
#else
    Alone(state, core);
#endif
}
BENCHMARK(BM_Yuy2ToBgra)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// ARGB -> YUY2.
void BM_BgraToYuy2(benchmark::State& state)
{
    const int v = static_cast<int>(state.range(0));
    Block bgra(kOverlayBytes), yuv(kFrameBytes), ref(kFrameBytes);
    auto core = [&] { kToYuv[v](bgra.p, 4 * kWidth, yuv.p, 2 * kWidth, kWidth, kHeight); };
#if defined(QM_HAVE_LIBYUV)
    SideBySide(state, core, [&] { libyuv::ARGBToYUY2(bgra.p, 4 * kWidth, ref.p, 2 * kWidth, kWidth, kHeight); });
#else
    Alone(state, core);
#endif
}
BENCHMARK(BM_BgraToYuy2)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Linear resize 720 x 576 -> 720 x 576 as two fields (the engine's frame mode 1).
void BM_LinearResizeTwoFields(benchmark::State& state)
{
    const int v = static_cast<int>(state.range(0));
    const int interp = static_cast<int>(state.range(1));
    Block src(kFrameBytes), dst(kFrameBytes);
    const int step = 2 * kWidth;
    Alone(state, [&] {
        for (int field = 0; field < 2; ++field) {
            kResize[v](src.p + field * step, kWidth, kHeight / 2, 2 * step, 0, 0, kWidth, kHeight / 2,
                       dst.p + field * step, 2 * step, kWidth, kHeight / 2, 1.0, 1.0, interp);
        }
    });
}
BENCHMARK(BM_LinearResizeTwoFields)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {kInterpLinear}})
    ->Args({4, kInterpNearest})
    ->Args({4, kInterpCubic})
    ->Args({4, kInterpSuper})
    ->Unit(benchmark::kMicrosecond);

// A DVE window: 720 x 576 -> 360 x 288 as two fields.
void BM_LinearResizeHalfTwoFields(benchmark::State& state)
{
    const int v = static_cast<int>(state.range(0));
    Block src(kFrameBytes), dst(kFrameBytes);
    const int step = 2 * kWidth;
    Alone(state, [&] {
        for (int field = 0; field < 2; ++field) {
            kResize[v](src.p + field * step, kWidth, kHeight / 2, 2 * step, 0, 0, kWidth, kHeight / 2,
                       dst.p + field * step, 2 * step, kWidth / 2, kHeight / 4, 0.5, 0.5, kInterpLinear);
        }
    });
}
BENCHMARK(BM_LinearResizeHalfTwoFields)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// Fills of one 4:2:2 frame against memset. Argument: 0 FillSse2, 1 FillMmx,
// 2 ZeroBytesSsse3, 3 ZeroBytesSse2, 4 ZeroBytes (generic).
void BM_Fill829440(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    Block a(kFrameBytes), b(kFrameBytes);
    const CFastMemory fm;
    const uint32_t words = kFrameBytes / 4;
    auto core = [&] {
        switch (which) {
        case 0: fm.FillSse2(a.p, 0x80108010u, words); break;
        case 1: fm.FillMmx(a.p, 0x80108010u, words); break;
        case 2: ZeroBytesSsse3(a.p, kFrameBytes); break;
        case 3: ZeroBytesSse2(a.p, kFrameBytes); break;
        default: ZeroBytes(a.p, kFrameBytes); break;
        }
    };
    SideBySide(state, core, [&] { std::memset(b.p, which < 2 ? 0x10 : 0, kFrameBytes); });
}
BENCHMARK(BM_Fill829440)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Copies of one 4:2:2 frame against memcpy. Argument: 0 CopySse2, 1 CopyMmx,
// 2 Copy32Ssse3, 3 Copy32Sse3, 4 Copy32Sse2, 5 Copy32Sse, 6 Copy32 (generic).
void BM_Copy829440(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    Block src(kFrameBytes), a(kFrameBytes), b(kFrameBytes);
    const CFastMemory fm;
    const uint32_t words = kFrameBytes / 4;
    auto core = [&] {
        switch (which) {
        case 0: fm.CopySse2(a.p, src.p, words); break;
        case 1: fm.CopyMmx(a.p, src.p, words); break;
        case 2: Copy32Ssse3(src.p, a.p, static_cast<int>(words)); break;
        case 3: Copy32Sse3(src.p, a.p, static_cast<int>(words)); break;
        case 4: Copy32Sse2(src.p, a.p, static_cast<int>(words)); break;
        case 5: Copy32Sse(src.p, a.p, static_cast<int>(words)); break;
        default: Copy32(src.p, a.p, static_cast<int>(words)); break;
        }
    };
    SideBySide(state, core, [&] { std::memcpy(b.p, src.p, kFrameBytes); });
}
BENCHMARK(BM_Copy829440)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace
