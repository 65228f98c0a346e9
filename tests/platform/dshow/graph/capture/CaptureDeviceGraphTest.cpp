// The capture-device graph replayed through the graph manager, step by step as
// the system builds it: the device found by name through the device
// enumerator, its format set through the capture graph builder, its capture
// pin found by name and connected to "Avi Decompressor", which is connected to
// the video renderer with "YUV Transform" waiting unconnected in the graph.
// Test filters stand under the CLSIDs of the decompressor, the colour
// converter and the card video renderer.
#include <chrono>
#include <cmath>

#include "platform/dshow/graph/SyntheticCapture.h"
#include "tests/platform/dshow/graph/capture/CaptureTest.h"

namespace qmdshow_test {
namespace {

using qmdshow::testing::SetCaptureDevices;

// Builds a capture graph by hand around a synthetic device, then checks how it is wired and which
// frames come out. CaptureDeviceGraph does the building: Build adds the device and sets its
// format, adds renderer and decompressor, and makes the two connections, giving 0 as soon as a
// required step fails. The fixture has to register its test classes first, since CoCreateInstance
// must find them under the three CLSIDs. Its one PictureRenderer is shared with the graph, so the
// tests read the agreed media type, the render events and the pictures straight from it.
constexpr CLSID kAviDecompressor = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");
constexpr CLSID kYuvTransform = MakeGuid("{B179A682-641B-11D2-A4D9-0060080BA634}");
constexpr CLSID kCardVideoRenderer = MakeGuid("{175BADD4-7C86-43C7-98B1-6F1EA03BCD14}");

// The graph and its slots, with the builder's steps.
class CaptureDeviceGraph {
 public:
  // EXPECT is used because gtest's ASSERT macros return from the function, which does not compile
  // in a constructor.
  CaptureDeviceGraph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_ICaptureGraphBuilder2, captureBuilder.outVoid()),
              S_OK);
    // This binding can be made only once per builder; CaptureBuilderKeepsTheFirstManager relies on
    // it having happened here.
    EXPECT_EQ(captureBuilder->SetFiltergraph(graph.get()), S_OK);
    control = graph.As<IMediaControl>(IID_IMediaControl);
  }
  ~CaptureDeviceGraph() {
    // Stopping comes first so that streaming has ended while the filters are still joined in the
    // graph; only then are the references dropped.
    if (control) control->Stop();
    streamConfig.Reset();
    crossbar.Reset();
    device.Reset();
    videoRenderer.Reset();
    videoDecoder.Reset();
    yuvTransform.Reset();
    control.Reset();
    captureBuilder.Reset();
    graph.Reset();  // the final release removes every filter
  }

  // The slot is emptied first and filled only after AddFilter succeeds, so a non-null slot means
  // the filter is really in the graph.
  HRESULT AddFilterByClsid(REFCLSID clsid, const wchar_t* name, Ptr<IBaseFilter>* filter) {
    filter->Reset();
    Ptr<IBaseFilter> f;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.outVoid());
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(f.get(), name);
    if (FAILED(hr)) return hr;
    *filter = f;
    return S_OK;
  }
  // The first unconnected pin of the direction.
  static HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION dir, Ptr<IPin>* pin) {
    // There is no early break: each listed pin is wrapped in held, which gives up its reference at
    // the end of the pass, so the loop must visit them all. The test on *pin keeps the first
    // match, which is why callers pass in an empty pointer.
    for (IPin* p : Chain::PinsOf(filter)) {
      Ptr<IPin> held(p);
      PIN_DIRECTION d;
      Ptr<IPin> peer;
      if (!*pin && SUCCEEDED(p->QueryDirection(&d)) && d == dir && FAILED(p->ConnectedTo(peer.out()))) *pin = held;
    }
    return *pin ? S_OK : E_FAIL;
  }
  HRESULT ConnectPinToFilter(IPin* out, IBaseFilter* filter) {
    Ptr<IPin> in;
    HRESULT hr = GetPin(filter, PINDIR_INPUT, &in);
    // Connect, unlike ConnectDirect, may put other filters in between when the two pins share no
    // type. That is how the waiting "YUV Transform" can end up between decompressor and renderer.
    return FAILED(hr) ? hr : graph->Connect(out, in.get());
  }
  HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream) {
    Ptr<IPin> out;
    HRESULT hr = GetPin(upstream, PINDIR_OUTPUT, &out);
    return FAILED(hr) ? hr : ConnectPinToFilter(out.get(), downstream);
  }

  // Returns 1 once the device is in the graph and offers IAMStreamConfig, otherwise 0. Failing to
  // read or set the format does not change the result.
  int AddCaptureDevice(const std::wstring& name, int width, int height) {
    Ptr<IEnumMoniker> devices;
    if (FAILED(CreateVideoInputEnumerator(&devices))) return 0;
    if (FAILED(FindDeviceByName(devices.get(), name, &device))) return 0;
    devices.Reset();
    if (FAILED(graph->AddFilter(device.get(), name.c_str()))) return 0;
    if (FAILED(captureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device.get(),
                                             IID_IAMStreamConfig, streamConfig.outVoid())))
      return 0;
    AM_MEDIA_TYPE* mt = nullptr;
    streamConfig->GetFormat(&mt);
    if (mt) {
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
      vih->bmiHeader.biWidth = width;
      vih->bmiHeader.biHeight = height;
      // Rows are rounded up to whole 32-bit words. At 720 x 576 with 16 bits: (11520 + 31) / 32 =
      // 360 words, times 4 = 1440 bytes a row, times 576 = 829440. The absolute value is needed
      // because a negative biHeight marks a top-down picture.
      vih->bmiHeader.biSizeImage =
          ((vih->bmiHeader.biWidth * vih->bmiHeader.biBitCount + 31) / 32) * 4 * std::abs(vih->bmiHeader.biHeight);
      streamConfig->SetFormat(mt);
      // GetFormat allocates both the structure and its format block, and DeleteMediaType frees
      // both.
      DeleteMediaType(mt);
    }
    // The crossbar is optional: the result is ignored, and a device without one leaves the slot
    // null.
    captureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device.get(), IID_IAMCrossbar,
                                  crossbar.outVoid());
    return 1;
  }

  // The card renderer's configuration calls are left out: the test renderer has none.
  int Build(const std::wstring& name, int width, int height) {
    // The format is set in this step, before the capture pin is connected, because the connection
    // fixes the media type.
    if (!AddCaptureDevice(name, width, height)) return 0;
    if (FAILED(AddFilterByClsid(kCardVideoRenderer, L"VideoRenderer", &videoRenderer))) return 0;
    if (FAILED(AddFilterByClsid(kAviDecompressor, L"Avi Decompressor", &videoDecoder))) return 0;
    // The Chinese name is searched over the whole device before the English one is tried, so it
    // wins even when a pin with the English name comes earlier.
    Ptr<IPin> pin = FindPinByName(device.get(), false, kCapturePinChinese);
    if (!pin) pin = FindPinByName(device.get(), false, kCapturePinEnglish);
    if (!pin) return 0;
    HRESULT hr = ConnectPinToFilter(pin.get(), videoDecoder.get());
    pin.Reset();
    if (FAILED(hr)) return 0;
    // Added only after the capture pin is connected, so it cannot be drawn into that first
    // connection but is available for the one to the renderer.
    if (FAILED(AddFilterByClsid(kYuvTransform, L"YUV Transform", &yuvTransform))) return 0;
    return SUCCEEDED(ConnectFilters(videoDecoder.get(), videoRenderer.get())) ? 1 : 0;
  }

  // The slots from device on fill up as Build proceeds; after a failed Build the later ones are
  // still null.
  Ptr<IGraphBuilder> graph;
  Ptr<ICaptureGraphBuilder2> captureBuilder;
  Ptr<IMediaControl> control;
  Ptr<IBaseFilter> device, videoRenderer, videoDecoder, yuvTransform;
  Ptr<IAMStreamConfig> streamConfig;
  Ptr<IUnknown> crossbar;
};

// The filter at the other end of the pin's connection (null when unconnected).
Ptr<IBaseFilter> PeerFilter(IPin* pin) {
  Ptr<IPin> peer;
  if (!pin || FAILED(pin->ConnectedTo(peer.out()))) return {};
  PIN_INFO info{};
  peer->QueryPinInfo(&info);
  // QueryPinInfo adds a reference to pFilter, and the returned Ptr takes it over. Since info
  // starts zeroed, a failed query gives null.
  return Ptr<IBaseFilter>(info.pFilter);
}

// Unlike GetPin, this also returns pins that are already connected, as needed when checking
// finished wiring. Empty when the filter has no pin of that direction.
Ptr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  Ptr<IPin> found;
  for (IPin* p : Chain::PinsOf(filter)) {
    Ptr<IPin> held(p);
    PIN_DIRECTION d;
    if (!found && SUCCEEDED(p->QueryDirection(&d)) && d == dir) found = held;
  }
  return found;
}

// The frame counter of a 720 x 576 YUY2 picture.
size_t Counter(const std::vector<uint8_t>& picture) {
  // The counter is a row of equally wide cells, highest bit at the left. Each is sampled at its
  // centre, halfway up the strip of kCounterLines at the end of the picture. A row takes 720 * 2 =
  // 1440 bytes, and the even byte of each YUY2 pixel is its luma, hence the factor 2. Bright,
  // dark, bright in the last three cells, with the rest dark, reads as 5.
  const int cell = 720 / qmdshow::graph::kCounterBits;
  const size_t row = static_cast<size_t>(576 - qmdshow::graph::kCounterLines / 2) * 1440;
  size_t value = 0;
  for (int bit = 0; bit < qmdshow::graph::kCounterBits; ++bit)
    value = (value << 1) | (picture[row + static_cast<size_t>(bit * cell + cell / 2) * 2] > 128 ? 1u : 0u);
  return value;
}

class CaptureDeviceGraphTest : public CaptureTest {
 protected:
  // Test filters under the system's CLSIDs; the renderer takes YUY2 only.
  void SetUp() override {
    renderer_ = PictureRenderer::Create();
    CMediaType yuy2(&MEDIATYPE_Video);
    yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    renderer_->AcceptOnly({yuy2});
    renderers_ = std::make_unique<TestClass>(kCardVideoRenderer, [this] {
      // Every creation hands out the same renderer, so each needs a reference of its own; the
      // fixture keeps the one from Create until TearDown.
      renderer_->AddRef();
      return renderer_->Filter();
    });
    decompressors_ = std::make_unique<TestClass>(kAviDecompressor, [this] {
      auto* t = PassThroughTransform::Create(L"Avi Decompressor", 1, kAviDecompressor);
      // Read when the filter is created, not at registration, so a test must set
      // decompressorOutput_ before calling Build.
      t->SetOutputSubtype(decompressorOutput_);
      return t->Filter();
    });
    converters_ = std::make_unique<TestClass>(kYuvTransform, [] {
      auto* t = PassThroughTransform::Create(L"YUV Transform", 1, kYuvTransform);
      t->SetOutputSubtype(MEDIASUBTYPE_YUY2);
      return t->Filter();
    });
  }
  void TearDown() override {
    // The registrations go before the renderer is released, because the renderer's factory still
    // uses that pointer.
    renderers_.reset();
    decompressors_.reset();
    converters_.reset();
    renderer_->Release();
    CaptureTest::TearDown();
  }

  // Runs the graph until count frames are rendered; checks their stamps,
  // counters and that none came before its time.
  void RunAndCheckFrames(CaptureDeviceGraph& g, size_t count) {
    // Taken before Run, so the measured time can only be longer than the graph's own running time
    // and a punctual frame cannot look early.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(renderer_->WaitFor(Ev::Render, count, 10000));
    EXPECT_EQ(g.control->Stop(), S_OK);
    auto renders = renderer_->Events(Ev::Render);
    auto pictures = renderer_->Pictures();
    // More than count frames may arrive before Stop takes effect; only the first count are
    // checked.
    ASSERT_GE(renders.size(), count);
    for (size_t n = 0; n < count; ++n) {
      const Event& e = renders[n];
      // Stamps are in units of 100 ns, so 400000 is 40 ms. Frame 3 must run from 1200000 to
      // 1600000, carry counter 3 and arrive no sooner than 119 ms after the start, 1 ms being
      // tolerance.
      EXPECT_EQ(e.start, static_cast<REFERENCE_TIME>(n) * 400000) << "frame " << n;
      EXPECT_EQ(e.end, static_cast<REFERENCE_TIME>(n + 1) * 400000) << "frame " << n;
      EXPECT_EQ(e.length, 829440) << "frame " << n;
      EXPECT_EQ(Counter(pictures[n]), n) << "frame " << n;
      EXPECT_GE(e.when - started, std::chrono::milliseconds(40 * static_cast<int>(n)) - std::chrono::milliseconds(1))
          << "frame " << n << " came before its time";
    }
  }

  PictureRenderer* renderer_ = nullptr;
  GUID decompressorOutput_ = GUID_NULL;  // GUID_NULL: the decompressor passes its input type on
  std::unique_ptr<TestClass> renderers_, decompressors_, converters_;
};

TEST_F(CaptureDeviceGraphTest, DeliversYuy2At25FramesPerSecondStampedNTimes400000) {
  CaptureDeviceGraph g;
  ASSERT_EQ(g.Build(L"Synthetic Video Capture", 720, 576), 1);
  EXPECT_TRUE(g.crossbar) << "the crossbar is found on the device";

  // device "Capture" -> Avi Decompressor -> VideoRenderer; YUV Transform stays unconnected.
  EXPECT_EQ(PeerFilter(PinNamed(g.device.get(), L"Capture").get()).get(), g.videoDecoder.get());
  EXPECT_EQ(PeerFilter(FirstPin(g.videoDecoder.get(), PINDIR_OUTPUT).get()).get(), g.videoRenderer.get());
  EXPECT_FALSE(PeerFilter(FirstPin(g.yuvTransform.get(), PINDIR_INPUT).get()));
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(renderer_->Pin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  // Fatal on mismatch, because the cast below is valid only for a VIDEOINFOHEADER block.
  ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
  EXPECT_EQ(vih->AvgTimePerFrame, 400000);
  EXPECT_EQ(vih->bmiHeader.biWidth, 720);
  EXPECT_EQ(vih->bmiHeader.biHeight, 576);
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 829440u);
  FreeMediaType(mt);

  // A live source: pausing reaches no pre-roll, and says so.
  OAFilterState state = -1;
  EXPECT_TRUE(SUCCEEDED(g.control->Pause()));
  // VFW_S_CANT_CUE is a success code, so the exact value is compared; a SUCCEEDED test would not
  // tell it from S_OK.
  EXPECT_EQ(g.control->GetState(100, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(g.control->Stop(), S_OK);

  // Also shows that the pause above rendered nothing: the first recorded frame must still have
  // stamp 0 and counter 0.
  RunAndCheckFrames(g, 10);
}

TEST_F(CaptureDeviceGraphTest, YuvTransformInTheGraphIsPlacedInBetween) {
  // The decompressor gives RGB24, which the renderer refuses.
  decompressorOutput_ = MEDIASUBTYPE_RGB24;
  CaptureDeviceGraph g;
  ASSERT_EQ(g.Build(L"Synthetic Video Capture", 720, 576), 1);
  EXPECT_EQ(PeerFilter(FirstPin(g.videoDecoder.get(), PINDIR_OUTPUT).get()).get(), g.yuvTransform.get());
  EXPECT_EQ(PeerFilter(FirstPin(g.yuvTransform.get(), PINDIR_OUTPUT).get()).get(), g.videoRenderer.get());
  // The single creation is the one made by Build, so Connect used the filter waiting in the graph.
  EXPECT_EQ(converters_->Created(), 1) << "no second converter from the mapper";
  RunAndCheckFrames(g, 5);
}

TEST_F(CaptureDeviceGraphTest, CapturePinIsFoundByItsChineseNameFirst) {
  struct Case {
    const char* what;
    std::vector<std::wstring> pins;
    int result;
    const wchar_t* connected;  // the device pin connected to the decompressor
  };
  const std::vector<Case> cases = {
      {"Chinese name after the English one", {L"Capture", L"捕获"}, 1, L"捕获"},
      {"Chinese name only", {L"视频捕获"}, 1, L"视频捕获"},
      {"English name inside a longer one", {L"Preview", L"Video Capture Out"}, 1, L"Video Capture Out"},
      {"neither name", {L"Video", L"Preview"}, 0, nullptr},
      {"the English name in another case", {L"capture"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Has to precede Build, which enumerates the devices.
    SetCaptureDevices({{L"Camera", c.pins}});
    CaptureDeviceGraph g;
    EXPECT_EQ(g.Build(L"Camera", 720, 576), c.result) << c.what;
    if (!c.connected) continue;
    // Goes over all the pins of the device, so the others are also checked to be unconnected.
    for (const std::wstring& name : c.pins) {
      bool connected = static_cast<bool>(PeerFilter(PinNamed(g.device.get(), name.c_str()).get()));
      EXPECT_EQ(connected, name == c.connected) << c.what << ": " << qmwin::ToUtf8(name);
    }
  }
}

TEST_F(CaptureDeviceGraphTest, DeviceIsFoundByItsExactName) {
  struct Case {
    const char* what;
    std::vector<qmdshow::testing::CaptureDevice> devices;
    std::wstring name;
    int result;
  };
  // An empty pin list must still give a device with a usable capture pin, since the first case
  // expects Build to get through to 1.
  const std::vector<Case> cases = {
      {"the second device", {{L"USB Camera", {}}, {L"Capture Card", {}}}, L"Capture Card", 1},
      {"another letter case", {{L"Capture Card", {}}}, L"capture card", 0},
      {"a longer name", {{L"Capture Card 2", {}}}, L"Capture Card", 0},
      {"no device at all", {}, L"Capture Card", 0},
  };
  for (const Case& c : cases) {
    SetCaptureDevices(c.devices);
    CaptureDeviceGraph g;
    EXPECT_EQ(g.Build(c.name, 720, 576), c.result) << c.what;
    if (c.result) {
      FILTER_INFO info{};
      ASSERT_EQ(g.device->QueryFilterInfo(&info), S_OK);
      EXPECT_EQ(std::wstring(info.achName), c.name) << c.what << ": added under its name";
      // QueryFilterInfo adds a reference to the graph; kept, it would hold the graph alive after g
      // is gone.
      if (info.pGraph) info.pGraph->Release();
    }
  }
}

TEST_F(CaptureDeviceGraphTest, CaptureBuilderKeepsTheFirstManager) {
  CaptureDeviceGraph g;
  Ptr<IGraphBuilder> other;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, other.outVoid()),
            S_OK);
  // The constructor of g has already set a graph, so this second call must be refused and leave
  // the first in place.
  EXPECT_EQ(g.captureBuilder->SetFiltergraph(other.get()), E_UNEXPECTED);
  Ptr<IGraphBuilder> kept;
  ASSERT_EQ(g.captureBuilder->GetFiltergraph(kept.out()), S_OK);
  EXPECT_EQ(kept.get(), g.graph.get());
}

}  // namespace
}  // namespace qmdshow_test
