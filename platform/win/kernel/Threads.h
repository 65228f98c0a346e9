// Threads behind CreateThread. A thread object is a waitable object (manual
// reset, signalled when the thread ends) whose block lives on the heap.
// Thread ids are the kernel's thread ids (gettid), the same in every copy of
// this layer and in tools such as ps; CreateThread waits until the new
// thread has told its id. A thread's mutexes are abandoned when it ends.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/win/Kernel.h"
#include "platform/win/kernel/SyncObjects.h"

namespace qmwin::internal {

struct ThreadObject : SyncObject {
  DWORD id = 0;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  std::mutex gateMutex;
  std::condition_variable gate;
  DWORD suspendCount = 0;
  bool started = false;  // id is set
};

}  // namespace qmwin::internal
