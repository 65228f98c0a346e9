// The TGA reader on small pictures written byte by byte: depths, origins,
// run-length packets, black keying, refused types and sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win/Windows.h"
#include "sdk/engine/TgaReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Tga {
  uint8_t type = 2;
  int width = 0;
  int height = 0;
  uint8_t depth = 24;
  uint8_t descriptor = 0;
  Bytes id;
  uint8_t mapType = 0;
  uint16_t mapLength = 0;
  uint8_t mapEntryBits = 0;
  Bytes map;
  Bytes pixels;

  Bytes File() const {
    Bytes b = {static_cast<uint8_t>(id.size()), mapType, type, 0, 0,
               static_cast<uint8_t>(mapLength), static_cast<uint8_t>(mapLength >> 8), mapEntryBits,
               0, 0, 0, 0,
               static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), depth, descriptor};
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  }
};

// B, G, R of one 24-bit pixel.
Bytes Bgr(uint32_t rgb) { return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)}; }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class TgaReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm_tga_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const Bytes& bytes) {
    path_ = dir_ + "/picture.tga";
    FILE* f = fopen(path_.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path_;
  }
  // Loads the file; on 1 returns the picture's pixels (width x height).
  int Load(const Bytes& bytes, std::vector<uint32_t>* pixels = nullptr, BITMAP* info = nullptr) {
    CTgaReader reader;
    CBitmap bitmap;
    int result = reader.LoadFile(CString(Write(bytes)), bitmap);
    if (result == 1) {
      BITMAP bm{};
      EXPECT_EQ(bitmap.GetBitmap(&bm), static_cast<int>(sizeof(BITMAP)));
      EXPECT_EQ(bm.bmBitsPixel, 32);
      EXPECT_EQ(bm.bmPlanes, 1);
      if (info) *info = bm;
      std::vector<uint32_t> p(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
      EXPECT_EQ(bitmap.GetBitmapBits(static_cast<DWORD>(p.size() * 4), p.data()), p.size() * 4);
      if (pixels) *pixels = p;
    }
    return result;
  }
  std::string dir_;
  std::string path_;
};

TEST_F(TgaReaderTest, UncompressedPicturesInEveryOrientation) {
  // The picture: top row (red, black), bottom row (blue, green).
  const std::vector<uint32_t> expected = {0xFFFF0000u, 0x00000000u, 0xFF0000FFu, 0xFF00FF00u};
  const Bytes red = Bgr(0xFF0000), black = Bgr(0), blue = Bgr(0x0000FF), green = Bgr(0x00FF00);
  struct Case {
    const char* name;
    uint8_t descriptor;
    Bytes pixels;
  } cases[] = {
      {"bottom-up", 0x00, Concat({blue, green, red, black})},
      {"top-down", 0x20, Concat({red, black, blue, green})},
      {"bottom-up right to left", 0x10, Concat({green, blue, black, red})},
      {"top-down right to left", 0x30, Concat({black, red, green, blue})},
  };
  for (const Case& c : cases) {
    Tga t;
    t.width = 2, t.height = 2, t.descriptor = c.descriptor, t.pixels = c.pixels;
    std::vector<uint32_t> p;
    ASSERT_EQ(Load(t.File(), &p), 1) << c.name;
    EXPECT_EQ(p, expected) << c.name;
  }
}

TEST_F(TgaReaderTest, DepthsConvertToArgb) {
  struct Case {
    const char* name;
    uint8_t depth;
    Bytes pixels;
    std::vector<uint32_t> expected;
  } cases[] = {
      // 32-bit keeps its alpha; colour 0 stays 0 whatever its alpha.
      {"32-bit", 32, {0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x00},
       {0x44332211u, 0x00000000u, 0x00000001u}},
      // 0x7FFF is white with alpha 0, 0xFFFF opaque white, 0x8000 opaque black.
      {"16-bit", 16, {0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x80}, {0x00F8F8F8u, 0xFFF8F8F8u, 0x00000000u}},
      {"16-bit channels", 16, {0x00, 0xFC, 0xE0, 0x83, 0x1F, 0x80}, {0xFFF80000u, 0xFF00F800u, 0xFF0000F8u}},
      // Other depths decode to an all-zero picture.
      {"8-bit", 8, {0x40, 0x80, 0xFF}, {0u, 0u, 0u}},
  };
  for (const Case& c : cases) {
    Tga t;
    t.width = 3, t.height = 1, t.depth = c.depth, t.descriptor = 0x20, t.pixels = c.pixels;
    std::vector<uint32_t> p;
    ASSERT_EQ(Load(t.File(), &p), 1) << c.name;
    EXPECT_EQ(p, c.expected) << c.name;
  }
}

TEST_F(TgaReaderTest, RunLengthPacketsCrossRowEnds) {
  const uint32_t a = 0x102030, b = 0x405060, c = 0x708090, d = 0xA0B0C0;
  // 4 x 2, top-down: raw packet of 2 (a, b), a run of 5 c from the end of
  // row 0 into row 1, a raw packet of 1 (d).
  Tga rle;
  rle.type = 10, rle.width = 4, rle.height = 2, rle.descriptor = 0x20;
  rle.pixels = Concat({{0x01}, Bgr(a), Bgr(b), {0x84}, Bgr(c), {0x00}, Bgr(d)});
  Tga plain = rle;
  plain.type = 2;
  plain.pixels = Concat({Bgr(a), Bgr(b), Bgr(c), Bgr(c), Bgr(c), Bgr(c), Bgr(c), Bgr(d)});
  std::vector<uint32_t> fromRle, fromPlain;
  ASSERT_EQ(Load(rle.File(), &fromRle), 1);
  ASSERT_EQ(Load(plain.File(), &fromPlain), 1);
  const std::vector<uint32_t> expected = {0xFF000000u | a, 0xFF000000u | b, 0xFF000000u | c, 0xFF000000u | c,
                                          0xFF000000u | c, 0xFF000000u | c, 0xFF000000u | c, 0xFF000000u | d};
  EXPECT_EQ(fromRle, expected);
  EXPECT_EQ(fromPlain, expected);
}

TEST_F(TgaReaderTest, OneRunPacketCoversManyRows) {
  // 2 x 64, bottom-up: one run of 128 pixels fills every row.
  Tga t;
  t.type = 10, t.width = 2, t.height = 64;
  t.pixels = Concat({{0xFF}, Bgr(0x123456)});
  std::vector<uint32_t> p;
  ASSERT_EQ(Load(t.File(), &p), 1);
  EXPECT_EQ(p, std::vector<uint32_t>(128, 0xFF123456u));
}

TEST_F(TgaReaderTest, RunLengthDataEndingEarlyLeavesTheRestBlack) {
  Tga t;
  t.type = 10, t.width = 3, t.height = 2, t.descriptor = 0x20;
  // Two pixels, then a run packet whose pixel is cut off.
  t.pixels = Concat({{0x01}, Bgr(0x010203), Bgr(0x040506), {0x80, 0x07}});
  std::vector<uint32_t> p;
  ASSERT_EQ(Load(t.File(), &p), 1);
  EXPECT_EQ(p, (std::vector<uint32_t>{0xFF010203u, 0xFF040506u, 0u, 0u, 0u, 0u}));
}

TEST_F(TgaReaderTest, IdentificationFieldAndColourMapAreSkippedByTheirRealSize) {
  struct Case {
    uint8_t entryBits;
    int entryBytes;
  } cases[] = {{15, 2}, {16, 2}, {24, 3}, {32, 4}};
  for (const Case& c : cases) {
    Tga t;
    t.width = 1, t.height = 1, t.id = {'i', 'd', '!'};
    t.mapType = 1, t.mapLength = 3, t.mapEntryBits = c.entryBits;
    t.map.assign(3 * c.entryBytes, 0xEE);
    t.pixels = Bgr(0x0A0B0C);
    std::vector<uint32_t> p;
    ASSERT_EQ(Load(t.File(), &p), 1) << int(c.entryBits);
    EXPECT_EQ(p, std::vector<uint32_t>{0xFF0A0B0Cu}) << int(c.entryBits);
  }
}

TEST_F(TgaReaderTest, UnsupportedTypesAndMissingFilesLeaveTheBitmapAlone) {
  CTgaReader reader;
  CBitmap bitmap;
  uint32_t before = 0xDEADBEEF;
  ASSERT_TRUE(bitmap.CreateBitmap(1, 1, 1, 32, &before));
  HGDIOBJ handle = bitmap.GetSafeHandle();
  for (uint8_t type : {0, 1, 3, 9, 11}) {
    Tga t;
    t.type = type, t.width = 1, t.height = 1, t.pixels = Bgr(0x112233);
    EXPECT_EQ(reader.LoadFile(CString(Write(t.File())), bitmap), 255) << int(type);
  }
  EXPECT_EQ(reader.LoadFile(CString(dir_ + "/missing.tga"), bitmap), 0);
  EXPECT_EQ(reader.LoadFile(CString(dir_), bitmap), 0);  // a folder
  EXPECT_EQ(bitmap.GetSafeHandle(), handle);
  uint32_t after = 0;
  bitmap.GetBitmapBits(4, &after);
  EXPECT_EQ(after, before);
}

TEST_F(TgaReaderTest, SizesTheFileCannotHoldAreRefused) {
  struct Case {
    const char* name;
    uint8_t type;
    int width, height;
    size_t pixelBytes;
    int expected;
  } cases[] = {
      {"whole uncompressed picture", 2, 4, 4, 48, 1},
      {"one byte short", 2, 4, 4, 47, 0},
      {"huge header on a tiny file", 2, 8192, 8192, 12, 0},
      {"width above 8192", 2, 8193, 1, 8193 * 3, 0},
      {"height above 8192", 2, 1, 8193, 8193 * 3, 0},
      {"no width", 2, 0, 4, 12, 0},
      {"no height", 2, 4, 0, 12, 0},
      // A run-length packet of 4 bytes gives at most 128 pixels.
      {"run-length within reach", 10, 16, 16, 8, 1},
      {"run-length out of reach", 10, 100, 100, 8, 0},
  };
  for (const Case& c : cases) {
    Tga t;
    t.type = c.type, t.width = c.width, t.height = c.height;
    if (c.type == 10) {
      for (size_t i = 0; i < c.pixelBytes / 4; ++i) t.pixels = Concat({t.pixels, {0xFF}, Bgr(0x112233)});
    } else {
      t.pixels.assign(c.pixelBytes, 0x44);
    }
    CTgaReader reader;
    CBitmap bitmap;
    EXPECT_EQ(reader.LoadFile(CString(Write(t.File())), bitmap), c.expected) << c.name;
    EXPECT_EQ(bitmap.GetSafeHandle() != nullptr, c.expected == 1) << c.name;
  }
}

// Run-length data for `pixels` pixels of `bytes` bytes each: runs of 6 and raw
// packets of 4 in turn, every pixel byte 0x5A (a colour, were it decoded).
Bytes RunLengthData(size_t pixels, int bytes) {
  Bytes out;
  const Bytes pixel(static_cast<size_t>(bytes), 0x5A);
  for (size_t done = 0; done < pixels;) {
    const bool run = (out.size() / 7) % 2 == 0;
    const size_t n = std::min<size_t>(run ? 6 : 4, pixels - done);
    out.push_back(static_cast<uint8_t>((run ? 0x80 : 0x00) | (n - 1)));
    for (size_t k = 0; k < (run ? 1 : n); ++k) out.insert(out.end(), pixel.begin(), pixel.end());
    done += n;
  }
  return out;
}

// Every depth that is not decoded gives the all-zero (transparent) picture of
// the header's size for both true-colour types, whatever the pixel size it
// claims (up to 31 bytes); any other image type is refused with 255 and
// leaves the bitmap as it was.
TEST_F(TgaReaderTest, UndecodedDepthsGiveATransparentPictureForEveryImageType) {
  const uint8_t depths[] = {0, 1, 7, 8, 15, 17, 31, 33, 40, 64, 248, 255};
  const uint8_t types[] = {0, 1, 2, 3, 9, 10, 11, 32, 33, 128, 255};
  struct Size {
    int width, height;
    uint8_t descriptor;
  } sizes[] = {{5, 3, 0x00}, {300, 2, 0x30}, {1, 7, 0x20}};
  for (uint8_t type : types)
    for (uint8_t depth : depths)
      for (const Size& size : sizes) {
        SCOPED_TRACE("type " + std::to_string(type) + ", depth " + std::to_string(depth) + ", " +
                     std::to_string(size.width) + " x " + std::to_string(size.height));
        Tga t;
        t.type = type, t.depth = depth, t.width = size.width, t.height = size.height;
        t.descriptor = size.descriptor;
        const size_t pixels = static_cast<size_t>(size.width) * size.height;
        const int bytes = depth / 8;
        if (type == 10)
          t.pixels = RunLengthData(pixels, bytes);
        else
          t.pixels.assign(pixels * std::max(bytes, 1), 0x5A);
        CTgaReader reader;
        CBitmap bitmap;
        uint32_t before = 0xDEADBEEF;
        ASSERT_TRUE(bitmap.CreateBitmap(1, 1, 1, 32, &before));
        const HGDIOBJ handle = bitmap.GetSafeHandle();
        const int result = reader.LoadFile(CString(Write(t.File())), bitmap);
        if (type != 2 && type != 10) {
          EXPECT_EQ(result, 255);
          EXPECT_EQ(bitmap.GetSafeHandle(), handle);
          continue;
        }
        ASSERT_EQ(result, 1);
        BITMAP bm{};
        ASSERT_EQ(bitmap.GetBitmap(&bm), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(bm.bmWidth, size.width);
        EXPECT_EQ(bm.bmHeight, size.height);
        std::vector<uint32_t> p(pixels, 1);
        EXPECT_EQ(bitmap.GetBitmapBits(static_cast<DWORD>(p.size() * 4), p.data()), p.size() * 4);
        EXPECT_EQ(p, std::vector<uint32_t>(pixels, 0u));
      }
}

// Headers whose sizes point past the file or past any sane picture: each
// gives the decoded picture, the transparent one, or a refusal, and nothing
// is read or written outside the reader's buffers.
TEST_F(TgaReaderTest, HostileHeadersAreDecodedOrRefusedWithinTheBuffers) {
  struct Case {
    const char* name;
    Tga tga;
    int expected;
  };
  auto make = [](uint8_t type, int width, int height, uint8_t depth, Bytes pixels) {
    Tga t;
    t.type = type, t.width = width, t.height = height, t.depth = depth, t.pixels = std::move(pixels);
    return t;
  };
  std::vector<Case> cases = {
      {"65535 x 65535 run-length of 31-byte pixels", make(10, 65535, 65535, 248, Bytes(64, 0xFF)), 0},
      {"8192 x 8192 uncompressed of 31-byte pixels", make(2, 8192, 8192, 255, Bytes(64, 0x11)), 0},
      {"8192 x 8192 run-length, one packet", make(10, 8192, 8192, 24, {0xFF, 1, 2, 3}), 0},
      {"720 x 576 run-length of depth 248 on a short file", make(10, 720, 576, 248, Bytes(4096, 0xFF)), 0},
      {"header only", make(2, 16, 16, 24, {}), 0},
  };
  {
    // The identification field and a colour map of 65535 entries of 255 bits
    // put the pixels past the end of the file.
    Tga t = make(2, 2, 2, 24, Bytes(12, 0x40));
    t.id.assign(255, 'i');
    t.mapType = 1, t.mapLength = 65535, t.mapEntryBits = 255;
    cases.push_back({"colour map past the end", t, 0});
  }
  {
    // A colour map type other than 1 has no map to skip.
    Tga t = make(2, 1, 1, 24, Bgr(0x010203));
    t.mapType = 7, t.mapLength = 65535, t.mapEntryBits = 255;
    cases.push_back({"colour map type 7 is not skipped", t, 1});
  }
  for (const Case& c : cases) {
    CTgaReader reader;
    CBitmap bitmap;
    EXPECT_EQ(reader.LoadFile(CString(Write(c.tga.File())), bitmap), c.expected) << c.name;
    EXPECT_EQ(bitmap.GetSafeHandle() != nullptr, c.expected == 1) << c.name;
  }
  // Files cut short inside the header: the missing fields read as zero.
  Tga whole = make(2, 4, 4, 24, Bytes(48, 0x40));
  for (size_t length : {0, 1, 2, 3, 12, 13, 17}) {
    Bytes file = whole.File();
    file.resize(length);
    CTgaReader reader;
    CBitmap bitmap;
    EXPECT_EQ(reader.LoadFile(CString(Write(file)), bitmap), length < 3 ? 255 : 0) << length << " bytes";
  }
}

TEST_F(TgaReaderTest, RunLengthPacketsRunningPastThePictureEndStayInTheRowBuffer) {
  struct Case {
    const char* name;
    int width, height;
    uint8_t depth;
    uint8_t descriptor;
  } cases[] = {
      {"1 x 1", 1, 1, 32, 0x20},
      {"1 x 3", 1, 3, 24, 0x00},
      {"256 x 1", 256, 1, 32, 0x10},
      {"257 x 2", 257, 2, 32, 0x30},
      {"300 x 3", 300, 3, 16, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t pixels = static_cast<size_t>(c.width) * c.height;
    const int bytes = c.depth / 8;
    const Bytes value = c.depth == 16 ? Bytes{0x21, 0x84} : Bytes(static_cast<size_t>(bytes), 0x21);
    const uint32_t expected = c.depth == 16 ? CTgaReader::Convert555To32(0x8421)
                              : c.depth == 24 ? 0xFF212121u : 0x21212121u;
    // Runs of 128 up to the last pixel, then a raw packet of 128 from the
    // last pixel on: 127 pixels past the end of the picture, either way.
    for (bool rawLast : {false, true}) {
      Bytes data;
      size_t done = 0;
      while (pixels - done > 1) {
        const size_t n = std::min<size_t>(128, pixels - done - 1);
        data.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
        data.insert(data.end(), value.begin(), value.end());
        done += n;
      }
      if (rawLast) {
        data.push_back(0x7F);
        for (int k = 0; k < 128; ++k) data.insert(data.end(), value.begin(), value.end());
      } else {
        data.push_back(0xFF);
        data.insert(data.end(), value.begin(), value.end());
      }
      Tga t;
      t.type = 10, t.width = c.width, t.height = c.height, t.depth = c.depth, t.descriptor = c.descriptor;
      t.pixels = data;
      std::vector<uint32_t> p;
      ASSERT_EQ(Load(t.File(), &p), 1) << rawLast;
      EXPECT_EQ(p, std::vector<uint32_t>(pixels, expected)) << rawLast;
    }
  }
}

// A file the fuzz target found: run-length, 4 x 24835, 176 bits a pixel,
// decoded by the general routine into 33 x 1 with black kept. The reader
// once copied each run pixel's 22 bytes into a 4-byte buffer.
TEST_F(TgaReaderTest, AFuzzedRunLengthFileOfWidePixelsDecodesWithinTheBuffers) {
  const Bytes file = {0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                      0x03, 0x61, 0xb0, 0x00, 0xff, 0xff, 0x80, 0x09, 0x01, 0x04, 0x05, 0x00, 0x00, 0x61,
                      0xb0, 0x00, 0x01, 0xc7, 0x80, 0x09, 0x00, 0x01, 0x01, 0x01};
  Write(file);
  TgaHeader h{};
  h.nImageType = 10, h.wWidth = 4, h.wHeight = 0x6103, h.nPixelDepth = 0xb0, h.nDescriptor = 0;
  CTgaReader reader;
  CFile f;
  ASSERT_TRUE(f.Open(CString(path_).GetString(), CFile::modeRead));
  std::vector<uint32_t> out(33, 7);
  EXPECT_EQ(reader.DecodeImage(&f, h, nullptr, out.data(), 33, 1, 33, 1, CTgaReader::DataOffset(h), 0, 32, 1), 1);
  // Not decoded: every pixel black, written as opaque black.
  EXPECT_EQ(out, std::vector<uint32_t>(33, 0xFF000000u));
  // The load refuses the size: 20 bytes cannot hold 99,340 pixels.
  CBitmap bitmap;
  EXPECT_EQ(reader.LoadFile(CString(path_), bitmap), 0);
}

TEST_F(TgaReaderTest, ALoadReplacesTheBitmapItHeld) {
  size_t live = qmwin::GdiObjectCount();
  {
    CTgaReader reader;
    CBitmap bitmap;
    Tga t;
    t.width = 1, t.height = 1, t.pixels = Bgr(0x010101);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(reader.LoadFile(CString(Write(t.File())), bitmap), 1);
      EXPECT_EQ(qmwin::GdiObjectCount(), live + 1);
    }
  }
  EXPECT_EQ(qmwin::GdiObjectCount(), live);
}

TEST_F(TgaReaderTest, DecodeScalesMasksAndWritesSixteenBitPixels) {
  // 2 x 1 top-down: red, black.
  Tga t;
  t.width = 2, t.height = 1, t.descriptor = 0x20, t.pixels = Concat({Bgr(0xFF0000), Bgr(0)});
  Write(t.File());
  TgaHeader h{};
  h.nImageType = 2, h.wWidth = 2, h.wHeight = 1, h.nPixelDepth = 24, h.nDescriptor = 0x20;
  CTgaReader reader;
  CFile file;
  ASSERT_TRUE(file.Open(CString(path_).GetString(), CFile::modeRead));

  // Scaled to 4 x 2: every source pixel twice in each direction.
  std::vector<uint32_t> wide(8, 0);
  ASSERT_EQ(reader.DecodeImage(&file, h, nullptr, wide.data(), 4, 2, 4, 0, 18, 0, 32, 1), 1);
  EXPECT_EQ(wide, (std::vector<uint32_t>{0xFFFF0000u, 0xFFFF0000u, 0, 0, 0xFFFF0000u, 0xFFFF0000u, 0, 0}));

  // Black written as opaque black.
  std::vector<uint32_t> kept(2, 0);
  reader.DecodeImage(&file, h, nullptr, kept.data(), 2, 1, 2, 1, 18, 0, 32, 1);
  EXPECT_EQ(kept, (std::vector<uint32_t>{0xFFFF0000u, 0xFF000000u}));

  // A mask that selects only the second pixel.
  const BYTE mask[] = {0x40};
  std::vector<uint32_t> masked(2, 7);
  reader.DecodeImage(&file, h, mask, masked.data(), 2, 1, 2, 1, 18, 1, 32, 1);
  EXPECT_EQ(masked, (std::vector<uint32_t>{7u, 0xFF000000u}));

  // 16-bit output: red with bit 15; black skipped.
  std::vector<uint16_t> words(2, 0x1234);
  reader.DecodeImage(&file, h, nullptr, words.data(), 2, 1, 2, 0, 18, 0, 16, 1);
  EXPECT_EQ(words, (std::vector<uint16_t>{0xFC00, 0x1234}));
  // Blue only: the red field is empty, so bit 10 is set.
  EXPECT_EQ(CTgaReader::Convert24To555(Bgr(0x0000FF).data()), 0x801F);
}

}  // namespace
