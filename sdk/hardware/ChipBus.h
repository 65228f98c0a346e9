// Bus steps shared by the chip drivers: table writes, single-byte writes,
// bit-field writes, reads and the register self test, all through the card's
// I2C master. A driver without a master does nothing (reads give 0xFF).
#pragma once

#include "platform/win/Afx.h"

class CIicMaster;

namespace ChipBus {

// What a read delivers when the chip did not answer.
inline constexpr BYTE kNoAnswer = 0xFF;

// One I2C write of one byte.
void WriteByte(CIicMaster* master, BYTE address, DWORD reg, DWORD value);
// Pairs [first, first + count) of a table (count byte, then pairs), clamped
// to the table's own count.
void WriteTable(CIicMaster* master, BYTE address, const BYTE* table, DWORD first, DWORD count);
void WriteTable(CIicMaster* master, BYTE address, const BYTE* table);
// Register bits shift .. shift + width - 1 := value (read from readAddress,
// written to writeAddress).
void WriteBits(CIicMaster* master, BYTE writeAddress, BYTE readAddress, DWORD reg, DWORD value, DWORD shift,
               DWORD width);
// One byte read; kNoAnswer when the chip did not answer.
BYTE ReadByte(CIicMaster* master, BYTE address, DWORD reg);
// 100 passes of 0x55 and 0xAA written and read back at the write address:
// 1 when every read-back matched, 0 at the first that did not.
int SelfTest(CIicMaster* master, BYTE writeAddress, DWORD reg);

inline constexpr int kSelfTestPasses = 100;

}  // namespace ChipBus
