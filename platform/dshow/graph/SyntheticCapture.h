// The synthetic video capture device: a live source with one output pin per
// configured name, each a capture pin (IKsPropertySet reports
// PIN_CATEGORY_CAPTURE) with IAMStreamConfig; the filter answers IAMCrossbar.
//
// Each pin sends frame n stamped n x AvgTimePerFrame .. (n + 1) x
// AvgTimePerFrame in stream time from Run, once the graph clock reaches that
// time (without a clock, on the monotonic clock from Run). A pin more than one
// frame behind drops the frames it missed, as a capture card does. Nothing is
// sent while paused, so GetState reports VFW_S_CANT_CUE there.
//
// The picture, top line first: eight vertical 75% colour bars (white, yellow,
// cyan, green, magenta, red, blue, black); a white bar kMovingBarLines high
// whose top line is (n x kMovingBarLines) mod (height - kCounterLines); and in
// the bottom kCounterLines lines the frame number n as kCounterBits cells of
// width / kCounterBits pixels, most significant bit first, white for 1 and
// black for 0.
#pragma once

#include "platform/dshow/Streams.h"
#include "platform/dshow/Testing.h"

namespace qmdshow::graph {

inline constexpr int kCounterBits = 32;
inline constexpr int kCounterLines = 16;
inline constexpr int kMovingBarLines = 8;
inline constexpr int kMaxCaptureWidth = 1920;
inline constexpr int kMaxCaptureHeight = 1080;
inline constexpr REFERENCE_TIME kDefaultCaptureFrameTime = 400000;

// Makes a device filter configured by device and queries riid on it.
HRESULT CreateSyntheticCapture(const testing::CaptureDevice& device, IUnknown* outer, REFIID riid, void** ppv);

// Bytes per line of an uncompressed picture: width x bits rounded up to 32 bits.
inline uint32_t CaptureStride(int32_t width, uint16_t bitCount) {
  return ((static_cast<uint32_t>(width) * bitCount + 31u) / 32u) * 4u;
}

}  // namespace qmdshow::graph
