// libPlxI2cAa.so: the stand-in of the I2C adapter library "PlxI2cAa.dll",
// with a simulated PLX PEX switch behind the adapter.
//
// Adapter entries (C names, as the PLX API layer looks them up):
//   uint32_t c_version()                      the version word (configurable)
//   int c_aa_find_devices(int n, uint16_t* d) attached ports (0x8000: in use elsewhere)
//   int c_aa_open(int port)                   a handle > 0, or < 0
//   int c_aa_close(int handle)                1, or < 0 for a handle not open
//   int c_aa_version(int h, QmAaVersion* v)   0
//   int c_aa_features(int h)                  feature bits (I2C: 0x02)
//   int c_aa_target_power(int h, uint8_t m)   the mask
//   int c_aa_i2c_slave_disable(int h)         0
//   int c_aa_i2c_bitrate(int h, int khz)      the rate set
//   int c_aa_i2c_write(int h, uint16_t slave, int flags, uint16_t n, const uint8_t* data)
//   int c_aa_i2c_read(int h, uint16_t slave, int flags, uint16_t n, uint8_t* data)
//                                             bytes moved (0: no such slave)
//   int c_aa_i2c_free_bus(int h)              0
// Entries of a handle that is not open answer -1. Every transfer and bus
// release is logged.
//
// The switch answers at one 7-bit slave address. A 4-byte write is a command
// word (most significant byte first): bits 0-9 the 32-bit word, bits 10-13
// byte enables, bits 15 up to the mode field the port, the mode field (two
// bits at bit 18, 19 or 20, as configured for the chip family), bits 24-27
// the command (4 read, 3 write). A read command is answered by the next
// 4-byte read (most significant byte first); a write command carries its
// value in bytes 4-7 of an 8-byte write. Register files: one of 4 KB per
// (mode, port); mode 0 ports exist as configured (others read all ones),
// mode 1 port 0 (the special block), 1 and 2 and mode 2 port 3 always exist.
// BAR registers (offsets 0x10-0x24) keep only their size mask and read-only
// flag bits. Port 0's registers 0x260 and 0x264 are the bridge EEPROM's
// control and data registers (see QmAaEeprom).
//
// Configuration entries for tests (qm_plxi2caa_*, declared below), looked up
// with GetProcAddress on the library the layer loads (PlxI2cAaStandIn wraps
// them). The state is this process's, under one lock.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct QmAaVersion {
  uint16_t software;
  uint16_t firmware;
  uint16_t hardware;
  uint16_t swRequiredByFw;
  uint16_t fwRequiredBySw;
  uint16_t apiRequiredBySw;
};
static_assert(sizeof(QmAaVersion) == 12);

inline constexpr int kQmAaNoStop = 4;  // the write's flag value that keeps the bus for the read

struct QmAaSwitch {
  uint16_t slaveAddress;  // 7-bit address; 0xFFFF: no switch
  uint16_t chipType;
  uint8_t revision;
  uint8_t modeBit;   // 18, 19 or 20
  uint8_t idPlace;   // where the vendor and chip type word is: 0 at 0xE0, 1 at 0x958, 2 nowhere
  uint8_t pad;
  uint64_t ports;    // mode 0 ports that exist (bit n: port n)
};

struct QmAaEeprom {
  uint8_t present;        // control bit 16
  uint8_t bit17;          // control bit 17
  uint8_t keepsOverride;  // control bit 21 can be set
  uint8_t statusBusy;     // the status command reports a write in progress for ever
  uint32_t busyPolls;     // control reads with bit 18 (busy) set after each command
};

struct QmAaTransfer {
  uint8_t kind;  // 1 write, 2 read, 3 bus freed
  uint8_t pad;
  uint16_t slave;
  int32_t flags;
  uint16_t asked;  // bytes asked for
  uint16_t done;   // bytes moved
  uint8_t bytes[8];
};

// Everything back to its defaults: version 0x05000500, one adapter at port 0
// (free), no handle open, an empty log, faults off, the switch a PEX 8518 at
// 0x38 (revision 0xAA, mode bit 18, chip ID at 0xE0, ports 0 to 4) with
// default registers, an EEPROM present and idle, zero-filled.
void qm_plxi2caa_reset();
void qm_plxi2caa_set_version(uint32_t word);
// Attached adapter ports (bit n: port n, n < 16) and those in use by another program.
void qm_plxi2caa_set_adapters(uint32_t attached, uint32_t inUse);
// A new switch: every register file cleared, then each mode 0 port given
// vendor 0x10B5, device ID = chip type, the revision at offset 8, header type
// 1 for port 0 and 0 for the others, and the chip ID word where idPlace says.
void qm_plxi2caa_set_switch(const QmAaSwitch* config);
void qm_plxi2caa_poke(int mode, int port, uint32_t offset, uint32_t value);
uint32_t qm_plxi2caa_peek(int mode, int port, uint32_t offset);
// A sizeable BAR of a mode 0 port: size a power of two, flags its low bits
// (bit 0 I/O, bit 2 64-bit, bit 3 prefetchable). A 64-bit BAR's next
// register holds its upper half.
void qm_plxi2caa_set_bar(int port, int bar, uint64_t size, uint32_t flags);
// Writes into a BAR register (and its upper half) since it was set.
uint32_t qm_plxi2caa_bar_writes(int port, int bar);
void qm_plxi2caa_set_eeprom(const QmAaEeprom* config);
void qm_plxi2caa_eeprom_bytes(uint32_t offset, void* out, size_t bytes);       // 16 KB
void qm_plxi2caa_set_eeprom_bytes(uint32_t offset, const void* in, size_t bytes);
// The next `count` writes move one byte less than asked.
void qm_plxi2caa_short_writes(uint32_t count);
// Handles open now.
int qm_plxi2caa_open_handles();
size_t qm_plxi2caa_log_size();
int qm_plxi2caa_log_entry(size_t index, QmAaTransfer* out);  // 1, or 0 past the end
void qm_plxi2caa_clear_log();

}  // extern "C"
