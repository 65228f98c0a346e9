// One audio level bar: of one stream and channel, shown either in a window
// of its own or drawn into the preview picture.
//
// Construction, set-up, levels and the bar bitmaps are here; drawing (into a
// window or a picture) comes with the preview, so Draw and DrawIntoFrame
// draw nothing yet, and a window bar cannot be set up (there is no window
// layer to give its size).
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

  // Mode 0..2: a bar in the window (0 without one); mode 3 and above: a bar
  // in the picture (8 x 170, or 24 x 256 for channel 3).
  int Setup(int nChannel, int nMode, HWND hWnd = nullptr);
  int ReleaseWindow();
  int SetChannelCount(int nMode);
  int GetKind(int* pnMode);
  int SetLevel(int nLevel);
  int SetPosition(int nX, int nY);
  int Draw();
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
};
