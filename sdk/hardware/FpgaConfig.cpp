#include "sdk/hardware/FpgaConfig.h"

CAlteraFpgaAsConfig::CAlteraFpgaAsConfig()
    : m_nProgressState(0), m_nProgressPercent(0), m_nDeviceSizeCode(16), m_dwDeviceCapacity(16u << 17) {
  InitializeCriticalSection(&m_csProgress);
}

CAlteraFpgaAsConfig::~CAlteraFpgaAsConfig() { DeleteCriticalSection(&m_csProgress); }

CQm1600ioFpgaConfig::CQm1600ioFpgaConfig(int cardIndex, CPciBridge* bridge)
    : m_nCardIndex(cardIndex), m_pBridge(bridge), m_pRegisterWindow(nullptr), m_dwPinControl(0x132C) {}
