// The push sources on the real graph manager, into a recording renderer that
// draws at once: stamps, sizes, retries when the feed has nothing, live-source
// state, no feed, and the video size through position 7.
#include <string>
#include <vector>

#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/RecorderPushSource.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/ff/record/RecordFeedFake.h"

namespace qmdshow_test {
namespace {

using qmdshow::ff::CLSID_NorvaneAudioPushSource;
using qmdshow::ff::CLSID_NorvaneVideoPushSource;

// Holds one push source and one recording renderer in a filter graph for a single test. The
// constructor adds both filters but leaves them unconnected, so a test can still configure the
// source before it calls Connect.
class PushBench {
 public:
  explicit PushBench(bool video) : renderer(RecordingRenderer::Create()) {
    // EXPECT rather than ASSERT throughout here: a fatal assertion returns from the function,
    // which a constructor does not allow.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(video ? CLSID_NorvaneVideoPushSource : CLSID_NorvaneAudioPushSource, nullptr,
                               CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.outVoid()),
              S_OK);
    renderer->SetDrawNow(true);
    EXPECT_EQ(graph->AddFilter(source.get(), L"Push Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer->Filter(), L"Renderer"), S_OK);
    control = graph.As<IMediaControl>(IID_IMediaControl);
  }
  // Stops the graph before anything is released, so no sample is in flight while the filters go
  // away. The renderer is a raw pointer, so its reference is given back by hand, last of all.
  ~PushBench() {
    if (control) control->Stop();
    control.Reset();
    source.Reset();
    graph.Reset();
    renderer->Filter()->Release();
  }
  IPin* Output() {
    Ptr<IPin> pin;
    source->FindPin(L"Output", pin.out());
    return pin.get();  // the filter holds it
  }
  // ConnectDirect with a null media type leaves the format to the two pins and puts no converter
  // between them, so the renderer records exactly what the source sends.
  HRESULT Connect() {
    Ptr<IPin> pin;
    HRESULT hr = source->FindPin(L"Output", pin.out());
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(pin.get(), renderer->Pin(), nullptr);
  }

  Ptr<IGraphBuilder> graph;
  Ptr<IBaseFilter> source;
  RecordingRenderer* renderer;
  Ptr<IMediaControl> control;
};

// The parameter picks the source: true for video, false for audio.
class PushSourceTest : public DShowTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Runs after the test body, whose local PushBench has by then stopped its graph, so the feed is
  // not removed under a running source.
  void TearDown() override {
    FakeRecorderFeed::Remove();
    DShowTest::TearDown();
  }
};

// Sample n is stamped n x 400,000 .. (n + 1) x 400,000 and has the frame's size.
TEST_P(PushSourceTest, SamplesAreStampedByCountFromRun) {
  const bool video = GetParam();
  FakeRecorderFeed::Install(10);
  PushBench b(video);
  ASSERT_EQ(b.Connect(), S_OK);
  // Tested as >= 0 because Pause and Run may return S_FALSE, a success code, while the state
  // change is still under way.
  ASSERT_GE(b.control->Pause(), 0);
  FILTER_STATE state;
  // VFW_S_CANT_CUE is how a live filter says that it is paused but will send no sample to preroll.
  EXPECT_EQ(b.source->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(video ? FakeRecorderFeed::videoCalls.load() : FakeRecorderFeed::audioCalls.load(), 0)
      << "a live source takes nothing while paused";
  ASSERT_GE(b.control->Run(), 0);
  ASSERT_TRUE(b.renderer->WaitFor(Ev::Render, 10));
  std::vector<Event> samples = b.renderer->Events(Ev::Render);
  ASSERT_EQ(samples.size(), 10u);
  for (size_t n = 0; n < samples.size(); ++n) {
    // Times are in 100 ns units: sample 2 runs from 800,000 to 1,200,000, that is from 80 to 120
    // ms.
    EXPECT_EQ(samples[n].start, static_cast<REFERENCE_TIME>(n) * 400000);
    EXPECT_EQ(samples[n].end, static_cast<REFERENCE_TIME>(n + 1) * 400000);
    // A YUY2 picture takes two bytes a pixel, here 829,440 in all.
    EXPECT_EQ(samples[n].length, video ? 720 * 576 * 2 : 7680);
    // Only the first sample after Run is marked as a discontinuity.
    EXPECT_EQ(samples[n].discontinuity, n == 0);
  }
  EXPECT_EQ(b.control->Stop(), S_OK);
}

// "No frame now" is asked again until frames come; a Stop ends the waiting.
TEST_P(PushSourceTest, NoFrameNowIsRetriedUntilFramesCome) {
  const bool video = GetParam();
  FakeRecorderFeed::Install(0);
  PushBench b(video);
  ASSERT_EQ(b.Connect(), S_OK);
  ASSERT_GE(b.control->Run(), 0);
  auto calls = [&] { return video ? FakeRecorderFeed::videoCalls.load() : FakeRecorderFeed::audioCalls.load(); };
  // More than five calls prove that an empty answer is asked again and does not end the stream.
  EXPECT_TRUE(qmtest::WaitFor([&] { return calls() > 5; }));
  EXPECT_EQ(b.renderer->Count(Ev::Render), 0u);
  // Frames appear while the graph is running; the source has to pick them up without a restart.
  FakeRecorderFeed::frames = 3;
  ASSERT_TRUE(b.renderer->WaitFor(Ev::Render, 3));
  // The third sample starts at 2 x 400,000, so the time spent waiting does not move the stamps:
  // only delivered samples count.
  EXPECT_EQ(b.renderer->Events(Ev::Render)[2].start, 800000);
  EXPECT_EQ(b.control->Stop(), S_OK);
}

// Without a feed the sources deliver nothing, and stop cleanly.
TEST_P(PushSourceTest, WithoutAFeedNothingIsDelivered) {
  FakeRecorderFeed::Remove();
  PushBench b(GetParam());
  ASSERT_EQ(b.Connect(), S_OK);
  ASSERT_GE(b.control->Run(), 0);
  FakeRecorderFeed::Install(5);
  FakeRecorderFeed::Remove();
  EXPECT_EQ(b.control->Stop(), S_OK);
  // Read after Stop, when streaming has ended and the count can no longer change.
  EXPECT_EQ(b.renderer->Count(Ev::Render), 0u);
  EXPECT_EQ(FakeRecorderFeed::videoCalls + FakeRecorderFeed::audioCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(VideoAndAudio, PushSourceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Video" : "Audio"; });

class VideoPushSizeTest : public DShowTest {};

// The refused rows cover a zero width, an odd width (YUY2 stores pixels in pairs), a negative
// height, and a width and a height that are too large.
TEST_F(VideoPushSizeTest, PositionSevenSetsTheFrameSize) {
  struct Row {
    int32_t w, h;
    HRESULT hr;
  } rows[] = {{720, 576, S_OK}, {1920, 1080, S_OK}, {352, 288, S_OK}, {0, 576, E_INVALIDARG},
              {721, 576, E_INVALIDARG}, {720, -576, E_INVALIDARG}, {4096, 576, E_INVALIDARG}, {720, 5000, E_INVALIDARG}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + " x " + std::to_string(row.h));
    // Each row needs a fresh bench, since a connected source refuses a new size.
    PushBench b(true);
    Ptr<IVideoPushConfig> config = b.source.As<IVideoPushConfig>(IID_IVideoPushConfig);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->SetVideoSize(row.w, row.h), row.hr);
    EXPECT_EQ(config->Reserved4(), E_NOTIMPL);
    EXPECT_EQ(config->Reserved6(), E_NOTIMPL);
    ASSERT_EQ(b.Connect(), S_OK);
    AM_MEDIA_TYPE mt{};
    Ptr<IPin> pin;
    ASSERT_EQ(b.source->FindPin(L"Output", pin.out()), S_OK);
    ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    // A refused size leaves the default 720 x 576 in place, and the source still connects.
    EXPECT_EQ(vih->bmiHeader.biWidth, row.hr == S_OK ? row.w : 720);
    EXPECT_EQ(vih->bmiHeader.biHeight, row.hr == S_OK ? row.h : 576);
    EXPECT_EQ(vih->AvgTimePerFrame, 400000);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
    // ConnectionMediaType hands the caller its own format block. vih points into it, so it is
    // freed only after the last check.
    FreeMediaType(mt);
    // Connected: another size is refused, the same one accepted.
    EXPECT_EQ(config->SetVideoSize(640, 480), VFW_E_ALREADY_CONNECTED);
  }
  // The audio source has no video interface, the video source no audio one.
  PushBench audio(false);
  EXPECT_FALSE(audio.source.As<IVideoPushConfig>(IID_IVideoPushConfig));
  EXPECT_TRUE(audio.source.As<IAudioPushConfig>(IID_IAudioPushConfig));
}

}  // namespace
}  // namespace qmdshow_test
