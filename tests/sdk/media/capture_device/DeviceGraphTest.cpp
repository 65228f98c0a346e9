// The capture-device graph on the synthetic video capture devices: which
// device and which capture pin the build takes, the size it asks the device
// for, the card video renderer's configuration, and what a failed build
// leaves.
#include <gmock/gmock.h>

#include "tests/sdk/media/capture_device/DeviceFixture.h"

namespace capture_device_test {
namespace {

using filtergraph_test::FilterSpec;
using filtergraph_test::Journal;
using filtergraph_test::Missing;
using filtergraph_test::VideoRendererSpec;
using qmdshow::testing::CaptureDevice;
using ::testing::ElementsAre;

// Builds capture graphs through CFilterGraph::OpenDevice from lists of synthetic devices, then
// inspects the filters, pins and formats the graph is left with. The choice and size tests run
// from tables: a row sets the device list, a fresh graph opens a device, and the connected pin or
// the device's own format is read back. RequestCaptureSize is also driven alone, against a stream
// configuration that records what it is given. The remaining tests follow renderer setup, a failed
// build and a second open. The device list is shared by the whole program, so each test sets it
// before opening, and the fixture restores it.
const ::testing::Environment* const g_plugins = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

// The failed-build test registers this class as missing, so that the build stops once it needs the
// decompressor.
constexpr CLSID kAviDecompressor = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");

// ---------------------------------------------------------------- device and pin choice

struct ChoiceRow {
  // Becomes the test's name suffix, so it has to be unique in the table and made of letters,
  // digits and underscores.
  const char* label;
  std::vector<CaptureDevice> devices;
  std::wstring name;    // the name the build is asked for
  int result;
  // Compared only when result is 1; the failing rows leave it empty.
  std::string pin;      // the device's connected capture pin (UTF-8) when it succeeds
};
void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.label; }

// The same two characters as kChineseCapture, in the UTF-8 that ConnectedOutputName returns; the
// two constants have to change together.
const std::string kChineseUtf8 = "\xE6\x8D\x95\xE8\x8E\xB7";

class DeviceChoiceTest : public DeviceTest, public ::testing::WithParamInterface<ChoiceRow> {};

TEST_P(DeviceChoiceTest, TakesTheDeviceOfThatExactNameByItsCapturePin) {
  const ChoiceRow& row = GetParam();
  Devices(row.devices);
  {
    // The graph lives in an inner block, so it and its filters are gone before TearDown compares
    // the object counts.
    std::unique_ptr<CFilterGraph> graph = harness_.NewGraph();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->OpenDevice(CString(row.name.c_str()), 720, 576), row.result);
    if (row.result == 1) {
      ASSERT_NE(graph->m_pCaptureDevice, nullptr);
      // Reads the pin that is actually connected, which is what tells the choice apart when a
      // device offers several matching pins.
      EXPECT_EQ(ConnectedOutputName(graph->m_pCaptureDevice), row.pin);
      EXPECT_NE(graph->m_pStreamConfig, nullptr);
      EXPECT_NE(graph->m_pCrossbar, nullptr) << "the synthetic device answers IAMCrossbar";
      // Found under its own name; the decompressor and the colour converter beside it.
      const std::vector<std::wstring> names = filtergraph_test::GraphHarness::FilterNames(*graph);
      // Searches by name without regard to order, and lets other filters be present. The device
      // must appear under exactly the name that was asked for.
      for (const std::wstring& want : {row.name, std::wstring(L"VideoRenderer"), std::wstring(L"Avi Decompressor"),
                                       std::wstring(L"YUV Transform")})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << qmwin::ToUtf8(want);
    }
  }
}

// Pins match by containing the word, so "Video Capture 1" is taken while "Preview" and "Still" are
// not. A pin with the Chinese word wins over "Capture" whether it is listed before or after it.
// Devices match by the whole name, case included: "cam" and "Cam 2" both miss "Cam", and "Cam"
// misses "Cam 2".
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceChoiceTest,
    ::testing::Values(
        ChoiceRow{"one_capture_pin", {{L"Cam", {L"Capture"}}}, L"Cam", 1, "Capture"},
        ChoiceRow{"chinese_pin_preferred_after", {{L"Cam", {L"Capture", kChineseCapture}}}, L"Cam", 1, kChineseUtf8},
        ChoiceRow{"chinese_pin_preferred_before", {{L"Cam", {kChineseCapture, L"Capture"}}}, L"Cam", 1, kChineseUtf8},
        ChoiceRow{"name_containing_capture", {{L"Cam", {L"Preview", L"Video Capture 1"}}}, L"Cam", 1,
                  "Video Capture 1"},
        ChoiceRow{"name_containing_the_chinese_word", {{L"Cam", {L"Capture", L"\u89c6\u9891" + kChineseCapture}}},
                  L"Cam", 1, "\xE8\xA7\x86\xE9\xA2\x91" + kChineseUtf8},
        ChoiceRow{"second_of_two_devices", {{L"Cam A", {L"Capture"}}, {L"Cam B", {kChineseCapture}}}, L"Cam B", 1,
                  kChineseUtf8},
        ChoiceRow{"no_capture_pin_name", {{L"Cam", {L"Preview", L"Still"}}}, L"Cam", 0, ""},
        ChoiceRow{"case_differs", {{L"Cam", {L"Capture"}}}, L"cam", 0, ""},
        ChoiceRow{"name_is_a_prefix", {{L"Cam 2", {L"Capture"}}}, L"Cam", 0, ""},
        ChoiceRow{"name_is_longer", {{L"Cam", {L"Capture"}}}, L"Cam 2", 0, ""},
        ChoiceRow{"empty_name", {{L"Cam", {L"Capture"}}}, L"", 0, ""},
        ChoiceRow{"no_video_input_device", {}, L"Cam", 0, ""}),
    [](const ::testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- the size asked for

struct SizeRow {
  int width;
  int height;
  // Width x height x 2 bytes, as the format has 16 bits a pixel.
  uint32_t sizeImage;
};

class DeviceSizeTest : public DeviceTest, public ::testing::WithParamInterface<SizeRow> {};

// The device takes the size on its YUY2 (16-bit) format, and the pictures it
// then sends are that size.
TEST_P(DeviceSizeTest, TheDeviceIsFormattedToTheRequestedSize) {
  const SizeRow& row = GetParam();
  Devices({{L"Cam", {L"Capture"}}});
  std::unique_ptr<CFilterGraph> graph = harness_.NewGraph();
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->OpenDevice(CString(L"Cam"), row.width, row.height), 1);
  // FormatOf gives all zeros when the format cannot be read, so that failure shows up as a bit
  // count of 0 in the checks below.
  const Picture p = FormatOf(graph->m_pStreamConfig);
  EXPECT_EQ(p.bitCount, 16);
  EXPECT_EQ(p.width, row.width);
  EXPECT_EQ(p.height, row.height);
  EXPECT_EQ(p.sizeImage, row.sizeImage);
}

// For example 720 x 576 x 2 = 829440 and 352 x 288 x 2 = 202752. These widths all give rows that
// are already a multiple of 4 bytes, so no padding enters here; the request table below covers
// that.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceSizeTest,
                         ::testing::Values(SizeRow{720, 576, 829440}, SizeRow{352, 288, 202752},
                                           SizeRow{1280, 720, 1843200}, SizeRow{1920, 1080, 4147200}));

// The size asked for, on a stream configuration that records what it is given.
class RecordingStreamConfig final : public IAMStreamConfig {
 public:
  // A failing getResult makes GetFormat fail, which stands for a device whose current format
  // cannot be read.
  explicit RecordingStreamConfig(CMediaType current, HRESULT getResult = S_OK)
      : current_(std::move(current)), getResult_(getResult) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IAMStreamConfig) return E_NOINTERFACE;
    *ppv = static_cast<IAMStreamConfig*>(this);
    return S_OK;
  }
  // Fixed counts: the object is a local of the test, so a Release by the code under test must not
  // delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) override {
    ++sets;
    // The assignment copies the format block too, so the test can still read it after the caller
    // has freed its own media type.
    given = *pmt;
    return VFW_E_INVALIDMEDIATYPE;  // refused: the build does not look
  }
  // Hands out a newly allocated copy, which the caller has to free with DeleteMediaType. On
  // failure the caller's pointer is left as it was.
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (FAILED(getResult_)) return getResult_;
    *ppmt = CreateMediaType(&current_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

  // Stays 0 when the request was dropped before it reached SetFormat; given is then still an empty
  // media type.
  int sets = 0;
  CMediaType given;

 private:
  CMediaType current_;
  HRESULT getResult_;
};

// Makes a 320 x 240 format to start from, a size no row asks for, so a width or height left
// unchanged would show. For a format type that is not FORMAT_VideoInfo2 the block is laid out as a
// VIDEOINFOHEADER, even in the wave format row: there only the type says that it holds no bitmap
// header.
CMediaType BitmapFormat(const GUID& formatType, uint16_t bitCount) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&formatType);
  const size_t bytes = formatType == FORMAT_VideoInfo2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
  BYTE* block = mt.AllocFormatBuffer(static_cast<ULONG>(bytes));
  // Clears the fields that are not set below, so the block handed out has no undefined bytes.
  std::memset(block, 0, bytes);
  // The bitmap header sits at a different offset in the two structures, so the format type has to
  // decide how the block is read.
  BITMAPINFOHEADER* bmi = formatType == FORMAT_VideoInfo2 ? &reinterpret_cast<VIDEOINFOHEADER2*>(block)->bmiHeader
                                                          : &reinterpret_cast<VIDEOINFOHEADER*>(block)->bmiHeader;
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = 320;
  bmi->biHeight = 240;
  bmi->biBitCount = bitCount;
  // At 16 bits this is 320 x 240 x 2 = 153600 bytes; a size image that was not recomputed would
  // keep this value.
  bmi->biSizeImage = 320 * 240 * bitCount / 8;
  return mt;
}

struct RequestRow {
  const char* label;
  GUID formatType;
  uint16_t bitCount;
  int width;
  int height;
  // 1 when the size can be asked for, 0 when the request must be dropped without touching the
  // device.
  int sets;            // SetFormat calls
  uint32_t sizeImage;  // given to SetFormat
};
void PrintTo(const RequestRow& row, std::ostream* os) { *os << row.label; }

class CaptureSizeRequestTest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(CaptureSizeRequestTest, AsksForTheBitmapOfThatSize) {
  const RequestRow& row = GetParam();
  RecordingStreamConfig config(BitmapFormat(row.formatType, row.bitCount));
  CFilterGraph::RequestCaptureSize(&config, row.width, row.height);
  ASSERT_EQ(config.sets, row.sets);
  // Nothing was recorded, so there is no format block to read.
  if (row.sets == 0) return;
  // Read back with the layout the row's format type calls for, as in BitmapFormat.
  const BYTE* block = config.given.Format();
  const BITMAPINFOHEADER& bmi = row.formatType == FORMAT_VideoInfo2
                                    ? reinterpret_cast<const VIDEOINFOHEADER2*>(block)->bmiHeader
                                    : reinterpret_cast<const VIDEOINFOHEADER*>(block)->bmiHeader;
  EXPECT_EQ(bmi.biWidth, row.width);
  EXPECT_EQ(bmi.biHeight, row.height);
  EXPECT_EQ(bmi.biBitCount, row.bitCount) << "the device's own format otherwise";
  EXPECT_EQ(bmi.biSizeImage, row.sizeImage);
}

// The image size is the row in bytes, rounded up to a multiple of 4, times the number of lines. A
// height of -576 is passed on with its sign but counts as 576 lines: 720 x 4 x 576 = 1658880. A
// width of 0x40000000 at 32 bits makes a single row of 2^32 bytes, which no 32-bit size can hold,
// so nothing is set.
INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureSizeRequestTest,
    ::testing::Values(
        RequestRow{"pal_16_bit", FORMAT_VideoInfo, 16, 720, 576, 1, 829440},
        RequestRow{"pal_24_bit", FORMAT_VideoInfo, 24, 720, 576, 1, 1244160},
        // 721 x 24 bits = 2163 bytes, a row of 2164
        RequestRow{"row_rounded_up", FORMAT_VideoInfo, 24, 721, 576, 1, 2164u * 576u},
        RequestRow{"top_down_counts_the_lines", FORMAT_VideoInfo, 32, 720, -576, 1, 1658880},
        RequestRow{"video_info_2", FORMAT_VideoInfo2, 16, 1920, 1080, 1, 4147200},
        RequestRow{"too_large_for_a_bitmap", FORMAT_VideoInfo, 32, 0x40000000, 1080, 0, 0},
        RequestRow{"negative_width", FORMAT_VideoInfo, 16, -720, 576, 0, 0},
        RequestRow{"no_bitmap_header", FORMAT_WaveFormatEx, 16, 720, 576, 0, 0}),
    [](const ::testing::TestParamInfo<RequestRow>& info) { return std::string(info.param.label); });

// A failed GetFormat leaves nothing to modify, so SetFormat must not be called. The last call has
// no result to check: a null configuration passes by simply returning.
TEST(CaptureSizeRequest, AFormatThatCannotBeReadIsNotWritten) {
  RecordingStreamConfig config(BitmapFormat(FORMAT_VideoInfo, 16), E_FAIL);
  CFilterGraph::RequestCaptureSize(&config, 720, 576);
  EXPECT_EQ(config.sets, 0);
  CFilterGraph::RequestCaptureSize(nullptr, 720, 576);
}

// ---------------------------------------------------------------- renderer and failures

// The card video renderer is configured before anything connects to it, in
// this order, and a live source's stamps follow the start reference (mode
// 2). The recording stand-in takes no samples, so the last connection, and
// with it the build, fails: its result decides.
TEST_F(DeviceTest, ConfiguresTheCardVideoRendererForALiveSource) {
  Devices({{L"Cam", {L"Capture"}}});
  harness_.Register(CLSID_CardVideoRenderer, VideoRendererSpec());
  // The two values come back in the journal as SetRenderTarget(1) and SetCardIndex(3).
  std::unique_ptr<CFilterGraph> graph = harness_.NewGraph(/*renderTarget=*/1, /*cardIndex=*/3);
  ASSERT_NE(graph, nullptr);
  // Given as position and size but passed to the renderer as edges: 16 + 360 = 376 and 8 + 288 =
  // 296.
  graph->SetDveDestWindow(16, 8, 360, 288);
  EXPECT_EQ(graph->OpenDevice(CString(L"Cam"), 720, 576), 0);
  // ElementsAre fixes the order and also fails on an extra or repeated call.
  EXPECT_THAT(Journal("VideoRenderer."),
              ElementsAre("VideoRenderer.SetSyncMode(0)", "VideoRenderer.SetCardIndex(3)",
                          "VideoRenderer.SetRenderTarget(1)", "VideoRenderer.SetSourceRect(0,0,0,0)",
                          "VideoRenderer.SetTargetRect(16,8,376,296)", "VideoRenderer.SetRenderSuspended(0)",
                          "VideoRenderer.SetTimestampMode(2)"));
  EXPECT_EQ(ConnectedOutputName(graph->m_pCaptureDevice), "Capture") << "the device feeds the decompressor";
  EXPECT_NE(graph->m_pYuvTransform, nullptr);
}

// A step that fails leaves what was added until the graph is reset; a reset
// removes the device (its stream configuration stays until the next build
// replaces it), and a second open builds on the emptied graph.
TEST_F(DeviceTest, AFailedBuildLeavesItsFiltersUntilTheReset) {
  Devices({{L"Cam", {L"Capture"}}, {L"Other", {L"Capture"}}});
  harness_.Register(kAviDecompressor, Missing("avi"));
  std::unique_ptr<CFilterGraph> graph = harness_.NewGraph();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->OpenDevice(CString(L"Cam"), 720, 576), 0);
  // These three show how far the build got: the device and the renderer were already in the graph
  // when the decompressor was found missing.
  EXPECT_NE(graph->m_pCaptureDevice, nullptr);
  EXPECT_NE(graph->m_pVideoRenderer, nullptr);
  EXPECT_EQ(graph->m_pVideoDecoder, nullptr);
  // Kept only to compare addresses later; it is not used once the second open may have replaced
  // it.
  IAMStreamConfig* const first = graph->m_pStreamConfig;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(graph->ResetState(), 1);
  EXPECT_EQ(graph->m_pCaptureDevice, nullptr);
  EXPECT_EQ(graph->m_pVideoRenderer, nullptr);
  EXPECT_TRUE(filtergraph_test::GraphHarness::FilterNames(*graph).empty());
  EXPECT_EQ(graph->m_pStreamConfig, first);
  // Fails again because the decompressor is still missing, yet the new device has already been
  // given its size, as the width of 352 shows.
  EXPECT_EQ(graph->OpenDevice(CString(L"Other"), 352, 288), 0);
  EXPECT_NE(graph->m_pStreamConfig, first) << "the next build replaces it";
  EXPECT_EQ(FormatOf(graph->m_pStreamConfig).width, 352);
}

// Opening again empties the graph first: one device, one renderer.
TEST_F(DeviceTest, AnotherOpenReplacesTheDevice) {
  Devices({{L"Cam A", {L"Capture"}}, {L"Cam B", {kChineseCapture}}});
  std::unique_ptr<CFilterGraph> graph = harness_.NewGraph();
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->OpenDevice(CString(L"Cam A"), 720, 576), 1);
  // No reset in between: the open itself has to clear out the first device.
  ASSERT_EQ(graph->OpenDevice(CString(L"Cam B"), 352, 288), 1);
  const std::vector<std::wstring> names = filtergraph_test::GraphHarness::FilterNames(*graph);
  // Counts instead of searching, so that a leftover or doubled filter is caught as well as a
  // missing one.
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Cam A"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Cam B"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"VideoRenderer"), 1);
  EXPECT_EQ(ConnectedOutputName(graph->m_pCaptureDevice), kChineseUtf8);
  EXPECT_EQ(FormatOf(graph->m_pStreamConfig).width, 352);
}

}  // namespace
}  // namespace capture_device_test
