// PLX API layer: the I2C path (see PlxApi.h). The chip's registers are read
// and written with 4-byte command words through an I2C adapter, whose
// library is loaded by name at its first use.
#include <array>
#include <bitset>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/Library.h"
#include "sdk/hardware/PlxApi.h"
#include "sdk/hardware/PlxApiInternal.h"

namespace {

// ------------------------------------------------------------ the adapter library

enum Entry : int {
  kFindDevices,
  kOpen,
  kClose,
  kVersion,
  kFeatures,
  kTargetPower,
  kSlaveDisable,
  kBitrate,
  kI2cWrite,
  kI2cRead,
  kFreeBus,
  kEntryCount,
};

// Indexed by Entry, so the names stand in the order of the enumerators. A name added or moved here
// without the same change there would make Get hand out the address of a different function.
const char* const kEntryNames[kEntryCount] = {
    "c_aa_find_devices", "c_aa_open",    "c_aa_close",          "c_aa_version",
    "c_aa_features",     "c_aa_target_power", "c_aa_i2c_slave_disable", "c_aa_i2c_bitrate",
    "c_aa_i2c_write",    "c_aa_i2c_read", "c_aa_i2c_free_bus",
};

// Compared with both halves of the library's version word. The low half must be at least this and
// the high half at most this: 0x05000510 passes, 0x06000600 is refused because its high half is
// above 0x0500.
constexpr uint32_t kLibraryVersion = 0x0500;

// The adapter's version record as its library fills it.
struct AaVersion {
  uint16_t software, firmware, hardware, swRequiredByFw, fwRequiredBySw, apiRequiredBySw;
};
// The library writes this record through a bare pointer, so its size and field order are part of
// the call's contract. Padding or a new field would stop the build here.
static_assert(sizeof(AaVersion) == 12);

// Holds the one loaded copy of the adapter library and a cache of its entry addresses. The state,
// the module and both arrays change under mutex_, so threads that make the first call together
// load the library once.
class AdapterLibrary {
 public:
  static AdapterLibrary& Instance() {
    static AdapterLibrary* library = new AdapterLibrary;  // lives as long as the process
    return *library;
  }

  // The entry's address in *entry, or the library's status.
  int Get(Entry e, FARPROC* entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refusal is remembered, so a library of the wrong version is not loaded again at each call.
    // A library that could not be loaded leaves the state at kUnloaded, and the next call tries
    // again.
    if (state_ == kRefused) return PLX_AA_VERSION_REFUSED;
    if (state_ == kUnloaded) {
      HMODULE module = LoadLibrary("PlxI2cAa.dll");
      if (module == nullptr) return PLX_AA_NOT_LOADED;
      auto version = reinterpret_cast<uint32_t (*)()>(GetProcAddress(module, "c_version"));
      // A library without c_version counts as version 0, which the test below turns down.
      const uint32_t word = version != nullptr ? version() : 0;
      if (version == nullptr || (word & 0xFFFF) < kLibraryVersion || (word >> 16) > kLibraryVersion) {
        FreeLibrary(module);
        state_ = kRefused;
        return PLX_AA_VERSION_REFUSED;
      }
      module_ = module;
      state_ = kLoaded;
    }
    // A failed lookup is remembered as well: looked_ tells "not asked yet" from "asked, and
    // absent", which a null address alone could not.
    if (!looked_[e]) {
      entries_[e] = GetProcAddress(module_, kEntryNames[e]);
      looked_[e] = true;
    }
    if (entries_[e] == nullptr) return PLX_AA_ENTRY_MISSING;
    *entry = entries_[e];
    return 0;
  }

  // Puts the object back to its first state, a remembered refusal included, so the next Get loads
  // the library afresh. Addresses handed out before are dead after FreeLibrary, so no adapter call
  // may be running in another thread.
  void Unload() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
    state_ = kUnloaded;
    looked_.fill(false);
    entries_.fill(nullptr);
  }

 private:
  enum State { kUnloaded, kLoaded, kRefused };
  std::mutex mutex_;
  State state_ = kUnloaded;
  HMODULE module_ = nullptr;
  std::array<bool, kEntryCount> looked_{};
  std::array<FARPROC, kEntryCount> entries_{};
};

// Calls an entry with the caller's arguments, or answers the library's status.
template <class Fn, class... Args>
int Call(Entry e, Args... args) {
  // The lookup is done under the library's mutex, the call itself outside it, so a slow transfer
  // on one port does not hold up calls for another. Fn has to be spelled out by the caller,
  // because the address carries no type and a wrong signature would go unnoticed.
  FARPROC entry = nullptr;
  const int status = AdapterLibrary::Instance().Get(e, &entry);
  if (status != 0) return status;
  return reinterpret_cast<Fn*>(entry)(args...);
}

int AaVersionOf(int handle, AaVersion* version) {
  return Call<int(int, AaVersion*)>(kVersion, handle, version);
}
int AaFeatures(int handle) { return Call<int(int)>(kFeatures, handle); }
int AaTargetPower(int handle, uint8_t mask) { return Call<int(int, uint8_t)>(kTargetPower, handle, mask); }
int AaSlaveDisable(int handle) { return Call<int(int)>(kSlaveDisable, handle); }
int AaBitrate(int handle, int khz) { return Call<int(int, int)>(kBitrate, handle, khz); }
int AaFreeBus(int handle) { return Call<int(int)>(kFreeBus, handle); }

}  // namespace

int PlxAa_FindDevices(int count, uint16_t* devices) {
  return Call<int(int, uint16_t*)>(kFindDevices, count, devices);
}
int PlxAa_Open(int port) { return Call<int(int)>(kOpen, port); }
int PlxAa_Close(int handle) { return Call<int(int)>(kClose, handle); }
int PlxAa_I2cWrite(int handle, uint16_t slave, int flags, uint16_t count, const uint8_t* data) {
  return Call<int(int, uint16_t, int, uint16_t, const uint8_t*)>(kI2cWrite, handle, slave, flags, count, data);
}
int PlxAa_I2cRead(int handle, uint16_t slave, int flags, uint16_t count, uint8_t* data) {
  return Call<int(int, uint16_t, int, uint16_t, uint8_t*)>(kI2cRead, handle, slave, flags, count, data);
}
void PlxAa_UnloadForTesting() { AdapterLibrary::Instance().Unload(); }

namespace {

// ------------------------------------------------------------ the port table

// One entry per adapter port, shared by the process. The table is made once
// (thread-safe) and its critical sections live as long as the process; the
// handle and use count change under the table's mutex, so a port that one
// thread closes while another opens it is never left half set up.
struct PortEntry {
  // Held from the command write to the end of the answer's read, so that no other thread's
  // transfer falls between the two.
  CRITICAL_SECTION transfer;  // around each register transfer
  // 0 while the port is closed. It is nonzero exactly while useCount is above 0.
  int handle = 0;
  int useCount = 0;
  // 0xFF means nothing learnt yet. Both cached ports are cleared when the adapter is opened anew,
  // as another chip may be attached by then.
  uint8_t cachedUpstreamPort = 0xFF;  // learnt by a find
  uint8_t cachedNtPort = 0xFF;
};

struct PortTable {
  PortTable() {
    for (PortEntry& p : ports) InitializeCriticalSection(&p.transfer);
  }
  std::mutex mutex;
  std::array<PortEntry, PLX_I2C_ADAPTER_PORTS> ports;
};

PortTable& Ports() {
  static PortTable* table = new PortTable;  // lives as long as the process
  return *table;
}

constexpr uint32_t kDefaultBitRateKhz = 100;

// Opens the adapter port for its first user and counts further users on the same handle. Each
// success must be matched by one ClosePort. The bit rate counts only at the first open: with the
// port open at 400, a second open asking for 100 shares it at 400.
PLX_STATUS OpenPort(int port, uint32_t bitRateKhz) {
  if (port < 0 || port >= PLX_I2C_ADAPTER_PORTS) return ApiFailed;
  PortTable& t = Ports();
  std::lock_guard<std::mutex> lock(t.mutex);
  PortEntry& p = t.ports[static_cast<size_t>(port)];
  if (p.handle == 0) {
    const int handle = PlxAa_Open(port);
    if (handle <= 0) return ApiFailed;
    AaTargetPower(handle, 0);
    AaSlaveDisable(handle);
    AaBitrate(handle, static_cast<int>(bitRateKhz != 0 ? bitRateKhz : kDefaultBitRateKhz));
    // The handle is stored after the setup calls, and the table's mutex is held throughout, so no
    // other thread gets a handle whose power, slave mode and bit rate have not been set yet.
    p.handle = handle;
    p.cachedUpstreamPort = 0xFF;
    p.cachedNtPort = 0xFF;
  }
  ++p.useCount;
  return ApiSuccess;
}

// Gives back one use; the last one closes the adapter. A close without an open is answered with
// ApiInvalidHandle and does not take the count below 0.
PLX_STATUS ClosePort(int port) {
  if (port < 0 || port >= PLX_I2C_ADAPTER_PORTS) return ApiInvalidHandle;
  PortTable& t = Ports();
  std::lock_guard<std::mutex> lock(t.mutex);
  PortEntry& p = t.ports[static_cast<size_t>(port)];
  if (p.useCount < 1) return ApiInvalidHandle;
  if (--p.useCount > 0) return ApiSuccess;
  const int closed = PlxAa_Close(p.handle);
  // Cleared whether or not the library reports a closed handle, so the next OpenPort starts over
  // and does not reuse a stale one.
  p.handle = 0;
  return closed > 0 ? ApiSuccess : ApiInvalidHandle;
}

// Answers 0 for a closed port as well as for a number out of range. The mutex is released on
// return, before a caller enters the port's transfer section, so the two locks are not held
// together.
int HandleOf(int port) {
  PortTable& t = Ports();
  std::lock_guard<std::mutex> lock(t.mutex);
  return port >= 0 && port < PLX_I2C_ADAPTER_PORTS ? t.ports[static_cast<size_t>(port)].handle : 0;
}

// ------------------------------------------------------------ keys and chips

uint8_t PortByte(const PlxDeviceKey& k) { return k.I2cData[0]; }
// Used in the command word for the 4 KB just below the special block, where the offset does not
// give the port number.
uint8_t AlternatePort(const PlxDeviceKey& k) { return k.I2cData[2]; }
// The key's I2cData is a byte array, so words go in and out by memcpy, which has no alignment or
// aliasing demands. Byte 0 is the port, byte 2 the alternate port, bytes 4 to 7 the bit rate in
// kHz and bytes 8 to 11 the non-transparent flag.
uint32_t KeyWord(const PlxDeviceKey& k, size_t at) {
  uint32_t v;
  std::memcpy(&v, k.I2cData + at, 4);
  return v;
}
void SetKeyWord(PlxDeviceKey* k, size_t at, uint32_t v) { std::memcpy(k->I2cData + at, &v, 4); }
constexpr size_t kBitRateAt = 4;
constexpr size_t kNtFlagAt = 8;
bool NtMode(const PlxDeviceKey& k) { return KeyWord(k, kNtFlagAt) != 0; }

// The families differ in where the mode field of a command word starts and in where the special
// block lies. A chip not listed in FamilyOf, or a key whose chip is still 0, is treated as kOther.
enum class Family { kPex85, kPex86Large, kOther };

Family FamilyOf(uint16_t chip) {
  switch (chip) {
    case 0x8508: case 0x8512: case 0x8516: case 0x8517: case 0x8518: case 0x8524: case 0x8532:
      return Family::kPex85;
    case 0x8625: case 0x8636: case 0x8649: case 0x8664: case 0x8680: case 0x8696:
      return Family::kPex86Large;
    default:
      return Family::kOther;
  }
}

// The port number starts at bit 15 and the mode just above it, so the families leave 3, 5 and 4
// bits for the port, in the order of the tests here.
uint32_t ModeBit(Family f) { return f == Family::kPex85 ? 18 : f == Family::kPex86Large ? 20 : 19; }
uint32_t SpecialBlock(Family f) { return f == Family::kPex86Large ? 0x3F000 : 0x11000; }

}  // namespace

// Builds the word that selects a register. For a chip of the kOther family, port byte 2,
// configuration offset 0x34 and command 4: r is 0x2034, the port is 2 and the register index is
// 0x0D, which gives 0x04013C0D. RegisterRead passes command 4, RegisterWrite command 3.
uint32_t PlxI2cCommandWord(const PlxDeviceKey& key, uint32_t offset, bool configuration, uint32_t command) {
  const Family family = FamilyOf(key.PlxChip);
  const uint32_t special = SpecialBlock(family);
  const uint8_t portByte = PortByte(key);
  uint32_t mode = 0, port = 0, r = offset;
  // Tested first, so an offset inside the special block takes this form whatever port the key
  // names. Offset 0x11050 on a chip of the kOther family gives mode 1, port 0 and index 0x14; the
  // address bits above 11 drop out.
  if (portByte == PLX_I2C_PORT_SPECIAL || (offset >= special && offset < special + 0x1000)) {
    mode = 1;
    port = 0;
  } else if (NtMode(key) && portByte == PLX_I2C_PORT_NT_LINK) {
    mode = family == Family::kPex86Large ? 2 : 1;
    port = family == Family::kPex86Large ? 3 : 1;
  } else if (portByte == PLX_I2C_PORT_NT_VIRTUAL) {
    mode = 1;
    port = 2;
  } else {
    // Configuration offsets are relative to the key's port, with 4 KB for each port. Plain offsets
    // are taken as they are, so they name their port themselves in bits 12 to 16.
    if (configuration) r = offset + 4096u * portByte;
    // Within the first 4 KB the port stays 0. Just below the special block, 0x10000 to 0x10FFF for
    // chips outside the large family, the number comes from the key and not from the address.
    if (r > 4095) port = (r >= special - 0x1000 && r < special) ? AlternatePort(key) : (r >> 12) & 0x1F;
  }
  return (command & 0xF) << 24 | mode << ModeBit(family) | (port & 0x1F) << 15 | 0xFu << 10 | ((r >> 2) & 0x3FF);
}

// Answers -1 for a number out of range, so that it differs from a valid port without users.
int PlxI2cPortUseCount(int port) {
  PortTable& t = Ports();
  std::lock_guard<std::mutex> lock(t.mutex);
  return port >= 0 && port < PLX_I2C_ADAPTER_PORTS ? t.ports[static_cast<size_t>(port)].useCount : -1;
}

namespace {

// Feeds one word into the CRC, highest bit first. The polynomial is applied when the bit shifted
// out differs from the incoming one; when they agree the step is a plain shift.
uint32_t CrcStep(uint32_t crc, uint32_t word) {
  for (int bit = 31; bit >= 0; --bit) {
    const uint32_t out = crc >> 31;
    const uint32_t in = (word >> bit) & 1;
    crc <<= 1;
    if (out != in) crc ^= 0xDB710641u;
  }
  return crc;
}

}  // namespace

// Starts from all ones and does not invert the result, so a count of 0 gives 0xFFFFFFFF. EepromCrc
// does the same with words it reads from the chip, and the two must stay in step.
uint32_t PlxEepromCrc(const uint32_t* words, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) crc = CrcStep(crc, words[i]);
  return crc;
}

namespace {

// ------------------------------------------------------------ register access

int PortOf(const PlxDeviceObject* d) { return d->Key.ApiIndex; }

// Two registers, 0x110F8 and 0x110FC, are kept off the bus for this family: a read answers 0 and a
// write is dropped, both with ApiSuccess.
bool IsPex85SpecialHole(const PlxDeviceKey& key, uint32_t offset) {
  return FamilyOf(key.PlxChip) == Family::kPex85 &&
         (offset == SpecialBlock(Family::kPex85) + 0xF8 || offset == SpecialBlock(Family::kPex85) + 0xFC);
}

// Command words and register values travel highest byte first: 0x04013C0D is sent as 04 01 3C 0D.
void PutBigEndian(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

bool PortValid(int port) { return port >= 0 && port < PLX_I2C_ADAPTER_PORTS; }

// Reads one register in two steps: the command word is written, then four bytes are read. The
// result is 0 on failure too, so a caller that must tell a failed read from a register holding 0
// has to look at *status.
uint32_t RegisterRead(PlxDeviceObject* d, uint32_t offset, bool configuration, PLX_STATUS* status) {
  if (offset % 4 != 0) {
    *status = ApiInvalidOffset;
    return 0;
  }
  *status = ApiSuccess;
  if (IsPex85SpecialHole(d->Key, offset)) return 0;
  const int port = PortOf(d);
  if (!PortValid(port)) {
    *status = ApiFailed;
    return 0;
  }
  const int handle = HandleOf(port);
  uint8_t command[4];
  PutBigEndian(command, PlxI2cCommandWord(d->Key, offset, configuration, 4));
  uint8_t answer[4] = {};
  int read = 0;
  {
    qmwin::CriticalSectionLock lock(&Ports().ports[static_cast<size_t>(port)].transfer);
    // No stop condition is sent after the command, so the bus stays claimed and the read below
    // continues the same transaction.
    const int written = PlxAa_I2cWrite(handle, d->Key.DeviceNumber, PLX_AA_I2C_NO_STOP, 4, command);
    if (written == 4) {
      read = PlxAa_I2cRead(handle, d->Key.DeviceNumber, 0, 4, answer);
    } else {
      // After a short write no read follows that would end the transaction, so the bus is released
      // here; otherwise it could stay held for the next transfer.
      AaFreeBus(handle);
    }
  }
  if (read != 4) {
    *status = ApiFailed;
    return 0;
  }
  return static_cast<uint32_t>(answer[0]) << 24 | static_cast<uint32_t>(answer[1]) << 16 |
         static_cast<uint32_t>(answer[2]) << 8 | answer[3];
}

// Command word and value go out as one transfer of 8 bytes, ended by a stop. Anything short of 8
// counts as a failure.
PLX_STATUS RegisterWrite(PlxDeviceObject* d, uint32_t offset, uint32_t value, bool configuration) {
  if (offset % 4 != 0) return ApiInvalidOffset;
  if (IsPex85SpecialHole(d->Key, offset)) return ApiSuccess;
  const int port = PortOf(d);
  if (!PortValid(port)) return ApiFailed;
  const int handle = HandleOf(port);
  uint8_t bytes[8];
  PutBigEndian(bytes, PlxI2cCommandWord(d->Key, offset, configuration, 3));
  PutBigEndian(bytes + 4, value);
  qmwin::CriticalSectionLock lock(&Ports().ports[static_cast<size_t>(port)].transfer);
  return PlxAa_I2cWrite(handle, d->Key.DeviceNumber, 0, 8, bytes) == 8 ? ApiSuccess : ApiFailed;
}

// Reads relative to the key's port. Without a status argument a failure looks like a register
// holding 0.
uint32_t ConfigRead(PlxDeviceObject* d, uint32_t offset, PLX_STATUS* status = nullptr) {
  PLX_STATUS s = ApiSuccess;
  const uint32_t v = RegisterRead(d, offset, true, &s);
  if (status != nullptr) *status = s;
  return v;
}

constexpr uint16_t kPlxVendor = 0x10B5;

bool HoldsVendor(uint32_t word, PLX_STATUS s) { return s == ApiSuccess && (word & 0xFFFF) == kPlxVendor; }

// Chips whose hard-wired ID word at 0x958 does not name them.
bool IdWordUnreliable(uint16_t chip) {
  switch (chip) {
    case 0x8612: case 0x8616: case 0x8624: case 0x8632: case 0x8647: case 0x8648:
      return true;
    default:
      return false;
  }
}

// The chip type and revision into the key.
void DetectChip(PlxDeviceObject* d) {
  PLX_STATUS s = ApiSuccess;
  uint32_t word = ConfigRead(d, 0xE0, &s);
  if (HoldsVendor(word, s)) {
    d->Key.PlxChip = static_cast<uint16_t>(word >> 16);
    d->Key.PlxRevision = static_cast<uint8_t>(ConfigRead(d, 0xE4));
    return;
  }
  word = ConfigRead(d, 0x958, &s);
  if (HoldsVendor(word, s) && !IdWordUnreliable(static_cast<uint16_t>(word >> 16))) {
    d->Key.PlxChip = static_cast<uint16_t>(word >> 16);
    d->Key.PlxRevision = static_cast<uint8_t>(ConfigRead(d, 0x95C));
    return;
  }
  d->Key.PlxChip = d->Key.DeviceId;
  d->Key.PlxRevision = static_cast<uint8_t>(ConfigRead(d, 0x08));
}

// The configuration offset of the capability `id`, or 0. The walk ends at a
// pointer of 0 or 0xFF, at a pointer seen before, or after 48 entries.
uint32_t FindCapability(PlxDeviceObject* d, uint8_t id, PLX_STATUS* status) {
  *status = ApiSuccess;
  // A failed read and a missing capability both return 0; the status tells them apart.
  uint32_t pointer = ConfigRead(d, 0x34, status) & 0xFF;
  std::bitset<256> seen;
  for (int entries = 0; *status == ApiSuccess && pointer != 0 && pointer != 0xFF && entries < 48; ++entries) {
    // The low two bits of a capability pointer are reserved, so they are cleared before the
    // pointer serves as an offset. Without this RegisterRead would refuse it as unaligned.
    pointer &= 0xFC;
    if (seen[pointer]) break;
    seen[pointer] = true;
    const uint32_t header = ConfigRead(d, pointer, status);
    if (*status != ApiSuccess) break;
    if ((header & 0xFF) == id) return pointer;
    // The ID is in the lowest byte of the header and the next pointer in the byte above. A header
    // of 0x6801 is capability 0x01, followed by the one at 0x68.
    pointer = (header >> 8) & 0xFF;
  }
  return 0;
}

constexpr uint8_t kPciExpressCapability = 0x10;

// Fills the properties from the PCI Express capability. A port type of 0xFF marks them as unknown;
// a device without the capability is a success with bNonPcieDevice set, while a failed read
// returns its status.
PLX_STATUS PortProperties(PlxDeviceObject* d, PlxPortProperties* p) {
  std::memset(p, 0, sizeof(*p));
  PLX_STATUS s = ApiSuccess;
  const uint32_t cap = FindCapability(d, kPciExpressCapability, &s);
  if (s != ApiSuccess) {
    p->PortType = 0xFF;
    return s;
  }
  if (cap == 0) {
    p->PortType = 0xFF;
    p->bNonPcieDevice = 1;
    return ApiSuccess;
  }
  const uint32_t capability = ConfigRead(d, cap, &s);
  // Each read is made only if the one before succeeded, so s keeps the first failure and is not
  // overwritten by a later success.
  const uint32_t control = s == ApiSuccess ? ConfigRead(d, cap + 0x08, &s) : 0;
  const uint32_t link = s == ApiSuccess ? ConfigRead(d, cap + 0x0C, &s) : 0;
  const uint32_t linkStatus = s == ApiSuccess ? ConfigRead(d, cap + 0x10, &s) : 0;
  if (s != ApiSuccess) {
    std::memset(p, 0, sizeof(*p));
    p->PortType = 0xFF;
    return s;
  }
  // Sizes are coded as powers of two from 128: code 0 is 128 bytes, 2 is 512 and 5 is 4096. Codes
  // 6 and 7 are reserved and give 0.
  auto size = [](uint32_t code) { return static_cast<uint16_t>(code <= 5 ? 128u << code : 0); };
  p->PortType = static_cast<uint8_t>((capability >> 20) & 0xF);
  p->PortNumber = static_cast<uint8_t>(link >> 24);
  // Link status is the upper half of the word at cap + 0x10, hence the shifts by 20 and 16. A word
  // of 0x00420000 means a width of 4 at speed 2.
  p->LinkWidth = static_cast<uint8_t>((linkStatus >> 20) & 0x3F);
  p->MaxLinkWidth = static_cast<uint8_t>((link >> 4) & 0x3F);
  p->LinkSpeed = static_cast<uint8_t>((linkStatus >> 16) & 0xF);
  p->MaxLinkSpeed = static_cast<uint8_t>(link & 0xF);
  p->MaxReadReqSize = size((control >> 12) & 7);
  p->MaxPayloadSize = size((control >> 5) & 7);
  return ApiSuccess;
}

// Sizes one BAR register: read, all ones, read back, the value put back.
bool SizeRegister(PlxDeviceObject* d, uint32_t offset, uint32_t* value, uint32_t* readBack) {
  PLX_STATUS s = ApiSuccess;
  *value = ConfigRead(d, offset, &s);
  if (s != ApiSuccess || RegisterWrite(d, offset, 0xFFFFFFFFu, true) != ApiSuccess) return false;
  *readBack = ConfigRead(d, offset, &s);
  // The old value is written back before the read's status is looked at, so a failed read back
  // does not leave the register at all ones.
  return RegisterWrite(d, offset, *value, true) == ApiSuccess && s == ApiSuccess;
}

PLX_STATUS BarProperties(PlxDeviceObject* d, uint32_t bar, PlxBarProperties* out) {
  std::memset(out, 0, sizeof(*out));
  PLX_STATUS s = ApiSuccess;
  // Bit 7 of the header type tells of further functions and is masked off. Type 0 has six BARs,
  // type 1 two, and other types are given none.
  const uint32_t headerType = (ConfigRead(d, 0x0C, &s) >> 16) & 0x7F;
  if (s != ApiSuccess) return s;
  const uint32_t bars = headerType == 0 ? 6 : headerType == 1 ? 2 : 0;
  if (bar >= bars) return ApiInvalidIndex;
  // Sizing overwrites the register for a moment, so it is done once for each BAR and the result
  // kept in the device object. The kept copy includes the address as it was at that time.
  if ((d->I2cBarSized >> bar) & 1) {
    *out = d->I2cBar[bar];
    return ApiSuccess;
  }
  const uint32_t offset = 0x10 + 4 * bar;
  uint32_t value = 0, readBack = 0;
  if (!SizeRegister(d, offset, &value, &readBack)) return ApiFailed;
  PlxBarProperties p{};
  p.bIoSpace = value & 1;
  // The low bits describe the BAR and are not part of its address: two for I/O space, four for
  // memory. They must be cleared before the size is worked out.
  const uint32_t flagBits = p.bIoSpace ? 3u : 0xFu;
  p.b64bit = !p.bIoSpace && (value & 4) != 0;
  p.bPrefetchable = !p.bIoSpace && (value & 8) != 0;
  uint64_t sized = readBack & ~flagBits;
  p.BarValue = value;
  // A BAR marked 64-bit in the last position has no register after it for the upper half, so it is
  // sized as 32 bits.
  if (p.b64bit && bar + 1 < bars) {
    // The upper half is sized with it, so that a BAR of 4 GB and more keeps its size.
    uint32_t high = 0, highBack = 0;
    if (!SizeRegister(d, offset + 4, &high, &highBack)) return ApiFailed;
    sized |= static_cast<uint64_t>(highBack) << 32;
    p.BarValue |= static_cast<uint64_t>(high) << 32;
    // The size is the two's complement of the writable address bits. A low half of 0 and a high
    // half of 0xFFFFFFFE give 0x200000000, which is 8 GB.
    p.Size = ~sized + 1;
  } else {
    // Inverted in 32 bits, as the unused upper half would otherwise turn into ones. A read back of
    // 0xFFFE0000 gives 0x20000, which is 128 KB.
    p.Size = static_cast<uint32_t>(~static_cast<uint32_t>(sized) + 1);
  }
  if (sized == 0) p.Size = 0;
  p.Physical = p.BarValue & ~static_cast<uint64_t>(flagBits);
  d->I2cBar[bar] = p;
  // Marked after both the sizing and the store have succeeded, so a failed attempt is made again
  // at the next request.
  d->I2cBarSized = static_cast<uint8_t>(d->I2cBarSized | 1u << bar);
  *out = p;
  return ApiSuccess;
}

// ------------------------------------------------------------ the bridge EEPROM

constexpr uint32_t kEepromControl = 0x260;
constexpr uint32_t kEepromData = 0x264;
constexpr uint32_t kEepromBusy = 1u << 18;
// Leaves out bits 0 to 15 and bit 20, where the address and the command go. Other settings, such
// as the address width, are carried over into each new command.
constexpr uint32_t kEepromKeptBits = 0xFFEF0000u;
constexpr uint32_t kEepromOverride = 1u << 21;
constexpr uint32_t kEepromMaxOffset = 0x3FFF;
// Both limits count polls, not time. A poll is a full transfer on the bus, so the real wait
// depends on the bit rate.
constexpr int kCommandPolls = 100000;
constexpr int kIdlePolls = 10000;

enum EepromCommandCode : uint32_t { kWrite = 2, kRead = 3, kStatus = 5, kWriteEnable = 6 };

uint32_t PlainRead(PlxDeviceObject* d, uint32_t offset, PLX_STATUS* s) { return RegisterRead(d, offset, false, s); }
PLX_STATUS PlainWrite(PlxDeviceObject* d, uint32_t offset, uint32_t v) { return RegisterWrite(d, offset, v, false); }

// Writes the control register and waits while the EEPROM reports busy.
PLX_STATUS EepromCommand(PlxDeviceObject* d, uint32_t control) {
  PLX_STATUS s = PlainWrite(d, kEepromControl, control);
  if (s != ApiSuccess) return s;
  for (int i = 0; i < kCommandPolls; ++i) {
    const uint32_t v = PlainRead(d, kEepromControl, &s);
    if (s != ApiSuccess) return s;
    if ((v & kEepromBusy) == 0) return ApiSuccess;
  }
  return ApiWaitTimeout;
}

uint32_t ControlBits(PlxDeviceObject* d, PLX_STATUS* s) { return PlainRead(d, kEepromControl, s) & kEepromKeptBits; }

// Sends the EEPROM's status command until bit 24 and bits 28 to 30 of the control register read 0.
// This differs from the wait in EepromCommand, which sees the end of a command and not the end of
// the write that the EEPROM carries out afterwards.
PLX_STATUS EepromWaitIdle(PlxDeviceObject* d) {
  for (int i = 0; i < kIdlePolls; ++i) {
    PLX_STATUS s = ApiSuccess;
    const uint32_t base = ControlBits(d, &s);
    if (s == ApiSuccess) s = EepromCommand(d, base | kStatus << 13);
    if (s != ApiSuccess) return s;
    const uint32_t v = PlainRead(d, kEepromControl, &s);
    if (s != ApiSuccess) return s;
    if ((v & (1u << 24)) == 0 && ((v >> 28) & 7) == 0) return ApiSuccess;
  }
  return ApiWaitTimeout;
}

// The EEPROM is addressed in words: offset 0x1E40 becomes 0x790. Bit 15 of the offset goes to bit
// 20 of the control word; it is 0 for offsets up to kEepromMaxOffset.
uint32_t AddressBits(uint32_t e) { return ((e >> 2) & 0x1FFF) | ((e >> 15) & 1) << 20; }

PLX_STATUS EepromRead32(PlxDeviceObject* d, uint32_t e, uint32_t* value) {
  *value = 0;
  if (e > kEepromMaxOffset || e % 4 != 0) return ApiInvalidOffset;
  // A failure of the wait is reported as a timeout, whatever its cause, here and in EepromWrite32.
  if (EepromWaitIdle(d) != ApiSuccess) return ApiWaitTimeout;
  PLX_STATUS s = ApiSuccess;
  const uint32_t base = ControlBits(d, &s);
  if (s == ApiSuccess) s = EepromCommand(d, base | AddressBits(e) | kRead << 13);
  if (s != ApiSuccess) return s;
  *value = PlainRead(d, kEepromData, &s);
  return s;
}

PLX_STATUS EepromWrite32(PlxDeviceObject* d, uint32_t e, uint32_t value) {
  if (e > kEepromMaxOffset || e % 4 != 0) return ApiInvalidOffset;
  if (EepromWaitIdle(d) != ApiSuccess) return ApiWaitTimeout;
  PLX_STATUS s = ApiSuccess;
  const uint32_t base = ControlBits(d, &s);
  // An EEPROM accepts a write only after a write enable, and drops that permission once the write
  // is done, so it is sent before each word.
  if (s == ApiSuccess) s = EepromCommand(d, base | kWriteEnable << 13);
  // The data register must hold the value before the write command starts. When this function
  // returns the EEPROM may still be storing it; the next access waits for that first.
  if (s == ApiSuccess) s = PlainWrite(d, kEepromData, value);
  if (s == ApiSuccess) s = EepromCommand(d, base | AddressBits(e) | kWrite << 13);
  return s;
}

PLX_STATUS EepromRead16(PlxDeviceObject* d, uint32_t e, uint16_t* value) {
  *value = 0xFFFF;
  if (e % 2 != 0) return ApiInvalidOffset;
  uint32_t word = 0;
  const PLX_STATUS s = EepromRead32(d, e & ~3u, &word);
  // The EEPROM is read in whole words. Offset 6 is served from the word at 4, upper half; offset 4
  // from the same word, lower half.
  if (s == ApiSuccess) *value = static_cast<uint16_t>((e & 2) != 0 ? word >> 16 : word);
  return s;
}

PLX_STATUS EepromWrite16(PlxDeviceObject* d, uint32_t e, uint16_t value) {
  if (e % 2 != 0) return ApiInvalidOffset;
  uint32_t word = 0;
  PLX_STATUS s = EepromRead32(d, e & ~3u, &word);
  if (s != ApiSuccess) return s;
  // The other half of the word is kept as read, since the whole word is written back.
  word = (e & 2) != 0 ? (word & 0x0000FFFFu) | static_cast<uint32_t>(value) << 16 : (word & 0xFFFF0000u) | value;
  return EepromWrite32(d, e & ~3u, word);
}

// The word the probe inverts, by chip; 0 for a chip without one.
uint32_t ProbeOffset(uint16_t chip) {
  switch (chip) {
    case 0x8508: case 0x8512: case 0x8517: case 0x8518:
      return 0x1E40;
    case 0x8516: case 0x8524: case 0x8532:
      return 0x2F94;
    case 0x8505: case 0x8509: case 0x8525: case 0x8533: case 0x8547: case 0x8548:
      return 0x10;
    default:
      return (chip & 0xFF00) == 0x8600 || (chip & 0xFF00) == 0x8700 ? 0x10 : 0;
  }
}

PLX_STATUS EepromProbe(PlxDeviceObject* d, bool* present) {
  *present = false;
  const uint32_t offset = ProbeOffset(d->Key.PlxChip);
  if (offset == 0) return ApiUnsupportedFunction;
  uint32_t first = 0, back = 0;
  PLX_STATUS s = EepromRead32(d, offset, &first);
  // The inverse differs from the first reading in every bit, so a bus that gives the same value at
  // each read cannot pass for an EEPROM.
  if (s == ApiSuccess) s = EepromWrite32(d, offset, ~first);
  if (s == ApiSuccess) s = EepromRead32(d, offset, &back);
  if (s != ApiSuccess) return s;
  *present = back == ~first;
  // The old word is put back when the inverse was found. If that write fails, its status is
  // returned with *present still true.
  return *present ? EepromWrite32(d, offset, first) : ApiSuccess;
}

PLX_STATUS EepromSetAddressWidth(PlxDeviceObject* d, uint32_t width) {
  if (width < 1 || width > 3) return ApiInvalidData;
  PLX_STATUS s = ApiSuccess;
  const uint32_t base = ControlBits(d, &s);
  if (s == ApiSuccess) s = PlainWrite(d, kEepromControl, base | kEepromOverride);
  if (s != ApiSuccess) return s;
  // The override bit is read back to learn whether the chip has it. A failed read gives 0 and ends
  // here as well, which is why the status is preferred over ApiUnsupportedFunction.
  if ((PlainRead(d, kEepromControl, &s) & kEepromOverride) == 0) return s != ApiSuccess ? s : ApiUnsupportedFunction;
  // The width goes to bits 22 and 23, with the old one cleared first. Width 2 adds 0x00800000 to
  // the override bit 0x00200000.
  return PlainWrite(d, kEepromControl, (base & ~(3u << 22)) | kEepromOverride | width << 22);
}

// The byte offset where the CRC is kept (and where it ends), 0 for a chip without one.
uint32_t CrcEnd(const PlxDeviceKey& k) {
  switch (k.PlxChip) {
    case 0x8114:
      return k.PlxRevision < 0xBA ? 888 : 1004;
    case 0x8508: case 0x8512: case 0x8517: case 0x8518:
      return 7740;
    case 0x8516: case 0x8524: case 0x8532:
      return 12176;
    default:
      return 0;
  }
}

PLX_STATUS EepromCrc(PlxDeviceObject* d, uint32_t* crc) {
  const uint32_t end = CrcEnd(d->Key);
  if (end == 0) return ApiUnsupportedFunction;
  uint32_t value = 0xFFFFFFFFu;
  // Covers the words from 0 up to, but not including, the stored CRC: 1935 words when the end is
  // 7740. On a failed read *crc is left untouched.
  for (uint32_t e = 0; e < end; e += 4) {
    uint32_t word = 0;
    const PLX_STATUS s = EepromRead32(d, e, &word);
    if (s != ApiSuccess) return s;
    value = CrcStep(value, word);
  }
  *crc = value;
  return ApiSuccess;
}

// ------------------------------------------------------------ requests

constexpr size_t kParam = PLX_MSG_PARAM;
// Chip 0 asks for a new detection. Otherwise the type must belong to one of three families, and
// the key is changed only after all the checks have passed.
PLX_STATUS SetChipType(PlxDeviceObject* d, uint16_t chip, uint8_t revision) {
  if (chip == 0) {
    DetectChip(d);
    return ApiSuccess;
  }
  const uint16_t family = chip & 0xFF00;
  if (family != 0x8500 && family != 0x8600 && family != 0x8700) return ApiInvalidData;
  PlxPortProperties p;
  const PLX_STATUS s = PortProperties(d, &p);
  if (s != ApiSuccess) return s;
  if (p.PortType != 5) return ApiUnsupportedFunction;  // set only on an upstream switch port
  // 0 and 0xFF both mean that no revision was given, so it is read from the device.
  if (revision == 0xFF || revision == 0) revision = static_cast<uint8_t>(ConfigRead(d, 0x08));
  d->Key.PlxChip = chip;
  d->Key.PlxRevision = revision;
  return ApiSuccess;
}

// Carries out one numbered request. Arguments come in value[0] and value[1], cut to 32 bits, and
// results go back into the same message. Several cases store their result on failure too, so the
// returned status decides whether it counts.
PLX_STATUS Serve(PlxDeviceObject* d, uint32_t n, PlxRequestMessage* m) {
  const uint32_t v0 = static_cast<uint32_t>(m->value[0]);
  const uint32_t v1 = static_cast<uint32_t>(m->value[1]);
  PLX_STATUS s = ApiSuccess;
  switch (n) {
    case 0:
      m->value[0] = 0x060301;
      return ApiSuccess;
    case 3:
      m->value[0] = d->Key.PlxChip;
      plxapi::SetByte48(m, d->Key.PlxRevision);
      return ApiSuccess;
    case 4:
      return SetChipType(d, static_cast<uint16_t>(v0), static_cast<uint8_t>(v1));
    case 5: {
      PlxPortProperties p;
      s = PortProperties(d, &p);
      std::memcpy(reinterpret_cast<uint8_t*>(m) + kParam, &p, sizeof(p));
      return s;
    }
    case 8: {
      PlxBarProperties p{};
      s = BarProperties(d, v0, &p);
      std::memcpy(reinterpret_cast<uint8_t*>(m) + kParam, &p, sizeof(p));
      return s;
    }
    case 11:
    case 15:
    case 17:
      // Requests 11 and 15 read relative to the key's port, 17 reads a plain offset. Request 11
      // uses just the low 16 bits: 0x00030034 reads 0x34.
      m->value[1] = RegisterRead(d, n == 17 ? v0 : (v0 & (n == 11 ? 0xFFFF : 0xFFFFFFFF)), n != 17, &s);
      return s;
    case 12:
    case 16:
    case 18:
      return RegisterWrite(d, n == 12 ? (v0 & 0xFFFF) : v0, v1, n != 18);
    case 30: {
      const uint32_t control = PlainRead(d, kEepromControl, &s);
      // 0 when bit 16 is clear or the read failed, 1 when bit 16 alone is set, 2 when bit 17 is
      // set with it.
      m->value[0] = s != ApiSuccess || (control & (1u << 16)) == 0 ? 0 : (control & (1u << 17)) != 0 ? 2 : 1;
      return s;
    }
    case 31: {
      bool present = false;
      s = EepromProbe(d, &present);
      m->value[0] = present ? 1 : 0;
      return s;
    }
    case 32:
      return EepromSetAddressWidth(d, v0 & 0xFF);
    case 33: {
      const uint32_t end = CrcEnd(d->Key);
      if (end == 0) return ApiUnsupportedFunction;
      uint32_t stored = 0;
      s = EepromRead32(d, end, &stored);
      const uint32_t control = s == ApiSuccess ? PlainRead(d, kEepromControl, &s) : 0;
      m->value[0] = stored;
      // The same test as answer 1 of request 30: bit 16 set and bit 17 clear. After a failed read
      // the control word counts as 0, so the flag is 0.
      plxapi::SetByte48(m, ((control >> 16) & 3) == 1 ? 1 : 0);
      return s;
    }
    case 34: {
      uint32_t crc = 0;
      s = EepromCrc(d, &crc);
      // A nonzero low byte of the second value asks for the CRC to be stored as well as
      // calculated. The calculated value is returned even if storing it fails.
      if (s == ApiSuccess && (v1 & 0xFF) != 0) s = EepromWrite32(d, CrcEnd(d->Key), crc);
      m->value[0] = crc;
      return s;
    }
    case 35: {
      uint32_t value = 0;
      s = EepromRead32(d, v0 & 0xFFFF, &value);
      m->value[1] = value;
      return s;
    }
    case 36:
      return EepromWrite32(d, v0 & 0xFFFF, v1);
    case 37: {
      uint16_t value = 0xFFFF;
      s = EepromRead16(d, v0 & 0xFFFF, &value);
      m->value[1] = value;
      return s;
    }
    case 38:
      return EepromWrite16(d, v0 & 0xFFFF, static_cast<uint16_t>(v1));
    default:
      // Among them the performance counters and port configuration (56-61),
      // whose register sequences this path does not hold.
      return ApiUnsupportedFunction;
  }
}

// Ports of a chip that a find walks: bit n for port n.
uint64_t PortMask(uint16_t chip, uint8_t revision) {
  const uint64_t special = 1ull << PLX_I2C_PORT_SPECIAL;
  const uint64_t ntLink = revision != 0xAA ? 1ull << PLX_I2C_PORT_NT_LINK : 0;
  switch (chip) {
    case 0x8604:
      return 0x33ull | special | ntLink;  // ports 0, 1, 4, 5
    case 0x8606:
      return 0x2B3ull | special | ntLink;  // ports 0, 1, 4, 5, 7, 9
    default:
      return 0xFull;
  }
}

// Port 0's non-transparent setting: bit 0 of register 0x360.
constexpr uint32_t kNtSettingRegister = 0x360;

struct Identity {
  uint8_t bus = 0, slot = 0, function = 0, revision = 0, headerType = 0;
  uint16_t vendor = 0, device = 0, subVendor = 0, subDevice = 0;
};

// Reads what a find compares from the port that the key's port byte selects at the moment. False
// means that nothing answers there: a failed read or a vendor of 0 or 0xFFFF.
bool ReadIdentity(PlxDeviceObject* d, uint8_t port, Identity* id) {
  PLX_STATUS s = ApiSuccess;
  const uint32_t ids = ConfigRead(d, 0x00, &s);
  if (s != ApiSuccess || (ids & 0xFFFF) == 0xFFFF || (ids & 0xFFFF) == 0) return false;
  id->vendor = static_cast<uint16_t>(ids);
  id->device = static_cast<uint16_t>(ids >> 16);
  id->revision = static_cast<uint8_t>(ConfigRead(d, 0x08));
  id->headerType = static_cast<uint8_t>((ConfigRead(d, 0x0C) >> 16) & 0x7F);
  // Type 1 headers have the primary bus number at 0x18 and no subsystem IDs at 0x2C, so for
  // bridges those IDs stay 0; for other headers the bus stays 0.
  if (id->headerType == 1) {
    id->bus = static_cast<uint8_t>(ConfigRead(d, 0x18));
  } else {
    const uint32_t sub = ConfigRead(d, 0x2C);
    id->subVendor = static_cast<uint16_t>(sub);
    id->subDevice = static_cast<uint16_t>(sub >> 16);
  }
  // A PCI slot number has 5 bits, so the special ports from 32 up are reported as slot 0.
  id->slot = port < 32 ? port : 0;
  return true;
}

// All bits set in a field of the wanted key means any value. The remaining fields must be equal,
// and a key made entirely of such fields matches each port found.
bool Matches(const PlxDeviceKey& k, const Identity& id, const PlxDeviceKey& chip) {
  auto ok8 = [](uint8_t want, uint8_t have) { return want == 0xFF || want == have; };
  auto ok16 = [](uint16_t want, uint16_t have) { return want == 0xFFFF || want == have; };
  return ok8(k.bus, id.bus) && ok8(k.slot, id.slot) && ok8(k.function, id.function) && ok16(k.VendorId, id.vendor) &&
         ok16(k.DeviceId, id.device) && ok16(k.SubVendorId, id.subVendor) && ok16(k.SubDeviceId, id.subDevice) &&
         ok8(k.Revision, id.revision) && ok16(k.PlxChip, chip.PlxChip) && ok8(k.PlxRevision, chip.PlxRevision);
}

// The slave addresses a find tries: the given one, or the chips' usual ones in order.
std::vector<uint16_t> SlaveAddresses(uint16_t given) {
  if (given != PLX_I2C_ANY_SLAVE) return {given};
  std::vector<uint16_t> out;
  // 41 addresses in four ranges. Their order matters: the index given to a find counts matches
  // along it.
  for (const auto& [first, last] : {std::pair<uint16_t, uint16_t>{0x38, 0x3F}, {0x58, 0x5F}, {0x68, 0x78}, {0x18, 0x1F}}) {
    for (uint16_t a = first; a <= last; ++a) out.push_back(a);
  }
  return out;
}

}  // namespace

// Takes one use of the adapter port, which PlxI2cDeviceClose gives back. Chip detection comes last
// because it reads registers through the port just opened; its outcome does not affect the result.
PLX_STATUS PlxI2cDeviceOpen(PlxDeviceObject* device) {
  const int port = device->Key.ApiIndex;
  const PLX_STATUS s = OpenPort(port, KeyWord(device->Key, kBitRateAt));
  if (s != ApiSuccess) return s;
  device->hDevice = reinterpret_cast<HANDLE>(static_cast<intptr_t>(HandleOf(port)));
  device->IsValidTag = PLX_TAG_VALID;
  DetectChip(device);
  return ApiSuccess;
}

PLX_STATUS PlxI2cDeviceClose(PlxDeviceObject* device) { return ClosePort(device->Key.ApiIndex); }

// With no message there is nowhere to put a status, so a null argument is ignored; otherwise the
// outcome is in ReturnCode.
void PlxI2cDispatch(PlxDeviceObject* device, uint32_t request, PlxRequestMessage* message) {
  if (device == nullptr || message == nullptr) return;
  message->ReturnCode = Serve(device, request, message);
}

// Walks slave addresses and, at each one, the ports of the chip found there, until the match
// numbered index (from 0) is reached. The caller's key holds the pattern and is overwritten only
// on a hit, so after a failure it can be used again.
PLX_STATUS PlxI2cDeviceFind(PlxDeviceKey* key, uint16_t index, const PlxModeProperties* properties) {
  uint16_t devices[PLX_I2C_ADAPTER_PORTS] = {};
  const int attached = PlxAa_FindDevices(PLX_I2C_ADAPTER_PORTS, devices);
  if (attached <= 0) return ApiNoActiveDriver;
  // The library may count more adapters than fit into the array, so the loop is held to the
  // entries that exist.
  const int listed = attached < PLX_I2C_ADAPTER_PORTS ? attached : PLX_I2C_ADAPTER_PORTS;
  const uint16_t port = properties->I2cPort;
  int found = -1;
  for (int i = 0; i < listed; ++i) {
    if ((devices[i] & 0x7FFF) == port) found = i;
  }
  if (found < 0) return ApiInvalidIndex;
  // The top bit of an entry marks an adapter in use and the other bits are its port: 0x8001 is
  // port 1, in use.
  if ((devices[found] & 0x8000) != 0) return ApiDeviceInUse;
  const uint32_t rate = properties->ClockRateKhz != 0 ? properties->ClockRateKhz : kDefaultBitRateKhz;

  // A scratch device, so that the register functions above can be used before the caller has an
  // open one.
  PlxDeviceObject temp;
  std::memset(&temp, 0, sizeof(temp));
  temp.Key.ApiMode = 1;
  temp.Key.ApiIndex = static_cast<uint8_t>(port);
  SetKeyWord(&temp.Key, kBitRateAt, rate);
  // Also checks the port's range, on which the table access further down relies. From here to
  // ClosePort nothing returns, so the use taken is given back on each path.
  if (OpenPort(port, rate) != ApiSuccess) return ApiFailed;

  uint32_t matches = 0;
  bool hit = false;
  for (const uint16_t address : SlaveAddresses(properties->SlaveAddress)) {
    if (hit) break;
    temp.Key.DeviceNumber = static_cast<uint8_t>(address);
    // Port, non-transparent flag and chip all shape the command word, so what the last address
    // left behind is cleared before this one is read.
    temp.Key.I2cData[0] = 0;
    SetKeyWord(&temp.Key, kNtFlagAt, 0);
    temp.Key.PlxChip = 0;
    temp.Key.DeviceId = 0;
    PLX_STATUS s = ApiSuccess;
    const uint32_t ids = ConfigRead(&temp, 0, &s);
    if (!HoldsVendor(ids, s)) continue;
    temp.Key.DeviceId = static_cast<uint16_t>(ids >> 16);
    DetectChip(&temp);
    uint64_t mask = PortMask(temp.Key.PlxChip, temp.Key.PlxRevision);
    // Must be read while the port byte is still 0, since the setting belongs to port 0 and the
    // loop below changes that byte.
    const bool nt = (ConfigRead(&temp, kNtSettingRegister, &s) & 1) != 0 && s == ApiSuccess;
    if (!nt) mask &= ~(1ull << PLX_I2C_PORT_NT_LINK | 1ull << PLX_I2C_PORT_NT_VIRTUAL);
    // The non-transparent link port gets its own command form only with this flag set, so it is
    // stored before the ports are walked.
    SetKeyWord(&temp.Key, kNtFlagAt, nt ? 1 : 0);
    for (uint32_t p = 0; p < 64 && !hit; ++p) {
      if (((mask >> p) & 1) == 0) continue;
      temp.Key.I2cData[0] = static_cast<uint8_t>(p);
      Identity id;
      if (!ReadIdentity(&temp, static_cast<uint8_t>(p), &id)) continue;
      {
        PortTable& t = Ports();
        std::lock_guard<std::mutex> lock(t.mutex);
        PortEntry& e = t.ports[port];
        // The first port of each kind is kept, a bridge header as upstream and a type 0 header as
        // non-transparent. This happens before the match, so ports that the pattern turns down are
        // learnt too.
        if (id.headerType == 1 && e.cachedUpstreamPort == 0xFF) e.cachedUpstreamPort = static_cast<uint8_t>(p);
        if (id.headerType == 0 && e.cachedNtPort == 0xFF) e.cachedNtPort = static_cast<uint8_t>(p);
      }
      if (!Matches(*key, id, temp.Key)) continue;
      // Counts each match, the skipped ones included: with index 1 the first match compares 0 with
      // 1 and is passed over, the second is taken.
      if (matches++ != index) continue;
      hit = true;
      key->bus = id.bus;
      key->slot = id.slot;
      key->function = id.function;
      key->VendorId = id.vendor;
      key->DeviceId = id.device;
      key->SubVendorId = id.subVendor;
      key->SubDeviceId = id.subDevice;
      key->Revision = id.revision;
      key->PlxChip = temp.Key.PlxChip;
      key->PlxRevision = temp.Key.PlxRevision;
      key->ApiIndex = static_cast<uint8_t>(port);
      key->DeviceNumber = temp.Key.DeviceNumber;
      // The rest of the key's I2cData is cleared, then filled in the layout that the key functions
      // above read. A later open takes its bit rate and port from here.
      std::memset(key->I2cData, 0, sizeof(key->I2cData));
      key->I2cData[0] = static_cast<uint8_t>(p);
      key->I2cData[2] = static_cast<uint8_t>(p);
      SetKeyWord(key, kBitRateAt, rate);
      SetKeyWord(key, kNtFlagAt, nt ? 1 : 0);
    }
  }
  // The find keeps no use of the port; the caller opens the device with the key it got.
  ClosePort(port);
  if (!hit) return ApiInvalidDeviceInfo;
  key->ApiMode = 1;
  key->IsValidTag = PLX_TAG_VALID;
  return ApiSuccess;
}

// Bits 0 to 15 of the result tell which ports have an adapter, bits 16 to 31 which of these are in
// use. Entries 0x0000 and 0x8001 give 0x00020003.
PLX_STATUS PlxPci_I2cGetPorts(int mode, uint32_t* ports) {
  if (ports == nullptr) return ApiNullParam;
  *ports = 0;
  if (mode != 1) return ApiInvalidAccessType;
  uint16_t devices[PLX_I2C_ADAPTER_PORTS] = {};
  const int attached = PlxAa_FindDevices(PLX_I2C_ADAPTER_PORTS, devices);
  if (attached <= 0) return ApiNoActiveDriver;
  const int listed = attached < PLX_I2C_ADAPTER_PORTS ? attached : PLX_I2C_ADAPTER_PORTS;
  for (int i = 0; i < listed; ++i) {
    const uint32_t p = devices[i] & 0x7FFF;
    // A higher port has no bit in either half, and the shift below would run into the half for
    // ports in use.
    if (p >= 16) continue;
    *ports |= 1u << p;
    if ((devices[i] & 0x8000) != 0) *ports |= 1u << (p + 16);
  }
  return ApiSuccess;
}

PLX_STATUS PlxPci_I2cVersion(uint16_t port, PlxI2cVersion* version) {
  if (version == nullptr) return ApiNullParam;
  std::memset(version, 0, sizeof(*version));
  // Opens the port for the length of the query. A rate of 0 stands for the default, and a port
  // that is already open keeps its own.
  if (OpenPort(port, 0) != ApiSuccess) return ApiFailed;
  AaVersion v{};
  const int handle = HandleOf(port);
  const int got = AaVersionOf(handle, &v);
  const int features = AaFeatures(handle);
  // Closed before the results are judged, so a failed query gives its use back as well.
  ClosePort(port);
  if (got < 0 || features < 0) return ApiFailed;
  *version = PlxI2cVersion{v.software, v.firmware, v.hardware, v.swRequiredByFw, v.fwRequiredBySw, v.apiRequiredBySw,
                           static_cast<uint32_t>(features)};
  return ApiSuccess;
}
