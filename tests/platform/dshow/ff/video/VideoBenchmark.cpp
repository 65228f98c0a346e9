// Decoding and conversion speed beside ffmpeg's, on files made here with the
// ffmpeg command (not part of the CTest run):
//   - a 60-s 720 x 576 MPEG-2 program stream: file source, "Norvane MPEG
//     Demultiplexer", "Norvane MPEG Video Decoder" (one thread) into a null
//     renderer, beside `ffmpeg -benchmark -threads 1 -i <file> -f rawvideo
//     -pix_fmt yuyv422 -y /dev/null`;
//   - a 1280 x 720 H.264 file: the generic source and "H264 Decoder" (FFmpeg's
//     own threads) scaled to 720 x 404, beside ffmpeg with
//     `-vf scale=720:404:flags=bicubic` and its default (automatic) threads.
// Target for both: within 1.5x of ffmpeg's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "tests/common/CommandOutput.h"
#include "tests/platform/dshow/ff/PinSearch.h"
#include "platform/win/Kernel.h"

namespace {

using qmcom::ComPtr;

constexpr CLSID CLSID_NorvaneMpegDemux = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");
constexpr CLSID CLSID_MpegVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
constexpr CLSID CLSID_H264Decoder = MakeGuid("{6F513D27-97C3-453C-87FE-B24AE50B1601}");
constexpr CLSID CLSID_NullRenderer = MakeGuid("{3D9A4C21-7E5B-4F08-A1C6-2B8E0F4D6A93}");

// A renderer that takes YUY2, draws at once and counts.
class NullRenderer : public CBaseRenderer {
 public:
  explicit NullRenderer(HRESULT* phr) : CBaseRenderer(CLSID_NullRenderer, L"Null renderer", nullptr, phr) {}
  // Looks at the subtype alone, so YUY2 passes with either video header. Any other subtype is
  // refused, which makes the decoder's conversion to YUY2 part of the measured work.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->subtype == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Runs on the graph's streaming thread while Decode waits on its own, hence the atomic counter.
  // The picture's bytes are not touched, so the renderer adds next to nothing to the measured
  // time.
  HRESULT DoRenderSample(IMediaSample*) override {
    ++frames;
    return S_OK;
  }
  // S_OK tells the base class to draw without waiting for the sample's time.
  HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  // The time is taken before the base class handles the end, because that handling leads to the
  // completion event that wakes Decode, which then reads this field.
  HRESULT EndOfStream() override {
    ended = std::chrono::steady_clock::now();
    return CBaseRenderer::EndOfStream();
  }
  std::chrono::steady_clock::time_point ended{};
  std::atomic<long> frames{0};
};

std::string Run(const std::string& command) { return qmtest::CommandOutput(command); }

using qmdshow_test::FindPin;

// One pass: seconds from Run to the renderer's end of stream, and the frames.
bool Decode(const std::string& file, REFCLSID splitterClsid, REFCLSID decoderClsid, double* seconds, long* frames) {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source, splitter, decoder;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid())) ||
      FAILED(CoCreateInstance(splitterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.outVoid())) ||
      FAILED(CoCreateInstance(decoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid())))
    return false;
  std::wstring path = qmwin::FromUtf8(file);
  graph->AddFilter(splitter.get(), L"Splitter");
  // This query picks one of two graph shapes. A filter that loads files itself, like the generic
  // source, is given the path. One that does not, like the program stream demultiplexer, gets an
  // AsyncReader in front of it.
  ComPtr<IFileSourceFilter> load = splitter.As<IFileSourceFilter>(IID_IFileSourceFilter);
  if (load) {  // a source-splitter
    if (FAILED(load->Load(path.c_str(), nullptr))) return false;
  } else {
    if (FAILED(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.outVoid())))
      return false;
    graph->AddFilter(source.get(), L"AsyncReader");
    if (FAILED(source.As<IFileSourceFilter>(IID_IFileSourceFilter)->Load(path.c_str(), nullptr))) return false;
    // Direct connections keep the graph from inserting filters of its own, so that the decoder
    // named by the caller is the one measured.
    if (FAILED(graph->ConnectDirect(FindPin(source.get(), PINDIR_OUTPUT, 0).get(),
                                    FindPin(splitter.get(), PINDIR_INPUT, 0).get(), nullptr)))
      return false;
  }
  graph->AddFilter(decoder.get(), L"Video Decoder");
  if (FAILED(graph->ConnectDirect(FindPin(splitter.get(), PINDIR_OUTPUT, 0).get(),
                                  FindPin(decoder.get(), PINDIR_INPUT, 0).get(), nullptr)))
    return false;
  HRESULT hr = S_OK;
  auto* renderer = new NullRenderer(&hr);
  // A base-class object starts with no references. This one keeps the renderer alive for the reads
  // of its time and count below, and is paired with the Release at the end.
  renderer->AddRef();
  graph->AddFilter(renderer, L"Null renderer");
  bool ok = SUCCEEDED(graph->ConnectDirect(FindPin(decoder.get(), PINDIR_OUTPUT, 0).get(), renderer->GetPin(0), nullptr));
  if (ok) {
    // With no clock nothing is held back to its presentation time, so the run goes as fast as the
    // decoder can.
    graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
    // Taken before Run, so the graph's start-up counts towards the result.
    auto start = std::chrono::steady_clock::now();
    graph.As<IMediaControl>(IID_IMediaControl)->Run();
    LONG code = 0;
    // Waits at most 300,000 ms, which is five minutes. A timeout makes the result false, and
    // Compare then reports that the graph did not complete.
    ok = graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(300000, &code) == S_OK;
    *seconds = std::chrono::duration<double>(renderer->ended - start).count();
    *frames = renderer->frames;
    // Stops the streaming before the references to the filters are dropped.
    graph.As<IMediaControl>(IID_IMediaControl)->Stop();
  }
  renderer->Release();
  return ok;
}

// ffmpeg writes its benchmark line to the error output, so that is merged into the text that is
// searched. From "rtime=2.345s" the offset 6 skips "rtime=" and strtod stops at the "s", giving
// 2.345. The result is -1 when the text has no such entry.
double FfmpegSeconds(const std::string& arguments) {
  std::string out = Run("ffmpeg -hide_banner -nostdin -benchmark " + arguments + " 2>&1");
  size_t at = out.find("rtime=");
  return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + 6, nullptr);
}

void Compare(benchmark::State& state, const char* what, const std::string& make, const std::string& name,
             REFCLSID splitter, REFCLSID decoder, const std::string& ffmpegArguments) {
  // mkdtemp replaces the six X characters in place, so this has to be a writable array.
  char dir[] = "/tmp/qm_video_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string file = std::string(dir) + "/" + name;
  std::string made = Run("ffmpeg -hide_banner -nostdin -loglevel error -y " + make + " '" + file + "' 2>&1");
  // Run hands back text and no exit status, so a readable file is the sign of success. Otherwise
  // ffmpeg's messages are printed to explain the skip.
  if (access(file.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "%s\n", made.c_str());
    state.SkipWithError("the file could not be made");
    rmdir(dir);
    return;
  }
  // The harness's own timing spans the graph's run and ffmpeg's together. The figures to compare
  // are the printed lines and the two counters.
  for (auto _ : state) {
    double seconds = 0;
    long frames = 0;
    if (!Decode(file, splitter, decoder, &seconds, &frames) || seconds <= 0) {
      state.SkipWithError("the graph did not complete");
      break;
    }
    // A fresh copy in each pass, because the mark is replaced in it and the next pass needs it
    // again.
    std::string args = ffmpegArguments;
    args.replace(args.find("<file>"), 6, "'" + file + "'");
    double ffmpeg = FfmpegSeconds(args);
    std::printf("%s: %ld frames in %.3f s (%.1f fps)\n", what, frames, seconds, frames / seconds);
    if (ffmpeg > 0) {
      // ffmpeg's own frame count is not read. Its speed is the graph's count over ffmpeg's time:
      // 1500 frames in 2 s show as 750 fps.
      std::printf("ffmpeg %s: %.3f s (%.1f fps at the same count)\n", args.c_str(), ffmpeg, frames / ffmpeg);
      // With 3 s for the graph and 2 s for ffmpeg the ratio is 1.50, which still meets the target.
      // A miss is printed and does not fail the benchmark.
      std::printf("ratio %.2f (target <= 1.5): %s\n", seconds / ffmpeg, seconds <= 1.5 * ffmpeg ? "met" : "MISSED");
    }
    state.counters["fps"] = frames / seconds;
    state.counters["ffmpeg_s"] = ffmpeg;
  }
  // The file goes first, as rmdir removes empty folders only.
  std::remove(file.c_str());
  rmdir(dir);
}

// 60 s at 25 fps make about 1500 frames. The clip has sound, but the graph connects a single
// splitter output, so ffmpeg is told with -an to leave the sound out too.
void BM_DecodeMpeg2ProgramStream(benchmark::State& state) {
  Compare(state, "MPEG-2 720x576",
          "-f lavfi -i testsrc2=s=720x576:r=25:d=60 -f lavfi -i sine=f=1000:r=48000:d=60 -c:v mpeg2video -b:v 4M "
          "-g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob",
          "pal60.mpg", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder,
          "-threads 1 -i <file> -an -f rawvideo -pix_fmt yuyv422 -y /dev/null");
}

// 30 s at 25 fps make about 750 frames. A width of 720 would give a height of 405 at 16:9, and 404
// is the even size below it. ffmpeg scales to the same size so that both sides do that work.
void BM_DecodeH264Scaled(benchmark::State& state) {
  Compare(state, "H.264 1280x720 -> 720x404",
          "-f lavfi -i testsrc2=s=1280x720:r=25:d=30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", "hd30.mp4",
          MakeGuid("{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}"), CLSID_H264Decoder,
          "-i <file> -an -vf scale=720:404:flags=bicubic -f rawvideo -pix_fmt yuyv422 -y /dev/null");
}

// One iteration is fixed, otherwise the harness could repeat the decoding and the ffmpeg run to
// steady its own timing.
BENCHMARK(BM_DecodeMpeg2ProgramStream)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DecodeH264Scaled)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
