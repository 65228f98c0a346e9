// 4:2:2 <-> BGRA conversion entries of the Sse variant: the reference
// integer arithmetic for every pixel.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/variants/common/ConvertReference.inl"

// Converts between packed 4:2:2 and BGRA images in either direction. Each entry first passes its
// pointers and dimensions to a shared check and runs the row routine only if that returns kImgOk.
// The check's status is the result either way, since the row routines report nothing back.
int ConvertYuv422ToBgraSse(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                          int width, int height, uint8_t alpha)
{
    const int status = CheckConvertArguments(source, destination, width, height);
    if (status == kImgOk) {
        Yuv422ToBgraRows(source, sourceStep, destination, destinationStep, width, height, alpha);
    }
    return status;
}

int ConvertBgraToYuv422Sse(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                          int width, int height)
{
    // A rejected call returns the check's code without starting the row loop.
    const int status = CheckConvertArguments(source, destination, width, height);
    if (status == kImgOk) {
        BgraToYuv422Rows(source, sourceStep, destination, destinationStep, width, height);
    }
    return status;
}
