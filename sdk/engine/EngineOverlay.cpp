// The graphics overlay: the shared mapping of W x H 32-bit pixels, the
// hand-over from the drawing side to the owner through the two overlay
// events, and the owner's copy thread that queues each picture for the
// video write-to-card thread.
#include <cstdint>
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/PlayCardMainFunc.h"
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/ops/BlendKernels.h"

bool CPlayCardMainFunc::OverlayPicture(int* width, int* height) const {
  // The output size changes (SelectOutputSize) while the copy thread and
  // drawing calls run; it is stored and read field by field atomically, and
  // the bound below holds whatever pair is read.
  const int w = __atomic_load_n(&m_OutputSize.nWidth, __ATOMIC_RELAXED);
  const int h = __atomic_load_n(&m_OutputSize.nHeight, __ATOMIC_RELAXED);
  if (w <= 0 || h <= 0 || 4LL * w * h > kOverlayBytes) return false;
  *width = w;
  *height = h;
  return true;
}

int CPlayCardMainFunc::EnableCgOverlay() {
  // The video write thread reads the switch once per frame.
  __atomic_store_n(&m_bOverlayEnabled, 1, __ATOMIC_RELEASE);
  return 1;
}

int CPlayCardMainFunc::DisableCgOverlay() {
  __atomic_store_n(&m_bOverlayEnabled, 0, __ATOMIC_RELEASE);
  return 1;
}

int CPlayCardMainFunc::CgSetOverlayMode(DWORD dwMode) {
  __atomic_store_n(&m_dwCgOverlayMode, dwMode, __ATOMIC_RELAXED);
  return 1;
}

int CPlayCardMainFunc::CgGetOverlayMode(DWORD* pdwMode) {
  if (!pdwMode) {
    g_LogFile.WriteFormat("CgGetOverlayMode: card %d, no place for the mode (null pointer)\n", m_nCardIndex);
    return 0;
  }
  *pdwMode = __atomic_load_n(&m_dwCgOverlayMode, __ATOMIC_RELAXED);
  return 1;
}

BYTE* CPlayCardMainFunc::OverlayBuffer() const { return __atomic_load_n(&m_pOverlayView, __ATOMIC_ACQUIRE); }

int CPlayCardMainFunc::SetCgBuffer(BYTE* pBuffer, DWORD dwBytes) {
  // The owner's copy thread reads kOverlayBytes at most (the largest picture
  // the mapping holds) with aligned 16-byte loads.
  if (!pBuffer || dwBytes < kOverlayBytes || (reinterpret_cast<uintptr_t>(pBuffer) & 15) != 0) {
    g_LogFile.WriteFormat("SetCgBuffer: card %d, buffer %p of %u bytes refused (%u bytes, 16-byte aligned, needed)\n",
                          m_nCardIndex, static_cast<void*>(pBuffer), static_cast<unsigned>(dwBytes),
                          static_cast<unsigned>(kOverlayBytes));
    return 0;
  }
  EnterCriticalSection(&m_csRender);
  const bool open = m_pOverlayMappedView != nullptr;
  // Before open there is no overlay to replace (open maps its own view).
  if (open) __atomic_store_n(&m_pOverlayView, pBuffer, __ATOMIC_RELEASE);
  LeaveCriticalSection(&m_csRender);
  if (!open) {
    g_LogFile.WriteFormat("SetCgBuffer: card %d, no overlay view to replace\n", m_nCardIndex);
    return 0;
  }
  return 1;
}

int CPlayCardMainFunc::EnableCGUpdateField() {
  EnterCriticalSection(&m_csRender);
  m_bCgUpdateField = 1;
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::DisableCGUpdateField() {
  EnterCriticalSection(&m_csRender);
  m_bCgUpdateField = 0;
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::CgGetBufferAddress(void** address) {
  if (!address) return 0;
  *address = m_bCgUpdateField ? m_pOverlayFieldBuffer : OverlayBuffer();
  return 1;
}

namespace {

// A rectangle inside a width x height picture, without wrapping: x <= W
// and w <= W - x, the same for y and h.
bool RectangleInside(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t width, uint32_t height) {
  return x <= width && w <= width - x && y <= height && h <= height - y;
}

}  // namespace

int CPlayCardMainFunc::CgSetRectangle(int x, int y, int width, int height, const DWORD* src) {
  int W = 0, H = 0;
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  const uint32_t uw = static_cast<uint32_t>(width), uh = static_cast<uint32_t>(height);
  DWORD* view = reinterpret_cast<DWORD*>(OverlayBuffer());
  if (!view || !src || !OverlayPicture(&W, &H) ||
      !RectangleInside(ux, uy, uw, uh, static_cast<uint32_t>(W), static_cast<uint32_t>(H))) {
    g_LogFile.WriteFormat("CgSetRectangle: rectangle %u, %u, %u x %u refused\n", ux, uy, uw, uh);
    return 0;
  }
  for (uint32_t row = 0; row < uh; ++row)
    memcpy(view + static_cast<size_t>(uy + row) * W + ux, src + static_cast<size_t>(row) * uw, uw * sizeof(DWORD));
  return 1;
}

int CPlayCardMainFunc::CgGetRectangle(int x, int y, int width, int height, DWORD* dst) {
  int W = 0, H = 0;
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  const uint32_t uw = static_cast<uint32_t>(width), uh = static_cast<uint32_t>(height);
  const DWORD* view = reinterpret_cast<const DWORD*>(OverlayBuffer());
  if (!view || !dst || !OverlayPicture(&W, &H) ||
      !RectangleInside(ux, uy, uw, uh, static_cast<uint32_t>(W), static_cast<uint32_t>(H))) {
    g_LogFile.WriteFormat("CgGetRectangle: rectangle %u, %u, %u x %u refused\n", ux, uy, uw, uh);
    return 0;
  }
  for (uint32_t row = 0; row < uh; ++row)
    memcpy(dst + static_cast<size_t>(row) * uw, view + static_cast<size_t>(uy + row) * W + ux, uw * sizeof(DWORD));
  return 1;
}

int CPlayCardMainFunc::CgClearScreen() {
  int W = 0, H = 0;
  BYTE* const view = OverlayBuffer();
  if (!view || !OverlayPicture(&W, &H)) return 0;
  BYTE* line = static_cast<BYTE*>(AlignedMalloc8(W * 4));
  if (!line) return 0;
  memset(line, 0, static_cast<size_t>(W) * 4);
  for (int row = 0; row < H; ++row) memcpy(view + static_cast<size_t>(row) * W * 4, line, W * 4);
  AlignedFree(line);
  return CgUpdateOneFrame();
}

int CPlayCardMainFunc::CgUpdateOneFrame() {
  // Without the drawing side's handles (an owner in mode 1) there is nobody
  // to hand over to.
  if (!m_hClientFirstUpdateCgEvent || !m_hClientSecondUpdateCgEvent) return 1;
  EnterCriticalSection(&m_csOverlayUpdate);
  int result = 1;
  // An answer that came after an earlier hand-over had stopped waiting (or
  // that the owner gave as it closed) belongs to no request: forget it, so
  // that this hand-over waits for the owner's answer to its own picture.
  ResetEvent(m_hClientSecondUpdateCgEvent);
  if (SetEvent(m_hClientFirstUpdateCgEvent)) {
    const DWORD wait = WaitForSingleObject(m_hClientSecondUpdateCgEvent, kCgUpdateWaitMs);
    if (wait == WAIT_TIMEOUT) {
      g_LogFile.WriteFormat("CgUpdateOneFrame: card %d, the owner did not take the overlay within %u ms\n",
                            m_nCardIndex, static_cast<unsigned>(kCgUpdateWaitMs));
      result = 0;
    }
  }
  LeaveCriticalSection(&m_csOverlayUpdate);
  return result;
}

int CPlayCardMainFunc::CgUpdateOneField() {
  int W = 0, H = 0;
  BYTE* const view = OverlayBuffer();
  if (!view || !m_pOverlayFieldBuffer || !OverlayPicture(&W, &H)) return 0;
  const bool odd = (m_nCgFieldCounter & 1) != 0;
  const size_t step = static_cast<size_t>(W) * 4;
  for (int row = odd ? 1 : 0; row < H; row += 2)
    memcpy(view + row * step, m_pOverlayFieldBuffer + row * step, step);
  ++m_nCgFieldCounter;
  return odd ? CgUpdateOneFrame() : 1;
}

int CPlayCardMainFunc::CgUpdateHandler() {
  if (!m_hFirstUpdateCgEvent || !m_hSecondUpdateCgEvent) return 0;
  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) {
    // 1. A picture in the mapping (or close).
    if (WaitForSingleObject(m_hFirstUpdateCgEvent, INFINITE) != WAIT_OBJECT_0) continue;
    // Close's wake-up (the stop event, then the first event): the overlay
    // buffer is not read again (it may be a caller's buffer that goes with
    // the close).
    if (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_OBJECT_0) {
      SetEvent(m_hSecondUpdateCgEvent);
      return 0;
    }
    // 2. A free overlay frame.
    MediaFrame frame;
    while (!m_qOverlayFree.Front(&frame, 0)) {
      if (IsClosing()) {
        // A drawing side that waits for this picture is let go.
        SetEvent(m_hSecondUpdateCgEvent);
        return 0;
      }
      Sleep(1);
    }
    // 3, 4. The picture into the frame, the frame onto the ready queue.
    // The frame records where the picture holds alpha (rows rcSource.top to
    // rcSource.bottom - 1 of nWidth x nHeight), so that the blend at every
    // frame reads only those rows; nWidth 0 where it is not known.
    int W = 0, H = 0;
    const BYTE* const view = OverlayBuffer();
    frame.nWidth = frame.nHeight = 0;
    frame.rcSource = MediaFrameRect{0, 0, 0, 0};
    if (view && frame.pBuffer && OverlayPicture(&W, &H)) {
      if (W % 4 == 0) {
        const qm::imaging::ops::OverlayRows rows = qm::imaging::ops::CopyOverlayFindRows(frame.pBuffer, view, W, H);
        frame.nWidth = W;
        frame.nHeight = H;
        frame.rcSource = MediaFrameRect{0, rows.first, W, rows.end};
      } else {
        CFastMemory().CopySse2(frame.pBuffer, view, static_cast<uint32_t>(W) * static_cast<uint32_t>(H));
      }
    }
    m_qOverlayFree.Pop();
    frame.rtTimeStamp = 0;
    frame.bStreamStart = 0;
    frame.bStreamStop = 0;
    m_qOverlayReady.Push(frame);
    // 5.
    SetEvent(m_hSecondUpdateCgEvent);
  }
  return 0;
}
