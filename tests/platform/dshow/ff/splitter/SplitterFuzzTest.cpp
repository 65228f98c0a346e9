// Outside input: truncated fixtures and fixtures with one byte flipped, at
// 1,000 offsets per container, open and play through their splitter without a
// crash and without any phase (open, play to the end, stop) taking more than
// 2 s. The default run takes a sample of the offsets; with QM_LONG_TESTS=1 in
// the environment every offset runs.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/platform/dshow/ff/splitter/SplitterBench.h"

namespace qmdshow_test {
namespace {

constexpr int kOffsets = 1000;
constexpr int kSampleOffsets = 12;
constexpr double kPhaseLimit = 2.0;  // seconds

struct FuzzRow {
  const char* file;
  CLSID clsid;
};
void PrintTo(const FuzzRow& row, std::ostream* os) { *os << row.file; }

const FuzzRow kFuzzRows[] = {
    {"ps2.mpg", CLSID_NorvaneMpegDemux},    {"vcd.dat", CLSID_NorvaneMpegDemux},
    {"es.mpv", CLSID_NorvaneMpegDemux},     {"dvd.vob", CLSID_ElecardMpegDemux},
    {"ts_mp2.ts", CLSID_ElecardMpegDemux},  {"clip.mpa", CLSID_Mpeg1StreamSplitter},
    {"s16.wav", CLSID_WaveParser},          {"xvid_mp2.avi", CLSID_AviSpliter},
    {"clip.flv", CLSID_FlvSplitter},        {"clip.mxf", CLSID_MxfDemuxer},
    {"clip.rm", CLSID_RealMediaSplitter},   {"clip.wmv", CLSID_AsfReader},
    {"h264_aac.mp4", CLSID_GenericSourceSplitter}, {"mpeg4_ac3.mkv", CLSID_GenericSourceSplitter},
};

bool LongRun() {
  const char* v = std::getenv("QM_LONG_TESTS");
  return v && *v && std::string(v) != "0";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The offsets to flip: half within the first 64 KiB (headers and indexes), half
// anywhere, from a fixed sequence so that every run is the same.
std::vector<size_t> FlipOffsets(size_t size) {
  std::vector<size_t> offsets;
  uint64_t x = 0x9E3779B97F4A7C15ull ^ size;
  for (int i = 0; i < kOffsets; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    size_t span = (i % 2 == 0) ? std::min<size_t>(size, 65536) : size;
    offsets.push_back(static_cast<size_t>((x >> 16) % span));
  }
  return offsets;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class SplitterFuzzTest : public DShowTest, public ::testing::WithParamInterface<FuzzRow> {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qm_splitter_fuzz_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    DShowTest::TearDown();
  }

  // Writes the bytes as the case's file (with the fixture's extension).
  void Write(const std::vector<uint8_t>& bytes, size_t length) {
    std::string name = GetParam().file;
    path_ = dir_ + "/case" + name.substr(name.rfind('.'));
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
  }

  // Opens, plays to the end and stops; every phase within the limit.
  void PlayCase(const std::string& what) {
    SCOPED_TRACE(what);
    auto t0 = std::chrono::steady_clock::now();
    SplitterBench bench;
    HRESULT hr = bench.OpenPath(path_, GetParam().clsid);
    EXPECT_LT(Seconds(t0), kPhaseLimit) << "open";
    if (FAILED(hr) || bench.outputs.empty()) return;
    if (FAILED(bench.ConnectRenderers()) || FAILED(bench.NoClock())) return;
    auto t1 = std::chrono::steady_clock::now();
    if (SUCCEEDED(bench.Run())) {
      bool complete = bench.WaitComplete(static_cast<LONG>(kPhaseLimit * 1000));
      EXPECT_TRUE(complete) << "no end of stream";
    }
    EXPECT_LT(Seconds(t1), kPhaseLimit + 0.1) << "play";
    auto t2 = std::chrono::steady_clock::now();
    EXPECT_EQ(bench.Stop(), S_OK);
    EXPECT_LT(Seconds(t2), kPhaseLimit) << "stop";
    ++played_;
  }

  std::string dir_;
  std::string path_;
  int played_ = 0;
};

TEST_P(SplitterFuzzTest, TruncationsAndByteFlipsOpenAndPlayWithoutCrashOrHang) {
  std::vector<uint8_t> original = ReadFile(Media(GetParam().file));
  ASSERT_GT(original.size(), 65536u);
  const bool all = LongRun();

  // Truncations: nothing, a few bytes, within the header, fractions of the file.
  const size_t size = original.size();
  const size_t cuts[] = {0, 1, 4, 188, 2048, 20000, size / 8, size / 3, size / 2, size - size / 5, size - 1};
  for (size_t cut : cuts) {
    Write(original, cut);
    PlayCase("truncated to " + std::to_string(cut));
  }

  // Byte flips: every offset in the long run, a spread sample otherwise.
  std::vector<size_t> offsets = FlipOffsets(size);
  int step = all ? 1 : kOffsets / kSampleOffsets;
  for (int i = 0; i < kOffsets; i += step) {
    std::vector<uint8_t> bytes = original;
    bytes[offsets[i]] ^= 0xFF;
    Write(bytes, bytes.size());
    PlayCase("byte " + std::to_string(offsets[i]) + " flipped");
    if (HasFatalFailure()) return;
  }
  // The unharmed prefixes and most flips still play.
  EXPECT_GT(played_, 5);
}

INSTANTIATE_TEST_SUITE_P(Containers, SplitterFuzzTest, ::testing::ValuesIn(kFuzzRows));

}  // namespace
}  // namespace qmdshow_test
