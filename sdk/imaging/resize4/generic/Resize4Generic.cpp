// Four-channel resize, code variant 0 (generic): the general worker, its kernel
// table and the six-tap weight generator, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/resize4/Resize4Weights.inl"

void ComputeLanczosWeights(const float* fractions, int count, float* weights)
{
    LanczosWeightsDouble(fractions, count, weights, LanczosSampleTable);
}

#define QM_R4_VARIANT 0
#define QM_R4_WORKER ResizeGeneral
#define QM_R4_TABLE ResizeKernelTable
#define QM_R4_ALLOC32 AlignedMalloc32
#define QM_R4_ALLOC16 AlignedMalloc16
#define QM_R4_WEIGHTS(fractions, count, weights) ComputeLanczosWeights(fractions, count, weights)
#include "sdk/imaging/resize4/Resize4Worker.inl"
