// The scanner on real program streams made by ffmpeg: the check passes and
// its video duration is the span from the fourth video PTS to the largest
// one as ffprobe lists the packets, in 100 ns. Besides the shared fixtures,
// files whose time stamps cross the 33-bit wrap are made here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/media/MpegPsFile.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/media/mpegps/PsBuilder.h"

namespace {

constexpr long long kWrap = 1LL << 33;

struct Reference {
  bool ok = false;
  long long fourth = 0, largest = 0;  // unwrapped
  bool crossesWrap = false;           // the line passes a multiple of 2^33
};

long long FloorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// ffprobe's video packet PTS in file order, as it lists them (it may show
// those before a wrap as negative), put on one line by steps modulo 2^33 of
// at most half the range. Only packets with a
// file position count: the others carry a PTS that ffprobe's parser
// interpolated between the stream's own.
Reference ProbeReference(const std::string& path) {
  std::string out = qmtest::CommandOutput(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts,pos -of csv=p=0 '" + path + "' 2>/dev/null");
  std::istringstream in(out);
  std::string text;
  std::vector<long long> pts;
  while (std::getline(in, text)) {
    size_t comma = text.find(',');
    if (comma == std::string::npos || text.find("N/A") != std::string::npos) continue;
    if ((text[0] < '0' || text[0] > '9') && text[0] != '-') continue;
    pts.push_back(std::atoll(text.c_str()));
  }
  Reference r;
  if (pts.size() < 4) return r;
  r.ok = true;
  std::vector<long long> line = {pts[0]};
  for (size_t i = 1; i < pts.size(); ++i) {
    long long d = ((pts[i] - pts[i - 1]) % kWrap + kWrap) % kWrap;
    if (d >= kWrap / 2) d -= kWrap;
    line.push_back(line.back() + d);
  }
  r.fourth = line[3];
  r.largest = *std::max_element(line.begin(), line.end());
  r.crossesWrap = FloorDiv(line.front(), kWrap) != FloorDiv(r.largest, kWrap);
  return r;
}

std::string Extension(const std::string& name) {
  std::string e = name.substr(name.rfind('.') + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

Reference ExpectCheckMatchesFfprobe(const std::string& path, int depth) {
  Reference ref = ProbeReference(path);
  EXPECT_TRUE(ref.ok) << path;
  if (!ref.ok) return ref;
  CMpegPsFile f{CString(path)};
  LONGLONG duration = -1;
  EXPECT_EQ(f.CheckFile(CString(Extension(path)), depth, &duration), 0) << path;
  EXPECT_EQ(duration, CMpegPsFile::PtsTo100ns(ref.largest - ref.fourth)) << path;
  return ref;
}

class FixtureFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureFiles, CheckAgreesWithFfprobe) {
  ExpectCheckMatchesFfprobe(std::string(QM_MEDIA_DIR) + "/" + GetParam(), 0);
}

TEST_P(FixtureFiles, VersionAndFrameRate) {
  const std::string path = std::string(QM_MEDIA_DIR) + "/" + GetParam();
  std::string codec = qmtest::CommandOutput(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,r_frame_rate -of csv=p=0 '" + path + "'");
  CMpegPsFile f{CString(path)};
  ASSERT_TRUE(f.Open());
  int version = 0;
  ULONGLONG first = 99;
  ASSERT_EQ(f.DetectMpegVersion(&version, &first), 1);
  EXPECT_EQ(version, codec.find("mpeg1video") != std::string::npos ? 1 : 2) << codec;
  float rate = 0;
  EXPECT_EQ(version == 2 ? f.GetMpeg2FrameRate(&rate) : f.GetMpeg1FrameRate(&rate), 1);
  float expected = codec.find("30000/1001") != std::string::npos   ? 29.97f
                   : codec.find("24000/1001") != std::string::npos ? 23.976f
                   : codec.find(",24/1") != std::string::npos      ? 24.0f
                                                                   : 25.0f;
  EXPECT_EQ(rate, expected) << codec;
}

INSTANTIATE_TEST_SUITE_P(Media, FixtureFiles,
                         ::testing::Values("ps1.mpg", "ps2.mpg", "vcd.mpg", "film.mpg", "film24.mpg", "ntsc.mpg",
                                           "sif2997.mpg", "p422.mpg", "seek.mpg", "flat.mpg", "dvd.vob", "lpcm.vob"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// Files of 20 MB and more are sampled below depth 100; every depth gives the
// same span as the whole file.
TEST(LargeFiles, SampledCheckAgreesWithFfprobe) {
  psb::TempDir dir;
  struct Row {
    const char* name;
    const char* args;
  } rows[] = {
      {"pal.mpg", "-f lavfi -i testsrc2=s=720x576:r=25:d=12 -c:v mpeg2video -c:a mp2 -f vob"},
      {"ntsc.mpg", "-f lavfi -i testsrc2=s=720x480:r=30000/1001:d=12 -c:v mpeg2video -c:a mp2 -f vob"},
      {"film.vob", "-f lavfi -i testsrc2=s=720x576:r=24000/1001:d=12 -c:v mpeg2video -c:a ac3 -f dvd"},
      {"sys1.mpg", "-f lavfi -i testsrc2=s=352x288:r=25:d=12 -c:v mpeg1video -c:a mp2 -f mpeg"},
  };
  for (const Row& r : rows) {
    const std::string path = dir.File(r.name);
    // The muxer pads to the constant rate, so 12 s make about 30 MB.
    std::string cmd = std::string("ffmpeg -v quiet -y -f lavfi -i sine=f=440:d=12:sample_rate=48000 ") + r.args +
                      " -b:v 20M -minrate 20M -maxrate 20M -bufsize 2M -map 1:v -map 0:a '" + path + "' 2>&1";
    qmtest::CommandOutput(cmd);
    Reference ref = ProbeReference(path);
    ASSERT_TRUE(ref.ok) << cmd;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GE(st.st_size, 20971520) << r.name;
    for (int depth : {0, 50, 90, 100}) {
      CMpegPsFile f{CString(path)};
      LONGLONG duration = -1;
      EXPECT_EQ(f.CheckFile(CString(Extension(path)), depth, &duration), 0) << r.name << " depth " << depth;
      EXPECT_EQ(duration, CMpegPsFile::PtsTo100ns(ref.largest - ref.fourth)) << r.name << " depth " << depth;
    }
  }
}

// Streams whose PTS pass 2^33 - 1 a second or so after the start.
TEST(WrapFiles, CheckUnwrapsTheTimeStamps) {
  psb::TempDir dir;
  struct Row {
    const char* name;
    const char* args;
  } rows[] = {
      {"wrap2.mpg", "-c:v mpeg2video -b:v 2M -c:a mp2 -f vob"},
      {"wrap1.mpg", "-c:v mpeg1video -b:v 1M -c:a mp2 -f mpeg"},
      {"wrap.vob", "-c:v mpeg2video -b:v 2M -c:a ac3 -f vob"},
  };
  for (const Row& r : rows) {
    const std::string path = dir.File(r.name);
    // 2^33 ticks are 95,443.72 s.
    std::string cmd = std::string("ffmpeg -v quiet -y -f lavfi -i testsrc2=s=352x288:r=25:d=4 -f lavfi -i "
                                  "sine=f=440:d=4:sample_rate=48000 -output_ts_offset 95442.5 ") +
                      r.args + " '" + path + "' 2>&1";
    qmtest::CommandOutput(cmd);  // the DVD muxer warns about its buffer at this rate
    Reference ref = ExpectCheckMatchesFfprobe(path, 100);
    EXPECT_TRUE(ref.crossesWrap) << r.name;
    EXPECT_GT(ref.largest - ref.fourth, 3 * 90000) << r.name;
  }
}

}  // namespace
