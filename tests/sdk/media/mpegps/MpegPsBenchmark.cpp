// Times the program-stream check over the whole of a 200 MB program stream
// made with the ffmpeg command at run time, beside
// `ffprobe -show_entries packet=pts` on the same file in the same run.
// Target: no slower than ffprobe.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/media/MpegPsFile.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/media/mpegps/PsBuilder.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void BM_CheckWholeProgramStream(benchmark::State& state) {
  psb::TempDir dir;
  const std::string file = dir.File("big.mpg");
  // 82 s of PAL MPEG-2 at a constant 20 Mbit/s with MP2 sound: about 200 MB.
  std::string out = qmtest::CommandOutput(
      "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x576:r=25:d=82 "
      "-f lavfi -i sine=f=1000:r=48000:d=82 -c:v mpeg2video -b:v 20M -minrate 20M -maxrate 20M -bufsize 2M "
      "-g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob '" + file + "' 2>&1");
  const long long size = FileSize(file);
  if (size < 150 * 1048576LL) {
    std::fprintf(stderr, "%s\n", out.c_str());
    state.SkipWithError("the stream could not be made");
    return;
  }
  int runs = 3;
  if (const char* text = std::getenv("QM_BENCH_RUNS")) runs = std::max(1, std::atoi(text));
  for (auto _ : state) {
    std::vector<double> scanTimes, probeTimes;
    int code = -1;
    LONGLONG duration = 0;
    for (int run = 0; run < runs; ++run) {
      auto start = std::chrono::steady_clock::now();
      CMpegPsFile f{CString(file)};
      code = f.CheckFile(CString("mpg"), 100, &duration);
      scanTimes.push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      std::string pts = qmtest::CommandOutput("ffprobe -v error -show_entries packet=pts -of csv=p=0 '" + file +
                                              "' | wc -l");
      probeTimes.push_back(Seconds(start));
      std::printf("run %d: check %.3f s (code %d, video %.2f s); ffprobe %.3f s (%ld packets)\n", run + 1,
                  scanTimes.back(), code, duration / 1e7, probeTimes.back(), std::atol(pts.c_str()));
    }
    const double scan = Median(scanTimes), probe = Median(probeTimes);
    std::printf("file %.1f MB; check at depth 100 %.3f s, ffprobe %.3f s (medians of %d runs)\n", size / 1048576.0,
                scan, probe, runs);
    std::printf("RATIO check/ffprobe = %.3f (target <= 1.00): %s\n", scan / probe, scan <= probe ? "met" : "MISSED");
    state.counters["check_s"] = scan;
    state.counters["ffprobe_s"] = probe;
    state.counters["ratio"] = scan / probe;
  }
}

BENCHMARK(BM_CheckWholeProgramStream)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
