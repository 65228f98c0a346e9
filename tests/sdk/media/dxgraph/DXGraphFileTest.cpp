// The wrapper driving real graphs on clips made here with ffmpeg: the file
// source, the MPEG demultiplexer, the video decoder and a recording renderer,
// put together with the helpers and driven only through the wrapper; and
// RenderFile of an audio file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/com/Com.h"
#include "platform/dshow/Testing.h"
#include "sdk/media/DXGraph.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/dshow/TestFilters.h"

namespace {

using qmdshow_test::Ev;
using qmdshow_test::RecordingRenderer;

// Runs CDXGraph on two short clips that ffmpeg makes once for the suite. One test assembles an
// MPEG video graph filter by filter, checks its duration against ffprobe, then runs, pauses, seeks
// and stops it; the other lets RenderFile build the audio graph and waits for the end of the clip.
// Each test gets its own wrapper and has to release each filter reference it took, because
// TearDown expects no object to be left.
constexpr CLSID kFileSource = MakeGuid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
constexpr CLSID kMpegDemux = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");
constexpr CLSID kVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
// In units of 100 ns: 10000000 / 25 = 400000.
constexpr LONGLONG kFrame = 400000;  // 25 frames per second

// Set by SetUpTestSuite, so Clip gives a usable path only after that has run.
std::string g_dir;

std::string Clip(const char* name) { return g_dir + "/" + name; }
// Widens byte by byte, which is right for ASCII only; the temporary paths used here are ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The duration ffprobe gives, in 100 ns; -1 when it gives none.
LONGLONG ProbeDuration(const std::string& path) {
  std::string out =
      qmtest::CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  if (out.empty()) return -1;
  // Seconds to 100 ns units, rounded to the nearest: "2.000000" gives 20000000. Text that is not a
  // number reads as 0, which the test rejects together with -1.
  return static_cast<LONGLONG>(std::atof(out.c_str()) * 1e7 + 0.5);
}

class FileGraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/qm_dxgraph_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_dir = pattern;
    const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -y ";
    // Two seconds at 25 frames per second, about 50 frames, so the seeks to frames 10 and 30 fall
    // inside the clip.
    ASSERT_EQ(std::system((ffmpeg + "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg2video -g 12 -f mpeg '" +
                           Clip("clip.mpg") + "'")
                              .c_str()),
              0);
    // 0.4 seconds of sound, the 4000000 units the audio test expects as its duration.
    ASSERT_EQ(std::system((ffmpeg + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4 -ac 2 "
                                    "-c:a pcm_s16le '" +
                           Clip("clip.wav") + "'")
                              .c_str()),
              0);
  }
  // The clips go first, because rmdir removes only an empty folder.
  static void TearDownTestSuite() {
    std::remove(Clip("clip.mpg").c_str());
    std::remove(Clip("clip.wav").c_str());
    rmdir(g_dir.c_str());
  }
  void TearDown() override {
    // The wrapper has to go before the counts are read, or its own graph would be counted as left
    // over.
    graph.reset();
    EXPECT_EQ(qmdshow::testing::GraphManagerCount(), 0);
    EXPECT_EQ(qmdshow::testing::ObjectCount(), 0);
    EXPECT_EQ(qmcom::LiveObjectCount(), 0);
  }
  std::unique_ptr<CDXGraph> graph = std::make_unique<CDXGraph>();
};

TEST_F(FileGraphTest, MpegGraphRunsPausesSeeksAndStopsThroughTheWrapper) {
  ASSERT_EQ(graph->Create(), 1);
  IBaseFilter* source = nullptr;
  IBaseFilter* demux = nullptr;
  IBaseFilter* decoder = nullptr;
  ASSERT_EQ(graph->AddFilterByClsid(kFileSource, L"AsyncReader", &source), S_OK);
  IFileSourceFilter* file = nullptr;
  ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), S_OK);
  // The clip is loaded before the source is connected, and the demultiplexer is connected before
  // the decoder, which needs its video pin.
  ASSERT_EQ(file->Load(Wide(Clip("clip.mpg")).c_str(), nullptr), S_OK);
  file->Release();
  ASSERT_EQ(graph->AddFilterByClsid(kMpegDemux, L"Norvane MPEG Demultiplexer", &demux), S_OK);
  ASSERT_EQ(graph->ConnectFilters(source, demux), S_OK);
  ASSERT_EQ(graph->AddFilterByClsid(kVideoDecoder, L"Norvane MPEG Video Decoder", &decoder), S_OK);
  ASSERT_EQ(graph->ConnectVideoPinToFilter(demux, decoder), S_OK);
  RecordingRenderer* renderer = RecordingRenderer::Create();
  ASSERT_EQ(graph->AddFilterObject(renderer->Filter(), L"VideoRenderer"), S_OK);
  ASSERT_EQ(graph->ConnectFilters(decoder, renderer->Filter()), S_OK);

  // Duration: within one frame of ffprobe's, in time and in frames.
  LONGLONG expected = ProbeDuration(Clip("clip.mpg"));
  ASSERT_GT(expected, 0);
  LONGLONG duration = 0;
  ASSERT_EQ(graph->GetDuration(&duration), 1);
  EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(expected), static_cast<double>(kFrame));
  LONGLONG frames = 0;
  ASSERT_EQ(graph->GetDurationInFrames(&frames), 1);
  // 20000000 / 400000 is 50 frames for a clip of exactly two seconds, give or take one.
  EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(expected) / kFrame, 1.0);

  // Run, pause, and run again.
  ASSERT_EQ(graph->Run(), 1);
  // Waits for the state instead of checking it once, as a graph may still be changing state when
  // Run returns.
  EXPECT_TRUE(qmtest::WaitFor([&] { return graph->IsRunning() == 1; }));
  // Three pictures at the renderer prove that data flows through the whole chain, not just that
  // the state changed.
  EXPECT_TRUE(renderer->WaitFor(Ev::Render, 3));
  ASSERT_EQ(graph->Pause(), 1);
  EXPECT_TRUE(qmtest::WaitFor([&] { return graph->IsPaused() == 1; }));
  int state = 0;
  EXPECT_EQ(graph->GetState(&state), 1);
  EXPECT_EQ(state, CDXGraph::kStatePaused);

  // Seek to a time, then to a frame, while paused.
  ASSERT_EQ(graph->SeekToTime(10 * kFrame), 1);
  LONGLONG current = -1, stop = -1;
  ASSERT_EQ(graph->GetPositionsInTime(&current, &stop), 1);
  // 10 x 400000 = 4000000, or 0.4 seconds; the stop position must stay at the end of the clip.
  EXPECT_EQ(current, 10 * kFrame);
  EXPECT_NEAR(static_cast<double>(stop), static_cast<double>(duration), static_cast<double>(kFrame));
  ASSERT_EQ(graph->SeekToFrame(30), 1);
  LONGLONG frame = -1;
  ASSERT_EQ(graph->GetCurrentFrameNumber(&frame), 1);
  EXPECT_EQ(frame, 30);
  ASSERT_EQ(graph->GetPositionsInTime(&current, &stop), 1);
  // Frame 30 read back as time: 30 x 400000 = 12000000, the 1.2 seconds checked below.
  EXPECT_EQ(current, 30 * kFrame);
  double seconds = 0;
  ASSERT_EQ(graph->GetCurrentPositionSeconds(&seconds), 1);
  EXPECT_DOUBLE_EQ(seconds, 1.2) << "the media-time format is back after the frame operations";

  ASSERT_EQ(graph->Run(), 1);
  EXPECT_TRUE(qmtest::WaitFor([&] { return graph->IsRunning() == 1; }));
  ASSERT_EQ(graph->Stop(), 1);
  EXPECT_EQ(graph->IsStopped(), 1);
  EXPECT_EQ(graph->Stop(), 1) << "stopping a stopped graph";

  // Empties the graph while the test still holds its own references, which are given up one by one
  // below.
  ASSERT_EQ(graph->RemoveAllFilters(), S_OK);
  source->Release();
  demux->Release();
  decoder->Release();
  renderer->Filter()->Release();
}

TEST_F(FileGraphTest, RenderFileOfAnAudioFileBuildsAPlayableGraph) {
  ASSERT_EQ(graph->Create(), 1);
  ASSERT_EQ(graph->RenderFile(Wide(Clip("clip.wav")).c_str()), 1);
  int count = 0;
  IEnumFilters* filters = nullptr;
  ASSERT_EQ(graph->GetGraph()->EnumFilters(&filters), S_OK);
  IBaseFilter* f = nullptr;
  ULONG n = 0;
  while (filters->Next(1, &f, &n) == S_OK) {
    ++count;
    // Each filter from Next carries a reference; one kept here would fail the count in TearDown.
    f->Release();
  }
  filters->Release();
  EXPECT_GE(count, 2) << "a source and a renderer at least";

  LONGLONG duration = 0;
  ASSERT_EQ(graph->GetDuration(&duration), 1);
  EXPECT_NEAR(static_cast<double>(duration), 4000000.0, static_cast<double>(kFrame));
  ASSERT_EQ(graph->Run(), 1);
  // The clip plays to its end.
  IMediaEventEx* events = graph->GetEventInterface();
  ASSERT_NE(events, nullptr);
  bool complete = false;
  // At most 100 waits of 100 ms, about ten seconds for a clip of 0.4, so a graph that never
  // completes fails the test instead of hanging it.
  for (int i = 0; i < 100 && !complete; ++i) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 100))) {
      complete = code == EC_COMPLETE;
      // The parameters of every event received are freed, not only those of the completion.
      events->FreeEventParams(code, p1, p2);
    }
  }
  EXPECT_TRUE(complete);
  EXPECT_EQ(graph->Stop(), 1);
}

}  // namespace
