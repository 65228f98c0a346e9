// An adapter library that lacks an entry: that entry answers -3, the others
// work, and a register read fails without a transfer half done.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sdk/hardware/plx_i2c/StandIn.h"

namespace {

using qmtest::I2cTest;

TEST_F(I2cTest, AMissingEntryAnswersMinusThree) {
  uint8_t data[4] = {};
  EXPECT_EQ(PlxAa_I2cRead(1, 0x38, 0, 4, data), PLX_AA_ENTRY_MISSING);
  EXPECT_EQ(PlxAa_I2cRead(1, 0x38, 0, 4, data), PLX_AA_ENTRY_MISSING);  // looked up once, still missing
  uint16_t devices[10] = {};
  EXPECT_EQ(PlxAa_FindDevices(10, devices), 1);

  PlxDeviceKey key;
  std::memset(&key, 0, sizeof(key));
  key.IsValidTag = PLX_TAG_VALID;
  key.ApiMode = 1;
  key.DeviceNumber = 0x38;
  PlxDeviceObject d;
  std::memset(&d, 0, sizeof(d));
  ASSERT_EQ(PlxPci_DeviceOpen(&key, &d), ApiSuccess);  // the chip type cannot be read: the device ID stands
  PLX_STATUS s = 0;
  EXPECT_EQ(PlxPci_PlxRegisterRead(&d, 0, &s), 0u);
  EXPECT_EQ(s, ApiFailed);
  EXPECT_EQ(PlxPci_PlxRegisterWrite(&d, 0x40, 5), ApiSuccess);  // writes need no read
  EXPECT_EQ(aa_.peek(0, 0, 0x40), 5u);
  EXPECT_EQ(PlxPci_DeviceClose(&d), ApiSuccess);
}

}  // namespace
