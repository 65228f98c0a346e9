// The record graph on the real graph manager with the outside filters: which
// encoder or writer each build places and keeps, the ASF profile the graph
// makes (read back from the writer and from the profile file), a graph
// without a profile manager, and the stream format given to the record
// filter.
#include <memory>

#include "platform/dshow/Outside.h"
#include "platform/dshow/Testing.h"
#include "platform/dshow/wmf/Wmf.h"
#include "tests/platform/dshow/TestFilters.h"
#include "tests/sdk/media/filtergraph_record/RecordTestUtil.h"

namespace record_test {
namespace {

// Drives CFilterGraph directly and checks each build from outside: by the names in the graph, the
// class of m_pRecordFilter, the profile held by the ASF writer and the .prx file on disk. The
// fixture gives tests a temporary folder, an initialized graph and a leak check once the test body
// has ended. Tests that build again over a finished graph first set m_bRecordGraphBuilt to 0 or
// clear the record part. The stream-format tests put a recording renderer in the record filter's
// place, connect it, and read back the media type it was handed.
constexpr CLSID kMainConcept = MakeGuid("{2BE4D150-6F2E-4B3A-B0BD-E880917238DC}");
constexpr CLSID kHonestTech = MakeGuid("{5083B9E8-713F-40AA-B5F3-2AD35D3D7498}");
constexpr CLSID kAsfWriter = MakeGuid("{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}");
constexpr CLSID kAviMux = MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");

class RecordGraphTest : public ::testing::Test {
 protected:
  // Called for its side effect: the first call creates the folder and points QM_PROFILE_FOLDER at
  // it, which has to happen before a mode-3 build saves a profile.
  void SetUp() override { TempFolder(); }
  // Runs after the test's locals are gone, so the graph's destructor has already released its
  // filters. An interface pointer the test forgot to release shows up here as a nonzero count. The
  // failure switch is reset first because it is global and a test may have returned early with it
  // on.
  void TearDown() override {
    qmwmf::testing::FailProfileManagerCreation(false);
    EXPECT_EQ(qmdshow::testing::ObjectCount(), 0) << "objects of the base classes left alive";
  }
  // The card number ends up in the profile's name and file: card 2 gives norvaneProfile_2 and
  // Card_2.prx. A failed Initialize is recorded but the graph is still returned, since a fatal
  // assertion cannot be used in a function that returns a value.
  static std::unique_ptr<CFilterGraph> NewGraph(int card = 0) {
    auto graph = std::make_unique<CFilterGraph>(0, 0);
    EXPECT_EQ(graph->Initialize(card, 0, nullptr), 1);
    return graph;
  }
  // The video stream of the profile the ASF writer took.
  static qmwmf::VideoParams WriterVideo(CFilterGraph& graph) {
    // Zeroed so that an early return hands back values the caller's comparisons reject, for
    // example width 0 against an expected 640.
    qmwmf::VideoParams video{};
    IConfigAsfWriter* config = nullptr;
    EXPECT_EQ(graph.m_pRecordFilter->QueryInterface(IID_IConfigAsfWriter, reinterpret_cast<void**>(&config)), S_OK);
    if (!config) return video;
    IWMProfile* profile = nullptr;
    EXPECT_EQ(config->GetCurrentProfile(&profile), S_OK);
    // The profile came with a reference of its own, so the configuration interface can go before
    // the profile is used.
    config->Release();
    if (!profile) return video;
    IWMStreamConfig* stream = nullptr;
    // The argument is a stream number, not an index: the profile numbers audio 1 and video 2, as
    // the streamnumber attributes in the profile file confirm.
    EXPECT_EQ(profile->GetStreamByNumber(2, &stream), S_OK);
    if (stream) {
      EXPECT_EQ(stream->GetVideoParams(&video), S_OK);
      stream->Release();
    }
    profile->Release();
    return video;
  }
};

// ---------------------------------------------------------------- the MPEG encoder

struct EncoderCase {
  int width;
  int height;
  const wchar_t* encoder;
  CLSID clsid;
};

class EncoderChoiceTest : public RecordGraphTest, public ::testing::WithParamInterface<EncoderCase> {};

TEST_P(EncoderChoiceTest, HeightChoosesTheEncoderAndASecondBuildKeepsIt) {
  const EncoderCase c = GetParam();
  auto graph = NewGraph();
  const std::wstring file = Wide(TempFile("choice.mpg"));
  ASSERT_EQ(graph->BuildRecordGraph(file.c_str(), 1, c.width, c.height), 1);
  EXPECT_EQ(graph->m_bRecordGraphBuilt, 1);
  EXPECT_EQ(graph->m_nRecordMode, 1);
  const std::vector<std::wstring> names = FilterNames(*graph);
  EXPECT_TRUE(Contains(names, c.encoder));
  EXPECT_TRUE(Contains(names, L"Norvane VideoPush Source"));
  EXPECT_TRUE(Contains(names, L"Norvane AudioPush Source"));
  // Two push sources and the encoder. Mode 1 has no separate file writer in the graph, unlike mode
  // 2, which ends up with four filters.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(ClassOf(graph->m_pRecordFilter) == c.clsid);

  // The next build (here of another height) keeps the encoder and its
  // settings; the push sources are new.
  IBaseFilter* const encoder = graph->m_pRecordFilter;
  IBaseFilter* const videoSource = graph->m_pVideoPushSource;
  // The extra reference keeps the old source alive through the rebuild. Without it the new source
  // could be allocated at the same address and the inequality below would prove nothing.
  videoSource->AddRef();
  graph->m_bRecordGraphBuilt = 0;
  // The second height lies on the other side of the encoder choice: 576 is followed by 1080, while
  // 720 and 1080 are followed by 576. A fresh choice would therefore pick the other encoder, so an
  // unchanged pointer shows that the existing one was kept.
  ASSERT_EQ(graph->BuildRecordGraph(file.c_str(), 1, 720, c.height == 576 ? 1080 : 576), 1);
  EXPECT_EQ(graph->m_pRecordFilter, encoder);
  EXPECT_NE(graph->m_pVideoPushSource, videoSource);
  videoSource->Release();
  EXPECT_EQ(FilterNames(*graph).size(), 3u);
}

// Height 576 selects the first encoder, 720 and 1080 the second. The exact switching height
// between 576 and 720 is not pinned down by these cases.
INSTANTIATE_TEST_SUITE_P(Heights, EncoderChoiceTest,
                         ::testing::Values(EncoderCase{720, 576, L"MainConcept Mpeg Encoder", kMainConcept},
                                           EncoderCase{1280, 720, L"HonestTech Mpeg Encoder", kHonestTech},
                                           EncoderCase{1920, 1080, L"HonestTech Mpeg Encoder", kHonestTech}));

// ---------------------------------------------------------------- mode changes

TEST_F(RecordGraphTest, AnotherModeRemovesTheWriterAndTheSameModeKeepsIt) {
  // One graph goes through modes 1, 3, 3 and 2, so each step meets the writer the step before left
  // behind.
  auto graph = NewGraph();
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("first.mpg")).c_str(), 1, 720, 576), 1);
  graph->m_bRecordGraphBuilt = 0;
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("then.asf")).c_str(), 3, 720, 576), 1);
  std::vector<std::wstring> names = FilterNames(*graph);
  EXPECT_FALSE(Contains(names, L"MainConcept Mpeg Encoder")) << "the encoder leaves before the ASF writer comes";
  EXPECT_TRUE(Contains(names, L"WM Asf Writer"));
  EXPECT_EQ(names.size(), 3u);
  IBaseFilter* const writer = graph->m_pRecordFilter;
  graph->m_bRecordGraphBuilt = 0;
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("again.asf")).c_str(), 3, 720, 576), 1);
  EXPECT_EQ(graph->m_pRecordFilter, writer);
  EXPECT_EQ(graph->m_nRecordMode, 3);

  // The AVI multiplexer and the file writer replace the ASF writer.
  graph->m_bRecordGraphBuilt = 0;
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("then.avi")).c_str(), 2, 720, 576), 1);
  names = FilterNames(*graph);
  EXPECT_TRUE(Contains(names, L"AVI Mux"));
  EXPECT_TRUE(Contains(names, L"FileWriter"));
  EXPECT_FALSE(Contains(names, L"WM Asf Writer"));
  // Two push sources, the multiplexer and the file writer: the multiplexer does not write the file
  // itself, so this mode needs one filter more than modes 1 and 3.
  EXPECT_EQ(names.size(), 4u);
}

TEST_F(RecordGraphTest, AnUnknownModeFailsAfterThePushSources) {
  // Values on both sides of the valid range 1 to 3. Each gets a new graph, so sources left by one
  // failed build cannot be counted in the next.
  for (int mode : {0, 4, -1}) {
    auto graph = NewGraph();
    EXPECT_EQ(graph->BuildRecordGraph(Wide(TempFile("unknown.bin")).c_str(), mode, 720, 576), 0) << mode;
    const std::vector<std::wstring> names = FilterNames(*graph);
    EXPECT_TRUE(Contains(names, L"Norvane VideoPush Source")) << mode;
    EXPECT_TRUE(Contains(names, L"Norvane AudioPush Source")) << mode;
    // A result of 0 does not mean an empty graph: the push sources stay in it after the failure.
    EXPECT_EQ(names.size(), 2u) << mode;
    EXPECT_EQ(graph->m_bRecordGraphBuilt, 0) << mode;
    EXPECT_EQ(graph->m_pRecordFilter, nullptr) << mode;
  }
}

// A build that failed after adding its writer leaves m_nRecordMode at the
// mode built before; the next build of that mode must not take the other
// mode's writer for its own.
TEST_F(RecordGraphTest, AWriterLeftByAFailedBuildIsNotTakenByAnotherMode) {
  auto graph = NewGraph();
  // A new graph already reports mode 1 before any build. The mode-1 build below therefore matches
  // the recorded mode although the filter present is an ASF writer, so comparing modes alone would
  // keep the wrong filter.
  ASSERT_EQ(graph->m_nRecordMode, 1);
  EXPECT_EQ(graph->BuildRecordGraph(L"", 3, 720, 576), 0) << "the ASF writer refuses an empty file name";
  ASSERT_NE(graph->m_pRecordFilter, nullptr);
  EXPECT_TRUE(ClassOf(graph->m_pRecordFilter) == kAsfWriter);
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("after.mpg")).c_str(), 1, 720, 576), 1);
  EXPECT_TRUE(ClassOf(graph->m_pRecordFilter) == kMainConcept);
  EXPECT_FALSE(Contains(FilterNames(*graph), L"WM Asf Writer"));
}

TEST_F(RecordGraphTest, CloseEmptiesTheRecordPartAndClearLeavesTheWriter) {
  auto graph = NewGraph();
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("clear.avi")).c_str(), 2, 720, 576), 1);
  // Clearing takes out the push sources and the file writer but keeps the multiplexer for the next
  // build, whereas CloseRecordGraph further down removes that as well.
  EXPECT_EQ(graph->ClearRecordGraph(0), 1);
  EXPECT_EQ(FilterNames(*graph), std::vector<std::wstring>{L"AVI Mux"});
  EXPECT_EQ(graph->m_pVideoPushConfig, nullptr);
  EXPECT_EQ(graph->m_pAudioPushConfig, nullptr);
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("clear.avi")).c_str(), 2, 720, 576), 1);
  EXPECT_EQ(graph->CloseRecordGraph(), 1);
  EXPECT_TRUE(FilterNames(*graph).empty());
  EXPECT_EQ(graph->m_pRecordFilter, nullptr);
  EXPECT_EQ(graph->m_pFileWriter, nullptr);
  EXPECT_EQ(graph->m_bRecordGraphBuilt, 0);
}

// ---------------------------------------------------------------- the ASF profile

TEST_F(RecordGraphTest, TheVideoStreamFollowsTheQualityAtEveryBuild) {
  auto graph = NewGraph(2);
  // The build below is called with 720 x 576, yet the profile is expected to say 640 x 480: the
  // ASF picture size comes from these members and not from the build's arguments.
  graph->m_nRecordWidth = 640;
  graph->m_nRecordHeight = 480;
  graph->m_nRecordBitRate = 3000000;
  const std::string profileFile = TempFile("Card_2.prx");
  const struct {
    int quality;
    qmwmf::RateControl rate;
    const wchar_t* vbr;
  } cases[] = {
      {0, qmwmf::RateControl::ConstantBitrate, L"0"},
      {80, qmwmf::RateControl::QualityVbr, L"1"},
      {0, qmwmf::RateControl::ConstantBitrate, L"0"},
  };
  // Quality goes 0, 80, 0 on one graph. The last round matters because a writer kept from the
  // quality round must be given a constant-bitrate profile again.
  for (const auto& c : cases) {
    // Removing the old file makes sure the text read below was saved by this round; ReadBytes
    // returns nothing for a missing file, which fails the size check.
    unlink(profileFile.c_str());
    graph->m_nRecordVbrQuality = c.quality;
    graph->m_bRecordGraphBuilt = 0;
    ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("quality.asf")).c_str(), 3, 720, 576), 1) << c.quality;
    EXPECT_EQ(graph->m_bRecordVbr, c.quality > 0 ? 1 : 0);
    const qmwmf::VideoParams video = WriterVideo(*graph);
    EXPECT_EQ(video.rateControl, c.rate) << c.quality;
    EXPECT_EQ(video.vbrQuality, static_cast<DWORD>(c.quality));
    EXPECT_EQ(video.width, 640u);
    EXPECT_EQ(video.height, 480u);
    EXPECT_EQ(video.bitrate, 3000000u);
    EXPECT_EQ(video.fps, 25u);
    EXPECT_EQ(video.secondsPerKey, 8u);

    // The profile file of card 2: UTF-16LE without a byte-order mark.
    const std::vector<uint8_t> bytes = ReadBytes(profileFile);
    // Both bytes of the first character must exist before they are indexed. '<' followed by 0 is
    // the low byte first.
    ASSERT_GE(bytes.size(), 2u) << c.quality;
    EXPECT_EQ(bytes[0], '<');
    EXPECT_EQ(bytes[1], 0);
    const std::wstring text = FromUtf16Le(bytes);
    EXPECT_EQ(ProfileAttribute(text, L"", L"name"), L"norvaneProfile_2");
    EXPECT_EQ(ProfileAttribute(text, L"", L"description"), L"Streams: 1 audio 1 video  Mutexes: 1");
    EXPECT_EQ(ProfileAttribute(text, L"Video1", L"vbr"), c.vbr);
    EXPECT_EQ(ProfileAttribute(text, L"Video1", L"vbrquality"), std::to_wstring(c.quality));
    EXPECT_EQ(ProfileAttribute(text, L"Video1", L"streamnumber"), L"2");
    EXPECT_EQ(ProfileAttribute(text, L"Audio1", L"streamnumber"), L"1");
    EXPECT_EQ(ProfileAttribute(text, L"Audio1", L"codecindex"), L"2") << "Windows 6.x takes codec 2";
    EXPECT_EQ(ProfileAttribute(text, L"Audio1", L"formatindex"), L"21");
    EXPECT_EQ(ProfileAttribute(text, L"Audio1", L"language"), L"2052");
  }
}

TEST_F(RecordGraphTest, AProfileFileThatCannotBeWrittenLeavesTheBuild) {
  auto graph = NewGraph(3);
  setenv("QM_PROFILE_FOLDER", "/nonexistent/qm/profiles", 1);
  const int built = graph->BuildRecordGraph(Wide(TempFile("nofolder.asf")).c_str(), 3, 720, 576);
  // Restored before the checks so that later tests save into the temporary folder again whatever
  // the result here. TempFolder sets the variable on its first call and would not repair it.
  setenv("QM_PROFILE_FOLDER", TempFolder().c_str(), 1);
  // Failing to save the profile file is not a build failure: the writer has its profile from
  // memory and the graph counts as built.
  EXPECT_EQ(built, 1);
  EXPECT_EQ(graph->m_bRecordGraphBuilt, 1);
}

TEST_F(RecordGraphTest, ProfileDetailsWithoutTheGraph) {
  auto graph = NewGraph(5);
  ASSERT_NE(graph->m_pProfileManager, nullptr);
  IWMProfile* profile = nullptr;
  ASSERT_EQ(graph->CreateAsfProfile(&profile), S_OK);
  ASSERT_NE(profile, nullptr);
  WCHAR name[64] = {};
  // In and out: the room in the buffer in characters on the way in, the name's length on return.
  DWORD length = 64;
  EXPECT_EQ(profile->GetName(name, &length), S_OK);
  EXPECT_EQ(std::wstring(name), L"norvaneProfile_5");
  DWORD count = 0;
  EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  // The bit-rate exclusion names the audio stream.
  EXPECT_EQ(graph->AddBitrateMutualExclusion(profile), S_OK);
  DWORD exclusions = 0;
  EXPECT_EQ(profile->GetMutualExclusionCount(&exclusions), S_OK);
  EXPECT_EQ(exclusions, 1u);
  profile->Release();
  EXPECT_EQ(graph->CreateAsfProfile(nullptr), E_POINTER);

  // A settings record the profile layer refuses fails the profile and the build.
  graph->m_nRecordVbrQuality = 101;
  // Failure HRESULTs are negative, so this accepts any error code. 101 is refused, while 0 and 80
  // are accepted by the builds above.
  EXPECT_LT(graph->CreateAsfProfile(&profile), 0);
  // The variable still held the profile released above, so null here shows that a failing call
  // overwrites the caller's pointer. The same holds for the refused index 99 below.
  EXPECT_EQ(profile, nullptr);
  EXPECT_EQ(graph->BuildRecordGraph(Wide(TempFile("refused.asf")).c_str(), 3, 720, 576), 0);
  EXPECT_EQ(graph->m_bRecordGraphBuilt, 0);

  // A system profile is loaded and saved as the profile of card 0.
  const std::string systemFile = TempFile("Card_0.prx");
  // This graph belongs to card 5, so a Card_0.prx found afterwards must come from MapProfile and
  // not from the graph's own profile.
  unlink(systemFile.c_str());
  EXPECT_EQ(graph->MapProfile(0, &profile), S_OK);
  ASSERT_NE(profile, nullptr);
  profile->Release();
  EXPECT_FALSE(ReadBytes(systemFile).empty());
  EXPECT_EQ(graph->MapProfile(99, &profile), E_INVALIDARG);
  EXPECT_EQ(profile, nullptr);
  EXPECT_EQ(graph->MapProfile(0, nullptr), E_POINTER);
}

// Without its profile manager (its creation failed) the graph answers 0 for
// a mode-3 build instead of calling through a null manager; the other modes
// still build.
TEST_F(RecordGraphTest, AGraphWithoutAProfileManagerRefusesModeThree) {
  // The switch is on just while the graph is constructed and initialized, which is when it obtains
  // its manager. The calls that follow then meet a null member, not a failing creation.
  qmwmf::testing::FailProfileManagerCreation(true);
  auto graph = NewGraph(1);
  qmwmf::testing::FailProfileManagerCreation(false);
  ASSERT_EQ(graph->m_pProfileManager, nullptr);
  const std::string profileFile = TempFile("Card_1.prx");
  unlink(profileFile.c_str());
  EXPECT_EQ(graph->BuildRecordGraph(Wide(TempFile("noprofile.asf")).c_str(), 3, 720, 576), 0);
  EXPECT_EQ(graph->m_bRecordGraphBuilt, 0);
  EXPECT_TRUE(ReadBytes(profileFile).empty()) << "no profile file";
  IWMProfile* profile = nullptr;
  EXPECT_LT(graph->CreateAsfProfile(&profile), 0);
  EXPECT_EQ(profile, nullptr);
  EXPECT_EQ(graph->SaveProfileFile(graph->m_pProfileManager, nullptr, 1), E_POINTER);
  // The same graph is used after its refused mode-3 build, so that refusal must not block a mode
  // that needs no profile.
  EXPECT_EQ(graph->BuildRecordGraph(Wide(TempFile("noprofile.avi")).c_str(), 2, 720, 576), 1);
}

// ---------------------------------------------------------------- the stream format

// A renderer whose stream configuration answers a chosen type and keeps the
// type it was given.
class ConfigRenderer : public qmdshow_test::RecordingRenderer, public IAMStreamConfig {
 public:
  // The object starts with no references; the one added here belongs to the caller, who passes it
  // on to the graph's m_pRecordFilter.
  static ConfigRenderer* Create(const CMediaType& format) {
    HRESULT hr = S_OK;
    auto* renderer = new ConfigRenderer(format, &hr);
    renderer->NonDelegatingAddRef();
    return renderer;
  }
  // Both base classes bring in IUnknown, so its three methods need a single definition here that
  // forwards to the object's owner.
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast selects the IAMStreamConfig part of the object, whose address differs from the
    // renderer's. Other interfaces are left to the base class.
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return RecordingRenderer::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    // The assignment duplicates the format block, so the test can read it after the caller has
    // freed its own type.
    given_ = *pmt;
    ++sets_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (!ppmt) return E_POINTER;
    *ppmt = CreateMediaType(&format_);
    // The caller owns the returned copy and frees it with DeleteMediaType; format_ itself stays
    // unchanged between calls.
    return *ppmt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }
  const CMediaType& Given() const { return given_; }
  int Sets() const { return sets_; }

 private:
  ConfigRenderer(const CMediaType& format, HRESULT* phr)
      : RecordingRenderer(L"Config Renderer", nullptr, phr), format_(format) {}
  CMediaType format_;
  CMediaType given_;
  int sets_ = 0;
};

struct FormatCase {
  bool info2;        // the filter answers a VIDEOINFOHEADER2 (else a VIDEOINFOHEADER)
  int32_t aspect;    // the record's fourth word
  uint32_t aspectX;  // expected (VIDEOINFOHEADER2 only)
  uint32_t aspectY;
};

class StreamFormatTest : public RecordGraphTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(StreamFormatTest, BitRateFrameLengthAndAspectReachTheRecordFilter) {
  const FormatCase c = GetParam();
  auto graph = NewGraph();
  CMediaType format = qmdshow_test::VideoType(720, 576);
  if (c.info2) {
    VIDEOINFOHEADER2 info{};
    // The frame time and the 7:5 aspect are seeds that match none of the expected results, so a
    // field left untouched is noticed.
    info.AvgTimePerFrame = 333667;
    info.dwPictAspectRatioX = 7;
    info.dwPictAspectRatioY = 5;
    info.bmiHeader.biWidth = 720;
    info.bmiHeader.biHeight = 576;
    format.SetFormatType(&FORMAT_VideoInfo2);
    // SetFormat copies the structure, which is needed because info ends with this block.
    format.SetFormat(reinterpret_cast<BYTE*>(&info), sizeof info);
  }
  ConfigRenderer* renderer = ConfigRenderer::Create(format);
  ASSERT_EQ(graph->AddFilterObject(renderer->Filter(), L"Record Filter"), S_OK);
  ASSERT_EQ(graph->AddFilterByClsid(MakeGuid("{EFDEDF8C-1DC8-465E-AC39-B84B795DA8BF}"), L"Video Source",
                                    &graph->m_pVideoPushSource),
            S_OK);
  // Takes over the reference from Create, so the test does not release the renderer itself.
  graph->m_pRecordFilter = renderer->Filter();  // the graph's reference
  // An unconnected record filter gives 0, and the count of sets below confirms that no format was
  // pushed to it.
  EXPECT_EQ(graph->SetRecordVideoFormat(RecordStreamFormat{3, 5000, 0, 1, {0, 0, 0}}, 0, 0), 0)
      << "no connected input";
  EXPECT_EQ(renderer->Sets(), 0);
  ASSERT_EQ(graph->ConnectFiltersByType(graph->m_pVideoPushSource, renderer->Filter(), MEDIATYPE_Video), S_OK);

  EXPECT_EQ(graph->SetRecordVideoFormat(RecordStreamFormat{3, 5000, 0, c.aspect, {0, 0, 0}}, 7, 9), 1);
  // Fatal on failure, because without a set the recorded type has no format block and the pointers
  // below would be null.
  ASSERT_EQ(renderer->Sets(), 1);
  const CMediaType& given = renderer->Given();
  if (c.info2) {
    // The two header structures differ in layout, so the format type must be confirmed before the
    // block is cast.
    ASSERT_TRUE(given.formattype == FORMAT_VideoInfo2);
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(given.pbFormat);
    // The settings give kbit/s and the header takes bit/s: 5000 x 1000 = 5000000.
    EXPECT_EQ(info->dwBitRate, 5000000u);
    // Frame time is in units of 100 ns: 10000000 / 25 frames = 400000, replacing the 333667 the
    // filter offered.
    EXPECT_EQ(info->AvgTimePerFrame, 400000);
    EXPECT_EQ(info->dwPictAspectRatioX, c.aspectX);
    EXPECT_EQ(info->dwPictAspectRatioY, c.aspectY);
  } else {
    ASSERT_TRUE(given.formattype == FORMAT_VideoInfo);
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(given.pbFormat);
    EXPECT_EQ(info->dwBitRate, 5000000u);
    EXPECT_EQ(info->AvgTimePerFrame, 400000);
  }
}

// Aspect 1 gives 4:3; 2, 0 and -1 all give 16:9, so values other than 1 fall to the wide picture.
// VIDEOINFOHEADER has no aspect fields, hence the unused zeros in the last two cases.
INSTANTIATE_TEST_SUITE_P(Aspects, StreamFormatTest,
                         ::testing::Values(FormatCase{true, 1, 4, 3}, FormatCase{true, 2, 16, 9},
                                           FormatCase{true, 0, 16, 9}, FormatCase{true, -1, 16, 9},
                                           FormatCase{false, 1, 0, 0}, FormatCase{false, 2, 0, 0}));

TEST_F(RecordGraphTest, StreamFormatWithoutARecordFilterOrItsConfiguration) {
  auto graph = NewGraph();
  // Having no record filter counts as success with nothing to do, unlike a filter that is present
  // but unconnected, which gives 0.
  EXPECT_EQ(graph->SetRecordVideoFormat(RecordStreamFormat{3, 5000, 0, 1, {0, 0, 0}}, 0, 0), 1);
  EXPECT_TRUE(FilterNames(*graph).empty()) << "nothing changed";

  // The real MPEG encoder takes the bit rate.
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("rate.mpg")).c_str(), 1, 720, 576), 1);
  EXPECT_EQ(graph->SetRecordVideoFormat(RecordStreamFormat{3, 8000, 0, 2, {0, 0, 0}}, 0, 0), 1);
  IAMStreamConfig* config = nullptr;
  ASSERT_EQ(graph->m_pRecordFilter->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  ASSERT_TRUE(type->formattype == FORMAT_VideoInfo);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->dwBitRate, 8000000u);
  // Frees the format block together with the structure, so the bit rate has to be read before
  // this.
  DeleteMediaType(type);
  config->Release();

  // A record filter without a stream configuration: the AVI multiplexer's
  // inputs are connected, the file writer's configuration is asked for.
  graph->m_bRecordGraphBuilt = 0;
  ASSERT_EQ(graph->BuildRecordGraph(Wide(TempFile("rate.avi")).c_str(), 2, 720, 576), 1);
  IBaseFilter* const mux = graph->m_pRecordFilter;
  // Plain pointer swap without reference counting. The multiplexer must be put back before the
  // graph is destroyed, or both members would name the file writer and the multiplexer's reference
  // would be lost.
  graph->m_pRecordFilter = graph->m_pFileWriter;
  EXPECT_EQ(graph->SetRecordVideoFormat(RecordStreamFormat{3, 8000, 0, 1, {0, 0, 0}}, 0, 0), 0);
  graph->m_pRecordFilter = mux;
  EXPECT_TRUE(ClassOf(mux) == kAviMux);
}

}  // namespace
}  // namespace record_test
