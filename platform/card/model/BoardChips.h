// The chips of the simulated card's boards on its I2C bus, with their
// addresses, their lock status registers and their presence.
//
//   board 0x5100: TVP5147 decoder at 0xB8 (status 0x3A, bits 1 and 2 set
//                 while locked), SAA7128 encoder at 0x8C;
//   board 0x5110 (and 0x4322): ADV7180 decoders at 0x40 and 0x42 (status
//                 0x10, bit 0 set while locked), ADV7343 encoder at 0x54, or
//                 at 0x56 while the EEPROM's board version is 0x20100 or more;
//   any board, only when a test asks: SAA7113 decoder at 0x48 (status 0x1F,
//                 bit 6 clear while locked), SAA7105 encoder at 0x88.
//
// A board's chips start present and locked. Every register of a chip reads
// back what was written, except the status register, which only the lock
// setting changes.
#pragma once

#include <cstdint>

#include "platform/card/model/IicBus.h"

namespace qmcard::model {

enum class Chip : uint32_t {
  kTvp5147 = 0,
  kSaa7128 = 1,
  kAdv7180A = 2,  // the decoder at 0x40
  kAdv7180B = 3,  // the decoder at 0x42
  kAdv7343 = 4,
  kSaa7113 = 5,
  kSaa7105 = 6,
};
inline constexpr uint32_t kChipCount = 7;

struct ChipInfo {
  Chip chip;
  const char* name;
  uint8_t address;     // bus address (bit 0 clear)
  uint8_t altAddress;  // the moved address, 0 when the chip never moves
  bool optional;       // on the bus only when a test makes it present
  bool decoder;        // has a lock status
  uint8_t statusRegister;
  uint8_t locked;    // status value while locked
  uint8_t unlocked;  // status value without a signal
};

const ChipInfo& Info(Chip chip);

class BoardChips {
 public:
  // 0x5110 and 0x4322 carry the two-decoder chip set, every other board the
  // one-decoder set.
  static bool IsDualDecoderBoard(uint32_t boardId);
  // Puts the board's chips on the bus: the other board's chips leave it, a
  // chip of this board that is already there keeps its state, a missing one
  // joins present and locked. The EEPROM and the optional chips stay.
  static void Place(IicBus& bus, uint32_t boardId);
  // Presence: an optional chip joins the bus the first time it is made
  // present. False when the chip is not on the bus of this board (or the
  // bus is full).
  static bool SetPresent(IicBus& bus, Chip chip, bool present);
  static bool IsPresent(const IicBus& bus, Chip chip);
  // Lock status of a decoder; false for an encoder or a chip not on the bus.
  static bool SetLocked(IicBus& bus, Chip chip, bool locked);
  // The address the chip answers at now; -1 when it is not on the bus.
  static int Address(const IicBus& bus, Chip chip);
  // The chip's register; -1 when it is not on the bus.
  static int Register(const IicBus& bus, Chip chip, uint8_t reg);
  // Data bytes written to the chip, oldest first (the bus's write log).
  static std::vector<IicWriteRecord> Writes(const IicBus& bus, Chip chip);

 private:
  static bool Add(IicBus& bus, Chip chip);
};

}  // namespace qmcard::model
