// Super-sampling of code variant 1: the dispatcher, its nine kernels and the
// row adders of this variant, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_VARIANT 1
#include "sdk/imaging/resize4-super/ResizeSuperRows.inl"
#include "sdk/imaging/resize4-super/ResizeSuperKernels.inl"

QM_SUPER_DEFINE_KERNELS(ResizeSuperByteC1Sse, ResizeSuperByteC4Sse, ResizeSuperByteCnSse, ResizeSuperWordC1Sse, ResizeSuperWordC4Sse, ResizeSuperWordCnSse, ResizeSuperFloatC1Sse, ResizeSuperFloatC4Sse, ResizeSuperFloatCnSse)

#define QM_SUPER_NAME ResizeSuperSse
#define QM_SUPER_K_U8C1 ResizeSuperByteC1Sse
#define QM_SUPER_K_U8C4 ResizeSuperByteC4Sse
#define QM_SUPER_K_U8CN ResizeSuperByteCnSse
#define QM_SUPER_K_U16C1 ResizeSuperWordC1Sse
#define QM_SUPER_K_U16C4 ResizeSuperWordC4Sse
#define QM_SUPER_K_U16CN ResizeSuperWordCnSse
#define QM_SUPER_K_FC1 ResizeSuperFloatC1Sse
#define QM_SUPER_K_FC4 ResizeSuperFloatC4Sse
#define QM_SUPER_K_FCN ResizeSuperFloatCnSse
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
