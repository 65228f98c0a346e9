// Times the program-stream check over the whole of a 200 MB program stream
// made with the ffmpeg command at run time, beside
// `ffprobe -show_entries packet=pts` on the same file in the same run.
// Goal: no slower than ffprobe. Both are measured in processor time (user
// and system): the check from opening the file to its result, ffprobe's
// process from exec to exit, its start-up included, its listing going to a
// file. They run in turn for QM_BENCH_RUNS rounds (3 by default, at least 3);
// the minimums and medians are compared.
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
#include "tests/common/BenchmarkRounds.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/media/mpegps/PsBuilder.h"

namespace {

long long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

long LineCount(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  long lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  return lines;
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
  if (const char* text = std::getenv("QM_BENCH_RUNS")) runs = std::max(3, std::atoi(text));
  const std::string listing = dir.File("pts.csv");
  const std::vector<std::string> ffprobe = {"ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0",
                                            file};
  for (auto _ : state) {
    qmbench::Rounds ours, reference;
    int code = -1;
    LONGLONG duration = 0;
    for (int run = 0; run < runs; ++run) {
      const double cpuStart = qmbench::SelfCpuSeconds(), wallStart = qmbench::WallSeconds();
      {
        CMpegPsFile f{CString(file)};
        code = f.CheckFile(CString("mpg"), 100, &duration);
      }
      const double cpu = qmbench::SelfCpuSeconds() - cpuStart, wall = qmbench::WallSeconds() - wallStart;
      const qmbench::ToolRun tool = qmbench::RunTool(ffprobe, listing);
      if (!tool.ok) {
        std::fprintf(stderr, "%s\n", tool.errors.c_str());
        state.SkipWithError("ffprobe failed");
        return;
      }
      ours.Add(cpu);
      reference.Add(tool.cpu);
      std::printf("round %d: check CPU %.3f s, wall %.3f s (code %d, video %.2f s); ffprobe CPU %.3f s, wall %.3f s "
                  "(%ld packets)\n",
                  run + 1, cpu, wall, code, duration / 1e7, tool.cpu, tool.wall, LineCount(listing));
    }
    std::printf("file %.1f MB, check at depth 100 against ffprobe, each whole:\n", size / 1048576.0);
    qmbench::PrintSide("program-stream check", ours);
    qmbench::PrintSide("ffprobe", reference);
    qmbench::PrintRatio("check/ffprobe CPU", ours, reference, 1.0);
    state.counters["check_cpu_s"] = ours.Median();
    state.counters["ffprobe_cpu_s"] = reference.Median();
    state.counters["ratio"] = ours.Median() / reference.Median();
    state.counters["goal"] = 1.0;
  }
}

BENCHMARK(BM_CheckWholeProgramStream)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
