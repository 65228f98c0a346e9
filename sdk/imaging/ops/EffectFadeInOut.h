#pragma once

// Fade transition between two 4:2:2 pictures: picture A is blended over
// picture B through an alpha plane whose strength (the level) falls from 255
// to 0 over a number of applied frames.
//
// Planes are 720 x 576 16-bit values (rows 720 values apart, only the low
// byte counts): the mask plane gives each pixel's strength, the fade plane
// the limit that makes a pixel take part in the fade.

#include <cstdint>
#include <mutex>

class CEffectFadeInOut final {
public:
    static constexpr int kPlaneWidth = 720;
    static constexpr int kPlaneHeight = 576;
    static constexpr uint32_t kPlaneBytes = kPlaneWidth * kPlaneHeight * 2;

    CEffectFadeInOut();
    ~CEffectFadeInOut();
    CEffectFadeInOut(const CEffectFadeInOut&) = delete;
    CEffectFadeInOut& operator=(const CEffectFadeInOut&) = delete;

    // level := 255.
    virtual int Trigger();
    // picture: width x height 16-bit values, packed (null: the whole plane
    // becomes 0xFFFF). Rows are placed 720 values apart. 0 when the size
    // exceeds 720 x 576.
    virtual int SetAlphaMask(const uint16_t* picture, int width, int height);
    virtual int SetFadeMask(const uint16_t* picture, int width, int height);
    // percent 0..100: level := 255 - percent * 255 / 100.
    virtual int SetProgress(int percent);
    virtual int GetProgress(int* percent);
    // Mode 2 steps the level down on every applied frame.
    virtual int SetMode(int mode);
    virtual int GetMode(int* mode);
    // percent 0..100 of 128 frames: step := 255 / frames (255 for 0 frames).
    virtual int SetDuration(int percent);
    // Builds the output alpha from the planes and the level, then blends A
    // over B into the destination through it.
    virtual int Apply(const uint8_t* pictureA, const uint8_t* pictureB, uint8_t* destination, int width, int height,
                      int pitch);

private:
    int LoadPlane(uint16_t* plane, const uint16_t* picture, int width, int height);

    std::mutex m_lock;
    int32_t m_level;
    int32_t m_mode;
    int32_t m_step;
    uint16_t* m_pMaskPlane;
    uint16_t* m_pFadePlane;
    uint16_t* m_pAlphaPlane;
    uint16_t* m_pSparePlane0;
    uint16_t* m_pSparePlane1;
    int32_t m_width;
    int32_t m_height;
};
