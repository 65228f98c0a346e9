#include "sdk/imaging/preview/DirectDrawPreview.h"

#include <cstring>
#include <new>

namespace {
// The largest preview picture the surfaces take (a full HD frame).
constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1088;
}  // namespace

CDirectDrawPreview::CDirectDrawPreview()
    : m_nFormat(0), m_nWidth(0), m_nHeight(0), m_bHasObject(0), m_bHasPrimary(0), m_hWindow(nullptr),
      m_bReady(0), m_nShowX(0), m_nShowY(0), m_nShowWidth(0), m_nShowHeight(0), m_nFramesShown(0),
      m_nSurfaceWidth(0), m_nSurfaceHeight(0), m_nSurfacePitch(0) {}

CDirectDrawPreview::~CDirectDrawPreview() { Release(); }

int CDirectDrawPreview::Create(int format, int width, int height)
{
    Release();
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    int bytesPerPixel = 0;
    if (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight) return 0;
    if (format == kFormatYuy2) {
        surfaceWidth = width - 16;
        surfaceHeight = height - 8;
        bytesPerPixel = 2;
    } else if (format == kFormatPrimary) {
        surfaceWidth = width;
        surfaceHeight = height;
        bytesPerPixel = 4;
    } else {
        return 0;
    }
    if (surfaceWidth <= 0 || surfaceHeight <= 0) return 0;
    m_bHasObject = 1;
    m_bHasPrimary = 1;
    try {
        m_offscreen.assign(static_cast<size_t>(surfaceWidth) * bytesPerPixel * surfaceHeight, 0);
    } catch (const std::bad_alloc&) {
        Release();
        return 0;
    }
    m_nFormat = format;
    m_nWidth = width;
    m_nHeight = height;
    m_nSurfaceWidth = surfaceWidth;
    m_nSurfaceHeight = surfaceHeight;
    m_nSurfacePitch = surfaceWidth * bytesPerPixel;
    m_bReady = 1;
    return 1;
}

int CDirectDrawPreview::Release()
{
    std::vector<uint8_t>().swap(m_offscreen);
    m_bHasPrimary = 0;
    m_bHasObject = 0;
    m_bReady = 0;
    m_hWindow = nullptr;
    m_nFormat = 0;
    m_nWidth = 0;
    m_nHeight = 0;
    m_nSurfaceWidth = 0;
    m_nSurfaceHeight = 0;
    m_nSurfacePitch = 0;
    return 1;
}

int CDirectDrawPreview::AttachWindow(HWND window)
{
    if (!window || !m_bHasObject || !m_bHasPrimary || m_offscreen.empty()) return 0;
    m_hWindow = window;
    return 1;
}

int CDirectDrawPreview::IsReady() const
{
    return (m_bHasObject && m_bHasPrimary && !m_offscreen.empty() && m_bReady) ? 1 : 0;
}

int CDirectDrawPreview::ShowFrame(HWND window, const uint8_t* picture, int x, int y, int width, int height)
{
    if (!IsReady() || !picture || width <= 0 || height <= 0) return 0;
    if (m_nFormat == kFormatYuy2) {
        // Crop 8 pixels left and right, 4 lines top and bottom.
        const int sourcePitch = m_nWidth * 2;
        for (int row = 0; row < m_nSurfaceHeight; ++row)
            std::memcpy(m_offscreen.data() + static_cast<size_t>(row) * m_nSurfacePitch,
                        picture + static_cast<size_t>(row + 4) * sourcePitch + 8 * 2, m_nSurfacePitch);
    } else {
        std::memcpy(m_offscreen.data(), picture, m_offscreen.size());
    }
    if (window) m_hWindow = window;
    m_nShowX = x;
    m_nShowY = y;
    m_nShowWidth = width;
    m_nShowHeight = height;
    ++m_nFramesShown;
    return 1;
}
