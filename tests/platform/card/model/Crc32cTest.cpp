// The frame records' checksum: CRC-32C, the same value from the processor's
// crc32 instruction (three streams joined) and from the table-driven form.
#include "platform/card/model/Crc32c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/card/model/RingModel.h"
#include "platform/card/model/RingState.h"

namespace qmcard::model {
namespace {

// The definition, one bit at a time.
uint32_t BitByBit(const uint8_t* p, size_t n) {
  uint32_t c = ~0u;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

TEST(Crc32c, KnownValuesFromEveryForm) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t crc;
  };
  std::vector<uint8_t> ascending(32), descending(32);
  for (int i = 0; i < 32; ++i) {
    ascending[i] = static_cast<uint8_t>(i);
    descending[i] = static_cast<uint8_t>(31 - i);
  }
  const std::string digits = "123456789";
  const Case cases[] = {
      {"empty", {}, 0x00000000u},
      {"123456789", std::vector<uint8_t>(digits.begin(), digits.end()), 0xE3069283u},
      {"32 zeros", std::vector<uint8_t>(32, 0x00), 0x8A9136AAu},
      {"32 x 0xFF", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43u},
      {"0 to 31", ascending, 0x46DD794Eu},
      {"31 to 0", descending, 0x113FDB5Cu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BitByBit(c.data.data(), c.data.size()), c.crc);
    EXPECT_EQ(Crc32cSoftware(c.data.data(), c.data.size()), c.crc);
    EXPECT_EQ(Crc32c(c.data.data(), c.data.size()), c.crc);
    EXPECT_EQ(RingModel::Checksum(c.data.data(), c.data.size()), c.crc);
    if (Crc32cHardwareAvailable()) {
      EXPECT_EQ(Crc32cHardware(c.data.data(), c.data.size()), c.crc);
    }
  }
}

// Every length up to a few hundred bytes, the lengths around the three-stream
// block (3 x 8 KiB) and its multiples, the card's frame sizes, at every
// alignment: the table-driven form equals the definition and the hardware
// form equals the table-driven one.
TEST(Crc32c, HardwareAndSoftwareAgreeAtEveryLengthAndAlignment) {
  const std::vector<uint8_t> data = Random(kVideoFrameBytes + 64, 7);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t block : {3u * 8192u, 6u * 8192u, 9u * 8192u})
    for (size_t d = 0; d <= 9; ++d) {
      lengths.push_back(block - d);
      lengths.push_back(block + d);
    }
  lengths.push_back(kAudioFrameBytes);
  lengths.push_back(kVideoFrameBytes);
  for (size_t n : lengths)
    for (size_t offset = 0; offset < 8; ++offset) {
      SCOPED_TRACE(testing::Message() << n << " bytes at offset " << offset);
      const uint8_t* p = data.data() + offset;
      const uint32_t soft = Crc32cSoftware(p, n);
      if (n <= 300 || n == kAudioFrameBytes) {
        ASSERT_EQ(soft, BitByBit(p, n));
      }
      if (Crc32cHardwareAvailable()) {
        ASSERT_EQ(Crc32cHardware(p, n), soft);
      }
      ASSERT_EQ(Crc32c(p, n), soft);
    }
  // One whole video frame against the definition.
  EXPECT_EQ(Crc32c(data.data(), kVideoFrameBytes), BitByBit(data.data(), kVideoFrameBytes));
}

// A change of one bit anywhere in a frame (in each of the three streams and
// the tail) changes the checksum, in both forms.
TEST(Crc32c, OneBitChangedAnywhereInAFrameChangesIt) {
  std::vector<uint8_t> frame = Random(kVideoFrameBytes, 11);
  const uint32_t before = Crc32c(frame.data(), frame.size());
  for (size_t at : {size_t{0}, size_t{8191}, size_t{8192}, size_t{16384}, size_t{24575}, size_t{24576},
                    size_t{kVideoFrameBytes - 1}}) {
    SCOPED_TRACE(at);
    frame[at] ^= 0x10;
    EXPECT_NE(Crc32cSoftware(frame.data(), frame.size()), before);
    if (Crc32cHardwareAvailable()) {
      EXPECT_NE(Crc32cHardware(frame.data(), frame.size()), before);
    }
    frame[at] ^= 0x10;
  }
  EXPECT_EQ(Crc32c(frame.data(), frame.size()), before);
}

// The copying form: the destination holds the source's bytes exactly (none
// before or after it written) and the value is the checksum of the source,
// at the lengths and alignments above, in both forms.
TEST(Crc32c, CopyingFormCopiesExactlyAndGivesTheSourcesChecksum) {
  const std::vector<uint8_t> data = Random(kVideoFrameBytes + 64, 13);
  std::vector<size_t> lengths = {0, 1, 7, 8, 9, 63, 300, 3 * 8192 - 1, 3 * 8192, 3 * 8192 + 1, 6 * 8192 + 5,
                                 kAudioFrameBytes, kVideoFrameBytes};
  std::vector<uint8_t> out(kVideoFrameBytes + 96);
  for (size_t n : lengths)
    for (size_t offset : {size_t{0}, size_t{3}, size_t{5}}) {
      SCOPED_TRACE(testing::Message() << n << " bytes at offset " << offset);
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = Crc32cSoftware(p, n);
      auto check = [&](uint32_t got) {
        ASSERT_EQ(got, expected);
        ASSERT_EQ(std::memcmp(out.data() + 16 + offset, p, n), 0);
        for (size_t i = 0; i < 16 + offset; ++i) ASSERT_EQ(out[i], 0xA5) << "written before, at " << i;
        for (size_t i = 16 + offset + n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "written after, at " << i;
      };
      std::fill(out.begin(), out.end(), 0xA5);
      check(Crc32cCopy(out.data() + 16 + offset, p, n));
      if (Crc32cHardwareAvailable()) {
        std::fill(out.begin(), out.end(), 0xA5);
        check(Crc32cCopyHardware(out.data() + 16 + offset, p, n));
      }
    }
}

}  // namespace
}  // namespace qmcard::model
