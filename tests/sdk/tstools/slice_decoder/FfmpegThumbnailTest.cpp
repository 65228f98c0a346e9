// Thumbnails of I pictures that the ffmpeg command writes at test time,
// against FFmpeg's own MPEG-2 decoder at lowres 3, which gives one value per
// 8 x 8 block from its DC coefficient alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/tstools/SliceDecoder.h"
#include "tests/common/CommandOutput.h"

namespace {

// One encoder run. dcPrecision is the coded two-bit field rather than a bit count, so it must
// match the -dc option in the same row: 9 gives 1, 10 gives 2, 11 gives 3, and no option gives 0.
struct ThumbnailCase {
  const char* name;
  int width, height;
  const char* options;  // encoder options
  int dcPrecision;
};

// A file that can't be opened gives an empty vector, which the size assertions at the start of the
// test then catch.
std::vector<uint8_t> ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The colour of one block from the decoder's 8-bit samples, in double precision.
int Channel(double value) {
  // Truncates toward zero before clamping, so 254.949 becomes 254 and not 255.
  const double scaled = std::trunc(value * 255.0);
  return scaled < 0 ? 0 : scaled > 255 ? 255 : static_cast<int>(scaled);
}
// Takes luma from 16..235 and chroma centred on 128, and writes blue first. For y 235 with neutral
// chroma yp is 1, so blue and red give 255 but green 0.9998 * 255, cut to 254.
void Reference(int y, int cb, int cr, int bgr[3]) {
  const double yp = (y - 16) / 219.0, bp = (cb - 128) / 224.0, rp = (cr - 128) / 224.0;
  bgr[2] = Channel(yp + 0.0007 * bp + 1.5751 * rp);
  bgr[1] = Channel(0.9998 * yp - 0.1873 * bp - 0.458 * rp);
  bgr[0] = Channel(1.0018 * yp + 1.8556 * bp + 0.001 * rp);
}

class FfmpegThumbnailTest : public ::testing::TestWithParam<ThumbnailCase> {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/qm_thumbnails_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const ThumbnailCase& c = GetParam();
    stream_ = dir_ + "/stream.m2v";
    planes_ = dir_ + "/lowres.yuv";
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // With 2>&1 and -v error, an empty output means that ffmpeg reported no error.
    EXPECT_EQ(qmtest::CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                    ":rate=25 -frames:v 6 -pix_fmt yuv420p -c:v mpeg2video -g 12 -bf 2 " + c.options +
                                    " -f mpeg2video " + stream_ + " 2>&1"),
              "");
    EXPECT_EQ(qmtest::CommandOutput("ffmpeg -nostdin -v error -y -lowres 3 -i " + stream_ +
                                    " -frames:v 1 -f rawvideo -pix_fmt yuv420p " + planes_ + " 2>&1"),
              "");
    bytes_ = ReadFile(stream_);
    planes = ReadFile(planes_);
  }
  void TearDown() override {
    // rmdir removes only empty directories, so both files go first.
    unlink(stream_.c_str());
    unlink(planes_.c_str());
    rmdir(dir_.c_str());
  }
  // Paints a thumbnail of the given size, first filled with 0x77.
  std::vector<uint8_t> Paint(uint32_t width, uint32_t height, bool* pIntra, ThumbnailImage* pImage) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, 0x77);
    ThumbnailImage image{};
    image.pPixels = pixels.data();
    image.dwWidth = width;
    image.dwHeight = height;
    // Rows are packed without padding: 90 pixels take 270 bytes.
    image.nStride = static_cast<int32_t>(width * 3);
    VideoSequenceInfo info{};
    *pIntra = ParseVideoHeaders(bytes_.data(), static_cast<int>(bytes_.size()), 0, &info, &image);
    *pImage = image;
    // The image copied out still points into this buffer, so its pPixels is good only while the
    // caller keeps the returned vector.
    return pixels;
  }
  std::string dir_, stream_, planes_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> planes;
};

TEST_P(FfmpegThumbnailTest, EveryPixelFollowsTheDecodersDcPicture) {
  const ThumbnailCase& c = GetParam();
  const int w = c.width / 8, h = c.height / 8;
  // 4:2:0 chroma rounds up: 1080 lines give 135 luma rows and 68 chroma rows.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  ASSERT_EQ(planes.size(), static_cast<size_t>(w * h + 2 * cw * ch));
  ASSERT_GT(bytes_.size(), 1000u);
  // the stream's own precision, so that the case tests what it names
  for (size_t i = 0; i + 6 < bytes_.size(); ++i) {
    // Identifier 8 after start code B5 marks a picture coding extension. Its f_codes fill the bits
    // up to the middle of byte i + 6, where the DC precision follows in bits 3 and 2.
    if (bytes_[i] == 0 && bytes_[i + 1] == 0 && bytes_[i + 2] == 1 && bytes_[i + 3] == 0xB5 && (bytes_[i + 4] >> 4) == 8) {
      ASSERT_EQ((bytes_[i + 6] >> 2) & 3, c.dcPrecision);
      break;
    }
  }
  bool intra = false;
  ThumbnailImage image{};
  const std::vector<uint8_t> pixels = Paint(static_cast<uint32_t>(w), static_cast<uint32_t>(h), &intra, &image);
  EXPECT_TRUE(intra);
  EXPECT_EQ(image.dwThumbnailWidth, static_cast<uint32_t>(w));
  EXPECT_EQ(image.dwThumbnailHeight, static_cast<uint32_t>(h));
  EXPECT_EQ(image.nPictureCount, 1);
  int mismatches = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int ref[3];
      // The planes lie as Y, Cb, Cr, and one chroma sample serves 2 x 2 luma samples. At 90 x 72,
      // pixel 5,3 reads Y at 275, Cb at 6480 + 45 + 2 = 6527 and Cr at 8147.
      Reference(planes[y * w + x], planes[w * h + (y / 2) * cw + x / 2], planes[w * h + cw * ch + (y / 2) * cw + x / 2], ref);
      // The thumbnail is stored bottom row first, so picture row 0 is at h - 1.
      const uint8_t* got = &pixels[((h - 1 - y) * w + x) * 3];
      for (int k = 0; k < 3; ++k) {
        // A difference of up to 2 levels passes. Every larger one is counted, but only the first
        // five are printed.
        if (std::abs(got[k] - ref[k]) > 2 && ++mismatches <= 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << int(got[k]) << " against " << ref[k];
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);

  // A smaller thumbnail takes the top left part and writes nothing beyond it.
  const uint32_t pw = static_cast<uint32_t>(w * 8 / 9), ph = static_cast<uint32_t>(h * 5 / 6);
  const std::vector<uint8_t> part = Paint(pw, ph, &intra, &image);
  EXPECT_EQ(image.dwThumbnailWidth, pw);
  EXPECT_EQ(image.dwThumbnailHeight, ph);
  for (uint32_t y = 0; y < ph; ++y) {
    // Each buffer is flipped by its own height, so the same y names the same picture row in both.
    // A scaled picture would fail here, since the bytes must be equal.
    ASSERT_EQ(0, std::memcmp(&part[(ph - 1 - y) * pw * 3], &pixels[(h - 1 - y) * w * 3], pw * 3)) << y;
  }
}

// The last argument names each case after its name field, which must be unique and free of spaces
// and punctuation for GoogleTest to accept it.
INSTANTIATE_TEST_SUITE_P(
    Streams, FfmpegThumbnailTest,
    ::testing::Values(ThumbnailCase{"Pal576", 720, 576, "-qscale:v 2", 0},
                      ThumbnailCase{"Pal576FineQuant", 720, 576, "-qscale:v 1 -dc 9", 1},
                      ThumbnailCase{"Ntsc480TableOne", 720, 480, "-b:v 4M -qmax 28 -intra_vlc 1 -non_linear_quant 1 -alternate_scan 1 -dc 10", 2},
                      ThumbnailCase{"Hd1080", 1920, 1080, "-b:v 15M -dc 9", 1},
                      ThumbnailCase{"Pal576Interlaced", 720, 576, "-b:v 5M -flags +ilme+ildct -dc 11 -profile:v 1", 3}),
    [](const ::testing::TestParamInfo<ThumbnailCase>& info) { return std::string(info.param.name); });

}  // namespace
