// Test helpers: every test program uses its own simulated-card namespace
// (pid-based), and every test starts from the default card state.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/win/Kernel.h"

namespace simtest {

// Call this before the first card is attached. The pid keeps programs that run at the same time
// apart: tag "bridge" in process 4711 gives "bridge-4711". Children started with execv inherit the
// variable and so the same namespace.
inline void UseOwnNamespace(const char* tag) {
  std::string ns = std::string(tag) + "-" + std::to_string(getpid());
  setenv("QM_SIMCARD_NAMESPACE", ns.c_str(), 1);
  unsetenv("QM_SIMCARD_COUNT");
}

class SimCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears cards left by an earlier test before a new one is attached. If Attach fails, the test
    // body is skipped, but TearDown still runs.
    qmcard::RemoveAll();
    qmcard::InstallDeviceProvider();
    ASSERT_TRUE(qmcard::Attach());
  }
  void TearDown() override { qmcard::RemoveAll(); }
};

// Runs a program of the test folder with arguments; returns its exit code.
inline int RunChild(const std::string& program, const std::vector<std::string>& args) {
  // Folder and program name are joined without a separator, so one of them has to bring the slash.
  std::string path = qmwin::HostProgramFolder() + program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which exit would run and flush a second time.
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit code and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns without waiting, with -1 if fork failed. Pass the pid to WaitChild, or the ended child
// stays a zombie.
inline pid_t StartChild(const std::string& program, const std::vector<std::string>& args) {
  std::string path = qmwin::HostProgramFolder() + program;
  std::vector<std::string> copy = args;
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

inline int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The i >> 9 term tells 512-byte blocks apart, since i * 7 alone repeats every 256 bytes. With
// seed 1, byte 0 is 13 and byte 512 is 14.
inline uint8_t PatternByte(size_t i, unsigned seed) { return static_cast<uint8_t>((i * 7u + seed * 13u + (i >> 9)) & 0xFF); }

}  // namespace simtest
