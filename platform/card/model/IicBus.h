// The simulated card's I2C bus behind FPGA register 96: the byte engine that
// the card's master drives, the devices on the bus and the bus logs.
//
// Engine command word (written):
//   bit 0 set in every command, bit 3 no acknowledge after a read, bit 4 write
//   the byte of bits 8-15, bit 5 read a byte, bit 6 stop after the byte, bit 7
//   start before the byte (the byte is then the address, bit 0 the direction).
// Read back: bit 9 transfer in progress, bit 15 acknowledge pending (0 once a
// present device acknowledged), bits 16-23 the byte received.
//
// The first byte after a write start sets the device's register index; later
// bytes write reg[index++]; a read returns reg[index++] (the index wraps at
// 256). Commands that break the order of a transaction (a start to another
// device inside a transaction, data without a start, a second write start)
// are logged as errors, which is how interleaved transactions show.
//
// A device may move between two addresses by a rule (the board's video
// encoder follows the board version kept in the EEPROM): the bus reaches it
// only at the address the rule gives, the configuration calls below at
// either address.
//
// Not thread-safe: the caller serialises access to the state.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/card/model/ModelState.h"

namespace qmcard::model {

// A transaction rebuilt from the event log.
struct IicTransaction {
  uint32_t number = 0;
  uint8_t device = 0;  // address with bit 0 clear
  bool read = false;   // a read phase followed the index
  bool acknowledged = false;
  bool complete = false;  // ended by a stop with no error inside
  uint8_t reg = 0;        // the index byte
  std::vector<uint8_t> bytes;  // data written, or bytes read
  uint64_t startTicks = 0;
  uint64_t stopTicks = 0;
};

class IicBus {
 public:
  IicBus(IicBusState* state, const ModelClock* clock) : s_(state), clock_(clock) {}

  // Empties the bus: no devices, no logs, default engine configuration.
  static void Initialize(IicBusState* state);

  // ---- register 96 ----
  void WriteCommand(uint32_t value);
  uint32_t ReadBack();

  // ---- devices ----
  // Adds a device (address bit 0 ignored) with all registers 0, present.
  // Returns false when the bus already has kMaxIicDevices devices; an
  // existing device is kept as it is.
  bool AddDevice(uint8_t address);
  // Frees the device's slot (its registers and settings are lost).
  bool RemoveDevice(uint8_t address);
  // Makes a device answer at `altAddress` instead when the rule says so.
  bool SetAddressRule(uint8_t address, uint8_t altAddress, IicAddressRule rule);
  // The address the device answers at now; -1 when there is no such device.
  int AnswerAddress(uint8_t address) const;
  // The EEPROM's board version (0xFFFFFFFF when erased or absent).
  uint32_t EepromBoardVersion() const;
  IicDeviceState* Device(uint8_t address);
  const IicDeviceState* Device(uint8_t address) const;
  bool SetPresent(uint8_t address, bool present);
  bool SetWriteProtect(uint8_t address, bool on);
  bool SetReadOnly(uint8_t address, uint8_t reg, bool readOnly);
  bool LoadRegisters(uint8_t address, const uint8_t* bytes, size_t count, uint8_t first = 0);
  bool Poke(uint8_t address, uint8_t reg, uint8_t value);  // no log, ignores protection
  int Peek(uint8_t address, uint8_t reg) const;            // -1 when no such device

  // ---- configuration ----
  void SetBusyPolls(uint32_t polls) { s_->busyPolls = polls; }
  void SetBusyStuck(bool stuck) { s_->busyStuck = stuck ? 1 : 0; }
  void SetLinePortMode(bool on) { s_->linePortMode = on ? 1 : 0; }
  void SetLineCommitStuck(bool stuck) { s_->lineCommitStuck = stuck ? 1 : 0; }

  // ---- observation ----
  std::vector<IicEvent> Events() const;  // oldest first (the last kIicEventEntries)
  std::vector<IicWriteRecord> Writes(int device = -1) const;
  std::vector<IicTransaction> Transactions() const;
  uint32_t ProtocolErrors() const { return s_->protocolErrors; }
  uint32_t TransactionCount() const { return s_->transactionCount; }
  void ClearLogs();

 private:
  void Start(uint8_t addressByte);
  void WriteData(uint8_t byte);
  void ReadData();
  void Stop();
  void Error(uint8_t byte);
  void Log(IicEventKind kind, uint8_t byte, uint8_t flags);
  IicDeviceState* Current();
  // The slot that answers at `address` on the bus, or (configuration) the
  // slot of a device known by that address.
  uint32_t SlotOf(uint8_t address) const;
  uint32_t ConfigSlotOf(uint8_t address) const;
  uint8_t EffectiveAddress(const IicDeviceState& d) const;
  uint32_t LineRead() const;

  IicBusState* s_;
  const ModelClock* clock_;
};

}  // namespace qmcard::model
