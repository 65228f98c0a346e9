// The ASF writer in the ASF mode's record graph: what reaches the file
// (ffprobe's reading, ffmpeg's decoding) and when the file is made.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/ff/asf/AsfRecordBench.h"

namespace qmdshow_test {
namespace {

// ffprobe's key=value lines of the file's streams and format.
std::multimap<std::string, std::string> Probe(const std::string& file) {
  // A multimap, because codec_type and codec_name come once per stream. It stays empty when
  // ffprobe prints nothing, so a missing or unreadable file shows up as failed expectations in the
  // caller.
  std::multimap<std::string, std::string> out;
  // The file: prefix stops ffprobe from taking a colon in the name for a protocol. nw=1 drops the
  // section wrappers, so stream and format keys arrive as one flat list.
  std::istringstream lines(qmtest::CommandOutput(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height:format=format_name,duration "
      "-of default=nw=1 " + Quoted("file:" + file) + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}
// Meant for keys that occur once: with several equal keys, which value find returns is
// unspecified. A missing key gives an empty string, which atof turns into 0.
std::string One(const std::multimap<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

class AsfWriterTest : public DShowTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm_asf_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // Setting QM_KEEP_ASF in the environment leaves the recordings in place for inspection.
    if (!std::getenv("QM_KEEP_ASF")) std::system(("rm -rf " + Quoted(dir)).c_str());
    DShowTest::TearDown();
  }
  std::string dir;
};

// ---------------------------------------------------------------- what the file holds

struct SizeCase {
  const char* name;
  bool profile;  // configured through a profile, else through IAMStreamConfig
  int width;     // 0: the writer's own size
  int height;
  DWORD vbrQuality;  // profile only: 0 constant bit rate, else quality-based VBR
};

class AsfRecordTest : public AsfWriterTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AsfRecordTest, RecordsTwoSecondsOfNumberedFramesAndTone) {
  const SizeCase& c = GetParam();
  // A zero size stands for the writer's default, which is the size of the fed frames.
  const int width = c.width ? c.width : 720, height = c.height ? c.height : 576;
  const std::string file = dir + "/rec.asf";
  {
    // The inner scope destroys the graph, and with it the writer, before the file is read.
    AsfRecordGraph g;
    ASSERT_EQ(g.Build(file), S_OK);
    if (c.profile) {
      // Build has already connected the pins, so this also covers reconfiguring a connected
      // writer; the ConnectedTo check below shows that the connection survived.
      ASSERT_EQ(g.ConfigureProfile(c.width, c.height, 4200000, c.vbrQuality), S_OK);
      ComPtr<IPin> connected;
      EXPECT_EQ(PinNamed(g.writer.get(), L"Video Input 01")->ConnectedTo(connected.out()), S_OK)
          << "the connections are kept";
    } else if (c.width) {
      ComPtr<IAMStreamConfig> config = g.writer.As<IAMStreamConfig>(IID_IAMStreamConfig);
      ASSERT_TRUE(config);
      AM_MEDIA_TYPE* mt = nullptr;
      // The writer's current format is edited in place and handed back, so fields the test does
      // not touch keep the writer's own values. The two checks below pin its defaults of 720
      // pixels and 4,200,000 bit/s.
      ASSERT_EQ(config->GetFormat(&mt), S_OK);
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
      EXPECT_EQ(vih->bmiHeader.biWidth, 720);
      EXPECT_EQ(vih->dwBitRate, 4200000u);
      vih->bmiHeader.biWidth = c.width;
      vih->bmiHeader.biHeight = c.height;
      EXPECT_EQ(config->SetFormat(mt), S_OK);
      // GetFormat allocates the media type for the caller, who must free it together with its
      // format block.
      DeleteMediaType(mt);
    }
    // 50 frames of 40 ms make the 2.0 s expected of the duration below; the tolerance of 0.08 s is
    // two frames.
    ASSERT_EQ(g.Record(50), S_OK);
  }

  auto probe = Probe(file);
  EXPECT_EQ(One(probe, "format_name"), "asf");
  EXPECT_EQ(probe.count("codec_type"), 2u);
  std::vector<std::string> codecs;
  for (auto [it, end] = probe.equal_range("codec_name"); it != end; ++it) codecs.push_back(it->second);
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "wmv2"), codecs.end());
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "wmav2"), codecs.end());
  EXPECT_EQ(One(probe, "width"), std::to_string(width));
  EXPECT_EQ(One(probe, "height"), std::to_string(height));
  EXPECT_NEAR(std::atof(One(probe, "duration").c_str()), 2.0, 0.08);

  // The frames, decoded by ffmpeg: every number, in order.
  const std::string frames = qmtest::CommandOutput("ffmpeg -v error -i " + Quoted("file:" + file) +
                                                   " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt gray -");
  // Gray is one byte a pixel, so a 480 x 384 picture takes 184,320 bytes and the output is cut
  // into pictures by size alone.
  const size_t picture = static_cast<size_t>(width) * height;
  ASSERT_GE(frames.size(), picture * 49);
  std::vector<int> numbers;
  for (size_t at = 0; at + picture <= frames.size(); at += picture)
    numbers.push_back(ReadNumber(reinterpret_cast<const uint8_t*>(frames.data() + at), width, height));
  // The expected list has the length of the decoded one, so this comparison checks order and gaps:
  // a lost frame 2 gives 0, 1, 3 against 0, 1, 2. An unclear picture reads as -1 and fails as
  // well. The number of frames is checked separately below.
  std::vector<int> expected;
  for (int i = 0; i < static_cast<int>(numbers.size()); ++i) expected.push_back(i);
  EXPECT_EQ(numbers, expected);
  EXPECT_NEAR(static_cast<double>(numbers.size()), 50.0, 1.0);

  // The sound: a 1 kHz tone (zero crossings over the middle second).
  const std::string pcm = qmtest::CommandOutput("ffmpeg -v error -i " + Quoted("file:" + file) +
                                                " -map 0:a -f s16le -ac 1 -ar 48000 -");
  // 144,000 bytes are 72,000 mono samples, or 1.5 s, which is exactly as far as the loop below
  // reads.
  ASSERT_GE(pcm.size(), 2u * 48000 * 3 / 2);
  const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
  int crossings = 0, loud = 0;
  // Samples 24,000 to 71,999 run from 0.5 s to 1.5 s, away from the start and end of the coded
  // sound.
  for (size_t i = 24000; i < 72000; ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    if (std::abs(s[i]) > 4000) ++loud;
  }
  // A sine crosses zero twice a period, so 1,000 periods give 2,000 crossings; 20 either way
  // allows for one percent.
  EXPECT_NEAR(crossings, 2000, 20);
  // A sine with a peak of 8,000 is beyond 4,000 for two thirds of the time, about 32,000 samples
  // here. Asking for more than 16,000 rejects a faint tone that still has the right pitch.
  EXPECT_GT(loud, 48000 / 3);
}

// The cases cover the writer left alone, its size set through IAMStreamConfig, and a profile with
// constant and with quality-based rate. The name becomes the test's suffix, so it must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Sizes, AsfRecordTest,
                         ::testing::Values(SizeCase{"Default", false, 0, 0, 0},
                                           SizeCase{"StreamConfig", false, 480, 384, 0},
                                           SizeCase{"ProfileConstantRate", true, 360, 288, 0},
                                           SizeCase{"ProfileQualityVbr", true, 352, 288, 80}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the writer's rules

TEST_F(AsfWriterTest, InputsExistFromCreationAndOnlyTheirTypesConnect) {
  ComPtr<IBaseFilter> writer;
  ASSERT_EQ(CoCreateInstance(qmdshow::ff::CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             writer.outVoid()),
            S_OK);
  ComPtr<IPin> audio = PinNamed(writer.get(), L"Audio Input 01");
  ComPtr<IPin> video = PinNamed(writer.get(), L"Video Input 01");
  ASSERT_TRUE(audio && video);
  EXPECT_FALSE(FindPin(writer.get(), PINDIR_OUTPUT));
  EXPECT_TRUE(writer.As<IConfigAsfWriter>(IID_IConfigAsfWriter));

  CMediaType pcm(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  pcm.SetFormatType(&FORMAT_WaveFormatEx);
  // wfx points into pcm's own format block, so the later edits change the type that the next
  // QueryAccept sees.
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(pcm.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  *wfx = WAVEFORMATEX{1, 2, 48000, 192000, 4, 16, 0};
  EXPECT_EQ(audio->QueryAccept(&pcm), S_OK);
  EXPECT_NE(video->QueryAccept(&pcm), S_OK);
  // Two channels of 3 bytes make a block of 6. The subtype is still PCM, so the refusal has to
  // come from looking into the format block.
  wfx->wBitsPerSample = 24;
  wfx->nBlockAlign = 6;
  EXPECT_NE(audio->QueryAccept(&pcm), S_OK) << "only 16-bit PCM";
}

TEST_F(AsfWriterTest, ProfileWithoutCodecSettingsIsRefusedAndChangesNothing) {
  AsfRecordGraph g;
  ASSERT_EQ(g.Build(dir + "/p.asf"), S_OK);
  ComPtr<IWMProfileManager> manager;
  ASSERT_EQ(WMCreateProfileManager(manager.out()), S_OK);
  ComPtr<IWMProfile> profile;
  ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, profile.out()), S_OK);
  ComPtr<IConfigAsfWriter> config = g.writer.As<IConfigAsfWriter>(IID_IConfigAsfWriter);
  EXPECT_EQ(config->ConfigureFilterUsingProfile(nullptr), E_POINTER);
  EXPECT_EQ(config->ConfigureFilterUsingProfile(profile.get()), E_INVALIDARG) << "no stream";
  ComPtr<IWMStreamConfig> bare;
  // This stream gets a major type and a number but no codec settings, so the profile now fails for
  // a different reason than having no stream.
  ASSERT_EQ(profile->CreateNewStream(MEDIATYPE_Video, bare.out()), S_OK);
  ASSERT_EQ(bare->SetStreamNumber(1), S_OK);
  ASSERT_EQ(profile->AddStream(bare.get()), S_OK);
  EXPECT_EQ(config->ConfigureFilterUsingProfile(profile.get()), E_INVALIDARG) << "a stream without a codec";
  ComPtr<IWMProfile> current;
  // Neither refused profile may have been kept, so there is no current profile to hand out and the
  // pointer stays null.
  EXPECT_TRUE(FAILED(config->GetCurrentProfile(current.out())));
  EXPECT_FALSE(current);
  // Recording after the refusals shows that the writer still works with its own settings.
  ASSERT_EQ(g.Record(3), S_OK);
  EXPECT_EQ(One(Probe(dir + "/p.asf"), "width"), "720") << "the writer's own settings stay";
}

// A video-only recording from a source that ends: the file holds one stream
// and the writer reports the completion once its input has ended.
TEST_F(AsfWriterTest, EndOfStreamOnEveryConnectedInputCompletesTheGraph) {
  const std::string file = dir + "/video-only.asf";
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
            S_OK);
  ComPtr<IBaseFilter> writer;
  ASSERT_EQ(CoCreateInstance(qmdshow::ff::CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             writer.outVoid()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(writer.get(), L"WM Asf Writer"), S_OK);
  CMediaType yuy2(&MEDIATYPE_Video);
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  yuy2.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(yuy2.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // In units of 100 ns, so 400,000 is 40 ms or 25 frames a second.
  vih->AvgTimePerFrame = 400000;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = kFrameWidth;
  vih->bmiHeader.biHeight = kFrameHeight;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  vih->bmiHeader.biSizeImage = kFrameBytes;
  ScriptedSource* source = ScriptedSource::Create({yuy2}, {2, static_cast<LONG>(kFrameBytes), 1, 0});
  std::vector<ScriptItem> script;
  for (int n = 0; n < 10; ++n) {
    // Frame n covers n x 40 ms to (n + 1) x 40 ms, so the ten frames end at 0.4 s, the duration
    // expected below.
    script.push_back(ScriptItem::At(n * 400000LL, (n + 1) * 400000LL, 0, kFrameBytes));
    DrawNumberedFrame(script.back().payload.data(), n);
  }
  source->SetScript(std::move(script));
  ASSERT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
  // The audio input is left unconnected on purpose: completion must not wait for an end of stream
  // that can never arrive there.
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), PinNamed(writer.get(), L"Video Input 01").get(), nullptr), S_OK);
  ComPtr<IFileSinkFilter> sink = writer.As<IFileSinkFilter>(IID_IFileSinkFilter);
  ASSERT_EQ(sink->SetFileName(qmwin::FromUtf8(file).c_str(), nullptr), S_OK);
  ComPtr<IMediaFilter> clockless = graph.As<IMediaFilter>(IID_IMediaFilter);
  ASSERT_EQ(clockless->SetSyncSource(nullptr), S_OK);
  ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
  ComPtr<IMediaEvent> events = graph.As<IMediaEvent>(IID_IMediaEvent);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  // Blocks until the graph reports its end or 10 s have passed. The code is checked too, because
  // an error or abort also ends the wait.
  EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(control->Stop(), S_OK);
  // The source is held by a raw pointer, so the test's reference is given up by hand, after the
  // graph has stopped.
  source->Filter()->Release();

  auto probe = Probe(file);
  // The unconnected audio input must not leave an empty stream in the file.
  EXPECT_EQ(probe.count("codec_type"), 1u);
  EXPECT_EQ(One(probe, "codec_name"), "wmv2");
  EXPECT_NEAR(std::atof(One(probe, "duration").c_str()), 0.4, 0.08);
}

// The profile's rate control reaches the encoder: quality 100 (q = 2) spends
// far more than a low constant bit rate on the same costly frames.
TEST_F(AsfWriterTest, ProfileRateControlReachesTheEncoder) {
  struct Case {
    const char* file;
    DWORD bitrate;
    DWORD vbrQuality;
  };
  // Index 0 is the constant-rate recording and index 1 the quality-based one.
  long long sizes[2] = {};
  int i = 0;
  // Both cases name the same bit rate, so the quality value is what sets them apart:
  // ConfigureProfile turns VBR on when it is above 0.
  for (const Case& c : {Case{"/cbr.asf", 300000, 0}, Case{"/vbr.asf", 300000, 100}}) {
    AsfRecordGraph g;
    ASSERT_EQ(g.Build(dir + c.file), S_OK);
    ASSERT_EQ(g.ConfigureProfile(360, 288, c.bitrate, c.vbrQuality), S_OK);
    FakeFeed::Instance().noisy = true;
    HRESULT hr = g.Record(25);
    // The feed is one shared object, so the noise is switched off before the assertion; a failed
    // recording would otherwise leave it on for later tests.
    FakeFeed::Instance().noisy = false;
    ASSERT_EQ(hr, S_OK);
    // Adds up the video packets alone, as the sound and the container's overhead would blur the
    // comparison of file sizes.
    std::istringstream packets(qmtest::CommandOutput("ffprobe -v error -select_streams v -show_entries packet=size "
                                                     "-of csv=p=0 " + Quoted("file:" + dir + c.file)));
    for (std::string line; std::getline(packets, line);) sizes[i] += std::atoll(line.c_str());
    ++i;
  }
  // Without this an empty constant-rate recording would let the comparison below pass.
  EXPECT_GT(sizes[0], 0);
  EXPECT_GT(sizes[1], 2 * sizes[0]) << "constant " << sizes[0] << " bytes, quality-based " << sizes[1];
}

TEST_F(AsfWriterTest, FileIsMadeAtPauseAndFinalisedAtStopEachTime) {
  const std::string file = dir + "/again.asf";
  AsfRecordGraph g;
  ASSERT_EQ(g.Build(file), S_OK);
  // Build has given the writer its file name, which by itself must not create anything on disk.
  EXPECT_FALSE(FileExists(file));
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_TRUE(FileExists(file)) << "created at Pause";
  EXPECT_EQ(g.control->Stop(), S_OK);

  // Each run feeds 5 frames, 0.2 s. If the second were added to the first the duration would be
  // near 0.4 s, well outside the tolerance.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(g.Record(5), S_OK);
    auto probe = Probe(file);
    EXPECT_EQ(One(probe, "format_name"), "asf") << "run " << run;
    EXPECT_NEAR(std::atof(One(probe, "duration").c_str()), 0.2, 0.08) << "run " << run << ": made anew";
  }
}

TEST_F(AsfWriterTest, ProtocolLikeNamesAreLocalFiles) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The names must be relative to begin like a protocol, so the test moves into its own directory.
  // The working directory belongs to the whole process and is put back at the end.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_EQ(mkdir("http:", 0755), 0);
  ASSERT_EQ(mkdir("http:/h", 0755), 0);
  struct Case {
    const char* name;
    const char* local;
  };
  for (const Case& c : {Case{"concat:x", "concat:x"}, Case{"http://h/x", "http:/h/x"}}) {
    {
      AsfRecordGraph g;
      ASSERT_EQ(g.Build(c.name), S_OK) << c.name;
      EXPECT_EQ(g.Record(3), S_OK) << c.name;
    }
    // The file under its literal local name proves that the name was not read as a concat or http
    // address.
    EXPECT_TRUE(FileExists(dir + "/" + c.local)) << c.name;
    EXPECT_EQ(One(Probe(dir + "/" + c.local), "format_name"), "asf") << c.name;
  }
  EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(AsfWriterTest, UnwritablePathFailsThePauseOnly) {
  const std::string file = dir + "/missing/x.asf";
  AsfRecordGraph g;
  // The directory is missing, yet Build succeeds because setting the name does not open the file.
  ASSERT_EQ(g.Build(file), S_OK);
  EXPECT_TRUE(FAILED(g.control->Pause()));
  // Starts from a value the check below rejects, so the test passes only if GetState really
  // reports the stopped state.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(g.writer->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(g.control->Stop(), S_OK);

  // The same graph records once the name is usable.
  ComPtr<IFileSinkFilter> sink = g.writer.As<IFileSinkFilter>(IID_IFileSinkFilter);
  // The name is replaced on the same writer with its connections intact, so the failed Pause must
  // not have left it unusable.
  ASSERT_EQ(sink->SetFileName(qmwin::FromUtf8(dir + "/ok.asf").c_str(), nullptr), S_OK);
  EXPECT_EQ(g.Record(3), S_OK);
  EXPECT_EQ(One(Probe(dir + "/ok.asf"), "format_name"), "asf");
}

}  // namespace
}  // namespace qmdshow_test
