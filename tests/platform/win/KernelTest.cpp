/*
 * Exercises, within one process, a layer that offers Windows kernel calls on a POSIX host: waits,
 * events, mutexes, semaphores, threads, named objects, file mappings, page allocation, clocks and
 * program paths. The fixture notes the process's open handles and mapped views before a test and
 * compares them afterwards, so a test must close what it opens even where closing is not its
 * subject. Where a second party is needed it is a thread, brought to a known state by a flag, a
 * probing loop or a short sleep before the checks begin. Tests that change process-wide state,
 * such as the descriptor limit, the tick offset or the allocation limit, put it back themselves.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "tests/platform/win/TestUtil.h"

using qmwin_test::UniqueName;

namespace {

// Whole milliseconds on a clock that is never set back. The cast drops the fraction, so a 60 ms
// wait that ended after 59.9 ms counts as 59 and fails a lower bound of 60.
int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Every test leaves no handle or view behind.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts are kept as a baseline instead of being expected to be zero, so objects that were
    // open before the test do not count against it.
    handles_ = qmwin::OpenHandleCount();
    views_ = qmwin::MappedViewCount();
  }
  void TearDown() override {
    // This also runs after a failed ASSERT has left the test body early, so such a test may report
    // leftover handles or views as well as its real failure.
    EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
    EXPECT_EQ(qmwin::MappedViewCount(), views_);
  }
  size_t handles_ = 0, views_ = 0;
};

TEST_F(KernelTest, WaitTimesOutOnTime) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  HANDLE m = CreateMutex(nullptr, FALSE, UniqueName("to").c_str());
  std::atomic<bool> done{false}, held{false};
  // Another thread has to own the mutex: it is recursive, so a wait by the owning thread itself
  // would succeed at once instead of timing out.
  std::thread owner([&] {
    WaitForSingleObject(m, INFINITE);
    held = true;
    while (!done) Sleep(1);
    ReleaseMutex(m);
  });
  // The waits below must find the mutex taken, or they would take it themselves.
  while (!held) Sleep(1);
  // Zero checks a pure poll, the others real sleeps. For 60 the accepted time is 60 to 100 ms,
  // first on the event alone and then on the event together with the named mutex.
  for (DWORD ms : {0u, 15u, 60u}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e, ms), WAIT_TIMEOUT);
    int64_t took = ElapsedMs(t0);
    EXPECT_GE(took, static_cast<int64_t>(ms));
    EXPECT_LE(took, static_cast<int64_t>(ms) + 40) << ms;  // slack for loaded machines
    HANDLE both[2] = {e, m};
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, ms), WAIT_TIMEOUT);
    took = ElapsedMs(t0);
    EXPECT_GE(took, static_cast<int64_t>(ms));
    EXPECT_LE(took, static_cast<int64_t>(ms) + 40) << ms;  // slack for loaded machines
  }
  // The owner loops until this is set, so it must come before the join. The owner then releases
  // the mutex itself, and the handle is closed only when no thread uses it any more.
  done = true;
  owner.join();
  CloseHandle(m);
  CloseHandle(e);
}

TEST_F(KernelTest, WaitAnyReturnsIndexOfSignalledObject) {
  // First, middle and last position: setting h[2], for example, must give WAIT_OBJECT_0 + 2.
  for (int which : {0, 2, 3}) {
    HANDLE h[4];
    for (auto& x : h) x = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // The delay lets the wait normally begin before the set. A set that came first would pass too,
    // as the event stays signalled until a wait takes it. The thread refers to the local array, so
    // it is joined before the handles are closed.
    std::thread setter([&] { Sleep(5); SetEvent(h[which]); });
    EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 2000), WAIT_OBJECT_0 + static_cast<DWORD>(which));
    setter.join();
    // The auto-reset event was consumed by the wait.
    EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 0), WAIT_TIMEOUT);
    for (auto x : h) CloseHandle(x);
  }
}

TEST_F(KernelTest, WaitAllTakesNothingUntilEverythingIsReady) {
  // The event starts signalled, which leaves the mutex as the one thing the wait for all has to
  // wait for.
  HANDLE e = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  std::atomic<bool> release{false};
  std::thread owner([&] {
    WaitForSingleObject(m, INFINITE);
    while (!release) Sleep(1);
    ReleaseMutex(m);
  });
  while (WaitForSingleObject(m, 0) == WAIT_OBJECT_0) {  // until the thread owns it
    // A successful probe has taken the mutex, so it must be given back. Otherwise the thread could
    // never get it, and this loop, taking the recursive mutex again and again, would not end.
    ReleaseMutex(m);
    Sleep(1);
  }
  HANDLE both[2] = {e, m};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30), WAIT_TIMEOUT);
  // This poll proves that the timed-out wait left the event alone, but it consumes the event
  // itself, which is why the event is set again before the second wait for all.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "the event must not have been consumed";
  SetEvent(e);
  release = true;
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 2000), WAIT_OBJECT_0);
  // The successful wait took both objects together: the auto-reset event is no longer signalled,
  // and the release on the next line succeeds because this thread now owns the mutex.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  owner.join();
  CloseHandle(e);
  CloseHandle(m);
}

// A wait for all objects that meets one of them locked by another thread
// (here a thread that keeps polling the event) while the last one is being
// signalled must look again soon, not sleep for a change that has already
// happened: no round's wait lasts the second it would sleep then.
TEST_F(KernelTest, WaitForAllSeesAThreadEndWhileAnotherObjectIsBusy) {
  // Manual reset and signalled from the start, so neither the poller nor the waits use it up, and
  // each round depends only on its thread ending.
  HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) WaitForSingleObject(e, 0);
  });
  int late = 0;
  for (int round = 0; round < 40; ++round) {
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          // The short life makes the thread end close to the moment the wait below checks its
          // objects, which is the overlap this test is after. Forty rounds give it many chances.
          Sleep(1);
          return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    HANDLE both[2] = {e, t};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    // A missed wake-up sleeps out the wait's whole one-second slice.
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(900)) ++late;
    // Returns at once after a successful wait, since an ended thread stays signalled. If the wait
    // above failed, it still keeps the handle open until the thread is done.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  stop = true;
  poller.join();
  EXPECT_EQ(late, 0) << "rounds whose ended thread was seen only after a second";
  CloseHandle(e);
}

TEST_F(KernelTest, AutoResetEventReleasesOneWaiterPerSet) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  SetEvent(e);
  SetEvent(e);  // stays signalled once
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

  // Three waiters and two sets: after the first set exactly one may have been released, after the
  // second two, and the third waiter has to run out its 400 ms before the joins finish.
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, 400) == WAIT_OBJECT_0) ++released;
    });
  // Time for the three threads to start and fall asleep, so that the set meets several waiters at
  // once.
  Sleep(30);
  SetEvent(e);
  Sleep(60);
  EXPECT_EQ(released.load(), 1);
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
  CloseHandle(e);
}

TEST_F(KernelTest, ManualResetAndPulse) {
  for (BOOL manual : {TRUE, FALSE}) {
    HANDLE e = CreateEvent(nullptr, manual, FALSE, nullptr);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0) ++released;
      });
    // A pulse releases only threads that are waiting at that moment and is not remembered, so the
    // waiters must be asleep before it is sent.
    Sleep(40);
    PulseEvent(e);
    Sleep(40);
    EXPECT_EQ(released.load(), manual ? 3 : 1);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "a pulse leaves the event reset";
    // In the auto-reset round two waiters were not released, so this join lasts until their 300 ms
    // have passed.
    for (auto& t : waiters) t.join();
    if (manual) {
      SetEvent(e);
      // Two successful polls in a row show that a wait does not consume a manual-reset event; only
      // ResetEvent clears it.
      EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
      EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
      ResetEvent(e);
      EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    }
    CloseHandle(e);
  }
}

TEST_F(KernelTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
  // The create made this thread the owner, so this wait raises the ownership count to 2. The first
  // release brings it to 1, with other threads still shut out, the second to 0, and the third
  // fails.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(m));
    // The error is read in the thread whose call failed, because the last error belongs to a
    // thread.
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  });
  other.join();
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread stillOwned([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); });
  stillOwned.join();
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread free([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
  });
  free.join();
  CloseHandle(m);
}

TEST_F(KernelTest, MutexOfEndedThreadIsAbandoned) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  // The thread ends while it owns the mutex, without a release; that is what makes the mutex
  // abandoned.
  std::thread holder([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
  holder.join();
  // WAIT_ABANDONED still hands over ownership, so the release after it succeeds. The state is
  // reported once: the next wait gives a plain WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));

  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // The same for a thread made by CreateThread, this time seen through a wait for any: the mutex
  // is at index 1 and the event is never set, so the result must be WAIT_ABANDONED_0 + 1.
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); }, m, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  HANDLE pair[2] = {e, m};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 1000), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(m);
  CloseHandle(t);
  CloseHandle(e);
  CloseHandle(m);
}

TEST_F(KernelTest, SemaphoreCounts) {
  // Starts at 2 of at most 3, so two waits succeed and the third finds 0. Releasing 3 reports the
  // previous 0 and fills it; one more would make 4 and is refused.
  HANDLE s = CreateSemaphore(nullptr, 2, 3, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(s);
  // A starting count above the maximum makes no object, so there is no handle to close.
  EXPECT_EQ(CreateSemaphore(nullptr, 4, 3, nullptr), nullptr);
}

DWORD ExitViaExitThread(LPVOID) {
  // ExitThread does not return, so the function needs no return statement and 77 becomes the
  // thread's exit code.
  ExitThread(77);
}

TEST_F(KernelTest, ThreadHandlesAndExitCodes) {
  std::atomic<bool> go{false};
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // The thread runs until the flag is set, so the STILL_ACTIVE check and the timed-out wait
        // cannot be upset by an early end. The flag comes in as the parameter because a lambda
        // that captures could not serve as a thread function.
        auto* g = static_cast<std::atomic<bool>*>(p);
        while (!*g) Sleep(1);
        return 1234;
      },
      &go, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(t), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
  go = true;
  EXPECT_EQ(WaitForSingleObject(t, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "stays signalled";
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 1234u);
  CloseHandle(t);

  HANDLE x = CreateThread(nullptr, 0, ExitViaExitThread, nullptr, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(WaitForSingleObject(x, 20), WAIT_TIMEOUT);
  // ResumeThread returns the suspend count from before the call: 1 for a thread created suspended,
  // which now starts to run.
  EXPECT_EQ(ResumeThread(x), 1u);
  EXPECT_EQ(WaitForSingleObject(x, 2000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(x, &code));
  EXPECT_EQ(code, 77u);
  CloseHandle(x);
}

TEST_F(KernelTest, BadHandlesFailCleanly) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  // The stale value is used on purpose from here on. Create no handle in between, as a new one
  // might be given the same value and make these calls succeed.
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // One bad entry is enough to fail the whole wait; here both are bad, a closed handle and a null
  // one.
  HANDLE two[2] = {e, nullptr};
  EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(MapViewOfFile(e, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
}

TEST_F(KernelTest, DuplicatedHandleSharesTheObject) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, e);
  // Closing the original must not end the object, which lives on through the copy.
  CloseHandle(e);
  SetEvent(copy);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  CloseHandle(copy);
}

TEST_F(KernelTest, NamedObjectsAreCreatedOrOpened) {
  std::string base = UniqueName("named");
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, ("Global\\" + base).c_str());
  ASSERT_NE(a, nullptr);
  // The create calls succeed both for a new and for an existing object, and only the last error
  // tells which, so it is read before any other call can change it.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateEvent(nullptr, TRUE, TRUE, ("Local\\" + base).c_str());  // same object, own flags ignored
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = OpenEvent(EVENT_ALL_ACCESS, FALSE, qmwin::FromUtf8(base).c_str());
  ASSERT_NE(c, nullptr);
  // The second create asked for a signalled manual-reset event, but the object keeps the state and
  // kind of the first: unsignalled and auto reset.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT) << "auto reset, as created";
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, base.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE d = CreateEvent(nullptr, FALSE, FALSE, base.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the last close removed the object";
  CloseHandle(d);

  HANDLE m1 = CreateMutex(nullptr, TRUE, base.c_str());
  HANDLE m2 = CreateMutex(nullptr, TRUE, base.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Ownership belongs to the thread and the object, not to a handle, so a release through m2
  // undoes the ownership gained through m1, and the release through m1 then finds nothing to give
  // up.
  EXPECT_TRUE(ReleaseMutex(m2));  // owned once, by the first create
  EXPECT_FALSE(ReleaseMutex(m1));
  CloseHandle(m1);
  CloseHandle(m2);
}

TEST_F(KernelTest, NamedObjectsAreForThisUserOnly) {
  std::string name = UniqueName("mode");
  HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  // The same name as the mapping on purpose: the kind is part of the file's path, so the two are
  // separate objects with separate files.
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
  for (const char* kind : {"map", "evt"}) {
    std::string path = qmwin_test::SegmentPath(kind, name);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, getuid());
  }
  // So is the namespace lock the objects were found or made under.
  struct stat st;
  std::string lock = qmwin_test::SegmentPrefixPath() + "-lock";
  ASSERT_EQ(stat(lock.c_str(), &st), 0) << lock;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  // A second handle to each object finds it; the files keep their mode.
  HANDLE m2 = OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str());
  HANDLE e2 = OpenEvent(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(m2, nullptr);
  EXPECT_NE(e2, nullptr);
  for (const char* kind : {"map", "evt"}) {
    ASSERT_EQ(stat(qmwin_test::SegmentPath(kind, name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  CloseHandle(m2);
  CloseHandle(e2);
  CloseHandle(m);
  CloseHandle(e);
}

// Descriptors of this process open on files whose path holds `part` (a
// background sweep of another process's leftovers may hold one of them for
// a moment: callers allow one more).
int OpenDescriptors(const std::string& part) {
  // With an empty `part` every readable link matches, including the descriptor of the directory
  // stream opened here, so that count is one higher than without the call.
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    // readlinkat writes no terminating zero, so the string is built from the returned length.
    if (len > 0 && std::string(target, static_cast<size_t>(len)).find(part) != std::string::npos) ++n;
  }
  closedir(d);
  return n;
}

// Named objects cost no descriptor per handle or view: a synchronisation
// object none, a mapping one per process. Under a descriptor limit of 100
// more than are open, 1,200 named events, 1,000 handles and views of one
// mapping and 50 further mappings all open.
TEST_F(KernelTest, NamedObjectsShareOneDescriptorPerProcess) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::string base = UniqueName("fds");
  // Makes and drops one named object before counting, so that the lock's descriptor is already
  // part of `before` and does not use up the allowance.
  CloseHandle(CreateEvent(nullptr, TRUE, FALSE, base.c_str()));  // the namespace lock stays open
  const int before = OpenDescriptors("");
  rlimit tight = saved;
  // With 12 descriptors open the limit becomes 112, far too low for 1,200 events or 1,000 handles
  // if each took one.
  tight.rlim_cur = static_cast<rlim_t>(before + 100);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<HANDLE> handles;
  int failed = 0;
  for (int i = 0; i < 1200; ++i) {
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, (base + "-e" + std::to_string(i)).c_str());
    e ? handles.push_back(e) : void(++failed);
  }
  std::vector<void*> views;
  for (int i = 0; i < 1000; ++i) {
    // One name throughout: the first round creates the mapping and the later ones open it again,
    // each adding a handle and a view.
    HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, (base + "-m").c_str());
    if (!m) {
      ++failed;
      continue;
    }
    handles.push_back(m);
    void* v = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    v ? views.push_back(v) : void(++failed);
  }
  for (int i = 0; i < 50; ++i) {
    HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                 (base + "-m" + std::to_string(i)).c_str());
    m ? handles.push_back(m) : void(++failed);
  }
  const int during = OpenDescriptors(base);
  // The limit is restored before the checks, so that neither they nor later tests run short of
  // descriptors. 1 shared and 50 further mappings make the 51 expected below.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(failed, 0);
  EXPECT_LE(during, 51 + 1) << "one descriptor per mapping, none per event, handle or view";
  // Written through the first view and read through the last; volatile keeps the compiler from
  // skipping either access.
  static_cast<volatile char*>(views.front())[0] = 7;
  EXPECT_EQ(static_cast<volatile char*>(views.back())[0], 7) << "one object behind all the handles";
  for (void* v : views) UnmapViewOfFile(v);
  for (HANDLE h : handles) CloseHandle(h);
  EXPECT_LE(OpenDescriptors(base), 1);
}

// A named mapping of a file is found by its name, by this process and by
// OpenFileMapping, as the same mapping of the same file.
TEST_F(KernelTest, NamedFileMappingHonoursItsName) {
  char path[] = "/tmp/qmwin-filemap-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Two pages of 4096 bytes, so that a view can begin at the second one.
  std::string text(8192, 'q');
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  HANDLE file = CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string name = UniqueName("filemap");
  // A size of zero takes the file's own length, 8192. The mapping has to keep working after the
  // file handle is closed below.
  HANDLE a = CreateFileMapping(file, nullptr, PAGE_READWRITE, 0, 0, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(file);
  HANDLE b = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(c, nullptr);
  auto* vb = static_cast<char*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Starts at offset 4096, so vc[0] and vb[4096] are the same byte of the file.
  auto* vc = static_cast<char*>(MapViewOfFile(c, FILE_MAP_READ, 0, 4096, 0));
  ASSERT_NE(vb, nullptr);
  ASSERT_NE(vc, nullptr);
  EXPECT_EQ(vb[8191], 'q') << "the whole file, not the size of the second call";
  vb[4096] = 'w';
  EXPECT_EQ(vc[0], 'w');
  FlushViewOfFile(vb, 0);
  char back = 0;
  fd = open(path, O_RDONLY);
  ASSERT_EQ(pread(fd, &back, 1, 4096), 1);
  close(fd);
  EXPECT_EQ(back, 'w') << "the view is the file";
  UnmapViewOfFile(vb);
  UnmapViewOfFile(vc);
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
  EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str()), nullptr) << "gone with its last handle";
  unlink(path);
}

TEST_F(KernelTest, MappingLifetimeInOneProcess) {
  std::string name = UniqueName("map");
  HANDLE a = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* p = static_cast<unsigned char*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(qmwin::MappedViewCount(), views_ + 1);
  for (int i = 0; i < 8192; ++i) p[i] = static_cast<unsigned char>(i * 7);
  HANDLE b = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(b, nullptr);
  auto* q = static_cast<unsigned char*>(MapViewOfFile(b, FILE_MAP_READ, 0, 4096, 100));
  ASSERT_NE(q, nullptr);
  // Byte 5 of a view at offset 4096 is byte 4101 of the mapping: 4101 * 7 = 28707, which leaves 35
  // in one byte.
  EXPECT_EQ(q[5], static_cast<unsigned char>((4096 + 5) * 7));
  EXPECT_TRUE(UnmapViewOfFile(q));
  EXPECT_FALSE(UnmapViewOfFile(q));
  CloseHandle(a);
  CloseHandle(b);
  // The view keeps the object alive after its handles are closed.
  HANDLE c = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(c);
  // With handles a, b and c closed, this view is the last thing holding the object. Its removal
  // lets the next create under the same name make a new, zero-filled one.
  EXPECT_TRUE(UnmapViewOfFile(p));
  HANDLE d = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* z = static_cast<unsigned char*>(MapViewOfFile(d, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(z, nullptr);
  bool allZero = true;
  for (int i = 0; i < 8192; ++i) allZero = allZero && z[i] == 0;
  EXPECT_TRUE(allZero);
  // An offset equal to the mapping's size leaves no byte to map, so the call fails.
  EXPECT_EQ(MapViewOfFile(d, FILE_MAP_ALL_ACCESS, 0, 8192, 0), nullptr);
  UnmapViewOfFile(z);
  CloseHandle(d);

  HANDLE anon = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
  auto* v1 = static_cast<char*>(MapViewOfFile(anon, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* v2 = static_cast<char*>(MapViewOfFile(anon, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  v1[10] = 'x';
  EXPECT_EQ(v2[10], 'x');
  UnmapViewOfFile(v1);
  UnmapViewOfFile(v2);
  CloseHandle(anon);
}

TEST_F(KernelTest, CriticalSectionIsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Tries the section from a fresh thread, since the owning thread would always get in. It leaves
  // again on success and is joined before the result is read. The section is entered twice, so
  // others are shut out until the second leave.
  auto tryOther = [&] {
    BOOL got = FALSE;
    std::thread t([&] {
      got = TryEnterCriticalSection(&cs);
      if (got) LeaveCriticalSection(&cs);
    });
    t.join();
    return got;
  };
  EXPECT_FALSE(tryOther());
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(tryOther());
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(tryOther());
  DeleteCriticalSection(&cs);
}

TEST_F(KernelTest, TickCountWrapsLikeWindows) {
  ULONGLONG now = GetTickCount64();
  // Moves the clock to 20 ms before the low 32 bits overflow. With now = 5,000,000 the offset is
  // 4,289,967,276 and the sum 4,294,967,276, or 0xFFFFFFEC.
  qmwin::SetTickOffsetForTesting(static_cast<LONGLONG>(0x100000000ull - (now % 0x100000000ull)) - 20);
  DWORD before = GetTickCount();
  ULONGLONG before64 = GetTickCount64();
  EXPECT_GT(before, 0xFFFFFF00u);
  Sleep(40);
  DWORD after = GetTickCount();
  EXPECT_LT(after, 1000u);
  // Unsigned subtraction gives the right span across the wrap: from 0xFFFFFFEC to 20 is 40. The
  // 64-bit count does not wrap but carries into its upper half.
  EXPECT_GE(static_cast<DWORD>(after - before), 40u);
  EXPECT_GT(GetTickCount64(), before64);
  EXPECT_EQ(GetTickCount64() >> 32, (before64 >> 32) + 1);
  qmwin::SetTickOffsetForTesting(0);
  LARGE_INTEGER f, c1, c2;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c1);
  Sleep(5);
  QueryPerformanceCounter(&c2);
  EXPECT_GE((c2.QuadPart - c1.QuadPart) * 1000 / f.QuadPart, 5);
}

TEST_F(KernelTest, VirtualAllocGivesZeroedPages) {
  // 10000 bytes is not a whole number of pages; the loop and the write to the last byte check that
  // the full size is usable.
  auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, 10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  bool zero = true;
  for (int i = 0; i < 10000; ++i) zero = zero && p[i] == 0;
  EXPECT_TRUE(zero);
  p[9999] = 1;
  // A release must name the start of the region. The refused call leaves the region in place, so
  // the next one succeeds, and a repeat fails.
  EXPECT_FALSE(VirtualFree(p + 4096, 0, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

TEST_F(KernelTest, VirtualAllocCountsItsRegionsAndFailsAtATestLimit) {
  const size_t regions = qmwin::VirtualRegionCount();
  void* a = VirtualAlloc(nullptr, 5000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(qmwin::VirtualRegionCount(), regions + 1);
  // Allows one more region: b succeeds and the attempt after it fails. The last error is cleared
  // in between, so the code read afterwards comes from that failure.
  qmwin::SetVirtualAllocLimitForTesting(1);
  void* b = VirtualAlloc(nullptr, 5000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  EXPECT_NE(b, nullptr);
  SetLastError(0);
  EXPECT_EQ(VirtualAlloc(nullptr, 5000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // Committing inside a region held already makes no region.
  EXPECT_EQ(VirtualAlloc(a, 4096, MEM_COMMIT, PAGE_READWRITE), a);
  // Lifts the limit again, as the allocation of c shows; left in place it would make allocations
  // in later tests fail.
  qmwin::SetVirtualAllocLimitForTesting(-1);
  void* c = VirtualAlloc(nullptr, 5000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  EXPECT_NE(c, nullptr);
  for (void* p : {a, b, c}) {
    if (p) {
      EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    }
  }
  EXPECT_EQ(qmwin::VirtualRegionCount(), regions);
}

TEST_F(KernelTest, InterlockedOperationsReturnLikeWindows) {
  // Increment and decrement return the new value, the exchange calls the old one. So 9 + 3 leaves
  // 12, a compare with 7 returns 12 and changes nothing, and a compare with 12 returns 12 and
  // stores 1.
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
}

TEST_F(KernelTest, HostProgramPaths) {
  char path[4096];
  DWORD n = GetModuleFileName(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(path), qmwin::HostProgramPath());
  EXPECT_EQ(qmwin::HostProgramTitle(), "qm_platform_win_tests");
  // The folder must end with its separator, as the name is appended directly. Renaming the test
  // binary breaks this check and the one before it.
  EXPECT_EQ(qmwin::HostProgramFolder() + "qm_platform_win_tests", qmwin::HostProgramPath());
  wchar_t small[4];
  // A buffer of 4 holds three characters and the terminator. The return value equals the buffer
  // size, and together with the error code that marks a truncated path.
  EXPECT_EQ(GetModuleFileName(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[3], L'\0');
}

}  // namespace
