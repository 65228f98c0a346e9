// ./run-demo.sh without the demo's window: `--no-gui` as on a clean clone
// right after ./setup.sh (the player's own registry store, the test clip
// made by the script), and the whole run on a machine without a display,
// where the demo runs under xvfb-run, the script walks it through to its
// caption, and everything stops with the script.
#include <sys/stat.h>

#include "tests/demo/run_demo/RunDemo.h"

namespace qmplay_test {
namespace {

const int g_namespace = qmtest::UsePrivateSimCards("rundemo");

using RunDemo = RunDemoFixture;

TEST_F(RunDemo, WithoutTheDemoItPlaysTheClipForTenSecondsAndLeavesItsPicturesInOrder) {
  // The renderer plug-ins registered by the player in its own store.
  Child run(Script({"--no-gui"}), Environment({{"QM_REGISTRY_DIR", ""}}));
  ASSERT_EQ(run.Wait(static_cast<int>(qmtest::TimeBound(20000))), 0)
      << "exit 0 within 20 s\n" << run.Output() << run.Errors();
  std::printf("./run-demo.sh --no-gui took %.1f s\n", run.Seconds());
  const Summary s = FindSummary(run.Output());
  ASSERT_TRUE(s.found) << run.Output();
  EXPECT_EQ(s.seconds, 10);
  // Decoding and composing 25 PAL frames a second in real time is beyond
  // the instrumented code of a sanitizer build: there the player drops the
  // frames it cannot make in time, and only the checks that do not depend
  // on its speed are made.
  const bool realTime = qmtest::kTimeFactor == 1;
  if (realTime) {
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_EQ(s.uneven, 0u) << "frame times one frame apart";
  } else {
    std::printf("sanitizer build: %llu frames dropped and %llu uneven frame times not checked (real time)\n",
                static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.uneven));
  }
  EXPECT_NE(run.Output().find("the card's pictures are in " + output_ + "/pictures"), std::string::npos)
      << run.Output();

  CounterReference reference;
  ASSERT_TRUE(reference.Make(output_ + "/test-clip.mpg"));
  EXPECT_EQ(reference.Frames(), 250) << "10 s at 25 frames a second";
  const std::vector<SavedPicture> pictures = SavedPictures(output_ + "/pictures");
  std::vector<std::pair<SavedPicture, int>> clip;  // the pictures that show the clip, with their frame
  std::string seen;
  for (const SavedPicture& p : pictures) {
    double distance = 0;
    const int frame = reference.Identify(DecodePicture(p.path), &distance);
    seen += std::to_string(p.frameTime) + ":" + std::to_string(frame) + " (" + std::to_string(distance) + ") ";
    if (frame >= 0) clip.emplace_back(p, frame);
  }
  std::printf("frame time:clip frame (distance) of each picture: %s\n", seen.c_str());
  EXPECT_GE(clip.size(), realTime ? 9u : 2u) << "pictures that show the clip: " << seen;
  // In order, and each one the clip frame its frame time gives: between two
  // pictures as many clip frames as card frames went by (only the clip's
  // first frame is held while the playback starts). Frames dropped in a
  // sanitizer build leave the order alone to check.
  for (size_t i = 1; i < clip.size(); ++i) {
    const auto& [before, first] = clip[i - 1];
    const auto& [after, second] = clip[i];
    EXPECT_GT(second, first) << seen;
    if (first > 0 && realTime) {
      EXPECT_EQ((after.frameTime - before.frameTime) / 4000, static_cast<uint64_t>(second - first)) << seen;
    }
  }
}

TEST_F(RunDemo, WithoutADisplayTheScriptShowsTheCaptionUnderXvfbRunAndEverythingStopsWithTheScript) {
  struct stat st {};
  if (stat(QM_BUILD_DIR "/bin/CgDemoQm4400ruz", &st) != 0 || std::system("command -v xvfb-run > /dev/null") != 0 ||
      std::system("command -v xdotool > /dev/null") != 0)
    GTEST_SKIP() << "the demo program, xvfb-run or xdotool is missing";
  Child run(Script(), Environment({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QM_REGISTRY_DIR", output_ + "/registry"}}));
  ASSERT_TRUE(run.WaitForOutput("run-demo: no display: CgDemoQm4400ruz runs under xvfb-run", 60000))
      << run.Output() << run.Errors();
  // The demo itself comes up (on the virtual display), in the run's namespace.
  auto demoRuns = [&] {
    for (pid_t pid : ProcessesWith(Entry()))
      if (ReadText("/proc/" + std::to_string(pid) + "/comm").rfind("CgDemoQm4400ruz", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(WaitPolling(demoRuns, 30000, 100)) << run.Output() << run.Errors();
  // Nobody can click there: the script picks card 0, opens Demo > Character
  // Display and presses its caption button, and the pictures it leaves show
  // the caption over the clip.
  ASSERT_TRUE(run.WaitForOutput("run-demo: the caption button pressed", 60000)) << run.Output() << run.Errors();
  CounterReference reference;
  ASSERT_TRUE(reference.Make(output_ + "/test-clip.mpg"));
  uint64_t looked = 0;
  const bool shown = WaitPolling(
      [&] {
        const std::vector<SavedPicture> pictures = SavedPictures(output_ + "/pictures");
        if (pictures.empty() || pictures.back().frameTime == looked) return false;
        looked = pictures.back().frameTime;
        return LookAtCaption(DecodePicture(pictures.back().path), reference).CaptionOverClip();
      },
      20000, 100);
  EXPECT_TRUE(shown) << "a saved picture shows the caption over the clip: " << run.Output();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(60000), 143) << run.Output() << run.Errors();
  const Summary s = FindSummary(run.Output());
  EXPECT_TRUE(s.found) << "the player closed the card: " << run.Output();
  EXPECT_GT(s.displayed, 0u);
  EXPECT_TRUE(ProcessesWith(Entry()).empty()) << "the player, xvfb-run, its X server and the demo have ended";
}

}  // namespace
}  // namespace qmplay_test
