// The datagram socket classes over real loopback sockets, and their socket
// calls as the Winsock call hook records them.
#include "sdk/ts/DatagramSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ws = qmwinsock;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// Checks the byte buffer, the plain and RTP datagram sockets and the lookup of the host's
// addresses. A socket goes through Open, then Connect, then transfers; MakePair does the first two
// for a receiver and a sender that talk over loopback. CallRecorder puts a hook under the socket
// calls while it lives, logs them in order and may answer them itself, so failures and group
// addresses can be tested without a network. Where the recorder is created matters: calls made
// before it are not in its log. Errors are checked by return value and by the line printed to
// standard output.
constexpr long kWaitUs = 2000000;  // generous wait for a datagram that was sent

// Records every hooked call; `answer` decides which it answers itself.
class CallRecorder {
 public:
  using Answer = std::function<bool(const ws::testing::Call&, int*, int*)>;
  // A call is logged before the answer function sees it, so answered calls are in the log too.
  // Returning false lets the call go on to the system. The lock is held while the answer runs, so
  // an answer must not use Calls or Count, which take the same lock.
  explicit CallRecorder(Answer answer = nullptr) : m_Answer(std::move(answer)) {
    ws::testing::SetCallHook([this](const ws::testing::Call& call, int* pResult, int* pError) {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Calls.push_back(call);
      return m_Answer ? m_Answer(call, pResult, pError) : false;
    });
  }
  // The hook holds a pointer to this object, so it has to be removed before the members go.
  ~CallRecorder() { ws::testing::SetCallHook(nullptr); }

  // Returns copies in the order the calls were made; the option test compares that order.
  std::vector<ws::testing::Call> Calls(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<ws::testing::Call> found;
    for (const auto& call : m_Calls) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Calls.size();
  }

 private:
  mutable std::mutex m_Lock;
  std::vector<ws::testing::Call> m_Calls;
  Answer m_Answer;
};

// Gives 0 when the option's value is not the size of an int. The tests expect no int option to be
// 0, so a value of the wrong size fails the comparison.
int IntValue(const ws::testing::Call& call) {
  int value = 0;
  if (call.value.size() == sizeof(value)) std::memcpy(&value, call.value.data(), sizeof(value));
  return value;
}

// The tests open with port 0 and let the system choose; this asks the socket which port it got, in
// host order.
uint16_t Port(Socket& socket) {
  sockaddr_in address{};
  socket.GetLocalAddress(&address);
  return ntohs(address.sin_port);
}

// Seed 5 gives 5, 18, 31 and so on. Different seeds keep two blocks apart, as with the head and
// tail of the append test.
std::vector<BYTE> Pattern(size_t n, int seed) {
  std::vector<BYTE> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(seed + i * 13);
  return bytes;
}

// A receiving socket on 127.0.0.1 and a sender connected to it.
struct LoopbackPair {
  // Held as Udp so that one struct serves both classes; a test that needs the RTP calls casts back
  // to the type it gave MakePair.
  std::unique_ptr<Udp> receiver;
  std::unique_ptr<Udp> sender;
  uint16_t port = 0;
};

// The receiver is opened first because the sender needs the port the system gave it. The receiver
// then connects in receive mode to its own port, which does not make it a connected socket, and
// the sender connects in send mode to that same port.
template <typename Receiver, typename Sender>
LoopbackPair MakePair() {
  LoopbackPair pair;
  pair.receiver = std::make_unique<Receiver>(1316);
  pair.sender = std::make_unique<Sender>(1316);
  EXPECT_EQ(pair.receiver->Open("127.0.0.1", 0), 1);
  pair.port = Port(*pair.receiver);
  EXPECT_EQ(pair.receiver->Connect("127.0.0.1", pair.port, Udp::kReceiveMode), 1);
  EXPECT_EQ(pair.sender->Open("127.0.0.1", 0), 1);
  EXPECT_EQ(pair.sender->Connect("127.0.0.1", pair.port, Udp::kSendMode), 1);
  return pair;
}

}  // namespace

// --- Buffer -----------------------------------------------------------------

TEST(DatagramBuffer, AppendKeepsTheContentAndGrowsOnlyWhenShort) {
  // Growth is exact: when the content and the addition do not fit, the capacity becomes their sum.
  // With 200 reserved and 100 used, adding 100 keeps 200 and adding 101 gives 201.
  struct Case {
    const char* what;
    DWORD reserve;  // capacity before the content goes in (0: none)
    DWORD length;   // content before the append
    DWORD n;        // bytes appended
    DWORD capacity; // capacity after the append
  };
  const Case cases[] = {
      {"empty buffer", 0, 0, 40, 40},
      {"full buffer", 0, 100, 28, 128},
      {"full buffer, one byte", 0, 1316, 1, 1317},
      {"room enough", 200, 100, 100, 200},
      {"room one byte short", 200, 100, 101, 201},
  };
  for (const Case& c : cases) {
    Buffer buffer;
    if (c.reserve > 0) {
      ASSERT_EQ(buffer.Reserve(c.reserve), 1) << c.what;
    }
    const std::vector<BYTE> head = Pattern(c.length, 1);
    const std::vector<BYTE> tail = Pattern(c.n, 7);
    if (c.length > 0) {
      ASSERT_EQ(buffer.Assign(head.data(), c.length), 1) << c.what;
    }
    ASSERT_EQ(buffer.Append(tail.data(), c.n), 1) << c.what;
    EXPECT_EQ(buffer.Length(), c.length + c.n) << c.what;
    EXPECT_EQ(buffer.Capacity(), c.capacity) << c.what;
    std::vector<BYTE> expected = head;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(std::vector<BYTE>(buffer.Data(), buffer.Data() + buffer.Length()), expected) << c.what;
  }
}

TEST(DatagramBuffer, AppendOfItsOwnContentSurvivesTheGrowth) {
  Buffer buffer;
  const std::vector<BYTE> bytes = Pattern(64, 3);
  ASSERT_EQ(buffer.Assign(bytes.data(), 64), 1);
  // Growth has to copy from the old storage before releasing it, otherwise the second half would
  // be read from freed memory.
  ASSERT_EQ(buffer.Append(buffer.Data(), 64), 1);  // the source lies in the storage that is replaced
  ASSERT_EQ(buffer.Length(), 128u);
  EXPECT_EQ(std::memcmp(buffer.Data(), bytes.data(), 64), 0);
  EXPECT_EQ(std::memcmp(buffer.Data() + 64, bytes.data(), 64), 0);
}

TEST(DatagramBuffer, RefusalsAndTheStorageCalls) {
  Buffer buffer;
  const BYTE byte = 0x47;
  EXPECT_EQ(buffer.Alloc(0), 0);
  // An empty or null source is refused with 0 and allocates nothing, as the zero capacity below
  // shows.
  EXPECT_EQ(buffer.Append(nullptr, 5), 0);
  EXPECT_EQ(buffer.Append(&byte, 0), 0);
  EXPECT_EQ(buffer.Assign(nullptr, 5), 0);
  EXPECT_EQ(buffer.Assign(&byte, 0), 0);
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(buffer.Capacity(), 0u);

  ASSERT_EQ(buffer.Reserve(50), 1);
  // Kept to tell whether the smaller Reserve replaced the block; an equal capacity alone would not
  // prove that it stayed.
  BYTE* storage = buffer.Data();
  EXPECT_EQ(buffer.Reserve(20), 1);  // big enough: the storage stays
  EXPECT_EQ(buffer.Data(), storage);
  ASSERT_EQ(buffer.Assign(&byte, 1), 1);
  // Clear forgets the content but keeps the 50 bytes for reuse, while Free gives up the storage
  // too.
  buffer.Clear();
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(buffer.Capacity(), 50u);
  buffer.Free();
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Capacity(), 0u);
}

// --- Socket and Udp on the loopback --------------------------------------------

TEST(DatagramSocket, OpenTwiceRefusesTheSecond) {
  Udp udp(1316);
  Rtp rtp(1316);
  // Both classes are driven through the base pointer, so the RTP socket must follow the same rule
  // for opening.
  for (Udp* socket : {&udp, static_cast<Udp*>(&rtp)}) {
    ASSERT_EQ(socket->Open("127.0.0.1", 0), 1);
    const uint16_t port = Port(*socket);
    EXPECT_NE(port, 0);
    EXPECT_EQ(socket->Open("127.0.0.1", 0), 0);
    EXPECT_TRUE(socket->IsOpen());
    // The same port after the refused call shows that the second Open neither closed nor replaced
    // the socket.
    EXPECT_EQ(Port(*socket), port);  // the first socket is kept
    socket->Close();
    EXPECT_FALSE(socket->IsOpen());
    EXPECT_EQ(socket->Open("127.0.0.1", 0), 1);  // open again after Close
  }
}

TEST(DatagramSocket, TransfersNeedAnOpenAndForSendsAConnectedSocket) {
  Udp never(1316);
  Udp unconnected(1316);
  ASSERT_EQ(unconnected.Open("127.0.0.1", 0), 1);
  // Connecting in receive mode succeeds but leaves IsConnected false, so the sends below are
  // refused although the socket is open.
  ASSERT_EQ(unconnected.Connect("127.0.0.1", Port(unconnected), Udp::kReceiveMode), 1);
  const std::vector<BYTE> data = Pattern(188, 0);
  BYTE buffer[188];
  EXPECT_EQ(never.SendData(data.data(), 188, 1000), -1);
  EXPECT_EQ(never.ReceiveData(buffer, 188, 1000), -1);
  EXPECT_EQ(never.Send(data.data(), 188, 1000), -1);
  EXPECT_EQ(never.Receive(buffer, 188, 1000), -1);
  // Connect reports failure as 0, while transfers use -1, because for a receive 0 means that the
  // time ran out.
  EXPECT_EQ(never.Connect("127.0.0.1", 41000, Udp::kSendMode), 0);
  EXPECT_FALSE(unconnected.IsConnected());
  EXPECT_EQ(unconnected.SendData(data.data(), 188, 1000), -1);
  EXPECT_EQ(unconnected.Send(nullptr, 188, 1000), -1);
}

TEST(DatagramSocket, ReceiveWithNothingSentWaitsOutItsTimeoutAndGivesZero) {
  // Open alone is enough for receiving; this socket is not connected in either mode.
  Udp udp(1316);
  ASSERT_EQ(udp.Open("127.0.0.1", 0), 1);
  BYTE buffer[1316];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(udp.Receive(buffer, sizeof(buffer), 500000), 0);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The wait is 500,000 microseconds. The lower bound leaves a little for timer rounding, and the
  // upper one is wide so that a busy machine does not fail the test.
  EXPECT_GE(waited, 0.45);
  EXPECT_LT(waited, 5.0);
}

TEST(DatagramSocket, DatagramsCrossTheLoopbackWhole) {
  LoopbackPair pair = MakePair<Udp, Udp>();
  EXPECT_TRUE(pair.sender->IsConnected());
  sockaddr_in remote{};
  pair.sender->GetRemoteAddress(&remote);
  EXPECT_EQ(remote.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(remote.sin_port), pair.port);
  sockaddr_in local{};
  pair.receiver->GetLocalAddress(&local);
  EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(pair.receiver->GetDatagramSize(), 1316);

  // 1428 is more than the 1316 given to the constructor, so that size is no limit for SendData.
  // The receive buffer of 2000 exceeds all three, and the returned length must be that of the
  // datagram.
  for (size_t size : {size_t{188}, size_t{1316}, size_t{1428}}) {
    const std::vector<BYTE> data = Pattern(size, static_cast<int>(size));
    ASSERT_EQ(pair.sender->SendData(data.data(), static_cast<int>(size), kWaitUs), static_cast<int>(size));
    std::vector<BYTE> received(2000);
    ASSERT_EQ(pair.receiver->ReceiveData(received.data(), 2000, kWaitUs), static_cast<int>(size));
    received.resize(size);
    EXPECT_EQ(received, data);
  }
}

TEST(DatagramSocket, ADatagramLargerThanTheBufferIsAnErrorNotAShortDatagram) {
  LoopbackPair pair = MakePair<Udp, Udp>();
  const std::vector<BYTE> eight = Pattern(8 * 188, 5);
  // 1504 bytes go out and the buffer below takes 1316. A plain receive on a POSIX system would cut
  // the datagram short without an error, so the class has to detect it.
  ASSERT_EQ(pair.sender->SendData(eight.data(), 8 * 188, kWaitUs), 8 * 188);
  std::vector<BYTE> buffer(7 * 188);
  // Capturing begins after the send, so the text compared below comes from the receive alone.
  CaptureStdout();
  EXPECT_EQ(pair.receiver->ReceiveData(buffer.data(), 7 * 188, kWaitUs), -1);
  EXPECT_EQ(GetCapturedStdout(), "Socket error is:10040\n");
}

// --- Rtp ------------------------------------------------------------------------

TEST(DatagramSocket, RtpDatagramsCarryTheHeaderAndCountBySequence) {
  // A plain receiver is used so that the RTP header arrives as bytes and can be compared.
  LoopbackPair pair = MakePair<Udp, Rtp>();
  auto& rtp = static_cast<Rtp&>(*pair.sender);
  const std::vector<BYTE> payload = Pattern(1316, 9);
  struct Case {
    BYTE payloadType;
    int marker;
    uint32_t timeStamp;
    uint32_t ssrc;
    // The marker is the top bit above the 7-bit payload type: type 33 with the marker set gives 33
    // | 0x80 = 0xA1.
    BYTE byte1;
  };
  const Case cases[] = {
      {33, 0, 0x01020304, 0, 33}, {33, 1, 0xFFFFFFFF, 0xA1B2C3D4, 33 | 0x80}, {96, 0, 7, 1, 96}};
  uint16_t sequence = 0;
  for (const Case& c : cases) {
    // The result counts the payload without the 12 header bytes; the receiver below sees 1328.
    ASSERT_EQ(rtp.SendPacket(payload.data(), 1316, c.payloadType, c.timeStamp, c.ssrc, c.marker, kWaitUs), 1316);
    std::vector<BYTE> datagram(2000);
    ASSERT_EQ(pair.receiver->ReceiveData(datagram.data(), 2000, kWaitUs), 12 + 1316);
    // Fields of several bytes go out with the highest byte first, so the time stamp 0x01020304
    // must appear as 1, 2, 3, 4.
    const std::vector<BYTE> header = {0x80,
                                      c.byte1,
                                      static_cast<BYTE>(sequence >> 8),
                                      static_cast<BYTE>(sequence),
                                      static_cast<BYTE>(c.timeStamp >> 24),
                                      static_cast<BYTE>(c.timeStamp >> 16),
                                      static_cast<BYTE>(c.timeStamp >> 8),
                                      static_cast<BYTE>(c.timeStamp),
                                      static_cast<BYTE>(c.ssrc >> 24),
                                      static_cast<BYTE>(c.ssrc >> 16),
                                      static_cast<BYTE>(c.ssrc >> 8),
                                      static_cast<BYTE>(c.ssrc)};
    EXPECT_EQ(std::vector<BYTE>(datagram.begin(), datagram.begin() + 12), header);
    EXPECT_EQ(std::memcmp(datagram.data() + 12, payload.data(), 1316), 0);
    ++sequence;
    // Sequence gives the number of the next packet: 0 before the first send and 1 after it.
    EXPECT_EQ(rtp.Sequence(), sequence);
  }
}

TEST(DatagramSocket, RtpReceiveTakesVersionTwoHeadersOnly) {
  LoopbackPair pair = MakePair<Rtp, Udp>();
  auto& rtp = static_cast<Rtp&>(*pair.receiver);
  const std::vector<BYTE> payload = Pattern(1316, 4);
  struct Case {
    const char* what;
    std::vector<BYTE> datagram;
    int result;
  };
  // A plain header is 0x80: version 2 in the top two bits, no padding, no extension, no
  // contributing sources. The variants change this byte alone: 0x90 sets the extension bit, 0xA0
  // the padding bit, and 0x40 is version 1.
  std::vector<BYTE> good = {0x80, 0xA1, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  good.insert(good.end(), payload.begin(), payload.end());
  std::vector<BYTE> extension = good;
  extension[0] = 0x90;
  std::vector<BYTE> padding = good;
  padding[0] = 0xA0;
  std::vector<BYTE> version1 = good;
  version1[0] = 0x40;
  const Case cases[] = {
      {"11 bytes", std::vector<BYTE>(good.begin(), good.begin() + 11), -1},
      {"extension bit", extension, -1},
      {"padding bit", padding, -1},
      {"version 1", version1, -1},
      {"good", good, 1316},
  };
  for (const Case& c : cases) {
    // A refused datagram must still be taken off the socket, or the next case would receive it in
    // place of its own.
    ASSERT_EQ(pair.sender->SendData(c.datagram.data(), static_cast<int>(c.datagram.size()), kWaitUs),
              static_cast<int>(c.datagram.size()));
    // The buffer has room for the payload only, although the datagram is 12 bytes longer; the
    // header must not count against the caller's size.
    std::vector<BYTE> buffer(1316, 0);
    BYTE payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timeStamp = 0;
    uint32_t ssrc = 0;
    EXPECT_EQ(rtp.ReceivePacket(buffer.data(), 1316, &payloadType, &sequence, &timeStamp, &ssrc, kWaitUs), c.result)
        << c.what;
    if (c.result > 0) {
      EXPECT_EQ(buffer, payload);
      EXPECT_EQ(payloadType, 0xA1);  // marker bit included
      EXPECT_EQ(sequence, 0x1234);
      EXPECT_EQ(timeStamp, 0xDEADBEEFu);
      EXPECT_EQ(ssrc, 0x01020304u);
    }
  }
  // Nothing sent: the wait ends with 0, and the outs may be left out.
  BYTE buffer[16];
  EXPECT_EQ(rtp.ReceivePacket(buffer, sizeof(buffer), nullptr, nullptr, nullptr, nullptr, 1000), 0);
}

TEST(DatagramSocket, RtpSequenceIsBackAtItsStartAfter65536Packets) {
  Rtp rtp(1316);
  ASSERT_EQ(rtp.Open("127.0.0.1", 0), 1);
  // Connecting a UDP socket sends nothing, so no one needs to listen on this port.
  ASSERT_EQ(rtp.Connect("127.0.0.1", 41002, Udp::kSendMode), 1);
  // The sends are answered by the hook: the sequence numbers are read from
  // the datagrams as they would have gone out.
  std::vector<uint16_t> sequences;
  CallRecorder recorder([&](const ws::testing::Call& call, int* pResult, int*) {
    if (call.name != "send") return false;
    // Bytes 2 and 3 of the datagram hold the sequence number, high byte first: 0x12 and 0x34 give
    // 0x1234.
    if (call.value.size() >= 4) sequences.push_back(static_cast<uint16_t>((call.value[2] << 8) | call.value[3]));
    *pResult = static_cast<int>(call.value.size());
    return true;
  });
  const BYTE payload[188] = {0x47};
  // The bound is inclusive, so 65,537 packets are sent and the last one is the first after the
  // 16-bit number has wrapped.
  for (int i = 0; i <= 65536; ++i) {
    ASSERT_EQ(rtp.SendPacket(payload, sizeof(payload), 33, 0, 0, 0, kWaitUs), 188) << i;
  }
  ASSERT_EQ(sequences.size(), 65537u);
  EXPECT_EQ(sequences[0], 0);
  EXPECT_EQ(sequences[65535], 65535);
  EXPECT_EQ(sequences[65536], 0);
  EXPECT_EQ(rtp.Sequence(), 1);
}

// --- Options and membership through the call hook ------------------------------

struct OptionCase {
  const char* address;
  // For a group address both the loop option and the membership are expected.
  bool classD;
  bool broadcast;
  // The address Open should bind: the address itself for unicast, INADDR_ANY for a group or the
  // broadcast address, which are no local addresses.
  uint32_t bound;      // host order
  uint32_t connected;  // host order
};

// Holds no state of its own; the address and what is expected for it come in as the parameter.
class DatagramOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(DatagramOptionsTest, OpenAndConnectSetTheOptionsTheAddressCallsFor) {
  const OptionCase& c = GetParam();
  // Unicast calls go to the system; for a group or the broadcast address the
  // hook answers bind, membership and connect, so nothing joins or reaches
  // any network.
  const bool answer = c.classD || c.broadcast;
  // Declared before the socket, so it outlives it and the log covers the whole of Open and
  // Connect.
  CallRecorder recorder([answer](const ws::testing::Call& call, int* pResult, int*) {
    if (!answer) return false;
    if (call.name == "bind" || call.name == "connect" ||
        (call.name == "setsockopt" && call.option == IP_ADD_MEMBERSHIP)) {
      *pResult = 0;
      return true;
    }
    return false;
  });
  Udp udp(1316);
  ASSERT_EQ(udp.Open(c.address, 0), 1);
  ASSERT_EQ(udp.Connect(c.address, 41003, Udp::kSendMode), 1);
  EXPECT_TRUE(udp.IsConnected());

  std::vector<std::pair<int, int>> options;
  std::vector<ws::testing::Call> memberships;
  for (const auto& call : recorder.Calls("setsockopt")) {
    // A membership carries a structure and not an int, so it is entered as 0 here and its content
    // is checked separately below.
    options.emplace_back(call.option, call.option == IP_ADD_MEMBERSHIP ? 0 : IntValue(call));
    if (call.option == IP_ADD_MEMBERSHIP) memberships.push_back(call);
    EXPECT_EQ(call.socket, udp.Handle());
  }
  // These four come once, from Open, before the options for the address. A group address gives 4 +
  // 2 * 2 = 8 entries, the broadcast address 6 and a unicast address 4, and the order is compared
  // too.
  std::vector<std::pair<int, int>> expected = {
      {SO_RCVBUF, 1310720}, {SO_SNDBUF, 1310720}, {SO_REUSEADDR, 1}, {IP_MULTICAST_TTL, 5}};
  // Open applies the address's options, and Connect applies them again.
  for (int round = 0; round < 2; ++round) {
    if (c.classD) {
      expected.emplace_back(IP_MULTICAST_LOOP, 1);
      expected.emplace_back(IP_ADD_MEMBERSHIP, 0);
    }
    if (c.broadcast) expected.emplace_back(SO_BROADCAST, 1);
  }
  EXPECT_EQ(options, expected);
  for (const auto& call : memberships) {
    ip_mreq membership{};
    ASSERT_EQ(call.value.size(), sizeof(membership));
    std::memcpy(&membership, call.value.data(), sizeof(membership));
    // The group joined must be the address given, and joining on INADDR_ANY leaves the choice of
    // interface to the system.
    EXPECT_EQ(ntohl(membership.imr_multiaddr.s_addr), c.connected);
    EXPECT_EQ(membership.imr_interface.s_addr, htonl(INADDR_ANY));
  }
  const auto binds = recorder.Calls("bind");
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(ntohl(binds[0].address.sin_addr.s_addr), c.bound);
  const auto connects = recorder.Calls("connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(ntohl(connects[0].address.sin_addr.s_addr), c.connected);
  EXPECT_EQ(ntohs(connects[0].address.sin_port), 41003);
  // Connecting must not put a datagram on the wire.
  EXPECT_TRUE(recorder.Calls("send").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DatagramOptionsTest,
    ::testing::Values(OptionCase{"127.0.0.1", false, false, INADDR_LOOPBACK, INADDR_LOOPBACK},
                      OptionCase{"localhost", false, false, INADDR_LOOPBACK, INADDR_LOOPBACK},
                      OptionCase{"239.255.0.1", true, false, INADDR_ANY, 0xEFFF0001},
                      OptionCase{"224.0.0.251", true, false, INADDR_ANY, 0xE00000FB},
                      OptionCase{"255.255.255.255", false, true, INADDR_ANY, INADDR_BROADCAST}));

TEST(DatagramSocket, TextThatIsNoAddressIsRefusedBeforeAnySocketCall) {
  struct Case {
    const char* address;
    int port;
    int error;
  };
  // Text that is no full dotted address must give "host not found", and a port outside 0 to 65535
  // an invalid argument. "1.2.3" is in the table because inet_addr-style parsers accept it as
  // 1.2.0.3.
  const Case cases[] = {{"239.1.1.300", 41004, ws::WSAHOST_NOT_FOUND}, {"255.255.255.256", 41004, ws::WSAHOST_NOT_FOUND},
                        {"1.2.3", 41004, ws::WSAHOST_NOT_FOUND},       {"", 41004, ws::WSAHOST_NOT_FOUND},
                        {nullptr, 41004, ws::WSAHOST_NOT_FOUND},       {"127.0.0.1", -1, ws::WSAEINVAL},
                        {"127.0.0.1", 65536, ws::WSAEINVAL}};
  for (const Case& c : cases) {
    // A string cannot be built from a null pointer, so the null row gets a printable name.
    const std::string what = std::string(c.address ? c.address : "(null)") + ":" + std::to_string(c.port);
    // Without an answer function the recorder only logs, so a missing "socket" entry proves that
    // the text was refused first.
    CallRecorder recorder;
    Udp udp(1316);
    CaptureStdout();
    EXPECT_EQ(udp.Open(c.address, c.port), 0) << what;
    EXPECT_EQ(GetCapturedStdout(), "Socket error is:" + std::to_string(c.error) + "\n") << what;
    EXPECT_FALSE(udp.IsOpen()) << what;
    EXPECT_TRUE(recorder.Calls("socket").empty()) << what;
  }
  // An open socket refuses to connect to such text: no connect, no broadcast.
  for (const Case& c : cases) {
    const std::string what = std::string(c.address ? c.address : "(null)") + ":" + std::to_string(c.port);
    Udp udp(1316);
    ASSERT_EQ(udp.Open("127.0.0.1", 0), 1);
    // Created after Open, whose own options would otherwise be in the log and break the check for
    // no setsockopt call.
    CallRecorder recorder;
    CaptureStdout();
    EXPECT_EQ(udp.Connect(c.address, c.port, Udp::kSendMode), 0) << what;
    // The text is not compared here, but the capture must be ended, since only one can run at a
    // time.
    GetCapturedStdout();
    EXPECT_FALSE(udp.IsConnected()) << what;
    EXPECT_TRUE(recorder.Calls("connect").empty()) << what;
    EXPECT_TRUE(recorder.Calls("setsockopt").empty()) << what;
  }
}

// --- Failed calls ---------------------------------------------------------------

TEST(DatagramSocket, AFailedCallPrintsItsErrorAndFailsTheStep) {
  struct Case {
    const char* what;
    const char* address;
    // A string and not a pointer, so that comparing it with a literal compares the text.
    std::string call;
    int option;  // for setsockopt
    int error;
    bool inConnect;  // the failing call belongs to Connect, not Open
  };
  const Case cases[] = {
      {"socket", "127.0.0.1", "socket", 0, ws::WSAEMFILE, false},
      {"non-blocking mode", "127.0.0.1", "ioctlsocket", 0, ws::WSAEINVAL, false},
      {"receive buffer", "127.0.0.1", "setsockopt", SO_RCVBUF, ws::WSAENOBUFS, false},
      {"send buffer", "127.0.0.1", "setsockopt", SO_SNDBUF, ws::WSAENOBUFS, false},
      {"address reuse", "127.0.0.1", "setsockopt", SO_REUSEADDR, ws::WSAENOPROTOOPT, false},
      {"multicast TTL", "127.0.0.1", "setsockopt", IP_MULTICAST_TTL, ws::WSAENOPROTOOPT, false},
      {"bind", "127.0.0.1", "bind", 0, ws::WSAEADDRINUSE, false},
      {"bound address", "127.0.0.1", "getsockname", 0, ws::WSAEINVAL, false},
      {"multicast loop", "239.255.0.1", "setsockopt", IP_MULTICAST_LOOP, ws::WSAENOPROTOOPT, false},
      {"group membership", "239.255.0.1", "setsockopt", IP_ADD_MEMBERSHIP, ws::WSAEADDRNOTAVAIL, false},
      {"broadcast", "255.255.255.255", "setsockopt", SO_BROADCAST, ws::WSAEACCES, false},
      {"connect", "127.0.0.1", "connect", 0, ws::WSAENETUNREACH, true},
  };
  for (const Case& c : cases) {
    // True for the broadcast address as well: both kinds need bind, membership and connect
    // answered by the hook.
    const bool multicast = std::string(c.address) != "127.0.0.1";
    CallRecorder recorder([&c, multicast](const ws::testing::Call& call, int* pResult, int* pError) {
      // The failing call is matched first; otherwise the group membership row would be answered
      // with success by the branch below. The option counts only for setsockopt, as the other rows
      // leave it 0.
      if (call.name == c.call && (call.name != "setsockopt" || call.option == c.option)) {
        *pResult = c.call == "socket" ? ws::INVALID_SOCKET : ws::SOCKET_ERROR;
        *pError = c.error;
        return true;
      }
      if (multicast && (call.name == "bind" || call.name == "connect" ||
                        (call.name == "setsockopt" && call.option == IP_ADD_MEMBERSHIP))) {
        *pResult = 0;
        return true;
      }
      return false;
    });
    Udp udp(1316);
    CaptureStdout();
    const int opened = udp.Open(c.address, 0);
    // Connect is tried only after a successful Open, so a row that fails in Open prints a single
    // error line.
    const int connected = opened ? udp.Connect(c.address, 41005, Udp::kSendMode) : 0;
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(opened, c.inConnect ? 1 : 0) << c.what;
    EXPECT_EQ(connected, 0) << c.what;
    // A failure inside Open must leave no open socket behind, while a failed Connect leaves the
    // socket open but not connected.
    EXPECT_EQ(udp.IsOpen(), c.inConnect ? 1 : 0) << c.what;
    EXPECT_FALSE(udp.IsConnected()) << c.what;
    EXPECT_EQ(printed, "Socket error is:" + std::to_string(c.error) + "\n") << c.what;
  }
}

TEST(DatagramSocket, MembershipFailingAtConnectFailsTheConnect) {
  Udp udp(1316);
  // Opening on a unicast address joins no group, so the membership is first asked for in Connect.
  ASSERT_EQ(udp.Open("127.0.0.1", 0), 1);
  CallRecorder recorder([](const ws::testing::Call& call, int* pResult, int* pError) {
    if (call.name == "setsockopt" && call.option == IP_ADD_MEMBERSHIP) {
      *pResult = ws::SOCKET_ERROR;
      *pError = ws::WSAENOBUFS;
      return true;
    }
    return false;
  });
  // Receive mode has to join the group as well, so both modes must fail. The second round uses the
  // same socket, which a failed Connect leaves open.
  for (int mode : {Udp::kReceiveMode, Udp::kSendMode}) {
    CaptureStdout();
    EXPECT_EQ(udp.Connect("239.255.0.1", 41006, mode), 0) << mode;
    EXPECT_EQ(GetCapturedStdout(), "Socket error is:10055\n") << mode;
  }
  EXPECT_FALSE(udp.IsConnected());
  // The membership comes before the connect call, so its failure must end the step before connect
  // is reached.
  EXPECT_TRUE(recorder.Calls("connect").empty());
}

// --- The host's addresses ---------------------------------------------------

TEST(LocalIPList, TheOverrideStandsInForTheHost) {
  const std::vector<std::string> local{"127.0.0.1", "127.0.0.2"};
  qm::ts::testing::SetLocalIPListOverride(&local);
  // An entry that is there beforehand shows that addresses are appended and the list is not
  // replaced.
  std::vector<std::string> addresses{"kept"};
  EXPECT_EQ(GetLocalIPList(addresses), 1);
  EXPECT_EQ(addresses, (std::vector<std::string>{"kept", "127.0.0.1", "127.0.0.2"}));
  const std::vector<std::string> none;
  // An empty override stands for a host without addresses and gives 0; it is not the same as null,
  // which ends the override.
  qm::ts::testing::SetLocalIPListOverride(&none);
  addresses.clear();
  EXPECT_EQ(GetLocalIPList(addresses), 0);
  // Brings back the real lookup, on which the following tests depend.
  qm::ts::testing::SetLocalIPListOverride(nullptr);
}

TEST(LocalIPList, TheHostsAddressesAreDottedIPv4) {
  std::vector<std::string> addresses;
  // Whether the host's name resolves depends on the machine, so no address here means a skip and
  // not a failure.
  if (GetLocalIPList(addresses) == 0) GTEST_SKIP() << "the host name has no IPv4 address here";
  ASSERT_FALSE(addresses.empty());
  for (const std::string& address : addresses) EXPECT_NE(ws::inet_addr(address.c_str()), INADDR_NONE) << address;
}

TEST(LocalIPList, FailedLookupsPrintTheirLineAndGiveNothing) {
  struct Case {
    const char* failing;
    const char* printed;
  };
  // Only the failed name query prints a line, with the error code the hook sets; a failed address
  // lookup is silent. Both give 0 and leave the list empty.
  const Case cases[] = {{"gethostname", "Socket\t: Gethostname failed, Error code: 10050\n"},
                        {"gethostbyname", ""}};
  for (const Case& c : cases) {
    CallRecorder recorder([&c](const ws::testing::Call& call, int* pResult, int* pError) {
      // Other calls go to the system, so in the second row the real host name is found before the
      // address lookup fails.
      if (call.name != c.failing) return false;
      *pResult = ws::SOCKET_ERROR;
      *pError = ws::WSAENETDOWN;
      return true;
    });
    std::vector<std::string> addresses;
    CaptureStdout();
    EXPECT_EQ(GetLocalIPList(addresses), 0) << c.failing;
    EXPECT_EQ(GetCapturedStdout(), c.printed) << c.failing;
    EXPECT_TRUE(addresses.empty()) << c.failing;
  }
}
