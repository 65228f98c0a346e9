// The I2C masters through which the chip drivers and the EEPROM transfer
// register bytes. The transfer operations are added with the masters.
#pragma once

class CFpga;
class CGlobalVars;

class CIicMaster {
 public:
  CIicMaster();
  virtual ~CIicMaster();
  CIicMaster(const CIicMaster&) = delete;
  CIicMaster& operator=(const CIicMaster&) = delete;
};

// The bit-serial master on the FPGA's line-level port.
class CFpgaIicMaster : public CIicMaster {
 public:
  explicit CFpgaIicMaster(CFpga* fpga);

  CFpga* m_pFpga;
};

// Byte transfers through the FPGA's I2C engine.
class CFpgaIicMasterPro {
 public:
  explicit CFpgaIicMasterPro(CFpga* fpga);
  virtual ~CFpgaIicMasterPro();
  CFpgaIicMasterPro(const CFpgaIicMasterPro&) = delete;
  CFpgaIicMasterPro& operator=(const CFpgaIicMasterPro&) = delete;

  CFpga* m_pFpga;
};

// Front: owns both inner masters and chooses one per transfer.
class CIicMasterPro : public CIicMaster {
 public:
  CIicMasterPro(CFpga* fpga, CGlobalVars* globalVars);
  ~CIicMasterPro() override;

  int m_bUseEngine;
  CFpga* m_pFpga;
  CGlobalVars* m_pGlobalVars;
  CFpgaIicMaster* m_pBitMaster;
  CFpgaIicMasterPro* m_pEngineMaster;
};

// This card's master: every transfer uses the engine.
class CQm4400ruzioIicMaster : public CIicMasterPro {
 public:
  CQm4400ruzioIicMaster(CFpga* fpga, CGlobalVars* globalVars);

  CGlobalVars* m_pCardGlobalVars;
};
