// The engine's render hand-over (lending, rebasing, closing), the media
// output switches and sound controls, and the audio frame operations
// (attenuation, channel modes, automatic gain, level bars), without a card.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/engine/Qm4400ruzplayMainFunc.h"

namespace {

// The engine with render channels of a few frames each, as an open leaves them.
struct RenderEngine : CQm4400ruzplayMainFunc {
  using CPlayCardMainFunc::RaiseClosingFlag;
  // Gives each of the six free queues three frames and the same capacity as its ready queue. The
  // ready side must be able to hold all three, because the waiting test hands over every frame
  // while nothing drains the queue.
  RenderEngine() : CQm4400ruzplayMainFunc(0, nullptr, nullptr) {
    for (auto* pair : {&m_qRender0VideoFree, &m_qRender1VideoFree, &m_qRender0AudioFree, &m_qRender1AudioFree,
                       &m_qAuxVideoFree, &m_qAuxAudioFree}) {
      // The address of the free queue selects its ready partner. Aux audio has no comparison of
      // its own and is the remaining case, so a seventh queue added to the list would wrongly be
      // paired with it unless the chain grew too.
      CKvQueue<MediaFrame>& ready = pair == &m_qRender0VideoFree   ? m_qRender0VideoReady
                                    : pair == &m_qRender1VideoFree ? m_qRender1VideoReady
                                    : pair == &m_qRender0AudioFree ? m_qRender0AudioReady
                                    : pair == &m_qRender1AudioFree ? m_qRender1AudioReady
                                    : pair == &m_qAuxVideoFree     ? m_qAuxVideoReady
                                                                   : m_qAuxAudioReady;
      EXPECT_TRUE(SetPoolCapacity(*pair, ready, 3));
      EXPECT_TRUE(AllocatePool(*pair, 3, 4096, 4096, PoolFill::kNone));
    }
    // Called after the loop, when all six pools already hold their frames.
    SetRenderPools(1);
  }
};

// Describes one render channel through member pointers, so that a single test body can run against
// all of them. The two calls and the two queues must belong to the same channel, or HandOver would
// look for its frame in the wrong queue.
struct Channel {
  const char* name;
  int (CPlayCardMainFunc::*get)(MediaFrame*);
  int (CPlayCardMainFunc::*render)(MediaFrame);
  CKvQueue<MediaFrame> CPlayCardMainFunc::*free;
  CKvQueue<MediaFrame> CPlayCardMainFunc::*ready;
  int element;  // the latched time bases; 0: queued unchanged
};

// The order matters: TheChannelsLatchIndependently picks rows 0, 1 and 2 by position. Elements 1
// to 4 are the four Render latches, and both Aux rows carry 0 because their stamps pass through
// unchanged.
const Channel kChannels[] = {
    {"Render0 video", &CPlayCardMainFunc::Render0GetVideoFrameBuffer, &CPlayCardMainFunc::Render0RenderOneVideoFrame,
     &CPlayCardMainFunc::m_qRender0VideoFree, &CPlayCardMainFunc::m_qRender0VideoReady, 3},
    {"Render1 video", &CPlayCardMainFunc::Render1GetVideoFrameBuffer, &CPlayCardMainFunc::Render1RenderOneVideoFrame,
     &CPlayCardMainFunc::m_qRender1VideoFree, &CPlayCardMainFunc::m_qRender1VideoReady, 4},
    {"Render0 audio", &CPlayCardMainFunc::Render0GetAudioFrameBuffer, &CPlayCardMainFunc::Render0RenderOneAudioFrame,
     &CPlayCardMainFunc::m_qRender0AudioFree, &CPlayCardMainFunc::m_qRender0AudioReady, 1},
    {"Render1 audio", &CPlayCardMainFunc::Render1GetAudioFrameBuffer, &CPlayCardMainFunc::Render1RenderOneAudioFrame,
     &CPlayCardMainFunc::m_qRender1AudioFree, &CPlayCardMainFunc::m_qRender1AudioReady, 2},
    {"Aux video", &CPlayCardMainFunc::AuxGetVideoFrameBuffer, &CPlayCardMainFunc::AuxRenderOneVideoFrame,
     &CPlayCardMainFunc::m_qAuxVideoFree, &CPlayCardMainFunc::m_qAuxVideoReady, 0},
    {"Aux audio", &CPlayCardMainFunc::AuxGetAudioFrameBuffer, &CPlayCardMainFunc::AuxRenderOneAudioFrame,
     &CPlayCardMainFunc::m_qAuxAudioFree, &CPlayCardMainFunc::m_qAuxAudioReady, 0},
};

// Lends a frame, stamps it and hands it back; the stamp it was queued with.
LONGLONG HandOver(RenderEngine& e, const Channel& c, LONGLONG stamp, bool start) {
  MediaFrame frame;
  EXPECT_EQ((e.*c.get)(&frame), 1);
  frame.rtTimeStamp = stamp;
  frame.bStreamStart = start ? 1 : 0;
  // An arbitrary marker: finding 123 again in the ready queue shows that the descriptor filled in
  // by the caller is what gets queued, not the pool's own copy of it.
  frame.nWidth = 123;
  EXPECT_EQ((e.*c.render)(frame), 1);
  MediaFrame queued{};
  EXPECT_EQ((e.*c.ready).Get(&queued, 0), 1);
  EXPECT_EQ(queued.pBuffer, frame.pBuffer);
  EXPECT_EQ(queued.nWidth, 123);
  (e.*c.free).Push(queued);  // the write thread's part
  // By now the frame is back in the free queue. Without that step the fourth hand-over on a
  // channel would wait for good, since the pool has three frames and the rebasing test makes five
  // calls per channel.
  return queued.rtTimeStamp;
}

TEST(RenderHandOver, StampsAreRebasedByTheBasesLatchedAtTheStreamStart) {
  for (const Channel& c : kChannels) {
    SCOPED_TRACE(c.name);
    // A new engine for each channel, because latched bases outlive a hand-over and element 0 is
    // changed several times below.
    RenderEngine e;
    // Before any playback control both bases are 0.
    EXPECT_EQ(HandOver(e, c, 5000, true), 5000);
    // Play at card time T with media offset M: a flagged frame latches them.
    const LONGLONG T = 9000000000LL, M = 1200000;
    e.m_rtCardTimeBase[0] = T;
    e.m_rtMediaTimeBase[0] = M;
    EXPECT_EQ(HandOver(e, c, 400000, false), 400000) << "unflagged: the bases latched before";
    // For a Render channel the result is 1,600,000 + 9,000,000,000 - 1,200,000 = 9,000,400,000:
    // the distance into the media, added to the card time at which playback began.
    EXPECT_EQ(HandOver(e, c, 1600000, true), c.element ? 1600000 + T - M : 1600000);
    // Later unflagged frames keep the latch when element 0 moves on.
    e.m_rtCardTimeBase[0] = 1;
    e.m_rtMediaTimeBase[0] = 2;
    // With the latch kept this gives 9,000,800,000. Had the new element 0 been used, the result
    // would be 2,000,000 + 1 - 2 = 1,999,999.
    EXPECT_EQ(HandOver(e, c, 2000000, false), c.element ? 2000000 + T - M : 2000000);
    // Aux channels have no latch to look at; their index 0 is the source element, which was just
    // overwritten with 1 and 2.
    if (c.element) {
      EXPECT_EQ(e.m_rtCardTimeBase[c.element], T);
      EXPECT_EQ(e.m_rtMediaTimeBase[c.element], M);
    }
    // A stamp below the media base comes out negative, not wrapped.
    e.m_rtCardTimeBase[0] = 100;
    e.m_rtMediaTimeBase[0] = 1000;
    // 0 + 100 - 1000 = -900, so the sum has to be made in signed arithmetic.
    EXPECT_EQ(HandOver(e, c, 0, true), c.element ? -900 : 0);
  }
}

// One engine serves all the channels here, so a latch written to the wrong element would show up
// in another channel's stamp. Only Render1 video sees a stream start and adds 1,000,000; the other
// two still add their initial bases of 0.
TEST(RenderHandOver, TheChannelsLatchIndependently) {
  RenderEngine e;
  e.m_rtCardTimeBase[0] = 1000000;
  e.m_rtMediaTimeBase[0] = 0;
  HandOver(e, kChannels[1], 0, true);  // Render1 video latches
  EXPECT_EQ(HandOver(e, kChannels[0], 7, false), 7) << "Render0 video kept its own bases";
  EXPECT_EQ(HandOver(e, kChannels[2], 7, false), 7);
  EXPECT_EQ(HandOver(e, kChannels[1], 7, false), 1000007);
}

// Get lends the frame at hand without taking it out of the free queue; it is the render call that
// moves it to the ready queue. The free count therefore stays at 3 after two Gets and drops to 2
// only after the hand-over.
TEST(RenderHandOver, AGetWithoutRenderLendsTheSameFrameAgain) {
  RenderEngine e;
  for (const Channel& c : kChannels) {
    SCOPED_TRACE(c.name);
    MediaFrame a, b;
    ASSERT_EQ((e.*c.get)(&a), 1);
    ASSERT_EQ((e.*c.get)(&b), 1);
    EXPECT_EQ(a.pBuffer, b.pBuffer);
    EXPECT_EQ((e.*c.free).GetCount(), 3);
    EXPECT_EQ((e.*c.render)(a), 1);
    EXPECT_EQ((e.*c.free).GetCount(), 2);
    EXPECT_EQ((e.*c.ready).GetCount(), 1);
  }
}

TEST(RenderHandOver, AGetWaitsForAFreeFrameAndEndsWhenTheEngineCloses) {
  RenderEngine e;
  // All three frames handed over: the next Get waits for one to come back.
  for (int i = 0; i < 3; ++i) {
    MediaFrame f;
    ASSERT_EQ(e.Render0GetVideoFrameBuffer(&f), 1);
    ASSERT_EQ(e.Render0RenderOneVideoFrame(f), 1);
  }
  // The Get runs on its own thread because it blocks while the free queue is empty; this thread
  // has to stay able to return a frame.
  auto waiting = std::async(std::launch::async, [&] {
    MediaFrame f;
    return std::make_pair(e.Render0GetVideoFrameBuffer(&f), f.pBuffer);
  });
  // A timeout is the wanted outcome: the call is still waiting after 50 ms instead of returning 0
  // for an empty pool.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  MediaFrame back;
  ASSERT_EQ(e.m_qRender0VideoReady.Get(&back, 0), 1);
  e.m_qRender0VideoFree.Push(back);
  const auto got = waiting.get();
  EXPECT_EQ(got.first, 1);
  EXPECT_EQ(got.second, back.pBuffer);

  // Closing: a waiting Get gives up, a new one returns 0 at once.
  for (int i = 0; i < 1; ++i) {
    // The waiting Get above only borrowed the returned frame, which is still in the free queue.
    // This Get lends the same one again and the render call takes it out, so one round is enough
    // to empty the pool once more.
    MediaFrame f;
    ASSERT_EQ(e.Render0GetVideoFrameBuffer(&f), 1);
    ASSERT_EQ(e.Render0RenderOneVideoFrame(f), 1);
  }
  auto closing = std::async(std::launch::async, [&] {
    MediaFrame f;
    return e.Render0GetVideoFrameBuffer(&f);
  });
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  e.RaiseClosingFlag();
  EXPECT_EQ(closing.get(), 0);
  // Render1 audio still has all its free frames, so the 0 can only come from the closing flag and
  // not from an empty queue.
  MediaFrame f;
  EXPECT_EQ(e.Render1GetAudioFrameBuffer(&f), 0);
}

// ---- the media switches ----

TEST(MediaOutputSwitches, SetTheFlagsTheWriteThreadsRead) {
  CQm4400ruzplayMainFunc e(0, nullptr, nullptr);
  // Each row ties an on call and an off call to the one flag they share. Both calls answer 1, and
  // the flag has to follow them from 0 to 1 and back.
  const struct {
    int (CPlayCardMainFunc::*on)();
    int (CPlayCardMainFunc::*off)();
    int CPlayCardMainFunc::*flag;
  } switches[] = {
      {&CPlayCardMainFunc::EnableMediaFilePlayback, &CPlayCardMainFunc::DisableMediaFilePlayback,
       &CPlayCardMainFunc::m_bMediaPlayback},
      {&CPlayCardMainFunc::MediaEnableAudioMute, &CPlayCardMainFunc::MediaDisableAudioMute,
       &CPlayCardMainFunc::m_bMediaAudioMute},
      {&CPlayCardMainFunc::MediaEnableAudioVolumnAutoAdjust, &CPlayCardMainFunc::MediaDisableAudioVolumnAutoAdjust,
       &CPlayCardMainFunc::m_bMediaAudioAutoAdjust},
  };
  for (const auto& s : switches) {
    EXPECT_EQ(e.*s.flag, 0);
    EXPECT_EQ((e.*s.on)(), 1);
    EXPECT_EQ(e.*s.flag, 1);
    EXPECT_EQ((e.*s.off)(), 1);
    EXPECT_EQ(e.*s.flag, 0);
  }
  // Switching media playback off asks the write threads to blacken the held
  // picture and to restart the media stream's automatic gain.
  EXPECT_EQ(e.m_lBlackenHeldMediaFrame, 1);
  // Both requests are still pending at this point, since the test starts no write thread that
  // could act on them.
  EXPECT_EQ(e.m_lResetMediaLevelState, 1);
}

TEST(MediaOutputSwitches, TheMediaLevelsAreThoseOfTheLastFrame) {
  CQm4400ruzplayMainFunc e(0, nullptr, nullptr);
  e.m_nMediaOutputLevel[0] = 17;
  e.m_nMediaOutputLevel[1] = 99;
  // A different value in the captured stream's level, so that reading the wrong array would be
  // noticed.
  e.m_nCapturedOutputLevel[0] = 5;
  DWORD left = 0, right = 0;
  EXPECT_EQ(e.MediaGetAudioPlaybackVolumn(&left, &right), 1);
  EXPECT_EQ(left, 17u);
  EXPECT_EQ(right, 99u);
  // Either output may be left out: null pointers are accepted and the call still answers 1.
  EXPECT_EQ(e.MediaGetAudioPlaybackVolumn(nullptr, nullptr), 1);
}

// ---- audio frames ----

constexpr int kPairs = 1920;

// A frame of a 1 kHz tone (48 samples a period, 40 periods) on both sides.
std::vector<int16_t> Tone(double leftAmplitude, double rightAmplitude) {
  // 3,840 samples of tone plus 256 of zero padding make 4,096 samples, or 8,192 bytes. The audio
  // calls see the full size of a pool frame although the sound takes up only 7,680 bytes.
  std::vector<int16_t> s(2 * kPairs + 2 * 128);  // a pool frame holds 8,192 bytes
  for (int i = 0; i < kPairs; ++i) {
    const double v = std::sin(2.0 * M_PI * i / 48.0);
    s[2 * i] = static_cast<int16_t>(std::lround(leftAmplitude * v));
    s[2 * i + 1] = static_cast<int16_t>(std::lround(rightAmplitude * v));
  }
  return s;
}

// Measures one side of the interleaved samples, 0 for left and 1 for right, leaving out the
// padding. Over whole periods a sine of amplitude A has an RMS of A / sqrt(2), which the
// expectations below rely on.
double Rms(const std::vector<int16_t>& s, int side) {
  double sum = 0;
  for (int i = 0; i < kPairs; ++i) sum += double(s[2 * i + side]) * s[2 * i + side];
  return std::sqrt(sum / kPairs);
}

// The frame points into the vector and does not own the samples, so the vector must outlive it and
// must not be resized. Because the engine changes the samples in place, Rms on the same vector
// measures the result. The length is 1,920 pairs x 2 sides x 2 bytes = 7,680.
MediaFrame FrameOf(std::vector<int16_t>& s) {
  MediaFrame f{};
  f.pBuffer = reinterpret_cast<unsigned char*>(s.data());
  f.ulLength = 7680;
  return f;
}

// Filled by position, so the values must follow the member order of the struct. The first pair
// starts at 5000, the RMS that the tests count as 0 dB. The state carries over from frame to
// frame, hence a new one for each independent measurement.
AudioLevelState FreshState() { return AudioLevelState{{5000.0f, 5000.0f}, 0, {0.0f, 0.0f}, {0, 0}}; }

// The bar starts at -35 dB and grows by 3.4 steps per dB, cut to a whole number: 0 dB gives 35 x
// 3.4 = 119, and -50 dB falls below the start and gives 0. Callers allow a difference of 1 for the
// rounding.
int ExpectedBar(double decibels) {
  const float level = static_cast<float>(decibels) + 35.0f;
  return level < 0 ? 0 : static_cast<int>(level * 3.4f);
}

TEST(AudioFrameVolume, TheVolumesAttenuateByTheirTable) {
  CQm4400ruzplayMainFunc e(0, nullptr, nullptr);
  // Both volumes attenuate linearly in dB, from 0 at 255 down to -50 at 0, and their attenuations
  // add up, so 0 with 0 gives -100. Volume 128 gives -127 x 50 / 255, about -24.9 dB, and 1000
  // counts as 255.
  const struct {
    DWORD volume, saved;
    double decibels;
  } cases[] = {{255, 255, 0.0}, {0, 255, -50.0}, {255, 0, -50.0}, {128, 255, -127.0 * 50.0 / 255.0},
               {1000, 255, 0.0}, {0, 0, -100.0}};
  const double amplitude = 20000.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << "/" << c.saved);
    auto s = Tone(amplitude, amplitude);
    const double before = Rms(s, 0);
    MediaFrame f = FrameOf(s);
    AudioLevelState state = FreshState();
    ASSERT_EQ(e.AdjustAudioFrameVolumn(&f, 0, &state, c.volume, c.saved, 0), 1);
    const double expected = before * std::pow(10.0, c.decibels / 20.0);
    EXPECT_NEAR(Rms(s, 0), expected, 1.0);
    EXPECT_NEAR(Rms(s, 1), expected, 1.0);
    // The bar shows the level after attenuation. An amplitude of 20,000 is an RMS of about 14,142,
    // or 9.03 dB above 5000: at full volume the bar is 149, and at -50 dB it is 0.
    const double measured = 20.0 * std::log10(before / 5000.0);
    EXPECT_NEAR(state.nLevel[0], ExpectedBar(measured + c.decibels), 1);
    EXPECT_EQ(state.nLevel[0], state.nLevel[1]);
  }
}

TEST(AudioFrameVolume, TheChannelModeMixesBeforeTheGain) {
  CQm4400ruzplayMainFunc e(0, nullptr, nullptr);
  // Mode 0 keeps the sides, 1 puts the left on both, 2 puts the right on both, and 3 averages
  // them: (8000 + 2000) / 2 = 5000. The two tones are in phase, so the average is again a clean
  // sine.
  const struct {
    DWORD mode;
    double left, right;  // RMS factors of the left tone (8000) and the right one (2000)
  } cases[] = {{0, 8000, 2000}, {1, 8000, 8000}, {2, 2000, 2000}, {3, 5000, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto s = Tone(8000, 2000);
    MediaFrame f = FrameOf(s);
    AudioLevelState state = FreshState();
    e.AdjustAudioFrameVolumn(&f, c.mode, &state, 255, 255, 0);
    EXPECT_NEAR(Rms(s, 0), c.left / std::sqrt(2.0), 2.0);
    EXPECT_NEAR(Rms(s, 1), c.right / std::sqrt(2.0), 2.0);
  }
}

TEST(AudioFrameVolume, TheAutomaticGainHoldsASteadyToneAtTheReference) {
  CQm4400ruzplayMainFunc e(0, nullptr, nullptr);
  AudioLevelState state = FreshState();
  // RMS 1000: 20 log10(5000 / 1000) = 13.98 dB brings it to the reference.
  const double amplitude = 1000.0 * std::sqrt(2.0);
  const float gain = static_cast<float>(20.0 * std::log10(5000.0 / (amplitude / std::sqrt(2.0))));
  for (int frame = 0; frame < 5; ++frame) {
    auto s = Tone(amplitude, amplitude);
    MediaFrame f = FrameOf(s);
    e.AdjustAudioFrameVolumn(&f, 0, &state, 255, 255, 1);
    EXPECT_NEAR(state.fLastAdjust[0], gain, 0.05);
    EXPECT_NEAR(Rms(s, 0), 5000.0, 10.0);
    EXPECT_NEAR(state.nLevel[0], ExpectedBar(0.0), 1);
  }
  // Each frame handled with the automatic flag adds one to the count.
  EXPECT_EQ(state.dwCount, 5u);
  // 2 dB quieter: the gain does not move.
  {
    // Both sides drop together. The gain stays near 13.98 dB, so this frame comes out about 2 dB
    // below the reference instead of being pulled up to it.
    auto s = Tone(amplitude * std::pow(10.0, -2.0 / 20.0), amplitude * std::pow(10.0, -2.0 / 20.0));
    MediaFrame f = FrameOf(s);
    e.AdjustAudioFrameVolumn(&f, 0, &state, 255, 255, 1);
    EXPECT_NEAR(state.fLastAdjust[0], gain, 0.05);
  }
  // Much quieter: the gain follows, at most 20 dB.
  for (int frame = 0; frame < 3; ++frame) {
    // An RMS of 100 would need 20 log10(5000 / 100), about 34 dB, to reach the reference; the
    // limit of 20 dB applies instead.
    auto s = Tone(amplitude / 10.0, amplitude / 10.0);
    MediaFrame f = FrameOf(s);
    e.AdjustAudioFrameVolumn(&f, 0, &state, 255, 255, 1);
  }
  EXPECT_FLOAT_EQ(state.fLastAdjust[0], 20.0f);
  // The count stops at 250 frames.
  state.dwCount = 400;
  auto s = Tone(amplitude, amplitude);
  MediaFrame f = FrameOf(s);
  e.AdjustAudioFrameVolumn(&f, 0, &state, 255, 255, 1);
  EXPECT_EQ(state.dwCount, 250u);
  // Without the automatic flag: no gain of its own.
  AudioLevelState plain = FreshState();
  auto p = Tone(amplitude, amplitude);
  MediaFrame pf = FrameOf(p);
  e.AdjustAudioFrameVolumn(&pf, 0, &plain, 255, 255, 0);
  EXPECT_NEAR(Rms(p, 0), 1000.0, 2.0);
  // The count belongs to the automatic gain, so a frame without the flag leaves it at 0.
  EXPECT_EQ(plain.dwCount, 0u);
}

TEST(AudioFrameLevels, SilenceShowsNothingAndAToneItsLevel) {
  CQm4400ruzplayMainFunc e(0, nullptr, nullptr);
  auto silent = Tone(0, 0);
  // Started at 99 so that the zeros expected for silence must have been written by the call.
  DWORD left = 99, right = 99;
  EXPECT_EQ(e.GetAudioFrameLevels(reinterpret_cast<const BYTE*>(silent.data()), &left, &right), 1);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(right, 0u);
  // The expected bars are 35 x 3.4 = 119 on the left and, 20 dB lower, 15 x 3.4 = 51 on the right.
  auto tone = Tone(5000.0 * std::sqrt(2.0), 5000.0 * std::sqrt(2.0) / 10.0);  // 0 dB and -20 dB
  EXPECT_EQ(e.GetAudioFrameLevels(reinterpret_cast<const BYTE*>(tone.data()), &left, &right), 1);
  EXPECT_NEAR(left, static_cast<DWORD>(35 * 3.4f), 1u);
  EXPECT_NEAR(right, static_cast<DWORD>(15 * 3.4f), 1u);
  EXPECT_EQ(e.GetAudioFrameLevels(nullptr, &left, &right), 0);
  // A reference of half the level: +6 dB.
  EXPECT_EQ(e.SetAudioLevelReference(2500.0f), 1);
  EXPECT_EQ(e.GetAudioFrameLevels(reinterpret_cast<const BYTE*>(tone.data()), &left, &right), 1);
  EXPECT_NEAR(left, static_cast<DWORD>((35 + 6.02f) * 3.4f), 1u);
  // A frame without a buffer is refused with 0, just like a null frame pointer.
  MediaFrame none{};
  AudioLevelState state = FreshState();
  EXPECT_EQ(e.AdjustAudioFrameVolumn(&none, 0, &state, 255, 255, 0), 0);
  EXPECT_EQ(e.AdjustAudioFrameVolumn(nullptr, 0, &state, 255, 255, 0), 0);
}

}  // namespace

namespace {

// Both write-to-card threads move the ASI time offset by one frame time at
// once; no move is lost.
TEST(AsiPlayoutOffset, MovesFromBothWriteThreadsAddUp) {
  CQm4400ruzplayMainFunc e(0, nullptr, nullptr);
  e.SetAsiPlayoutOffset(0);
  constexpr int kMoves = 200000;
  std::thread video([&] {
    for (int i = 0; i < kMoves; ++i) e.AddAsiPlayoutOffset(400000);
  });
  std::thread audio([&] {
    // Each even and odd pair of moves adds 800,000 - 400,000 = 400,000, so the audio thread
    // contributes 100,000 x 400,000 and the video thread 200,000 x 400,000. The total is
    // 120,000,000,000, which needs 64 bits; one lost update would change it.
    for (int i = 0; i < kMoves; ++i) e.AddAsiPlayoutOffset(i % 2 ? -400000 : 800000);
  });
  video.join();
  audio.join();
  EXPECT_EQ(e.AsiPlayoutOffset(), static_cast<LONGLONG>(kMoves) * 400000 + static_cast<LONGLONG>(kMoves / 2) * 400000);
}

}  // namespace
