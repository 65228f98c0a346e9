/*
 * Sets up the video encoder chips over I2C: standard, sync source, output choice and shutdown. The
 * base class holds the addresses and the master pointer and answers requests with 1, and the chip
 * classes override what their chip has. Requests end in a table, a byte or a bit field handed to
 * ChipBus. Methods return 1 without checking the bus, so only SelfTest, where a chip class runs
 * it, gives a result that depends on the chip. Sync and output settings share registers with other
 * settings, which is why they are written as bit fields.
 */
#include "sdk/hardware/VideoEncoder.h"

#include "sdk/hardware/ChipBus.h"
#include "sdk/hardware/ChipTables.h"
#include "sdk/hardware/IicMaster.h"

namespace {
// Default address of both the SAA7105 and the SAA7128, used for writing and reading alike.
constexpr BYTE kSaa71xxAddress = 0x88;
constexpr BYTE kSaa7128BoardAddress = 0x8C;
constexpr BYTE kAdv7343WriteAddress = 0x54;
constexpr BYTE kAdv7343ReadAddress = 0x55;
constexpr DWORD kSaa71xxSelfTestRegister = 0x26;
constexpr DWORD kAdv7343SelfTestRegister = 0x84;
}  // namespace

// ---------------------------------------------------------------- CVideoEncoder

CVideoEncoder::CVideoEncoder(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress)
    : m_byWriteAddress(writeAddress), m_byReadAddress(readAddress), m_pIicMaster(iicMaster) {}

// The I2C master is not deleted here; whoever created it keeps it alive while the encoder is in
// use.
CVideoEncoder::~CVideoEncoder() = default;

// Changes only where later transfers go. Registers already written to a chip at the old address
// are not sent again.
void CVideoEncoder::SetAddresses(BYTE writeAddress, BYTE readAddress) {
  m_byWriteAddress = writeAddress;
  m_byReadAddress = readAddress;
}

int CVideoEncoder::Initialize() { return 1; }
int CVideoEncoder::Shutdown() { return 1; }

// Returns 1 whatever the bus did, so the result says nothing about the read. A null pointer is
// allowed and just drops the byte.
int CVideoEncoder::ReadRegister(DWORD reg, DWORD* value) {
  const BYTE byte = ChipBus::ReadByte(m_pIicMaster, m_byReadAddress, reg);
  if (value) *value = byte;
  return 1;
}

int CVideoEncoder::WriteRegister(DWORD reg, DWORD value) {
  WriteByte(reg, value);
  return 1;
}

// A chip class that lacks one of these requests inherits the 1, so callers cannot tell "done" from
// "not supported by this chip".
int CVideoEncoder::SetPal() { return 1; }
int CVideoEncoder::SetNtsc() { return 1; }
int CVideoEncoder::SetSyncInternal() { return 1; }
int CVideoEncoder::SetSyncExternal(DWORD) { return 1; }
int CVideoEncoder::SetSyncMode(DWORD) { return 1; }
int CVideoEncoder::ApplySync() { return 1; }
int CVideoEncoder::Reserved10() { return 1; }
int CVideoEncoder::Reserved11() { return 1; }
int CVideoEncoder::Reserved12() { return 1; }
int CVideoEncoder::Reserved13() { return 1; }
int CVideoEncoder::Reserved14() { return 1; }
int CVideoEncoder::Reserved15() { return 1; }
int CVideoEncoder::Reserved16() { return 1; }
int CVideoEncoder::Reserved17() { return 1; }
int CVideoEncoder::SetSyncOption18() { return 1; }
int CVideoEncoder::SetSyncOption19() { return 1; }
int CVideoEncoder::SetOutputTuning(DWORD) { return 1; }
int CVideoEncoder::SetOutputFlagOn() { return 1; }
int CVideoEncoder::SetOutputFlagOff() { return 1; }
int CVideoEncoder::SelectOutput0() { return 1; }
int CVideoEncoder::SelectOutput1() { return 1; }
int CVideoEncoder::SelectOutput2() { return 1; }
int CVideoEncoder::SelectOutput3() { return 1; }
int CVideoEncoder::SelfTest() { return 1; }

void CVideoEncoder::WriteTable(const BYTE* table) { ChipBus::WriteTable(m_pIicMaster, m_byWriteAddress, table); }

void CVideoEncoder::WriteByte(DWORD reg, DWORD value) {
  ChipBus::WriteByte(m_pIicMaster, m_byWriteAddress, reg, value);
}

void CVideoEncoder::WriteBits(DWORD reg, DWORD value, DWORD shift, DWORD width) {
  ChipBus::WriteBits(m_pIicMaster, m_byWriteAddress, m_byReadAddress, reg, value, shift, width);
}

// Uses the write address for the read half too. That changes nothing where both addresses are
// equal, as at 0x88, but on the ADV7343 the read goes to 0x54 instead of 0x55.
void CVideoEncoder::WriteBitsAtWriteAddress(DWORD reg, DWORD value, DWORD shift, DWORD width) {
  ChipBus::WriteBits(m_pIicMaster, m_byWriteAddress, m_byWriteAddress, reg, value, shift, width);
}

int CVideoEncoder::RunSelfTest(DWORD reg) { return ChipBus::SelfTest(m_pIicMaster, m_byWriteAddress, reg); }

// ---------------------------------------------------------------- CVideoEncoderSaa7105

CVideoEncoderSaa7105::CVideoEncoderSaa7105(CQm4400ruzioIicMaster* iicMaster)
    : CVideoEncoder(iicMaster, kSaa71xxAddress, kSaa71xxAddress) {}

int CVideoEncoderSaa7105::Initialize() {
  WriteTable(ChipTables::kSaa7105Init);
  return 1;
}

// Sets bit 6 of register 0x61 and keeps the rest, so the standard and output settings are not
// rewritten on the way down.
int CVideoEncoderSaa7105::Shutdown() {
  WriteBitsAtWriteAddress(0x61, 1, 6, 1);
  return 1;
}

// The two standards share one list of bit fields with a PAL and an NTSC value per row, so both
// switch the same fields and neither leaves a remnant of the other. Column 0 picks PAL, anything
// else NTSC. Each row is a read-modify-write of its own, and register bits that no row names keep
// their values.
int CVideoEncoderSaa7105::WriteStandard(int column) {
  for (const ChipTables::StandardField& f : ChipTables::kSaa7105Standard) {
    WriteBitsAtWriteAddress(f.reg, column == 0 ? f.pal : f.ntsc, f.shift, f.width);
  }
  return 1;
}

int CVideoEncoderSaa7105::SetPal() { return WriteStandard(0); }
int CVideoEncoderSaa7105::SetNtsc() { return WriteStandard(1); }

// Here the work is done by ApplySync, which clears bit 7 of register 0x62. SetSyncOption19 has no
// SAA7105 body in this file, unlike on the SAA7128, so the base stub answers it.
int CVideoEncoderSaa7105::SetSyncInternal() {
  ApplySync();
  SetSyncOption19();
  return 1;
}

int CVideoEncoderSaa7105::ApplySync() {
  WriteBits(0x62, 0, 7, 1);
  return 1;
}

int CVideoEncoderSaa7105::SetOutputTuning(DWORD value) {
  WriteByte(0x5A, value);
  return 1;
}

int CVideoEncoderSaa7105::SetOutputFlagOn() {
  WriteBits(0x3A, 1, 7, 1);
  return 1;
}

int CVideoEncoderSaa7105::SetOutputFlagOff() {
  WriteBits(0x3A, 0, 7, 1);
  return 1;
}

// A field of width 8 at shift 0 replaces the whole register. SelectOutput2 writes the same four
// registers and differs in two: 0x2D gets 0x80 instead of 0xB0, and 0x19 gets 0x1B instead of
// 0x1F.
int CVideoEncoderSaa7105::SelectOutput0() {
  WriteBits(0x2D, 0xB0, 0, 8);
  WriteBits(0x17, 0x1B, 0, 8);
  WriteBits(0x18, 0x1B, 0, 8);
  WriteBits(0x19, 0x1F, 0, 8);
  return 1;
}

int CVideoEncoderSaa7105::SelectOutput2() {
  WriteBits(0x2D, 0x80, 0, 8);
  WriteBits(0x17, 0x1B, 0, 8);
  WriteBits(0x18, 0x1B, 0, 8);
  WriteBits(0x19, 0x1B, 0, 8);
  return 1;
}

int CVideoEncoderSaa7105::SelfTest() { return RunSelfTest(kSaa71xxSelfTestRegister); }

// Sets the bit that ApplySync clears, so a later ApplySync or SetSyncInternal undoes this choice.
int CVideoEncoderSaa7105::SetSyncExternalTiming() {
  WriteBits(0x62, 1, 7, 1);
  SetSyncOption18();
  return 1;
}

// ---------------------------------------------------------------- CVideoEncoderSaa7128

CVideoEncoderSaa7128::CVideoEncoderSaa7128(CQm4400ruzioIicMaster* iicMaster)
    : CVideoEncoder(iicMaster, kSaa71xxAddress, kSaa71xxAddress) {}

CVideoEncoderSaa7128::CVideoEncoderSaa7128(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress)
    : CVideoEncoder(iicMaster, writeAddress, readAddress) {}

int CVideoEncoderSaa7128::Initialize() {
  WriteTable(ChipTables::kSaa7128Init);
  return 1;
}

// Sets bit 6 of register 0x6E first, then switches the output off. OutputOn reverses only the
// second step; the 0x6E bit stays set until something else writes that register.
int CVideoEncoderSaa7128::Shutdown() {
  WriteBitsAtWriteAddress(0x6E, 1, 6, 1);
  OutputOff();
  return 1;
}

int CVideoEncoderSaa7128::SetPal() {
  WriteTable(ChipTables::kSaa7128Pal);
  return 1;
}

int CVideoEncoderSaa7128::SetNtsc() {
  WriteTable(ChipTables::kSaa7128Ntsc);
  return 1;
}

// Clears bit 7 of 0x62 and then, through SetSyncOption19, bit 6 of 0x5E. SetSyncExternalTiming
// sets the same two bits in the same order, so each call fully replaces the other.
int CVideoEncoderSaa7128::SetSyncInternal() {
  ApplySync();
  SetSyncOption19();
  return 1;
}

// Touches only register 0x62; bit 6 of 0x5E keeps whatever the last sync option call gave it.
int CVideoEncoderSaa7128::ApplySync() {
  WriteBits(0x62, 0, 7, 1);
  return 1;
}

int CVideoEncoderSaa7128::SetSyncOption18() {
  WriteBits(0x5E, 1, 6, 1);
  return 1;
}

int CVideoEncoderSaa7128::SetSyncOption19() {
  WriteBits(0x5E, 0, 6, 1);
  return 1;
}

int CVideoEncoderSaa7128::SetOutputTuning(DWORD value) {
  WriteByte(0x5A, value);
  return 1;
}

int CVideoEncoderSaa7128::SetOutputFlagOn() {
  WriteBits(0x3A, 1, 7, 1);
  return 1;
}

int CVideoEncoderSaa7128::SetOutputFlagOff() {
  WriteBits(0x3A, 0, 7, 1);
  return 1;
}

int CVideoEncoderSaa7128::SelfTest() { return RunSelfTest(kSaa71xxSelfTestRegister); }

// Call this before Initialize for a chip at 0x8C, since the default constructor leaves the driver
// at 0x88. Nothing is sent to the chip here.
int CVideoEncoderSaa7128::UseBoardAddress() {
  SetAddresses(kSaa7128BoardAddress, kSaa7128BoardAddress);
  return 1;
}

// Two registers work together: bit 7 of 0x61 is cleared and the low three bits of 0x2D are set to
// 7. OutputOff writes the opposite values in the same order.
int CVideoEncoderSaa7128::OutputOn() {
  WriteBits(0x61, 0, 7, 1);
  WriteBits(0x2D, 7, 0, 3);
  return 1;
}

int CVideoEncoderSaa7128::OutputOff() {
  WriteBits(0x61, 1, 7, 1);
  WriteBits(0x2D, 0, 0, 3);
  return 1;
}

// Register 0x3A also holds the output flag in bit 7, which this single-bit write leaves alone.
int CVideoEncoderSaa7128::SetRegister3ABit3() {
  WriteBits(0x3A, 1, 3, 1);
  return 1;
}

int CVideoEncoderSaa7128::ClearRegister3ABit3() {
  WriteBits(0x3A, 0, 3, 1);
  return 1;
}

// Bits 6 and 7 of 0x2D lie outside the three bits that OutputOn and OutputOff write, so they
// survive switching the output.
int CVideoEncoderSaa7128::SetRegister2DBit7() {
  WriteBits(0x2D, 1, 7, 1);
  return 1;
}

int CVideoEncoderSaa7128::ClearRegister2DBit7() {
  WriteBits(0x2D, 0, 7, 1);
  return 1;
}

int CVideoEncoderSaa7128::SetRegister2DBit6() {
  WriteBits(0x2D, 1, 6, 1);
  return 1;
}

int CVideoEncoderSaa7128::ClearRegister2DBit6() {
  WriteBits(0x2D, 0, 6, 1);
  return 1;
}

int CVideoEncoderSaa7128::SetSyncExternalTiming() {
  WriteBits(0x62, 1, 7, 1);
  SetSyncOption18();
  return 1;
}

// ---------------------------------------------------------------- CVideoEncoderAdv7343

CVideoEncoderAdv7343::CVideoEncoderAdv7343(CQm4400ruzioIicMaster* iicMaster)
    : CVideoEncoder(iicMaster, kAdv7343WriteAddress, kAdv7343ReadAddress) {}

// For a chip strapped to other addresses; the pair is used as given, with no check that the two
// belong together.
CVideoEncoderAdv7343::CVideoEncoderAdv7343(CQm4400ruzioIicMaster* iicMaster, BYTE writeAddress, BYTE readAddress)
    : CVideoEncoder(iicMaster, writeAddress, readAddress) {}

// The chip gets its registers from the first SetPal or SetNtsc.
int CVideoEncoderAdv7343::Initialize() { return 1; }

// Sets bit 3 (0x08) of register 0x83, with the read half at the write address.
int CVideoEncoderAdv7343::Shutdown() {
  WriteBitsAtWriteAddress(0x83, 1, 3, 1);
  return 1;
}

int CVideoEncoderAdv7343::SetPal() {
  WriteTable(ChipTables::kAdv7343Pal);
  return 1;
}

int CVideoEncoderAdv7343::SetNtsc() {
  WriteTable(ChipTables::kAdv7343Ntsc);
  return 1;
}

// Internal sync is the value 0 in bits 1-2 of register 0x84, which is just what ApplySync writes.
int CVideoEncoderAdv7343::SetSyncInternal() { return ApplySync(); }

int CVideoEncoderAdv7343::ApplySync() {
  WriteBits(0x84, 0, 1, 2);
  return 1;
}

int CVideoEncoderAdv7343::SetSyncExternal(DWORD mode) { return SetSyncMode(mode); }

// Mode 0 does not mean internal sync: it puts 3 in bits 1-2 (0x06 in place), and any other mode
// puts 1 there (0x02). Only ApplySync writes 0.
int CVideoEncoderAdv7343::SetSyncMode(DWORD mode) {
  WriteBits(0x84, mode != 0 ? 1 : 3, 1, 2);
  return 1;
}

// Bit 6 shares register 0x84 with the sync field in bits 1-2, so the flag and the sync mode can be
// set in either order.
int CVideoEncoderAdv7343::SetOutputFlagOn() {
  WriteBits(0x84, 1, 6, 1);
  return 1;
}

int CVideoEncoderAdv7343::SetOutputFlagOff() {
  WriteBits(0x84, 0, 6, 1);
  return 1;
}

// The test patterns go to register 0x84, which also carries the sync mode and the output flag, so
// make those settings after the test.
int CVideoEncoderAdv7343::SelfTest() { return RunSelfTest(kAdv7343SelfTestRegister); }

int CVideoEncoderAdv7343::ReservedA() { return 1; }
int CVideoEncoderAdv7343::ReservedB() { return 1; }
int CVideoEncoderAdv7343::ReservedC() { return 1; }
int CVideoEncoderAdv7343::ReservedD() { return 1; }
int CVideoEncoderAdv7343::ReservedE() { return 1; }
