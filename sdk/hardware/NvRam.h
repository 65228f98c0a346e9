// The card's EEPROM: a 256-byte I2C device at bus address 160 that keeps the
// card's settings, its production information, its board version and a
// 48-byte user area. Every Get reads the device and every Set writes it, one
// byte per I2C transfer with a 20 ms pause after each.
#pragma once

#include <cstdint>

#include "platform/win/Afx.h"

// A forward declaration is enough, since the class holds only a pointer; the .cpp includes the
// full type.
class CIicMaster;

// Access to the settings by name. Methods return 1 when done and 0 when an argument or a stored
// flag or tag is refused, and getters deliver through their pointer. Every call blocks for the
// pauses of the bytes it moves, so a four-byte value takes at least 80 ms.
class CNonvolatileRam {
 public:
  explicit CNonvolatileRam(CIicMaster* iicMaster);
  virtual ~CNonvolatileRam();
  // Not copyable, so one object stands for the device and its bus addresses.
  CNonvolatileRam(const CNonvolatileRam&) = delete;
  CNonvolatileRam& operator=(const CNonvolatileRam&) = delete;

  virtual int SetBoardVersion(const BYTE* version);
  virtual int GetBoardVersion(BYTE* version);
  virtual int SetCardInfo(WORD a, BYTE valid, WORD c, DWORD d, DWORD e);
  // Fills the other fields only if the stored flag is 1.
  virtual int GetCardInfo(WORD* a, BYTE* valid, WORD* c, DWORD* d, DWORD* e);
  virtual int SetSwitchSetting(DWORD flag);
  virtual int GetSwitchSetting(DWORD* flag);
  // The user-area calls take addresses within the 48 bytes and a count of at least 1.
  virtual int SetUserData(DWORD address, const BYTE* bytes, DWORD count);
  virtual int GetUserData(DWORD address, BYTE* buffer, DWORD count);
  virtual int VerifyUserData(DWORD address, const BYTE* bytes, DWORD count);
  virtual int GetVideoMode(DWORD* mode);
  virtual int SetVideoMode(DWORD mode);
  virtual int GetSyncSource(DWORD* value);
  virtual int SetSyncSource(DWORD value);
  virtual int GetVideoSource(DWORD index, DWORD* value);
  virtual int SetVideoSource(DWORD index, DWORD value);
  // tag must equal the one given to the last SetVideoOutput for the same type, which runs from 0
  // to 3; otherwise the call returns 0.
  virtual int GetVideoOutput(DWORD tag, DWORD type, DWORD* value);
  virtual int SetVideoOutput(DWORD tag, DWORD type, DWORD value);
  virtual int GetByte59(DWORD* value);
  virtual int SetByte59(DWORD value);
  virtual int GetVideoInputLockMode(DWORD* value);
  virtual int SetVideoInputLockMode(DWORD value);
  virtual int GetAudioSource(DWORD index, DWORD* value);
  virtual int SetAudioSource(DWORD index, DWORD value);
  virtual int GetAudioOutput(DWORD tag, DWORD type, DWORD* value);
  virtual int SetAudioOutput(DWORD tag, DWORD type, DWORD value);
  virtual int GetVideoOutputTuning(DWORD* value);
  virtual int SetVideoOutputTuning(DWORD value);
  virtual int GetLevel62(DWORD* value);
  virtual int SetLevel62(DWORD value);
  virtual int GetLevel63(DWORD* value);
  virtual int SetLevel63(DWORD value);
  virtual int GetLevel64(DWORD* value);
  virtual int SetLevel64(DWORD value);
  virtual int GetByte70(DWORD* value);
  virtual int SetByte70(DWORD value);
  virtual int GetControlBit3Setting(DWORD* value);
  virtual int SetControlBit3Setting(DWORD value);
  virtual int GetContrast(DWORD input, DWORD* value);
  virtual int SetContrast(DWORD input, DWORD value);
  virtual int GetBrightness(DWORD input, DWORD* value);
  virtual int SetBrightness(DWORD input, DWORD value);
  virtual int GetHue(DWORD input, DWORD* value);
  virtual int SetHue(DWORD input, DWORD value);
  // sub of 0 means the input's main saturation, anything else its sub-saturation.
  virtual int GetSaturation(DWORD input, DWORD sub, DWORD* value);
  virtual int SetSaturation(DWORD input, DWORD sub, DWORD value);
  virtual int SetByte94(DWORD value);
  virtual int GetByte94(DWORD* value);
  virtual int SetByte95(DWORD value);
  virtual int GetByte95(DWORD* value);
  virtual int SetByte96(DWORD value);
  virtual int GetByte96(BYTE* value);
  virtual int SetAsiOptionByte(DWORD value);
  virtual int GetAsiOptionByte(BYTE* value);
  virtual int SetAsiStoredValue(const BYTE* value);
  virtual int GetAsiStoredValue(BYTE* value);

  // Byte transfers: one I2C transfer per byte, then a pause of 20 ms.
  int WriteBytes(DWORD address, const BYTE* bytes, DWORD count);
  int ReadBytes(DWORD address, BYTE* buffer, DWORD count);
  // Replaces width bits from shift up and keeps the byte's other bits.
  int WriteBitField(DWORD address, BYTE value, DWORD shift, DWORD width);
  // Writes and reads back the user area (leaves 0xFF in it when it passes).
  int SelfTest();

  // Both stay 0 until a derived constructor sets them.
  uint8_t m_byWriteAddress;
  uint8_t m_byReadAddress;
  // Not owned: the destructor does not delete it, so the master must outlive this object. Null is
  // allowed and turns transfers into pauses only.
  CIicMaster* m_pIicMaster;
  // Consulted by GetVideoMode alone.
  int m_bNoHardware;

 protected:
  // limit is the highest value the setting may take.
  int ReadByteAt(DWORD address, DWORD* value, uint32_t limit);
  int WriteByteAt(DWORD address, DWORD value, uint32_t limit);
  // address is signed so that a negative one can mean an input with no cell.
  int ReadColour(int address, DWORD* value);
  int WriteColour(int address, DWORD value);
  // tagBase and valueBase are the first cells of two parallel four-byte tables indexed by type.
  int GetTagged(DWORD tag, DWORD type, DWORD tagBase, DWORD valueBase, DWORD* value);
  int SetTagged(DWORD tag, DWORD type, DWORD tagBase, DWORD valueBase, DWORD value);
};

// Supplies the bus address that the base class lacks.
class CQm1600ioNvRam : public CNonvolatileRam {
 public:
  explicit CQm1600ioNvRam(CIicMaster* iicMaster);
};
