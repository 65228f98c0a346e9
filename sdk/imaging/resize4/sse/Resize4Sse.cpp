// Four-channel resize, code variant 1 (SSE): the general worker, its kernel
// table and the six-tap weight generator, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/resize4/Resize4Weights.inl"

void ComputeLanczosWeightsSse(const float* fractions, int count, float* weights)
{
    LanczosWeightsSingle(fractions, count, weights, LanczosSampleTable);
}

#define QM_R4_VARIANT 1
#define QM_R4_WORKER ResizeGeneralSse
#define QM_R4_TABLE ResizeKernelTableSse
#define QM_R4_ALLOC32 AlignedMalloc32
#define QM_R4_ALLOC16 AlignedMalloc16
#define QM_R4_WEIGHTS(fractions, count, weights) ComputeLanczosWeightsSse(fractions, count, weights)
#include "sdk/imaging/resize4/Resize4Worker.inl"
