#include "platform/win/kernel/NamedStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/SharedFiles.h"
#include "platform/win/kernel/Futex.h"
#include "platform/win/kernel/Handles.h"
#include "platform/win/kernel/Identity.h"

namespace qmwin::internal {
namespace {

constexpr uint32_t kMagic = 0x324E514Du;      // "MQN2"
constexpr uint32_t kPageMagic = 0x4C4E514Du;  // "MQNL"
constexpr int kMaxProcesses = 4000;

// Processes that hold segments of the namespace (pid, start time).
struct ProcessEntry {
  int32_t pid;
  // How many copies of this layer in the process hold segments (a program
  // that loads the card library has two); 0 in entries of older layers,
  // counted as 1.
  uint32_t copies;
  uint64_t start;
};
static_assert(sizeof(ProcessEntry) == 16, "process records are shared between processes");

struct NamespacePage {
  uint32_t magic;
  uint32_t change;          // futex word of multi-object waits (kernels without futex_waitv)
  uint32_t changeSleepers;  // multi-object waiters sleeping on it
  uint32_t overflow;        // a process found the process table full: sweep every time
  int32_t sweeperPid;       // the process sweeping now (with its start time)
  uint32_t reserved0;
  uint64_t sweeperStart;
  uint32_t reserved[8];
  ProcessEntry processes[kMaxProcesses];
};
static_assert(sizeof(NamespacePage) == 64 + 16 * kMaxProcesses, "the namespace page is shared between processes");

// ---------------------------------------------------------------- names
std::string MakePrefix() {
  std::string p = "qmwin-" + std::to_string(static_cast<unsigned>(geteuid()));
  const char* env = getenv("QM_WIN_NAMESPACE");
  if (env && *env) {
    std::string ns = env;
    if (ns.size() > 32) ns.resize(32);
    for (char& c : ns) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) c = '_';
    }
    p += "." + ns;
  }
  return p;
}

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
    if (isalnum(c) || c == '_' || c == '-' || c == '.') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  if (escaped.size() > 200) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : escaped) h = (h ^ c) * 1099511628211ull;
    char tail[32];
    snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    escaped = escaped.substr(0, 150) + tail;
  }
  return SegmentPrefix() + "-" + KindTag(kind) + "-" + escaped;
}

void Log(const std::string& line) { OutputDebugString(("qmwin: " + line + "\n").c_str()); }

// What a user can do about a file of another user in the shared folder
// (only /dev/shm lets another user make names there).
std::string SquatHint() {
  if (SharedFileFolderNote().empty()) return {};
  return "; another user made this name first in " + SharedFileFolder() +
         ": only its owner or root can remove it, or give this user a private XDG_RUNTIME_DIR (" +
         SharedFileFolderNote() + ")";
}

// The error of an open() of the shared file `what` (at `path`) that failed
// with `error`: a file this user may not open (another user's, or a symbolic
// link) is refused with a log line naming it and its owner.
DWORD OpenFailure(const std::string& what, const std::string& path, int error) {
  if (error != EACCES && error != EPERM && error != ELOOP) return ErrorFromErrno(error);
  std::string owner = FileOwnerText(path);
  Log("refusing " + what + ": " + (owner.empty() ? std::string() : owner + ", ") + "cannot be opened (" +
      strerror(error) + ")" + SquatHint());
  return ERROR_ACCESS_DENIED;
}

// ---------------------------------------------------------------- holders
uint64_t LiveHolds(SegmentHeader* h, LivenessCache* cache, bool prune) {
  uint64_t total = 0;
  for (Holder& e : h->holders) {
    if (e.pid == 0) continue;
    bool alive = cache ? cache->Alive(e.pid, e.start) : Identity::Alive(e.pid, e.start);
    if (!alive) {
      if (prune) e = Holder{0, 0, 0};
      continue;
    }
    total += e.count;
  }
  return total;
}

bool AddHolder(SegmentHeader* h) {
  int pid = Identity::Pid();
  uint64_t start = Identity::StartTime();
  Holder* freeSlot = nullptr;
  for (Holder& e : h->holders) {
    if (e.pid == pid && e.start == start) {
      ++e.count;
      return true;
    }
    if (e.pid == 0 && !freeSlot) freeSlot = &e;
  }
  if (!freeSlot) return false;
  *freeSlot = Holder{pid, 1, start};
  return true;
}

void DropHolder(SegmentHeader* h) {
  int pid = Identity::Pid();
  uint64_t start = Identity::StartTime();
  for (Holder& e : h->holders) {
    if (e.pid == pid && e.start == start) {
      if (e.count > 0) --e.count;
      if (e.count == 0) e = Holder{0, 0, 0};
      return;
    }
  }
}

// ---------------------------------------------------------------- namespace
// The namespace file, its page and this process's segments. `mutex` orders
// the threads of this process; flock on `fd` orders the processes.
struct Namespace {
  std::mutex mutex;
  int fd = -1;
  NamespacePage* page = nullptr;
  bool swept = false;      // the first-call check ran in this process
  bool registered = false; // this process is in the page's process table
  size_t segments = 0;     // live Segment objects of this process
  std::map<std::string, std::pair<Segment*, std::weak_ptr<Segment>>> open;
};

Namespace& TheNamespace() {
  static Namespace* ns = new Namespace;
  return *ns;
}

std::atomic<uint32_t*> g_changeWord{nullptr};
std::atomic<uint32_t*> g_changeSleepers{nullptr};

// Opens and maps the namespace file (ns.mutex held). False, with a log line,
// when it is refused or fails.
bool OpenNamespaceLocked(Namespace& ns) {
  if (ns.page) return true;
  static const bool noted = [] {
    if (!SharedFileFolderNote().empty())
      Log("named objects lie in " + SharedFileFolder() + ": " + SharedFileFolderNote());
    return true;
  }();
  (void)noted;
  const std::string name = SegmentPrefix() + "-lock";
  const std::string path = SharedFilePath(name);
  int fd = OpenSharedFile(name, O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    const int e = errno;
    if (OpenFailure("the namespace lock " + path, path, e) != ERROR_ACCESS_DENIED)
      Log("cannot open the namespace lock " + path + " (" + strerror(e) + ")");
    return false;
  }
  if (!CheckPrivateFile(fd, "the namespace lock " + path)) {
    close(fd);
    return false;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Log("cannot lock the namespace lock " + path + " (" + strerror(errno) + ")");
    close(fd);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 &&
            (static_cast<size_t>(st.st_size) >= sizeof(NamespacePage) ||
             ftruncate(fd, static_cast<off_t>(sizeof(NamespacePage))) == 0);
  void* p = ok ? mmap(nullptr, sizeof(NamespacePage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    Log("cannot map the namespace lock " + path + " (" + strerror(errno) + ")");
    flock(fd, LOCK_UN);
    close(fd);
    return false;
  }
  auto* page = static_cast<NamespacePage*>(p);
  if (page->magic != kPageMagic) {
    memset(page, 0, sizeof(NamespacePage));
    page->magic = kPageMagic;
  }
  flock(fd, LOCK_UN);
  ns.fd = fd;
  ns.page = page;
  g_changeWord.store(&page->change);
  g_changeSleepers.store(&page->changeSleepers);
  return true;
}

// Holds the namespace: this process's mutex, then the flock between processes.
class NamespaceGuard {
 public:
  NamespaceGuard() : ns_(TheNamespace()), lock_(ns_.mutex) {
    if (!OpenNamespaceLocked(ns_)) return;
    while (flock(ns_.fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      Log(std::string("cannot lock the namespace lock (") + strerror(errno) + ")");
      return;
    }
    locked_ = true;
  }
  ~NamespaceGuard() {
    if (locked_) flock(ns_.fd, LOCK_UN);
  }
  bool locked() const { return locked_; }
  Namespace& ns() { return ns_; }

 private:
  Namespace& ns_;
  std::lock_guard<std::mutex> lock_;
  bool locked_ = false;
};

// A sweep of this process runs in the background; a normal exit waits for it
// (at most 2 s) so that its work is not lost.
struct SweepState {
  std::mutex mutex;
  std::condition_variable done;
  bool running = false;
};

SweepState& Sweeping() {
  static SweepState* s = new SweepState;
  return *s;
}

void AwaitSweepAtExit() {
  SweepState& s = Sweeping();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait_for(lock, std::chrono::seconds(2), [&] { return !s.running; });
}

void SweepFinished() {
  SweepState& s = Sweeping();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.running = false;
  s.done.notify_all();
}

// Whether the segment file is private to this user and its holders are all
// dead (it is then stale).
bool StaleFile(int fd, LivenessCache& cache) {
  struct stat st;
  // Another user's file, or one open to others, is neither read nor removed.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
      static_cast<size_t>(st.st_size) < kHeaderSize)
    return false;
  SegmentHeader h;
  const ssize_t part = static_cast<ssize_t>(offsetof(SegmentHeader, object));
  return pread(fd, &h, static_cast<size_t>(part), 0) == part && h.magic == kMagic && h.ready == 1 &&
         LiveHolds(&h, &cache, false) == 0;
}

// Removes this user's segments whose holders are all gone (left behind by
// killed processes and never opened again). The directory is read without
// the namespace lock; each segment that looks stale is checked again and
// removed under the lock, so other processes wait at most for one check.
// At the end the dead processes it was started for leave the table.
// With `held`, the caller holds the namespace (this process's mutex and the
// flock) already.
void SweepNow(const std::string& prefixText, const std::vector<ProcessEntry>& dead, bool held) {
  LivenessCache cache;
  std::vector<std::string> candidates;
  if (DIR* dir = opendir(SharedFileFolder().c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (strncmp(entry->d_name, prefixText.c_str(), prefixText.size()) != 0) continue;
      const char* kind = entry->d_name + prefixText.size();
      if (strncmp(kind, "evt-", 4) != 0 && strncmp(kind, "mtx-", 4) != 0 && strncmp(kind, "sem-", 4) != 0 &&
          strncmp(kind, "map-", 4) != 0)
        continue;
      std::string shm = entry->d_name;
      int fd = OpenSharedFile(shm, O_RDONLY, 0);
      if (fd < 0) continue;
      if (StaleFile(fd, cache)) candidates.push_back(shm);
      close(fd);
    }
    closedir(dir);
  }
  Namespace& ns = TheNamespace();
  // Takes the namespace for one step unless the caller holds it.
  auto step = [&](auto work) {
    if (held) return work(), true;
    std::lock_guard<std::mutex> lock(ns.mutex);
    if (!ns.page || flock(ns.fd, LOCK_EX) != 0) return false;
    work();
    flock(ns.fd, LOCK_UN);
    return true;
  };
  for (const std::string& shm : candidates) {
    bool ok = step([&] {
      int fd = OpenSharedFile(shm, O_RDONLY, 0);
      if (fd >= 0) {
        LivenessCache fresh;
        if (StaleFile(fd, fresh)) UnlinkSharedFile(shm);
        close(fd);
      }
    });
    if (!ok) return;
  }
  step([&] {
    for (ProcessEntry& e : ns.page->processes)
      for (const ProcessEntry& d : dead)
        if (e.pid == d.pid && e.start == d.start) e = ProcessEntry{0, 0, 0};
    if (ns.page->sweeperPid == Identity::Pid() && ns.page->sweeperStart == Identity::StartTime()) {
      ns.page->sweeperPid = 0;
      ns.page->sweeperStart = 0;
    }
  });
}

// How many of this user's segments there are (a cheap directory read).
size_t SegmentFileCount(const std::string& prefixText) {
  size_t n = 0;
  if (DIR* dir = opendir(SharedFileFolder().c_str())) {
    while (dirent* entry = readdir(dir))
      if (strncmp(entry->d_name, prefixText.c_str(), prefixText.size()) == 0) ++n;
    closedir(dir);
  }
  return n;
}

// Up to this many segments a sweep runs in the first call itself (a few ms);
// beyond, in the background.
constexpr size_t kInlineSweepLimit = 256;

void Sweep(std::string prefixText, std::vector<ProcessEntry> dead) {
  SweepNow(prefixText, dead, false);
  SweepFinished();
}

// The first named-object call of a process: when a process of the table
// died (or the table overflowed) and nobody sweeps already, sweeps: at once
// when there are few segments, else in the background (a long sweep never
// delays the call); then enters this process in the table.
void RegisterLocked(Namespace& ns) {
  NamespacePage* page = ns.page;
  int pid = Identity::Pid();
  uint64_t start = Identity::StartTime();
  if (!ns.swept) {
    ns.swept = true;
    LivenessCache cache;
    std::vector<ProcessEntry> dead;
    for (ProcessEntry& e : page->processes)
      if (e.pid != 0 && !cache.Alive(e.pid, e.start)) dead.push_back(e);
    bool sweeping = page->sweeperPid != 0 && cache.Alive(page->sweeperPid, page->sweeperStart);
    const std::string prefixText = SegmentPrefix() + "-";
    if ((!dead.empty() || page->overflow != 0) && !sweeping && SegmentFileCount(prefixText) <= kInlineSweepLimit) {
      page->sweeperPid = pid;
      page->sweeperStart = start;
      SweepNow(prefixText, dead, true);
    } else if ((!dead.empty() || page->overflow != 0) && !sweeping) {
      page->sweeperPid = pid;
      page->sweeperStart = start;
      try {
        {
          std::lock_guard<std::mutex> lock(Sweeping().mutex);
          Sweeping().running = true;
        }
        static const bool awaited = [] { return atexit(AwaitSweepAtExit) == 0; }();
        (void)awaited;
        std::thread(Sweep, SegmentPrefix() + "-", std::move(dead)).detach();
      } catch (...) {
        SweepFinished();
        page->sweeperPid = 0;  // no thread: the next process sweeps
        page->sweeperStart = 0;
      }
    }
  }
  if (ns.registered) return;
  ProcessEntry* freeSlot = nullptr;
  for (ProcessEntry& e : page->processes) {
    if (e.pid == pid && e.start == start) {
      // Another copy of the layer in this process entered it: the entry
      // stays until the last copy leaves.
      e.copies = (e.copies == 0 ? 1 : e.copies) + 1;
      ns.registered = true;
      return;
    }
    if (e.pid == 0 && !freeSlot) freeSlot = &e;
  }
  if (freeSlot)
    *freeSlot = ProcessEntry{pid, 1, start};
  else
    page->overflow = 1;
  ns.registered = true;
}

void UnregisterLocked(Namespace& ns) {
  if (!ns.registered) return;
  int pid = Identity::Pid();
  uint64_t start = Identity::StartTime();
  for (ProcessEntry& e : ns.page->processes)
    if (e.pid == pid && e.start == start) {
      if (e.copies > 1)
        --e.copies;
      else
        e = ProcessEntry{0, 0, 0};
      break;
    }
  ns.registered = false;
}

}  // namespace

const std::string& SegmentPrefix() {
  static const std::string prefix = MakePrefix();
  return prefix;
}

bool CheckPrivateFile(int fd, const std::string& what) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Log("refusing " + what + ": cannot check its owner (" + strerror(errno) + ")");
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    char mode[16];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    Log("refusing " + what + ": owner " + UserText(st.st_uid) + ", mode " + mode + " (must be " +
        UserText(geteuid()) + " with no access for others)" + (st.st_uid != geteuid() ? SquatHint() : ""));
    return false;
  }
  return true;
}

uint32_t* NamedChangeWord() { return g_changeWord.load(); }
uint32_t* NamedChangeSleepers() { return g_changeSleepers.load(); }

Segment::Segment(int fd, SegmentHeader* header, std::string shmName)
    : fd_(fd), header_(header), shmName_(std::move(shmName)) {}

int Segment::AttachDataFile(int fd) {
  std::lock_guard<std::mutex> lock(dataMutex_);
  if (dataFd_ >= 0) {
    if (fd >= 0 && fd != dataFd_) close(fd);
    return dataFd_;
  }
  dataFd_ = fd;
  return dataFd_;
}

int Segment::dataFile() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return dataFd_;
}

Segment::~Segment() {
  {
    NamespaceGuard guard;
    Namespace& ns = guard.ns();
    // Without the lock (it failed since this segment was opened) the holder
    // record stays: the segment is then removed as stale after this process.
    if (guard.locked()) {
      DropHolder(header_);
      if (LiveHolds(header_, nullptr, true) == 0) UnlinkSharedFile(shmName_);
    }
    auto it = ns.open.find(shmName_);
    if (it != ns.open.end() && it->second.first == this) ns.open.erase(it);
    if (--ns.segments == 0 && guard.locked()) UnregisterLocked(ns);
  }
  munmap(header_, kHeaderSize);
  if (fd_ >= 0) close(fd_);
  if (dataFd_ >= 0) close(dataFd_);
}

std::shared_ptr<Segment> Segment::Open(uint32_t kind, const std::string& name, bool create, uint64_t dataSize,
                                       Init init, const void* context, bool* existed, DWORD* error) {
  std::string shm = ShmName(kind, name);
  *existed = false;
  NamespaceGuard guard;
  if (!guard.locked()) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  Namespace& ns = guard.ns();
  auto known = ns.open.find(shm);
  if (known != ns.open.end()) {
    if (std::shared_ptr<Segment> s = known->second.second.lock()) {
      *existed = true;
      return s;
    }
  }
  RegisterLocked(ns);
  const bool keepFd = kind == kSegMapping;
  auto made = [&](int fd, SegmentHeader* h) {
    std::shared_ptr<Segment> s(new Segment(keepFd ? fd : -1, h, shm));
    if (!keepFd) close(fd);
    ns.open[shm] = {s.get(), s};
    ++ns.segments;
    return s;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenSharedFile(shm, O_RDWR, 0600);
    if (fd >= 0) {
      if (!CheckPrivateFile(fd, "the object " + SharedFilePath(shm))) {
        close(fd);
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      struct stat st;
      SegmentHeader* h = nullptr;
      if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kHeaderSize) {
        void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) h = static_cast<SegmentHeader*>(p);
      }
      bool whole = h && h->dataSize <= static_cast<uint64_t>(st.st_size) - kHeaderSize;
      if (h && h->magic == kMagic && h->ready == 1 && h->kind == kind && whole && LiveHolds(h, nullptr, true) > 0) {
        if (!AddHolder(h)) {
          munmap(h, kHeaderSize);
          close(fd);
          *error = ERROR_NOT_ENOUGH_MEMORY;
          return nullptr;
        }
        *existed = true;
        return made(fd, h);
      }
      // Stale: every holder is gone (or it was never completed).
      if (h) munmap(h, kHeaderSize);
      close(fd);
      UnlinkSharedFile(shm);
    } else if (errno != ENOENT) {
      const int e = errno;
      *error = OpenFailure("the object " + SharedFilePath(shm), SharedFilePath(shm), e);
      return nullptr;
    }
    if (!create) {
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    fd = OpenSharedFile(shm, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = ErrorFromErrno(errno);
      return nullptr;
    }
    fchmod(fd, 0600);
    if (ftruncate(fd, static_cast<off_t>(kHeaderSize + dataSize)) != 0) {
      *error = errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno);
      close(fd);
      UnlinkSharedFile(shm);
      return nullptr;
    }
    void* p = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      close(fd);
      UnlinkSharedFile(shm);
      return nullptr;
    }
    auto* h = static_cast<SegmentHeader*>(p);
    h->magic = kMagic;
    h->kind = kind;
    h->dataSize = dataSize;
    if (init) init(h, context);
    AddHolder(h);
    __atomic_store_n(&h->ready, 1u, __ATOMIC_RELEASE);
    return made(fd, h);
  }
  *error = ERROR_GEN_FAILURE;
  return nullptr;
}

}  // namespace qmwin::internal
