// Four-channel resize, code variant 3 (SSE3): the general worker, its kernel
// table and the six-tap weight generator, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/resize4/Resize4Weights.inl"

void ResizeLanczosWeightsSse3(const float* fractions, int count, float* weights, const float* table)
{
    LanczosWeightsPacked(fractions, count, weights, table);
}

#define QM_R4_VARIANT 3
#define QM_R4_WORKER ResizeGeneralSse3
#define QM_R4_TABLE ResizeKernelTableSse3
#define QM_R4_ALLOC32 AlignedMalloc32Sse3
#define QM_R4_ALLOC16 AlignedMalloc16Sse3
#define QM_R4_WEIGHTS(fractions, count, weights) ResizeLanczosWeightsSse3(fractions, count, weights, LanczosSampleTable)
#include "sdk/imaging/resize4/Resize4Worker.inl"
