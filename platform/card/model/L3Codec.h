// The simulated card's UDA1345TS audio codec, listening on the L3 lines of
// FPGA register 108: mode (bit 0), clock (bit 1) and data (bit 2).
//
// The data line is sampled at each rising clock edge, least significant bit
// first; eight bits make a byte. A byte sent with the mode line low is an
// address (0x14 the data registers, 0x16 the status register), a byte sent
// with it high a data byte for the current address; the mode line pulsing
// low between data bytes (with the clock still) only separates them. Every
// change of the mode line starts a new byte: bits received before it that
// make no whole byte are dropped (and counted).
//
// The decoder records every transfer (its address and its data bytes) and
// keeps the state the bytes set: the status byte, and from the data bytes by
// their class (bits 7-6): 00 the volume (bits 0-5 attenuation, volume =
// 63 - attenuation), 10 the mute bit (bit 2).
//
// Plain, fixed-layout state, kept in the card's shared-memory file. Not
// thread-safe: the caller serialises access to the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/card/model/ModelState.h"

namespace qmcard::model {

inline constexpr uint32_t kCodecMagic = 0x4C334344;  // "DC3L"
inline constexpr uint32_t kCodecLayoutVersion = 1;
inline constexpr uint32_t kL3LogEntries = 256;
inline constexpr uint32_t kL3TransferBytes = 12;

inline constexpr uint8_t kL3DataAddress = 0x14;
inline constexpr uint8_t kL3StatusAddress = 0x16;

inline constexpr uint32_t kL3ModeBit = 0;
inline constexpr uint32_t kL3ClockBit = 1;
inline constexpr uint32_t kL3DataBit = 2;

// One transfer: an address byte and the data bytes that followed it.
struct L3TransferRecord {
  uint64_t ticks;      // card time of the address byte
  uint8_t address;     // the address byte; 0 for data that came without one
  uint8_t count;       // data bytes received (the first kL3TransferBytes are kept)
  uint8_t noAddress;   // 1: data bytes before any address
  uint8_t pad;
  uint8_t bytes[kL3TransferBytes];
};
static_assert(sizeof(L3TransferRecord) == 24);

struct AudioCodecState {
  uint32_t magic;
  uint32_t version;
  uint32_t lines;       // last levels of the mode, clock and data lines (bits 0-2)
  uint32_t shift;       // bits of the byte in progress
  uint32_t bitCount;    // bits received of the byte in progress
  uint32_t byteMode;    // mode line level of the byte in progress
  uint32_t haveAddress; // an address byte has been received
  uint32_t address;     // the current address
  uint32_t status;      // last byte sent to the status register; 0xFFFFFFFF: none
  uint32_t attenuation; // volume field of the last volume byte; 0xFFFFFFFF: none
  uint32_t muted;       // mute bit of the last mode byte; 0xFFFFFFFF: none
  uint32_t lastData[4]; // last data byte of each class (00, 01, 10, 11); 0xFFFFFFFF: none
  uint32_t droppedBits;  // bits dropped by a change of the mode line
  uint32_t bytes;       // bytes received
  uint32_t pad;
  uint64_t transferNext;  // sequence of the next transfer; transfer s at s % kL3LogEntries
  L3TransferRecord log[kL3LogEntries];
};
static_assert(std::is_trivially_copyable_v<AudioCodecState>);
static_assert(std::is_standard_layout_v<AudioCodecState>);
static_assert(sizeof(AudioCodecState) % 8 == 0);

// A transfer as the observation interface hands it out.
struct L3Transfer {
  uint8_t address = 0;
  bool noAddress = false;
  std::vector<uint8_t> bytes;
  uint64_t ticks = 0;
  bool operator==(const L3Transfer& o) const {
    return address == o.address && noAddress == o.noAddress && bytes == o.bytes;
  }
};

class L3Codec {
 public:
  L3Codec(AudioCodecState* state, const ModelClock* clock) : s_(state), clock_(clock) {}

  // Power-on state: all lines low, nothing received.
  static void Initialize(AudioCodecState* state);
  static bool IsInitialized(const AudioCodecState* state);

  // A write of register 108 (only bits 0-2 are looked at).
  void OnLines(uint32_t value);

  // ---- observation ----
  std::vector<L3Transfer> Transfers() const;  // oldest first (the last kL3LogEntries)
  void ClearLog();
  int Status() const;       // -1 before the first status byte
  int Attenuation() const;  // -1 before the first volume byte
  int Volume() const;       // 63 - attenuation; -1 before the first volume byte
  int Muted() const;        // 1 or 0; -1 before the first mode byte
  int LastData(int dataClass) const;
  uint32_t DroppedBits() const { return s_->droppedBits; }
  uint32_t Bytes() const { return s_->bytes; }

 private:
  void OnByte(uint8_t byte, bool modeHigh);
  L3TransferRecord* Current();
  L3TransferRecord* NewRecord();

  AudioCodecState* s_;
  const ModelClock* clock_;
};

}  // namespace qmcard::model
