// State of the simulated card's frame rings (card channel 0), its ASI input
// and output, and its field interrupt (LINT1).
//
// Like the register file's state, everything here is plain, fixed-layout and
// trivially copyable: it lives in the card's shared-memory file, holds no
// pointers and is worked on by RingModel under the card file's lock. The
// bookkeeping (RingModelState) is small; the frame and packet buffers
// (RingStore) are large and have an area of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qmcard::model {

inline constexpr uint32_t kRingModelMagic = 0x474E4952;  // "RING"
inline constexpr uint32_t kRingModelLayoutVersion = 1;

inline constexpr uint32_t kRingSlots = 8;
inline constexpr uint32_t kVideoFrameBytes = 829440;  // 720 x 576, 4:2:2 (Y0 Cb Y1 Cr)
inline constexpr uint32_t kVideoSlotBytes = 829440;   // 207,360 words
inline constexpr uint32_t kAudioSlotBytes = 16384;    // 4,096 words
inline constexpr uint32_t kAudioFrameBytes = 7680;    // 1,920 stereo 16-bit samples (40 ms)

// Byte addresses of slot 0 of the four rings in card memory.
inline constexpr uint32_t kVideoCaptureBase = 414720u * 4;
inline constexpr uint32_t kVideoPlaybackBase = 2073600u * 4;
inline constexpr uint32_t kAudioCaptureBase = 3732480u * 4;
inline constexpr uint32_t kAudioPlaybackBase = 3765248u * 4;

// ASI windows, in card word addresses; one item is 64 words (256 bytes).
inline constexpr uint32_t kAsiItemWords = 64;
inline constexpr uint32_t kAsiItemBytes = 256;
inline constexpr uint32_t kAsiItems = 25920;
inline constexpr uint32_t kAsiInputStart = 0x465400;
inline constexpr uint32_t kAsiInputEnd = 0x5FA400;
inline constexpr uint32_t kAsiOutputStart = 0x5FA400;
inline constexpr uint32_t kAsiOutputEnd = 0x78F400;
inline constexpr uint32_t kAsiMaxPacketBytes = 204;
inline constexpr uint32_t kAsiDefaultBitsPerSecond = 9000000;
inline constexpr uint32_t kAsiLinkBytesPerTick = 270;  // 27,000,000 bytes/s on the link

inline constexpr uint32_t kRecordEntries = 64;   // records kept per ring
inline constexpr uint32_t kArchiveFrames = 8;    // displayed frames kept with their data
inline constexpr uint32_t kInjectFrames = 8;     // injected capture frames waiting
inline constexpr uint32_t kAsiSourcePackets = 4096;
inline constexpr uint32_t kAsiSinkItems = 4096;

enum RingIndex : uint32_t {
  kRingVideoCapture = 0,
  kRingVideoPlayback = 1,
  kRingAudioCapture = 2,
  kRingAudioPlayback = 3,
  kRingCount = 4,
};

// One 8-slot ring. Playback: the host fills the slot at the write index and
// pulses its advance bit; the card shows the slot at the read index at a
// frame boundary once its frame time has come. Capture: the card fills the
// slot at the write index at every frame boundary while capture is enabled;
// the host reads the slot at the read index and pulses its advance bit.
struct FrameRingState {
  uint32_t writeIndex;
  uint32_t readIndex;
  uint32_t used;         // slots filled, 0 to 8
  uint32_t active;       // capture: running (nextBoundary is valid)
  uint64_t nextBoundary; // card time of the next frame boundary the card side handles
  uint64_t slotTime[kRingSlots];    // playback: frame time latched at the advance; capture: capture time
  uint64_t slotSerial[kRingSlots];  // playback: number of the advance; capture: number of the frame
  uint64_t advances;     // host advance pulses that moved the ring
  uint64_t refused;      // advance pulses on a full playback or an empty capture ring
  uint64_t cardFrames;   // frames the card showed (playback) or stored (capture)
  uint64_t dropped;      // capture: frames lost on a full ring
  uint64_t resets;       // playback: strobes that emptied the ring
};
static_assert(sizeof(FrameRingState) == 192);

// A frame the card showed (playback) or stored (capture).
struct FrameRecordState {
  uint64_t sequence;   // number of the record in its ring, from 0
  uint64_t cardTicks;  // the frame boundary at which the card showed or stored it
  uint64_t frameTicks; // playback: the slot's frame time; capture: the capture time
  uint64_t serial;     // playback: number of the advance; capture: number of the pattern frame or injected frame
  uint32_t slot;
  uint32_t checksum;   // CRC-32C over the frame's bytes (829,440 video, 7,680 audio)
  uint32_t injected;   // capture: 1 when the frame came from the injected sequence
  uint32_t pad;
};
static_assert(sizeof(FrameRecordState) == 48);

struct AsiInputState {
  uint32_t writePosition;     // card side, register 516
  uint32_t hostReadPosition;  // register 608, taken at the commit pulse
  uint32_t bitsPerSecond;     // rate of the source
  uint32_t sourcePackets;     // packets of the source (0: generated null packets)
  uint32_t sourcePacketBytes; // 188 or 204
  uint32_t sourceNext;        // next packet of the source
  uint64_t baseTicks;         // card time from which the source is counted
  uint64_t baseItems;         // items taken from the source before baseTicks
  uint64_t taken;             // items taken from the source (written or dropped)
  uint64_t written;           // items written into the input window
  uint64_t dropped;           // items lost because the window was full
  uint64_t commits;
  uint64_t refusedCommits;    // commits of a position outside the window or off an item
};

struct AsiOutputState {
  uint32_t readPosition;      // card side, register 592
  uint32_t hostWritePosition; // register 612, taken at the commit pulse
  uint32_t paced;             // 1: items leave at the rate of their pacing words
  uint32_t pad;
  uint64_t linkFreeBytes;     // link time (270 link bytes per card tick) at which the link is free
  uint64_t sent;              // items sent to the sink
  uint64_t commits;
  uint64_t refusedCommits;
};

struct Lint1State {
  uint64_t lastField;  // field count at the last update
  uint64_t raised;     // field interrupts raised
  uint64_t acknowledged;
  uint32_t pending;    // raised and not acknowledged
  uint32_t pad;
};

struct RingModelState {
  uint32_t magic;
  uint32_t version;
  uint32_t size;
  uint32_t pad0;
  FrameRingState rings[kRingCount];
  uint64_t recordNext[kRingCount];
  FrameRecordState records[kRingCount][kRecordEntries];
  uint32_t injectHead[2];    // video, audio
  uint32_t injectCount[2];
  uint64_t injectSerial[2];  // number given to the next injected frame
  AsiInputState asiInput;
  AsiOutputState asiOutput;
  Lint1State lint1;
};

static_assert(std::is_trivially_copyable_v<RingModelState>);
static_assert(std::is_standard_layout_v<RingModelState>);
static_assert(sizeof(RingModelState) % 8 == 0);
static_assert(sizeof(RingModelState) <= 16 * 1024, "must fit the card file's ring area");

// One item that the card sent on its ASI output.
struct AsiSinkEntry {
  uint64_t sequence;
  uint64_t sentTicks;     // card time at which the item started on the link
  uint32_t wordAddress;   // where the item lay in the output window
  uint32_t packetBytes;   // 188 or 204
  uint8_t item[kAsiItemBytes];  // the whole item: pacing words A and B (big-endian), then the packet
};
static_assert(sizeof(AsiSinkEntry) == 280);

// Frame and packet buffers.
struct RingStore {
  uint8_t videoArchive[kArchiveFrames][kVideoFrameBytes];  // displayed frame s at s % 8
  uint8_t audioArchive[kArchiveFrames][kAudioFrameBytes];
  uint8_t videoInject[kInjectFrames][kVideoFrameBytes];
  uint8_t audioInject[kInjectFrames][kAudioFrameBytes];
  uint8_t asiSource[kAsiSourcePackets][kAsiMaxPacketBytes];
  AsiSinkEntry asiSink[kAsiSinkItems];  // item s at s % kAsiSinkItems
};

static_assert(std::is_trivially_copyable_v<RingStore>);
static_assert(sizeof(RingStore) % 8 == 0);

}  // namespace qmcard::model
