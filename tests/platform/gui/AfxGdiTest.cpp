// Device contexts, fonts and bitmaps on an X display (run under xvfb-run):
// text drawn into 32-bit memory bitmaps and into windows, read back with
// GetBitmapBits, from the window's picture and from the screen. Pictures are
// kept as PNG files in $QM_TEST_OUTPUT_DIR for a person to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/gui/AfxGdi.h"
#include "platform/gui/AfxWin.h"
#include "platform/gui/Gui.h"
#include "platform/gui/GuiToolkit.h"
#include "tests/common/WaitFor.h"

namespace {

// "字幕卡字幕显示演示" and the face "方正宋三简体" in code page 936.
const char kCaption[] = "\xD7\xD6\xC4\xBB\xBF\xA8\xD7\xD6\xC4\xBB\xCF\xD4\xCA\xBE\xD1\xDD\xCA\xBE";
const char kCaptionFace[] = "\xB7\xBD\xD5\xFD\xCB\xCE\xC8\xFD\xBC\xF2\xCC\xE5";
const wchar_t kCaptionWide[] = L"字幕卡字幕显示演示";

std::string OutputDir() {
  const char* dir = std::getenv("QM_TEST_OUTPUT_DIR");
  std::string out = dir && *dir ? dir : QM_DEFAULT_TEST_OUTPUT_DIR;
  std::system(("mkdir -p '" + out + "'").c_str());
  return out;
}

// Keeps 0x00RRGGBB pixels as a PNG (ImageMagick's convert).
bool SavePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& name) {
  const std::string base = OutputDir() + "/" + name;
  {
    std::ofstream raw(base + ".rgb", std::ios::binary);
    for (uint32_t v : pixels) {
      const char rgb[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
      raw.write(rgb, 3);
    }
  }
  const std::string cmd = "convert -size " + std::to_string(width) + "x" + std::to_string(height) + " -depth 8 rgb:'" +
                          base + ".rgb' '" + base + ".png'";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::remove((base + ".rgb").c_str());
  return ok;
}

LOGFONT CaptionFont() {
  LOGFONT lf;
  std::memset(&lf, 0, sizeof lf);
  lf.lfHeight = 120;
  lf.lfWidth = 30;
  lf.lfWeight = 1000;
  std::strcpy(lf.lfFaceName, kCaptionFace);
  return lf;
}

// White text on black in a new 32-bit bitmap of a memory DC; the pixels read back.
std::vector<uint32_t> DrawInBitmap(int width, int height, const LOGFONT& lf, const std::function<BOOL(CDC&)>& draw) {
  CDC memory;
  EXPECT_TRUE(memory.CreateCompatibleDC(nullptr));
  CFont font;
  EXPECT_TRUE(font.CreateFontIndirect(&lf));
  CFont* oldFont = memory.SelectObject(&font);
  EXPECT_NE(oldFont, nullptr);
  CBitmap bitmap;
  EXPECT_TRUE(bitmap.CreateCompatibleBitmap(&memory, width, height));
  CBitmap* oldBitmap = memory.SelectObject(&bitmap);
  EXPECT_NE(oldBitmap, nullptr);
  memory.SetTextColor(RGB(255, 255, 255));
  memory.SetBkColor(RGB(0, 0, 0));
  EXPECT_TRUE(draw(memory));
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xDEADBEEF);
  EXPECT_EQ(bitmap.GetBitmapBits(static_cast<DWORD>(pixels.size() * 4), pixels.data()), pixels.size() * 4);
  memory.SelectObject(oldBitmap);
  memory.SelectObject(oldFont);
  EXPECT_TRUE(memory.DeleteDC());
  return pixels;
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right/bottom inclusive
  size_t count = 0;
};
Box InkBox(const std::vector<uint32_t>& pixels, int width, int x0, int x1) {
  Box box;
  const int height = static_cast<int>(pixels.size()) / width;
  for (int y = 0; y < height; ++y)
    for (int x = x0; x < x1; ++x)
      if (pixels[static_cast<size_t>(y) * width + x] != 0) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        ++box.count;
      }
  return box;
}

// Mean difference of one channel between two cells of the same size.
double CellDifference(const std::vector<uint32_t>& a, int aLeft, const std::vector<uint32_t>& b, int bLeft, int width,
                      int stride, int cellWidth) {
  double sum = 0;
  const int height = static_cast<int>(a.size()) / stride;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < cellWidth && x < width; ++x)
      sum += std::abs(static_cast<int>(a[static_cast<size_t>(y) * stride + aLeft + x] & 0xFF) -
                      static_cast<int>(b[static_cast<size_t>(y) * stride + bLeft + x] & 0xFF));
  return sum / (height * cellWidth);
}

class AfxGdiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { started = qmgui::StartToolkit(); }
  static void TearDownTestSuite() { qmgui::StopToolkit(); }
  void SetUp() override {
    if (!started) GTEST_SKIP() << "no X display (run under xvfb-run)";
    live = qmwin::GdiObjectCount();
  }
  void TearDown() override {
    if (started) {
      EXPECT_EQ(qmwin::GdiObjectCount(), live) << "a font or bitmap was left behind";
    }
  }
  static bool started;
  size_t live = 0;
};
bool AfxGdiTest::started = false;

// The caption of the demonstration: a 120-pixel face that is not installed,
// 30 pixels average width, drawn in white on black. Its 9 full-width
// characters take 2 x 30 pixels each; ink lies only inside the text's cell.
TEST_F(AfxGdiTest, WhiteCjkTextInksOnlyItsCell) {
  struct Case {
    int width, height, x, y;
  } cases[] = {
      {570, 122, 0, 1},     // the caption bitmap: (18 + 1) x 30 by 120 + 2
      {700, 160, 60, 20},   // room on every side
      {300, 100, -30, -10}, // cut at the left, top and right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
    const auto pixels = DrawInBitmap(c.width, c.height, CaptionFont(),
                                     [&](CDC& dc) { return dc.TextOut(c.x, c.y, kCaption, 18); });
    const Box box = InkBox(pixels, c.width, 0, c.width);
    ASSERT_GT(box.count, 0u);
    EXPECT_GE(box.left, std::max(0, c.x));
    EXPECT_GE(box.top, std::max(0, c.y));
    EXPECT_LT(box.right, c.x + 9 * 60 + 1);
    EXPECT_LT(box.bottom, c.y + 120);
    // Ink reaches near both ends of the cell (bold glyphs of a 120-pixel cell).
    EXPECT_LT(box.top, c.y + 40);
    EXPECT_GT(box.bottom, c.y + 80);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint32_t v = pixels[i];
      ASSERT_EQ(v >> 24, 0u) << "pixel " << i;  // the fourth byte stays 0
      ASSERT_TRUE((v & 0xFF) == ((v >> 8) & 0xFF) && (v & 0xFF) == ((v >> 16) & 0xFF)) << "grey only, pixel " << i;
    }
    // Every character cell that lies inside the bitmap carries ink.
    for (int k = 0; k < 9; ++k) {
      const int left = c.x + 60 * k + 5, right = c.x + 60 * k + 55;
      if (left < 0 || right > c.width) continue;
      EXPECT_GT(InkBox(pixels, c.width, left, right).count, 200u) << "character " << k;
    }
    if (c.x == 0) SavePng(pixels, c.width, c.height, "caption-bitmap");
  }
}

// GBK bytes are converted at the edge: the same glyphs as the Unicode text;
// equal characters give equal cells and different ones different cells.
TEST_F(AfxGdiTest, GbkTextDrawsTheGlyphsOfItsCharacters) {
  const LOGFONT lf = CaptionFont();
  const auto gbk = DrawInBitmap(570, 122, lf, [](CDC& dc) { return dc.TextOut(0, 1, kCaption, 18); });
  const auto wide = DrawInBitmap(570, 122, lf, [](CDC& dc) { return dc.TextOut(0, 1, CString(kCaptionWide)); });
  const auto utf8 = DrawInBitmap(570, 122, lf, [](CDC& dc) {
    return dc.TextOut(0, 1, CString("\xE5\xAD\x97\xE5\xB9\x95\xE5\x8D\xA1\xE5\xAD\x97\xE5\xB9\x95"
                                    "\xE6\x98\xBE\xE7\xA4\xBA\xE6\xBC\x94\xE7\xA4\xBA"));
  });
  EXPECT_EQ(gbk, wide);
  EXPECT_EQ(gbk, utf8);
  // 字幕卡字幕显示演示: 0 = 3 (字), 1 = 4 (幕), 6 = 8 (示); the others all differ.
  struct Pair {
    int a, b;
    bool same;
  } pairs[] = {{0, 3, true}, {1, 4, true}, {6, 8, true}, {0, 1, false}, {2, 5, false}, {6, 7, false}, {3, 4, false}};
  for (const Pair& p : pairs) {
    const double diff = CellDifference(gbk, 60 * p.a, gbk, 60 * p.b, 60, 570, 60);
    if (p.same)
      EXPECT_LT(diff, 3.0) << p.a << " and " << p.b;
    else
      EXPECT_GT(diff, 10.0) << p.a << " and " << p.b;
  }
  // The text cut after its first byte pair draws one character less.
  const auto shorter = DrawInBitmap(570, 122, lf, [](CDC& dc) { return dc.TextOut(0, 1, kCaption, 16); });
  EXPECT_LT(CellDifference(gbk, 0, shorter, 0, 480, 570, 480), 0.5);
  EXPECT_EQ(InkBox(shorter, 570, 480, 570).count, 0u);
}

// Windows: a window of the layer shows the GBK text on the screen; the
// screenshot is kept and matches the window's picture.
TEST_F(AfxGdiTest, GbkTextReachesTheScreen) {
  HWND window = qmgui::CreateWindowHandle("text", 60, 50, 400, 140);
  ASSERT_NE(window, nullptr);
  LOGFONT lf = CaptionFont();
  lf.lfHeight = 48;
  lf.lfWidth = 0;
  lf.lfWeight = 400;
  {
    CClientDC dc(window);
    CFont font;
    ASSERT_TRUE(font.CreateFontIndirect(&lf));
    CFont* old = dc.SelectObject(&font);
    dc.SetTextColor(RGB(255, 255, 0));
    dc.SetBkColor(RGB(0, 0, 128));
    EXPECT_TRUE(dc.TextOut(10, 10, kCaption, 18));
    dc.SelectObject(old);
    EXPECT_TRUE(dc.TextOut(10, 80, "spend time\xA3\xBA" "12 ms\xA3\xAC" "83.3 frame/second", -1));
  }
  qmgui::Picture picture;
  ASSERT_TRUE(qmgui::LatestPicture(window, &picture));
  ASSERT_TRUE(qmtest::WaitFor([&] { return qmgui::ShownSerial(window) >= picture.serial; }, 10000));
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(qmgui::WindowGeometry(window, &x, &y, &w, &h));
  const std::string png = OutputDir() + "/gbk-text-screen.png", raw = OutputDir() + "/gbk-text-screen.rgb";
  char crop[96];
  std::snprintf(crop, sizeof crop, "%dx%d+%d+%d", w, h, x, y);
  ASSERT_EQ(std::system(("import -window root -crop " + std::string(crop) + " +repage '" + png + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert '" + png + "' -depth 8 rgb:'" + raw + "'").c_str()), 0);
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(raw.c_str());
  ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
  size_t off = 0, ink = 0;
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint32_t v = picture.pixels[i];
    const int want[3] = {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                         static_cast<int>(v & 0xFF)};
    if (want[0] > 200 && want[1] > 200 && want[2] < 60) ++ink;  // yellow text pixels
    for (int k = 0; k < 3; ++k)
      if (std::abs(want[k] - rgb[i * 3 + k]) > 8) ++off;
  }
  EXPECT_GT(ink, 1000u);
  EXPECT_LT(off, picture.pixels.size() / 1000) << "the screen differs from the window's picture";
  EXPECT_TRUE(qmgui::DestroyWindowHandle(window));
}

// Opaque text: a shorter text padded with blanks covers a longer one, so the
// result is that of the padded text alone; outside its cell nothing changes.
TEST_F(AfxGdiTest, PaddedTextCoversALongerOne) {
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {
      {" Write 1000 frames data to board,please wait!",
       "Board speed test is canceled!                                         "},
      {"It is writing data to board.", "                              "},
      {"\xD7\xD6\xC4\xBB\xBF\xA8\xD7\xD6\xC4\xBB", "ab        "},  // 5 full-width characters, 10 half-width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    HWND both = qmgui::CreateWindowHandle("both", 0, 0, 640, 60);
    HWND alone = qmgui::CreateWindowHandle("alone", 0, 0, 640, 60);
    ASSERT_TRUE(both && alone);
    {
      CClientDC dc(both);
      EXPECT_TRUE(dc.TextOut(0, 30, c.first, -1));
    }
    {
      CClientDC dc(both);
      EXPECT_TRUE(dc.TextOut(0, 30, c.second, -1));
    }
    {
      CClientDC dc(alone);
      EXPECT_TRUE(dc.TextOut(0, 30, c.second, -1));
    }
    qmgui::Picture a, b;
    ASSERT_TRUE(qmgui::LatestPicture(both, &a));
    ASSERT_TRUE(qmgui::LatestPicture(alone, &b));
    EXPECT_EQ(a.pixels, b.pixels);
    // Default colours: the cell is white (with black ink), lines above it untouched.
    EXPECT_EQ(b.pixels[static_cast<size_t>(31) * 640 + 1] , 0x00FFFFFFu);
    for (int x = 0; x < 640; ++x) ASSERT_EQ(b.pixels[static_cast<size_t>(29) * 640 + x], 0u);
    size_t dark = 0;
    for (uint32_t v : b.pixels) dark += (v != 0 && (v & 0xFF) < 64);
    EXPECT_EQ(dark > 0, std::string(c.second).find_first_not_of(' ') != std::string::npos);
    qmgui::DestroyWindowHandle(both);
    qmgui::DestroyWindowHandle(alone);
  }
}

TEST_F(AfxGdiTest, DrawingNeedsAThirtyTwoBitBitmapAndALiveFont) {
  CDC memory;
  EXPECT_FALSE(memory.TextOut(0, 0, "x", 1));  // no device context yet
  ASSERT_TRUE(memory.CreateCompatibleDC(nullptr));
  EXPECT_FALSE(memory.CreateCompatibleDC(nullptr));
  EXPECT_EQ(memory.GetTextCharacterExtra(), 0);
  EXPECT_FALSE(memory.TextOut(0, 0, "x", 1));  // no bitmap selected

  CBitmap none;
  EXPECT_FALSE(none.CreateCompatibleBitmap(nullptr, 4, 4));
  EXPECT_EQ(memory.SelectObject(&none), nullptr);  // holds no bitmap

  CBitmap mono;
  ASSERT_TRUE(mono.CreateBitmap(8, 8, 1, 1, nullptr));
  CBitmap* stock = memory.SelectObject(&mono);
  ASSERT_NE(stock, nullptr);
  EXPECT_FALSE(memory.TextOut(0, 0, "x", 1));

  CBitmap colour;
  ASSERT_TRUE(colour.CreateCompatibleBitmap(&memory, 40, 20));
  BITMAP bm{};
  ASSERT_EQ(colour.GetBitmap(&bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(bm.bmWidthBytes, 160);
  EXPECT_EQ(memory.SelectObject(&colour), &mono);
  {
    std::vector<uint32_t> pixels(40 * 20, 1);
    colour.GetBitmapBits(static_cast<DWORD>(pixels.size() * 4), pixels.data());
    EXPECT_EQ(pixels, std::vector<uint32_t>(40 * 20, 0));  // black at first
  }
  EXPECT_EQ(memory.SetTextColor(RGB(1, 2, 3)), RGB(0, 0, 0));
  EXPECT_EQ(memory.SetBkColor(RGB(4, 5, 6)), RGB(255, 255, 255));
  EXPECT_EQ(memory.SetTextColor(RGB(255, 255, 255)), RGB(1, 2, 3));
  EXPECT_TRUE(memory.TextOut(0, 0, "", 0));  // nothing to draw

  CFont font;
  LOGFONT lf = CaptionFont();
  lf.lfHeight = 16;
  lf.lfWidth = 0;
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  EXPECT_FALSE(font.CreateFontIndirect(&lf));
  CFont* stockFont = memory.SelectObject(&font);
  ASSERT_NE(stockFont, nullptr);
  EXPECT_TRUE(memory.TextOut(0, 0, "x", 1));
  font.DeleteObject();
  EXPECT_FALSE(memory.TextOut(0, 0, "x", 1));  // the selected font is gone
  EXPECT_EQ(memory.SelectObject(stockFont), &font);
  EXPECT_TRUE(memory.TextOut(0, 0, "x", 1));  // the default font again
  CFont huge;
  lf.lfHeight = 4000;
  ASSERT_TRUE(huge.CreateFontIndirect(&lf));
  memory.SelectObject(&huge);
  EXPECT_FALSE(memory.TextOut(0, 0, std::string(400, 'W').c_str(), 400));  // refused, not a giant allocation
  memory.SelectObject(stockFont);
  EXPECT_EQ(memory.SelectObject(stock), &colour);

  CClientDC unknown(reinterpret_cast<HWND>(0x7770));
  EXPECT_EQ(unknown.GetSafeHdc(), nullptr);
  EXPECT_FALSE(unknown.TextOut(0, 0, "x", 1));
  HWND window = qmgui::CreateWindowHandle("w", 0, 0, 20, 20);
  {
    CClientDC dc(window);
    EXPECT_EQ(dc.SelectObject(&colour), nullptr);  // bitmaps go into memory DCs only
    EXPECT_TRUE(dc.TextOut(15, 15, "clipped at the edge", -1));
    // A memory DC and a bitmap compatible with the window, as the caption makes them.
    CDC compatible;
    ASSERT_TRUE(compatible.CreateCompatibleDC(&dc));
    CBitmap fromWindow;
    ASSERT_TRUE(fromWindow.CreateCompatibleBitmap(&dc, 3, 2));
    ASSERT_EQ(fromWindow.GetBitmap(&bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_NE(compatible.SelectObject(&fromWindow), nullptr);
  }  // the memory DC ends with its object (its destructor deletes the DC)
  EXPECT_EQ(qmgui::OpenDcCount(), 0u);
  qmgui::DestroyWindowHandle(window);
}

// A window that paints two status lines in its paint handler, as the card view does.
class StatusView : public CWnd {
 public:
  CString m_line1 = L" Write 1000 frames data to board,please wait!";
  CString m_line2 = L"spend time：12 ms，83.3 frame/second";
  int m_paints = 0;

 protected:
  void OnPaint() override {
    CPaintDC dc(this);
    dc.TextOut(0, 0, m_line1);
    dc.TextOut(0, 30, m_line2);
    ++m_paints;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(StatusView, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

// WM_PAINT after Invalidate reaches the handler on the window's thread; its
// CPaintDC draws into the window's picture and marks the window painted.
TEST_F(AfxGdiTest, PaintHandlerDrawsIntoTheWindowPicture) {
  qmafx::EnsureMessageQueue();
  StatusView view;
  ASSERT_TRUE(view.CreateEx(0, AfxRegisterWndClass(0), L"status", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 60, 480,
                            80, nullptr, nullptr));
  auto pump = [] {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  };
  const int before = view.m_paints;
  view.Invalidate();
  EXPECT_TRUE(view.IsInvalid());
  ASSERT_TRUE(qmtest::WaitFor([&] {
    pump();
    return view.m_paints > before;
  }, 10000));
  EXPECT_FALSE(view.IsInvalid());

  // The same lines drawn through a client DC of a plain window of the same size.
  RECT client{};
  view.GetClientRect(&client);
  ASSERT_GT(client.right, 0);
  HWND reference = qmgui::CreateWindowHandle("reference", 0, 0, client.right, client.bottom);
  {
    CClientDC dc(reference);
    dc.TextOut(0, 0, view.m_line1);
    dc.TextOut(0, 30, view.m_line2);
  }
  qmgui::Picture painted, expected;
  ASSERT_TRUE(qmgui::LatestPicture(view.m_hWnd, &painted));
  ASSERT_TRUE(qmgui::LatestPicture(reference, &expected));
  ASSERT_EQ(painted.width, expected.width);
  ASSERT_EQ(painted.height, expected.height);
  size_t white = 0, differ = 0;
  for (int line : {0, 30})
    for (int y = line; y < line + 16 && y < painted.height; ++y)
      for (int x = 0; x < painted.width; ++x) {
        const uint32_t want = expected.pixels[static_cast<size_t>(y) * expected.width + x];
        if (want == 0x00FFFFFF) ++white;
        if (want != 0 && painted.pixels[static_cast<size_t>(y) * painted.width + x] != want) ++differ;
      }
  EXPECT_GT(white, 1000u);  // the cells have their white background
  EXPECT_EQ(differ, 0u);
  SavePng(painted.pixels, painted.width, painted.height, "paint-handler");
  qmgui::DestroyWindowHandle(reference);
  EXPECT_TRUE(view.DestroyWindow());
  pump();
}

TEST_F(AfxGdiTest, UnknownFacesFallBackToACjkFace) {
  const std::string cjk = qmgui::InstalledFaceFor("\xE6\x96\xB9\xE6\xAD\xA3\xE5\xAE\x8B\xE4\xB8\x89");  // 方正宋三
  EXPECT_FALSE(cjk.empty());
  EXPECT_EQ(qmgui::InstalledFaceFor("No Such Face"), cjk);
  EXPECT_EQ(qmgui::InstalledFaceFor(""), cjk);
  EXPECT_EQ(qmgui::InstalledFaceFor("WenQuanYi Zen Hei Mono"), "WenQuanYi Zen Hei Mono");
}

}  // namespace
