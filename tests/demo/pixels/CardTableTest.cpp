// The card table: the library's exports by default, the stand-in while one
// lives, and the stand-in answering the way the card does.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "demo/CardOverlay.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/WaitFor.h"
#include "tests/demo/common/OverlayDouble.h"

namespace {

using cgdemo::testing::OverlayDouble;
using cgdemo::testing::OverlayOp;

// Checks which functions CardApi() hands out and how OverlayDouble answers in their place. While a
// double lives, the hand-over entry is no longer the library export, and once the double is
// destroyed the export is back. The tests therefore create a double first, call through CardApi(),
// and then read the recorded calls and frames from the double. The last two block a hand-over on a
// second thread and end it by release or by destroying the double.
TEST(CardTable, HoldsTheLibraryExportsUnlessAStandInIsInstalled) {
  EXPECT_EQ(CardApi().GetTotalCardNumber, &Norvane_Qm4400ruzplay_GetTotalCardNumber);
  EXPECT_EQ(CardApi().OpenCard, &Norvane_Qm4400ruzplay_OpenCard);
  EXPECT_EQ(CardApi().CloseCard, &Norvane_Qm4400ruzplay_CloseCard);
  EXPECT_EQ(CardApi().CgGetBufferAddress, &Norvane_Qm4400ruzplay_CgGetBufferAddress);
  EXPECT_EQ(CardApi().CgSetRectangle, &Norvane_Qm4400ruzplay_CgSetRectangle);
  EXPECT_EQ(CardApi().CgClearScreen, &Norvane_Qm4400ruzplay_CgClearScreen);
  EXPECT_EQ(CardApi().CgUpdateOneFrame, &Norvane_Qm4400ruzplay_CgUpdateOneFrame);
  {
    // The inner scope destroys the double before the final check, which is what shows that the
    // export comes back.
    OverlayDouble card;
    EXPECT_NE(CardApi().CgUpdateOneFrame, &Norvane_Qm4400ruzplay_CgUpdateOneFrame);
  }
  EXPECT_EQ(CardApi().CgUpdateOneFrame, &Norvane_Qm4400ruzplay_CgUpdateOneFrame);
}

TEST(CardTable, StandInRefusesLinesBeyondItsFrameHeightAndCopiesTheFrameAtEachHandOver) {
  OverlayDouble card;
  card.SetFrameHeight(480);
  std::vector<uint32_t> line(720, 0x11223344u);
  EXPECT_EQ(CardApi().CgSetRectangle(0, 479, 720, 1, line.data(), 2), 1);
  EXPECT_EQ(CardApi().CgSetRectangle(0, 480, 720, 1, line.data(), 2), 0);
  EXPECT_EQ(CardApi().CgSetRectangle(1, 0, 720, 1, line.data(), 2), 0);  // past the right edge
  card.QueueHandOverResults({0});
  EXPECT_EQ(CardApi().CgUpdateOneFrame(2), 0);
  line.assign(720, 7);
  CardApi().CgSetRectangle(0, 479, 720, 1, line.data(), 2);
  EXPECT_EQ(CardApi().CgUpdateOneFrame(2), 1);

  const auto handOvers = card.HandOvers();
  ASSERT_EQ(handOvers.size(), 2u);
  EXPECT_EQ(handOvers[0].result, 0);
  EXPECT_EQ(handOvers[0].frame[479 * 720], 0x11223344u);
  EXPECT_EQ(handOvers[0].frame[480 * 720], 0u);
  EXPECT_EQ(handOvers[1].frame[479 * 720], 7u);
  const auto rects = card.CallsOf(OverlayOp::CgSetRectangle);
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[1].dwY, 480u);
  EXPECT_EQ(rects[1].result, 0);
  EXPECT_EQ(rects[1].dwCardIndex, 2u);
}

TEST(CardTable, BlockingHandOverWaitsUntilReleased) {
  OverlayDouble card;
  card.SetHandOverBlocks(true);
  std::thread caller([] { CardApi().CgUpdateOneFrame(0); });
  // The release must not come before the thread is inside the hand-over, or nothing would be shown
  // to have blocked.
  ASSERT_TRUE(qmtest::WaitFor([&] { return card.BlockedHandOvers() == 1; }));
  EXPECT_EQ(card.HandOverCount(), 1);
  card.ReleaseHandOvers();
  caller.join();
  EXPECT_EQ(card.BlockedHandOvers(), 0);
}

TEST(CardTable, EndingTheStandInLetsABlockedHandOverGo) {
  auto card = std::make_unique<OverlayDouble>();
  card->SetHandOverBlocks(true);
  int result = -1;
  std::thread caller([&result] { result = CardApi().CgUpdateOneFrame(0); });
  ASSERT_TRUE(qmtest::WaitFor([&] { return card->BlockedHandOvers() == 1; }));
  // The double goes away while the other thread is still inside its hand-over, so the join below
  // returns only if destruction wakes that call. Reading result after the join also avoids a race,
  // and the initial -1 tells a real answer from none.
  card.reset();
  caller.join();
  EXPECT_EQ(result, 1);
}

}  // namespace
