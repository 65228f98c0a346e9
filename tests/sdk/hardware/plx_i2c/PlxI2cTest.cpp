// The PLX API layer's I2C path against the adapter library stand-in and its
// simulated PEX switch: the library's loading and version check, command
// words, the device find, register access through the layer's requests,
// chip types, port and BAR properties and the bridge EEPROM with its CRC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/sdk/hardware/plx_i2c/StandIn.h"

namespace {

using qmtest::I2cTest;

// Tests the PLX API's I2C path against a simulated adapter library and PEX switch. A test sets up
// registers, EEPROM or adapters through aa_, opens a device by a key, and calls the API or sends a
// numbered request; then it compares the answer with the switch state or the log of bus transfers.
// Keys are either built by hand or filled in by the device find. Opened devices share a table of
// adapter ports that counts its users, so a device has to be closed before its port's handle is
// released.
constexpr uint16_t kSlave = 0x38;

// Fields of all ones match anything in a find, so a test narrows the search by setting single
// fields. The tag is cleared to show later that the find has set it.
PlxDeviceKey AnyKey() {
  PlxDeviceKey k;
  std::memset(&k, 0xFF, sizeof(k));
  k.IsValidTag = 0;
  return k;
}

// A key for chip port `port` of the switch at `slave` on adapter port 0.
PlxDeviceKey I2cKey(uint8_t port, uint16_t chip = 0, uint16_t slave = kSlave) {
  // Such a key can be opened without a find. A chip of 0 leaves the type to be detected during the
  // open, and I2cData[0] chooses the port inside the switch.
  PlxDeviceKey k;
  std::memset(&k, 0, sizeof(k));
  k.IsValidTag = PLX_TAG_VALID;
  k.ApiMode = 1;
  k.ApiIndex = 0;
  k.DeviceNumber = static_cast<uint8_t>(slave);
  k.PlxChip = chip;
  k.I2cData[0] = port;
  return k;
}

// Sends request n to the device (the layer's own message path).
PlxRequestMessage Request(PlxDeviceObject* d, unsigned n, uint64_t v0 = 0, uint64_t v1 = 0) {
  // The message serves both ways: the arguments go in through value, and the results and
  // ReturnCode come back in the same object. The rest is zeroed so that no leftover bytes act as
  // arguments.
  PlxRequestMessage m;
  std::memset(&m, 0, sizeof(m));
  m.value[0] = v0;
  m.value[1] = v1;
  PlxIoMessage(d, PlxIoctlCode(n), &m);
  return m;
}

// Reads the message byte at offset 48, where request 3 puts the chip revision and request 33 the
// state of the CRC.
uint8_t Byte48(const PlxRequestMessage& m) { return reinterpret_cast<const uint8_t*>(&m)[48]; }

// Opens a device for the length of a scope. The object is zeroed first, so its tag is valid only
// if the open made it so, and a failed open is not followed by a close. The constructor does not
// check the result; tests look at status.
class Device {
 public:
  explicit Device(PlxDeviceKey key) {
    std::memset(&object, 0, sizeof(object));
    status = PlxPci_DeviceOpen(&key, &object);
  }
  ~Device() {
    if (object.IsValidTag == PLX_TAG_VALID) PlxPci_DeviceClose(&object);
  }
  PlxDeviceObject object;
  PLX_STATUS status;
};

// ---------------------------------------------------------------- the library

TEST_F(I2cTest, TheLibraryVersionWordIsChecked) {
  struct Case {
    uint32_t word;
    int answer;  // of c_aa_find_devices
  };
  // The words lie on both sides of the limits: a low half of 0x0500 passes and 0x04FF does not, a
  // high half of 0x0500 passes and 0x0501 does not.
  for (const Case c : {Case{0x05000500, 1}, Case{0x04000700, 1}, Case{0x050004FF, PLX_AA_VERSION_REFUSED},
                       Case{0x05010500, PLX_AA_VERSION_REFUSED}}) {
    aa_.setVersion(c.word);
    // The version is examined when the library is loaded, so it has to be unloaded for the new
    // word to count.
    PlxAa_UnloadForTesting();
    uint16_t devices[10] = {};
    EXPECT_EQ(PlxAa_FindDevices(10, devices), c.answer) << std::hex << c.word;
    EXPECT_EQ(PlxAa_FindDevices(10, devices), c.answer) << "a refusal stays";
  }
  // A refused library fails every request of a device too.
  PlxDeviceKey key = I2cKey(0);
  // The refused word of the last case is still in force here.
  PlxDeviceObject d;
  std::memset(&d, 0, sizeof(d));
  EXPECT_EQ(PlxPci_DeviceOpen(&key, &d), ApiFailed);
  uint32_t ports = 0;
  // The same refusal shows as a missing driver in this call, but as a plain failure in the open
  // above.
  EXPECT_EQ(PlxPci_I2cGetPorts(1, &ports), ApiNoActiveDriver);
}

TEST_F(I2cTest, AMissingLibraryAnswersMinusOne) {
  setenv("QM_LOADLIBRARY_FAIL", "PlxI2cAa.dll", 1);
  // A library loaded by an earlier test would still answer, so it is dropped before the load is
  // made to fail.
  PlxAa_UnloadForTesting();
  uint16_t devices[10] = {};
  EXPECT_EQ(PlxAa_FindDevices(10, devices), PLX_AA_NOT_LOADED);
  EXPECT_EQ(PlxAa_Open(0), PLX_AA_NOT_LOADED);
  unsetenv("QM_LOADLIBRARY_FAIL");
  // Unlike a refused version, a failed load is not remembered.
  EXPECT_EQ(PlxAa_FindDevices(10, devices), 1);  // loaded at the next use
  EXPECT_EQ(devices[0], 0);
}

// ---------------------------------------------------------------- command words

TEST(I2cCommandWordTest, BitsForTheThreeChipFamilies) {
  // One command word and the key and offset it is built from. The ports '=', '>' and '?' are the
  // numbers 61 to 63, which stand for special ports and not for port numbers of the chip.
  struct Case {
    const char* what;
    uint16_t chip;
    uint8_t port;
    bool nt;
    uint8_t alternate;
    uint32_t offset;
    bool configuration;
    uint32_t command;
    uint32_t word;
  };
  // In these words the command starts at bit 24, the port at bit 15, 0x3C00 is constant and the
  // low ten bits hold the offset divided by 4. Port 2 with offset 0x10 and command 4 gives
  // 0x04000000 + 0x10000 + 0x3C00 + 4 = 0x04013C04. The bits between command and port choose the
  // mode, and their place depends on the chip family.
  const Case cases[] = {
      {"85xx port 2, mode bit 18", 0x8518, 2, false, 0, 0x10, true, 4, 0x04013C04},
      {"85xx write", 0x8518, 2, false, 0, 0x10, true, 3, 0x03013C04},
      {"85xx special block", 0x8518, 0, false, 0, 0x11004, false, 4, 0x04043C01},
      {"85xx NT link port", 0x8518, '>', true, 0, 0x10, true, 4, 0x0404BC04},
      {"86xx special block, mode bit 20", 0x8696, 0, false, 0, 0x3F010, false, 4, 0x04103C04},
      {"86xx NT link port: mode 2, port 3", 0x8696, '>', true, 0, 0x10, true, 4, 0x0421BC04},
      {"86xx plain offset: port from bits 12-16", 0x8696, 0, false, 0, 0x5040, false, 4, 0x0402BC10},
      {"86xx last word of port 1", 0x8696, 1, false, 0, 0xFFC, true, 4, 0x0400BFFF},
      {"other chip NT virtual port, mode bit 19", 0x8604, '=', false, 0, 0x10, true, 3, 0x03093C04},
      {"other chip special port", 0x8604, '?', false, 0, 0x10, true, 4, 0x04083C04},
      {"page below the special block: alternate port", 0x8604, 0, false, 5, 0x10010, false, 4, 0x0402BC04},
      {"86xx page below its special block", 0x8696, 0, false, 7, 0x3E020, false, 4, 0x0403BC08},
  };
  for (const Case& c : cases) {
    PlxDeviceKey key = I2cKey(c.port, c.chip);
    // The alternate port sits in I2cData[2] and the NT mark in I2cData[8]. The alternate is used
    // for the page just below a special block: 5 gives 5 << 15 = 0x28000.
    key.I2cData[2] = c.alternate;
    key.I2cData[8] = c.nt ? 1 : 0;
    EXPECT_EQ(PlxI2cCommandWord(key, c.offset, c.configuration, c.command), c.word)
        << c.what << ": got 0x" << std::hex << PlxI2cCommandWord(key, c.offset, c.configuration, c.command);
  }
}

// ---------------------------------------------------------------- register access

TEST_F(I2cTest, RegistersThroughTheLayersRequests) {
  aa_.poke(0, 1, 0x40, 0xCAFEF00D);
  Device dev(I2cKey(1));
  ASSERT_EQ(dev.status, ApiSuccess);
  EXPECT_EQ(dev.object.Key.PlxChip, 0x8518);
  EXPECT_EQ(dev.object.Key.PlxRevision, 0xAA);
  EXPECT_EQ(PlxI2cPortUseCount(0), 1);
  // Opening the device has already caused transfers while the chip was detected, so the log is
  // emptied before counting.
  aa_.clearLog();

  PLX_STATUS s = 0;
  EXPECT_EQ(PlxPci_PlxRegisterRead(&dev.object, 0x40, &s), 0xCAFEF00Du);
  EXPECT_EQ(s, ApiSuccess);
  std::vector<QmAaTransfer> log = aa_.Log();
  // A register read takes two transfers: the command word is written without a stop condition,
  // then the value is read. Leaving out the stop keeps the bus between the two.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, 1);
  EXPECT_EQ(log[0].flags, kQmAaNoStop);
  EXPECT_EQ(log[0].done, 4);
  // The word 0x0400BC10 goes out with its most significant byte first.
  const uint8_t word[4] = {0x04, 0x00, 0xBC, 0x10};  // port 1, word 0x10
  EXPECT_EQ(std::memcmp(log[0].bytes, word, 4), 0);
  EXPECT_EQ(log[1].kind, 2);
  EXPECT_EQ(log[1].flags, 0);
  EXPECT_EQ(log[1].slave, kSlave);

  aa_.clearLog();
  EXPECT_EQ(PlxPci_PlxRegisterWrite(&dev.object, 0x44, 0x01020304), ApiSuccess);
  log = aa_.Log();
  // A write needs only one transfer, with four command bytes followed by four data bytes.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].done, 8);
  EXPECT_EQ(aa_.peek(0, 1, 0x44), 0x01020304u);
  EXPECT_EQ(PlxPci_PciRegisterWriteFast(&dev.object, 0x48, 7), ApiSuccess);
  EXPECT_EQ(PlxPci_PciRegisterReadFast(&dev.object, 0x48, &s), 7u);
  // Plain addressing takes the port from the offset.
  PlxRequestMessage m = Request(&dev.object, 17, 0x1044);
  EXPECT_EQ(m.ReturnCode, ApiSuccess);
  // Offset 0x1044 means port 1 and register 0x44, the one written above.
  EXPECT_EQ(m.value[1], 0x01020304u);
  // 0x2050 reaches port 2, although the device was opened for port 1.
  EXPECT_EQ(Request(&dev.object, 18, 0x2050, 99).ReturnCode, ApiSuccess);
  EXPECT_EQ(aa_.peek(0, 2, 0x50), 99u);

  // Misaligned: 520 and 0, nothing sent.
  aa_.clearLog();
  EXPECT_EQ(PlxPci_PlxRegisterRead(&dev.object, 0x42, &s), 0u);
  EXPECT_EQ(s, ApiInvalidOffset);
  EXPECT_EQ(PlxPci_PlxRegisterWrite(&dev.object, 0x41, 1), ApiInvalidOffset);
  // The 85xx special block's 0xF8 and 0xFC read 0 and ignore writes.
  aa_.poke(1, 0, 0xF8, 0x55);
  // The switch holds 0x55 there, so an answer of 0 shows that the register was not read.
  EXPECT_EQ(Request(&dev.object, 17, 0x110F8).value[1], 0u);
  EXPECT_EQ(Request(&dev.object, 18, 0x110FC, 3).ReturnCode, ApiSuccess);
  // The log was last cleared before the misaligned calls, so this covers them too.
  EXPECT_TRUE(aa_.Log().empty());
  EXPECT_EQ(Request(&dev.object, 17, 0x11004).ReturnCode, ApiSuccess);  // the rest of the block answers

  // A short write: 513, value 0, the bus freed.
  aa_.clearLog();
  // Only the next write is cut short, which is why the fault is set again for the register write
  // further down.
  aa_.shortWrites(1);
  EXPECT_EQ(PlxPci_PlxRegisterRead(&dev.object, 0x40, &s), 0u);
  EXPECT_EQ(s, ApiFailed);
  log = aa_.Log();
  // After the short command write comes a transfer of kind 3, which frees the bus. No read is
  // tried, as it would have no valid address.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].kind, 3);
  aa_.shortWrites(1);
  EXPECT_EQ(PlxPci_PlxRegisterWrite(&dev.object, 0x40, 1), ApiFailed);

  // The driver version of the path; requests it does not serve answer 515.
  uint8_t major = 0, minor = 0, revision = 0;
  EXPECT_EQ(PlxPci_DriverVersion(&dev.object, &major, &minor, &revision), ApiSuccess);
  // Packs the three parts into one number: 6, 3 and 1 give 0x060301.
  EXPECT_EQ(major * 65536 + minor * 256 + revision, 0x060301);
  for (unsigned n : {2u, 6u, 9u, 26u, 41u, 54u, 56u, 57u, 58u, 59u, 60u, 61u, 63u}) {
    EXPECT_EQ(Request(&dev.object, n).ReturnCode, ApiUnsupportedFunction) << n;
  }
  void* bar = nullptr;
  EXPECT_EQ(PlxPci_PciBarMap(&dev.object, 2, &bar), ApiUnsupportedFunction);
}

TEST_F(I2cTest, ThePortTableCountsItsUsers) {
  Device a(I2cKey(0));
  Device b(I2cKey(1));
  ASSERT_EQ(a.status, ApiSuccess);
  ASSERT_EQ(b.status, ApiSuccess);
  // Both devices are on adapter port 0, though they use different ports of the switch.
  EXPECT_EQ(PlxI2cPortUseCount(0), 2);
  EXPECT_EQ(aa_.openHandles(), 1);  // one adapter handle for both
  EXPECT_EQ(PlxPci_DeviceClose(&a.object), ApiSuccess);
  EXPECT_EQ(PlxI2cPortUseCount(0), 1);
  // The handle must outlive the first close, because b still works through it.
  EXPECT_EQ(aa_.openHandles(), 1);
  EXPECT_EQ(PlxPci_DeviceClose(&b.object), ApiSuccess);
  EXPECT_EQ(aa_.openHandles(), 0);
  // A device of a port nobody opened: its close answers 528.
  PlxDeviceObject stray;
  std::memset(&stray, 0, sizeof(stray));
  // The tag is set by hand, so the close gets past a check of the tag and has to find out that
  // port 3 has no user.
  stray.IsValidTag = PLX_TAG_VALID;
  stray.Key = I2cKey(0);
  stray.Key.ApiIndex = 3;
  EXPECT_EQ(PlxPci_DeviceClose(&stray), ApiInvalidHandle);
  // Ports outside 0 to 9, and a port without adapter, do not open.
  PlxDeviceKey far = I2cKey(0);
  far.ApiIndex = 10;
  Device none(far);
  EXPECT_EQ(none.status, ApiFailed);
  // Port 4 is within the range of the table but has no adapter, so the failure comes from the
  // adapter side this time.
  far.ApiIndex = 4;
  Device absent(far);
  EXPECT_EQ(absent.status, ApiFailed);
}

TEST_F(I2cTest, TransfersOfTwoThreadsOnOnePortStayWhole) {
  // The four registers hold 0x11111111 to 0x44444444, so a value read from a wrong register is
  // recognised.
  for (uint32_t i = 0; i < 4; ++i) aa_.poke(0, 1, 0x100 + 4 * i, 0x11111111u * (i + 1));
  Device dev(I2cKey(1));
  ASSERT_EQ(dev.status, ApiSuccess);
  // Each thread counts in its own element and the result is read after the join, so no lock is
  // needed.
  std::vector<int> wrong(2, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // The threads start one register apart. As a read is a command followed by a separate
        // transfer, a command of the other thread in between would bring back the wrong register's
        // value.
        const uint32_t reg = static_cast<uint32_t>((i + t) % 4);
        PLX_STATUS s = 0;
        if (PlxPci_PlxRegisterRead(&dev.object, 0x100 + 4 * reg, &s) != 0x11111111u * (reg + 1)) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, (std::vector<int>{0, 0}));
}

// ---------------------------------------------------------------- chip types

TEST_F(I2cTest, ChipTypeDetection) {
  // The chip is what the switch puts in its identity word, and idPlace says where: 0 for 0xE0, 1
  // for 0x958, 2 for nowhere. In the third case the word says 0x8616 but the device ID 0x8617 has
  // to win.
  struct Case {
    const char* what;
    uint16_t chip;
    uint8_t idPlace;
    uint16_t deviceId;  // of register 0
    uint16_t wantChip;
    uint8_t wantRevision;
  };
  const Case cases[] = {
      {"word at 0xE0", 0x8518, 0, 0x8518, 0x8518, 0x21},
      {"word at 0x958", 0x8606, 1, 0x8606, 0x8606, 0x21},
      {"0x958 names a chip whose word is not to be trusted", 0x8616, 1, 0x8617, 0x8617, 0x21},
      {"no word: the device ID", 0x8111, 2, 0x8111, 0x8111, 0x21},
  };
  for (const Case& c : cases) {
    // The 18 or 19 is the mode bit that the command words of the chip's family use.
    aa_.Switch(kSlave, c.chip, 0x21, c.chip == 0x8518 ? 18 : 19, c.idPlace, 0x3);
    // Register 0 holds the vendor ID in its low half and the device ID in its high half, so 0x8518
    // gives 0x851810B5.
    aa_.poke(0, 0, 0, 0x10B5u | static_cast<uint32_t>(c.deviceId) << 16);
    PlxDeviceKey key = AnyKey();
    const PlxModeProperties props{0, kSlave, 0};
    ASSERT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, &props), ApiSuccess) << c.what;
    Device dev(key);
    ASSERT_EQ(dev.status, ApiSuccess) << c.what;
    EXPECT_EQ(dev.object.Key.PlxChip, c.wantChip) << c.what;
    EXPECT_EQ(dev.object.Key.PlxRevision, c.wantRevision) << c.what;
    // Request 3 must report the same type that the open has stored in the key.
    const PlxRequestMessage m = Request(&dev.object, 3);
    EXPECT_EQ(m.value[0], c.wantChip);
    EXPECT_EQ(Byte48(m), c.wantRevision);
  }
}

TEST_F(I2cTest, SettingTheChipTypeNeedsAnUpstreamPort) {
  aa_.Switch(kSlave, 0x8724, 0x21, 19, 0, 0x3);
  // Register 0x34 points to the first capability at 0x40. Its low byte 0x10 marks PCI Express, and
  // bits 20 to 23 hold the port type.
  aa_.poke(0, 0, 0x34, 0x40);
  aa_.poke(0, 0, 0x40, 0x00500010);  // PCI Express, port type 5 (upstream)
  aa_.poke(0, 1, 0x34, 0x40);
  aa_.poke(0, 1, 0x40, 0x00600010);  // port type 6 (downstream)
  Device up(I2cKey(0));
  Device down(I2cKey(1));
  ASSERT_EQ(up.status, ApiSuccess);
  EXPECT_EQ(Request(&up.object, 4, 0x8733, 0x5B).ReturnCode, ApiSuccess);
  EXPECT_EQ(up.object.Key.PlxChip, 0x8733);
  EXPECT_EQ(up.object.Key.PlxRevision, 0x5B);
  EXPECT_EQ(Request(&up.object, 4, 0x8619, 0).ReturnCode, ApiSuccess);
  EXPECT_EQ(up.object.Key.PlxRevision, 0x21);  // revision 0: from configuration offset 8
  // A chip type that the path does not accept is refused even on the upstream port.
  EXPECT_EQ(Request(&up.object, 4, 0x9054, 1).ReturnCode, ApiInvalidData);
  // The same chip 0x8733 was accepted above, so it is the downstream port that causes this
  // refusal.
  EXPECT_EQ(Request(&down.object, 4, 0x8733, 1).ReturnCode, ApiUnsupportedFunction);
  EXPECT_EQ(Request(&up.object, 4, 0, 0).ReturnCode, ApiSuccess);  // detect again
  // Chip 0 drops the type set by hand and returns to what the switch itself reports.
  EXPECT_EQ(up.object.Key.PlxChip, 0x8724);
}

// ---------------------------------------------------------------- the find

TEST_F(I2cTest, AFindOfAnySlaveTriesTheUsualAddressesInOrder) {
  aa_.Switch(0x10, 0x8518, 0xAA, 18, 0, 0x1F);  // at an address no find tries
  PlxDeviceKey key = AnyKey();
  const PlxModeProperties props{0, PLX_I2C_ANY_SLAVE, 0};
  EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, &props), ApiInvalidDeviceInfo);
  // Only the writes are collected. No address answers, so each one tried leaves just its first
  // command write in the log.
  std::vector<uint16_t> tried;
  for (const QmAaTransfer& t : aa_.Log())
    if (t.kind == 1) tried.push_back(t.slave);
  std::vector<uint16_t> want;
  // The four ranges give 8 + 8 + 17 + 8 = 41 addresses; the third one runs up to 0x78 and is
  // longer than the others. Their order counts, because the vectors are compared element by
  // element.
  for (uint16_t a = 0x38; a <= 0x3F; ++a) want.push_back(a);
  for (uint16_t a = 0x58; a <= 0x5F; ++a) want.push_back(a);
  for (uint16_t a = 0x68; a <= 0x78; ++a) want.push_back(a);
  for (uint16_t a = 0x18; a <= 0x1F; ++a) want.push_back(a);
  EXPECT_EQ(tried, want);

  // At the last address tried: the n-th matching port (ports 0 to 3 of a chip
  // without a mask of its own).
  aa_.Switch(0x1F, 0x8518, 0xAA, 18, 0, 0x1F);
  key = AnyKey();
  // Index 2 counts matching ports from 0. Ports 0 to 3 all match here, so it selects port 2.
  ASSERT_EQ(PlxPci_DeviceFindEx(&key, 2, 1, &props), ApiSuccess);
  EXPECT_EQ(key.IsValidTag, PLX_TAG_VALID);
  EXPECT_EQ(key.ApiMode, 1);
  EXPECT_EQ(key.ApiIndex, 0);
  EXPECT_EQ(key.DeviceNumber, 0x1F);
  EXPECT_EQ(key.I2cData[0], 2);
  EXPECT_EQ(key.VendorId, 0x10B5);
  EXPECT_EQ(key.DeviceId, 0x8518);
  EXPECT_EQ(key.PlxChip, 0x8518);
  // A rate of 0 in the properties becomes 100 in the key. The number is copied out of a byte
  // array, which need not be aligned for a 32-bit read.
  uint32_t rate = 0;
  std::memcpy(&rate, key.I2cData + 4, 4);
  EXPECT_EQ(rate, 100u);
  key = AnyKey();
  EXPECT_EQ(PlxPci_DeviceFindEx(&key, 4, 1, &props), ApiInvalidDeviceInfo);  // port 4 is not walked
  // Key fields narrow the match.
  aa_.poke(0, 3, 0x2C, 0x5678ABCD);
  key = AnyKey();
  key.SubDeviceId = 0x5678;
  ASSERT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, &props), ApiSuccess);
  EXPECT_EQ(key.I2cData[0], 3);
  EXPECT_EQ(key.SubVendorId, 0xABCD);
}

TEST_F(I2cTest, PortMasksAndTheNonTransparentSetting) {
  const PlxModeProperties props{0, kSlave, 400};
  // Lists the ports a find reports by raising the index until it fails. The key is made new each
  // time, because a successful find fills in its fields and they would narrow the next search.
  auto walk = [&](uint8_t revision) {
    std::vector<int> ports;
    for (uint16_t n = 0; n < 16; ++n) {
      PlxDeviceKey key = AnyKey();
      if (PlxPci_DeviceFindEx(&key, n, 1, &props) != ApiSuccess) break;
      EXPECT_EQ(key.PlxRevision, revision);
      ports.push_back(key.I2cData[0]);
    }
    return ports;
  };
  for (const uint8_t revision : {uint8_t{0xBA}, uint8_t{0xAA}}) {
    // Every port answers; the NT link port (mode 1 port 1) as well.
    aa_.Switch(kSlave, 0x8604, revision, 19, 1, 0x3FF);
    aa_.poke(1, 1, 0, 0x860410B5);
    EXPECT_EQ(walk(revision), (std::vector<int>{0, 1, 4, 5})) << "no NT mode: no NT port";
    // Setting bit 0 of register 0x360 turns the NT mode on.
    aa_.poke(0, 0, 0x360, 1);
    // The NT link port is listed as 62, the code of '>'. Revision 0xAA must leave it out even with
    // the mode on.
    const std::vector<int> nt = revision == 0xAA ? std::vector<int>{0, 1, 4, 5} : std::vector<int>{0, 1, 4, 5, 62};
    EXPECT_EQ(walk(revision), nt) << std::hex << int(revision);
  }
  aa_.Switch(kSlave, 0x8606, 0xBA, 19, 1, 0x3FF);
  EXPECT_EQ(walk(0xBA), (std::vector<int>{0, 1, 4, 5, 7, 9}));
  PlxDeviceKey key = AnyKey();
  ASSERT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, &props), ApiSuccess);
  uint32_t rate = 0;
  std::memcpy(&rate, key.I2cData + 4, 4);
  // A rate given by the caller is kept, unlike the 0 that turns into 100.
  EXPECT_EQ(rate, 400u);
}

TEST_F(I2cTest, TheFindChecksTheAdapters) {
  PlxDeviceKey key = AnyKey();
  const PlxModeProperties port0{0, kSlave, 0};
  const PlxModeProperties port2{2, kSlave, 0};
  // The first mask names the attached adapter ports, 0 and 2; the second marks port 2 as used by
  // somebody else.
  aa_.setAdapters(0x5, 0x4);
  EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, &port2), ApiDeviceInUse);
  const PlxModeProperties port1{1, kSlave, 0};
  // Port 1 is missing while others are attached, which is an index error; with no adapter at all
  // the answer is a missing driver.
  EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, &port1), ApiInvalidIndex);
  aa_.setAdapters(0, 0);
  EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, &port0), ApiNoActiveDriver);
  EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, nullptr), ApiNullParam);
  // Access type 2 is known but not served here, while 3 is no valid type, so the two errors
  // differ.
  EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 2, &port0), ApiUnsupportedFunction);
  EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 3, &port0), ApiInvalidAccessType);
}

TEST_F(I2cTest, AdapterPortsAndVersions) {
  aa_.setAdapters(0x5, 0x4);
  uint32_t ports = 0;
  EXPECT_EQ(PlxPci_I2cGetPorts(1, &ports), ApiSuccess);
  // The attached ports are in the low half and those in use in the high half: 0x00040005.
  EXPECT_EQ(ports, 0x5u | 0x4u << 16);
  EXPECT_EQ(PlxPci_I2cGetPorts(0, &ports), ApiInvalidAccessType);
  PlxI2cVersion v{};
  EXPECT_EQ(PlxPci_I2cVersion(0, &v), ApiSuccess);
  EXPECT_EQ(v.Software, 0x0500);
  EXPECT_EQ(v.ApiRequiredBySw, 0x0500);
  EXPECT_EQ(v.Features, 0x02u);
  EXPECT_EQ(PlxPci_I2cVersion(1, &v), ApiFailed);  // not attached
  EXPECT_EQ(PlxPci_I2cVersion(2, &v), ApiFailed);  // in use elsewhere
  // On an open port the query uses it as it is.
  Device dev(I2cKey(0));
  ASSERT_EQ(dev.status, ApiSuccess);
  EXPECT_EQ(PlxPci_I2cVersion(0, &v), ApiSuccess);
  // The query must not count as another user, or the port would stay open after the device is
  // closed.
  EXPECT_EQ(PlxI2cPortUseCount(0), 1);
  aa_.setAdapters(0, 0);
  EXPECT_EQ(PlxPci_I2cGetPorts(1, &ports), ApiNoActiveDriver);
}

// ---------------------------------------------------------------- port and BAR properties

PlxPortProperties PortProperties(PlxDeviceObject* d, PLX_STATUS* status) {
  // Request 5 leaves the properties in the message's data area. They are copied out whatever the
  // status says, so the caller has to look at the status first.
  PlxRequestMessage m = Request(d, 5);
  *status = m.ReturnCode;
  PlxPortProperties p;
  std::memcpy(&p, m.u, sizeof(p));
  return p;
}

TEST_F(I2cTest, PortPropertiesFromThePciExpressCapability) {
  // The walk starts at the pointer in 0x34, passes the power management entry at 0x40 and finds
  // PCI Express at 0x60.
  aa_.poke(0, 1, 0x34, 0x40);
  aa_.poke(0, 1, 0x40, 0x00006001);  // power management, next 0x60
  aa_.poke(0, 1, 0x60, 0x00620010);  // PCI Express, port type 6
  // Sizes are coded as 128 shifted left by the code: 5 gives 4096 and 2 gives 512.
  aa_.poke(0, 1, 0x68, 5u << 12 | 2u << 5);  // read requests 4096, payload 512
  // The limits of the link come from this register, the width from bit 4 up and the speed in the
  // low bits. The current state is in the high half of the next one, so x4 must not be mixed up
  // with x8.
  aa_.poke(0, 1, 0x6C, 0x03000000u | 8u << 4 | 2);  // port 3, x8, 5 GT/s at most
  aa_.poke(0, 1, 0x70, (4u << 20 | 1u << 16));      // x4 at 2.5 GT/s
  Device dev(I2cKey(1));
  ASSERT_EQ(dev.status, ApiSuccess);
  PLX_STATUS s = 0;
  PlxPortProperties p = PortProperties(&dev.object, &s);
  EXPECT_EQ(s, ApiSuccess);
  EXPECT_EQ(p.PortType, 6);
  EXPECT_EQ(p.PortNumber, 3);
  EXPECT_EQ(p.LinkWidth, 4);
  EXPECT_EQ(p.MaxLinkWidth, 8);
  EXPECT_EQ(p.LinkSpeed, 1);
  EXPECT_EQ(p.MaxLinkSpeed, 2);
  EXPECT_EQ(p.MaxReadReqSize, 4096);
  EXPECT_EQ(p.MaxPayloadSize, 512);
  EXPECT_EQ(p.bNonPcieDevice, 0);
  // Code 6 would work out as 8192, which is not an allowed size, so 0 is reported.
  aa_.poke(0, 1, 0x68, 6u << 5);  // a payload code above 5
  EXPECT_EQ(PortProperties(&dev.object, &s).MaxPayloadSize, 0);

  // A list that runs in a circle, or longer than 48 entries, ends the walk.
  aa_.poke(0, 1, 0x40, 0x00004001);
  p = PortProperties(&dev.object, &s);
  EXPECT_EQ(s, ApiSuccess);
  EXPECT_EQ(p.PortType, 0xFF);
  EXPECT_EQ(p.bNonPcieDevice, 1);
  // From 0x40 to 0xFC in steps of 4 there are 48 entries, and the last one points to 0x3C as the
  // 49th.
  for (uint32_t at = 0x40; at <= 0xFC; at += 4) aa_.poke(0, 1, at, (at == 0xFC ? 0x3Cu : at + 4) << 8 | 0x09);
  aa_.poke(0, 1, 0x3C, 0x00620010);  // the 49th entry
  EXPECT_EQ(PortProperties(&dev.object, &s).bNonPcieDevice, 1);
  // The limit is inclusive: an entry in 48th place is still examined.
  aa_.poke(0, 1, 0xFC, 0x3Cu << 8 | 0x10);  // now the 48th is PCI Express
  EXPECT_EQ(PortProperties(&dev.object, &s).bNonPcieDevice, 0);
}

TEST_F(I2cTest, BarsAreSizedOnceAndPutBack) {
  aa_.setBar(1, 0, 0x100, 0x1);                  // I/O
  aa_.setBar(1, 2, 0x100000, 0xC);               // 64-bit prefetchable memory, 1 MB
  // A 64-bit BAR takes two registers, so BAR 2 uses 0x18 and 0x1C and its value is 0x1F010000C.
  // For the 8 GB one the size shows only in the upper register, which a 32-bit sizing would miss.
  aa_.setBar(1, 4, 0x200000000ull, 0x4);         // 64-bit memory, 8 GB
  aa_.poke(0, 1, 0x10, 0xE001);
  aa_.poke(0, 1, 0x18, 0xF010000C);
  aa_.poke(0, 1, 0x1C, 0x1);
  aa_.poke(0, 1, 0x20, 0x00000004);
  aa_.poke(0, 1, 0x24, 0x4);
  Device dev(I2cKey(1));
  ASSERT_EQ(dev.status, ApiSuccess);
  struct Case {
    // The physical address is the value without its flag bits: 0xE001 becomes 0xE000 and
    // 0x1F010000C becomes 0x1F0100000.
    uint32_t bar;
    uint64_t size, value, physical;
    uint8_t io, prefetchable, wide;
  };
  for (const Case& c : {Case{0, 0x100, 0xE001, 0xE000, 1, 0, 0}, Case{2, 0x100000, 0x1F010000C, 0x1F0100000, 0, 1, 1},
                        Case{4, 0x200000000ull, 0x400000004, 0x400000000, 0, 0, 1}}) {
    // The second pass has to give the same answer from what the first one kept, as the write
    // counts must not grow.
    for (int pass = 0; pass < 2; ++pass) {
      PlxRequestMessage m = Request(&dev.object, 8, c.bar);
      ASSERT_EQ(m.ReturnCode, ApiSuccess) << c.bar;
      PlxBarProperties p;
      std::memcpy(&p, m.u, sizeof(p));
      EXPECT_EQ(p.Size, c.size) << c.bar;
      EXPECT_EQ(p.BarValue, c.value) << c.bar;
      EXPECT_EQ(p.Physical, c.physical) << c.bar;
      EXPECT_EQ(p.bIoSpace, c.io) << c.bar;
      EXPECT_EQ(p.bPrefetchable, c.prefetchable) << c.bar;
      EXPECT_EQ(p.b64bit, c.wide) << c.bar;
      // Two writes per register (all ones, the old value back), made once.
      EXPECT_EQ(aa_.barWrites(1, static_cast<int>(c.bar)), c.wide ? 4u : 2u) << c.bar;
    }
  }
  // Sizing overwrites the registers for a moment, so the old addresses have to be back afterwards
  // or the port would decode the wrong range.
  EXPECT_EQ(aa_.peek(0, 1, 0x18), 0xF010000Cu);  // put back
  EXPECT_EQ(aa_.peek(0, 1, 0x1C), 0x1u);
  EXPECT_EQ(Request(&dev.object, 8, 6).ReturnCode, ApiInvalidIndex);
  Device bridgePort(I2cKey(0));  // a type 1 header has BARs 0 and 1
  EXPECT_EQ(Request(&bridgePort.object, 8, 2).ReturnCode, ApiInvalidIndex);
  EXPECT_EQ(Request(&bridgePort.object, 8, 1).ReturnCode, ApiSuccess);
}

// ---------------------------------------------------------------- the bridge EEPROM

TEST_F(I2cTest, EepromPresenceReadsAndWrites) {
  Device dev(I2cKey(0));
  ASSERT_EQ(dev.status, ApiSuccess);
  PLX_STATUS s = 0;
  EXPECT_EQ(PlxPci_EepromPresent(&dev.object, &s), 1u);
  QmAaEeprom e{1, 1, 1, 0, 3};
  aa_.setEeprom(&e);
  // With bit 17 set the EEPROM counts as present but answers 2 instead of 1.
  EXPECT_EQ(PlxPci_EepromPresent(&dev.object, &s), 2u);
  e.bit17 = 0;
  aa_.setEeprom(&e);

  // Requests 35 and 36 read and write 32 bits, 37 and 38 do the same with 16 bits.
  EXPECT_EQ(Request(&dev.object, 36, 0x100, 0xA1B2C3D4).ReturnCode, ApiSuccess);
  PlxRequestMessage m = Request(&dev.object, 35, 0x100);
  EXPECT_EQ(m.ReturnCode, ApiSuccess);
  EXPECT_EQ(m.value[1], 0xA1B2C3D4u);
  uint8_t bytes[4] = {};
  aa_.eepromBytes(0x100, bytes, 4);
  EXPECT_EQ(bytes[0], 0xD4);  // least significant byte first
  EXPECT_EQ(Request(&dev.object, 38, 0x102, 0x7788).ReturnCode, ApiSuccess);
  // The 16-bit write at 0x102 replaces the upper half of the word and must keep 0xC3D4 in the
  // lower half.
  EXPECT_EQ(Request(&dev.object, 35, 0x100).value[1], 0x7788C3D4u);
  m = Request(&dev.object, 37, 0x100);
  EXPECT_EQ(m.ReturnCode, ApiSuccess);
  EXPECT_EQ(m.value[1], 0xC3D4u);
  // The layer's own 16-bit operation reaches the path's request 35.
  uint32_t value = 0;
  EXPECT_EQ(PlxPci_EepromReadByOffset_16(&dev.object, 0x100, &value), ApiSuccess);
  // All 32 bits come back in spite of the 16 in the function's name, so callers have to mask the
  // value themselves.
  EXPECT_EQ(value, 0x7788C3D4u);

  struct Bad {
    unsigned n;
    uint32_t offset;
  };
  // Offsets must be even for 16 bits and multiples of 4 for 32 bits. 0x4000 is aligned, but it is
  // the first offset behind the 16384 bytes.
  for (const Bad b : {Bad{37, 0x101}, Bad{38, 0x103}, Bad{35, 0x102}, Bad{35, 0x4000}, Bad{36, 0x4000}}) {
    m = Request(&dev.object, b.n, b.offset, 1);
    EXPECT_EQ(m.ReturnCode, ApiInvalidOffset) << b.n << " " << b.offset;
  }
  // A refused 16-bit read also sets the value to 0xFFFF.
  EXPECT_EQ(Request(&dev.object, 37, 0x101).value[1], 0xFFFFu);

  // An EEPROM that never gets idle: 532.
  e.statusBusy = 1;
  aa_.setEeprom(&e);
  EXPECT_EQ(Request(&dev.object, 35, 0x100).ReturnCode, ApiWaitTimeout);
  EXPECT_EQ(Request(&dev.object, 36, 0x100, 1).ReturnCode, ApiWaitTimeout);
  aa_.eepromBytes(0x100, bytes, 4);
  // The write that timed out must not have changed the byte; storing the value 1 would have left
  // 0x01 here.
  EXPECT_EQ(bytes[0], 0xD4);
}

TEST_F(I2cTest, EepromProbeAndAddressWidth) {
  Device dev(I2cKey(0));  // a PEX 8518: its probe word is at 0x1E40
  ASSERT_EQ(dev.status, ApiSuccess);
  const uint8_t word[4] = {0x12, 0x34, 0x56, 0x78};
  // Known bytes are put at the probe offset, so that it can be seen whether the probe restores
  // them.
  aa_.setEepromBytes(0x1E40, word, 4);
  PlxRequestMessage m = Request(&dev.object, 31);
  EXPECT_EQ(m.ReturnCode, ApiSuccess);
  // Only the low byte of the value carries the answer, so the rest is masked off.
  EXPECT_EQ(m.value[0] & 0xFF, 1u);
  uint8_t back[4] = {};
  aa_.eepromBytes(0x1E40, back, 4);
  EXPECT_EQ(std::memcmp(back, word, 4), 0);  // put back
  QmAaEeprom e{0, 0, 1, 0, 1};
  aa_.setEeprom(&e);
  m = Request(&dev.object, 31);
  // A missing EEPROM is a valid result and not an error: the request succeeds and answers 0.
  EXPECT_EQ(m.ReturnCode, ApiSuccess);
  EXPECT_EQ(m.value[0] & 0xFF, 0u);

  e.present = 1;
  aa_.setEeprom(&e);
  EXPECT_EQ(Request(&dev.object, 32, 2).ReturnCode, ApiSuccess);
  const uint32_t control = static_cast<uint32_t>(Request(&dev.object, 17, 0x260).value[1]);
  // The address width is in bits 22 and 23 of the control register, and bit 21 has to be set along
  // with it for the override.
  EXPECT_EQ((control >> 22) & 3, 2u);
  EXPECT_EQ((control >> 21) & 1, 1u);
  // The field has two bits, so 4 does not fit and is refused.
  EXPECT_EQ(Request(&dev.object, 32, 4).ReturnCode, ApiInvalidData);
  // With this setting the control register does not hold the override, and the request has to
  // notice that instead of reporting success.
  e.keepsOverride = 0;
  aa_.setEeprom(&e);
  EXPECT_EQ(Request(&dev.object, 32, 1).ReturnCode, ApiUnsupportedFunction);
}

// Known answers of the CRC rule for the EEPROM image byte i = 7i + 3,
// worked out once.
TEST(I2cEepromCrcTest, TheRuleOnSmallInputs) {
  const uint32_t words[2] = {0x12345678, 0};
  EXPECT_EQ(PlxEepromCrc(words, 2), 0xDBCD14CCu);
  // Without any words the start value of all ones comes back unchanged.
  EXPECT_EQ(PlxEepromCrc(words, 0), 0xFFFFFFFFu);
}

TEST_F(I2cTest, EepromCrcOfAFixedImage) {
  std::vector<uint8_t> image(16384);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  // The place of the CRC depends on the chip and, for 0x8114, also on the revision: 1004 for 0xBA
  // but 888 for 0xAA. A wrong end changes both the result and the bytes that are overwritten.
  struct Case {
    uint16_t chip;
    uint8_t revision;
    uint32_t end;
    uint32_t crc;
  };
  for (const Case& c : {Case{0x8114, 0xBA, 1004, 0x9B0BD3FF}, Case{0x8114, 0xAA, 888, 0x126E1EB3},
                        Case{0x8518, 0xAA, 7740, 0x27178AB5}, Case{0x8532, 0xAA, 12176, 0xF01DDAFA}}) {
    aa_.Switch(kSlave, c.chip, c.revision, c.chip == 0x8114 ? 19 : 18, 0, 0x1);
    // The image is loaded again for each case, because the case before has stored its CRC in it.
    aa_.setEepromBytes(0, image.data(), image.size());
    Device dev(I2cKey(0));
    ASSERT_EQ(dev.status, ApiSuccess);
    PlxRequestMessage m = Request(&dev.object, 34, 0, 0);  // compute only
    EXPECT_EQ(m.ReturnCode, ApiSuccess);
    EXPECT_EQ(m.value[0], c.crc) << std::hex << c.chip;
    m = Request(&dev.object, 33);
    // The EEPROM still holds image bytes at the CRC's place, which proves that the request with 0
    // as its second argument wrote nothing.
    EXPECT_NE(m.value[0], c.crc);  // not stored yet
    EXPECT_EQ(Request(&dev.object, 34, 0, 1).value[0], c.crc);
    m = Request(&dev.object, 33);
    EXPECT_EQ(m.ReturnCode, ApiSuccess);
    EXPECT_EQ(m.value[0], c.crc);
    EXPECT_EQ(Byte48(m), 1);  // present, bit 17 clear: valid
    uint8_t stored[4] = {};
    aa_.eepromBytes(c.end, stored, 4);
    // The least significant byte is stored first, so 0x9B0BD3FF has 0xFF at offset 1004.
    EXPECT_EQ(stored[0], c.crc & 0xFF);
  }
  aa_.Switch(kSlave, 0x8606, 0xBA, 19, 1, 0x1);
  Device other(I2cKey(0));
  // For this chip the CRC is not served, neither for storing nor for reading.
  EXPECT_EQ(Request(&other.object, 34, 0, 1).ReturnCode, ApiUnsupportedFunction);
  EXPECT_EQ(Request(&other.object, 33).ReturnCode, ApiUnsupportedFunction);
}

// The layer's operations over the I2C path: the driver's name, the chip type
// into the key, the EEPROM CRC and 16-bit reads; the performance counters are
// not served there.
TEST_F(I2cTest, TheLayersOperationsReachTheI2cPath) {
  std::vector<uint8_t> image(16384);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  aa_.Switch(kSlave, 0x8518, 0xAA, 18, 0, 0x1);
  aa_.setEepromBytes(0, image.data(), image.size());
  Device dev(I2cKey(0));
  ASSERT_EQ(dev.status, ApiSuccess);
  PlxDriverProperties driver;
  ASSERT_EQ(PlxPci_DriverProperties(&dev.object, &driver), ApiSuccess);
  EXPECT_STREQ(driver.Name, "PlxI2cAardvark");
  EXPECT_EQ(driver.bIsServiceDriver, 1);
  uint16_t chip = 0;
  uint8_t revision = 0;
  ASSERT_EQ(PlxPci_ChipTypeGet(&dev.object, &chip, &revision), ApiSuccess);
  EXPECT_EQ(chip, 0x8518);
  EXPECT_EQ(revision, 0xAA);
  uint32_t crc = 0;
  // The last argument 1 also stores the CRC, which the reading below depends on.
  ASSERT_EQ(PlxPci_EepromCrcUpdate(&dev.object, &crc, 1), ApiSuccess);
  EXPECT_EQ(crc, 0x27178AB5u);  // as the request-level test works it out for this image
  uint32_t stored = 0;
  uint8_t crcStatus = 0;
  ASSERT_EQ(PlxPci_EepromCrcGet(&dev.object, &stored, &crcStatus), ApiSuccess);
  EXPECT_EQ(stored, crc);
  EXPECT_EQ(crcStatus, 1);
  uint16_t word = 0;
  ASSERT_EQ(PlxPci_Eeprom16ReadByOffset(&dev.object, 6, &word), ApiSuccess);
  // Bytes 6 and 7 of the image are 45 and 52, so the low byte first gives 0x342D.
  EXPECT_EQ(word, image[6] | image[7] << 8);
  PlxPerfProperties counters{};
  EXPECT_EQ(PlxPci_PerformanceInitializeProperties(&dev.object, &counters), ApiUnsupportedFunction);
  // The structure starts zeroed, and a refused call must not mark it as valid, since a caller may
  // go by the tag.
  EXPECT_NE(counters.IsValidTag, PLX_TAG_VALID);
}

}  // namespace
