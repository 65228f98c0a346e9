// The preview surfaces against the DirectDraw layer and a window of the GUI
// layer: the copy into the YUY2 surface, the show rectangle, lost surfaces,
// failing DirectDraw calls and the limit on re-creations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ddraw/DDraw.h"
#include "platform/gui/Gui.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/imaging/preview/DirectDrawPreview.h"

namespace {

using qmddraw::testing::Faults;

// A 4:2:2 frame whose bytes differ from line to line and column to column.
std::vector<uint8_t> Frame(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y)
    for (int b = 0; b < width * 2; ++b) frame[static_cast<size_t>(y) * width * 2 + b] = static_cast<uint8_t>(y * 7 + b * 3);
  return frame;
}

// Gives each test a window with a 320 x 240 client area and a preview that is not yet created.
// Tests call Ready, or Create and AttachWindow themselves.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Faults are set by free functions and not on the preview, so one left behind could fail the
    // next setup.
    qmddraw::testing::ClearFaults();
    window = qmgui::CreateWindowHandle("preview", 200, 100, 320, 240);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // The preview member is destroyed only after TearDown, so it must let go of its surfaces here
    // or the count of live objects below would include them.
    preview.Release();
    qmgui::DestroyWindowHandle(window);
    qmddraw::testing::ClearFaults();
    EXPECT_EQ(qmddraw::testing::LiveObjects(), 0u);
    EXPECT_EQ(qmgui::OpenDcCount(), 0u);
  }
  // Number of the latest picture in the window. The tests expect 0 before the first show and one
  // more after each show that draws, so a difference of 0 means nothing reached the window.
  uint64_t Serial() {
    qmgui::Picture p;
    EXPECT_TRUE(qmgui::LatestPicture(window, &p));
    return p.serial;
  }
  // Create comes first because AttachWindow is refused while there is no object. A failed
  // assertion leaves only this helper, and the calling test goes on.
  void Ready(int format, int w, int h) {
    ASSERT_EQ(preview.Create(format, w, h), 1);
    ASSERT_EQ(preview.AttachWindow(window), 1);
  }
  HWND window = nullptr;
  CDirectDrawPreview preview;
};

TEST_F(PreviewTest, FullFrameFillsTheYuy2SurfaceWithTheFilteredCrop) {
  Ready(1, 720, 576);
  std::vector<uint8_t> frame = Frame(720, 576);
  ASSERT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 320, 240), 1);
  EXPECT_EQ(Serial(), 1u);

  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof(d));
  // DirectDraw checks the structure size before it fills the description, so it has to be set
  // ahead of Lock.
  d.dwSize = sizeof(d);
  ASSERT_EQ(preview.OffscreenSurface()->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  // The surface is smaller than the 720 x 576 frame: 8 pixels are cut at the left and right, 4
  // lines at the top and bottom.
  EXPECT_EQ(d.dwWidth, 704u);
  EXPECT_EQ(d.dwHeight, 568u);
  EXPECT_EQ(d.ddpfPixelFormat.dwFourCC, kFourccYuy2);
  std::vector<uint8_t> want(static_cast<size_t>(d.lPitch) * 568);
  CVideoImageOps ops;
  // The expected picture starts at the same crop: 4 lines of 1440 bytes down and 16 bytes, or 8
  // pixels, in. A row holds 704 * 2 = 1408 bytes; the rest of the pitch is padding and is left out
  // of the comparison below.
  ASSERT_EQ(ops.Deinterlace3Line(want.data(), frame.data() + 4 * 1440 + 16, 1440, d.lPitch, 1408, 568), 1);
  const auto* got = static_cast<const uint8_t*>(d.lpSurface);
  for (int row = 0; row < 568; ++row)
    ASSERT_EQ(std::memcmp(got + row * d.lPitch, want.data() + row * d.lPitch, 1408), 0) << "row " << row;
  preview.OffscreenSurface()->Unlock(nullptr);
}

TEST_F(PreviewTest, ShowRectangleMustLieInTheClientArea) {
  Ready(2, 16, 16);
  std::vector<uint8_t> picture(16 * 16 * 4, 0x40);
  // The rectangle may touch the edge but not pass it: 319 + 1 = 320 is accepted, 0 + 321 is not.
  // In the last case x + w exceeds the int range, so a plain sum could wrap to a negative number
  // and seem to fit.
  struct Case {
    int x, y, w, h, result;
  } cases[] = {{0, 0, 320, 240, 1}, {0, 0, 321, 240, 0}, {0, 0, 320, 241, 0}, {319, 239, 1, 1, 1},
               {320, 0, 1, 1, 0},   {0, 240, 1, 1, 0},   {-1, 0, 10, 10, 0}, {10, 10, 0, 5, 0},
               {1, 1, 0x7FFFFFFF, 1, 0}};
  for (const Case& c : cases) {
    const uint64_t before = Serial();
    EXPECT_EQ(preview.ShowFrame(nullptr, picture.data(), c.x, c.y, c.w, c.h), c.result)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(Serial(), before + static_cast<uint64_t>(c.result));  // a refused show draws nothing
  }
}

TEST_F(PreviewTest, Format2PictureReachesTheWindowStretched) {
  Ready(2, 2, 2);
  // Stretched from 2 x 2 to 4 x 4 at (10, 20), each source pixel covers a 2 x 2 block: the first
  // fills columns 10 and 11 of rows 20 and 21, the last columns 12 and 13 of rows 22 and 23.
  // Columns 9 and 14 lie just outside.
  const uint32_t picture[4] = {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu};
  ASSERT_EQ(preview.ShowFrame(nullptr, reinterpret_cast<const uint8_t*>(picture), 10, 20, 4, 4), 1);
  qmgui::Picture p;
  ASSERT_TRUE(qmgui::LatestPicture(window, &p));
  // The top byte is masked off, so only the colour is compared.
  auto at = [&](int x, int y) { return p.pixels[static_cast<size_t>(y) * p.width + x] & 0xFFFFFFu; };
  EXPECT_EQ(at(10, 20), 0x112233u);
  EXPECT_EQ(at(13, 20), 0x445566u);
  EXPECT_EQ(at(11, 23), 0x778899u);
  EXPECT_EQ(at(13, 23), 0xAABBCCu);
  EXPECT_EQ(at(14, 20), 0u);
  EXPECT_EQ(at(9, 20), 0u);
}

// Each way DirectDraw can fail during a show, and what the show returns.
TEST_F(PreviewTest, LostSurfacesAndFailingCallsRestoreOrRecreate) {
  struct Case {
    const char* name;
    bool loseOffscreen, losePrimary;
    Faults faults;
    int result;
    // False in every case: even a show that returns 1 after restoring or re-creating draws nothing
    // in that call. The picture appears with the next one.
    bool shown;
    uint32_t recreations;
  };
  // Sets one counter through a member pointer and leaves the others at their defaults. The counter
  // is the number of calls that will fail, so 1 lets the retry succeed.
  auto faults = [](int Faults::*field, int n) {
    Faults f;
    f.*field = n;
    return f;
  };
  const Case cases[] = {
      {"lost off-screen restores", true, false, Faults{}, 1, false, 0},
      {"lost off-screen, restore fails", true, false, faults(&Faults::failRestore, 1), 1, false, 1},
      {"lost, restore and re-creation fail", true, false,
       [] {
         Faults f;
         f.failRestore = 1;
         f.failCreate = 1;
         return f;
       }(),
       0, false, 0},
      {"lock fails", false, false, faults(&Faults::failLock, 1), 1, false, 1},
      {"unlock fails", false, false, faults(&Faults::failUnlock, 1), 1, false, 1},
      {"lost primary restores", false, true, Faults{}, 1, false, 0},
      {"lost primary, restore fails", false, true, faults(&Faults::failRestore, 1), 1, false, 1},
      {"blit fails", false, false, faults(&Faults::failBlt, 1), 1, false, 1},
  };
  std::vector<uint8_t> frame = Frame(64, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case can leave the preview not ready, as the failed re-creation does, so each starts from
    // new surfaces.
    preview.Release();
    Ready(1, 64, 24);
    if (c.loseOffscreen) qmddraw::testing::LoseOffscreenSurfaces();
    if (c.losePrimary) qmddraw::testing::LosePrimarySurfaces();
    // Set only after Ready, or the setup would use up the faults meant for the show.
    qmddraw::testing::SetFaults(c.faults);
    const uint64_t before = Serial();
    EXPECT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 100, 50), c.result);
    EXPECT_EQ(Serial() - before, c.shown ? 1u : 0u);
    EXPECT_EQ(preview.RecreationCount(), c.recreations);
    qmddraw::testing::ClearFaults();
    if (c.result) {
      // The next call shows the picture.
      EXPECT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 100, 50), 1);
      // Still measured from before the first show, so 1 means that exactly one of the two calls
      // drew.
      EXPECT_EQ(Serial() - before, 1u);
      EXPECT_EQ(preview.RecreationCount(), 0u);
    } else {
      EXPECT_EQ(preview.IsReady(), 0);
    }
  }
}

// Each failing blit costs one re-creation and still returns 1, up to eleven in a row. The twelfth
// failure gives up, returns 0 and leaves the preview not ready.
TEST_F(PreviewTest, TwelveFailingBlitsGiveElevenRecreations) {
  Ready(1, 64, 24);
  std::vector<uint8_t> frame = Frame(64, 24);
  Faults f;
  f.failBlt = 5;
  qmddraw::testing::SetFaults(f);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 64, 24), 1);
  EXPECT_EQ(preview.RecreationCount(), 5u);
  ASSERT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 64, 24), 1);  // a success resets the count
  EXPECT_EQ(preview.RecreationCount(), 0u);

  // The successful show above has put the count back to 0, so these twelve failures are counted
  // afresh and the earlier five do not shorten the run.
  f.failBlt = 12;
  qmddraw::testing::SetFaults(f);
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 64, 24), 1) << i;
    EXPECT_EQ(preview.IsReady(), 1);
    // A re-creation keeps the attached window; the caller need not attach it again.
    EXPECT_EQ(preview.Window(), window);
  }
  EXPECT_EQ(preview.RecreationCount(), 11u);
  EXPECT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 64, 24), 0);
  EXPECT_EQ(preview.IsReady(), 0);
  qmddraw::testing::ClearFaults();
  EXPECT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 64, 24), 0);  // stays not ready
  Ready(1, 64, 24);                                                     // until created again
  EXPECT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 64, 24), 1);
}

TEST_F(PreviewTest, WithoutWindowOrObjectNothingIsShown) {
  std::vector<uint8_t> frame = Frame(64, 24);
  // The window passed to ShowFrame does not stand in for a created object or, further down, for an
  // attached window.
  EXPECT_EQ(preview.ShowFrame(window, frame.data(), 0, 0, 64, 24), 0);  // nothing created
  ASSERT_EQ(preview.Create(1, 64, 24), 1);
  EXPECT_EQ(preview.ShowFrame(window, frame.data(), 0, 0, 64, 24), 0);  // no attached window
  EXPECT_EQ(preview.AttachWindow(nullptr), 0);
  // A handle that is not null but did not come from CreateWindowHandle is refused too.
  EXPECT_EQ(preview.AttachWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234))), 0);
  ASSERT_EQ(preview.AttachWindow(window), 1);
  EXPECT_EQ(preview.ShowFrame(nullptr, nullptr, 0, 0, 64, 24), 0);
  EXPECT_EQ(preview.Release(), 1);
  EXPECT_EQ(preview.IsReady(), 0);
  EXPECT_EQ(preview.ShowFrame(window, frame.data(), 0, 0, 64, 24), 0);
  EXPECT_EQ(preview.AttachWindow(window), 0);  // no object after Release
  // None of the refused shows above has drawn anything.
  EXPECT_EQ(Serial(), 0u);
}

TEST_F(PreviewTest, CreateByFormatAndFailingSteps) {
  // Format 1 needs more than the 16 columns and 8 lines that its crop removes: 16 x 100 would
  // leave no width and 100 x 8 no height, so both are refused.
  struct Case {
    int format, width, height;
    Faults faults;
    int result;
  };
  auto surfaceFault = [](int n) {
    Faults f;
    f.failCreateSurface = n;
    return f;
  };
  Faults createFault;
  createFault.failCreate = 1;
  const Case cases[] = {
      {1, 720, 576, Faults{}, 1}, {2, 32, 480, Faults{}, 1}, {0, 720, 576, Faults{}, 0},
      {3, 720, 576, Faults{}, 0}, {1, 16, 100, Faults{}, 0}, {1, 100, 8, Faults{}, 0},
      {2, 0, 10, Faults{}, 0},    {2, 9000, 10, Faults{}, 0}, {1, 720, 576, createFault, 0},
      {1, 720, 576, surfaceFault(1), 0}, {2, 32, 480, surfaceFault(2), 0},
  };
  for (const Case& c : cases) {
    qmddraw::testing::SetFaults(c.faults);
    EXPECT_EQ(preview.Create(c.format, c.width, c.height), c.result) << c.format << " " << c.width;
    // A failed Create also drops what an earlier one made: the third case fails right after a
    // success and must report not ready.
    EXPECT_EQ(preview.IsReady(), c.result);
    qmddraw::testing::ClearFaults();
  }
  // The loop calls Create repeatedly without Release, so the count below would also show objects
  // left over from a replaced or half-finished creation.
  preview.Release();
  EXPECT_EQ(qmddraw::testing::LiveObjects(), 0u);
}

// DrawToWindow: the picture lands at (x, y) of the window, clipped there.
TEST_F(PreviewTest, DrawToWindowDrawsATopDownPicture) {
  // Drawn at x = 318 in a window 320 wide, each row keeps its first two pixels and loses the
  // third, so 3 and 6 never appear. Finding 1 in row 5 and 4 in row 6 shows that the rows are not
  // flipped.
  const uint32_t picture[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2, top row first
  CVideoImageOps ops;
  ASSERT_EQ(ops.DrawToWindow(window, reinterpret_cast<const uint8_t*>(picture), 318, 5, 3, 2), 1);
  qmgui::Picture p;
  ASSERT_TRUE(qmgui::LatestPicture(window, &p));
  EXPECT_EQ(p.pixels[5 * 320 + 318], 1u);
  EXPECT_EQ(p.pixels[5 * 320 + 319], 2u);
  EXPECT_EQ(p.pixels[6 * 320 + 318], 4u);
  EXPECT_EQ(p.pixels[6 * 320 + 319], 5u);
  EXPECT_EQ(p.pixels[4 * 320 + 318], 0u);
}

TEST_F(PreviewTest, DrawToWindowRefusesNullsAndReleasesItsContext) {
  const uint32_t picture[4] = {};
  const auto* bits = reinterpret_cast<const uint8_t*>(picture);
  CVideoImageOps ops;
  // Taken before the calls, so that the null window can be shown to be refused before a device
  // context is requested.
  const uint64_t calls = qmgui::GetDcCalls();
  EXPECT_EQ(ops.DrawToWindow(nullptr, bits, 0, 0, 2, 2), 0);
  EXPECT_EQ(qmgui::GetDcCalls(), calls);  // no device context asked for
  EXPECT_EQ(ops.DrawToWindow(window, nullptr, 0, 0, 2, 2), 0);
  EXPECT_EQ(ops.DrawToWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234)), bits, 0, 0, 2, 2), 0);
  // Holds after all three refusals, whichever step each of them stopped at.
  EXPECT_EQ(qmgui::OpenDcCount(), 0u);
  EXPECT_EQ(Serial(), 0u);
}

}  // namespace

namespace {

// The largest window the engine serves: a full frame stretched to 3000 x 2000.
TEST(PreviewLargeWindowTest, FullFrameFillsA3000By2000Window) {
  HWND window = qmgui::CreateWindowHandle("large", 0, 0, 3000, 2000);
  ASSERT_NE(window, nullptr);
  {
    // The inner block ends the preview's life before its window is destroyed and before the live
    // objects are counted.
    CDirectDrawPreview preview;
    ASSERT_EQ(preview.Create(1, 720, 576), 1);
    ASSERT_EQ(preview.AttachWindow(window), 1);
    std::vector<uint8_t> frame(720 * 576 * 2);
    // Four bytes hold two pixels. Luma 235 with neutral chroma 128 is video white and converts to
    // full 255 in each channel; as the frame is uniform, filtering and stretching cannot change
    // it.
    for (size_t i = 0; i < frame.size(); i += 4) {
      frame[i] = 235;  // white
      frame[i + 1] = 128;
      frame[i + 2] = 235;
      frame[i + 3] = 128;
    }
    ASSERT_EQ(preview.ShowFrame(nullptr, frame.data(), 0, 0, 3000, 2000), 1);
    qmgui::Picture p;
    ASSERT_TRUE(qmgui::LatestPicture(window, &p));
    // First pixel, end of the first row, middle of the picture (row 1000, column 1500) and last
    // pixel, so a stretch that stops short in either direction is noticed.
    for (size_t i : {size_t{0}, size_t{2999}, size_t{1000} * 3000 + 1500, p.pixels.size() - 1})
      EXPECT_EQ(p.pixels[i] & 0xFFFFFFu, 0xFFFFFFu) << i;
  }
  qmgui::DestroyWindowHandle(window);
  EXPECT_EQ(qmddraw::testing::LiveObjects(), 0u);
}

}  // namespace
