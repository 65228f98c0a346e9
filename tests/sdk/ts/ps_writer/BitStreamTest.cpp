/*
 * Feeds values of given bit widths into a bit writer and compares the memory it fills.
 * BitStreamInit first binds a state to a buffer that the caller owns; PutBits then appends the low
 * bits of a value, highest bit first, and BitStreamByteLength reports the whole bytes counted so
 * far. Position and look-ahead word live in the state, so several streams can be written in turn.
 */
#include "sdk/ts/BitStream.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct PutCase {
  const char* name;
  std::vector<std::pair<uint32_t, int>> puts;  // value, bit count
  std::vector<uint8_t> bytes;                  // the buffer afterwards
  uint32_t byteLength;
};

class PutBitsTest : public testing::TestWithParam<PutCase> {};

TEST_P(PutBitsTest, WritesMostSignificantBitFirst) {
  const PutCase& c = GetParam();
  // Four guard bytes of 0xEE lie behind the length given to BitStreamInit, so a store of a whole
  // word past the end would show.
  std::vector<uint8_t> buffer(c.bytes.size() + 4, 0xEE);
  BitStreamState state;
  ASSERT_EQ(BitStreamInit(state, buffer.data(), c.bytes.size(), true), buffer.data());
  for (const auto& [value, bits] : c.puts) PutBits(state, value, bits);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(c.bytes.size())), c.bytes);
  EXPECT_EQ(BitStreamByteLength(state), c.byteLength);
  // Nothing beyond the zeroed length is touched.
  for (size_t i = c.bytes.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
}

// In word_after_one_bit the word's last bit is the 33rd and lands as 0x80 in a fifth byte, yet the
// length is 4 because that byte is not full. In across_bytes 1111111, 010 and 110011 join to 0xFE
// 0xB3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutBitsTest,
    testing::Values(PutCase{"word", {{0x12345678, 32}}, {0x12, 0x34, 0x56, 0x78}, 4},
                    PutCase{"three_then_thirteen", {{0x5, 3}, {0x1FFF, 13}}, {0xBF, 0xFF}, 2},
                    PutCase{"word_after_one_bit", {{1, 1}, {0x80000001, 32}}, {0xC0, 0x00, 0x00, 0x00, 0x80}, 4},
                    PutCase{"high_bits_ignored", {{0xFFFFFFF5, 4}, {0xFFFFFFFA, 4}}, {0x5A}, 1},
                    PutCase{"across_bytes", {{0x7F, 7}, {0x2, 3}, {0x33, 6}}, {0xFE, 0xB3}, 2},
                    PutCase{"partial_byte_not_counted", {{0x3, 2}, {0x1, 3}}, {0xC8}, 0},
                    PutCase{"bad_counts_ignored", {{0xFF, 0}, {0xFF, 33}, {0xFF, -1}, {0xA, 4}}, {0xA0}, 0}),
    [](const testing::TestParamInfo<PutCase>& info) { return std::string(info.param.name); });

TEST(BitStream, MaskTableIsTwoToTheNMinusOne) {
  for (int n = 0; n < 32; ++n) EXPECT_EQ(kBitMask[n], (1u << n) - 1u) << n;
  EXPECT_EQ(kBitMask[32], 0xFFFFFFFFu);
}

TEST(BitStream, InitLoadsTheLookAheadWordAndZeroesOnlyWhenAsked) {
  uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  BitStreamState state;
  BitStreamInit(state, bytes, sizeof bytes, false);
  EXPECT_EQ(state.dwCached, 0x11223344u);
  EXPECT_EQ(state.nBitPosition, 0);
  EXPECT_EQ(bytes[5], 0x66);

  // A buffer shorter than a word reads as zero beyond its end.
  BitStreamInit(state, bytes, 2, false);
  EXPECT_EQ(state.dwCached, 0x11220000u);

  BitStreamInit(state, bytes, 4, true);
  EXPECT_EQ(state.dwCached, 0u);
  EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 6)), (std::vector<uint8_t>{0, 0, 0, 0, 0x55, 0x66}));
}

TEST(BitStream, BitsPastTheBufferAreCountedButNotStored) {
  uint8_t bytes[3] = {0, 0, 0x5A};
  BitStreamState state;
  BitStreamInit(state, bytes, 2, true);
  // Two bytes are offered for 24 bits: the third must keep 0x5A although the length grows to 3.
  PutBits(state, 0xFFFFFF, 24);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x5A);
  EXPECT_EQ(BitStreamByteLength(state), 3u);
}

TEST(BitStream, StatesDoNotShareTheirPosition) {
  uint8_t a[2];
  uint8_t b[2];
  BitStreamState first;
  BitStreamState second;
  BitStreamInit(first, a, sizeof a, true);
  BitStreamInit(second, b, sizeof b, true);
  // The puts alternate between the streams, so a shared position would mix them. In a, 0xA and
  // 0xBCD join to AB CD; in b, one bit and fifteen bits join to FF FF.
  PutBits(first, 0xA, 4);
  PutBits(second, 0x1, 1);
  PutBits(first, 0xBCD, 12);
  PutBits(second, 0x7FFF, 15);
  EXPECT_EQ(a[0], 0xAB);
  EXPECT_EQ(a[1], 0xCD);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFF);
}

}  // namespace
