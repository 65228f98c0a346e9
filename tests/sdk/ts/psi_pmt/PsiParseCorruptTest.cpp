// Randomly corrupted sections and packets through the PMT, CAT and EIT
// parsers and the header readers: each buffer is exactly as long as the
// section claims (or 188 bytes), so a read behind it is caught by the address
// sanitizer; the records never pass their limits.
#include <random>

#include "tests/sdk/ts/psi_pmt/PmtTestSupport.h"

using namespace pmttest;

namespace {

// Valid starting points: a PMT, a CAT and an EIT section with descriptors,
// and the unit-start packets of an MPEG-2 video and an MP2 audio stream.
Bytes SeedPmt() {
  Bytes s = psitest::SectionHeader(0x02, 0x0001, 1, 0, 0);
  const Bytes body = {0xE2, 0x00, 0xF0, 0x0C, 0x09, 0x04, 0x0B, 0x00, 0xE1, 0x00, 0x05, 0x04, 'Q', 'M', 'T', 'S',
                      0x02, 0xE2, 0x00, 0xF0, 0x06, 0x09, 0x04, 0x0B, 0x01, 0xE1, 0x01,
                      0x04, 0xE2, 0x01, 0xF0, 0x00};
  s.insert(s.end(), body.begin(), body.end());
  return psitest::FinishSection(s);
}

Bytes SeedCat() {
  Bytes s = psitest::SectionHeader(0x01, 0xFFFF, 1, 0, 0);
  const Bytes body = {0x09, 0x04, 0x0B, 0x00, 0xE1, 0x00, 0x0F, 0x01, 0x00, 0x09, 0x06, 0x0B, 0x01, 0xE1, 0x01, 0x00, 0x00};
  s.insert(s.end(), body.begin(), body.end());
  return psitest::FinishSection(s);
}

Bytes SeedEit() {
  Bytes s = psitest::SectionHeader(0x4E, 0x0101, 1, 0, 1);
  const Bytes body = {0x08, 0x15, 0x00, 0x01, 0x01, 0x4E, 0x00, 0x01, 0xB0, 0xA2, 0x12, 0x00, 0x00, 0x01, 0x00, 0x00,
                      0x80, 0x0E, 0x4D, 0x0C, 'e', 'n', 'g', 0x04, 0x13, 'a', 'b', 'c', 0x03, 'x', 'y', 'z'};
  s.insert(s.end(), body.begin(), body.end());
  return psitest::FinishSection(s);
}

Bytes SeedPacket(bool video) {
  Bytes p = {0x47, 0x41, 0x00, 0x10, 0x00, 0x00, 0x01, static_cast<uint8_t>(video ? 0xE0 : 0xC0), 0x00, 0x00, 0x84, 0x80, 0x05,
             0x21, 0x00, 0x01, 0x00, 0x01};
  const Bytes video_es = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x24, 0x9F, 0xE3, 0x43,
                          0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
  const Bytes audio_es = {0xFF, 0xFD, 0xA4, 0x04};
  const Bytes& es = video ? video_es : audio_es;
  p.insert(p.end(), es.begin(), es.end());
  p.resize(188, 0xFF);
  return p;
}

// The buffer the parser gets: as long as the corrupted length field says
// (at least the three bytes that hold it).
Bytes AsClaimed(Bytes s) {
  const size_t total = (((s[1] & 0x0F) << 8) | s[2]) + 3u;
  s.resize(total, 0xA5);
  return s;
}

void Corrupt(Bytes& b, std::mt19937& rng) {
  const int changes = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < changes; ++i) {
    const size_t at = rng() % b.size();
    switch (rng() % 3) {
      case 0: b[at] = static_cast<uint8_t>(rng()); break;
      case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      default: b[at] = (rng() & 1) ? 0xFF : 0x00; break;
    }
  }
}

TEST(ParseCorrupted, SectionsAndPacketsStayInBounds) {
  std::mt19937 rng(20261216);
  auto filter = NewFilter();
  PmtTable pmt = FreshPmtRecord(0x0100, 0x0001);
  CatTable cat{};
  cat.nVersion = 0xFF;
  auto eit = std::make_unique<EitTable>();
  std::memset(eit.get(), 0, sizeof(EitTable));
  eit->wServiceId = 0x0101;
  const Bytes seeds[3] = {SeedPmt(), SeedCat(), SeedEit()};
  const Bytes packets[2] = {SeedPacket(true), SeedPacket(false)};
  int parsed[3] = {0, 0, 0};
  for (int round = 0; round < 20000; ++round) {
    const int kind = round % 5;
    if (kind < 3) {
      Bytes s = seeds[kind];
      // The length field is corrupted in a part of the rounds, the body in all.
      if (round % 7 == 0) s[2] = static_cast<uint8_t>(rng());
      Corrupt(s, rng);
      s = AsClaimed(s);
      int result = 0;
      if (kind == 0) result = filter->ParsePmt(&pmt, s.data());
      if (kind == 1) result = filter->ParseCat(&cat, s.data());
      if (kind == 2) result = filter->ParseEit(eit.get(), s.data());
      if (result == 1) ++parsed[kind];
      if (kind == 2) eit->wServiceId = 0x0101;
      pmt.wProgramNumber = 0x0001;
      ASSERT_LE(pmt.nCaCount, kPmtMaxCaEntries);
      ASSERT_LE(pmt.nStreamCount, kPmtMaxStreams);
      ASSERT_LE(cat.nCount, kCatMaxEntries);
      ASSERT_LE(eit->nPresentFollowingCount, kEitMaxEvents);
      for (int t = 0; t < kEitScheduleTables; ++t) ASSERT_LE(eit->scheduleCounts[t], kEitMaxEvents);
    } else {
      Bytes p = packets[round % 2];
      Corrupt(p, rng);
      VideoEsInfo video{};
      video.wPid = 0x0100;
      AudioEsInfo audio{};
      audio.wPid = 0x0100;
      const int v = filter->ParseVideoEsHeader(p.data(), &video);
      const int a = filter->ParseAudioEsHeader(p.data(), &audio);
      ASSERT_TRUE(v == 1 || v == -1 || v == -3 || v == -4 || v == -6) << v;
      ASSERT_TRUE(a == 1 || a == -1 || a == -3 || a == -4 || a == -5) << a;
    }
  }
  // The corruption leaves enough intact sections that the parse paths ran.
  EXPECT_GT(parsed[0], 0);
  EXPECT_GT(parsed[1], 0);
  EXPECT_GT(parsed[2], 0);
}

}  // namespace
