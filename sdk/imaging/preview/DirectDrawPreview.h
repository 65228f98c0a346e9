#pragma once
// The DirectDraw surfaces of one preview window: a primary surface and an
// off-screen surface into which each preview picture is copied before it is
// blitted into the window. Format 1 keeps YUY2 pictures cropped by 8 pixels
// left and right and 4 lines top and bottom, format 2 32-bit pictures.
//
// The surfaces are kept in memory; showing them on a screen is the GUI
// layer's part, so ShowFrame stops at the off-screen copy.

#include <cstdint>
#include <vector>

#include "platform/win/WinTypes.h"

class CDirectDrawPreview {
public:
    CDirectDrawPreview();
    ~CDirectDrawPreview();
    CDirectDrawPreview(const CDirectDrawPreview&) = delete;
    CDirectDrawPreview& operator=(const CDirectDrawPreview&) = delete;

    static constexpr int kFormatYuy2 = 1;
    static constexpr int kFormatPrimary = 2;

    // Releases the surfaces of an earlier Create, then makes the object and
    // both surfaces; 1 (ready) or 0.
    int Create(int format, int width, int height);
    // Releases both surfaces and the object; clears the ready flag.
    int Release();
    // Attaches the surfaces to the window; 0 without surfaces or window.
    int AttachWindow(HWND window);
    // 1 when the object, both surfaces and the ready flag are set.
    int IsReady() const;
    // Copies the picture (Create's width x height, 4:2:2 for format 1,
    // 32-bit for format 2) into the off-screen surface and shows it in the
    // window rectangle; 0 when not ready or without a picture.
    int ShowFrame(HWND window, const uint8_t* picture, int x, int y, int width, int height);

    // The off-screen surface and its geometry (rows of pitch bytes).
    const uint8_t* SurfaceBits() const { return m_offscreen.empty() ? nullptr : m_offscreen.data(); }
    int SurfaceWidth() const { return m_nSurfaceWidth; }
    int SurfaceHeight() const { return m_nSurfaceHeight; }
    int SurfacePitch() const { return m_nSurfacePitch; }

    int m_nFormat;
    int m_nWidth;
    int m_nHeight;
    int m_bHasObject;
    int m_bHasPrimary;
    HWND m_hWindow;
    int m_bReady;
    // Where the last picture was shown in the window.
    int m_nShowX;
    int m_nShowY;
    int m_nShowWidth;
    int m_nShowHeight;
    uint32_t m_nFramesShown;

private:
    int m_nSurfaceWidth;
    int m_nSurfaceHeight;
    int m_nSurfacePitch;
    std::vector<uint8_t> m_offscreen;
};
