// Datagram sockets for the transport stream over IP (see DatagramSocket.h).
#include "sdk/ts/DatagramSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int kSocketBufferBytes = 1310720;
// Each router lowers the value by one and drops the datagram at 0, so multicast output crosses at
// most four routers.
constexpr int kMulticastTtl = 5;
constexpr int kMaxDatagramBytes = 0xFFFF;

// Not owned: the vector must outlive its use. The atomic covers the pointer only, so the contents
// must not change while GetLocalIPList may be copying them.
std::atomic<const std::vector<std::string>*> g_localIPListOverride{nullptr};

// An address as the socket classes take it: dotted IPv4 text or a host name
// that resolves. Only the text "255.255.255.255" itself is the limited
// broadcast address; text that is neither (a mistyped group such as
// "239.1.1.300") is refused instead of being taken for it. On refusal the
// thread's Winsock error says why.
bool ParseAddress(const char* pszAddress, in_addr* pAddress, bool* pBroadcast) {
  *pBroadcast = false;
  // Both outputs are set before any check, so a refusal leaves INADDR_ANY and no broadcast.
  pAddress->s_addr = INADDR_ANY;
  if (pszAddress == nullptr || *pszAddress == '\0') {
    qmwinsock::WSASetLastError(qmwinsock::WSAHOST_NOT_FOUND);
    return false;
  }
  const uint32_t dotted = qmwinsock::inet_addr(pszAddress);
  if (dotted != INADDR_NONE) {
    pAddress->s_addr = dotted;
    return true;
  }
  // inet_addr returns the same all-ones value for a failure and for 255.255.255.255. inet_pton
  // reports success separately, which tells the two apart.
  in_addr literal{};
  if (::inet_pton(AF_INET, pszAddress, &literal) == 1 && literal.s_addr == INADDR_BROADCAST) {
    pAddress->s_addr = INADDR_BROADCAST;
    *pBroadcast = true;
    return true;
  }
  const hostent* pHost = qmwinsock::gethostbyname(pszAddress);
  if (pHost == nullptr || pHost->h_addr_list == nullptr || pHost->h_addr_list[0] == nullptr) {
    // A lookup that succeeds without an address sets no error of its own, so one is set here for
    // ReportError to print.
    if (pHost != nullptr) qmwinsock::WSASetLastError(qmwinsock::WSAHOST_NOT_FOUND);
    return false;
  }
  // Only the first address of the host is taken, copied out of the resolver's storage.
  std::memcpy(pAddress, pHost->h_addr_list[0], sizeof(*pAddress));
  return true;
}

bool IsClassD(in_addr address) { return (ntohl(address.s_addr) >> 28) == 0xE; }

// Port 0 is accepted; bind then picks a free port.
bool IsPort(int nPort) { return nPort >= 0 && nPort <= 0xFFFF; }

// The cast keeps only 16 bits, so the port must have passed IsPort first.
sockaddr_in MakeAddress(in_addr address, int nPort) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr = address;
  result.sin_port = htons(static_cast<uint16_t>(nPort));
  return result;
}

int SetIntOption(qmwinsock::SOCKET s, int level, int name, int value) {
  return qmwinsock::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffer

Buffer::Buffer() : m_pStorage(nullptr), m_dwCapacity(0), m_pStart(nullptr), m_dwLength(0) {}

Buffer::~Buffer() { Buffer::Free(); }

void Buffer::Free() {
  delete[] m_pStorage;
  m_pStorage = nullptr;
  m_dwCapacity = 0;
  m_pStart = nullptr;
  m_dwLength = 0;
}

// A request for 0 bytes is refused before Free and keeps the contents. Any other call drops them,
// even when the allocation then fails.
int Buffer::Alloc(DWORD n) {
  if (n == 0) return 0;
  Free();
  m_pStorage = new (std::nothrow) BYTE[n];
  if (m_pStorage == nullptr) return 0;
  m_dwCapacity = n;
  m_pStart = m_pStorage;
  return 1;
}

// Growing goes through Alloc and loses the contents. The test looks at the whole capacity, not at
// the room behind m_pStart, so callers that want all of it call Clear afterwards.
int Buffer::Reserve(DWORD n) { return m_dwCapacity < n ? Alloc(n) : 1; }

int Buffer::Assign(const BYTE* pSource, DWORD n) {
  if (pSource == nullptr || n == 0) return 0;
  if (m_dwCapacity < n) {
    // New storage first: the source may lie in the old one.
    BYTE* pStorage = new (std::nothrow) BYTE[n];
    if (pStorage == nullptr) return 0;
    std::memcpy(pStorage, pSource, n);
    delete[] m_pStorage;
    m_pStorage = pStorage;
    m_dwCapacity = n;
  } else {
    // The source may overlap this storage, which memcpy does not allow.
    std::memmove(m_pStorage, pSource, n);
  }
  m_pStart = m_pStorage;
  m_dwLength = n;
  return 1;
}

int Buffer::Append(const BYTE* pSource, DWORD n) {
  if (pSource == nullptr || n == 0) return 0;
  // Keeps the sum from wrapping: 0xFFFFFFF0 + 0x20 would become 0x10 and pass as a small request.
  if (n > 0xFFFFFFFFu - m_dwLength) return 0;
  const DWORD needed = m_dwLength + n;
  // Room counts from m_pStart. With capacity 1000 and a start 100 bytes in, 900 remain, so 850
  // bytes plus 60 new ones move to new storage.
  const DWORD room = m_pStorage == nullptr ? 0 : m_dwCapacity - static_cast<DWORD>(m_pStart - m_pStorage);
  if (room < needed) {
    // The new storage holds exactly the content and the new bytes; the old
    // one goes only after both are copied (the source may lie in it).
    BYTE* pStorage = new (std::nothrow) BYTE[needed];
    if (pStorage == nullptr) return 0;
    if (m_dwLength > 0) std::memcpy(pStorage, m_pStart, m_dwLength);
    std::memcpy(pStorage + m_dwLength, pSource, n);
    delete[] m_pStorage;
    m_pStorage = pStorage;
    m_dwCapacity = needed;
    m_pStart = pStorage;
  } else {
    std::memmove(m_pStart + m_dwLength, pSource, n);
  }
  // Set last, because both branches use the old length as the place for the new bytes.
  m_dwLength = needed;
  return 1;
}

// The storage stays, so the next datagram can use it without an allocation.
void Buffer::Clear() {
  m_dwLength = 0;
  m_pStart = m_pStorage;
}

// ---------------------------------------------------------------------------
// Socket

Socket::Socket(int nDatagramSize)
    : m_bOpen(0), m_Socket(qmwinsock::INVALID_SOCKET), m_LocalAddress{}, m_RemoteAddress{},
      m_nDatagramSize(nDatagramSize) {
  // Paired with the WSACleanup in the destructor, so each object holds its own Winsock reference.
  qmwinsock::WSADATA data;
  if (qmwinsock::WSAStartup(qmwinsock::MakeWord(2, 2), &data) != 0) ReportError();
}

Socket::~Socket() {
  // Must come before WSACleanup, since closing the socket still needs Winsock.
  Socket::Close();
  qmwinsock::WSACleanup();
}

void Socket::Close() {
  if (m_Socket != qmwinsock::INVALID_SOCKET) {
    if (qmwinsock::closesocket(m_Socket) != 0) ReportError();
    // The handle is dropped even when closesocket fails, so a second Close does not touch it
    // again.
    m_Socket = qmwinsock::INVALID_SOCKET;
  }
  m_bOpen = 0;
}

// Returns the bytes sent, 0 when the wait timed out and -1 otherwise. An interrupted wait also
// gives -1, without a printed error.
int Socket::Send(const BYTE* pData, int nLength, long lTimeoutUs) {
  if (pData == nullptr || nLength <= 0 || !m_bOpen) return -1;
  const int wait = WaitReady(kWaitWrite, lTimeoutUs);
  if (wait == kTimedOut) return 0;
  if (wait != kReady) return -1;
  const int sent = qmwinsock::send(m_Socket, reinterpret_cast<const char*>(pData), nLength, 0);
  if (sent > 0) return sent;
  if (sent < 0) ReportError();
  return -1;
}

int Socket::Receive(BYTE* pBuffer, int nSize, long lTimeoutUs) {
  if (pBuffer == nullptr || nSize <= 0 || !m_bOpen) return -1;
  const int wait = WaitReady(kWaitRead, lTimeoutUs);
  if (wait == kTimedOut) return 0;
  if (wait != kReady) return -1;
  const int received = qmwinsock::recv(m_Socket, reinterpret_cast<char*>(pBuffer), nSize, 0);
  if (received > 0) return received;
  if (received < 0) ReportError();
  // An empty datagram (recv gives 0) ends here as -1, so that 0 keeps meaning a timeout.
  return -1;
}

void Socket::GetLocalAddress(sockaddr_in* pAddress) {
  if (pAddress != nullptr) *pAddress = m_LocalAddress;
}

void Socket::GetRemoteAddress(sockaddr_in* pAddress) {
  if (pAddress != nullptr) *pAddress = m_RemoteAddress;
}

int Socket::GetDatagramSize() { return m_nDatagramSize; }

int Socket::WaitReady(int nMode, long lTimeoutUs) {
  if (m_Socket == qmwinsock::INVALID_SOCKET) {
    qmwinsock::WSASetLastError(qmwinsock::WSAENOTSOCK);
    ReportError();
    return kWaitError;
  }
  // A negative timeout counts as 0, which checks once without waiting.
  const long us = std::max(0L, lTimeoutUs);
  if (m_Socket >= FD_SETSIZE) {
    // Beyond what a descriptor set holds: the same wait through poll.
    pollfd entry{m_Socket, static_cast<short>(nMode == kWaitWrite ? POLLOUT : POLLIN), 0};
    // poll takes milliseconds, so the time is rounded up: 1500 us become 2 ms, and 1 us becomes 1
    // ms instead of no wait at all.
    const int ready = ::poll(&entry, 1, static_cast<int>((us + 999) / 1000));
    if (ready > 0) return kReady;
    if (ready == 0) return kTimedOut;
    if (errno == EINTR) return kInterrupted;
    // poll reports through errno, so a Winsock code is set for ReportError, which would otherwise
    // print the result of some earlier call.
    qmwinsock::WSASetLastError(qmwinsock::WSAEINVAL);
    ReportError();
    return kWaitError;
  }
  fd_set set;
  FD_ZERO(&set);
  FD_SET(m_Socket, &set);
  // Splits the time into seconds and the rest: 1500000 us become 1 s and 500000 us.
  const timeval timeout{us / 1000000, us % 1000000};
  const int ready = qmwinsock::select(0, nMode == kWaitRead ? &set : nullptr, nMode == kWaitWrite ? &set : nullptr,
                                      nullptr, &timeout);
  if (ready > 0) return kReady;
  if (ready == 0) return kTimedOut;
  if (qmwinsock::WSAGetLastError() == qmwinsock::WSAEINTR) return kInterrupted;
  ReportError();
  return kWaitError;
}

// Reads the thread's last error, so it must run before another socket call can replace it.
void Socket::ReportError() {
  std::printf("Socket error is:%d\n", qmwinsock::WSAGetLastError());
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Udp

Udp::Udp(int nDatagramSize) : Socket(nDatagramSize), m_bConnected(0) {}

bool Udp::ParseEndpoint(const char* pszAddress, int nPort, in_addr* pAddress, bool* pBroadcast) {
  if (!ParseAddress(pszAddress, pAddress, pBroadcast)) {
    ReportError();
    return false;
  }
  if (!IsPort(nPort)) {
    qmwinsock::WSASetLastError(qmwinsock::WSAEINVAL);
    ReportError();
    return false;
  }
  return true;
}

Udp::~Udp() = default;

int Udp::Open(const char* pszAddress, int nPort) {
  if (m_bOpen) return 0;
  m_bOpen = 0;
  m_bConnected = 0;
  // An Open that failed after creating the socket leaves the handle with m_bOpen at 0. It is
  // closed here on the next try, or by the destructor.
  Socket::Close();

  in_addr address{};
  bool broadcast = false;
  if (!ParseEndpoint(pszAddress, nPort, &address, &broadcast)) return 0;

  m_Socket = qmwinsock::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (m_Socket == qmwinsock::INVALID_SOCKET) {
    ReportError();
    return 0;
  }
  // WaitReady does the waiting. A non-blocking socket keeps send and recv from hanging when the
  // readiness has gone by the time they run. SO_REUSEADDR has to be set before bind to have an
  // effect on it.
  unsigned long nonBlocking = 1;
  if (qmwinsock::ioctlsocket(m_Socket, FIONBIO, &nonBlocking) != 0 ||
      SetIntOption(m_Socket, SOL_SOCKET, SO_RCVBUF, kSocketBufferBytes) != 0 ||
      SetIntOption(m_Socket, SOL_SOCKET, SO_SNDBUF, kSocketBufferBytes) != 0 ||
      SetIntOption(m_Socket, SOL_SOCKET, SO_REUSEADDR, 1) != 0 ||
      SetIntOption(m_Socket, IPPROTO_IP, IP_MULTICAST_TTL, kMulticastTtl) != 0) {
    ReportError();
    return 0;
  }

  if (IsClassD(address) || broadcast) address.s_addr = INADDR_ANY;
  m_LocalAddress = MakeAddress(address, nPort);
  if (qmwinsock::bind(m_Socket, reinterpret_cast<const sockaddr*>(&m_LocalAddress), sizeof(m_LocalAddress)) != 0) {
    ReportError();
    return 0;
  }
  // Reads back what bind really chose, such as the port when nPort was 0.
  int length = sizeof(m_LocalAddress);
  if (qmwinsock::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&m_LocalAddress), &length) != 0) {
    ReportError();
    return 0;
  }

  // Takes the text again because address may have been replaced by INADDR_ANY. m_bOpen is set only
  // after this, so a half-prepared socket refuses Send and Receive.
  if (!SetMulticastOptions(pszAddress)) return 0;
  m_bOpen = 1;
  return 1;
}

int Udp::Connect(const char* pszAddress, int nPort, int nMode) {
  if (!m_bOpen) return 0;
  in_addr address{};
  bool broadcast = false;
  if (!ParseEndpoint(pszAddress, nPort, &address, &broadcast)) return 0;
  if (!SetMulticastOptions(pszAddress)) return 0;
  // Any other mode ends after the multicast and broadcast options; the remote address and
  // m_bConnected stay as they were, so SendData is not enabled.
  if (nMode != kSendMode) return 1;

  m_RemoteAddress = MakeAddress(address, nPort);
  // For a datagram socket this sends nothing. It fixes the destination for send and limits
  // reception to datagrams from that peer.
  if (qmwinsock::connect(m_Socket, reinterpret_cast<const sockaddr*>(&m_RemoteAddress), sizeof(m_RemoteAddress)) !=
      0) {
    ReportError();
    return 0;
  }
  m_bConnected = 1;
  return 1;
}

int Udp::ReceiveData(BYTE* pBuffer, int nSize, long lTimeoutUs) {
  if (!m_bOpen || nSize <= 0) return -1;
  return Receive(pBuffer, std::min(nSize, kMaxDatagramBytes), lTimeoutUs);
}

// Needs an earlier Connect in kSendMode, because Send passes no destination.
int Udp::SendData(const BYTE* pData, int nLength, long lTimeoutUs) {
  // A datagram longer than 16 bits can count is refused whole, not cut.
  if (!m_bOpen || !m_bConnected || nLength <= 0 || nLength > kMaxDatagramBytes) return -1;
  return Send(pData, nLength, lTimeoutUs);
}

int Udp::SetMulticastOptions(const char* pszAddress) {
  in_addr address{};
  bool broadcast = false;
  if (!ParseAddress(pszAddress, &address, &broadcast)) {
    ReportError();
    return 0;
  }
  if (IsClassD(address)) {
    ip_mreq membership{};
    membership.imr_multiaddr = address;
    // Leaves the choice of the interface for the group to the system.
    membership.imr_interface.s_addr = INADDR_ANY;
    if (SetIntOption(m_Socket, IPPROTO_IP, IP_MULTICAST_LOOP, 1) != 0 ||
        qmwinsock::setsockopt(m_Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                              sizeof(membership)) != 0) {
      ReportError();
      return 0;
    }
  }
  // The system refuses to send to the broadcast address without this option. A plain unicast
  // address skips both blocks and gives 1.
  if (broadcast && SetIntOption(m_Socket, SOL_SOCKET, SO_BROADCAST, 1) != 0) {
    ReportError();
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Rtp

Rtp::Rtp(int nDatagramSize) : Udp(nDatagramSize), m_wSequence(0) {}

Rtp::~Rtp() = default;

int Rtp::ReceivePacket(BYTE* pBuffer, uint16_t wLength, BYTE* pPayloadType, uint16_t* pSequence,
                       uint32_t* pTimeStamp, uint32_t* pSsrc, long lTimeoutUs) {
  if (pBuffer == nullptr) return -1;
  // Widened before adding, so a wLength near 65535 does not wrap; ReceiveData still caps the
  // request at 65535.
  const DWORD wanted = static_cast<DWORD>(wLength) + kHeaderBytes;
  if (!m_Datagram.Reserve(wanted)) return -1;
  m_Datagram.Clear();
  const int received = ReceiveData(m_Datagram.Data(), static_cast<int>(wanted), lTimeoutUs);
  if (received == 0) return 0;  // the wait ended without a datagram
  // Catches both the -1 of a failed receive and a datagram too short for ParseHeader, which has no
  // length to check.
  if (received < kHeaderBytes) return -1;
  m_Datagram.SetLength(static_cast<DWORD>(received));
  BYTE payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timeStamp = 0;
  uint32_t ssrc = 0;
  if (!ParseHeader(m_Datagram.Data(), &payloadType, &sequence, &timeStamp, &ssrc)) return -1;
  const int payload = std::min(received - kHeaderBytes, static_cast<int>(wLength));
  if (payload > 0) std::memcpy(pBuffer, m_Datagram.Data() + kHeaderBytes, static_cast<size_t>(payload));
  // The optional outputs are written only after the header was accepted; on failure they keep the
  // caller's values.
  if (pPayloadType != nullptr) *pPayloadType = payloadType;
  if (pSequence != nullptr) *pSequence = sequence;
  if (pTimeStamp != nullptr) *pTimeStamp = timeStamp;
  if (pSsrc != nullptr) *pSsrc = ssrc;
  return payload;
}

int Rtp::SendPacket(const BYTE* pData, uint16_t wLength, BYTE byPayloadType, uint32_t dwTimeStamp, uint32_t dwSsrc,
                    int bMarker, long lTimeoutUs) {
  if (!BuildPacket(pData, wLength, byPayloadType, dwTimeStamp, dwSsrc, bMarker)) return -1;
  const int sent = SendData(m_Datagram.Data(), static_cast<int>(m_Datagram.Length()), lTimeoutUs);
  // Returns payload bytes without the header. A timeout, which Send gives as 0, becomes -1 here.
  return sent > kHeaderBytes - 1 ? sent - kHeaderBytes : -1;
}

int Rtp::BuildPacket(const BYTE* pData, uint16_t wLength, BYTE byPayloadType, uint32_t dwTimeStamp, uint32_t dwSsrc,
                     int bMarker) {
  if (!m_Datagram.Reserve(static_cast<DWORD>(wLength) + kHeaderBytes)) return 0;
  m_Datagram.Clear();
  BYTE* p = m_Datagram.Data();
  // Version 2 with no padding, extension or contributing sources. ParseHeader accepts only this
  // value, so the payload begins right behind the fixed header.
  p[0] = 0x80;
  // The marker is the top bit: type 33 (0x21) with a marker is stored as 0xA1.
  p[1] = static_cast<BYTE>(bMarker ? (byPayloadType | 0x80) : byPayloadType);
  p[2] = static_cast<BYTE>(m_wSequence >> 8);
  p[3] = static_cast<BYTE>(m_wSequence);
  for (int i = 0; i < 4; ++i) {
    // Most significant byte first, with shifts 24, 16, 8 and 0: 0x01020304 is stored as 01 02 03
    // 04.
    p[4 + i] = static_cast<BYTE>(dwTimeStamp >> (24 - 8 * i));
    p[8 + i] = static_cast<BYTE>(dwSsrc >> (24 - 8 * i));
  }
  // Counts packets built, not packets sent, and wraps from 65535 to 0.
  ++m_wSequence;
  // Append writes behind the current length, so the header must be counted first. Append refuses a
  // null or empty payload, which makes the whole build fail.
  m_Datagram.SetLength(kHeaderBytes);
  return m_Datagram.Append(pData, wLength);
}

int Rtp::ParseHeader(const BYTE* pBytes, BYTE* pPayloadType, uint16_t* pSequence, uint32_t* pTimeStamp,
                     uint32_t* pSsrc) {
  if (pBytes == nullptr || pBytes[0] != 0x80) return 0;
  auto word32 = [](const BYTE* q) {
    return (static_cast<uint32_t>(q[0]) << 24) | (static_cast<uint32_t>(q[1]) << 16) |
           (static_cast<uint32_t>(q[2]) << 8) | q[3];
  };
  // The byte is passed on whole, including the marker bit: type 33 with a marker arrives as 161.
  if (pPayloadType != nullptr) *pPayloadType = pBytes[1];
  if (pSequence != nullptr) *pSequence = static_cast<uint16_t>((pBytes[2] << 8) | pBytes[3]);
  if (pTimeStamp != nullptr) *pTimeStamp = word32(pBytes + 4);
  if (pSsrc != nullptr) *pSsrc = word32(pBytes + 8);
  return 1;
}

// ---------------------------------------------------------------------------
// The host's addresses

int GetLocalIPList(std::vector<std::string>& addresses) {
  if (const std::vector<std::string>* pOverride = g_localIPListOverride.load()) {
    // Addresses are added behind what the caller's vector already holds, here and in the lookup
    // below.
    addresses.insert(addresses.end(), pOverride->begin(), pOverride->end());
    return pOverride->empty() ? 0 : 1;
  }
  // Takes its own Winsock reference, so the function works without any Socket object alive.
  qmwinsock::WSADATA data;
  if (qmwinsock::WSAStartup(qmwinsock::MakeWord(2, 2), &data) != 0) {
    std::printf("GetLocalIPList\t: WSAStartup failed !\n");
    std::fflush(stdout);
    return 0;
  }
  int result = 0;
  char name[256] = {};
  if (qmwinsock::gethostname(name, sizeof(name)) != 0) {
    std::printf("Socket\t: Gethostname failed, Error code: %d\n", qmwinsock::WSAGetLastError());
    std::fflush(stdout);
  } else if (const hostent* pHost = qmwinsock::gethostbyname(name)) {
    for (char** p = pHost->h_addr_list; p != nullptr && *p != nullptr; ++p) {
      in_addr address{};
      std::memcpy(&address, *p, sizeof(address));
      // inet_ntoa reuses its result buffer, so the text is copied into a string before the next
      // round.
      addresses.emplace_back(qmwinsock::inet_ntoa(address));
      result = 1;
    }
  }
  // Both the failed and the successful lookup come through here, which balances the WSAStartup
  // above.
  qmwinsock::WSACleanup();
  return result;
}

namespace qm::ts::testing {
// A null pointer brings back the real lookup; an empty list makes GetLocalIPList return 0.
void SetLocalIPListOverride(const std::vector<std::string>* pAddresses) { g_localIPListOverride.store(pAddresses); }
}  // namespace qm::ts::testing
