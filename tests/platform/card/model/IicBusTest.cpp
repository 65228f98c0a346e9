/*
 * Drives the modelled IIC bus through register 96 of the FPGA model, the way a bus master does: a
 * start with the device address, an index byte, then data bytes, the last of which ends the
 * transaction. Reading the same register gives the busy bit 9, the pending acknowledge in bit 15
 * and the received byte in bits 16 to 23. The results are then checked in the device memory,
 * through Peek, and in the bus's logs of transactions, writes and protocol errors. Other tests
 * switch on faults such as an absent device or a stuck busy bit.
 */
#include "platform/card/model/IicBus.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/card/model/FpgaModel.h"

namespace qmcard::model {
namespace {

// The command words of the card's engine master.
uint32_t StartCmd(uint8_t address, uint32_t direction) {
  // Bit 0 of the address is masked off, so the direction alone decides it: device 0xA0 for reading
  // gives 0xA191.
  return 0x91u + ((static_cast<uint32_t>(address & 0xFE) | direction) << 8);
}
uint32_t IndexCmd(uint8_t b) { return 0x11u + (uint32_t{b} << 8); }
// Differs from IndexCmd only by 0x40, the bit that ends the transaction; 0x5A becomes 0x5A51.
// kReadLastCmd carries the same bit.
uint32_t LastCmd(uint8_t b) { return 0x51u + (uint32_t{b} << 8); }
constexpr uint32_t kReadLastCmd = 0x69;

class IicBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<FpgaModelState>();
    FpgaModel::Initialize(state_.get());
  }
  FpgaModel model() { return FpgaModel(state_.get(), &clock_); }
  uint32_t Read96() {
    uint32_t v = 0;
    EXPECT_TRUE(model().Read(96, &v));
    return v;
  }
  void Write96(uint32_t v) { EXPECT_TRUE(model().Write(96, v)); }
  void WriteByte(uint8_t dev, uint8_t reg, uint8_t value) {
    Write96(StartCmd(dev, 0));
    Write96(IndexCmd(reg));
    Write96(LastCmd(value));
  }
  // The write start only sets the register index. The second start, without a stop between, turns
  // the direction round and keeps that index for the read.
  uint8_t ReadByte(uint8_t dev, uint8_t reg) {
    Write96(StartCmd(dev, 0));
    Write96(IndexCmd(reg));
    Write96(StartCmd(dev, 1));
    Write96(kReadLastCmd);
    return static_cast<uint8_t>(Read96() >> 16);
  }

  std::unique_ptr<FpgaModelState> state_;
  ManualClock clock_{100};
};

TEST_F(IicBusTest, WriteTransactionStoresTheByteAndIsLoggedWhole) {
  WriteByte(0xA0, 0x38, 0x5A);
  EXPECT_EQ(model().Iic().Peek(0xA0, 0x38), 0x5A);
  EXPECT_EQ(Read96() & (1u << 15), 0u) << "acknowledged";
  EXPECT_EQ(Read96() & (1u << 9), 0u) << "not busy";
  const auto t = model().Iic().Transactions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].device, 0xA0);
  EXPECT_FALSE(t[0].read);
  EXPECT_TRUE(t[0].complete);
  EXPECT_TRUE(t[0].acknowledged);
  EXPECT_EQ(t[0].reg, 0x38);
  // The index byte is reported as reg and is not repeated among the data bytes.
  EXPECT_EQ(t[0].bytes, std::vector<uint8_t>{0x5A});
  const auto w = model().Iic().Writes(0xA0);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].reg, 0x38);
  EXPECT_EQ(w[0].value, 0x5A);
  EXPECT_EQ(w[0].ticks, 100u);
  EXPECT_EQ(w[0].stored, 1);
  EXPECT_EQ(model().Iic().ProtocolErrors(), 0u);
}

TEST_F(IicBusTest, ReadTransactionReturnsTheRegisterInBits16To23) {
  model().Iic().Poke(0xA0, 0x10, 0xC3);
  EXPECT_EQ(ReadByte(0xA0, 0x10), 0xC3);
  EXPECT_EQ(ReadByte(0xA0, 0x11), 0xFF) << "erased EEPROM";
  const auto t = model().Iic().Transactions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(t[0].read);
  EXPECT_TRUE(t[0].complete);
  EXPECT_EQ(t[0].reg, 0x10);
  EXPECT_EQ(t[0].bytes, std::vector<uint8_t>{0xC3});
  EXPECT_EQ(model().Iic().ProtocolErrors(), 0u);
}

TEST_F(IicBusTest, MultiByteWriteAdvancesTheIndex) {
  Write96(StartCmd(0xB8, 0));
  Write96(IndexCmd(0xFE));
  Write96(IndexCmd(1));  // data bytes use the same "write" bit
  Write96(IndexCmd(2));
  Write96(LastCmd(3));
  EXPECT_EQ(model().Iic().Peek(0xB8, 0xFE), 1);
  EXPECT_EQ(model().Iic().Peek(0xB8, 0xFF), 2);
  EXPECT_EQ(model().Iic().Peek(0xB8, 0x00), 3) << "the index wraps at 256";
}

TEST_F(IicBusTest, AbsentDeviceLeavesTheAcknowledgePending) {
  Write96(StartCmd(0x70, 0));
  // A set bit 15 means that no device has answered the address.
  EXPECT_NE(Read96() & (1u << 15), 0u);
  model().Iic().SetPresent(0xA0, false);
  Write96(StartCmd(0xA0, 0));
  EXPECT_NE(Read96() & (1u << 15), 0u);
  Write96(StartCmd(0xA0, 1));
  Write96(kReadLastCmd);
  // With nobody driving the bus the byte reads as 0xFF, the same value as an erased EEPROM cell,
  // so only bit 15 tells the two apart.
  EXPECT_EQ((Read96() >> 16) & 0xFF, 0xFFu);
  model().Iic().SetPresent(0xA0, true);
  WriteByte(0xA0, 1, 2);
  EXPECT_EQ(Read96() & (1u << 15), 0u);
  EXPECT_EQ(model().Iic().ProtocolErrors(), 0u) << "abandoned transactions to absent devices are not errors";
}

TEST_F(IicBusTest, BusyForNPollsOrStuck) {
  // Each read of register 96 uses up one poll, so three reads see busy and the fourth does not. A
  // loop that waits on the bit must therefore read the register anew each time.
  model().Iic().SetBusyPolls(3);
  Write96(StartCmd(0xA0, 0));
  EXPECT_NE(Read96() & (1u << 9), 0u);
  EXPECT_NE(Read96() & (1u << 9), 0u);
  EXPECT_NE(Read96() & (1u << 9), 0u);
  EXPECT_EQ(Read96() & (1u << 9), 0u);
  model().Iic().SetBusyPolls(0);
  model().Iic().SetBusyStuck(true);
  Write96(IndexCmd(0));
  for (int i = 0; i < 2000; ++i) ASSERT_NE(Read96() & (1u << 9), 0u);
}

TEST_F(IicBusTest, WriteProtectAndReadOnlyRegistersDropWrites) {
  model().Iic().SetWriteProtect(0xA0, true);
  WriteByte(0xA0, 3, 0x11);
  EXPECT_EQ(model().Iic().Peek(0xA0, 3), 0xFF);
  EXPECT_EQ(Read96() & (1u << 15), 0u) << "still acknowledged";
  // A dropped write is still logged, with stored at 0, so the log shows what a master tried as
  // well as what took effect.
  ASSERT_EQ(model().Iic().Writes(0xA0).size(), 1u);
  EXPECT_EQ(model().Iic().Writes(0xA0)[0].stored, 0);
  // The decoder's status register is read-only.
  WriteByte(0xB8, 0x3A, 0x00);
  EXPECT_EQ(model().Iic().Peek(0xB8, 0x3A), 0x06);
  // Another register of the same device takes its write, so the protection is per register here.
  WriteByte(0xB8, 0xE8, 0x77);
  EXPECT_EQ(ReadByte(0xB8, 0xE8), 0x77);
}

TEST_F(IicBusTest, InterleavedTransactionsAreFlagged) {
  Write96(StartCmd(0xA0, 0));
  Write96(IndexCmd(5));
  Write96(StartCmd(0xB8, 0));  // another master's start in the middle
  Write96(IndexCmd(0xE8));
  Write96(LastCmd(1));
  Write96(LastCmd(9));  // the first master's data and stop: no transaction is open
  EXPECT_EQ(model().Iic().ProtocolErrors(), 3u);
  const auto t = model().Iic().Transactions();
  // The interrupted transaction stays in the list as incomplete and the second start opens its own
  // entry; the stray command at the end opens none.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].complete);
  EXPECT_EQ(t[1].device, 0xB8);
}

TEST_F(IicBusTest, WriteStartAfterWriteStartToTheSameDeviceIsAnError) {
  Write96(StartCmd(0xA0, 0));
  // In ReadByte a second start is legal because it changes the direction; here it repeats the
  // write start and abandons an open transaction.
  Write96(StartCmd(0xA0, 0));
  EXPECT_EQ(model().Iic().ProtocolErrors(), 1u);
}

TEST_F(IicBusTest, LinePortModeAnswersTheCommitHandshake) {
  model().Iic().SetLinePortMode(true);
  Write96(0x1 | 0x4 | 0x8);
  uint32_t v = Read96();
  // The four low bits written, 0xD, read back as they are. Bit 5 reports the commit as done and
  // bit 4 gives the level of the line.
  EXPECT_EQ(v & 0xF, 0xDu);
  EXPECT_NE(v & (1u << 5), 0u);
  EXPECT_NE(v & (1u << 4), 0u) << "driven high";
  Write96(0x0);
  EXPECT_EQ(Read96() & (1u << 4), 0u) << "driven low";
  Write96(0x2);
  EXPECT_NE(Read96() & (1u << 4), 0u) << "released: pulled up";
  model().Iic().SetLineCommitStuck(true);
  EXPECT_EQ(Read96() & (1u << 5), 0u);
  // Words written in line-port mode are not taken as engine commands, so none of them appears as a
  // transaction.
  EXPECT_EQ(model().Iic().TransactionCount(), 0u);
}

TEST_F(IicBusTest, LogsWrapAndClear) {
  // Enough traffic to fill the event log up to its limit, while the separate write log still holds
  // all 600 entries. Register numbers repeat after 256.
  for (int i = 0; i < 600; ++i) WriteByte(0xA0, static_cast<uint8_t>(i), static_cast<uint8_t>(i));
  EXPECT_EQ(model().Iic().Events().size(), kIicEventEntries);
  EXPECT_EQ(model().Iic().Writes().size(), 600u);
  // After the wrap the list must not begin with a transaction whose first events are gone.
  for (const auto& t : model().Iic().Transactions()) EXPECT_TRUE(t.complete);
  model().Iic().ClearLogs();
  EXPECT_TRUE(model().Iic().Events().empty());
  EXPECT_TRUE(model().Iic().Writes().empty());
}

}  // namespace
}  // namespace qmcard::model
