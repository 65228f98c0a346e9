/*
 * Draws text for device contexts by rasterising it with wxWidgets and blending the result into a
 * window or a 32-bit memory bitmap. The TextOut overloads turn their input into a wide string and
 * meet in DrawText, which checks the target, has Rasterise run on the GUI thread to get a coverage
 * map, and mixes text and background colour by it. A memory context needs CreateCompatibleDC and
 * then a selected bitmap before it can draw; a window context draws straight to its window.
 * Selecting a font or bitmap only stores a pointer and a handle and frees nothing.
 */
#include "platform/gui/AfxGdi.h"

#include <wx/wx.h>
#include <wx/fontenum.h>
// The Windows-style headers define _T their own way; nothing here uses wx's.
#undef _T

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "platform/gui/GuiToolkit.h"
#include "platform/win/Kernel.h"

namespace {

void Log(const char* text) { OutputDebugString(text); }

// Faces tried, in this order, for a face that is not installed: CJK-capable
// faces that draw Latin text too.
const char* const kCjkFaces[] = {"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Droid Sans Fallback"};
// The default font of a device context: fixed pitch (a full-width character
// is as wide as two half-width ones), 16-pixel cells.
const char* const kDefaultFaces[] = {"WenQuanYi Zen Hei Mono", "Noto Sans Mono CJK SC", "WenQuanYi Zen Hei"};
constexpr int kDefaultCellHeight = 16;
// 67,108,864 pixels, for example 8192 by 8192. The 64-bit type lets products of width and height
// be compared without overflow.
constexpr int64_t kMaxTextPixels = int64_t{1} << 26;

// ---- GUI thread only ----

bool FaceInstalled(const wxString& face) {
  // Answers are cached for the life of the process, so a face installed later is not noticed. The
  // map has no lock and relies on being used from the GUI thread only.
  static std::map<wxString, bool>* known = new std::map<wxString, bool>;
  auto it = known->find(face);
  if (it != known->end()) return it->second;
  const bool valid = !face.empty() && wxFontEnumerator::IsValidFacename(face);
  (*known)[face] = valid;
  return valid;
}

wxString FirstInstalled(const char* const* faces, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (FaceInstalled(wxString::FromUTF8(faces[i]))) return wxString::FromUTF8(faces[i]);
  return wxString::FromUTF8(faces[0]);  // left to the font configuration's own fallback
}

wxString ResolveFace(const wxString& face) {
  // An empty name never counts as installed, so it takes the fallback list too.
  if (FaceInstalled(face)) return face;
  return FirstInstalled(kCjkFaces, std::size(kCjkFaces));
}

wxFont MakeFont(const wxString& face, int pixelHeight, int weight) {
  wxFontInfo info(wxSize(0, std::max(1, pixelHeight)));
  info.FaceName(face).Weight(weight);
  return wxFont(info);
}

// Coverage of a text's cell: one byte a pixel, 0 background to 255 ink.
struct TextBlock {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> coverage;
};

struct FontRequest {
  bool isDefault = true;
  LOGFONT description{};
};

// Lays out and rasterises text as GDI would size it: a cell height of
// lfHeight (a negative height is the character height, the cell following
// from the face) and an average character width of lfWidth, where the
// average width is half a full-width ideograph, as in the CJK fonts of the
// program's code page.
bool Rasterise(const FontRequest& request, const std::wstring& text, TextBlock* out) {
  wxString face;
  int height = 0;  // > 0 cell height, < 0 character height
  int width = 0;
  int weight = 400;
  if (request.isDefault) {
    face = FirstInstalled(kDefaultFaces, std::size(kDefaultFaces));
    height = kDefaultCellHeight;
  } else {
    const LOGFONT& lf = request.description;
    // A face name may fill all LF_FACESIZE bytes without a terminator, hence the bounded length.
    const std::string name = qmwin::ToUtf8(qmwin::FromGbk(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE)));
    face = ResolveFace(wxString::FromUTF8(name.c_str()));
    height = lf.lfHeight == 0 ? kDefaultCellHeight : lf.lfHeight;
    width = std::max<LONG>(0, lf.lfWidth);
    // A weight of 0 leaves the choice open in a LOGFONT and becomes 400, the normal weight; 1000
    // is the upper limit.
    weight = lf.lfWeight <= 0 ? 400 : std::min<LONG>(lf.lfWeight, 1000);
  }
  const int magnitude = std::min(std::abs(height), 4096);
  const wxString wxText(text.c_str());

  wxBitmap probe(1, 1, 24);
  wxMemoryDC measure(probe);
  wxFont font = MakeFont(face, magnitude, weight);
  measure.SetFont(font);
  wxCoord cell = measure.GetCharHeight();
  int pixelSize = magnitude;
  // Only a positive height names the cell, so only then is the face resized. If 16 is asked for
  // and the face at 16 pixels has a 19-pixel cell, the new size is 16 * 16 / 19, rounded to 13.
  // Rounding can leave the cell slightly off, which the later rescaling to targetHeight evens out.
  if (height > 0 && cell > 0 && cell != height) {
    // Size the face so that its cell comes out at the height asked for.
    pixelSize = std::max(1, static_cast<int>(std::lround(static_cast<double>(magnitude) * height / cell)));
    font = MakeFont(face, pixelSize, weight);
    measure.SetFont(font);
    cell = measure.GetCharHeight();
  }
  if (cell <= 0) return false;
  const int targetHeight = height > 0 ? height : cell;

  wxCoord naturalWidth = 0, naturalHeight = 0;
  measure.GetTextExtent(wxText, &naturalWidth, &naturalHeight);
  // The text can be taller than the font's cell, for instance when glyphs come from a substitute
  // face, so the canvas takes the larger of the two.
  naturalHeight = std::max<wxCoord>(naturalHeight, cell);
  // Without a requested width the text is scaled by the same factor both ways and keeps its
  // proportions.
  double scaleX = static_cast<double>(targetHeight) / naturalHeight;
  // A requested average width is half an ideograph. With lfWidth 8 and an ideograph measured at 13
  // pixels the factor is 16 / 13, so two ideographs of 26 pixels come out 32 wide.
  if (width > 0) {
    wxCoord ideograph = 0, ignored = 0;
    measure.GetTextExtent(wxString::FromUTF8("\xE4\xB8\xAD"), &ideograph, &ignored);  // U+4E2D
    if (ideograph > 0) scaleX = 2.0 * width / ideograph;
  }
  measure.SelectObject(wxNullBitmap);

  out->width = static_cast<int>(std::lround(naturalWidth * scaleX));
  out->height = targetHeight;
  // Text without any width is a success with nothing to draw; DrawText recognises it by width 0.
  if (naturalWidth <= 0 || out->width <= 0) {
    out->width = 0;
    out->coverage.clear();
    return true;
  }

  // A text too large to rasterise at once (far beyond any screen) is refused.
  if (static_cast<int64_t>(naturalWidth) * naturalHeight > kMaxTextPixels ||
      static_cast<int64_t>(out->width) * out->height > kMaxTextPixels) {
    Log("CDC::TextOut: the text is too large to draw\n");
    return false;
  }
  wxBitmap canvas(naturalWidth, naturalHeight, 24);
  if (!canvas.IsOk()) return false;
  {
    // The inner block ends the drawing context before the bitmap is read, since a bitmap should
    // not be converted while still selected into one.
    wxMemoryDC dc(canvas);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetFont(font);
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(wxText, 0, 0);
  }
  wxImage image = canvas.ConvertToImage();
  if (image.GetWidth() != out->width || image.GetHeight() != out->height)
    image.Rescale(out->width, out->height, wxIMAGE_QUALITY_HIGH);
  const unsigned char* rgb = image.GetData();
  const size_t count = static_cast<size_t>(out->width) * out->height;
  out->coverage.resize(count);
  // White ink on black makes a channel's value its coverage. The largest of the three is taken
  // because subpixel smoothing can give them different values.
  for (size_t i = 0; i < count; ++i)
    out->coverage[i] = std::max({rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]});
  return true;
}

// Runs work on the GUI thread (at once when already there).
bool RunOnGui(const std::function<void()>& work) {
  if (wxTheApp && wxIsMainThread() && qmgui::ToolkitRunning()) {
    work();
    return true;
  }
  return qmgui::RunOnGuiThread(work);
}

uint32_t Blend(COLORREF fg, COLORREF bg, unsigned a) {
  // Adding 127 rounds to the nearest value: a = 0 gives exactly b and a = 255 exactly f. Black on
  // white at a = 128 gives 32512 / 255, which is 127.
  auto channel = [a](unsigned f, unsigned b) { return (b * (255 - a) + f * a + 127) / 255; };
  const unsigned r = channel(fg & 0xFF, bg & 0xFF);
  const unsigned g = channel((fg >> 8) & 0xFF, (bg >> 8) & 0xFF);
  const unsigned b = channel((fg >> 16) & 0xFF, (bg >> 16) & 0xFF);
  // A COLORREF holds red in its lowest byte, while the pixels hold blue there, so the two swap:
  // 0x000000FF, pure red, becomes 0x00FF0000.
  return (r << 16) | (g << 8) | b;  // 0x00RRGGBB: bytes B, G, R, 0
}

std::atomic<uintptr_t> g_nextMemoryDc{0};

}  // namespace

BOOL CFont::CreateFontIndirect(const LOGFONT* font) {
  // A second font would overwrite the handle of the first and lose it, so the call is refused.
  if (m_hObject || !font) {
    Log(font ? "CFont::CreateFontIndirect: the object already holds a font\n"
             : "CFont::CreateFontIndirect: no font description\n");
    return FALSE;
  }
  m_hObject = ::CreateFontIndirect(font);
  return m_hObject != nullptr;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  if (!dc || !dc->GetSafeHdc()) {
    Log("CBitmap::CreateCompatibleBitmap: no device context\n");
    return FALSE;
  }
  // The depth is fixed at 32 bits whatever `dc` is, which is the only depth DrawText accepts.
  return CreateBitmap(width, height, 1, 32, nullptr);
}

CDC::CDC() : m_selectedFont(&m_stockFont), m_selectedBitmap(&m_stockBitmap) {}

CDC::~CDC() {
  if (m_memory) DeleteDC();
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  (void)dc;  // every device here has 32-bit pixels
  if (m_hDC) {
    Log("CDC::CreateCompatibleDC: the object already holds a device context\n");
    return FALSE;
  }
  m_memory = true;
  // The handle is a made-up, nonzero number: the first is 0x1C, the next 0x2C. It stands for no
  // system object, so code must test m_memory before passing m_hDC to a system call, as DrawText
  // does. The atomic counter keeps the numbers distinct across threads.
  m_hDC = reinterpret_cast<HDC>((++g_nextMemoryDc) << 4 | 0xC);
  m_font = nullptr;
  m_bitmap = nullptr;
  m_selectedFont = &m_stockFont;
  m_selectedBitmap = &m_stockBitmap;
  m_textColor = RGB(0, 0, 0);
  m_bkColor = RGB(255, 255, 255);
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (!m_memory || !m_hDC) return FALSE;
  m_memory = false;
  m_hDC = nullptr;
  m_font = nullptr;
  m_bitmap = nullptr;
  m_selectedFont = &m_stockFont;
  m_selectedBitmap = &m_stockBitmap;
  return TRUE;
}

CFont* CDC::SelectObject(CFont* font) {
  if (!m_hDC || !font) return nullptr;
  // The stock font is let through without a handle so that a caller can restore what an earlier
  // call returned. m_font is then null, and DrawText uses the default font.
  if (font != &m_stockFont && !font->GetSafeHandle()) {
    Log("CDC::SelectObject: the font object holds no font\n");
    return nullptr;
  }
  CFont* before = m_selectedFont;
  m_selectedFont = font;
  m_font = static_cast<HFONT>(font->GetSafeHandle());
  return before;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  if (!m_hDC || !bitmap || !m_memory) {
    if (m_hDC && bitmap && !m_memory) Log("CDC::SelectObject: a bitmap goes into a memory device context only\n");
    return nullptr;
  }
  if (bitmap != &m_stockBitmap && !bitmap->GetSafeHandle()) {
    Log("CDC::SelectObject: the bitmap object holds no bitmap\n");
    return nullptr;
  }
  CBitmap* before = m_selectedBitmap;
  m_selectedBitmap = bitmap;
  m_bitmap = static_cast<HBITMAP>(bitmap->GetSafeHandle());
  return before;
}

COLORREF CDC::SetTextColor(COLORREF color) {
  const COLORREF before = m_textColor;
  // The top byte is dropped, so only the 24 colour bits are stored and returned later.
  m_textColor = color & 0xFFFFFF;
  return before;
}

COLORREF CDC::SetBkColor(COLORREF color) {
  const COLORREF before = m_bkColor;
  m_bkColor = color & 0xFFFFFF;
  return before;
}

BOOL CDC::TextOut(int x, int y, const CString& text) {
  return DrawText(x, y, std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()))) ? TRUE : FALSE;
}

BOOL CDC::TextOut(int x, int y, const wchar_t* text, int count) {
  if (!text) return FALSE;
  // A negative count means the text ends at its terminator; otherwise exactly `count` characters
  // are read.
  const size_t n = count < 0 ? std::wcslen(text) : static_cast<size_t>(count);
  return DrawText(x, y, std::wstring(text, n)) ? TRUE : FALSE;
}

BOOL CDC::TextOut(int x, int y, const char* gbk, int count) {
  if (!gbk) return FALSE;
  // The count is in bytes and not characters, so a two-byte GBK character takes 2 of it.
  const size_t n = count < 0 ? std::strlen(gbk) : static_cast<size_t>(count);
  return DrawText(x, y, qmwin::FromGbk(gbk, n)) ? TRUE : FALSE;
}

bool CDC::DrawText(int x, int y, const std::wstring& text) {
  if (!m_hDC) {
    Log("CDC::TextOut: no device context\n");
    return false;
  }
  if (m_memory && !m_bitmap) {
    Log("CDC::TextOut: no bitmap is selected into the memory device context\n");
    return false;
  }
  BITMAP target{};
  if (m_memory && (::GetObject(m_bitmap, sizeof(target), &target) != sizeof(BITMAP) || target.bmBitsPixel != 32)) {
    Log("CDC::TextOut: text is drawn into 32-bit bitmaps only\n");
    return false;
  }
  // Empty text succeeds only after the target checks, so a missing context or bitmap is still
  // reported.
  if (text.empty()) return true;

  FontRequest request;
  if (m_font) {
    request.isDefault = false;
    // The description is copied out here, so the work on the GUI thread uses plain values and not
    // the font handle.
    if (!qmwin::FontDescription(m_font, &request.description)) {
      Log("CDC::TextOut: the selected font has been deleted\n");
      return false;
    }
  }
  TextBlock block;
  bool ok = false;
  // The work writes to `ok` and `block` by reference, and both are read right after, so RunOnGui
  // must not return true before the work has finished.
  if (!RunOnGui([&] { ok = Rasterise(request, text, &block); })) {
    Log("CDC::TextOut: the GUI toolkit is not running\n");
    return false;
  }
  if (!ok) {
    Log("CDC::TextOut: the text could not be laid out\n");
    return false;
  }
  if (block.width == 0) return true;

  std::vector<uint32_t> pixels(block.coverage.size());
  // Pixels with coverage 0 take the background colour, so the whole text cell is painted over and
  // not just the glyphs.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = Blend(m_textColor, m_bkColor, block.coverage[i]);

  if (!m_memory) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = block.width;
    // A negative height marks the rows as top line first, the order Rasterise delivers them in.
    info.bmiHeader.biHeight = -block.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Lines outside the client area are clipped, and 0 drawn lines is no fault.
    ::SetDIBitsToDevice(m_hDC, x, y, static_cast<DWORD>(block.width), static_cast<DWORD>(block.height), 0, 0, 0,
                        static_cast<UINT>(block.height), pixels.data(), &info, DIB_RGB_COLORS);
    return true;
  }

  // The bitmap's pixels: rows of bmWidthBytes (= 4 x width) bytes, top line first.
  const size_t bytes = static_cast<size_t>(target.bmWidthBytes) * target.bmHeight;
  std::vector<uint32_t> bits(bytes / 4);
  // The whole bitmap is read, patched and written back, so pixels outside the text keep their
  // values.
  if (static_cast<size_t>(::GetBitmapBits(m_bitmap, static_cast<LONG>(bytes), bits.data())) != bytes) return false;
  // Clips the text cell to the bitmap. With x = -3 and a block 10 wide, columns 0 to 6 are written
  // and column 0 takes source column 3. The 64-bit sums cannot overflow for x near the int limit,
  // and a cell wholly outside leaves the loops empty.
  const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
  const int64_t x1 = std::min<int64_t>(target.bmWidth, static_cast<int64_t>(x) + block.width);
  const int64_t y1 = std::min<int64_t>(target.bmHeight, static_cast<int64_t>(y) + block.height);
  for (int64_t row = y0; row < y1; ++row)
    for (int64_t col = x0; col < x1; ++col)
      bits[static_cast<size_t>(row * target.bmWidth + col)] =
          pixels[static_cast<size_t>((row - y) * block.width + (col - x))];
  return ::SetBitmapBits(m_bitmap, static_cast<DWORD>(bytes), bits.data()) == static_cast<LONG>(bytes);
}

bool CDC::AttachWindow(HWND window) {
  // On failure m_hDC stays null, so later drawing calls fail with a log line instead of reaching
  // the system.
  m_hDC = ::GetDC(window);
  if (!m_hDC) return false;
  m_window = window;
  return true;
}

void CDC::ReleaseWindow() {
  if (m_window && m_hDC) ::ReleaseDC(m_window, m_hDC);
  m_window = nullptr;
  m_hDC = nullptr;
}

CClientDC::CClientDC(HWND window) {
  if (!AttachWindow(window)) Log("CClientDC: not a window\n");
}

CClientDC::~CClientDC() { ReleaseWindow(); }

namespace qmgui {

std::string InstalledFaceFor(const std::string& face) {
  std::string out;
  // The result stays empty when the work could not run on the GUI thread.
  RunOnGui([&] { out = ResolveFace(wxString::FromUTF8(face.c_str())).ToStdString(wxConvUTF8); });
  return out;
}

}  // namespace qmgui
