#include "sdk/hardware/NvRam.h"

CNonvolatileRam::CNonvolatileRam(CIicMaster* iicMaster)
    : m_byWriteAddress(0), m_byReadAddress(0), m_pIicMaster(iicMaster), m_bNoHardware(0) {}

CNonvolatileRam::~CNonvolatileRam() = default;

CQm1600ioNvRam::CQm1600ioNvRam(CIicMaster* iicMaster) : CNonvolatileRam(iicMaster) {
  m_byWriteAddress = 160;
  m_byReadAddress = 160;
}
