// qm_simcard play as its own process, with the card library and both
// renderer plug-ins beside it, on simulated cards of this test's own: what
// it refuses (each a one-line message and exit status 1, after which the
// card opens at once for the next owner), a second owner of a card that
// plays, the status line on a terminal, the clean close on Ctrl-C and a
// background picture the card's reader does not decode.
#include <sys/stat.h>

#include "tests/common/SimCardNamespace.h"
#include "tests/common/TimeBound.h"
#include "tests/platform/card/tool/PlayRuns.h"
#include "tests/sdk/media/player_card/PlayerClips.h"

namespace qmplay_test {
namespace {

const int g_namespace = qmtest::UsePrivateSimCards("simcardplay");

class PlayCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = MakeTempFolder("qmsimcardplay");
    ASSERT_FALSE(folder_.empty());
    // The renderer plug-ins are registered in a store of this test's own.
    setenv("QM_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    clip_ = folder_ + "/clip.mpg";
    const qmplayer_test::ClipKind kind{"clip.mpg", "-c:v mpeg2video -q:v 3 -g 12 -c:a mp2 -b:a 192k -f vob", true,
                                       1000, 4, false};
    const std::string command = qmplayer_test::ClipCommand(kind, qmplayer_test::ClipLevel(0), clip_);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { RemoveTree(folder_); }
  void TearDown() override {
    EXPECT_TRUE(KillLeftovers(Entry(), 10000).empty()) << "a player was left running";
    qmcard::RemoveAll();
  }
  // The environment entry every process of this test's cards carries.
  static std::string Entry() { return std::string("QM_SIMCARD_NAMESPACE=") + std::getenv("QM_SIMCARD_NAMESPACE"); }
  // A card that its last owner closed has both DMA channels closed (an owner
  // that went away without closing leaves them open).
  static bool ChannelsClosed() { return !qmcard::IsDmaChannelOpen(0, 0) && !qmcard::IsDmaChannelOpen(0, 1); }
  static std::vector<std::string> Play(std::vector<std::string> words) {
    words.insert(words.begin(), {QM_SIMCARD_TOOL, "play"});
    return words;
  }
  // A short playback that must open the card at once and close it cleanly.
  static void PlaysAtOnce(const std::string& after) {
    Child next(Play({"0", clip_, "--seconds", "1"}));
    ASSERT_EQ(next.Wait(60000), 0) << "after " << after << ": " << next.Errors();
    const Summary s = FindSummary(next.Output());
    EXPECT_TRUE(s.found) << next.Output();
    EXPECT_GT(s.displayed, 0u) << "the card showed frames after " << after;
    EXPECT_TRUE(ChannelsClosed());
  }

  static std::string folder_;
  static std::string clip_;
};
std::string PlayCommand::folder_;
std::string PlayCommand::clip_;

struct Refusal {
  const char* what;
  std::vector<std::string> words;  // after "play"; "CLIP" and "FOLDER" are replaced
  int exit;
  const char* says;  // part of the message
  bool withoutReadRights = false;  // run without the superuser's right to read any file
};

TEST_F(PlayCommand, RefusesWhatItCannotPlayWithOneLineAndLeavesTheCardFree) {
  std::ofstream(folder_ + "/text.mpg") << "these bytes are no media file\n";
  std::ofstream(folder_ + "/empty.mpg").flush();
  const std::string locked = folder_ + "/locked.mpg";
  ASSERT_EQ(std::system(("cp '" + clip_ + "' '" + locked + "' && chmod 000 '" + locked + "'").c_str()), 0);
  const char* dropRights[] = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
  const bool superuser = geteuid() == 0;
  const bool canDrop = !superuser || std::system("setpriv --bounding-set=-dac_override,-dac_read_search true") == 0;
  std::vector<Refusal> refusals = {
      {"a missing file", {"0", "FOLDER/missing.mpg"}, 1, "cannot read FOLDER/missing.mpg: No such file or directory"},
      {"a folder", {"0", "FOLDER"}, 1, "FOLDER is a folder, not a media file"},
      {"an empty file", {"0", "FOLDER/empty.mpg"}, 1, "FOLDER/empty.mpg is empty"},
      {"a file that is no media file", {"0", "FOLDER/text.mpg"}, 1, "FOLDER/text.mpg does not open for playback"},
      {"a card index with no simulated card", {"1", "CLIP"}, 1, "there is no card 1 (1 card(s) found)"},
      {"a picture folder that cannot be made", {"0", "CLIP", "--pictures", "FOLDER/empty.mpg/x"}, 1,
       "cannot create FOLDER/empty.mpg/x"},
      {"no media file", {"0"}, 2, "usage: qm_simcard play <card> <media file>"},
      {"a card that is no number", {"zero", "CLIP"}, 2, "card 0-15 expected, not \"zero\""},
      {"a time limit of 0", {"0", "CLIP", "--seconds", "0"}, 2, "--seconds takes a number of seconds"},
      {"an unknown option", {"0", "CLIP", "--loop", "2"}, 2, "usage: qm_simcard play"},
  };
  // The superuser reads any file: that case runs without the right, when it
  // can be dropped.
  if (canDrop)
    refusals.push_back({"an unreadable file", {"0", "FOLDER/locked.mpg"}, 1,
                        "cannot read FOLDER/locked.mpg: Permission denied", superuser});
  else
    std::printf("the superuser's right to read any file cannot be dropped: no unreadable file\n");
  auto fill = [](std::string word) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"FOLDER", folder_}, {"CLIP", clip_}})
      for (size_t at; (at = word.find(mark)) != std::string::npos;) word.replace(at, mark.size(), value);
    return word;
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> words;
    for (const std::string& w : r.words) words.push_back(fill(w));
    std::vector<std::string> args = Play(words);
    if (r.withoutReadRights) args.insert(args.begin(), std::begin(dropRights), std::end(dropRights));
    Child run(args);
    ASSERT_EQ(run.Wait(60000), r.exit) << run.Errors();
    const std::vector<std::string> said = Lines(run.Errors());
    if (r.exit == 1) {
      ASSERT_EQ(said.size(), 1u) << "one line: " << run.Errors();
      EXPECT_NE(said[0].find(fill(r.says)), std::string::npos) << said[0];
      EXPECT_EQ(run.Output(), "") << "nothing on the standard output";
    } else {
      EXPECT_NE(run.Errors().find(fill(r.says)), std::string::npos) << run.Errors();
    }
    EXPECT_TRUE(ChannelsClosed()) << "the card was closed again";
  }
  PlaysAtOnce("the refusals");
}

TEST_F(PlayCommand, ASecondOwnerIsRefusedWhileTheFirstPlaysOnAndCtrlCClosesTheCard) {
  Child first(Play({"0", clip_}), {}, true);
  ASSERT_TRUE(first.WaitForOutput("card 0: playing", 60000)) << first.Output() << first.Errors();

  Child second(Play({"0", clip_}));
  ASSERT_EQ(second.Wait(30000), 1) << second.Errors();
  const std::vector<std::string> said = Lines(second.Errors());
  ASSERT_EQ(said.size(), 1u) << second.Errors();
  EXPECT_NE(said[0].find("card 0 cannot be opened as its owner"), std::string::npos) << said[0];

  // The first owner plays on: more frames shown, the media position moving,
  // on a terminal one status line rewritten in place. A sanitizer build
  // shows fewer frames a second: the lines are waited for until they show
  // the frames, within a bound of the build.
  const size_t before = StatusLines(first.Output()).size();
  const auto shownSince = [&](const std::vector<Status>& lines) {
    return lines.size() > before && lines.back().displayed > lines[before].displayed + 25;
  };
  ASSERT_TRUE(WaitPolling(
      [&] {
        const std::vector<Status> lines = StatusLines(first.Output());
        return lines.size() >= before + 3 && shownSince(lines);
      },
      static_cast<int>(qmtest::TimeBound(15000)), 20))
      << first.Output();
  const std::vector<Status> lines = StatusLines(first.Output());
  EXPECT_TRUE(shownSince(lines));
  EXPECT_NE(lines.back().Position(), lines[before].Position());
  const std::string text = first.Output();
  const size_t firstStatus = text.find("\rcard 0  frame time");
  ASSERT_NE(firstStatus, std::string::npos) << "the status line starts at the line's start: " << text;
  EXPECT_EQ(text.find('\n', firstStatus), std::string::npos) << "no new line between the status lines: " << text;
  EXPECT_NE(text.find("\x1b[K", firstStatus), std::string::npos) << "the rest of the line is cleared";

  // Frames shown after these lines count up to the close.
  ASSERT_TRUE(WaitPolling([&] { return StatusLines(first.Output()).back().displayed > lines.back().displayed; },
                          static_cast<int>(qmtest::TimeBound(5000)), 20))
      << first.Output();
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(30000), 0) << first.Errors();
  const Summary s = FindSummary(first.Output());
  ASSERT_TRUE(s.found) << first.Output();
  EXPECT_GT(s.displayed, lines.back().displayed);
  EXPECT_EQ(first.Errors(), "");
  EXPECT_TRUE(ChannelsClosed());
  PlaysAtOnce("a refused second owner and a close on Ctrl-C");
}

// The player and its libraries in a folder of this test's own (linked, or
// copied across file systems), so that the background picture beside them
// is seen by this run only.
std::string PrivateProgramFolder() {
  const std::string folder = MakeTempFolder("qmsimcardlantern");
  if (folder.empty()) return folder;
  const std::string tool = QM_SIMCARD_TOOL;
  const std::string from = tool.substr(0, tool.rfind('/') + 1);
  for (const char* name : {"qm_simcard", "libQm4400ruzplay.so", "libJqQm1k1.so", "libJqQm1k2.so"}) {
    const std::string source = from + name, target = folder + "/" + name;
    if (link(source.c_str(), target.c_str()) != 0 &&
        std::system(("cp -p '" + source + "' '" + target + "'").c_str()) != 0) {
      RemoveTree(folder);
      return std::string();
    }
  }
  return folder;
}

// A run-length background picture of the output size whose pixels claim 31
// bytes each: a depth the reader does not decode, so the card opens with a
// transparent background and plays.
TEST_F(PlayCommand, ABackgroundPictureOfAnUndecodedDepthDoesNotStopTheCardOpening) {
  const std::string folder = PrivateProgramFolder();
  ASSERT_FALSE(folder.empty());
  std::vector<uint8_t> file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD0, 0x02, 0x40, 0x02, 248, 0x20};
  for (int packet = 0; packet < 720 * 576 / 128; ++packet) {
    file.push_back(0xFF);  // a run of 128
    file.insert(file.end(), 31, 0x7F);
  }
  std::ofstream(folder + "/lantern.tga", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  Child run({folder + "/qm_simcard", "play", "0", clip_, "--seconds", "1"});
  const int status = run.Wait(60000);
  RemoveTree(folder);
  ASSERT_EQ(status, 0) << run.Errors();
  const Summary s = FindSummary(run.Output());
  EXPECT_TRUE(s.found) << run.Output();
  EXPECT_GT(s.displayed, 0u);
  EXPECT_TRUE(ChannelsClosed());
}

}  // namespace
}  // namespace qmplay_test
