// Stand-ins for the filter operations other files of the filter provide,
// until they are in this branch.
#include <cstring>

#include "sdk/ts/PsiSectionFilter.h"

CPsiSectionFilter::CPsiSectionFilter() {}
CPsiSectionFilter::~CPsiSectionFilter() {}

int CPsiSectionFilter::ResetPmtStore() {
  std::memset(m_pmtCells, 0, sizeof m_pmtCells);
  std::memset(m_pmtMap, 0xFF, sizeof m_pmtMap);
  return 1;
}

int CPsiSectionFilter::ResetEitStore() {
  std::memset(m_eitPresentFollowing.cells, 0, sizeof m_eitPresentFollowing.cells);
  std::memset(m_eitPresentFollowing.map, 0xFF, sizeof m_eitPresentFollowing.map);
  return 1;
}

int CPsiSectionFilter::ResetEitScheduleStore() {
  for (auto& store : m_eitSchedule) {
    std::memset(store.cells, 0, sizeof store.cells);
    std::memset(store.map, 0xFF, sizeof store.map);
  }
  return 1;
}
