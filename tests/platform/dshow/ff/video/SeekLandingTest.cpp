// Where a seek lands in an MPEG-2 program stream through the outside MPEG
// splitter and decoder: the first picture decoded after a seek is the one at
// the seek position (the key frame when the position is one), stamped with
// its own time from the start. The clip is made at test time: 12 s at 25 fps,
// a closed group of pictures every second, MP2 sound that starts before the
// video (as ffmpeg muxes it), and pictures that carry their frame number in
// binary stripes.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tests/common/FrameStripes.h"
#include "tests/common/MadeOnce.h"
#include "tests/platform/dshow/ff/video/VideoBench.h"

namespace qmdshow_test {
namespace {

constexpr int kW = 360;
constexpr int kBits = 9;                  // frame numbers up to 511, stripes of 40 pixels
constexpr REFERENCE_TIME kFrame = 400000;  // 25 fps

std::string& Clip() {
  static std::string path;
  return path;
}
// The video's first time after the file's start (where the splitter's time 0 lies).
REFERENCE_TIME& VideoOffset() {
  static REFERENCE_TIME offset = -1;
  return offset;
}

// One number ffprobe prints for the file, or -1.
double Ffprobe(const std::string& options, const std::string& path) {
  const std::string command = "ffprobe -v error " + options + " -of csv=p=0 '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double v = -1;
  if (std::fscanf(pipe, "%lf", &v) != 1) v = -1;
  pclose(pipe);
  return v;
}

REFERENCE_TIME ProbeVideoOffset(const std::string& path) {
  const double video = Ffprobe("-select_streams v:0 -show_entries stream=start_time", path);
  const double file = Ffprobe("-show_entries format=start_time", path);
  if (video < 0 || file < 0) return -1;
  return static_cast<REFERENCE_TIME>(std::llround((video - file) * 1e7));
}

// Made once per build tree (qmtest::MadeOnce), with the video's offset that
// ffprobe finds in it kept as the making's messages.
class NumberedClip : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string command =
        "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 "
        "-f lavfi -i \"color=c=black:s=90x72:r=25:d=12,format=yuv420p,"
        "geq=lum='if(lt(Y,36),if(mod(floor(N/pow(2,floor(X/10))),2),235,16),128)':cb=128:cr=128,"
        "scale=360:288:flags=neighbor\" "
        "-f lavfi -i sine=f=1000:r=48000:d=12 -c:v mpeg2video -q:v 2 -g 25 -bf 0 -sc_threshold 1000000000 "
        "-flags +cgop -c:a mp2 -b:a 128k -ac 2 -fflags +bitexact -f vob ";
    const qmtest::MadeFile clip =
        qmtest::MadeOnce("numbered.mpg", command, [&](const std::string& path, std::string& messages) {
          const std::string made = command + "'" + path + "'";
          if (std::system(made.c_str()) != 0) {
            messages = made;
            return false;
          }
          messages = std::to_string(ProbeVideoOffset(path));
          return true;
        });
    ASSERT_TRUE(clip.made) << clip.messages;
    Clip() = clip.path;
    VideoOffset() = clip.messages.empty() ? -1 : std::strtoll(clip.messages.c_str(), nullptr, 10);
    ASSERT_GE(VideoOffset(), 0);
    ASSERT_LT(VideoOffset(), kFrame) << "the sound starts less than a frame before the video";
  }
};
const ::testing::Environment* const g_clip = ::testing::AddGlobalTestEnvironment(new NumberedClip);

// The frame number a picture (YUY2, luma at the even bytes) carries; -1 when
// a stripe is neither white nor black.
int FrameNumberOf(const std::vector<uint8_t>& yuy2) {
  return qmtest::StripeFrameNumber(yuy2.data(), yuy2.size(), kW, 288, kBits);
}

struct LandingRow {
  const char* name;
  REFERENCE_TIME seek;
};
void PrintTo(const LandingRow& row, std::ostream* os) { *os << row.name; }
const LandingRow kLandingRows[] = {
    {"key frame at 10 s", 100000000},
    {"key frame at 5 s", 50000000},
    {"key frame at 1 s, within the early start", 10000000},
    {"middle of a group at 10.5 s", 105000000},
    {"last group at 11.3 s", 113000000},
};

class SeekLanding : public DShowTest, public ::testing::WithParamInterface<LandingRow> {};

TEST_P(SeekLanding, FirstPictureIsTheOneAtTheSeekPositionWithItsOwnTime) {
  const LandingRow& row = GetParam();
  VideoBench bench;
  ASSERT_EQ(bench.OpenPath(Clip(), CLSID_NorvaneMpegDemux), S_OK);
  ASSERT_EQ(bench.AddDecoder(CLSID_MpegVideoDecoder), S_OK);
  ASSERT_EQ(bench.ConnectDecoder(), S_OK);
  ASSERT_EQ(bench.ConnectCapture(), S_OK);
  ComPtr<IMediaSeeking> seeking = bench.graph.As<IMediaSeeking>(IID_IMediaSeeking);
  LONGLONG start = row.seek;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(bench.Play());

  // Frame n lies at n * 40 ms + the video's offset; the first shown is the
  // first that starts at or after the seek position.
  const REFERENCE_TIME offset = VideoOffset();
  const int expected = static_cast<int>((row.seek - offset + kFrame - 1) / kFrame);
  std::vector<std::vector<uint8_t>> pictures = bench.capture->Pictures();
  std::vector<Event> frames = bench.Rendered();
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(FrameNumberOf(pictures.front()), expected);
  EXPECT_NEAR(frames.front().start, expected * kFrame + offset - row.seek, 10) << "its own time from the start";
  if (pictures.size() > 1) {
    EXPECT_EQ(FrameNumberOf(pictures[1]), expected + 1);
  }
  // Every later frame to the end of the clip, each once.
  EXPECT_EQ(static_cast<int>(frames.size()), 300 - expected);
}

INSTANTIATE_TEST_SUITE_P(Positions, SeekLanding, ::testing::ValuesIn(kLandingRows));

}  // namespace
}  // namespace qmdshow_test
