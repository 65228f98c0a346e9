// The test owner and the output comparison of the end-to-end tests, checked
// with a plain overlay client of this process: the owner holds the card and
// counts its client, the card shows the owner's background until a frame is
// handed over, then that frame blended over it.
#include <gtest/gtest.h>

#include "demo/CardOverlay.h"
#include "demo/ColorBars.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "tests/demo/e2e/E2eCards.h"

namespace {

using namespace cgdemo_e2e;

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PrepareCards("demoowner", 1)); }
  void TearDown() override { qmcard::RemoveAll(); }
};

TEST_F(OwnerTest, TheOwnerHoldsTheCardAndCountsItsOverlayClient) {
  TestOwner owner(0);
  ASSERT_TRUE(owner.Opened()) << owner.FirstLine();
  EXPECT_EQ(owner.Clients(), 0);
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_CLIENT, 0), 1);
  EXPECT_EQ(owner.Clients(), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(0), 1);
  EXPECT_EQ(owner.Clients(), 0);
  EXPECT_EQ(owner.Quit(), 0);
  // Without an owner the card refuses an overlay client.
  EXPECT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_CLIENT, 0), 0);
}

TEST_F(OwnerTest, TheCardShowsTheBackgroundThenTheHandedOverFrameBlendedOverIt) {
  TestOwner owner(0);
  ASSERT_TRUE(owner.Opened()) << owner.FirstLine();
  OutputWatch watch(0);
  std::vector<uint32_t> shown;
  const uint32_t background = Checksum(BackgroundOutput(0));
  ASSERT_TRUE(watch.WaitFor(background, &shown)) << "the card shows the owner's background";
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_CLIENT, 0), 1);
  const std::vector<uint32_t> bars = cgdemo::BuildColorBarFrame(cgdemo::ColorBarSet::Bars100_0_75_0);
  const uint32_t blended = Checksum(ExpectedOutput(0, bars));
  ASSERT_NE(blended, background);
  watch.Mark();
  const cgdemo::DrawResult drawn = cgdemo::DrawColorBars(0, cgdemo::ColorBarSet::Bars100_0_75_0);
  EXPECT_EQ(drawn.linesTaken, 576);
  EXPECT_TRUE(drawn.handedOver);
  shown.clear();
  ASSERT_TRUE(watch.WaitFor(blended, &shown));
  // Only the two states were shown: the background until the frame came,
  // the blend from then on.
  size_t first = 0;
  while (shown[first] != blended) ++first;
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], i < first ? background : blended) << i;
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(0), 1);
  EXPECT_EQ(owner.Quit(), 0);
}

}  // namespace
