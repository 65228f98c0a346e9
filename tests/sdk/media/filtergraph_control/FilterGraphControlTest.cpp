// Control of an opened playback graph on recording renderers: the seek
// window and its auto-complete rule, positions as time codes, the picture
// controls' float values at the decoder, the volume clamp, the demultiplexer
// number, the mosaic checks and the start reference at Run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/sdk/media/filtergraph/GraphHarness.h"

namespace filtergraph_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Times are in DirectShow's 100-nanosecond units, so one second is 10,000,000 and the frame length
// below, 400000, is 40 ms or 25 frames per second.
constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kFrame = 400000;

// The frame part is not held below the frame rate: the seek table passes 30 frames at 25 per
// second and expects them to carry into seconds.
MediaTimeCode Tc(int h, int m, int s, int f) { return MediaTimeCode{h, m, s, f}; }

// A decoder picture interface that keeps the exact floats it was given.
class ExactDecoder final : public IMpegDecoderConfig {
 public:
  struct Call {
    // Points at a string literal passed by one of the setters, so it stays valid after the call
    // that recorded it.
    const char* method;
    float value;
  };
  std::vector<Call> calls;
  // Returned by the four picture setters only; the option and reserved methods answer S_OK
  // whatever is set here.
  HRESULT answer = S_OK;

  // Refuses each interface and nulls the output, so a caller can't reach a second interface
  // through this object and no reference is added.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts but never deletes, because the object is a plain member of the fixture and its lifetime
  // is the fixture's.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE SetOutputEnable(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetBrightness(float v) override { return Keep("SetBrightness", v); }
  HRESULT STDMETHODCALLTYPE SetContrast(float v) override { return Keep("SetContrast", v); }
  HRESULT STDMETHODCALLTYPE SetHue(float v) override { return Keep("SetHue", v); }
  HRESULT STDMETHODCALLTYPE SetSaturation(float v) override { return Keep("SetSaturation", v); }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved11() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved12() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOption13(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved14() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOption15(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved16() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOption17(int32_t) override { return S_OK; }
  ULONG refs = 1;

 private:
  // Records the call before answering, so a setter told to fail still leaves its entry and a test
  // can count refused calls.
  HRESULT Keep(const char* m, float v) {
    calls.push_back({m, v});
    return answer;
  }
};

constexpr CLSID kVideoRendererClass = MakeGuid("{5A0E0029-1111-4222-8333-000000000001}");
constexpr CLSID kAudioRendererClass = MakeGuid("{5A0E0029-1111-4222-8333-000000000002}");

// Builds the state of a graph with both renderers by hand, writing the graph's own members instead
// of opening a file. The tests then call one control and read back its return value, the stored
// member and the journal of calls that reached the renderers.
class FilterGraphControlTest : public ::testing::Test {
 protected:
  // The order matters: a class must be registered with the harness before the graph can create a
  // filter from it, and the filter must exist before its configuration interface can be queried.
  void SetUp() override {
    h_.Register(kVideoRendererClass, VideoRendererSpec(25 * kSecond));
    h_.Register(kAudioRendererClass, AudioRendererSpec(25 * kSecond));
    graph_ = h_.NewGraph();
    ASSERT_TRUE(graph_);
    CFilterGraph& g = *graph_;
    ASSERT_EQ(g.AddFilterByClsid(kVideoRendererClass, L"VideoRenderer", &g.m_pVideoRenderer), S_OK);
    ASSERT_EQ(g.AddFilterByClsid(kAudioRendererClass, L"AudioRenderer", &g.m_pAudioRenderer), S_OK);
    // QueryInterface hands over a counted reference which the graph member now owns. Tests that
    // simulate a missing renderer must therefore call Release before they null the member.
    ASSERT_EQ(g.m_pVideoRenderer->QueryInterface(IID_ICardVideoRendererConfig,
                                                 reinterpret_cast<void**>(&g.m_pVideoConfig)),
              S_OK);
    ASSERT_EQ(g.m_pAudioRenderer->QueryInterface(IID_ICardAudioRendererConfig,
                                                 reinterpret_cast<void**>(&g.m_pAudioConfig)),
              S_OK);
    // With no file opened, these two values are supplied here; Seek limits its window by the
    // duration and converts frames with the frame length.
    g.m_rtDuration = 25 * kSecond;
    g.m_FileInformation.rtAvgTimePerFrame = kFrame;
    // Drops the entries made while building, so each test's journal starts with its own calls.
    ClearJournal();
  }
  // The decoder member is declared after the graph and so is destroyed first; detaching it here
  // keeps the graph's destructor from meeting a dead object. The comparison leaves other decoder
  // pointers alone, such as the counted one stored by the sub-picture fixture.
  void TearDown() override {
    if (graph_ && graph_->m_pDecoderConfig == &decoder_) graph_->m_pDecoderConfig = nullptr;
  }

  // Declared before the graph so that it is destroyed after it; the graph's filters come from this
  // harness.
  GraphHarness h_;
  std::unique_ptr<CFilterGraph> graph_;
  ExactDecoder decoder_;
};

// ---------------------------------------------------------------- seek

struct SeekRow {
  const char* name;
  LONGLONG duration;
  DWORD flags;
  MediaTimeCode start, stop;
  int result;
  // Expected members after the call. Refused rows give 7 and 9 here, the values planted before
  // Seek, which shows that nothing was written.
  LONGLONG rtStart, rtStop;
  // Expected 1 only where the stored stop is non-zero and lies before the duration: a stop at 8 s
  // of 25 s gives 1, a stop of 0 or of 25 s gives 0. Refused rows keep the planted 5.
  int autoComplete;
  bool renderersComplete;  // SetAutoComplete reaches the renderers
};

// A time code becomes seconds plus frames times the frame length: 2 s and 30 frames give 20000000
// + 30 * 400000 = 32000000. A stop of zero is exempt from the order check, so it may follow a
// start of 5 s. A stop past the end is cut to it, 40 s to 25 s. With duration zero both ends
// become 0 and the call still succeeds. The 600-hour row reaches 21600000000000, far outside 32
// bits.
const SeekRow kSeekRows[] = {
    {"Window", 25 * kSecond, 0x11, Tc(0, 0, 2, 0), Tc(0, 0, 8, 0), 1, 2 * kSecond, 8 * kSecond, 1, false},
    {"FramesAfterSeconds", 25 * kSecond, 0x11, Tc(0, 0, 2, 30), Tc(0, 0, 8, 0), 1, 2 * kSecond + 12000000,
     8 * kSecond, 1, false},
    {"ZeroStop", 25 * kSecond, 0x11, Tc(0, 0, 5, 0), Tc(0, 0, 0, 0), 1, 5 * kSecond, 0, 0, false},
    // A start beyond the end is refused and changes nothing; at the end itself it is taken.
    {"StartPastTheEnd", 25 * kSecond, 0x11, Tc(0, 0, 30, 0), Tc(0, 0, 40, 0), 0, 7, 9, 5, false},
    {"HoursPastTheEnd", 10 * kSecond, 0x11, Tc(99, 0, 0, 0), Tc(0, 0, 0, 0), 0, 7, 9, 5, false},
    {"StartAtTheEndStopPastIt", 25 * kSecond, 0x11, Tc(0, 0, 25, 0), Tc(0, 0, 40, 0), 1, 25 * kSecond, 25 * kSecond,
     0, false},
    {"StopAtTheEnd", 25 * kSecond, 0x11, Tc(0, 0, 3, 0), Tc(0, 0, 25, 0), 1, 3 * kSecond, 25 * kSecond, 0, false},
    {"StopBeforeStart", 25 * kSecond, 0x11, Tc(0, 0, 10, 0), Tc(0, 0, 5, 0), 0, 7, 9, 5, false},
    {"DurationZero", 0, 0x11, Tc(0, 0, 5, 0), Tc(0, 0, 8, 0), 1, 0, 0, 0, false},
    {"HoursIn64Bits", 700LL * 3600 * kSecond, 0x11, Tc(600, 0, 0, 0), Tc(0, 0, 0, 0), 1, 600LL * 3600 * kSecond,
     0, 0, false},
    {"NoSoundCompletes", 25 * kSecond, 0x1, Tc(0, 0, 2, 0), Tc(0, 0, 8, 0), 1, 2 * kSecond, 8 * kSecond, 1, true},
    {"CompanionSoundCompletes", 25 * kSecond, 0x21, Tc(0, 0, 2, 0), Tc(0, 0, 0, 0), 1, 2 * kSecond, 0, 0, true},
    {"RealMediaCompletes", 25 * kSecond, 0x111, Tc(0, 0, 2, 0), Tc(0, 0, 8, 0), 1, 2 * kSecond, 8 * kSecond, 1,
     true},
};

class SeekTable : public FilterGraphControlTest, public ::testing::WithParamInterface<SeekRow> {};

// Renders numbers the way the journal does; unsigned counts widen to LONGLONG without loss.
std::string Num(LONGLONG v) { return std::to_string(v); }

TEST_P(SeekTable, SetsTheWindowAndTheRenderers) {
  const SeekRow& row = GetParam();
  CFilterGraph& g = *graph_;
  g.m_rtDuration = row.duration;
  g.m_dwGraphFlags = row.flags;
  // These three values are ones no accepted row produces, so an untouched member can be told from
  // a written one.
  g.m_rtStart = 7;
  g.m_rtStop = 9;
  g.m_bAutoComplete = 5;
  EXPECT_EQ(g.Seek(row.start, row.stop), row.result);
  EXPECT_EQ(g.m_rtStart, row.rtStart);
  EXPECT_EQ(g.m_rtStop, row.rtStop);
  EXPECT_EQ(g.m_bAutoComplete, row.autoComplete);
  // A refused seek must stop before the renderers: a window sent to one of them would no longer
  // match the members left unchanged.
  if (!row.result) {
    EXPECT_THAT(Journal("VideoRenderer."), IsEmpty());
    EXPECT_THAT(Journal("AudioRenderer."), IsEmpty());
    return;
  }
  // For the first row this reads SetTimeWindow(20000000,80000000,400000). The frame length goes
  // along with the window.
  const std::string window = "SetTimeWindow(" + Num(row.rtStart) + "," + Num(row.rtStop) + "," + Num(kFrame) + ")";
  const std::string complete = "SetAutoComplete(" + Num(row.autoComplete) + ")";
  // Both renderers must get identical calls, with the window first. When the auto-complete call is
  // not expected, the graph's own member has still been set, as checked above.
  for (const std::string who : {"VideoRenderer.", "AudioRenderer."}) {
    if (row.renderersComplete)
      EXPECT_THAT(Journal(who), ElementsAre(who + window, who + complete)) << who;
    else
      EXPECT_THAT(Journal(who), ElementsAre(who + window)) << who;
  }
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, SeekTable, ::testing::ValuesIn(kSeekRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- time codes

TEST_F(FilterGraphControlTest, PositionsBecomeTimeCodesOfTheFrameLength) {
  struct Row {
    LONGLONG frameLength;
    LONGLONG position;
    MediaTimeCode expected;
  };
  // Comes to 37235000000 units; the half second left after whole seconds is what the frame count
  // is taken from.
  const LONGLONG p = (3600 + 2 * 60 + 3) * kSecond + 5000000;  // 1 h 2 min 3.5 s
  // Frames are cut, not rounded: 5000000 / 400000 = 12.5 gives 12, and 5000000 / 333667 = 14.98
  // gives 14. Hours run on past 24, and one unit short of a full second is still frame 24.
  const Row rows[] = {
      {kFrame, p, Tc(1, 2, 3, 12)},
      {0, p, Tc(1, 2, 3, 12)},   // no frame length: 40 ms frames
      {-5, p, Tc(1, 2, 3, 12)},  // nor a negative one
      {333667, p, Tc(1, 2, 3, 14)},
      {kFrame, 0, Tc(0, 0, 0, 0)},
      {kFrame, 25LL * 3600 * kSecond + 59 * kSecond + 9999999, Tc(25, 0, 59, 24)},
  };
  for (const Row& r : rows) {
    CFilterGraph& g = *graph_;
    g.m_FileInformation.rtAvgTimePerFrame = r.frameLength;
    // Start and stop get the same position, so one expected value checks both outputs.
    g.m_rtStart = r.position;
    g.m_rtStop = r.position;
    MediaTimeCode a{}, b{};
    ASSERT_EQ(g.GetPositionsAsTimeCodes(&a, &b), 1);
    for (const MediaTimeCode& t : {a, b}) {
      EXPECT_EQ(t.nHours, r.expected.nHours) << r.position;
      EXPECT_EQ(t.nMinutes, r.expected.nMinutes) << r.position;
      EXPECT_EQ(t.nSeconds, r.expected.nSeconds) << r.position;
      EXPECT_EQ(t.nFrames, r.expected.nFrames) << r.position << " / " << r.frameLength;
    }
  }
}

// ---------------------------------------------------------------- picture

TEST_F(FilterGraphControlTest, PictureLevelsReachTheDecoderAsFloats) {
  struct Row {
    int (CFilterGraph::*op)(unsigned);
    const char* method;
    unsigned level;
    float value;
  };
  // Levels above 255 count as 255, and 128 is neutral. Brightness is (level - 128) * 255 / 128, so
  // 255 gives 127 * 1.9921875 = 253.0078125; hue does the same with 180, giving 178.59375.
  // Contrast has two slopes: level / 128 up to 128, then (level - 128) / 127 * 9 + 1, which
  // reaches 10 at 255. The saturation rows fit that same curve.
  const Row rows[] = {
      {&CFilterGraph::SetBrightness, "SetBrightness", 0, -255.0f},
      {&CFilterGraph::SetBrightness, "SetBrightness", 128, 0.0f},
      {&CFilterGraph::SetBrightness, "SetBrightness", 255, 253.0078125f},
      {&CFilterGraph::SetBrightness, "SetBrightness", 1000, 253.0078125f},
      {&CFilterGraph::SetContrast, "SetContrast", 0, 0.0f},
      {&CFilterGraph::SetContrast, "SetContrast", 64, 0.5f},
      {&CFilterGraph::SetContrast, "SetContrast", 128, 1.0f},
      {&CFilterGraph::SetContrast, "SetContrast", 255, 10.0f},
      {&CFilterGraph::SetContrast, "SetContrast", 129, static_cast<float>(1.0 / 127.0 * 9.0 + 1.0)},
      {&CFilterGraph::SetHue, "SetHue", 0, -180.0f},
      {&CFilterGraph::SetHue, "SetHue", 128, 0.0f},
      {&CFilterGraph::SetHue, "SetHue", 255, 178.59375f},
      {&CFilterGraph::SetSaturation, "SetSaturation", 128, 1.0f},
      {&CFilterGraph::SetSaturation, "SetSaturation", 300, 10.0f},
  };
  // Stored without adding a reference; TearDown takes it out again.
  graph_->m_pDecoderConfig = &decoder_;
  for (const Row& r : rows) {
    // Emptied for each row, so the size check proves that one control makes exactly one decoder
    // call.
    decoder_.calls.clear();
    EXPECT_EQ(((*graph_).*r.op)(r.level), 1) << r.method << " " << r.level;
    ASSERT_EQ(decoder_.calls.size(), 1u) << r.method;
    EXPECT_STREQ(decoder_.calls[0].method, r.method);
    // Compared exactly, without tolerance. The row for level 129 has no exact float value, so it
    // is computed in double and narrowed once; a calculation done in float throughout could differ
    // in the last bit.
    EXPECT_EQ(decoder_.calls[0].value, r.value) << r.method << " " << r.level;
  }
}

TEST_F(FilterGraphControlTest, PictureControlsFailWithoutADecoderOrWhenItRefuses) {
  int (CFilterGraph::*const ops[])(unsigned) = {&CFilterGraph::SetBrightness, &CFilterGraph::SetContrast,
                                                &CFilterGraph::SetHue, &CFilterGraph::SetSaturation};
  for (auto op : ops) EXPECT_EQ(((*graph_).*op)(100), 0);
  graph_->m_pDecoderConfig = &decoder_;
  // S_FALSE passes the SUCCEEDED macro, yet the controls must answer 0, so they have to compare
  // with S_OK itself.
  decoder_.answer = S_FALSE;
  for (auto op : ops) EXPECT_EQ(((*graph_).*op)(100), 0);
  // One entry for each refused control: the first loop had no decoder to call, and a refusal is
  // not retried.
  EXPECT_EQ(decoder_.calls.size(), 4u);
}

// ---------------------------------------------------------------- renderers

TEST_F(FilterGraphControlTest, VolumeIsClampedStoredAndUsedAtRun) {
  // The clamped level is both stored and sent to the audio renderer at once, which accounts for
  // the first SetLevel in the journal below.
  EXPECT_EQ(graph_->SetVolume(300), 1);
  EXPECT_EQ(graph_->m_nVolume, 255);
  EXPECT_EQ(graph_->SetStartReference(123456), 1);
  EXPECT_EQ(graph_->Run(), 1);
  // Run sends the stored level again, after the start time, so a renderer that missed the earlier
  // call still gets the volume.
  EXPECT_THAT(Journal("AudioRenderer."),
              ElementsAre("AudioRenderer.SetLevel(255)", "AudioRenderer.SetStartTime(123456)",
                          "AudioRenderer.SetLevel(255)"));
  EXPECT_THAT(Journal("VideoRenderer."), ElementsAre("VideoRenderer.SetStartTime(123456)"));
  EXPECT_TRUE(graph_->IsRunning());
  EXPECT_EQ(graph_->Stop(), 1);
  EXPECT_TRUE(graph_->IsStopped());
}

TEST_F(FilterGraphControlTest, VolumeWithoutAnAudioRendererIsKeptForTheNextOpen) {
  // Gives back the reference taken in SetUp before the pointer is lost; the audio filter itself
  // stays in the graph.
  graph_->m_pAudioConfig->Release();
  graph_->m_pAudioConfig = nullptr;
  EXPECT_EQ(graph_->SetVolume(40), 1);
  EXPECT_EQ(graph_->m_nVolume, 40);
  EXPECT_THAT(Journal("AudioRenderer."), IsEmpty());
}

TEST_F(FilterGraphControlTest, DemultiplexerNumberIsZeroOrOne) {
  struct Row {
    unsigned number;
    int result;
    int stored;
  };
  // The rows share one graph and run in order, so the 0 expected after the refused 2 is also what
  // the row before stored. The last row is -1 seen as unsigned.
  const Row rows[] = {{1, 1, 1}, {0, 1, 0}, {2, 0, 0}, {0xFFFFFFFFu, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(graph_->SetDemultiplexerNumber(r.number), r.result) << r.number;
    EXPECT_EQ(graph_->m_nDemultiplexerNumber, r.stored) << r.number;
  }
}

// The calls take left, top, width and height, while the renderer gets edges: 10 + 360 = 370 and 20
// + 288 = 308 for the target, 4 + 100 = 104 and 8 + 50 = 58 for the source.
TEST_F(FilterGraphControlTest, DveWindowsAreRightAndBottomEdges) {
  EXPECT_EQ(graph_->SetDveDestWindow(10, 20, 360, 288), 1);
  EXPECT_EQ(graph_->SetDveSourceWindow(4, 8, 100, 50), 1);
  EXPECT_THAT(Journal("VideoRenderer."), ElementsAre("VideoRenderer.SetTargetRect(10,20,370,308)",
                                                     "VideoRenderer.SetSourceRect(4,8,104,58)"));
  graph_->m_pVideoConfig->Release();
  graph_->m_pVideoConfig = nullptr;
  EXPECT_EQ(graph_->SetDveDestWindow(1, 2, 3, 4), 1);  // kept for the next open
  // The right edge is already computed when stored: 1 + 3 = 4. The source window below has no such
  // fallback and fails without a renderer.
  EXPECT_EQ(graph_->m_rcDveTarget.right, 4);
  EXPECT_EQ(graph_->SetDveSourceWindow(1, 2, 3, 4), 0);
}

TEST_F(FilterGraphControlTest, MosaicListsAreCheckedAsAWhole) {
  // The order is top, bottom, left, right, then the cell's width and height. 576 and 720 are the
  // largest bottom and right accepted.
  const MosaicRectangle good = {0, 576, 0, 720, 16, 16};
  struct Row {
    const char* name;
    std::vector<MosaicRectangle> list;
    unsigned count;  // the list's size unless 0xFFFF
    int result;
  };
  std::vector<MosaicRectangle> hundred(100, good);
  std::vector<MosaicRectangle> hundredOne(101, good);
  const Row rows[] = {
      {"one", {good}, 0xFFFF, 1},
      {"hundred", hundred, 0xFFFF, 1},
      {"empty", {good}, 0, 1},
      {"hundredOne", hundredOne, 0xFFFF, 0},
      {"bottom577", {{0, 577, 0, 720, 16, 16}}, 0xFFFF, 0},
      {"right721", {{0, 576, 0, 721, 16, 16}}, 0xFFFF, 0},
      // Bottom and right are inclusive: one line or one column is a rectangle.
      {"bottomAboveTop", {{100, 99, 0, 720, 16, 16}}, 0xFFFF, 0},
      {"rightBeforeLeft", {{0, 576, 300, 299, 16, 16}}, 0xFFFF, 0},
      {"oneLine", {{100, 100, 0, 719, 1, 1}}, 0xFFFF, 1},
      {"onePixel", {{0, 0, 719, 719, 1, 1}}, 0xFFFF, 1},
      {"cellTallerThanArea", {{100, 110, 0, 720, 16, 12}}, 0xFFFF, 0},
      {"cellWiderThanArea", {{0, 576, 100, 110, 12, 8}}, 0xFFFF, 0},
      {"cellFillsArea", {{100, 109, 100, 109, 10, 10}}, 0xFFFF, 1},
      {"wrappedIsHuge", {{0xFFFFFFFFu, 576, 0, 720, 16, 16}}, 0xFFFF, 0},
      {"secondBad", {good, {0, 576, 0, 720, 721, 16}}, 0xFFFF, 0},
  };
  for (const Row& r : rows) {
    ClearJournal();
    // 0xFFFF can serve as the marker because it lies far above the accepted maximum of 100
    // rectangles.
    const unsigned count = r.count == 0xFFFF ? static_cast<unsigned>(r.list.size()) : r.count;
    // One bad entry refuses the whole list: with a good first and a bad second rectangle the
    // renderer hears nothing.
    EXPECT_EQ(graph_->SetMosaicRectangles(r.list.data(), count), r.result) << r.name;
    if (r.result)
      EXPECT_THAT(Journal("VideoRenderer."), ElementsAre("VideoRenderer.SetMosaicRectangles(" + Num(count) + ")"))
          << r.name;
    else
      EXPECT_THAT(Journal("VideoRenderer."), IsEmpty()) << r.name;
  }
  // A count of zero with a valid pointer succeeds and is passed on, but a null pointer is refused
  // even with a count of zero.
  EXPECT_EQ(graph_->SetMosaicRectangles(nullptr, 0), 0);
  graph_->m_pVideoConfig->Release();
  graph_->m_pVideoConfig = nullptr;
  EXPECT_EQ(graph_->SetMosaicRectangles(&good, 1), 0);
}

TEST_F(FilterGraphControlTest, RenderingQueriesWriteZeroWithoutARenderer) {
  graph_->m_pVideoConfig->Release();
  graph_->m_pVideoConfig = nullptr;
  // Starts at 7 so that the 0 read afterwards must have been written by the query.
  int rendering = 7;
  EXPECT_EQ(graph_->IsVideoRendering(&rendering), 1);
  EXPECT_EQ(rendering, 0);
  int streaming = 0;
  LONGLONG stamp = 0;
  EXPECT_EQ(graph_->GetLastFrameTime(&streaming, &stamp), 0);
  EXPECT_EQ(graph_->SetTimestampMode(1), 0);
  EXPECT_EQ(graph_->SetAutoComplete(1), 0);
  EXPECT_EQ(graph_->SetReservedFlag(1), 0);
  // Succeeds although the video side is missing, because the audio renderer is still there and
  // receives the call.
  EXPECT_EQ(graph_->SuspendRendering(1), 1);
  EXPECT_THAT(Journal("AudioRenderer."), ElementsAre("AudioRenderer.SetRenderSuspended(1)"));
}

// ---------------------------------------------------------------- stream switches

TEST_F(FilterGraphControlTest, StreamSwitchesOnAClosedGraphOnlyStoreTheIndex) {
  CFilterGraph& g = *graph_;
  // Both counts are 2, yet the indexes 5 and 3 are accepted below: without an open file the count
  // is not consulted.
  g.m_nAudioCount = 2;
  g.m_nSubpictureCount = 2;
  EXPECT_EQ(g.SetDvdAudioIndex(0), 1);  // the current index
  EXPECT_EQ(g.SetDvdAudioIndex(5), 1);  // no file: kept for the next open
  EXPECT_EQ(g.m_nAudioIndex, 5);
  EXPECT_EQ(g.SetDvdSubPictureIndex(3), 1);
  EXPECT_EQ(g.m_nSubpictureIndex, 3);
  // From here the range check applies. Index 2 is the first value outside a count of 2, and a
  // refusal keeps the index stored before, even though that 5 is itself out of range.
  g.m_bFileOpen = 1;
  EXPECT_EQ(g.SetDvdAudioIndex(2), 0);  // not below the count
  EXPECT_EQ(g.SetDvdSubPictureIndex(2), 0);
  EXPECT_EQ(g.m_nAudioIndex, 5);
  EXPECT_EQ(g.m_nSubpictureIndex, 3);
  // Reads the whole journal: neither the stored nor the refused switches touched a filter.
  EXPECT_THAT(Journal(), IsEmpty());
}

TEST_F(FilterGraphControlTest, FailedAudioRebuildIsReported) {
  // A file is held but nothing can be reopened (no source to rebuild).
  CFilterGraph& g = *graph_;
  g.m_bFileOpen = 1;
  // Index 1 is below the count and differs from the current 0, so neither the range check nor the
  // same-index shortcut ends the call, and the result comes from the rebuild.
  g.m_nAudioCount = 2;
  g.m_strFileName = L"/nonexistent/folder/clip.vob";
  EXPECT_EQ(g.SetDvdAudioIndex(1), 0);
}


// The sub-picture switch on a running graph: the decoder is replaced by a
// new MPEG video decoder, configured, and connected to the demultiplexer's
// video, the sub-picture pin at the new index and the video renderer.
constexpr CLSID kDemuxClass = MakeGuid("{5A0E0029-1111-4222-8333-000000000003}");
// The switch takes only an index and picks the decoder class itself, so the test decoder must be
// registered under this exact id to be created.
constexpr CLSID kNorvaneMpegVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");

// The id is the string by which FindPin later looks the pin up.
PinSpec SubpictureOut(std::wstring id) { return Out(PlainType(MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE), id); }

FilterSpec DecoderSpec(HRESULT lastOption = S_OK) {
  FilterSpec s;
  // The journal's create entries use this label, while its remove, connect and setter entries use
  // the name a filter was given in the graph.
  s.label = "Decoder";
  s.pins = {In(L"In", {PlainType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO)}),
            In(L"SubIn", {PlainType(MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE)}),
            Out(PlainType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2), L"Out")};
  s.offers = kOffersDecoderConfig;
  // Answers the option call that comes last in the configuration, so a failure here strikes after
  // the picture values and the other options were accepted.
  s.option3Result = lastOption;
  return s;
}

class SubpictureSwitchTest : public FilterGraphControlTest {
 protected:
  // Wires the graph as if a file were open on sub-picture stream 0. The same decoder class serves
  // the old and the new decoder; the old one is never configured here, so a failing option shows
  // only during the switch.
  void Build(HRESULT lastOption) {
    h_.Register(kDemuxClass, TransformSpec("Demux", {VideoOut(MEDIASUBTYPE_MPEG2_VIDEO, L"Video"),
                                                     SubpictureOut(L"Sub0"), SubpictureOut(L"Sub1")}));
    h_.Register(kNorvaneMpegVideoDecoder, DecoderSpec(lastOption));
    CFilterGraph& g = *graph_;
    ASSERT_EQ(g.AddFilterByClsid(kDemuxClass, L"Demux", &g.m_pSplitter), S_OK);
    // The distinct name lets the journal tell the removal of this decoder from calls on its
    // replacement.
    ASSERT_EQ(g.AddFilterByClsid(kNorvaneMpegVideoDecoder, L"Old Decoder", &g.m_pVideoDecoder), S_OK);
    ASSERT_EQ(g.m_pVideoDecoder->QueryInterface(IID_IMpegDecoderConfig, reinterpret_cast<void**>(&g.m_pDecoderConfig)),
              S_OK);
    // FindPin returns counted pins, which the graph keeps by stream index; the switch picks its
    // new source from this array.
    ASSERT_EQ(g.m_pSplitter->FindPin(L"Sub0", &g.m_apSubpicturePins[0]), S_OK);
    ASSERT_EQ(g.m_pSplitter->FindPin(L"Sub1", &g.m_apSubpicturePins[1]), S_OK);
    ASSERT_EQ(g.ConnectVideoPinToFilter(g.m_pSplitter, g.m_pVideoDecoder), S_OK);
    ASSERT_EQ(g.ConnectPinToFilter(g.m_apSubpicturePins[0], g.m_pVideoDecoder), S_OK);
    ASSERT_EQ(g.ConnectFilters(g.m_pVideoDecoder, g.m_pVideoRenderer), S_OK);
    g.m_nSubpictureCount = 2;
    g.m_nSubpictureIndex = 0;
    // Set last, once the wiring is complete; with it the switch rebuilds the decoder instead of
    // just storing the index.
    g.m_bFileOpen = 1;
    ClearJournal();
  }
};

TEST_F(SubpictureSwitchTest, RebuildsTheDecoderOnTheNewStream) {
  Build(S_OK);
  CFilterGraph& g = *graph_;
  EXPECT_EQ(g.SetDvdSubPictureIndex(1), 1);
  EXPECT_EQ(g.m_nSubpictureIndex, 1);
  EXPECT_NE(g.m_pVideoDecoder, nullptr);
  EXPECT_THAT(Journal("remove "), ElementsAre("remove Old Decoder"));
  EXPECT_THAT(Journal("create "), ElementsAre("create Decoder"));
  // The picture values are the neutral ones that level 128 yields in the picture table. The order
  // of the calls is part of the check.
  EXPECT_THAT(Journal("Norvane MPEG Video Decoder."),
              ElementsAre("Norvane MPEG Video Decoder.SetBrightness(0)", "Norvane MPEG Video Decoder.SetContrast(1)",
                          "Norvane MPEG Video Decoder.SetHue(0)", "Norvane MPEG Video Decoder.SetSaturation(1)",
                          "Norvane MPEG Video Decoder.Option(13,1)", "Norvane MPEG Video Decoder.Option(15,1)",
                          "Norvane MPEG Video Decoder.Option(17,1)", "Norvane MPEG Video Decoder.Option(3,1)"));
  // A pin holds one connection at a time, so the old decoder must be gone before the
  // demultiplexer's video pin and the renderer's input can be used again.
  EXPECT_THAT(Journal("connect "), ElementsAre("connect Demux.Video > Norvane MPEG Video Decoder.In",
                                               "connect Demux.Sub1 > Norvane MPEG Video Decoder.SubIn",
                                               "connect Norvane MPEG Video Decoder.Out > VideoRenderer.In"));
  IPin* peer = nullptr;
  // On this result no peer is handed out, so there is no reference to release.
  EXPECT_EQ(g.m_apSubpicturePins[0]->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << "the old stream is free";
  // The palette goes through IKsPropertySet, which the test decoder lacks.
  EXPECT_EQ(g.SetSubpicturePalette(235, 128, 128, 16, 128, 128), 0) << "the test decoder has no property set";
}

TEST_F(SubpictureSwitchTest, ADecoderThatRefusesItsOptionsFailsTheSwitch) {
  Build(E_FAIL);
  CFilterGraph& g = *graph_;
  EXPECT_EQ(g.SetDvdSubPictureIndex(1), 0);
  // The new index counts only once the switch has succeeded; after a failure the graph still
  // reports stream 0.
  EXPECT_EQ(g.m_nSubpictureIndex, 0);
  // Configuration comes before connection, so a decoder that refuses an option is never wired in.
  EXPECT_THAT(Journal("connect "), IsEmpty());
}

// The base fixture adds no decoder at all, so the call has nowhere to send the six values and
// answers 0.
TEST_F(FilterGraphControlTest, PaletteNeedsADecoderWithASubpictureInput) {
  EXPECT_EQ(graph_->SetSubpicturePalette(1, 2, 3, 4, 5, 6), 0);
}

}  // namespace
}  // namespace filtergraph_test
