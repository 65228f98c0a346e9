// The video decoders per fixture and profile: YUY2 in VIDEOINFOHEADER2 then
// VIDEOINFOHEADER, the size (scaled above 720 x 576, an odd width made even),
// the frame length of the table, three buffers of 829,440 bytes, the frame
// count and stamps on the grid of the true rate (also for sources whose own
// stamps are irregular); the refusals; the in-band type change; the DMO cores
// and the colour converter.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/platform/dshow/ff/video/VideoBench.h"

namespace qmdshow_test {
namespace {

// One fixture with the filters that play it and what must come out. The width and height are those
// of the decoder's output, which differ from the file's when the picture is scaled or widened.
struct VideoRow {
  const char* file;
  CLSID splitter;
  CLSID decoder;
  int width, height;
  // The value expected in the media type, kept apart from the true rate because the two need not
  // agree. For film24.mpg the type says 417082, while the stamps must advance by 10^7 / 24, about
  // 416666.7.
  REFERENCE_TIME avgTimePerFrame;
  int rateNum, rateDen;  // the true rate: the grid's step is 10^7 x den / num
  double seconds;        // the file's duration
  uint32_t aspectX = 0, aspectY = 0;  // checked when set
};
// GoogleTest finds this function by the argument's type and uses it to name the row in its output,
// in place of a dump of the struct's bytes.
void PrintTo(const VideoRow& row, std::ostream* os) { *os << row.file; }

// A file may appear with more than one decoder, as xvid_mp2.avi does. Rows that leave out the last
// two values have an aspect of 0 and skip that check.
const VideoRow kRows[] = {
    // MPEG program and elementary streams
    {"ps2.mpg", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder, 720, 576, 400000, 25, 1, 2},
    {"ps1.mpg", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder, 352, 288, 400000, 25, 1, 2},
    {"vcd.dat", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder, 352, 288, 400000, 25, 1, 2},
    {"p422.mpg", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder422, 720, 576, 400000, 25, 1, 2},
    {"ntsc.mpg", CLSID_ElecardMpegDemux, CLSID_MpegVideoDecoder, 720, 480, 333667, 30000, 1001, 2},
    {"sif2997.mpg", CLSID_ElecardMpegDemux, CLSID_MpegVideoDecoder, 352, 240, 333667, 30000, 1001, 2},
    {"film.mpg", CLSID_ElecardMpegDemux, CLSID_MpegVideoDecoder, 720, 576, 417082, 24000, 1001, 2},
    {"film24.mpg", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder, 352, 288, 417082, 24, 1, 2},
    {"dvd.vob", CLSID_ElecardMpegDemux, CLSID_MpegVideoDecoder, 720, 576, 400000, 25, 1, 4},
    {"clip.m2v", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder, 352, 288, 400000, 25, 1, 2},
    {"es.mpv", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder, 352, 288, 400000, 25, 1, 2},
    // transport streams, MP4, Matroska through the generic source
    {"ts_mp2.ts", CLSID_GenericSource, CLSID_MpegVideoDecoder, 720, 576, 400000, 25, 1, 2},
    {"clip.m2ts", CLSID_GenericSource, CLSID_MpegVideoDecoder, 352, 288, 400000, 25, 1, 2},
    {"hd.ts", CLSID_GenericSource, CLSID_H264Decoder, 720, 404, 400000, 25, 1, 2, 16, 9},
    {"hd.mp4", CLSID_GenericSource, CLSID_H264Decoder, 720, 404, 333667, 30000, 1001, 2, 16, 9},
    {"h264_aac.mp4", CLSID_GenericSource, CLSID_H264Decoder, 352, 288, 400000, 25, 1, 2, 11, 9},
    {"h264_vorbis.mkv", CLSID_GenericSource, CLSID_H264Decoder, 352, 288, 400000, 25, 1, 2},
    {"vfr.mp4", CLSID_GenericSource, CLSID_H264Decoder, 352, 288, 400000, 25, 1, 2},
    {"odd.mkv", CLSID_GenericSource, CLSID_H264Decoder, 176, 144, 400000, 25, 1, 1},
    // AVI
    {"dv.avi", CLSID_AviSpliter, CLSID_DvVideoDecoder, 720, 576, 400000, 25, 1, 2},
    {"mjpeg_mp3.avi", CLSID_AviSpliter, CLSID_AviDecompressor, 352, 288, 400000, 25, 1, 2},
    {"xvid_mp2.avi", CLSID_AviSpliter, CLSID_AviDecompressor, 352, 288, 400000, 25, 1, 2},
    {"xvid_mp2.avi", CLSID_AviSpliter, CLSID_CanopusDv, 352, 288, 400000, 25, 1, 2},
    {"bframes.avi", CLSID_AviSpliter, CLSID_AviDecompressor, 352, 288, 400000, 25, 1, 2},
    {"raw_pcm24.avi", CLSID_AviSpliter, CLSID_AviDecompressor, 176, 144, 400000, 25, 1, 2},
    // FLV (stamps in whole milliseconds), MXF, RealMedia
    {"clip.flv", CLSID_FlvSplitter, CLSID_H264Decoder, 352, 288, 400000, 25, 1, 2},
    {"flv2997.flv", CLSID_FlvSplitter, CLSID_H264Decoder, 352, 240, 333667, 30000, 1001, 2},
    {"h264.flv", CLSID_FlvSplitter, CLSID_H264Decoder, 352, 288, 400000, 25, 1, 2},
    {"clip.mxf", CLSID_MxfDemuxer, CLSID_MpegVideoDecoder, 720, 576, 400000, 25, 1, 2},
    {"clip.rm", CLSID_RealMediaSource, CLSID_RealVideoDecoder, 352, 288, 400000, 25, 1, 2},
    // the DMOs behind the DMO wrapper
    {"clip.wmv", CLSID_AsfReaderSplitter, CLSID_AsfVideoDmo, 352, 288, 400000, 25, 1, 2},
    {"mp43.asf", CLSID_AsfReaderSplitter, CLSID_MP43Dmo, 352, 288, 400000, 25, 1, 2},
    {"mp42.asf", CLSID_AsfReaderSplitter, CLSID_MP4Dmo, 352, 288, 400000, 25, 1, 2},
    {"mp4s.asf", CLSID_AsfReaderSplitter, CLSID_MP4sDmo, 352, 288, 400000, 25, 1, 2},
    {"mpeg4_ac3.mkv", CLSID_GenericSource, CLSID_MP4sDmo, 352, 288, 400000, 25, 1, 2},
};

class VideoDecoderRows : public DShowTest, public ::testing::WithParamInterface<VideoRow> {};

// Checks in the order in which a graph comes to life: the offered types, the agreed connection,
// the allocator, then the pictures of a full run. The early parts use ASSERT where later lines
// depend on them.
TEST_P(VideoDecoderRows, TypesSizeCountAndGrid) {
  const VideoRow& row = GetParam();
  {
    VideoBench bench;
    ASSERT_EQ(bench.Build(row.file, row.splitter, row.decoder), S_OK);

    // The offers: YUY2 in VIDEOINFOHEADER2, then in VIDEOINFOHEADER, of the output size.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(bench.decoderOut->EnumMediaTypes(types.out()), S_OK);
    std::vector<CMediaType> offered;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    while (types->Next(1, &mt, &fetched) == S_OK) {
      // The enumerator allocates each type it returns. The copy put in the vector has its own
      // format block, so the original is freed at once.
      offered.emplace_back(*mt);
      DeleteMediaType(mt);
    }
    // The exact count matters as much as the order, since a third offer would let a renderer
    // connect with something the players do not expect from this decoder.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].formattype, FORMAT_VideoInfo2);
    EXPECT_EQ(offered[1].formattype, FORMAT_VideoInfo);
    for (const CMediaType& t : offered) {
      EXPECT_EQ(t.majortype, MEDIATYPE_Video);
      EXPECT_EQ(t.subtype, MEDIASUBTYPE_YUY2);
    }

    // The connection.
    CMediaType connected = bench.capture->Connection();
    // Must stop the test on failure, because the format block is read as a VIDEOINFOHEADER2
    // further down.
    ASSERT_EQ(connected.formattype, FORMAT_VideoInfo2);
    const BITMAPINFOHEADER* bmi = Bmi(connected);
    ASSERT_NE(bmi, nullptr);
    EXPECT_EQ(bmi->biWidth, row.width);
    EXPECT_EQ(bmi->biHeight, row.height);
    EXPECT_EQ(bmi->biBitCount, 16);
    EXPECT_EQ(bmi->biCompression, MAKEFOURCC('Y', 'U', 'Y', '2'));
    // YUY2 takes two bytes per pixel, so 352 x 288 gives 202,752 bytes.
    EXPECT_EQ(bmi->biSizeImage, static_cast<uint32_t>(row.width * row.height * 2));
    EXPECT_EQ(AvgTime(connected), row.avgTimePerFrame);
    const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(connected.pbFormat);
    // For hd.ts the expected shape is 16:9 although 720 x 404 is not exactly that, so it cannot be
    // derived from the output size. For h264_aac.mp4, 352 x 288 reduces to 11:9.
    if (row.aspectX) {
      EXPECT_EQ(vih2->dwPictAspectRatioX, row.aspectX);
      EXPECT_EQ(vih2->dwPictAspectRatioY, row.aspectY);
    }

    // Three buffers of 829,440 bytes.
    ComPtr<IMemInputPin> input = ComPtr<IPin>(bench.capture->Pin(), true).As<IMemInputPin>(IID_IMemInputPin);
    ComPtr<IMemAllocator> allocator;
    // Asked of the renderer's input pin after the connection, so this is the allocator the two
    // pins settled on and its properties are the agreed ones.
    ASSERT_EQ(input->GetAllocator(allocator.out()), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 3);
    // 829,440 is 720 x 576 x 2, a full-size YUY2 picture. Smaller outputs get the same buffers: a
    // 352 x 288 picture fills 202,752 bytes of one.
    EXPECT_EQ(props.cbBuffer, 829440);

    ASSERT_TRUE(bench.Play());
    std::vector<Event> frames = bench.Rendered();
    const double rate = static_cast<double>(row.rateNum) / row.rateDen;
    // Two seconds at 30000/1001 come to 59.94 frames, so 59 and 60 pass and 61 does not. At 25 fps
    // the expected 50 allows 49 to 51. The tiny addition to the limit absorbs floating-point
    // rounding.
    const double expectedCount = row.seconds * rate;
    EXPECT_LE(std::abs(static_cast<double>(frames.size()) - expectedCount), 1.0 + 1e-9)
        << frames.size() << " frames";
    ASSERT_FALSE(frames.empty());
    // In units of 100 ns and left fractional: 30000/1001 gives about 333666.67, and 25 fps gives
    // exactly 400000.
    const double step = 1e7 * row.rateDen / row.rateNum;
    // The first picture at its place in the file (0, or where its video
    // begins after the sound), as ffprobe tells.
    const REFERENCE_TIME offset = FfprobeVideoOffset(row.file);
    // The helper returns -1 when ffprobe cannot be started, and 0 when it finds no time for a
    // video stream, as with elementary streams.
    ASSERT_GE(offset, 0);
    EXPECT_GE(frames.front().start, 0);
    // The tolerance of 10,000 units is one millisecond, the resolution of the stamps in some
    // containers such as FLV.
    EXPECT_NEAR(static_cast<double>(frames.front().start), static_cast<double>(offset), 10000.0);
    // Counts frames off the grid, by length or by distance to the one before, so a badly stamped
    // file gives one total instead of a failure for each frame.
    int bad = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Event& f = frames[i];
      EXPECT_EQ(f.timeResult, S_OK);
      EXPECT_EQ(f.length, row.width * row.height * 2);
      // Whole-number stamps cannot hit a fractional step exactly. With a step of 333666.67 both
      // 333666 and 333667 are within the one unit allowed.
      if (std::abs(static_cast<double>(f.end - f.start) - step) > 1.0) ++bad;
      if (i > 0 && std::abs(static_cast<double>(f.start - frames[i - 1].start) - step) > 1.0) {
        // Details are printed while fewer than three faults have been counted, wrong lengths
        // included. Later ones still add to the total checked after the loop.
        if (bad++ < 3) ADD_FAILURE() << "frame " << i << " at " << f.start << " after " << frames[i - 1].start;
      }
    }
    EXPECT_EQ(bad, 0);

    if (std::string(row.file) == "odd.mkv") {
      // The added column is black; the one before it is the picture's.
      std::vector<std::vector<uint8_t>> pictures = bench.capture->Pictures();
      ASSERT_FALSE(pictures.empty());
      const std::vector<uint8_t>& p = pictures.front();
      int black = 0;
      // Luma lies at the even bytes of YUY2. At width 176 a row takes 352 bytes and the last
      // column's luma is at byte 350 of it. 16 is black in video range, and all 144 rows must have
      // it there.
      for (int y = 0; y < row.height; ++y) black += p[static_cast<size_t>(y) * row.width * 2 + (row.width - 1) * 2] == 16;
      EXPECT_EQ(black, row.height);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoDecoderRows, ::testing::ValuesIn(kRows));

}  // namespace
}  // namespace qmdshow_test

namespace qmdshow_test {
namespace {

// ---------------------------------------------------------------- refusals
struct RefusalRow {
  const char* file;
  CLSID splitter;
  CLSID decoder;
  // Tells whether the splitter's video pin must connect to the decoder. Nothing is played for
  // these rows.
  bool connects;
};
// The outcome is part of the printed name, since the same file appears in both taken and refused
// rows.
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.file << (row.connects ? " taken" : " refused"); }

// Several decoders are tried on the same file, so a refusal can be put down to the decoder's
// profile: the rows marked true show that the file itself opens and connects.
const RefusalRow kRefusals[] = {
    // The DV decoder takes DV only, so the AVI builder's fall-back is real.
    {"xvid_mp2.avi", CLSID_AviSpliter, CLSID_DvVideoDecoder, false},
    {"mjpeg_mp3.avi", CLSID_AviSpliter, CLSID_DvVideoDecoder, false},
    {"dv.avi", CLSID_AviSpliter, CLSID_DvVideoDecoder, true},
    // Raw video: the Avi Decompressor and the colour converter, not the compressed-video decoders.
    {"raw_pcm24.avi", CLSID_AviSpliter, CLSID_AviDecompressor, true},
    {"raw_pcm24.avi", CLSID_AviSpliter, CLSID_YuvTransform, true},
    {"raw_pcm24.avi", CLSID_AviSpliter, CLSID_MpegVideoDecoder, false},
    {"raw_pcm24.avi", CLSID_AviSpliter, qmdshow::ff::CLSID_FfmpegVideoDecoder, false},
    {"raw_pcm24.avi", CLSID_AviSpliter, CLSID_MP4sDmo, false},
    {"xvid_mp2.avi", CLSID_AviSpliter, CLSID_YuvTransform, false},
    {"xvid_mp2.avi", CLSID_AviSpliter, qmdshow::ff::CLSID_FfmpegVideoDecoder, true},
};

class VideoRefusals : public DShowTest, public ::testing::WithParamInterface<RefusalRow> {};

// Stops at the decoder's input and adds no renderer, so the outcome depends on the input type
// alone.
TEST_P(VideoRefusals, ConnectionTakenOrRefused) {
  const RefusalRow& row = GetParam();
  VideoBench bench;
  ASSERT_EQ(bench.Open(row.file, row.splitter), S_OK);
  // Creating the decoder and adding it to the graph must succeed even in a refused row. The
  // refusal is expected from the connection and from nothing before it.
  ASSERT_EQ(bench.AddDecoder(row.decoder), S_OK);
  HRESULT hr = bench.ConnectDecoder();
  if (row.connects) {
    EXPECT_EQ(hr, S_OK);
  } else {
    // Any failure code will do, as connecting may report a refusal in several ways. The code is
    // printed in hex to be readable as an HRESULT.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    // Nothing is left connected, and the output offers nothing.
    ComPtr<IPin> peer;
    EXPECT_EQ(bench.decoderIn->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, VideoRefusals, ::testing::ValuesIn(kRefusals));

// Types no video decoder takes on its video input: sub-pictures, sound.
TEST_F(DShowTest, VideoInputRefusesSubPicturesAndSound) {
  CMediaType subpicture(&MEDIATYPE_Video);
  subpicture.SetSubtype(&MEDIASUBTYPE_DVD_SUBPICTURE);
  subpicture.SetFormatType(&GUID_NULL);
  CMediaType sound = AudioType();
  // Walks the decoders' own profile table, so a profile added there is covered without a change
  // here.
  for (const qmdshow::ff::VideoDecoderProfile& profile : qmdshow::ff::VideoDecoderProfiles()) {
    ComPtr<IBaseFilter> decoder;
    ASSERT_EQ(CoCreateInstance(profile.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid()), S_OK);
    ComPtr<IPin> in = SplitterBench::FindPin(decoder.get(), PINDIR_INPUT);
    ASSERT_TRUE(in);
    // Compared with S_OK and not tested with FAILED, because QueryAccept may answer a refusal with
    // S_FALSE, which counts as a success code.
    EXPECT_NE(in->QueryAccept(&subpicture), S_OK);
    EXPECT_NE(in->QueryAccept(&sound), S_OK);
    // Unconnected, the output offers nothing.
    ComPtr<IPin> out = SplitterBench::FindPin(decoder.get(), PINDIR_OUTPUT);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    // S_FALSE means that fewer types were returned than the one asked for, so none came back and
    // there is nothing to free.
    EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);
  }
}

// The DMO wrapper's Init rules hold with the real cores, and a video core
// takes compressed video only.
TEST_F(DShowTest, VideoDmoInitRulesWithTheRealCores) {
  ComPtr<IBaseFilter> wrapper;
  ASSERT_EQ(CoCreateInstance(CLSID_DmoWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, wrapper.outVoid()),
            S_OK);
  ComPtr<IDMOWrapperFilter> init = wrapper.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
  // The order of these four calls matters. The first two must fail without using up the wrapper's
  // single initialisation, or the third could not succeed. The fourth then shows that a second
  // Init is refused even with the same class and category.
  EXPECT_EQ(init->Init(CLSID_MP43Dmo, DMOCATEGORY_AUDIO_DECODER), E_INVALIDARG);
  EXPECT_EQ(init->Init(MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}"), DMOCATEGORY_VIDEO_DECODER),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(init->Init(CLSID_MP43Dmo, DMOCATEGORY_VIDEO_DECODER), S_OK);
  EXPECT_EQ(init->Init(CLSID_MP43Dmo, DMOCATEGORY_VIDEO_DECODER), E_UNEXPECTED);
  ComPtr<IPin> in = SplitterBench::FindPin(wrapper.get(), PINDIR_INPUT);
  ASSERT_TRUE(in);
  CMediaType yuy2 = VideoType(352, 288);
  EXPECT_NE(in->QueryAccept(&yuy2), S_OK);  // the pass-through core would take it
  // Same size and frame length as a plain type, with the subtype made from the FourCC, so it is
  // the compression that decides the answer.
  CMediaType mp43 = VideoType(352, 288, 400000, FourccGuid(MAKEFOURCC('M', 'P', '4', '3')));
  EXPECT_EQ(in->QueryAccept(&mp43), S_OK);
}

// Intelligent connect from a compressed video pin to a renderer that takes
// YUY2 only inserts the private "FFmpeg Video Decoder", the one video decoder
// with merit.
TEST_F(DShowTest, IntelligentConnectInsertsTheFfmpegVideoDecoder) {
  VideoBench bench;
  ASSERT_EQ(bench.Open("xvid_mp2.avi", CLSID_AviSpliter), S_OK);
  // This renderer accepts YUY2 with VIDEOINFOHEADER and nothing else. The splitter's compressed
  // pin cannot connect to it directly, so the graph has to find a decoder.
  CapturingRenderer* renderer = VideoBench::LumaRenderer();
  // Handing the renderer to the bench makes Rendered() read from it and leaves its release to the
  // bench's destructor.
  bench.capture = renderer;
  ASSERT_EQ(bench.graph->AddFilter(renderer->Filter(), L"Video Renderer"), S_OK);
  // Connect, unlike the ConnectDirect used by the other tests, may add filters between the two
  // pins.
  ASSERT_EQ(bench.graph->Connect(bench.outputs[bench.VideoPin()].get(), renderer->Pin()), S_OK);
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(bench.graph->EnumFilters(filters.out()), S_OK);
  ComPtr<IBaseFilter> filter;
  ULONG fetched = 0;
  // Holds the class of each filter in the graph, the splitter and the renderer included. The
  // checks below therefore look for particular decoders and not for a total.
  std::vector<CLSID> inserted;
  while (filters->Next(1, filter.out(), &fetched) == S_OK) {
    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    inserted.push_back(clsid);
  }
  EXPECT_NE(std::find(inserted.begin(), inserted.end(), qmdshow::ff::CLSID_FfmpegVideoDecoder), inserted.end());
  // The remaining decoders have to be created by name, so finding one of them here would mean that
  // the graph had picked it by itself.
  for (const qmdshow::ff::VideoDecoderProfile& profile : qmdshow::ff::VideoDecoderProfiles()) {
    if (profile.clsid == qmdshow::ff::CLSID_FfmpegVideoDecoder) continue;
    EXPECT_EQ(std::find(inserted.begin(), inserted.end(), profile.clsid), inserted.end()) << "a catalogue decoder";
  }
  ASSERT_TRUE(bench.Play());
  // Two seconds at 25 fps, give or take one frame. This shows that the inserted decoder also works
  // and was not merely connected.
  EXPECT_NEAR(static_cast<double>(bench.Rendered().size()), 50.0, 1.0);
}

// ---------------------------------------------------------------- in-band type change
// sizechange.m2v: one second at 352 x 288, then one at 176 x 144.
TEST_F(DShowTest, PictureSizeChangeGivesANewTypeWithTheNextSample) {
  VideoBench bench;
  ASSERT_EQ(bench.Build("sizechange.m2v", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder), S_OK);
  // Taken before playing, so that the checks made while connecting are not mistaken for the one
  // made at the size change.
  const size_t checksAtConnection = bench.capture->Count(Ev::CheckType);
  ASSERT_TRUE(bench.Play());
  std::vector<Event> events = bench.capture->Events();
  // 202,752 and 50,688 bytes. The sizes differ, so the length of a rendered picture is enough to
  // tell which half of the stream it comes from.
  const LONG big = 352 * 288 * 2, small = 176 * 144 * 2;
  size_t bigFrames = 0, smallFrames = 0;
  bool typeBeforeFirstSmall = false, seenType = false;
  for (const Event& e : events) {
    // The connection itself sets a type too. Waiting for a large picture first leaves that one out
    // and counts just a type set during the run.
    if (e.kind == Ev::SetType && bigFrames > 0) seenType = true;
    if (e.kind != Ev::Render) continue;
    if (e.length == big) {
      EXPECT_EQ(smallFrames, 0u) << "a large picture after the change";
      ++bigFrames;
    } else if (e.length == small) {
      // Captured at the first small picture and not updated later, so a type that arrives after it
      // does not satisfy the check.
      if (smallFrames == 0) typeBeforeFirstSmall = seenType;
      ++smallFrames;
    } else {
      ADD_FAILURE() << "a picture of " << e.length << " bytes";
    }
  }
  EXPECT_NEAR(static_cast<double>(bigFrames), 25.0, 1.0);
  EXPECT_NEAR(static_cast<double>(smallFrames), 25.0, 1.0);
  EXPECT_TRUE(typeBeforeFirstSmall) << "the new type reaches the renderer with the first small picture";
  EXPECT_GT(bench.capture->Count(Ev::CheckType), checksAtConnection) << "offered with QueryAccept";
  CMediaType now = bench.capture->Connection();
  ASSERT_NE(Bmi(now), nullptr);
  EXPECT_EQ(now.formattype, FORMAT_VideoInfo2);
  EXPECT_EQ(Bmi(now)->biWidth, 176);
  EXPECT_EQ(Bmi(now)->biHeight, 144);
  // The size has changed but the frame length has to be carried over into the new type.
  EXPECT_EQ(AvgTime(now), 400000);
}

// A renderer that refuses the new type keeps getting pictures of the connected size.
TEST_F(DShowTest, RefusedTypeChangeKeepsTheConnectedSize) {
  VideoBench bench;
  ASSERT_EQ(bench.Open("sizechange.m2v", CLSID_NorvaneMpegDemux), S_OK);
  ASSERT_EQ(bench.AddDecoder(CLSID_MpegVideoDecoder), S_OK);
  ASSERT_EQ(bench.ConnectDecoder(), S_OK);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(bench.decoderOut->EnumMediaTypes(types.out()), S_OK);
  AM_MEDIA_TYPE* first = nullptr;
  ULONG fetched = 0;
  // Read after the decoder's input is connected, because an unconnected decoder offers no output
  // types. The first offer is the one with VIDEOINFOHEADER2 at 352 x 288.
  ASSERT_EQ(types->Next(1, &first, &fetched), S_OK);
  CapturingRenderer* renderer = CapturingRenderer::Create();
  // A complete type, with its size, and not a partial one as in LumaRenderer. The type for 176 x
  // 144 does not match it, and this is what makes the renderer refuse the change.
  renderer->AcceptOnly({CMediaType(*first)});
  // The renderer was given a copy, so the enumerated type can be freed before the connection is
  // made.
  DeleteMediaType(first);
  // The bench takes over the reference from Create and releases it in its destructor, so the test
  // must not release the renderer itself.
  ASSERT_EQ(bench.ConnectCapture(renderer), S_OK);
  ASSERT_TRUE(bench.Play());
  std::vector<Event> frames = bench.Rendered();
  // Both halves of the stream must arrive. Dropping the small pictures would leave about 25
  // frames.
  EXPECT_NEAR(static_cast<double>(frames.size()), 50.0, 1.0);
  // The small pictures come at the connected size as well, at 202,752 bytes and not 50,688.
  for (const Event& e : frames) EXPECT_EQ(e.length, 352 * 288 * 2);
  // One type was set, at the connection. A second would mean that the refused type had been
  // applied all the same.
  EXPECT_EQ(renderer->Count(Ev::SetType), 1u);
}

// ---------------------------------------------------------------- raw video
// A scripted source of raw pictures through the Avi Decompressor or the colour converter.
struct RawRow {
  const char* name;
  GUID subtype;
  // Bits per pixel of the stored picture. I420 has 12: 8 for luma, and 4 for the two chroma planes
  // at a quarter of the size each.
  int bits;
  CLSID converter;
};
void PrintTo(const RawRow& row, std::ostream* os) { *os << row.name; }

constexpr int kRawW = 176, kRawH = 144;

// The stored picture: the first stored row white, every other black (for
// the RGB rows, stored bottom-up, that is the picture's last row).
std::vector<uint8_t> RawPicture(const RawRow& row) {
  std::vector<uint8_t> p;
  if (row.subtype == MEDIASUBTYPE_YUY2) {
    p.resize(kRawW * kRawH * 2);
    for (size_t i = 0; i < p.size(); i += 4) {
      bool first = i < static_cast<size_t>(kRawW * 2);
      p[i] = p[i + 2] = first ? 235 : 16;
      // The chroma varies from pair to pair, so the later comparison of whole pictures would
      // notice swapped, smoothed or rescaled chroma. At i = 4 the pair gets 104 and 146, at i = 8
      // it gets 101 and 147.
      p[i + 1] = 100 + static_cast<uint8_t>(i % 7);
      p[i + 3] = 150 - static_cast<uint8_t>(i % 5);
    }
  } else if (row.subtype == MEDIASUBTYPE_I420) {
    // Filling with 128 first leaves both chroma planes neutral. The loop then overwrites just the
    // luma plane, the first 25,344 of 38,016 bytes.
    p.assign(kRawW * kRawH * 3 / 2, 128);
    for (int i = 0; i < kRawW * kRawH; ++i) p[i] = i < kRawW ? 235 : 16;
  } else {
    const int bpp = row.bits / 8;
    p.assign(static_cast<size_t>(kRawW) * kRawH * bpp, 0);
    // Sets each byte of the first stored row to 255, in RGB32 the fourth byte too. At 24 bits that
    // is 528 bytes, at 32 bits 704.
    for (int i = 0; i < kRawW * bpp; ++i) p[i] = 255;
  }
  return p;
}

// Describes exactly what RawPicture produces, so the two have to be changed together. Both derive
// the picture's size from the row's subtype and bits.
CMediaType RawType(const RawRow& row) {
  CMediaType mt = VideoType(kRawW, kRawH, 400000, row.subtype);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
  vih->bmiHeader.biBitCount = static_cast<uint16_t>(row.bits);
  // RGB is marked by 0, which is BI_RGB. The other subtypes start with their FourCC in Data1, and
  // that is the value this field holds for them.
  vih->bmiHeader.biCompression = row.bits >= 24 ? 0 : row.subtype.Data1;
  // For I420 this is 176 x 144 x 12 / 8 = 38,016 bytes, the length of the vector that RawPicture
  // returns.
  vih->bmiHeader.biSizeImage = static_cast<uint32_t>(kRawW * kRawH * row.bits / 8);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

// YUY2 goes through both converters because each should pass it on untouched. The other formats
// need a real conversion and are given to the colour converter.
const RawRow kRawRows[] = {
    {"YUY2 through the Avi Decompressor", MEDIASUBTYPE_YUY2, 16, CLSID_AviDecompressor},
    {"YUY2 through the colour converter", MEDIASUBTYPE_YUY2, 16, CLSID_YuvTransform},
    {"RGB24 bottom-up", MEDIASUBTYPE_RGB24, 24, CLSID_YuvTransform},
    {"RGB32 bottom-up", MEDIASUBTYPE_RGB32, 32, CLSID_YuvTransform},
    {"I420", MEDIASUBTYPE_I420, 12, CLSID_YuvTransform},
};

class RawVideoRows : public DShowTest, public ::testing::WithParamInterface<RawRow> {};

TEST_P(RawVideoRows, ConvertedToYuy2) {
  const RawRow& row = GetParam();
  const std::vector<uint8_t> picture = RawPicture(row);
  {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
    ScriptedSource* source =
        ScriptedSource::Create({RawType(row)}, {2, static_cast<int32_t>(picture.size()), 1, 0});
    std::vector<ScriptItem> script;
    for (int i = 0; i < 5; ++i) {
      // Consecutive pictures of 40 ms: the first from 0 to 400000, the fifth from 1600000 to
      // 2000000.
      ScriptItem item = ScriptItem::At(i * 400000, (i + 1) * 400000);
      item.payload = picture;
      script.push_back(item);
    }
    // The script has to be in place before Run, when the source starts to deliver.
    source->SetScript(script);
    ComPtr<IBaseFilter> converter;
    ASSERT_EQ(CoCreateInstance(row.converter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, converter.outVoid()),
              S_OK);
    CapturingRenderer* renderer = CapturingRenderer::Create();
    ASSERT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(converter.get(), L"Converter"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer->Filter(), L"Renderer"), S_OK);
    ComPtr<IPin> in = SplitterBench::FindPin(converter.get(), PINDIR_INPUT);
    ComPtr<IPin> out = SplitterBench::FindPin(converter.get(), PINDIR_OUTPUT);
    ASSERT_EQ(graph->ConnectDirect(source->Pin(), in.get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out.get(), renderer->Pin(), nullptr), S_OK);
    // Without a clock the five pictures are not paced to their 200 ms, and none can be dropped for
    // being late.
    graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
    ASSERT_EQ(graph.As<IMediaControl>(IID_IMediaControl)->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(10000, &code), S_OK);
    // Stopping ends the delivery, so the renderer's records are read while nothing is adding to
    // them.
    graph.As<IMediaControl>(IID_IMediaControl)->Stop();

    std::vector<Event> frames = renderer->Events(Ev::Render);
    ASSERT_EQ(frames.size(), 5u);
    // The stamps have to come through the conversion unchanged.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * 400000);
    std::vector<std::vector<uint8_t>> pictures = renderer->Pictures();
    ASSERT_FALSE(pictures.empty());
    const std::vector<uint8_t>& yuy2 = pictures.front();
    ASSERT_EQ(yuy2.size(), static_cast<size_t>(kRawW * kRawH * 2));
    if (row.subtype == MEDIASUBTYPE_YUY2) {
      EXPECT_EQ(yuy2, picture) << "YUY2 of the output size passes unchanged";
    } else {
      // RGB is stored from the bottom row up, and the YUY2 output runs from the top down. The
      // white row stored first must therefore come out as row 143, while for I420 it stays row 0.
      const bool bottomUp = row.bits >= 24;
      const size_t whiteRow = bottomUp ? kRawH - 1 : 0, blackRow = bottomUp ? 0 : kRawH - 1;
      // Offset 40 in a row is even and so a luma byte, that of column 20. White is 235 in video
      // range, whether it started as RGB 255 or as 235 in I420. The 3 allowed covers rounding in
      // the conversion.
      EXPECT_NEAR(yuy2[whiteRow * kRawW * 2 + 40], 235, 3);
      EXPECT_NEAR(yuy2[blackRow * kRawW * 2 + 40], 16, 3);
      // An odd offset is a chroma byte. Black and white have no colour, so it must stay at the
      // neutral 128.
      EXPECT_NEAR(yuy2[(kRawH / 2) * kRawW * 2 + 41], 128, 3);
    }
    // Create hands the caller a reference besides those the graph holds, so both raw pointers are
    // released here by hand.
    source->Filter()->Release();
    renderer->Filter()->Release();
  }
}

INSTANTIATE_TEST_SUITE_P(Raw, RawVideoRows, ::testing::ValuesIn(kRawRows));

// An input type changing in-band (176 x 144, then 352 x 288 YUY2): the
// decoder opens again for it and offers the new output type downstream,
// attached to the first picture of the new size.
TEST_F(DShowTest, InBandInputChangeGivesANewOutputType) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
            S_OK);
  CMediaType small = VideoType(176, 144, 400000), large = VideoType(352, 288, 400000);
  // Connected with the small type, but the buffer size is that of a 352 x 288 picture, since the
  // later and larger pictures have to fit as well.
  ScriptedSource* source = ScriptedSource::Create({small}, {2, 352 * 288 * 2, 1, 0});
  std::vector<ScriptItem> script;
  for (int i = 0; i < 6; ++i) {
    const bool big = i >= 3;
    ScriptItem item = ScriptItem::At(i * 400000, (i + 1) * 400000, 0x80, big ? 352 * 288 * 2 : 176 * 144 * 2);
    // The new type goes with the first large picture only. It stays in force for the two after it,
    // which carry none.
    if (i == 3) item.type = large;
    script.push_back(item);
  }
  source->SetScript(script);
  ComPtr<IBaseFilter> decoder;
  ASSERT_EQ(CoCreateInstance(CLSID_AviDecompressor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid()),
            S_OK);
  CapturingRenderer* renderer = CapturingRenderer::Create();
  ASSERT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(decoder.get(), L"Avi Decompressor"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer->Filter(), L"Renderer"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), SplitterBench::FindPin(decoder.get(), PINDIR_INPUT).get(), nullptr),
            S_OK);
  ASSERT_EQ(graph->ConnectDirect(SplitterBench::FindPin(decoder.get(), PINDIR_OUTPUT).get(), renderer->Pin(), nullptr),
            S_OK);
  graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
  ASSERT_EQ(graph.As<IMediaControl>(IID_IMediaControl)->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(10000, &code), S_OK);
  graph.As<IMediaControl>(IID_IMediaControl)->Stop();
  std::vector<Event> frames = renderer->Events(Ev::Render);
  ASSERT_EQ(frames.size(), 6u);
  for (size_t i = 0; i < frames.size(); ++i) {
    // The change must fall exactly at the fourth picture: three of 50,688 bytes, then three of
    // 202,752. None may be lost or come at the old size while the decoder opens again.
    EXPECT_EQ(frames[i].length, i < 3 ? 176 * 144 * 2 : 352 * 288 * 2) << i;
    // The stamps run on across the change, so opening the decoder again must not restart or shift
    // the time.
    EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * 400000);
  }
  EXPECT_EQ(renderer->Count(Ev::SetType), 2u);  // the connection, then the change
  CMediaType now = renderer->Connection();
  ASSERT_NE(Bmi(now), nullptr);
  // The type is read after the run, so this shows that the change reached the renderer's
  // connection and not just the sample.
  EXPECT_EQ(Bmi(now)->biWidth, 352);
  source->Filter()->Release();
  renderer->Filter()->Release();
}

}  // namespace
}  // namespace qmdshow_test

// Under ThreadSanitizer: FFmpeg's libraries are not instrumented, and their
// frame threads and buffer pools hand data over through atomics it cannot
// see; reports whose stack reaches into them are not the layer's.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  // One suppression to a line, the kind of report before the colon and a pattern after it. The
  // pattern matches part of a name, so a library file with a version number after ".so" is covered
  // too.
  return "race:libavcodec.so\nrace:libavutil.so\nrace:libswscale.so\n";
}
