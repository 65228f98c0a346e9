/*
 * Reads and writes the card's FPGA registers and builds the card's operations from them: sync,
 * relays, I2C, capture and playback status, clocks and ASI. Access goes through ReadRegister and
 * WriteRegister, which use the mapped window, else the bridge, or touch nothing in no-hardware
 * mode. SetBit, OrRegister and WriteBitField hold the FPGA mutex while they read, change and write
 * back, and waits on hardware are bounded polls. CIoCardFpga and CQm4400ruzioFpga derive from
 * CFpga and replace operations whose bits differ on their cards.
 */
#include "sdk/hardware/Fpga.h"

#include <cstring>

#include "sdk/api/GlobalVars.h"
#include "sdk/api/LogFile.h"
#include "sdk/hardware/FpgaRegisterMap.h"
#include "sdk/hardware/PciBridge.h"

namespace map = FpgaRegisterMap;

namespace {

// The BAR used through the bridge when no window is mapped.
constexpr int kRegisterBar = 3;

// A poll that the FPGA never answered.
void TraceNoAnswer(const wchar_t* operation, DWORD reg) {
  DebugTrace(CString(L"Fpga"), CString(operation), 1, L"register %u: no answer within the bound", reg);
}

}  // namespace

// ---------------------------------------------------------------- CFpga

CFpga::CFpga(CPciBridge* bridge, CGlobalVars* globalVars)
    : m_pMappedWindow(nullptr),
      m_bNoHardware(0),
      m_dwBlockOffset{16, 144, 512, 768},
      m_pGlobalVars(globalVars),
      m_pFpgaMutex(globalVars ? globalVars->m_pFpgaMutex : nullptr),
      m_pBridge(bridge) {}

CFpga::~CFpga() = default;

// Waits without limit for the mutex and gives it back at the end of the scope. A null mutex, as in
// an object built without globals, makes the lock do nothing.
CFpga::CFpgaLock::CFpgaLock(CMutex* mutex) : m_pMutex(mutex) {
  if (m_pMutex && !m_pMutex->Lock(INFINITE)) m_pMutex = nullptr;  // not owned: nothing to release
}

CFpga::CFpgaLock::~CFpgaLock() {
  if (m_pMutex) m_pMutex->Unlock();
}

// ---- primitives ----

int CFpga::ReadRegister(DWORD reg, DWORD* value) {
  // Returns 1 whenever there is a place for the value. With neither window nor bridge the value is
  // left as it was, which is why helpers such as GetBit start theirs at 0.
  if (!value) return 0;
  if (m_bNoHardware) {
    *value = 0;
  } else if (m_pMappedWindow) {
    // reg counts bytes, not registers: register 36 is the DWORD at byte 36 of the window.
    std::memcpy(value, static_cast<const BYTE*>(m_pMappedWindow) + reg, sizeof(DWORD));
  } else if (m_pBridge) {
    m_pBridge->ReadBarSpace(kRegisterBar, reg, value);
  }
  return 1;
}

int CFpga::WriteRegister(DWORD reg, const DWORD& value) {
  if (m_bNoHardware) return 1;
  if (m_pMappedWindow) {
    std::memcpy(static_cast<BYTE*>(m_pMappedWindow) + reg, &value, sizeof(DWORD));
  } else if (m_pBridge) {
    // The bridge is given a pointer to a writable DWORD, so the const value is copied first.
    DWORD v = value;
    m_pBridge->WriteBarSpace(kRegisterBar, reg, &v);
  }
  return 1;
}

// The lock keeps other holders of the mutex out, but the hardware may still change the pair
// between the two reads. ReadRegister64Stable is the one for registers that move by themselves.
int CFpga::ReadRegister64(DWORD lowReg, DWORD highReg, ULONGLONG* value) {
  if (!value) return 0;
  CFpgaLock lock(m_pFpgaMutex);
  DWORD low = 0, high = 0;
  ReadRegister(lowReg, &low);
  ReadRegister(highReg, &high);
  *value = static_cast<ULONGLONG>(low) + (static_cast<ULONGLONG>(high) << 32);
  return 1;
}

// Takes no lock; the caller holds the FPGA mutex across the call, as ReadRegister64Stable and
// ClockTime do.
ULONGLONG CFpga::ReadPairLocked(DWORD lowReg, DWORD highReg) {
  DWORD low = 0, high = 0;
  ReadRegister(lowReg, &low);
  ReadRegister(highReg, &high);
  return static_cast<ULONGLONG>(low) + (static_cast<ULONGLONG>(high) << 32);
}

int CFpga::ReadRegister64Stable(DWORD lowReg, DWORD highReg, ULONGLONG* value) {
  if (!value) return 0;
  CFpgaLock lock(m_pFpgaMutex);
  // Two equal readings in a row show that the halves belong together. If 0x0FFFFFFFF turns into
  // 0x100000000 between the low and the high read, the result is 0x1FFFFFFFF, which the next
  // reading does not repeat, so the loop goes on.
  for (DWORD attempt = 0; attempt < map::kPollTries; ++attempt) {
    const ULONGLONG a = ReadPairLocked(lowReg, highReg);
    const ULONGLONG b = ReadPairLocked(lowReg, highReg);
    *value = a;
    if (a == b) return 1;
  }
  // Two readings never agreed: the value is the last first reading.
  TraceNoAnswer(L"ReadRegister64Stable", highReg);
  return 0;
}

int CFpga::WriteRegister64(DWORD lowReg, DWORD highReg, ULONGLONG value) {
  CFpgaLock lock(m_pFpgaMutex);
  WriteRegister(lowReg, static_cast<DWORD>(value));
  WriteRegister(highReg, static_cast<DWORD>(value >> 32));
  return 1;
}

int CFpga::WriteBitField(DWORD reg, DWORD value, DWORD shift, DWORD width) {
  // Read, merge and write stay under one lock; otherwise a bit changed by another thread between
  // the read and the write would be put back to its old state.
  CFpgaLock lock(m_pFpgaMutex);
  DWORD old = 0;
  ReadRegister(reg, &old);
  WriteRegister(reg, map::MergeField(old, value, shift, width));
  return 1;
}

// The caller holds the mutex, which lets several bit changes form one unit, as in LatchAndRead.
// Value has to be 0 or 1; any other returns 0 and the register is not written.
int CFpga::SetBitLocked(DWORD reg, DWORD bit, DWORD value) {
  DWORD v = 0;
  ReadRegister(reg, &v);
  const DWORD mask = 1u << (bit % 32);
  if (value == 1) {
    v |= mask;
  } else if (value == 0) {
    v &= ~mask;
  } else {
    return 0;
  }
  WriteRegister(reg, v);
  return 1;
}

// The locking form of SetBitLocked for a single change.
int CFpga::SetBit(DWORD reg, DWORD bit, DWORD value) {
  CFpgaLock lock(m_pFpgaMutex);
  return SetBitLocked(reg, bit, value);
}

// Needs no lock, being one read of one register. The bit number is taken modulo 32, so 35 tests
// bit 3.
int CFpga::GetBit(DWORD reg, DWORD bit, DWORD* flag) {
  if (!flag) return 0;
  DWORD v = 0;
  ReadRegister(reg, &v);
  *flag = (v >> (bit % 32)) & 1;
  return 1;
}

int CFpga::OrRegister(DWORD reg, DWORD mask) {
  CFpgaLock lock(m_pFpgaMutex);
  DWORD v = 0;
  ReadRegister(reg, &v);
  WriteRegister(reg, v | mask);
  return 1;
}

int CFpga::Reserved222(DWORD) { return 1; }

// The thread yields between polls instead of sleeping, so tries bounds the number of reads and not
// a time. In no-hardware mode registers read as 0: a wait for 0 ends at once, while a wait for 1
// would use up all tries. That is why CommitIicPins and StrobeHandshake leave early in that mode.
int CFpga::WaitBit(DWORD reg, DWORD bit, DWORD value, DWORD tries) {
  DWORD flag = 0;
  GetBit(reg, bit, &flag);
  DWORD polls = 0;
  while (flag != value && polls < tries) {
    SwitchToThread();
    GetBit(reg, bit, &flag);
    ++polls;
  }
  return polls < tries ? 1 : 0;
}

int CFpga::WaitPoll(DWORD reg, DWORD bit, DWORD value, DWORD tries) { return WaitBit(reg, bit, value, tries); }

// ---- blocks and test ----

int CFpga::GetBlockBases(DWORD vendorId, DWORD deviceId, DWORD* bases) {
  // Looks the four bases up and changes nothing in the object; they take effect when handed to
  // SetBlockBases. The derived classes do the same with their own layer.
  if (!bases) return 0;
  map::BlockBasesFor(map::FpgaLayer::kGeneric, vendorId, deviceId, bases);
  return 1;
}

int CFpga::SetBlockBases(const DWORD* bases) {
  // Four entries are read, so the array has to hold at least that many.
  if (!bases) return 0;
  for (int i = 0; i < 4; ++i) m_dwBlockOffset[i] = bases[i];
  return 1;
}

// The two patterns are complements, so each bit of the scratch register is checked as 0 and as 1,
// up to 10000 times. The first mismatch ends the test. In no-hardware mode the read gives 0 and
// the test returns 0.
int CFpga::TestRegisters() {
  static constexpr DWORD kPatterns[2] = {0x55AA55AA, 0xAA55AA55};
  for (int round = 0; round < 10000; ++round) {
    for (DWORD pattern : kPatterns) {
      WriteRegister(map::kScratch, pattern);
      DWORD back = 0;
      ReadRegister(map::kScratch, &back);
      if (back != pattern) return 0;
    }
  }
  return 1;
}

// ---- helpers ----

int CFpga::PulseBlockBit(int block, int bit) {
  // The first write lowers the bit in case it was left high, so the second one gives a real rising
  // edge. Results are ignored and 1 is returned; PulseBlockBitChecked makes the same pulse but
  // stops at the first step that fails.
  SetBlockBit(block, bit, 0);
  SetBlockBit(block, bit, 1);
  SetBlockBit(block, bit, 0);
  return 1;
}

int CFpga::PulseBlockBitChecked(int block, int bit) {
  if (!SetBlockBit(block, bit, 0)) return 0;
  if (!SetBlockBit(block, bit, 1)) return 0;
  return SetBlockBit(block, bit, 0);
}

int CFpga::GetStatusBit(DWORD reg, int bit) {
  DWORD flag = 0;
  GetBit(reg, static_cast<DWORD>(bit), &flag);
  return flag ? 1 : 0;
}

// Raises the strobe bit, waits until bit 29 of the status register acknowledges it, and lowers the
// strobe again. The result is 1 when the acknowledge came and the bit could be lowered.
int CFpga::StrobeHandshake(int block, int bit, DWORD statusReg) {
  if (!SetBlockBit(block, bit, 0)) return 0;
  if (!SetBlockBit(block, bit, 1)) return 0;
  if (m_bNoHardware) return SetBlockBit(block, bit, 0);  // nothing would ever answer
  DWORD ack = 0;
  GetBit(statusReg, 29, &ack);
  DWORD waited = 0;
  while (!ack && waited < map::kStrobeWaitMs) {
    // A sleep of 1 ms can last longer, so the bound counts sleeps rather than exact milliseconds.
    Sleep(1);
    ++waited;
    GetBit(statusReg, 29, &ack);
  }
  // Lowered after a timeout as well, so the next strobe does not start with the bit still high.
  const int cleared = SetBlockBit(block, bit, 0);
  if (ack) return cleared;
  TraceNoAnswer(L"StrobePlayback", statusReg);
  return 0;
}

// One status word carries both indexes; a non-zero readIndex picks the read side, 0 the write
// side.
int CFpga::ReadIndex(DWORD reg, int readIndex, DWORD* index) {
  if (!index) return 0;
  DWORD status = 0;
  ReadRegister(reg, &status);
  *index = readIndex ? map::StatusReadIndex(status) : map::StatusWriteIndex(status);
  return 1;
}

int CFpga::CaptureFillCount(DWORD reg, DWORD* count) {
  if (!count) return 0;
  DWORD status = 0;
  ReadRegister(reg, &status);
  *count = map::CaptureCount(status);
  return 1;
}

int CFpga::PlaybackFillCount(DWORD reg, DWORD* count) {
  if (!count) return 0;
  DWORD status = 0;
  ReadRegister(reg, &status);
  *count = map::PlaybackCount(status);
  return 1;
}

int CFpga::CaptureFrameTime(DWORD lowBase, DWORD highBase, DWORD buffer, ULONGLONG* time) {
  if (!time) return 0;
  // There are eight buffers, with the low words in one row of registers and the high words in
  // another: buffer 3 reads lowBase + 12 and highBase + 12. A number above 7 is taken as buffer 0.
  if (buffer > 7) buffer = 0;
  ULONGLONG count = 0;
  // The time is set even when no stable reading was found; the returned 0 then marks it as
  // unconfirmed.
  const int ok = ReadRegister64Stable(lowBase + 4 * buffer, highBase + 4 * buffer, &count);
  *time = map::CardCountToTime(count);
  return ok;
}

// Reads the same low word that CaptureFrameTime uses, as plain data. Unlike there, a buffer above
// 7 does not fall back to buffer 0 but gives info 0 with result 1.
int CFpga::CaptureFrameInfo(DWORD lowBase, DWORD buffer, DWORD* info) {
  if (!info) return 0;
  if (buffer > 7) {
    *info = 0;
    return 1;
  }
  return ReadRegister(lowBase + 4 * buffer, info);
}

// The card's clocks count on while they are read, so two readings of one
// agree only when both pairs of reads fit into one tick of 10 us. A reader
// that is slower (a slow bus, a preempted thread, the simulated driver)
// would never see two equal readings and the clock would be unreadable.
// Two consecutive readings with the same high word, the second not below
// the first, are whole readings as well: a carry of the low word between
// any of the four reads changes the high word or makes the low word go
// back. The later reading is the time.
int CFpga::ClockTime(DWORD lowReg, DWORD highReg, ULONGLONG* time) {
  if (!time) return 0;
  ULONGLONG count = 0;
  int ok = 0;
  {
    // The inner scope ends the lock before the trace and the conversion, so other threads do not
    // wait for them.
    CFpgaLock lock(m_pFpgaMutex);
    for (DWORD attempt = 0; attempt < map::kPollTries && !ok; ++attempt) {
      const ULONGLONG a = ReadPairLocked(lowReg, highReg);
      const ULONGLONG b = ReadPairLocked(lowReg, highReg);
      count = b;
      // Example of a torn pair: the low word is read as 0xFFFFFFFF, then the carry raises the high
      // word to 1, so a is 0x1FFFFFFFF. The next reading b is about 0x100000000; the high words
      // agree but a is above b, and the attempt is repeated.
      ok = (a >> 32) == (b >> 32) && a <= b ? 1 : 0;
    }
  }
  if (!ok) TraceNoAnswer(L"ClockTime", highReg);
  *time = map::CardCountToTime(count);
  return ok;
}

int CFpga::PlaybackFrameTime(DWORD lowReg, DWORD highReg, LONGLONG time) {
  // The time is converted to the card's count and split: a count of 0x100000005 writes 5 to the
  // low register and 1 to the high one.
  const ULONGLONG count = map::TimeToCardCount(time);
  WriteRegister(lowReg, static_cast<DWORD>(count));
  WriteRegister(highReg, static_cast<DWORD>(count >> 32));
  return 1;
}

// ---- control operations ----

int CFpga::Reserved2() { return 1; }
int CFpga::Reserved3() { return 1; }

int CFpga::ReadFieldStatus(DWORD* value) { return ReadRegister(map::kFieldStatus, value); }

// The base class knows internal sync and one input, told apart by bit 4 of block 0. Inputs 1 to 3
// return 1 without touching a register; derived classes replace those their cards have.
int CFpga::SetSyncInternal() { return SetBlockBit(0, 4, 0); }
int CFpga::SetSyncInput0() { return SetBlockBit(0, 4, 1); }
int CFpga::SetSyncInput1() { return 1; }
int CFpga::SetSyncInput2() { return 1; }
int CFpga::SetSyncInput3() { return 1; }

// One bit holds the standard: bit 12 of block 0 is clear for PAL and set for NTSC.
int CFpga::SetPalMode() { return SetBlockBit(0, 12, 0); }
int CFpga::SetNtscMode() { return SetBlockBit(0, 12, 1); }

int CFpga::WriteRegister36(DWORD value) { return WriteRegister(map::kLevel36, value); }
int CFpga::WriteRegister44(DWORD value) { return WriteRegister(map::kLevel44, value); }
int CFpga::WriteRegister48(DWORD value) { return WriteRegister(map::kLevel48, value); }

int CFpga::SetControlBit3() { return SetBlockBit(0, 3, 1); }
int CFpga::ClearControlBit3() { return SetBlockBit(0, 3, 0); }
int CFpga::PulseControlBit2() { return PulseBlockBitChecked(0, 2); }

int CFpga::GetStatusBit0() { return GetStatusBit(map::kStatus20, 0); }

int CFpga::GetVersion(DWORD* version) { return ReadRegister(map::kVersion, version); }

// The last three arguments are value, shift and width, so this sets bit 1 and leaves the rest of
// the register alone.
int CFpga::EnableInterrupt() { return WriteBitField(Block(0), 1, 1, 1); }
int CFpga::DisableInterrupt() { return WriteBitField(Block(0), 0, 1, 1); }
int CFpga::AcknowledgeInterrupt() { return PulseBlockBitChecked(0, 21); }

int CFpga::SetControlBit13() { return SetBlockBit(0, 13, 1); }

// The reset bit is held high over a sleep of at least about 1 ms before it is lowered. If raising
// it fails, nothing is lowered and 0 is returned.
int CFpga::PulseReset() {
  if (!SetBlockBit(0, 14, 1)) return 0;
  Sleep(1);
  return SetBlockBit(0, 14, 0);
}

int CFpga::LoadDefaultWindow() {
  WriteRegister(map::kWindow60, 0);
  WriteRegister(map::kWindow68, 0);
  WriteRegister(map::kWindow64, 720);
  WriteRegister(map::kWindow72, 288);
  // Bit 20 is pulsed after all four window values are written, so the set is complete when the bit
  // goes up.
  WriteBitField(Block(0), 1, 20, 1);
  WriteBitField(Block(0), 0, 20, 1);
  return 1;
}

// Channel 0 alone has relays in this class. For other channels the calls return 1 with nothing
// switched, and the board support then records the requested state.
int CFpga::SetVideoRelayOn(int channel) { return channel == 0 ? SetBlockBit(0, 0, 1) : 1; }
int CFpga::SetVideoRelayOff(int channel) { return channel == 0 ? SetBlockBit(0, 0, 0) : 1; }
// The audio relay sits in the codec control register, unlike the video relay, which is a bit of
// block 0.
int CFpga::SetAudioRelayOn(int channel) { return channel == 0 ? SetBit(map::kCodecControl, map::kCodecRelayBit, 1) : 1; }
int CFpga::SetAudioRelayOff(int channel) {
  return channel == 0 ? SetBit(map::kCodecControl, map::kCodecRelayBit, 0) : 1;
}

// Makes earlier changes to the pin bits take effect: the commit bit is pulsed, then the done bit
// is awaited. Each of the pin methods ends with this call, so a pin change is complete when the
// method returns 1.
int CFpga::CommitIicPins() {
  if (m_bNoHardware) return 1;
  SetBit(map::kIic, map::kLineCommit, 1);
  SetBit(map::kIic, map::kLineCommit, 0);
  if (WaitPoll(map::kIic, map::kLineCommitDone, 1, map::kPollTries)) return 1;
  TraceNoAnswer(L"CommitIicPins", map::kIic);
  return 0;
}

// 1 releases SDA so that the other side can drive it, 0 lets the card drive it.
int CFpga::SetIicSdaDirection(int release) {
  SetBit(map::kIic, map::kLineSdaDirection, release ? 1 : 0);
  return CommitIicPins();
}

int CFpga::SetIicSda(int level) {
  // The line is switched to driving and committed before the level is set; a level written while
  // SDA is released would not reach the bus.
  SetIicSdaDirection(0);
  SetBit(map::kIic, map::kLineSdaOut, level ? 1 : 0);
  return CommitIicPins();
}

int CFpga::GetIicSda(int* level) {
  // SDA is released first, since a line the card still drives would show the card's own level and
  // not the chip's answer. A null level is accepted.
  SetIicSdaDirection(1);
  DWORD flag = 0;
  GetBit(map::kIic, map::kLineSdaIn, &flag);
  if (level) *level = static_cast<int>(flag);
  return CommitIicPins();
}

// SCL needs no direction step; the card just drives it.
int CFpga::SetIicScl(int level) {
  SetBit(map::kIic, map::kLineScl, level ? 1 : 0);
  return CommitIicPins();
}

int CFpga::SetControlBit19() { return SetBlockBit(0, 19, 1); }
int CFpga::ClearControlBit19() { return SetBlockBit(0, 19, 0); }
int CFpga::WriteRegister40(DWORD value) { return WriteRegister(map::kRegister40, value); }
int CFpga::SetControlBit10() { return SetBlockBit(0, 10, 1); }
int CFpga::ClearControlBit10() { return SetBlockBit(0, 10, 0); }
int CFpga::SetControlBit29() { return SetBlockBit(0, 29, 1); }
int CFpga::ClearControlBit29() { return SetBlockBit(0, 29, 0); }

int CFpga::GetCardType(DWORD* type) { return ReadRegister(map::kBoardId, type); }

// The two bits have opposite senses: switch 1 is on when bit 18 is set, while any other index uses
// bit 17, which is cleared for on. SetSwitchOff writes the reverse.
int CFpga::SetSwitchOn(int index) {
  return index == 1 ? WriteBitField(Block(0), 1, 18, 1) : WriteBitField(Block(0), 0, 17, 1);
}

int CFpga::SetSwitchOff(int index) {
  return index == 1 ? WriteBitField(Block(0), 0, 18, 1) : WriteBitField(Block(0), 1, 17, 1);
}

namespace {

// Polls the indirect-access done register; false at the bound.
bool WaitIndirectDone(CFpga* fpga) {
  for (DWORD i = 0; i < map::kPollTries; ++i) {
    DWORD done = 0;
    fpga->ReadRegister(map::kIndirectDone, &done);
    if (done) return true;
    SwitchToThread();
  }
  TraceNoAnswer(L"IndirectAccess", map::kIndirectDone);
  return false;
}

}  // namespace

// The order matters: the address goes in first, command 2 starts the read, and the data register
// is read after the done register has answered. The low byte alone is returned. No lock is held
// over the sequence, so callers must not run two indirect accesses at the same time.
int CFpga::ReadIndirect(DWORD address, DWORD* value) {
  if (!value) return 0;
  WriteRegister(map::kIndirectAddress, address);
  WriteRegister(map::kIndirectCommand, 2);
  if (!WaitIndirectDone(this)) return 0;
  DWORD data = 0;
  ReadRegister(map::kIndirectData, &data);
  *value = data & 0xFF;
  return 1;
}

int CFpga::WriteIndirect(DWORD address, DWORD value) {
  WriteRegister(map::kIndirectAddress, address);
  // The data has to be in place before command 1 starts the write.
  WriteRegister(map::kIndirectData, value);
  WriteRegister(map::kIndirectCommand, 1);
  return WaitIndirectDone(this) ? 1 : 0;
}

int CFpga::SetChannelMode4On() { return WriteBitField(Block(1), 1, 4, 1); }
int CFpga::SetChannelMode4Off() { return WriteBitField(Block(1), 0, 4, 1); }

// These selections return 1 and change nothing in the base class. CQm4400ruzioFpga replaces the
// video, audio and codec input ones; the two output selections have no other version there.
int CFpga::SelectVideoInput(int) { return 1; }
int CFpga::SelectAudioInput(int, int) { return 1; }
int CFpga::SelectVideoOutput(int) { return 1; }
int CFpga::SelectAudioOutput(int) { return 1; }
int CFpga::SelectAudioCodecInput(int) { return 1; }

int CFpga::ClearControlBit11() { return SetBlockBit(0, 11, 0); }
int CFpga::SetControlBit11() { return SetBlockBit(0, 11, 1); }

// The value goes to SetBit unchanged, so anything other than 0 or 1 returns 0 and leaves the
// output as it is.
int CFpga::SetOutputEnable(DWORD value) { return SetBit(Block(1), 23, value); }

int CFpga::Reserved202() { return 1; }

// ---- I2C engine ----

int CFpga::IicStart(DWORD address, DWORD direction) {
  // The direction is a single bit of the start command; a larger value is refused before the bus
  // is touched.
  if (direction > 1) return 0;
  WriteRegister(map::kIic, map::IicStartCommand(address, direction));
  return WaitBit(map::kIic, map::kIicBusyBit, 0, map::kIicWaitTries);
}

// Waits for the previous byte's acknowledge to be settled, sends the byte and waits until the
// engine is idle. The first parameter is not used; the address went out with IicStart.
int CFpga::IicWriteIndex(DWORD, DWORD byte) {
  if (!WaitBit(map::kIic, map::kIicAckPendingBit, 0, map::kIicWaitTries)) return 0;
  WriteRegister(map::kIic, map::IicWriteIndexCommand(byte));
  return WaitBit(map::kIic, map::kIicBusyBit, 0, map::kIicWaitTries);
}

int CFpga::IicWriteLast(DWORD, DWORD byte) {
  if (!WaitBit(map::kIic, map::kIicAckPendingBit, 0, map::kIicWaitTries)) return 0;
  WriteRegister(map::kIic, map::IicWriteLastCommand(byte));
  if (!WaitBit(map::kIic, map::kIicBusyBit, 0, map::kIicWaitTries)) return 0;
  // The last byte has no following call that would wait for its acknowledge, so that wait is made
  // here.
  return WaitBit(map::kIic, map::kIicAckPendingBit, 0, map::kIicWaitTries);
}

// Picks up the byte from the I2C register without waiting; IicReadLast has to have returned 1
// before.
int CFpga::IicGetReceived(BYTE* byte) {
  DWORD v = 0;
  ReadRegister(map::kIic, &v);
  if (byte) *byte = map::IicReceivedByte(v);
  return 1;
}

// Starts the transfer of the byte and waits until the engine is idle. The byte itself is fetched
// afterwards with IicGetReceived.
int CFpga::IicReadLast(DWORD) {
  WriteRegister(map::kIic, map::kIicReadLastCommand);
  return WaitBit(map::kIic, map::kIicBusyBit, 0, map::kIicWaitTries);
}

int CFpga::SetIicBusSelect() { return SetBlockBit(1, 19, 1); }
int CFpga::ClearIicBusSelect() { return SetBlockBit(1, 19, 0); }

int CFpga::ReadRegister36(DWORD* value) { return ReadRegister(map::kLevel36, value); }
int CFpga::ReadStatus20(DWORD* value) { return ReadRegister(map::kStatus20, value); }

// ---- channel families ----

#define QM_DISPATCH(Name, Params, Args)                           \
  int CFpga::Name Params { return channel == 1 ? Name##1 Args : Name##0 Args; }

// Each use makes three methods: Name with a channel argument, Name0 and Name1. The dispatcher
// sends channel 1 to Name1 and any other number to Name0, so an unknown channel is no error.
// EnableVideoCapture(1) ends in SetBlockBit with the block and bit of
// kChannel[1].videoCaptureEnable and the value 1.
#define QM_FAMILY_BITS(Name, Field, Value)                                              \
  QM_DISPATCH(Name, (int channel), ())                                                  \
  int CFpga::Name##0() { return SetBlockBit(map::kChannel[0].Field.block, map::kChannel[0].Field.bit, Value); } \
  int CFpga::Name##1() { return SetBlockBit(map::kChannel[1].Field.block, map::kChannel[1].Field.bit, Value); }

// Opposite operations share a field: Enable and Begin write 1, Disable and End write 0. The
// families below use the same three-method pattern over the kChannel rows. In the status words bit
// 31 is full, bit 30 empty and bit 29 ready; the ready families answer 1 in no-hardware mode,
// where the bit would read 0 for good. The two clocks are the exception to the rows: both channels
// read the same registers.
QM_FAMILY_BITS(DisableVideoCapture, videoCaptureEnable, 0)
QM_FAMILY_BITS(EnableVideoCapture, videoCaptureEnable, 1)
QM_FAMILY_BITS(DisableAudioCapture, audioCaptureEnable, 0)
QM_FAMILY_BITS(EnableAudioCapture, audioCaptureEnable, 1)
QM_FAMILY_BITS(BeginVideoCaptureRead, videoCaptureReadInProgress, 1)
QM_FAMILY_BITS(EndVideoCaptureRead, videoCaptureReadInProgress, 0)
QM_FAMILY_BITS(BeginAudioCaptureRead, audioCaptureReadInProgress, 1)
QM_FAMILY_BITS(EndAudioCaptureRead, audioCaptureReadInProgress, 0)

#define QM_FAMILY_PULSE(Name, Field)                                                     \
  QM_DISPATCH(Name, (int channel), ())                                                   \
  int CFpga::Name##0() { return PulseBlockBit(map::kChannel[0].Field.block, map::kChannel[0].Field.bit); } \
  int CFpga::Name##1() { return PulseBlockBit(map::kChannel[1].Field.block, map::kChannel[1].Field.bit); }

QM_FAMILY_PULSE(AdvanceVideoCaptureRead, advanceVideoCaptureRead)
QM_FAMILY_PULSE(AdvanceVideoPlaybackWrite, advanceVideoPlaybackWrite)
QM_FAMILY_PULSE(AdvanceAudioCaptureRead, advanceAudioCaptureRead)
QM_FAMILY_PULSE(AdvanceAudioPlaybackWrite, advanceAudioPlaybackWrite)

#define QM_FAMILY_STROBE(Name, Field, Status)                                                                  \
  QM_DISPATCH(Name, (int channel), ())                                                                         \
  int CFpga::Name##0() {                                                                                       \
    return StrobeHandshake(map::kChannel[0].Field.block, map::kChannel[0].Field.bit, map::kChannel[0].Status); \
  }                                                                                                            \
  int CFpga::Name##1() {                                                                                       \
    return StrobeHandshake(map::kChannel[1].Field.block, map::kChannel[1].Field.bit, map::kChannel[1].Status); \
  }

QM_FAMILY_STROBE(StrobeAudioPlayback, audioPlaybackStrobe, audioPlaybackStatus)
QM_FAMILY_STROBE(StrobeVideoPlayback, videoPlaybackStrobe, videoPlaybackStatus)

#define QM_FAMILY_STATUS_BIT(Name, Status, Bit)                                       \
  QM_DISPATCH(Name, (int channel), ())                                                \
  int CFpga::Name##0() { return GetStatusBit(map::kChannel[0].Status, Bit); }         \
  int CFpga::Name##1() { return GetStatusBit(map::kChannel[1].Status, Bit); }

QM_FAMILY_STATUS_BIT(GetAudioCaptureBufferFull, audioCaptureStatus, 31)
QM_FAMILY_STATUS_BIT(GetAudioCaptureBufferEmpty, audioCaptureStatus, 30)
QM_FAMILY_STATUS_BIT(GetAudioPlaybackBufferFull, audioPlaybackStatus, 31)
QM_FAMILY_STATUS_BIT(GetAudioPlaybackBufferEmpty, audioPlaybackStatus, 30)
QM_FAMILY_STATUS_BIT(GetVideoCaptureBufferFull, videoCaptureStatus, 31)
QM_FAMILY_STATUS_BIT(GetVideoCaptureBufferEmpty, videoCaptureStatus, 30)
QM_FAMILY_STATUS_BIT(GetVideoPlaybackBufferFull, videoPlaybackStatus, 31)
QM_FAMILY_STATUS_BIT(GetVideoPlaybackBufferEmpty, videoPlaybackStatus, 30)

#define QM_FAMILY_READY(Name, Status)                                                              \
  QM_DISPATCH(Name, (int channel), ())                                                             \
  int CFpga::Name##0() { return m_bNoHardware ? 1 : GetStatusBit(map::kChannel[0].Status, 29); }   \
  int CFpga::Name##1() { return m_bNoHardware ? 1 : GetStatusBit(map::kChannel[1].Status, 29); }

QM_FAMILY_READY(IsVideoCaptureReadReady, videoCaptureStatus)
QM_FAMILY_READY(IsAudioCaptureReadReady, audioCaptureStatus)

#define QM_FAMILY_INDEX(Name, Status, ReadSide)                                                      \
  QM_DISPATCH(Name, (DWORD * index, int channel), (index))                                           \
  int CFpga::Name##0(DWORD* index) { return ReadIndex(map::kChannel[0].Status, ReadSide, index); }   \
  int CFpga::Name##1(DWORD* index) { return ReadIndex(map::kChannel[1].Status, ReadSide, index); }

QM_FAMILY_INDEX(GetVideoCaptureReadIndex, videoCaptureStatus, 1)
QM_FAMILY_INDEX(GetVideoCaptureWriteIndex, videoCaptureStatus, 0)
QM_FAMILY_INDEX(GetVideoPlaybackReadIndex, videoPlaybackStatus, 1)
QM_FAMILY_INDEX(GetVideoPlaybackWriteIndex, videoPlaybackStatus, 0)
QM_FAMILY_INDEX(GetAudioCaptureReadIndex, audioCaptureStatus, 1)
QM_FAMILY_INDEX(GetAudioCaptureWriteIndex, audioCaptureStatus, 0)
QM_FAMILY_INDEX(GetAudioPlaybackReadIndex, audioPlaybackStatus, 1)
QM_FAMILY_INDEX(GetAudioPlaybackWriteIndex, audioPlaybackStatus, 0)

#define QM_FAMILY_COUNT(Name, Status, Counter)                                                       \
  QM_DISPATCH(Name, (DWORD * count, int channel), (count))                                           \
  int CFpga::Name##0(DWORD* count) { return Counter(map::kChannel[0].Status, count); }               \
  int CFpga::Name##1(DWORD* count) { return Counter(map::kChannel[1].Status, count); }

QM_FAMILY_COUNT(GetVideoCaptureFillCount, videoCaptureStatus, CaptureFillCount)
QM_FAMILY_COUNT(GetVideoPlaybackFillCount, videoPlaybackStatus, PlaybackFillCount)
QM_FAMILY_COUNT(GetAudioCaptureFillCount, audioCaptureStatus, CaptureFillCount)
QM_FAMILY_COUNT(GetAudioPlaybackFillCount, audioPlaybackStatus, PlaybackFillCount)

#define QM_FAMILY_FRAME(Name, Low, High)                                                                 \
  QM_DISPATCH(Name##Time, (DWORD buffer, ULONGLONG * time, int channel), (buffer, time))                  \
  QM_DISPATCH(Name##Info, (DWORD buffer, DWORD * info, int channel), (buffer, info))                      \
  int CFpga::Name##Time0(DWORD buffer, ULONGLONG* time) {                                                 \
    return CaptureFrameTime(map::kChannel[0].Low, map::kChannel[0].High, buffer, time);                   \
  }                                                                                                       \
  int CFpga::Name##Info0(DWORD buffer, DWORD* info) { return CaptureFrameInfo(map::kChannel[0].Low, buffer, info); } \
  int CFpga::Name##Time1(DWORD buffer, ULONGLONG* time) {                                                 \
    return CaptureFrameTime(map::kChannel[1].Low, map::kChannel[1].High, buffer, time);                   \
  }                                                                                                       \
  int CFpga::Name##Info1(DWORD buffer, DWORD* info) { return CaptureFrameInfo(map::kChannel[1].Low, buffer, info); }

QM_FAMILY_FRAME(GetVideoCaptureFrame, videoCaptureTimeLow, videoCaptureTimeHigh)
QM_FAMILY_FRAME(GetAudioCaptureFrame, audioCaptureTimeLow, audioCaptureTimeHigh)

#define QM_FAMILY_CLOCK(Name, Low, High)                                                  \
  QM_DISPATCH(Name, (ULONGLONG * time, int channel), (time))                              \
  int CFpga::Name##0(ULONGLONG* time) { return ClockTime(map::Low, map::High, time); }    \
  int CFpga::Name##1(ULONGLONG* time) { return ClockTime(map::Low, map::High, time); }

QM_FAMILY_CLOCK(GetVideoClock, kVideoClockLow, kVideoClockHigh)
QM_FAMILY_CLOCK(GetAudioClock, kAudioClockLow, kAudioClockHigh)

#define QM_FAMILY_PLAYBACK_TIME(Name, LowReg, HighReg)                                                              \
  QM_DISPATCH(Name, (LONGLONG time, int channel), (time))                                                     \
  QM_DISPATCH(Name##Low, (DWORD value, int channel), (value))                                                 \
  int CFpga::Name##0(LONGLONG time) { return PlaybackFrameTime(map::kChannel[0].LowReg, map::kChannel[0].HighReg, time); } \
  int CFpga::Name##Low0(DWORD value) { return WriteRegister(map::kChannel[0].LowReg, value); }                   \
  int CFpga::Name##1(LONGLONG time) { return PlaybackFrameTime(map::kChannel[1].LowReg, map::kChannel[1].HighReg, time); } \
  int CFpga::Name##Low1(DWORD value) { return WriteRegister(map::kChannel[1].LowReg, value); }

QM_FAMILY_PLAYBACK_TIME(SetVideoPlaybackFrameTime, videoPlaybackTimeLow, videoPlaybackTimeHigh)
QM_FAMILY_PLAYBACK_TIME(SetAudioPlaybackFrameTime, audioPlaybackTimeLow, audioPlaybackTimeHigh)

QM_DISPATCH(WriteAudioPlaybackRegister236, (DWORD value, int channel), (value))
int CFpga::WriteAudioPlaybackRegister2360(DWORD value) {
  // The name is WriteAudioPlaybackRegister236 with the channel digit added by the dispatcher, so
  // 2360 is channel 0 and 2361 channel 1. Both write the same register.
  return WriteRegister(map::kAudioPlaybackRegister236, value);
}
int CFpga::WriteAudioPlaybackRegister2361(DWORD value) {
  return WriteRegister(map::kAudioPlaybackRegister236, value);
}

#undef QM_FAMILY_PLAYBACK_TIME
#undef QM_FAMILY_CLOCK
#undef QM_FAMILY_FRAME
#undef QM_FAMILY_COUNT
#undef QM_FAMILY_INDEX
#undef QM_FAMILY_READY
#undef QM_FAMILY_STATUS_BIT
#undef QM_FAMILY_STROBE
#undef QM_FAMILY_PULSE
#undef QM_FAMILY_BITS
#undef QM_DISPATCH

// ---------------------------------------------------------------- CIoCardFpga

CIoCardFpga::CIoCardFpga(CPciBridge* bridge, CGlobalVars* globalVars)
    : CFpga(bridge, globalVars), m_dwRegister108Shadow(0) {}

int CIoCardFpga::GetBlockBases(DWORD vendorId, DWORD deviceId, DWORD* bases) {
  if (!bases) return 0;
  map::BlockBasesFor(map::FpgaLayer::kIoCard, vendorId, deviceId, bases);
  return 1;
}

// Bit 4 of block 0 and bit 12 of block 1 together name the source: 0 and 0 is internal, 1 and 0 is
// input 0, 1 and 1 is input 1. Both are written each time, so the result does not depend on the
// source chosen before.
int CIoCardFpga::SetSyncInternal() {
  SetBlockBit(0, 4, 0);
  return SetBlockBit(1, 12, 0);
}

int CIoCardFpga::SetSyncInput0() {
  SetBlockBit(0, 4, 1);
  return SetBlockBit(1, 12, 0);
}

int CIoCardFpga::SetSyncInput1() {
  SetBlockBit(0, 4, 1);
  return SetBlockBit(1, 12, 1);
}

// Fills the shadow from the hardware. The shadow starts at 0, so this has to run before the first
// line change, or that write would clear the register's other bits. It is also needed after a
// write that bypasses the shadow, such as the base class's audio relay bit.
int CIoCardFpga::ReadCodecControl() { return ReadRegister(map::kCodecControl, &m_dwRegister108Shadow); }

// Changes one bit of the shadow and writes the whole of it, which spares a read for each line
// change. With the shadow at 0x01, setting bit 1 writes 0x03.
int CIoCardFpga::WriteCodecShadowBit(int bit, int on) {
  if (on) {
    m_dwRegister108Shadow |= 1u << bit;
  } else {
    m_dwRegister108Shadow &= ~(1u << bit);
  }
  return WriteRegister(map::kCodecControl, m_dwRegister108Shadow);
}

// Each of these changes one line with one register write, so the order of the calls is the order
// in which the codec sees the lines move.
int CIoCardFpga::SetCodecModeLine() { return WriteCodecShadowBit(0, 1); }
int CIoCardFpga::ClearCodecModeLine() { return WriteCodecShadowBit(0, 0); }
int CIoCardFpga::SetCodecClockLine() { return WriteCodecShadowBit(1, 1); }
int CIoCardFpga::ClearCodecClockLine() { return WriteCodecShadowBit(1, 0); }
int CIoCardFpga::SetCodecDataLine() { return WriteCodecShadowBit(2, 1); }
int CIoCardFpga::ClearCodecDataLine() { return WriteCodecShadowBit(2, 0); }
int CIoCardFpga::SetCodecControlBit3() { return WriteCodecShadowBit(3, 1); }
int CIoCardFpga::ClearCodecControlBit3() { return WriteCodecShadowBit(3, 0); }

int CIoCardFpga::LatchAndRead(DWORD regA, DWORD* a, DWORD regB, DWORD* b) {
  // The pulse on bit 22 and both reads share one lock, so no other caller of this method can latch
  // anew between the two halves. SetBitLocked is used because the mutex is already held.
  CFpgaLock lock(m_pFpgaMutex);
  SetBitLocked(Block(0), 22, 0);
  SetBitLocked(Block(0), 22, 1);
  SetBitLocked(Block(0), 22, 0);
  // A null pointer skips its register, which lets ReadCardTimeField fetch the low word alone.
  if (a) ReadRegister(regA, a);
  if (b) ReadRegister(regB, b);
  return 1;
}

int CIoCardFpga::ReadCardTimeField(DWORD* field) {
  if (!field) return 0;
  return LatchAndRead(map::kCardTimeLow, field, 0, nullptr);
}

int CIoCardFpga::ReadCardTime(ULONGLONG* time) {
  if (!time) return 0;
  DWORD low = 0, high = 0;
  // Both halves come from one latch pulse, so a single reading is enough here, where ClockTime has
  // to compare two.
  LatchAndRead(map::kCardTimeLow, &low, map::kCardTimeHigh, &high);
  *time = static_cast<ULONGLONG>(low) + (static_cast<ULONGLONG>(high) << 32);
  return 1;
}

int CIoCardFpga::ReadRegister244(DWORD* value) { return ReadRegister(map::kStatus244, value); }
int CIoCardFpga::ReadRegister364(DWORD* value) { return ReadRegister(map::kAsiStatus, value); }
int CIoCardFpga::ReadRegister20(DWORD* value) { return ReadRegister(map::kStatus20, value); }

// ---------------------------------------------------------------- CQm4400ruzioFpga

CQm4400ruzioFpga::CQm4400ruzioFpga(CPciBridge* bridge, CGlobalVars* globalVars) : CIoCardFpga(bridge, globalVars) {}

int CQm4400ruzioFpga::GetBlockBases(DWORD vendorId, DWORD deviceId, DWORD* bases) {
  if (!bases) return 0;
  map::BlockBasesFor(map::FpgaLayer::kAsiIoCard, vendorId, deviceId, bases);
  return 1;
}

int CQm4400ruzioFpga::SetSyncInternal() {
  SetBlockBit(0, 4, 0);
  return SetBlockBit(1, 12, 0);
}

int CQm4400ruzioFpga::SetSyncInput0() {
  SetBlockBit(0, 4, 1);
  return SetBlockBit(1, 12, 0);
}

int CQm4400ruzioFpga::SetSyncInput1() {
  SetBlockBit(0, 4, 1);
  return SetBlockBit(1, 12, 1);
}

// Uses the fourth combination of the two sync bits, 0 and 1, which CIoCardFpga leaves unused.
int CQm4400ruzioFpga::SetSyncInput2() {
  SetBlockBit(0, 4, 0);
  return SetBlockBit(1, 12, 1);
}

// Channels 0 and 1 each have a relay on this card. Bit 0 of block 0, channel 0's relay in the base
// class, belongs to channel 1 here. Higher channels return 1 with nothing switched.
int CQm4400ruzioFpga::SetVideoRelayOn(int channel) {
  if (channel == 0) return SetBlockBit(1, 20, 1);
  if (channel == 1) return SetBlockBit(0, 0, 1);
  return 1;
}

int CQm4400ruzioFpga::SetVideoRelayOff(int channel) {
  if (channel == 0) return SetBlockBit(1, 20, 0);
  if (channel == 1) return SetBlockBit(0, 0, 0);
  return 1;
}

// Both audio relays are bits of block 1 here, so the codec control register and its shadow are not
// involved.
int CQm4400ruzioFpga::SetAudioRelayOn(int channel) {
  if (channel == 0) return SetBlockBit(1, 21, 1);
  if (channel == 1) return SetBlockBit(1, 22, 1);
  return 1;
}

int CQm4400ruzioFpga::SetAudioRelayOff(int channel) {
  if (channel == 0) return SetBlockBit(1, 21, 0);
  if (channel == 1) return SetBlockBit(1, 22, 0);
  return 1;
}

int CQm4400ruzioFpga::IsDualDecoderBoard() {
  // Starts at 0, so a type that cannot be read counts as a board with a single decoder path.
  DWORD type = 0;
  GetCardType(&type);
  return type == 0x5110 || type == 0x4322;
}

int CQm4400ruzioFpga::SelectVideoInput(int input) {
  const int dual = IsDualDecoderBoard();
  // Checked before the first write, so a refused input leaves the present selection alone.
  if (input < 0 || input > 2) return 0;
  if (dual) {
    // On a dual-decoder board one of the two bits selects the decoder. Both are cleared first so
    // that they are not set together during the change. Input 0 then sets bit 14; inputs 1 and 2
    // both set bit 15.
    SetBlockBit(1, 15, 0);
    SetBlockBit(1, 14, 0);
    if (input == 0) {
      SetBlockBit(1, 15, 0);
      return SetBlockBit(1, 14, 1);
    }
    SetBlockBit(1, 15, 1);
    return SetBlockBit(1, 14, 0);
  }
  // On other boards bits 15 and 14 form a code: input 0 is 0 and 0, input 1 is 1 and 0, input 2 is
  // 1 and 1.
  static constexpr DWORD kBit15[3] = {0, 1, 1};
  static constexpr DWORD kBit14[3] = {0, 0, 1};
  SetBlockBit(1, 15, kBit15[input]);
  return SetBlockBit(1, 14, kBit14[input]);
}

// Bit 16 of block 1 has opposite senses: input 0 sets it on a dual-decoder board and clears it on
// the others. The dual board also uses bit 18 of block 2, which is set for input 1.
int CQm4400ruzioFpga::SelectAudioInput0() {
  if (IsDualDecoderBoard()) {
    SetBlockBit(2, 18, 0);
    return SetBlockBit(1, 16, 1);
  }
  return SetBlockBit(1, 16, 0);
}

int CQm4400ruzioFpga::SelectAudioInput1() {
  if (IsDualDecoderBoard()) {
    SetBlockBit(2, 18, 1);
    return SetBlockBit(1, 16, 0);
  }
  return SetBlockBit(1, 16, 1);
}

// The first parameter, the source index, has no influence on the routing. On a dual-decoder board
// both select bits are cleared first, so the old and the new input are not selected together;
// inputs 0 and 1 then set their own bit, and any other returns 0.
int CQm4400ruzioFpga::SelectAudioInput(int, int input) {
  if (IsDualDecoderBoard()) {
    SetBlockBit(2, 18, 0);
    SetBlockBit(1, 16, 0);
  }
  if (input == 0) return SelectAudioInput0();
  if (input == 1) return SelectAudioInput1();
  return 0;
}

// Lines A and B are the two states of bit 17 of block 1, set for A and clear for B. Another input
// returns 1 and changes nothing.
int CQm4400ruzioFpga::SelectAudioCodecInput(int input) {
  if (input == 0) return SetAudioLineA();
  if (input == 1) return SetAudioLineB();
  return 1;
}

int CQm4400ruzioFpga::SetAudioLineB() { return SetBlockBit(1, 17, 0); }
int CQm4400ruzioFpga::SetAudioLineA() { return SetBlockBit(1, 17, 1); }
int CQm4400ruzioFpga::EnableAsiInput() { return SetBlockBit(2, 4, 1); }
int CQm4400ruzioFpga::DisableAsiInput() { return SetBlockBit(2, 4, 0); }

int CQm4400ruzioFpga::SetAsiOutputOption(DWORD value) {
  if (value > 1) return 0;
  return SetBlockBit(2, 5, value);
}

int CQm4400ruzioFpga::GetAsiPacketFormat(DWORD* format) {
  if (!format) return 0;
  DWORD version = 0, status = 0;
  // The place of the format bit depends on the version, so both registers are read and
  // AsiPacketFormat picks the right one. Setting has to make the same distinction.
  GetVersion(&version);
  ReadRegister(map::kAsiStatus, &status);
  *format = map::AsiPacketFormat(version, status);
  return 1;
}

int CQm4400ruzioFpga::SetAsiPacketFormat(DWORD value) {
  if (value > 1) return 0;
  DWORD version = 0;
  GetVersion(&version);
  // Versions above kAsiNewFormatVersion keep the format bit in kAsiControl2; that version itself
  // and older ones use bit 6 of block 2.
  if (version > map::kAsiNewFormatVersion) return SetBit(map::kAsiControl2, map::kAsiPacketFormatBit, value);
  return SetBlockBit(2, 6, value);
}

int CQm4400ruzioFpga::AsiReserved233() { return 1; }
int CQm4400ruzioFpga::AsiReserved233Again() { return AsiReserved233(); }

int CQm4400ruzioFpga::SetAsiInputReadPosition(DWORD position) {
  return WriteRegister(map::kAsiInputReadPosition, position);
}
int CQm4400ruzioFpga::GetAsiInputWritePosition(DWORD* position) {
  return ReadRegister(map::kAsiInputWritePosition, position);
}
int CQm4400ruzioFpga::CommitAsiInput() { return PulseBlockBit(2, 0); }
int CQm4400ruzioFpga::SetAsiOutputWritePosition(DWORD position) {
  return WriteRegister(map::kAsiOutputWritePosition, position);
}
int CQm4400ruzioFpga::GetAsiOutputReadPosition(DWORD* position) {
  return ReadRegister(map::kAsiOutputReadPosition, position);
}
int CQm4400ruzioFpga::CommitAsiOutput() { return PulseBlockBit(2, 2); }

// Builds the whole register from a and b without reading it first. It therefore comes before
// SetAsiControlHigh, which reads the register and merges its own part in; called later, it would
// replace that part.
int CQm4400ruzioFpga::SetAsiControlLow(DWORD a, DWORD b) { return WriteRegister(map::kAsiControl, map::AsiControlLow(a, b)); }

int CQm4400ruzioFpga::SetAsiControlHigh(DWORD value) {
  DWORD old = 0;
  ReadRegister(map::kAsiControl, &old);
  return WriteRegister(map::kAsiControl, map::AsiControlHigh(old, value));
}

int CQm4400ruzioFpga::SetAsiOutputBit6(DWORD value) {
  // Exactly 1 sets the bit and any other value clears it, so 2 clears it too, where
  // SetAsiPacketFormat would refuse it.
  return SetBit(map::kAsiControl2, map::kAsiOutputBit6, value == 1 ? 1 : 0);
}

int CQm4400ruzioFpga::GetAsiStatusBit7(DWORD* value) { return GetBit(map::kAsiStatus, map::kAsiStatusBit7, value); }

// These nine methods read neighbouring DWORDs, byte offsets 896 to 928 in steps of 4.
int CQm4400ruzioFpga::ReadAsiRegister896(DWORD* value) { return ReadRegister(896, value); }
int CQm4400ruzioFpga::ReadAsiRegister900(DWORD* value) { return ReadRegister(900, value); }
int CQm4400ruzioFpga::ReadAsiRegister904(DWORD* value) { return ReadRegister(904, value); }
int CQm4400ruzioFpga::ReadAsiRegister908(DWORD* value) { return ReadRegister(908, value); }
int CQm4400ruzioFpga::ReadAsiRegister912(DWORD* value) { return ReadRegister(912, value); }
int CQm4400ruzioFpga::ReadAsiRegister916(DWORD* value) { return ReadRegister(916, value); }
int CQm4400ruzioFpga::ReadAsiRegister920(DWORD* value) { return ReadRegister(920, value); }
int CQm4400ruzioFpga::ReadAsiRegister924(DWORD* value) { return ReadRegister(924, value); }
int CQm4400ruzioFpga::ReadAsiRegister928(DWORD* value) { return ReadRegister(928, value); }

int CQm4400ruzioFpga::ReadCounterPair(DWORD* a, DWORD* b) {
  // Both places are required, although LatchAndRead itself would accept a null. The counters come
  // from one latch pulse and so belong to the same moment.
  if (!a || !b) return 0;
  return LatchAndRead(map::kCounterA, a, map::kCounterB, b);
}

int CQm4400ruzioFpga::ReadStatus20Asi(DWORD* value) { return ReadRegister(map::kStatus20, value); }
int CQm4400ruzioFpga::ReadAsiRegister368(DWORD* value) { return ReadRegister(map::kAsiControl2, value); }
int CQm4400ruzioFpga::ReadRegister364(DWORD* value) { return ReadRegister(map::kAsiStatus, value); }

// ---------------------------------------------------------------- CQm4400ruzplayFpga

CQm4400ruzplayFpga::CQm4400ruzplayFpga(CPciBridge* bridge, CGlobalVars* globalVars)
    : CQm4400ruzioFpga(bridge, globalVars) {}
