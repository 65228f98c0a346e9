// The video write thread's composition of one output picture at 720 x 576
// (ComposeOutputPicture, on this one thread): the media picture over the
// whole frame with the graphics overlay empty, a caption band, fully opaque
// or switched off, and a DVE window of the media picture over the background.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "sdk/engine/OutputComposition.h"
#include "tests/sdk/imaging/bench/BenchCompare.h"

namespace {

using namespace imaging_bench;

constexpr int kW = 720, kH = 576;
constexpr DWORD kFrame422 = kW * kH * 2;
constexpr size_t kFrame32 = kW * kH * 4;
// The whole-frame composition's budget on one core.
constexpr double kWholeFrameMicros = 200.0;

struct Buffer {
    explicit Buffer(size_t n) : data(static_cast<BYTE*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {
        std::mt19937 rng(static_cast<unsigned>(n));
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<BYTE>(16 + rng() % 220);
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

void Compose(benchmark::State& state, const char* name, Overlay overlayKind, bool dveWindow) {
    Buffer output(kFrame422), scratch(2 * kFrame422), mediaScratch(kFrame422), fitted(kFrame422),
        cardScratch(kFrame422), capturedCopy(kFrame422);
    Buffer captured(kFrame422), media(kFrame422), background(kFrame422), overlay(kFrame32);
    SetOverlayAlpha(overlay.data, overlayKind);
    const OutputCompositionWork work{output.data, scratch.data, mediaScratch.data, fitted.data, cardScratch.data,
                                     capturedCopy.data, kFrame422};
    MediaFrameRect dveSource{0, 0, 0, 0};
    OutputCompositionInput in;
    std::memset(&in, 0, sizeof in);
    in.nOutputWidth = in.nInputWidth = in.nPreviewWidth = in.nMediaWidth = kW;
    in.nOutputHeight = in.nInputHeight = in.nPreviewHeight = in.nMediaHeight = kH;
    in.pCaptured = captured.data;
    in.pMedia = media.data;
    in.pOverlay = overlay.data;
    in.pBackground = background.data;
    in.bMediaPlayback = 1;
    in.pMediaDveSource = &dveSource;
    in.rcMediaDveDest = MediaFrameRect{0, 0, kW, kH};
    in.rcCapturedDveDest = MediaFrameRect{0, 0, kW, kH};
    in.rcFitted = MediaFrameRect{0, 0, kW, kH};
    in.nOverlayMode = 1;
    in.bOverlayEnabled = overlayKind == Overlay::Off ? 0 : 1;
    if (dveWindow) {
        in.bMediaDve = 1;
        in.rcMediaDveDest = MediaFrameRect{180, 144, 540, 432};
    }
    OutputCompositionResult result{};
    Alone(state, name, dveWindow ? Target{} : MicrosAtMost(kWholeFrameMicros),
          [&] { ComposeOutputPicture(in, work, &result); });
    if (result.pCardPicture != output.data) state.SkipWithError("the composition did not give the output frame");
}

void BM_Composition_WholeFrame_CaptionOverlay(benchmark::State& state) {
    Compose(state, "composition 720x576, media whole frame, caption overlay", Overlay::Caption, false);
}
void BM_Composition_WholeFrame_TransparentOverlay(benchmark::State& state) {
    Compose(state, "composition 720x576, media whole frame, empty overlay", Overlay::Transparent, false);
}
void BM_Composition_WholeFrame_OpaqueOverlay(benchmark::State& state) {
    Compose(state, "composition 720x576, media whole frame, opaque overlay", Overlay::Opaque, false);
}
void BM_Composition_WholeFrame_OverlayOff(benchmark::State& state) {
    Compose(state, "composition 720x576, media whole frame, overlay off", Overlay::Off, false);
}
void BM_Composition_DveWindow_CaptionOverlay(benchmark::State& state) {
    Compose(state, "composition 720x576, media DVE window 360x288, caption overlay", Overlay::Caption, true);
}

}  // namespace

BENCHMARK(BM_Composition_WholeFrame_CaptionOverlay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_WholeFrame_TransparentOverlay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_WholeFrame_OpaqueOverlay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_WholeFrame_OverlayOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_DveWindow_CaptionOverlay)->Unit(benchmark::kMicrosecond);
