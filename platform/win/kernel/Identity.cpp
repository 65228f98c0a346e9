/*
 * Answers which process and thread is running and whether a recorded process still lives. The
 * process's own id and start time are cached in atomics and the thread id in a thread-local; a
 * fork handler invalidates all of them in the child. Start times come from /proc, and a pid counts
 * as alive only if its start time also matches the recorded one, unless that is 0.
 */
#include "platform/win/kernel/Identity.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qmwin::internal {
namespace {

struct ProcessIdentity {
  // Zero in pid or start means not read yet. Threads that race to fill them store the same value,
  // so relaxed order is enough.
  std::atomic<int> pid{0};
  std::atomic<uint64_t> start{0};
  std::atomic<uint32_t> generation{1};  // moves on in a forked child
};

ProcessIdentity& Me() {
  static ProcessIdentity* me = [] {
    auto* p = new ProcessIdentity;
    // Registered once, with the first use of Me(). The handler runs in the child, where the copied
    // values still describe the parent.
    pthread_atfork(nullptr, nullptr, [] {
      ProcessIdentity& m = Me();
      m.pid.store(0);
      m.start.store(0);
      m.generation.fetch_add(1);
    });
    return p;
  }();
  return *me;
}

thread_local uint32_t t_tid = 0;
// The generation in which t_tid was read. The forking thread's copy of t_tid survives into the
// child, and the mismatch makes ThreadId ask the kernel again.
thread_local uint32_t t_generation = 0;

}  // namespace

int Identity::Pid() {
  ProcessIdentity& m = Me();
  int pid = m.pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    m.pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

uint64_t Identity::StartTime() {
  ProcessIdentity& m = Me();
  uint64_t start = m.start.load(std::memory_order_relaxed);
  if (start == 0) {
    start = StartTimeOf(getpid());
    m.start.store(start, std::memory_order_relaxed);
  }
  return start;
}

uint32_t Identity::ThreadId() {
  uint32_t generation = Me().generation.load(std::memory_order_relaxed);
  if (t_tid == 0 || t_generation != generation) {
    t_tid = static_cast<uint32_t>(gettid());
    t_generation = generation;
  }
  return t_tid;
}

uint64_t Identity::StartTimeOf(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The command name in parentheses may itself hold spaces and parentheses, as in "12 (a) b) S 1",
  // so fields are counted from the last one.
  char* p = strrchr(buf, ')');
  if (!p || !p[1] || !p[2]) return 0;
  p += 2;  // state
  if (*p == 'Z' || *p == 'X' || *p == 'x') return 0;
  // Skip fields 3..21 to reach 22 (starttime).
  int field = 3;
  // p stands at field 3, so 19 spaces are passed to reach field 22.
  while (*p && field < 22) {
    if (*p == ' ') ++field;
    ++p;
  }
  unsigned long long start = strtoull(p, nullptr, 10);
  // Zero is kept for "gone", so a true start time of 0 is given as 1.
  return start ? start : 1;
}

bool Identity::Alive(int pid, uint64_t startTime) {
  if (pid <= 0) return false;
  if (pid == Pid()) return startTime == 0 || startTime == StartTime();  // else a former process
  // Only ESRCH proves absence; EPERM means that the process exists under another user.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  uint64_t now = StartTimeOf(pid);
  if (now == 0) return false;  // gone, or a zombie
  return startTime == 0 || now == startTime;
}

bool LivenessCache::Alive(int pid, uint64_t startTime) {
  if (pid <= 0) return false;
  if (pid == Identity::Pid()) return startTime == 0 || startTime == Identity::StartTime();
  auto it = startTimes_.find(pid);
  // Misses are stored too, as 0. Answers are not refreshed, so a cache kept beyond one pass would
  // go stale.
  if (it == startTimes_.end()) it = startTimes_.emplace(pid, Identity::StartTimeOf(pid)).first;
  if (it->second == 0) return false;
  return startTime == 0 || it->second == startTime;
}

}  // namespace qmwin::internal
