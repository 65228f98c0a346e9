// The card's field interrupt (LINT1) as the interrupt waits of board support
// reach it: the bridge's local interrupt 1 and card interrupt notifications,
// the FPGA's enable and acknowledge, on the simulated card's manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk/engine/CardMainFunc.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

using boardtest::SimBoard;

// Initialised before main runs, so the private cards are chosen before SetUp first attaches to
// one.
const int g_namespace = qmtest::UsePrivateSimCards("boardirq");

// Moves the card clock on by `fields` fields shortly after it is made, while
// the test waits for the interrupt.
class LaterFields {
 public:
  // The count is captured by value, since the thread outlives the constructor's parameter.
  explicit LaterFields(uint64_t fields)
      : thread_([fields] {
          // The pause lets the test enter its wait first, so that the interrupt meets a waiting
          // thread.
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          // A field is 2000 units of card time. The new time is relative to the current one, so
          // successive objects add up: from 100000, three single fields give 102000, 104000 and
          // 106000. Several fields are one jump, not separate steps.
          qmcard::SetManualTime(0, qmcard::CardTime(0) + fields * 2000);
        }) {}
  // Joining is required, as destroying a joinable std::thread ends the process. It also means the
  // clock has moved by the end of the scope, so the next LaterFields starts from the new time.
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
    // Enabled anew each round, while the registration and the FPGA enable before the loop are made
    // once.
    ASSERT_EQ(b.bridge.EnableLocalInterrupt(1), 1);
    LaterFields field(1);
    EXPECT_EQ(b.bridge.WaitLocalInterrupt(1), 1) << round;
    EXPECT_EQ(b.fpga.AcknowledgeInterrupt(), 1);
  }
  EXPECT_EQ(qmcard::GetLint1(0).raised, 3u);
  EXPECT_EQ(qmcard::GetLint1(0).acknowledged, 3u);
  EXPECT_FALSE(qmcard::GetLint1(0).pending);
  // Only bits 0 and 2 are compared, because SimBoard has also enabled the DMA interrupts in the
  // same mask.
  EXPECT_EQ(qmcard::InterruptMask(0) & 0x05u, 0x05u);
}

TEST_F(InterruptTest, NoInterruptWhileTheEnableBitIsClear) {
  SimBoard b(boardtest::Prefix("IrqOff"));
  ASSERT_TRUE(b.opened);
  ASSERT_EQ(b.bridge.RegisterLocalInterrupt(1), 1);
  ASSERT_EQ(b.bridge.EnableLocalInterrupt(1), 1);
  // The bridge side is fully set up, so the FPGA's enable bit alone accounts for the missing
  // interrupt.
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
    // The inner scope ends the clock thread before the line is acknowledged and disabled.
    LaterFields field(1);
    EXPECT_EQ(b.bridge.WaitCardInterrupt(), 1);
  }
  EXPECT_EQ(b.fpga.AcknowledgeInterrupt(), 1);
  ASSERT_EQ(b.fpga.DisableInterrupt(), 1);
  LaterFields fields(5);
  EXPECT_EQ(b.bridge.WaitCardInterrupt(), 0);
}

// ---- board support's waits and the engine's poll thread ----

TEST_F(InterruptTest, PollInterruptAnswersWithinAFieldWhileEnabledAndZeroAfterItsWaitWhileClear) {
  SimBoard b(boardtest::Prefix("IrqPoll"));
  ASSERT_TRUE(b.opened);
  ASSERT_EQ(b.bs.EnableInterruptNotification(), 1);
  ASSERT_EQ(b.bs.EnableCardInterrupt(), 1);
  {
    LaterFields field(1);
    EXPECT_EQ(b.bs.PollInterrupt(), 1);
  }
  // The test makes no acknowledge call here, so this one came from PollInterrupt.
  EXPECT_EQ(qmcard::GetLint1(0).acknowledged, 1u);
  ASSERT_EQ(b.bs.DisableCardInterrupt(), 1);
  LaterFields fields(10);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.bs.PollInterrupt(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(qmcard::GetLint1(0).acknowledged, 1u) << "nothing to acknowledge";
}

TEST_F(InterruptTest, WaitInterruptAnswersWithinAFieldWhileEnabledAndZeroAfterItsWaitWhileClear) {
  SimBoard b(boardtest::Prefix("IrqWait"));
  ASSERT_TRUE(b.opened);
  {
    LaterFields field(1);
    EXPECT_EQ(b.bs.WaitInterrupt(), 1);  // the first call enables and registers
  }
  EXPECT_EQ(qmcard::GetLint1(0).acknowledged, 1u);
  // The next WaitInterrupt must leave the bit clear: if it enabled the interrupt as the first call
  // does, the ten fields would end the wait early.
  ASSERT_EQ(b.bs.DisableCardInterrupt(), 1);
  LaterFields fields(10);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.bs.WaitInterrupt(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(InterruptTest, EnginePollThreadSetsARegisteredNamedEventOncePerField) {
  SimBoard b(boardtest::Prefix("IrqEngine"));
  ASSERT_TRUE(b.opened);
  // Declared after the board whose board support it points to, so it is destroyed first.
  CCardMainFunc engine(&b.bs);
  ASSERT_EQ(engine.Open(0, 1), 1);
  CString name;
  name.Format(L"QmFieldEvent%d", static_cast<int>(getpid()));
  HANDLE event = nullptr;
  ASSERT_EQ(engine.RegisterInterruptEvent(name, &event), 1);
  ASSERT_NE(event, nullptr);
  HANDLE other = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.GetString());  // as a client opens it
  ASSERT_NE(other, nullptr);
  // The thread enables the card interrupt itself.
  for (int i = 0; i < 200 && ((qmcard::ReadFpgaRegister(0, 16) >> 1) & 1) == 0; ++i) Sleep(5);
  // The polling loop also ends after 200 tries of 5 ms, about a second, so the bit is checked
  // again here.
  ASSERT_EQ((qmcard::ReadFpgaRegister(0, 16) >> 1) & 1, 1u);
  for (int field = 1; field <= 3; ++field) {
    SCOPED_TRACE(field);
    {
      LaterFields next(1);
      EXPECT_EQ(WaitForSingleObject(other, 5000), WAIT_OBJECT_0);
    }
    // The card clock stands still now, so a second wake-up would mean that the event stayed set or
    // was set twice for one field.
    EXPECT_EQ(WaitForSingleObject(other, 150), WAIT_TIMEOUT) << "once per field";
  }
  EXPECT_EQ(qmcard::GetLint1(0).acknowledged, 3u);
  CloseHandle(other);
  EXPECT_EQ(engine.UnregisterInterruptEvent(name), 1);
  // Checked before Close, which shows that removing the event is enough to stop the thread.
  EXPECT_EQ(engine.m_bThreadRunning, 0);
  EXPECT_EQ(engine.Close(1, 1), 1);
}

}  // namespace
