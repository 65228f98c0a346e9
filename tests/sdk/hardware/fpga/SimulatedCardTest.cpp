// The FPGA, I2C master and EEPROM classes on the simulated card, reached
// through the PCI bridge and the simulated driver like the card library does.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "platform/card/model/FpgaModel.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/PciBridge.h"

// Drives the FPGA, I2C and EEPROM classes on a simulated card whose state lives outside the
// objects, so it survives a close and can be used by two processes at once. A Card joins the
// classes in one process, while WithFpgaModel changes or inspects the card behind them. For the
// two-process test the program starts itself again; an environment variable marks the child and
// hands it the parent's mutex prefix. The child must neither choose another card namespace nor
// remove the card that its parent is using.
extern char** environ;

namespace {

constexpr const char* kChildVariable = "QM_FPGA_SIMCARD_CHILD";

// Every test program uses its own card namespace; a child process started by
// a test keeps its parent's.
const int g_namespace = [] {
  // Runs while static objects are initialised, before main, so the namespace is set before a test
  // attaches to the card.
  if (!std::getenv(kChildVariable)) {
    setenv("QM_SIMCARD_NAMESPACE", ("fpga-" + std::to_string(getpid())).c_str(), 1);
  }
  unsetenv("QM_SIMCARD_COUNT");
  return 0;
}();

// The parts of one opened card in one process.
struct Card {
  // The members already exist when this body runs, so the prefix can still be set, but it has to
  // be set before the mutexes are created from it. A failing step ends the chain and leaves opened
  // false, which the tests check first.
  explicit Card(const CString& prefix) {
    globals.m_strNamePrefix = prefix;
    globals.CreateMutexes();
    int count = 0;
    opened = bridge.GetDeviceCount(&count) && count > 0 && bridge.SelectCard(0) && bridge.Open();
  }
  ~Card() { bridge.Close(); }
  CQm4400ruzplayPciBridge bridge;
  CGlobalVars globals{0};
  CQm4400ruzplayFpga fpga{&bridge, &globals};
  CQm4400ruzioIicMaster master{&fpga, &globals};
  CQm1600ioNvRam nvram{&master};
  bool opened = false;
};

CString Prefix() {
  CString p;
  p.Format(L"QmFpgaSim%d_", static_cast<int>(getpid()));
  return p;
}

class SimulatedCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the child this would remove the card while the parent is still working on it; the same
    // holds for TearDown.
    if (!std::getenv(kChildVariable)) qmcard::RemoveAll();
    qmcard::InstallDeviceProvider();
    ASSERT_TRUE(qmcard::Attach());
  }
  void TearDown() override {
    if (!std::getenv(kChildVariable)) qmcard::RemoveAll();
  }
};

TEST_F(SimulatedCardTest, RegisterTestPassesAndFailsWithAFlippedScratchBit) {
  Card card(Prefix());
  ASSERT_TRUE(card.opened);
  DWORD type = 0;
  card.fpga.GetCardType(&type);
  EXPECT_EQ(type, 0x5100u);
  DWORD bases[4] = {};
  card.fpga.GetBlockBases(0x4A51, 0x5100, bases);
  EXPECT_EQ(bases[0], 16u);
  EXPECT_EQ(bases[1], 144u);
  EXPECT_EQ(card.fpga.TestRegisters(), 1);
  // One wrong bit has to be enough to fail the test. Clearing the flip afterwards shows that the
  // failure does not stick.
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) { m.SetScratchBitFlip(1u << 30); });
  EXPECT_EQ(card.fpga.TestRegisters(), 0);
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) { m.SetScratchBitFlip(0); });
  EXPECT_EQ(card.fpga.TestRegisters(), 1);
}

TEST_F(SimulatedCardTest, CardTimeAndControlBitsReachTheCard) {
  Card card(Prefix());
  ASSERT_TRUE(card.opened);
  qmcard::UseManualClock(0, true);
  // The time needs 33 bits, so losing the upper 32-bit half would be noticed.
  qmcard::SetManualTime(0, 0x1FFFFFFFFull);
  ULONGLONG t = 0;
  EXPECT_EQ(card.fpga.ReadCardTime(&t), 1);
  EXPECT_EQ(t, 0x1FFFFFFFFull);
  ULONGLONG clock = 0;
  EXPECT_EQ(card.fpga.GetVideoClock(&clock, 0), 1);
  // The video clock is the card time multiplied by 100.
  EXPECT_EQ(clock, 0x1FFFFFFFFull * 100);
  card.fpga.SetVideoRelayOn(0);
  card.fpga.SetAudioRelayOn(1);
  card.fpga.PulseReset();
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) {
    EXPECT_EQ(m.ControlBit(1, 20), 1u);
    EXPECT_EQ(m.ControlBit(1, 22), 1u);
    EXPECT_EQ(m.ResetPulses(), 1u);
  });
}

TEST_F(SimulatedCardTest, EepromValuesPersistAcrossCloseAndOpen) {
  const BYTE user[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  {
    Card card(Prefix());
    ASSERT_TRUE(card.opened);
    EXPECT_EQ(card.nvram.SetUserData(10, user, 4), 1);
    EXPECT_EQ(card.nvram.SetContrast(2, 0x90), 1);
    EXPECT_EQ(card.nvram.SetCardInfo(0x4400, 1, 2, 0x20260001, 0x1234), 1);
  }
  // The first Card was closed at the end of its block, so these values can only come from the
  // card's own state.
  Card again(Prefix());
  ASSERT_TRUE(again.opened);
  EXPECT_EQ(again.nvram.VerifyUserData(10, user, 4), 1);
  DWORD contrast = 0;
  again.nvram.GetContrast(2, &contrast);
  EXPECT_EQ(contrast, 0x90u);
  WORD a = 0, c = 0;
  DWORD d = 0, e = 0;
  BYTE valid = 0;
  EXPECT_EQ(again.nvram.GetCardInfo(&a, &valid, &c, &d, &e), 1);
  EXPECT_EQ(d, 0x20260001u);
  EXPECT_EQ(e, 0x1234u);
}

TEST_F(SimulatedCardTest, PreparedEepromImageAndAFailingBus) {
  const auto image = qmcard::model::PreparedEepromImage();
  qmcard::WithFpgaModel(0, [&image](qmcard::model::FpgaModel& m) {
    m.Iic().LoadRegisters(0xA0, image.data(), image.size());
  });
  Card card(Prefix());
  ASSERT_TRUE(card.opened);
  BYTE version[4] = {};
  card.nvram.GetBoardVersion(version);
  EXPECT_EQ(version[1], 0x01);
  EXPECT_EQ(version[2], 0x02);
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) { m.Iic().SetBusyStuck(true); });
  BYTE b = 0;
  // The read reports 1 although the bus is stuck. Since b starts as 0, the 0xFF below shows that
  // the call overwrote it.
  EXPECT_EQ(card.master.ReadRegisters(0xA0, 124, &b, 1), 1);
  EXPECT_EQ(b, 0xFF) << "a failed read leaves 0xFF";
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) { m.Iic().SetBusyStuck(false); });
}

// The work of one process on the card's bus.
void BusWork(Card& card, int id) {
  for (int i = 0; i < 10; ++i) {
    const BYTE b = static_cast<BYTE>(id * 16 + i);
    card.nvram.WriteBytes(static_cast<DWORD>(id * 16 + i), &b, 1);
    card.master.WriteBitField(0xB8, 0xB9, static_cast<DWORD>(0xE0 + id), static_cast<BYTE>(i & 3), 0, 2);
    BYTE status = 0;
    card.master.ReadRegisters(0xB9, 0x3A, &status, 1);
  }
}

TEST_F(SimulatedCardTest, SecondProcess) {
  // In a normal run there is no parent waiting, so the test skips itself.
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "the second process of TwoProcessesNeverInterleaveTransactions";
  // The prefix must be the parent's, because both processes have to lock the same named mutexes.
  Card card(CString(std::getenv(kChildVariable)));
  ASSERT_TRUE(card.opened);
  BusWork(card, 1);
}

TEST_F(SimulatedCardTest, TwoProcessesNeverInterleaveTransactions) {
  const CString prefix = Prefix();
  Card card(prefix);
  ASSERT_TRUE(card.opened);
  // Two busy polls make the transactions last longer, and the cleared logs let the count below
  // start at zero.
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) {
    m.Iic().SetBusyPolls(2);
    m.Iic().ClearLogs();
  });
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildVariable) + "=" + std::string(CStringA(prefix).GetString()));
  std::vector<char*> envp;
  // These pointers refer to the strings in env, so env must not change from here until the child
  // is started.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The link names the running program itself, and the filter limits the child to its one test.
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=SimulatedCardTest.SecondProcess";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  // The parent does not wait for the child to start, so the two work on the bus independently.
  BusWork(card, 0);
  int status = 0;
  // The log is complete only when the child has ended. Its exit status also carries any check that
  // failed there.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) {
    auto bus = m.Iic();
    EXPECT_EQ(bus.ProtocolErrors(), 0u);
    size_t complete = 0;
    for (const auto& t : bus.Transactions()) {
      EXPECT_TRUE(t.complete) << "transaction " << t.number;
      complete += t.complete;
    }
    // Two processes, ten rounds and four transactions per round make 80.
    EXPECT_EQ(complete, 2u * 10u * 4u);
    for (int id = 0; id < 2; ++id) {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(bus.Peek(0xA0, static_cast<uint8_t>(id * 16 + i)), id * 16 + i);
    }
  });
}

}  // namespace
