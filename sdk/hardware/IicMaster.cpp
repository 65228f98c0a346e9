#include "sdk/hardware/IicMaster.h"

CIicMaster::CIicMaster() = default;
CIicMaster::~CIicMaster() = default;

CFpgaIicMaster::CFpgaIicMaster(CFpga* fpga) : m_pFpga(fpga) {}

CFpgaIicMasterPro::CFpgaIicMasterPro(CFpga* fpga) : m_pFpga(fpga) {}
CFpgaIicMasterPro::~CFpgaIicMasterPro() = default;

CIicMasterPro::CIicMasterPro(CFpga* fpga, CGlobalVars* globalVars)
    : m_bUseEngine(0),
      m_pFpga(fpga),
      m_pGlobalVars(globalVars),
      m_pBitMaster(new CFpgaIicMaster(fpga)),
      m_pEngineMaster(new CFpgaIicMasterPro(fpga)) {}

CIicMasterPro::~CIicMasterPro() {
  delete m_pBitMaster;
  delete m_pEngineMaster;
}

CQm4400ruzioIicMaster::CQm4400ruzioIicMaster(CFpga* fpga, CGlobalVars* globalVars)
    : CIicMasterPro(fpga, globalVars), m_pCardGlobalVars(globalVars) {}
