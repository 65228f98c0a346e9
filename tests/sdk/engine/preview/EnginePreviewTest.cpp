// The engine's preview: the preview-window, safe-margin and bar-mode
// operations, and the preview thread showing the output, captured and third
// pictures in windows of the window layer (kept in memory here), through
// DirectDraw and through the device-independent path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ddraw/DDraw.h"
#include "platform/gui/Gui.h"
#include "sdk/engine/AudioLevelMeter.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/imaging/preview/DirectDrawPreview.h"
#include "tests/common/WaitFor.h"

namespace {

// Pictures are 4:2:2 at two bytes a pixel, so one of them takes 720 * 576 * 2 = 829440 bytes.
constexpr int W = 720;
constexpr int H = 576;

// The engine without a card, with the preview thread run by the test.
struct PreviewEngine : CQm4400ruzplayMainFunc {
  using CPlayCardMainFunc::CreatePreviews;
  PreviewEngine() : CQm4400ruzplayMainFunc(0, nullptr, nullptr) {}
  // The thread runs a member function on this object, so it must be joined before the base part
  // goes. Destroying a std::thread that is still joinable would also end the program.
  ~PreviewEngine() override { Stop(); }
  void Start() {
    // Manual reset: once set, the stop event stays set, so the thread finds it whenever it next
    // looks. The preview event below is auto-reset: one set releases one wait, and several sets
    // before a wait count as one.
    m_hThreadStopEvent = CreateEvent(nullptr, TRUE, FALSE, static_cast<const wchar_t*>(nullptr));
    m_hPreviewEvent = CreateEvent(nullptr, FALSE, FALSE, static_cast<const wchar_t*>(nullptr));
    // Both events must exist before the thread starts, as PreviewHandler runs from here on.
    thread_ = std::thread([this] { PreviewHandler(); });
  }
  void Stop() {
    // Makes repeated calls harmless: a test body, TearDown and the destructor may each call Stop,
    // and an engine that was not started has no thread to join.
    if (!thread_.joinable()) return;
    SetEvent(m_hThreadStopEvent);
    // The handles are closed after the join, since the thread may still be waiting on them until
    // then.
    thread_.join();
    CloseHandle(m_hThreadStopEvent);
    CloseHandle(m_hPreviewEvent);
    m_hThreadStopEvent = nullptr;
    m_hPreviewEvent = nullptr;
  }
  // Fills preview picture k with one colour (pixel pairs y cb y cr).
  void FillPicture(int k, uint8_t y, uint8_t cb, uint8_t cr) {
    // Each picture has its own lock: 0 the output copy's, 1 the capture copy's, 2 the preview
    // picture's. Holding the matching one keeps a running preview thread from reading a
    // half-filled picture.
    CRITICAL_SECTION* lock = k == 0 ? &m_csPreviewCopy : k == 1 ? &m_csCaptureCopy : &m_csPreviewPicture;
    EnterCriticalSection(lock);
    for (int i = 0; i < W * H * 2; i += 4) {
      uint8_t* p = m_pPreviewPicture[k] + i;
      p[0] = y, p[1] = cb, p[2] = y, p[3] = cr;
    }
    LeaveCriticalSection(lock);
  }
  // Wakes the thread until the window has shown n more pictures.
  bool Frames(HWND window, int n) {
    // The target counts from the serial at the time of the call: at serial 5 with n = 2 it is 7. A
    // picture already being drawn at the call can be the first to count, so tests that have just
    // changed a setting wait for two.
    const uint64_t target = Serial(window) + static_cast<uint64_t>(n);
    return qmtest::WaitFor([&] {
      // Set again on every poll, because the auto-reset event is used up by one pass of the thread
      // and a single pass may not reach the target. The result is false if WaitFor gives up first.
      SetEvent(m_hPreviewEvent);
      return Serial(window) >= target;
    });
  }
  // A window without a picture gives 0, so Frames also works on a window that has not been drawn
  // yet.
  static uint64_t Serial(HWND window) {
    qmgui::Picture picture;
    return qmgui::LatestPicture(window, &picture) ? picture.serial : 0;
  }
  std::thread thread_;
};

struct Rgb {
  int r, g, b;
};

// A point beyond the right or bottom edge gives -1 in all channels instead of reading past the
// pixels. x and y must not be negative.
Rgb Pixel(HWND window, int x, int y) {
  qmgui::Picture picture;
  EXPECT_TRUE(qmgui::LatestPicture(window, &picture));
  if (x >= picture.width || y >= picture.height) return {-1, -1, -1};
  // Rows follow each other without padding, width pixels apart. A pixel holds red in bits 16 to
  // 23, green in 8 to 15 and blue in 0 to 7: 0x102030 gives (16, 32, 48).
  const uint32_t p = picture.pixels[static_cast<size_t>(y) * picture.width + x];
  return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

// The screen colour of a 4:2:2 pixel pair, by the library's conversion.
Rgb Colour422(uint8_t y, uint8_t cb, uint8_t cr) {
  // The pair is repeated four times to make one row of 8 pixels: 16 bytes in, 32 bytes out.
  alignas(16) uint8_t pair[16] = {y, cb, y, cr, y, cb, y, cr, y, cb, y, cr, y, cb, y, cr};
  alignas(16) uint8_t bgra[32] = {};
  CVideoImageOps ops;
  EXPECT_EQ(ops.Convert422ToBgra(pair, 16, bgra, 32, 8, 1, 255), 1);
  // The converted bytes lie in the order blue, green, red, hence the reversed indexes.
  return {bgra[2], bgra[1], bgra[0]};
}

// Every channel must be within the tolerance by itself. A wider tolerance makes a match easier to
// reach, but an EXPECT_FALSE on the result harder to pass.
bool Near(Rgb a, Rgb b, int tolerance = 12) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& os, Rgb c) { return os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

class PreviewTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The thread must be gone before the windows are destroyed, or it could still be drawing into
    // them.
    engine_.Stop();
    qmddraw::testing::ClearFaults();
    for (HWND w : windows_) qmgui::DestroyWindowHandle(w);
  }
  HWND Window(int width, int height) {
    HWND w = qmgui::CreateWindowHandle("preview", 0, 0, width, height);
    EXPECT_NE(w, nullptr);
    windows_.push_back(w);
    return w;
  }
  PreviewEngine engine_;
  std::vector<HWND> windows_;
};

// ---- operations ----

TEST_F(PreviewTest, PreviewWindowSettingsAreBoundedAndIndexThreeChangesNothing) {
  HWND w = Window(64, 48);
  // Width is limited to 3000 and height to 2000, independently: 3000 x 2001 is stored as 3000 x
  // 2000. Positions are stored as given. The last case sets index 0 again with zeros, to see what
  // remains of the large first setting.
  struct Case {
    DWORD index, x, y, width, height;
    int storedWidth, storedHeight;
  } cases[] = {{0, 5, 6, 4000, 3000, 3000, 2000}, {1, 0, 0, 3000, 2001, 3000, 2000},
               {2, 7, 8, 100, 50, 100, 50},        {0, 0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(engine_.VideoPreviewWindowSet(c.index, w, c.x, c.y, c.width, c.height), 1);
    EXPECT_EQ(engine_.m_hPreviewWindow[c.index], w);
    EXPECT_EQ(engine_.m_PreviewWindowSize[c.index].nWidth, c.storedWidth) << c.index;
    EXPECT_EQ(engine_.m_PreviewWindowSize[c.index].nHeight, c.storedHeight) << c.index;
    EXPECT_EQ(engine_.m_nPreviewX[c.index], static_cast<int>(c.x));
    EXPECT_EQ(engine_.m_nPreviewY[c.index], static_cast<int>(c.y));
    // The device-independent buffers hold at least the window.
    EXPECT_GE(engine_.m_nPreviewBufferPixels[c.index], c.storedWidth * c.storedHeight);
  }
  EXPECT_EQ(engine_.m_nPreviewBufferPixels[0], 3000 * 2000);  // kept for a later smaller window

  // Index 3 and above: 1, nothing changed.
  const auto before = [&] {
    std::vector<int> v;
    for (int k = 0; k < 3; ++k)
      v.insert(v.end(), {engine_.m_bPreviewEnabled[k], engine_.m_PreviewWindowSize[k].nWidth,
                         engine_.m_PreviewWindowSize[k].nHeight, engine_.m_nPreviewX[k], engine_.m_nPreviewY[k]});
    return v;
  };
  // The lambda reads five values for each of the three windows at every call, so calling it again
  // after the loop gives the state to compare with this one.
  const std::vector<int> saved = before();
  // 0xFFFFFFFF would be -1 as a signed number and so pass for an index below 3; it has to be
  // treated as out of range.
  for (DWORD index : {3u, 4u, 0xFFFFFFFFu}) {
    EXPECT_EQ(engine_.VideoPreviewWindowSet(index, w, 1, 1, 10, 10), 1);
    EXPECT_EQ(engine_.EnableVideoPreviewWindow(index), 1);
    EXPECT_EQ(engine_.DisableVideoPreviewWindow(index), 1);
  }
  EXPECT_EQ(before(), saved);

  for (DWORD k = 0; k < 3; ++k) {
    EXPECT_EQ(engine_.EnableVideoPreviewWindow(k), 1);
    EXPECT_EQ(engine_.m_bPreviewEnabled[k], 1);
    EXPECT_EQ(engine_.DisableVideoPreviewWindow(k), 1);
    EXPECT_EQ(engine_.m_bPreviewEnabled[k], 0);
  }
  EXPECT_EQ(engine_.EnableShowSafeMargins(), 1);
  EXPECT_EQ(engine_.m_lShowSafeMargins, 1);
  EXPECT_EQ(engine_.DisableShowSafeMargins(), 1);
  EXPECT_EQ(engine_.m_lShowSafeMargins, 0);
}

TEST_F(PreviewTest, BarModesOfBothStreams) {
  HWND bar = Window(40, 600);
  HWND low = Window(40, 10);
  using Op = int (CPlayCardMainFunc::*)(DWORD, DWORD, HWND);
  struct Stream {
    Op op;
    // Index of channel 1's meter; channel 2's is the next one. The captured stream thus has meters
    // 4 and 5 for bar windows and 6 and 7 for bars in the picture.
    int stream, windowMeter, pictureMeter;
  } streams[] = {{&CPlayCardMainFunc::MediaSetVolumnShowBarMode, 0, 0, 2},
                 {&CPlayCardMainFunc::CapturedStreamSetVolumnShowBarMode, 1, 4, 6}};
  // The cases run in order on one engine, and the flags are those after the call, so each case
  // builds on the ones before. Modes 1 and 2 draw in a window and need one, 5 and 6 draw in the
  // picture, 0 turns both off, and 3, 4 and 7 are refused. The last case returns 0 yet has an
  // effect: channel 2's bar in the picture, on until then, is off afterwards.
  struct Case {
    DWORD channel, mode;
    HWND window;
    int result, inWindow, inFrame, meterMode;  // meterMode -1: not looked at
  } cases[] = {
      {1, 1, nullptr, 0, 0, 1, -1}, {2, 2, nullptr, 0, 0, 1, -1}, {0, 5, nullptr, 0, 0, 1, -1},
      {3, 5, nullptr, 0, 0, 1, -1}, {1, 3, bar, 0, 0, 1, -1},     {1, 4, nullptr, 0, 0, 1, -1},
      {2, 7, nullptr, 0, 0, 1, -1}, {1, 6, nullptr, 1, 0, 1, 6},  {1, 1, bar, 1, 1, 0, 1},
      {1, 0, nullptr, 1, 0, 0, -1}, {1, 2, bar, 1, 1, 0, 2},      {1, 5, bar, 1, 0, 1, 5},
      {2, 2, low, 0, 0, 0, -1},  // a bar window lower than 16 pixels
  };
  for (const Stream& s : streams) {
    // A new engine for each stream, so that the cases and the check of the other stream below
    // start from the defaults: bars in the picture on, bars in windows off.
    PreviewEngine e;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "stream " << s.stream << " channel " << c.channel << " mode " << c.mode);
      EXPECT_EQ((e.*s.op)(c.channel, c.mode, c.window), c.result);
      // The refused channels 0 and 3 have no flags of their own; channel 1's are looked at
      // instead, to see that they did not change.
      const int ch = c.channel == 2 ? 1 : 0;
      EXPECT_EQ(e.m_bMeterInWindow[s.stream][ch], c.inWindow);
      EXPECT_EQ(e.m_bMeterInFrame[s.stream][ch], c.inFrame);
      if (c.meterMode == 1 || c.meterMode == 2) {
        const CAudioLevelMeter* m = e.m_pLevelMeter[s.windowMeter + ch];
        EXPECT_EQ(m->m_nMode, static_cast<uint32_t>(c.meterMode));
        EXPECT_EQ(m->m_hWnd, c.window);
        EXPECT_EQ(m->m_nBarWidth, 32);
        EXPECT_EQ(m->m_nBarHeight, 480);
      } else if (c.meterMode > 0) {
        EXPECT_EQ(e.m_pLevelMeter[s.pictureMeter + ch]->m_nMode, static_cast<uint32_t>(c.meterMode));
      }
    }
    // The other stream's flags are untouched.
    EXPECT_EQ(e.m_bMeterInFrame[1 - s.stream][0], 1);
    EXPECT_EQ(e.m_bMeterInWindow[1 - s.stream][0], 0);
  }
}

// ---- the preview thread ----

constexpr uint8_t kGreyY = 0x80, kGreyC = 0x80;
// Window 0 shows the picture's source rectangle 1:1 at this size on the
// device-independent path: crop 8 left, 4 top.
constexpr int kDibWidth = W - 32;
// The window is 688 x 560, with its centre at (344, 280), where the tests sample. On this path
// window pixel (x, y) is picture pixel (x + 8, y + 4).
constexpr int kDibHeight = H - 16;

struct PathCase {
  const char* name;
  bool directDraw;
};

class PreviewPathTest : public PreviewTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  // Without the CreatePreviews call the engine has no DirectDraw preview objects, and the same
  // tests go through the device-independent path.
  void SetUp() override {
    if (GetParam().directDraw) {
      engine_.CreatePreviews(3);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(engine_.m_pPreview[k]->IsReady(), 1);
    }
  }
};

TEST_P(PreviewPathTest, WindowsShowTheirPicturesWithBarsAndMargins) {
  HWND out = Window(kDibWidth, kDibHeight);
  HWND in = Window(kDibWidth, kDibHeight);
  HWND third = Window(kDibWidth, kDibHeight);
  engine_.FillPicture(0, kGreyY, kGreyC, kGreyC);
  engine_.FillPicture(1, 0xA0, 0x60, 0xA0);
  engine_.FillPicture(2, 0x50, 0xA0, 0x60);
  const HWND windows[] = {out, in, third};
  for (DWORD k = 0; k < 3; ++k) {
    ASSERT_EQ(engine_.VideoPreviewWindowSet(k, windows[k], 0, 0, kDibWidth, kDibHeight), 1);
    ASSERT_EQ(engine_.EnableVideoPreviewWindow(k), 1);
  }
  ASSERT_EQ(engine_.EnableShowSafeMargins(), 1);
  engine_.Start();
  for (HWND w : windows) ASSERT_TRUE(engine_.Frames(w, 2));

  const Rgb grey = Colour422(kGreyY, kGreyC, kGreyC);
  const Rgb margin = Colour422(0x8A, 0x98, 0x40);
  // Centres: each window its own picture.
  EXPECT_TRUE(Near(Pixel(out, 344, 280), grey)) << Pixel(out, 344, 280);
  EXPECT_TRUE(Near(Pixel(in, 344, 280), Colour422(0xA0, 0x60, 0xA0))) << Pixel(in, 344, 280);
  EXPECT_TRUE(Near(Pixel(third, 344, 280), Colour422(0x50, 0xA0, 0x60))) << Pixel(third, 344, 280);
  // The safe-area frame of window 0: 7 % in (x 50 and 51 of the picture),
  // 2 pixels wide, in its colour; found within a pixel or two of its place.
  int found = -1;
  // Picture column 50 lands at 50 - 8 = 42 on the device-independent path and at about 42 * 688 /
  // 704 = 41 when DirectDraw stretches its surface. Row 280 lies above the level bars, so they
  // cannot be taken for the frame.
  for (int x = 30; x < 60 && found < 0; ++x)
    if (Near(Pixel(out, x, 280), margin, 24)) found = x;
  // Ends the test if nothing was found, as found serves as a coordinate further down and must not
  // be -1.
  ASSERT_GE(found, 40);
  EXPECT_LE(found, 43);
  EXPECT_FALSE(Near(Pixel(in, found, 280), margin, 24));  // only window 0 has margins
  // Bars: the media bars on the output picture, the captured-stream bars on
  // the captured picture, none on the third (picture rows 405 on, x 16 and 32).
  const int barY = 500 - 4;
  // Window columns 11 and 27 are picture columns 19 and 35, inside the 8-pixel bars that start at
  // 16 and 32. Window row 496 is picture row 500, which is bar row 95, in the green part. The
  // DirectDraw stretch moves these points by a few pixels at most and they stay inside.
  for (int barX : {16 + 3 - 8, 32 + 3 - 8}) {
    const Rgb onOut = Pixel(out, barX, barY);
    EXPECT_FALSE(Near(onOut, grey, 20)) << onOut;
    EXPECT_GT(onOut.g, onOut.r) << onOut;  // the unlit green of a silent bar
    EXPECT_FALSE(Near(Pixel(in, barX, barY), Colour422(0xA0, 0x60, 0xA0), 20));
    EXPECT_TRUE(Near(Pixel(third, barX, barY), Colour422(0x50, 0xA0, 0x60))) << Pixel(third, barX, barY);
  }

  // Bars off for both streams' channel 1: that bar goes, the other stays.
  ASSERT_EQ(engine_.MediaSetVolumnShowBarMode(1, 0, nullptr), 1);
  ASSERT_EQ(engine_.CapturedStreamSetVolumnShowBarMode(1, 0, nullptr), 1);
  ASSERT_EQ(engine_.DisableShowSafeMargins(), 1);
  // Two pictures, because the first may have been composed before the settings changed.
  ASSERT_TRUE(engine_.Frames(out, 2));
  ASSERT_TRUE(engine_.Frames(in, 2));
  EXPECT_TRUE(Near(Pixel(out, 16 + 3 - 8, barY), grey)) << Pixel(out, 11, barY);
  EXPECT_FALSE(Near(Pixel(out, 32 + 3 - 8, barY), grey, 20));
  EXPECT_TRUE(Near(Pixel(in, 16 + 3 - 8, barY), Colour422(0xA0, 0x60, 0xA0)));
  EXPECT_TRUE(Near(Pixel(out, found, 280), grey)) << Pixel(out, found, 280);
}

TEST_P(PreviewPathTest, ADisabledWindowShowsNothingWhileBarWindowsStillDraw) {
  HWND out = Window(kDibWidth, kDibHeight);
  HWND bar = Window(20, 200);
  ASSERT_EQ(engine_.VideoPreviewWindowSet(0, out, 0, 0, kDibWidth, kDibHeight), 1);
  ASSERT_EQ(engine_.MediaSetVolumnShowBarMode(2, 1, bar), 1);
  engine_.Start();
  // The bar window serves as a clock: three new pictures there prove that the thread has been
  // running, so an untouched output window means that it was left out.
  ASSERT_TRUE(engine_.Frames(bar, 3));
  EXPECT_EQ(PreviewEngine::Serial(out), 0u);  // never enabled
  ASSERT_EQ(engine_.EnableVideoPreviewWindow(0), 1);
  ASSERT_TRUE(engine_.Frames(out, 1));
  ASSERT_EQ(engine_.DisableVideoPreviewWindow(0), 1);
  ASSERT_TRUE(engine_.Frames(bar, 2));  // the disable has been seen
  const uint64_t shown = PreviewEngine::Serial(out);
  // Three further passes give the thread the chance to draw the disabled window by mistake before
  // the serials are compared.
  ASSERT_TRUE(engine_.Frames(bar, 3));
  EXPECT_EQ(PreviewEngine::Serial(out), shown);
}

// The name generator's result becomes the end of the test name, so the names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Paths, PreviewPathTest,
                         ::testing::Values(PathCase{"DirectDraw", true}, PathCase{"DeviceIndependent", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewTest, LargeWindowsOnTheDeviceIndependentPath) {
  HWND big = Window(3000, 2000);
  engine_.FillPicture(0, kGreyY, kGreyC, kGreyC);
  // The requested 4000 x 3000 is cut to 3000 x 2000, exactly the window's size, and no DirectDraw
  // objects are created in this test.
  ASSERT_EQ(engine_.VideoPreviewWindowSet(0, big, 0, 0, 4000, 3000), 1);
  ASSERT_EQ(engine_.EnableVideoPreviewWindow(0), 1);
  engine_.Start();
  ASSERT_TRUE(engine_.Frames(big, 1));
  const Rgb grey = Colour422(kGreyY, kGreyC, kGreyC);
  // The last pixel of the window: a picture that was too small would give -1 here and not match
  // the grey.
  EXPECT_TRUE(Near(Pixel(big, 2999, 1999), grey)) << Pixel(big, 2999, 1999);
  EXPECT_TRUE(Near(Pixel(big, 1500, 1000), grey));
}

TEST_F(PreviewTest, WindowsSetMovedAndReleasedWhileTheThreadRuns) {
  HWND a = Window(800, 600);
  HWND b = Window(3000, 2000);
  HWND bar = Window(32, 100);
  engine_.FillPicture(0, kGreyY, kGreyC, kGreyC);
  engine_.Start();
  // The windows are enabled before they have handles, so the thread also meets enabled previews
  // with nothing to draw into.
  for (DWORD k = 0; k < 3; ++k) engine_.EnableVideoPreviewWindow(k);
  engine_.EnableShowSafeMargins();
  for (int round = 0; round < 20; ++round) {
    const DWORD k = static_cast<DWORD>(round % 3);
    HWND w = round % 2 ? a : b;
    // Index and window rotate at different rates, so a handle moves between previews while it is
    // in use. The size grows from 200 x 100 to 2670 x 1810 in round 19, within the limits.
    ASSERT_EQ(engine_.VideoPreviewWindowSet(k, w, round * 7, round * 3, 200 + round * 130, 100 + round * 90), 1);
    ASSERT_EQ(engine_.MediaSetVolumnShowBarMode(1 + round % 2, 1 + round % 2, bar), 1);
    // Channel 1's captured bar switches between the picture (mode 5) and the bar window (mode 2),
    // which the media bars draw in as well.
    ASSERT_EQ(engine_.CapturedStreamSetVolumnShowBarMode(1, round % 3 == 0 ? 5 : 2, bar), 1);
    // The window's own size changes apart from the preview size set above, so the two differ while
    // the thread draws.
    qmgui::SetWindowGeometry(w, round, round, 700 + round * 5, 500 + round * 3);
    ASSERT_TRUE(engine_.Frames(w, 1)) << round;
    // Rounds 4, 9, 14 and 19 release indexes 1, 0, 2 and 1. Index 0 is set for the last time in
    // round 18, to b, and is not released after that, which the wait on b below relies on.
    if (round % 5 == 4) {
      ASSERT_EQ(engine_.VideoPreviewWindowSet(k, nullptr, 0, 0, 0, 0), 1);  // released
    }
  }
  // A window destroyed under a running preview is simply not shown any more.
  qmgui::DestroyWindowHandle(bar);
  ASSERT_TRUE(engine_.Frames(b, 2));  // b stays on window 0 from the last rounds
  engine_.Stop();
}

}  // namespace
