// The intra slice decoder on hand-built slices: colours, predictor resets,
// macroblock escapes, concealment vectors, the slices it leaves alone, and
// which pictures the header parser hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/tstools/SliceDecoder.h"
#include "tests/sdk/tstools/slice_decoder/SliceStreamWriter.h"

namespace {

using sdtest::Macroblock;
using sdtest::PictureFlags;
using sdtest::SliceWriter;
using vhtest::VideoStreamBuilder;

constexpr uint8_t kUntouched = 0x77;

struct Thumbnail {
  Thumbnail(uint32_t width, uint32_t height) : pixels(static_cast<size_t>(width) * height * 3, kUntouched) {
    image.pPixels = pixels.data();
    image.dwWidth = width;
    image.dwHeight = height;
    image.nStride = static_cast<int32_t>(width * 3);
  }
  // blue, green, red of pixel (x, y), y counted from the top
  const uint8_t* At(uint32_t x, uint32_t y) const { return &pixels[(image.dwHeight - 1 - y) * image.dwWidth * 3 + x * 3]; }
  bool Untouched(uint32_t x, uint32_t y) const {
    const uint8_t* p = At(x, y);
    return p[0] == kUntouched && p[1] == kUntouched && p[2] == kUntouched;
  }
  std::vector<uint8_t> pixels;
  ThumbnailImage image{};
};

std::vector<uint8_t> Colour(int y, int cb, int cr, int p) {
  uint8_t bgr[3];
  ThumbnailColour(y, cb, cr, p, bgr);
  return {bgr[0], bgr[1], bgr[2]};
}
std::vector<uint8_t> Pixel(const Thumbnail& t, uint32_t x, uint32_t y) {
  const uint8_t* p = t.At(x, y);
  return {p[0], p[1], p[2]};
}

VideoStreamBuilder Headers(uint32_t width, uint32_t height, const PictureFlags& f, int codingType = 1,
                           uint32_t chroma = 1) {
  VideoStreamBuilder b;
  VideoStreamBuilder::Sequence s;
  s.width = width;
  s.height = height;
  VideoStreamBuilder::SequenceExt e;
  e.chroma = chroma;
  b.SequenceHeader(s).SequenceExtension(e).GroupOfPictures().PictureHeader(static_cast<uint32_t>(codingType));
  sdtest::PictureCoding(b, f);
  return b;
}

bool Parse(const VideoStreamBuilder& b, Thumbnail& t) {
  VideoSequenceInfo info{};
  return ParseVideoHeaders(b.bytes().data(), static_cast<int>(b.size()), 0, &info, &t.image);
}

// Blue, green, red at DC precision p for luminance and chrominance DCs given
// at precision 0: black, white (the worked example: red 255 from (235 - 16) /
// 219 taken whole, green 0.9998 x 255 truncated to 254, blue clamped), and
// the colours that hold the offset and range at precisions 2 and 3.
struct ColourCase {
  int y, cb, cr, p;
  std::vector<uint8_t> bgr;
};
class ColourTest : public ::testing::TestWithParam<ColourCase> {};
TEST_P(ColourTest, FormulaGivesTheColour) {
  const ColourCase& c = GetParam();
  EXPECT_EQ(Colour(c.y << c.p, c.cb << c.p, c.cr << c.p, c.p), c.bgr);
}
INSTANTIATE_TEST_SUITE_P(Cases, ColourTest,
                         ::testing::Values(ColourCase{16, 128, 128, 0, {0, 0, 0}}, ColourCase{235, 128, 128, 0, {255, 254, 255}},
                                           ColourCase{235, 128, 128, 2, {255, 254, 255}},
                                           ColourCase{16, 128, 128, 2, {0, 0, 0}},
                                           // red: (0.5 + 1.5751 x 0.5) x 255 clamps; green 0.9998 x 0.5 - 0.229 -> 68
                                           ColourCase{125, 128, 240, 3, {127, 68, 255}},
                                           ColourCase{16, 240, 128, 0, {236, 0, 0}}));

TEST(SliceDecoderTest, TheWorkedExampleIsPaintedFromAStream) {
  PictureFlags f;
  VideoStreamBuilder b = Headers(720, 576, f);
  Macroblock white;
  for (int i = 0; i < 4; ++i) white.dc[i] = 235;
  Macroblock black;
  for (int i = 0; i < 4; ++i) black.dc[i] = 16;
  SliceWriter(b, f).Slice(1, {white, black});
  Thumbnail t(90, 72);
  EXPECT_TRUE(Parse(b, t));
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(Pixel(t, k % 2, k / 2), (std::vector<uint8_t>{255, 254, 255})) << k;
    EXPECT_EQ(Pixel(t, 2 + k % 2, k / 2), (std::vector<uint8_t>{0, 0, 0})) << k;
  }
  EXPECT_TRUE(t.Untouched(4, 0));
  EXPECT_TRUE(t.Untouched(0, 2));
  EXPECT_EQ(t.image.nPictureCount, 1);
}

// Four luminance DCs of their own per block and, at precision 2, the
// predictors from 512; a second macroblock with an increment of 2 is coded
// against reset predictors and the skipped one keeps its pixels.
TEST(SliceDecoderTest, AnIncrementOfTwoResetsThePredictorsAndSkipsAMacroblock) {
  PictureFlags f;
  f.dcPrecision = 2;
  VideoStreamBuilder b = Headers(720, 576, f);
  Macroblock first;
  const int firstDc[6] = {100 << 2, 150 << 2, 200 << 2, 50 << 2, 90 << 2, 170 << 2};
  std::memcpy(first.dc, firstDc, sizeof firstDc);
  Macroblock third;
  third.increment = 2;
  const int thirdDc[6] = {700, 800, 300, 400, 600, 450};
  std::memcpy(third.dc, thirdDc, sizeof thirdDc);
  third.acPair = true;
  SliceWriter(b, f).Slice(5, {first, third});
  Thumbnail t(90, 72);
  EXPECT_TRUE(Parse(b, t));
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(Pixel(t, k % 2, 8 + k / 2), Colour(firstDc[k], firstDc[4], firstDc[5], 2)) << k;
    EXPECT_TRUE(t.Untouched(2 + k % 2, 8 + k / 2)) << k;
    EXPECT_EQ(Pixel(t, 4 + k % 2, 8 + k / 2), Colour(thirdDc[k], thirdDc[4], thirdDc[5], 2)) << k;
  }
  EXPECT_TRUE(t.Untouched(6, 8));
}

// The escape 0000 0001 000 and the increment 1 put the first macroblock at
// column 33; in table one (intra_vlc_format) the blocks end with 0110.
TEST(SliceDecoderTest, TheEscapeCodeStartsTheSliceAtColumn33) {
  PictureFlags f;
  f.intraVlc = true;
  VideoStreamBuilder b = Headers(720, 576, f);
  Macroblock mb;
  mb.increment = 34;
  mb.dc[0] = mb.dc[1] = mb.dc[2] = mb.dc[3] = 200;
  mb.acPair = true;
  Macroblock next;
  next.dc[0] = 60;
  next.quant = true;
  SliceWriter(b, f).Slice(2, {mb, next});
  Thumbnail t(90, 72);
  EXPECT_TRUE(Parse(b, t));
  EXPECT_TRUE(t.Untouched(65, 2));
  EXPECT_EQ(Pixel(t, 66, 2), Colour(200, 128, 128, 0));
  EXPECT_EQ(Pixel(t, 67, 3), Colour(200, 128, 128, 0));
  EXPECT_EQ(Pixel(t, 68, 2), Colour(60, 128, 128, 0));
  EXPECT_EQ(Pixel(t, 69, 2), Colour(128, 128, 128, 0));
  EXPECT_TRUE(t.Untouched(70, 2));
}

// Concealment motion vectors are read (a frame vector in frame pictures, a
// field select and a field vector in field pictures, residuals by f_code)
// with the marker bit behind them: the macroblocks after them are painted
// from the right DC values.
struct ConcealmentCase {
  const char* name;
  uint32_t structure;
  uint32_t fCode;
};
class ConcealmentTest : public ::testing::TestWithParam<ConcealmentCase> {};
TEST_P(ConcealmentTest, VectorsAndMarkerAreReadBeforeTheBlocks) {
  PictureFlags f;
  f.structure = GetParam().structure;
  f.concealment = true;
  f.fCodes[0] = f.fCodes[1] = GetParam().fCode;
  VideoStreamBuilder b = Headers(720, 576, f);
  std::vector<Macroblock> mbs(4);
  const int motion[4][2] = {{0, 0}, {3, -16}, {-1, 12}, {16, 5}};
  for (int i = 0; i < 4; ++i) {
    mbs[i].motion[0] = motion[i][0];
    mbs[i].motion[1] = motion[i][1];
    for (int k = 0; k < 4; ++k) mbs[i].dc[k] = 40 + 40 * i + 5 * k;
    mbs[i].dc[4] = 100 + 10 * i;
    mbs[i].dc[5] = 150 - 10 * i;
  }
  SliceWriter(b, f).Slice(3, mbs);
  Thumbnail t(90, 72);
  EXPECT_TRUE(Parse(b, t));
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(Pixel(t, 2 * i + k % 2, 4 + k / 2), Colour(mbs[i].dc[k], mbs[i].dc[4], mbs[i].dc[5], 0)) << i << k;
    }
  }
  EXPECT_TRUE(t.Untouched(8, 4));
}
INSTANTIATE_TEST_SUITE_P(Cases, ConcealmentTest,
                         ::testing::Values(ConcealmentCase{"FrameFCode1", 3, 1}, ConcealmentCase{"FrameFCode4", 3, 4},
                                           ConcealmentCase{"TopFieldFCode3", 1, 3},
                                           ConcealmentCase{"BottomFieldFCode9", 2, 9}),
                         [](const ::testing::TestParamInfo<ConcealmentCase>& info) { return std::string(info.param.name); });

// The variable-length decoders on their own codes.
TEST(SliceDecoderTest, CodesOfTheTablesReadTheirValues) {
  VideoStreamBuilder b;
  b.Put(0x008, 11).Put(0b0000010111, 10);     // escape (33), then 16 of B-1
  b.Put(0b00000010001, 11);                   // B-10: 0000 0010 001 reads as 0000 0011 001: -16
  b.Put(0b0000000000001, 13).Put(0, 1);       // B-14 (0, 31) is 0000 0000 0001 0000: here a 13-bit code fails
  BitStreamState state;
  BitStreamInit(state, const_cast<uint8_t*>(b.bytes().data()), b.size(), false);
  int value = 0;
  ASSERT_TRUE(ReadMacroblockAddressIncrement(state, &value));
  EXPECT_EQ(value, 33);
  ASSERT_TRUE(ReadMacroblockAddressIncrement(state, &value));
  EXPECT_EQ(value, 16);
  ASSERT_TRUE(ReadMotionCode(state, &value));
  EXPECT_EQ(value, -16);
  bool end = false;
  int run = 0;
  int level = 0;
  EXPECT_FALSE(ReadDctCoefficient(state, 1, false, &end, &run, &level));

  VideoStreamBuilder c;
  c.Put(0b1, 1).Put(1, 1);                    // first coefficient 1s: (0, -1)
  c.Put(0b000001, 6).Put(5, 6).Put(0x800, 12);  // escape: run 5, level -2048
  c.Put(0b0000000000011111, 16).Put(0, 1);   // (27, 1) of table zero
  c.Put(0b0111, 4).Put(1, 1);                // B-15: (0, 3) negative
  c.Put(0b000000001, 9);                     // B-9: the 9-bit code 0000 0000 1 fails
  BitStreamInit(state, const_cast<uint8_t*>(c.bytes().data()), c.size(), false);
  ASSERT_TRUE(ReadDctCoefficient(state, 0, false, &end, &run, &level));
  EXPECT_EQ(run, 0);
  EXPECT_EQ(level, -1);
  ASSERT_TRUE(ReadDctCoefficient(state, 1, false, &end, &run, &level));
  EXPECT_EQ(run, 5);
  EXPECT_EQ(level, -2048);
  ASSERT_TRUE(ReadDctCoefficient(state, 2, false, &end, &run, &level));
  EXPECT_EQ(run, 27);
  EXPECT_EQ(level, 1);
  ASSERT_TRUE(ReadDctCoefficient(state, 2, true, &end, &run, &level));
  EXPECT_EQ(run, 0);
  EXPECT_EQ(level, -3);
  EXPECT_FALSE(end);
  int pattern = 0;
  EXPECT_FALSE(ReadCodedBlockPattern(state, &pattern));
}

// What the decoder does not render ends the slice without a pixel: MPEG-1
// (no chroma format), fewer than 16 columns, and non-intra macroblocks.
TEST(SliceDecoderTest, SlicesItDoesNotRenderPaintNothing) {
  PictureFlags f;
  Macroblock mb;
  mb.dc[0] = 200;
  {
    VideoStreamBuilder b = Headers(720, 576, f, 1, 0);
    SliceWriter(b, f).Slice(1, {mb});
    Thumbnail t(90, 72);
    EXPECT_TRUE(Parse(b, t));
    EXPECT_TRUE(t.Untouched(0, 0));
  }
  {
    VideoStreamBuilder b = Headers(8, 16, f);
    SliceWriter(b, f).Slice(1, {mb});
    Thumbnail t(4, 4);
    EXPECT_TRUE(Parse(b, t));
    EXPECT_TRUE(std::all_of(t.pixels.begin(), t.pixels.end(), [](uint8_t v) { return v == kUntouched; }));
  }
  {
    // In a P picture: an intra macroblock (00011), then a pattern-only one
    // (01): the second ends the slice, the first stays painted.
    VideoStreamBuilder b;
    b.Put(8, 5).Put(0, 1).Put(1, 1).Put(0b00011, 5);
    for (int i = 0; i < 6; ++i) b.Put(i < 4 ? 0b100 : 0b00, i < 4 ? 3 : 2).Put(0b10, 2);  // DC size 0, end of block
    b.Put(1, 1).Put(0b01, 2).Put(0xFFFF, 16);
    VideoSequenceInfo sequence{};
    sequence.dwHorizontalSize = 720;
    sequence.dwVerticalSize = 576;
    sequence.nChromaFormat = 1;
    VideoPictureInfo picture{};
    picture.nPictureCodingType = 2;
    picture.nPictureStructure = 3;
    picture.dwFlags = 1u << 3;  // frame_pred_frame_dct
    BitStreamState state;
    BitStreamInit(state, const_cast<uint8_t*>(b.bytes().data()), b.size(), false);
    Thumbnail t(90, 72);
    EXPECT_FALSE(DecodeSlice(state, 1, false, &t.image, sequence, picture));
    EXPECT_EQ(Pixel(t, 1, 1), Colour(128, 128, 128, 0));
    EXPECT_TRUE(t.Untouched(2, 0));
  }
}

// Behind an I picture, the slices of P and B pictures are not decoded even
// when they hold intra macroblocks, in frame and in field pictures (field
// pictures never reach the row limit); the result still reports the intra
// picture.
struct FollowerCase {
  const char* name;
  uint32_t structure;
  int followerType;
};
class PictureAfterIntraTest : public ::testing::TestWithParam<FollowerCase> {};
TEST_P(PictureAfterIntraTest, OnlyTheIntraPicturesSlicesArePainted) {
  PictureFlags f;
  f.structure = GetParam().structure;
  VideoStreamBuilder b = Headers(720, 576, f);
  Macroblock grey;
  grey.dc[0] = grey.dc[1] = grey.dc[2] = grey.dc[3] = 100;
  SliceWriter(b, f).Slice(1, {grey, grey});
  b.PictureHeader(static_cast<uint32_t>(GetParam().followerType), 1);
  sdtest::PictureCoding(b, f);
  Macroblock bright = grey;
  bright.dc[0] = bright.dc[1] = bright.dc[2] = bright.dc[3] = 220;
  SliceWriter follower(b, f, GetParam().followerType);
  follower.Slice(1, {bright, bright, bright});
  follower.Slice(2, {bright});
  Thumbnail t(90, 72);
  EXPECT_TRUE(Parse(b, t));
  const std::vector<uint8_t> greyColour = Colour(100, 128, 128, 0);
  for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(Pixel(t, x, 0), greyColour) << x;
  EXPECT_TRUE(t.Untouched(4, 0));
  EXPECT_TRUE(t.Untouched(0, 2));
}
INSTANTIATE_TEST_SUITE_P(Cases, PictureAfterIntraTest,
                         ::testing::Values(FollowerCase{"FrameP", 3, 2}, FollowerCase{"FrameB", 3, 3},
                                           FollowerCase{"TopFieldP", 1, 2}, FollowerCase{"BottomFieldB", 2, 3}),
                         [](const ::testing::TestParamInfo<FollowerCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Macroblock type codes of Tables B-2 to B-7 and the flags they set; codes
// the tables lack and SNR scalability fail.
struct TypeCase {
  int codingType, scalableMode;
  uint32_t code;
  int length;
  bool ok;
  uint32_t flags;
};
class MacroblockTypeTest : public ::testing::TestWithParam<TypeCase> {};
TEST_P(MacroblockTypeTest, CodeSetsItsFlags) {
  const TypeCase& c = GetParam();
  VideoStreamBuilder b;
  b.Put(c.code, c.length).Put(0x155, 9);
  BitStreamState state;
  BitStreamInit(state, const_cast<uint8_t*>(b.bytes().data()), b.size(), false);
  uint32_t flags = 0;
  EXPECT_EQ(ReadMacroblockType(state, &flags, c.codingType, c.scalableMode), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(flags, c.flags);
  EXPECT_EQ(state.nBitPosition, c.length);
}
constexpr uint32_t kQ = kMacroblockQuant, kF = kMacroblockMotionForward, kB = kMacroblockMotionBackward,
                   kP = kMacroblockPattern, kI = kMacroblockIntra, kW = kMacroblockWeightCodeFlag;
INSTANTIATE_TEST_SUITE_P(
    Cases, MacroblockTypeTest,
    ::testing::Values(TypeCase{1, 0, 0b1, 1, true, kI}, TypeCase{1, 0, 0b01, 2, true, kQ | kI},
                      TypeCase{1, 0, 0b00, 2, false, 0}, TypeCase{2, 0, 0b1, 1, true, kF | kP},
                      TypeCase{2, 0, 0b01, 2, true, kP}, TypeCase{2, 0, 0b001, 3, true, kF},
                      TypeCase{2, 0, 0b00011, 5, true, kI}, TypeCase{2, 0, 0b00010, 5, true, kQ | kF | kP},
                      TypeCase{2, 0, 0b00001, 5, true, kQ | kP}, TypeCase{2, 0, 0b000001, 6, true, kQ | kI},
                      TypeCase{2, 0, 0b000000, 6, false, 0}, TypeCase{3, 0, 0b10, 2, true, kF | kB},
                      TypeCase{3, 0, 0b11, 2, true, kF | kB | kP}, TypeCase{3, 0, 0b010, 3, true, kB},
                      TypeCase{3, 0, 0b011, 3, true, kB | kP}, TypeCase{3, 0, 0b0010, 4, true, kF},
                      TypeCase{3, 0, 0b0011, 4, true, kF | kP}, TypeCase{3, 0, 0b00011, 5, true, kI},
                      TypeCase{3, 0, 0b00010, 5, true, kQ | kF | kB | kP}, TypeCase{3, 0, 0b000011, 6, true, kQ | kF | kP},
                      TypeCase{3, 0, 0b000010, 6, true, kQ | kB | kP}, TypeCase{3, 0, 0b000001, 6, true, kQ | kI},
                      TypeCase{1, 1, 0b0011, 4, true, kI}, TypeCase{1, 1, 0b0010, 4, true, kQ | kI},
                      TypeCase{1, 1, 0b1, 1, true, kP}, TypeCase{1, 2, 0b1, 1, false, 0},
                      TypeCase{4, 0, 0b1, 1, true, 0}));

// Tables B-6 and B-7 (spatial scalability in P and B pictures), every code.
INSTANTIATE_TEST_SUITE_P(
    SpatialScalable, MacroblockTypeTest,
    ::testing::Values(TypeCase{2, 1, 0b10, 2, true, kF | kP}, TypeCase{2, 1, 0b11, 2, true, kW | kQ | kF | kP},
                      TypeCase{2, 1, 0b010, 3, true, kQ | kF | kP}, TypeCase{2, 1, 0b011, 3, true, kW | kF | kP},
                      TypeCase{2, 1, 0b0010, 4, true, kF}, TypeCase{2, 1, 0b0011, 4, true, kW | kF},
                      TypeCase{2, 1, 0b000100, 6, true, kQ | kP}, TypeCase{2, 1, 0b000101, 6, true, kW | kQ | kP},
                      TypeCase{2, 1, 0b000110, 6, true, kW}, TypeCase{2, 1, 0b000111, 6, true, kW | kP},
                      TypeCase{2, 1, 0b0000010, 7, true, kQ | kP}, TypeCase{2, 1, 0b0000011, 7, true, 0},
                      TypeCase{2, 1, 0b0000100, 7, true, kP}, TypeCase{2, 1, 0b0000101, 7, true, kP},
                      TypeCase{2, 1, 0b0000110, 7, true, kQ | kI}, TypeCase{2, 1, 0b0000111, 7, true, kI},
                      TypeCase{2, 1, 0b0000001, 7, false, 0}, TypeCase{3, 1, 0b10, 2, true, kF | kB},
                      TypeCase{3, 1, 0b11, 2, true, kF | kB | kP}, TypeCase{3, 1, 0b010, 3, true, kB},
                      TypeCase{3, 1, 0b011, 3, true, kB | kP}, TypeCase{3, 1, 0b0010, 4, true, kF},
                      TypeCase{3, 1, 0b0011, 4, true, kF | kP}, TypeCase{3, 1, 0b000100, 6, true, kW | kF},
                      TypeCase{3, 1, 0b000101, 6, true, kW | kF | kP}, TypeCase{3, 1, 0b000110, 6, true, kW | kB},
                      TypeCase{3, 1, 0b000111, 6, true, kW | kB | kP}, TypeCase{3, 1, 0b0000100, 7, true, kQ | kF | kP},
                      TypeCase{3, 1, 0b0000101, 7, true, kQ | kB | kP}, TypeCase{3, 1, 0b0000110, 7, true, kI},
                      TypeCase{3, 1, 0b0000111, 7, true, kQ | kF | kB | kP}, TypeCase{3, 1, 0b00000100, 8, true, kQ | kI},
                      TypeCase{3, 1, 0b00000101, 8, true, kW | kQ | kF | kP},
                      TypeCase{3, 1, 0b000001100, 9, true, kW | kQ | kB | kP},
                      TypeCase{3, 1, 0b000001101, 9, true, kQ | kP}, TypeCase{3, 1, 0b000001110, 9, true, 0},
                      TypeCase{3, 1, 0b000001111, 9, true, kP}, TypeCase{3, 1, 0b000000010, 9, false, 0},
                      TypeCase{3, 1, 0b000000111, 9, false, 0}));

}  // namespace
