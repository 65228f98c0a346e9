// Program recordings of an owner of the simulated card: a stream of twelve
// programs written by ffmpeg, played in a loop by the card's ASI input, is
// read whole by the application while record tasks (RecorderStart type 3)
// write single programs of it as program streams, checked with ffprobe and
// ffmpeg; closing the card while tasks run ends them with whole files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/win/Kernel.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/ts/TsTypes.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/common/ProgramStreamFiles.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("recordercard");

constexpr int kCard = 0;
constexpr int kPrograms = 12;
constexpr uint32_t kFirstService = 101;
constexpr uint32_t kProgramRecorder = 3;
constexpr uint32_t kBitsPerSecond = 8000000;

std::string TempPath(const std::string& tag) {
  return "/tmp/qm_recorder_card_" + std::to_string(getpid()) + "_" + tag;
}

// Twelve programs (service ids 101 to 112), each MPEG-2 video and MPEG-1
// Layer II audio, one second, with counters that run on across the loop.
const std::vector<uint8_t>& TwelvePrograms() {
  static const std::vector<uint8_t> stream = [] {
    const std::string path = TempPath("in.ts");
    std::string maps, programs;
    for (int i = 0; i < kPrograms; ++i) {
      maps += " -map 0:v -map 1:a";
      programs += " -program program_num=" + std::to_string(kFirstService + i) + ":title=P" + std::to_string(i) +
                  ":st=" + std::to_string(2 * i) + ":st=" + std::to_string(2 * i + 1);
    }
    qmtest::CommandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi "
        "-i sine=frequency=1000:sample_rate=48000 -t 1" + maps +
        " -c:v mpeg2video -g 12 -b:v 100k -c:a mp2 -b:a 64k" + programs + " -f mpegts '" + path + "' 2>&1");
    std::vector<uint8_t> bytes = demuxtest::ReadFile(path);
    unlink(path.c_str());
    if (bytes.size() % 188) bytes.clear();
    return demuxtest::LoopConsistent(bytes, true);
  }();
  return stream;
}

// The PIDs of a service as ffprobe lists them (video, audio).
std::pair<int, int> ProbedPids(const std::vector<uint8_t>& ts, uint32_t service) {
  const std::string path = TempPath("probe.ts");
  {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(ts.data(), 1, ts.size(), f);
    fclose(f);
  }
  const std::string out = qmtest::CommandOutput(
      "ffprobe -v error -show_entries program=program_num:stream=id,codec_type -of flat '" + path + "'");
  unlink(path.c_str());
  // programs.program.P.program_num=N, programs.program.P.streams.stream.S.{codec_type,id}="..."
  std::pair<int, int> pids{0, 0};
  int program = -1, current = -1, number = 0, stream = -1, lastStream = -1;
  char key[64] = {}, value[64] = {};
  std::string type;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (sscanf(line.c_str(), "programs.program.%d.program_num=%d", &current, &number) == 2) {
      if (static_cast<uint32_t>(number) == service) program = current;
    } else if (sscanf(line.c_str(), "programs.program.%d.streams.stream.%d.%63[^=]=\"%63[^\"]", &current, &stream, key,
                      value) == 4 &&
               current == program) {
      if (stream != lastStream) type.clear(), lastStream = stream;
      if (!strcmp(key, "codec_type")) type = value;
      if (!strcmp(key, "id")) (type == "video" ? pids.first : pids.second) = std::stoi(value, nullptr, 16);
    }
  }
  return pids;
}

class RecorderCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TwelvePrograms().empty());
    ASSERT_LE(TwelvePrograms().size() / 188, 4096u);
    baseThreads_ = qmtest::QuietThreadCount();
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, TwelvePrograms(), 188, kBitsPerSecond));
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    opened_ = true;
    ProgramInformation info{};
    uint32_t state = 0;
    ASSERT_TRUE(qmtest::WaitFor([&] {
      Step();
      return Norvane_Qm4400ruzplay_TsCaptureGetProgramInformation(&info, &state, kCard) == 1 &&
             info.dwProgramCount == static_cast<DWORD>(kPrograms);
    }, 20000)) << "state " << state << ", " << info.dwProgramCount << " programs";
  }
  void TearDown() override {
    if (opened_) Norvane_Qm4400ruzplay_CloseCard(kCard);
    qmcard::RemoveAll();
    if (!getenv("QM_KEEP_RECORDINGS"))
    for (const std::string& p : paths_) unlink(p.c_str());
  }
  // The card plays on by 20 ms; the application reads what waits.
  void Step() {
    ticks_ += 2000;
    qmcard::SetManualTime(kCard, ticks_);
    uint32_t n = 0;
    Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&n, kCard);
    if (n > packets_.size() / 188) n = static_cast<uint32_t>(packets_.size() / 188);
    if (n && Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(packets_.data(), n, kCard) == 1) read_ += n;
  }
  // Plays and reads until the application has read `loops` more passes of the source.
  void PlayLoops(double loops) {
    const uint64_t until = read_ + static_cast<uint64_t>(loops * static_cast<double>(TwelvePrograms().size() / 188));
    ASSERT_TRUE(qmtest::WaitFor([&] {
      Step();
      return read_ >= until;
    }, 60000)) << read_ << " of " << until << " packets read";
  }
  std::wstring File(int i) {
    paths_.push_back(TempPath("service" + std::to_string(kFirstService + i) + ".mpg"));
    names_.push_back(qmwin::FromUtf8(paths_.back()));
    return names_.back();
  }

  uint64_t ticks_ = 1000000;
  bool opened_ = false;
  int baseThreads_ = 0;
  uint64_t read_ = 0;
  std::vector<uint8_t> packets_ = std::vector<uint8_t>(3240 * 188);
  std::vector<std::string> paths_;
  std::vector<std::wstring> names_;
};

// The recorded video is a run of the program's own video elementary stream
// (as it repeats with the loop), beginning at a sequence or group header.
void ExpectProgramVideo(const std::vector<uint8_t>& file, int videoPid) {
  std::vector<uint8_t> looped;
  for (int i = 0; i < 16; ++i) looped.insert(looped.end(), TwelvePrograms().begin(), TwelvePrograms().end());
  const std::vector<uint8_t> es = pstest::ElementaryOf(looped, videoPid).bytes;
  std::vector<uint8_t> recorded;
  for (const pstest::PsPes& e : pstest::PackPes(file))
    if (e.streamId == 0xE0) recorded.insert(recorded.end(), e.payload.begin(), e.payload.end());
  ASSERT_GT(recorded.size(), 1000u);
  ASSERT_LT(recorded.size(), es.size() / 2) << "the test records fewer passes than it compares with";
  EXPECT_EQ(pstest::FirstSequenceOrGop(recorded), 0u);
  EXPECT_NE(std::search(es.begin(), es.end(), recorded.begin(), recorded.end()), es.end())
      << "the recorded video is not the program's";
}

TEST_F(RecorderCardTest, ARecordTaskWritesItsProgramWhileTheApplicationReadsTheStream) {
  const int program = 4;
  const uint32_t service = kFirstService + program;
  const std::wstring name = File(program);
  const std::pair<int, int> pids = ProbedPids(TwelvePrograms(), service);
  ASSERT_NE(pids.first, 0);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(kProgramRecorder, service, name.c_str(), kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStart(kProgramRecorder, service, name.c_str(), kCard), 0)
      << "that service is recorded";
  const uint64_t before = read_;
  PlayLoops(2.5);
  // The recorded time as a whole time code of the program's 25 frames/s.
  MediaTimeCode length{-1, -1, -1, -1};
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(kProgramRecorder, service, name.c_str(), &length, kCard),
            1);
  EXPECT_EQ(length.nHours, 0);
  EXPECT_EQ(length.nMinutes, 0);
  EXPECT_GE(length.nSeconds, 1) << "two and a half loops of one second";
  EXPECT_GE(length.nFrames, 0);
  EXPECT_LT(length.nFrames, 25);
  uint32_t status = 99;
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetTsTransformStatus(kProgramRecorder, service, name.c_str(), &status, kCard),
            1);
  EXPECT_EQ(status, 0u) << "no continuity error";
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(kProgramRecorder, service, name.c_str(), kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStop(kProgramRecorder, service, name.c_str(), kCard), 0) << "stopped";
  EXPECT_GE(read_ - before, 2 * TwelvePrograms().size() / 188) << "the application read the whole stream on";

  const std::vector<uint8_t> file = demuxtest::ReadFile(paths_[0]);
  ASSERT_EQ(pstest::PackLayoutFault(file), "");
  EXPECT_EQ(pstest::ProbeCodecSet(paths_[0]), "mp2\nmpeg2video\n");
  EXPECT_EQ(pstest::DecodeErrors(paths_[0]), "");
  ExpectProgramVideo(file, pids.first);
  // The file holds at least the pictures reported (the task may have written more before its stop).
  const long pictures = std::stol("0" + qmtest::CommandOutput("ffprobe -v error -select_streams v -count_packets "
                                                              "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                                              paths_[0] + "'"));
  EXPECT_GE(pictures, (length.nSeconds * 25L + length.nFrames)) << length.nSeconds << "." << length.nFrames;
}

// TsCaptureDisable ends every record task: the status of a service still
// listed as recorded is then a failure with a log line, the caller's value
// left as it was, until RecorderStop frees the service.
TEST_F(RecorderCardTest, TheStatusOfATaskThatTsCaptureDisableEndedIsAFailure) {
  const uint32_t service = kFirstService + 2;
  const std::wstring name = File(2);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(kProgramRecorder, service, name.c_str(), kCard), 1);
  PlayLoops(0.5);
  uint32_t status = 0xA5A5A5A5u;
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderGetTsTransformStatus(kProgramRecorder, service, name.c_str(), &status, kCard),
            1);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsCaptureDisable(kCard), 1);
  status = 0xA5A5A5A5u;
  EXPECT_TRUE(qmtest::WaitFor([&] {
    return Norvane_Qm4400ruzplay_RecorderGetTsTransformStatus(kProgramRecorder, service, name.c_str(), &status,
                                                              kCard) == 0;
  })) << "the ended task still reads as recording";
  EXPECT_EQ(status, 0xA5A5A5A5u) << "nothing written";
  std::ifstream log(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("RecorderGetTsTransformStatus: card 0, service " + std::to_string(service) +
                            " has no record task (the input ended it)"),
            std::string::npos);
  Norvane_Qm4400ruzplay_RecorderStop(kProgramRecorder, service, name.c_str(), kCard);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetTsTransformStatus(kProgramRecorder, service, name.c_str(), &status, kCard),
            0);
}

TEST_F(RecorderCardTest, TwelveTasksAtOnceEndWithTheCardsClose) {
  for (int i = 0; i < kPrograms; ++i) {
    const std::wstring name = File(i);
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(kProgramRecorder, kFirstService + i, name.c_str(), kCard), 1) << i;
  }
  PlayLoops(2.5);
  // The card closes while every task runs: each ends its file and is joined.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  opened_ = false;
  EXPECT_EQ(qmtest::SettledThreadCount(baseThreads_, 5000), baseThreads_) << "no thread is left";
  for (int i = 0; i < kPrograms; ++i) {
    SCOPED_TRACE("service " + std::to_string(kFirstService + i));
    const std::vector<uint8_t> file = demuxtest::ReadFile(paths_[i]);
    ASSERT_EQ(pstest::PackLayoutFault(file), "");
    EXPECT_EQ(pstest::ProbeCodecSet(paths_[i]), "mp2\nmpeg2video\n");
    EXPECT_EQ(pstest::DecodeErrors(paths_[i]), "");
    ExpectProgramVideo(file, ProbedPids(TwelvePrograms(), kFirstService + i).first);
  }
}

}  // namespace
