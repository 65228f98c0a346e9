// Kernel objects: handles, threads, events, mutexes, semaphores, waits, file
// mappings, critical sections, counters, virtual memory and module paths.
//
// Synchronisation objects keep their state in a SyncBlock guarded by a robust
// mutex and a condition variable on the monotonic clock. An unnamed object has
// its block on the heap; a named one has it in a POSIX shared-memory segment
// ("/qmwin-<uid>-<kind>-<escaped name>", mode 0600) together with a table of the
// processes holding it (pid, process start time, count). Creating, opening and
// closing named objects is serialised between processes by a lock file. When
// every holder of a segment is dead the segment is stale and is recreated.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win/Internal.h"
#include "platform/win/Kernel.h"

namespace qmwin::internal {
namespace {

// Runs the Windows kernel-object calls on POSIX primitives. A handle is a number in a process-wide
// table that shares ownership of a KObject, so an object lives until its last handle or other
// holder, such as a running thread, a mapped view or a list of owned mutexes, lets go. A wait
// locks the object's SyncBlock, tests it with AvailableLocked and takes it with AcquireLocked;
// calls that release something change the block and call Wake before unlocking. Views and virtual
// regions have tables of their own, and the last error is kept per thread.
thread_local DWORD t_lastError = 0;

// ---------------------------------------------------------------- handles
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KObject>> objects;
  // Only ever grows, in steps of 4 (0x1000, 0x1004, ...), so the value of a closed handle is not
  // handed out again and a stale handle fails the lookup.
  uintptr_t next = 0x1000;
};

// Allocated once and never freed: threads may still use handles while static objects are being
// destroyed at exit. The other tables here are built the same way.
HandleTable& Handles() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KObject> object) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// Returns a shared reference, so the object outlives the call that uses it even when another
// thread closes the handle meanwhile.
std::shared_ptr<KObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  return it->second;
}

// The general translation. Callers that need another code for the same errno, such as the
// file-opening code for EEXIST, test for it before they come here.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

namespace {

// ---------------------------------------------------------------- clocks
uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

timespec AbsoluteMonotonic(uint64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000ull);
  ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
  return ts;
}

// Milliseconds added to the tick count only. Wait deadlines and the performance counter read
// MonotonicNs directly and do not shift with it.
std::atomic<int64_t> g_tickOffset{0};

// ---------------------------------------------------------------- processes
// Start time of a process (field 22 of /proc/<pid>/stat); 0 when the process
// does not exist or is a zombie.
uint64_t ProcessStartTime(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so the search runs from the end. In "42 (a) b) S 1" the last parenthesis is the one before S.
  char* p = strrchr(buf, ')');
  if (!p) return 0;
  p += 2;  // state
  if (*p == 'Z' || *p == 'X' || *p == 'x') return 0;
  // Skip fields 3..21 to reach 22 (starttime).
  int field = 3;
  // Each space moves on by one field; the loop stops on the first digit of field 22.
  while (*p && field < 22) {
    if (*p == ' ') ++field;
    ++p;
  }
  unsigned long long start = strtoull(p, nullptr, 10);
  // 0 is reserved for "no such process", so a start time that reads as 0 is reported as 1.
  return start ? start : 1;
}

// Cached, since ownership checks ask for it on every lock. The cache is tied to the pid, so a
// child made by fork reads its own value.
uint64_t MyStartTime() {
  static std::atomic<int> cachedPid{0};
  static std::atomic<uint64_t> cached{0};
  int pid = getpid();
  if (cachedPid.load() != pid) {
    cached = ProcessStartTime(pid);
    cachedPid = pid;
  }
  return cached.load();
}

// A pid alone is not enough, because the system reuses numbers: the recorded start time must match
// too. A recorded start time of 0 matches any process with that pid.
bool ProcessAlive(int pid, uint64_t startTime) {
  if (pid <= 0) return false;
  if (pid == getpid()) return startTime == 0 || startTime == MyStartTime();  // else a former process
  // Only ESRCH proves that the process is gone; with another error, such as EPERM, it exists and
  // is examined further.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  uint64_t now = ProcessStartTime(pid);
  if (now == 0) return false;  // gone, or a zombie
  return startTime == 0 || now == startTime;
}

// ---------------------------------------------------------------- thread ids
std::atomic<DWORD> g_nextThreadId{1000};
thread_local DWORD t_threadId = 0;

// Gives a thread its id on first use. Threads made by CreateThread already have theirs, set by
// ThreadMain from the same counter, so ids do not collide within the process.
DWORD MyThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(4);
  return t_threadId;
}

// ---------------------------------------------------------------- sync blocks
enum SyncKind : uint32_t { kEvent = 1, kMutex = 2, kSemaphore = 3, kThread = 4 };

// The whole state of one waitable object, kept free of pointers to other data because a named
// object's block is mapped by several processes at different addresses. Apart from setup, its
// fields are read and changed with lock held, except kind, which stays fixed.
struct SyncBlock {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  uint32_t kind;
  uint32_t manualReset;
  // Used by events and threads.
  int32_t signaled;
  // Used by semaphores: the units still free, from 0 to maxCount.
  int32_t count;
  int32_t maxCount;
  // 0 means that the mutex is free. Pid, process start time and thread id together name the owner,
  // since thread ids repeat between processes.
  int32_t ownerPid;
  uint32_t ownerTid;
  uint32_t recursion;
  uint64_t ownerStart;
  // Set when an owning thread ended without releasing; the next owner learns of it through
  // WAIT_ABANDONED_0.
  uint32_t abandoned;
  // Threads now inside WaitOne on this block; PulseEvent reads it to see whether a pulse has
  // anyone to reach.
  uint32_t waiters;
  // Moves on with each pulse that had waiters. A waiter compares it with the value it saw on
  // arrival to learn that a pulse has passed.
  uint64_t pulseGen;
  // Waiters the latest pulse of an auto-reset event may still release: 1, then 0 once one of them
  // has taken it.
  uint32_t pulseTokens;
  uint32_t exitCode;
};

void InitBlock(SyncBlock* b, bool shared) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  if (shared) pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  // Robust, so that the death of a thread or process holding the lock is reported to the next
  // locker instead of blocking it for good.
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&b->lock, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  if (shared) pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  // Must be the clock MonotonicNs reads, because WaitBlockUntil passes deadlines taken from it.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&b->cond, &ca);
  pthread_condattr_destroy(&ca);
}

void LockBlock(SyncBlock* b) {
  int r = pthread_mutex_lock(&b->lock);
  // The previous holder died with the lock. It is ours now, but it must be marked consistent
  // before the unlock, or every later lock attempt would fail.
  if (r == EOWNERDEAD) pthread_mutex_consistent(&b->lock);
}

bool TryLockBlock(SyncBlock* b) {
  int r = pthread_mutex_trylock(&b->lock);
  if (r == EOWNERDEAD) {
    pthread_mutex_consistent(&b->lock);
    return true;
  }
  return r == 0;
}

void UnlockBlock(SyncBlock* b) { pthread_mutex_unlock(&b->lock); }

// Waits on several objects poll them; a change made in this process wakes
// such waiters at once (changes made by other processes are seen at the next
// poll).
struct ChangeSignal {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t generation = 0;
};

ChangeSignal& Changes() {
  static ChangeSignal* c = new ChangeSignal;
  return *c;
}

// Read before testing objects and passed to WaitForChange afterwards; a change in between makes
// the numbers differ, and the sleep ends at once.
uint64_t ChangeGeneration() {
  ChangeSignal& c = Changes();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.generation;
}

// Wakes the block's waiters (the block is locked) and local multi-object waiters.
void Wake(SyncBlock* b) {
  // One condition serves every kind of waiter, so all are woken; those that find nothing to take
  // go back to waiting.
  pthread_cond_broadcast(&b->cond);
  ChangeSignal& c = Changes();
  {
    // Taken while the block is locked, so the order is block first, then this mutex. Code holding
    // this mutex must not lock a block.
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.generation;
  }
  c.cv.notify_all();
}

// Waits on the block's condition until the absolute monotonic time (ns).
void WaitBlockUntil(SyncBlock* b, uint64_t deadlineNs) {
  timespec ts = AbsoluteMonotonic(deadlineNs);
  int r = pthread_cond_timedwait(&b->cond, &b->lock, &ts);
  if (r == EOWNERDEAD) pthread_mutex_consistent(&b->lock);
}

bool OwnedByMe(const SyncBlock* b) {
  return b->ownerPid == getpid() && b->ownerTid == MyThreadId() && b->ownerStart == MyStartTime();
}

// Whether the object could be acquired now (the block is locked).
bool AvailableLocked(const SyncBlock* b) {
  switch (b->kind) {
    case kEvent:
    case kThread: return b->signaled != 0;
    case kSemaphore: return b->count > 0;
    case kMutex:
      // A mutex is open to its present owner as well, which is what allows nested acquisition.
      if (b->ownerPid == 0 || OwnedByMe(b)) return true;
      // An owner whose process has died can no longer release, so the mutex counts as free.
      return !ProcessAlive(b->ownerPid, b->ownerStart);
  }
  return false;
}

// Takes the object (the block is locked and AvailableLocked was true).
// Returns 2 when a mutex was taken over abandoned, else 1.
int AcquireLocked(SyncBlock* b) {
  switch (b->kind) {
    case kEvent:
      // An auto-reset event lets one waiter through and closes again; a manual-reset event stays
      // open until ResetEvent or PulseEvent.
      if (!b->manualReset) b->signaled = 0;
      return 1;
    case kThread: return 1;
    case kSemaphore: --b->count; return 1;
    case kMutex: {
      // Nested acquisition: each one needs its own ReleaseMutex before the mutex is free.
      if (b->ownerPid != 0 && OwnedByMe(b)) {
        ++b->recursion;
        return 1;
      }
      // Two ways to be abandoned: the owning thread ended and set the flag, or the owning process
      // died and left its pid behind.
      bool abandoned = b->abandoned != 0 || b->ownerPid != 0;  // owner died
      b->ownerPid = getpid();
      b->ownerTid = MyThreadId();
      b->ownerStart = MyStartTime();
      b->recursion = 1;
      b->abandoned = 0;
      return abandoned ? 2 : 1;
    }
  }
  return 1;
}

// ---------------------------------------------------------------- namespace lock
// Segment prefix of this user's named objects: "qmwin-<uid>", or
// "qmwin-<uid>.<ns>" when QM_WIN_NAMESPACE names a separate set (so that test
// runs of two checkouts never meet in one object).
const std::string& SegmentPrefix() {
  static const std::string prefix = [] {
    std::string p = "qmwin-" + std::to_string(static_cast<unsigned>(getuid()));
    const char* env = getenv("QM_WIN_NAMESPACE");
    if (env && *env) {
      std::string ns = env;
      // Keeps the segment name short. For uid 1000 and the value "my-run" the prefix becomes
      // "qmwin-1000.my_run", as characters other than letters, digits and underscores are
      // replaced.
      if (ns.size() > 32) ns.resize(32);
      for (char& c : ns) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) c = '_';
      }
      p += "." + ns;
    }
    return p;
  }();
  return prefix;
}

// Two locks in one: the mutex excludes threads of this process, which share one descriptor and so
// would all pass flock, and the file lock excludes other processes.
struct NamespaceLock {
  std::mutex mutex;
  int fd = -1;
};

NamespaceLock& Namespace() {
  static NamespaceLock* ns = [] {
    auto* n = new NamespaceLock;
    std::string name = "/" + SegmentPrefix() + "-lock";
    // Stays open for the life of the process. If it cannot be opened, fd is -1 and only the mutex
    // part is in effect.
    n->fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return n;
  }();
  return *ns;
}

class NamespaceGuard {
 public:
  NamespaceGuard() : ns_(Namespace()) {
    // The mutex comes first and is released last, so that one thread's unlock of the shared
    // descriptor cannot drop the file lock under another thread.
    ns_.mutex.lock();
    if (ns_.fd >= 0) {
      while (flock(ns_.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~NamespaceGuard() {
    if (ns_.fd >= 0) flock(ns_.fd, LOCK_UN);
    ns_.mutex.unlock();
  }

 private:
  NamespaceLock& ns_;
};

// ---------------------------------------------------------------- named segments
constexpr uint32_t kMagic = 0x4E57514Du;  // "MQWN"
constexpr int kMaxHolders = 128;
constexpr size_t kHeaderSize = 4096;

// One process's entry in a segment. count is the number of NamedSegment objects that process has
// on the segment; pid 0 marks a free slot.
struct Holder {
  int32_t pid;
  uint32_t count;
  uint64_t start;
};

// Start of every named segment, read by all processes that open it, so they must agree on this
// layout. The data of a file mapping begins kHeaderSize bytes in, after this header.
struct SharedHeader {
  uint32_t magic;
  uint32_t kind;
  // 1 once the creator has finished. A segment whose creator died earlier still has 0 here and is
  // recreated by the next open.
  uint32_t ready;
  uint32_t reserved;
  uint64_t dataSize;
  Holder holders[kMaxHolders];
  SyncBlock block;
};
static_assert(sizeof(SharedHeader) <= kHeaderSize, "shared header must fit its page");

enum SegmentKind : uint32_t { kSegEvent = 1, kSegMutex = 2, kSegSemaphore = 3, kSegMapping = 4 };

// The tag is part of the segment name, so an event and a mutex with the same object name are
// separate objects.
const char* KindTag(uint32_t kind) {
  switch (kind) {
    case kSegEvent: return "evt";
    case kSegMutex: return "mtx";
    case kSegSemaphore: return "sem";
    default: return "map";
  }
}

std::string ShmName(uint32_t kind, const std::string& objectName) {
  std::string name = objectName;
  for (const char* prefix : {"Global\\", "Local\\"}) {
    size_t n = strlen(prefix);
    if (name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0) {
      name = name.substr(n);
      break;
    }
  }
  std::string escaped;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    // Other bytes are written as % and two hex digits, because the name must not contain a slash.
    // For uid 1000 the event "Global\My App" becomes /qmwin-1000-evt-My%20App.
    if (isalnum(c) || c == '_' || c == '-' || c == '.') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  // Keeps the name within the file name limit. The first 150 characters stay readable, and "~"
  // with 16 hex digits of a hash over the whole escaped name keeps names with the same start
  // apart: 167 characters in all.
  if (escaped.size() > 200) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : escaped) h = (h ^ c) * 1099511628211ull;
    char tail[32];
    snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    escaped = escaped.substr(0, 150) + tail;
  }
  return "/" + SegmentPrefix() + "-" + KindTag(kind) + "-" + escaped;
}

// Drops holders whose process is gone; returns the count of live holds.
uint64_t PruneHolders(SharedHeader* h) {
  uint64_t total = 0;
  for (Holder& e : h->holders) {
    if (e.pid == 0) continue;
    if (!ProcessAlive(e.pid, e.start)) {
      e = Holder{0, 0, 0};
      continue;
    }
    total += e.count;
  }
  return total;
}

// Adds one hold for this process, in its existing slot if it has one. Returns false when
// kMaxHolders other processes fill the table.
bool AddHolder(SharedHeader* h) {
  int pid = getpid();
  Holder* freeSlot = nullptr;
  for (Holder& e : h->holders) {
    if (e.pid == pid && e.start == MyStartTime()) {
      ++e.count;
      return true;
    }
    if (e.pid == 0 && !freeSlot) freeSlot = &e;
  }
  if (!freeSlot) return false;
  *freeSlot = Holder{pid, 1, MyStartTime()};
  return true;
}

// Removes this user's segments whose holders are all gone (left behind by
// killed processes and never opened again). Runs once per process, under the
// namespace lock.
void SweepStaleSegments() {
  static bool swept = false;
  if (swept) return;
  swept = true;
  // The dash matters: "qmwin-1000-" does not match the segments of a separate set, whose names go
  // on with a dot.
  std::string prefixText = SegmentPrefix() + "-";
  const char* prefix = prefixText.c_str();
  size_t prefixLength = prefixText.size();
  DIR* dir = opendir("/dev/shm");
  if (!dir) return;
  int examined = 0;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix, prefixLength) != 0) continue;
    const char* kind = entry->d_name + prefixLength;
    // Only the four object tags are considered, which leaves the lock file of the namespace alone.
    if (strncmp(kind, "evt-", 4) != 0 && strncmp(kind, "mtx-", 4) != 0 && strncmp(kind, "sem-", 4) != 0 &&
        strncmp(kind, "map-", 4) != 0)
      continue;
    // Bounds the time the first named object of a process can take in a crowded folder.
    if (++examined > 4096) break;
    std::string shm = std::string("/") + entry->d_name;
    int fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    struct stat st;
    // Touching a mapped page beyond the end of the file would kill the process with SIGBUS, so a
    // file too short for the header is not mapped.
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kHeaderSize) {
      void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        auto* h = static_cast<SharedHeader*>(p);
        if (h->magic == kMagic && h->ready == 1 && PruneHolders(h) == 0) shm_unlink(shm.c_str());
        munmap(p, kHeaderSize);
      }
    }
    close(fd);
  }
  closedir(dir);
}

// One process's hold on a named shared-memory segment.
class NamedSegment {
 public:
  // Gives up this hold and, when no living process has one, removes the name. Unlinking takes away
  // only the name; memory still mapped stays valid until it is unmapped.
  ~NamedSegment() {
    {
      NamespaceGuard guard;
      int pid = getpid();
      for (Holder& e : header_->holders) {
        if (e.pid == pid && e.start == MyStartTime()) {
          if (e.count > 0) --e.count;
          if (e.count == 0) e = Holder{0, 0, 0};
          break;
        }
      }
      // Holders that died without closing are dropped here too, so the last living process to
      // close removes the name.
      if (PruneHolders(header_) == 0) shm_unlink(shmName_.c_str());
    }
    munmap(header_, kHeaderSize);
    close(fd_);
  }

  // Opens (and with create, creates) the segment. init is called on a fresh
  // segment (zero-filled) under the namespace lock.
  template <class Init>
  static std::unique_ptr<NamedSegment> Open(uint32_t kind, const std::string& name, bool create, uint64_t dataSize,
                                            Init init, bool* existed, DWORD* error) {
    std::string shm = ShmName(kind, name);
    // Held until return, so looking up, judging stale, unlinking and creating form one step for
    // other processes.
    NamespaceGuard guard;
    SweepStaleSegments();
    *existed = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      int fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
      if (fd >= 0) {
        struct stat st;
        SharedHeader* h = nullptr;
        if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kHeaderSize) {
          void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
          if (p != MAP_FAILED) h = static_cast<SharedHeader*>(p);
        }
        // Usable only if complete, of the right kind and with a living holder; a leftover of dead
        // processes would hold an outdated state.
        if (h && h->magic == kMagic && h->ready == 1 && h->kind == kind && PruneHolders(h) > 0) {
          if (!AddHolder(h)) {
            munmap(h, kHeaderSize);
            close(fd);
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
          }
          *existed = true;
          return std::unique_ptr<NamedSegment>(new NamedSegment(fd, h, shm));
        }
        // Stale: every holder is gone (or it was never completed).
        if (h) munmap(h, kHeaderSize);
        close(fd);
        // The name is free again. Control goes on below: create makes a fresh segment, and without
        // create the object counts as not found.
        shm_unlink(shm.c_str());
      } else if (errno != ENOENT) {
        *error = ErrorFromErrno(errno);
        return nullptr;
      }
      if (!create) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        // Somebody made the name in between, so the lookup starts over, at most three times.
        if (errno == EEXIST) continue;
        *error = ErrorFromErrno(errno);
        return nullptr;
      }
      // The umask may have removed bits from the mode given to shm_open.
      fchmod(fd, 0600);
      // The extended file reads as zeros, so holders and block start out empty, as init and
      // AddHolder expect.
      if (ftruncate(fd, static_cast<off_t>(kHeaderSize + dataSize)) != 0) {
        *error = errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno);
        close(fd);
        shm_unlink(shm.c_str());
        return nullptr;
      }
      void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        close(fd);
        shm_unlink(shm.c_str());
        return nullptr;
      }
      auto* h = static_cast<SharedHeader*>(p);
      h->magic = kMagic;
      h->kind = kind;
      h->dataSize = dataSize;
      // Runs before ready is set, so a crash inside it leaves a segment that the next open
      // replaces.
      init(h);
      AddHolder(h);
      // Stored last, with release order, so whoever reads 1 also sees the finished header and
      // block.
      __atomic_store_n(&h->ready, 1u, __ATOMIC_RELEASE);
      return std::unique_ptr<NamedSegment>(new NamedSegment(fd, h, shm));
    }
    *error = ERROR_GEN_FAILURE;
    return nullptr;
  }

  SharedHeader* header() const { return header_; }
  int fd() const { return fd_; }

 private:
  NamedSegment(int fd, SharedHeader* h, std::string name) : fd_(fd), header_(h), shmName_(std::move(name)) {}
  int fd_;
  SharedHeader* header_;
  std::string shmName_;
};

// ---------------------------------------------------------------- objects
struct SyncObject : KObject {
  SyncBlock* block = nullptr;
  std::unique_ptr<SyncBlock> local;
  std::unique_ptr<NamedSegment> segment;
  ~SyncObject() override {
    // Only a private block is torn down. One in a segment may still be in use by other processes
    // and simply goes with the segment.
    if (local) {
      pthread_cond_destroy(&local->cond);
      pthread_mutex_destroy(&local->lock);
    }
  }
};

// Shared by the handle and the running thread, so either may let go first.
struct ThreadObject : SyncObject {
  DWORD id = 0;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  // Guards suspendCount; ThreadMain waits on gate before it runs the start routine.
  std::mutex gateMutex;
  std::condition_variable gate;
  DWORD suspendCount = 0;
};

struct MappingObject : KObject {
  ~MappingObject() override {
    // With a segment, fd is only borrowed from it, and closing it here would close it twice.
    if (fd >= 0 && !segment) close(fd);
  }
  std::unique_ptr<NamedSegment> segment;
  int fd = -1;
  // Where the data begins in fd: 0 for files and unnamed mappings, kHeaderSize for named ones.
  off_t dataOffset = 0;
  uint64_t size = 0;
  bool writable = true;
};

// kind 0 accepts every waitable object, as the wait functions need; the other callers name the
// kind they can work on.
std::shared_ptr<SyncObject> LookupSync(HANDLE h, uint32_t kind = 0) {
  auto obj = Lookup<SyncObject>(h);
  if (!obj || (kind != 0 && obj->block->kind != kind)) return nullptr;
  return obj;
}

// Mutexes owned by the current thread; abandoned when the thread ends.
struct OwnedMutexes {
  // Shared references, so an owned mutex stays alive after its last handle is closed and can still
  // be abandoned when the thread ends.
  std::vector<std::shared_ptr<SyncObject>> list;
  ~OwnedMutexes() { AbandonAll(); }
  void AbandonAll() {
    // The list is emptied first. FinishThread calls this, and the destructor of the thread-local
    // calls it again and then finds nothing.
    auto owned = std::move(list);
    list.clear();
    for (auto& m : owned) {
      SyncBlock* b = m->block;
      LockBlock(b);
      // An entry does not prove ownership: one named mutex opened twice has two blocks in this
      // process, and a release through the other one leaves this entry behind.
      if (OwnedByMe(b)) {
        b->ownerPid = 0;
        b->ownerTid = 0;
        b->recursion = 0;
        b->abandoned = 1;
        Wake(b);
      }
      UnlockBlock(b);
    }
  }
};
thread_local OwnedMutexes t_owned;

void NoteOwned(const std::shared_ptr<SyncObject>& m) {
  // Nested acquisitions of a mutex share one entry, since ForgetOwned runs just once, on the final
  // release.
  for (auto& o : t_owned.list)
    if (o->block == m->block) return;
  t_owned.list.push_back(m);
}

void ForgetOwned(SyncBlock* b) {
  auto& l = t_owned.list;
  for (size_t i = 0; i < l.size(); ++i) {
    if (l[i]->block == b) {
      l.erase(l.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

void InitSyncFields(SyncBlock* b, uint32_t kind, bool manual, int32_t signaled, int32_t count, int32_t maxCount) {
  b->kind = kind;
  b->manualReset = manual ? 1 : 0;
  b->signaled = signaled;
  b->count = count;
  b->maxCount = maxCount;
}

// Creates an unnamed or a named sync object. initOwner: the mutex starts
// owned by the caller (only when newly created).
HANDLE CreateSync(const std::string& name, uint32_t kind, bool manual, int32_t signaled, int32_t count,
                  int32_t maxCount, bool initOwner) {
  auto obj = std::make_shared<SyncObject>();
  bool existed = false;
  if (name.empty()) {
    obj->local = std::make_unique<SyncBlock>();
    // Zero is the resting state of the fields not set below: no owner, no waiters, no pulse.
    memset(obj->local.get(), 0, sizeof(SyncBlock));
    InitBlock(obj->local.get(), false);
    InitSyncFields(obj->local.get(), kind, manual, signaled, count, maxCount);
    obj->block = obj->local.get();
  } else {
    DWORD error = 0;
    // The lambda runs only for a new segment. An existing object keeps its state, and the counts
    // and flags of this call are ignored.
    obj->segment = NamedSegment::Open(
        kind, name, true, 0,
        [&](SharedHeader* h) {
          InitBlock(&h->block, true);
          InitSyncFields(&h->block, kind, manual, signaled, count, maxCount);
        },
        &existed, &error);
    if (!obj->segment) {
      SetLastError(error);
      return nullptr;
    }
    obj->block = &obj->segment->header()->block;
  }
  // Ownership is given only for a new mutex. On an existing one the caller sees
  // ERROR_ALREADY_EXISTS and has to wait for it.
  if (kind == kMutex && initOwner && !existed) {
    LockBlock(obj->block);
    AcquireLocked(obj->block);
    UnlockBlock(obj->block);
    NoteOwned(obj);
  }
  HANDLE h = AddHandle(obj);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Opens the existing named segment of an Open* call; null (last error set)
// when the name is empty or no such object exists.
std::unique_ptr<NamedSegment> OpenExistingSegment(uint32_t kind, const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  DWORD error = 0;
  auto segment = NamedSegment::Open(kind, name, false, 0, [](SharedHeader*) {}, &existed, &error);
  if (!segment) SetLastError(error);
  return segment;
}

// Attaches to a living object and changes nothing in its block; an empty name is refused.
HANDLE OpenSync(const std::string& name, uint32_t kind) {
  auto obj = std::make_shared<SyncObject>();
  obj->segment = OpenExistingSegment(kind, name);
  if (!obj->segment) return nullptr;
  obj->block = &obj->segment->header()->block;
  SetLastError(ERROR_SUCCESS);
  return AddHandle(obj);
}

// ---------------------------------------------------------------- waiting
constexpr uint64_t kForeverNs = ~0ull;

uint64_t DeadlineOf(DWORD ms) {
  if (ms == INFINITE) return kForeverNs;
  return MonotonicNs() + static_cast<uint64_t>(ms) * 1000000ull;
}

// Waits for one object with its block locked, apart from the sleep inside WaitBlockUntil. A
// timeout of 0 tests once and returns.
DWORD WaitOne(const std::shared_ptr<SyncObject>& obj, DWORD ms) {
  SyncBlock* b = obj->block;
  uint64_t deadline = DeadlineOf(ms);
  LockBlock(b);
  ++b->waiters;
  // A pulse counts only if it comes after this point, so a late arrival does not take one meant
  // for earlier waiters.
  uint64_t gen = b->pulseGen;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (AvailableLocked(b)) {
      result = AcquireLocked(b) == 2 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      break;
    }
    // PulseEvent leaves the event unsignalled, so the test above misses it; the changed generation
    // shows that it happened while this thread slept.
    if (b->pulseGen != gen) {
      // Manual reset: every thread that was waiting at the pulse passes.
      if (b->manualReset) {
        result = WAIT_OBJECT_0;
        break;
      }
      if (b->pulseTokens > 0) {
        --b->pulseTokens;
        result = WAIT_OBJECT_0;
        break;
      }
      // Another waiter took the single token; this one accepts the new generation and waits for
      // the next pulse.
      gen = b->pulseGen;
    }
    uint64_t now = MonotonicNs();
    if (ms == 0 || (deadline != kForeverNs && now >= deadline)) break;
    // A mutex held by another process is re-checked now and then: its owner
    // may die without waking anybody.
    uint64_t slice = (b->kind == kMutex && b->ownerPid != 0 && b->ownerPid != getpid()) ? 20000000ull
                                                                                         : 1000000000ull;
    // Sleeps in slices, 20 ms for a mutex held by another process and 1 s otherwise. With 5 ms
    // left until the deadline, the sleep is 5 ms.
    uint64_t until = deadline == kForeverNs ? now + slice : std::min(deadline, now + slice);
    WaitBlockUntil(b, until);
  }
  --b->waiters;
  UnlockBlock(b);
  // A mutex just taken is recorded so that it can be abandoned if this thread ends while owning
  // it.
  if (b->kind == kMutex && result != WAIT_TIMEOUT) NoteOwned(obj);
  return result;
}

void SleepNs(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
  // nanosleep writes the unslept rest back into ts, so an interrupting signal does not shorten the
  // sleep.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Sleeps up to ns nanoseconds or until the change generation moves on.
void WaitForChange(uint64_t generation, uint64_t ns) {
  ChangeSignal& c = Changes();
  std::unique_lock<std::mutex> lock(c.mutex);
  c.cv.wait_for(lock, std::chrono::nanoseconds(ns), [&] { return c.generation != generation; });
}

// Tests the objects in rounds and sleeps between them. For "any", the first available one in list
// order is taken; for "all", every block is locked at once and nothing is taken unless everything
// is available.
DWORD WaitMany(std::vector<std::shared_ptr<SyncObject>>& objs, bool waitAll, DWORD ms) {
  uint64_t deadline = DeadlineOf(ms);
  bool allLocal = true;
  // Changes to private objects are announced through Wake in this process; an object in a segment
  // may be changed elsewhere without such a signal.
  for (auto& o : objs) allLocal = allLocal && !o->segment;
  uint64_t pause = 100000;  // 0.1 ms, growing to 1 ms
  for (;;) {
    // Read before the objects are tested, so that a change made after the test cuts the sleep
    // below short.
    uint64_t generation = ChangeGeneration();
    bool contended = false;
    if (!waitAll) {
      for (size_t i = 0; i < objs.size(); ++i) {
        SyncBlock* b = objs[i]->block;
        LockBlock(b);
        // Test and acquisition happen under one lock, so no other thread can take the object in
        // between.
        int r = AvailableLocked(b) ? AcquireLocked(b) : 0;
        UnlockBlock(b);
        if (r) {
          if (b->kind == kMutex) NoteOwned(objs[i]);
          return static_cast<DWORD>(i) + (r == 2 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
        }
      }
    } else {
      size_t locked = 0;
      // Only tries each lock. Blocking here while holding earlier ones could deadlock with a
      // thread that lists the same objects in another order.
      for (; locked < objs.size(); ++locked)
        if (!TryLockBlock(objs[locked]->block)) break;
      if (locked == objs.size()) {
        bool all = true;
        for (auto& o : objs)
          if (!AvailableLocked(o->block)) {
            all = false;
            break;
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
        // One block was busy, so the locks taken so far are given back before the next try.
        for (size_t i = 0; i < locked; ++i) UnlockBlock(objs[i]->block);
        // The holder of that object may be signalling it right now, with the
        // change already counted in `generation`: look again shortly instead
        // of sleeping for a change that has come.
        contended = true;
      }
    }
    uint64_t now = MonotonicNs();
    if (ms == 0 || (deadline != kForeverNs && now >= deadline)) return WAIT_TIMEOUT;
    // Objects of this process only: sleep until something changes. Shared
    // ones: poll, as another process may change them.
    uint64_t step = contended ? 50000 : allLocal ? 1000000000ull : pause;
    if (deadline != kForeverNs) step = std::min(step, deadline - now);
    WaitForChange(generation, step);
    // Sleeps between polls of shared objects go 0.1, 0.2, 0.4, 0.8 and then 1 ms.
    pause = std::min<uint64_t>(pause * 2, 1000000);
  }
}

// ---------------------------------------------------------------- threads
thread_local ThreadObject* t_currentThread = nullptr;
thread_local DWORD t_exitCode = 0;

void FinishThread(ThreadObject* t, DWORD code) {
  // Comes before the thread is signalled, so whoever waited for the thread finds its mutexes
  // already free and marked abandoned.
  t_owned.AbandonAll();
  SyncBlock* b = t->block;
  LockBlock(b);
  b->exitCode = code;
  b->signaled = 1;
  Wake(b);
  UnlockBlock(b);
}

// Finishes the thread from a destructor, so it happens both on a normal return and when ExitThread
// unwinds the stack.
struct ThreadFinisher {
  ThreadObject* thread;
  ~ThreadFinisher() { FinishThread(thread, t_exitCode); }
};

void* ThreadMain(void* arg) {
  auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(arg);
  // Takes over the reference CreateThread put on the heap. It keeps the object alive while the
  // thread runs, even with all handles closed.
  std::shared_ptr<ThreadObject> self = std::move(*holder);
  delete holder;
  t_threadId = self->id;
  t_currentThread = self.get();
  {
    std::unique_lock<std::mutex> lock(self->gateMutex);
    // A thread created suspended stops here until ResumeThread brings the count to 0; the start
    // routine has not run yet.
    self->gate.wait(lock, [&] { return self->suspendCount == 0; });
  }
  {
    ThreadFinisher finisher{self.get()};
    t_exitCode = self->start(self->parameter);
  }
  t_currentThread = nullptr;
  return nullptr;
}

// ---------------------------------------------------------------- views, virtual memory
struct View {
  void* base;
  size_t length;
  // Keeps the mapping, and with it a named segment, alive after the mapping handle is closed.
  std::shared_ptr<MappingObject> mapping;
};

struct ViewTable {
  std::mutex mutex;
  // Keyed by the address handed to the caller, not by base.
  std::map<uintptr_t, View> views;
};

ViewTable& Views() {
  static ViewTable* v = new ViewTable;
  return *v;
}

struct VirtualTable {
  std::mutex mutex;
  // Start address to length in whole pages. Looked up by containment as well, hence an ordered
  // map.
  std::map<uintptr_t, size_t> regions;
  long allowed = -1;  // tests: new regions still to be made before VirtualAlloc fails; -1 no limit
};

VirtualTable& Virtuals() {
  static VirtualTable* v = new VirtualTable;
  return *v;
}

size_t PageSize() {
  static size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Path of the running program from the kernel's link, or an empty string when it cannot be read.
std::string ReadSelfExe() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

// A fixed value that stands for the program itself and is only ever compared here.
HMODULE HostModule() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000)); }

template <class C>
DWORD CopyOut(const std::basic_string<C>& s, C* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // No room for the closing zero: the text is cut and the return value is the buffer size. For 8
  // characters, a buffer of 8 returns 8 with ERROR_INSUFFICIENT_BUFFER and one of 9 returns 8 with
  // ERROR_SUCCESS, so only the last error separates the two.
  if (s.size() >= size) {
    std::copy(s.begin(), s.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(s.begin(), s.end(), buffer);
  buffer[s.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(s.size());
}

// A null name becomes an empty one, which CreateSync and CreateMappingImpl take as unnamed.
std::string NameOf(const wchar_t* name) { return name ? qmwin::ToUtf8(name) : std::string(); }
std::string NameOf(const char* name) { return name ? std::string(name) : std::string(); }

// Has three sources: an open file, anonymous memory for an unnamed mapping, or a named segment. A
// null file handle is treated like INVALID_HANDLE_VALUE.
HANDLE CreateMappingImpl(HANDLE file, DWORD protect, DWORD sizeHigh, DWORD sizeLow, const std::string& name) {
  uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  auto m = std::make_shared<MappingObject>();
  m->writable = (protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) != 0;
  bool existed = false;
  if (file != INVALID_HANDLE_VALUE && file != nullptr) {
    auto f = Lookup<FileObject>(file);
    if (!f) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    // Size 0 means the whole file at its present length; an empty file then leaves nothing to map
    // and is refused.
    if (size == 0) size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // A mapping larger than the file makes the file grow. This fails, for example, when the file
    // was opened without write access.
    if (size > static_cast<uint64_t>(st.st_size) && ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Its own descriptor, so the mapping goes on working after the file handle is closed.
    m->fd = dup(f->fd);
    m->size = size;
  } else {
    if (size == 0 && name.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (name.empty()) {
      m->fd = memfd_create("qmwin-mapping", MFD_CLOEXEC);
      if (m->fd < 0 || ftruncate(m->fd, static_cast<off_t>(size)) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      m->size = size;
    } else {
      DWORD error = 0;
      // With size 0 the name is only looked up, not created, since a new mapping needs a size.
      m->segment = NamedSegment::Open(kSegMapping, name, size != 0, size, [](SharedHeader*) {}, &existed, &error);
      if (!m->segment) {
        // An absent name with size 0 is really a creation without a size, so it is reported as a
        // bad parameter.
        SetLastError(size == 0 && error == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PARAMETER : error);
        return nullptr;
      }
      m->fd = m->segment->fd();
      m->dataOffset = static_cast<off_t>(kHeaderSize);
      // An existing mapping keeps its size: asking for 64 KB under a name that has 4 KB gives 4
      // KB.
      m->size = m->segment->header()->dataSize;
    }
  }
  HANDLE h = AddHandle(m);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMappingImpl(const std::string& name) {
  auto m = std::make_shared<MappingObject>();
  m->segment = OpenExistingSegment(kSegMapping, name);
  if (!m->segment) return nullptr;
  m->fd = m->segment->fd();
  m->dataOffset = static_cast<off_t>(kHeaderSize);
  m->size = m->segment->header()->dataSize;
  SetLastError(ERROR_SUCCESS);
  return AddHandle(m);
}

}  // namespace
}  // namespace qmwin::internal

using namespace qmwin::internal;

// ====================================================================== API

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KObject> object;
  {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != t.objects.end()) {
      // Moved out under the lock, so of two threads closing one handle only one gets the object;
      // the other sees ERROR_INVALID_HANDLE.
      object = std::move(it->second);
      t.objects.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object.reset();  // outside the table lock: closing may take the namespace lock
  return TRUE;
}

// Constant pseudo handles as on Windows. They are not in the handle table, so code that accepts
// them has to compare for them.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The new handle is a second table entry for the same object, which lives until both are closed.
  auto obj = LookupHandle(source);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = AddHandle(obj);
  // Done after the new entry exists; a failed duplication leaves the source open.
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  return TRUE;
}

// ---- threads ----
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObject>();
  t->local = std::make_unique<SyncBlock>();
  memset(t->local.get(), 0, sizeof(SyncBlock));
  InitBlock(t->local.get(), false);
  t->block = t->local.get();
  t->block->kind = kThread;
  // A finished thread stays signalled, so any number of waits on it succeed.
  t->block->manualReset = 1;
  // What GetExitCodeThread reports until FinishThread stores the real code.
  t->block->exitCode = STILL_ACTIVE;
  // Given here and not by the thread itself, so the id is known before the thread has run.
  t->id = g_nextThreadId.fetch_add(4);
  t->start = start;
  t->parameter = parameter;
  t->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads. Waiting goes through the SyncBlock, and a detached thread frees
  // its resources by itself.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Smaller requests, including 0, keep the default stack size. Others are rounded up to whole
  // pages: with 4096-byte pages, 70000 becomes 73728.
  if (stackSize >= static_cast<SIZE_T>(PTHREAD_STACK_MIN)) {
    size_t page = PageSize();
    pthread_attr_setstacksize(&attr, (stackSize + page - 1) / page * page);
  }
  // A reference of its own for the new thread, which may start after this function has returned;
  // ThreadMain deletes the holder.
  auto* arg = new std::shared_ptr<ThreadObject>(t);
  pthread_t thread;
  int r = pthread_create(&thread, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    // The thread never started, so the holder still belongs to this function.
    delete arg;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = t->id;
  return AddHandle(t);
}

// Returns the count before the call: 1 when this call lets a suspended thread start, 0 when it was
// already running.
DWORD ResumeThread(HANDLE thread) {
  auto t = Lookup<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  std::lock_guard<std::mutex> lock(t->gateMutex);
  DWORD previous = t->suspendCount;
  if (t->suspendCount > 0 && --t->suspendCount == 0) t->gate.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = Lookup<ThreadObject>(thread);
  if (!t || !exitCode) {
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  LockBlock(t->block);
  *exitCode = t->block->exitCode;
  UnlockBlock(t->block);
  return TRUE;
}

// The code is stored first because ThreadFinisher reads it while pthread_exit unwinds the stack.
// Local objects in the thread's frames are destroyed on the way.
void ExitThread(DWORD exitCode) {
  t_exitCode = exitCode;
  pthread_exit(nullptr);
}

DWORD GetCurrentThreadId() { return MyThreadId(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetThreadId(HANDLE thread) {
  if (thread == GetCurrentThread()) return MyThreadId();
  auto t = Lookup<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return t->id;
}

BOOL SetThreadPriority(HANDLE, int) { return TRUE; }
int GetThreadPriority(HANDLE) { return THREAD_PRIORITY_NORMAL; }

// 0 only offers the processor to other threads, without a fixed pause.
void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  SleepNs(static_cast<uint64_t>(milliseconds) * 1000000ull);
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

// ---- events ----
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateSync(NameOf(name), kEvent, manualReset != FALSE, initialState ? 1 : 0, 0, 0, false);
}
HANDLE qmwin::detail::CreateEventU8(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, const char* name) {
  return CreateSync(NameOf(name), kEvent, manualReset != FALSE, initialState ? 1 : 0, 0, 0, false);
}
HANDLE OpenEvent(DWORD, BOOL, LPCWSTR name) { return OpenSync(NameOf(name), kEvent); }
HANDLE qmwin::detail::OpenEventU8(DWORD, BOOL, const char* name) { return OpenSync(NameOf(name), kEvent); }

// Wakes everyone; for an auto-reset event the first waiter to get the lock clears the signal and
// the rest wait on. Setting an event that is already set changes nothing.
BOOL SetEvent(HANDLE event) {
  auto e = LookupSync(event, kEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SyncBlock* b = e->block;
  LockBlock(b);
  b->signaled = 1;
  Wake(b);
  UnlockBlock(b);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = LookupSync(event, kEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  LockBlock(e->block);
  e->block->signaled = 0;
  UnlockBlock(e->block);
  return TRUE;
}

// Lets through only threads that are waiting now: all of them for manual reset, one for auto
// reset.
BOOL PulseEvent(HANDLE event) {
  auto e = LookupSync(event, kEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SyncBlock* b = e->block;
  LockBlock(b);
  // With nobody waiting the pulse is lost and no token is left for a later waiter.
  if (b->waiters > 0) {
    ++b->pulseGen;
    b->pulseTokens = b->manualReset ? 0 : 1;
    Wake(b);
  }
  // A pulse ends with the event reset, even if it was set before.
  b->signaled = 0;
  UnlockBlock(b);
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
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SyncBlock* b = m->block;
  LockBlock(b);
  // Only the owning thread may release; the same process is not enough.
  if (!OwnedByMe(b) || b->recursion == 0) {
    UnlockBlock(b);
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  bool released = --b->recursion == 0;
  // An inner release of a nested acquisition only lowers the count. After two waits, the first
  // release leaves the mutex owned and the second frees it.
  if (released) {
    b->ownerPid = 0;
    b->ownerTid = 0;
    b->ownerStart = 0;
    Wake(b);
  }
  UnlockBlock(b);
  // Done after unlocking, and on the final release only; m still keeps the block alive here.
  if (released) ForgetOwned(b);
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
  return CreateSemaphore(sa, initialCount, maximumCount, name ? wide.c_str() : nullptr);
}
HANDLE OpenSemaphore(DWORD, BOOL, LPCWSTR name) { return OpenSync(NameOf(name), kSemaphore); }
HANDLE qmwin::detail::OpenSemaphoreU8(DWORD, BOOL, const char* name) { return OpenSync(NameOf(name), kSemaphore); }

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto s = LookupSync(semaphore, kSemaphore);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SyncBlock* b = s->block;
  LockBlock(b);
  // Added in 64 bits, so a large count cannot wrap. All or nothing: with 2 free of 3, releasing 2
  // would make 4, so it fails and the count stays 2.
  if (static_cast<int64_t>(b->count) + releaseCount > b->maxCount) {
    UnlockBlock(b);
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = b->count;
  b->count += releaseCount;
  Wake(b);
  UnlockBlock(b);
  return TRUE;
}

// ---- waits ----
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto obj = LookupSync(handle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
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
    if (!obj) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (waitAll) {
      // Waiting for all locks every block at once; the same block listed twice could never be
      // locked the second time. Blocks are compared, not handles, since duplicated handles share
      // one.
      for (auto& o : objs)
        if (o->block == obj->block) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
    }
    objs.push_back(std::move(obj));
  }
  // A single object takes the simpler path, which sleeps on the block's own condition and also
  // notices pulses.
  if (count == 1) return WaitOne(objs[0], milliseconds);
  return WaitMany(objs, waitAll != FALSE, milliseconds);
}

// ---- file mappings ----
HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCWSTR name) {
  return CreateMappingImpl(file, protect, maximumSizeHigh, maximumSizeLow, NameOf(name));
}
HANDLE qmwin::detail::CreateFileMappingU8(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh,
                                          DWORD sizeLow, const char* name) {
  return CreateMappingImpl(file, protect, sizeHigh, sizeLow, NameOf(name));
}
HANDLE OpenFileMapping(DWORD, BOOL, LPCWSTR name) { return OpenMappingImpl(NameOf(name)); }
HANDLE qmwin::detail::OpenFileMappingU8(DWORD, BOOL, const char* name) { return OpenMappingImpl(NameOf(name)); }

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto m = Lookup<MappingObject>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  // Compared by subtraction, so that offset + bytes cannot overflow.
  if (offset >= m->size || (bytes != 0 && bytes > m->size - offset)) {
    SetLastError(bytes != 0 && offset < m->size ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // 0 bytes means everything from the offset to the end of the mapping.
  size_t length = bytes ? bytes : static_cast<size_t>(m->size - offset);
  bool write = (access & FILE_MAP_WRITE) != 0 || access == FILE_MAP_ALL_ACCESS;
  if (write && !m->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t page = PageSize();
  uint64_t fileOffset = static_cast<uint64_t>(m->dataOffset) + offset;
  // mmap takes only page-aligned offsets, so mapping starts at the page boundary below, and lead
  // is the distance back to the wanted byte. With 4096-byte pages, offset 100 of a named mapping
  // is file offset 4196: aligned 4096, lead 100.
  uint64_t aligned = fileOffset / page * page;
  size_t lead = static_cast<size_t>(fileOffset - aligned);
  int prot = PROT_READ | (write ? PROT_WRITE : 0);
  int flags = (access & FILE_MAP_COPY) && access != FILE_MAP_ALL_ACCESS ? MAP_PRIVATE : MAP_SHARED;
  void* base = mmap(nullptr, length + lead, prot, flags, m->fd, static_cast<off_t>(aligned));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* address = static_cast<char*>(base) + lead;
  ViewTable& v = Views();
  std::lock_guard<std::mutex> lock(v.mutex);
  // The length includes lead, as munmap has to cover everything that was mapped.
  v.views[reinterpret_cast<uintptr_t>(address)] = View{base, length + lead, m};
  return address;
}

// Accepts only the exact address MapViewOfFile returned.
BOOL UnmapViewOfFile(LPCVOID address) {
  View view{};
  {
    ViewTable& v = Views();
    std::lock_guard<std::mutex> lock(v.mutex);
    auto it = v.views.find(reinterpret_cast<uintptr_t>(address));
    if (it == v.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    v.views.erase(it);
  }
  munmap(view.base, view.length);
  // Let go outside the table lock: this may be the last reference, and closing a named segment
  // takes the namespace lock.
  view.mapping.reset();
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID address, SIZE_T) {
  ViewTable& v = Views();
  std::lock_guard<std::mutex> lock(v.mutex);
  auto it = v.views.find(reinterpret_cast<uintptr_t>(address));
  if (it == v.views.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // Writes back the whole view, whatever size the caller asked for.
  msync(it->second.base, it->second.length, MS_SYNC);
  return TRUE;
}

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
  // The owning thread may enter again and must leave as many times as it entered.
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
  // The flag keeps a second delete from destroying the mutex twice.
  if (cs->initialized) pthread_mutex_destroy(&cs->mutex);
  cs->initialized = 0;
}

// ---- counters and time ----
ULONGLONG GetTickCount64() {
  return MonotonicNs() / 1000000ull + static_cast<uint64_t>(g_tickOffset.load(std::memory_order_relaxed));
}
// Keeps the low 32 bits, so the value returns to 0 after 4294967296 ms, about 49.7 days;
// differences should be taken in unsigned arithmetic.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
DWORD timeGetTime() { return static_cast<DWORD>(GetTickCount64()); }
MMRESULT timeBeginPeriod(UINT) { return TIMERR_NOERROR; }
MMRESULT timeEndPeriod(UINT) { return TIMERR_NOERROR; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(MonotonicNs());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  // Matches QueryPerformanceCounter, which counts nanoseconds.
  frequency->QuadPart = 1000000000;
  return TRUE;
}

static void FillSystemTime(LPSYSTEMTIME out, bool local) {
  if (!out) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  if (local)
    localtime_r(&ts.tv_sec, &t);
  else
    gmtime_r(&ts.tv_sec, &t);
  // struct tm counts years from 1900 and months from 0, while SYSTEMTIME has the full year and
  // January as 1.
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

void GetLocalTime(LPSYSTEMTIME time) { FillSystemTime(time, true); }
void GetSystemTime(LPSYSTEMTIME time) { FillSystemTime(time, false); }

// ---- virtual memory ----
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD) {
  if (size == 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  VirtualTable& v = Virtuals();
  std::lock_guard<std::mutex> lock(v.mutex);
  if (address) {
    // Committing inside a region reserved earlier: regions are always committed.
    auto a = reinterpret_cast<uintptr_t>(address);
    // Finds the first region above the address; the one before it is the only one that can contain
    // it. A range wholly inside is already usable, so the address comes back unchanged.
    auto it = v.regions.upper_bound(a);
    if (it != v.regions.begin()) {
      --it;
      if (a >= it->first && a + size <= it->first + it->second) return address;
    }
  }
  // Checked only for new regions, so commits inside an existing one do not use up the test limit.
  if (v.allowed == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  size_t page = PageSize();
  // Whole pages: 5000 bytes become 8192 with 4096-byte pages. An address that matched no region is
  // not used as a hint; the system chooses the place.
  size_t rounded = (size + page - 1) / page * page;
  void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  v.regions[reinterpret_cast<uintptr_t>(p)] = rounded;
  if (v.allowed > 0) --v.allowed;
  return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  VirtualTable& v = Virtuals();
  std::lock_guard<std::mutex> lock(v.mutex);
  auto a = reinterpret_cast<uintptr_t>(address);
  if (freeType & MEM_RELEASE) {
    auto it = v.regions.find(a);
    // Release takes whole regions only: the exact start address and size 0.
    if (it == v.regions.end() || size != 0) {
      SetLastError(it == v.regions.end() ? ERROR_INVALID_ADDRESS : ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    munmap(address, it->second);
    v.regions.erase(it);
    return TRUE;
  }
  if (freeType & MEM_DECOMMIT) {
    auto it = v.regions.upper_bound(a);
    if (it == v.regions.begin()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    --it;
    size_t length = size ? size : it->second - (a - it->first);
    if (a < it->first || a + length > it->first + it->second) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    size_t page = PageSize();
    uintptr_t from = a / page * page;
    uintptr_t to = (a + length + page - 1) / page * page;
    // Every page touched by the range loses its contents and reads as zero afterwards. The region
    // stays in the table and remains accessible, so a later commit just returns the address.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// ---- modules ----
DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size) {
  // A null module means the program itself, as does the handle from GetModuleHandle.
  std::string path = (module == nullptr || module == HostModule()) ? ReadSelfExe() : LoadedModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  return CopyOut(path, buffer, size);
}

DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path = (module == nullptr || module == HostModule()) ? ReadSelfExe() : LoadedModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  return CopyOut(qmwin::FromUtf8(path), buffer, size);
}

// Knows only the program itself, by title or by file name: for /opt/qm/app.bin both "app" and
// "app.bin" match. Letter case counts.
HMODULE qmwin::detail::GetModuleHandleU8(const char* name) {
  if (!name || qmwin::HostProgramTitle() == name ||
      qmwin::HostProgramPath().substr(qmwin::HostProgramFolder().size()) == name)
    return HostModule();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandle(LPCWSTR name) {
  if (!name) return HostModule();
  return qmwin::detail::GetModuleHandleU8(qmwin::ToUtf8(name).c_str());
}

BOOL MakeSureDirectoryPathExists(const char* path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string p(path);
  // Starts at 1 so that the leading slash of an absolute path does not yield an empty folder name.
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string folder = p.substr(0, i);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      SetLastError(ErrorFromErrno(errno));
      return FALSE;
    }
    struct stat st;
    // mkdir also answers EEXIST for a plain file, which cannot serve as a folder on the way.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL MakeSureDirectoryPathExists(const wchar_t* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return MakeSureDirectoryPathExists(qmwin::ToUtf8(path).c_str());
}

namespace qmwin {

std::string HostProgramPath() { return ReadSelfExe(); }

// The result ends with a slash, so a file name can be appended directly; "./" stands in when the
// program path is unknown.
std::string HostProgramFolder() {
  std::string p = ReadSelfExe();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

std::string HostProgramTitle() {
  std::string p = ReadSelfExe();
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Only the last extension goes, so app.v2.bin becomes app.v2; a name whose only dot comes first
  // is kept whole.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

size_t OpenHandleCount() {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.objects.size();
}

size_t MappedViewCount() {
  ViewTable& v = Views();
  std::lock_guard<std::mutex> lock(v.mutex);
  return v.views.size();
}

// Replaces the offset rather than adding to it, so 0 restores the real tick count.
void SetTickOffsetForTesting(LONGLONG milliseconds) { g_tickOffset.store(milliseconds); }

size_t VirtualRegionCount() {
  VirtualTable& v = Virtuals();
  std::lock_guard<std::mutex> lock(v.mutex);
  return v.regions.size();
}

// With 2, two more new regions succeed and the third fails; any negative number removes the limit.
void SetVirtualAllocLimitForTesting(long regions) {
  VirtualTable& v = Virtuals();
  std::lock_guard<std::mutex> lock(v.mutex);
  v.allowed = regions < 0 ? -1 : regions;
}

}  // namespace qmwin
