/*
 * Holds a fade level and two mask planes, combines them per pixel into an alpha plane and blends
 * picture A over picture B through it. The planes start zeroed and the level at 0, so masks are
 * loaded and the level raised by Trigger or SetProgress before Apply shows a fade. In mode 2 each
 * Apply then lowers the level by the step that SetDuration derives. The public methods take one
 * mutex, which makes a level change and a running blend exclude each other.
 */
#include "sdk/imaging/ops/EffectFadeInOut.h"

#include <cstdlib>
#include <cstring>

#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

uint16_t* AllocatePlane() {
    // aligned_alloc wants a size that is a multiple of the alignment: 829440 bytes are 51840
    // blocks of 16.
    void* p = std::aligned_alloc(16, CEffectFadeInOut::kPlaneBytes);
    if (p != nullptr) std::memset(p, 0, CEffectFadeInOut::kPlaneBytes);
    return static_cast<uint16_t*>(p);
}

}  // namespace

CEffectFadeInOut::CEffectFadeInOut()
    : m_level(0),
      m_mode(2),
      m_step(255),
      m_pMaskPlane(AllocatePlane()),
      m_pFadePlane(AllocatePlane()),
      m_pAlphaPlane(AllocatePlane()),
      m_pSparePlane0(AllocatePlane()),
      m_pSparePlane1(AllocatePlane()),
      m_width(kPlaneWidth),
      m_height(kPlaneHeight) {}

CEffectFadeInOut::~CEffectFadeInOut() {
    std::free(m_pMaskPlane);
    std::free(m_pFadePlane);
    std::free(m_pAlphaPlane);
    std::free(m_pSparePlane0);
    std::free(m_pSparePlane1);
}

int CEffectFadeInOut::Trigger() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_level = 255;
    return 1;
}

// Takes no lock itself, so the caller must hold m_lock. Both planes share one m_width and
// m_height, so the plane loaded last decides the area that Apply recomputes.
int CEffectFadeInOut::LoadPlane(uint16_t* plane, const uint16_t* picture, int width, int height) {
    if (plane == nullptr) return 0;
    if (width > kPlaneWidth || height > kPlaneHeight || width < 0 || height < 0) return 0;
    CFastMemory fast;
    if (picture == nullptr) {
        if (width % 8 == 0)
            fast.FillSse2(plane, 0xFFFFFFFFu, kPlaneBytes / 4);
        else
            std::memset(plane, 0xFF, kPlaneBytes);
    } else {
        // Rows go 720 values apart, the way the output alpha reads them.
        for (int row = 0; row < height; ++row) {
            uint16_t* to = plane + static_cast<ptrdiff_t>(row) * kPlaneWidth;
            const uint16_t* from = picture + static_cast<ptrdiff_t>(row) * width;
            // The count is in 32-bit units: a row of 720 values is 360 units, the same 1440 bytes
            // the memcpy would move.
            if (width % 8 == 0)
                fast.CopyMmx(to, from, static_cast<uint32_t>(width / 2));
            else
                std::memcpy(to, from, 2 * static_cast<size_t>(width));
        }
    }
    m_width = width;
    m_height = height;
    return 1;
}

int CEffectFadeInOut::SetAlphaMask(const uint16_t* picture, int width, int height) {
    std::lock_guard<std::mutex> guard(m_lock);
    return LoadPlane(m_pMaskPlane, picture, width, height);
}

int CEffectFadeInOut::SetFadeMask(const uint16_t* picture, int width, int height) {
    std::lock_guard<std::mutex> guard(m_lock);
    return LoadPlane(m_pFadePlane, picture, width, height);
}

int CEffectFadeInOut::SetProgress(int percent) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (percent < 0 || percent > 100) return 0;
    m_level = 255 - percent * 255 / 100;
    return 1;
}

// Both directions truncate, so a value may come back one lower: 50 percent sets the level to 255 -
// 127 = 128, which reads back as 12700 / 255 = 49.
int CEffectFadeInOut::GetProgress(int* percent) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (percent == nullptr) return 0;
    *percent = (255 - m_level) * 100 / 255;
    return 1;
}

int CEffectFadeInOut::SetMode(int mode) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_mode = mode;
    return 1;
}

int CEffectFadeInOut::GetMode(int* mode) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (mode == nullptr) return 0;
    *mode = m_mode;
    return 1;
}

int CEffectFadeInOut::SetDuration(int percent) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (percent < 0 || percent > 100) return 0;
    const int frames = percent * 128 / 100;
    // The zero case avoids a division by zero and ends the fade in one step. Otherwise 10 percent
    // gives 12 frames and a step of 21; frames never exceed 128, so the step is at least 1.
    m_step = frames == 0 ? 255 : 255 / frames;
    return 1;
}

int CEffectFadeInOut::Apply(const uint8_t* pictureA, const uint8_t* pictureB, uint8_t* destination, int width,
                            int height, int pitch) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (pictureA == nullptr || pictureB == nullptr || destination == nullptr) return 0;
    // A failed allocation in the constructor does not throw; it shows up here as result 0.
    if (m_pMaskPlane == nullptr || m_pFadePlane == nullptr || m_pAlphaPlane == nullptr) return 0;
    // The blend reads the output alpha with the pictures' pitch: it must not
    // reach past the plane.
    if (pitch <= 0 || height < 0 || static_cast<long long>(pitch) * height > kPlaneBytes) return 0;

    for (int i = 0; i < m_height; ++i) {
        const ptrdiff_t rowOffset = static_cast<ptrdiff_t>(i) * kPlaneWidth;
        for (int j = 0; j < m_width; ++j) {
            const int m = m_pMaskPlane[rowOffset + j] & 0xFF;
            const int f = m_pFadePlane[rowOffset + j] & 0xFF;
            int alpha = m;
            // A fade value of 0 keeps the mask value whatever the level. Otherwise the result is
            // the larger of b and 255 - f: with m 255, level 128 and f 100 it is 155, with f 200
            // it is 128.
            if (f > 0) {
                const int b = m * m_level / 255;
                alpha = (255 - b <= f) ? b : 255 - f;
            }
            m_pAlphaPlane[rowOffset + j] = static_cast<uint16_t>(alpha);
        }
    }
    // Stepping after the alpha is built lets the first frame after Trigger use the full level of
    // 255.
    if (m_mode == 2 && m_level > 0) {
        m_level -= m_step;
        if (m_level <= 0) m_level = 0;
    }

    CVideoImageOps ops;
    return ops.AlphaBlend422(pictureA, pictureB, destination, m_pAlphaPlane, width, height, pitch);
}
