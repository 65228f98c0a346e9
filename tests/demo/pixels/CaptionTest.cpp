// The caption: rendered by a rasteriser that returns a fixed glyph picture,
// made opaque, smoothed, placed as a band and handed over.
#include <gtest/gtest.h>

#include "demo/Caption.h"
#include "tests/demo/common/FakeTiming.h"
#include "tests/demo/common/OverlayDouble.h"

namespace {

using namespace cgdemo;
using cgdemo::testing::FakeTiming;
using cgdemo::testing::OverlayDouble;
using cgdemo::testing::OverlayOp;

// Draws a white block on lines 10 to 20, columns 5 to 15, and one grey pixel
// at (line 30, column 2), as the system's text drawing leaves them: colour
// only, alpha 0.
class GlyphRasterizer final : public CaptionRasterizer {
 public:
  // Set by a test before ShowCaption runs: the two flags are what Prepare and Draw return, and
  // extraSpacing widens or narrows the bitmap. The remaining fields record what the calls received
  // and how often Prepare and Release ran.
  int extraSpacing = 0;
  bool prepareOk = true, drawOk = true;
  int prepares = 0, releases = 0;
  CaptionFont font{};
  std::string text;
  int x = -1, y = -1, width = 0, height = 0;

  bool Prepare(const CaptionFont& f) override {
    ++prepares;
    font = f;
    return prepareOk;
  }
  int ExtraSpacing() override { return extraSpacing; }
  // The writes are unchecked, so pixels must already hold at least 31 lines of w words, with w at
  // least 16. The glyphs are drawn even when drawOk is false, so a failed drawing leaves a
  // half-used bitmap that must not reach the overlay.
  bool Draw(const std::string& t, int px, int py, int w, int h, std::vector<uint32_t>& pixels) override {
    text = t, x = px, y = py, width = w, height = h;
    for (int r = 10; r <= 20; ++r)
      for (int c = 5; c <= 15; ++c) pixels[static_cast<size_t>(r) * w + c] = 0x00FFFFFF;
    pixels[static_cast<size_t>(30) * w + 2] = 0x00808080;
    return drawOk;
  }
  void Release() override { ++releases; }
};

uint32_t At(const std::vector<uint32_t>& frame, int line, int column) {
  return frame[static_cast<size_t>(line) * kFrameWidth + column];
}

TEST(Caption, TextAndFontAreTheProgramsGbkBytes) {
  EXPECT_EQ(CaptionText(), "\xD7\xD6\xC4\xBB\xBF\xA8\xD7\xD6\xC4\xBB\xCF\xD4\xCA\xBE\xD1\xDD\xCA\xBE");
  // The length matters to the layout: the bitmap is one character wider than the text, 19 x 30 =
  // 570 pixels at no extra spacing.
  EXPECT_EQ(CaptionText().size(), 18u);
  const CaptionFont& font = CaptionFontDescription();
  EXPECT_EQ(font.nHeight, 120);
  EXPECT_EQ(font.nWidth, 30);
  EXPECT_EQ(font.nWeight, 1000);
  EXPECT_EQ(font.face, "\xB7\xBD\xD5\xFD\xCB\xCE\xC8\xFD\xBC\xF2\xCC\xE5");
}

// The test for zero looks at the whole word, and the old alpha is replaced, not merged: 0x12345678
// becomes 0xFF345678. A word of 0 stays transparent, while black that already has alpha is kept.
TEST(Caption, OpaqueOnEveryPixelThatIsNotZero) {
  std::vector<uint32_t> pixels{0u, 0x00FFFFFFu, 0x00000001u, 0x12345678u, 0xFF000000u};
  MakeCaptionOpaque(pixels);
  EXPECT_EQ(pixels, (std::vector<uint32_t>{0u, 0xFFFFFFFFu, 0xFF000001u, 0xFF345678u, 0xFF000000u}));
}

// Three pixels of one column, top to bottom, and the value expected in the middle one after
// smoothing.
struct SmoothCase {
  uint32_t above, centre, below, want;
};

class Smoothing : public ::testing::TestWithParam<SmoothCase> {};

// The outer two pixels are averaged, then that result is averaged with the centre, per channel and
// rounding down. For 255, 255, 0 this gives 127, then (127 + 255) / 2 = 191, or 0xBF. The first
// and last lines lack a neighbour and stay as they are.
TEST_P(Smoothing, FiltersOneColumnWithItsTruncations) {
  const SmoothCase& sc = GetParam();
  std::vector<uint32_t> column{sc.above, sc.centre, sc.below};
  SmoothCaptionVertically(column, 1, 3);
  EXPECT_EQ(column[0], sc.above);
  EXPECT_EQ(column[2], sc.below);
  EXPECT_EQ(column[1], sc.want) << std::hex << column[1];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Smoothing,
    ::testing::Values(SmoothCase{0u, 0u, 0xFFFFFFFFu, 0x3F3F3F3Fu},           // just above the text: 63 / 63
                      SmoothCase{0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0xBFBFBFBFu},  // the text's last line
                      SmoothCase{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                      SmoothCase{0x10204080u, 0u, 0x30604020u, 0x10202028u},  // each channel on its own
                      SmoothCase{0x01010101u, 0u, 0u, 0u}));                  // both halvings truncate

TEST(Smoothing, ReadsTheOriginalLinesNotTheSmoothedOnes) {
  std::vector<uint32_t> column{0u, 0u, 0xFFFFFFFFu, 0u, 0u};
  SmoothCaptionVertically(column, 1, 5);
  EXPECT_EQ(column, (std::vector<uint32_t>{0u, 0x3F3F3F3Fu, 0x7F7F7F7Fu, 0x3F3F3F3Fu, 0u}));
}

// A bitmap narrower than the frame starts at (720 - width) / 2, rounded down: 75 for 570 and 359
// for 1. A wider one starts at 0 and loses its right-hand columns.
struct BandCase {
  int width;
  int left;     // first frame column of the bitmap
  int columns;  // columns shown
};

class Band : public ::testing::TestWithParam<BandCase> {};

TEST_P(Band, SitsOnLines200OnwardsCentredOrCutAtTheRight) {
  const BandCase& bc = GetParam();
  CaptionBitmap bitmap;
  bitmap.nWidth = bc.width;
  bitmap.nHeight = 122;
  bitmap.pixels.resize(static_cast<size_t>(bc.width) * 122);
  // Each pixel gets its own non-zero value, so a shifted or wrongly strided copy cannot pass. The
  // largest index, 760 x 122 = 92720, stays clear of the alpha byte.
  for (size_t i = 0; i < bitmap.pixels.size(); ++i) bitmap.pixels[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
  const auto frame = ComposeCaptionFrame(bitmap);
  for (int r = 0; r < kFrameHeight; ++r) {
    for (int c = 0; c < kFrameWidth; ++c) {
      const bool inside = r >= 200 && r <= 321 && c >= bc.left && c < bc.left + bc.columns;
      // The source stride is the bitmap's full width, not the columns shown: at 760 the last 40
      // words of each line are skipped.
      const uint32_t want = inside ? bitmap.pixels[static_cast<size_t>(r - 200) * bc.width + (c - bc.left)] : 0u;
      // An ASSERT stops at the first wrong pixel; an EXPECT could report up to 414720 of them.
      ASSERT_EQ(At(frame, r, c), want) << "line " << r << " column " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, Band,
                         ::testing::Values(BandCase{570, 75, 570}, BandCase{720, 0, 720}, BandCase{760, 0, 720},
                                           BandCase{1, 359, 1}));

TEST(Caption, ShowPausesCopiesAndHandsOverTheSmoothedBand) {
  OverlayDouble card;
  FakeTiming timing;
  GlyphRasterizer glyphs;
  EXPECT_EQ(ShowCaption(2, glyphs, timing), CaptionResult::Shown);

  EXPECT_EQ(glyphs.text, CaptionText());
  EXPECT_EQ(glyphs.font.face, CaptionFontDescription().face);
  EXPECT_EQ(glyphs.x, 0);
  EXPECT_EQ(glyphs.y, 1);
  EXPECT_EQ(glyphs.width, 570);
  EXPECT_EQ(glyphs.height, 122);
  EXPECT_EQ(glyphs.releases, 1);
  ASSERT_FALSE(timing.Sleeps().empty());
  EXPECT_EQ(timing.Sleeps()[0], 100);

  const auto calls = card.Calls();
  // Exactly one buffer request and one hand-over, in that order; the size is asserted because the
  // lines below index into the list.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, OverlayOp::CgGetBufferAddress);
  EXPECT_EQ(calls[1].op, OverlayOp::CgUpdateOneFrame);
  EXPECT_EQ(calls[1].dwCardIndex, 2u);

  const auto frame = card.HandOvers().at(0).frame;
  // Bitmap (line, column) lands at frame (200 + line, 75 + column).
  EXPECT_EQ(At(frame, 209, 80), 0x3F3F3F3Fu);  // just above the block
  // Its upper neighbour is 0 and its lower one 255: (127 + 255) / 2 = 191.
  EXPECT_EQ(At(frame, 210, 80), 0xBFBFBFBFu);  // the block's first line
  EXPECT_EQ(At(frame, 215, 80), 0xFFFFFFFFu);
  EXPECT_EQ(At(frame, 221, 80), 0x3F3F3F3Fu);  // just below
  EXPECT_EQ(At(frame, 230, 77), 0x7F404040u);  // the grey pixel: alpha 255 / 2, colour 128 / 2
  EXPECT_EQ(At(frame, 229, 77), 0x3F202020u);
  size_t lit = 0;
  for (int r = 0; r < kFrameHeight; ++r)
    for (int c = 0; c < kFrameWidth; ++c)
      if (At(frame, r, c) != 0) {
        ++lit;
        EXPECT_TRUE(r >= 200 && r <= 321 && c >= 75 && c <= 644) << "line " << r << " column " << c;
      }
  // The block's 11 lines grow to 13 (209 to 221) over 11 columns, and the grey pixel grows to 3
  // lines: 146 in all.
  EXPECT_EQ(lit, 13u * 11u + 3u);
}

TEST(Caption, TwoPressesHandOverTwoIdenticalFrames) {
  OverlayDouble card;
  FakeTiming timing;
  GlyphRasterizer glyphs;
  ShowCaption(0, glyphs, timing);
  // Something else drawn in between must not show through.
  std::fill(card.OverlayBuffer(), card.OverlayBuffer() + kFramePixels, 0xFF0000FFu);
  // The frames can only match if the second call also overwrites the pixels outside the band with
  // 0.
  ShowCaption(0, glyphs, timing);
  const auto handOvers = card.HandOvers();
  ASSERT_EQ(handOvers.size(), 2u);
  EXPECT_TRUE(handOvers[0].frame == handOvers[1].frame);
}

TEST(Caption, WideSpacingCutsTheBitmapAtTheRight) {
  OverlayDouble card;
  FakeTiming timing;
  GlyphRasterizer glyphs;
  glyphs.extraSpacing = 10;  // 19 x 40 = 760 pixels
  EXPECT_EQ(ShowCaption(0, glyphs, timing), CaptionResult::Shown);
  EXPECT_EQ(glyphs.width, 760);
  const auto frame = card.HandOvers().at(0).frame;
  EXPECT_EQ(At(frame, 215, 5), 0xFFFFFFFFu);  // left margin 0
  EXPECT_EQ(At(frame, 215, 4), 0u);
}

// Every case must leave the overlay untouched, so rendering has to succeed before the buffer is
// written. A spacing of -30 cancels the font's width of 30 and makes the bitmap 19 x 0 = 0 pixels
// wide.
TEST(Caption, FailuresWriteNothing) {
  struct Case {
    const char* name;
    bool prepareOk, drawOk, bufferOk;
    int spacing;
    CaptionResult want;
  } const cases[] = {
      {"no font", false, true, true, 0, CaptionResult::NotRendered},
      {"no drawing", true, false, true, 0, CaptionResult::NotRendered},
      {"no width", true, true, true, -30, CaptionResult::NotRendered},
      {"no overlay buffer", true, true, false, 0, CaptionResult::NoBuffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayDouble card;
    card.SetBufferAvailable(c.bufferOk);
    FakeTiming timing;
    GlyphRasterizer glyphs;
    glyphs.prepareOk = c.prepareOk;
    glyphs.drawOk = c.drawOk;
    glyphs.extraSpacing = c.spacing;
    EXPECT_EQ(ShowCaption(0, glyphs, timing), c.want);
    EXPECT_EQ(card.HandOverCount(), 0);
    EXPECT_EQ(card.Overlay(), std::vector<uint32_t>(kFramePixels, 0u));
    // A successful Prepare must be matched by one Release, even when a later step fails. After a
    // failed Prepare the count is left open.
    if (c.prepareOk) {
      EXPECT_EQ(glyphs.releases, 1);
    }
  }
}

// Each hand-over is answered with 0, so ShowCaption has to give up by itself; retrying without a
// bound would keep this test from ending.
TEST(Caption, AnOwnerThatNeverTakesTheFrameIsReported) {
  OverlayDouble card;
  card.SetDefaultHandOverResult(0);
  card.SetKeepFrames(false);
  FakeTiming timing;
  GlyphRasterizer glyphs;
  EXPECT_EQ(ShowCaption(0, glyphs, timing), CaptionResult::NotHandedOver);
}

}  // namespace
