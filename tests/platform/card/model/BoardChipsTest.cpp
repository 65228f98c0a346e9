// The chips of each board on the simulated bus, reached through the register
// 96 engine as the card's master drives it.
#include "platform/card/model/BoardChips.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/card/model/FpgaModel.h"

namespace qmcard::model {
namespace {

// Runs byte transfers on a simulated two-wire bus by writing command words to register 96 and
// reading the acknowledgement and data back from it. A command word carries its byte in bits 8 to
// 15; a start word puts the direction, 1 for reading, in bit 0 of the address. The fixture owns
// the card state, while models and buses are short-lived views of it, so a change made through
// BoardChips or Poke shows in the next transfer. Most tests make such a change directly and then
// check over the bus which addresses answer.
uint32_t StartCmd(uint8_t address, uint32_t direction) {
  return 0x91u + ((static_cast<uint32_t>(address & 0xFE) | direction) << 8);
}
uint32_t IndexCmd(uint8_t b) { return 0x11u + (uint32_t{b} << 8); }
// Differs from IndexCmd in bit 6 alone, which ends the transaction after the byte: 0x84 gives
// 0x8451 here and 0x8411 there.
uint32_t LastCmd(uint8_t b) { return 0x51u + (uint32_t{b} << 8); }
constexpr uint32_t kReadLastCmd = 0x69;
// Still set after a command when no device acknowledged it.
constexpr uint32_t kAckPending = 1u << 15;

class BoardChipsTest : public ::testing::Test {
 protected:
  // Replaces the whole state, so chips, EEPROM and logs start afresh. A bus taken earlier belongs
  // to the old state and must be fetched again.
  void Make(uint32_t boardId) {
    state_ = std::make_unique<FpgaModelState>();
    FpgaModel::Initialize(state_.get(), boardId);
  }
  FpgaModel model() { return FpgaModel(state_.get(), &clock_); }
  IicBus bus() { return model().Iic(); }
  uint32_t Read96() {
    uint32_t v = 0;
    EXPECT_TRUE(model().Read(96, &v));
    return v;
  }
  void Write96(uint32_t v) { EXPECT_TRUE(model().Write(96, v)); }
  // True when a device acknowledged the write start at the address.
  bool Answers(uint8_t address) {
    Write96(StartCmd(address, 0));
    // Read before the transaction is ended, because the next command replaces the acknowledgement
    // of the start.
    const bool ack = (Read96() & kAckPending) == 0;
    Write96(LastCmd(0) | (1u << 6));  // end the transaction
    return ack;
  }
  void WriteByte(uint8_t dev, uint8_t reg, uint8_t value) {
    Write96(StartCmd(dev, 0));
    Write96(IndexCmd(reg));
    Write96(LastCmd(value));
  }
  // Writes the register number first, then starts again in the read direction without ending the
  // transaction, so the chip keeps that number. The byte comes back in bits 16 to 23: 0x00A50000
  // gives 0xA5. The result is an int so that -1, no acknowledgement, differs from 0xFF.
  int ReadByte(uint8_t dev, uint8_t reg) {
    Write96(StartCmd(dev, 0));
    Write96(IndexCmd(reg));
    Write96(StartCmd(dev, 1));
    Write96(kReadLastCmd);
    const uint32_t back = Read96();
    if (back & kAckPending) return -1;
    return static_cast<int>((back >> 16) & 0xFF);
  }
  void SetBoardVersion(uint32_t version) {
    IicBus b = bus();
    // The version lies in EEPROM bytes 124 to 127, lowest byte first: 0x00020100 is stored as 00
    // 01 02 00. Poke bypasses the bus engine.
    for (uint8_t i = 0; i < 4; ++i) b.Poke(kEepromAddress, static_cast<uint8_t>(124 + i), (version >> (8 * i)) & 0xFF);
  }

  std::unique_ptr<FpgaModelState> state_;
  ManualClock clock_{10};
};

struct Placement {
  uint32_t board;
  Chip chip;
  int address;  // -1: not on the bus
};

TEST_F(BoardChipsTest, EachBoardCarriesItsChips) {
  const Placement cases[] = {
      {0x5100, Chip::kTvp5147, 0xB8},  {0x5100, Chip::kSaa7128, 0x8C}, {0x5100, Chip::kAdv7180A, -1},
      {0x5100, Chip::kAdv7180B, -1},   {0x5100, Chip::kAdv7343, -1},   {0x5100, Chip::kSaa7113, -1},
      {0x5100, Chip::kSaa7105, -1},    {0x5110, Chip::kTvp5147, -1},   {0x5110, Chip::kSaa7128, -1},
      {0x5110, Chip::kAdv7180A, 0x40}, {0x5110, Chip::kAdv7180B, 0x42}, {0x5110, Chip::kAdv7343, 0x54},
      {0x5110, Chip::kSaa7113, -1},    {0x5110, Chip::kSaa7105, -1},   {0x4322, Chip::kAdv7180A, 0x40},
      {0x4322, Chip::kAdv7343, 0x54},  {0x1234, Chip::kTvp5147, 0xB8}, {0x1234, Chip::kAdv7180A, -1},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(std::string(Info(c.chip).name) + " on board " + std::to_string(c.board));
    Make(c.board);
    EXPECT_EQ(BoardChips::Address(bus(), c.chip), c.address);
    // Uses the chip's nominal address even where the table says -1, to prove that nothing answers
    // there. Board 0x1234 is in the table to show that an unknown number gets the chips of 0x5100.
    EXPECT_EQ(Answers(Info(c.chip).address), c.address >= 0);
    EXPECT_TRUE(Answers(kEepromAddress));
  }
}

TEST_F(BoardChipsTest, TheEncoderAddressFollowsTheEepromBoardVersion) {
  struct Case {
    uint32_t version;
    uint8_t address;
  };
  // The address changes at version 0x00020100, with 0x000200FF as the last value below it. All
  // bits set counts as the low address although the number is larger.
  const Case cases[] = {{0xFFFFFFFF, 0x54}, {0x00010000, 0x54}, {0x000200FF, 0x54},
                        {0x00020100, 0x56}, {0x00020101, 0x56}, {0x00030000, 0x56}};
  // The board is made once for all cases, so the address has to follow each new version without a
  // restart.
  Make(0x5110);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SetBoardVersion(c.version);
    EXPECT_EQ(BoardChips::Address(bus(), Chip::kAdv7343), c.address);
    EXPECT_TRUE(Answers(c.address));
    EXPECT_FALSE(Answers(c.address == 0x54 ? 0x56 : 0x54));
  }
}

TEST_F(BoardChipsTest, AnEepromWrittenOverTheBusMovesTheEncoder) {
  Make(0x5110);
  EXPECT_EQ(ReadByte(0x54, 0x84), 0);
  // Spells version 0x00020100 byte by byte: 01 at 125, 02 at 126 and 0 at the other two.
  for (uint8_t i = 0; i < 4; ++i) WriteByte(kEepromAddress, static_cast<uint8_t>(124 + i), i == 1 ? 0x01 : i == 2 ? 0x02 : 0);
  WriteByte(0x56, 0x84, 0xA5);
  EXPECT_EQ(ReadByte(0x56, 0x84), 0xA5);
  EXPECT_EQ(ReadByte(0x54, 0x84), -1);
  // The log belongs to one chip: the four EEPROM writes above are not in it, only the write to
  // 0x84.
  const auto writes = BoardChips::Writes(bus(), Chip::kAdv7343);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].device, 0x56) << "the log names the address the chip answered at";
  EXPECT_EQ(writes[0].reg, 0x84);
  EXPECT_EQ(BoardChips::Register(bus(), Chip::kAdv7343, 0x84), 0xA5);
}

TEST_F(BoardChipsTest, LockStatusOfEachDecoder) {
  struct Case {
    uint32_t board;
    Chip chip;
    uint8_t reg;
    uint8_t locked;
    uint8_t unlocked;
  };
  // The last entry has the opposite sense: its bit is set while the lock is missing.
  const Case cases[] = {{0x5100, Chip::kTvp5147, 0x3A, 0x06, 0x00},
                        {0x5110, Chip::kAdv7180A, 0x10, 0x01, 0x00},
                        {0x5110, Chip::kAdv7180B, 0x10, 0x01, 0x00},
                        {0x5100, Chip::kSaa7113, 0x1F, 0x00, 0x40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Info(c.chip).name);
    Make(c.board);
    IicBus b = bus();
    // Needed for the SAA7113, which is absent until it is switched on; the other chips are present
    // already.
    ASSERT_TRUE(BoardChips::SetPresent(b, c.chip, true));
    const uint8_t address = Info(c.chip).address;
    EXPECT_EQ(ReadByte(address, c.reg), c.locked) << "a chip starts locked";
    EXPECT_TRUE(BoardChips::SetLocked(b, c.chip, false));
    EXPECT_EQ(ReadByte(address, c.reg), c.unlocked);
    // 0x5A differs from both expected values, so a write that was stored would show.
    WriteByte(address, c.reg, 0x5A);
    EXPECT_EQ(ReadByte(address, c.reg), c.unlocked) << "the status register ignores writes";
    EXPECT_TRUE(BoardChips::SetLocked(b, c.chip, true));
    EXPECT_EQ(ReadByte(address, c.reg), c.locked);
  }
  Make(0x5100);
  IicBus b = bus();
  EXPECT_FALSE(BoardChips::SetLocked(b, Chip::kSaa7128, true)) << "an encoder has no lock";
  EXPECT_FALSE(BoardChips::SetLocked(b, Chip::kAdv7180A, true)) << "not on this board";
}

TEST_F(BoardChipsTest, PresenceAndTheOptionalChips) {
  Make(0x5100);
  IicBus b = bus();
  EXPECT_FALSE(Answers(0x48));
  EXPECT_FALSE(Answers(0x88));
  // The result tells whether the chip can be on this board, not whether anything changed.
  EXPECT_TRUE(BoardChips::SetPresent(b, Chip::kSaa7113, false)) << "absent already";
  EXPECT_FALSE(Answers(0x48));
  EXPECT_TRUE(BoardChips::SetPresent(b, Chip::kSaa7113, true));
  EXPECT_TRUE(BoardChips::SetPresent(b, Chip::kSaa7105, true));
  EXPECT_TRUE(Answers(0x48));
  EXPECT_TRUE(Answers(0x88));
  EXPECT_TRUE(BoardChips::SetPresent(b, Chip::kTvp5147, false));
  EXPECT_FALSE(Answers(0xB8));
  EXPECT_EQ(ReadByte(0xB8, 0x3A), -1);
  EXPECT_FALSE(BoardChips::IsPresent(b, Chip::kTvp5147));
  // An absent chip keeps its place and address, unlike a chip of another board, whose address is
  // -1. IsPresent or a transfer tells the two apart.
  EXPECT_EQ(BoardChips::Address(b, Chip::kTvp5147), 0xB8) << "still on the bus, not answering";
  EXPECT_FALSE(BoardChips::SetPresent(b, Chip::kAdv7343, true)) << "not a chip of this board";
  EXPECT_TRUE(BoardChips::SetPresent(b, Chip::kTvp5147, true));
  EXPECT_TRUE(Answers(0xB8));
}

TEST_F(BoardChipsTest, ChangingTheBoardReplacesOnlyTheBoardChips) {
  Make(0x5100);
  IicBus b = bus();
  // A mark in the EEPROM, together with the two presence changes below, shows later what a change
  // of board keeps and what it resets.
  b.Poke(kEepromAddress, 3, 0x33);
  BoardChips::SetPresent(b, Chip::kSaa7113, true);
  BoardChips::SetPresent(b, Chip::kSaa7128, false);
  model().SetBoardId(0x5100);
  EXPECT_FALSE(BoardChips::IsPresent(bus(), Chip::kSaa7128)) << "the same board keeps its chips as they are";
  model().SetBoardId(0x5110);
  uint32_t id = 0;
  model().Read(28, &id);
  EXPECT_EQ(id, 0x5110u);
  EXPECT_EQ(BoardChips::Address(bus(), Chip::kTvp5147), -1);
  EXPECT_EQ(BoardChips::Address(bus(), Chip::kSaa7128), -1);
  EXPECT_TRUE(BoardChips::IsPresent(bus(), Chip::kAdv7180A));
  EXPECT_TRUE(BoardChips::IsPresent(bus(), Chip::kAdv7180B));
  EXPECT_TRUE(BoardChips::IsPresent(bus(), Chip::kAdv7343));
  // The optional chip was switched on under 0x5100 and stays present, as it is not tied to the
  // board number.
  EXPECT_TRUE(BoardChips::IsPresent(bus(), Chip::kSaa7113));
  EXPECT_EQ(bus().Peek(kEepromAddress, 3), 0x33) << "the EEPROM stays";
  model().SetBoardId(0x5100);
  // It was switched off before the board changed; leaving the bus forgets that.
  EXPECT_TRUE(BoardChips::IsPresent(bus(), Chip::kSaa7128)) << "a chip that joins again starts present";
  EXPECT_EQ(BoardChips::Address(bus(), Chip::kAdv7343), -1);
}

}  // namespace
}  // namespace qmcard::model
