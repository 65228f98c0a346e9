#include "platform/win/kernel/Waits.h"

#include <algorithm>

#include "platform/win/Kernel.h"
#include "platform/win/kernel/Clock.h"
#include "platform/win/kernel/Futex.h"

namespace qmwin::internal {
namespace {

constexpr uint64_t kContendedRetryNs = 50000;
static_assert(MAXIMUM_WAIT_OBJECTS <= Futex::kMaxWords, "a multi-object wait sleeps on all its words at once");

// How a multi-object wait sleeps, for the wait's length. Where the kernel can
// sleep on several words at once, on the sequence words of its own objects:
// it registers as a sleeper of each (`sleepers`), so every change of one of
// them wakes it and no other change does. Otherwise on one change word (the
// namespace's when an object is named, else this process's), registered in
// `multiSleepers` of each object: every change of an object with such
// waiters moves that word on.
class MultiWaitRegistration {
 public:
  explicit MultiWaitRegistration(std::vector<std::shared_ptr<SyncObject>>& objects)
      : objects_(objects), several_(Futex::CanWaitOnSeveral()) {
    if (several_) {
      for (auto& o : objects_) BumpWord(&o->block->sleepers);
      return;
    }
    bool anyNamed = false, anyLocal = false;
    for (auto& o : objects_) (o->segment ? anyNamed : anyLocal) = true;
    if (anyNamed && NamedChangeWord()) {
      word_ = NamedChangeWord();
      sleepers_ = NamedChangeSleepers();
      withLocal_ = anyLocal;
    } else {
      word_ = LocalChangeWord();
      sleepers_ = LocalChangeSleepers();
      poll_ = anyNamed;  // no namespace word (cannot happen once a named object is open)
    }
    if (withLocal_) EnterNamedWaitWithLocalObjects();
    BumpWord(sleepers_);
    for (auto& o : objects_) BumpWord(&o->block->multiSleepers);
  }
  ~MultiWaitRegistration() {
    if (several_) {
      for (auto& o : objects_) DropWord(&o->block->sleepers);
      return;
    }
    for (auto& o : objects_) DropWord(&o->block->multiSleepers);
    DropWord(sleepers_);
    if (withLocal_) LeaveNamedWaitWithLocalObjects();
  }
  // Notes the words before the objects are looked at: a change after this
  // ends the next Sleep at once.
  void Snapshot() {
    if (!several_) {
      seen_[0] = LoadWord(word_);
      return;
    }
    for (size_t i = 0; i < objects_.size(); ++i) {
      words_[i] = &objects_[i]->block->seq;
      seen_[i] = LoadWord(words_[i]);
    }
  }
  // Sleeps until a word moved on since Snapshot, at most ns (may return early).
  void Sleep(uint64_t ns) {
    if (several_)
      Futex::WaitSeveral(words_, seen_, objects_.size(), ns);
    else
      Futex::Wait(word_, seen_[0], ns);
  }
  // Whether the wait must look now and then since nothing wakes it.
  bool poll() const { return poll_; }

 private:
  std::vector<std::shared_ptr<SyncObject>>& objects_;
  const bool several_;
  uint32_t* words_[MAXIMUM_WAIT_OBJECTS] = {};
  uint32_t seen_[MAXIMUM_WAIT_OBJECTS] = {};
  uint32_t* word_ = nullptr;
  uint32_t* sleepers_ = nullptr;
  bool withLocal_ = false;
  bool poll_ = false;
};

}  // namespace

DWORD WaitOne(const std::shared_ptr<SyncObject>& obj, DWORD ms) {
  SyncBlock* b = obj->block;
  Deadline deadline(ms);
  LockBlock(b);
  uint64_t gen = b->pulseGen;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (AvailableLocked(b)) {
      result = AcquireLocked(b) == 2 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      break;
    }
    if (b->pulseGen != gen) {
      if (b->manualReset) {
        result = WAIT_OBJECT_0;
        break;
      }
      if (b->pulseTokens > 0) {
        --b->pulseTokens;
        result = WAIT_OBJECT_0;
        break;
      }
      gen = b->pulseGen;
    }
    if (ms == 0 || deadline.passed()) break;
    uint64_t slice = deadline.Left(NeedsOwnerWatch(b) ? kOwnerWatchNs : kForeverNs);
    uint32_t seq = LoadWord(&b->seq);
    BumpWord(&b->sleepers);
    UnlockBlock(b);
    Futex::Wait(&b->seq, seq, slice);
    LockBlock(b);
    DropWord(&b->sleepers);
  }
  UnlockBlock(b);
  if (b->kind == kMutex && result != WAIT_TIMEOUT) NoteOwned(obj);
  return result;
}

DWORD WaitMany(std::vector<std::shared_ptr<SyncObject>>& objs, bool waitAll, DWORD ms) {
  Deadline deadline(ms);
  MultiWaitRegistration registration(objs);
  for (;;) {
    registration.Snapshot();
    bool contended = false, watchOwners = false;
    if (!waitAll) {
      for (size_t i = 0; i < objs.size(); ++i) {
        SyncBlock* b = objs[i]->block;
        LockBlock(b);
        int r = AvailableLocked(b) ? AcquireLocked(b) : 0;
        watchOwners = watchOwners || NeedsOwnerWatch(b);
        UnlockBlock(b);
        if (r) {
          if (b->kind == kMutex) NoteOwned(objs[i]);
          return static_cast<DWORD>(i) + (r == 2 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
        }
      }
    } else {
      // Locks are taken with trylock: two processes may map the blocks in
      // different orders, and none of them may wait for a block lock here.
      size_t locked = 0;
      for (; locked < objs.size(); ++locked)
        if (!TryLockBlock(objs[locked]->block)) break;
      if (locked == objs.size()) {
        bool all = true;
        for (auto& o : objs) {
          watchOwners = watchOwners || NeedsOwnerWatch(o->block);
          if (all && !AvailableLocked(o->block)) all = false;
        }
        int abandonedAt = -1;
        if (all) {
          for (size_t i = 0; i < objs.size(); ++i)
            if (AcquireLocked(objs[i]->block) == 2 && abandonedAt < 0) abandonedAt = static_cast<int>(i);
        }
        for (auto& o : objs) UnlockBlock(o->block);
        if (all) {
          for (auto& o : objs)
            if (o->block->kind == kMutex) NoteOwned(o);
          return abandonedAt >= 0 ? WAIT_ABANDONED_0 + static_cast<DWORD>(abandonedAt) : WAIT_OBJECT_0;
        }
      } else {
        for (size_t i = 0; i < locked; ++i) UnlockBlock(objs[i]->block);
        // The holder of that lock may be signalling its object right now:
        // look again shortly.
        contended = true;
      }
    }
    if (ms == 0 || deadline.passed()) return WAIT_TIMEOUT;
    uint64_t cap = contended ? kContendedRetryNs
                   : registration.poll() ? 1000000ull
                   : watchOwners ? kOwnerWatchNs
                                 : kForeverNs;
    registration.Sleep(deadline.Left(cap));
  }
}

}  // namespace qmwin::internal

using namespace qmwin::internal;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto obj = LookupSync(handle);
  if (!obj) return WAIT_FAILED;
  return WaitOne(obj, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<SyncObject>> objs;
  objs.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto obj = LookupSync(handles[i]);
    if (!obj) return WAIT_FAILED;
    if (waitAll) {
      for (auto& o : objs)
        if (o->block == obj->block) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
    }
    objs.push_back(std::move(obj));
  }
  if (count == 1) return WaitOne(objs[0], milliseconds);
  return WaitMany(objs, waitAll != FALSE, milliseconds);
}
