// One audio level bar: of one stream and channel, shown either in a window
// of its own or drawn into the preview picture.
//
// A window bar takes its size from the window's client area (at most
// 32 x 480) and is shown through a DirectDraw surface of that size, or
// through the window's device context when the surface cannot be had. A
// picture bar is 8 x 170 (24 x 256 for the large bar) and is blended over a
// 4:2:2 picture at its position. Every operation takes the meter's lock.
#pragma once

#include <cstdint>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"
#include "sdk/imaging/preview/DirectDrawPreview.h"

class CAudioLevelMeter {
 public:
  CAudioLevelMeter();
  ~CAudioLevelMeter();
  CAudioLevelMeter(const CAudioLevelMeter&) = delete;
  CAudioLevelMeter& operator=(const CAudioLevelMeter&) = delete;

  static constexpr int kBitmapBytes = 61440;  // 32 x 480 pixels
  static constexpr int kMaxBarWidth = 32;
  static constexpr int kMaxBarHeight = 480;
  static constexpr int kHistory = 8;

  static constexpr uint32_t kLitRed = 0xC0CC0000u;
  static constexpr uint32_t kLitYellow = 0xC0CCAD00u;
  static constexpr uint32_t kLitGreen = 0xC066CC00u;
  static constexpr uint32_t kUnlitRed = 0xC0330000u;
  static constexpr uint32_t kUnlitYellow = 0xC0594C00u;
  static constexpr uint32_t kUnlitGreen = 0xC02D5900u;

  // Mode 0..2: a bar in the window (0 without one, or for a window whose
  // client area is less than 16 pixels high or has no width); mode 3 and
  // above: a bar in the picture (8 x 170, or 24 x 256 for channel 3).
  int Setup(int nChannel, int nMode, HWND hWnd = nullptr);
  // Releases the surface and forgets the window.
  int ReleaseWindow();
  int SetChannelCount(int nMode);
  int GetKind(int* pnMode);
  int SetLevel(int nLevel);
  int SetPosition(int nX, int nY);
  // Modes 1 (rising from the bottom) and 2 (growing from the top) show the
  // bar in the window; 0 for other modes, without a window or when showing
  // fails.
  int Draw();
  // Modes 5 and 6 blend the bar over the 4:2:2 picture at the position; 0
  // for other modes, a null picture, a picture smaller than the bar or a
  // bar that does not fit at its position.
  int DrawIntoFrame(uint8_t* pPicture, int nPitch, int nWidth, int nHeight);
  // Fills a bitmap of width x height 32-bit pixels with a bar: lit 0 unlit,
  // 1 lit, other values black; orientation 0 red at the top, 1 red at the
  // bottom. 0 (bitmap black) for a bar lower than 16 rows or larger than
  // the bitmaps.
  static int BuildBarBitmap(uint32_t* pBitmap, int nLit, int nOrientation, int nWidth, int nHeight);
  int Reserved1(int nValue);
  int Reserved2(int nValue1, int nValue2);

  // The shown level: the level given seven updates earlier; moves the
  // history on by one (under the lock).
  int ShowLevel();

  CRITICAL_SECTION m_csLock;
  // Window bitmaps built for a bar of this size (0 x 0: none).
  int m_nWindowBitmapWidth = 0;
  int m_nWindowBitmapHeight = 0;
  // Picture bitmaps built for a bar of this size.
  int m_nPictureBitmapWidth = 0;
  int m_nPictureBitmapHeight = 0;
  uint32_t m_nMode;
  uint32_t m_nDisplayedLevel;
  uint32_t m_nLevelHistory[kHistory];
  int m_nWriteIndex;
  int m_nDelayIndex;
  int m_nBarWidth;
  int m_nBarHeight;
  int m_nPlacement;
  int m_nX;
  int m_nY;
  CDirectDrawPreview* m_pPreview;
  HWND m_hWnd;
  // Unlit and lit window bars, orientation 0 then 1.
  uint32_t* m_pWindowBitmaps[4];
  // Unlit and lit 8 x 170 picture bars, orientation 0 then 1.
  uint32_t* m_pPictureBitmaps[4];
  uint32_t* m_pWorkBuffer;

 private:
  int ShownLitRows();
  void BuildPictureBitmaps(int width, int height);
  // Composes the bar from two bitmaps (mode 1 and 5 layout when fromBottom,
  // else mode 2 and 6) into the work buffer; 0 when it cannot.
  int ComposeBar(uint32_t* const* bitmaps, bool fromBottom);
};
