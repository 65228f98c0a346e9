// The sender of a transport stream over UDP or RTP: its parameters and the
// send queue the output channel copies its packets into.
//
// The sockets and the send thread that empty the queue belong to the socket
// layer, which this sender does not have yet: a started sender takes every
// packet it is given and keeps none, so its queue always has room.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class CLockedRingBuffer;

class CTsOverIpMulticast {
 public:
  static constexpr DWORD kQueuePackets = 25900;
  static constexpr DWORD kDefaultPort = 8008;
  static constexpr const char* kDefaultAddress = "239.255.0.1";
  static constexpr size_t kMaxAddressBytes = 260;
  static constexpr DWORD kPacketsPerDatagram = 7;

  CTsOverIpMulticast();
  ~CTsOverIpMulticast();
  CTsOverIpMulticast(const CTsOverIpMulticast&) = delete;
  CTsOverIpMulticast& operator=(const CTsOverIpMulticast&) = delete;

  // Stores the six values (they take effect at the next Start); 1. A packet
  // length other than 188 or 204 is refused (0, nothing changed).
  int SetParameter(const wchar_t* pszAddress, DWORD dwPort, DWORD dwReserved, DWORD dwPacketLength, DWORD dwRtp,
                   DWORD dwReservedFlag);
  // 1 (also when started already).
  int Start();
  // 1 (also when stopped).
  int Stop();
  // Free places of the send queue; 0 (and *pdwCount 0) while stopped.
  int GetFreePacketCount(DWORD* pdwCount);
  // count x packet length bytes, all or nothing: 1 while started and the
  // count fits the free places, else 0.
  int WritePackets(const BYTE* pSource, DWORD dwCount);

  int IsStarted() const { return !m_bStopped.load(); }
  // Packets taken since construction.
  unsigned long long PacketsTaken() const { return m_ullPacketsTaken.load(); }

  int m_nOwnSocket;  // no socket is opened through it
  std::string m_strAddress;
  DWORD m_dwPort;
  DWORD m_dwReserved;
  DWORD m_dwPacketLength;
  DWORD m_bRtp;
  DWORD m_bReservedFlag;
  std::atomic<int> m_bStopped;
  HANDLE m_hSendThread;  // none yet
  CRITICAL_SECTION m_csLock;  // the parameters
  CLockedRingBuffer* m_pSendQueue;  // none yet
  void* m_pUdpSocket;
  void* m_pRtpSocket;
  void* m_pUdpSender;
  DWORD m_dwDatagramBytes;
  std::vector<std::string> m_LocalAddresses;
  std::string m_strLocalAddress;
  DWORD m_dwLocalPort;
  int m_bClassD;

 private:
  void SetAddress(const wchar_t* pszAddress);
  void SetPort(DWORD dwPort) { m_dwPort = dwPort; }
  void EnableRtp() { m_bRtp = 1; }
  void DisableRtp() { m_bRtp = 0; }
  void SetReservedFlag() { m_bReservedFlag = 1; }
  void ClearReservedFlag() { m_bReservedFlag = 0; }

  std::atomic<unsigned long long> m_ullPacketsTaken;
};
