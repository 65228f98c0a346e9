// 4:2:2 resize of the Generic variant: entry, general worker and super-sampling.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_VARIANT_INDEX 0
#define QM_VARIANT_SUFFIX 
#define QM_ENTRY_SUFFIX Generic
#include "sdk/imaging/core/variants/common/Resize422.inl"
