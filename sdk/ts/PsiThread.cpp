// The analysis thread of the program engine. Until the table analysis is in
// place it takes the packets out of the analysis queue and counts them.
#include <vector>

#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsProgramEngine.h"

DWORD CTsProgramEngine::PsiThreadProc(LPVOID pParameter) {
  return static_cast<CTsProgramEngine*>(pParameter)->PsiThread();
}

bool CTsProgramEngine::BeginAnalysis() { return true; }

DWORD CTsProgramEngine::AnalyseQueued(DWORD dwMaxPackets) {
  std::vector<BYTE> packet(204);
  DWORD done = 0;
  for (; done < dwMaxPackets; ++done) {
    DWORD filled = 0;
    if (!m_pAnalysisQueue->GetFillCount(&filled, nullptr) || filled == 0) break;
    if (!m_pAnalysisQueue->ReadElement(packet.data(), static_cast<DWORD>(m_nPacketLength))) break;
    ++m_dwAnalysedPackets;
  }
  return done;
}

void CTsProgramEngine::EndAnalysis() {}

DWORD CTsProgramEngine::PsiThread() {
  BeginAnalysis();
  while (m_bRunning) {
    if (AnalyseQueued(64) == 0) Sleep(1);
  }
  EndAnalysis();
  SetEvent(m_hAnalysisExit);
  return 1;
}
