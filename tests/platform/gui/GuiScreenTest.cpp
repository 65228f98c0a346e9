// Windows on an X display (run under xvfb-run): pictures drawn through a
// device context and through a DirectDraw blit reach the screen. The screen
// is read back with ImageMagick's import; the shots stay beside the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ddraw/DDraw.h"
#include "platform/gui/Gui.h"
#include "platform/gui/GuiToolkit.h"
#include "tests/common/WaitFor.h"

namespace {

struct Rgb {
  int r, g, b;
};

// Reads the client area of the window from the screen (ImageMagick import).
bool Screenshot(HWND window, const std::string& name, int* width, int* height, std::vector<uint8_t>* rgb) {
  int x = 0, y = 0;
  if (!qmgui::WindowGeometry(window, &x, &y, width, height)) return false;
  const std::string png = name + ".png", raw = name + ".rgb";
  char crop[96];
  std::snprintf(crop, sizeof(crop), "%dx%d+%d+%d", *width, *height, x, y);
  const std::string grab = std::string("import -window root -crop ") + crop + " +repage " + png;
  const std::string toRaw = "convert " + png + " -depth 8 rgb:" + raw;
  if (std::system(grab.c_str()) != 0 || std::system(toRaw.c_str()) != 0) return false;
  std::ifstream in(raw, std::ios::binary);
  rgb->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return rgb->size() == static_cast<size_t>(*width) * *height * 3;
}

bool Near(const uint8_t* px, Rgb want, int tolerance = 4) {
  return std::abs(px[0] - want.r) <= tolerance && std::abs(px[1] - want.g) <= tolerance &&
         std::abs(px[2] - want.b) <= tolerance;
}

class GuiScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { started = qmgui::StartToolkit(); }
  static void TearDownTestSuite() { qmgui::StopToolkit(); }
  void SetUp() override {
    if (!started) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
  // Waits until the window has put its latest picture on the screen.
  static bool WaitShown(HWND window) {
    qmgui::Picture p;
    if (!qmgui::LatestPicture(window, &p)) return false;
    // The first frame may be mapped after the first paint: paint again until it shows.
    return qmtest::WaitFor([&] { return qmgui::ShownSerial(window) >= p.serial; }, 10000);
  }
  static bool started;
};
bool GuiScreenTest::started = false;

TEST_F(GuiScreenTest, DeviceContextPictureReachesTheScreen) {
  HWND window = qmgui::CreateWindowHandle("dc", 40, 30, 160, 120);
  ASSERT_NE(window, nullptr);
  // Four quadrants: red, green, blue, white.
  std::vector<uint32_t> bits(160 * 120);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      bits[y * 160 + x] = y < 60 ? (x < 80 ? 0xFF0000u : 0x00FF00u) : (x < 80 ? 0x0000FFu : 0xFFFFFFu);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 160;
  info.bmiHeader.biHeight = -120;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(window);
  ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, 160, 120, 0, 0, 0, 120, bits.data(), &info, DIB_RGB_COLORS), 120);
  ASSERT_EQ(ReleaseDC(window, dc), 1);
  ASSERT_TRUE(WaitShown(window));
  // The frame may need a moment on the server after its paint: read until it matches.
  int w = 0, h = 0;
  std::vector<uint8_t> shot;
  const struct {
    int x, y;
    Rgb want;
  } samples[] = {{10, 10, {255, 0, 0}}, {150, 10, {0, 255, 0}}, {10, 110, {0, 0, 255}}, {150, 110, {255, 255, 255}},
                 {79, 59, {255, 0, 0}}, {80, 60, {255, 255, 255}}};
  auto matches = [&] {
    if (!Screenshot(window, "gui_dc_shot", &w, &h, &shot)) return false;
    for (const auto& s : samples)
      if (!Near(&shot[(static_cast<size_t>(s.y) * w + s.x) * 3], s.want)) return false;
    return true;
  };
  EXPECT_TRUE(qmtest::WaitFor(matches, 5000));
  for (const auto& s : samples) {
    const uint8_t* px = &shot.at((static_cast<size_t>(s.y) * w + s.x) * 3);
    EXPECT_TRUE(Near(px, s.want)) << s.x << "," << s.y << ": " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
  }

  // Moved and made smaller, the window shows its picture cut to the new size there.
  ASSERT_TRUE(qmgui::SetWindowGeometry(window, 500, 400, 100, 50));
  dc = GetDC(window);
  ASSERT_EQ(SetDIBitsToDevice(dc, 90, 0, 160, 120, 0, 0, 0, 120, bits.data(), &info, DIB_RGB_COLORS), 50);
  ASSERT_EQ(ReleaseDC(window, dc), 1);
  ASSERT_TRUE(WaitShown(window));
  auto moved = [&] {
    return Screenshot(window, "gui_dc_moved_shot", &w, &h, &shot) && w == 100 && h == 50 &&
           Near(&shot[(10 * w + 10) * 3], {255, 0, 0}) && Near(&shot[(10 * w + 95) * 3], {255, 0, 0}) &&
           Near(&shot[(45 * w + 60) * 3], {255, 0, 0});
  };
  EXPECT_TRUE(qmtest::WaitFor(moved, 5000));
  qmgui::DestroyWindowHandle(window);
}

// A YUY2 surface blitted through DirectDraw into the window, stretched 4x.
TEST_F(GuiScreenTest, DirectDrawBlitReachesTheScreen) {
  HWND window = qmgui::CreateWindowHandle("ddraw", 300, 200, 64, 32);
  ASSERT_NE(window, nullptr);
  void* object = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
  auto* dd = static_cast<IDirectDraw7*>(object);
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof(d));
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_EQ(dd->CreateSurface(&d, &primary, nullptr), DD_OK);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  d.dwWidth = 16;
  d.dwHeight = 8;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  d.ddpfPixelFormat.dwFourCC = kFourccYuy2;
  IDirectDrawSurface7* surface = nullptr;
  ASSERT_EQ(dd->CreateSurface(&d, &surface, nullptr), DD_OK);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
  ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
  clipper->Release();
  // Left half white (Y 235), right half red (Y 81, Cb 90, Cr 240).
  ASSERT_EQ(surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  for (int y = 0; y < 8; ++y) {
    uint8_t* row = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch;
    for (int pair = 0; pair < 8; ++pair) {
      const uint8_t white[] = {235, 128, 235, 128}, red[] = {81, 90, 81, 240};
      std::memcpy(row + pair * 4, pair < 4 ? white : red, 4);
    }
  }
  ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(window, &origin));
  RECT target{origin.x, origin.y, origin.x + 64, origin.y + 32};
  ASSERT_EQ(primary->Blt(&target, surface, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_TRUE(WaitShown(window));
  int w = 0, h = 0;
  std::vector<uint8_t> shot;
  auto matches = [&] {
    return Screenshot(window, "gui_ddraw_shot", &w, &h, &shot) && Near(&shot[(16 * w + 8) * 3], {255, 255, 255}) &&
           Near(&shot[(16 * w + 56) * 3], {255, 0, 0});
  };
  EXPECT_TRUE(qmtest::WaitFor(matches, 5000));
  surface->Release();
  primary->Release();
  dd->Release();
  qmgui::DestroyWindowHandle(window);
}

}  // namespace
