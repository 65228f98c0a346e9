// Real media files opened by the playback graph: one row per kind of file the
// file opening tells apart, what the graph must report for it, and ffprobe's
// view of the same file as the reference for the record. The rows use the
// shared media set; the few kinds it lacks are made (or copied under another
// extension) in a temporary folder when the program starts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/media/FilterGraph.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/MadeOnce.h"
#include "tests/filters/common/PluginTestUtil.h"
#include "tests/platform/dshow/DShowTest.h"

namespace qmfiles_test {

// Graph flags of the record.
inline constexpr uint32_t kSourceType = 0x1;
inline constexpr uint32_t kDemuxAudio = 0x10;
inline constexpr uint32_t kCompanionAudio = 0x20;
inline constexpr uint32_t kRealMedia = 0x100;
inline constexpr int kNoVideoRenderer = -1;  // audio files: the video renderer leaves the graph

struct FileRow {
  const char* file;      // opened from the media set, or from the made folder when `made` is set
  bool made;
  int mediaKind;         // nMediaKind (0 where the file opening gives none)
  int sourceKind;        // given to the video renderer; kNoVideoRenderer for audio files
  int audioKind;         // nAudioKind (0 where the audio branch gives none)
  uint32_t graphFlags;   // dwGraphFlags
  int audioCount;        // nAudioCount
};
inline void PrintTo(const FileRow& row, std::ostream* os) { *os << row.file; }
// Test names from the file names ("clip.m2v" -> "clip_m2v", "CLIP.M2V" -> "CLIP_M2V").
struct RowName {
  std::string operator()(const ::testing::TestParamInfo<FileRow>& info) const {
    std::string name = info.param.file;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
  }
};

inline constexpr uint32_t kAv = kSourceType | kDemuxAudio;
// One row per row of the file opening's dispatch (and per stream kind the
// audio branch tells apart where a file type carries several).
inline const std::vector<FileRow>& Rows() {
  static const std::vector<FileRow> rows = {
      // MPEG-1 system stream and VCD (recognised by the source's type)
      {"ps1.mpg", false, 2, 1, 112, kAv, 1},
      {"vcd.dat", false, 1, 1, 112, kAv, 1},
      // MPEG-2 program streams
      {"ps2.mpg", false, 11, 11, 121, kAv, 1},
      {"ac3.mpeg", true, 11, 11, 100, kAv, 1},
      {"dvd.vob", false, 11, 11, 100, kAv, 2},
      {"lpcm.vob", false, 11, 11, 101, kAv, 1},
      {"p422.mpg", false, 11, 11, 121, kAv, 1},
      // elementary video with a companion sound file
      {"clip.m2v", false, 3, 1, 1, kSourceType | kCompanionAudio, 1},
      {"CLIP.M2V", true, 3, 1, 1, kSourceType | kCompanionAudio, 1},
      {"es.mpv", false, 3, 1, 111, kSourceType | kCompanionAudio, 1},
      // transport streams
      {"ts_mp2.ts", false, 0, 0, 121, kAv, 1},
      {"clip.m2ts", false, 0, 0, 121, kAv, 1},
      {"hd.ts", false, 0, 0, 0, kAv, 1},
      // MP4 and Matroska (the source's type, whatever the extension)
      {"h264_aac.mp4", false, 41, 41, 0, kAv, 1},
      {"hd.mp4", false, 41, 41, 0, kAv, 1},
      {"mpeg4_mp3.mp4", true, 41, 41, 113, kAv, 1},
      {"mpeg4_ac3.mkv", false, 41, 41, 100, kAv, 1},
      {"h264_vorbis.mkv", false, 41, 41, 0, kAv, 1},
      // AVI
      {"dv.avi", false, 61, 61, 1, kAv, 1},
      {"mjpeg_mp3.avi", false, 61, 61, 113, kAv, 1},
      {"mpeg4_mp3.avi", true, 61, 61, 113, kAv, 1},
      // Windows Media
      {"clip.wmv", false, 31, 31, 0, kSourceType, 0},
      {"clip.asf", true, 51, 51, 0, kSourceType, 0},
      // FLV, MXF, RealMedia
      {"clip.flv", false, 0, 71, 113, kAv, 1},
      {"clip.mxf", false, 0, 0, 1, kAv, 1},
      {"clip.rm", false, 21, 21, 131, kAv | kRealMedia, 1},
      // audio files
      {"clip.mp3", false, 0, kNoVideoRenderer, 113, kDemuxAudio, 1},
      {"clip.mpa", false, 0, kNoVideoRenderer, 112, kDemuxAudio, 1},
      {"s16.wav", false, 0, kNoVideoRenderer, 1, kDemuxAudio, 1},
      {"clip.wma", false, 0, kNoVideoRenderer, 141, kDemuxAudio, 1},
  };
  return rows;
}

// Files that must not open: a RealMedia and a Windows Media file without
// sound and a "wav" whose sound no builder branch takes (their builders fail),
// and a type no row takes (a wave file named "mov": nothing builds). The
// mediaKind field holds 1 for a builder failure.
inline const std::vector<FileRow>& RefusedRows() {
  static const std::vector<FileRow> rows = {
      {"noaudio.rm", false, 1, 0, 0, 0, 0},
      {"noaudio.wmv", false, 1, 0, 0, 0, 0},
      {"adpcm.wav", false, 1, 0, 0, 0, 0},
      {"clip.mov", true, 0, 0, 0, 0, 0},
  };
  return rows;
}

inline std::string Media(const std::string& name) { return std::string(QM_MEDIA_DIR) + "/" + name; }

// The folder of the clips made for this program (see MadeClips).
inline std::string& MadeFolder() {
  static std::string folder;
  return folder;
}

inline std::string PathOf(const FileRow& row) {
  return row.made ? MadeFolder() + "/" + row.file : Media(row.file);
}
inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The clips the shared set lacks, made small with the ffmpeg command, and
// copies of shared files under the names that select other dispatch rows.
class MadeClips : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/qmgraphfiles-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    MadeFolder() = pattern;
    const std::string ff = "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 ";
    const std::string qcif = "-f lavfi -i testsrc2=s=176x144:r=25:d=1 -f lavfi -i sine=f=1000:r=44100:d=1 ";
    const std::string out = " -fflags +bitexact -flags:v +bitexact -flags:a +bitexact ";
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"mpeg4_mp3.mp4", ff + qcif + "-c:v mpeg4 -c:a libmp3lame -b:a 64k" + out},
        {"mpeg4_mp3.avi", ff + qcif + "-c:v mpeg4 -vtag XVID -c:a libmp3lame -b:a 64k" + out},
    };
    namespace fs = std::filesystem;
    // Made once per build tree (qmtest::MadeOnce), copied into the folder.
    for (const auto& [name, command] : commands) {
      const qmtest::MadeFile made =
          qmtest::MadeOnce(name, command, [&](const std::string& path, std::string& messages) {
            messages = command + "'" + path + "'";
            return std::system(messages.c_str()) == 0;
          });
      ASSERT_TRUE(made.made) << made.messages;
      std::error_code ec;
      fs::copy_file(made.path, MadeFolder() + "/" + name, ec);
      ASSERT_FALSE(ec) << made.path << ": " << ec.message();
    }
    const std::vector<std::pair<const char*, const char*>> copies = {
        {"ac3_film.mpg", "ac3.mpeg"}, {"clip.m2v", "CLIP.M2V"}, {"clip.wav", "CLIP.wav"},
        {"clip.wmv", "clip.asf"},     {"s16.wav", "clip.mov"},
    };
    for (const auto& [from, to] : copies) {
      std::error_code ec;
      fs::copy_file(Media(from), MadeFolder() + "/" + to, ec);
      ASSERT_FALSE(ec) << from << ": " << ec.message();
    }
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(MadeFolder(), ec);
  }
};

// Both card renderer plug-ins in a temporary registry store for the program.
class CardPlugins : public ::testing::Environment {
 public:
  void SetUp() override {
    registry_ = std::make_unique<qmfilters_test::TemporaryRegistry>();
    ASSERT_EQ(qmfilters_test::RunRegSvr(QM_REGSVR, std::string("'") + QM_VIDEO_PLUGIN + "'"), 0);
    ASSERT_EQ(qmfilters_test::RunRegSvr(QM_REGSVR, std::string("'") + QM_AUDIO_PLUGIN + "'"), 0);
  }
  void TearDown() override {
    EXPECT_EQ(qmfilters_test::RunRegSvr(QM_REGSVR, std::string("-u '") + QM_VIDEO_PLUGIN + "'"), 0);
    EXPECT_EQ(qmfilters_test::RunRegSvr(QM_REGSVR, std::string("-u '") + QM_AUDIO_PLUGIN + "'"), 0);
    registry_.reset();
  }

 private:
  std::unique_ptr<qmfilters_test::TemporaryRegistry> registry_;
};

// ffprobe's view of a file: its first video stream and its duration.
struct Probe {
  bool video = false;
  int width = 0;
  int height = 0;
  double rate = 0;        // frames per second
  double seconds = 0;     // the file's duration
};

inline double Ratio(const std::string& text) {
  int num = 0, den = 0;
  if (std::sscanf(text.c_str(), "%d/%d", &num, &den) != 2 || num <= 0 || den <= 0) return 0;
  return static_cast<double>(num) / den;
}

inline Probe ProbeFile(const std::string& path) {
  std::map<std::string, std::string> v;
  const std::string text = qmtest::CommandOutput(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=width,height,avg_frame_rate,r_frame_rate,nb_read_frames:format=duration -of default=nw=1 '" +
      path + "'");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  }
  Probe p;
  p.video = v.count("width") && std::atoi(v["width"].c_str()) > 0;
  p.width = std::atoi(v["width"].c_str());
  p.height = std::atoi(v["height"].c_str());
  p.rate = Ratio(v["avg_frame_rate"]);
  if (p.rate == 0) p.rate = Ratio(v["r_frame_rate"]);
  // The container's duration; for a raw elementary stream (which has none,
  // or one of its first packet only) the frames counted.
  p.seconds = std::atof(v["duration"].c_str());
  const int frames = std::atoi(v["nb_read_frames"].c_str());
  if (frames > 0 && p.rate > 0) p.seconds = std::max(p.seconds, frames / p.rate);
  return p;
}

// The frame length the decoders give for a frame rate: the card renderer's
// values for the broadcast rates, else the rounded period.
inline int64_t FrameLength(double rate) {
  auto near = [rate](double r) { return std::fabs(rate - r) <= r * 0.001; };
  if (rate <= 0 || near(25)) return 400000;
  if (near(24000.0 / 1001) || near(24)) return 417082;
  if (near(30000.0 / 1001)) return 333667;
  if (near(30)) return 333333;
  if (near(50)) return 200000;
  if (near(60000.0 / 1001)) return 166833;
  if (near(60)) return 166667;
  return std::llround(1e7 / rate);
}

// The decoders' picture size: the file's own up to 720 x 576 (width made
// even), larger pictures scaled to fit with their proportions, both sides
// rounded down to even.
inline std::pair<int, int> DecodedSize(int width, int height) {
  if (width <= 720 && height <= 576) return {(width + 1) & ~1, height};
  const double scale = std::min(720.0 / width, 576.0 / height);
  return {static_cast<int>(width * scale) & ~1, static_cast<int>(height * scale) & ~1};
}

inline constexpr uint32_t kYuy2 = 0x32595559;  // 'YUY2'

// The graph filters' names, in enumeration order.
inline std::vector<std::wstring> FilterNames(IGraphBuilder* graph) {
  std::vector<std::wstring> names;
  IEnumFilters* e = nullptr;
  if (!graph || FAILED(graph->EnumFilters(&e)) || !e) return names;
  IBaseFilter* f = nullptr;
  while (e->Next(1, &f, nullptr) == S_OK) {
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info))) {
      names.push_back(info.achName);
      if (info.pGraph) info.pGraph->Release();
    }
    f->Release();
  }
  e->Release();
  return names;
}

}  // namespace qmfiles_test
