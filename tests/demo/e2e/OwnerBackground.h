// The background picture the test owner gives its card, so that the card's
// output without an overlay is a known picture that is not one flat colour:
// 720 x 576 BGRA, opaque, a gradient that differs per card.
#pragma once

#include <cstdint>
#include <vector>

namespace cgdemo_e2e {

constexpr int kOutputWidth = 720;
constexpr int kOutputHeight = 576;

inline std::vector<uint8_t> OwnerBackground(int card) {
  std::vector<uint8_t> bgra(static_cast<size_t>(kOutputWidth) * kOutputHeight * 4);
  for (int y = 0; y < kOutputHeight; ++y)
    for (int x = 0; x < kOutputWidth; ++x) {
      uint8_t* p = &bgra[(static_cast<size_t>(y) * kOutputWidth + x) * 4];
      p[0] = static_cast<uint8_t>(40 + (x * 160) / kOutputWidth);           // blue across
      p[1] = static_cast<uint8_t>(30 + (y * 180) / kOutputHeight);          // green down
      p[2] = static_cast<uint8_t>(60 + 50 * card + ((x + y) % 64));         // red in a fine ramp
      p[3] = 0xFF;
    }
  return bgra;
}

}  // namespace cgdemo_e2e
