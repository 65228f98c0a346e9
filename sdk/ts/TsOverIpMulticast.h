// The sender of a transport stream over UDP or RTP. The output channel copies
// its packets into the send queue; the send thread takes them out seven at a
// time and sends each seven as one datagram:
//  - to a class-D group through a multicast Udp socket (or an Rtp socket with
//    the RTP flag) that joined the group and is connected to it;
//  - to a unicast peer with the RTP flag through an Rtp socket connected to
//    the peer, so that the peer gets the RTP header it expects;
//  - to a unicast peer without it through the plain CUDPSender.
//
// The send queue is made at the first Start and kept until the object goes:
// the output channel may still be writing into it while Stop runs. Stop and
// Start empty it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class CLockedRingBuffer;
class CUDPSender;
class Rtp;
class Udp;

class CTsOverIpMulticast {
 public:
  static constexpr DWORD kQueuePackets = 25900;
  // Queue elements hold the longest packet, so a new packet length at a later
  // Start needs no new queue.
  static constexpr DWORD kQueueElementBytes = 204;
  static constexpr DWORD kDefaultPort = 8008;
  static constexpr const char* kDefaultAddress = "239.255.0.1";
  static constexpr size_t kMaxAddressBytes = 260;
  static constexpr DWORD kPacketsPerDatagram = 7;
  static constexpr BYTE kRtpPayloadType = 33;  // MPEG-2 transport stream
  static constexpr long kSendWaitUs = 500000;

  CTsOverIpMulticast();
  ~CTsOverIpMulticast();
  CTsOverIpMulticast(const CTsOverIpMulticast&) = delete;
  CTsOverIpMulticast& operator=(const CTsOverIpMulticast&) = delete;

  // Stores the six values (they take effect at the next Start); 1. An address
  // that is neither dotted IPv4 text nor a name that resolves, a port outside
  // 1 to 65535 or a packet length other than 188 or 204 is refused (0, a log
  // line, nothing changed).
  int SetParameter(const wchar_t* pszAddress, DWORD dwPort, DWORD dwReserved, DWORD dwPacketLength, DWORD dwRtp,
                   DWORD dwReservedFlag);
  // Opens the socket for the stored destination and starts the send thread;
  // 1 (also when started already). 0, a log line and no thread when a step
  // fails (no address, a socket that does not open, bind or connect).
  int Start();
  // Ends the send thread, empties the queue and closes the sockets; 1 (also
  // when stopped).
  int Stop();
  // Free places of the send queue; 0 (and *pdwCount 0) while stopped.
  int GetFreePacketCount(DWORD* pdwCount);
  // count x packet length bytes, all or nothing: 1 while started and the
  // count fits the free places, else 0. Called by one writer thread.
  int WritePackets(const BYTE* pSource, DWORD dwCount);
  // 1 to 7 packets from the own socket to the stored destination after a
  // 500 ms wait for it to take them; nothing opens that socket, so 0 unless a
  // caller gave it one. Skipped (0) with the RTP flag.
  int SendDirect(const BYTE* pData, DWORD dwCount);

  int IsStarted() const { return !m_bStopped.load(); }
  // The packet length the next Start sends in (SetParameter's).
  DWORD PacketLength();
  // Packets taken into the queue, datagrams the socket took and datagrams it
  // refused, since construction.
  unsigned long long PacketsTaken() const { return m_ullPacketsTaken.load(); }
  unsigned long long DatagramsSent() const { return m_ullDatagramsSent.load(); }
  unsigned long long SendFailures() const { return m_ullSendFailures.load(); }
  // Packets waiting in the queue (for the queue's reader and tests).
  DWORD QueuedPackets() const;

  int m_nOwnSocket;  // used by SendDirect only; nothing opens it
  std::string m_strAddress;
  DWORD m_dwPort;
  DWORD m_dwReserved;
  DWORD m_dwPacketLength;
  DWORD m_bRtp;
  DWORD m_bReservedFlag;
  std::atomic<int> m_bStopped;
  HANDLE m_hSendThread;
  CRITICAL_SECTION m_csLock;  // the parameters
  CLockedRingBuffer* m_pSendQueue;
  Udp* m_pUdpSocket;
  Rtp* m_pRtpSocket;
  CUDPSender* m_pUdpSender;
  DWORD m_dwDatagramBytes;
  std::vector<std::string> m_LocalAddresses;
  std::string m_strLocalAddress;
  DWORD m_dwLocalPort;
  int m_bClassD;

 private:
  void SetAddress(const std::string& address, const in_addr& parsed);
  void SetPort(DWORD dwPort) { m_dwPort = dwPort; }
  void EnableRtp() { m_bRtp = 1; }
  void DisableRtp() { m_bRtp = 0; }
  void SetReservedFlag() { m_bReservedFlag = 1; }
  void ClearReservedFlag() { m_bReservedFlag = 0; }

  static DWORD SendThreadProc(LPVOID pParameter);
  DWORD SendThread();
  // Opens the socket the run sends through; false (after a log line) when a
  // step fails, with nothing left open.
  bool OpenSockets(const std::string& address, DWORD port, int rtp, int classD, in_addr* pPeer);
  void DeleteSockets();
  // Discards what the queue holds, as its reader (no send thread runs).
  void EmptyQueue();
  bool SendDatagram(const BYTE* pDatagram, DWORD dwBytes);

  // The packet length of the current run (SetParameter's takes effect at
  // the next Start).
  std::atomic<DWORD> m_dwRunPacketLength;
  std::string m_strRunDestination;  // for the send thread's log line
  int m_bWinsockStarted;
  int m_bFailureLogged;
  std::atomic<unsigned long long> m_ullPacketsTaken;
  std::atomic<unsigned long long> m_ullDatagramsSent;
  std::atomic<unsigned long long> m_ullSendFailures;
};
