// The PLX API layer's tests against the simulated driver: a device key that
// matches the simulated card, its open, and the driver's request log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/hardware/PlxApi.h"
#include "tests/sdk/hardware/bridge/SimTestEnv.h"

namespace simtest {

class PlxApiTest : public simtest::SimCardTest {
 protected:
  static PlxDeviceKey AnyKey() {
    PlxDeviceKey key;
    std::memset(&key, 0xFF, sizeof(key));
    key.IsValidTag = 0;
    key.ApiMode = 0;
    return key;
  }
  static PlxDeviceKey CardKey() {
    PlxDeviceKey key = AnyKey();
    key.VendorId = 0x4A51;
    key.DeviceId = 0x5100;
    return key;
  }
  void OpenCard(PlxDeviceObject* device) {
    std::memset(device, 0, sizeof(*device));
    PlxDeviceKey key = CardKey();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), ApiSuccess);
    ASSERT_EQ(PlxPci_DeviceOpen(&key, device), ApiSuccess);
  }
  std::vector<qmcard::RequestLogEntry> RequestsSince(uint64_t sequence) {
    std::vector<qmcard::RequestLogEntry> out;
    for (const auto& e : qmcard::RequestLog()) {
      if (e.sequence >= sequence) out.push_back(e);
    }
    return out;
  }
  uint64_t NextSequence() {
    auto log = qmcard::RequestLog();
    return log.empty() ? 0 : log.back().sequence + 1;
  }
};

}  // namespace simtest
