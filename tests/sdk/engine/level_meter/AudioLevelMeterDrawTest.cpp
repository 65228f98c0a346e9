// The level meter's bars: bitmaps row by row, the delay of a level, bar
// windows (through DirectDraw and through the device context) and bars
// blended into a 720 x 576 picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ddraw/DDraw.h"
#include "platform/gui/Gui.h"
#include "sdk/engine/AudioLevelMeter.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

using M = CAudioLevelMeter;

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

Buffer Black422(int width, int height) {
  const size_t bytes = static_cast<size_t>(width) * height * 2;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16));
  for (size_t i = 0; i < bytes; i += 4) p[i] = 0x10, p[i + 1] = 0x80, p[i + 2] = 0x10, p[i + 3] = 0x80;
  return Buffer(p);
}

// The colour of row r of an 8 x 170 bar as the bar's rules give it.
uint32_t ExpectedPictureRow(int row, int lit, int orientation) {
  if (row == 0 || row >= 160 || row % 10 == 0 || row % 10 == 9) return 0;
  const uint32_t red = lit ? M::kLitRed : M::kUnlitRed;
  const uint32_t yellow = lit ? M::kLitYellow : M::kUnlitYellow;
  const uint32_t green = lit ? M::kLitGreen : M::kUnlitGreen;
  if (orientation == 0) return row < 20 ? red : row < 60 ? yellow : green;
  return row < 100 ? green : row < 140 ? yellow : red;
}

TEST(AudioLevelMeterDrawTest, PictureBarBitmapsRowByRow) {
  M meter;
  for (int i = 0; i < 4; ++i) {
    const int lit = i % 2;
    const int orientation = i / 2;
    for (int row = 0; row < 170; ++row)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(meter.m_pPictureBitmaps[i][row * 8 + x], ExpectedPictureRow(row, lit, orientation))
            << "bitmap " << i << " row " << row << " x " << x;
  }
}

TEST(AudioLevelMeterDrawTest, ChannelCountsAndSmallPictures) {
  struct Case {
    int mode, result, width, height;
  } cases[] = {{0, 0, 0, 0}, {9, 0, 0, 0}, {5, 1, 8, 170}, {6, 1, 8, 170}, {1, 1, 0, 0}, {8, 1, 8, 170}};
  for (const Case& c : cases) {
    M meter;
    EXPECT_EQ(meter.SetChannelCount(c.mode), c.result) << c.mode;
    EXPECT_EQ(meter.m_nBarWidth, c.width) << c.mode;
    EXPECT_EQ(meter.m_nBarHeight, c.height) << c.mode;
  }
  // A picture smaller than the bar, and a bar that does not fit at its place.
  M meter;
  ASSERT_EQ(meter.Setup(1, 5), 1);
  struct Picture {
    int width, height, result;
  } pictures[] = {{4, 100, 0}, {8, 169, 0}, {16, 576, 0}, {24, 575, 1}, {720, 576, 1}};
  for (const Picture& p : pictures) {
    const int pitch = (2 * p.width + 15) / 16 * 16;
    Buffer wide = Black422(pitch / 2, p.height);
    EXPECT_EQ(meter.DrawIntoFrame(wide.get(), pitch, p.width, p.height), p.result) << p.width << "x" << p.height;
  }
}

// Draws a bar over a copy of the picture the way the bar's rules say it
// looks, with the blend the meter uses.
std::vector<uint8_t> ExpectedBlend(const M& meter, const uint8_t* picture, int lit, int mode, int x, int y) {
  std::vector<uint8_t> out(picture, picture + 720 * 576 * 2);
  std::vector<uint32_t> bar(8 * 170);
  for (int row = 0; row < 170; ++row) {
    bool on = mode == 5 ? row >= 170 - lit : row < lit;
    const uint32_t* bitmap = meter.m_pPictureBitmaps[(mode == 5 ? 0 : 2) + (on ? 1 : 0)];
    std::memcpy(&bar[row * 8], bitmap + row * 8, 32);
  }
  Buffer dest = Black422(720, 576);
  std::memcpy(dest.get(), out.data(), out.size());
  auto* source = static_cast<uint8_t*>(std::aligned_alloc(16, bar.size() * 4));
  std::memcpy(source, bar.data(), bar.size() * 4);
  BlendOverArgs args{source, 8, 170, 32, 0, 0, 8, 170, dest.get(), 1440, 720, 576, x, y};
  CVideoImageOps ops;
  EXPECT_EQ(ops.BlendArgbOver422(args), 1);
  std::free(source);
  std::memcpy(out.data(), dest.get(), out.size());
  return out;
}

TEST(AudioLevelMeterDrawTest, BarsInAPictureEqualTheBlendOfTheComposedBar) {
  struct Case {
    int channel, mode, level;
  } cases[] = {{1, 5, 0}, {1, 5, 128}, {2, 5, 255}, {1, 6, 51}, {2, 6, 255}, {2, 6, 1}};
  for (const Case& c : cases) {
    M meter;
    ASSERT_EQ(meter.Setup(c.channel, c.mode), 1);
    for (uint32_t& h : meter.m_nLevelHistory) h = static_cast<uint32_t>(c.level);
    Buffer picture = Black422(720, 576);
    // A pattern under the bar, so that the blend shows.
    for (int i = 0; i < 720 * 576 * 2; ++i) picture.get()[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> expected =
        ExpectedBlend(meter, picture.get(), c.level * 170 / 255, c.mode, c.channel == 1 ? 16 : 32, 405);
    ASSERT_EQ(meter.DrawIntoFrame(picture.get(), 1440, 720, 576), 1);
    EXPECT_EQ(std::memcmp(picture.get(), expected.data(), expected.size()), 0)
        << "channel " << c.channel << " mode " << c.mode << " level " << c.level;
  }
  // A meter in a window mode draws nothing into a picture.
  M meter;
  Buffer picture = Black422(720, 576);
  EXPECT_EQ(meter.DrawIntoFrame(picture.get(), 1440, 720, 576), 0);
}

TEST(AudioLevelMeterDrawTest, ALevelSetOnceShowsAfterSevenFurtherUpdates) {
  struct Case {
    bool zeroBetween;  // the level falls back to 0 in the updates that follow
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    M meter;
    ASSERT_EQ(meter.Setup(1, 5), 1);
    Buffer picture = Black422(720, 576);
    meter.SetLevel(300);
    EXPECT_EQ(meter.m_nLevelHistory[0], 255u);
    for (int update = 0; update < 7; ++update) {
      ASSERT_EQ(meter.DrawIntoFrame(picture.get(), 1440, 720, 576), 1);
      EXPECT_EQ(meter.m_nDisplayedLevel, 0u) << update;
      if (c.zeroBetween) meter.SetLevel(0);
    }
    ASSERT_EQ(meter.DrawIntoFrame(picture.get(), 1440, 720, 576), 1);
    EXPECT_EQ(meter.m_nDisplayedLevel, 255u);
  }
}

class BarWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    qmddraw::testing::ClearFaults();
    for (HWND w : windows_) qmgui::DestroyWindowHandle(w);
  }
  HWND Window(int width, int height) {
    HWND w = qmgui::CreateWindowHandle("bar", 10, 10, width, height);
    windows_.push_back(w);
    return w;
  }
  std::vector<HWND> windows_;
};

TEST_F(BarWindowTest, BarSizeFollowsTheClientArea) {
  struct Case {
    int width, height, result, barWidth, barHeight;
  } cases[] = {{50, 600, 1, 32, 480}, {20, 100, 1, 20, 100}, {8, 16, 1, 8, 16}, {32, 15, 0, 0, 0}, {1, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    M meter;
    HWND w = Window(c.width, c.height);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(meter.Setup(1, 1, w), c.result) << c.width << "x" << c.height;
    EXPECT_EQ(meter.m_nBarWidth, c.barWidth);
    EXPECT_EQ(meter.m_nBarHeight, c.barHeight);
    if (c.result) {
      EXPECT_EQ(meter.m_hWnd, w);
      EXPECT_EQ(meter.m_nX, 16);
      EXPECT_EQ(meter.m_pPreview->IsReady(), 1);
    }
  }
  M meter;
  EXPECT_EQ(meter.Setup(1, 1, nullptr), 0);
  EXPECT_EQ(meter.Setup(1, 2, reinterpret_cast<HWND>(0x7777)), 0);  // not a window
  EXPECT_EQ(meter.Draw(), 0);
}

// The lit rows of the bar in the window: rows whose colour is a lit one.
std::vector<bool> LitRows(HWND w, int height) {
  qmgui::Picture picture;
  EXPECT_TRUE(qmgui::LatestPicture(w, &picture));
  std::vector<bool> lit(height, false);
  if (picture.width < 1 || picture.height < height) return lit;
  for (int row = 0; row < height; ++row) {
    const uint32_t rgb = picture.pixels[static_cast<size_t>(row) * picture.width] & 0xFFFFFFu;
    lit[row] = rgb == (M::kLitRed & 0xFFFFFFu) || rgb == (M::kLitYellow & 0xFFFFFFu) ||
               rgb == (M::kLitGreen & 0xFFFFFFu);
  }
  return lit;
}

TEST_F(BarWindowTest, WindowBarsRiseFromTheBottomOrGrowFromTheTop) {
  struct Case {
    int mode;
    bool directDraw;
  } cases[] = {{1, true}, {2, true}, {1, false}, {2, false}};
  for (const Case& c : cases) {
    M meter;
    HWND w = Window(32, 160);
    if (!c.directDraw) qmddraw::testing::SetFaults({1, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(meter.Setup(2, c.mode, w), 1);
    qmddraw::testing::ClearFaults();
    ASSERT_EQ(meter.m_pPreview->IsReady(), c.directDraw ? 1 : 0);
    EXPECT_EQ(meter.m_nX, 32);
    int previousLit = -1;
    for (int level : {0, 64, 128, 255}) {
      for (uint32_t& h : meter.m_nLevelHistory) h = static_cast<uint32_t>(level);
      ASSERT_EQ(meter.Draw(), 1) << c.mode << " " << level;
      const std::vector<bool> lit = LitRows(w, 160);
      const int litRows = level * 160 / 255;
      int count = 0;
      for (int row = 0; row < 160; ++row) {
        const bool inLitPart = c.mode == 1 ? row >= 160 - litRows : row < litRows;
        if (!inLitPart) {
          EXPECT_FALSE(lit[row]) << "mode " << c.mode << " level " << level << " row " << row;
        }
        count += lit[row] ? 1 : 0;
      }
      EXPECT_GT(count, previousLit) << "mode " << c.mode << " level " << level;
      previousLit = count;
    }
    // Only the window modes draw into the window.
    meter.m_nMode = 5;
    EXPECT_EQ(meter.Draw(), 0);
    EXPECT_EQ(meter.ReleaseWindow(), 1);
    EXPECT_EQ(meter.m_pPreview->IsReady(), 0);
    meter.m_nMode = static_cast<uint32_t>(c.mode);
    EXPECT_EQ(meter.Draw(), 0);  // no window any more
  }
}

}  // namespace
