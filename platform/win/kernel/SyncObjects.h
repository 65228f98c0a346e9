// Events, mutexes, semaphores and thread objects: the state every waitable
// object keeps, and how it changes.
//
// The state lives in a SyncBlock: on the heap for an unnamed object, in the
// object area of its segment for a named one. A robust process-shared mutex
// guards the state; it is held only for a few loads and stores, never across
// a sleep, and a holder killed inside it leaves it to the next locker
// (EOWNERDEAD, made consistent). Waiters never sleep under it: they sleep on
// the block's sequence word `seq` with a shared futex (a multi-object wait on
// the words of all its objects at once), and every change of the state moves
// `seq` on and wakes its sleepers. A killed waiter leaves nothing behind but
// a high count in the `sleepers` hint (which costs only a wake-up call).
//
// Results of the calls follow Windows; a mutex is owned by (process id,
// kernel thread id, process start time), so every copy of this layer in a
// process agrees on its owner. A mutex whose owner thread ended or whose
// owner process died is abandoned: the next wait takes it with
// WAIT_ABANDONED.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>

#include "platform/win/kernel/Handles.h"
#include "platform/win/kernel/NamedStore.h"

namespace qmwin::internal {

enum SyncKind : uint32_t { kEvent = 1, kMutex = 2, kSemaphore = 3, kThread = 4 };

struct SyncBlock {
  pthread_mutex_t lock;    // robust; short sections only
  uint32_t seq;            // futex word: moves on at every change
  uint32_t sleepers;       // waiters sleeping on seq, multi-object ones included (a hint)
  uint32_t multiSleepers;  // multi-object waiters on a change word (no futex_waitv; a hint)
  uint32_t kind;
  uint32_t manualReset;
  int32_t signaled;
  int32_t count;
  int32_t maxCount;
  int32_t ownerPid;
  uint32_t ownerTid;
  uint64_t ownerStart;
  uint32_t recursion;
  uint32_t abandoned;
  uint64_t pulseGen;
  uint32_t pulseTokens;
  uint32_t exitCode;
  uint32_t named;  // lives in a segment
  uint32_t reserved;
};
static_assert(sizeof(pthread_mutex_t) == 40, "the block layout assumes the x86-64 glibc mutex");
static_assert(sizeof(SyncBlock) == 120, "the sync block is shared between processes");
static_assert(sizeof(SyncBlock) <= kObjectAreaSize, "the sync block must fit the segment's object area");

struct SyncObject : KObject {
  SyncBlock* block = nullptr;
  std::unique_ptr<SyncBlock> local;
  std::shared_ptr<Segment> segment;
  ~SyncObject() override;
};

// Makes an unnamed block of a kind (zeroed, its lock initialised).
std::unique_ptr<SyncBlock> MakeLocalBlock(uint32_t kind);

// The sync object of a handle, of the kind when kind is not 0; otherwise
// null, with ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<SyncObject> LookupSync(HANDLE handle, uint32_t kind = 0);

// Locks the block's state (recovering it from a dead holder).
void LockBlock(SyncBlock* b);
// Tries to; false when another thread holds it.
bool TryLockBlock(SyncBlock* b);
void UnlockBlock(SyncBlock* b);

// Whether the object could be taken now (block locked).
bool AvailableLocked(const SyncBlock* b);
// Takes it (block locked, AvailableLocked true): 2 when a mutex was taken
// over abandoned, else 1.
int AcquireLocked(SyncBlock* b);
// Whether a waiter must look at the block now and then: a mutex owned in
// another process, whose death wakes nobody.
bool NeedsOwnerWatch(const SyncBlock* b);
// How often such a waiter looks.
constexpr uint64_t kOwnerWatchNs = 20000000ull;

// The wake-ups a change of state owes, taken under the block lock and
// delivered after it is released.
class Change {
 public:
  // Moves the block's sequence on (block locked).
  explicit Change(SyncBlock* b);
  // Wakes the block's sleepers and the multi-object waiters (block unlocked).
  void Deliver();

 private:
  SyncBlock* block_;
  bool sleepers_;
  bool multi_;
};

// Records a mutex as owned by the calling thread (abandoned when it ends).
void NoteOwned(const std::shared_ptr<SyncObject>& m);
// Abandons every mutex the calling thread owns (its end).
void AbandonOwnedMutexes();

// Change words of multi-object waits where the kernel cannot sleep on
// several words (see Waits.h). A wait on objects of this process only
// sleeps on the local word; a wait that includes a named object sleeps on
// the namespace's word, and while it does, changes of unnamed objects of
// this process move that word on too.
uint32_t* LocalChangeWord();
uint32_t* LocalChangeSleepers();
void EnterNamedWaitWithLocalObjects();
void LeaveNamedWaitWithLocalObjects();

}  // namespace qmwin::internal
