#include "sdk/ts/TsOverIpCapture.h"

#include <new>

#include "platform/win/Afx.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/CirBuffer.h"

CTsOverIpCapture::CTsOverIpCapture()
    : m_nOwnSocket(-1),
      m_strAddress(kDefaultAddress),
      m_dwPort(kDefaultPort),
      m_dwReserved(0),
      m_dwPacketLength(188),
      m_bRtp(0),
      m_bReservedFlag(0),
      m_bStopped(1),
      m_hReceiveThread(nullptr),
      m_pReceiveRing(nullptr),
      m_dwLocalPort(0) {
  InitializeCriticalSection(&m_csLock);
  InitializeCriticalSection(&m_csRing);
}

CTsOverIpCapture::~CTsOverIpCapture() {
  Stop();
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
  // The ring is read in whole packets of its length: it changes at the next Start.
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
  EnterCriticalSection(&m_csLock);
  m_dwLocalPort = m_dwPort;
  LeaveCriticalSection(&m_csLock);
  m_bStopped = 0;
  return 1;
}

int CTsOverIpCapture::Stop() {
  if (m_bStopped.load()) return 1;
  m_bStopped = 1;
  qmwin::CriticalSectionLock ringLock(&m_csRing);
  delete m_pReceiveRing;
  m_pReceiveRing = nullptr;
  return 1;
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
