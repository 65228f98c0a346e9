// Super-sampling dispatcher of code variant 4, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_NAME ResizeSuperSsse3
#define QM_SUPER_VARIANT 4
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
