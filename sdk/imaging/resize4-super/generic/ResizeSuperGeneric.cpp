// Super-sampling dispatcher of code variant 0, built with this variant's flags only.

#include "sdk/imaging/core/variants/common/VariantCheck.h"

#define QM_SUPER_NAME ResizeSuper
#define QM_SUPER_VARIANT 0
#include "sdk/imaging/resize4-super/ResizeSuperDispatch.inl"
