// The section filter over packed streams and over randomly damaged input:
// whatever comes in, every section handed out is whole and checked, the
// rings stay consistent, and intact sections come out again afterwards. The
// sections handed out go through the table parsers, the damaged packets
// through the elementary-stream header readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "sdk/ts/Crc32Mpeg2.h"
#include "sdk/ts/PsiSectionFilter.h"
#include "tests/sdk/ts/psi_filter/FilterPackets.h"
#include "tests/sdk/ts/psi_filter/ParseByTableId.h"

namespace {

using filtertest::Bytes;

struct PidTables {
  uint16_t pid;
  std::vector<uint8_t> tables;
};

const PidTables kPids[] = {
    {0x0000, {0x00}},
    {0x0001, {0x01}},
    {0x0010, {0x40, 0x41}},
    {0x0011, {0x42, 0x46}},
    {0x0012, {0x4E, 0x50, 0x5F}},
    {0x0014, {0x70, 0x71}},
    {0x0100, {0x02}},
    {0x1FFE, {0x02}},
};

std::unique_ptr<CPsiSectionFilter> RegisteredFilter() {
  auto f = std::make_unique<CPsiSectionFilter>();
  f->ResetPidSlots();
  for (const PidTables& p : kPids) {
    EXPECT_EQ(f->AddPid(p.pid), 1);
    for (uint8_t table : p.tables) {
      const PsiFilterDescription spec = filtertest::TableIdFilter(table);
      EXPECT_EQ(f->AddSectionFilter(p.pid, &spec), 1);
    }
  }
  return f;
}

// A random section of one of the PID's tables: long form with CRC, or for
// time and date and running status the short form.
Bytes RandomSection(std::mt19937& rng, const PidTables& p) {
  const uint8_t table = p.tables[rng() % p.tables.size()];
  if (table == 0x70) return filtertest::MakeShortSection(0x70, 8, static_cast<uint8_t>(rng()));
  if (table == 0x71) return filtertest::MakeShortSection(0x71, 8 + rng() % 60, static_cast<uint8_t>(rng()));
  const size_t sizes[] = {12, 16, 21, 40, 180, 183, 184, 185, 400, 1024};
  const size_t total = rng() % 8 == 0 ? 12 + rng() % 4085 : sizes[rng() % (sizeof(sizes) / sizeof(sizes[0]))];
  return filtertest::MakeSection(table, total, static_cast<uint16_t>(rng()));
}

// Checks one handed-out section the way the reader promised to check it.
void ExpectCheckedSection(const uint8_t* s, int capacity) {
  const int total = ((s[1] & 0x0F) << 8 | s[2]) + 3;
  ASSERT_GE(total, 8);
  ASSERT_LE(total, capacity);
  if (s[0] == 0x70) {
    ASSERT_EQ(total, 8);
  } else if (s[0] == 0x71) {
    ASSERT_LE(total, 1024);
  } else {
    ASSERT_EQ(Crc32Mpeg2(s, static_cast<size_t>(total)), 0u);
  }
}

TEST(PsiFilterPacked, BackToBackSectionsComeOutInOrder) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    auto f = RegisteredFilter();
    const PidTables& p = kPids[seed % (sizeof(kPids) / sizeof(kPids[0]))];
    std::vector<Bytes> sections;
    size_t bytes = 0;
    while (bytes < 7000) {
      sections.push_back(RandomSection(rng, p));
      bytes += sections.back().size() + 4;
    }
    if (bytes > 8192) sections.pop_back();
    uint8_t cc = static_cast<uint8_t>(seed);
    for (const Bytes& packet : filtertest::PackSections(p.pid, sections, &cc)) {
      ASSERT_GE(f->PushPacket(packet.data()), -1) << "seed " << seed;
    }
    std::vector<Bytes> out;
    Bytes buffer(4096);
    while (f->ReadSection(buffer.data(), 4096, p.pid) == 1) {
      out.emplace_back(buffer.begin(), buffer.begin() + (((buffer[1] & 0x0F) << 8 | buffer[2]) + 3));
    }
    ASSERT_EQ(out, sections) << "seed " << seed;
  }
}

// One packet's worth of damage.
void Damage(std::mt19937& rng, Bytes& p) {
  switch (rng() % 9) {
    case 0:  // bit flips
      for (unsigned n = 1 + rng() % 3; n > 0; --n) p[rng() % 188] ^= static_cast<uint8_t>(1u << (rng() % 8));
      break;
    case 1:  // random bytes in the payload
      for (unsigned n = 1 + rng() % 8; n > 0; --n) p[4 + rng() % 184] = static_cast<uint8_t>(rng());
      break;
    case 2:  // a wild section length behind the pointer field
      if ((p[1] & 0x40) != 0 && (p[3] & 0x20) == 0 && 5u + p[4] + 2 < 188) {
        p[5 + p[4] + 1] = static_cast<uint8_t>(rng());
        p[5 + p[4] + 2] = static_cast<uint8_t>(rng());
      }
      break;
    case 3:  // a random pointer field, with or without unit start
      p[1] = static_cast<uint8_t>(p[1] ^ (rng() % 2 == 0 ? 0x40 : 0));
      p[4] = static_cast<uint8_t>(rng());
      break;
    case 4:  // a random adaptation field
      p[3] = static_cast<uint8_t>((p[3] & 0xCF) | ((rng() % 4) << 4));
      p[4] = static_cast<uint8_t>(rng());
      break;
    case 5:  // a random continuity counter
      p[3] = static_cast<uint8_t>((p[3] & 0xF0) | (rng() & 0x0F));
      break;
    case 6:  // a truncated section: the payload's end replaced by stuffing or a new start
      for (size_t i = 4 + rng() % 184; i < 188; ++i) p[i] = 0xFF;
      break;
    case 7:  // all random behind the PID
      for (size_t i = 3; i < 188; ++i) p[i] = static_cast<uint8_t>(rng());
      break;
    default:  // header bits: error indicator, scrambling
      p[1] = static_cast<uint8_t>(p[1] ^ (rng() % 2 == 0 ? 0x80 : 0));
      p[3] = static_cast<uint8_t>(p[3] ^ ((rng() % 4) << 6));
      break;
  }
}

TEST(PsiFilterRandomInput, DamagedPacketsNeverBreakTheRings) {
  std::mt19937 rng(20260316);
  auto f = RegisteredFilter();
  constexpr size_t kPidCount = sizeof(kPids) / sizeof(kPids[0]);
  uint8_t cc[kPidCount] = {};
  std::vector<Bytes> queue[kPidCount];  // packets of each PID still to send
  Bytes buffer(4096);
  int handedOut = 0;
  int stored = 0;
  auto records = std::make_unique<filtertest::TableRecords>();
  filtertest::ResetRecords(*records);
  int parsed = 0;
  VideoEsInfo video{};
  AudioEsInfo audio{};

  for (int n = 0; n < 20000; ++n) {
    const size_t which = rng() % kPidCount;
    const PidTables& p = kPids[which];
    if (queue[which].empty()) {
      std::vector<Bytes> sections;
      for (unsigned k = 1 + rng() % 6; k > 0; --k) sections.push_back(RandomSection(rng, p));
      queue[which] = filtertest::PackSections(p.pid, sections, &cc[which]);
      std::reverse(queue[which].begin(), queue[which].end());
    }
    Bytes packet = queue[which].back();
    const unsigned roll = rng() % 100;
    if (roll < 5) {
      queue[which].pop_back();  // lost packet
      continue;
    }
    if (roll >= 10) queue[which].pop_back();  // else the packet is sent twice
    if (rng() % 100 < 35) Damage(rng, packet);
    packet.resize(rng() % 4 == 0 ? 204 : 188, static_cast<uint8_t>(rng()));

    video.wPid = audio.wPid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    f->ParseVideoEsHeader(packet.data(), &video);
    f->ParseAudioEsHeader(packet.data(), &audio);
    const int rc = f->PushPacket(packet.data());
    ASSERT_GE(rc, -3);
    ASSERT_LE(rc, 1);
    stored += rc == 1;
    const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    if (f->m_pidMap[pid] == CPsiSectionFilter::kNoSlot) continue;
    const auto& slot = f->m_slots[f->m_pidMap[pid]];
    ASSERT_TRUE(filtertest::RingConsistent(slot)) << "packet " << n;
    ASSERT_TRUE(slot.dwExpected <= 4096u) << "packet " << n;
    ASSERT_TRUE(slot.dwHeldCount < 8u) << "packet " << n;

    // Read most of the time, but in every other stretch of packets seldom,
    // so that rings also run full.
    const bool lazy = (n / 2500) % 2 == 1;
    if (lazy ? rng() % 12 == 0 : rng() % 3 != 0) {
      const int capacity = rng() % 10 == 0 ? static_cast<int>(rng() % 4097) : 4096;
      for (int reads = 0; reads < 4; ++reads) {
        const int r = f->ReadSection(buffer.data(), capacity, pid);
        ASSERT_GE(r, -3);
        ASSERT_LE(r, 1);
        ASSERT_NE(r, -1);
        ASSERT_NE(r, -2);
        ASSERT_TRUE(filtertest::RingConsistent(slot)) << "read after packet " << n;
        if (r != 1) break;
        ExpectCheckedSection(buffer.data(), capacity);
        ++handedOut;
        if (rng() % 500 == 0) filtertest::ResetRecords(*records);
        parsed += filtertest::ParseByTableId(*f, *records, buffer.data(), pid) == 1;
      }
    }
  }
  EXPECT_GT(stored, 1000);
  EXPECT_GT(handedOut, 1000);
  EXPECT_GT(parsed, 100);
  int overflows = 0;
  for (const PidTables& p : kPids) overflows += f->m_slots[f->m_pidMap[p.pid]].nOverflow;
  EXPECT_GT(overflows, 0) << "the rings ran full now and then";

  // Drain, then intact sections come out whole on every PID.
  for (size_t i = 0; i < kPidCount; ++i) {
    while (f->ReadSection(buffer.data(), 4096, kPids[i].pid) == 1) ExpectCheckedSection(buffer.data(), 4096);
    // A damaged packet may have left the PID's continuity counter anywhere;
    // go on from it so that the first packet is not taken for a repeat.
    cc[i] = static_cast<uint8_t>((f->m_slots[f->m_pidMap[kPids[i].pid]].nLastCc + 1) & 0x0F);
    std::vector<Bytes> sections;
    for (int k = 0; k < 5; ++k) sections.push_back(RandomSection(rng, kPids[i]));
    std::vector<Bytes> out;
    for (const Bytes& packet : filtertest::PackSections(kPids[i].pid, sections, &cc[i])) {
      f->PushPacket(packet.data());
      while (f->ReadSection(buffer.data(), 4096, kPids[i].pid) == 1) {
        out.emplace_back(buffer.begin(), buffer.begin() + (((buffer[1] & 0x0F) << 8 | buffer[2]) + 3));
      }
    }
    EXPECT_EQ(out, sections) << "PID " << kPids[i].pid;
  }
}

}  // namespace
