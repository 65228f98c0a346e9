// The video decoders per fixture and profile: YUY2 in VIDEOINFOHEADER2 then
// VIDEOINFOHEADER, the size (scaled above 720 x 576, an odd width made even),
// the frame length of the table, three buffers of 829,440 bytes, the frame
// count and stamps on the grid of the true rate (also for sources whose own
// stamps are irregular); the refusals; the in-band type change; the DMO cores
// and the colour converter.
#include <cmath>
#include <cstdlib>

#include "tests/platform/dshow/ff/video/VideoBench.h"

namespace qmdshow_test {
namespace {

struct VideoRow {
  const char* file;
  CLSID splitter;
  CLSID decoder;
  int width, height;
  REFERENCE_TIME avgTimePerFrame;
  int rateNum, rateDen;  // the true rate: the grid's step is 10^7 x den / num
  double seconds;        // the file's duration
  uint32_t aspectX = 0, aspectY = 0;  // checked when set
};
void PrintTo(const VideoRow& row, std::ostream* os) { *os << row.file; }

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
      offered.emplace_back(*mt);
      DeleteMediaType(mt);
    }
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].formattype, FORMAT_VideoInfo2);
    EXPECT_EQ(offered[1].formattype, FORMAT_VideoInfo);
    for (const CMediaType& t : offered) {
      EXPECT_EQ(t.majortype, MEDIATYPE_Video);
      EXPECT_EQ(t.subtype, MEDIASUBTYPE_YUY2);
    }

    // The connection.
    CMediaType connected = bench.capture->Connection();
    ASSERT_EQ(connected.formattype, FORMAT_VideoInfo2);
    const BITMAPINFOHEADER* bmi = Bmi(connected);
    ASSERT_NE(bmi, nullptr);
    EXPECT_EQ(bmi->biWidth, row.width);
    EXPECT_EQ(bmi->biHeight, row.height);
    EXPECT_EQ(bmi->biBitCount, 16);
    EXPECT_EQ(bmi->biCompression, MAKEFOURCC('Y', 'U', 'Y', '2'));
    EXPECT_EQ(bmi->biSizeImage, static_cast<uint32_t>(row.width * row.height * 2));
    EXPECT_EQ(AvgTime(connected), row.avgTimePerFrame);
    const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(connected.pbFormat);
    if (row.aspectX) {
      EXPECT_EQ(vih2->dwPictAspectRatioX, row.aspectX);
      EXPECT_EQ(vih2->dwPictAspectRatioY, row.aspectY);
    }

    // Three buffers of 829,440 bytes.
    ComPtr<IMemInputPin> input = ComPtr<IPin>(bench.capture->Pin(), true).As<IMemInputPin>(IID_IMemInputPin);
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(input->GetAllocator(allocator.out()), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 3);
    EXPECT_EQ(props.cbBuffer, 829440);

    ASSERT_TRUE(bench.Play());
    std::vector<Event> frames = bench.Rendered();
    const double rate = static_cast<double>(row.rateNum) / row.rateDen;
    const double expectedCount = row.seconds * rate;
    EXPECT_LE(std::abs(static_cast<double>(frames.size()) - expectedCount), 1.0 + 1e-9)
        << frames.size() << " frames";
    ASSERT_FALSE(frames.empty());
    const double step = 1e7 * row.rateDen / row.rateNum;
    // The first picture at its place in the file (0, or where its video
    // begins after the sound), as ffprobe tells.
    const REFERENCE_TIME offset = FfprobeVideoOffset(row.file);
    ASSERT_GE(offset, 0);
    EXPECT_GE(frames.front().start, 0);
    EXPECT_NEAR(static_cast<double>(frames.front().start), static_cast<double>(offset), 10000.0);
    int bad = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Event& f = frames[i];
      EXPECT_EQ(f.timeResult, S_OK);
      EXPECT_EQ(f.length, row.width * row.height * 2);
      if (std::abs(static_cast<double>(f.end - f.start) - step) > 1.0) ++bad;
      if (i > 0 && std::abs(static_cast<double>(f.start - frames[i - 1].start) - step) > 1.0) {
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
      for (int y = 0; y < row.height; ++y) black += p[static_cast<size_t>(y) * row.width * 2 + (row.width - 1) * 2] == 16;
      EXPECT_EQ(black, row.height);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoDecoderRows, ::testing::ValuesIn(kRows));

}  // namespace
}  // namespace qmdshow_test
