// The three colour-bar sets as drawn to the card.
#include <gtest/gtest.h>

#include <array>

#include "demo/ColorBars.h"
#include "tests/demo/common/FakeTiming.h"
#include "tests/demo/common/OverlayDouble.h"

namespace {

using namespace cgdemo;
using cgdemo::testing::FakeTiming;
using cgdemo::testing::OverlayDouble;
using cgdemo::testing::OverlayOp;

// Draws colour bars into an OverlayDouble and compares the recorded calls and the frame handed
// over with tables of expected pixels. The parameterised test takes each BarSet through
// DrawColorBars and checks the order of calls as well as the picture. The others cover single
// pixels from ColorBarPixel, the set drawn at opening, a card with 480 lines and an owner that
// never takes the frame. FakeTiming supplies the clock, so giving up is judged by its time.
struct BarSet {
  ColorBarSet set;
  std::array<uint32_t, 8> bars;  // white, yellow, cyan, green, magenta, red, blue, black
};

// Pixels hold alpha in the top byte, then red, green and blue. The sets differ only in bars 1 to
// 6: yellow is 0xFFFFFF00, then 0xFFFFFF40 with the off channel raised, then 0xFFC0C000 with the
// on channels lowered. White and black are the same in all three.
const BarSet kSets[] = {
    {ColorBarSet::Bars100_0_100_0,
     {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000}},
    {ColorBarSet::Bars100_0_100_25,
     {0xFFFFFFFF, 0xFFFFFF40, 0xFF40FFFF, 0xFF40FF40, 0xFFFF40FF, 0xFFFF4040, 0xFF4040FF, 0xFF000000}},
    {ColorBarSet::Bars100_0_75_0,
     {0xFFFFFFFF, 0xFFC0C000, 0xFF00C0C0, 0xFF00C000, 0xFFC000C0, 0xFFC00000, 0xFF0000C0, 0xFF000000}},
};

class ColorBars : public ::testing::TestWithParam<BarSet> {};

TEST_P(ColorBars, DrawsTheSetAs576LinesAndOneHandOver) {
  const BarSet& want = GetParam();
  OverlayDouble card;
  FakeTiming timing;
  const DrawResult result = DrawColorBars(3, want.set, timing);
  EXPECT_EQ(result.linesTaken, 576);
  EXPECT_TRUE(result.handedOver);

  const auto calls = card.Calls();
  // 576 line writes and one hand-over make 577 calls. This has to be an ASSERT, because the checks
  // below index up to calls[576].
  ASSERT_EQ(calls.size(), 577u);
  for (int i = 0; i < 576; ++i) {
    ASSERT_EQ(calls[i].op, OverlayOp::CgSetRectangle);
    EXPECT_EQ(calls[i].dwY, static_cast<uint32_t>(i));
    EXPECT_EQ(calls[i].dwCardIndex, 3u);
  }
  EXPECT_EQ(calls[576].op, OverlayOp::CgUpdateOneFrame);
  EXPECT_EQ(calls[576].dwCardIndex, 3u);

  const auto frame = card.HandOvers().at(0).frame;
  // Eight bars over 720 columns are 90 columns each: column 89 gives 89 / 90 = 0, column 90 gives
  // 1 and column 719 gives 7.
  for (int r = 0; r < 576; ++r)
    for (int c = 0; c < 720; ++c)
      ASSERT_EQ(frame[static_cast<size_t>(r) * 720 + c], want.bars[c / 90]) << "line " << r << " column " << c;
  // The bar edges.
  EXPECT_EQ(frame[89], 0xFFFFFFFFu);
  EXPECT_EQ(frame[90], want.bars[1]);
  EXPECT_EQ(frame[575 * 720 + 719], 0xFF000000u);
}

// The enum's number ends up in the test name, and gtest needs unique names of letters, digits and
// underscores, so two sets must not share a value.
INSTANTIATE_TEST_SUITE_P(Sets, ColorBars, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return "Set" + std::to_string(static_cast<int>(info.param.set)); });

TEST(ColorBars, QuarterSetHas0x40InTheChannelsThatAreOff) {
  // Black (bar 7) is left out because its colour channels are 0, not 0x40. The shifts 0, 8 and 16
  // visit blue, green and red; alpha is checked apart.
  for (int bar = 1; bar <= 6; ++bar) {
    const uint32_t pixel = ColorBarPixel(ColorBarSet::Bars100_0_100_25, bar);
    EXPECT_EQ(pixel >> 24, 0xFFu);
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t channel = (pixel >> shift) & 0xFF;
      EXPECT_TRUE(channel == 0xFF || channel == 0x40) << "bar " << bar << " shift " << shift;
    }
  }
}

TEST(ColorBars, OpeningDrawsTheSeventyFivePercentSet) {
  OverlayDouble card;
  FakeTiming timing;
  // Pins the enum's numeric value, so renumbering the sets fails here.
  EXPECT_EQ(static_cast<int>(kColorBarSetAtOpen), 1031);
  DrawColorBarsAtOpen(0, timing);
  const auto handOvers = card.HandOvers();
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].frame[0], 0xFFFFFFFFu);
  // Column 90 is the first yellow one. The white pixel before it is equal in all sets and could
  // not tell which was drawn.
  EXPECT_EQ(handOvers[0].frame[90], 0xFFC0C000u);
}

TEST(ColorBars, In480LineModeTheRefusedLinesAreSkippedAndTheFrameStillHandedOver) {
  OverlayDouble card;
  card.SetFrameHeight(480);
  FakeTiming timing;
  const DrawResult result = DrawColorBars(0, ColorBarSet::Bars100_0_100_0, timing);
  EXPECT_EQ(result.linesTaken, 480);
  EXPECT_TRUE(result.handedOver);
  // A refused line does not end the drawing: all 576 are tried, and linesTaken counts just the 480
  // accepted.
  EXPECT_EQ(card.CountOf(OverlayOp::CgSetRectangle), 576);
  const auto handOvers = card.HandOvers();
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].frame[479 * 720 + 90], 0xFFFFFF00u);
  EXPECT_EQ(handOvers[0].frame[480 * 720 + 90], 0u);
}

TEST(ColorBars, AnOwnerThatNeverTakesTheFrameIsReportedNotWaitedForForEver) {
  OverlayDouble card;
  card.SetDefaultHandOverResult(0);
  // The hand-over is tried again and again here and no frame is looked at, so none needs keeping.
  card.SetKeepFrames(false);
  FakeTiming timing;
  const DrawResult result = DrawColorBars(0, ColorBarSet::Bars100_0_75_0, timing);
  EXPECT_FALSE(result.handedOver);
  EXPECT_EQ(result.linesTaken, 576);
  EXPECT_GE(timing.NowMs(), kHandOverGiveUpMs);
}

}  // namespace
