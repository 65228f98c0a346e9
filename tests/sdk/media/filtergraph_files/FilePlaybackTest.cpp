// Real files opened by the playback graph and run on card 0 of the simulated
// card, which this program owns through the card library, on the card's
// manual clock: every kind of file delivers YUY2 pictures of its own content
// and 7,680-byte frames of its tone to the card's playback rings until the
// graph reports EC_COMPLETE. And an audio-stream switch of a two-stream VOB
// (ReopenFile) plays the second stream through the renderers of the first
// open.
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/filtergraph_files/FileRows.h"
#include "tests/sdk/media/filtergraph_files/PlaybackCardTest.h"

namespace qmfiles_test {
namespace {

using qmfilters_test::CardClock;
using qmfilters_test::OwnerCard;
using qmfilters_test::ShownFrame;

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("graphfiles");
  return 0;
}();
const ::testing::Environment* const g_clips = ::testing::AddGlobalTestEnvironment(new MadeClips);
const ::testing::Environment* const g_plugins = ::testing::AddGlobalTestEnvironment(new CardPlugins);

constexpr int kW = 720, kH = 576, kBlock = 16;
constexpr int kBlocksX = kW / kBlock, kBlocksY = kH / kBlock;

// The mean luma of each 16 x 16 block of a card picture (YUY2: luma at the
// even bytes). Block means do not depend on how a picture was scaled.
std::vector<double> BlockMeans(const uint8_t* yuy2) {
  std::vector<double> means(kBlocksX * kBlocksY, 0.0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) means[(y / kBlock) * kBlocksX + x / kBlock] += yuy2[(y * kW + x) * 2];
  for (double& m : means) m /= kBlock * kBlock;
  return means;
}

// ffmpeg's pictures of the file stretched over the card frame, as block means.
std::vector<std::vector<double>> ReferencePictures(const std::string& path) {
  char filter[96];
  // The luma plane as it is (no range expansion), then averaged per block.
  std::snprintf(filter, sizeof filter, "scale=%d:%d,format=yuv422p,extractplanes=y,scale=%d:%d:flags=area", kW, kH, kBlocksX,
                kBlocksY);
  const std::vector<uint8_t> raw = qmfilters_test::RunFfmpeg(
      {"-v", "error", "-y", "-i", path, "-map", "0:v:0", "-vf", filter, "-f", "rawvideo", "OUT"});
  std::vector<std::vector<double>> pictures;
  const size_t bytes = kBlocksX * kBlocksY;
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes)
    pictures.emplace_back(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + bytes));
  return pictures;
}

// The correlation of two pictures' block means: near 1 for the same content
// whatever the levels, low for another picture or bytes in another layout.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The RMS level (full scale 1) and the zero crossings per second of the left
// channel of a 48-kHz stereo card sound frame.
struct Tone {
  double rms = 0;
  double crossingsPerSecond = 0;
};
Tone ToneOf(const std::vector<uint8_t>& frame) {
  const auto* s = reinterpret_cast<const int16_t*>(frame.data());
  const size_t samples = frame.size() / 4;
  double sum = 0;
  int crossings = 0;
  for (size_t k = 0; k < samples; ++k) {
    sum += static_cast<double>(s[2 * k]) * s[2 * k];
    if (k > 0 && (s[2 * k] >= 0) != (s[2 * (k - 1)] >= 0)) ++crossings;
  }
  Tone t;
  t.rms = samples ? std::sqrt(sum / static_cast<double>(samples)) / 32768.0 : 0;
  t.crossingsPerSecond = samples ? crossings * 48000.0 / static_cast<double>(samples) : 0;
  return t;
}

struct Played {
  bool complete = false;
  std::vector<ShownFrame> pictures;
  std::vector<ShownFrame> sound;
};

// Runs the opened graph on the card from two frames ahead until EC_COMPLETE
// and until the card has shown what was handed over before it, as the
// playback control will: from the start, pictures stamped from the start
// reference, both renderers given it. The card audio renderer
// schedules its samples on the graph clock: without the media-file player's
// media time base on the card, stamps handed over on arrival would fall far
// behind the card's slots. A graph without the card video renderer has no
// card clock; it gets a manual clock that moves with the card's.
Played RunOnCard(OwnerCard& card, CardClock& cardClock, CFilterGraph& graph, int maxFrames) {
  Played out;
  const REFERENCE_TIME startReference = cardClock.Now() + 2 * 400000;
  qmdshow_test::ManualClock* clock = nullptr;
  if (!graph.m_pVideoRenderer) {
    clock = qmdshow_test::ManualClock::Create(cardClock.Now());
    IMediaFilter* mf = nullptr;
    if (SUCCEEDED(graph.GetGraph()->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf)))) {
      EXPECT_EQ(mf->SetSyncSource(clock->Clock()), S_OK);
      mf->Release();
    }
  }
  if (graph.m_pVideoConfig) {
    graph.m_pVideoConfig->SetTimestampMode(2);
    graph.m_pVideoConfig->SetStartTime(startReference);
  }
  if (graph.m_pAudioConfig) {
    graph.m_pAudioConfig->SetSyncMode(CFilterGraph::kOutputToComputer);
    graph.m_pAudioConfig->SetStartTime(startReference);
  }
  IMediaControl* control = nullptr;
  if (FAILED(graph.GetGraph()->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) return out;
  IMediaEventEx* events = graph.GetEventInterface();
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);  // an earlier run's
  EXPECT_EQ(graph.SeekToTime(0), 1) << "from the start, also after an earlier run";
  EXPECT_TRUE(SUCCEEDED(control->Run()));
  int after = 0;
  for (int step = 0; step < maxFrames && after < 12; ++step) {
    cardClock.Step();
    if (clock) clock->Advance(400000);
    for (ShownFrame& f : card.NewlyShown(qmcard::FrameRing::kVideoPlayback)) out.pictures.push_back(std::move(f));
    for (ShownFrame& f : card.NewlyShown(qmcard::FrameRing::kAudioPlayback)) out.sound.push_back(std::move(f));
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_COMPLETE) out.complete = true;
      events->FreeEventParams(code, p1, p2);
    }
    if (out.complete) ++after;
  }
  EXPECT_EQ(control->Stop(), S_OK);
  control->Release();
  if (clock) {
    IMediaFilter* mf = nullptr;
    if (SUCCEEDED(graph.GetGraph()->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf)))) {
      mf->SetSyncSource(nullptr);
      mf->Release();
    }
    clock->Release();
  }
  return out;
}

// The loud frames of a run, and whether each is a whole card sound frame.
std::vector<Tone> LoudFrames(const Played& run) {
  std::vector<Tone> loud;
  for (const ShownFrame& f : run.sound) {
    EXPECT_EQ(f.data.size(), qmcard::kAudioFrameBytes);
    const Tone t = ToneOf(f.data);
    if (t.rms > 0.01) loud.push_back(t);
  }
  return loud;
}

class CardTest : public PlaybackCardTest {};

// One file on the card: its pictures, each near one of ffmpeg's, and its
// tone in whole card sound frames, until the run completes.
void PlaysOnTheCard(OwnerCard& card, CardClock& clock, const FileRow& row) {
  SCOPED_TRACE(row.file);
  const std::string path = PathOf(row);
  const Probe probe = ProbeFile(path);
  const int frames = static_cast<int>(std::lround(probe.seconds * 25));
  ASSERT_GT(frames, 0);
  const bool video = row.sourceKind != kNoVideoRenderer;
  std::vector<std::vector<double>> reference;
  if (video) {
    reference = ReferencePictures(path);
    ASSERT_FALSE(reference.empty()) << "ffmpeg decodes " << path;
  }

  Played run;
  {
    CFilterGraph graph(0, 0);
    ASSERT_EQ(graph.Initialize(OwnerCard::kCard, 0, nullptr), 1);
    ASSERT_EQ(graph.OpenFile(Wide(path).c_str()), 1);
    run = RunOnCard(card, clock, graph, frames + 100);
  }
  EXPECT_TRUE(run.complete) << "the run reaches EC_COMPLETE";

  if (video) {
    // The pre-roll picture the card holds before the stream starts is not
    // among the file's.
    std::set<uint32_t> distinct;
    int matched = 0;
    double worst = 1;
    for (const ShownFrame& f : run.pictures) {
      ASSERT_EQ(f.data.size(), qmcard::kVideoFrameBytes);
      if (!distinct.insert(f.record.checksum).second) continue;
      const std::vector<double> means = BlockMeans(f.data.data());
      double best = -1;
      for (const auto& r : reference) best = std::max(best, Correlation(means, r));
      if (best > 0.97) ++matched;
      else worst = std::min(worst, best);
    }
    EXPECT_GE(matched, frames * 8 / 10) << distinct.size() << " distinct pictures shown, " << matched
                                        << " of the file; lowest correlation " << worst;
  }
  const std::vector<Tone> loud = LoudFrames(run);
  EXPECT_GE(static_cast<int>(loud.size()), frames * 4 / 10) << run.sound.size() << " sound frames";
}

// The rows in groups of one kind, one program run (and one card opening) each.
struct RowGroup {
  const char* name;
  std::vector<FileRow> rows;
};
void PrintTo(const RowGroup& g, std::ostream* os) { *os << g.name; }
std::vector<RowGroup> Groups() {
  auto extension = [](const FileRow& r) {
    std::string e = std::strrchr(r.file, '.') + 1;
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
  };
  const std::set<std::string> mpeg = {"mpg", "dat", "mpeg", "vob", "m2v", "mpv"};
  const std::set<std::string> streams = {"ts", "m2ts", "mp4", "mkv"};
  const std::set<std::string> audio = {"mp3", "mpa", "wav", "wma"};
  std::vector<RowGroup> groups = {{"Mpeg", {}}, {"StreamsMp4Mkv", {}}, {"Containers", {}}, {"AudioFiles", {}}};
  for (const FileRow& r : Rows()) {
    const std::string e = extension(r);
    const int g = mpeg.count(e) ? 0 : streams.count(e) ? 1 : audio.count(e) ? 3 : 2;
    groups[g].rows.push_back(r);
  }
  return groups;
}

class FilePlaybackTest : public CardTest, public ::testing::WithParamInterface<RowGroup> {};

TEST_P(FilePlaybackTest, DeliversPicturesAndSoundToTheCardUntilComplete) {
  ASSERT_FALSE(GetParam().rows.empty());
  for (const FileRow& row : GetParam().rows) PlaysOnTheCard(*card_, *clock_, row);
}

INSTANTIATE_TEST_SUITE_P(Files, FilePlaybackTest, ::testing::ValuesIn(Groups()),
                         [](const ::testing::TestParamInfo<RowGroup>& info) { return std::string(info.param.name); });

// The audio-stream switch: the VOB's two streams (AC-3 at 1 kHz, then MPEG
// audio at 500 Hz, in identifier order) through the same renderers.
TEST_F(CardTest, ReopenFileSwitchesToTheSecondAudioStreamOfAVob) {
  const std::string path = Media("dvd.vob");
  CFilterGraph graph(0, 0);
  ASSERT_EQ(graph.Initialize(OwnerCard::kCard, 0, nullptr), 1);
  ASSERT_EQ(graph.OpenFile(Wide(path).c_str()), 1);
  ASSERT_EQ(graph.m_nAudioCount, 2);
  IBaseFilter* const videoRenderer = graph.m_pVideoRenderer;
  IBaseFilter* const audioRenderer = graph.m_pAudioRenderer;
  ICardVideoRendererConfig* const videoConfig = graph.m_pVideoConfig;
  ICardAudioRendererConfig* const audioConfig = graph.m_pAudioConfig;
  ASSERT_TRUE(videoRenderer && audioRenderer && videoConfig && audioConfig);
  GraphFileInformation before{};
  ASSERT_EQ(graph.GetFileInformation(&before), 1);

  auto frequencies = [](const Played& run) {
    std::vector<double> f;
    for (const Tone& t : LoudFrames(run)) f.push_back(t.crossingsPerSecond / 2);
    return f;
  };
  const Played first = RunOnCard(*card_, *clock_, graph, 250);
  EXPECT_TRUE(first.complete);
  const std::vector<double> f1 = frequencies(first);
  ASSERT_GE(f1.size(), 40u);
  EXPECT_NEAR(f1[f1.size() / 2], 1000, 50) << "stream 0: the AC-3 tone";

  graph.m_nAudioIndex = 1;
  ASSERT_EQ(graph.ReopenFile(Wide(path).c_str()), 1);
  EXPECT_EQ(graph.m_pVideoRenderer, videoRenderer) << "the renderers stay";
  EXPECT_EQ(graph.m_pAudioRenderer, audioRenderer);
  EXPECT_EQ(graph.m_pVideoConfig, videoConfig);
  EXPECT_EQ(graph.m_pAudioConfig, audioConfig);
  ASSERT_EQ(graph.m_nAudioCount, 2);
  // The second audio pin feeds the decoder; the first is free.
  IPin* peer = nullptr;
  EXPECT_EQ(graph.m_apAudioPins[0]->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(graph.m_apAudioPins[1]->ConnectedTo(&peer), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(peer->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, graph.m_pAudioDecoder);
  if (info.pFilter) info.pFilter->Release();
  peer->Release();
  GraphFileInformation after{};
  ASSERT_EQ(graph.GetFileInformation(&after), 1);
  // The record stays but for the audio code, which the audio branch writes
  // for the stream it now connects (MPEG audio of an MPEG-2 program stream).
  EXPECT_EQ(before.nAudioKind, 100);
  EXPECT_EQ(after.nAudioKind, 121);
  EXPECT_EQ(after.nAudioCount, before.nAudioCount);
  EXPECT_EQ(after.nMediaKind, before.nMediaKind);
  EXPECT_EQ(after.dwGraphFlags, before.dwGraphFlags);
  EXPECT_EQ(after.nWidth, before.nWidth);
  EXPECT_EQ(after.nSeconds, before.nSeconds);

  const Played second = RunOnCard(*card_, *clock_, graph, 250);
  EXPECT_TRUE(second.complete);
  const std::vector<double> f2 = frequencies(second);
  ASSERT_GE(f2.size(), 40u);
  EXPECT_NEAR(f2[f2.size() / 2], 500, 30) << "stream 1: the MPEG audio tone, on the same card and target";
  EXPECT_GE(second.pictures.size(), 90u);
}

}  // namespace
}  // namespace qmfiles_test
