// Windows and device contexts for preview output.
//
// A window handle (HWND) is an opaque number issued by this layer; it names a
// window record that holds the client size, the screen origin of the client
// area and the latest picture drawn into it (32-bit BGRX words, top row
// first). Every call looks the handle up, so a stale or made-up handle is
// refused, never dereferenced.
//
// Drawing goes through a device context: GetDC starts from the picture the
// window holds, SetDIBitsToDevice draws into it, ReleaseDC publishes the
// result as the window's latest picture. Drawing threads never call the
// toolkit: a front end (the wxWidgets one in GuiToolkit.h) is told that a new
// picture is there and shows the latest one on its own GUI thread. Without a
// front end, windows live in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/WinTypes.h"

struct POINT {
  LONG x;
  LONG y;
};
typedef POINT* LPPOINT;

struct HDC__;
typedef HDC__* HDC;

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  DWORD biSize;  // 40
  LONG biWidth;
  LONG biHeight;  // negative: rows top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap information header is 40 bytes");

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

BOOL IsWindow(HWND window);
// (0, 0, client width, client height); FALSE for an unknown window or null rect.
BOOL GetClientRect(HWND window, LPRECT rect);
// Adds the screen origin of the window's client area.
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL OffsetRect(LPRECT rect, int dx, int dy);

// NULL for an unknown window. Every context must be given back with ReleaseDC.
HDC GetDC(HWND window);
// 1 when the context was released (its drawing becomes the window's picture), 0 otherwise.
int ReleaseDC(HWND window, HDC dc);
// Draws lines of an uncompressed 32-bit bitmap (top-down or bottom-up) at
// (xDest, yDest), the part outside the client area clipped. Returns the number
// of lines drawn, 0 on a bad context, bitmap or format.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT colorUse);

namespace qmgui {

// Makes a window whose client area is clientWidth x clientHeight at screen
// position (screenX, screenY); NULL for a size not above zero or above 8192.
HWND CreateWindowHandle(const char* title, int screenX, int screenY, int clientWidth, int clientHeight);
BOOL DestroyWindowHandle(HWND window);
// Moves and resizes the client area; the picture is kept (cut or padded with black).
BOOL SetWindowGeometry(HWND window, int screenX, int screenY, int clientWidth, int clientHeight);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // width * height BGRX words, top row first
  uint64_t serial = 0;           // 1 for the first published picture, then counting
};
// The latest picture of the window; false for an unknown window.
bool LatestPicture(HWND window, Picture* out);
size_t WindowCount();
// Device contexts not yet released (for tests).
size_t OpenDcCount();
// GetDC calls so far, known window or not (for tests).
uint64_t GetDcCalls();

// A toolkit front end. Its calls come from any thread and must only post work
// to the GUI thread; they are made without the layer's lock held.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void WindowCreated(HWND window) = 0;
  virtual void WindowDestroyed(HWND window) = 0;
  virtual void WindowChanged(HWND window) = 0;  // geometry
  virtual void PictureReady(HWND window) = 0;
};
// Installs (or with nullptr removes) the front end; returns the earlier one.
Presenter* SetPresenter(Presenter* presenter);
// All live windows (a front end that starts late creates their frames).
std::vector<HWND> Windows();
// The front end reports where the client area really is on the screen.
void NoteScreenOrigin(HWND window, int screenX, int screenY);
// The front end reports the serial of the picture it has put on the screen.
void NotePictureShown(HWND window, uint64_t serial);
// Serial of the picture last put on the screen (0: none, or no front end).
uint64_t ShownSerial(HWND window);
// Geometry as stored; false for an unknown window.
bool WindowGeometry(HWND window, int* screenX, int* screenY, int* clientWidth, int* clientHeight);

// Windows of the MFC-shaped layer (AfxWin.h) take their handles from the same
// registry. Their record also names the owning thread, the CWnd, the parent
// and the control id; they get no preview frame (the layer makes their
// widgets), and their picture is the backing picture the layer's paint shows.
struct LayerWindow {
  DWORD ownerThread = 0;
  void* object = nullptr;  // the CWnd
  HWND parent = nullptr;
  int controlId = 0;
  uint32_t background = 0;  // BGRX of a new or grown part of the picture
};
HWND RegisterLayerWindow(const LayerWindow& info, int clientWidth, int clientHeight);
// false for a handle that is not a live window of the layer.
bool FindLayerWindow(HWND window, LayerWindow* info);
bool SetLayerControlId(HWND window, int controlId);
// The live layer windows whose parent is `parent`, in the order they were made.
std::vector<HWND> LayerChildren(HWND parent);
// The layer windows owned by a thread, in the order they were made.
std::vector<HWND> LayerWindowsOf(DWORD ownerThread);
// The toolkit reports a new client size (the picture is cut or padded with black).
void NoteClientSize(HWND window, int clientWidth, int clientHeight);

}  // namespace qmgui
