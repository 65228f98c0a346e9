// Wrappers around the image-processing core: the 4:2:2 and 32-bit frame
// resize (whole frames or two fields) and the 4:2:2 <-> BGRA conversions.

#include <cstdint>

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/ops/BlockMath.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

inline int MakeEven(int v) { return (v % 2 != 0) ? v - 1 : v; }

using ResizeEntry = int (*)(const uint8_t*, int, int, int, int, int, int, int, uint8_t*, int, int, int, double,
                            double, int);

// regionInPairs: the 4:2:2 resize counts region x in two-pixel groups, the
// 32-bit resize in pixels.
int ResizeFrame(const FrameResizeArgs& a, ResizeEntry resize, bool regionInPairs) {
    if (a.pSource == nullptr || a.pDest == nullptr) return 0;
    if (!qm::imaging::ops::GeometrySane({a.nSourceWidth, a.nSourceHeight, a.nSourcePitch, a.nSourceLeft, a.nSourceTop,
                                         a.nSourceRight, a.nSourceBottom, a.nDestPitch, a.nDestWidth, a.nDestHeight}))
        return 0;

    const int regionX = MakeEven(regionInPairs ? a.nSourceLeft / 2 : a.nSourceLeft);
    const int regionY = MakeEven(a.nSourceTop);
    const int regionWidth = MakeEven(a.nSourceRight - a.nSourceLeft);
    const int regionHeight = MakeEven(a.nSourceBottom - a.nSourceTop);
    const int destWidth = MakeEven(a.nDestWidth);
    const int destHeight = MakeEven(a.nDestHeight);
    if (regionWidth <= 0 || regionHeight <= 0 || (a.nFrameMode == 1 && regionHeight / 2 <= 0)) return 0;

    if (a.nFrameMode == 2) {
        const double xFactor = static_cast<double>(destWidth) / regionWidth;
        const double yFactor = static_cast<double>(destHeight) / regionHeight;
        InitCpuDispatch();
        return resize(a.pSource, a.nSourceWidth, a.nSourceHeight, a.nSourcePitch, regionX, regionY, regionWidth,
                      regionHeight, a.pDest, a.nDestPitch, destWidth, destHeight, xFactor, yFactor,
                      a.nInterpolation) == kImgOk
                   ? 1
                   : 0;
    }
    if (a.nFrameMode == 1) {
        const double xFactor = static_cast<double>(destWidth) / regionWidth;
        const double yFactor = static_cast<double>(destHeight / 2) / (regionHeight / 2);
        const int sourceHeight = a.nSourceHeight / 2;
        const int sourcePitch = a.nSourcePitch * 2;
        const int destPitch = a.nDestPitch * 2;
        InitCpuDispatch();
        if (resize(a.pSource, a.nSourceWidth, sourceHeight, sourcePitch, regionX, regionY / 2, regionWidth,
                   regionHeight / 2, a.pDest, destPitch, destWidth, destHeight / 2, xFactor, yFactor,
                   a.nInterpolation) != kImgOk)
            return 0;
        InitCpuDispatch();
        if (resize(a.pSource + a.nSourcePitch, a.nSourceWidth, sourceHeight, sourcePitch, regionX, regionY / 2,
                   regionWidth, regionHeight / 2, a.pDest + a.nDestPitch, destPitch, destWidth, destHeight / 2,
                   xFactor, yFactor, a.nInterpolation) != kImgOk)
            return 0;
        return 1;
    }
    return 0;
}

}  // namespace

int CVideoImageOps::ResizeFrame422(FrameResizeArgs args) { return ResizeFrame(args, &ResizeYuv422, true); }

int CVideoImageOps::ResizeFrame32(FrameResizeArgs args) { return ResizeFrame(args, &ResizeBgra, false); }

int CVideoImageOps::Convert422ToBgra(const uint8_t* pSource, int sourcePitch, uint8_t* pDest, int destPitch,
                                     int width, int height, uint8_t alpha) {
    InitCpuDispatch();
    return ConvertYuv422ToBgra(pSource, sourcePitch, pDest, destPitch, width, height, alpha) == kImgOk ? 1 : 0;
}

int CVideoImageOps::ConvertBgraTo422(const uint8_t* pSource, int sourcePitch, uint8_t* pDest, int destPitch,
                                     int width, int height) {
    InitCpuDispatch();
    return ConvertBgraToYuv422(pSource, sourcePitch, pDest, destPitch, width, height) == kImgOk ? 1 : 0;
}
