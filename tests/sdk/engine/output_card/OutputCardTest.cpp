// The output road on the simulated card, with real processes: this program
// owns card 0 (mode 1) and acts as the renderer through the exported
// functions, a graphics client process (mode 2) draws the overlay. What the
// card shows and plays is read from its playback rings, on the manual clock
// that the test moves one frame at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("outputcard");

using qmcard::FrameRing;
constexpr int kCard = 0;
constexpr int W = 720;
constexpr int H = 576;
constexpr size_t kFrameBytes = static_cast<size_t>(W) * H * 2;
constexpr uint64_t kPalTicks = 4000;    // one PAL frame in card ticks of 10 us
constexpr uint64_t kFieldTicks = 2000;  // the audio channel stamps its slots one field later
constexpr LONGLONG kPeriod = 400000;    // one frame in 100-ns units

// The graphics client process, driven line by line.
class ClientProcess : public qmtest::ChildProcess {
 public:
  ClientProcess() : ChildProcess(QM_OVERLAY_CLIENT) {}
  // The client answers "1" when its close succeeded, then exits.
  int Quit() {
    const std::string closed = Ask("quit");
    const int code = End(nullptr);
    return closed == "1" ? code : -1;
  }
};

// A 4:2:2 frame of one colour.
std::vector<uint8_t> Solid(uint8_t y, uint8_t cb, uint8_t cr) {
  std::vector<uint8_t> f(kFrameBytes);
  for (size_t i = 0; i < kFrameBytes; i += 4) {
    f[i] = y;
    f[i + 1] = cb;
    f[i + 2] = y;
    f[i + 3] = cr;
  }
  return f;
}

// A 1 kHz tone frame (1,920 stereo samples), a different amplitude per side.
std::vector<uint8_t> Tone(int left, int right) {
  std::vector<uint8_t> bytes(qmcard::kAudioFrameBytes);
  auto* s = reinterpret_cast<int16_t*>(bytes.data());
  for (int i = 0; i < 1920; ++i) {
    const double v = std::sin(2.0 * M_PI * i / 48.0);
    s[2 * i] = static_cast<int16_t>(std::lround(left * v));
    s[2 * i + 1] = static_cast<int16_t>(std::lround(right * v));
  }
  return bytes;
}

uint32_t Checksum(const std::vector<uint8_t>& data) { return qmcard::FrameChecksum(data.data(), data.size()); }

class OutputCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::model::PreparedEeprom eeprom;
    eeprom.videoMode = ntsc_ ? 0 : 1;
    qmcard::SetEepromImage(kCard, qmcard::model::PreparedEepromImage(eeprom));
    qmcard::SetBoardId(kCard, 0x5100);
    qmcard::UseManualClock(kCard, true);
    ticks_ = 1000000;
    qmcard::SetManualTime(kCard, ticks_);
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(1, kCard), 1);
    opened_ = true;
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    // Both write threads have made their first frame.
    ASSERT_TRUE(WaitFor([] {
      return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances >= 1 &&
             qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances >= 1;
    }));
  }
  void TearDown() override {
    if (opened_) {
      // The closing threads must not wait for a clock that stands still.
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    qmcard::RemoveAll();
  }

  template <typename Condition>
  static bool WaitFor(Condition condition, int ms = 5000) {
    return qmtest::WaitFor(condition, ms);
  }

  // Moves the card clock frame by frame; after each frame both write threads
  // have written their next frame (or found nothing to write within the wait).
  void Step(int frames) {
    static const uint64_t kNtscSteps[3] = {3337, 3337, 3336};
    for (int i = 0; i < frames; ++i) {
      const uint64_t video = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
      const uint64_t audio = qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances;
      ticks_ += ntsc_ ? kNtscSteps[step_++ % 3] : kPalTicks;
      qmcard::SetManualTime(kCard, ticks_);
      WaitFor([&] {
        return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances > video &&
               qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances > audio;
      }, 1000);
    }
  }
  // Card time in 100-ns units.
  LONGLONG Now() const { return static_cast<LONGLONG>(ticks_) * 100; }

  // The shown frame of a ring whose frame time lies in [from, to), with its
  // data when it is among the frames the card keeps.
  static bool FindShown(FrameRing ring, uint64_t from, uint64_t to, qmcard::FrameRecord* record,
                        std::vector<uint8_t>* data) {
    for (int back = 0; back < qmcard::kShownFramesKept; ++back) {
      qmcard::FrameRecord r;
      std::vector<uint8_t> d;
      if (!qmcard::ShownFrame(kCard, ring, back, &r, &d)) break;
      if (r.frameTime >= from && r.frameTime < to) {
        *record = r;
        if (data) *data = d;
        return true;
      }
    }
    return false;
  }
  // The frame time of the newest frame the engine has written into a ring.
  static uint64_t NewestWritten(FrameRing ring) {
    const auto snapshot = qmcard::GetFrameRing(kCard, ring);
    uint64_t newest = 0;
    for (uint64_t t : snapshot.slotTime) newest = t > newest ? t : newest;
    return newest;
  }
  static uint32_t LastChecksum(FrameRing ring) {
    const auto records = qmcard::FrameRecords(kCard, ring);
    return records.empty() ? 0 : records.back().checksum;
  }

  std::string Log() const {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Renders one media video frame of the given picture with stamp S.
  void RenderVideo(const std::vector<uint8_t>& picture, LONGLONG stamp) {
    MediaFrame frame;
    ASSERT_EQ(Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(&frame, kCard), 1);
    memcpy(frame.pBuffer, picture.data(), picture.size());
    frame.rtTimeStamp = stamp;
    frame.bStreamStart = 1;
    frame.nWidth = W;
    frame.nHeight = ntsc_ ? 480 : H;
    frame.ulLength = static_cast<uint32_t>(picture.size());
    ASSERT_EQ(Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(frame, kCard), 1);
  }
  // Renders one media audio frame when the pool has one free.
  bool RenderAudio(const std::vector<uint8_t>& samples, LONGLONG stamp, bool start) {
    if (engine_->m_qRender0AudioFree.GetCount() == 0) return false;
    MediaFrame frame;
    EXPECT_EQ(Norvane_Qm4400ruzplay_Render0GetAudioFrameBuffer(&frame, kCard), 1);
    memcpy(frame.pBuffer, samples.data(), samples.size());
    frame.ulLength = static_cast<uint32_t>(samples.size());
    frame.rtTimeStamp = stamp;
    frame.bStreamStart = start ? 1 : 0;
    frame.nAudioLevel = 255;
    frame.nChannelMode = 0;
    EXPECT_EQ(Norvane_Qm4400ruzplay_Render0RenderOneAudioFrame(frame, kCard), 1);
    return true;
  }
  // Media-file playback switched off, then on again while both write threads
  // wait for their next frame time with the off they read before the wait.
  void SwitchPlaybackOnWhileTheThreadsWait() {
    ASSERT_EQ(Norvane_Qm4400ruzplay_DisableMediaFilePlayback(kCard), 1);
    Step(3);
    Sleep(30);
    ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  }
  // The stamp of a media frame due now (stamps are the due time less the
  // media buffer frames).
  LONGLONG DueNow() {
    EnterCriticalSection(&engine_->m_csRender);
    const LONGLONG buffers = engine_->m_nMediaBufferNumber;
    LeaveCriticalSection(&engine_->m_csRender);
    return Now() - buffers * kPeriod;
  }
  void SetCapturedStreamPlayback(int on) {
    EnterCriticalSection(&engine_->m_csRender);
    engine_->m_bCapturedStreamPlayback = on;
    LeaveCriticalSection(&engine_->m_csRender);
  }

  bool ntsc_ = false;
  bool opened_ = false;
  uint64_t ticks_ = 0;
  unsigned step_ = 0;
  CQm4400ruzplayMainFunc* engine_ = nullptr;
};

TEST_F(OutputCardTest, TheRenderedPictureIsShownWithTheClientsOverlayThenTheBackgroundThenBlack) {
  // The client draws a half-transparent rectangle and hands it over: the
  // update returns once the owner has copied the frame.
  ClientProcess client;
  ASSERT_EQ(client.Answer(), "1") << "the client opens the card";
  const int rx = 80, ry = 100, rw = 160, rh = 120;
  ASSERT_EQ(client.Ask("draw 80 100 160 120 32 192 64 128"), "1");
  std::vector<uint8_t> overlay(static_cast<size_t>(W) * H * 4, 0);
  for (int row = ry; row < ry + rh; ++row)
    for (int col = rx; col < rx + rw; ++col) {
      uint8_t* p = &overlay[(static_cast<size_t>(row) * W + col) * 4];
      p[0] = 32, p[1] = 192, p[2] = 64, p[3] = 128;
    }

  // The renderer: a solid colour stamped two frames ahead.
  const std::vector<uint8_t> colour = Solid(0x51, 0x5A, 0xF0);
  std::vector<uint8_t> blended = colour;
  ASSERT_EQ(CVideoImageOps().BlendArgbOver422(BlendOverArgs{overlay.data(), W, H, W * 4, 0, 0, W, H, blended.data(),
                                                            W * 2, W, H, 0, 0}),
            1);
  ASSERT_NE(blended, colour);
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  const LONGLONG S = Now() + 2 * kPeriod;
  RenderVideo(colour, S);

  // Shown at the rebased stamp plus the write-ahead of 16 frames, at most
  // one frame later (the stamp lies off the thread's frame grid).
  const uint64_t from = static_cast<uint64_t>(S / 100) + 16 * kPalTicks;
  qmcard::FrameRecord shown;
  std::vector<uint8_t> data;
  for (int i = 0; i < 30 && !FindShown(FrameRing::kVideoPlayback, from, from + kPalTicks + 1, &shown, &data); ++i)
    Step(1);
  ASSERT_TRUE(FindShown(FrameRing::kVideoPlayback, from, from + kPalTicks + 1, &shown, &data));
  ASSERT_EQ(data.size(), kFrameBytes);
  EXPECT_TRUE(data == blended) << "the card shows the colour with the rectangle blended by BlendArgbOver422";
  // Where the alpha is 0 the colour is untouched; inside it is blended.
  EXPECT_EQ(memcmp(&data[(10 * W + 8) * 2], &colour[(10 * W + 8) * 2], 16), 0);
  EXPECT_EQ(memcmp(&data[((ry + 10) * W + rx + rw) * 2], &colour[0], 4), 0);
  EXPECT_NE(memcmp(&data[((ry + 10) * W + rx + 8) * 2], &colour[0], 4), 0);
  // Frames before it came from the time the media frame was not yet due.
  const auto records = qmcard::FrameRecords(kCard, FrameRing::kVideoPlayback);
  ASSERT_GE(records.size(), 10u);
  for (size_t i = records.size() - 8; i < records.size(); ++i) {
    EXPECT_EQ(records[i].cardTime - records[i - 1].cardTime, kPalTicks) << "consecutive displayed frames";
    EXPECT_EQ(records[i].frameTime - records[i - 1].frameTime, kPalTicks);
    if (records[i].frameTime < from) {
      EXPECT_NE(records[i].checksum, shown.checksum);
    }
  }

  // The next picture the client hands over holds alpha in other rows only
  // (its last ones): the card shows it blended there and the first one gone.
  ASSERT_EQ(client.Ask("draw 8 566 704 10 200 40 90 255"), "1");
  std::vector<uint8_t> bottom(static_cast<size_t>(W) * H * 4, 0);
  for (int row = 566; row < 576; ++row)
    for (int col = 8; col < 712; ++col) {
      uint8_t* p = &bottom[(static_cast<size_t>(row) * W + col) * 4];
      p[0] = 200, p[1] = 40, p[2] = 90, p[3] = 255;
    }
  std::vector<uint8_t> blendedBottom = colour;
  ASSERT_EQ(CVideoImageOps().BlendArgbOver422(BlendOverArgs{bottom.data(), W, H, W * 4, 0, 0, W, H,
                                                            blendedBottom.data(), W * 2, W, H, 0, 0}),
            1);
  for (int i = 0; i < 40 && LastChecksum(FrameRing::kVideoPlayback) != Checksum(blendedBottom); ++i) Step(1);
  EXPECT_EQ(LastChecksum(FrameRing::kVideoPlayback), Checksum(blendedBottom));

  // The overlay switched off in the owner: no further overlay is blended.
  EXPECT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(kCard), 1);
  Step(12);
  EXPECT_EQ(LastChecksum(FrameRing::kVideoPlayback), Checksum(colour));

  // Media off and the captured stream off: the background picture.
  const std::vector<uint8_t> background = Solid(0xA0, 0x70, 0x90);
  // No composition while it changes: the card lock, which the video thread
  // may hold while it waits for room in the card's ring, so the clock moves on
  // until the lock is had.
  while (!TryEnterCriticalSection(&engine_->m_csCard)) Step(1);
  memcpy(engine_->m_pBackgroundPicture, background.data(), kFrameBytes);
  LeaveCriticalSection(&engine_->m_csCard);
  SetCapturedStreamPlayback(0);
  ASSERT_EQ(Norvane_Qm4400ruzplay_DisableMediaFilePlayback(kCard), 1);
  Step(12);
  EXPECT_EQ(LastChecksum(FrameRing::kVideoPlayback), Checksum(background));

  // Media on again without a new frame: black, not the last picture.
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  Step(12);
  EXPECT_EQ(LastChecksum(FrameRing::kVideoPlayback), Checksum(Solid(0x10, 0x80, 0x80)));
  EXPECT_EQ(client.Quit(), 0);
}

TEST_F(OutputCardTest, ARenderedToneIsPlayedWithItsStampAndSilencedWhenMuted) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  const std::vector<uint8_t> tone = Tone(8000, 4000);
  const LONGLONG S = Now() + 2 * kPeriod;
  int rendered = 0;
  for (; rendered < 6; ++rendered) ASSERT_TRUE(RenderAudio(tone, S + rendered * kPeriod, rendered == 0));

  // The first tone frame is played at its stamp plus 16 frames (at most one
  // more), stamped one field later by the audio channel.
  const uint64_t from = static_cast<uint64_t>(S / 100) + 16 * kPalTicks + kFieldTicks;
  qmcard::FrameRecord played;
  std::vector<uint8_t> data;
  DWORD left = 0, right = 0;
  bool levelsSeen = false;
  // The levels of a tone of RMS 8000 / sqrt(2) and 4000 / sqrt(2) against 5000.
  const auto bar = [](double rms) { return static_cast<DWORD>((20.0 * std::log10(rms / 5000.0) + 35.0) * 3.4f); };
  for (int i = 0; i < 30 && !FindShown(FrameRing::kAudioPlayback, from, from + kPalTicks + 1, &played, &data); ++i) {
    Step(1);
    if (RenderAudio(tone, S + rendered * kPeriod, false)) ++rendered;
    EXPECT_EQ(Norvane_Qm4400ruzplay_MediaGetAudioPlaybackVolumn(&left, &right, kCard), 1);
    levelsSeen |= left == bar(8000 / std::sqrt(2.0)) && right == bar(4000 / std::sqrt(2.0));
  }
  ASSERT_TRUE(FindShown(FrameRing::kAudioPlayback, from, from + kPalTicks + 1, &played, &data));
  EXPECT_TRUE(data == tone) << "volume 255 and saved volume 255 play the tone unchanged";
  EXPECT_TRUE(levelsSeen) << "the media levels of the frames played";
  const auto records = qmcard::FrameRecords(kCard, FrameRing::kAudioPlayback);
  for (size_t i = records.size() - 4; i < records.size(); ++i)
    EXPECT_EQ(records[i].frameTime - records[i - 1].frameTime, kPalTicks);

  // Muted: the media frames are taken on time and the slots hold zeros.
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaEnableAudioMute(kCard), 1);
  for (int i = 0; i < 14; ++i) {
    Step(1);
    if (RenderAudio(tone, S + rendered * kPeriod, false)) ++rendered;
  }
  ASSERT_TRUE(qmcard::ShownFrame(kCard, FrameRing::kAudioPlayback, 0, &played, &data));
  EXPECT_TRUE(data == std::vector<uint8_t>(qmcard::kAudioFrameBytes, 0));
  EXPECT_LT(played.frameTime, static_cast<uint64_t>((S + rendered * kPeriod) / 100) + 17 * kPalTicks + kFieldTicks)
      << "the muted frames were not held back";
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaGetAudioPlaybackVolumn(&left, &right, kCard), 1);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(right, 0u);
}

TEST_F(OutputCardTest, ACapturedFrameThatWaitsForItsTimeIsPlayedNotSilenced) {
  // Media off, the captured stream on: captured frames queued well before
  // they are due keep their sound.
  const std::vector<uint8_t> tone = Tone(6000, 3000);
  const LONGLONG stamp = Now() + 4 * kPeriod;
  for (int k = 0; k < 3; ++k) {
    MediaFrame frame{};
    ASSERT_EQ(engine_->m_qCapturedAudioFree.Get(&frame, 0), 1);
    memcpy(frame.pBuffer, tone.data(), tone.size());
    frame.rtTimeStamp = stamp + k * kPeriod;
    frame.nAudioLevel = 255;
    ASSERT_EQ(engine_->m_qCapturedAudioReady.Push(frame), 1);
  }
  const uint64_t from = static_cast<uint64_t>(stamp / 100) + 16 * kPalTicks + kFieldTicks;
  qmcard::FrameRecord played;
  std::vector<uint8_t> data;
  for (int i = 0; i < 30 && !FindShown(FrameRing::kAudioPlayback, from, from + kPalTicks + 1, &played, &data); ++i)
    Step(1);
  ASSERT_TRUE(FindShown(FrameRing::kAudioPlayback, from, from + kPalTicks + 1, &played, &data));
  // The captured stream's channel mode 3 plays the mean of both sides.
  std::vector<uint8_t> mixed = tone;
  CVideoImageOps().MixAudioChannels(reinterpret_cast<int16_t*>(mixed.data()), 3, 0);
  EXPECT_TRUE(data == mixed);
  EXPECT_NE(data, std::vector<uint8_t>(qmcard::kAudioFrameBytes, 0));
}

// Captured sound frames due exactly at frame times of the audio thread: each
// is heard in the pass of its own frame time, so the slot written in that
// pass (stamped the frame time plus the write-ahead and one field) holds it.
// Taken one pass late, each would be dropped for its successor.
TEST_F(OutputCardTest, ACapturedSoundFrameDueAtTheFrameTimeIsHeardInThatPass) {
  Step(4);
  EnterCriticalSection(&engine_->m_csRender);
  const LONGLONG buffers = engine_->m_nCapturedAudioBufferNumber;
  const int delayOn = engine_->m_bDelayEnabled;
  LeaveCriticalSection(&engine_->m_csRender);
  ASSERT_EQ(delayOn, 0);
  // The frames the card captured are queued as well, each due eight frames
  // after its capture, so ours are due later than any of those already
  // queued: twelve frames after the newest pass written.
  constexpr int kAhead = 12;
  const uint64_t newest = NewestWritten(FrameRing::kAudioPlayback);
  const LONGLONG newestTime = static_cast<LONGLONG>(newest - kFieldTicks) * 100 - 8 * kPeriod;
  constexpr int kFrames = 3;
  std::vector<std::vector<uint8_t>> tones;
  for (int k = 0; k <= kFrames; ++k) {  // one more, so that the last checked frame has a successor
    tones.push_back(Tone(2000 + 1500 * k, 2000 + 1500 * k));
    MediaFrame frame{};
    ASSERT_EQ(engine_->m_qCapturedAudioFree.Get(&frame, 0), 1);
    memcpy(frame.pBuffer, tones.back().data(), tones.back().size());
    frame.rtTimeStamp = newestTime + (kAhead + k) * kPeriod - buffers * kPeriod;  // due at newestTime + kAhead + k frames
    frame.nAudioLevel = 255;
    ASSERT_EQ(engine_->m_qCapturedAudioReady.Push(frame), 1);
  }
  std::vector<bool> heard(kFrames, false);
  for (int i = 0; i < 40; ++i) {
    Step(1);
    bool all = true;
    for (int k = 0; k < kFrames; ++k) {
      const uint64_t slot = newest + static_cast<uint64_t>(kAhead + k) * kPalTicks;
      qmcard::FrameRecord played;
      std::vector<uint8_t> data;
      if (!heard[k] && FindShown(FrameRing::kAudioPlayback, slot, slot + 1, &played, &data)) {
        std::vector<uint8_t> mixed = tones[k];
        CVideoImageOps().MixAudioChannels(reinterpret_cast<int16_t*>(mixed.data()), 3, 0);
        EXPECT_TRUE(data == mixed) << "frame " << k << " is not heard in the pass of its due time";
        heard[k] = true;
      }
      all = all && heard[k];
    }
    if (all) break;
  }
  for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(heard[k]) << "no slot stamped for the pass of frame " << k;
}

// A picture handed over right after EnableMediaFilePlayback, due at once,
// while the video thread waits for the frame time of a pass that read the
// switch off: that pass leaves it to the next one, which shows it (it was
// dropped, and the card showed black until the next picture came).
TEST_F(OutputCardTest, APictureDueRightAfterPlaybackIsSwitchedOnIsShownNotDropped) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(kCard), 1);
  const std::vector<uint8_t> colour = Solid(0x62, 0x4A, 0xC8);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(SwitchPlaybackOnWhileTheThreadsWait());
    RenderVideo(colour, DueNow());
    Step(12);  // each picture reaches the card eight frames after its pass
    EXPECT_EQ(LastChecksum(FrameRing::kVideoPlayback), Checksum(colour));
  }
}

// The same for a sound frame: it is heard, not dropped (the frame had no
// second chance: its 20 ms were silence).
TEST_F(OutputCardTest, ASoundFrameDueRightAfterPlaybackIsSwitchedOnIsHeardNotDropped) {
  const std::vector<uint8_t> tone = Tone(6000, 3000);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(SwitchPlaybackOnWhileTheThreadsWait());
    ASSERT_TRUE(RenderAudio(tone, DueNow(), true));
    bool heard = false;
    qmcard::FrameRecord played;
    std::vector<uint8_t> data;
    for (int i = 0; i < 24 && !heard; ++i) {
      Step(1);
      for (int back = 0; back < 3 && !heard; ++back)
        heard = qmcard::ShownFrame(kCard, FrameRing::kAudioPlayback, back, &played, &data) && data == tone;
    }
    EXPECT_TRUE(heard) << "the sound frame never reached the card";
  }
}

// The video thread writes the picture of the pass with frame time T into the
// slot stamped T + 8 frames. A media frame due exactly at a frame time of the
// thread is shown in that pass: its picture appears first in the slot
// stamped its due time plus eight frames, not one frame before or after.
TEST_F(OutputCardTest, TheVideoThreadWritesEachPictureEightFramesAheadOfItsFrameTime) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  Step(4);
  EnterCriticalSection(&engine_->m_csRender);
  const LONGLONG buffers = engine_->m_nMediaBufferNumber;
  LeaveCriticalSection(&engine_->m_csRender);
  // The newest written slot lies on the thread's frame grid; two frames past
  // it is a frame time the thread has not reached yet.
  const LONGLONG due = static_cast<LONGLONG>(NewestWritten(FrameRing::kVideoPlayback)) * 100 + 2 * kPeriod;
  const std::vector<uint8_t> colour = Solid(0x6E, 0x40, 0xB0);
  RenderVideo(colour, due - buffers * kPeriod);
  const uint64_t expected = static_cast<uint64_t>(due / 100) + 8 * kPalTicks;
  qmcard::FrameRecord shown;
  std::vector<uint8_t> data;
  for (int i = 0; i < 40 && !FindShown(FrameRing::kVideoPlayback, expected, expected + 1, &shown, &data); ++i) Step(1);
  ASSERT_TRUE(FindShown(FrameRing::kVideoPlayback, expected, expected + 1, &shown, &data));
  EXPECT_TRUE(data == colour);
  ASSERT_TRUE(FindShown(FrameRing::kVideoPlayback, expected - kPalTicks, expected - kPalTicks + 1, &shown, &data))
      << "the slot of the frame before";
  EXPECT_FALSE(data == colour) << "the picture was written before the pass of its due time";
}

TEST_F(OutputCardTest, AClockJumpRebasesBothThreadsWithTheLogLineAndKeepsThemAligned) {
  Step(4);
  const auto aligned = [] {
    const auto video = qmcard::FrameRecords(kCard, FrameRing::kVideoPlayback);
    const auto audio = qmcard::FrameRecords(kCard, FrameRing::kAudioPlayback);
    if (video.empty() || audio.empty()) return false;
    const int64_t d = static_cast<int64_t>(audio.back().frameTime) - static_cast<int64_t>(video.back().frameTime) -
                      static_cast<int64_t>(kFieldTicks);
    return d % static_cast<int64_t>(kPalTicks) == 0;
  };
  Step(12);
  EXPECT_TRUE(aligned());
  const std::string before = Log();
  const size_t videoLines = Count(before, "VideoWriteCardThread correct cardtimestamp!!");
  EXPECT_GE(videoLines, 1u) << "the first frame re-bases";
  // One second later on the card.
  const uint64_t jump = ticks_ + 100000;
  ticks_ = jump;
  qmcard::SetManualTime(kCard, ticks_);
  Step(14);
  const std::string after = Log();
  EXPECT_EQ(Count(after, "VideoWriteCardThread correct cardtimestamp!!"), videoLines + 1);
  EXPECT_GE(Count(after, "AudioWriteCardThread correct cardtimestamp!"),
            Count(before, "AudioWriteCardThread correct cardtimestamp!"));
  EXPECT_TRUE(aligned()) << "pictures and sound count from the same card time";
  // The frames shown after the jump count from the new card time and are on time.
  const auto video = qmcard::FrameRecords(kCard, FrameRing::kVideoPlayback);
  EXPECT_GT(video.back().frameTime, jump);
  EXPECT_LT(video.back().cardTime - video.back().frameTime, kPalTicks);
}

// Both threads late at once (a stalled process): each re-bases itself and
// tells the other. The other thread's older notice must not make a thread
// count from the base it has just taken a second time: that frame would carry
// the stamp of the one before and the card channel would drop it (and the
// overlay picture it holds with it).
TEST_F(OutputCardTest, AfterBothThreadsRebaseNoPictureRepeatsTheStampOfTheOneBefore) {
  Step(12);
  const char* const kRepeatedStamp = "rtFrameTimeStamp <= m_rtLastFrameTimeStamp!";
  for (int jump = 1; jump <= 3; ++jump) {
    const size_t repeatedBefore = Count(Log(), kRepeatedStamp);
    ticks_ += 100000;
    qmcard::SetManualTime(kCard, ticks_);
    Step(14);
    EXPECT_EQ(Count(Log(), kRepeatedStamp), repeatedBefore) << "jump " << jump;
    // The pictures shown since follow one frame apart.
    const auto video = qmcard::FrameRecords(kCard, FrameRing::kVideoPlayback);
    ASSERT_GE(video.size(), 4u);
    for (size_t i = video.size() - 3; i < video.size(); ++i)
      EXPECT_EQ(video[i].frameTime - video[i - 1].frameTime, kPalTicks) << "jump " << jump << ", record " << i;
  }
}

class OutputCardNtscTest : public OutputCardTest {
 protected:
  void SetUp() override {
    ntsc_ = true;
    OutputCardTest::SetUp();
  }
};

TEST_F(OutputCardNtscTest, ConsecutiveFramesAre3336To3337TicksApart) {
  Step(24);
  const auto records = qmcard::FrameRecords(kCard, FrameRing::kVideoPlayback);
  ASSERT_GE(records.size(), 12u);
  for (size_t i = records.size() - 10; i < records.size(); ++i) {
    const uint64_t shown = records[i].cardTime - records[i - 1].cardTime;
    const uint64_t stamped = records[i].frameTime - records[i - 1].frameTime;
    EXPECT_TRUE(shown == 3336 || shown == 3337) << shown;
    EXPECT_TRUE(stamped == 3336 || stamped == 3337) << stamped;
  }
}

}  // namespace
