// The media-file player's end-of-stream watch and its switching protocol:
// the next file is prepared and run in the next graph while the current one
// plays, and the switch exchanges the roles of the two graphs.
//
// Every wait here holds the player's lock, so every wait is bounded: a graph
// that does not reach the state asked for, or a renderer that does not leave
// its hand-over, makes the step answer 0 after kTransitionWaitMs.
#include "sdk/media/MediaFilePlayer.h"

namespace {

using Locked = qmwin::CriticalSectionLock;

// Polls ready() every pollMs until it holds; false when the bound runs out.
template <typename Ready>
bool WaitUntil(Ready ready, DWORD boundMs, DWORD pollMs) {
  const DWORD begin = GetTickCount();
  while (!ready()) {
    if (GetTickCount() - begin >= boundMs) return false;
    Sleep(pollMs);
  }
  return true;
}

}  // namespace

int CMediaFilePlayer::CheckEndOfStream(int* pbEnded) {
  Locked lock(&m_csLock);
  if (pbEnded) *pbEnded = 0;
  IMediaEventEx* events = m_pCurrentGraph->GetEventInterface();
  if (!events) return 0;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  if (FAILED(events->GetEvent(&code, &p1, &p2, 0))) return 0;
  if (code == EC_COMPLETE) {
    if (pbEnded) *pbEnded = 1;
    m_pCurrentGraph->PauseUnlessPaused();
  }
  events->FreeEventParams(code, p1, p2);
  return 1;
}

int CMediaFilePlayer::ApplySettingsTo(CFilterGraph* pGraph) {
  if (!pGraph->SetStartReference(GetStartReference())) return 0;
  if (m_nVolumeOwner == 1 || m_nVolumeOwner == 2) {
    const int volume = m_nVolumeOwner == 1 ? m_nVolume : m_nNextVolume;
    if (!pGraph->SetVolume(static_cast<unsigned>(volume))) return 0;
  }
  RECT target{0, 0, 0, 0};
  if (m_nWindowOwner == 1) target = m_rcTarget;
  if (m_nWindowOwner == 2) target = m_rcNextTarget;
  return pGraph->SetDveDestWindow(target.left, target.top, target.right - target.left, target.bottom - target.top);
}

int CMediaFilePlayer::NextApplySettings() {
  Locked lock(&m_csLock);
  return ApplySettingsTo(m_pNextGraph);
}

// The graph's run hands its renderers the start reference and the volume;
// it is asked again while the graph does not report running.
int CMediaFilePlayer::RunUntilRunning(CFilterGraph* pGraph) {
  if (!pGraph->Run()) return 0;
  bool failed = false;
  const bool running = WaitUntil(
      [&] {
        if (pGraph->IsRunning()) return true;
        if (!pGraph->Run()) failed = true;
        return failed;
      },
      kTransitionWaitMs, 1);
  return running && !failed ? 1 : 0;
}

int CMediaFilePlayer::NextRun() {
  Locked lock(&m_csLock);
  return RunUntilRunning(m_pNextGraph);
}

int CMediaFilePlayer::NextPause() {
  Locked lock(&m_csLock);
  return m_pNextGraph->PauseUnlessPaused();
}

// The graph's stop waits (bounded) until the graph reports stopped.
int CMediaFilePlayer::StopAndClose(CFilterGraph* pGraph) {
  if (!pGraph->Stop()) return 0;
  return pGraph->ResetState() ? 1 : 0;
}

int CMediaFilePlayer::NextStop() {
  Locked lock(&m_csLock);
  if (!m_pNextGraph->m_bFileOpen) return 1;
  return StopAndClose(m_pNextGraph);
}

// The position and status queries read the two pointers without the lock.
void CMediaFilePlayer::ExchangeChannels() {
  const int channel = m_nChannel ? 0 : 1;
  __atomic_store_n(&m_pCurrentGraph, channel ? m_pChannelGraph1 : m_pChannelGraph0, __ATOMIC_RELEASE);
  __atomic_store_n(&m_pNextGraph, channel ? m_pChannelGraph0 : m_pChannelGraph1, __ATOMIC_RELEASE);
  __atomic_store_n(&m_nChannel, channel, __ATOMIC_RELEASE);
}

// The current file's renderers are suspended and given time to leave the
// frame they are handing over, so that none of its pictures or sound reaches
// the card after the switch. When they do not, the switch does not happen:
// the renderers are let go again and the current file stays current.
int CMediaFilePlayer::SwitchToNext() {
  Locked lock(&m_csLock);
  CFilterGraph* const graph = m_pCurrentGraph;
  if (graph->m_bFileOpen) {
    graph->SuspendRendering(1);
    const auto idle = [graph](int (CFilterGraph::*query)(int*)) {
      return [graph, query] {
        int rendering = 0;
        (graph->*query)(&rendering);
        return rendering == 0;
      };
    };
    if (!WaitUntil(idle(&CFilterGraph::IsVideoRendering), kTransitionWaitMs, 1) ||
        !WaitUntil(idle(&CFilterGraph::IsAudioRendering), kTransitionWaitMs, 1)) {
      graph->SuspendRendering(0);
      return 0;
    }
  }
  ExchangeChannels();
  return 1;
}

int CMediaFilePlayer::SwitchToNextDirect() {
  Locked lock(&m_csLock);
  if (!m_pNextGraph->m_bFileOpen) return 0;
  if (!ApplySettingsTo(m_pNextGraph)) return 0;
  if (!RunUntilRunning(m_pNextGraph)) return 0;
  if (m_pCurrentGraph->m_bFileOpen && !StopAndClose(m_pCurrentGraph)) return 0;
  ExchangeChannels();
  return 1;
}

int CMediaFilePlayer::WatchEvents() { return 0; }
