// DirectDraw surfaces in memory: creation, pitch, locking, lost surfaces,
// stretching YUY2 blits into a window of the GUI layer, and fault injection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ddraw/DDraw.h"
#include "platform/gui/Gui.h"

namespace {

// Every description starts zeroed with its size filled in; Lock refuses one whose dwSize is wrong.
DDSURFACEDESC2 Desc() {
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof(d));
  d.dwSize = sizeof(d);
  return d;
}

class DDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fault counters are global to the process, so leftovers from another test would make the
    // creation below fail.
    qmddraw::testing::ClearFaults();
    void* object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    dd = static_cast<IDirectDraw7*>(object);
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  }
  void TearDown() override {
    // Surfaces go first, then the DirectDraw object, and only then is the live count checked.
    // Anything a test creates outside owned, such as a clipper, must be released by that test or
    // this check fails.
    for (IUnknown* u : owned) u->Release();
    // GoogleTest runs TearDown even after a fatal failure in SetUp, when dd may still be null.
    if (dd) dd->Release();
    qmddraw::testing::ClearFaults();
    EXPECT_EQ(qmddraw::testing::LiveObjects(), 0u);
  }
  IDirectDrawSurface7* Primary() {
    DDSURFACEDESC2 d = Desc();
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
    if (s) owned.push_back(s);
    return s;
  }
  // A surface that was created is added to owned, so tests must not release it themselves. The
  // result is returned unchecked, which lets tests ask for sizes that should be refused.
  HRESULT Offscreen(int w, int h, bool yuy2, IDirectDrawSurface7** out) {
    DDSURFACEDESC2 d = Desc();
    // The pixel format fields below are always filled in, but count only with DDSD_PIXELFORMAT.
    // Without that flag the tests expect a 32-bit RGB surface.
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (yuy2 ? DDSD_PIXELFORMAT : 0);
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    d.dwWidth = static_cast<DWORD>(w);
    d.dwHeight = static_cast<DWORD>(h);
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    d.ddpfPixelFormat.dwFourCC = kFourccYuy2;
    d.ddpfPixelFormat.dwRGBBitCount = 16;
    *out = nullptr;
    HRESULT hr = dd->CreateSurface(&d, out, nullptr);
    if (*out) owned.push_back(*out);
    return hr;
  }
  // For tests that need the surface to exist; a failure is recorded and null comes back.
  IDirectDrawSurface7* Offscreen(int w, int h, bool yuy2) {
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(Offscreen(w, h, yuy2, &s), DD_OK);
    return s;
  }
  // Binds the primary surface to the window.
  void Bind(IDirectDrawSurface7* primary, HWND window) {
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    // Drops only the local reference. The primary surface has to keep the clipper itself, because
    // later blits still go through it to the window.
    clipper->Release();
  }
  IDirectDraw7* dd = nullptr;
  std::vector<IUnknown*> owned;
};

TEST(DDrawCreateTest, CreateExTakesOnlyTheDefaultDriverAndInterface) {
  // A non-null dummy, so that the check after the refused call shows the output being cleared.
  void* object = reinterpret_cast<void*>(1);
  GUID driver{};
  EXPECT_EQ(DirectDrawCreateEx(&driver, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IUnknown, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, nullptr, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
  qmddraw::testing::Faults f;
  // Each fault field is a count of calls still to fail. With 1, the first creation fails and the
  // next succeeds.
  f.failCreate = 1;
  qmddraw::testing::SetFaults(f);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_GENERIC);
  ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
  static_cast<IDirectDraw7*>(object)->Release();
  EXPECT_EQ(qmddraw::testing::LiveObjects(), 0u);
}

// The pitch is the row size in bytes rounded up to a multiple of 16, at 2 bytes per pixel for YUY2
// and 4 for RGB. Width 10 in YUY2 takes 20 bytes and gets 32; width 704 takes 1408, already a
// multiple. Refused are width 3 in YUY2, where two pixels share one chroma pair, width 0 and width
// 9000.
TEST_F(DDrawTest, SurfacesHaveTheirFormatAndAPitchOfSixteens) {
  struct Case {
    int w, h;
    bool yuy2;
    HRESULT hr;
    LONG pitch;
  } cases[] = {{704, 568, true, DD_OK, 1408}, {2, 1, true, DD_OK, 16},     {10, 3, true, DD_OK, 32},
               {5, 2, false, DD_OK, 32},      {32, 480, false, DD_OK, 128}, {3, 2, true, DDERR_INVALIDPARAMS, 0},
               {0, 2, false, DDERR_INVALIDPARAMS, 0}, {9000, 2, false, DDERR_INVALIDPARAMS, 0}};
  for (const Case& c : cases) {
    IDirectDrawSurface7* s = nullptr;
    ASSERT_EQ(Offscreen(c.w, c.h, c.yuy2, &s), c.hr) << c.w;
    if (c.hr != DD_OK) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    DDSURFACEDESC2 d = Desc();
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(d.lPitch, c.pitch) << c.w;
    EXPECT_EQ(d.lPitch % 16, 0);
    EXPECT_EQ(d.dwWidth, static_cast<DWORD>(c.w));
    EXPECT_EQ(d.dwHeight, static_cast<DWORD>(c.h));
    EXPECT_EQ(d.ddpfPixelFormat.dwFourCC, c.yuy2 ? kFourccYuy2 : 0u);
    EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, c.yuy2 ? 16u : 32u);
    ASSERT_NE(d.lpSurface, nullptr);
    // Writes pitch times height bytes, padding included, so a buffer sized by width alone would be
    // overrun here.
    std::memset(d.lpSurface, 0xAB, static_cast<size_t>(d.lPitch) * c.h);  // the whole surface is writable
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
  }
}

TEST_F(DDrawTest, LockUnlockAndLostSurfaces) {
  IDirectDrawSurface7* s = Offscreen(16, 4, true);
  IDirectDrawSurface7* p = Primary();
  DDSURFACEDESC2 d = Desc();
  EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
  ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  // Locks do not nest. While the surface is locked it cannot serve as a blit source either, as the
  // next call shows.
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(p->Blt(nullptr, s, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(s->Unlock(nullptr), DD_OK);
  DDSURFACEDESC2 small = Desc();
  small.dwSize = 124;  // a description of another size is refused
  EXPECT_EQ(s->Lock(nullptr, &small, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);

  EXPECT_EQ(s->IsLost(), DD_OK);
  // Only offscreen surfaces are lost, so the primary still reports DD_OK. A lost surface refuses
  // both Lock and use as a blit source until Restore succeeds.
  qmddraw::testing::LoseOffscreenSurfaces();
  EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(p->IsLost(), DD_OK);
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(p->Blt(nullptr, s, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  qmddraw::testing::Faults f;
  f.failRestore = 1;
  qmddraw::testing::SetFaults(f);
  // The injected fault is used up here, so the second Restore works and the surface is usable
  // again.
  EXPECT_EQ(s->Restore(), DDERR_GENERIC);
  EXPECT_EQ(s->Restore(), DD_OK);
  EXPECT_EQ(s->IsLost(), DD_OK);
  qmddraw::testing::LosePrimarySurfaces();
  EXPECT_EQ(p->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(p->Restore(), DD_OK);
}

// Sets several counters at once and checks that each is consumed only by its own kind of call.
// With failBlt at 2, two blits fail and the third succeeds.
TEST_F(DDrawTest, InjectedFaultsFailTheNextCalls) {
  IDirectDrawSurface7* s = Offscreen(16, 4, false);
  IDirectDrawSurface7* p = Primary();
  DDSURFACEDESC2 d = Desc();
  qmddraw::testing::Faults f;
  f.failLock = 1;
  f.failUnlock = 1;
  f.failBlt = 2;
  f.failCreateSurface = 1;
  f.failClipper = 1;
  qmddraw::testing::SetFaults(f);
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_GENERIC);
  ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  // A failed Unlock leaves the surface locked, which is why the second Unlock returns DD_OK and
  // not DDERR_NOTLOCKED.
  EXPECT_EQ(s->Unlock(nullptr), DDERR_GENERIC);
  EXPECT_EQ(s->Unlock(nullptr), DD_OK);
  EXPECT_EQ(p->Blt(nullptr, s, nullptr, DDBLT_WAIT, nullptr), DDERR_GENERIC);
  EXPECT_EQ(p->Blt(nullptr, s, nullptr, DDBLT_WAIT, nullptr), DDERR_GENERIC);
  EXPECT_EQ(p->Blt(nullptr, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  IDirectDrawSurface7* none = nullptr;
  EXPECT_EQ(Offscreen(16, 4, false, &none), DDERR_OUTOFMEMORY);
  IDirectDrawClipper* clipper = nullptr;
  EXPECT_EQ(dd->CreateClipper(0, &clipper, nullptr), DDERR_OUTOFMEMORY);
  EXPECT_EQ(clipper, nullptr);
  const qmddraw::testing::Faults left = qmddraw::testing::CurrentFaults();
  // Every counter used must be back at 0; one left above 0 would mean that a call failed for
  // another reason or that a fault was not consumed.
  EXPECT_EQ(left.failBlt + left.failLock + left.failUnlock + left.failCreateSurface + left.failClipper, 0);
}

TEST_F(DDrawTest, ClipperRefusesAnUnknownWindow) {
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
  // The handle is an arbitrary number that the GUI layer never gave out.
  EXPECT_EQ(clipper->SetHWnd(0, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234))), DDERR_INVALIDPARAMS);
  clipper->Release();
}

// A 4 x 2 YUY2 surface of known colours blitted to a window at (100, 50):
// stretched 2x, converted to RGB and clipped at the window's edges.
TEST_F(DDrawTest, BltStretchesConvertsAndClipsIntoTheWindow) {
  // The window is 6 x 3 pixels, smaller than the 8 x 4 target, so the left and bottom edges both
  // clip.
  HWND window = qmgui::CreateWindowHandle("blit", 100, 50, 6, 3);
  IDirectDrawSurface7* p = Primary();
  IDirectDrawSurface7* s = Offscreen(4, 2, true);
  Bind(p, window);
  DDSURFACEDESC2 d = Desc();
  ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  auto* bits = static_cast<uint8_t*>(d.lpSurface);
  // Row 0: white, black | red (Y 81, Cb 90, Cr 240). Row 1: pure grey Y 126 twice | blue (41, 240, 110).
  const uint8_t row0[] = {235, 128, 16, 128, 81, 90, 81, 240};
  const uint8_t row1[] = {126, 128, 126, 128, 41, 240, 41, 110};
  std::memcpy(bits, row0, 8);
  // The second row starts at lPitch, not at byte 8, because rows are padded to 16 bytes.
  std::memcpy(bits + d.lPitch, row1, 8);
  ASSERT_EQ(s->Unlock(nullptr), DD_OK);
  // Target 8 x 4 at client (-2, 0): the window shows target columns 2..7, rows 0..2.
  RECT target{98, 50, 106, 54};
  // The counter is read beforehand and compared as a difference, since earlier tests may already
  // have raised it.
  const uint64_t blits = qmddraw::testing::WindowBlits();
  ASSERT_EQ(p->Blt(&target, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(qmddraw::testing::WindowBlits(), blits + 1);
  qmgui::Picture pic;
  ASSERT_TRUE(qmgui::LatestPicture(window, &pic));
  // Compares the three colour channels separately and allows a difference of 3 for rounding in the
  // conversion. Grey shows the need: luma 126 gives (126 - 16) * 255 / 219, about 128, while the
  // expected value is 127.
  auto near = [](uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = (got >> shift) & 0xFF, b = (want >> shift) & 0xFF;
      if (a - b > 3 || b - a > 3) return false;
    }
    return true;
  };
  const uint32_t white = 0xFFFFFF, black = 0, red = 0xFF0000, grey = 0x7F7F7F, blue = 0x0000FF;
  // Window column x shows source column (x + 2) / 2, and row y shows source row y / 2. So x = 0
  // and 1 give source column 1 (black or grey), and x = 2 to 5 give columns 2 and 3 (red or blue).
  // The white source column 0 fills target columns 0 and 1, which are cut off at the left.
  const uint32_t want[3][6] = {{black, black, red, red, red, red},
                               {black, black, red, red, red, red},
                               {grey, grey, blue, blue, blue, blue}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_TRUE(near(pic.pixels[y * 6 + x] & 0xFFFFFF, want[y][x]))
          << x << "," << y << " " << std::hex << pic.pixels[y * 6 + x];
  (void)white;
  // Wholly outside the window: nothing is drawn, no failure.
  RECT away{0, 0, 10, 10};
  // An unchanged serial proves that the blit outside the window produced no new picture.
  const uint64_t serial = pic.serial;
  EXPECT_EQ(p->Blt(&away, s, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_TRUE(qmgui::LatestPicture(window, &pic));
  EXPECT_EQ(pic.serial, serial);
  // The window is gone: the blit fails.
  qmgui::DestroyWindowHandle(window);
  // The clipper still names the destroyed window, so this fails, unlike a target that merely
  // misses a live one.
  EXPECT_EQ(p->Blt(&target, s, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDOBJECT);
}

// One white YUY2 pixel pair is stretched from 2 x 1 to 4 x 2, so every RGB pixel must come out
// white.
TEST_F(DDrawTest, BltBetweenOffscreenSurfacesConvertsToRgb) {
  IDirectDrawSurface7* yuy2 = Offscreen(2, 1, true);
  IDirectDrawSurface7* rgb = Offscreen(4, 2, false);
  DDSURFACEDESC2 d = Desc();
  ASSERT_EQ(yuy2->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  const uint8_t white[] = {235, 128, 235, 128};
  std::memcpy(d.lpSurface, white, 4);
  yuy2->Unlock(nullptr);
  ASSERT_EQ(rgb->Blt(nullptr, yuy2, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_EQ(rgb->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      uint32_t v;
      // Rows are addressed by lPitch and pixels by 4 bytes. The mask below leaves out the top
      // byte, which carries no colour.
      std::memcpy(&v, static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * 4, 4);
      EXPECT_EQ(v & 0xFFFFFF, 0xFFFFFFu);
    }
  rgb->Unlock(nullptr);
  // One column wider than the 4-pixel surface. An offscreen target is not clipped as a window is;
  // a rectangle that leaves the surface is an error, and so is the source rectangle below, 3 wide
  // on a 2-wide surface.
  RECT outside{0, 0, 5, 2};
  EXPECT_EQ(rgb->Blt(&outside, yuy2, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  RECT badSource{0, 0, 3, 1};
  EXPECT_EQ(rgb->Blt(nullptr, yuy2, &badSource, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  // Conversion goes one way: YUY2 to RGB works, RGB to YUY2 is refused.
  EXPECT_EQ(yuy2->Blt(nullptr, rgb, nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
}

}  // namespace
