// The PEX 8111 fix-up through the WinRing0 stand-in and the simulated machine.
#include <gtest/gtest.h>

#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/PciConfigSpace.h"
#include "tests/sdk/hardware/bridge/SimTestEnv.h"

namespace {

// Seeds a simulated list of bridges, calls SetPciConfigWordOfDevices with a secondary bus number,
// then checks its result against the log of writes and, in some tests, against the words the
// bridges hold afterwards. The fixture clears the write log after the base set-up, so each of its
// tests counts writes from zero. Bridge() gives a bridge one bus number as both secondary and
// subordinate, so exactly one bus lies behind it. Address packing and direct port access are
// checked without the fixture.
class PciConfigSpaceTest : public simtest::SimCardTest {
 protected:
  void SetUp() override {
    simtest::SimCardTest::SetUp();
    qmcard::ClearPex8111Writes();
  }
  static qmcard::Pex8111 Bridge(uint8_t slot, uint8_t secondary, uint16_t word68) {
    qmcard::Pex8111 p;
    p.bus = 1;
    p.slot = slot;
    p.secondaryBus = secondary;
    p.subordinateBus = secondary;
    p.word68 = word68;
    return p;
  }
};

TEST(PciConfigAddress, Layout) {
  EXPECT_EQ(MakePciConfigAddress(0, 0, 0), 0x80000000u);
  // Bus 5 gives 0x50000, slot 3 gives 3 << 11 = 0x1800 and function 1 gives 0x100; with the top
  // bit set the sum is 0x80051900.
  EXPECT_EQ(MakePciConfigAddress(5, 3, 1), 0x80051900u);
  // Oversized parts are cut to their field width, so they cannot spill into a neighbour: 0x1FF
  // becomes 0xFF, 0x3F becomes 0x1F and 0xF becomes 7.
  EXPECT_EQ(MakePciConfigAddress(0x1FF, 0x3F, 0xF), 0x80FFFF00u);
}

TEST_F(PciConfigSpaceTest, WritesOnlyTheBridgeInFrontOfTheCard) {
  // Three bridges whose word 0x68 reads 0x5100, 0x2000 and 0x2000; the card sits behind the second.
  qmcard::SetPex8111List({Bridge(0, 3, 0x5100), Bridge(1, 5, 0x2000), Bridge(2, 7, 0x2000)});
  EXPECT_TRUE(SetPciConfigWordOfDevices(0x10B5, 0x8111, 0x68, 0x5100, 0xFFFF, 5));
  auto writes = qmcard::Pex8111Writes();
  ASSERT_EQ(writes.size(), 1u);
  // The logged address packs bus 1 and slot 1 as 0x108, without the top bit that
  // MakePciConfigAddress sets.
  EXPECT_EQ(writes[0].address, (1u << 8) | (1u << 3));
  EXPECT_EQ(writes[0].reg, 0x68u);
  EXPECT_EQ(writes[0].value, 0x5100u);
  auto list = qmcard::Pex8111List();
  EXPECT_EQ(list[1].word68, 0x5100);
  EXPECT_EQ(list[2].word68, 0x2000);  // another card's bridge stays as it was
}

TEST_F(PciConfigSpaceTest, WritesNothingWhenAlreadySetOrNoBridge) {
  qmcard::SetPex8111List({Bridge(0, 5, 0x5100)});
  EXPECT_TRUE(SetPciConfigWordOfDevices(0x10B5, 0x8111, 0x68, 0x5100, 0xFFFF, 5));
  EXPECT_TRUE(qmcard::Pex8111Writes().empty());
  qmcard::SetPex8111List({});
  EXPECT_TRUE(SetPciConfigWordOfDevices(0x10B5, 0x8111, 0x68, 0x5100, 0xFFFF, 5));
  EXPECT_TRUE(qmcard::Pex8111Writes().empty());
  qmcard::SetPex8111List({Bridge(0, 9, 0x2000)});  // not in front of the card
  EXPECT_TRUE(SetPciConfigWordOfDevices(0x10B5, 0x8111, 0x68, 0x5100, 0xFFFF, 5));
  // A bus of -1 matches no bridge, and having nothing to write still counts as success.
  EXPECT_TRUE(SetPciConfigWordOfDevices(0x10B5, 0x8111, 0x68, 0x5100, 0xFFFF, -1));
  EXPECT_TRUE(qmcard::Pex8111Writes().empty());
}

TEST_F(PciConfigSpaceTest, FailsWhenTheLibraryCannotInitialise) {
  // This bridge matches bus 5 and needs the write, so only the failed initialisation can explain
  // the false result.
  qmcard::SetPex8111List({Bridge(0, 5, 0x2000)});
  qmcard::SetWinRing0InitFails(true);
  EXPECT_FALSE(SetPciConfigWordOfDevices(0x10B5, 0x8111, 0x68, 0x5100, 0xFFFF, 5));
  EXPECT_TRUE(qmcard::Pex8111Writes().empty());
}

TEST_F(PciConfigSpaceTest, DefaultMachineFixesTheSelectedCardsBridge) {
  qmcard::SetCardCount(2);
  // The secondary buses come from the simulated cards themselves, so list entry n is the bridge in
  // front of card n.
  qmcard::SetPex8111List({Bridge(0, qmcard::GetCard(0).bus, 0x2000), Bridge(1, qmcard::GetCard(1).bus, 0x2000)});
  CQm4400ruzplayPciBridge bridge;
  int count = 0;
  bridge.GetDeviceCount(&count);
  ASSERT_EQ(bridge.SelectCard(1), 1);
  int bus = -1;
  ASSERT_EQ(bridge.GetSelectedLocation(&bus, nullptr, nullptr), 1);
  EXPECT_TRUE(SetPciConfigWordOfDevices(0x10B5, 0x8111, 0x68, 0x5100, 0xFFFF, bus));
  auto list = qmcard::Pex8111List();
  EXPECT_EQ(list[0].word68, 0x2000);
  EXPECT_EQ(list[1].word68, 0x5100);
}

TEST(PciConfigPorts, UnavailableAndLeaveTheValue) {
  // A recognisable start value shows that a failed read leaves the caller's variable untouched.
  DWORD value = 0x1234;
  EXPECT_FALSE(ReadPciConfigByPort(0, 0, 0, 0x8086, 0x29A0, 0, &value, 0xFFFFFFFF));
  EXPECT_EQ(value, 0x1234u);
  EXPECT_FALSE(WritePciConfigByPort(0, 0, 0, 0x8086, 0x29A0, 0, 1, 0xFFFFFFFF));
}

}  // namespace
