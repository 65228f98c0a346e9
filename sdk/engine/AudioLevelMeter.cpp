#include "sdk/engine/AudioLevelMeter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using Locked = qmwin::CriticalSectionLock;

constexpr int kPictureBarWidth = 8;
constexpr int kPictureBarHeight = 170;
constexpr int kLargeBarWidth = 24;
constexpr int kLargeBarHeight = 256;

uint32_t* AllocateBitmap() {
  void* p = std::aligned_alloc(16, CAudioLevelMeter::kBitmapBytes);
  if (p) std::memset(p, 0, CAudioLevelMeter::kBitmapBytes);
  return static_cast<uint32_t*>(p);
}

int AtLeast(int value, int step) {
  value -= value % step;
  return std::max(value, step);
}

}  // namespace

CAudioLevelMeter::CAudioLevelMeter()
    : m_nMode(1),
      m_nDisplayedLevel(0),
      m_nLevelHistory{},
      m_nWriteIndex(0),
      m_nDelayIndex(7),
      m_nBarWidth(0),
      m_nBarHeight(0),
      m_nPlacement(0),
      m_nX(0),
      m_nY(0),
      m_pPreview(new CDirectDrawPreview),
      m_hWnd(nullptr),
      m_pWindowBitmaps{},
      m_pPictureBitmaps{},
      m_pWorkBuffer(nullptr) {
  InitializeCriticalSection(&m_csLock);
  for (uint32_t*& b : m_pWindowBitmaps) b = AllocateBitmap();
  for (uint32_t*& b : m_pPictureBitmaps) b = AllocateBitmap();
  m_pWorkBuffer = AllocateBitmap();
  for (int i = 0; i < 4; ++i)
    if (m_pPictureBitmaps[i])
      BuildBarBitmap(m_pPictureBitmaps[i], i % 2, i / 2, kPictureBarWidth, kPictureBarHeight);
}

CAudioLevelMeter::~CAudioLevelMeter() {
  for (uint32_t* b : m_pWindowBitmaps) std::free(b);
  for (uint32_t* b : m_pPictureBitmaps) std::free(b);
  std::free(m_pWorkBuffer);
  delete m_pPreview;
  DeleteCriticalSection(&m_csLock);
}

int CAudioLevelMeter::BuildBarBitmap(uint32_t* pBitmap, int nLit, int nOrientation, int nWidth, int nHeight) {
  if (!pBitmap || nWidth <= 0 || nHeight <= 0 ||
      static_cast<long long>(nWidth) * nHeight * 4 > kBitmapBytes)
    return 0;
  std::memset(pBitmap, 0, static_cast<size_t>(nWidth) * nHeight * 4);
  const int n = nHeight;
  const int e = n / 16;
  if (e == 0) return 0;
  const int q = AtLeast(4 * n / 16, e);
  uint32_t red = 0, yellow = 0, green = 0;
  if (nLit == 0) red = kUnlitRed, yellow = kUnlitYellow, green = kUnlitGreen;
  if (nLit == 1) red = kLitRed, yellow = kLitYellow, green = kLitGreen;
  const int top = n - n % 16;  // rows from here on stay black
  for (int row = 1; row < top; ++row) {
    if (row % e == 0 || (row + 1) % e == 0) continue;  // the two-row gap between segments
    uint32_t colour;
    if (nOrientation == 0) {
      const int r0 = AtLeast(2 * n / 16, e);
      colour = row < r0 ? red : row < r0 + q ? yellow : green;
    } else {
      const int g0 = AtLeast(10 * n / 16, e);
      colour = row < g0 ? green : row < g0 + q ? yellow : red;
    }
    std::fill(pBitmap + static_cast<size_t>(row) * nWidth, pBitmap + static_cast<size_t>(row + 1) * nWidth, colour);
  }
  return 1;
}

int CAudioLevelMeter::Setup(int nChannel, int nMode, HWND hWnd) {
  Locked lock(&m_csLock);
  if (nMode < 0) return 0;
  if (nMode <= 2) {
    // A window bar takes its size from the window's client area, which
    // nothing can tell yet.
    (void)hWnd;
    return 0;
  }
  if (nChannel < 3) {
    m_nBarWidth = kPictureBarWidth;
    m_nBarHeight = kPictureBarHeight;
  } else if (nChannel == 3) {
    m_nBarWidth = kLargeBarWidth;
    m_nBarHeight = kLargeBarHeight;
  }
  if (nChannel == 1) m_nX = 16, m_nY = 405;
  if (nChannel == 2) m_nX = 32, m_nY = 405;
  m_nPlacement = nChannel;
  m_nMode = static_cast<uint32_t>(nMode);
  return 1;
}

int CAudioLevelMeter::ReleaseWindow() {
  Locked lock(&m_csLock);
  m_pPreview->Release();
  return 1;
}

int CAudioLevelMeter::SetChannelCount(int nMode) {
  Locked lock(&m_csLock);
  if (nMode < 1 || nMode > 8) return 0;
  if (nMode > 4) {
    if (m_nPlacement < 3) m_nBarWidth = kPictureBarWidth, m_nBarHeight = kPictureBarHeight;
    else m_nBarWidth = kLargeBarWidth, m_nBarHeight = kLargeBarHeight;
  }
  m_nMode = static_cast<uint32_t>(nMode);
  return 1;
}

int CAudioLevelMeter::GetKind(int* pnMode) {
  Locked lock(&m_csLock);
  if (!pnMode) return 0;
  *pnMode = static_cast<int>(m_nMode);
  return m_nMode ? 1 : 0;
}

int CAudioLevelMeter::SetLevel(int nLevel) {
  Locked lock(&m_csLock);
  m_nLevelHistory[m_nWriteIndex] = static_cast<uint32_t>(std::clamp(nLevel, 0, 255));
  return 1;
}

int CAudioLevelMeter::SetPosition(int nX, int nY) {
  nX -= nX % 8;
  if (nX < 0 || nY < 0 || nX + kPictureBarWidth > 720 || nY + kPictureBarHeight > 576) return 0;
  Locked lock(&m_csLock);
  m_nX = nX;
  m_nY = nY;
  return 1;
}

int CAudioLevelMeter::ShowLevel() {
  Locked lock(&m_csLock);
  m_nDisplayedLevel = m_nLevelHistory[m_nDelayIndex];
  for (int i = kHistory - 2; i >= 0; --i) m_nLevelHistory[i + 1] = m_nLevelHistory[i];
  return m_nBarHeight > 0 ? static_cast<int>(m_nDisplayedLevel * static_cast<uint32_t>(m_nBarHeight) / 255u) : 0;
}

int CAudioLevelMeter::Draw() {
  Locked lock(&m_csLock);
  return 0;  // no window
}

int CAudioLevelMeter::DrawIntoFrame(uint8_t* pPicture, int /*nPitch*/, int /*nWidth*/, int /*nHeight*/) {
  if (!pPicture) return 0;
  return 0;  // drawing comes with the preview
}

int CAudioLevelMeter::Reserved1(int /*nValue*/) { return 1; }

int CAudioLevelMeter::Reserved2(int /*nValue1*/, int /*nValue2*/) { return 1; }
