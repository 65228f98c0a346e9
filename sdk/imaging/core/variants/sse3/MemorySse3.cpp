// Zero and copy routines of the Sse3 variant.

#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/variants/common/MemoryVectorKernels.inl"

QM_DEFINE_VECTOR_MEMORY(Sse3, 0x80000, 1)
