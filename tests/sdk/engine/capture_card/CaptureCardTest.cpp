// The card's input passed through to its output on the simulated card: this
// program owns card 0 (mode 1); numbered pictures and numbered 1 kHz tone
// frames are injected into the capture rings and found again in the playback
// rings, on the manual clock that the test moves one frame at a time. With
// the delay line, and with the delay line disabled while the capture threads
// run, also while a capture read is held in a slow DMA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "platform/win/Kernel.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/WaitFor.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("capturecard");

using qmcard::FrameRing;
constexpr int kCard = 0;
constexpr size_t kFrameBytes = qmcard::kVideoFrameBytes;
constexpr int64_t kPalTicks = 4000;    // one frame in card ticks of 10 us
constexpr int64_t kFieldTicks = 2000;  // the audio channel stamps its slots one field later
constexpr int kLeadFrames = 8;         // the write-to-card threads' write-ahead
constexpr int kDelay = 50;             // the default delay, 2 s 0 frames

// Card byte addresses of the capture rings (8 slots each).
constexpr uint32_t kVideoCaptureRing = 1658880;
constexpr uint32_t kAudioCaptureRing = 14929920;

// Picture n: a grey level of its own with n in the first pixels.
std::vector<uint8_t> Picture(int n) {
  std::vector<uint8_t> f(kFrameBytes);
  const uint8_t y = static_cast<uint8_t>(0x20 + (n * 7) % 0xB0);
  for (size_t i = 0; i < kFrameBytes; i += 4) {
    f[i] = y;
    f[i + 1] = 0x80;
    f[i + 2] = y;
    f[i + 3] = 0x80;
  }
  memcpy(f.data(), &n, sizeof n);
  return f;
}

// A 1 kHz tone frame (1,920 stereo samples); offset numbers the frame.
std::vector<uint8_t> Tone(int left, int right, int offset = 0) {
  std::vector<uint8_t> bytes(qmcard::kAudioFrameBytes);
  auto* s = reinterpret_cast<int16_t*>(bytes.data());
  for (int i = 0; i < 1920; ++i) {
    const double v = std::sin(2.0 * M_PI * i / 48.0);
    s[2 * i] = static_cast<int16_t>(std::lround(left * v) + offset);
    s[2 * i + 1] = static_cast<int16_t>(std::lround(right * v) + offset);
  }
  return bytes;
}

uint32_t Checksum(const std::vector<uint8_t>& data) { return qmcard::FrameChecksum(data.data(), data.size()); }

// The level-bar value of an RMS against the reference 5000.
DWORD Bar(double rms) { return static_cast<DWORD>((20.0 * std::log10(rms / 5000.0) + 35.0) * 3.4f); }

class CaptureCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ticks_ = 1000000;
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    regionsBeforeOpen_ = qmwin::VirtualRegionCount();
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    opened_ = true;
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(qmtest::WaitFor([] {
      return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances >= 1 &&
             qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances >= 1;
    }));
  }
  void TearDown() override {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    qmcard::RemoveAll();
  }
  void Close() {
    ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    opened_ = false;
    engine_ = nullptr;
  }


  // Keeps eight numbered pictures and tone frames waiting in the capture rings.
  void Feed(bool pictures = true, bool tones = true) {
    while (pictures && qmcard::PendingCaptureFrames(kCard, FrameRing::kVideoCapture) < 8) {
      const std::vector<uint8_t> p = Picture(nextPicture_);
      ASSERT_TRUE(qmcard::InjectCaptureFrame(kCard, FrameRing::kVideoCapture, p.data(), p.size()));
      pictureNumber_[Checksum(p)] = nextPicture_++;
    }
    while (tones && qmcard::PendingCaptureFrames(kCard, FrameRing::kAudioCapture) < 8) {
      std::vector<uint8_t> t = Tone(8000, 8000, nextTone_ % 100);
      ASSERT_TRUE(qmcard::InjectCaptureFrame(kCard, FrameRing::kAudioCapture, t.data(), t.size()));
      toneNumber_[Checksum(t)] = nextTone_;
      // The captured stream's channel mode 3 plays the mean of both sides.
      CVideoImageOps().MixAudioChannels(reinterpret_cast<int16_t*>(t.data()), 3, 0);
      playedToneNumber_[Checksum(t)] = nextTone_++;
    }
  }

  // Moves the card clock one frame at a time, feeding the capture rings
  // first; after each frame both write threads have written their next frame
  // (or found nothing to write within the wait). The rings' records are kept.
  void Step(int frames, bool feed = true) {
    for (int i = 0; i < frames; ++i) {
      if (feed) Feed();
      const uint64_t video = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
      const uint64_t audio = qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances;
      ticks_ += kPalTicks;
      qmcard::SetManualTime(kCard, ticks_);
      qmtest::WaitFor(
          [&] {
            return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances > video &&
                   qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances > audio;
          },
          1000);
      Collect();
    }
  }
  void Collect() {
    for (FrameRing ring :
         {FrameRing::kVideoCapture, FrameRing::kAudioCapture, FrameRing::kVideoPlayback, FrameRing::kAudioPlayback})
      for (const qmcard::FrameRecord& r : qmcard::FrameRecords(kCard, ring)) records_[static_cast<int>(ring)][r.sequence] = r;
  }
  const std::map<uint64_t, qmcard::FrameRecord>& Records(FrameRing ring) { return records_[static_cast<int>(ring)]; }

  // The numbered frames the card played, in playing order, each with the
  // time from its capture to its frame time on the card.
  struct Passed {
    int number;
    int64_t latency;  // card ticks
  };
  std::vector<Passed> PassedThrough(FrameRing capture, const std::map<uint32_t, int>& capturedNumbers,
                                    FrameRing playback, const std::map<uint32_t, int>& playedNumbers,
                                    uint64_t capturedAfter) {
    std::map<int, uint64_t> captured;  // number -> capture time
    for (const auto& [sequence, r] : Records(capture)) {
      const auto n = capturedNumbers.find(r.checksum);
      if (r.injected && n != capturedNumbers.end()) captured[n->second] = r.frameTime;
    }
    std::vector<Passed> passed;
    for (const auto& [sequence, r] : Records(playback)) {
      const auto n = playedNumbers.find(r.checksum);
      if (n == playedNumbers.end()) continue;
      const auto c = captured.find(n->second);
      if (c == captured.end() || c->second <= capturedAfter) continue;
      passed.push_back({n->second, static_cast<int64_t>(r.frameTime) - static_cast<int64_t>(c->second)});
    }
    return passed;
  }
  // The numbered frames captured after a card time that were played.
  std::vector<Passed> PicturesPassed(uint64_t capturedAfter) {
    return PassedThrough(FrameRing::kVideoCapture, pictureNumber_, FrameRing::kVideoPlayback, pictureNumber_,
                         capturedAfter);
  }
  std::vector<Passed> TonesPassed(uint64_t capturedAfter) {
    return PassedThrough(FrameRing::kAudioCapture, toneNumber_, FrameRing::kAudioPlayback, playedToneNumber_,
                         capturedAfter);
  }
  // The number of the last picture the card captured.
  int LastCapturedPicture() {
    int last = -1;
    for (const auto& [sequence, r] : Records(FrameRing::kVideoCapture)) {
      const auto n = pictureNumber_.find(r.checksum);
      if (r.injected && n != pictureNumber_.end()) last = std::max(last, n->second);
    }
    return last;
  }
  // Consecutive numbers from the first one on, each latency in
  // [expected - 1 frame, expected + 1 frame].
  static void ExpectInOrderWithLatency(const std::vector<Passed>& passed, int64_t expected, size_t atLeast) {
    ASSERT_GE(passed.size(), atLeast);
    for (size_t i = 0; i < passed.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << passed[i].number);
      if (i > 0) {
        EXPECT_EQ(passed[i].number, passed[i - 1].number + 1) << "in order, none lost or repeated";
      }
      EXPECT_GE(passed[i].latency, expected - kPalTicks);
      EXPECT_LE(passed[i].latency, expected + kPalTicks);
    }
  }

  template <typename T>
  T Locked(CRITICAL_SECTION* lock, const T& value) {
    EnterCriticalSection(lock);
    T copy = value;
    LeaveCriticalSection(lock);
    return copy;
  }
  void SetVideoSource(int source) { engine_->StoreUnderRenderLock(&engine_->m_nVideoSource, source); }

  bool opened_ = false;
  uint64_t ticks_ = 0;
  size_t regionsBeforeOpen_ = 0;
  CQm4400ruzplayMainFunc* engine_ = nullptr;
  int nextPicture_ = 0;
  int nextTone_ = 0;
  std::map<uint32_t, int> pictureNumber_;
  std::map<uint32_t, int> toneNumber_;
  std::map<uint32_t, int> playedToneNumber_;
  std::map<uint64_t, qmcard::FrameRecord> records_[4];
};

// ---- pass-through ----

class PassThroughTest : public CaptureCardTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PassThroughTest, PicturesAndSoundLeaveTheBufferNumberAndTheWriteAheadAfterTheirCapture) {
  const uint32_t buffers = GetParam();
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetVideoBufferNumber(buffers, kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamSetAudioBufferNumber(buffers, kCard), 1);
  Step(static_cast<int>(buffers) + kLeadFrames + 16);
  const int64_t latency = (static_cast<int64_t>(buffers) + kLeadFrames) * kPalTicks;
  {
    SCOPED_TRACE("pictures");
    ExpectInOrderWithLatency(PicturesPassed(0),
                             latency, 12);
  }
  {
    SCOPED_TRACE("sound");
    ExpectInOrderWithLatency(TonesPassed(0),
                             latency + kFieldTicks, 12);
  }
  // The tone is heard as captured (channel mode 3, volume 255).
  qmcard::FrameRecord played;
  std::vector<uint8_t> data;
  ASSERT_TRUE(qmcard::ShownFrame(kCard, FrameRing::kAudioPlayback, 0, &played, &data));
  EXPECT_NE(data, std::vector<uint8_t>(qmcard::kAudioFrameBytes, 0));
  EXPECT_EQ(playedToneNumber_.count(Checksum(data)), 1u) << "a captured tone frame";
}

INSTANTIATE_TEST_SUITE_P(BufferNumbers, PassThroughTest, ::testing::Values(8u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Buffer" + std::to_string(info.param);
                         });

// ---- levels, the captured-picture copy and the ASI source ----

TEST_F(CaptureCardTest, LevelsTheCopyLeftToTheAsiPathAndTheSavedVolume) {
  // The captured frames carry the level 255 whatever their pool frame held:
  // while the clock stands the rings are quiet, so the free frames can be
  // marked.
  ASSERT_TRUE(qmtest::WaitFor([] { return qmcard::GetFrameRing(kCard, FrameRing::kAudioCapture).used == 0; }));
  // The read that emptied the ring has ended its pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::vector<MediaFrame> frames;
    MediaFrame f;
    while (engine_->m_qCapturedAudioFree.Get(&f, 0)) frames.push_back(f);
    for (MediaFrame& m : frames) {
      m.nAudioLevel = 7;
      engine_->m_qCapturedAudioFree.Push(m);
    }
  }
  // A tone louder on the left: the capture levels measure each side, the
  // captured stream's levels the sound played (mode 3, the mean of both).
  const std::vector<uint8_t> tone = Tone(8000, 4000);
  for (int i = 0; i < 30; ++i) {
    while (qmcard::PendingCaptureFrames(kCard, FrameRing::kAudioCapture) < 8)
      ASSERT_TRUE(qmcard::InjectCaptureFrame(kCard, FrameRing::kAudioCapture, tone.data(), tone.size()));
    Step(1, false);
    Feed(true, false);
    if (i == 2) {
      MediaFrame head{};
      ASSERT_EQ(engine_->m_qCapturedAudioReady.Front(&head, 0), 1);
      EXPECT_EQ(head.nAudioLevel, 255);
    }
  }
  const int left = Locked(&engine_->m_csCaptureLevel, engine_->m_nCaptureLevel[0]);
  const int right = Locked(&engine_->m_csCaptureLevel, engine_->m_nCaptureLevel[1]);
  EXPECT_EQ(left, static_cast<int>(Bar(8000 / std::sqrt(2.0))));
  EXPECT_EQ(right, static_cast<int>(Bar(4000 / std::sqrt(2.0))));
  uint32_t playedLeft = 0, playedRight = 0;
  EXPECT_EQ(Norvane_Qm4400ruzplay_CaptureStreamGetAudioVolumn(&playedLeft, &playedRight, kCard), 1);
  EXPECT_EQ(playedLeft, Bar(6000 / std::sqrt(2.0)));
  EXPECT_EQ(playedRight, Bar(6000 / std::sqrt(2.0)));
  // The captured-picture copy holds the last captured picture.
  const auto copyChecksum = [&] {
    EnterCriticalSection(&engine_->m_csCaptureCopy);
    const uint32_t sum = qmcard::FrameChecksum(engine_->CapturedPictureCopy(), kFrameBytes);
    LeaveCriticalSection(&engine_->m_csCaptureCopy);
    return sum;
  };
  EXPECT_EQ(pictureNumber_.count(copyChecksum()), 1u);

  // The ASI path: pictures are still queued, the copy and the capture levels
  // are left to the write-to-card threads.
  SetVideoSource(36);
  const int lastBefore = LastCapturedPicture();
  Step(12);
  EXPECT_GT(LastCapturedPicture(), lastBefore);
  EXPECT_GE(engine_->m_qCapturedVideoReady.GetCount(), 7) << "captured pictures wait, the ASI path plays";
  const auto copied = pictureNumber_.find(copyChecksum());
  if (copied != pictureNumber_.end()) {
    EXPECT_LE(copied->second, lastBefore) << "not a picture captured since";
  }
  EXPECT_EQ(Locked(&engine_->m_csCaptureLevel, engine_->m_nCaptureLevel[0]), 0) << "the ASI sound's level";
  // Back to the card's input: the copy follows the captured pictures again.
  SetVideoSource(0);
  const int lastAtReturn = LastCapturedPicture();
  Step(12);
  const auto back = pictureNumber_.find(copyChecksum());
  ASSERT_NE(back, pictureNumber_.end());
  EXPECT_GT(back->second, lastAtReturn) << "a picture captured since";

  // The captured stream's mute silences the captured sound played (the card
  // plays what was written the write-ahead before).
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableAudioMute(kCard), 1);
  Step(kLeadFrames + 2);
  qmcard::FrameRecord played;
  std::vector<uint8_t> data;
  ASSERT_TRUE(qmcard::ShownFrame(kCard, FrameRing::kAudioPlayback, 0, &played, &data));
  EXPECT_EQ(data, std::vector<uint8_t>(qmcard::kAudioFrameBytes, 0));
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamDisableAudioMute(kCard), 1);
  Step(kLeadFrames + 2);
  ASSERT_TRUE(qmcard::ShownFrame(kCard, FrameRing::kAudioPlayback, 0, &played, &data));
  EXPECT_EQ(playedToneNumber_.count(Checksum(data)), 1u) << "heard again";

  // The saved volume of the captured stream is kept in EEPROM byte 95.
  EXPECT_EQ(engine_->CapturedStreamSetSavedAudioVolumn(77), 1);
  EXPECT_EQ(qmcard::GetEepromImage(kCard)[95], 77);
  EXPECT_EQ(Locked(&engine_->m_csRender, engine_->m_dwCapturedSavedVolume), 77u);
  DWORD saved = 0;
  EXPECT_EQ(engine_->CapturedStreamGetSavedAudioVolumn(&saved), 1);
  EXPECT_EQ(saved, 77u);
  EXPECT_EQ(engine_->CapturedStreamGetSavedAudioVolumn(nullptr), 0);
}

// ---- the delay line ----

TEST_F(CaptureCardTest, TheDelayLineHoldsPicturesAndSoundBack50FurtherFrames) {
  Step(4);
  const size_t regions = qmwin::VirtualRegionCount();
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(kCard), 1);
  const uint64_t enabled = ticks_;
  const uint64_t capturedBefore = qmcard::GetFrameRing(kCard, FrameRing::kVideoCapture).cardFrames;
  // The first 50 captured frames fill it; the pass that stores the 50th
  // releases the oldest, and so does every later one: between passes the
  // line holds 49 or 50 frames from then on.
  int maxHeld = 0;
  uint64_t capturedWhenFull = 0;
  for (int i = 0; i < kDelay + 30; ++i) {
    Step(1);
    const int held = engine_->m_qDelayVideoReady.GetCount();
    EXPECT_LE(held, kDelay);
    if (capturedWhenFull) {
      EXPECT_GE(held, kDelay - 1) << "full once filled";
    }
    if (held >= kDelay - 1 && !capturedWhenFull)
      capturedWhenFull = qmcard::GetFrameRing(kCard, FrameRing::kVideoCapture).cardFrames - capturedBefore;
    maxHeld = std::max(maxHeld, held);
    MediaFrame audio{};
    if (i == 10 && engine_->m_qDelayAudioReady.Front(&audio, 0)) {
      EXPECT_EQ(audio.nAudioLevel, 255);
    }
  }
  EXPECT_GE(maxHeld, kDelay - 1);
  EXPECT_GE(capturedWhenFull, static_cast<uint64_t>(kDelay - 1));
  EXPECT_LE(capturedWhenFull, static_cast<uint64_t>(kDelay + 1));
  const int64_t latency = (8 + kDelay + kLeadFrames) * kPalTicks;
  {
    SCOPED_TRACE("pictures");
    ExpectInOrderWithLatency(
        PicturesPassed(enabled), latency, 10);
  }
  {
    SCOPED_TRACE("sound");
    ExpectInOrderWithLatency(TonesPassed(enabled), latency + kFieldTicks, 10);
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamDisableDelay(kCard), 1);
  EXPECT_EQ(qmwin::VirtualRegionCount(), regions);
}

// The capture read of one ring takes longer than a second.
struct SlowRead {
  const char* name;
  uint32_t ring;
  uint32_t slotBytes;  // the fault covers the ring's eight slots and nothing beyond
};

TEST_F(CaptureCardTest, TheDelayLineIsFreedOnlyAfterTheCapturePassesThatUseIt) {
  const size_t regions = qmwin::VirtualRegionCount();
  // Disabled while frames pass through it.
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(kCard), 1);
  Step(6);
  EXPECT_GT(engine_->m_qDelayVideoReady.GetCount(), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamDisableDelay(kCard), 1);
  EXPECT_EQ(qmwin::VirtualRegionCount(), regions);
  Step(2);

  // Disabled while a capture pass is held inside a DMA of 1.5 s into one of
  // its frames: the frames go only after that pass.
  for (const SlowRead& slow : {SlowRead{"video", kVideoCaptureRing, 829440},
                               SlowRead{"audio", kAudioCaptureRing, 16384}}) {
    SCOPED_TRACE(slow.name);
    ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(kCard), 1);
    Step(3);
    Feed();
    qmcard::SetDmaFault(kCard, qmcard::DmaFault::kLatency, 1, 1500, slow.ring, slow.ring + 8 * slow.slotBytes);
    ticks_ += kPalTicks;
    qmcard::SetManualTime(kCard, ticks_);
    // The capture thread takes the new frame within a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Norvane_Qm4400ruzplay_CapturedStreamDisableDelay(kCard), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000))
        << "the disable waited for the slow pass";
    EXPECT_EQ(qmwin::VirtualRegionCount(), regions);
    for (auto* q : {&engine_->m_qDelayVideoFree, &engine_->m_qDelayVideoReady, &engine_->m_qDelayAudioFree,
                    &engine_->m_qDelayAudioReady})
      EXPECT_EQ(q->GetCount(), 0);
    qmcard::SetDmaFault(kCard, qmcard::DmaFault::kNone, 0);
    Step(2);
  }

  // Pictures pass through again without it; close frees a delay line left on.
  const uint64_t disabled = ticks_;
  Step(24);
  ExpectInOrderWithLatency(PicturesPassed(disabled), (8 + kLeadFrames) * kPalTicks, 6);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(kCard), 1);
  Step(3);
  Close();
  EXPECT_EQ(qmwin::VirtualRegionCount(), regionsBeforeOpen_) << "no frame of any pool is left";
}

}  // namespace
