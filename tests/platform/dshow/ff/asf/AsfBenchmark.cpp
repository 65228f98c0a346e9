// Encoding speed of the ASF record graph (wmv2 at 4,200,000 bit/s and wmav2)
// beside the ffmpeg command on the same 720 x 576 YUY2 frames and tone, in the
// same run; the ratio is printed (target: within 1.5 x of ffmpeg's time).
// Not part of the CTest run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/dshow/ff/asf/AsfRecordBench.h"

namespace qmdshow_test {
namespace {

constexpr int kFrames = 250;  // 10 s
// Twenty-five pictures are drawn and reused by n % kDistinct, so frame 30 shows the number 5
// again. That keeps about 21 MB of 829,440-byte frames in memory instead of 207 MB, and both sides
// encode the same sequence.
constexpr int kDistinct = 25;
// 48,000 samples/s x 0.04 s = 1,920 stereo samples of 4 bytes, so one block lasts as long as one
// frame at 25 fps.
constexpr uint32_t kAudioBlock = 7680;

// The frames and 40-ms tone blocks both sides encode.
struct Material {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> blocks;
  // Built on the first call and read-only afterwards. RecordThroughGraph makes that call before
  // its clock starts, so drawing frames and computing the tone are not timed.
  static const Material& Get() {
    static const Material m = [] {
      Material out;
      for (int i = 0; i < kDistinct; ++i) {
        out.frames.emplace_back(kFrameBytes);
        DrawNumberedFrame(out.frames.back().data(), i);
      }
      // The count runs on across the blocks, which keeps the phase of the tone continuous where
      // one block meets the next.
      int64_t sample = 0;
      for (int i = 0; i < kFrames; ++i) {
        out.blocks.emplace_back(kAudioBlock);
        auto* p = reinterpret_cast<int16_t*>(out.blocks.back().data());
        for (uint32_t k = 0; k < kAudioBlock / 4; ++k, ++sample) {
          const auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * kToneHz * sample / 48000.0)));
          p[2 * k] = p[2 * k + 1] = v;
        }
      }
      return out;
    }();
    return m;
  }
};

// These count calls, not delivered frames, and are atomic because the recording thread polls them
// while the feed is being called.
std::atomic<int> g_video{0}, g_audio{0};
int FeedVideo(int, void* dst, uint32_t bytes, int64_t*) {
  // The number is taken before the checks, so a call answered with 0 counts too. The wait in
  // RecordThroughGraph depends on this to see a call beyond the last frame.
  const int n = g_video++;
  if (n >= kFrames || bytes != kFrameBytes) return 0;
  std::memcpy(dst, Material::Get().frames[n % kDistinct].data(), bytes);
  return 1;
}
int FeedAudio(int, void* dst, uint32_t bytes, int64_t*) {
  const int n = g_audio++;
  if (n >= kFrames || bytes != kAudioBlock) return 0;
  std::memcpy(dst, Material::Get().blocks[n].data(), bytes);
  return 1;
}

std::string TempDir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/qm_asf_bench_XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return dir;
}

// Seconds from Run to the end of Stop, or -1 when the graph cannot be built, does not run or has
// not used up the feed within 120 s.
double RecordThroughGraph() {
  Material::Get();
  AsfRecordGraph g;
  if (FAILED(g.Build(TempDir() + "/graph.asf"))) return -1;
  // Reset before Run, since counts left from an earlier recording would make the feed refuse
  // frames and end the wait at once.
  g_video = 0;
  g_audio = 0;
  qmdshow::RecorderFeed feed{&FeedVideo, &FeedAudio};
  qmdshow::SetRecorderFeed(&feed);
  const auto start = std::chrono::steady_clock::now();
  HRESULT hr = g.control->Run();
  // A count above 250 means that a 251st call came, and a source asks again after it has dealt
  // with the previous frame. Waiting for exactly 250 could stop the graph with the last frame
  // still on its way.
  bool done = SUCCEEDED(hr) && qmtest::WaitFor([] { return g_video > kFrames && g_audio > kFrames; }, 120000);
  g.control->Stop();  // the file is finalised here
  const auto end = std::chrono::steady_clock::now();
  // Withdrawn after Stop, so the sources have the feed for as long as the graph runs.
  qmdshow::SetRecorderFeed(nullptr);
  return done ? std::chrono::duration<double>(end - start).count() : -1;
}

double RecordThroughFfmpeg() {
  const Material& m = Material::Get();
  const std::string video = TempDir() + "/frames.yuv", audio = TempDir() + "/tone.pcm";
  FILE* v = std::fopen(video.c_str(), "wb");
  FILE* a = std::fopen(audio.c_str(), "wb");
  if (!v || !a) return -1;
  // Writes what the feeds deliver, in the same order, before the clock starts. ffmpeg's time
  // therefore includes its own start and reading these files, but not making them.
  for (int i = 0; i < kFrames; ++i) {
    std::fwrite(m.frames[i % kDistinct].data(), 1, kFrameBytes, v);
    std::fwrite(m.blocks[i].data(), 1, kAudioBlock, a);
  }
  std::fclose(v);
  std::fclose(a);
  const std::string command = "ffmpeg -v error -benchmark -y -f rawvideo -pix_fmt yuyv422 -s 720x576 -r 25 -i " +
                              Quoted(video) + " -f s16le -ar 48000 -ac 2 -i " + Quoted(audio) +
                              " -c:v wmv2 -b:v 4200000 -g 200 -c:a wmav2 -b:a 192000 -f asf " +
                              Quoted(TempDir() + "/ffmpeg.asf") + " 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const std::string out = qmtest::CommandOutput(command);
  const auto end = std::chrono::steady_clock::now();
  if (out.find("bench:") == std::string::npos) std::fprintf(stderr, "%s\n", out.c_str());
  return std::chrono::duration<double>(end - start).count();
}

void BM_AsfRecordBesideFfmpeg(benchmark::State& state) {
  for (auto _ : state) {
    const double graph = RecordThroughGraph();
    const double ffmpeg = RecordThroughFfmpeg();
    if (graph < 0 || ffmpeg <= 0) {
      state.SkipWithError("a recording failed");
      break;
    }
    // The benchmark reports the graph's time; ffmpeg's time appears in the printed lines alone.
    state.SetIterationTime(graph);
    std::printf("ASF record graph: %d frames in %.3f s (%.1f fps)\n", kFrames, graph, kFrames / graph);
    std::printf("ffmpeg wmv2 4200000 + wmav2: %.3f s (%.1f fps)\n", ffmpeg, kFrames / ffmpeg);
    // With 3.0 s for the graph and 2.5 s for ffmpeg the ratio is 1.20 and the target is met. A
    // miss is printed and does not fail the run.
    std::printf("ratio %.2f (target <= 1.5): %s\n", graph / ffmpeg, graph <= 1.5 * ffmpeg ? "met" : "MISSED");
  }
  std::system(("rm -rf " + Quoted(TempDir())).c_str());
}

}  // namespace
}  // namespace qmdshow_test

// One iteration is a full recording by both sides. Manual time makes the library use the value
// given to SetIterationTime instead of timing the loop body, which also contains ffmpeg's run.
BENCHMARK(qmdshow_test::BM_AsfRecordBesideFfmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
