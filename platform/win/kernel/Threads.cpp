/*
 * Runs CreateThread's threads as detached pthreads whose end can be waited for through a
 * SyncBlock. The creator passes ThreadMain a shared reference and waits at the gate until the id
 * is set; a suspended thread stays at that gate until ResumeThread brings suspendCount to 0. When
 * the start routine returns or ExitThread unwinds it, ThreadFinisher abandons the thread's
 * mutexes, stores the exit code and signals the block.
 */
#include "platform/win/kernel/Threads.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/win/kernel/Identity.h"

namespace qmwin::internal {
namespace {

thread_local DWORD t_exitCode = 0;

void FinishThread(ThreadObject* t, DWORD code) {
  // Done before the signal, so whoever waits for this thread finds its mutexes already abandoned.
  AbandonOwnedMutexes();
  SyncBlock* b = t->block;
  LockBlock(b);
  b->exitCode = code;
  b->signaled = 1;
  Change change(b);
  UnlockBlock(b);
  change.Deliver();
}

// A destructor, so that it runs both on a normal return and when pthread_exit unwinds the stack.
struct ThreadFinisher {
  ThreadObject* thread;
  ~ThreadFinisher() { FinishThread(thread, t_exitCode); }
};

void* ThreadMain(void* arg) {
  auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(arg);
  // This reference keeps the object alive while the thread runs, even if its handles are closed.
  std::shared_ptr<ThreadObject> self = std::move(*holder);
  delete holder;
  {
    std::unique_lock<std::mutex> lock(self->gateMutex);
    self->id = Identity::ThreadId();
    self->started = true;
    self->gate.notify_all();
    // The wait releases gateMutex, so CreateThread can see started and return while the thread is
    // still suspended.
    self->gate.wait(lock, [&] { return self->suspendCount == 0; });
  }
  {
    ThreadFinisher finisher{self.get()};
    t_exitCode = self->start(self->parameter);
  }
  return nullptr;
}

}  // namespace
}  // namespace qmwin::internal

using namespace qmwin::internal;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObject>();
  t->local = MakeLocalBlock(kThread);
  t->block = t->local.get();
  t->block->manualReset = 1;
  t->block->exitCode = STILL_ACTIVE;
  t->start = start;
  t->parameter = parameter;
  t->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Smaller requests, 0 included, get the default stack size. Others are rounded up to whole
  // pages: with 4096-byte pages, 70000 becomes 73728.
  if (stackSize >= static_cast<SIZE_T>(PTHREAD_STACK_MIN)) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_setstacksize(&attr, (stackSize + page - 1) / page * page);
  }
  auto* arg = new std::shared_ptr<ThreadObject>(t);
  pthread_t thread;
  int r = pthread_create(&thread, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    // ThreadMain frees the holder, but it never ran.
    delete arg;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // The new thread tells its id before anything else (it cannot fail).
    std::unique_lock<std::mutex> lock(t->gateMutex);
    t->gate.wait(lock, [&] { return t->started; });
  }
  if (threadId) *threadId = t->id;
  return AddHandle(t);
}

DWORD ResumeThread(HANDLE thread) {
  auto t = Lookup<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  std::lock_guard<std::mutex> lock(t->gateMutex);
  DWORD previous = t->suspendCount;
  // Only the step from 1 to 0 opens the gate; at 0 the count stays there and 0 is returned.
  if (t->suspendCount > 0 && --t->suspendCount == 0) t->gate.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = Lookup<ThreadObject>(thread);
  if (!t || !exitCode) {
    // The handle is judged first: a bad one gives ERROR_INVALID_HANDLE even when exitCode is null
    // too.
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  LockBlock(t->block);
  *exitCode = t->block->exitCode;
  UnlockBlock(t->block);
  return TRUE;
}

void ExitThread(DWORD exitCode) {
  // Stored first, because pthread_exit does not return and ThreadFinisher reads the code during
  // the unwinding.
  t_exitCode = exitCode;
  pthread_exit(nullptr);
}

DWORD GetCurrentThreadId() { return Identity::ThreadId(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(Identity::Pid()); }

namespace qmwin {
uint64_t CurrentProcessStartTime() { return Identity::StartTime(); }
bool ProcessAlive(DWORD processId, uint64_t startTime) {
  // A start time of 0 stands for any process of that id.
  return processId != 0 && Identity::Alive(static_cast<int>(processId), startTime);
}
}  // namespace qmwin

DWORD GetThreadId(HANDLE thread) {
  if (thread == GetCurrentThread()) return Identity::ThreadId();
  auto t = Lookup<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lock(t->gateMutex);
  return t->id;
}

BOOL SetThreadPriority(HANDLE, int) { return TRUE; }
int GetThreadPriority(HANDLE) { return THREAD_PRIORITY_NORMAL; }
