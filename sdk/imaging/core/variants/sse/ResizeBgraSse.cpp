// Four-channel resize entry of the Sse variant: the argument checks only; the
// resampling bodies are not part of this build, so a call that passes every
// check reports the interpolation as unsupported and writes nothing.

#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/variants/common/ResizeBgraChecks.inl"

int ResizeBgraSse(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
               int roiWidth, int roiHeight, uint8_t* destination, int destinationStep, int destinationWidth,
               int destinationHeight, double xFactor, double yFactor, int interpolation)
{
    const int status = CheckResizeBgraArguments(source, sourceWidth, sourceHeight, sourceStep, roiX, roiY, roiWidth,
                                                roiHeight, destination, destinationStep, destinationWidth,
                                                destinationHeight, xFactor, yFactor, interpolation);
    return status != kImgOk ? status : kImgBadInterpolation;
}
