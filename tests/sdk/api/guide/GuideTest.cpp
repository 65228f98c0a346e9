// The guide's examples (GuideExamples.cpp) run against simulated card 0, with
// both card renderer plug-ins registered in a temporary store: each test
// checks what its task must achieve, as the exports and the card report it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/win/Kernel.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayWait.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/api/guide/GuideExamples.h"
#include "tests/sdk/media/filtergraph_files/FileRows.h"

namespace {

constexpr uint32_t kCard = 0;

const int g_namespace = qmtest::UsePrivateSimCards("guide");
const ::testing::Environment* const g_plugins = ::testing::AddGlobalTestEnvironment(new qmfiles_test::CardPlugins);

std::wstring Clip(const char* name) {
  const std::string path = std::string(QM_MEDIA_DIR) + "/" + name;
  return std::wstring(path.begin(), path.end());
}

uint32_t Position() {
  uint32_t position = 0;
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaGetTimeCode(&position, kCard), 1);
  return position;
}
int Width() {
  MediaFileInformation information{};
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaGetFileInformation(&information, kCard), 1);
  return information.nWidth;
}
uint32_t Status() {
  uint32_t status = 0;
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaGetStatus(&status, kCard), 1);
  return status;
}

class Guide : public ::testing::Test {
 protected:
  void SetUp() override {
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
  }
  void TearDown() override {
    Norvane_Qm4400ruzplay_CloseCard(kCard);
  }
};

// The play-out of a playlist of two clips: the PAL clip plays, the switch
// goes on to the CIF clip, which plays on; then the cue and the close.
TEST_F(Guide, PlaylistSwitchesToTheSecondClipCuesItAndCloses) {
  ASSERT_EQ(guide::OpenAsOwner(kCard), 1);
  void* endOfFile = nullptr;
  ASSERT_EQ(guide::StartPlayout(Clip("ps2.mpg").c_str(), Clip("xvid_mp2.avi").c_str(), &endOfFile, kCard), 1);
  EXPECT_NE(endOfFile, nullptr);
  EXPECT_EQ(Width(), 720);
  EXPECT_EQ(Status(), 2u);
  uint32_t waiting = 0;
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextGetStatus(&waiting, kCard), 1);
  EXPECT_EQ(waiting, 1u) << "the second clip waits on the next channel";
  EXPECT_TRUE(qmtest::WaitFor([] { return Position() > 0; }, 5000)) << "the first clip plays";

  ASSERT_EQ(guide::PlayNext(nullptr, kCard), 1);
  EXPECT_EQ(Width(), 352) << "the second clip is the current one";
  EXPECT_EQ(Status(), 2u);
  EXPECT_TRUE(qmtest::WaitFor([] { return Position() >= 0x00000005u; }, 5000)) << "the second clip plays";

  uint32_t position = 0;
  ASSERT_EQ(guide::CueAt(1, QM4400RUZPLAY_MEDIA_VOLUME_UNITY, &position, kCard), 1);
  EXPECT_EQ(position, 0x00000100u) << "paused at 00:00:01:00";
  EXPECT_EQ(Status(), 1u);
  EXPECT_EQ(guide::CueAt(3, 255, &position, kCard), 0) << "a cue beyond the end of the 2-second clip";
  EXPECT_EQ(Position(), 0x00000100u) << "a refused cue leaves the position";
  EXPECT_EQ(guide::Resume(kCard), 1);
  EXPECT_TRUE(qmtest::WaitFor([] { return Position() > 0x00000100u; }, 5000)) << "it plays on from the cue";

  ASSERT_EQ(guide::ClosePlayout(endOfFile, kCard), 1);
  uint32_t status = 0;
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaGetStatus(&status, kCard), 0) << "the card is closed";
}

// How long a test waits at most for the end of a clip of 2 seconds: a bound
// for a loaded machine, not a measure.
constexpr uint32_t kEndOfClipMs = 30000;
// The fixture clips play 2.01 seconds from MediaPlay on the card's clock,
// which is the real one (the end comes some 2.4 s after the start).
constexpr auto kClipAtLeast = std::chrono::milliseconds(1800);

// The play-out woken by the end-of-file event, with the library's automatic
// switch (the default) and with the application's own: the wait sleeps
// through the first clip and returns at its end, when the second clip is the
// current one and plays. After the second clip's end nothing more ends, and
// the wait runs out.
TEST_F(Guide, TheWaitOnTheEndOfFileEventWakesAtTheEndOfTheClip) {
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "the library's automatic switch" : "the application's own switch");
    ASSERT_EQ(guide::OpenAsOwner(kCard), 1);
    if (!automatic) {
      ASSERT_EQ(Norvane_Qm4400ruzplay_MediaDisableAutoSwitch(kCard), 1);
    }
    void* endOfFile = nullptr;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(guide::StartPlayout(Clip("ps2.mpg").c_str(), Clip("xvid_mp2.avi").c_str(), &endOfFile, kCard), 1);
    EXPECT_EQ(guide::AtEndOfClip(endOfFile, nullptr, kEndOfClipMs, kCard), QM4400RUZPLAY_WAIT_OBJECT_0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, kClipAtLeast) << "woken before the clip could end";
    EXPECT_EQ(Width(), 352) << "the second clip is the current one";
    EXPECT_TRUE(qmtest::WaitFor([] { return Status() == QM4400RUZPLAY_MEDIA_STATUS_RUNNING && Position() > 0; },
                                5000))
        << "the second clip plays";

    EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(endOfFile, kEndOfClipMs), QM4400RUZPLAY_WAIT_OBJECT_0)
        << "the end of the second clip";
    EXPECT_EQ(guide::AtEndOfClip(endOfFile, nullptr, 300, kCard), QM4400RUZPLAY_WAIT_TIMEOUT)
        << "the event reset itself as the wait returned; no clip plays on to an end";
    EXPECT_EQ(Width(), 352) << "nothing changed";

    // A handle of this program's own kernel layer, set, is no handle of the
    // library's: the wait fails at once.
    HANDLE own = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, endOfFile);
    EXPECT_EQ(guide::AtEndOfClip(own, nullptr, kEndOfClipMs, kCard), QM4400RUZPLAY_WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_OBJECT_0) << "the program's own wait knows its own handle";
    CloseHandle(own);
    ASSERT_EQ(guide::ClosePlayout(endOfFile, kCard), 1);
  }
}

// The wait on several handles: of an event the player no longer sets (an
// earlier InitialEndOfFilePlaybackEvent) and of the current one, the end of
// the clip wakes the wait for either with the current event's index; a wait
// for both runs out. The application closes the earlier one itself.
TEST_F(Guide, TheWaitOnSeveralEventsTellsWhichWasSet) {
  ASSERT_EQ(guide::OpenAsOwner(kCard), 1);
  void* earlier = nullptr;
  ASSERT_EQ(Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(L"guide-earlier-end-of-file", &earlier, kCard), 1);
  void* endOfFile = nullptr;
  ASSERT_EQ(guide::StartPlayout(Clip("xvid_mp2.avi").c_str(), Clip("ps2.mpg").c_str(), &endOfFile, kCard), 1);
  void* const events[] = {earlier, endOfFile};
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForMultipleObjects(2, events, 0, kEndOfClipMs),
            QM4400RUZPLAY_WAIT_OBJECT_0 + 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForMultipleObjects(2, events, 1, 200), QM4400RUZPLAY_WAIT_TIMEOUT);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseHandle(earlier), 1);
  ASSERT_EQ(guide::ClosePlayout(endOfFile, kCard), 1);
}

// Without InitialEndOfFilePlaybackEvent the switch is refused.
TEST_F(Guide, TheSwitchNeedsTheEndOfFileEvent) {
  ASSERT_EQ(guide::OpenAsOwner(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(Clip("ps2.mpg").c_str(), kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaSwitch(kCard), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
}

// The card's last output picture (4:2:2, Y0 Cb Y1 Cr), empty before the first.
std::vector<uint8_t> ShownPicture() {
  qmcard::FrameRecord record{};
  std::vector<uint8_t> data;
  if (!qmcard::ShownFrame(static_cast<int>(kCard), qmcard::FrameRing::kVideoPlayback, 0, &record, &data)) return {};
  return data;
}
int LumaAt(const std::vector<uint8_t>& picture, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * qmcard::kVideoFrameWidth + static_cast<size_t>(x)) * 2;
  return at < picture.size() ? picture[at] : -1;
}
// The box of the tests: opaque white at 100,100, 64 x 64. The card's own
// output without it (black, then the input's moving test bands) has white
// in places too, so the box counts as shown only by its shape: white at its
// corners and its middle, and not white just outside each of its four sides.
constexpr int kWhite = 200;
bool White(const std::vector<uint8_t>& picture, int x, int y) { return LumaAt(picture, x, y) > kWhite; }
bool NotWhite(const std::vector<uint8_t>& picture, int x, int y) {
  const int luma = LumaAt(picture, x, y);
  return luma >= 0 && luma <= kWhite;
}
bool BoxShown() {
  const std::vector<uint8_t> p = ShownPicture();
  return White(p, 102, 102) && White(p, 161, 102) && White(p, 102, 161) && White(p, 161, 161) &&
         White(p, 130, 130) && NotWhite(p, 92, 130) && NotWhite(p, 171, 130) && NotWhite(p, 130, 92) &&
         NotWhite(p, 130, 171);
}

// A white box drawn by an owner opened in mode 0 reaches the card's output;
// one drawn by an owner in mode 1 does not.
TEST_F(Guide, TheOverlayOfAnOwnerInModeZeroReachesTheCard) {
  struct Case {
    uint32_t mode;
    bool shown;
  };
  for (const Case c : {Case{QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT, true}, Case{QM4400RUZPLAY_OPEN_OWNER, false}}) {
    SCOPED_TRACE("open mode " + std::to_string(c.mode));
    qmcard::RemoveAll();  // a fresh card: no overlay left from the case before
    ASSERT_TRUE(qmcard::Attach());
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(c.mode, kCard), 1);
    ASSERT_TRUE(qmtest::WaitFor([] { return !ShownPicture().empty(); }, 5000)) << "the card shows pictures";
    ASSERT_FALSE(BoxShown()) << "the output without the box";
    const int drawn = guide::DrawBox(100, 100, 64, 64, 0xFFFFFFFFu, kCard);  // opaque white
    if (c.shown) {
      EXPECT_EQ(drawn, 1);
      EXPECT_TRUE(qmtest::WaitFor(BoxShown, 5000)) << "the box, and only the box, is on the output";
    } else {
      EXPECT_FALSE(qmtest::WaitFor(BoxShown, 1000)) << "no overlay of its own";
    }
    ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  }
}

// The recorder writes a few seconds of the card's output into a file that
// ffprobe reads; the length the recorder reports after the stop is the
// file's duration, within two frames. A file that cannot be made is
// refused, and the recording after it works.
TEST_F(Guide, TheRecorderWritesTheOutputIntoAFileOfTheReportedLength) {
  ASSERT_EQ(guide::OpenAsOwner(kCard), 1);
  ASSERT_TRUE(qmtest::WaitFor([] { return !ShownPicture().empty(); }, 5000)) << "the card shows pictures";
  const std::string path = "/tmp/qm_guide_record_" + std::to_string(getpid()) + ".mpg";
  unlink(path.c_str());
  MediaTimeCode length{-1, -1, -1, -1};
  EXPECT_EQ(guide::RecordOutput(L"/nonexistent-folder/record.mpg", 1, &length, kCard), 0) << "no file to write";
  EXPECT_EQ(length.nSeconds, -1) << "no length of a file that was not written";
  ASSERT_EQ(guide::RecordOutput(std::wstring(path.begin(), path.end()).c_str(), 3, &length, kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  struct stat file {};
  ASSERT_EQ(stat(path.c_str(), &file), 0) << path << " was not written";
  EXPECT_GT(file.st_size, 0);
  EXPECT_EQ(length.nHours, 0);
  EXPECT_EQ(length.nMinutes, 0);
  EXPECT_GE(length.nSeconds, 2) << "the recording went on for its seconds";
  EXPECT_LT(length.nFrames, 25) << "frames of a PAL second";

  const std::string out = qmtest::CommandOutput(
      "ffprobe -v error -select_streams v -show_entries stream=duration -of default=noprint_wrappers=1 '" + path +
      "'");
  double probed = -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("duration=", 0) == 0 && line != "duration=N/A") probed = std::stod(line.substr(9));
  ASSERT_GT(probed, 0) << out;
  const double reported = length.nSeconds + length.nFrames / 25.0;
  EXPECT_NEAR(reported, probed, 2.0 / 25 + 0.001) << "reported " << length.nSeconds << " s " << length.nFrames
                                                  << " frames, the file " << probed << " s";
  unlink(path.c_str());
}

// The graphics client process (GuideClient.cpp), its standard input and
// output on pipes: closing its input lets it close the card and end.
class ClientProcess {
 public:
  bool Start() {
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = QM_GUIDE_CLIENT;
    char* argv[] = {program, nullptr};
    const int failed = posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
    return failed == 0 && output_;
  }
  std::string Answer() {
    char line[64] = {};
    if (!output_ || !fgets(line, sizeof line, output_)) return "";
    return std::string(line);
  }
  // Closes its input and waits for it: its exit status, or -1.
  int Finish() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    int status = 0;
    const bool ended = pid_ > 0 && qmtest::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10000);
    if (!ended && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~ClientProcess() {
    if (pid_ > 0) Finish();
    if (output_) fclose(output_);
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// The owner opens the card in mode 1; a graphics client in a process of its
// own (mode 2) draws the box, which reaches the card's output.
TEST_F(Guide, AGraphicsClientProcessDrawsOverTheOwnersOutput) {
  ASSERT_EQ(guide::OpenAsOwner(kCard), 1);
  ASSERT_TRUE(qmtest::WaitFor([] { return !ShownPicture().empty(); }, 5000)) << "the card shows pictures";
  ASSERT_FALSE(BoxShown()) << "the output without the box";
  ClientProcess client;
  ASSERT_TRUE(client.Start());
  EXPECT_EQ(client.Answer(), "drawn\n");
  EXPECT_TRUE(qmtest::WaitFor(BoxShown, 5000)) << "the client's box, and only the box, is on the output";
  EXPECT_EQ(client.Finish(), 0) << "the client closed its side";
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
}

}  // namespace
