// The input path of the transport-stream engine on one core without DMA:
// over a multi-program stream held in memory, from its first packet (the
// tables being collected) to its last, the card items through the capture
// ring, the distribution's chunk copies into the read ring and the analysis
// queue, the application's read, and the analysis of every packet (section
// filter and parsers, PAT watch, analyser, scrambling marks), in turn on one
// thread pinned to one core.
// Reports packets per second and that rate as a multiple of the ASI link's
// 143,617 packets of 188 bytes per second (x_asi_link, shown as a rate).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "tests/common/CommandOutput.h"

namespace {

constexpr double kLinkPacketsPerSecond = 143617.0;

// Card items (4-byte header and packet) of a stream the ffmpeg command writes.
std::vector<uint8_t> StreamItems(size_t* pPackets) {
  const std::string path = "/tmp/qm_engine_benchmark_" + std::to_string(getpid()) + ".ts";
  qmtest::CommandOutput(
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a "
      "-c:v mpeg2video -b:v 2M -c:a mp2 -program title=One:program_num=1:st=0:st=1 "
      "-program title=Two:program_num=2:st=2:st=3 -program title=Three:program_num=3:st=4:st=5 "
      "-muxrate 8000000 -f mpegts '" +
      path + "'");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  const size_t packets = ts.size() / 188;
  std::vector<uint8_t> items(packets * 256, 0);
  for (size_t i = 0; i < packets; ++i) memcpy(&items[i * 256 + 4], &ts[i * 188], 188);
  *pPackets = packets;
  return items;
}

void PinToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu(), &set);
  sched_setaffinity(0, sizeof set, &set);
}

void BM_InputPath(benchmark::State& state) {
  PinToOneCore();
  size_t packets = 0;
  const std::vector<uint8_t> items = StreamItems(&packets);
  const DWORD chunkPackets = CTsProgramEngine::kChunkBytes / 188;
  if (packets < 2 * chunkPackets) {
    state.SkipWithError("the ffmpeg command wrote no stream");
    return;
  }
  CLockedRingBuffer capture, ip, read;
  capture.SetSize(CTsProgramEngine::kQueueElements, 256);
  capture.Allocate();
  ip.SetSize(CTsProgramEngine::kQueueElements, 188);
  ip.Allocate();
  read.SetSize(CTsProgramEngine::kQueueElements, 188);
  read.Allocate();
  std::vector<uint8_t> chunk(CTsProgramEngine::kChunkBytes);
  std::vector<uint8_t> application(CTsProgramEngine::kChunkBytes);
  int64_t done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<CTsProgramEngine>(&capture, &ip, &read, 188, nullptr);
    engine->BeginAnalysis();
    // The capture thread's continuity check, every PID seeded afresh.
    auto continuity = std::make_unique<CTsDemultiplexer>(nullptr, 1, 0, nullptr);
    state.ResumeTiming();
    for (size_t first = 0; first + chunkPackets <= packets; first += chunkPackets) {
      // The card's items as the capture thread leaves them in the ring.
      const uint8_t* run = &items[first * 256];
      DWORD count = 0;
      capture.GetFreeCount(&count, nullptr);
      capture.Write(run, chunkPackets * 256);
      for (DWORD k = 0; k < chunkPackets; ++k) continuity->CheckContinuity(run + static_cast<size_t>(k) * 256 + 4);
      capture.GetFillCount(&count, nullptr);
      capture.ReadPackets(chunk.data(), CTsProgramEngine::kChunkBytes, 188, 4);
      engine->DistributeChunk(chunk.data());
      engine->AnalyseQueued(chunkPackets);
      read.GetFillCount(&count, nullptr);
      read.ReadPackets(application.data(), CTsProgramEngine::kChunkBytes, 188, 0);
      done += chunkPackets;
    }
    state.PauseTiming();
    PsiTables tables{};
    if (engine->GetPsiTables(&tables) != 1 || tables.pPat->nCount != 3) state.SkipWithError("the tables were not found");
    engine->EndAnalysis();
    engine.reset();
    continuity.reset();
    state.ResumeTiming();
  }
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["x_asi_link"] =
      benchmark::Counter(static_cast<double>(done) / kLinkPacketsPerSecond, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_InputPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
