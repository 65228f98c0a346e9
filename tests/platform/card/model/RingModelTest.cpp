// The card's frame rings, ASI input and output and field interrupt, driven
// through the register file with a manual clock.
#include "platform/card/model/RingModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace qmcard::model {
namespace {

// Checks a simulated card's rings by writing registers, moving the clock and comparing status
// words, frame records and SDRAM bytes with worked values. The register, ring and store state
// lives in the fixture, while the models that act on it are built anew for each access. A tick is
// 10 microseconds, so a PAL or audio frame lasts 4,000 ticks. A register access makes the rings
// catch up with the clock, so the clock is set before the access that looks at the result. Some
// tests reach into the ring state directly, to read counters or set a starting position.
constexpr uint32_t kSdram = 32u * 1024u * 1024u;

class RingModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    regs_ = std::make_unique<FpgaModelState>();
    rings_ = std::make_unique<RingModelState>();
    store_ = std::make_unique<RingStore>();
    sdram_.assign(kSdram, 0);
    FpgaModel::Initialize(regs_.get());
    // The rings are initialised from a register model with neither clock nor rings attached, and
    // the register state has to be initialised before it is used here.
    FpgaModel plain(regs_.get(), nullptr);
    RingModel::Initialize(rings_.get(), plain);
  }

  // One register access as the driver makes it: the rings follow.
  template <class Use>
  auto Access(Use use) {
    // Both models are temporary and work on the fixture's state, so what one access changes is
    // there for the next. The ring model is built first because the register model takes a pointer
    // to it.
    RingModel r(rings_.get(), store_.get(), sdram_.data(), kSdram, &clock_);
    FpgaModel f(regs_.get(), &clock_, nullptr, &r);
    return use(f, r);
  }
  uint32_t Read(uint32_t offset) {
    return Access([&](FpgaModel& f, RingModel&) {
      uint32_t v = 0;
      EXPECT_TRUE(f.Read(offset, &v));
      return v;
    });
  }
  void Write(uint32_t offset, uint32_t value) {
    Access([&](FpgaModel& f, RingModel&) { return f.Write(offset, value); });
  }
  // Reads the register back and changes one bit, so enables set earlier in the same register
  // survive, such as bit 11 of register 144 while bit 7 is pulsed.
  void SetBit(uint32_t reg, uint32_t bit, bool on) {
    const uint32_t v = Read(reg);
    Write(reg, on ? (v | (1u << bit)) : (v & ~(1u << bit)));
  }
  // Going low first gives a rising edge even when the bit was left high, and ending low prepares
  // the next pulse. The clock stands still throughout, so a pulse takes no card time.
  void Pulse(uint32_t reg, uint32_t bit) {
    SetBit(reg, bit, false);
    SetBit(reg, bit, true);
    SetBit(reg, bit, false);
  }
  // The clock moves in one step and the read works through the boundaries passed on the way: going
  // from 4000 to 12000 yields the frames of 8000 and 12000.
  void At(uint64_t ticks) {
    clock_.Set(ticks);
    Read(24);  // any access brings the card up to date
  }
  const FrameRingState& Ring(uint32_t ring) { return rings_->rings[ring]; }
  std::vector<FrameRecordState> Records(uint32_t ring) {
    return Access([&](FpgaModel&, RingModel& r) { return r.Records(ring); });
  }
  uint8_t* Slot(uint32_t ring, uint32_t slot) { return sdram_.data() + RingModel::SlotAddress(ring, slot); }

  // Queues a playback frame: data into the write slot, frame time, advance.
  void QueueVideo(uint8_t fill, uint64_t ticks) {
    // The data and both halves of the frame time go in before the pulse, because the advance
    // commits the slot with the time then in the registers. The write index is looked up first,
    // since the advance moves it.
    std::memset(Slot(kRingVideoPlayback, Ring(kRingVideoPlayback).writeIndex), fill, kVideoFrameBytes);
    Write(188, static_cast<uint32_t>(ticks));
    Write(272, static_cast<uint32_t>(ticks >> 32));
    Pulse(144, 3);
  }

  std::unique_ptr<FpgaModelState> regs_;
  std::unique_ptr<RingModelState> rings_;
  std::unique_ptr<RingStore> store_;
  std::vector<uint8_t> sdram_;
  ManualClock clock_;
};

TEST_F(RingModelTest, PowerOnRingsAreEmptyAndTheAsiPositionsAtTheirWindows) {
  // These are the status words of video capture, video playback, audio capture and audio playback.
  // The write index is in the low byte and the read index in the next; bit 30 means empty, bit 31
  // full, and bit 29 answers a read or reset request. An empty ring at power-on therefore reads as
  // bit 30 alone, with both indices 0.
  for (uint32_t reg : {148u, 152u, 192u, 196u}) EXPECT_EQ(Read(reg), 1u << 30) << reg;
  EXPECT_EQ(Read(516), kAsiInputStart);
  EXPECT_EQ(Read(592), kAsiOutputStart);
  EXPECT_TRUE(RingModel::IsInitialized(rings_.get()));
}

TEST_F(RingModelTest, SlotAddressesFollowTheCardMemoryMap) {
  EXPECT_EQ(RingModel::SlotAddress(kRingVideoCapture, 0), 0x195000u);
  // The two video rings start 0x654000 bytes apart, which is 8 slots of 829,440 bytes, or 720 x
  // 576 pixels of 2 bytes.
  EXPECT_EQ(RingModel::SlotAddress(kRingVideoPlayback, 0), 0x7E9000u);
  EXPECT_EQ(RingModel::SlotAddress(kRingVideoPlayback, 7) + kVideoSlotBytes, 0xE3D000u);  // audio capture begins
  EXPECT_EQ(RingModel::SlotAddress(kRingAudioCapture, 1), 0xE3D000u + 16384u);
  EXPECT_EQ(RingModel::SlotAddress(kRingAudioPlayback, 7) + kAudioSlotBytes, 0xE7D000u);
}

TEST_F(RingModelTest, PlaybackFrameIsShownAtTheFirstBoundaryAtOrAfterItsTimeAndNotBefore) {
  struct Case {
    uint64_t frameTime;
    uint64_t notYet;  // a time at which it is still waiting
    uint64_t shown;   // the boundary at which it is shown
  } cases[] = {{8000, 7999, 8000}, {8001, 11999, 12000}, {0, 12000, 16000}, {20000, 19999, 20000}};
  uint64_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameTime);
    const uint32_t slot = Ring(kRingVideoPlayback).writeIndex;
    QueueVideo(static_cast<uint8_t>(0x30 + count), c.frameTime);
    EXPECT_EQ(Read(152) & 0xFF, (slot + 1) % 8);
    At(c.notYet);
    EXPECT_EQ(Records(kRingVideoPlayback).size(), count);
    EXPECT_EQ(Read(152) & (1u << 30), 0u);  // still queued
    At(c.shown);
    ASSERT_EQ(Records(kRingVideoPlayback).size(), count + 1);
    const FrameRecordState r = Records(kRingVideoPlayback).back();
    EXPECT_EQ(r.slot, slot);
    EXPECT_EQ(r.frameTicks, c.frameTime);
    EXPECT_EQ(r.cardTicks, c.shown);
    EXPECT_EQ(r.serial, count);
    // Showing the frame moves the read index up to the write index, so both bytes hold the same
    // number and the empty bit returns.
    EXPECT_EQ(Read(152), ((slot + 1) % 8) | (((slot + 1) % 8) << 8) | (1u << 30));
    ++count;
  }
}

TEST_F(RingModelTest, QueuedFramesAreShownOnePerFrameInOrder) {
  // All three frames are due at 4000, but a boundary shows one frame, so the other two move on to
  // 8000 and 12000.
  for (int i = 0; i < 3; ++i) QueueVideo(static_cast<uint8_t>(i + 1), 4000);
  At(4000);
  EXPECT_EQ(Records(kRingVideoPlayback).size(), 1u);
  At(12000);  // two more boundaries: one frame each
  const auto records = Records(kRingVideoPlayback);
  ASSERT_EQ(records.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].slot, i);
    EXPECT_EQ(records[i].cardTicks, 4000u * (i + 1));
  }
}

TEST_F(RingModelTest, FullPlaybackRingRefusesTheNextAdvance) {
  // The far-off frame time keeps all eight slots occupied. Equal indices occur in an empty ring as
  // well as a full one, so bits 30 and 31 have to tell the two apart.
  for (int i = 0; i < 8; ++i) QueueVideo(static_cast<uint8_t>(i), 1000000);
  EXPECT_EQ(Read(152), (1u << 31));  // write index wrapped to 0, read index 0, full
  // A different time is loaded first: if the refused advance still took it, slot 0, where the
  // write index now points, would change from 1000000 to 5.
  Write(188, 5);
  Pulse(144, 3);
  EXPECT_EQ(Ring(kRingVideoPlayback).used, 8u);
  EXPECT_EQ(Ring(kRingVideoPlayback).refused, 1u);
  EXPECT_EQ(Ring(kRingVideoPlayback).slotTime[0], 1000000u);  // slot 0 kept its time
}

TEST_F(RingModelTest, TheLastEightShownFramesKeepTheirData) {
  for (int i = 0; i < 10; ++i) {
    QueueVideo(static_cast<uint8_t>(0x40 + i), 0);
    // Each frame is shown before the next is queued, so the ring never fills and frames 8 and 9
    // reuse slots 0 and 1.
    At(4000u * (i + 1));
  }
  ASSERT_EQ(Records(kRingVideoPlayback).size(), 10u);
  for (uint32_t back = 0; back < 8; ++back) {
    FrameRecordState r{};
    const uint8_t* data = nullptr;
    ASSERT_TRUE(Access([&](FpgaModel&, RingModel& m) { return m.Shown(kRingVideoPlayback, back, &r, &data); }));
    // Counting back from the newest, 0 is sequence 9 with fill 0x49 and 7 is sequence 2 with fill
    // 0x42.
    EXPECT_EQ(r.sequence, 9u - back);
    std::vector<uint8_t> expected(kVideoFrameBytes, static_cast<uint8_t>(0x40 + 9 - back));
    EXPECT_EQ(std::memcmp(data, expected.data(), kVideoFrameBytes), 0) << back;
    EXPECT_EQ(r.checksum, RingModel::Checksum(expected.data(), kVideoFrameBytes));
  }
  // Ten records exist, but the data can be fetched for eight of them, so going back 8 fails.
  EXPECT_FALSE(Access([&](FpgaModel&, RingModel& m) { return m.Shown(kRingVideoPlayback, 8, nullptr, nullptr); }));
}

TEST_F(RingModelTest, StrobeEmptiesThePlaybackRingAndIsAcknowledgedWhileHigh) {
  QueueVideo(1, 1000000);
  QueueVideo(2, 1000000);
  SetBit(144, 6, true);
  // The reset brings the read index up to the write index, 2, instead of returning both to 0. Bit
  // 29 is the acknowledgement and drops again with the strobe.
  EXPECT_EQ(Read(152), 2u | (2u << 8) | (1u << 30) | (1u << 29));
  SetBit(144, 6, false);
  EXPECT_EQ(Read(152) & (1u << 29), 0u);
  EXPECT_EQ(Ring(kRingVideoPlayback).resets, 1u);
  // This is well past the time of both queued frames, so an empty record list shows that the reset
  // discarded them.
  At(2000000);
  EXPECT_TRUE(Records(kRingVideoPlayback).empty());
}

TEST_F(RingModelTest, VideoCaptureStoresOneFramePerFramePeriodWithItsTime) {
  At(100);
  // Capture is enabled at tick 100, yet the first frame comes at 4000 and not 4100: the boundaries
  // lie on a fixed grid that does not start with the enable.
  SetBit(16, 2, true);
  At(3999);
  EXPECT_EQ(Read(148), 1u << 30);
  At(4000);
  EXPECT_EQ(Read(148), 1u);
  EXPECT_EQ(Read(156), 4000u);
  At(12000);
  EXPECT_EQ(Read(148), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Read(156 + 4 * i), 4000u * (i + 1));
    EXPECT_EQ(Read(280 + 4 * i), 0u);
    const std::vector<uint8_t> expected = [&] {
      std::vector<uint8_t> p(kVideoFrameBytes);
      RingModel::Pattern(kRingVideoCapture, i, p.data());
      return p;
    }();
    EXPECT_EQ(std::memcmp(Slot(kRingVideoCapture, i), expected.data(), kVideoFrameBytes), 0) << i;
  }
  SetBit(16, 2, false);
  At(40000);
  EXPECT_EQ(Read(148), 3u);  // nothing more while capture is off
}

TEST_F(RingModelTest, NtscCaptureFollowsTheNtscFrameAndTheTimeHasAHighWord) {
  // The base is 4,096 ticks below 0x200000000. The first boundary after it is still below that
  // value and the second is 95 ticks above it, so the second frame needs a high word of 2.
  const uint64_t base = 0x1FFFFF000ull;  // frame times cross the 32-bit boundary
  At(base);
  SetBit(16, 12, true);
  SetBit(16, 2, true);
  const uint64_t first = RingModel::BoundaryAfter(base, true, true);
  const uint64_t second = RingModel::BoundaryAfter(first, true, true);
  // An NTSC frame lasts 3,336 2/3 ticks, so whole-tick boundaries are 3,336 or 3,337 apart.
  EXPECT_LE(second - first, 3337u);
  EXPECT_GE(second - first, 3336u);
  At(second);
  EXPECT_EQ(Read(148), 2u);
  const uint64_t t1 = Read(160) | (static_cast<uint64_t>(Read(284)) << 32);
  EXPECT_EQ(t1, second);
  EXPECT_EQ(Read(284), 2u);
}

TEST_F(RingModelTest, CaptureReadyBitAndReadAdvance) {
  SetBit(16, 2, true);
  // Bit 5 asks to read. Bit 29 answers it once a frame is present, and goes away when the request
  // is dropped although the frames stay.
  SetBit(144, 5, true);
  EXPECT_EQ(Read(148) & (1u << 29), 0u);  // reading an empty ring: not ready
  At(8000);
  EXPECT_EQ(Read(148), 2u | (1u << 29));
  SetBit(144, 5, false);
  EXPECT_EQ(Read(148), 2u);
  Pulse(144, 2);
  EXPECT_EQ(Read(148), 2u | (1u << 8));
  Pulse(144, 2);
  EXPECT_EQ(Read(148), 2u | (2u << 8) | (1u << 30));
  // The refused advance is counted and leaves both indices at 2; moving the read index to 3 would
  // make the ring claim frames it does not hold.
  Pulse(144, 2);  // empty: refused
  EXPECT_EQ(Ring(kRingVideoCapture).refused, 1u);
  EXPECT_EQ(Read(148), 2u | (2u << 8) | (1u << 30));
}

TEST_F(RingModelTest, FullCaptureRingLosesTheFramesThatFollow) {
  SetBit(16, 2, true);
  // Twenty boundaries pass in one step: the first 8 frames fill the ring and the other 12 are
  // dropped. The oldest frames are the ones kept, so slot 7 holds the time 8 x 4000 = 32000.
  At(4000 * 20);
  EXPECT_EQ(Read(148), 1u << 31);
  EXPECT_EQ(Ring(kRingVideoCapture).dropped, 12u);
  EXPECT_EQ(Read(156 + 4 * 7), 32000u);
  Pulse(144, 2);  // one slot freed: the next frame goes there
  At(4000 * 21);
  EXPECT_EQ(Read(156), 84000u);
  EXPECT_EQ(Ring(kRingVideoCapture).dropped, 12u);
}

TEST_F(RingModelTest, InjectedFramesAreCapturedInOrderThenThePattern) {
  std::vector<uint8_t> frame(kVideoFrameBytes);
  for (uint8_t n = 1; n <= 3; ++n) {
    std::memset(frame.data(), n, frame.size());
    EXPECT_TRUE(Access([&](FpgaModel&, RingModel& r) { return r.Inject(kRingVideoCapture, frame.data(), frame.size()); }));
  }
  // A frame of the wrong size is refused, and so is one for a playback ring, since injection feeds
  // capture. Neither may take a place among the three queued frames.
  EXPECT_FALSE(Access([&](FpgaModel&, RingModel& r) { return r.Inject(kRingVideoCapture, frame.data(), 100); }));
  EXPECT_FALSE(Access([&](FpgaModel&, RingModel& r) { return r.Inject(kRingVideoPlayback, frame.data(), frame.size()); }));
  SetBit(16, 2, true);
  At(16000);
  const auto records = Records(kRingVideoCapture);
  ASSERT_EQ(records.size(), 4u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(records[i].injected);
    EXPECT_EQ(records[i].serial, i);
    EXPECT_EQ(Slot(kRingVideoCapture, i)[kVideoFrameBytes - 1], i + 1);
  }
  EXPECT_FALSE(records[3].injected);
  // The serial counts captured frames whether injected or drawn, so the first pattern frame
  // carries on with 3 rather than starting at 0.
  EXPECT_EQ(records[3].serial, 3u);
}

TEST_F(RingModelTest, InjectionQueueHoldsEightFrames) {
  std::vector<uint8_t> sound(kAudioFrameBytes, 7);
  // Audio capture stays off, so nothing drains the queue and the ninth frame finds it full.
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(Access([&](FpgaModel&, RingModel& r) { return r.Inject(kRingAudioCapture, sound.data(), sound.size()); }));
  }
  EXPECT_FALSE(Access([&](FpgaModel&, RingModel& r) { return r.Inject(kRingAudioCapture, sound.data(), sound.size()); }));
  EXPECT_EQ(Access([&](FpgaModel&, RingModel& r) { return r.Pending(kRingAudioCapture); }), 8u);
}

TEST_F(RingModelTest, AudioRingsUse7680BytesOfEachSlotEvery40MsAlsoInNtsc) {
  SetBit(16, 12, true);  // NTSC changes the video frame only
  // Playback: the whole slot is moved, the first 7,680 bytes are played.
  uint8_t* slot = Slot(kRingAudioPlayback, 0);
  std::memset(slot, 0x11, kAudioFrameBytes);
  // The tail gets a different fill so that a checksum taken over the whole slot would differ from
  // one over the 7,680 bytes played.
  std::memset(slot + kAudioFrameBytes, 0x22, kAudioSlotBytes - kAudioFrameBytes);
  Write(232, 4000);
  Write(276, 0);
  Pulse(144, 8);
  EXPECT_EQ(Read(196), 1u);
  // On the NTSC video grid the first boundary at or after 4000 would be 6674; being shown at 4000
  // proves that audio keeps its 40 ms frame.
  At(4000);
  EXPECT_EQ(Read(196), 1u | (1u << 8) | (1u << 30));
  FrameRecordState r{};
  const uint8_t* data = nullptr;
  ASSERT_TRUE(Access([&](FpgaModel&, RingModel& m) { return m.Shown(kRingAudioPlayback, 0, &r, &data); }));
  EXPECT_EQ(r.cardTicks, 4000u);
  EXPECT_EQ(r.checksum, RingModel::Checksum(slot, kAudioFrameBytes));
  // Capture: enable block 1 bit 11, times in 200 + 4i / 312 + 4i.
  uint8_t* capture = Slot(kRingAudioCapture, 0);
  std::memset(capture, 0x5A, kAudioSlotBytes);
  // Enabled at tick 4000, on a boundary, so the first captured frame is that of 8000 and the
  // second that of 12000.
  SetBit(144, 11, true);
  At(12000);
  EXPECT_EQ(Read(192), 2u);
  EXPECT_EQ(Read(200), 8000u);
  EXPECT_EQ(Read(204), 12000u);
  EXPECT_EQ(Read(312), 0u);
  std::vector<uint8_t> tone(kAudioFrameBytes);
  RingModel::Pattern(kRingAudioCapture, 0, tone.data());
  EXPECT_EQ(std::memcmp(capture, tone.data(), kAudioFrameBytes), 0);
  EXPECT_EQ(capture[kAudioFrameBytes], 0x5A);  // the rest of the slot is not written
  SetBit(144, 9, true);
  EXPECT_EQ(Read(192) & (1u << 29), 1u << 29);
  Pulse(144, 7);
  // One of the two frames is left after the read advance, so the ready bit stays set while the
  // read index becomes 1.
  EXPECT_EQ(Read(192), 2u | (1u << 8) | (1u << 29));
}

TEST_F(RingModelTest, TonePatternIsContinuousAcrossFrames) {
  std::vector<uint8_t> a(kAudioFrameBytes), b(kAudioFrameBytes);
  RingModel::Pattern(kRingAudioCapture, 0, a.data());
  RingModel::Pattern(kRingAudioCapture, 1, b.data());
  // A sample pair takes 4 bytes, the left value first with its low byte in front; the cast
  // restores the sign.
  auto left = [](const std::vector<uint8_t>& f, size_t i) { return static_cast<int16_t>(f[i * 4] | (f[i * 4 + 1] << 8)); };
  EXPECT_EQ(left(a, 0), 0);
  EXPECT_EQ(left(a, 12), 8000);  // a quarter period of 1 kHz at 48 kHz
  EXPECT_EQ(left(b, 0), 0);      // 1,920 samples are whole periods
  // Sample 1919 is 39 periods of 48 samples after sample 47, so the frame ends on the last step of
  // a period and the next can start at 0.
  EXPECT_EQ(left(a, 1919), left(a, 47));
}

// The pattern as the card has always drawn it, pixel by pixel: the captured
// frames and their checksums stay what tests and tools compare with.
std::vector<uint8_t> DrawnPattern(uint32_t ring, uint64_t serial) {
  struct Bar {
    uint8_t y, cb, cr;
  };
  // Eight bars of 90 pixels fill the 720-pixel line. As 90 is even, the two pixels that share a Cb
  // and Cr lie in the same bar.
  static const Bar kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                               {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
  if (ring == kRingVideoCapture) {
    std::vector<uint8_t> out(kVideoFrameBytes);
    const uint32_t band = static_cast<uint32_t>((serial * 8) % 576);
    for (uint32_t y = 0; y < 576; ++y) {
      for (uint32_t x = 0; x < 720; x += 2) {
        const Bar b = y >= band && y < band + 16 ? Bar{235, 128, 128} : kBars[x / 90];
        uint8_t* p = &out[(y * 720 + x) * 2];
        p[0] = b.y;
        p[1] = b.cb;
        p[2] = b.y;
        p[3] = b.cr;
      }
    }
    return out;
  }
  std::vector<uint8_t> out(kAudioFrameBytes);
  for (uint32_t i = 0; i < kAudioFrameBytes / 4; ++i) {
    // Numbering samples across frames keeps the tone in phase. For huge serials the unsigned
    // product wraps at 2^64, and the pattern under test must wrap in the same way.
    const uint64_t n = serial * (kAudioFrameBytes / 4) + i;
    // Taking the remainder before the sine makes periods repeat exactly however large n is. Left
    // repeats after 48 samples (1 kHz) and right after 96 (500 Hz). Negative values become two's
    // complement: -8000 is 0xE0C0, stored as C0 E0.
    const auto l = static_cast<uint16_t>(std::lround(8000.0 * std::sin(6.283185307179586 * (n % 48) / 48.0)));
    const auto r = static_cast<uint16_t>(std::lround(8000.0 * std::sin(6.283185307179586 * (n % 96) / 96.0)));
    out[i * 4 + 0] = static_cast<uint8_t>(l);
    out[i * 4 + 1] = static_cast<uint8_t>(l >> 8);
    out[i * 4 + 2] = static_cast<uint8_t>(r);
    out[i * 4 + 3] = static_cast<uint8_t>(r >> 8);
  }
  return out;
}

TEST(RingModelPattern, EveryBandPositionAndToneFrameIsTheDrawnPatternWithItsChecksum) {
  // Every band position (72 frames a lap), twice so that the second lap takes
  // the kept checksums, and serials near the top of the range.
  std::vector<uint64_t> serials;
  for (uint64_t s = 0; s < 150; ++s) serials.push_back(s);
  // Around this quotient the sample number passes 2^64. At exactly UINT64_MAX / 1920 it wraps
  // inside the frame, after 256 samples, where the left tone jumps from step 15 back to step 0
  // instead of going on to 16.
  for (uint64_t s : {UINT64_MAX / 1920 - 2, UINT64_MAX / 1920 - 1, UINT64_MAX / 1920, UINT64_MAX / 1920 + 1,
                     UINT64_MAX - 1, UINT64_MAX})
    serials.push_back(s);
  for (uint32_t ring : {kRingVideoCapture, kRingAudioCapture}) {
    std::vector<uint8_t> made(RingModel::FrameBytes(ring));
    for (uint64_t serial : serials) {
      const std::vector<uint8_t> drawn = DrawnPattern(ring, serial);
      RingModel::Pattern(ring, serial, made.data());
      ASSERT_EQ(made, drawn) << "ring " << ring << " serial " << serial;
      EXPECT_EQ(RingModel::PatternChecksum(ring, serial, made.data()), RingModel::Checksum(drawn.data(), drawn.size()))
          << "ring " << ring << " serial " << serial;
    }
  }
}

// ---- ASI output ----

class AsiOutputTest : public RingModelTest {
 protected:
  // Writes items at the host write position and commits.
  void Send(uint32_t* position, const std::vector<std::pair<uint16_t, uint16_t>>& pacing, uint8_t first) {
    for (size_t i = 0; i < pacing.size(); ++i) {
      // Positions count 32-bit words, hence the factor 4; an item of 64 words is 256 bytes. It
      // begins with pacing A and B, 16 bits each and big-endian, and the packet follows from byte
      // 4.
      uint8_t* item = sdram_.data() + *position * 4;
      std::memset(item, 0, kAsiItemBytes);
      item[0] = static_cast<uint8_t>(pacing[i].first >> 8);
      item[1] = static_cast<uint8_t>(pacing[i].first);
      item[2] = static_cast<uint8_t>(pacing[i].second >> 8);
      item[3] = static_cast<uint8_t>(pacing[i].second);
      item[4] = 0x47;
      item[5] = static_cast<uint8_t>(first + i);
      *position += kAsiItemWords;
      // The window end is exclusive, so a position that reaches it becomes the start. The caller
      // keeps the position, and the next batch continues there.
      if (*position >= kAsiOutputEnd) *position = kAsiOutputStart;
    }
    // The items must be in memory before the pulse: register 612 carries the new write position,
    // and bit 2 of register 512 commits it.
    Write(612, *position);
    Pulse(512, 2);
  }
  std::vector<AsiSinkEntry> Sink() {
    return Access([&](FpgaModel&, RingModel& r) { return r.Sink(0); });
  }
};

TEST_F(AsiOutputTest, UnpacedItemsReachTheSinkInOrderAtEachCommit) {
  rings_->asiOutput.paced = 0;
  uint32_t position = kAsiOutputStart;
  Send(&position, {{1, 2}, {3, 4}}, 10);
  // The second commit sends just the new item; the sequence running 0, 1, 2 shows that the first
  // two are not sent again.
  Send(&position, {{5, 6}}, 12);
  const auto sink = Sink();
  ASSERT_EQ(sink.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink[i].sequence, i);
    EXPECT_EQ(sink[i].item[5], 10 + i);
    EXPECT_EQ(sink[i].item[1], 1 + 2 * i);  // pacing A, big-endian
    EXPECT_EQ(sink[i].item[3], 2 + 2 * i);  // pacing B
    EXPECT_EQ(sink[i].wordAddress, kAsiOutputStart + 64 * i);
    EXPECT_EQ(sink[i].packetBytes, 188u);
  }
  EXPECT_EQ(Read(592), kAsiOutputStart + 3 * 64);
}

TEST_F(AsiOutputTest, PacedItemsHoldTheLinkForTheirPacketAndIdleTime) {
  // 9 Mbit/s of 188-byte packets: A = 23, B = (4324 % 188) + 23 - 2 = 21;
  // each item takes 188 + 23 x 188 + 21 - 23 + 2 = 4,512 link bytes.
  At(1000);
  uint32_t position = kAsiOutputStart;
  Send(&position, {{23, 21}, {23, 21}, {23, 21}}, 0);
  ASSERT_EQ(Sink().size(), 1u);  // the first leaves at the commit
  EXPECT_EQ(Sink()[0].sentTicks, 1000u);
  // The link carries 270 bytes a tick, so 4512 bytes take 16.7 ticks. Integer division gives 1016,
  // just before the second item starts, and one tick more is just after.
  At(1000 + 4512 / 270);  // 16.7 ticks later: the second has not started
  EXPECT_EQ(Sink().size(), 1u);
  At(1000 + 4512 / 270 + 1);
  EXPECT_EQ(Sink().size(), 2u);
  At(1000 + 2 * 4512 / 270 + 1);
  ASSERT_EQ(Sink().size(), 3u);
  // Two items take 9024 / 270 = 33.4 ticks, so the third is stamped 1033. Rounding each item down
  // to 16 ticks first would give 1032 and let the rate drift.
  EXPECT_EQ(Sink()[2].sentTicks, 1000u + 2 * 4512 / 270);
  EXPECT_EQ(Read(592), position);
  // An idle link starts again at the next commit.
  At(50000);
  Send(&position, {{0, 0}}, 3);
  EXPECT_EQ(Sink().back().sentTicks, 50000u);
}

TEST_F(AsiOutputTest, CommitsOutsideTheWindowOrOffAnItemAreRefused) {
  // In turn: one item below the window, its exclusive end, half an item past the start, and zero.
  // Each is counted as refused, and the read position stays where it was.
  for (uint32_t bad : {kAsiOutputStart - 64, kAsiOutputEnd, kAsiOutputStart + 32, 0u}) {
    Write(612, bad);
    Pulse(512, 2);
  }
  EXPECT_EQ(rings_->asiOutput.refusedCommits, 4u);
  EXPECT_EQ(Read(592), kAsiOutputStart);
  EXPECT_TRUE(Sink().empty());
}

TEST_F(AsiOutputTest, OutputWrapsAtTheWindowEnd) {
  rings_->asiOutput.paced = 0;
  uint32_t position = kAsiOutputEnd - 2 * 64;
  // Read and write position are moved together, so the output starts with nothing outstanding two
  // items before the end. The third item then lands at the window start.
  rings_->asiOutput.readPosition = position;
  rings_->asiOutput.hostWritePosition = position;
  Send(&position, {{0, 0}, {0, 0}, {0, 0}}, 0);
  ASSERT_EQ(Sink().size(), 3u);
  EXPECT_EQ(Sink()[2].wordAddress, kAsiOutputStart);
  EXPECT_EQ(Read(592), kAsiOutputStart + 64);
}

// ---- ASI input ----

// 150,400,000 bit/s of 188-byte packets: one item per card tick.
constexpr uint32_t kOneItemPerTick = 8 * 188 * 100000;

TEST_F(RingModelTest, AsiInputItemsArriveAtTheSourceRate) {
  std::vector<uint8_t> packets(3 * 188);
  // The three packets are filled with 1, 2 and 3, so the fill byte of item i must be i % 3 + 1 as
  // the source repeats.
  for (size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<uint8_t>(i / 188 + 1);
  ASSERT_TRUE(Access([&](FpgaModel& f, RingModel& r) {
    return r.SetAsiSource(f, packets.data(), 3, 188, kOneItemPerTick);
  }));
  At(500);
  EXPECT_EQ(Read(516), kAsiInputStart);  // not enabled
  // The 500 ticks before the enable bring no items and are not made up for: the 100 ticks up to
  // 600 give exactly 100.
  SetBit(512, 4, true);
  At(600);
  EXPECT_EQ(Read(516), kAsiInputStart + 100 * 64);
  for (uint32_t i = 0; i < 100; ++i) {
    const uint8_t* item = sdram_.data() + (kAsiInputStart + 64 * i) * 4;
    EXPECT_EQ(item[3], static_cast<uint8_t>(i));  // item number, big-endian
    EXPECT_EQ(item[4], i % 3 + 1);                // the source in a loop
    EXPECT_EQ(item[4 + 187], i % 3 + 1);
    EXPECT_EQ(item[4 + 188], 0);
  }
  SetBit(512, 4, false);
  At(1000);
  EXPECT_EQ(Read(516), kAsiInputStart + 100 * 64);
}

TEST_F(RingModelTest, AsiInputNeverPassesTheHostReadPositionLessOneItem) {
  ASSERT_TRUE(Access([&](FpgaModel& f, RingModel& r) { return r.SetAsiSource(f, nullptr, 0, 188, kOneItemPerTick); }));
  SetBit(512, 4, true);
  At(30000);
  // The window has room for 25,920 items and one stays unused, because a write position equal to
  // the host's read position would look like an empty window.
  EXPECT_EQ(Read(516), kAsiInputEnd - 64);  // 25,919 items: the host is still at the start
  EXPECT_EQ(rings_->asiInput.written, 25919u);
  EXPECT_EQ(rings_->asiInput.dropped, 30000u - 25919u);
  const uint8_t* item = sdram_.data() + kAsiInputStart * 4;
  EXPECT_EQ(item[4], 0x47);
  EXPECT_EQ(item[5], 0x1F);
  EXPECT_EQ(item[6], 0xFF);  // null packets
  // The host reads 100 items and commits its read position.
  Write(608, kAsiInputStart + 100 * 64);
  Pulse(512, 0);
  At(30050);
  // One item fills the last place in the window and the other 49 go to its start, which makes the
  // 50 of these ticks.
  EXPECT_EQ(Read(516), kAsiInputStart + 49 * 64);  // wrapped, 50 more
  At(40000);
  // Writing stops again one item short of the host, which now stands at item 100.
  EXPECT_EQ(Read(516), kAsiInputStart + 99 * 64);
  // A position off an item is refused and changes nothing.
  Write(608, kAsiInputStart + 101 * 64 + 4);
  Pulse(512, 0);
  EXPECT_EQ(rings_->asiInput.refusedCommits, 1u);
  EXPECT_EQ(rings_->asiInput.hostReadPosition, kAsiInputStart + 100 * 64);
}

TEST_F(RingModelTest, AsiInputPacketLengthFollowsBlock2Bit5) {
  std::vector<uint8_t> packets(204, 0x33);
  // At this rate one 204-byte packet arrives per tick, so 10 ticks give 10 items.
  ASSERT_TRUE(Access([&](FpgaModel& f, RingModel& r) { return r.SetAsiSource(f, packets.data(), 1, 204, 8 * 204 * 100000); }));
  SetBit(512, 5, true);
  SetBit(512, 4, true);
  At(10);
  EXPECT_EQ(Read(516), kAsiInputStart + 10 * 64);
  const uint8_t* item = sdram_.data() + kAsiInputStart * 4;
  EXPECT_EQ(item[4 + 203], 0x33);
  EXPECT_EQ(item[4 + 204], 0);
  SetBit(512, 5, false);  // 188: the same bit rate gives more items
  At(20);
  const uint8_t* later = sdram_.data() + (Read(516) - 64) * 4;
  EXPECT_EQ(later[4 + 187], 0x33);
  EXPECT_EQ(later[4 + 188], 0);
  // Ten ticks carry 2,040 bytes, or 10.85 packets of 188. The integer division drops the
  // unfinished one, so the position ends at item 20.
  EXPECT_EQ(Read(516), kAsiInputStart + (10 + 10 * 204 / 188) * 64);
}

// ---- LINT1 ----

TEST_F(RingModelTest, FieldInterruptIsRaisedOncePerFieldWhileEnabledAndAcknowledgedByAPulse) {
  At(1000);
  // Fields that pass while the interrupt is disabled are not counted, and enabling it at 10000
  // does not raise them afterwards.
  At(10000);
  EXPECT_EQ(rings_->lint1.raised, 0u);
  SetBit(16, 1, true);
  At(10000 + 3 * 2000);
  EXPECT_EQ(rings_->lint1.raised, 3u);
  // Three fields, at 12000, 14000 and 16000, leave a single pending interrupt, so one
  // acknowledging pulse clears it.
  EXPECT_EQ(rings_->lint1.pending, 1u);
  Pulse(16, 21);
  EXPECT_EQ(rings_->lint1.acknowledged, 1u);
  EXPECT_EQ(rings_->lint1.pending, 0u);
  // Tick 17999 is the last one before the field at 18000, so the count must still be 3.
  At(10000 + 3 * 2000 + 1999);
  EXPECT_EQ(rings_->lint1.raised, 3u);
  SetBit(16, 1, false);
  At(100000);
  EXPECT_EQ(rings_->lint1.raised, 3u);
  EXPECT_EQ(rings_->lint1.pending, 0u);
}

TEST(RingBoundaries, PalAndNtscFrameGrids) {
  EXPECT_EQ(RingModel::BoundaryAfter(0, true, false), 4000u);
  EXPECT_EQ(RingModel::BoundaryAfter(3999, true, false), 4000u);
  // From a boundary, the strict form goes on to the next one while the other returns the boundary
  // itself.
  EXPECT_EQ(RingModel::BoundaryAfter(4000, true, false), 8000u);
  EXPECT_EQ(RingModel::BoundaryAtOrAfter(4000, true, false), 4000u);
  EXPECT_EQ(RingModel::BoundaryAtOrAfter(4001, true, false), 8000u);
  // NTSC boundaries are multiples of 10010 / 3 ticks rounded up: 3336.7 gives 3337, 6673.3 gives
  // 6674, and the third is exactly 10010. Rounding the multiple and not the step keeps the error
  // below one tick.
  EXPECT_EQ(RingModel::BoundaryAfter(0, true, true), 3337u);   // 1001/30 ms
  EXPECT_EQ(RingModel::BoundaryAfter(3337, true, true), 6674u);
  EXPECT_EQ(RingModel::BoundaryAfter(6674, true, true), 10010u);
  EXPECT_EQ(RingModel::BoundaryAfter(0, false, true), 4000u);  // audio stays at 40 ms
}

}  // namespace
}  // namespace qmcard::model
