// Super-sampling dispatcher of one code variant (QM_SUPER_NAME, QM_SUPER_VARIANT):
// the checks in the general worker's order and the destination sizing. Its
// kernels are not part of this build, so a call that passes the checks is
// answered with -22 (interpolation not supported) and writes nothing.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/resize4/Resize4.h"

int QM_SUPER_NAME(const void* source, int sourceWidth, int sourceHeight, int /*sourceStep*/, int roiX, int roiY,
                  int roiWidth, int roiHeight, void* destination, int /*destinationStep*/, int destinationWidth,
                  int destinationHeight, double xFactor, double yFactor, int /*channels*/, int /*processed*/,
                  int /*sampleType*/, int /*planar*/)
{
    if (source == nullptr || destination == nullptr) return kImgNullPointer;
    if (sourceWidth <= 0 || sourceHeight <= 0 || roiX < 0 || roiY < 0 || roiWidth <= 0 || roiHeight <= 0) {
        return kImgBadSize;
    }
    if (roiX >= sourceWidth || roiY >= sourceHeight) return kImgRoiOutside;
    if (destinationWidth <= 0 || destinationHeight <= 0) return kImgBadSize;
    if (!(xFactor > 0.0) || !(yFactor > 0.0)) return kImgBadFactor;
    if (static_cast<long long>(roiX) + roiWidth > sourceWidth) roiWidth = sourceWidth - roiX;
    if (static_cast<long long>(roiY) + roiHeight > sourceHeight) roiHeight = sourceHeight - roiY;
    int size[2] = {destinationWidth, destinationHeight};
    const double scaled[2] = {roiWidth * xFactor + 0.0000001, roiHeight * yFactor + 0.0000001};
    for (int axis = 0; axis < 2; ++axis) {
        if (!(scaled[axis] < static_cast<double>(size[axis]))) continue;
        const int n = static_cast<int>(scaled[axis]);
        if (n > 0) {
            size[axis] = n;
        } else if (scaled[axis] >= 0.5) {
            size[axis] = 1;
        } else {
            return kImgTooSmall;
        }
    }
    if (const Resize4Probe* probe = GetResize4Probe()) {
        if (probe->onSuper != nullptr) probe->onSuper(probe->context, QM_SUPER_VARIANT, size[0], size[1]);
    }
    return kImgBadInterpolation;
}
