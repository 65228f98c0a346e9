// The receiver of a transport stream over UDP or RTP: its parameters, its
// receive ring of whole datagrams' bytes and the reads of whole packets out
// of it for the input channel's IP-input thread.
//
// The ring exists from Start to Stop. The sockets and the receive thread that
// fill it belong to the socket layer, which this receiver does not have yet:
// a started receiver holds what was put into its ring.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class CCirBuffer;

class CTsOverIpCapture {
 public:
  static constexpr DWORD kRingBytes = 5369280;  // 4,080 datagrams of 7 x 188
  static constexpr DWORD kDefaultPort = 8008;
  static constexpr const char* kDefaultAddress = "239.255.0.1";
  static constexpr size_t kMaxAddressBytes = 260;

  CTsOverIpCapture();
  virtual ~CTsOverIpCapture();
  CTsOverIpCapture(const CTsOverIpCapture&) = delete;
  CTsOverIpCapture& operator=(const CTsOverIpCapture&) = delete;

  // Stores the six values (they take effect at the next Start); 1. A packet
  // length other than 188 or 204 is refused (0, nothing changed).
  virtual int SetParameter(const wchar_t* pszAddress, DWORD dwPort, DWORD dwReserved, DWORD dwPacketLength,
                           DWORD dwRtp, DWORD dwReservedFlag);
  // Creates the receive ring; 1 (also when started already); 0 when the ring
  // cannot be had.
  virtual int Start();
  // Frees the ring; 1 (also when stopped).
  virtual int Stop();
  // Whole packets held; 0 (and *pdwCount 0) without a ring.
  virtual int GetPacketCount(DWORD* pdwCount);
  // count x packet length bytes, all or nothing: the byte count, or 0.
  virtual int ReadPackets(BYTE* pDestination, DWORD dwCount);

  // The ring, for the receive side (null while stopped).
  CCirBuffer* ReceiveRing() const { return m_pReceiveRing; }
  DWORD PacketLength() const { return m_dwPacketLength.load(); }

  int m_nOwnSocket;  // no socket is opened through it
  std::string m_strAddress;
  DWORD m_dwPort;
  DWORD m_dwReserved;
  std::atomic<DWORD> m_dwPacketLength;
  DWORD m_bRtp;
  DWORD m_bReservedFlag;
  std::atomic<int> m_bStopped;
  HANDLE m_hReceiveThread;  // none yet
  CRITICAL_SECTION m_csLock;  // the parameters
  CCirBuffer* m_pReceiveRing;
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

  // Keeps the ring alive while the input channel's thread reads it.
  CRITICAL_SECTION m_csRing;
};
