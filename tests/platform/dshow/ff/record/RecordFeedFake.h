// A fake recorder feed: a fixed number of 720 x 576 YUY2 frames whose number
// is drawn as eight black/white columns (most significant bit on the left),
// and 40-ms blocks of a 1 kHz stereo tone; then "no frame now". It counts the
// calls, so a test knows when each source came back for more.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/dshow/ff/RecorderFeed.h"

namespace qmdshow_test {

struct FakeRecorderFeed {
  static inline std::atomic<int> frames{50};       // frames (and audio blocks) to give
  static inline std::atomic<int> videoCalls{0};
  static inline std::atomic<int> audioCalls{0};
  static inline std::atomic<int> videoGiven{0};
  static inline std::atomic<int> audioGiven{0};
  static inline std::atomic<int> width{720};
  static inline std::atomic<int> height{576};
  static inline std::atomic<int> videoDelayMs{0};  // a slow engine: each frame call waits

  static void Install(int count) {
    frames = count;
    videoCalls = audioCalls = videoGiven = audioGiven = 0;
    static const qmdshow::RecorderFeed feed = {&Video, &Audio};
    qmdshow::SetRecorderFeed(&feed);
  }
  static void Remove() { qmdshow::SetRecorderFeed(nullptr); }

  static void Draw(uint8_t* dst, int w, int h, int n) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = dst + static_cast<size_t>(y) * w * 2;
      for (int x = 0; x < w; ++x) {
        int column = x * 8 / w;
        bool bit = (n >> (7 - column)) & 1;
        row[x * 2] = bit ? 235 : 16;
        row[x * 2 + 1] = 128;
      }
    }
  }
  static int Video(int, void* dst, uint32_t bytes, int64_t*) {
    ++videoCalls;
    const int w = width, h = height;
    if (bytes < static_cast<uint32_t>(w * h * 2)) return 0;
    int n = videoGiven.load();
    if (n >= frames) return 0;
    Draw(static_cast<uint8_t*>(dst), w, h, n);
    ++videoGiven;
    return 1;
  }
  static int Audio(int, void* dst, uint32_t bytes, int64_t*) {
    ++audioCalls;
    int n = audioGiven.load();
    if (n >= frames || bytes < 7680) return 0;
    auto* s = static_cast<int16_t*>(dst);
    for (int i = 0; i < 1920; ++i) {
      double t = (static_cast<double>(n) * 1920 + i) / 48000.0;
      auto v = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 1000.0 * t)));
      s[2 * i] = s[2 * i + 1] = v;
    }
    ++audioGiven;
    return 1;
  }
};

}  // namespace qmdshow_test
