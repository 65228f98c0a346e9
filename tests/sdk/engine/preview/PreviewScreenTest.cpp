// The preview end to end on an X display (run under xvfb-run): this program
// owns card 0 of the simulated card on the manual clock and injects a
// captured pattern and tones; the preview thread shows the output picture
// (the captured stream passed through) with the safe-area frame and the
// media bars in window 0, the captured picture with its bars in window 1, and
// the captured stream's levels in two bar windows. The screen is read back
// with ImageMagick's import; the shots stay beside the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "platform/ddraw/DDraw.h"
#include "platform/gui/Gui.h"
#include "platform/gui/GuiToolkit.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/AudioLevelMeter.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/imaging/preview/DirectDrawPreview.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/WaitFor.h"

namespace {

const int g_namespace = [] {
  setenv("QM_SIMCARD_NAMESPACE", ("previewscreen-" + std::to_string(getpid())).c_str(), 1);
  unsetenv("QM_SIMCARD_COUNT");
  return 0;
}();

using qmcard::FrameRing;
constexpr int kCard = 0;
constexpr int64_t kPalTicks = 4000;
constexpr int W = 720;
constexpr int H = 576;
// Window 0 and 1 show the picture's source rectangle 1:1 on the
// device-independent path (crop 8 left, 4 top).
constexpr int kWinWidth = W - 32;
constexpr int kWinHeight = H - 16;
constexpr int kBarWidth = 32;
constexpr int kBarHeight = 200;

struct Rgb {
  int r, g, b;
};
std::ostream& operator<<(std::ostream& os, Rgb c) { return os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Pattern: left half colour A, right half colour B (4:2:2 y cb cr).
constexpr uint8_t kA[3] = {0xA0, 0x60, 0xA0};
constexpr uint8_t kB[3] = {0x50, 0xA0, 0x60};

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> f(qmcard::kVideoFrameBytes);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 2) {
      const uint8_t* c = x < W / 2 ? kA : kB;
      uint8_t* p = &f[(static_cast<size_t>(y) * W + x) * 2];
      p[0] = c[0], p[1] = c[1], p[2] = c[0], p[3] = c[2];
    }
  return f;
}

std::vector<uint8_t> Tone(int amplitude) {
  std::vector<uint8_t> bytes(qmcard::kAudioFrameBytes);
  auto* s = reinterpret_cast<int16_t*>(bytes.data());
  for (int i = 0; i < 1920; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * i / 48.0)));
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  return bytes;
}

Rgb Colour422(const uint8_t c[3]) {
  alignas(16) uint8_t pair[16];
  for (int i = 0; i < 16; i += 4) pair[i] = c[0], pair[i + 1] = c[1], pair[i + 2] = c[0], pair[i + 3] = c[2];
  alignas(16) uint8_t bgra[32] = {};
  CVideoImageOps().Convert422ToBgra(pair, 16, bgra, 32, 8, 1, 255);
  return {bgra[2], bgra[1], bgra[0]};
}

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1000, -1000, -1000};
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Reads the client area of the window from the screen (ImageMagick import).
bool Screenshot(HWND window, const std::string& name, Shot* shot) {
  int x = 0, y = 0;
  if (!qmgui::WindowGeometry(window, &x, &y, &shot->width, &shot->height)) return false;
  const std::string png = name + ".png", raw = name + ".rgb";
  char crop[96];
  std::snprintf(crop, sizeof(crop), "%dx%d+%d+%d", shot->width, shot->height, x, y);
  const std::string grab = std::string("import -window root -crop ") + crop + " +repage " + png;
  const std::string toRaw = "convert " + png + " -depth 8 rgb:" + raw;
  if (std::system(grab.c_str()) != 0 || std::system(toRaw.c_str()) != 0) return false;
  std::ifstream in(raw, std::ios::binary);
  shot->rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return shot->rgb.size() == static_cast<size_t>(shot->width) * shot->height * 3;
}

// Lit rows of a bar shot: rows whose middle pixel has a lit colour.
std::vector<bool> LitRows(const Shot& shot) {
  std::vector<bool> lit(shot.height, false);
  for (int row = 0; row < shot.height; ++row) {
    const Rgb p = shot.At(shot.width / 2, row);
    for (uint32_t c : {CAudioLevelMeter::kLitRed, CAudioLevelMeter::kLitYellow, CAudioLevelMeter::kLitGreen})
      if (Near(p, {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)},
               10))
        lit[row] = true;
  }
  return lit;
}

class PreviewScreenTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { started_ = qmgui::StartToolkit(); }
  static void TearDownTestSuite() { qmgui::StopToolkit(); }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no X display (run under xvfb-run)";
    ticks_ = 1000000;
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    // Without DirectDraw: the three preview objects of the open cannot be made.
    if (!GetParam()) qmddraw::testing::SetFaults({3, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    qmddraw::testing::ClearFaults();
    opened_ = true;
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    for (int k = 0; k < 2; ++k) ASSERT_EQ(engine_->m_pPreview[k]->IsReady(), GetParam() ? 1 : 0);
  }
  void TearDown() override {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);  // windows still attached
    }
    for (HWND w : windows_) qmgui::DestroyWindowHandle(w);
    qmcard::RemoveAll();
  }
  HWND Window(int x, int y, int width, int height) {
    HWND w = qmgui::CreateWindowHandle("preview", x, y, width, height);
    EXPECT_NE(w, nullptr);
    windows_.push_back(w);
    return w;
  }
  void Step(int frames, int amplitude) {
    const std::vector<uint8_t> picture = Pattern();
    const std::vector<uint8_t> tone = Tone(amplitude);
    for (int i = 0; i < frames; ++i) {
      while (qmcard::PendingCaptureFrames(kCard, FrameRing::kVideoCapture) < 8)
        ASSERT_TRUE(qmcard::InjectCaptureFrame(kCard, FrameRing::kVideoCapture, picture.data(), picture.size()));
      while (qmcard::PendingCaptureFrames(kCard, FrameRing::kAudioCapture) < 8)
        ASSERT_TRUE(qmcard::InjectCaptureFrame(kCard, FrameRing::kAudioCapture, tone.data(), tone.size()));
      const uint64_t video = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
      ticks_ += kPalTicks;
      qmcard::SetManualTime(kCard, ticks_);
      qmtest::WaitFor([&] { return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances > video; },
                      1000);
    }
  }
  // Steps until the window has put a picture on the screen that passes the check.
  template <typename Check>
  bool StepUntil(HWND window, int amplitude, Check check) {
    for (int round = 0; round < 150; ++round) {
      Step(1, amplitude);
      qmgui::Picture p;
      if (!qmgui::LatestPicture(window, &p) || p.serial == 0) continue;
      if (check(p) && qmtest::WaitFor([&] { return qmgui::ShownSerial(window) >= p.serial; }, 5000)) return true;
    }
    return false;
  }
  static Rgb PixelOf(const qmgui::Picture& p, int x, int y) {
    const uint32_t v = p.pixels[static_cast<size_t>(y) * p.width + x];
    return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
  }
  static bool started_;
  bool opened_ = false;
  CQm4400ruzplayMainFunc* engine_ = nullptr;
  int64_t ticks_ = 0;
  std::vector<HWND> windows_;
  std::string Name(const char* what) const { return std::string("preview_") + what + (GetParam() ? "_ddraw" : "_dib"); }
};
bool PreviewScreenTest::started_ = false;

TEST_P(PreviewScreenTest, OutputAndCapturedPicturesWithMarginsAndBars) {
  HWND out = Window(0, 0, kWinWidth, kWinHeight);
  HWND in = Window(kWinWidth + 20, 0, kWinWidth, kWinHeight);
  const HWND windows[] = {out, in};
  for (uint32_t k = 0; k < 2; ++k) {
    ASSERT_EQ(Norvane_Qm4400ruzplay_VideoPreviewWindowSet(k, windows[k], 0, 0, kWinWidth, kWinHeight, kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_EnableVideoPreviewWindow(k, kCard), 1);
  }
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableShowSafeMargins(kCard), 1);
  const Rgb a = Colour422(kA);
  const Rgb b = Colour422(kB);
  // The pattern has come through the output to window 0.
  auto pattern = [&](const qmgui::Picture& p) {
    return Near(PixelOf(p, 200, 280), a, 16) && Near(PixelOf(p, 500, 280), b, 16);
  };
  ASSERT_TRUE(StepUntil(out, 1000, pattern));
  ASSERT_TRUE(StepUntil(in, 1000, pattern));

  Shot outShot, inShot;
  ASSERT_TRUE(Screenshot(out, Name("output"), &outShot));
  ASSERT_TRUE(Screenshot(in, Name("captured"), &inShot));
  for (const Shot* s : {&outShot, &inShot}) {
    EXPECT_TRUE(Near(s->At(200, 280), a, 16)) << s->At(200, 280);
    EXPECT_TRUE(Near(s->At(500, 280), b, 16)) << s->At(500, 280);
  }
  // The safe-area frame: colour bytes 8A 98 8A 40, 2 pixels wide, 7 % in
  // (picture x 50 and 51, y 40 and 41; the right line at x 668 and 669).
  const uint8_t marginBytes[3] = {0x8A, 0x98, 0x40};
  const Rgb margin = Colour422(marginBytes);
  auto findMargin = [&](const Shot& s, int from, int to) {
    for (int x = from; x < to; ++x)
      if (Near(s.At(x, 280), margin, 24)) return x;
    return -1;
  };
  const int left = findMargin(outShot, 30, 60);
  EXPECT_GE(left, 40);
  EXPECT_LE(left, 43);
  const int right = findMargin(outShot, 640, 680);
  EXPECT_GE(right, 643);  // stretched by DirectDraw from the 704-pixel surface
  EXPECT_LE(right, 661);
  EXPECT_FALSE(Near(outShot.At(300, 36), a, 20)) << outShot.At(300, 36);  // the top line, deinterlaced
  EXPECT_TRUE(Near(inShot.At(300, 36), a, 16)) << inShot.At(300, 36);
  EXPECT_EQ(findMargin(inShot, 30, 60), -1);  // no margins on the captured picture
  // Bars at picture x 16 and 32 from row 405: on both pictures, over colour A.
  for (const Shot* s : {&outShot, &inShot})
    for (int barX : {11, 27}) {
      const Rgb p = s->At(barX, 480);
      EXPECT_FALSE(Near(p, a, 20)) << p;
      EXPECT_TRUE(Near(s->At(barX + 8, 480), a, 16)) << s->At(barX + 8, 480);  // beside the bar
    }
}

TEST_P(PreviewScreenTest, BarWindowsFillFromTheBottomAndFromTheTopAsTheToneRises) {
  HWND rising = Window(0, 600, kBarWidth, kBarHeight);
  HWND growing = Window(60, 600, kBarWidth, kBarHeight);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetVolumnShowBarMode(1, 1, rising, kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetVolumnShowBarMode(2, 2, growing, kCard), 1);
  auto litCount = [](const qmgui::Picture& p) {
    int n = 0;
    for (int row = 0; row < p.height; ++row) {
      const Rgb c = PixelOf(p, p.width / 2, row);
      n += (c.g >= 0xAD - 10 && c.r >= 0x66 - 10) ? 1 : 0;  // lit green, yellow or red rows
    }
    return n;
  };
  int lowRising = 0, lowGrowing = 0;
  ASSERT_TRUE(StepUntil(rising, 1000, [&](const qmgui::Picture& p) { return (lowRising = litCount(p)) > 0; }));
  ASSERT_TRUE(StepUntil(growing, 1000, [&](const qmgui::Picture& p) { return (lowGrowing = litCount(p)) > 0; }));
  Step(10, 1000);  // settled
  Shot lowUp, lowDown;
  ASSERT_TRUE(qmtest::WaitFor([&] {
    qmgui::Picture p;
    return qmgui::LatestPicture(rising, &p) && qmgui::ShownSerial(rising) >= p.serial;
  }));
  ASSERT_TRUE(Screenshot(rising, Name("bar_rising_low"), &lowUp));
  ASSERT_TRUE(Screenshot(growing, Name("bar_growing_low"), &lowDown));
  int lowUpRows = 0, lowDownRows = 0;
  for (bool l : LitRows(lowUp)) lowUpRows += l;
  for (bool l : LitRows(lowDown)) lowDownRows += l;

  ASSERT_TRUE(StepUntil(rising, 20000, [&](const qmgui::Picture& p) { return litCount(p) > lowRising + 20; }));
  Step(10, 20000);
  ASSERT_TRUE(qmtest::WaitFor([&] {
    qmgui::Picture p;
    return qmgui::LatestPicture(growing, &p) && qmgui::ShownSerial(growing) >= p.serial && litCount(p) > lowGrowing;
  }));
  Shot highUp, highDown;
  ASSERT_TRUE(Screenshot(rising, Name("bar_rising_high"), &highUp));
  ASSERT_TRUE(Screenshot(growing, Name("bar_growing_high"), &highDown));
  const std::vector<bool> up = LitRows(highUp);
  const std::vector<bool> down = LitRows(highDown);
  int upRows = 0, downRows = 0;
  for (bool l : up) upRows += l;
  for (bool l : down) downRows += l;
  EXPECT_GT(upRows, lowUpRows + 10);
  EXPECT_GT(downRows, lowDownRows + 10);
  // Mode 1: the lit part is at the bottom, the top rows are unlit; mode 2 the other way round.
  for (int row = 0; row < 20; ++row) {
    EXPECT_FALSE(up[row]) << row;
    EXPECT_FALSE(down[kBarHeight - 1 - row]) << row;
  }
  EXPECT_TRUE(up[kBarHeight - 15]);  // rows from 192 on are the bar's blank end
  EXPECT_TRUE(down[4]);
}

INSTANTIATE_TEST_SUITE_P(Paths, PreviewScreenTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "DirectDraw" : "DeviceIndependent"); });

}  // namespace
