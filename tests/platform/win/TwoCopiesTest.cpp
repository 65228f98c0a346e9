// Two copies of the kernel layer in one process (this program's and the one
// inside qmwin_second_copy, as a program that links a layer and loads the
// card library has) agree on who owns a named mutex.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "tests/platform/win/TestUtil.h"

namespace {

struct SecondCopy {
  void* library = nullptr;
  HANDLE (*createMutex)(const char*) = nullptr;
  DWORD (*wait)(HANDLE, DWORD) = nullptr;
  BOOL (*releaseMutex)(HANDLE) = nullptr;
  BOOL (*closeHandle)(HANDLE) = nullptr;
  DWORD (*threadId)() = nullptr;
  size_t (*handleCount)() = nullptr;

  SecondCopy() {
    library = dlopen(QMWIN_SECOND_COPY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    createMutex = reinterpret_cast<HANDLE (*)(const char*)>(dlsym(library, "qmwin_copy_CreateMutex"));
    wait = reinterpret_cast<DWORD (*)(HANDLE, DWORD)>(dlsym(library, "qmwin_copy_Wait"));
    releaseMutex = reinterpret_cast<BOOL (*)(HANDLE)>(dlsym(library, "qmwin_copy_ReleaseMutex"));
    closeHandle = reinterpret_cast<BOOL (*)(HANDLE)>(dlsym(library, "qmwin_copy_CloseHandle"));
    threadId = reinterpret_cast<DWORD (*)()>(dlsym(library, "qmwin_copy_GetCurrentThreadId"));
    handleCount = reinterpret_cast<size_t (*)()>(dlsym(library, "qmwin_copy_OpenHandleCount"));
  }
  bool ok() const { return library && createMutex && wait && releaseMutex && closeHandle && threadId && handleCount; }
};

TEST(TwoCopiesTest, CopiesAgreeOnTheOwnerOfANamedMutex) {
  SecondCopy copy;
  ASSERT_TRUE(copy.ok()) << dlerror();
  std::string name = qmwin_test::UniqueName("twocopies");
  HANDLE mine = CreateMutex(nullptr, FALSE, name.c_str());
  ASSERT_NE(mine, nullptr);
  const size_t theirHandles = copy.handleCount();
  HANDLE theirs = copy.createMutex(name.c_str());
  ASSERT_NE(theirs, nullptr);
  // Two copies indeed: each has its own handle table.
  EXPECT_EQ(copy.handleCount(), theirHandles + 1);
  EXPECT_EQ(copy.wait(mine == theirs ? reinterpret_cast<HANDLE>(0x7777) : mine, 0), WAIT_FAILED);

  // A thread has one id in both copies.
  std::vector<std::thread> probes;
  std::atomic<int> differing{0};
  for (int i = 0; i < 4; ++i)
    probes.emplace_back([&] {
      if (copy.threadId() != GetCurrentThreadId()) ++differing;
    });
  for (auto& t : probes) t.join();
  EXPECT_EQ(differing.load(), 0);

  // Threads of both copies take the mutex in turn: never two owners at once.
  std::atomic<int> inside{0}, overlaps{0}, failures{0};
  auto work = [&](bool second) {
    for (int i = 0; i < 2000; ++i) {
      DWORD r = second ? copy.wait(theirs, 5000) : WaitForSingleObject(mine, 5000);
      if (r != WAIT_OBJECT_0) {
        ++failures;
        continue;
      }
      if (inside.fetch_add(1) != 0) ++overlaps;
      for (int spin = 0; spin < 50; ++spin) asm volatile("" ::: "memory");  // stay inside a while
      inside.fetch_sub(1);
      if (!(second ? copy.releaseMutex(theirs) : ReleaseMutex(mine))) ++failures;
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; ++i) workers.emplace_back(work, i % 2 == 1);
  for (auto& t : workers) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);

  // A mutex held through one copy is owned by the thread in the other too.
  ASSERT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
  std::thread([&] { EXPECT_EQ(copy.wait(theirs, 0), WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(ReleaseMutex(mine));
  EXPECT_TRUE(copy.closeHandle(theirs));
  CloseHandle(mine);
}

}  // namespace
