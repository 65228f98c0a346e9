// The drivers on the simulated card, reached through the PCI bridge and the
// simulated driver like the card library does; the chips' side is read back
// through the card's test interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/AudioCodec.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/VideoDecoder.h"
#include "sdk/hardware/VideoEncoder.h"
#include "tests/common/SimCardNamespace.h"

namespace {

// Runs the codec and video chip drivers against a simulated card and compares what each chip
// recorded with the expected register writes. A test first sets up the simulated card, then builds
// a Card, whose bridge, FPGA and IIC master the drivers reach by pointer. The simulated chips and
// their logs are shared state addressed by card index, so the fixture removes them around each
// test.
const int g_namespace = qmtest::UsePrivateSimCards("chips");

using qmcard::Chip;
using Writes = std::vector<qmcard::ChipWrite>;

// The parts of one opened card.
struct Card {
  // The process id in the prefix keeps the named mutexes of parallel runs apart, so it must be set
  // before CreateMutexes. The chain stops at the first failing step and leaves opened false, which
  // each test asserts on.
  Card() {
    globals.m_strNamePrefix.Format(L"QmChipSim%d_", static_cast<int>(getpid()));
    globals.CreateMutexes();
    int count = 0;
    opened = bridge.GetDeviceCount(&count) && count > 0 && bridge.SelectCard(0) && bridge.Open();
  }
  ~Card() { bridge.Close(); }
  // Declaration order matters: fpga takes the addresses of bridge and globals, and master that of
  // fpga, so the users are destroyed first.
  CQm4400ruzplayPciBridge bridge;
  CGlobalVars globals{0};
  CQm4400ruzplayFpga fpga{&bridge, &globals};
  CQm4400ruzioIicMaster master{&fpga, &globals};
  bool opened = false;
};

class SimulatedCardChipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qmcard::RemoveAll();
    qmcard::InstallDeviceProvider();
    ASSERT_TRUE(qmcard::Attach());
  }
  void TearDown() override { qmcard::RemoveAll(); }
};

TEST_F(SimulatedCardChipsTest, Board5100ChipsAndCodec) {
  Card card;
  ASSERT_TRUE(card.opened);
  CVideoDecoderTvp5147 tvp(&card.master);
  tvp.Initialize();
  const Writes init = qmcard::ChipWrites(0, Chip::kTvp5147);
  ASSERT_EQ(init.size(), 43u);
  // Spot checks pin the order as well as the count: index 42 is the last of the 43 writes.
  EXPECT_EQ(init[17], (qmcard::ChipWrite{0x03, 0x00, 0}));
  EXPECT_EQ(init[18], (qmcard::ChipWrite{0x00, 0x0C, 0}));
  EXPECT_EQ(init[42], (qmcard::ChipWrite{0xE0, 0x08, 0}));
  EXPECT_EQ(tvp.IsLocked(), 1);
  qmcard::SetChipLocked(0, Chip::kTvp5147, false);
  EXPECT_EQ(tvp.IsLocked(), 0);
  qmcard::SetChipLocked(0, Chip::kTvp5147, true);
  // The lock was set again first, so the 0 below can only come from the missing chip.
  qmcard::SetChipPresent(0, Chip::kTvp5147, false);
  EXPECT_EQ(tvp.IsLocked(), 0) << "a decoder that does not answer has no signal";

  CVideoEncoderSaa7128 saa(&card.master);
  saa.UseBoardAddress();
  // Drops earlier entries so that the 12 writes counted are those of SetNtsc alone.
  qmcard::ClearIicLogs(0);
  saa.SetNtsc();
  EXPECT_EQ(qmcard::ChipWrites(0, Chip::kSaa7128).size(), 12u);
  EXPECT_EQ(qmcard::ChipRegister(0, Chip::kSaa7128, 0x5A), 0x35);

  CIoCardAudioCodecUda1345ts codec(&card.fpga);
  EXPECT_EQ(codec.Initialize(), 1);
  const std::vector<qmcard::model::L3Transfer> expected = {
      {0x16, false, {0x21}, 0}, {0x14, false, {0x00, 0x40, 0x80, 0xC3}, 0}, {0x14, false, {0x00}, 0}};
  EXPECT_EQ(qmcard::L3Log(0), expected);
  EXPECT_EQ(codec.Shutdown(), 1);
  const auto log = qmcard::L3Log(0);
  // The log was not cleared: three transfers from Initialize plus one from Shutdown.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log.back(), (qmcard::model::L3Transfer{0x14, false, {0x3F}, 0}));
  const qmcard::CodecState state = qmcard::GetCodecState(0);
  EXPECT_EQ(state.status, 0x21);
  EXPECT_EQ(state.volume, 0);
  EXPECT_EQ(state.muted, 0);
}

TEST_F(SimulatedCardChipsTest, Board5110EncoderFollowsTheBoardVersion) {
  qmcard::SetBoardId(0, 0x5110);
  qmcard::SetEepromImage(0, qmcard::model::PreparedEepromImage());  // version 0x20100
  Card card;
  ASSERT_TRUE(card.opened);
  CVideoEncoderAdv7343 low(&card.master);
  CVideoEncoderAdv7343 high(&card.master, 0x56, 0x57);
  EXPECT_EQ(low.SelfTest(), 0) << "nothing answers at 0x54";
  EXPECT_EQ(high.SelfTest(), 1);
  qmcard::ClearIicLogs(0);
  high.SetPal();
  high.SetSyncExternal(0);
  const Writes writes = qmcard::ChipWrites(0, Chip::kAdv7343);
  ASSERT_EQ(writes.size(), 11u);
  // 0xAA has bit 1 set and bit 2 clear; setting both gives 0xAE and keeps the other bits.
  EXPECT_EQ(writes.back(), (qmcard::ChipWrite{0x84, 0xAE, 0})) << "bits 1-2 of 0xAA := 3";

  CVideoDecoderAdv7180 first(&card.master);
  CVideoDecoderAdv7180 second(&card.master);
  // Without its own address pair, second would talk to the same chip as first.
  second.SetAddresses(0x42, 0x43);
  qmcard::SetChipLocked(0, Chip::kAdv7180B, false);
  EXPECT_EQ(first.IsLocked(), 1);
  EXPECT_EQ(second.IsLocked(), 0);
  second.SelectInput0();
  // The earlier lock poll logged no write, so the first entry is already SelectInput0's.
  EXPECT_EQ(qmcard::ChipWrites(0, Chip::kAdv7180B).front(), (qmcard::ChipWrite{0x00, 0x03, 0}));
  EXPECT_TRUE(qmcard::ChipWrites(0, Chip::kAdv7180A).empty());
}

}  // namespace
