// Window output of 32-bit pictures through the window's device context.
#include "platform/gui/Gui.h"
#include "sdk/imaging/ops/VideoImageOps.h"

int CVideoImageOps::DrawToWindow(HWND hWnd, const uint8_t* pPicture, int x, int y, int width, int height) {
    if (!hWnd || !pPicture || width <= 0 || height <= 0) return 0;
    HDC dc = GetDC(hWnd);
    if (!dc) return 0;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // The pixels go out one to one, without scaling. The call is given no pitch, so the picture
    // must hold height rows of exactly width * 4 bytes, top row first: width 100 starts a new row
    // every 400 bytes.
    SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), pPicture, &info, DIB_RGB_COLORS);
    ReleaseDC(hWnd, dc);
    return 1;
}
