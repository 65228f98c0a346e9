// Zero and copy routines of the Sse2 variant.

#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/variants/common/MemoryVectorKernels.inl"

QM_DEFINE_VECTOR_MEMORY(Sse2, 0x20000, 0)
