// Super-sampling of code variant 0: the dispatcher, its nine kernels and the
// row adders of this variant, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_VARIANT 0
#include "sdk/imaging/resize4-super/ResizeSuperRows.inl"
#include "sdk/imaging/resize4-super/ResizeSuperKernels.inl"

QM_SUPER_DEFINE_KERNELS(ResizeSuperByteC1, ResizeSuperByteC4, ResizeSuperByteCn, ResizeSuperWordC1, ResizeSuperWordC4, ResizeSuperWordCn, ResizeSuperFloatC1, ResizeSuperFloatC4, ResizeSuperFloatCn)

#define QM_SUPER_NAME ResizeSuper
#define QM_SUPER_K_U8C1 ResizeSuperByteC1
#define QM_SUPER_K_U8C4 ResizeSuperByteC4
#define QM_SUPER_K_U8CN ResizeSuperByteCn
#define QM_SUPER_K_U16C1 ResizeSuperWordC1
#define QM_SUPER_K_U16C4 ResizeSuperWordC4
#define QM_SUPER_K_U16CN ResizeSuperWordCn
#define QM_SUPER_K_FC1 ResizeSuperFloatC1
#define QM_SUPER_K_FC4 ResizeSuperFloatC4
#define QM_SUPER_K_FCN ResizeSuperFloatCn
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
