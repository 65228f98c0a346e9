// The receiver of a transport stream over UDP or RTP: its parameters, the
// socket and the receive thread that puts every accepted datagram into the
// receive ring, and the reads of whole packets out of the ring for the input
// channel's IP-input thread.
//
// A datagram is accepted only when it holds 1 to 7 whole packets of the set
// length, each beginning with the sync byte 0x47; any other datagram is
// dropped and counted, so the ring always holds whole packets on their grid.
//
// The ring is made at the first Start and lives as long as the receiver: the
// input channel's IP-input thread may look at it at any time. Stop ends the
// receive thread, closes the socket and empties the ring.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class CCirBuffer;
class Udp;
class Rtp;

class CTsOverIpCapture {
 public:
  static constexpr DWORD kRingBytes = 5369280;  // 4,080 datagrams of 7 x 188
  static constexpr DWORD kDefaultPort = 8008;
  static constexpr const char* kDefaultAddress = "239.255.0.1";
  static constexpr size_t kMaxAddressBytes = 260;
  static constexpr DWORD kPacketsPerDatagram = 7;
  static constexpr long kReceiveWaitUs = 500000;
  static constexpr DWORD kDropReport = 1000;  // a log line at the first drop and every 1000th

  CTsOverIpCapture();
  virtual ~CTsOverIpCapture();
  CTsOverIpCapture(const CTsOverIpCapture&) = delete;
  CTsOverIpCapture& operator=(const CTsOverIpCapture&) = delete;

  // Stores the six values (they take effect at the next Start); 1. A packet
  // length other than 188 or 204 is refused (0, nothing changed). While
  // stopped the length is the receiver's at once; while running the running
  // length stays until Stop and the next Start takes the new one.
  virtual int SetParameter(const wchar_t* pszAddress, DWORD dwPort, DWORD dwReserved, DWORD dwPacketLength,
                           DWORD dwRtp, DWORD dwReservedFlag);
  // Opens the socket on the host's first address (or, for a multicast group
  // or the broadcast address, on every local address) at the port, joins
  // the group for a class-D address and starts the receive thread; 1, also
  // when started already. 0, with nothing left running, for an address that
  // is neither dotted IPv4 text nor a name that resolves, without a local
  // address, or when a socket step, the ring or the thread cannot be had.
  virtual int Start();
  // Ends the receive thread, closes the socket and empties the ring; 1 (also
  // when stopped).
  virtual int Stop();
  // Whole packets held; 0 (and *pdwCount 0) without a ring.
  virtual int GetPacketCount(DWORD* pdwCount);
  // count x packet length bytes, all or nothing: the byte count, or 0.
  virtual int ReadPackets(BYTE* pDestination, DWORD dwCount);

  // The ring (null before the first Start).
  CCirBuffer* ReceiveRing() const { return m_pReceiveRing; }
  // The length the ring's packets have now (while running, the one it
  // started with).
  DWORD PacketLength() const { return m_dwPacketLength.load(); }
  // The length the next Start receives with: the last one set.
  DWORD PendingPacketLength() const { return m_dwPendingPacketLength.load(); }
  // Datagrams refused for their length or a missing sync byte since Start.
  DWORD DroppedDatagrams() const { return m_dwDroppedDatagrams.load(); }
  // Receives that failed (a socket error, or an RTP datagram whose header
  // was refused) since Start.
  DWORD ReceiveErrors() const { return m_dwReceiveErrors.load(); }
  int IsStopped() const { return m_bStopped.load(); }

  int m_nOwnSocket;  // no socket is opened through it
  std::string m_strAddress;
  DWORD m_dwPort;
  DWORD m_dwReserved;
  std::atomic<DWORD> m_dwPacketLength;
  std::atomic<DWORD> m_dwPendingPacketLength;  // the last one set, taken at Start
  DWORD m_bRtp;
  DWORD m_bReservedFlag;
  std::atomic<int> m_bStopped;
  HANDLE m_hReceiveThread;
  CRITICAL_SECTION m_csLock;  // the parameters
  CCirBuffer* m_pReceiveRing;
  Udp* m_pUdp;  // one of the two exists while started
  Rtp* m_pRtp;
  std::vector<std::string> m_LocalAddresses;
  std::string m_strLocalAddress;
  DWORD m_dwLocalPort;

 private:
  void SetAddress(const wchar_t* pszAddress);
  void SetPort(DWORD dwPort) { m_dwPort = dwPort; }
  void EnableRtp() { m_bRtp = 1; }
  void DisableRtp() { m_bRtp = 0; }
  void SetReservedFlag() { m_bReservedFlag = 1; }
  void ClearReservedFlag() { m_bReservedFlag = 0; }

  static DWORD ReceiveThreadProc(LPVOID pParameter);
  DWORD ReceiveThread();
  // 1 when the datagram holds 1 to 7 whole packets, each with its sync byte.
  static int IsWholePackets(const BYTE* pData, int nBytes, DWORD dwPacketLength);
  void CountDrop(int nBytes);
  void CloseSockets();

  // Serialises the reader's reads against the emptying of the ring at Stop.
  CRITICAL_SECTION m_csRing;
  std::atomic<DWORD> m_dwDroppedDatagrams;
  std::atomic<DWORD> m_dwReceiveErrors;
};
