// The IP copy of an owner of the simulated card (mode 1) whose ASI output
// runs the engine's encoder (TsPlaybackEnable), through the exported
// functions: a receiver socket on 127.0.0.1 gets datagrams of exactly seven
// packets of the encoder's stream, with the RTP header when asked for;
// ffprobe finds the encoder's program in what arrives; with the send queue
// full the ASI output goes on and every 2000th drop reaches the debugger
// output; the copy stops and starts again a hundred times, and the close ends
// it while the IP input runs too.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/winsock/Winsock.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/DatagramSocket.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "sdk/ts/TsMultiplexer.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/DebugOutputCapture.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/ip_send/IpSendTestKit.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("ipsendowner");

constexpr int kCard = 0;
const std::vector<std::string> kLoopbackOnly = {"127.0.0.1"};

int Pid(const uint8_t* p) { return (p[1] & 0x1F) << 8 | p[2]; }

class IpSendOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::ts::testing::SetLocalIPListOverride(&kLoopbackOnly);
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, 1000000));
    // The card's clock runs on its own: the frame threads feed the encoder
    // and the card sends the ASI output at the paced rate.
    qmcard::UseManualClock(kCard, false);
    std::thread([] {}).join();  // the runtime's own helpers come before the count
    threadsBefore_ = qmtest::QuietThreadCount();
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    opened_ = true;
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    mux_ = engine_->m_pTsMultiplexer;
    ASSERT_NE(mux_, nullptr);
    ASSERT_EQ(Norvane_Qm4400ruzplay_TsPlaybackEnable(kCard), 1);
  }
  void TearDown() override {
    qmwinsock::testing::SetCallHook(nullptr);
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    qmcard::RemoveAll();
    qm::ts::testing::SetLocalIPListOverride(nullptr);
  }
  void Close() {
    ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    opened_ = false;
    engine_ = nullptr;
    mux_ = nullptr;
  }

  int threadsBefore_ = 0;
  bool opened_ = false;
  CQm4400ruzplayMainFunc* engine_ = nullptr;
  CTsMultiplexer* mux_ = nullptr;
};

class FramingTest : public IpSendOwnerTest, public ::testing::WithParamInterface<int> {};

TEST_P(FramingTest, TheReceiverGetsTheEncodersStreamSevenPacketsToADatagram) {
  const int rtp = GetParam();
  const size_t header = rtp ? 12 : 0;
  ipsendtest::Receiver receiver;
  ASSERT_TRUE(receiver.Ok());
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetSendParameter(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), 0, 188,
                                                   static_cast<uint32_t>(rtp), 0, kCard),
            1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 0) << "already on";
  int last[8192];
  std::fill(std::begin(last), std::end(last), -1);
  int continuityErrors = 0;
  for (uint32_t d = 0; d < 300; ++d) {
    const std::vector<uint8_t> g = receiver.Next(20000);
    ASSERT_EQ(g.size(), header + 7 * 188) << "datagram " << d;
    if (rtp) {
      EXPECT_EQ(g[0], 0x80);
      EXPECT_EQ(g[1], 33);
      ASSERT_EQ(g[2] << 8 | g[3], static_cast<int>(d)) << "sequence numbers from 0 in steps of 1";
      EXPECT_EQ(g[8] | g[9] | g[10] | g[11], 0) << "SSRC 0";
    }
    for (int k = 0; k < 7; ++k) {
      const uint8_t* p = &g[header + static_cast<size_t>(k) * 188];
      ASSERT_EQ(p[0], 0x47) << "datagram " << d << " packet " << k;
      const int pid = Pid(p);
      if (pid == 0x1FFF || !(p[3] & 0x10)) continue;
      const int cc = p[3] & 0x0F;
      if (last[pid] >= 0 && cc != ((last[pid] + 1) & 0x0F)) ++continuityErrors;
      last[pid] = cc;
    }
  }
  EXPECT_EQ(continuityErrors, 0) << "the copy loses or repeats no packet";
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendStop(kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_UdpSendStop(kCard), 0) << "already off";
  EXPECT_EQ(mux_->m_dwIpDrops.load(), 0u);
}

TEST_P(FramingTest, FfprobeFindsTheEncodersProgramInWhatArrives) {
  const int rtp = GetParam();
  // ffprobe listens on the port itself (and on the next one for RTCP).
  const int port = rtp ? 43110 : 43100;
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetSendParameter(L"127.0.0.1", static_cast<uint32_t>(port), 0, 188,
                                                   static_cast<uint32_t>(rtp), 0, kCard),
            1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 1);
  const std::string url = std::string(rtp ? "rtp" : "udp") + "://127.0.0.1:" + std::to_string(port);
  const std::string out = qmtest::CommandOutput(
      "timeout 60 ffprobe -v error -analyzeduration 3000000 -probesize 5000000 -show_programs "
      "-show_entries program=program_id:stream=codec_type,codec_name -of compact '" +
      url + (rtp ? "" : "?timeout=20000000") + "' 2>&1");
  EXPECT_EQ(Norvane_Qm4400ruzplay_UdpSendStop(kCard), 1);
  const std::string program = "program|program_id=" + std::to_string(engine_->m_pTsEncoder->m_dwStreamId[1]);
  EXPECT_NE(out.find(program), std::string::npos) << out;
  EXPECT_NE(out.find("codec_name=mpeg2video|codec_type=video"), std::string::npos) << out;
  EXPECT_NE(out.find("codec_type=audio"), std::string::npos) << out;
}

// A sender of 204-byte packets on a card of 188: every datagram would carry
// the card's packets plus bytes that are not the stream, so the run is
// refused, as the receiving side refuses a length unlike the card's, and
// nothing reaches the wire; with the card's length the same sender runs.
TEST_F(IpSendOwnerTest, ASenderOfAnotherPacketLengthThanTheCardsIsRefused) {
  ipsendtest::Receiver receiver;
  ASSERT_TRUE(receiver.Ok());
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetSendParameter(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), 0, 204, 0, 0,
                                                   kCard),
            1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 0);
  EXPECT_TRUE(receiver.Next(1500).empty()) << "a datagram went out";
  EXPECT_EQ(Norvane_Qm4400ruzplay_UdpSendStop(kCard), 0) << "never started";
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetSendParameter(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), 0, 188, 0, 0,
                                                   kCard),
            1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 1);
  for (int d = 0; d < 20; ++d) {
    const std::vector<uint8_t> g = receiver.Next(20000);
    ASSERT_EQ(g.size(), 7u * 188) << "datagram " << d;
    for (int k = 0; k < 7; ++k) ASSERT_EQ(g[static_cast<size_t>(k) * 188], 0x47) << "datagram " << d << " packet " << k;
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_UdpSendStop(kCard), 1);
}

INSTANTIATE_TEST_SUITE_P(UdpAndRtp, FramingTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Rtp" : "Udp"; });

TEST_F(IpSendOwnerTest, WithTheSendQueueFullTheAsiOutputGoesOnAndEvery2000thDropIsReported) {
  qmtest::DebugOutputCapture debug;
  // The send thread is held inside its first sendto, so the queue fills.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  qmwinsock::testing::SetCallHook([&](const qmwinsock::testing::Call& call, int*, int*) {
    if (call.name != "sendto") return false;
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return release; });
    return false;
  });
  ipsendtest::Receiver receiver;
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetSendParameter(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), 0, 188, 0, 0,
                                                   kCard),
            1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 1);
  EXPECT_TRUE(qmtest::WaitFor([&] { return mux_->m_dwIpDrops.load() >= 4000; }, 60000));
  const uint64_t sent = qmcard::GetAsiOutput(kCard).sent;
  EXPECT_TRUE(qmtest::WaitFor([&] { return qmcard::GetAsiOutput(kCard).sent > sent + 1000; }, 30000))
      << "the ASI output goes on";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendStop(kCard), 1);
  const DWORD drops = mux_->m_dwIpDrops.load();
  EXPECT_GE(drops, 4000u);
  std::vector<DWORD> reported;
  const std::regex line("\n TsOverIp: Drop ([0-9]+) TsPacket!");
  for (const std::string& l : debug.Lines()) {
    std::smatch match;
    if (std::regex_match(l, match, line)) reported.push_back(static_cast<DWORD>(std::stoul(match[1])));
  }
  ASSERT_EQ(reported.size(), drops / 2000);
  for (size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], 2000 * (i + 1));
}

TEST_F(IpSendOwnerTest, TheCopyStopsAndStartsAHundredTimesWhilePacketsFlow) {
  ipsendtest::Receiver receiver;
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetSendParameter(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), 0, 188, 1, 0,
                                                   kCard),
            1);
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 1) << round;
    // Each run starts its RTP sequence at 0: the first datagram of the run.
    std::vector<uint8_t> g;
    do {
      g = receiver.Next(20000);
      ASSERT_FALSE(g.empty()) << round;
    } while ((g[2] << 8 | g[3]) != 0);
    ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendStop(kCard), 1) << round;
    for (const std::vector<uint8_t>& d : receiver.Drain()) {
      ASSERT_EQ(d.size(), 12u + 7 * 188);
      for (int k = 0; k < 7; ++k) ASSERT_EQ(d[12 + static_cast<size_t>(k) * 188], 0x47);
    }
  }
  EXPECT_EQ(qmcard::GetAsiOutput(kCard).refusedCommits, 0u);
}

// With the ASI output on the close stops the copy with the output channel;
// with it off the copy still runs on its own and the channel's end stops it.
class CloseTest : public IpSendOwnerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseTest, TheCloseEndsTheCopyWhileTheIpInputRunsToo) {
  const bool playing = GetParam();
  if (!playing) {
    ASSERT_EQ(Norvane_Qm4400ruzplay_TsPlaybackDisable(kCard), 1);
  }
  ipsendtest::Receiver receiver;
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetSendParameter(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), 0, 188, 0, 0,
                                                   kCard),
            1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetReceiveParameter(L"127.0.0.1", 43120, 0, 188, 0, 0, kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpReceiveRun(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 1);
  if (playing) {
    ASSERT_EQ(receiver.Next(20000).size(), 7u * 188);
  }
  Close();
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_) << "nothing left running";
}

INSTANTIATE_TEST_SUITE_P(AsiOutput, CloseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Playing" : "Idle"; });

}  // namespace
