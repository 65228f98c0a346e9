// Device bitmaps without a screen, and the beep. A bitmap is a block of pixels
// kept in memory behind a GDI handle, so that code which makes a bitmap from
// pixels and reads them back runs as it does on a desktop. The GUI layer shows
// such bitmaps in its windows.
#pragma once

#include <cstddef>

#include "platform/win/WinTypes.h"

struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;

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
// With a BITMAP of size bytes, fills it and returns sizeof(BITMAP); 0 on failure.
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

class CBitmap : public CGdiObject {
 public:
  // Fails (FALSE) while the object holds a bitmap.
  BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
  int GetBitmap(BITMAP* out) const;
  DWORD GetBitmapBits(DWORD bytes, LPVOID bits) const;
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

namespace qmwin {
// Live bitmaps of this process and beeps so far (for tests).
size_t GdiObjectCount();
size_t BeepCount();
}  // namespace qmwin
