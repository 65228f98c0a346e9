// Picture placement, line-by-line writing and the hand-over that gives up.
#include <gtest/gtest.h>

#include <numeric>

#include "demo/CardOverlay.h"
#include "demo/OverlayFrame.h"
#include "tests/demo/common/FakeTiming.h"
#include "tests/demo/common/OverlayDouble.h"

namespace {

using namespace cgdemo;
using cgdemo::testing::FakeTiming;
using cgdemo::testing::OverlayDouble;
using cgdemo::testing::OverlayOp;

// Follows a frame on its way to the card: CenterPictureInFrame places a picture, WriteFrameLines
// or CopyFrameToOverlay puts the frame into the overlay, and HandOverWithRetry offers it to the
// owner until it is taken or time runs out. Each step is tested alone, with OverlayDouble
// recording the calls and FakeTiming as the clock. The last test installs a function table of its
// own instead of the double, and has to take it out again.
struct Placement {
  int width, height;
  int left, top;          // where the picture's first pixel lands
  int columns, lines;     // how much of it is shown
};

class CenterPicture : public ::testing::TestWithParam<Placement> {};

TEST_P(CenterPicture, PlacesThePictureOnTransparentBlack) {
  const Placement p = GetParam();
  // Every pixel distinct and never 0, alpha included.
  std::vector<uint32_t> picture(static_cast<size_t>(p.width) * p.height);
  std::iota(picture.begin(), picture.end(), 0x80000001u);
  // The filler shows up wherever the placement fails to clear a pixel outside the picture.
  std::vector<uint32_t> frame(kFramePixels, 0xDEADBEEFu);
  CenterPictureInFrame(picture.data(), p.width, p.height, frame.data());
  for (int r = 0; r < kFrameHeight; ++r) {
    for (int c = 0; c < kFrameWidth; ++c) {
      const bool inside = r >= p.top && r < p.top + p.lines && c >= p.left && c < p.left + p.columns;
      // The source row is p.width long even when fewer columns are shown: for 800x600 the second
      // line starts at index 800, not 720. A picture that is too large is cut at the right and
      // bottom, so its first pixel lands at 0, 0.
      const uint32_t want = inside ? picture[static_cast<size_t>(r - p.top) * p.width + (c - p.left)] : 0u;
      ASSERT_EQ(frame[static_cast<size_t>(r) * kFrameWidth + c], want) << "line " << r << " column " << c;
    }
  }
}

// Offsets are half the free space, rounded down: (720 - 360) / 2 = 180, (576 - 100) / 2 = 238, and
// for one pixel 719 / 2 = 359 and 575 / 2 = 287. A width of 721 has no free space, so left is 0
// and the last column is lost.
INSTANTIATE_TEST_SUITE_P(Sizes, CenterPicture,
                         ::testing::Values(Placement{360, 288, 180, 144, 360, 288},
                                           Placement{800, 600, 0, 0, 720, 576},
                                           Placement{720, 576, 0, 0, 720, 576},
                                           Placement{721, 100, 0, 238, 720, 100},
                                           Placement{1, 1, 359, 287, 1, 1}));

TEST(CenterPicture, WithoutAPictureTheFrameIsCleared) {
  std::vector<uint32_t> frame(kFramePixels, 5u);
  CenterPictureInFrame(nullptr, 10, 10, frame.data());
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 0u), static_cast<long>(kFramePixels));
  uint32_t pixel = 1;
  // Filled again so that the second call has to do its own clearing; a width of 0 counts as no
  // picture even with a valid pointer.
  frame.assign(kFramePixels, 5u);
  CenterPictureInFrame(&pixel, 0, 10, frame.data());
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 0u), static_cast<long>(kFramePixels));
}

class WriteLines : public ::testing::TestWithParam<int> {};

TEST_P(WriteLines, WritesEveryLineAndSkipsTheRefusedOnes) {
  const int height = GetParam();
  OverlayDouble card;
  card.SetFrameHeight(height);
  std::vector<uint32_t> frame(kFramePixels);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i / kFrameWidth) + 1;

  EXPECT_EQ(WriteFrameLines(4, frame.data()), height);

  const auto calls = card.Calls();
  // Every line is offered to the card whatever its height; only the return value drops to the
  // lines accepted.
  ASSERT_EQ(calls.size(), static_cast<size_t>(kFrameHeight));
  for (int i = 0; i < kFrameHeight; ++i) {
    EXPECT_EQ(calls[i].op, OverlayOp::CgSetRectangle);
    EXPECT_EQ(calls[i].dwX, 0u);
    EXPECT_EQ(calls[i].dwY, static_cast<uint32_t>(i));
    EXPECT_EQ(calls[i].dwWidth, 720u);
    EXPECT_EQ(calls[i].dwHeight, 1u);
    EXPECT_EQ(calls[i].dwCardIndex, 4u);
  }
  const auto overlay = card.Overlay();
  EXPECT_EQ(overlay[static_cast<size_t>(height - 1) * kFrameWidth + 719], static_cast<uint32_t>(height));
  if (height < kFrameHeight) {
    EXPECT_EQ(overlay[static_cast<size_t>(height) * kFrameWidth], 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(FrameHeights, WriteLines, ::testing::Values(576, 480));

TEST(CopyFrame, CopiesTheWholeFrameOrNothing) {
  OverlayDouble card;
  std::vector<uint32_t> frame(kFramePixels, 0xFF123456u);
  // The failing copy goes first, while the overlay is still all 0, so that any pixel written
  // despite the failure would be seen.
  card.SetBufferAvailable(false);
  EXPECT_FALSE(CopyFrameToOverlay(1, frame.data()));
  EXPECT_EQ(card.Overlay(), std::vector<uint32_t>(kFramePixels, 0u));
  card.SetBufferAvailable(true);
  EXPECT_TRUE(CopyFrameToOverlay(1, frame.data()));
  EXPECT_EQ(card.Overlay(), frame);
  EXPECT_EQ(card.HandOverCount(), 0);  // copying alone hands nothing over
}

struct RetryCase {
  const char* name;
  std::vector<int> results;  // answers of the hand-overs, then 0 for ever
  bool handedOver;
  int calls;
};

class HandOverRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(HandOverRetry, RetriesEvery5MsAndGivesUpAfter2s) {
  const RetryCase& rc = GetParam();
  OverlayDouble card;
  card.SetDefaultHandOverResult(0);
  card.SetKeepFrames(false);
  card.QueueHandOverResults(rc.results);
  FakeTiming timing;

  EXPECT_EQ(HandOverWithRetry(6, timing), rc.handedOver);

  EXPECT_EQ(card.CountOf(OverlayOp::CgUpdateOneFrame), rc.calls);
  const auto sleeps = timing.Sleeps();
  // Pauses lie between tries, with none after the last: three tries make two pauses, and 401 tries
  // make 400, or 2000 ms.
  EXPECT_EQ(sleeps.size(), static_cast<size_t>(rc.calls - 1));
  for (int ms : sleeps) EXPECT_EQ(ms, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HandOverRetry,
    ::testing::Values(RetryCase{"TakenAtOnce", {1}, true, 1}, RetryCase{"TakenAtTheThirdTry", {0, 0, 1}, true, 3},
                      // 2000 ms of 5 ms pauses: the first try and 400 more.
                      RetryCase{"OwnerGone", {}, false, 401}),
    [](const auto& info) { return std::string(info.param.name); });

// A hand-over that itself waits a second before it fails (the library's
// bounded wait for an owner that does not answer): the 2 s count from the
// first try, not in pauses.
FakeTiming* g_pSlowClock = nullptr;
// SlowFailingHandOver receives only the card index, so its call count and clock are globals, and
// the test must set both before installing it.
int g_nSlowCalls = 0;
int SlowFailingHandOver(uint32_t) {
  ++g_nSlowCalls;
  g_pSlowClock->Advance(1000);
  return 0;
}

TEST(HandOverRetry, SlowFailuresGiveUpOnceTwoSecondsHavePassed) {
  FakeTiming timing;
  g_pSlowClock = &timing;
  g_nSlowCalls = 0;
  // Starts from the current table, so only the hand-over is replaced and the other entries keep
  // working.
  CardOverlayApi api = CardApi();
  api.CgUpdateOneFrame = SlowFailingHandOver;
  cgdemo::testing::SetCardApi(&api);
  const bool handedOver = HandOverWithRetry(0, timing);
  // The table is a local of this test, so it is taken out before the test ends and before later
  // tests run.
  cgdemo::testing::SetCardApi(nullptr);
  EXPECT_FALSE(handedOver);
  // The first try moves the clock to 1000, the 5 ms pause to 1005 and the second try to 2005,
  // which is past the limit. Counting pauses alone would have allowed 401 tries.
  EXPECT_EQ(g_nSlowCalls, 2);
  EXPECT_NE(std::string(HandOverFailedText()), "");
}

}  // namespace
