// Who a process and a thread are, in a form that every process and every
// copy of this layer in one process agree on: the process id with the
// process's start time (so that a recycled pid is never taken for the old
// process), and the kernel's thread id (gettid).
#pragma once

#include <cstdint>
#include <unordered_map>

namespace qmwin::internal {

class Identity {
 public:
  // This process (refreshed in the child after fork).
  static int Pid();
  // Start time of this process (field 22 of /proc/self/stat).
  static uint64_t StartTime();
  // The kernel thread id of the calling thread.
  static uint32_t ThreadId();
  // Start time of a process; 0 when it does not exist or is a zombie.
  static uint64_t StartTimeOf(int pid);
  // Whether the process pid that started at startTime (0: any start) runs.
  static bool Alive(int pid, uint64_t startTime);
};

// Liveness answers kept for one pass over many records (a sweep): each
// process is looked up once.
class LivenessCache {
 public:
  bool Alive(int pid, uint64_t startTime);

 private:
  std::unordered_map<int, uint64_t> startTimes_;  // pid -> start time (0: gone)
};

}  // namespace qmwin::internal
