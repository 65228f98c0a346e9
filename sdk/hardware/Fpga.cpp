#include "sdk/hardware/Fpga.h"

#include "sdk/api/GlobalVars.h"

CFpga::CFpga(CPciBridge* bridge, CGlobalVars* globalVars)
    : m_pMappedWindow(nullptr),
      m_bNoHardware(0),
      m_dwBlockOffset{16, 144, 512, 768},
      m_pGlobalVars(globalVars),
      m_pFpgaMutex(globalVars ? globalVars->m_pFpgaMutex : nullptr),
      m_pBridge(bridge) {}

CFpga::~CFpga() = default;

CIoCardFpga::CIoCardFpga(CPciBridge* bridge, CGlobalVars* globalVars)
    : CFpga(bridge, globalVars), m_dwRegister108Shadow(0) {}

CQm4400ruzioFpga::CQm4400ruzioFpga(CPciBridge* bridge, CGlobalVars* globalVars) : CIoCardFpga(bridge, globalVars) {}

CQm4400ruzplayFpga::CQm4400ruzplayFpga(CPciBridge* bridge, CGlobalVars* globalVars)
    : CQm4400ruzioFpga(bridge, globalVars) {}
