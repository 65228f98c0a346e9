/*
 * Creates, opens and changes waitable events, mutexes and semaphores, and runs critical sections
 * on plain pthread mutexes. A create call wraps a SyncBlock, on the heap without a name or in a
 * shared segment with one, in a SyncObject and returns a handle; later calls turn the handle back
 * into the object with LookupSync. A change that can let a waiter through keeps one order: lock
 * the block, alter its fields, build a Change, unlock, Deliver. Waits test and take objects with
 * AvailableLocked and AcquireLocked under the same lock. A per-thread list of owned mutexes lets a
 * thread's end pass them on as abandoned.
 */
#include "platform/win/kernel/SyncObjects.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/kernel/Futex.h"
#include "platform/win/kernel/Identity.h"

namespace qmwin::internal {
namespace {

void InitLock(SyncBlock* b, bool shared) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  if (shared) pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  // Robust in both cases: LockBlock and TryLockBlock rely on EOWNERDEAD to recover the lock when
  // its holder ends inside a locked section.
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&b->lock, &ma);
  pthread_mutexattr_destroy(&ma);
}

void InitFields(SyncBlock* b, uint32_t kind, bool manual, int32_t signaled, int32_t count, int32_t maxCount) {
  b->kind = kind;
  b->manualReset = manual ? 1 : 0;
  b->signaled = signaled;
  b->count = count;
  b->maxCount = maxCount;
}

// All three values must match: ids are reused, so a new process may get the pid of a dead owner,
// but its start time differs.
bool OwnedByMe(const SyncBlock* b) {
  return b->ownerPid == Identity::Pid() && b->ownerTid == Identity::ThreadId() &&
         b->ownerStart == Identity::StartTime();
}

uint32_t g_localChange = 0;
uint32_t g_localSleepers = 0;
// Waits that mix named and unnamed objects and sleep on the namespace's word alone. While this is
// not 0, Deliver moves that word for unnamed objects too; otherwise such a wait would miss them.
std::atomic<uint32_t> g_namedWaitsWithLocal{0};

// Mutexes owned by the current thread; abandoned when the thread ends.
struct OwnedMutexes {
  std::vector<std::shared_ptr<SyncObject>> list;
  ~OwnedMutexes() { AbandonAll(); }
  void AbandonAll() {
    // The list is emptied first, so a second run finds nothing: FinishThread abandons explicitly,
    // and the thread_local destructor runs again later. The moved references keep each block alive
    // until its wake-ups are delivered.
    auto owned = std::move(list);
    list.clear();
    for (auto& m : owned) {
      SyncBlock* b = m->block;
      LockBlock(b);
      // A block that now names another owner is left untouched.
      if (OwnedByMe(b)) {
        b->ownerPid = 0;
        b->ownerTid = 0;
        b->ownerStart = 0;
        b->recursion = 0;
        b->abandoned = 1;
        Change change(b);
        UnlockBlock(b);
        change.Deliver();
      } else {
        UnlockBlock(b);
      }
    }
  }
};
thread_local OwnedMutexes t_owned;

// Matches by block address and stops at the first hit, since NoteOwned never adds the same block
// twice.
void ForgetOwned(SyncBlock* b) {
  auto& l = t_owned.list;
  for (size_t i = 0; i < l.size(); ++i) {
    if (l[i]->block == b) {
      l.erase(l.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

// Carries the initial values through the untyped context of Segment::Open to InitShared. It lives
// on the stack of CreateSync, so it must be read before that call returns.
struct SyncInit {
  uint32_t kind;
  bool manual;
  int32_t signaled, count, maxCount;
};

void InitShared(SegmentHeader* h, const void* context) {
  auto* init = static_cast<const SyncInit*>(context);
  auto* b = reinterpret_cast<SyncBlock*>(h->object);
  InitLock(b, true);
  InitFields(b, init->kind, init->manual, init->signaled, init->count, init->maxCount);
  // Makes Deliver use the namespace's change word, which other processes can see, instead of this
  // process's own.
  b->named = 1;
}

// A null name becomes an empty string, which CreateSync takes as a request for an unnamed object
// and OpenSync rejects.
std::string NameOf(const wchar_t* name) { return name ? qmwin::ToUtf8(name) : std::string(); }
std::string NameOf(const char* name) { return name ? std::string(name) : std::string(); }

// Creates an unnamed or a named sync object. initOwner: the mutex starts
// owned by the caller (only when newly created).
HANDLE CreateSync(const std::string& name, uint32_t kind, bool manual, int32_t signaled, int32_t count,
                  int32_t maxCount, bool initOwner) {
  auto obj = std::make_shared<SyncObject>();
  bool existed = false;
  if (name.empty()) {
    obj->local = MakeLocalBlock(kind);
    InitFields(obj->local.get(), kind, manual, signaled, count, maxCount);
    obj->block = obj->local.get();
  } else {
    DWORD error = 0;
    SyncInit init{kind, manual, signaled, count, maxCount};
    obj->segment = Segment::Open(kind, name, true, 0, InitShared, &init, &existed, &error);
    if (!obj->segment) {
      SetLastError(error);
      return nullptr;
    }
    obj->block = reinterpret_cast<SyncBlock*>(obj->segment->header()->object);
  }
  // A mutex that already existed may belong to someone else, so it is not taken here; the caller
  // learns this from ERROR_ALREADY_EXISTS and has to wait for it.
  if (kind == kMutex && initOwner && !existed) {
    LockBlock(obj->block);
    AcquireLocked(obj->block);
    UnlockBlock(obj->block);
    NoteOwned(obj);
  }
  HANDLE h = AddHandle(obj);
  // Set last, so that a successful create also overwrites an older error and callers can tell a
  // new object from an existing one.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenSync(const std::string& name, uint32_t kind) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = std::make_shared<SyncObject>();
  bool existed = false;
  DWORD error = 0;
  obj->segment = Segment::Open(kind, name, false, 0, nullptr, nullptr, &existed, &error);
  if (!obj->segment) {
    SetLastError(error);
    return nullptr;
  }
  obj->block = reinterpret_cast<SyncBlock*>(obj->segment->header()->object);
  SetLastError(ERROR_SUCCESS);
  return AddHandle(obj);
}

}  // namespace

SyncObject::~SyncObject() {
  // Only a heap block's lock is destroyed. A named block's lock stays, since other processes may
  // still be using it.
  if (local) pthread_mutex_destroy(&local->lock);
}

std::unique_ptr<SyncBlock> MakeLocalBlock(uint32_t kind) {
  auto b = std::make_unique<SyncBlock>();
  // Zeroing gives a mutex no owner (ownerPid 0) and starts the sequence, sleeper counts and pulse
  // fields at 0, none of which InitFields sets.
  memset(b.get(), 0, sizeof(SyncBlock));
  InitLock(b.get(), false);
  b->kind = kind;
  return b;
}

std::shared_ptr<SyncObject> LookupSync(HANDLE h, uint32_t kind) {
  auto obj = Lookup<SyncObject>(h);
  // Kind 0 accepts any waitable object, threads included, as the wait calls need; SetEvent on a
  // mutex handle fails here.
  if (!obj || (kind != 0 && obj->block->kind != kind)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return obj;
}

void LockBlock(SyncBlock* b) {
  int r = pthread_mutex_lock(&b->lock);
  // EOWNERDEAD means the lock is held, but it must be marked consistent before the unlock, or the
  // mutex becomes unusable for good. The fields stay as the dead holder left them.
  if (r == EOWNERDEAD) pthread_mutex_consistent(&b->lock);
}

bool TryLockBlock(SyncBlock* b) {
  int r = pthread_mutex_trylock(&b->lock);
  if (r == EOWNERDEAD) {
    pthread_mutex_consistent(&b->lock);
    // Here too the lock has been obtained, so the caller must unlock it.
    return true;
  }
  return r == 0;
}

void UnlockBlock(SyncBlock* b) { pthread_mutex_unlock(&b->lock); }

bool AvailableLocked(const SyncBlock* b) {
  switch (b->kind) {
    case kEvent:
    case kThread: return b->signaled != 0;
    case kSemaphore: return b->count > 0;
    case kMutex:
      if (b->ownerPid == 0 || OwnedByMe(b)) return true;
      // An owner in a live process keeps the mutex, even if it is another thread of this process;
      // a dead process frees it without having cleared the owner fields.
      return !Identity::Alive(b->ownerPid, b->ownerStart);
  }
  return false;
}

int AcquireLocked(SyncBlock* b) {
  switch (b->kind) {
    case kEvent:
      if (!b->manualReset) b->signaled = 0;
      return 1;
    case kThread: return 1;
    case kSemaphore: --b->count; return 1;
    case kMutex: {
      // The owner may wait again without blocking. Each such wait raises recursion and needs its
      // own ReleaseMutex.
      if (b->ownerPid != 0 && OwnedByMe(b)) {
        ++b->recursion;
        return 1;
      }
      // AvailableLocked was true and the caller is not the owner, so a remaining ownerPid belongs
      // to a dead process. A thread that ended instead left ownerPid 0 and abandoned 1; both cases
      // return 2.
      bool abandoned = b->abandoned != 0 || b->ownerPid != 0;  // the owner died
      b->ownerPid = Identity::Pid();
      b->ownerTid = Identity::ThreadId();
      b->ownerStart = Identity::StartTime();
      b->recursion = 1;
      b->abandoned = 0;
      return abandoned ? 2 : 1;
    }
  }
  return 1;
}

// An owner thread in this process wakes waiters through AbandonAll when it ends, so only owners in
// other processes need watching.
bool NeedsOwnerWatch(const SyncBlock* b) {
  return b->kind == kMutex && b->ownerPid != 0 && b->ownerPid != Identity::Pid();
}

Change::Change(SyncBlock* b) : block_(b) {
  // The sequence moves before the sleeper counts are read. A multi-object waiter registers first
  // and reads the sequence afterwards, so either it is counted here or it already sees the new
  // value and the new state.
  BumpWord(&b->seq);
  sleepers_ = LoadWord(&b->sleepers) != 0;
  multi_ = LoadWord(&b->multiSleepers) != 0;
}

// Still reads the block after the unlock, so the caller must hold a reference to the object until
// this returns.
void Change::Deliver() {
  if (sleepers_) Futex::WakeAll(&block_->seq);
  if (!multi_) return;
  bool named = block_->named != 0;
  if (!named) {
    BumpWord(&g_localChange);
    if (LoadWord(&g_localSleepers) != 0) Futex::WakeAll(&g_localChange);
  }
  if (named || g_namedWaitsWithLocal.load() != 0) {
    if (uint32_t* word = NamedChangeWord()) {
      BumpWord(word);
      if (LoadWord(NamedChangeSleepers()) != 0) Futex::WakeAll(word);
    }
  }
}

void NoteOwned(const std::shared_ptr<SyncObject>& m) {
  for (auto& o : t_owned.list)
    if (o->block == m->block) return;
  // The stored reference keeps an owned mutex alive after its handles are closed, until it is
  // released or abandoned.
  t_owned.list.push_back(m);
}

void AbandonOwnedMutexes() { t_owned.AbandonAll(); }

uint32_t* LocalChangeWord() { return &g_localChange; }
uint32_t* LocalChangeSleepers() { return &g_localSleepers; }
void EnterNamedWaitWithLocalObjects() { g_namedWaitsWithLocal.fetch_add(1); }
void LeaveNamedWaitWithLocalObjects() { g_namedWaitsWithLocal.fetch_sub(1); }

}  // namespace qmwin::internal

using namespace qmwin::internal;

// ---- events ----
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateSync(NameOf(name), kEvent, manualReset != FALSE, initialState ? 1 : 0, 0, 0, false);
}
HANDLE qmwin::detail::CreateEventU8(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, const char* name) {
  return CreateSync(NameOf(name), kEvent, manualReset != FALSE, initialState ? 1 : 0, 0, 0, false);
}
HANDLE OpenEvent(DWORD, BOOL, LPCWSTR name) { return OpenSync(NameOf(name), kEvent); }
HANDLE qmwin::detail::OpenEventU8(DWORD, BOOL, const char* name) { return OpenSync(NameOf(name), kEvent); }

// Deliver wakes all sleepers of the block, but for an auto-reset event the first to lock it clears
// the signal in AcquireLocked, and the others sleep again.
BOOL SetEvent(HANDLE event) {
  auto e = LookupSync(event, kEvent);
  if (!e) return FALSE;
  SyncBlock* b = e->block;
  LockBlock(b);
  b->signaled = 1;
  Change change(b);
  UnlockBlock(b);
  change.Deliver();
  return TRUE;
}

// Needs no Change: clearing the signal cannot let a waiter through.
BOOL ResetEvent(HANDLE event) {
  auto e = LookupSync(event, kEvent);
  if (!e) return FALSE;
  LockBlock(e->block);
  e->block->signaled = 0;
  UnlockBlock(e->block);
  return TRUE;
}

BOOL PulseEvent(HANDLE event) {
  auto e = LookupSync(event, kEvent);
  if (!e) return FALSE;
  SyncBlock* b = e->block;
  LockBlock(b);
  // Waiters that began before the pulse see the generation move on; an
  // auto-reset pulse leaves one token for the first of them.
  ++b->pulseGen;
  // Assigned, not added: two pulses before a waiter runs still leave one token. A manual-reset
  // pulse needs none, since WaitOne passes every waiter whose saved pulseGen differs.
  b->pulseTokens = b->manualReset ? 0 : 1;
  b->signaled = 0;
  Change change(b);
  UnlockBlock(b);
  change.Deliver();
  return TRUE;
}

// ---- mutexes ----
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return CreateSync(NameOf(name), kMutex, false, 0, 0, 0, initialOwner != FALSE);
}
HANDLE qmwin::detail::CreateMutexU8(LPSECURITY_ATTRIBUTES, BOOL initialOwner, const char* name) {
  return CreateSync(NameOf(name), kMutex, false, 0, 0, 0, initialOwner != FALSE);
}
HANDLE OpenMutex(DWORD, BOOL, LPCWSTR name) { return OpenSync(NameOf(name), kMutex); }
HANDLE qmwin::detail::OpenMutexU8(DWORD, BOOL, const char* name) { return OpenSync(NameOf(name), kMutex); }

BOOL ReleaseMutex(HANDLE mutex) {
  auto m = LookupSync(mutex, kMutex);
  if (!m) return FALSE;
  SyncBlock* b = m->block;
  LockBlock(b);
  if (!OwnedByMe(b) || b->recursion == 0) {
    UnlockBlock(b);
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // After two waits by the owner, the first release takes recursion from 2 to 1 and wakes nobody;
  // the second reaches 0 and frees the mutex.
  bool released = --b->recursion == 0;
  if (!released) {
    UnlockBlock(b);
    return TRUE;
  }
  b->ownerPid = 0;
  b->ownerTid = 0;
  b->ownerStart = 0;
  Change change(b);
  UnlockBlock(b);
  change.Deliver();
  ForgetOwned(b);
  return TRUE;
}

// ---- semaphores ----
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateSync(NameOf(name), kSemaphore, false, 0, initialCount, maximumCount, false);
}
HANDLE qmwin::detail::CreateSemaphoreU8(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount,
                                        const char* name) {
  std::wstring wide = qmwin::FromUtf8(name);
  // Goes through CreateSemaphore so that the range checks on the counts apply here as well.
  return CreateSemaphore(sa, initialCount, maximumCount, name ? wide.c_str() : nullptr);
}
HANDLE OpenSemaphore(DWORD, BOOL, LPCWSTR name) { return OpenSync(NameOf(name), kSemaphore); }
HANDLE qmwin::detail::OpenSemaphoreU8(DWORD, BOOL, const char* name) { return OpenSync(NameOf(name), kSemaphore); }

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto s = LookupSync(semaphore, kSemaphore);
  if (!s) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SyncBlock* b = s->block;
  LockBlock(b);
  // Widened to 64 bits so the sum cannot overflow. With count 3 and maxCount 5, releasing 3 gives
  // 6 and fails, leaving the count and *previousCount unchanged.
  if (static_cast<int64_t>(b->count) + releaseCount > b->maxCount) {
    UnlockBlock(b);
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = b->count;
  b->count += releaseCount;
  Change change(b);
  UnlockBlock(b);
  change.Deliver();
  return TRUE;
}

// ---- security descriptors ----
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  descriptor->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL, void* dacl, BOOL) {
  if (!descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  descriptor->Dacl = dacl;
  return TRUE;
}

// ---- critical sections ----
void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // Recursive, so the owning thread may enter again and must leave as many times as it entered.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &a);
  pthread_mutexattr_destroy(&a);
  cs->initialized = 1;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->mutex) == 0; }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs->initialized) pthread_mutex_destroy(&cs->mutex);
  // Clearing the flag makes a second delete do nothing.
  cs->initialized = 0;
}
