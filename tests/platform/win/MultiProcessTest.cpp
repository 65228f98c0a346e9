// Named objects shared between real processes (the helper program qm_win_child).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/Windows.h"
#include "tests/platform/win/TestUtil.h"

extern char** environ;

namespace {

using qmwin_test::UniqueName;

unsigned char Pattern(size_t i, unsigned seed) { return static_cast<unsigned char>((i * 31 + seed) ^ (i >> 8)); }

class Child {
 public:
  // extraEnv entries ("NAME=value") are added to this process's environment.
  explicit Child(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    args.insert(args.begin(), QMWIN_CHILD_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : extraEnv) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, QMWIN_CHILD_PATH, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) Kill();
  }
  bool started() const { return pid_ > 0; }
  // Exit code, or -1 after a signal / time-out of 10 s.
  int Wait() {
    for (int i = 0; i < 2000 && pid_ > 0; ++i) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(5000);
    }
    Kill();
    return -1;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

int RunChild(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
  Child c(std::move(args), std::move(extraEnv));
  return c.started() ? c.Wait() : -2;
}

TEST(MultiProcessTest, NamedMutexExcludesProcessesAndIsAbandonedByAKilledHolder) {
  std::string name = UniqueName("mtx");
  std::string ready = UniqueName("ready");
  HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
  Child holder({"mutex-hold", name, ready});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);

  HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
  EXPECT_EQ(RunChild({"mutex-try", name, "0"}), 1);

  holder.Kill();
  EXPECT_EQ(WaitForSingleObject(m, 3000), WAIT_ABANDONED);
  EXPECT_EQ(RunChild({"mutex-try", name, "0"}), 1) << "the abandoned mutex is ours now";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(RunChild({"mutex-try", name, "0"}), 0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "a clean release is not abandoned";
  ReleaseMutex(m);
  CloseHandle(m);
  CloseHandle(readyEvent);
}

void WaitForCount(volatile LONG* counter, LONG want) {
  for (int i = 0; i < 1000 && *counter < want; ++i) Sleep(5);
}

TEST(MultiProcessTest, NamedEventsReleaseWaitersInOtherProcesses) {
  for (BOOL manual : {FALSE, TRUE}) {
    std::string name = UniqueName("evt");
    std::string counters = UniqueName("counters");
    HANDLE e = CreateEvent(nullptr, manual, FALSE, name.c_str());
    HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, counters.c_str());
    auto* c = static_cast<LONG*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(c, nullptr);
    std::vector<std::unique_ptr<Child>> kids;
    for (int i = 0; i < 3; ++i)
      kids.push_back(std::make_unique<Child>(std::vector<std::string>{"event-wait", name, counters, "8000"}));
    WaitForCount(&c[0], 3);
    ASSERT_EQ(c[0], 3);
    Sleep(100);  // all of them are waiting by now
    SetEvent(e);
    Sleep(300);
    EXPECT_EQ(c[1], manual ? 3 : 1) << (manual ? "manual" : "auto");
    if (!manual) {
      SetEvent(e);
      WaitForCount(&c[1], 2);
      EXPECT_EQ(c[1], 2);
      SetEvent(e);
    }
    for (auto& k : kids) EXPECT_EQ(k->Wait(), 0);
    EXPECT_EQ(c[1], 3);
    UnmapViewOfFile(c);
    CloseHandle(map);
    CloseHandle(e);
  }
}

TEST(MultiProcessTest, NamedMappingIsSharedAndStartsFreshAfterItsLastHolder) {
  const size_t size = 100000;
  std::string name = UniqueName("map");
  std::string ready = UniqueName("ready");
  std::string quit = UniqueName("quit");
  HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
  {
    Child creator({"map-create", name, std::to_string(size), "7", ready, quit});
    ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
    HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    auto* p = static_cast<unsigned char*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    size_t mismatches = 0;
    for (size_t i = 0; i < size; ++i) mismatches += p[i] != Pattern(i, 7);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(RunChild({"map-check", name, std::to_string(size), "7"}), 0);
    UnmapViewOfFile(p);
    CloseHandle(map);
    HANDLE quitEvent = OpenEvent(EVENT_ALL_ACCESS, FALSE, quit.c_str());
    ASSERT_NE(quitEvent, nullptr);
    SetEvent(quitEvent);
    EXPECT_EQ(creator.Wait(), 0);
    CloseHandle(quitEvent);
  }
  EXPECT_EQ(RunChild({"map-check", name, std::to_string(size), "7"}), 2) << "gone with its last handle";
  HANDLE fresh = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* z = static_cast<unsigned char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(z, nullptr);
  size_t nonZero = 0;
  for (size_t i = 0; i < size; ++i) nonZero += z[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  UnmapViewOfFile(z);
  CloseHandle(fresh);

  // A creator killed while holding the only handle leaves nothing behind.
  {
    Child creator({"map-create", name, std::to_string(size), "9", ready, quit});
    ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(RunChild({"map-check", name, std::to_string(size), "9"}), 0);
    creator.Kill();
  }
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, quit.c_str()), nullptr) << "its holders are all dead";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  struct stat st;
  EXPECT_NE(stat(qmwin_test::SegmentPath("evt", quit).c_str(), &st), 0);
  HANDLE again = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  z = static_cast<unsigned char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(z, nullptr);
  nonZero = 0;
  for (size_t i = 0; i < size; ++i) nonZero += z[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  UnmapViewOfFile(z);
  CloseHandle(again);
  CloseHandle(readyEvent);
}

TEST(MultiProcessTest, ObjectsOfKilledProcessesAreSweptByTheNextProcess) {
  std::string name = UniqueName("swept");
  std::string ready = UniqueName("ready");
  std::string quit = UniqueName("quit");
  HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
  std::string prefix = qmwin_test::SegmentPrefixPath();
  struct stat st;
  {
    Child creator({"map-create", name, "4096", "1", ready, quit});
    ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
    creator.Kill();
  }
  // (Another process starting now may sweep it first; either way it goes.)
  EXPECT_EQ(RunChild({"map-check", UniqueName("unrelated"), "1", "0"}), 2);
  EXPECT_NE(stat((prefix + "-map-" + name).c_str(), &st), 0);
  EXPECT_NE(stat((prefix + "-evt-" + quit).c_str(), &st), 0);
  EXPECT_EQ(stat((prefix + "-evt-" + ready).c_str(), &st), 0) << "still held by this process";
  CloseHandle(readyEvent);
}

TEST(MultiProcessTest, SeparateObjectNamespacesNeverMeet) {
  const char* own = getenv("QM_WIN_NAMESPACE");
  std::string ownValue = own ? own : "";
  std::string name = UniqueName("ns-map");
  const size_t size = 4096;
  HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
  ASSERT_NE(map, nullptr);
  auto* p = static_cast<unsigned char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, size));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < size; ++i) p[i] = Pattern(i, 3);

  EXPECT_EQ(RunChild({"map-check", name, std::to_string(size), "3"}, {"QM_WIN_NAMESPACE=" + ownValue}), 0);
  EXPECT_EQ(RunChild({"map-check", name, std::to_string(size), "3"}, {"QM_WIN_NAMESPACE=" + ownValue + "other"}), 2)
      << "another namespace has no such object";
  UnmapViewOfFile(p);
  CloseHandle(map);
}

TEST(MultiProcessTest, RegistryIsSeenByAnotherProcess) {
  std::string dir = "/tmp/" + UniqueName("reg");
  setenv("QM_REGISTRY_DIR", dir.c_str(), 1);
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Qm\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            static_cast<LONG>(ERROR_SUCCESS));
  DWORD v = 93;
  RegSetValueEx(key, "Answer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
  EXPECT_EQ(RunChild({"reg-read", "Software\\Qm\\Shared", "Answer"}), 93);

  // Writers in three processes at once lose nothing.
  const int n = 25;
  Child a({"reg-write", "Software\\Qm\\Shared", "a", std::to_string(n)});
  Child b({"reg-write", "Software\\Qm\\Shared", "b", std::to_string(n)});
  Child c({"reg-write", "Software\\Qm\\Shared", "c", std::to_string(n)});
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  EXPECT_EQ(c.Wait(), 0);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Qm\\Shared", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_SUCCESS));
  int found = 0;
  for (const char* prefix : {"a", "b", "c"})
    for (int i = 0; i < n; ++i) {
      DWORD value = 0, size = sizeof value;
      std::string name = prefix + std::to_string(i);
      if (RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
              static_cast<LONG>(ERROR_SUCCESS) &&
          value == static_cast<DWORD>(i))
        ++found;
    }
  EXPECT_EQ(found, 3 * n);
  RegCloseKey(key);
  unsetenv("QM_REGISTRY_DIR");
  std::string cmd = "rm -rf " + dir;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
