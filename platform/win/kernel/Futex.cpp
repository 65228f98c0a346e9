#include "platform/win/kernel/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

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

}  // namespace qmwin::internal
