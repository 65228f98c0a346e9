// The transport-stream input channel on the simulated card: the card's ASI
// input source plays a stream, the capture thread reads the card items, checks
// their continuity counters and the forward thread hands the packets to the
// application (analysis off).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/AsiTsChannels.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace {

using boardtest::SimBoard;

const int g_namespace = qmtest::UsePrivateSimCards("demuxcard");

constexpr int kCard = 0;
constexpr DWORD kInStart = asits::kInputWindowStart, kInEnd = asits::kInputWindowEnd;

// The channel with a clock of the test's and a count of its capture rounds
// (the capture thread reads the clock once per round).
class ClockedDemux : public CTsDemultiplexer {
 public:
  using CTsDemultiplexer::CTsDemultiplexer;
  ~ClockedDemux() override { Uninit(); }
  std::atomic<DWORD> now{0};
  mutable std::atomic<DWORD> reads{0};

 protected:
  DWORD TickCount() const override {
    ++reads;
    return now.load();
  }
};

// A log file of the test's own.
struct TestLog {
  explicit TestLog(const char* tag) {
    log.SetFileName(CString(("demuxcard_" + std::to_string(getpid()) + "_" + tag).c_str()));
  }
  ~TestLog() { unlink(qmwin::ToUtf8(log.GetFileName().GetString()).c_str()); }
  std::string Text() const {
    std::ifstream f(qmwin::ToUtf8(log.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  int Count(const std::string& text) const {
    const std::string all = Text();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  CLogFile log;
};

class DemuxCardTest : public boardtest::SimBoardTest {
 protected:
  void SetUp() override {
    boardtest::SimBoardTest::SetUp();
    time_ = 100000;
    // A first thread, so that the runtime's own helpers are there before any count.
    std::thread([] {}).join();
  }
  // Items waiting in the card's input window, as the card sees them (the
  // board support's copy of the positions belongs to the capture thread).
  static uint32_t CardFill() {
    const qmcard::AsiInputStatus a = qmcard::GetAsiInput(kCard);
    const uint32_t words = a.writePosition >= a.hostReadPosition
                               ? a.writePosition - a.hostReadPosition
                               : a.writePosition + (kInEnd - kInStart) - a.hostReadPosition;
    return words / 64;
  }
  // Card time moves on by `ticks` (one source item per tick at the rates below).
  void Advance(uint64_t ticks) {
    time_ += ticks;
    qmcard::SetManualTime(kCard, time_);
  }
  static bool SetPacketLength(SimBoard& b, int length) {
    b.bs.SetAsiOutputOption(length == 204 ? 1 : 0, 0);
    return ((qmcard::ReadFpgaRegister(kCard, 512) >> 5) & 1) == (length == 204 ? 1u : 0u);
  }
  // Plays the packets in a loop, one item per card tick.
  static bool Play(const std::vector<uint8_t>& packets, int length) {
    return qmcard::SetAsiInputSource(kCard, packets, static_cast<uint32_t>(length),
                                     8u * static_cast<uint32_t>(length) * 100000u);
  }
  // Reads what the channel hands out until `want` packets arrived in all.
  static bool ReadUntil(CTsDemultiplexer& d, size_t want, std::vector<uint8_t>* got) {
    const size_t length = static_cast<size_t>(d.m_nPacketLength);
    return qmtest::WaitFor([&] {
      DWORD n = 0;
      d.GetFillPacketCount(&n);
      if (n) {
        const size_t at = got->size();
        got->resize(at + n * length);
        if (!d.ReadPackets(&(*got)[at], n)) got->resize(at);
      }
      return got->size() >= want * length;
    });
  }
  // Waits until the capture thread has gone through `rounds` more rounds.
  static bool Rounds(ClockedDemux& d, DWORD rounds) {
    const DWORD from = d.reads.load();
    return qmtest::WaitFor([&] { return d.reads.load() >= from + rounds; });
  }
  uint64_t time_ = 0;
};

class DemuxStreamTest : public DemuxCardTest, public ::testing::WithParamInterface<int> {};

// A stream the reference muxer wrote reaches the application byte for byte,
// without the card headers, past the end of the card window and the rings.
TEST_P(DemuxStreamTest, TheCardsStreamReachesTheReaderByteForByte) {
  const int length = GetParam();
  const std::vector<uint8_t> stream = demuxtest::WithPacketLength(demuxtest::ReferenceStream(), length);
  ASSERT_FALSE(stream.empty()) << "ffmpeg wrote no stream";
  const size_t count = stream.size() / static_cast<size_t>(length);
  ASSERT_LE(count, 4096u);
  SimBoard b(boardtest::Prefix("DemuxBytes"));
  ASSERT_TRUE(b.opened);
  ASSERT_TRUE(SetPacketLength(b, length));
  ASSERT_TRUE(Play(stream, length));
  const int threadsBefore = qmtest::QuietThreadCount();
  {
    CTsDemultiplexer d(&b.bs, 0, kCard, nullptr);
    ASSERT_EQ(d.Init(length, kInStart, kInEnd, 0), 1);
    ASSERT_EQ(d.SetDmaChannel(0), 1);
    ASSERT_EQ(d.Start(), 1);
    EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore + 3), threadsBefore + 3) << "capture, forward, IP input";
    const size_t total = 27000;  // more than the window and the rings hold
    std::vector<uint8_t> got;
    for (size_t fed = 0; fed < total;) {
      const size_t step = std::min<size_t>(900, total - fed);
      Advance(step);
      fed += step;
      ASSERT_TRUE(ReadUntil(d, fed, &got)) << got.size() / length << " of " << fed;
    }
    ASSERT_EQ(got.size(), total * length);
    for (size_t i = 0; i < total; ++i)
      ASSERT_EQ(0, memcmp(&got[i * length], &stream[(i % count) * length], length)) << "packet " << i;
    EXPECT_EQ(d.m_dwFailedReads.load(), 0u);
    EXPECT_EQ(qmcard::GetAsiInput(kCard).dropped, 0u);
    EXPECT_EQ(d.Stop(), 1);
    EXPECT_EQ(d.Uninit(), 1);
  }
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore), threadsBefore) << "every thread joined";
}

INSTANTIATE_TEST_SUITE_P(PacketLengths, DemuxStreamTest, ::testing::Values(188, 204));

struct Link {
  int length;
  uint32_t bitsPerSecond;
};

class DemuxAnalysedStreamTest : public DemuxCardTest, public ::testing::WithParamInterface<Link> {};

// With analysis on (mode 1) the engine hands the stream on in whole chunks:
// the reader gets the stream byte for byte up to the last whole chunk.
TEST_P(DemuxAnalysedStreamTest, TheStreamReachesTheReaderInWholeChunks) {
  const Link link = GetParam();
  const int length = link.length;
  const std::vector<uint8_t> stream = demuxtest::WithPacketLength(demuxtest::ReferenceStream(), length);
  ASSERT_FALSE(stream.empty());
  const size_t count = stream.size() / static_cast<size_t>(length);
  const size_t chunk = CTsProgramEngine::kChunkBytes / static_cast<size_t>(length);
  SimBoard b(boardtest::Prefix("DemuxChunks"));
  ASSERT_TRUE(b.opened);
  ASSERT_TRUE(SetPacketLength(b, length));
  ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, stream, static_cast<uint32_t>(length), link.bitsPerSecond));
  const int threadsBefore = qmtest::QuietThreadCount();
  {
    CTsDemultiplexer d(&b.bs, 0, kCard, nullptr);
    ASSERT_EQ(d.Init(length, kInStart, kInEnd, 0), 1);
    ASSERT_EQ(d.Start(), 1);
    ASSERT_EQ(d.SetAnalyzeMode(1), 1);
    EXPECT_EQ(d.m_bAnalyzing, 1);
    EXPECT_TRUE(d.m_pProgramEngine->IsRunning());
    EXPECT_EQ(d.SetAnalyzeMode(1), 1) << "analysing already";
    // Card ticks for 27,000 packets at the link's rate, in steps.
    const double perTick = link.bitsPerSecond / (8.0 * length * 100000.0);
    const size_t chunks = static_cast<size_t>(26999 / chunk);
    std::vector<uint8_t> got;
    for (size_t step = 0; step < 30; ++step) {
      Advance(static_cast<uint64_t>(900 / perTick));
      const size_t fed = static_cast<size_t>((step + 1) * static_cast<uint64_t>(900 / perTick) * perTick);
      ASSERT_TRUE(ReadUntil(d, (fed - 1) / chunk * chunk, &got)) << got.size() / length << " of " << fed;
    }
    ASSERT_GE(got.size(), chunks * chunk * length);
    EXPECT_EQ(got.size() % (chunk * length), 0u) << "whole chunks";
    for (size_t i = 0; i < got.size() / length; ++i)
      ASSERT_EQ(0, memcmp(&got[i * length], &stream[(i % count) * length], length)) << "packet " << i;
    EXPECT_EQ(d.m_pProgramEngine->GetReadRingDrops(), 0u);
    EXPECT_EQ(qmcard::GetAsiInput(kCard).dropped, 0u);
    EXPECT_EQ(d.Stop(), 1);
    EXPECT_EQ(d.m_bAnalyzing, 0);
    EXPECT_FALSE(d.m_pProgramEngine->IsRunning());
    // Start brings analysis back in mode 1.
    EXPECT_EQ(d.Start(), 1);
    EXPECT_EQ(d.m_bAnalyzing, 1);
    EXPECT_TRUE(d.m_pProgramEngine->IsRunning());
    EXPECT_EQ(d.SetAnalyzeMode(0), 1);
    EXPECT_FALSE(d.m_pProgramEngine->IsRunning());
    EXPECT_EQ(d.m_bAnalyzing, 0);
    EXPECT_EQ(d.SetAnalyzeMode(3), 0);
  }
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore), threadsBefore) << "every thread joined";
}

INSTANTIATE_TEST_SUITE_P(Links, DemuxAnalysedStreamTest,
                         ::testing::Values(Link{188, 50000000}, Link{188, 216000000}, Link{204, 50000000},
                                           Link{204, 216000000}));

// A reader that stops reading loses whole chunks, and what it reads when it
// resumes are whole chunks of the stream, none overwritten.
TEST_F(DemuxCardTest, AReaderThatStopsLosesWholeChunksAndNoPacketIsOverwritten) {
  SimBoard b(boardtest::Prefix("DemuxStall"));
  ASSERT_TRUE(b.opened);
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x100, 4096, 188);
  ASSERT_TRUE(Play(stream, 188));
  CTsDemultiplexer d(&b.bs, 0, kCard, nullptr);
  ASSERT_EQ(d.Init(188, kInStart, kInEnd, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  ASSERT_EQ(d.SetAnalyzeMode(1), 1);
  const size_t chunk = CTsProgramEngine::kChunkBytes / 188;
  // 40,000 packets unread: the read ring holds 15 chunks, the rest are lost.
  for (int i = 0; i < 40; ++i) {
    Advance(1000);
    const uint64_t taken = (static_cast<uint64_t>(i) + 1) * 1000;
    ASSERT_TRUE(qmtest::WaitFor([&] { return qmcard::GetAsiInput(kCard).written >= taken && CardFill() == 0; }));
  }
  ASSERT_TRUE(qmtest::WaitFor([&] { return d.m_pProgramEngine->GetReadRingDrops() >= 9; }));
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadUntil(d, 15 * chunk, &got));
  EXPECT_EQ(got.size(), 15 * chunk * 188);
  EXPECT_EQ(d.m_pProgramEngine->GetReadRingDrops(), 24u - 15u) << "24 whole chunks came, 15 fit";
  // Every packet read is the fed packet of its place in its chunk.
  for (size_t i = 0; i < got.size() / 188; ++i)
    ASSERT_EQ(0, memcmp(&got[i * 188], &stream[(i % 4096) * 188], 188)) << "packet " << i;
  EXPECT_EQ(d.m_dwContinuityErrors.load(), 0u);
}

TEST_F(DemuxCardTest, FewerThan32WaitingItemsAreNotReadUntilMoreArrive) {
  SimBoard b(boardtest::Prefix("DemuxFew"));
  ASSERT_TRUE(b.opened);
  ASSERT_TRUE(Play(demuxtest::CountedStream(0x100, 64, 188), 188));
  ClockedDemux d(&b.bs, 0, kCard, nullptr);
  ASSERT_EQ(d.Init(188, kInStart, kInEnd, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  Advance(31);
  ASSERT_TRUE(Rounds(d, 5));
  EXPECT_EQ(CardFill(), 31u) << "still on the card";
  DWORD n = 99;
  EXPECT_EQ(d.GetFillPacketCount(&n), 1);
  EXPECT_EQ(n, 0u);
  Advance(1);
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadUntil(d, 32, &got));
  EXPECT_EQ(got.size(), 32u * 188);
}

TEST_F(DemuxCardTest, TheFillCountIsCappedAt3240ButTheRealCountCanBeRead) {
  SimBoard b(boardtest::Prefix("DemuxCap"));
  ASSERT_TRUE(b.opened);
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x100, 4096, 188);
  ASSERT_TRUE(Play(stream, 188));
  CTsDemultiplexer d(&b.bs, 0, kCard, nullptr);
  ASSERT_EQ(d.Init(188, kInStart, kInEnd, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  Advance(5000);
  // Everything reaches the read ring; the ring itself is asked as the reader.
  ASSERT_TRUE(qmtest::WaitFor([&] {
    DWORD filled = 0;
    d.m_pReadRing->GetFillCount(&filled, nullptr);
    return filled == 5000;
  }));
  DWORD n = 0;
  ASSERT_EQ(d.GetFillPacketCount(&n), 1);
  EXPECT_EQ(n, 3240u);
  std::vector<uint8_t> got(5001 * 188);
  EXPECT_EQ(d.ReadPackets(got.data(), 5001), 0) << "more than the real count";
  EXPECT_EQ(d.ReadPackets(got.data(), 5000), 1);
  for (size_t i = 0; i < 5000; ++i)
    ASSERT_EQ(0, memcmp(&got[i * 188], &stream[(i % 4096) * 188], 188)) << i;
  EXPECT_EQ(d.ReadPackets(nullptr, 1), 0);
  EXPECT_EQ(d.ReadPackets(got.data(), 0), 0);
}

TEST_F(DemuxCardTest, InitTakes188And204AndRefusesOtherLengthsChangingNothing) {
  SimBoard b(boardtest::Prefix("DemuxInit"));
  ASSERT_TRUE(b.opened);
  CTsDemultiplexer d(&b.bs, 0, kCard, nullptr);
  EXPECT_EQ(d.Init(190, kInStart, kInEnd, 0), 0);
  EXPECT_EQ(d.m_nPacketLength, 188);
  EXPECT_EQ(d.m_pReadRing, nullptr);
  EXPECT_EQ(d.m_pCardReader, nullptr);
  EXPECT_EQ(d.m_pProgramEngine, nullptr);
  ASSERT_EQ(d.Init(204, kInStart, kInEnd, 0), 1);
  EXPECT_EQ(d.m_nPacketLength, 204);
  ASSERT_NE(d.m_pReadRing, nullptr);
  EXPECT_EQ(d.m_pReadRing->ElementSize(), 204u);
  EXPECT_EQ(d.m_pCaptureRing->ElementSize(), 256u);
  EXPECT_EQ(d.m_pCaptureRing->ElementCount(), 25920u);
  EXPECT_NE(d.m_pProgramEngine, nullptr);
  // Existing rings keep their item size.
  ASSERT_EQ(d.Init(188, kInStart, kInEnd, 0), 1);
  EXPECT_EQ(d.m_nPacketLength, 204);
  EXPECT_EQ(d.m_pReadRing->ElementSize(), 204u);
  EXPECT_EQ(d.Init(190, kInStart, kInEnd, 0), 0);
  EXPECT_EQ(d.m_nPacketLength, 204);
}

// The continuity rule, with the faults in the stream the card's source plays.
TEST_F(DemuxCardTest, ContinuityErrorsAreCountedExactly) {
  using demuxtest::Pkt;
  constexpr uint16_t A = 0x100, B = 0x200;
  struct Case {
    const char* what;
    std::vector<Pkt> packets;
    DWORD errors;
  } cases[] = {
      {"in order, through the wrap", {{A, 13}, {A, 14}, {A, 15}, {A, 0}, {A, 1}}, 0},
      {"15 then 1 is a gap", {{A, 14}, {A, 15}, {A, 1}, {A, 2}}, 1},
      {"15 then 15 again is a duplicate", {{A, 14}, {A, 15}, {A, 15}, {A, 0}}, 1},
      {"15 repeated without payload, then 0", {{A, 14}, {A, 15}, {A, 15, false}, {A, 0}}, 0},
      {"a gap", {{A, 0}, {A, 1}, {A, 3}, {A, 4}}, 1},
      {"two gaps on two PIDs", {{A, 0}, {B, 7}, {A, 2}, {B, 8}, {B, 10}}, 2},
      {"a duplicate with payload", {{A, 0}, {A, 1}, {A, 1}, {A, 2}}, 1},
      {"a repeat without payload", {{A, 0}, {A, 1}, {A, 1, false}, {A, 2}}, 0},
      {"a step without payload", {{A, 0}, {A, 1}, {A, 2, false}, {A, 3}}, 1},
      {"the first packet of each PID only seeds", {{A, 9}, {B, 3}, {A, 10}, {B, 4}}, 0},
      {"null packets are never checked", {{A, 0}, {0x1FFF, 5}, {0x1FFF, 5}, {0x1FFF, 1}, {A, 1}}, 0},
      {"a lost packet then a duplicate", {{A, 0}, {A, 2}, {A, 2}, {A, 3}}, 2},
  };
  SimBoard b(boardtest::Prefix("DemuxCc"));
  ASSERT_TRUE(b.opened);
  CTsDemultiplexer d(&b.bs, 0, kCard, nullptr);
  ASSERT_EQ(d.Init(188, kInStart, kInEnd, 0), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Null packets fill the case up to a whole read of the capture thread.
    const std::vector<uint8_t> stream = demuxtest::Packets(c.packets, 64);
    ASSERT_TRUE(Play(stream, 188));
    ASSERT_EQ(d.Start(), 1);
    Advance(64);
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadUntil(d, 64, &got));
    EXPECT_EQ(got, stream);
    EXPECT_EQ(d.m_dwContinuityErrors.load(), c.errors);
    ASSERT_EQ(d.Stop(), 1);
  }
}

// The count is logged when it changed, at most once every 2000 ms.
TEST_F(DemuxCardTest, TheContinuityLineIsLoggedAtMostEvery2000Ms) {
  using demuxtest::Pkt;
  constexpr uint16_t A = 0x100;
  TestLog log("CcLog");
  SimBoard b(boardtest::Prefix("DemuxCcLog"));
  ASSERT_TRUE(b.opened);
  // One gap per pass of the 64-packet source.
  const std::vector<uint8_t> stream = demuxtest::Packets({{A, 0}, {A, 1}, {A, 5}}, 64);
  ASSERT_TRUE(Play(stream, 188));
  ClockedDemux d(&b.bs, 0, 3, &log.log);
  ASSERT_EQ(d.Init(188, kInStart, kInEnd, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  std::vector<uint8_t> got;
  auto pass = [&](size_t passes) {
    Advance(64);
    ASSERT_TRUE(ReadUntil(d, 64 * passes, &got));
    ASSERT_TRUE(Rounds(d, 3));
  };
  pass(1);
  EXPECT_EQ(d.m_dwContinuityErrors.load(), 1u);
  EXPECT_EQ(log.Count("CC"), 0) << "not 2000 ms yet";
  d.now = 2000;
  ASSERT_TRUE(Rounds(d, 3));
  EXPECT_EQ(log.Count("CC"), 0) << "2000 ms is not more than 2000 ms";
  d.now = 2001;
  ASSERT_TRUE(Rounds(d, 3));
  EXPECT_EQ(log.Count(" \n Card 3  Channal 0   CC  1"), 1) << log.Text();
  // The next pass: the gap, and the wrap from counter 5 back to 0.
  pass(2);
  EXPECT_EQ(d.m_dwContinuityErrors.load(), 3u);
  d.now = 4000;
  ASSERT_TRUE(Rounds(d, 3));
  EXPECT_EQ(log.Count("CC"), 1) << "the timer restarted at the last line";
  d.now = 4002;
  ASSERT_TRUE(Rounds(d, 3));
  EXPECT_EQ(log.Count(" \n Card 3  Channal 0   CC  3"), 1) << log.Text();
  // No change, no line.
  d.now = 9000;
  ASSERT_TRUE(Rounds(d, 3));
  EXPECT_EQ(log.Count("CC"), 2);
}

// A card read that fails brings nothing: the ring does not advance over it,
// the same card items are read again, nothing stale goes out.
TEST_F(DemuxCardTest, AFailedCardReadIsLoggedAndItsItemsAreReadAgain) {
  TestLog log("ReadFail");
  SimBoard b(boardtest::Prefix("DemuxReadFail"));
  ASSERT_TRUE(b.opened);
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x100, 128, 188);
  ASSERT_TRUE(Play(stream, 188));
  CTsDemultiplexer d(&b.bs, 0, kCard, &log.log);
  ASSERT_EQ(d.Init(188, kInStart, kInEnd, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  std::vector<uint8_t> got;
  Advance(600);
  ASSERT_TRUE(ReadUntil(d, 600, &got));
  for (qmcard::DmaFault fault : {qmcard::DmaFault::kError, qmcard::DmaFault::kBusy}) {
    qmcard::SetDmaFault(kCard, fault, 1, 0, kInStart * 4, kInEnd * 4);
    Advance(600);
    ASSERT_TRUE(ReadUntil(d, got.size() / 188 + 600, &got));
  }
  qmcard::SetDmaFault(kCard, qmcard::DmaFault::kNone);
  ASSERT_EQ(got.size(), 1800u * 188);
  for (size_t i = 0; i < 1800; ++i) ASSERT_EQ(0, memcmp(&got[i * 188], &stream[(i % 128) * 188], 188)) << i;
  EXPECT_EQ(d.m_dwFailedReads.load(), 2u);
  EXPECT_EQ(d.m_dwContinuityErrors.load(), 0u);
  EXPECT_EQ(log.Count("card read of"), 2) << log.Text();
}

TEST_F(DemuxCardTest, StopEndsTheThreadsAndStartSeedsEveryPidAgain) {
  using demuxtest::Pkt;
  SimBoard b(boardtest::Prefix("DemuxRestart"));
  ASSERT_TRUE(b.opened);
  const int threadsBefore = qmtest::QuietThreadCount();
  CTsDemultiplexer d(&b.bs, 0, kCard, nullptr);
  ASSERT_EQ(d.Init(188, kInStart, kInEnd, 0), 1);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // Counters that do not follow on from the last cycle's.
    ASSERT_TRUE(Play(demuxtest::Packets({{0x100, static_cast<uint8_t>(5 * cycle)}, {0x100, static_cast<uint8_t>(5 * cycle + 1)}}, 64), 188));
    ASSERT_EQ(d.Start(), 1);
    ASSERT_EQ(d.Start(), 1) << "started already";
    EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore + 3), threadsBefore + 3);
    Advance(64);
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadUntil(d, 64, &got));
    EXPECT_EQ(d.m_dwContinuityErrors.load(), 0u);
    ASSERT_EQ(d.Stop(), 1);
    ASSERT_EQ(d.Stop(), 1);
    EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore), threadsBefore);
    DWORD n = 9;
    d.GetFillPacketCount(&n);
    EXPECT_EQ(n, 0u) << "Stop empties the read ring";
  }
  EXPECT_EQ(d.Uninit(), 1);
}

}  // namespace
