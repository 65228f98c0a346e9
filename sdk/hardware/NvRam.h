// The card's EEPROM on the I2C bus. The byte transfers, the address map and
// the user area are added with the EEPROM layer.
#pragma once

#include <cstdint>

class CIicMaster;

class CNonvolatileRam {
 public:
  explicit CNonvolatileRam(CIicMaster* iicMaster);
  virtual ~CNonvolatileRam();
  CNonvolatileRam(const CNonvolatileRam&) = delete;
  CNonvolatileRam& operator=(const CNonvolatileRam&) = delete;

  uint8_t m_byWriteAddress;
  uint8_t m_byReadAddress;
  CIicMaster* m_pIicMaster;
  int m_bNoHardware;
};

class CQm1600ioNvRam : public CNonvolatileRam {
 public:
  explicit CQm1600ioNvRam(CIicMaster* iicMaster);
};
