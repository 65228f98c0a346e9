// Opens and closes of an owner (open mode 1) in one process through the card
// library, as an application links it. The process's resident memory,
// threads, descriptors and shared files in /dev/shm are looked at after each
// close: from the 20th close to the last (the 200th; QM_OWNER_CYCLES sets
// another count) the memory may grow by at most 16 MB and the others not at
// all. That run is long (QM_LONG_TESTS=1); the short test checks what keeps
// the memory flat: after a card's open and close, blocks of megabytes that a
// thread frees still go back to the system instead of staying in its heap.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/FolderEntries.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_OWNER_CYCLE_SANITIZED 1
#endif

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("ownercycles");
constexpr unsigned kCard = 0;

using qmtest::FolderEntries;

struct Look {
  long rssKb = 0;
  int threads = 0, descriptors = 0, sharedFiles = 0;
};

Look LookAtSelf() {
  Look look;
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) look.rssKb = value;
    status.ignore(4096, '\n');
  }
  look.threads = FolderEntries("/proc/self/task");
  look.descriptors = FolderEntries("/proc/self/fd");
  // "qmsim-<uid>-<namespace>-..." and "qmwin-<uid>.<namespace>-...".
  std::vector<std::string> parts;
  if (const char* cards = std::getenv("QM_SIMCARD_NAMESPACE")) parts.push_back(std::string("-") + cards + "-");
  if (const char* objects = std::getenv("QM_WIN_NAMESPACE")) parts.push_back(std::string(".") + objects + "-");
  look.sharedFiles = FolderEntries("/dev/shm", parts);
  return look;
}

// The engine's command thread is told to stop and not waited for: a close
// may return just before it has ended.
Look LookAfterClose(int threadsBefore) {
  qmtest::WaitFor([&] { return FolderEntries("/proc/self/task") <= threadsBefore; }, 2000);
  return LookAtSelf();
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(OwnerCycles, AfterAnOwnersOpenAndCloseBlocksOfMegabytesStillGoBackToTheSystem) {
#ifdef QM_OWNER_CYCLE_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  // A block of the size of a frame buffer and one of a stream ring, on a
  // thread of its own (its own heap, as the engine's threads have).
  for (const size_t bytes : {size_t{829440}, size_t{5} << 20}) {
    size_t mappedWhileHeld = 0, mappedAfter = 0, before = 0;
    std::thread([&] {
      before = mallinfo2().hblkhd;
      void* block = std::malloc(bytes);
      ASSERT_NE(block, nullptr);
      std::memset(block, 1, bytes);
      mappedWhileHeld = mallinfo2().hblkhd;
      std::free(block);
      mappedAfter = mallinfo2().hblkhd;
    }).join();
    EXPECT_GE(mappedWhileHeld, before + bytes) << bytes << " bytes did not come from the system";
    EXPECT_LE(mappedAfter, before) << bytes << " bytes did not go back";
  }
}

TEST(OwnerCycles, TwoHundredOpensAndClosesKeepMemoryThreadsAndHandlesFlat) {
  if (!std::getenv("QM_LONG_TESTS")) GTEST_SKIP() << "the long run: QM_LONG_TESTS=1";
#ifdef QM_OWNER_CYCLE_SANITIZED
  GTEST_SKIP() << "resident memory under a sanitizer says nothing of the library's";
#endif
  const char* count = std::getenv("QM_OWNER_CYCLES");
  const int cycles = count && std::atoi(count) > 20 ? std::atoi(count) : 200;
  const Look start = LookAtSelf();
  std::printf("before the first open: rss %ld kB, threads %d, descriptors %d, shared files %d\n", start.rssKb,
              start.threads, start.descriptors, start.sharedFiles);
  Look at20;
  Look highest;
  double openMax = 0, closeMax = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1) << "open " << cycle;
    const double open = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1) << "close " << cycle;
    const double close = Seconds(t0);
    openMax = std::max(openMax, open);
    closeMax = std::max(closeMax, close);
    const Look look = LookAfterClose(start.threads);
    if (cycle == 1 || cycle % 10 == 0)
      std::printf("after close %3d: rss %7ld kB, threads %d, descriptors %d, shared files %d (open %.2f s, close "
                  "%.2f s)\n",
                  cycle, look.rssKb, look.threads, look.descriptors, look.sharedFiles, open, close);
    std::fflush(stdout);
    if (cycle == 20) at20 = look;
    if (cycle > 20) {
      highest.rssKb = std::max(highest.rssKb, look.rssKb);
      highest.threads = std::max(highest.threads, look.threads);
      highest.descriptors = std::max(highest.descriptors, look.descriptors);
      highest.sharedFiles = std::max(highest.sharedFiles, look.sharedFiles);
    }
  }
  const Look last = LookAtSelf();
  std::printf("after close 20: rss %ld kB; after close %d: rss %ld kB (%+ld kB), at most %ld kB in between; slowest "
              "open %.2f s, close %.2f s\n",
              at20.rssKb, cycles, last.rssKb, last.rssKb - at20.rssKb, highest.rssKb, openMax, closeMax);
  EXPECT_LE(highest.rssKb - at20.rssKb, 16 * 1024) << "resident memory grew from the 20th close on";
  EXPECT_LE(highest.threads, start.threads) << "threads left after a close";
  EXPECT_LE(highest.descriptors, at20.descriptors) << "descriptors";
  EXPECT_LE(highest.sharedFiles, at20.sharedFiles) << "shared files in /dev/shm";
}

}  // namespace
