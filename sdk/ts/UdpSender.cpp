/*
 * Sends buffers as UDP datagrams to one IPv4 destination. The constructor only prepares Winsock
 * and a default address; SetDestination must succeed before Send has a socket to use. The socket
 * handle carries that state: every failure in SetDestination leaves it invalid, and Send then
 * reports 1.
 */
#include "sdk/ts/UdpSender.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

#include "sdk/api/LogFile.h"

CUDPSender::CUDPSender()
    : m_WsaData{}, m_Destination{}, m_Socket(qmwinsock::INVALID_SOCKET), m_strAddress(kDefaultAddress),
      m_nPort(kDefaultPort), m_bWinsockStarted(0) {
  // The result is kept so that the destructor cleans up only after a successful start.
  m_bWinsockStarted = qmwinsock::WSAStartup(qmwinsock::MakeWord(2, 2), &m_WsaData) == 0;
  m_Destination.sin_family = AF_INET;
  m_Destination.sin_port = htons(static_cast<uint16_t>(kDefaultPort));
  ParseAddress(kDefaultAddress, &m_Destination.sin_addr);
}

CUDPSender::~CUDPSender() {
  CloseSocket();
  if (m_bWinsockStarted) qmwinsock::WSACleanup();
}

bool CUDPSender::ParseAddress(const char* pszText, in_addr* pAddress) {
  if (!pszText || !*pszText || !pAddress) return false;
  // Digits and dots alone are judged strictly as dotted text, so "10.1" fails here instead of
  // reaching the resolver.
  const bool numeric = std::strspn(pszText, "0123456789.") == std::strlen(pszText);
  if (numeric) {
    // inet_pton takes exactly four decimal parts of 0 to 255.
    in_addr parsed{};
    if (inet_pton(AF_INET, pszText, &parsed) != 1) return false;
    *pAddress = parsed;
    return true;
  }
  const hostent* host = qmwinsock::gethostbyname(pszText);
  if (!host || host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list || !host->h_addr_list[0])
    return false;
  // Only the first of the host's addresses is used.
  std::memcpy(&pAddress->s_addr, host->h_addr_list[0], 4);
  return true;
}

int CUDPSender::SetDestination(const char* pszAddress, int nPort) {
  // Closing first means a refused destination stops sending instead of leaving the old one active.
  // m_strAddress and m_nPort then show the refused values, while m_Destination keeps the former
  // ones.
  CloseSocket();
  m_strAddress = pszAddress ? pszAddress : "";
  m_nPort = nPort;
  in_addr address{};
  // The port is tested first, so a bad one costs no name lookup.
  if (nPort <= 0 || nPort > 65535 || !ParseAddress(m_strAddress.c_str(), &address)) {
    g_LogFile.WriteFormat("CUDPSender::SetDestination  \"%s\" port %d is no destination\n", m_strAddress.c_str(),
                          nPort);
    return 1;
  }
  m_Socket = qmwinsock::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (m_Socket == qmwinsock::INVALID_SOCKET) {
    g_LogFile.WriteFormat("CUDPSender::SetDestination  no socket (error %d)\n", qmwinsock::WSAGetLastError());
    return 1;
  }
  std::memset(&m_Destination, 0, sizeof m_Destination);
  m_Destination.sin_family = AF_INET;
  m_Destination.sin_port = htons(static_cast<uint16_t>(nPort));
  m_Destination.sin_addr = address;
  return 0;
}

int CUDPSender::Send(const BYTE* pData, int nLength) {
  if (m_Socket == qmwinsock::INVALID_SOCKET || !pData || nLength <= 0) return 1;
  const int sent = qmwinsock::sendto(m_Socket, reinterpret_cast<const char*>(pData), nLength, 0,
                                     reinterpret_cast<const sockaddr*>(&m_Destination), sizeof m_Destination);
  return sent > 0 ? 0 : 1;
}

int CUDPSender::CloseSocket() {
  if (m_Socket != qmwinsock::INVALID_SOCKET) qmwinsock::closesocket(m_Socket);
  // Resetting the handle makes a second call harmless, as when the destructor follows an explicit
  // close.
  m_Socket = qmwinsock::INVALID_SOCKET;
  return 0;
}
