// End to end: the filter hands its pictures to the card library itself (not
// the recording stand-in), which owns card 0 of the simulated card; the
// scripted source plays raw YUY2 clips made by ffmpeg at their own times, and
// what the card shows is read from its video playback ring on the manual clock.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "filters/video/PictureOps.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/filters/video/VideoTestUtil.h"

namespace qmfilters_test {
namespace {

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("videoe2e");
  return 0;
}();

constexpr int W = 720;
constexpr int H = 576;
constexpr size_t kPictureBytes = static_cast<size_t>(W) * H * 2;

// A clip of numbered pictures (ffmpeg's testsrc draws the frame number).
std::vector<std::vector<uint8_t>> Clip(int rateNum, int rateDen, int frames) {
  const std::string source = "testsrc=size=720x576:rate=" + std::to_string(rateNum) + "/" + std::to_string(rateDen);
  const std::vector<uint8_t> raw = RunFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                                              std::to_string(frames), "-f", "rawvideo", "-pix_fmt", "yuyv422", "OUT"});
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t at = 0; at + kPictureBytes <= raw.size(); at += kPictureBytes)
    pictures.emplace_back(raw.begin() + at, raw.begin() + at + kPictureBytes);
  return pictures;
}

// What a shown picture is: a source frame, or the blend of frames i - 1 and i.
struct Match {
  int frame = -1;   // the source frame, or the later of the two blended
  bool blend = false;
  int weight = 0;
};

// The weight of the filter's Blend(A, B, w) that gives the shown picture, or
// -1. The weights are tried on bytes where A and B differ (two lines of 64
// gathered from the pictures), the one that fits on the whole picture.
int BlendWeight(const std::vector<uint8_t>& shown, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  constexpr int kProbe = 128;
  alignas(16) uint8_t pa[kProbe] = {}, pb[kProbe] = {}, ps[kProbe] = {}, out[kProbe];
  int n = 0;
  for (size_t j = 0; j < kPictureBytes && n < kProbe; ++j)
    if (a[j] != b[j]) pa[n] = a[j], pb[n] = b[j], ps[n++] = shown[j];
  if (n == 0) return -1;
  for (int w = 0; w <= 255; ++w) {
    qmfilters::Blend(out, pa, pb, w, kProbe / 2, kProbe / 2, kProbe / 4, 2);
    if (std::memcmp(out, ps, static_cast<size_t>(n)) != 0) continue;
    std::vector<uint8_t> blended(kPictureBytes);
    qmfilters::Blend(blended.data(), a.data(), b.data(), w, 2 * W, 2 * W, W, H);
    if (blended == shown) return w;
  }
  return -1;
}

class CardVideoEndToEndTest : public qmdshow_test::DShowTest {
 protected:
  struct Shown {
    qmcard::FrameRecord record;
    Match match;
  };

  // Plays the clip through the filter onto the card and gives every frame the
  // card showed from the stream's first picture on, each matched to the clip.
  std::vector<Shown> PlayOnCard(const std::vector<std::vector<uint8_t>>& clip, REFERENCE_TIME frameTime,
                                bool blends) {
    std::vector<Shown> shown;
    OwnerCard card;
    if (!card.Open()) {
      ADD_FAILURE() << "card 0 opens as its owner";
      return shown;
    }
    EXPECT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(OwnerCard::kCard), 1);
    EXPECT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(OwnerCard::kCard), 1);

    std::map<uint32_t, int> byChecksum;
    for (size_t i = 0; i < clip.size(); ++i)
      byChecksum[qmcard::FrameChecksum(clip[i].data(), kPictureBytes)] = static_cast<int>(i);
    EXPECT_EQ(byChecksum.size(), clip.size()) << "every picture of the clip differs";

    // The clip at its own times, starting two frames from now.
    const REFERENCE_TIME S = card.Now() + 2 * k25;
    std::vector<ScriptItem> script;
    for (size_t i = 0; i < clip.size(); ++i) {
      ScriptItem item = ScriptItem::At(S + static_cast<REFERENCE_TIME>(i) * frameTime,
                                       S + static_cast<REFERENCE_TIME>(i + 1) * frameTime, 0, 0);
      item.payload = clip[i];
      script.push_back(std::move(item));
    }
    CardBench bench({Yuy2Type(W, H, frameTime)});
    EXPECT_EQ(bench.config->SetCardIndex(OwnerCard::kCard), S_OK);
    EXPECT_EQ(bench.config->SetOutputMode(1), S_OK);
    EXPECT_EQ(bench.config->SetSyncMode(0), S_OK);
    EXPECT_EQ(bench.config->SetSourceKind(11), S_OK);
    bench.source->SetScript(std::move(script));
    EXPECT_EQ(bench.Connect(), S_OK);
    EXPECT_EQ(bench.Pause(), S_OK);
    EXPECT_TRUE(bench.WaitPaused());
    EXPECT_EQ(bench.Run(), S_OK);

    // The stream's first picture is stamped one frame after its sample and is
    // shown 16 frames after its stamp, at most one frame later.
    const uint64_t first = static_cast<uint64_t>((S + k25) / 100) + 16 * OwnerCard::kPalTicks;
    const int outputs = static_cast<int>(clip.size() * frameTime / k25);
    bool ended = false;
    for (int step = 0; step < outputs + 40 && !ended; ++step) {
      card.Step();
      for (ShownFrame& f : card.NewlyShown(qmcard::FrameRing::kVideoPlayback)) {
        if (f.record.frameTime < first) continue;
        Shown s{f.record, {}};
        auto exact = byChecksum.find(f.record.checksum);
        if (exact != byChecksum.end() && f.data == clip[exact->second]) {
          s.match.frame = exact->second;
        } else if (blends) {
          // The neighbours of the last picture matched.
          const int from = shown.empty() ? 1 : std::max(1, shown.back().match.frame);
          for (int i = from; i < static_cast<int>(clip.size()) && i <= from + 2 && s.match.frame < 0; ++i) {
            const int w = BlendWeight(f.data, clip[i - 1], clip[i]);
            if (w >= 0) s.match = Match{i, true, w};
          }
        }
        shown.push_back(s);
        if (s.match.frame == static_cast<int>(clip.size()) - 1) ended = true;
      }
    }
    EXPECT_TRUE(ended) << "the clip's last frame is shown";
    EXPECT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 10000)) << "the stream ends";
    bench.Stop();
    if (!shown.empty()) {
      EXPECT_LE(shown.front().record.frameTime, first + OwnerCard::kPalTicks);
    }
    return shown;
  }

  static void ExpectEvery40Ms(const std::vector<Shown>& shown) {
    for (size_t i = 1; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].record.cardTime - shown[i - 1].record.cardTime, OwnerCard::kPalTicks) << "picture " << i;
      EXPECT_EQ(shown[i].record.frameTime - shown[i - 1].record.frameTime, OwnerCard::kPalTicks) << "picture " << i;
    }
  }
};

TEST_F(CardVideoEndToEndTest, At25FpsTheCardShowsEveryFrameByteForByteInOrderEvery40Ms) {
  const auto clip = Clip(25, 1, 50);
  ASSERT_EQ(clip.size(), 50u) << "ffmpeg makes the clip";
  const auto shown = PlayOnCard(clip, k25, false);
  ASSERT_EQ(shown.size(), clip.size());
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].match.frame, static_cast<int>(i)) << "picture " << i;
  ExpectEvery40Ms(shown);
}

TEST_F(CardVideoEndToEndTest, At24FpsTheCardShows25PicturesPer24FramesEachAFrameOrABlendOfNeighbours) {
  const auto clip = Clip(24, 1, 48);
  ASSERT_EQ(clip.size(), 48u) << "ffmpeg makes the clip";
  const auto shown = PlayOnCard(clip, k24, true);
  // 48 frames of 41.7 ms last 50 frames of 40 ms.
  ASSERT_GE(shown.size(), 49u);
  ASSERT_LE(shown.size(), 50u);
  int blends = 0;
  for (size_t p = 0; p < shown.size(); ++p) {
    const Match& m = shown[p].match;
    ASSERT_GE(m.frame, 0) << "picture " << p << " is a frame of the clip or a blend of two neighbours";
    blends += m.blend ? 1 : 0;
    // Picture p lies at p x 40 ms, between frames p x 24 / 25 and the next.
    const double at = static_cast<double>(p) * 24.0 / 25.0;
    EXPECT_GE(m.frame, static_cast<int>(at)) << "picture " << p;
    EXPECT_LE(m.frame, static_cast<int>(at) + 1) << "picture " << p;
    if (p > 0) {
      EXPECT_GE(m.frame, shown[p - 1].match.frame) << "in order";
    }
  }
  EXPECT_GT(blends, static_cast<int>(shown.size()) / 2) << "most pictures lie between two frames";
  ExpectEvery40Ms(shown);
}

}  // namespace
}  // namespace qmfilters_test
