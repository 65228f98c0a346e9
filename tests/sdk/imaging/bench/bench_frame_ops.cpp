// Timings of the frame operations that run on every output frame, beside
// libyuv's ARGBBlend and memcpy where the work is comparable. The "x_ref"
// counter is our time divided by the reference's time on the same frame.

#include <benchmark/benchmark.h>
#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/ops/BlendKernels.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

constexpr int kW = 720, kH = 576;
constexpr size_t kFrame422 = kW * kH * 2;
constexpr size_t kFrame32 = kW * kH * 4;

struct Buffer {
    explicit Buffer(size_t n) : size(n), data(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {
        std::memset(data, 0, n);
    }
    ~Buffer() { std::free(data); }
    size_t size;
    uint8_t* data;
};

void RandomBytes(uint8_t* p, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t v = rng();
        std::memcpy(p + i, &v, 4);
    }
}

void SetAlpha(uint8_t* overlay, uint8_t alpha) {
    for (size_t i = 3; i < kFrame32; i += 4) overlay[i] = alpha;
}

// Mean seconds per call of fn over enough calls to last ~50 ms.
template <typename Fn>
double SecondsPerCall(Fn fn) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 5; ++i) fn();
    int calls = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        for (int i = 0; i < 10; ++i) fn();
        calls += 10;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(50));
    return std::chrono::duration<double>(now - start).count() / calls;
}

// libyuv's ARGBBlend of a whole 32-bit frame (without libyuv: a memcpy of
// the overlay frame stands in).
double LibyuvBlendSeconds() {
    static const double seconds = [] {
        Buffer over(kFrame32), under(kFrame32), out(kFrame32);
        RandomBytes(over.data, over.size, 1);
        RandomBytes(under.data, under.size, 2);
        return SecondsPerCall([&] {
#if defined(QM_HAVE_LIBYUV)
            libyuv::ARGBBlend(over.data, 4 * kW, under.data, 4 * kW, out.data, 4 * kW, kW, kH);
#else
            std::memcpy(out.data, over.data, kFrame32);
#endif
            benchmark::DoNotOptimize(out.data);
        });
    }();
    return seconds;
}

double MemcpySeconds(size_t bytes) {
    Buffer a(bytes), b(bytes);
    RandomBytes(a.data, bytes, 3);
    return SecondsPerCall([&] {
        std::memcpy(b.data, a.data, bytes);
        benchmark::DoNotOptimize(b.data);
    });
}

void ReportRatio(benchmark::State& state, double ours, double reference) {
    state.counters["ms"] = ours * 1e3;
    state.counters["ref_ms"] = reference * 1e3;
    state.counters["x_ref"] = ours / reference;
}

void BlendOverlay(benchmark::State& state, uint8_t alpha) {
    Buffer overlay(kFrame32), frame(kFrame422);
    RandomBytes(overlay.data, overlay.size, 4);
    SetAlpha(overlay.data, alpha);
    RandomBytes(frame.data, frame.size, 5);
    CVideoImageOps ops;
    const BlendOverArgs args{overlay.data, kW, kH, 4 * kW, 0, 0, kW, kH, frame.data, 2 * kW, kW, kH, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops.BlendArgbOver422(args));
        benchmark::ClobberMemory();
    }
    ReportRatio(state, SecondsPerCall([&] { ops.BlendArgbOver422(args); }), LibyuvBlendSeconds());
}

void BM_BlendArgbOver422_Opaque(benchmark::State& state) { BlendOverlay(state, 255); }
void BM_BlendArgbOver422_HalfAlpha(benchmark::State& state) { BlendOverlay(state, 128); }
void BM_BlendArgbOver422_Transparent(benchmark::State& state) { BlendOverlay(state, 0); }

// The 128-bit row kernel alone (what processors without AVX2 run).
void BM_BlendOverlayRowsSse2_Opaque(benchmark::State& state) {
    Buffer overlay(kFrame32), frame(kFrame422);
    RandomBytes(overlay.data, overlay.size, 4);
    SetAlpha(overlay.data, 255);
    RandomBytes(frame.data, frame.size, 5);
    auto run = [&] { qm::imaging::ops::BlendOverlayRowsSse2(overlay.data, 4 * kW, frame.data, 2 * kW, kW / 8, kH); };
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    ReportRatio(state, SecondsPerCall(run), LibyuvBlendSeconds());
}

#if defined(QM_HAVE_LIBYUV)
void BM_LibyuvARGBBlend(benchmark::State& state) {
    Buffer over(kFrame32), under(kFrame32), out(kFrame32);
    RandomBytes(over.data, over.size, 1);
    RandomBytes(under.data, under.size, 2);
    for (auto _ : state) {
        libyuv::ARGBBlend(over.data, 4 * kW, under.data, 4 * kW, out.data, 4 * kW, kW, kH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LibyuvARGBBlend)->Unit(benchmark::kMicrosecond);
#endif

void BM_CopyRect422_WholeFrame(benchmark::State& state) {
    Buffer src(kFrame422), dst(kFrame422);
    RandomBytes(src.data, src.size, 6);
    CVideoImageOps ops;
    const RectCopyArgs args{src.data, kW, kH, 2 * kW, 0, 0, kW, kH, nullptr, dst.data, 2 * kW, kW, kH, 0, 0,
                            nullptr, nullptr};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops.CopyRect422(args));
        benchmark::ClobberMemory();
    }
    ReportRatio(state, SecondsPerCall([&] { ops.CopyRect422(args); }), MemcpySeconds(kFrame422));
}

void BM_FastMemory_CopySse2_Frame(benchmark::State& state) {
    Buffer src(kFrame422), dst(kFrame422);
    RandomBytes(src.data, src.size, 7);
    CFastMemory fast;
    for (auto _ : state) {
        fast.CopySse2(dst.data, src.data, kFrame422 / 4);
        benchmark::ClobberMemory();
    }
    ReportRatio(state, SecondsPerCall([&] { fast.CopySse2(dst.data, src.data, kFrame422 / 4); }),
                MemcpySeconds(kFrame422));
}

void BM_Deinterlace3Line(benchmark::State& state) {
    Buffer src(kFrame422), dst(kFrame422);
    RandomBytes(src.data, src.size, 8);
    CVideoImageOps ops;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops.Deinterlace3Line(dst.data, src.data, 2 * kW, 2 * kW, 2 * kW, kH));
        benchmark::ClobberMemory();
    }
    ReportRatio(state, SecondsPerCall([&] { ops.Deinterlace3Line(dst.data, src.data, 2 * kW, 2 * kW, 2 * kW, kH); }),
                MemcpySeconds(kFrame422));
}

void BM_CopyFlipVertical422(benchmark::State& state) {
    Buffer src(kFrame422), dst(kFrame422);
    RandomBytes(src.data, src.size, 9);
    CVideoImageOps ops;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops.CopyFlipVertical422(src.data, 2 * kW, dst.data, 2 * kW, kW, kH));
        benchmark::ClobberMemory();
    }
    ReportRatio(state, SecondsPerCall([&] { ops.CopyFlipVertical422(src.data, 2 * kW, dst.data, 2 * kW, kW, kH); }),
                MemcpySeconds(kFrame422));
}

void BM_AlphaBlend422(benchmark::State& state) {
    Buffer a(kFrame422), b(kFrame422), d(kFrame422), alpha(kFrame422);
    RandomBytes(a.data, a.size, 10);
    RandomBytes(b.data, b.size, 11);
    RandomBytes(alpha.data, alpha.size, 12);
    CVideoImageOps ops;
    auto run = [&] {
        return ops.AlphaBlend422(a.data, b.data, d.data, reinterpret_cast<const uint16_t*>(alpha.data), kW, kH, 2 * kW);
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(run());
        benchmark::ClobberMemory();
    }
    ReportRatio(state, SecondsPerCall(run), LibyuvBlendSeconds());
}

void BM_DrawMosaicRects(benchmark::State& state) {
    Buffer frame(kFrame422);
    RandomBytes(frame.data, frame.size, 13);
    const MosaicRectangle rects[2] = {{100, 299, 100, 399, 20, 20}, {300, 575, 400, 719, 8, 8}};
    CVideoImageOps ops;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops.DrawMosaicRects(frame.data, 2 * kW, rects, 2, kW, kH));
        benchmark::ClobberMemory();
    }
}

// One output frame's composition: black fills of the five work frames, the
// background copy, one DVE window resize with its copy into the frame (when
// the core's resize is built) and the overlay blend.
void BM_FrameComposition(benchmark::State& state) {
    Buffer out(kFrame422), scratchA(kFrame32), cardScratch(kFrame422), mediaScratch(kFrame422), fitted(kFrame422);
    Buffer background(kFrame422), media(kFrame422), overlay(kFrame32);
    RandomBytes(background.data, background.size, 14);
    RandomBytes(media.data, media.size, 15);
    RandomBytes(overlay.data, overlay.size, 16);
    SetAlpha(overlay.data, 200);
    CFastMemory fast;
    CVideoImageOps ops;
    auto compose = [&] {
        const uint32_t black = 0x80108010;
        fast.FillSse2(out.data, black, kFrame422 / 4);
        fast.FillSse2(scratchA.data, black, kFrame422 / 4);
        fast.FillSse2(cardScratch.data, black, kFrame422 / 4);
        fast.FillSse2(mediaScratch.data, black, kFrame422 / 4);
        fast.FillSse2(fitted.data, black, kFrame422 / 4);
        fast.CopySse2(out.data, background.data, kFrame422 / 4);
        // DVE window: the whole media picture into 360 x 288 at (180, 144).
        ops.ResizeFrame422({media.data, kW, kH, 2 * kW, 0, 0, kW, kH, scratchA.data, 2 * 360, 360, 288, 1, 2});
        ops.CopyRect422({scratchA.data, 360, 288, 2 * 360, 0, 0, 360, 288, nullptr, out.data, 2 * kW, kW, kH, 180, 144,
                         nullptr, nullptr});
        ops.BlendArgbOver422({overlay.data, kW, kH, 4 * kW, 0, 0, kW, kH, out.data, 2 * kW, kW, kH, 0, 0});
    };
    for (auto _ : state) {
        compose();
        benchmark::ClobberMemory();
    }
    state.counters["ms"] = SecondsPerCall(compose) * 1e3;
    state.SetLabel("fills, copies, resize, blend");
}

void BM_AudioFrameOps(benchmark::State& state) {
    int16_t frame[2 * CVideoImageOps::kAudioSamplesPerFrame];
    std::mt19937 rng(17);
    for (int16_t& s : frame) s = static_cast<int16_t>(rng());
    CVideoImageOps ops;
    for (auto _ : state) {
        float l, r;
        int inverted;
        ops.DetectAudioPhaseInversion(frame, &inverted);
        ops.MixAudioChannels(frame, 3, 0);
        ops.ApplyAudioGain(frame, -1.0f, -1.0f);
        ops.MeasureAudioRms(frame, 0, &l, &r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(inverted);
    }
}

}  // namespace

BENCHMARK(BM_BlendArgbOver422_Opaque)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendArgbOver422_HalfAlpha)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendArgbOver422_Transparent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendOverlayRowsSse2_Opaque)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlphaBlend422)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyRect422_WholeFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastMemory_CopySse2_Frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Deinterlace3Line)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyFlipVertical422)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawMosaicRects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameComposition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AudioFrameOps)->Unit(benchmark::kMicrosecond);
