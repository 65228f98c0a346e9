// Access to an Altera ByteBlaster download cable on parallel port 1, through
// Altera's parallel-port kernel driver ("\\.\ALTLPT1"). Port registers are
// addressed by their offset from the port base: 0 data, 1 status, 2 control.
// Errors are written to the process's standard error stream; a failed
// request closes the device, and later requests fail the same way.
//
// The state is process-wide and unlocked: one user at a time.
#pragma once

#include <cstdint>

// One entry of the driver's write list: a data-register write.
struct ByteBlasterListEntry {
  uint16_t command;  // kByteBlasterWriteData
  uint16_t value;
};
static_assert(sizeof(ByteBlasterListEntry) == 4, "the driver takes 4-byte list entries");

inline constexpr uint16_t kByteBlasterWriteData = 0x0A82;
inline constexpr int kByteBlasterMaxListEntries = 256;
inline constexpr uint32_t kByteBlasterDriverVersion = 2;

// Checks the driver, then writes 0x0C to the control register (whatever the
// check gave).
void ByteBlasterOpen();
// Writes 0x0E to the control register; then, when the device is open, sends
// queued writes and closes it.
void ByteBlasterClose();
// Opens the device and asks its driver's version: 1 when the device is open
// with driver version 2, else 0 (and the device closed).
int ByteBlasterCheckDriver();
// Offset 0 goes through the write list, sent at once; any other offset sends
// queued writes first, then a register write.
void ByteBlasterWrite(int offset, int value);
// Sends queued writes first; the register's value (0 to 255), 0 on failure.
int ByteBlasterRead(int offset);
// Sends the queued writes (no request when none is queued); the list is
// empty afterwards.
void ByteBlasterFlush();
