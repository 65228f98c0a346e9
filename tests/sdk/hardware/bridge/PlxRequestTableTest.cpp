// The PLX API layer's operations that the bridge classes do not use, against
// the simulated driver: for each operation the messages the driver's request
// log shows (request, values, parameter area, key copy) with the driver's
// answers, and the operation's result, including the failures the layer
// finds before it sends anything. Then the layer's debug log writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/hardware/PlxApi.h"
#include "tests/sdk/hardware/bridge/PlxApiFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies an object's raw bytes, padding included, so T must be trivially copyable. Two records
// compare equal this way only if their padding matches too, which is why the records used with it
// start out zeroed or filled as a whole.
template <class T>
Bytes BytesOf(const T& v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}
// A number as `n` little-endian bytes.
Bytes Le(uint64_t v, size_t n) {
  Bytes b(n);
  // Byte i is bits 8i to 8i+7, whatever the host's byte order: Le(0x1000, 8) gives 00 10 00 00 00
  // 00 00 00. n may be at most 8, because a shift by 64 bits or more is undefined.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}
// Widens a pointer to the 64 bits in which messages carry user addresses, so an expected message
// can name the very object a case passed in.
uint64_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// One message an operation must have sent, with the driver's answer.
struct Message {
  // The defaults are expectations too: a value that is not mentioned must be 0 in the log, and a
  // missing key must show as an all-zero key area.
  uint32_t request = 0;
  std::array<std::optional<uint64_t>, 3> values{0, 0, 0};  // nullopt: any value
  // Bytes outside the listed ranges are not compared, so an expectation can pin one field and
  // leave the rest of the record open.
  std::vector<std::pair<size_t, Bytes>> param;             // bytes at offsets of the parameter area
  bool withKey = false;                                    // the device key copied in
  std::optional<PlxDeviceKey> key;                         // that key, when not the device's at the start
  uint32_t status = ApiSuccess;

  // Lifts the check on one value, index 0 to 2, for addresses the test cannot know. Like the other
  // setters it returns a reference to the message itself, so a chain on a temporary has to be
  // copied within the same expression, as the vector initialisers do.
  Message& Any(int value) {
    values[value].reset();
    return *this;
  }
  // Adds a range rather than replacing the last one; several calls check several fields of the
  // same message.
  Message& P(size_t offset, Bytes bytes) {
    param.emplace_back(offset, std::move(bytes));
    return *this;
  }
  // Expects the key the device had when the case began. That also fits a call that changes the key
  // afterwards, since the message holds the copy taken before the change.
  Message& K() {
    withKey = true;
    return *this;
  }
  // Expects a given key instead, for messages sent after the case itself changed the device's key,
  // or sent for another device.
  Message& K(const PlxDeviceKey& k) {
    withKey = true;
    key = k;
    return *this;
  }
  Message& S(uint32_t s) {
    status = s;
    return *this;
  }
};

// Starts an expected message with no key, no parameter bytes and a successful answer; the setters
// above add what differs.
Message Req(uint32_t n, uint64_t v0 = 0, uint64_t v1 = 0, uint64_t v2 = 0) {
  Message m;
  m.request = n;
  m.values = {v0, v1, v2};
  return m;
}

// One step of a table. Steps are not independent: they share the test's local variables and the
// open device, and later ones build on what earlier ones left behind.
struct Case {
  std::string name;
  // Fatal assertions inside this function leave only the function; the messages of the case are
  // still compared afterwards.
  std::function<void()> run;  // calls the operations and checks their results
  // The messages, worked out after the run from the device key at its start.
  std::function<std::vector<Message>(const PlxDeviceKey& start)> sent;
};

// Renders a log as "request(status) " pairs for the failure text of a wrong message count, so 18
// and 17 both answered with 0 would read "18(0) 17(0) ".
std::string Requests(const std::vector<qmcard::RequestLogEntry>& log) {
  std::ostringstream out;
  for (const auto& e : log) out << e.request << "(" << e.status << ") ";
  return out.str();
}

// Runs tables of cases against one simulated card. Each case is bracketed by log sequence numbers,
// so its messages are compared in full and in order: an extra, missing or reordered request fails
// the case.
class PlxRequestTableTest : public simtest::PlxApiTest {
 protected:
  void SetUp() override {
    PlxApiTest::SetUp();
    OpenCard(&device_);
  }
  // The device is closed before the base class takes down its own part, and only if it is still
  // marked valid, so a failed open or a test that closed it does not lead to a second close.
  void TearDown() override {
    if (device_.IsValidTag == PLX_TAG_VALID) PlxPci_DeviceClose(&device_);
    PlxApiTest::TearDown();
  }

  // Runs the cases in order on the same device. A null `sent` means the case must not have sent
  // anything at all.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Taken by value before the run, because a case may alter device_.Key while its first
      // message still carries the old one.
      const PlxDeviceKey start = device_.Key;
      const uint64_t before = NextSequence();
      c.run();
      // Evaluated after the run on purpose: the expectations may read records, addresses and bus
      // addresses that the run has only just filled in.
      const std::vector<Message> want = c.sent ? c.sent(start) : std::vector<Message>{};
      const auto got = RequestsSince(before);
      // Fatal, since the loop below indexes both lists in parallel. A wrong count also ends the
      // table, as later cases would start from an unexpected state.
      ASSERT_EQ(got.size(), want.size()) << "sent: " << Requests(got);
      for (size_t i = 0; i < want.size(); ++i) Check(got[i], want[i], start, i);
    }
  }

  // Compares one logged message with its expectation. `i` serves only the trace text, which tells
  // apart repeated requests of the same number within a case.
  static void Check(const qmcard::RequestLogEntry& e, const Message& m, const PlxDeviceKey& start, size_t i) {
    SCOPED_TRACE(testing::Message() << "message " << i << ", request " << m.request);
    EXPECT_EQ(e.request, m.request);
    for (int v = 0; v < 3; ++v) {
      if (m.values[v]) {
        EXPECT_EQ(e.value[v], *m.values[v]) << "value " << v;
      }
    }
    for (const auto& [offset, bytes] : m.param) {
      // Guards the iterator range below. A range past the end of the logged area fails here and
      // leaves Check, so the key and status of that message go uncompared.
      ASSERT_LE(offset + bytes.size(), e.param.size());
      EXPECT_EQ(Bytes(e.param.begin() + offset, e.param.begin() + offset + bytes.size()), bytes)
          << "parameter area at " << offset;
    }
    const Bytes key(e.key.begin(), e.key.end());
    // An explicitly given key wins; otherwise the device's key from the start of the case is
    // expected.
    if (m.withKey) {
      EXPECT_EQ(key, BytesOf(m.key.value_or(start))) << "key copy";
    } else {
      // A request that needs no key must leave the whole area zero, so a key sent without need is
      // noticed as well.
      EXPECT_EQ(key, Bytes(sizeof(PlxDeviceKey), 0)) << "no key";
    }
    EXPECT_EQ(e.status, m.status) << "the driver's answer";
  }

  PlxDeviceObject device_;
};

// Works on its by-value copy, so the caller's key stays as it was; used to describe keys as they
// stood in the middle of a case.
PlxDeviceKey WithChip(PlxDeviceKey key, uint16_t chip, uint8_t revision) {
  key.PlxChip = chip;
  key.PlxRevision = revision;
  return key;
}

TEST_F(PlxRequestTableTest, DeviceAndDriverOperations) {
  // Zeroed, so it lacks the valid tag; operations on it must fail with ApiInvalidDeviceInfo and
  // send nothing.
  PlxDeviceObject closed{};
  PlxPortProperties port;
  PlxBarProperties bar;
  // The six BAR words, read from configuration offsets 0x10, 0x14 and so on to 0x24. Reading them
  // before Run keeps these requests out of the messages counted for the cases.
  uint32_t barWord[6] = {};
  for (uint8_t b = 0; b < 6; ++b) {
    PLX_STATUS s = 0;
    barWord[b] = PlxPci_PciRegisterReadFast(&device_, static_cast<uint16_t>(0x10 + 4 * b), &s);
    ASSERT_EQ(s, ApiSuccess);
  }
  // The current and the maximum link values are expected to be equal, so one width and one speed
  // cover four fields.
  const auto expectPort = [&](uint8_t type, uint8_t width, uint8_t speed, uint16_t readRequest, uint16_t payload) {
    EXPECT_EQ(port.PortType, type);
    EXPECT_EQ(port.PortNumber, 0);
    EXPECT_EQ(port.LinkWidth, width);
    EXPECT_EQ(port.MaxLinkWidth, width);
    EXPECT_EQ(port.LinkSpeed, speed);
    EXPECT_EQ(port.MaxLinkSpeed, speed);
    EXPECT_EQ(port.MaxReadReqSize, readRequest);
    EXPECT_EQ(port.MaxPayloadSize, payload);
    EXPECT_EQ(port.bNonPcieDevice, 0);
  };
  const auto expectBar = [&](uint8_t b, uint64_t size, bool io) {
    // The filler makes a field the operation forgets to write stand out; zeroes would pass for the
    // flags expected to be 0.
    std::memset(&bar, 0xEE, sizeof(bar));
    EXPECT_EQ(PlxPci_PciBarProperties(&device_, b, &bar), ApiSuccess);
    EXPECT_EQ(bar.BarValue, barWord[b]) << "the BAR of the configuration space";
    // The low bits of a BAR are flags, not address: two for an I/O BAR, four for a memory BAR. An
    // I/O word of 0xE001, for example, means base 0xE000.
    EXPECT_EQ(bar.Physical, barWord[b] & (io ? ~3u : ~0xFu));
    EXPECT_EQ(bar.Size, size);
    EXPECT_EQ(bar.bIoSpace, io ? 1 : 0);
    EXPECT_EQ(bar.bPrefetchable, 0);
    EXPECT_EQ(bar.b64bit, 0);
  };
  Run({
      {"the layer's version",
       [&] {
         // Needs no device. Leaving out any one output, here the minor number, must be refused
         // rather than skipped.
         uint8_t major = 0, minor = 0, revision = 0;
         EXPECT_EQ(PlxPci_ApiVersion(&major, &minor, &revision), ApiSuccess);
         EXPECT_EQ(major, 6);
         EXPECT_EQ(minor, 3);
         EXPECT_EQ(revision, 1);
         EXPECT_EQ(PlxPci_ApiVersion(&major, nullptr, &revision), ApiNullParam);
       },
       nullptr},
      {"the driver's name",
       [&] {
         // Answered from what the layer knows about the open device: no message is expected, not
         // even for the valid one.
         PlxDriverProperties driver;
         EXPECT_EQ(PlxPci_DriverProperties(&device_, &driver), ApiSuccess);
         EXPECT_STREQ(driver.Name, "Plx8311");
         EXPECT_EQ(driver.bIsServiceDriver, 0);
         EXPECT_EQ(PlxPci_DriverProperties(&closed, &driver), ApiInvalidDeviceInfo);
       },
       nullptr},
      {"rescan", [&] { EXPECT_EQ(PlxPci_DriverScheduleRescan(&device_), ApiSuccess); },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(2)}; }},
      {"chip type read into the key",
       [&] {
         // Cleared to prove that the values come back from the driver. The start key was copied
         // before this, so the expected message has to clear the same two fields itself.
         device_.Key.PlxChip = 0;
         device_.Key.PlxRevision = 0;
         uint16_t chip = 0;
         uint8_t revision = 0;
         EXPECT_EQ(PlxPci_ChipTypeGet(&device_, &chip, &revision), ApiSuccess);
         EXPECT_EQ(chip, 0x8311);
         EXPECT_EQ(revision, 0xAA);
         EXPECT_EQ(device_.Key.PlxChip, 0x8311);
         EXPECT_EQ(device_.Key.PlxRevision, 0xAA);
       },
       [](const PlxDeviceKey& start) { return std::vector<Message>{Req(3).K(WithChip(start, 0, 0))}; }},
      {"chip type set, then read",
       [&] {
         // The key takes the new revision once the driver has accepted it. The closing call puts
         // 0xAA back, because the following case checks for it.
         EXPECT_EQ(PlxPci_ChipTypeSet(&device_, 0x8311, 0xBB), ApiSuccess);
         EXPECT_EQ(device_.Key.PlxRevision, 0xBB);
         uint16_t chip = 0;
         uint8_t revision = 0;
         EXPECT_EQ(PlxPci_ChipTypeGet(&device_, &chip, &revision), ApiSuccess);
         EXPECT_EQ(revision, 0xBB);
         EXPECT_EQ(PlxPci_ChipTypeSet(&device_, 0x8311, 0xAA), ApiSuccess);
       },
       [](const PlxDeviceKey& start) {
         // The key between the two set calls. The first request is checked against the start key,
         // since it was sent before the update; the read and the second set already carry revision
         // 0xBB.
         const PlxDeviceKey set = WithChip(start, 0x8311, 0xBB);
         return std::vector<Message>{Req(4, 0x8311, 0xBB).K(), Req(3).K(set), Req(4, 0x8311, 0xAA).K(set)};
       }},
      {"a chip type the driver refuses leaves the key",
       [&] {
         // The driver's refusal must leave the local key alone; otherwise the key would describe a
         // chip the driver does not work with, and later messages would carry it.
         EXPECT_EQ(PlxPci_ChipTypeSet(&device_, 0x9054, 1), ApiInvalidData);
         EXPECT_EQ(device_.Key.PlxChip, 0x8311);
         EXPECT_EQ(device_.Key.PlxRevision, 0xAA);
       },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(4, 0x9054, 1).K().S(ApiInvalidData)}; }},
      {"port properties",
       [&] {
         std::memset(&port, 0xEE, sizeof(port));
         EXPECT_EQ(PlxPci_GetPortProperties(&device_, &port), ApiSuccess);
         expectPort(0, 1, 1, 512, 128);  // an endpoint on one 2.5 GT/s lane
       },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(5).K()}; }},
      {"port properties the driver fails: a zeroed record with 0xFF first",
       [&] {
         // Makes the simulated card 0 answer request 5 with ApiFailed, so the layer's handling of
         // a driver error can be seen without a broken device.
         qmcard::SetRequestFault(0, 5, ApiFailed);
         std::memset(&port, 0x5A, sizeof(port));
         EXPECT_EQ(PlxPci_GetPortProperties(&device_, &port), ApiFailed);
         // The record is compared byte for byte: the 0x5A filler must be gone everywhere, with
         // 0xFF in the first byte and zeroes in the rest.
         Bytes want(sizeof(port), 0);
         want[0] = 0xFF;
         EXPECT_EQ(BytesOf(port), want);
       },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(5).K().S(ApiFailed)}; }},
      {"port properties of a device that is not open",
       [&] {
         // The same marked record is expected although no request goes out, so a caller that
         // ignores the status sees the same contents after either failure. A null record is
         // refused without a message too.
         std::memset(&port, 0x5A, sizeof(port));
         EXPECT_EQ(PlxPci_GetPortProperties(&closed, &port), ApiInvalidDeviceInfo);
         Bytes want(sizeof(port), 0);
         want[0] = 0xFF;
         EXPECT_EQ(BytesOf(port), want);
         EXPECT_EQ(PlxPci_GetPortProperties(&device_, nullptr), ApiNullParam);
       },
       nullptr},
      {"BAR 3 properties", [&] { expectBar(3, qmcard::kFpgaWindowBytes, false); },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(8, 3).K()}; }},
      {"BAR 1 properties (I/O ports)", [&] { expectBar(1, 256, true); },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(8, 1).K()}; }},
      {"BAR 5 is not implemented",
       [&] {
         // An absent BAR is not an error: the request succeeds and size 0 is what tells the
         // caller. Index 5 is still sent to the driver, while index 6 in the next case is stopped
         // by the layer.
         EXPECT_EQ(PlxPci_PciBarProperties(&device_, 5, &bar), ApiSuccess);
         EXPECT_EQ(bar.Size, 0u);
       },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(8, 5).K()}; }},
      {"BAR 6: 525 before anything is sent",
       [&] { EXPECT_EQ(PlxPci_PciBarProperties(&device_, 6, &bar), ApiInvalidIndex); }, nullptr},
      {"find in access mode 0 is the kernel drivers' find",
       [&] {
         // The key is filled in place. The message is checked against a fresh CardKey(), because
         // the request carries the search key as it was before the tag and driver row were set.
         PlxDeviceKey key = CardKey();
         EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 0, nullptr), ApiSuccess);
         EXPECT_EQ(key.IsValidTag, PLX_TAG_VALID);
         EXPECT_EQ(key.ApiIndex, qmcard::kDriverRowPlx8311);
       },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(7, 0).K(CardKey())}; }},
      {"find in access modes 1 without properties, 2 and 3",
       [&] {
         // Three different failures, none of which reaches a driver. The key is looked at
         // afterwards to show that a failed find does not mark it valid.
         PlxDeviceKey key = CardKey();
         EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 1, nullptr), ApiNullParam);
         EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 2, nullptr), ApiUnsupportedFunction);
         EXPECT_EQ(PlxPci_DeviceFindEx(&key, 0, 3, nullptr), ApiInvalidAccessType);
         EXPECT_EQ(key.IsValidTag, 0u);
       },
       nullptr},
      {"I2C ports are listed in access mode 1 only",
       [&] {
         // The starting value 7 shows that the output is cleared even when the access mode is
         // refused.
         uint32_t ports = 7;
         EXPECT_EQ(PlxPci_I2cGetPorts(0, &ports), ApiInvalidAccessType);
         EXPECT_EQ(ports, 0u);
       },
       nullptr},
  });
}

TEST_F(PlxRequestTableTest, RegistersEepromAndMailboxes) {
  PLX_STATUS status = 0;
  // The lowest two bits of an I/O BAR are flags; with them left in, every port address below would
  // be off. Read before Run, so the request is not counted in a case.
  const uint64_t ioBase = PlxPci_PciRegisterReadFast(&device_, 0x14, &status) & ~3u;  // BAR 1
  ASSERT_EQ(status, ApiSuccess);
  ASSERT_NE(ioBase, 0u);
  // The messages carry the addresses of these two buffers, not their contents, so both must
  // outlive the run functions for the expectations to name them.
  const uint32_t word = 0x11223344;
  uint8_t bytes[4] = {};
  PlxDeviceObject closed{};
  Run({
      {"mapped register write, read, and the same register read as a PLX register",
       [&] {
         // One register through two routes: requests 18 and 17 are the mapped write and read, and
         // request 15 must show the same contents.
         EXPECT_EQ(PlxPci_PlxMappedRegisterWrite(&device_, 0x50, 0x12345678), ApiSuccess);
         EXPECT_EQ(PlxPci_PlxMappedRegisterRead(&device_, 0x50, &status), 0x12345678u);
         EXPECT_EQ(status, ApiSuccess);
         EXPECT_EQ(PlxPci_PlxRegisterRead(&device_, 0x50, &status), 0x12345678u);
       },
       [](const PlxDeviceKey&) {
         return std::vector<Message>{Req(18, 0x50, 0x12345678).K(), Req(17, 0x50).K(), Req(15, 0x50).K()};
       }},
      {"mapped register read of a device that is not open",
       [&] {
         // All ones is the value returned on failure. A register could hold that as well, so a
         // caller has to look at the status to tell the two apart.
         EXPECT_EQ(PlxPci_PlxMappedRegisterRead(&closed, 0x50, &status), 0xFFFFFFFFu);
         EXPECT_EQ(status, ApiInvalidDeviceInfo);
       },
       nullptr},
      {"I/O port write of a word, read back byte by byte, seen as mailbox 0",
       [&] {
         // Access type 2 moves the four bytes as one word, type 0 as single bytes. 0x11223344
         // therefore reads back as 44 33 22 11, and the mailbox read shows that port offset 0x40
         // is the same storage.
         EXPECT_EQ(PlxPci_IoPortWrite(&device_, ioBase + 0x40, &word, 4, 2), ApiSuccess);
         EXPECT_EQ(PlxPci_IoPortRead(&device_, ioBase + 0x40, bytes, 4, 0), ApiSuccess);
         EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
         EXPECT_EQ(PlxPci_MailboxRead(&device_, 0, &status), word);
       },
       [&](const PlxDeviceKey&) {
         // Port requests go without a key. The parameter area holds the user buffer's address in
         // eight bytes at offset 0 and the byte count in four bytes at offset 36.
         return std::vector<Message>{Req(25, ioBase + 0x40, 2).P(0, Le(Address(&word), 8)).P(36, Le(4, 4)),
                                     Req(24, ioBase + 0x40, 0).P(0, Le(Address(bytes), 8)).P(36, Le(4, 4)),
                                     Req(39, 0).K()};
       }},
      {"an access type the driver does not know, sign-extended",
       [&] { EXPECT_EQ(PlxPci_IoPortRead(&device_, ioBase, bytes, 4, -1), ApiInvalidAccessType); },
       [&](const PlxDeviceKey&) {
         // The int -1 becomes 64 one bits on its way into the message. The layer passes it on, and
         // it is the driver that refuses it.
         return std::vector<Message>{Req(24, ioBase, 0xFFFFFFFFFFFFFFFFull).S(ApiInvalidAccessType)};
       }},
      {"I/O port read without a buffer",
       [&] { EXPECT_EQ(PlxPci_IoPortRead(&device_, ioBase, nullptr, 4, 2), ApiNullParam); }, nullptr},
      {"VPD write and read: the bridge EEPROM's words",
       [&] {
         // The word lies in the EEPROM little-endian: 0xF00D at offset 8 and 0xCAFE at offset 10.
         // Reading offset 10 by the 16-bit operation shows that both reach the same contents.
         EXPECT_EQ(PlxPci_VpdWrite(&device_, 8, 0xCAFEF00D), ApiSuccess);
         EXPECT_EQ(PlxPci_VpdRead(&device_, 8, &status), 0xCAFEF00Du);
         EXPECT_EQ(status, ApiSuccess);
         uint16_t half = 0;
         EXPECT_EQ(PlxPci_Eeprom16ReadByOffset(&device_, 10, &half), ApiSuccess);
         EXPECT_EQ(half, 0xCAFE);
       },
       [](const PlxDeviceKey&) {
         return std::vector<Message>{Req(29, 8, 0xCAFEF00D).K(), Req(28, 8).K(), Req(37, 10).K()};
       }},
      {"VPD read off a word boundary",
       [&] {
         // The returned word is ignored here, as the status is the result that counts. Offset 2 is
         // not a multiple of 4, which the driver finds out, so a message is still expected.
         PlxPci_VpdRead(&device_, 2, &status);
         EXPECT_EQ(status, ApiInvalidOffset);
       },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(28, 2).K().S(ApiInvalidOffset)}; }},
      {"EEPROM probe and address width",
       [&] {
         // The probe returns presence and status separately: 0 alone could mean no EEPROM or a
         // failed call. Width 4 is refused by the driver, the closed device by the layer, hence
         // three messages for four calls.
         EXPECT_EQ(PlxPci_EepromProbe(&device_, &status), 1);
         EXPECT_EQ(status, ApiSuccess);
         EXPECT_EQ(PlxPci_EepromSetAddressWidth(&device_, 2), ApiSuccess);
         EXPECT_EQ(PlxPci_EepromSetAddressWidth(&device_, 4), ApiInvalidData);
         EXPECT_EQ(PlxPci_EepromProbe(&closed, &status), 0);
         EXPECT_EQ(status, ApiInvalidDeviceInfo);
       },
       [](const PlxDeviceKey&) {
         return std::vector<Message>{Req(31).K(), Req(32, 2).K(), Req(32, 4).K().S(ApiInvalidData)};
       }},
      {"EEPROM CRC read and update: the PEX 8311 keeps none",
       [&] {
         // The 7s stand in for stale values; both outputs must be zeroed on failure so that nobody
         // takes old contents for a CRC.
         uint32_t crc = 7;
         uint8_t crcStatus = 7;
         EXPECT_EQ(PlxPci_EepromCrcGet(&device_, &crc, &crcStatus), ApiUnsupportedFunction);
         EXPECT_EQ(crc, 0u);
         EXPECT_EQ(crcStatus, 0);
         crc = 7;
         EXPECT_EQ(PlxPci_EepromCrcUpdate(&device_, &crc, 1), ApiUnsupportedFunction);
         EXPECT_EQ(crc, 0u);
       },
       [](const PlxDeviceKey&) {
         // The update's last argument travels as the second value, while the first stays 0.
         return std::vector<Message>{Req(33).K().S(ApiUnsupportedFunction), Req(34, 0, 1).K().S(ApiUnsupportedFunction)};
       }},
      {"EEPROM 16-bit write and read, and the same word by the 16-bit read the bridge uses",
       [&] {
         // Requests 37 and 35 read the same word. They differ in the output: one fills a 16-bit
         // variable, the other a 32-bit one, whose upper half must come back as 0.
         EXPECT_EQ(PlxPci_Eeprom16WriteByOffset(&device_, 0x20, 0xBEEF), ApiSuccess);
         uint16_t value = 0;
         EXPECT_EQ(PlxPci_Eeprom16ReadByOffset(&device_, 0x20, &value), ApiSuccess);
         EXPECT_EQ(value, 0xBEEF);
         uint32_t wide = 0;
         EXPECT_EQ(PlxPci_EepromReadByOffset_16(&device_, 0x20, &wide), ApiSuccess);
         EXPECT_EQ(wide, 0xBEEFu);
       },
       [](const PlxDeviceKey&) {
         return std::vector<Message>{Req(38, 0x20, 0xBEEF).K(), Req(37, 0x20).K(), Req(35, 0x20).K()};
       }},
      {"EEPROM 16-bit reads that fail give 0xFFFF",
       [&] {
         // Cleared again before each call, so that each 0xFFFF must come from the call just made.
         uint16_t value = 0;
         // The fault is used up by one request: the next read, at the odd offset 0x21, already
         // gets the driver's own ApiInvalidOffset.
         qmcard::SetRequestFault(0, 37, ApiFailed);
         EXPECT_EQ(PlxPci_Eeprom16ReadByOffset(&device_, 0x20, &value), ApiFailed);
         EXPECT_EQ(value, 0xFFFF);
         value = 0;
         EXPECT_EQ(PlxPci_Eeprom16ReadByOffset(&device_, 0x21, &value), ApiInvalidOffset);
         EXPECT_EQ(value, 0xFFFF);
         value = 0;
         EXPECT_EQ(PlxPci_Eeprom16ReadByOffset(&closed, 0x20, &value), ApiInvalidDeviceInfo);
         EXPECT_EQ(value, 0xFFFF);
       },
       [](const PlxDeviceKey&) {
         // Two messages for three calls, as the read on the closed device ends inside the layer.
         return std::vector<Message>{Req(37, 0x20).K().S(ApiFailed), Req(37, 0x21).K().S(ApiInvalidOffset)};
       }},
      {"mailbox write and read, and the same register read as a PLX register",
       [&] {
         // The mailbox argument behaves as a byte offset from register 0x40: 4 is register 0x44,
         // as the PLX register read confirms. The driver refuses 32.
         EXPECT_EQ(PlxPci_MailboxWrite(&device_, 4, 0xA5A55A5A), ApiSuccess);
         EXPECT_EQ(PlxPci_MailboxRead(&device_, 4, &status), 0xA5A55A5Au);
         EXPECT_EQ(PlxPci_PlxRegisterRead(&device_, 0x44, &status), 0xA5A55A5Au);
         PlxPci_MailboxRead(&device_, 32, &status);
         EXPECT_EQ(status, ApiInvalidOffset);
       },
       [](const PlxDeviceKey&) {
         return std::vector<Message>{Req(40, 4, 0xA5A55A5A).K(), Req(39, 4).K(), Req(15, 0x44).K(),
                                     Req(39, 32).K().S(ApiInvalidOffset)};
       }},
  });
}

TEST_F(PlxRequestTableTest, PhysicalAndCommonBuffers) {
  // One record taken through its whole life by the cases: allocated, mapped, unmapped, mapped
  // again and freed. The order of the cases matters.
  PlxPhysicalMemory memory{};
  memory.Size = 8192;
  PlxPhysicalMemory sent{};  // the record as an operation sent it
  PlxPhysicalMemory common{};
  void* mapped = nullptr;
  // Keeps the address of the common buffer's mapping, because the unmap call clears the caller's
  // pointer before the expected message is built.
  uint64_t wasMapped = 0;
  PlxDeviceObject other;  // has not read its common buffer yet
  // Opened ahead of Run so that its own requests do not fall into the first case.
  OpenCard(&other);
  void* otherMapped = nullptr;
  Run({
      {"allocate",
       [&] {
         // Copied before the call, because the operation writes the driver's answer into the same
         // record and the message has to be compared with what went in.
         sent = memory;
         EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device_, &memory, 1), ApiSuccess);
         EXPECT_NE(memory.PhysicalAddr, 0u);
         EXPECT_EQ(memory.CpuPhysical, memory.PhysicalAddr);
         EXPECT_EQ(memory.UserAddr, 0u);
         EXPECT_EQ(memory.Size, 8192u);
       },
       [&](const PlxDeviceKey&) { return std::vector<Message>{Req(19, 1).K().P(0, BytesOf(sent))}; }},
      {"allocations the driver refuses",
       [&] {
         // Neither size is checked by the layer; both go to the driver. 0 bytes give
         // ApiInvalidSize and 32 MiB gives ApiInsufficientResources, with no bus address left in
         // the record.
         PlxPhysicalMemory none{};
         EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device_, &none, 0), ApiInvalidSize);
         PlxPhysicalMemory huge{};
         huge.Size = 32u << 20;
         EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device_, &huge, 0), ApiInsufficientResources);
         EXPECT_EQ(huge.PhysicalAddr, 0u);
       },
       [](const PlxDeviceKey&) {
         // Offset 24 of the record is its 32-bit size, which is enough to tell the two requests
         // apart.
         return std::vector<Message>{Req(19).K().P(24, Le(0, 4)).S(ApiInvalidSize),
                                     Req(19).K().P(24, Le(32u << 20, 4)).S(ApiInsufficientResources)};
       }},
      {"map",
       [&] {
         sent = memory;
         EXPECT_EQ(PlxPci_PhysicalMemoryMap(&device_, &memory), ApiSuccess);
         // Stops the case before the memset below would write through a null pointer.
         ASSERT_NE(memory.UserAddr, 0u);
         // Filling all 8192 bytes shows that the mapping is writable over its full length, not
         // just present.
         std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(memory.UserAddr)), 0x5C, memory.Size);
       },
       [&](const PlxDeviceKey&) { return std::vector<Message>{Req(21).K().P(0, BytesOf(sent))}; }},
      {"unmap",
       [&] {
         // The message still carries the user address to be unmapped. Afterwards only that address
         // is cleared; the buffer itself stays allocated and can be mapped again.
         sent = memory;
         EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&device_, &memory), ApiSuccess);
         EXPECT_EQ(memory.UserAddr, 0u);
         EXPECT_NE(memory.PhysicalAddr, 0u);
       },
       [&](const PlxDeviceKey&) { return std::vector<Message>{Req(22).K().P(0, BytesOf(sent))}; }},
      {"unmap of a record that is not mapped: 523",
       [&] { EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&device_, &memory), ApiInvalidAddress); }, nullptr},
      {"map and unmap of records without an address or a size: 521",
       [&] {
         // Each copy breaks one field and leaves the shared record intact for the next case. Since
         // memory is unmapped at this point, the second copy gets a user address of 1, so that a
         // missing mapping cannot be the reason for its refusal.
         PlxPhysicalMemory noAddress = memory;
         noAddress.CpuPhysical = 0;
         EXPECT_EQ(PlxPci_PhysicalMemoryMap(&device_, &noAddress), ApiInvalidData);
         PlxPhysicalMemory noSize = memory;
         noSize.Size = 0;
         noSize.UserAddr = 1;
         EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&device_, &noSize), ApiInvalidData);
       },
       nullptr},
      {"free of a mapped record unmaps it first, then zeroes it",
       [&] {
         // Mapped once more so that the free has a mapping to remove. A buffer must not be
         // released while the process still has it mapped, so the layer sends the unmap first by
         // itself.
         EXPECT_EQ(PlxPci_PhysicalMemoryMap(&device_, &memory), ApiSuccess);
         sent = memory;
         EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device_, &memory), ApiSuccess);
         EXPECT_EQ(BytesOf(memory), Bytes(sizeof(memory), 0));
       },
       [&](const PlxDeviceKey&) {
         // By the time request 20 goes out the record has lost its user address, so the two
         // messages differ in that one field. The final zeroing comes after both.
         PlxPhysicalMemory unmapped = sent;
         unmapped.UserAddr = 0;
         return std::vector<Message>{Req(21).K(), Req(22).K().P(0, BytesOf(sent)), Req(20).K().P(0, BytesOf(unmapped))};
       }},
      {"free of a buffer the driver does not hold",
       [&] { EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device_, &memory), ApiInvalidData); },
       [](const PlxDeviceKey&) {
         // The preceding free zeroed the record, so this second free sends 32 zero bytes. The
         // layer lets it through and the driver refuses it.
         return std::vector<Message>{Req(20).K().P(0, Bytes(sizeof(PlxPhysicalMemory), 0)).S(ApiInvalidData)};
       }},
      {"common buffer properties, cached in the device object",
       [&] {
         // Request 23 carries no key. The device object must hold the same 32 bytes as the
         // caller's record, since the mapping cases below rely on that cached copy.
         EXPECT_EQ(PlxPci_CommonBufferProperties(&device_, &common), ApiSuccess);
         EXPECT_NE(common.PhysicalAddr, 0u);
         EXPECT_EQ(common.Size, 64u * 1024u);
         EXPECT_EQ(common.UserAddr, 0u);
         EXPECT_EQ(Bytes(device_.CommonBuffer, device_.CommonBuffer + 32), BytesOf(common));
       },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(23)}; }},
      {"common buffer map",
       [&] {
         // The first map stores the address in the device object's keeping; a repeated map hands
         // out the same address, so one request covers two calls.
         EXPECT_EQ(PlxPci_CommonBufferMap(&device_, &mapped), ApiSuccess);
         EXPECT_NE(mapped, nullptr);
         void* again = nullptr;
         EXPECT_EQ(PlxPci_CommonBufferMap(&device_, &again), ApiSuccess);  // no second request
         EXPECT_EQ(again, mapped);
       },
       [&](const PlxDeviceKey&) { return std::vector<Message>{Req(21).K().P(0, BytesOf(common))}; }},
      {"common buffer unmap",
       [&] {
         // Saved now, as the call sets `mapped` to null. The second unmap then finds nothing
         // mapped and ends in the layer.
         wasMapped = Address(mapped);
         EXPECT_EQ(PlxPci_CommonBufferUnmap(&device_, &mapped), ApiSuccess);
         EXPECT_EQ(mapped, nullptr);
         EXPECT_EQ(PlxPci_CommonBufferUnmap(&device_, &mapped), ApiInvalidAddress);
       },
       [&](const PlxDeviceKey&) {
         // Rebuilds the record that was sent: the buffer's properties as first read, plus the user
         // address of the mapping just removed.
         PlxPhysicalMemory record = common;
         record.UserAddr = wasMapped;
         return std::vector<Message>{Req(22).K().P(0, BytesOf(record))};
       }},
      {"common buffer map before its properties were read",
       [&] {
         // This device object has no cached properties, so the map must fetch them first: request
         // 23 comes before 21.
         EXPECT_EQ(PlxPci_CommonBufferMap(&other, &otherMapped), ApiSuccess);
         EXPECT_NE(otherMapped, nullptr);
         EXPECT_EQ(PlxPci_CommonBufferUnmap(&other, &otherMapped), ApiSuccess);
       },
       [&](const PlxDeviceKey&) {
         // These messages carry the second device's key, which is why it is given explicitly; the
         // default would be that of device_.
         return std::vector<Message>{Req(23), Req(21).K(other.Key), Req(22).K(other.Key)};
       }},
  });
  // The fixture closes only its own device, so this one has to be closed here.
  PlxPci_DeviceClose(&other);
}

TEST_F(PlxRequestTableTest, NotificationsAndDma) {
  // The preparations down to Run send requests of their own; they are made first so that they do
  // not count towards a case.
  ASSERT_EQ(PlxPci_DmaChannelOpen(&device_, 0, nullptr), ApiSuccess);
  // The driver knows a registration by this record's address, as request 47 shows, so the record
  // must stay in place until it is cancelled.
  PlxNotifyObject record{};
  const PlxInterruptSelect dmaDone{0, PlxIntrDmaDone(0), 0};
  ASSERT_EQ(PlxPci_NotificationRegisterFor(&device_, &dmaDone, &record), ApiSuccess);
  std::vector<uint8_t> host(4096, 1);
  PlxDmaTransferRecord user{};
  user.UserVa = Address(host.data());
  user.ByteCount = 256;
  // A physical buffer holding a pattern, for the block transfers.
  PlxPhysicalMemory buffer{};
  buffer.Size = 8192;
  ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device_, &buffer, 1), ApiSuccess);
  ASSERT_EQ(PlxPci_PhysicalMemoryMap(&device_, &buffer), ApiSuccess);
  uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffer.UserAddr));
  for (uint32_t i = 0; i < buffer.Size; ++i) data[i] = simtest::PatternByte(i, 5);
  // Declared outside the cases because the expectations read it after each run, and the last cases
  // reuse what the one before left in it.
  PlxDmaTransferRecord block{};
  PlxDmaChannelProperties properties = PlxDefaultDmaChannelProperties();
  // One byte is made to differ from the defaults, so that reading back untouched defaults would
  // not pass as a successful set.
  properties.bytes[0] = 0x5A;
  Run({
      {"notification status: the interrupts that set the event",
       [&] {
         // Time-out 0 means the layer adds no notification messages around the transfer. The
         // interrupt it causes is caught by the registration made above.
         ASSERT_EQ(PlxPci_DmaTransferUserBuffer(&device_, 0, &user, 0), ApiSuccess);
         // Filled with 7s to show that all three words are written, including those that end up 0.
         PlxInterruptSelect fired{7, 7, 7};
         EXPECT_EQ(PlxPci_NotificationStatus(&device_, &record, &fired), ApiSuccess);
         EXPECT_EQ(fired.word0, 0u);
         EXPECT_EQ(fired.bits, PlxIntrDmaDone(0));
         EXPECT_EQ(fired.word2, 0u);
         // Reading the status also clears it: the second call succeeds but reports no interrupt,
         // so a caller must keep the first answer.
         EXPECT_EQ(PlxPci_NotificationStatus(&device_, &record, &fired), ApiSuccess);
         EXPECT_EQ(fired.bits, 0u) << "told once";
       },
       [&](const PlxDeviceKey&) {
         return std::vector<Message>{Req(54, 0).P(0, BytesOf(user)), Req(47, Address(&record)),
                                     Req(47, Address(&record))};
       }},
      {"notification status of a record that is not valid: 513 before anything is sent",
       [&] {
         // Zeroed and therefore without a valid tag; the layer refuses it instead of handing the
         // driver an address it never registered.
         PlxNotifyObject none{};
         PlxInterruptSelect fired{};
         EXPECT_EQ(PlxPci_NotificationStatus(&device_, &none, &fired), ApiFailed);
       },
       nullptr},
      {"DMA channel properties set and read",
       [&] {
         // Channel 1 was not opened in this test, so properties do not need an open channel.
         // Channel 4 is sent and refused by the driver, unlike the block transfer with a time-out
         // at the end of the table.
         EXPECT_EQ(PlxPci_DmaSetProperties(&device_, 1, &properties), ApiSuccess);
         PlxDmaChannelProperties got{};
         EXPECT_EQ(PlxPci_DmaGetProperties(&device_, 1, &got), ApiSuccess);
         EXPECT_EQ(BytesOf(got), BytesOf(properties));
         EXPECT_EQ(PlxPci_DmaGetProperties(&device_, 4, &got), ApiDmaChannelInvalid);
       },
       [&](const PlxDeviceKey&) {
         return std::vector<Message>{Req(50, 1).P(0, BytesOf(properties)), Req(49, 1), Req(49, 4).S(ApiDmaChannelInvalid)};
       }},
      {"block transfer from a physical buffer to the card, with completion",
       [&] {
         block = PlxDmaTransferRecord{};
         // Starting 256 bytes into the buffer shows that an address inside it is accepted; the
         // comparison below therefore starts at data + 256.
         block.PciAddr = buffer.PhysicalAddr + 256;
         block.LocalAddr = 0x200000;
         block.ByteCount = 4096;
         block.Direction = 0;
         EXPECT_EQ(PlxPci_DmaTransferBlock(&device_, 0, &block, 1000), ApiSuccess);
         std::vector<uint8_t> card(4096);
         ASSERT_TRUE(qmcard::ReadCardMemory(0, 0x200000, card.data(), card.size()));
         EXPECT_EQ(card, Bytes(data + 256, data + 256 + 4096));
       },
       [&](const PlxDeviceKey&) {
         // A time-out makes the layer wait for completion: it registers for the channel's done
         // interrupt with request 44, sends the transfer, then cancels with 45. Value 0 of the
         // outer two is left open, because the test cannot know the address of the layer's own
         // record.
         return std::vector<Message>{Req(44).Any(0).P(0, BytesOf(dmaDone)), Req(53, 0).P(0, BytesOf(block)),
                                     Req(45).Any(0)};
       }},
      {"block transfer from the card into a physical buffer",
       [&] {
         // A second pattern, different from the one already in the buffer, so that stale buffer
         // contents cannot pass for transferred data.
         std::vector<uint8_t> card(1024);
         for (size_t i = 0; i < card.size(); ++i) card[i] = simtest::PatternByte(i, 9);
         ASSERT_TRUE(qmcard::WriteCardMemory(0, 0x300000, card.data(), card.size()));
         block = PlxDmaTransferRecord{};
         block.PciAddr = buffer.PhysicalAddr;
         block.LocalAddr = 0x300000;
         block.ByteCount = 1024;
         block.Direction = 1;
         // One request and nothing around it. The data can be compared at once because the
         // simulated driver has finished the copy when the call returns.
         EXPECT_EQ(PlxPci_DmaTransferBlock(&device_, 0, &block, 0), ApiSuccess);  // no completion wait
         EXPECT_EQ(Bytes(data, data + 1024), card);
       },
       [&](const PlxDeviceKey&) { return std::vector<Message>{Req(53, 0).P(0, BytesOf(block))}; }},
      {"block transfer to a bus address the driver does not hold",
       [&] {
         // Reuses the previous block with only its bus address changed, to one outside the
         // allocated buffer.
         block.PciAddr = 0x1000;
         EXPECT_EQ(PlxPci_DmaTransferBlock(&device_, 0, &block, 1000), ApiInvalidAddress);
       },
       [&](const PlxDeviceKey&) {
         // The cancel must follow the failed transfer as well; without it the registration would
         // outlive the layer's record. Offset 8 of the transfer record is the bus address.
         return std::vector<Message>{Req(44).Any(0), Req(53, 0).P(8, Le(0x1000, 8)).S(ApiInvalidAddress), Req(45).Any(0)};
       }},
      {"block transfer with a time-out on channel 4: 535 before anything is sent",
       [&] { EXPECT_EQ(PlxPci_DmaTransferBlock(&device_, 4, &block, 1000), ApiDmaChannelInvalid); }, nullptr},
  });
  // Cancelled while both the device and the local record still exist; the record goes out of scope
  // right after.
  PlxPci_NotificationCancel(&device_, &record);
}

TEST_F(PlxRequestTableTest, PerformanceCountersAndThroughput) {
  ASSERT_EQ(PlxPci_DmaChannelOpen(&device_, 0, nullptr), ApiSuccess);
  std::vector<uint8_t> host(4096, 1);
  // Moves bytes through channel 0 to give the counters something to count. Direction 0 is a read
  // by the card, 1 a write. A failed assertion leaves only this lambda.
  const auto transfer = [&](uint32_t bytes, uint8_t direction) {
    PlxDmaTransferRecord r{};
    r.UserVa = Address(host.data());
    r.ByteCount = bytes;
    r.Direction = direction;
    ASSERT_EQ(PlxPci_DmaTransferUserBuffer(&device_, 0, &r, 0), ApiSuccess);
  };
  // Kept through the whole table: each successful read moves its current values to the previous
  // ones, so the cases depend on each other's reads.
  PlxPerfProperties counters{};
  std::vector<uint32_t> firstIngress, firstEgress;
  // Stands for n user-buffer transfers on channel 0. Their records are not compared here, as only
  // the number and order of messages matter.
  const auto dma = [](int n) {
    std::vector<Message> m;
    for (int i = 0; i < n; ++i) m.push_back(Req(54));
    return m;
  };
  // Puts the transfers' messages in front of the counter request, in the order the case caused
  // them.
  const auto join = [](std::vector<Message> a, const std::vector<Message>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Run({
      {"set up a counter record",
       [&] {
         // The link width and speed are filled in here and are needed later to work out
         // utilisation, which the statistics take from the record alone.
         std::memset(&counters, 0xEE, sizeof(counters));
         EXPECT_EQ(PlxPci_PerformanceInitializeProperties(&device_, &counters), ApiSuccess);
         EXPECT_EQ(counters.IsValidTag, PLX_TAG_VALID);
         EXPECT_EQ(counters.PortNumber, 0);
         EXPECT_EQ(counters.LinkWidth, 1);
         EXPECT_EQ(counters.LinkSpeed, 1);
       },
       [&](const PlxDeviceKey&) { return std::vector<Message>{Req(56, Address(&counters)).K()}; }},
      {"start and reset",
       [&] {
         // Started before the reset, so that counting runs from zero values when the next case
         // makes its transfers.
         EXPECT_EQ(PlxPci_PerformanceMonitorControl(&device_, PLX_PERF_CMD_START), ApiSuccess);
         EXPECT_EQ(PlxPci_PerformanceResetCounters(&device_, &counters, 1), ApiSuccess);
         for (int i = 0; i < PLX_PERF_COUNTERS; ++i) {
           EXPECT_EQ(counters.Ingress[i], 0u);
           EXPECT_EQ(counters.PrevEgress[i], 0u);
         }
       },
       [&](const PlxDeviceKey&) {
         return std::vector<Message>{Req(57, PLX_PERF_CMD_START).K(), Req(58, Address(&counters), 1).K()};
       }},
      {"counters of a read of 4,096 bytes and a write of 1,000",
       [&] {
         transfer(4096, 0);  // the card reads: 8 requests, 32 completions
         transfer(1000, 1);  // the card writes: 8 posted writes
         EXPECT_EQ(PlxPci_PerformanceGetCounters(&device_, &counters, 1), ApiSuccess);
         // With 128-byte payloads the 4096 bytes arrive in 32 completions of 1024 words in all.
         // The 16 at the end are acknowledgements, one for each of the 8 read requests and 8
         // writes.
         const uint32_t ingress[PLX_PERF_COUNTERS] = {0, 0, 0, 0, 32, 1024, 16};
         // The read goes out as 8 requests of 512 bytes. The 1000 bytes make 250 words in 8
         // writes, seven of 128 bytes and one of 104. The 32 at the end acknowledge the
         // completions.
         const uint32_t egress[PLX_PERF_COUNTERS] = {8, 250, 8, 0, 0, 0, 32};
         EXPECT_EQ(std::vector<uint32_t>(counters.Ingress, counters.Ingress + PLX_PERF_COUNTERS),
                   std::vector<uint32_t>(ingress, ingress + PLX_PERF_COUNTERS));
         EXPECT_EQ(std::vector<uint32_t>(counters.Egress, counters.Egress + PLX_PERF_COUNTERS),
                   std::vector<uint32_t>(egress, egress + PLX_PERF_COUNTERS));
         // Kept for the next case, which checks that these become the previous values.
         firstIngress.assign(counters.Ingress, counters.Ingress + PLX_PERF_COUNTERS);
         firstEgress.assign(counters.Egress, counters.Egress + PLX_PERF_COUNTERS);
       },
       [&](const PlxDeviceKey&) { return join(dma(2), {Req(59, Address(&counters), 1).K()}); }},
      {"a second read keeps the first as the previous values; the throughput between them",
       [&] {
         transfer(512, 1);  // 4 posted writes of 128 words in all
         EXPECT_EQ(PlxPci_PerformanceGetCounters(&device_, &counters, 1), ApiSuccess);
         EXPECT_EQ(std::vector<uint32_t>(counters.PrevIngress, counters.PrevIngress + PLX_PERF_COUNTERS), firstIngress);
         EXPECT_EQ(std::vector<uint32_t>(counters.PrevEgress, counters.PrevEgress + PLX_PERF_COUNTERS), firstEgress);
         PlxPerfStatistics stats{};
         // The interval is in milliseconds. 512 payload bytes plus 20 bytes for each of 4 packets
         // make 592 bytes in 0.1 s, hence 5920 bytes per second, of which 5120 are payload.
         EXPECT_EQ(PlxPci_PerformanceCalcStatistics(&counters, &stats, 100), ApiSuccess);
         EXPECT_EQ(stats.Egress.PayloadBytes, 512u);
         EXPECT_EQ(stats.Egress.TotalBytes, 512u + 4 * 20);
         EXPECT_DOUBLE_EQ(stats.Egress.TotalByteRate, 5920.0);
         EXPECT_DOUBLE_EQ(stats.Egress.PayloadByteRate, 5120.0);
         // One lane at speed 1 carries 250e6 bytes per second, and the share is given in percent.
         EXPECT_DOUBLE_EQ(stats.Egress.LinkUtilization, 5920.0 / 250e6 * 100.0);
         EXPECT_EQ(stats.Ingress.PayloadBytes, 0u);
         // Four writes bring back four acknowledgements of 8 bytes: 32 bytes in 0.1 s are 320 per
         // second, with no payload.
         EXPECT_EQ(stats.Ingress.TotalBytes, 4u * 8);  // the acknowledgements
         EXPECT_DOUBLE_EQ(stats.Ingress.TotalByteRate, 320.0);
       },
       [&](const PlxDeviceKey&) { return join(dma(1), {Req(59, Address(&counters), 1).K()}); }},
      {"throughput over no time: 521",
       [&] {
         // The rates divide by the interval, so 0 is refused instead of giving infinities.
         PlxPerfStatistics stats{};
         EXPECT_EQ(PlxPci_PerformanceCalcStatistics(&counters, &stats, 0), ApiInvalidData);
       },
       nullptr},
      {"stop; commands and records the driver refuses",
       [&] {
         EXPECT_EQ(PlxPci_PerformanceMonitorControl(&device_, PLX_PERF_CMD_STOP), ApiSuccess);
         EXPECT_EQ(PlxPci_PerformanceMonitorControl(&device_, 7), ApiInvalidData);
         // Zeroed and never set up, so it has no valid tag. That is left for the driver to find,
         // whereas a null pointer ends in the layer without a message.
         PlxPerfProperties fresh{};
         EXPECT_EQ(PlxPci_PerformanceGetCounters(&device_, &fresh, 1), ApiInvalidData);
         EXPECT_EQ(PlxPci_PerformanceGetCounters(&device_, nullptr, 1), ApiNullParam);
       },
       [&](const PlxDeviceKey&) {
         // The address of the fresh record is not compared, as that record is local to the run and
         // gone by now.
         return std::vector<Message>{Req(57, PLX_PERF_CMD_STOP).K(), Req(57, 7).K().S(ApiInvalidData),
                                     Req(59, 0, 1).Any(0).K().S(ApiInvalidData)};
       }},
      {"a stopped monitor counts nothing",
       [&] {
         // The transfer itself still works. As nothing was counted since the last successful read,
         // the new values must equal the ones that read left behind.
         transfer(512, 1);
         EXPECT_EQ(PlxPci_PerformanceGetCounters(&device_, &counters, 1), ApiSuccess);
         EXPECT_EQ(std::vector<uint32_t>(counters.Egress, counters.Egress + PLX_PERF_COUNTERS),
                   std::vector<uint32_t>(counters.PrevEgress, counters.PrevEgress + PLX_PERF_COUNTERS));
       },
       [&](const PlxDeviceKey&) { return join(dma(1), {Req(59, Address(&counters), 1).K()}); }},
  });
}

// Needs no device or driver: the statistics are computed from the record alone, and a zeroed
// record without a valid tag is accepted.
TEST(PlxPerformanceStatistics, CountersWrapAndAnUnknownLinkHasNoUtilisation) {
  PlxPerfProperties c{};
  c.LinkWidth = 4;
  c.LinkSpeed = 2;  // 4 x 500 MB/s
  // The difference is taken modulo 2^32: 0x10 minus 0xFFFFFFF0 is 0x20, so one wrap between two
  // reads does no harm.
  c.PrevEgress[PLX_PERF_POSTED_TLPS] = 0xFFFFFFF0u;
  c.Egress[PLX_PERF_POSTED_TLPS] = 0x10;  // 32 TLPs across the wrap
  c.PrevEgress[PLX_PERF_POSTED_DW] = 0xFFFFFF00u;
  // 0x700 minus 0xFFFFFF00 is 0x800 words, or 0x2000 bytes, again across the wrap.
  c.Egress[PLX_PERF_POSTED_DW] = 0x700;  // 0x800 words
  c.Ingress[PLX_PERF_DLLPS] = 32;
  PlxPerfStatistics s{};
  ASSERT_EQ(PlxPci_PerformanceCalcStatistics(&c, &s, 1000), ApiSuccess);
  EXPECT_EQ(s.Egress.PayloadBytes, 0x2000u);
  EXPECT_EQ(s.Egress.TotalBytes, 0x2000u + 32 * 20);
  // 8192 payload bytes and 640 bytes of packet overhead in one second, against four lanes of 500e6
  // bytes per second.
  EXPECT_DOUBLE_EQ(s.Egress.LinkUtilization, (0x2000 + 32 * 20) / 2e9 * 100.0);
  EXPECT_EQ(s.Ingress.TotalBytes, 32u * 8);
  // With no known speed there is no capacity to divide by: utilisation becomes 0, but the call
  // still succeeds.
  c.LinkSpeed = 0;
  ASSERT_EQ(PlxPci_PerformanceCalcStatistics(&c, &s, 1000), ApiSuccess);
  EXPECT_EQ(s.Egress.LinkUtilization, 0.0);
  EXPECT_EQ(PlxPci_PerformanceCalcStatistics(nullptr, &s, 1000), ApiNullParam);
}

TEST_F(PlxRequestTableTest, MultiHostProperties) {
  PlxMultiHostProperties properties;
  Run({
      {"properties: a bridge in standard mode",
       [&] {
         // Filled first because several expected values are 0 and would otherwise pass if left
         // unwritten.
         std::memset(&properties, 0xEE, sizeof(properties));
         EXPECT_EQ(PlxPci_MH_GetProperties(&device_, &properties), ApiSuccess);
         EXPECT_EQ(properties.SwitchMode, 0);
         EXPECT_EQ(properties.VS_EnabledMask, 1);
         EXPECT_EQ(properties.VS_DownstreamPorts[0], 0u);
         EXPECT_EQ(properties.bIsMgmtPort, 0);
       },
       [](const PlxDeviceKey&) { return std::vector<Message>{Req(60).K()}; }},
      {"migrating downstream ports: two 16-bit numbers, the ports and the flag",
       [&] { EXPECT_EQ(PlxPci_MH_MigrateDsPorts(&device_, 1, 2, 0xF0, 1), ApiUnsupportedFunction); },
       [](const PlxDeviceKey&) {
         // The first two arguments share one value, 1 in the low half and 2 in the high half,
         // which gives 0x00020001. The port mask and the flag take the other two values.
         return std::vector<Message>{Req(61, 0x00020001, 0xF0, 1).K().S(ApiUnsupportedFunction)};
       }},
  });
}

TEST_F(PlxRequestTableTest, TheServiceDriverIsFlagged) {
  // A copy: the change takes effect with SetCard. Both the card's row and the presence of that
  // driver have to be set before the card is opened, as the open picks the driver.
  qmcard::CardRecord card = qmcard::GetCard(0);
  card.servingRow = 21;  // "PlxSvc"
  qmcard::SetCard(0, card);
  qmcard::SetDriverRowPresent(21, true);
  PlxDeviceObject service;
  OpenCard(&service);
  // Confirms that the open really went through row 21; otherwise the flag below would be checked
  // on the wrong driver.
  EXPECT_EQ(service.Key.ApiIndex, 21);
  PlxDriverProperties driver;
  EXPECT_EQ(PlxPci_DriverProperties(&service, &driver), ApiSuccess);
  EXPECT_STREQ(driver.Name, "PlxSvc");
  EXPECT_EQ(driver.bIsServiceDriver, 1);
  // device_ was opened separately by the fixture and is closed there; this one is the test's own.
  PlxPci_DeviceClose(&service);
}

// ---------------------------------------------------------------- debug log

class PlxDebugLogTest : public ::testing::Test {
 protected:
  // Works in a fresh directory, because the log goes to the current one. The process number keeps
  // parallel test processes apart, and removing the directory first clears what an aborted run
  // with the same number may have left.
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("qm-plxlog-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "elsewhere");
    std::filesystem::current_path(dir_);
  }
  // Goes back first, so that the process is not left standing in a directory that is being
  // removed, then deletes everything the test made.
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
  }
  // A file that cannot be opened gives an empty string, so a missing log shows up as a failed
  // comparison rather than an error of its own.
  static std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::filesystem::path saved_, dir_;
};

TEST_F(PlxDebugLogTest, AppendsOneLinePerCallInTheCurrentDirectory) {
  // This format has no line end and the next one has; the log must show exactly one after each, so
  // the writer adds it only where it is missing.
  PlxApiDebugLog("card %d: %s", 3, "ready");
  PlxApiDebugLog("status %u\n", 512u);
  EXPECT_EQ(Contents(dir_ / "PlxApi.Log"), "card 3: ready\nstatus 512\n");
  // Longer than the line limit: the text is cut to PLX_DEBUG_LINE_MAX characters and the line end
  // is added on top, so the next entry would still start on its own line.
  const std::string longLine(3000, 'x');
  PlxApiDebugLog("%s", longLine.c_str());
  EXPECT_EQ(Contents(dir_ / "PlxApi.Log"),
            "card 3: ready\nstatus 512\n" + std::string(PLX_DEBUG_LINE_MAX, 'x') + "\n");
}

TEST_F(PlxDebugLogTest, NeverWritesThroughALinkOrIntoSomethingElse) {
  const auto target = dir_ / "elsewhere" / "target";
  // The temporary stream closes at the end of the statement, so the character is in the file
  // before the link is made.
  std::ofstream(target).put('t');
  // The log's name now leads to a file elsewhere. The call must leave that file's single character
  // as it is.
  std::filesystem::create_symlink(target, dir_ / "PlxApi.Log");
  PlxApiDebugLog("through a link %d", 1);
  EXPECT_EQ(Contents(target), "t") << "the link was followed";
  // Removes the link itself, not its target, and frees the name for the next kind of entry.
  std::filesystem::remove(dir_ / "PlxApi.Log");
  std::filesystem::create_directory(dir_ / "PlxApi.Log");
  PlxApiDebugLog("into a directory %d", 2);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "PlxApi.Log"));
  // Also rules out that the writer placed a file inside the directory instead.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "PlxApi.Log"));
  std::filesystem::remove(dir_ / "PlxApi.Log");
  // Opening a pipe for writing normally blocks until a reader appears, and here none ever does, so
  // a writer that waited would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "PlxApi.Log").c_str(), 0600), 0);
  PlxApiDebugLog("into a pipe %d", 3);  // returns at once; nothing waits for a reader
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "PlxApi.Log"));
}

}  // namespace
