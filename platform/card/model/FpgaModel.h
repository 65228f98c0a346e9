// The simulated card's FPGA register file (BAR 3): the static registers.
//
// Every register reads back the last value written, except:
//   24        bit 0 is the field bit: it changes at every video field (20 ms,
//             or 1001/60 ms while block 0 bit 12 selects NTSC);
//   80        scratch register; reads are XORed with an injectable mask;
//   96        the I2C engine (IicBus) or its line-level port;
//   108       the codec's L3 lines: stored (it reads back what was written)
//             and, on a model with a codec state, passed to the UDA1345TS
//             decoder (L3Codec);
//   104, 256  card time T latched at a rising edge of block 0 bit 22;
//   84, 88    field and frame counts latched at the same edge;
//   344..356  video clock (344, 348) and audio clock (352, 356) = T, live;
//   0..12     indirect access: a write to 0 (1 write, 2 read) runs at once
//             and sets 12 to 1;
//   152, 196, 592, 856: bit 29 reads 1 while the playback strobe of the
//             channel (block 1 bit 6, block 1 bit 10, block 2 bit 3,
//             block 3 bit 10) is high.
// Block 0 bit 14 (reset) is recorded, never acted on: no register, EEPROM
// or memory is cleared. Every change of a control block register is logged.
//
// The parts of the card that run on their own (the frame and ASI rings, the
// field interrupt) follow the register file as an observer: brought up to
// date before every register access and told of every control change.
//
// T is the injected clock's 10-µs tick count.
// Not thread-safe: the caller serialises access to the state.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/card/model/BoardChips.h"
#include "platform/card/model/IicBus.h"
#include "platform/card/model/L3Codec.h"
#include "platform/card/model/ModelState.h"

namespace qmcard::model {

inline constexpr uint32_t kDefaultBoardId = 0x5100;
inline constexpr uint32_t kDefaultFpgaVersion = 0x50103;

class FpgaModel;

// A part of the card whose state follows the card clock and the control
// registers. Its state is derived lazily: Update brings it to the current
// card time (it runs before every register access), ControlChanged acts on
// an edge of a control block bit (after the new value is stored).
class FpgaObserver {
 public:
  virtual ~FpgaObserver() = default;
  virtual void Update(FpgaModel& fpga) = 0;
  virtual void ControlChanged(FpgaModel& fpga, uint32_t offset, uint32_t oldValue, uint32_t newValue) = 0;
};

class FpgaModel {
 public:
  // `codec` (may be null) is the state of the codec on register 108;
  // `observer` (may be null) follows the register file.
  FpgaModel(FpgaModelState* state, const ModelClock* clock, AudioCodecState* codec = nullptr,
            FpgaObserver* observer = nullptr)
      : s_(state), clock_(clock), codec_(codec), observer_(observer) {}

  // Fills a state with the card's power-on contents: registers 0, board
  // identifier 28, FPGA version 240, strobe acknowledge on, and the bus with
  // the EEPROM (erased) and the chips of the board.
  static void Initialize(FpgaModelState* state, uint32_t boardId = kDefaultBoardId,
                         uint32_t fpgaVersion = kDefaultFpgaVersion);
  // True when the state carries this layout's magic and version.
  static bool IsInitialized(const FpgaModelState* state);
  // Adds the chips of a board to the bus (EEPROM at 0xA0, erased, for every
  // board; see BoardChips).
  static void AddBoardDevices(IicBus& bus, uint32_t boardId);

  // Register access by byte offset; false for an unaligned offset or one
  // beyond the window (nothing read or written then).
  bool Read(uint32_t offset, uint32_t* value);
  bool Write(uint32_t offset, uint32_t value);

  // ---- configuration (no side effects) ----
  void Poke(uint32_t offset, uint32_t value);
  uint32_t Peek(uint32_t offset) const;
  // Board identifier (register 28); the bus gets that board's chips.
  void SetBoardId(uint32_t id);
  void SetFpgaVersion(uint32_t version) { Poke(240, version); }
  void SetScratchBitFlip(uint32_t mask) { s_->scratchFlipMask = mask; }
  void SetStrobeAck(bool on) { s_->strobeAck = on ? 1 : 0; }
  void SetIndirectStuck(bool stuck) { s_->indirectStuck = stuck ? 1 : 0; }

  // ---- observation ----
  uint32_t ControlBit(int block, int bit) const;
  uint32_t ResetPulses() const { return s_->resetPulses; }
  uint64_t LastResetDurationTicks() const { return s_->resetLastDurationTicks; }
  uint32_t LatchCount() const { return s_->latchCount; }
  std::vector<ControlChange> ControlLog() const;
  void ClearControlLog();
  uint64_t FieldCount() const;
  uint64_t Now() const { return clock_ ? clock_->NowTicks() : 0; }
  uint8_t IndirectByte(uint8_t address) const { return s_->indirect[address]; }

  IicBus Iic() { return IicBus(&s_->iic, clock_); }
  // The codec on register 108; only on a model built with a codec state.
  bool HasCodec() const { return codec_ != nullptr; }
  L3Codec Codec() { return L3Codec(codec_, clock_); }

 private:
  void WriteControl(uint32_t offset, uint32_t value);
  uint32_t StrobeStatus(uint32_t offset, uint32_t stored) const;

  FpgaModelState* s_;
  const ModelClock* clock_;
  AudioCodecState* codec_;
  FpgaObserver* observer_;
};

}  // namespace qmcard::model
