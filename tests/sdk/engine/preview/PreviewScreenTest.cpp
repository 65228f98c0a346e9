// The preview end to end on an X display (run under xvfb-run): this program
// owns card 0 of the simulated card on the manual clock, injects a captured
// pattern and tone, and acts as the renderer: it hands a known picture and a
// tone of its own to render target 0 through the library's exports. The
// preview thread shows the output picture (the rendered one) with the
// safe-area frame and the media bars in window 0, the captured picture with
// its bars in window 1, and the captured stream's levels in two bar windows.
// The screen is read back with ImageMagick's import; the shots stay beside
// the test. Both ways of showing run: through DirectDraw and, with DirectDraw
// not ready, through the device-independent path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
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
constexpr int64_t kPalTicks = 4000;    // one PAL frame in card ticks of 10 us
constexpr LONGLONG kPeriod = 400000;   // one frame in 100-ns units
constexpr LONGLONG kMediaBuffers = 8;  // media frames are due this many frames after their stamp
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

// The rendered picture: top half colour C, bottom half colour D.
constexpr uint8_t kC[3] = {0x70, 0xC0, 0x50};
constexpr uint8_t kD[3] = {0x40, 0x70, 0x70};

std::vector<uint8_t> Rendered() {
  std::vector<uint8_t> f(qmcard::kVideoFrameBytes);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 2) {
      const uint8_t* c = y < H / 2 ? kC : kD;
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

// A bar pixel (ARGB) blended over a 4:2:2 colour, as it is seen on the screen.
Rgb BlendedOver(uint32_t argb, const uint8_t c[3]) {
  alignas(16) uint8_t picture[16 * 2 * 2];
  for (int i = 0; i < 64; i += 4) picture[i] = c[0], picture[i + 1] = c[1], picture[i + 2] = c[0], picture[i + 3] = c[2];
  alignas(16) uint32_t bar[16 * 2];
  for (uint32_t& v : bar) v = argb;
  BlendOverArgs blend{};
  blend.pSource = reinterpret_cast<const uint8_t*>(bar);
  blend.nSourceWidth = 16;
  blend.nSourceHeight = 2;
  blend.nSourcePitch = 64;
  blend.nSourceRight = 16;
  blend.nSourceBottom = 2;
  blend.pDest = picture;
  blend.nDestPitch = 32;
  blend.nDestWidth = 16;
  blend.nDestHeight = 2;
  CVideoImageOps ops;
  EXPECT_EQ(ops.BlendArgbOver422(blend), 1);
  alignas(16) uint8_t bgra[16 * 2 * 4] = {};
  EXPECT_EQ(ops.Convert422ToBgra(picture, 32, bgra, 64, 16, 2, 255), 1);
  return {bgra[4 * 4 + 2], bgra[4 * 4 + 1], bgra[4 * 4]};
}

// The in-picture bars: 8 x 170 at x 16 (channel 1) and 32 (channel 2) from
// row 405; green from bar row 60 to 159; a level lights level * 170 / 255
// rows from the bottom (mode 5).
constexpr int kBarX[2] = {16, 32};
constexpr int kBarTop = 405;
constexpr int kPictureBarHeight = 170;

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
  // Moves the card clock frame by frame with the captured pattern and tone
  // queued on the card and, while the media stream plays, one media tone
  // frame a frame handed to render target 0.
  void Step(int frames, int amplitude, int mediaAmplitude = 0) {
    const std::vector<uint8_t> picture = Pattern();
    const std::vector<uint8_t> tone = Tone(amplitude);
    const std::vector<uint8_t> mediaTone = Tone(mediaAmplitude);
    for (int i = 0; i < frames; ++i) {
      while (qmcard::PendingCaptureFrames(kCard, FrameRing::kVideoCapture) < 8)
        ASSERT_TRUE(qmcard::InjectCaptureFrame(kCard, FrameRing::kVideoCapture, picture.data(), picture.size()));
      while (qmcard::PendingCaptureFrames(kCard, FrameRing::kAudioCapture) < 8)
        ASSERT_TRUE(qmcard::InjectCaptureFrame(kCard, FrameRing::kAudioCapture, tone.data(), tone.size()));
      if (mediaAmplitude) RenderSound(mediaTone);
      const uint64_t video = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
      ticks_ += kPalTicks;
      qmcard::SetManualTime(kCard, ticks_);
      qmtest::WaitFor([&] { return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances > video; },
                      1000);
    }
  }
  // The renderer's picture on render target 0, due at once (the card time
  // and media time bases are both 0 until the media stream is played).
  void RenderPicture(const std::vector<uint8_t>& picture) {
    MediaFrame frame;
    ASSERT_EQ(Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(&frame, kCard), 1);
    ASSERT_NE(frame.pBuffer, nullptr);
    std::memcpy(frame.pBuffer, picture.data(), picture.size());
    frame.ulLength = static_cast<uint32_t>(picture.size());
    frame.rtTimeStamp = static_cast<LONGLONG>(ticks_) * 100 - kMediaBuffers * kPeriod;
    frame.bStreamStart = 1;
    frame.nWidth = W;
    frame.nHeight = H;
    ASSERT_EQ(Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(frame, kCard), 1);
  }
  // The renderer's sound: frames a frame apart, queued a few frames ahead of
  // the card time as a renderer does, so that each pass of the audio
  // write-to-card thread finds one due frame however it is scheduled.
  void RenderSound(const std::vector<uint8_t>& tone) {
    const LONGLONG dueNow = static_cast<LONGLONG>(ticks_) * 100 - kMediaBuffers * kPeriod;
    if (nextSound_ < dueNow) nextSound_ = dueNow;
    while (engine_->m_qRender0AudioReady.GetCount() < 4) {
      MediaFrame frame;
      ASSERT_EQ(Norvane_Qm4400ruzplay_Render0GetAudioFrameBuffer(&frame, kCard), 1);
      ASSERT_NE(frame.pBuffer, nullptr);
      std::memcpy(frame.pBuffer, tone.data(), tone.size());
      frame.ulLength = static_cast<uint32_t>(tone.size());
      frame.rtTimeStamp = nextSound_;
      frame.bStreamStart = soundStarted_ ? 0 : 1;
      frame.nAudioLevel = 255;
      frame.nChannelMode = 0;
      ASSERT_EQ(Norvane_Qm4400ruzplay_Render0RenderOneAudioFrame(frame, kCard), 1);
      soundStarted_ = true;
      nextSound_ += kPeriod;
    }
  }
  // Steps until the condition holds (at most 150 frames).
  template <typename Condition>
  bool StepUntil(int amplitude, int mediaAmplitude, Condition condition) {
    // The preview thread draws at its own pace: on a loaded machine it may take
    // many frames of card time to catch up.
    for (int round = 0; round < 300; ++round) {
      Step(1, amplitude, mediaAmplitude);
      if (condition()) return true;
    }
    return false;
  }
  // The window's latest picture passes the check and is on the screen.
  template <typename Check>
  static bool Shows(HWND window, Check check) {
    qmgui::Picture p;
    if (!qmgui::LatestPicture(window, &p) || p.serial == 0 || !check(p)) return false;
    return qmtest::WaitFor([&] { return qmgui::ShownSerial(window) >= p.serial; }, 5000);
  }
  // Steps until the window has put a picture on the screen that passes the check.
  template <typename Check>
  bool StepUntil(HWND window, int amplitude, Check check) {
    return StepUntil(amplitude, 0, [&] { return Shows(window, check); });
  }
  // Where a pixel of the 720 x 576 picture is in a 688 x 560 window: the
  // device-independent path shows the picture from (8, 4) 1:1; DirectDraw
  // stretches the 704 x 568 surface taken from (8, 4) to the window.
  struct Point {
    int x, y;
  };
  Point ToWindow(int px, int py) const {
    if (!GetParam()) return {px - 8, py - 4};
    return {(px - 8) * kWinWidth / (W - 16), (py - 4) * kWinHeight / (H - 8)};
  }
  // The level of a tone as the engine measures it (channel 1).
  int LevelOf(int amplitude) {
    const std::vector<uint8_t> tone = Tone(amplitude);
    DWORD left = 0, right = 0;
    EXPECT_EQ(engine_->GetAudioFrameLevels(tone.data(), &left, &right), 1);
    return static_cast<int>(left);
  }
  // The smallest tone amplitude whose level reaches the target.
  int AmplitudeFor(int level) {
    for (double a = 50; a < 32000; a *= 1.01)
      if (LevelOf(static_cast<int>(a)) >= level) return static_cast<int>(a);
    ADD_FAILURE() << "no tone reaches level " << level;
    return 0;
  }
  static Rgb PixelOf(const qmgui::Picture& p, int x, int y) {
    const uint32_t v = p.pixels[static_cast<size_t>(y) * p.width + x];
    return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
  }
  static bool started_;
  bool opened_ = false;
  CQm4400ruzplayMainFunc* engine_ = nullptr;
  int64_t ticks_ = 0;
  LONGLONG nextSound_ = 0;
  bool soundStarted_ = false;
  std::vector<HWND> windows_;
  std::string Name(const char* what) const { return std::string("preview_") + what + (GetParam() ? "_ddraw" : "_dib"); }
};
bool PreviewScreenTest::started_ = false;

Rgb PixelAt(const qmgui::Picture& p, int x, int y) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return {-1000, -1000, -1000};
  const uint32_t v = p.pixels[static_cast<size_t>(y) * p.width + x];
  return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}
Rgb PixelAt(const Shot& s, int x, int y) { return s.At(x, y); }

TEST_P(PreviewScreenTest, OutputAndCapturedPicturesWithMarginsAndBars) {
  HWND out = Window(0, 0, kWinWidth, kWinHeight);
  HWND in = Window(kWinWidth + 20, 0, kWinWidth, kWinHeight);
  const HWND windows[] = {out, in};
  for (uint32_t k = 0; k < 2; ++k) {
    ASSERT_EQ(Norvane_Qm4400ruzplay_VideoPreviewWindowSet(k, windows[k], 0, 0, kWinWidth, kWinHeight, kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_EnableVideoPreviewWindow(k, kCard), 1);
  }
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableShowSafeMargins(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  RenderPicture(Rendered());

  // The media tone lights about 90 of a bar's 170 rows, the captured tone
  // about 34. Sampled in the middle of segments of the bars' green part
  // (rows 60 to 159, segments of 8 rows and gaps of 2): row 65 is dark on
  // both pictures, row 105 lit only by the media sound, row 155 lit by both.
  const int mediaAmplitude = AmplitudeFor(135);
  const int capturedAmplitude = AmplitudeFor(52);
  const int mediaSplit = kPictureBarHeight - LevelOf(mediaAmplitude) * kPictureBarHeight / 255;
  const int capturedSplit = kPictureBarHeight - LevelOf(capturedAmplitude) * kPictureBarHeight / 255;
  constexpr int kRows[3] = {65, 105, 155};
  ASSERT_GT(mediaSplit, kRows[0] + 4);
  ASSERT_LT(mediaSplit, kRows[1] - 4);
  ASSERT_GT(capturedSplit, kRows[1] + 4);
  ASSERT_LT(capturedSplit, kRows[2] - 4);

  struct Sample {
    int x, y;
    Rgb colour;
  };
  struct View {
    const char* name;
    HWND window;
    std::vector<Sample> samples;
  };
  const Rgb a = Colour422(kA), b = Colour422(kB), c = Colour422(kC), d = Colour422(kD);
  // Window 0: the rendered picture; window 1: the captured one. The bars lie
  // over the bottom left of each (D, A).
  View views[2] = {{"output", out, {{200, 150, c}, {500, 150, c}, {200, 450, d}, {500, 450, d}, {44, 480, d}}},
                   {"captured", in, {{200, 150, a}, {500, 150, b}, {200, 450, a}, {500, 450, b}, {44, 480, a}}}};
  const bool lit[2][3] = {{false, true, true}, {false, false, true}};
  for (int v = 0; v < 2; ++v)
    for (int channel = 0; channel < 2; ++channel)
      for (int r = 0; r < 3; ++r)
        views[v].samples.push_back(
            {kBarX[channel] + 4, kBarTop + kRows[r],
             BlendedOver(lit[v][r] ? CAudioLevelMeter::kLitGreen : CAudioLevelMeter::kUnlitGreen, v ? kA : kD)});
  // The first sample point (picture coordinates) that the window's picture
  // or screenshot does not match, or an empty text.
  auto mismatch = [&](const auto& source, const View& view) {
    for (const Sample& s : view.samples) {
      const Point q = ToWindow(s.x, s.y);
      const Rgb seen = PixelAt(source, q.x, q.y);
      if (!Near(seen, s.colour, 20)) {
        std::ostringstream text;
        text << view.name << " at (" << s.x << ", " << s.y << "): " << seen << ", expected " << s.colour;
        return text.str();
      }
    }
    return std::string();
  };
  const bool shown = StepUntil(capturedAmplitude, mediaAmplitude, [&] {
    return Shows(out, [&](const qmgui::Picture& p) { return mismatch(p, views[0]).empty(); }) &&
           Shows(in, [&](const qmgui::Picture& p) { return mismatch(p, views[1]).empty(); });
  });
  if (!shown) {
    for (const View& v : views) {
      qmgui::Picture p;
      if (qmgui::LatestPicture(v.window, &p) && !mismatch(p, v).empty()) ADD_FAILURE() << mismatch(p, v);
    }
    FAIL() << "the windows never showed the expected pictures";
  }

  // The screen follows the window's pictures: read it until it shows them
  // (a few tries).
  Shot shots[2];
  std::string seen[2];
  for (int attempt = 0; attempt < 10; ++attempt) {
    for (int v = 0; v < 2; ++v) {
      ASSERT_TRUE(qmtest::WaitFor([&] {
        qmgui::Picture p;
        return qmgui::LatestPicture(views[v].window, &p) && qmgui::ShownSerial(views[v].window) >= p.serial;
      }));
      ASSERT_TRUE(Screenshot(views[v].window, Name(views[v].name), &shots[v]));
      seen[v] = mismatch(shots[v], views[v]);
    }
    if (seen[0].empty() && seen[1].empty()) break;
    std::fprintf(stderr, "screen not yet as expected: %s %s\n", seen[0].c_str(), seen[1].c_str());
    Step(1, capturedAmplitude, mediaAmplitude);
  }
  for (int v = 0; v < 2; ++v) EXPECT_EQ(seen[v], "");

  // The safe-area frame on the output picture only: colour bytes 8A 98 8A
  // 40, 2 pixels wide, 7 % in (picture x 50 and 51, 668 and 669; y 40 and 41).
  const uint8_t marginBytes[3] = {0x8A, 0x98, 0x40};
  const Rgb margin = Colour422(marginBytes);
  struct Line {
    int x, y;
  };
  for (const Line& line : {Line{50, 150}, Line{50, 450}, Line{668, 150}, Line{668, 450}}) {
    SCOPED_TRACE(::testing::Message() << "line at picture x " << line.x << ", y " << line.y);
    const Point q = ToWindow(line.x, line.y);
    for (int v = 0; v < 2; ++v) {
      int first = -1, count = 0;
      for (int x = q.x - 4; x <= q.x + 4; ++x)
        if (Near(shots[v].At(x, q.y), margin, 24)) {
          if (first < 0) first = x;
          ++count;
        }
      if (v == 1) {
        EXPECT_EQ(count, 0) << "no margins on the captured picture";
        continue;
      }
      EXPECT_NEAR(first, q.x, 1);
      if (GetParam()) {
        EXPECT_GE(count, 1);  // stretched from the 704-pixel surface
        EXPECT_LE(count, 3);
      } else {
        EXPECT_EQ(first, q.x);
        EXPECT_EQ(count, 2);
      }
    }
  }
  // The top line, deinterlaced: no longer the picture's colour there.
  const Point top = ToWindow(300, 40);
  EXPECT_FALSE(Near(shots[0].At(top.x, top.y), c, 20)) << shots[0].At(top.x, top.y);
  EXPECT_TRUE(Near(shots[1].At(top.x, top.y), a, 16)) << shots[1].At(top.x, top.y);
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
