// The IP sender against a plain receiver socket on 127.0.0.1: datagrams of
// seven whole packets (with the RTP header when asked for), the eighth packet
// queued before a datagram goes, refused addresses, failed socket steps that
// leave nothing running, the class-D and broadcast paths as the Winsock seam
// records them (no datagram reaches a group), and stops while a writer
// thread keeps writing into the queue.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock/Winsock.h"
#include "sdk/ts/DatagramSocket.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsOverIpMulticast.h"
#include "sdk/ts/UdpSender.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/ip_send/IpSendTestKit.h"

namespace {

using ipsendtest::Packet;
using ipsendtest::PacketNumber;
using ipsendtest::Packets;
using ipsendtest::Receiver;
using qmwinsock::testing::Call;

// The override is handed a pointer to this list, so the list has static storage and outlives every
// test body that relies on it.
const std::vector<std::string> kLoopbackOnly = {"127.0.0.1"};

// Widens byte by byte, one wchar_t for one char, which gives the right text for ASCII only. The
// addresses passed in here are plain ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Binds the IP classes to 127.0.0.1 and removes any seam at the end.
class IpSendTest : public ::testing::Test {
 protected:
  // Set before the test body runs, so a sender built there already sees the loopback list.
  // StartFailureTest swaps in an empty list from inside its body.
  void SetUp() override { qm::ts::testing::SetLocalIPListOverride(&kLoopbackOnly); }
  // gtest runs this even after a failed ASSERT has left the body early, so neither a hook nor the
  // override carries over into the next test.
  void TearDown() override {
    qmwinsock::testing::SetCallHook(nullptr);
    qm::ts::testing::SetLocalIPListOverride(nullptr);
  }
};

// Records every socket call and answers those `answer` picks with success,
// so that they never reach the system.
class RecordingHook {
 public:
  // The installed lambda captures `this`, so the object must stay where it is for as long as the
  // hook is set. The lock is needed because the sender's own thread makes socket calls while the
  // test thread may be reading the record.
  explicit RecordingHook(std::function<bool(const Call&)> answer) : answer_(std::move(answer)) {
    qmwinsock::testing::SetCallHook([this](const Call& call, int* result, int* error) {
      std::lock_guard<std::mutex> lock(m_);
      calls_.push_back(call);
      // The call is already recorded at this point. Returning false only means that the hook gives
      // no answer and the call goes on to the system, so Named and HasOption see real calls as
      // well as answered ones.
      if (!answer_(call)) return false;
      *error = 0;
      *result = call.name == "send" || call.name == "sendto" ? static_cast<int>(call.value.size()) : 0;
      // An answered send of no bytes reports 1, so that no answered send ever returns 0.
      if ((call.name == "send" || call.name == "sendto") && *result == 0) *result = 1;
      return true;
    });
  }
  // The sender in PathTest is declared after the hook and is therefore destroyed first. Its
  // closing calls still find a live recorder.
  ~RecordingHook() { qmwinsock::testing::SetCallHook(nullptr); }
  // Returns a copy made under the lock, so callers can walk it without holding the mutex and
  // without racing a call that is being recorded.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  // Filters one snapshot and keeps the order in which the calls were made; calls that arrive later
  // are not in the result.
  std::vector<Call> Named(const std::string& name) {
    std::vector<Call> out;
    for (const Call& c : Calls())
      if (c.name == name) out.push_back(c);
    return out;
  }
  // Tells that the option was attempted, not that it succeeded or what value it carried.
  bool HasOption(int level, int option) {
    for (const Call& c : Named("setsockopt"))
      if (c.level == level && c.option == option) return true;
    return false;
  }
  // Gives the value of the first matching setsockopt call, not the last. The result is -1 when
  // there was no such call or its value was shorter than an int, so an option really set to -1
  // could not be told apart.
  int IntOption(int level, int option) {
    for (const Call& c : Named("setsockopt"))
      if (c.level == level && c.option == option && c.value.size() >= sizeof(int)) {
        int v = 0;
        std::memcpy(&v, c.value.data(), sizeof v);
        return v;
      }
    return -1;
  }

 private:
  // Runs while m_ is held. A picker that called Calls() or Named() on the same recorder would
  // deadlock, since the mutex is not recursive.
  std::function<bool(const Call&)> answer_;
  std::mutex m_;
  std::vector<Call> calls_;
};

// ---- the plain datagram sender ----

TEST_F(IpSendTest, ThePlainSenderTakesAddressesAndNamesOnlyAndReportsZeroForSuccess) {
  CUDPSender sender;
  EXPECT_EQ(sender.m_strAddress, "127.0.0.1");
  EXPECT_EQ(sender.m_nPort, 1234);
  EXPECT_EQ(sender.Destination().sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(sender.Send(reinterpret_cast<const BYTE*>("x"), 1), 1) << "no socket yet";
  struct Row {
    const char* address;
    int port;
    int result;
  };
  const Row rows[] = {
      {"127.0.0.1", 43001, 0},   {"localhost", 43001, 0}, {"239.1.1.300", 43001, 1}, {"1.2.3", 43001, 1},
      {"", 43001, 1},            {"127.0.0.1", 0, 1},     {"no-such-host.invalid", 43001, 1},
      {"10.0.0.1x", 43001, 1},   {"255.255.255.255", 43001, 0},
  };
  // All rows go through one sender, so order matters: "localhost" leaves an open socket, and the
  // bad address after it must leave INVALID_SOCKET. A refused destination here drops the earlier
  // socket, unlike CTsOverIpMulticast::SetParameter, which keeps its old state.
  for (const Row& r : rows) {
    EXPECT_EQ(sender.SetDestination(r.address, r.port), r.result) << r.address;
    EXPECT_EQ(sender.Handle() != qmwinsock::INVALID_SOCKET, r.result == 0) << r.address;
  }
  Receiver receiver;
  ASSERT_TRUE(receiver.Ok());
  ASSERT_EQ(sender.SetDestination("127.0.0.1", receiver.Port()), 0);
  const std::vector<uint8_t> bytes = Packets(5, 7, 188);
  EXPECT_EQ(sender.Send(bytes.data(), static_cast<int>(bytes.size())), 0);
  EXPECT_EQ(receiver.Next(), bytes);
  EXPECT_EQ(sender.CloseSocket(), 0);
  // Closing brings back the state from before the first destination, where Send reports 1.
  EXPECT_EQ(sender.Send(bytes.data(), static_cast<int>(bytes.size())), 1);
}

// ---- parameters ----

TEST_F(IpSendTest, ParametersThatAreNoDestinationAreRefusedAndChangeNothing) {
  CTsOverIpMulticast sender;
  EXPECT_EQ(sender.m_strAddress, "239.255.0.1");
  EXPECT_EQ(sender.m_dwPort, 8008u);
  EXPECT_EQ(sender.m_bClassD, 1);
  struct Row {
    const wchar_t* address;
    DWORD port;
    DWORD length;
  };
  // A mistyped group must not become the broadcast address.
  const Row refused[] = {{L"239.1.1.300", 43002, 188}, {L"1.2.3", 43002, 188},        {L"", 43002, 188},
                         {nullptr, 43002, 188},        {L"no-such-host.invalid", 43002, 188},
                         {L"127.0.0.1", 0, 188},       {L"127.0.0.1", 70000, 188},   {L"127.0.0.1", 43002, 190}};
  // Each attempt asks for RTP while the sender starts without it, so a refusal that had already
  // stored some of its arguments would show in m_bRtp. Port 70000 must be refused rather than cut
  // to 16 bits, which would give 4464. Length 190 is neither of the packet sizes used here, 188
  // and 204.
  for (const Row& r : refused) {
    EXPECT_EQ(sender.SetParameter(r.address, r.port, 0, r.length, 1, 1), 0) << (r.address ? r.address : L"null");
    EXPECT_EQ(sender.m_strAddress, "239.255.0.1");
    EXPECT_EQ(sender.m_dwPort, 8008u);
    EXPECT_EQ(sender.m_dwPacketLength, 188u);
    EXPECT_EQ(sender.m_bRtp, 0u);
    EXPECT_EQ(sender.m_bClassD, 1);
  }
  struct Good {
    const wchar_t* address;
    int classD;
  };
  const Good accepted[] = {{L"239.255.0.1", 1},     {L"224.0.0.1", 1}, {L"223.255.255.1", 0}, {L"240.0.0.1", 0},
                           {L"255.255.255.255", 0}, {L"localhost", 0}, {L"127.0.0.1", 0}};
  for (const Good& g : accepted) {
    ASSERT_EQ(sender.SetParameter(g.address, 43002, 5, 204, 1, 0), 1) << g.address;
    EXPECT_EQ(sender.m_bClassD, g.classD) << g.address;
    EXPECT_EQ(sender.m_dwDatagramBytes, 7u * 204);
    EXPECT_EQ(sender.m_dwReserved, 5u);
  }
}

// ---- datagrams on the loopback ----

struct WireCase {
  const char* name;
  int rtp;
  DWORD length;
};
// gtest finds this by argument-dependent lookup and prints the name when a case fails; without it
// the struct would be shown as raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class WireTest : public IpSendTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTest, EachDatagramCarriesSevenWholePacketsOnceTheEighthIsQueued) {
  const WireCase c = GetParam();
  Receiver receiver;
  ASSERT_TRUE(receiver.Ok());
  CTsOverIpMulticast sender;
  // Starts at 99 so that the zero checked below must have been written by the refused call.
  DWORD free = 99;
  EXPECT_EQ(sender.GetFreePacketCount(&free), 0) << "stopped";
  EXPECT_EQ(free, 0u);
  ASSERT_EQ(sender.SetParameter(Wide("127.0.0.1").c_str(), static_cast<DWORD>(receiver.Port()), 0, c.length,
                                static_cast<DWORD>(c.rtp), 0),
            1);
  ASSERT_EQ(sender.Start(), 1);
  EXPECT_EQ(sender.Start(), 1) << "a second Start starts nothing";
  // An empty queue offers one packet less than kQueuePackets, which is why a single run of
  // kQueuePackets cannot fit even into an empty queue.
  ASSERT_EQ(sender.GetFreePacketCount(&free), 1);
  EXPECT_EQ(free, CTsOverIpMulticast::kQueuePackets - 1);
  const int length = static_cast<int>(c.length);
  // 30 datagrams need 210 packets, and 217 are written. After 29 datagrams 14 packets are left, so
  // the 30th goes; the last 7 never reach the eight that a 31st would need.
  const uint32_t datagrams = 30;
  // Written one packet at a time, as the output channel does, and 7 more:
  // those stay queued, waiting for an eighth.
  const std::vector<uint8_t> all = Packets(0, datagrams * 7 + 7, length);
  for (size_t i = 0; i < all.size(); i += c.length) ASSERT_EQ(sender.WritePackets(&all[i], 1), 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return sender.DatagramsSent() >= datagrams; }));
  // Exact right after the wait only because the sender takes the seven packets out of the queue
  // before it counts their datagram.
  EXPECT_EQ(sender.QueuedPackets(), 7u);
  ASSERT_EQ(sender.Stop(), 1);
  EXPECT_EQ(sender.QueuedPackets(), 0u) << "Stop empties the queue";
  EXPECT_EQ(sender.GetFreePacketCount(&free), 0);
  // Drain does not wait for late arrivals, so it comes after the wait for the count and after
  // Stop, when nothing more is being sent.
  const std::vector<std::vector<uint8_t>> got = receiver.Drain();
  ASSERT_EQ(got.size(), datagrams);
  const size_t header = c.rtp ? 12 : 0;
  // The size check keeps a short first datagram from being read past its end; the ASSERT on the
  // full size comes only in the loop. Without RTP these bytes are packet data and the value goes
  // unused.
  const uint32_t stamp0 = got[0].size() >= 8 ? static_cast<uint32_t>(got[0][4]) << 24 | got[0][5] << 16 |
                                                   got[0][6] << 8 | got[0][7]
                                             : 0;
  for (uint32_t d = 0; d < datagrams; ++d) {
    const std::vector<uint8_t>& g = got[d];
    ASSERT_EQ(g.size(), header + 7 * c.length) << d;
    EXPECT_TRUE(std::equal(g.begin() + static_cast<long>(header), g.end(),
                           all.begin() + static_cast<long>(d * 7 * c.length)))
        << d;
    if (!c.rtp) continue;
    // 0x80 is RTP version 2 with no padding, extension or contributing sources, which makes the
    // header exactly 12 bytes. The 33 below is the payload type for MPEG-2 transport streams with
    // the marker bit clear.
    EXPECT_EQ(g[0], 0x80) << d;
    EXPECT_EQ(g[1], 33) << d;
    EXPECT_EQ(g[2] << 8 | g[3], static_cast<int>(d)) << "sequence numbers step by 1 from 0";
    const uint32_t stamp = static_cast<uint32_t>(g[4]) << 24 | g[5] << 16 | g[6] << 8 | g[7];
    // Unsigned subtraction survives a wrap of the 32-bit tick: from 0xFFFFFFF0 to 0x10 gives 32. A
    // stamp that ran backwards would give a huge difference and fail.
    EXPECT_LT(stamp - stamp0, 60000u) << "millisecond ticks of this run";
    EXPECT_EQ(g[8] | g[9] | g[10] | g[11], 0) << "SSRC 0";
  }
  // A new run starts with an empty queue and, with RTP, sequence 0 again.
  ASSERT_EQ(sender.Start(), 1);
  // Eight packets are the fewest that let one datagram go. Numbering from 1000 sets them apart
  // from the first run, whose leftovers were 210 to 216; had those survived Stop, the datagram
  // would begin with 210.
  const std::vector<uint8_t> more = Packets(1000, 8, length);
  for (size_t i = 0; i < more.size(); i += c.length) ASSERT_EQ(sender.WritePackets(&more[i], 1), 1);
  const std::vector<uint8_t> next = receiver.Next();
  ASSERT_EQ(next.size(), header + 7 * c.length);
  EXPECT_EQ(PacketNumber(&next[header]), 1000u);
  if (c.rtp) {
    EXPECT_EQ(next[2] << 8 | next[3], 0);
  }
  EXPECT_EQ(sender.Stop(), 1);
  EXPECT_EQ(sender.Stop(), 1);
  EXPECT_EQ(sender.SendFailures(), 0u);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Framing, WireTest,
                         ::testing::Values(WireCase{"Udp188", 0, 188}, WireCase{"Udp204", 0, 204},
                                           WireCase{"Rtp188", 1, 188}, WireCase{"Rtp204", 1, 204}),
                         [](const ::testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

TEST_F(IpSendTest, TheQueueTakesRunsAllOrNothing) {
  Receiver receiver;
  CTsOverIpMulticast sender;
  const std::vector<uint8_t> packets = Packets(0, 10, 188);
  EXPECT_EQ(sender.WritePackets(packets.data(), 1), 0) << "stopped";
  ASSERT_EQ(sender.SetParameter(L"127.0.0.1", static_cast<DWORD>(receiver.Port()), 0, 188, 0, 0), 1);
  ASSERT_EQ(sender.Start(), 1);
  EXPECT_EQ(sender.WritePackets(nullptr, 1), 0);
  EXPECT_EQ(sender.WritePackets(packets.data(), 0), 0);
  // The buffer holds just 10 packets, so the count has to be refused before anything is copied
  // from it.
  EXPECT_EQ(sender.WritePackets(packets.data(), CTsOverIpMulticast::kQueuePackets), 0) << "more than the room";
  EXPECT_EQ(sender.PacketsTaken(), 0u);
  // Ten packets in one write yield a single datagram: 7 go and 3 stay queued, short of eight.
  // PacketsTaken counts what the queue accepted, not what was sent.
  EXPECT_EQ(sender.WritePackets(packets.data(), 10), 1);
  EXPECT_EQ(sender.PacketsTaken(), 10u);
  const std::vector<uint8_t> d = receiver.Next();
  ASSERT_EQ(d.size(), 7u * 188);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), packets.begin()));
  EXPECT_EQ(sender.Stop(), 1);
}

// ---- the class-D, unicast RTP and broadcast paths, through the seam ----

struct PathCase {
  const char* name;
  // Must be a dotted address, not a host name, because the test also passes it to inet_addr to
  // work out the expected peer.
  const char* address;
  int rtp;
  bool multicast;   // TTL, loop and membership, connect to the group
  bool connected;   // a connected Udp/Rtp socket (send) rather than sendto
  bool broadcast;   // SO_BROADCAST set
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathTest : public IpSendTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, TheSocketStepsMatchTheDestinationAndNothingLeavesTheHost) {
  const PathCase c = GetParam();
  const int port = 43010;
  // Only 127.0.0.1 traffic: every connect, send and sendto, and the group
  // membership, are answered by the seam.
  RecordingHook hook([](const Call& call) {
    // Whatever is not listed here, such as socket, bind and the remaining options, still reaches
    // the system and has to succeed there.
    return call.name == "connect" || call.name == "send" || call.name == "sendto" ||
           (call.name == "setsockopt" && call.level == IPPROTO_IP && call.option == IP_ADD_MEMBERSHIP);
  });
  CTsOverIpMulticast sender;
  ASSERT_EQ(sender.SetParameter(Wide(c.address).c_str(), port, 0, 188, static_cast<DWORD>(c.rtp), 0), 1);
  ASSERT_EQ(sender.Start(), 1);
  // 15 packets make exactly two datagrams: 15 leaves 8, 8 leaves 1. The test can therefore demand
  // two sends and not merely at least two.
  const std::vector<uint8_t> packets = Packets(0, 15, 188);
  for (size_t i = 0; i < packets.size(); i += 188) ASSERT_EQ(sender.WritePackets(&packets[i], 1), 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return sender.DatagramsSent() >= 2; }));
  ASSERT_EQ(sender.Stop(), 1);

  const uint32_t peer = inet_addr(c.address);
  const std::vector<Call> sends = hook.Named(c.connected ? "send" : "sendto");
  ASSERT_EQ(sends.size(), 2u);
  for (const Call& s : sends) {
    EXPECT_EQ(s.value.size(), (c.rtp ? 12u : 0u) + 7 * 188);
    // A connected socket names its peer once, in connect, which is checked further down; with
    // sendto the address has to be right on every datagram.
    if (!c.connected) {
      EXPECT_EQ(s.address.sin_addr.s_addr, peer);
      EXPECT_EQ(ntohs(s.address.sin_port), port);
    }
  }
  EXPECT_TRUE(hook.Named(c.connected ? "sendto" : "send").empty());
  const std::vector<Call> connects = hook.Named("connect");
  EXPECT_EQ(connects.size(), c.connected ? 1u : 0u);
  if (c.connected && !connects.empty()) {
    EXPECT_EQ(connects[0].address.sin_addr.s_addr, peer);
    EXPECT_EQ(ntohs(connects[0].address.sin_port), port);
  }
  EXPECT_EQ(hook.HasOption(IPPROTO_IP, IP_ADD_MEMBERSHIP), c.multicast);
  EXPECT_EQ(hook.HasOption(IPPROTO_IP, IP_MULTICAST_LOOP), c.multicast);
  EXPECT_EQ(hook.HasOption(SOL_SOCKET, SO_BROADCAST), c.broadcast);
  if (c.multicast) {
    // SetParameter was given no 5 in this test, so the TTL is the sender's own choice.
    EXPECT_EQ(hook.IntOption(IPPROTO_IP, IP_MULTICAST_TTL), 5);
    // Checks every join that was recorded. That there is at least one has been established by the
    // HasOption check above.
    for (const Call& m : hook.Named("setsockopt"))
      if (m.level == IPPROTO_IP && m.option == IP_ADD_MEMBERSHIP && m.value.size() >= sizeof(ip_mreq)) {
        ip_mreq r{};
        std::memcpy(&r, m.value.data(), sizeof r);
        EXPECT_EQ(r.imr_multiaddr.s_addr, peer);
        EXPECT_EQ(r.imr_interface.s_addr, htonl(INADDR_ANY));
      }
  }
  if (c.connected) {
    // 1310720 is 1280 * 1024 bytes.
    EXPECT_EQ(hook.IntOption(SOL_SOCKET, SO_SNDBUF), 1310720);
    EXPECT_EQ(hook.IntOption(SOL_SOCKET, SO_REUSEADDR), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, PathTest,
    ::testing::Values(PathCase{"Group", "239.255.0.1", 0, true, true, false},
                      PathCase{"GroupRtp", "239.255.0.1", 1, true, true, false},
                      PathCase{"LowestGroup", "224.0.0.1", 0, true, true, false},
                      PathCase{"Below", "223.255.255.1", 0, false, false, false},
                      PathCase{"Above", "240.0.0.1", 0, false, false, false},
                      PathCase{"UnicastRtp", "223.255.255.1", 1, false, true, false},
                      PathCase{"BroadcastRtp", "255.255.255.255", 1, false, true, true}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// ---- failed socket steps ----

struct FailCase {
  const char* name;
  const char* address;
  int rtp;
  // Compared with the recorded call name. The empty string matches no call, so that row fails
  // through the empty address list instead.
  const char* call;  // the call that fails ("" none: no local address)
  int option;        // for setsockopt: the option that fails
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class StartFailureTest : public IpSendTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(StartFailureTest, AFailedStepMakesStartFailAndLeavesNothingRunning) {
  const FailCase c = GetParam();
  // Static because the override keeps pointing at it until it is replaced, which after an early
  // ASSERT happens in TearDown, when the locals of the body are gone.
  static const std::vector<std::string> none;
  if (!*c.call) qm::ts::testing::SetLocalIPListOverride(&none);
  // The option is compared for setsockopt alone; for the other calls the row's 0 is ignored.
  const auto fails = [&c](const Call& call) {
    return call.name == c.call && (call.name != "setsockopt" || call.option == c.option);
  };
  qmwinsock::testing::SetCallHook([fails](const Call& call, int* result, int* error) {
    // Tested before the success answers below. In the GroupJoin row the join matches both
    // conditions, and in the other order it would be answered with success.
    if (fails(call)) {
      *result = call.name == "socket" ? qmwinsock::INVALID_SOCKET : qmwinsock::SOCKET_ERROR;
      *error = qmwinsock::WSAEADDRNOTAVAIL;
      return true;
    }
    // Nothing leaves the host.
    if (call.name == "connect" || (call.name == "setsockopt" && call.level == IPPROTO_IP &&
                                   call.option == IP_ADD_MEMBERSHIP)) {
      *result = 0;
      return true;
    }
    return false;
  });
  // Starting and joining an empty thread first puts anything the process sets up along with its
  // first thread into the baseline count.
  std::thread([] {}).join();
  const int threads = qmtest::QuietThreadCount();
  CTsOverIpMulticast sender;
  ASSERT_EQ(sender.SetParameter(Wide(c.address).c_str(), 43020, 0, 188, static_cast<DWORD>(c.rtp), 0), 1);
  // Captured around Start alone, so the text searched below can only come from the failing steps.
  testing::internal::CaptureStdout();
  EXPECT_EQ(sender.Start(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sender.IsStarted(), 0);
  EXPECT_EQ(qmtest::SettledThreadCount(threads), threads) << "no send thread";
  DWORD free = 99;
  EXPECT_EQ(sender.GetFreePacketCount(&free), 0);
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(sender.WritePackets(Packet(0, 188).data(), 1), 0);
  if (!*c.call) {
    EXPECT_NE(out.find("No ip address!\n"), std::string::npos) << out;
  } else if (c.rtp || std::string(c.address).rfind("239.", 0) == 0) {  // the socket layer's line
    EXPECT_NE(out.find("Socket error is:10049\n"), std::string::npos) << out;
  }
  // Stop also reports success on a sender whose Start failed.
  EXPECT_EQ(sender.Stop(), 1);
  // With the cause gone the same sender starts.
  qmwinsock::testing::SetCallHook(nullptr);
  qm::ts::testing::SetLocalIPListOverride(&kLoopbackOnly);
  Receiver receiver;
  ASSERT_EQ(sender.SetParameter(L"127.0.0.1", static_cast<DWORD>(receiver.Port()), 0, 188,
                                static_cast<DWORD>(c.rtp), 0),
            1);
  // Uses the same sender object on purpose: a failed Start must not leave behind state that blocks
  // a later one.
  ASSERT_EQ(sender.Start(), 1);
  const std::vector<uint8_t> packets = Packets(0, 8, 188);
  for (size_t i = 0; i < packets.size(); i += 188) ASSERT_EQ(sender.WritePackets(&packets[i], 1), 1);
  EXPECT_EQ(receiver.Next().size(), (c.rtp ? 12u : 0u) + 7 * 188);
  EXPECT_EQ(sender.Stop(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailureTest,
    ::testing::Values(FailCase{"GroupBind", "239.255.0.1", 0, "bind", 0},
                      FailCase{"GroupJoin", "239.255.0.1", 0, "setsockopt", IP_ADD_MEMBERSHIP},
                      FailCase{"GroupNoLocalAddress", "239.255.0.1", 1, "", 0},
                      FailCase{"UnicastRtpConnect", "127.0.0.1", 1, "connect", 0},
                      FailCase{"UnicastRtpSocket", "127.0.0.1", 1, "socket", 0},
                      FailCase{"PlainSocket", "127.0.0.1", 0, "socket", 0}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// ---- stops while the output channel writes ----

TEST_F(IpSendTest, StopAndStartAHundredTimesWhileAWriterKeepsWritingLoseNoDatagramHalf) {
  Receiver receiver;
  ASSERT_TRUE(receiver.Ok());
  std::thread([] {}).join();
  const int threads = qmtest::QuietThreadCount();
  {
    CTsOverIpMulticast sender;
    ASSERT_EQ(sender.SetParameter(L"127.0.0.1", static_cast<DWORD>(receiver.Port()), 0, 188, 1, 0), 1);
    std::atomic<bool> writing{true};
    std::atomic<uint32_t> written{0};
    // The output channel's way: ask for room, then write one packet.
    std::thread writer([&] {
      uint32_t n = 0;
      // The number moves on only when a packet was accepted. Stop can fall between the question
      // for room and the write; the write then returns 0 and the same packet is tried again, so
      // accepted packets are numbered without gaps.
      while (writing.load()) {
        DWORD free = 0;
        if (sender.GetFreePacketCount(&free) && free > 0 && sender.WritePackets(Packet(n, 188).data(), 1)) {
          ++n;
          written = n;
        } else {
          std::this_thread::yield();
        }
      }
    });
    std::vector<std::vector<uint8_t>> got;
    for (int round = 0; round < 100; ++round) {
      ASSERT_EQ(sender.Start(), 1);
      // Read after Start, so the eight further packets waited for were all accepted in this run,
      // enough for one datagram. Stop may still come before it is sent, which is why the test asks
      // for datagrams over all rounds and not in each one.
      const uint32_t before = written.load();
      ASSERT_TRUE(qmtest::WaitFor([&] { return written.load() >= before + 8; }));
      ASSERT_EQ(sender.Stop(), 1);
      // Drained every round so that a hundred rounds do not pile up in the receiver's socket
      // buffer.
      for (auto& d : receiver.Drain()) got.push_back(std::move(d));
    }
    writing = false;
    // The writer uses the sender by reference, so it must have ended before the sender leaves this
    // scope.
    writer.join();
    for (auto& d : receiver.Drain()) got.push_back(std::move(d));
    EXPECT_GT(got.size(), 0u);
    for (const std::vector<uint8_t>& d : got) {
      ASSERT_EQ(d.size(), 12u + 7 * 188);
      // Seven packets that were written one after the other.
      const uint32_t first = PacketNumber(&d[12]);
      for (uint32_t k = 0; k < 7; ++k)
        ASSERT_EQ(std::vector<uint8_t>(d.begin() + 12 + k * 188, d.begin() + 12 + (k + 1) * 188),
                  Packet(first + k, 188));
    }
  }
  // Counted after the inner scope has closed, when both the writer and the sender are gone.
  EXPECT_EQ(qmtest::SettledThreadCount(threads), threads);
}

TEST_F(IpSendTest, TheDestructorStopsARunningSender) {
  Receiver receiver;
  std::thread([] {}).join();
  const int threads = qmtest::QuietThreadCount();
  {
    CTsOverIpMulticast sender;
    ASSERT_EQ(sender.SetParameter(L"127.0.0.1", static_cast<DWORD>(receiver.Port()), 0, 188, 0, 0), 1);
    ASSERT_EQ(sender.Start(), 1);
    // Start adds exactly one thread. Seeing it here gives the final count its meaning, since that
    // thread can have ended only through the destructor: Stop is not called.
    EXPECT_EQ(qmtest::SettledThreadCount(threads + 1), threads + 1);
  }
  EXPECT_EQ(qmtest::SettledThreadCount(threads), threads);
}

}  // namespace
