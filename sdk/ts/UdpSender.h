// A plain datagram sender: one unconnected UDP socket that sends every buffer
// to one destination with sendto.
//
// Unlike the rest of the system its operations report 0 for success and 1
// for failure.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"
#include "platform/winsock/Winsock.h"

class CUDPSender {
 public:
  static constexpr const char* kDefaultAddress = "127.0.0.1";
  static constexpr int kDefaultPort = 1234;

  CUDPSender();  // starts Winsock 2.2
  virtual ~CUDPSender();  // closes the socket, cleans Winsock up
  CUDPSender(const CUDPSender&) = delete;
  CUDPSender& operator=(const CUDPSender&) = delete;

  // Closes any socket, stores the destination and opens a new socket. The
  // address is dotted IPv4 text or a host name that resolves; anything else
  // (such as "239.1.1.300") is refused and leaves no socket. 0 on success.
  int SetDestination(const char* pszAddress, int nPort);
  // One sendto of the whole buffer: 0 when it sent bytes, 1 otherwise.
  int Send(const BYTE* pData, int nLength);
  int CloseSocket();  // 0

  // The IPv4 address of dotted text (a.b.c.d, each 0 to 255) or of a name
  // that resolves; false for anything else. Text made only of digits and dots
  // is never looked up as a name.
  static bool ParseAddress(const char* pszText, in_addr* pAddress);

  qmwinsock::SOCKET Handle() const { return m_Socket; }
  const sockaddr_in& Destination() const { return m_Destination; }

  qmwinsock::WSADATA m_WsaData;
  sockaddr_in m_Destination;
  qmwinsock::SOCKET m_Socket;  // INVALID_SOCKET when none
  std::string m_strAddress;
  int m_nPort;

 private:
  int m_bWinsockStarted;
};
