// The media-file player's transport-stream graph: one program of the card's
// ASI input shown through the ASI hand-over. The operations take no lock of
// the player: they run on the engine's transport-stream service thread and
// on API calls that the card's dispatch lock serialises.
#include <new>

#include "sdk/media/MediaFilePlayer.h"
#include "sdk/media/TSFilterGraph.h"

CTSFilterGraph* CMediaFilePlayer::TsGraph() {
  if (!m_pTsGraph) {
    m_pTsGraph = new (std::nothrow) CTSFilterGraph(0, 0);
    if (m_pTsGraph) m_pTsGraph->Initialize(m_nCardIndex, 0, nullptr);
  }
  return m_pTsGraph;
}

int CMediaFilePlayer::StartTsPlayback(DWORD dwVideoPid, DWORD dwAudioPid, DWORD dwAudioType, DWORD dwProgramNumber,
                                      int nPacketLength, int nProgramCount, CLogFile* pLog) {
  CTSFilterGraph* graph = TsGraph();
  if (!graph) return 0;
  if (!graph->Open(dwVideoPid, dwAudioPid, dwAudioType, dwProgramNumber, nPacketLength, nProgramCount, pLog))
    return 0;
  graph->SetStartReference(m_rtStartReference);
  return graph->Run();
}

int CMediaFilePlayer::StartTsPlaybackDefault() {
  CTSFilterGraph* graph = TsGraph();
  if (!graph) return 0;
  if (!graph->OpenFile(CString())) return 0;
  graph->SetStartReference(m_rtStartReference);
  return graph->Run();
}

int CMediaFilePlayer::StopTsPlayback() { return m_pTsGraph ? m_pTsGraph->Stop() : 0; }

int CMediaFilePlayer::QueryTsSourceStatus() { return m_pTsGraph ? m_pTsGraph->GetSourceStatus() : 0; }
