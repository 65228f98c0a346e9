// The bench of the card video renderer tests: the filter made in this program
// (its own copy of the base classes), hand-wired to the scripted source in a
// stub graph, handing its frames to the recording stand-in of the render
// hand-over; YUY2 types and numbered pictures; a look at the filter's fields.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/video/CardVideoRenderer.h"
#include "tests/filters/common/RenderStandIn.h"
#include "tests/platform/dshow/DShowTest.h"

// The filter's fields, for the tests.
struct CardVideoRendererPeek {
  explicit CardVideoRendererPeek(CCardVideoRenderer* r) : r(r) {}
  CCardVideoRenderer* r;
  int Width() const { return r->m_nWidth; }
  int Height() const { return r->m_nHeight; }
  REFERENCE_TIME AvgTimePerFrame() const { return r->m_rtAvgTimePerFrame; }
  float FrameRate() const { return r->m_fFrameRate; }
  int ResetRequest() const { return r->m_bResetRequest; }
  void ClearResetRequest() { r->m_bResetRequest = 0; }
  RECT SourceRect() const { return r->m_rcSource; }
  RECT TargetRect() const { return r->m_rcTarget; }
  int CardIndex() const { return r->m_nCardIndex; }
  int ClockCardIndex() const { return r->m_Clock.CardIndex(); }
  int OutputMode() const { return r->m_nOutputMode; }
  int ClockOutputMode() const;
  int RenderTarget() const { return r->m_nRenderTarget; }
  int FieldOrder() const { return r->m_nFieldOrder; }
  REFERENCE_TIME StartReference() const { return r->m_rtStartReference; }
  int SyncMode() const { return r->m_nSyncMode; }
  int Reserved1() const { return r->m_nReservedValue1; }
  int Reserved2() const { return r->m_nReservedValue2; }
  REFERENCE_TIME WindowStart() const { return r->m_rtWindowStart; }
  REFERENCE_TIME WindowStop() const { return r->m_rtWindowStop; }
  REFERENCE_TIME WindowMargin() const { return r->m_rtWindowMargin; }
  REFERENCE_TIME StopTime() const { return r->m_rtStopTime; }
  int ReservedFlag() const { return r->m_bReservedFlag; }
  int AutoComplete() const { return r->m_bAutoComplete; }
  int RenderSuspended() const { return r->m_bRenderSuspended; }
  void SetRendering(int v) { r->m_bRendering = v; }
  int SourceKind() const { return r->m_nSourceKind; }
  unsigned MosaicCount() const { return r->m_nMosaicCount; }
  const MosaicRectangle* Mosaic() const { return r->m_pMosaicRects; }
  int TimestampMode() const { return r->m_nTimestampMode; }
  int RateConversion() const { return r->m_bRateConversion; }
  const MediaFrame& Frame() const { return r->m_Frame; }
  CCardReferenceClock& Clock() { return r->m_Clock; }
};

struct CardReferenceClockPeek {
  static int OutputMode(const CCardReferenceClock& c) { return c.m_nOutputMode; }
  static REFERENCE_TIME PrivateTime(CCardReferenceClock& c) {
    CAutoLock lock(&c.m_Lock);
    return c.m_rtPrivateTime;
  }
};

inline int CardVideoRendererPeek::ClockOutputMode() const { return CardReferenceClockPeek::OutputMode(r->m_Clock); }

namespace qmfilters_test {

using qmdshow_test::Ptr;
using qmdshow_test::ScriptedSource;
using qmdshow_test::ScriptItem;
using qmdshow_test::StubGraph;
namespace standin = qmfilters_test::standin;

constexpr REFERENCE_TIME k25 = 400000;
constexpr REFERENCE_TIME k24 = 417082;
constexpr REFERENCE_TIME k2997 = 333667;

// A YUY2 type with a VIDEOINFOHEADER (or, with info2, a VIDEOINFOHEADER2).
inline CMediaType Yuy2Type(int width, int height, REFERENCE_TIME avgTimePerFrame, bool info2 = false) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  BITMAPINFOHEADER* bmi;
  if (info2) {
    mt.SetFormatType(&FORMAT_VideoInfo2);
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    vih2->AvgTimePerFrame = avgTimePerFrame;
    bmi = &vih2->bmiHeader;
  } else {
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = avgTimePerFrame;
    bmi = &vih->bmiHeader;
  }
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = width;
  bmi->biHeight = height;
  bmi->biPlanes = 1;
  bmi->biBitCount = 16;
  bmi->biCompression = MEDIASUBTYPE_YUY2.Data1;
  int64_t absHeight = height < 0 ? -static_cast<int64_t>(height) : height;
  bmi->biSizeImage = static_cast<uint32_t>(static_cast<int64_t>(width) * 2 * absHeight);
  mt.SetSampleSize(bmi->biSizeImage);
  return mt;
}

// Picture n: every byte differs from its neighbours and from picture n - 1.
inline std::vector<uint8_t> Picture(int n, int width, int height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * 2 * static_cast<size_t>(height));
  for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<uint8_t>((n * 37 + j * 13 + (j / (2 * width)) * 7) & 0xFF);
  return p;
}

inline ScriptItem PictureAt(int n, REFERENCE_TIME start, REFERENCE_TIME duration, int width, int height) {
  ScriptItem item = ScriptItem::At(start, start + duration, 0, 0);
  item.payload = Picture(n, width, height);
  return item;
}

// (a x w + b x (255 - w)) >> 8 byte by byte.
inline std::vector<uint8_t> Blended(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w) {
  std::vector<uint8_t> r(a.size());
  for (size_t j = 0; j < a.size(); ++j) r[j] = static_cast<uint8_t>((a[j] * w + b[j] * (255 - w)) >> 8);
  return r;
}

// Makes the filter as its factory does (AddRef'd).
inline CCardVideoRenderer* NewRenderer() {
  HRESULT hr = S_OK;
  CUnknown* object = CCardVideoRenderer::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  object->NonDelegatingAddRef();
  return static_cast<CCardVideoRenderer*>(object);
}

// Every test starts with a fresh stand-in and ends with nothing alive.
class VideoRendererTest : public qmdshow_test::DShowTest {
 protected:
  void SetUp() override { standin::Reset(); }
  void TearDown() override {
    standin::Reset();
    DShowTest::TearDown();
  }
};

class CardBench {
 public:
  explicit CardBench(std::vector<CMediaType> types, LONG bufferBytes = 720 * 576 * 2)
      : graph(StubGraph::Create()),
        source(ScriptedSource::Create(std::move(types), ALLOCATOR_PROPERTIES{2, bufferBytes, 1, 0})),
        renderer(NewRenderer()),
        peek(renderer) {
    renderer->QueryInterface(IID_ICardVideoRendererConfig, reinterpret_cast<void**>(&config));
    source->Filter()->JoinFilterGraph(graph, L"Source");
    Filter()->JoinFilterGraph(graph, L"Card video renderer");
  }
  ~CardBench() {
    Stop();
    Pin()->Disconnect();
    source->Pin()->Disconnect();
    UseClock(nullptr);
    source->Filter()->JoinFilterGraph(nullptr, nullptr);
    Filter()->JoinFilterGraph(nullptr, nullptr);
    config->Release();
    source->Filter()->Release();
    Filter()->Release();
    graph->Release();
  }
  CardBench(const CardBench&) = delete;
  CardBench& operator=(const CardBench&) = delete;

  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(renderer); }
  IPin* Pin() { return renderer->GetPin(0); }
  IReferenceClock* CardClock() { return static_cast<IReferenceClock*>(&peek.Clock()); }
  HRESULT Connect(const AM_MEDIA_TYPE* mt = nullptr) { return source->Pin()->Connect(Pin(), mt); }
  void UseClock(IReferenceClock* clock) {
    source->Filter()->SetSyncSource(clock);
    Filter()->SetSyncSource(clock);
  }
  HRESULT Pause() {
    HRESULT hr = Filter()->Pause();
    return FAILED(hr) ? hr : source->Filter()->Pause();
  }
  // The pause completes when the pre-roll sample has arrived.
  bool WaitPaused() {
    FILTER_STATE state;
    return Filter()->GetState(5000, &state) == S_OK;
  }
  HRESULT Run(REFERENCE_TIME tStart = 0) {
    HRESULT hr = Filter()->Run(tStart);
    return FAILED(hr) ? hr : source->Filter()->Run(tStart);
  }
  HRESULT Stop() {
    HRESULT hr = Filter()->Stop();
    HRESULT hr2 = source->Filter()->Stop();
    return FAILED(hr) ? hr : hr2;
  }
  // Connects, plays the script from pause to its end of stream and returns
  // the frames handed over (the pre-roll frame first).
  std::vector<standin::Handed> Play(std::vector<ScriptItem> script) {
    source->SetScript(std::move(script));
    EXPECT_EQ(Connect(), S_OK);
    EXPECT_EQ(Pause(), S_OK);
    EXPECT_TRUE(WaitPaused());
    EXPECT_EQ(Run(), S_OK);
    EXPECT_TRUE(graph->WaitFor(EC_COMPLETE, completions + 1, 60000)) << "the stream ends";
    Stop();
    return standin::Frames();
  }
  size_t completions = 0;  // EC_COMPLETE expected before the end of stream's

  StubGraph* graph;
  ScriptedSource* source;
  CCardVideoRenderer* renderer;
  ICardVideoRendererConfig* config = nullptr;
  CardVideoRendererPeek peek;
};

}  // namespace qmfilters_test
