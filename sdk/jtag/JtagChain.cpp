// The JTAG chain driver of CAlteraJtagConfig (see AlteraJtagConfig.h).
#include <cstdint>

#include "sdk/jtag/AlteraJtagConfig.h"
#include "sdk/jtag/JtagMemory.h"

namespace {

// Bit t of the word of state s is the TMS value clocked in s on the way to t.
constexpr uint16_t kPathWords[16] = {0x0001, 0xFFFD, 0xFE01, 0xFFE7, 0xFFEF, 0xFF0F, 0xFFBF, 0xFFFF,
                                     0xFEFD, 0x0001, 0xF3FF, 0xF7FF, 0x87FF, 0xDFFF, 0xFFFF, 0x7FFD};

// The TAP controller's next state after a clock with TMS 0 and with TMS 1.
constexpr int8_t kNextState[16][2] = {
    {kJtagRunTestIdle, kJtagTestLogicReset},
    {kJtagRunTestIdle, kJtagSelectDrScan},
    {kJtagCaptureDr, kJtagSelectIrScan},
    {kJtagShiftDr, kJtagExit1Dr},
    {kJtagShiftDr, kJtagExit1Dr},
    {kJtagPauseDr, kJtagUpdateDr},
    {kJtagPauseDr, kJtagExit2Dr},
    {kJtagShiftDr, kJtagUpdateDr},
    {kJtagRunTestIdle, kJtagSelectDrScan},
    {kJtagCaptureIr, kJtagTestLogicReset},
    {kJtagShiftIr, kJtagExit1Ir},
    {kJtagShiftIr, kJtagExit1Ir},
    {kJtagPauseIr, kJtagUpdateIr},
    {kJtagPauseIr, kJtagExit2Ir},
    {kJtagShiftIr, kJtagUpdateIr},
    {kJtagRunTestIdle, kJtagSelectDrScan},
};

// The range check that guards the table lookups by state; it relies on the states being numbered
// without gaps from Test-Logic-Reset to Update-IR.
bool IsTapState(int state) { return state >= kJtagTestLogicReset && state <= kJtagUpdateIr; }

// TMS of the next step from a known state toward target; a target outside
// the table has no bit set in any path word.
int TmsToward(int state, int target) { return IsTapState(target) ? (kPathWords[state] >> target) & 1 : 0; }

// Bits count from the low end of each byte: index 10 is bit 2 of byte 1.
int GetBit(const BYTE* bits, int64_t index) { return (bits[index >> 3] >> (index & 7)) & 1; }

// Writes zeros as well as ones, so a reused buffer needs no clearing, and leaves the other seven
// bits of the byte alone.
void PutBit(BYTE* bits, int64_t index, int value) {
  const BYTE mask = static_cast<BYTE>(1u << (index & 7));
  if (value != 0)
    bits[index >> 3] |= mask;
  else
    bits[index >> 3] &= static_cast<BYTE>(~mask);
}

// count bits of source from bit sourceStart to destination from bit
// destinationStart; every bit 1 without source.
void CopyBits(BYTE* destination, int64_t destinationStart, const BYTE* source, int64_t sourceStart, int64_t count) {
  // Goes bit by bit because the two starts may sit at different places within a byte. A count of 0
  // touches neither pointer, so an empty preamble or postamble may be null.
  for (int64_t i = 0; i < count; ++i)
    PutBit(destination, destinationStart + i, source != nullptr ? GetBit(source, sourceStart + i) : 1);
}

// The TMS values from the idle or the pause state into Capture-DR or
// Capture-IR; one more clock with TMS 0 enters the shift state.
struct CaptureEntry {
  // Only the first length entries of tms are clocked.
  int length;
  int tms[5];
};
constexpr CaptureEntry kDrFromIdle = {2, {1, 0}};
// Exit2, Update, Select-DR, Capture-DR. It works from Pause-IR as well as Pause-DR, because both
// Update states go to Select-DR on TMS 1; kIrFromPause relies on the same.
constexpr CaptureEntry kDrFromPause = {4, {1, 1, 1, 0}};
constexpr CaptureEntry kIrFromIdle = {3, {1, 1, 0}};
constexpr CaptureEntry kIrFromPause = {5, {1, 1, 1, 1, 0}};

}  // namespace

// Moves the tracked state along with the hardware. A clock sent around this method would leave
// m_nTapState wrong and every later path with it.
int CAlteraJtagConfig::Clock(int tms, int tdi, int readTdo) {
  const int tdo = JtagIo(tms, tdi, readTdo);
  // An unknown state stays unknown here; ResetToIdle is what ends it.
  if (IsTapState(m_nTapState)) m_nTapState = kNextState[m_nTapState][tms != 0 ? 1 : 0];
  return tdo;
}

// Sends no clocks: the unknown state makes the first GotoState reset the TAP. Without a workspace
// the six array pointers must be null or heap blocks on entry, as ResetBitArrays releases them.
int CAlteraJtagConfig::InitJtag() {
  ResetBitArrays();
  m_nTapState = kJtagStateUnknown;
  m_nDrStopState = kJtagRunTestIdle;
  m_nIrStopState = kJtagRunTestIdle;
  return kJtagSuccess;
}

// With a workspace the arrays are fixed slices of it and are not released; without one they are
// heap blocks that SetAmble and Scan allocate on demand.
void CAlteraJtagConfig::ResetBitArrays() {
  BYTE* w = m_pWorkspace;
  if (w == nullptr) {
    for (BYTE* bits : {m_pDrPreamble, m_pDrPostamble, m_pIrPreamble, m_pIrPostamble, m_pDrBuffer, m_pIrBuffer})
      JtagRelease(bits);
  }
  m_pDrPreamble = w != nullptr ? w + kJtagDrPreambleOffset : nullptr;
  m_pDrPostamble = w != nullptr ? w + kJtagDrPostambleOffset : nullptr;
  m_pIrPreamble = w != nullptr ? w + kJtagIrPreambleOffset : nullptr;
  m_pIrPostamble = w != nullptr ? w + kJtagIrPostambleOffset : nullptr;
  m_pDrBuffer = w != nullptr ? w + kJtagDrBufferOffset : nullptr;
  m_pIrBuffer = w != nullptr ? w + kJtagIrBufferOffset : nullptr;
  // On the heap a length is also the room SetAmble counts on, so zero makes the next nonempty one
  // allocate.
  m_nDrPreambleLength = m_nDrPostambleLength = m_nIrPreambleLength = m_nIrPostambleLength = 0;
  m_nDrBufferCapacity = m_nIrBufferCapacity = 0;
}

int CAlteraJtagConfig::ResetToIdle() {
  // Five clocks with TMS 1 reach Test-Logic-Reset from any state. Shift-DR needs all five:
  // Exit1-DR, Update-DR, Select-DR, Select-IR, reset.
  for (int i = 0; i < 5; ++i) Clock(1, 0, 0);
  Clock(0, 0, 0);
  // Set by hand, since Clock does not follow an unknown state.
  m_nTapState = kJtagRunTestIdle;
  return kJtagSuccess;
}

// Walks the TAP to the state one clock at a time, taking each TMS value from the path table. From
// an unknown state it resets to idle first.
int CAlteraJtagConfig::GotoState(int state) {
  if (m_nTapState != kJtagStateUnknown && !IsTapState(m_nTapState)) return kJtagTapStateError;
  if (m_nTapState == kJtagStateUnknown) ResetToIdle();
  // Already there: one clock is still given where the state can hold itself, with TMS 0 or, in
  // reset, TMS 1. The remaining states are left by any clock, so they get none. Callers that want
  // no extra clock compare the state first.
  if (m_nTapState == state) {
    switch (state) {
      case kJtagRunTestIdle:
      case kJtagShiftDr:
      case kJtagPauseDr:
      case kJtagShiftIr:
      case kJtagPauseIr:
        Clock(0, 0, 0);
        break;
      case kJtagTestLogicReset:
        Clock(1, 0, 0);
        break;
      default:
        break;
    }
    return kJtagSuccess;
  }
  // The longest path in the table is eight clocks, for example Shift-DR to Exit2-IR, so nine are
  // enough. A target outside the table uses them up and ends in the error.
  for (int i = 0; i < 9 && m_nTapState != state; ++i) Clock(TmsToward(m_nTapState, state), 0, 0);
  return m_nTapState == state ? kJtagSuccess : kJtagTapStateError;
}

int CAlteraJtagConfig::SetDrStopState(int state) {
  m_nDrStopState = state;
  return kJtagSuccess;
}

int CAlteraJtagConfig::SetIrStopState(int state) {
  m_nIrStopState = state;
  return kJtagSuccess;
}

// Stores the bits that Scan puts before or after the data. A null source gives all ones, which in
// an instruction register is the BYPASS code.
int CAlteraJtagConfig::SetAmble(int32_t* length, BYTE** bits, int limit, int count, int start, const BYTE* source) {
  if (count < 0 || (source != nullptr && start < 0)) return kJtagBoundsError;
  if (m_pWorkspace != nullptr) {
    if (count > limit) return kJtagOutOfMemory;
  } else if (count > *length) {
    // The old block goes first, so after a failed allocation the array is empty, with length 0. In
    // a workspace a count over the limit leaves the old bits in place.
    JtagRelease(*bits);
    *bits = JtagAllocate((static_cast<int64_t>(count) + 7) / 8);
    *length = 0;
    if (*bits == nullptr) return kJtagOutOfMemory;
  }
  *length = count;
  CopyBits(*bits, 0, source, start, count);
  return kJtagSuccess;
}

int CAlteraJtagConfig::SetDrPreamble(int count, int start, const BYTE* source) {
  return SetAmble(&m_nDrPreambleLength, &m_pDrPreamble, kJtagMaxDrAmbleBits, count, start, source);
}

int CAlteraJtagConfig::SetDrPostamble(int count, int start, const BYTE* source) {
  return SetAmble(&m_nDrPostambleLength, &m_pDrPostamble, kJtagMaxDrAmbleBits, count, start, source);
}

int CAlteraJtagConfig::SetIrPreamble(int count, int start, const BYTE* source) {
  return SetAmble(&m_nIrPreambleLength, &m_pIrPreamble, kJtagMaxIrAmbleBits, count, start, source);
}

int CAlteraJtagConfig::SetIrPostamble(int count, int start, const BYTE* source) {
  return SetAmble(&m_nIrPostambleLength, &m_pIrPostamble, kJtagMaxIrAmbleBits, count, start, source);
}

// Shifts preamble, data and postamble as one run through the chosen register, then parks the TAP
// in the stop state. Captured bits replace the sent ones in the buffer.
int CAlteraJtagConfig::Scan(bool ir, int count, const BYTE* source, int start, bool capturing, BYTE* capture,
                            int captureStart) {
  if (count < 0 || (source != nullptr && start < 0) || (capture != nullptr && captureStart < 0))
    return kJtagBoundsError;
  // The starting point: the idle state, or the pause state of the register
  // the TAP is in.
  if (m_nTapState != kJtagStateUnknown && !IsTapState(m_nTapState)) return kJtagTapStateError;
  const bool fromIdle = m_nTapState <= kJtagRunTestIdle;
  // Relies on the numbering of the states: those from Select-IR upward belong to the instruction
  // register.
  const int entryState = fromIdle ? kJtagRunTestIdle : m_nTapState >= kJtagSelectIrScan ? kJtagPauseIr : kJtagPauseDr;
  if (m_nTapState != entryState) {
    const int status = GotoState(entryState);
    if (status != kJtagSuccess) return status;
  }

  const int32_t preamble = ir ? m_nIrPreambleLength : m_nDrPreambleLength;
  const int32_t postamble = ir ? m_nIrPostambleLength : m_nDrPostambleLength;
  // References, so that a new block and its capacity land in the members of the chosen register.
  BYTE*& buffer = ir ? m_pIrBuffer : m_pDrBuffer;
  int32_t& capacity = ir ? m_nIrBufferCapacity : m_nDrBufferCapacity;
  // Summed in 64 bits, as three int lengths can exceed 32.
  const int64_t total = static_cast<int64_t>(preamble) + count + postamble;
  if (m_pWorkspace != nullptr) {
    if (total > (ir ? kJtagMaxIrScanBits : kJtagMaxDrScanBits)) return kJtagOutOfMemory;
  } else if (total > capacity) {
    // Nothing needs to be kept, because each scan refills the buffer. Pointer and capacity are
    // cleared before the checks so that an early return leaves them in agreement.
    JtagRelease(buffer);
    buffer = nullptr;
    capacity = 0;
    const int64_t bytes = (total + 7) / 8;
    // The capacity is kept in bits in an int32_t. A total of 13 bits takes 2 bytes and gives a
    // capacity of 16.
    if (bytes * 8 > INT32_MAX) return kJtagOutOfMemory;
    buffer = JtagAllocate(bytes);
    if (buffer == nullptr) return kJtagOutOfMemory;
    capacity = static_cast<int32_t>(bytes * 8);
  }
  // With a preamble of 3, 8 data bits and a postamble of 2, the data occupies bits 3 to 10 and the
  // postamble bits 11 and 12. Bit 0 is shifted first.
  CopyBits(buffer, 0, ir ? m_pIrPreamble : m_pDrPreamble, 0, preamble);
  CopyBits(buffer, preamble, source, start, count);
  CopyBits(buffer, preamble + static_cast<int64_t>(count), ir ? m_pIrPostamble : m_pDrPostamble, 0, postamble);

  const CaptureEntry& entry = ir ? (fromIdle ? kIrFromIdle : kIrFromPause) : (fromIdle ? kDrFromIdle : kDrFromPause);
  for (int i = 0; i < entry.length; ++i) Clock(entry.tms[i], 0, 0);
  if (total > 0) {
    Clock(0, 0, 0);  // into the shift state
    for (int64_t i = 0; i < total; ++i) {
      // The last bit goes out with TMS 1, because the clock that leaves the shift state still
      // shifts. The outgoing bit is read before PutBit overwrites it.
      const int tdo = Clock(i == total - 1 ? 1 : 0, GetBit(buffer, i), capturing ? 1 : 0);
      if (capturing) PutBit(buffer, i, tdo);
    }
  } else {
    // Nothing to shift: from the capture state straight to Exit1, as passing
    // through the shift state would shift a bit.
    Clock(1, 0, 0);
  }
  Clock(0, 0, 0);  // Exit1 to the pause state

  const int pauseState = ir ? kJtagPauseIr : kJtagPauseDr;
  const int stopState = ir ? m_nIrStopState : m_nDrStopState;
  // Compared first to avoid the extra clock GotoState gives when the TAP is already there.
  if (stopState != pauseState) {
    const int status = GotoState(stopState);
    if (status != kJtagSuccess) return status;
  }
  // Starts at preamble, so the bits of the other devices are dropped. It is not reached when the
  // stop state fails.
  if (capturing && capture != nullptr) CopyBits(capture, captureStart, buffer, preamble, count);
  return kJtagSuccess;
}

int CAlteraJtagConfig::DrScan(int count, const BYTE* source, int start) {
  return Scan(false, count, source, start, false, nullptr, 0);
}

int CAlteraJtagConfig::IrScan(int count, const BYTE* source, int start) {
  return Scan(true, count, source, start, false, nullptr, 0);
}

// Source and capture may be the same array: the source is copied out before the first clock and
// the capture is written after the last.
int CAlteraJtagConfig::DrScanCapture(int count, const BYTE* source, int start, BYTE* capture, int captureStart) {
  return Scan(false, count, source, start, true, capture, captureStart);
}

int CAlteraJtagConfig::IrScanCapture(int count, const BYTE* source, int start, BYTE* capture, int captureStart) {
  return Scan(true, count, source, start, true, capture, captureStart);
}

int CAlteraJtagConfig::WaitCycles(int count, int state) {
  if (m_nTapState != state) {
    const int status = GotoState(state);
    if (status != kJtagSuccess) return status;
  }
  // TMS 0 holds the idle, shift and pause states, TMS 1 the reset state; in another state the
  // clocks move the TAP on.
  const int tms = state == kJtagTestLogicReset ? 1 : 0;
  for (int i = 0; i < count; ++i) Clock(tms, 0, 0);
  return kJtagSuccess;
}

// With the TAP still unknown it only delays and sends no clocks.
int CAlteraJtagConfig::WaitMicroseconds(int microseconds, int state) {
  if (m_nTapState != kJtagStateUnknown && m_nTapState != state) {
    const int status = GotoState(state);
    if (status != kJtagSuccess) return status;
  }
  Delay(microseconds);
  return kJtagSuccess;
}

int CAlteraJtagConfig::ReleaseJtag(int reset) {
  // The reset needs no bit arrays, and a TAP that was never driven is left untouched.
  if (reset != 0 && m_nTapState != kJtagStateUnknown) ResetToIdle();
  ResetBitArrays();
  return kJtagSuccess;
}
