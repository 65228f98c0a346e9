// The transport-stream graph's build on recording filters registered under
// the CLSIDs the builder creates (a recording source too, which offers no
// private interface):
// which pins it takes, the filters it makes and how it configures them, the
// line each missing filter leaves in the log, and that a stop or the graph's
// end gives every filter back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filters/audio/CardAudioRendererConfig.h"
#include "filters/video/CardVideoRendererConfig.h"
#include "platform/dshow/Testing.h"
#include "sdk/api/LogFile.h"
#include "sdk/media/TSFilterGraph.h"
#include "tests/sdk/media/filtergraph/GraphHarness.h"

namespace {

using namespace filtergraph_test;

// Each test registers recording filters, opens a CTSFilterGraph on them and compares three records
// with what is expected: the harness's journal of creations, connections and configuration calls,
// the log file, and the count of live filters. RegisterAll supplies a complete set. A test then
// varies the demultiplexer's pin names or audio subtype, or registers one CLSID again, to steer
// the build down another path. The fixture's TearDown repeats the leak check after every test, so
// a graph has to be a local of the test body and be gone by then. Two parameterized suites reuse
// the fixture for single-kind programs and for filters that cannot be made.
constexpr CLSID kDemux = MakeGuid("{668EE184-FD2D-4C72-8E79-439A35B438DE}");
constexpr CLSID kVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
constexpr CLSID kElecard = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
constexpr CLSID kAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");
constexpr CLSID kTsSource = MakeGuid("{681D57EB-A815-40B4-8183-850B06DEC9CB}");

// A file that cannot be opened reads as an empty string, so a log that was never written and an
// empty one look the same to the tests.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". Matching is by substring, which lets "Successed!!" catch the success line of
// whichever step wrote it.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A demultiplexer whose output pins carry these names (video pins MPEG-2
// video, audio pins of the given subtype).
FilterSpec DemuxSpec(const std::vector<std::wstring>& videoPins, const std::vector<std::wstring>& audioPins,
                     const GUID& audioSubtype = MEDIASUBTYPE_MPEG2_AUDIO) {
  FilterSpec s;
  s.label = "Demux";
  // Pins are listed input first, then video, then audio, each in the caller's order, so a test can
  // place decoys ahead of the pin it wants taken.
  s.pins.push_back(In(L"In"));
  for (const std::wstring& name : videoPins) {
    PinSpec p = VideoOut(MEDIASUBTYPE_MPEG2_VIDEO, name);
    p.name = name;
    s.pins.push_back(p);
  }
  for (const std::wstring& name : audioPins) {
    PinSpec p = AudioOut(audioSubtype, name);
    p.name = name;
    s.pins.push_back(p);
  }
  return s;
}
FilterSpec VideoDecoderSpec() {
  FilterSpec s = TransformSpec("VideoDecoder", {VideoOut(MEDIASUBTYPE_YUY2)},
                               {PlainType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO)});
  s.offers = kOffersDecoderConfig;
  return s;
}
// An audio decoder that takes only this subtype.
FilterSpec AudioDecoderSpec(std::string label, const GUID& accepted) {
  // The accepted subtype is the only input type listed, so a decoder made for MPEG-2 audio refuses
  // an AC-3 pin. The fall-back tests rely on that refusal.
  return TransformSpec(std::move(label), {Out(AudioType(MEDIASUBTYPE_PCM))}, {PlainType(MEDIATYPE_Audio, accepted)});
}

// The log is a member while the graphs are locals of the test bodies, so a graph never outlives
// the log whose pointer it was given.
class TsGraphBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[64];
    // The process id keeps test processes running side by side off each other's log. Tests within
    // one process share the name, which is why TearDown deletes the file.
    std::snprintf(name, sizeof name, "tsgraphbuild_%d", static_cast<int>(getpid()));
    log_.SetFileName(CString(name));
    logPath_ = log_.GetFileName().ToUtf8();
    // The harness is already constructed here, so objects it may hold belong to the baseline and
    // TearDown sees only what the test left behind.
    objects_ = qmdshow::testing::ObjectCount();
  }
  void TearDown() override {
    // The test body's locals are destroyed by now. A test that never calls Stop therefore checks
    // that the graph's destructor releases the filters.
    EXPECT_EQ(LiveFilters(), 0) << "recording filters still alive";
    EXPECT_EQ(qmdshow::testing::ObjectCount(), objects_);
    EXPECT_EQ(qmdshow::testing::GraphManagerCount(), 0);
    // A file left behind would add its lines to the next test's log and upset the exact counts.
    std::remove(logPath_.c_str());
  }
  // Every filter a complete build needs; a test replaces some.
  void RegisterAll(FilterSpec demux) {
    FilterSpec source;
    source.label = "TsSource";
    source.pins = {Out(PlainType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), L"Output")};
    h_.Register(kTsSource, std::move(source));
    h_.Register(kDemux, std::move(demux));
    h_.Register(kVideoDecoder, VideoDecoderSpec());
    // The two audio decoders accept different subtypes, so the subtype of the demultiplexer's
    // audio pins alone decides whether the build stays with the first or needs the second.
    h_.Register(kElecard, AudioDecoderSpec("Elecard", MEDIASUBTYPE_MPEG2_AUDIO));
    h_.Register(kAc3Filter, AudioDecoderSpec("Ac3Filter", MEDIASUBTYPE_DOLBY_AC3));
    h_.Register(CLSID_CardVideoRenderer, VideoRendererSpec());
    h_.Register(CLSID_CardAudioRenderer, AudioRendererSpec());
  }
  // The default card number is 3 so that it can be recognised in the journal, where both renderers
  // must receive SetCardIndex(3).
  std::unique_ptr<CTSFilterGraph> NewGraph(int card = 3) {
    auto graph = std::make_unique<CTSFilterGraph>(0, 0);
    graph->Initialize(card, 0, nullptr);
    return graph;
  }
  std::string Log() const { return ReadFile(logPath_); }
  static std::string PinName(IPin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo hands out a counted reference to the pin's filter. Without this release the
    // filter would stay alive and TearDown would fail.
    if (info.pFilter) info.pFilter->Release();
    return qmwin::ToUtf8(info.achName);
  }

  GraphHarness h_;
  CLogFile log_;
  std::string logPath_;
  LONG objects_ = 0;
};

TEST_F(TsGraphBuildTest, TheProgramsPinsGetDecodersAndBothRenderersOnTheAsiHandOver) {
  // Pins of other PIDs and programs come first.
  RegisterAll(DemuxSpec({L"PID 300 @ Prog# 1", L"PID 256 @ Prog# 2", L"PID 256 @ Prog# 1"},
                        {L"PID 257 @ Prog# 3", L"PID 257 @ Prog# 1"}));
  auto graph = NewGraph();
  // Clearing after the graph object is made leaves only what Open causes in the journal.
  ClearJournal();
  ASSERT_EQ(graph->Open(256, 257, 3, 1, 204, 5, &log_), 1) << Log();
  EXPECT_EQ(graph->m_bFileOpen, 1);
  ASSERT_NE(graph->m_TsGB, nullptr);
  ASSERT_EQ(graph->m_TsGB->GetVideoPins().size(), 1u);
  ASSERT_EQ(graph->m_TsGB->GetAudioPins().size(), 1u);
  EXPECT_EQ(PinName(graph->m_TsGB->GetVideoPins()[0]), "PID 256 @ Prog# 1");
  EXPECT_EQ(PinName(graph->m_TsGB->GetAudioPins()[0]), "PID 257 @ Prog# 1");
  // The whole list is compared, so order matters: the video branch is created completely before
  // the first audio filter.
  EXPECT_EQ(Journal("create "), (std::vector<std::string>{"create TsSource", "create Demux", "create VideoDecoder",
                                                          "create VideoRenderer", "create Elecard", "create AudioRenderer"}));
  // The picture interface is set before the decoder joins the graph.
  EXPECT_EQ(Journal("VideoDecoder."),
            (std::vector<std::string>{"VideoDecoder.SetBrightness(0)", "VideoDecoder.SetContrast(1)",
                                      "VideoDecoder.SetHue(0)", "VideoDecoder.SetSaturation(1)",
                                      "VideoDecoder.Option(13,1)", "VideoDecoder.Option(15,1)",
                                      "VideoDecoder.Option(17,1)", "VideoDecoder.Option(3,1)"}));
  // These lines begin with the name the filter has in the graph, "Video Render", whereas its
  // create line has the label "VideoRenderer". The decoder's lines above still carry its label,
  // because it is configured before it is added.
  EXPECT_EQ(Journal("Video Render."),
            (std::vector<std::string>{"Video Render.SetSyncMode(0)", "Video Render.SetCardIndex(3)",
                                      "Video Render.SetRenderTarget(2)", "Video Render.SetSourceRect(0,0,0,0)",
                                      "Video Render.SetTargetRect(0,0,720,576)", "Video Render.SetRenderSuspended(0)"}));
  EXPECT_EQ(Journal("Audio Render."),
            (std::vector<std::string>{"Audio Render.SetSyncMode(0)", "Audio Render.SetCardIndex(3)",
                                      "Audio Render.SetRenderTarget(2)", "Audio Render.SetLevel(255)"}));
  EXPECT_EQ(Journal("connect "),
            (std::vector<std::string>{"connect TS Source.Output > Demux.In", "connect Demux.PID 256 @ Prog# 1 > Video Decoder.In",
                                      "connect Video Decoder.Video > Video Render.In",
                                      "connect Demux.PID 257 @ Prog# 1 > Audio Decoder.In",
                                      "connect Audio Decoder.Out > Audio Render.In"}));
  // Seek reports 0 even on a complete build, and Run and Pause must still succeed after it.
  EXPECT_EQ(graph->Seek(MediaTimeCode{}, MediaTimeCode{}), 0);
  EXPECT_EQ(graph->Run(), 1);
  EXPECT_EQ(graph->Pause(), 1);
  // A source without its private interface cannot be told to stop: the
  // stop is not a clean one, and everything is released all the same.
  EXPECT_EQ(graph->Stop(), 0);
  EXPECT_EQ(graph->m_TsGB, nullptr);
  EXPECT_EQ(graph->GetGraph(), nullptr);
  EXPECT_EQ(graph->m_pVideoRenderer, nullptr);
  EXPECT_EQ(graph->m_pVideoConfig, nullptr);
  // The graph object still exists here, so a count of zero shows that Stop itself released the
  // filters and did not leave them to the destructor.
  EXPECT_EQ(LiveFilters(), 0);
  // The log is read only after Stop because the release steps add lines of their own.
  const std::string log = Log();
  for (const char* line : {"ConnectFilter Successed!!", "Filter Run!!", "mMediaControl Successed!!",
                           "m_TsGB Successed!!", "m_pGraph Successed!!"})
    EXPECT_EQ(Count(log, line), 1u) << line << "\n" << log;
  for (const char* line : {"StopCapture!!", "Stop Successed!!"}) EXPECT_EQ(Count(log, line), 0u) << line;
}

// A pin name that only begins with the program's name belongs to another
// program: "PID 256 @ Prog# 1" is not "PID 256 @ Prog# 12".
TEST_F(TsGraphBuildTest, OnlyThePinOfTheWholeNameIsTaken) {
  // The longer names come first on purpose. A comparison by prefix would take "PID 256 @ Prog# 12"
  // as well, giving two pins or the wrong one.
  RegisterAll(DemuxSpec({L"PID 256 @ Prog# 12", L"PID 256 @ Prog# 1"}, {L"PID 257 @ Prog# 12", L"PID 257 @ Prog# 1"}));
  auto graph = NewGraph();
  ASSERT_EQ(graph->Open(256, 257, 3, 1, 188, 2, &log_), 1) << Log();
  ASSERT_EQ(graph->m_TsGB->GetVideoPins().size(), 1u);
  ASSERT_EQ(graph->m_TsGB->GetAudioPins().size(), 1u);
  EXPECT_EQ(PinName(graph->m_TsGB->GetVideoPins()[0]), "PID 256 @ Prog# 1");
  EXPECT_EQ(PinName(graph->m_TsGB->GetAudioPins()[0]), "PID 257 @ Prog# 1");
  graph->Stop();
}

// A program of video alone or of sound alone: the graph takes the pin it has,
// without waiting for the other kind, and builds and configures that branch.
struct SingleKindRow {
  const char* name;
  // A PID of 0 means that the program has no stream of that kind.
  DWORD videoPid, audioPid;
  size_t videoPins, audioPins;
  std::vector<std::string> created;
};
// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const SingleKindRow& row, std::ostream* os) { *os << row.name; }
class TsGraphSingleKindTest : public TsGraphBuildTest, public ::testing::WithParamInterface<SingleKindRow> {};

TEST_P(TsGraphSingleKindTest, TheProgramShowsWhatItHas) {
  const SingleKindRow& row = GetParam();
  // The demultiplexer offers both kinds in either row, so a pin count of 0 shows that the
  // unrequested pin was left alone, not that it was absent.
  RegisterAll(DemuxSpec({L"PID 256 @ Prog# 1"}, {L"PID 257 @ Prog# 1"}));
  auto graph = NewGraph();
  ClearJournal();
  const DWORD begin = GetTickCount();
  ASSERT_EQ(graph->Open(row.videoPid, row.audioPid, 3, 1, 188, 1, &log_), 1) << Log();
  // The difference of two unsigned tick counts stays right even if the counter wraps between the
  // readings.
  EXPECT_LT(GetTickCount() - begin, CCreateTSGraph::kPinWaitMs) << "waited for a kind the program does not have";
  EXPECT_EQ(graph->m_TsGB->GetVideoPins().size(), row.videoPins);
  EXPECT_EQ(graph->m_TsGB->GetAudioPins().size(), row.audioPins);
  EXPECT_EQ(Journal("create "), row.created);
  // A configuration pointer may exist only for the branch that was built; the other must stay
  // null.
  EXPECT_EQ(graph->m_pVideoConfig != nullptr, row.videoPins == 1);
  EXPECT_EQ(graph->m_pAudioConfig != nullptr, row.audioPins == 1);
  EXPECT_EQ(Count(Log(), "ConnectFilter Successed!!"), 1u);
  graph->Stop();
}

// The numbers are the video PID, the audio PID and the expected pins of each kind. VideoAlone asks
// for 256 and 0, so it expects one video pin, no audio pin and neither an audio decoder nor an
// audio renderer in the creations.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TsGraphSingleKindTest,
    ::testing::Values(SingleKindRow{"VideoAlone", 256, 0, 1, 0,
                                    {"create TsSource", "create Demux", "create VideoDecoder", "create VideoRenderer"}},
                      SingleKindRow{"SoundAlone", 0, 257, 0, 1,
                                    {"create TsSource", "create Demux", "create Elecard", "create AudioRenderer"}}),
    [](const ::testing::TestParamInfo<SingleKindRow>& info) { return std::string(info.param.name); });

// Both pins exist but neither PID is asked for. The log line is the same as for a pin that never
// appears, but here it must come before the pin wait has run out.
TEST_F(TsGraphBuildTest, AProgramWithoutAnyStreamIsRefusedAtOnce) {
  RegisterAll(DemuxSpec({L"PID 256 @ Prog# 1"}, {L"PID 257 @ Prog# 1"}));
  auto graph = NewGraph();
  const DWORD begin = GetTickCount();
  EXPECT_EQ(graph->Open(0, 0, 3, 1, 188, 1, &log_), 0);
  EXPECT_LT(GetTickCount() - begin, CCreateTSGraph::kPinWaitMs);
  EXPECT_EQ(Count(Log(), "Create OutputPIN  Failed!!"), 1u);
}

TEST_F(TsGraphBuildTest, OpenFileLooksForTheDefaultProgram) {
  RegisterAll(DemuxSpec({L"PID 256 @ Prog# 0"}, {L"PID 257 @ Prog# 0"}));
  auto graph = NewGraph();
  // The caller gives no PIDs or program, so the pins checked below show the defaults: 256, 257 and
  // program 0. The test creates no file of this name, since the recording source needs none.
  ASSERT_EQ(graph->OpenFile(L"ignored.ts"), 1);
  EXPECT_EQ(PinName(graph->m_TsGB->GetVideoPins()[0]), "PID 256 @ Prog# 0");
  EXPECT_EQ(PinName(graph->m_TsGB->GetAudioPins()[0]), "PID 257 @ Prog# 0");
  // No log object: nothing was written anywhere it could be.
  EXPECT_EQ(graph->m_pLog, nullptr);
}

TEST_F(TsGraphBuildTest, SoundTheFirstDecoderRefusesGoesThroughTheFallBack) {
  RegisterAll(DemuxSpec({L"PID 256 @ Prog# 1"}, {L"PID 257 @ Prog# 1"}, MEDIASUBTYPE_DOLBY_AC3));
  auto graph = NewGraph();
  ClearJournal();
  ASSERT_EQ(graph->Open(256, 257, 0x81, 1, 188, 1, &log_), 1) << Log();
  // Ac3Filter comes last, after the audio renderer: the first decoder's refusal is met only once
  // the renderer has been made.
  EXPECT_EQ(Journal("create "), (std::vector<std::string>{"create TsSource", "create Demux", "create VideoDecoder",
                                                          "create VideoRenderer", "create Elecard", "create AudioRenderer",
                                                          "create Ac3Filter"}));
  const std::vector<std::string> removed = Journal("remove ");
  EXPECT_EQ(removed, (std::vector<std::string>{"remove Audio Decoder"})) << "the refused decoder leaves the graph";
  // The refused decoder must also be gone from the builder's own list, or this would be 2. The
  // next check shows that the one remaining is the fall-back.
  ASSERT_EQ(graph->m_TsGB->GetAudioDecoders().size(), 1u);
  EXPECT_EQ(h_.Instances(kAc3Filter).at(0)->Filter(), graph->m_pAudioDecoder);
}

// Each filter that cannot be made, and the line the build leaves.
struct MissingRow {
  const char* name;
  CLSID clsid;
  // The text is matched exactly, including its spelling and letter case, so rewording a log line
  // in the builder means changing the row here.
  const char* line;
};
void PrintTo(const MissingRow& row, std::ostream* os) { *os << row.name; }

class TsGraphMissingTest : public TsGraphBuildTest, public ::testing::WithParamInterface<MissingRow> {};

TEST_P(TsGraphMissingTest, TheBuildFailsWithTheStepsLineAndGivesEverythingBack) {
  const MissingRow& row = GetParam();
  // The AC-3 sound makes the fall-back decoder's creation part of the build.
  RegisterAll(DemuxSpec({L"PID 256 @ Prog# 1"}, {L"PID 257 @ Prog# 1"}, MEDIASUBTYPE_DOLBY_AC3));
  // This has to follow RegisterAll, because it replaces the working registration for the same
  // CLSID.
  h_.Register(row.clsid, Missing(row.name));
  {
    auto graph = NewGraph();
    EXPECT_EQ(graph->Open(256, 257, 0x81, 1, 188, 1, &log_), 0);
    // The log is taken before Stop, whose release steps write "Successed!!" lines that would break
    // the zero count below.
    const std::string log = Log();
    EXPECT_EQ(Count(log, row.line), 1u) << log;
    EXPECT_EQ(Count(log, "Successed!!"), 0u) << log;
    // The filters made so far stay until the stop, which releases them.
    graph->Stop();
  }
}

// The video decoder has no creation line of its own here; its row expects the general
// "ConnectFilter Failed!!". The audio decoders are told apart by number, 0 for the first and 1 for
// the fall-back.
INSTANTIATE_TEST_SUITE_P(
    Filters, TsGraphMissingTest,
    ::testing::Values(MissingRow{"TsSource", kTsSource, "Create source failed!!"},
                      MissingRow{"Demux", kDemux, "Create demux failed!!"},
                      MissingRow{"VideoDecoder", kVideoDecoder, "ConnectFilter Failed!!"},
                      MissingRow{"VideoRenderer", CLSID_CardVideoRenderer, "Create Video Render failed!!"},
                      MissingRow{"Elecard", kElecard, "Create Audio Decoder 0 failed!!"},
                      MissingRow{"Ac3Filter", kAc3Filter, "Create Audio decoder 1 failed!!"},
                      MissingRow{"AudioRenderer", CLSID_CardAudioRenderer, "Create Audio Render failed!!"}),
    [](const ::testing::TestParamInfo<MissingRow>& info) { return std::string(info.param.name); });

TEST_F(TsGraphBuildTest, WithoutTheProgramsAudioPinTheBuildFailsAfterTheWait) {
  // The audio pin has PID 258 while Open asks for 257, so the video half can be satisfied and the
  // audio half never.
  RegisterAll(DemuxSpec({L"PID 256 @ Prog# 1"}, {L"PID 258 @ Prog# 1"}));
  auto graph = NewGraph();
  const DWORD begin = GetTickCount();
  EXPECT_EQ(graph->Open(256, 257, 3, 1, 188, 1, &log_), 0);
  const DWORD waited = GetTickCount() - begin;
  EXPECT_GT(waited, CCreateTSGraph::kPinWaitMs);
  // The extra 1500 ms leaves room for scheduling and for the build around the wait, while still
  // catching a second full wait if that is longer.
  EXPECT_LT(waited, CCreateTSGraph::kPinWaitMs + 1500);
  EXPECT_EQ(Count(Log(), "Create OutputPIN  Failed!!"), 1u);
  // The video pin was found all the same; the graph does not stay running.
  EXPECT_EQ(graph->m_TsGB->GetVideoPins().size(), 1u);
  EXPECT_TRUE(graph->IsStopped());
}

TEST_F(TsGraphBuildTest, StopWithoutABuildWritesNothing) {
  auto graph = NewGraph();
  // Open normally passes the log in. Setting it directly gives Stop somewhere to write, so the
  // empty log proves silence and not merely a missing log.
  graph->m_pLog = &log_;
  EXPECT_EQ(graph->Stop(), 0);
  EXPECT_EQ(graph->GetSourceStatus(), 0);
  EXPECT_EQ(Log(), "");
  // Starting from 5 shows that the method really writes 0 when there is no graph.
  LONGLONG position = 5;
  graph->GetCurrentPosition(&position);
  EXPECT_EQ(position, 0);
}

TEST_F(TsGraphBuildTest, AnotherOpenReplacesTheFirstBuild) {
  RegisterAll(DemuxSpec({L"PID 256 @ Prog# 1", L"PID 512 @ Prog# 7"}, {L"PID 257 @ Prog# 1", L"PID 513 @ Prog# 7"}));
  auto graph = NewGraph();
  ASSERT_EQ(graph->Open(256, 257, 3, 1, 188, 1, &log_), 1);
  // Both programs need the same set of filters, so the count after the second Open must equal this
  // one; keeping the first build would raise it.
  const long built = LiveFilters();
  // There is no Stop in between, so Open itself has to give up the first build.
  ASSERT_EQ(graph->Open(512, 513, 3, 7, 188, 1, &log_), 1) << Log();
  EXPECT_EQ(LiveFilters(), built) << "the first build's filters were kept";
  EXPECT_EQ(h_.CreatedCount(kDemux), 2u) << "the second open builds anew";
  EXPECT_EQ(PinName(graph->m_TsGB->GetVideoPins().at(0)), "PID 512 @ Prog# 7");
  EXPECT_EQ(graph->m_TsGB->GetVideoDecoders().size(), 1u);
}

}  // namespace
