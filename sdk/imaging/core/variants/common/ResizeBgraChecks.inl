// Argument checks of the four-channel resize entries, in their order.

#include "sdk/imaging/core/ImagingCore.h"

#include <climits>
#include <cstdint>

namespace {

inline int TruncOrMin(double v)
{
    return (v > -2147483649.0 && v < 2147483648.0) ? static_cast<int>(v) : INT_MIN;
}

int CheckResizeBgraArguments(const uint8_t* src, int srcW, int srcH, int /*srcStep*/, int roiX, int roiY, int roiW,
                             int roiH, uint8_t* dst, int /*dstStep*/, int dstW, int dstH, double fx, double fy,
                             int interpolation)
{
    if (src == nullptr || dst == nullptr) return kImgNullPointer;
    if (srcW <= 0 || srcH <= 0 || roiX < 0 || roiY < 0 || roiW <= 0 || roiH <= 0) return kImgBadSize;
    if (roiX >= srcW || roiY >= srcH) return kImgRoiOutside;
    if (dstW <= 0 || dstH <= 0) return kImgBadSize;
    if (!(fx > 0.0) || !(fy > 0.0)) return kImgBadFactor;
    const bool super = interpolation == kInterpSuper && fx <= 1.0 && fy <= 1.0;
    if (!super && interpolation != kInterpNearest && interpolation != kInterpLinear &&
        interpolation != kInterpCubic && interpolation != kInterpWide) {
        return kImgBadInterpolation;
    }
    if (static_cast<long long>(roiX) + roiW > srcW) roiW = srcW - roiX;
    if (static_cast<long long>(roiY) + roiH > srcH) roiH = srcH - roiY;
    const double t = roiW * fx + 1e-7;
    const double v = roiH * fy + 1e-7;
    if ((dstW > TruncOrMin(t) && TruncOrMin(t) < 1 && !(t >= 0.5)) ||
        (dstH > TruncOrMin(v) && TruncOrMin(v) < 1 && !(v >= 0.5))) {
        return kImgTooSmall;
    }
    return kImgOk;
}

}  // namespace
