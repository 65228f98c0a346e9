// The blank-macroblock scan: the map's size words and region bits on
// hand-built intra pictures whose DC values are chosen, the colour rule, the
// reading of the macroblock layer (escapes, predictor resets, coefficient
// codes, concealment vectors), pictures with side bars made by ffmpeg, and
// reads that never leave the buffer.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sdk/tstools/BlankMacroblockScan.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/tstools/video_headers/VideoStreamBuilder.h"

namespace {

using vhtest::VideoStreamBuilder;

BlankMacroblockMap FreshMap() {
  BlankMacroblockMap map;
  for (int i = 0; i < 134; ++i) map.dwWords[i] = 0xFFFFFFFFu;
  for (int i = 134; i < 138; ++i) map.dwWords[i] = 0xA5A5A5A5u;
  return map;
}

// Codes written from the tables of ISO/IEC 13818-2, as strings of bits.
const char* const kIncrementCodes[34] = {
    nullptr,       "1",           "011",         "010",         "0011",        "0010",        "00011",
    "00010",       "0000111",     "0000110",     "00001011",    "00001010",    "00001001",    "00001000",
    "00000111",    "00000110",    "0000010111",  "0000010110",  "0000010101",  "0000010100",  "0000010011",
    "0000010010",  "00000100011", "00000100010", "00000100001", "00000100000", "00000011111", "00000011110",
    "00000011101", "00000011100", "00000011011", "00000011010", "00000011001", "00000011000"};
const char* const kLumaDcSize[12] = {"100",     "00",       "01",        "101",       "110",        "1110",
                                     "11110",   "111110",   "1111110",   "11111110",  "111111110",  "111111111"};
const char* const kChromaDcSize[12] = {"00",      "01",       "10",        "110",        "1110",       "11110",
                                       "111110",  "1111110",  "11111110",  "111111110",  "1111111110", "1111111111"};

void PutCode(VideoStreamBuilder& b, const char* bits) {
  for (const char* p = bits; *p != 0; ++p) b.Put(*p == '1' ? 1 : 0, 1);
}

struct Picture {
  uint32_t width = 720, height = 576, chroma = 1, structure = 3, precision = 0;
  bool framePredFrameDct = true, concealment = false, intraVlcFormat = false;
  uint32_t fCode = 15;
  uint32_t codingType = 1;
};

void PutHeaders(VideoStreamBuilder& b, const Picture& p) {
  VideoStreamBuilder::Sequence s;
  s.width = p.width;
  s.height = p.height;
  b.SequenceHeader(s);
  VideoStreamBuilder::SequenceExt e;
  e.chroma = p.chroma;
  b.SequenceExtension(e);
  b.PictureHeader(p.codingType);
  // Picture coding extension with the chosen flags.
  b.StartCode(0xB5).Put(8, 4);
  for (int i = 0; i < 4; ++i) b.Put(p.fCode, 4);
  b.Put(p.precision, 2).Put(p.structure, 2);
  b.Put(0, 1).Put(p.framePredFrameDct ? 1 : 0, 1).Put(p.concealment ? 1 : 0, 1).Put(0, 1);
  b.Put(p.intraVlcFormat ? 1 : 0, 1).Put(0, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 1);
}

// One intra macroblock: its address increment, its luminance DC values and
// one pair of chrominance DC values (4:2:0), with a few coefficient codes
// behind the DC of each block when ac is set.
struct Macroblock {
  int increment = 1;
  int y[4] = {16, 16, 16, 16};
  int cb = 128, cr = 128;
  bool quant = false;
  bool ac = false;
};

class SliceWriter {
 public:
  SliceWriter(VideoStreamBuilder& b, const Picture& p, int code) : b_(b), p_(p) {
    b_.StartCode(static_cast<uint8_t>(code)).Put(8, 5).Put(0, 1);
    Reset();
  }
  void Add(const Macroblock& m) {
    int inc = m.increment;
    while (inc > 33) PutCode(b_, "00000001000"), inc -= 33;
    PutCode(b_, kIncrementCodes[inc]);
    PutCode(b_, m.quant ? "01" : "1");
    if (m.quant) b_.Put(9, 5);
    if (p_.structure == 3 && !p_.framePredFrameDct) b_.Put(0, 1);  // dct_type
    if (m.increment > 1) Reset();
    if (p_.concealment) {
      if (p_.structure != 3) b_.Put(1, 1);  // field select
      PutCode(b_, "1");                     // motion code 0
      PutCode(b_, "011");                   // motion code -1, then its residual
      if (p_.fCode != 1) b_.Put(1, p_.fCode - 1);
      b_.Put(1, 1);  // marker
    }
    const int blocks = p_.chroma == 1 ? 6 : p_.chroma == 2 ? 8 : 12;
    for (int i = 0; i < blocks; ++i) {
      const int cc = i < 4 ? 0 : 1 + i % 2;
      const int value = i < 4 ? m.y[i] : (cc == 1 ? m.cb : m.cr);
      PutDc(i < 4, value - predictor_[cc]);
      predictor_[cc] = value;
      if (m.ac) PutCoefficients();
      PutCode(b_, p_.intraVlcFormat ? "0110" : "10");  // end of block
    }
  }

 private:
  void Reset() { predictor_[0] = predictor_[1] = predictor_[2] = 128 << p_.precision; }
  void PutDc(bool luma, int diff) {
    int size = 0;
    while ((1 << size) <= std::abs(diff)) ++size;
    PutCode(b_, (luma ? kLumaDcSize : kChromaDcSize)[size]);
    if (size > 0) b_.Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
  }
  // One coefficient code per block, in turn through codes of every length
  // (each with its sign bit) and the escape, so that a wrong length shows at
  // the end of block or the next DC size behind it.
  void PutCoefficients() {
    static const char* const kB14[] = {"11",           "011",           "0101",           "00111",
                                       "000110",       "0000110",       "00100110",       "0000001010",
                                       "000000011111", "0000000011010", "00000000011111", "000000000011111",
                                       "0000000000011111", nullptr};
    static const char* const kB15[] = {"10",          "010",          "110",           "0111",         "11100",
                                       "000101",      "1111011",      "1111100",       "11111010",     "00100011",
                                       "000000100",   "000000111",    "0000001101",    "000000011111", "0000000011010",
                                       "0000000000011111", nullptr};
    const char* const* codes = p_.intraVlcFormat ? kB15 : kB14;
    const size_t count = p_.intraVlcFormat ? 16 : 13;
    const size_t k = next_++ % (count + 1);
    if (k == count) {
      PutCode(b_, "000001"), b_.Put(5, 6).Put(0x801, 12);  // escape: run 5, level -2047
    } else {
      PutCode(b_, codes[k]), b_.Put(next_ % 2, 1);
    }
  }

  VideoStreamBuilder& b_;
  const Picture& p_;
  int predictor_[3];
  size_t next_ = 0;
};

// A picture whose every macroblock row r has one slice of `columns` macroblocks
// with the luminance DC lum(r, c).
template <typename Lum>
std::vector<uint8_t> UniformPicture(const Picture& p, Lum lum, bool ac = false) {
  VideoStreamBuilder b;
  PutHeaders(b, p);
  const int columns = static_cast<int>(p.width / 16);
  const int rows = static_cast<int>((p.height == 1080 ? 1088 : p.height) / 16);
  for (int r = 0; r < rows; ++r) {
    SliceWriter slice(b, p, r + 1);
    for (int c = 0; c < columns; ++c) {
      Macroblock m;
      for (int& y : m.y) y = lum(r, c);
      m.cb = m.cr = 128 << p.precision;
      m.ac = ac;
      slice.Add(m);
    }
  }
  b.StartCode(0xB7);
  return b.bytes();
}

void Scan(const std::vector<uint8_t>& bytes, BlankMacroblockMap& map, VideoSequenceInfo* sequence = nullptr) {
  ScanBlankMacroblocks(bytes.data(), static_cast<int>(bytes.size()), sequence, &map);
}

TEST(BlankMacroblockColourTest, TheRuleWorksOnTheOrsOfTheFourPixels) {
  struct Case {
    uint8_t rgb[4][3];
    bool blank;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {7, 7, 7}, {3, 5, 6}, {1, 2, 4}}, true},
      {{{104, 104, 104}, {104, 104, 104}, {104, 104, 104}, {112, 104, 104}}, false},
      {{{64, 64, 64}, {40, 40, 40}, {64, 64, 64}, {40, 40, 40}}, true},  // ORs of 104
      {{{111, 111, 111}, {104, 104, 104}, {108, 110, 105}, {104, 104, 104}}, true},
      {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {8, 0, 0}}, false},
      {{{0, 0, 0}, {104, 104, 104}, {0, 0, 0}, {0, 0, 0}}, true},  // black and grey OR to grey
      {{{7, 7, 7}, {104, 104, 104}, {0, 0, 0}, {0, 0, 0}}, true},       // 104 | 7 = 111
      {{{16, 16, 16}, {104, 104, 104}, {0, 0, 0}, {0, 0, 0}}, false},   // 104 | 16 = 120
      {{{103, 103, 103}, {103, 103, 103}, {103, 103, 103}, {103, 103, 103}}, false},
  };
  for (const Case& c : cases) {
    uint8_t r[4], g[4], b[4];
    for (int k = 0; k < 4; ++k) r[k] = c.rgb[k][0], g[k] = c.rgb[k][1], b[k] = c.rgb[k][2];
    EXPECT_EQ(IsBlankMacroblockColour(r, g, b), c.blank) << int(r[0]) << "," << int(r[3]);
  }
}

TEST(BlankMacroblockColourTest, DcColourOfBlackWhiteAndGrey) {
  uint8_t rgb[3];
  DcColourToRgb(16, 128, 128, 0, rgb);
  EXPECT_EQ(rgb[0], 0); EXPECT_EQ(rgb[1], 0); EXPECT_EQ(rgb[2], 0);
  DcColourToRgb(235, 128, 128, 0, rgb);
  EXPECT_EQ(rgb[0], 255); EXPECT_EQ(rgb[1], 254); EXPECT_EQ(rgb[2], 255);
  DcColourToRgb(64, 512, 512, 2, rgb);  // precision 2: black at 64
  EXPECT_EQ(rgb[0], 0); EXPECT_EQ(rgb[1], 0); EXPECT_EQ(rgb[2], 0);
  DcColourToRgb(110, 128, 128, 0, rgb);
  EXPECT_EQ(rgb[0], 109); EXPECT_EQ(rgb[1], 109); EXPECT_EQ(rgb[2], 109);
}

TEST(BlankMacroblockScanTest, HdPictureSetsItsSizesAndNeverRecordsRow67) {
  Picture p;
  p.width = 1920, p.height = 1080;
  BlankMacroblockMap map = FreshMap();
  Scan(UniformPicture(p, [](int, int) { return 16; }), map);
  EXPECT_EQ(map.dwWords[134], 1920u);
  EXPECT_EQ(map.dwWords[135], 1088u);
  EXPECT_EQ(map.dwWords[136], 120u);
  EXPECT_EQ(map.dwWords[137], 67u);
  for (int r = 0; r < 67; ++r) {
    // Left columns 0-14 on bits 0-14, right columns 105-119 on bits 16-30;
    // the middle columns 44-76 cover every bit of word B.
    EXPECT_EQ(map.dwWords[r], 0x80008000u) << "row " << r;
    EXPECT_EQ(map.dwWords[67 + r], 0u) << "row " << r;
  }

  // Only macroblock row 67 black: nothing is recorded.
  map = FreshMap();
  Scan(UniformPicture(p, [](int r, int) { return r == 67 ? 16 : 200; }), map);
  for (int i = 0; i < 134; ++i) ASSERT_EQ(map.dwWords[i], 0xFFFFFFFFu) << "word " << i;
  EXPECT_EQ(map.dwWords[137], 67u);
}

TEST(BlankMacroblockScanTest, SdPictureSetsItsSizesAndOnlyItsRegionColumns) {
  Picture p;
  BlankMacroblockMap map = FreshMap();
  VideoSequenceInfo sequence{};
  Scan(UniformPicture(p, [](int, int) { return 16; }), map, &sequence);
  EXPECT_EQ(sequence.dwHorizontalSize, 720u);
  EXPECT_EQ(map.dwWords[134], 720u);
  EXPECT_EQ(map.dwWords[135], 576u);
  EXPECT_EQ(map.dwWords[136], 45u);
  EXPECT_EQ(map.dwWords[137], 36u);
  for (int r = 0; r < 67; ++r) {
    // Columns 0-10 in word A; 24-31 and 32-44 (bits 0-12) in word B.
    EXPECT_EQ(map.dwWords[r], r < 36 ? ~0x7FFu : 0xFFFFFFFFu) << "row " << r;
    EXPECT_EQ(map.dwWords[67 + r], r < 36 ? 0x00FFE000u : 0xFFFFFFFFu) << "row " << r;
  }
}

TEST(BlankMacroblockScanTest, GreyIsBlankAndLighterGreyIsNot) {
  struct Case {
    int lum;
    bool blank;
  };
  // 16 black, 110 and 112 grey (109 and 111), 113 grey 112, 120 light grey.
  for (const Case c : {Case{16, true}, Case{110, true}, Case{112, true}, Case{113, false}, Case{120, false}, Case{24, false}}) {
    Picture p;
    BlankMacroblockMap map = FreshMap();
    Scan(UniformPicture(p, [&](int, int) { return c.lum; }), map);
    EXPECT_EQ(map.dwWords[0], c.blank ? ~0x7FFu : 0xFFFFFFFFu) << "luminance " << c.lum;
  }
  // Luminance 71 and 51 paint 64 and 40 in every channel: ORs of 104.
  VideoStreamBuilder b;
  Picture p;
  PutHeaders(b, p);
  SliceWriter slice(b, p, 1);
  Macroblock m;
  m.y[0] = 71, m.y[1] = 51, m.y[2] = 51, m.y[3] = 71;
  slice.Add(m);
  BlankMacroblockMap map = FreshMap();
  Scan(b.bytes(), map);
  EXPECT_EQ(map.dwWords[0], ~0x1u);
}

TEST(BlankMacroblockScanTest, EveryAddressIncrementCodeAndTheEscapeReachTheirColumn) {
  // A non-blank macroblock at column a, then a black one n columns on, in the
  // middle region (columns 24 to 44) of a 720-wide picture; an increment above
  // 1 resets the predictors, which the writer follows too.
  for (int n = 1; n <= 40; ++n) {
    const int a = std::max(0, 24 - n);
    VideoStreamBuilder b;
    Picture p;
    PutHeaders(b, p);
    SliceWriter slice(b, p, 2);
    Macroblock first;
    first.increment = a + 1;
    for (int& y : first.y) y = 200;
    first.quant = true;
    slice.Add(first);
    Macroblock black;
    black.increment = n;
    slice.Add(black);
    BlankMacroblockMap map = FreshMap();
    Scan(b.bytes(), map);
    EXPECT_EQ(map.dwWords[67 + 1], ~(1u << ((a + n) % 32))) << "increment " << n;
    EXPECT_EQ(map.dwWords[1], 0xFFFFFFFFu);
  }
}

TEST(BlankMacroblockScanTest, CoefficientCodesAndConcealmentVectorsAreSteppedOver) {
  struct Case {
    bool intraVlcFormat, concealment;
    uint32_t structure, chroma, precision;
    bool framePredFrameDct;
  };
  for (const Case c : {Case{false, false, 3, 1, 0, true}, Case{true, false, 3, 1, 0, true}, Case{false, true, 3, 1, 0, false},
                       Case{true, true, 1, 1, 1, true}, Case{false, false, 3, 2, 2, false}, Case{true, false, 3, 3, 0, true}}) {
    Picture p;
    p.intraVlcFormat = c.intraVlcFormat;
    p.concealment = c.concealment;
    p.structure = c.structure;
    p.chroma = c.chroma;
    p.precision = c.precision;
    p.framePredFrameDct = c.framePredFrameDct;
    p.fCode = 3;
    const int black = 16 << c.precision, grey = 110 << c.precision, light = 200 << c.precision;
    BlankMacroblockMap map = FreshMap();
    // Black in the left columns, light elsewhere, a grey column 30.
    Scan(UniformPicture(p, [&](int, int col) { return col <= 5 ? black : col == 30 ? grey : light; }, true), map);
    SCOPED_TRACE(testing::Message() << "intra_vlc " << c.intraVlcFormat << " concealment " << c.concealment << " structure "
                                    << c.structure << " chroma " << c.chroma << " precision " << c.precision);
    for (int r = 0; r < 36; ++r) {
      ASSERT_EQ(map.dwWords[r], ~0x3Fu) << "row " << r;
      ASSERT_EQ(map.dwWords[67 + r], ~(1u << 30)) << "row " << r;
    }
  }
}

TEST(BlankMacroblockScanTest, OnlyIntraPicturesAreScannedAndNothingWithoutASequenceHeader) {
  Picture p;
  std::vector<uint8_t> black = UniformPicture(p, [](int, int) { return 16; });
  // Without the sequence header (and its extension) the map stays as it was.
  VideoStreamBuilder seq;
  PutHeaders(seq, p);
  VideoStreamBuilder headersOnly;
  {
    VideoStreamBuilder::Sequence s;
    headersOnly.SequenceHeader(s);
    VideoStreamBuilder::SequenceExt e;
    headersOnly.SequenceExtension(e);
  }
  const size_t sequenceBytes = headersOnly.size();
  std::vector<uint8_t> noSequence(black.begin() + static_cast<long>(sequenceBytes), black.end());
  BlankMacroblockMap map = FreshMap();
  BlankMacroblockMap before = map;
  Scan(noSequence, map);
  EXPECT_EQ(0, std::memcmp(&map, &before, sizeof map));

  // A P picture after a light I picture: its slices (written as blank intra
  // macroblocks) are not scanned.
  Picture pp = p;
  pp.codingType = 2;
  std::vector<uint8_t> light = UniformPicture(p, [](int, int) { return 200; });
  std::vector<uint8_t> predicted = UniformPicture(pp, [](int, int) { return 16; });
  light.insert(light.end(), predicted.begin(), predicted.end());
  map = FreshMap();
  Scan(light, map);
  for (int i = 0; i < 134; ++i) ASSERT_EQ(map.dwWords[i], 0xFFFFFFFFu) << "word " << i;
}

TEST(BlankMacroblockScanTest, PicturesTheDecoderDoesNotRenderMarkNothing) {
  // No sequence extension (chroma format 0), and a picture narrower than one
  // macroblock: the sizes are set, no bit is cleared, nothing divides by zero.
  for (uint32_t width : {720u, 8u}) {
    Picture p;
    p.width = width;
    std::vector<uint8_t> bytes = UniformPicture(p, [](int, int) { return 16; });
    if (width == 720) {
      // Cut the sequence extension out: it follows the 12-byte sequence header.
      VideoStreamBuilder e;
      e.SequenceExtension(VideoStreamBuilder::SequenceExt{});
      bytes.erase(bytes.begin() + 12, bytes.begin() + 12 + static_cast<long>(e.size()));
    }
    BlankMacroblockMap map = FreshMap();
    VideoSequenceInfo sequence{};
    Scan(bytes, map, &sequence);
    EXPECT_EQ(sequence.nChromaFormat, width == 720 ? 0 : 1);
    EXPECT_EQ(map.dwWords[134], width);
    EXPECT_EQ(map.dwWords[136], width / 16);
    for (int i = 0; i < 134; ++i) ASSERT_EQ(map.dwWords[i], 0xFFFFFFFFu) << "word " << i;
  }
}

// ---- Pictures with side bars made by ffmpeg ------------------------------

std::vector<uint8_t> ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BarCase {
  const char* name;
  const char* size;  // of the picture inside the bars
  const char* pad;
  const char* options;
  int rows;
  uint32_t wordA, wordB;
};

class SideBarTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(SideBarTest, ClearsExactlyTheEdgeBitsOfTheBarColumns) {
  const BarCase& c = GetParam();
  char pattern[] = "/tmp/qm_blank_macroblocks_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, file = dir + "/bars.m2v";
  // A textured orange picture (coefficients in every block) between black bars.
  const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=orange:size=") + c.size +
                              ":rate=25 -vf noise=alls=30:allf=t,pad=" + c.pad +
                              ":color=black -frames:v 2 -pix_fmt yuv420p -c:v mpeg2video -g 1 -q:v 3 " + c.options +
                              " -f mpeg2video " + file + " 2>&1";
  EXPECT_EQ(qmtest::CommandOutput(command), "");
  const std::vector<uint8_t> bytes = ReadFile(file);
  unlink(file.c_str());
  rmdir(dir.c_str());
  ASSERT_GT(bytes.size(), 1000u);

  BlankMacroblockMap map = FreshMap();
  Scan(bytes, map);
  for (int r = 0; r < 67; ++r) {
    EXPECT_EQ(map.dwWords[r], r < c.rows ? c.wordA : 0xFFFFFFFFu) << "row " << r;
    EXPECT_EQ(map.dwWords[67 + r], r < c.rows ? c.wordB : 0xFFFFFFFFu) << "row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, SideBarTest,
    ::testing::Values(
        // 240-pixel bars: columns 0-14 and 105-119 (bits 0-14 and 16-30 of word A).
        BarCase{"Hd", "1440x1080", "1920:1080:240:0", "", 67, 0x80008000u, 0xFFFFFFFFu},
        BarCase{"HdIntraVlc", "1440x1080", "1920:1080:240:0", "-intra_vlc 1 -dc 9", 67, 0x80008000u, 0xFFFFFFFFu},
        // 176-pixel bars at 720: columns 0-10 in word A; the right bar, columns
        // 34-44, lies in the middle region (bits 2-12 of word B).
        BarCase{"Sd", "368x576", "720:576:176:0", "-intra_vlc 1", 36, ~0x7FFu, ~0x1FFCu}),
    [](const ::testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

// ---- Reads that stay inside the buffer ------------------------------------

// A copy of the bytes that ends right at a page the process may not touch.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(const std::vector<uint8_t>& bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (bytes.size() + page - 1) / page + 1;
    size_ = pages_ * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + size_ - page, page, PROT_NONE), 0);
    data_ = base_ + size_ - page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    length_ = static_cast<int>(bytes.size());
  }
  ~GuardedBuffer() { munmap(base_, size_); }
  const uint8_t* data() const { return data_; }
  int length() const { return length_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t pages_ = 0, size_ = 0;
  int length_ = 0;
};

TEST(BlankMacroblockBoundsTest, ScansEndingAtAProtectedPageAndBitsPastTheEndReadAsZero) {
  Picture p;
  const std::vector<uint8_t> full = UniformPicture(p, [](int, int c) { return c < 3 ? 16 : 180; }, true);
  BlankMacroblockMap reference = FreshMap();
  Scan(full, reference);
  for (size_t cut : {full.size(), full.size() - 1, full.size() - 3, full.size() / 2, size_t{40}, size_t{7}, size_t{0}}) {
    std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(cut));
    GuardedBuffer guarded(bytes);
    BlankMacroblockMap map = FreshMap();
    ScanBlankMacroblocks(guarded.data(), guarded.length(), nullptr, &map);
    if (cut == full.size()) {
      EXPECT_EQ(0, std::memcmp(&map, &reference, sizeof map));
    }
  }
  // A slice cut inside its last macroblock: the zeros behind the end end it
  // and the macroblocks before the cut are marked.
  VideoStreamBuilder b;
  PutHeaders(b, p);
  SliceWriter slice(b, p, 1);
  Macroblock m;
  slice.Add(m), slice.Add(m);
  std::vector<uint8_t> bytes = b.bytes();
  bytes.resize(bytes.size() - 1);
  GuardedBuffer guarded(bytes);
  BlankMacroblockMap map = FreshMap();
  ScanBlankMacroblocks(guarded.data(), guarded.length(), nullptr, &map);
  EXPECT_EQ(map.dwWords[0] & 0x1u, 0u);
}

TEST(BlankMacroblockBoundsTest, CorruptedAndTruncatedStreamsEndWithoutAFault) {
  Picture p;
  std::vector<std::vector<uint8_t>> sources = {
      UniformPicture(p, [](int, int c) { return c < 3 ? 16 : 180; }, true)};
  Picture q;
  q.intraVlcFormat = q.concealment = true;
  q.framePredFrameDct = false;
  q.fCode = 4;
  sources.push_back(UniformPicture(q, [](int r, int c) { return (r + c) % 3 == 0 ? 16 : 110; }, true));
  std::mt19937 rng(103);
  for (int run = 0; run < 1000; ++run) {
    std::vector<uint8_t> bytes = sources[run % sources.size()];
    const int flips = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < flips; ++k) {
      const size_t at = rng() % bytes.size();
      bytes[at] = (rng() % 4 == 0) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(bytes[at] ^ (1u << (rng() % 8)));
    }
    if (rng() % 2 == 0) bytes.resize(rng() % bytes.size());
    GuardedBuffer guarded(bytes);
    BlankMacroblockMap map = FreshMap();
    VideoSequenceInfo sequence{};
    ScanBlankMacroblocks(guarded.data(), guarded.length(), &sequence, &map);
  }
  SUCCEED();
}

}  // namespace
