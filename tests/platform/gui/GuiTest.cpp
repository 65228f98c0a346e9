// Windows in memory: handles, client rectangles, screen origins and drawing
// 32-bit bitmaps through device contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/gui/Gui.h"

namespace {

// Describes an uncompressed 32-bit bitmap. The sign of height gives the row order: positive means
// the bottom row comes first in memory, negative the top row.
BITMAPINFO Info32(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Owns a window for the length of a scope. The size comes first here and the position is optional,
// whereas CreateWindowHandle takes the position first.
struct Window {
  HWND handle;
  Window(int w, int h, int x = 0, int y = 0) : handle(qmgui::CreateWindowHandle("test", x, y, w, h)) {}
  ~Window() { qmgui::DestroyWindowHandle(handle); }
  // Reads a pixel from the latest published picture, not from a context still in use, so callers
  // release their context first. The at() call throws when the index lies beyond the picture's
  // pixels.
  uint32_t At(int x, int y) const {
    qmgui::Picture p;
    EXPECT_TRUE(qmgui::LatestPicture(handle, &p));
    return p.pixels.at(static_cast<size_t>(y) * p.width + x);
  }
};

TEST(GuiWindowTest, ClientRectAndScreenOrigin) {
  Window w(320, 240, 100, 50);
  ASSERT_NE(w.handle, nullptr);
  EXPECT_TRUE(IsWindow(w.handle));
  RECT rect{};
  ASSERT_TRUE(GetClientRect(w.handle, &rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 320);
  EXPECT_EQ(rect.bottom, 240);
  // The window's origin is added to the client point: 5 + 100 = 105 and 6 + 50 = 56.
  POINT origin{5, 6};
  ASSERT_TRUE(ClientToScreen(w.handle, &origin));
  EXPECT_EQ(origin.x, 105);
  EXPECT_EQ(origin.y, 56);
  ASSERT_TRUE(qmgui::SetWindowGeometry(w.handle, 10, 20, 64, 48));
  ASSERT_TRUE(GetClientRect(w.handle, &rect));
  EXPECT_EQ(rect.right, 64);
  EXPECT_EQ(rect.bottom, 48);
}

TEST(GuiWindowTest, UnknownHandlesAreRefused) {
  HWND stale = qmgui::CreateWindowHandle("gone", 0, 0, 8, 8);
  ASSERT_TRUE(qmgui::DestroyWindowHandle(stale));
  // Three kinds of bad handle: null, one whose window has been destroyed, and a value that
  // CreateWindowHandle did not return here.
  const HWND bad[] = {nullptr, stale, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234))};
  for (HWND h : bad) {
    RECT rect{};
    POINT point{};
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(GetClientRect(h, &rect));
    EXPECT_FALSE(ClientToScreen(h, &point));
    EXPECT_EQ(GetDC(h), nullptr);
    EXPECT_FALSE(qmgui::DestroyWindowHandle(h));
  }
  // A zero width or an excessive height is refused at creation with a null handle.
  EXPECT_EQ(qmgui::CreateWindowHandle("zero", 0, 0, 0, 10), nullptr);
  EXPECT_EQ(qmgui::CreateWindowHandle("huge", 0, 0, 10, 100000), nullptr);
}

// A 4 x 3 picture with distinct pixels, drawn at several places: what lands
// in the window is the picture, clipped to the client area.
TEST(GuiWindowTest, SetDIBitsToDeviceDrawsAndClips) {
  std::vector<uint32_t> bits(4 * 3);
  // The values start at 0xFF000001, so no picture pixel equals another or the 0 expected where
  // nothing was drawn.
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
  // The return value counts lines left after vertical clipping. At (-2, -1) the first row is cut
  // and 2 remain; at (0, 6) only one row fits in the height of 7. At (6, 0) two columns are lost
  // but it is still 3 lines, while at (8, 0) no column is visible and the result is 0.
  struct Case {
    int x, y;
    int drawnLines;
  } cases[] = {{0, 0, 3}, {2, 1, 3}, {6, 0, 3}, {-2, -1, 2}, {0, 6, 1}, {8, 0, 0}, {0, 7, 0}};
  for (const Case& c : cases) {
    Window w(8, 7);
    BITMAPINFO info = Info32(4, -3);
    HDC dc = GetDC(w.handle);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SetDIBitsToDevice(dc, c.x, c.y, 4, 3, 0, 0, 0, 3, bits.data(), &info, DIB_RGB_COLORS), c.drawnLines)
        << c.x << "," << c.y;
    EXPECT_EQ(ReleaseDC(w.handle, dc), 1);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 8; ++x) {
        // Maps the window pixel back to the source. For the case (-2, -1), window pixel (0, 0)
        // comes from column 2 of row 1, which is bits[6].
        const int sx = x - c.x, sy = y - c.y;
        const uint32_t want = (sx >= 0 && sx < 4 && sy >= 0 && sy < 3) ? bits[sy * 4 + sx] : 0u;
        ASSERT_EQ(w.At(x, y), want) << c.x << "," << c.y << " at " << x << "," << y;
      }
  }
  EXPECT_EQ(qmgui::OpenDcCount(), 0u);
}

TEST(GuiWindowTest, BottomUpBitmapIsTurned) {
  Window w(2, 2);
  const uint32_t bits[] = {1, 2, 3, 4};  // bottom row first
  BITMAPINFO info = Info32(2, 2);
  HDC dc = GetDC(w.handle);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, bits, &info, DIB_RGB_COLORS), 2);
  ReleaseDC(w.handle, dc);
  // The second row in memory, {3, 4}, becomes the top of the window and {1, 2} the bottom, so (0,
  // 0) is 3 and (1, 1) is 2.
  EXPECT_EQ(w.At(0, 0), 3u);
  EXPECT_EQ(w.At(1, 1), 2u);
}

// Each refused call differs from a good one in a single point, so a result of 0 can be pinned on
// that point.
TEST(GuiWindowTest, BadBitmapsAndContextsGiveZero) {
  Window w(8, 8);
  const uint32_t bits[4] = {};
  BITMAPINFO good = Info32(2, -2);
  BITMAPINFO bpp24 = good;
  bpp24.bmiHeader.biBitCount = 24;
  BITMAPINFO compressed = good;
  compressed.bmiHeader.biCompression = 3;
  BITMAPINFO zeroWidth = Info32(0, -2);
  HDC dc = GetDC(w.handle);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, nullptr, &good, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, bits, nullptr, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, bits, &bpp24, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, bits, &compressed, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, bits, &zeroWidth, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(nullptr, 0, 0, 2, 2, 0, 0, 0, 2, bits, &good, DIB_RGB_COLORS), 0);
  // Sizes far beyond the bitmap and the window draw only what lies in both.
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 2, bits, &good, DIB_RGB_COLORS), 2);
  // 0x7FFFFFF0 + 100 does not fit in a 32-bit int, so the clipping must not depend on that sum
  // wrapping. The next call tries the far negative side.
  EXPECT_EQ(SetDIBitsToDevice(dc, 0x7FFFFFF0, 0x7FFFFFF0, 100, 100, 0, 0, 0, 2, bits, &good, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, -0x7FFFFFF0, 0, 100, 100, 0, 0, 0, 2, bits, &good, DIB_RGB_COLORS), 0);
  HWND other = qmgui::CreateWindowHandle("other", 0, 0, 4, 4);
  EXPECT_EQ(ReleaseDC(other, dc), 0);  // a context is given back to its own window only
  EXPECT_EQ(ReleaseDC(w.handle, dc), 1);
  // A context can be released once; the second try gives 0.
  EXPECT_EQ(ReleaseDC(w.handle, dc), 0);
  qmgui::DestroyWindowHandle(other);
}

// A window destroyed while a context is out: drawing and release still work
// on the context and nothing reaches a new window.
TEST(GuiWindowTest, WindowDestroyedWhileContextIsOut) {
  HWND h = qmgui::CreateWindowHandle("short", 0, 0, 4, 4);
  HDC dc = GetDC(h);
  ASSERT_TRUE(qmgui::DestroyWindowHandle(h));
  const uint32_t bits[] = {7};
  BITMAPINFO info = Info32(1, -1);
  // The call still reports one line drawn although the window is gone, and the release below still
  // succeeds and brings the open count back to 0.
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 1, 1, 0, 0, 0, 1, bits, &info, DIB_RGB_COLORS), 1);
  EXPECT_EQ(ReleaseDC(h, dc), 1);
  EXPECT_EQ(qmgui::OpenDcCount(), 0u);
}

TEST(GuiWindowTest, EachReleasedContextPublishesAPicture) {
  struct Counter : qmgui::Presenter {
    int created = 0, destroyed = 0, ready = 0;
    void WindowCreated(HWND) override { ++created; }
    void WindowDestroyed(HWND) override { ++destroyed; }
    void WindowChanged(HWND) override {}
    void PictureReady(HWND) override { ++ready; }
  } counter;
  // SetPresenter hands back the previous presenter. It is put back before counter goes out of
  // scope, and only after the inner block, so that the window's destruction is counted too.
  qmgui::Presenter* before = qmgui::SetPresenter(&counter);
  {
    Window w(4, 4);
    // Nothing is drawn between taking and releasing the context, yet each release publishes a
    // picture, which brings the serial to 3.
    for (int i = 0; i < 3; ++i) ReleaseDC(w.handle, GetDC(w.handle));
    qmgui::Picture p;
    ASSERT_TRUE(qmgui::LatestPicture(w.handle, &p));
    EXPECT_EQ(p.serial, 3u);
  }
  qmgui::SetPresenter(before);
  EXPECT_EQ(counter.created, 1);
  EXPECT_EQ(counter.destroyed, 1);
  EXPECT_EQ(counter.ready, 3);
}

// Drawing threads against a thread that resizes, destroys and makes the
// window again: every call either works or is refused, and no context is left.
TEST(GuiWindowTest, DrawingWhileTheWindowChanges) {
  std::atomic<HWND> current{qmgui::CreateWindowHandle("busy", 0, 0, 64, 48)};
  std::atomic<bool> stop{false};
  const uint32_t bits[16 * 16] = {};
  BITMAPINFO info = Info32(16, -16);
  std::vector<std::thread> drawers;
  for (int t = 0; t < 3; ++t)
    drawers.emplace_back([&, t] {
      while (!stop) {
        HWND h = current.load();
        HDC dc = GetDC(h);
        // The window may be destroyed between loading the handle and this call. A null context is
        // therefore expected, and the loop tries again with the current handle.
        if (!dc) continue;
        // The threads draw at offsets 0, 8 and 16. Since the width goes down to 8, some of these
        // draws are clipped in part or fall wholly outside.
        SetDIBitsToDevice(dc, t * 8, t * 8, 16, 16, 0, 0, 0, 16, bits, &info, DIB_RGB_COLORS);
        RECT rect;
        GetClientRect(h, &rect);
        ReleaseDC(h, dc);
      }
    });
  for (int i = 0; i < 300; ++i) {
    HWND h = current.load();
    // Widths run from 8 to 57 and heights from 8 to 37, so the window both grows and shrinks under
    // the drawers.
    qmgui::SetWindowGeometry(h, i, i, 8 + i % 50, 8 + i % 30);
    if (i % 10 == 9) {
      // On every tenth pass the new handle is stored before the old window is destroyed. Drawers
      // that load it afterwards get a live window, and those still holding the old one meet the
      // destroyed case.
      current = qmgui::CreateWindowHandle("busy", 0, 0, 32, 32);
      qmgui::DestroyWindowHandle(h);
    }
  }
  stop = true;
  // The drawers must have finished before the last window goes and the contexts are counted, as
  // one still drawing could hold a context and make the count nonzero.
  for (auto& t : drawers) t.join();
  qmgui::DestroyWindowHandle(current.load());
  EXPECT_EQ(qmgui::OpenDcCount(), 0u);
}

}  // namespace
