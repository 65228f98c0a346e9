/*
 * Moves register bytes to and from I2C devices in two ways: by toggling the clock and data lines
 * one bit at a time, or by handing whole bytes to the FPGA's engine. A front object owns one
 * master of each kind, takes the card's mutexes, and passes each call to the one its engine flag
 * selects. The inner masters take no locks, so the front can hold a mutex across a complete read,
 * merge and write. Shadow operations work on a caller's table of register values, which lets a bit
 * field be changed without reading the device. The card's own class sets the engine flag before
 * each transfer and then uses the front's code.
 */
#include "sdk/hardware/IicMaster.h"

#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaRegisterMap.h"

namespace {

// The merge runs on 32 bits and the cast keeps the low eight, so field bits shifted past bit 7 are
// dropped.
BYTE MergeByte(BYTE old, BYTE value, DWORD shift, DWORD width) {
  return static_cast<BYTE>(FpgaRegisterMap::MergeField(old, value, shift, width));
}

// Holds a named mutex for a scope (nothing when the card has none).
class CMutexHold {
 public:
  explicit CMutexHold(CMutex* mutex) : m_pMutex(mutex) {
    if (m_pMutex && !m_pMutex->Lock(INFINITE)) m_pMutex = nullptr;  // not owned: nothing to release
  }
  ~CMutexHold() {
    if (m_pMutex) m_pMutex->Unlock();
  }
  // A copy would unlock the same mutex a second time when it went out of scope.
  CMutexHold(const CMutexHold&) = delete;
  CMutexHold& operator=(const CMutexHold&) = delete;

 private:
  CMutex* m_pMutex;
};

}  // namespace

// ---------------------------------------------------------------- CIicMaster

CIicMaster::CIicMaster() = default;
CIicMaster::~CIicMaster() = default;

// These defaults touch no line, and GetSda leaves the caller's level as it was. WriteByte then
// sees its initial 1 (no acknowledge) and ReadByte its initial 0.
int CIicMaster::SetSda(int) { return 1; }
int CIicMaster::GetSda(int*) { return 1; }
int CIicMaster::SetSdaDirection(int) { return 1; }
int CIicMaster::SetScl(int) { return 1; }

void CIicMaster::Start() {
  // Data falling while the clock is high is the I2C start condition. Data is raised before the
  // clock so that this also works as a repeated start: with the clock low on entry, the rise of
  // data is not taken for a stop. The clock is left low, ready for the first data bit.
  SetSda(1);
  SetScl(1);
  SetSda(0);
  SetScl(0);
}

void CIicMaster::Stop() {
  // Data is pulled low before the clock rises, so that its later rise, with the clock high, forms
  // the stop condition.
  SetSda(0);
  SetScl(1);
  SetSda(1);
}

int CIicMaster::WriteByte(BYTE byte) {
  SetScl(0);
  // Bits go out most significant first, and data changes only while the clock is low, because a
  // change during the high phase would read as a start or stop. For 0xA0 the line carries 1, 0, 1,
  // 0, 0, 0, 0, 0.
  for (int i = 7; i >= 0; --i) {
    SetSda((byte >> i) & 1);
    SetScl(1);
    SetScl(0);
  }
  // The data line is released for the ninth clock so that the device can pull it low to
  // acknowledge.
  SetSdaDirection(1);
  SetScl(1);
  // Starting at 1 makes a GetSda that stores nothing count as no acknowledge.
  int level = 1;
  GetSda(&level);
  SetScl(0);
  return level == 0 ? 1 : 0;
}

void CIicMaster::ReadByte(BYTE* byte, int acknowledgeLevel) {
  BYTE value = 0;
  SetScl(0);
  SetSdaDirection(1);
  for (int i = 0; i < 8; ++i) {
    SetScl(1);
    int level = 0;
    GetSda(&level);
    value = static_cast<BYTE>((value << 1) | (level & 1));
    SetScl(0);
  }
  // The ninth bit is the master's answer: 0 asks the device for another byte, 1 tells it that this
  // was the last.
  SetSda(acknowledgeLevel);
  SetScl(1);
  SetScl(0);
  if (byte) *byte = value;
}

int CIicMaster::WriteRegisters(DWORD address, DWORD reg, const BYTE* bytes, DWORD count) {
  Start();
  WriteByte(static_cast<BYTE>(address & 0xFE));
  WriteByte(static_cast<BYTE>(reg));
  // With null bytes, only the device address and register number are sent before the stop.
  for (DWORD i = 0; i < count && bytes; ++i) WriteByte(bytes[i]);
  Stop();
  return 1;
}

int CIicMaster::ReadRegisters(DWORD address, DWORD reg, BYTE* buffer, DWORD count) {
  if (!buffer || count == 0) return 0;  // a read needs at least one byte
  Start();
  WriteByte(static_cast<BYTE>(address & 0xFE));
  WriteByte(static_cast<BYTE>(reg));
  // A second start without a stop turns the bus round to reading while the device keeps the
  // register number just sent.
  Start();
  WriteByte(static_cast<BYTE>(address | 1));
  // Every byte but the last is acknowledged; for count 3 the levels are 0, 0, 1. The final 1 makes
  // the device let go of the data line so that Stop can drive it.
  for (DWORD i = 0; i < count; ++i) ReadByte(&buffer[i], i + 1 < count ? 0 : 1);
  Stop();
  return 1;
}

int CIicMaster::WriteBitField(DWORD writeAddress, DWORD readAddress, DWORD reg, const BYTE& value, DWORD shift,
                              DWORD width) {
  BYTE old = 0xFF;
  ReadRegisters(readAddress, reg, &old, 1);
  // Only the field changes: old 0x5A with value 1, shift 2 and width 2 becomes 0x52 | 0x04 = 0x56.
  const BYTE merged = MergeByte(old, value, shift, width);
  WriteRegisters(writeAddress, reg, &merged, 1);
  return 1;
}

int CIicMaster::WriteRegistersShadow(DWORD address, DWORD reg, const BYTE* bytes, DWORD count, BYTE* shadow) {
  WriteRegisters(address, reg, bytes, count);
  if (shadow && bytes) {
    // The shadow is indexed by register number and must hold 256 bytes. The index wraps, so three
    // bytes from register 0xFE land in 0xFE, 0xFF and 0x00.
    for (DWORD i = 0; i < count; ++i) shadow[(reg + i) & 0xFF] = bytes[i];
  }
  return 1;
}

int CIicMaster::ReadShadow(DWORD, DWORD reg, BYTE* buffer, DWORD count, const BYTE* shadow) {
  if (!buffer || !shadow) return 0;
  for (DWORD i = 0; i < count; ++i) buffer[i] = shadow[(reg + i) & 0xFF];
  return 1;
}

// The bits outside the field come from the shadow, not the device, so the shadow entry must
// already match the register. The merged byte is then stored in both.
int CIicMaster::WriteBitFieldShadow(DWORD writeAddress, DWORD, DWORD reg, BYTE value, DWORD shift, DWORD width,
                                    BYTE* shadow) {
  if (!shadow) return 0;
  const BYTE merged = MergeByte(shadow[reg & 0xFF], value, shift, width);
  return WriteRegistersShadow(writeAddress, reg, &merged, 1, shadow);
}

// ---------------------------------------------------------------- CFpgaIicMaster

CFpgaIicMaster::CFpgaIicMaster(CFpga* fpga) : m_pFpga(fpga) {}

// Without an FPGA the four line operations return 0 and do nothing, so GetSda leaves the level
// unchanged.
int CFpgaIicMaster::SetSda(int level) { return m_pFpga ? m_pFpga->SetIicSda(level) : 0; }
int CFpgaIicMaster::GetSda(int* level) { return m_pFpga ? m_pFpga->GetIicSda(level) : 0; }
int CFpgaIicMaster::SetSdaDirection(int release) { return m_pFpga ? m_pFpga->SetIicSdaDirection(release) : 0; }
int CFpgaIicMaster::SetScl(int level) { return m_pFpga ? m_pFpga->SetIicScl(level) : 0; }

// ---------------------------------------------------------------- CFpgaIicMasterPro

CFpgaIicMasterPro::CFpgaIicMasterPro(CFpga* fpga) : m_pFpga(fpga) {}
CFpgaIicMasterPro::~CFpgaIicMasterPro() = default;

int CFpgaIicMasterPro::WriteByte(DWORD address, DWORD reg, BYTE byte) {
  if (!m_pFpga) return 0;
  // The engine needs the steps in this order: address with the write direction, register number,
  // then the data byte as the last one. A failed step ends the transfer at once.
  if (!m_pFpga->IicStart(address, 0)) return 0;
  if (!m_pFpga->IicWriteIndex(address, reg & 0xFF)) return 0;
  return m_pFpga->IicWriteLast(address, byte);
}

int CFpgaIicMasterPro::ReadByte(DWORD address, DWORD reg, BYTE* byte) {
  if (!m_pFpga) return 0;
  if (!m_pFpga->IicStart(address, 0)) return 0;
  if (!m_pFpga->IicWriteIndex(address, reg & 0xFF)) return 0;
  // The first start only carries the register number; this one addresses the device again with
  // direction 1 so that it sends the data.
  if (!m_pFpga->IicStart(address, 1)) return 0;
  if (!m_pFpga->IicReadLast(address)) return 0;
  return m_pFpga->IicGetReceived(byte);
}

int CFpgaIicMasterPro::WriteRegisters(DWORD address, DWORD reg, const BYTE* bytes, DWORD count) {
  if (!bytes) return 0;
  // Each byte is its own transaction with its own register number, so this does not depend on the
  // device advancing its register by itself, as the bit-serial master does. The number wraps from
  // 0xFF to 0.
  for (DWORD i = 0; i < count; ++i) WriteByte(address, (reg + i) & 0xFF, bytes[i]);
  return 1;
}

int CFpgaIicMasterPro::ReadRegisters(DWORD address, DWORD reg, BYTE* buffer, DWORD count) {
  if (!buffer) return 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!ReadByte(address, (reg + i) & 0xFF, &buffer[i])) {
      // One failed byte overwrites the whole buffer, including bytes already read, so a caller
      // never gets a mix of real and missing data.
      for (DWORD j = 0; j < count; ++j) buffer[j] = 0xFF;
      return 0;
    }
  }
  return 1;
}

int CFpgaIicMasterPro::WriteBitField(DWORD writeAddress, DWORD readAddress, DWORD reg, const BYTE& value, DWORD shift,
                                     DWORD width) {
  BYTE old = 0xFF;
  ReadRegisters(readAddress, reg, &old, 1);  // a failed read leaves 0xFF
  const BYTE merged = MergeByte(old, value, shift, width);
  WriteRegisters(writeAddress, reg, &merged, 1);
  return 1;
}

int CFpgaIicMasterPro::WriteRegistersShadow(DWORD address, DWORD reg, const BYTE* bytes, DWORD count, BYTE* shadow) {
  if (!bytes) return 0;
  for (DWORD i = 0; i < count; ++i) {
    WriteByte(address, (reg + i) & 0xFF, bytes[i]);
    if (shadow) shadow[(reg + i) & 0xFF] = bytes[i];
  }
  return 1;
}

int CFpgaIicMasterPro::ReadShadow(DWORD, DWORD reg, BYTE* buffer, DWORD count, const BYTE* shadow) {
  if (!buffer || !shadow) return 0;
  for (DWORD i = 0; i < count; ++i) buffer[i] = shadow[(reg + i) & 0xFF];
  return 1;
}

int CFpgaIicMasterPro::WriteBitFieldShadow(DWORD writeAddress, DWORD, DWORD reg, BYTE value, DWORD shift,
                                           DWORD width, BYTE* shadow) {
  if (!shadow) return 0;
  // Unlike WriteBitField, this needs no read transaction, since the old value comes from the
  // shadow.
  const BYTE merged = MergeByte(shadow[reg & 0xFF], value, shift, width);
  return WriteRegistersShadow(writeAddress, reg, &merged, 1, shadow);
}

// ---------------------------------------------------------------- CIicMasterPro

CIicMasterPro::CIicMasterPro(CFpga* fpga, CGlobalVars* globalVars)
    : m_bUseEngine(0),
      m_pFpga(fpga),
      m_pGlobalVars(globalVars),
      m_pBitMaster(new CFpgaIicMaster(fpga)),
      m_pEngineMaster(new CFpgaIicMasterPro(fpga)) {}

// Only the two inner masters are owned; the FPGA and the global variables are left to their owner.
CIicMasterPro::~CIicMasterPro() {
  delete m_pBitMaster;
  delete m_pEngineMaster;
}

// The flag is shared by every thread that uses the master.
int CIicMasterPro::EngineFlag() const { return __atomic_load_n(&m_bUseEngine, __ATOMIC_RELAXED); }
// Relaxed order is enough because the flag publishes no other data; it only selects a path. The
// constructor sets it to 0 and this stores only 1.
void CIicMasterPro::SetEngineFlag() { __atomic_store_n(&m_bUseEngine, 1, __ATOMIC_RELAXED); }

// Without global variables both mutex getters return null, and CMutexHold then locks nothing.
CMutex* CIicMasterPro::BusMutex() const { return m_pGlobalVars ? m_pGlobalVars->m_pIicMasterMutex0 : nullptr; }
CMutex* CIicMasterPro::FieldMutex() const { return m_pGlobalVars ? m_pGlobalVars->m_pIicMasterMutex1 : nullptr; }

// Arguments cross to the inner masters as bytes: addresses, register, count
// and width are taken modulo 256.
#define QM_IIC_B(x) static_cast<DWORD>(static_cast<BYTE>(x))

int CIicMasterPro::WriteRegisters(DWORD address, DWORD reg, const BYTE* bytes, DWORD count) {
  CMutexHold bus(BusMutex());
  if (EngineFlag()) {
    // The mutex covers the whole loop of single-byte transactions, so no other holder can get in
    // between them. The count is cut to a byte: 300 moves 44 bytes.
    m_pEngineMaster->WriteRegisters(QM_IIC_B(address), QM_IIC_B(reg), bytes, QM_IIC_B(count));
  } else {
    m_pBitMaster->WriteRegisters(QM_IIC_B(address), QM_IIC_B(reg), bytes, QM_IIC_B(count));
  }
  return 1;
}

int CIicMasterPro::ReadRegisters(DWORD address, DWORD reg, BYTE* buffer, DWORD count) {
  CMutexHold bus(BusMutex());
  // The inner result is not passed on. After a failed engine read the caller sees it only as a
  // buffer filled with 0xFF.
  if (EngineFlag()) {
    m_pEngineMaster->ReadRegisters(QM_IIC_B(address), QM_IIC_B(reg), buffer, QM_IIC_B(count));
  } else {
    m_pBitMaster->ReadRegisters(QM_IIC_B(address), QM_IIC_B(reg), buffer, QM_IIC_B(count));
  }
  return 1;
}

int CIicMasterPro::WriteBitField(DWORD writeAddress, DWORD readAddress, DWORD reg, const BYTE& value, DWORD shift,
                                 DWORD width) {
  // The field mutex must be taken before the bus mutex here and in the shadow writes; the opposite
  // order in one place could deadlock two threads. Destruction releases them in reverse. The inner
  // master calls its own read and write, not this class's, so the bus mutex is not requested
  // again.
  CMutexHold field(FieldMutex());
  CMutexHold bus(BusMutex());
  if (EngineFlag()) {
    m_pEngineMaster->WriteBitField(QM_IIC_B(writeAddress), QM_IIC_B(readAddress), QM_IIC_B(reg), value, shift,
                                   QM_IIC_B(width));
  } else {
    m_pBitMaster->WriteBitField(QM_IIC_B(writeAddress), QM_IIC_B(readAddress), QM_IIC_B(reg), value, shift,
                                QM_IIC_B(width));
  }
  return 1;
}

int CIicMasterPro::WriteRegistersShadow(DWORD address, DWORD reg, const BYTE* bytes, DWORD count, BYTE* shadow) {
  // The field mutex keeps a plain shadow write from falling between the read and the store of
  // another thread's bit-field merge.
  CMutexHold field(FieldMutex());
  CMutexHold bus(BusMutex());
  if (EngineFlag()) {
    m_pEngineMaster->WriteRegistersShadow(QM_IIC_B(address), QM_IIC_B(reg), bytes, QM_IIC_B(count), shadow);
  } else {
    m_pBitMaster->WriteRegistersShadow(QM_IIC_B(address), QM_IIC_B(reg), bytes, QM_IIC_B(count), shadow);
  }
  return 1;
}

int CIicMasterPro::ReadShadow(DWORD address, DWORD reg, BYTE* buffer, DWORD count, const BYTE* shadow) {
  // The field mutex alone is enough to keep shadow writers out during the copy, and it leaves the
  // bus free for plain transfers.
  CMutexHold field(FieldMutex());  // no bus traffic
  if (EngineFlag()) {
    m_pEngineMaster->ReadShadow(QM_IIC_B(address), QM_IIC_B(reg), buffer, QM_IIC_B(count), shadow);
  } else {
    m_pBitMaster->ReadShadow(QM_IIC_B(address), QM_IIC_B(reg), buffer, QM_IIC_B(count), shadow);
  }
  return 1;
}

int CIicMasterPro::WriteBitFieldShadow(DWORD writeAddress, DWORD readAddress, DWORD reg, BYTE value, DWORD shift,
                                       DWORD width, BYTE* shadow) {
  CMutexHold field(FieldMutex());
  CMutexHold bus(BusMutex());
  if (EngineFlag()) {
    // The shift goes through uncut, unlike the width, and MergeField reduces it modulo 32.
    m_pEngineMaster->WriteBitFieldShadow(QM_IIC_B(writeAddress), QM_IIC_B(readAddress), QM_IIC_B(reg), value, shift,
                                         QM_IIC_B(width), shadow);
  } else {
    m_pBitMaster->WriteBitFieldShadow(QM_IIC_B(writeAddress), QM_IIC_B(readAddress), QM_IIC_B(reg), value, shift,
                                      QM_IIC_B(width), shadow);
  }
  return 1;
}

#undef QM_IIC_B

int CIicMasterPro::SelectIicBus1() { return m_pFpga ? m_pFpga->SetIicBusSelect() : 0; }
int CIicMasterPro::SelectIicBus0() { return m_pFpga ? m_pFpga->ClearIicBusSelect() : 0; }

// ---------------------------------------------------------------- CQm4400ruzioIicMaster

CQm4400ruzioIicMaster::CQm4400ruzioIicMaster(CFpga* fpga, CGlobalVars* globalVars)
    : CIicMasterPro(fpga, globalVars), m_pCardGlobalVars(globalVars) {}

int CQm4400ruzioIicMaster::WriteRegisters(DWORD address, DWORD reg, const BYTE* bytes, DWORD count) {
  // The flag must be set before the base call, which reads it to choose the inner master. The base
  // is named explicitly because a plain virtual call would come back to this override.
  SetEngineFlag();
  return CIicMasterPro::WriteRegisters(address, reg, bytes, count);
}

int CQm4400ruzioIicMaster::ReadRegisters(DWORD address, DWORD reg, BYTE* buffer, DWORD count) {
  SetEngineFlag();
  return CIicMasterPro::ReadRegisters(address, reg, buffer, count);
}

int CQm4400ruzioIicMaster::WriteBitField(DWORD writeAddress, DWORD readAddress, DWORD reg, const BYTE& value,
                                         DWORD shift, DWORD width) {
  SetEngineFlag();
  return CIicMasterPro::WriteBitField(writeAddress, readAddress, reg, value, shift, width);
}

int CQm4400ruzioIicMaster::WriteRegistersShadow(DWORD address, DWORD reg, const BYTE* bytes, DWORD count,
                                                BYTE* shadow) {
  SetEngineFlag();
  return CIicMasterPro::WriteRegistersShadow(address, reg, bytes, count, shadow);
}

int CQm4400ruzioIicMaster::ReadShadow(DWORD address, DWORD reg, BYTE* buffer, DWORD count, const BYTE* shadow) {
  // Both inner masters copy from the shadow in the same way, so the flag does not change the
  // result here.
  SetEngineFlag();
  return CIicMasterPro::ReadShadow(address, reg, buffer, count, shadow);
}

int CQm4400ruzioIicMaster::WriteBitFieldShadow(DWORD writeAddress, DWORD readAddress, DWORD reg, BYTE value,
                                               DWORD shift, DWORD width, BYTE* shadow) {
  SetEngineFlag();
  return CIicMasterPro::WriteBitFieldShadow(writeAddress, readAddress, reg, value, shift, width, shadow);
}

int CQm4400ruzioIicMaster::SelectIicBus1() { return CIicMasterPro::SelectIicBus1(); }
int CQm4400ruzioIicMaster::SelectIicBus0() { return CIicMasterPro::SelectIicBus0(); }
