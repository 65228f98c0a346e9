#include "platform/win/kernel/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/win/kernel/Clock.h"

namespace qmwin::internal {

void Futex::Wait(uint32_t* word, uint32_t expected, uint64_t timeoutNs) {
  timespec ts{};
  timespec* timeout = nullptr;
  if (timeoutNs != kForeverNs) {
    ts.tv_sec = static_cast<time_t>(timeoutNs / 1000000000ull);
    ts.tv_nsec = static_cast<long>(timeoutNs % 1000000000ull);
    timeout = &ts;
  }
  // FUTEX_WAIT without FUTEX_PRIVATE_FLAG: the word may be shared.
  syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void Futex::WakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

bool Futex::CanWaitOnSeveral() {
  // An empty list is refused with EINVAL by a kernel that knows the call;
  // ENOSYS (or EPERM from a filter) means it does not.
  static const bool can = [] {
    long r = syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, CLOCK_MONOTONIC);
    return r == -1 && errno == EINVAL;
  }();
  return can;
}

void Futex::WaitSeveral(uint32_t* const* words, const uint32_t* expected, size_t n, uint64_t timeoutNs) {
  if (n == 0 || n > kMaxWords) return;
  futex_waitv waiters[kMaxWords] = {};
  for (size_t i = 0; i < n; ++i) {
    waiters[i].val = expected[i];
    waiters[i].uaddr = reinterpret_cast<uintptr_t>(words[i]);
    waiters[i].flags = FUTEX_32;  // no FUTEX_PRIVATE_FLAG: the words may be shared
  }
  // The time-out of futex_waitv is absolute.
  timespec ts{};
  timespec* timeout = nullptr;
  if (timeoutNs != kForeverNs) {
    const uint64_t end = MonotonicNs() + timeoutNs;
    ts.tv_sec = static_cast<time_t>(end / 1000000000ull);
    ts.tv_nsec = static_cast<long>(end % 1000000000ull);
    timeout = &ts;
  }
  long r = syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(n), 0, timeout, CLOCK_MONOTONIC);
  // A word that moved on (EAGAIN), a wake-up, the time-out or a signal: the
  // caller looks again. Any other failure must not turn its loop into a
  // spin: it sleeps a little instead.
  if (r == -1 && errno != EAGAIN && errno != ETIMEDOUT && errno != EINTR)
    SleepNs(timeoutNs < 1000000ull ? timeoutNs : 1000000ull);
}

}  // namespace qmwin::internal
