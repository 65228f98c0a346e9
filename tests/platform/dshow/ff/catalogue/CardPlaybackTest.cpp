// The playback catalogue with the card renderer plug-ins, registered with
// qm_regsvr in a temporary store and created by CLSID as the system does: the
// MPEG builder's steps on the real file source, splitter and decoders into
// both card renderers, on card 0 of the simulated card owned by this program,
// with the card clock chosen as graph clock. What the card shows and plays is
// read from its playback rings on the manual clock and compared with ffmpeg's
// own decoding of the file. And on a card opened without hardware, output mode
// 4096 plays on the system audio renderer.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "filters/audio/CardAudioRendererConfig.h"
#include "filters/video/CardVideoRendererConfig.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/filters/common/PluginTestUtil.h"
#include "tests/platform/dshow/ff/catalogue/BuilderReplica.h"

namespace qmdshow_test {
namespace {

using qmfilters_test::OwnerCard;
using qmfilters_test::ShownFrame;

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("catalogue");
  return 0;
}();

constexpr CLSID kCardVideoRenderer = MakeGuid("{175BADD4-7C86-43C7-98B1-6F1EA03BCD14}");
constexpr CLSID kCardAudioRenderer = MakeGuid("{2686972A-DC7E-4B35-8A8B-BE89CA0239DC}");
constexpr int W = 720;
constexpr int H = 576;
constexpr size_t kPictureBytes = static_cast<size_t>(W) * H * 2;
constexpr size_t kLumaStep = 8;  // every fourth luma byte of the YUY2 picture

// The luma of a YUY2 picture, subsampled.
std::vector<uint8_t> Luma(const uint8_t* yuy2) {
  std::vector<uint8_t> y;
  y.reserve(kPictureBytes / kLumaStep);
  for (size_t i = 0; i < kPictureBytes; i += kLumaStep) y.push_back(yuy2[i]);
  return y;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return a.empty() ? 1e9 : sum / static_cast<double>(a.size());
}

// ffmpeg's own pictures of the file, as the card would show them.
std::vector<std::vector<uint8_t>> ReferencePictures(const std::string& file) {
  const std::vector<uint8_t> raw = qmfilters_test::RunFfmpeg(
      {"-v", "error", "-y", "-i", Media(file), "-f", "rawvideo", "-pix_fmt", "yuyv422", "OUT"});
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t at = 0; at + kPictureBytes <= raw.size(); at += kPictureBytes) pictures.push_back(Luma(raw.data() + at));
  return pictures;
}

// Both plug-ins in a temporary store for the whole program.
class CardPlugins : public ::testing::Environment {
 public:
  void SetUp() override {
    registry_ = std::make_unique<qmfilters_test::TemporaryRegistry>();
    ASSERT_EQ(qmfilters_test::RunRegSvr(QM_REGSVR, std::string("'") + QM_VIDEO_PLUGIN + "'"), 0);
    ASSERT_EQ(qmfilters_test::RunRegSvr(QM_REGSVR, std::string("'") + QM_AUDIO_PLUGIN + "'"), 0);
  }
  void TearDown() override {
    EXPECT_EQ(qmfilters_test::RunRegSvr(QM_REGSVR, std::string("-u '") + QM_VIDEO_PLUGIN + "'"), 0);
    EXPECT_EQ(qmfilters_test::RunRegSvr(QM_REGSVR, std::string("-u '") + QM_AUDIO_PLUGIN + "'"), 0);
    registry_.reset();
  }

 private:
  std::unique_ptr<qmfilters_test::TemporaryRegistry> registry_;
};
const ::testing::Environment* const g_plugins = ::testing::AddGlobalTestEnvironment(new CardPlugins);

// The card renderers as the file opening and the audio branch configure them.
ComPtr<IBaseFilter> CardVideoRenderer(int card, int outputMode) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(kCardVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.outVoid()), S_OK);
  if (!f) return f;
  ComPtr<ICardVideoRendererConfig> config = f.As<ICardVideoRendererConfig>(IID_ICardVideoRendererConfig);
  EXPECT_TRUE(config);
  if (!config) return ComPtr<IBaseFilter>();
  config->SetSyncMode(outputMode);
  config->SetCardIndex(card);
  config->SetRenderTarget(0);
  config->SetOutputMode(1);
  config->SetRenderSuspended(0);
  config->SetSourceKind(11);
  return f;
}
ComPtr<IBaseFilter> CardAudioRenderer() {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(kCardAudioRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.outVoid()), S_OK);
  return f;
}
void ConfigureCardAudio(IBaseFilter* f, int card, int outputMode) {
  ComPtr<ICardAudioRendererConfig> config;
  ASSERT_EQ(f->QueryInterface(IID_ICardAudioRendererConfig, config.outVoid()), S_OK);
  config->SetSyncMode(outputMode);
  config->SetCardIndex(card);
  config->SetRenderTarget(0);
  config->SetLevel(255);
  config->SetOutputMode(1);
}

// The graph clock's object is the card video renderer.
bool ClockIsTheRenderers(IGraphBuilder* graph, IBaseFilter* renderer) {
  ComPtr<IReferenceClock> clock;
  ComPtr<IMediaFilter> mf;
  if (FAILED(graph->QueryInterface(IID_IMediaFilter, mf.outVoid())) || FAILED(mf->GetSyncSource(clock.out())) ||
      !clock)
    return false;
  ComPtr<IUnknown> a, b;
  clock->QueryInterface(IID_IUnknown, a.outVoid());
  ComPtr<IReferenceClock> own;
  if (FAILED(renderer->QueryInterface(IID_IReferenceClock, own.outVoid()))) return false;
  own->QueryInterface(IID_IUnknown, b.outVoid());
  return a.get() == b.get();
}

struct FileRow {
  const char* file;
  int pictures;         // in the file
  bool everyFrameOnce;  // 25 fps: one card frame per picture
};
void PrintTo(const FileRow& row, std::ostream* os) { *os << row.file; }

class CardPlaybackTest : public DShowTest, public ::testing::WithParamInterface<FileRow> {};

TEST_P(CardPlaybackTest, PlaysThroughTheRealFiltersIntoBothCardRenderersOnTheCardClock) {
  const FileRow& row = GetParam();
  const std::vector<std::vector<uint8_t>> reference = ReferencePictures(row.file);
  ASSERT_EQ(static_cast<int>(reference.size()), row.pictures) << "ffmpeg decodes the file";

  OwnerCard card;
  ASSERT_TRUE(card.Open()) << "card 0 opens as its owner";
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(OwnerCard::kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(OwnerCard::kCard), 1);

  std::vector<ShownFrame> pictures, sound;
  {
    BuilderReplica r;
    r.makeCardAudioRenderer = [] { return CardAudioRenderer(); };
    // The engine's media time base comes with the media-file player's
    // MediaPlay, which this replica does not have: the audio renderer's media
    // time stamps would stand 10 s late on the card, so it schedules its
    // samples on the graph clock (the card clock) instead of handing them
    // over on arrival.
    r.configureCardAudioRenderer = [](IBaseFilter* f) { ConfigureCardAudio(f, OwnerCard::kCard, 4096); };
    ComPtr<IBaseFilter> video = CardVideoRenderer(OwnerCard::kCard, 0);
    ASSERT_TRUE(video);
    ASSERT_EQ(r.AddVideoRenderer(video), S_OK);
    ASSERT_EQ(r.AddFileSource(Media(row.file)), S_OK);
    ASSERT_TRUE(r.BuildMpegGraph(Media(row.file), 2));
    EXPECT_EQ(BuilderReplica::ClassOf(r.videoDecoder.get()), cls::Mpeg420Decoder);
    EXPECT_EQ(BuilderReplica::ClassOf(r.audioDecoder.get()), cls::ElecardAudio);
    EXPECT_EQ(BuilderReplica::ClassOf(r.audioRenderer.get()), kCardAudioRenderer);
    EXPECT_EQ(BuilderReplica::Upstream(video.get()).get(), r.videoDecoder.get());
    EXPECT_EQ(BuilderReplica::Upstream(r.audioRenderer.get()).get(), r.audioDecoder.get());

    // The playback control's Run: the start reference (card time, two frames
    // ahead) to both renderers, pictures stamped from it.
    const REFERENCE_TIME startReference = card.Now() + 2 * 400000;
    ComPtr<ICardVideoRendererConfig> videoConfig = video.As<ICardVideoRendererConfig>(IID_ICardVideoRendererConfig);
    ComPtr<ICardAudioRendererConfig> audioConfig =
        r.audioRenderer.As<ICardAudioRendererConfig>(IID_ICardAudioRendererConfig);
    ASSERT_TRUE(videoConfig && audioConfig);
    EXPECT_EQ(videoConfig->SetTimestampMode(2), S_OK);
    EXPECT_EQ(videoConfig->SetStartTime(startReference), S_OK);
    EXPECT_EQ(audioConfig->SetStartTime(startReference), S_OK);
    ComPtr<IMediaControl> control = r.graph.As<IMediaControl>(IID_IMediaControl);
    ComPtr<IMediaEvent> events = r.graph.As<IMediaEvent>(IID_IMediaEvent);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(ClockIsTheRenderers(r.graph.get(), video.get())) << "the card clock is the graph clock";

    // Frame by frame until the stream has ended and the card is past it.
    bool complete = false;
    int after = 0;
    for (int step = 0; step < row.pictures + 120 && after < 24; ++step) {
      card.Step();
      for (ShownFrame& f : card.NewlyShown(qmcard::FrameRing::kVideoPlayback)) pictures.push_back(std::move(f));
      for (ShownFrame& f : card.NewlyShown(qmcard::FrameRing::kAudioPlayback)) sound.push_back(std::move(f));
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_COMPLETE) complete = true;
        events->FreeEventParams(code, p1, p2);
      }
      if (complete) ++after;
    }
    EXPECT_TRUE(complete) << "the run reaches EC_COMPLETE";
    EXPECT_EQ(control->Stop(), S_OK);
  }

  // The stream's pictures among the frames shown: each the nearest of ffmpeg's.
  std::vector<int> matched;
  std::vector<uint64_t> times;
  for (const ShownFrame& f : pictures) {
    if (f.data.size() < kPictureBytes) continue;
    const std::vector<uint8_t> y = Luma(f.data.data());
    int best = -1;
    double bestDiff = 1e9;
    for (size_t i = 0; i < reference.size(); ++i) {
      double d = MeanDifference(y, reference[i]);
      if (d < bestDiff) bestDiff = d, best = static_cast<int>(i);
    }
    if (bestDiff < 4.0) {
      matched.push_back(best);
      times.push_back(f.record.frameTime);
    }
  }
  ASSERT_GE(static_cast<int>(matched.size()), row.pictures - 2) << "the clip's pictures were shown";
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_EQ(times[i] - times[i - 1], OwnerCard::kPalTicks) << "card frame " << i;
  // The card holds the pre-roll picture until the stream starts and the last
  // one after it ends; in between, the clip.
  size_t first = 0, last = matched.size() - 1;
  while (first + 1 < matched.size() && matched[first + 1] == matched[first]) ++first;
  while (last > first && matched[last - 1] == matched[last]) --last;
  for (size_t i = first + 1; i <= last; ++i) {
    if (row.everyFrameOnce) {
      EXPECT_EQ(matched[i], matched[i - 1] + 1) << "picture " << i << ": each frame once, in order";
    } else {
      EXPECT_GE(matched[i], matched[i - 1]) << "picture " << i << ": in order";
      EXPECT_LE(matched[i], matched[i - 1] + 2) << "picture " << i;
    }
  }
  EXPECT_EQ(matched[first], 0) << "from the first picture";
  EXPECT_EQ(matched[last], row.pictures - 1) << "to the last";
  EXPECT_GE(static_cast<int>(last - first + 1), row.pictures) << "no picture lost";

  // The sound reached the audio slots: frames of the file's tone. Without the
  // media time base the card plays a frame only in the slot its stamp falls
  // in, so the frames handed over between two slots' due times are dropped
  // and not all 50 are heard.
  int loud = 0;
  for (const ShownFrame& f : sound) {
    if (f.data.size() != qmcard::kAudioFrameBytes) continue;
    const auto* s = reinterpret_cast<const int16_t*>(f.data.data());
    double sum = 0;
    for (size_t k = 0; k < f.data.size() / 2; ++k) sum += static_cast<double>(s[k]) * s[k];
    const double rms = std::sqrt(sum / static_cast<double>(f.data.size() / 2)) / 32768.0;
    if (rms > 0.01) {
      ++loud;
      // The first frame is the file's first: it opens with the MPEG audio
      // decoder's delay, a few hundred samples of silence.
      if (loud == 1)
        EXPECT_LE(rms, 0.0625 + 0.006) << "the first frame of the tone";
      else
        EXPECT_NEAR(rms, 0.0625, 0.006) << "the tone's level";
    }
  }
  EXPECT_GE(loud, row.pictures / 2) << "frames of sound played";
  EXPECT_LE(loud, 52);
}

INSTANTIATE_TEST_SUITE_P(Files, CardPlaybackTest,
                         ::testing::Values(FileRow{"ps2.mpg", 50, true}, FileRow{"film.mpg", 48, false}));

// Output mode 4096 on a card opened without hardware: the builder takes the
// system audio renderer, and the file plays in its duration on the graph clock.
TEST_F(DShowTest, OutputMode4096PlaysOnTheSystemRendererInTheFilesDuration) {
  constexpr int kCard = 3;
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT | QM4400RUZPLAY_OPEN_NO_HARDWARE, kCard),
            1);
  {
    BuilderReplica r;
    r.outputMode = 4096;
    ComPtr<IBaseFilter> video = CardVideoRenderer(kCard, 4096);
    ASSERT_TRUE(video);
    ASSERT_EQ(r.AddVideoRenderer(video), S_OK);
    ASSERT_EQ(r.AddFileSource(Media("ps2.mpg")), S_OK);
    ASSERT_TRUE(r.BuildMpegGraph(Media("ps2.mpg"), 2));
    EXPECT_EQ(BuilderReplica::ClassOf(r.audioRenderer.get()), cls::SystemAudioRenderer);
    EXPECT_EQ(BuilderReplica::Upstream(r.audioRenderer.get()).get(), r.audioDecoder.get());

    ComPtr<IMediaControl> control = r.graph.As<IMediaControl>(IID_IMediaControl);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(r.graph.As<IMediaFilter>(IID_IMediaFilter)->GetSyncSource(clock.out()), S_OK);
    ASSERT_TRUE(clock);
    REFERENCE_TIME t0 = 0, t1 = 0;
    clock->GetTime(&t0);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(r.graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    clock->GetTime(&t1);
    EXPECT_NEAR((t1 - t0) / 1e7, 2.0, 0.2) << "played in the file's duration";
    EXPECT_EQ(control->Stop(), S_OK);
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
}

}  // namespace
}  // namespace qmdshow_test
