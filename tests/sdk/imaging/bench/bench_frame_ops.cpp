// Timings of the frame operations that run on every output frame, beside
// libyuv's ARGBBlend and memcpy where the work is comparable, timed
// alternately with their reference in the same iterations (BenchCompare.h).

#include <benchmark/benchmark.h>
#if defined(QM_HAVE_LIBYUV)
#include <libyuv.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/ops/BlendKernels.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/bench/BenchCompare.h"

namespace {

using namespace imaging_bench;

// Times imaging operations on packed 720 x 576 pictures of seeded random bytes, and a chain of
// audio operations on one audio frame. A benchmark function first allocates and fills its frames
// and builds the arguments, then hands a lambda holding only the operation to Compare or Alone,
// which keeps the setup out of the measured callable. Blends run beside a BlendReference and
// copies beside a CopyReference; both own their frames, so neither side changes the other's data.
// The mosaic and audio benchmarks have no reference and go through Alone.
constexpr int kW = 720, kH = 576;
// 4:2:2 takes 2 bytes a pixel, so a frame is 720 * 576 * 2 = 829,440 bytes.
constexpr size_t kFrame422 = kW * kH * 2;
constexpr size_t kFrame32 = kW * kH * 4;

struct Buffer {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
    // bytes would become 128, while both frame sizes already divide by 64.
    explicit Buffer(size_t n) : size(n), data(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {
        // Writing the block here also touches its pages before any timing starts.
        std::memset(data, 0, n);
    }
    ~Buffer() { std::free(data); }
    // The destructor frees data, so a copy would free the same block twice.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    size_t size;
    uint8_t* data;
};

// The same seed gives the same bytes on each run. Writes go 4 bytes at a time, so n must be a
// multiple of 4 or the last one would pass the end.
void RandomBytes(uint8_t* p, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t v = rng();
        std::memcpy(p + i, &v, 4);
    }
}

// Alpha is the fourth byte of a pixel. The bound is fixed at kFrame32, so the overlay must be a
// whole 32-bit frame, and the call must follow RandomBytes, which would overwrite the alpha.
void SetAlpha(uint8_t* overlay, uint8_t alpha) {
    for (size_t i = 3; i < kFrame32; i += 4) overlay[i] = alpha;
}

// libyuv's ARGBBlend of a whole 32-bit frame, the reference of the blends
// (without libyuv: a memcpy of the overlay frame stands in).
struct BlendReference {
    // The overlay keeps its random alpha whatever alpha the benchmark sets in its own, so the
    // reference does the same work for the opaque, half and transparent cases.
    BlendReference() : over(kFrame32), under(kFrame32), out(kFrame32) {
        RandomBytes(over.data, over.size, 1);
        RandomBytes(under.data, under.size, 2);
    }
    void operator()() {
#if defined(QM_HAVE_LIBYUV)
        libyuv::ARGBBlend(over.data, 4 * kW, under.data, 4 * kW, out.data, 4 * kW, kW, kH);
#else
        std::memcpy(out.data, over.data, kFrame32);
#endif
    }
    Buffer over, under, out;
};
#if defined(QM_HAVE_LIBYUV)
const char* const kBlendReferenceName = "libyuv ARGBBlend";
#else
// The figure is kFrame32 written out, so it has to be changed by hand with kW or kH.
const char* const kBlendReferenceName = "memcpy of 1,658,880 bytes";
#endif

// memcpy of a frame, the reference of the copies.
struct CopyReference {
    explicit CopyReference(size_t bytes) : a(bytes), b(bytes) { RandomBytes(a.data, bytes, 3); }
    void operator()() { std::memcpy(b.data, a.data, a.size); }
    Buffer a, b;
};

// Seeds 4 and 5 are fixed, so the three callers differ in alpha alone. The frame is both
// background and destination: later iterations blend over the result of earlier ones.
void BlendOverlay(benchmark::State& state, uint8_t alpha, const char* name) {
    Buffer overlay(kFrame32), frame(kFrame422);
    RandomBytes(overlay.data, overlay.size, 4);
    SetAlpha(overlay.data, alpha);
    RandomBytes(frame.data, frame.size, 5);
    CVideoImageOps ops;
    const BlendOverArgs args{overlay.data, kW, kH, 4 * kW, 0, 0, kW, kH, frame.data, 2 * kW, kW, kH, 0, 0};
    BlendReference reference;
    Compare(state, name, kBlendReferenceName, Target{}, [&] { ops.BlendArgbOver422(args); }, reference);
}

void BM_BlendArgbOver422_Opaque(benchmark::State& state) {
    BlendOverlay(state, 255, "BlendArgbOver422 720x576, opaque");
}
void BM_BlendArgbOver422_HalfAlpha(benchmark::State& state) {
    BlendOverlay(state, 128, "BlendArgbOver422 720x576, alpha 128");
}
void BM_BlendArgbOver422_Transparent(benchmark::State& state) {
    BlendOverlay(state, 0, "BlendArgbOver422 720x576, transparent");
}

// The 128-bit row kernel alone (what processors without AVX2 run).
void BM_BlendOverlayRowsSse2_Opaque(benchmark::State& state) {
    Buffer overlay(kFrame32), frame(kFrame422);
    RandomBytes(overlay.data, overlay.size, 4);
    SetAlpha(overlay.data, 255);
    RandomBytes(frame.data, frame.size, 5);
    BlendReference reference;
    // The width is given in groups of 8 pixels, 720 / 8 = 90. The seeds match BlendOverlay's, so
    // this time can be set beside the opaque BlendArgbOver422.
    Compare(state, "BlendOverlayRowsSse2 720x576, opaque", kBlendReferenceName, Target{},
            [&] { qm::imaging::ops::BlendOverlayRowsSse2(overlay.data, 4 * kW, frame.data, 2 * kW, kW / 8, kH); },
            reference);
}

void BM_CopyRect422_WholeFrame(benchmark::State& state) {
    Buffer src(kFrame422), dst(kFrame422);
    RandomBytes(src.data, src.size, 6);
    CVideoImageOps ops;
    const RectCopyArgs args{src.data, kW, kH, 2 * kW, 0, 0, kW, kH, nullptr, dst.data, 2 * kW, kW, kH, 0, 0,
                            nullptr, nullptr};
    Compare(state, "CopyRect422 720x576", "memcpy", Target{}, [&] { ops.CopyRect422(args); },
            CopyReference(kFrame422));
}

void BM_FastMemory_CopySse2_Frame(benchmark::State& state) {
    Buffer src(kFrame422), dst(kFrame422);
    RandomBytes(src.data, src.size, 7);
    CFastMemory fast;
    // The count is in 32-bit words: 829,440 / 4 = 207,360.
    Compare(state, "CFastMemory::CopySse2 720x576 4:2:2", "memcpy", Target{},
            [&] { fast.CopySse2(dst.data, src.data, kFrame422 / 4); }, CopyReference(kFrame422));
}

void BM_Deinterlace3Line(benchmark::State& state) {
    Buffer src(kFrame422), dst(kFrame422);
    RandomBytes(src.data, src.size, 8);
    CVideoImageOps ops;
    // The destination comes first here, whereas CopyFlipVertical422 below takes the source first.
    Compare(state, "Deinterlace3Line 720x576", "memcpy", Target{},
            [&] { ops.Deinterlace3Line(dst.data, src.data, 2 * kW, 2 * kW, 2 * kW, kH); }, CopyReference(kFrame422));
}

void BM_CopyFlipVertical422(benchmark::State& state) {
    Buffer src(kFrame422), dst(kFrame422);
    RandomBytes(src.data, src.size, 9);
    CVideoImageOps ops;
    Compare(state, "CopyFlipVertical422 720x576", "memcpy", Target{},
            [&] { ops.CopyFlipVertical422(src.data, 2 * kW, dst.data, 2 * kW, kW, kH); }, CopyReference(kFrame422));
}

void BM_AlphaBlend422(benchmark::State& state) {
    // The alpha plane has one 16-bit value a pixel, which makes it as large as a 4:2:2 frame. Its
    // random bytes spread the values over the whole 16-bit range.
    Buffer a(kFrame422), b(kFrame422), d(kFrame422), alpha(kFrame422);
    RandomBytes(a.data, a.size, 10);
    RandomBytes(b.data, b.size, 11);
    RandomBytes(alpha.data, alpha.size, 12);
    CVideoImageOps ops;
    BlendReference reference;
    Compare(state, "AlphaBlend422 720x576", kBlendReferenceName, Target{},
            [&] {
                ops.AlphaBlend422(a.data, b.data, d.data, reinterpret_cast<const uint16_t*>(alpha.data), kW, kH,
                                  2 * kW);
            },
            reference);
}

void BM_DrawMosaicRects(benchmark::State& state) {
    Buffer frame(kFrame422);
    RandomBytes(frame.data, frame.size, 13);
    const MosaicRectangle rects[2] = {{100, 299, 100, 399, 20, 20}, {300, 575, 400, 719, 8, 8}};
    CVideoImageOps ops;
    // The frame is worked on in place and not refilled, so after the first call the input is
    // already a mosaic.
    Alone(state, "DrawMosaicRects, two rectangles", Target{},
          [&] { ops.DrawMosaicRects(frame.data, 2 * kW, rects, 2, kW, kH); });
}

void BM_AudioFrameOps(benchmark::State& state) {
    // Two values a sample, one for each channel.
    int16_t frame[2 * CVideoImageOps::kAudioSamplesPerFrame];
    std::mt19937 rng(17);
    for (int16_t& s : frame) s = static_cast<int16_t>(rng());
    CVideoImageOps ops;
    // The samples are not refilled between iterations, so what a call changes in them carries over
    // to the next.
    Alone(state, "audio frame: phase, mix, gain, level", Target{}, [&] {
        float l, r;
        int inverted;
        ops.DetectAudioPhaseInversion(frame, &inverted);
        ops.MixAudioChannels(frame, 3, 0);
        ops.ApplyAudioGain(frame, -1.0f, -1.0f);
        ops.MeasureAudioRms(frame, 0, &l, &r);
        // Nothing else reads these results; this keeps the compiler from treating them as unused.
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(inverted);
    });
}

}  // namespace

// The unit affects only how times are reported, not how long a benchmark runs.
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
BENCHMARK(BM_AudioFrameOps)->Unit(benchmark::kMicrosecond);
