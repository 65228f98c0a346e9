// Super-sampling of code variant 2: the dispatcher, its nine kernels and the
// row adders of this variant, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_VARIANT 2
#define QM_SUPER_ROWS_SUFFIX Sse2
#include "sdk/imaging/resize4-super/ResizeSuperRows.inl"
#include "sdk/imaging/resize4-super/ResizeSuperKernels.inl"

QM_SUPER_DEFINE_KERNELS(ResizeSuperByteC1Sse2, ResizeSuperByteC4Sse2, ResizeSuperByteCnSse2, ResizeSuperWordC1Sse2, ResizeSuperWordC4Sse2, ResizeSuperWordCnSse2, ResizeSuperFloatC1Sse2, ResizeSuperFloatC4Sse2, ResizeSuperFloatCnSse2)

#define QM_SUPER_NAME ResizeSuperSse2
#define QM_SUPER_K_U8C1 ResizeSuperByteC1Sse2
#define QM_SUPER_K_U8C4 ResizeSuperByteC4Sse2
#define QM_SUPER_K_U8CN ResizeSuperByteCnSse2
#define QM_SUPER_K_U16C1 ResizeSuperWordC1Sse2
#define QM_SUPER_K_U16C4 ResizeSuperWordC4Sse2
#define QM_SUPER_K_U16CN ResizeSuperWordCnSse2
#define QM_SUPER_K_FC1 ResizeSuperFloatC1Sse2
#define QM_SUPER_K_FC4 ResizeSuperFloatC4Sse2
#define QM_SUPER_K_FCN ResizeSuperFloatCnSse2
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
