// The simulated card's serial configuration device (an EPCS1, EPCS4 or
// EPCS16) and the FPGA lines around it.
//
// The host drives the device's pins through stores into the FPGA's BAR-2
// window: the FPGA takes the pin states from the address of the store, so
// the pin word is the 32-bit word index of the store (byte offset / 4):
//   bit 2 nCE, bit 3 nCONFIG, bit 4 ASDI (data to the device), bit 5 nCS,
//   bit 6 DCLK.
// The device's serial output (DATA0) is read back through the bridge's user
// input pin (PLX register 0x6C bit 17).
//
// Protocol: a command starts at a falling nCS; the device samples ASDI at
// each rising DCLK, most significant bit first, and presents its output bits
// at each falling DCLK, most significant bit first. The command ends at the
// rising nCS. Commands:
//   0xAB  three dummy bytes, then the silicon ID, repeated;
//   0x05  the status register, repeated (bit 0 write in progress, bit 1 the
//         write-enable latch); each status byte presented counts as one poll;
//   0x06  sets the write-enable latch;
//   0xC7  erases the device (every byte 0xFF);
//   0x02  a 24-bit address, then up to 256 data bytes, latched into the page
//         of that address (wrapping inside the page; the last 256 count) and
//         ANDed into the array when nCS rises;
//   0x03  a 24-bit address, then the array from there on (wrapping at the
//         capacity).
// 0xC7 and 0x02 need the write-enable latch and a command that ends on a byte
// boundary; they clear the latch and hold the write-in-progress bit for the
// configured number of status polls (kEpcsBusyForever: for ever). While the
// write is in progress 0x06, 0xC7 and 0x02 are ignored. Every command is
// logged when it ends, with whether it took effect.
//
// The FPGA counts a reconfiguration at every nCONFIG 0 -> 1. The bridge's
// user output pin and PLX register 0x18 bit 6 are logged at every write of
// their registers.
//
// Capacities by silicon ID: 0x10 EPCS1 128 KB, 0x12 EPCS4 512 KB, 0x14 EPCS16
// 2 MB; any other ID (0x11 stands for an unsupported part) answers with the
// whole 2 MB array.
//
// Plain, fixed-layout state (kept in the card's shared-memory file, the
// array beside it). Not thread-safe: the caller serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/card/model/ModelState.h"

namespace qmcard::model {

inline constexpr uint32_t kEpcsMagic = 0x53435045;  // "EPCS"
inline constexpr uint32_t kEpcsLayoutVersion = 1;
inline constexpr uint32_t kEpcsArrayBytes = 2u * 1024u * 1024u;
inline constexpr uint32_t kEpcsLogEntries = 2048;
inline constexpr uint32_t kEpcsBusyForever = 0xFFFFFFFFu;

inline constexpr uint32_t kEpcsPinNce = 1u << 2;
inline constexpr uint32_t kEpcsPinNconfig = 1u << 3;
inline constexpr uint32_t kEpcsPinAsdi = 1u << 4;
inline constexpr uint32_t kEpcsPinNcs = 1u << 5;
inline constexpr uint32_t kEpcsPinDclk = 1u << 6;
// The lines at power-up: nCE, nCONFIG and nCS high, DCLK and ASDI low.
inline constexpr uint32_t kEpcsIdlePins = 0x132C;

inline constexpr uint8_t kEpcs1Id = 0x10;
inline constexpr uint8_t kEpcs4Id = 0x12;
inline constexpr uint8_t kEpcs16Id = 0x14;

inline constexpr uint8_t kEpcsReadId = 0xAB;
inline constexpr uint8_t kEpcsReadStatus = 0x05;
inline constexpr uint8_t kEpcsWriteEnable = 0x06;
inline constexpr uint8_t kEpcsErase = 0xC7;
inline constexpr uint8_t kEpcsPageProgram = 0x02;
inline constexpr uint8_t kEpcsRead = 0x03;

enum class EpcsEventKind : uint8_t {
  kCommand = 1,          // a command ended (nCS rose after a whole opcode byte)
  kUserOutput = 2,       // the bridge's user output pin was written: value = level
  kRegister18Bit6 = 3,   // PLX register 0x18 was written: value = its bit 6
  kReconfiguration = 4,  // nCONFIG rose: value = reconfigurations so far
};

struct EpcsLogRecord {
  uint64_t sequence;
  uint64_t ticks;  // card time
  uint8_t kind;    // EpcsEventKind
  uint8_t opcode;
  uint8_t accepted;  // 0x06, 0xC7, 0x02: whether it took effect
  uint8_t pad;
  uint32_t address;  // 0x02, 0x03: the address sent
  uint32_t bytes;    // 0x02: data bytes received; 0x03, 0x05, 0xAB: whole bytes sent out
  uint32_t value;    // 0x05: the last status byte; 0xAB: the ID; other kinds: see EpcsEventKind
};
static_assert(sizeof(EpcsLogRecord) == 32);

struct EpcsState {
  uint32_t magic;
  uint32_t version;
  // Configuration.
  uint32_t siliconId;
  uint32_t eraseBusyPolls;    // status polls with write in progress after 0xC7
  uint32_t programBusyPolls;  // after 0x02
  // Lines.
  uint32_t pins;     // the last pin word
  uint32_t dataOut;  // DATA0 (1 while the device does not drive it)
  // The command in progress (between nCS 0 and nCS 1).
  uint32_t selected;
  uint32_t haveOpcode;
  uint32_t opcode;
  uint32_t inShift;
  uint32_t inBits;    // bits of the input byte in progress
  uint32_t inBytes;   // whole bytes after the opcode
  uint32_t address;   // 0x02, 0x03: the address as received
  uint32_t output;    // the device presents output bits
  uint32_t outShift;
  uint32_t outBit;    // bits of the current output byte still to present
  uint32_t outBytes;  // whole output bytes presented
  uint32_t readAddress;
  uint32_t lastOut;   // the last output byte
  uint32_t dataBytes; // 0x02: data bytes received
  uint32_t acceptedAtStart;  // 0x06, 0xC7, 0x02 may take effect (not busy, latch set where needed)
  uint8_t page[256];  // 0x02: the page latch (0xFF: nothing to program)
  // The device.
  uint32_t writeEnabled;
  uint32_t busyRemaining;  // status polls left with write in progress
  uint32_t reconfigurations;
  uint32_t userOutput;     // last level written; 0xFFFFFFFF: none
  uint32_t register18Bit6; // last level written; 0xFFFFFFFF: none
  uint32_t pad;
  uint64_t commands;  // commands ended
  uint64_t logNext;   // sequence of the next record; record s at s % kEpcsLogEntries
  EpcsLogRecord log[kEpcsLogEntries];
};
static_assert(std::is_trivially_copyable_v<EpcsState>);
static_assert(std::is_standard_layout_v<EpcsState>);
static_assert(sizeof(EpcsState) % 8 == 0);

// A log record as the observation interface hands it out.
struct EpcsEvent {
  uint64_t sequence = 0;
  uint64_t ticks = 0;
  EpcsEventKind kind = EpcsEventKind::kCommand;
  uint8_t opcode = 0;
  bool accepted = false;
  uint32_t address = 0;
  uint32_t bytes = 0;
  uint32_t value = 0;
};

struct EpcsConfig {
  uint8_t siliconId = kEpcs16Id;
  uint32_t eraseBusyPolls = 3;
  uint32_t programBusyPolls = 1;
};

class EpcsDevice {
 public:
  // array: kEpcsArrayBytes bytes.
  EpcsDevice(EpcsState* state, uint8_t* array, const ModelClock* clock) : s_(state), array_(array), clock_(clock) {}

  // Power-up state: an erased EPCS16, idle lines, nothing logged.
  static void Initialize(EpcsState* state, uint8_t* array);
  static bool IsInitialized(const EpcsState* state);
  static uint32_t CapacityOf(uint32_t siliconId);

  // A store into the BAR-2 window at 32-bit word index `pins`.
  void OnPins(uint32_t pins);
  // The level on DATA0.
  uint32_t Data0() const { return s_->dataOut; }
  void OnUserOutput(uint32_t level) { Note(EpcsEventKind::kUserOutput, &s_->userOutput, level); }
  void OnRegister18Bit6(uint32_t level) { Note(EpcsEventKind::kRegister18Bit6, &s_->register18Bit6, level); }

  // ---- configuration ----
  void Configure(const EpcsConfig& config);
  EpcsConfig Config() const;
  uint32_t Capacity() const { return CapacityOf(s_->siliconId); }

  // ---- observation ----
  std::vector<EpcsEvent> Log() const;  // oldest first (the last kEpcsLogEntries)
  void ClearLog();
  uint32_t Pins() const { return s_->pins; }
  uint32_t Reconfigurations() const { return s_->reconfigurations; }
  int UserOutput() const { return OrNone(s_->userOutput); }          // -1 before the first write
  int Register18Bit6() const { return OrNone(s_->register18Bit6); }  // -1 before the first write
  bool WriteInProgress() const { return s_->busyRemaining != 0; }
  bool WriteEnabled() const { return s_->writeEnabled != 0; }

 private:
  static int OrNone(uint32_t v) { return v == 0xFFFFFFFFu ? -1 : static_cast<int>(v); }
  void Begin();
  void End();
  void OnRisingClock(uint32_t asdi);
  void OnFallingClock();
  void OnInputByte(uint8_t byte);
  uint8_t NextOutputByte();
  uint8_t StatusByte() const;
  EpcsLogRecord* NewRecord(EpcsEventKind kind);
  void Note(EpcsEventKind kind, uint32_t* field, uint32_t level);

  EpcsState* s_;
  uint8_t* array_;
  const ModelClock* clock_;
};

}  // namespace qmcard::model
