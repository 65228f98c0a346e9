// Soft telecine: pulldown.mpg holds 48 progressive pictures (2 s at 23.976)
// declared at 29.97 with the 3:2 repeated-field pattern. The decoder expands
// the repeated fields into whole frames: 60 pictures of 29.97 fps on the
// regular grid, where every fourth picture of the film is shown twice.
#include <cstdint>
#include <mutex>

#include "tests/platform/dshow/ff/video/VideoBench.h"

namespace qmdshow_test {
namespace {

// A renderer keeping each picture's time and a hash of its bytes.
class HashRenderer : public CapturingRenderer {
 public:
  struct Picture {
    REFERENCE_TIME start = 0;
    uint64_t hash = 0;
  };
  static HashRenderer* Create() {
    HRESULT hr = S_OK;
    auto* r = new HashRenderer(&hr);
    r->NonDelegatingAddRef();
    return r;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    Picture picture;
    REFERENCE_TIME end = 0;
    sample->GetTime(&picture.start, &end);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (LONG i = 0; p && i < sample->GetActualDataLength(); ++i) h = (h ^ p[i]) * 1099511628211ull;
    picture.hash = h;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pictures.push_back(picture);
    }
    return RecordingRenderer::DoRenderSample(sample);
  }
  std::vector<Picture> Hashes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictures;
  }

 private:
  explicit HashRenderer(HRESULT* phr) : CapturingRenderer(L"Hash Renderer", phr) {}
  std::mutex m_mutex;
  std::vector<Picture> m_pictures;
};

class PulldownRows : public DShowTest, public ::testing::WithParamInterface<CLSID> {};

TEST_P(PulldownRows, RepeatedFieldsGiveRegular2997Frames) {
  {
    VideoBench bench;
    HashRenderer* renderer = HashRenderer::Create();
    ASSERT_EQ(bench.Build("pulldown.mpg", GetParam(), CLSID_MpegVideoDecoder, renderer), S_OK);
    EXPECT_EQ(AvgTime(renderer->Connection()), 333667);
    ASSERT_TRUE(bench.Play());
    std::vector<HashRenderer::Picture> pictures = renderer->Hashes();
    ASSERT_NEAR(static_cast<double>(pictures.size()), 60.0, 1.0);
    const REFERENCE_TIME origin = pictures.front().start;
    EXPECT_GE(origin, 0);
    size_t repeats = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const REFERENCE_TIME grid = origin + static_cast<REFERENCE_TIME>((i * 10000000ull * 1001 + 15000) / 30000);
      EXPECT_NEAR(static_cast<double>(pictures[i].start), static_cast<double>(grid), 1.0) << "picture " << i;
      if (i > 0 && pictures[i].hash == pictures[i - 1].hash) ++repeats;
    }
    // One picture in five repeats its predecessor (4 film pictures -> 5 frames).
    EXPECT_NEAR(static_cast<double>(repeats), pictures.size() / 5.0, 1.0);
  }
}
INSTANTIATE_TEST_SUITE_P(Splitters, PulldownRows, ::testing::Values(CLSID_NorvaneMpegDemux, CLSID_ElecardMpegDemux),
                         [](const auto& info) {
                           return info.param == CLSID_NorvaneMpegDemux ? std::string("Norvane") : std::string("Elecard");
                         });

}  // namespace
}  // namespace qmdshow_test
