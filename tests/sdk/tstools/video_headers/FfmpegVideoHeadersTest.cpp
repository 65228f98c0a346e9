// The video header parser on elementary streams that the ffmpeg command
// writes at test time, against what ffprobe reads from the same files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/tstools/VideoHeaderParser.h"
#include "tests/common/CommandOutput.h"

namespace {

struct StreamCase {
  const char* name;
  const char* size;
  const char* rate;
  const char* aspect;  // display aspect ratio given to the encoder
  const char* pixelFormat;
  const char* codec;  // mpeg2video or mpeg1video
  bool sliceEveryRow;  // MPEG-1 from one encoder thread is one slice a picture
};

// ffprobe's key=value lines of the first stream, side data included.
std::map<std::string, std::string> ProbeStream(const std::string& file) {
  std::map<std::string, std::string> values;
  std::istringstream lines(qmtest::CommandOutput("ffprobe -v error -select_streams v:0 -show_streams " + file));
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return values;
}

std::vector<uint8_t> ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// frame_rate_code of ISO/IEC 13818-2 Table 6-4 for ffprobe's r_frame_rate.
int FrameRateCode(const std::string& rate) {
  static const std::map<std::string, int> codes = {{"24000/1001", 1}, {"24/1", 2}, {"25/1", 3},     {"30000/1001", 4},
                                                   {"30/1", 5},       {"50/1", 6}, {"60000/1001", 7}, {"60/1", 8}};
  const auto it = codes.find(rate);
  return it == codes.end() ? -1 : it->second;
}

// aspect_ratio_information of Table 6-3 for ffprobe's display aspect ratio.
int AspectCode(const std::string& dar) {
  static const std::map<std::string, int> codes = {{"4:3", 2}, {"16:9", 3}, {"221:100", 4}};
  const auto it = codes.find(dar);
  return it == codes.end() ? -1 : it->second;
}

class FfmpegVideoHeadersTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm_video_headers_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(dir_.c_str());
  }
  // Writes a few pictures of the case (at the given rate) and gives the file name.
  // One encoder thread: ffmpeg starts a slice where each of its threads'
  // rows begin, so by default the slices of an MPEG-1 picture depend on the
  // machine's processor count (on 15 processors one starts on the last row).
  std::string Encode(const StreamCase& c, const std::string& rate, const std::string& name) {
    const std::string file = dir_ + "/" + name;
    files_.push_back(file);
    const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + c.size + ":rate=" + rate +
                                " -frames:v 4 -threads 1 -pix_fmt " + c.pixelFormat + " -c:v " + c.codec +
                                " -b:v 3M -maxrate 3M -bufsize 1000000 -aspect " + c.aspect + " -f " + c.codec + " " + file + " 2>&1";
    const std::string errors = qmtest::CommandOutput(command);
    EXPECT_EQ(errors, "");
    return file;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_P(FfmpegVideoHeadersTest, RecordAgreesWithFfprobe) {
  const StreamCase& c = GetParam();
  const std::string file = Encode(c, c.rate, "stream.es");
  const std::vector<uint8_t> bytes = ReadFile(file);
  ASSERT_GT(bytes.size(), 1000u);
  std::map<std::string, std::string> probe = ProbeStream(file);
  ASSERT_FALSE(probe.empty());

  VideoSequenceInfo info{};
  ThumbnailImage thumbnail{};
  thumbnail.dwWidth = 1000;
  thumbnail.dwHeight = 1000;
  EXPECT_TRUE(ParseVideoHeaders(bytes.data(), static_cast<int>(bytes.size()), 0, &info, &thumbnail));
  EXPECT_EQ(info.dwMarker, 0x1B3u);
  EXPECT_EQ(std::to_string(info.dwHorizontalSize), probe["width"]);
  EXPECT_EQ(std::to_string(info.dwVerticalSize), probe["height"]);
  EXPECT_EQ(info.nFrameRateCode, FrameRateCode(probe["r_frame_rate"])) << probe["r_frame_rate"];
  EXPECT_EQ(thumbnail.dwThumbnailWidth, info.dwHorizontalSize / 8);
  EXPECT_EQ(thumbnail.dwThumbnailHeight, info.dwVerticalSize / 8);
  EXPECT_EQ(thumbnail.dwAspectCode, info.nAspectRatio);
  EXPECT_EQ(thumbnail.nPictureCount, 1);

  if (std::string(c.codec) == "mpeg1video") {
    EXPECT_EQ(info.nSequenceExtensionId, 0);
    EXPECT_EQ(info.nChromaFormat, 0);
    EXPECT_EQ(info.nProfileAndLevel, 0);
    // ffprobe gives no buffer properties for MPEG-1: the rate the encoder was given (3M, in units of 400 bit/s)
    EXPECT_EQ(info.dwBitRate, 3000000u / 400);
    return;
  }
  // ffprobe's buffer properties: bit_rate in units of 400 bit/s, vbv_buffer_size in units of 16 kbit
  EXPECT_EQ(std::to_string(static_cast<uint64_t>(info.dwBitRate) * 400), probe["max_bitrate"]);
  EXPECT_EQ(std::to_string(static_cast<uint64_t>(info.dwVbvBufferSize) * 16384), probe["buffer_size"]);
  EXPECT_EQ(info.nSequenceExtensionId, 1);
  EXPECT_EQ(info.nAspectRatio, AspectCode(probe["display_aspect_ratio"])) << probe["display_aspect_ratio"];
  const std::map<std::string, int> chroma = {{"yuv420p", 1}, {"yuv422p", 2}, {"yuv444p", 3}};
  EXPECT_EQ(info.nChromaFormat, chroma.at(probe["pix_fmt"]));
  // profile_and_level_indication: escape bit, profile, level; 4:2:2 profile
  // at main level is the escape code 0x85.
  EXPECT_EQ(std::to_string(info.nProfileAndLevel & 0x0F), probe["level"]);
  if (probe["profile"] == "4:2:2") {
    EXPECT_EQ(info.nProfileAndLevel, 0x85);
  } else {
    const std::map<std::string, int> profiles = {{"High", 1}, {"Main", 4}, {"Simple", 5}};
    ASSERT_EQ(profiles.count(probe["profile"]), 1u) << probe["profile"];
    EXPECT_EQ((info.nProfileAndLevel >> 4) & 0x0F, profiles.at(probe["profile"]));
  }
}

// Two streams one behind the other, the second at 50 pictures per second:
// the parse ends within the first picture of the first stream (at the start
// code behind its last row's slice), so the record keeps the first stream's
// frame rate; without that slice (an MPEG-1 picture of one encoder thread is
// one slice) the parse goes on into the second.
TEST_P(FfmpegVideoHeadersTest, ParseEndsBehindTheFirstPicturesLastRow) {
  const StreamCase& c = GetParam();
  std::vector<uint8_t> bytes = ReadFile(Encode(c, c.rate, "first.es"));
  const std::vector<uint8_t> second = ReadFile(Encode(c, "50", "second.es"));
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(second.empty());
  const int firstCode = FrameRateCode(ProbeStream(files_[0])["r_frame_rate"]);
  ASSERT_NE(firstCode, 6);

  std::vector<uint8_t> joined = bytes;
  joined.insert(joined.end(), second.begin(), second.end());
  VideoSequenceInfo info{};
  EXPECT_TRUE(ParseVideoHeaders(joined.data(), static_cast<int>(joined.size()), 0, &info, nullptr));
  EXPECT_EQ(info.nFrameRateCode, c.sliceEveryRow ? firstCode : 6);

  // The first stream's first picture without its last row's slices (every
  // slice start code from the last row's value on turned into a non-start code).
  VideoSequenceInfo size{};
  ParseVideoHeaders(bytes.data(), static_cast<int>(bytes.size()), 0, &size, nullptr);
  const uint32_t rows = (size.dwVerticalSize == 1080 ? 1088 : size.dwVerticalSize) / 16;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == rows) bytes[i + 2] = 2;
  }
  joined = bytes;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_TRUE(ParseVideoHeaders(joined.data(), static_cast<int>(joined.size()), 0, &info, nullptr));
  EXPECT_EQ(info.nFrameRateCode, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FfmpegVideoHeadersTest,
    ::testing::Values(StreamCase{"Pal576", "720x576", "25", "16:9", "yuv420p", "mpeg2video", true},
                      StreamCase{"Ntsc480", "720x480", "30000/1001", "4:3", "yuv420p", "mpeg2video", true},
                      StreamCase{"Hd1080", "1920x1080", "25", "16:9", "yuv420p", "mpeg2video", true},
                      StreamCase{"Pal576Chroma422", "720x576", "25", "4:3", "yuv422p", "mpeg2video", true},
                      StreamCase{"Mpeg1Cif", "352x288", "25", "4:3", "yuv420p", "mpeg1video", false}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
