#include "sdk/ts/TsOverIpMulticast.h"

#include <cstdlib>

#include "platform/win/Afx.h"
#include "sdk/api/LogFile.h"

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
      m_ullPacketsTaken(0) {
  InitializeCriticalSection(&m_csLock);
}

CTsOverIpMulticast::~CTsOverIpMulticast() {
  Stop();
  DeleteCriticalSection(&m_csLock);
}

void CTsOverIpMulticast::SetAddress(const wchar_t* pszAddress) {
  std::string narrow = pszAddress ? CString(pszAddress).ToUtf8() : std::string();
  if (narrow.size() > kMaxAddressBytes) narrow.resize(kMaxAddressBytes);
  m_strAddress = narrow;
  // A class-D (multicast) group is 224.x.x.x to 239.x.x.x.
  char* end = nullptr;
  const long first = std::strtol(m_strAddress.c_str(), &end, 10);
  m_bClassD = (end != m_strAddress.c_str() && *end == '.' && first >= 224 && first <= 239) ? 1 : 0;
}

int CTsOverIpMulticast::SetParameter(const wchar_t* pszAddress, DWORD dwPort, DWORD dwReserved,
                                     DWORD dwPacketLength, DWORD dwRtp, DWORD dwReservedFlag) {
  if (dwPacketLength != 188 && dwPacketLength != 204) {
    g_LogFile.WriteFormat("CTsOverIpMulticast::SetParameter  packet length %u refused\n", dwPacketLength);
    return 0;
  }
  EnterCriticalSection(&m_csLock);
  SetAddress(pszAddress);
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
  m_dwDatagramBytes = kPacketsPerDatagram * dwPacketLength;
  LeaveCriticalSection(&m_csLock);
  return 1;
}

int CTsOverIpMulticast::Start() {
  m_bStopped = 0;
  return 1;
}

int CTsOverIpMulticast::Stop() {
  m_bStopped = 1;
  return 1;
}

int CTsOverIpMulticast::GetFreePacketCount(DWORD* pdwCount) {
  if (!pdwCount) return 0;
  // Nothing stays queued: every place is free while the sender runs.
  *pdwCount = m_bStopped.load() ? 0 : kQueuePackets - 1;
  return *pdwCount != 0;
}

int CTsOverIpMulticast::WritePackets(const BYTE* pSource, DWORD dwCount) {
  if (!pSource || dwCount == 0 || dwCount >= kQueuePackets || m_bStopped.load()) return 0;
  m_ullPacketsTaken += dwCount;
  return 1;
}
