// Named objects shared between real processes (the helper program qm_win_child).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Sinks.h"

#include "platform/win/Windows.h"
#include "tests/platform/win/KillTestObjects.h"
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
  // (Another process starting now may sweep it first; either way it goes,
  // once that other process's sweep has ended.)
  EXPECT_EQ(RunChild({"map-check", UniqueName("unrelated"), "1", "0"}), 2);
  const auto gone = [&](const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stat(path.c_str(), &st) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return stat(path.c_str(), &st) != 0;
  };
  EXPECT_TRUE(gone(prefix + "-map-" + name));
  EXPECT_TRUE(gone(prefix + "-evt-" + quit));
  EXPECT_EQ(stat((prefix + "-evt-" + ready).c_str(), &st), 0) << "still held by this process";
  CloseHandle(readyEvent);
}

// A process with two copies of the layer (a program that loads the card
// library): the object the second copy holds when the process is killed is
// swept by the next process, although this program's copy had closed all of
// its own before (it took the process out of the table of living processes
// for both copies, so nothing was ever swept).
TEST(MultiProcessTest, AKilledProcessWithTwoCopiesOfTheLayerIsSweptForBoth) {
  std::string prefix = qmwin_test::SegmentPrefixPath();
  struct stat st;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string name = UniqueName("two-copies");
    std::string ready = UniqueName("ready");
    HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
    {
      Child holder({"two-copies-hold", QMWIN_SECOND_COPY_PATH, name, ready});
      ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
      ASSERT_EQ(stat((prefix + "-mtx-" + name).c_str(), &st), 0);
      holder.Kill();
    }
    EXPECT_EQ(RunChild({"map-check", UniqueName("unrelated"), "1", "0"}), 2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stat((prefix + "-mtx-" + name).c_str(), &st) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(stat((prefix + "-mtx-" + name).c_str(), &st), 0) << "the second copy's mutex was left behind";
    CloseHandle(readyEvent);
  }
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

// ---------------------------------------------------------------- killed processes
// The objects of the killed-process tests, as qm_win_child makes them.
using qmwintest::TestObject;

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// 100 rounds with a fresh process (qm_win_child serve): the parent gives the
// object, the partner takes it and answers through two more named events;
// then both time out on the object, never early, the best of their tries
// within 20 ms of its 40 ms. A mutex
// is owned by the parent when this starts and when it ends.
void ExpectObjectServes(TestObject& o, const std::string& name) {
  const int rounds = 100;
  std::string ack = name + "-ack", go = name + "-go";
  HANDLE ackEvent = CreateEvent(nullptr, FALSE, FALSE, ack.c_str());
  HANDLE goEvent = CreateEvent(nullptr, FALSE, FALSE, go.c_str());
  ASSERT_NE(ackEvent, nullptr);
  ASSERT_NE(goEvent, nullptr);
  Child partner({"serve", o.kind, name, ack, go, std::to_string(rounds)});
  ASSERT_TRUE(partner.started());
  int served = 0;
  for (; served < rounds; ++served) {
    o.Give(served);
    if (WaitForSingleObject(ackEvent, 5000) != WAIT_OBJECT_0) break;
    if (o.kind == "mtx" && WaitForSingleObject(o.x, 5000) != WAIT_OBJECT_0) break;
    SetEvent(goEvent);
  }
  EXPECT_EQ(served, rounds);
  if (o.kind != "mtx") {
    // Late by little at best; never early, never by much (loaded machines).
    int64_t best = 1000000;
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(o.Wait(40), WAIT_TIMEOUT);
      int64_t took = ElapsedMs(t0);
      EXPECT_GE(took, 40);
      EXPECT_LE(took, 340);
      best = std::min(best, took);
    }
    EXPECT_LE(best, 60);
  }
  EXPECT_EQ(WaitForSingleObject(ackEvent, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(partner.Wait(), 0) << "10 wait failed, 11 wrong index, 12 no go, 13 time-out off, 14 open";
  CloseHandle(ackEvent);
  CloseHandle(goEvent);
}

const char* const kKinds[] = {"evt", "mtx", "sem", "multi"};

// Processes killed while they sleep in a wait (three of them, one after the
// other) leave nothing in the object: other processes still wait, wake,
// time out and signal.
TEST(MultiProcessTest, WaitersKilledInTheirWaitLeaveTheObjectWorking) {
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    std::string name = UniqueName(std::string("killwait-") + kind);
    std::string ready = UniqueName("ready");
    HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
    TestObject o(kind, name);
    ASSERT_NE(o.x, nullptr);
    if (o.kind == "mtx") {
      ASSERT_EQ(WaitForSingleObject(o.x, 0), WAIT_OBJECT_0);
    }
    std::vector<std::unique_ptr<Child>> victims;
    for (int i = 0; i < 3; ++i) {
      victims.push_back(std::make_unique<Child>(std::vector<std::string>{"victim", kind, name, ready}));
      ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
    }
    Sleep(30);  // asleep in their waits by now
    for (auto& v : victims) v->Kill();
    ExpectObjectServes(o, name);
    if (o.kind == "mtx") {
      EXPECT_TRUE(ReleaseMutex(o.x));
    }
    CloseHandle(readyEvent);
  }
}

// Processes killed at random moments of a loop that signals, pulses, takes
// and releases the object, while this process contends for it: the kills
// land inside the calls (holding the object's lock, owning the mutex), and
// the object still serves afterwards.
TEST(MultiProcessTest, ProcessesKilledWhileSignallingLeaveTheObjectWorking) {
  std::mt19937 random(7);
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    std::string name = UniqueName(std::string("killsig-") + kind);
    std::string ready = UniqueName("ready");
    HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
    TestObject o(kind, name);
    ASSERT_NE(o.x, nullptr);
    std::atomic<bool> stop{false};
    std::thread contender([&] {
      while (!stop) {
        DWORD w = o.Wait(2);
        if (o.kind == "mtx" && (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED)) ReleaseMutex(o.x);
        if (o.kind == "sem" && w == WAIT_OBJECT_0) ReleaseSemaphore(o.x, 1, nullptr);
      }
    });
    for (int i = 0; i < 8; ++i) {
      Child hammer({"hammer", kind, name, ready});
      ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
      Sleep(1 + random() % 15);
      hammer.Kill();
    }
    stop = true;
    contender.join();
    // Back to a known state: nothing pending, the mutex ours.
    if (o.kind == "mtx") {
      DWORD w = WaitForSingleObject(o.x, 3000);
      ASSERT_TRUE(w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) << w;
    } else {
      while (o.Wait(0) != WAIT_TIMEOUT) {
      }
    }
    ExpectObjectServes(o, name);
    if (o.kind == "mtx") {
      EXPECT_TRUE(ReleaseMutex(o.x));
    }
    CloseHandle(readyEvent);
  }
}

// ---------------------------------------------------------------- waits beside other objects' signals
// Voluntary context switches of the calling thread so far: one per sleep
// it was woken from.
uint64_t ThreadWakeups() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<uint64_t>(ru.ru_nvcsw);
}

// Named auto-reset events made by this process.
struct NamedEvents {
  std::vector<std::string> names;
  std::vector<HANDLE> handles;
  NamedEvents(const std::string& tag, int n) {
    for (int i = 0; i < n; ++i) {
      names.push_back(UniqueName(tag + std::to_string(i)));
      handles.push_back(CreateEvent(nullptr, FALSE, FALSE, names.back().c_str()));
    }
  }
  ~NamedEvents() {
    for (HANDLE h : handles)
      if (h) CloseHandle(h);
  }
  bool ok() const { return std::find(handles.begin(), handles.end(), nullptr) == handles.end(); }
  DWORD count() const { return static_cast<DWORD>(handles.size()); }
};

// While another process sets two other named events of the namespace
// thousands of times a second (and waits on them), a wait on objects nobody
// sets sleeps through it, and a set of one of its objects by a third
// process wakes it with that object's index.
TEST(MultiProcessTest, WaitsAreWokenOnlyByTheirOwnObjects) {
  NamedEvents targets("target", 3), others("other", 2);
  ASSERT_TRUE(targets.ok() && others.ok());
  std::string ready = UniqueName("ready");
  HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
  Child noise({"noise", ready, others.names[0], others.names[1]});
  ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);

  // Idle: a handful of wake-ups at most (a woken multi-object waiter would
  // count one per set of the other events, thousands). A kernel without
  // futex_waitv (before Linux 5.16) makes multi-object waits share one word.
  uint64_t w0 = ThreadWakeups();
  EXPECT_EQ(WaitForMultipleObjects(targets.count(), targets.handles.data(), FALSE, 500), WAIT_TIMEOUT);
  const bool severalWords = syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, 1) == -1 && errno == EINVAL;
  if (severalWords) {
    EXPECT_LE(ThreadWakeups() - w0, 25u) << "woken by changes of objects it does not wait on";
  }
  w0 = ThreadWakeups();
  EXPECT_EQ(WaitForSingleObject(targets.handles[0], 300), WAIT_TIMEOUT);
  EXPECT_LE(ThreadWakeups() - w0, 25u);

  // Only one object set: its index, whichever it is; with a wait for all,
  // the wait goes on until the last one is set.
  for (DWORD i = 0; i < targets.count(); ++i) {
    SCOPED_TRACE(i);
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForMultipleObjects(targets.count(), targets.handles.data(), FALSE, 5000); });
    Sleep(20);
    EXPECT_EQ(RunChild({"set", targets.names[i]}), 0);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + i);
  }
  DWORD all = 0;
  std::thread allWaiter([&] { all = WaitForMultipleObjects(targets.count(), targets.handles.data(), TRUE, 5000); });
  for (DWORD i = 0; i < targets.count(); ++i) {
    Sleep(20);
    EXPECT_EQ(RunChild({"set", targets.names[i]}), 0);
  }
  allWaiter.join();
  EXPECT_EQ(all, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(targets.count(), targets.handles.data(), FALSE, 0), WAIT_TIMEOUT)
      << "the wait for all took every auto-reset event";

  // A named and an unnamed object in one wait: a set of the unnamed one by
  // another thread of this process wakes it too.
  HANDLE local = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE mixed[2] = {targets.handles[0], local};
  std::thread setter([&] {
    Sleep(20);
    SetEvent(local);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 5000), WAIT_OBJECT_0 + 1);
  setter.join();
  CloseHandle(local);
  CloseHandle(readyEvent);
}

// Multi-object waiters (wait for any, wait for all) killed at random moments
// of their waits, 12 times, while the objects are set now and then: the
// objects still wake the waiters of other processes with the right index,
// satisfy a wait for all and time out.
TEST(MultiProcessTest, MultiObjectWaitersKilledMidWaitLeaveTheirObjectsWorking) {
  std::mt19937 random(11);
  NamedEvents objects("killmany", 3);
  ASSERT_TRUE(objects.ok());
  std::string ready = UniqueName("ready");
  HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
  for (int round = 0; round < 12; ++round) {
    const char* mode = round % 2 ? "all" : "any";
    std::vector<std::string> args{round % 4 < 2 ? "wait-loop" : "wait-many", mode};
    args.push_back(args[0] == "wait-loop" ? ready : "-1");
    args.insert(args.end(), objects.names.begin(), objects.names.end());
    Child victim(args);
    ASSERT_TRUE(victim.started());
    if (args[0] == "wait-loop") {
      ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
    }
    Sleep(5 + random() % 20);
    if (round % 3 == 0) SetEvent(objects.handles[random() % 3]);
    victim.Kill();
  }
  for (HANDLE h : objects.handles) ResetEvent(h);

  std::vector<std::string> any{"wait-many", "any", "5000"}, all{"wait-many", "all", "5000"};
  any.insert(any.end(), objects.names.begin(), objects.names.end());
  all.insert(all.end(), objects.names.begin(), objects.names.end());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Child waiter(any);
    Sleep(30);
    SetEvent(objects.handles[i]);
    EXPECT_EQ(waiter.Wait(), i);
  }
  {
    Child waiter(all);
    for (HANDLE h : objects.handles) {
      Sleep(10);
      SetEvent(h);
    }
    EXPECT_EQ(waiter.Wait(), 0);
  }
  std::vector<std::string> brief{"wait-many", "any", "40"};
  brief.insert(brief.end(), objects.names.begin(), objects.names.end());
  EXPECT_EQ(RunChild(brief), 200) << "nothing left set";
  CloseHandle(readyEvent);
}

// ---------------------------------------------------------------- ownership
// An unused user id (for objects planted by "another user").
uid_t UnusedUid() {
  for (uid_t uid = 54321; uid > 50000; --uid)
    if (!getpwuid(uid)) return uid;
  return 54321;
}

// Plants `path` filled with 0xA5 (8 KB), mode `mode`, as this user or (only
// as root) given to an unused user, from a forked child (made by root and
// given away, since another user cannot make names in a private folder). With
// holdLock the child keeps an exclusive flock on it and sleeps: returns its
// pid (else 0; -1 on failure).
pid_t Plant(const std::string& path, mode_t mode, bool otherOwner, bool holdLock = false) {
  uid_t uid = otherOwner ? UnusedUid() : geteuid();
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 || fchmod(fd, mode) != 0) _exit(2);
    if (otherOwner && fchown(fd, uid, uid) != 0) _exit(1);
    static unsigned char fill[8192];
    for (auto& b : fill) b = 0xA5;
    if (write(fd, fill, sizeof fill) != static_cast<ssize_t>(sizeof fill)) _exit(3);
    if (holdLock && flock(fd, LOCK_EX) != 0) _exit(4);
    char ok = 1;
    if (write(ready[1], &ok, 1) != 1) _exit(5);
    if (!holdLock) _exit(0);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  bool planted = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
  if (pid > 0 && !holdLock) waitpid(pid, nullptr, 0);
  if (!planted) {
    if (pid > 0 && holdLock) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return -1;
  }
  return holdLock ? pid : 0;
}

bool StillPlanted(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char buf[8192];
  ssize_t n = read(fd, buf, sizeof buf);
  struct stat st;
  bool same = n == static_cast<ssize_t>(sizeof buf) && fstat(fd, &st) == 0 && (st.st_mode & 0777) == mode &&
              st.st_size == static_cast<off_t>(sizeof buf);
  close(fd);
  for (ssize_t i = 0; same && i < n; ++i) same = buf[i] == 0xA5;
  return same;
}

struct PlantCase {
  const char* what;
  bool otherOwner;
  mode_t mode;
};
const PlantCase kPlants[] = {
    {"own file open to all", false, 0666},
    {"own file open to the group", false, 0640},
    {"another user's private file", true, 0600},
    {"another user's file open to all", true, 0666},
};

// Objects found in the shared-file folder under this user's names but owned by another
// user or open to others are refused: ERROR_ACCESS_DENIED, a log line,
// nothing written to them.
TEST(MultiProcessTest, PlantedObjectsAreRefused) {
  std::string log;
  qmwin::SetDebugOutputSink([&](const std::string& text) { log += text; });
  for (const PlantCase& c : kPlants) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && geteuid() != 0) continue;  // only root can plant as another user
    for (const char* kind : {"evt", "mtx", "sem", "map"}) {
      SCOPED_TRACE(kind);
      std::string name = UniqueName("planted");
      std::string path = qmwin_test::SegmentPath(kind, name);
      ASSERT_EQ(Plant(path, c.mode, c.otherOwner), 0) << path;
      std::string k = kind;
      for (bool create : {true, false}) {
        log.clear();
        SetLastError(0);
        HANDLE h = nullptr;
        if (k == "evt") h = create ? CreateEvent(nullptr, FALSE, FALSE, name.c_str()) : OpenEvent(SYNCHRONIZE, FALSE, name.c_str());
        if (k == "mtx") h = create ? CreateMutex(nullptr, FALSE, name.c_str()) : OpenMutex(SYNCHRONIZE, FALSE, name.c_str());
        if (k == "sem")
          h = create ? CreateSemaphore(nullptr, 1, 1, name.c_str()) : OpenSemaphore(SYNCHRONIZE, FALSE, name.c_str());
        if (k == "map")
          h = create ? CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str())
                     : OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str());
        EXPECT_EQ(h, nullptr) << (create ? "create" : "open");
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_NE(log.find("refusing"), std::string::npos) << log;
        EXPECT_NE(log.find(path), std::string::npos) << log;
        if (h) CloseHandle(h);
      }
      EXPECT_TRUE(StillPlanted(path, c.mode)) << "the planted file was changed";
      unlink(path.c_str());
    }
  }
  qmwin::SetDebugOutputSink(nullptr);
}

// A planted namespace lock (another owner, open to others, or held locked by
// its planter) fails the first named-object call of a process at once with
// ERROR_ACCESS_DENIED and a log line; it never hangs nor runs unlocked.
TEST(MultiProcessTest, PlantedNamespaceLockIsRefused) {
  int i = 0;
  for (const PlantCase& c : kPlants) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && geteuid() != 0) continue;
    std::string ns = "plant" + std::to_string(getpid()) + "x" + std::to_string(i++);
    std::string path = qmwin::SharedFilePath("qmwin-" + std::to_string(geteuid()) + "." + ns + "-lock");
    pid_t holder = Plant(path, c.mode, c.otherOwner, c.otherOwner);
    ASSERT_GE(holder, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RunChild({"create-denied", UniqueName("lockless")}, {"QM_WIN_NAMESPACE=" + ns}), 0)
        << "1 created, 2 other error, 3 no log line, -1 hung";
    EXPECT_LT(ElapsedMs(t0), 5000);
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    EXPECT_TRUE(StillPlanted(path, c.mode));
    unlink(path.c_str());
  }
}

// Objects that another process made are found with the same rule: they are
// this user's, mode 0600, and stay so; one opened up to others afterwards is
// refused to the next process that looks for it.
TEST(MultiProcessTest, ObjectsFoundAreCheckedLikeObjectsMade) {
  std::string name = UniqueName("found");
  std::string ready = UniqueName("ready");
  std::string quit = UniqueName("quit");
  HANDLE readyEvent = CreateEvent(nullptr, FALSE, FALSE, ready.c_str());
  Child creator({"map-create", name, "4096", "5", ready, quit});
  ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);
  for (const char* kind : {"map", "evt"}) {
    std::string path = qmwin_test::SegmentPath(kind, kind == std::string("map") ? name : quit);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    EXPECT_EQ(st.st_uid, geteuid()) << path;
  }
  EXPECT_EQ(RunChild({"open-status", "map", name}), 0);
  EXPECT_EQ(RunChild({"map-check", name, "4096", "5"}), 0);
  std::string lock = qmwin_test::SegmentPrefixPath() + "-lock";
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(chmod(qmwin_test::SegmentPath("map", name).c_str(), 0644), 0);
  EXPECT_EQ(RunChild({"open-status", "map", name}), 5) << "a mapping open to others is refused";
  HANDLE quitEvent = OpenEvent(EVENT_ALL_ACCESS, FALSE, quit.c_str());
  ASSERT_NE(quitEvent, nullptr);
  SetEvent(quitEvent);
  EXPECT_EQ(creator.Wait(), 0);
  CloseHandle(quitEvent);
  CloseHandle(readyEvent);
}

}  // namespace
