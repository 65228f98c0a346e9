// The captured stream's controls: its playback switch, the delay line with
// its pools, the DVE windows, sound controls and buffer numbers, and the
// matting and keying settings. Each checks its arguments and stores what the
// capture and write-to-card threads read.
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace {

constexpr DWORD kMaxBufferNumber = 8;
constexpr DWORD kFramesPerSecond = 25;
constexpr DWORD kMaxDelaySeconds = 30;
constexpr DWORD kMaxDelayFrames = 750;

// Frames of bufferBytes each onto a free queue, as frames of that many bytes
// with every other field 0; 0 at the first buffer that cannot be had.
int AllocateDelayFrames(CKvQueue<MediaFrame>& freeQueue, int frames, DWORD bufferBytes) {
  for (int i = 0; i < frames; ++i) {
    void* buffer = VirtualAlloc(nullptr, bufferBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!buffer) return 0;
    MediaFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.pBuffer = static_cast<unsigned char*>(buffer);
    frame.ulLength = bufferBytes;
    if (!freeQueue.Push(frame)) {
      VirtualFree(buffer, 0, MEM_RELEASE);
      return 0;
    }
  }
  return 1;
}

// A window of the captured picture: x, y, width and height inside the input
// frame of iw x ih.
bool WindowFits(DWORD x, DWORD y, DWORD width, DWORD height, int iw, int ih) {
  const DWORD w = iw > 0 ? static_cast<DWORD>(iw) : 0;
  const DWORD h = ih > 0 ? static_cast<DWORD>(ih) : 0;
  if (x >= w || y >= h || width > w || height > h) return false;
  return x + width <= w && y + height <= h;
}

}  // namespace

// ---- the playback switch ----

int CPlayCardMainFunc::EnableCapturedStreamPlayback() { return StoreUnderRenderLock(&m_bCapturedStreamPlayback, 1); }

int CPlayCardMainFunc::DisableCapturedStreamPlayback() { return StoreUnderRenderLock(&m_bCapturedStreamPlayback, 0); }

// ---- the delay line ----

int CPlayCardMainFunc::HoldDelayLine(bool video, int* delay) {
  EnterCriticalSection(&m_csRender);
  const int d = video ? m_nVideoDelay : m_nAudioDelay;
  const bool on = m_bDelayEnabled && d > 0;
  if (on) ++m_nDelayLinePasses;
  LeaveCriticalSection(&m_csRender);
  if (on && delay) *delay = d;
  return on ? 1 : 0;
}

void CPlayCardMainFunc::ReleaseDelayLine() {
  EnterCriticalSection(&m_csRender);
  --m_nDelayLinePasses;
  LeaveCriticalSection(&m_csRender);
}

int CPlayCardMainFunc::CapturedStreamEnableDelay() {
  EnterCriticalSection(&m_csRender);
  const int on = m_bDelayEnabled;
  LeaveCriticalSection(&m_csRender);
  if (on) return 1;
  // The delay line is off, so no capture pass touches its queues.
  if (!SetPoolCapacity(m_qDelayVideoFree, m_qDelayVideoReady, m_nDelayVideoFrames) ||
      !SetPoolCapacity(m_qDelayAudioFree, m_qDelayAudioReady, m_nDelayAudioFrames) ||
      !AllocateDelayFrames(m_qDelayVideoFree, m_nDelayVideoFrames, kVideoBytes) ||
      !AllocateDelayFrames(m_qDelayAudioFree, m_nDelayAudioFrames, kAudioBytes)) {
    g_LogFile.WriteFormat("CPlayCardMainFunc::CapturedStreamEnableDelay  card %d: no memory for the delay line",
                          m_nCardIndex);
    for (CKvQueue<MediaFrame>* q : {&m_qDelayVideoFree, &m_qDelayVideoReady, &m_qDelayAudioFree, &m_qDelayAudioReady})
      FreeQueueFrames(*q);
    return 0;
  }
  return StoreUnderRenderLock(&m_bDelayEnabled, 1);
}

int CPlayCardMainFunc::CapturedStreamDisableDelay() {
  // No pass that starts from now on sees the delay line; the passes that saw
  // it may still be reading into its frames (a DMA can take more than a
  // second), so the frames go only when the last of them has ended.
  StoreUnderRenderLock(&m_bDelayEnabled, 0);
  for (;;) {
    EnterCriticalSection(&m_csRender);
    const int passes = m_nDelayLinePasses;
    LeaveCriticalSection(&m_csRender);
    if (passes <= 0) break;
    Sleep(1);
  }
  for (CKvQueue<MediaFrame>* q : {&m_qDelayVideoFree, &m_qDelayVideoReady, &m_qDelayAudioFree, &m_qDelayAudioReady})
    FreeQueueFrames(*q);
  return 1;
}

int CPlayCardMainFunc::CapturedStreamSetDelayTime(DWORD dwSeconds, DWORD dwFrames) {
  if (dwFrames >= kFramesPerSecond || dwSeconds > kMaxDelaySeconds) return 0;
  const DWORD d = dwSeconds * kFramesPerSecond + dwFrames;
  if (d > kMaxDelayFrames) return 0;
  EnterCriticalSection(&m_csRender);
  m_nVideoDelay = static_cast<int>(d);
  m_nAudioDelay = static_cast<int>(d);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

// ---- buffer numbers ----

int CPlayCardMainFunc::CapturedStreamSetVideoBufferNumber(DWORD dwNumber) {
  if (dwNumber > kMaxBufferNumber) return 0;
  return StoreUnderRenderLock(&m_nCapturedVideoBufferNumber, static_cast<int>(dwNumber));
}

int CPlayCardMainFunc::CapturedStreamGetVideoBufferNumber(DWORD* pdwNumber) {
  if (!pdwNumber) return 0;
  EnterCriticalSection(&m_csRender);
  *pdwNumber = static_cast<DWORD>(m_nCapturedVideoBufferNumber);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::CapturedStreamSetAudioBufferNumber(DWORD dwNumber) {
  if (dwNumber > kMaxBufferNumber) return 0;
  return StoreUnderRenderLock(&m_nCapturedAudioBufferNumber, static_cast<int>(dwNumber));
}

int CPlayCardMainFunc::CapturedStreamGetAudioBufferNumber(DWORD* pdwNumber) {
  if (!pdwNumber) return 0;
  EnterCriticalSection(&m_csRender);
  *pdwNumber = static_cast<DWORD>(m_nCapturedAudioBufferNumber);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

// ---- DVE ----

int CPlayCardMainFunc::CapturedStreamEnablePlaybackDve() { return StoreUnderRenderLock(&m_bCapturedStreamDve, 1); }

int CPlayCardMainFunc::CapturedStreamDisablePlaybackDve() { return StoreUnderRenderLock(&m_bCapturedStreamDve, 0); }

int CPlayCardMainFunc::CapturedStreamSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  EnterCriticalSection(&m_csRender);
  const bool fits = WindowFits(dwX, dwY, dwWidth, dwHeight, m_InputSize.nWidth, m_InputSize.nHeight);
  if (fits)
    m_rcCapturedDveDest = MediaFrameRect{static_cast<int32_t>(dwX), static_cast<int32_t>(dwY),
                                         static_cast<int32_t>(dwX + dwWidth), static_cast<int32_t>(dwY + dwHeight)};
  LeaveCriticalSection(&m_csRender);
  return fits ? 1 : 0;
}

int CPlayCardMainFunc::CapturedStreamSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  EnterCriticalSection(&m_csRender);
  const bool fits = WindowFits(dwX, dwY, dwWidth, dwHeight, m_InputSize.nWidth, m_InputSize.nHeight);
  if (fits) {
    if (dwX == 0 && dwY == 0 && dwWidth == 0 && dwHeight == 0)
      m_rcCapturedDveSource = MediaFrameRect{0, 0, m_InputSize.nWidth, m_InputSize.nHeight};
    else
      m_rcCapturedDveSource = MediaFrameRect{static_cast<int32_t>(dwX), static_cast<int32_t>(dwY),
                                             static_cast<int32_t>(dwX + dwWidth), static_cast<int32_t>(dwY + dwHeight)};
  }
  LeaveCriticalSection(&m_csRender);
  return fits ? 1 : 0;
}

// ---- sound ----

int CPlayCardMainFunc::CapturedStreamSetAudioVolumn(DWORD dwVolume) {
  EnterCriticalSection(&m_csRender);
  m_dwCapturedAudioVolume = dwVolume;
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::CapturedStreamSetSavedAudioVolumn(DWORD dwVolume) {
  // The EEPROM write goes without the render lock.
  EnterCriticalSection(&m_csRender);
  m_dwCapturedSavedVolume = dwVolume;
  LeaveCriticalSection(&m_csRender);
  return m_pPlayBoardSupport ? m_pPlayBoardSupport->SetStoredByte95(dwVolume) : 0;
}

int CPlayCardMainFunc::CapturedStreamGetSavedAudioVolumn(DWORD* pdwVolume) {
  // The EEPROM is read without the render lock, which the write-to-card
  // threads take every frame.
  if (!pdwVolume || !m_pPlayBoardSupport) return 0;
  return m_pPlayBoardSupport->GetStoredByte95(pdwVolume);
}

int CPlayCardMainFunc::CapturedStreamSetAudioChannel(DWORD dwMode) {
  EnterCriticalSection(&m_csRender);
  m_dwCapturedChannelMode = dwMode;
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::CapturedStreamEnableAudioMute() { return StoreUnderRenderLock(&m_bCapturedAudioMute, 1); }

int CPlayCardMainFunc::CapturedStreamDisableAudioMute() { return StoreUnderRenderLock(&m_bCapturedAudioMute, 0); }

int CPlayCardMainFunc::CapturedStreamEnableAudioVolumnAutoAdjust() {
  return StoreUnderRenderLock(&m_bCapturedAudioAutoAdjust, 1);
}

int CPlayCardMainFunc::CapturedStreamDisableAudioVolumnAutoAdjust() {
  return StoreUnderRenderLock(&m_bCapturedAudioAutoAdjust, 0);
}

int CPlayCardMainFunc::CaptureStreamGetAudioVolumn(DWORD* pdwLeft, DWORD* pdwRight) {
  EnterCriticalSection(&m_csOutputLevel);
  const int left = m_nCapturedOutputLevel[0], right = m_nCapturedOutputLevel[1];
  LeaveCriticalSection(&m_csOutputLevel);
  if (pdwLeft) *pdwLeft = static_cast<DWORD>(left);
  if (pdwRight) *pdwRight = static_cast<DWORD>(right);
  return 1;
}

// ---- matting and keying ----

int CPlayCardMainFunc::CapturedStreamSetVideoMattingParam(const void* pParams) {
  if (!pParams) return 0;
  EnterCriticalSection(&m_csRender);
  memcpy(&m_MattingParams, pParams, sizeof m_MattingParams);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::CapturedStreamEnableVideoMatting() { return StoreUnderRenderLock(&m_bMattingEnabled, 1); }

int CPlayCardMainFunc::CapturedStreamDisableVideoMatting() { return StoreUnderRenderLock(&m_bMattingEnabled, 0); }

int CPlayCardMainFunc::SetVideoKeyingParam(const float* pParams) {
  if (!pParams) return 0;
  EnterCriticalSection(&m_csRender);
  memcpy(m_fKeyingParams, pParams, sizeof m_fKeyingParams);
  LeaveCriticalSection(&m_csRender);
  return 1;
}
