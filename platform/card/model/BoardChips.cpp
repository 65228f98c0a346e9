/*
 * Puts the video chips of a simulated board on an I2C bus model and lets callers inspect or change
 * them there. A constant table gives each chip's addresses and status values, and the bus passed
 * in holds all the changing state. Placing a board picks one of two chip sets by board id; the
 * other functions look up a chip's row and address the bus with its primary address.
 */
#include "platform/card/model/BoardChips.h"

namespace qmcard::model {

namespace {

// clang-format off
const ChipInfo kChips[kChipCount] = {
    {Chip::kTvp5147,  "TVP5147",  0xB8, 0x00, false, true,  0x3A, 0x06, 0x00},
    {Chip::kSaa7128,  "SAA7128",  0x8C, 0x00, false, false, 0x00, 0x00, 0x00},
    {Chip::kAdv7180A, "ADV7180A", 0x40, 0x00, false, true,  0x10, 0x01, 0x00},
    {Chip::kAdv7180B, "ADV7180B", 0x42, 0x00, false, true,  0x10, 0x01, 0x00},
    {Chip::kAdv7343,  "ADV7343",  0x54, 0x56, false, false, 0x00, 0x00, 0x00},
    {Chip::kSaa7113,  "SAA7113",  0x48, 0x00, true,  true,  0x1F, 0x00, 0x40},
    {Chip::kSaa7105,  "SAA7105",  0x88, 0x00, true,  false, 0x00, 0x00, 0x00},
};
// clang-format on

constexpr Chip kSingleDecoderSet[] = {Chip::kTvp5147, Chip::kSaa7128};
constexpr Chip kDualDecoderSet[] = {Chip::kAdv7180A, Chip::kAdv7180B, Chip::kAdv7343};

}  // namespace

// The enum value is the row index, so the table must keep the enum's order. A value out of range
// yields row 0.
const ChipInfo& Info(Chip chip) {
  const auto i = static_cast<uint32_t>(chip);
  return kChips[i < kChipCount ? i : 0];
}

bool BoardChips::IsDualDecoderBoard(uint32_t boardId) { return boardId == 0x5110 || boardId == 0x4322; }

bool BoardChips::Add(IicBus& bus, Chip chip) {
  const ChipInfo& info = Info(chip);
  // A device already on the bus keeps its registers, so placing the same board twice does not undo
  // an earlier SetLocked.
  if (bus.Device(info.address)) return true;
  if (!bus.AddDevice(info.address)) return false;
  if (info.altAddress != 0) bus.SetAddressRule(info.address, info.altAddress, kAddressByBoardVersion);
  if (info.decoder) {
    bus.Poke(info.address, info.statusRegister, info.locked);
    bus.SetReadOnly(info.address, info.statusRegister, true);
  }
  return true;
}

void BoardChips::Place(IicBus& bus, uint32_t boardId) {
  if (IsDualDecoderBoard(boardId)) {
    // Only the other set is removed; the SAA7113 and SAA7105 belong to neither set and stay if
    // they were added.
    for (Chip gone : kSingleDecoderSet) bus.RemoveDevice(Info(gone).address);
    for (Chip chip : kDualDecoderSet) Add(bus, chip);
  } else {
    for (Chip gone : kDualDecoderSet) bus.RemoveDevice(Info(gone).address);
    for (Chip chip : kSingleDecoderSet) Add(bus, chip);
  }
}

bool BoardChips::SetPresent(IicBus& bus, Chip chip, bool present) {
  const ChipInfo& info = Info(chip);
  if (!bus.Device(info.address)) {
    // For a chip not on the bus, only removing an optional one succeeds; a non-optional one gives
    // false either way.
    if (!info.optional || !present) return !present && info.optional;
    if (!Add(bus, chip)) return false;
  }
  return bus.SetPresent(info.address, present);
}

bool BoardChips::IsPresent(const IicBus& bus, Chip chip) {
  const IicDeviceState* d = bus.Device(Info(chip).address);
  return d && d->present;
}

bool BoardChips::SetLocked(IicBus& bus, Chip chip, bool locked) {
  const ChipInfo& info = Info(chip);
  if (!info.decoder || !bus.Device(info.address)) return false;
  return bus.Poke(info.address, info.statusRegister, locked ? info.locked : info.unlocked);
}

int BoardChips::Address(const IicBus& bus, Chip chip) { return bus.AnswerAddress(Info(chip).address); }

int BoardChips::Register(const IicBus& bus, Chip chip, uint8_t reg) { return bus.Peek(Info(chip).address, reg); }

std::vector<IicWriteRecord> BoardChips::Writes(const IicBus& bus, Chip chip) {
  const ChipInfo& info = Info(chip);
  std::vector<IicWriteRecord> out;
  if (!bus.Device(info.address)) return out;
  for (const IicWriteRecord& w : bus.Writes()) {
    // An alternate address of 0 means none, so writes to address 0 are not credited to such chips.
    if (w.device == info.address || (info.altAddress != 0 && w.device == info.altAddress)) out.push_back(w);
  }
  return out;
}

}  // namespace qmcard::model
