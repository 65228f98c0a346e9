// The output channel on the simulated card: the card's sink sends each item
// at the link time its header words give (27,000,000 bytes per second), so
// the rate it measures is the rate the channel paced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/AsiTsChannels.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsMultiplexer.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"
#include "tests/sdk/ts/multiplexer/PacketEncoder.h"

namespace {

using boardtest::SimBoard;

const int g_namespace = qmtest::UsePrivateSimCards("muxcard");

constexpr int kCard = 0;
constexpr DWORD kOutStart = asits::kOutputWindowStart, kOutEnd = asits::kOutputWindowEnd;
constexpr uint64_t kTicksPerSecond = 100000;  // the card clock's 10-us ticks

// The channel with a clock of the test's; with a step, every reading moves
// it on by that many milliseconds.
class ClockedMux : public CTsMultiplexer {
 public:
  using CTsMultiplexer::CTsMultiplexer;
  ~ClockedMux() override { Uninit(); }
  mutable std::atomic<DWORD> now{0};
  std::atomic<DWORD> step{0};
  mutable std::atomic<int> reads{0};

 protected:
  DWORD TickCount() const override {
    ++reads;
    return now.fetch_add(step.load()) + step.load();
  }
};

struct TestLog {
  TestLog() { log.SetFileName(CString(("muxcard_" + std::to_string(getpid())).c_str())); }
  ~TestLog() { unlink(qmwin::ToUtf8(log.GetFileName().GetString()).c_str()); }
  std::string Text() const {
    std::ifstream f(qmwin::ToUtf8(log.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  CLogFile log;
};

class MuxCardTest : public boardtest::SimBoardTest {
 protected:
  void SetUp() override {
    boardtest::SimBoardTest::SetUp();
    time_ = 100000;
  }
  static bool SetPacketLength(SimBoard& b, int length) {
    b.bs.SetAsiOutputOption(length == 204 ? 1 : 0, 0);
    return ((qmcard::ReadFpgaRegister(kCard, 512) >> 5) & 1) == (length == 204 ? 1u : 0u);
  }
  // Items waiting in the card's output window.
  static uint32_t CardFill() {
    const qmcard::AsiOutputStatus o = qmcard::GetAsiOutput(kCard);
    const uint32_t words = o.hostWritePosition >= o.readPosition
                               ? o.hostWritePosition - o.readPosition
                               : o.hostWritePosition + (kOutEnd - kOutStart) - o.readPosition;
    return words / 64;
  }
  void Advance(uint64_t ticks) {
    time_ += ticks;
    qmcard::SetManualTime(kCard, time_);
  }
  // Card time moves on in steps while the channel keeps the window filled,
  // until the card has sent `items`.
  bool SendItems(uint64_t items) {
    if (!qmtest::WaitFor([] { return CardFill() > 10000; }, 20000)) return false;
    while (qmcard::GetAsiOutput(kCard).sent < items) {
      Advance(5000);
      if (!qmtest::WaitFor([] { return CardFill() > 10000; }, 20000)) return false;
    }
    return true;
  }
  uint64_t time_ = 0;
};

struct RateCase {
  const char* name;
  int mode;  // 10: the encoder; 11: the output queue
  int length;
  DWORD rate;
};

class MuxRateTest : public MuxCardTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(MuxRateTest, TheSinkMeasuresThePacedRateAndGetsThePacketsInOrder) {
  const RateCase c = GetParam();
  SimBoard b(boardtest::Prefix("MuxRate"));
  ASSERT_TRUE(b.opened);
  ASSERT_TRUE(SetPacketLength(b, c.length));
  const uint32_t sourceCount = 4096;
  const std::vector<uint8_t> source = muxtest::NumberedStream(0x100, sourceCount, c.length);
  muxtest::PacketEncoder encoder(source, c.length);
  TestLog log;
  ClockedMux mux(&b.bs, &encoder, 0, &log.log);
  ASSERT_EQ(mux.Init(c.length, kOutStart, kOutEnd, 0), 1);
  ASSERT_EQ(mux.SetBitrate(c.rate), 1);
  mux.m_nOutputMode = c.mode;
  ASSERT_EQ(mux.Start(), 1);
  std::atomic<bool> feeding{c.mode != 10};
  std::thread feeder([&] {
    uint32_t next = 0;
    std::vector<uint8_t> batch;
    while (feeding.load()) {
      DWORD free = 0;
      mux.GetFillPacketCount(&free);
      const DWORD n = std::min<DWORD>(free, 1000);
      if (n == 0) {
        usleep(1000);
        continue;
      }
      batch.clear();
      for (DWORD i = 0; i < n; ++i) {
        const uint8_t* p = encoder.Packet(next + i);
        batch.insert(batch.end(), p, p + c.length);
      }
      if (mux.WritePackets(batch.data(), n)) next += n;
    }
  });
  const bool sent = SendItems(20000);
  feeding = false;
  feeder.join();
  ASSERT_TRUE(sent) << "the card window ran dry";
  const std::vector<qmcard::AsiSinkItem> items = qmcard::AsiOutputSink(kCard, 0);
  ASSERT_GE(items.size(), 4000u);
  TsPacing pacing;
  ASSERT_TRUE(CTsMultiplexer::ComputePacing(c.rate, c.length, &pacing));
  double ends = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const qmcard::AsiSinkItem& it = items[i];
    ASSERT_EQ(it.packet.size(), static_cast<size_t>(c.length));
    const uint32_t number = muxtest::PacketNumber(it.packet.data());
    ASSERT_EQ(number, it.sequence % sourceCount) << i;
    ASSERT_EQ(it.packet, std::vector<uint8_t>(encoder.Packet(number), encoder.Packet(number) + c.length)) << i;
    EXPECT_EQ(it.pacingA, pacing.wA) << i;
    ASSERT_TRUE(it.pacingB == pacing.wB || it.pacingB == pacing.wB + 1) << i;
    ends += it.pacingB;
  }
  EXPECT_NEAR(ends / static_cast<double>(items.size()), pacing.wB + pacing.dFraction, 0.01);
  const double seconds =
      static_cast<double>(items.back().sentTime - items.front().sentTime) / static_cast<double>(kTicksPerSecond);
  const double measured = static_cast<double>(items.size() - 1) * c.length * 8 / seconds;
  EXPECT_NEAR(measured, c.rate, c.rate * 0.005) << c.name;
  EXPECT_EQ(mux.m_dwSyncErrors.load(), 0u);
  EXPECT_EQ(mux.m_dwContinuityErrors.load(), 0u);
  // The card sends what it holds, then Stop returns.
  qmcard::SetAsiOutputPaced(kCard, false);
  EXPECT_EQ(mux.Stop(), 1);
  EXPECT_EQ(CardFill(), 0u);
  EXPECT_EQ(qmcard::GetAsiOutput(kCard).sent, mux.m_ullCardItems.load());
}

INSTANTIATE_TEST_SUITE_P(Cases, MuxRateTest,
                         ::testing::Values(RateCase{"encoder_188_9M", 10, 188, 9000000},
                                           RateCase{"encoder_204_9M", 10, 204, 9000000},
                                           RateCase{"queue_188_9M", 11, 188, 9000000},
                                           RateCase{"queue_204_9M", 11, 204, 9000000},
                                           RateCase{"queue_188_10M", 11, 188, 10000000},
                                           RateCase{"queue_204_7654321", 11, 204, 7654321}),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

// With the card window full and the card not sending, Stop waits for the
// drain at most 2 s of the channel's clock; on an idle card it does not wait.
TEST_F(MuxCardTest, StopDrainsAtMostTwoSeconds) {
  SimBoard b(boardtest::Prefix("MuxDrain"));
  ASSERT_TRUE(b.opened);
  muxtest::PacketEncoder encoder(muxtest::NumberedStream(0x100, 4096, 188), 188);
  ClockedMux mux(&b.bs, &encoder, 0, nullptr);
  ASSERT_EQ(mux.Init(188, kOutStart, kOutEnd, 0), 1);
  ASSERT_EQ(mux.SetBitrate(9000000), 1);
  mux.m_nOutputMode = CTsMultiplexer::kOutputModeEncoderFeed;
  ASSERT_EQ(mux.Start(), 1);
  ASSERT_TRUE(qmtest::WaitFor([] { return CardFill() > 10000; }, 20000));
  mux.step = 100;  // each reading of the clock is 100 ms later
  mux.reads = 0;
  EXPECT_EQ(mux.Stop(), 1);
  EXPECT_GT(CardFill(), 10000u);  // nothing was sent: the wait ended at 2 s
  EXPECT_GE(mux.reads.load(), 20);
  EXPECT_LE(mux.reads.load(), 22);
  // An empty window: Stop finds it empty at once (a reading or two, not 20).
  qmcard::SetAsiOutputPaced(kCard, false);
  ASSERT_TRUE(qmtest::WaitFor([] { return CardFill() == 0; }));
  mux.step = 0;
  encoder.m_nReadBudget = 0;
  ASSERT_EQ(mux.Start(), 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return mux.reads.load() > 0; }));  // the output thread's first reading
  mux.step = 100;
  mux.reads = 0;
  EXPECT_EQ(mux.Stop(), 1);
  EXPECT_LE(mux.reads.load(), 2);
}

// Each start waits for half a ring of items before the first write to the
// card, also after a stop.
TEST_F(MuxCardTest, EveryStartPrimesTheCardWithHalfARing) {
  SimBoard b(boardtest::Prefix("MuxPrime"));
  ASSERT_TRUE(b.opened);
  qmcard::SetAsiOutputPaced(kCard, false);
  muxtest::PacketEncoder encoder(muxtest::NumberedStream(0x100, 4096, 188), 188);
  ClockedMux mux(&b.bs, &encoder, 0, nullptr);
  ASSERT_EQ(mux.Init(188, kOutStart, kOutEnd, 0), 1);
  ASSERT_EQ(mux.SetBitrate(9000000), 1);
  mux.m_nOutputMode = CTsMultiplexer::kOutputModeEncoderFeed;
  for (int round = 0; round < 2; ++round) {
    encoder.m_nReadBudget = 0;
    const unsigned long long before = mux.m_ullCardItems.load();
    ASSERT_EQ(mux.Start(), 1);
    encoder.m_nReadBudget = 12961;
    ASSERT_TRUE(qmtest::WaitFor([&] { return mux.m_ullCardItems.load() > before; })) << round;
    EXPECT_EQ(mux.m_ullCardItems.load() - before, 12961u) << round;  // all at once, none before
    ASSERT_EQ(mux.Stop(), 1);
  }
  EXPECT_EQ(qmcard::GetAsiOutput(kCard).sent, 2u * 12961u);
}

// Sync and continuity errors of the outgoing stream are counted and logged
// once more than 2 s have passed since the last line.
TEST_F(MuxCardTest, TheLogLineCountsTheErrorsInjected) {
  SimBoard b(boardtest::Prefix("MuxLog"));
  ASSERT_TRUE(b.opened);
  std::vector<uint8_t> packets = muxtest::NumberedStream(0x100, 64, 188);
  packets[10 * 188] = 0x46;  // three bad sync bytes
  packets[20 * 188] = 0x00;
  packets[30 * 188] = 0xB8;
  packets[40 * 188 + 3] = 0x10 | 0x0F;  // counter 15 for 8: a jump, and a jump back
  // A packet with a bad sync byte is not checked: the next one of its PID
  // finds its counter one step ahead, so 3 + 2 continuity errors in all.
  TestLog log;
  ClockedMux mux(&b.bs, nullptr, 3, &log.log);
  ASSERT_EQ(mux.Init(188, kOutStart, kOutEnd, 0), 1);
  ASSERT_EQ(mux.SetBitrate(9000000), 1);
  ASSERT_EQ(mux.Start(), 1);
  DWORD free = 0;
  ASSERT_EQ(mux.GetFillPacketCount(&free), 1);
  ASSERT_EQ(mux.WritePackets(packets.data(), 64), 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return mux.m_dwSyncErrors.load() == 3 && mux.m_dwContinuityErrors.load() == 5; }));
  EXPECT_EQ(log.Text().find("TP Card"), std::string::npos);  // not 2 s yet
  mux.now = 2001;
  ASSERT_TRUE(qmtest::WaitFor([&] { return log.Text().find(" \n TP Card 3C 0 S_Err 3 CC 5") != std::string::npos; }))
      << log.Text();
  EXPECT_EQ(mux.Stop(), 1);
}

}  // namespace
