// Continuity: a tone cut into samples of irregular sizes, as decoders deliver
// them, comes out of the frames put end to end as the same input resampled in
// one piece: no pair lost, repeated or shifted at a sample or frame boundary.
#include <cstdlib>
#include <ostream>

#include "tests/filters/audio/AudioTestUtil.h"

namespace qmfilters_test {
namespace {

using AudioRendererContinuityTest = AudioRendererTest;

struct Case {
  uint32_t rate;
  std::vector<int64_t> sizes;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.rate << " Hz in samples of";
  for (int64_t n : c.sizes) *os << ' ' << n;
}

class AudioRendererContinuityByRate : public AudioRendererContinuityTest,
                                      public ::testing::WithParamInterface<Case> {};

TEST_P(AudioRendererContinuityByRate, IrregularSamplesGiveTheOnePieceResampling) {
  const Case c = GetParam();
  const int64_t frames = 3 * static_cast<int64_t>(c.rate) + 777;  // a little over 3 s
  const std::vector<int16_t> pcm = Tone(c.rate, 997, 0, frames);
  const std::vector<int16_t> whole = ResampleWhole(pcm, c.rate);
  const size_t wholePairs = whole.size() / 2;

  AudioBench bench({PcmType(c.rate)});
  auto handed = bench.Play(Cut(pcm, c.rate, c.sizes));
  // Every full frame is handed over; the last partial one stays in the filter.
  ASSERT_EQ(handed.size(), wholePairs / 1920);
  for (size_t j = 0; j < handed.size(); ++j)
    ASSERT_EQ(handed[j].frame.rtTimeStamp, static_cast<REFERENCE_TIME>(j) * 400000) << "frame " << j;
  const std::vector<int16_t> joined = Joined(handed);
  size_t worst = 0, off = 0;
  for (size_t k = 0; k < joined.size(); ++k) {
    const size_t d = static_cast<size_t>(std::abs(joined[k] - whole[k]));
    if (d > 1) ++off;
    worst = std::max(worst, d);
  }
  EXPECT_EQ(off, 0u) << "values off by more than 1 (worst " << worst << ")";
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioRendererContinuityByRate,
                         ::testing::Values(Case{44100, {1152, 1024, 441}}, Case{48000, {1152, 1024, 441}},
                                           Case{32000, {1152, 441, 1024}}, Case{22050, {441, 1152, 1024}},
                                           Case{96000, {1152, 1024, 441}}, Case{44100, {1, 7, 1919, 1921, 3}}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace qmfilters_test
