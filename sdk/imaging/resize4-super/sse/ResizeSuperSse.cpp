// Super-sampling dispatcher of code variant 1, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_NAME ResizeSuperSse
#define QM_SUPER_VARIANT 1
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
