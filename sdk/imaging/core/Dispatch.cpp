// The four dispatched entry points of the image-processing core: one load of
// the variant index and one indirect call, no checks of their own.

#include "sdk/imaging/core/DispatchState.h"
#include "sdk/imaging/core/ImagingCore.h"

// The position in each table is the variant index, so the order generic, SSE, SSE2, SSE3, SSSE3
// must be the same in all four tables and agree with the kVariant constants. A new variant needs
// an entry in each; a slot left out would be a null pointer and crash when called.
const ResizeYuv422Fn kResizeYuv422Table[kVariantCount] = {
    &ResizeYuv422Generic, &ResizeYuv422Sse, &ResizeYuv422Sse2, &ResizeYuv422Sse3, &ResizeYuv422Ssse3};
const ResizeBgraFn kResizeBgraTable[kVariantCount] = {
    &ResizeBgraGeneric, &ResizeBgraSse, &ResizeBgraSse2, &ResizeBgraSse3, &ResizeBgraSsse3};
const ConvertYuv422ToBgraFn kConvertYuv422ToBgraTable[kVariantCount] = {
    &ConvertYuv422ToBgraGeneric, &ConvertYuv422ToBgraSse, &ConvertYuv422ToBgraSse2, &ConvertYuv422ToBgraSse3,
    &ConvertYuv422ToBgraSsse3};
const ConvertBgraToYuv422Fn kConvertBgraToYuv422Table[kVariantCount] = {
    &ConvertBgraToYuv422Generic, &ConvertBgraToYuv422Sse, &ConvertBgraToYuv422Sse2, &ConvertBgraToYuv422Sse3,
    &ConvertBgraToYuv422Ssse3};

int ResizeYuv422(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
                 int roiWidth, int roiHeight, uint8_t* destination, int destinationStep, int destinationWidth,
                 int destinationHeight, double xFactor, double yFactor, int interpolation)
{
    // Relaxed order is enough because the index is a single value that guards no other data, and
    // the tables are constant. Until InitCpuDispatch has run, the index selects the generic
    // routine. The index is not range-checked, so only values below kVariantCount may ever be
    // stored.
    return kResizeYuv422Table[g_imagingVariant.load(std::memory_order_relaxed)](
        source, sourceWidth, sourceHeight, sourceStep, roiX, roiY, roiWidth, roiHeight, destination,
        destinationStep, destinationWidth, destinationHeight, xFactor, yFactor, interpolation);
}

int ResizeBgra(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
               int roiWidth, int roiHeight, uint8_t* destination, int destinationStep, int destinationWidth,
               int destinationHeight, double xFactor, double yFactor, int interpolation)
{
    // The index is loaded anew on each call, so a detection that finishes between two calls takes
    // effect from the next one.
    return kResizeBgraTable[g_imagingVariant.load(std::memory_order_relaxed)](
        source, sourceWidth, sourceHeight, sourceStep, roiX, roiY, roiWidth, roiHeight, destination,
        destinationStep, destinationWidth, destinationHeight, xFactor, yFactor, interpolation);
}

int ConvertYuv422ToBgra(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep, int width,
                        int height, uint8_t alpha)
{
    return kConvertYuv422ToBgraTable[g_imagingVariant.load(std::memory_order_relaxed)](
        source, sourceStep, destination, destinationStep, width, height, alpha);
}

int ConvertBgraToYuv422(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep, int width,
                        int height)
{
    // The routine's result is returned unchanged, so error codes come from the selected variant
    // alone.
    return kConvertBgraToYuv422Table[g_imagingVariant.load(std::memory_order_relaxed)](
        source, sourceStep, destination, destinationStep, width, height);
}
