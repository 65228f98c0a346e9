// The stream monitor: the PAT it takes its program from, and the encoder feed
// that fills its ring, with a stream of the reference muxer (ffmpeg).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sdk/ts/Crc32Mpeg2.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsMultiplexer.h"
#include "sdk/ts/TsStreamMonitor.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"
#include "tests/sdk/ts/multiplexer/PacketEncoder.h"

namespace {

// The defaults describe a usable PAT, so a case names only what it changes. The test cases fill
// the fields by position, so their order here must stay as it is.
struct PatSpec {
  std::vector<std::pair<uint16_t, uint16_t>> entries;  // program, PID
  int afc = 1;
  bool unitStart = true;
  bool transportError = false;
  uint8_t tableId = 0;
  bool currentNext = true;
  int adaptationBytes = 0;  // with afc 3
};

// Builds one 188-byte packet on PID 0; what the section does not cover stays 0xFF as stuffing.
// Without an adaptation field the entries must number at most 42, since 5 + 8 + 4 * 42 + 4 = 185
// bytes.
std::vector<uint8_t> PatPacket(const PatSpec& s) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((s.transportError ? 0x80 : 0) | (s.unitStart ? 0x40 : 0));
  p[2] = 0;
  p[3] = static_cast<uint8_t>((s.afc << 4) | 0);
  size_t at = 4;
  if (s.afc == 3 || s.afc == 2) {
    // With afc 2 the field fills the packet: 4 header bytes, the length byte and 183 more make
    // 188. The flags byte exists only when the length is above 0, and it is cleared because the
    // 0xFF fill would set every flag.
    p[4] = static_cast<uint8_t>(s.afc == 2 ? 183 : s.adaptationBytes);
    if (p[4]) p[5] = 0;
    at = 5 + p[4];
  }
  if (s.afc == 2 || at >= p.size()) return p;  // no room for a payload
  p[at++] = 0;  // pointer field
  const size_t section = at;
  // Counts the bytes after the length field: 5 of fixed header, 4 per entry and 4 of CRC, so 13
  // for one program and 17 for two.
  const int length = 5 + 4 * static_cast<int>(s.entries.size()) + 4;
  p[at++] = s.tableId;
  p[at++] = static_cast<uint8_t>(0xB0 | (length >> 8));
  p[at++] = static_cast<uint8_t>(length);
  p[at++] = 0;
  p[at++] = 1;
  p[at++] = static_cast<uint8_t>(0xC0 | (s.currentNext ? 1 : 0));
  p[at++] = 0;
  p[at++] = 0;
  for (const auto& e : s.entries) {
    p[at++] = static_cast<uint8_t>(e.first >> 8);
    p[at++] = static_cast<uint8_t>(e.first);
    // The upper three bits are reserved and set, so PID 0x1080 is written as F0 80 and the parser
    // has to mask them off again.
    p[at++] = static_cast<uint8_t>(0xE0 | (e.second >> 8));
    p[at++] = static_cast<uint8_t>(e.second);
  }
  // The CRC runs from the table id to the last entry. The pointer field before it is not part of
  // the section. It is stored high byte first.
  const uint32_t crc = Crc32Mpeg2(&p[section], at - section);
  for (int k = 3; k >= 0; --k) p[at++] = static_cast<uint8_t>(crc >> (8 * k));
  return p;
}

TEST(PatPacketTest, TheFirstProgramOfAUsablePatGivesThePmtPid) {
  struct Case {
    const char* name;
    PatSpec spec;
    bool found;
    uint16_t pid;
  } cases[] = {
      {"network entry skipped", {{{0, 0x10}, {1, 0x0100}}}, true, 0x0100},
      {"high low byte taken unchanged", {{{5, 0x1080}}}, true, 0x1080},
      {"first of two programs", {{{3, 0x0200}, {4, 0x0300}}}, true, 0x0200},
      {"adaptation then payload", {{{1, 0x0100}}, 3, true, false, 0, true, 10}, true, 0x0100},
      {"adaptation only", {{{1, 0x0100}}, 2}, false, 0},
      {"adaptation fills the packet", {{{1, 0x0100}}, 3, true, false, 0, true, 183}, false, 0},
      {"no unit start", {{{1, 0x0100}}, 1, false}, false, 0},
      {"transport error", {{{1, 0x0100}}, 1, true, true}, false, 0},
      {"not table 0", {{{1, 0x0100}}, 1, true, false, 2}, false, 0},
      {"next, not current", {{{1, 0x0100}}, 1, true, false, 0, false}, false, 0},
      {"only the network entry", {{{0, 0x10}}}, false, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> p = PatPacket(c.spec);
    // 8192 is one above the highest 13-bit PID, so a call that leaves the value alone cannot pass
    // for a match.
    uint16_t pid = 8192;
    EXPECT_EQ(CTsStreamMonitor::ParsePatPacket(p.data(), &pid), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
  std::vector<uint8_t> p = PatPacket({{{1, 0x0100}}});
  // Only the packet header changes and the CRC covers just the section, so the PID alone makes
  // this PAT unusable.
  p[2] = 1;  // PID 1
  uint16_t pid = 8192;
  EXPECT_FALSE(CTsStreamMonitor::ParsePatPacket(p.data(), &pid));
}

// The monitor examines 500 packets: a PAT as the 500th is found, as the 501st not.
TEST(StreamMonitorTest, FindsTheProgramWithinFiveHundredPackets) {
  // Positions count from 0: 499 is the 500th packet and 500 the 501st.
  for (int at : {0, 499, 500}) {
    CLockedRingBuffer ring;
    ASSERT_TRUE(ring.SetSize(25920, 188) && ring.Allocate());
    // The filler is on the null PID 0x1FFF, so the copied packet is the only PAT in the ring.
    std::vector<uint8_t> stream = muxtest::NumberedStream(0x1FFF, 600, 188);
    const std::vector<uint8_t> pat = PatPacket({{{1, 0x0100}}});
    std::copy(pat.begin(), pat.end(), stream.begin() + at * 188);
    DWORD free = 0, wrap = 0;
    ring.GetFreeCount(&free, &wrap);
    ASSERT_TRUE(ring.Write(stream.data(), static_cast<DWORD>(stream.size())));
    // This encoder holds no packets; the monitor's packets come from the ring filled above.
    muxtest::PacketEncoder encoder({}, 188);
    CTsStreamMonitor monitor(&ring);
    // The refused start must leave the ring unread, or the PAT at position 0 would be gone for the
    // next one.
    EXPECT_FALSE(monitor.Start(nullptr));
    const bool found = at < 500;
    EXPECT_EQ(monitor.Start(&encoder), found) << at;
    EXPECT_EQ(monitor.m_hThread != nullptr, found) << at;
    EXPECT_EQ(monitor.m_wPmtPid, found ? 0x0100 : 8192) << at;
    monitor.Stop();
    EXPECT_EQ(monitor.m_hThread, nullptr);
  }
}

// A stream of the reference muxer at 9 Mbit/s with its PMT on PID 4096.
const std::vector<uint8_t>& MonitorStream() {
  // Made once per process and shared by the tests. An empty result means failure, so each test
  // checks for it first.
  static const std::vector<uint8_t> stream = [] {
    // The process id keeps test processes running side by side from writing the same file.
    const std::string path = "/tmp/qm_mux_monitor_" + std::to_string(getpid()) + ".ts";
    qmtest::CommandOutput(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
        "-t 2 -c:v mpeg2video -b:v 3M -c:a mp2 -b:a 128k -f mpegts -muxrate 9000000 -mpegts_pmt_start_pid 4096 '" +
        path + "' 2>&1");
    std::vector<uint8_t> bytes = demuxtest::ReadFile(path);
    unlink(path.c_str());
    if (bytes.size() % 188) bytes.clear();
    return bytes;
  }();
  return stream;
}

TEST(EncoderFeedTest, TheMonitorFindsThePmtAndMeasuresTheRate) {
  ASSERT_FALSE(MonitorStream().empty()) << "ffmpeg wrote no stream";
  // One thread is started and joined before counting, so anything the process sets up with its
  // first thread is already in the baseline.
  std::thread([] {}).join();
  const int before = qmtest::QuietThreadCount();
  {
    muxtest::PacketEncoder encoder(MonitorStream(), 188);
    CTsMultiplexer mux(nullptr, &encoder, 0, nullptr);
    // The channel has 204-byte packets while the encoder holds 188-byte ones, so the feed length
    // checked below cannot simply be the channel's.
    ASSERT_EQ(mux.Init(204, 0x5FA400, 0x78F400, 0), 1);
    ASSERT_EQ(mux.EnableEncoderFeed(1), 1);
    EXPECT_EQ(mux.EnableEncoderFeed(1), 1);  // running already: no second thread
    // One is the feed thread, the other the monitor's own.
    EXPECT_EQ(qmtest::ThreadCount(), before + 2);
    EXPECT_EQ(encoder.m_nLastFeedLength.load(), 188);  // 188-byte packets whatever the channel's length
    ASSERT_NE(mux.m_pStreamMonitor, nullptr);
    EXPECT_EQ(mux.m_pStreamMonitor->m_wPmtPid, 4096);
    // The whole stream through the ring, then the rate of its last PCRs.
    ASSERT_TRUE(qmtest::WaitFor([&] {
      DWORD filled = 0, wrap = 0;
      mux.m_pMonitorRing->GetFillCount(&filled, &wrap);
      // FeedDone only tells that the encoder has handed out its last packet; the ring must be
      // empty too before the monitor has taken them all.
      return encoder.FeedDone() && filled == 0;
    }, 20000));
    EXPECT_NEAR(mux.m_pStreamMonitor->TransportRate(), 9000000.0, 9000000.0 * 0.02);
    EXPECT_EQ(encoder.m_nLastReserved3.load(), 1);  // told that the monitor runs
    ASSERT_EQ(mux.EnableEncoderFeed(0), 1);
    EXPECT_EQ(encoder.m_nLastReserved3.load(), 0);
    EXPECT_EQ(mux.m_pMonitorRing, nullptr);
    EXPECT_EQ(mux.m_pStreamMonitor, nullptr);
    EXPECT_EQ(mux.EnableEncoderFeed(0), 1);
    EXPECT_EQ(mux.EnableEncoderFeed(2), 1);  // any value but 1 is off
    // Counted while the channel still exists, so switching the feed off must end the threads
    // itself and not leave it to the destructor.
    EXPECT_EQ(qmtest::SettledThreadCount(before), before);
  }
  EXPECT_EQ(qmtest::SettledThreadCount(before), before);
}

// A stream without a PAT: the monitor cannot start, and the feed reports it
// and leaves nothing running.
TEST(EncoderFeedTest, WithoutAPatTheFeedFailsAndStopsAgain) {
  std::thread([] {}).join();
  const int before = qmtest::QuietThreadCount();
  // 2000 packets are more than the 500 the monitor examines, so the start fails for want of a PAT
  // and not of data.
  muxtest::PacketEncoder encoder(muxtest::NumberedStream(0x1FFF, 2000, 188), 188);
  CTsMultiplexer mux(nullptr, &encoder, 0, nullptr);
  ASSERT_EQ(mux.Init(188, 0x5FA400, 0x78F400, 0), 1);
  EXPECT_EQ(mux.EnableEncoderFeed(1), 0);
  EXPECT_EQ(mux.m_bEncoderFeed.load(), 0);
  EXPECT_EQ(mux.m_hFeedThread, nullptr);
  EXPECT_EQ(mux.m_pMonitorRing, nullptr);
  EXPECT_EQ(qmtest::SettledThreadCount(before), before);
  CTsMultiplexer noEncoder(nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(noEncoder.EnableEncoderFeed(1), 0);
}

// The channel is deleted with the monitor on: its threads end before the
// ring and the analyser go.
TEST(EncoderFeedTest, DeletingTheChannelWithTheMonitorOnEndsItsThreads) {
  ASSERT_FALSE(MonitorStream().empty());
  std::thread([] {}).join();
  const int before = qmtest::QuietThreadCount();
  // Declared outside the block so that it outlives the channel, whose threads read from it and
  // whose last call to it is checked afterwards.
  muxtest::PacketEncoder encoder(MonitorStream(), 188);
  {
    CTsMultiplexer mux(nullptr, &encoder, 0, nullptr);
    ASSERT_EQ(mux.Init(188, 0x5FA400, 0x78F400, 0), 1);
    ASSERT_EQ(mux.EnableEncoderFeed(1), 1);
  }
  // The value starts at -1, so 0 shows that the destructor told the encoder the monitor is off.
  EXPECT_EQ(encoder.m_nLastReserved3.load(), 0);
  EXPECT_EQ(qmtest::SettledThreadCount(before), before);
}

}  // namespace
