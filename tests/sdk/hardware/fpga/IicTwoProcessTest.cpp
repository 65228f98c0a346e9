// Two processes that have the card open write chip registers and EEPROM
// bytes at once; the bus shows only whole transactions.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/api/GlobalVars.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "tests/sdk/hardware/fpga/SharedModelBridge.h"

extern char** environ;

namespace {

// These two variables carry the shared memory name and the mutex name prefix to the spawned child;
// without both, the Child test skips itself.
constexpr const char* kShmVariable = "QM_FPGA_TEST_SHM";
constexpr const char* kPrefixVariable = "QM_FPGA_TEST_PREFIX";

// The work of one process: EEPROM user bytes through the EEPROM object, and
// bit fields of a chip register through the card's master.
void Work(qmtest::SharedModelBridge& bridge, const char* prefix, int id) {
  CGlobalVars globals(0);
  // Both processes pass the same prefix, and it is set before CreateMutexes so that the mutexes
  // are created under it.
  globals.m_strNamePrefix = CString(prefix);
  globals.CreateMutexes();
  CQm4400ruzplayFpga fpga(&bridge, &globals);
  CQm4400ruzioIicMaster master(&fpga, &globals);
  CQm1600ioNvRam nvram(&master);
  for (int i = 0; i < 12; ++i) {
    // The value equals the EEPROM address: id 0 covers 0 to 11 and id 1 covers 16 to 27, so the
    // ranges never overlap and the parent can check every byte afterwards.
    const BYTE b = static_cast<BYTE>(id * 16 + i);
    nvram.WriteBytes(static_cast<DWORD>(id * 16 + i), &b, 1);
    const BYTE v = static_cast<BYTE>(i & 3);
    master.WriteBitField(0xB8, 0xB9, static_cast<DWORD>(0xE0 + id), v, 0, 2);
    BYTE status = 0;
    master.ReadRegisters(0xB9, 0x3A, &status, 1);
  }
}

TEST(IicTwoProcessTest, Child) {
  const char* shm = std::getenv(kShmVariable);
  const char* prefix = std::getenv(kPrefixVariable);
  if (!shm || !prefix) GTEST_SKIP() << "runs as the second process of ProcessesNeverInterleaveTransactions";
  qmtest::SharedModelBridge bridge(shm, false);
  ASSERT_TRUE(bridge.ok());
  Work(bridge, prefix, 1);
}

TEST(IicTwoProcessTest, ProcessesNeverInterleaveTransactions) {
  const std::string shm = "/qmfpgatest-" + std::to_string(getpid());
  const std::string prefix = "QmIicTwoProcess" + std::to_string(getpid()) + "_";
  qmtest::SharedModelBridge bridge(shm, true);
  ASSERT_TRUE(bridge.ok());
  {
    // The hold ends with this block, before the child starts and Work uses the bridge.
    qmtest::SharedModelBridge::Hold hold(bridge.Mutex());
    bridge.Model().Iic().SetBusyPolls(3);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kShmVariable) + "=" + shm);
  env.push_back(std::string(kPrefixVariable) + "=" + prefix);
  // Pointers are taken only once env is complete, because a later push_back could reallocate the
  // strings and leave them dangling. The list must end with a null pointer.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=IicTwoProcessTest.Child";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  // The parent works as id 0 while the child runs as id 1, so waiting for the child first would
  // remove the overlap under test.
  Work(bridge, prefix.c_str(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A failed expectation in the child makes its test run exit nonzero, which is how it reaches
  // this process.
  EXPECT_EQ(WEXITSTATUS(status), 0);

  qmtest::SharedModelBridge::Hold hold(bridge.Mutex());
  auto bus = bridge.Model().Iic();
  EXPECT_EQ(bus.ProtocolErrors(), 0u);
  size_t complete = 0;
  for (const auto& t : bus.Transactions()) {
    EXPECT_TRUE(t.complete) << "transaction " << t.number;
    complete += t.complete;
  }
  EXPECT_EQ(complete, 2u * 12u * 4u) << "per step: EEPROM byte, bit-field read and write, status read";
  for (int id = 0; id < 2; ++id) {
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bus.Peek(0xA0, static_cast<uint8_t>(id * 16 + i)), id * 16 + i);
    // The last step has i = 11, so the two-bit field ends as 3; the whole byte is compared, so the
    // upper six bits must be 0.
    EXPECT_EQ(bus.Peek(0xB8, static_cast<uint8_t>(0xE0 + id)), 11 & 3);
  }
}

}  // namespace
