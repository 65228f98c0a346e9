// Timings of the image-processing core at 720 x 576, side by side with
// libyuv (conversions), memset and memcpy (fills and copies), by
// BenchCompare.h: both alternate in the same iterations and the medians go
// to the summary table.

#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"

#include <benchmark/benchmark.h>

#include "tests/sdk/imaging/bench/BenchCompare.h"

#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <cstring>
#include <memory>
#include <random>
#include <string>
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

using namespace imaging_bench;

const char* const kVariantNames[] = {"generic", "SSE", "SSE2", "SSE3", "SSSE3"};

std::string VariantName(const char* operation, int v)
{
    return std::string(operation) + ", variant " + std::to_string(v) + " (" + kVariantNames[v] + ")";
}

// The conversions: argument 0 to 4 the variant's entry, 5 the dispatched
// entry (what the frame operations call), 6 and 7 the SSSE3 variant's
// 128-bit and 256-bit kernels.
const char* const kConversionNames[] = {"variant 0 (generic)", "variant 1 (SSE)", "variant 2 (SSE2)",
                                        "variant 3 (SSE3)",    "variant 4 (SSSE3)", "dispatched",
                                        "SSSE3 128-bit kernel", "SSSE3 256-bit kernel"};

ConvertYuv422ToBgraFn ToBgraOf(int which)
{
    switch (which) {
    case 5: return &ConvertYuv422ToBgra;
    case 6: return &ConvertYuv422ToBgraSsse3Xmm;
    case 7: return &ConvertYuv422ToBgraSsse3Ymm;
    default: return kToBgra[which];
    }
}

ConvertBgraToYuv422Fn ToYuvOf(int which)
{
    switch (which) {
    case 5: return &ConvertBgraToYuv422;
    case 6: return &ConvertBgraToYuv422Ssse3Xmm;
    case 7: return &ConvertBgraToYuv422Ssse3Ymm;
    default: return kToYuv[which];
    }
}

// The targets apply to what the dispatch runs on this processor (what the
// engine's frame operations call): YUY2 -> BGRA within 1.2x libyuv, BGRA ->
// YUY2 within 1.3x.
Target ConversionTarget(int which, double ratio) { return which == 5 ? RatioAtMost(ratio) : Target{}; }

bool Unrunnable(benchmark::State& state, int which)
{
    if (which == 7 && !ProcessorHasAvx2()) {
        state.SkipWithError("the processor lacks AVX2");
        return true;
    }
    return false;
}

// YUY2 -> ARGB (B, G, R, A in memory).
void BM_Yuy2ToBgra(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    if (Unrunnable(state, which)) return;
    InitCpuDispatch();
    Block yuv(kFrameBytes), bgra(kOverlayBytes), ref(kOverlayBytes);
    const ConvertYuv422ToBgraFn convert = ToBgraOf(which);
    auto core = [&] { convert(yuv.p, 2 * kWidth, bgra.p, 4 * kWidth, kWidth, kHeight, 255); };
    const std::string name = std::string("YUY2 -> BGRA 720x576, ") + kConversionNames[which];
#if defined(QM_HAVE_LIBYUV)
    Compare(state, name, "libyuv YUY2ToARGB", ConversionTarget(which, 1.2), core,
            [&] { libyuv::YUY2ToARGB(yuv.p, 2 * kWidth, ref.p, 4 * kWidth, kWidth, kHeight); });
#else
    Alone(state, name, Target{}, core);
#endif
}
BENCHMARK(BM_Yuy2ToBgra)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// Frames in a ring, as the engine's pools hand them out: each call converts
// the next frame of its own ring of 24 (about 60 MB for each side, beyond the
// L2 and the shared L3 of the machines measured on), so that the pictures
// come from memory and the results go back to it. Arguments as above, for the
// dispatched entry and the SSSE3 variant's two kernels.
constexpr int kRingFrames = 24;

struct FrameRing {
    FrameRing()
    {
        for (int i = 0; i < kRingFrames; ++i) {
            yuv.emplace_back(new Block(kFrameBytes));
            bgra.emplace_back(new Block(kOverlayBytes));
        }
    }
    // The frame for the next call, in turn.
    int Next()
    {
        const int i = next;
        next = (next + 1) % kRingFrames;
        return i;
    }
    std::vector<std::unique_ptr<Block>> yuv, bgra;
    int next = 0;
};

void BM_Yuy2ToBgraRing(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    if (Unrunnable(state, which)) return;
    InitCpuDispatch();
    FrameRing mine;
    const ConvertYuv422ToBgraFn convert = ToBgraOf(which);
    auto core = [&] {
        const int i = mine.Next();
        convert(mine.yuv[i]->p, 2 * kWidth, mine.bgra[i]->p, 4 * kWidth, kWidth, kHeight, 255);
    };
    const std::string name =
        std::string("YUY2 -> BGRA 720x576, ring of ") + std::to_string(kRingFrames) + ", " + kConversionNames[which];
#if defined(QM_HAVE_LIBYUV)
    FrameRing theirs;
    Compare(state, name, "libyuv YUY2ToARGB", ConversionTarget(which, 1.2), core, [&] {
        const int i = theirs.Next();
        libyuv::YUY2ToARGB(theirs.yuv[i]->p, 2 * kWidth, theirs.bgra[i]->p, 4 * kWidth, kWidth, kHeight);
    });
#else
    Alone(state, name, Target{}, core);
#endif
}
BENCHMARK(BM_Yuy2ToBgraRing)->DenseRange(5, 7)->Unit(benchmark::kMicrosecond);

// ARGB -> YUY2.
void BM_BgraToYuy2(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    if (Unrunnable(state, which)) return;
    InitCpuDispatch();
    Block bgra(kOverlayBytes), yuv(kFrameBytes), ref(kFrameBytes);
    const ConvertBgraToYuv422Fn convert = ToYuvOf(which);
    auto core = [&] { convert(bgra.p, 4 * kWidth, yuv.p, 2 * kWidth, kWidth, kHeight); };
    const std::string name = std::string("BGRA -> YUY2 720x576, ") + kConversionNames[which];
#if defined(QM_HAVE_LIBYUV)
    Compare(state, name, "libyuv ARGBToYUY2", ConversionTarget(which, 1.3), core,
            [&] { libyuv::ARGBToYUY2(bgra.p, 4 * kWidth, ref.p, 2 * kWidth, kWidth, kHeight); });
#else
    Alone(state, name, Target{}, core);
#endif
}
BENCHMARK(BM_BgraToYuy2)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

const char* InterpolationName(int interpolation)
{
    switch (interpolation) {
    case kInterpNearest: return "nearest";
    case kInterpLinear: return "linear";
    case kInterpCubic: return "cubic";
    default: return "super-sampling";
    }
}

// Linear resize 720 x 576 -> 720 x 576 as two fields (the engine's frame mode 1).
void BM_LinearResizeTwoFields(benchmark::State& state)
{
    const int v = static_cast<int>(state.range(0));
    const int interp = static_cast<int>(state.range(1));
    Block src(kFrameBytes), dst(kFrameBytes);
    const int step = 2 * kWidth;
    Alone(state, VariantName("4:2:2 resize 720x576 -> 720x576 by fields", v) + ", " + InterpolationName(interp),
          Target{}, [&] {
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
    Alone(state, VariantName("4:2:2 resize 720x576 -> 360x288 by fields, linear", v), Target{}, [&] {
        for (int field = 0; field < 2; ++field) {
            kResize[v](src.p + field * step, kWidth, kHeight / 2, 2 * step, 0, 0, kWidth, kHeight / 2,
                       dst.p + field * step, 2 * step, kWidth / 2, kHeight / 4, 0.5, 0.5, kInterpLinear);
        }
    });
}
BENCHMARK(BM_LinearResizeHalfTwoFields)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// What a conversion or resize wrapper pays for the dispatch: InitCpuDispatch
// with its kept outcome, and the detection it keeps (the identification
// instruction traps under a hypervisor).
void BM_DispatchDetection(benchmark::State& state)
{
    InitCpuDispatch();
    if (state.range(0) == 0) {
        Alone(state, "InitCpuDispatch, outcome kept", Target{}, [] { benchmark::DoNotOptimize(InitCpuDispatch()); });
    } else {
        Alone(state, "processor detection (GetCpuType, IsGenuineIntel)", Target{}, [] {
            benchmark::DoNotOptimize(GetCpuType());
            benchmark::DoNotOptimize(IsGenuineIntel());
        });
    }
}
BENCHMARK(BM_DispatchDetection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Fills of one 4:2:2 frame against memset. Argument: 0 FillSse2, 1 FillMmx,
// 2 ZeroBytesSsse3, 3 ZeroBytesSse2, 4 ZeroBytes (generic).
void BM_Fill829440(benchmark::State& state)
{
    static const char* const names[] = {"CFastMemory::FillSse2", "CFastMemory::FillMmx", "ZeroBytesSsse3",
                                        "ZeroBytesSse2", "ZeroBytes"};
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
    Compare(state, std::string(names[which]) + ", 829,440 bytes", "memset", Target{}, core,
            [&] { std::memset(b.p, which < 2 ? 0x10 : 0, kFrameBytes); });
}
BENCHMARK(BM_Fill829440)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Copies of one 4:2:2 frame against memcpy. Argument: 0 CopySse2, 1 CopyMmx,
// 2 Copy32Ssse3, 3 Copy32Sse3, 4 Copy32Sse2, 5 Copy32Sse, 6 Copy32 (generic).
void BM_Copy829440(benchmark::State& state)
{
    static const char* const names[] = {"CFastMemory::CopySse2", "CFastMemory::CopyMmx", "Copy32Ssse3", "Copy32Sse3",
                                        "Copy32Sse2",            "Copy32Sse",            "Copy32"};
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
    Compare(state, std::string(names[which]) + ", 829,440 bytes", "memcpy", Target{}, core,
            [&] { std::memcpy(b.p, src.p, kFrameBytes); });
}
BENCHMARK(BM_Copy829440)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace
