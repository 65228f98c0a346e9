#include "sdk/ts/TsOverIpCapture.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win/Afx.h"
#include "platform/win/ThreadName.h"
#include "platform/winsock/Winsock.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/CirBuffer.h"
#include "sdk/ts/DatagramSocket.h"
#include "sdk/ts/ThreadEnd.h"

namespace {

constexpr int kSocketBufferAsked = 1310720;
constexpr BYTE kSyncByte = 0x47;

bool IsClassD(uint32_t hostOrder) { return (hostOrder >> 28) == 0xE; }

// Dotted IPv4 text (the limited broadcast address included, when given as
// such) or a name that resolves to an IPv4 address; the address in host
// order. Text that is neither is refused: read as 255.255.255.255 it would
// make the socket a broadcast one.
bool ResolveAddress(const std::string& text, uint32_t* pHostOrder) {
  if (text.empty()) return false;
  if (text == "255.255.255.255") {
    *pHostOrder = 0xFFFFFFFFu;
    return true;
  }
  const uint32_t parsed = qmwinsock::inet_addr(text.c_str());
  if (parsed != 0xFFFFFFFFu) {
    *pHostOrder = ntohl(parsed);
    return true;
  }
  const hostent* host = qmwinsock::gethostbyname(text.c_str());
  if (!host || host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list || !host->h_addr_list[0])
    return false;
  uint32_t network = 0;
  memcpy(&network, host->h_addr_list[0], 4);
  *pHostOrder = ntohl(network);
  return true;
}

}  // namespace

CTsOverIpCapture::CTsOverIpCapture()
    : m_nOwnSocket(-1),
      m_strAddress(kDefaultAddress),
      m_dwPort(kDefaultPort),
      m_dwReserved(0),
      m_dwPacketLength(188),
      m_dwPendingPacketLength(188),
      m_bRtp(0),
      m_bReservedFlag(0),
      m_bStopped(1),
      m_hReceiveThread(nullptr),
      m_pReceiveRing(nullptr),
      m_pUdp(nullptr),
      m_pRtp(nullptr),
      m_dwLocalPort(0),
      m_dwDroppedDatagrams(0),
      m_dwReceiveErrors(0) {
  InitializeCriticalSection(&m_csLock);
  InitializeCriticalSection(&m_csRing);
}

CTsOverIpCapture::~CTsOverIpCapture() {
  Stop();
  delete m_pReceiveRing;
  m_pReceiveRing = nullptr;
  DeleteCriticalSection(&m_csRing);
  DeleteCriticalSection(&m_csLock);
}

void CTsOverIpCapture::SetAddress(const wchar_t* pszAddress) {
  std::string narrow = pszAddress ? CString(pszAddress).ToUtf8() : std::string();
  if (narrow.size() > kMaxAddressBytes) narrow.resize(kMaxAddressBytes);
  m_strAddress = narrow;
}

int CTsOverIpCapture::SetParameter(const wchar_t* pszAddress, DWORD dwPort, DWORD dwReserved, DWORD dwPacketLength,
                                   DWORD dwRtp, DWORD dwReservedFlag) {
  if (dwPacketLength != 188 && dwPacketLength != 204) {
    g_LogFile.WriteFormat("CTsOverIpCapture::SetParameter  packet length %u refused\n", dwPacketLength);
    return 0;
  }
  EnterCriticalSection(&m_csLock);
  SetAddress(pszAddress);
  SetPort(dwPort);
  m_dwReserved = dwReserved;
  // The ring is read in whole packets of its length: a running receiver
  // keeps its length, and the next Start takes this one.
  m_dwPendingPacketLength = dwPacketLength;
  if (m_bStopped.load()) m_dwPacketLength = dwPacketLength;
  if (dwRtp)
    EnableRtp();
  else
    DisableRtp();
  if (dwReservedFlag)
    SetReservedFlag();
  else
    ClearReservedFlag();
  LeaveCriticalSection(&m_csLock);
  return 1;
}

int CTsOverIpCapture::Start() {
  if (!m_bStopped.load()) return 1;
  {
    qmwin::CriticalSectionLock ringLock(&m_csRing);
    if (!m_pReceiveRing) {
      CCirBuffer* ring = new (std::nothrow) CCirBuffer(kRingBytes);
      if (!ring || ring->GetFreeBytes() != kRingBytes) {
        delete ring;
        g_LogFile.WriteFormat("CTsOverIpCapture::Start  no receive ring\n");
        return 0;
      }
      m_pReceiveRing = ring;
    }
    // Stopped, the ring is empty: the length set last applies from here on.
    m_dwPacketLength = m_dwPendingPacketLength.load();
  }

  EnterCriticalSection(&m_csLock);
  const std::string address = m_strAddress;
  const DWORD port = m_dwPort;
  const DWORD rtp = m_bRtp;
  LeaveCriticalSection(&m_csLock);
  const DWORD length = m_dwPacketLength.load();

  uint32_t hostOrder = 0;
  if (!ResolveAddress(address, &hostOrder)) {
    g_LogFile.WriteFormat("CTsOverIpCapture::Start  \"%s\" is no IPv4 address and no host name\n", address.c_str());
    return 0;
  }
  if (port == 0 || port > 65535) {
    g_LogFile.WriteFormat("CTsOverIpCapture::Start  port %u refused\n", port);
    return 0;
  }

  m_LocalAddresses.clear();
  if (!GetLocalIPList(m_LocalAddresses) || m_LocalAddresses.empty()) {
    printf("No ip address!\n");
    fflush(stdout);
    g_LogFile.WriteFormat("CTsOverIpCapture::Start  no local IP address\n");
    return 0;
  }
  m_dwLocalPort = port;
  m_strLocalAddress = m_LocalAddresses.front();

  // A socket bound to one of the host's addresses only gets datagrams sent to
  // that address; a group's or the broadcast address's datagrams need the
  // socket bound to every local address (the socket layer binds such an
  // address to INADDR_ANY).
  const bool anyLocal = IsClassD(hostOrder) || hostOrder == 0xFFFFFFFFu;
  const std::string bindAddress = anyLocal ? address : m_strLocalAddress;
  const int datagramBytes = static_cast<int>(kPacketsPerDatagram * length);
  Udp* socket = nullptr;
  if (rtp) {
    m_pRtp = new (std::nothrow) Rtp(datagramBytes);
    socket = m_pRtp;
  } else {
    m_pUdp = new (std::nothrow) Udp(datagramBytes);
    socket = m_pUdp;
  }
  if (!socket) {
    g_LogFile.WriteFormat("CTsOverIpCapture::Start  no socket object\n");
    return 0;
  }
  if (!socket->Open(bindAddress.c_str(), static_cast<int>(m_dwLocalPort))) {
    g_LogFile.WriteFormat("CTsOverIpCapture::Start  the socket cannot be opened on %s:%u\n", bindAddress.c_str(),
                          m_dwLocalPort);
    CloseSockets();
    return 0;
  }
  // Opened on a group or the broadcast address, the socket has its options
  // already (a second membership of the same group is refused); otherwise
  // the receive mode applies the options for the address and stays
  // unconnected.
  if (!anyLocal && !socket->Connect(address.c_str(), static_cast<int>(port), Udp::kReceiveMode)) {
    g_LogFile.WriteFormat("CTsOverIpCapture::Start  the socket cannot receive from %s:%u\n", address.c_str(), port);
    CloseSockets();
    return 0;
  }
  // Linux may grant less than asked; the value read back is the kernel's.
  int granted = 0;
  int grantedSize = sizeof granted;
  if (qmwinsock::getsockopt(socket->Handle(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted),
                            &grantedSize) != 0)
    granted = -1;
  g_LogFile.WriteFormat("CTsOverIpCapture::Start  %s %s:%u on %s, %u-byte packets, receive buffer %d bytes (%d asked)\n",
                        rtp ? "RTP" : "UDP", address.c_str(), port, bindAddress.c_str(), length, granted,
                        kSocketBufferAsked);

  m_dwDroppedDatagrams = 0;
  m_dwReceiveErrors = 0;
  m_bStopped = 0;
  m_hReceiveThread = CreateThread(nullptr, 0, ReceiveThreadProc, this, 0, nullptr);
  if (!m_hReceiveThread) {
    m_bStopped = 1;
    g_LogFile.WriteFormat("CTsOverIpCapture::Start  no receive thread\n");
    CloseSockets();
    return 0;
  }
  return 1;
}

int CTsOverIpCapture::Stop() {
  if (m_bStopped.load()) return 1;
  m_bStopped = 1;
  WaitThreadEnd(&m_hReceiveThread);
  CloseSockets();
  // The receive thread has ended; the reader may still be in ReadPackets.
  qmwin::CriticalSectionLock ringLock(&m_csRing);
  if (m_pReceiveRing) m_pReceiveRing->Clear();
  return 1;
}

void CTsOverIpCapture::CloseSockets() {
  delete m_pUdp;
  m_pUdp = nullptr;
  delete m_pRtp;
  m_pRtp = nullptr;
}

int CTsOverIpCapture::GetPacketCount(DWORD* pdwCount) {
  if (!pdwCount) return 0;
  *pdwCount = 0;
  qmwin::CriticalSectionLock ringLock(&m_csRing);
  if (!m_pReceiveRing) return 0;
  *pdwCount = m_pReceiveRing->GetStoredBytes() / m_dwPacketLength.load();
  return 1;
}

int CTsOverIpCapture::ReadPackets(BYTE* pDestination, DWORD dwCount) {
  if (!pDestination || dwCount == 0) return 0;
  qmwin::CriticalSectionLock ringLock(&m_csRing);
  if (!m_pReceiveRing) return 0;
  const DWORD length = m_dwPacketLength.load();
  if (dwCount > kRingBytes / length) return 0;
  return m_pReceiveRing->Read(pDestination, dwCount * length);
}

// ---- the receive thread ----

DWORD CTsOverIpCapture::ReceiveThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts ip recv");
  return static_cast<CTsOverIpCapture*>(pParameter)->ReceiveThread();
}

int CTsOverIpCapture::IsWholePackets(const BYTE* pData, int nBytes, DWORD dwPacketLength) {
  if (nBytes <= 0 || static_cast<DWORD>(nBytes) % dwPacketLength != 0) return 0;
  const DWORD packets = static_cast<DWORD>(nBytes) / dwPacketLength;
  if (packets > kPacketsPerDatagram) return 0;
  for (DWORD i = 0; i < packets; ++i)
    if (pData[i * dwPacketLength] != kSyncByte) return 0;
  return 1;
}

void CTsOverIpCapture::CountDrop(int nBytes) {
  const DWORD dropped = ++m_dwDroppedDatagrams;
  if (dropped == 1 || dropped % kDropReport == 0)
    g_LogFile.WriteFormat("CTsOverIpCapture  datagram of %d bytes dropped (not 1 to 7 whole %u-byte packets), %u in all\n",
                          nBytes, m_dwPacketLength.load(), dropped);
}

DWORD CTsOverIpCapture::ReceiveThread() {
  const DWORD length = m_dwPacketLength.load();
  // Room for one packet more than a datagram carries: a longer datagram
  // comes in with more than seven packets' bytes and is refused, not cut to
  // seven packets.
  const DWORD room = (kPacketsPerDatagram + 1) * length;
  std::vector<BYTE> buffer(room);
  while (!m_bStopped.load()) {
    if (m_pReceiveRing->GetFreeBytes() / length <= kPacketsPerDatagram) {
      Sleep(1);
      continue;
    }
    int n = 0;
    if (m_pRtp)
      n = m_pRtp->ReceivePacket(buffer.data(), static_cast<uint16_t>(room), nullptr, nullptr, nullptr, nullptr,
                                kReceiveWaitUs);
    else
      n = m_pUdp->ReceiveData(buffer.data(), static_cast<int>(room), kReceiveWaitUs);
    if (n < 0) {
      ++m_dwReceiveErrors;
      Sleep(1);
      continue;
    }
    if (n == 0) continue;  // the wait ended without a datagram
    if (!IsWholePackets(buffer.data(), n, length)) {
      CountDrop(n);
      continue;
    }
    // At least eight packets' room was free and this thread alone writes.
    m_pReceiveRing->Write(buffer.data(), static_cast<DWORD>(n));
  }
  return 0;
}
