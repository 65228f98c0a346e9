// The store of named objects: shared-memory files of this user.
//
// A named object is the file "qmwin-<uid>[.<ns>]-<kind>-<escaped name>"
// (mode 0600) in the user's shared-file folder (qmwin::SharedFileFolder():
// a private folder under XDG_RUNTIME_DIR, else /dev/shm). Its first page holds
// the segment header: the kind, a table of the processes holding it (pid,
// process start time, count) and the object's own state; a file mapping's
// data follows the page. Creating, opening and closing named objects is
// serialised between processes by flock on the namespace file
// "qmwin-<uid>[.<ns>]-lock" in that folder, whose shared page also carries
// the change word that waits on several named objects sleep on where the
// kernel has no futex_waitv, and the table of processes that hold segments.
//
// Ownership rule: every segment and the namespace file are refused, with
// ERROR_ACCESS_DENIED and a debugger-output line naming the file and its
// owner, unless fstat shows them owned by the effective user and granting
// nothing to group or others (a file this user may not even open, or a
// symbolic link, is refused the same way). A refused or failing namespace
// file fails the call; nothing runs without the cross-process lock.
//
// One process keeps one Segment per object, whatever the number of its
// handles and views: one mapping of the header page and, for file mappings
// only, one descriptor. A segment whose holders are all dead is stale: it is
// removed when it is next opened, and the first named-object call of a
// process sweeps the store when a process recorded in the namespace page
// died since the last sweep.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/WinTypes.h"

namespace qmwin::internal {

constexpr size_t kHeaderSize = 4096;
constexpr int kMaxHolders = 128;
constexpr size_t kObjectAreaSize = 1920;

enum SegmentKind : uint32_t { kSegEvent = 1, kSegMutex = 2, kSegSemaphore = 3, kSegMapping = 4 };

struct Holder {
  int32_t pid;
  uint32_t count;
  uint64_t start;
};
static_assert(sizeof(Holder) == 16, "holder records are shared between processes");

struct SegmentHeader {
  uint32_t magic;
  uint32_t kind;
  uint32_t ready;
  uint32_t reserved0;
  uint64_t dataSize;  // bytes of a file mapping after the header page
  uint64_t reserved1;
  Holder holders[kMaxHolders];
  alignas(64) unsigned char object[kObjectAreaSize];  // the object's own state
};
static_assert(sizeof(SegmentHeader) == 4032, "the segment header is shared between processes");
static_assert(sizeof(SegmentHeader) <= kHeaderSize, "the segment header must fit its page");

// One process's hold on a named segment.
class Segment {
 public:
  using Init = void (*)(SegmentHeader* header, const void* context);

  // Opens the object `name` of `kind`; with `create`, makes it when missing
  // (zero-filled, `dataSize` bytes after the header page, `init` called under
  // the namespace lock before other processes can see it). *existed tells
  // whether it was there. On failure returns null with *error set:
  // ERROR_FILE_NOT_FOUND (missing and not created), ERROR_ACCESS_DENIED
  // (refused by the ownership rule, or no namespace lock), others from the
  // system. Never blocks but on the namespace lock (released by the kernel
  // when its holder dies).
  static std::shared_ptr<Segment> Open(uint32_t kind, const std::string& name, bool create, uint64_t dataSize,
                                       Init init, const void* context, bool* existed, DWORD* error);
  ~Segment();
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  SegmentHeader* header() const { return header_; }
  // The descriptor of the segment (file mappings only; -1 otherwise).
  int fd() const { return fd_; }
  // The segment's file name in the shared-file folder.
  const std::string& shmName() const { return shmName_; }

  // A file mapping's data file: set once per process, closed with the segment.
  // Returns the descriptor in use (the first one set wins; a later one is closed).
  int AttachDataFile(int fd);
  int dataFile() const;

 private:
  Segment(int fd, SegmentHeader* header, std::string shmName);
  int fd_;
  SegmentHeader* header_;
  std::string shmName_;
  mutable std::mutex dataMutex_;
  int dataFd_ = -1;
};

// The change word of this namespace (moves on whenever a named object that a
// multi-object waiter without futex_waitv sleeps on changes) and the count of such waiters
// (dead ones may keep it high: that costs only wake-ups). Null until the
// namespace was opened.
uint32_t* NamedChangeWord();
uint32_t* NamedChangeSleepers();

// Whether fd (opened as `what`) is owned by the effective user and grants
// nothing to group or others; logs a line and returns false when not.
bool CheckPrivateFile(int fd, const std::string& what);

// Tests: the file name prefix of this process's objects ("qmwin-<uid>[.<ns>]").
const std::string& SegmentPrefix();

}  // namespace qmwin::internal
