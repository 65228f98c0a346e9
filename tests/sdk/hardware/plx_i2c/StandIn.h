// The adapter library stand-in's configuration entries, looked up in the
// library the PLX API layer loads ("PlxI2cAa.dll").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/stubs/plxi2caa/PlxI2cAaStandIn.h"
#include "platform/win/Library.h"
#include "sdk/hardware/PlxApi.h"

namespace qmtest {

// Loads the adapter library and resolves its control functions by name into public function
// pointers, so a test can set up adapters and switches and later read back what was transferred.
// The constructor fills the pointers through Get, Loaded tells whether the calls may start, and
// Switch and Log wrap the entries that take structs. The fixture owns one such object per test,
// resets the library through it before the body and checks the use counts and open handles
// afterwards.
class StandIn {
 public:
  // module_ is set in the initializer list, before the body runs, because each Get call reads it.
  StandIn() : module_(LoadLibrary("PlxI2cAa.dll")) {
    reset = Get<decltype(&qm_plxi2caa_reset)>("qm_plxi2caa_reset");
    setVersion = Get<decltype(&qm_plxi2caa_set_version)>("qm_plxi2caa_set_version");
    setAdapters = Get<decltype(&qm_plxi2caa_set_adapters)>("qm_plxi2caa_set_adapters");
    setSwitch = Get<decltype(&qm_plxi2caa_set_switch)>("qm_plxi2caa_set_switch");
    poke = Get<decltype(&qm_plxi2caa_poke)>("qm_plxi2caa_poke");
    peek = Get<decltype(&qm_plxi2caa_peek)>("qm_plxi2caa_peek");
    setBar = Get<decltype(&qm_plxi2caa_set_bar)>("qm_plxi2caa_set_bar");
    barWrites = Get<decltype(&qm_plxi2caa_bar_writes)>("qm_plxi2caa_bar_writes");
    setEeprom = Get<decltype(&qm_plxi2caa_set_eeprom)>("qm_plxi2caa_set_eeprom");
    eepromBytes = Get<decltype(&qm_plxi2caa_eeprom_bytes)>("qm_plxi2caa_eeprom_bytes");
    setEepromBytes = Get<decltype(&qm_plxi2caa_set_eeprom_bytes)>("qm_plxi2caa_set_eeprom_bytes");
    shortWrites = Get<decltype(&qm_plxi2caa_short_writes)>("qm_plxi2caa_short_writes");
    openHandles = Get<decltype(&qm_plxi2caa_open_handles)>("qm_plxi2caa_open_handles");
    logSize = Get<decltype(&qm_plxi2caa_log_size)>("qm_plxi2caa_log_size");
    logEntry = Get<decltype(&qm_plxi2caa_log_entry)>("qm_plxi2caa_log_entry");
    clearLog = Get<decltype(&qm_plxi2caa_clear_log)>("qm_plxi2caa_clear_log");
  }
  ~StandIn() {
    // The function pointers lead into this module, so none of them may be called once the object
    // is gone.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // A copy would hold the same handle and free it a second time.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool Loaded() const { return module_ != nullptr && reset != nullptr && clearLog != nullptr; }

  void Switch(uint16_t slave, uint16_t chip, uint8_t revision, uint8_t modeBit, uint8_t idPlace, uint64_t ports) {
    // The fields are filled by position, so the order must match QmAaSwitch; the sixth is fixed at
    // 0.
    const QmAaSwitch s{slave, chip, revision, modeBit, idPlace, 0, ports};
    setSwitch(&s);
  }
  std::vector<QmAaTransfer> Log() {
    // The size is read once and the entries are copied by index; the log itself is not cleared,
    // and an empty one gives an empty vector.
    std::vector<QmAaTransfer> out(logSize());
    for (size_t i = 0; i < out.size(); ++i) logEntry(i, &out[i]);
    return out;
  }

  decltype(&qm_plxi2caa_reset) reset;
  decltype(&qm_plxi2caa_set_version) setVersion;
  decltype(&qm_plxi2caa_set_adapters) setAdapters;
  decltype(&qm_plxi2caa_set_switch) setSwitch;
  decltype(&qm_plxi2caa_poke) poke;
  decltype(&qm_plxi2caa_peek) peek;
  decltype(&qm_plxi2caa_set_bar) setBar;
  decltype(&qm_plxi2caa_bar_writes) barWrites;
  decltype(&qm_plxi2caa_set_eeprom) setEeprom;
  decltype(&qm_plxi2caa_eeprom_bytes) eepromBytes;
  decltype(&qm_plxi2caa_set_eeprom_bytes) setEepromBytes;
  decltype(&qm_plxi2caa_short_writes) shortWrites;
  decltype(&qm_plxi2caa_open_handles) openHandles;
  decltype(&qm_plxi2caa_log_size) logSize;
  decltype(&qm_plxi2caa_log_entry) logEntry;
  decltype(&qm_plxi2caa_clear_log) clearLog;

 private:
  template <class F>
  F Get(const char* name) {
    // The cast goes unchecked: the name string and the type F must refer to the same function.
    return module_ != nullptr ? reinterpret_cast<F>(GetProcAddress(module_, name)) : nullptr;
  }
  HMODULE module_;
};

// Every test starts from the stand-in's defaults and a layer that loads the
// library afresh, and ends with every adapter port given back.
class I2cTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes first because the next line calls through a pointer that is null when loading
    // failed; a failed ASSERT leaves SetUp at once.
    ASSERT_TRUE(aa_.Loaded());
    aa_.reset();
    PlxAa_UnloadForTesting();
  }
  void TearDown() override {
    for (int p = 0; p < PLX_I2C_ADAPTER_PORTS; ++p) EXPECT_EQ(PlxI2cPortUseCount(p), 0) << "port " << p;
    EXPECT_EQ(aa_.openHandles(), 0);
  }
  StandIn aa_;
};

}  // namespace qmtest
