// The program recorder's tasks over a byte ring that the test fills: transport
// streams that ffmpeg writes at test time recorded as program streams and
// checked with the reference tools, hand-built streams for the pack rules
// (stuffing, padding, scrambling), the recorded time, the counts and logs, and
// twelve tasks of one engine at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/CirBuffer.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "sdk/ts/TsProgramRecorder.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/common/ProgramStreamFiles.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace {

constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;

std::string TempPath(const std::string& tag) {
  return "/tmp/qm_recorder_" + std::to_string(getpid()) + "_" + tag;
}

// A transport stream of ffmpeg's: 176x144 MPEG-2 video at 25 frames/s with
// the given audio codec, video on PID 0x100 and audio on 0x101.
std::vector<uint8_t> FfmpegStream(const std::string& audioCodec, const std::string& extra = "-t 2") {
  const std::string path = TempPath("in_" + audioCodec + ".ts");
  qmtest::CommandOutput(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi "
      "-i sine=frequency=1000:sample_rate=48000 " + extra +
      " -c:v mpeg2video -g 12 -bf 2 -b:v 500k -c:a " + audioCodec +
      " -b:a 128k -f mpegts '" + path + "' 2>&1");
  std::vector<uint8_t> bytes = demuxtest::ReadFile(path);
  unlink(path.c_str());
  return bytes.size() % 188 ? std::vector<uint8_t>() : bytes;
}

const std::vector<uint8_t>& Mp2Stream() {
  static const std::vector<uint8_t> s = FfmpegStream("mp2");
  return s;
}
const std::vector<uint8_t>& Ac3Stream() {
  static const std::vector<uint8_t> s = FfmpegStream("ac3");
  return s;
}

// A log file of the test's own.
struct TestLog {
  TestLog() { log.SetFileName(CString(("recorder_" + std::to_string(getpid())).c_str())); }
  ~TestLog() { unlink(qmwin::ToUtf8(log.GetFileName().GetString()).c_str()); }
  std::string Text() const { return demuxtestText(qmwin::ToUtf8(log.GetFileName().GetString())); }
  static std::string demuxtestText(const std::string& path) {
    const std::vector<uint8_t> b = demuxtest::ReadFile(path);
    return std::string(b.begin(), b.end());
  }
  CLogFile log;
};

struct Recording {
  std::vector<uint8_t> file;
  MediaTimeCode time{-1, -1, -1, -1};
  DWORD continuityErrors = 99, syncErrors = 99;
};

// Records the stream (packets of `length` bytes) with one task of a recorder
// of its own: the ring is filled as the task empties it; once the task has
// taken everything the queries are asked, then the task is stopped.
Recording Record(const std::vector<uint8_t>& stream, int length, int videoPid, int audioPid, int audioType,
                 const std::string& tag, CLogFile* log = nullptr) {
  Recording r;
  const std::string path = TempPath(tag + ".mpg");
  const std::wstring name = qmwin::FromUtf8(path);
  RecordTaskRequest request{77, static_cast<uint32_t>(videoPid), static_cast<uint32_t>(audioPid),
                            static_cast<uint32_t>(audioType), name.c_str(), 0};
  CTsProgramRecorder recorder(length, log);
  CCirBuffer ring(static_cast<DWORD>(length) * 80000);
  EXPECT_EQ(recorder.StartTask(&request, 0, &ring, &recorder), 0);
  const size_t step = static_cast<size_t>(length) * 1000;
  for (size_t at = 0; at < stream.size();) {
    const DWORD n = static_cast<DWORD>(std::min(step, stream.size() - at));
    if (ring.Write(&stream[at], n) == 0) {
      at += n;
    } else {
      usleep(200);
    }
  }
  EXPECT_TRUE(qmtest::WaitFor([&] { return recorder.GetByteCount(0) == stream.size(); }, 20000));
  recorder.GetRecordTime(77, &r.time);
  EXPECT_EQ(recorder.GetRecordStatus(77, &r.continuityErrors, &r.syncErrors), 1);
  EXPECT_EQ(recorder.StopTask(&request), 0);
  r.file = demuxtest::ReadFile(path);
  unlink(path.c_str());
  return r;
}

std::vector<uint8_t> Concat(const std::vector<pstest::PsPes>& pes, int streamId, size_t skip = 0) {
  std::vector<uint8_t> out;
  for (const pstest::PsPes& e : pes)
    if (e.streamId == streamId) out.insert(out.end(), e.payload.begin() + static_cast<long>(skip), e.payload.end());
  return out;
}

// ---- streams of the reference muxer ----

struct ProgramCase {
  const char* name;
  const std::vector<uint8_t>& (*stream)();
  int videoPid, audioPid, audioType;
  const char* codecs;  // ffprobe's stream list, sorted
  int audioStreamId;   // in the recording; 0 without audio
};

class RecordFfmpegStream : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(RecordFfmpegStream, PacksToolsAndElementaryStreamsHold) {
  const ProgramCase& c = GetParam();
  const std::vector<uint8_t>& in = c.stream();
  ASSERT_FALSE(in.empty());
  Recording r = Record(in, 188, c.videoPid, c.audioPid, c.audioType, c.name);
  EXPECT_EQ(r.continuityErrors, 0u);
  EXPECT_EQ(r.syncErrors, 0u);
  ASSERT_EQ(pstest::PackLayoutFault(r.file), "");
  ASSERT_GT(r.file.size(), 20 * pstest::kPack);

  const std::string out = TempPath(std::string(c.name) + "_check.mpg");
  {
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.file.data()), static_cast<std::streamsize>(r.file.size()));
  }
  EXPECT_EQ(pstest::ProbeCodecSet(out), c.codecs);
  EXPECT_EQ(pstest::DecodeErrors(out), "");
  const std::vector<pstest::PsPes> pes = pstest::PackPes(r.file);
  const std::vector<uint8_t> recordedVideo = c.videoPid ? pstest::ExtractVideo(out) : std::vector<uint8_t>();
  unlink(out.c_str());

  if (c.videoPid) {
    // From the first sequence or group header up to the last PES, which no
    // later unit start wrote.
    const pstest::TsElementary es = pstest::ElementaryOf(in, c.videoPid);
    const size_t from = pstest::FirstSequenceOrGop(es.bytes);
    ASSERT_NE(from, std::string::npos);
    ASSERT_GE(es.pesStarts.size(), 2u);
    const std::vector<uint8_t> want(es.bytes.begin() + static_cast<long>(from),
                                    es.bytes.begin() + static_cast<long>(es.pesStarts.back()));
    const std::string inPath = TempPath(std::string(c.name) + "_in.ts");
    {
      std::ofstream f(inPath, std::ios::binary);
      f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
    }
    const std::vector<uint8_t> inputVideo = pstest::ExtractVideo(inPath);
    unlink(inPath.c_str());
    ASSERT_GE(inputVideo.size(), es.pesStarts.back());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), inputVideo.begin() + static_cast<long>(from)))
        << "the reference extraction of the input is its PES payloads";
    EXPECT_EQ(recordedVideo.size(), want.size());
    EXPECT_TRUE(recordedVideo == want) << "the recorded video elementary stream differs";
    EXPECT_TRUE(Concat(pes, 0xE0) == want);
  } else {
    for (const pstest::PsPes& e : pes) EXPECT_NE(e.streamId, 0xE0) << "at " << e.at;
  }

  if (c.audioPid) {
    // The recorded audio is the input's from one PES start on, up to its last PES.
    const size_t privateHeader = c.audioStreamId == 0xBD ? 4 : 0;
    if (privateHeader)
      for (const pstest::PsPes& e : pes)
        if (e.streamId == 0xBD) {
          ASSERT_GE(e.payload.size(), 4u);
          EXPECT_EQ(std::vector<uint8_t>(e.payload.begin(), e.payload.begin() + 4),
                    (std::vector<uint8_t>{0x80, 0x01, 0x00, 0x02}))
              << "at " << e.at;
        }
    const std::vector<uint8_t> audio = Concat(pes, c.audioStreamId, privateHeader);
    ASSERT_FALSE(audio.empty());
    const pstest::TsElementary es = pstest::ElementaryOf(in, c.audioPid);
    bool found = false;
    for (size_t k = 0; k < es.pesStarts.size() && !found; ++k) {
      const size_t from = es.pesStarts[k];
      found = from + audio.size() == es.pesStarts.back() &&
              std::equal(audio.begin(), audio.end(), es.bytes.begin() + static_cast<long>(from));
    }
    EXPECT_TRUE(found) << "the recorded audio is no run of whole input PES up to the last one";
  } else {
    for (const pstest::PsPes& e : pes) EXPECT_TRUE(e.streamId == 0xE0 || e.streamId == 0xBE) << "at " << e.at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RecordFfmpegStream,
    ::testing::Values(ProgramCase{"mp2", &Mp2Stream, kVideoPid, kAudioPid, 3, "mp2\nmpeg2video\n", 0xC0},
                      ProgramCase{"ac3", &Ac3Stream, kVideoPid, kAudioPid, 0x81, "ac3\nmpeg2video\n", 0xBD},
                      // PID 0 stands for a missing stream: the PAT is not taken for it.
                      ProgramCase{"video_only", &Mp2Stream, kVideoPid, 0, 0, "mpeg2video\n", 0},
                      ProgramCase{"audio_only", &Mp2Stream, 0, kAudioPid, 3, "mp2\n", 0xC0},
                      ProgramCase{"ac3_audio_only", &Ac3Stream, 0, kAudioPid, 0x81, "ac3\n", 0xBD}),
    [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

TEST(ProgramRecorderTest, PacketsOf204BytesRecordTheSameFileAs188) {
  ASSERT_FALSE(Mp2Stream().empty());
  const Recording a = Record(Mp2Stream(), 188, kVideoPid, kAudioPid, 3, "len188");
  const Recording b = Record(demuxtest::WithPacketLength(Mp2Stream(), 204), 204, kVideoPid, kAudioPid, 3, "len204");
  ASSERT_EQ(pstest::PackLayoutFault(a.file), "");
  ASSERT_GT(a.file.size(), 20 * pstest::kPack);
  EXPECT_TRUE(a.file == b.file) << a.file.size() << " and " << b.file.size() << " bytes";
}

// ---- the recorded time ----

// A transport stream of ffmpeg's at the given frame rate: `frames` pictures of
// MPEG-2 video on PID 0x100 and, when asked, MPEG-1 Layer II audio on 0x101.
std::vector<uint8_t> RateStream(const std::string& rate, int frames, const std::string& size, bool audio) {
  const std::string path = TempPath("rate.ts");
  qmtest::CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=" + rate +
                        (audio ? " -f lavfi -i sine=frequency=1000:sample_rate=48000 -c:a mp2 -b:a 64k" : " -an") +
                        " -frames:v " + std::to_string(frames) +
                        " -t 100000 -c:v mpeg2video -g 15 -bf 2 -b:v 300k -f mpegts '" + path + "' 2>&1");
  std::vector<uint8_t> bytes = demuxtest::ReadFile(path);
  unlink(path.c_str());
  return bytes.size() % 188 ? std::vector<uint8_t>() : bytes;
}

// Where a time code's frame begins, in seconds.
double Seconds(const MediaTimeCode& t, double fps) {
  return t.nHours * 3600.0 + t.nMinutes * 60.0 + t.nSeconds + t.nFrames / fps;
}

// A duration as a time code: whole seconds, then the frames of the rate that
// begin within the last second.
MediaTimeCode TimeCodeOf(double seconds, double fps) {
  const long whole = static_cast<long>(seconds + 1e-9);
  return MediaTimeCode{static_cast<int32_t>(whole / 3600), static_cast<int32_t>(whole / 60 % 60),
                       static_cast<int32_t>(whole % 60), static_cast<int32_t>((seconds - whole) * fps + 1e-6)};
}

// What ffprobe reads of a program-stream file's video: its duration in
// seconds and its pictures.
struct ProbedVideo {
  double seconds = -1;
  long pictures = -1;
};
ProbedVideo ProbeVideo(const std::vector<uint8_t>& file, const std::string& tag) {
  const std::string path = TempPath(tag + "_probe.mpg");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  const std::string out = qmtest::CommandOutput(
      "ffprobe -v error -select_streams v -count_packets -show_entries stream=duration,nb_read_packets "
      "-of default=noprint_wrappers=1 '" + path + "'");
  unlink(path.c_str());
  ProbedVideo v;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("duration=", 0) == 0 && line != "duration=N/A") v.seconds = std::stod(line.substr(9));
    if (line.rfind("nb_read_packets=", 0) == 0) v.pictures = std::stol(line.substr(16));
  }
  return v;
}

struct RateCase {
  const char* name;
  const char* rate;  // ffmpeg's frame rate
  double fps;
  int frames;
  const char* size;
  bool audio;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name << " (" << c.rate << " frames/s)"; }

class RecordedTime : public ::testing::TestWithParam<RateCase> {};

// The recorded time is the written pictures at the stream's own frame rate:
// it matches what ffprobe reads from the file within one picture, and its
// frames field counts the stream's own frames. The two-minute stream shows
// that nothing builds up (33 or 34 ms a picture would be over a second off).
TEST_P(RecordedTime, MatchesTheFileWithinOnePicture) {
  const RateCase& c = GetParam();
  const std::vector<uint8_t> in = RateStream(c.rate, c.frames, c.size, c.audio);
  ASSERT_FALSE(in.empty());
  const Recording r = Record(in, 188, kVideoPid, c.audio ? kAudioPid : 0, 3, std::string("time_") + c.name);
  ASSERT_EQ(pstest::PackLayoutFault(r.file), "");
  const ProbedVideo probed = ProbeVideo(r.file, c.name);
  ASSERT_GT(probed.seconds, 0) << "ffprobe gives the video's duration";
  ASSERT_GT(probed.pictures, c.frames - 3L);
  EXPECT_GE(r.time.nFrames, 0);
  EXPECT_LT(r.time.nFrames, static_cast<int>(c.fps + 0.999)) << "frames of the stream's own rate";
  const double reported = Seconds(r.time, c.fps);
  const double frame = 1.0 / c.fps;
  // ffprobe's duration spans the pictures from the first to the last shown;
  // as a time code it lies within one frame of the reported one.
  EXPECT_NEAR(reported, Seconds(TimeCodeOf(probed.seconds, c.fps), c.fps), frame + 0.001)
      << r.time.nHours << ":" << r.time.nMinutes << ":" << r.time.nSeconds << "." << r.time.nFrames << " against "
      << probed.seconds << " s";
  // The time code is truncated to whole frames of the pictures written.
  const double held = static_cast<double>(probed.pictures) / c.fps;
  EXPECT_LE(reported, held + 0.0005);
  EXPECT_GT(reported, held - frame);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RecordedTime,
    ::testing::Values(RateCase{"pal", "25", 25.0, 250, "176x144", true},
                      RateCase{"ntsc", "30000/1001", 30000.0 / 1001, 300, "176x144", true},
                      RateCase{"film", "24000/1001", 24000.0 / 1001, 240, "176x144", false},
                      RateCase{"p24", "24", 24.0, 100, "176x144", false},
                      RateCase{"p5994", "60000/1001", 60000.0 / 1001, 300, "176x144", false},
                      RateCase{"ntsc_two_minutes", "30000/1001", 30000.0 / 1001, 3597, "32x32", false}),
    [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

// The time code of a PAL recording of 90.04 seconds: 1 minute, 30 seconds, 1 frame.
TEST(ProgramRecorderTest, APalRecordingOf2251PicturesIsOneMinuteThirtySecondsOneFrame) {
  const std::vector<uint8_t> in = RateStream("25", 2252, "32x32", false);
  ASSERT_FALSE(in.empty());
  // The last picture is never written: no unit start follows it.
  const Recording r = Record(in, 188, kVideoPid, 0, 0, "pal2251");
  EXPECT_EQ(ProbeVideo(r.file, "pal2251").pictures, 2251);
  EXPECT_EQ(r.time.nHours, 0);
  EXPECT_EQ(r.time.nMinutes, 1);
  EXPECT_EQ(r.time.nSeconds, 30);
  EXPECT_EQ(r.time.nFrames, 1);
}

// The card engine asks the demultiplexer, which asks its program engine: the
// whole time code comes back, not its hours alone.
TEST(ProgramRecorderTest, TheDemultiplexerGivesTheWholeRecordedTime) {
  std::vector<uint8_t> in = RateStream("30000/1001", 300, "176x144", true);
  ASSERT_FALSE(in.empty());
  const size_t chunkPackets = CTsProgramEngine::kChunkBytes / 188;
  while ((in.size() / 188) % chunkPackets) {
    const size_t at = in.size();
    in.resize(at + 188, 0xFF);
    in[at] = 0x47, in[at + 1] = 0x1F, in[at + 2] = 0xFF, in[at + 3] = 0x10;
  }
  CTsDemultiplexer d(nullptr, 1, 0, nullptr);
  ASSERT_EQ(d.Init(188, 0, 0, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  ASSERT_EQ(d.SetAnalyzeMode(1), 1);
  const std::string path = TempPath("demux_time.mpg");
  const std::wstring name = qmwin::FromUtf8(path);
  RecordTaskRequest request{121, kVideoPid, kAudioPid, 3, name.c_str(), 0};
  ASSERT_EQ(d.StartRecordTask(&request), 1);
  CTsProgramEngine* engine = d.m_pProgramEngine;
  const int slot = engine->GetRecorder()->FindTask(121);
  ASSERT_GE(slot, 0);
  for (size_t at = 0; at < in.size(); at += CTsProgramEngine::kChunkBytes) engine->DistributeChunk(&in[at]);
  EXPECT_TRUE(qmtest::WaitFor([&] { return engine->GetRecorder()->GetByteCount(slot) == in.size(); }, 20000));
  MediaTimeCode time{-1, -1, -1, -1};
  EXPECT_EQ(d.GetRecordTime(121, &time), 1);
  EXPECT_EQ(d.StopRecordTask(&request), 1);
  EXPECT_EQ(d.Stop(), 1);
  const std::vector<uint8_t> file = demuxtest::ReadFile(path);
  unlink(path.c_str());
  const ProbedVideo probed = ProbeVideo(file, "demux_time");
  ASSERT_GT(probed.seconds, 9.0);
  EXPECT_EQ(time.nHours, 0);
  EXPECT_EQ(time.nMinutes, 0);
  const double fps = 30000.0 / 1001;
  EXPECT_NEAR(Seconds(time, fps), Seconds(TimeCodeOf(probed.seconds, fps), fps), 1 / fps + 0.001)
      << time.nSeconds << "." << time.nFrames << " against " << probed.seconds << " s";
}

// ---- hand-built streams ----

// PES packets of one PID as transport packets: a unit start in the first,
// adaptation-field stuffing in the last.
void PutPes(std::vector<uint8_t>* ts, int pid, const std::vector<uint8_t>& pes, uint8_t* counter) {
  for (size_t at = 0; at < pes.size();) {
    uint8_t p[188];
    memset(p, 0xFF, sizeof p);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((at == 0 ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    const size_t left = pes.size() - at;
    size_t room = 184;
    if (left < 184) {
      // An adaptation field of 184 - left bytes in all.
      const size_t af = 184 - left;
      p[3] = static_cast<uint8_t>(0x30 | (*counter & 0x0F));
      p[4] = static_cast<uint8_t>(af - 1);
      if (af >= 2) p[5] = 0x00;
      room = left;
    } else {
      p[3] = static_cast<uint8_t>(0x10 | (*counter & 0x0F));
    }
    memcpy(p + 188 - room, &pes[at], room);
    at += room;
    ++*counter;
    ts->insert(ts->end(), p, p + 188);
  }
}

// An audio PES (stream 0xC0, with a PTS) of `total` bytes in all.
std::vector<uint8_t> AudioPes(size_t total, uint64_t pts, std::mt19937& random) {
  std::vector<uint8_t> pes(total);
  const uint8_t head[14] = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5,
                            static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                            static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                            static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
  memcpy(pes.data(), head, sizeof head);
  for (size_t i = sizeof head; i < total; ++i) pes[i] = static_cast<uint8_t>(random() % 251 + 1);
  return pes;
}

// How a PES of `total` collected bytes ends in the file: the stuffing bytes in
// its last pack's header, or the length of the padding packet behind it.
struct PackRule {
  size_t total;
  int packs;
  int stuffing;
  int padding;  // 0: none
};

TEST(ProgramRecorderTest, LastPackGetsStuffingOrPadding) {
  // The first pack takes 2034 collected bytes, each further one 2025 behind a
  // 9-byte header of its own.
  const std::vector<PackRule> rules = {
      {986, 1, 0, 1048},          // 1000-byte pack
      {2017, 1, 0, 17},           // 2031: too short for stuffing
      {2018, 1, 16, 0},           // 2032
      {2026, 1, 8, 0},            // 2040
      {2033, 1, 1, 0},            // 2047
      {2034, 1, 0, 0},            // exactly one pack
      {2034 + 2025, 2, 0, 0},     // exactly two
      {2034 + 2009, 2, 16, 0},    // last pack 2032
      {2034 + 2010, 2, 15, 0},    // 2033
      {2034 + 100, 2, 0, 1925},   // last pack 123
      {2034 + 2 * 2025 + 7, 4, 0, 2048 - 30},  // last pack 30
  };
  std::mt19937 random(5);
  std::vector<uint8_t> ts;
  std::vector<std::vector<uint8_t>> pes;
  uint8_t counter = 0;
  for (size_t i = 0; i < rules.size(); ++i) {
    pes.push_back(AudioPes(rules[i].total, 90000 + 3600 * i, random));
    PutPes(&ts, kAudioPid, pes.back(), &counter);
  }
  PutPes(&ts, kAudioPid, AudioPes(500, 900000, random), &counter);  // its start writes the last one

  const Recording r = Record(ts, 188, 0, kAudioPid, 4, "rules");
  ASSERT_EQ(pstest::PackLayoutFault(r.file), "");
  const std::vector<pstest::PsPes> packs = pstest::PackPes(r.file);
  size_t at = 0;
  for (size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE("PES of " + std::to_string(rules[i].total) + " bytes");
    std::vector<uint8_t> payload;
    for (int k = 0; k < rules[i].packs; ++k, ++at) {
      ASSERT_LT(at, packs.size());
      const pstest::PsPes& e = packs[at];
      ASSERT_EQ(e.streamId, 0xC0) << "pack " << k;
      const bool last = k == rules[i].packs - 1;
      EXPECT_EQ(e.stuffing, last ? rules[i].stuffing : 0) << "pack " << k;
      EXPECT_EQ(e.headerData, (k == 0 ? 5 : 0) + e.stuffing) << "pack " << k;
      if (k == 0) {
        EXPECT_TRUE(std::equal(pes[i].begin() + 9, pes[i].begin() + 14, r.file.begin() + static_cast<long>(e.at) + 23))
            << "the PTS stays";
      }
      payload.insert(payload.end(), e.payload.begin(), e.payload.end());
    }
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), pes[i].begin() + 14) &&
                payload.size() == rules[i].total - 14)
        << "the PES payload arrives whole";
    if (rules[i].padding) {
      ASSERT_LT(at, packs.size());
      EXPECT_EQ(packs[at].streamId, 0xBE);
      EXPECT_EQ(packs[at].length + 6, rules[i].padding);
      ++at;
    }
  }
  EXPECT_EQ(at, packs.size()) << "the last PES, never followed by a unit start, is not written";
}

// A video PES (stream 0xE0, with a PTS) holding the given elementary bytes.
std::vector<uint8_t> VideoPes(const std::vector<uint8_t>& es, uint64_t pts) {
  std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5,
                              static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                              static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                              static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
  pes.insert(pes.end(), es.begin(), es.end());
  return pes;
}

// Elementary bytes: a start code, then filler without start codes.
std::vector<uint8_t> Unit(std::vector<uint8_t> head, size_t total) {
  head.resize(total, 0x5A);
  return head;
}

TEST(ProgramRecorderTest, VideoBeforeTheFirstSequenceOrGroupHeaderIsNotWritten) {
  const std::vector<uint8_t> kPPicture = {0, 0, 1, 0x00, 0x00, 0x10};  // picture_coding_type 2
  const std::vector<uint8_t> kIPicture = {0, 0, 1, 0x00, 0x00, 0x08};  // picture_coding_type 1
  const std::vector<uint8_t> kSequence = {0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x13};
  const std::vector<uint8_t> kGroup = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40};
  struct PesUnit {
    std::vector<uint8_t> es;
    bool written;
  };
  std::vector<uint8_t> withSequence = Unit(kSequence, 40);
  const std::vector<uint8_t> iPicture = Unit(kIPicture, 1500);
  withSequence.insert(withSequence.end(), iPicture.begin(), iPicture.end());
  std::vector<uint8_t> withGroup = Unit(kGroup, 20);
  withGroup.insert(withGroup.end(), iPicture.begin(), iPicture.end());
  const std::vector<PesUnit> units = {
      {Unit(kPPicture, 300), false},   // short: tested when it ends
      {Unit(kPPicture, 1500), false},  // tested once 512 bytes are in
      {Unit(kIPicture, 900), false},   // an I picture is no header
      {withSequence, true},
      {Unit(kPPicture, 200), true},    // after a sequence header every PES goes
      {Unit(kPPicture, 3000), true},
      {withGroup, true},
      {Unit(kPPicture, 400), false},   // the last one: no unit start behind it
  };
  std::vector<uint8_t> ts, want;
  uint8_t counter = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    PutPes(&ts, kVideoPid, VideoPes(units[i].es, 90000 + 3600 * i), &counter);
    if (units[i].written) want.insert(want.end(), units[i].es.begin(), units[i].es.end());
  }
  const Recording r = Record(ts, 188, kVideoPid, 0, 0, "headers");
  ASSERT_EQ(pstest::PackLayoutFault(r.file), "");
  EXPECT_TRUE(Concat(pstest::PackPes(r.file), 0xE0) == want);
  // The written pictures count, at the 25 frames/s of the sequence header's
  // code 3: four of the eight.
  EXPECT_EQ(r.time.nSeconds, 0);
  EXPECT_EQ(r.time.nFrames, 4);
}

TEST(ProgramRecorderTest, AProgramThatStaysScrambledLeavesTheEndCodeOnly) {
  // Unit starts whose payload is no PES start: the program is scrambled.
  std::vector<uint8_t> ts;
  std::mt19937 random(9);
  uint8_t counters[2] = {0, 0};
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> pes(300);
    for (uint8_t& b : pes) b = static_cast<uint8_t>(random() | 0x80);
    PutPes(&ts, i % 2 ? kAudioPid : kVideoPid, pes, &counters[i % 2]);
  }
  {
    // What a file of that name held before does not stay.
    std::ofstream old(TempPath("scrambled.mpg"), std::ios::binary);
    old << "an older recording";
  }
  TestLog log;
  const Recording r = Record(ts, 188, kVideoPid, kAudioPid, 3, "scrambled", &log.log);
  EXPECT_EQ(r.file, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB9}));
  EXPECT_NE(log.Text().find("77 ts流加扰！！ "), std::string::npos) << log.Text();
}

TEST(ProgramRecorderTest, CountsAndLogTexts) {
  std::vector<uint8_t> in = Mp2Stream();
  ASSERT_GT(in.size(), 600u * 188);
  // One packet of the tables without its sync byte, one video packet lost.
  size_t table = 300 * 188;
  while ((((in[table + 1] & 0x1F) << 8) | in[table + 2]) >= kVideoPid) table += 188;
  in[table] = 0x00;
  size_t lost = 0;
  for (size_t at = 400 * 188; at < in.size() && !lost; at += 188)
    if ((((in[at + 1] & 0x1F) << 8) | in[at + 2]) == kVideoPid && !(in[at + 1] & 0x40)) lost = at;
  in.erase(in.begin() + static_cast<long>(lost), in.begin() + static_cast<long>(lost + 188));
  TestLog log;
  const Recording r = Record(in, 188, kVideoPid, kAudioPid, 3, "counts", &log.log);
  EXPECT_EQ(r.syncErrors, 1u);
  EXPECT_EQ(r.continuityErrors, 1u);
  EXPECT_EQ(pstest::PackLayoutFault(r.file), "");
  const std::string text = log.Text();
  for (const char* line : {"开始录制任务 77", "停止录制任务 77", "录制任务 77 同步字节错误", "77  convert end"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST(ProgramRecorderTest, RefusedRequestsAndAFileThatCannotBeCreated) {
  TestLog log;
  CTsProgramRecorder recorder(188, &log.log);
  CCirBuffer ring(188 * 80000);
  const std::wstring longName = L"/tmp/" + std::wstring(251, L'a');  // 256 bytes
  const std::wstring longestName = L"/tmp/" + std::wstring(250, L'a');
  const std::wstring missingFolder = qmwin::FromUtf8(TempPath("no_such_folder/x.mpg"));
  struct Case {
    const char* what;
    RecordTaskRequest request;
    int slot;
    CCirBuffer* ring;
    int result;
  };
  const std::vector<Case> cases = {
      {"no file name", {5, kVideoPid, kAudioPid, 3, nullptr, 0}, 0, &ring, -1},
      {"empty file name", {5, kVideoPid, kAudioPid, 3, L"", 0}, 0, &ring, -1},
      {"256-byte name", {5, kVideoPid, kAudioPid, 3, longName.c_str(), 0}, 0, &ring, -1},
      {"no ring", {5, kVideoPid, kAudioPid, 3, longestName.c_str(), 0}, 0, nullptr, -1},
      {"slot 12", {5, kVideoPid, kAudioPid, 3, longestName.c_str(), 0}, 12, &ring, -1},
      {"slot -1", {5, kVideoPid, kAudioPid, 3, longestName.c_str(), 0}, -1, &ring, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(recorder.StartTask(&c.request, c.slot, c.ring, &recorder), c.result) << c.what;
  EXPECT_NE(log.Text().find("more than 255"), std::string::npos) << log.Text();
  const RecordTaskRequest none{5, 0, 0, 0, longestName.c_str(), 0};
  EXPECT_EQ(recorder.StopTask(&none), -1) << "no task of service 5";

  // A file in a folder that does not exist: the task ends with result 1 once
  // the stream is clear and has a time base.
  const RecordTaskRequest request{6, kVideoPid, kAudioPid, 3, missingFolder.c_str(), 0};
  ASSERT_EQ(recorder.StartTask(&request, 3, &ring, &recorder), 0);
  ASSERT_EQ(ring.Write(Mp2Stream().data(), static_cast<DWORD>(Mp2Stream().size())), 0);
  EXPECT_TRUE(qmtest::WaitFor([&] { return recorder.GetTaskResult(3) == 1; }));
  EXPECT_NE(log.Text().find("Creat file erorr"), std::string::npos);
  EXPECT_EQ(recorder.StopTask(&request), 0);
  EXPECT_EQ(recorder.GetTaskResult(3), 1);
}

// The engine's twelve record slots at once, fed by its distribution: twelve
// valid files, all alike; a thirteenth task and a stop of an unknown service fail.
TEST(ProgramRecorderTest, TwelveTasksOfOneEngineAtOnce) {
  const size_t chunkPackets = CTsProgramEngine::kChunkBytes / 188;
  std::vector<uint8_t> in = Mp2Stream();
  ASSERT_FALSE(in.empty());
  // Whole chunks: null packets behind the stream.
  while ((in.size() / 188) % chunkPackets) {
    const size_t at = in.size();
    in.resize(at + 188, 0xFF);
    in[at] = 0x47, in[at + 1] = 0x1F, in[at + 2] = 0xFF, in[at + 3] = 0x10;
  }
  CLockedRingBuffer capture, ip, read;
  ASSERT_EQ(read.SetSize(CTsProgramEngine::kQueueElements, 188), 1);
  ASSERT_EQ(read.Allocate(), 1);
  const int threads = qmtest::QuietThreadCount();
  std::vector<std::string> paths;
  std::vector<std::wstring> names;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(TempPath("twelve_" + std::to_string(i) + ".mpg"));
    names.push_back(qmwin::FromUtf8(paths.back()));
  }
  {
    CTsProgramEngine engine(&capture, &ip, &read, 188, nullptr);
    for (int i = 0; i < 12; ++i) {
      const RecordTaskRequest request{static_cast<uint32_t>(200 + i), kVideoPid, kAudioPid, 3, names[i].c_str(), 0};
      ASSERT_EQ(engine.StartRecordTask(&request), 0) << i;
    }
    const RecordTaskRequest thirteenth{300, kVideoPid, kAudioPid, 3, names[0].c_str(), 0};
    EXPECT_EQ(engine.StartRecordTask(&thirteenth), -1);
    EXPECT_EQ(engine.StopRecordTask(&thirteenth), -1) << "no task of service 300";
    for (size_t at = 0; at < in.size(); at += CTsProgramEngine::kChunkBytes) {
      engine.DistributeChunk(&in[at]);
      // Keep the read ring from filling; the test reads nothing of it.
      read.Reset();
    }
    for (int slot = 0; slot < 12; ++slot) {
      EXPECT_TRUE(qmtest::WaitFor([&] { return engine.GetRecorder()->GetByteCount(slot) == in.size(); }, 20000))
          << slot;
      EXPECT_EQ(engine.GetRecordDrops(slot), 0u);
    }
    for (int i = 0; i < 12; i += 2) {
      const RecordTaskRequest request{static_cast<uint32_t>(200 + i), kVideoPid, kAudioPid, 3, names[i].c_str(), 0};
      EXPECT_EQ(engine.StopRecordTask(&request), 0);
    }
    // The odd ones end with the engine.
  }
  EXPECT_EQ(qmtest::SettledThreadCount(threads), threads) << "every task thread has ended";
  const std::vector<uint8_t> first = demuxtest::ReadFile(paths[0]);
  EXPECT_EQ(pstest::PackLayoutFault(first), "");
  EXPECT_GT(first.size(), 20 * pstest::kPack);
  EXPECT_EQ(pstest::DecodeErrors(paths[0]), "");
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(demuxtest::ReadFile(paths[i]) == first) << "file " << i;
    unlink(paths[i].c_str());
  }
}

// The card engine's stop of a service that no task records fails all the way
// up: the engine answers -1, the input channel 0.
TEST(ProgramRecorderTest, StoppingAServiceWithoutATaskFails) {
  CTsDemultiplexer d(nullptr, 1, 0, nullptr);
  ASSERT_EQ(d.Init(188, 0, 0, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  ASSERT_EQ(d.SetAnalyzeMode(1), 1);
  const std::wstring name = qmwin::FromUtf8(TempPath("stop.mpg"));
  RecordTaskRequest request{101, kVideoPid, kAudioPid, 3, name.c_str(), 0};
  ASSERT_EQ(d.StartRecordTask(&request), 1);
  request.dwServiceId = 102;
  EXPECT_EQ(d.m_pProgramEngine->StopRecordTask(&request), -1);
  EXPECT_EQ(d.StopRecordTask(&request), 0);
  request.dwServiceId = 101;
  EXPECT_EQ(d.StopRecordTask(&request), 1);
  EXPECT_EQ(d.StopRecordTask(&request), 0) << "stopped already";
  EXPECT_EQ(d.Stop(), 1);
  EXPECT_EQ(demuxtest::ReadFile(TempPath("stop.mpg")), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB9}));
  unlink(TempPath("stop.mpg").c_str());
}

}  // namespace
