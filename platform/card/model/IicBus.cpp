/*
 * Runs the command words written to the simulated I2C engine against a table of register devices
 * kept in a shared state block. WriteCommand turns a word into start, write, read and stop steps;
 * these move the transaction phase, the current slot and the acknowledge flag, and ReadBack
 * reports the outcome. The steps also go into a ring of events, from which Transactions rebuilds
 * whole transfers. Initialize must run on a state before anything else uses it. An IicBus object
 * holds just pointers, so several of them over one state act on the same bus.
 */
#include "platform/card/model/IicBus.h"

#include <algorithm>
#include <cstring>

namespace qmcard::model {

namespace {

constexpr uint32_t kCmdNoAck = 1u << 3;
constexpr uint32_t kCmdWrite = 1u << 4;
constexpr uint32_t kCmdRead = 1u << 5;
constexpr uint32_t kCmdStop = 1u << 6;
constexpr uint32_t kCmdStart = 1u << 7;

constexpr uint32_t kBackBusy = 1u << 9;
constexpr uint32_t kBackAckPending = 1u << 15;

constexpr uint8_t kFlagAck = 1;
constexpr uint8_t kFlagStored = 2;

}  // namespace

void IicBus::Initialize(IicBusState* state) {
  // Address 0 marks a free slot, so clearing the block also empties the device table.
  std::memset(state, 0, sizeof(*state));
  state->currentSlot = kNoSlot;
  // No device has answered yet, so the engine reads as unacknowledged until a present one does.
  state->ackPending = 1;
}

uint32_t IicBus::EepromBoardVersion() const {
  const uint32_t slot = SlotOf(kEepromAddress);
  if (slot == kNoSlot) return 0xFFFFFFFFu;
  // Least significant byte first: 00 51 00 00 reads as 0x5100.
  const uint8_t* r = s_->devices[slot].regs + kEepromBoardVersion;
  return uint32_t{r[0]} | (uint32_t{r[1]} << 8) | (uint32_t{r[2]} << 16) | (uint32_t{r[3]} << 24);
}

uint8_t IicBus::EffectiveAddress(const IicDeviceState& d) const {
  if (d.addressRule == kAddressByBoardVersion) {
    const uint32_t version = EepromBoardVersion();
    // An erased version is all ones and would pass the >= test, so it is excluded first and the
    // device stays at its main address.
    if (version != 0xFFFFFFFFu && version >= kMovedAddressBoardVersion) return d.altAddress;
  }
  return d.address;
}

// Finds who answers on the bus now. A slot marked not present is still returned; Start and Current
// check presence themselves.
uint32_t IicBus::SlotOf(uint8_t address) const {
  const uint8_t device = address & 0xFE;
  if (device == 0) return kNoSlot;
  // Fixed addresses go first: a fixed EEPROM is found here without evaluating a rule that itself
  // reads the EEPROM. A fixed device also wins over one that moves to the same address.
  for (uint32_t i = 0; i < kMaxIicDevices; ++i) {
    const IicDeviceState& d = s_->devices[i];
    if (d.address != 0 && d.addressRule == kAddressFixed && d.address == device) return i;
  }
  for (uint32_t i = 0; i < kMaxIicDevices; ++i) {
    const IicDeviceState& d = s_->devices[i];
    if (d.address != 0 && d.addressRule != kAddressFixed && EffectiveAddress(d) == device) return i;
  }
  return kNoSlot;
}

// Matches a ruled device at either of its addresses, whatever the EEPROM holds, so configuration
// calls keep reaching it after a version change. The lowest matching slot wins.
uint32_t IicBus::ConfigSlotOf(uint8_t address) const {
  const uint8_t device = address & 0xFE;
  if (device == 0) return kNoSlot;
  for (uint32_t i = 0; i < kMaxIicDevices; ++i) {
    const IicDeviceState& d = s_->devices[i];
    if (d.address == device || (d.address != 0 && d.addressRule != kAddressFixed && d.altAddress == device)) return i;
  }
  return kNoSlot;
}

IicDeviceState* IicBus::Device(uint8_t address) {
  const uint32_t slot = ConfigSlotOf(address);
  return slot == kNoSlot ? nullptr : &s_->devices[slot];
}

const IicDeviceState* IicBus::Device(uint8_t address) const {
  const uint32_t slot = ConfigSlotOf(address);
  return slot == kNoSlot ? nullptr : &s_->devices[slot];
}

bool IicBus::RemoveDevice(uint8_t address) {
  IicDeviceState* d = Device(address);
  if (!d) return false;
  // An open transaction must let go of the slot; otherwise a device added later into the same slot
  // would receive the rest of its bytes.
  if (s_->currentSlot < kMaxIicDevices && &s_->devices[s_->currentSlot] == d) s_->currentSlot = kNoSlot;
  std::memset(d, 0, sizeof(*d));
  return true;
}

bool IicBus::SetAddressRule(uint8_t address, uint8_t altAddress, IicAddressRule rule) {
  IicDeviceState* d = Device(address);
  if (!d) return false;
  // Lookups compare with bit 0 clear, so an odd alternate address could not match: 0x8B is kept as
  // 0x8A.
  d->altAddress = altAddress & 0xFE;
  d->addressRule = rule;
  return true;
}

int IicBus::AnswerAddress(uint8_t address) const {
  const IicDeviceState* d = Device(address);
  return d ? EffectiveAddress(*d) : -1;
}

bool IicBus::AddDevice(uint8_t address) {
  const uint8_t device = address & 0xFE;
  if (device == 0) return false;
  // The lookup covers alternate addresses too, so adding an address that an existing device may
  // move to succeeds without taking a new slot.
  if (Device(device)) return true;
  for (auto& d : s_->devices) {
    if (d.address == 0) {
      std::memset(&d, 0, sizeof(d));
      d.address = device;
      d.present = 1;
      return true;
    }
  }
  return false;
}

bool IicBus::SetPresent(uint8_t address, bool present) {
  IicDeviceState* d = Device(address);
  if (!d) return false;
  // Registers and index survive. Current tests this flag at each data byte, so a change in
  // mid-transaction takes effect from the next byte.
  d->present = present ? 1 : 0;
  return true;
}

bool IicBus::SetWriteProtect(uint8_t address, bool on) {
  IicDeviceState* d = Device(address);
  if (!d) return false;
  d->writeProtect = on ? 1 : 0;
  return true;
}

bool IicBus::SetReadOnly(uint8_t address, uint8_t reg, bool readOnly) {
  IicDeviceState* d = Device(address);
  if (!d) return false;
  // One bit per register: register 0x2B is bit 3 of mask byte 5.
  const uint8_t bit = static_cast<uint8_t>(1u << (reg & 7));
  if (readOnly) {
    d->readOnly[reg >> 3] |= bit;
  } else {
    d->readOnly[reg >> 3] &= static_cast<uint8_t>(~bit);
  }
  return true;
}

bool IicBus::LoadRegisters(uint8_t address, const uint8_t* bytes, size_t count, uint8_t first) {
  IicDeviceState* d = Device(address);
  if (!d || !bytes || first + count > sizeof(d->regs)) return false;
  // Copies straight into the array: write protection and read-only bits are not consulted, and the
  // device's index does not move.
  std::memcpy(d->regs + first, bytes, count);
  return true;
}

bool IicBus::Poke(uint8_t address, uint8_t reg, uint8_t value) {
  IicDeviceState* d = Device(address);
  if (!d) return false;
  d->regs[reg] = value;
  return true;
}

int IicBus::Peek(uint8_t address, uint8_t reg) const {
  const IicDeviceState* d = Device(address);
  return d ? d->regs[reg] : -1;
}

IicDeviceState* IicBus::Current() {
  if (s_->currentSlot >= kMaxIicDevices) return nullptr;
  IicDeviceState* d = &s_->devices[s_->currentSlot];
  return d->present ? d : nullptr;
}

void IicBus::Log(IicEventKind kind, uint8_t byte, uint8_t flags) {
  // eventNext keeps counting and is reduced only to pick the entry, so readers can tell how many
  // events were overwritten.
  IicEvent& e = s_->events[s_->eventNext % kIicEventEntries];
  e.ticks = clock_ ? clock_->NowTicks() : 0;
  e.transaction = s_->transactionCount;
  e.kind = static_cast<uint8_t>(kind);
  e.address = static_cast<uint8_t>(s_->currentAddress);
  e.byte = byte;
  e.flags = flags;
  ++s_->eventNext;
}

// Counts and logs the violation but leaves phase, slot and acknowledge flag alone; the caller
// decides how to go on.
void IicBus::Error(uint8_t byte) {
  ++s_->protocolErrors;
  Log(IicEventKind::kError, byte, 0);
}

void IicBus::Start(uint8_t addressByte) {
  const uint8_t device = addressByte & 0xFE;
  const bool read = (addressByte & 1) != 0;
  const uint32_t slot = SlotOf(device);
  const bool present = slot != kNoSlot && s_->devices[slot].present;
  bool repeated = false;
  if (s_->inTransaction) {
    const bool sameDevice = (s_->currentAddress & 0xFE) == device;
    const bool wasAcknowledged = Current() != nullptr;
    // Only a read start right after the index byte continues the transaction under its number.
    // Once a data byte has been written the phase has moved on, and the same start counts as a
    // break.
    if (sameDevice && read && s_->phase == kPhaseIndexed) {
      repeated = true;
    } else if (wasAcknowledged) {
      // Another start while a device is being talked to: the transaction
      // in progress is broken.
      Error(addressByte);
    }
    // A transaction to a device that never answered is simply abandoned.
  }
  if (!repeated) {
    // Comes after the error above, which therefore carries the number of the transaction that was
    // broken.
    ++s_->transactionCount;
  }
  s_->inTransaction = 1;
  s_->currentAddress = addressByte;
  s_->currentSlot = slot;
  s_->ackPending = present ? 0 : 1;
  // A read start sets no index: reading goes on from the one kept in the device, left by an
  // earlier transaction or by the index byte just written.
  s_->phase = read ? kPhaseRead : kPhaseAddressed;
  Log(repeated ? IicEventKind::kRepeatedStart : IicEventKind::kStart, addressByte, present ? kFlagAck : 0);
}

void IicBus::WriteData(uint8_t byte) {
  if (!s_->inTransaction || s_->phase == kPhaseRead || s_->phase == kPhaseIdle) {
    Error(byte);
    return;
  }
  IicDeviceState* d = Current();
  if (!d) {
    s_->ackPending = 1;
    Log(IicEventKind::kWrite, byte, 0);
    return;
  }
  s_->ackPending = 0;
  // The first byte after a write start only selects the register and produces no write record.
  if (s_->phase == kPhaseAddressed) {
    d->index = byte;
    s_->phase = kPhaseIndexed;
    Log(IicEventKind::kWrite, byte, kFlagAck);
    return;
  }
  const uint8_t reg = d->index;
  const bool readOnly = (d->readOnly[reg >> 3] >> (reg & 7)) & 1;
  const bool stored = !d->writeProtect && !readOnly;
  if (stored) d->regs[reg] = byte;
  // The index advances even when the byte was refused, so later bytes still land in their own
  // registers; after 0xFF it returns to 0. A refused byte is acknowledged all the same and
  // recorded with stored 0.
  d->index = static_cast<uint8_t>(reg + 1);
  ++d->writeCount;
  s_->phase = kPhaseWriteData;
  IicWriteRecord& w = s_->writes[s_->writeNext % kIicWriteEntries];
  w.ticks = clock_ ? clock_->NowTicks() : 0;
  w.transaction = s_->transactionCount;
  w.device = static_cast<uint8_t>(s_->currentAddress & 0xFE);
  w.reg = reg;
  w.value = byte;
  w.stored = stored ? 1 : 0;
  ++s_->writeNext;
  Log(IicEventKind::kWrite, byte, static_cast<uint8_t>(kFlagAck | (stored ? kFlagStored : 0)));
}

void IicBus::ReadData() {
  if (!s_->inTransaction || s_->phase != kPhaseRead) {
    // With no device to drive the data, the master receives 0xFF, here and in the unanswered case
    // below.
    s_->received = 0xFF;
    Error(0xFF);
    return;
  }
  IicDeviceState* d = Current();
  if (!d) {
    s_->received = 0xFF;
    Log(IicEventKind::kRead, 0xFF, 0);
    return;
  }
  const uint8_t value = d->regs[d->index];
  d->index = static_cast<uint8_t>(d->index + 1);
  ++d->readCount;
  s_->received = value;
  Log(IicEventKind::kRead, value, kFlagAck);
}

void IicBus::Stop() {
  if (!s_->inTransaction) {
    Error(0);
    return;
  }
  Log(IicEventKind::kStop, 0, 0);
  s_->inTransaction = 0;
  s_->phase = kPhaseIdle;
  s_->currentSlot = kNoSlot;
}

void IicBus::WriteCommand(uint32_t value) {
  if (s_->linePortMode) {
    s_->lineValue = value & 0xF;
    return;
  }
  s_->lastCommand = value;
  // Set before the engine bit is tested, so a word with bit 0 clear also makes the engine look
  // busy.
  s_->busyRemaining = s_->busyPolls;
  if ((value & 1) == 0) return;  // not an engine command
  const uint8_t byte = static_cast<uint8_t>(value >> 8);
  // With start and write both set the byte goes out once, as the address: 0xA091 starts a write to
  // 0xA0 and sends no data byte.
  if (value & kCmdStart) {
    Start(byte);
  } else if (value & kCmdWrite) {
    WriteData(byte);
  }
  // The read has to precede the stop: 0x69 asks for both, and stopping first would turn the read
  // into an error.
  if (value & kCmdRead) ReadData();
  (void)kCmdNoAck;
  if (value & kCmdStop) Stop();
}

uint32_t IicBus::LineRead() const {
  uint32_t v = s_->lineValue & 0xF;
  // Nothing drives the data line but the master: released, it reads high.
  const uint32_t sdaIn = (v & 2) ? 1u : (v & 1u);
  // Bit 4 mirrors the data line and bit 5 reports the commit: a line value of 2 reads back 0x32, a
  // value of 4 reads back 0x24.
  v |= sdaIn << 4;
  if (!s_->lineCommitStuck) v |= 1u << 5;
  return v;
}

// Not a pure read: each call uses up one busy poll. With busyPolls at 2, two reads after a command
// show bit 9 and the third does not. The command itself has already run, so the received byte and
// acknowledge bit are final even while busy shows.
uint32_t IicBus::ReadBack() {
  if (s_->linePortMode) return LineRead();
  uint32_t v = (s_->received & 0xFF) << 16;
  if (s_->ackPending) v |= kBackAckPending;
  if (s_->busyStuck) {
    v |= kBackBusy;
  } else if (s_->busyRemaining > 0) {
    --s_->busyRemaining;
    v |= kBackBusy;
  }
  return v;
}

std::vector<IicEvent> IicBus::Events() const {
  std::vector<IicEvent> out;
  const uint64_t end = s_->eventNext;
  // Once the ring is full, the oldest surviving entry is the one the next event will overwrite.
  const uint64_t begin = end > kIicEventEntries ? end - kIicEventEntries : 0;
  out.reserve(end - begin);
  for (uint64_t i = begin; i < end; ++i) out.push_back(s_->events[i % kIicEventEntries]);
  return out;
}

std::vector<IicWriteRecord> IicBus::Writes(int device) const {
  std::vector<IicWriteRecord> out;
  const uint64_t end = s_->writeNext;
  const uint64_t begin = end > kIicWriteEntries ? end - kIicWriteEntries : 0;
  for (uint64_t i = begin; i < end; ++i) {
    const IicWriteRecord& w = s_->writes[i % kIicWriteEntries];
    if (device < 0 || w.device == (device & 0xFE)) out.push_back(w);
  }
  return out;
}

std::vector<IicTransaction> IicBus::Transactions() const {
  std::vector<IicTransaction> out;
  bool broken = false;
  bool indexSeen = false;
  for (const IicEvent& e : Events()) {
    const auto kind = static_cast<IicEventKind>(e.kind);
    // Events are matched to the newest transaction by number; those whose start is no longer in
    // the log are skipped.
    if (kind == IicEventKind::kStart || out.empty() || out.back().number != e.transaction) {
      if (kind != IicEventKind::kStart) continue;  // the log wrapped inside a transaction
      IicTransaction t;
      t.number = e.transaction;
      t.device = e.byte & 0xFE;
      t.read = (e.byte & 1) != 0;
      t.acknowledged = (e.flags & kFlagAck) != 0;
      t.startTicks = e.ticks;
      out.push_back(std::move(t));
      broken = false;
      indexSeen = (e.byte & 1) != 0;  // a current-address read has no index byte
      continue;
    }
    IicTransaction& t = out.back();
    switch (kind) {
      case IicEventKind::kRepeatedStart:
        t.read = true;
        break;
      case IicEventKind::kWrite:
        // The first written byte is the index, the rest data. A repeated start leaves indexSeen
        // set, so reg survives into the read phase.
        if (!indexSeen) {
          t.reg = e.byte;
          indexSeen = true;
        } else {
          t.bytes.push_back(e.byte);
        }
        break;
      case IicEventKind::kRead:
        t.bytes.push_back(e.byte);
        break;
      case IicEventKind::kStop:
        // An error seen before the stop keeps the transaction incomplete even though it was
        // closed.
        t.complete = !broken;
        t.stopTicks = e.ticks;
        break;
      case IicEventKind::kError:
        broken = true;
        t.complete = false;
        break;
      default:
        break;
    }
  }
  return out;
}

void IicBus::ClearLogs() {
  // transactionCount and the bus phase are kept, so numbering goes on, and a transaction open at
  // this moment will not appear in Transactions because its start is gone.
  s_->eventNext = 0;
  s_->writeNext = 0;
  s_->protocolErrors = 0;
  std::memset(s_->events, 0, sizeof(s_->events));
  std::memset(s_->writes, 0, sizeof(s_->writes));
}

}  // namespace qmcard::model
