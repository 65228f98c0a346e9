// 4:2:2 <-> BGRA conversion entries of the Ssse3 variant: 128-bit blocks with
// the 16-bit block arithmetic, row ends with the reference arithmetic. Where
// the processor has AVX2 the entries run the 256-bit kernels of the same
// arithmetic (variants/avx2), which give the same bytes.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/variants/common/ConvertReference.inl"
#include "sdk/imaging/core/variants/common/ConvertBlocks.inl"

int ConvertYuv422ToBgraSsse3Xmm(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                             int width, int height, uint8_t alpha)
{
    const int status = CheckConvertArguments(source, destination, width, height);
    if (status == kImgOk) {
        Yuv422ToBgraRowsSse2(source, sourceStep, destination, destinationStep, width, height, alpha);
    }
    return status;
}

int ConvertBgraToYuv422Ssse3Xmm(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                             int width, int height)
{
    const int status = CheckConvertArguments(source, destination, width, height);
    if (status == kImgOk) {
        BgraToYuv422RowsSse2(source, sourceStep, destination, destinationStep, width, height);
    }
    return status;
}

int ConvertYuv422ToBgraSsse3(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                             int width, int height, uint8_t alpha)
{
    return (ProcessorHasAvx2() ? &ConvertYuv422ToBgraSsse3Ymm : &ConvertYuv422ToBgraSsse3Xmm)(
        source, sourceStep, destination, destinationStep, width, height, alpha);
}

int ConvertBgraToYuv422Ssse3(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                             int width, int height)
{
    return (ProcessorHasAvx2() ? &ConvertBgraToYuv422Ssse3Ymm : &ConvertBgraToYuv422Ssse3Xmm)(
        source, sourceStep, destination, destinationStep, width, height);
}
