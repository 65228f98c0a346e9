// The long runs of qm_simcard play (configure with -DQM_LONG_TESTS=ON, then
// ctest -L long), on the card's real clock while two other threads keep two
// cores busy: a 10-minute clip played through once, and a 10-second clip
// looped by the engine's automatic switch for three minutes. The player's
// figures are printed at the end of each run; after the start of the
// playback no frame may repeat but at the loop points, none may drop, and
// the frame times stay one PAL frame (4,000 ticks) apart throughout.
#include <atomic>

#include "tests/common/SimCardNamespace.h"
#include "tests/platform/card/tool/PlayRunFixture.h"
#include "tests/platform/card/tool/PlayRuns.h"
#include "tests/sdk/media/player_card/PlayerClips.h"

namespace qmplay_test {
namespace {

const int g_namespace = qmtest::UsePrivateSimCards("simcardplaylong");

// Two threads that keep two cores busy for their life.
class TwoBusyCores {
 public:
  TwoBusyCores() {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        uint64_t spin = 0;
        while (busy_.load(std::memory_order_relaxed)) asm volatile("" : "+r"(spin));
      });
  }
  ~TwoBusyCores() {
    busy_ = false;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> busy_{true};
  std::vector<std::thread> threads_;
};

class PlayLongRun : public PlayRunTest {
 protected:
  PlayLongRun() : PlayRunTest("qmsimcardplaylong") {}
  // Plays `clip` for `seconds` with two cores busy; the player's figures.
  Summary PlayFor(const std::string& clip, int seconds) {
    TwoBusyCores load;
    Child run({QM_SIMCARD_TOOL, "play", "0", clip, "--seconds", std::to_string(seconds)});
    EXPECT_EQ(run.Wait((seconds + 120) * 1000), 0) << run.Errors();
    const Summary s = FindSummary(run.Output());
    EXPECT_TRUE(s.found) << run.Output();
    const std::vector<std::string> lines = Lines(run.Output());
    std::printf("%s\n", lines.empty() ? "(no figures)" : lines.back().c_str());
    return s;
  }
  std::string folder_;
};

TEST_F(PlayLongRun, TenMinutesOfOneClipWithoutARepeatedOrDroppedFrame) {
  if (!std::getenv("QM_LONG_TESTS")) GTEST_SKIP() << "the long runs: QM_LONG_TESTS=1";
  const std::string clip = MakeClip(600);
  // Within the clip's length: no loop point.
  const Summary s = PlayFor(clip, 598);
  std::printf("10-minute clip: %llu frames displayed, %llu repeated after the start, %llu dropped, %llu frame-time "
              "steps other than 4,000 ticks\n",
              static_cast<unsigned long long>(s.displayed), static_cast<unsigned long long>(s.Elsewhere()),
              static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.uneven));
  EXPECT_EQ(s.loops, 0u);
  EXPECT_GE(s.displayed, 598u * 25 - 25);
  EXPECT_EQ(s.Elsewhere(), 0u) << "frames repeated after the start";
  EXPECT_EQ(s.dropped, 0u);
  EXPECT_EQ(s.uneven, 0u) << "frame times not 4,000 ticks apart";
}

TEST_F(PlayLongRun, ATenSecondClipLoopedByTheAutomaticSwitchRepeatsOnlyAtItsLoopPoints) {
  if (!std::getenv("QM_LONG_TESTS")) GTEST_SKIP() << "the long runs: QM_LONG_TESTS=1";
  const std::string clip = MakeClip(10);
  const Summary s = PlayFor(clip, 180);
  std::printf("10-second clip looped for 180 s: %llu loop points, %llu frames repeated at them (target: none), "
              "%llu repeated elsewhere after the start, %llu dropped, %llu frame-time steps other than 4,000 ticks\n",
              static_cast<unsigned long long>(s.loops), static_cast<unsigned long long>(s.atLoops),
              static_cast<unsigned long long>(s.Elsewhere()), static_cast<unsigned long long>(s.dropped),
              static_cast<unsigned long long>(s.uneven));
  EXPECT_GE(s.loops, 17u);
  EXPECT_EQ(s.Elsewhere(), 0u) << "frames repeated away from the loop points";
  EXPECT_EQ(s.dropped, 0u);
  EXPECT_EQ(s.uneven, 0u) << "frame times not 4,000 ticks apart";
  // The engine shows the next copy's first picture in the slot after the
  // last one of the copy before (its pre-roll copy) and again when its
  // stream copy is due, in the next slot or the one after: at most 2 repeats
  // a switch, 3 with a slot of slack for a loaded machine.
  EXPECT_LE(s.atLoops, 3 * s.loops);
}

}  // namespace
}  // namespace qmplay_test
