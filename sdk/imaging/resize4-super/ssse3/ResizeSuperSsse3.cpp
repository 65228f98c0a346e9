// Super-sampling of code variant 4: the dispatcher, its nine kernels and the
// row adders of this variant, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_VARIANT 4
#define QM_SUPER_ROWS_SUFFIX Ssse3
#include "sdk/imaging/resize4-super/ResizeSuperRows.inl"
#include "sdk/imaging/resize4-super/ResizeSuperKernels.inl"

QM_SUPER_DEFINE_KERNELS(ResizeSuperU8C1Ssse3, ResizeSuperU8C4Ssse3, ResizeSuperU8C3Ssse3, ResizeSuperU16C1Ssse3, ResizeSuperU16C4Ssse3, ResizeSuperU16C3Ssse3, ResizeSuperFloatC1Ssse3, ResizeSuperFloatC4Ssse3, ResizeSuperFloatC3Ssse3)

#define QM_SUPER_NAME ResizeSuperSsse3
#define QM_SUPER_K_U8C1 ResizeSuperU8C1Ssse3
#define QM_SUPER_K_U8C4 ResizeSuperU8C4Ssse3
#define QM_SUPER_K_U8CN ResizeSuperU8C3Ssse3
#define QM_SUPER_K_U16C1 ResizeSuperU16C1Ssse3
#define QM_SUPER_K_U16C4 ResizeSuperU16C4Ssse3
#define QM_SUPER_K_U16CN ResizeSuperU16C3Ssse3
#define QM_SUPER_K_FC1 ResizeSuperFloatC1Ssse3
#define QM_SUPER_K_FC4 ResizeSuperFloatC4Ssse3
#define QM_SUPER_K_FCN ResizeSuperFloatC3Ssse3
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
