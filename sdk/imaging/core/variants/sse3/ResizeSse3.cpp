// 4:2:2 resize of the Sse3 variant: entry, general worker and super-sampling.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_VARIANT_INDEX 3
#define QM_VARIANT_SUFFIX Sse3
#define QM_ENTRY_SUFFIX Sse3
#include "sdk/imaging/core/variants/common/Resize422.inl"
