// 4:2:2 resize of the Sse variant: entry, general worker and super-sampling.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_VARIANT_INDEX 1
#define QM_VARIANT_SUFFIX Sse
#define QM_ENTRY_SUFFIX Sse
#include "sdk/imaging/core/variants/common/Resize422.inl"
