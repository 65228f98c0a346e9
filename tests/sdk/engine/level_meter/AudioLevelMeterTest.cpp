// The audio level meter as the engine builds and sets it up: bar bitmaps,
// set-up, levels and their delay, modes and position.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/engine/AudioLevelMeter.h"

namespace {

uint32_t Row(const uint32_t* bitmap, int width, int row) { return bitmap[static_cast<size_t>(row) * width]; }

TEST(AudioLevelMeterTest, ConstructionValuesAndPictureBars) {
  CAudioLevelMeter meter;
  EXPECT_EQ(meter.m_nMode, 1u);
  EXPECT_EQ(meter.m_nDelayIndex, 7);
  EXPECT_EQ(meter.m_nWriteIndex, 0);
  EXPECT_EQ(meter.m_nBarWidth, 0);
  EXPECT_EQ(meter.m_hWnd, nullptr);
  ASSERT_NE(meter.m_pPreview, nullptr);
  EXPECT_EQ(meter.m_pPreview->IsReady(), 0);
  for (uint32_t* b : meter.m_pWindowBitmaps) ASSERT_NE(b, nullptr);
  ASSERT_NE(meter.m_pWorkBuffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(meter.m_pWorkBuffer) % 16, 0u);
  for (int i = 0; i < CAudioLevelMeter::kBitmapBytes / 4; ++i) ASSERT_EQ(meter.m_pWorkBuffer[i], 0u);

  // 8 x 170, orientation 0: red rows 1-19, yellow 20-59, green 60-159, with
  // two-row gaps between the 10-row segments and rows 160 on black.
  struct Span {
    int first, last;
    uint32_t unlit, lit;
  } spans[] = {{1, 8, CAudioLevelMeter::kUnlitRed, CAudioLevelMeter::kLitRed},
               {11, 18, CAudioLevelMeter::kUnlitRed, CAudioLevelMeter::kLitRed},
               {21, 28, CAudioLevelMeter::kUnlitYellow, CAudioLevelMeter::kLitYellow},
               {51, 58, CAudioLevelMeter::kUnlitYellow, CAudioLevelMeter::kLitYellow},
               {61, 68, CAudioLevelMeter::kUnlitGreen, CAudioLevelMeter::kLitGreen},
               {151, 158, CAudioLevelMeter::kUnlitGreen, CAudioLevelMeter::kLitGreen}};
  for (const Span& s : spans) {
    for (int row = s.first; row <= s.last; ++row) {
      EXPECT_EQ(Row(meter.m_pPictureBitmaps[0], 8, row), s.unlit) << row;
      EXPECT_EQ(Row(meter.m_pPictureBitmaps[1], 8, row), s.lit) << row;
      EXPECT_EQ(meter.m_pPictureBitmaps[1][row * 8 + 7], s.lit) << row;
    }
  }
  for (int row : {0, 9, 10, 19, 20, 59, 60, 149, 150, 159, 160, 169})
    EXPECT_EQ(Row(meter.m_pPictureBitmaps[1], 8, row), 0u) << row;
  // Orientation 1: green from the top, red at the bottom.
  EXPECT_EQ(Row(meter.m_pPictureBitmaps[3], 8, 1), CAudioLevelMeter::kLitGreen);
  EXPECT_EQ(Row(meter.m_pPictureBitmaps[3], 8, 101), CAudioLevelMeter::kLitYellow);
  EXPECT_EQ(Row(meter.m_pPictureBitmaps[3], 8, 141), CAudioLevelMeter::kLitRed);
  EXPECT_EQ(Row(meter.m_pPictureBitmaps[2], 8, 158), CAudioLevelMeter::kUnlitRed);
}

TEST(AudioLevelMeterTest, BarBitmapsOfOtherSizes) {
  std::vector<uint32_t> bitmap(32 * 480, 0xAAAAAAAAu);
  EXPECT_EQ(CAudioLevelMeter::BuildBarBitmap(bitmap.data(), 1, 0, 32, 15), 0);  // lower than 16 rows
  EXPECT_EQ(bitmap[0], 0u);
  EXPECT_EQ(CAudioLevelMeter::BuildBarBitmap(bitmap.data(), 1, 0, 33, 480), 0);  // larger than a bitmap
  EXPECT_EQ(CAudioLevelMeter::BuildBarBitmap(nullptr, 1, 0, 8, 170), 0);
  ASSERT_EQ(CAudioLevelMeter::BuildBarBitmap(bitmap.data(), 2, 0, 32, 480), 1);  // neither lit nor unlit: black
  for (uint32_t p : bitmap) ASSERT_EQ(p, 0u);
  // 32 x 480: segments of 30 rows; red to 59, yellow 60 to 179, green from 180.
  ASSERT_EQ(CAudioLevelMeter::BuildBarBitmap(bitmap.data(), 1, 0, 32, 480), 1);
  EXPECT_EQ(Row(bitmap.data(), 32, 58), CAudioLevelMeter::kLitRed);
  EXPECT_EQ(Row(bitmap.data(), 32, 59), 0u);  // the gap between two segments
  EXPECT_EQ(Row(bitmap.data(), 32, 60), 0u);
  EXPECT_EQ(Row(bitmap.data(), 32, 61), CAudioLevelMeter::kLitYellow);
  EXPECT_EQ(Row(bitmap.data(), 32, 178), CAudioLevelMeter::kLitYellow);
  EXPECT_EQ(Row(bitmap.data(), 32, 181), CAudioLevelMeter::kLitGreen);
  EXPECT_EQ(Row(bitmap.data(), 32, 479), 0u);
}

TEST(AudioLevelMeterTest, SetupAsTheEngineDoes) {
  struct Case {
    int channel, mode;
    int result, width, height, x, y;
  } cases[] = {{1, 5, 1, 8, 170, 16, 405}, {2, 5, 1, 8, 170, 32, 405}, {2, 6, 1, 8, 170, 32, 405},
               {3, 5, 1, 24, 256, 0, 0},   {1, 1, 0, 0, 0, 0, 0},        {2, 2, 0, 0, 0, 0, 0},
               {1, 0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    CAudioLevelMeter meter;
    int r = meter.Setup(c.channel, c.mode);
    EXPECT_EQ(r, c.result) << c.channel << " " << c.mode;
    if (!r) {
      EXPECT_EQ(meter.ReleaseWindow(), 1);
      EXPECT_EQ(meter.m_nMode, 1u);
      continue;
    }
    EXPECT_EQ(meter.m_nBarWidth, c.width);
    EXPECT_EQ(meter.m_nBarHeight, c.height);
    EXPECT_EQ(meter.m_nX, c.x);
    EXPECT_EQ(meter.m_nY, c.y);
    EXPECT_EQ(meter.m_nPlacement, c.channel);
    EXPECT_EQ(meter.m_nMode, static_cast<uint32_t>(c.mode));
  }
}

TEST(AudioLevelMeterTest, LevelsShowSevenUpdatesLater) {
  CAudioLevelMeter meter;
  ASSERT_EQ(meter.Setup(1, 5), 1);
  EXPECT_EQ(meter.SetLevel(300), 1);
  EXPECT_EQ(meter.m_nLevelHistory[0], 255u);
  EXPECT_EQ(meter.SetLevel(-5), 1);
  EXPECT_EQ(meter.m_nLevelHistory[0], 0u);
  meter.SetLevel(51);
  for (int frame = 1; frame <= 7; ++frame) {
    EXPECT_EQ(meter.ShowLevel(), 0) << frame;
    EXPECT_EQ(meter.m_nDisplayedLevel, 0u) << frame;
  }
  EXPECT_EQ(meter.ShowLevel(), 51 * 170 / 255);  // 34 lit rows
  EXPECT_EQ(meter.m_nDisplayedLevel, 51u);
}

TEST(AudioLevelMeterTest, ModesAndPosition) {
  CAudioLevelMeter meter;
  meter.Setup(3, 5);
  EXPECT_EQ(meter.SetChannelCount(9), 0);
  EXPECT_EQ(meter.SetChannelCount(0), 0);
  EXPECT_EQ(meter.SetChannelCount(5), 1);
  EXPECT_EQ(meter.m_nBarWidth, 24);  // placement 3 keeps the large bar
  meter.m_nPlacement = 1;
  EXPECT_EQ(meter.SetChannelCount(6), 1);
  EXPECT_EQ(meter.m_nBarWidth, 8);
  EXPECT_EQ(meter.m_nBarHeight, 170);
  int mode = -1;
  EXPECT_EQ(meter.GetKind(&mode), 1);
  EXPECT_EQ(mode, 6);
  meter.m_nMode = 0;
  EXPECT_EQ(meter.GetKind(&mode), 0);
  EXPECT_EQ(mode, 0);

  EXPECT_EQ(meter.SetPosition(100, 200), 1);
  EXPECT_EQ(meter.m_nX, 96);
  EXPECT_EQ(meter.m_nY, 200);
  EXPECT_EQ(meter.SetPosition(712, 406), 1);
  EXPECT_EQ(meter.SetPosition(713, 406), 1);  // rounded down to 712
  EXPECT_EQ(meter.SetPosition(720, 0), 0);
  EXPECT_EQ(meter.SetPosition(0, 407), 0);
  EXPECT_EQ(meter.m_nX, 712);
  EXPECT_EQ(meter.Draw(), 0);
  EXPECT_EQ(meter.DrawIntoFrame(nullptr, 1440, 720, 576), 0);
}

}  // namespace
