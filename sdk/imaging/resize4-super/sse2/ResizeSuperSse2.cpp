// Super-sampling dispatcher of code variant 2, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_NAME ResizeSuperSse2
#define QM_SUPER_VARIANT 2
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
