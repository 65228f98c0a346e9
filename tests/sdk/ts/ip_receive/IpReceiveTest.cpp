// The IP receiver against a sender on the loopback: datagrams of whole
// packets reach the ring byte for byte over UDP and RTP with 188- and
// 204-byte packets; stray datagrams are dropped and counted while the stream
// around them comes through intact; a Start whose address or socket step
// fails reports 0 and leaves nothing running; a group address binds every
// local address and joins the group (seen through the socket-call seam);
// the ring lives across Stop and is emptied there, also while a reader reads
// and datagrams flow through a hundred stops and starts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock/Winsock.h"
#include "sdk/ts/CirBuffer.h"
#include "sdk/ts/DatagramSocket.h"
#include "sdk/ts/TsOverIpCapture.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"
#include "tests/sdk/ts/ip_receive/LoopbackSender.h"

namespace {

using iptest::Datagram;

const std::vector<std::string> kLoopback = {"127.0.0.1"};

uint32_t Number(const uint8_t* packet) {
  return (uint32_t{packet[4]} << 24) | (packet[5] << 16) | (packet[6] << 8) | packet[7];
}

// What FreePort gives with the locks of `lockFile` in a fresh process (a
// forked child holds none of this process's locks).
int FreePortInAChild(int lockFile) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int port = iptest::FreePortLockedIn(lockFile);
    (void)!write(fds[1], &port, sizeof port);
    _exit(0);
  }
  close(fds[1]);
  int port = -1;
  if (pid < 0 || read(fds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return port;
}

TEST(FreePortTest, PortsAnotherProgramHoldsAreNotGivenAndAKilledHolderFreesThem) {
  // A lock file of the test's own, so that the other test programs' ports stay free meanwhile.
  char path[] = "/tmp/qm-free-port-test-XXXXXX";
  const int lockFile = mkstemp(path);
  ASSERT_GE(lockFile, 0);
  unlink(path);
  ASSERT_GT(FreePortInAChild(lockFile), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Every port, then wait to be killed.
    for (int port = 1; port < 65536; ++port) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = port;
      lock.l_len = 1;
      fcntl(lockFile, F_SETLK, &lock);
    }
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(FreePortInAChild(lockFile), 0) << "every port is held by another program";
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  EXPECT_GT(FreePortInAChild(lockFile), 0) << "the killed holder's ports are free again";
  close(lockFile);
}

class IpReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::thread([] {}).join();  // the runtime's own helpers come before the count
    threadsBefore_ = qmtest::QuietThreadCount();
    qm::ts::testing::SetLocalIPListOverride(&kLoopback);
    port_ = iptest::FreePort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    ip_.Stop();
    qmwinsock::testing::SetCallHook(nullptr);
    qm::ts::testing::SetLocalIPListOverride(nullptr);
    EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_) << "a thread was left running";
  }
  // Takes what the ring holds, in whole packets.
  void Drain() {
    DWORD n = 0;
    if (ip_.GetPacketCount(&n) && n) {
      const size_t at = got_.size();
      got_.resize(at + n * ip_.PacketLength());
      ASSERT_EQ(ip_.ReadPackets(&got_[at], n), static_cast<int>(n * ip_.PacketLength()));
    }
  }
  bool DrainUntil(size_t bytes) {
    return qmtest::WaitFor([&] {
      Drain();
      return got_.size() >= bytes;
    });
  }
  // Sends the datagrams, a window at a time, and takes what arrives; true
  // when `expected` bytes came in all.
  bool SendAndReceive(iptest::LoopbackSender& sender, const std::vector<Datagram>& datagrams, size_t expected) {
    size_t accepted = got_.size();
    for (size_t i = 0; i < datagrams.size(); ++i) {
      if (!sender.Send(datagrams[i])) return false;
      accepted += datagrams[i].size();
      if (i % 32 == 31 && !DrainUntil(accepted)) return false;
    }
    return DrainUntil(expected) && got_.size() == expected;
  }

  CTsOverIpCapture ip_;
  int port_ = 0;
  int threadsBefore_ = 0;
  std::vector<uint8_t> got_;
};

// ---- datagrams of whole packets ----

struct StreamCase {
  const char* name;
  bool rtp;
  int length;
};

class IpReceiveStreamTest : public IpReceiveTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(IpReceiveStreamTest, DatagramsOfWholePacketsReachTheRingByteForByte) {
  const StreamCase& c = GetParam();
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, static_cast<DWORD>(c.length), c.rtp, 0), 1);
  ASSERT_EQ(ip_.Start(), 1);
  ASSERT_EQ(ip_.IsStopped(), 0);
  // 600 datagrams of seven packets and one of three: any count of 1 to 7
  // whole packets is a datagram.
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x44, 7 * 600 + 3, c.length);
  iptest::LoopbackSender sender(port_, c.rtp);
  ASSERT_TRUE(SendAndReceive(sender, iptest::Datagrams(stream, c.length), stream.size()))
      << got_.size() << " of " << stream.size() << " bytes";
  EXPECT_TRUE(got_ == stream);
  EXPECT_EQ(ip_.DroppedDatagrams(), 0u);
  EXPECT_EQ(ip_.ReceiveErrors(), 0u);
  EXPECT_EQ(ip_.Stop(), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, IpReceiveStreamTest,
                         ::testing::Values(StreamCase{"udp_188", false, 188}, StreamCase{"udp_204", false, 204},
                                           StreamCase{"rtp_188", true, 188}, StreamCase{"rtp_204", true, 204}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- stray datagrams ----

struct StrayCase {
  const char* name;
  bool rtp;
  int length;                                    // the receiver's
  Datagram (*make)(iptest::LoopbackSender& s);  // what goes on the wire, header included
  DWORD drops, errors;                           // per stray datagram
};

Datagram Packets(int length, uint32_t n) { return demuxtest::CountedStream(0x55, n, length); }

const StrayCase kStrays[] = {
    {"cut_short", false, 188,
     [](iptest::LoopbackSender&) {
       Datagram d = Packets(188, 7);
       d.resize(7 * 188 - 100);
       return d;
     },
     1, 0},
    {"one_byte_over", false, 188,
     [](iptest::LoopbackSender&) {
       Datagram d = Packets(188, 7);
       d.push_back(0x47);
       return d;
     },
     1, 0},
    {"eight_packets", false, 188, [](iptest::LoopbackSender&) { return Packets(188, 8); }, 1, 0},
    {"no_sync_byte_in_the_fourth", false, 188,
     [](iptest::LoopbackSender&) {
       Datagram d = Packets(188, 7);
       d[3 * 188] = 0x00;
       return d;
     },
     1, 0},
    {"204_into_188", false, 188, [](iptest::LoopbackSender&) { return Packets(204, 7); }, 1, 0},
    {"one_204_packet_into_188", false, 188, [](iptest::LoopbackSender&) { return Packets(204, 1); }, 1, 0},
    {"188_into_204", false, 204, [](iptest::LoopbackSender&) { return Packets(188, 7); }, 1, 0},
    {"rtp_204_into_188", true, 188, [](iptest::LoopbackSender& s) { return s.WithRtpHeader(Packets(204, 7)); }, 1, 0},
    {"rtp_no_sync_byte", true, 204,
     [](iptest::LoopbackSender& s) {
       Datagram d = Packets(204, 5);
       d[0] = 0x46;
       return s.WithRtpHeader(d);
     },
     1, 0},
    {"rtp_extension_bit", true, 188, [](iptest::LoopbackSender& s) { return s.WithRtpHeader(Packets(188, 7), 0x90); },
     0, 1},
    {"rtp_eleven_bytes", true, 188,
     [](iptest::LoopbackSender& s) {
       Datagram d = s.WithRtpHeader({});
       d.resize(11);
       return d;
     },
     0, 1},
    {"rtp_bare_packets", true, 188, [](iptest::LoopbackSender&) { return Packets(188, 7); }, 0, 1},
};

class IpReceiveStrayTest : public IpReceiveTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(IpReceiveStrayTest, StrayDatagramsAreDroppedAndCountedAndTheStreamAroundThemIsIntact) {
  const StrayCase& c = GetParam();
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, static_cast<DWORD>(c.length), c.rtp, 0), 1);
  ASSERT_EQ(ip_.Start(), 1);
  iptest::LoopbackSender sender(port_, c.rtp);
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x44, 7 * 40, c.length);
  const std::vector<Datagram> datagrams = iptest::Datagrams(stream, c.length);
  // A stray datagram after every fourth one of the stream, ten in all.
  for (size_t i = 0; i < datagrams.size(); ++i) {
    ASSERT_TRUE(sender.Send(datagrams[i]));
    if (i % 4 == 0) {
      ASSERT_TRUE(sender.SendRaw(c.make(sender)));
    }
  }
  ASSERT_TRUE(DrainUntil(stream.size())) << got_.size() << " of " << stream.size() << " bytes";
  EXPECT_EQ(got_.size(), stream.size());
  EXPECT_TRUE(got_ == stream) << "the packets after a stray datagram keep their place";
  for (size_t at = 0; at < got_.size(); at += static_cast<size_t>(c.length)) {
    ASSERT_EQ(got_[at], 0x47) << at;
    ASSERT_EQ(Number(&got_[at]), at / static_cast<size_t>(c.length));
  }
  EXPECT_EQ(ip_.DroppedDatagrams(), 10 * c.drops);
  EXPECT_EQ(ip_.ReceiveErrors(), 10 * c.errors);
}

INSTANTIATE_TEST_SUITE_P(Strays, IpReceiveStrayTest, ::testing::ValuesIn(kStrays),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failed starts ----

struct FailedStartCase {
  const char* name;
  const wchar_t* address;
  int port;  // 0: the fixture's free port; -1: port 0
  const std::vector<std::string>* locals;
  bool holdPort;       // another socket holds the port
  bool refuseJoin;     // the group membership call fails
  const char* output;  // expected on the standard output, or null
};

const std::vector<std::string> kNoAddress = {};
const std::vector<std::string> kForeignAddress = {"192.0.2.1"};  // not one of this host's

const FailedStartCase kFailedStarts[] = {
    {"group_address_mistyped", L"239.1.1.300", 0, &kLoopback, false, false, nullptr},
    {"text_that_is_no_address", L"not an address", 0, &kLoopback, false, false, nullptr},
    {"empty_address", L"", 0, &kLoopback, false, false, nullptr},
    {"port_0", L"127.0.0.1", -1, &kLoopback, false, false, nullptr},
    {"no_local_address", L"127.0.0.1", 0, &kNoAddress, false, false, "No ip address!\n"},
    {"local_address_not_on_this_host", L"127.0.0.1", 0, &kForeignAddress, false, false, "Socket error is:"},
    {"port_held_elsewhere", L"127.0.0.1", 0, &kLoopback, true, false, "Socket error is:"},
    {"group_join_refused", L"239.255.0.7", 0, &kLoopback, false, true, "Socket error is:"},
};

class IpReceiveFailedStartTest : public IpReceiveTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(IpReceiveFailedStartTest, AFailedStepReportsZeroAndLeavesNothingRunning) {
  const FailedStartCase& c = GetParam();
  qm::ts::testing::SetLocalIPListOverride(c.locals);
  int holder = -1;
  if (c.holdPort) {
    holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  if (c.refuseJoin)
    qmwinsock::testing::SetCallHook([](const qmwinsock::testing::Call& call, int* result, int* error) {
      if (call.name != "setsockopt" || call.option != IP_ADD_MEMBERSHIP) return false;
      *result = qmwinsock::SOCKET_ERROR;
      *error = qmwinsock::WSAEADDRNOTAVAIL;
      return true;
    });
  const DWORD port = c.port < 0 ? 0u : static_cast<DWORD>(port_);
  ASSERT_EQ(ip_.SetParameter(c.address, port, 0, 188, 0, 0), 1) << "the address is looked at by Start";
  testing::internal::CaptureStdout();
  const int started = ip_.Start();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(started, 0);
  EXPECT_EQ(ip_.IsStopped(), 1);
  EXPECT_EQ(ip_.m_hReceiveThread, nullptr);
  EXPECT_EQ(ip_.m_pUdp, nullptr);
  EXPECT_EQ(ip_.m_pRtp, nullptr);
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_) << "no receive thread";
  if (c.output) {
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
  }
  EXPECT_EQ(ip_.Stop(), 1);
  if (holder >= 0) ::close(holder);
  qmwinsock::testing::SetCallHook(nullptr);

  // The same receiver starts once the fault is mended.
  qm::ts::testing::SetLocalIPListOverride(&kLoopback);
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, 188, 0, 0), 1);
  ASSERT_EQ(ip_.Start(), 1);
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x44, 14, 188);
  iptest::LoopbackSender sender(port_);
  ASSERT_TRUE(SendAndReceive(sender, iptest::Datagrams(stream, 188), stream.size()));
  EXPECT_TRUE(got_ == stream);
}

INSTANTIATE_TEST_SUITE_P(Starts, IpReceiveFailedStartTest, ::testing::ValuesIn(kFailedStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the socket calls of a start ----

struct BindCase {
  const char* name;
  const wchar_t* address;
  uint32_t boundTo;  // host order
  uint32_t group;    // 0: no membership
};

class IpReceiveBindTest : public IpReceiveTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(IpReceiveBindTest, TheSocketIsBoundAndJoinsAGroupForAClassDAddressOnly) {
  const BindCase& c = GetParam();
  std::mutex lock;
  std::vector<qmwinsock::testing::Call> calls;
  qmwinsock::testing::SetCallHook([&](const qmwinsock::testing::Call& call, int* result, int*) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(call);
    // The group options are recorded and answered here: no group is joined.
    if (call.name == "setsockopt" && (call.option == IP_ADD_MEMBERSHIP || call.option == IP_MULTICAST_LOOP)) {
      *result = 0;
      return true;
    }
    return false;
  });
  ASSERT_EQ(ip_.SetParameter(c.address, static_cast<DWORD>(port_), 0, 188, 0, 0), 1);
  ASSERT_EQ(ip_.Start(), 1);
  EXPECT_EQ(ip_.m_strLocalAddress, "127.0.0.1");
  EXPECT_EQ(ip_.m_dwLocalPort, static_cast<DWORD>(port_));
  ASSERT_EQ(ip_.Stop(), 1);
  qmwinsock::testing::SetCallHook(nullptr);

  std::lock_guard<std::mutex> hold(lock);
  int binds = 0, joins = 0, connects = 0, broadcasts = 0;
  for (const qmwinsock::testing::Call& call : calls) {
    if (call.name == "bind") {
      ++binds;
      EXPECT_EQ(ntohl(call.address.sin_addr.s_addr), c.boundTo);
      EXPECT_EQ(ntohs(call.address.sin_port), port_);
    }
    if (call.name == "connect") ++connects;
    if (call.name == "setsockopt" && call.level == SOL_SOCKET && call.option == SO_BROADCAST) ++broadcasts;
    if (call.name == "setsockopt" && call.option == IP_ADD_MEMBERSHIP) {
      ++joins;
      ip_mreq request{};
      ASSERT_EQ(call.value.size(), sizeof request);
      memcpy(&request, call.value.data(), sizeof request);
      EXPECT_EQ(ntohl(request.imr_multiaddr.s_addr), c.group);
      EXPECT_EQ(request.imr_interface.s_addr, htonl(INADDR_ANY));
    }
  }
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(joins, c.group ? 1 : 0);
  EXPECT_EQ(connects, 0) << "a receiver stays unconnected";
  EXPECT_EQ(broadcasts, 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, IpReceiveBindTest,
                         ::testing::Values(BindCase{"unicast_peer", L"127.0.0.1", INADDR_LOOPBACK, 0},
                                           BindCase{"host_name", L"localhost", INADDR_LOOPBACK, 0},
                                           BindCase{"group", L"239.255.0.7", INADDR_ANY, 0xEFFF0007u},
                                           BindCase{"lowest_group", L"224.0.1.1", INADDR_ANY, 0xE0000101u}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- start, stop and the ring's life ----

// A packet length set while the receiver runs: the running receiver keeps
// its length (its ring holds whole packets of it), and the next start
// receives with the new one.
TEST_F(IpReceiveTest, APacketLengthSetWhileRunningIsTheNextStartsLength) {
  iptest::LoopbackSender sender(port_);
  const std::vector<uint8_t> short188 = demuxtest::CountedStream(0x44, 7 * 40, 188);
  const std::vector<uint8_t> long204 = demuxtest::CountedStream(0x45, 7 * 40, 204);
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, 188, 0, 0), 1);
  ASSERT_EQ(ip_.Start(), 1);
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, 204, 0, 0), 1);
  EXPECT_EQ(ip_.PacketLength(), 188u) << "the running receiver keeps its length";
  EXPECT_EQ(ip_.PendingPacketLength(), 204u);
  ASSERT_TRUE(SendAndReceive(sender, iptest::Datagrams(short188, 188), short188.size()));
  EXPECT_TRUE(got_ == short188);
  EXPECT_EQ(ip_.DroppedDatagrams(), 0u);

  ASSERT_EQ(ip_.Stop(), 1);
  got_.clear();
  ASSERT_EQ(ip_.Start(), 1);
  EXPECT_EQ(ip_.PacketLength(), 204u) << "the next start takes the length set while running";
  // A datagram of 188-byte packets is no whole number of 204-byte ones now.
  ASSERT_TRUE(sender.Send(iptest::Datagrams(short188, 188).front()));
  ASSERT_TRUE(SendAndReceive(sender, iptest::Datagrams(long204, 204), long204.size()));
  EXPECT_TRUE(got_ == long204) << "204-byte packets, byte for byte";
  EXPECT_EQ(ip_.DroppedDatagrams(), 1u);
}

TEST_F(IpReceiveTest, StartTwiceKeepsOneThreadAndStopBeforeStartIsHarmless) {
  EXPECT_EQ(ip_.Stop(), 1);
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, 188, 0, 0), 1);
  ASSERT_EQ(ip_.Start(), 1);
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_ + 1), threadsBefore_ + 1);
  Udp* socket = ip_.m_pUdp;
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(ip_.Start(), 1);
  EXPECT_EQ(ip_.m_pUdp, socket) << "the running receiver is kept";
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_ + 1), threadsBefore_ + 1) << "no second thread";
  EXPECT_EQ(ip_.Stop(), 1);
  EXPECT_EQ(ip_.m_pUdp, nullptr);
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_);
  EXPECT_EQ(ip_.Stop(), 1);
}

TEST_F(IpReceiveTest, TheRingLivesAcrossStopAndIsEmptiedThere) {
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, 188, 0, 0), 1);
  ASSERT_EQ(ip_.Start(), 1);
  CCirBuffer* ring = ip_.ReceiveRing();
  ASSERT_NE(ring, nullptr);
  iptest::LoopbackSender sender(port_);
  const std::vector<uint8_t> first = demuxtest::CountedStream(0x44, 21, 188);
  for (const Datagram& d : iptest::Datagrams(first, 188)) ASSERT_TRUE(sender.Send(d));
  DWORD n = 0;
  ASSERT_TRUE(qmtest::WaitFor([&] { return ip_.GetPacketCount(&n) && n == 21; }));
  ASSERT_EQ(ip_.Stop(), 1);
  EXPECT_EQ(ip_.ReceiveRing(), ring) << "a reader may still hold the ring";
  EXPECT_EQ(ip_.GetPacketCount(&n), 1);
  EXPECT_EQ(n, 0u) << "emptied";
  BYTE packet[188];
  EXPECT_EQ(ip_.ReadPackets(packet, 1), 0);
  // The next run holds only what came after it started.
  ASSERT_EQ(ip_.Start(), 1);
  EXPECT_EQ(ip_.ReceiveRing(), ring);
  std::vector<uint8_t> second = demuxtest::CountedStream(0x45, 14, 188);
  ASSERT_TRUE(SendAndReceive(sender, iptest::Datagrams(second, 188), second.size()));
  EXPECT_TRUE(got_ == second);
}

// Failed receives are counted and the thread goes on: once the socket gives
// the datagram that waited, it reaches the ring whole.
TEST_F(IpReceiveTest, AFailedReceiveIsCountedAndTheNextDatagramStillComes) {
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, 188, 0, 0), 1);
  ASSERT_EQ(ip_.Start(), 1);
  static std::atomic<bool> failing;  // outlives a hook call still under way at the end
  failing = true;
  qmwinsock::testing::SetCallHook([](const qmwinsock::testing::Call& call, int* result, int* error) {
    if (call.name != "recv" || !failing.load()) return false;
    *result = qmwinsock::SOCKET_ERROR;
    *error = qmwinsock::WSAECONNRESET;
    return true;
  });
  iptest::LoopbackSender sender(port_);
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x44, 7, 188);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(sender.Send(stream));
  const bool failed = qmtest::WaitFor([&] { return ip_.ReceiveErrors() >= 3; });
  failing = false;
  ASSERT_TRUE(DrainUntil(stream.size()));
  const std::string output = testing::internal::GetCapturedStdout();
  qmwinsock::testing::SetCallHook(nullptr);
  EXPECT_TRUE(failed) << ip_.ReceiveErrors();
  EXPECT_NE(output.find("Socket error is:"), std::string::npos);
  EXPECT_TRUE(got_ == stream);
  EXPECT_EQ(ip_.DroppedDatagrams(), 0u);
  EXPECT_EQ(ip_.IsStopped(), 0);
}

// A sender that never pauses and a reader that never stops reading while the
// receiver is stopped and started a hundred times: every packet read is a
// whole one of the sender's, in the order sent, and nothing is left running.
TEST_F(IpReceiveTest, AHundredStopsAndStartsWhileDatagramsFlowAndAReaderReads) {
  ASSERT_EQ(ip_.SetParameter(L"127.0.0.1", static_cast<DWORD>(port_), 0, 188, 0, 0), 1);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> read{0};
  std::atomic<int> misplaced{0};
  std::thread sender([&] {
    iptest::LoopbackSender s(port_);
    uint32_t number = 0;
    while (!done.load()) {
      Datagram d;
      for (int k = 0; k < 7; ++k, ++number)
        demuxtest::PutPacket(&d, 0x44, static_cast<uint8_t>(number & 15), true, number, 188);
      s.Send(d);
      if (number % 700 == 0) usleep(200);  // lets the receiver keep up now and then
    }
  });
  std::thread reader([&] {
    std::vector<uint8_t> buffer(CTsOverIpCapture::kRingBytes);
    int64_t last = -1;
    while (!done.load()) {
      DWORD n = 0;
      if (ip_.GetPacketCount(&n) && n && ip_.ReadPackets(buffer.data(), n) == static_cast<int>(n * 188)) {
        for (DWORD i = 0; i < n; ++i) {
          const uint8_t* p = &buffer[i * 188];
          if (p[0] != 0x47 || static_cast<int64_t>(Number(p)) <= last) ++misplaced;
          last = Number(p);
        }
        read += n;
      } else {
        usleep(500);
      }
    }
  });
  int cycles = 0;
  for (; cycles < 100; ++cycles) {
    if (ip_.Start() != 1) break;
    const uint64_t before = read.load();
    const bool flowed = qmtest::WaitFor([&] { return read.load() > before; });
    if (ip_.Stop() != 1 || !flowed) break;
  }
  EXPECT_EQ(cycles, 100) << "a start, a stop or the flow between them failed";
  done = true;
  sender.join();
  reader.join();
  EXPECT_EQ(misplaced.load(), 0);
  EXPECT_EQ(ip_.DroppedDatagrams(), 0u);
}

}  // namespace
