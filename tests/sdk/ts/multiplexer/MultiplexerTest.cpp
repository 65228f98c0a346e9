// The output channel without a card: the pacing values, the header words the
// output thread writes into the card ring, the output queue, the IP copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsMultiplexer.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/multiplexer/PacketEncoder.h"

namespace {

constexpr DWORD kStart = 0x5FA400, kEnd = 0x78F400;

struct PacingCase {
  DWORD rate;
  int length;
  int a;
  int b;
  int64_t gap;
  double fraction;
};

class PacingTableTest : public ::testing::TestWithParam<PacingCase> {};

// The link time of a packet and its idle time, P + (P - 1) A + B + 2 byte
// times, is P + G: the card sends the rate the channel was given.
TEST_P(PacingTableTest, ValuesAndTheLinkTimeOfAPacket) {
  const PacingCase c = GetParam();
  TsPacing p;
  ASSERT_TRUE(CTsMultiplexer::ComputePacing(c.rate, c.length, &p));
  EXPECT_EQ(p.wA, c.a);
  EXPECT_EQ(p.wB, c.b);
  EXPECT_EQ(p.llGap, c.gap);
  EXPECT_NEAR(p.dFraction, c.fraction, 1e-6);
  EXPECT_EQ(c.length + (c.length - 1) * p.wA + p.wB + 2, c.length + p.llGap);
  const double linkBytes = c.length + static_cast<double>(p.llGap) + p.dFraction;
  EXPECT_NEAR(27000000.0 * c.length * 8 / linkBytes, static_cast<double>(c.rate), c.rate * 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Rates, PacingTableTest,
                         ::testing::Values(PacingCase{9000000, 188, 23, 21, 4324, 0.0},
                                           PacingCase{9000000, 204, 23, 21, 4692, 0.0},
                                           PacingCase{10000000, 188, 20, 130, 3872, 0.8},
                                           PacingCase{10000000, 204, 20, 140, 4202, 0.4},
                                           PacingCase{12800000, 188, 15, 177, 2984, 0.5},
                                           PacingCase{27000000, 188, 7, 5, 1316, 0.0},
                                           PacingCase{100000000, 188, 1, 29, 218, 0.08},
                                           PacingCase{108100000, 188, 0, 185, 187, 0.652174},
                                           PacingCase{200000000, 188, 0, 13, 15, 0.04},
                                           PacingCase{213700000, 188, 0, 0, 2, 0.023397}));

// Rates the link has no room for: B would fall below 0 or the gap is not positive.
TEST(PacingRefusedTest, RatesWithoutPacingAreRefusedAndTheOldRateStays) {
  for (DWORD rate : {0u, 107800000u, 108000000u, 213800000u, 216000000u, 300000000u}) {
    TsPacing p;
    EXPECT_FALSE(CTsMultiplexer::ComputePacing(rate, 188, &p)) << rate;
    CTsMultiplexer mux(nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(mux.SetBitrate(9000000), 1);
    EXPECT_EQ(mux.SetBitrate(rate), 0) << rate;
    EXPECT_EQ(mux.m_dwBitrate.load(), 9000000u) << rate;
  }
}

// The end counts average B + frac: B first, then B + 1 whenever the carried
// fraction is above 0.
TEST(PacerTest, EndCountsCarryTheFraction) {
  struct Case {
    DWORD rate;
    std::vector<int> first;
  } cases[] = {{9000000, {21, 21, 21, 21}}, {12800000, {177, 178, 177, 178}}, {10000000, {130, 131, 131, 131}}};
  for (const Case& c : cases) {
    TsPacing p;
    ASSERT_TRUE(CTsMultiplexer::ComputePacing(c.rate, 188, &p));
    CTsPacer pacer;
    pacer.Set(p);
    double sum = 0;
    const int n = 10000;
    for (int i = 0; i < n; ++i) {
      BYTE h[4];
      pacer.WriteHeader(h);
      EXPECT_EQ((h[0] << 8) | h[1], p.wA);
      const int end = (h[2] << 8) | h[3];
      if (i < static_cast<int>(c.first.size())) {
        EXPECT_EQ(end, c.first[static_cast<size_t>(i)]) << c.rate << " " << i;
      }
      sum += end;
    }
    EXPECT_NEAR(sum / n, p.wB + p.dFraction, 1e-3) << c.rate;
  }
}

// The output thread of the queue source, without a card writer: the card
// ring's items as the card would get them.
class QueueOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mux.Init(188, kStart, kEnd, 0), 1); }
  // Writes the packets and waits until the card ring holds `total` items.
  bool Feed(const std::vector<uint8_t>& packets, size_t from, size_t count, DWORD total) {
    DWORD free = 0;
    mux.GetFillPacketCount(&free);
    if (free < count || !mux.WritePackets(&packets[from * 188], static_cast<DWORD>(count))) return false;
    return qmtest::WaitFor([&] {
      DWORD filled = 0, wrap = 0;
      mux.m_pCardRing->GetFillCount(&filled, &wrap);
      return filled >= total;
    });
  }
  const BYTE* Item(size_t i) const { return mux.m_pCardRing->Start() + i * 256; }
  CTsMultiplexer mux{nullptr, nullptr, 0, nullptr};
};

TEST_F(QueueOutputTest, ItemsCarryThePacketAfterTheHeaderAndANewRateAtTheNextRound) {
  const std::vector<uint8_t> packets = muxtest::NumberedStream(0x100, 400, 188);
  ASSERT_EQ(mux.SetBitrate(10000000), 1);
  ASSERT_EQ(mux.Start(), 1);
  ASSERT_TRUE(Feed(packets, 0, 200, 200));
  ASSERT_EQ(mux.SetBitrate(9000000), 1);
  ASSERT_TRUE(Feed(packets, 200, 200, 400));
  ASSERT_EQ(mux.Stop(), 1);
  double firstRateEnds = 0;
  for (size_t i = 0; i < 400; ++i) {
    const BYTE* item = Item(i);
    ASSERT_EQ(std::vector<uint8_t>(item + 4, item + 192),
              std::vector<uint8_t>(packets.begin() + static_cast<long>(i * 188),
                                   packets.begin() + static_cast<long>(i * 188 + 188)))
        << i;
    const int a = (item[0] << 8) | item[1], end = (item[2] << 8) | item[3];
    if (i < 200) {
      EXPECT_EQ(a, 20) << i;
      // frac 0.8: B first, then B + 1 whenever the carried fraction is above 0
      if (i < 5) {
        EXPECT_EQ(end, i == 0 ? 130 : 131) << i;
      }
      EXPECT_TRUE(end == 130 || end == 131) << i;
      firstRateEnds += end;
    } else {
      EXPECT_EQ(a, 23) << i;
      EXPECT_TRUE(end == 21 || end == 22) << i;  // the carried fraction is not reset
    }
  }
  EXPECT_NEAR(firstRateEnds / 200, 130.8, 0.01);
  EXPECT_EQ(mux.m_wPacingA.load(), 23);
  EXPECT_EQ(mux.m_dwSyncErrors.load(), 0u);
  EXPECT_EQ(mux.m_dwContinuityErrors.load(), 0u);
}

TEST_F(QueueOutputTest, TheQueueTakesWholeRunsOfPacketsOnly) {
  std::vector<uint8_t> packets = muxtest::NumberedStream(0x100, 4000, 188);
  DWORD free = 99;
  EXPECT_EQ(mux.GetFillPacketCount(nullptr), 0);
  ASSERT_EQ(mux.GetFillPacketCount(&free), 1);
  EXPECT_EQ(free, 3240u);  // reported as at most 3240
  EXPECT_EQ(mux.WritePackets(packets.data(), 0), 0);
  EXPECT_EQ(mux.WritePackets(nullptr, 10), 0);
  EXPECT_EQ(mux.WritePackets(packets.data(), 25920), 0);
  ASSERT_EQ(mux.WritePackets(packets.data(), 3240), 1);
  DWORD filled = 0, wrap = 0;
  mux.m_pOutputQueue->GetFillCount(&filled, &wrap);
  EXPECT_EQ(filled, 3240u);
  CTsMultiplexer uninitialised(nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(uninitialised.GetFillPacketCount(&free), 0);
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(uninitialised.WritePackets(packets.data(), 1), 0);
}

// With the IP copy on every packet also goes to the sender; when the sender
// has no room the card still gets it and the drop is counted.
TEST_F(QueueOutputTest, TheIpCopyTakesEveryPacketOrCountsItDropped) {
  const std::vector<uint8_t> packets = muxtest::NumberedStream(0x100, 3000, 188);
  EXPECT_EQ(mux.StopIpOutput(), 0);
  ASSERT_EQ(mux.SetIpParameters(L"127.0.0.1", 43999, 0, 188, 0, 0), 1);  // nobody listens there
  ASSERT_EQ(mux.StartIpOutput(), 1);
  EXPECT_EQ(mux.StartIpOutput(), 0);  // already on
  ASSERT_EQ(mux.SetBitrate(9000000), 1);
  ASSERT_EQ(mux.Start(), 1);
  ASSERT_TRUE(Feed(packets, 0, 1000, 1000));
  EXPECT_EQ(mux.m_IpSender.PacketsTaken(), 1000u);
  mux.m_IpSender.Stop();  // no room from now on
  ASSERT_TRUE(Feed(packets, 1000, 2000, 3000));
  EXPECT_EQ(mux.m_IpSender.PacketsTaken(), 1000u);
  EXPECT_EQ(mux.m_dwIpDrops.load(), 2000u);
  ASSERT_EQ(mux.Stop(), 1);
  EXPECT_EQ(mux.m_bIpOutputRunning.load(), 0);  // Stop ends the IP copy
  EXPECT_EQ(mux.StopIpOutput(), 0);
}

TEST(FindSyncOffsetTest, FirstOfThreeSyncBytesAPacketApart) {
  CTsMultiplexer mux(nullptr, nullptr, 0, nullptr);
  std::vector<uint8_t> bytes(188 * 4, 0);
  DWORD offset = 99;
  EXPECT_EQ(mux.FindSyncOffset(bytes.data(), 0, &offset), 0);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(mux.FindSyncOffset(bytes.data(), 4, &offset), 1);  // none: offset 0
  EXPECT_EQ(offset, 0u);
  bytes[5] = 0x47;  // a lone sync byte
  for (int k = 0; k < 3; ++k) bytes[17 + 188 * k] = 0x47;
  EXPECT_EQ(mux.FindSyncOffset(bytes.data(), 4, &offset), 1);
  EXPECT_EQ(offset, 17u);
}

}  // namespace
