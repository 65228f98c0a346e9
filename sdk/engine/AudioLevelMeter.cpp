/*
 * Paints audio level bars as 32-bit pixels and shows them in a window or over a 4:2:2 picture.
 * Unlit and lit bars are painted ahead for both directions; showing a level only joins one of each
 * at a split row in a shared work buffer. Levels enter at the front of a short history and leave
 * it, delayed, each time a bar is composed. Setup has to choose the mode and bar size before
 * anything can be drawn, and drawing is refused while the prepared bitmaps have another size than
 * the current bar.
 */
#include "sdk/engine/AudioLevelMeter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gui/Gui.h"
#include "sdk/api/LogFile.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

using Locked = qmwin::CriticalSectionLock;

constexpr int kPictureBarWidth = 8;
constexpr int kPictureBarHeight = 170;
constexpr int kLargeBarWidth = 24;
constexpr int kLargeBarHeight = 256;

// The size is a multiple of the alignment, as aligned_alloc requires (61440 = 16 x 3840). The
// result may be null, which the users of the bitmaps check, and must go back through std::free.
uint32_t* AllocateBitmap() {
  void* p = std::aligned_alloc(16, CAudioLevelMeter::kBitmapBytes);
  if (p) std::memset(p, 0, CAudioLevelMeter::kBitmapBytes);
  return static_cast<uint32_t*>(p);
}

// Rounds down to a multiple of step, but not below one step: 42 with step 10 gives 40. The step
// must not be 0.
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
  BuildPictureBitmaps(kPictureBarWidth, kPictureBarHeight);
}

// Bitmaps are indexed by orientation x 2 + lit.
void CAudioLevelMeter::BuildPictureBitmaps(int width, int height) {
  // Repainting is skipped when the size is unchanged. The recorded size starts at 0 x 0, so the
  // constructor's call does paint.
  if (m_nPictureBitmapWidth == width && m_nPictureBitmapHeight == height) return;
  for (int i = 0; i < 4; ++i)
    if (m_pPictureBitmaps[i]) BuildBarBitmap(m_pPictureBitmaps[i], i % 2, i / 2, width, height);
  m_nPictureBitmapWidth = width;
  m_nPictureBitmapHeight = height;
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
  // Segments are e rows high, and colour borders are rounded to whole segments. For 170 rows e is
  // 10 and q is 40: orientation 0 has red below row 20, yellow below row 60 and green up to row
  // 159.
  const int q = AtLeast(4 * n / 16, e);
  uint32_t red = 0, yellow = 0, green = 0;
  if (nLit == 0) red = kUnlitRed, yellow = kUnlitYellow, green = kUnlitGreen;
  if (nLit == 1) red = kLitRed, yellow = kLitYellow, green = kLitGreen;
  const int top = n - n % 16;  // rows from here on stay black
  for (int row = 1; row < top; ++row) {
    // With e = 10, rows 9 and 10 stay black, then 19 and 20, leaving eight coloured rows per
    // segment. These rows keep alpha 0 from the memset, while the colours carry 0xC0.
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
    if (!hWnd) return 0;
    RECT client{};
    if (!GetClientRect(hWnd, &client)) {
      g_LogFile.WriteFormat("CAudioLevelMeter::Setup  no such window");
      return 0;
    }
    int width = client.right - client.left;
    int height = client.bottom - client.top;
    if (width < 1 || height < 16) {
      g_LogFile.WriteFormat("CAudioLevelMeter::Setup  bar window of %d x %d is too small", width, height);
      return 0;
    }
    // Every bar fits the bitmaps and the work buffer.
    width = std::min(width, kMaxBarWidth);
    height = std::min(height, kMaxBarHeight);
    for (int i = 0; i < 4; ++i)
      if (!m_pWindowBitmaps[i] || !BuildBarBitmap(m_pWindowBitmaps[i], i % 2, i / 2, width, height)) return 0;
    m_nWindowBitmapWidth = width;
    m_nWindowBitmapHeight = height;
    m_nBarWidth = width;
    m_nBarHeight = height;
    // Failing to get a surface does not fail Setup: it is released, and Draw uses DrawToWindow
    // whenever the preview is not ready.
    if (!m_pPreview->Create(CDirectDrawPreview::kFormatPrimary, width, height) || !m_pPreview->AttachWindow(hWnd))
      m_pPreview->Release();
    m_hWnd = hWnd;
  } else {
    if (nChannel < 3) {
      m_nBarWidth = kPictureBarWidth;
      m_nBarHeight = kPictureBarHeight;
    } else if (nChannel == 3) {
      m_nBarWidth = kLargeBarWidth;
      m_nBarHeight = kLargeBarHeight;
    }
    // Channels above 3 keep the bar size and the bitmaps they find.
    if (nChannel <= 3) BuildPictureBitmaps(m_nBarWidth, m_nBarHeight);
  }
  // The two 8-pixel bars stand side by side with 8 pixels between them. Other channels keep the
  // current position.
  if (nChannel == 1) m_nX = 16, m_nY = 405;
  if (nChannel == 2) m_nX = 32, m_nY = 405;
  m_nPlacement = nChannel;
  m_nMode = static_cast<uint32_t>(nMode);
  return 1;
}

int CAudioLevelMeter::ReleaseWindow() {
  Locked lock(&m_csLock);
  m_pPreview->Release();
  m_hWnd = nullptr;
  return 1;
}

int CAudioLevelMeter::SetChannelCount(int nMode) {
  Locked lock(&m_csLock);
  if (nMode < 1 || nMode > 8) return 0;
  // Despite the method's name, the value is stored as the mode. Modes above 4 take a picture bar
  // size, chosen by the channel last given to Setup; lower modes leave the size alone, so Draw may
  // refuse until Setup runs again.
  if (nMode > 4) {
    if (m_nPlacement < 3) m_nBarWidth = kPictureBarWidth, m_nBarHeight = kPictureBarHeight;
    else m_nBarWidth = kLargeBarWidth, m_nBarHeight = kLargeBarHeight;
    BuildPictureBitmaps(m_nBarWidth, m_nBarHeight);
  }
  m_nMode = static_cast<uint32_t>(nMode);
  return 1;
}

int CAudioLevelMeter::GetKind(int* pnMode) {
  Locked lock(&m_csLock);
  if (!pnMode) return 0;
  *pnMode = static_cast<int>(m_nMode);
  // Mode 0 is written to the caller but reported with a 0 result.
  return m_nMode ? 1 : 0;
}

int CAudioLevelMeter::SetLevel(int nLevel) {
  Locked lock(&m_csLock);
  // The front slot is overwritten, not pushed: of several levels set between two updates only the
  // last counts, and without a new one the old level is repeated.
  m_nLevelHistory[m_nWriteIndex] = static_cast<uint32_t>(std::clamp(nLevel, 0, 255));
  return 1;
}

int CAudioLevelMeter::SetPosition(int nX, int nY) {
  // Rounds toward zero to a multiple of 8, so 37 becomes 32. The largest position accepted is 712,
  // 406.
  nX -= nX % 8;
  if (nX < 0 || nY < 0 || nX + kPictureBarWidth > 720 || nY + kPictureBarHeight > 576) return 0;
  Locked lock(&m_csLock);
  m_nX = nX;
  m_nY = nY;
  return 1;
}

int CAudioLevelMeter::ShowLevel() {
  Locked lock(&m_csLock);
  return ShownLitRows();
}

int CAudioLevelMeter::ShownLitRows() {
  // The oldest slot is read before the shift, which runs from the back so that no entry is
  // overwritten before it is copied. A level of 51 on a 170-row bar gives 34 lit rows.
  m_nDisplayedLevel = m_nLevelHistory[m_nDelayIndex];
  for (int i = kHistory - 2; i >= 0; --i) m_nLevelHistory[i + 1] = m_nLevelHistory[i];
  return m_nBarHeight > 0 ? static_cast<int>(m_nDisplayedLevel * static_cast<uint32_t>(m_nBarHeight) / 255u) : 0;
}

int CAudioLevelMeter::ComposeBar(uint32_t* const* bitmaps, bool fromBottom) {
  const int width = m_nBarWidth;
  const int height = m_nBarHeight;
  if (!m_pWorkBuffer || width <= 0 || height <= 0 || width * height * 4 > kBitmapBytes) return 0;
  // This moves the history on, so compose once per shown update.
  const int lit = ShownLitRows();
  const int pitch = width * 4;
  // orientation 0 (fromBottom): unlit rows [0, height - lit), lit rows below;
  // orientation 1: lit rows [0, lit), unlit rows below.
  const int split = fromBottom ? height - lit : lit;
  const uint32_t* upper = fromBottom ? bitmaps[0] : bitmaps[3];
  const uint32_t* lower = fromBottom ? bitmaps[1] : bitmaps[2];
  if (!upper || !lower) return 0;
  auto source = [&](const uint32_t* bitmap, int top, int bottom) {
    return ComposeSource{reinterpret_cast<const uint8_t*>(bitmap), width, height, pitch, 0, top, width, bottom, 0,
                         top};
  };
  CVideoImageOps ops;
  return ops.ComposeTwoRects32({reinterpret_cast<uint8_t*>(m_pWorkBuffer), width, height, pitch,
                                source(upper, 0, split), source(lower, split, height)});
}

int CAudioLevelMeter::Draw() {
  Locked lock(&m_csLock);
  if (!m_hWnd) return 0;
  RECT client{};
  if (!GetClientRect(m_hWnd, &client)) return 0;  // the window is gone
  POINT origin{0, 0};
  ClientToScreen(m_hWnd, &origin);
  OffsetRect(&client, origin.x, origin.y);
  if (m_nMode != 1 && m_nMode != 2) return 0;
  // SetChannelCount can change the bar size without repainting the window bitmaps. Checking before
  // ComposeBar also keeps a refused draw from using up a history step.
  if (m_nWindowBitmapWidth != m_nBarWidth || m_nWindowBitmapHeight != m_nBarHeight) return 0;
  if (!ComposeBar(m_pWindowBitmaps, m_nMode == 1)) return 0;
  const uint8_t* bar = reinterpret_cast<const uint8_t*>(m_pWorkBuffer);
  if (m_pPreview->IsReady()) return m_pPreview->ShowFrame(m_hWnd, bar, 0, 0, m_nBarWidth, m_nBarHeight);
  CVideoImageOps ops;
  return ops.DrawToWindow(m_hWnd, bar, 0, 0, m_nBarWidth, m_nBarHeight);
}

int CAudioLevelMeter::DrawIntoFrame(uint8_t* pPicture, int nPitch, int nWidth, int nHeight) {
  if (!pPicture) return 0;
  Locked lock(&m_csLock);
  if (m_nMode != 5 && m_nMode != 6) return 0;
  if (m_nPictureBitmapWidth != m_nBarWidth || m_nPictureBitmapHeight != m_nBarHeight) return 0;
  if (!ComposeBar(m_pPictureBitmaps, m_nMode == 5)) return 0;
  // The history has already moved on here, so a picture that is too small still counts as an
  // update.
  if (nWidth < m_nBarWidth || nHeight < m_nBarHeight) return 0;
  BlendOverArgs args{};
  args.pSource = reinterpret_cast<const uint8_t*>(m_pWorkBuffer);
  args.nSourceWidth = m_nBarWidth;
  args.nSourceHeight = m_nBarHeight;
  args.nSourcePitch = m_nBarWidth * 4;
  args.nSourceRight = m_nBarWidth;
  args.nSourceBottom = m_nBarHeight;
  args.pDest = pPicture;
  args.nDestPitch = nPitch;
  args.nDestWidth = nWidth;
  args.nDestHeight = nHeight;
  args.nDestX = m_nX;
  args.nDestY = m_nY;
  CVideoImageOps ops;
  return ops.BlendArgbOver422(args);
}

int CAudioLevelMeter::Reserved1(int /*nValue*/) { return 1; }

int CAudioLevelMeter::Reserved2(int /*nValue1*/, int /*nValue2*/) { return 1; }
