// Super-sampling of code variant 3: the dispatcher, its nine kernels and the
// row adders of this variant, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_VARIANT 3
#define QM_SUPER_ROWS_SUFFIX Sse3
#include "sdk/imaging/resize4-super/ResizeSuperRows.inl"
#include "sdk/imaging/resize4-super/ResizeSuperKernels.inl"

QM_SUPER_DEFINE_KERNELS(ResizeSuperU8C1Sse3, ResizeSuperU8C4Sse3, ResizeSuperU8C3Sse3, ResizeSuperU16C1Sse3, ResizeSuperU16C4Sse3, ResizeSuperU16C3Sse3, ResizeSuperFloatC1Sse3, ResizeSuperFloatC4Sse3, ResizeSuperFloatC3Sse3)

#define QM_SUPER_NAME ResizeSuperSse3
#define QM_SUPER_K_U8C1 ResizeSuperU8C1Sse3
#define QM_SUPER_K_U8C4 ResizeSuperU8C4Sse3
#define QM_SUPER_K_U8CN ResizeSuperU8C3Sse3
#define QM_SUPER_K_U16C1 ResizeSuperU16C1Sse3
#define QM_SUPER_K_U16C4 ResizeSuperU16C4Sse3
#define QM_SUPER_K_U16CN ResizeSuperU16C3Sse3
#define QM_SUPER_K_FC1 ResizeSuperFloatC1Sse3
#define QM_SUPER_K_FC4 ResizeSuperFloatC4Sse3
#define QM_SUPER_K_FCN ResizeSuperFloatC3Sse3
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
