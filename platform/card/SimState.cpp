// Shared-memory files of the simulated card and the configuration and
// observation interface over them.
#include "platform/card/SimState.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/win/SharedFiles.h"

namespace qmcard {
namespace detail {
namespace {

// Guards the cached mappings and the namespace name below. Where both are needed, this mutex is
// taken before a segment lock, as in AttachLocked; taking them the other way round could deadlock
// two threads.
std::mutex g_attachMutex;
SystemRef g_system;
// Filled one by one as Card is first called for each index, and emptied together with g_system.
CardRef g_cards[kMaxCards];
std::string g_namespace;  // as given (QM_SIMCARD_NAMESPACE at the last attach)

// An empty variable counts as unset, so both cases give the namespace "default".
std::string NamespaceFromEnvironment() {
  const char* env = std::getenv("QM_SIMCARD_NAMESPACE");
  return (env != nullptr && *env != '\0') ? env : "default";
}

// The mutex lies inside the shared mapping, so it must be process-shared. Being robust, it reports
// EOWNERDEAD to the next locker when its owner died, instead of blocking for good; SegmentLock
// relies on this.
void InitMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Segment names ("/qmsim-...") are files of the user's shared-file folder.
int OpenSegmentFile(const std::string& name, int flags) { return qmwin::OpenSharedFile(name, flags, 0600); }

// Prints the text of the current errno, so a caller that did other work after the failure has to
// put the saved value back first, as ReportOpenFailure does.
void Warn(const char* what, const std::string& name) {
  std::fprintf(stderr, "qm simulated card: %s (%s): %s\n", what, qmwin::SharedFilePath(name).c_str(),
               std::strerror(errno));
}

// What a user can do about a file that another user made under one of this
// user's names (only /dev/shm lets another user make names).
std::string SquatHint() {
  if (qmwin::SharedFileFolderNote().empty()) return {};
  return "; another user made this name first in " + qmwin::SharedFileFolder() +
         ": only its owner or root can remove it, or give this user a private XDG_RUNTIME_DIR (" +
         qmwin::SharedFileFolderNote() + ")";
}

// True when the open file belongs to the effective user and grants nothing
// to group or others; else logs why it is refused.
bool IsPrivateFile(int fd, const std::string& name) {
  // Looks at the open descriptor and not at the path, so the answer holds for the very file that
  // is mapped next, even if the name is given to another file meanwhile.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    Warn("cannot check shared memory", name);
    return false;
  }
  // The mask 077 picks the group and other bits: mode 0600 leaves 0 and passes, while 0640 leaves
  // 040 and is refused.
  if (st.st_uid == geteuid() && (st.st_mode & 077) == 0) return true;
  std::fprintf(stderr,
               "qm simulated card: shared memory %s refused: owner %s, mode %03o (must be %s, no access for group "
               "or others)%s\n",
               qmwin::SharedFilePath(name).c_str(), qmwin::UserText(st.st_uid).c_str(),
               static_cast<unsigned>(st.st_mode & 0777), qmwin::UserText(geteuid()).c_str(),
               st.st_uid != geteuid() ? SquatHint().c_str() : "");
  return false;
}

// Logs why the segment file `name` could not be opened (errno `error`):
// another user's file, or a symbolic link, is refused like a file that is
// not private. Returns whether it was such a refusal.
bool ReportOpenFailure(const std::string& name, int error) {
  const std::string path = qmwin::SharedFilePath(name);
  // These three codes count as a refusal, and the caller then reports kRefused. Any other code is
  // an ordinary failure and stays kFailed.
  if (error != EACCES && error != EPERM && error != ELOOP) {
    errno = error;
    Warn("cannot open shared memory", name);
    return false;
  }
  std::string owner = qmwin::FileOwnerText(path);
  std::fprintf(stderr, "qm simulated card: shared memory %s refused: %scannot be opened (%s)%s\n", path.c_str(),
               owner.empty() ? "" : (owner + ", ").c_str(), std::strerror(error), SquatHint().c_str());
  return true;
}

// Polls about once a millisecond, for roughly two seconds at least, and returns as soon as the
// condition holds. The last call after the loop catches a condition met during the final sleep.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    usleep(1000);
  }
  return done();
}

// Hands ownership of a mapping to a shared pointer that unmaps it when the last copy goes. The
// mapping must be exactly sizeof(T) long, as MapSegment makes it.
template <class T>
std::shared_ptr<T> Mapped(void* p) {
  return std::shared_ptr<T>(static_cast<T*>(p), [](T* t) { munmap(t, sizeof(T)); });
}

// Maps the segment `name` of type T, creating and initialising it with `init`
// when it does not exist yet. A file that is not private to the effective
// user is refused, never used.
template <class T, class Init>
std::shared_ptr<T> MapSegment(const std::string& name, uint32_t magic, Init init, AttachFailure* failure) {
  // One process creates the file and publishes it in the order size, contents, magic. Others wait
  // for the size, map the file, then wait for the magic. A failure leaves kFailed in place unless
  // a file was refused.
  const size_t size = sizeof(T);
  *failure = AttachFailure::kFailed;
  // A file that vanished or has another layout sends the loop round again. The limit of four stops
  // two programs with different layouts from replacing each other's files without end.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // O_EXCL lets a single process succeed in creating the name, and that process alone
    // initialises the segment.
    int fd = OpenSegmentFile(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0) {
      if (!IsPrivateFile(fd, name)) {
        close(fd);
        *failure = AttachFailure::kRefused;
        return nullptr;
      }
      // Growing the file fills it with zero bytes, so fields that the init function leaves out,
      // such as the removed flag and the log counters, start at zero.
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        Warn("cannot size shared memory", name);
        close(fd);
        // Takes the unfinished file away again, so that later attaches do not wait for a segment
        // that nobody will complete.
        qmwin::UnlinkSharedFile(name);
        return nullptr;
      }
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      // The mapping stays valid after the descriptor is closed.
      close(fd);
      if (p == MAP_FAILED) {
        Warn("cannot map shared memory", name);
        qmwin::UnlinkSharedFile(name);
        return nullptr;
      }
      T* s = static_cast<T*>(p);
      InitMutex(&s->header.mutex);
      s->header.version = kLayoutVersion;
      s->header.size = size;
      init(s);
      // Must stay the last write. The release store pairs with the acquire load on the opening
      // side: whoever sees the magic also sees the mutex, version, size and contents. Later
      // changes need the segment lock.
      __atomic_store_n(&s->header.magic, magic, __ATOMIC_RELEASE);
      *failure = AttachFailure::kNone;
      return Mapped<T>(p);
    }
    if (errno != EEXIST) {
      Warn("cannot create shared memory", name);
      return nullptr;
    }
    fd = OpenSegmentFile(name, O_RDWR);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed in between: try to create again
      if (ReportOpenFailure(name, errno)) *failure = AttachFailure::kRefused;
      return nullptr;
    }
    if (!IsPrivateFile(fd, name)) {
      close(fd);
      *failure = AttachFailure::kRefused;
      return nullptr;
    }
    struct stat st {};
    // The creator may not have sized its new file yet. Mapping it too early and touching a page
    // past its end would raise SIGBUS. A larger file passes here and is caught by the layout check
    // below.
    bool sized = WaitFor([&] { return fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= size; });
    if (!sized) {
      // A file that has some bytes but too few was made for another layout. One that is still
      // empty after the wait is reported and left alone.
      if (fstat(fd, &st) == 0 && st.st_size > 0) {
        // A file of another layout: replace it.
        close(fd);
        qmwin::UnlinkSharedFile(name);
        continue;
      }
      close(fd);
      std::fprintf(stderr, "qm simulated card: shared memory %s was never initialised\n",
                   qmwin::SharedFilePath(name).c_str());
      return nullptr;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      Warn("cannot map shared memory", name);
      return nullptr;
    }
    T* s = static_cast<T*>(p);
    bool ready = WaitFor([&] { return __atomic_load_n(&s->header.magic, __ATOMIC_ACQUIRE) == magic; });
    // The version and size are compared only once the magic has matched, since before that the
    // creator may still be writing them.
    if (!ready || s->header.version != kLayoutVersion || s->header.size != size) {
      munmap(p, size);
      // Replaces the file when its header is complete but differs, or when its length differs. A
      // file of the right length without the magic is left in place and reported.
      if (ready || static_cast<size_t>(st.st_size) != size) {
        qmwin::UnlinkSharedFile(name);  // stale file of another layout
        continue;
      }
      std::fprintf(stderr, "qm simulated card: shared memory %s was never initialised\n",
                   qmwin::SharedFilePath(name).c_str());
      return nullptr;
    }
    *failure = AttachFailure::kNone;
    return Mapped<T>(p);
  }
  return nullptr;
}

// Sets the fields that must not start at zero. It runs before the magic is published, so it needs
// no lock. Every record up to kMaxCards gets a default, whatever the card count is.
void InitSystem(SystemState* s) {
  s->driverRowsMask = 1u << kDriverRowPlx8311;
  s->driverVersion = kDefaultDriverVersion;
  s->hostBridgeWord = kDefaultHostBridgeWord;
  s->cardCount = 1;
  for (int i = 0; i < kMaxCards; ++i) s->cards[i] = ToRaw(DefaultCard(i));
  s->pexCount = 0;
}

// Gives each counted card one bridge whose bus range is just that card's bus. With two default
// cards, slot 0 leads to bus 5 and slot 1 to bus 7. The records and the count must be set before
// this runs.
void DefaultPexList(SystemState* s) {
  s->pexCount = 0;
  for (uint32_t i = 0; i < s->cardCount && i < static_cast<uint32_t>(kMaxPex8111); ++i) {
    Pex8111Raw& p = s->pex[s->pexCount++];
    p = Pex8111Raw{};
    p.bus = 1;
    p.slot = static_cast<uint8_t>(i);
    p.secondaryBus = s->cards[i].bus;
    p.subordinateBus = s->cards[i].bus;
    p.word68 = 0x2000;
  }
}

// Leaves the output untouched unless it returns true. An unset or empty text fails silently, while
// a bad one is also logged.
bool ParseCount(const char* text, uint32_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Text such as "2x" stops the parser at the x and is refused. A number too large for long comes
  // back as LONG_MAX, which fails the range test.
  if (*end != '\0' || v < 0 || v > kMaxCards) {
    std::fprintf(stderr, "qm simulated card: QM_SIMCARD_COUNT=\"%s\" is not a count 0-%d; ignored\n", text, kMaxCards);
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// The identity words of the card's configuration space and its BARs (see
// CardBarValue).
void WriteConfigIdentity(CardState* c, const CardRecordRaw& r) {
  // The array is indexed in 32-bit words, so a byte offset is divided by 4. The vendor goes into
  // the low half: vendor 0x1234 and device 0x5678 give 0x56781234.
  c->pciConfig[0] = static_cast<uint32_t>(r.vendorId) | (static_cast<uint32_t>(r.deviceId) << 16);
  c->pciConfig[2] = r.revision;
  c->pciConfig[0x2C / 4] = static_cast<uint32_t>(r.subVendorId) | (static_cast<uint32_t>(r.subDeviceId) << 16);
  // The BAR values are computed from the bus number, so they have to be rewritten when a card's
  // record changes; SetCard does this.
  for (int bar = 0; bar < kCardBars; ++bar) c->pciConfig[kBarConfigWord + bar] = CardBarValue(r.bus, bar);
}

// Runs in the creating process before the magic is published, hence without a lock. The FPGA state
// comes first, because the ring model is initialised through a register model built on it.
void InitCard(CardState* c, const CardRecordRaw& r) {
  model::FpgaModel::Initialize(&c->model.fpga, r.deviceId, model::kDefaultFpgaVersion);
  model::FpgaModel registers(&c->model.fpga, nullptr);
  model::RingModel::Initialize(&c->rings.state, registers);
  model::L3Codec::Initialize(&c->codec);
  model::EpcsDevice::Initialize(&c->epcsState, c->epcs);
  WriteConfigIdentity(c, r);
  for (auto& w : c->plxEeprom) w = 0xFFFF;
  // The automatic clock counts from this moment, so a new card starts near tick 0. The epoch is
  // shared, which gives every process that maps the card the same time.
  c->clock.epochNs = MonotonicNs();
}

// Lets go of this copy's mappings: each one is unmapped once no thread of
// this process still works on it.
void DropMappingsLocked() {
  // The caller holds g_attachMutex. Cards and system are dropped together, so the next attach
  // cannot mix segments of two namespaces or of two lifetimes.
  for (CardRef& c : g_cards) c.reset();
  g_system.reset();
}

// Reads the flag without the segment lock; the acquire load pairs with the release store in
// RemoveSegment.
bool IsRemoved(const SegmentHeader& h) { return __atomic_load_n(&h.removed, __ATOMIC_ACQUIRE) != 0; }

// Marks a segment removed for every process and library copy that maps it,
// then unlinks it. A file that is not private is not mapped, only unlinked.
// False (with a log line) when the file is still there.
bool RemoveSegment(const std::string& name, size_t size) {
  // Opened without O_CREAT, so removing a namespace that does not exist creates nothing.
  int fd = OpenSegmentFile(name, O_RDWR);
  if (fd >= 0) {
    struct stat st {};
    if (IsPrivateFile(fd, name) && fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= size) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        // Marked before the unlink, while the name still leads to the file. Processes that already
        // map it keep their mapping after the unlink and learn of the removal from this flag. The
        // cast needs the header to be the first member of every segment type.
        __atomic_store_n(&static_cast<SegmentHeader*>(p)->removed, 1u, __ATOMIC_RELEASE);
        munmap(p, size);
      }
    }
    close(fd);
  }
  // A file that is already gone counts as removed.
  if (qmwin::UnlinkSharedFile(name) == 0 || errno == ENOENT) return true;
  // Saved at once, because the lookups below may change errno.
  const int error = errno;
  const std::string owner = qmwin::FileOwnerText(qmwin::SharedFilePath(name));
  std::fprintf(stderr, "qm simulated card: cannot remove shared memory %s (%s)%s%s\n",
               qmwin::SharedFilePath(name).c_str(), std::strerror(error), owner.empty() ? "" : ": ",
               owner.c_str());
  return false;
}

// The caller holds g_attachMutex. Returns the cached mapping while it is still valid, else
// attaches anew. The failure output may be null.
SystemRef AttachLocked(AttachFailure* failure) {
  AttachFailure dummy;
  if (failure == nullptr) failure = &dummy;
  *failure = AttachFailure::kNone;
  if (g_system) {
    if (!IsRemoved(g_system->header)) return g_system;
    DropMappingsLocked();
  }
  // The environment is read again only here, so a changed namespace variable takes effect after a
  // Detach or a removal, not while a mapping is held.
  g_namespace = NamespaceFromEnvironment();
  bool created = false;
  SystemRef s = MapSegment<SystemState>(
      SegmentName(g_namespace, "system"), kSystemMagic,
      [&](SystemState* st) {
        InitSystem(st);
        uint32_t n;
        if (ParseCount(std::getenv("QM_SIMCARD_COUNT"), &n)) st->cardCount = n;
        DefaultPexList(st);
        // MapSegment calls this function only when it made the file, so the flag tells a new
        // namespace from one that already existed.
        created = true;
      },
      failure);
  if (!s) return nullptr;
  if (!created) {
    // The count is fixed when the namespace is created.
    uint32_t n;
    if (ParseCount(std::getenv("QM_SIMCARD_COUNT"), &n)) {
      uint32_t have;
      {
        // Another process may be changing the count through SetCardCount, so it is read under the
        // lock.
        SegmentLock lock(&s->header);
        have = s->cardCount;
      }
      if (n != have) {
        std::fprintf(stderr,
                     "qm simulated card: namespace %s keeps its %u card(s); QM_SIMCARD_COUNT=%u ignored "
                     "(qm_simcard remove resets the namespace)\n",
                     g_namespace.c_str(), have, n);
      }
    }
  }
  g_system = s;
  return s;
}

// SHA-256 (FIPS 180-4).
struct Sha256 {
  // Holds the standard starting values and then the running state, so one object serves one
  // message. Sha256Hex does the padding and feeds the blocks in order.
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // The count must lie between 1 and 31, because a shift by 32 is undefined.
  static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Block(const uint8_t* b) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Loads each word high byte first: bytes 61 62 63 80 in hex become 0x61626380. The casts
      // come before the shifts so that a byte of 0x80 or more does not shift into the sign bit of
      // an int.
      w[i] = static_cast<uint32_t>(b[4 * i]) << 24 | static_cast<uint32_t>(b[4 * i + 1]) << 16 |
             static_cast<uint32_t>(b[4 * i + 2]) << 8 | b[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // Each later word mixes four earlier ones. The unsigned additions wrap at 32 bits, as the
      // algorithm requires.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      // The values move down one place, last one first, so that each is copied before it is
      // overwritten. For this reason e takes the old d before d is replaced.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = bb;
      bb = a;
      a = t1 + t2;
    }
    // Adds the result to the state from before this block, which chains the blocks together.
    h[0] += a;
    h[1] += bb;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
};

}  // namespace

uint64_t CardClock::NowTicks() const {
  const ClockRaw& k = card_->clock;
  // The time is read once and kept, so one CardClock object gives the same real time however often
  // it is asked.
  if (!k.manual && monotonicNs_ == 0) monotonicNs_ = MonotonicNs();
  // A tick is 10 microseconds, or 10000 ns: 250000 ns after the epoch gives 25 ticks. A remainder
  // below one tick is dropped. The offset below is added in manual mode too.
  uint64_t base = k.manual ? k.manualTicks : (monotonicNs_ - k.epochNs) / 10000u;
  return base + k.offsetTicks;
}

// The mutex is not recursive, so a thread must not lock the same segment twice. Functions here
// therefore fetch their System or Card reference before they take a lock.
SegmentLock::SegmentLock(SegmentHeader* header) : header_(header) {
  int r = pthread_mutex_lock(&header_->mutex);
  // The previous owner died holding the lock, and this thread owns it now. Without this call the
  // next unlock would make the mutex unusable for everyone. The segment's contents are kept as
  // they are.
  if (r == EOWNERDEAD) pthread_mutex_consistent(&header_->mutex);
}

SegmentLock::~SegmentLock() { pthread_mutex_unlock(&header_->mutex); }

// Counts from an arbitrary start and is not moved when the wall clock is set, so only differences
// such as time since the epoch have a meaning.
uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

SystemRef System(AttachFailure* failure) {
  std::lock_guard<std::mutex> g(g_attachMutex);
  return AttachLocked(failure);
}

CardRef Card(int index, AttachFailure* failure) {
  AttachFailure dummy;
  if (failure == nullptr) failure = &dummy;
  *failure = AttachFailure::kFailed;
  // The limit is kMaxCards and not the current card count, so a card beyond the count can still be
  // mapped and prepared.
  if (index < 0 || index >= kMaxCards) return nullptr;
  std::lock_guard<std::mutex> g(g_attachMutex);
  SystemRef s = AttachLocked(failure);
  if (!s) return nullptr;
  if (g_cards[index] && IsRemoved(g_cards[index]->header)) {
    // Removed while the system file still stood: start over with both.
    DropMappingsLocked();
    s = AttachLocked(failure);
    if (!s) return nullptr;
  }
  if (g_cards[index]) return g_cards[index];
  CardRecordRaw record;
  {
    // Copies the record and lets go of the lock before MapSegment, which may wait for seconds. The
    // copy is used only if this call creates the card's segment.
    SegmentLock lock(&s->header);
    record = s->cards[index];
  }
  g_cards[index] = MapSegment<CardState>(SegmentName(g_namespace, "card" + std::to_string(index)), kCardMagic,
                                         [&](CardState* c) { InitCard(c, record); }, failure);
  // Null when mapping failed. Nothing is cached in that case, so the next call tries again.
  return g_cards[index];
}

// Keeps letters, digits, '-' and '.', and writes any other byte as '_' and two hex digits: "a b_c"
// becomes "a_20b_5Fc". As '_' itself is escaped, two different namespaces cannot give the same
// plain name.
std::string NamespaceFileName(const std::string& ns) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t cut = 0;  // the longest whole-character prefix that fits the long form
  // Leaves room for the '~' and the 64 hash digits, so the long form is never longer than
  // kMaxPlainNamespace.
  constexpr size_t kLongPrefix = kMaxPlainNamespace - 64 - 1;
  for (unsigned char c : ns) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    // Moves only after a whole character, so the shortened prefix cannot end in the middle of a
    // three-character escape.
    if (out.size() <= kLongPrefix) cut = out.size();
  }
  if (out.size() <= kMaxPlainNamespace) return out;
  // A '~' in a namespace would be escaped, so a long form cannot equal a plain one. The hash
  // covers the full namespace, which keeps long names with the same beginning apart.
  return out.substr(0, cut) + "~" + Sha256Hex(ns);
}

std::string SegmentName(const std::string& ns, const std::string& what) {
  // For user id 1000, the namespace "default" and "card0" this gives "/qmsim-1000-default-card0".
  // The id keeps the files of different users apart.
  return "/qmsim-" + std::to_string(static_cast<unsigned>(geteuid())) + "-" + NamespaceFileName(ns) + "-" + what;
}

std::string SegmentPath(const std::string& ns, const std::string& what) {
  return qmwin::SharedFilePath(SegmentName(ns, what));
}

std::string Sha256Hex(const std::string& data) {
  Sha256 sha;
  std::string padded = data;
  // Padding is one 0x80 byte, zeros up to 56 bytes past a block boundary, then the length in 8
  // bytes. A 3-byte message fills one block (3 + 1 + 52 + 8 = 64), while one of 56 bytes needs
  // two.
  padded += static_cast<char>(0x80);
  while (padded.size() % 64 != 56) padded += '\0';
  // The length is that of the original data in bits, not of the padded copy.
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  for (int i = 7; i >= 0; --i) padded += static_cast<char>((bits >> (8 * i)) & 0xFF);
  for (size_t at = 0; at < padded.size(); at += 64) sha.Block(reinterpret_cast<const uint8_t*>(padded.data() + at));
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint32_t word : sha.h) {
    for (int i = 28; i >= 0; i -= 4) out += kHex[(word >> i) & 15];
  }
  return out;
}

// Takes the system lock itself, so it must not be called with that lock held. Without a system the
// entry is dropped.
void Log(const LogEntryRaw& entry) {
  SystemRef s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  // The log is a ring: once it is full, the newest entry replaces the oldest. logNext keeps
  // counting and is not wrapped, so it serves as the sequence number too, replacing whatever the
  // caller put there.
  LogEntryRaw& e = s->log[s->logNext % kLogEntries];
  e = entry;
  e.sequence = s->logNext++;
}

// Copies field by field between the interface record and its shared-memory form. A new field has
// to be added here and in FromRaw, or it is lost on the way.
CardRecordRaw ToRaw(const CardRecord& r) {
  CardRecordRaw w{};
  w.bus = r.bus;
  w.slot = r.slot;
  w.function = r.function;
  w.revision = r.revision;
  w.vendorId = r.vendorId;
  w.deviceId = r.deviceId;
  w.subVendorId = r.subVendorId;
  w.subDeviceId = r.subDeviceId;
  w.plxChip = r.plxChip;
  w.plxRevision = r.plxRevision;
  w.servingRow = r.servingRow;
  w.hardwarePresent = r.hardwarePresent ? 1 : 0;
  return w;
}

CardRecord FromRaw(const CardRecordRaw& w) {
  CardRecord r;
  r.bus = w.bus;
  r.slot = w.slot;
  r.function = w.function;
  r.revision = w.revision;
  r.vendorId = w.vendorId;
  r.deviceId = w.deviceId;
  r.subVendorId = w.subVendorId;
  r.subDeviceId = w.subDeviceId;
  r.plxChip = w.plxChip;
  r.plxRevision = w.plxRevision;
  r.servingRow = w.servingRow;
  r.hardwarePresent = w.hardwarePresent != 0;
  return r;
}

}  // namespace detail

using namespace detail;

bool Attach() { return System() != nullptr; }

// Drops this process's mappings and leaves the files, so the card's state is still there at the
// next attach.
void Detach() {
  std::lock_guard<std::mutex> g(g_attachMutex);
  DropMappingsLocked();
}

std::string Namespace() {
  std::lock_guard<std::mutex> g(g_attachMutex);
  // While attached, the answer is the namespace in use, even if the environment variable has
  // changed since.
  return g_system ? g_namespace : NamespaceFromEnvironment();
}

bool RemoveAll(std::vector<std::string>* notRemoved) {
  std::lock_guard<std::mutex> g(g_attachMutex);
  // Settled before the mappings are dropped, because afterwards g_system can no longer tell which
  // namespace was attached.
  std::string ns = g_system ? g_namespace : NamespaceFromEnvironment();
  DropMappingsLocked();
  bool all = true;
  // Goes on after a failure, so one file that cannot be removed does not keep the others. Each one
  // left over is added to the caller's list by its path.
  auto remove = [&](const std::string& what, size_t size) {
    if (RemoveSegment(SegmentName(ns, what), size)) return;
    all = false;
    if (notRemoved != nullptr) notRemoved->push_back(SegmentPath(ns, what));
  };
  // Tries every possible card and not just the counted ones; a card that was never mapped has no
  // file and counts as removed. The system file goes last, so Card checks a card's own removed
  // flag as well.
  for (int i = 0; i < kMaxCards; ++i) remove("card" + std::to_string(i), sizeof(CardState));
  remove("system", sizeof(SystemState));
  return all;
}

CardRecord DefaultCard(int index) {
  CardRecord r;
  // Default cards sit two buses apart: card 0 on bus 5, card 1 on 7, card 2 on 9.
  r.bus = static_cast<uint8_t>(5 + 2 * index);
  return r;
}

namespace {

// Whether every thread of `pid` is stopped (state T or t in its stat line).
bool AllThreadsStopped(int pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return false;
  bool stopped = true;
  int threads = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ++threads;
    FILE* f = std::fopen((folder + "/" + e->d_name + "/stat").c_str(), "r");
    if (f == nullptr) continue;  // the thread has ended
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    // The state follows the ')' that ends the command name.
    const char* close = std::strrchr(line, ')');
    if (n == 0 || close == nullptr || close[1] != ' ' || (close[2] != 'T' && close[2] != 't')) stopped = false;
  }
  closedir(d);
  // A listing without any thread proves nothing, so it does not count as stopped.
  return stopped && threads > 0;
}

}  // namespace

// Holds the system lock while it stops the process, so the target cannot be frozen while owning
// that lock and block everyone else. Card locks are not covered. The process must not be the
// calling one, which would stop with the lock held.
bool StopProcessOutsideSharedLock(int pid, int waitMs) {
  // For kill, zero and most negative numbers mean a process group and -1 means every process it
  // may signal, so they are refused.
  if (pid <= 0) return false;
  SystemRef s = System();
  // With no shared system there is no lock to protect, so the signal is sent without waiting for
  // its effect.
  if (s == nullptr) return kill(pid, SIGSTOP) == 0;
  SegmentLock lock(&s->header);
  if (kill(pid, SIGSTOP) != 0) return false;
  // The signal takes effect some time after kill returns, so the lock is kept until every thread
  // is seen stopped. On a timeout the result is false, although the signal has been sent.
  for (int waited = 0; waited < waitMs; ++waited) {
    if (AllThreadsStopped(pid)) return true;
    usleep(1000);
  }
  return false;
}

int CardCount() {
  SystemRef s = System();
  if (s == nullptr) return 0;
  SegmentLock lock(&s->header);
  return static_cast<int>(s->cardCount);
}

void SetCardCount(int count) {
  SystemRef s = System();
  if (s == nullptr || count < 0 || count > kMaxCards) return;
  SegmentLock lock(&s->header);
  // Cards that are added start from default records: going from 1 to 3 rewrites records 1 and 2.
  // Lowering the count leaves the records as they are. The bridge list does not follow the count.
  for (int i = static_cast<int>(s->cardCount); i < count; ++i) s->cards[i] = ToRaw(DefaultCard(i));
  s->cardCount = static_cast<uint32_t>(count);
}

CardRecord GetCard(int index) {
  SystemRef s = System();
  // An index beyond the card count but below kMaxCards still returns its stored record.
  if (s == nullptr || index < 0 || index >= kMaxCards) return CardRecord{};
  SegmentLock lock(&s->header);
  return FromRaw(s->cards[index]);
}

void SetCard(int index, const CardRecord& record) {
  SystemRef s = System();
  if (s == nullptr || index < 0 || index >= kMaxCards) return;
  {
    // The block ends the system lock before Card is called, because Card locks the same header
    // when it has to map the card. Holding it across the call would deadlock.
    SegmentLock lock(&s->header);
    s->cards[index] = ToRaw(record);
  }
  CardRef c = Card(index);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  // Card uses the record only when it creates the segment, so an existing one needs its identity
  // words rewritten here.
  WriteConfigIdentity(c.get(), ToRaw(record));
}

bool IsDriverRowPresent(int row) {
  SystemRef s = System();
  if (s == nullptr || row < 0 || row >= kDriverRows) return false;
  SegmentLock lock(&s->header);
  // Each row has one bit: row 3 is present when the mask contains 8.
  return (s->driverRowsMask >> row) & 1u;
}

void SetDriverRowPresent(int row, bool present) {
  SystemRef s = System();
  if (s == nullptr || row < 0 || row >= kDriverRows) return;
  SegmentLock lock(&s->header);
  if (present) {
    s->driverRowsMask |= 1u << row;
  } else {
    s->driverRowsMask &= ~(1u << row);
  }
}

uint32_t DriverVersion() {
  SystemRef s = System();
  if (s == nullptr) return 0;
  SegmentLock lock(&s->header);
  return s->driverVersion;
}

void SetDriverVersion(uint32_t version) {
  SystemRef s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->driverVersion = version;
}

uint32_t HostBridgeWord() {
  SystemRef s = System();
  if (s == nullptr) return 0;
  SegmentLock lock(&s->header);
  return s->hostBridgeWord;
}

void SetHostBridgeWord(uint32_t word) {
  SystemRef s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->hostBridgeWord = word;
}

std::vector<Pex8111> Pex8111List() {
  std::vector<Pex8111> out;
  SystemRef s = System();
  if (s == nullptr) return out;
  SegmentLock lock(&s->header);
  for (uint32_t i = 0; i < s->pexCount; ++i) {
    const Pex8111Raw& r = s->pex[i];
    out.push_back(Pex8111{r.bus, r.slot, r.function, r.secondaryBus, r.subordinateBus, r.word68});
  }
  return out;
}

void SetPex8111List(const std::vector<Pex8111>& list) {
  SystemRef s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->pexCount = 0;
  for (const Pex8111& p : list) {
    if (s->pexCount >= static_cast<uint32_t>(kMaxPex8111)) break;
    // The values follow the order of the raw record's fields, and the 0 fills the one between
    // subordinateBus and word68. Entries beyond kMaxPex8111 are dropped.
    s->pex[s->pexCount++] = Pex8111Raw{p.bus, p.slot, p.function, p.secondaryBus, p.subordinateBus, 0, p.word68};
  }
}

void SetDmaFault(int card, DmaFault fault, uint32_t count, uint32_t latencyMs, uint32_t windowStart,
                 uint32_t windowEnd) {
  CardRef c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->fault.mode = static_cast<uint32_t>(fault);
  // Choosing no fault also clears the count, whatever the caller passed.
  c->fault.remaining = fault == DmaFault::kNone ? 0 : count;
  c->fault.latencyMs = latencyMs;
  c->fault.windowStart = windowStart;
  c->fault.windowEnd = windowEnd;
}

void SetDmaCloseBusy(int card, uint32_t count) {
  CardRef c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->fault.closeBusyRemaining = count;
}

void SetRequestFault(int card, uint32_t request, uint32_t status, uint32_t count) {
  CardRef c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  // Both fields are written before the release store of the count, so a reader that loads a
  // nonzero count with acquire also sees the request and status that belong to it.
  c->requestFault.request = request;
  c->requestFault.status = status;
  // Requests look at the count without the lock (see the driver).
  __atomic_store_n(&c->requestFault.remaining, count, __ATOMIC_RELEASE);
}

void SetStuckWord(int card, uint32_t byteAddress, uint32_t value) {
  CardRef c = Card(card);
  // The address must be that of a whole aligned word inside the memory; anything else is ignored.
  if (c == nullptr || byteAddress % 4 != 0 || byteAddress >= kSdramBytes) return;
  SegmentLock lock(&c->header);
  c->fault.stuckActive = 1;
  c->fault.stuckAddress = byteAddress;
  c->fault.stuckValue = value;
  // Stores the value at once, so it can be read before the next write. WriteCardMemory puts it
  // back after each of its writes.
  std::memcpy(c->sdram + byteAddress, &value, 4);
}

void ClearStuckWord(int card) {
  CardRef c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  // The word keeps its last value; it just stops being restored.
  c->fault.stuckActive = 0;
}

void UseManualClock(int card, bool manual) {
  CardRef c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  // The stored manual time and the epoch are both kept, so switching modes can make the card time
  // jump either way.
  c->clock.manual = manual ? 1 : 0;
}

void SetManualTime(int card, uint64_t ticks10us) {
  CardRef c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  // Stored even while the clock runs by itself, so a time can be set first and the manual clock
  // switched on afterwards.
  c->clock.manualTicks = ticks10us;
}

void SetClockOffset(int card, uint64_t ticks10us) {
  CardRef c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  // Replaces the earlier offset and does not add to it.
  c->clock.offsetTicks = ticks10us;
}

uint64_t CardTime(int card) {
  CardRef c = Card(card);
  if (c == nullptr) return 0;
  SegmentLock lock(&c->header);
  return CardClock(c.get()).NowTicks();
}

std::vector<RequestLogEntry> RequestLog() {
  std::vector<RequestLogEntry> out;
  SystemRef s = System();
  if (s == nullptr) return out;
  SegmentLock lock(&s->header);
  // Starts at the oldest entry still in the ring. If kLogEntries were 100 and logNext 250, the
  // loop would cover sequences 150 to 249.
  uint64_t first = s->logNext > kLogEntries ? s->logNext - kLogEntries : 0;
  for (uint64_t q = first; q < s->logNext; ++q) {
    const LogEntryRaw& e = s->log[q % kLogEntries];
    RequestLogEntry r;
    r.sequence = e.sequence;
    r.pid = e.pid;
    r.card = e.card;
    r.row = e.row;
    r.request = e.request;
    r.status = e.status;
    for (int i = 0; i < 3; ++i) r.value[i] = e.value[i];
    r.address = e.address;
    r.length = e.length;
    r.direction = e.direction;
    std::memcpy(r.key.data(), e.key, sizeof(e.key));
    std::memcpy(r.param.data(), e.param, sizeof(e.param));
    out.push_back(r);
  }
  return out;
}

void ClearRequestLog() {
  SystemRef s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  // Resetting the counter is enough: old entries stay in the array but are out of reach. Sequence
  // numbers start again at 0.
  s->logNext = 0;
}

bool ReadCardMemory(int card, uint32_t byteAddress, void* out, size_t bytes) {
  CardRef c = Card(card);
  // Subtracts where an addition could wrap around: once the address is known to be within the
  // memory, the rest of the size is exact. Zero bytes at the very end are allowed.
  if (c == nullptr || out == nullptr || byteAddress > kSdramBytes || bytes > kSdramBytes - byteAddress) return false;
  SegmentLock lock(&c->header);
  std::memcpy(out, c->sdram + byteAddress, bytes);
  return true;
}

bool WriteCardMemory(int card, uint32_t byteAddress, const void* in, size_t bytes) {
  CardRef c = Card(card);
  if (c == nullptr || in == nullptr || byteAddress > kSdramBytes || bytes > kSdramBytes - byteAddress) return false;
  SegmentLock lock(&c->header);
  std::memcpy(c->sdram + byteAddress, in, bytes);
  // Restores the stuck word after the copy, still under the lock, so a write that covers it has no
  // lasting effect.
  if (c->fault.stuckActive) std::memcpy(c->sdram + c->fault.stuckAddress, &c->fault.stuckValue, 4);
  return true;
}

uint32_t ReadFpgaRegister(int card, uint32_t offset) {
  CardRef c = Card(card);
  if (c == nullptr || offset % 4 != 0 || offset >= kFpgaWindowBytes) return 0;
  SegmentLock lock(&c->header);
  CardFpga fpga(c.get());
  fpga.Update();  // registers that follow the card clock show the current time
  return fpga.fpga.Peek(offset);
}

void WriteFpgaRegister(int card, uint32_t offset, uint32_t value) {
  CardRef c = Card(card);
  if (c == nullptr || offset % 4 != 0 || offset >= kFpgaWindowBytes) return;
  SegmentLock lock(&c->header);
  CardFpga(c.get()).fpga.Poke(offset, value);
}

// Does not bring the card up to date first, unlike ReadFpgaRegister. The function runs under the
// card's lock, so it must not call anything here that locks the same card.
bool WithFpgaModel(int card, const std::function<void(model::FpgaModel&)>& use) {
  CardRef c = Card(card);
  if (c == nullptr || !use) return false;
  SegmentLock lock(&c->header);
  CardFpga fpga(c.get());
  use(fpga.fpga);
  return true;
}

void SetBoardId(int card, uint32_t boardId) {
  WithFpgaModel(card, [boardId](model::FpgaModel& m) { m.SetBoardId(boardId); });
}

bool SetChipPresent(int card, Chip chip, bool present) {
  // Stays false when there is no such card, because the function below is then not run. The other
  // chip calls preset their failure value in the same way.
  bool ok = false;
  WithFpgaModel(card, [&](model::FpgaModel& m) {
    model::IicBus bus = m.Iic();
    ok = model::BoardChips::SetPresent(bus, chip, present);
  });
  return ok;
}

bool SetChipLocked(int card, Chip chip, bool locked) {
  bool ok = false;
  WithFpgaModel(card, [&](model::FpgaModel& m) {
    model::IicBus bus = m.Iic();
    ok = model::BoardChips::SetLocked(bus, chip, locked);
  });
  return ok;
}

int ChipAddress(int card, Chip chip) {
  int address = -1;
  WithFpgaModel(card, [&](model::FpgaModel& m) { address = model::BoardChips::Address(m.Iic(), chip); });
  return address;
}

int ChipRegister(int card, Chip chip, uint8_t reg) {
  int value = -1;
  WithFpgaModel(card, [&](model::FpgaModel& m) { value = model::BoardChips::Register(m.Iic(), chip, reg); });
  return value;
}

std::vector<ChipWrite> ChipWrites(int card, Chip chip) {
  std::vector<ChipWrite> out;
  WithFpgaModel(card, [&](model::FpgaModel& m) {
    for (const model::IicWriteRecord& w : model::BoardChips::Writes(m.Iic(), chip)) {
      out.push_back(ChipWrite{w.reg, w.value, w.ticks});
    }
  });
  return out;
}

void ClearIicLogs(int card) {
  WithFpgaModel(card, [](model::FpgaModel& m) { m.Iic().ClearLogs(); });
}

namespace {

// Runs `use` on the card's configuration device under the card's lock; false
// when there is no such card.
bool WithEpcs(int card, const std::function<void(model::EpcsDevice&, CardState&)>& use) {
  CardRef c = Card(card);
  if (c == nullptr) return false;
  SegmentLock lock(&c->header);
  CardEpcs epcs(c.get());
  use(epcs.device, *c);
  return true;
}

// Compares in the same overflow-free way as ReadCardMemory; a length of zero at the very end is
// within the array.
bool InArray(uint32_t offset, size_t bytes) { return offset <= kEpcsBytes && bytes <= kEpcsBytes - offset; }

}  // namespace

void SetEpcsConfig(int card, const EpcsConfig& config) {
  WithEpcs(card, [&config](model::EpcsDevice& d, CardState&) { d.Configure(config); });
}

EpcsConfig GetEpcsConfig(int card) {
  EpcsConfig config;
  WithEpcs(card, [&config](model::EpcsDevice& d, CardState&) { config = d.Config(); });
  return config;
}

uint32_t EpcsCapacity(int card) {
  uint32_t capacity = 0;
  WithEpcs(card, [&capacity](model::EpcsDevice& d, CardState&) { capacity = d.Capacity(); });
  return capacity;
}

bool ReadEpcs(int card, uint32_t offset, void* out, size_t bytes) {
  if (out == nullptr || !InArray(offset, bytes)) return false;
  // Copies straight from the stored array without calling a device method, so the read adds
  // nothing through the device's log. WriteEpcs likewise goes past the device's own commands.
  return WithEpcs(card, [&](model::EpcsDevice&, CardState& c) { std::memcpy(out, c.epcs + offset, bytes); });
}

bool WriteEpcs(int card, uint32_t offset, const void* in, size_t bytes) {
  if (in == nullptr || !InArray(offset, bytes)) return false;
  return WithEpcs(card, [&](model::EpcsDevice&, CardState& c) { std::memcpy(c.epcs + offset, in, bytes); });
}

std::vector<EpcsEvent> EpcsLog(int card) {
  std::vector<EpcsEvent> log;
  WithEpcs(card, [&log](model::EpcsDevice& d, CardState&) { log = d.Log(); });
  return log;
}

void ClearEpcsLog(int card) {
  WithEpcs(card, [](model::EpcsDevice& d, CardState&) { d.ClearLog(); });
}

EpcsStatus GetEpcsStatus(int card) {
  EpcsStatus status;
  WithEpcs(card, [&status](model::EpcsDevice& d, CardState&) {
    status.pins = d.Pins();
    status.reconfigurations = d.Reconfigurations();
    status.userOutput = d.UserOutput();
    status.register18Bit6 = d.Register18Bit6();
    status.writeInProgress = d.WriteInProgress();
  });
  return status;
}

void SetEepromImage(int card, const std::array<uint8_t, 256>& image) {
  WithFpgaModel(card, [&image](model::FpgaModel& m) {
    m.Iic().LoadRegisters(model::kEepromAddress, image.data(), image.size());
  });
}

std::array<uint8_t, 256> GetEepromImage(int card) {
  std::array<uint8_t, 256> image{};
  // The result stays all 0xFF when the card or the EEPROM device cannot be found.
  image.fill(0xFF);
  WithFpgaModel(card, [&image](model::FpgaModel& m) {
    if (const model::IicDeviceState* d = m.Iic().Device(model::kEepromAddress)) {
      std::memcpy(image.data(), d->regs, image.size());
    }
  });
  return image;
}

std::vector<model::L3Transfer> L3Log(int card) {
  std::vector<model::L3Transfer> out;
  WithFpgaModel(card, [&out](model::FpgaModel& m) { out = m.Codec().Transfers(); });
  return out;
}

void ClearL3Log(int card) {
  WithFpgaModel(card, [](model::FpgaModel& m) { m.Codec().ClearLog(); });
}

CodecState GetCodecState(int card) {
  CodecState state;
  WithFpgaModel(card, [&state](model::FpgaModel& m) {
    model::L3Codec codec = m.Codec();
    state.status = codec.Status();
    state.volume = codec.Volume();
    state.muted = codec.Muted();
    state.droppedBits = codec.DroppedBits();
  });
  return state;
}

void SetFpgaVersion(int card, uint32_t version) { WriteFpgaRegister(card, 240, version); }

uint32_t InterruptMask(int card) {
  CardRef c = Card(card);
  if (c == nullptr) return 0;
  SegmentLock lock(&c->header);
  return c->interruptMask;
}

bool IsDmaChannelOpen(int card, int channel) {
  CardRef c = Card(card);
  if (c == nullptr || channel < 0 || channel > 3) return false;
  SegmentLock lock(&c->header);
  return c->dmaOpen[channel] != 0;
}

int ResetCount(int card) {
  CardRef c = Card(card);
  if (c == nullptr) return 0;
  SegmentLock lock(&c->header);
  return static_cast<int>(c->resetCount);
}

std::vector<ConfigWrite> Pex8111Writes() {
  std::vector<ConfigWrite> out;
  SystemRef s = System();
  if (s == nullptr) return out;
  SegmentLock lock(&s->header);
  // The second bound keeps the loop inside the array should the count be larger than the number of
  // stored writes.
  for (uint32_t i = 0; i < s->configWriteCount && i < kMaxConfigWrites; ++i) {
    out.push_back(ConfigWrite{s->configWrites[i].address, s->configWrites[i].reg, s->configWrites[i].value});
  }
  return out;
}

void ClearPex8111Writes() {
  SystemRef s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->configWriteCount = 0;
}

void SetWinRing0InitFails(bool fails) {
  SystemRef s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->winRing0InitFails = fails ? 1 : 0;
}

bool WinRing0InitFails() {
  SystemRef s = System();
  // A missing system counts as a failed initialisation, so the caller does not go on without a
  // card.
  if (s == nullptr) return true;
  SegmentLock lock(&s->header);
  return s->winRing0InitFails != 0;
}

}  // namespace qmcard
