// The media-file player's record graphs: recorder channel 0 records through
// m_pRecordGraph0, channel 1 through m_pRecordGraph1. A graph is built by
// OpenRecordGraph, run by StartRecordGraph and stopped (not built again) by
// StopRecordGraph; its settings change only while it is not built. Every
// operation holds the player's lock throughout.
#include <cstring>

#include "sdk/media/MediaFilePlayer.h"

namespace {

using Locked = qmwin::CriticalSectionLock;

}  // namespace

CFilterGraph* CMediaFilePlayer::RecordGraph(int nChannel) const {
  return nChannel == 0 ? m_pRecordGraph0 : nChannel == 1 ? m_pRecordGraph1 : nullptr;
}

int CMediaFilePlayer::OpenRecordGraph(CString strFileName, int nMode, int nWidth, int nHeight, int nChannel) {
  if (strFileName.IsEmpty()) return 0;
  Locked lock(&m_csLock);
  CFilterGraph* graph = RecordGraph(nChannel);
  if (!graph || graph->m_bRecordGraphBuilt) return 0;
  return graph->BuildRecordGraph(strFileName, nMode, nWidth, nHeight);
}

// dwValue2 is the ASF video stream's quality (0: constant bit rate).
int CMediaFilePlayer::ConfigRecordGraph(DWORD dwBitRate, DWORD dwValue2, DWORD dwWidth, DWORD dwHeight,
                                        int nChannel) {
  Locked lock(&m_csLock);
  CFilterGraph* graph = RecordGraph(nChannel);
  if (!graph) return 1;
  if (graph->m_bRecordGraphBuilt) return 0;
  graph->m_nRecordBitRate = static_cast<int>(dwBitRate);
  graph->m_nRecordVbrQuality = static_cast<int>(dwValue2);
  graph->m_nRecordWidth = static_cast<int>(dwWidth);
  graph->m_nRecordHeight = static_cast<int>(dwHeight);
  return 1;
}

int CMediaFilePlayer::StartRecordGraph(int nChannel) {
  Locked lock(&m_csLock);
  CFilterGraph* graph = RecordGraph(nChannel);
  if (!graph || !graph->m_bRecordGraphBuilt || !graph->IsStopped()) return 0;
  return graph->Run();
}

int CMediaFilePlayer::StopRecordGraph(int nChannel) {
  Locked lock(&m_csLock);
  CFilterGraph* graph = RecordGraph(nChannel);
  if (!graph || !graph->m_bRecordGraphBuilt || !graph->IsRunning()) return 0;
  // A graph that does not stop stays built, so that the stop can be asked again.
  if (!graph->Stop()) return 0;
  graph->m_bRecordGraphBuilt = 0;
  return 1;
}

int CMediaFilePlayer::SetRecordStreamFormat(const void* pFormat, int nValue1, int nValue2, int nChannel) {
  Locked lock(&m_csLock);
  CFilterGraph* graph = RecordGraph(nChannel);
  if (!graph || !graph->m_bRecordGraphBuilt || !pFormat) return 0;
  RecordStreamFormat format;
  std::memcpy(&format, pFormat, sizeof format);
  return graph->SetRecordVideoFormat(format, nValue1, nValue2);
}

int CMediaFilePlayer::CloseRecordGraph(int nChannel) {
  Locked lock(&m_csLock);
  CFilterGraph* graph = RecordGraph(nChannel);
  return graph ? graph->CloseRecordGraph() : 0;
}

int CMediaFilePlayer::PauseRecordGraph(int nChannel) {
  Locked lock(&m_csLock);
  CFilterGraph* graph = RecordGraph(nChannel);
  if (!graph || !graph->m_bRecordGraphBuilt) return 0;
  return graph->PauseUnlessPaused();
}

int CMediaFilePlayer::ResumeRecordGraph(int nChannel) {
  Locked lock(&m_csLock);
  CFilterGraph* graph = RecordGraph(nChannel);
  if (!graph || !graph->m_bRecordGraphBuilt) return 0;
  return graph->Run();
}
