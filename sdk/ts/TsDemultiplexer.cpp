#include "sdk/ts/TsDemultiplexer.h"

#include "sdk/api/LogFile.h"

namespace {
constexpr DWORD kCardItemWords = 64;
}  // namespace

CTsDemultiplexer::CTsDemultiplexer(CIoCardBoardSupport* pBoardSupport, int bNoHardware, int nCardIndex,
                                   CLogFile* pLog)
    : m_pProgramEngine(nullptr),
      m_nInputChannel(0),
      m_bNoHardware(bNoHardware ? 1 : 0),
      m_pLog(pLog),
      m_nCardIndex(nCardIndex),
      m_nAnalyzeMode(0),
      m_nPacketLength(188),
      m_bStopped(1),
      m_bAnalyzing(0),
      m_dwWindowStart(0),
      m_dwWindowEnd(0),
      m_pBoardSupport(pBoardSupport),
      m_bInitialized(0),
      m_nDmaChannel(0),
      m_bIpInputRunning(0),
      m_bDumpOn(0),
      m_bDumpSinglePid(0),
      m_dwDumpPid(0),
      m_pDumpFile(nullptr),
      m_nInputSource(0),
      m_dwIpPort(0),
      m_dwIpValue1(0),
      m_dwIpValue2(0),
      m_dwIpFlag1(0),
      m_dwIpFlag2(0) {}

CTsDemultiplexer::~CTsDemultiplexer() {
  if (m_pDumpFile) fclose(m_pDumpFile);
  m_pDumpFile = nullptr;
}

int CTsDemultiplexer::Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int /*nReaderChannel*/) {
  if (!IsTsPacketLength(nPacketLength)) {
    if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::Init  packet length %d refused\n", nPacketLength);
    return 0;
  }
  if (!m_bNoHardware &&
      (dwWindowEnd <= dwWindowStart || (dwWindowEnd - dwWindowStart) % kCardItemWords != 0)) {
    if (m_pLog)
      m_pLog->WriteFormat("CTsDemultiplexer::Init  card window 0x%X to 0x%X refused\n", dwWindowStart, dwWindowEnd);
    return 0;
  }
  m_nPacketLength = nPacketLength;
  m_dwWindowStart = dwWindowStart;
  m_dwWindowEnd = dwWindowEnd;
  m_bInitialized = 1;
  return 1;
}

int CTsDemultiplexer::Uninit() {
  Stop();
  m_bAnalyzing = 0;
  m_bInitialized = 0;
  return 1;
}

int CTsDemultiplexer::Start() {
  if (m_bStopped) {
    m_bStopped = 0;
    SetAnalyzeMode(m_nAnalyzeMode);
  }
  return 1;
}

int CTsDemultiplexer::Stop() {
  m_bStopped = 1;
  m_bIpInputRunning = 0;
  return 1;
}

int CTsDemultiplexer::SetAnalyzeMode(int nMode) {
  if (nMode < 0 || nMode > 2) return 0;
  m_nAnalyzeMode = nMode;
  m_bAnalyzing = (nMode == 1 && m_bInitialized) ? 1 : 0;
  return 1;
}

int CTsDemultiplexer::GetAnalyzeMode(int* pnMode) {
  if (!pnMode) return 0;
  *pnMode = m_nAnalyzeMode;
  return 1;
}

int CTsDemultiplexer::GetFillPacketCount(DWORD* pdwCount) {
  if (!pdwCount) return 0;
  *pdwCount = 0;
  return 1;
}

int CTsDemultiplexer::ReadPackets(BYTE* pBuffer, DWORD dwCount) {
  // All or nothing, and the read ring holds nothing yet.
  if (!pBuffer) return 0;
  return dwCount == 0 ? 1 : 0;
}

int CTsDemultiplexer::GetProgramInformation(ProgramInformation* pInformation, DWORD* pdwStatus) {
  if (!pInformation || !pdwStatus) return 0;
  if (!m_bAnalyzing) {
    *pdwStatus = 0;
    return 0;
  }
  *pdwStatus = 1;  // no program known yet
  return 1;
}

int CTsDemultiplexer::SetFilteredProgram(DWORD /*dwValue1*/, DWORD /*dwValue2*/) { return m_bAnalyzing ? 1 : 0; }

int CTsDemultiplexer::GetRecordTime(DWORD /*dwServiceId*/, DWORD* pdwTime) {
  if (pdwTime) *pdwTime = 0;
  return 1;
}

int CTsDemultiplexer::GetRecordStatus(DWORD /*dwServiceId*/, DWORD* /*pdwStatus*/) {
  return m_pProgramEngine ? 1 : 0;
}

int CTsDemultiplexer::EnableCardCapture() { return (m_bNoHardware || !m_bInitialized) ? 0 : 1; }

int CTsDemultiplexer::DisableCardCapture() { return (m_bNoHardware || !m_bInitialized) ? 0 : 1; }

int CTsDemultiplexer::SetDmaChannel(int nChannel) {
  if (!m_bNoHardware) m_nDmaChannel = nChannel;
  return 1;
}

int CTsDemultiplexer::ResetQueues() { return 1; }

int CTsDemultiplexer::GetTransportInformation(TransportInformation* /*pInformation*/) {
  return 0;  // no program engine
}

int CTsDemultiplexer::StopIpInput() {
  m_bIpInputRunning = 0;
  return 1;
}

int CTsDemultiplexer::StartIpInput() {
  m_bIpInputRunning = 1;
  return 1;
}

int CTsDemultiplexer::SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                                      DWORD dwFlag1, DWORD dwFlag2) {
  m_strIpAddress = pszAddress ? CString(pszAddress) : CString();
  m_dwIpPort = dwPort;
  m_dwIpValue1 = dwValue1;
  m_dwIpValue2 = dwValue2;
  m_dwIpFlag1 = dwFlag1;
  m_dwIpFlag2 = dwFlag2;
  return 1;
}

int CTsDemultiplexer::SetInputSource(int nSource) {
  if (nSource != 0 && nSource != 1) return 0;
  m_nInputSource = nSource;
  return 1;
}

int CTsDemultiplexer::StartRecordTask(const RecordTaskRequest* pRequest) {
  if (!pRequest || !m_bAnalyzing || !m_pProgramEngine) return 0;
  return 0;
}

int CTsDemultiplexer::StopRecordTask(const RecordTaskRequest* pRequest) {
  if (!pRequest || !m_pProgramEngine) return 0;
  return 0;
}

int CTsDemultiplexer::StartTsFileWrite(const wchar_t* /*pszFileName*/) { return m_pProgramEngine ? 1 : 0; }

int CTsDemultiplexer::StopTsFileWrite() { return m_pProgramEngine ? 1 : 0; }

int CTsDemultiplexer::StartPidDump(const wchar_t* pszFileName, int bSinglePid, DWORD dwPid) {
  if (!m_pDumpFile) {
    if (!pszFileName || !*pszFileName) return 0;
    m_pDumpFile = fopen(qmwin::ToUtf8(pszFileName).c_str(), "wb");
    if (!m_pDumpFile) {
      if (m_pLog) m_pLog->WriteFormat("CTsDemultiplexer::StartPidDump  cannot open the dump file\n");
      return 0;
    }
  }
  m_dwDumpPid = dwPid;
  m_bDumpSinglePid = bSinglePid ? 1 : 0;
  m_bDumpOn = 1;
  return 1;
}

int CTsDemultiplexer::StopPidDump() {
  m_bDumpOn = 0;
  if (m_pDumpFile) fclose(m_pDumpFile);
  m_pDumpFile = nullptr;
  m_bDumpSinglePid = 0;
  return 1;
}
