/*
 * Exercises the register model of the FPGA through 32-bit reads and writes at byte offsets, with a
 * clock that the tests set by hand. The fixture keeps the state, and each access goes through a
 * short-lived FpgaModel over it, so a value written by one object is read back by the next.
 * Time-dependent registers are checked by moving the clock between reads, and control bits by
 * changing one bit and looking at the log, the status registers or the latched values.
 */
#include "platform/card/model/FpgaModel.h"

#include <gtest/gtest.h>

#include <memory>

namespace qmcard::model {
namespace {

class FpgaModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<FpgaModelState>();
    FpgaModel::Initialize(state_.get());
  }
  uint32_t Read(uint32_t offset) {
    // Starts from a conspicuous value, so a read that leaves v untouched shows up in the
    // comparison.
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(model().Read(offset, &v)) << offset;
    return v;
  }
  void Write(uint32_t offset, uint32_t value) { EXPECT_TRUE(model().Write(offset, value)) << offset; }
  // Reads the register and changes a single bit, because it holds unrelated controls, such as the
  // NTSC choice in bit 12, that must survive.
  void SetBit16(uint32_t bit, bool on) {
    const uint32_t v = Read(16);
    Write(16, on ? (v | (1u << bit)) : (v & ~(1u << bit)));
  }
  // The first low guarantees a rising edge even if the bit was left high.
  void Pulse16(uint32_t bit) {
    SetBit16(bit, false);
    SetBit16(bit, true);
    SetBit16(bit, false);
  }
  FpgaModel model() { return FpgaModel(state_.get(), &clock_); }

  std::unique_ptr<FpgaModelState> state_;
  ManualClock clock_;
};

TEST_F(FpgaModelTest, IdentityDefaultsAndBoardChoice) {
  EXPECT_TRUE(FpgaModel::IsInitialized(state_.get()));
  EXPECT_EQ(Read(28), 0x5100u);
  EXPECT_EQ(Read(240), 0x50103u);
  EXPECT_NE(model().Iic().Device(0xB8), nullptr);
  EXPECT_EQ(model().Iic().Device(0x40), nullptr);

  // Initializing again with another identity also changes which devices answer on the bus: 0x40
  // and 0x42 take the place of 0xB8.
  FpgaModel::Initialize(state_.get(), 0x5110, 0x50102);
  EXPECT_EQ(Read(28), 0x5110u);
  EXPECT_EQ(Read(240), 0x50102u);
  EXPECT_NE(model().Iic().Device(0x40), nullptr);
  EXPECT_NE(model().Iic().Device(0x42), nullptr);
  EXPECT_EQ(model().Iic().Device(0xB8), nullptr);
  EXPECT_EQ(model().Iic().Peek(0xA0, 0), 0xFF);
}

TEST_F(FpgaModelTest, PlainRegistersReadBackTheLastValueWritten) {
  for (uint32_t offset : {20u, 36u, 40u, 44u, 48u, 60u, 64u, 68u, 72u, 108u, 148u, 188u, 236u, 244u, 360u, 368u,
                          608u, 612u, 928u, 4092u}) {
    Write(offset, 0xA5000000u | offset);
    EXPECT_EQ(Read(offset), 0xA5000000u | offset) << offset;
  }
}

TEST_F(FpgaModelTest, RefusesUnalignedAndOutOfWindowOffsets) {
  uint32_t v = 0;
  EXPECT_FALSE(model().Read(2, &v));
  // The window ends at 4096, so 4092 is the last offset accepted; 2 and 81 fail because they are
  // not multiples of 4.
  EXPECT_FALSE(model().Read(4096, &v));
  EXPECT_FALSE(model().Write(81, 1));
  EXPECT_FALSE(model().Write(4096, 1));
}

TEST_F(FpgaModelTest, ScratchRegisterWithInjectedBitFlip) {
  Write(80, 0x55AA55AA);
  EXPECT_EQ(Read(80), 0x55AA55AAu);
  model().SetScratchBitFlip(1u << 7);
  // The flip is applied to the value read, not to the one stored: 0xAA with bit 7 inverted is
  // 0x2A, and the old value returns when the mask is cleared.
  EXPECT_EQ(Read(80), 0x55AA552Au);
  model().SetScratchBitFlip(0);
  EXPECT_EQ(Read(80), 0x55AA55AAu);
}

TEST_F(FpgaModelTest, FieldBitFollowsTheClockInPalAndNtsc) {
  Write(24, 0xF0);
  struct Case {
    uint64_t ticks;
    uint32_t bit;
  };
  // PAL: 20 ms = 2000 ticks per field.
  for (Case c : {Case{0, 0}, Case{1999, 0}, Case{2000, 1}, Case{3999, 1}, Case{4000, 0}, Case{10000, 1}}) {
    // Bit 0 is the parity of the whole fields elapsed: 3999 / 2000 gives field 1, 4000 / 2000
    // field 2, which reads 0 again. The written 0xF0 stays in the other bits.
    clock_.Set(c.ticks);
    EXPECT_EQ(Read(24), 0xF0u | c.bit) << c.ticks;
  }
  // NTSC (block 0 bit 12): 1668.33 ticks per field.
  SetBit16(12, true);
  // The fraction must not be lost: two fields end at 3336.67 ticks, so 3336 still reads 1 and 3337
  // reads 0. 60 fields are exactly 100100 ticks, which would drift with a rounded period.
  for (Case c : {Case{0, 0}, Case{1668, 0}, Case{1669, 1}, Case{3336, 1}, Case{3337, 0}, Case{100100, 0},
                 Case{100100 + 1669, 1}}) {
    clock_.Set(c.ticks);
    EXPECT_EQ(Read(24) & 1, c.bit) << c.ticks;
  }
}

TEST_F(FpgaModelTest, LatchPulseCapturesCardTimeAndCounters) {
  // A time wider than 32 bits shows the split: register 104 latches the low word 0xFFFFFFFF and
  // register 256 the high word 1. The counters are the same ticks divided by 2000 and 4000.
  clock_.Set(0x1FFFFFFFFull);
  Pulse16(22);
  EXPECT_EQ(Read(104), 0xFFFFFFFFu);
  EXPECT_EQ(Read(256), 1u);
  EXPECT_EQ(Read(84), static_cast<uint32_t>(0x1FFFFFFFFull / 2000));
  EXPECT_EQ(Read(88), static_cast<uint32_t>(0x1FFFFFFFFull / 4000));
  // The latched time stays until the next pulse.
  clock_.Set(5000);
  EXPECT_EQ(Read(104), 0xFFFFFFFFu);
  Pulse16(22);
  EXPECT_EQ(Read(104), 5000u);
  EXPECT_EQ(Read(256), 0u);
  EXPECT_EQ(model().LatchCount(), 2u);
}

TEST_F(FpgaModelTest, VideoAndAudioClocksAreLive) {
  // These pairs need no latch pulse: each read follows the clock, low word first and high word at
  // the next offset.
  clock_.Set(0x0000000312345678ull);
  EXPECT_EQ(Read(344), 0x12345678u);
  EXPECT_EQ(Read(348), 3u);
  EXPECT_EQ(Read(352), 0x12345678u);
  EXPECT_EQ(Read(356), 3u);
  clock_.Advance(8);
  EXPECT_EQ(Read(344), 0x12345680u);
}

TEST_F(FpgaModelTest, ResetPulseIsRecordedAndClearsNothing) {
  Write(36, 77);
  model().Iic().Poke(0xA0, 5, 0x42);
  clock_.Set(1000);
  SetBit16(13, true);
  SetBit16(14, true);
  clock_.Set(1100);
  // The fall of bit 14 ends the pulse while bit 13 stays high; 1100 - 1000 gives the 100 ticks.
  SetBit16(14, false);
  EXPECT_EQ(model().ResetPulses(), 1u);
  EXPECT_EQ(model().LastResetDurationTicks(), 100u);
  EXPECT_EQ(Read(36), 77u);
  EXPECT_EQ(model().ControlBit(0, 13), 1u);
  EXPECT_EQ(model().Iic().Peek(0xA0, 5), 0x42);
}

TEST_F(FpgaModelTest, ControlChangesAreLoggedPerBlock) {
  clock_.Set(7);
  Write(144, 1u << 20);  // video relay of channel 0
  Write(144, 1u << 20);  // no change: not logged
  Write(512, 1u << 4);
  Write(768, 1u << 11);
  Write(36, 5);  // not a control register
  const auto log = model().ControlLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].reg, 144u);
  EXPECT_EQ(log[0].oldValue, 0u);
  EXPECT_EQ(log[0].newValue, 1u << 20);
  EXPECT_EQ(log[0].ticks, 7u);
  EXPECT_EQ(log[1].reg, 512u);
  EXPECT_EQ(log[2].reg, 768u);
  // ControlBit takes a block number, not an offset: blocks 0 to 3 are registers 16, 144, 512 and
  // 768.
  EXPECT_EQ(model().ControlBit(1, 20), 1u);
  EXPECT_EQ(model().ControlBit(2, 4), 1u);
  EXPECT_EQ(model().ControlBit(3, 11), 1u);
  model().ClearControlLog();
  EXPECT_TRUE(model().ControlLog().empty());
}

TEST_F(FpgaModelTest, PlaybackStrobeIsAcknowledgedWhileHigh) {
  struct Case {
    uint32_t control, bit, status;
  };
  for (Case c : {Case{144, 6, 152}, Case{144, 10, 196}, Case{512, 3, 592}, Case{768, 10, 856}}) {
    Write(c.status, 0x305);
    EXPECT_EQ(Read(c.status), 0x305u);
    Write(c.control, 1u << c.bit);
    // Bit 29 is added on reading while the strobe is high, so the stored 0x305 returns as soon as
    // the strobe falls.
    EXPECT_EQ(Read(c.status), 0x305u | (1u << 29)) << c.status;
    Write(c.control, 0);
    EXPECT_EQ(Read(c.status), 0x305u);
  }
  model().SetStrobeAck(false);
  Write(144, 1u << 6);
  EXPECT_EQ(Read(152) & (1u << 29), 0u);
}

TEST_F(FpgaModelTest, IndirectAccessCompletesAtOnceOrNever) {
  // Register 4 takes the address, 8 the data and 0 the command, 1 to write and 2 to read; a
  // nonzero register 12 means done. Only the low byte of 0x1AB is stored.
  Write(4, 0x17);
  Write(8, 0x1AB);
  Write(0, 1);
  EXPECT_NE(Read(12), 0u);
  EXPECT_EQ(model().IndirectByte(0x17), 0xAB);
  // Clears the data register, so the 0xAB found there later must come from the indirect read.
  Write(8, 0);
  Write(0, 2);
  EXPECT_NE(Read(12), 0u);
  EXPECT_EQ(Read(8) & 0xFF, 0xABu);
  model().SetIndirectStuck(true);
  Write(0, 2);
  EXPECT_EQ(Read(12), 0u);
}

}  // namespace
}  // namespace qmcard::model
