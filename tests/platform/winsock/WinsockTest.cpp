// The Winsock layer against real loopback sockets: results, error codes,
// datagram semantics and the call hook.
#include "platform/winsock/Winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace ws = qmwinsock;

namespace {

// The port is taken in host order and converted here, so callers pass plain numbers. Port 0 makes
// a later bind let the system choose a free port. The empty braces zero the remaining fields of
// the structure.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A view of the caller's object, not a copy, so the address must live until the call that takes
// the pointer has returned.
const sockaddr* AsAddress(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }

// A datagram socket bound to 127.0.0.1 on a port the system picks.
class BoundSocket {
 public:
  // A constructor cannot return failure, so each step runs only if the one before it succeeded and
  // the outcome is kept in m_Ok; tests assert Ok() before they use the socket. The bind asks for
  // port 0, so the real port is known only after getsockname has written it into m_Address.
  BoundSocket() : m_Socket(ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
    const sockaddr_in address = Loopback(0);
    m_Ok = m_Socket != ws::INVALID_SOCKET && ws::bind(m_Socket, AsAddress(address), sizeof(address)) == 0;
    int length = sizeof(m_Address);
    m_Ok = m_Ok && ws::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&m_Address), &length) == 0;
  }
  // The object owns its handle. Pass it by reference, as the tests do: a copy would close the same
  // handle a second time.
  ~BoundSocket() {
    if (m_Socket != ws::INVALID_SOCKET) ws::closesocket(m_Socket);
  }
  bool Ok() const { return m_Ok; }
  ws::SOCKET Handle() const { return m_Socket; }
  const sockaddr_in& Address() const { return m_Address; }
  // In host order, whereas Address().sin_port stays in network order.
  uint16_t Port() const { return ntohs(m_Address.sin_port); }

 private:
  ws::SOCKET m_Socket;
  sockaddr_in m_Address{};
  bool m_Ok = false;
};

// An ASSERT in a helper leaves only the helper: a failure here marks the test as failed, but the
// calling test runs on.
void SetNonBlocking(ws::SOCKET s) {
  unsigned long on = 1;
  ASSERT_EQ(ws::ioctlsocket(s, FIONBIO, &on), 0);
}

// Splits microseconds into the two timeval fields: 2000000 becomes {2, 0}, and 200000 would become
// {0, 200000}. False means a timeout or a failed select. Tests assert this before they receive on
// a blocking socket, so a datagram that never comes fails the test instead of hanging it.
bool WaitReadable(ws::SOCKET s, long us) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  const timeval timeout{us / 1000000, us % 1000000};
  return ws::select(0, &set, nullptr, nullptr, &timeout) == 1 && FD_ISSET(s, &set);
}

// Ties the call hook to a scope, so it is removed even when an ASSERT leaves the test early. The
// destructor sets an empty hook and does not bring back an earlier one, so guards must not be
// nested.
class HookGuard {
 public:
  explicit HookGuard(ws::testing::CallHook hook) { ws::testing::SetCallHook(std::move(hook)); }
  ~HookGuard() { ws::testing::SetCallHook(nullptr); }
};

}  // namespace

// The loop drains to the first cleanup that fails, which is the sign that no startup is left. From
// there three startups allow exactly three cleanups, and the fourth must fail with
// WSANOTINITIALISED.
TEST(WinsockStartup, CleanupsMatchStartupsAndOneMoreFails) {
  // Drain whatever earlier code left started, so the count is known.
  while (ws::WSACleanup() == 0) {
  }
  ws::WSADATA data;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ws::WSAStartup(ws::MakeWord(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, ws::MakeWord(2, 2));
    EXPECT_EQ(data.wHighVersion, ws::MakeWord(2, 2));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ws::WSACleanup(), 0) << i;
  EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  // A request for version 0.0 is refused. The test ends with its own startups all cleaned up, and
  // the other tests here call no WSAStartup themselves.
  EXPECT_NE(ws::WSAStartup(ws::MakeWord(0, 0), &data), 0);
}

TEST(WinsockAddress, InetAddrTakesOnlyDottedIPv4) {
  struct Case {
    const char* text;
    uint32_t hostOrder;  // INADDR_NONE for refused text
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},    {"239.255.0.1", 0xEFFF0001},   {"0.0.0.0", 0},
      {"239.1.1.300", INADDR_NONE}, {"1.2.3", INADDR_NONE},        {"1.2.3.4.5", INADDR_NONE},
      {"", INADDR_NONE},            {"localhost", INADDR_NONE},    {"1.2.3.4 ", INADDR_NONE},
      {"-1.2.3.4", INADDR_NONE},    {"255.255.255.255", INADDR_NONE},  // as in Winsock: the two are one value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ntohl(ws::inet_addr(c.text)), c.hostOrder) << '"' << c.text << '"';
  }
  // No byte-order conversion is needed: INADDR_NONE has all bits set and reads the same either
  // way.
  EXPECT_EQ(ws::inet_addr(nullptr), INADDR_NONE);

  in_addr address{};
  // Byte by byte, C0 is 192, A8 is 168, 0A is 10 and 2A is 42.
  address.s_addr = htonl(0xC0A80A2A);
  EXPECT_STREQ(ws::inet_ntoa(address), "192.168.10.42");
}

TEST(WinsockAddress, GetHostByNameResolvesNamesAndDottedTextOnly) {
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"localhost", true}, {"127.0.0.1", true}, {"239.1.1.300", false}, {"1.2.3", false}, {"", false},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a code left by the case before cannot satisfy the check
    // below.
    ws::WSASetLastError(0);
    const hostent* pHost = ws::gethostbyname(c.name);
    ASSERT_EQ(pHost != nullptr, c.found) << c.name;
    if (!c.found) {
      EXPECT_EQ(ws::WSAGetLastError(), ws::WSAHOST_NOT_FOUND) << c.name;
      continue;
    }
    EXPECT_EQ(pHost->h_addrtype, AF_INET);
    EXPECT_EQ(pHost->h_length, 4);
    // A name may have several addresses; one loopback address among them is enough. The list ends
    // with a null pointer.
    bool loopback = false;
    for (char** p = pHost->h_addr_list; *p != nullptr; ++p) {
      in_addr address;
      // The entries are plain char pointers with no promise of alignment, hence the copy. It stays
      // within the entry because h_length was expected to be 4, the size of in_addr.
      std::memcpy(&address, *p, sizeof(address));
      loopback = loopback || ntohl(address.s_addr) == INADDR_LOOPBACK;
    }
    EXPECT_TRUE(loopback) << c.name;
  }
  EXPECT_EQ(ws::gethostbyname(nullptr), nullptr);

  char name[256];
  ASSERT_EQ(ws::gethostname(name, sizeof(name)), 0);
  EXPECT_GT(std::strlen(name), 0u);
  // The buffer is valid but its stated length is zero, which must give an error and not an empty
  // name.
  EXPECT_EQ(ws::gethostname(name, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEFAULT);
}

TEST(WinsockDatagram, SendToAndReceiveFromOverLoopback) {
  BoundSocket receiver;
  BoundSocket sender;
  ASSERT_TRUE(receiver.Ok() && sender.Ok());
  const char message[] = "seven packets go in every datagram";
  // sizeof counts the terminating zero, so it travels with the text and the received buffer can be
  // compared as a string.
  ASSERT_EQ(ws::sendto(sender.Handle(), message, sizeof(message), 0, AsAddress(receiver.Address()),
                       sizeof(sockaddr_in)),
            static_cast<int>(sizeof(message)));
  ASSERT_TRUE(WaitReadable(receiver.Handle(), 2000000));
  char buffer[100] = {};
  sockaddr_in from{};
  // Goes in as the room available and comes back as the size of the address written.
  int fromLength = sizeof(from);
  ASSERT_EQ(ws::recvfrom(receiver.Handle(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                         &fromLength),
            static_cast<int>(sizeof(message)));
  EXPECT_STREQ(buffer, message);
  EXPECT_EQ(fromLength, static_cast<int>(sizeof(sockaddr_in)));
  // Both ports are in network order, so they compare without conversion.
  EXPECT_EQ(from.sin_port, sender.Address().sin_port);
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // Connected: send and recv with the peer implied.
  ASSERT_EQ(ws::connect(sender.Handle(), AsAddress(receiver.Address()), sizeof(sockaddr_in)), 0);
  ASSERT_EQ(ws::send(sender.Handle(), message, 5, 0), 5);
  ASSERT_TRUE(WaitReadable(receiver.Handle(), 2000000));
  ASSERT_EQ(ws::recv(receiver.Handle(), buffer, sizeof(buffer), 0), 5);
  // Only five bytes are compared, because the rest of the buffer still holds the first message.
  EXPECT_EQ(std::memcmp(buffer, message, 5), 0);
}

// A POSIX recv would cut the datagram short and report 1316 bytes as success. The layer must
// report an error instead, yet still deliver the first 1316 of the 1500 bytes; the other 184 are
// dropped.
TEST(WinsockDatagram, DatagramLongerThanTheBufferFailsWithMessageSize) {
  BoundSocket receiver;
  BoundSocket sender;
  ASSERT_TRUE(receiver.Ok() && sender.Ok());
  std::vector<char> datagram(1500);
  // The cast keeps the low byte, so index 37 gives 259 - 256 = 3. As 7 is odd, the pattern repeats
  // only after 256 bytes, and shifted data would show in the comparison.
  for (size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<char>(i * 7);
  ASSERT_EQ(ws::sendto(sender.Handle(), datagram.data(), 1500, 0, AsAddress(receiver.Address()), sizeof(sockaddr_in)),
            1500);
  ASSERT_TRUE(WaitReadable(receiver.Handle(), 2000000));
  std::vector<char> buffer(1316);
  EXPECT_EQ(ws::recv(receiver.Handle(), buffer.data(), 1316, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEMSGSIZE);
  EXPECT_EQ(std::memcmp(buffer.data(), datagram.data(), 1316), 0);  // the buffer holds the datagram's start
  // The rest of that datagram is gone; the socket is empty again.
  SetNonBlocking(receiver.Handle());
  // Non-blocking mode matters here: on an empty blocking socket this recv would never return.
  EXPECT_EQ(ws::recv(receiver.Handle(), buffer.data(), 1316, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
}

// On Linux a port-unreachable report for a connected UDP socket makes a later call on it fail with
// ECONNREFUSED. The layer has to keep that from the caller, so both send and sendto must go on
// reporting full success.
TEST(WinsockDatagram, SendsToAPortWithoutReceiverDoNotFailAndLaterOnesArrive) {
  sockaddr_in unused{};
  {
    BoundSocket probe;  // a port that was free a moment ago, and is closed again
    ASSERT_TRUE(probe.Ok());
    // The address is copied out before the probe's destructor closes the socket and frees the
    // port.
    unused = probe.Address();
  }
  BoundSocket sender;
  ASSERT_TRUE(sender.Ok());
  // The connect is what makes the system hand unreachable reports to this socket.
  ASSERT_EQ(ws::connect(sender.Handle(), AsAddress(unused), sizeof(unused)), 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ws::send(sender.Handle(), "lost", 4, 0), 4) << i;
    EXPECT_EQ(ws::sendto(sender.Handle(), "lost", 4, 0, AsAddress(unused), sizeof(unused)), 4) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets the port-unreachable reports come back
  }
  // The receiver arrives: the next datagram reaches it whatever report was pending.
  const ws::SOCKET receiver = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_EQ(ws::bind(receiver, AsAddress(unused), sizeof(unused)), 0);
  // Sent right after the lossy loop, when a report from its last round may still be pending; the
  // datagram must go out all the same.
  ASSERT_EQ(ws::send(sender.Handle(), "found", 5, 0), 5);
  ASSERT_TRUE(WaitReadable(receiver, 2000000));
  char buffer[16] = {};
  EXPECT_EQ(ws::recv(receiver, buffer, sizeof(buffer), 0), 5);
  // The five bytes carry no terminating zero; the zeroed buffer supplies it.
  EXPECT_STREQ(buffer, "found");
  ws::closesocket(receiver);
}

// Each case makes one call fail and names the code expected for it. The cases share one bound
// socket and run in order, so a change to it lasts: once the recv case has made it non-blocking,
// it stays so for those that follow.
TEST(WinsockErrors, FailedCallsGiveTheWinsockCode) {
  BoundSocket taken;
  ASSERT_TRUE(taken.Ok());
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and get the shared socket as an
    // argument.
    int (*call)(const BoundSocket& taken);
    int error;
  };
  const Case cases[] = {
      {"bind of a socket bound already",
       [](const BoundSocket& t) {
         BoundSocket other;
         // The local socket is closed on return, before the loop reads the code, so this case also
         // needs a successful closesocket to leave the last error as it was.
         return ws::bind(other.Handle(), AsAddress(t.Address()), sizeof(sockaddr_in));
       },
       ws::WSAEINVAL},
      {"second socket on a port in use",
       [](const BoundSocket& t) {
         const ws::SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
         const int result = ws::bind(s, AsAddress(t.Address()), sizeof(sockaddr_in));
         // Saved before closesocket and put back after it, so that the loop sees the code from
         // bind whatever the close does.
         const int error = ws::WSAGetLastError();
         ws::closesocket(s);
         ws::WSASetLastError(error);
         return result;
       },
       ws::WSAEADDRINUSE},
      {"recv on an empty non-blocking socket",
       [](const BoundSocket& t) {
         unsigned long on = 1;
         ws::ioctlsocket(t.Handle(), FIONBIO, &on);
         char byte;
         return ws::recv(t.Handle(), &byte, 1, 0);
       },
       ws::WSAEWOULDBLOCK},
      {"send without a peer",
       [](const BoundSocket& t) { return ws::send(t.Handle(), "x", 1, 0); }, ws::WSAEDESTADDRREQ},
      {"closesocket of no socket", [](const BoundSocket&) { return ws::closesocket(ws::INVALID_SOCKET); },
       ws::WSAENOTSOCK},
      {"setsockopt of an unknown option",
       [](const BoundSocket& t) {
         int one = 1;
         return ws::setsockopt(t.Handle(), SOL_SOCKET, 9999, reinterpret_cast<const char*>(&one), sizeof(one));
       },
       ws::WSAENOPROTOOPT},
      {"ioctlsocket of an unknown command",
       [](const BoundSocket& t) {
         unsigned long value = 0;
         return ws::ioctlsocket(t.Handle(), 0x7777, &value);
       },
       ws::WSAEINVAL},
  };
  for (const Case& c : cases) {
    ws::WSASetLastError(0);
    EXPECT_EQ(c.call(taken), ws::SOCKET_ERROR) << c.what;
    EXPECT_EQ(ws::WSAGetLastError(), c.error) << c.what;
  }
}

// The second thread fails with a different code, so a shared variable would show up as WSAENOTSOCK
// in the first thread. The join comes before `other` is read, so it needs no lock.
TEST(WinsockErrors, TheLastErrorBelongsToTheThread) {
  ws::WSASetLastError(ws::WSAEMSGSIZE);
  int other = -1;
  std::thread([&] {
    ws::closesocket(ws::INVALID_SOCKET);
    other = ws::WSAGetLastError();
  }).join();
  EXPECT_EQ(other, ws::WSAENOTSOCK);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEMSGSIZE);
}

TEST(WinsockSocket, IoctlSocketSetsBlockingModeAndCountsPendingBytes) {
  BoundSocket receiver;
  BoundSocket sender;
  ASSERT_TRUE(receiver.Ok() && sender.Ok());
  // On, off, on: the middle round shows that the mode can be cleared, not just set. The socket is
  // left non-blocking.
  for (unsigned long on : {1ul, 0ul, 1ul}) {
    unsigned long arg = on;
    ASSERT_EQ(ws::ioctlsocket(receiver.Handle(), FIONBIO, &arg), 0);
    // Asks the system directly, which works because the handle is a file descriptor.
    EXPECT_EQ((fcntl(receiver.Handle(), F_GETFL) & O_NONBLOCK) != 0, on != 0);
  }
  ASSERT_EQ(ws::sendto(sender.Handle(), "12345678", 8, 0, AsAddress(receiver.Address()), sizeof(sockaddr_in)), 8);
  ASSERT_TRUE(WaitReadable(receiver.Handle(), 2000000));
  unsigned long pending = 0;
  ASSERT_EQ(ws::ioctlsocket(receiver.Handle(), FIONREAD, &pending), 0);
  // Eight bytes of payload: the length passed to sendto leaves out the literal's terminating zero.
  EXPECT_EQ(pending, 8u);

  int value = 0;
  int length = sizeof(value);
  int one = 1;
  ASSERT_EQ(ws::setsockopt(receiver.Handle(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                           sizeof(one)),
            0);
  ASSERT_EQ(ws::getsockopt(receiver.Handle(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(length, static_cast<int>(sizeof(value)));
}

// A select that times out returns 0, clears the set and leaves the timeout unchanged. The first
// argument is 0, then 1, though POSIX would want the highest descriptor plus one; the layer must
// find the sockets from the sets alone.
TEST(WinsockSocket, SelectWaitsOutItsTimeoutAndLeavesTheCallersAlone) {
  BoundSocket idle;
  ASSERT_TRUE(idle.Ok());
  fd_set set;
  FD_ZERO(&set);
  FD_SET(idle.Handle(), &set);
  const timeval timeout{0, 200000};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ws::select(0, &set, nullptr, nullptr, &timeout), 0);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Slightly under the 0.2 seconds asked for, to allow for timer rounding; the upper bound is wide
  // so that a busy machine does not fail the test.
  EXPECT_GE(waited, 0.18);
  EXPECT_LT(waited, 5.0);
  // The Linux select writes the time left into its argument, so this checks that the caller's
  // structure is not the one it changes.
  EXPECT_EQ(timeout.tv_usec, 200000);
  EXPECT_FALSE(FD_ISSET(idle.Handle(), &set));

  // Writable at once, whatever the first argument says.
  FD_ZERO(&set);
  // The timeout emptied the set, so the socket has to be added again.
  FD_SET(idle.Handle(), &set);
  EXPECT_EQ(ws::select(1, nullptr, &set, nullptr, &timeout), 1);
  EXPECT_TRUE(FD_ISSET(idle.Handle(), &set));
}

TEST(WinsockHook, SeesCallsWithTheirArgumentsAndMayAnswerThem) {
  // Declared before the guard so that it is destroyed after it: the hook, which refers to this
  // vector, is gone first.
  std::vector<ws::testing::Call> calls;
  HookGuard guard([&](const ws::testing::Call& call, int* pResult, int* pError) {
    // Each call is recorded before the decision, so answered and unanswered calls both appear in
    // the list. Returning true ends the call with the result and error given here; returning false
    // lets it go on to the system.
    calls.push_back(call);
    if (call.name == "setsockopt" && call.option == IP_ADD_MEMBERSHIP) {
      *pResult = ws::SOCKET_ERROR;
      *pError = ws::WSAENOBUFS;
      return true;
    }
    if (call.name == "connect") {
      *pResult = 0;
      return true;
    }
    return false;
  });
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, ws::INVALID_SOCKET);
  int ttl = 5;
  EXPECT_EQ(ws::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl), sizeof(ttl)), 0);
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = htonl(0xEFFF0001);
  EXPECT_EQ(ws::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                           sizeof(membership)),
            ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOBUFS);
  sockaddr_in group = Loopback(41001);
  group.sin_addr.s_addr = htonl(0xEFFF0001);
  EXPECT_EQ(ws::connect(s, AsAddress(group), sizeof(group)), 0);

  // The unanswered option went to the system.
  int value = 0;
  int length = sizeof(value);
  ASSERT_EQ(ws::getsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_EQ(value, 5);
  // The answered connect did not: the socket has no peer.
  sockaddr_in peer{};
  socklen_t peerLength = sizeof(peer);
  // Calls the system's function directly, past the layer and its hook.
  EXPECT_NE(::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength), 0);
  ws::closesocket(s);

  // The checks below index up to calls[3], so the size is asserted first. The fifth entry comes
  // from the calls made after connect; how many of those are recorded is left open.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].name, "socket");
  EXPECT_EQ(calls[1].name, "setsockopt");
  EXPECT_EQ(calls[1].socket, s);
  EXPECT_EQ(calls[1].level, IPPROTO_IP);
  EXPECT_EQ(calls[1].option, IP_MULTICAST_TTL);
  // The option's raw bytes: the int 5 as a little-endian machine stores it.
  EXPECT_EQ(calls[1].value, std::vector<uint8_t>({5, 0, 0, 0}));
  EXPECT_EQ(calls[2].option, IP_ADD_MEMBERSHIP);
  ASSERT_EQ(calls[2].value.size(), sizeof(ip_mreq));
  EXPECT_EQ(std::memcmp(calls[2].value.data(), &membership, sizeof(membership)), 0);
  EXPECT_EQ(calls[3].name, "connect");
  EXPECT_EQ(calls[3].address.sin_addr.s_addr, htonl(0xEFFF0001));
  EXPECT_EQ(ntohs(calls[3].address.sin_port), 41001);
}

// The hook can give only an int result, so for gethostbyname SOCKET_ERROR has to reach the caller
// as a null pointer. The inner scope ends the guard's life, and the same lookup must then succeed.
TEST(WinsockHook, AnsweredLookupsFailAndRemovingTheHookRestoresTheSystem) {
  {
    HookGuard guard([](const ws::testing::Call& call, int* pResult, int* pError) {
      if (call.name != "gethostbyname" && call.name != "gethostname") return false;
      *pResult = ws::SOCKET_ERROR;
      *pError = ws::WSANOTINITIALISED;
      return true;
    });
    char name[64];
    EXPECT_EQ(ws::gethostname(name, sizeof(name)), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
    EXPECT_EQ(ws::gethostbyname("localhost"), nullptr);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  }
  EXPECT_NE(ws::gethostbyname("localhost"), nullptr);
}
