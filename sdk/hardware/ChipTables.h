// The chip drivers' fixed register sequences as the chips take them: each
// table is a count, then that many (register, value) byte pairs, written in
// order, one I2C write of one byte per pair. Nothing here touches the bus.
#pragma once

#include <cstdint>

namespace ChipTables {

// Number of pairs of a table.
inline constexpr uint32_t Count(const uint8_t* table) { return table[0]; }
inline constexpr uint8_t Register(const uint8_t* table, uint32_t pair) { return table[1 + 2 * pair]; }
inline constexpr uint8_t Value(const uint8_t* table, uint32_t pair) { return table[2 + 2 * pair]; }

extern const uint8_t kTvp5147Init[1 + 2 * 43];
extern const uint8_t kTvp5147Pal[1 + 2 * 2];
extern const uint8_t kTvp5147Ntsc[1 + 2 * 2];
extern const uint8_t kAdv7180Ntsc[1 + 2 * 1];
extern const uint8_t kAdv7180TableA[1 + 2 * 16];
extern const uint8_t kAdv7180TableB[1 + 2 * 13];
extern const uint8_t kAdv7180Input1[1 + 2 * 13];
extern const uint8_t kAdv7180Input2[1 + 2 * 12];
extern const uint8_t kSaa7113Init[1 + 2 * 251];
extern const uint8_t kSaa7113Pal[1 + 2 * 3];
extern const uint8_t kSaa7113Ntsc[1 + 2 * 3];
extern const uint8_t kSaa7128Init[1 + 2 * 104];
extern const uint8_t kSaa7128Pal[1 + 2 * 12];
extern const uint8_t kSaa7128Ntsc[1 + 2 * 12];
extern const uint8_t kAdv7343Pal[1 + 2 * 10];
extern const uint8_t kAdv7343Ntsc[1 + 2 * 10];
extern const uint8_t kSaa7105Init[1 + 2 * 123];

// The SAA7105's standard: one field write per row (register bits shift ..
// shift + width - 1), PAL and NTSC values.
struct StandardField {
  uint8_t reg;
  uint8_t shift;
  uint8_t width;
  uint8_t pal;
  uint8_t ntsc;
};
inline constexpr uint32_t kSaa7105StandardFields = 28;
extern const StandardField kSaa7105Standard[kSaa7105StandardFields];

}  // namespace ChipTables
