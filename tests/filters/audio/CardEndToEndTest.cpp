// End to end: the filter hands its frames to the card library itself (not the
// recording stand-in), which owns card 0 of the simulated card; the scripted
// source plays a tone made by ffmpeg in samples of a decoder's sizes with
// their times, and what the card plays is read from its audio playback ring
// on the manual clock.
#include <atomic>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/filters/audio/AudioTestUtil.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/player_card/PlayerClips.h"

namespace qmfilters_test {
namespace {

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("audioe2e");
  return 0;
}();

constexpr int kToneHz = 1000;
constexpr int kCardRate = 48000;
constexpr int kFramePairs = 1920;  // one card frame: 40 ms at 48 kHz

// A second of a stereo tone, 16-bit little-endian pairs.
std::vector<int16_t> ToneClip(uint32_t rate) {
  const std::vector<uint8_t> raw =
      RunFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i",
                 "sine=frequency=" + std::to_string(kToneHz) + ":sample_rate=" + std::to_string(rate) + ":duration=1",
                 "-ac", "2", "-f", "s16le", "-acodec", "pcm_s16le", "OUT"});
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

struct Case {
  uint32_t rate;
  int64_t pairsPerSample;
};

class CardAudioEndToEndTest : public qmdshow_test::DShowTest {
 protected:
  void PlayTone(OwnerCard& card, const Case& c);
};

void CardAudioEndToEndTest::PlayTone(OwnerCard& card, const Case& c) {
  const std::vector<int16_t> pcm = ToneClip(c.rate);
  ASSERT_EQ(pcm.size(), 2u * c.rate) << "ffmpeg makes the tone";

  const REFERENCE_TIME S = card.Now() + 2 * 400000;
  AudioBench bench({PcmType(c.rate)});
  EXPECT_EQ(bench.config->SetCardIndex(OwnerCard::kCard), S_OK);
  EXPECT_EQ(bench.config->SetOutputMode(1), S_OK);
  EXPECT_EQ(bench.config->SetSyncMode(0), S_OK);
  bench.source->SetScript(Cut(pcm, c.rate, {c.pairsPerSample}, S));
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  ASSERT_EQ(bench.Run(), S_OK);

  // The frames played, until the stream has ended and the card plays silence again.
  std::vector<ShownFrame> played;
  bool toneSeen = false, ended = false;
  for (int step = 0; step < 80 && !ended; ++step) {
    card.Step();
    for (ShownFrame& f : card.NewlyShown(qmcard::FrameRing::kAudioPlayback)) {
      const bool silent = f.data == std::vector<uint8_t>(f.data.size(), 0);
      if (!silent) toneSeen = true;
      if (toneSeen && silent && bench.graph->Count(EC_COMPLETE) > 0) ended = true;
      if (toneSeen && !ended) played.push_back(std::move(f));
    }
  }
  EXPECT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 10000)) << "the stream ends";
  bench.Stop();
  ASSERT_TRUE(ended) << "the tone was played and ended";

  // A second of tone, less the last part frame that stays in the filter.
  EXPECT_GE(played.size(), 24u);
  EXPECT_LE(played.size(), 26u);
  std::vector<int16_t> left;
  for (size_t i = 0; i < played.size(); ++i) {
    ASSERT_EQ(played[i].data.size(), qmcard::kAudioFrameBytes);
    if (i > 0) {
      EXPECT_EQ(played[i].record.frameTime - played[i - 1].record.frameTime, OwnerCard::kPalTicks) << "frame " << i;
      EXPECT_EQ(played[i].record.cardTime - played[i - 1].record.cardTime, OwnerCard::kPalTicks) << "frame " << i;
    }
    const auto* s = reinterpret_cast<const int16_t*>(played[i].data.data());
    for (int k = 0; k < kFramePairs; ++k) {
      left.push_back(s[2 * k]);
      EXPECT_EQ(s[2 * k], s[2 * k + 1]) << "frame " << i << " pair " << k << ": both sides carry the tone";
      if (s[2 * k] != s[2 * k + 1]) return;
    }
  }
  // Zero crossings (with a little hysteresis) every half period of the tone
  // at the card's rate, across the frame boundaries too: no gap, no pair lost.
  const double half = kCardRate / (2.0 * kToneHz);
  std::vector<size_t> crossings;
  int sign = 0;
  for (size_t k = 0; k < left.size(); ++k) {
    const int now = left[k] > 200 ? 1 : left[k] < -200 ? -1 : 0;
    if (now != 0 && sign != 0 && now != sign) crossings.push_back(k);
    if (now != 0) sign = now;
  }
  ASSERT_GE(crossings.size(), 2u);
  for (size_t j = 1; j < crossings.size(); ++j)
    EXPECT_NEAR(static_cast<double>(crossings[j] - crossings[j - 1]), half, 1.0)
        << "crossing " << j << " at pair " << crossings[j] << " (frame " << crossings[j] / kFramePairs << ")";
  // The tone's frequency over the whole stretch.
  const double hz = (crossings.size() - 1) * kCardRate / (2.0 * static_cast<double>(crossings.back() - crossings[0]));
  EXPECT_NEAR(hz, kToneHz, 2.0);
  // The whole stretch carries the tone: the first crossing in the first frame,
  // the last in the last.
  EXPECT_LT(crossings.front(), static_cast<size_t>(kFramePairs));
  EXPECT_GE(crossings.back(), left.size() - kFramePairs);
}

// Four seconds of 48-kHz stereo whose tone rises by 200 Hz each second: 400,
// 600, 800 and 1,000 Hz.
std::vector<int16_t> ToneStepsClip() {
  const std::vector<uint8_t> raw =
      RunFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i",
                 "aevalsrc=exprs=0.5*sin(2*PI*(400+200*floor(t))*t):s=48000:d=4", "-ac", "2", "-f", "s16le",
                 "-acodec", "pcm_s16le", "OUT"});
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

// How the stream is taken to a new position: a seek while running (the graph
// pauses, the splitter flushes, the graph runs again), or a stop, a seek while
// stopped (no flush) and a new run.
enum class Reposition { SeekWhileRunning, StopAndRun };

void PrintTo(Reposition r, std::ostream* os) {
  *os << (r == Reposition::SeekWhileRunning ? "seek while running" : "stop and run");
}

class CardAudioRepositionTest : public CardAudioEndToEndTest, public ::testing::WithParamInterface<Reposition> {};

// The source stops in the middle of a card frame (at 1.512 s, in the 600-Hz
// second) and the card plays out all it was given; then the stream is taken to
// 3 s, the 1,000-Hz second. The first sound the card plays afterwards is the
// sound at 3 s: nothing of the frame the renderer had begun before.
TEST_P(CardAudioRepositionTest, TheFirstSoundAfterANewPositionIsTheSoundThere) {
  OwnerCard card;
  ASSERT_TRUE(card.Open()) << "card 0 opens as its owner";
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(OwnerCard::kCard), 1);
  const std::vector<int16_t> pcm = ToneStepsClip();
  ASSERT_EQ(pcm.size(), 2u * 4 * kCardRate) << "ffmpeg makes the clip";
  const int64_t held = 63 * 1152;  // 37.8 card frames
  const int64_t resume = 3 * kCardRate;
  const std::vector<int16_t> before(pcm.begin(), pcm.begin() + 2 * held);
  const std::vector<int16_t> after(pcm.begin() + 2 * resume, pcm.end());

  // Card time is the stream time. The samples from the new position lie far
  // beyond the first ones in the script, at `later`; the seek goes to the
  // place that gives them the card time of the new run.
  const REFERENCE_TIME S = card.Now() + 2 * 400000;
  const REFERENCE_TIME later = 10000000000;  // 1,000 s
  std::vector<ScriptItem> script = Cut(before, kCardRate, {1152}, S);
  script.push_back(ScriptItem::HoldHere());
  script.push_back(PcmAt(0, 0, {}));  // keeps the seek from landing on the hold
  for (auto& item : Cut(after, kCardRate, {1152}, later)) script.push_back(item);

  AudioBench bench({PcmType(kCardRate)});
  EXPECT_EQ(bench.config->SetCardIndex(OwnerCard::kCard), S_OK);
  EXPECT_EQ(bench.config->SetOutputMode(1), S_OK);
  EXPECT_EQ(bench.config->SetSyncMode(0), S_OK);
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  ASSERT_EQ(bench.Run(), S_OK);

  // The card plays the first 1.512 s to their end, and silence after them.
  bool toneSeen = false;
  int silentAfter = 0;
  for (int step = 0; step < 200 && silentAfter < 4; ++step) {
    card.Step();
    for (ShownFrame& f : card.NewlyShown(qmcard::FrameRing::kAudioPlayback)) {
      const bool silent = f.data == std::vector<uint8_t>(f.data.size(), 0);
      if (!silent) toneSeen = true;
      silentAfter = toneSeen && silent ? silentAfter + 1 : 0;
    }
  }
  ASSERT_TRUE(bench.source->WaitHeld()) << "the source waits at 1.512 s";
  ASSERT_GE(silentAfter, 4) << "the card has played out what it was given";

  const REFERENCE_TIME resumeAt = card.Now() + 2 * 400000;
  Ptr<IMediaSeeking> seeking;
  ASSERT_EQ(bench.source->Pin()->QueryInterface(IID_IMediaSeeking, seeking.outVoid()), S_OK);
  LONGLONG position = later - resumeAt;
  if (GetParam() == Reposition::SeekWhileRunning) {
    ASSERT_EQ(bench.Pause(), S_OK);
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
  } else {
    ASSERT_EQ(bench.Stop(), S_OK);
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(bench.Pause(), S_OK);
  }
  ASSERT_TRUE(bench.WaitPaused());
  ASSERT_EQ(bench.Run(), S_OK);

  std::vector<ShownFrame> sounds;
  for (int step = 0; step < 40 && sounds.size() < 3; ++step) {
    card.Step();
    for (ShownFrame& f : card.NewlyShown(qmcard::FrameRing::kAudioPlayback))
      if (f.data != std::vector<uint8_t>(f.data.size(), 0)) sounds.push_back(std::move(f));
  }
  // The source still delivers: the card goes on taking frames while the
  // graph stops, as a running card does, so that the renderer's wait for a
  // free card frame ends.
  std::atomic<bool> stopped{false};
  std::thread running([&] {
    while (!stopped.load()) card.Step();
  });
  bench.Stop();
  stopped = true;
  running.join();
  ASSERT_GE(sounds.size(), 3u) << "the card plays the sound from the new position";
  for (size_t i = 0; i < sounds.size(); ++i) {
    const qmplayer_test::Tone tone = qmplayer_test::ToneOf(sounds[i].data);
    EXPECT_NEAR(tone.first, 1000, 60) << "sound frame " << i << " after the new position";
    EXPECT_NEAR(tone.second, 1000, 60) << "sound frame " << i << " after the new position";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, CardAudioRepositionTest,
                         ::testing::Values(Reposition::SeekWhileRunning, Reposition::StopAndRun),
                         [](const ::testing::TestParamInfo<Reposition>& info) {
                           return info.param == Reposition::SeekWhileRunning ? "SeekWhileRunning" : "StopAndRun";
                         });

// The cases play one after another on the card, each from its own start.
TEST_F(CardAudioEndToEndTest, TheCardPlaysTheToneAtItsFrequencyIn40MsFramesWithoutGaps) {
  OwnerCard card;
  ASSERT_TRUE(card.Open()) << "card 0 opens as its owner";
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(OwnerCard::kCard), 1);
  for (const Case& c : {Case{44100, 1152}, Case{44100, 1024}, Case{44100, 441}, Case{48000, 1152},
                        Case{48000, 1024}, Case{48000, 441}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz in samples of " + std::to_string(c.pairsPerSample) + " pairs");
    PlayTone(card, c);
  }
}

}  // namespace
}  // namespace qmfilters_test
