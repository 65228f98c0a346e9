// The video header parser on hand-built elementary streams: the records it
// fills, where its extension loops end, where the row limit stops it, and
// that a cut-off buffer is never read past its end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/tstools/VideoHeaderParser.h"
#include "tests/sdk/tstools/video_headers/VideoStreamBuilder.h"

namespace {

using vhtest::VideoStreamBuilder;
using Sequence = VideoStreamBuilder::Sequence;
using SequenceExt = VideoStreamBuilder::SequenceExt;

// Parses a heap copy of exactly the stream's bytes into a record that starts
// out filled with garbage, so that clearing is seen too.
bool Parse(const std::vector<uint8_t>& bytes, VideoSequenceInfo* info, ThumbnailImage* thumbnail = nullptr) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  std::memset(info, 0xAA, sizeof *info);
  return ParseVideoHeaders(copy.get(), static_cast<int>(bytes.size()), 0, info, thumbnail);
}

bool AllZero(const VideoSequenceInfo& info) {
  static const VideoSequenceInfo zero{};
  return std::memcmp(&info, &zero, sizeof info) == 0;
}

TEST(VideoHeaderParserTest, SequenceHeaderAndExtensionsFillTheRecord) {
  Sequence s;
  s.width = 0x780;
  s.height = 0x438;
  s.aspect = 3;
  s.frameRateCode = 4;
  s.bitRate = 0x2ABCD;
  s.vbv = 0x155;
  s.intraMatrix.assign(64, 0);
  for (int i = 0; i < 64; ++i) s.intraMatrix[i] = static_cast<uint8_t>(8 + i);
  SequenceExt e;
  e.profileLevel = 0x44;
  e.chroma = 2;
  e.widthExt = 1;
  e.heightExt = 2;
  e.bitRateExt = 0xA5A;
  e.vbvExt = 0x81;
  e.frameRateN = 3;
  e.frameRateD = 0x11;
  e.progressive = false;
  e.lowDelay = true;
  VideoStreamBuilder b;
  b.SequenceHeader(s).SequenceExtension(e).SequenceScalableExtension(1, 7).GroupOfPictures().PictureHeader(1).PictureCodingExtension(3).Slices(1, 3);

  VideoSequenceInfo info;
  EXPECT_TRUE(Parse(b.bytes(), &info));
  EXPECT_EQ(info.dwMarker, 0x1B3u);
  EXPECT_EQ(info.dwHorizontalSize, 0x780u + (1u << 12));
  EXPECT_EQ(info.dwVerticalSize, 0x438u + (2u << 12));
  EXPECT_EQ(info.dwBitRate, 0x2ABCDu + (0xA5Au << 18));
  EXPECT_EQ(info.dwVbvBufferSize, 0x155u + (0x81u << 10));
  EXPECT_EQ(info.dwBitRateExtension, 0xA5Au);
  EXPECT_EQ(info.nAspectRatio, 3);
  EXPECT_EQ(info.nFrameRateCode, 4);
  EXPECT_EQ(info.nSequenceExtensionId, 1);
  EXPECT_EQ(info.nProfileAndLevel, 0x44);
  EXPECT_EQ(info.nChromaFormat, 2);
  EXPECT_EQ(info.nHorizontalSizeExtension, 1);
  EXPECT_EQ(info.nVerticalSizeExtension, 2);
  EXPECT_EQ(info.nVbvBufferSizeExtension, 0x81);
  EXPECT_EQ(info.nFrameRateExtensionN, 3);
  EXPECT_EQ(info.nFrameRateExtensionD, 0x11);
  // bit 1 load_intra_quantiser_matrix, bit 4 low_delay; not constrained, not progressive
  EXPECT_EQ(info.dwFlags, (1u << 1) | (1u << 4));
  EXPECT_EQ(std::vector<uint8_t>(info.intraQuantiserMatrix, info.intraQuantiserMatrix + 64), s.intraMatrix);
  EXPECT_EQ(std::vector<uint8_t>(64, 0), std::vector<uint8_t>(info.nonIntraQuantiserMatrix, info.nonIntraQuantiserMatrix + 64));
  EXPECT_EQ(info.nScalableExtensionId, 5);
  EXPECT_EQ(info.nScalableMode, 1);
  EXPECT_EQ(info.nLayerId, 7);
  EXPECT_EQ(info.dwLowerLayerHorizontalSize, 360u);
  EXPECT_EQ(info.dwLowerLayerVerticalSize, 288u);
  EXPECT_EQ(info.nHorizontalSubsamplingM, 1);
  EXPECT_EQ(info.nHorizontalSubsamplingN, 2);
  EXPECT_EQ(info.nVerticalSubsamplingM, 3);
  EXPECT_EQ(info.nVerticalSubsamplingN, 4);
}

TEST(VideoHeaderParserTest, TemporalScalableExtensionCarriesTheMuxFields) {
  VideoStreamBuilder b;
  b.SequenceHeader(Sequence{}).SequenceExtension(SequenceExt{}).SequenceScalableExtension(3, 2).PictureHeader(1);
  VideoSequenceInfo info;
  EXPECT_TRUE(Parse(b.bytes(), &info));
  EXPECT_EQ(info.nScalableMode, 3);
  EXPECT_EQ(info.nLayerId, 2);
  EXPECT_EQ(info.dwFlags & (3u << 5), 3u << 5);  // picture_mux_enable, mux_to_progressive_sequence
  EXPECT_EQ(info.nPictureMuxOrder, 5);
  EXPECT_EQ(info.nPictureMuxFactor, 6);
  EXPECT_EQ(info.dwLowerLayerHorizontalSize, 0u);
}

TEST(VideoHeaderParserTest, Mpeg1StreamFillsOnlyTheSequenceHeaderFields) {
  Sequence s;
  s.width = 352;
  s.height = 288;
  s.aspect = 8;
  s.frameRateCode = 3;
  s.bitRate = 2880;
  s.vbv = 20;
  s.constrained = true;
  VideoStreamBuilder b;
  b.SequenceHeader(s).GroupOfPictures().PictureHeader(1).Slices(1, 18).PictureHeader(2).Slices(1, 2);
  VideoSequenceInfo info;
  EXPECT_TRUE(Parse(b.bytes(), &info));
  EXPECT_EQ(info.dwHorizontalSize, 352u);
  EXPECT_EQ(info.dwVerticalSize, 288u);
  EXPECT_EQ(info.nAspectRatio, 8);
  EXPECT_EQ(info.nFrameRateCode, 3);
  EXPECT_EQ(info.dwBitRate, 2880u);
  EXPECT_EQ(info.dwVbvBufferSize, 20u);
  EXPECT_EQ(info.dwFlags, 1u);  // constrained_parameters_flag
  EXPECT_EQ(info.nChromaFormat, 0);
  EXPECT_EQ(info.nSequenceExtensionId, 0);
  EXPECT_EQ(info.nProfileAndLevel, 0);
  EXPECT_EQ(info.dwBitRateExtension, 0u);
  EXPECT_EQ(info.nScalableExtensionId, 0);
}

TEST(VideoHeaderParserTest, BuffersWithoutAStartCodeGiveFalseAndAClearedRecord) {
  const std::vector<std::vector<uint8_t>> buffers = {
      std::vector<uint8_t>(4096, 0x00), std::vector<uint8_t>(7, 0xFF), {0x00, 0x00}, {}, {0x00, 0x00, 0x02, 0xB3, 0x01}};
  for (const auto& bytes : buffers) {
    VideoSequenceInfo info;
    EXPECT_FALSE(Parse(bytes, &info)) << bytes.size();
    EXPECT_TRUE(AllZero(info)) << bytes.size();
  }
  VideoSequenceInfo info;
  std::memset(&info, 0x55, sizeof info);
  EXPECT_FALSE(ParseVideoHeaders(nullptr, 100, 0, &info, nullptr));
  EXPECT_TRUE(AllZero(info));
  EXPECT_FALSE(ParseVideoHeaders(nullptr, 0, 1, nullptr, nullptr));
}

// The parse ends at the start code behind the first slice of the last
// macroblock row; a sequence header behind that start code is not read.
struct StopCase {
  const char* name;
  uint32_t height;
  uint32_t structure;  // of both pictures; field pictures come as two fields
  int lastSlice;       // of each picture (field)
  bool stops;
};

class RowLimitTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(RowLimitTest, ParseStopsOnlyAfterTheLastRowsFirstSlice) {
  const StopCase& c = GetParam();
  Sequence s;
  s.width = c.height == 1080 ? 1920 : 720;
  s.height = c.height;
  s.frameRateCode = 3;
  Sequence later = s;
  later.frameRateCode = 6;
  VideoStreamBuilder b;
  b.SequenceHeader(s).SequenceExtension(SequenceExt{}).GroupOfPictures();
  b.PictureHeader(1).PictureCodingExtension(c.structure).Slices(1, c.lastSlice);
  if (c.structure != 3) b.PictureHeader(1).PictureCodingExtension(2).Slices(1, c.lastSlice);
  b.PictureHeader(2).PictureCodingExtension(c.structure).Slices(1, 2);
  b.SequenceHeader(later).SequenceExtension(SequenceExt{}).PictureHeader(1);

  VideoSequenceInfo info;
  EXPECT_TRUE(Parse(b.bytes(), &info));
  EXPECT_EQ(info.dwVerticalSize, c.height);
  EXPECT_EQ(info.nFrameRateCode, c.stops ? 3 : 6);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowLimitTest,
                         ::testing::Values(StopCase{"Lines1080StopAfter0x44", 1080, 3, 0x44, true},
                                           StopCase{"Lines1080Before0x44", 1080, 3, 0x43, false},
                                           StopCase{"Lines576StopAfter0x24", 576, 3, 0x24, true},
                                           StopCase{"Lines576Before0x24", 576, 3, 0x23, false},
                                           StopCase{"Lines480StopAfter0x1E", 480, 3, 0x1E, true},
                                           StopCase{"Lines576FieldPictures", 576, 1, 0x12, false},
                                           StopCase{"Lines1080FieldPictures", 1080, 1, 0x22, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The start code that armed the stop is followed by one more handled start code.
struct PictureOrderCase {
  const char* name;
  std::vector<int> types;  // coding types of the pictures, each with all 36 rows of a 576-line frame
  bool intra;
};

class PictureOrderTest : public ::testing::TestWithParam<PictureOrderCase> {};

TEST_P(PictureOrderTest, IntraIsReportedOnlyWhenItsHeaderIsHandled) {
  const PictureOrderCase& c = GetParam();
  VideoStreamBuilder b;
  b.SequenceHeader(Sequence{}).SequenceExtension(SequenceExt{});
  for (int type : c.types) b.PictureHeader(static_cast<uint32_t>(type)).PictureCodingExtension(3).Slices(1, 0x24);
  VideoSequenceInfo info;
  EXPECT_EQ(Parse(b.bytes(), &info), c.intra);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureOrderTest,
                         ::testing::Values(PictureOrderCase{"PThenI", {2, 1}, true},
                                           PictureOrderCase{"PThenBThenI", {2, 3, 1}, false},
                                           PictureOrderCase{"BThenPThenI", {3, 2, 1}, false},
                                           PictureOrderCase{"OnlyP", {2, 2}, false},
                                           PictureOrderCase{"IFirst", {1, 2}, true}),
                         [](const ::testing::TestParamInfo<PictureOrderCase>& info) { return std::string(info.param.name); });

// The motion vector fields of the picture header: forward ones for P and B
// pictures, backward ones for B pictures only, each flag in its own bit; and
// the picture coding extension behind them still read from the right bit
// (its f_codes 15, frame structure), extra information bytes or not.
struct VectorCase {
  const char* name;
  uint32_t codingType;
  vhtest::PictureVectors vectors;
  uint8_t forwardFCode, backwardFCode;
  uint32_t flags;  // bit 0 full_pel_forward_vector, bit 1 full_pel_backward_vector
};

class PictureVectorTest : public ::testing::TestWithParam<VectorCase> {};

TEST_P(PictureVectorTest, RecordCarriesTheHeadersVectorFields) {
  const VectorCase& c = GetParam();
  VideoStreamBuilder b;
  b.SequenceHeader(Sequence{}).SequenceExtension(SequenceExt{}).GroupOfPictures();
  b.PictureHeader(c.codingType, 5, c.vectors).PictureCodingExtension(3).Slices(1, 3);
  VideoSequenceInfo info;
  VideoPictureInfo picture;
  std::memset(&picture, 0xAA, sizeof picture);
  EXPECT_EQ(ParseVideoHeaders(b.bytes().data(), static_cast<int>(b.size()), 0, &info, nullptr, &picture),
            c.codingType == 1);
  EXPECT_EQ(picture.nPictureCodingType, c.codingType);
  EXPECT_EQ(picture.dwTemporalReference, 5u);
  EXPECT_EQ(picture.nForwardFCode, c.forwardFCode);
  EXPECT_EQ(picture.nBackwardFCode, c.backwardFCode);
  EXPECT_EQ(picture.dwFlags & 3u, c.flags);
  EXPECT_EQ(picture.nCodingExtensionId, 8);
  EXPECT_EQ(picture.nPictureStructure, 3);
  for (uint8_t code : picture.fCodes) EXPECT_EQ(code, 15);
}

vhtest::PictureVectors Vectors(uint32_t fullPelForward, uint32_t forward, uint32_t fullPelBackward, uint32_t backward,
                               std::vector<uint8_t> extra = {}) {
  vhtest::PictureVectors v;
  v.fullPelForward = fullPelForward;
  v.forwardFCode = forward;
  v.fullPelBackward = fullPelBackward;
  v.backwardFCode = backward;
  v.extraInformation = std::move(extra);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureVectorTest,
    ::testing::Values(VectorCase{"IntraHasNone", 1, Vectors(1, 5, 1, 6), 0, 0, 0},
                      VectorCase{"PForwardFullPel", 2, Vectors(1, 5, 1, 6), 5, 0, 1},
                      VectorCase{"PForwardHalfPel", 2, Vectors(0, 3, 1, 6), 3, 0, 0},
                      VectorCase{"BForwardFullPel", 3, Vectors(1, 2, 0, 6), 2, 6, 1},
                      VectorCase{"BBackwardFullPel", 3, Vectors(0, 4, 1, 1), 4, 1, 2},
                      VectorCase{"BBothFullPel", 3, Vectors(1, 7, 1, 3), 7, 3, 3},
                      VectorCase{"BWithExtraInformation", 3, Vectors(1, 6, 0, 5, {0xFF, 0x00, 0xB5}), 6, 5, 1}),
    [](const ::testing::TestParamInfo<VectorCase>& info) { return std::string(info.param.name); });

TEST(VideoHeaderParserTest, AnUnlistedExtensionEndsTheSequenceExtensionLoop) {
  for (bool displayFirst : {false, true}) {
    VideoStreamBuilder b;
    b.SequenceHeader(Sequence{}).SequenceExtension(SequenceExt{});
    if (displayFirst) b.SequenceDisplayExtension();
    b.SequenceScalableExtension(1, 3);
    if (!displayFirst) b.SequenceDisplayExtension();
    b.PictureHeader(1).PictureCodingExtension(3).Slices(1, 4);
    VideoSequenceInfo info;
    EXPECT_TRUE(Parse(b.bytes(), &info));
    EXPECT_EQ(info.nSequenceExtensionId, 1);
    EXPECT_EQ(info.nScalableExtensionId, displayFirst ? 0 : 5) << displayFirst;
    EXPECT_EQ(info.nLayerId, displayFirst ? 0 : 3) << displayFirst;
  }
}

// A quant matrix extension whose intra matrix bytes hold, byte-aligned, a
// start code and a sequence header of 352 x 288: when the extension loop
// reads the matrix these bytes are matrix values; when a picture display
// extension in front of it ends the loop, the main loop scans them and meets
// that sequence header.
TEST(VideoHeaderParserTest, APictureDisplayExtensionInFrontLeavesTheQuantMatrixExtensionUnread) {
  Sequence small;
  small.width = 352;
  small.height = 288;
  VideoStreamBuilder embedded;
  embedded.SequenceHeader(small);
  for (bool displayFirst : {false, true}) {
    VideoStreamBuilder b;
    b.SequenceHeader(Sequence{}).SequenceExtension(SequenceExt{}).PictureHeader(1).PictureCodingExtension(3);
    if (displayFirst) b.PictureDisplayExtension();
    b.QuantMatrixExtension(embedded.bytes()).Slices(1, 4);
    VideoSequenceInfo info;
    EXPECT_TRUE(Parse(b.bytes(), &info));
    EXPECT_EQ(info.dwHorizontalSize, displayFirst ? 352u : 720u) << displayFirst;
    EXPECT_EQ(info.dwVerticalSize, displayFirst ? 288u : 576u) << displayFirst;
  }
}

TEST(VideoHeaderParserTest, ALaterSequenceHeaderOverwritesItsFieldsAndKeepsTheExtensions) {
  Sequence first;
  first.frameRateCode = 3;
  SequenceExt e;
  e.widthExt = 1;
  e.chroma = 2;
  Sequence second;
  second.frameRateCode = 5;
  second.width = 704;
  VideoStreamBuilder b;
  b.SequenceHeader(first).SequenceExtension(e).PictureHeader(2).Slice(1).SequenceHeader(second).PictureHeader(1).Slice(1);
  VideoSequenceInfo info;
  EXPECT_TRUE(Parse(b.bytes(), &info));
  EXPECT_EQ(info.nFrameRateCode, 5);
  EXPECT_EQ(info.dwHorizontalSize, 704u);  // no extension behind the second header
  EXPECT_EQ(info.nHorizontalSizeExtension, 1);
  EXPECT_EQ(info.nChromaFormat, 2);
}

TEST(VideoHeaderParserTest, ThumbnailTakesTheSmallerSizeAndTheAspectCode) {
  struct Case {
    uint32_t width, height, thumbWidth, thumbHeight;
    uint32_t expectWidth, expectHeight;
  };
  const Case cases[] = {{720, 576, 200, 200, 90, 72}, {720, 576, 80, 60, 80, 60}, {1920, 1080, 400, 100, 240, 100}};
  for (const Case& c : cases) {
    Sequence s;
    s.width = c.width;
    s.height = c.height;
    s.aspect = 3;
    VideoStreamBuilder b;
    b.SequenceHeader(s).SequenceExtension(SequenceExt{}).PictureHeader(1).PictureCodingExtension(3).Slices(1, 3);
    ThumbnailImage thumbnail{};
    thumbnail.dwWidth = c.thumbWidth;
    thumbnail.dwHeight = c.thumbHeight;
    thumbnail.nPictureCount = -7;
    VideoSequenceInfo info;
    EXPECT_TRUE(Parse(b.bytes(), &info, &thumbnail));
    EXPECT_EQ(thumbnail.dwThumbnailWidth, c.expectWidth);
    EXPECT_EQ(thumbnail.dwThumbnailHeight, c.expectHeight);
    EXPECT_EQ(thumbnail.dwAspectCode, 3u);
    EXPECT_EQ(thumbnail.nPictureCount, 1);
  }
  // Without a sequence header the thumbnail size stays 0 and the count untouched.
  VideoStreamBuilder b;
  b.PictureHeader(1).PictureCodingExtension(3).Slices(1, 3);
  ThumbnailImage thumbnail{};
  thumbnail.dwWidth = 90;
  thumbnail.dwHeight = 72;
  thumbnail.nPictureCount = -7;
  VideoSequenceInfo info;
  EXPECT_TRUE(Parse(b.bytes(), &info, &thumbnail));
  EXPECT_EQ(thumbnail.nPictureCount, -7);
  EXPECT_EQ(info.dwMarker, 0u);
  EXPECT_EQ(info.nFrameRateCode, 0);
}

// Every prefix of a stream, copied to a buffer of exactly its size: headers
// cut off read zeros beyond the end, and the parse sees what the prefix holds.
TEST(VideoHeaderParserTest, EveryPrefixOfAStreamParsesWithinItsBuffer) {
  Sequence s;
  s.frameRateCode = 3;
  s.intraMatrix.assign(64, 16);
  s.nonIntraMatrix.assign(64, 17);
  VideoStreamBuilder head;
  head.SequenceHeader(s).SequenceExtension(SequenceExt{}).SequenceScalableExtension(1, 1).GroupOfPictures();
  const size_t pictureStart = head.size();
  VideoStreamBuilder b = head;
  b.PictureHeader(1).PictureCodingExtension(1).QuantMatrixExtension({0x11, 0x22}).Slices(1, 3);
  for (size_t length = 0; length <= b.size(); ++length) {
    const std::vector<uint8_t> prefix(b.bytes().begin(), b.bytes().begin() + static_cast<std::ptrdiff_t>(length));
    VideoSequenceInfo info;
    ThumbnailImage thumbnail{};
    thumbnail.dwWidth = 90;
    thumbnail.dwHeight = 72;
    // the picture coding type sits in the 6th byte behind the start code
    EXPECT_EQ(Parse(prefix, &info, &thumbnail), length >= pictureStart + 6) << length;
    // three bytes are a prefix whose value lies beyond the end: a picture header of zeros
    EXPECT_EQ(info.dwMarker, length >= 4 ? 0x1B3u : 0u) << length;
    // aspect and frame_rate_code are the 8th byte
    EXPECT_EQ(info.nFrameRateCode, length >= 8 ? 3 : 0) << length;
  }
}

// Calls on several threads at once share nothing: each one gets the record
// of its own buffer (run under the thread sanitizer too).
TEST(VideoHeaderParserTest, ConcurrentCallsEachReadTheirOwnStream) {
  std::vector<std::vector<uint8_t>> streams;
  for (uint32_t code = 1; code <= 4; ++code) {
    Sequence s;
    s.frameRateCode = code;
    s.width = 176 * code;
    VideoStreamBuilder b;
    b.SequenceHeader(s).SequenceExtension(SequenceExt{}).PictureHeader(code == 2 ? 2 : 1).PictureCodingExtension(3).Slices(1, 0x24);
    streams.push_back(b.bytes());
  }
  std::vector<int> mismatches(streams.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < streams.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        VideoSequenceInfo info{};
        const bool intra = ParseVideoHeaders(streams[t].data(), static_cast<int>(streams[t].size()), 1, &info, nullptr);
        if (intra != (t != 1) || info.nFrameRateCode != t + 1 || info.dwHorizontalSize != 176 * (t + 1)) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(streams.size(), 0));
}

}  // namespace
