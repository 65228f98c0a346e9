// Stand-in of the I2C adapter library with a simulated PLX PEX switch (see
// PlxI2cAaStandIn.h). Built twice: the full library, and with
// QM_PLXI2CAA_WITHOUT_READ a variant that lacks the I2C read entry.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/stubs/plxi2caa/PlxI2cAaStandIn.h"

// Simulates an I2C adapter and, behind it, a PLX switch with register files and a serial EEPROM,
// all held in one State under one mutex. An entry that takes a handle locks, checks it through
// PortOfHandle and then acts. A write is split into a command word and an optional value; Decode
// turns the word into a Target for ReadRegister or WriteRegister. A read command is evaluated
// during the write and its value kept for the read that follows. The qm_plxi2caa entries set up or
// inspect the same state. The internal helpers do not lock: apart from Ready, they rely on the
// caller holding the mutex.
#define QM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Adapter ports, not switch ports. The setter cuts both adapter masks to the same 16 bits.
constexpr int kPorts = 16;
// Matches the 10-bit word field that Decode extracts (0 to 1023), so a decoded word is a valid
// index into a register file.
constexpr uint32_t kWords = 1024;  // 4 KB per register file
// EEPROM addresses are taken modulo this size: four bytes at 0x3FFE touch 0x3FFE, 0x3FFF, 0 and 1.
constexpr uint32_t kEepromBytes = 16 * 1024;
constexpr uint32_t kEepromControl = 0x260;
constexpr uint32_t kEepromData = 0x264;
constexpr uint32_t kFeatureI2c = 0x02;

// What a configured BAR needs to answer sizing writes. With size 0 its own register is not masked.
struct Bar {
  uint64_t size = 0;
  uint32_t flags = 0;
  uint32_t writes = 0;
};

struct State {
  std::mutex mutex;
  uint32_t version = 0;
  uint32_t attached = 0;
  uint32_t inUse = 0;
  std::array<int, kPorts> handleOfPort{};  // 0: not open
  // Not set back by a reset, so a handle from before the reset does not match one given out after
  // it.
  int nextHandle = 1;
  QmAaSwitch sw{};
  // Filled on demand by File; a missing key is a file not touched since the switch was last set.
  std::map<std::pair<int, int>, std::vector<uint32_t>> files;  // (mode, port) -> words
  std::map<std::pair<int, int>, Bar> bars;                     // (port, bar)
  // A read command waiting for its read.
  bool pendingRead = false;
  uint32_t pendingWord = 0;
  // Taken when the command arrives, so a register change between the command and the read does not
  // show in the answer.
  uint32_t pendingValue = 0;
  // The EEPROM behind port 0's registers 0x260 and 0x264.
  QmAaEeprom eeprom{};
  std::vector<uint8_t> eepromBytes = std::vector<uint8_t>(kEepromBytes, 0);
  uint32_t control = 0;  // the bits of 0x260 that keep what was written
  uint32_t data = 0;     // 0x264
  uint32_t busyLeft = 0;
  uint32_t status = 0;   // the status byte of the last status command
  // Command 2 stores nothing while this is false.
  bool writeEnabled = false;
  uint32_t shortWrites = 0;
  std::vector<QmAaTransfer> log;
};

State& S() {
  static State* s = new State;  // lives as long as the process
  return *s;
}

// The caller must hold s.mutex.
void ResetLocked(State& s);

// Set up on the first call of any entry.
State& Ready() {
  State& s = S();
  // The initialiser of a local static runs once, and other threads making their first call wait
  // for it. The lambda gives the mutex back before Ready returns, so the entries can lock it
  // themselves.
  static const bool once = [&s] {
    std::lock_guard<std::mutex> lock(s.mutex);
    ResetLocked(s);
    return true;
  }();
  (void)once;
  return s;
}

// Creates the file zero-filled on first use. The reference survives the adding of other files,
// since map nodes do not move, but not the clear in SetSwitchLocked.
std::vector<uint32_t>& File(State& s, int mode, int port) {
  std::vector<uint32_t>& f = s.files[{mode, port}];
  if (f.empty()) f.assign(kWords, 0);
  return f;
}

// Asked by the bus path before it touches a register; poke and peek do not ask. The range test
// comes first because shifting a 64-bit value by 64 or more is undefined.
bool Exists(const State& s, int mode, int port) {
  if (mode == 0) return port >= 0 && port < 64 && ((s.sw.ports >> port) & 1) != 0;
  return (mode == 1 && port >= 0 && port <= 2) || (mode == 2 && port == 3);
}

// Drops register files, BARs and a waiting read, but leaves EEPROM, handles and log alone. BARs
// therefore have to be configured after the switch.
void SetSwitchLocked(State& s, const QmAaSwitch& config) {
  s.sw = config;
  s.files.clear();
  s.bars.clear();
  s.pendingRead = false;
  for (int p = 0; p < 64; ++p) {
    if (((config.ports >> p) & 1) == 0) continue;
    std::vector<uint32_t>& f = File(s, 0, p);
    // Vendor in the lower half, device in the upper: chip type 0x8518 gives 0x851810B5.
    f[0] = 0x10B5u | static_cast<uint32_t>(config.chipType) << 16;
    f[2] = config.revision;
    // Word 3 is offset 0x0C, whose bits 16 to 23 are the header type, so port 0 reads 0x00010000.
    f[3] = (p == 0 ? 1u : 0u) << 16;
    const uint32_t id = 0x10B5u | static_cast<uint32_t>(config.chipType) << 16;
    if (config.idPlace == 0) {
      f[0xE0 / 4] = id;
      f[0xE4 / 4] = config.revision;
    } else if (config.idPlace == 1) {
      f[0x958 / 4] = id;
      f[0x95C / 4] = config.revision;
    }
  }
}

void ResetLocked(State& s) {
  s.version = 0x05000500;
  s.attached = 1;
  s.inUse = 0;
  s.handleOfPort.fill(0);
  // Present, bit 17 clear, override kept, status not busy, two busy polls: the first two control
  // reads after a command show bit 18 and the third does not.
  s.eeprom = QmAaEeprom{1, 0, 1, 0, 2};
  std::fill(s.eepromBytes.begin(), s.eepromBytes.end(), 0);
  s.control = 0;
  s.data = 0;
  s.busyLeft = 0;
  s.status = 0;
  s.writeEnabled = false;
  s.shortWrites = 0;
  s.log.clear();
  SetSwitchLocked(s, QmAaSwitch{0x38, 0x8518, 0xAA, 18, 0, 0, 0x1F});
}

int PortOfHandle(const State& s, int handle) {
  for (int p = 0; p < kPorts; ++p) {
    // The test for a positive handle keeps 0, the mark of a closed slot, from matching the first
    // closed port.
    if (handle > 0 && s.handleOfPort[p] == handle) return p;
  }
  return -1;
}

void Log(State& s, uint8_t kind, uint16_t slave, int flags, uint16_t asked, uint16_t done, const uint8_t* bytes) {
  QmAaTransfer t{};
  t.kind = kind;
  t.slave = slave;
  t.flags = flags;
  t.asked = asked;
  t.done = done;
  // At most 8 bytes are kept, so a longer transfer is logged with its full count but cut contents.
  if (bytes != nullptr) std::memcpy(t.bytes, bytes, std::min<size_t>(done, sizeof(t.bytes)));
  s.log.push_back(t);
}

// ---- the EEPROM ----

uint32_t EepromWord(const State& s, uint32_t e) {
  uint32_t v = 0;
  // Lowest address is the lowest byte: 11 22 33 44 (hex) in memory gives 0x44332211.
  for (int i = 3; i >= 0; --i) v = v << 8 | s.eepromBytes[(e + static_cast<uint32_t>(i)) % kEepromBytes];
  return v;
}

void EepromCommand(State& s, uint32_t written) {
  // Bits that keep what was written: the address width (22-23) and, where the
  // chip has it, the override (21).
  const uint32_t kept = (3u << 22) | (s.eeprom.keepsOverride ? 1u << 21 : 0);
  // Command and address bits are not kept, so a later control read does not show them.
  s.control = written & kept;
  const uint32_t command = (written >> 13) & 7;
  // The 13-bit field counts 32-bit words: 0x10 addresses byte 0x40. Bit 20 supplies address bit
  // 15, which the modulo of the 16 KB array removes again.
  const uint32_t e = ((written & 0x1FFF) << 2) | ((written >> 20) & 1) << 15;
  switch (command) {
    case 3:
      s.data = s.eeprom.present ? EepromWord(s, e) : 0xFFFFFFFFu;  // no EEPROM: the line floats high
      break;
    case 2:
      if (s.eeprom.present && s.writeEnabled) {
        for (uint32_t i = 0; i < 4; ++i) s.eepromBytes[(e + i) % kEepromBytes] = static_cast<uint8_t>(s.data >> (8 * i));
      }
      // A write uses up the enable, so each 4-byte write needs its own command 6.
      s.writeEnabled = false;
      break;
    case 6:
      s.writeEnabled = s.eeprom.present != 0;
      break;
    case 4:
      s.writeEnabled = false;
      break;
    case 5:
      // Bit 0 is busy, bit 1 the write enable. The value is a snapshot: control reads show it
      // until the next status command or a new EEPROM setup.
      s.status = (s.eeprom.statusBusy ? 1u : 0u) | (s.writeEnabled ? 2u : 0u);
      break;
    default:
      return;  // no command: nothing to wait for
  }
  // The command has already taken effect here; the busy time is only played to the polling caller.
  s.busyLeft = s.eeprom.busyPolls;
}

// Reading has a side effect: while busyLeft is above 0, each call reports bit 18 and counts down
// by one.
uint32_t EepromControl(State& s) {
  uint32_t v = s.control | (s.eeprom.present ? 1u << 16 : 0) | (s.eeprom.bit17 ? 1u << 17 : 0) | s.status << 24;
  if (s.busyLeft > 0) {
    v |= 1u << 18;
    --s.busyLeft;
  }
  return v;
}

// ---- the switch's registers ----

struct Target {
  int mode;
  int port;
  uint32_t word;
};

// With modeBit 18 the port field is 3 bits wide, so 0x04008098 means mode 0, port 1, word 0x98
// (offset 0x260). modeBit has to be above 15 to leave room for a port. The byte enables are not
// looked at.
Target Decode(const State& s, uint32_t commandWord) {
  const uint32_t modeBit = s.sw.modeBit;
  Target t;
  t.word = commandWord & 0x3FF;
  t.mode = static_cast<int>((commandWord >> modeBit) & 3);
  t.port = static_cast<int>((commandWord >> 15) & ((1u << (modeBit - 15)) - 1));
  return t;
}

bool IsBar(const Target& t) { return t.mode == 0 && t.word >= 4 && t.word <= 9; }

// The EEPROM registers are answered from State before the register file is consulted, so a value
// poked at 0x260 or 0x264 of port 0 is not what the bus reads.
uint32_t ReadRegister(State& s, const Target& t) {
  if (!Exists(s, t.mode, t.port)) return 0xFFFFFFFFu;
  if (t.mode == 0 && t.port == 0 && t.word == kEepromControl / 4) return EepromControl(s);
  if (t.mode == 0 && t.port == 0 && t.word == kEepromData / 4) return s.data;
  return File(s, t.mode, t.port)[t.word];
}

void WriteRegister(State& s, const Target& t, uint32_t value) {
  // The write is dropped, yet c_aa_i2c_write still reports its bytes as moved.
  if (!Exists(s, t.mode, t.port)) return;
  if (t.mode == 0 && t.port == 0 && t.word == kEepromControl / 4) return EepromCommand(s, value);
  if (t.mode == 0 && t.port == 0 && t.word == kEepromData / 4) {
    s.data = value;
    return;
  }
  if (IsBar(t)) {
    const int bar = static_cast<int>(t.word) - 4;
    // The register of a BAR, or the upper half of the 64-bit BAR below it.
    auto own = s.bars.find({t.port, bar});
    auto lower = s.bars.find({t.port, bar - 1});
    if (own != s.bars.end() && own->second.size != 0) {
      // Address bits below the size read back as 0: for size 0x10000, writing 0xFFFFFFFF leaves
      // 0xFFFF0000 plus the flags, from which software works out the size. From 4 GB up the lower
      // mask is 0.
      const uint32_t sizeMask = static_cast<uint32_t>(~(own->second.size - 1));
      // An I/O BAR has two low flag bits, a memory BAR four.
      const uint32_t flagBits = (own->second.flags & 1) != 0 ? 3u : 0xFu;
      File(s, 0, t.port)[t.word] = (value & sizeMask & ~flagBits) | own->second.flags;
      ++own->second.writes;
      return;
    }
    if (lower != s.bars.end() && (lower->second.flags & 4) != 0) {
      // The same mask for the upper half: 4 GB keeps all 32 bits, 8 GB clears bit 0.
      File(s, 0, t.port)[t.word] = value & static_cast<uint32_t>(~(lower->second.size - 1) >> 32);
      ++lower->second.writes;
      return;
    }
  }
  File(s, t.mode, t.port)[t.word] = value;
}

uint32_t BigEndian(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace

// ------------------------------------------------------------ adapter entries

QM_EXPORT uint32_t c_version() {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.version;
}

// Returns the number attached even when it exceeds count, so a caller can pass null to learn how
// much room it needs.
QM_EXPORT int c_aa_find_devices(int count, uint16_t* devices) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  int found = 0;
  for (int p = 0; p < kPorts; ++p) {
    if (((s.attached >> p) & 1) == 0) continue;
    if (devices != nullptr && found < count) {
      devices[found] = static_cast<uint16_t>(p | (((s.inUse >> p) & 1) != 0 ? 0x8000 : 0));
    }
    ++found;
  }
  return found;
}

QM_EXPORT int c_aa_open(int port) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  // -2 means no such adapter; -3 below means in use elsewhere or already open here.
  if (port < 0 || port >= kPorts || ((s.attached >> port) & 1) == 0) return -2;
  if (((s.inUse >> port) & 1) != 0 || s.handleOfPort[port] != 0) return -3;
  s.handleOfPort[port] = s.nextHandle++;
  return s.handleOfPort[port];
}

QM_EXPORT int c_aa_close(int handle) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  const int port = PortOfHandle(s, handle);
  if (port < 0) return -1;
  s.handleOfPort[port] = 0;
  return 1;
}

QM_EXPORT int c_aa_version(int handle, QmAaVersion* version) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (PortOfHandle(s, handle) < 0 || version == nullptr) return -1;
  *version = QmAaVersion{static_cast<uint16_t>(s.version & 0xFFFF), 0x0300, 0x0150, 0x0500, 0x0300,
                         static_cast<uint16_t>(s.version >> 16)};
  return 0;
}

QM_EXPORT int c_aa_features(int handle) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  return PortOfHandle(s, handle) < 0 ? -1 : static_cast<int>(kFeatureI2c);
}

QM_EXPORT int c_aa_target_power(int handle, uint8_t mask) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  return PortOfHandle(s, handle) < 0 ? -1 : mask;
}

QM_EXPORT int c_aa_i2c_slave_disable(int handle) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  return PortOfHandle(s, handle) < 0 ? -1 : 0;
}

QM_EXPORT int c_aa_i2c_bitrate(int handle, int khz) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  return PortOfHandle(s, handle) < 0 ? -1 : khz;
}

QM_EXPORT int c_aa_i2c_write(int handle, uint16_t slave, int flags, uint16_t count, const uint8_t* data) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (PortOfHandle(s, handle) < 0) return -1;
  uint16_t done = 0;
  if (slave == s.sw.slaveAddress && data != nullptr) {
    done = count;
    // Shortening an 8-byte write to 7 also keeps it from running, since the commands below need
    // their exact length.
    if (s.shortWrites > 0 && done > 0) {
      --s.shortWrites;
      --done;
    }
  }
  Log(s, 1, slave, flags, count, done, data);
  if (done == 0) return 0;
  // A write that reaches the switch discards an answer not yet read.
  s.pendingRead = false;
  if (done < 4) return done;
  const uint32_t word = BigEndian(data);
  const uint32_t command = (word >> 24) & 0xF;
  if (command == 4 && done == 4) {
    s.pendingRead = true;
    s.pendingValue = ReadRegister(s, Decode(s, word));
    s.pendingWord = word;
  } else if (command == 3 && done == 8) {
    WriteRegister(s, Decode(s, word), BigEndian(data + 4));
  }
  return done;
}

#ifndef QM_PLXI2CAA_WITHOUT_READ
QM_EXPORT int c_aa_i2c_read(int handle, uint16_t slave, int flags, uint16_t count, uint8_t* data) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (PortOfHandle(s, handle) < 0) return -1;
  uint16_t done = 0;
  if (slave == s.sw.slaveAddress && data != nullptr) {
    for (uint16_t i = 0; i < count; ++i) {
      // The value fills the first four bytes, highest first; further bytes, or a read with no
      // command before it, give 0xFF.
      data[i] = s.pendingRead && i < 4 ? static_cast<uint8_t>(s.pendingValue >> (24 - 8 * i)) : 0xFF;
    }
    done = count;
  }
  // One read uses up the answer, even a read sent to another slave address.
  s.pendingRead = false;
  Log(s, 2, slave, flags, count, done, data);
  return done;
}
#endif

QM_EXPORT int c_aa_i2c_free_bus(int handle) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (PortOfHandle(s, handle) < 0) return -1;
  s.pendingRead = false;
  Log(s, 3, 0, 0, 0, 0, nullptr);
  return 0;
}

// ------------------------------------------------------------ configuration for tests

QM_EXPORT void qm_plxi2caa_reset() {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  ResetLocked(s);
}

QM_EXPORT void qm_plxi2caa_set_version(uint32_t word) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.version = word;
}

// Handles already open on a detached port keep working, as the handle check does not look at these
// masks.
QM_EXPORT void qm_plxi2caa_set_adapters(uint32_t attached, uint32_t inUse) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.attached = attached & 0xFFFF;
  s.inUse = inUse & 0xFFFF;
}

QM_EXPORT void qm_plxi2caa_set_switch(const QmAaSwitch* config) {
  if (config == nullptr) return;
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetSwitchLocked(s, *config);
}

QM_EXPORT void qm_plxi2caa_poke(int mode, int port, uint32_t offset, uint32_t value) {
  if (mode < 0 || mode > 3 || port < 0 || port > 63) return;
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Goes straight to the file, past the BAR masks and the EEPROM. Offsets round down to a word and
  // wrap at 4 KB: 0x1004 is word 1.
  File(s, mode, port)[(offset / 4) % kWords] = value;
}

QM_EXPORT uint32_t qm_plxi2caa_peek(int mode, int port, uint32_t offset) {
  if (mode < 0 || mode > 3 || port < 0 || port > 63) return 0xFFFFFFFFu;
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  return File(s, mode, port)[(offset / 4) % kWords];
}

QM_EXPORT void qm_plxi2caa_set_bar(int port, int bar, uint64_t size, uint32_t flags) {
  if (port < 0 || port > 63 || bar < 0 || bar > 5) return;
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Setting a BAR again restarts its write count at 0.
  s.bars[{port, bar}] = Bar{size, flags & 0xF, 0};
  std::vector<uint32_t>& f = File(s, 0, port);
  f[4 + bar] = flags & 0xF;
  if ((flags & 4) != 0 && bar < 5) f[5 + bar] = 0;
}

QM_EXPORT uint32_t qm_plxi2caa_bar_writes(int port, int bar) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.bars.find({port, bar});
  return it == s.bars.end() ? 0 : it->second.writes;
}

// The stored bytes, the data register and the write enable stay as they were.
QM_EXPORT void qm_plxi2caa_set_eeprom(const QmAaEeprom* config) {
  if (config == nullptr) return;
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.eeprom = *config;
  s.busyLeft = 0;
  s.status = 0;
}

QM_EXPORT void qm_plxi2caa_eeprom_bytes(uint32_t offset, void* out, size_t bytes) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (size_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(out)[i] = s.eepromBytes[(offset + i) % kEepromBytes];
}

QM_EXPORT void qm_plxi2caa_set_eeprom_bytes(uint32_t offset, const void* in, size_t bytes) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (size_t i = 0; i < bytes; ++i) s.eepromBytes[(offset + i) % kEepromBytes] = static_cast<const uint8_t*>(in)[i];
}

// Used up only by non-empty writes to the switch's own address.
QM_EXPORT void qm_plxi2caa_short_writes(uint32_t count) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.shortWrites = count;
}

QM_EXPORT int qm_plxi2caa_open_handles() {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(std::count_if(s.handleOfPort.begin(), s.handleOfPort.end(), [](int h) { return h != 0; }));
}

QM_EXPORT size_t qm_plxi2caa_log_size() {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.log.size();
}

QM_EXPORT int qm_plxi2caa_log_entry(size_t index, QmAaTransfer* out) {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (index >= s.log.size() || out == nullptr) return 0;
  *out = s.log[index];
  return 1;
}

QM_EXPORT void qm_plxi2caa_clear_log() {
  State& s = Ready();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.log.clear();
}
