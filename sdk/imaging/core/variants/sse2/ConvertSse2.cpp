// 4:2:2 <-> BGRA conversion entries of the Sse2 variant: 128-bit blocks with
// the 16-bit block arithmetic, row ends with the reference arithmetic.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/variants/common/ConvertReference.inl"
#include "sdk/imaging/core/variants/common/ConvertBlocks.inl"

// The check runs before any row is touched, so refused arguments leave the destination as it was
// and their status goes back unchanged. It is not given the two steps, so the caller must pass
// steps that suit the width.
int ConvertYuv422ToBgraSse2(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                          int width, int height, uint8_t alpha)
{
    const int status = CheckConvertArguments(source, destination, width, height);
    if (status == kImgOk) {
        Yuv422ToBgraRowsSse2(source, sourceStep, destination, destinationStep, width, height, alpha);
    }
    return status;
}

// The reverse direction keeps the same order of check and conversion. It takes no alpha parameter
// because 4:2:2 has no place for one.
int ConvertBgraToYuv422Sse2(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                          int width, int height)
{
    const int status = CheckConvertArguments(source, destination, width, height);
    if (status == kImgOk) {
        BgraToYuv422RowsSse2(source, sourceStep, destination, destinationStep, width, height);
    }
    return status;
}
