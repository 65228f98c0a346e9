// The card's I2C masters over the simulated register-96 engine and bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/IicMaster.h"
#include "tests/sdk/hardware/fpga/ModelBridge.h"

namespace {

using qmtest::ModelBridge;
using qmtest::RegisterWrite;
using W = std::vector<RegisterWrite>;

class IicMasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    globals_.m_strNamePrefix.Format(L"QmIicTest%d_", static_cast<int>(getpid()));
    globals_.CreateMutexes();
    ASSERT_TRUE(globals_.HasMutexes());
  }
  W Writes96() {
    W out;
    for (const RegisterWrite& w : bridge_.TakeWrites()) {
      if (w.reg == 96) out.push_back(w);
    }
    return out;
  }

  ModelBridge bridge_;
  CGlobalVars globals_{0};
  CQm4400ruzplayFpga fpga_{&bridge_, &globals_};
  CQm4400ruzioIicMaster master_{&fpga_, &globals_};
};

TEST_F(IicMasterTest, WriteTransactionCommandWords) {
  const BYTE b = 0x5A;
  EXPECT_EQ(master_.WriteRegisters(0xA0, 0x38, &b, 1), 1);
  EXPECT_EQ(Writes96(), (W{{96, 0xA091}, {96, 0x3811}, {96, 0x5A51}}));
  EXPECT_EQ(bridge_.Model().Iic().Peek(0xA0, 0x38), 0x5A);
  EXPECT_EQ(master_.m_bUseEngine, 1);
}

TEST_F(IicMasterTest, ReadTransactionCommandWords) {
  bridge_.Model().Iic().Poke(0xB8, 0x3A, 0x06);
  BYTE b = 0;
  EXPECT_EQ(master_.ReadRegisters(0xB9, 0x3A, &b, 1), 1);
  EXPECT_EQ(b, 0x06);
  EXPECT_EQ(Writes96(), (W{{96, 0xB891}, {96, 0x3A11}, {96, 0xB991}, {96, 0x69}}));
  const auto t = bridge_.Model().Iic().Transactions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].complete);
  EXPECT_TRUE(t[0].read);
}

TEST_F(IicMasterTest, MultiByteTransfersAreOneTransactionPerByte) {
  const BYTE bytes[3] = {1, 2, 3};
  master_.WriteRegisters(0x8C, 0xFE, bytes, 3);
  EXPECT_EQ(bridge_.Model().Iic().Peek(0x8C, 0xFE), 1);
  EXPECT_EQ(bridge_.Model().Iic().Peek(0x8C, 0xFF), 2);
  EXPECT_EQ(bridge_.Model().Iic().Peek(0x8C, 0x00), 3);
  EXPECT_EQ(bridge_.Model().Iic().Transactions().size(), 3u);
  BYTE back[3] = {};
  master_.ReadRegisters(0x8C, 0xFE, back, 3);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[2], 3);
}

TEST_F(IicMasterTest, AStuckEngineFillsTheBufferWith0xFF) {
  bridge_.Model().Iic().Poke(0xA0, 0, 0x11);
  bridge_.Model().Iic().SetBusyStuck(true);
  BYTE buffer[3] = {1, 2, 3};
  EXPECT_EQ(master_.ReadRegisters(0xA0, 0, buffer, 3), 1) << "the front does not report the failure";
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(buffer[2], 0xFF);
  EXPECT_EQ(Writes96().size(), 1u) << "the start timed out, nothing more was sent";
  CFpgaIicMasterPro engine(&fpga_);
  EXPECT_EQ(engine.ReadRegisters(0xA0, 0, buffer, 1), 0);
  EXPECT_EQ(engine.WriteByte(0xA0, 0, 1), 0);
}

TEST_F(IicMasterTest, AFailureAfterSomeBytesFillsTheWholeBufferWith0xFF) {
  for (BYTE i = 0; i < 3; ++i) bridge_.Model().Iic().Poke(0xA0, 0x10 + i, 0x11 * (i + 1));
  // The engine sticks once the third byte's transaction of a read has
  // started: the first two bytes are read, the third one's start times out.
  uint32_t stickAt = 0;
  bridge_.SetReadHook([&](DWORD offset, uint32_t*) {
    if (offset == 96 && bridge_.Model().Iic().TransactionCount() >= stickAt) bridge_.Model().Iic().SetBusyStuck(true);
    return false;
  });
  CFpgaIicMasterPro engine(&fpga_);
  const auto read = [&](auto&& readRegisters, BYTE* buffer) {
    bridge_.Model().Iic().SetBusyStuck(false);
    const uint32_t first = bridge_.Model().Iic().TransactionCount();
    stickAt = first + 3;
    const int result = readRegisters(buffer);
    EXPECT_EQ(bridge_.Model().Iic().TransactionCount(), first + 3) << "two bytes were read before the failure";
    return result;
  };
  BYTE buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(read([&](BYTE* b) { return engine.ReadRegisters(0xA0, 0x10, b, 3); }, buffer), 0);
  EXPECT_EQ(buffer[0], 0xFF) << "a byte already read is not kept";
  EXPECT_EQ(buffer[1], 0xFF) << "a byte already read is not kept";
  EXPECT_EQ(buffer[2], 0xFF);
  EXPECT_EQ(buffer[3], 4) << "nothing past the count";
  // Through the card's master: the same bytes, and the front reports success.
  BYTE front[3] = {1, 2, 3};
  EXPECT_EQ(read([&](BYTE* b) { return master_.ReadRegisters(0xA0, 0x10, b, 3); }, front), 1);
  EXPECT_EQ(front[0], 0xFF);
  EXPECT_EQ(front[1], 0xFF);
  EXPECT_EQ(front[2], 0xFF);
  bridge_.SetReadHook(nullptr);
}

TEST_F(IicMasterTest, BusyForSomePollsStillSucceeds) {
  bridge_.Model().Iic().SetBusyPolls(20);
  const BYTE b = 0x77;
  master_.WriteRegisters(0xA0, 5, &b, 1);
  BYTE back = 0;
  master_.ReadRegisters(0xA0, 5, &back, 1);
  EXPECT_EQ(back, 0x77);
}

TEST_F(IicMasterTest, AnAbsentDeviceFails) {
  bridge_.Model().Iic().SetPresent(0xA0, false);
  CFpgaIicMasterPro engine(&fpga_);
  BYTE b = 0x12;
  EXPECT_EQ(engine.ReadRegisters(0xA0, 7, &b, 1), 0);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(engine.WriteByte(0xA0, 7, 0x33), 0);
  bridge_.Model().Iic().SetPresent(0xA0, true);
  EXPECT_EQ(bridge_.Model().Iic().Peek(0xA0, 7), 0xFF) << "nothing was stored";
  BYTE c = 0;
  EXPECT_EQ(master_.ReadRegisters(0x70, 0, &c, 1), 1);  // no device at 0x70
  EXPECT_EQ(c, 0xFF);
}

TEST_F(IicMasterTest, BitFieldReadModifyWrite) {
  bridge_.Model().Iic().Poke(0xB8, 0x02, 0xFF);
  const BYTE v = 0x05;
  EXPECT_EQ(master_.WriteBitField(0xB8, 0xB9, 0x02, v, 4, 2), 1);
  EXPECT_EQ(bridge_.Model().Iic().Peek(0xB8, 0x02), 0xDF);
  // A device that does not answer: 0xFF is the old value; the merged byte is
  // still sent.
  bridge_.Model().Iic().SetPresent(0x8C, false);
  bridge_.TakeWrites();
  EXPECT_EQ(master_.WriteBitField(0x8C, 0x8D, 0x10, v, 0, 1), 1);
  const W words = Writes96();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), (RegisterWrite{96, 0x8C91})) << "the write start of the merged byte";
}

TEST_F(IicMasterTest, CountsAreTakenModulo256) {
  std::vector<BYTE> bytes(300, 0x42);
  bridge_.TakeWrites();
  master_.WriteRegisters(0xA0, 0, bytes.data(), 256);
  EXPECT_TRUE(Writes96().empty());
  master_.WriteRegisters(0xA0, 0, bytes.data(), 257);
  EXPECT_EQ(bridge_.Model().Iic().Transactions().size(), 1u);
}

TEST_F(IicMasterTest, ShadowOperations) {
  BYTE shadow[256] = {};
  shadow[0x20] = 0xF0;
  const BYTE bytes[2] = {0xAA, 0xBB};
  master_.WriteRegistersShadow(0xB8, 0x10, bytes, 2, shadow);
  EXPECT_EQ(shadow[0x10], 0xAA);
  EXPECT_EQ(shadow[0x11], 0xBB);
  EXPECT_EQ(bridge_.Model().Iic().Peek(0xB8, 0x11), 0xBB);
  bridge_.TakeWrites();
  const size_t reads = bridge_.Reads();
  BYTE out[2] = {};
  EXPECT_EQ(master_.ReadShadow(0xB8, 0x10, out, 2, shadow), 1);
  EXPECT_EQ(out[1], 0xBB);
  EXPECT_TRUE(bridge_.TakeWrites().empty());
  EXPECT_EQ(bridge_.Reads(), reads) << "no bus traffic";
  // The old value of the shadow bit field comes from the table.
  bridge_.Model().Iic().Poke(0xB8, 0x20, 0x00);
  master_.WriteBitFieldShadow(0xB8, 0xB9, 0x20, 0x3, 0, 2, shadow);
  EXPECT_EQ(shadow[0x20], 0xF3);
  EXPECT_EQ(bridge_.Model().Iic().Peek(0xB8, 0x20), 0xF3);
}

TEST_F(IicMasterTest, BusSelection) {
  master_.SelectIicBus1();
  EXPECT_EQ(bridge_.Model().ControlBit(1, 19), 1u);
  master_.SelectIicBus0();
  EXPECT_EQ(bridge_.Model().ControlBit(1, 19), 0u);
}

TEST_F(IicMasterTest, BitSerialMasterDrivesTheLinePort) {
  bridge_.Model().Iic().SetLinePortMode(true);
  CIicMasterPro front(&fpga_, &globals_);  // engine flag 0: bit-serial
  const BYTE b = 0x81;
  bridge_.TakeWrites();
  EXPECT_EQ(front.WriteRegisters(0xA0, 1, &b, 1), 1);
  const W words = Writes96();
  // Start, 3 bytes of 8 bits plus acknowledge, stop; each line change is a
  // write and its commit strobe.
  EXPECT_GT(words.size(), 100u);
  EXPECT_EQ(bridge_.Model().Iic().TransactionCount(), 0u) << "the engine saw nothing";
  BYTE r[2] = {0, 0};
  EXPECT_EQ(front.ReadRegisters(0xA0, 1, r, 2), 1);
  EXPECT_EQ(r[0], 0xFF) << "nothing drives the released data line";
}

// The data line as the line port's writes leave it, clock pulse by clock
// pulse, between start conditions: what a device on the bus would see.
struct LineBit {
  int level;         // 1 when released (nothing else drives the line here)
  bool masterDrives;
};
struct LineSegment {  // from a start condition to the next start or a stop
  std::vector<LineBit> bits;
  bool stopped = false;
};

std::vector<LineSegment> DecodeLinePort(const W& writes) {
  std::vector<LineSegment> segments;
  bool first = true, scl = false, pending = false;
  int sda = 1;
  LineBit sample{};
  for (const RegisterWrite& w : writes) {
    const bool released = (w.value >> 1) & 1;
    const int level = released ? 1 : static_cast<int>(w.value & 1);
    const bool clock = (w.value >> 2) & 1;
    if (!first && scl && clock && level != sda) {  // the data line moved under a high clock
      pending = false;
      if (level == 0) segments.emplace_back();
      else if (!segments.empty()) segments.back().stopped = true;
    }
    if (!first && !scl && clock) {
      pending = true;
      sample = {level, !released};
    }
    if (!first && scl && !clock && pending && !segments.empty()) segments.back().bits.push_back(sample);
    if (!clock) pending = false;
    first = false;
    scl = clock;
    sda = level;
  }
  return segments;
}

// A read through the bit-serial master: the device's acknowledge of each
// address byte is left to it (the line released), then the master
// acknowledges (drives 0) every byte read but the last and does not
// acknowledge the last (drives 1), then stops.
TEST_F(IicMasterTest, BitSerialReadAcknowledgesEveryByteButTheLast) {
  bridge_.Model().Iic().SetLinePortMode(true);
  CIicMasterPro front(&fpga_, &globals_);  // engine flag 0: bit-serial
  for (DWORD count : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(testing::Message() << count << " bytes");
    std::vector<BYTE> r(count, 0);
    bridge_.TakeWrites();
    ASSERT_EQ(front.ReadRegisters(0xA1, 0x10, r.data(), count), 1);
    const std::vector<LineSegment> segments = DecodeLinePort(Writes96());
    // The index write, then after the repeated start the address and the bytes.
    ASSERT_EQ(segments.size(), 2u);
    ASSERT_EQ(segments[0].bits.size(), 18u);
    ASSERT_EQ(segments[1].bits.size(), 9u * (count + 1));
    EXPECT_FALSE(segments[0].stopped);
    EXPECT_TRUE(segments[1].stopped);
    for (int k : {8, 17}) EXPECT_FALSE(segments[0].bits[k].masterDrives) << "the device's acknowledge " << k;
    EXPECT_FALSE(segments[1].bits[8].masterDrives) << "the device's acknowledge of the read address";
    for (DWORD j = 0; j < count; ++j) {
      const size_t first = 9 * (j + 1);
      for (size_t k = first; k < first + 8; ++k) {
        EXPECT_FALSE(segments[1].bits[k].masterDrives) << "byte " << j << " data bit " << k - first;
      }
      const LineBit& acknowledge = segments[1].bits[first + 8];
      EXPECT_TRUE(acknowledge.masterDrives) << "byte " << j;
      EXPECT_EQ(acknowledge.level, j + 1 < count ? 0 : 1) << "byte " << j;
    }
  }
}

// Threads of one process share the card's master: chip bit fields and EEPROM
// bytes at once never interleave their transactions on the bus.
TEST_F(IicMasterTest, ThreadsNeverInterleaveTransactions) {
  bridge_.Model().Iic().SetBusyPolls(3);
  std::thread eeprom([&] {
    for (int i = 0; i < 60; ++i) {
      const BYTE b = static_cast<BYTE>(i);
      master_.WriteRegisters(0xA0, static_cast<DWORD>(i), &b, 1);
    }
  });
  std::thread chip([&] {
    BYTE shadow[256] = {};
    for (int i = 0; i < 30; ++i) {
      const BYTE v = static_cast<BYTE>(i & 3);
      master_.WriteBitField(0xB8, 0xB9, 0xE8, v, 2, 2);
      master_.WriteRegistersShadow(0x8C, 0x26, &v, 1, shadow);
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 60; ++i) {
      BYTE b = 0;
      master_.ReadRegisters(0xB9, 0x3A, &b, 1);
      EXPECT_EQ(b, 0x06);
    }
  });
  eeprom.join();
  chip.join();
  reader.join();
  auto lock = bridge_.Lock();
  auto bus = bridge_.Model().Iic();
  EXPECT_EQ(bus.ProtocolErrors(), 0u);
  for (const auto& t : bus.Transactions()) ASSERT_TRUE(t.complete) << "transaction " << t.number;
  for (int i = 0; i < 60; ++i) EXPECT_EQ(bus.Peek(0xA0, static_cast<uint8_t>(i)), i);
  EXPECT_EQ(bus.Peek(0xB8, 0xE8), ((29 & 3) << 2));
}

}  // namespace
