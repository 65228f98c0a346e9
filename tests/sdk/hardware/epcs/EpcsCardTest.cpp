// The card's serial configuration programmer through the PCI bridge and the
// simulated driver: the pin word in the address of each BAR-2 store, DATA0
// from the bridge's user input pin, the user output pin and register 0x18
// bit 6; a bridge of its own, and the bridge of a card opened through
// OpenCard (owner), reached through the dispatch operations; no hardware.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/api/SdkApi.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaConfig.h"
#include "sdk/hardware/PciBridge.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"

namespace {

// Simulated cards of this process's own, and named objects apart from the
// other card programs of the checkout (only one test here opens a card).
const int g_namespace = [] {
  const char* outer = std::getenv("QM_WIN_NAMESPACE");
  setenv("QM_WIN_NAMESPACE", ("epcscard" + std::string(outer != nullptr ? outer : "")).c_str(), 1);
  return qmtest::UsePrivateSimCards("epcscard");
}();

using Bytes = std::vector<BYTE>;
using qmcard::EpcsEvent;
using qmcard::EpcsEventKind;

constexpr uint32_t kEpcs1Capacity = 131072;
constexpr DWORD kIdlePins = 0x132C;

BYTE Reversed(BYTE b) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<BYTE>(r << 1 | ((b >> i) & 1));
  return r;
}

Bytes Image(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 131 + (i >> 8) + 7);
  return b;
}

std::vector<EpcsEvent> Events(EpcsEventKind kind, uint8_t opcode = 0) {
  std::vector<EpcsEvent> out;
  for (const EpcsEvent& e : qmcard::EpcsLog(0)) {
    if (e.kind == kind && (kind != EpcsEventKind::kCommand || e.opcode == opcode)) out.push_back(e);
  }
  return out;
}

std::vector<uint32_t> Levels(EpcsEventKind kind) {
  std::vector<uint32_t> out;
  for (const EpcsEvent& e : Events(kind)) out.push_back(e.value);
  return out;
}

size_t Requests(uint32_t n) {
  const auto log = qmcard::RequestLog();
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [n](const auto& e) { return e.request == n; }));
}

// The BAR-2 window of the bridge is mapped no more.
void ExpectWindowUnmapped(const CPlxPciBridge& bridge) {
  EXPECT_EQ(bridge.m_pDevice->PciBarVa[2], 0u);
  EXPECT_EQ(bridge.m_pDevice->BarMapRef[2], 0);
}

template <class Run>
std::string Console(Run run, int* result) {
  testing::internal::CaptureStdout();
  *result = run();
  return testing::internal::GetCapturedStdout();
}

// Three pages went out for a 513-byte image and the device holds it.
void ExpectProgrammed513(const Bytes& image) {
  const std::vector<EpcsEvent> pages = Events(EpcsEventKind::kCommand, 0x02);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].address, 0u);
  EXPECT_EQ(pages[1].address, 256u);
  EXPECT_EQ(pages[2].address, 512u);
  EXPECT_EQ(pages[2].bytes, 1u);
  Bytes array(514);
  ASSERT_TRUE(qmcard::ReadEpcs(0, 0, array.data(), array.size()));
  size_t wrong = 0;
  for (size_t i = 0; i < 513; ++i) wrong += array[i] != Reversed(image[i]);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(array[513], 0xFF);
}

class FastYield : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetFpgaConfigYield([] {}); }
  static void TearDownTestSuite() { SetFpgaConfigYield(nullptr); }
};

// ------------------------------------------------------------ a bridge of its own

class EpcsOwnBridgeTest : public FastYield {
 protected:
  void SetUp() override {
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::SetEpcsConfig(0, qmcard::EpcsConfig{0x10, 2, 1});
  }
  void TearDown() override { qmcard::RemoveAll(); }
  static bool Open(const CPlxPciBridge& b) { return b.m_pDevice->IsValidTag == PLX_TAG_VALID; }

  CQm4400ruzplayPciBridge bridge_;
  CQm1600ioFpgaConfig config_{0, &bridge_};
};

TEST_F(EpcsOwnBridgeTest, ARunOpensAndClosesItsOwnBridge) {
  Bytes image = Image(513);
  config_.SetProgramData(image.data(), 513);
  int result = 0;
  const std::string out = Console([&] { return config_.Program(); }, &result);
  EXPECT_EQ(result, 1);
  EXPECT_NE(out.find("EPCS1\n"), std::string::npos) << out;
  ExpectProgrammed513(image);
  EXPECT_FALSE(Open(bridge_));
  EXPECT_EQ(config_.m_pRegisterWindow, nullptr);
  ExpectWindowUnmapped(bridge_);
  // The user output pin goes low at the open and high at the close, bit 6 of
  // register 0x18 the other way round; the pins end idle.
  EXPECT_EQ(Levels(EpcsEventKind::kUserOutput), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(Levels(EpcsEventKind::kRegister18Bit6), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(qmcard::GetEpcsStatus(0).pins, kIdlePins);
  EXPECT_EQ(config_.m_dwPinControl, kIdlePins);
  // Leaving programming mode and the close let the FPGA load once.
  EXPECT_EQ(qmcard::GetEpcsStatus(0).reconfigurations, 1u);
}

TEST_F(EpcsOwnBridgeTest, EveryPinChangeIsOneStoreAtItsControlWord) {
  ASSERT_EQ(config_.OpenDevice(), 1);
  ASSERT_NE(config_.m_pRegisterWindow, nullptr);
  qmcard::ClearRequestLog();
  EXPECT_EQ(config_.SetNcs(0), 1);
  EXPECT_EQ(config_.SetDclk(1), 1);
  EXPECT_EQ(config_.SetAsdi(2), 0);  // not a level: no store
  int data = -1;
  EXPECT_EQ(config_.GetData0(&data), 1);
  EXPECT_EQ(data, 1);  // the released line
  std::vector<uint32_t> words;
  std::vector<uint32_t> reads;
  for (const auto& e : qmcard::RequestLog()) {
    if (e.request == 63) words.push_back(e.address / 4);
    if (e.request == 15) reads.push_back(static_cast<uint32_t>(e.value[0]));
  }
  EXPECT_EQ(words, (std::vector<uint32_t>{0x130C, 0x134C, 0x134C}));
  EXPECT_EQ(reads, (std::vector<uint32_t>{0x6C}));
  EXPECT_EQ(config_.CloseDevice(), 1);
  EXPECT_FALSE(Open(bridge_));
  EXPECT_EQ(config_.CloseDevice(), 0);  // closing again: the bridge is not open
}

TEST_F(EpcsOwnBridgeTest, RestartLeavesTheDeviceOpenAndReconfigureCountsOne) {
  EXPECT_EQ(config_.ReconfigureFpga(), 1);
  EXPECT_EQ(qmcard::GetEpcsStatus(0).reconfigurations, 1u);
  EXPECT_FALSE(Open(bridge_));
  EXPECT_EQ(config_.RestartFpga(), 1);
  EXPECT_EQ(qmcard::GetEpcsStatus(0).reconfigurations, 2u);
  EXPECT_TRUE(Open(bridge_));
  EXPECT_NE(config_.m_pRegisterWindow, nullptr);
  EXPECT_EQ(bridge_.m_pDevice->BarMapRef[2], 1);
  // A run after the restart uses the open device and window and closes both at its end.
  Bytes image = Image(513);
  config_.SetProgramData(image.data(), 513);
  int result = 0;
  Console([&] { return config_.ProgramAndVerify(); }, &result);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(Open(bridge_));
  ExpectWindowUnmapped(bridge_);  // mapped once: one unmap ends it
}

TEST_F(EpcsOwnBridgeTest, ACardIndexBeyondTheCardsFailsAtTheOpen) {
  CQm1600ioFpgaConfig other(1, &bridge_);
  EXPECT_EQ(other.OpenDevice(), 0);
  EXPECT_EQ(other.ReconfigureFpga(), 0);
  EXPECT_FALSE(Open(bridge_));
  EXPECT_EQ(Requests(63), 0u);
}

// ------------------------------------------------------------ a card opened through OpenCard

class EpcsOwnerCardTest : public FastYield {
 protected:
  static void SetUpTestSuite() {
    FastYield::SetUpTestSuite();
    opened_ = qmtest::PrepareOwnerCard(0, 1000000) &&
              (qmcard::SetEpcsConfig(0, qmcard::EpcsConfig{0x10, 2, 1}), true) &&
              Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, 0) == 1;
  }
  static void TearDownTestSuite() {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(0), 1);
    }
    opened_ = false;
    qmcard::RemoveAll();
    FastYield::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_TRUE(opened_);
    card_ = qm::api::FindCard(0);
    api_ = qm::api::FindCardApi(0);
    ASSERT_NE(card_, nullptr);
    ASSERT_NE(api_, nullptr);
  }
  // The card still moves data and answers its registers.
  void ExpectCardWorks() {
    CQm4400ruzplayPciBridge* bridge = card_->m_pBridge;
    EXPECT_EQ(bridge->m_pDevice->IsValidTag, PLX_TAG_VALID);
    Bytes out = Image(4096), in(4096, 0);
    const DWORD address = 0x1F80000;
    ASSERT_EQ(bridge->LockDmaChannel(0), 1);
    const bool sent = bridge->DmaTransfer(0, out.data(), address, 4096, 0) && bridge->WaitDmaInterrupt(0);
    const bool back = bridge->DmaTransfer(0, in.data(), address, 4096, 1) && bridge->WaitDmaInterrupt(0);
    bridge->UnlockDmaChannel(0);
    EXPECT_TRUE(sent && back);
    EXPECT_EQ(in, out);
    DWORD version = 0;
    EXPECT_EQ(card_->m_pFpga->ReadRegister(240, &version), 1);
    EXPECT_EQ(version, qmcard::ReadFpgaRegister(0, 240));
  }

  static bool opened_;
  CQm4400ruzplayCard* card_ = nullptr;
  CQm4400ruzplaySdkApi* api_ = nullptr;
};

bool EpcsOwnerCardTest::opened_ = false;

// One test: the owner's open is the slow part.
TEST_F(EpcsOwnerCardTest, RunsThroughTheDispatchOperationsShareTheCardsBridge) {
  qmcard::ClearEpcsLog(0);
  CQm4400ruzplayPciBridge* bridge = card_->m_pBridge;
  const HANDLE handle = bridge->m_pDevice->hDevice;  // handles are never reused: a reopen shows
  Bytes image = Image(513);
  int result = 0;
  std::string out = Console([&] { return api_->FpgaConfigProgramImage(image.data(), 513); }, &result);
  EXPECT_EQ(result, 1) << out;
  ExpectProgrammed513(image);
  // A second run of the same configuration object.
  out = Console([&] { return api_->FpgaConfigVerifyImage(image.data(), 513); }, &result);
  EXPECT_EQ(result, 1) << out;
  EXPECT_NE(out.find("Info: Verify completed\n"), std::string::npos);
  // The read-back reaches the caller's buffer.
  Bytes back(kEpcs1Capacity, 0);
  out = Console([&] { return api_->FpgaConfigReadImage(back.data(), kEpcs1Capacity); }, &result);
  EXPECT_EQ(result, 1) << out;
  EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
  EXPECT_EQ(std::count(back.begin() + 513, back.end(), 0xFF), kEpcs1Capacity - 513);
  DWORD state = 0, percent = 0;
  EXPECT_EQ(api_->FpgaConfigGetProgress(&state, &percent), 1);
  EXPECT_EQ(state, 2u);
  EXPECT_EQ(percent, 100u);
  // The card's bridge was used as it is: never closed or opened again.
  EXPECT_EQ(bridge->m_pDevice->hDevice, handle);
  EXPECT_EQ(card_->m_pFpgaConfig->m_pRegisterWindow, nullptr);
  ExpectWindowUnmapped(*bridge);
  ExpectCardWorks();

  const uint32_t before = qmcard::GetEpcsStatus(0).reconfigurations;
  EXPECT_EQ(api_->FpgaConfigReconfigure(), 1);
  EXPECT_EQ(qmcard::GetEpcsStatus(0).reconfigurations, before + 1);
  EXPECT_EQ(api_->FpgaConfigRestart(), 1);
  EXPECT_EQ(qmcard::GetEpcsStatus(0).reconfigurations, before + 2);
  EXPECT_NE(card_->m_pFpgaConfig->m_pRegisterWindow, nullptr);  // the restart leaves the device open
  EXPECT_EQ(api_->FpgaConfigEnd(), 1);
  EXPECT_EQ(api_->FpgaConfigBegin(), 1);
  EXPECT_EQ(api_->FpgaConfigEnd(), 1);
  ExpectWindowUnmapped(*bridge);
  EXPECT_EQ(bridge->m_pDevice->hDevice, handle);
  ExpectCardWorks();
}

// ------------------------------------------------------------ no hardware

class EpcsNoHardwareTest : public FastYield {};

// As a card opened without hardware has it: the bridge's no-hardware mode.
TEST_F(EpcsNoHardwareTest, NoPinIsWrittenAndARunFailsAtTheSiliconId) {
  ASSERT_TRUE(qmcard::Attach());
  qmcard::ClearRequestLog();
  CQm4400ruzplayPciBridge bridge;
  bridge.SetNoHardware(1);
  CQm1600ioFpgaConfig config(3, &bridge);
  Bytes image = Image(600);
  config.SetProgramData(image.data(), 600);
  int result = 1;
  const std::string out = Console([&] { return config.Program(); }, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "\nError: Unsupported Device");
  EXPECT_EQ(config.ReconfigureFpga(), 1);
  EXPECT_EQ(config.m_pRegisterWindow, nullptr);
  EXPECT_TRUE(qmcard::RequestLog().empty());  // nothing reached the driver
  qmcard::RemoveAll();
}

}  // namespace
