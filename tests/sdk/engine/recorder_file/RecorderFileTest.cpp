// The recorder's FFmpeg mode on an owner of the simulated card, in PAL and in
// NTSC: the output stream is recorded into a program-stream file by the
// library's encoder while the test moves the card's manual clock frame by
// frame; the file length the recorder reports is compared with what ffprobe
// reads from the file. A stop of the type that does not record closes the
// file all the same and ends the feed of both types, so that the write
// threads never wait for a recorder no one drains. In the record-graph mode
// the graph's push sources drain the queues for as long as the recording
// runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/WaitFor.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("recorderfile");

using qmcard::FrameRing;
constexpr int kCard = 0;

struct Standard {
  const char* name;
  int videoMode;  // 1 PAL, 0 NTSC
  double fps;
  int width, height;
};

void PrintTo(const Standard& s, std::ostream* os) { *os << s.name; }

// Where a time code's frame begins, in seconds.
double Seconds(const MediaTimeCode& t, double fps) {
  return t.nHours * 3600.0 + t.nMinutes * 60.0 + t.nSeconds + t.nFrames / fps;
}

// A duration as a time code of the rate, truncated to the frame it is in.
MediaTimeCode TimeCodeOf(double seconds, double fps) {
  const long whole = static_cast<long>(seconds + 1e-9);
  return MediaTimeCode{static_cast<int32_t>(whole / 3600), static_cast<int32_t>(whole / 60 % 60),
                       static_cast<int32_t>(whole % 60), static_cast<int32_t>((seconds - whole) * fps + 1e-6)};
}

class RecorderFileTest : public ::testing::TestWithParam<Standard> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, base_, GetParam().videoMode));
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    opened_ = true;
    ASSERT_TRUE(qmtest::WaitFor([] { return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances >= 1; }));
    ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCapturedStreamPlayback(kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_DisableMediaFilePlayback(kCard), 1);
    Step(12, 100);  // the first frames fill the card's ring
    path_ = "/tmp/qm_recorder_file_" + std::to_string(getpid()) + "_" + GetParam().name + ".mpg";
  }
  void TearDown() override {
    if (opened_) EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    qmcard::RemoveAll();
    if (!path_.empty()) unlink(path_.c_str());
  }
  // Moves the card clock by whole frames of the standard; after each the
  // video write thread has written its next frame (or the wait has passed).
  void Step(int frames, int waitMs = 2000) {
    for (int i = 0; i < frames; ++i) {
      const uint64_t video = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
      ++frame_;
      // Card ticks of 10 us: 4000 a PAL frame, 3336 2/3 an NTSC frame.
      const uint64_t ticks = GetParam().videoMode == 0 ? (frame_ * 10010 + 2) / 3 : frame_ * 4000;
      qmcard::SetManualTime(kCard, base_ + ticks);
      qmtest::WaitFor([&] { return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances > video; },
                      waitMs);
    }
  }
  MediaTimeCode Length() {
    MediaTimeCode length{-1, -1, -1, -1};
    EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(1, 0, nullptr, &length, kCard), 1);
    return length;
  }

  // What ffprobe reads of the file's video stream.
  struct Probe {
    double duration = -1;
    long pictures = -1;
    std::string rate;
    int width = 0, height = 0;
    std::string text;
  };
  Probe ProbeFile() const {
    Probe p;
    p.text = qmtest::CommandOutput(
        "ffprobe -v error -select_streams v -count_packets -show_entries "
        "stream=duration,nb_read_packets,width,height,r_frame_rate -of default=noprint_wrappers=1 '" + path_ + "'");
    std::istringstream lines(p.text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("duration=", 0) == 0 && line != "duration=N/A") p.duration = std::stod(line.substr(9));
      if (line.rfind("nb_read_packets=", 0) == 0) p.pictures = std::stol(line.substr(16));
      if (line.rfind("r_frame_rate=", 0) == 0) p.rate = line.substr(13);
      if (line.rfind("width=", 0) == 0) p.width = std::stoi(line.substr(6));
      if (line.rfind("height=", 0) == 0) p.height = std::stoi(line.substr(7));
    }
    return p;
  }
  long long FileBytes() const {
    struct stat st;
    return stat(path_.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }
  static size_t LogCount(const std::string& what) {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    const std::string text = s.str();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  const uint64_t base_ = 1000000;
  uint64_t frame_ = 0;
  bool opened_ = false;
  std::string path_;
};

// Right after the stop the reported length is the file's: ffprobe's duration
// as a time code of the card's rate lies within one frame of it, and the
// pictures of the file at that rate are the reported time (truncated to its
// frame). Neither the frames still queued for the encoder at the stop nor the
// lead of the frames' stamps count.
TEST_P(RecorderFileTest, TheLengthAfterTheStopIsWhatTheFileHolds) {
  const Standard& s = GetParam();
  const RecorderSettings settings{1, 4000, 0, 1, {0, 0, 0}};
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderConfig(1, 0, 0, &settings, kCard), 1);
  const std::wstring name(path_.begin(), path_.end());
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, name.c_str(), kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, name.c_str(), kCard), 1);
  // Two seconds of the output stream at least, however fast the encoder is.
  for (int i = 0; i < 2000 && Length().nSeconds < 2; ++i) Step(1);
  Step(5);
  ASSERT_GE(Length().nSeconds, 2) << "the encoder wrote two seconds";
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(2, 0, name.c_str(), kCard), 1);
  const MediaTimeCode length = Length();
  EXPECT_EQ(length.nHours, 0);
  EXPECT_EQ(length.nMinutes, 0);
  EXPECT_GE(length.nFrames, 0);
  EXPECT_LT(length.nFrames, s.videoMode == 0 ? 30 : 25);

  const Probe probe = ProbeFile();
  const double probed = probe.duration;
  const long pictures = probe.pictures;
  ASSERT_GT(probed, 0) << probe.text;
  EXPECT_EQ(probe.rate, s.videoMode == 0 ? "30000/1001" : "25/1") << "the file plays at the card's rate";
  EXPECT_EQ(probe.width, s.width);
  EXPECT_EQ(probe.height, s.height);
  const double reported = Seconds(length, s.fps);
  const double frame = 1.0 / s.fps;
  EXPECT_NEAR(reported, Seconds(TimeCodeOf(probed, s.fps), s.fps), frame + 0.001)
      << length.nSeconds << "." << length.nFrames << " against " << probed << " s";
  const double held = static_cast<double>(pictures) / s.fps;
  EXPECT_LE(reported, held + 0.0005) << pictures << " pictures";
  EXPECT_GT(reported, held - frame) << pictures << " pictures";
}

// The file takes one type at a time: a stop of the other type closes it as a
// stop of the recorded type does, and ends the feed of both types. The type
// that went on being fed filled the recorder's queues, which no one drained
// once the encoder had stopped, and from then on the write threads waited
// 41 ms for a free frame on every frame (a line "... no VideoFreeBuffer!!"
// each time) and lost output frames under the running clock.
TEST_P(RecorderFileTest, AStopOfTheOtherTypeClosesTheFileAndEndsTheFeedOfBoth) {
  const Standard& s = GetParam();
  CQm4400ruzplayMainFunc* engine = qm::api::FindCard(kCard)->m_pMainFunc;
  ASSERT_NE(engine, nullptr);
  const std::vector<uint64_t> frameTicks =
      s.videoMode == 0 ? std::vector<uint64_t>{3336, 3337} : std::vector<uint64_t>{4000};
  struct Case {
    uint32_t recorded, stopped;
  } cases[] = {{2, 1}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.recorded) + " recorded, type " + std::to_string(c.stopped) + " stopped");
    // The captured frames reach the recorder while the captured stream plays.
    if (c.recorded == 1) ASSERT_EQ(Norvane_Qm4400ruzplay_EnableCapturedStreamPlayback(kCard), 1);
    const RecorderSettings settings{1, 4000, 0, 1, {0, 0, 0}};
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderConfig(1, 0, 0, &settings, kCard), 1);
    const std::wstring name(path_.begin(), path_.end());
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, name.c_str(), kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(c.recorded, 0, name.c_str(), kCard), 1);
    for (int i = 0; i < 600 && Length().nSeconds < 1; ++i) Step(1);
    ASSERT_GE(Length().nSeconds, 1) << "the encoder wrote a second";
    const size_t videoStalls = LogCount("no VideoFreeBuffer!!");
    const size_t audioStalls = LogCount("no AudioFreeBuffer!!");

    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(c.stopped, 0, name.c_str(), kCard), 1);
    EnterCriticalSection(&engine->m_csRender);
    const std::vector<int> flags{engine->m_bRecordInputVideo, engine->m_bRecordInputAudio,
                                 engine->m_bRecordOutputVideo, engine->m_bRecordOutputAudio};
    LeaveCriticalSection(&engine->m_csRender);
    EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 0})) << "neither type is fed";
    const long long closed = FileBytes();
    ASSERT_GT(closed, 0);

    // More frames than the recorder's pool holds.
    Step(CPlayCardMainFunc::kRecorderFrames + 16);
    EXPECT_EQ(engine->m_qRecorderVideoReady.GetCount(), 0);
    EXPECT_EQ(engine->m_qRecorderAudioReady.GetCount(), 0);
    EXPECT_EQ(LogCount("no VideoFreeBuffer!!"), videoStalls) << "the video write thread waited for the recorder";
    EXPECT_EQ(LogCount("no AudioFreeBuffer!!"), audioStalls) << "the audio write thread waited for the recorder";
    // The card showed a new frame at every frame of the clock.
    const auto records = qmcard::FrameRecords(kCard, FrameRing::kVideoPlayback);
    ASSERT_GE(records.size(), 33u);
    for (size_t i = records.size() - 32; i < records.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(records[i].sequence));
      EXPECT_EQ(records[i].sequence - records[i - 1].sequence, 1u);
      const uint64_t shown = records[i].cardTime - records[i - 1].cardTime;
      const uint64_t written = records[i].frameTime - records[i - 1].frameTime;
      EXPECT_NE(std::find(frameTicks.begin(), frameTicks.end(), shown), frameTicks.end()) << shown;
      EXPECT_NE(std::find(frameTicks.begin(), frameTicks.end(), written), frameTicks.end()) << written;
    }

    EXPECT_EQ(FileBytes(), closed) << "the file was closed at the stop";
    const Probe probe = ProbeFile();
    EXPECT_GT(probe.duration, 0.9) << probe.text;
    EXPECT_GE(probe.pictures, static_cast<long>(s.fps * 0.9)) << probe.text;
    EXPECT_EQ(probe.width, s.width);
    EXPECT_EQ(probe.height, s.height);
    EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStop(c.recorded, 0, name.c_str(), kCard), 0) << "nothing is left to stop";
    unlink(path_.c_str());
    ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCapturedStreamPlayback(kCard), 1);
  }
}

// The record-graph mode, of each type: the graph's push sources drain the
// recorder's queues for longer than the queues' pool lasts. The test moves
// the clock only while the graph keeps up (fewer than half the pool
// waiting), so that a loaded machine slows the test and not the graph;
// without a consumer the queues fill within the pool's 64 frames and the
// write threads stall. No stall line is written, the card shows and writes a
// new frame at every frame of the clock, and the graph's file holds the
// pictures and the sound at the size the settings name.
TEST_P(RecorderFileTest, TheRecordGraphTakesTheQueuedFramesForLongerThanThePoolLasts) {
  const Standard& s = GetParam();
  CQm4400ruzplayMainFunc* engine = qm::api::FindCard(kCard)->m_pMainFunc;
  ASSERT_NE(engine, nullptr);
  char folder[] = "/tmp/qm_recorder_graph_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("QM_PROFILE_FOLDER", folder, 1);  // the graph's profile file
  const std::string asf = std::string(folder) + "/record.wmv";
  const std::string profile = std::string(folder) + "/Card_" + std::to_string(kCard) + ".prx";
  struct Cleanup {
    const std::string& asf;
    const std::string& profile;
    const char* folder;
    ~Cleanup() {
      unlink(asf.c_str());
      unlink(profile.c_str());
      rmdir(folder);
      unsetenv("QM_PROFILE_FOLDER");
    }
  } cleanup{asf, profile, folder};
  const std::vector<uint64_t> frameTicks =
      s.videoMode == 0 ? std::vector<uint64_t>{3336, 3337} : std::vector<uint64_t>{4000};
  const auto behind = [&] {
    return std::max(engine->m_qRecorderVideoReady.GetCount(), engine->m_qRecorderAudioReady.GetCount());
  };
  for (const uint32_t type : {2u, 1u}) {
    SCOPED_TRACE("type " + std::to_string(type));
    // The captured frames reach the recorder while the captured stream plays.
    if (type == 1) {
      ASSERT_EQ(Norvane_Qm4400ruzplay_EnableCapturedStreamPlayback(kCard), 1);
    }
    // Word 16 the quality (0: constant bit rate), word 20 the height, word 24 the width.
    const RecorderSettings settings{3, 2000, 0, 1, {0, 288, 360}};
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderConfig(1, 0, 0, &settings, kCard), 1);
    const std::wstring name(asf.begin(), asf.end());
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, name.c_str(), kCard), 1);
    const size_t videoStalls = LogCount("no VideoFreeBuffer!!");
    const size_t audioStalls = LogCount("no AudioFreeBuffer!!");
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(type, 0, name.c_str(), kCard), 1);

    const int frames = 3 * CPlayCardMainFunc::kRecorderFrames;
    int stepped = 0;
    for (; stepped < frames; ++stepped) {
      if (!qmtest::WaitFor([&] { return behind() < CPlayCardMainFunc::kRecorderFrames / 2; }, 20000)) break;
      Step(1);
    }
    EXPECT_EQ(stepped, frames) << "the record graph did not take the queued frames: " << behind() << " wait";
    EXPECT_EQ(LogCount("no VideoFreeBuffer!!"), videoStalls) << "the video write thread waited for the recorder";
    EXPECT_EQ(LogCount("no AudioFreeBuffer!!"), audioStalls) << "the audio write thread waited for the recorder";
    const auto records = qmcard::FrameRecords(kCard, FrameRing::kVideoPlayback);
    const size_t span = std::min<size_t>(records.size() - 1, static_cast<size_t>(stepped));
    ASSERT_GE(span, 32u);
    for (size_t i = records.size() - span; i < records.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(records[i].sequence));
      EXPECT_EQ(records[i].sequence - records[i - 1].sequence, 1u);
      const uint64_t shown = records[i].cardTime - records[i - 1].cardTime;
      const uint64_t written = records[i].frameTime - records[i - 1].frameTime;
      EXPECT_NE(std::find(frameTicks.begin(), frameTicks.end(), shown), frameTicks.end()) << shown;
      EXPECT_NE(std::find(frameTicks.begin(), frameTicks.end(), written), frameTicks.end()) << written;
    }
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(type, 0, name.c_str(), kCard), 1);

    const std::string text = qmtest::CommandOutput(
        "ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets,width,height "
        "-of default=noprint_wrappers=1 '" + asf + "'");
    long pictures = -1, sounds = -1;
    int width = 0, height = 0;
    std::string kind;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const auto value = [&](size_t at) { return std::strtol(line.c_str() + at, nullptr, 10); };
      if (line.rfind("codec_type=", 0) == 0) kind = line.substr(11);
      if (line.rfind("nb_read_packets=", 0) == 0) (kind == "video" ? pictures : sounds) = value(16);
      if (kind == "video" && line.rfind("width=", 0) == 0) width = static_cast<int>(value(6));
      if (kind == "video" && line.rfind("height=", 0) == 0) height = static_cast<int>(value(7));
    }
    // Every picture but those still waiting at the stop, which the stop drops.
    EXPECT_GE(pictures, stepped - CPlayCardMainFunc::kRecorderFrames / 2 - 8) << text;
    EXPECT_GT(sounds, stepped / 2) << text;
    EXPECT_EQ(width, 360) << text;
    EXPECT_EQ(height, 288) << text;
    unlink(asf.c_str());
    if (type == 1) {
      ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCapturedStreamPlayback(kCard), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Standards, RecorderFileTest,
                         ::testing::Values(Standard{"pal", 1, 25.0, 720, 576},
                                           Standard{"ntsc", 0, 30000.0 / 1001, 720, 480}),
                         [](const ::testing::TestParamInfo<Standard>& i) { return std::string(i.param.name); });

}  // namespace
