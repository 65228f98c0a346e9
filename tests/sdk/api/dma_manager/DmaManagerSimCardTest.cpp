// The DMA scheduler on the simulated card: transfers reach the card's memory
// and come back, and a failing transfer reaches its client.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/api/DmaManager.h"
#include "sdk/hardware/PciBridge.h"
#include "tests/sdk/hardware/bridge/SimTestEnv.h"

namespace {

// The comma expression makes the call during static initialization, before the tests run, and then
// yields 0 for the variable.
const int g_namespace = (simtest::UseOwnNamespace("dmamanager"), 0);

constexpr DWORD kFrameBytes = 829440;
// A byte address: 207360 * 4 = 829440, so slots lie exactly one frame apart, and slot 3 starts at
// 10782720.
constexpr DWORD kPlaybackSlot3 = (2073600u + 3u * 207360u) * 4u;

class DmaManagerSimCardTest : public simtest::SimCardTest {
 protected:
  void SetUp() override {
    simtest::SimCardTest::SetUp();
    int count = 0;
    ASSERT_EQ(bridge_.GetDeviceCount(&count), 1);
    ASSERT_EQ(bridge_.SelectCard(0), 1);
    ASSERT_EQ(bridge_.Open(), 1);
    ASSERT_EQ(bridge_.ResetDevice(), 1);
    for (int ch = 0; ch < 2; ++ch) {
      // The result is not checked, so a channel that was not open does not fail the setup. Both
      // channels are needed, one for each direction.
      bridge_.CloseDmaChannel(ch);
      ASSERT_EQ(bridge_.OpenDmaChannel(ch), 1);
      ASSERT_EQ(bridge_.EnableDmaInterrupt(ch), 1);
      ASSERT_EQ(bridge_.RegisterDmaInterrupt(ch), 1);
    }
  }
  void TearDown() override {
    bridge_.Close();
    simtest::SimCardTest::TearDown();
  }
  // Outlives the manager, which is local to a test body and therefore gone before TearDown closes
  // the bridge.
  CQm4400ruzplayPciBridge bridge_;
};

TEST_F(DmaManagerSimCardTest, AFrameGoesToTheCardAndBack) {
  CDmaManager manager(&bridge_);
  ASSERT_EQ(manager.Start(4), 1);
  int writer = -1, reader = -1;
  ASSERT_EQ(manager.RegisterClient(&writer, 0), 1);
  ASSERT_EQ(manager.RegisterClient(&reader, 1), 1);
  std::vector<uint8_t> out(kFrameBytes), in(kFrameBytes, 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = simtest::PatternByte(i, 3);

  ASSERT_EQ(manager.Submit(writer, out.data(), kPlaybackSlot3, kFrameBytes), 1);
  // Submit only queues the request, so the buffer must stay alive and unchanged until this
  // returns.
  EXPECT_EQ(manager.WaitDone(writer), 1);
  std::vector<uint8_t> card(kFrameBytes);
  // Reads the card's memory without DMA, so the write is checked on its own before the way back
  // is.
  ASSERT_TRUE(qmcard::ReadCardMemory(0, kPlaybackSlot3, card.data(), card.size()));
  EXPECT_EQ(card, out);

  ASSERT_EQ(manager.Submit(reader, in.data(), kPlaybackSlot3, kFrameBytes), 1);
  EXPECT_EQ(manager.WaitDone(reader), 1);
  EXPECT_EQ(in, out);

  // Host to card on DMA channel 1, card to host on channel 0.
  std::vector<std::pair<uint64_t, uint64_t>> transfers;
  // Keeps just the entries with request 54; two submissions must leave two of them, in the order
  // submitted.
  for (const auto& e : qmcard::RequestLog())
    if (e.request == 54) transfers.emplace_back(e.direction, e.address);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].first, 0u);
  EXPECT_EQ(transfers[1].first, 1u);
  EXPECT_EQ(manager.UnregisterClient(writer), 1);
  EXPECT_EQ(manager.UnregisterClient(reader), 1);
  EXPECT_EQ(manager.Stop(), 1);
}

TEST_F(DmaManagerSimCardTest, AFailingTransferReachesItsClient) {
  CDmaManager manager(&bridge_);
  ASSERT_EQ(manager.Start(2), 1);
  int client = -1;
  ASSERT_EQ(manager.RegisterClient(&client, 0), 1);
  std::vector<uint8_t> out(4096, 0x5A);
  // Set before Submit, because the worker may start the transfer at once.
  qmcard::SetDmaFault(0, qmcard::DmaFault::kError, 1);
  // Submit still returns 1: the failure shows only in WaitDone.
  ASSERT_EQ(manager.Submit(client, out.data(), 0x100000, 4096), 1);
  EXPECT_EQ(manager.WaitDone(client), 0);
  // The next transfer works again.
  ASSERT_EQ(manager.Submit(client, out.data(), 0x100000, 4096), 1);
  EXPECT_EQ(manager.WaitDone(client), 1);
  std::vector<uint8_t> card(4096);
  ASSERT_TRUE(qmcard::ReadCardMemory(0, 0x100000, card.data(), card.size()));
  EXPECT_EQ(card, out);
  EXPECT_EQ(manager.Stop(), 1);
}

}  // namespace
