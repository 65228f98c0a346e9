/*
 * Turns bytes, tables and bit fields into register transfers on the I2C master. Tables go out pair
 * by pair through WriteByte, and the self test combines WriteByte with ReadByte. Register numbers
 * and values are cut to eight bits on the way.
 */
#include "sdk/hardware/ChipBus.h"

#include "sdk/hardware/ChipTables.h"
#include "sdk/hardware/IicMaster.h"

namespace ChipBus {

void WriteByte(CIicMaster* master, BYTE address, DWORD reg, DWORD value) {
  if (!master) return;
  const BYTE byte = static_cast<BYTE>(value);
  master->WriteRegisters(address, reg & 0xFF, &byte, 1);
}

void WriteTable(CIicMaster* master, BYTE address, const BYTE* table, DWORD first, DWORD count) {
  if (!master || !table) return;
  const DWORD pairs = ChipTables::Count(table);
  // Comparing i - first with count avoids first + count, which could wrap for a large count.
  for (DWORD i = first; i < pairs && i - first < count; ++i) {
    WriteByte(master, address, ChipTables::Register(table, i), ChipTables::Value(table, i));
  }
}

void WriteTable(CIicMaster* master, BYTE address, const BYTE* table) {
  if (table) WriteTable(master, address, table, 0, ChipTables::Count(table));
}

void WriteBits(CIicMaster* master, BYTE writeAddress, BYTE readAddress, DWORD reg, DWORD value, DWORD shift,
               DWORD width) {
  if (!master) return;
  const BYTE byte = static_cast<BYTE>(value);
  master->WriteBitField(writeAddress, readAddress, reg & 0xFF, byte, shift, width);
}

BYTE ReadByte(CIicMaster* master, BYTE address, DWORD reg) {
  // Preset, so a read that delivers nothing returns kNoAnswer; a register holding 0xFF looks the
  // same.
  BYTE byte = kNoAnswer;
  if (master) master->ReadRegisters(address, reg & 0xFF, &byte, 1);
  return byte;
}

int SelfTest(CIicMaster* master, BYTE writeAddress, DWORD reg) {
  if (!master) return 0;
  for (int pass = 0; pass < kSelfTestPasses; ++pass) {
    for (const BYTE pattern : {BYTE{0x55}, BYTE{0xAA}}) {
      WriteByte(master, writeAddress, reg, pattern);
      if (ReadByte(master, writeAddress, reg) != pattern) return 0;
    }
  }
  return 1;
}

}  // namespace ChipBus
