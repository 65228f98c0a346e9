/*
 * Models the FPGA's register window as an array of 32-bit words with behaviour laid over some
 * offsets. Read and Write first let the observer update the model, then either use the stored word
 * or act on it: control registers go through WriteControl, which logs changes and reacts to edges,
 * while the I2C, codec and indirect registers pass the access on. Time and field values are
 * computed from the clock when asked for, not advanced in the background. Poke and Peek reach the
 * stored words without these effects.
 */
#include "platform/card/model/FpgaModel.h"

#include <cstring>

namespace qmcard::model {

namespace {

constexpr uint32_t kRegIndirectCommand = 0;
constexpr uint32_t kRegIndirectAddress = 4;
constexpr uint32_t kRegIndirectData = 8;
constexpr uint32_t kRegIndirectDone = 12;
constexpr uint32_t kRegFieldStatus = 24;
constexpr uint32_t kRegBoardId = 28;
constexpr uint32_t kRegScratch = 80;
constexpr uint32_t kRegCounterA = 84;
constexpr uint32_t kRegCounterB = 88;
constexpr uint32_t kRegIic = 96;
constexpr uint32_t kRegTimeLow = 104;
constexpr uint32_t kRegCodecLines = 108;
constexpr uint32_t kRegTimeHigh = 256;
constexpr uint32_t kRegVideoClockLow = 344;
constexpr uint32_t kRegVideoClockHigh = 348;
constexpr uint32_t kRegAudioClockLow = 352;
constexpr uint32_t kRegAudioClockHigh = 356;

constexpr uint32_t kBlock0NtscBit = 12;
constexpr uint32_t kBlock0ResetBit = 14;
constexpr uint32_t kBlock0LatchBit = 22;

constexpr uint32_t kStatusStrobeAckBit = 29;

bool IsControl(uint32_t offset) {
  for (uint32_t b : kBlockOffset) {
    if (b == offset) return true;
  }
  return false;
}

bool Rising(uint32_t oldValue, uint32_t newValue, uint32_t bit) {
  return !((oldValue >> bit) & 1) && ((newValue >> bit) & 1);
}
bool Falling(uint32_t oldValue, uint32_t newValue, uint32_t bit) {
  return ((oldValue >> bit) & 1) && !((newValue >> bit) & 1);
}

}  // namespace

// The EEPROM joins erased, and BoardChips::Place leaves it on the bus.
void FpgaModel::AddBoardDevices(IicBus& bus, uint32_t boardId) {
  bus.AddDevice(kEepromAddress);
  if (IicDeviceState* e = bus.Device(kEepromAddress)) std::memset(e->regs, 0xFF, sizeof(e->regs));
  BoardChips::Place(bus, boardId);
}

// The ID register and the chips on the bus change together, so a host that reads the ID finds the
// matching decoders.
void FpgaModel::SetBoardId(uint32_t id) {
  Poke(kRegBoardId, id);
  IicBus bus = Iic();
  BoardChips::Place(bus, id);
}

void FpgaModel::Initialize(FpgaModelState* state, uint32_t boardId, uint32_t fpgaVersion) {
  std::memset(state, 0, sizeof(*state));
  state->magic = kModelMagic;
  state->version = kModelLayoutVersion;
  state->size = static_cast<uint32_t>(sizeof(*state));
  state->regs[28 / 4] = boardId;
  state->regs[240 / 4] = fpgaVersion;
  state->strobeAck = 1;
  IicBus::Initialize(&state->iic);
  // No clock is needed to populate the bus; Read and Write build their own bus object over the
  // same state with the clock.
  IicBus bus(&state->iic, nullptr);
  AddBoardDevices(bus, boardId);
}

bool FpgaModel::IsInitialized(const FpgaModelState* state) {
  // The size is compared as well, so a state whose layout changed without a new version number is
  // refused.
  return state && state->magic == kModelMagic && state->version == kModelLayoutVersion &&
         state->size == sizeof(*state);
}

void FpgaModel::Poke(uint32_t offset, uint32_t value) {
  if (offset % 4 == 0 && offset < kWindowBytes) s_->regs[offset / 4] = value;
}

// Gives the stored word, without the field bit, scratch mask or strobe bit that Read would add; a
// bad offset gives 0.
uint32_t FpgaModel::Peek(uint32_t offset) const {
  return (offset % 4 == 0 && offset < kWindowBytes) ? s_->regs[offset / 4] : 0;
}

uint32_t FpgaModel::ControlBit(int block, int bit) const {
  if (block < 0 || block > 3 || bit < 0 || bit > 31) return 0;
  return (s_->regs[kBlockOffset[block] / 4] >> bit) & 1;
}

uint64_t FpgaModel::FieldCount() const {
  const uint64_t t = Now();
  // The count is worked out from time zero in the present mode, so switching the bit changes it at
  // once: at 20020 ticks it is 12 with the bit set and 10 without.
  if (ControlBit(0, kBlock0NtscBit)) {
    // 1001/60 ms per field = 1668.33 ticks: fields = t * 6 / 10010.
    return t / 10010 * 6 + (t % 10010) * 6 / 10010;
  }
  return t / 2000;
}

// Bit 29 follows the level of the control bit paired with this status register: it reads as set
// while that bit is high. The stored word is not changed, and with strobeAck off it is returned as
// it is.
uint32_t FpgaModel::StrobeStatus(uint32_t offset, uint32_t stored) const {
  if (!s_->strobeAck) return stored;
  int block = -1;
  int bit = 0;
  switch (offset) {
    case 152: block = 1; bit = 6; break;
    case 196: block = 1; bit = 10; break;
    case 592: block = 2; bit = 3; break;
    case 856: block = 3; bit = 10; break;
    default: return stored;
  }
  if (ControlBit(block, bit)) return stored | (1u << kStatusStrobeAckBit);
  return stored;
}

bool FpgaModel::Read(uint32_t offset, uint32_t* value) {
  if (offset % 4 != 0 || offset >= kWindowBytes || !value) return false;
  if (observer_) observer_->Update(*this);
  // Taken after the observer's update, so registers it changes there are already seen by this
  // read.
  const uint32_t stored = s_->regs[offset / 4];
  switch (offset) {
    case kRegFieldStatus:
      *value = (stored & ~1u) | static_cast<uint32_t>(FieldCount() & 1);
      return true;
    case kRegScratch:
      *value = stored ^ s_->scratchFlipMask;
      return true;
    case kRegIic: {
      IicBus bus(&s_->iic, clock_);
      *value = bus.ReadBack();
      return true;
    }
    case kRegVideoClockLow:
    case kRegAudioClockLow:
      *value = static_cast<uint32_t>(Now());
      return true;
    // Each half comes from its own Now() at its own read; the latch in WriteControl stores both
    // halves from one moment.
    case kRegVideoClockHigh:
    case kRegAudioClockHigh:
      *value = static_cast<uint32_t>(Now() >> 32);
      return true;
    default:
      *value = StrobeStatus(offset, stored);
      return true;
  }
}

void FpgaModel::WriteControl(uint32_t offset, uint32_t value) {
  const uint32_t old = s_->regs[offset / 4];
  // Stored before the edge handling below, so a write that changes the NTSC bit and raises the
  // latch bit counts fields in the new mode.
  s_->regs[offset / 4] = value;
  // An unchanged value has no edges and leaves no log entry.
  if (old == value) return;
  ControlChange& c = s_->control[s_->controlNext % kControlLogEntries];
  c.ticks = Now();
  c.reg = offset;
  c.oldValue = old;
  c.newValue = value;
  c.pad = 0;
  ++s_->controlNext;
  if (observer_) observer_->ControlChanged(*this, offset, old, value);
  if (offset != kBlockOffset[0]) return;
  // Time and counters are frozen together on the rising edge; the bit must go low before it can
  // latch again. Fifteen fields give 15 in counter A and 7 in counter B.
  if (Rising(old, value, kBlock0LatchBit)) {
    const uint64_t t = Now();
    const uint64_t fields = FieldCount();
    s_->regs[kRegTimeLow / 4] = static_cast<uint32_t>(t);
    s_->regs[kRegTimeHigh / 4] = static_cast<uint32_t>(t >> 32);
    s_->regs[kRegCounterA / 4] = static_cast<uint32_t>(fields);
    s_->regs[kRegCounterB / 4] = static_cast<uint32_t>(fields / 2);
    ++s_->latchCount;
  }
  // A pulse is counted when it rises, but its length is known only at the fall, which measures
  // from resetRiseTicks.
  if (Rising(old, value, kBlock0ResetBit)) {
    ++s_->resetPulses;
    s_->resetHigh = 1;
    s_->resetRiseTicks = Now();
  } else if (Falling(old, value, kBlock0ResetBit) && s_->resetHigh) {
    s_->resetHigh = 0;
    s_->resetLastDurationTicks = Now() - s_->resetRiseTicks;
  }
}

bool FpgaModel::Write(uint32_t offset, uint32_t value) {
  if (offset % 4 != 0 || offset >= kWindowBytes) return false;
  // Runs before the store, so the observer still sees the old register values.
  if (observer_) observer_->Update(*this);
  if (IsControl(offset)) {
    WriteControl(offset, value);
    return true;
  }
  switch (offset) {
    case kRegIic: {
      s_->regs[offset / 4] = value;
      IicBus bus(&s_->iic, clock_);
      bus.WriteCommand(value);
      return true;
    }
    case kRegCodecLines:
      s_->regs[offset / 4] = value;
      // The codec object lives for this call only; what it remembers between line changes is
      // behind codec_.
      if (codec_) L3Codec(codec_, clock_).OnLines(value);
      return true;
    // Writing the command starts the access, so address and data must be in their registers
    // beforehand. Only the low eight address bits count: 0x1A5 selects byte 0xA5.
    case kRegIndirectCommand: {
      s_->regs[offset / 4] = value;
      // Cleared first so that a done flag from the previous access can't pass for this one;
      // commands other than 1 and 2 leave it 0.
      s_->regs[kRegIndirectDone / 4] = 0;
      const uint8_t address = static_cast<uint8_t>(s_->regs[kRegIndirectAddress / 4]);
      if (value == 1) {
        s_->indirect[address] = static_cast<uint8_t>(s_->regs[kRegIndirectData / 4]);
      } else if (value == 2) {
        s_->regs[kRegIndirectData / 4] = s_->indirect[address];
      } else {
        return true;
      }
      // With indirectStuck set the byte is still transferred, but the host never sees it finish.
      if (!s_->indirectStuck) s_->regs[kRegIndirectDone / 4] = 1;
      return true;
    }
    default:
      s_->regs[offset / 4] = value;
      return true;
  }
}

std::vector<ControlChange> FpgaModel::ControlLog() const {
  std::vector<ControlChange> out;
  const uint64_t end = s_->controlNext;
  // Once more changes than kControlLogEntries have been logged, the oldest are gone and the copy
  // starts at the oldest one left.
  const uint64_t begin = end > kControlLogEntries ? end - kControlLogEntries : 0;
  for (uint64_t i = begin; i < end; ++i) out.push_back(s_->control[i % kControlLogEntries]);
  return out;
}

void FpgaModel::ClearControlLog() {
  // Latch and reset pulse counts are kept.
  s_->controlNext = 0;
  std::memset(s_->control, 0, sizeof(s_->control));
}

}  // namespace qmcard::model
