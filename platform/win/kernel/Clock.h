// The monotonic clock of the kernel layer and deadlines of waits.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"
#include "platform/win/kernel/Futex.h"

namespace qmwin::internal {

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t MonotonicNs();

// The end of a wait of `milliseconds` (INFINITE: none) begun now.
class Deadline {
 public:
  explicit Deadline(DWORD milliseconds);
  bool forever() const { return end_ == kForeverNs; }
  bool passed() const { return !forever() && MonotonicNs() >= end_; }
  // Nanoseconds left, at most `cap` (kForeverNs when unbounded and uncapped); 0 once passed.
  uint64_t Left(uint64_t cap = kForeverNs) const;

 private:
  uint64_t end_;
};

// Sleeps ns nanoseconds (resumed after signals).
void SleepNs(uint64_t ns);

}  // namespace qmwin::internal
