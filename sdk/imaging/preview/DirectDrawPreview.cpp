/*
 * Shows pictures in a window through DirectDraw: each one is copied into an off-screen surface,
 * which is then blitted to the primary surface. Create has to succeed first, then AttachWindow,
 * before ShowFrame can draw. ShowFrame deals with lost surfaces itself: it restores them or goes
 * through Recreate, which runs Create and AttachWindow again with the stored format, size and
 * window. The ready flag and the re-creation count tie these calls together, so a display that
 * keeps failing ends in a not-ready object instead of endless retries.
 */
#include "sdk/imaging/preview/DirectDrawPreview.h"

#include <cstring>

#include "platform/gui/Gui.h"
#include "sdk/imaging/ops/VideoImageOps.h"

CDirectDrawPreview::CDirectDrawPreview()
    : m_pDirectDraw(nullptr), m_pPrimary(nullptr), m_pOffscreen(nullptr), m_hWindow(nullptr), m_bReady(0),
      m_nRecreations(0), m_nFormat(0), m_nWidth(0), m_nHeight(0), m_rcClient{0, 0, 0, 0} {}

CDirectDrawPreview::~CDirectDrawPreview() { ReleaseObjects(); }

void CDirectDrawPreview::ReleaseObjects()
{
    if (m_pOffscreen) {
        m_pOffscreen->Release();
        m_pOffscreen = nullptr;
    }
    if (m_pPrimary) {
        m_pPrimary->Release();
        m_pPrimary = nullptr;
    }
    if (m_pDirectDraw) {
        m_pDirectDraw->Release();
        m_pDirectDraw = nullptr;
    }
    m_bReady = 0;
}

int CDirectDrawPreview::Create(int format, int width, int height)
{
    // ReleaseObjects rather than Release, because Recreate still needs the window and the count
    // after this call. A failure further down leaves the objects made so far in place with the
    // flag at 0; the next Create or the destructor frees them.
    ReleaseObjects();
    if ((format != kFormatYuy2 && format != kFormatPrimary) || width <= 0 || height <= 0) return 0;
    // The YUY2 surface is 16 pixels narrower and 8 lines lower than the picture, so these sizes
    // would leave nothing to create.
    if (format == kFormatYuy2 && (width <= 16 || height <= 8)) return 0;

    void* object = nullptr;
    if (FAILED(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr))) return 0;
    m_pDirectDraw = static_cast<IDirectDraw7*>(object);
    if (FAILED(m_pDirectDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) return 0;

    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(m_pDirectDraw->CreateSurface(&desc, &m_pPrimary, nullptr))) return 0;

    m_nFormat = format;
    m_nWidth = width;
    m_nHeight = height;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    if (format == kFormatYuy2) {
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = static_cast<DWORD>(width - 16);
        desc.dwHeight = static_cast<DWORD>(height - 8);
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = kFourccYuy2;
        desc.ddpfPixelFormat.dwRGBBitCount = 16;
    } else {
        // With no pixel format given, the surface takes that of the primary.
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = static_cast<DWORD>(width);
        desc.dwHeight = static_cast<DWORD>(height);
    }
    if (FAILED(m_pDirectDraw->CreateSurface(&desc, &m_pOffscreen, nullptr))) return 0;
    m_bReady = 1;
    return 1;
}

int CDirectDrawPreview::Release()
{
    ReleaseObjects();
    m_hWindow = nullptr;
    m_nRecreations = 0;
    return 1;
}

int CDirectDrawPreview::AttachWindow(HWND window)
{
    if (!m_pDirectDraw || !m_pPrimary || !window) return 0;
    IDirectDrawClipper* clipper = nullptr;
    if (FAILED(m_pDirectDraw->CreateClipper(0, &clipper, nullptr))) return 0;
    RECT client{};
    const bool bound = SUCCEEDED(clipper->SetHWnd(0, window)) && SUCCEEDED(m_pPrimary->SetClipper(clipper)) &&
                       GetClientRect(window, &client);
    // SetClipper holds its own reference, so the primary keeps the clipper alive after this
    // release.
    clipper->Release();
    if (!bound) return 0;
    m_hWindow = window;
    m_rcClient = client;
    return 1;
}

int CDirectDrawPreview::IsReady() const
{
    return (m_pDirectDraw && m_pPrimary && m_pOffscreen && m_bReady) ? 1 : 0;
}

int CDirectDrawPreview::Recreate(int format, int width, int height)
{
    // Successful re-creations are counted and a shown frame resets the count, so the twelfth in a
    // row is refused.
    if (m_nRecreations >= kMaxRecreations) {
        m_bReady = 0;
        return 0;
    }
    if (Create(format, width, height) && AttachWindow(m_hWindow)) {
        ++m_nRecreations;
        return 1;
    }
    m_bReady = 0;
    return 0;
}

int CDirectDrawPreview::ShowFrame(HWND /*window*/, const uint8_t* picture, int x, int y, int width, int height)
{
    if (!m_hWindow) return 0;
    // A released object, or one that gave up re-creating, has nothing to show with.
    if (!IsReady() || !picture) return 0;

    // Blits to the primary use screen coordinates. The origin is looked up for each frame, so a
    // moved window is followed, while the client size stays the one AttachWindow stored.
    RECT client = m_rcClient;
    POINT origin{0, 0};
    if (!ClientToScreen(m_hWindow, &origin)) return 0;
    OffsetRect(&client, origin.x, origin.y);
    const int64_t clientWidth = static_cast<int64_t>(client.right) - client.left;
    const int64_t clientHeight = static_cast<int64_t>(client.bottom) - client.top;
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= clientWidth || y >= clientHeight ||
        static_cast<int64_t>(x) + width > clientWidth || static_cast<int64_t>(y) + height > clientHeight)
        return 0;
    RECT target{client.left + x, client.top + y, client.left + x + width, client.top + y + height};

    if (m_pOffscreen->IsLost() == DDERR_SURFACELOST) {
        if (FAILED(m_pOffscreen->Restore())) return Recreate(m_nFormat, m_nWidth, m_nHeight);
        // Restore brings back the surface's memory but not its contents, so this picture is
        // skipped and the next call draws.
        return 1;
    }

    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    if (FAILED(m_pOffscreen->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)))
        return Recreate(m_nFormat, m_nWidth, m_nHeight);
    CVideoImageOps ops;
    int copied;
    if (m_nFormat == kFormatYuy2) {
        // Skips 4 lines and 8 pixels at 2 bytes each. For 720 x 576 the source starts at byte 4 *
        // 1440 + 16 = 5776 and gives 568 lines of 1408 bytes, which is 704 pixels, the surface's
        // width.
        copied = ops.Deinterlace3Line(static_cast<uint8_t*>(desc.lpSurface),
                                      picture + static_cast<size_t>(4) * m_nWidth * 2 + 16, m_nWidth * 2,
                                      desc.lPitch, m_nWidth * 2 - 32, m_nHeight - 8);
    } else {
        copied = ops.CopyRows32(static_cast<uint8_t*>(desc.lpSurface), desc.lPitch, picture, m_nWidth * 4, m_nWidth,
                                m_nHeight);
    }
    // Unlocked before the copy's result is looked at, so a refused picture does not leave the
    // surface locked.
    if (FAILED(m_pOffscreen->Unlock(nullptr))) return Recreate(m_nFormat, m_nWidth, m_nHeight);
    if (!copied) return 0;  // a frame the filter cannot take (width not a multiple of 8)

    if (m_pPrimary->IsLost() == DDERR_SURFACELOST) {
        if (FAILED(m_pPrimary->Restore())) return Recreate(m_nFormat, m_nWidth, m_nHeight);
        return 1;
    }
    if (FAILED(m_pPrimary->Blt(&target, m_pOffscreen, nullptr, DDBLT_WAIT, nullptr)))
        return Recreate(m_nFormat, m_nWidth, m_nHeight);
    m_nRecreations = 0;
    return 1;
}
