// The window-ratio auto-adjust across switches, through the card library's
// exported functions on card 0 of the simulated card (which this program
// owns), with both card renderer plug-ins in a temporary store.
//
// A play-out loop as an application runs it: the adjustment on, the first
// clip opened as the next file, switched to and played, automatic switching
// on, and at each end-of-file event the clip after the next one opened. Two
// short clips take turns, a 16:9 one (1024 x 576) twice, then a 4:3 one
// (720 x 576), so that each switch either keeps the picture ratio or changes
// it. Every picture the card shows must be placed by its own clip's ratio:
// the 16:9 clip letterboxed (black bars above and below, on the 720 x 576
// output 85 lines each and the six lines the fitting leaves out), the 4:3
// clip over the whole frame.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/filtergraph_files/FileRows.h"
#include "tests/sdk/media/player_card/EndOfFileEvent.h"

namespace qmaspect_test {
namespace {

using qmfilters_test::OwnerCard;
using qmfilters_test::ShownFrame;
using qmplayer_test::EndOfFileEvent;

constexpr int kCard = OwnerCard::kCard;
constexpr int kW = 720;
constexpr int kH = 576;
constexpr size_t kPictureBytes = static_cast<size_t>(kW) * kH * 2;
constexpr int kStepMs = 40;
constexpr int kBlack = 16;

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("aspectcard");
  return 0;
}();

// A clip: a flat grey picture whose level names it, and a tone.
struct Clip {
  const char* file;
  int width;
  int height;
  const char* aspect;
  int level;
  bool letterboxed;  // shown between black bars on the 720 x 576 output
};
const Clip kClips[] = {
    {"wide.mp4", 1024, 576, "16:9", 110, true},
    {"narrow.mp4", 720, 576, "4:3", 200, false},
};
// The order the clips play in, over and over.
const int kOrder[] = {0, 0, 1};
constexpr int kClipFrames = 8;

std::string& Folder() {
  static std::string folder;
  return folder;
}
std::string PathOf(const Clip& clip) { return Folder() + "/" + clip.file; }
std::wstring WidePath(const Clip& clip) {
  const std::string path = PathOf(clip);
  return std::wstring(path.begin(), path.end());
}

class AspectClips : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/qmaspectcard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder() = pattern;
    for (const Clip& clip : kClips) {
      const std::string seconds = std::to_string(kClipFrames / 25.0);
      const std::string command =
          "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 2 -f lavfi -i \"color=c=black:s=" +
          std::to_string(clip.width) + "x" + std::to_string(clip.height) + ":r=25:d=" + seconds +
          ",format=yuv420p,geq=lum=" + std::to_string(clip.level) +
          ":cb=128:cr=128\" -f lavfi -i sine=f=1000:r=48000:d=" + seconds + " -aspect " + clip.aspect +
          " -c:v libx264 -preset veryfast -crf 12 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -ar 48000 '" +
          PathOf(clip) + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
  }
};
const ::testing::Environment* const g_clips = ::testing::AddGlobalTestEnvironment(new AspectClips);
const ::testing::Environment* const g_plugins =
    ::testing::AddGlobalTestEnvironment(new qmfiles_test::CardPlugins);

// The luma at the centre column of line y (YUY2: luma at even bytes).
int LumaAt(const std::vector<uint8_t>& picture, int y) { return picture[(static_cast<size_t>(y) * kW + 360) * 2]; }
bool Near(int value, int level) { return std::abs(value - level) <= 8; }

// A picture the card showed: the clip it belongs to by its middle line, and
// how it is placed.
struct Picture {
  int clip = -1;  // -1: no clip's picture (the background)
  bool bars = false;
  bool full = false;
  std::string Describe() const {
    if (clip < 0) return "-";
    return std::string(kClips[clip].file) + (bars ? " letterboxed" : full ? " full" : " misplaced");
  }
};

Picture Read(const ShownFrame& f) {
  Picture p;
  if (f.data.size() < kPictureBytes) return p;
  const int middle = LumaAt(f.data, kH / 2);
  for (int i = 0; i < static_cast<int>(std::size(kClips)); ++i)
    if (Near(middle, kClips[i].level)) p.clip = i;
  if (p.clip < 0) return p;
  const int level = kClips[p.clip].level;
  // Above and below the 16:9 window (lines 85 to 490 of the output, six
  // lines of it left out at either end) and well inside it.
  const int top = LumaAt(f.data, 40), bottom = LumaAt(f.data, kH - 40);
  const int innerTop = LumaAt(f.data, 100), innerBottom = LumaAt(f.data, kH - 100);
  p.bars = Near(top, kBlack) && Near(bottom, kBlack) && Near(innerTop, level) && Near(innerBottom, level);
  p.full = Near(top, level) && Near(bottom, level) && Near(innerTop, level) && Near(innerBottom, level);
  return p;
}

// The card clock, one frame at most every kStepMs of real time (the decoding
// graphs and the media watch are not held up by it), and what it showed.
class Clock {
 public:
  explicit Clock(OwnerCard& card) : card_(card) { card_.NewlyShown(qmcard::FrameRing::kVideoPlayback); }
  void Step() {
    std::this_thread::sleep_until(last_ + std::chrono::milliseconds(kStepMs));
    last_ = std::chrono::steady_clock::now();
    card_.Step(200);
    for (ShownFrame& f : card_.NewlyShown(qmcard::FrameRing::kVideoPlayback)) pictures.push_back(Read(f));
    card_.NewlyShown(qmcard::FrameRing::kAudioPlayback);
  }
  std::vector<Picture> pictures;

 private:
  OwnerCard& card_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A switch waits for the write-to-card threads, which follow the clock: it
// runs beside the clock, which goes on until it has answered.
int SwitchWhileTheClockRuns(Clock& clock) {
  std::atomic<int> answer{-1};
  std::thread call([&answer] { answer = Norvane_Qm4400ruzplay_MediaSwitch(kCard); });
  for (int i = 0; i < 250 && answer < 0; ++i) clock.Step();
  call.join();
  return answer;
}

const Clip& ClipAt(int k) { return kClips[kOrder[k % std::size(kOrder)]]; }

// The card on, the adjustment on, the first clip opened as the next file and
// switched to.
void StartFirst(Clock& clock) {
  const std::string log = "aspectcard-" + std::to_string(getpid());
  const std::wstring wideLog(log.begin(), log.end());
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetWriteLogFileName(wideLog.c_str(), kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetWriteFlag(1, kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaEnableWindowRatioAutoAdjust(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(WidePath(ClipAt(0)).c_str(), kCard), 1);
  ASSERT_EQ(SwitchWhileTheClockRuns(clock), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaPlay(kCard), 1);
}

// Every picture of a clip placed by that clip's own ratio; `showings` runs
// of pictures of one clip at least.
void ExpectEachPlacedByItsRatio(const std::vector<Picture>& pictures, int showings) {
  // QM_ASPECT_DUMP=1 prints what the card showed, run by run.
  if (std::getenv("QM_ASPECT_DUMP")) {
    std::string text;
    for (size_t i = 0; i < pictures.size();) {
      size_t j = i;
      while (j < pictures.size() && pictures[j].Describe() == pictures[i].Describe()) ++j;
      text += pictures[i].Describe() + " x" + std::to_string(j - i) + "\n";
      i = j;
    }
    std::printf("%s", text.c_str());
  }
  int runs = 0, misplaced = 0;
  std::string firstWrong;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    if (p.clip < 0) continue;
    if (i == 0 || pictures[i - 1].clip != p.clip) ++runs;
    const bool right = kClips[p.clip].letterboxed ? p.bars : p.full;
    if (!right && misplaced++ == 0) {
      for (size_t k = i >= 3 ? i - 3 : 0; k < i + 4 && k < pictures.size(); ++k)
        firstWrong += pictures[k].Describe() + (k == i ? " <- " : ", ");
    }
  }
  EXPECT_EQ(misplaced, 0) << "pictures placed by another ratio than their clip's; the first at: " << firstWrong;
  EXPECT_GE(runs, showings) << "the clips reached the card";
}

// The play-out loop over `switches` automatic switches, each with its
// end-of-file event, at which the clip after the next one is opened.
void PlayOut(int switches) {
  OwnerCard card;
  ASSERT_TRUE(card.Open()) << "card 0 opens as its owner";
  EndOfFileEvent endOfFile(L"qmaspectcard-eof-");
  ASSERT_TRUE(endOfFile.Create());
  Clock clock(card);
  ASSERT_NO_FATAL_FAILURE(StartFirst(clock));
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaEnableAutoSwitch(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(WidePath(ClipAt(1)).c_str(), kCard), 1);
  int ended = 0;
  for (int steps = 0; ended < switches && steps < (switches + 1) * (kClipFrames + 20); ++steps) {
    clock.Step();
    if (!endOfFile.Signalled()) continue;
    ++ended;
    ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(WidePath(ClipAt(ended + 1)).c_str(), kCard), 1)
        << "clip " << ended + 1;
  }
  ASSERT_EQ(ended, switches) << "an end-of-file event for each clip";
  // Two runs of the 16:9 clip may show as one: the 4:3 showings and the
  // 16:9 runs between them at least.
  ExpectEachPlacedByItsRatio(clock.pictures, 2 * (switches / static_cast<int>(std::size(kOrder))));
}

TEST(AspectSwitchTest, PlayOutLoopKeepsEachClipsRatioOverFiftySwitches) { PlayOut(50); }

// QM_LONG_TESTS=1: a longer run of the same loop.
TEST(AspectSwitchTest, LongRunPlayOutLoopOverFiveHundredSwitches) {
  if (!std::getenv("QM_LONG_TESTS")) GTEST_SKIP() << "set QM_LONG_TESTS=1";
  PlayOut(500);
}

}  // namespace
}  // namespace qmaspect_test
