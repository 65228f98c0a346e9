// 4:2:2 resize of the Ssse3 variant: entry, general worker and super-sampling.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_VARIANT_INDEX 4
#define QM_VARIANT_SUFFIX Ssse3
#define QM_ENTRY_SUFFIX Ssse3
#include "sdk/imaging/core/variants/common/Resize422.inl"
