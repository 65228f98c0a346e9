// Super-sampling dispatcher of one code variant (QM_SUPER_NAME, QM_SUPER_VARIANT):
// the checks in the general worker's order, clipping, destination sizing, the
// block size, scale, column count and fraction code, and the call of one of
// the variant's nine kernels (QM_SUPER_K_*) for the picture or per plane.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/resize4/Resize4.h"
#include "sdk/imaging/resize4-super/ResizeSuper.h"

#include <cmath>
#include <cstddef>

int QM_SUPER_NAME(const void* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
                  int roiWidth, int roiHeight, void* destination, int destinationStep, int destinationWidth,
                  int destinationHeight, double xFactor, double yFactor, int channels, int processed,
                  int sampleType, int planar)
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

    const double blockWidth = 1.0 / xFactor;
    const double blockHeight = 1.0 / yFactor;
    const double scale = xFactor * yFactor;
    // Columns the last destination pixel's block may reach, within the region.
    const double reach = std::trunc((size[0] + 1) * blockWidth) + 1.0;
    const int sourceColumns = reach < static_cast<double>(roiWidth) ? static_cast<int>(reach) : roiWidth;
    const int fractionCode = (blockWidth - std::trunc(blockWidth) != 0.0 ? 2 : 0) +
                             (blockHeight - std::trunc(blockHeight) != 0.0 ? 1 : 0);

    if (sampleType < kSample8u || sampleType > kSampleFloat) return kImgOk;
    const int layout = planar != 0 || processed == 1 ? 1 : (processed == 4 ? 4 : 3);
    if (const Resize4Probe* probe = GetResize4Probe()) {
        if (probe->onSuperPlan != nullptr) {
            const ResizeSuperPlan plan{QM_SUPER_VARIANT, size[0],     size[1],      sourceColumns, roiHeight, blockWidth,
                                       blockHeight,      scale,       fractionCode, layout,        sampleType};
            probe->onSuperPlan(probe->context, plan);
        }
    }

    const size_t element = sampleType == kSample8u ? 1 : (sampleType == kSample16u ? 2 : 4);
    const ptrdiff_t rowOffset = static_cast<ptrdiff_t>(roiY) * sourceStep;
    // One kernel call on a packed picture or one plane (`pixel` samples per source pixel).
    auto run = [&](const void* first, void* target, int pixel) -> int {
        const auto* start =
            static_cast<const uint8_t*>(first) + rowOffset + static_cast<ptrdiff_t>(roiX) * pixel * element;
        const int w = size[0], h = size[1];
#define QM_SUPER_CALL(T, kernel, ...)                                                                              \
    kernel(reinterpret_cast<const T*>(start), static_cast<T*>(target), sourceStep, destinationStep, sourceColumns, \
           w, h, blockWidth, blockHeight, scale, __VA_ARGS__)
        switch (sampleType) {
        case kSample8u:
            if (layout == 1) return QM_SUPER_CALL(uint8_t, QM_SUPER_K_U8C1, fractionCode, roiHeight);
            if (layout == 4) return QM_SUPER_CALL(uint8_t, QM_SUPER_K_U8C4, fractionCode, roiHeight);
            return QM_SUPER_CALL(uint8_t, QM_SUPER_K_U8CN, channels, fractionCode, roiHeight);
        case kSample16u:
            if (layout == 1) return QM_SUPER_CALL(uint16_t, QM_SUPER_K_U16C1, fractionCode, roiHeight);
            if (layout == 4) return QM_SUPER_CALL(uint16_t, QM_SUPER_K_U16C4, fractionCode, roiHeight);
            return QM_SUPER_CALL(uint16_t, QM_SUPER_K_U16CN, channels, fractionCode, roiHeight);
        default:
            if (layout == 1) return QM_SUPER_CALL(float, QM_SUPER_K_FC1, fractionCode, roiHeight);
            if (layout == 4) return QM_SUPER_CALL(float, QM_SUPER_K_FC4, fractionCode, roiHeight);
            return QM_SUPER_CALL(float, QM_SUPER_K_FCN, channels, fractionCode, roiHeight);
        }
#undef QM_SUPER_CALL
    };

    if (planar == 0) return run(source, destination, channels);
    const void* const* sourcePlanes = static_cast<const void* const*>(source);
    void* const* destinationPlanes = static_cast<void* const*>(destination);
    const int planes = processed == 3 ? 3 : 4;
    int status = kImgOk;
    for (int plane = 0; plane < planes; ++plane) {
        if (run(sourcePlanes[plane], destinationPlanes[plane], 1) == kImgNoMemory) status = kImgNoMemory;
    }
    return status;
}
