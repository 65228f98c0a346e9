#pragma once
// The DirectDraw surfaces of one preview window: the DirectDraw object, the
// primary surface with a clipper bound to the window, and an off-screen
// surface into which each picture is copied before it is stretched into the
// window. Format 1 shows 4:2:2 frames through a YUY2 surface (filtered with
// the three-line deinterlace and cropped by 8 pixels left and right and 4
// lines top and bottom), format 2 32-bit pictures through a surface in the
// screen's format.
//
// The object has no lock; its owner serialises the calls.

#include <cstdint>

#include "platform/ddraw/DDraw.h"
#include "platform/win/WinTypes.h"

class CDirectDrawPreview {
public:
    CDirectDrawPreview();
    ~CDirectDrawPreview();
    CDirectDrawPreview(const CDirectDrawPreview&) = delete;
    CDirectDrawPreview& operator=(const CDirectDrawPreview&) = delete;

    static constexpr int kFormatYuy2 = 1;
    static constexpr int kFormatPrimary = 2;
    // Re-creations allowed in a row without a successful show in between.
    static constexpr uint32_t kMaxRecreations = 11;

    // Releases what an earlier Create made, then makes the object and both
    // surfaces; 1 with the ready flag set, else 0 with it cleared.
    int Create(int format, int width, int height);
    // Releases the surfaces and the object, clears the ready flag, the window
    // and the re-creation count; 1.
    int Release();
    // Binds the primary surface to the window through a clipper and stores
    // the window's client rectangle; 0 without object or primary surface, or
    // when a clipper step fails.
    int AttachWindow(HWND window);
    // 1 when the object, both surfaces and the ready flag are all set.
    int IsReady() const;
    // Copies the picture (Create's width x height) into the off-screen
    // surface and stretches it into the rectangle (x, y, width, height) of the
    // attached window's client area (the window argument is not read). 1 when
    // shown, or when a lost surface was restored or the object re-created;
    // 0 otherwise.
    int ShowFrame(HWND window, const uint8_t* picture, int x, int y, int width, int height);
    // Creates the object again and binds it to the stored window; counts the
    // re-creations and refuses (0, not ready) after kMaxRecreations in a row.
    int Recreate(int format, int width, int height);

    // For tests: the surfaces (not referenced for the caller) and the count.
    IDirectDrawSurface7* OffscreenSurface() const { return m_pOffscreen; }
    IDirectDrawSurface7* PrimarySurface() const { return m_pPrimary; }
    uint32_t RecreationCount() const { return m_nRecreations; }
    HWND Window() const { return m_hWindow; }

private:
    void ReleaseObjects();

    IDirectDraw7* m_pDirectDraw;
    IDirectDrawSurface7* m_pPrimary;
    IDirectDrawSurface7* m_pOffscreen;
    HWND m_hWindow;
    int m_bReady;
    uint32_t m_nRecreations;
    int m_nFormat;
    int m_nWidth;
    int m_nHeight;
    RECT m_rcClient;
};
