// The MPEG record mode's encoding speed beside ffmpeg's (not part of the CTest
// run): the push sources on a fake feed of 10 s of 720 x 576 YUY2 frames and a
// 1 kHz tone, as fast as the encoder-writer takes them, beside
//   ffmpeg -benchmark (the same frames and samples from raw files) -c:v
//   mpeg2video -b:v 6M -maxrate 6M -bufsize 1835008 -g 12 -bf 2
//   -flags +ildct+ilme -top 1 -c:a mp2 -b:a 384k -f vob
// The ratio of the two wall times is printed; the target is within 1.5x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/FfPsEncoderWriter.h"
#include "platform/dshow/ff/RecorderPushSource.h"
#include "platform/win/Kernel.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/dshow/ff/record/RecordFeedFake.h"

namespace {

using qmcom::ComPtr;
using qmdshow_test::FakeRecorderFeed;

// Times the same 250 generated frames and audio blocks through two encoders and prints the ratio.
// One side builds the push sources and the encoder-writer into a filter graph and runs it until
// the fake feed has nothing left; the other dumps the feed's output into raw files once and hands
// them to the ffmpeg command line. Each side leaves its latest time in a global, and the second
// benchmark prints both, so it has to run after the first.
constexpr int kFrames = 250;
const std::string kDir = "/tmp";

ComPtr<IBaseFilter> Add(IGraphBuilder* graph, REFCLSID clsid, const wchar_t* name) {
  ComPtr<IBaseFilter> f;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.outVoid()))) return {};
  graph->AddFilter(f.get(), name);
  return f;
}
ComPtr<IPin> Pin(IBaseFilter* f, const wchar_t* name) {
  ComPtr<IPin> pin;
  f->FindPin(name, pin.out());
  return pin;
}

// Gives the seconds from Run to the end of Stop, or -1 when one of the three filters could not be
// made. Building and connecting the graph stays outside the clock.
double RecordOnce() {
  const std::string path = kDir + "/qm_record_bench.mpg";
  FakeRecorderFeed::Install(kFrames);
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid());
  ComPtr<IBaseFilter> video = Add(graph.get(), qmdshow::ff::CLSID_NorvaneVideoPushSource, L"Video");
  ComPtr<IBaseFilter> audio = Add(graph.get(), qmdshow::ff::CLSID_NorvaneAudioPushSource, L"Audio");
  ComPtr<IBaseFilter> encoder = Add(graph.get(), qmdshow::ff::CLSID_MainConceptMpegEncoder, L"Encoder");
  if (!video || !audio || !encoder) return -1;
  ComPtr<IFileSinkFilter> sink = encoder.As<IFileSinkFilter>(IID_IFileSinkFilter);
  std::wstring wide = qmwin::FromUtf8(path);
  sink->SetFileName(wide.c_str(), nullptr);
  graph->Connect(Pin(video.get(), L"Output").get(), Pin(encoder.get(), L"Video In").get());
  graph->Connect(Pin(audio.get(), L"Output").get(), Pin(encoder.get(), L"Audio In").get());
  ComPtr<IMediaFilter> filter = graph.As<IMediaFilter>(IID_IMediaFilter);
  // Without a reference clock nothing paces the samples to real time, so the 10 s of material
  // passes as fast as it can be encoded.
  filter->SetSyncSource(nullptr);
  ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
  auto t0 = std::chrono::steady_clock::now();
  control->Run();
  // Call 251 is the first that gets no frame, and the wait ends once both counters reach 252: by
  // then each source has come back after its last sample.
  qmtest::WaitFor([] { return FakeRecorderFeed::videoCalls > kFrames + 1 && FakeRecorderFeed::audioCalls > kFrames + 1; },
                  600000);
  // Stop belongs to the measured time, since the writer finishes its file there.
  control->Stop();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  FakeRecorderFeed::Remove();
  return seconds;
}

double FfmpegOnce() {
  const std::string yuv = kDir + "/qm_record_bench.yuv", pcm = kDir + "/qm_record_bench.pcm";
  static bool made = false;
  // The raw files are written on the first call, before the clock starts; later iterations read
  // the same ones.
  if (!made) {
    FakeRecorderFeed::Install(kFrames);
    // YUY2 takes two bytes a pixel, 829440 for a frame. 7680 bytes are 1920 stereo 16-bit samples,
    // 40 ms at 48 kHz, so one block goes with one frame at 25 fps.
    std::vector<uint8_t> frame(720 * 576 * 2), block(7680);
    std::FILE* v = std::fopen(yuv.c_str(), "wb");
    std::FILE* a = std::fopen(pcm.c_str(), "wb");
    if (!v || !a) return -1;
    for (int i = 0; i < kFrames; ++i) {
      FakeRecorderFeed::Video(0, frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
      FakeRecorderFeed::Audio(0, block.data(), static_cast<uint32_t>(block.size()), nullptr);
      std::fwrite(frame.data(), 1, frame.size(), v);
      std::fwrite(block.data(), 1, block.size(), a);
    }
    std::fclose(v);
    std::fclose(a);
    made = true;
  }
  auto t0 = std::chrono::steady_clock::now();
  qmtest::CommandOutput("ffmpeg -v error -benchmark -f rawvideo -pix_fmt yuyv422 -s 720x576 -r 25 -i " + yuv +
                        " -f s16le -ar 48000 -ac 2 -i " + pcm +
                        " -c:v mpeg2video -b:v 6M -maxrate 6M -bufsize 1835008 -g 12 -bf 2 -flags +ildct+ilme -top 1"
                        " -c:a mp2 -b:a 384k -f vob -y " + kDir + "/qm_record_bench_ffmpeg.mpg 2>&1");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double g_ours = 0, g_ffmpeg = 0;

void BM_MpegRecordMode(benchmark::State& state) {
  for (auto _ : state) {
    double s = RecordOnce();
    state.SetIterationTime(s);
    g_ours = s;
  }
  // Taken from the last iteration: 250 frames in 2.5 s show as 100 fps.
  state.counters["fps"] = kFrames / g_ours;
}
void BM_FfmpegSameOptions(benchmark::State& state) {
  for (auto _ : state) {
    double s = FfmpegOnce();
    state.SetIterationTime(s);
    g_ffmpeg = s;
  }
  state.counters["fps"] = kFrames / g_ffmpeg;
  // 3.0 s against 2.5 s prints a ratio of 1.20; without a positive ffmpeg time the ratio prints as
  // 0.00.
  std::printf("mode-1 writer %.3f s, ffmpeg %.3f s, ratio %.2f (target <= 1.5)\n", g_ours, g_ffmpeg,
              g_ffmpeg > 0 ? g_ours / g_ffmpeg : 0.0);
}
// Manual time makes the library report the seconds handed to SetIterationTime, which leaves the
// set-up work out. Benchmarks run in the order they are registered, and the ratio depends on that.
BENCHMARK(BM_MpegRecordMode)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegSameOptions)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
