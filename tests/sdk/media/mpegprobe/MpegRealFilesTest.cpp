// The scanner's probes on program streams made by the ffmpeg command line,
// measured against ffprobe on the same files: the check's video duration,
// the frame-accurate duration (large files made here go through the
// bisection), frame and picture counts, field order and scan kind, and the
// chroma format through a real demultiplexer's pins.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/media/FilterGraph.h"
#include "sdk/media/MpegPsFile.h"
#include "tests/platform/dshow/ff/splitter/SplitterBench.h"
#include "tests/sdk/media/mpegps/PsBuilder.h"

namespace {

using qmdshow_test::Media;

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The video PES packets' PTS in file order (ticks, unwrapped by ffprobe);
// nofillin keeps ffprobe from filling in the time stamps of packets that
// carry none.
std::vector<int64_t> VideoPts(const std::string& path) {
  std::vector<int64_t> pts;
  const std::string out = Run("ffprobe -v error -fflags +nofillin -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + path + "'");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    if (!line.empty() && line != "N/A" && line.find("N/A") == std::string::npos) pts.push_back(std::strtoll(line.c_str(), nullptr, 10));
    pos = end + 1;
  }
  return pts;
}

long VideoFrames(const std::string& path) {
  return std::strtol(Run("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                         "-of csv=p=0 '" + path + "'").c_str(),
                     nullptr, 10);
}

LONGLONG FrameDuration(float rate) { return static_cast<LONGLONG>(10000000.0 / static_cast<double>(rate)); }

struct Opened {
  explicit Opened(const std::string& path) : file(CString(path.c_str())) { ok = file.Open() == 1; }
  ~Opened() { file.Close(); }
  CMpegPsFile file;
  bool ok = false;
};

const char* const kProgramStreams[] = {
    "ps2.mpg",  "ps1.mpg",      "vcd.mpg",      "p422.mpg", "ntsc.mpg",  "sif2997.mpg",  "film.mpg",
    "seek.mpg", "dvd.vob",      "dvd_sub.vob",  "lpcm.vob", "film24.mpg", "flat.mpg",    "pulldown.mpg",
    "tff.mpg",  "bff.mpg",      "ac3_2997.vob", "ac3_film.mpg", "wrap.mpg",
};

class RealProgramStream : public ::testing::TestWithParam<const char*> {};

TEST_P(RealProgramStream, CheckGivesTheSpanFromTheFourthToTheLargestPts) {
  const std::string path = Media(GetParam());
  const std::vector<int64_t> pts = VideoPts(path);
  ASSERT_GE(pts.size(), 4u);
  int64_t largest = pts[3];
  for (int64_t p : pts) largest = std::max(largest, p);
  LONGLONG duration = -1;
  EXPECT_EQ(CFilterGraph::CheckProgramStream(CString(path.c_str()), 100, &duration), 0);
  EXPECT_EQ(duration, CMpegPsFile::PtsTo100ns(largest - pts[3]));
}

TEST_P(RealProgramStream, FramesCountedAsFfprobeDecodesThem) {
  const std::string path = Media(GetParam());
  Opened f(path);
  ASSERT_TRUE(f.ok);
  int version = 0;
  ULONGLONG first = 0;
  ASSERT_EQ(f.file.DetectMpegVersion(&version, &first), 1);
  UINT frames = 0;
  ASSERT_EQ(version == 2 ? f.file.CountMpeg2Frames(&frames, first) : f.file.CountMpeg1Frames(&frames, first), 1);
  EXPECT_EQ(static_cast<long>(frames), VideoFrames(path));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealProgramStream, ::testing::ValuesIn(kProgramStreams),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) if (c == '.') c = '_';
                           return n;
                         });

// The frame-accurate duration against ffprobe's frame count, within a frame.
void ExpectDurationOfFrames(const std::string& path) {
  Opened f(path);
  ASSERT_TRUE(f.ok);
  int version = 0;
  ULONGLONG first = 0;
  float rate = 0;
  ASSERT_EQ(f.file.DetectMpegVersion(&version, &first), 1);
  ASSERT_EQ(version == 2 ? f.file.GetMpeg2FrameRate(&rate) : f.file.GetMpeg1FrameRate(&rate), 1);
  f.file.Close();
  LONGLONG duration = 0;
  GraphFileInformation info{};
  ASSERT_EQ(CFilterGraph::ScanProgramStreamDuration(CString(path.c_str()), &duration, &info), 1);
  const LONGLONG frame = FrameDuration(rate);
  const LONGLONG want = VideoFrames(path) * frame;
  EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(want), static_cast<double>(frame)) << path;
  EXPECT_EQ(info.nSeconds, static_cast<uint32_t>(duration / 10000000 % 60));
}

// (flat.mpg is left out: its four time stamps never settle the stream, and
// its duration is 0.)
TEST(RealProgramStreamDuration, SmallFiles) {
  for (const char* name : {"ps2.mpg", "ps1.mpg", "p422.mpg", "ntsc.mpg", "film.mpg", "seek.mpg", "dvd.vob",
                           "tff.mpg", "bff.mpg", "ac3_2997.vob", "ac3_film.mpg", "wrap.mpg"})
    ExpectDurationOfFrames(Media(name));
}

TEST(RealProgramStreamDuration, LargeFilesGoThroughTheBisection) {
  psb::TempDir dir;
  struct Case {
    const char* name;
    const char* rate;
    const char* format;
    const char* extra;
  };
  const Case cases[] = {
      {"big25.mpg", "25", "vob", ""},
      {"big2997.mpg", "30000/1001", "vob", ""},
      {"big25wrap.mpg", "25", "vob", "-output_ts_offset 95435"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    const std::string cmd = std::string("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=s=352x288:r=") +
                            c.rate + ":d=16 -f lavfi -i sine=f=1000:r=48000:d=16 -c:v mpeg2video -b:v 6M -minrate 6M "
                            "-maxrate 6M -bufsize 1835k -g 12 -c:a mp2 -threads 2 " + c.extra + " -f " + c.format + " '" +
                            path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    FILE* fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::fseek(fp, 0, SEEK_END);
    const long size = std::ftell(fp);
    std::fclose(fp);
    ASSERT_GT(size, 10485760L) << c.name;
    ExpectDurationOfFrames(path);
  }
}

TEST(RealPictureProbes, FieldOrderAndScanKind) {
  struct Case {
    const char* name;
    int quickOrder, quickKind;
    int packetOrder, packetKind;
  };
  const Case cases[] = {
      {"tff.mpg", 1, 2, 1, 2},
      {"bff.mpg", 0, 2, 0, 2},
      {"ps2.mpg", 1, 1, 1, 1},  // progressive sequence
      {"ps1.mpg", 1, 2, 1, 2},  // MPEG-1: the defaults
      // Soft telecine: one repeated and one plain progressive frame decide
      // the quick probe; the 2-s file holds too few for the packet probe.
      {"pulldown.mpg", 1, 3, 1, 2},
  };
  for (const Case& c : cases) {
    Opened f(Media(c.name));
    ASSERT_TRUE(f.ok);
    int order = 9, kind = 9;
    EXPECT_EQ(f.file.ProbeFieldOrder(&order, &kind), 1);
    EXPECT_EQ(order, c.quickOrder) << c.name;
    EXPECT_EQ(kind, c.quickKind) << c.name;
    EXPECT_EQ(f.file.ProbeFieldOrderInPackets(&order, &kind, 0, 0), 1);
    EXPECT_EQ(order, c.packetOrder) << c.name;
    EXPECT_EQ(kind, c.packetKind) << c.name;
  }
}

TEST(RealPictureProbes, PictureStartCodesAreTheFrames) {
  // The raw count also sees codes that happen to lie in audio data (ps2.mpg
  // and p422.mpg hold one each): equal for video-only files, else not fewer.
  struct Case {
    const char* name;
    bool videoOnly;
  };
  for (const Case& c : {Case{"tff.mpg", true}, Case{"bff.mpg", true}, Case{"pulldown.mpg", true},
                        Case{"ps2.mpg", false}, Case{"ps1.mpg", false}, Case{"p422.mpg", false}}) {
    Opened f(Media(c.name));
    ASSERT_TRUE(f.ok);
    UINT count = 0;
    EXPECT_EQ(f.file.CountPictureStartCodes(&count), 1);
    const long frames = VideoFrames(Media(c.name));
    if (c.videoOnly) {
      EXPECT_EQ(static_cast<long>(count), frames) << c.name;
    } else {
      EXPECT_GE(static_cast<long>(count), frames) << c.name;
      EXPECT_LE(static_cast<long>(count), frames + 2) << c.name;
    }
  }
}

class RealDemultiplexer : public qmdshow_test::DShowTest {};

TEST_F(RealDemultiplexer, ChromaFormatOfTheVideoPin) {
  struct Case {
    const char* name;
    CLSID clsid;
    HRESULT chroma;
  };
  const Case cases[] = {
      {"p422.mpg", qmdshow_test::CLSID_NorvaneMpegDemux, 2},
      {"ps2.mpg", qmdshow_test::CLSID_NorvaneMpegDemux, 1},
      {"ps1.mpg", qmdshow_test::CLSID_NorvaneMpegDemux, 0},  // an MPEG-1 type
      {"dvd.vob", qmdshow_test::CLSID_ElecardMpegDemux, 1},
  };
  for (const Case& c : cases) {
    qmdshow_test::SplitterBench bench;
    ASSERT_EQ(bench.Open(c.name, c.clsid), S_OK) << c.name;
    EXPECT_EQ(CFilterGraph::GetMpeg2ChromaFormat(bench.splitter.get()), c.chroma) << c.name;
  }
}

}  // namespace
