// Pictures that carry their frame number in binary: stripe k of `bits`
// equal stripes across the picture is white where bit k of the number is
// set and black where it is not (drawn with ffmpeg's geq in the clips the
// tests make), read at a quarter of the picture's height.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmtest {

inline constexpr int kStripeUnreadable = -1;

// The number a YUY2 picture (luma at the even bytes) of width x height
// carries; kStripeUnreadable when the picture is smaller or a stripe is
// neither white nor black.
inline int StripeFrameNumber(const uint8_t* yuy2, size_t size, int width, int height, int bits) {
  if (!yuy2 || size < static_cast<size_t>(width) * height * 2) return kStripeUnreadable;
  const int stripe = width / bits, y = height / 4;
  int n = 0;
  for (int k = 0; k < bits; ++k) {
    const int luma = yuy2[(static_cast<size_t>(y) * width + k * stripe + stripe / 2) * 2];
    if (luma > 180)
      n |= 1 << k;
    else if (luma > 70)
      return kStripeUnreadable;
  }
  return n;
}

}  // namespace qmtest
