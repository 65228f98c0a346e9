// Wrappers around the image-processing core: the 4:2:2 and 32-bit frame
// resize (whole frames or two fields) and the 4:2:2 <-> BGRA conversions.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/ops/BlockMath.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

inline int MakeEven(int v) { return (v % 2 != 0) ? v - 1 : v; }

using ResizeEntry = int (*)(const uint8_t*, int, int, int, int, int, int, int, uint8_t*, int, int, int, double,
                            double, int);

// The 4:2:2 resize of a region to its own size by nearest or linear
// interpolation (both factors exactly 1) gives the region's bytes: every
// sample lands on a source sample with weight 1. When the core would take
// the region as it is (inside the picture, nothing clipped, every check of
// its entry passed), the rows are copied instead. sourceHeight, regionY and
// regionHeight are those of one call (a field in mode 1); rows step by
// sourcePitch and destPitch.
bool CopiedAtFactorOne(const uint8_t* source, int sourceWidth, int sourceHeight, int sourcePitch, int regionX,
                       int regionY, int regionWidth, int regionHeight, uint8_t* dest, int destPitch, int destWidth,
                       int destHeight, int interpolation) {
    if (interpolation != kInterpNearest && interpolation != kInterpLinear) return false;
    if (destWidth != regionWidth || destHeight != regionHeight || regionWidth < 2 || regionHeight <= 0) return false;
    if (sourceWidth <= 0 || sourceWidth % 2 != 0 || sourceHeight <= 0 || regionX < 0 || regionY < 0) return false;
    if (2LL * regionX + regionWidth > sourceWidth || static_cast<long long>(regionY) + regionHeight > sourceHeight)
        return false;
    const uint8_t* s = source + static_cast<ptrdiff_t>(regionY) * sourcePitch + 4 * static_cast<ptrdiff_t>(regionX);
    for (int row = 0; row < regionHeight; ++row)
        std::memmove(dest + static_cast<ptrdiff_t>(row) * destPitch, s + static_cast<ptrdiff_t>(row) * sourcePitch,
                     2 * static_cast<size_t>(regionWidth));
    return true;
}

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
        InitCpuDispatch();
        if (regionInPairs && CopiedAtFactorOne(a.pSource, a.nSourceWidth, a.nSourceHeight, a.nSourcePitch, regionX,
                                               regionY, regionWidth, regionHeight, a.pDest, a.nDestPitch, destWidth,
                                               destHeight, a.nInterpolation))
            return 1;
        const double xFactor = static_cast<double>(destWidth) / regionWidth;
        const double yFactor = static_cast<double>(destHeight) / regionHeight;
        return resize(a.pSource, a.nSourceWidth, a.nSourceHeight, a.nSourcePitch, regionX, regionY, regionWidth,
                      regionHeight, a.pDest, a.nDestPitch, destWidth, destHeight, xFactor, yFactor,
                      a.nInterpolation) == kImgOk
                   ? 1
                   : 0;
    }
    if (a.nFrameMode == 1) {
        InitCpuDispatch();
        const double xFactor = static_cast<double>(destWidth) / regionWidth;
        const double yFactor = static_cast<double>(destHeight / 2) / (regionHeight / 2);
        const int sourceHeight = a.nSourceHeight / 2;
        const int sourcePitch = a.nSourcePitch * 2;
        const int destPitch = a.nDestPitch * 2;
        // Both fields at their own size: the whole region's rows, copied.
        if (regionInPairs && CopiedAtFactorOne(a.pSource, a.nSourceWidth, sourceHeight, sourcePitch, regionX,
                                               regionY / 2, regionWidth, regionHeight / 2, a.pDest, destPitch,
                                               destWidth, destHeight / 2, a.nInterpolation)) {
            CopiedAtFactorOne(a.pSource + a.nSourcePitch, a.nSourceWidth, sourceHeight, sourcePitch, regionX,
                              regionY / 2, regionWidth, regionHeight / 2, a.pDest + a.nDestPitch, destPitch,
                              destWidth, destHeight / 2, a.nInterpolation);
            return 1;
        }
        if (resize(a.pSource, a.nSourceWidth, sourceHeight, sourcePitch, regionX, regionY / 2, regionWidth,
                   regionHeight / 2, a.pDest, destPitch, destWidth, destHeight / 2, xFactor, yFactor,
                   a.nInterpolation) != kImgOk)
            return 0;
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
