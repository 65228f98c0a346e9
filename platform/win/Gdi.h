// Device bitmaps and font objects without a screen, and the beep. A bitmap is a block of pixels
// kept in memory behind a GDI handle, so that code which makes a bitmap from
// pixels and reads them back runs as it does on a desktop. The GUI layer shows
// such bitmaps in its windows.
#pragma once

#include <cstddef>

#include "platform/win/WinTypes.h"

struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;

struct HFONT__;
typedef HFONT__* HFONT;

// 0x00BBGGRR, as GDI takes colours.
typedef DWORD COLORREF;
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

inline constexpr int LF_FACESIZE = 32;
// A font description. The face name is code page 936 (GBK) text; of the
// rest, the text drawing of the GUI layer uses height, width and weight.
struct LOGFONT {
  LONG lfHeight;  // above 0: cell height in pixels; below 0: character height; 0: default
  LONG lfWidth;   // average character width in pixels; 0: from the height
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;  // 0: normal (400); 1 to 1000
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONT* LPLOGFONT;

struct BITMAP {
  LONG bmType;        // 0
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;  // bytes of one row, a multiple of 2
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;      // NULL: the pixels are reached through GetBitmapBits
};

// One plane of 1, 4, 8, 16, 24 or 32 bits per pixel; bits (rows of
// bmWidthBytes bytes, top row first) may be NULL for a zeroed bitmap. NULL
// for a size that is not above zero or a bitmap that cannot be allocated.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// Copies up to bytes bytes of the pixels; returns the number copied (0 on failure).
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, LPVOID bits);
// Copies up to bytes bytes into the pixels; returns the number copied (0 on failure).
LONG SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* bits);
// A font object holding the description; NULL for a NULL description.
HFONT CreateFontIndirect(const LOGFONT* font);
// With a BITMAP (bitmap) or LOGFONT (font) of size bytes, fills it and returns
// the size of that record; with out NULL returns the size needed; 0 on failure.
int GetObject(HGDIOBJ object, int size, LPVOID out);
BOOL DeleteObject(HGDIOBJ object);

// The system's default beep: one line of debugger output.
BOOL MessageBeep(UINT type);

// MFC-style wrappers: the object deletes its bitmap when it is destroyed.
class CGdiObject {
 public:
  CGdiObject() = default;
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  virtual ~CGdiObject() { DeleteObject(); }
  BOOL DeleteObject();
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  HGDIOBJ m_hObject = nullptr;
};

class CDC;
class CBitmap : public CGdiObject {
 public:
  // Fails (FALSE) while the object holds a bitmap.
  BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
  // A zeroed (black) bitmap in the format of the device context: 32 bits per
  // pixel, as every device here is. Defined by the GUI layer (AfxGdi.cpp).
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  int GetBitmap(BITMAP* out) const;
  DWORD GetBitmapBits(DWORD bytes, LPVOID bits) const;
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

namespace qmwin {
// The description of a font object; false for anything else.
bool FontDescription(HFONT font, LOGFONT* out);
// Live bitmaps and fonts of this process and beeps so far (for tests).
size_t GdiObjectCount();
size_t BeepCount();
}  // namespace qmwin
