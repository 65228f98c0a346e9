// Shared-memory files of the simulated card and the configuration and
// observation interface over them.
#include "platform/card/SimState.h"

#include <errno.h>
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

namespace qmcard {
namespace detail {
namespace {

std::mutex g_attachMutex;
SystemState* g_system = nullptr;
CardState* g_cards[kMaxCards] = {};
std::string g_namespace;
bool g_envApplied = false;

std::string SanitizedNamespace() {
  const char* env = std::getenv("QM_SIMCARD_NAMESPACE");
  std::string ns = (env != nullptr && *env != '\0') ? env : "default";
  if (ns.size() > 64) ns.resize(64);
  for (char& c : ns) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) c = '_';
  }
  return ns;
}

std::string SegmentName(const std::string& ns, const std::string& what) {
  return "/qmsim-" + std::to_string(static_cast<unsigned>(getuid())) + "-" + ns + "-" + what;
}

void InitMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

void Warn(const char* what, const std::string& name) {
  std::fprintf(stderr, "qm simulated card: %s (%s): %s\n", what, name.c_str(), std::strerror(errno));
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    usleep(1000);
  }
  return done();
}

// Maps the segment `name` of type T, creating and initialising it with `init`
// when it does not exist yet.
template <class T, class Init>
T* MapSegment(const std::string& name, uint32_t magic, Init init) {
  const size_t size = sizeof(T);
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        Warn("cannot size shared memory", name);
        close(fd);
        shm_unlink(name.c_str());
        return nullptr;
      }
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      close(fd);
      if (p == MAP_FAILED) {
        Warn("cannot map shared memory", name);
        shm_unlink(name.c_str());
        return nullptr;
      }
      T* s = static_cast<T*>(p);
      InitMutex(&s->header.mutex);
      s->header.version = kLayoutVersion;
      s->header.size = size;
      init(s);
      __atomic_store_n(&s->header.magic, magic, __ATOMIC_RELEASE);
      return s;
    }
    if (errno != EEXIST) {
      Warn("cannot create shared memory", name);
      return nullptr;
    }
    fd = shm_open(name.c_str(), O_RDWR, 0600);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed in between: try to create again
      Warn("cannot open shared memory", name);
      return nullptr;
    }
    struct stat st {};
    bool sized = WaitFor([&] { return fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= size; });
    if (!sized) {
      if (fstat(fd, &st) == 0 && st.st_size > 0) {
        // A file of another layout: replace it.
        close(fd);
        shm_unlink(name.c_str());
        continue;
      }
      close(fd);
      std::fprintf(stderr, "qm simulated card: shared memory %s was never initialised\n", name.c_str());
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
    if (!ready || s->header.version != kLayoutVersion || s->header.size != size) {
      munmap(p, size);
      if (ready || static_cast<size_t>(st.st_size) != size) {
        shm_unlink(name.c_str());  // stale file of another layout
        continue;
      }
      std::fprintf(stderr, "qm simulated card: shared memory %s was never initialised\n", name.c_str());
      return nullptr;
    }
    return s;
  }
  return nullptr;
}

void InitSystem(SystemState* s) {
  s->driverRowsMask = 1u << kDriverRowPlx8311;
  s->driverVersion = kDefaultDriverVersion;
  s->hostBridgeWord = kDefaultHostBridgeWord;
  s->cardCount = 1;
  for (int i = 0; i < kMaxCards; ++i) s->cards[i] = ToRaw(DefaultCard(i));
  s->pexCount = 0;
}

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

bool ParseCount(const char* text, uint32_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > kMaxCards) {
    std::fprintf(stderr, "qm simulated card: QM_SIMCARD_COUNT=\"%s\" is not a count 0-%d; ignored\n", text, kMaxCards);
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

void InitCard(CardState* c, const CardRecordRaw& r) {
  model::FpgaModel::Initialize(&c->model.fpga, r.deviceId, model::kDefaultFpgaVersion);
  model::FpgaModel registers(&c->model.fpga, nullptr);
  model::RingModel::Initialize(&c->rings.state, registers);
  model::L3Codec::Initialize(&c->codec);
  c->pciConfig[0] = static_cast<uint32_t>(r.vendorId) | (static_cast<uint32_t>(r.deviceId) << 16);
  c->pciConfig[2] = r.revision;
  c->pciConfig[0x2C / 4] = static_cast<uint32_t>(r.subVendorId) | (static_cast<uint32_t>(r.subDeviceId) << 16);
  for (auto& w : c->plxEeprom) w = 0xFFFF;
  c->clock.epochNs = MonotonicNs();
}

// Forgets this copy's mappings (the segments were removed).
void DropMappingsLocked() {
  for (int i = 0; i < kMaxCards; ++i) {
    if (g_cards[i] != nullptr) munmap(g_cards[i], sizeof(CardState));
    g_cards[i] = nullptr;
  }
  if (g_system != nullptr) munmap(g_system, sizeof(SystemState));
  g_system = nullptr;
  g_envApplied = false;
}

// Marks a segment removed for every process and library copy that maps it,
// then unlinks it.
void RemoveSegment(const std::string& name, size_t size) {
  int fd = shm_open(name.c_str(), O_RDWR, 0600);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= size) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        __atomic_store_n(&static_cast<SegmentHeader*>(p)->removed, 1u, __ATOMIC_RELEASE);
        munmap(p, size);
      }
    }
    close(fd);
  }
  shm_unlink(name.c_str());
}

SystemState* AttachLocked() {
  if (g_system != nullptr) {
    if (__atomic_load_n(&g_system->header.removed, __ATOMIC_ACQUIRE) == 0) return g_system;
    DropMappingsLocked();
  }
  g_namespace = SanitizedNamespace();
  bool created = false;
  SystemState* s = MapSegment<SystemState>(SegmentName(g_namespace, "system"), kSystemMagic, [&](SystemState* st) {
    InitSystem(st);
    uint32_t n;
    if (ParseCount(std::getenv("QM_SIMCARD_COUNT"), &n)) st->cardCount = n;
    DefaultPexList(st);
    created = true;
  });
  if (s == nullptr) return nullptr;
  if (!created && !g_envApplied) {
    uint32_t n;
    if (ParseCount(std::getenv("QM_SIMCARD_COUNT"), &n)) {
      SegmentLock lock(&s->header);
      s->cardCount = n;
    }
  }
  g_envApplied = true;
  g_system = s;
  return s;
}

}  // namespace

uint64_t CardClock::NowTicks() const {
  const ClockRaw& k = card_->clock;
  uint64_t base = k.manual ? k.manualTicks : (MonotonicNs() - k.epochNs) / 10000u;
  return base + k.offsetTicks;
}

SegmentLock::SegmentLock(SegmentHeader* header) : header_(header) {
  int r = pthread_mutex_lock(&header_->mutex);
  if (r == EOWNERDEAD) pthread_mutex_consistent(&header_->mutex);
}

SegmentLock::~SegmentLock() { pthread_mutex_unlock(&header_->mutex); }

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

SystemState* System() {
  std::lock_guard<std::mutex> g(g_attachMutex);
  return AttachLocked();
}

CardState* Card(int index) {
  if (index < 0 || index >= kMaxCards) return nullptr;
  std::lock_guard<std::mutex> g(g_attachMutex);
  SystemState* s = AttachLocked();
  if (s == nullptr) return nullptr;
  if (g_cards[index] != nullptr) return g_cards[index];
  CardRecordRaw record;
  {
    SegmentLock lock(&s->header);
    record = s->cards[index];
  }
  g_cards[index] = MapSegment<CardState>(SegmentName(g_namespace, "card" + std::to_string(index)), kCardMagic,
                                         [&](CardState* c) { InitCard(c, record); });
  return g_cards[index];
}

void Log(const LogEntryRaw& entry) {
  SystemState* s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  LogEntryRaw& e = s->log[s->logNext % kLogEntries];
  e = entry;
  e.sequence = s->logNext++;
}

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

std::string Namespace() {
  System();
  std::lock_guard<std::mutex> g(g_attachMutex);
  return g_namespace;
}

void RemoveAll() {
  std::lock_guard<std::mutex> g(g_attachMutex);
  std::string ns = g_namespace.empty() ? SanitizedNamespace() : g_namespace;
  DropMappingsLocked();
  for (int i = 0; i < kMaxCards; ++i) RemoveSegment(SegmentName(ns, "card" + std::to_string(i)), sizeof(CardState));
  RemoveSegment(SegmentName(ns, "system"), sizeof(SystemState));
}

CardRecord DefaultCard(int index) {
  CardRecord r;
  r.bus = static_cast<uint8_t>(5 + 2 * index);
  return r;
}

int CardCount() {
  SystemState* s = System();
  if (s == nullptr) return 0;
  SegmentLock lock(&s->header);
  return static_cast<int>(s->cardCount);
}

void SetCardCount(int count) {
  SystemState* s = System();
  if (s == nullptr || count < 0 || count > kMaxCards) return;
  SegmentLock lock(&s->header);
  for (int i = static_cast<int>(s->cardCount); i < count; ++i) s->cards[i] = ToRaw(DefaultCard(i));
  s->cardCount = static_cast<uint32_t>(count);
}

CardRecord GetCard(int index) {
  SystemState* s = System();
  if (s == nullptr || index < 0 || index >= kMaxCards) return CardRecord{};
  SegmentLock lock(&s->header);
  return FromRaw(s->cards[index]);
}

void SetCard(int index, const CardRecord& record) {
  SystemState* s = System();
  if (s == nullptr || index < 0 || index >= kMaxCards) return;
  {
    SegmentLock lock(&s->header);
    s->cards[index] = ToRaw(record);
  }
  CardState* c = Card(index);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->pciConfig[0] = static_cast<uint32_t>(record.vendorId) | (static_cast<uint32_t>(record.deviceId) << 16);
  c->pciConfig[2] = record.revision;
  c->pciConfig[0x2C / 4] =
      static_cast<uint32_t>(record.subVendorId) | (static_cast<uint32_t>(record.subDeviceId) << 16);
}

bool IsDriverRowPresent(int row) {
  SystemState* s = System();
  if (s == nullptr || row < 0 || row >= kDriverRows) return false;
  SegmentLock lock(&s->header);
  return (s->driverRowsMask >> row) & 1u;
}

void SetDriverRowPresent(int row, bool present) {
  SystemState* s = System();
  if (s == nullptr || row < 0 || row >= kDriverRows) return;
  SegmentLock lock(&s->header);
  if (present) {
    s->driverRowsMask |= 1u << row;
  } else {
    s->driverRowsMask &= ~(1u << row);
  }
}

uint32_t DriverVersion() {
  SystemState* s = System();
  if (s == nullptr) return 0;
  SegmentLock lock(&s->header);
  return s->driverVersion;
}

void SetDriverVersion(uint32_t version) {
  SystemState* s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->driverVersion = version;
}

uint32_t HostBridgeWord() {
  SystemState* s = System();
  if (s == nullptr) return 0;
  SegmentLock lock(&s->header);
  return s->hostBridgeWord;
}

void SetHostBridgeWord(uint32_t word) {
  SystemState* s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->hostBridgeWord = word;
}

std::vector<Pex8111> Pex8111List() {
  std::vector<Pex8111> out;
  SystemState* s = System();
  if (s == nullptr) return out;
  SegmentLock lock(&s->header);
  for (uint32_t i = 0; i < s->pexCount; ++i) {
    const Pex8111Raw& r = s->pex[i];
    out.push_back(Pex8111{r.bus, r.slot, r.function, r.secondaryBus, r.subordinateBus, r.word68});
  }
  return out;
}

void SetPex8111List(const std::vector<Pex8111>& list) {
  SystemState* s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->pexCount = 0;
  for (const Pex8111& p : list) {
    if (s->pexCount >= static_cast<uint32_t>(kMaxPex8111)) break;
    s->pex[s->pexCount++] = Pex8111Raw{p.bus, p.slot, p.function, p.secondaryBus, p.subordinateBus, 0, p.word68};
  }
}

void SetDmaFault(int card, DmaFault fault, uint32_t count, uint32_t latencyMs, uint32_t windowStart,
                 uint32_t windowEnd) {
  CardState* c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->fault.mode = static_cast<uint32_t>(fault);
  c->fault.remaining = fault == DmaFault::kNone ? 0 : count;
  c->fault.latencyMs = latencyMs;
  c->fault.windowStart = windowStart;
  c->fault.windowEnd = windowEnd;
}

void SetDmaCloseBusy(int card, uint32_t count) {
  CardState* c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->fault.closeBusyRemaining = count;
}

void SetStuckWord(int card, uint32_t byteAddress, uint32_t value) {
  CardState* c = Card(card);
  if (c == nullptr || byteAddress % 4 != 0 || byteAddress >= kSdramBytes) return;
  SegmentLock lock(&c->header);
  c->fault.stuckActive = 1;
  c->fault.stuckAddress = byteAddress;
  c->fault.stuckValue = value;
  std::memcpy(c->sdram + byteAddress, &value, 4);
}

void ClearStuckWord(int card) {
  CardState* c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->fault.stuckActive = 0;
}

void UseManualClock(int card, bool manual) {
  CardState* c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->clock.manual = manual ? 1 : 0;
}

void SetManualTime(int card, uint64_t ticks10us) {
  CardState* c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->clock.manualTicks = ticks10us;
}

void SetClockOffset(int card, uint64_t ticks10us) {
  CardState* c = Card(card);
  if (c == nullptr) return;
  SegmentLock lock(&c->header);
  c->clock.offsetTicks = ticks10us;
}

uint64_t CardTime(int card) {
  CardState* c = Card(card);
  if (c == nullptr) return 0;
  SegmentLock lock(&c->header);
  return CardClock(c).NowTicks();
}

std::vector<RequestLogEntry> RequestLog() {
  std::vector<RequestLogEntry> out;
  SystemState* s = System();
  if (s == nullptr) return out;
  SegmentLock lock(&s->header);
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
    out.push_back(r);
  }
  return out;
}

void ClearRequestLog() {
  SystemState* s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->logNext = 0;
}

bool ReadCardMemory(int card, uint32_t byteAddress, void* out, size_t bytes) {
  CardState* c = Card(card);
  if (c == nullptr || out == nullptr || byteAddress > kSdramBytes || bytes > kSdramBytes - byteAddress) return false;
  SegmentLock lock(&c->header);
  std::memcpy(out, c->sdram + byteAddress, bytes);
  return true;
}

bool WriteCardMemory(int card, uint32_t byteAddress, const void* in, size_t bytes) {
  CardState* c = Card(card);
  if (c == nullptr || in == nullptr || byteAddress > kSdramBytes || bytes > kSdramBytes - byteAddress) return false;
  SegmentLock lock(&c->header);
  std::memcpy(c->sdram + byteAddress, in, bytes);
  if (c->fault.stuckActive) std::memcpy(c->sdram + c->fault.stuckAddress, &c->fault.stuckValue, 4);
  return true;
}

uint32_t ReadFpgaRegister(int card, uint32_t offset) {
  CardState* c = Card(card);
  if (c == nullptr || offset % 4 != 0 || offset >= kFpgaWindowBytes) return 0;
  SegmentLock lock(&c->header);
  CardFpga fpga(c);
  fpga.Update();  // registers that follow the card clock show the current time
  return fpga.fpga.Peek(offset);
}

void WriteFpgaRegister(int card, uint32_t offset, uint32_t value) {
  CardState* c = Card(card);
  if (c == nullptr || offset % 4 != 0 || offset >= kFpgaWindowBytes) return;
  SegmentLock lock(&c->header);
  CardFpga(c).fpga.Poke(offset, value);
}

bool WithFpgaModel(int card, const std::function<void(model::FpgaModel&)>& use) {
  CardState* c = Card(card);
  if (c == nullptr || !use) return false;
  SegmentLock lock(&c->header);
  CardFpga fpga(c);
  use(fpga.fpga);
  return true;
}

void SetBoardId(int card, uint32_t boardId) {
  WithFpgaModel(card, [boardId](model::FpgaModel& m) { m.SetBoardId(boardId); });
}

bool SetChipPresent(int card, Chip chip, bool present) {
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

void SetEepromImage(int card, const std::array<uint8_t, 256>& image) {
  WithFpgaModel(card, [&image](model::FpgaModel& m) {
    m.Iic().LoadRegisters(model::kEepromAddress, image.data(), image.size());
  });
}

std::array<uint8_t, 256> GetEepromImage(int card) {
  std::array<uint8_t, 256> image{};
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
  CardState* c = Card(card);
  if (c == nullptr) return 0;
  SegmentLock lock(&c->header);
  return c->interruptMask;
}

bool IsDmaChannelOpen(int card, int channel) {
  CardState* c = Card(card);
  if (c == nullptr || channel < 0 || channel > 3) return false;
  SegmentLock lock(&c->header);
  return c->dmaOpen[channel] != 0;
}

int ResetCount(int card) {
  CardState* c = Card(card);
  if (c == nullptr) return 0;
  SegmentLock lock(&c->header);
  return static_cast<int>(c->resetCount);
}

std::vector<ConfigWrite> Pex8111Writes() {
  std::vector<ConfigWrite> out;
  SystemState* s = System();
  if (s == nullptr) return out;
  SegmentLock lock(&s->header);
  for (uint32_t i = 0; i < s->configWriteCount && i < kMaxConfigWrites; ++i) {
    out.push_back(ConfigWrite{s->configWrites[i].address, s->configWrites[i].reg, s->configWrites[i].value});
  }
  return out;
}

void ClearPex8111Writes() {
  SystemState* s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->configWriteCount = 0;
}

void SetWinRing0InitFails(bool fails) {
  SystemState* s = System();
  if (s == nullptr) return;
  SegmentLock lock(&s->header);
  s->winRing0InitFails = fails ? 1 : 0;
}

bool WinRing0InitFails() {
  SystemState* s = System();
  if (s == nullptr) return true;
  SegmentLock lock(&s->header);
  return s->winRing0InitFails != 0;
}

}  // namespace qmcard
