// Counting this process's threads, for tests that show work threads end.
// A thread that has just been joined can still be listed for a moment: the
// kernel wakes the joiner before it drops the task from /proc. Compare
// through SettledThreadCount, and take a baseline with QuietThreadCount.
// The race detector starts a thread of its own with the process's first
// thread: the first count starts and joins one, so that a baseline taken
// before the test's first thread already holds it.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace qmtest {

inline int ThreadCount() {
  static const bool helperStarted = (std::thread([] {}).join(), true);
  (void)helperStarted;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The count once it equals `expected`, or the last one read after `ms`.
inline int SettledThreadCount(int expected, int ms = 2000) {
  int n = ThreadCount();
  for (int waited = 0; waited < ms && n != expected; waited += 5) {
    usleep(5000);
    n = ThreadCount();
  }
  return n;
}

// The lowest count seen over `ms`: a baseline without threads on their way out.
inline int QuietThreadCount(int ms = 50) {
  int n = ThreadCount();
  for (int waited = 0; waited < ms; waited += 5) {
    usleep(5000);
    n = std::min(n, ThreadCount());
  }
  return n;
}

}  // namespace qmtest
