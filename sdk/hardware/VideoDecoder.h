// Video decoder drivers: the chips behind the card's analogue video inputs,
// reached over the card's I2C bus. Board support creates one driver per
// decoder at device start and calls it to initialise the chip, choose the
// video standard and the input, switch the genlock output, read the lock
// status and set the colour controls.
//
// Fixed register sequences are tables of bytes: a count, then that many
// (register, value) pairs, written in order as one I2C write of one byte per
// pair to the write address. A bit-field write is the I2C master's
// read-modify-write of one register (read address for the read).
//
// Register writes report nothing (the bus does not say whether a chip took a
// byte). A read that fails on the bus delivers 0xFF; the lock queries take
// that as "not locked", so a chip that does not answer never reports a
// signal. SelfTest is the one operation that tells whether a chip answers.
//
// The drivers keep no lock: every transfer and every bit-field write is one
// step under the I2C master's bus lock.
#pragma once

#include "platform/win/Afx.h"

class CQm4400ruzioIicMaster;

class CVideoDecoder {
 public:
  explicit CVideoDecoder(CQm4400ruzioIicMaster* iicMaster);
  virtual ~CVideoDecoder();
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  virtual int ReadRegister(DWORD reg, DWORD* value);
  virtual int WriteRegister(DWORD reg, DWORD value);
  virtual void Reset();
  virtual void Initialize();
  virtual void SetPal();
  virtual void SetNtsc();
  virtual void EnableGenlockOutput();
  virtual void DisableGenlockOutput();
  virtual void RestartSync();
  virtual int IsLocked();
  virtual void SelectInput0();
  virtual void SelectInput8();
  virtual void SelectInput9();
  virtual void SelectInput10();
  virtual void SelectInput1();
  virtual void SelectInput2();
  virtual void SelectInput7();
  virtual void SelectInput3();
  virtual void SetLockModeOff();
  virtual void SetLockModeOn();
  virtual void SetContrast(DWORD value);
  virtual void SetBrightness(DWORD value);
  virtual void SetHue(DWORD value);
  virtual void SetSubSaturation(DWORD value, DWORD selector);
  virtual void SetSaturation(DWORD value);
  virtual int SelfTest();

  // The chip's bus addresses (board support places the chips).
  void SetAddresses(BYTE writeAddress, BYTE readAddress);

  BYTE m_byWriteAddress;
  BYTE m_byReadAddress;
  CQm4400ruzioIicMaster* m_pIicMaster;

 protected:
  CVideoDecoder(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress);

  // Writes pairs [first, first + count) of a table (count byte, then pairs).
  void WriteTable(const BYTE* table, DWORD first, DWORD count);
  void WriteTable(const BYTE* table);
  // One byte to one register.
  void WriteByte(DWORD reg, DWORD value);
  // Register reg bits shift .. shift + width - 1 := value.
  void WriteBits(DWORD reg, DWORD value, DWORD shift, DWORD width);
  // Reads one status register; false when the chip did not answer (the bus
  // delivered 0xFF).
  bool ReadStatus(DWORD reg, BYTE* value);
  // 100 passes of 0x55 and 0xAA written and read back at the write address.
  int RunSelfTest(DWORD reg);
};

// TI TVP5147 (board 0x5100), at 0xB8.
class CVideoDecoderTvp5147 : public CVideoDecoder {
 public:
  explicit CVideoDecoderTvp5147(CQm4400ruzioIicMaster* iicMaster);

  void Initialize() override;
  void SetPal() override;
  void SetNtsc() override;
  void EnableGenlockOutput() override;
  void DisableGenlockOutput() override;
  int IsLocked() override;
  void SelectInput0() override;
  void SelectInput1() override;
  void SelectInput2() override;
  void SetLockModeOn() override;
  void SetContrast(DWORD value) override;
  void SetBrightness(DWORD value) override;
  void SetHue(DWORD value) override;
  void SetSaturation(DWORD value) override;
  int SelfTest() override;

  // Pairs written before the chip's settle pause in Initialize.
  static constexpr DWORD kPairsBeforePause = 18;
  static constexpr DWORD kSettlePauseMs = 100;
};

// Analog Devices ADV7180 (board 0x5110, two chips at 0x40 and 0x42).
class CVideoDecoderAdv7180 : public CVideoDecoder {
 public:
  explicit CVideoDecoderAdv7180(CQm4400ruzioIicMaster* iicMaster);

  void Initialize() override;
  void SetPal() override;
  void SetNtsc() override;
  void EnableGenlockOutput() override;
  void DisableGenlockOutput() override;
  int IsLocked() override;
  void SelectInput0() override;
  void SelectInput8() override;
  void SelectInput9() override;
  void SelectInput10() override;
  void SelectInput1() override;
  void SelectInput2() override;
  void SelectInput7() override;
  void SetContrast(DWORD value) override;
  void SetBrightness(DWORD value) override;
  void SetHue(DWORD value) override;
  void SetSubSaturation(DWORD value, DWORD selector) override;
  int SelfTest() override;

 protected:
  // Table A with its first pair's value replaced.
  void WriteTableAWithInput(BYTE input);
};

// Philips SAA7113 (0x48, or any addresses given); no board of this card
// carries it.
class CVideoDecoderSaa7113 : public CVideoDecoder {
 public:
  explicit CVideoDecoderSaa7113(CQm4400ruzioIicMaster* iicMaster);
  CVideoDecoderSaa7113(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress);

  void Initialize() override;
  void SetPal() override;
  void SetNtsc() override;
  void EnableGenlockOutput() override;
  void DisableGenlockOutput() override;
  void RestartSync() override;
  int IsLocked() override;
  void SelectInput0() override;
  void SelectInput1() override;
  void SetLockModeOff() override;
  void SetLockModeOn() override;
  void SetContrast(DWORD value) override;
  void SetBrightness(DWORD value) override;
  void SetHue(DWORD value) override;
  void SetSaturation(DWORD value) override;
  int SelfTest() override;

  // Input wiring: 0 (default) or 3 (the second wiring of input 0).
  void SetInputMode(int mode);
  // Register 0x83 bits 0-1 := 1 (on) or 0.
  void SetRegister83(int on);

  int m_nInputMode;

 protected:
  // Register 0x88 bit 5 cleared, then set (after a standard change).
  void PulseRegister88Bit5();
};
