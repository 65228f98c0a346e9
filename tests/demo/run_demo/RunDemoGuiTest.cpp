// ./run-demo.sh on this test's X display (the test runs under xvfb-run): the
// player plays the test clip to card 0, and the test drives CgDemoQm4400ruz
// through XTest (xdotool) as a person does: card 0 in the select dialog, then
// Demo > Character Display and its caption button. The pictures the player
// saved after the hand-over show the caption band over the clip, which keeps
// playing without a repeated frame while two other threads keep two cores
// busy. When the demo ends, the script stops the player.
#include <atomic>
#include <sstream>

#include "tests/common/CommandOutput.h"
#include "tests/demo/run_demo/RunDemo.h"

namespace qmplay_test {
namespace {

const int g_namespace = qmtest::UsePrivateSimCards("rundemogui");

// xdotool reads the windows' UTF-8 names only in a UTF-8 locale.
std::string Xdotool(const std::string& args) {
  return qmtest::CommandOutput("LC_ALL=C.UTF-8 xdotool " + args + " 2>/dev/null");
}

// The visible window of the program whose name holds `part`; "" when none.
std::string FindWindow(const std::string& part) {
  std::istringstream ids(Xdotool("search --onlyvisible --class qmgui"));
  for (std::string id; ids >> id;)
    if (Xdotool("getwindowname " + id).find(part) != std::string::npos) return id;
  return "";
}
std::string WaitForWindow(const std::string& part, int ms) {
  std::string id;
  WaitPolling([&] { return !(id = FindWindow(part)).empty(); }, ms, 100);
  return id;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry WindowGeometry(const std::string& id) {
  Geometry g;
  std::istringstream lines(Xdotool("getwindowgeometry --shell " + id));
  for (std::string line; std::getline(lines, line);) {
    std::sscanf(line.c_str(), "X=%d", &g.x);
    std::sscanf(line.c_str(), "Y=%d", &g.y);
    std::sscanf(line.c_str(), "WIDTH=%d", &g.width);
    std::sscanf(line.c_str(), "HEIGHT=%d", &g.height);
  }
  return g;
}

// The first status line after `frameTime` whose media position lies within
// `from` to `to` seconds, once printed.
bool StatusAt(const std::string& log, uint64_t frameTime, int from, int to, Status* found) {
  return WaitPolling(
      [&] {
        for (const Status& s : StatusLines(ReadText(log)))
          if (s.frameTime > frameTime && s.seconds >= from && s.seconds <= to) {
            *found = s;
            return true;
          }
        return false;
      },
      15000, 100);
}

using RunDemoGui = RunDemoFixture;

TEST_F(RunDemoGui, TheCaptionComesOverThePlayingClipWhichKeepsPlayingUnderLoad) {
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  Child run(Script(), Environment({{"QM_REGISTRY_DIR", output_ + "/registry"}}));
  ASSERT_TRUE(run.WaitForOutput("run-demo: CgDemoQm4400ruz on", 60000)) << run.Output() << run.Errors();
  const std::string log = output_ + "/player.txt";
  CounterReference reference;
  ASSERT_TRUE(reference.Make(output_ + "/test-clip.mpg"));

  // Card 0 in the select dialog (its default button).
  const std::string select = WaitForWindow("Card Select", 30000);
  ASSERT_NE(select, "") << "the card select dialog comes up";
  // A key press can be lost on a loaded display: pressed again while the
  // dialog is still there.
  std::string frame;
  for (int attempt = 0; attempt < 3 && frame.empty(); ++attempt) {
    if (attempt == 0 || WaitForWindow("Card Select", 100) != "") Xdotool("windowfocus --sync " + select + " key Return");
    frame = WaitForWindow("CgDemoQm4400Ruz Card 0", 15000);
  }
  ASSERT_NE(frame, "") << "the card window comes up";
  // Demo > Character Display: the menu opened by its key, its first item.
  std::string dialog;
  for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
    Xdotool("windowfocus --sync " + frame + " key alt+d");
    usleep(500000);
    Xdotool("key Return");
    dialog = WaitForWindow("Character Display", 5000);
  }
  ASSERT_NE(dialog, "") << "Demo > Character Display opens its dialog";
  // The caption button, at its place in the dialog's template (x 37 to 87 of
  // 253 dialog units, y 18 to 32 of 54).
  const Geometry g = WindowGeometry(dialog);
  ASSERT_GT(g.width, 0);
  const std::string click = "mousemove " + std::to_string(g.x + g.width * 62 / 253) + " " +
                            std::to_string(g.y + g.height * 25 / 54) + " click 1";

  // The hand-over: the first picture saved that shows the band of white text.
  uint64_t handOver = 0, looked = 0;
  for (int attempt = 0; attempt < 3 && handOver == 0; ++attempt) {
    Xdotool(click);
    WaitPolling(
        [&] {
          const std::vector<SavedPicture> pictures = SavedPictures(output_ + "/pictures");
          if (pictures.empty() || pictures.back().frameTime == looked) return false;
          looked = pictures.back().frameTime;
          if (!LookAtCaption(DecodePicture(pictures.back().path), reference).Text()) return false;
          handOver = pictures.back().frameTime;
          return true;
        },
        8000, 100);
  }
  ASSERT_NE(handOver, 0u) << "a saved picture shows the caption";

  // Five seconds of the clip (away from the loop point at its end) with two
  // cores busy: no repeated or dropped frame, one frame after the other.
  std::atomic<bool> busy{true};
  std::vector<std::thread> load;
  for (int i = 0; i < 2; ++i)
    load.emplace_back([&busy] {
      uint64_t spin = 0;
      while (busy.load(std::memory_order_relaxed)) asm volatile("" : "+r"(spin));
    });
  Status from, to;
  // The clip loops every 10 s and a status line comes about every 2 s: the
  // window starts at 1 or 2 s and ends in the same lap, so the reopening of
  // the clip at its loop point is never inside it.
  const bool started = StatusAt(log, handOver, 1, 2, &from);
  const bool ended = started && StatusAt(log, from.frameTime + 5 * 25 * 4000 - 1, from.seconds + 5, 9, &to);
  busy = false;
  for (std::thread& t : load) t.join();
  ASSERT_TRUE(started && ended) << ReadText(log);
  const uint64_t frames = (to.frameTime - from.frameTime) / 4000;
  std::printf("under load: %llu frames from position %d:%02d to %d:%02d, %llu repeated, %llu dropped\n",
              static_cast<unsigned long long>(frames), from.seconds, from.frames, to.seconds, to.frames,
              static_cast<unsigned long long>(to.repeated - from.repeated),
              static_cast<unsigned long long>(to.dropped - from.dropped));
  if (qmtest::kTimeFactor == 1) {
    EXPECT_EQ(to.repeated, from.repeated) << "frames repeated over 5 s with two cores busy";
    EXPECT_EQ(to.dropped, from.dropped);
    EXPECT_EQ(to.displayed - from.displayed, frames) << "one frame displayed for each frame time";
    EXPECT_NEAR(to.Position() - from.Position(), static_cast<double>(frames), 2.0) << "the clip's position moved on";
  } else {
    // The instrumented code of a sanitizer build cannot decode and compose
    // 25 PAL frames a second: the counts that need real time are not checked.
    std::printf("sanitizer build: repeated, dropped and displayed counts not checked (real time)\n");
    EXPECT_GT(to.displayed, from.displayed) << "frames displayed over 5 s";
    EXPECT_NE(to.Position(), from.Position()) << "the clip's position moved on";
  }

  // Every picture after the hand-over: the caption band over the clip, whose
  // frame counter moves on from picture to picture.
  std::vector<SavedPicture> after;
  for (const SavedPicture& p : SavedPictures(output_ + "/pictures"))
    if (p.frameTime >= handOver) after.push_back(p);
  ASSERT_GE(after.size(), 5u);
  int previous = -1;
  for (const SavedPicture& p : after) {
    SCOPED_TRACE(p.path);
    const CaptionLook look = LookAtCaption(DecodePicture(p.path), reference);
    ASSERT_TRUE(look.decoded);
    EXPECT_TRUE(look.Text()) << "the caption's text: " << look.white << " white pixels";
    EXPECT_TRUE(look.ClipBetweenStrokes()) << "the clip between the caption's strokes: " << look.white;
    EXPECT_GE(look.counter, 0) << "the clip's frame counter above the band";
    EXPECT_NE(look.counter, previous) << "the clip moved on";
    previous = look.counter;
  }
  // The picture of the README.
  std::system(("cp '" + after.front().path + "' '" + output_ + "/caption-over-clip.png'").c_str());

  // The demo ends; the script stops the player, which closes the card.
  const pid_t demo = static_cast<pid_t>(std::atoi(Xdotool("getwindowpid " + frame).c_str()));
  ASSERT_GT(demo, 0);
  kill(demo, SIGTERM);
  EXPECT_EQ(run.Wait(60000), 0) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("run-demo: CgDemoQm4400ruz ended"), std::string::npos) << run.Output();
  EXPECT_TRUE(FindSummary(run.Output()).found) << "the player closed the card: " << run.Output();
  EXPECT_NE(run.Output().find("the card's pictures are in " + output_ + "/pictures"), std::string::npos);
}

}  // namespace
}  // namespace qmplay_test
