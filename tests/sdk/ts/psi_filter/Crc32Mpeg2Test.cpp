/*
 * Checks the library's CRC-32/MPEG-2 from three sides: fixed values and properties, a bitwise
 * reference routine, and the decoder of libdvbpsi. The reference comparisons use seeded
 * generators, so a failing buffer comes up again on the next run. For the decoder check, a PAT is
 * sealed with the library's CRC, split into packets and pushed through libdvbpsi, whose callback
 * copies the table into a DecodedPat for comparison with the input.
 */
#include "sdk/ts/Crc32Mpeg2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/sdk/ts/common/Dvbpsi.h"
#include "tests/sdk/ts/common/PsiSections.h"

namespace {

TEST(Crc32Mpeg2, PublishedCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(Crc32Mpeg2(reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0x0376E6E7u);
}

TEST(Crc32Mpeg2, NoBytesLeavesThePreset) {
  const uint8_t byte = 0;
  EXPECT_EQ(Crc32Mpeg2(&byte, 0), 0xFFFFFFFFu);
  // A null pointer must give the preset even with a nonzero length, so the bytes may not be
  // touched.
  EXPECT_EQ(Crc32Mpeg2(nullptr, 10), 0xFFFFFFFFu);
}

TEST(Crc32Mpeg2, WholeIntactSectionGivesZeroAndAnyFlippedBitDoesNot) {
  std::vector<uint8_t> s = psitest::SectionHeader(0x00, 0x1234, 3, 0, 0);
  for (uint8_t b : {0x00, 0x01, 0xE0, 0x10, 0x00, 0x05, 0xE1, 0x00}) s.push_back(b);
  s = psitest::FinishSection(s);
  // Running the CRC over a section including its own stored CRC leaves zero, which lets a receiver
  // check a section in one pass.
  EXPECT_EQ(Crc32Mpeg2(s.data(), s.size()), 0u);
  for (size_t bit = 0; bit < s.size() * 8; ++bit) {
    std::vector<uint8_t> damaged = s;
    // Bits count from the most significant one: bit 9 is mask 0x40 of byte 1. The flips cover the
    // CRC field too.
    damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    ASSERT_NE(Crc32Mpeg2(damaged.data(), damaged.size()), 0u) << "bit " << bit;
  }
}

TEST(Crc32Mpeg2, EqualsTheBitwiseRoutineOverRandomBuffers) {
  std::mt19937 rng(31);
  for (int round = 0; round < 500; ++round) {
    std::vector<uint8_t> buffer(rng() % 5000);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(Crc32Mpeg2(buffer.data(), buffer.size()), psitest::BitwiseCrc32Mpeg2(buffer)) << "length " << buffer.size();
  }
}

TEST(Crc32Mpeg2, EqualsTheBitwiseRoutineAtEveryShortLengthAndOffset) {
  std::mt19937 rng(8);
  std::vector<uint8_t> buffer(140);
  for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
  // Shifting the start through eight offsets covers each alignment to an 8-byte word, and the
  // short lengths cover each leftover tail, length 0 included.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length + offset <= 130; ++length) {
      ASSERT_EQ(Crc32Mpeg2(buffer.data() + offset, length), psitest::BitwiseCrc32Mpeg2(buffer.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
}

// A PAT built by hand whose CRC this library computes; libdvbpsi's decoder,
// which checks the CRC itself, must deliver it.
struct DecodedPat {
  int calls = 0;
  uint16_t tsId = 0;
  uint8_t version = 0;
  std::vector<std::pair<uint16_t, uint16_t>> programs;
};

// The callback receives ownership of the decoded table, so it copies the values out and then
// deletes it.
void OnPat(void* data, dvbpsi_pat_t* pat) {
  auto* out = static_cast<DecodedPat*>(data);
  ++out->calls;
  out->tsId = pat->i_ts_id;
  out->version = pat->i_version;
  for (dvbpsi_pat_program_t* p = pat->p_first_program; p != nullptr; p = p->p_next) out->programs.emplace_back(p->i_number, p->i_pid);
  dvbpsi_pat_delete(pat);
}

std::vector<uint8_t> PatWithLibraryCrc(uint16_t tsId, uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& programs) {
  std::vector<uint8_t> s = psitest::SectionHeader(0x00, tsId, version, 0, 0);
  for (const auto& [number, pid] : programs) {
    s.push_back(static_cast<uint8_t>(number >> 8));
    s.push_back(static_cast<uint8_t>(number));
    s.push_back(static_cast<uint8_t>(0xE0 | (pid >> 8)));
    s.push_back(static_cast<uint8_t>(pid));
  }
  // The length field counts what follows it: the four CRC bytes are still to come, the first three
  // bytes are left out. One program makes 12 bytes so far, giving 13. It must be written before
  // the CRC is taken, since the CRC covers it.
  const size_t sectionLength = s.size() + 4 - 3;
  s[1] = static_cast<uint8_t>(0xB0 | (sectionLength >> 8));
  s[2] = static_cast<uint8_t>(sectionLength);
  const uint32_t crc = Crc32Mpeg2(s.data(), s.size());
  // The CRC goes out high byte first, the order that makes the whole section check to zero.
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
  return s;
}

TEST(Crc32Mpeg2, LibdvbpsiAcceptsSectionsItsCrcSealed) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<uint16_t, uint16_t>> programs;
    const int count = 1 + static_cast<int>(rng() % 60);  // up to five packets
    for (int i = 0; i < count; ++i) programs.emplace_back(static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x100 + i));
    const auto tsId = static_cast<uint16_t>(rng());
    const auto version = static_cast<uint8_t>(round % 32);
    const std::vector<uint8_t> section = PatWithLibraryCrc(tsId, version, programs);

    DecodedPat decoded;
    dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(dvbpsi_pat_attach(handle, OnPat, &decoded));
    uint8_t cc = 0;
    for (auto& packet : psitest::Packetize(0, section, &cc)) dvbpsi_packet_push(handle, packet.data());
    dvbpsi_pat_detach(handle);
    dvbpsi_delete(handle);

    // One call means the section was neither rejected nor delivered twice; without it the fields
    // below would only hold their defaults.
    ASSERT_EQ(decoded.calls, 1) << "round " << round;
    EXPECT_EQ(decoded.tsId, tsId);
    EXPECT_EQ(decoded.version, version);
    EXPECT_EQ(decoded.programs, programs);
  }
}

}  // namespace
