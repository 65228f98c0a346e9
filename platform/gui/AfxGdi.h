// Device contexts, fonts and bitmaps of the MFC-shaped GUI layer.
//
// A CDC draws either into a window or into a bitmap:
// - CClientDC and CPaintDC draw into the window's backing image (the picture
//   of the window record, platform/gui/Gui.h); the toolkit shows the latest
//   one. They may be used on any thread.
// - A memory DC (CreateCompatibleDC) draws into the 32-bit bitmap selected
//   into it; its pixels are read back with GetBitmapBits (top line first,
//   0x00RRGGBB words).
//
// Text is laid out and rasterised by the toolkit on its GUI thread (the call
// waits for it), always on an opaque background: the whole cell of the text
// is filled with the background colour, so a shorter text padded with blanks
// covers a longer one. Narrow text is code page 936 (GBK) bytes, wide text
// (CString) is Unicode. Drawing needs the toolkit to be running
// (qmgui::StartToolkit); without it TextOut fails with a log line.
#pragma once

#include <string>

#include "platform/gui/Gui.h"
#include "platform/win/Afx.h"
#include "platform/win/Gdi.h"

class CWnd;

class CFont : public CGdiObject {
 public:
  // Fails (FALSE) for a NULL description or while the object holds a font.
  BOOL CreateFontIndirect(const LOGFONT* font);
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CDC {
 public:
  CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  virtual ~CDC();

  HDC GetSafeHdc() const { return m_hDC; }

  // A memory DC with the formats of dc (NULL: the screen): default font,
  // black text on white, no bitmap until one is selected.
  BOOL CreateCompatibleDC(CDC* dc);
  // Ends a memory DC (the selected objects stay with their owners).
  BOOL DeleteDC();

  // Each returns the object selected before (the DC's own stock object at
  // first, which can be selected back), NULL when the object holds nothing
  // or (bitmap) the DC is not a memory DC.
  CFont* SelectObject(CFont* font);
  CBitmap* SelectObject(CBitmap* bitmap);

  // Both return the colour set before.
  COLORREF SetTextColor(COLORREF color);
  COLORREF SetBkColor(COLORREF color);
  // Extra spacing between characters in pixels; this layer always draws with none.
  int GetTextCharacterExtra() const { return 0; }

  // Draws text with the top-left corner of its cell at (x, y).
  BOOL TextOut(int x, int y, const CString& text);
  BOOL TextOut(int x, int y, const wchar_t* text, int count);
  // count bytes of code page 936 text (-1: up to the terminating zero).
  BOOL TextOut(int x, int y, const char* gbk, int count);

  HDC m_hDC = nullptr;

 protected:
  // Window DCs: a context of the window's backing image (Gui.h's GetDC),
  // given back (and so shown) by ReleaseWindow.
  bool AttachWindow(HWND window);
  void ReleaseWindow();

 private:
  bool DrawText(int x, int y, const std::wstring& text);

  HWND m_window = nullptr;  // window DCs
  bool m_memory = false;    // memory DCs
  HFONT m_font = nullptr;   // nullptr: the default font
  HBITMAP m_bitmap = nullptr;
  CFont* m_selectedFont;
  CBitmap* m_selectedBitmap;
  CFont m_stockFont;      // stands for the default font
  CBitmap m_stockBitmap;  // stands for "no bitmap"
  COLORREF m_textColor = RGB(0, 0, 0);
  COLORREF m_bkColor = RGB(255, 255, 255);
};

// A DC of a window's client area.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* window);
  // For windows of Gui.h that have no CWnd (preview windows).
  explicit CClientDC(HWND window);
  ~CClientDC() override;
};

// The DC of a paint handler: the client area of the window being painted.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
};

namespace qmgui {

// The installed face that draws a font description's face (given as UTF-8):
// the face itself when it is installed, else a CJK-capable installed face.
// Runs on the GUI thread; "" when the toolkit is not running.
std::string InstalledFaceFor(const std::string& face);

}  // namespace qmgui
