/*
 * Turns successive pin words into serial flash commands. OnPins compares each word with the last
 * one and passes the edges on: a falling nCS clears the command state, rising clocks gather input
 * bytes, falling clocks present output bits, and a rising nCS carries out and logs the command.
 * Erase and program therefore touch the array only at the end, while reads fetch from it as they
 * are clocked out. Everything that must survive between calls is in EpcsState or the array, so
 * Initialize has to run on them before the first pin word.
 */
#include "platform/card/model/EpcsDevice.h"

#include <cstring>

namespace qmcard::model {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kAddressBytes = 3;

bool Rises(uint32_t before, uint32_t after, uint32_t bit) { return (before & bit) == 0 && (after & bit) != 0; }
bool Falls(uint32_t before, uint32_t after, uint32_t bit) { return (before & bit) != 0 && (after & bit) == 0; }

}  // namespace

void EpcsDevice::Initialize(EpcsState* state, uint8_t* array) {
  std::memset(state, 0, sizeof(*state));
  state->magic = kEpcsMagic;
  state->version = kEpcsLayoutVersion;
  const EpcsConfig defaults;
  state->siliconId = defaults.siliconId;
  state->eraseBusyPolls = defaults.eraseBusyPolls;
  state->programBusyPolls = defaults.programBusyPolls;
  // nCS starts high, so the first word with nCS low is seen as a falling edge and opens a command.
  state->pins = kEpcsIdlePins;
  state->dataOut = 1;
  state->userOutput = kNone;
  state->register18Bit6 = kNone;
  std::memset(state->page, 0xFF, sizeof(state->page));
  if (array != nullptr) std::memset(array, 0xFF, kEpcsArrayBytes);
}

bool EpcsDevice::IsInitialized(const EpcsState* state) {
  return state != nullptr && state->magic == kEpcsMagic && state->version == kEpcsLayoutVersion;
}

uint32_t EpcsDevice::CapacityOf(uint32_t siliconId) {
  switch (siliconId) {
    case kEpcs1Id:
      return 128u * 1024u;
    case kEpcs4Id:
      return 512u * 1024u;
    default:
      // The EPCS16 comes here too, as its capacity is the whole array.
      return kEpcsArrayBytes;
  }
}

void EpcsDevice::Configure(const EpcsConfig& config) {
  s_->siliconId = config.siliconId;
  s_->eraseBusyPolls = config.eraseBusyPolls;
  s_->programBusyPolls = config.programBusyPolls;
  s_->busyRemaining = 0;  // a write held for ever by the earlier setting ends
}

EpcsConfig EpcsDevice::Config() const {
  EpcsConfig c;
  c.siliconId = static_cast<uint8_t>(s_->siliconId);
  c.eraseBusyPolls = s_->eraseBusyPolls;
  c.programBusyPolls = s_->programBusyPolls;
  return c;
}

// The order matters when one word changes several lines: nCS falling is handled before the clock,
// so a clock edge in the same word belongs to the new command, and nCS rising after it, so a last
// bit clocked in that word still counts. Repeating a word does nothing.
void EpcsDevice::OnPins(uint32_t pins) {
  const uint32_t before = s_->pins;
  s_->pins = pins;
  if (Rises(before, pins, kEpcsPinNconfig)) {
    ++s_->reconfigurations;
    NewRecord(EpcsEventKind::kReconfiguration)->value = s_->reconfigurations;
  }
  if (Falls(before, pins, kEpcsPinNcs)) Begin();
  if (s_->selected != 0) {
    if (Rises(before, pins, kEpcsPinDclk)) {
      OnRisingClock((pins & kEpcsPinAsdi) != 0 ? 1u : 0u);
    } else if (Falls(before, pins, kEpcsPinDclk)) {
      OnFallingClock();
    }
  }
  if (Rises(before, pins, kEpcsPinNcs)) End();
}

void EpcsDevice::Begin() {
  s_->selected = 1;
  s_->haveOpcode = 0;
  s_->opcode = 0;
  s_->inShift = 0;
  s_->inBits = 0;
  s_->inBytes = 0;
  s_->address = 0;
  s_->output = 0;
  s_->outShift = 0;
  s_->outBit = 0;
  s_->outBytes = 0;
  s_->readAddress = 0;
  s_->lastOut = 0;
  s_->dataBytes = 0;
  s_->acceptedAtStart = 0;
}

void EpcsDevice::OnRisingClock(uint32_t asdi) {
  s_->inShift = ((s_->inShift << 1) | asdi) & 0xFFu;
  // inBits returns to 0 only on a whole byte; End uses that to refuse writes that stop inside one.
  if (++s_->inBits < 8) return;
  s_->inBits = 0;
  OnInputByte(static_cast<uint8_t>(s_->inShift));
  s_->inShift = 0;
}

void EpcsDevice::OnInputByte(uint8_t byte) {
  const bool busy = s_->busyRemaining != 0;
  if (s_->haveOpcode == 0) {
    s_->haveOpcode = 1;
    s_->opcode = byte;
    switch (byte) {
      case kEpcsReadStatus:
        // Set on the opcode's eighth rising edge, so the falling edge that follows already
        // presents bit 7 of the status.
        s_->output = 1;
        break;
      case kEpcsWriteEnable:
        s_->acceptedAtStart = busy ? 0 : 1;
        break;
      case kEpcsErase:
      case kEpcsPageProgram:
        // Busy and latch are judged here, when the opcode arrives; End adds the alignment check
        // and acts on the result.
        s_->acceptedAtStart = (!busy && s_->writeEnabled != 0) ? 1 : 0;
        std::memset(s_->page, 0xFF, sizeof(s_->page));
        break;
      default:
        break;
    }
    return;
  }
  ++s_->inBytes;
  switch (s_->opcode) {
    case kEpcsPageProgram:
      if (s_->inBytes <= kAddressBytes) {
        s_->address = ((s_->address << 8) | byte) & 0xFFFFFFu;
      } else {
        // Only the low eight address bits move, so data sent to 0x0001FE lands at 0xFE, 0xFF, 0x00
        // and so on. A 257th byte overwrites the first.
        s_->page[(s_->address + s_->dataBytes) & 0xFFu] = byte;
        ++s_->dataBytes;
      }
      break;
    case kEpcsRead:
      if (s_->inBytes <= kAddressBytes) s_->address = ((s_->address << 8) | byte) & 0xFFFFFFu;
      // True once, at the third address byte; bytes shifted in while data is clocked out must not
      // restart the read.
      if (s_->inBytes == kAddressBytes) {
        s_->readAddress = s_->address % Capacity();
        s_->output = 1;
      }
      break;
    case kEpcsReadId:
      if (s_->inBytes == kAddressBytes) s_->output = 1;
      break;
    default:
      break;
  }
}

uint8_t EpcsDevice::StatusByte() const {
  return static_cast<uint8_t>((s_->busyRemaining != 0 ? 1u : 0u) | (s_->writeEnabled != 0 ? 2u : 0u));
}

uint8_t EpcsDevice::NextOutputByte() {
  uint8_t b = 0xFF;
  switch (s_->opcode) {
    case kEpcsReadStatus:
      b = StatusByte();
      // The status was taken before the count drops, so a setting of 3 gives three busy bytes and
      // a clear fourth. The poll is spent at the byte's first bit, even if the host stops there.
      if (s_->busyRemaining != 0 && s_->busyRemaining != kEpcsBusyForever) --s_->busyRemaining;
      break;
    case kEpcsRead:
      b = array_[s_->readAddress];
      s_->readAddress = (s_->readAddress + 1) % Capacity();
      break;
    case kEpcsReadId:
      b = static_cast<uint8_t>(s_->siliconId);
      break;
    default:
      break;
  }
  s_->lastOut = b;
  return b;
}

void EpcsDevice::OnFallingClock() {
  if (s_->output == 0) return;
  // A new byte is fetched only when its first bit is due, so the read address and the poll count
  // do not run ahead of the host.
  if (s_->outBit == 0) {
    s_->outShift = NextOutputByte();
    s_->outBit = 8;
  }
  --s_->outBit;
  s_->dataOut = (s_->outShift >> s_->outBit) & 1u;
  if (s_->outBit == 0) ++s_->outBytes;
}

void EpcsDevice::End() {
  if (s_->selected == 0) return;
  s_->selected = 0;
  s_->output = 0;
  s_->dataOut = 1;
  if (s_->haveOpcode == 0) return;  // no whole opcode byte: no command
  const bool aligned = s_->inBits == 0;
  const bool may = s_->acceptedAtStart != 0 && aligned;
  bool accepted = false;
  switch (s_->opcode) {
    case kEpcsWriteEnable:
      accepted = may;
      if (accepted) s_->writeEnabled = 1;
      break;
    case kEpcsErase:
      accepted = may;
      if (accepted) {
        // Only the part's capacity is erased: with an EPCS1 the array beyond 128 KB keeps its
        // contents.
        std::memset(array_, 0xFF, Capacity());
        s_->writeEnabled = 0;
        s_->busyRemaining = s_->eraseBusyPolls;
      }
      break;
    case kEpcsPageProgram:
      accepted = may && s_->dataBytes > 0;
      if (accepted) {
        // The page start, after wrapping at the capacity: 0x0201FE on an EPCS1 becomes 0x0001FE,
        // page 0x000100.
        const uint32_t base = (s_->address % Capacity()) & ~0xFFu;
        // Programming can only clear bits: 0xF0 in the array and 0x3C in the page leave 0x30. Page
        // bytes not sent are 0xFF and change nothing.
        for (uint32_t k = 0; k < 256; ++k) array_[base + k] &= s_->page[k];
        s_->writeEnabled = 0;
        s_->busyRemaining = s_->programBusyPolls;
      }
      break;
    case kEpcsReadStatus:
    case kEpcsRead:
    case kEpcsReadId:
      accepted = true;
      break;
    default:
      break;
  }
  // Refused commands and unknown opcodes are counted and logged too, with accepted 0.
  ++s_->commands;
  EpcsLogRecord* r = NewRecord(EpcsEventKind::kCommand);
  r->opcode = static_cast<uint8_t>(s_->opcode);
  r->accepted = accepted ? 1 : 0;
  if (s_->opcode == kEpcsPageProgram || s_->opcode == kEpcsRead) r->address = s_->address;
  r->bytes = s_->opcode == kEpcsPageProgram ? s_->dataBytes : s_->outBytes;
  if (s_->opcode == kEpcsReadStatus || s_->opcode == kEpcsReadId) r->value = s_->lastOut;
}

// Takes the next slot of the ring, overwriting the oldest record once it is full: sequence 2050
// goes to slot 2. The rest of the record is zero until the caller fills it in.
EpcsLogRecord* EpcsDevice::NewRecord(EpcsEventKind kind) {
  EpcsLogRecord* r = &s_->log[s_->logNext % kEpcsLogEntries];
  std::memset(r, 0, sizeof(*r));
  r->sequence = s_->logNext++;
  r->ticks = clock_ != nullptr ? clock_->NowTicks() : 0;
  r->kind = static_cast<uint8_t>(kind);
  return r;
}

// The level is reduced to 0 or 1, so a written level can't be mistaken for kNone. Repeated levels
// are logged as well.
void EpcsDevice::Note(EpcsEventKind kind, uint32_t* field, uint32_t level) {
  *field = level != 0 ? 1u : 0u;
  NewRecord(kind)->value = *field;
}

std::vector<EpcsEvent> EpcsDevice::Log() const {
  std::vector<EpcsEvent> out;
  const uint64_t end = s_->logNext;
  // With logNext at 3000 the ring holds sequences 952 to 2999.
  const uint64_t begin = end > kEpcsLogEntries ? end - kEpcsLogEntries : 0;
  out.reserve(static_cast<size_t>(end - begin));
  for (uint64_t i = begin; i < end; ++i) {
    const EpcsLogRecord& r = s_->log[i % kEpcsLogEntries];
    EpcsEvent e;
    e.sequence = r.sequence;
    e.ticks = r.ticks;
    e.kind = static_cast<EpcsEventKind>(r.kind);
    e.opcode = r.opcode;
    e.accepted = r.accepted != 0;
    e.address = r.address;
    e.bytes = r.bytes;
    e.value = r.value;
    out.push_back(e);
  }
  return out;
}

void EpcsDevice::ClearLog() {
  // Sequences start again from 0; the command and reconfiguration totals carry on.
  s_->logNext = 0;
  std::memset(s_->log, 0, sizeof(s_->log));
}

}  // namespace qmcard::model
