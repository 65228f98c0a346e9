// The card's FPGA register map: every control and status register of the card
// is reached through this object.
//
// A register is named by its byte offset in the FPGA register window (PCI BAR
// 3). Each access is one BAR-space request through the bridge (or a word of a
// mapped view of the window when one is set). Four control registers (block 0
// to 3) can move between FPGA designs; operations on block n use the offset
// held for it.
//
// Locking: the locking primitives take the card's named FPGA mutex
// ("FpgaMutex_%d") for their own read-modify-write only; plain reads, writes,
// GetBit and WaitBit take no lock. Polls that the hardware could leave
// unanswered are bounded and fail at the bound.
#pragma once

#include "platform/win/Afx.h"

// Both types are named only as pointers below, so these forward declarations are enough here; a
// source file that calls into either needs its full definition.
class CPciBridge;
class CGlobalVars;

// Declares a channel family: the dispatcher (arguments, channel) and the two
// members for channel 0 and channel 1.
#define QM_FPGA_FAMILY(Name, Params, ParamsWithChannel) \
  virtual int Name ParamsWithChannel;                  \
  virtual int Name##0 Params;                          \
  virtual int Name##1 Params;

// Almost every operation is virtual, so a card class replaces only what differs on its board. The
// order of declaration fixes the virtual table: a member inserted in the middle moves every later
// slot, and all modules that call through this class must then be rebuilt together.
class CFpga {
 public:
  CFpga(CPciBridge* bridge, CGlobalVars* globalVars);
  virtual ~CFpga();
  // Copying is barred because a copy would hold the same raw mutex and bridge pointers as its
  // source.
  CFpga(const CFpga&) = delete;
  CFpga& operator=(const CFpga&) = delete;

  // Card classes below override this with their own offsets. During CFpga's constructor a virtual
  // call still resolves to CFpga's version, so a card's own offsets can be obtained only once
  // construction has reached that card's class.
  virtual int GetBlockBases(DWORD vendorId, DWORD deviceId, DWORD* bases);
  virtual int SetBlockBases(const DWORD* bases);
  virtual int Reserved2();
  virtual int Reserved3();
  virtual int ReadFieldStatus(DWORD* value);
  virtual int SetSyncInternal();
  virtual int SetSyncInput0();
  virtual int SetSyncInput1();
  virtual int SetSyncInput2();
  virtual int SetSyncInput3();
  virtual int SetPalMode();
  virtual int SetNtscMode();
  virtual int WriteRegister36(DWORD value);
  virtual int WriteRegister44(DWORD value);
  virtual int WriteRegister48(DWORD value);
  virtual int SetControlBit3();
  virtual int ClearControlBit3();
  virtual int PulseControlBit2();
  virtual int GetStatusBit0();
  virtual int GetVersion(DWORD* version);
  virtual int EnableInterrupt();
  virtual int DisableInterrupt();
  virtual int AcknowledgeInterrupt();
  virtual int SetControlBit13();
  virtual int PulseReset();
  virtual int LoadDefaultWindow();
  virtual int SetVideoRelayOn(int channel);
  virtual int SetVideoRelayOff(int channel);
  virtual int SetAudioRelayOn(int channel);
  virtual int SetAudioRelayOff(int channel);
  virtual int CommitIicPins();
  // The I2C data line is shared with the device, so the host has to let go of it before GetIicSda
  // can see a level the device drives, such as the acknowledge bit, where 0 means acknowledged.
  virtual int SetIicSdaDirection(int release);
  virtual int SetIicSda(int level);
  virtual int GetIicSda(int* level);
  virtual int SetIicScl(int level);
  virtual int SetControlBit19();
  virtual int ClearControlBit19();
  virtual int WriteRegister40(DWORD value);
  virtual int SetControlBit10();
  virtual int ClearControlBit10();
  virtual int SetControlBit29();
  virtual int ClearControlBit29();
  virtual int GetCardType(DWORD* type);
  virtual int SetSwitchOn(int index);
  virtual int SetSwitchOff(int index);
  virtual int ReadIndirect(DWORD address, DWORD* value);
  virtual int WriteIndirect(DWORD address, DWORD value);
  virtual int SetChannelMode4On();
  virtual int SetChannelMode4Off();
  virtual int SelectVideoInput(int input);
  // The selection travels in the second argument. Both are int, so swapped arguments compile
  // without a warning.
  virtual int SelectAudioInput(int unused, int input);
  virtual int SelectVideoOutput(int output);
  virtual int SelectAudioOutput(int output);
  virtual int SelectAudioCodecInput(int input);
  // Expands to DisableVideoCapture(int channel), DisableVideoCapture0() and
  // DisableVideoCapture1(), in that order. Each is a virtual member of its own, so a derived class
  // can override one channel without the other.
  QM_FPGA_FAMILY(DisableVideoCapture, (), (int channel))
  QM_FPGA_FAMILY(EnableVideoCapture, (), (int channel))
  virtual int ClearControlBit11();
  virtual int SetControlBit11();
  QM_FPGA_FAMILY(DisableAudioCapture, (), (int channel))
  QM_FPGA_FAMILY(EnableAudioCapture, (), (int channel))
  QM_FPGA_FAMILY(StrobeAudioPlayback, (), (int channel))
  QM_FPGA_FAMILY(StrobeVideoPlayback, (), (int channel))
  QM_FPGA_FAMILY(GetAudioCaptureBufferFull, (), (int channel))
  QM_FPGA_FAMILY(GetAudioCaptureBufferEmpty, (), (int channel))
  QM_FPGA_FAMILY(GetAudioPlaybackBufferFull, (), (int channel))
  QM_FPGA_FAMILY(GetAudioPlaybackBufferEmpty, (), (int channel))
  QM_FPGA_FAMILY(GetVideoCaptureBufferFull, (), (int channel))
  QM_FPGA_FAMILY(GetVideoCaptureBufferEmpty, (), (int channel))
  QM_FPGA_FAMILY(GetVideoPlaybackBufferFull, (), (int channel))
  QM_FPGA_FAMILY(GetVideoPlaybackBufferEmpty, (), (int channel))
  virtual int SetOutputEnable(DWORD value);
  QM_FPGA_FAMILY(BeginVideoCaptureRead, (), (int channel))
  QM_FPGA_FAMILY(EndVideoCaptureRead, (), (int channel))
  QM_FPGA_FAMILY(IsVideoCaptureReadReady, (), (int channel))
  QM_FPGA_FAMILY(GetVideoCaptureReadIndex, (DWORD * index), (DWORD * index, int channel))
  QM_FPGA_FAMILY(GetVideoCaptureWriteIndex, (DWORD * index), (DWORD * index, int channel))
  QM_FPGA_FAMILY(GetVideoCaptureFillCount, (DWORD * count), (DWORD * count, int channel))
  virtual int GetVideoCaptureFrameTime(DWORD buffer, ULONGLONG* time, int channel);
  virtual int GetVideoCaptureFrameInfo(DWORD buffer, DWORD* info, int channel);
  virtual int GetVideoCaptureFrameTime0(DWORD buffer, ULONGLONG* time);
  virtual int GetVideoCaptureFrameInfo0(DWORD buffer, DWORD* info);
  virtual int GetVideoCaptureFrameTime1(DWORD buffer, ULONGLONG* time);
  virtual int GetVideoCaptureFrameInfo1(DWORD buffer, DWORD* info);
  QM_FPGA_FAMILY(AdvanceVideoCaptureRead, (), (int channel))
  QM_FPGA_FAMILY(GetVideoClock, (ULONGLONG * time), (ULONGLONG * time, int channel))
  QM_FPGA_FAMILY(GetVideoPlaybackReadIndex, (DWORD * index), (DWORD * index, int channel))
  QM_FPGA_FAMILY(GetVideoPlaybackWriteIndex, (DWORD * index), (DWORD * index, int channel))
  QM_FPGA_FAMILY(GetVideoPlaybackFillCount, (DWORD * count), (DWORD * count, int channel))
  virtual int SetVideoPlaybackFrameTime(LONGLONG time, int channel);
  virtual int SetVideoPlaybackFrameTimeLow(DWORD value, int channel);
  virtual int SetVideoPlaybackFrameTime0(LONGLONG time);
  virtual int SetVideoPlaybackFrameTimeLow0(DWORD value);
  virtual int SetVideoPlaybackFrameTime1(LONGLONG time);
  virtual int SetVideoPlaybackFrameTimeLow1(DWORD value);
  QM_FPGA_FAMILY(AdvanceVideoPlaybackWrite, (), (int channel))
  QM_FPGA_FAMILY(BeginAudioCaptureRead, (), (int channel))
  QM_FPGA_FAMILY(EndAudioCaptureRead, (), (int channel))
  QM_FPGA_FAMILY(IsAudioCaptureReadReady, (), (int channel))
  QM_FPGA_FAMILY(GetAudioCaptureReadIndex, (DWORD * index), (DWORD * index, int channel))
  QM_FPGA_FAMILY(GetAudioCaptureWriteIndex, (DWORD * index), (DWORD * index, int channel))
  QM_FPGA_FAMILY(GetAudioCaptureFillCount, (DWORD * count), (DWORD * count, int channel))
  virtual int GetAudioCaptureFrameTime(DWORD buffer, ULONGLONG* time, int channel);
  virtual int GetAudioCaptureFrameInfo(DWORD buffer, DWORD* info, int channel);
  virtual int GetAudioCaptureFrameTime0(DWORD buffer, ULONGLONG* time);
  virtual int GetAudioCaptureFrameInfo0(DWORD buffer, DWORD* info);
  virtual int GetAudioCaptureFrameTime1(DWORD buffer, ULONGLONG* time);
  virtual int GetAudioCaptureFrameInfo1(DWORD buffer, DWORD* info);
  QM_FPGA_FAMILY(AdvanceAudioCaptureRead, (), (int channel))
  QM_FPGA_FAMILY(GetAudioClock, (ULONGLONG * time), (ULONGLONG * time, int channel))
  QM_FPGA_FAMILY(GetAudioPlaybackReadIndex, (DWORD * index), (DWORD * index, int channel))
  QM_FPGA_FAMILY(GetAudioPlaybackWriteIndex, (DWORD * index), (DWORD * index, int channel))
  QM_FPGA_FAMILY(GetAudioPlaybackFillCount, (DWORD * count), (DWORD * count, int channel))
  virtual int SetAudioPlaybackFrameTime(LONGLONG time, int channel);
  virtual int SetAudioPlaybackFrameTimeLow(DWORD value, int channel);
  virtual int SetAudioPlaybackFrameTime0(LONGLONG time);
  virtual int SetAudioPlaybackFrameTimeLow0(DWORD value);
  virtual int SetAudioPlaybackFrameTime1(LONGLONG time);
  virtual int SetAudioPlaybackFrameTimeLow1(DWORD value);
  QM_FPGA_FAMILY(WriteAudioPlaybackRegister236, (DWORD value), (DWORD value, int channel))
  QM_FPGA_FAMILY(AdvanceAudioPlaybackWrite, (), (int channel))
  virtual int Reserved202();
  virtual int IicStart(DWORD address, DWORD direction);
  virtual int IicWriteIndex(DWORD address, DWORD byte);
  virtual int IicWriteLast(DWORD address, DWORD byte);
  virtual int IicGetReceived(BYTE* byte);
  // There is no output argument here; a received byte is handed out by IicGetReceived.
  virtual int IicReadLast(DWORD address);
  virtual int SetIicBusSelect();
  virtual int ClearIicBusSelect();
  virtual int TestRegisters();
  virtual int ReadRegister36(DWORD* value);
  virtual int ReadStatus20(DWORD* value);
  // Primitives.
  virtual int ReadRegister(DWORD reg, DWORD* value);
  virtual int WriteRegister(DWORD reg, const DWORD& value);
  // The low register comes first in all the 64-bit calls. Both offsets are DWORD, so the compiler
  // cannot catch a swapped pair.
  virtual int ReadRegister64(DWORD lowReg, DWORD highReg, ULONGLONG* value);
  // Two 32-bit reads of a running counter can straddle a carry. With the counter at 0x1FFFFFFFF,
  // the low word reads 0xFFFFFFFF; one tick later the high word reads 2, and the joined result
  // 0x2FFFFFFFF is almost 2^32 too large.
  virtual int ReadRegister64Stable(DWORD lowReg, DWORD highReg, ULONGLONG* value);
  virtual int WriteRegister64(DWORD lowReg, DWORD highReg, ULONGLONG value);
  // The value comes before its position: shift 4 with width 3 names bits 4 to 6, mask 0x70, and a
  // value of 5 there appears as 0x50 in the register.
  virtual int WriteBitField(DWORD reg, DWORD value, DWORD shift, DWORD width);
  virtual int SetBit(DWORD reg, DWORD bit, DWORD value);
  virtual int GetBit(DWORD reg, DWORD bit, DWORD* flag);
  virtual int OrRegister(DWORD reg, DWORD mask);
  virtual int Reserved222(DWORD unused);
  // The bound is a number of tries, not a time. The result has to be checked, because after a
  // failure the bit was not seen at the wanted value.
  virtual int WaitBit(DWORD reg, DWORD bit, DWORD value, DWORD tries);

  // Offset of control block 0 to 3.
  DWORD Block(int block) const { return m_dwBlockOffset[block & 3]; }

  // Register names stay byte offsets with a mapped view too, so they must not be used directly as
  // DWORD indexes: offset 36 is DWORD 9.
  void* m_pMappedWindow;
  int m_bNoHardware;
  // Read through Block() on each use, so a changed entry redirects the next operation on that
  // block. Block() masks the number with 3: 5 becomes 1 and -1 becomes 3, which stays inside the
  // array but reaches another block's register.
  DWORD m_dwBlockOffset[4];
  CGlobalVars* m_pGlobalVars;
  // A named Windows mutex is shared by all processes that open the name. Without it, two programs
  // that both read 0 and set bit 2 and bit 3 would leave 0x4 or 0x8 instead of 0xC. It may be
  // null, and then CFpgaLock does not lock.
  CMutex* m_pFpgaMutex;
  CPciBridge* m_pBridge;
  CString m_strNamePrefix;

 protected:
  // Holds the FPGA mutex for a scope (no lock when the card has none).
  class CFpgaLock {
   public:
    // Must be a named local variable: an unnamed temporary is destroyed at the end of its own
    // statement, leaving the code after it unlocked. The destructor runs on every return path, so
    // early exits need no release of their own.
    explicit CFpgaLock(CMutex* mutex);
    ~CFpgaLock();
    // A copied lock would release the same mutex a second time.
    CFpgaLock(const CFpgaLock&) = delete;
    CFpgaLock& operator=(const CFpgaLock&) = delete;

   private:
    CMutex* m_pMutex;
  };
  // SetBit's body, for callers that already hold the FPGA mutex.
  int SetBitLocked(DWORD reg, DWORD bit, DWORD value);
  // A pulse (0, 1, 0) of a control block bit; every step is written.
  int PulseBlockBit(int block, int bit);
  // The same, stopping at the first failing step.
  int PulseBlockBitChecked(int block, int bit);
  // SetBlockBit(2, 5, 1) becomes SetBit(m_dwBlockOffset[2], 5, 1). It goes through the virtual
  // SetBit, not SetBitLocked, so it is meant for callers not already holding the mutex.
  int SetBlockBit(int block, int bit, DWORD value) { return SetBit(Block(block), static_cast<DWORD>(bit), value); }
  int GetStatusBit(DWORD reg, int bit);
  // The block is an index from 0 to 3, while statusReg is a register offset; both are integers, so
  // mixing them up compiles.
  int StrobeHandshake(int block, int bit, DWORD statusReg);
  int ReadIndex(DWORD reg, int readIndex, DWORD* index);
  int CaptureFillCount(DWORD reg, DWORD* count);
  // The ring roles are swapped against capture: the host advances the write index here
  // (AdvanceVideoPlaybackWrite) and the read index there (AdvanceVideoCaptureRead).
  int PlaybackFillCount(DWORD reg, DWORD* count);
  int CaptureFrameTime(DWORD lowBase, DWORD highBase, DWORD buffer, ULONGLONG* time);
  int CaptureFrameInfo(DWORD lowBase, DWORD buffer, DWORD* info);
  int ClockTime(DWORD lowReg, DWORD highReg, ULONGLONG* time);
  // One reading of a 64-bit register pair, low word first; the caller holds
  // the FPGA mutex.
  ULONGLONG ReadPairLocked(DWORD lowReg, DWORD highReg);
  int PlaybackFrameTime(DWORD lowReg, DWORD highReg, LONGLONG time);
  int WaitPoll(DWORD reg, DWORD bit, DWORD value, DWORD tries);
};

// Adds codec control lines driven through a shadowed register and a latched card time.
// SetSyncInput2 and SetSyncInput3 are not overridden, so they still run CFpga's versions.
class CIoCardFpga : public CFpga {
 public:
  CIoCardFpga(CPciBridge* bridge, CGlobalVars* globalVars);

  int GetBlockBases(DWORD vendorId, DWORD deviceId, DWORD* bases) override;
  int SetSyncInternal() override;
  int SetSyncInput0() override;
  int SetSyncInput1() override;

  int ReadCodecControl();
  // Mode, clock and data each have their own set and clear call, so a serial transfer is a
  // sequence of these calls, and their order is the order of the level changes.
  int SetCodecModeLine();
  int ClearCodecModeLine();
  int SetCodecClockLine();
  int ClearCodecClockLine();
  int SetCodecDataLine();
  int ClearCodecDataLine();
  int SetCodecControlBit3();
  int ClearCodecControlBit3();
  // The card time latch (block 0 bit 22) and the reads after it are one
  // step under the FPGA mutex.
  int ReadCardTimeField(DWORD* field);
  // Both halves of the time must come from one latch pulse; a pulse by another caller between the
  // two reads would join halves of different moments.
  int ReadCardTime(ULONGLONG* time);
  int ReadRegister244(DWORD* value);
  int ReadRegister364(DWORD* value);
  int ReadRegister20(DWORD* value);

  // Software copy of register 108, from which single bits are changed. With the copy at 0x5,
  // turning on bit 1 gives 0x7 and keeps the other bits. A write to the register that bypasses the
  // copy is undone by the next shadow write.
  DWORD m_dwRegister108Shadow;

 protected:
  int WriteCodecShadowBit(int bit, int on);
  // Pulses the latch and reads registers under the FPGA mutex.
  int LatchAndRead(DWORD regA, DWORD* a, DWORD regB, DWORD* b);
};

// Replaces the input, relay and sync selection for its boards and adds the ASI transport
// operations. SetSyncInput3 is still CFpga's version, as neither class in between overrides it.
class CQm4400ruzioFpga : public CIoCardFpga {
 public:
  CQm4400ruzioFpga(CPciBridge* bridge, CGlobalVars* globalVars);

  int GetBlockBases(DWORD vendorId, DWORD deviceId, DWORD* bases) override;
  int SetSyncInternal() override;
  int SetSyncInput0() override;
  int SetSyncInput1() override;
  int SetSyncInput2() override;
  int SetVideoRelayOn(int channel) override;
  int SetVideoRelayOff(int channel) override;
  int SetAudioRelayOn(int channel) override;
  int SetAudioRelayOff(int channel) override;
  int SelectVideoInput(int input) override;
  int SelectAudioInput(int unused, int input) override;
  int SelectAudioCodecInput(int input) override;

  virtual int SetAudioLineB();
  virtual int SetAudioLineA();
  virtual int SelectAudioInput1();
  virtual int SelectAudioInput0();
  virtual int EnableAsiInput();
  virtual int DisableAsiInput();
  virtual int SetAsiOutputOption(DWORD value);
  virtual int GetAsiPacketFormat(DWORD* format);
  virtual int SetAsiPacketFormat(DWORD value);
  virtual int AsiReserved233();
  // On the input side the host supplies the read position and asks for the write position; on the
  // output side below, these roles are reversed.
  virtual int SetAsiInputReadPosition(DWORD position);
  virtual int GetAsiInputWritePosition(DWORD* position);
  virtual int CommitAsiInput();
  virtual int AsiReserved233Again();  // the same operation in its second slot
  virtual int SetAsiOutputWritePosition(DWORD position);
  virtual int GetAsiOutputReadPosition(DWORD* position);
  virtual int CommitAsiOutput();
  virtual int SetAsiControlLow(DWORD a, DWORD b);
  virtual int SetAsiControlHigh(DWORD value);
  virtual int SetAsiOutputBit6(DWORD value);
  virtual int GetAsiStatusBit7(DWORD* value);
  virtual int ReadAsiRegister896(DWORD* value);
  virtual int ReadAsiRegister900(DWORD* value);
  virtual int ReadAsiRegister904(DWORD* value);
  virtual int ReadAsiRegister908(DWORD* value);
  virtual int ReadAsiRegister912(DWORD* value);
  virtual int ReadAsiRegister916(DWORD* value);
  virtual int ReadAsiRegister920(DWORD* value);
  virtual int ReadAsiRegister924(DWORD* value);
  virtual int ReadAsiRegister928(DWORD* value);
  virtual int ReadCounterPair(DWORD* a, DWORD* b);
  virtual int ReadStatus20Asi(DWORD* value);
  virtual int ReadAsiRegister368(DWORD* value);

  // Hides the CIoCardFpga member of the same name instead of overriding it, since neither is
  // virtual. The static type decides: a call through a CIoCardFpga pointer runs the base version
  // even on this object.
  int ReadRegister364(DWORD* value);

 protected:
  // Board 0x5110 and 0x4322 share the input selection of two decoders.
  int IsDualDecoderBoard();
};

// Declares nothing but a constructor, so its operations are those of CQm4400ruzioFpga, and any
// difference in behaviour can come only from the state set up during construction.
class CQm4400ruzplayFpga : public CQm4400ruzioFpga {
 public:
  CQm4400ruzplayFpga(CPciBridge* bridge, CGlobalVars* globalVars);
};

#undef QM_FPGA_FAMILY
