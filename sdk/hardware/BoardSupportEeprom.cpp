// Board support: the EEPROM (board version, card information and serial
// number, user data) and the configuration device of the FPGA.
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

#include "sdk/api/LogFile.h"
#include "sdk/hardware/BoardSupportInternal.h"
#include "sdk/hardware/FpgaConfig.h"
#include "sdk/hardware/NvRam.h"

using namespace boardsupport;

int CBoardSupport::GetBoardVersion(DWORD* version) {
  // Starting with 0xFF bytes makes a missing NVRAM object, or a read that stores nothing, look
  // like an erased EEPROM, so both take the fallback below.
  BYTE bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (m_pNvRam) m_pNvRam->GetBoardVersion(bytes);
  // The lowest byte is stored first: bytes 00 00 01 00 give 0x00010000. SetBoardVersion splits the
  // number in the same order.
  DWORD value = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
                static_cast<DWORD>(bytes[3]) << 24;
  // An erased EEPROM keeps the version known before.
  if (value == kErasedBoardVersion) value = __atomic_load_n(&m_nBoardVersion, __ATOMIC_RELAXED);
  // The member is shared through atomic accesses, so a reader sees a whole value. The load and
  // this store are two separate steps, and relaxed order says nothing about other data.
  __atomic_store_n(&m_nBoardVersion, value, __ATOMIC_RELAXED);
  if (version) *version = value;
  return 1;
}

int CBoardSupport::SetBoardVersion(DWORD version) {
  if (!m_pNvRam) return 0;
  const BYTE bytes[4] = {static_cast<BYTE>(version), static_cast<BYTE>(version >> 8), static_cast<BYTE>(version >> 16),
                         static_cast<BYTE>(version >> 24)};
  // The outcome rests on the read-back compared byte by byte. m_nBoardVersion is not changed here;
  // the next GetBoardVersion brings it up to date.
  m_pNvRam->SetBoardVersion(bytes);
  BYTE back[4] = {0, 0, 0, 0};
  m_pNvRam->GetBoardVersion(back);
  for (int i = 0; i < 4; ++i)
    if (back[i] != bytes[i]) return 0;
  return 1;
}

int CBoardSupport::SetCardInfo(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e) {
  if (!m_pNvRam) return 0;
  // The first and third values are cut to 16 bits and the second to 8, so 0x12345 is stored as
  // 0x2345; the last two keep all 32 bits.
  return m_pNvRam->SetCardInfo(static_cast<WORD>(a), static_cast<BYTE>(b), static_cast<WORD>(c), d, e);
}

int CBoardSupport::GetCardInfo(DWORD* a, DWORD* b, DWORD* c, DWORD* d, DWORD* e) {
  if (!m_pNvRam) return 0;
  WORD valueA = 0, valueC = 0;
  BYTE valid = 0;
  DWORD valueD = 0, valueE = 0;
  const int result = m_pNvRam->GetCardInfo(&valueA, &valid, &valueC, &valueD, &valueE);
  // The valid byte is handed out even when the read fails, so a caller can see it; the other four
  // outputs are written on success alone.
  if (b) *b = valid;
  if (!result) return 0;
  if (a) *a = valueA;
  if (c) *c = valueC;
  if (d) *d = valueD;
  if (e) *e = valueE;
  return 1;
}

int CBoardSupport::GetSerialNumber(DWORD* serialNumber) {
  if (!m_pNvRam) return 0;
  WORD valueA = 0, valueC = 0;
  BYTE valid = 0;
  DWORD valueD = 0, valueE = 0;
  // A null serialNumber is allowed and turns the call into a pure check for valid card
  // information.
  if (!m_pNvRam->GetCardInfo(&valueA, &valid, &valueC, &valueD, &valueE)) {
    g_LogFile.WriteFormat("GetSerialNumber: card %d, the EEPROM holds no valid card information", m_nCardIndex);
    return 0;
  }
  // The number joins the upper half of one field with the lower half of the other: 0x12345678 and
  // 0x9ABCDEF0 give 0x1234DEF0. The halves do not overlap, so the addition cannot carry.
  if (serialNumber) *serialNumber = (valueD & 0xFFFF0000u) + (valueE & 0xFFFFu);
  return 1;
}

int CBoardSupport::VerifyUserData(DWORD address, DWORD length, const BYTE* data) {
  if (!m_pNvRam) return 0;
  // Note the changed argument order: the NVRAM operation takes the data before the length.
  return m_pNvRam->VerifyUserData(address, data, length);
}

int CBoardSupport::SetUserData(DWORD address, DWORD value) {
  if (!m_pNvRam) return 0;
  // Stores a single byte per call; 0x1FF is written as 0xFF.
  const BYTE byte = static_cast<BYTE>(value & 0xFF);
  return m_pNvRam->SetUserData(address, &byte, 1);
}

// The configuration-device operations hand the file or buffer to the
// configuration object and run its operation; without one they fail.
int CBoardSupport::OpenConfigDevice() {
  return m_pConfigDevice ? m_pConfigDevice->OpenDevice() : 0;
}

int CBoardSupport::CloseConfigDevice() {
  return m_pConfigDevice ? m_pConfigDevice->CloseDevice() : 0;
}

int CBoardSupport::ReadConfigDeviceToBuffer(BYTE* buffer, DWORD length) {
  if (!m_pConfigDevice) return 0;
  // The buffer is the destination here. ReadDevice takes no arguments, so the buffer must be set
  // first and stay valid until it returns.
  m_pConfigDevice->SetProgramData(buffer, length);
  return m_pConfigDevice->ReadDevice();
}

int CBoardSupport::ReadConfigDeviceToFile(CString path) {
  if (!m_pConfigDevice) return 0;
  // The file takes the buffer's place as the target of ReadDevice, whose result is the one
  // returned.
  m_pConfigDevice->OpenProgramFile(path);
  return m_pConfigDevice->ReadDevice();
}

int CBoardSupport::ProgramConfigDeviceFromBuffer(BYTE* buffer, DWORD length) {
  if (!m_pConfigDevice) return 0;
  m_pConfigDevice->SetProgramData(buffer, length);
  return m_pConfigDevice->Program();
}

int CBoardSupport::ProgramConfigDeviceFromFile(CString path) {
  if (!m_pConfigDevice) return 0;
  m_pConfigDevice->OpenProgramFile(path);
  return m_pConfigDevice->Program();
}

int CBoardSupport::VerifyConfigDeviceWithBuffer(BYTE* buffer, DWORD length) {
  if (!m_pConfigDevice) return 0;
  m_pConfigDevice->SetProgramData(buffer, length);
  return m_pConfigDevice->Verify();
}

int CBoardSupport::VerifyConfigDeviceWithFile(CString path) {
  if (!m_pConfigDevice) return 0;
  m_pConfigDevice->OpenProgramFile(path);
  return m_pConfigDevice->Verify();
}

int CBoardSupport::ProgramAndVerifyFromBuffer(BYTE* buffer, DWORD length) {
  if (!m_pConfigDevice) return 0;
  m_pConfigDevice->SetProgramData(buffer, length);
  // Runs both steps as one operation on the same data, so the source is handed over once.
  return m_pConfigDevice->ProgramAndVerify();
}

int CBoardSupport::ProgramAndVerifyFromFile(CString path) {
  if (!m_pConfigDevice) return 0;
  m_pConfigDevice->OpenProgramFile(path);
  return m_pConfigDevice->ProgramAndVerify();
}

int CBoardSupport::ReconfigureFpga() {
  return m_pConfigDevice ? m_pConfigDevice->ReconfigureFpga() : 0;
}

int CBoardSupport::GetConfigProgress(DWORD* state, DWORD* percent) {
  if (!m_pConfigDevice) {
    // Zeros are written even though the call fails, so a polling caller does not go on showing old
    // progress.
    if (state) *state = 0;
    if (percent) *percent = 0;
    return 0;
  }
  return m_pConfigDevice->GetProgress(state, percent);
}

int CBoardSupport::RestartFpga() {
  return m_pConfigDevice ? m_pConfigDevice->RestartFpga() : 0;
}
