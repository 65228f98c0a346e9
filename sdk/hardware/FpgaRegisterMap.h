// The card's FPGA register map and the EEPROM address map as data and pure
// functions: register numbers (byte offsets in the FPGA window), the channel
// register sets, the I2C engine command words, the status-word arithmetic of
// the frame rings, the block bases by card identity, and the EEPROM addresses,
// clamps and user-area rules. The FPGA, I2C and EEPROM classes are built on
// these; nothing here touches the hardware.
#pragma once

#include <cstdint>

namespace FpgaRegisterMap {

// ---- fixed registers ----
inline constexpr uint32_t kIndirectCommand = 0;
inline constexpr uint32_t kIndirectAddress = 4;
inline constexpr uint32_t kIndirectData = 8;
inline constexpr uint32_t kIndirectDone = 12;
inline constexpr uint32_t kStatus20 = 20;
inline constexpr uint32_t kFieldStatus = 24;
inline constexpr uint32_t kBoardId = 28;
inline constexpr uint32_t kLevel36 = 36;
inline constexpr uint32_t kRegister40 = 40;
inline constexpr uint32_t kLevel44 = 44;
inline constexpr uint32_t kLevel48 = 48;
inline constexpr uint32_t kWindow60 = 60;
inline constexpr uint32_t kWindow64 = 64;
inline constexpr uint32_t kWindow68 = 68;
inline constexpr uint32_t kWindow72 = 72;
inline constexpr uint32_t kScratch = 80;
inline constexpr uint32_t kCounterA = 84;
inline constexpr uint32_t kCounterB = 88;
inline constexpr uint32_t kIic = 96;
inline constexpr uint32_t kCardTimeLow = 104;
inline constexpr uint32_t kCodecControl = 108;
inline constexpr uint32_t kAudioPlaybackRegister236 = 236;
inline constexpr uint32_t kVersion = 240;
inline constexpr uint32_t kStatus244 = 244;
inline constexpr uint32_t kCardTimeHigh = 256;
inline constexpr uint32_t kVideoClockLow = 344;
inline constexpr uint32_t kVideoClockHigh = 348;
inline constexpr uint32_t kAudioClockLow = 352;
inline constexpr uint32_t kAudioClockHigh = 356;
inline constexpr uint32_t kAsiControl = 360;
inline constexpr uint32_t kAsiStatus = 364;
inline constexpr uint32_t kAsiControl2 = 368;
inline constexpr uint32_t kAsiInputWritePosition = 516;
inline constexpr uint32_t kAsiOutputReadPosition = 592;
inline constexpr uint32_t kAsiInputReadPosition = 608;
inline constexpr uint32_t kAsiOutputWritePosition = 612;
inline constexpr uint32_t kAsiRegister896 = 896;

inline constexpr uint32_t kDefaultBlockBase[4] = {16, 144, 512, 768};

// ---- control block bits ----
struct BlockBit {
  int block;
  int bit;
};
inline constexpr BlockBit kVideoRelayGeneric{0, 0};
inline constexpr BlockBit kInterruptEnable{0, 1};
inline constexpr BlockBit kControlBit2{0, 2};
inline constexpr BlockBit kControlBit3{0, 3};
inline constexpr BlockBit kSyncBit0{0, 4};
inline constexpr BlockBit kControlBit10{0, 10};
inline constexpr BlockBit kControlBit11{0, 11};
inline constexpr BlockBit kVideoStandard{0, 12};  // 0 PAL, 1 NTSC
inline constexpr BlockBit kControlBit13{0, 13};
inline constexpr BlockBit kReset{0, 14};
inline constexpr BlockBit kSwitch0{0, 17};  // active low
inline constexpr BlockBit kSwitch1{0, 18};
inline constexpr BlockBit kControlBit19{0, 19};
inline constexpr BlockBit kDefaultWindowLoad{0, 20};
inline constexpr BlockBit kInterruptAcknowledge{0, 21};
inline constexpr BlockBit kTimeLatch{0, 22};
inline constexpr BlockBit kControlBit29{0, 29};
inline constexpr BlockBit kChannelMode4{1, 4};
inline constexpr BlockBit kSyncBit1{1, 12};
inline constexpr BlockBit kVideoInput14{1, 14};
inline constexpr BlockBit kVideoInput15{1, 15};
inline constexpr BlockBit kAudioInput16{1, 16};
inline constexpr BlockBit kAudioLine{1, 17};  // 1 line A, 0 line B
inline constexpr BlockBit kIicBusSelect{1, 19};
inline constexpr BlockBit kVideoRelay0{1, 20};
inline constexpr BlockBit kAudioRelay0{1, 21};
inline constexpr BlockBit kAudioRelay1{1, 22};
inline constexpr BlockBit kOutputEnable{1, 23};
inline constexpr BlockBit kAsiInputCommit{2, 0};
inline constexpr BlockBit kAsiOutputCommit{2, 2};
inline constexpr BlockBit kAsiInputEnable{2, 4};
inline constexpr BlockBit kAsiOutputOption{2, 5};
inline constexpr BlockBit kAsiPacketFormatOld{2, 6};
inline constexpr BlockBit kAudioInput18{2, 18};

inline constexpr int kCodecRelayBit = 7;          // register 108, generic audio relay
inline constexpr int kAsiPacketFormatBit = 5;     // register 368 on newer FPGAs
inline constexpr int kAsiOutputBit6 = 6;          // register 368
inline constexpr int kAsiStatusBit7 = 7;          // register 364
inline constexpr uint32_t kAsiNewFormatVersion = 0x50102;  // versions above use 364 >> 16 and 368 bit 5

// ---- channel register sets (channel 0 and 1) ----
struct ChannelMap {
  uint32_t videoCaptureStatus, videoPlaybackStatus, audioCaptureStatus, audioPlaybackStatus;
  uint32_t videoCaptureTimeLow, videoCaptureTimeHigh;  // buffer 0; buffer i at + 4i
  uint32_t audioCaptureTimeLow, audioCaptureTimeHigh;
  uint32_t videoPlaybackTimeLow, videoPlaybackTimeHigh;
  uint32_t audioPlaybackTimeLow, audioPlaybackTimeHigh;
  BlockBit videoCaptureEnable, audioCaptureEnable;
  BlockBit videoPlaybackStrobe, audioPlaybackStrobe;
  BlockBit videoCaptureReadInProgress, audioCaptureReadInProgress;
  BlockBit advanceVideoCaptureRead, advanceVideoPlaybackWrite;
  BlockBit advanceAudioCaptureRead, advanceAudioPlaybackWrite;
};
inline constexpr ChannelMap kChannel[2] = {
    {148, 152, 192, 196, 156, 280, 200, 312, 188, 272, 232, 276,
     {0, 2}, {1, 11}, {1, 6}, {1, 10}, {1, 5}, {1, 9}, {1, 2}, {1, 3}, {1, 7}, {1, 8}},
    {516, 592, 772, 856, 528, 560, 784, 816, 596, 600, 848, 852,
     {2, 4}, {3, 11}, {2, 3}, {3, 10}, {2, 1}, {3, 9}, {2, 0}, {2, 2}, {3, 7}, {3, 8}},
};
// Channel 1 for 1, channel 0 for any other number.
inline constexpr const ChannelMap& Channel(int channel) { return kChannel[channel == 1 ? 1 : 0]; }

// ---- status words of the frame rings ----
inline constexpr uint32_t kStatusReady = 1u << 29;  // capture: frame ready; playback: strobe acknowledge
inline constexpr uint32_t kStatusEmpty = 1u << 30;
inline constexpr uint32_t kStatusFull = 1u << 31;
uint32_t StatusWriteIndex(uint32_t status);  // bits 0-7, at most 7
uint32_t StatusReadIndex(uint32_t status);   // bits 8-15, at most 7
uint32_t CaptureCount(uint32_t status);      // buffers the host can take
uint32_t PlaybackCount(uint32_t status);     // buffers the host can fill

// Card times: counts x 100 to 100-ns units; playback times / 100 (signed,
// toward zero) before they are written.
uint64_t CardCountToTime(uint64_t count);
uint64_t TimeToCardCount(int64_t time);

// ---- bit fields ----
uint32_t FieldMask(uint32_t width);  // width low ones, one shifted in per unit (>= 32 gives all ones)
uint32_t MergeField(uint32_t old, uint32_t value, uint32_t shift, uint32_t width);

// ---- I2C engine (register 96) ----
inline constexpr int kIicBusyBit = 9;
inline constexpr int kIicAckPendingBit = 15;
inline constexpr uint32_t kIicWaitTries = 1000;
inline constexpr uint32_t kIicReadLastCommand = 0x69;
uint32_t IicStartCommand(uint32_t address, uint32_t direction);  // direction 0 or 1
uint32_t IicWriteIndexCommand(uint32_t byte);
uint32_t IicWriteLastCommand(uint32_t byte);
uint8_t IicReceivedByte(uint32_t readBack);

// Line-level port of register 96 (bit-serial master).
inline constexpr int kLineSdaOut = 0;
inline constexpr int kLineSdaDirection = 1;
inline constexpr int kLineScl = 2;
inline constexpr int kLineCommit = 3;
inline constexpr int kLineSdaIn = 4;
inline constexpr int kLineCommitDone = 5;

// Bound of the polls that the hardware may leave unanswered: the line-port
// commit, the indirect access, the 64-bit stable reading.
inline constexpr uint32_t kPollTries = 1000;
// Bound of the playback strobe handshake, in 1-ms waits.
inline constexpr uint32_t kStrobeWaitMs = 1000;

// ---- block bases by card identity ----
enum class FpgaLayer { kGeneric, kIoCard, kAsiIoCard };
inline constexpr uint16_t kVendorId = 0x4A51;
void BlockBasesFor(FpgaLayer layer, uint32_t vendorId, uint32_t deviceId, uint32_t out[4]);

// ---- ASI control register 360 ----
uint32_t AsiControlLow(uint32_t a, uint32_t b);
uint32_t AsiControlHigh(uint32_t old, uint32_t value);
uint32_t AsiPacketFormat(uint32_t version, uint32_t status364);

}  // namespace FpgaRegisterMap

// The EEPROM's address map (byte addresses of the 256-byte device at 0xA0).
namespace NvRamMap {

inline constexpr uint8_t kBusAddress = 160;
inline constexpr uint32_t kUserAreaBytes = 48;
inline constexpr uint32_t kPauseMs = 20;

inline constexpr uint8_t kVideoMode = 56;
inline constexpr uint8_t kSyncSource = 57;
inline constexpr uint8_t kVideoSource0 = 58;
inline constexpr uint8_t kByte59 = 59;
inline constexpr uint8_t kInputLockMode = 60;
inline constexpr uint8_t kOutputTuning = 61;
inline constexpr uint8_t kLevel62 = 62;
inline constexpr uint8_t kLevel63 = 63;
inline constexpr uint8_t kLevel64 = 64;
inline constexpr uint8_t kControlBit3 = 65;
inline constexpr uint8_t kByte70 = 70;
inline constexpr uint8_t kAudioSource0 = 89;
inline constexpr uint8_t kVideoOutput = 90;  // + type 0..3
inline constexpr uint8_t kByte94 = 94;
inline constexpr uint8_t kByte95 = 95;
inline constexpr uint8_t kByte96 = 96;
inline constexpr uint8_t kAsiOption = 100;
inline constexpr uint8_t kSwitchSetting = 123;
inline constexpr uint8_t kBoardVersion = 124;  // 4 bytes, least significant first
inline constexpr uint8_t kSubSaturation = 192;  // + input 0..3
inline constexpr uint8_t kVideoSource1 = 208;
inline constexpr uint8_t kVideoOutputTag = 209;  // + type
inline constexpr uint8_t kAudioSource1 = 213;
inline constexpr uint8_t kAudioOutput = 214;     // + type
inline constexpr uint8_t kAudioOutputTag = 218;  // + type
inline constexpr uint8_t kAsiStoredValue = 223;  // 4 bytes, least significant first
inline constexpr uint8_t kInfoA = 240;           // 2 bytes, most significant first
inline constexpr uint8_t kInfoValid = 242;
inline constexpr uint8_t kInfoC = 243;  // 2 bytes
inline constexpr uint8_t kInfoD = 245;  // 4 bytes
inline constexpr uint8_t kInfoE = 249;  // 4 bytes

enum class Colour { kBrightness = 0, kContrast = 1, kSaturation = 2, kHue = 3 };
// Address of a colour control of input 0..3; -1 for another input.
int ColourAddress(Colour colour, uint32_t input);
int SubSaturationAddress(uint32_t input);

// Values above the limit are stored (or reported) as the limit.
inline constexpr uint8_t Clamp(uint32_t value, uint32_t limit) {
  return static_cast<uint8_t>(value > limit ? limit : value);
}

// A user-area range is accepted when it holds 1 to 48 - address bytes of
// the area (computed without wrapping, whatever count the caller passes).
bool UserAreaRangeOk(uint32_t address, uint32_t count);

void PutBigEndian(uint32_t value, int bytes, uint8_t* out);
uint32_t GetBigEndian(const uint8_t* in, int bytes);
void PutLittleEndian(uint32_t value, uint8_t* out);  // 4 bytes
uint32_t GetLittleEndian(const uint8_t* in);

}  // namespace NvRamMap
