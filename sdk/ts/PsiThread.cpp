// The analysis thread of the program engine.
#include <vector>

#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsProgramEngine.h"

DWORD CTsProgramEngine::PsiThreadProc(LPVOID pParameter) {
  return static_cast<CTsProgramEngine*>(pParameter)->PsiThread();
}

DWORD CTsProgramEngine::PsiThread() {
  std::vector<BYTE> packet(204);
  while (m_bRunning) {
    DWORD filled = 0;
    if (!m_pAnalysisQueue->GetFillCount(&filled, nullptr) || filled == 0) {
      Sleep(1);
      continue;
    }
    m_pAnalysisQueue->ReadElement(packet.data(), static_cast<DWORD>(m_nPacketLength));
  }
  SetEvent(m_hAnalysisExit);
  return 1;
}
