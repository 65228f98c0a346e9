/*
 * Simulates the card's frame rings and ASI packet rings on demand: Update compares the clock with
 * the stored state and carries out whatever has fallen due since the last access. It then
 * publishes indices, positions and flags through Poke, where the host reads them. ControlChanged
 * reacts to edges of control bits, by which the host starts capture, queues or frees slots and
 * commits ASI positions. It catches up only the ASI output, and only on a commit, so everything
 * else is taken as the last Update left it. Frames and packets move through sdram_, logs and
 * archives live in s_ and store_, indexed by growing sequence numbers modulo their size.
 */
#include "platform/card/model/RingModel.h"

#include "platform/card/model/Crc32c.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qmcard::model {

namespace {

constexpr uint32_t kBlock0 = 16;
constexpr uint32_t kBlock1 = 144;
constexpr uint32_t kBlock2 = 512;

// Indexed by ring number, so the order here must follow the ring constants that WriteStatus
// compares with.
constexpr uint32_t kStatusReg[kRingCount] = {148, 152, 192, 196};
// Capture times have one register per slot, 4 bytes apart from these bases; playback times have a
// single low/high pair, which is read when a slot is queued.
constexpr uint32_t kRegVideoCaptureTimeLow = 156;
constexpr uint32_t kRegVideoCaptureTimeHigh = 280;
constexpr uint32_t kRegAudioCaptureTimeLow = 200;
constexpr uint32_t kRegAudioCaptureTimeHigh = 312;
constexpr uint32_t kRegVideoPlaybackTimeLow = 188;
constexpr uint32_t kRegVideoPlaybackTimeHigh = 272;
constexpr uint32_t kRegAudioPlaybackTimeLow = 232;
constexpr uint32_t kRegAudioPlaybackTimeHigh = 276;
constexpr uint32_t kRegAsiInputWrite = 516;
constexpr uint32_t kRegAsiOutputRead = 592;
constexpr uint32_t kRegAsiInputHostRead = 608;
constexpr uint32_t kRegAsiOutputHostWrite = 612;

constexpr uint32_t kStatusReady = 1u << 29;
constexpr uint32_t kStatusEmpty = 1u << 30;
constexpr uint32_t kStatusFull = 1u << 31;

constexpr uint64_t kPalFrameTicks = 4000;  // 40 ms; also every audio frame
constexpr uint64_t kNtscFrameNum = 10010;  // NTSC frame = 10010 / 3 ticks
constexpr uint64_t kNtscFrameDen = 3;

// Control bits act on edges: rewriting a register with the bit still set does nothing, so the host
// has to clear a bit before it can trigger the action again.
bool Rising(uint32_t oldValue, uint32_t newValue, uint32_t bit) {
  return !((oldValue >> bit) & 1) && ((newValue >> bit) & 1);
}
bool Falling(uint32_t oldValue, uint32_t newValue, uint32_t bit) {
  return ((oldValue >> bit) & 1) && !((newValue >> bit) & 1);
}
bool Changed(uint32_t oldValue, uint32_t newValue, uint32_t bit) { return ((oldValue ^ newValue) >> bit) & 1; }

bool NtscGrid(bool video, bool ntsc) { return video && ntsc; }

// Frame boundaries at or before t (boundary 0 lies at time 0).
uint64_t BoundariesUpTo(uint64_t t, bool ntscGrid) {
  // Boundary 0 is counted, so the result is also the index of the first boundary after t: 3999
  // gives 1, 4000 gives 2.
  if (!ntscGrid) return t / kPalFrameTicks + 1;
  // The product is taken in 128 bits because t * 3 can exceed 64 bits. At t = 3336 the quotient is
  // 10008 / 10010 = 0, giving 1; at t = 3337 it is 1, giving 2.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * kNtscFrameDen / kNtscFrameNum) + 1;
}

// Time of boundary k.
uint64_t BoundaryTime(uint64_t k, bool ntscGrid) {
  if (!ntscGrid) return k * kPalFrameTicks;
  // Rounds up, so a boundary lies on the first tick at which BoundariesUpTo counts it: boundary 1
  // is at 3337, 2 at 6674, 3 at exactly 10010. Working from k each time keeps the thirds from
  // adding up to drift.
  const unsigned __int128 n = static_cast<unsigned __int128>(k) * kNtscFrameNum + (kNtscFrameDen - 1);
  return static_cast<uint64_t>(n / kNtscFrameDen);
}

// Positions in an ASI window: the number of items from `from` forward to
// `to` around the ring (the whole ring when they are equal).
uint32_t ItemsForward(uint32_t from, uint32_t to) {
  // Positions are 32-bit word addresses, not bytes. Both must lie on item boundaries of the same
  // window, or the division loses a remainder.
  if (to > from) return (to - from) / kAsiItemWords;
  if (to < from) return kAsiItems - (from - to) / kAsiItemWords;
  return kAsiItems;
}

// The lower bound is tested first so that the subtraction cannot wrap. The alignment test matters
// because the output loop stops on equal positions, which a position between two items would never
// reach.
bool InWindow(uint32_t position, uint32_t start, uint32_t end) {
  return position >= start && position < end && (position - start) % kAsiItemWords == 0;
}

uint32_t NextItem(uint32_t position, uint32_t start, uint32_t end) {
  position += kAsiItemWords;
  return position >= end ? start : position;
}

// One bar colour; the two pixels of a 4:2:2 pair share cb and cr.
struct Bar {
  uint8_t y, cb, cr;
};
// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Bar kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

}  // namespace

// ---------------------------------------------------------------- setup

void RingModel::Initialize(RingModelState* state, FpgaModel& fpga) {
  // Zeroed state means empty rings, stopped capture and sequences starting at 0. Equal ASI
  // positions, set below, mean an empty ring.
  std::memset(state, 0, sizeof(*state));
  state->magic = kRingModelMagic;
  state->version = kRingModelLayoutVersion;
  state->size = static_cast<uint32_t>(sizeof(*state));
  state->asiInput.writePosition = kAsiInputStart;
  state->asiInput.hostReadPosition = kAsiInputStart;
  state->asiInput.bitsPerSecond = kAsiDefaultBitsPerSecond;
  state->asiInput.sourcePacketBytes = 188;
  state->asiOutput.readPosition = kAsiOutputStart;
  state->asiOutput.hostWritePosition = kAsiOutputStart;
  state->asiOutput.paced = 1;
  // The registers are set to match the empty state, so a read before the first Update does not
  // show a ring without its empty flag.
  for (uint32_t reg : kStatusReg) fpga.Poke(reg, kStatusEmpty);
  fpga.Poke(kRegAsiInputWrite, kAsiInputStart);
  fpga.Poke(kRegAsiOutputRead, kAsiOutputStart);
}

bool RingModel::IsInitialized(const RingModelState* state) {
  // The size is checked besides the version, so state laid out with a different structure size is
  // rejected even under the same version number.
  return state && state->magic == kRingModelMagic && state->version == kRingModelLayoutVersion &&
         state->size == sizeof(*state);
}

// ---------------------------------------------------------------- helpers

uint32_t RingModel::SlotAddress(uint32_t ring, uint32_t slot) {
  // Slot numbers wrap, so a caller may pass one past the end. The result is a byte address; a ring
  // number outside the cases is treated as audio playback.
  slot %= kRingSlots;
  switch (ring) {
    case kRingVideoCapture: return kVideoCaptureBase + slot * kVideoSlotBytes;
    case kRingVideoPlayback: return kVideoPlaybackBase + slot * kVideoSlotBytes;
    case kRingAudioCapture: return kAudioCaptureBase + slot * kAudioSlotBytes;
    default: return kAudioPlaybackBase + slot * kAudioSlotBytes;
  }
}

uint32_t RingModel::FrameBytes(uint32_t ring) {
  return ring == kRingVideoCapture || ring == kRingVideoPlayback ? kVideoFrameBytes : kAudioFrameBytes;
}

// The result is strictly later than t: on the 4000-tick grid both 4000 and 7999 give 8000. Loops
// that step with it therefore make progress.
uint64_t RingModel::BoundaryAfter(uint64_t t, bool video, bool ntsc) {
  const bool grid = NtscGrid(video, ntsc);
  return BoundaryTime(BoundariesUpTo(t, grid), grid);
}

uint64_t RingModel::BoundaryAtOrAfter(uint64_t t, bool video, bool ntsc) {
  // Boundary 0 is at time 0, and t - 1 would wrap to the largest value. Otherwise stepping back
  // one tick includes t itself: 4000 stays 4000, 4001 becomes 8000.
  if (t == 0) return 0;
  return BoundaryAfter(t - 1, video, ntsc);
}

uint32_t RingModel::Checksum(const uint8_t* data, size_t bytes) { return Crc32c(data, bytes); }

namespace {

// The captured pattern is made of two kinds of video line and one audio
// frame, made once a process: a line of the bars and a line of the band, and
// the tone, whose 1,920 samples are 40 whole periods of both tones, so that
// every frame of it is the same. Their checksums are kept too: each of the
// 72 band positions has one for its video frame, taken the first time it is
// needed (the pattern is a function of the serial, so the cache holds in
// every process).
struct PatternLines {
  // VideoFrame fills 576 lines of 1,440 bytes, 829,440 in all, whatever the timing standard, so
  // the output buffer must hold that much.
  static constexpr uint32_t kWidth = 720, kHeight = 576, kBand = 16, kLineBytes = kWidth * 2;
  static constexpr uint32_t kBandPositions = kHeight / 8;
  uint8_t bars[kLineBytes];
  uint8_t band[kLineBytes];
  uint8_t tone[kAudioFrameBytes];
  uint32_t toneChecksum;
  // Bit 32 set: the checksum of the video frame with the band at 8 x index.
  std::atomic<uint64_t> videoChecksum[kBandPositions];

  PatternLines() {
    for (uint32_t x = 0; x < kWidth; x += 2) {
      // Each bar is 90 pixels wide, so x = 88 is still bar 0 and x = 90 starts bar 1. A pass
      // writes two pixels as four bytes in the order Y, Cb, Y, Cr.
      const Bar b = kBars[x / (kWidth / 8)];
      const uint8_t in[4] = {b.y, b.cb, b.y, b.cr};
      const uint8_t white[4] = {235, 128, 235, 128};
      for (int k = 0; k < 4; ++k) {
        bars[x * 2 + k] = in[k];
        band[x * 2 + k] = white[k];
      }
    }
    // ToneFrame must not use Get: this constructor runs inside the initialisation of Get's static
    // object, and re-entering that is undefined.
    ToneFrame(0, tone);
    toneChecksum = RingModel::Checksum(tone, kAudioFrameBytes);
    for (std::atomic<uint64_t>& c : videoChecksum) c.store(0, std::memory_order_relaxed);
  }

  static const PatternLines& Get() {
    static const PatternLines lines;
    return lines;
  }

  // The tone's frame `serial`: 1 kHz left, 500 Hz right.
  static void ToneFrame(uint64_t serial, uint8_t* out) {
    constexpr uint32_t kSamples = kAudioFrameBytes / 4;
    constexpr double kTwoPi = 6.283185307179586;
    for (uint32_t i = 0; i < kSamples; ++i) {
      const uint64_t n = serial * kSamples + i;
      // The sample number is reduced to its place in the period before it becomes a double, so
      // large serials lose no precision. Left peaks at sample 12 and right at sample 24, both at
      // 8000; 1,920 samples hold 40 left and 20 right periods.
      const auto left =
          static_cast<int16_t>(std::lround(8000.0 * std::sin(kTwoPi * static_cast<double>(n % 48) / 48.0)));
      const auto right =
          static_cast<int16_t>(std::lround(8000.0 * std::sin(kTwoPi * static_cast<double>(n % 96) / 96.0)));
      // Converted to unsigned first so that the bytes are the two's complement pattern, low byte
      // first: -8000 is 0xE0C0 and is stored as C0, E0.
      const auto l = static_cast<uint16_t>(left), r = static_cast<uint16_t>(right);
      out[i * 4 + 0] = static_cast<uint8_t>(l);
      out[i * 4 + 1] = static_cast<uint8_t>(l >> 8);
      out[i * 4 + 2] = static_cast<uint8_t>(r);
      out[i * 4 + 3] = static_cast<uint8_t>(r >> 8);
    }
  }
  // The tone's frames are all alike while serial x 1,920 does not wrap.
  static bool SameToneFrame(uint64_t serial) { return serial <= UINT64_MAX / (kAudioFrameBytes / 4) - 1; }

  // The band moves down 8 lines a frame and starts again after 72: serial 71 gives index 71,
  // serial 72 gives 0. The picture and its cached checksum both use this index, so they stay
  // matched.
  static uint32_t BandIndex(uint64_t serial) { return static_cast<uint32_t>((serial * 8) % kHeight) / 8; }

  static void VideoFrame(uint64_t serial, uint8_t* out) {
    const PatternLines& lines = Get();
    const uint32_t band = BandIndex(serial) * 8;
    for (uint32_t y = 0; y < kHeight; ++y) {
      const bool inBand = y >= band && y < band + kBand;
      std::memcpy(out + y * kLineBytes, inBand ? lines.band : lines.bars, kLineBytes);
    }
  }
};

}  // namespace

void RingModel::Pattern(uint32_t ring, uint64_t serial, uint8_t* out) {
  if (ring == kRingVideoCapture || ring == kRingVideoPlayback) {
    PatternLines::VideoFrame(serial, out);
  } else if (PatternLines::SameToneFrame(serial)) {
    std::memcpy(out, PatternLines::Get().tone, kAudioFrameBytes);
  } else {
    // Here the sample number wraps at 2^64, which is no multiple of the 48-sample period, so the
    // phase jumps and the stored frame does not apply.
    PatternLines::ToneFrame(serial, out);
  }
}

// The pattern argument must hold the frame that Pattern made for the same serial: a cached value
// is returned without looking at it, and a wrong frame would leave a wrong checksum for that band
// position.
uint32_t RingModel::PatternChecksum(uint32_t ring, uint64_t serial, const uint8_t* pattern) {
  if (ring != kRingVideoCapture && ring != kRingVideoPlayback) {
    return PatternLines::SameToneFrame(serial) ? PatternLines::Get().toneChecksum
                                               : Checksum(pattern, kAudioFrameBytes);
  }
  std::atomic<uint64_t>& cached = const_cast<PatternLines&>(PatternLines::Get()).videoChecksum[PatternLines::BandIndex(serial)];
  uint64_t known = cached.load(std::memory_order_relaxed);
  // Zero is a possible checksum, so bit 32 marks the entry as filled. Flag and value share one
  // word, so relaxed order is enough; threads that race here compute and store the same number.
  if ((known >> 32) == 0) {
    known = (1ull << 32) | Checksum(pattern, kVideoFrameBytes);
    cached.store(known, std::memory_order_relaxed);
  }
  return static_cast<uint32_t>(known);
}

uint8_t* RingModel::Memory(uint32_t byteAddress, uint32_t bytes) {
  // Comparing with the remaining size avoids the overflow that byteAddress + bytes could have.
  // Null means that no memory is attached or the range does not fit, and callers must test for it.
  if (!sdram_ || byteAddress > sdramBytes_ || bytes > sdramBytes_ - byteAddress) return nullptr;
  return sdram_ + byteAddress;
}

// The caller must take r.sequence from recordNext, since the counter is set from it; another value
// would leave a gap or repeat a number.
void RingModel::Record(uint32_t ring, const FrameRecordState& r) {
  s_->records[ring][r.sequence % kRecordEntries] = r;
  s_->recordNext[ring] = r.sequence + 1;
}

// ---------------------------------------------------------------- update

void RingModel::Update(FpgaModel& fpga) {
  // The clock is read once so that all rings are brought to the same moment. WriteStatus comes
  // last because it publishes what the other steps changed.
  const uint64_t now = Now();
  const bool ntsc = fpga.ControlBit(0, 12) != 0;
  UpdatePlayback(kRingVideoPlayback, true, ntsc, now);
  UpdatePlayback(kRingAudioPlayback, false, ntsc, now);
  UpdateCapture(kRingVideoCapture, fpga.ControlBit(0, 2) != 0, true, ntsc, now, fpga);
  UpdateCapture(kRingAudioCapture, fpga.ControlBit(1, 11) != 0, false, ntsc, now, fpga);
  UpdateAsiInput(fpga, now);
  UpdateAsiOutput(fpga, now);
  UpdateLint1(fpga);
  WriteStatus(fpga);
}

// Shows at most one frame per boundary, at the first one not before the frame's time; late frames
// are shown in turn, not skipped. For a PAL ring with nextBoundary 4000, now 20000 and one frame
// for 9000: the boundary jumps to 12000, the frame is shown there, and the then empty ring waits
// for 24000.
void RingModel::UpdatePlayback(uint32_t ring, bool video, bool ntsc, uint64_t now) {
  FrameRingState& r = s_->rings[ring];
  const uint64_t after = BoundaryAfter(now, video, ntsc);
  if (r.nextBoundary > after) r.nextBoundary = after;  // the clock went back
  // Each pass shows a frame or jumps to the boundary of the next frame's
  // time, so a long gap between accesses costs at most 16 passes.
  while (r.nextBoundary <= now) {
    if (r.used == 0) {
      // Boundaries that passed with nothing queued are used up, so a frame queued later cannot be
      // shown at a time already gone.
      r.nextBoundary = after;
      return;
    }
    const uint64_t frameTime = r.slotTime[r.readIndex];
    if (frameTime <= r.nextBoundary) {
      Show(ring, r.nextBoundary);
      r.nextBoundary = BoundaryAfter(r.nextBoundary, video, ntsc);
      continue;
    }
    const uint64_t due = BoundaryAtOrAfter(frameTime, video, ntsc);
    // The frame belongs to a boundary still to come. Only the next boundary is noted, not the due
    // one, and the frame is looked at again then.
    if (due > now) {
      r.nextBoundary = after;
      return;
    }
    r.nextBoundary = due;
  }
}

void RingModel::Show(uint32_t ring, uint64_t ticks) {
  FrameRingState& r = s_->rings[ring];
  const uint32_t slot = r.readIndex;
  const uint32_t bytes = FrameBytes(ring);
  const uint8_t* data = Memory(SlotAddress(ring, slot), bytes);
  FrameRecordState rec{};
  rec.sequence = s_->recordNext[ring];
  rec.cardTicks = ticks;
  rec.frameTicks = r.slotTime[slot];
  rec.serial = r.slotSerial[slot];
  rec.slot = slot;
  // Without memory the frame is still recorded and its slot freed, with checksum 0, so playback
  // timing goes on.
  if (data) {
    uint8_t* archive = ring == kRingVideoPlayback ? store_->videoArchive[rec.sequence % kArchiveFrames]
                                                  : store_->audioArchive[rec.sequence % kArchiveFrames];
    // The archive place comes from the same sequence as the record, which is how Shown pairs the
    // two.
    rec.checksum = Crc32cCopy(archive, data, bytes);  // = Checksum(data, bytes), one pass over the frame
  }
  Record(ring, rec);
  r.readIndex = (r.readIndex + 1) % kRingSlots;
  --r.used;
  ++r.cardFrames;
}

void RingModel::UpdateCapture(uint32_t ring, bool enabled, bool video, bool ntsc, uint64_t now, FpgaModel& fpga) {
  FrameRingState& r = s_->rings[ring];
  const uint64_t after = BoundaryAfter(now, video, ntsc);
  if (!enabled) {
    // Clearing the flag makes a later start wait for a fresh boundary instead of filling in the
    // frames of the stopped time.
    r.active = 0;
    return;
  }
  if (!r.active || r.nextBoundary > after) {  // started without an edge, or the clock went back
    r.active = 1;
    r.nextBoundary = after;
    return;
  }
  // Nothing in this loop frees a slot, so it stores at most one ring of frames before the full
  // case ends it.
  while (r.nextBoundary <= now) {
    if (r.used == kRingSlots) {
      // Nothing frees a slot before the next access: every frame up to now is lost.
      const bool grid = NtscGrid(video, ntsc);
      // Subtracting 1 includes the pending boundary itself: with nextBoundary 8000 and now 17000
      // on the PAL grid, 5 - 2 = 3 frames are lost, at 8000, 12000 and 16000. The boundary is
      // never 0 here, because an active ring got it from BoundaryAfter.
      r.dropped += BoundariesUpTo(now, grid) - BoundariesUpTo(r.nextBoundary - 1, grid);
      r.nextBoundary = after;
      return;
    }
    StoreCapture(ring, r.nextBoundary, fpga);
    r.nextBoundary = BoundaryAfter(r.nextBoundary, video, ntsc);
  }
}

void RingModel::StoreCapture(uint32_t ring, uint64_t ticks, FpgaModel& fpga) {
  FrameRingState& r = s_->rings[ring];
  const uint32_t slot = r.writeIndex;
  const uint32_t bytes = FrameBytes(ring);
  const uint32_t kind = ring == kRingVideoCapture ? 0 : 1;
  FrameRecordState rec{};
  rec.sequence = s_->recordNext[ring];
  rec.cardTicks = ticks;
  rec.frameTicks = ticks;
  rec.slot = slot;
  if (uint8_t* dst = Memory(SlotAddress(ring, slot), bytes)) {
    // Injected frames go before the pattern, oldest first, one per captured frame.
    if (s_->injectCount[kind] > 0) {
      const uint32_t head = s_->injectHead[kind];
      std::memcpy(dst, kind == 0 ? store_->videoInject[head] : store_->audioInject[head], bytes);
      // The number of the oldest waiting frame, counted from 0: after three injections with two
      // still waiting, 3 - 2 = 1. It must be worked out before injectCount goes down.
      rec.serial = s_->injectSerial[kind] - s_->injectCount[kind];
      rec.injected = 1;
      s_->injectHead[kind] = (head + 1) % kInjectFrames;
      --s_->injectCount[kind];
      rec.checksum = Checksum(dst, bytes);
    } else {
      // The pattern follows the record sequence, which dropped frames do not advance, so the band
      // shows no jump for a loss; the dropped counter does.
      rec.serial = rec.sequence;
      Pattern(ring, rec.serial, dst);
      rec.checksum = PatternChecksum(ring, rec.serial, dst);
    }
  }
  const uint32_t low = kind == 0 ? kRegVideoCaptureTimeLow : kRegAudioCaptureTimeLow;
  const uint32_t high = kind == 0 ? kRegVideoCaptureTimeHigh : kRegAudioCaptureTimeHigh;
  // The time must go to the registers of the slot just filled, before writeIndex moves on. Video
  // slot 2, for example, uses registers 164 and 288.
  fpga.Poke(low + 4 * slot, static_cast<uint32_t>(ticks));
  fpga.Poke(high + 4 * slot, static_cast<uint32_t>(ticks >> 32));
  r.slotTime[slot] = ticks;
  r.slotSerial[slot] = rec.serial;
  Record(ring, rec);
  r.writeIndex = (r.writeIndex + 1) % kRingSlots;
  ++r.used;
  ++r.cardFrames;
}

// Starts the arrival count afresh from now, keeping what was taken. A new rate or packet length
// then applies only to later time; any part of a packet in progress is discarded.
void RingModel::RebaseAsiInput(uint64_t now) {
  s_->asiInput.baseTicks = now;
  s_->asiInput.baseItems = s_->asiInput.taken;
}

void RingModel::UpdateAsiInput(FpgaModel& fpga, uint64_t now) {
  AsiInputState& a = s_->asiInput;
  // Time spent disabled is not counted, because the rising edge of this bit rebases the input in
  // ControlChanged.
  if (!fpga.ControlBit(2, 4)) return;
  const uint32_t length = fpga.ControlBit(2, 5) ? 204 : 188;
  if (now < a.baseTicks) RebaseAsiInput(now);
  const unsigned __int128 bits = static_cast<unsigned __int128>(now - a.baseTicks) * a.bitsPerSecond;
  // A tick is 10 µs, hence 100000 a second. At 15,040,000 bit/s and 188 bytes, 25 ticks give 2.5
  // packets, so 2 are due. The count is always taken from the base, so the remaining half is not
  // lost between calls.
  const uint64_t due = a.baseItems + static_cast<uint64_t>(bits / (8ull * length * 100000ull));
  if (due <= a.taken) return;
  const uint64_t arrived = due - a.taken;
  // One item stays free because equal positions mean an empty ring; filling it completely would
  // look like no data. When there is no room, the newest arrivals are dropped.
  const uint64_t room = ItemsForward(a.writePosition, a.hostReadPosition) - 1;
  const uint64_t fit = std::min(arrived, room);
  for (uint64_t i = 0; i < fit; ++i) {
    uint8_t* item = Memory(a.writePosition * 4, kAsiItemBytes);
    if (!item) break;
    // Dropped packets use up numbers too, so the host can see a loss as a gap in the big-endian
    // item header.
    const uint64_t number = a.taken + i;
    std::memset(item, 0, kAsiItemBytes);
    item[0] = static_cast<uint8_t>(number >> 24);
    item[1] = static_cast<uint8_t>(number >> 16);
    item[2] = static_cast<uint8_t>(number >> 8);
    item[3] = static_cast<uint8_t>(number);
    uint8_t* packet = item + 4;
    if (a.sourcePackets > 0) {
      // The item was cleared above, so a 188-byte packet in 204-byte mode ends in 16 zero bytes; a
      // 204-byte packet in 188-byte mode is cut.
      const uint32_t n = std::min(length, a.sourcePacketBytes);
      std::memcpy(packet, store_->asiSource[(a.sourceNext + i) % a.sourcePackets], n);
    } else {
      // Null packets (PID 0x1FFF) with a running continuity counter.
      packet[0] = 0x47;
      packet[1] = 0x1F;
      packet[2] = 0xFF;
      packet[3] = static_cast<uint8_t>(0x10 | (number & 0x0F));
      std::memset(packet + 4, 0xFF, 184);
    }
    a.writePosition = NextItem(a.writePosition, kAsiInputStart, kAsiInputEnd);
    ++a.written;
  }
  a.dropped += arrived - fit;
  // The source moves on past dropped packets as well, as a live stream would.
  if (a.sourcePackets > 0) a.sourceNext = static_cast<uint32_t>((a.sourceNext + arrived) % a.sourcePackets);
  a.taken = due;
}

void RingModel::UpdateAsiOutput(FpgaModel& fpga, uint64_t now) {
  AsiOutputState& o = s_->asiOutput;
  const uint32_t length = fpga.ControlBit(2, 5) ? 204 : 188;
  const uint64_t nowBytes = now * kAsiLinkBytesPerTick;
  // The pass limit keeps one call to a single trip round the ring.
  for (uint32_t n = 0; n < kAsiItems && o.readPosition != o.hostWritePosition; ++n) {
    const uint8_t* item = Memory(o.readPosition * 4, kAsiItemBytes);
    if (!item) break;
    // In paced mode an item leaves only once the link has finished the one before it; unpaced,
    // everything committed leaves at once, stamped with the current time.
    if (o.paced && o.linkFreeBytes > nowBytes) break;
    AsiSinkEntry& e = store_->asiSink[o.sent % kAsiSinkItems];
    e.sequence = o.sent;
    e.sentTicks = o.paced ? o.linkFreeBytes / kAsiLinkBytesPerTick : now;
    e.wordAddress = o.readPosition;
    e.packetBytes = length;
    std::memcpy(e.item, item, kAsiItemBytes);
    if (o.paced) {
      const int64_t a = (item[0] << 8) | item[1];
      const int64_t b = (item[2] << 8) | item[3];
      // The header's two big-endian values set the gap after the packet. With 188 bytes, a = 1 and
      // b = 0 give 188 - 1 + 2 = 189 idle bytes, so the link is free again after 377; a zero
      // header gives 2.
      const int64_t idle = std::max<int64_t>(0, a * length + b - a + 2);
      o.linkFreeBytes += length + static_cast<uint64_t>(idle);
    }
    ++o.sent;
    o.readPosition = NextItem(o.readPosition, kAsiOutputStart, kAsiOutputEnd);
  }
}

void RingModel::UpdateLint1(FpgaModel& fpga) {
  Lint1State& l = s_->lint1;
  const uint64_t field = fpga.FieldCount();
  // Each new field counts as raised, but pending is one flag: going from field 10 to 13 adds 3 and
  // needs one acknowledgement. lastField moves even with the bit off, so those fields are not
  // raised later.
  if (field > l.lastField && fpga.ControlBit(0, 1)) {
    l.raised += field - l.lastField;
    l.pending = 1;
  }
  l.lastField = field;
}

void RingModel::WriteStatus(FpgaModel& fpga) {
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    const FrameRingState& r = s_->rings[ring];
    // Equal indices can mean empty or full, so the flags come from used. Write index 3 and read
    // index 1 give 0x0103, with bit 29 added for a capture ring whose reading is enabled.
    uint32_t status = (r.writeIndex & 0xFF) | ((r.readIndex & 0xFF) << 8);
    if (r.used == 0) status |= kStatusEmpty;
    if (r.used == kRingSlots) status |= kStatusFull;
    const bool reading = ring == kRingVideoCapture ? fpga.ControlBit(1, 5) != 0
                         : ring == kRingAudioCapture ? fpga.ControlBit(1, 9) != 0
                                                     : false;
    if (reading && r.used > 0) status |= kStatusReady;
    fpga.Poke(kStatusReg[ring], status);
  }
  fpga.Poke(kRegAsiInputWrite, s_->asiInput.writePosition);
  fpga.Poke(kRegAsiOutputRead, s_->asiOutput.readPosition);
}

// ---------------------------------------------------------------- control edges

void RingModel::ControlChanged(FpgaModel& fpga, uint32_t offset, uint32_t oldValue, uint32_t newValue) {
  const uint64_t now = Now();
  const bool ntsc = fpga.ControlBit(0, 12) != 0;
  auto startCapture = [&](uint32_t ring, bool video) {
    FrameRingState& r = s_->rings[ring];
    r.active = 1;
    r.nextBoundary = BoundaryAfter(now, video, ntsc);
  };
  auto advancePlayback = [&](uint32_t ring, uint32_t lowReg, uint32_t highReg) {
    FrameRingState& r = s_->rings[ring];
    // A full ring refuses the frame and changes nothing but the counter; overwriting would destroy
    // a slot not yet shown.
    if (r.used == kRingSlots) {
      ++r.refused;
      return;
    }
    // The time registers are read at the edge, so the host must write them, and the frame data,
    // before raising the bit.
    r.slotTime[r.writeIndex] = static_cast<uint64_t>(fpga.Peek(lowReg)) | (static_cast<uint64_t>(fpga.Peek(highReg)) << 32);
    r.slotSerial[r.writeIndex] = r.advances;
    r.writeIndex = (r.writeIndex + 1) % kRingSlots;
    ++r.used;
    ++r.advances;
  };
  auto advanceCapture = [&](uint32_t ring) {
    FrameRingState& r = s_->rings[ring];
    if (r.used == 0) {
      ++r.refused;
      return;
    }
    r.readIndex = (r.readIndex + 1) % kRingSlots;
    --r.used;
    ++r.advances;
  };
  auto resetPlayback = [&](uint32_t ring) {
    FrameRingState& r = s_->rings[ring];
    // Queued frames are discarded by moving the read index up to the write index, so the slot the
    // host fills next stays the same.
    r.readIndex = r.writeIndex;
    r.used = 0;
    ++r.resets;
  };

  switch (offset) {
    case kBlock0:
      if (Rising(oldValue, newValue, 2)) startCapture(kRingVideoCapture, true);
      if (Falling(oldValue, newValue, 2)) s_->rings[kRingVideoCapture].active = 0;
      if (Rising(oldValue, newValue, 21)) {
        ++s_->lint1.acknowledged;
        s_->lint1.pending = 0;
      }
      break;
    case kBlock1:
      if (Rising(oldValue, newValue, 2)) advanceCapture(kRingVideoCapture);
      if (Rising(oldValue, newValue, 3))
        advancePlayback(kRingVideoPlayback, kRegVideoPlaybackTimeLow, kRegVideoPlaybackTimeHigh);
      // Tested after the advance, so a single write that raises both bits discards the frame it
      // has just queued.
      if (Rising(oldValue, newValue, 6)) resetPlayback(kRingVideoPlayback);
      if (Rising(oldValue, newValue, 7)) advanceCapture(kRingAudioCapture);
      if (Rising(oldValue, newValue, 8))
        advancePlayback(kRingAudioPlayback, kRegAudioPlaybackTimeLow, kRegAudioPlaybackTimeHigh);
      if (Rising(oldValue, newValue, 10)) resetPlayback(kRingAudioPlayback);
      if (Rising(oldValue, newValue, 11)) startCapture(kRingAudioCapture, false);
      if (Falling(oldValue, newValue, 11)) s_->rings[kRingAudioCapture].active = 0;
      break;
    case kBlock2: {
      // Enabling the input or changing the packet length starts a new count; arrivals that no
      // Update has taken before this point are forfeited.
      if (Rising(oldValue, newValue, 4) || Changed(oldValue, newValue, 5)) RebaseAsiInput(now);
      if (Rising(oldValue, newValue, 0)) {
        AsiInputState& a = s_->asiInput;
        // The position register must be written before the edge. A position outside the window or
        // off an item boundary leaves the old one in force.
        const uint32_t position = fpga.Peek(kRegAsiInputHostRead);
        if (InWindow(position, kAsiInputStart, kAsiInputEnd)) {
          a.hostReadPosition = position;
          ++a.commits;
        } else {
          ++a.refusedCommits;
        }
      }
      if (Rising(oldValue, newValue, 2)) {
        AsiOutputState& o = s_->asiOutput;
        const uint32_t position = fpga.Peek(kRegAsiOutputHostWrite);
        if (InWindow(position, kAsiOutputStart, kAsiOutputEnd)) {
          // An idle link starts with the first item of this commit.
          if (o.readPosition == o.hostWritePosition) {
            // Must come before hostWritePosition changes, since equal positions are the test for
            // an idle link. Without it the idle time would count as credit and the items would
            // leave in a burst; the maximum still lets the last packet finish.
            o.linkFreeBytes = std::max(o.linkFreeBytes, now * kAsiLinkBytesPerTick);
          }
          o.hostWritePosition = position;
          ++o.commits;
          UpdateAsiOutput(fpga, now);
        } else {
          ++o.refusedCommits;
        }
      }
      break;
    }
    default:
      break;
  }
  // Republished at once so that the host's next status read shows the effect of its own write.
  WriteStatus(fpga);
}

// ---------------------------------------------------------------- test interface

bool RingModel::Inject(uint32_t ring, const void* data, size_t bytes) {
  if (ring != kRingVideoCapture && ring != kRingAudioCapture) return false;
  if (!data || bytes != FrameBytes(ring)) return false;
  const uint32_t kind = ring == kRingVideoCapture ? 0 : 1;
  if (s_->injectCount[kind] >= kInjectFrames) return false;
  // The first free place follows the waiting frames; the count check above keeps it from landing
  // on one of them.
  const uint32_t at = (s_->injectHead[kind] + s_->injectCount[kind]) % kInjectFrames;
  std::memcpy(kind == 0 ? store_->videoInject[at] : store_->audioInject[at], data, bytes);
  ++s_->injectCount[kind];
  ++s_->injectSerial[kind];
  return true;
}

uint32_t RingModel::Pending(uint32_t ring) const {
  if (ring == kRingVideoCapture) return s_->injectCount[0];
  if (ring == kRingAudioCapture) return s_->injectCount[1];
  return 0;
}

void RingModel::ClearInjected() {
  // injectSerial is left alone, so the numbers of discarded frames are not given out again.
  s_->injectHead[0] = s_->injectHead[1] = 0;
  s_->injectCount[0] = s_->injectCount[1] = 0;
}

bool RingModel::SetAsiSource(FpgaModel& fpga, const uint8_t* packets, uint32_t count, uint32_t packetBytes,
                             uint32_t bitsPerSecond) {
  // Everything is checked before any state changes. A count of 0 is valid, needs no packets and
  // brings back the null packets.
  if ((packetBytes != 188 && packetBytes != 204) || count > kAsiSourcePackets || (count > 0 && !packets)) return false;
  // Time up to now is settled with the old packets and rate first; the rebase below then starts
  // the new rate from this moment. A rate of 0 stops arrivals.
  Update(fpga);
  AsiInputState& a = s_->asiInput;
  for (uint32_t i = 0; i < count; ++i) std::memcpy(store_->asiSource[i], packets + i * packetBytes, packetBytes);
  a.sourcePackets = count;
  a.sourcePacketBytes = packetBytes;
  a.sourceNext = 0;
  a.bitsPerSecond = bitsPerSecond;
  RebaseAsiInput(Now());
  return true;
}

std::vector<AsiSinkEntry> RingModel::Sink(uint64_t from) const {
  std::vector<AsiSinkEntry> out;
  const uint64_t end = s_->asiOutput.sent;
  // Entries already overwritten are skipped, so the first one returned can be later than `from`;
  // its sequence field shows that. A `from` at or beyond the end gives an empty list.
  const uint64_t first = std::max<uint64_t>(from, end > kAsiSinkItems ? end - kAsiSinkItems : 0);
  for (uint64_t s = first; s < end; ++s) out.push_back(store_->asiSink[s % kAsiSinkItems]);
  return out;
}

std::vector<FrameRecordState> RingModel::Records(uint32_t ring) const {
  std::vector<FrameRecordState> out;
  if (ring >= kRingCount) return out;
  const uint64_t end = s_->recordNext[ring];
  // Starts at the oldest record still held, so the list is in sequence order.
  const uint64_t begin = end > kRecordEntries ? end - kRecordEntries : 0;
  for (uint64_t s = begin; s < end; ++s) out.push_back(s_->records[ring][s % kRecordEntries]);
  return out;
}

bool RingModel::Shown(uint32_t ring, uint32_t back, FrameRecordState* record, const uint8_t** data) const {
  if (ring != kRingVideoPlayback && ring != kRingAudioPlayback) return false;
  const uint64_t total = s_->recordNext[ring];
  // back = 0 is the newest frame. Anything older than kArchiveFrames has been overwritten in the
  // archive; the returned data points into it, so it lasts only until that many further frames are
  // shown.
  if (back >= kArchiveFrames || back >= total) return false;
  const uint64_t sequence = total - 1 - back;
  if (record) *record = s_->records[ring][sequence % kRecordEntries];
  if (data) {
    *data = ring == kRingVideoPlayback ? store_->videoArchive[sequence % kArchiveFrames]
                                       : store_->audioArchive[sequence % kArchiveFrames];
  }
  return true;
}

}  // namespace qmcard::model
