// Video encoder drivers: the chip behind the card's analogue video output,
// reached over the card's I2C bus. Board support creates the driver at device
// start and calls it to initialise the chip, choose PAL or NTSC, switch
// between free-running and genlocked output timing, select the output and
// shut the output down at the last close.
//
// Fixed register sequences are tables (a count, then (register, value)
// pairs), written in order, one I2C write of one byte per pair to the write
// address. Bit-field writes are the I2C master's read-modify-write of one
// register; "write address only" passes the write address for the read too.
//
// Register writes report nothing; every operation but SelfTest returns 1.
// The drivers keep no lock: every transfer and every bit-field write is one
// step under the I2C master's bus lock.
#pragma once

#include "platform/win/Afx.h"

class CQm4400ruzioIicMaster;

class CVideoEncoder {
 public:
  CVideoEncoder(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress);
  virtual ~CVideoEncoder();
  CVideoEncoder(const CVideoEncoder&) = delete;
  CVideoEncoder& operator=(const CVideoEncoder&) = delete;

  virtual int Initialize();
  virtual int Shutdown();
  virtual int ReadRegister(DWORD reg, DWORD* value);
  virtual int WriteRegister(DWORD reg, DWORD value);
  virtual int SetPal();
  virtual int SetNtsc();
  virtual int SetSyncInternal();
  virtual int SetSyncExternal(DWORD mode);
  virtual int SetSyncMode(DWORD mode);
  virtual int ApplySync();
  virtual int Reserved10();
  virtual int Reserved11();
  virtual int Reserved12();
  virtual int Reserved13();
  virtual int Reserved14();
  virtual int Reserved15();
  virtual int Reserved16();
  virtual int Reserved17();
  virtual int SetSyncOption18();
  virtual int SetSyncOption19();
  virtual int SetOutputTuning(DWORD value);
  virtual int SetOutputFlagOn();
  virtual int SetOutputFlagOff();
  virtual int SelectOutput0();
  virtual int SelectOutput1();
  virtual int SelectOutput2();
  virtual int SelectOutput3();
  virtual int SelfTest();

  // The chip's bus addresses (board support places the chips).
  void SetAddresses(BYTE writeAddress, BYTE readAddress);

  BYTE m_byWriteAddress;
  BYTE m_byReadAddress;
  CQm4400ruzioIicMaster* m_pIicMaster;

 protected:
  // Writes every pair of a table (count byte, then pairs).
  void WriteTable(const BYTE* table);
  // One byte to one register.
  void WriteByte(DWORD reg, DWORD value);
  // Register reg bits shift .. shift + width - 1 := value, read back from
  // the read address.
  void WriteBits(DWORD reg, DWORD value, DWORD shift, DWORD width);
  // The same with the write address for the read.
  void WriteBitsAtWriteAddress(DWORD reg, DWORD value, DWORD shift, DWORD width);
  // 100 passes of 0x55 and 0xAA written and read back at the write address.
  int RunSelfTest(DWORD reg);
};

// Philips SAA7105 (0x88); no board of this card carries it.
class CVideoEncoderSaa7105 : public CVideoEncoder {
 public:
  explicit CVideoEncoderSaa7105(CQm4400ruzioIicMaster* iicMaster);

  int Initialize() override;
  int Shutdown() override;
  int SetPal() override;
  int SetNtsc() override;
  int SetSyncInternal() override;
  int ApplySync() override;
  int SetOutputTuning(DWORD value) override;
  int SetOutputFlagOn() override;
  int SetOutputFlagOff() override;
  int SelectOutput0() override;
  int SelectOutput2() override;
  int SelfTest() override;

  // Register 0x62 bit 7 := 1, then SetSyncOption18.
  int SetSyncExternalTiming();

 protected:
  // The 28 field writes of SetPal (column 0) or SetNtsc (column 1).
  int WriteStandard(int column);
};

// Philips SAA7128 (board 0x5100): 0x88 after construction, moved to 0x8C by
// board support.
class CVideoEncoderSaa7128 : public CVideoEncoder {
 public:
  explicit CVideoEncoderSaa7128(CQm4400ruzioIicMaster* iicMaster);
  CVideoEncoderSaa7128(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress);

  int Initialize() override;
  int Shutdown() override;
  int SetPal() override;
  int SetNtsc() override;
  int SetSyncInternal() override;
  int ApplySync() override;
  int SetSyncOption18() override;
  int SetSyncOption19() override;
  int SetOutputTuning(DWORD value) override;
  int SetOutputFlagOn() override;
  int SetOutputFlagOff() override;
  int SelfTest() override;

  // The board's addresses: 0x8C / 0x8C.
  int UseBoardAddress();
  // Output on: register 0x61 bit 7 := 0, then 0x2D bits 0-2 := 7.
  int OutputOn();
  // Output off: register 0x61 bit 7 := 1, then 0x2D bits 0-2 := 0.
  int OutputOff();
  // Register 0x3A bit 3 := 1 or 0.
  int SetRegister3ABit3();
  int ClearRegister3ABit3();
  // Register 0x2D bit 7 and bit 6 := 1 or 0.
  int SetRegister2DBit7();
  int ClearRegister2DBit7();
  int SetRegister2DBit6();
  int ClearRegister2DBit6();
  // Register 0x62 bit 7 := 1, then SetSyncOption18.
  int SetSyncExternalTiming();
};

// Analog Devices ADV7343 (board 0x5110): 0x54, or 0x56 on boards of version
// 0x20100 and later.
class CVideoEncoderAdv7343 : public CVideoEncoder {
 public:
  explicit CVideoEncoderAdv7343(CQm4400ruzioIicMaster* iicMaster);
  CVideoEncoderAdv7343(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress);

  int Initialize() override;
  int Shutdown() override;
  int SetPal() override;
  int SetNtsc() override;
  int SetSyncInternal() override;
  int ApplySync() override;
  int SetSyncExternal(DWORD mode) override;
  int SetSyncMode(DWORD mode) override;
  int SetOutputFlagOn() override;
  int SetOutputFlagOff() override;
  int SelfTest() override;

  // Operations of the chip's driver that nothing calls: each returns 1.
  int ReservedA();
  int ReservedB();
  int ReservedC();
  int ReservedD();
  int ReservedE();
};
