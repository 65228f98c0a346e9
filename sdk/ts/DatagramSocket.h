// Datagram sockets for the transport stream over IP: Socket (a socket with
// readiness-waited sends and receives), Udp (creation, options, binding,
// multicast membership, connection) and Rtp (a 12-byte RTP header on every
// datagram), the growable byte buffer Rtp builds its datagrams in, and the
// list of the host's IPv4 addresses.
//
// Failed socket calls print "Socket error is:%d\n" with the Winsock error on
// the standard output; nothing goes to the log. A socket object is used by
// one thread at a time.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"
#include "platform/winsock/Winsock.h"

class Buffer {
 public:
  Buffer();
  virtual ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  virtual void Free();
  // n bytes of new storage (the old content is lost); 0 for n = 0 or when
  // none is had.
  virtual int Alloc(DWORD n);
  // Alloc(n) when the capacity is below n, else 1.
  virtual int Reserve(DWORD n);
  virtual int Assign(const BYTE* pSource, DWORD n);
  // Keeps the content and adds n bytes after it, growing the storage to
  // exactly length + n when the room after the start is short.
  virtual int Append(const BYTE* pSource, DWORD n);
  virtual void Clear();

  BYTE* Data() const { return m_pStart; }
  DWORD Length() const { return m_dwLength; }
  DWORD Capacity() const { return m_dwCapacity; }
  void SetLength(DWORD n) { m_dwLength = n; }

 private:
  BYTE* m_pStorage;
  DWORD m_dwCapacity;
  BYTE* m_pStart;
  DWORD m_dwLength;
};

class Socket {
 public:
  enum WaitMode { kWaitRead = 1, kWaitWrite = 2 };
  enum WaitResult { kReady = 0, kWaitError = 1, kInterrupted = 2, kTimedOut = 3 };

  explicit Socket(int nDatagramSize);  // starts Winsock 2.2
  virtual ~Socket();  // Close, then Winsock clean-up
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  virtual void Close();
  // Bytes sent (received); 0 when the wait timed out; -1 for no data, a socket
  // that is not open or a failed call.
  virtual int Send(const BYTE* pData, int nLength, long lTimeoutUs);
  virtual int Receive(BYTE* pBuffer, int nSize, long lTimeoutUs);
  virtual void GetLocalAddress(sockaddr_in* pAddress);
  virtual void GetRemoteAddress(sockaddr_in* pAddress);
  virtual int GetDatagramSize();

  int IsOpen() const { return m_bOpen; }
  qmwinsock::SOCKET Handle() const { return m_Socket; }

 protected:
  int WaitReady(int nMode, long lTimeoutUs);
  static void ReportError();

  int m_bOpen;
  qmwinsock::SOCKET m_Socket;  // INVALID_SOCKET when none
  sockaddr_in m_LocalAddress;
  sockaddr_in m_RemoteAddress;
  int m_nDatagramSize;
};

class Udp : public Socket {
 public:
  enum ConnectMode { kReceiveMode = 1, kSendMode = 2 };

  explicit Udp(int nDatagramSize);
  ~Udp() override;

  // 1 on success; 0 when already open, for an address that is neither dotted
  // IPv4 text nor a name that resolves, or after a failed step.
  virtual int Open(const char* pszAddress, int nPort);
  // Multicast options for the address; in send mode also connects to it.
  virtual int Connect(const char* pszAddress, int nPort, int nMode);
  virtual int ReceiveData(BYTE* pBuffer, int nSize, long lTimeoutUs);
  // -1 unless open and connected.
  virtual int SendData(const BYTE* pData, int nLength, long lTimeoutUs);

  int IsConnected() const { return m_bConnected; }

 protected:
  int SetMulticastOptions(const char* pszAddress);
  // The address and port of Open and Connect; false (after the error line)
  // for text that is no address or a port outside 0..65535.
  static bool ParseEndpoint(const char* pszAddress, int nPort, in_addr* pAddress, bool* pBroadcast);

  int m_bConnected;
};

class Rtp : public Udp {
 public:
  static constexpr int kHeaderBytes = 12;

  explicit Rtp(int nDatagramSize);
  ~Rtp() override;

  // The payload size received; -1 for a datagram under 12 bytes or with a
  // header this class does not speak (first byte other than 0x80).
  virtual int ReceivePacket(BYTE* pBuffer, uint16_t wLength, BYTE* pPayloadType, uint16_t* pSequence,
                            uint32_t* pTimeStamp, uint32_t* pSsrc, long lTimeoutUs);
  // The payload bytes sent, or -1.
  virtual int SendPacket(const BYTE* pData, uint16_t wLength, BYTE byPayloadType, uint32_t dwTimeStamp,
                         uint32_t dwSsrc, int bMarker, long lTimeoutUs);

  uint16_t Sequence() const { return m_wSequence; }

 protected:
  int BuildPacket(const BYTE* pData, uint16_t wLength, BYTE byPayloadType, uint32_t dwTimeStamp, uint32_t dwSsrc,
                  int bMarker);
  static int ParseHeader(const BYTE* pBytes, BYTE* pPayloadType, uint16_t* pSequence, uint32_t* pTimeStamp,
                         uint32_t* pSsrc);

  uint16_t m_wSequence;
  Buffer m_Datagram;
};

// Appends the host's IPv4 addresses in dotted form, in the resolver's order;
// 1, or 0 when Winsock, the host name or its addresses cannot be had.
int GetLocalIPList(std::vector<std::string>& addresses);

namespace qm::ts::testing {
// While set (non-null), GetLocalIPList gives this list instead of the host's,
// so that tests bind to 127.0.0.1 whatever the host name resolves to.
void SetLocalIPListOverride(const std::vector<std::string>* pAddresses);
}  // namespace qm::ts::testing
