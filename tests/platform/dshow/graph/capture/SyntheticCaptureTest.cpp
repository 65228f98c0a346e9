// The synthetic capture device: pins by configuration, capture category,
// IAMStreamConfig, and the frames it sends.
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/dshow/graph/SyntheticCapture.h"
#include "tests/platform/dshow/graph/capture/CaptureTest.h"

namespace qmdshow_test {
namespace {

using qmdshow::graph::kCounterBits;
using qmdshow::graph::kCounterLines;
using qmdshow::graph::kMovingBarLines;
using qmdshow::testing::SetCaptureDevices;

// Exercises a synthetic camera from outside through COM, from its pins and format interface down
// to the pixels it sends. Tests set the device list, create the filter and reach a pin; streaming
// tests then set a small format, connect and run, in that order, because a different format is
// refused once the pin is connected. The picture tests read back the frame number drawn into each
// frame, which ties its content to its time stamp. Where exact times matter a hand-driven clock
// decides which frames are due, while the last test runs without a clock.
class SyntheticCaptureTest : public CaptureTest {};

// The list is set before the filter is created so that the new filter finds its names there. With
// no names given the device has one pin called Capture, the name that tests calling this without
// arguments look up.
Ptr<IBaseFilter> MakeDevice(std::vector<std::wstring> pins = {}) {
  SetCaptureDevices({{L"Camera", std::move(pins)}});
  return CreateObject<IBaseFilter>(CLSID_SyntheticVideoCapture, IID_IBaseFilter);
}

// ASSERT cannot be used in a function that returns a value, so a pin without the interface gives a
// recorded failure and an empty pointer.
Ptr<IAMStreamConfig> ConfigOf(IPin* pin) {
  Ptr<IAMStreamConfig> config;
  EXPECT_EQ(pin->QueryInterface(IID_IAMStreamConfig, config.outVoid()), S_OK);
  return config;
}

// Short form of a video media type. The tables fill it by position, so the order of the fields
// matters. The default frame time of 400000 units of 100 ns is 25 frames per second.
struct Format {
  GUID subtype;
  uint16_t bitCount;
  uint32_t compression;
  int32_t width;
  int32_t height;
  REFERENCE_TIME frameTime = 400000;
  // 0 means that no size is given. The device computes the size itself in either case and replaces
  // a wrong one.
  uint32_t sizeImage = 0;
  GUID formatType = FORMAT_VideoInfo;
};

const uint32_t kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// The format block is a VIDEOINFOHEADER whatever formatType says, so the VIDEOINFOHEADER2 row
// differs from a valid type in its GUID alone. The image size is copied as given, which lets a row
// pass a wrong one.
CMediaType MakeType(const Format& f) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&f.subtype);
  mt.SetFormatType(&f.formatType);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = f.frameTime;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = f.width;
  vih->bmiHeader.biHeight = f.height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = f.bitCount;
  vih->bmiHeader.biCompression = f.compression;
  vih->bmiHeader.biSizeImage = f.sizeImage;
  return mt;
}

// Takes the type by value so that a call can pass the result of MakeType directly; the interface
// wants a pointer to a type it may change.
HRESULT SetFormat(const Ptr<IAMStreamConfig>& config, CMediaType mt) { return config->SetFormat(&mt); }

// GetFormat allocates the type it returns, so the header is copied out and the type deleted before
// returning. If there is no type, the caller gets a zeroed header and its own comparisons fail as
// well.
VIDEOINFOHEADER CurrentFormat(IAMStreamConfig* config, GUID* subtype = nullptr) {
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(config->GetFormat(&mt), S_OK);
  VIDEOINFOHEADER vih{};
  if (!mt) return vih;
  EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt->formattype, FORMAT_VideoInfo);
  EXPECT_GE(mt->cbFormat, sizeof(VIDEOINFOHEADER));
  std::memcpy(&vih, mt->pbFormat, sizeof(vih));
  // The sample size of the media type and the image size in the header must agree, so each read
  // through this helper checks that too.
  EXPECT_EQ(mt->lSampleSize, vih.bmiHeader.biSizeImage);
  if (subtype) *subtype = mt->subtype;
  DeleteMediaType(mt);
  return vih;
}

TEST_F(SyntheticCaptureTest, PinsAreNamedByConfigurationAndAreCapturePins) {
  struct Case {
    std::vector<std::wstring> configured;
    std::vector<std::wstring> expected;
  };
  // No names gives the default pin; given names come back unchanged and in the same order. A name
  // such as Preview or Still has no influence on the category, which must be capture for every
  // pin.
  const std::vector<Case> cases = {
      {{}, {L"Capture"}},
      {{L"捕获", L"Capture"}, {L"捕获", L"Capture"}},
      {{L"Video Capture", L"Preview", L"Still"}, {L"Video Capture", L"Preview", L"Still"}},
  };
  for (const Case& c : cases) {
    Ptr<IBaseFilter> device = MakeDevice(c.configured);
    ASSERT_TRUE(device);
    std::vector<std::wstring> names;
    for (IPin* pin : Chain::PinsOf(device.get())) {
      // Takes over the reference from PinsOf, so this pin is released even when an ASSERT below
      // leaves the test.
      Ptr<IPin> held(pin);
      names.push_back(PinName(pin));
      PIN_DIRECTION dir;
      EXPECT_EQ(pin->QueryDirection(&dir), S_OK);
      EXPECT_EQ(dir, PINDIR_OUTPUT);

      Ptr<IKsPropertySet> props;
      ASSERT_EQ(pin->QueryInterface(IID_IKsPropertySet, props.outVoid()), S_OK);
      // Category and byte count both start at values that the checks would reject, so passing
      // shows that Get wrote them.
      GUID category = GUID_NULL;
      DWORD returned = 0;
      EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category),
                           &returned),
                S_OK);
      EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
      EXPECT_EQ(returned, sizeof(GUID));
      DWORD support = 0;
      EXPECT_EQ(props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
      // Read support alone agrees with the Set that is refused next.
      EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET);
      EXPECT_EQ(props->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category)),
                E_PROP_ID_UNSUPPORTED);
      // Three calls with one thing wrong in each: another property id, another property set, and a
      // buffer of 8 bytes where a GUID needs 16. Each has its own error code.
      EXPECT_EQ(props->Get(AMPROPSETID_Pin, 1, nullptr, 0, &category, sizeof(category), &returned),
                E_PROP_ID_UNSUPPORTED);
      EXPECT_EQ(props->Get(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, &category, sizeof(category), &returned),
                E_PROP_SET_UNSUPPORTED);
      EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 8, &returned),
                E_INVALIDARG);
      EXPECT_TRUE(ConfigOf(pin));
    }
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(SyntheticCaptureTest, ChinesePinNameIsUtf8ForTheSystemsSearch) {
  Ptr<IBaseFilter> device = MakeDevice({L"Capture", L"捕获"});
  Ptr<IPin> pin = PinNamed(device.get(), L"捕获");
  ASSERT_TRUE(pin);
  // The pin name is wide text and the constant is UTF-8, so the two are compared in the form the
  // search uses. A difference in encoding would make the search pass over a pin whose name looks
  // right.
  EXPECT_EQ(qmwin::ToUtf8(PinName(pin.get())), kCapturePinChinese);
  // The search tries the Chinese name first, so it takes that pin even though
  // a pin named "Capture" comes before it.
  Ptr<IPin> found = FindPinByName(device.get(), false, kCapturePinChinese);
  EXPECT_EQ(found.get(), pin.get());
  Ptr<IPin> english = FindPinByName(device.get(), false, kCapturePinEnglish);
  EXPECT_EQ(PinName(english.get()), L"Capture");
  // true asks for input pins. The device has output pins only, so a matching name is not enough.
  EXPECT_FALSE(FindPinByName(device.get(), true, kCapturePinEnglish)) << "no input pins";
}

TEST_F(SyntheticCaptureTest, FilterAnswersCrossbarAndTheDefaultFormat) {
  Ptr<IBaseFilter> device = MakeDevice();
  Ptr<IUnknown> crossbar;
  EXPECT_EQ(device->QueryInterface(IID_IAMCrossbar, crossbar.outVoid()), S_OK);
  Ptr<IUnknown> none;
  // The format interface belongs to the pins. The filter refuses it, so a caller has to go through
  // a pin as ConfigOf does.
  EXPECT_EQ(device->QueryInterface(IID_IAMStreamConfig, none.outVoid()), E_NOINTERFACE);

  Ptr<IPin> pin = PinNamed(device.get(), L"Capture");
  GUID subtype = GUID_NULL;
  VIDEOINFOHEADER vih = CurrentFormat(ConfigOf(pin.get()).get(), &subtype);
  EXPECT_EQ(subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(vih.bmiHeader.biWidth, 720);
  EXPECT_EQ(vih.bmiHeader.biHeight, 576);
  EXPECT_EQ(vih.bmiHeader.biBitCount, 16);
  EXPECT_EQ(vih.bmiHeader.biCompression, kYuy2);
  // 720 pixels of 2 bytes make 1440 bytes a line, times 576 lines.
  EXPECT_EQ(vih.bmiHeader.biSizeImage, 829440u);
  EXPECT_EQ(vih.AvgTimePerFrame, 400000);

  // The pin offers exactly the current format.
  Ptr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.out()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biSizeImage, 829440u);
  DeleteMediaType(mt);
  EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE);
}

// The capture-device graph's format step: read the format, set width and
// height, recompute the image size, write it back.
TEST_F(SyntheticCaptureTest, SystemsFormatStepGives829440For720x576At16Bits) {
  Ptr<IBaseFilter> device = MakeDevice();
  Ptr<IAMStreamConfig> config = ConfigOf(PinNamed(device.get(), L"Capture").get());
  // Start from another size, so that the step changes something.
  ASSERT_EQ(SetFormat(config, MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 352, 288})), S_OK);

  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  vih->bmiHeader.biWidth = 720;
  vih->bmiHeader.biHeight = 576;
  // Rounds a line up to whole 32-bit words: 720 * 16 = 11520 bits, (11520 + 31) / 32 = 360 words,
  // 1440 bytes, times 576 lines. The division must come before the multiplication by 4, since its
  // cut-off does the rounding. abs covers formats with a negative height.
  vih->bmiHeader.biSizeImage =
      ((vih->bmiHeader.biWidth * vih->bmiHeader.biBitCount + 31) / 32) * 4 * std::abs(vih->bmiHeader.biHeight);
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 829440u);
  // SetFormat does not take over the type, so the block from GetFormat is still deleted here.
  EXPECT_EQ(config->SetFormat(mt), S_OK);
  DeleteMediaType(mt);
  VIDEOINFOHEADER now = CurrentFormat(config.get());
  EXPECT_EQ(now.bmiHeader.biWidth, 720);
  EXPECT_EQ(now.bmiHeader.biSizeImage, 829440u);
}

TEST_F(SyntheticCaptureTest, SetFormatAcceptsYuy2Rgb24Rgb32UpTo1920x1080) {
  // sizeImage is compared only in the rows that succeed; the refused ones carry 0 and are checked
  // against the default format.
  struct Case {
    const char* what;
    Format format;
    HRESULT result;
    uint32_t sizeImage;  // what GetFormat then reports
  };
  const Format yuy2{MEDIASUBTYPE_YUY2, 16, kYuy2, 720, 576};
  // Changes one field in a copy of a valid format, so a refusal can only come from that field.
  auto with = [](Format f, auto change) {
    change(f);
    return f;
  };
  // The expected size is the rounded line times the lines, whatever size was given: 721 pixels of
  // 24 bits are 17304 bits, 541 words or 2164 bytes. The too wide YUY2 row uses 1922 so that it
  // breaks the limit and not the rule against odd widths. A negative height is accepted for RGB
  // but not for YUY2.
  const std::vector<Case> cases = {
      {"YUY2 720x576, no size given", yuy2, S_OK, 829440},
      {"YUY2 720x576, a wrong size given", with(yuy2, [](Format& f) { f.sizeImage = 5; }), S_OK, 829440},
      {"YUY2 1920x1080", {MEDIASUBTYPE_YUY2, 16, kYuy2, 1920, 1080}, S_OK, 1920 * 2 * 1080},
      {"RGB24 1920x1080", {MEDIASUBTYPE_RGB24, 24, BI_RGB, 1920, 1080}, S_OK, 1920 * 3 * 1080},
      {"RGB32 1920x1080", {MEDIASUBTYPE_RGB32, 32, BI_RGB, 1920, 1080}, S_OK, 1920 * 4 * 1080},
      {"RGB24 lines rounded to 32 bits", {MEDIASUBTYPE_RGB24, 24, BI_RGB, 721, 3}, S_OK, 2164 * 3},
      {"RGB24 top line first", {MEDIASUBTYPE_RGB24, 24, BI_RGB, 320, -240}, S_OK, 320 * 3 * 240},
      {"29.97 frames per second", with(yuy2, [](Format& f) { f.frameTime = 333667; }), S_OK, 829440},
      {"YUY2 wider than 1920", {MEDIASUBTYPE_YUY2, 16, kYuy2, 1922, 1080}, VFW_E_INVALIDMEDIATYPE, 0},
      {"RGB32 higher than 1080", {MEDIASUBTYPE_RGB32, 32, BI_RGB, 1920, 1082}, VFW_E_INVALIDMEDIATYPE, 0},
      {"zero width", with(yuy2, [](Format& f) { f.width = 0; }), VFW_E_INVALIDMEDIATYPE, 0},
      {"odd YUY2 width", with(yuy2, [](Format& f) { f.width = 719; }), VFW_E_INVALIDMEDIATYPE, 0},
      {"YUY2 bottom line first", with(yuy2, [](Format& f) { f.height = -576; }), VFW_E_INVALIDMEDIATYPE, 0},
      {"RGB24 with 16 bits", {MEDIASUBTYPE_RGB24, 16, BI_RGB, 720, 576}, VFW_E_INVALIDMEDIATYPE, 0},
      {"YUY2 with another compression", with(yuy2, [](Format& f) { f.compression = BI_RGB; }),
       VFW_E_INVALIDMEDIATYPE, 0},
      {"UYVY", {MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'), 720, 576}, VFW_E_INVALIDMEDIATYPE, 0},
      {"VIDEOINFOHEADER2", with(yuy2, [](Format& f) { f.formatType = FORMAT_VideoInfo2; }),
       VFW_E_INVALIDMEDIATYPE, 0},
      {"1000 frames per second", with(yuy2, [](Format& f) { f.frameTime = 10000; }), VFW_E_INVALIDMEDIATYPE, 0},
  };
  for (const Case& c : cases) {
    // A new device in each row starts again from the default 720 x 576, the values a refused row
    // must still show.
    Ptr<IBaseFilter> device = MakeDevice();
    Ptr<IAMStreamConfig> config = ConfigOf(PinNamed(device.get(), L"Capture").get());
    CMediaType mt = MakeType(c.format);
    EXPECT_EQ(config->SetFormat(&mt), c.result) << c.what;
    GUID subtype = GUID_NULL;
    VIDEOINFOHEADER now = CurrentFormat(config.get(), &subtype);
    if (c.result == S_OK) {
      EXPECT_EQ(subtype, c.format.subtype) << c.what;
      EXPECT_EQ(now.bmiHeader.biWidth, c.format.width) << c.what;
      EXPECT_EQ(now.bmiHeader.biHeight, c.format.height) << c.what;
      EXPECT_EQ(now.bmiHeader.biSizeImage, c.sizeImage) << c.what;
      EXPECT_EQ(now.AvgTimePerFrame, c.format.frameTime) << c.what;
    } else {
      EXPECT_EQ(now.bmiHeader.biWidth, 720) << c.what << ": the format is unchanged";
      EXPECT_EQ(now.bmiHeader.biSizeImage, 829440u) << c.what;
    }
  }
}

TEST_F(SyntheticCaptureTest, SetFormatKeepsTheRateWhenNoneIsGivenAndChecksItsArguments) {
  Ptr<IBaseFilter> device = MakeDevice();
  Ptr<IAMStreamConfig> config = ConfigOf(PinNamed(device.get(), L"Capture").get());
  ASSERT_EQ(SetFormat(config, MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 640, 480, 333667})), S_OK);
  // A frame time of 0 means that no rate is given. 333667 was set first because it differs from
  // the default 400000; otherwise keeping the rate would look the same as falling back to the
  // default.
  ASSERT_EQ(SetFormat(config, MakeType({MEDIASUBTYPE_RGB24, 24, BI_RGB, 640, 480, 0})), S_OK);
  EXPECT_EQ(CurrentFormat(config.get()).AvgTimePerFrame, 333667);
  EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);
  EXPECT_EQ(config->GetFormat(nullptr), E_POINTER);

  int count = 0, size = -1;
  EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 3);
  // The size started at -1, so 0 was written by the call. It fits the calls below, which pass
  // nullptr for the capability structure.
  EXPECT_EQ(size, 0);
  const GUID expected[] = {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
  for (int i = 0; i < 3; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetStreamCaps(i, &mt, nullptr), S_OK);
    EXPECT_EQ(mt->subtype, expected[i]);
    // 640 and not the default 720: the listed types follow the format that was last set.
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, 640);
    DeleteMediaType(mt);
  }
  AM_MEDIA_TYPE* mt = nullptr;
  // Index 3 is one past the end. S_FALSE counts as success for SUCCEEDED, so a caller has to
  // compare the result itself; the pointer stays null and there is nothing to free.
  EXPECT_EQ(config->GetStreamCaps(3, &mt, nullptr), S_FALSE);
  EXPECT_EQ(mt, nullptr);
}

TEST_F(SyntheticCaptureTest, FormatIsFixedWhileConnectedAndWhileStreaming) {
  Ptr<IBaseFilter> device = MakeDevice();
  Ptr<IPin> pin = PinNamed(device.get(), L"Capture");
  Ptr<IAMStreamConfig> config = ConfigOf(pin.get());
  ASSERT_EQ(SetFormat(config, MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 64, 48})), S_OK);
  RecordingRenderer* renderer = RecordingRenderer::Create();
  Chain chain({device.get(), renderer->Filter()});
  renderer->Release();
  ASSERT_EQ(pin->Connect(renderer->Pin(), nullptr), S_OK);
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(pin->ConnectionMediaType(&connected), S_OK);
  // The connection uses the 64 set before it and not the default 720.
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader.biWidth, 64);
  FreeMediaType(connected);

  // While connected but stopped, an equal format is accepted and a different one refused. Once
  // paused even the equal one is refused, and with another code, so the state counts before the
  // comparison.
  EXPECT_EQ(SetFormat(config, MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 64, 48})), S_OK) << "the same format";
  EXPECT_EQ(SetFormat(config, MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 128, 48})), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(chain.Pause(), S_OK);
  EXPECT_EQ(SetFormat(config, MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 64, 48})), VFW_E_NOT_STOPPED);
  EXPECT_EQ(chain.Stop(), S_OK);
}

TEST_F(SyntheticCaptureTest, LiveSourceReportsCantCueWhilePaused) {
  Ptr<IBaseFilter> device = MakeDevice();
  Ptr<IPin> pin = PinNamed(device.get(), L"Capture");
  ASSERT_EQ(SetFormat(ConfigOf(pin.get()), MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 64, 48})), S_OK);
  RecordingRenderer* renderer = RecordingRenderer::Create();
  Chain chain({device.get(), renderer->Filter()});
  renderer->Release();
  ASSERT_EQ(pin->Connect(renderer->Pin(), nullptr), S_OK);
  // The clock stands still at 0, so frame 0 is due as soon as the chain runs from 0, with no need
  // to advance it.
  ManualClock* clock = ManualClock::Create(0);
  chain.UseClock(clock->Clock());

  FILTER_STATE state;
  EXPECT_EQ(device->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(chain.Pause(), S_OK);
  // This is a success code. It tells the graph not to wait for a first sample, which a live source
  // does not deliver in pause, and the state is still filled in.
  EXPECT_EQ(device->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  // Nothing is captured while paused.
  Sleep(60);
  // 60 ms is longer than the frame time of 40 ms, so a device that captured while paused would
  // have had time to send a frame.
  EXPECT_EQ(renderer->Count(Ev::FirstSample), 0u);
  ASSERT_EQ(chain.Run(0), S_OK);
  EXPECT_EQ(device->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_TRUE(renderer->WaitFor(Ev::Render, 1));
  EXPECT_EQ(chain.Stop(), S_OK);
  // The clock leaves the chain after the stop, when streaming is over, and before the test drops
  // its own reference.
  chain.UseClock(nullptr);
  clock->Release();
}

// ---- the picture ----

struct Picture {
  int width;
  int height;  // as in the format
  int bits;
  // Points at pixels owned by the caller, so the vector has to outlive the Picture.
  const std::vector<uint8_t>* data;

  int Lines() const { return std::abs(height); }
  // y counts from the top of the visible picture. RGB with a positive height stores the bottom
  // line first, so its rows are mirrored: with 64 lines, y = 0 is row 63. YUY2 and RGB with a
  // negative height are stored in visible order. Rows are a stride apart, which can be more than
  // the pixels need.
  size_t Offset(int x, int y) const {
    size_t stride = qmdshow::graph::CaptureStride(width, static_cast<uint16_t>(bits));
    int row = bits != 16 && height > 0 ? Lines() - 1 - y : y;
    return static_cast<size_t>(row) * stride + static_cast<size_t>(x) * static_cast<size_t>(bits / 8);
  }
  // Luma for YUY2, the green channel for RGB.
  int Level(int x, int y) const { return (*data)[Offset(x, y) + (bits == 16 ? 0 : 1)]; }
  // Some colour bars pass this threshold too, such as those with luma 180, 162 and 131, so the
  // moving bar has to be looked for over a dark one.
  bool Bright(int x, int y) const { return Level(x, y) > 128; }
  // Reads the number drawn across the bottom kCounterLines lines, one cell for each bit with the
  // highest at the left. Each cell is sampled at its centre, clear of its edges. If only the last
  // three cells are bright, dark, bright, the value is 5.
  uint32_t Counter() const {
    int cell = width / kCounterBits;
    int y = Lines() - kCounterLines / 2;
    uint32_t value = 0;
    for (int bit = 0; bit < kCounterBits; ++bit) value = (value << 1) | (Bright(bit * cell + cell / 2, y) ? 1u : 0u);
    return value;
  }
};

// Renders frames 0 and 5 of a device (frames 1 to 4 are missed: the clock
// jumps five frames ahead) and checks both pictures.
struct PictureCase {
  const char* what;
  Format format;
};

// Runs the same test body once for each format in the list below, so all layouts have to show the
// same picture.
class SyntheticPictureTest : public SyntheticCaptureTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(SyntheticPictureTest, ColourBarsMovingBarAndFrameCounter) {
  const Format& f = GetParam().format;
  Ptr<IBaseFilter> device = MakeDevice();
  Ptr<IPin> pin = PinNamed(device.get(), L"Capture");
  ASSERT_EQ(SetFormat(ConfigOf(pin.get()), MakeType(f)), S_OK);
  PictureRenderer* renderer = PictureRenderer::Create();
  Chain chain({device.get(), renderer->Filter()});
  renderer->Release();
  ASSERT_EQ(pin->Connect(renderer->Pin(), nullptr), S_OK);
  ManualClock* clock = ManualClock::Create(0);
  chain.UseClock(clock->Clock());
  ASSERT_EQ(chain.Run(0), S_OK);
  // Frame 0 has to arrive before the clock moves. With an earlier jump it could count as missed as
  // well, and the first picture would be a later frame.
  ASSERT_TRUE(renderer->WaitFor(Ev::Render, 1));
  clock->Advance(5 * f.frameTime);
  ASSERT_TRUE(renderer->WaitFor(Ev::Render, 2));
  EXPECT_EQ(chain.Stop(), S_OK);
  chain.UseClock(nullptr);
  clock->Release();

  auto renders = renderer->Events(Ev::Render);
  // Events and pictures are read as parallel lists: the same index in both means the same frame.
  auto pictures = renderer->Pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(renders[0].start, 0);
  EXPECT_EQ(renders[1].start, 5 * f.frameTime) << "the frames missed are dropped";
  EXPECT_EQ(renders[1].end, 6 * f.frameTime);

  // 75% bars: luma 180, 162, 131, 112, 84, 65, 35, 16; RGB components 191 or 0.
  const int luma[8] = {180, 162, 131, 112, 84, 65, 35, 16};
  const uint8_t rgb[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
  Picture first{f.width, f.height, f.bitCount, &pictures[0]};
  const int barLine = kMovingBarLines + 4;  // below frame 0's moving bar
  for (int bar = 0; bar < 8; ++bar) {
    // The centre of the bar when the width is split into eight: at width 64, bar 0 is sampled at 4
    // and bar 7 at 60.
    int x = (2 * bar + 1) * f.width / 16;
    if (f.bitCount == 16) {
      // Luma may be off by one through rounding, while the RGB values below must match exactly.
      EXPECT_NEAR(first.Level(x, barLine), luma[bar], 1) << GetParam().what << " bar " << bar;
    } else {
      // A pixel is stored as blue, green, red but the table lists red first, so p[2] is compared
      // with column 0.
      const uint8_t* p = pictures[0].data() + first.Offset(x, barLine);
      EXPECT_EQ(p[2], rgb[bar][0]) << GetParam().what << " bar " << bar;
      EXPECT_EQ(p[1], rgb[bar][1]) << GetParam().what << " bar " << bar;
      EXPECT_EQ(p[0], rgb[bar][2]) << GetParam().what << " bar " << bar;
    }
  }
  // This bar's luma of 16 is far below the threshold, so a bright pixel in this column above the
  // counter belongs to the moving bar.
  const int black = 15 * f.width / 16;  // in the black bar
  EXPECT_EQ(first.Counter(), 0u);
  EXPECT_TRUE(first.Bright(black, 0));
  EXPECT_TRUE(first.Bright(black, kMovingBarLines - 1));
  EXPECT_FALSE(first.Bright(black, kMovingBarLines));

  Picture sixth{f.width, f.height, f.bitCount, &pictures[1]};
  EXPECT_EQ(sixth.Counter(), 5u);
  // The bar moves down by its own height with each frame and wraps within the lines above the
  // counter. Looking at top - 1 needs a picture height for which the wrapped position is not 0;
  // keep that in mind when adding formats.
  const int top = (5 * kMovingBarLines) % (first.Lines() - kCounterLines);
  EXPECT_FALSE(sixth.Bright(black, top - 1));
  EXPECT_TRUE(sixth.Bright(black, top));
  EXPECT_TRUE(sixth.Bright(black, top + kMovingBarLines - 1));
  EXPECT_FALSE(sixth.Bright(black, top + kMovingBarLines));
}

// Covers YUY2, both line orders of RGB24, and RGB32. The width of 66 also brings in padding: 198
// bytes of pixels become a line of 200, while the other widths fill whole 32-bit words.
INSTANTIATE_TEST_SUITE_P(
    Subtypes, SyntheticPictureTest,
    ::testing::Values(PictureCase{"YUY2", {MEDIASUBTYPE_YUY2, 16, kYuy2, 64, 64}},
                      PictureCase{"RGB24 bottom line first", {MEDIASUBTYPE_RGB24, 24, BI_RGB, 96, 64}},
                      PictureCase{"RGB24 top line first", {MEDIASUBTYPE_RGB24, 24, BI_RGB, 66, -64}},
                      PictureCase{"RGB32", {MEDIASUBTYPE_RGB32, 32, BI_RGB, 64, 64}}));

TEST_F(SyntheticCaptureTest, FramesAreStampedNTimesAvgTimePerFrameOnTheGraphClock) {
  Ptr<IBaseFilter> device = MakeDevice();
  Ptr<IPin> pin = PinNamed(device.get(), L"Capture");
  ASSERT_EQ(SetFormat(ConfigOf(pin.get()), MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 64, 48})), S_OK);
  PictureRenderer* renderer = PictureRenderer::Create();
  Chain chain({device.get(), renderer->Filter()});
  renderer->Release();
  ASSERT_EQ(pin->Connect(renderer->Pin(), nullptr), S_OK);
  // The clock does not start at 0 and the stream starts 100000 units, or 10 ms, later. Stamps
  // taken straight from the clock would therefore differ from the expected stream times.
  ManualClock* clock = ManualClock::Create(1000000);
  chain.UseClock(clock->Clock());
  const REFERENCE_TIME tStart = 1100000;
  ASSERT_EQ(chain.Run(tStart), S_OK);
  // Nothing is due before stream time 0.
  Sleep(40);
  EXPECT_EQ(renderer->Count(Ev::Render), 0u);
  for (int n = 0; n < 10; ++n) {
    // Moves one frame at a time and waits for its render before going on. A faster clock would
    // make the device drop frames, as in the picture test.
    clock->SetTime(tStart + n * 400000);
    ASSERT_TRUE(renderer->WaitFor(Ev::Render, static_cast<size_t>(n) + 1)) << "frame " << n;
  }
  EXPECT_EQ(chain.Stop(), S_OK);
  chain.UseClock(nullptr);
  clock->Release();

  auto renders = renderer->Events(Ev::Render);
  auto pictures = renderer->Pictures();
  ASSERT_EQ(renders.size(), 10u);
  for (int n = 0; n < 10; ++n) {
    const Event& e = renders[static_cast<size_t>(n)];
    EXPECT_EQ(e.timeResult, S_OK);
    EXPECT_EQ(e.start, n * 400000) << n;
    EXPECT_EQ(e.end, (n + 1) * 400000) << n;
    EXPECT_TRUE(e.syncPoint);
    // Only the first frame after the start has no predecessor; the others follow without a gap.
    EXPECT_EQ(e.discontinuity, n == 0);
    EXPECT_EQ(e.length, 64 * 48 * 2);
    // The stamp and the number drawn into the picture must both agree with n, so a frame with the
    // right time but old content is noticed.
    EXPECT_EQ((Picture{64, 48, 16, &pictures[static_cast<size_t>(n)]}.Counter()), static_cast<uint32_t>(n));
  }
}

TEST_F(SyntheticCaptureTest, WithoutClockFramesArePacedByTimeAndRestartAtZeroAfterStop) {
  Ptr<IBaseFilter> device = MakeDevice();
  Ptr<IPin> pin = PinNamed(device.get(), L"Capture");
  const REFERENCE_TIME frameTime = 100000;  // 10 ms
  ASSERT_EQ(SetFormat(ConfigOf(pin.get()), MakeType({MEDIASUBTYPE_YUY2, 16, kYuy2, 64, 48, frameTime})), S_OK);
  PictureRenderer* renderer = PictureRenderer::Create();
  Chain chain({device.get(), renderer->Filter()});
  renderer->Release();
  ASSERT_EQ(pin->Connect(renderer->Pin(), nullptr), S_OK);

  // The second round uses the same connected chain, to show that a stop sets stamps and counter
  // back to 0.
  for (int round = 0; round < 2; ++round) {
    // The renderer's lists keep growing over both rounds, so this marks where the current one
    // begins.
    size_t before = renderer->Count(Ev::Render);
    // Taken before Run, so delays in the test can only lengthen the measured time and cannot make
    // a frame look early.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(chain.Run(0), S_OK);
    ASSERT_TRUE(renderer->WaitFor(Ev::Render, before + 5));
    EXPECT_EQ(chain.Stop(), S_OK);
    auto renders = renderer->Events(Ev::Render);
    auto pictures = renderer->Pictures();
    // More than five is allowed, because further frames can arrive between the wait and the stop.
    ASSERT_GE(renders.size(), before + 5);
    // -1 lets the first frame, which starts at 0, pass the comparison for rising times.
    REFERENCE_TIME previous = -1;
    for (size_t i = before; i < renders.size(); ++i) {
      const Event& e = renders[i];
      // On real time a busy machine may miss frames, so gaps are accepted. Each start must still
      // be a whole number of frame times, later than the one before, and match the counter: 300000
      // goes with 3.
      EXPECT_EQ(e.start % frameTime, 0);
      EXPECT_GT(e.start, previous);
      previous = e.start;
      EXPECT_EQ((Picture{64, 48, 16, &pictures[i]}.Counter()), static_cast<uint32_t>(e.start / frameTime));
    }
    EXPECT_EQ(renders[before].start, 0) << "round " << round << " starts again at 0";
    // A frame is never sent before its time.
    auto fifth = renders[before + 4];
    // Start times are in units of 100 ns, so a tenth is microseconds. If no frame was missed, the
    // fifth starts at 400000 and may arrive 40 ms after the start at the earliest.
    EXPECT_GE(fifth.when - started, std::chrono::microseconds(fifth.start / 10));
  }
}

}  // namespace
}  // namespace qmdshow_test
