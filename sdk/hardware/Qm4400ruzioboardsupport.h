// Board support: the per-card facade over the card's hardware. The dispatch
// layer, the card object and the engine reach the hardware only through these
// virtual operations, declared in their fixed slot order. Each layer's bodies
// are filled in with the hardware work; an operation with nothing to do
// returns 1 (out values 0).
#pragma once

#include "platform/win/Afx.h"

// Pointers are all this header needs, so the hardware types stay incomplete here. A source file
// that calls into a part, deletes one, or passes a derived pointer on as its base type must
// include the full class definition first.
class CPciBridge;
class CFpga;
class CIicMaster;
class CGlobalVars;
class CNonvolatileRam;
class CAlteraFpgaAsConfig;
class CDmaManager;
class CQm4400ruzplayPciBridge;
class CQm4400ruzplayFpga;
class CQm4400ruzioIicMaster;
class CQm1600ioNvRam;
class CQm1600ioFpgaConfig;
class CQm4400ruzioPciBridge;
class CQm4400ruzioFpga;
class CIoCardFpga;
class CVideoDecoder;
class CVideoEncoder;
class CAudioDecoder;
class CAudioEncoder;
class CVideoDecoderTvp5147;
class CVideoDecoderAdv7180;
class CVideoDecoderSaa7113;
class CVideoEncoderSaa7105;
class CVideoEncoderSaa7128;
class CVideoEncoderAdv7343;
class CQm4400ruzioAudioDecoder;
class CQm4400ruzioAudioEncoder;
class CIoCardAudioCodecUda1345ts;
struct TestCommand;

// The board identifiers that board support accepts, and the one other member
// of the family that shares the two-decoder chip choice.
inline constexpr int QM_BOARD_ID_5100 = 0x5100;
inline constexpr int QM_BOARD_ID_5110 = 0x5110;
// The boards compare as plain integers, so a board identifier read as a DWORD can be tested
// against these constants directly.
inline constexpr int QM_BOARD_ID_4322 = 0x4322;
// Board version from which the ADV7343 answers at 0x56 instead of 0x54.
inline constexpr DWORD QM_BOARD_VERSION_ADV7343_HIGH = 0x20100;
// Sync source of the card's internal (free-running) output timing.
inline constexpr DWORD QM_SYNC_INTERNAL = 128;

// Order matters in this class: a virtual inserted, removed or moved here shifts the slot of the
// virtuals after it, here and in the derived layers. Code that calls through these slots must then
// be rebuilt together with the class. New operations of a single card family belong in a derived
// layer, where the base slots keep their places.
class CBoardSupport {
 public:
  // Video modes of SetVideoMode: any value above PAL counts as PAL.
  static constexpr DWORD kNtscMode = 0;
  static constexpr DWORD kPalMode = 1;
  // Commands of Test (TestCommand::dwCommand): the first of each range of
  // three names chip 0, the next ones chips 1 and 2.
  static constexpr DWORD kTestDecoderWriteRead = 0;   // 0 to 2: video decoder 0 to 2
  static constexpr DWORD kTestEncoderWriteRead = 16;  // 16 to 18: video encoder 0 to 2
  // The read commands lie 128 above the write-and-read commands for the same chip. Decoder 1 is
  // command 1 for write and read and 129 for read alone; encoder 1 is 17 and 145.
  static constexpr DWORD kTestDecoderRead = 128;      // 128 to 130
  static constexpr DWORD kTestEncoderRead = 144;      // 144 to 146
  // From here on the values are three separate commands, not a range over chips. Adding a chip
  // number to 240 would select another command: 240 + 1 is the FPGA write-and-read test.
  static constexpr DWORD kTestFpgaChannelMode4 = 240;
  static constexpr DWORD kTestFpgaWriteRead = 241;
  static constexpr DWORD kTestFpgaRead = 242;
  // The derived layers pass the same nine arguments up to this constructor, as there is no default
  // one. This class has no field of type CDmaManager; the first layer to declare one is
  // CIoCardBoardSupport.
  CBoardSupport(int cardIndex, CPciBridge* bridge, CFpga* fpga, CIicMaster* iicMaster, CGlobalVars* globalVars,
                CNonvolatileRam* nvRam, CAlteraFpgaAsConfig* configDevice, void* reserved, CDmaManager* dmaManager);
  // Being virtual, it lets an object be deleted through a CBoardSupport pointer and still run the
  // destructor of the card's own class, which owns chips.
  virtual ~CBoardSupport();
  // A copy would hold the same raw pointers as the original. In the layer that owns its chips,
  // both objects would then free the same ones, so copying is ruled out for the derived classes
  // too.
  CBoardSupport(const CBoardSupport&) = delete;
  CBoardSupport& operator=(const CBoardSupport&) = delete;

  virtual int SetNamePrefix(CString prefix);
  virtual int SetNoHardwareMode();
  virtual int EnableCardInterrupt();
  virtual int DisableCardInterrupt();
  virtual int SetControlBit13();
  virtual int EnableAudioCapture(int channel);
  virtual int DisableAudioCapture(int channel);
  virtual int DisableVideoCapture(int channel);
  virtual int EnableVideoCapture(int channel);
  virtual int ClearControlBit11();
  virtual int SetControlBit11();
  virtual int SetControlBit19();
  virtual int ClearControlBit19();
  virtual int ReadFieldStatus(DWORD* status);
  virtual int WriteRegister40(DWORD value);
  virtual int SetControlBit10();
  virtual int ClearControlBit10();
  virtual int SetControlBit29();
  virtual int ClearControlBit29();
  // Call this on a fully built object. During a base constructor a virtual call reaches only that
  // layer's body, so the card's own InitDevice, which creates the chips, would not run.
  virtual int InitDevice();
  virtual int UninitDevice();
  virtual int LoadSettings();
  virtual int GetCardVersion(DWORD* version);
  // The PCI open is what leaves the selected card's type in the global state, so
  // GetSelectedCardType has a meaningful result only after it.
  virtual int OpenPci(int creator);
  virtual int ClosePci(int creator);
  virtual int MapBars();
  virtual int UnmapBars();
  virtual int RestoreDefault();
  virtual int ResetBridge();
  virtual int EnableInterruptNotification();
  // This one returns the handle itself and not the usual int result, so its value must not be
  // tested against 1. The handle goes back through CloseNamedEvent.
  virtual HANDLE OpenNamedEvent(CString name);
  virtual int CloseNamedEvent(HANDLE event);
  virtual int GetCardMemoryBase(void** memory);
  virtual int GetCardType(DWORD* boardId);
  virtual int GetReservedValue34(DWORD* value);
  virtual int GetDriverVersion(DWORD* version);
  virtual int GetBoardVersion(DWORD* version);
  virtual int SetBoardVersion(DWORD version);
  virtual int SetCardInfo(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e);
  virtual int GetCardInfo(DWORD* a, DWORD* b, DWORD* c, DWORD* d, DWORD* e);
  virtual int GetSerialNumber(DWORD* serialNumber);
  virtual int GetHostChipsetClass(int* chipsetClass);
  virtual int GetVideoInputContrast(int channel, DWORD* value);
  virtual int SetVideoInputContrast(int channel, DWORD value);
  virtual int GetVideoInputBrightness(int channel, DWORD* value);
  virtual int SetVideoInputBrightness(int channel, DWORD value);
  virtual int GetVideoInputHue(int channel, DWORD* value);
  virtual int SetVideoInputHue(int channel, DWORD value);
  // The selector sits between the channel and the value. In the matching setter all three
  // arguments are integers, so a wrong order there compiles without an error.
  virtual int GetVideoInputSubSaturation(int channel, int selector, DWORD* value);
  virtual int GetVideoInputSaturation(int channel, DWORD* value);
  virtual int SetVideoInputSubSaturation(int channel, int selector, DWORD value);
  virtual int SetVideoInputSaturation(int channel, DWORD value);
  virtual int GetSwitchSetting(DWORD* value);
  virtual int SetSwitchSetting(DWORD value, int store);
  virtual int SetSwitch(int index, int on);
  // The two user data calls are not mirror images: this one takes a byte buffer with a length,
  // while SetUserData takes a single DWORD for each address.
  virtual int VerifyUserData(DWORD address, DWORD length, const BYTE* data);
  virtual int SetUserData(DWORD address, DWORD value);
  virtual int GetVideoMode(DWORD* mode);
  virtual int SetVideoMode(DWORD mode);
  virtual int GetSyncSource(DWORD* source);
  // A card class may apply another source than the one asked for: the CQm4400ruzio layer checks
  // the lock first and can fall back to QM_SYNC_INTERNAL.
  virtual int SetSyncSource(DWORD source);
  virtual int GetVideoInputStatus(DWORD code, DWORD* status);
  virtual int GetVideoSource(int index, DWORD* code);
  virtual int SetVideoSource(int index, DWORD code);
  // Only reading takes a type. SetVideoOutput has no such argument, so a caller cannot choose the
  // type when setting; the audio pair is built the same way.
  virtual int GetVideoOutput(int index, int type, DWORD* code);
  virtual int SetVideoOutput(int index, DWORD code);
  virtual int GetVideoInputLockMode(int channel, DWORD* mode);
  virtual int SetVideoInputLockMode(int channel, DWORD mode);
  virtual int GetAudioSource(int index, DWORD* code);
  virtual int SetAudioSource(int index, DWORD code);
  virtual int GetAudioOutput(int index, int type, DWORD* code);
  virtual int SetAudioOutput(int index, DWORD code);
  virtual int GetVideoOutputTuning(DWORD* value);
  virtual int SetVideoOutputTuning(DWORD value);
  virtual int GetLevelRegister36(DWORD* value);
  virtual int SetLevelRegister36(DWORD value);
  virtual int GetLevelRegister44(DWORD* value);
  virtual int SetLevelRegister44(DWORD value);
  virtual int GetLevelRegister48(DWORD* value);
  virtual int SetLevelRegister48(DWORD value);
  virtual int GetControlBit3Setting(DWORD* flag);
  virtual int SetControlBit3Setting(DWORD flag);
  virtual int PulseControlBit2();
  // The argument is passed by value, so nothing can come back through it. The return value is the
  // only result, and 0 need not mean a failure here.
  virtual int GetStatusBit0(DWORD unused);
  virtual int OpenConfigDevice();
  virtual int CloseConfigDevice();
  // The caller supplies the storage, at least length bytes of it. No count is handed back, so a
  // caller cannot learn from the arguments how much was filled.
  virtual int ReadConfigDeviceToBuffer(BYTE* buffer, DWORD length);
  virtual int ReadConfigDeviceToFile(CString path);
  virtual int ProgramConfigDeviceFromBuffer(BYTE* buffer, DWORD length);
  virtual int ProgramConfigDeviceFromFile(CString path);
  virtual int VerifyConfigDeviceWithBuffer(BYTE* buffer, DWORD length);
  virtual int VerifyConfigDeviceWithFile(CString path);
  virtual int ProgramAndVerifyFromBuffer(BYTE* buffer, DWORD length);
  virtual int ProgramAndVerifyFromFile(CString path);
  virtual int ReconfigureFpga();
  virtual int GetConfigProgress(DWORD* state, DWORD* percent);
  virtual int RestartFpga();
  virtual int PollInterrupt();
  virtual int WaitInterrupt();
  virtual int GetVideoRelayMode(int channel, DWORD* state);
  // Video and audio relays go through the one helper SetRelay, which tells them apart by its first
  // argument. A change to the switching there affects both kinds.
  virtual int SetVideoRelayMode(int channel, DWORD state);
  virtual int GetAudioRelayMode(int channel, DWORD* state);
  virtual int SetAudioRelayMode(int channel, DWORD state);
  virtual int TestSdram();
  virtual int TestFpgaRegisters();
  virtual int TestChips();
  virtual int TestNonvolatileRam();
  virtual int GetFPGAVersion(DWORD* version);
  virtual int SetChannelMode4On();
  virtual int SetChannelMode4Off();
  virtual int GetReservedValue113(DWORD* value);
  // The command number picks both the test and the chip, following the kTest constants above.
  // Command 18, for example, is 16 + 2 and so writes and reads video encoder 2.
  virtual int Test(TestCommand* command);
  virtual int SetOutputEnable(DWORD value);
  virtual int ReadStatusRegister(DWORD* value);
  virtual int SetLogEnable(int flag);
  virtual int SetLogFileName(CString name);

  // The selected card's type value, kept in the global state by the PCI open.
  DWORD GetSelectedCardType() const;

 protected:
  // Stores through the EEPROM only while settings are saved.
  bool SavingSettings() const { return m_bSaveSettings != 0; }
  // The relay switch shared by the video and audio relays.
  int SetRelay(bool video, int channel, DWORD state);
  // The generic device start (FPGA blocks, reset, chip initialisation).
  int InitDeviceGeneric();
  // The generic shutdown: interrupt off, encoders off, relays off.
  int UninitDeviceGeneric();

 public:

  int m_bCardInterruptRegistered;
  // The parts are held as plain pointers to the general types. Derived layers keep further
  // pointers to the same kinds of parts, and assigning one of these fields does not update those.
  CPciBridge* m_pBridge;
  CFpga* m_pFpga;
  CGlobalVars* m_pGlobalVars;
  CNonvolatileRam* m_pNvRam;
  CAlteraFpgaAsConfig* m_pConfigDevice;
  // Valid indexes are 0 to 3, though the Test commands reach only chips 0 to 2. In the
  // CQm4400ruzio layer these arrays are references to chips owned by its typed fields, so a chip
  // must not be deleted through both.
  CVideoDecoder* m_pVideoDecoder[4];
  CVideoEncoder* m_pVideoEncoder[4];
  CAudioDecoder* m_pAudioDecoder[4];
  CAudioEncoder* m_pAudioEncoder[4];
  // One entry for each channel from 0 to 3. A channel of 4 would index past the end of the array,
  // so it has to be checked before it is used here.
  int m_nVideoRelay[4];
  int m_nAudioRelay[4];
  CString m_strNamePrefix;
  int m_nCardIndex;
  int m_nHostChipsetClass;
  // This value decides the address of the ADV7343, so it must be known before that chip is
  // addressed. Version 0x200FF gives 0x54, while 0x20100 itself already gives 0x56.
  DWORD m_nBoardVersion;
  DWORD m_nFpgaVersion;
  DWORD m_nDriverVersion;
  int m_bNoHardware;
  void* m_pCardMemory;
  // Any nonzero value counts as on, as SavingSettings tests against 0. While it is 0, a setting
  // can be changed without being stored in the EEPROM, so the change does not outlast the session.
  int m_bSaveSettings;
  // Handed over by the card object at open.
  int m_bKeepRelays;
  int m_nOpenMode;
  CIicMaster* m_pIicMaster;
};

// This layer adds its own slots after the inherited ones. Its channel argument comes last, whereas
// the base class puts it first, so take care when moving code between the two: where both
// arguments are integers, swapping them still compiles.
class CIoCardBoardSupport : public CBoardSupport {
 public:
  CIoCardBoardSupport(int cardIndex, CPciBridge* bridge, CFpga* fpga, CIicMaster* iicMaster, CGlobalVars* globalVars,
                      CNonvolatileRam* nvRam, CAlteraFpgaAsConfig* configDevice, void* reserved,
                      CDmaManager* dmaManager);

  virtual int GetCardTime(LONGLONG* time);
  virtual int GetCardTimeField(DWORD* value);
  virtual int GetStatusRegister244(DWORD* value);
  virtual int StrobeAudioPlayback(int channel);
  virtual int StrobeVideoPlayback(int channel);
  virtual int GetAudioCaptureBufferFull(int channel);
  virtual int GetAudioCaptureBufferEmpty(int channel);
  virtual int GetAudioPlaybackBufferFull(int channel);
  virtual int GetAudioPlaybackBufferEmpty(int channel);
  virtual int GetVideoCaptureBufferFull(int channel);
  virtual int GetVideoCaptureBufferEmpty(int channel);
  virtual int GetVideoPlaybackBufferFull(int channel);
  virtual int GetVideoPlaybackBufferEmpty(int channel);
  virtual int BeginVideoCaptureRead(int channel);
  virtual int EndVideoCaptureRead(int channel);
  virtual int IsVideoCaptureReadReady(int channel);
  virtual int GetVideoCaptureReadIndex(DWORD* index, int channel);
  virtual int GetVideoCaptureWriteIndex(DWORD* index, int channel);
  virtual int GetVideoCaptureFillCount(DWORD* count, int channel);
  // The frame index comes first and the channel last. Both are int, so exchanging them compiles
  // and would ask for the wrong frame of the wrong channel.
  virtual int GetVideoCaptureFrameTime(int index, LONGLONG* time, int channel);
  virtual int GetVideoCaptureFrameInfo(int index, DWORD* info, int channel);
  virtual int AdvanceVideoCaptureRead(int channel);
  virtual int GetVideoClock(LONGLONG* time, int channel);
  virtual int GetVideoPlaybackReadIndex(DWORD* index, int channel);
  virtual int GetVideoPlaybackWriteIndex(DWORD* index, int channel);
  virtual int GetVideoPlaybackFillCount(DWORD* count, int channel);
  virtual int SetVideoPlaybackFrameTime(LONGLONG time, int channel);
  // The argument is 32 bits wide, so the upper half of a 64-bit time is lost on the way in:
  // 0x100000005 arrives as 5. Use SetVideoPlaybackFrameTime where the full value matters.
  virtual int SetVideoPlaybackFrameTimeLow(DWORD value, int channel);
  virtual int AdvanceVideoPlaybackWrite(int channel);
  virtual int BeginAudioCaptureRead(int channel);
  virtual int EndAudioCaptureRead(int channel);
  virtual int IsAudioCaptureReadReady(int channel);
  virtual int GetAudioCaptureReadIndex(DWORD* index, int channel);
  virtual int GetAudioCaptureWriteIndex(DWORD* index, int channel);
  virtual int GetAudioCaptureFillCount(DWORD* count, int channel);
  virtual int GetAudioCaptureFrameTime(int index, LONGLONG* time, int channel);
  virtual int GetAudioCaptureFrameInfo(int index, DWORD* info, int channel);
  virtual int AdvanceAudioCaptureRead(int channel);
  virtual int GetAudioClock(LONGLONG* time, int channel);
  virtual int GetAudioPlaybackReadIndex(DWORD* index, int channel);
  virtual int GetAudioPlaybackWriteIndex(DWORD* index, int channel);
  virtual int GetAudioPlaybackFillCount(DWORD* count, int channel);
  virtual int SetAudioPlaybackFrameTime(LONGLONG time, int channel);
  virtual int SetAudioPlaybackFrameTimeLow(DWORD value, int channel);
  virtual int WriteAudioPlaybackRegister236(DWORD value, int channel);
  virtual int AdvanceAudioPlaybackWrite(int channel);
  virtual int SetStoredByte94(DWORD value);
  virtual int GetStoredByte94(DWORD* value);
  virtual int SetStoredByte95(DWORD value);
  virtual int GetStoredByte95(DWORD* value);
  virtual int EnableAsiInput(int channel);
  virtual int DisableAsiInput(int channel);
  virtual int SetAsiOutputOption(DWORD setting, int channel);
  virtual int GetAsiOutputOption(DWORD* setting, int channel);
  virtual int SetAsiOutputControlLow(DWORD a, DWORD b, int channel);
  virtual int SetAsiOutputControlHigh(DWORD value, int channel);
  // This slot and AsiInputReserved191 are the two ASI slots that the CQm4400ruzio layer does not
  // override. They still hold their places, and removing one would shift the slots after it.
  virtual int AsiOutputReserved177(DWORD value);
  virtual int GetAsiOutputStatusBit(DWORD* value, int channel);
  virtual int IsAsiOutputAlmostFull(int channel);
  virtual int IsAsiOutputEmpty(int channel);
  virtual int GetAsiOutputFreeSpace(DWORD* items, int channel);
  // On output the caller can set the write position but only read the read position. On input it
  // is the other way round: the read position can be set, and the fill level tells how much is
  // waiting.
  virtual int GetAsiOutputWritePosition(DWORD* position, int channel);
  virtual int SetAsiOutputWritePosition(DWORD position, int channel);
  virtual int GetAsiOutputReadPosition(DWORD* position, int channel);
  virtual int CommitAsiOutput(int channel);
  virtual int IsAsiInputAlmostFull(int channel);
  virtual int IsAsiInputEmpty(int channel);
  virtual int GetAsiInputFillLevel(DWORD* items, int channel);
  virtual int GetAsiInputReadPosition(DWORD* position, int channel);
  virtual int SetAsiInputReadPosition(DWORD position, int channel);
  virtual int AsiInputReserved191(DWORD value);
  virtual int CommitAsiInput(int channel);

  // Overrides of the generic layer.
  int ReadFieldStatus(DWORD* status) override;
  // InitDevice has a body in three layers, and a call through any base pointer runs the most
  // derived one. The work of a lower layer happens only if the overriding body calls it by its
  // qualified name or through InitDeviceGeneric.
  int InitDevice() override;
  int UninitDevice() override;
  int LoadSettings() override;
  // The layers below do not override the PCI open and close or the BAR mapping, so these bodies
  // serve both card classes. A change here reaches them all.
  int OpenPci(int creator) override;
  int ClosePci(int creator) override;
  int MapBars() override;
  int UnmapBars() override;
  int RestoreDefault() override;

  // This layer's form of the SDRAM test (by DMA on channel 0).
  int TestSdram() override;
  // DMA speed test (nothing calls it): 80 frame transfers to the card, to the
  // host and both ways, each pass's time shown in a message box.
  int TestDmaSpeed();

  // Same type as m_pBridge of the base class but a separate field. If the bridge object is ever
  // exchanged, both must be changed.
  CPciBridge* m_pIoBridge;
  CFpga* m_pIoFpga;
  CNonvolatileRam* m_pIoNvRam;
  CDmaManager* m_pDmaManager;
};

class CQm4400ruzioBoardSupport : public CIoCardBoardSupport {
 public:
  CQm4400ruzioBoardSupport(int cardIndex, CPciBridge* bridge, CFpga* fpga, CIicMaster* iicMaster,
                           CGlobalVars* globalVars, CNonvolatileRam* nvRam, CAlteraFpgaAsConfig* configDevice,
                           void* reserved, CDmaManager* dmaManager);
  ~CQm4400ruzioBoardSupport() override;

  virtual int GetAsiPacketFormat(DWORD* value, int channel);
  virtual int SetAsiPacketFormat(DWORD value, int channel);
  virtual int AsiReserved195(DWORD value);
  virtual int SetAsiOutputBit6(DWORD value, int channel);
  virtual int GetAsiStoredValue(DWORD* value);
  virtual int SetAsiStoredValue(DWORD value);
  virtual int ReadCounterPair(DWORD* a, DWORD* b);
  virtual int ReadStatus20(DWORD* value);
  virtual int ReadAsiRegister364(DWORD* value);
  virtual int ReadAsiRegister368(DWORD* value);

  // Overrides of the generic and input/output layers.
  int InitDevice() override;
  int UninitDevice() override;
  int LoadSettings() override;
  int RestoreDefault() override;
  int GetCardType(DWORD* boardId) override;
  int SetSyncSource(DWORD source) override;
  int SetVideoSource(int index, DWORD code) override;
  int SetAudioSource(int index, DWORD code) override;

  // Typed references to the card's parts (null where a part is not of the
  // family's type).
  CQm4400ruzioFpga* m_pAsiFpga;
  // Test it for null even when m_pBridge is set, since a bridge of another type leaves this one
  // empty while the base pointer stays valid.
  CQm4400ruzioPciBridge* m_pAsiBridge;
  CNonvolatileRam* m_pAsiNvRam;
  CQm4400ruzioIicMaster* m_pAsiIicMaster;
  CGlobalVars* m_pAsiGlobalVars;
  CDmaManager* m_pAsiDmaManager;
  // The chips, owned; created by InitDevice, freed by UninitDevice.
  CVideoDecoderTvp5147* m_pTvp5147;
  // Two objects of one chip type, for boards with a pair of these decoders. The chip set depends
  // on the board, so the presence of one typed pointer says nothing about the others.
  CVideoDecoderAdv7180* m_pAdv7180A;
  CVideoDecoderAdv7180* m_pAdv7180B;
  CVideoDecoderSaa7113* m_pSaa7113;
  CVideoEncoderSaa7105* m_pSaa7105;
  CVideoEncoderSaa7128* m_pSaa7128;
  CVideoEncoderAdv7343* m_pAdv7343;
  CQm4400ruzioAudioDecoder* m_pAudioDecoderFpga;
  CQm4400ruzioAudioEncoder* m_pAudioEncoderFpga;
  CIoCardAudioCodecUda1345ts* m_pUda1345ts;

  // This card's transport-stream forms of the input/output layer's slots.
  int EnableAsiInput(int channel) override;
  // The override keyword guards the slot: if the signature here drifts from the one in
  // CIoCardBoardSupport, the build fails and no new slot is added unnoticed.
  int DisableAsiInput(int channel) override;
  int SetAsiOutputOption(DWORD setting, int channel) override;
  int GetAsiOutputOption(DWORD* setting, int channel) override;
  int SetAsiOutputControlLow(DWORD a, DWORD b, int channel) override;
  int SetAsiOutputControlHigh(DWORD value, int channel) override;
  int GetAsiOutputStatusBit(DWORD* value, int channel) override;
  int IsAsiOutputAlmostFull(int channel) override;
  int IsAsiOutputEmpty(int channel) override;
  int GetAsiOutputFreeSpace(DWORD* items, int channel) override;
  int GetAsiOutputWritePosition(DWORD* position, int channel) override;
  int SetAsiOutputWritePosition(DWORD position, int channel) override;
  int GetAsiOutputReadPosition(DWORD* position, int channel) override;
  int CommitAsiOutput(int channel) override;
  int IsAsiInputAlmostFull(int channel) override;
  int IsAsiInputEmpty(int channel) override;
  int GetAsiInputFillLevel(DWORD* items, int channel) override;
  int GetAsiInputReadPosition(DWORD* position, int channel) override;
  int SetAsiInputReadPosition(DWORD position, int channel) override;
  int CommitAsiInput(int channel) override;

  // Full-stream switch of ASI port 0 (register 368 bit 4) and 1 (bit 9);
  // ports 2 to 6 have none; above 6: 0. Used by the shared-memory commands.
  int EnableAsiFullStream(int index);
  // Port 0 has the mask 0x10 (bit 4) and port 1 the mask 0x200 (bit 9), so changing one must leave
  // the other bit of register 368 as it was. Index 7 returns 0. It is not virtual, so callers need
  // a pointer to this class.
  int DisableAsiFullStream(int index);

  // There is one value for the whole object, not one for each channel, although the position
  // methods take a channel. A position kept here is therefore shared between channels.
  DWORD m_nAsiOutputWritePosition;
  DWORD m_nAsiInputReadPosition;
  int m_nBoardId;

 protected:
  // Chip sets per board; 0 when a chip object cannot be made.
  int CreateChips5100();
  // On 0 some chips may already have been made before the one that failed, and FreeChips is the
  // common way to drop them and clear their references.
  int CreateChips5110();
  // Frees every owned chip and empties every chip reference.
  void FreeChips();
  // The lock check of SetSyncSource: the value itself, or the internal
  // timing when the value's input has no signal.
  DWORD CheckSyncLock(DWORD value, DWORD boardId);
};

// This class overrides nothing, so each operation runs the body of the CQm4400ruzio layer or of
// one beneath it. It differs in the narrower part types its constructor demands and in its own
// FPGA reference.
class CQm4400ruzplayBoardSupport : public CQm4400ruzioBoardSupport {
 public:
  CQm4400ruzplayBoardSupport(int cardIndex, CQm4400ruzplayPciBridge* bridge, CQm4400ruzplayFpga* fpga,
                             CQm4400ruzioIicMaster* iicMaster, CGlobalVars* globalVars, CQm1600ioNvRam* nvRam,
                             CQm1600ioFpgaConfig* configDevice, void* reserved, CDmaManager* dmaManager);

  // One more reference to the FPGA, next to m_pFpga, m_pIoFpga and m_pAsiFpga, this time with the
  // card's own type. All four must be kept in step if the FPGA object changes.
  CQm4400ruzplayFpga* m_pCardFpga;
};
