// The simulated kernel driver: device paths, handles and I/O control requests.
//
// A handle is opened on one driver row and instance. Instance k of a row
// stands for the k-th card that the row serves; instance 0 exists whenever
// the row exists (a driver with no device still answers a find).
//
// Notification registrations are kept per process: a DMA transfer sets the
// events of every registration of this process for the card whose selection
// has the channel's DMA-done bit. Closing a handle drops its registrations.
// The card's field interrupt (local interrupt 1) sets the events of the
// registrations that select it, once per field that raised it.
//
// Physical buffers (requests 19-23) belong to the handle that allocated them:
// each is host memory with a bus address of its own (unique in the process);
// a map gives its host address, a block DMA (53) names it by bus address.
// The common buffer (23) is one such buffer per handle, made at the first ask.
//
// While the card's performance monitor runs, its DMA transfers count PCI
// Express traffic: a host-to-card transfer sends read requests of up to 512
// bytes and takes completions of up to 128 bytes, a card-to-host transfer
// sends posted writes of up to 128 bytes; every TLP is acknowledged by one
// DLLP the other way.
//
// BAR 2 maps a process-local window per handle. Stores into it are made
// through the mapped-write request (63), which the driver logs with the byte
// offset and value and hands to the card's serial configuration device: its
// pin word is offset / 4. Its serial output is bit 17 of PLX register 0x6C
// (the bridge's user input pin); writes of register 0x6C (bit 16, the user
// output pin) and of register 0x18 (bit 6) are logged with the device.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/SimState.h"
#include "platform/win/Device.h"
#include "platform/win/Kernel.h"
#include "platform/win/ThreadName.h"

namespace qmcard {
namespace detail {
namespace {

const char* const kDriverNames[kDriverRows] = {
    "QM8K",   "QM1KPLAY", "QM1KIO",  "RK310",  "QM8KPRO", "QM3KIO", "RK320",  "QM4KIO",
    "QM4KPLAY", "QM4KCG", "QM4KASI", "QM4600", "QM4700",  "QM4710", "QM4800", "QM4810",
    "QM4322", "Plx9030",  "Plx9054", "Plx8311", "PlxDma",  "PlxSvc",
};
constexpr int kRowPlxSvc = 21;
constexpr char kVersionSuffix[] = "_v631";

// Status values of the driver's answers.
constexpr uint32_t kSuccess = 512;
constexpr uint32_t kFailed = 513;
constexpr uint32_t kNullParam = 514;
constexpr uint32_t kUnsupported = 515;
constexpr uint32_t kInvalidDevice = 518;
constexpr uint32_t kInvalidOffset = 520;
constexpr uint32_t kInvalidData = 521;
constexpr uint32_t kInvalidSize = 522;
constexpr uint32_t kInvalidAddress = 523;
constexpr uint32_t kInvalidAccessType = 524;
constexpr uint32_t kInvalidIndex = 525;
constexpr uint32_t kInsufficientResources = 526;
constexpr uint32_t kInvalidPciSpace = 529;
constexpr uint32_t kChannelInvalid = 535;
constexpr uint32_t kChannelBusy = 538;

constexpr size_t kMessageBytes = 136;
constexpr size_t kBar2WindowBytes = 64 * 1024;

// PLX registers the configuration device's lines pass through.
constexpr uint32_t kUserPinRegister = 0x6C;
constexpr uint32_t kUserOutputBit = 16;
constexpr uint32_t kUserInputBit = 17;
constexpr uint32_t kControlRegister = 0x18;
constexpr uint32_t kControlBit = 6;
constexpr uint32_t kMailboxRegister = 0x40;  // mailboxes 0-7, one register each
constexpr uint32_t kMailboxBytes = 32;
constexpr uint32_t kIoWindowBytes = 256;     // BAR 1: the first 64 PLX registers
constexpr uint32_t kVpdBytes = 512;          // the bridge EEPROM, as 32-bit words

// Physical buffers.
constexpr uint32_t kMaxPhysicalBytes = 16u * 1024u * 1024u;
constexpr uint32_t kCommonBufferBytes = 64u * 1024u;
constexpr size_t kPhysUser = 0, kPhysBus = 8, kPhysCpu = 16, kPhysSize = 24;  // in the 32-byte record

// Performance counter records (124 bytes): tag, port number, link width and
// speed, then the counters (ingress then egress) and their previous values.
constexpr size_t kPerfRecordBytes = 124;
constexpr size_t kPerfPort = 4, kPerfLinkWidth = 5, kPerfLinkSpeed = 6, kPerfCurrent = 12, kPerfPrevious = 68;
constexpr size_t kPerfCounterBytes = 4 * 2 * kPerfCountersPerDirection;
enum PerfCounter : int { kPostedTlps, kPostedDw, kNonpostedTlps, kNonpostedDw, kCplTlps, kCplDw, kDllps };
constexpr int kEgress = kPerfCountersPerDirection;
constexpr uint32_t kPerfStart = 0, kPerfStop = 1;

// Message field offsets.
constexpr size_t kStatus = 0;
constexpr size_t kKey = 4;
constexpr size_t kValue0 = 40;
constexpr size_t kValue1 = 48;
constexpr size_t kValue2 = 56;
constexpr size_t kParam = 64;
constexpr size_t kParamAddress = 96;
constexpr size_t kParamCount = 100;
constexpr size_t kParamDirection = 104;
constexpr size_t kParamBytes = 72;
constexpr size_t kKeyBytes = 36;
// The DMA transfer record in the parameter area.
constexpr size_t kDmaUserVa = kParam, kDmaBusAddress = kParam + 8;

// Key field offsets.
constexpr size_t kKeyTag = 0, kKeyBus = 4, kKeySlot = 5, kKeyFunction = 6, kKeyVendor = 8, kKeyDevice = 10,
                 kKeySubVendor = 12, kKeySubDevice = 14, kKeyRevision = 16, kKeyChip = 18, kKeyChipRevision = 20,
                 kKeyDeviceNumber = 22;

template <class T>
T Get(const uint8_t* m, size_t offset) {
  T v;
  std::memcpy(&v, m + offset, sizeof(T));
  return v;
}
template <class T>
void Put(uint8_t* m, size_t offset, T v) {
  std::memcpy(m + offset, &v, sizeof(T));
}

struct Registration {
  const void* file;
  int card;
  uint64_t record;
  uint32_t mask;
  HANDLE event;
  uint32_t fired = 0;  // the selected interrupts that set the event since the last status request
};

constexpr uint32_t kLocalInterrupt1 = 1u << 2;

// What the interrupt line knows of one card.
struct LineCard {
  int card;
  uint64_t raised;   // interrupts the card had raised when last looked at
  bool enabled;      // the card's mask lets local interrupt 1 through
};

// The notification registrations of this process, and the card's field
// interrupt line. An event wait does not reach the driver, so while some
// registration asks for local interrupt 1 a thread of this process watches
// the interrupts that the cards raise (the card model counts them from the
// card clock) and sets those registrations' events once per raised field,
// when the card's interrupt mask enables local interrupt 1. The thread ends
// with the last such registration (and at process exit).
class Notifications {
 public:
  static Notifications& Instance() {
    static Notifications* n = new Notifications;  // lives as long as the process
    return *n;
  }

  void Add(const Registration& r) {
    std::unique_lock<std::mutex> lock(mutex_);
    regs_.push_back(r);
    Reconcile(lock);
  }

  bool Cancel(const void* file, uint64_t record) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find_if(regs_.begin(), regs_.end(),
                           [&](const Registration& r) { return r.file == file && r.record == record; });
    if (it == regs_.end()) return false;
    regs_.erase(it);
    Reconcile(lock);
    return true;
  }

  void DropFile(const void* file) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::erase_if(regs_, [file](const Registration& r) { return r.file == file; });
    Reconcile(lock);
  }

  void Signal(int card, uint32_t bit) {
    std::lock_guard<std::mutex> lock(mutex_);
    SignalLocked(card, bit);
  }

  // The interrupts that set the registration's event since the last ask.
  bool Status(const void* file, uint64_t record, uint32_t* fired) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Registration& r : regs_) {
      if (r.file != file || r.record != record) continue;
      *fired = std::exchange(r.fired, 0);
      return true;
    }
    return false;
  }

  static void StopAtExit() {
    Notifications& n = Instance();
    std::unique_lock<std::mutex> lock(n.mutex_);
    n.Stop(lock);
  }

 private:
  void SignalLocked(int card, uint32_t bit) {
    for (Registration& r : regs_) {
      if (r.card == card && (r.mask & bit) != 0) {
        r.fired |= r.mask & bit;
        SetEvent(r.event);
      }
    }
  }

  // Starts the line thread when a registration needs it, stops it when none does.
  void Reconcile(std::unique_lock<std::mutex>& lock) {
    const bool wanted = std::any_of(regs_.begin(), regs_.end(),
                                    [](const Registration& r) { return (r.mask & kLocalInterrupt1) != 0; });
    if (wanted && !thread_.joinable()) {
      if (!atExitSet_) {
        std::atexit(&Notifications::StopAtExit);
        atExitSet_ = true;
      }
      const uint64_t generation = ++generation_;
      thread_ = std::thread([this, generation] { Line(generation); });
    } else if (!wanted) {
      Stop(lock);
    }
  }

  void Stop(std::unique_lock<std::mutex>& lock) {
    if (!thread_.joinable()) return;
    ++generation_;  // the running thread sees it and ends
    std::thread t = std::move(thread_);
    wake_.notify_all();
    lock.unlock();
    t.join();
    lock.lock();
  }

  void Line(uint64_t generation) {
    qmwin::NameCurrentThread("sim lint1");
    std::vector<LineCard> known;
    std::unique_lock<std::mutex> lock(mutex_);
    while (generation_ == generation) {
      std::vector<LineCard> now;
      for (const Registration& r : regs_) {
        if (!(r.mask & kLocalInterrupt1)) continue;
        if (std::none_of(now.begin(), now.end(), [&](const LineCard& k) { return k.card == r.card; })) {
          now.push_back(LineCard{r.card, 0, false});
        }
      }
      lock.unlock();
      for (LineCard& k : now) ReadLine(&k);
      lock.lock();
      if (generation_ != generation) break;
      for (const LineCard& k : now) {
        auto old = std::find_if(known.begin(), known.end(), [&](const LineCard& o) { return o.card == k.card; });
        if (old == known.end()) {
          known.push_back(k);
        } else if (old->raised != k.raised) {
          old->raised = k.raised;
          if (k.enabled) SignalLocked(k.card, kLocalInterrupt1);
        }
      }
      wake_.wait_for(lock, std::chrono::milliseconds(1), [&] { return generation_ != generation; });
    }
  }

  // The interrupts the card has raised so far, and whether its mask lets
  // local interrupt 1 through.
  static void ReadLine(LineCard* k) {
    CardRef c = k->card >= 0 ? Card(k->card) : nullptr;
    if (c == nullptr) return;
    SegmentLock lock(&c->header);
    CardFpga fpga(c.get());
    fpga.Update();
    k->raised = fpga.rings.Lint1().raised;
    k->enabled = (c->interruptMask & kLocalInterrupt1) != 0;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Registration> regs_;
  std::thread thread_;
  uint64_t generation_ = 0;
  bool atExitSet_ = false;
};

// The process id, asked once (and again in a child after fork): every request
// is logged with it, and asking the kernel each time costs more than the
// request itself.
std::atomic<uint32_t> g_pid{0};

uint32_t ProcessId() {
  uint32_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const int registered = pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
  (void)registered;
  pid = static_cast<uint32_t>(getpid());
  g_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

void SignalDmaDone(int card, int channel) { Notifications::Instance().Signal(card, 1u << (4 + channel)); }

// The card served by instance `instance` of `row`, or -1.
int CardOf(int row, int instance) {
  SystemRef s = System();
  if (s == nullptr) return -1;
  SegmentLock lock(&s->header);
  int k = 0;
  for (uint32_t i = 0; i < s->cardCount; ++i) {
    if (s->cards[i].servingRow != row || !s->cards[i].hardwarePresent) continue;
    if (k == instance) return static_cast<int>(i);
    ++k;
  }
  return -1;
}

// Bus addresses of physical buffers, unique in the process.
std::atomic<uint64_t> g_nextBusAddress{0x40000000};

uint32_t Units(uint32_t bytes, uint32_t unit) { return (bytes + unit - 1) / unit; }

// A PLX register as the host reads it: register 0x6C carries the serial
// configuration device's output in bit 17. Under the card's lock.
uint32_t ReadPlxRegister(CardState* c, uint32_t offset) {
  uint32_t value = c->plxRegs[offset / 4];
  if (offset == kUserPinRegister) {
    value = (value & ~(1u << kUserInputBit)) | (CardEpcs(c).device.Data0() << kUserInputBit);
  }
  return value;
}

// A PLX register write, seen by the configuration device where its lines
// pass. Under the card's lock.
void WritePlxRegister(CardState* c, uint32_t offset, uint32_t value) {
  c->plxRegs[offset / 4] = value;
  if (offset == kUserPinRegister) CardEpcs(c).device.OnUserOutput((value >> kUserOutputBit) & 1u);
  if (offset == kControlRegister) CardEpcs(c).device.OnRegister18Bit6((value >> kControlBit) & 1u);
}

// Counts a DMA transfer's traffic while the monitor runs. Under the card's lock.
void CountDmaTraffic(CardState* c, uint32_t count, uint8_t direction) {
  if (!c->perf.running) return;
  uint32_t* in = c->perf.counters;
  uint32_t* out = c->perf.counters + kEgress;
  if (direction == 0) {  // the card reads host memory
    const uint32_t requests = Units(count, 512), completions = Units(count, 128);
    out[kNonpostedTlps] += requests;
    in[kCplTlps] += completions;
    in[kCplDw] += Units(count, 4);
    in[kDllps] += requests;
    out[kDllps] += completions;
  } else {  // the card writes host memory
    const uint32_t writes = Units(count, 128);
    out[kPostedTlps] += writes;
    out[kPostedDw] += Units(count, 4);
    in[kDllps] += writes;
  }
}

class SimDeviceFile final : public qmwin::IDeviceFile {
 public:
  SimDeviceFile(int row, int instance, int card, uint16_t chip, uint8_t chipRevision)
      : row_(row), instance_(instance), card_(card), chip_(chip), chipRevision_(chipRevision) {}

  ~SimDeviceFile() override { Notifications::Instance().DropFile(this); }

  BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    if (returned != nullptr) *returned = 0;
    if (code < 0x222000u || code > 0x222000u + 4u * 63u || (code & 3u) != 0 || in == nullptr || out == nullptr ||
        inSize < kMessageBytes || outSize < kMessageBytes) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    uint8_t m[kMessageBytes];
    std::memcpy(m, in, kMessageBytes);
    LogEntryRaw entry{};
    entry.pid = ProcessId();
    entry.card = card_;
    entry.row = row_;
    entry.request = (code - 0x222000u) / 4u;
    for (int i = 0; i < 3; ++i) entry.value[i] = Get<uint64_t>(m, kValue0 + 8 * i);
    std::memcpy(entry.key, m + kKey, kKeyBytes);
    std::memcpy(entry.param, m + kParam, kParamBytes);
    uint32_t status = Handle(entry.request, m, &entry);
    Put<uint32_t>(m, kStatus, status);
    entry.status = status;
    Log(entry);
    std::memcpy(out, m, kMessageBytes);
    if (returned != nullptr) *returned = kMessageBytes;
    return TRUE;
  }

 private:
  struct PhysicalBuffer {
    uint64_t bus = 0;
    uint32_t size = 0;
    bool mapped = false;
    bool common = false;
    std::unique_ptr<uint8_t[]> data;
  };

  uint32_t Handle(uint32_t n, uint8_t* m, LogEntryRaw* entry) {
    switch (n) {
      case 0:  // driver version
        Put<uint64_t>(m, kValue0, DriverVersion());
        return kSuccess;
      case 7:
        return Find(m);
      case 13:
      case 14:
        return ConfigByLocation(n, m, entry);
      default:
        break;
    }
    // The reference keeps the card's state mapped until the request is answered,
    // even when the namespace is removed meanwhile.
    CardRef card = card_ >= 0 ? Card(card_) : nullptr;
    CardState* c = card.get();
    if (c == nullptr) {
      return IsKnownRequest(n) ? kInvalidDevice : kUnsupported;
    }
    uint32_t faultStatus = 0;
    if (TakeRequestFault(c, n, &faultStatus)) return faultStatus;
    const uint64_t v0 = Get<uint64_t>(m, kValue0);
    const uint64_t v1 = Get<uint64_t>(m, kValue1);
    switch (n) {
      case 2:  // rescan: the simulated bus does not change under the driver
        return kSuccess;
      case 3:
        Put<uint64_t>(m, kValue0, chip_);
        Put<uint64_t>(m, kValue1, chipRevision_);
        return kSuccess;
      case 4: {  // only the card's own chip type; its revision may be set
        if (static_cast<uint16_t>(v0) != CardChip()) return kInvalidData;
        chipRevision_ = static_cast<uint8_t>(v1);
        return kSuccess;
      }
      case 5:
        PortProperties(m);
        return kSuccess;
      case 6: {  // device reset: abort DMA, keep memory and EEPROM
        SegmentLock lock(&c->header);
        for (int ch = 0; ch < 4; ++ch) c->dmaActive[ch] = c->dmaBusyLatched[ch] = 0;
        c->resetCount++;
        return kSuccess;
      }
      case 8:
        return BarProperties(c, m);
      case 9:
        return MapBar(m);
      case 10:
        return UnmapBar(m);
      case 11:
      case 12: {
        uint32_t offset = static_cast<uint32_t>(v0 & 0xFFFF);
        if (offset % 4 != 0 || offset >= sizeof(c->pciConfig)) return kInvalidOffset;
        SegmentLock lock(&c->header);
        if (n == 11) {
          Put<uint64_t>(m, kValue1, c->pciConfig[offset / 4]);
        } else {
          c->pciConfig[offset / 4] = static_cast<uint32_t>(v1);
        }
        return kSuccess;
      }
      case 15:
      case 16:
      case 17:  // through the memory-mapped BAR 0: the same registers
      case 18: {
        uint32_t offset = static_cast<uint32_t>(v0);
        entry->address = offset;
        if (offset % 4 != 0 || offset >= sizeof(c->plxRegs)) return kInvalidOffset;
        SegmentLock lock(&c->header);
        if (n == 15 || n == 17) {
          Put<uint64_t>(m, kValue1, ReadPlxRegister(c, offset));
        } else {
          WritePlxRegister(c, offset, static_cast<uint32_t>(v1));
        }
        return kSuccess;
      }
      case 19:
        return AllocatePhysical(m);
      case 20:
        return FreePhysical(m);
      case 21:
        return MapPhysical(m);
      case 22:
        return UnmapPhysical(m);
      case 23:
        return CommonBuffer(m);
      case 24:
      case 25:
        return IoPorts(n, c, m, entry);
      case 26:
      case 27:
        return BarSpace(n, c, m, entry);
      case 28:
      case 29: {  // VPD: the bridge EEPROM as 32-bit words, least significant half first
        uint32_t offset = static_cast<uint32_t>(v0 & 0xFFFF);
        if (offset % 4 != 0 || offset >= kVpdBytes) return kInvalidOffset;
        SegmentLock lock(&c->header);
        if (n == 28) {
          Put<uint64_t>(m, kValue1, c->plxEeprom[offset / 2] | static_cast<uint32_t>(c->plxEeprom[offset / 2 + 1]) << 16);
        } else {
          c->plxEeprom[offset / 2] = static_cast<uint16_t>(v1);
          c->plxEeprom[offset / 2 + 1] = static_cast<uint16_t>(v1 >> 16);
        }
        return kSuccess;
      }
      case 30:
      case 31:  // present; the probe finds it
        Put<uint64_t>(m, kValue0, 1);
        return kSuccess;
      case 32: {
        const uint32_t width = static_cast<uint32_t>(v0 & 0xFF);
        return width >= 1 && width <= 3 ? kSuccess : kInvalidData;
      }
      case 33:
      case 34:  // the PEX 8311's EEPROM holds no CRC
        return kUnsupported;
      case 35:
      case 36:
      case 37:
      case 38: {  // 16-bit words by byte offset
        uint32_t offset = static_cast<uint32_t>(v0 & 0xFFFF);
        if (offset % 2 != 0 || offset / 2 >= 256) return kInvalidOffset;
        SegmentLock lock(&c->header);
        if (n == 35 || n == 37) {
          Put<uint64_t>(m, kValue1, c->plxEeprom[offset / 2]);
        } else {
          c->plxEeprom[offset / 2] = static_cast<uint16_t>(v1);
        }
        return kSuccess;
      }
      case 39:
      case 40: {  // mailboxes by byte offset
        uint32_t offset = static_cast<uint32_t>(v0 & 0xFFFF);
        if (offset % 4 != 0 || offset >= kMailboxBytes) return kInvalidOffset;
        SegmentLock lock(&c->header);
        if (n == 39) {
          Put<uint64_t>(m, kValue1, ReadPlxRegister(c, kMailboxRegister + offset));
        } else {
          WritePlxRegister(c, kMailboxRegister + offset, static_cast<uint32_t>(v1));
        }
        return kSuccess;
      }
      case 41:
      case 42: {
        uint32_t bits = Get<uint32_t>(m, kParam + 4);
        entry->address = bits;
        SegmentLock lock(&c->header);
        if (n == 41) {
          c->interruptMask |= bits;
        } else {
          c->interruptMask &= ~bits;
        }
        return kSuccess;
      }
      case 44:
        return Register(m, entry);
      case 45:
        return Cancel(m);
      case 47: {
        uint32_t fired = 0;
        if (!Notifications::Instance().Status(this, v0, &fired)) return kFailed;
        std::memset(m + kParam, 0, 12);
        Put<uint32_t>(m, kParam + 4, fired);
        return kSuccess;
      }
      case 48:
      case 49:
      case 50: {
        uint32_t ch = static_cast<uint32_t>(v0 & 0xFF);
        if (ch > 3) return kChannelInvalid;
        SegmentLock lock(&c->header);
        if (n == 48) {
          c->dmaOpen[ch] = 1;
        } else if (n == 49) {
          std::memcpy(m + kParam, c->dmaProperties[ch], 12);
        } else {
          std::memcpy(c->dmaProperties[ch], m + kParam, 12);
        }
        return kSuccess;
      }
      case 51: {  // DMA control: command 3 aborts
        uint32_t ch = static_cast<uint32_t>(v0 & 0xFF);
        if (ch > 3) return kChannelInvalid;
        int64_t command = static_cast<int64_t>(v1);
        if (command == 3) {
          SegmentLock lock(&c->header);
          c->dmaActive[ch] = c->dmaBusyLatched[ch] = 0;
        }
        return kSuccess;
      }
      case 52: {
        uint32_t ch = static_cast<uint32_t>(v0 & 0xFF);
        if (ch > 3) return kChannelInvalid;
        SegmentLock lock(&c->header);
        return (c->dmaActive[ch] || c->dmaBusyLatched[ch]) ? kChannelBusy : kSuccess;
      }
      case 53:
        return BlockTransfer(c, m, entry);
      case 54:
        return UserTransfer(c, m, entry);
      case 55: {
        uint32_t ch = static_cast<uint32_t>(v0 & 0xFF);
        if (ch > 3) return kChannelInvalid;
        SegmentLock lock(&c->header);
        if (c->fault.closeBusyRemaining > 0) {
          if (c->fault.closeBusyRemaining != 0xFFFFFFFFu) c->fault.closeBusyRemaining--;
          return kChannelBusy;
        }
        if (c->dmaActive[ch]) return kChannelBusy;
        c->dmaOpen[ch] = 0;
        return kSuccess;
      }
      case 56:
      case 57:
      case 58:
      case 59:
        return Performance(n, c, m);
      case 60:
        MultiHostProperties(m);
        return kSuccess;
      case 61:  // the bridge is no multi-host switch: nothing to migrate
        return kUnsupported;
      case 63:
        return MappedWrite(c, m, entry);
      default:
        return kUnsupported;
    }
  }

  static bool IsKnownRequest(uint32_t n) {
    switch (n) {
      case 1: case 7: case 13: case 14: case 43: case 46: case 62:
        return false;
      default:
        return n <= 63;
    }
  }

  // Takes the card's request fault when it applies to request n.
  static bool TakeRequestFault(CardState* c, uint32_t n, uint32_t* status) {
    // Most requests meet no fault: they look without the lock.
    if (__atomic_load_n(&c->requestFault.remaining, __ATOMIC_ACQUIRE) == 0) return false;
    SegmentLock lock(&c->header);
    RequestFaultRaw& f = c->requestFault;
    if (f.remaining == 0 || f.request != n) return false;
    __atomic_store_n(&f.remaining, f.remaining - 1, __ATOMIC_RELEASE);
    *status = f.status;
    return true;
  }

  uint16_t CardChip() const { return card_ >= 0 ? GetCard(card_).plxChip : 0; }

  // The PEX 8311's PCI Express side: an endpoint on one 2.5 GT/s lane.
  static void PortProperties(uint8_t* m) {
    std::memset(m + kParam, 0, 12);
    m[kParam + 0] = 0;  // endpoint
    m[kParam + 1] = 0;  // port number
    m[kParam + 2] = 1;  // link width
    m[kParam + 3] = 1;  // maximum link width
    m[kParam + 4] = 1;  // link speed
    m[kParam + 5] = 1;  // maximum link speed
    Put<uint16_t>(m, kParam + 6, 512);  // maximum read request
    Put<uint16_t>(m, kParam + 8, 128);  // maximum payload
  }

  static uint32_t BarProperties(CardState* c, uint8_t* m) {
    const uint64_t bar = Get<uint64_t>(m, kValue0);
    if (bar >= static_cast<uint64_t>(kCardBars)) return kInvalidIndex;
    uint32_t value = 0;
    {
      SegmentLock lock(&c->header);
      value = c->pciConfig[kBarConfigWord + bar];
    }
    const bool io = (value & kIoBarFlag) != 0;
    std::memset(m + kParam, 0, 32);
    Put<uint64_t>(m, kParam, value);
    Put<uint64_t>(m, kParam + 8, value & (io ? ~3u : ~0xFu));
    Put<uint64_t>(m, kParam + 16, kCardBarSizes[bar]);
    m[kParam + 24] = io ? 1 : 0;
    return kSuccess;
  }

  // The card is a PEX 8311 in standard mode: one virtual switch, no
  // downstream ports, no management port.
  static void MultiHostProperties(uint8_t* m) {
    std::memset(m + kParam, 0, 52);
    Put<uint16_t>(m, kParam + 2, 0x0001);  // virtual switches enabled
  }

  // Performance monitor requests 56-59 (see the counter record's layout above).
  static uint32_t Performance(uint32_t n, CardState* c, uint8_t* m) {
    const uint64_t v0 = Get<uint64_t>(m, kValue0);
    if (n == 57) {
      const uint32_t command = static_cast<uint32_t>(v0);
      if (command != kPerfStart && command != kPerfStop) return kInvalidData;
      SegmentLock lock(&c->header);
      c->perf.running = command == kPerfStart ? 1 : 0;
      return kSuccess;
    }
    if (v0 == 0) return kNullParam;
    uint8_t* records = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(v0));
    if (n == 56) {
      records[kPerfPort] = 0;
      records[kPerfLinkWidth] = 1;
      records[kPerfLinkSpeed] = 1;
      return kSuccess;
    }
    const uint32_t count = static_cast<uint32_t>(Get<uint64_t>(m, kValue1) & 0xFF);
    for (uint32_t i = 0; i < count; ++i) {
      if (Get<uint32_t>(records + i * kPerfRecordBytes, 0) != 0x5F504C58) return kInvalidData;  // not set up
    }
    SegmentLock lock(&c->header);
    if (n == 58) std::memset(c->perf.counters, 0, sizeof(c->perf.counters));
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* r = records + i * kPerfRecordBytes;
      if (n == 58) {
        std::memset(r + kPerfCurrent, 0, 2 * kPerfCounterBytes);
      } else {
        std::memmove(r + kPerfPrevious, r + kPerfCurrent, kPerfCounterBytes);
        std::memcpy(r + kPerfCurrent, c->perf.counters, kPerfCounterBytes);
      }
    }
    return kSuccess;
  }

  // ---- physical buffers (under buffersMutex_) ----
  PhysicalBuffer* BufferAt(uint64_t bus) {
    for (PhysicalBuffer& b : buffers_) {
      if (b.bus == bus) return &b;
    }
    return nullptr;
  }

  uint32_t AllocatePhysical(uint8_t* m) {
    const uint32_t size = Get<uint32_t>(m, kParam + kPhysSize);
    if (size == 0) return kInvalidSize;
    if (size > kMaxPhysicalBytes) return kInsufficientResources;
    std::lock_guard<std::mutex> g(buffersMutex_);
    const PhysicalBuffer& b = NewBuffer(size, false);
    Put<uint64_t>(m, kParam + kPhysUser, 0);
    Put<uint64_t>(m, kParam + kPhysBus, b.bus);
    Put<uint64_t>(m, kParam + kPhysCpu, b.bus);
    return kSuccess;
  }

  const PhysicalBuffer& NewBuffer(uint32_t size, bool common) {
    PhysicalBuffer b;
    b.bus = g_nextBusAddress.fetch_add((static_cast<uint64_t>(size) + 0xFFF) & ~0xFFFull);
    b.size = size;
    b.common = common;
    b.data = std::make_unique<uint8_t[]>(size);
    std::memset(b.data.get(), 0, size);
    buffers_.push_back(std::move(b));
    return buffers_.back();
  }

  uint32_t FreePhysical(uint8_t* m) {
    const uint64_t bus = Get<uint64_t>(m, kParam + kPhysBus);
    std::lock_guard<std::mutex> g(buffersMutex_);
    auto it = std::find_if(buffers_.begin(), buffers_.end(),
                           [bus](const PhysicalBuffer& b) { return b.bus == bus && !b.common; });
    if (it == buffers_.end()) return kInvalidData;
    buffers_.erase(it);
    return kSuccess;
  }

  uint32_t MapPhysical(uint8_t* m) {
    std::lock_guard<std::mutex> g(buffersMutex_);
    PhysicalBuffer* b = BufferAt(Get<uint64_t>(m, kParam + kPhysCpu));
    if (b == nullptr || b->size != Get<uint32_t>(m, kParam + kPhysSize)) return kInvalidData;
    b->mapped = true;
    Put<uint64_t>(m, kParam + kPhysUser, reinterpret_cast<uintptr_t>(b->data.get()));
    return kSuccess;
  }

  uint32_t UnmapPhysical(uint8_t* m) {
    std::lock_guard<std::mutex> g(buffersMutex_);
    PhysicalBuffer* b = BufferAt(Get<uint64_t>(m, kParam + kPhysCpu));
    if (b == nullptr || !b->mapped ||
        Get<uint64_t>(m, kParam + kPhysUser) != reinterpret_cast<uintptr_t>(b->data.get())) {
      return kInvalidAddress;
    }
    b->mapped = false;
    Put<uint64_t>(m, kParam + kPhysUser, 0);
    return kSuccess;
  }

  uint32_t CommonBuffer(uint8_t* m) {
    std::lock_guard<std::mutex> g(buffersMutex_);
    auto it = std::find_if(buffers_.begin(), buffers_.end(), [](const PhysicalBuffer& b) { return b.common; });
    const PhysicalBuffer& b = it != buffers_.end() ? *it : NewBuffer(kCommonBufferBytes, true);
    std::memset(m + kParam, 0, 32);
    Put<uint64_t>(m, kParam + kPhysBus, b.bus);
    Put<uint64_t>(m, kParam + kPhysCpu, b.bus);
    Put<uint32_t>(m, kParam + kPhysSize, b.size);
    return kSuccess;
  }

  // ---- I/O ports: BAR 1 holds the first 64 PLX registers ----
  static uint32_t IoPorts(uint32_t n, CardState* c, uint8_t* m, LogEntryRaw* entry) {
    const uint64_t port = Get<uint64_t>(m, kValue0);
    const int64_t access = static_cast<int64_t>(Get<uint64_t>(m, kValue1));
    const uint64_t buffer = Get<uint64_t>(m, kParam);
    const uint32_t count = Get<uint32_t>(m, kParamCount);
    entry->address = static_cast<uint32_t>(port);
    entry->length = count;
    const uint32_t unit = access == 0 ? 1 : access == 1 ? 2 : access == 2 ? 4 : 0;
    if (unit == 0) return kInvalidAccessType;
    if (buffer == 0) return kNullParam;
    if (count == 0 || count % unit != 0) return kInvalidSize;
    uint8_t* host = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffer));
    SegmentLock lock(&c->header);
    const uint64_t base = c->pciConfig[kBarConfigWord + 1] & ~3u;
    if (port < base || port % unit != 0 || port - base > kIoWindowBytes || count > kIoWindowBytes - (port - base)) {
      return kInvalidAddress;
    }
    for (uint32_t i = 0; i < count; i += unit) {
      const uint32_t offset = static_cast<uint32_t>(port - base) + i;
      const uint32_t shift = 8 * (offset % 4);
      const uint32_t mask = (unit == 4 ? 0xFFFFFFFFu : (1u << (8 * unit)) - 1) << shift;
      uint32_t bytes = 0;
      if (n == 24) {
        bytes = (ReadPlxRegister(c, offset & ~3u) & mask) >> shift;
        std::memcpy(host + i, &bytes, unit);
      } else {
        std::memcpy(&bytes, host + i, unit);
        const uint32_t word = c->plxRegs[offset / 4];
        WritePlxRegister(c, offset & ~3u, (word & ~mask) | ((bytes << shift) & mask));
      }
    }
    return kSuccess;
  }

  // Find: match the key fields that are not all ones among this row's devices.
  uint32_t Find(uint8_t* m) {
    int64_t index = static_cast<int64_t>(Get<uint64_t>(m, kValue0));
    SystemRef s = System();
    if (s == nullptr) return kFailed;
    auto field8 = [&](size_t o, uint8_t have) {
      uint8_t want = m[kKey + o];
      return want == 0xFF || want == have;
    };
    auto field16 = [&](size_t o, uint16_t have) {
      uint16_t want = Get<uint16_t>(m, kKey + o);
      return want == 0xFFFF || want == have;
    };
    SegmentLock lock(&s->header);
    int64_t matches = 0;
    int instance = 0;
    for (uint32_t i = 0; i < s->cardCount; ++i) {
      const CardRecordRaw& r = s->cards[i];
      if (r.servingRow != row_ || !r.hardwarePresent) continue;
      int thisInstance = instance++;
      bool match = field8(kKeyBus, r.bus) && field8(kKeySlot, r.slot) && field8(kKeyFunction, r.function) &&
                   field16(kKeyVendor, r.vendorId) && field16(kKeyDevice, r.deviceId) &&
                   field16(kKeySubVendor, r.subVendorId) && field16(kKeySubDevice, r.subDeviceId) &&
                   field8(kKeyRevision, r.revision) && field16(kKeyChip, r.plxChip) &&
                   field8(kKeyChipRevision, r.plxRevision);
      if (!match) continue;
      if (matches == index) {
        m[kKey + kKeyBus] = r.bus;
        m[kKey + kKeySlot] = r.slot;
        m[kKey + kKeyFunction] = r.function;
        Put<uint16_t>(m, kKey + kKeyVendor, r.vendorId);
        Put<uint16_t>(m, kKey + kKeyDevice, r.deviceId);
        Put<uint16_t>(m, kKey + kKeySubVendor, r.subVendorId);
        Put<uint16_t>(m, kKey + kKeySubDevice, r.subDeviceId);
        m[kKey + kKeyRevision] = r.revision;
        Put<uint16_t>(m, kKey + kKeyChip, r.plxChip);
        m[kKey + kKeyChipRevision] = r.plxRevision;
        m[kKey + kKeyDeviceNumber] = static_cast<uint8_t>(thisInstance);
        Put<uint32_t>(m, kKey + kKeyTag, 0x5F504C58);
        return kSuccess;
      }
      ++matches;
    }
    Put<uint64_t>(m, kValue0, static_cast<uint64_t>(matches & 0xFF));
    return kInvalidDevice;
  }

  uint32_t ConfigByLocation(uint32_t n, uint8_t* m, LogEntryRaw* entry) {
    uint8_t bus = m[kKey + kKeyBus], slot = m[kKey + kKeySlot], function = m[kKey + kKeyFunction];
    uint32_t offset = static_cast<uint32_t>(Get<uint64_t>(m, kValue0) & 0xFFFF);
    entry->address = static_cast<uint32_t>(bus) << 16 | static_cast<uint32_t>(slot) << 8 | function;
    entry->length = offset;
    if (n == 14) return kSuccess;  // accepted and logged
    uint32_t value = 0xFFFFFFFFu;
    SystemRef s = System();
    if (s == nullptr) return kFailed;
    int cardHit = -1;
    {
      SegmentLock lock(&s->header);
      if (bus == 0 && slot == 0 && function == 0) {
        value = offset == 0 ? s->hostBridgeWord : 0;
      }
      for (uint32_t i = 0; i < s->cardCount; ++i) {
        const CardRecordRaw& r = s->cards[i];
        if (r.bus == bus && r.slot == slot && r.function == function) cardHit = static_cast<int>(i);
      }
      for (uint32_t i = 0; i < s->pexCount; ++i) {
        const Pex8111Raw& p = s->pex[i];
        if (p.bus != bus || p.slot != slot || p.function != function) continue;
        if (offset == 0) value = 0x811110B5u;
        else if (offset == 0x18) value = p.bus | (p.secondaryBus << 8) | (p.subordinateBus << 16);
        else if (offset == 0x68) value = p.word68;
        else value = 0;
      }
    }
    if (cardHit >= 0 && offset % 4 == 0 && offset < 256) {
      CardRef c = Card(cardHit);
      if (c != nullptr) {
        SegmentLock lock(&c->header);
        value = c->pciConfig[offset / 4];
      }
    }
    Put<uint64_t>(m, kValue1, value);
    return kSuccess;
  }

  uint32_t MapBar(uint8_t* m) {
    uint64_t bar = Get<uint64_t>(m, kValue0);
    if (bar != 2) return kFailed;  // only the configuration window (BAR 2) is mappable
    auto window = std::make_unique<uint8_t[]>(kBar2WindowBytes);
    std::memset(window.get(), 0, kBar2WindowBytes);
    Put<uint64_t>(m, kValue1, reinterpret_cast<uintptr_t>(window.get()));
    std::lock_guard<std::mutex> g(windowsMutex_);
    windows_.push_back(std::move(window));
    return kSuccess;
  }

  uint32_t UnmapBar(uint8_t* m) {
    uint64_t address = Get<uint64_t>(m, kValue1);
    std::lock_guard<std::mutex> g(windowsMutex_);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (reinterpret_cast<uintptr_t>(it->get()) == address) {
        windows_.erase(it);
        return kSuccess;
      }
    }
    return kInvalidAddress;
  }

  // A store into a BAR-2 window of this handle: logged with its byte offset
  // and value, and seen by the configuration device, whose pin word is the
  // offset / 4 (a store off a word boundary reaches no pin).
  uint32_t MappedWrite(CardState* c, uint8_t* m, LogEntryRaw* entry) {
    uint64_t address = Get<uint64_t>(m, kValue0);
    uint32_t offset = 0;
    {
      std::lock_guard<std::mutex> g(windowsMutex_);
      const auto hit = std::find_if(windows_.begin(), windows_.end(), [address](const auto& w) {
        const uint64_t base = reinterpret_cast<uintptr_t>(w.get());
        return address >= base && address + 4 <= base + kBar2WindowBytes;
      });
      if (hit == windows_.end()) return kInvalidAddress;
      offset = static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(hit->get()));
    }
    entry->address = offset;
    entry->length = static_cast<uint32_t>(Get<uint64_t>(m, kValue1));
    if (offset % 4 == 0) {
      SegmentLock lock(&c->header);
      CardEpcs(c).device.OnPins(offset / 4);
    }
    return kSuccess;
  }

  uint32_t BarSpace(uint32_t n, CardState* c, uint8_t* m, LogEntryRaw* entry) {
    uint64_t bar = Get<uint64_t>(m, kValue0);
    uint64_t buffer = Get<uint64_t>(m, kParam);
    uint32_t offset = Get<uint32_t>(m, kParamAddress);
    uint32_t count = Get<uint32_t>(m, kParamCount);
    entry->address = offset;
    if (bar != 3) return kInvalidPciSpace;
    if (buffer == 0) return kNullParam;
    if (count != 4) return kInvalidSize;
    if (offset % 4 != 0 || offset >= kFpgaWindowBytes) return kInvalidOffset;
    void* host = reinterpret_cast<void*>(static_cast<uintptr_t>(buffer));
    SegmentLock lock(&c->header);
    CardFpga card(c);
    uint32_t value = 0;
    if (n == 26) {
      if (!card.fpga.Read(offset, &value)) return kInvalidOffset;
      std::memcpy(host, &value, 4);
    } else {
      std::memcpy(&value, host, 4);
      if (!card.fpga.Write(offset, value)) return kInvalidOffset;
    }
    entry->length = value;
    return kSuccess;
  }

  uint32_t Register(uint8_t* m, LogEntryRaw* entry) {
    uint64_t record = Get<uint64_t>(m, kValue0);
    if (record == 0) return kNullParam;
    uint32_t mask = Get<uint32_t>(m, kParam + 4);
    entry->address = mask;
    uint64_t event;
    std::memcpy(&event, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record)) + 16, 8);
    if (event == 0) return kFailed;
    Notifications::Instance().Add(
        Registration{this, card_, record, mask, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event))});
    return kSuccess;
  }

  uint32_t Cancel(uint8_t* m) {
    uint64_t record = Get<uint64_t>(m, kValue0);
    return Notifications::Instance().Cancel(this, record) ? kSuccess : kFailed;
  }

  // A user-buffer transfer: the host side is the process address at the
  // record's start.
  uint32_t UserTransfer(CardState* c, uint8_t* m, LogEntryRaw* entry) {
    const uint64_t hostAddress = Get<uint64_t>(m, kDmaUserVa);
    return Transfer(c, m, entry, hostAddress == 0 ? nullptr : reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(hostAddress)));
  }

  // A block transfer: the host side is a physical buffer of this handle,
  // named by its bus address.
  uint32_t BlockTransfer(CardState* c, uint8_t* m, LogEntryRaw* entry) {
    const uint64_t bus = Get<uint64_t>(m, kDmaBusAddress);
    const uint32_t count = Get<uint32_t>(m, kParamCount);
    // Held across the transfer, so that the buffer stays while it moves.
    std::lock_guard<std::mutex> g(buffersMutex_);
    uint8_t* host = nullptr;
    for (const PhysicalBuffer& b : buffers_) {
      if (bus >= b.bus && bus - b.bus < b.size && count <= b.size - (bus - b.bus)) {
        host = b.data.get() + (bus - b.bus);  // buffers never overlap
        break;
      }
    }
    if (bus != 0 && host == nullptr) {
      entry->address = Get<uint32_t>(m, kParamAddress);
      entry->length = count;
      entry->direction = m[kParamDirection];
      return kInvalidAddress;
    }
    return Transfer(c, m, entry, host);
  }

  uint32_t Transfer(CardState* c, uint8_t* m, LogEntryRaw* entry, uint8_t* host) {
    uint32_t ch = static_cast<uint32_t>(Get<uint64_t>(m, kValue0) & 0xFF);
    uint32_t cardAddress = Get<uint32_t>(m, kParamAddress);
    uint32_t count = Get<uint32_t>(m, kParamCount);
    uint8_t direction = m[kParamDirection];
    entry->address = cardAddress;
    entry->length = count;
    entry->direction = direction;
    if (ch > 3) return kChannelInvalid;
    if (host == nullptr) return kNullParam;
    if (count == 0 || cardAddress > kSdramBytes || count > kSdramBytes - cardAddress) return kInvalidAddress;
    uint32_t latencyMs = 0;
    // Under the card's lock.
    const auto move = [&] {
      if (direction == 0) {
        std::memcpy(c->sdram + cardAddress, host, count);
        if (c->fault.stuckActive) std::memcpy(c->sdram + c->fault.stuckAddress, &c->fault.stuckValue, 4);
      } else {
        std::memcpy(host, c->sdram + cardAddress, count);
      }
      CountDmaTraffic(c, count, direction);
    };
    {
      SegmentLock lock(&c->header);
      if (!c->dmaOpen[ch]) return kFailed;
      if (c->dmaActive[ch]) return kChannelBusy;
      DmaFault fault = DmaFault::kNone;
      // A state without a window set (both 0) lets the fault take any transfer.
      const bool inWindow = (c->fault.windowStart == 0 && c->fault.windowEnd == 0) ||
                            (cardAddress >= c->fault.windowStart && cardAddress < c->fault.windowEnd);
      if (c->fault.remaining > 0 && inWindow) {
        fault = static_cast<DmaFault>(c->fault.mode);
        if (c->fault.remaining != 0xFFFFFFFFu) c->fault.remaining--;
      }
      switch (fault) {
        case DmaFault::kBusy:
          c->dmaBusyLatched[ch] = 1;
          return kChannelBusy;
        case DmaFault::kError:
          return kFailed;
        case DmaFault::kNeverComplete:
          c->dmaActive[ch] = 1;
          return kSuccess;
        case DmaFault::kLatency:
          latencyMs = c->fault.latencyMs;
          break;
        default:
          break;
      }
      if (latencyMs == 0) move();
    }
    if (latencyMs > 0) {
      // A slow transfer moves its data when it completes, as a bus master
      // that takes its time does: the host buffer must still be there then.
      usleep(latencyMs * 1000u);
      SegmentLock lock(&c->header);
      move();
    }
    SignalDmaDone(card_, static_cast<int>(ch));
    return kSuccess;
  }

  int row_;
  int instance_;
  int card_;
  uint16_t chip_;         // the chip type this handle reports (request 3)
  uint8_t chipRevision_;  // and its revision (request 4 may set it)
  std::mutex windowsMutex_;
  std::vector<std::unique_ptr<uint8_t[]>> windows_;
  std::mutex buffersMutex_;
  std::vector<PhysicalBuffer> buffers_;
};

class SimDeviceProvider final : public qmwin::IDeviceProvider {
 public:
  std::unique_ptr<qmwin::IDeviceFile> Open(const std::string& path, DWORD* error) override {
    int row = -1, instance = 0;
    if (!Parse(path, &row, &instance)) return Fail(error, ERROR_FILE_NOT_FOUND);
    // Shared files that are not private to this user are refused.
    AttachFailure failure = AttachFailure::kNone;
    if (!System(&failure)) return Fail(error, ErrorOf(failure));
    if (!IsDriverRowPresent(row)) return Fail(error, ERROR_FILE_NOT_FOUND);
    int card = CardOf(row, instance);
    if (instance > 0 && card < 0) return Fail(error, ERROR_FILE_NOT_FOUND);
    if (card >= 0 && !Card(card, &failure)) return Fail(error, ErrorOf(failure));
    const CardRecord record = card >= 0 ? GetCard(card) : CardRecord{};
    return std::make_unique<SimDeviceFile>(row, instance, card, card >= 0 ? record.plxChip : 0,
                                           card >= 0 ? record.plxRevision : 0);
  }

 private:
  static std::unique_ptr<qmwin::IDeviceFile> Fail(DWORD* error, DWORD code) {
    if (error != nullptr) *error = code;
    return nullptr;
  }
  static DWORD ErrorOf(AttachFailure failure) {
    return failure == AttachFailure::kRefused ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  }

  // "\\.\" name "_v631" ["-" instance]; the service driver has no instance.
  static bool Parse(const std::string& path, int* row, int* instance) {
    static const std::string kPrefix = "\\\\.\\";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    std::string rest = path.substr(kPrefix.size());
    for (int r = 0; r < kDriverRows; ++r) {
      std::string stem = std::string(kDriverNames[r]) + kVersionSuffix;
      if (rest.compare(0, stem.size(), stem) != 0) continue;
      std::string tail = rest.substr(stem.size());
      if (r == kRowPlxSvc) {
        if (!tail.empty()) return false;
        *row = r;
        *instance = 0;
        return true;
      }
      if (tail.size() < 2 || tail[0] != '-' || tail.size() > 4) return false;
      int v = 0;
      for (size_t i = 1; i < tail.size(); ++i) {
        if (tail[i] < '0' || tail[i] > '9') return false;
        v = v * 10 + (tail[i] - '0');
      }
      *row = r;
      *instance = v;
      return true;
    }
    return false;
  }
};

SimDeviceProvider* Provider() {
  static SimDeviceProvider* provider = new SimDeviceProvider;  // lives as long as the process
  return provider;
}

}  // namespace
}  // namespace detail

void InstallDeviceProvider() { qmwin::SetDeviceProvider(detail::Provider()); }

namespace {
struct AutoInstall {
  AutoInstall() { InstallDeviceProvider(); }
} g_autoInstall;
}  // namespace

}  // namespace qmcard

// Referenced by the link options of qm_platform_card so that this object (and
// its registration above) is always linked.
extern "C" {
int qm_simcard_anchor = 0;
}
