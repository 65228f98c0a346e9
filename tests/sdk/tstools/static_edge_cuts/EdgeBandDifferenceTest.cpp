// EdgeBandDifference on thumbnails made by hand: which pixels the bands
// cover (painted rows only, n pixels at each edge), the root-mean-square
// value, and the pairs that cannot be compared. The pixel buffers have the
// exact size of their rows, so that a read past them shows under ASan.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sdk/tstools/StaticEdgeCuts.h"

namespace {

// A 24-bit image of width x height pixels (stride = width x 3 + padding)
// with a painted thumbnail of tw x th in its last th stored rows.
struct Thumb {
  Thumb(uint32_t width, uint32_t height, uint32_t tw, uint32_t th, uint32_t aspect = 3, uint32_t padding = 0,
        uint32_t seed = 5)
      : pixels(static_cast<size_t>(width * 3 + padding) * height) {
    std::mt19937 random(seed);
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(random());
    image.pPixels = pixels.data();
    image.dwWidth = width;
    image.dwHeight = height;
    image.nStride = static_cast<int32_t>(width * 3 + padding);
    image.nPictureCount = 1;
    image.dwThumbnailWidth = tw;
    image.dwThumbnailHeight = th;
    image.dwAspectCode = aspect;
  }
  Thumb(const Thumb& other) : pixels(other.pixels), image(other.image) { image.pPixels = pixels.data(); }
  uint8_t& At(uint32_t row, uint32_t x, uint32_t k) { return pixels[row * static_cast<uint32_t>(image.nStride) + 3 * x + k]; }
  std::vector<uint8_t> pixels;
  ThumbnailImage image{};
};

// 40 x 30 painted in a 48 x 32 image; fraction 0.25 gives bands of 9 pixels.
constexpr float kFraction = 0.25f;
constexpr uint32_t kBand = 9;
Thumb Base() { return Thumb(48, 32, 40, 30); }

TEST(EdgeBandDifference, IdenticalBandsGiveZeroWhateverTheMiddleHolds) {
  const Thumb a = Base();
  Thumb b = a;
  EXPECT_EQ(EdgeBandDifference(&a.image, &b.image, kFraction), 0.0f);
  for (uint32_t row = 2; row < 32; ++row)
    for (uint32_t x = kBand; x < 40 - kBand; ++x) b.At(row, x, 1) ^= 0x55;
  // Nor do the stored rows above the painted ones, the columns past the thumbnail or a row's padding count.
  for (uint32_t x = 0; x < 48; ++x) b.At(0, x, 0) ^= 0xFF, b.At(1, x, 2) ^= 0xFF;
  for (uint32_t row = 0; row < 32; ++row) b.At(row, 45, 0) ^= 0xFF;
  EXPECT_EQ(EdgeBandDifference(&a.image, &b.image, kFraction), 0.0f);
}

TEST(EdgeBandDifference, RootMeanSquareOverBothBands) {
  Thumb a = Base();
  for (uint8_t& v : a.pixels) v = 100;
  struct Change {
    uint32_t row, x, k;
    int delta;
  };
  // 30 rows x 2 bands x 9 pixels x 3 bytes = 1,620 bytes in the bands.
  const float bytes = 1620.0f;
  const std::vector<std::pair<std::vector<Change>, float>> cases = {
      {{{2, 0, 0, 30}}, std::sqrt(900.0f / bytes)},                                 // first byte of the left band
      {{{31, 8, 2, -30}}, std::sqrt(900.0f / bytes)},                               // last byte of the left band, last row
      {{{10, 31, 1, 12}, {20, 39, 0, 5}}, std::sqrt(169.0f / bytes)},               // right band: pixels 31 to 39
      {{{10, 9, 0, 100}, {10, 30, 0, 100}}, 0.0f},                                  // just inside the middle on either side
      {{{2, 0, 0, 10}, {2, 0, 1, -10}, {2, 0, 2, 10}}, std::sqrt(300.0f / bytes)},  // three bytes of one pixel
  };
  for (const auto& [changes, expected] : cases) {
    Thumb b = a;
    for (const Change& c : changes) b.At(c.row, c.x, c.k) = static_cast<uint8_t>(100 + c.delta);
    EXPECT_FLOAT_EQ(EdgeBandDifference(&a.image, &b.image, kFraction), expected);
    EXPECT_FLOAT_EQ(EdgeBandDifference(&b.image, &a.image, kFraction), expected);
  }
}

TEST(EdgeBandDifference, OppositePicturesGiveTheLargestValue) {
  Thumb a = Base(), b = Base();
  for (uint8_t& v : a.pixels) v = 0;
  for (uint8_t& v : b.pixels) v = 255;
  // The sum is kept in single precision: 1,620 squares of 65,025 lose a few units on the way.
  EXPECT_NEAR(EdgeBandDifference(&a.image, &b.image, kFraction), 255.0f, 0.001f);
}

TEST(EdgeBandDifference, PairsThatCannotBeComparedGive256) {
  const Thumb a = Base();
  const auto with = [&](auto change) {
    Thumb b = a;
    change(b.image);
    return EdgeBandDifference(&a.image, &b.image, kFraction);
  };
  EXPECT_EQ(EdgeBandDifference(nullptr, &a.image, kFraction), 256.0f);
  EXPECT_EQ(EdgeBandDifference(&a.image, nullptr, kFraction), 256.0f);
  EXPECT_EQ(with([](ThumbnailImage& t) { t.pPixels = nullptr; }), 256.0f);
  EXPECT_EQ(with([](ThumbnailImage& t) { t.nPictureCount = 0; }), 256.0f);
  EXPECT_EQ(with([](ThumbnailImage& t) { t.dwThumbnailWidth = 39; }), 256.0f);
  EXPECT_EQ(with([](ThumbnailImage& t) { t.dwThumbnailHeight = 29; }), 256.0f);
  EXPECT_EQ(with([](ThumbnailImage& t) { t.dwAspectCode = 2; }), 256.0f);
  // The painted rows are read with a's row numbers: b must hold them.
  EXPECT_EQ(with([](ThumbnailImage& t) { t.dwHeight = 31; }), 256.0f);
  // Bands of no pixels: 40 x fraction below 2.
  EXPECT_EQ(EdgeBandDifference(&a.image, &a.image, 0.0f), 256.0f);
  EXPECT_EQ(EdgeBandDifference(&a.image, &a.image, 0.049f), 256.0f);
  EXPECT_EQ(EdgeBandDifference(&a.image, &a.image, -1.0f), 256.0f);
  EXPECT_EQ(EdgeBandDifference(&a.image, &a.image, std::numeric_limits<float>::quiet_NaN()), 256.0f);
  EXPECT_EQ(EdgeBandDifference(&a.image, &a.image, 0.05f), 0.0f) << "one pixel per band";
  // A thumbnail larger than its image is not read.
  Thumb wide(40, 30, 41, 30);
  Thumb wide2 = wide;
  EXPECT_EQ(EdgeBandDifference(&wide.image, &wide2.image, kFraction), 256.0f);
}

TEST(EdgeBandDifference, FractionsBeyondOneStayInsideTheRow) {
  // Image and thumbnail of the same size: every row is read whole at most.
  const Thumb a(40, 30, 40, 30, 3, 0, 1);
  Thumb b = a;
  b.At(5, 39, 2) = static_cast<uint8_t>(b.At(5, 39, 2) ^ 0x01);
  for (const float fraction : {0.99f, 1.0f, 1.5f, 1000.0f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(fraction);
    const float d = EdgeBandDifference(&a.image, &b.image, fraction);
    EXPECT_GT(d, 0.0f);
    EXPECT_LT(d, 1.0f);
  }
}

}  // namespace
