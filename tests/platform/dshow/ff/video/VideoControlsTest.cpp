// The MPEG video decoder's picture interface: the slots the builders call, the
// stored options, the ranges of the playback control, and what the controls
// do to a flat frame (flat.mpg).
#include <cmath>

#include "tests/platform/dshow/ff/video/VideoBench.h"

namespace qmdshow_test {
namespace {

using qmdshow::ff::IFfVideoDecoderState;
using qmdshow::ff::IID_IFfVideoDecoderState;
using qmdshow::ff::PictureControls;

ComPtr<IBaseFilter> NewDecoder(REFCLSID clsid) {
  ComPtr<IBaseFilter> decoder;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid()), S_OK);
  return decoder;
}

TEST_F(DShowTest, PictureInterfaceAnswersTheBuildersCalls) {
  ComPtr<IBaseFilter> decoder = NewDecoder(CLSID_MpegVideoDecoder);
  ComPtr<IMpegDecoderConfig> config = decoder.As<IMpegDecoderConfig>(IID_IMpegDecoderConfig);
  ASSERT_TRUE(config);
  // The builders' sequence right after creating the decoder.
  EXPECT_EQ(config->SetBrightness(0.0f), S_OK);
  EXPECT_EQ(config->SetContrast(1.0f), S_OK);
  EXPECT_EQ(config->SetHue(0.0f), S_OK);
  EXPECT_EQ(config->SetSaturation(1.0f), S_OK);
  EXPECT_EQ(config->SetOption13(1), S_OK);
  EXPECT_EQ(config->SetOption15(1), S_OK);
  EXPECT_EQ(config->SetOption17(1), S_OK);
  EXPECT_EQ(config->SetOutputEnable(1), S_OK);
  EXPECT_EQ(config->SetOutputEnable(0), S_OK);
  // Reserved slots.
  EXPECT_EQ(config->Reserved4(), E_NOTIMPL);
  EXPECT_EQ(config->Reserved9(), E_NOTIMPL);
  EXPECT_EQ(config->Reserved12(), E_NOTIMPL);
  EXPECT_EQ(config->Reserved14(), E_NOTIMPL);
  EXPECT_EQ(config->Reserved16(), E_NOTIMPL);
  // The options are stored.
  EXPECT_EQ(config->SetOption13(7), S_OK);
  EXPECT_EQ(config->SetOption15(-3), S_OK);
  ComPtr<IFfVideoDecoderState> state = decoder.As<IFfVideoDecoderState>(IID_IFfVideoDecoderState);
  ASSERT_TRUE(state);
  int32_t o13 = 0, o15 = 0, o17 = 0;
  ASSERT_EQ(state->GetOptions(&o13, &o15, &o17), S_OK);
  EXPECT_EQ(o13, 7);
  EXPECT_EQ(o15, -3);
  EXPECT_EQ(o17, 1);
  // Only the 4:2:0 MPEG decoder has the interface.
  for (const CLSID& other : {CLSID_MpegVideoDecoder422, CLSID_H264Decoder, CLSID_AviDecompressor}) {
    ComPtr<IBaseFilter> d = NewDecoder(other);
    IMpegDecoderConfig* none = nullptr;
    EXPECT_EQ(d->QueryInterface(IID_IMpegDecoderConfig, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  }
}

// The playback control's ranges: the values it can produce are taken, others refused and not kept.
struct RangeRow {
  int control;  // 0 brightness, 1 contrast, 2 hue, 3 saturation
  float value;
  bool taken;
};
const RangeRow kRanges[] = {
    {0, -255.0f, true}, {0, 253.0078125f, true}, {0, 255.0f, true},  {0, 255.5f, false}, {0, -256.0f, false},
    {1, 0.0f, true},    {1, 10.0f, true},        {1, -0.01f, false}, {1, 10.5f, false},  {2, -180.0f, true},
    {2, 178.59375f, true}, {2, 180.5f, false},   {3, 0.0f, true},    {3, 10.0f, true},   {3, 11.0f, false},
    {0, NAN, false},    {3, INFINITY, false},
};

TEST_F(DShowTest, PictureControlRanges) {
  ComPtr<IBaseFilter> decoder = NewDecoder(CLSID_MpegVideoDecoder);
  ComPtr<IMpegDecoderConfig> config = decoder.As<IMpegDecoderConfig>(IID_IMpegDecoderConfig);
  ComPtr<IFfVideoDecoderState> state = decoder.As<IFfVideoDecoderState>(IID_IFfVideoDecoderState);
  ASSERT_TRUE(config && state);
  for (const RangeRow& row : kRanges) {
    PictureControls before{};
    state->GetPictureControls(&before);
    HRESULT hr = row.control == 0   ? config->SetBrightness(row.value)
                 : row.control == 1 ? config->SetContrast(row.value)
                 : row.control == 2 ? config->SetHue(row.value)
                                    : config->SetSaturation(row.value);
    PictureControls after{};
    state->GetPictureControls(&after);
    const float* field[] = {&after.brightness, &after.contrast, &after.hue, &after.saturation};
    const float* old[] = {&before.brightness, &before.contrast, &before.hue, &before.saturation};
    if (row.taken) {
      EXPECT_EQ(hr, S_OK) << row.control << " " << row.value;
      EXPECT_EQ(*field[row.control], row.value);
    } else {
      EXPECT_EQ(hr, E_INVALIDARG) << row.control << " " << row.value;
      EXPECT_EQ(std::memcmp(field[row.control], old[row.control], sizeof(float)), 0);
    }
  }
}

// The first picture of flat.mpg with the given controls (none: the defaults).
std::vector<uint8_t> FlatPicture(const PictureControls* controls) {
  VideoBench bench;
  EXPECT_EQ(bench.Open("flat.mpg", CLSID_NorvaneMpegDemux), S_OK);
  EXPECT_EQ(bench.AddDecoder(CLSID_MpegVideoDecoder), S_OK);
  if (controls) {
    ComPtr<IMpegDecoderConfig> config = bench.decoder.As<IMpegDecoderConfig>(IID_IMpegDecoderConfig);
    EXPECT_EQ(config->SetBrightness(controls->brightness), S_OK);
    EXPECT_EQ(config->SetContrast(controls->contrast), S_OK);
    EXPECT_EQ(config->SetHue(controls->hue), S_OK);
    EXPECT_EQ(config->SetSaturation(controls->saturation), S_OK);
  }
  EXPECT_EQ(bench.ConnectDecoder(), S_OK);
  EXPECT_EQ(bench.ConnectCapture(), S_OK);
  EXPECT_TRUE(bench.Play());
  std::vector<std::vector<uint8_t>> pictures = bench.capture->Pictures();
  return pictures.empty() ? std::vector<uint8_t>{} : pictures.front();
}

TEST_F(DShowTest, NeutralPictureControlsLeaveThePictureUnchanged) {
  std::vector<uint8_t> plain = FlatPicture(nullptr);
  ASSERT_EQ(plain.size(), 352u * 288 * 2);
  PictureControls neutral;  // 0, 1, 0, 1: what the builders set
  EXPECT_EQ(FlatPicture(&neutral), plain);
}

// The playback control's extreme levels (0 and 255) and one in between, on a
// flat frame: Y' = clamp(16 + (Y - 16) x contrast + brightness x 219 / 255),
// chroma rotated by the hue and scaled by the saturation around 128.
struct ExtremeRow {
  const char* name;
  PictureControls controls;
};
void PrintTo(const ExtremeRow& row, std::ostream* os) { *os << row.name; }
const ExtremeRow kExtremes[] = {
    {"brightness 0", {-255.0f, 1.0f, 0.0f, 1.0f}},     {"brightness 255", {253.0078125f, 1.0f, 0.0f, 1.0f}},
    {"contrast 0", {0.0f, 0.0f, 0.0f, 1.0f}},          {"contrast 255", {0.0f, 10.0f, 0.0f, 1.0f}},
    {"contrast 64", {0.0f, 0.5f, 0.0f, 1.0f}},         {"hue 0", {0.0f, 1.0f, -180.0f, 1.0f}},
    {"hue 255", {0.0f, 1.0f, 178.59375f, 1.0f}},       {"hue 192", {0.0f, 1.0f, 90.0f, 1.0f}},
    {"saturation 0", {0.0f, 1.0f, 0.0f, 0.0f}},        {"saturation 255", {0.0f, 1.0f, 0.0f, 10.0f}},
    {"all at 255", {253.0078125f, 10.0f, 178.59375f, 10.0f}},
};

class PictureControlExtremes : public DShowTest, public ::testing::WithParamInterface<ExtremeRow> {};

int Clamp(double v, int lo, int hi) { return static_cast<int>(std::lrint(std::min<double>(std::max<double>(v, lo), hi))); }

TEST_P(PictureControlExtremes, FormulasOnAFlatFrame) {
  const PictureControls& c = GetParam().controls;
  std::vector<uint8_t> plain = FlatPicture(nullptr);
  std::vector<uint8_t> changed = FlatPicture(&c);
  ASSERT_EQ(plain.size(), 352u * 288 * 2);
  ASSERT_EQ(changed.size(), plain.size());
  // Every pixel pair, against the formulas applied to the neutral picture.
  const double angle = c.hue * M_PI / 180.0;
  int worst = 0;
  for (size_t i = 0; i + 3 < plain.size(); i += 4) {
    const int y0 = plain[i], u = plain[i + 1], y1 = plain[i + 2], v = plain[i + 3];
    auto luma = [&](int y) { return Clamp(16 + (y - 16) * c.contrast + c.brightness * 219.0 / 255.0, 16, 235); };
    const double du = u - 128.0, dv = v - 128.0;
    const int eu = Clamp(128 + c.saturation * (du * std::cos(angle) - dv * std::sin(angle)), 16, 240);
    const int ev = Clamp(128 + c.saturation * (du * std::sin(angle) + dv * std::cos(angle)), 16, 240);
    const int want[4] = {luma(y0), eu, luma(y1), ev};
    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(changed[i + k] - want[k]));
  }
  EXPECT_LE(worst, 1);
  // The frame is flat: its centre shows the intended values.
  const size_t centre = (144 * 352 + 176) * 2;
  EXPECT_NEAR(plain[centre], plain[centre + 2], 2);
}

INSTANTIATE_TEST_SUITE_P(Levels, PictureControlExtremes, ::testing::ValuesIn(kExtremes));

}  // namespace
}  // namespace qmdshow_test
