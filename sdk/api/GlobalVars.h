// The global state of one card, shared by the parts that reach the hardware:
// the object-name prefix, the card index, defaults read at open and the card's
// named mutexes.
#pragma once

#include "platform/win/Afx.h"

class CGlobalVars {
 public:
  explicit CGlobalVars(int cardIndex);
  virtual ~CGlobalVars();
  CGlobalVars(const CGlobalVars&) = delete;
  CGlobalVars& operator=(const CGlobalVars&) = delete;

  // Makes (or opens) "McuMutex_%d", "FpgaMutex_%d", "IicMasterMutex0_%d" and
  // "IicMasterMutex1_%d" under the name prefix. Returns 1.
  virtual int CreateMutexes();
  // Releases and deletes the four mutexes. Returns 1.
  virtual int CloseMutexes();

  // 1 when all four mutexes exist.
  int HasMutexes() const { return m_pFpgaMutex && m_pIicMasterMutex0 && m_pIicMasterMutex1 && m_pMcuMutex; }

  CString m_strNamePrefix;
  int m_nCardIndex;
  DWORD m_dwBoardVersionDefault;
  DWORD m_dwCardType;
  CMutex* m_pFpgaMutex;
  CMutex* m_pIicMasterMutex0;
  CMutex* m_pIicMasterMutex1;
  CMutex* m_pMcuMutex;
  int m_bNoHardware;
};
