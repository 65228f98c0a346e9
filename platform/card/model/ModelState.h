// State of the simulated card's FPGA register file and its I2C bus.
//
// Everything here is plain, fixed-layout and trivially copyable, so that the
// state can live inside the card's shared-memory file and be used by every
// process that has the card open. The state holds no pointers; the classes
// that operate on it (FpgaModel, IicBus) are built per access over a state
// pointer and a clock. Callers serialise access (the card file's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qmcard::model {

inline constexpr uint32_t kModelMagic = 0x4D475046;  // "FPGM"
inline constexpr uint32_t kModelLayoutVersion = 2;

inline constexpr uint32_t kWindowBytes = 4096;  // FPGA register window (BAR 3)
inline constexpr uint32_t kRegisterCount = kWindowBytes / 4;

// Control blocks of this card (block 0 to 3).
inline constexpr uint32_t kBlockOffset[4] = {16, 144, 512, 768};

inline constexpr uint32_t kMaxIicDevices = 8;
inline constexpr uint32_t kIicEventEntries = 2048;
inline constexpr uint32_t kIicWriteEntries = 1024;
inline constexpr uint32_t kControlLogEntries = 256;

inline constexpr uint8_t kEepromAddress = 0xA0;
inline constexpr uint8_t kEepromBoardVersion = 124;  // 4 bytes, least significant first
inline constexpr uint32_t kMovedAddressBoardVersion = 0x20100;

// How a device chooses the bus address it answers at.
enum IicAddressRule : uint8_t {
  kAddressFixed = 0,           // always `address`
  kAddressByBoardVersion = 1,  // `altAddress` while the EEPROM's board version
                               // (bytes 124-127, least significant first) is
                               // 0x20100 or more and not erased, else `address`
};

// One device on the I2C bus: a 256-byte register file with an auto-advancing
// register index.
struct IicDeviceState {
  uint8_t address;       // bus address with bit 0 clear; 0: slot unused
  uint8_t present;       // 0: the device does not acknowledge
  uint8_t writeProtect;  // 1: writes are acknowledged but not stored
  uint8_t index;         // register index of the next data byte
  uint32_t writeCount;   // data bytes written to this device
  uint32_t readCount;    // data bytes read from this device
  uint8_t altAddress;    // second address of a device whose address moves
  uint8_t addressRule;   // IicAddressRule
  uint8_t pad[2];
  uint8_t readOnly[32];  // bit r set: register r ignores writes (status registers)
  uint8_t regs[256];
};
static_assert(sizeof(IicDeviceState) == 304);

enum class IicEventKind : uint8_t {
  kStart = 1,          // start condition with the address byte
  kRepeatedStart = 2,  // start inside a transaction (write phase to read phase)
  kWrite = 3,          // a data or index byte written
  kRead = 4,           // a byte read
  kStop = 5,           // stop condition
  kError = 6,          // a command that breaks the transaction order
};

// One bus event.
struct IicEvent {
  uint64_t ticks;        // card time (10-µs ticks)
  uint32_t transaction;  // number of the transaction the event belongs to
  uint8_t kind;          // IicEventKind
  uint8_t address;       // address byte of the transaction (with direction)
  uint8_t byte;          // byte written or read; for kStart the address byte
  uint8_t flags;         // bit 0: acknowledged; bit 1: stored (writes)
};
static_assert(sizeof(IicEvent) == 16);

// One data byte written to a device register.
struct IicWriteRecord {
  uint64_t ticks;
  uint32_t transaction;
  uint8_t device;  // address the device answered at, bit 0 clear
  uint8_t reg;
  uint8_t value;
  uint8_t stored;  // 0 when write protection or a read-only register dropped it
};
static_assert(sizeof(IicWriteRecord) == 16);

struct IicBusState {
  // configuration
  uint32_t busyPolls;  // reads that report "in progress" after each command
  uint32_t busyStuck;  // 1: "in progress" never clears
  uint32_t linePortMode;     // 1: register 96 is the bit-serial line port
  uint32_t lineCommitStuck;  // 1: the line port never reports commit done
  // engine state
  uint32_t busyRemaining;
  uint32_t lastCommand;
  uint32_t ackPending;   // read-back bit 15
  uint32_t received;     // read-back bits 16 to 23
  uint32_t inTransaction;
  uint32_t currentSlot;  // device slot of the transaction; kNoSlot when absent
  uint32_t currentAddress;  // address byte of the last start
  uint32_t phase;           // IicPhase
  uint32_t transactionCount;
  uint32_t protocolErrors;
  uint32_t lineValue;  // line port: bits 0 to 3 as written
  uint32_t pad;
  uint64_t eventNext;  // sequence of the next event; event s at s % kIicEventEntries
  uint64_t writeNext;
  IicDeviceState devices[kMaxIicDevices];
  IicEvent events[kIicEventEntries];
  IicWriteRecord writes[kIicWriteEntries];
};

// A change of a control block register.
struct ControlChange {
  uint64_t ticks;
  uint32_t reg;
  uint32_t oldValue;
  uint32_t newValue;
  uint32_t pad;
};
static_assert(sizeof(ControlChange) == 24);

struct FpgaModelState {
  uint32_t magic;
  uint32_t version;
  uint32_t size;
  uint32_t pad0;
  uint32_t regs[kRegisterCount];  // stored register values
  // configuration
  uint32_t scratchFlipMask;  // XORed into every read of register 80
  uint32_t strobeAck;        // 1: a high playback strobe sets bit 29 of its status
  uint32_t indirectStuck;    // 1: register 12 never reports done
  uint32_t pad1;
  // observation
  uint32_t resetPulses;  // rising edges of block 0 bit 14
  uint32_t resetHigh;
  uint64_t resetRiseTicks;
  uint64_t resetLastDurationTicks;
  uint32_t latchCount;   // rising edges of block 0 bit 22
  uint32_t pad2;
  uint64_t controlNext;
  ControlChange control[kControlLogEntries];
  uint8_t indirect[256];  // storage behind registers 0, 4, 8, 12
  IicBusState iic;
};

static_assert(std::is_trivially_copyable_v<FpgaModelState>);
static_assert(std::is_standard_layout_v<FpgaModelState>);
static_assert(offsetof(FpgaModelState, regs) == 16);
static_assert(sizeof(FpgaModelState) % 8 == 0);
static_assert(sizeof(FpgaModelState) <= 64 * 1024, "must fit the card file's model area");

inline constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

enum IicPhase : uint32_t {
  kPhaseIdle = 0,
  kPhaseAddressed = 1,  // write start sent, next byte is the register index
  kPhaseIndexed = 2,    // index written, no data yet (a repeated start may follow)
  kPhaseWriteData = 3,  // data bytes written
  kPhaseRead = 4,       // read start sent
};

// Card time source: 10-µs ticks.
class ModelClock {
 public:
  virtual ~ModelClock() = default;
  virtual uint64_t NowTicks() const = 0;
};

class ManualClock final : public ModelClock {
 public:
  explicit ManualClock(uint64_t ticks = 0) : ticks_(ticks) {}
  uint64_t NowTicks() const override { return ticks_; }
  void Set(uint64_t ticks) { ticks_ = ticks; }
  void Advance(uint64_t ticks) { ticks_ += ticks; }

 private:
  uint64_t ticks_;
};

}  // namespace qmcard::model
