// The video write thread's composition of one output picture at 720 x 576
// (ComposeOutputPicture, on this one thread): the media picture over the
// whole frame with the graphics overlay empty, a caption band, fully opaque
// or switched off, a DVE window of the media picture over the background,
// and a 704-pixel-wide media picture resized to the frame; the last two also
// with their frames cycling through memory. The 704-pixel composition's two
// passes (the media resized into the output frame, the overlay blended over
// it) are also timed alone beside the same floor, to show where its time
// goes. The overlay frames come as the owner's copy thread makes them,
// with the rows that hold alpha found in the copy, so the blend reads only
// those; the copy itself is timed beside a plain copy.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk/engine/OutputComposition.h"
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/ops/BlendKernels.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/bench/BenchCompare.h"

namespace {

using namespace imaging_bench;

constexpr int kW = 720, kH = 576;
constexpr DWORD kFrame422 = kW * kH * 2;
constexpr size_t kFrame32 = kW * kH * 4;
// The composition's budget on one core (every kind of picture).
constexpr double kWholeFrameMicros = 200.0;

// Frames in the engine come from pools: a ring of this many sets of source
// and output frames (about 66 MB) cycles through more memory than the
// second- and third-level caches hold, so that every call finds its
// pictures in memory, as a run of frames does; a ring of 1 keeps them in the
// caches. The floor beside a composition takes the set half a ring away.
constexpr int kColdRing = 16;

struct Buffer {
    explicit Buffer(size_t n) : data(static_cast<BYTE*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {
        std::mt19937 rng(static_cast<unsigned>(n));
        uint32_t x = rng() | 1u;
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            data[i] = static_cast<BYTE>(16 + x % 220);
        }
    }
    ~Buffer() { std::free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    BYTE* data;
};

enum class Overlay { Transparent, Caption, Opaque, Off };

// Alpha of the overlay's pixels: none, a caption band (lines 200 to 321,
// columns 72 to 647, as the caption demonstration draws it), or all.
void SetOverlayAlpha(BYTE* overlay, Overlay kind) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool band = y >= 200 && y < 322 && x >= 72 && x < 648;
            overlay[4 * (static_cast<size_t>(y) * kW + x) + 3] =
                kind == Overlay::Opaque || (kind == Overlay::Caption && band) ? 255 : 0;
        }
}

// One set of the frames a composition reads and writes. The overlay frame
// is made as the copy thread makes it from the drawn picture, which finds
// the rows holding alpha.
struct FrameSet {
    explicit FrameSet(Overlay kind)
        : output(kFrame422), captured(kFrame422), media(kFrame422), background(kFrame422), overlay(kFrame32) {
        Buffer drawn(kFrame32);
        SetOverlayAlpha(drawn.data, kind);
        rows = qm::imaging::ops::CopyOverlayFindRows(overlay.data, drawn.data, kW, kH);
    }
    Buffer output, captured, media, background, overlay;
    qm::imaging::ops::OverlayRows rows{0, 0};
};

struct Setting {
    Overlay overlay = Overlay::Caption;
    bool dveWindow = false;
    int mediaWidth = kW;  // the media picture's width (576 lines)
    int ring = 1;         // frame sets cycled through
};

// What a composition cannot go below: only the bytes it must move, with no
// arithmetic. The DVE window: the background copied into the output frame
// around the window and the window's bytes written, the media picture and
// the overlay's rows with alpha read once. Media of another size over the whole frame: the media picture
// copied into the output frame, the overlay's rows with alpha read once.
__attribute__((noinline)) void ReadOnce(const BYTE* p, size_t bytes) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    const auto* v = reinterpret_cast<const __m128i*>(p);
    for (size_t i = 0; i + 4 <= bytes / 16; i += 4) {
        a = _mm_or_si128(a, _mm_load_si128(v + i));
        b = _mm_or_si128(b, _mm_load_si128(v + i + 1));
        c = _mm_or_si128(c, _mm_load_si128(v + i + 2));
        d = _mm_or_si128(d, _mm_load_si128(v + i + 3));
    }
    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    benchmark::DoNotOptimize(all);
}

void FloorOf(FrameSet& f, const Setting& setting) {
    if (setting.dveWindow) {
        // Lines 144 to 431 hold the window, columns 180 to 539.
        constexpr size_t pitch = 2 * kW, above = pitch * 144, below = pitch * 432;
        std::memcpy(f.output.data, f.background.data, above);
        for (size_t row = above; row < below; row += pitch) {
            std::memcpy(f.output.data + row, f.background.data + row, 2 * 180);
            std::memset(f.output.data + row + 2 * 180, 0x80, 2 * 360);
            std::memcpy(f.output.data + row + 2 * 540, f.background.data + row + 2 * 540, 2 * 180);
        }
        std::memcpy(f.output.data + below, f.background.data + below, kFrame422 - below);
        ReadOnce(f.media.data, kFrame422);
    } else {
        std::memcpy(f.output.data, f.media.data, static_cast<size_t>(setting.mediaWidth) * kH * 2);
    }
    if (setting.overlay != Overlay::Off)
        ReadOnce(f.overlay.data + static_cast<size_t>(f.rows.first) * kW * 4,
                 static_cast<size_t>(f.rows.end - f.rows.first) * kW * 4);
    benchmark::ClobberMemory();
}

// withFloor: timed beside the floor of its bytes (the summary's reference).
void Compose(benchmark::State& state, const std::string& name, const Setting& setting, Target target,
             bool withFloor = false) {
    // The thread's own work frames stay; sources and outputs cycle.
    Buffer scratch(2 * kFrame422), mediaScratch(kFrame422), fitted(kFrame422), cardScratch(kFrame422),
        capturedCopy(kFrame422);
    std::vector<std::unique_ptr<FrameSet>> sets;
    for (int i = 0; i < setting.ring; ++i) sets.push_back(std::make_unique<FrameSet>(setting.overlay));
    MediaFrameRect dveSource{0, 0, 0, 0};
    OutputCompositionInput in;
    std::memset(&in, 0, sizeof in);
    in.nOutputWidth = in.nInputWidth = in.nPreviewWidth = kW;
    in.nMediaWidth = setting.mediaWidth;
    in.nOutputHeight = in.nInputHeight = in.nPreviewHeight = in.nMediaHeight = kH;
    in.bMediaPlayback = 1;
    in.pMediaDveSource = &dveSource;
    in.rcMediaDveDest = MediaFrameRect{0, 0, kW, kH};
    in.rcCapturedDveDest = MediaFrameRect{0, 0, kW, kH};
    in.rcFitted = MediaFrameRect{0, 0, kW, kH};
    in.nOverlayMode = 1;
    in.bOverlayEnabled = setting.overlay == Overlay::Off ? 0 : 1;
    if (setting.dveWindow) {
        in.bMediaDve = 1;
        in.rcMediaDveDest = MediaFrameRect{180, 144, 540, 432};
    }
    OutputCompositionResult result{};
    bool gaveOutput = true;
    int next = 0;
    auto compose = [&] {
        FrameSet& f = *sets[next];
        next = (next + 1) % setting.ring;
        in.pCaptured = f.captured.data;
        in.pMedia = f.media.data;
        in.pOverlay = f.overlay.data;
        in.nOverlayRowsWidth = kW;
        in.nOverlayRowsHeight = kH;
        in.nOverlayFirstRow = f.rows.first;
        in.nOverlayEndRow = f.rows.end;
        in.pBackground = f.background.data;
        const OutputCompositionWork work{f.output.data, scratch.data, mediaScratch.data, fitted.data,
                                         cardScratch.data, capturedCopy.data, kFrame422};
        ComposeOutputPicture(in, work, &result);
        gaveOutput = gaveOutput && result.pCardPicture == f.output.data;
    };
    int floorNext = setting.ring / 2;
    auto floor = [&] {
        FloorOf(*sets[floorNext], setting);
        floorNext = (floorNext + 1) % setting.ring;
    };
    if (withFloor)
        Compare(state, name, "floor: its bytes copied and read", target, compose, floor);
    else
        Alone(state, name, target, compose);
    if (!gaveOutput) state.SkipWithError("the composition did not give the output frame");
}

// One pass of a composition alone, as the composition calls it: of the
// 704-pixel one, the media picture resized straight into the output frame
// (linear, whole frame) or the caption overlay blended over the output
// frame; of the DVE window's, the background copied around the window or
// the media picture resized by fields into it (straight into the output
// frame here, where the composition goes through its scratch frame).
enum class Pass { Resize, Blend, DveBackground, DveResize };

void PassAlone(benchmark::State& state, const std::string& name, Pass pass, int ring) {
    const bool dve = pass == Pass::DveBackground || pass == Pass::DveResize;
    const Setting setting{Overlay::Caption, dve, dve ? kW : 704, ring};
    std::vector<std::unique_ptr<FrameSet>> sets;
    for (int i = 0; i < ring; ++i) sets.push_back(std::make_unique<FrameSet>(setting.overlay));
    bool done = true;
    int next = 0;
    auto ours = [&] {
        FrameSet& f = *sets[next];
        next = (next + 1) % ring;
        if (pass == Pass::DveBackground) {
            constexpr size_t pitch = 2 * kW, above = pitch * 144, below = pitch * 432;
            std::memcpy(f.output.data, f.background.data, above);
            for (size_t row = above; row < below; row += pitch) {
                std::memcpy(f.output.data + row, f.background.data + row, 2 * 180);
                std::memcpy(f.output.data + row + 2 * 540, f.background.data + row + 2 * 540, 2 * 180);
            }
            std::memcpy(f.output.data + below, f.background.data + below, kFrame422 - below);
        } else if (pass == Pass::DveResize) {
            FrameResizeArgs a{f.media.data, kW,  kH,  2 * kW, 0, 0, kW, kH, f.output.data + 144 * 2 * kW + 2 * 180,
                              2 * kW,       360, 288, 1,      2};
            done = CVideoImageOps().ResizeFrame422(a) != 0 && done;
        } else if (pass == Pass::Resize) {
            FrameResizeArgs a{f.media.data, 704, kH, 2 * 704, 0, 0, 704, kH, f.output.data, 2 * kW, kW, kH, 2, 2};
            done = CVideoImageOps().ResizeFrame422(a) != 0 && done;
        } else {
            BlendOverArgs a{f.overlay.data, kW, kH, 4 * kW, 0,  f.rows.first, kW, f.rows.end,
                            f.output.data,  2 * kW, kW, kH, 0, f.rows.first};
            done = CVideoImageOps().BlendArgbOver422(a) != 0 && done;
        }
    };
    int floorNext = ring / 2;
    auto floor = [&] {
        FloorOf(*sets[floorNext], setting);
        floorNext = (floorNext + 1) % ring;
    };
    Compare(state, name, "floor: its bytes copied and read", Target{}, ours, floor);
    if (!done) state.SkipWithError("the pass refused its pictures");
}

const char* RingName(int ring) { return ring > 1 ? ", frames cycling through memory" : ""; }

void BM_Composition_DveWindow_BackgroundPassAlone(benchmark::State& state) {
    const int ring = static_cast<int>(state.range(0));
    PassAlone(state, std::string("DVE window composition's pass alone: background around the window") + RingName(ring),
              Pass::DveBackground, ring);
}
void BM_Composition_DveWindow_ResizePassAlone(benchmark::State& state) {
    const int ring = static_cast<int>(state.range(0));
    PassAlone(state, std::string("DVE window composition's pass alone: media resized by fields into it") + RingName(ring),
              Pass::DveResize, ring);
}

// The owner's copy thread at each overlay update: the drawn picture copied
// into an overlay frame with the rows holding alpha found, beside the plain
// copy it replaces.
void BM_OverlayCopy_FindRows(benchmark::State& state) {
    const int ring = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Buffer>> drawn, frames;
    for (int i = 0; i < ring; ++i) {
        drawn.push_back(std::make_unique<Buffer>(kFrame32));
        SetOverlayAlpha(drawn.back()->data, Overlay::Caption);
        frames.push_back(std::make_unique<Buffer>(kFrame32));
    }
    int next = 0, plainNext = ring / 2, found = 0;
    auto ours = [&] {
        found += qm::imaging::ops::CopyOverlayFindRows(frames[next]->data, drawn[next]->data, kW, kH).end;
        next = (next + 1) % ring;
    };
    auto plain = [&] {
        CFastMemory().CopySse2(frames[plainNext]->data, drawn[plainNext]->data, kW * kH);
        plainNext = (plainNext + 1) % ring;
        benchmark::ClobberMemory();
    };
    Compare(state, std::string("overlay copy at an update, finding the rows with alpha") +
                       (ring > 1 ? ", frames cycling through memory" : ""),
            "the plain copy", Target{}, ours, plain);
    if (found == 0) state.SkipWithError("no row with alpha found");
}


void BM_Composition_WholeFrame_CaptionOverlay(benchmark::State& state) {
    Compose(state, "composition 720x576, media whole frame, caption overlay", Setting{}, MicrosAtMost(kWholeFrameMicros));
}
void BM_Composition_WholeFrame_TransparentOverlay(benchmark::State& state) {
    Compose(state, "composition 720x576, media whole frame, empty overlay", Setting{Overlay::Transparent},
            MicrosAtMost(kWholeFrameMicros));
}
void BM_Composition_WholeFrame_OpaqueOverlay(benchmark::State& state) {
    Compose(state, "composition 720x576, media whole frame, opaque overlay", Setting{Overlay::Opaque},
            MicrosAtMost(kWholeFrameMicros));
}
void BM_Composition_WholeFrame_OverlayOff(benchmark::State& state) {
    Compose(state, "composition 720x576, media whole frame, overlay off", Setting{Overlay::Off},
            MicrosAtMost(kWholeFrameMicros));
}
// Argument: the frame sets cycled through (1: all in the caches).
void BM_Composition_DveWindow_CaptionOverlay(benchmark::State& state) {
    const int ring = static_cast<int>(state.range(0));
    Compose(state, std::string("composition 720x576, media DVE window 360x288, caption overlay") + RingName(ring),
            Setting{Overlay::Caption, true, kW, ring}, MicrosAtMost(kWholeFrameMicros), true);
}
// Media 704 x 576 resized to the frame (linear, the whole frame at once).
void BM_Composition_Media704_CaptionOverlay(benchmark::State& state) {
    const int ring = static_cast<int>(state.range(0));
    Compose(state, std::string("composition 720x576, media 704x576 resized to the frame, caption overlay") + RingName(ring),
            Setting{Overlay::Caption, false, 704, ring}, MicrosAtMost(kWholeFrameMicros), true);
}

// Argument: as above.
void BM_Composition_Media704_ResizePassAlone(benchmark::State& state) {
    const int ring = static_cast<int>(state.range(0));
    PassAlone(state, std::string("704x576 composition's pass alone: media resized into the output") + RingName(ring),
                 Pass::Resize, ring);
}
void BM_Composition_Media704_BlendPassAlone(benchmark::State& state) {
    const int ring = static_cast<int>(state.range(0));
    PassAlone(state, std::string("704x576 composition's pass alone: caption overlay blended") + RingName(ring),
                 Pass::Blend, ring);
}

}  // namespace

BENCHMARK(BM_Composition_WholeFrame_CaptionOverlay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_WholeFrame_TransparentOverlay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_WholeFrame_OpaqueOverlay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_WholeFrame_OverlayOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_DveWindow_CaptionOverlay)->Arg(1)->Arg(kColdRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_Media704_CaptionOverlay)->Arg(1)->Arg(kColdRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_Media704_ResizePassAlone)->Arg(1)->Arg(kColdRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_Media704_BlendPassAlone)->Arg(1)->Arg(kColdRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_DveWindow_BackgroundPassAlone)->Arg(1)->Arg(kColdRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_DveWindow_ResizePassAlone)->Arg(1)->Arg(kColdRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayCopy_FindRows)->Arg(1)->Arg(kColdRing)->Unit(benchmark::kMicrosecond);
