// The transport-stream graph's build replayed through the real graph manager:
// "TS Source" on a fake feed into "Demux", the wait for the pins of the video
// and audio PIDs while the graph runs, Stop, the decoders (with the audio
// decoder's fall-back) and stand-in renderers connected, Run again. Also the
// demultiplexer's ring with the downstream stalled.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <unistd.h>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/TsCaptureSource.h"
#include "platform/dshow/ff/TsLiveDemux.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/ProcessTempFolder.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/ff/PinSearch.h"
#include "tests/platform/dshow/ff/ts/TsFakeFeed.h"

namespace qmdshow_test {
namespace {

using qmcom::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr CLSID kVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
constexpr CLSID kElecardAudio = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
constexpr CLSID kAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");

std::string Media(const std::string& name) { return std::string(QM_MEDIA_DIR) + "/" + name; }

std::wstring PinName(IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

CMediaType FirstType(IPin* pin) {
  CMediaType mt;
  ComPtr<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* t = nullptr;
  ULONG fetched = 0;
  if (SUCCEEDED(pin->EnumMediaTypes(types.out())) && types->Next(1, &t, &fetched) == S_OK && t) {
    mt = CMediaType(*t);
    DeleteMediaType(t);
  }
  return mt;
}

// The builder's steps, with stand-in renderers.
class TsGraphReplica {
 public:
  TsGraphReplica() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
    control = graph.As<IMediaControl>(IID_IMediaControl);
    videoRenderer = RecordingRenderer::Create(L"Video Render");
    audioRenderer = RecordingRenderer::Create(L"Audio Render");
  }
  ~TsGraphReplica() {
    if (control) control->Stop();
    videoPin = audioPin = nullptr;
    for (IBaseFilter* f : {source.get(), demux.get(), videoDecoder.get(), audioDecoder.get(), videoRenderer->Filter(),
                           audioRenderer->Filter()})
      if (f) graph->RemoveFilter(f);
    control.Reset();
    sourceConfig.Reset();
    source.Reset();
    demux.Reset();
    videoDecoder.Reset();
    audioDecoder.Reset();
    videoRenderer->Filter()->Release();
    audioRenderer->Filter()->Release();
    graph.Reset();
  }

  HRESULT Add(REFCLSID clsid, const wchar_t* name, ComPtr<IBaseFilter>& slot) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, slot.outVoid());
    return FAILED(hr) ? hr : graph->AddFilter(slot.get(), name);
  }
  // The first free output pin of up reaching the first free input of down.
  bool ConnectPinToFilter(IPin* out, IBaseFilter* down) {
    for (int i = 0;; ++i) {
      ComPtr<IPin> in = FindPin(down, PINDIR_INPUT, i);
      if (!in) return false;
      ComPtr<IPin> peer;
      if (in->ConnectedTo(peer.out()) == S_OK) continue;
      if (SUCCEEDED(graph->Connect(out, in.get()))) return true;
    }
  }
  bool ConnectFilters(IBaseFilter* up, IBaseFilter* down) {
    for (int i = 0;; ++i) {
      ComPtr<IPin> out = FindPin(up, PINDIR_OUTPUT, i);
      if (!out) return false;
      ComPtr<IPin> peer;
      if (out->ConnectedTo(peer.out()) == S_OK) continue;
      if (ConnectPinToFilter(out.get(), down)) return true;
    }
  }

  bool BuildSourceAndDemux(int packetLength) {
    if (FAILED(Add(qmdshow::ff::CLSID_TsCaptureSource, L"TS Source", source))) return false;
    sourceConfig = source.As<ITsSourceConfig>(IID_ITsSourceConfig);
    if (!sourceConfig) return false;
    sourceConfig->SetCardIndex(0);
    sourceConfig->SetPacketLength(packetLength);
    sourceConfig->SetLog(nullptr);
    if (FAILED(Add(qmdshow::ff::CLSID_TsLiveDemux, L"Demux", demux))) return false;
    return ConnectFilters(source.get(), demux.get());
  }
  // A free output pin of the demultiplexer whose name contains text.
  IPin* FindPinByName(const std::wstring& text) {
    for (int i = 0;; ++i) {
      ComPtr<IPin> pin = FindPin(demux.get(), PINDIR_OUTPUT, i);
      if (!pin) return nullptr;
      ComPtr<IPin> peer;
      if (pin->ConnectedTo(peer.out()) == S_OK) continue;
      if (PinName(pin.get()).find(text) != std::wstring::npos) return pin.get();  // the filter keeps it
    }
  }
  // The 5-s wait for both pins.
  bool MapPids(int videoPid, int audioPid, int program) {
    auto start = Clock::now();
    wchar_t v[64], a[64];
    swprintf(v, 64, L"PID %d @ Prog# %d", videoPid, program);
    swprintf(a, 64, L"PID %d @ Prog# %d", audioPid, program);
    while (Clock::now() - start <= std::chrono::milliseconds(5000)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!audioPin) audioPin = FindPinByName(a);
      if (!videoPin) videoPin = FindPinByName(v);
      if (audioPin && videoPin) return true;
    }
    return false;
  }
  bool ConnectDecoders() {
    if (FAILED(Add(kVideoDecoder, L"Video Decoder", videoDecoder))) return false;
    ComPtr<IMpegDecoderConfig> picture = videoDecoder.As<IMpegDecoderConfig>(IID_IMpegDecoderConfig);
    if (!picture) return false;
    picture->SetBrightness(0.0f);
    picture->SetContrast(1.0f);
    picture->SetHue(0.0f);
    picture->SetSaturation(1.0f);
    picture->SetOption13(1);
    picture->SetOption15(1);
    picture->SetOption17(1);
    picture->SetOutputEnable(1);
    if (FAILED(graph->AddFilter(videoRenderer->Filter(), L"Video Render"))) return false;
    if (!ConnectPinToFilter(videoPin, videoDecoder.get())) return false;
    if (!ConnectFilters(videoDecoder.get(), videoRenderer->Filter())) return false;
    if (FAILED(Add(kElecardAudio, L"Audio Decoder", audioDecoder))) return false;
    if (FAILED(graph->AddFilter(audioRenderer->Filter(), L"Audio Render"))) return false;
    if (!ConnectPinToFilter(audioPin, audioDecoder.get())) {
      graph->RemoveFilter(audioDecoder.get());
      audioDecoder.Reset();
      fellBack = true;
      if (FAILED(Add(kAc3Filter, L"Audio Decoder", audioDecoder))) return false;
      if (!ConnectPinToFilter(audioPin, audioDecoder.get())) return false;
    }
    return ConnectFilters(audioDecoder.get(), audioRenderer->Filter());
  }
  void StopLikeThePlayer() {
    sourceConfig->StopCapture();
    control->Stop();
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> source, demux, videoDecoder, audioDecoder;
  ComPtr<ITsSourceConfig> sourceConfig;
  RecordingRenderer* videoRenderer;
  RecordingRenderer* audioRenderer;
  IPin* videoPin = nullptr;
  IPin* audioPin = nullptr;
  bool fellBack = false;
};

struct GraphCase {
  const char* file;
  bool audioFallsBack;
  GUID videoSubtype;
};

void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.file; }

class TsGraphTest : public DShowTest, public ::testing::WithParamInterface<GraphCase> {
 protected:
  void TearDown() override {
    TsFakeFeed::Remove();
    DShowTest::TearDown();
  }
};

TEST_P(TsGraphTest, PinsAppearWhileRunningAndFramesFlowAfterTheRebuild) {
  const GraphCase& c = GetParam();
  // Three times the real packet rate of a 4-Mbit/s stream.
  ASSERT_TRUE(TsFakeFeed::Load(Media(c.file), 8000, 188, true));
  TsFakeFeed::Install();
  {
    TsGraphReplica g;
    ASSERT_TRUE(g.BuildSourceAndDemux(188));
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    auto run = Clock::now();
    ASSERT_TRUE(g.MapPids(256, 257, 1));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run).count();
    EXPECT_LT(waited, 2000) << "pins took " << waited << " ms";
    EXPECT_EQ(PinName(g.videoPin), L"PID 256 @ Prog# 1");
    EXPECT_EQ(PinName(g.audioPin), L"PID 257 @ Prog# 1");
    CMediaType videoType = FirstType(g.videoPin), audioType = FirstType(g.audioPin);
    EXPECT_EQ(videoType.majortype, MEDIATYPE_Video);
    EXPECT_EQ(videoType.subtype, c.videoSubtype);
    EXPECT_EQ(audioType.majortype, MEDIATYPE_Audio);
    IPin* video = g.videoPin;
    IPin* audio = g.audioPin;
    ASSERT_TRUE(SUCCEEDED(g.control->Stop()));

    // Kept across the Stop, with their types.
    EXPECT_EQ(g.FindPinByName(L"PID 256 @ Prog# 1"), video);
    EXPECT_EQ(g.FindPinByName(L"PID 257 @ Prog# 1"), audio);
    EXPECT_TRUE(FirstType(video) == videoType);
    ASSERT_TRUE(g.ConnectDecoders());
    EXPECT_EQ(g.fellBack, c.audioFallsBack);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    // Remapped by PID and program at this Run: decoded frames and sound arrive.
    EXPECT_TRUE(g.videoRenderer->WaitFor(Ev::Render, 5, 10000));
    EXPECT_TRUE(g.audioRenderer->WaitFor(Ev::Render, 5, 10000));
    // No new pins for the same streams.
    EXPECT_FALSE(FindPin(g.demux.get(), PINDIR_OUTPUT, 2));
    g.StopLikeThePlayer();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TsGraphTest,
                         ::testing::Values(GraphCase{"ts_mp2.ts", false, MEDIASUBTYPE_MPEG2_VIDEO},
                                           GraphCase{"ts_ac3.ts", true, MEDIASUBTYPE_MPEG2_VIDEO},
                                           GraphCase{"hd.ts", true, MEDIASUBTYPE_H264}));

// Stops the filters by hand in the given order (the graph's: downstream
// first); false when that has not returned within 10 s.
bool StopsInGraphOrder(std::initializer_list<IBaseFilter*> filters) {
  std::vector<IBaseFilter*> order(filters);
  auto stopped = std::async(std::launch::async, [order] {
    for (IBaseFilter* f : order) f->Stop();
  });
  if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "Stop deadlocked";
    stopped.wait();
    return false;
  }
  return true;
}

class TsDemuxTest : public DShowTest {
 protected:
  void TearDown() override {
    TsFakeFeed::Remove();
    qmdshow::ff::SetTsDemuxRingBytesForTesting(0);
    DShowTest::TearDown();
  }
};

// A program without audio: the video pin comes, the wait for both fails after 5 s.
TEST_F(TsDemuxTest, AFeedWithoutAudioFailsThePinWait) {
  std::string noAudio = ::testing::TempDir() + "/ts_noaudio.ts";
  qmtest::CommandOutput("ffmpeg -v error -y -i '" + Media("ts_mp2.ts") + "' -an -c copy -f mpegts '" + noAudio + "'");
  ASSERT_TRUE(TsFakeFeed::Load(noAudio, 8000, 188, true));
  std::remove(noAudio.c_str());
  TsFakeFeed::Install();
  TsGraphReplica g;
  ASSERT_TRUE(g.BuildSourceAndDemux(188));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  auto run = Clock::now();
  EXPECT_FALSE(g.MapPids(256, 257, 1));
  EXPECT_GE(Clock::now() - run, std::chrono::milliseconds(5000));
  EXPECT_NE(g.videoPin, nullptr);
  EXPECT_EQ(g.audioPin, nullptr);
  g.StopLikeThePlayer();
}

// The demultiplexer refuses anything but a transport or unknown stream and
// offers no IMpeg2Demultiplexer.
TEST_F(TsDemuxTest, InputTypesAndInterfaces) {
  ComPtr<IBaseFilter> demux;
  ASSERT_EQ(CoCreateInstance(qmdshow::ff::CLSID_TsLiveDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             demux.outVoid()),
            S_OK);
  ComPtr<IUnknown> other;
  EXPECT_EQ(demux->QueryInterface(IID_IMpeg2Demultiplexer, other.outVoid()), E_NOINTERFACE);
  EXPECT_EQ(demux->QueryInterface(IID_IMPEG2PIDMap, other.outVoid()), E_NOINTERFACE);
  ComPtr<IPin> in = FindPin(demux.get(), PINDIR_INPUT);
  ASSERT_TRUE(in);
  EXPECT_EQ(PinName(in.get()), L"Input");
  EXPECT_FALSE(FindPin(demux.get(), PINDIR_OUTPUT));
  struct Row {
    GUID major, sub;
    bool accepted;
  };
  for (const Row& r : {Row{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, true}, Row{MEDIATYPE_Stream, GUID_NULL, true},
                       Row{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, false},
                       Row{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_TRANSPORT, false}}) {
    CMediaType mt(&r.major);
    mt.SetSubtype(&r.sub);
    EXPECT_EQ(in->QueryAccept(&mt) == S_OK, r.accepted);
  }
}

// The only connected pin's renderer holds its first sample (paused): its queue
// fills, the demux thread waits, the ring fills, the input drops the oldest
// data after its wait, and the Stop in the graph's order (downstream first)
// returns.
TEST_F(TsDemuxTest, StalledDownstreamDropsTheOldestDataAndStopReturns) {
  qmdshow::ff::SetTsDemuxRingBytesForTesting(1 << 20);
  ASSERT_TRUE(TsFakeFeed::Load(Media("ts_mp2.ts"), 8000, 188, true));
  TsFakeFeed::Install();
  TsGraphReplica g;
  ASSERT_TRUE(g.BuildSourceAndDemux(188));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.MapPids(256, 257, 1));
  ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
  ASSERT_EQ(g.graph->AddFilter(g.videoRenderer->Filter(), L"Video Render"), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(g.videoPin, g.videoRenderer->Pin(), nullptr), S_OK);

  // By hand, so that the renderer stays paused while the rest runs.
  uint64_t droppedBefore = qmdshow::ff::TsDemuxDroppedBytes();
  ASSERT_TRUE(SUCCEEDED(g.videoRenderer->Filter()->Pause()));
  ASSERT_TRUE(SUCCEEDED(g.demux->Run(0)));
  ASSERT_TRUE(SUCCEEDED(g.source->Run(0)));
  EXPECT_TRUE(g.videoRenderer->WaitFor(Ev::FirstSample, 1, 10000));
  EXPECT_TRUE(qmtest::WaitFor([&] { return qmdshow::ff::TsDemuxDroppedBytes() > droppedBefore; }, 10000));

  ASSERT_TRUE(StopsInGraphOrder({g.videoRenderer->Filter(), g.demux.get(), g.source.get()}));
  // The pins outlive the Stop.
  EXPECT_EQ(g.FindPinByName(L"PID 257 @ Prog# 1"), g.audioPin);
}

// The video renderer holds its first sample (paused) while the audio renderer
// runs: the audio keeps flowing, the video pin's queue drops its oldest
// packets, and the Stop returns.
TEST_F(TsDemuxTest, AStuckVideoPinDoesNotHoldUpTheAudio) {
  ASSERT_TRUE(TsFakeFeed::Load(Media("ts_mp2.ts"), 8000, 188, true));
  TsFakeFeed::Install();
  TsGraphReplica g;
  ASSERT_TRUE(g.BuildSourceAndDemux(188));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.MapPids(256, 257, 1));
  ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
  ASSERT_EQ(g.graph->AddFilter(g.videoRenderer->Filter(), L"Video Render"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(g.audioRenderer->Filter(), L"Audio Render"), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(g.videoPin, g.videoRenderer->Pin(), nullptr), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(g.audioPin, g.audioRenderer->Pin(), nullptr), S_OK);

  uint64_t droppedBefore = qmdshow::ff::TsDemuxDroppedBytes();
  ASSERT_TRUE(SUCCEEDED(g.videoRenderer->Filter()->Pause()));
  ASSERT_TRUE(SUCCEEDED(g.audioRenderer->Filter()->Run(0)));
  ASSERT_TRUE(SUCCEEDED(g.demux->Run(0)));
  ASSERT_TRUE(SUCCEEDED(g.source->Run(0)));
  ASSERT_TRUE(g.videoRenderer->WaitFor(Ev::FirstSample, 1, 10000));
  // About 125 audio frames a second come from the feed; the video's queue
  // fills within a few seconds.
  EXPECT_TRUE(g.audioRenderer->WaitFor(Ev::Render, 400, 15000));
  EXPECT_TRUE(qmtest::WaitFor([&] { return qmdshow::ff::TsDemuxDroppedBytes() > droppedBefore; }, 10000));

  ASSERT_TRUE(StopsInGraphOrder({g.videoRenderer->Filter(), g.audioRenderer->Filter(), g.demux.get(), g.source.get()}));
}

// A stream of two programs, each MPEG-2 video (a sequence header every 12
// pictures) with MPEG-1 Layer II sound, at a constant mux rate; PIDs 256 and
// 257 in program 1, 258 and 259 in program 2. Empty when ffmpeg failed.
constexpr unsigned kTwoProgramMuxBits = 4000000;
const std::string& TwoProgramStream() {
  static const std::string path = [] {
    static const qmtest::ProcessTempFolder folder("qm_ts_two_programs_");
    std::string file = folder.Path() + "/two_programs.ts";
    const std::string pictures = "-f lavfi -i testsrc=s=352x288:r=25:d=4 ";
    const std::string tone = "-f lavfi -i sine=f=1000:r=48000:d=4 ";
    qmtest::CommandOutput("ffmpeg -v error -y -nostdin " + pictures + pictures + tone + tone +
                          "-map 0:v -map 2:a -map 1:v -map 3:a -c:v mpeg2video -b:v 800k -g 12 -c:a mp2 -b:a 128k "
                          "-program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -muxrate " +
                          std::to_string(kTwoProgramMuxBits) + " -f mpegts '" + file + "'");
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return std::string();
    std::fclose(f);
    return file;
  }();
  return path;
}

std::vector<std::wstring> OutputPinNames(IBaseFilter* demux) {
  std::vector<std::wstring> names;
  for (int i = 0;; ++i) {
    ComPtr<IPin> pin = FindPin(demux, PINDIR_OUTPUT, i);
    if (!pin) return names;
    names.push_back(PinName(pin.get()));
  }
}

struct ProgramCase {
  int program;      // the choice, 0 for none
  int videoPid, audioPid, pinProgram;
  std::vector<std::wstring> pins;  // every output pin, in order
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << "program " << c.program; }

class TsDemuxProgramTest : public TsDemuxTest, public ::testing::WithParamInterface<ProgramCase> {};

// A chosen program's pins come once its own two streams are described, well
// before the end of an analysis of every program (some 0.9 s of this stream,
// whose first pictures start a sequence); the other program gets none. After the rebuild the pins, known by then, carry
// the program's packets again.
TEST_P(TsDemuxProgramTest, OnlyTheChosenProgramIsAnalysedAndGetsPins) {
  const ProgramCase& c = GetParam();
  ASSERT_FALSE(TwoProgramStream().empty()) << "ffmpeg made no stream";
  const unsigned packetRate = kTwoProgramMuxBits / (188 * 8);  // the stream's own pace
  ASSERT_TRUE(TsFakeFeed::Load(TwoProgramStream(), packetRate, 188, true));
  TsFakeFeed::Install();
  TsGraphReplica g;
  ASSERT_TRUE(g.BuildSourceAndDemux(188));
  if (c.program) {
    ComPtr<qmdshow::ff::ITsLiveDemuxProgram> choice =
        g.demux.As<qmdshow::ff::ITsLiveDemuxProgram>(qmdshow::ff::IID_ITsLiveDemuxProgram);
    ASSERT_TRUE(choice);
    ASSERT_EQ(choice->SetProgram(c.program), S_OK);
  }
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.MapPids(c.videoPid, c.audioPid, c.pinProgram));
  const double streamSeconds = static_cast<double>(TsFakeFeed::Served()) / packetRate;
  if (c.program)
    EXPECT_LT(streamSeconds, 0.6) << "the pins needed " << streamSeconds << " s of stream";
  else
    EXPECT_GE(streamSeconds, 0.7) << "the pins came before the analysis of every program could end";
  ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
  EXPECT_EQ(OutputPinNames(g.demux.get()), c.pins);

  ASSERT_EQ(g.graph->AddFilter(g.videoRenderer->Filter(), L"Video Render"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(g.audioRenderer->Filter(), L"Audio Render"), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(g.videoPin, g.videoRenderer->Pin(), nullptr), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(g.audioPin, g.audioRenderer->Pin(), nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(g.videoRenderer->WaitFor(Ev::Render, 5, 10000));
  EXPECT_TRUE(g.audioRenderer->WaitFor(Ev::Render, 5, 10000));
  EXPECT_EQ(OutputPinNames(g.demux.get()), c.pins) << "the rebuild made no new pins";
  g.StopLikeThePlayer();
}

INSTANTIATE_TEST_SUITE_P(
    Choices, TsDemuxProgramTest,
    ::testing::Values(ProgramCase{1, 256, 257, 1, {L"PID 256 @ Prog# 1", L"PID 257 @ Prog# 1"}},
                      ProgramCase{2, 258, 259, 2, {L"PID 258 @ Prog# 2", L"PID 259 @ Prog# 2"}},
                      ProgramCase{0, 258, 259, 2,
                                  {L"PID 256 @ Prog# 1", L"PID 257 @ Prog# 1", L"PID 258 @ Prog# 2",
                                   L"PID 259 @ Prog# 2"}}));

// Program numbers are 16 bits; a refused one leaves the choice as it was.
TEST_F(TsDemuxTest, ProgramNumbersOutsideSixteenBitsAreRefused) {
  ComPtr<IBaseFilter> demux;
  ASSERT_EQ(CoCreateInstance(qmdshow::ff::CLSID_TsLiveDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             demux.outVoid()),
            S_OK);
  ComPtr<qmdshow::ff::ITsLiveDemuxProgram> choice =
      demux.As<qmdshow::ff::ITsLiveDemuxProgram>(qmdshow::ff::IID_ITsLiveDemuxProgram);
  ASSERT_TRUE(choice);
  struct Row {
    int32_t program;
    HRESULT result;
  };
  for (const Row& r : {Row{0, S_OK}, Row{1, S_OK}, Row{65535, S_OK}, Row{-1, E_INVALIDARG}, Row{65536, E_INVALIDARG},
                       Row{INT32_MIN, E_INVALIDARG}})
    EXPECT_EQ(choice->SetProgram(r.program), r.result) << r.program;
}

}  // namespace
}  // namespace qmdshow_test

// Under ThreadSanitizer: FFmpeg's libraries are not instrumented, and their
// frame threads and buffer pools hand data over through atomics it cannot
// see; reports whose stack reaches into them are not the layer's.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libavcodec.so\nrace:libavutil.so\nrace:libswscale.so\n";
}
