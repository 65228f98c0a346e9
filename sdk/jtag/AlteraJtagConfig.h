// Configuration of a programmable device over JTAG, and the JTAG chain
// driver underneath: the driver tracks the chain's TAP controller state, moves
// it along a fixed path table, wraps every instruction-register (IR) and
// data-register (DR) scan in the chain's preamble and postamble bits, runs
// waits, and clocks single bits through the class's overridable pin
// operations. In this class the pin operations drive nothing and every TDO
// reading is 0; a derived class attaches real pins by overriding them.
//
// Bit arrays hold bit i in byte i / 8, bit i mod 8. The driver trusts the
// caller's source and capture arrays to hold the bits named.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"

class CAlteraCpldProgramFile;

// TAP controller states, numbered as in the Jam STAPL byte-code format.
enum JtagTapState : int {
  kJtagStateUnknown = -1,
  kJtagTestLogicReset = 0,
  kJtagRunTestIdle = 1,
  kJtagSelectDrScan = 2,
  kJtagCaptureDr = 3,
  kJtagShiftDr = 4,
  kJtagExit1Dr = 5,
  kJtagPauseDr = 6,
  kJtagExit2Dr = 7,
  kJtagUpdateDr = 8,
  kJtagSelectIrScan = 9,
  kJtagCaptureIr = 10,
  kJtagShiftIr = 11,
  kJtagExit1Ir = 12,
  kJtagPauseIr = 13,
  kJtagExit2Ir = 14,
  kJtagUpdateIr = 15,
};

// Status codes of the chain driver (those of the byte-code player).
enum JtagStatus : int {
  kJtagSuccess = 0,
  kJtagOutOfMemory = 1,     // a failed allocation or a workspace limit exceeded
  kJtagTapStateError = 10,  // a TAP state out of range or a target not reached
  kJtagBoundsError = 11,    // a negative bit count or start index
};

// The optional fixed storage of the driver's six bit arrays.
inline constexpr int kJtagWorkspaceSize = 640;
inline constexpr int kJtagDrPreambleOffset = 0;
inline constexpr int kJtagDrPostambleOffset = 128;
inline constexpr int kJtagIrPreambleOffset = 256;
inline constexpr int kJtagIrPostambleOffset = 288;
inline constexpr int kJtagDrBufferOffset = 320;
inline constexpr int kJtagIrBufferOffset = 576;
// Limits in bits with a workspace (scans: preamble, data and postamble).
inline constexpr int kJtagMaxDrAmbleBits = 1024;
inline constexpr int kJtagMaxIrAmbleBits = 256;
inline constexpr int kJtagMaxDrScanBits = 2048;
inline constexpr int kJtagMaxIrScanBits = 512;
// Every step of a JTAG clock repeats its pin call this often; the
// repetitions are the clock's only pacing.
inline constexpr int kJtagPinRepeats = 50;

// The sleep behind Delay; tests put a clock of their own in place (null puts
// Sleep back).
using JtagSleep = void (*)(DWORD milliseconds);
void SetJtagSleep(JtagSleep sleep);

// The heap of the workspace and of the driver's bit arrays; tests put a
// failing or counting one in place (null puts malloc and free back). Blocks
// are freed through the table they came from.
struct JtagAllocator {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block);
};
void SetJtagAllocator(const JtagAllocator* allocator);

class CAlteraJtagConfig {
 public:
  CAlteraJtagConfig();
  // Not virtual: an object is deleted through its own class.
  ~CAlteraJtagConfig();
  CAlteraJtagConfig(const CAlteraJtagConfig&) = delete;
  CAlteraJtagConfig& operator=(const CAlteraJtagConfig&) = delete;

  // Device operations, in the order of the EPCS programmer's. The ones that
  // play the byte-code program answer 0 (nothing done) until the player is in.
  virtual int OpenDevice();
  virtual int CloseDevice();
  virtual int ReadDevice();
  virtual int ProgramAndVerify();
  virtual int Program();
  virtual int Verify();
  virtual int ReconfigureFpga();
  virtual int GetProgress(int* state, int* percent);
  // Pin operations: every JTAG clock passes through them. Here they return 1
  // and do nothing; GetTdo writes nothing.
  virtual int SetTck(int level);
  virtual int SetTms(int level);
  virtual int SetTdi(int level);
  virtual int GetTdo(int* level);
  // One JTAG clock: SetTms, SetTdi, GetTdo when asked (the last reading
  // counts), SetTck(1), SetTck(0), each kJtagPinRepeats times. A nonzero TMS
  // or TDI means 1. Returns the TDO bit, 0 when not read.
  virtual int JtagIo(int tms, int tdi, int readTdo);
  // Sleeps microseconds / 1000 ms from 1000 us on, otherwise 1 ms. Returns 1.
  virtual int Delay(int microseconds);

  // Allocates the workspace of the chain driver (size at least
  // kJtagWorkspaceSize), replacing one given before; the six bit arrays then
  // live in it, empty. A smaller size, or a failed allocation, returns false
  // and changes nothing.
  bool SetWorkspace(int size);

  // ---- chain driver; statuses as JtagStatus ----
  // Start of a run: TAP state unknown, both stop states Run-Test/Idle, every
  // preamble, postamble and scan buffer empty.
  int InitJtag();
  // Five clocks with TMS 1 and one with TMS 0: Run-Test/Idle.
  int ResetToIdle();
  // Moves along the path table, at most 9 clocks (from the unknown state
  // through ResetToIdle first). At the target already, a stable state is
  // clocked once in place (Test-Logic-Reset with TMS 1, the others TMS 0).
  int GotoState(int state);
  // The state entered after every DR or IR scan; not checked here (a state
  // outside 0..15 makes the scan fail with kJtagTapStateError).
  int SetDrStopState(int state);
  int SetIrStopState(int state);
  // Bits shifted before and after the data of every scan of that register:
  // count bits from source starting at bit start, or all ones without source.
  int SetDrPreamble(int count, int start, const BYTE* source);
  int SetDrPostamble(int count, int start, const BYTE* source);
  int SetIrPreamble(int count, int start, const BYTE* source);
  int SetIrPostamble(int count, int start, const BYTE* source);
  // Shifts preamble, count bits of source from bit start (all ones without
  // source) and postamble; ends in the stop state. The capture forms put the
  // bits read back from the data's positions into capture from bit
  // captureStart (nothing when capture is null).
  int DrScan(int count, const BYTE* source, int start);
  int IrScan(int count, const BYTE* source, int start);
  int DrScanCapture(int count, const BYTE* source, int start, BYTE* capture, int captureStart);
  int IrScanCapture(int count, const BYTE* source, int start, BYTE* capture, int captureStart);
  // count clocks in state (TMS 1 in Test-Logic-Reset, else 0), moving there
  // first when the TAP is elsewhere.
  int WaitCycles(int count, int state);
  // Delay in state, moving there first when the TAP state is known and differs.
  int WaitMicroseconds(int microseconds, int state);
  // End of a run: with reset set and the TAP state known, ResetToIdle; the
  // bit arrays are freed unless they live in the workspace.
  int ReleaseJtag(int reset);

  // The programming file of the device operations (owned).
  CAlteraCpldProgramFile* m_pProgramFile;
  CString m_strText;
  int m_nProgressState;
  int m_nProgressPercent;
  CCriticalSection* m_pLock;  // owned; no operation takes it
  // The program the player runs, borrowed from the programming file.
  BYTE* m_pProgram;
  int m_nProgramLength;
  BYTE* m_pWorkspace;  // owned, may be null
  int m_nWorkspaceSize;
  const char* m_pszAction;            // borrowed
  const char* const* m_ppszInitList;  // borrowed, null-terminated
  // Chain driver.
  int m_nTapState;
  int m_nDrStopState;
  int m_nIrStopState;
  int32_t m_nDrPreambleLength;
  BYTE* m_pDrPreamble;
  int32_t m_nDrPostambleLength;
  BYTE* m_pDrPostamble;
  int32_t m_nIrPreambleLength;
  BYTE* m_pIrPreamble;
  int32_t m_nIrPostambleLength;
  BYTE* m_pIrPostamble;
  BYTE* m_pDrBuffer;
  int32_t m_nDrBufferCapacity;  // bits
  BYTE* m_pIrBuffer;
  int32_t m_nIrBufferCapacity;  // bits
  // Decompressor of the player's initial array data.
  int m_nInputLength;
  int m_nInputIndex;
  int m_nBitsLeft;

 private:
  // One clock; the recorded TAP state follows it.
  int Clock(int tms, int tdi, int readTdo);
  int SetAmble(int32_t* length, BYTE** bits, int limit, int count, int start, const BYTE* source);
  int Scan(bool ir, int count, const BYTE* source, int start, bool capturing, BYTE* capture, int captureStart);
  // Frees the bit arrays unless they live in the workspace; all become empty,
  // pointing into the workspace when there is one.
  void ResetBitArrays();
};
