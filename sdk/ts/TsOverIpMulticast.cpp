/*
 * Sends transport-stream packets over IP as UDP or RTP datagrams of seven packets each. A caller
 * stores destination and format, starts the sender and queues packets; a send thread takes them
 * out in sevens and hands each datagram to whichever of three socket objects Start opened.
 * Parameters sit under a lock and are copied at Start, so a change made during a run applies to
 * the next one. The queue outlives a Stop, while the sockets, the Winsock reference and the thread
 * belong to one run.
 */
#include "sdk/ts/TsOverIpMulticast.h"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/win/Afx.h"
#include "platform/win/ThreadName.h"
#include "platform/winsock/Winsock.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/DatagramSocket.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/UdpSender.h"
#include "sdk/ts/ThreadEnd.h"

namespace {

// Multicast is decided by the first octet alone, in host order: 224 and 239 pass, 223 and 240 do
// not.
bool IsClassD(const in_addr& address) {
  const uint32_t first = ntohl(address.s_addr) >> 24;
  return first >= 224 && first <= 239;
}

// The buffer starts zeroed, so a failed inet_ntop gives an empty string.
std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace

// Start may run without an earlier SetParameter, so m_bClassD = 1 has to agree with the class of
// kDefaultAddress; only SetAddress works it out anew.
CTsOverIpMulticast::CTsOverIpMulticast()
    : m_nOwnSocket(-1),
      m_strAddress(kDefaultAddress),
      m_dwPort(kDefaultPort),
      m_dwReserved(0),
      m_dwPacketLength(188),
      m_bRtp(0),
      m_bReservedFlag(0),
      m_bStopped(1),
      m_hSendThread(nullptr),
      m_pSendQueue(nullptr),
      m_pUdpSocket(nullptr),
      m_pRtpSocket(nullptr),
      m_pUdpSender(nullptr),
      m_dwDatagramBytes(kPacketsPerDatagram * 188),
      m_dwLocalPort(0),
      m_bClassD(1),
      m_dwRunPacketLength(188),
      m_bWinsockStarted(0),
      m_bFailureLogged(0),
      m_ullPacketsTaken(0),
      m_ullDatagramsSent(0),
      m_ullSendFailures(0) {
  InitializeCriticalSection(&m_csLock);
}

CTsOverIpMulticast::~CTsOverIpMulticast() {
  // The send thread uses the queue and must have ended before the queue is deleted.
  Stop();
  delete m_pSendQueue;
  DeleteCriticalSection(&m_csLock);
}

// The caller holds m_csLock, so that Start cannot copy a new address with the old class flag.
void CTsOverIpMulticast::SetAddress(const std::string& address, const in_addr& parsed) {
  m_strAddress = address;
  m_bClassD = IsClassD(parsed) ? 1 : 0;
}

// Every check comes before the first store, so a refused call leaves the earlier parameters whole.
// The address is cut to kMaxAddressBytes before it is parsed, which means the text checked is the
// text stored. Parsing may have to look up a host name and is done outside the lock.
int CTsOverIpMulticast::SetParameter(const wchar_t* pszAddress, DWORD dwPort, DWORD dwReserved,
                                     DWORD dwPacketLength, DWORD dwRtp, DWORD dwReservedFlag) {
  if (dwPacketLength != 188 && dwPacketLength != 204) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::SetParameter  packet length %u refused\n", dwPacketLength);
    return 0;
  }
  std::string address = pszAddress ? CString(pszAddress).ToUtf8() : std::string();
  if (address.size() > kMaxAddressBytes) address.resize(kMaxAddressBytes);
  // Text that is not an address must not become the broadcast address.
  in_addr parsed{};
  if (!CUDPSender::ParseAddress(address.c_str(), &parsed)) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::SetParameter  \"%s\" is not an IPv4 address or a known host\n",
                          address.c_str());
    return 0;
  }
  if (dwPort == 0 || dwPort > 65535) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::SetParameter  port %u refused\n", dwPort);
    return 0;
  }
  EnterCriticalSection(&m_csLock);
  SetAddress(address, parsed);
  SetPort(dwPort);
  m_dwReserved = dwReserved;
  m_dwPacketLength = dwPacketLength;
  if (dwRtp)
    EnableRtp();
  else
    DisableRtp();
  if (dwReservedFlag)
    SetReservedFlag();
  else
    ClearReservedFlag();
  // 7 x 188 = 1316 bytes, or 7 x 204 = 1428.
  m_dwDatagramBytes = kPacketsPerDatagram * dwPacketLength;
  LeaveCriticalSection(&m_csLock);
  return 1;
}

// Gives the length last set, not that of the run: after a change from 188 to 204 during a run this
// returns 204, while WritePackets keeps stepping by 188 until the next Start.
DWORD CTsOverIpMulticast::PacketLength() {
  EnterCriticalSection(&m_csLock);
  const DWORD length = m_dwPacketLength;
  LeaveCriticalSection(&m_csLock);
  return length;
}

// Plain UDP to a unicast peer goes through CUDPSender; a multicast group or RTP takes a Udp or Rtp
// socket. On success exactly one of the three pointers is set, and SendDatagram chooses by that.
// On failure none is left. Start must have set m_dwRunPacketLength before the call, as the
// socket's datagram size comes from it.
bool CTsOverIpMulticast::OpenSockets(const std::string& address, DWORD port, int rtp, int classD, in_addr* pPeer) {
  in_addr& peer = *pPeer;
  if (!CUDPSender::ParseAddress(address.c_str(), &peer)) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::Start  \"%s\" is not an IPv4 address or a known host\n",
                          address.c_str());
    return false;
  }
  // The numeric form is passed on, so every later step uses the one address resolved here.
  const std::string dotted = Dotted(peer);
  if (!classD && !rtp) {
    m_pUdpSender = new CUDPSender;
    // Success is 0 here, whereas Open and Connect below report failure with a zero result.
    if (m_pUdpSender->SetDestination(dotted.c_str(), static_cast<int>(port)) != 0) {
      g_LogFile.WriteFormat("CTsOverIpMulticast::Start  no sender to %s:%u\n", dotted.c_str(), port);
      DeleteSockets();
      return false;
    }
    return true;
  }
  std::string local;
  if (classD) {
    // The group is joined and sent to from the host's first address.
    m_LocalAddresses.clear();
    if (!GetLocalIPList(m_LocalAddresses) || m_LocalAddresses.empty()) {
      std::printf("No ip address!\n");
      std::fflush(stdout);
      g_LogFile.WriteFormat("CTsOverIpMulticast::Start  the host has no IPv4 address\n");
      return false;
    }
    local = m_LocalAddresses.front();
    m_strLocalAddress = local;
  } else {
    // A unicast peer: the system picks the source address of its route.
    local = "0.0.0.0";
  }
  m_dwLocalPort = 0;
  Udp* socket = nullptr;
  const int datagram = static_cast<int>(kPacketsPerDatagram * m_dwRunPacketLength.load());
  if (rtp) {
    m_pRtpSocket = new Rtp(datagram);
    socket = m_pRtpSocket;
  } else {
    m_pUdpSocket = new Udp(datagram);
    socket = m_pUdpSocket;
  }
  if (!socket->Open(local.c_str(), 0)) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::Start  the socket does not open on %s\n", local.c_str());
    DeleteSockets();
    return false;
  }
  if (!socket->Connect(dotted.c_str(), static_cast<int>(port), Udp::kSendMode)) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::Start  the socket does not connect to %s:%u\n", dotted.c_str(), port);
    DeleteSockets();
    return false;
  }
  return true;
}

void CTsOverIpMulticast::DeleteSockets() {
  delete m_pUdpSocket;
  m_pUdpSocket = nullptr;
  delete m_pRtpSocket;
  m_pRtpSocket = nullptr;
  delete m_pUdpSender;
  m_pUdpSender = nullptr;
}

int CTsOverIpMulticast::Start() {
  if (!m_bStopped.load()) return 1;
  EnterCriticalSection(&m_csLock);
  const std::string address = m_strAddress;
  const DWORD port = m_dwPort;
  const DWORD length = m_dwPacketLength;
  const int rtp = m_bRtp ? 1 : 0;
  const int classD = m_bClassD;
  LeaveCriticalSection(&m_csLock);
  // Made once and kept until the destructor, so later runs reuse it.
  if (!m_pSendQueue) {
    m_pSendQueue = CLockedRingBuffer::New(kQueuePackets, kQueueElementBytes);
    if (!m_pSendQueue) {
      g_LogFile.WriteFormat("CTsOverIpMulticast::Start  no memory for the send queue\n");
      return 0;
    }
  }
  // What a writer put in after the last run is not part of this one.
  EmptyQueue();
  // Fixed for the whole run: OpenSockets, WritePackets and the send thread must all use the same
  // length, whatever SetParameter stores meanwhile.
  m_dwRunPacketLength = length;
  qmwinsock::WSADATA data{};
  if (qmwinsock::WSAStartup(qmwinsock::MakeWord(2, 2), &data) != 0) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::Start  Winsock does not start (error %d)\n",
                          qmwinsock::WSAGetLastError());
    return 0;
  }
  // Each successful WSAStartup needs one WSACleanup; the flag tells Stop that one is owed.
  m_bWinsockStarted = 1;
  in_addr parsed{};
  if (!OpenSockets(address, port, rtp, classD, &parsed)) {
    qmwinsock::WSACleanup();
    m_bWinsockStarted = 0;
    return 0;
  }
  m_strRunDestination = Dotted(parsed) + ":" + std::to_string(port);
  m_bFailureLogged = 0;
  // Cleared before the thread is created, because SendThread tests it first and would return at
  // once. The destination text is also ready by then, so the thread can read it without the lock.
  m_bStopped = 0;
  m_hSendThread = CreateThread(nullptr, 0, SendThreadProc, this, 0, nullptr);
  if (!m_hSendThread) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::Start  the send thread does not start\n");
    m_bStopped = 1;
    DeleteSockets();
    qmwinsock::WSACleanup();
    m_bWinsockStarted = 0;
    return 0;
  }
  return 1;
}

int CTsOverIpMulticast::Stop() {
  if (m_bStopped.load()) return 1;
  m_bStopped = 1;
  // Until the thread has ended it may be reading the queue or sending on a socket, so emptying and
  // deleting come after this wait. Packets still queued are discarded, not sent.
  WaitThreadEnd(&m_hSendThread);
  EmptyQueue();
  if (m_nOwnSocket != -1) {
    qmwinsock::closesocket(m_nOwnSocket);
    m_nOwnSocket = -1;
  }
  DeleteSockets();
  if (m_bWinsockStarted) qmwinsock::WSACleanup();
  m_bWinsockStarted = 0;
  return 1;
}

void CTsOverIpMulticast::EmptyQueue() {
  if (!m_pSendQueue) return;
  DWORD filled = 0, beforeWrap = 0;
  m_pSendQueue->GetFillCount(&filled, &beforeWrap);
  // The read position moves past the held packets in at most two runs.
  if (beforeWrap && beforeWrap < filled) {
    // With 100 packets held and 30 of them before the wrap, this moves 30 and the call below 70;
    // without a wrap the call below moves them all.
    m_pSendQueue->AdvanceRead(beforeWrap);
    filled -= beforeWrap;
  }
  m_pSendQueue->AdvanceRead(filled);
}

DWORD CTsOverIpMulticast::QueuedPackets() const {
  if (!m_pSendQueue) return 0;
  DWORD filled = 0;
  m_pSendQueue->GetFillCount(&filled, nullptr);
  return filled;
}

int CTsOverIpMulticast::GetFreePacketCount(DWORD* pdwCount) {
  if (!pdwCount) return 0;
  *pdwCount = 0;
  // A stopped sender returns 0, while a full queue returns 1 with a count of 0.
  if (m_bStopped.load() || !m_pSendQueue) return 0;
  DWORD free = 0;
  if (!m_pSendQueue->GetFreeCount(&free, nullptr)) return 0;
  *pdwCount = free;
  return 1;
}

// All or nothing: when the queue has fewer than dwCount free places, no packet is taken. The
// source holds packets back to back at the run's length.
int CTsOverIpMulticast::WritePackets(const BYTE* pSource, DWORD dwCount) {
  if (!pSource || dwCount == 0 || m_bStopped.load() || !m_pSendQueue) return 0;
  const DWORD length = m_dwRunPacketLength.load();
  DWORD free = 0;
  if (!m_pSendQueue->GetFreeCount(&free, nullptr) || dwCount > free) return 0;
  if (m_pSendQueue->WritePackets(pSource, dwCount * length, length) != 0) return 0;
  // Counts packets accepted into the queue, sent or not; Start does not reset it.
  m_ullPacketsTaken += dwCount;
  return 1;
}

DWORD CTsOverIpMulticast::SendThreadProc(LPVOID pParameter) {
  qmwin::NameCurrentThread("qm ts ip send");
  return static_cast<CTsOverIpMulticast*>(pParameter)->SendThread();
}

DWORD CTsOverIpMulticast::SendThread() {
  const DWORD length = m_dwRunPacketLength.load();
  const DWORD bytes = kPacketsPerDatagram * length;
  std::vector<BYTE> datagram(bytes);
  while (!m_bStopped.load()) {
    DWORD filled = 0;
    // With 7 packets held the thread sleeps, with 8 it sends 7 and keeps 1. The last packets of a
    // stream therefore wait until more arrive or Stop discards them.
    m_pSendQueue->GetFillCount(&filled, nullptr);
    // Seven packets go once the eighth is queued.
    if (filled <= kPacketsPerDatagram) {
      Sleep(1);
      continue;
    }
    if (m_pSendQueue->ReadPackets(datagram.data(), bytes, length, 0) != 0) {
      Sleep(1);
      continue;
    }
    if (SendDatagram(datagram.data(), bytes)) {
      ++m_ullDatagramsSent;
      continue;
    }
    // The packets have already left the queue, so a failed datagram is lost and not retried. Each
    // failure is counted, but only the first of a run is logged, which keeps a dead destination
    // from flooding the log.
    ++m_ullSendFailures;
    if (!m_bFailureLogged) {
      m_bFailureLogged = 1;
      g_LogFile.WriteFormat("CTsOverIpMulticast::SendThread  a datagram to %s was not sent\n",
                            m_strRunDestination.c_str());
    }
  }
  return 0;
}

// The Udp and Rtp sockets return a byte count, so a partial send counts as failure; CUDPSender
// returns 0 for success. At most 1428 bytes come in, which fits the 16-bit length of SendPacket.
bool CTsOverIpMulticast::SendDatagram(const BYTE* pDatagram, DWORD dwBytes) {
  if (m_pRtpSocket)
    return m_pRtpSocket->SendPacket(pDatagram, static_cast<uint16_t>(dwBytes), kRtpPayloadType, GetTickCount(), 0, 0,
                                    kSendWaitUs) == static_cast<int>(dwBytes);
  if (m_pUdpSocket) return m_pUdpSocket->SendData(pDatagram, static_cast<int>(dwBytes), kSendWaitUs) ==
                           static_cast<int>(dwBytes);
  if (m_pUdpSender) return m_pUdpSender->Send(pDatagram, static_cast<int>(dwBytes)) == 0;
  return false;
}

int CTsOverIpMulticast::SendDirect(const BYTE* pData, DWORD dwCount) {
  // Returns 0 while m_nOwnSocket is -1, the value the constructor and Stop give it.
  if (!pData || dwCount < 1 || dwCount > kPacketsPerDatagram || m_bRtp || m_nOwnSocket == -1) return 0;
  EnterCriticalSection(&m_csLock);
  const std::string address = m_strAddress;
  const DWORD port = m_dwPort;
  const DWORD length = m_dwPacketLength;
  LeaveCriticalSection(&m_csLock);
  in_addr peer{};
  if (!CUDPSender::ParseAddress(address.c_str(), &peer)) return 0;
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(m_nOwnSocket, &writable);
  timeval wait{0, kSendWaitUs};
  if (qmwinsock::select(0, nullptr, &writable, nullptr, &wait) != 1) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr = peer;
  const int bytes = static_cast<int>(dwCount * length);
  return qmwinsock::sendto(m_nOwnSocket, reinterpret_cast<const char*>(pData), bytes, 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to) == bytes;
}
