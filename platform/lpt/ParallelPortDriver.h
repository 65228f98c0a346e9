// A stand-in for Altera's parallel-port kernel driver, for tests.
//
// While a test has enabled it, opening "\\.\ALTLPT1" with CreateFile reaches
// the stand-in through platform/win's device hook (it claims every name that
// begins with "\\.\ALTLPT"; only port 1 exists). It answers the driver's four
// I/O control requests:
//   version        0x00166A00  no input, 4 bytes out (the driver version)
//   read register  0x00166A04  4 bytes in (register offset), 4 bytes out
//   write register 0x0016AA08  8 bytes in (offset, value), nothing out
//   run write list 0x0016AA1C  entries of two 16-bit words {command, value}
//                              in, the same buffer out, 4 bytes per entry
// The registers are the three of a PC parallel port (0 data, 1 status,
// 2 control), each holding the 32-bit value last written to it or set by the
// test; a read answers that value. The only list command is 0x0A82, a write
// of the data register. The values written to the control register (the
// cable's 0x0C and 0x0E among them) are kept and logged and mean nothing
// else. A request with another code, a register offset outside 0..2, another
// command word or buffers of the wrong size fails (ERROR_INVALID_FUNCTION,
// ERROR_INVALID_PARAMETER or ERROR_INSUFFICIENT_BUFFER).
//
// Everything lives in this process; the state survives Disable and is reset
// by Enable. Calls may come from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

namespace qmlpt {

inline constexpr DWORD kRequestVersion = 0x00166A00;
inline constexpr DWORD kRequestReadRegister = 0x00166A04;
inline constexpr DWORD kRequestWriteRegister = 0x0016AA08;
inline constexpr DWORD kRequestRunWriteList = 0x0016AA1C;
inline constexpr uint16_t kListWriteData = 0x0A82;
inline constexpr int kMaxListEntries = 256;
inline constexpr int kRegisterCount = 3;
inline constexpr uint32_t kDefaultDriverVersion = 2;

// Makes the device reachable, with the defaults: driver version 2, registers
// 0, no faults, empty log and counters.
void Enable();
// Takes the device away: a later open fails with ERROR_FILE_NOT_FOUND.
// Handles already open keep working.
void Disable();
bool IsEnabled();

void SetDriverVersion(uint32_t version);
// The 32-bit value of a register (what a read answers until the next write).
void SetRegister(int offset, uint32_t value);
uint32_t Register(int offset);

// The next opens fail with this error (0 lifts it).
void SetOpenFailure(DWORD error);

// A failure of requests of one code: the first `skip` requests of that code
// pass, then `count` of them fail (a negative count: all that follow). A
// failing request returns FALSE with ERROR_GEN_FAILURE, or, with
// kWrongByteCount, succeeds and reports `returned` bytes instead of the right
// count (its answer written as usual). One fault per code; a new one replaces
// the old.
struct RequestFault {
  enum Kind { kFail, kWrongByteCount };
  DWORD code = 0;
  Kind kind = kFail;
  int skip = 0;
  int count = 1;
  DWORD returned = 0;
};
void InjectFault(const RequestFault& fault);
void ClearFaults();

// One request as the driver saw it.
struct Request {
  DWORD code = 0;
  std::vector<uint8_t> input;
  DWORD outputSize = 0;
  BOOL result = FALSE;
  DWORD returned = 0;
  // The list entries of a run-write-list request, {command, value} each.
  std::vector<std::pair<uint16_t, uint16_t>> Entries() const;
  // The first and second 32-bit words of the input (0 when absent).
  uint32_t Word(int index) const;
};
std::vector<Request> RequestLog();
void ClearRequestLog();

// Opens that reached the driver (successful or not), and devices open now.
int OpenCount();
int OpenDevices();

}  // namespace qmlpt
