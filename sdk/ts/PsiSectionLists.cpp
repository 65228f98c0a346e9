// The section lists of the multi-section tables (PAT, SDT, NIT) and the
// resets of the PMT and EIT section stores.
//
// A list holds heap copies of the sections of one table version in
// ascending section_number. Every change that needs memory allocates first
// and only then touches the list, so a failed allocation leaves the list as
// it was before the call.
#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/ts/PsiSectionFilter.h"
#include "sdk/ts/PsiSectionFields.h"

namespace {

// A one-element list holding a copy of the section; nullptr when memory ran
// out (*pCode then tells which allocation failed: 1 the node, 2 the copy).
SDTSECTION* NewNode(const uint8_t* pSection, int* pCode) {
  SDTSECTION* pNode = new (std::nothrow) SDTSECTION;
  if (pNode == nullptr) {
    *pCode = 1;
    return nullptr;
  }
  const size_t total = psifields::SectionTotal(pSection);
  pNode->pSection = new (std::nothrow) uint8_t[total];
  if (pNode->pSection == nullptr) {
    delete pNode;
    *pCode = 2;
    return nullptr;
  }
  std::memcpy(pNode->pSection, pSection, total);
  pNode->pNext = nullptr;
  *pCode = 0;
  return pNode;
}

void FreeNodes(SDTSECTION* pHead) {
  while (pHead != nullptr) {
    SDTSECTION* pNext = pHead->pNext;
    delete[] pHead->pSection;
    delete pHead;
    pHead = pNext;
  }
}

bool SameSection(const uint8_t* a, const uint8_t* b) {
  const size_t total = psifields::SectionTotal(a);
  return total == psifields::SectionTotal(b) && std::memcmp(a, b, total) == 0;
}

// Section numbers are 8 bits, so an intact list never holds more nodes.
constexpr int kMaxListNodes = 256;

constexpr int kInsertNoNode = -6;
constexpr int kInsertNoCopy = -7;

// Replaces the whole list by a one-element list of the section: 1, or the
// out-of-memory code with the old list kept.
int ReplaceList(SDTSECTION** ppHead, const uint8_t* pSection) {
  int code = 0;
  SDTSECTION* pNode = NewNode(pSection, &code);
  if (pNode == nullptr) return code == 1 ? kInsertNoNode : kInsertNoCopy;
  FreeNodes(*ppHead);
  *ppHead = pNode;
  return 1;
}

}  // namespace

int CPsiSectionFilter::NewSectionList(SDTSECTION** ppHead, const uint8_t* pSection) {
  if (ppHead == nullptr || pSection == nullptr) return -1;
  int code = 0;
  SDTSECTION* pNode = NewNode(pSection, &code);
  if (pNode == nullptr) {
    *ppHead = nullptr;
    return code == 1 ? -3 : -4;
  }
  *ppHead = pNode;
  return 1;
}

int CPsiSectionFilter::InsertSection(SDTSECTION** ppHead, const uint8_t* pSection) {
  if (ppHead == nullptr || pSection == nullptr) return -1;
  if (*ppHead == nullptr) {
    const int result = NewSectionList(ppHead, pSection);
    if (result == -3) return kInsertNoNode;
    if (result == -4) return kInsertNoCopy;
    return result;
  }

  const uint8_t tableId = pSection[0];
  const uint8_t version = psifields::SectionVersion(pSection);
  const uint8_t number = psifields::SectionNumber(pSection);
  const uint8_t lastNumber = psifields::LastSectionNumber(pSection);

  SDTSECTION** ppLink = ppHead;  // the link that points at the node in hand
  for (int walked = 0; walked < kMaxListNodes; ++walked) {
    SDTSECTION* pNode = *ppLink;
    if (pNode == nullptr) {
      // The end: append.
      int code = 0;
      SDTSECTION* pNew = NewNode(pSection, &code);
      if (pNew == nullptr) return code == 1 ? kInsertNoNode : kInsertNoCopy;
      *ppLink = pNew;
      return 1;
    }
    const uint8_t* pHeld = pNode->pSection;
    if (pHeld == nullptr) {
      std::fputs("Fatal error: section list error.\n", stdout);
      std::fflush(stdout);
      return ReplaceList(ppHead, pSection);
    }
    if (pHeld[0] != tableId || psifields::SectionVersion(pHeld) != version || psifields::LastSectionNumber(pHeld) != lastNumber) {
      return ReplaceList(ppHead, pSection);  // a new version replaces the old one whole
    }
    const uint8_t heldNumber = psifields::SectionNumber(pHeld);
    if (heldNumber == number) {
      if (SameSection(pHeld, pSection)) return 0;
      return ReplaceList(ppHead, pSection);
    }
    if (number < heldNumber) {
      int code = 0;
      SDTSECTION* pNew = NewNode(pSection, &code);
      if (pNew == nullptr) return code == 1 ? kInsertNoNode : kInsertNoCopy;
      pNew->pNext = pNode;
      *ppLink = pNew;
      return 1;
    }
    ppLink = &pNode->pNext;
  }
  return -8;
}

int CPsiSectionFilter::IsSectionListComplete(const SDTSECTION* pHead) {
  if (pHead == nullptr) return -1;
  if (pHead->pSection == nullptr) return -2;
  const uint8_t lastNumber = psifields::LastSectionNumber(pHead->pSection);
  int expected = 0;
  for (const SDTSECTION* pNode = pHead; pNode != nullptr; pNode = pNode->pNext, ++expected) {
    if (pNode->pSection == nullptr) return -2;
    const uint8_t number = psifields::SectionNumber(pNode->pSection);
    if (number != expected) return -3;
    if (number == lastNumber) return 1;
  }
  return -1;
}

int CPsiSectionFilter::FreeSectionList(SDTSECTION* pHead) {
  FreeNodes(pHead);
  return 1;
}

int CPsiSectionFilter::FreeSectionLists() {
  FreeNodes(m_pPatList);
  FreeNodes(m_pSdtList);
  FreeNodes(m_pNitList);
  m_pPatList = nullptr;
  m_pSdtList = nullptr;
  m_pNitList = nullptr;
  ResetPmtStore();
  return 1;
}

int CPsiSectionFilter::ForgetSectionLists() {
  m_pPatList = nullptr;
  m_pSdtList = nullptr;
  m_pNitList = nullptr;
  ResetPmtStore();
  return 1;
}

int CPsiSectionFilter::ResetPmtStore() {
  std::memset(m_pmtCells, 0, sizeof m_pmtCells);
  std::memset(m_pmtMap, 0xFF, sizeof m_pmtMap);
  return 1;
}

int CPsiSectionFilter::ResetEitStore() {
  m_eitPresentFollowing.Reset();
  return 1;
}

int CPsiSectionFilter::ResetEitScheduleStore() {
  for (EitStore& store : m_eitSchedule) store.Reset();
  return 1;
}
