// The transport-stream output through an owner (mode 1) on the simulated
// card: the write-to-card threads hand the outgoing pictures and sound to the
// FFmpeg encoder, the output channel paces its packets into the card's ASI
// output window, and the card's sink sends each item at the link time its
// header words give (27,000,000 bytes per second). The test moves the card's
// manual clock one frame at a time; the sink's packets are checked against
// the encoder's ring and with ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/AsiTsChannels.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "sdk/ts/TsMultiplexer.h"
#include "sdk/ts/TsStreamMonitor.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("playbackcard");

using qmcard::AsiSinkItem;
using qmcard::FrameRing;
constexpr int kCard = 0;
constexpr uint64_t kPalTicks = 4000;  // one frame in card ticks of 10 us
constexpr double kTicksPerSecond = 100000;
constexpr double kRate = 9000000;
constexpr size_t kPacket = 188;
// One packet and its idle time on the link: 27,000,000 / (9,000,000 / 1,504)
// bytes, 16.7 ticks; a longer step between two items is a gap in the output.
constexpr uint64_t kMaxItemTicks = 17;

int Pid(const std::vector<uint8_t>& p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// The items' packets in order, written to a file for the reference tools.
std::string WriteStream(const std::vector<AsiSinkItem>& items, const std::string& name) {
  const std::string path =
      std::string(::testing::TempDir()) + "qm_playbackcard_" + std::to_string(getpid()) + "_" + name + ".ts";
  std::ofstream f(path, std::ios::binary);
  for (const AsiSinkItem& it : items)
    f.write(reinterpret_cast<const char*>(it.packet.data()), static_cast<std::streamsize>(it.packet.size()));
  return path;
}

// The rate the sink sent the items at, from the link time of the first and
// the last.
double SinkRate(const std::vector<AsiSinkItem>& items) {
  const double seconds = static_cast<double>(items.back().sentTime - items.front().sentTime) / kTicksPerSecond;
  return static_cast<double>(items.size() - 1) * kPacket * 8 / seconds;
}

// Continuity counters per PID (null packets aside): one step for a packet
// with a payload, none for an adaptation field alone. Empty when all hold.
std::string ContinuityFaults(const std::vector<AsiSinkItem>& items) {
  std::map<int, int> last;
  std::string faults;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::vector<uint8_t>& p = items[i].packet;
    const int pid = Pid(p);
    if (pid == 0x1FFF) continue;
    const int counter = p[3] & 0x0F;
    const bool payload = (p[3] & 0x10) != 0;
    const auto at = last.find(pid);
    if (at != last.end()) {
      const int expected = payload ? (at->second + 1) & 0x0F : at->second;
      if (counter != expected)
        faults += "item " + std::to_string(i) + " PID " + std::to_string(pid) + ": " + std::to_string(counter) +
                  " after " + std::to_string(at->second) + "\n";
    }
    last[pid] = counter;
  }
  return faults;
}

class PlaybackCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ticks_ = 1000000;
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    threadsBefore_ = qmtest::ThreadCount();
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    opened_ = true;
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    ASSERT_NE(engine_->m_pTsEncoder, nullptr);
    ASSERT_NE(engine_->m_pTsMultiplexer, nullptr);
    ASSERT_TRUE(qmtest::WaitFor([] {
      return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances >= 1 &&
             qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances >= 1;
    }));
    TsEncoderConfig config{};
    config.dwMode = 0;
    config.dwValue1 = 7;
    config.dwValue2 = 101;
    config.dwValue3 = 9;
    config.dwPmtPid = 4096;
    config.dwVideoPid = 256;
    config.dwAudioPid = 257;
    config.pszServiceName = L"Sendung 1";
    config.pszProviderName = L"Anbieter";
    config.dwVideoRate = 4300;
    ASSERT_EQ(Norvane_Qm4400ruzplay_TsPlaybackEncoderConfig(&config, kCard), 1);
  }
  void TearDown() override {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    qmcard::RemoveAll();
  }

  // Items waiting in the card's output window.
  static uint32_t CardFill() {
    const qmcard::AsiOutputStatus o = qmcard::GetAsiOutput(kCard);
    const uint32_t window = asits::kOutputWindowEnd - asits::kOutputWindowStart;
    const uint32_t words = o.hostWritePosition >= o.readPosition ? o.hostWritePosition - o.readPosition
                                                                 : o.hostWritePosition + window - o.readPosition;
    return words / 64;
  }
  static uint64_t Sent() { return qmcard::GetAsiOutput(kCard).sent; }

  // One frame of card time: both write threads make their next frame, and
  // while the encoder channel runs the encoder takes them. Once the card sends,
  // the window holds a reserve before the clock moves, so the link never
  // waits for the encoder (which runs at its own speed, not the clock's).
  bool Step() {
    const bool running = engine_->IsEncoderChannelEnabled() != 0;
    if (running && Sent() > sentAtEnable_ && !qmtest::WaitFor([] { return CardFill() >= 2000; }, 60000)) return false;
    const uint64_t video = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
    const uint64_t audio = qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances;
    ticks_ += kPalTicks;
    qmcard::SetManualTime(kCard, ticks_);
    // A writer moves on once the card has a free slot for it: before the
    // first frame is due all eight are filled.
    const auto moved = [](FrameRing ring, uint64_t before) {
      const qmcard::FrameRingSnapshot r = qmcard::GetFrameRing(kCard, ring);
      return r.advances > before || r.used == static_cast<uint32_t>(qmcard::kFrameSlots);
    };
    if (!qmtest::WaitFor(
            [&] { return moved(FrameRing::kVideoPlayback, video) && moved(FrameRing::kAudioPlayback, audio); }, 60000))
      return false;
    if (!running) return true;
    // The encoder takes pictures and sound in turn: it has taken what it can
    // once one of the two queues is empty.
    return qmtest::WaitFor(
        [&] { return engine_->m_qEncoderVideoReady.GetCount() == 0 || engine_->m_qEncoderAudioReady.GetCount() == 0; },
        60000);
  }
  // What the sink sent since the last call, appended to `items`.
  void Collect(std::vector<AsiSinkItem>* items) {
    for (AsiSinkItem& it : qmcard::AsiOutputSink(kCard, next_)) {
      next_ = it.sequence + 1;
      items->push_back(std::move(it));
    }
  }
  bool Enable() {
    sentAtEnable_ = Sent();
    next_ = sentAtEnable_;
    return Norvane_Qm4400ruzplay_TsPlaybackEnable(kCard) == 1;
  }
  // Moves the clock until the sink has sent `count` items since the enable;
  // they are the stream the owner's output sent.
  bool SendStream(uint64_t count, std::vector<AsiSinkItem>* items) {
    for (int frames = 0; Sent() - sentAtEnable_ < count; ++frames) {
      if (frames > 400 || !Step()) return false;
      Collect(items);
    }
    Collect(items);
    return true;
  }
  // The sink's items from the enable on are the encoder's ring from its
  // start, in order, and a stream that is paced without a gap.
  void ExpectTheRingsStream(const std::vector<AsiSinkItem>& items) {
    ASSERT_FALSE(items.empty());
    const uint8_t* ring = engine_->m_pTsEncoder->m_pTsRing;
    for (size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(items[i].sequence, sentAtEnable_ + i);
      ASSERT_EQ(items[i].packet.size(), kPacket);
      ASSERT_EQ(memcmp(items[i].packet.data(), ring + (i % CFFmpegEncoderPro::kRingPackets) * kPacket, kPacket), 0)
          << "item " << i;
      if (i > 0) {
        ASSERT_LE(items[i].sentTime - items[i - 1].sentTime, kMaxItemTicks) << "item " << i;
      }
    }
    EXPECT_EQ(ContinuityFaults(items), "");
    EXPECT_NEAR(SinkRate(items), kRate, kRate * 0.005);
  }
  // ffprobe takes the items' packets for the configured stream.
  static void ExpectProbed(const std::vector<AsiSinkItem>& items, const std::string& name) {
    const std::string path = WriteStream(items, name);
    const std::string probe =
        qmtest::CommandOutput("ffprobe -v error -show_streams -show_programs -of flat '" + path + "' 2>&1");
    for (const char* expected :
         {"programs.program.0.pmt_pid=4096", "programs.program.0.program_id=101", "service_name=\"Sendung 1\"",
          "service_provider=\"Anbieter\"", "id=\"0x100\"", "codec_name=\"mpeg2video\"", "width=720", "height=576",
          "id=\"0x101\"", "codec_name=\"mp2\"", "sample_rate=\"48000\""})
      EXPECT_NE(probe.find(expected), std::string::npos) << expected << "\n" << probe;
    std::remove(path.c_str());
  }

  bool opened_ = false;
  int threadsBefore_ = 0;
  uint64_t ticks_ = 0;
  uint64_t sentAtEnable_ = 0;
  uint64_t next_ = 0;
  CQm4400ruzplayMainFunc* engine_ = nullptr;
};

TEST_F(PlaybackCardTest, TheSinkReceivesTheRingsStreamAtNineMegabitsAndAgainAfterARestart) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first enable" : "enable after disable");
    ASSERT_EQ(CardFill(), 0u);
    ASSERT_TRUE(Enable());
    std::vector<AsiSinkItem> items;
    ASSERT_TRUE(SendStream(12000, &items)) << "the card's window ran dry";
    ASSERT_GE(items.size(), 12000u);
    // The stream starts over: its tables come first, every PID's counter
    // starts at 0 and the first PAT leads the pictures and the sound.
    std::map<int, int> firstCounter;
    for (const AsiSinkItem& it : items) firstCounter.emplace(Pid(it.packet), it.packet[3] & 0x0F);
    for (int pid : {0, 17, 4096, 256, 257}) {
      ASSERT_EQ(firstCounter.count(pid), 1u) << pid;
      EXPECT_EQ(firstCounter[pid], 0) << pid;
    }
    size_t firstPat = items.size(), firstPes = items.size();
    for (size_t i = 0; i < items.size(); ++i) {
      const int pid = Pid(items[i].packet);
      if (pid == 0 && firstPat == items.size()) firstPat = i;
      if ((pid == 256 || pid == 257) && firstPes == items.size()) firstPes = i;
    }
    EXPECT_LT(firstPat, 3u);
    EXPECT_LT(firstPat, firstPes);
    // The monitor looks for the program among the packets it takes first:
    // wherever it starts, a PAT lies among them.
    size_t lastPat = firstPat, widest = 0;
    for (size_t i = firstPat + 1; i < items.size(); ++i)
      if (Pid(items[i].packet) == 0) {
        widest = std::max(widest, i - lastPat);
        lastPat = i;
      }
    EXPECT_LE(widest, static_cast<size_t>(CTsStreamMonitor::kMaxPatPackets));

    if (round == 0) {
      // The card sends what it holds (here at once), then the disable returns.
      qmcard::SetAsiOutputPaced(kCard, false);
      EXPECT_EQ(Norvane_Qm4400ruzplay_TsPlaybackDisable(kCard), 1);
      EXPECT_EQ(CardFill(), 0u);
      EXPECT_EQ(Sent(), engine_->m_pTsMultiplexer->m_ullCardItems.load()) << "all the channel handed to the card";
      qmcard::SetAsiOutputPaced(kCard, true);
    } else {
      // With the card's clock standing still nothing drains: the disable
      // returns at the end of its 2 s wait, the window as it was.
      const uint64_t sent = Sent();
      EXPECT_EQ(Norvane_Qm4400ruzplay_TsPlaybackDisable(kCard), 1);
      EXPECT_GT(CardFill(), 10000u);
      EXPECT_EQ(Sent(), sent);
    }
    EXPECT_EQ(engine_->IsEncoderChannelEnabled(), 0);
    // The output is closed: the ring holds what was sent.
    ExpectTheRingsStream(items);
    ExpectProbed(items, round == 0 ? "first" : "second");
  }
}

// The monitor waits for packets of the running output while it looks for the
// program, so the clock moves on from a thread of its own meanwhile.
TEST_F(PlaybackCardTest, TheMonitorFindsTheProgramAndMeasuresTheRateUntilSwitchedOffOrClosed) {
  ASSERT_TRUE(Enable());
  std::vector<AsiSinkItem> items;
  ASSERT_TRUE(SendStream(1000, &items)) << "the output does not send";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "switched off afterwards" : "left on at close");
    std::atomic<bool> stepping{true};
    std::atomic<bool> steps{true};
    std::thread clock([&] {
      while (stepping.load())
        if (!Step()) {
          steps = false;
          return;
        }
    });
    const int on = Norvane_Qm4400ruzplay_TsPlaybackSwitchStreamMonitor(1, kCard);
    CTsStreamMonitor* monitor = engine_->m_pTsMultiplexer->m_pStreamMonitor;
    // The analyser's rate once it has taken a second of the stream.
    double rate = 0;
    const uint64_t from = Sent();
    const bool measured = on == 1 && monitor &&
                          qmtest::WaitFor(
                              [&] {
                                rate = monitor->TransportRate();
                                return rate > 0 && Sent() - from > 6000;
                              },
                              120000);
    stepping = false;
    clock.join();
    ASSERT_TRUE(steps.load());
    ASSERT_EQ(on, 1);
    ASSERT_TRUE(measured);
    EXPECT_EQ(monitor->m_wPmtPid, 4096);
    EXPECT_NEAR(monitor->TransportRate(), kRate, kRate * 0.02);
    if (round == 0) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_TsPlaybackSwitchStreamMonitor(0, kCard), 1);
      EXPECT_EQ(engine_->m_pTsMultiplexer->m_bEncoderFeed.load(), 0);
    }
  }
  // Closed with the monitor and the output running: every thread ends.
  opened_ = false;
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_);
}

}  // namespace
