// Stand-ins for the filter's constructor and destructor until the section
// filter itself is on this branch.
#include "sdk/ts/PsiSectionFilter.h"

CPsiSectionFilter::CPsiSectionFilter() {
  ForgetSectionLists();
  ResetEitStore();
  ResetEitScheduleStore();
}

CPsiSectionFilter::~CPsiSectionFilter() { FreeSectionLists(); }
