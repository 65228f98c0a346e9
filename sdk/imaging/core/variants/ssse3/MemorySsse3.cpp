// Zero and copy routines of the Ssse3 variant.

#include "sdk/imaging/core/variants/common/VariantCheck.h"
#include "sdk/imaging/core/variants/common/MemoryVectorKernels.inl"

QM_DEFINE_VECTOR_MEMORY(Ssse3, 0x100000, 2)
