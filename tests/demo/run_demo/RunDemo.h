// ./run-demo.sh as a user runs it, from the source tree with this build,
// its output in a folder of the test's own (kept under test-output for a
// look) and simulated cards of the test program's own.
#pragma once

#include "tests/common/SimCardNamespace.h"
#include "tests/common/TimeBound.h"
#include "tests/platform/card/tool/PlayRuns.h"

namespace qmplay_test {

// What a picture the player saved shows of the demo's caption over the clip:
// the band of white text, the clip between the caption's strokes, and the
// clip's frame counter above the band.
constexpr int kCaptionTextPixels = 2000;
struct CaptionLook {
  bool decoded = false;
  int white = 0;     // near-white pixels in the caption band
  int counter = -1;  // the clip frame identified by its counter; -1 when none
  bool Text() const { return decoded && white >= kCaptionTextPixels; }
  bool ClipBetweenStrokes() const { return decoded && white <= kCaptionBand.width * kCaptionBand.height / 2; }
  bool CaptionOverClip() const { return Text() && ClipBetweenStrokes() && counter >= 0; }
};
inline CaptionLook LookAtCaption(const std::vector<uint8_t>& rgb, const CounterReference& reference) {
  CaptionLook look;
  if (rgb.empty()) return look;
  look.decoded = true;
  look.white = WhitePixels(rgb, kCaptionBand);
  look.counter = reference.Identify(rgb);
  return look;
}

class RunDemoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = std::string(QM_RUN_DEMO_OUTPUT) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(output_);
    ASSERT_EQ(std::system(("mkdir -p '" + output_ + "'").c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(KillLeftovers(Entry(), 20000), std::vector<pid_t>{}) << "processes of the run were left running";
    qmcard::RemoveAll();
  }
  // The environment entry every process of this test's cards carries.
  static std::string Entry() { return std::string("QM_SIMCARD_NAMESPACE=") + std::getenv("QM_SIMCARD_NAMESPACE"); }
  // The script's environment: this build, the test's output folder, and
  // whatever else is given (an empty value removes a variable).
  std::map<std::string, std::string> Environment(std::map<std::string, std::string> more = {}) const {
    more.emplace("QM_OUTPUT_DIR", output_);
    more.emplace("QM_BUILD_DIR", QM_BUILD_DIR);
    return more;
  }
  static std::vector<std::string> Script(std::vector<std::string> words = {}) {
    words.insert(words.begin(), QM_SOURCE_DIR "/run-demo.sh");
    return words;
  }
  std::string output_;
};

}  // namespace qmplay_test
