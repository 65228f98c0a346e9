// Branch-local stand-in for the section lists until their real code is merged.
#include "sdk/ts/PsiSectionFilter.h"

int CPsiSectionFilter::FreeSectionLists() { return 1; }
