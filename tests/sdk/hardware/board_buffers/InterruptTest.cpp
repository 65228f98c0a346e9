// The card's field interrupt (LINT1) as the interrupt waits of board support
// reach it: the bridge's local interrupt 1 and card interrupt notifications,
// the FPGA's enable and acknowledge, on the simulated card's manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

using boardtest::SimBoard;

const int g_namespace = [] {
  setenv("QM_SIMCARD_NAMESPACE", ("boardirq-" + std::to_string(getpid())).c_str(), 1);
  unsetenv("QM_SIMCARD_COUNT");
  return 0;
}();

// Moves the card clock on by `fields` fields shortly after it is made, while
// the test waits for the interrupt.
class LaterFields {
 public:
  explicit LaterFields(uint64_t fields)
      : thread_([fields] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          qmcard::SetManualTime(0, qmcard::CardTime(0) + fields * 2000);
        }) {}
  ~LaterFields() { thread_.join(); }

 private:
  std::thread thread_;
};

class InterruptTest : public boardtest::SimBoardTest {};

TEST_F(InterruptTest, LocalInterrupt1ArrivesWithinAFieldWhileEnabled) {
  SimBoard b(boardtest::Prefix("Irq"));
  ASSERT_TRUE(b.opened);
  ASSERT_EQ(b.bridge.RegisterLocalInterrupt(1), 1);
  ASSERT_EQ(b.fpga.EnableInterrupt(), 1);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(b.bridge.EnableLocalInterrupt(1), 1);
    LaterFields field(1);
    EXPECT_EQ(b.bridge.WaitLocalInterrupt(1), 1) << round;
    EXPECT_EQ(b.fpga.AcknowledgeInterrupt(), 1);
  }
  EXPECT_EQ(qmcard::GetLint1(0).raised, 3u);
  EXPECT_EQ(qmcard::GetLint1(0).acknowledged, 3u);
  EXPECT_FALSE(qmcard::GetLint1(0).pending);
  EXPECT_EQ(qmcard::InterruptMask(0) & 0x05u, 0x05u);
}

TEST_F(InterruptTest, NoInterruptWhileTheEnableBitIsClear) {
  SimBoard b(boardtest::Prefix("IrqOff"));
  ASSERT_TRUE(b.opened);
  ASSERT_EQ(b.bridge.RegisterLocalInterrupt(1), 1);
  ASSERT_EQ(b.bridge.EnableLocalInterrupt(1), 1);
  ASSERT_EQ(b.fpga.DisableInterrupt(), 1);
  LaterFields fields(10);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.bridge.WaitLocalInterrupt(1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "the whole 1000-ms wait";
  EXPECT_EQ(qmcard::GetLint1(0).raised, 0u);
}

TEST_F(InterruptTest, CardInterruptNotificationIsTheSameLine) {
  SimBoard b(boardtest::Prefix("IrqCard"));
  ASSERT_TRUE(b.opened);
  ASSERT_EQ(b.bridge.RegisterCardInterrupt(), 1);
  ASSERT_EQ(b.fpga.EnableInterrupt(), 1);
  ASSERT_EQ(b.bridge.EnableLocalInterrupt(1), 1);
  {
    LaterFields field(1);
    EXPECT_EQ(b.bridge.WaitCardInterrupt(), 1);
  }
  EXPECT_EQ(b.fpga.AcknowledgeInterrupt(), 1);
  ASSERT_EQ(b.fpga.DisableInterrupt(), 1);
  LaterFields fields(5);
  EXPECT_EQ(b.bridge.WaitCardInterrupt(), 0);
}

}  // namespace
