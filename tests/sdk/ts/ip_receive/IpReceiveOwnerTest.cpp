// Receiving a transport stream over UDP and RTP as an owner (mode 1) of a
// card, opened without hardware and on the simulated card, through the
// exported functions: a test sender's datagrams of seven packets, with stray
// datagrams among them, reach TsCaptureReadPacketsFromBuffer byte for byte
// up to the last whole chunk; TsSetInputSource(0) brings the card's stream
// back; ffmpeg as an independent sender gives the program table that
// ffprobe reads from the stream ffmpeg sends; two seconds at 50 Mbit/s come
// through without a lost packet; a hundred stops and starts while datagrams
// flow, and a close while receiving, leave no thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/ts/CirBuffer.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/DatagramSocket.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "sdk/ts/TsTypes.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"
#include "tests/sdk/ts/ip_receive/LoopbackSender.h"

namespace {

// Dynamic initialisation of a global: the call is made before any fixture opens a card.
const int g_namespace = qmtest::UsePrivateSimCards("ipreceiveowner");

constexpr int kCard = 0;
// SetLocalIPListOverride is handed the address of this list, so it has to outlive every fixture;
// TearDown sets the override back to null.
const std::vector<std::string> kLoopback = {"127.0.0.1"};

// Reads the big-endian counter in the four bytes after the packet header: 00 00 01 02 gives 258.
// The order checks compare these numbers between neighbouring packets.
uint32_t Number(const uint8_t* packet) {
  return (uint32_t{packet[4]} << 24) | (packet[5] << 16) | (packet[6] << 8) | packet[7];
}
// The PID is 13 bits: the low five of byte 1, then byte 2. The mask drops the flag bits above
// them, so 0x41 0x00 gives 0x100.
uint16_t Pid(const uint8_t* packet) { return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]); }

// Sends the datagrams at the given bit rate (of their payload), each on its
// time; the pacing is the sender's, nothing is measured.
void SendAtRate(iptest::LoopbackSender& sender, const std::vector<iptest::Datagram>& datagrams, double bitsPerSecond,
                const std::atomic<bool>* stop = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  double bits = 0;
  for (const iptest::Datagram& d : datagrams) {
    // Looked at once per datagram, before the sleep, so at most one more datagram goes out after
    // the flag is set.
    if (stop && stop->load()) return;
    // Each due time is counted from the start, not from the previous send, so a late wake-up is
    // caught up instead of adding to the next delays. Seven 188-byte packets are 10,528 bits: at
    // 20 Mbit/s the second datagram is due after about 526 microseconds.
    std::this_thread::sleep_until(start + std::chrono::duration<double>(bits / bitsPerSecond));
    sender.Send(d);
    bits += 8.0 * static_cast<double>(d.size());
  }
}

// A card that another process holds open (so that the packet length that an
// owner stored is taken at its next open).
class Holder : public qmtest::ChildProcess {
 public:
  Holder() : ChildProcess(QM_ENGINE_CHILD) {}
  // atoi makes 0 of an answer that is not a number, so such an answer also fails the comparison
  // with 1 in TearDown.
  int Close() { return atoi(Ask("close 0").c_str()); }
};

// One way of opening the card and sending to it. A length of 204 goes only with hardware, as Open
// insists on 188 without it.
struct OwnerCase {
  const char* name;
  bool hardware;
  bool rtp;
  int length;
};

// Opens the card anew for each test and closes it afterwards; the tests call StartReceiving, send
// to port_ and collect what the exports return in got_. demux_ points into the open card's engine
// and is used for its counters, so it must not be used after a close.
class IpReceiveOwnerTest : public ::testing::TestWithParam<OwnerCase> {
 protected:
  void SetUp() override {
    qm::ts::testing::SetLocalIPListOverride(&kLoopback);
    port_ = iptest::FreePort();
    ASSERT_NE(port_, 0);
    std::thread([] {}).join();  // the runtime's own helpers come before the count
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    // Counted before the card is opened, so the engine's own threads are not in it and a count
    // after the close can be compared with it.
    threadsBefore_ = qmtest::QuietThreadCount();
    // A failed ASSERT inside Open returns from Open only, but as a fatal failure during SetUp it
    // makes gtest skip the test body. TearDown still runs, which is why it asks opened_ and
    // holder_ what there is to close.
    Open(GetParam().hardware, GetParam().length);
  }
  void TearDown() override {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    opened_ = false;
    // The other process lets go of the card only after this one has closed it, and the simulated
    // cards are removed once both are done.
    if (holder_) {
      EXPECT_EQ(holder_->Close(), 1);
    }
    holder_.reset();
    qm::ts::testing::SetLocalIPListOverride(nullptr);
    qmcard::RemoveAll();
  }
  void Open(bool hardware, int length) {
    if (!hardware) {
      ASSERT_EQ(length, 188) << "without hardware the engine has 188-byte packets";
      ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER | QM4400RUZPLAY_OPEN_NO_HARDWARE, kCard), 1);
    } else {
      if (length == 204) {
        // The child opens the card first and keeps it open across the owner's close below. The
        // owner opens, stores the 204-byte length and closes, and the common open after this block
        // takes that length, which the last check in Open confirms.
        holder_ = std::make_unique<Holder>();
        ASSERT_EQ(holder_->Ask("open 3 0"), "1");
        ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
        ASSERT_EQ(Norvane_Qm4400ruzplay_TsSetBoardPacketLengh(1, kCard), 1);
        ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
      }
      ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    }
    // Set as soon as the open has succeeded and before the checks on the engine, so that TearDown
    // closes the card even if one of those fails.
    opened_ = true;
    CQm4400ruzplayMainFunc* engine = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine, nullptr);
    demux_ = engine->m_pTsDemultiplexer;
    ASSERT_NE(demux_, nullptr);
    ASSERT_EQ(demux_->m_nPacketLength, length);
  }
  // The address, port, packet length and protocol are set first, then the receiver is started, and
  // only then is the card's input switched from the board (0) to the network (1).
  void StartReceiving(bool rtp, int length) {
    ASSERT_EQ(Norvane_Qm4400ruzplay_SetReceiveParameter(L"127.0.0.1", static_cast<uint32_t>(port_), 0,
                                                        static_cast<uint32_t>(length), rtp, 0, kCard),
              1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_UdpReceiveRun(kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_TsSetInputSource(1, kCard), 1);
  }
  // Reads through the exports into got_ once; the packets read.
  uint32_t ReadOnce(int length) {
    uint32_t n = 0;
    // With nothing to read it returns here; otherwise got_ would not grow and &got_[at] would
    // point past its end.
    if (!Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&n, kCard) || !n) return 0;
    const size_t at = got_.size();
    got_.resize(at + static_cast<size_t>(n) * length);
    if (!Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(&got_[at], n, kCard)) {
      // Takes back the room made for a read that failed, so got_ holds nothing but packets that
      // were really read.
      got_.resize(at);
      return 0;
    }
    return n;
  }
  // Polls until at least this many bytes are in got_. Each poll takes all that is ready, so got_
  // can end up longer than asked.
  bool ReadUntil(size_t bytes, int length, int ms = 5000) {
    return qmtest::WaitFor(
        [&] {
          ReadOnce(length);
          return got_.size() >= bytes;
        },
        ms);
  }
  // Whole packets in one chunk, rounded down. The reader gets packets in such chunks, so the tests
  // round their expected counts to multiples of this.
  static size_t ChunkPackets(int length) { return CTsProgramEngine::kChunkBytes / static_cast<size_t>(length); }

  // The simulated card's start time; the test that returns to the card's stream adds its play time
  // to it.
  uint64_t ticks_ = 1000000;
  int port_ = 0;
  int threadsBefore_ = 0;
  bool opened_ = false;
  std::unique_ptr<Holder> holder_;
  CTsDemultiplexer* demux_ = nullptr;
  std::vector<uint8_t> got_;
};

// ---- the fixture's packets, with stray datagrams among them ----

TEST_P(IpReceiveOwnerTest, TheSendersPacketsReachTheReaderByteForByteInWholeChunks) {
  const OwnerCase& c = GetParam();
  // The receiver must run before the first datagram is sent, as UDP does not keep datagrams for a
  // port that nobody has opened.
  StartReceiving(c.rtp, c.length);
  // The reference stream three times over: more than two whole chunks.
  const std::vector<uint8_t> once = demuxtest::WithPacketLength(demuxtest::ReferenceStream(), c.length);
  ASSERT_FALSE(once.empty());
  std::vector<uint8_t> stream;
  for (int k = 0; k < 3; ++k) stream.insert(stream.end(), once.begin(), once.end());
  const size_t packets = stream.size() / static_cast<size_t>(c.length);
  // Rounds down to whole chunks: if a chunk had 100 packets, 250 sent packets would give 200 to
  // wait for. The rest stays in an unfinished chunk and is not expected.
  const size_t whole = packets / ChunkPackets(c.length) * ChunkPackets(c.length);
  ASSERT_GE(whole, 2 * ChunkPackets(c.length));
  // After every tenth datagram a stray one: packets of the other length, or
  // a datagram cut short.
  const int other = c.length == 188 ? 204 : 188;
  std::vector<iptest::Datagram> datagrams;
  iptest::LoopbackSender sender(port_, c.rtp);
  const std::vector<iptest::Datagram> stream7 = iptest::Datagrams(stream, c.length);
  size_t strays = 0;
  for (size_t i = 0; i < stream7.size(); ++i) {
    datagrams.push_back(stream7[i]);
    // Strays follow datagrams 5, 15, 25 and so on. Those after 5, 25, 45 are also resized below,
    // while those after 15, 35, 55 stay seven whole packets of the other length.
    if (i % 10 == 5) {
      iptest::Datagram stray = demuxtest::CountedStream(0x66, 7, other);
      // Fifty bytes less than seven packets of the case's length, which is a whole number of
      // neither 188 nor 204-byte packets. For 188 the stray shrinks from 1428 to 1266 bytes; for
      // 204 it grows from 1316 to 1378, filled with zeros.
      if (i % 20 == 5) stray.resize(static_cast<size_t>(c.length) * 7 - 50);
      datagrams.push_back(stray);
      ++strays;
    }
  }
  SendAtRate(sender, datagrams, 20e6);
  ASSERT_TRUE(ReadUntil(whole * c.length, c.length)) << got_.size() / c.length << " of " << whole << " packets";
  EXPECT_EQ(got_.size(), whole * c.length) << "whole chunks only";
  EXPECT_EQ(0, memcmp(got_.data(), stream.data(), std::min(got_.size(), stream.size())))
      << "the fixture's packets in order";
  // Each stray counts as one dropped datagram, and an equal count also shows that no good datagram
  // was refused.
  EXPECT_EQ(demux_->m_IpCapture.DroppedDatagrams(), strays);
  EXPECT_EQ(demux_->m_IpCapture.ReceiveErrors(), 0u);

  if (!c.hardware) return;
  // Back to the card: its counted stream reaches the reader again.
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsSetInputSource(0, kCard), 1);
  ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, demuxtest::CountedStream(0x100, 4096, c.length), c.length, 216000000));
  // Lets go of the network's packets, since every packet from here on must have the card's PID.
  got_.clear();
  size_t played = 0;
  ASSERT_TRUE(qmtest::WaitFor([&] {
    played += 500;
    // Moves the card's clock on by 500 packets per poll, at 100,000 ticks a second and the 216
    // Mbit/s given above. For 188 bytes the first step is 752,000 bits, or 348.1 ticks; the
    // fraction is cut off and the added tick puts the time past the end of the last packet.
    qmcard::SetManualTime(kCard, ticks_ + static_cast<uint64_t>(played * 8.0 * c.length * 100000.0 / 216e6) + 1);
    ReadOnce(c.length);
    return got_.size() >= ChunkPackets(c.length) * c.length;
  }));
  for (size_t at = 0; at + c.length <= got_.size(); at += static_cast<size_t>(c.length)) {
    ASSERT_EQ(Pid(&got_[at]), 0x100) << "packet " << at / c.length << " is not the card's";
    if (at) {
      // The card's stream has the numbers 0 to 4095, so the modulo accepts 0 after 4095 when it
      // starts over. The first packet read may have any number.
      ASSERT_EQ(Number(&got_[at]), (Number(&got_[at - c.length]) + 1) % 4096);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, IpReceiveOwnerTest,
                         ::testing::Values(OwnerCase{"no_hardware_udp", false, false, 188},
                                           OwnerCase{"no_hardware_rtp", false, true, 188},
                                           OwnerCase{"card_udp_188", true, false, 188},
                                           OwnerCase{"card_rtp_188", true, true, 188},
                                           OwnerCase{"card_udp_204", true, false, 204},
                                           OwnerCase{"card_rtp_204", true, true, 204}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the rest, with 188-byte UDP in both open modes ----

class IpReceiveOwnerModeTest : public IpReceiveOwnerTest {};

// ffprobe's programs of a file: number, PMT PID, service name, provider and
// the PIDs of its streams.
struct Program {
  int number = 0, pmtPid = 0;
  std::string name, provider;
  std::vector<int> pids;
};

// Runs ffprobe with flat output, one key=value per line, and gathers the lines by program index.
// The line programs.program.0.streams.stream.1.id="0x101" adds PID 257 to program 0. The map
// returns the programs in index order, and output without such lines gives an empty list.
std::vector<Program> ProbePrograms(const std::string& path) {
  std::map<int, Program> programs;
  std::istringstream lines(qmtest::CommandOutput(
      "ffprobe -v error -show_programs -show_entries program=program_num,pmt_pid:program_tags=service_name,"
      "service_provider:stream=id -of flat '" +
      path + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // Text values come in quotes and plain numbers do not, so the quotes are taken off only where
    // they are.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    int p = -1, s = -1;
    char key[64] = {};
    // The stream pattern has to be tried first: the shorter program pattern matches these lines
    // too, with streams.stream.1.id as the key. The width of 63 leaves room in key for the closing
    // zero.
    if (sscanf(line.c_str(), "programs.program.%d.streams.stream.%d.%63[^=]", &p, &s, key) == 3) {
      if (!strcmp(key, "id")) programs[p].pids.push_back(std::stoi(value, nullptr, 16));
    } else if (sscanf(line.c_str(), "programs.program.%d.%63[^=]", &p, key) == 2) {
      if (!strcmp(key, "program_num")) programs[p].number = std::stoi(value);
      if (!strcmp(key, "pmt_pid")) programs[p].pmtPid = std::stoi(value);
      if (!strcmp(key, "tags.service_name")) programs[p].name = value;
      if (!strcmp(key, "tags.service_provider")) programs[p].provider = value;
    }
  }
  std::vector<Program> out;
  for (auto& [p, program] : programs) out.push_back(program);
  return out;
}

// A command run by the shell in a process of its own, killed at the end.
class Background {
 public:
  explicit Background(const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
      // With exec the shell is replaced by the command, so pid_ is the command itself and the kill
      // reaches it rather than a shell that started it.
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell could not be started. _exit ends the child without running the
      // exit handlers it inherited from the test program.
      _exit(127);
    }
  }
  ~Background() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Waits for the killed process, so that no zombie stays behind and its sending is over when
      // the destructor returns.
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST_P(IpReceiveOwnerModeTest, FfmpegAsTheSenderGivesTheProgramTableFfprobeReadsFromWhatItSends) {
  // The process id keeps the files of test programs running at the same time apart.
  const std::string base = "/tmp/qm_ip_receive_owner_" + std::to_string(getpid());
  const std::string fixture = base + ".ts", sent = base + "_sent.ts";
  // Two programs with names; ffmpeg's remux of it writes one program.
  qmtest::CommandOutput(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
      "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 2 "
      "-map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -q:v 2 -c:a mp2 -b:a 128k "
      "-program program_num=7:title=Alpha:st=0:st=1 -program program_num=3:title=Beta:st=2:st=3 "
      "-f mpegts '" + fixture + "' 2>&1");
  // Remuxed with the same copy options as the live sender below, so ffprobe reads the table that
  // ffmpeg writes when sending and not that of the two-program fixture.
  qmtest::CommandOutput("ffmpeg -v error -y -i '" + fixture + "' -c copy -f mpegts '" + sent + "' 2>&1");
  const std::vector<Program> probed = ProbePrograms(sent);
  unlink(sent.c_str());
  ASSERT_EQ(probed.size(), 1u) << "ffmpeg's remux writes one program";

  StartReceiving(false, 188);
  ProgramInformation info{};
  uint32_t state = 0;
  bool ready = false;
  {
    // -re sends at the stream's own speed, -stream_loop -1 repeats the two-second fixture without
    // end, and 1316 bytes are seven packets of 188. The block's end kills the sender, before any
    // of the checks that could leave the test.
    Background ffmpeg("ffmpeg -v error -re -stream_loop -1 -i '" + fixture + "' -c copy -f mpegts 'udp://127.0.0.1:" +
                      std::to_string(port_) + "?pkt_size=1316' >/dev/null 2>&1");
    ready = qmtest::WaitFor(
        [&] {
          ReadOnce(188);
          // The packets themselves are not needed here; they are read so that the ring keeps
          // emptying and dropped so that got_ does not grow during the wait.
          got_.clear();
          return Norvane_Qm4400ruzplay_TsCaptureGetProgramInformation(&info, &state, kCard) == 1 && state == 2;
        },
        20000);
  }
  unlink(fixture.c_str());
  ASSERT_TRUE(ready) << "state " << state;
  EXPECT_EQ(demux_->m_IpCapture.DroppedDatagrams(), 0u) << "ffmpeg sends whole packets, seven to a datagram";
  ASSERT_EQ(info.dwProgramCount, probed.size());
  const TsProgramEntry& e = info.programs[0];
  EXPECT_EQ(e.dwServiceId, static_cast<DWORD>(probed[0].number));
  EXPECT_EQ(e.wPmtPid, probed[0].pmtPid);
  // strnlen keeps the read inside the fixed-size field even when a name fills it without a closing
  // zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.serviceName),
                        strnlen(reinterpret_cast<const char*>(e.serviceName), sizeof e.serviceName)),
            probed[0].name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.providerName),
                        strnlen(reinterpret_cast<const char*>(e.providerName), sizeof e.providerName)),
            probed[0].provider);
  ASSERT_EQ(static_cast<size_t>(e.nStreamCount), probed[0].pids.size());
  // The two lists may be in a different order, so after the equal count each PID is looked up
  // rather than compared by position.
  for (int n = 0; n < e.nStreamCount; ++n)
    EXPECT_NE(std::find(probed[0].pids.begin(), probed[0].pids.end(), e.streams[n].wPid), probed[0].pids.end())
        << "PID " << e.streams[n].wPid;
}

TEST_P(IpReceiveOwnerModeTest, TwoSecondsAt50MbitArriveWithoutALostPacket) {
  StartReceiving(false, 188);
  const size_t packets = 66493;  // 2 s of 188-byte packets at 50 Mbit/s, 9,499 datagrams
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x44, static_cast<uint32_t>(packets), 188);
  const std::vector<iptest::Datagram> datagrams = iptest::Datagrams(stream, 188);
  std::atomic<bool> stop{false};
  // Sends from a thread of its own, because the reader has to empty the ring while the datagrams
  // are still coming.
  std::thread sender([&] {
    iptest::LoopbackSender s(port_);
    SendAtRate(s, datagrams, 50e6, &stop);
  });
  const size_t whole = packets / ChunkPackets(188) * ChunkPackets(188);
  size_t checked = 0;
  bool inOrder = true;
  // The result is kept instead of asserted: leaving the test before the join would destroy a
  // running std::thread, which ends the program.
  const bool all = qmtest::WaitFor(
      [&] {
        ReadOnce(188);
        // Check and let go of what came so far.
        for (size_t at = 0; at + 188 <= got_.size() && inOrder; at += 188, ++checked)
          inOrder = memcmp(&got_[at], &stream[checked * 188], 188) == 0;
        got_.clear();
        return checked >= whole || !inOrder;
      },
      30000);
  // After a timeout or a wrong packet the sender may still have datagrams left; the flag ends it
  // early, so the join is short.
  stop = true;
  sender.join();
  EXPECT_TRUE(inOrder) << "packet " << checked << " is not the one sent";
  EXPECT_TRUE(all) << checked << " of " << whole << " packets";
  EXPECT_EQ(checked, whole);
  EXPECT_EQ(demux_->m_IpCapture.DroppedDatagrams(), 0u);
  EXPECT_EQ(demux_->m_pProgramEngine->GetReadRingDrops(), 0u);
  // The socket buffer that Linux granted is in the log.
  std::ifstream log(g_LogFile.GetFileName().ToUtf8());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("receive buffer"), std::string::npos);
}

TEST_P(IpReceiveOwnerModeTest, AHundredStopsAndStartsWhileDatagramsFlowAndACloseWhileReceivingLeaveNoThread) {
  StartReceiving(false, 188);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    iptest::LoopbackSender s(port_);
    uint32_t number = 0;
    while (!done.load()) {
      iptest::Datagram d;
      // The number runs on across datagrams, and its low four bits serve as the continuity
      // counter, which goes from 15 back to 0.
      for (int k = 0; k < 7; ++k, ++number)
        demuxtest::PutPacket(&d, 0x44, static_cast<uint8_t>(number & 15), true, number, 188);
      s.Send(d);
      // The number grows by seven per datagram, so this pauses for at least a millisecond after
      // every 100 datagrams and keeps the sender from flooding the socket.
      if (number % 700 == 0) usleep(1000);
    }
  });
  int cycles = 0;
  // A break leaves cycles at the number of finished rounds, so the expectation below tells in
  // which round a stop, a start or the wait for data failed.
  for (; cycles < 100; ++cycles) {
    if (Norvane_Qm4400ruzplay_UdpReceiveStop(kCard) != 1) break;
    if (Norvane_Qm4400ruzplay_UdpReceiveRun(kCard) != 1) break;
    // Something comes in before the next stop.
    if (!qmtest::WaitFor([&] { return demux_->m_IpCapture.ReceiveRing()->GetStoredBytes() > 0 ||
                                      ReadOnce(188) > 0; }))
      break;
    ReadOnce(188);
  }
  EXPECT_EQ(cycles, 100);
  for (size_t at = 0; at < got_.size(); at += 188) ASSERT_EQ(got_[at], 0x47) << "packet " << at / 188;
  // The close while the receiver runs and datagrams come.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  // Tells TearDown that the card is already closed, so it is not closed a second time.
  opened_ = false;
  // The sender stops only after the close has returned, so datagrams come in during the whole
  // close. It is joined before the threads are counted, as it would be counted itself.
  done = true;
  sender.join();
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_) << "a thread was left running";
}

// SetReceiveParameter while the input runs: the running receiver keeps its
// 188-byte packets, and the next UdpReceiveRun starts with the length set
// last, checked against the card's: 204 is refused with a log line, and
// 188 set again starts.
TEST_P(IpReceiveOwnerModeTest, APacketLengthSetWhileReceivingIsTheNextRunsLength) {
  StartReceiving(false, 188);
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetReceiveParameter(L"127.0.0.1", static_cast<uint32_t>(port_), 0, 204, 0, 0, kCard),
            1);
  const std::vector<uint8_t> stream =
      demuxtest::CountedStream(0x44, static_cast<uint32_t>(2 * ChunkPackets(188)), 188);
  iptest::LoopbackSender sender(port_);
  SendAtRate(sender, iptest::Datagrams(stream, 188), 20e6);
  // Two chunks are sent but one is enough to go on; all packets read by then are compared with the
  // start of the stream.
  ASSERT_TRUE(ReadUntil(ChunkPackets(188) * 188, 188)) << got_.size() / 188 << " packets";
  EXPECT_EQ(0, memcmp(got_.data(), stream.data(), std::min(got_.size(), stream.size())))
      << "the running receiver's 188-byte packets";
  EXPECT_EQ(demux_->m_IpCapture.DroppedDatagrams(), 0u);

  const std::string line = "CTsDemultiplexer::StartIpInput  card 0: 204-byte packets for a ring of 188";
  // Counts the line in the whole log file. Earlier tests may have written the same line, so only
  // the increase over the refused start is checked.
  const auto count = [&] {
    std::ifstream log(g_LogFile.GetFileName().ToUtf8());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  const size_t before = count();
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpReceiveStop(kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_UdpReceiveRun(kCard), 0) << "the next run has 204-byte packets";
  EXPECT_EQ(count(), before + 1);
  // A refused start must leave the input not running and the capture stopped, the state from which
  // the start with 188 below succeeds.
  EXPECT_EQ(demux_->m_bIpInputRunning, 0);
  EXPECT_EQ(demux_->m_IpCapture.IsStopped(), 1);

  ASSERT_EQ(Norvane_Qm4400ruzplay_SetReceiveParameter(L"127.0.0.1", static_cast<uint32_t>(port_), 0, 188, 0, 0, kCard),
            1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_UdpReceiveRun(kCard), 1);
  // Drops the first run's packets, so the wait below needs a full chunk read after the restart.
  got_.clear();
  SendAtRate(sender, iptest::Datagrams(stream, 188), 20e6);
  ASSERT_TRUE(ReadUntil(ChunkPackets(188) * 188, 188)) << got_.size() / 188 << " packets";
  for (size_t at = 0; at < got_.size(); at += 188) ASSERT_EQ(got_[at], 0x47) << "packet " << at / 188;
}

INSTANTIATE_TEST_SUITE_P(Modes, IpReceiveOwnerModeTest,
                         ::testing::Values(OwnerCase{"no_hardware", false, false, 188},
                                           OwnerCase{"card", true, false, 188}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
