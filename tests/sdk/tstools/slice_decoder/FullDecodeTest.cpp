// Full decode of intra blocks: the AC coefficients inverse-quantised with the
// picture's intra matrix and quantiser scale, mismatch control, the inverse
// DCT, and each block's DC value taken back from the sum of its outputs. On
// hand-built slices with known coefficients and on streams that the ffmpeg
// command writes, with a quant matrix extension put into every picture.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sdk/tstools/BlankMacroblockScan.h"
#include "sdk/tstools/Idct.h"
#include "sdk/tstools/SliceDecoder.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/tstools/slice_decoder/SliceStreamWriter.h"

namespace {

using sdtest::Macroblock;
using sdtest::PictureFlags;
using sdtest::SliceWriter;
using vhtest::VideoStreamBuilder;

// Raster position of each scan position: zigzag and alternate scan.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr uint8_t kAlternate[64] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};
// quantiser_scale by quantiser_scale_code for q_scale_type 1.
constexpr int kNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                     24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// The default intra matrix, row by row.
constexpr uint8_t kDefaultIntra[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                       19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                       22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                       26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// A quant matrix extension that loads only the intra matrix, given in raster
// order and sent in zigzag order.
std::vector<uint8_t> QuantMatrixExtension(const uint8_t raster[64]) {
  VideoStreamBuilder b;
  b.StartCode(0xB5).Put(3, 4).Put(1, 1);
  for (int n = 0; n < 64; ++n) b.Put(raster[kZigzag[n]], 8);
  b.Put(0, 3).Align();
  return b.bytes();
}

// The DC value that a full decode should give for one block at intra DC
// precision p: coefficients placed and inverse-quantised as ISO/IEC 13818-2
// does it for intra blocks (the DC times intra_dc_mult, 8 >> p), the last
// coefficient toggled when the sum of all coefficients is even, the
// transform, and the sum of its 64 outputs taken back to the DC's scale,
// divided by 64 >> p and rounded up from one half.
int ExpectedFullDc(int dc, const std::vector<std::pair<int, int>>& ac, int scale, const uint8_t rasterMatrix[64],
                   bool alternate, int p) {
  alignas(16) int16_t f[64] = {};
  f[0] = static_cast<int16_t>(dc * (8 >> p));
  int32_t sum = f[0];
  int n = 1;
  for (const auto& [run, level] : ac) {
    n += run;
    if (n >= 64) {
      n = 64;
      continue;
    }
    const int raster = alternate ? kAlternate[n] : kZigzag[n];
    const int32_t v = scale * level * rasterMatrix[raster] / 16;
    f[raster] = static_cast<int16_t>(v);
    sum += v;
    ++n;
  }
  if ((sum & 1) == 0) f[63] = static_cast<int16_t>(f[63] ^ 1);
  alignas(16) int16_t out[64];
  idct_M128ASM().Transform(f, out);
  int32_t total = 0;
  for (int16_t v : out) total += v;
  const int32_t scaled = total * (1 << p);
  return scaled / 64 + (((scaled % 64) & 32) != 0 ? 1 : 0);
}

// How far a full decode's DC may lie from the decoded DC at intra DC
// precision p: 1, or half a sample level (2^p / 2 in DC units) at the finer
// precisions, since the transform gives whole samples.
int DcBound(int p) { return std::max(1, (1 << p) / 2); }

using MacroblockDcs = std::vector<std::array<int16_t, 6>>;

void CollectDc(void* pContext, const SliceMacroblock& mb) {
  std::array<int16_t, 6> dc{};
  std::memcpy(dc.data(), mb.pDc, sizeof dc);
  static_cast<MacroblockDcs*>(pContext)->push_back(dc);
}

// The records of a stream's first picture and the offsets of its slices
// (each at the byte behind the slice start code, with the code).
struct ParsedPicture {
  VideoSequenceInfo sequence{};
  VideoPictureInfo picture{};
  std::vector<std::pair<size_t, int>> slices;
};

ParsedPicture ParseFirstPicture(const std::vector<uint8_t>& bytes) {
  ParsedPicture parsed;
  size_t firstSlice = 0;
  bool inPicture = false;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    const int code = bytes[i + 3];
    if (code == 0x00) {
      if (inPicture) break;  // the next picture
      inPicture = true;
    } else if (inPicture && code >= 0x01 && code <= 0xAF) {
      if (firstSlice == 0) firstSlice = i;
      parsed.slices.emplace_back(i + 4, code);
    } else if (inPicture && (code == 0xB3 || code == 0xB7 || code == 0xB8)) {
      break;
    }
  }
  EXPECT_NE(firstSlice, 0u);
  ParseVideoHeaders(bytes.data(), static_cast<int>(firstSlice), 0, &parsed.sequence, nullptr, &parsed.picture);
  return parsed;
}

MacroblockDcs WalkPicture(std::vector<uint8_t>& bytes, const ParsedPicture& parsed, bool fullDecode, int* pFailures) {
  MacroblockDcs dcs;
  for (const auto& [offset, code] : parsed.slices) {
    BitStreamState state{};
    BitStreamInit(state, bytes.data() + offset, bytes.size() - offset, false);
    if (!WalkSliceMacroblocks(state, code, fullDecode, parsed.sequence, parsed.picture, &CollectDc, &dcs)) ++*pFailures;
  }
  return dcs;
}

// ---- Hand-built slices ----------------------------------------------------

struct BlockCase {
  const char* name;
  bool alternate, nonLinear, intraVlc;
  uint32_t sliceQuant;
  int dcPrecision;
};

class FullDecodeBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(FullDecodeBlockTest, EveryBlockGivesTheDcOfItsInverseDct) {
  const BlockCase& c = GetParam();
  std::mt19937 random(20261217u + c.sliceQuant);
  uint8_t matrix[64];
  for (uint8_t& w : matrix) w = static_cast<uint8_t>(8 + random() % 76);  // the range of the default matrix
  PictureFlags f;
  f.alternateScan = c.alternate;
  f.qScaleType = c.nonLinear;
  f.intraVlc = c.intraVlc;
  f.sliceQuant = c.sliceQuant;
  f.dcPrecision = static_cast<uint32_t>(c.dcPrecision);
  const auto scaleOf = [&](int code) { return c.nonLinear ? kNonLinearScale[code] : 2 * code; };

  // One row of 45 macroblocks: black at columns 0 to 4, the rest random; a
  // quantiser change every seventh macroblock; coefficient runs that reach
  // past the block's end now and then. The inverse-quantised coefficients stay
  // within about 600, the range a broadcast picture gives the transform.
  const int range = 256 << c.dcPrecision;
  std::vector<Macroblock> mbs(45);
  int scaleCode = static_cast<int>(c.sliceQuant);
  for (size_t m = 0; m < mbs.size(); ++m) {
    Macroblock& mb = mbs[m];
    if (m % 7 == 3) {
      mb.quant = true;
      mb.quantCode = static_cast<int>(1 + random() % 31);
      scaleCode = mb.quantCode;
    }
    for (int i = 0; i < 6; ++i) {
      mb.dc[i] = m < 5 ? (i < 4 ? 16 << c.dcPrecision : 128 << c.dcPrecision) : static_cast<int>(random() % range);
      const int count = m < 5 ? 2 : static_cast<int>(random() % 8);
      for (int k = 0, n = 1; k < count; ++k) {
        const int run = random() % 9 == 0 ? static_cast<int>(20 + random() % 44) : static_cast<int>(random() % 6);
        n += run;
        const int w = n < 64 ? matrix[(c.alternate ? kAlternate : kZigzag)[n]] : 16;
        const int largest = std::max(1, 600 * 16 / (scaleOf(scaleCode) * w));
        const int magnitude = m < 5 ? 1 : static_cast<int>(1 + random() % largest);
        mb.ac[i].emplace_back(run, random() % 2 == 0 ? magnitude : -magnitude);
        n = std::min(64, n + 1);
      }
    }
  }
  VideoStreamBuilder b;
  VideoStreamBuilder::Sequence s;
  s.width = 720;
  s.height = 16;
  b.SequenceHeader(s).SequenceExtension(VideoStreamBuilder::SequenceExt{}).GroupOfPictures().PictureHeader(1);
  sdtest::PictureCoding(b, f);
  b.Align().Bytes(QuantMatrixExtension(matrix));
  SliceWriter(b, f).Slice(1, mbs);
  b.StartCode(0xB7);
  std::vector<uint8_t> bytes = b.bytes();

  const ParsedPicture parsed = ParseFirstPicture(bytes);
  ASSERT_EQ(parsed.slices.size(), 1u);
  int failures = 0;
  const MacroblockDcs dcOnly = WalkPicture(bytes, parsed, false, &failures);
  const MacroblockDcs full = WalkPicture(bytes, parsed, true, &failures);
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(dcOnly.size(), mbs.size());
  ASSERT_EQ(full.size(), mbs.size());

  for (int n = 0; n < 64; ++n) ASSERT_EQ(parsed.picture.intraQuantiserMatrix[n], matrix[kZigzag[n]]) << n;
  scaleCode = static_cast<int>(c.sliceQuant);
  int moved = 0;
  const int bound = DcBound(c.dcPrecision);
  for (size_t m = 0; m < mbs.size(); ++m) {
    if (mbs[m].quant) scaleCode = mbs[m].quantCode;
    const int scale = scaleOf(scaleCode);
    for (int i = 0; i < 6; ++i) {
      const int expected = ExpectedFullDc(mbs[m].dc[i], mbs[m].ac[i], scale, matrix, c.alternate, c.dcPrecision);
      ASSERT_EQ(dcOnly[m][i], mbs[m].dc[i]) << "macroblock " << m << " block " << i;
      ASSERT_EQ(full[m][i], expected) << "macroblock " << m << " block " << i;
      EXPECT_LE(std::abs(full[m][i] - dcOnly[m][i]), bound) << "macroblock " << m << " block " << i;
      if (full[m][i] != dcOnly[m][i]) ++moved;
    }
  }
  // At the finer precisions the transform's whole-sample outputs show in some
  // blocks, so the comparison above cannot hold for a decoder that keeps the
  // decoded DC.
  if (c.dcPrecision >= 2) {
    EXPECT_GT(moved, 0);
  }

  // The thumbnail of a full decode takes the colours of those DC values.
  std::vector<uint8_t> pixels(90 * 2 * 3, 0x77);
  ThumbnailImage image{};
  image.pPixels = pixels.data();
  image.dwWidth = 90;
  image.dwHeight = 2;
  image.nStride = 90 * 3;
  BitStreamState state{};
  BitStreamInit(state, bytes.data() + parsed.slices[0].first, bytes.size() - parsed.slices[0].first, false);
  ASSERT_TRUE(DecodeSlice(state, 1, true, &image, parsed.sequence, parsed.picture));
  for (size_t m = 0; m < mbs.size(); ++m) {
    for (int k = 0; k < 4; ++k) {
      uint8_t bgr[3];
      ThumbnailColour(full[m][k], full[m][4], full[m][5], c.dcPrecision, bgr);
      const size_t x = 2 * m + k % 2, y = static_cast<size_t>(k / 2);
      ASSERT_EQ(0, std::memcmp(&pixels[(1 - y) * 90 * 3 + 3 * x], bgr, 3)) << "macroblock " << m << " pixel " << k;
    }
  }

  // The blank scan decodes the same way: the black columns with their AC
  // coefficients are cleared with and without full decode, nothing else.
  for (bool fullScan : {false, true}) {
    BlankMacroblockMap map;
    std::memset(map.dwWords, 0xFF, sizeof map.dwWords);
    map.dwWords[kBlankMapColumns] = 45;
    BitStreamInit(state, bytes.data() + parsed.slices[0].first, bytes.size() - parsed.slices[0].first, false);
    EXPECT_TRUE(ScanSliceBlankMacroblocks(state, 1, fullScan, parsed.sequence, parsed.picture, map));
    EXPECT_EQ(map.dwWords[0], ~0x1Fu) << "full decode " << fullScan;
    EXPECT_EQ(map.dwWords[kBlankMapWordB], ~0u) << "full decode " << fullScan;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, FullDecodeBlockTest,
    ::testing::Values(BlockCase{"ZigzagLinearTableZero", false, false, false, 8, 0},
                      BlockCase{"AlternateNonLinearTableOne", true, true, true, 13, 1},
                      BlockCase{"ZigzagNonLinearPrecision2", false, true, false, 31, 2},
                      BlockCase{"AlternateLinearPrecision3", true, false, true, 1, 3}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(FullDecodeTest, AMatrixOfZerosLeavesOnlyTheDcToTransform) {
  // Without a quant matrix extension the picture's matrix is all zeros: every
  // AC coefficient becomes 0 and a DC of 800 comes back as 800.
  PictureFlags f;
  std::vector<Macroblock> mbs(2);
  for (Macroblock& mb : mbs) {
    for (int i = 0; i < 6; ++i) {
      mb.dc[i] = 800 >> 2;  // precision 0 allows up to 255
      mb.ac[i] = {{0, 100}, {3, -50}};
    }
  }
  VideoStreamBuilder b;
  VideoStreamBuilder::Sequence s;
  s.width = 32;
  s.height = 16;
  b.SequenceHeader(s).SequenceExtension(VideoStreamBuilder::SequenceExt{}).GroupOfPictures().PictureHeader(1);
  sdtest::PictureCoding(b, f);
  SliceWriter(b, f).Slice(1, mbs);
  b.StartCode(0xB7);
  std::vector<uint8_t> bytes = b.bytes();
  const ParsedPicture parsed = ParseFirstPicture(bytes);
  int failures = 0;
  const MacroblockDcs full = WalkPicture(bytes, parsed, true, &failures);
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(full.size(), 2u);
  const uint8_t zeros[64] = {};
  for (const auto& mb : full) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mb[i], ExpectedFullDc(200, {{0, 100}, {3, -50}}, 16, zeros, false, 0));
  }
}

// ---- Streams of the ffmpeg command -----------------------------------------

std::vector<uint8_t> ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A quant matrix extension behind every picture coding extension, so that
// the decoder inverse-quantises the AC coefficients the encoder wrote.
std::vector<uint8_t> WithIntraMatrix(const std::vector<uint8_t>& in, const uint8_t raster[64]) {
  const std::vector<uint8_t> extension = QuantMatrixExtension(raster);
  std::vector<uint8_t> out;
  bool pending = false;
  for (size_t i = 0; i < in.size(); ++i) {
    const bool startCode = i + 3 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1;
    if (startCode && pending) {
      out.insert(out.end(), extension.begin(), extension.end());
      pending = false;
    }
    if (startCode && in[i + 3] == 0xB5 && i + 4 < in.size() && (in[i + 4] >> 4) == 8) pending = true;
    out.push_back(in[i]);
  }
  return out;
}

struct StreamCase {
  const char* name;
  const char* size;
  const char* options;
};

class FullDecodeStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FullDecodeStreamTest, EveryDcStaysWithinHalfASampleOfTheDcOnlyDecode) {
  const StreamCase& c = GetParam();
  char pattern[] = "/tmp/qm_full_decode_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, file = dir + "/intra.m2v";
  EXPECT_EQ(qmtest::CommandOutput(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + c.size +
                                  ":rate=25 -frames:v 1 -pix_fmt yuv420p -c:v mpeg2video " + c.options +
                                  " -f mpeg2video " + file + " 2>&1"),
            "");
  const std::vector<uint8_t> encoded = ReadFile(file);
  unlink(file.c_str());
  rmdir(dir.c_str());
  ASSERT_GT(encoded.size(), 1000u);
  std::vector<uint8_t> bytes = WithIntraMatrix(encoded, kDefaultIntra);

  const ParsedPicture parsed = ParseFirstPicture(bytes);
  ASSERT_EQ(parsed.picture.nPictureCodingType, 1);
  ASSERT_EQ(parsed.picture.intraQuantiserMatrix[63], 83);  // the extension was read
  int failures = 0;
  const MacroblockDcs dcOnly = WalkPicture(bytes, parsed, false, &failures);
  const MacroblockDcs full = WalkPicture(bytes, parsed, true, &failures);
  EXPECT_EQ(failures, 0);
  const size_t macroblocks = (parsed.sequence.dwHorizontalSize / 16) * ((parsed.sequence.dwVerticalSize + 15) / 16);
  ASSERT_EQ(dcOnly.size(), macroblocks);
  ASSERT_EQ(full.size(), macroblocks);
  const int bound = DcBound(parsed.picture.nIntraDcPrecision);
  int moved = 0;
  for (size_t m = 0; m < macroblocks; ++m) {
    for (int i = 0; i < 6; ++i) {
      ASSERT_LE(std::abs(full[m][i] - dcOnly[m][i]), bound) << "macroblock " << m << " block " << i;
      moved += full[m][i] != dcOnly[m][i];
    }
  }
  if (parsed.picture.nIntraDcPrecision >= 2) {
    EXPECT_GT(moved, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FullDecodeStreamTest,
    ::testing::Values(StreamCase{"Pal576", "720x576", "-qscale:v 2"},
                      StreamCase{"Pal576AlternateTableOne", "720x576",
                                 "-qscale:v 3 -qmax 28 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1 -dc 9"},
                      StreamCase{"Ntsc480Precision2", "720x480", "-b:v 6M -dc 10"},
                      StreamCase{"Hd1080Precision3", "1920x1080", "-b:v 15M -dc 11"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
