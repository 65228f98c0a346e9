// Demultiplexing cost: a 60-s 720 × 576 MPEG-2 program stream, made here with
// the ffmpeg command, through the file source and "Norvane MPEG Demultiplexer"
// into null sinks, beside `ffmpeg -i <file> -map 0 -c copy -f null -` on the
// same file in the same run. Goal: within 2× of ffmpeg.
// Both sides are measured whole in processor time (user and system, every
// thread): ours from building the graph to releasing it, start-up included;
// ffmpeg's process from exec to exit, its own start-up included. Each side
// runs the same number of rounds (QM_BENCH_RUNS, 5 by default, at least 3) in
// turn; the minimums and medians are compared. The wall times are shown too.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "tests/common/BenchmarkRounds.h"
#include "tests/common/CommandOutput.h"
#include "tests/platform/dshow/ff/PinSearch.h"
#include "platform/win/Kernel.h"

namespace {

using qmcom::ComPtr;

constexpr CLSID CLSID_NorvaneMpegDemux = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");
constexpr CLSID CLSID_NullSink = MakeGuid("{6B1F0D3E-2A4C-4E8B-9F17-5D3C2B1A0E9F}");

// A renderer that takes anything, draws at once and counts.
class NullSink : public CBaseRenderer {
 public:
  explicit NullSink(HRESULT* phr) : CBaseRenderer(CLSID_NullSink, L"Null sink", nullptr, phr) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    if (samples == 0) first = std::chrono::steady_clock::now();
    ++samples;
    bytes += sample->GetActualDataLength();
    return S_OK;
  }
  HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT EndOfStream() override {
    ended = std::chrono::steady_clock::now();
    return CBaseRenderer::EndOfStream();
  }
  std::chrono::steady_clock::time_point ended{};
  std::chrono::steady_clock::time_point first{};
  std::atomic<long> samples{0};
  std::atomic<long long> bytes{0};
};

std::string Run(const std::string& command) { return qmtest::CommandOutput(command); }

using qmdshow_test::FindPin;

// One pass through the graph: seconds from Run to the last sink's end of
// stream, the first sample's delay after Run, and the packets.
bool Demultiplex(const std::string& file, double* seconds, double* firstSample, long* packets) {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source, demux;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid())) ||
      FAILED(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.outVoid())) ||
      FAILED(CoCreateInstance(CLSID_NorvaneMpegDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, demux.outVoid())))
    return false;
  graph->AddFilter(source.get(), L"AsyncReader");
  graph->AddFilter(demux.get(), L"Norvane MPEG Demultiplexer");
  std::wstring path = qmwin::FromUtf8(file);
  if (FAILED(source.As<IFileSourceFilter>(IID_IFileSourceFilter)->Load(path.c_str(), nullptr))) return false;
  if (FAILED(graph->ConnectDirect(FindPin(source.get(), PINDIR_OUTPUT, 0).get(), FindPin(demux.get(), PINDIR_INPUT, 0).get(),
                                  nullptr)))
    return false;
  std::vector<NullSink*> sinks;
  for (int i = 0;; ++i) {
    ComPtr<IPin> out = FindPin(demux.get(), PINDIR_OUTPUT, i);
    if (!out) break;
    HRESULT hr = S_OK;
    auto* sink = new NullSink(&hr);
    sink->AddRef();
    sinks.push_back(sink);
    std::wstring name = L"Null sink " + std::to_wstring(i);
    graph->AddFilter(sink, name.c_str());
    graph->ConnectDirect(out.get(), sink->GetPin(0), nullptr);
  }
  graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
  auto start = std::chrono::steady_clock::now();
  graph.As<IMediaControl>(IID_IMediaControl)->Run();
  LONG code = 0;
  bool ok = graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(120000, &code) == S_OK;
  // Until the last sink's end of stream (the graph's completion adds its own latency).
  auto last = start;
  for (NullSink* sink : sinks) last = std::max(last, sink->ended);
  *seconds = std::chrono::duration<double>(last - start).count();
  auto first = last;
  for (NullSink* sink : sinks) first = std::min(first, sink->first);
  *firstSample = std::chrono::duration<double>(first - start).count();
  std::printf("  splitter: first sample after %.3f s (the graph's pause and pre-roll); graph completion after %.3f s\n",
              *firstSample, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  graph.As<IMediaControl>(IID_IMediaControl)->Stop();
  *packets = 0;
  for (NullSink* sink : sinks) {
    *packets += sink->samples;
    sink->Release();
  }
  return ok;
}

void BM_DemultiplexProgramStream(benchmark::State& state) {
  char dir[] = "/tmp/qm_splitter_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string file = std::string(dir) + "/pal60.mpg";
  std::string make = "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x576:r=25:d=60 "
                     "-f lavfi -i sine=f=1000:r=48000:d=60 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -c:a mp2 -b:a 192k "
                     "-ac 2 -f vob '" + file + "' 2>&1";
  std::string made = Run(make);
  if (access(file.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "%s\n", made.c_str());
    state.SkipWithError("the stream could not be made");
    return;
  }
  int runs = 5;
  if (const char* text = std::getenv("QM_BENCH_RUNS")) runs = std::max(3, std::atoi(text));
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", file,
                                           "-map", "0", "-c", "copy", "-f", "null", "-"};
  // ffmpeg's start-up and exit alone (its libraries loaded and set up): what
  // its whole time holds besides the copy. Ours is already loaded when a
  // round starts, so the ratio without it is shown too, for information.
  const std::vector<std::string> ffmpegStartUp = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-version"};
  for (auto _ : state) {
    qmbench::Rounds ours, reference, oursWall, referenceWall, startUp;
    long packets = 0;
    for (int run = 0; run < runs; ++run) {
      double seconds = 0, firstSample = 0;
      long count = 0;
      const double cpuStart = qmbench::SelfCpuSeconds(), wallStart = qmbench::WallSeconds();
      const bool ok = Demultiplex(file, &seconds, &firstSample, &count);
      const double cpu = qmbench::SelfCpuSeconds() - cpuStart, wall = qmbench::WallSeconds() - wallStart;
      if (!ok) {
        state.SkipWithError("the graph did not complete");
        break;
      }
      const qmbench::ToolRun tool = qmbench::RunTool(ffmpeg);
      if (!tool.ok) {
        std::fprintf(stderr, "%s\n", tool.errors.c_str());
        state.SkipWithError("ffmpeg -c copy failed");
        break;
      }
      const qmbench::ToolRun bare = qmbench::RunTool(ffmpegStartUp);
      std::printf("round %d: splitter %ld packets, CPU %.3f s (wall %.3f s whole, %.3f s Run to end of stream); "
                  "ffmpeg -c copy CPU %.3f s (wall %.3f s); ffmpeg start-up alone CPU %.3f s\n",
                  run + 1, count, cpu, wall, seconds, tool.cpu, tool.wall, bare.cpu);
      startUp.Add(bare.cpu);
      packets = count;
      ours.Add(cpu);
      oursWall.Add(wall);
      reference.Add(tool.cpu);
      referenceWall.Add(tool.wall);
    }
    if (ours.seconds.size() != static_cast<size_t>(runs) || reference.seconds.size() != ours.seconds.size()) break;
    std::printf("splitter against ffmpeg -c copy, %ld packets, each whole with its start-up:\n", packets);
    qmbench::PrintSide("splitter graph", ours);
    qmbench::PrintSide("ffmpeg -c copy", reference);
    std::printf("  (wall medians: splitter %.3f s, ffmpeg %.3f s)\n", oursWall.Median(), referenceWall.Median());
    qmbench::PrintSide("ffmpeg start-up alone", startUp);
    qmbench::PrintRatio("splitter/ffmpeg CPU", ours, reference, 2.0);
    // For information: against the median ffmpeg less its median start-up.
    const double work = reference.Median() - startUp.Median();
    std::printf("  (for information: against ffmpeg less its start-up, %.3f s: %.2fx)\n", work,
                work > 0 ? ours.Median() / work : -1.0);
    state.counters["cpu_s"] = ours.Median();
    state.counters["ffmpeg_cpu_s"] = reference.Median();
    state.counters["ratio"] = ours.Median() / reference.Median();
    state.counters["goal"] = 2.0;
  }
  std::remove(file.c_str());
  rmdir(dir);
}

BENCHMARK(BM_DemultiplexProgramStream)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
