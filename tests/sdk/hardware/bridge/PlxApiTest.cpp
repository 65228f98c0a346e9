// The PLX API layer against the simulated driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/hardware/PlxApi.h"
#include "tests/sdk/hardware/bridge/PlxApiFixture.h"

namespace {

using simtest::PlxApiTest;

// Checks the PLX API layer from its fixed data (driver names, device paths, record layouts,
// control codes) up to live calls on a simulated card. Most of the live tests find and open a
// device first, then send requests and close it, because requests on an object that is not open
// are refused. The simulated driver's request log tells whether a call reached the driver or was
// answered in the layer itself. The qmcard setters change the simulated machine between calls, so
// each must run before the call it is meant to affect.
TEST(PlxApiLayout, DriverNameTableInSearchOrder) {
  const char* expected[] = {"QM8K",   "QM1KPLAY", "QM1KIO",  "RK310",   "QM8KPRO", "QM3KIO",  "RK320",  "QM4KIO",
                            "QM4KPLAY", "QM4KCG", "QM4KASI", "QM4600",  "QM4700",  "QM4710",  "QM4800", "QM4810",
                            "QM4322", "Plx9030",  "Plx9054", "Plx8311", "PlxDma",  "PlxSvc",  "0"};
  for (int i = 0; i <= PLX_DRIVER_COUNT; ++i) EXPECT_STREQ(PlxDriverNames[i], expected[i]) << i;
}

TEST(PlxApiLayout, DevicePaths) {
  // The row picks the driver name and the instance is appended after a dash. PlxSvc in row 21 is
  // the exception: its path carries no instance, so the 5 leaves no trace.
  struct Case {
    int row, instance;
    const char* path;
  } cases[] = {{19, 0, "\\\\.\\Plx8311_v631-0"},
               {19, 3, "\\\\.\\Plx8311_v631-3"},
               {0, 0, "\\\\.\\QM8K_v631-0"},
               {21, 5, "\\\\.\\PlxSvc_v631"}};
  for (const Case& c : cases) {
    char path[64];
    ASSERT_TRUE(PlxBuildDevicePath(c.row, c.instance, path, sizeof(path)));
    EXPECT_STREQ(path, c.path);
  }
  char path[64];
  EXPECT_FALSE(PlxBuildDevicePath(22, 0, path, sizeof(path)));  // the end marker is no driver
}

TEST(PlxApiLayout, RecordsAreByteExact) {
  EXPECT_EQ(sizeof(PlxDeviceKey), 36u);
  EXPECT_EQ(sizeof(PlxDeviceObject), 360u);
  EXPECT_EQ(sizeof(PlxRequestMessage), 136u);
  // The three values sit eight bytes apart and the parameter area follows at 64, which leaves 72
  // of the 136 bytes for it.
  EXPECT_EQ(offsetof(PlxRequestMessage, value[0]), 40u);
  EXPECT_EQ(offsetof(PlxRequestMessage, value[1]), 48u);
  EXPECT_EQ(offsetof(PlxRequestMessage, value[2]), 56u);
  EXPECT_EQ(offsetof(PlxRequestMessage, u), 64u);
  EXPECT_EQ(sizeof(PlxNotifyObject), 24u);
  EXPECT_EQ(offsetof(PlxNotifyObject, hEvent), 16u);
  EXPECT_EQ(sizeof(PlxInterruptSelect), 12u);
  EXPECT_EQ(sizeof(PlxDmaTransferRecord), 48u);
  EXPECT_EQ(offsetof(PlxDmaTransferRecord, LocalAddr), 32u);
  EXPECT_EQ(offsetof(PlxDmaTransferRecord, ByteCount), 36u);
  EXPECT_EQ(offsetof(PlxDmaTransferRecord, Direction), 40u);
  // The 48 bytes from 240 to 288 hold one eight-byte address for each of the six BARs, and the
  // reference counts start right behind them.
  EXPECT_EQ(offsetof(PlxDeviceObject, PciBarVa), 240u);
  EXPECT_EQ(offsetof(PlxDeviceObject, BarMapRef), 288u);
  PlxDmaChannelProperties p = PlxDefaultDmaChannelProperties();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(p.bytes[i], i == 8 ? 0x07 : i == 10 ? 0x02 : 0x00) << i;
}

TEST(PlxApiLayout, ControlCodesAndStatusValues) {
  EXPECT_EQ(PlxIoctlCode(0), 0x222000u);
  // Each code is 0x222000 plus four times the request number: 0x22201C is request 7, 0x222068 is
  // 26 and 0x2220D8 is 54.
  EXPECT_EQ(PlxIoctlCode(PLX_IOCTL_DEVICE_FIND), 0x22201Cu);
  EXPECT_EQ(PlxIoctlCode(PLX_IOCTL_PCI_BAR_SPACE_READ), 0x222068u);
  EXPECT_EQ(PlxIoctlCode(PLX_IOCTL_DMA_TRANSFER_USER_BUFFER), 0x2220D8u);
  EXPECT_EQ(PlxIoctlCode(PLX_IOCTL_DMA_CHANNEL_CLOSE), 0x2220DCu);
  // Success is 512, not zero, so a status has to be compared with ApiSuccess and cannot be tested
  // as a truth value.
  EXPECT_EQ(ApiSuccess, 512u);
  EXPECT_EQ(ApiInvalidDriverVersion, 519u);
  EXPECT_EQ(ApiWaitTimeout, 532u);
  EXPECT_EQ(ApiDmaChannelBusy, 538u);
}

TEST_F(PlxApiTest, FindNumbersDevicesAcrossDriversInTableOrder) {
  // Card 0 served by QM8K (row 0, no match for our search), card 1 by Plx8311.
  qmcard::SetCardCount(2);
  // Card 0 gets another device ID and moves to driver row 0, so a search with CardKey() passes
  // over it while one with AnyKey() still finds it.
  qmcard::CardRecord other = qmcard::GetCard(0);
  other.deviceId = 0x1234;
  other.servingRow = 0;
  qmcard::SetCard(0, other);
  qmcard::SetDriverRowPresent(0, true);
  PlxDeviceKey key = CardKey();
  ASSERT_EQ(PlxPci_DeviceFind(&key, 0), ApiSuccess);
  EXPECT_EQ(key.ApiIndex, 19);
  EXPECT_EQ(key.IsValidTag, PLX_TAG_VALID);
  EXPECT_EQ(key.bus, qmcard::GetCard(1).bus);
  EXPECT_EQ(key.PlxChip, 0x8311);
  // The number is 0 although this is the machine's second card, as it is the only one served by
  // row 19.
  EXPECT_EQ(key.DeviceNumber, 0);
  PlxDeviceKey second = CardKey();
  // Only one card matches this key, so index 1 runs past the last match.
  EXPECT_EQ(PlxPci_DeviceFind(&second, 1), ApiInvalidDeviceInfo);
  // The index counts matches of the earlier drivers first.
  PlxDeviceKey any = AnyKey();
  // Row 0 uses up index 0 with its single card, so index 1 falls to row 19.
  ASSERT_EQ(PlxPci_DeviceFind(&any, 1), ApiSuccess);
  EXPECT_EQ(any.ApiIndex, 19);
  PlxDeviceKey first = AnyKey();
  ASSERT_EQ(PlxPci_DeviceFind(&first, 0), ApiSuccess);
  EXPECT_EQ(first.ApiIndex, 0);
  EXPECT_EQ(first.DeviceId, 0x1234);
}

TEST_F(PlxApiTest, FindWithoutDriversOrWithoutMatch) {
  PlxDeviceKey key = CardKey();
  qmcard::SetCardCount(0);
  EXPECT_EQ(PlxPci_DeviceFind(&key, 0), ApiInvalidDeviceInfo);  // a driver opened, nothing matched
  // With row 19 gone no driver is left to open, and the status changes from "no such device" to
  // "no driver".
  qmcard::SetDriverRowPresent(19, false);
  key = CardKey();
  EXPECT_EQ(PlxPci_DeviceFind(&key, 0), ApiNoActiveDriver);
  EXPECT_EQ(PlxPci_DeviceFind(nullptr, 0), ApiNullParam);
}

TEST_F(PlxApiTest, OpenChecksTheExactDriverVersion) {
  PlxDeviceObject device;
  OpenCard(&device);
  uint8_t major, minor, revision;
  EXPECT_EQ(PlxPci_DriverVersion(&device, &major, &minor, &revision), ApiSuccess);
  EXPECT_EQ(major, 6);
  EXPECT_EQ(minor, 3);
  EXPECT_EQ(revision, 1);
  // An open object cannot be opened again and stays open.
  PlxDeviceKey key = device.Key;
  PlxDeviceObject copy = device;
  EXPECT_EQ(PlxPci_DeviceOpen(&key, &device), ApiInvalidDeviceInfo);
  EXPECT_EQ(std::memcmp(&copy, &device, sizeof(device)), 0);
  EXPECT_EQ(PlxPci_DeviceClose(&device), ApiSuccess);
  // Closing invalidates the tag of the object and that of the key inside it, and a second close is
  // then refused.
  EXPECT_EQ(device.IsValidTag, PLX_TAG_INVALID);
  EXPECT_EQ(device.Key.IsValidTag, PLX_TAG_INVALID);
  EXPECT_EQ(PlxPci_DeviceClose(&device), ApiInvalidDeviceInfo);

  // Versions are packed as major, minor and revision bytes, so the accepted 6.3.1 is 0x060301. The
  // three values here miss it by a lower revision, a higher revision and another major number.
  for (uint32_t version : {0x060300u, 0x060302u, 0x070301u}) {
    qmcard::SetDriverVersion(version);
    size_t handles = qmwin::OpenHandleCount();
    PlxDeviceObject d;
    // The object is cleared first because open refuses one whose tag already marks it as open, and
    // stack leftovers could hold that value.
    std::memset(&d, 0, sizeof(d));
    PlxDeviceKey k = CardKey();
    EXPECT_EQ(PlxPci_DeviceOpen(&k, &d), ApiInvalidDriverVersion) << std::hex << version;
    EXPECT_EQ(d.IsValidTag, PLX_TAG_INVALID);
    EXPECT_EQ(qmwin::OpenHandleCount(), handles);  // nothing left open
  }
}

TEST_F(PlxApiTest, RequestsNeedAnOpenDevice) {
  PlxDeviceObject device;
  std::memset(&device, 0, sizeof(device));
  PLX_STATUS status = 0;
  // The read returns the register value itself, so failure shows as all ones. A register could
  // also hold that value, which is why the status is what tells them apart.
  EXPECT_EQ(PlxPci_PlxRegisterRead(&device, 0x6C, &status), 0xFFFFFFFFu);
  EXPECT_EQ(status, ApiInvalidDeviceInfo);
  EXPECT_EQ(PlxPci_DeviceReset(&device), ApiInvalidDeviceInfo);
  EXPECT_EQ(PlxPci_DmaChannelOpen(&device, 0, nullptr), ApiInvalidDeviceInfo);
  EXPECT_EQ(PlxPci_DeviceReset(nullptr), ApiNullParam);
}

TEST_F(PlxApiTest, BarMapIsReferenceCounted) {
  PlxDeviceObject device;
  OpenCard(&device);
  // Taken after the open, so the requests that opening sends are not counted below.
  uint64_t before = NextSequence();
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(PlxPci_PciBarMap(&device, 2, &a), ApiSuccess);
  ASSERT_EQ(PlxPci_PciBarMap(&device, 2, &b), ApiSuccess);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(device.BarMapRef[2], 2);
  // Counts the logged requests with number n since the mark; 9 is the BAR map and 10 the unmap.
  auto count = [&](uint32_t n) {
    int k = 0;
    for (const auto& e : RequestsSince(before)) k += e.request == n ? 1 : 0;
    return k;
  };
  // The second map returned the stored address and only raised the count, so the driver saw one
  // request.
  EXPECT_EQ(count(9), 1);
  // Unmapping clears the caller's pointer each time, but the driver is asked only when the count
  // drops from 1 to 0.
  ASSERT_EQ(PlxPci_PciBarUnmap(&device, &a), ApiSuccess);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(count(10), 0);
  ASSERT_EQ(PlxPci_PciBarUnmap(&device, &b), ApiSuccess);
  EXPECT_EQ(count(10), 1);
  EXPECT_EQ(device.PciBarVa[2], 0u);
  void* none = nullptr;
  EXPECT_EQ(PlxPci_PciBarUnmap(&device, &none), ApiInvalidAddress);
  int x = 0;
  // An address that belongs to no mapped BAR is refused just like a null one.
  void* stranger = &x;
  EXPECT_EQ(PlxPci_PciBarUnmap(&device, &stranger), ApiInvalidAddress);
  // Valid BAR indexes are 0 to 5, so 6 is the first one out of range.
  EXPECT_EQ(PlxPci_PciBarMap(&device, 6, &a), ApiInvalidIndex);
  uint32_t v = 0;
  EXPECT_EQ(PlxPci_PciBarSpaceRead(&device, 6, 0, &v, 4, 2, 0), ApiInvalidIndex);
  EXPECT_EQ(PlxPci_PciBarSpaceWrite(&device, 6, 0, &v, 4, 2, 0), ApiInvalidIndex);
  PlxPci_DeviceClose(&device);
}

TEST_F(PlxApiTest, BarSpaceReachesTheFpgaRegistersOnly) {
  PlxDeviceObject device;
  OpenCard(&device);
  uint32_t v = 0;
  ASSERT_EQ(PlxPci_PciBarSpaceRead(&device, 3, 28, &v, 4, 2, 0), ApiSuccess);
  EXPECT_EQ(v, 0x5100u);  // board ID
  qmcard::SetBoardId(0, 0x5110);
  // The changed ID shows on the next read, so the value comes from the card each time and not from
  // a copy.
  ASSERT_EQ(PlxPci_PciBarSpaceRead(&device, 3, 28, &v, 4, 2, 0), ApiSuccess);
  EXPECT_EQ(v, 0x5110u);
  ASSERT_EQ(PlxPci_PciBarSpaceRead(&device, 3, 240, &v, 4, 2, 0), ApiSuccess);
  EXPECT_EQ(v, 0x50103u);  // FPGA version
  uint32_t w = 0x55AA55AA;
  ASSERT_EQ(PlxPci_PciBarSpaceWrite(&device, 3, 80, &w, 4, 2, 0), ApiSuccess);
  EXPECT_EQ(qmcard::ReadFpgaRegister(0, 80), 0x55AA55AAu);
  // Each entry breaks one rule: a BAR other than 3, an offset that is no multiple of 4, an offset
  // just past the window, and a count of 2 where 4 is needed.
  struct Bad {
    uint8_t bar;
    uint32_t offset, count;
  } bad[] = {{2, 80, 4}, {3, 82, 4}, {3, qmcard::kFpgaWindowBytes, 4}, {3, 80, 2}};
  for (const Bad& b : bad) {
    EXPECT_NE(PlxPci_PciBarSpaceRead(&device, b.bar, b.offset, &v, b.count, 2, 0), ApiSuccess) << b.offset;
  }
  // The request carries BAR, access type and flag in values 0-2, the rest in the parameter area.
  auto log = qmcard::RequestLog();
  ASSERT_FALSE(log.empty());
  PlxPci_PciBarSpaceRead(&device, 3, 240, &v, 4, 2, 0);
  // The log is fetched again because the copy taken before the read does not contain it.
  log = qmcard::RequestLog();
  EXPECT_EQ(log.back().request, 26u);
  EXPECT_EQ(log.back().value[0], 3u);
  EXPECT_EQ(log.back().value[1], 2u);
  EXPECT_EQ(log.back().value[2], 0u);
  EXPECT_EQ(log.back().address, 240u);
  PlxPci_DeviceClose(&device);
}

TEST_F(PlxApiTest, DmaTransferChecksChannelBeforeSending) {
  PlxDeviceObject device;
  OpenCard(&device);
  std::vector<uint8_t> buffer(64);
  PlxDmaTransferRecord record{};
  record.UserVa = reinterpret_cast<uintptr_t>(buffer.data());
  record.ByteCount = 64;
  uint64_t before = NextSequence();
  // Channel 4 is turned down inside the layer, and the empty log on the next line proves that no
  // request went out.
  EXPECT_EQ(PlxPci_DmaTransferUserBuffer(&device, 4, &record, 1000), ApiDmaChannelInvalid);
  EXPECT_TRUE(RequestsSince(before).empty());
  ASSERT_EQ(PlxPci_DmaChannelOpen(&device, 0, nullptr), ApiSuccess);
  // Without a time-out the request is sent and its status returned at once.
  EXPECT_EQ(PlxPci_DmaTransferUserBuffer(&device, 0, &record, 0), ApiSuccess);
  // Out of the card's memory.
  record.LocalAddr = qmcard::kSdramBytes - 32;
  // The transfer starts 32 bytes before the end of the memory and is 64 bytes long, so its second
  // half would lie outside.
  EXPECT_NE(PlxPci_DmaTransferUserBuffer(&device, 0, &record, 1000), ApiSuccess);
  PlxPci_DeviceClose(&device);
}

TEST_F(PlxApiTest, NotificationWaitOnCancelledRecordFails) {
  PlxDeviceObject device;
  OpenCard(&device);
  PlxNotifyObject record{};
  PlxInterruptSelect select{0, PlxIntrDmaDone(0), 0};
  // Counted before registering, so the equal count after the cancel shows that the record's event
  // handle was closed.
  size_t handles = qmwin::OpenHandleCount();
  ASSERT_EQ(PlxPci_NotificationRegisterFor(&device, &select, &record), ApiSuccess);
  EXPECT_EQ(record.IsValidTag, PLX_TAG_VALID);
  // No transfer has been started, so nothing signals the record and the wait runs out.
  EXPECT_EQ(PlxPci_NotificationWait(&device, &record, 10), ApiWaitTimeout);
  ASSERT_EQ(PlxPci_NotificationCancel(&device, &record), ApiSuccess);
  EXPECT_EQ(record.IsValidTag, PLX_TAG_INVALID);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
  // A cancelled record fails at once with ApiFailed, which callers can tell from a time-out on a
  // live one.
  EXPECT_EQ(PlxPci_NotificationWait(&device, &record, 10), ApiFailed);
  EXPECT_EQ(PlxPci_NotificationCancel(&device, &record), ApiFailed);
  PlxPci_DeviceClose(&device);
}

// The record's event is manual-reset: a wait that wakes resets it, so the
// next wait does not return for a completion that has been seen already.
TEST_F(PlxApiTest, ANotificationWaitConsumesTheSignal) {
  PlxDeviceObject device;
  OpenCard(&device);
  ASSERT_EQ(PlxPci_DmaChannelOpen(&device, 0, nullptr), ApiSuccess);
  PlxNotifyObject record{};
  PlxInterruptSelect select{0, PlxIntrDmaDone(0), 0};
  // Registered before the first transfer, so that its completion finds a record to signal.
  ASSERT_EQ(PlxPci_NotificationRegisterFor(&device, &select, &record), ApiSuccess);
  std::vector<uint8_t> buffer(256, 7);
  PlxDmaTransferRecord transfer{};
  transfer.UserVa = reinterpret_cast<uintptr_t>(buffer.data());
  transfer.ByteCount = static_cast<uint32_t>(buffer.size());
  // The second round shows that the reset after a wait leaves the record able to signal again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Without a time-out the transfer returns at once; its completion signals the record.
    ASSERT_EQ(PlxPci_DmaTransferUserBuffer(&device, 0, &transfer, 0), ApiSuccess);
    // A transfer that finishes before this wait begins is not lost, because the event stays set
    // until a wait resets it.
    EXPECT_EQ(PlxPci_NotificationWait(&device, &record, 1000), ApiSuccess);
    EXPECT_EQ(PlxPci_NotificationWait(&device, &record, 20), ApiWaitTimeout) << "woken again by an old completion";
  }
  ASSERT_EQ(PlxPci_NotificationCancel(&device, &record), ApiSuccess);
  PlxPci_DeviceClose(&device);
}

TEST_F(PlxApiTest, ConfigReadByLocationReadsTheHostBridge) {
  PLX_STATUS status = 0;
  // The test opens no device here; the read is addressed by bus, slot, function and offset alone.
  EXPECT_EQ(PlxPci_PciRegisterRead(0, 0, 0, 0, &status), qmcard::kDefaultHostBridgeWord);
  EXPECT_EQ(status, ApiSuccess);
  qmcard::SetHostBridgeWord(0x14501022);
  EXPECT_EQ(PlxPci_PciRegisterRead(0, 0, 0, 0, &status), 0x14501022u);
  // Reads the card's own config space by its location.
  qmcard::CardRecord card = qmcard::GetCard(0);
  // The first config word holds the device ID in its upper half and the vendor ID in its lower
  // half: 0x5100 and 0x4A51.
  EXPECT_EQ(PlxPci_PciRegisterRead(card.bus, card.slot, card.function, 0, &status), 0x51004A51u);
  // Without any device there is nothing to send the request on.
  qmcard::SetCardCount(0);
  EXPECT_EQ(PlxPci_PciRegisterRead(0, 0, 0, 0, &status), 0xFFFFFFFFu);
  EXPECT_NE(status, ApiSuccess);
}

}  // namespace
