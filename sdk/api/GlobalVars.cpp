/*
 * Keeps one card's named mutexes, which other processes can open under the same prefix, pattern
 * and card index. CreateMutexes needs m_strNamePrefix set beforehand, and the destructor closes
 * whatever is left through CloseMutexes.
 */
#include "sdk/api/GlobalVars.h"

#include <new>

namespace {

// With prefix "P" and card 2, "McuMutex_%d" gives "PMcuMutex_2". A wrapper without a kernel handle
// is deleted, so callers get null instead.
CMutex* MakeMutex(const CString& prefix, const wchar_t* pattern, int cardIndex) {
  CString name;
  name.Format(pattern, cardIndex);
  name = prefix + name;
  CMutex* mutex = new (std::nothrow) CMutex(FALSE, name.GetString());
  if (mutex && !mutex->m_hObject) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

void ReleaseIfOwned(CMutex* mutex) {
  if (mutex && mutex->m_hObject) ReleaseMutex(mutex->m_hObject);  // no effect when not owned
}

}  // namespace

CGlobalVars::CGlobalVars(int cardIndex)
    : m_nCardIndex(cardIndex),
      m_dwBoardVersionDefault(0x10000),
      m_dwCardType(0),
      m_pFpgaMutex(nullptr),
      m_pIicMasterMutex0(nullptr),
      m_pIicMasterMutex1(nullptr),
      m_pMcuMutex(nullptr),
      m_bNoHardware(0) {}

CGlobalVars::~CGlobalVars() { CloseMutexes(); }

// Fills only the null members, so a repeated call retries those that failed; HasMutexes tells
// whether all exist.
int CGlobalVars::CreateMutexes() {
  if (!m_pMcuMutex) m_pMcuMutex = MakeMutex(m_strNamePrefix, L"McuMutex_%d", m_nCardIndex);
  if (!m_pFpgaMutex) m_pFpgaMutex = MakeMutex(m_strNamePrefix, L"FpgaMutex_%d", m_nCardIndex);
  if (!m_pIicMasterMutex0) m_pIicMasterMutex0 = MakeMutex(m_strNamePrefix, L"IicMasterMutex0_%d", m_nCardIndex);
  if (!m_pIicMasterMutex1) m_pIicMasterMutex1 = MakeMutex(m_strNamePrefix, L"IicMasterMutex1_%d", m_nCardIndex);
  return 1;
}

int CGlobalVars::CloseMutexes() {
  ReleaseIfOwned(m_pMcuMutex);
  ReleaseIfOwned(m_pIicMasterMutex0);
  ReleaseIfOwned(m_pIicMasterMutex1);
  ReleaseIfOwned(m_pFpgaMutex);
  delete m_pMcuMutex;
  m_pMcuMutex = nullptr;
  delete m_pIicMasterMutex1;
  m_pIicMasterMutex1 = nullptr;
  delete m_pIicMasterMutex0;
  m_pIicMasterMutex0 = nullptr;
  delete m_pFpgaMutex;
  m_pFpgaMutex = nullptr;
  return 1;
}
