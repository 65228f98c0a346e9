// The guide's transport-stream examples (GuideExamplesTs.cpp) run against
// simulated card 0, owned by this program (mode 1) on the card's own clock:
// what reaches the card's ASI output and a UDP receiver on 127.0.0.1 is a
// stream that ffprobe reads as the program the example configured, and the
// program table of a two-program stream that ffmpeg made and the card's ASI
// input carries is the one ffprobe finds in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/api/guide/GuideExamplesTs.h"
#include "tests/sdk/ts/ip_send/IpSendTestKit.h"
#include "tests/sdk/tstools/common/ProbePrograms.h"

namespace {

constexpr uint32_t kCard = 0;
constexpr size_t kPacket = 188;
constexpr double kRate = 9000000;          // bit/s of the ASI output
constexpr double kTicksPerSecond = 100000;  // card ticks of 10 us
// One packet and its idle time on the link: 16.7 ticks at 9,000,000 bit/s; a
// longer step between two items is a moment the output had nothing to send.
constexpr uint64_t kMaxItemTicks = 17;
constexpr uint32_t kServiceId = 101;

const int g_namespace = qmtest::UsePrivateSimCards("guidets");

int Pid(const uint8_t* p) { return (p[1] & 0x1F) << 8 | p[2]; }

std::string TempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "qm_guidets_" + std::to_string(getpid()) + "_" + name + ".ts";
}
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Continuity counters per PID (null packets aside): one step for a packet
// with a payload, none for an adaptation field alone; the faults found.
int ContinuityFaults(const std::vector<uint8_t>& stream) {
  std::map<int, int> last;
  int faults = 0;
  for (size_t at = 0; at + kPacket <= stream.size(); at += kPacket) {
    const uint8_t* p = &stream[at];
    const int pid = Pid(p);
    if (pid == 0x1FFF) continue;
    const int counter = p[3] & 0x0F;
    const auto before = last.find(pid);
    if (before != last.end() && counter != ((p[3] & 0x10) ? (before->second + 1) & 0x0F : before->second)) ++faults;
    last[pid] = counter;
  }
  return faults;
}

// ffprobe of a stream the examples sent: the one program StartTsOut
// configures, with its names, its PIDs, a PAL MPEG-2 picture and 48 kHz
// MPEG-1 Layer II sound.
void ExpectTheExamplesProgram(const std::vector<uint8_t>& stream, const std::string& name) {
  const std::string path = TempPath(name);
  WriteFile(path, stream);
  const std::vector<probetest::ProbedProgram> programs = probetest::ProbePrograms(path);
  const std::string names = qmtest::CommandOutput("ffprobe -v error -show_programs -of flat '" + path + "' 2>&1");
  std::remove(path.c_str());
  ASSERT_EQ(programs.size(), 1u) << names;
  EXPECT_EQ(programs[0].number, static_cast<int>(kServiceId));
  EXPECT_EQ(programs[0].pmtPid, 0x1000);
  EXPECT_NE(names.find("service_name=\"Guide One\""), std::string::npos) << names;
  EXPECT_NE(names.find("service_provider=\"Guide\""), std::string::npos) << names;
  ASSERT_EQ(programs[0].streams.size(), 2u) << names;
  const probetest::ProbedStream& video = programs[0].streams[0];
  const probetest::ProbedStream& audio = programs[0].streams[1];
  EXPECT_EQ(video.pid, 0x100);
  EXPECT_EQ(video.codec, "mpeg2video");
  EXPECT_EQ(video.width, 720);
  EXPECT_EQ(video.height, 576);
  EXPECT_EQ(audio.pid, 0x101);
  EXPECT_EQ(audio.codec, "mp2");
  EXPECT_EQ(audio.sampleRate, 48000);
}

class GuideTs : public ::testing::Test {
 protected:
  void SetUp() override {
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
  }
  void TearDown() override {
    Norvane_Qm4400ruzplay_CloseCard(kCard);
    qmcard::RemoveAll();
  }
  void Open() { ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1); }
};

// What the card's ASI output sends from sequence `from` on, until `count`
// items in a row came (the sink keeps the last 4,096, so it is read often;
// when the test fell behind it, the run starts again). Empty after 120 s.
std::vector<qmcard::AsiSinkItem> SentItems(uint64_t from, size_t count) {
  std::vector<qmcard::AsiSinkItem> items;
  uint64_t next = from;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (items.size() < count && std::chrono::steady_clock::now() < end) {
    for (qmcard::AsiSinkItem& item : qmcard::AsiOutputSink(static_cast<int>(kCard), next)) {
      if (item.sequence != next) items.clear();  // fell behind: a run of its own
      next = item.sequence + 1;
      items.push_back(std::move(item));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (items.size() < count) items.clear();
  return items;
}

// True when the card's ASI output sends nothing for 300 ms.
bool NothingMoreSent() {
  const uint64_t sent = qmcard::GetAsiOutput(static_cast<int>(kCard)).sent;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return qmcard::GetAsiOutput(static_cast<int>(kCard)).sent == sent;
}

// The ASI output carries the configured program as a valid stream, paced at
// 9,000,000 bit/s, and stops sending once it is disabled.
TEST_F(GuideTs, TheAsiPortSendsTheConfiguredProgramAtNineMegabits) {
  Open();
  const uint64_t before = qmcard::GetAsiOutput(static_cast<int>(kCard)).sent;
  ASSERT_EQ(guide::StartTsOut(kServiceId, L"Guide One", kCard), 1);
  const std::vector<qmcard::AsiSinkItem> items = SentItems(before, 12000);
  ASSERT_FALSE(items.empty()) << "no 12,000 packets in a row reached the ASI output";
  ASSERT_EQ(guide::StopTsOut(kCard), 1);

  std::vector<uint8_t> stream;
  // The rate over the longest stretch in which the output always had a
  // packet to send (the encoder runs at its own speed on a loaded machine).
  size_t runStart = 0, bestStart = 0, bestEnd = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(items[i].packet.size(), kPacket) << "item " << i;
    ASSERT_EQ(items[i].packet[0], 0x47) << "item " << i;
    stream.insert(stream.end(), items[i].packet.begin(), items[i].packet.end());
    if (i > 0 && items[i].sentTime - items[i - 1].sentTime > kMaxItemTicks) runStart = i;
    if (i - runStart > bestEnd - bestStart) bestStart = runStart, bestEnd = i;
  }
  // A stretch of 200 packets (some 30 ms) measures the rate to a tick in 3,300.
  ASSERT_GE(bestEnd - bestStart, 200u) << "the output never sent 200 packets without a pause";
  const double seconds = static_cast<double>(items[bestEnd].sentTime - items[bestStart].sentTime) / kTicksPerSecond;
  EXPECT_NEAR(static_cast<double>(bestEnd - bestStart) * kPacket * 8 / seconds, kRate, kRate * 0.005);
  EXPECT_EQ(ContinuityFaults(stream), 0);
  ExpectTheExamplesProgram(stream, "asi");

  // Disabled, the output ends once the card has sent what it held.
  EXPECT_TRUE(qmtest::WaitFor(NothingMoreSent, 10000)) << "the card goes on sending";
}

// Settings out of range are refused and the output does not start.
TEST_F(GuideTs, TheEncoderRefusesSettingsOutOfRange) {
  Open();
  EXPECT_EQ(guide::StartTsOut(0, L"Guide One", kCard), 0) << "program number 0";
  EXPECT_EQ(guide::StartTsOut(65536, L"Guide One", kCard), 0) << "program number 65,536";
  EXPECT_TRUE(NothingMoreSent()) << "nothing goes out";
  EXPECT_EQ(guide::StopTsOut(kCard), 1) << "not running: nothing to stop";
}

// A UDP socket on 127.0.0.1 receives the ASI port's stream, seven whole
// packets to a datagram, with the RTP header when RTP is chosen; ffprobe
// reads the configured program in what came.
class GuideTsOverIp : public GuideTs, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(GuideTsOverIp, TheReceiverGetsSevenWholePacketsToADatagram) {
  const uint32_t rtp = GetParam();
  const size_t header = rtp ? 12 : 0;
  Open();
  ipsendtest::Receiver receiver;
  ASSERT_TRUE(receiver.Ok());
  ASSERT_EQ(guide::StartTsOut(kServiceId, L"Guide One", kCard), 1);
  ASSERT_EQ(guide::StartTsOverIp(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), rtp, kCard), 1);
  EXPECT_EQ(guide::StartTsOverIp(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), rtp, kCard), 0)
      << "it runs already";
  std::vector<uint8_t> stream;
  for (int d = 0; d < 1500; ++d) {
    const std::vector<uint8_t> g = receiver.Next(20000);
    ASSERT_EQ(g.size(), header + 7 * kPacket) << "datagram " << d;
    if (rtp) {
      EXPECT_EQ(g[0], 0x80) << "RTP version 2, no padding, extension or CSRC";
      EXPECT_EQ(g[1] & 0x7F, 33) << "payload type 33, MPEG-2 transport stream";
      ASSERT_EQ(g[2] << 8 | g[3], d) << "sequence numbers from 0 in steps of 1";
    }
    for (size_t k = 0; k < 7; ++k) ASSERT_EQ(g[header + k * kPacket], 0x47) << "datagram " << d << " packet " << k;
    stream.insert(stream.end(), g.begin() + static_cast<long>(header), g.end());
  }
  EXPECT_EQ(guide::StopTsOverIp(kCard), 1);
  EXPECT_EQ(guide::StopTsOverIp(kCard), 0) << "not running";
  EXPECT_EQ(guide::StopTsOut(kCard), 1);
  EXPECT_EQ(ContinuityFaults(stream), 0) << "the copy loses no packet";
  ExpectTheExamplesProgram(stream, rtp ? "rtp" : "udp");
}

// Disabling the ASI output ends its copy too: nothing more arrives, and
// UdpSendStop has nothing left to stop.
TEST_F(GuideTs, DisablingTheAsiOutputEndsTheCopy) {
  Open();
  ipsendtest::Receiver receiver;
  ASSERT_TRUE(receiver.Ok());
  ASSERT_EQ(guide::StartTsOut(kServiceId, L"Guide One", kCard), 1);
  ASSERT_EQ(guide::StartTsOverIp(L"127.0.0.1", static_cast<uint32_t>(receiver.Port()), 0, kCard), 1);
  ASSERT_EQ(receiver.Next(20000).size(), 7 * kPacket);
  ASSERT_EQ(guide::StopTsOut(kCard), 1);
  receiver.Drain();
  EXPECT_TRUE(receiver.Next(1000).empty()) << "a datagram after the disable";
  EXPECT_EQ(guide::StopTsOverIp(kCard), 0);
}

INSTANTIATE_TEST_SUITE_P(UdpAndRtp, GuideTsOverIp, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return i.param ? "Rtp" : "Udp"; });

// SetSendParameter refuses what it cannot send to, and nothing starts.
TEST_F(GuideTs, SetSendParameterRefusesBadValues) {
  struct Case {
    const wchar_t* address;
    uint32_t port;
    uint32_t length;
    const char* what;
  };
  Open();
  for (const Case c : {Case{L"127.0.0.1", 0, 188, "port 0"}, Case{L"127.0.0.1", 65536, 188, "port 65,536"},
                       Case{L"127.0.0.1", 43000, 190, "190-byte packets"},
                       Case{L"239.1.1.300", 43000, 188, "an address that is none"}}) {
    EXPECT_EQ(Norvane_Qm4400ruzplay_SetSendParameter(c.address, c.port, 0, c.length, 0, 0, kCard), 0) << c.what;
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_UdpSendStop(kCard), 0) << "nothing started";
}

// Two programs of MPEG-2 video and MPEG-1 Layer II sound, 2 s at 2,000,000
// bit/s: 2,716 packets, which the card's ASI input plays in a loop.
constexpr uint32_t kInputRate = 2000000;
const std::vector<uint8_t>& TwoProgramStream() {
  static const std::vector<uint8_t> stream = qmfilters_test::RunFfmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=352x288:r=25:d=2",
       "-f", "lavfi", "-i", "testsrc2=s=352x288:r=25:d=2", "-f", "lavfi", "-i", "sine=f=1000:r=48000:d=2", "-f",
       "lavfi", "-i", "sine=f=500:r=48000:d=2", "-map", "0:v", "-map", "2:a", "-map", "1:v", "-map", "3:a",
       "-threads", "2", "-c:v", "mpeg2video", "-b:v", "300k", "-maxrate", "400k", "-bufsize", "400k", "-g", "12",
       "-c:a", "mp2", "-b:a", "128k", "-ac", "2", "-ar", "48000", "-program", "program_num=7:title=One:st=0:st=1",
       "-program", "program_num=9:title=Two:st=2:st=3", "-mpegts_transport_stream_id", "17185",
       "-mpegts_original_network_id", "119",
       "-muxrate", std::to_string(kInputRate), "-f", "mpegts", "OUT"});
  return stream;
}

// The stream types of the table for ffprobe's codec names.
int StreamType(const std::string& codec) { return codec == "mpeg2video" ? 2 : codec == "mp2" ? 3 : -1; }

// The table the example finds and prints is the one ffprobe reads in the
// stream; the packets it reads are the input's; after the stop nothing waits.
TEST_F(GuideTs, TheProgramTableOfTheInputIsTheOneFfprobeFinds) {
  const std::vector<uint8_t>& stream = TwoProgramStream();
  ASSERT_FALSE(stream.empty()) << "ffmpeg made no stream";
  ASSERT_EQ(stream.size() % kPacket, 0u);
  ASSERT_LE(stream.size() / kPacket, 4096u);
  const std::string path = TempPath("input");
  WriteFile(path, stream);
  const std::vector<probetest::ProbedProgram> probed = probetest::ProbePrograms(path);
  std::remove(path.c_str());
  ASSERT_EQ(probed.size(), 2u);
  ASSERT_TRUE(qmcard::SetAsiInputSource(static_cast<int>(kCard), stream, kPacket, kInputRate));
  Open();

  std::unique_ptr<ProgramInformation> table(new ProgramInformation{});
  ::testing::internal::CaptureStdout();
  const int found = guide::FindPrograms(table.get(), kCard);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(found, 1) << "no complete program table within 10 s";
  EXPECT_EQ(table->dwTransportStreamId, 17185u);
  EXPECT_EQ(table->dwOriginalNetworkId, 119u);
  EXPECT_NEAR(table->dCurrentRate, kInputRate, kInputRate * 0.02) << "the rate measured, bit/s";
  ASSERT_EQ(table->dwProgramCount, probed.size());
  std::string expected = "transport stream 17185, 2 programs\n";
  for (size_t i = 0; i < probed.size(); ++i) {
    SCOPED_TRACE("program " + std::to_string(probed[i].number));
    const TsProgramEntry& entry = table->programs[i];
    EXPECT_EQ(entry.dwServiceId, static_cast<uint32_t>(probed[i].number));
    EXPECT_EQ(entry.wPmtPid, probed[i].pmtPid);
    EXPECT_EQ(entry.dwScrambled, 0u);
    const std::string name = i == 0 ? "One" : "Two";
    const char* text = reinterpret_cast<const char*>(entry.serviceName);
    EXPECT_EQ(std::string(text, strnlen(text, sizeof entry.serviceName)), name);
    ASSERT_EQ(entry.nStreamCount, probed[i].streams.size());
    expected += "program " + std::to_string(probed[i].number) + " \"" + name + "\", PMT PID " +
                std::to_string(probed[i].pmtPid) + ":";
    for (size_t s = 0; s < probed[i].streams.size(); ++s) {
      EXPECT_EQ(entry.streams[s].wPid, probed[i].streams[s].pid);
      EXPECT_EQ(entry.streams[s].nStreamType, StreamType(probed[i].streams[s].codec));
      expected += " PID " + std::to_string(probed[i].streams[s].pid) + " type " +
                  std::to_string(StreamType(probed[i].streams[s].codec));
    }
    expected += "\n";
  }
  EXPECT_EQ(printed, expected);

  // Every packet read is one of the input's, whole.
  std::set<std::string> packets;
  for (size_t at = 0; at < stream.size(); at += kPacket)
    packets.insert(std::string(reinterpret_cast<const char*>(&stream[at]), kPacket));
  ASSERT_TRUE(qmtest::WaitFor(
      [] {
        uint32_t waiting = 0;
        return Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&waiting, kCard) == 1 && waiting > 0;
      },
      10000))
      << "no packet waits";
  std::vector<unsigned char> buffer(1000 * kPacket);
  uint32_t read = 0;
  ASSERT_EQ(guide::ReadPacketsAndStop(table->programs[1].dwServiceId, buffer.data(),
                                      static_cast<uint32_t>(buffer.size()), &read, kCard),
            1);
  ASSERT_GT(read, 0u);
  ASSERT_LE(read, 1000u);
  for (uint32_t i = 0; i < read; ++i)
    ASSERT_EQ(packets.count(std::string(reinterpret_cast<const char*>(&buffer[i * kPacket]), kPacket)), 1u)
        << "packet " << i;

  // Stopped: nothing waits and there is no table.
  uint32_t waiting = 99, state = 99;
  EXPECT_EQ(Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&waiting, kCard), 1);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(Norvane_Qm4400ruzplay_TsCaptureGetProgramInformation(table.get(), &state, kCard), 0);
  EXPECT_EQ(state, 0u);
}

// The input is the ASI port at the open; a switch to the source in use, or
// to a source that does not exist, answers 0.
TEST_F(GuideTs, SwitchInputAnswersZeroForTheSourceInUse) {
  Open();
  EXPECT_EQ(guide::SwitchInput(0, kCard), 0) << "the ASI port is the input at the open";
  EXPECT_EQ(guide::SwitchInput(1, kCard), 1);
  EXPECT_EQ(guide::SwitchInput(1, kCard), 0);
  EXPECT_EQ(guide::SwitchInput(2, kCard), 0);
  EXPECT_EQ(guide::SwitchInput(0, kCard), 1);
}

}  // namespace
