// The I2C masters through which the chip drivers and the EEPROM transfer
// register bytes: the bit-serial master over four line operations, the FPGA's
// line-level port under it, the FPGA's byte engine, and the front that picks
// one per call and serialises the bus.
//
// Device addresses are 8-bit bus address bytes; bit 0 (the direction) is
// cleared for the write phase and set for the read phase.
//
// Bus lock: every transfer on the card's bus holds the card's named mutex
// "IicMasterMutex0_%d" for its whole duration, whatever the operation; the
// bit-field and shadow operations take "IicMasterMutex1_%d" first (lock
// order: mutex 1, then mutex 0), so a read-modify-write is one step for
// every thread and process that has the card open.
#pragma once

#include "platform/win/Afx.h"

class CFpga;
class CGlobalVars;

class CIicMaster {
 public:
  CIicMaster();
  virtual ~CIicMaster();
  CIicMaster(const CIicMaster&) = delete;
  CIicMaster& operator=(const CIicMaster&) = delete;

  // Line operations (nothing in this class).
  virtual int SetSda(int level);
  virtual int GetSda(int* level);
  virtual int SetSdaDirection(int release);
  virtual int SetScl(int level);
  // Transfers.
  virtual int WriteRegisters(DWORD address, DWORD reg, const BYTE* bytes, DWORD count);
  virtual int ReadRegisters(DWORD address, DWORD reg, BYTE* buffer, DWORD count);
  virtual int WriteBitField(DWORD writeAddress, DWORD readAddress, DWORD reg, const BYTE& value, DWORD shift,
                            DWORD width);
  virtual int WriteRegistersShadow(DWORD address, DWORD reg, const BYTE* bytes, DWORD count, BYTE* shadow);
  virtual int ReadShadow(DWORD address, DWORD reg, BYTE* buffer, DWORD count, const BYTE* shadow);
  virtual int WriteBitFieldShadow(DWORD writeAddress, DWORD readAddress, DWORD reg, BYTE value, DWORD shift,
                                  DWORD width, BYTE* shadow);

  // Protocol steps of the bit-serial master.
  void Start();
  void Stop();
  int WriteByte(BYTE byte);  // 1 when the device acknowledged
  void ReadByte(BYTE* byte, int acknowledgeLevel);
};

// The bit-serial master on the FPGA's line-level port (register 96).
class CFpgaIicMaster : public CIicMaster {
 public:
  explicit CFpgaIicMaster(CFpga* fpga);

  int SetSda(int level) override;
  int GetSda(int* level) override;
  int SetSdaDirection(int release) override;
  int SetScl(int level) override;

  CFpga* m_pFpga;
};

// Byte transfers through the FPGA's I2C engine: one bus transaction per byte.
class CFpgaIicMasterPro {
 public:
  explicit CFpgaIicMasterPro(CFpga* fpga);
  virtual ~CFpgaIicMasterPro();
  CFpgaIicMasterPro(const CFpgaIicMasterPro&) = delete;
  CFpgaIicMasterPro& operator=(const CFpgaIicMasterPro&) = delete;

  virtual int WriteRegisters(DWORD address, DWORD reg, const BYTE* bytes, DWORD count);
  virtual int ReadRegisters(DWORD address, DWORD reg, BYTE* buffer, DWORD count);
  virtual int WriteBitField(DWORD writeAddress, DWORD readAddress, DWORD reg, const BYTE& value, DWORD shift,
                            DWORD width);
  virtual int WriteRegistersShadow(DWORD address, DWORD reg, const BYTE* bytes, DWORD count, BYTE* shadow);
  virtual int ReadShadow(DWORD address, DWORD reg, BYTE* buffer, DWORD count, const BYTE* shadow);
  virtual int WriteBitFieldShadow(DWORD writeAddress, DWORD readAddress, DWORD reg, BYTE value, DWORD shift,
                                  DWORD width, BYTE* shadow);

  int WriteByte(DWORD address, DWORD reg, BYTE byte);
  int ReadByte(DWORD address, DWORD reg, BYTE* byte);

  CFpga* m_pFpga;
};

// Front: owns both inner masters and chooses one per transfer.
class CIicMasterPro : public CIicMaster {
 public:
  CIicMasterPro(CFpga* fpga, CGlobalVars* globalVars);
  ~CIicMasterPro() override;

  int WriteRegisters(DWORD address, DWORD reg, const BYTE* bytes, DWORD count) override;
  int ReadRegisters(DWORD address, DWORD reg, BYTE* buffer, DWORD count) override;
  int WriteBitField(DWORD writeAddress, DWORD readAddress, DWORD reg, const BYTE& value, DWORD shift,
                    DWORD width) override;
  int WriteRegistersShadow(DWORD address, DWORD reg, const BYTE* bytes, DWORD count, BYTE* shadow) override;
  int ReadShadow(DWORD address, DWORD reg, BYTE* buffer, DWORD count, const BYTE* shadow) override;
  int WriteBitFieldShadow(DWORD writeAddress, DWORD readAddress, DWORD reg, BYTE value, DWORD shift, DWORD width,
                          BYTE* shadow) override;
  virtual int SelectIicBus1();
  virtual int SelectIicBus0();

  int m_bUseEngine;
  CFpga* m_pFpga;
  CGlobalVars* m_pGlobalVars;
  CFpgaIicMaster* m_pBitMaster;
  CFpgaIicMasterPro* m_pEngineMaster;

 protected:
  CMutex* BusMutex() const;
  CMutex* FieldMutex() const;
  int EngineFlag() const;
  void SetEngineFlag();
};

// This card's master: every transfer uses the engine.
class CQm4400ruzioIicMaster : public CIicMasterPro {
 public:
  CQm4400ruzioIicMaster(CFpga* fpga, CGlobalVars* globalVars);

  int WriteRegisters(DWORD address, DWORD reg, const BYTE* bytes, DWORD count) override;
  int ReadRegisters(DWORD address, DWORD reg, BYTE* buffer, DWORD count) override;
  int WriteBitField(DWORD writeAddress, DWORD readAddress, DWORD reg, const BYTE& value, DWORD shift,
                    DWORD width) override;
  int WriteRegistersShadow(DWORD address, DWORD reg, const BYTE* bytes, DWORD count, BYTE* shadow) override;
  int ReadShadow(DWORD address, DWORD reg, BYTE* buffer, DWORD count, const BYTE* shadow) override;
  int WriteBitFieldShadow(DWORD writeAddress, DWORD readAddress, DWORD reg, BYTE value, DWORD shift, DWORD width,
                          BYTE* shadow) override;
  int SelectIicBus1() override;
  int SelectIicBus0() override;

  CGlobalVars* m_pCardGlobalVars;
};
