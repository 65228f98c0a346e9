// The EEPROM over the card's I2C master and the simulated EEPROM device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/card/model/EepromImage.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "tests/sdk/hardware/fpga/ModelBridge.h"

namespace {

using qmtest::ModelBridge;

// Runs the EEPROM class through the I2C master and the FPGA register class against a simulated
// device, then compares what the calls return with the bytes that the device model holds. A call
// starts at nvram_ and goes down through master_ and fpga_ to bridge_, whose model answers at
// device address 0xA0. The helpers reach the model from behind: they preset bytes, look at stored
// ones and count bus transfers. Googletest builds a new fixture for each test, so one test's bytes
// and counts do not reach the next. The named mutexes have to exist before a test body runs.
class NvRamTest : public ::testing::Test {
 protected:
  // The process id in the prefix keeps the mutex names of test programs running at the same time
  // apart. A failed assertion here stops the test before its body runs.
  void SetUp() override {
    globals_.m_strNamePrefix.Format(L"QmNvRamTest%d_", static_cast<int>(getpid()));
    globals_.CreateMutexes();
    ASSERT_TRUE(globals_.HasMutexes());
  }
  int Byte(uint8_t address) { return bridge_.Model().Iic().Peek(0xA0, address); }
  // A poke does not count as a bus write: the self test below pokes byte 5 and still expects
  // exactly the 96 writes of SelfTest.
  void Poke(uint8_t address, uint8_t value) { bridge_.Model().Iic().Poke(0xA0, address, value); }
  size_t EepromWrites() { return bridge_.Model().Iic().Writes(0xA0).size(); }
  // Counts the logged read transactions addressed to the EEPROM; the condition adds 1 or 0 for
  // each transaction.
  size_t EepromReads() {
    size_t n = 0;
    for (const auto& t : bridge_.Model().Iic().Transactions()) n += t.device == 0xA0 && t.read;
    return n;
  }

  // The order of these members matters: each later object is given the addresses of earlier ones,
  // and destruction runs the other way round, so no object outlives what it points to.
  ModelBridge bridge_;
  CGlobalVars globals_{0};
  CQm4400ruzplayFpga fpga_{&bridge_, &globals_};
  CQm4400ruzioIicMaster master_{&fpga_, &globals_};
  CQm1600ioNvRam nvram_{&master_};
};

// One setter call and its expected trace in the EEPROM. The address is looked at only when a byte
// should have been stored.
struct StoreCase {
  std::string name;
  std::function<int(CNonvolatileRam&)> set;
  int address;
  int stored;  // -1: nothing written
  // Kept apart from stored because the two can disagree: SetAudioSource(2) reports 1 although it
  // writes nothing.
  int setResult;
};

TEST_F(NvRamTest, AddressMapAndClampsOfTheSetters) {
  // The picture settings of input 0 lie at 66 to 69, those of inputs 1 to 3 in groups of four from
  // 176. SetHue(3) therefore lands at 176 + 2 * 4 + 3 = 187. Too large arguments are mostly
  // limited, such as 9 to 3 for SetByte59 and 300 to 255 for SetContrast, but SetByte96 keeps the
  // low byte, so 0x1AB becomes 0xAB.
  const std::vector<StoreCase> cases = {
      {"SetVideoMode", [](CNonvolatileRam& n) { return n.SetVideoMode(5); }, 56, 1, 1},
      {"SetSyncSource", [](CNonvolatileRam& n) { return n.SetSyncSource(0x1FF); }, 57, 0xFF, 1},
      {"SetVideoSource(0)", [](CNonvolatileRam& n) { return n.SetVideoSource(0, 0x12); }, 58, 0x12, 1},
      {"SetVideoSource(1)", [](CNonvolatileRam& n) { return n.SetVideoSource(1, 0x13); }, 208, 0x13, 1},
      {"SetVideoSource(2)", [](CNonvolatileRam& n) { return n.SetVideoSource(2, 0x13); }, 0, -1, 0},
      {"SetByte59", [](CNonvolatileRam& n) { return n.SetByte59(9); }, 59, 3, 1},
      {"SetVideoInputLockMode", [](CNonvolatileRam& n) { return n.SetVideoInputLockMode(2); }, 60, 1, 1},
      {"SetVideoOutputTuning", [](CNonvolatileRam& n) { return n.SetVideoOutputTuning(300); }, 61, 255, 1},
      {"SetLevel62", [](CNonvolatileRam& n) { return n.SetLevel62(0x80); }, 62, 0x80, 1},
      {"SetLevel63", [](CNonvolatileRam& n) { return n.SetLevel63(256); }, 63, 255, 1},
      {"SetLevel64", [](CNonvolatileRam& n) { return n.SetLevel64(7); }, 64, 7, 1},
      {"SetControlBit3Setting", [](CNonvolatileRam& n) { return n.SetControlBit3Setting(4); }, 65, 1, 1},
      {"SetBrightness(0)", [](CNonvolatileRam& n) { return n.SetBrightness(0, 10); }, 66, 10, 1},
      {"SetContrast(0)", [](CNonvolatileRam& n) { return n.SetContrast(0, 300); }, 67, 255, 1},
      {"SetSaturation(0)", [](CNonvolatileRam& n) { return n.SetSaturation(0, 0, 11); }, 68, 11, 1},
      {"SetHue(0)", [](CNonvolatileRam& n) { return n.SetHue(0, 12); }, 69, 12, 1},
      {"SetBrightness(1)", [](CNonvolatileRam& n) { return n.SetBrightness(1, 13); }, 176, 13, 1},
      {"SetContrast(1)", [](CNonvolatileRam& n) { return n.SetContrast(1, 14); }, 177, 14, 1},
      {"SetSaturation(2)", [](CNonvolatileRam& n) { return n.SetSaturation(2, 0, 15); }, 182, 15, 1},
      {"SetHue(3)", [](CNonvolatileRam& n) { return n.SetHue(3, 16); }, 187, 16, 1},
      {"SetContrast(4)", [](CNonvolatileRam& n) { return n.SetContrast(4, 16); }, 0, -1, 0},
      {"SetSubSaturation(0)", [](CNonvolatileRam& n) { return n.SetSaturation(0, 1, 17); }, 192, 17, 1},
      {"SetSubSaturation(3)", [](CNonvolatileRam& n) { return n.SetSaturation(3, 2, 400); }, 195, 255, 1},
      {"SetByte70", [](CNonvolatileRam& n) { return n.SetByte70(9); }, 70, 5, 1},
      {"SetAudioSource(0)", [](CNonvolatileRam& n) { return n.SetAudioSource(0, 2); }, 89, 2, 1},
      {"SetAudioSource(1)", [](CNonvolatileRam& n) { return n.SetAudioSource(1, 3); }, 213, 3, 1},
      {"SetAudioSource(2)", [](CNonvolatileRam& n) { return n.SetAudioSource(2, 3); }, 0, -1, 1},
      {"SetByte94", [](CNonvolatileRam& n) { return n.SetByte94(300); }, 94, 255, 1},
      {"SetByte95", [](CNonvolatileRam& n) { return n.SetByte95(5); }, 95, 5, 1},
      {"SetByte96", [](CNonvolatileRam& n) { return n.SetByte96(0x1AB); }, 96, 0xAB, 1},
      {"SetAsiOptionByte", [](CNonvolatileRam& n) { return n.SetAsiOptionByte(0x101); }, 100, 1, 1},
      {"SetSwitchSetting", [](CNonvolatileRam& n) { return n.SetSwitchSetting(7); }, 123, 1, 1},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The write log grows over the whole table, so the count is taken anew for each case and only
    // the difference is judged.
    const size_t before = EepromWrites();
    EXPECT_EQ(c.set(nvram_), c.setResult);
    if (c.stored < 0) {
      EXPECT_EQ(EepromWrites(), before);
    } else {
      // Exactly one write is allowed, which also catches a setter that touches a second address.
      EXPECT_EQ(EepromWrites(), before + 1);
      EXPECT_EQ(Byte(static_cast<uint8_t>(c.address)), c.stored);
    }
  }
}

// One byte placed in the EEPROM and what the getter must make of it.
struct ReadCase {
  std::string name;
  int address;
  uint8_t stored;
  std::function<int(CNonvolatileRam&, DWORD*)> get;
  DWORD expected;
  int result;
};

TEST_F(NvRamTest, AddressMapAndClampsOfTheGetters) {
  // Getters limit what they read, because the EEPROM may hold a byte that no setter would store: 7
  // at address 56 reads as mode 1. GetSwitchSetting differs, since 2 reads as 0 there. The refused
  // indexes preset the address of index 0 (58 and 67), so a getter falling back to index 0 would
  // return that byte and fail.
  const std::vector<ReadCase> cases = {
      {"GetVideoMode", 56, 7, [](CNonvolatileRam& n, DWORD* v) { return n.GetVideoMode(v); }, 1, 1},
      {"GetSyncSource", 57, 0x90, [](CNonvolatileRam& n, DWORD* v) { return n.GetSyncSource(v); }, 0x90, 1},
      {"GetVideoSource(1)", 208, 4, [](CNonvolatileRam& n, DWORD* v) { return n.GetVideoSource(1, v); }, 4, 1},
      {"GetVideoSource(2)", 58, 4, [](CNonvolatileRam& n, DWORD* v) { return n.GetVideoSource(2, v); }, 0xEE, 0},
      {"GetByte59", 59, 9, [](CNonvolatileRam& n, DWORD* v) { return n.GetByte59(v); }, 3, 1},
      {"GetVideoInputLockMode", 60, 0xFF, [](CNonvolatileRam& n, DWORD* v) { return n.GetVideoInputLockMode(v); }, 1,
       1},
      {"GetVideoOutputTuning", 61, 0xFE, [](CNonvolatileRam& n, DWORD* v) { return n.GetVideoOutputTuning(v); }, 0xFE,
       1},
      {"GetLevel63", 63, 0x81, [](CNonvolatileRam& n, DWORD* v) { return n.GetLevel63(v); }, 0x81, 1},
      {"GetControlBit3Setting", 65, 3, [](CNonvolatileRam& n, DWORD* v) { return n.GetControlBit3Setting(v); }, 1, 1},
      {"GetByte70", 70, 0xFF, [](CNonvolatileRam& n, DWORD* v) { return n.GetByte70(v); }, 5, 1},
      {"GetAudioSource(0)", 89, 1, [](CNonvolatileRam& n, DWORD* v) { return n.GetAudioSource(0, v); }, 1, 1},
      {"GetHue(2)", 183, 0x70, [](CNonvolatileRam& n, DWORD* v) { return n.GetHue(2, v); }, 0x70, 1},
      {"GetBrightness(3)", 184, 0x71, [](CNonvolatileRam& n, DWORD* v) { return n.GetBrightness(3, v); }, 0x71, 1},
      {"GetContrast(9)", 67, 0x71, [](CNonvolatileRam& n, DWORD* v) { return n.GetContrast(9, v); }, 0xEE, 0},
      {"GetSubSaturation(1)", 193, 0x72, [](CNonvolatileRam& n, DWORD* v) { return n.GetSaturation(1, 1, v); }, 0x72,
       1},
      {"GetSwitchSetting 1", 123, 1, [](CNonvolatileRam& n, DWORD* v) { return n.GetSwitchSetting(v); }, 1, 1},
      {"GetSwitchSetting 2", 123, 2, [](CNonvolatileRam& n, DWORD* v) { return n.GetSwitchSetting(v); }, 0, 1},
      {"GetByte95", 95, 0x33, [](CNonvolatileRam& n, DWORD* v) { return n.GetByte95(v); }, 0x33, 1},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Poke(static_cast<uint8_t>(c.address), c.stored);
    // 0xEE is in no stored byte of the table, so finding it afterwards proves that a refused
    // getter left the caller's variable alone.
    DWORD v = 0xEE;
    EXPECT_EQ(c.get(nvram_, &v), c.result);
    EXPECT_EQ(v, c.expected);
  }
  // This getter takes a BYTE pointer and so does not fit the table. 0x81 has to come back whole,
  // not reduced to a flag.
  BYTE b = 0;
  Poke(100, 0x81);
  EXPECT_EQ(nvram_.GetAsiOptionByte(&b), 1);
  EXPECT_EQ(b, 0x81);
}

TEST_F(NvRamTest, MultiByteValues) {
  // The array goes to addresses 124 to 127 in its own order, without any swapping.
  const BYTE version[4] = {0x00, 0x01, 0x02, 0x00};  // 0x00020100
  EXPECT_EQ(nvram_.SetBoardVersion(version), 1);
  EXPECT_EQ(Byte(124), 0x00);
  EXPECT_EQ(Byte(125), 0x01);
  EXPECT_EQ(Byte(126), 0x02);
  EXPECT_EQ(Byte(127), 0x00);
  BYTE back[4] = {};
  EXPECT_EQ(nvram_.GetBoardVersion(back), 1);
  EXPECT_EQ(std::vector<BYTE>(back, back + 4), std::vector<BYTE>(version, version + 4));
  const BYTE asi[4] = {0x11, 0x22, 0x33, 0x44};
  nvram_.SetAsiStoredValue(asi);
  EXPECT_EQ(Byte(223), 0x11);
  EXPECT_EQ(Byte(226), 0x44);
}

TEST_F(NvRamTest, TaggedOutputSettings) {
  // The first argument is kept as a tag at 210, the value at 90 plus the second argument, here 91.
  EXPECT_EQ(nvram_.SetVideoOutput(2, 1, 5), 1);
  EXPECT_EQ(Byte(210), 2);
  EXPECT_EQ(Byte(91), 5);
  DWORD v = 0;
  EXPECT_EQ(nvram_.GetVideoOutput(2, 1, &v), 1);
  EXPECT_EQ(v, 5u);
  // The stored tag is 2, so asking with tag 3 is refused although a value is present at 91.
  EXPECT_EQ(nvram_.GetVideoOutput(3, 1, &v), 0);
  // The second argument 4 is out of range for both the setter and the getter, even with the
  // matching tag.
  EXPECT_EQ(nvram_.SetVideoOutput(2, 4, 5), 0);
  EXPECT_EQ(nvram_.GetVideoOutput(2, 4, &v), 0);
  EXPECT_EQ(nvram_.SetAudioOutput(7, 3, 9), 1);
  // Audio has a tag byte of its own at 221, so it does not disturb the video tag at 210.
  EXPECT_EQ(Byte(221), 7);
  EXPECT_EQ(Byte(217), 9);
  EXPECT_EQ(nvram_.GetAudioOutput(7, 3, &v), 1);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(nvram_.GetAudioOutput(6, 3, &v), 0);
}

TEST_F(NvRamTest, UserAreaRangeRules) {
  const BYTE bytes[4] = {1, 2, 3, 4};
  struct Case {
    DWORD address, count;
    int result;
  };
  // The user area is bytes 0 to 47, and a count of 0 is refused. The three huge cases wrap in 32
  // bits: 1 + 0xFFFFFFFF gives 0 and 0xFFFFFFFF + 2 gives 1, so a check of the plain sum against
  // 48 would let them through.
  for (Case c : {Case{47, 1, 1}, Case{47, 2, 0}, Case{48, 1, 0}, Case{0, 0, 0}, Case{5, 0, 0},
                 Case{1, 0xFFFFFFFFu, 0}, Case{2, 0xFFFFFFFEu, 0}, Case{0xFFFFFFFFu, 2, 0}, Case{44, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << c.address << "/" << c.count);
    const size_t before = EepromWrites();
    // A count past the area must not read beyond the 4 bytes the caller has.
    EXPECT_EQ(nvram_.SetUserData(c.address, bytes, c.count), c.result);
    if (!c.result) {
      EXPECT_EQ(EepromWrites(), before) << "nothing written";
    }
    // Only four bytes are available here as well, so a refused read must not copy anything by the
    // huge count.
    BYTE out[4] = {};
    EXPECT_EQ(nvram_.GetUserData(c.address, out, c.count), c.result);
    EXPECT_EQ(nvram_.VerifyUserData(c.address, bytes, c.count), c.result);
  }
  // The last case wrote 1 to 4 at 44 to 47 and so replaced the 1 that the first case had left at
  // 47.
  EXPECT_EQ(Byte(44), 1);
  EXPECT_EQ(Byte(47), 4);
  // The byte just behind the area still has its erased value.
  EXPECT_EQ(Byte(48), 0xFF);
}

TEST_F(NvRamTest, SetUserDataRetriesOnADeviceThatDoesNotStore) {
  // The protected device still logs the writes but keeps its old byte, so the reading back never
  // matches and the retries run out.
  bridge_.Model().Iic().SetWriteProtect(0xA0, true);
  const BYTE b = 0x12;
  EXPECT_EQ(nvram_.SetUserData(3, &b, 1), 0);
  EXPECT_EQ(EepromWrites(), 4u) << "four write-and-read passes";
  EXPECT_EQ(Byte(3), 0xFF);
}

TEST_F(NvRamTest, VerifyUserDataReadsEveryByteAndReportsAMismatch) {
  Poke(10, 1);
  Poke(11, 9);
  Poke(12, 3);
  const BYTE expected[3] = {1, 2, 3};
  // The mismatch is at the second byte. The count of 6 is 3 bytes times 2 readings; stopping at
  // the mismatch would give 4.
  EXPECT_EQ(nvram_.VerifyUserData(10, expected, 3), 0);
  EXPECT_EQ(EepromReads(), 6u) << "two agreeing readings per byte";
  const BYTE right[3] = {1, 9, 3};
  EXPECT_EQ(nvram_.VerifyUserData(10, right, 3), 1);
}

TEST_F(NvRamTest, VerifyUserDataFailsWhenReadingsNeverAgree) {
  // A device that answers with a different byte every time.
  int n = 0;
  // Reads of register 96 get a running count in bits 16 to 23, so successive readings differ. The
  // call has to give up with 0 instead of waiting forever for two equal ones.
  bridge_.SetReadHook([&n](DWORD reg, uint32_t* v) {
    if (reg != 96) return false;
    *v = static_cast<uint32_t>(++n & 0xFF) << 16;
    return true;
  });
  const BYTE expected[2] = {1, 2};
  EXPECT_EQ(nvram_.VerifyUserData(0, expected, 2), 0);
}

TEST_F(NvRamTest, CardInformation) {
  DWORD d = 0;
  WORD a = 0xAAAA, c = 0xCCCC;
  DWORD dd = 0xDDDD, e = 0xEEEE;
  BYTE valid = 0;
  EXPECT_EQ(nvram_.GetCardInfo(&a, &valid, &c, &dd, &e), 0) << "erased EEPROM";
  // The valid byte is handed out even on failure, while the values checked next keep what the
  // caller had put there.
  EXPECT_EQ(valid, 255);
  EXPECT_EQ(a, 0xAAAA);
  EXPECT_EQ(dd, 0xDDDDu);
  // A valid argument of 2 is refused before anything reaches the bus.
  EXPECT_EQ(nvram_.SetCardInfo(0x1234, 2, 1, 2, 3), 0);
  EXPECT_EQ(EepromWrites(), 0u);
  EXPECT_EQ(nvram_.SetCardInfo(0x1234, 1, 0x5678, 0x9ABCDEF0, 0x01020304), 1);
  // Values of several bytes are stored with the most significant byte first: 0x1234 gives 0x12 at
  // 240 and 0x34 at 241.
  EXPECT_EQ(Byte(240), 0x12);
  EXPECT_EQ(Byte(241), 0x34);
  EXPECT_EQ(Byte(242), 1);
  EXPECT_EQ(Byte(243), 0x56);
  EXPECT_EQ(Byte(245), 0x9A);
  EXPECT_EQ(Byte(248), 0xF0);
  EXPECT_EQ(Byte(249), 0x01);
  EXPECT_EQ(Byte(252), 0x04);
  const auto writes = bridge_.Model().Iic().Writes(0xA0);
  // One write per byte: 2 for A, 1 for valid, 2 for C and 4 each for D and E.
  ASSERT_EQ(writes.size(), 13u);
  EXPECT_EQ(writes[2].reg, 242) << "valid after value A, before value C";
  EXPECT_EQ(writes[3].reg, 243);
  EXPECT_EQ(nvram_.GetCardInfo(&a, &valid, &c, &dd, &e), 1);
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(c, 0x5678);
  EXPECT_EQ(dd, 0x9ABCDEF0u);
  EXPECT_EQ(e, 0x01020304u);
  (void)d;
}

TEST_F(NvRamTest, PreparedImageOfTheSimulatedCard) {
  const auto image = qmcard::model::PreparedEepromImage();
  bridge_.Model().Iic().LoadRegisters(0xA0, image.data(), image.size());
  WORD a = 0, c = 0;
  DWORD d = 0, e = 0;
  BYTE valid = 0;
  EXPECT_EQ(nvram_.GetCardInfo(&a, &valid, &c, &d, &e), 1);
  // The expected values come from the defaults the image is described by, so the test follows a
  // change of them.
  EXPECT_EQ(d, qmcard::model::PreparedEeprom{}.valueD);
  EXPECT_EQ(e, qmcard::model::PreparedEeprom{}.valueE);
  BYTE version[4] = {};
  nvram_.GetBoardVersion(version);
  EXPECT_EQ(version[1], 0x01);
  EXPECT_EQ(version[2], 0x02);
  DWORD mode = 0;
  nvram_.GetVideoMode(&mode);
  EXPECT_EQ(mode, 1u);
}

TEST_F(NvRamTest, SelfTestPassesAndLeavesTheUserAreaErased) {
  // Makes one byte differ from the erased state, so that the final check shows the old content is
  // lost.
  Poke(5, 0x33);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nvram_.SelfTest(), 1);
  // Measured in real time: at least 192 * 20 = 3840 ms have to pass, so this test takes about four
  // seconds or more.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(192 * 20));
  for (int a = 0; a < 48; ++a) EXPECT_EQ(Byte(static_cast<uint8_t>(a)), 0xFF) << a;
  // Two writes for each of the 48 addresses.
  EXPECT_EQ(EepromWrites(), 96u);
}

TEST_F(NvRamTest, SelfTestFailsOnADeviceThatDoesNotStore) {
  bridge_.Model().Iic().SetWriteProtect(0xA0, true);
  EXPECT_EQ(nvram_.SelfTest(), 0);
}

TEST_F(NvRamTest, WithoutHardwareTheVideoModeIsPal) {
  nvram_.m_bNoHardware = 1;
  // A byte of 0 would read as mode 0, so the answer 1 cannot come from the EEPROM.
  Poke(56, 0);
  DWORD mode = 0;
  EXPECT_EQ(nvram_.GetVideoMode(&mode), 1);
  EXPECT_EQ(mode, 1u);
}

TEST_F(NvRamTest, BitFieldOfAByte) {
  Poke(96, 0xFF);
  // Two bits from bit 4 up are replaced, and 0x05 is cut to these two bits, giving 1. So 0xFF
  // loses 0x30 and gains 0x10, which makes 0xDF.
  EXPECT_EQ(nvram_.WriteBitField(96, 0x05, 4, 2), 1);
  EXPECT_EQ(Byte(96), 0xDF);
}

}  // namespace
