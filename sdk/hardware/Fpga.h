// The card's FPGA register map: every control and status register of the card
// is reached through this object. The register operations are added with the
// FPGA layer itself.
#pragma once

#include "platform/win/Afx.h"

class CPciBridge;
class CGlobalVars;

class CFpga {
 public:
  CFpga(CPciBridge* bridge, CGlobalVars* globalVars);
  virtual ~CFpga();
  CFpga(const CFpga&) = delete;
  CFpga& operator=(const CFpga&) = delete;

  void* m_pMappedWindow;
  int m_bNoHardware;
  DWORD m_dwBlockOffset[4];
  CGlobalVars* m_pGlobalVars;
  CMutex* m_pFpgaMutex;
  CPciBridge* m_pBridge;
  CString m_strNamePrefix;
};

class CIoCardFpga : public CFpga {
 public:
  CIoCardFpga(CPciBridge* bridge, CGlobalVars* globalVars);

  DWORD m_dwRegister108Shadow;
};

class CQm4400ruzioFpga : public CIoCardFpga {
 public:
  CQm4400ruzioFpga(CPciBridge* bridge, CGlobalVars* globalVars);
};

class CQm4400ruzplayFpga : public CQm4400ruzioFpga {
 public:
  CQm4400ruzplayFpga(CPciBridge* bridge, CGlobalVars* globalVars);
};
