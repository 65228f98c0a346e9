// The media-file player's capture-device graph: a video input device of the
// computer shown on the card. The graph is made by the first start and kept
// until the player goes; a device stays open in it once opened, and later
// starts run it again whatever name they pass. A start that finds no device
// open (the first, or one after a failed open) opens the named device.
//
// A device is open while the graph holds one in its capture device slot: a
// failed open empties the graph again, so nothing of it stays behind.
//
// These operations take no lock of the player: the engine calls them under
// the card's dispatch lock.
#include <new>

#include "sdk/media/MediaFilePlayer.h"

int CMediaFilePlayer::StartDeviceGraph(CString strDeviceName, int nValue1, int nValue2) {
  if (!m_pDeviceGraph) {
    CFilterGraph* graph = new (std::nothrow) CFilterGraph(0, 0);
    if (!graph) return 0;
    if (!graph->Initialize(m_nCardIndex, 0, nullptr)) {
      delete graph;
      return 0;
    }
    m_pDeviceGraph = graph;
  }
  if (!m_pDeviceGraph->m_pCaptureDevice) {
    if (!m_pDeviceGraph->OpenDevice(strDeviceName, nValue1, nValue2)) {
      m_pDeviceGraph->ResetState();
      return 0;
    }
  }
  m_pDeviceGraph->SetStartReference(GetStartReference());
  return m_pDeviceGraph->Run();
}

int CMediaFilePlayer::StopDeviceGraph() { return m_pDeviceGraph ? m_pDeviceGraph->Stop() : 0; }

int CMediaFilePlayer::ShowDeviceProperties() {
  return m_pDeviceGraph ? (m_pDeviceGraph->ShowDevicePropertyPages(m_pDeviceGraph->m_pCaptureDevice) ? 1 : 0) : 0;
}
