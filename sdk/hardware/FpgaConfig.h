// Programming of the FPGA's serial configuration device. The serial protocol
// and the programming runs are added with the configuration layer.
#pragma once

#include "platform/win/Kernel.h"

class CPciBridge;

class CAlteraFpgaAsConfig {
 public:
  CAlteraFpgaAsConfig();
  virtual ~CAlteraFpgaAsConfig();
  CAlteraFpgaAsConfig(const CAlteraFpgaAsConfig&) = delete;
  CAlteraFpgaAsConfig& operator=(const CAlteraFpgaAsConfig&) = delete;

  int m_nProgressState;
  int m_nProgressPercent;
  int m_nDeviceSizeCode;
  DWORD m_dwDeviceCapacity;
  CRITICAL_SECTION m_csProgress;
};

class CQm1600ioFpgaConfig : public CAlteraFpgaAsConfig {
 public:
  CQm1600ioFpgaConfig(int cardIndex, CPciBridge* bridge);

  int m_nCardIndex;
  CPciBridge* m_pBridge;
  void* m_pRegisterWindow;
  DWORD m_dwPinControl;
};
