#include "sdk/ts/TsMultiplexer.h"

namespace {
constexpr DWORD kCardItemWords = 64;
}  // namespace

CTsMultiplexer::CTsMultiplexer(CIoCardBoardSupport* pBoardSupport, CMpegEncoder* pEncoder, int nValue1, int nValue2)
    : m_pBoardSupport(pBoardSupport),
      m_pEncoder(pEncoder),
      m_nValue1(nValue1),
      m_nValue2(nValue2),
      m_nPacketLength(188),
      m_dwWindowStart(0),
      m_dwWindowEnd(0),
      m_bInitialized(0),
      m_nDmaChannel(0),
      m_dwBitrate(0),
      m_bRunning(0),
      m_bEncoderFeed(0),
      m_bIpOutputRunning(0),
      m_nOutputMode(0),
      m_bCommandFlag(0),
      m_dwIpPort(0),
      m_dwIpValue1(0),
      m_dwIpValue2(0),
      m_dwIpFlag1(0),
      m_dwIpFlag2(0) {}

CTsMultiplexer::~CTsMultiplexer() = default;

int CTsMultiplexer::Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int /*nWriterChannel*/) {
  if (!IsTsPacketLength(nPacketLength)) return 0;
  if (dwWindowEnd <= dwWindowStart || (dwWindowEnd - dwWindowStart) % kCardItemWords != 0) return 0;
  m_nPacketLength = nPacketLength;
  m_dwWindowStart = dwWindowStart;
  m_dwWindowEnd = dwWindowEnd;
  m_bRunning = 0;
  m_bEncoderFeed = 0;
  m_bCommandFlag = 0;
  m_bInitialized = 1;
  return 1;
}

int CTsMultiplexer::Uninit() {
  Stop();
  m_bInitialized = 0;
  return 1;
}

int CTsMultiplexer::SetDmaChannel(int nChannel) {
  m_nDmaChannel = nChannel;
  return 1;
}

int CTsMultiplexer::SetBitrate(DWORD dwBitsPerSecond) {
  if (dwBitsPerSecond == 0) return 0;
  m_dwBitrate = dwBitsPerSecond;
  return 1;
}

int CTsMultiplexer::Start() {
  if (!m_bInitialized) return 0;
  m_bCommandFlag = 0;
  m_bRunning = 1;
  return 1;
}

int CTsMultiplexer::Stop() {
  m_bCommandFlag = 0;
  m_bRunning = 0;
  m_bEncoderFeed = 0;
  return 1;
}

int CTsMultiplexer::EnableEncoderFeed(int bEnable) {
  m_bEncoderFeed = bEnable ? 1 : 0;
  return 1;
}

int CTsMultiplexer::StartIpOutput() {
  m_bIpOutputRunning = 1;
  return 1;
}

int CTsMultiplexer::StopIpOutput() {
  m_bIpOutputRunning = 0;
  return 1;
}

int CTsMultiplexer::GetFillPacketCount(DWORD* pdwCount) {
  if (!pdwCount) return 0;
  *pdwCount = 0;
  return 1;
}

int CTsMultiplexer::WritePackets(const BYTE* pBuffer, DWORD dwCount) {
  if (!pBuffer) return 0;
  return dwCount == 0 ? 1 : 0;  // no output ring yet
}

int CTsMultiplexer::SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                                    DWORD dwFlag1, DWORD dwFlag2) {
  m_strIpAddress = pszAddress ? CString(pszAddress) : CString();
  m_dwIpPort = dwPort;
  m_dwIpValue1 = dwValue1;
  m_dwIpValue2 = dwValue2;
  m_dwIpFlag1 = dwFlag1;
  m_dwIpFlag2 = dwFlag2;
  return 1;
}

int CTsMultiplexer::SetCommandFlag(BYTE value) {
  m_bCommandFlag = value;
  return 1;
}
