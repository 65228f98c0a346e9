// The MPEG-2 bit reader and the start-code search, on buffers allocated to
// their exact size (the address sanitizer sees any read past the end).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "sdk/ts/BitStream.h"
#include "sdk/tstools/VideoHeaderParser.h"

namespace {

// A heap copy of exactly the given bytes.
struct ExactBuffer {
  explicit ExactBuffer(const std::vector<uint8_t>& bytes) : size(bytes.size()), data(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    for (size_t i = 0; i < size; ++i) data[i] = bytes[i];
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// Bit i of the buffer, most significant bit of each byte first; 0 past the end.
uint32_t ReferenceBits(const std::vector<uint8_t>& bytes, int64_t position, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t bit = position + i;
    const uint32_t b = static_cast<size_t>(bit / 8) < bytes.size() ? (bytes[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
    value = value << 1 | b;
  }
  return value;
}

uint32_t ReferenceWord(const std::vector<uint8_t>& bytes, int64_t position) {
  return ReferenceBits(bytes, position / 32 * 32, 32);
}

const std::vector<uint8_t> kTen = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32};

struct ReadCase {
  int skip, n;
  uint32_t value;
};

class BitReaderReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BitReaderReadTest, GetBitsAfterSkipBitsReadsTheBitsAndCachesTheWordThatHoldsThePosition) {
  const ReadCase c = GetParam();
  ExactBuffer buffer(kTen);
  BitStreamState state{};
  BitStreamInit(state, buffer.data.get(), buffer.size, false);
  SkipBits(state, c.skip);
  EXPECT_EQ(state.dwCached, ReferenceWord(kTen, c.skip));
  EXPECT_EQ(ShowBits(state, c.n), c.value);
  EXPECT_EQ(state.nBitPosition, c.skip);
  EXPECT_EQ(GetBits(state, c.n), c.value);
  EXPECT_EQ(state.nBitPosition, c.skip + c.n);
  EXPECT_EQ(state.dwCached, ReferenceWord(kTen, c.skip + c.n));
}

INSTANTIATE_TEST_SUITE_P(Cases, BitReaderReadTest,
                         ::testing::Values(ReadCase{28, 12, 0x789},      // last 4 bits of word 0, first 8 of word 1
                                           ReadCase{20, 12, 0x567},      // ends on the word boundary: word 1 cached
                                           ReadCase{0, 0, 0},            // nothing read, nothing moves
                                           ReadCase{0, 31, 0x0123'4567u >> 1},
                                           ReadCase{33, 31, 0x09ABCDEF},
                                           ReadCase{64, 16, 0x1032},     // the short last word
                                           ReadCase{72, 16, 0x3200},     // past the end reads as zero
                                           ReadCase{80, 8, 0},
                                           ReadCase{1000, 31, 0}));

TEST(BitReaderTest, MixedReadsAgreeWithABitByBitReferenceUpToAndPastTheEnd) {
  // Lengths 1 to 12 so that every tail (1, 2, 3 bytes into the last word) occurs.
  for (size_t length = 1; length <= 12; ++length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
    ExactBuffer buffer(bytes);
    BitStreamState state{};
    BitStreamInit(state, buffer.data.get(), buffer.size, false);
    std::mt19937 random(static_cast<unsigned>(length));
    int64_t position = 0;
    while (position < static_cast<int64_t>(length) * 8 + 64) {
      const int n = static_cast<int>(random() % 32);
      if (random() % 4 == 0) {
        const int skip = static_cast<int>(random() % 40);
        SkipBits(state, skip);
        position += skip;
      } else {
        ASSERT_EQ(ShowBits(state, n), ReferenceBits(bytes, position, n)) << "length " << length << " at " << position;
        ASSERT_EQ(GetBits(state, n), ReferenceBits(bytes, position, n)) << "length " << length << " at " << position;
        position += n;
      }
      ASSERT_EQ(state.nBitPosition, position);
      ASSERT_EQ(state.dwCached, ReferenceWord(bytes, position)) << "length " << length << " at " << position;
      ASSERT_EQ(BitStreamByteLength(state), static_cast<uint32_t>(position / 8));
    }
  }
}

TEST(BitReaderTest, CountsOutsideTheReadRangeReadNothing) {
  ExactBuffer buffer(kTen);
  BitStreamState state{};
  BitStreamInit(state, buffer.data.get(), buffer.size, false);
  SkipBits(state, 4);
  for (int n : {-1, 32, 40}) {
    EXPECT_EQ(GetBits(state, n), 0u) << n;
    EXPECT_EQ(ShowBits(state, n), 0u) << n;
  }
  SkipBits(state, -8);
  EXPECT_EQ(state.nBitPosition, 4);
  EXPECT_EQ(GetBits(state, 8), 0x12u);
}

struct SearchCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int position;   // where the reader was set
  int consumed;   // bits read since
  bool found;
  int foundAt;    // the start code value's offset
  uint32_t value;  // the 8 bits read there
};

class StartCodeSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(StartCodeSearchTest, FindsThePrefixBehindTheConsumedBytes) {
  const SearchCase& c = GetParam();
  ExactBuffer buffer(c.bytes);
  BitStreamState state{};
  BitStreamInit(state, buffer.data.get() + c.position, buffer.size - c.position, false);
  SkipBits(state, c.consumed);
  const BitStreamState before = state;
  int position = c.position;
  ASSERT_EQ(FindNextStartCode(state, buffer.data.get(), &position, static_cast<int>(buffer.size)), c.found);
  if (!c.found) {
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(state.pBuffer, before.pBuffer);
    EXPECT_EQ(state.nBitPosition, before.nBitPosition);
    return;
  }
  EXPECT_EQ(position, c.foundAt);
  EXPECT_EQ(state.pBuffer, buffer.data.get() + c.foundAt);
  EXPECT_EQ(state.nBitPosition, 0);
  EXPECT_EQ(GetBits(state, 8), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartCodeSearchTest,
    ::testing::Values(SearchCase{"AtTheStart", {0x00, 0x00, 0x01, 0xB3, 0x2D}, 0, 0, true, 3, 0xB3},
                      SearchCase{"LongZeroRun", {0x00, 0x00, 0x00, 0x00, 0x01, 0xB8}, 0, 0, true, 5, 0xB8},
                      // 7 bits consumed: the partly read first byte is scanned again; 8 bits: it is not
                      SearchCase{"PartlyReadByteScannedAgain", {0x00, 0x00, 0x01, 0xB3}, 0, 7, true, 3, 0xB3},
                      SearchCase{"WholeReadByteNotScanned", {0x00, 0x00, 0x01, 0xB3}, 0, 8, false, 0, 0},
                      // 16 bits consumed from position 3: the search starts at byte 5
                      SearchCase{"ConsumedBytesSkipped", {0x00, 0x00, 0x01, 0xB3, 0x01, 0x00, 0x00, 0x01, 0x05}, 3, 16, true, 8, 0x05},
                      SearchCase{"OnlyStuffing", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0, false, 0, 0},
                      SearchCase{"NoPrefixAfterTheReader", {0x00, 0x00, 0x01, 0xB3, 0xFF, 0x00, 0x00}, 3, 8, false, 0, 0},
                      // a prefix in the last three bytes: its value lies past the end and reads as 0
                      SearchCase{"PrefixAtTheVeryEnd", {0xFF, 0x00, 0x00, 0x01}, 0, 0, true, 4, 0x00}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(StartCodeSearchTest, RefusesMissingBuffersAndPositions) {
  const uint8_t bytes[] = {0x00, 0x00, 0x01, 0xB3};
  BitStreamState state{};
  BitStreamInit(state, const_cast<uint8_t*>(bytes), sizeof bytes, false);
  int position = 0;
  EXPECT_FALSE(FindNextStartCode(state, nullptr, &position, 4));
  EXPECT_FALSE(FindNextStartCode(state, bytes, nullptr, 4));
  EXPECT_FALSE(FindNextStartCode(state, bytes, &position, 0));
  position = -3;
  EXPECT_FALSE(FindNextStartCode(state, bytes, &position, 4));
  EXPECT_EQ(position, -3);
}

}  // namespace
