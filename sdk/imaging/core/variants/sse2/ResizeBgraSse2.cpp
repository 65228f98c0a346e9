// Four-channel resize entry of the Sse2 variant: super-sampling of a picture
// that both factors shrink goes to the variant's super-sampling dispatcher,
// everything else to its general worker, for 8-bit packed pictures of four
// samples of which the first three are written.

#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/resize4/Resize4.h"

int ResizeBgraSse2(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
                 int roiWidth, int roiHeight, uint8_t* destination, int destinationStep, int destinationWidth,
                 int destinationHeight, double xFactor, double yFactor, int interpolation)
{
    if (interpolation == kInterpSuper && xFactor <= 1.0 && yFactor <= 1.0) {
        return ResizeSuperSse2(source, sourceWidth, sourceHeight, sourceStep, roiX, roiY, roiWidth, roiHeight,
                             destination, destinationStep, destinationWidth, destinationHeight, xFactor, yFactor, 4,
                             3, kSample8u, 0);
    }
    // Interpolation 8 with a factor above 1 reaches the worker, which refuses it.
    return ResizeGeneralSse2(source, sourceWidth, sourceHeight, sourceStep, roiX, roiY, roiWidth, roiHeight,
                           destination, destinationStep, destinationWidth, destinationHeight, xFactor, yFactor, 0.0,
                           0.0, 4, 3, kSample8u, 0, interpolation, 1);
}
