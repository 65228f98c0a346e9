// The media-file player's record operations on a fake recorder feed (a fixed
// number of numbered frames and tone blocks): the files each mode writes, read
// back with ffprobe; the refusals of a graph in the wrong state; the record
// close of CloseAll.
#include <memory>

#include "platform/dshow/Testing.h"
#include "sdk/media/MediaFilePlayer.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/dshow/ff/record/RecordFeedFake.h"
#include "tests/sdk/media/filtergraph_record/RecordTestUtil.h"

namespace record_test {
namespace {

using qmdshow_test::FakeRecorderFeed;

// Counts video frames and sound blocks alike. At 0.04 s a frame, 50 frames make the 2 s the mode
// test expects of each file.
constexpr int kFrames = 50;  // 2 s

// Gives each test a fresh player over the fake feed. The feed keeps its size and counters in
// static members, so it is installed before the player exists and removed after it is gone.
class RecordPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TempFolder();
    FakeRecorderFeed::width = 720;
    FakeRecorderFeed::height = 576;
    FakeRecorderFeed::Install(kFrames);
    player_ = std::make_unique<CMediaFilePlayer>();
    ASSERT_EQ(player_->Initialize(0, 4096), 1);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so the player may be null.
    if (player_) player_->CloseAll();
    player_.reset();
    FakeRecorderFeed::Remove();
    // The count comes last because the player and its graphs hold such objects until they are
    // destroyed. Counted earlier, live objects would look like leaks.
    EXPECT_EQ(qmdshow::testing::ObjectCount(), 0) << "objects of the base classes left alive";
  }
  // Runs the built graph of channel 0 until the feed has given every frame
  // and both sources asked once more, then stops it.
  void RecordAll() {
    // A failed ASSERT leaves only this helper. The calling test goes on and then fails on the file
    // it probes.
    ASSERT_EQ(player_->StartRecordGraph(0), 1);
    EXPECT_EQ(player_->StartRecordGraph(0), 0) << "running, not stopped";
    // Waits for two things: all 50 items given, and a call count above 50, so each source has
    // asked a 51st time and found the feed at its end. Stopping on the given count alone could cut
    // off the end of the recording.
    EXPECT_TRUE(qmtest::WaitFor([] {
      return FakeRecorderFeed::videoGiven >= kFrames && FakeRecorderFeed::audioGiven >= kFrames &&
             FakeRecorderFeed::videoCalls > kFrames && FakeRecorderFeed::audioCalls > kFrames;
    }, 20000));
    EXPECT_EQ(player_->StopRecordGraph(0), 1);
    EXPECT_EQ(player_->StopRecordGraph(0), 0) << "no longer built";
  }
  std::unique_ptr<CMediaFilePlayer> player_;
};

struct ModeCase {
  int mode;
  const char* file;
  const char* format;  // ffprobe's format name
  const char* video;   // codec names
  const char* audio;
};
// Found by GoogleTest through the argument's namespace. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class RecordModeTest : public RecordPlayerTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RecordModeTest, EachModeWritesAFileWithVideoAndSound) {
  const ModeCase c = GetParam();
  const std::string file = TempFile(c.file);
  // A file left by an earlier run could otherwise pass the checks even if this run wrote nothing.
  unlink(file.c_str());
  // Settings go in before the open, because a built graph refuses them, as the next checks show.
  ASSERT_EQ(player_->ConfigRecordGraph(4200000, 0, 720, 576, 0), 1);
  ASSERT_EQ(player_->OpenRecordGraph(Wide(file).c_str(), c.mode, 720, 576, 0), 1);
  EXPECT_EQ(player_->ConfigRecordGraph(4200000, 50, 720, 576, 0), 0) << "built";
  EXPECT_EQ(player_->OpenRecordGraph(Wide(file).c_str(), c.mode, 720, 576, 0), 0) << "already built";
  // The graph has been run and stopped by the time this returns, so ffprobe reads a file that is
  // no longer being written.
  RecordAll();
  const auto probe = Probe(file);
  EXPECT_EQ(probe.at("streams"), "2") << c.file;
  // The format is searched for as a part of ffprobe's text, which can list several names for one
  // container. A missing entry gives npos and fails the check, where a bare at() would throw.
  EXPECT_NE(probe.count("format.format_name") ? probe.at("format.format_name").find(c.format) : std::string::npos,
            std::string::npos);
  EXPECT_EQ(probe.count("video.codec_name") ? probe.at("video.codec_name") : "", c.video);
  EXPECT_EQ(probe.count("audio.codec_name") ? probe.at("audio.codec_name") : "", c.audio);
  EXPECT_EQ(probe.count("video.width") ? probe.at("video.width") : "", "720");
  EXPECT_EQ(probe.count("video.height") ? probe.at("video.height") : "", "576");
  const double seconds = probe.count("format.duration") ? std::atof(probe.at("format.duration").c_str()) : 0;
  // 50 * 0.04 = 2.0, so 1.7 s to 2.3 s passes. A missing duration counts as 0 and fails.
  EXPECT_NEAR(seconds, kFrames * 0.04, 0.3) << c.file;
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordModeTest,
                         ::testing::Values(ModeCase{1, "player.mpg", "mpeg", "mpeg2video", "mp2"},
                                           ModeCase{2, "player.avi", "avi", "rawvideo", "pcm_s16le"},
                                           ModeCase{3, "player.asf", "asf", "wmv2", "wmav2"}));

TEST_F(RecordPlayerTest, RefusalsOfTheRecordOperations) {
  const std::wstring file = Wide(TempFile("refusals.avi"));
  EXPECT_EQ(player_->OpenRecordGraph(L"", 2, 720, 576, 0), 0);
  EXPECT_TRUE(FilterNames(*player_->m_pRecordGraph0).empty()) << "an empty name touches nothing";
  // The channels are 0 and 1; these two values lie just outside on either side. ConfigRecordGraph
  // alone answers 1 for them, the other operations 0.
  for (int channel : {2, -1}) {
    EXPECT_EQ(player_->OpenRecordGraph(file.c_str(), 2, 720, 576, channel), 0);
    EXPECT_EQ(player_->ConfigRecordGraph(1, 2, 3, 4, channel), 1) << "no graph to configure";
    EXPECT_EQ(player_->StartRecordGraph(channel), 0);
    EXPECT_EQ(player_->StopRecordGraph(channel), 0);
    EXPECT_EQ(player_->CloseRecordGraph(channel), 0);
    EXPECT_EQ(player_->PauseRecordGraph(channel), 0);
    EXPECT_EQ(player_->ResumeRecordGraph(channel), 0);
  }
  // Not built: nothing to start, stop, pause, resume or format.
  const RecordStreamFormat format{3, 5000, 0, 1, {0, 0, 0}};
  EXPECT_EQ(player_->StartRecordGraph(0), 0);
  EXPECT_EQ(player_->StopRecordGraph(0), 0);
  EXPECT_EQ(player_->PauseRecordGraph(0), 0);
  EXPECT_EQ(player_->ResumeRecordGraph(0), 0);
  // The same format is accepted further down on a built channel, so the refusal here comes from
  // the graph's state and not from the format.
  EXPECT_EQ(player_->SetRecordStreamFormat(&format, 0, 0, 0), 0);

  // The settings reach the graph while it is not built, and stay once it is.
  EXPECT_EQ(player_->ConfigRecordGraph(3000000, 60, 640, 480, 1), 1);
  // The player keeps ownership. The pointer stays good through the stop, the record close and the
  // second open below.
  CFilterGraph* graph = player_->m_pRecordGraph1;
  EXPECT_EQ(graph->m_nRecordBitRate, 3000000);
  EXPECT_EQ(graph->m_nRecordVbrQuality, 60);
  EXPECT_EQ(graph->m_nRecordWidth, 640);
  EXPECT_EQ(graph->m_nRecordHeight, 480);
  ASSERT_EQ(player_->OpenRecordGraph(file.c_str(), 2, 720, 576, 1), 1);
  // Refused as a whole: the bit rate read next is still 3000000 and not 1.
  EXPECT_EQ(player_->ConfigRecordGraph(1, 2, 3, 4, 1), 0);
  EXPECT_EQ(graph->m_nRecordBitRate, 3000000);
  EXPECT_EQ(player_->StopRecordGraph(1), 0) << "built but never started";
  // Accepted after the refused stop, so that stop left the graph built.
  EXPECT_EQ(player_->SetRecordStreamFormat(&format, 0, 0, 1), 1);
  EXPECT_EQ(player_->SetRecordStreamFormat(nullptr, 0, 0, 1), 0);

  // Pause and resume of a built graph.
  EXPECT_EQ(player_->PauseRecordGraph(1), 1);
  EXPECT_EQ(graph->IsPaused(), 1);
  EXPECT_EQ(player_->StartRecordGraph(1), 0) << "paused, not stopped";
  EXPECT_EQ(player_->ResumeRecordGraph(1), 1);
  EXPECT_EQ(graph->IsRunning(), 1);
  EXPECT_EQ(player_->StopRecordGraph(1), 1);
  EXPECT_EQ(graph->IsStopped(), 1);

  // The record close empties the graph; the channel builds again.
  EXPECT_EQ(player_->CloseRecordGraph(1), 1);
  EXPECT_TRUE(FilterNames(*graph).empty());
  // This last graph stays built when the test ends; TearDown closes it before the objects are
  // counted.
  EXPECT_EQ(player_->OpenRecordGraph(file.c_str(), 2, 720, 576, 1), 1);
}

// One graph is built but idle and the other is running, so CloseAll has to cope with both states.
TEST_F(RecordPlayerTest, CloseAllClosesBothRecordGraphs) {
  ASSERT_EQ(player_->OpenRecordGraph(Wide(TempFile("all0.avi")).c_str(), 2, 720, 576, 0), 1);
  ASSERT_EQ(player_->OpenRecordGraph(Wide(TempFile("all1.asf")).c_str(), 3, 720, 576, 1), 1);
  ASSERT_EQ(player_->StartRecordGraph(1), 1);
  EXPECT_EQ(player_->CloseAll(), 1);
  // The graph objects outlive CloseAll, which empties them but does not delete them.
  for (CFilterGraph* graph : {player_->m_pRecordGraph0, player_->m_pRecordGraph1}) {
    EXPECT_TRUE(FilterNames(*graph).empty());
    EXPECT_EQ(graph->m_bRecordGraphBuilt, 0);
    EXPECT_EQ(graph->IsStopped(), 1);
  }
  EXPECT_EQ(player_->StartRecordGraph(1), 0);
}

}  // namespace
}  // namespace record_test
