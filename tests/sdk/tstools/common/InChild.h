// Runs a test's body in a fresh process of its own, where the process-wide
// state of the transport-stream tools (the stream snapshot, the VCT section
// size) starts empty whatever the tests before it did: the test program runs
// itself again with only the current test selected, and the body runs there.
// A test may do so several times; the fresh process of its k-th body passes
// over the bodies before it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace childtest {

constexpr const char* kFreshProcessVariable = "QM_TSTOOLS_FRESH_PROCESS";
// The exit code of a body that returned true; a fresh process that ends
// otherwise (also one that never reached its body) is a failure.
constexpr int kBodyPassed = 42;

inline std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// This process is a fresh one of the current test.
inline bool IsFreshProcess() {
  const char* fresh = std::getenv(kFreshProcessVariable);
  const std::string prefix = CurrentTestName() + "#";
  return fresh != nullptr && std::string(fresh).compare(0, prefix.size(), prefix) == 0;
}

// The test program's process: the fresh process's parent, or this one. Files
// that both share go into folders named after it.
inline int OwnerPid() { return IsFreshProcess() ? static_cast<int>(getppid()) : static_cast<int>(getpid()); }

// True when the body returned true in the fresh process. There the body runs
// and the process ends right after it, so nothing more of the test runs;
// what the body writes to stderr shows in the test's output.
inline bool InChild(const std::function<bool()>& body) {
  static std::string test;
  static int calls = 0;
  const std::string name = CurrentTestName();
  if (name != test) {
    test = name;
    calls = 0;
  }
  const std::string tag = name + "#" + std::to_string(calls++);
  if (IsFreshProcess()) {
    if (tag != std::getenv(kFreshProcessVariable)) return true;  // a body of another fresh process
    const bool ok = body();
    // exit, not _exit: the leak check of the sanitizer build runs at exit
    // and turns the exit code into its own when the body leaked.
    std::exit(ok ? kBodyPassed : 1);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setenv(kFreshProcessVariable, tag.c_str(), 1);
    // The fresh run's own report of the one test is not wanted.
    if (FILE* quiet = std::freopen("/dev/null", "w", stdout)) (void)quiet;
    const std::string filter = "--gtest_filter=" + name;
    execl("/proc/self/exe", "fresh", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == kBodyPassed;
}

}  // namespace childtest
