// The preview: the application's preview windows and safe margins, the level
// bars of both streams, and the preview thread that shows the output, the
// captured and the third picture once per output frame.
#include <algorithm>
#include <cstring>

#include "platform/gui/Gui.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/AudioLevelMeter.h"
#include "sdk/engine/PlayCardMainFunc.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/imaging/preview/DirectDrawPreview.h"

namespace {

using Locked = qmwin::CriticalSectionLock;

constexpr uint32_t kSafeMarginColour = 0x408A988Au;
constexpr int kSafeMarginLineWidth = 2;
constexpr int kSafeMarginPercent = 7;

// The two stream numbers are the first index into m_bMeterInWindow and m_bMeterInFrame, so they
// must stay valid indexes of those arrays.
constexpr int kMediaStream = 0;
constexpr int kCapturedStream = 1;

// The allocator takes an int, so a size above 0x7FFFFFFF is refused before the cast could make it
// negative. Null means failure; the buffer is released with AlignedFree.
BYTE* NewBuffer(size_t bytes) {
  if (bytes > 0x7FFFFFFFu) return nullptr;
  return static_cast<BYTE*>(AlignedMalloc8(static_cast<int>(bytes)));
}

// The index is unsigned, so a caller's -1 arrives as a huge number and this one comparison refuses
// it too.
bool ValidWindowIndex(DWORD index) { return index < static_cast<DWORD>(CPlayCardMainFunc::kPreviewWindows); }

}  // namespace

// ---- preview windows ----

int CPlayCardMainFunc::EnableVideoPreviewWindow(DWORD dwIndex) {
  // An index outside the windows changes nothing and still answers 1, so the result does not tell
  // whether a window was switched.
  if (!ValidWindowIndex(dwIndex)) return 1;
  Locked lock(&m_csPreviewWindow[dwIndex]);
  m_bPreviewEnabled[dwIndex] = 1;
  return 1;
}

int CPlayCardMainFunc::DisableVideoPreviewWindow(DWORD dwIndex) {
  if (!ValidWindowIndex(dwIndex)) return 1;
  // ShowPreviewPicture draws under this same lock. The call therefore waits for a picture being
  // drawn, and none follows until the window is enabled again.
  Locked lock(&m_csPreviewWindow[dwIndex]);
  m_bPreviewEnabled[dwIndex] = 0;
  return 1;
}

int CPlayCardMainFunc::VideoPreviewWindowSet(DWORD dwIndex, HWND hWnd, DWORD dwX, DWORD dwY, DWORD dwWidth,
                                             DWORD dwHeight) {
  if (!ValidWindowIndex(dwIndex)) return 1;
  const int k = static_cast<int>(dwIndex);
  // The limit is applied while the value is still unsigned, so a huge width cannot turn negative
  // in the cast.
  const int width = static_cast<int>(std::min<DWORD>(dwWidth, kMaxPreviewWidth));
  const int height = static_cast<int>(std::min<DWORD>(dwHeight, kMaxPreviewHeight));
  Locked lock(&m_csPreviewWindow[k]);
  // The device-independent path scales and converts at the window's size.
  const int pixels = width * height;
  // The buffers only grow. A 640 x 360 window needs 230,400 pixels, that is 460,800 bytes for
  // scaling and 921,600 for conversion; a later change to 320 x 180 keeps them.
  if (pixels > m_nPreviewBufferPixels[k]) {
    BYTE* scale = NewBuffer(static_cast<size_t>(pixels) * 2);
    BYTE* convert = NewBuffer(static_cast<size_t>(pixels) * 4);
    // Both new buffers must exist before an old one is given up, so a failure leaves the window
    // with its former buffers, handle, size and position.
    if (!scale || !convert) {
      AlignedFree(scale);
      AlignedFree(convert);
      g_LogFile.WriteFormat("VideoPreviewWindowSet  card %d: no buffers for a %d x %d window", m_nCardIndex, width,
                            height);
      return 0;
    }
    AlignedFree(m_pPreviewScale[k]);
    AlignedFree(m_pPreviewConvert[k]);
    m_pPreviewScale[k] = scale;
    m_pPreviewConvert[k] = convert;
    m_nPreviewBufferPixels[k] = pixels;
  }
  // A null handle is stored as well; ShowPreviewPicture then skips the window.
  m_hPreviewWindow[k] = hWnd;
  m_PreviewWindowSize[k] = {width, height};
  m_nPreviewX[k] = static_cast<int>(std::min<DWORD>(dwX, 0x7FFFFFFFu));
  m_nPreviewY[k] = static_cast<int>(std::min<DWORD>(dwY, 0x7FFFFFFFu));
  if (hWnd) m_pPreview[k]->AttachWindow(hWnd);
  return 1;
}

int CPlayCardMainFunc::EnableShowSafeMargins() {
  __atomic_store_n(&m_lShowSafeMargins, 1, __ATOMIC_RELEASE);
  return 1;
}

int CPlayCardMainFunc::DisableShowSafeMargins() {
  __atomic_store_n(&m_lShowSafeMargins, 0, __ATOMIC_RELEASE);
  return 1;
}

// ---- level bars ----

int CPlayCardMainFunc::MediaSetVolumnShowBarMode(DWORD dwChannel, DWORD dwMode, HWND hWnd) {
  return SetVolumnShowBarMode(kMediaStream, dwChannel, dwMode, hWnd);
}

int CPlayCardMainFunc::CapturedStreamSetVolumnShowBarMode(DWORD dwChannel, DWORD dwMode, HWND hWnd) {
  return SetVolumnShowBarMode(kCapturedStream, dwChannel, dwMode, hWnd);
}

// Each channel of a stream has one meter for a window of its own and one for the picture. Modes 1
// and 2 choose the window, 5 and 6 the picture, 0 neither; every accepted mode leaves at most one
// of the two flags set.
int CPlayCardMainFunc::SetVolumnShowBarMode(int stream, DWORD dwChannel, DWORD dwMode, HWND hWnd) {
  const char* operation = stream == kMediaStream ? "MediaSetVolumnShowBarMode" : "CapturedStreamSetVolumnShowBarMode";
  if ((dwMode == 1 || dwMode == 2) && !hWnd) {
    g_LogFile.WriteFormat("%s: card %d, bar mode %u without a window", operation, m_nCardIndex, dwMode);
    return 0;
  }
  Locked lock(&m_csVolumeBar);
  const bool modeKnown = dwMode == 0 || dwMode == 1 || dwMode == 2 || dwMode == 5 || dwMode == 6;
  if ((dwChannel != 1 && dwChannel != 2) || !modeKnown) {
    g_LogFile.WriteFormat("%s: card %d, channel %u, mode %u refused", operation, m_nCardIndex, dwChannel, dwMode);
    return 0;
  }
  // Channels count from 1 and the meters of a stream lie side by side: channel 2 of the captured
  // stream gives c = 1 and the meter kCapturedWindowMeter + 1.
  const int c = static_cast<int>(dwChannel) - 1;
  const int windowMeter = (stream == kMediaStream ? kMediaWindowMeter : kCapturedWindowMeter) + c;
  const int pictureMeter = (stream == kMediaStream ? kMediaPictureMeter : kCapturedPictureMeter) + c;
  int& inWindow = m_bMeterInWindow[stream][c];
  int& inFrame = m_bMeterInFrame[stream][c];
  if (dwMode == 0) {
    inWindow = 0;
    inFrame = 0;
    return 1;
  }
  if (dwMode == 1 || dwMode == 2) {
    if (m_pLevelMeter[windowMeter]->Setup(static_cast<int>(dwChannel), static_cast<int>(dwMode), hWnd)) {
      inWindow = 1;
      inFrame = 0;
      return 1;
    }
    // A refused window also ends a bar that was shown in the picture before, because both flags
    // are cleared.
    m_pLevelMeter[windowMeter]->ReleaseWindow();
    inWindow = 0;
    inFrame = 0;
    g_LogFile.WriteFormat("%s: card %d, bar window of channel %u refused", operation, m_nCardIndex, dwChannel);
    return 0;
  }
  m_pLevelMeter[pictureMeter]->SetChannelCount(static_cast<int>(dwMode));
  inFrame = 1;
  inWindow = 0;
  return 1;
}

// ---- the preview thread ----

void CPlayCardMainFunc::DrawPictureBars(int stream, BYTE* picture, bool always) {
  const int first = stream == kMediaStream ? kMediaPictureMeter : kCapturedPictureMeter;
  // The lock keeps SetVolumnShowBarMode from changing flags or meters between the two bars. With
  // always set, both bars are drawn whatever the flags say.
  Locked lock(&m_csVolumeBar);
  for (int c = 0; c < 2; ++c)
    if ((m_bMeterInFrame[stream][c] || always) && m_pLevelMeter[first + c])
      m_pLevelMeter[first + c]->DrawIntoFrame(picture, 2 * m_PreviewSize.nWidth, m_PreviewSize.nWidth,
                                              m_PreviewSize.nHeight);
}

// Shows one picture under the window's lock, so handle, rectangle and buffers cannot change
// midway. A ready DirectDraw surface takes the picture directly; otherwise it is deinterlaced,
// cropped and scaled, converted to BGRA and drawn, and a failing step drops this picture only.
void CPlayCardMainFunc::ShowPreviewPicture(int k, const BYTE* picture) {
  Locked lock(&m_csPreviewWindow[k]);
  HWND window = m_hPreviewWindow[k];
  if (!m_bPreviewEnabled[k] || !window) return;
  const int x = m_nPreviewX[k];
  const int y = m_nPreviewY[k];
  const int w = m_PreviewWindowSize[k].nWidth;
  const int h = m_PreviewWindowSize[k].nHeight;
  CDirectDrawPreview* preview = m_pPreview[k];
  if (preview->IsReady()) {
    // A surface made after the window was set is bound to it here.
    if (preview->Window() != window) preview->AttachWindow(window);
    preview->ShowFrame(window, picture, x, y, w, h);
    return;
  }
  const int W = m_PreviewSize.nWidth;
  const int H = m_PreviewSize.nHeight;
  // Below 32 x 16 the source's right and bottom edges set further down would lie before its left
  // and top ones. The long long product keeps the size check from overflowing.
  if (W < 32 || H < 16 || 2LL * W * H > static_cast<long long>(kVideoBytes)) return;
  // Scaling and conversion work on whole pixel pairs and line pairs.
  const int we = w - w % 2;
  const int he = h - h % 2;
  // A 321 x 181 window is drawn as 320 x 180, which fits the buffers made for the full size. A
  // width or height of 1 rounds down to 0 and nothing is drawn.
  if (we <= 0 || he <= 0 || we * he > m_nPreviewBufferPixels[k]) return;
  CVideoImageOps ops;
  if (!ops.Deinterlace3Line(m_pPreviewDeinterlace[k], picture, 2 * W, 2 * W, 2 * W, H)) return;
  FrameResizeArgs resize{};
  resize.pSource = m_pPreviewDeinterlace[k];
  resize.nSourceWidth = W;
  resize.nSourceHeight = H;
  resize.nSourcePitch = 2 * W;
  // The outer border of the source is left out: a 720 x 576 picture gets the edges 8, 4, 696 and
  // 564.
  resize.nSourceLeft = 8;
  resize.nSourceTop = 4;
  resize.nSourceRight = W - 24;
  resize.nSourceBottom = H - 12;
  resize.pDest = m_pPreviewScale[k];
  resize.nDestPitch = 2 * we;
  resize.nDestWidth = we;
  resize.nDestHeight = he;
  resize.nFrameMode = 2;
  resize.nInterpolation = 1;
  if (!ops.ResizeFrame422(resize)) return;
  if (!ops.Convert422ToBgra(m_pPreviewScale[k], 2 * we, m_pPreviewConvert[k], 4 * we, we, he, 255)) return;
  ops.DrawToWindow(window, m_pPreviewConvert[k], x, y, we, he);
}

// Body of the preview thread. Each preview event first updates the meters and draws the bars that
// have their own windows, then copies and shows the three pictures in turn. It returns 0 both
// after a stop and when its working pictures cannot be allocated.
int CPlayCardMainFunc::PreviewHandler() {
  BYTE* a = NewBuffer(kVideoBytes);
  BYTE* b = NewBuffer(kVideoBytes);
  if (!a || !b) {
    g_LogFile.WriteFormat("PreviewHandler  card %d: no working pictures", m_nCardIndex);
    AlignedFree(a);
    AlignedFree(b);
    return 0;
  }
  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) {
    // The wait is limited to 40 ms so that the stop event is looked at even when no preview event
    // comes.
    if (WaitForSingleObject(m_hPreviewEvent, 40) != WAIT_OBJECT_0) continue;

    // Captured-stream bars: the captured input's levels.
    int captured[2];
    {
      // The levels are copied out so that the capture lock is not held while meters are set and
      // drawn.
      Locked lock(&m_csCaptureLevel);
      captured[0] = m_nCaptureLevel[0];
      captured[1] = m_nCaptureLevel[1];
    }
    for (int c = 0; c < 2; ++c) m_pLevelMeter[kCapturedPictureMeter + c]->SetLevel(captured[c]);
    {
      Locked lock(&m_csVolumeBar);
      for (int c = 0; c < 2; ++c) {
        if (!m_bMeterInWindow[kCapturedStream][c]) continue;
        CAudioLevelMeter* meter = m_pLevelMeter[kCapturedWindowMeter + c];
        meter->SetLevel(captured[c]);
        // Starting from 0 means that a meter reporting no kind is not drawn.
        int mode = 0;
        meter->GetKind(&mode);
        if (mode == 1 || mode == 2) meter->Draw();
      }
    }

    // Media bars: the levels of what the audio playback mode plays.
    int capturedOut[2];
    int media[2];
    {
      Locked lock(&m_csOutputLevel);
      for (int c = 0; c < 2; ++c) capturedOut[c] = m_nCapturedOutputLevel[c], media[c] = m_nMediaOutputLevel[c];
    }
    int playbackMode, playbackSource, mediaPlayback;
    {
      // Mode, source and media flag are read under one lock, so the choice below never mixes old
      // and new settings.
      Locked lock(&m_csRender);
      playbackMode = m_nAudioPlaybackMode;
      playbackSource = m_nAudioPlaybackSource;
      mediaPlayback = m_bMediaPlayback;
    }
    // Mode 1 follows the media flag and mode 2 the chosen source: mode 2 with source 1 takes the
    // captured levels. Any other combination leaves null, and the media meters are then given no
    // new level.
    const int* levels = nullptr;
    if (playbackMode == 1) levels = mediaPlayback ? media : capturedOut;
    if (playbackMode == 2) levels = playbackSource == 2 ? media : playbackSource == 1 ? capturedOut : nullptr;
    if (levels)
      for (int c = 0; c < 2; ++c) {
        m_pLevelMeter[kMediaPictureMeter + c]->SetLevel(levels[c]);
        m_pLevelMeter[kMediaWindowMeter + c]->SetLevel(levels[c]);
      }
    {
      Locked lock(&m_csVolumeBar);
      for (int c = 0; c < 2; ++c) {
        if (!m_bMeterInWindow[kMediaStream][c]) continue;
        CAudioLevelMeter* meter = m_pLevelMeter[kMediaWindowMeter + c];
        int mode = 0;
        meter->GetKind(&mode);
        if (mode == 1 || mode == 2) meter->Draw();
      }
    }

    // A 720 x 576 picture takes 829,440 bytes. An empty size, or one larger than the working
    // pictures, skips the pictures, but the window bars are already drawn.
    const size_t bytes = static_cast<size_t>(m_PreviewSize.nWidth) * m_PreviewSize.nHeight * 2;
    if (bytes == 0 || bytes > kVideoBytes) continue;
    auto shows = [this](int k) {
      // The lock covers only this check. The window may change while its picture is copied, so
      // ShowPreviewPicture checks again.
      Locked lock(&m_csPreviewWindow[k]);
      return m_bPreviewEnabled[k] && m_hPreviewWindow[k];
    };

    // Each window takes a copy of its picture only while it shows: the
    // copies of pictures no window shows would cost three frame copies a
    // frame for nothing.
    // Window 0: the output picture with the media bars and the safe margins.
    if (shows(0)) {
      {
        // Bars and margins go into the private copy, so the shared picture stays unmarked and its
        // lock is held only for the copy.
        Locked lock(&m_csPreviewCopy);
        std::memcpy(a, m_pPreviewPicture[0], bytes);
      }
      // When m_bNoHardware is set, both media bars are drawn even if no bar mode asked for them.
      DrawPictureBars(kMediaStream, a, m_bNoHardware != 0);
      if (__atomic_load_n(&m_lShowSafeMargins, __ATOMIC_ACQUIRE)) {
        CVideoImageOps ops;
        ops.DrawSafeMargins(a, static_cast<unsigned>(m_PreviewSize.nWidth),
                            static_cast<unsigned>(m_PreviewSize.nHeight), kSafeMarginColour, kSafeMarginLineWidth,
                            kSafeMarginPercent);
      }
      ShowPreviewPicture(0, a);
    }

    // Window 1: the captured picture with the captured-stream bars.
    if (shows(1)) {
      {
        Locked lock(&m_csCaptureCopy);
        std::memcpy(b, m_pPreviewPicture[1], bytes);
      }
      DrawPictureBars(kCapturedStream, b, false);
      ShowPreviewPicture(1, b);
    }

    // Window 2: the third picture as it is.
    if (shows(2)) {
      {
        // Window 1 is finished with b by now, and the copy overwrites the same number of bytes, so
        // no captured-stream bars remain in the third picture.
        Locked lock(&m_csPreviewPicture);
        std::memcpy(b, m_pPreviewPicture[2], bytes);
      }
      ShowPreviewPicture(2, b);
    }
  }
  AlignedFree(a);
  AlignedFree(b);
  return 0;
}
