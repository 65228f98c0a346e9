// The scanner on real program streams made by ffmpeg: the check passes and
// its video duration is the span from the fourth video PTS to the largest
// one as ffprobe lists the packets, in 100 ns. Besides the shared fixtures,
// files whose time stamps cross the 33-bit wrap are made here.
#include <gtest/gtest.h>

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
  long long rawMin = 0, rawMax = 0;   // as listed
};

// ffprobe's video packet PTS in file order (packets without one skipped),
// as it lists them (modulo 2^33); put on one line by steps of at most half
// the range.
Reference ProbeReference(const std::string& path) {
  std::string out = qmtest::CommandOutput("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" +
                                          path + "' 2>/dev/null");
  std::istringstream in(out);
  std::string text;
  std::vector<long long> pts;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] < '0' || text[0] > '9') continue;
    pts.push_back(std::atoll(text.c_str()));
  }
  Reference r;
  if (pts.size() < 4) return r;
  r.ok = true;
  r.rawMin = *std::min_element(pts.begin(), pts.end());
  r.rawMax = *std::max_element(pts.begin(), pts.end());
  std::vector<long long> line = {pts[0]};
  for (size_t i = 1; i < pts.size(); ++i) {
    long long d = ((pts[i] - pts[i - 1]) % kWrap + kWrap) % kWrap;
    if (d >= kWrap / 2) d -= kWrap;
    line.push_back(line.back() + d);
  }
  r.fourth = line[3];
  r.largest = *std::max_element(line.begin(), line.end());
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

// Streams whose PTS pass 2^33 - 1 a second or so after the start.
TEST(WrapFiles, CheckUnwrapsTheTimeStamps) {
  psb::TempDir dir;
  struct Row {
    const char* name;
    const char* args;
  } rows[] = {
      {"wrap2.mpg", "-c:v mpeg2video -b:v 2M -c:a mp2 -f vob"},
      {"wrap1.mpg", "-c:v mpeg1video -b:v 1M -c:a mp2 -f mpeg"},
      {"wrap.vob", "-c:v mpeg2video -b:v 2M -c:a ac3 -f dvd"},
  };
  for (const Row& r : rows) {
    const std::string path = dir.File(r.name);
    // 2^33 ticks are 95,443.72 s.
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=s=352x288:r=25:d=4 -f lavfi -i "
                                  "sine=f=440:d=4:sample_rate=48000 -output_ts_offset 95442.5 ") +
                      r.args + " '" + path + "' 2>&1";
    qmtest::CommandOutput(cmd);  // the DVD muxer warns about its buffer at this rate
    Reference ref = ExpectCheckMatchesFfprobe(path, 100);
    // The listed time stamps do lie on both sides of the wrap.
    EXPECT_GT(ref.rawMax, kWrap - 2 * 90000) << r.name;
    EXPECT_LT(ref.rawMin, 3 * 90000) << r.name;
    EXPECT_GT(ref.largest - ref.fourth, 3 * 90000) << r.name;
  }
}

}  // namespace
