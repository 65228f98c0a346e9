// The picture helpers against byte-by-byte references, with unaligned
// sources, and their refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/video/PictureOps.h"

namespace qmfilters {
namespace {

// Since 29 is odd, i * 29 repeats every 256 bytes; i >> 7 adds one more per 128 bytes so that
// lines differ. With seed 1, byte 0 is 71 and byte 256 is 73, and a helper reading the wrong line
// is caught.
std::vector<BYTE> Bytes(size_t n, int seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>((i * 29 + seed * 71 + (i >> 7)) & 0xFF);
  return v;
}

// Runs each test once per block width. UseWideBlocks returns the former setting, which outlives
// the test, so TearDown must put it back or later tests would run with this parameter.
class BlendTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { previous_ = UseWideBlocks(GetParam()); }
  void TearDown() override { UseWideBlocks(previous_); }
  bool previous_ = true;
};
INSTANTIATE_TEST_SUITE_P(BlockWidths, BlendTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PairsOfBlocks" : "SingleBlocks"; });

TEST_P(BlendTest, BlendAndFieldBlendMatchTheFormulaOnTheChosenLines) {
  // 7 blocks per line: three pairs and a single block.
  const int stride = 112, lines = 6;
  // Unaligned sources: one byte into their blocks.
  std::vector<BYTE> a = Bytes(stride * lines + 1, 1), b = Bytes(stride * lines + 1, 2);
  for (int field : {0, 1, 2}) {
    for (int weight : {0, 1, 127, 128, 254, 255}) {
      // The 0x55 fill exposes a write to a line outside the chosen field.
      std::vector<BYTE> dst(stride * lines, 0x55);
      ASSERT_EQ(FieldBlend(dst.data(), a.data() + 1, b.data() + 1, field, weight, stride, stride, stride, lines), 1);
      for (int y = 0; y < lines; ++y)
        for (int x = 0; x < stride; ++x) {
          bool chosen = field == 0 || (field == 1 && y % 2 == 0) || (field == 2 && y % 2 == 1);
          int i = y * stride + x;
          // The weights add up to 255 but the sum is divided by 256, so even full weight loses a
          // little: 200 at weight 255 gives 51,000 >> 8 = 199.
          int want = chosen ? (a[i + 1] * weight + b[i + 1] * (255 - weight)) >> 8 : 0x55;
          ASSERT_EQ(dst[i], want) << "field " << field << " weight " << weight << " at " << y << "," << x;
        }
    }
  }
  std::vector<BYTE> dst(stride * lines, 0), blended(stride * lines, 0);
  // Blend takes its width in pixels, here 56, where FieldBlend takes the line's 112 bytes; for the
  // same area both must agree with field 0.
  ASSERT_EQ(Blend(dst.data(), a.data(), b.data(), 77, stride, stride, stride / 2, lines), 1);
  ASSERT_EQ(FieldBlend(blended.data(), a.data(), b.data(), 0, 77, stride, stride, stride, lines), 1);
  EXPECT_EQ(dst, blended);
}

TEST(PictureOpsTest, FieldInterpolateAveragesTheOtherField) {
  const int stride = 32, lines = 7;
  std::vector<BYTE> src = Bytes(stride * lines + 3, 5);
  // Starts three bytes into the buffer, so the source is read at an odd offset.
  const BYTE* s = src.data() + 3;
  for (int field : {1, 2}) {
    std::vector<BYTE> dst(stride * lines, 0);
    ASSERT_EQ(FieldInterpolate(dst.data(), s, stride, stride, field, stride, lines), 1);
    for (int y = 0; y < lines; ++y)
      for (int x = 0; x < stride; ++x) {
        // Field 1 keeps the even lines and field 2 the odd ones; the others are rebuilt from the
        // lines above and below.
        bool kept = (field == 1) == (y % 2 == 0);
        bool oneSided = y == 0 || y == lines - 1;
        // The added 1 rounds halves up: 10 and 11 give 11.
        int want = kept || oneSided ? s[y * stride + x]
                                    : (s[(y - 1) * stride + x] + s[(y + 1) * stride + x] + 1) >> 1;
        ASSERT_EQ(dst[y * stride + x], want) << "field " << field << " line " << y;
      }
  }
}

TEST(PictureOpsTest, WeaveCopyFrameAndCopyBlocks) {
  const int stride = 48, lines = 5;
  std::vector<BYTE> first = Bytes(stride * lines, 1), second = Bytes(stride * lines, 2);
  std::vector<BYTE> dst(stride * lines, 0);
  // Even lines come from the first field and odd ones from the second; an odd line count is
  // accepted here, unlike in FieldBlend.
  ASSERT_EQ(Weave(dst.data(), first.data(), second.data(), stride, stride, stride, lines), 1);
  for (int y = 0; y < lines; ++y)
    EXPECT_EQ(std::memcmp(&dst[y * stride], &(y % 2 ? second : first)[y * stride], stride), 0) << y;

  // 20 pixels: 2 blocks of 16 bytes per line, the last 8 bytes stay.
  std::vector<BYTE> frame(stride * lines, 0x11);
  ASSERT_EQ(CopyFrame(first.data(), frame.data(), 20, lines, stride), 1);
  for (int x = 0; x < stride; ++x) EXPECT_EQ(frame[x], 0x11) << "line 0 keeps its bytes";
  for (int y = 1; y < lines; ++y)
    for (int x = 0; x < stride; ++x) EXPECT_EQ(frame[y * stride + x], x < 32 ? first[(y - 1) * stride + x] : 0x11);

  std::vector<BYTE> blocks(64, 0);
  // The count is not in bytes: 11 moves 32 bytes, and byte 32 must stay zero.
  CopyBlocks(blocks.data(), first.data(), 11);  // 2 blocks
  EXPECT_EQ(std::memcmp(blocks.data(), first.data(), 32), 0);
  EXPECT_EQ(blocks[32], 0);
  // Null on either side must simply return; reaching the end of the test is the check.
  CopyBlocks(nullptr, first.data(), 16);
  CopyBlocks(blocks.data(), nullptr, 16);
}

TEST(PictureOpsTest, RefusalsLeaveTheDestination) {
  std::vector<BYTE> a(64 * 4, 1), b(64 * 4, 2), dst(64 * 4, 9);
  struct Case {
    const char* name;
    int result;
  };
  // The calls run while this table is built, all on the same dst, so the single comparison at the
  // end covers every refusal.
  const Case cases[] = {
      {"FieldBlend, line bytes not a multiple of 16", FieldBlend(dst.data(), a.data(), b.data(), 0, 1, 64, 64, 40, 4)},
      {"FieldBlend, stride not a multiple of 16", FieldBlend(dst.data(), a.data(), b.data(), 0, 1, 60, 64, 48, 4)},
      {"FieldBlend, odd line count", FieldBlend(dst.data(), a.data(), b.data(), 0, 1, 64, 64, 64, 3)},
      {"FieldBlend, field 3", FieldBlend(dst.data(), a.data(), b.data(), 3, 1, 64, 64, 64, 4)},
      {"Blend, weight 256", Blend(dst.data(), a.data(), b.data(), 256, 64, 64, 32, 4)},
      {"Blend, weight -1", Blend(dst.data(), a.data(), b.data(), -1, 64, 64, 32, 4)},
      {"Blend, no second frame", Blend(dst.data(), a.data(), nullptr, 1, 64, 64, 32, 4)},
      {"Blend, 20 pixels (40 bytes)", Blend(dst.data(), a.data(), b.data(), 1, 64, 64, 20, 4)},
      {"FieldInterpolate, stride", FieldInterpolate(dst.data(), a.data(), 8, 64, 1, 64, 4)},
      {"FieldInterpolate, field 0", FieldInterpolate(dst.data(), a.data(), 64, 64, 0, 64, 4)},
      {"Weave, line bytes", Weave(dst.data(), a.data(), b.data(), 64, 64, 24, 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.name;
  EXPECT_EQ(dst, std::vector<BYTE>(64 * 4, 9));
}

// A result of 1 with zero lines is a valid request that copies nothing; 0 is a refusal. Both must
// leave the destination as it was.
struct RectCase {
  const char* name;
  RECT rect;
  int dstX, dstY;
  int result;
  // The rectangle actually copied (source left, top, width, lines) and the position.
  int left, top, width, lines, atX, atY;
};

TEST(PictureOpsTest, CopyRectAdjustsAndChecksItsRectangle) {
  const int sw = 64, sh = 16, ss = 2 * sw, dw = 64, dh = 16, ds = 2 * dw;
  std::vector<BYTE> src = Bytes(ss * sh, 3);
  const RectCase cases[] = {
      {"whole picture", {0, 0, 64, 16}, 0, 0, 1, 0, 0, 64, 16, 0, 0},
      {"odd left rounds down, odd width loses one", {3, 2, 12, 6}, 4, 4, 1, 2, 2, 8, 4, 4, 4},
      {"odd top rounds up with one line less", {0, 3, 8, 9}, 0, 0, 1, 0, 4, 8, 5, 0, 0},
      {"odd destination rounds down", {0, 0, 8, 2}, 5, 3, 1, 0, 0, 8, 2, 4, 2},
      {"a top below the picture becomes its last line", {0, 16, 8, 17}, 0, 0, 1, 0, 15, 8, 1, 0, 0},
      {"under 2 pixels: nothing", {0, 0, 1, 8}, 0, 0, 1, 0, 0, 0, 0, 0, 0},
      {"no line: nothing", {0, 4, 8, 4}, 0, 0, 1, 0, 0, 0, 0, 0, 0},
      {"wider than the source", {0, 0, 66, 4}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"taller than the source", {0, 0, 8, 18}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"past the destination", {0, 0, 8, 4}, 60, 0, 0, 0, 0, 0, 0, 0, 0},
      {"negative left", {-2, 0, 8, 4}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> dst(ds * dh, 0x77), want(ds * dh, 0x77);
    // Builds the expected picture line by line at 2 bytes per pixel; in the cases without lines it
    // stays all 0x77.
    for (int k = 0; k < c.lines; ++k)
      std::memcpy(&want[(c.atY + k) * ds + 2 * c.atX], &src[(c.top + k) * ss + 2 * c.left], 2 * c.width);
    EXPECT_EQ(CopyRect(src.data(), sw, sh, ss, c.rect, nullptr, dst.data(), ds, dw, dh, c.dstX, c.dstY, nullptr,
                       nullptr),
              c.result);
    EXPECT_EQ(dst, want);
  }
}

TEST(PictureOpsTest, CopyRectWithAWeightPlaneBlendsInPlaceOrThroughScratchFrames) {
  const int sw = 32, sh = 8, ss = 2 * sw, dw = 32, dh = 8, ds = 2 * dw;
  std::vector<BYTE> src = Bytes(ss * sh, 4), base = Bytes(ds * dh, 6);
  // The weight scratch starts with 0xAB, so weights that CopyRect fails to overwrite would spoil
  // the result.
  std::vector<BYTE> scratch1(kWorkFrameBytes), scratch2(kWeightScratchBytes, 0xAB);
  auto blend = [](int s, int d, int w) { return static_cast<BYTE>((s * w + d * (255 - w)) >> 8); };
  struct Case {
    const char* name;
    RECT rect;
    int dstX, dstY;
    bool inPlace;
  };
  // In the first case the left edge 8, width 16 and position 16 are all multiples of 8, so it
  // blends directly. In the second, 2, 10 and 6 are not, and it goes through the scratch frames.
  for (const Case& c : {Case{"multiples of 8", {8, 2, 24, 6}, 16, 2, true},
                        Case{"not multiples of 8", {2, 2, 12, 6}, 6, 4, false}}) {
    SCOPED_TRACE(c.name);
    const int width = c.rect.right - c.rect.left, lines = c.rect.bottom - c.rect.top;
    std::vector<WORD> weights(width * lines);
    // One weight per pixel, packed without a stride. Index 8 gives 296, which must act as 255.
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<WORD>(i * 37 % 300);  // some above 255
    std::vector<BYTE> dst = base, want = base;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        bool inside = y >= c.dstY && y < c.dstY + lines && x >= c.dstX && x < c.dstX + width;
        // The direct path leaves everything outside the rectangle alone. The scratch path blends
        // its lines over their full width with weight 0 outside, which still changes bytes: 100
        // becomes 100 * 255 >> 8 = 99.
        if (!inside && (c.inPlace || y < c.dstY || y >= c.dstY + lines)) continue;
        int w = inside ? std::min<int>(weights[(y - c.dstY) * width + (x - c.dstX)], 255) : 0;
        // Both bytes of a pixel use that pixel's weight.
        for (int k = 0; k < 2; ++k) {
          int s = inside ? src[(c.rect.top + y - c.dstY) * ss + 2 * (c.rect.left + x - c.dstX) + k] : 0;
          want[y * ds + 2 * x + k] = blend(s, base[y * ds + 2 * x + k], w);
        }
      }
    EXPECT_EQ(CopyRect(src.data(), sw, sh, ss, c.rect, weights.data(), dst.data(), ds, dw, dh, c.dstX, c.dstY,
                       scratch1.data(), scratch2.data()),
              1);
    EXPECT_EQ(dst, want);
    if (!c.inPlace) {
      // Without its scratch frames the second path must refuse before it writes anything.
      std::vector<BYTE> untouched = base;
      EXPECT_EQ(CopyRect(src.data(), sw, sh, ss, c.rect, weights.data(), untouched.data(), ds, dw, dh, c.dstX,
                         c.dstY, nullptr, nullptr),
                0)
          << "scratch frames missing";
      EXPECT_EQ(untouched, base);
    }
  }
}

}  // namespace
}  // namespace qmfilters
