/*
 * Turns requests such as "PAL", "input 1" or "hue" into register writes on one analogue video
 * decoder chip. The base class keeps the two bus addresses and the I2C master pointer, and its
 * virtual methods do next to nothing. A chip class overrides the requests its chip takes and sends
 * a table, a byte or a bit field through the base helpers, which pass the addresses on to ChipBus.
 * Lock queries come back through ReadStatus. Apart from the SAA7113 input mode, the drivers keep
 * no copy of what they set, so the current settings live in the chip alone.
 */
#include "sdk/hardware/VideoDecoder.h"

#include "sdk/hardware/ChipBus.h"
#include "sdk/hardware/ChipTables.h"
#include "sdk/hardware/IicMaster.h"

// ---------------------------------------------------------------- CVideoDecoder

CVideoDecoder::CVideoDecoder(CQm4400ruzioIicMaster* iicMaster) : CVideoDecoder(iicMaster, 0, 0) {}

// The public constructor passes 0 for both addresses, so an object made that way needs
// SetAddresses before its transfers go to a chip's own address.
CVideoDecoder::CVideoDecoder(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress)
    : m_byWriteAddress(writeAddress), m_byReadAddress(readAddress), m_pIicMaster(iicMaster) {}

// The I2C master is borrowed: it is not deleted here, so it must outlive the driver's last
// transfer.
CVideoDecoder::~CVideoDecoder() = default;

// Nothing is sent to the chip; only later transfers use the new addresses.
void CVideoDecoder::SetAddresses(BYTE writeAddress, BYTE readAddress) {
  m_byWriteAddress = writeAddress;
  m_byReadAddress = readAddress;
}

// The result is 1 even after a failed read, when the value is 0xFF. A null pointer is accepted:
// the bus read still takes place and its byte is dropped.
int CVideoDecoder::ReadRegister(DWORD reg, DWORD* value) {
  const BYTE byte = ChipBus::ReadByte(m_pIicMaster, m_byReadAddress, reg);
  if (value) *value = byte;
  return 1;
}

int CVideoDecoder::WriteRegister(DWORD reg, DWORD value) {
  WriteByte(reg, value);
  return 1;
}

// These empty bodies let board support make the same calls on any decoder; a chip class overrides
// just the ones that mean something for its chip.
void CVideoDecoder::Reset() {}
void CVideoDecoder::Initialize() {}
void CVideoDecoder::SetPal() {}
void CVideoDecoder::SetNtsc() {}
void CVideoDecoder::EnableGenlockOutput() {}
void CVideoDecoder::DisableGenlockOutput() {}
void CVideoDecoder::RestartSync() {}
// A decoder without a lock query of its own counts as locked, unlike the overrides, which return 0
// when the chip is silent.
int CVideoDecoder::IsLocked() { return 1; }
void CVideoDecoder::SelectInput0() {}
void CVideoDecoder::SelectInput8() {}
void CVideoDecoder::SelectInput9() {}
void CVideoDecoder::SelectInput10() {}
void CVideoDecoder::SelectInput1() {}
void CVideoDecoder::SelectInput2() {}
void CVideoDecoder::SelectInput7() {}
void CVideoDecoder::SelectInput3() {}
void CVideoDecoder::SetLockModeOff() {}
void CVideoDecoder::SetLockModeOn() {}
void CVideoDecoder::SetContrast(DWORD) {}
void CVideoDecoder::SetBrightness(DWORD) {}
void CVideoDecoder::SetHue(DWORD) {}
void CVideoDecoder::SetSubSaturation(DWORD, DWORD) {}
void CVideoDecoder::SetSaturation(DWORD) {}
int CVideoDecoder::SelfTest() { return 1; }

void CVideoDecoder::WriteTable(const BYTE* table, DWORD first, DWORD count) {
  ChipBus::WriteTable(m_pIicMaster, m_byWriteAddress, table, first, count);
}

void CVideoDecoder::WriteTable(const BYTE* table) { ChipBus::WriteTable(m_pIicMaster, m_byWriteAddress, table); }

void CVideoDecoder::WriteByte(DWORD reg, DWORD value) {
  ChipBus::WriteByte(m_pIicMaster, m_byWriteAddress, reg, value);
}

// Both addresses are needed because the register is read first, so that the bits outside the field
// keep their values.
void CVideoDecoder::WriteBits(DWORD reg, DWORD value, DWORD shift, DWORD width) {
  ChipBus::WriteBits(m_pIicMaster, m_byWriteAddress, m_byReadAddress, reg, value, shift, width);
}

// A failed read delivers 0xFF. No status register of these chips reads all
// ones while the chip holds a signal (the lost-lock bits would be set too),
// so that value is taken as a chip that did not answer.
bool CVideoDecoder::ReadStatus(DWORD reg, BYTE* value) {
  const BYTE byte = ChipBus::ReadByte(m_pIicMaster, m_byReadAddress, reg);
  // The byte is stored before it is judged, so after a false result the caller's variable holds
  // 0xFF and not its old value.
  if (value) *value = byte;
  return byte != ChipBus::kNoAnswer;
}

int CVideoDecoder::RunSelfTest(DWORD reg) { return ChipBus::SelfTest(m_pIicMaster, m_byWriteAddress, reg); }

// ---------------------------------------------------------------- CVideoDecoderTvp5147

namespace {
// The TVP5147 constructor uses this one value for writing and reading, while the other two chips
// have a read address one above the write address.
constexpr BYTE kTvp5147Address = 0xB8;
constexpr BYTE kAdv7180WriteAddress = 0x40;
constexpr BYTE kAdv7180ReadAddress = 0x41;
constexpr BYTE kAdv7180SecondChip = 0x42;
constexpr BYTE kSaa7113WriteAddress = 0x48;
constexpr BYTE kSaa7113ReadAddress = 0x49;
constexpr DWORD kSelfTestRegister = 0xE8;
constexpr DWORD kSaa7113SelfTestRegister = 0x05;
}  // namespace

CVideoDecoderTvp5147::CVideoDecoderTvp5147(CQm4400ruzioIicMaster* iicMaster)
    : CVideoDecoder(iicMaster, kTvp5147Address, kTvp5147Address) {}

// Splits the table around a pause: pairs 0 to 17 go out, the thread sleeps 100 ms, and the writing
// resumes at pair 18. Inserting or removing pairs near the start of the table moves the pause, so
// kPairsBeforePause has to follow. The caller is blocked meanwhile.
void CVideoDecoderTvp5147::Initialize() {
  WriteTable(ChipTables::kTvp5147Init, 0, kPairsBeforePause);
  Sleep(kSettlePauseMs);
  WriteTable(ChipTables::kTvp5147Init, kPairsBeforePause, ChipTables::Count(ChipTables::kTvp5147Init));
}

void CVideoDecoderTvp5147::SetPal() { WriteTable(ChipTables::kTvp5147Pal); }
void CVideoDecoderTvp5147::SetNtsc() { WriteTable(ChipTables::kTvp5147Ntsc); }
// Bits 0 to 2 of register 0x31 hold the genlock choice: 5 (binary 101) switches it on and 0
// switches it off, with bits 3 to 7 left alone.
void CVideoDecoderTvp5147::EnableGenlockOutput() { WriteBits(0x31, 5, 0, 3); }
void CVideoDecoderTvp5147::DisableGenlockOutput() { WriteBits(0x31, 0, 0, 3); }

// Locked when the horizontal and vertical sync lock bits are both set.
int CVideoDecoderTvp5147::IsLocked() {
  BYTE status = 0;
  // This test has to come first: the 0xFF of a failed read has both lock bits set and would pass
  // as locked below.
  if (!ReadStatus(0x3A, &status)) return 0;
  return (status & 0x06) == 0x06 ? 1 : 0;
}

// An input choice spans three registers: all of 0x00, bits 6-7 of 0x07 and bit 3 of 0x0D. Each
// SelectInput method sets all three, so no part of the previous choice is left over.
void CVideoDecoderTvp5147::SelectInput0() {
  WriteBits(0x00, 0x0C, 0, 8);
  WriteBits(0x07, 0, 6, 2);
  WriteBits(0x0D, 0, 3, 1);
}

// Inputs 1 and 2 share the values for 0x07 and 0x0D and differ only in register 0x00.
void CVideoDecoderTvp5147::SelectInput1() {
  WriteBits(0x00, 0x55, 0, 8);
  WriteBits(0x07, 2, 6, 2);
  WriteBits(0x0D, 1, 3, 1);
}

void CVideoDecoderTvp5147::SelectInput2() {
  WriteBits(0x00, 0x96, 0, 8);
  WriteBits(0x07, 2, 6, 2);
  WriteBits(0x0D, 1, 3, 1);
}

void CVideoDecoderTvp5147::SetLockModeOn() { WriteBits(0x75, 1, 4, 1); }
void CVideoDecoderTvp5147::SetContrast(DWORD value) { WriteByte(0x0A, value); }
void CVideoDecoderTvp5147::SetBrightness(DWORD value) { WriteByte(0x09, value); }
// Moves the neutral 128 to 0. The unsigned subtraction wraps below that: 128 gives 0, 255 gives
// 0x7F, and 0 gives 0xFFFFFF80, whose low byte 0x80 is -128 as a signed byte.
void CVideoDecoderTvp5147::SetHue(DWORD value) { WriteByte(0x0C, value - 128); }
void CVideoDecoderTvp5147::SetSaturation(DWORD value) { WriteByte(0x0B, value); }
int CVideoDecoderTvp5147::SelfTest() { return RunSelfTest(kSelfTestRegister); }

// ---------------------------------------------------------------- CVideoDecoderAdv7180

CVideoDecoderAdv7180::CVideoDecoderAdv7180(CQm4400ruzioIicMaster* iicMaster)
    : CVideoDecoder(iicMaster, kAdv7180WriteAddress, kAdv7180ReadAddress) {}

// This chip gets its registers from SetNtsc and from the tables of the SelectInput methods.
void CVideoDecoderAdv7180::Initialize() {}
void CVideoDecoderAdv7180::SetPal() {}
void CVideoDecoderAdv7180::SetNtsc() { WriteTable(ChipTables::kAdv7180Ntsc); }
void CVideoDecoderAdv7180::EnableGenlockOutput() { WriteBits(0x04, 1, 1, 1); }
void CVideoDecoderAdv7180::DisableGenlockOutput() { WriteBits(0x04, 0, 1, 1); }

int CVideoDecoderAdv7180::IsLocked() {
  BYTE status = 0;
  // A failed read must leave here, because bit 0 of 0xFF is set and would be returned as a lock.
  if (!ReadStatus(0x10, &status)) return 0;
  return status & 0x01;
}

// The register number is taken from pair 0 of table A, so only the value differs from the table.
// The input goes out first, as in the table, and the writing goes on from pair 1.
void CVideoDecoderAdv7180::WriteTableAWithInput(BYTE input) {
  WriteByte(ChipTables::Register(ChipTables::kAdv7180TableA, 0), input);
  WriteTable(ChipTables::kAdv7180TableA, 1, ChipTables::Count(ChipTables::kAdv7180TableA));
}

// The same call means different wiring on the two chips, told apart by the write address. The
// constructor sets 0x40, so the driver of the chip at 0x42 needs SetAddresses before this call, or
// it sends table A.
void CVideoDecoderAdv7180::SelectInput0() {
  WriteTable(m_byWriteAddress == kAdv7180SecondChip ? ChipTables::kAdv7180TableB : ChipTables::kAdv7180TableA);
}

void CVideoDecoderAdv7180::SelectInput8() { WriteTableAWithInput(0x00); }
void CVideoDecoderAdv7180::SelectInput9() { WriteTableAWithInput(0x03); }
void CVideoDecoderAdv7180::SelectInput10() { WriteTableAWithInput(0x04); }
void CVideoDecoderAdv7180::SelectInput1() { WriteTable(ChipTables::kAdv7180Input1); }
void CVideoDecoderAdv7180::SelectInput2() { WriteTable(ChipTables::kAdv7180Input2); }
// Sends table B whatever the address, where SelectInput0 does so only for the chip at 0x42.
void CVideoDecoderAdv7180::SelectInput7() { WriteTable(ChipTables::kAdv7180TableB); }
void CVideoDecoderAdv7180::SetContrast(DWORD value) { WriteByte(0x08, value); }
void CVideoDecoderAdv7180::SetBrightness(DWORD value) { WriteByte(0x0A, value - 128); }
void CVideoDecoderAdv7180::SetHue(DWORD value) { WriteByte(0x0B, value - 128); }

// Selector 0 is the Cb saturation, 1 the Cr saturation.
void CVideoDecoderAdv7180::SetSubSaturation(DWORD value, DWORD selector) {
  // Any other selector writes nothing.
  if (selector == 0) {
    WriteByte(0xE3, value);
  } else if (selector == 1) {
    WriteByte(0xE4, value);
  }
}

int CVideoDecoderAdv7180::SelfTest() { return RunSelfTest(kSelfTestRegister); }

// ---------------------------------------------------------------- CVideoDecoderSaa7113

CVideoDecoderSaa7113::CVideoDecoderSaa7113(CQm4400ruzioIicMaster* iicMaster)
    : CVideoDecoderSaa7113(iicMaster, kSaa7113WriteAddress, kSaa7113ReadAddress) {}

CVideoDecoderSaa7113::CVideoDecoderSaa7113(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress)
    : CVideoDecoder(iicMaster, writeAddress, readAddress), m_nInputMode(0) {}

void CVideoDecoderSaa7113::Initialize() { WriteTable(ChipTables::kSaa7113Init); }

// Both writes build on one read, so the other seven bits are sent back as read. A register holding
// 0x01 is written as 0x01 and then 0x21; bit 5 ends up set even if it was clear before.
void CVideoDecoderSaa7113::PulseRegister88Bit5() {
  DWORD value = 0;
  ReadRegister(0x88, &value);
  WriteByte(0x88, value & ~0x20u);
  WriteByte(0x88, value | 0x20u);
}

// The pulse comes last, once the registers of the new standard are in place.
void CVideoDecoderSaa7113::SetPal() {
  WriteTable(ChipTables::kSaa7113Pal);
  PulseRegister88Bit5();
}

void CVideoDecoderSaa7113::SetNtsc() {
  WriteTable(ChipTables::kSaa7113Ntsc);
  PulseRegister88Bit5();
}

void CVideoDecoderSaa7113::EnableGenlockOutput() { WriteBits(0x11, 1, 2, 1); }
void CVideoDecoderSaa7113::DisableGenlockOutput() { WriteBits(0x11, 0, 2, 1); }

void CVideoDecoderSaa7113::RestartSync() {
  WriteBits(0x0E, 0, 7, 1);
  // Keeps bit 7 low for about a millisecond before it is raised again.
  Sleep(1);
  WriteBits(0x0E, 1, 7, 1);
}

// Locked while the horizontal-lock-lost bit (status bit 6) is clear.
int CVideoDecoderSaa7113::IsLocked() {
  BYTE status = 0;
  if (!ReadStatus(0x1F, &status)) return 0;
  return (status & 0x40) == 0 ? 1 : 0;
}

void CVideoDecoderSaa7113::SelectInput0() {
  DWORD input = 0;
  if (m_nInputMode == 0) {
    input = 0;
  } else if (m_nInputMode == 3) {
    // Mode 3 puts 3 in the low four bits of register 0x02; other modes return below without a
    // write, so the chip stays on its previous input.
    input = 3;
  } else {
    return;  // no wiring of input 0 in this mode
  }
  WriteBits(0x02, input, 0, 4);
  WriteBits(0x09, 0, 7, 1);
}

void CVideoDecoderSaa7113::SelectInput1() {
  WriteBits(0x02, 9, 0, 4);
  WriteBits(0x09, 1, 7, 1);
}

// Off is not zero: the two-bit field at bits 3-4 takes 1 (0x08 in place) for off and 3 (0x18) for
// on.
void CVideoDecoderSaa7113::SetLockModeOff() { WriteBits(0x08, 1, 3, 2); }
void CVideoDecoderSaa7113::SetLockModeOn() { WriteBits(0x08, 3, 3, 2); }

// The chip's contrast runs 0 to 0x80 with 0x47 for the neutral 128.
void CVideoDecoderSaa7113::SetContrast(DWORD value) {
  const DWORD v = value & 0xFF;
  // Two straight lines meet at 128, and the division rounds down: 0 gives 0, 64 gives 35, 127
  // gives 70, 128 gives 71 (0x47) and 255 gives 71 + 57 = 128 (0x80).
  const DWORD contrast = v < 128 ? v * 71 / 128 : 71 + (v - 128) * 57 / 127;
  WriteByte(0x0B, contrast);
}

void CVideoDecoderSaa7113::SetBrightness(DWORD value) { WriteByte(0x0A, value); }
void CVideoDecoderSaa7113::SetHue(DWORD value) { WriteByte(0x0D, value - 128); }
// Halving keeps the result within 0 to 127, so bit 7 stays clear: 128 gives 64 and 255 gives 127.
void CVideoDecoderSaa7113::SetSaturation(DWORD value) { WriteByte(0x0C, (value & 0xFF) / 2); }
int CVideoDecoderSaa7113::SelfTest() { return RunSelfTest(kSaa7113SelfTestRegister); }

// Only stored; the chip changes at the next SelectInput0.
void CVideoDecoderSaa7113::SetInputMode(int mode) { m_nInputMode = mode; }
void CVideoDecoderSaa7113::SetRegister83(int on) { WriteBits(0x83, on ? 1 : 0, 0, 2); }
