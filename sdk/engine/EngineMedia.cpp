// Media-file playback control of the engine and the media watch thread. The
// engine keeps what the write-to-card threads need (the play-start time
// base, the DVE windows, the mosaic table, the playback switches) and hands
// everything about the decoding graphs to the media-file player, which owns
// a current and a next playback graph. Every start, seek and switch is
// anchored to the card time of the next field.
#include <algorithm>
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/PlayCardMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/media/MediaFilePlayer.h"

namespace {

constexpr int kCurrentFile = 0;
constexpr int kNextFile = 1;
// The DVE rectangles of the engine: current source, current destination,
// next source, next destination, current fitted, next fitted.
constexpr int kNextDveSource = 2;
constexpr int kNextDveDest = 3;
constexpr int kCurrentDveSource = 0;
constexpr int kCurrentDveDest = 1;
constexpr int kNextFitted = 5;

// A media command on a card without a media file player (a graphics client,
// or an owner whose player could not be made).
int RefuseWithoutPlayer(const char* function, int card) {
  g_LogFile.WriteFormat("%s: card %d, no media file player (the card is not open as its owner)", function, card);
  return 0;
}

// A window of the output picture, checked without wrapping: the left edge
// inside the picture and the width within what is left of it.
bool WindowInside(DWORD x, DWORD y, DWORD width, DWORD height, const FrameSize& size) {
  const DWORD W = static_cast<DWORD>(size.nWidth), H = static_cast<DWORD>(size.nHeight);
  return x <= W && width <= W - x && y <= H && height <= H - y;
}

MediaFrameRect WindowRect(DWORD x, DWORD y, DWORD width, DWORD height) {
  return MediaFrameRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + width),
                        static_cast<int32_t>(y + height)};
}

// The window of an output frame of `out` into which a file's pictures are
// fitted by their ratio: the ratio of its aspect, else of its picture size,
// from its information record. The whole frame when the file gives neither,
// when its ratio is the output's, and for ratios of 2.6 and wider.
MediaFrameRect FittedWindow(const MediaFileRecord& info, const FrameSize& out) {
  const int W = out.nWidth, H = out.nHeight;
  const MediaFrameRect whole{0, 0, W, H};
  const bool hasAspect = info.nAspectX != 0 && info.nAspectY != 0;
  const DWORD sw = hasAspect ? info.nAspectX : info.nWidth;
  const DWORD sh = hasAspect ? info.nAspectY : info.nHeight;
  if (sw == 0 || sh == 0) return whole;
  const float rs = static_cast<float>(sw) / static_cast<float>(sh);
  float ro;
  if (W == 720 && (H == 576 || H == 480))
    ro = hasAspect ? 1.3333334f : 1.25f;
  else
    ro = 1.7777778f;
  if (ro == rs || !(rs < 2.6f)) return whole;
  int left = 0, top = 0, width, height;
  if (ro <= rs) {
    width = W;
    const long double fitted = static_cast<long double>(W) / sw * sh;
    height = fitted < H ? static_cast<int>(fitted) : H;
    top = (H - height) / 2;
  } else {
    height = H;
    const long double fitted = static_cast<long double>(H) / sh * sw;
    width = fitted < W ? static_cast<int>(fitted) : W;
    left = (W - width) / 2;
  }
  return MediaFrameRect{left, top, left + width, top + height};
}

}  // namespace

// ---- helpers ----

void CPlayCardMainFunc::SetMediaTimeBase(LONGLONG rtCardTime, LONGLONG rtPositionBase) {
  EnterCriticalSection(&m_csRender);
  m_rtCardTimeBase[0] = rtCardTime;
  m_rtMediaTimeBase[0] = rtPositionBase;
  LeaveCriticalSection(&m_csRender);
}

void CPlayCardMainFunc::ReanchorMediaPlayback() {
  LONGLONG t = 0;
  GetNextFieldTime(0, &t);
  m_pMediaFilePlayer->SetStartReference(t);
  SetMediaTimeBase(t, 0);
}

// The current file's frames still queued are shown and played before the
// write-to-card threads move to the next file's queues. Anchored at the next
// field time, the next file's first frames are due only after the card has
// held the current file's last picture (or a copy of the next file's first)
// for as many frames as were still queued, and the sound breaks off for as
// long; or, when the next field time comes less than a frame after the
// current file's last sound frame, the next file's first sound frame is due
// with its second once the old queue has run dry, and is dropped. When the
// current file no longer hands frames over (it has ended, or it is paused or
// stopped), the next file starts in the slot after its last frame still to
// come, picture or sound, whichever is later. While it runs, more of its
// frames may come, so t holds.
LONGLONG CPlayCardMainFunc::NextFileStartTime(LONGLONG nextField, LONGLONG t) {
  DWORD status = 0;
  if (!m_pMediaFilePlayer->GetStatus(&status) || status == 2) return t;
  EnterCriticalSection(&m_csRender);
  const int target = m_nRenderTarget ? 1 : 0;
  const LONGLONG holdBack = FramesToTime(static_cast<DWORD>(m_nMediaBufferNumber));
  bool queued = false;
  LONGLONG after = 0;
  // A queued frame whose time has passed (a paused file's pre-roll copy) is
  // shown at once and has no successor to make room for.
  const auto follow = [&](CKvQueue<MediaFrame>& ready, int element, LONGLONG frame, LONGLONG due) {
    const LONGLONG last = m_rtLastQueuedTime[element];
    if (ready.IsEmpty() || last + due <= nextField) return;
    after = queued ? std::max(after, last + frame) : last + frame;
    queued = true;
  };
  // A picture lasts one output frame, a sound frame the audio thread's period.
  follow(target ? m_qRender1VideoReady : m_qRender0VideoReady, 3 + target, FramesToTime(1), holdBack);
  follow(target ? m_qRender1AudioReady : m_qRender0AudioReady, 1 + target, m_rtFrameDuration,
         m_nMediaBufferNumber * m_rtFrameDuration);
  LeaveCriticalSection(&m_csRender);
  return queued ? after : t;
}

// The new file is current when this wait begins: the player has switched and
// the engine's render target is the new one. A caller that took a 0 here for
// a switch not made would switch again, past the file just made current; so
// the wait gives 1 when it ends before the write-to-card threads have moved,
// with a line that says so. They move on their own once the old queues have
// run dry, after the wait as well.
int CPlayCardMainFunc::WaitForSwitchTaken(const char* caller) {
  const DWORD started = GetTickCount();
  for (;;) {
    EnterCriticalSection(&m_csRender);
    const bool pending = m_bVideoSwitchPending || m_bAudioSwitchPending;
    const DWORD bound = m_dwSwitchWaitMs;
    LeaveCriticalSection(&m_csRender);
    if (!pending) return 1;
    // The write-to-card threads leave the media stage once the engine closes.
    if (IsClosing()) {
      g_LogFile.WriteFormat(
          "%s: card %d, the engine is closing: the next file is current, but the write-to-card threads have not "
          "taken the new render target",
          caller, m_nCardIndex);
      return 1;
    }
    if (GetTickCount() - started >= bound) {
      g_LogFile.WriteFormat(
          "%s: card %d, the next file is current, but the write-to-card threads did not take the new render target "
          "within %u ms (they take it late)",
          caller, m_nCardIndex, static_cast<unsigned>(bound));
      return 1;
    }
    Sleep(1);
  }
}

// ---- the card lock ----

int CPlayCardMainFunc::Lock() {
  EnterCriticalSection(&m_csCard);
  return 1;
}

int CPlayCardMainFunc::Unlock() {
  LeaveCriticalSection(&m_csCard);
  return 1;
}

// ---- files ----

int CPlayCardMainFunc::GetAnalyzedMediaFileInformation(CString strFileName, DWORD dwOption, MediaFileRecord* pRecord) {
  if (!m_pMediaFilePlayer) return 0;
  return m_pMediaFilePlayer->AnalyzeFile(strFileName, dwOption, pRecord);
}

int CPlayCardMainFunc::MediaNextOpen(CString strFileName) {
  CMediaFilePlayer* player = m_pMediaFilePlayer;
  if (!player) return RefuseWithoutPlayer("MediaNextOpen", m_nCardIndex);
  // 1, 2.
  EnterCriticalSection(&m_csRender);
  const int pal = m_nVideoMode == 1 ? 1 : 0;
  LeaveCriticalSection(&m_csRender);
  if (!player->NextSetRateConversion(pal)) {
    g_LogFile.WriteFormat("MediaNextOpen: card %d, the next channel's rate conversion cannot be set", m_nCardIndex);
    return 0;
  }
  if (!player->OpenNext(strFileName)) {
    g_LogFile.WriteFormat("MediaNextOpen: card %d, the file %s cannot be opened", m_nCardIndex,
                          strFileName.ToUtf8().c_str());
    return 0;
  }
  // 3 to 7: the next file's picture fitted into the output by its ratio (the
  // whole frame when the player gives no record). Published in one step with
  // the whole-picture source window, so that no one reads a window between.
  EnterCriticalSection(&m_csRender);
  const FrameSize out = m_OutputSize;
  LeaveCriticalSection(&m_csRender);
  MediaFileRecord info;
  memset(&info, 0, sizeof info);
  const MediaFrameRect fitted =
      player->NextGetFileInformation(&info) ? FittedWindow(info, out) : MediaFrameRect{0, 0, out.nWidth, out.nHeight};
  EnterCriticalSection(&m_csRender);
  m_rcDve[kNextDveSource] = MediaFrameRect{0, 0, 0, 0};
  m_rcDve[kNextFitted] = fitted;
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::MediaNextSeek(MediaTimeCode tcStart, MediaTimeCode tcStop) {
  CMediaFilePlayer* player = m_pMediaFilePlayer;
  if (!player) return RefuseWithoutPlayer("MediaNextSeek", m_nCardIndex);
  // The graph of an empty channel takes any position: without this check the
  // call would give 1 for a seek that positioned nothing.
  if (!player->NextIsFileOpen()) {
    g_LogFile.WriteFormat("MediaNextSeek: card %d, no file is open", m_nCardIndex);
    return 0;
  }
  EnterCriticalSection(&m_csRender);
  const int firstFramePause = m_bFirstFramePause;
  LeaveCriticalSection(&m_csRender);
  if (firstFramePause) {
    // The paused graph shows the picture at the new position only after it ran.
    player->NextRun();
    Sleep(10);
    player->NextPause();
  }
  const int result = player->NextSeek(tcStart, tcStop);
  if (!result)
    g_LogFile.WriteFormat("MediaNextSeek: card %d, seek to %02d:%02d:%02d:%02d refused", m_nCardIndex,
                          tcStart.nHours, tcStart.nMinutes, tcStart.nSeconds, tcStart.nFrames);
  return result;
}

int CPlayCardMainFunc::MediaNextPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->NextPeek(ptcStart, ptcStop) : 0;
}

int CPlayCardMainFunc::MediaNextSetRate(double dRate) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->NextSetRate(dRate) : 0;
}

// ---- switches ----

int CPlayCardMainFunc::MediaEnableAutoSwitch() {
  return StoreUnderRenderLock(&m_bAutoSwitch, 1);
}
int CPlayCardMainFunc::MediaDisableAutoSwitch() {
  return StoreUnderRenderLock(&m_bAutoSwitch, 0);
}
// The flag is read by the media watch thread's switch, so it is kept under
// the render lock as well.
int CPlayCardMainFunc::MediaEnableFirstFramePause() {
  return StoreUnderRenderLock(&m_bFirstFramePause, 1);
}
int CPlayCardMainFunc::MediaDisableFirstFramePause() {
  return StoreUnderRenderLock(&m_bFirstFramePause, 0);
}
// Read by the video write-to-card thread under the render lock.
int CPlayCardMainFunc::MediaEnableWindowRatioAutoAdjust() {
  return StoreUnderRenderLock(&m_bWindowRatioAutoAdjust, 1);
}
int CPlayCardMainFunc::MediaDisableWindowRatioAutoAdjust() {
  return StoreUnderRenderLock(&m_bWindowRatioAutoAdjust, 0);
}
int CPlayCardMainFunc::MediaEnablePlaybackDve() {
  return StoreUnderRenderLock(&m_bMediaDve, 1);
}
int CPlayCardMainFunc::MediaDisablePlaybackDve() {
  return StoreUnderRenderLock(&m_bMediaDve, 0);
}

int CPlayCardMainFunc::SwitchToNextFile() {
  return SwitchToNextFileFor("SwitchToNextFile");
}

int CPlayCardMainFunc::SwitchToNextFileFor(const char* caller) {
  CMediaFilePlayer* player = m_pMediaFilePlayer;
  // 1. The watch thread's switch at every end of a file finds no next file
  // whenever none was opened: that is no failure worth a line.
  const bool fromApplication = caller != nullptr && strcmp(caller, "MediaSwitch") == 0;
  if (!player || !player->NextIsFileOpen()) {
    if (fromApplication)
      g_LogFile.WriteFormat("%s: card %d, no file is open on the next channel", caller, m_nCardIndex);
    return 0;
  }
  // 2. In field-update overlay mode the new file starts four frames earlier.
  LONGLONG nextField = 0;
  GetNextFieldTime(0, &nextField);
  EnterCriticalSection(&m_csRender);
  const int fieldUpdate = m_bCgUpdateField;
  const int firstFramePause = m_bFirstFramePause;
  LeaveCriticalSection(&m_csRender);
  LONGLONG t = fieldUpdate ? nextField - FramesToTime(4) : nextField;
  // Right after the current file's frames still to come, when it has stopped.
  t = NextFileStartTime(nextField, t);
  // 3, 4.
  player->SetStartReference(t);
  player->NextApplySettings();
  // The fitted window of the file this switch makes current, from its own
  // record: the one its open published may have been overtaken by another
  // open, or this switch may have come between its open and the publishing.
  MediaFileRecord info;
  memset(&info, 0, sizeof info);
  EnterCriticalSection(&m_csRender);
  const FrameSize out = m_OutputSize;
  LeaveCriticalSection(&m_csRender);
  const MediaFrameRect fitted =
      player->NextGetFileInformation(&info) ? FittedWindow(info, out) : MediaFrameRect{0, 0, out.nWidth, out.nHeight};
  LONGLONG start = 0, stop = 0, pos = 0;
  player->NextGetPositions(&start, &stop);
  player->NextGetCurrentPosition(&pos);
  if (pos < start) {
    if (fromApplication)
      g_LogFile.WriteFormat("%s: card %d, the next file's position lies before its seek start, switch not made", caller,
                            m_nCardIndex);
    return 0;
  }
  // 5 to 7. A next graph that does not run, or a switch the player cannot
  // make (the current file's renderers did not leave their hand-over), ends
  // the switch with 0: the current file stays current with its own time
  // base, and the next file stays open, paused, for another switch.
  EnterCriticalSection(&m_csRender);
  const LONGLONG keptCardTime = m_rtCardTimeBase[0], keptPosition = m_rtMediaTimeBase[0];
  LeaveCriticalSection(&m_csRender);
  SetMediaTimeBase(t, pos - start);
  const char* failed = nullptr;
  if (!firstFramePause && !player->NextRun())
    failed = "the next file's graph did not run";
  else if (!player->SwitchToNext())
    failed = "the current file's renderers did not leave their hand-over";
  if (failed) {
    player->NextPause();
    SetMediaTimeBase(keptCardTime, keptPosition);
    g_LogFile.WriteFormat("%s: card %d, %s, switch not made", caller, m_nCardIndex, failed);
    return 0;
  }
  // 8. The write-to-card threads move to the new target's queues once the
  // old ones have run dry. The file's windows are bound to its target now:
  // the next windows may change for the file after it (an open at the
  // end-of-file event) before the video thread shows its first picture.
  const int playerTarget = player->m_nChannel;
  EnterCriticalSection(&m_csRender);
  if (playerTarget != m_nRenderTarget) {
    MediaFrameRect* windows = m_rcSwitchedDve[playerTarget ? 1 : 0];
    windows[0] = m_rcDve[kNextDveSource];
    windows[1] = m_rcDve[kNextDveDest];
    windows[2] = fitted;
    m_bVideoSwitchPending = 1;
    m_bAudioSwitchPending = 1;
    m_nRenderTarget = playerTarget;
  }
  LeaveCriticalSection(&m_csRender);
  // 9 to 11.
  player->NextStop();
  return WaitForSwitchTaken(caller);
}

int CPlayCardMainFunc::MediaSwitch() {
  CMediaFilePlayer* player = m_pMediaFilePlayer;
  if (!player) return RefuseWithoutPlayer("MediaSwitch", m_nCardIndex);
  EnterCriticalSection(&m_csMediaSwitch);
  const int hasEvent = player->ResetEndOfFileEvent();
  const int result = hasEvent ? SwitchToNextFileFor("MediaSwitch") : 0;
  LeaveCriticalSection(&m_csMediaSwitch);
  if (!hasEvent)
    g_LogFile.WriteFormat("MediaSwitch: card %d, no end-of-file event (InitialEndOfFilePlaybackEvent was not called)",
                          m_nCardIndex);
  return result;
}

// ---- the current file ----

int CPlayCardMainFunc::MediaPlay() {
  CMediaFilePlayer* player = m_pMediaFilePlayer;
  if (!player) return RefuseWithoutPlayer("MediaPlay", m_nCardIndex);
  LONGLONG t = 0;
  GetNextFieldTime(0, &t);
  player->SetStartReference(t);
  LONGLONG start = 0, stop = 0, pos = 0;
  player->GetPositions(&start, &stop);
  player->GetCurrentPosition(&pos);
  if (pos < start) return 0;
  SetMediaTimeBase(t, pos - start);
  return player->Play();
}

int CPlayCardMainFunc::MediaPause() {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->Pause() : RefuseWithoutPlayer("MediaPause", m_nCardIndex);
}
int CPlayCardMainFunc::MediaStop() {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->Stop() : RefuseWithoutPlayer("MediaStop", m_nCardIndex);
}

int CPlayCardMainFunc::MediaGetStatus(DWORD* pdwStatus) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->GetStatus(pdwStatus) : 0;
}

int CPlayCardMainFunc::MediaNextGetStatus(DWORD* pdwStatus) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->NextGetStatus(pdwStatus) : 0;
}

int CPlayCardMainFunc::MediaSeek(MediaTimeCode tcStart, MediaTimeCode tcStop) {
  if (!m_pMediaFilePlayer) return RefuseWithoutPlayer("MediaSeek", m_nCardIndex);
  // The graph without a file takes any position: without this check the call
  // would give 1 for a seek that positioned nothing.
  if (!m_pMediaFilePlayer->IsFileOpen()) {
    g_LogFile.WriteFormat("MediaSeek: card %d, no file is open", m_nCardIndex);
    return 0;
  }
  // Checked before the playback is anchored anew: a refused seek leaves the
  // card showing what it showed.
  if (!m_pMediaFilePlayer->StartWithinCurrentFile(tcStart)) {
    g_LogFile.WriteFormat("MediaSeek: card %d, start %02d:%02d:%02d:%02d lies beyond the end of the file, refused",
                          m_nCardIndex, tcStart.nHours, tcStart.nMinutes, tcStart.nSeconds, tcStart.nFrames);
    return 0;
  }
  ReanchorMediaPlayback();
  return m_pMediaFilePlayer->Seek(tcStart, tcStop) ? 1 : 0;
}

int CPlayCardMainFunc::MediaSeekForward(MediaTimeCode tcForward) {
  if (!m_pMediaFilePlayer) return RefuseWithoutPlayer("MediaSeekForward", m_nCardIndex);
  ReanchorMediaPlayback();
  return m_pMediaFilePlayer->SeekForward(tcForward);
}

int CPlayCardMainFunc::MediaPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->Peek(ptcStart, ptcStop) : 0;
}

int CPlayCardMainFunc::MediaSetRate(double dRate) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->SetRate(dRate) : 0;
}

// ---- pictures: background, DVE windows, mosaic ----

int CPlayCardMainFunc::MediaSetBackgroundPicture(const BYTE* pPicture) {
  if (!pPicture || !m_pBackgroundPicture) {
    g_LogFile.WriteFormat("MediaSetBackgroundPicture: card %d, no picture", m_nCardIndex);
    return 0;
  }
  // The card lock keeps the video write-to-card thread from composing with
  // a half-converted picture; it is taken before the render lock, as that
  // thread takes them.
  EnterCriticalSection(&m_csCard);
  EnterCriticalSection(&m_csRender);
  const int W = m_OutputSize.nWidth, H = m_OutputSize.nHeight;
  int result = 0;
  // The background frame holds one standard-definition picture.
  if (W > 0 && H > 0 && static_cast<DWORD>(W) * static_cast<DWORD>(H) * 2 <= kVideoBytes)
    result = CVideoImageOps().ConvertBgraTo422(pPicture, W * 4, m_pBackgroundPicture, W * 2, W, H) ? 1 : 0;
  LeaveCriticalSection(&m_csRender);
  LeaveCriticalSection(&m_csCard);
  if (!result)
    g_LogFile.WriteFormat("MediaSetBackgroundPicture: card %d, a %d x %d picture does not fit",
                          m_nCardIndex, W, H);
  return result;
}

int CPlayCardMainFunc::MediaSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  if (!m_pMediaFilePlayer) return 0;
  EnterCriticalSection(&m_csRender);
  const bool inside = WindowInside(dwX, dwY, dwWidth, dwHeight, m_OutputSize);
  if (inside) {
    // Every file from now on, the one switched to whose first picture is
    // still to come among them.
    const MediaFrameRect window = WindowRect(dwX, dwY, dwWidth, dwHeight);
    m_rcDve[kCurrentDveDest] = m_rcDve[kNextDveDest] = window;
    m_rcSwitchedDve[0][1] = m_rcSwitchedDve[1][1] = window;
  }
  LeaveCriticalSection(&m_csRender);
  // A window outside the picture is ignored.
  if (!inside) return 1;
  return m_pMediaFilePlayer->SetDveDestWindow(dwX, dwY, dwWidth, dwHeight);
}

int CPlayCardMainFunc::MediaSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  if (!m_pMediaFilePlayer || !m_pMediaFilePlayer->IsFileOpen()) return 0;
  EnterCriticalSection(&m_csRender);
  const bool inside = WindowInside(dwX, dwY, dwWidth, dwHeight, m_OutputSize);
  if (inside) m_rcDve[kCurrentDveSource] = WindowRect(dwX, dwY, dwWidth, dwHeight);
  LeaveCriticalSection(&m_csRender);
  if (!inside) return 1;
  return m_pMediaFilePlayer->SetDveSourceWindow(dwX, dwY, dwWidth, dwHeight);
}

int CPlayCardMainFunc::MediaNextSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  if (!m_pMediaFilePlayer) return 0;
  EnterCriticalSection(&m_csRender);
  const bool inside = WindowInside(dwX, dwY, dwWidth, dwHeight, m_OutputSize);
  if (inside) m_rcDve[kNextDveDest] = WindowRect(dwX, dwY, dwWidth, dwHeight);
  LeaveCriticalSection(&m_csRender);
  if (!inside) return 1;
  return m_pMediaFilePlayer->NextSetDveDestWindow(dwX, dwY, dwWidth, dwHeight);
}

int CPlayCardMainFunc::MediaNextSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight) {
  if (!m_pMediaFilePlayer || !m_pMediaFilePlayer->NextIsFileOpen()) return 0;
  EnterCriticalSection(&m_csRender);
  const bool inside = WindowInside(dwX, dwY, dwWidth, dwHeight, m_OutputSize);
  if (inside) m_rcDve[kNextDveSource] = WindowRect(dwX, dwY, dwWidth, dwHeight);
  LeaveCriticalSection(&m_csRender);
  if (!inside) return 1;
  return m_pMediaFilePlayer->NextSetDveSourceWindow(dwX, dwY, dwWidth, dwHeight);
}

int CPlayCardMainFunc::MediaSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount) {
  if ((!pEntries && dwCount != 0) || dwCount > static_cast<DWORD>(kMosaicEntries)) return 0;
  // The table is read by the composition under the card lock and its count
  // under the render lock: both are held while it changes.
  EnterCriticalSection(&m_csCard);
  EnterCriticalSection(&m_csRender);
  const DWORD W = static_cast<DWORD>(m_OutputSize.nWidth), H = static_cast<DWORD>(m_OutputSize.nHeight);
  int result = 1;
  if (dwCount == 0) m_nMosaicCount = 0;
  for (DWORD i = 0; i < dwCount; ++i) {
    const DWORD* e = pEntries + 5 * i;
    const DWORD x = e[0], y = e[1], width = e[2], height = e[3], level = e[4];
    if (level >= 256) {
      result = 0;
      break;
    }
    DWORD c = 1;
    if (level != 0) {
      c = static_cast<DWORD>(static_cast<float>(level) * 0.39215687f);
      if (c < 1) c = 1;
    }
    // Bottom and right are inclusive, as the next channel's mosaic and the
    // composition take them: an area of one cell (1 x 1 at cells of 1, 100 x
    // 100 at cells of 100) is taken, one a pixel smaller than its cell is not.
    const DWORD bottom = y + height - 1, right = x + width - 1;
    if (y > H || bottom > H || x > W || right > W || y > bottom || x > right || c > W || c > H ||
        right - x + 1 < c || bottom - y + 1 < c) {
      result = 0;
      break;
    }
    int* stored = m_nMosaic[i];
    stored[0] = static_cast<int>(y);
    stored[1] = static_cast<int>(bottom);
    stored[2] = static_cast<int>(x);
    stored[3] = static_cast<int>(right);
    stored[4] = stored[5] = static_cast<int>(c);
    m_nMosaicCount = static_cast<int>(i + 1);
  }
  LeaveCriticalSection(&m_csRender);
  LeaveCriticalSection(&m_csCard);
  return result;
}

int CPlayCardMainFunc::MediaNextSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->NextSetMosaicRectangles(pEntries, dwCount) : 0;
}

// ---- sound ----

int CPlayCardMainFunc::MediaSetAudioVolumn(DWORD dwVolume) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->SetAudioVolumn(dwVolume) : 0;
}

int CPlayCardMainFunc::MediaSetSavedAudioVolumn(DWORD dwVolume) {
  EnterCriticalSection(&m_csRender);
  m_dwMediaSavedVolume = dwVolume;
  LeaveCriticalSection(&m_csRender);
  // The EEPROM write goes without the render lock, which the write-to-card
  // threads take every frame.
  return m_pPlayBoardSupport ? m_pPlayBoardSupport->SetStoredByte94(dwVolume) : 0;
}

int CPlayCardMainFunc::MediaGetSavedAudioVolumn(DWORD* pdwVolume) {
  if (!pdwVolume || !m_pPlayBoardSupport) return 0;
  return m_pPlayBoardSupport->GetStoredByte94(pdwVolume);
}

int CPlayCardMainFunc::MediaSetAudioChannel(DWORD dwMode) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->SetAudioChannel(dwMode) : 0;
}

int CPlayCardMainFunc::MediaNextSetAudioVolumn(DWORD dwVolume) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->NextSetAudioVolumn(dwVolume) : 0;
}

int CPlayCardMainFunc::MediaNextSetAudioChannel(DWORD dwMode) {
  return m_pMediaFilePlayer ? m_pMediaFilePlayer->NextSetAudioChannel(dwMode) : 0;
}

// ---- picture controls and the rest of the player's settings ----

#define QM_MEDIA_FORWARD(Operation, PlayerOperation, Type, argument)               \
  int CPlayCardMainFunc::Operation(Type argument) {                                \
    return m_pMediaFilePlayer ? m_pMediaFilePlayer->PlayerOperation(argument) : 0; \
  }
QM_MEDIA_FORWARD(MediaSetContrast, SetContrast, DWORD, dwValue)
QM_MEDIA_FORWARD(MediaSetBrightness, SetBrightness, DWORD, dwValue)
QM_MEDIA_FORWARD(MediaSetHue, SetHue, DWORD, dwValue)
QM_MEDIA_FORWARD(MediaSetSaturation, SetSaturation, DWORD, dwValue)
QM_MEDIA_FORWARD(MediaNextSetContrast, NextSetContrast, DWORD, dwValue)
QM_MEDIA_FORWARD(MediaNextSetBrightness, NextSetBrightness, DWORD, dwValue)
QM_MEDIA_FORWARD(MediaNextSetHue, NextSetHue, DWORD, dwValue)
QM_MEDIA_FORWARD(MediaNextSetSaturation, NextSetSaturation, DWORD, dwValue)
QM_MEDIA_FORWARD(MediaGetTimeCode, GetTimeCode, MediaTimeCode*, ptcPosition)
QM_MEDIA_FORWARD(MediaGetFileInformation, GetFileInformation, MediaFileRecord*, pRecord)
QM_MEDIA_FORWARD(MediaNextGetFileInformation, NextGetFileInformation, MediaFileRecord*, pRecord)
QM_MEDIA_FORWARD(MediaNextSetDemultiplexerNumber, NextSetDemultiplexerNumber, DWORD, dwNumber)
QM_MEDIA_FORWARD(MediaSetDVDSubEnable, SetDvdSubEnable, DWORD, dwFlag)
#undef QM_MEDIA_FORWARD

// ---- DVD streams: an index equal to the one given last reaches no graph ----

int CPlayCardMainFunc::MediaSetDvdAudioIndex(DWORD dwIndex) {
  if (!m_pMediaFilePlayer) return 0;
  EnterCriticalSection(&m_csRender);
  const bool same = m_nDvdAudioIndex[kCurrentFile] == static_cast<int32_t>(dwIndex);
  m_nDvdAudioIndex[kCurrentFile] = static_cast<int32_t>(dwIndex);
  LeaveCriticalSection(&m_csRender);
  if (same) return 1;
  ReanchorMediaPlayback();
  return m_pMediaFilePlayer->SetDvdAudioIndex(dwIndex);
}

int CPlayCardMainFunc::MediaSetDvdSubPictureIndex(DWORD dwIndex) {
  if (!m_pMediaFilePlayer) return 0;
  EnterCriticalSection(&m_csRender);
  const bool same = m_nDvdSubPictureIndex[kCurrentFile] == static_cast<int32_t>(dwIndex);
  m_nDvdSubPictureIndex[kCurrentFile] = static_cast<int32_t>(dwIndex);
  LeaveCriticalSection(&m_csRender);
  if (same) return 1;
  ReanchorMediaPlayback();
  return m_pMediaFilePlayer->SetDvdSubPictureIndex(dwIndex);
}

int CPlayCardMainFunc::MediaNextSetDvdAudioIndex(DWORD dwIndex) {
  if (!m_pMediaFilePlayer) return 0;
  EnterCriticalSection(&m_csRender);
  const bool same = m_nDvdAudioIndex[kNextFile] == static_cast<int32_t>(dwIndex);
  m_nDvdAudioIndex[kNextFile] = static_cast<int32_t>(dwIndex);
  LeaveCriticalSection(&m_csRender);
  return same ? 1 : m_pMediaFilePlayer->NextSetDvdAudioIndex(dwIndex);
}

int CPlayCardMainFunc::MediaNextSetDvdSubPictureIndex(DWORD dwIndex) {
  if (!m_pMediaFilePlayer) return 0;
  EnterCriticalSection(&m_csRender);
  const bool same = m_nDvdSubPictureIndex[kNextFile] == static_cast<int32_t>(dwIndex);
  m_nDvdSubPictureIndex[kNextFile] = static_cast<int32_t>(dwIndex);
  LeaveCriticalSection(&m_csRender);
  return same ? 1 : m_pMediaFilePlayer->NextSetDvdSubPictureIndex(dwIndex);
}

// ---- the end-of-file event and the media watch thread ----

int CPlayCardMainFunc::InitialEndOfFilePlaybackEvent(CString strName, HANDLE* phEvent) {
  if (!phEvent || !m_pMediaFilePlayer) {
    g_LogFile.WriteFormat("InitialEndOfFilePlaybackEvent: card %d, %s", m_nCardIndex,
                          phEvent ? "no media-file player" : "no place for the handle");
    return 0;
  }
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, strName.GetString());
  if (!event) {
    g_LogFile.WriteFormat("InitialEndOfFilePlaybackEvent: card %d, the event %s cannot be made", m_nCardIndex,
                          strName.ToUtf8().c_str());
    return 0;
  }
  // The player signals and resets the event only under the media-switch
  // lock (the watch thread and MediaSwitch), so it is stored under it.
  EnterCriticalSection(&m_csMediaSwitch);
  m_pMediaFilePlayer->m_hEndOfFileEvent = event;
  LeaveCriticalSection(&m_csMediaSwitch);
  *phEvent = event;
  return 1;
}

int CPlayCardMainFunc::MediaWatchHandler() {
  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) {
    EnterCriticalSection(&m_csMediaSwitch);
    CMediaFilePlayer* player = m_pMediaFilePlayer;
    int ended = 0;
    if (player && player->CheckEndOfStream(&ended) && ended) {
      EnterCriticalSection(&m_csRender);
      const int autoSwitch = m_bAutoSwitch;
      LeaveCriticalSection(&m_csRender);
      if (autoSwitch) SwitchToNextFile();
      // Signalled whether or not a switch was made.
      player->SignalEndOfFileEvent();
    }
    LeaveCriticalSection(&m_csMediaSwitch);
    // The 40-ms pause ends at once when the engine stops.
    WaitForSingleObject(m_hThreadStopEvent, 40);
  }
  return 0;
}
