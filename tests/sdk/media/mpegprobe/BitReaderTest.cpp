// The bit reader and the start-code search over hand-made byte strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/media/BitReader.h"

namespace {

// "0100 1..." -> bytes, most significant bit first, padded with 1 bits so
// that a read past the written codes cannot look like another short code.
std::vector<BYTE> Bits(const std::string& s) {
  std::vector<BYTE> out;
  int n = 0;
  BYTE cur = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    cur = static_cast<BYTE>((cur << 1) | (c == '1'));
    if (++n == 8) {
      out.push_back(cur);
      n = 0;
      cur = 0;
    }
  }
  if (n > 0) out.push_back(static_cast<BYTE>((cur << (8 - n)) | ((1 << (8 - n)) - 1)));
  return out;
}

TEST(BitReaderTest, ExpGolombCodesInARow) {
  struct Case {
    const char* bits;
    uint64_t ue;
    int64_t se;
  };
  const Case cases[] = {{"1", 0, 0},     {"010", 1, 1},          {"011", 2, -1},
                        {"00100", 3, 2}, {"00101", 4, -2},       {"00111", 6, -3},
                        {"0001000", 7, 4}, {"000000011111111", 254, -127}};
  // Each code alone, and all codes one after the other in one stream.
  std::string all;
  for (const Case& c : cases) {
    all += c.bits;
    std::vector<BYTE> data = Bits(c.bits);
    CBitReader ue(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(ue.ReadUE(), c.ue) << c.bits;
    CBitReader se(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(se.ReadSE(), c.se) << c.bits;
  }
  std::vector<BYTE> data = Bits(all);
  CBitReader ue(data.data(), static_cast<int>(data.size()));
  CBitReader se(data.data(), static_cast<int>(data.size()));
  for (const Case& c : cases) {
    EXPECT_EQ(ue.ReadUE(), c.ue) << c.bits;
    EXPECT_EQ(se.ReadSE(), c.se) << c.bits;
  }
}

TEST(BitReaderTest, FieldsAcrossByteBoundariesAndPeek) {
  const BYTE data[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80, 0x12, 0x34, 0x56, 0x78, 0x9A};
  CBitReader r(data, sizeof data);
  EXPECT_EQ(r.ReadBits(3), 0x5u);          // 101
  EXPECT_EQ(r.ReadBits(7, true), 0x14u);   // 0010100 (peek)
  EXPECT_EQ(r.ReadBits(7), 0x14u);         // the same bits again
  EXPECT_EQ(r.ReadBits(6), 0x3Cu);         // 111100
  EXPECT_EQ(r.ReadBits(17), 0x1FE03u);     // 11111111 00000001 1
  EXPECT_EQ(r.GetBytePosition(), 5);
  // A wide field spanning six bytes: 7 zero bits, then 12 34 56 78 9A but
  // its last bit.
  EXPECT_EQ(r.ReadBits(46), 0x123456789Aull >> 1);
  EXPECT_EQ(r.ReadBits(1), 0u);
  EXPECT_EQ(r.GetBytePosition(), 10);
  EXPECT_EQ(r.ReadBits(8), 0u);  // past the end
}

TEST(BitReaderTest, BytePositionAlignAndByteCopies) {
  const BYTE data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  CBitReader r(data, sizeof data);
  EXPECT_EQ(r.GetSize(), 5);
  EXPECT_EQ(r.GetBytePosition(), 0);
  EXPECT_EQ(r.ReadBits(4), 0x1u);
  EXPECT_EQ(r.GetBytePosition(), 1);
  r.ByteAlign();
  EXPECT_EQ(r.GetBytePosition(), 1);
  EXPECT_EQ(r.ReadBits(8), 0x34u);
  // Aligning on a boundary drops nothing.
  r.ByteAlign();
  EXPECT_EQ(r.ReadBits(8), 0x56u);

  BYTE out[8] = {};
  r.Reset();
  r.SkipBytes(2);
  EXPECT_EQ(r.ReadBytes(out, 8), 3);  // only what is left
  EXPECT_EQ(out[0], 0x56);
  EXPECT_EQ(out[2], 0x9A);
  EXPECT_EQ(r.ReadBytes(out, 1), 0);
  r.SkipBytes(1000);  // never leaves the data
  EXPECT_EQ(r.ReadBits(8), 0u);
  r.Reset();
  r.SkipBytes(-1000);
  EXPECT_EQ(r.ReadBits(8), 0x12u);

  const BYTE other[] = {0xEE};
  r.Init(other, 1);
  EXPECT_EQ(r.GetSize(), 1);
  EXPECT_EQ(r.ReadBits(8), 0xEEu);
}

TEST(BitReaderTest, EmptyReaderReadsZero) {
  CBitReader r(nullptr, 0);
  EXPECT_EQ(r.ReadBits(8), 0u);
  EXPECT_EQ(r.ReadUE(), 0u);
  EXPECT_EQ(r.GetBytePosition(), 0);
  BYTE code = 0x77;
  EXPECT_EQ(FindStartCode(r, code, 100), 0);
  EXPECT_EQ(code, 0x77);
}

TEST(BitReaderTest, StartCodeSearch) {
  struct Case {
    std::vector<BYTE> data;
    uint64_t budget;
    int found;
    BYTE code;
    int endPos;  // byte position after the search
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x01, 0xB5}, 100, 1, 0xB5, 4},
      {{0x00, 0x01, 0xB5}, 100, 0, 0, 3},
      {{0x47, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x00}, 100, 1, 0xB3, 6},
      {{0x00, 0x00, 0x01, 0xB5}, 3, 0, 0, 3},      // budget ends before the code byte
      {{0x00, 0x00, 0x01, 0xB5}, 4, 1, 0xB5, 4},   // exactly enough
      {{0x00, 0x00, 0x01}, 100, 0, 0, 3},          // prefix at the very end
      {{0x00, 0x00, 0x01, 0x00}, 100, 1, 0x00, 4},  // picture start code 00
  };
  for (const Case& c : cases) {
    CBitReader r(c.data.data(), static_cast<int>(c.data.size()));
    BYTE code = 0;
    EXPECT_EQ(FindStartCode(r, code, c.budget), c.found) << c.data.size() << " " << c.budget;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(r.GetBytePosition(), c.endPos);
  }
}

TEST(BitReaderTest, StartCodeSearchAlignsAndContinues) {
  const BYTE data[] = {0xF0, 0x00, 0x00, 0x01, 0xB3, 0x11, 0x00, 0x00, 0x01, 0xB5, 0x14};
  CBitReader r(data, sizeof data);
  r.ReadBits(3);  // partly read first byte: the search starts at byte 1
  BYTE code = 0;
  ASSERT_EQ(FindStartCode(r, code, sizeof data), 1);
  EXPECT_EQ(code, 0xB3);
  ASSERT_EQ(FindStartCode(r, code, sizeof data), 1);
  EXPECT_EQ(code, 0xB5);
  EXPECT_EQ(r.ReadBits(4), 0x1u);  // the extension's identifier follows
  EXPECT_EQ(FindStartCode(r, code, sizeof data), 0);
}

}  // namespace
