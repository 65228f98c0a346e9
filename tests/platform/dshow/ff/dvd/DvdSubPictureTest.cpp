// DVD sub-pictures on dvd_sub.vob (two streams, 0x20 with its bitmap at
// (100, 400) and 0x21 at (500, 100), each 64 x 16, the upper half pixel value
// 1 and the lower half value 2, shown from 0.5 s for 2.992 s): the splitters'
// sub-picture pins, the video decoder's "SubPicture In" with the blended
// pictures in its YUY2 output, the palette through IKsPropertySet, and a
// sub-picture input that ends early or stays silent while the video plays on.
#include <algorithm>
#include <functional>
#include <mutex>

#include "tests/platform/dshow/ff/video/VideoBench.h"

namespace qmdshow_test {
namespace {

constexpr REFERENCE_TIME kShowFrom = 5000000;                              // 0.5 s
constexpr REFERENCE_TIME kShowUntil = kShowFrom + 263LL * 1024 * 10000000 / 90000;  // 2.992 s later
constexpr int kBoxW = 64, kBoxH = 16;
struct Box {
  int x, y;
};
constexpr Box kBoxes[2] = {{100, 400}, {500, 100}};  // streams 0x20 and 0x21

// Y, U and V means and the luma spread over one half of a box.
struct Patch {
  double y = 0, u = 0, v = 0;
  int yMin = 255, yMax = 0;
};
struct BoxView {
  Patch upper, lower;
};
struct Frame {
  REFERENCE_TIME start = 0;
  BoxView box[2];
};

Patch Measure(const uint8_t* yuy2, int stride, int x, int y, int w, int h) {
  Patch p;
  long sy = 0, su = 0, sv = 0;
  for (int row = y; row < y + h; ++row) {
    const uint8_t* line = yuy2 + static_cast<ptrdiff_t>(row) * stride;
    for (int col = x; col < x + w; col += 2) {
      const uint8_t* q = line + col * 2;
      sy += q[0] + q[2];
      su += q[1];
      sv += q[3];
      p.yMin = std::min({p.yMin, static_cast<int>(q[0]), static_cast<int>(q[2])});
      p.yMax = std::max({p.yMax, static_cast<int>(q[0]), static_cast<int>(q[2])});
    }
  }
  const double pairs = static_cast<double>(w / 2) * h;
  p.y = sy / (2 * pairs);
  p.u = su / pairs;
  p.v = sv / pairs;
  return p;
}

// A box shows its bitmap: both halves flat, and far apart (the codec's own
// palette gives black and white; a set palette its two colours).
bool Shows(const BoxView& b, double minDifference = 100) {
  return b.upper.yMax - b.upper.yMin <= 12 && b.lower.yMax - b.lower.yMin <= 12 &&
         std::abs(b.upper.y - b.lower.y) > minDifference;
}

// A renderer measuring both boxes of every 720 x 576 picture; onFrame (when
// set) runs on the delivery thread after each picture is measured.
class BoxRenderer : public CapturingRenderer {
 public:
  static BoxRenderer* Create() {
    HRESULT hr = S_OK;
    auto* r = new BoxRenderer(&hr);
    r->NonDelegatingAddRef();
    return r;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    Frame f;
    REFERENCE_TIME end = 0;
    sample->GetTime(&f.start, &end);
    if (p && sample->GetActualDataLength() >= 720 * 576 * 2) {
      for (int i = 0; i < 2; ++i) {
        f.box[i].upper = Measure(p, 1440, kBoxes[i].x, kBoxes[i].y, kBoxW, kBoxH / 2);
        f.box[i].lower = Measure(p, 1440, kBoxes[i].x, kBoxes[i].y + kBoxH / 2, kBoxW, kBoxH / 2);
      }
    }
    std::function<void(const Frame&)> hook;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_frames.push_back(f);
      hook = m_onFrame;
    }
    if (hook) hook(f);
    return RecordingRenderer::DoRenderSample(sample);
  }
  void OnFrame(std::function<void(const Frame&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onFrame = std::move(hook);
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }

 private:
  explicit BoxRenderer(HRESULT* phr) : CapturingRenderer(L"Box Renderer", phr) {}
  std::mutex m_mutex;
  std::vector<Frame> m_frames;
  std::function<void(const Frame&)> m_onFrame;
};

std::vector<PinView> SubPicturePins(const std::vector<PinView>& pins) {
  std::vector<PinView> subs;
  for (const PinView& p : pins)
    if (p.type.majortype == MEDIATYPE_Video && p.type.subtype == MEDIASUBTYPE_DVD_SUBPICTURE) subs.push_back(p);
  return subs;
}

// ---------------------------------------------------------------- pins
struct PinRow {
  const char* label;
  CLSID splitter;
  size_t subPictures;  // 0 or 2
  bool others;         // video and audio pins too
};
void PrintTo(const PinRow& row, std::ostream* os) { *os << row.label; }

class DvdSubPicturePins : public DShowTest, public ::testing::WithParamInterface<PinRow> {};

TEST_P(DvdSubPicturePins, StreamsZeroTwentyAndTwentyOneInOrder) {
  const PinRow& row = GetParam();
  {
    SplitterBench bench;
    ASSERT_EQ(bench.Open("dvd_sub.vob", row.splitter), S_OK);
    std::vector<PinView> pins = bench.Pins();
    std::vector<PinView> subs = SubPicturePins(pins);
    ASSERT_EQ(subs.size(), row.subPictures);
    EXPECT_EQ(pins.size() > subs.size(), row.others);
    if (row.subPictures == 2) {
      EXPECT_EQ(subs[0].id, L"S0020");
      EXPECT_EQ(subs[1].id, L"S0021");
      EXPECT_LT(subs[0].id, subs[1].id);  // the builder's sort keeps the stream order
      EXPECT_EQ(subs[0].name, L"SubPicture");
      EXPECT_EQ(subs[1].name, L"SubPicture 2");
      for (const PinView& s : subs) EXPECT_EQ(s.type.formattype, FORMAT_None);
    }
  }
}

const PinRow kPinRows[] = {
    {"Elecard", CLSID_ElecardMpegDemux, 2, true},
    {"VobDemux", CLSID_NorvaneVobDemux, 2, false},
    {"MpegSplitter", CLSID_MpegSplitter, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Splitters, DvdSubPicturePins, ::testing::ValuesIn(kPinRows),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- decoding
// The graph: the file source and a splitter with the video pin on the MPEG
// video decoder and a box renderer after it; the sub-picture pin comes from
// the splitter itself (Elecard) or, as the builder's demultiplexer-1 path
// does, from a second file source "AsyncReaderVob" with "Norvane Vob Demux".
struct DvdGraph {
  VideoBench bench;
  BoxRenderer* renderer = nullptr;  // owned by bench.capture
  ComPtr<IBaseFilter> vobSource;
  ComPtr<IBaseFilter> vobDemux;
  ComPtr<IPin> subIn;

  HRESULT Build(REFCLSID splitter, bool vobPath) {
    renderer = BoxRenderer::Create();
    HRESULT hr = bench.Build("dvd_sub.vob", splitter, CLSID_MpegVideoDecoder, renderer);
    if (FAILED(hr)) return hr;
    subIn = SplitterBench::FindPin(bench.decoder.get(), PINDIR_INPUT, 1);
    if (!subIn) return E_FAIL;
    if (!vobPath) return S_OK;
    hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, vobSource.outVoid());
    if (SUCCEEDED(hr)) hr = bench.graph->AddFilter(vobSource.get(), L"AsyncReaderVob");
    if (FAILED(hr)) return hr;
    std::wstring path = qmwin::FromUtf8(Media("dvd_sub.vob"));
    hr = vobSource.As<IFileSourceFilter>(IID_IFileSourceFilter)->Load(path.c_str(), nullptr);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_NorvaneVobDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, vobDemux.outVoid());
    if (SUCCEEDED(hr)) hr = bench.graph->AddFilter(vobDemux.get(), L"Norvane Vob Demux");
    if (FAILED(hr)) return hr;
    return bench.graph->ConnectDirect(SplitterBench::FindPin(vobSource.get(), PINDIR_OUTPUT).get(),
                                      SplitterBench::FindPin(vobDemux.get(), PINDIR_INPUT).get(), nullptr);
  }
  // The output pins offering sub-pictures, in the builder's order (by id).
  std::vector<ComPtr<IPin>> SubPins() {
    IBaseFilter* from = vobDemux ? vobDemux.get() : bench.splitter.get();
    std::vector<std::pair<std::wstring, ComPtr<IPin>>> found;
    for (int i = 0;; ++i) {
      ComPtr<IPin> pin = SplitterBench::FindPin(from, PINDIR_OUTPUT, i);
      if (!pin) break;
      ComPtr<IEnumMediaTypes> types;
      AM_MEDIA_TYPE* mt = nullptr;
      ULONG n = 0;
      bool sub = false;
      if (SUCCEEDED(pin->EnumMediaTypes(types.out())) && types->Next(1, &mt, &n) == S_OK && mt) {
        sub = mt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE;
        DeleteMediaType(mt);
      }
      LPWSTR id = nullptr;
      std::wstring key;
      if (SUCCEEDED(pin->QueryId(&id)) && id) {
        key = id;
        CoTaskMemFree(id);
      }
      if (sub) found.emplace_back(key, pin);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ComPtr<IPin>> pins;
    for (auto& f : found) pins.push_back(f.second);
    return pins;
  }
  HRESULT ConnectSubPicture(size_t index) {
    std::vector<ComPtr<IPin>> pins = SubPins();
    if (index >= pins.size()) return VFW_E_NOT_FOUND;
    return bench.graph->ConnectDirect(pins[index].get(), subIn.get(), nullptr);
  }
  ComPtr<IKsPropertySet> Properties() { return subIn.As<IKsPropertySet>(IID_IKsPropertySet); }
};

struct ShowRow {
  const char* label;
  CLSID splitter;
  bool vobPath;
  size_t stream;  // 0: 0x20, 1: 0x21
};
void PrintTo(const ShowRow& row, std::ostream* os) { *os << row.label; }

class DvdSubPictureShows : public DShowTest, public ::testing::WithParamInterface<ShowRow> {};

TEST_P(DvdSubPictureShows, SelectedBitmapFromHalfToThreeAndAHalfSeconds) {
  const ShowRow& row = GetParam();
  {
    DvdGraph g;
    ASSERT_EQ(g.Build(row.splitter, row.vobPath), S_OK);
    ASSERT_EQ(g.SubPins().size(), 2u);
    ASSERT_EQ(g.ConnectSubPicture(row.stream), S_OK);
    ASSERT_TRUE(g.bench.Play());
    std::vector<Frame> frames = g.renderer->Frames();
    ASSERT_GE(frames.size(), 99u);
    size_t shown = 0;
    for (const Frame& f : frames) {
      const bool inside = f.start >= kShowFrom && f.start < kShowUntil;
      EXPECT_EQ(Shows(f.box[row.stream]), inside) << "picture at " << f.start;
      EXPECT_FALSE(Shows(f.box[1 - row.stream])) << "the other stream's bitmap at " << f.start;
      shown += inside;
    }
    EXPECT_GE(shown, 74u);  // 3 s of 25 fps
  }
}

const ShowRow kShowRows[] = {
    {"Elecard20", CLSID_ElecardMpegDemux, false, 0},
    {"Elecard21", CLSID_ElecardMpegDemux, false, 1},
    {"VobDemux20", CLSID_MpegSplitter, true, 0},
    {"VobDemux21", CLSID_MpegSplitter, true, 1},
};
INSTANTIATE_TEST_SUITE_P(Paths, DvdSubPictureShows, ::testing::ValuesIn(kShowRows),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- palette
// The palette as the playback control builds it: entries 0-7 the first
// colour, 8-15 the second (pixel value 1 shows entry 1, value 2 entry 9).
AM_PROPERTY_SPPAL TwoColours(AM_DVD_YUV first, AM_DVD_YUV second) {
  AM_PROPERTY_SPPAL p{};
  for (int i = 0; i < 16; ++i) p.sppal[i] = i < 8 ? first : second;
  return p;
}
constexpr AM_DVD_YUV kRed{0, 82, 90, 240};
constexpr AM_DVD_YUV kBlue{0, 41, 240, 110};
constexpr AM_DVD_YUV kGreen{0, 145, 54, 34};

bool Near(const Patch& p, AM_DVD_YUV c, double tolerance = 4) {
  return std::abs(p.y - c.Y) <= tolerance && std::abs(p.u - c.U) <= tolerance && std::abs(p.v - c.V) <= tolerance;
}

class DvdSubPicturePalette : public DShowTest {};

TEST_F(DvdSubPicturePalette, PropertySetAnswersForThePaletteOnly) {
  DvdGraph g;
  ASSERT_EQ(g.Build(CLSID_ElecardMpegDemux, false), S_OK);
  // The input offers the one type the playback control looks for.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(g.subIn->EnumMediaTypes(types.out()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG n = 0;
  ASSERT_EQ(types->Next(1, &mt, &n), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_DVD_SUBPICTURE);
  DeleteMediaType(mt);
  EXPECT_NE(types->Next(1, &mt, &n), S_OK);

  ComPtr<IKsPropertySet> props = g.Properties();
  ASSERT_TRUE(props);
  DWORD support = 0;
  EXPECT_EQ(props->QuerySupported(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, &support), S_OK);
  EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  AM_PROPERTY_SPPAL palette = TwoColours(kRed, kBlue), back{};
  EXPECT_EQ(props->Set(AMPROPSETID_Pin, 0, nullptr, 0, &palette, sizeof palette), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, 1, nullptr, 0, &palette, sizeof palette), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, &palette, 63), E_INVALIDARG);
  EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, nullptr, 64), E_POINTER);
  DWORD returned = 0;
  EXPECT_EQ(props->Get(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, &back, sizeof back, &returned), E_FAIL);  // none yet
  EXPECT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, &palette, sizeof palette), S_OK);
  EXPECT_EQ(props->Get(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, &back, sizeof back, &returned), S_OK);
  EXPECT_EQ(returned, 64u);
  EXPECT_EQ(std::memcmp(&back, &palette, sizeof palette), 0);
}

TEST_F(DvdSubPicturePalette, APaletteChangesTheBlendedColours) {
  DvdGraph g;
  ASSERT_EQ(g.Build(CLSID_ElecardMpegDemux, false), S_OK);
  ASSERT_EQ(g.ConnectSubPicture(0), S_OK);
  ComPtr<IKsPropertySet> props = g.Properties();
  ASSERT_TRUE(props);
  // Set on the connected input (the codec opens again with it), then changed
  // while the bitmap shows: the pictures after the change take the new colours.
  AM_PROPERTY_SPPAL first = TwoColours(kRed, kBlue), second = TwoColours(kGreen, kRed);
  ASSERT_EQ(props->Set(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, &first, sizeof first), S_OK);
  constexpr REFERENCE_TIME kChangeAt = 20000000;  // 2 s
  REFERENCE_TIME changedAfter = -1;
  g.renderer->OnFrame([&](const Frame& f) {
    if (changedAfter < 0 && f.start >= kChangeAt) {
      props->Set(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, &second, sizeof second);
      changedAfter = f.start;
    }
  });
  ASSERT_TRUE(g.bench.Play());
  g.renderer->OnFrame(nullptr);
  ASSERT_GT(changedAfter, 0);
  size_t before = 0, after = 0;
  for (const Frame& f : g.renderer->Frames()) {
    if (f.start < kShowFrom || f.start >= kShowUntil) continue;
    const BoxView& b = f.box[0];
    if (f.start <= changedAfter) {
      EXPECT_TRUE(Near(b.upper, kRed) && Near(b.lower, kBlue))
          << "at " << f.start << ": " << b.upper.y << "/" << b.upper.u << "/" << b.upper.v << ", " << b.lower.y << "/"
          << b.lower.u << "/" << b.lower.v;
      ++before;
    } else {
      EXPECT_TRUE(Near(b.upper, kGreen) && Near(b.lower, kRed))
          << "at " << f.start << ": " << b.upper.y << "/" << b.upper.u << "/" << b.upper.v << ", " << b.lower.y << "/"
          << b.lower.u << "/" << b.lower.v;
      ++after;
    }
  }
  EXPECT_GT(before, 30u);
  EXPECT_GT(after, 30u);
}

// ---------------------------------------------------------------- the video goes on
// A scripted sub-picture source on "SubPicture In": one that ends at once,
// and one that holds (never sends, never ends). Either way the video plays
// all its pictures and the graph completes.
class DvdSubPictureEarlyEnd : public DShowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DvdSubPictureEarlyEnd, VideoPlaysToItsEnd) {
  const bool hold = GetParam();
  {
    DvdGraph g;
    ASSERT_EQ(g.Build(CLSID_MpegSplitter, false), S_OK);
    CMediaType sub(&MEDIATYPE_Video);
    sub.SetSubtype(&MEDIASUBTYPE_DVD_SUBPICTURE);
    sub.SetFormatType(&FORMAT_None);
    ScriptedSource* source = ScriptedSource::Create({sub});
    source->SetScript(hold ? std::vector<ScriptItem>{ScriptItem::HoldHere()} : std::vector<ScriptItem>{});
    ASSERT_EQ(g.bench.graph->AddFilter(source->Filter(), L"Sub-picture source"), S_OK);
    ASSERT_EQ(g.bench.graph->ConnectDirect(source->Pin(), g.subIn.get(), nullptr), S_OK);
    EXPECT_TRUE(g.bench.Play());
    EXPECT_NEAR(static_cast<double>(g.renderer->Frames().size()), 100.0, 1.0);
    for (const Frame& f : g.renderer->Frames()) EXPECT_FALSE(Shows(f.box[0]) || Shows(f.box[1]));
    if (hold) {
      EXPECT_TRUE(source->WaitHeld());
      source->ReleaseHold();
    }
    g.bench.Stop();
    source->Filter()->Release();
  }
}
INSTANTIATE_TEST_SUITE_P(Inputs, DvdSubPictureEarlyEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Silent") : std::string("EndsAtOnce"); });

}  // namespace
}  // namespace qmdshow_test
