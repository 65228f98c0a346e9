// Control of the playback graph on files made at test time, run on card 0 of
// the simulated card on its manual clock: a seek to 10 s shows frame 250
// first, Stop keeps the position and Resume continues from it, the current
// position is held at the stop position, and the DVD audio switch changes
// the tone and keeps the position.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/common/FrameStripes.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/filtergraph_files/FileRows.h"
#include "tests/sdk/media/filtergraph_files/PlaybackCardTest.h"

namespace qmfiles_test {
namespace {

using qmfilters_test::CardClock;
using qmfilters_test::OwnerCard;
using qmfilters_test::ShownFrame;

constexpr LONGLONG kSecond = 10000000;
constexpr int kW = 720;
constexpr int kBits = 9;  // frame numbers up to 511, a stripe of 80 pixels each

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("graphcontrol");
  return 0;
}();

std::string& ClipFolder() {
  static std::string folder;
  return folder;
}
std::string CountedClip() { return ClipFolder() + "/counted.mpg"; }

// A 12-s MPEG-2 program stream (a closed group of pictures every second,
// so that a seek to a whole second lands on a key frame) whose pictures
// carry their frame number in
// binary: stripe k of the upper half is white when bit k is set.
class ControlClips : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/qmgraphcontrol-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ClipFolder() = pattern;
    const std::string command =
        "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 "
        "-f lavfi -i \"color=c=black:s=90x72:r=25:d=12,format=yuv420p,"
        "geq=lum='if(lt(Y,36),if(mod(floor(N/pow(2,floor(X/10))),2),235,16),128)':cb=128:cr=128,"
        "scale=720:576:flags=neighbor\" "
        "-f lavfi -i sine=f=1000:r=48000:d=12 -c:v mpeg2video -q:v 2 -g 25 -bf 0 -sc_threshold 1000000000 -flags +cgop -c:a mp2 -b:a 128k -ac 2 "
        "-fflags +bitexact -f vob '" +
        CountedClip() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(ClipFolder(), ec);
  }
};
const ::testing::Environment* const g_clips = ::testing::AddGlobalTestEnvironment(new ControlClips);
const ::testing::Environment* const g_plugins = ::testing::AddGlobalTestEnvironment(new CardPlugins);

// The frame number a card picture (YUY2, luma at the even bytes) carries;
// -1 when a stripe is neither white nor black.
int FrameNumberOf(const std::vector<uint8_t>& yuy2) {
  return qmtest::StripeFrameNumber(yuy2.data(), yuy2.size(), kW, 576, kBits);
}

// The zero crossings per second of the left channel of a 48-kHz stereo card
// sound frame, halved: the tone's frequency; 0 for a silent frame.
double FrequencyOf(const std::vector<uint8_t>& frame) {
  const auto* s = reinterpret_cast<const int16_t*>(frame.data());
  const size_t samples = frame.size() / 4;
  double sum = 0;
  int crossings = 0;
  for (size_t k = 0; k < samples; ++k) {
    sum += static_cast<double>(s[2 * k]) * s[2 * k];
    if (k > 0 && (s[2 * k] >= 0) != (s[2 * (k - 1)] >= 0)) ++crossings;
  }
  if (!samples || std::sqrt(sum / static_cast<double>(samples)) / 32768.0 < 0.01) return 0;
  return crossings * 48000.0 / static_cast<double>(samples) / 2;
}

struct Shown {
  std::vector<int> numbers;         // frame numbers of the pictures shown
  std::vector<double> frequencies;  // tones of the loud sound frames
};

class FileControlTest : public PlaybackCardTest {
 protected:
  // The card shows what a test's graph handed over before its stop, so that
  // the next test's pre-roll hand-over finds its frames free.
  void TearDown() override {
    if (opened_) Play(12);
  }

  // The card renderers stamp from the start reference; the audio renderer
  // runs on the graph clock (the player's media time base is not here).
  static void Prepare(CFilterGraph& g) {
    ASSERT_TRUE(g.m_pVideoConfig && g.m_pAudioConfig);
    g.m_pVideoConfig->SetTimestampMode(2);
    g.m_pAudioConfig->SetSyncMode(CFilterGraph::kOutputToComputer);
    g.SetStartReference(clock_->Now() + 2 * 400000);
  }
  // Moves the card clock frames times and collects what the card showed;
  // with `pictures`, stops once the card has shown that many of the file's
  // pictures. The clock moves as fast as the card's write threads answer, far
  // faster than real time, so on a loaded machine the graph falls behind it
  // and the card shows the background meanwhile: a test that needs some
  // pictures plays until it has them, within a bound, rather than counting
  // them in a fixed number of frames.
  static Shown Play(int frames, size_t pictures = SIZE_MAX) {
    Shown out;
    card_->NewlyShown(qmcard::FrameRing::kVideoPlayback);
    card_->NewlyShown(qmcard::FrameRing::kAudioPlayback);
    for (int i = 0; i < frames && Pictures(out).size() < pictures; ++i) {
      clock_->Step();
      for (ShownFrame& f : card_->NewlyShown(qmcard::FrameRing::kVideoPlayback))
        out.numbers.push_back(FrameNumberOf(f.data));
      for (ShownFrame& f : card_->NewlyShown(qmcard::FrameRing::kAudioPlayback)) {
        const double hz = FrequencyOf(f.data);
        if (hz > 0) out.frequencies.push_back(hz);
      }
    }
    return out;
  }
  // A stop waits for the card renderers' current hand-over, which may wait
  // for a free card frame: the card goes on showing frames meanwhile, as a
  // running card does, so that the frame comes free.
  template <typename Call>
  static auto WhileTheCardRuns(Call call) {
    std::atomic<bool> done{false};
    std::thread runner([&done] {
      while (!done.load()) {
        clock_->Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto result = call();
    done = true;
    runner.join();
    return result;
  }
  static int StopRunning(CFilterGraph& g) {
    return WhileTheCardRuns([&g] { return g.Stop(); });
  }
  static std::vector<int> Pictures(const Shown& s) {
    std::vector<int> p;
    for (int n : s.numbers)
      if (n > 0) p.push_back(n);  // the background and undecodable pictures left out
    return p;
  }

};

MediaTimeCode Tc(int s) { return MediaTimeCode{0, 0, s, 0}; }

TEST_F(FileControlTest, SeekShowsItsFrameFirstAndStopKeepsThePositionForResume) {
  CFilterGraph graph(0, 0);
  ASSERT_EQ(graph.Initialize(OwnerCard::kCard, 0, nullptr), 1);
  ASSERT_EQ(graph.OpenFile(Wide(CountedClip()).c_str()), 1);
  ASSERT_GT(graph.m_rtDuration, 11 * kSecond);
  ASSERT_EQ(graph.Seek(Tc(10), Tc(0)), 1);
  EXPECT_EQ(graph.m_rtStart, 10 * kSecond);
  Prepare(graph);
  ASSERT_EQ(graph.Run(), 1);
  const Shown run = Play(36, 20);
  const std::vector<int> first = Pictures(run);
  ASSERT_GE(first.size(), 20u);
  // Frame 250 is the key frame at 10 s.
  EXPECT_EQ(first.front(), 250) << "the first picture handed to the card after the seek to 10 s: "
                                << ::testing::PrintToString(run.numbers);
  for (size_t i = 1; i < first.size(); ++i) EXPECT_GE(first[i], first[i - 1]) << i;
  const int last = first.back();

  ASSERT_EQ(StopRunning(graph), 1);
  EXPECT_TRUE(graph.IsStopped());
  EXPECT_EQ(graph.m_rtStart, 0);
  EXPECT_GT(graph.m_dPositionSeconds, 10.5) << "the position is kept";
  EXPECT_LT(graph.m_dPositionSeconds, 12.0);

  // The card shows what it was given before the stop, which frees its
  // frames for the next pre-roll hand-over.
  Play(8);
  Prepare(graph);
  ASSERT_EQ(graph.Resume(), 1);
  const std::vector<int> resumed = Pictures(Play(30, 10));
  ASSERT_GE(resumed.size(), 10u);
  // From the key frame at or before the kept position, never from the start
  // nor from the seek's 10 s.
  const int kept = static_cast<int>(graph.m_dPositionSeconds * 25);
  EXPECT_GT(resumed.front(), 250);
  EXPECT_LE(resumed.front(), kept + 1);
  EXPECT_GE(resumed.front(), kept - 26);
  EXPECT_GE(resumed.front(), last - 26) << "continues near the last picture shown, " << last;
  EXPECT_EQ(StopRunning(graph), 1);
}

TEST_F(FileControlTest, CurrentPositionIsHeldAtTheStopAndTheEnd) {
  CFilterGraph graph(0, 0);
  ASSERT_EQ(graph.Initialize(OwnerCard::kCard, 0, nullptr), 1);
  ASSERT_EQ(graph.OpenFile(Wide(CountedClip()).c_str()), 1);
  ASSERT_EQ(graph.Seek(Tc(2), Tc(4)), 1);
  EXPECT_EQ(graph.m_bAutoComplete, 1);
  ASSERT_EQ(graph.SeekToTime(6 * kSecond), 1);
  LONGLONG position = 0;
  ASSERT_EQ(graph.GetCurrentPosition(&position), 1);
  EXPECT_EQ(position, 4 * kSecond) << "past the stop position: the stop position";
  ASSERT_EQ(graph.Seek(Tc(2), Tc(0)), 1);
  ASSERT_EQ(graph.SeekToTime(5 * kSecond), 1);
  ASSERT_EQ(graph.GetCurrentPosition(&position), 1);
  EXPECT_EQ(position, 5 * kSecond);
  EXPECT_EQ(graph.SeekForward(Tc(30)), 0) << "beyond the end";
  EXPECT_EQ(graph.SeekForward(Tc(1)), 1);
  ASSERT_EQ(graph.GetCurrentPosition(&position), 1);
  EXPECT_EQ(position, 6 * kSecond);
  EXPECT_EQ(graph.SetDemultiplexerNumber(2), 0);
  EXPECT_EQ(graph.SetVolume(300), 1);
  EXPECT_EQ(graph.m_nVolume, 255);
}

// Whether the graph has reported the end of its stream (EC_COMPLETE) since
// the last look; the other events are taken and dropped.
bool Completed(CFilterGraph& g) {
  IMediaEventEx* events = g.GetEventInterface();
  bool complete = false;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events && SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0))) {
    if (code == EC_COMPLETE) complete = true;
    events->FreeEventParams(code, p1, p2);
  }
  return complete;
}

// Stop moves the file back to its start, as MediaStop does: played again
// from there, it plays on past the length its last seek had left to play
// (here 4 s after a seek to 8 s), to the end of the file.
TEST_F(FileControlTest, AfterAStopTheFilePlaysFromItsStartPastWhatTheSeekHadLeft) {
  CFilterGraph graph(0, 0);
  ASSERT_EQ(graph.Initialize(OwnerCard::kCard, 0, nullptr), 1);
  ASSERT_EQ(graph.OpenFile(Wide(CountedClip()).c_str()), 1);
  ASSERT_EQ(graph.Seek(Tc(8), Tc(0)), 1);
  Prepare(graph);
  ASSERT_EQ(graph.Run(), 1);
  ASSERT_GE(Pictures(Play(40, 10)).size(), 10u);
  ASSERT_EQ(StopRunning(graph), 1);
  EXPECT_EQ(graph.m_rtStart, 0);
  Play(8);  // frees the card's frames for the next pre-roll hand-over
  Completed(graph);

  Prepare(graph);
  ASSERT_EQ(graph.Run(), 1);
  std::vector<int> pictures;
  bool ended = false;
  // 6 s of the file, in steps of 10 frames, no faster than real time.
  for (int i = 0; i < 15 && !ended; ++i) {
    const std::vector<int> shown = Pictures(Play(10));
    pictures.insert(pictures.end(), shown.begin(), shown.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ended = Completed(graph);
  }
  ASSERT_FALSE(pictures.empty());
  EXPECT_LT(*std::min_element(pictures.begin(), pictures.end()), 25) << "from the start of the file";
  EXPECT_FALSE(ended) << "the file ended after " << pictures.back() << " frames of its 300";
  EXPECT_GT(pictures.back(), 125) << "beyond the 4 s the seek to 8 s had left";
  EXPECT_EQ(StopRunning(graph), 1);
}

// The VOB's two streams: AC-3 at 1 kHz, then MPEG audio at 500 Hz.
TEST_F(FileControlTest, DvdAudioSwitchChangesTheToneAndKeepsThePosition) {
  CFilterGraph graph(0, 0);
  ASSERT_EQ(graph.Initialize(OwnerCard::kCard, 0, nullptr), 1);
  ASSERT_EQ(graph.OpenFile(Wide(Media("dvd.vob")).c_str()), 1);
  ASSERT_EQ(graph.m_nAudioCount, 2);
  Prepare(graph);
  ASSERT_EQ(graph.Run(), 1);
  const Shown before = Play(40);
  ASSERT_GE(before.frequencies.size(), 10u);
  EXPECT_NEAR(before.frequencies.back(), 1000, 50);
  LONGLONG position = 0;
  ASSERT_EQ(graph.GetCurrentPosition(&position), 1);
  ASSERT_GT(position, kSecond);

  ASSERT_EQ(WhileTheCardRuns([&graph] { return graph.SetDvdAudioIndex(1); }), 1);
  EXPECT_EQ(graph.m_nAudioIndex, 1);
  EXPECT_TRUE(graph.IsStopped()) << "left stopped for the player to run";
  // The card goes on showing frames until the switch stops the graph, so the
  // switch may come a frame or two after the position read above.
  EXPECT_LE(graph.m_rtStart, position + 2 * 400000);
  EXPECT_GT(graph.m_rtStart, position - 400000) << "the window starts at the position of the switch";
  EXPECT_EQ(graph.SetDvdAudioIndex(1), 1) << "the current index";
  EXPECT_EQ(graph.SetDvdAudioIndex(2), 0) << "not below the count";

  Play(8);  // frees the card's frames for the next pre-roll hand-over
  Prepare(graph);
  ASSERT_EQ(graph.Run(), 1);
  const Shown after = Play(30);
  ASSERT_GE(after.frequencies.size(), 10u);
  EXPECT_NEAR(after.frequencies[after.frequencies.size() / 2], 500, 30);
  EXPECT_EQ(StopRunning(graph), 1);
}

}  // namespace
}  // namespace qmfiles_test
