// Stand-in bodies of the program engine for this branch until the engine's
// own bodies are merged: the engine starts and stops, knows no table and
// takes no record task. Removed with that merge.
#include <cstring>

#include "sdk/ts/TsProgramEngine.h"

CTsProgramEngine::CTsProgramEngine(CLockedRingBuffer* pCaptureRing, CLockedRingBuffer* pIpRing,
                                   CLockedRingBuffer* pReadRing, int nPacketLength, CLogFile* pLog)
    : m_pCaptureRing(pCaptureRing),
      m_pIpRing(pIpRing),
      m_pReadRing(pReadRing),
      m_pRemuxQueue(nullptr),
      m_pAnalysisQueue(nullptr),
      m_nPacketLength(nPacketLength),
      m_nInputSelect(1),
      m_bRunning(0),
      m_hAnalysisThread(nullptr),
      m_hDistributionThread(nullptr),
      m_hRemuxThread(nullptr),
      m_hAnalysisExit(nullptr),
      m_slots{},
      m_bRecordActive(0),
      m_pRecorder(nullptr),
      m_dwStoppingKeys{},
      m_pTsFile(nullptr),
      m_bTsFileWriting(0),
      m_pLog(pLog),
      m_bProgramFilterOn(0),
      m_dwReadRingDrops(0),
      m_dwRemuxDrops(0),
      m_dwAnalysisDrops(0),
      m_pNit(nullptr),
      m_Pat{},
      m_Pmt{},
      m_Sdt{},
      m_Cat{},
      m_bPatParsed(0),
      m_bSdtParsed(0),
      m_bNitParsed(0),
      m_bPmtsParsed(0),
      m_bSdtSeen(0),
      m_dwTablesIncomplete(0),
      m_dwCatParsed(0),
      m_pSectionFilter(nullptr),
      m_SectionBuffer{},
      m_PacketPat{},
      m_wNetworkId(0),
      m_dNearPeakRate(0),
      m_dPeakRate(0),
      m_dCurrentRate(0),
      m_dNullBits(0),
      m_dwIncompleteSince(0),
      m_dwLastQuery(0),
      m_pAnalyzer(nullptr),
      m_StatusValues{},
      m_dwTableRestarts(0) {
  InitializeCriticalSection(&m_csRecord);
  InitializeCriticalSection(&m_csFile);
}

CTsProgramEngine::~CTsProgramEngine() {
  DeleteCriticalSection(&m_csFile);
  DeleteCriticalSection(&m_csRecord);
}

int CTsProgramEngine::Start() {
  m_bRunning = 1;
  return 1;
}
int CTsProgramEngine::Stop() {
  m_bRunning = 0;
  return 1;
}
bool CTsProgramEngine::IsRunning() const { return m_bRunning.load() != 0; }
int CTsProgramEngine::GetPsiTables(PsiTables* /*pTables*/) { return 0; }
TransportStatus* CTsProgramEngine::GetTransportStatus(TransportStatus* pStatus) { return pStatus; }
int CTsProgramEngine::GetTransportInformation(TransportInformation* /*pDestination*/) { return 0; }
void CTsProgramEngine::SetInputSource(int nSelect) { m_nInputSelect = nSelect; }
int CTsProgramEngine::SetProgramFilter(DWORD /*dwCount*/, const void* /*pList*/) { return 0; }
int CTsProgramEngine::StartRecordTask(const RecordTaskRequest* /*pRequest*/) { return -1; }
int CTsProgramEngine::StopRecordTask(const RecordTaskRequest* /*pRequest*/) { return -1; }
int CTsProgramEngine::StopAllRecordTasks() { return 0; }
int CTsProgramEngine::GetRecordTime(DWORD /*dwServiceId*/, DWORD* /*pdwTime*/) { return 0; }
int CTsProgramEngine::GetRecordStatus(DWORD /*dwServiceId*/, DWORD* /*pdwStatus*/) { return 0; }
int CTsProgramEngine::StartTsFileWrite(const wchar_t* /*pszFileName*/) { return 0; }
int CTsProgramEngine::StopTsFileWrite() { return 0; }
DWORD CTsProgramEngine::GetRecordDrops(int /*nSlot*/) const { return 0; }
int CTsProgramEngine::GetRecordSlotsInUse() { return 0; }
DWORD CTsProgramEngine::TickCount() const { return 0; }
