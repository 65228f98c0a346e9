// Layout of the simulated card's shared-memory files (internal).
//
// Both files start with a header (magic, layout version, size) and a robust
// process-shared mutex. Every field is fixed-width; reserved areas keep room
// for the parts of the card model that grow later (frame and ASI rings, I2C
// devices, codec, EPCS), so the layout version changes only when a field
// moves.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/card/SimCard.h"
#include "platform/card/model/EpcsDevice.h"
#include "platform/card/model/FpgaModel.h"
#include "platform/card/model/L3Codec.h"
#include "platform/card/model/ModelState.h"
#include "platform/card/model/RingModel.h"
#include "platform/card/model/RingState.h"

namespace qmcard::detail {

inline constexpr uint32_t kSystemMagic = 0x51534D53;  // "SMSQ"
inline constexpr uint32_t kCardMagic = 0x51534D43;    // "CMSQ"
inline constexpr uint32_t kLayoutVersion = 7;
inline constexpr uint32_t kLogEntries = 8192;
inline constexpr uint32_t kMaxConfigWrites = 256;

struct alignas(64) SegmentHeader {
  uint32_t magic;  // written last by the creator (release)
  uint32_t version;
  uint64_t size;
  pthread_mutex_t mutex;  // robust, process-shared
  // Set when the namespace is removed: every copy of this layer that still
  // maps the segment lets go of it and attaches anew (see SystemRef).
  uint32_t removed;
};
static_assert(sizeof(SegmentHeader) == 64);

struct CardRecordRaw {
  uint8_t bus, slot, function, revision;
  uint16_t vendorId, deviceId, subVendorId, subDeviceId;
  uint16_t plxChip;
  uint8_t plxRevision, servingRow;
  uint8_t hardwarePresent;
  uint8_t pad[3];
};
static_assert(sizeof(CardRecordRaw) == 20);

struct Pex8111Raw {
  uint8_t bus, slot, function, secondaryBus, subordinateBus, pad;
  uint16_t word68;
};
static_assert(sizeof(Pex8111Raw) == 8);

struct LogEntryRaw {
  uint64_t sequence;
  uint32_t pid;
  int32_t card;
  int32_t row;
  uint32_t request;
  uint32_t status;
  uint32_t address;
  uint64_t value[3];
  uint32_t length;
  uint32_t direction;
  uint8_t key[36];
  uint8_t param[72];
  uint32_t pad;
};
static_assert(sizeof(LogEntryRaw) == 176);

// The card's BARs: 0 the PLX registers (memory, 64 KB), 1 the same
// registers as I/O ports (256 bytes), 2 the configuration-device window
// (64 KB), 3 the FPGA registers (4 KB); 4 and 5 are not implemented. Their
// addresses follow the card's bus number; configuration words 4-9 hold them.
inline constexpr int kCardBars = 6;
inline constexpr int kBarConfigWord = 0x10 / 4;
inline constexpr uint32_t kCardBarSizes[kCardBars] = {0x10000, 0x100, 0x10000, 0x1000, 0, 0};
inline constexpr uint32_t kIoBarFlag = 1;
inline constexpr uint32_t CardBarValue(uint8_t bus, int bar) {
  const uint32_t memory = 0xE0000000u | static_cast<uint32_t>(bus) << 20;
  switch (bar) {
    case 0:
      return memory;
    case 1:
      return (0x1000u + (static_cast<uint32_t>(bus) << 8)) | kIoBarFlag;
    case 2:
      return memory + 0x10000;
    case 3:
      return memory + 0x20000;
    default:
      return 0;
  }
}

struct ConfigWriteRaw {
  uint32_t address, reg, value, pad;
};

struct SystemState {
  SegmentHeader header;
  uint32_t cardCount;
  uint32_t driverRowsMask;  // bit r: row r of the driver-name table exists
  uint32_t driverVersion;
  uint32_t hostBridgeWord;
  CardRecordRaw cards[kMaxCards];
  uint32_t pexCount;
  uint32_t winRing0InitFails;
  Pex8111Raw pex[kMaxPex8111];
  uint32_t configWriteCount;
  uint32_t pad0;
  ConfigWriteRaw configWrites[kMaxConfigWrites];
  uint64_t logNext;  // sequence of the next entry; entry s is at s % kLogEntries
  LogEntryRaw log[kLogEntries];
  uint8_t reserved[16384];
};

struct DmaFaultRaw {
  uint32_t mode;
  uint32_t remaining;
  uint32_t latencyMs;
  uint32_t closeBusyRemaining;
  uint32_t stuckActive;
  uint32_t stuckAddress;
  uint32_t stuckValue;
  uint32_t windowStart;  // the fault takes transfers whose card address lies in [start, end)
  uint32_t windowEnd;
  uint32_t pad;
};
static_assert(sizeof(DmaFaultRaw) == 40);

// A request that answers a given status instead of being served.
struct RequestFaultRaw {
  uint32_t request;
  uint32_t status;
  uint32_t remaining;
  uint32_t pad;
};

// The card's performance monitor: running flag and the counters of its
// PCI Express traffic, ingress then egress (seven each, in the order of
// PlxPerfCounter of the PLX API layer).
inline constexpr int kPerfCountersPerDirection = 7;
struct PerfMonitorRaw {
  uint32_t running;
  uint32_t counters[2 * kPerfCountersPerDirection];
  uint32_t pad;
};

struct ClockRaw {
  uint64_t epochNs;  // CLOCK_MONOTONIC at creation (shared by all processes)
  uint64_t manual;
  uint64_t manualTicks;
  uint64_t offsetTicks;
};

inline constexpr size_t kModelAreaBytes = 64 * 1024;        // the FPGA register file and its I2C bus
inline constexpr size_t kRingAreaBytes = 16 * 1024;         // frame and ASI ring bookkeeping, LINT1
inline constexpr size_t kReservedModelBytes = 176 * 1024;  // the L3 codec, the EPCS device, logs
inline constexpr size_t kEpcsBytes = model::kEpcsArrayBytes;

struct CardState {
  SegmentHeader header;
  uint32_t plxRegs[256];
  uint32_t pciConfig[64];
  uint16_t plxEeprom[256];
  uint32_t interruptMask;
  uint32_t resetCount;
  uint32_t dmaOpen[4];
  uint32_t dmaActive[4];       // a transfer that never completed (until abort or reset)
  uint32_t dmaBusyLatched[4];  // an injected busy answer, until abort or reset
  uint8_t dmaProperties[4][12];
  DmaFaultRaw fault;
  ClockRaw clock;
  RequestFaultRaw requestFault;
  PerfMonitorRaw perf;
  union alignas(4096) ModelArea {
    model::FpgaModelState fpga;
    uint8_t bytes[kModelAreaBytes];
  } model;
  // The room of the models beside the register file: the frame and ASI
  // rings with the field interrupt, the UDA1345TS on the L3 lines and the
  // serial configuration device's state (its array follows), then space kept
  // for the parts still to come.
  union alignas(4096) RingArea {
    model::RingModelState state;
    uint8_t bytes[kRingAreaBytes];
  } rings;
  alignas(4096) model::AudioCodecState codec;
  model::EpcsState epcsState;
  uint8_t reservedModel[kReservedModelBytes - sizeof(model::AudioCodecState) - sizeof(model::EpcsState)];
  alignas(4096) uint8_t epcs[kEpcsBytes];
  alignas(4096) uint8_t sdram[kSdramBytes];
  // Frames the card showed, frames waiting to be captured, the ASI source and sink.
  alignas(4096) model::RingStore ringStore;
};

static_assert(sizeof(model::FpgaModelState) <= kModelAreaBytes);
static_assert(sizeof(model::RingModelState) <= kRingAreaBytes);
static_assert(sizeof(model::AudioCodecState) + sizeof(model::EpcsState) <= kReservedModelBytes);
static_assert(offsetof(CardState, epcs) - offsetof(CardState, rings) == kRingAreaBytes + kReservedModelBytes,
              "the models beside the register file keep their room");
static_assert(std::is_trivially_copyable_v<CardState>);

// The card's clock (10-µs ticks): the monotonic clock since the card file was
// created, or the manual time, plus the offset. Read under the card's lock.
// One clock serves one locked access: the system clock is read at its first
// reading, and every part of the card that the access updates sees that
// instant.
class CardClock final : public model::ModelClock {
 public:
  explicit CardClock(const CardState* card) : card_(card) {}
  uint64_t NowTicks() const override;

 private:
  const CardState* card_;
  mutable uint64_t monotonicNs_ = 0;  // 0: not read yet
};

// The FPGA register file of a card with the rings that follow it (use under
// the card's lock).
struct CardFpga {
  explicit CardFpga(CardState* card)
      : clock(card),
        rings(&card->rings.state, &card->ringStore, card->sdram, kSdramBytes, &clock),
        fpga(&card->model.fpga, &clock, &card->codec, &rings) {}
  // Brings the rings up to the current card time.
  void Update() { rings.Update(fpga); }
  CardClock clock;
  model::RingModel rings;
  model::FpgaModel fpga;
};

// The card's serial configuration device (use under the card's lock).
struct CardEpcs {
  explicit CardEpcs(CardState* card) : clock(card), device(&card->epcsState, card->epcs, &clock) {}
  CardClock clock;
  model::EpcsDevice device;
};

// Locks a segment's robust mutex (recovers it when a holder died).
class SegmentLock {
 public:
  explicit SegmentLock(SegmentHeader* header);
  ~SegmentLock();
  SegmentLock(const SegmentLock&) = delete;
  SegmentLock& operator=(const SegmentLock&) = delete;

 private:
  SegmentHeader* header_;
};

// Why a segment could not be attached.
enum class AttachFailure {
  kNone = 0,
  kRefused,  // the file belongs to another user or grants access to group or others
  kFailed,   // cannot be created, sized, mapped or was never initialised
};

// A mapped segment of this copy of the layer. The mapping stays until the
// last reference goes: when the namespace is removed, the copy drops its own
// references and attaches anew at its next call, while a thread that still
// works on the old mapping keeps it mapped until it has finished.
using SystemRef = std::shared_ptr<SystemState>;
using CardRef = std::shared_ptr<CardState>;

// Mapped segments (attached on first use, and anew after the namespace was
// removed); empty on failure, with the reason in *failure when given.
SystemRef System(AttachFailure* failure = nullptr);
CardRef Card(int index, AttachFailure* failure = nullptr);

// The name of the namespace's segment `what` ("system", "card<i>"):
// "/qmsim-<euid>-<namespace as a file name>-<what>", a file of the user's
// shared-file folder (qmwin::SharedFileFolder()).
std::string SegmentName(const std::string& ns, const std::string& what);
// The path of that file: qmwin::SharedFilePath(SegmentName(ns, what)).
std::string SegmentPath(const std::string& ns, const std::string& what);
// The namespace as file names carry it, one to one: letters, digits, '-' and
// '.' stand for themselves, every other byte is '_' and its two hex digits; a
// result longer than kMaxPlainNamespace keeps its first part (never cutting
// an escape) and appends '~' and the SHA-256 of the whole name in hex.
inline constexpr size_t kMaxPlainNamespace = 160;
std::string NamespaceFileName(const std::string& ns);
// SHA-256 of `data`, 64 lower-case hex digits.
std::string Sha256Hex(const std::string& data);

// Appends one entry to the request log (takes the system lock).
void Log(const LogEntryRaw& entry);
// Monotonic clock in nanoseconds.
uint64_t MonotonicNs();

// Default contents of a card record.
CardRecordRaw ToRaw(const CardRecord& r);
CardRecord FromRaw(const CardRecordRaw& r);

}  // namespace qmcard::detail
