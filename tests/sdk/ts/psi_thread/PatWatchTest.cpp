// The PAT watch on PID-0 packets laid out in the ways a multiplexer may
// choose, and on damaged ones: a whole table comes out once per repetition,
// equal to what libdvbpsi wrote, and nothing is read outside the packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sdk/ts/PatWatch.h"
#include "tests/sdk/ts/psi_thread/TableStreams.h"

namespace {

using tabletest::Layout;
using tabletest::Packet;
using tabletest::Program;
using tabletest::Stream;

std::vector<Program> Programs(int n) {
  std::vector<Program> v;
  for (int i = 0; i < n; ++i) v.push_back({static_cast<uint16_t>(100 + i), static_cast<uint16_t>(0x200 + i)});
  return v;
}

// Readings out of a packet sequence.
int Readings(CPatWatch& watch, const std::vector<Packet>& packets) {
  int n = 0;
  for (const Packet& p : packets) n += watch.PushPacket(p.data());
  return n;
}

void ExpectTable(const PatTable& t, uint16_t tsid, uint8_t version, const std::vector<Program>& programs) {
  EXPECT_EQ(t.wTransportStreamId, tsid);
  EXPECT_EQ(t.nVersion, version);
  const size_t kept = programs.size() < 60 ? programs.size() : 60;
  ASSERT_EQ(t.nCount, kept);
  for (size_t i = 0; i < kept; ++i) {
    EXPECT_EQ(t.entries[i].wProgramNumber, programs[i].number) << i;
    EXPECT_EQ(t.entries[i].wPid, programs[i].pmtPid) << i;
  }
  if (kept < 60) {
    EXPECT_EQ(t.entries[kept].wProgramNumber, 0xFFFF);
  }
}

struct LayoutCase {
  std::string name;
  int programs;
  int perSection;
  Layout layout;
};

class PatLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PatLayouts, OneReadingPerRepetition) {
  const LayoutCase& c = GetParam();
  const auto programs = Programs(c.programs);
  const auto sections = tabletest::Pat(0x0ABC, 7, programs, c.perSection);
  Stream s;
  for (int repeat = 0; repeat < 4; ++repeat) {
    s.AddSections(0, sections, c.layout);
    s.AddNull(2);  // other PIDs in between change nothing
  }
  CPatWatch watch;
  EXPECT_EQ(Readings(watch, s.packets), 4);
  ExpectTable(watch.Table(), 0x0ABC, 7, programs);
  EXPECT_EQ(watch.RejectedSections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pat, PatLayouts,
    ::testing::Values(LayoutCase{"OneSection", 3, 253, {}}, LayoutCase{"TwoSections", 4, 2, {}},
                      LayoutCase{"AdaptationField", 3, 253, {12, 0}}, LayoutCase{"PointerField", 3, 253, {0, 9}},
                      LayoutCase{"AllOfThem", 5, 2, {20, 30}},
                      LayoutCase{"SpansThreePackets", 100, 253, {}},       // 100 entries: 412 bytes
                      LayoutCase{"SixtyOneProgramsKeepSixty", 61, 253, {}},
                      LayoutCase{"NetworkEntryKept", 1, 253, {}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// Two whole sections and the start of a third share one packet.
TEST(PatWatch, SectionsSharingAPacket) {
  const auto a = tabletest::Pat(1, 1, Programs(2), 1);  // two one-entry sections
  Packet p(188, 0xFF);
  p[0] = 0x47, p[1] = 0x40, p[2] = 0x00, p[3] = 0x10;
  p[4] = 0;
  size_t at = 5;
  for (const auto& s : a) {
    std::copy(s.begin(), s.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
    at += s.size();
  }
  CPatWatch watch;
  EXPECT_EQ(watch.PushPacket(p.data()), 1);
  ExpectTable(watch.Table(), 1, 1, Programs(2));
}

struct DamageCase {
  std::string name;
  void (*damage)(std::vector<Packet>& packets);
};

class PatDamage : public ::testing::TestWithParam<DamageCase> {};

// A damaged repetition gives no reading; the repetition after it does.
TEST_P(PatDamage, DamagedRepetitionIsNotRead) {
  const auto programs = Programs(50);  // two packets per section
  const auto sections = tabletest::Pat(9, 3, programs);
  Stream s;
  s.AddSections(0, sections);
  GetParam().damage(s.packets);
  CPatWatch watch;
  EXPECT_EQ(Readings(watch, s.packets), 0);
  s.packets.clear();
  s.AddSections(0, sections);
  EXPECT_EQ(Readings(watch, s.packets), 1);
  ExpectTable(watch.Table(), 9, 3, programs);
}

INSTANTIATE_TEST_SUITE_P(
    Pat, PatDamage,
    ::testing::Values(
        DamageCase{"BadCrc", [](std::vector<Packet>& v) { v[1][20] ^= 0x01; }},
        DamageCase{"LostPacket",
                   [](std::vector<Packet>& v) { v[1][3] = static_cast<uint8_t>((v[1][3] & 0xF0) | ((v[1][3] + 3) & 0x0F)); }},
        DamageCase{"TransportError", [](std::vector<Packet>& v) { v[1][1] |= 0x80; }},
        DamageCase{"OtherTable", [](std::vector<Packet>& v) { v[0][5] = 0x02; }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

struct NewTableCase {
  std::string name;
  std::vector<tabletest::Section> old;  // only its section 0 is seen
  uint16_t tsid;
  uint8_t version;
  std::vector<Program> programs;  // of the new table, two per section
};

void PrintTo(const NewTableCase& c, std::ostream* os) { *os << c.name; }

class PatNewTable : public ::testing::TestWithParam<NewTableCase> {};

// Section 0 of one table, then section 1 of a new one (other version,
// transport_stream_id or last_section_number): the new table is not whole
// until its own section 0 comes, and then holds its own entries only.
TEST_P(PatNewTable, SectionsOfTheOldTableDoNotCompleteTheNewOne) {
  const NewTableCase& c = GetParam();
  const auto fresh = tabletest::Pat(c.tsid, c.version, c.programs, 2);
  ASSERT_EQ(fresh.size(), 2u);
  ASSERT_GE(c.old.size(), 2u);
  Stream s;
  s.AddSection(0, c.old[0]);
  s.AddSection(0, fresh[1]);
  CPatWatch watch;
  EXPECT_EQ(Readings(watch, s.packets), 0) << "the old section 0 counted for the new table";
  s.packets.clear();
  s.AddSection(0, fresh[0]);
  EXPECT_EQ(Readings(watch, s.packets), 1);
  ExpectTable(watch.Table(), c.tsid, c.version, c.programs);
  EXPECT_EQ(watch.RejectedSections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pat, PatNewTable,
    ::testing::Values(
        NewTableCase{"NewVersion", tabletest::Pat(9, 3, Programs(4), 2), 9, 4, {{9, 0x900}, {10, 0xA00}, {11, 0xB00}}},
        NewTableCase{"OtherTransportStream", tabletest::Pat(9, 3, Programs(4), 2), 10, 3,
                     {{9, 0x900}, {10, 0xA00}, {11, 0xB00}}},
        NewTableCase{"OtherLastSectionNumber", tabletest::Pat(9, 3, Programs(6), 2), 9, 3,
                     {{9, 0x900}, {10, 0xA00}, {11, 0xB00}}}),
    [](const ::testing::TestParamInfo<NewTableCase>& info) { return info.param.name; });

// A section across the continuity counter's wrap: 15 then 0 carries it on,
// 15 then 1 is a lost packet and the section in progress is given up.
TEST(PatWatch, SectionAcrossTheCounterWrap) {
  const auto programs = Programs(100);  // one section over three packets
  const auto sections = tabletest::Pat(9, 3, programs);
  ASSERT_EQ(sections.size(), 1u);
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "15 then 1" : "15 then 0");
    // PID-0 packets of stuffing only with counters 0 to 13; the section's
    // packets then carry 14, 15 and 0 (or 1).
    Stream s;
    for (int i = 0; i < 14; ++i) {
      tabletest::Packet p(188, 0xFF);
      p[0] = 0x47, p[1] = 0x00, p[2] = 0x00, p[3] = static_cast<uint8_t>(0x10 | i);
      s.packets.push_back(p);
    }
    Stream table;
    table.AddSections(0, sections);
    ASSERT_EQ(table.packets.size(), 3u);
    const uint8_t counters[3] = {14, 15, static_cast<uint8_t>(lost ? 1 : 0)};
    for (int i = 0; i < 3; ++i) {
      table.packets[i][3] = static_cast<uint8_t>((table.packets[i][3] & 0xF0) | counters[i]);
      s.packets.push_back(table.packets[i]);
    }
    CPatWatch watch;
    EXPECT_EQ(Readings(watch, s.packets), lost ? 0 : 1);
    if (!lost) ExpectTable(watch.Table(), 9, 3, programs);
  }
}

// A next version (current_next_indicator 0) is not the PAT in force.
TEST(PatWatch, NextVersionIsNotRead) {
  Stream s;
  s.AddSections(0, tabletest::Pat(9, 4, Programs(2), 253, false));
  CPatWatch watch;
  EXPECT_EQ(Readings(watch, s.packets), 0);
  EXPECT_EQ(watch.RejectedSections(), 1u);
}

// Packets whose fields point past their end: no reading, no read outside the
// packet (the address sanitizer watches the heap copies).
TEST(PatWatch, FieldsPointingPastThePacket) {
  struct Case {
    const char* name;
    Packet p;
  };
  auto base = [] {
    Packet p(188, 0x00);
    p[0] = 0x47, p[1] = 0x40, p[2] = 0x00, p[3] = 0x10;
    return p;
  };
  std::vector<Case> cases;
  {
    Packet p = base();
    p[4] = 183;  // pointer to the last byte: no section can start
    cases.push_back({"PointerAtTheEnd", p});
  }
  {
    Packet p = base();
    p[4] = 255;
    cases.push_back({"PointerPastTheEnd", p});
  }
  {
    Packet p = base();
    p[3] = 0x30, p[4] = 184;  // adaptation field over the whole packet and beyond
    cases.push_back({"AdaptationPastTheEnd", p});
  }
  {
    Packet p = base();
    p[4] = 0, p[5] = 0x00, p[6] = 0xB3, p[7] = 0xFD;  // section_length 1021
    cases.push_back({"LongSectionThatNeverEnds", p});
  }
  {
    Packet p = base();
    p[4] = 0, p[5] = 0x00, p[6] = 0xBF, p[7] = 0xFF;  // section_length 4095
    cases.push_back({"SectionLongerThanAPat", p});
  }
  for (Case& c : cases) {
    CPatWatch watch;
    std::vector<uint8_t> exact(c.p.begin(), c.p.end());  // exactly 188 bytes on the heap
    EXPECT_EQ(watch.PushPacket(exact.data()), 0) << c.name;
    Packet next = base();
    next[1] = 0x00, next[3] = 0x11;
    EXPECT_EQ(watch.PushPacket(next.data()), 0) << c.name;
  }
}

TEST(PatWatch, RandomPacketsStayInside) {
  std::mt19937 rng(7);
  CPatWatch watch;
  const auto good = tabletest::Pat(5, 1, Programs(3));
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> p(188);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    p[0] = 0x47, p[1] &= 0x40, p[2] = 0;
    if (i % 3 == 0) std::copy(good[0].begin(), good[0].end(), p.begin() + 5);
    watch.PushPacket(p.data());
  }
  SUCCEED();
}

struct ScrambleCase {
  const char* name;
  std::vector<uint8_t> head;  // the packet's first bytes; the rest 0xA7
  int result;
};

TEST(IsScrambledPacket, Cases) {
  const std::vector<ScrambleCase> cases = {
      {"ClearPesStart", {0x47, 0x41, 0x01, 0x10, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00}, 0},
      {"NoStartCode", {0x47, 0x41, 0x01, 0x90, 0x12, 0x34}, 1},
      {"NoUnitStart", {0x47, 0x01, 0x01, 0x10, 0x00, 0x00, 0x01}, -1},
      {"NoSyncByte", {0x46, 0x41, 0x01, 0x10, 0x00, 0x00, 0x01}, -1},
      {"NoPayload", {0x47, 0x41, 0x01, 0x20, 183}, -1},
      {"StartBehindAdaptation", {0x47, 0x41, 0x01, 0x30, 0x01, 0x00, 0x00, 0x00, 0x01, 0xE0, 0, 0, 0x80, 0, 0}, 0},
      {"HeaderPastThePacket", {0x47, 0x41, 0x01, 0x30, 170, 0x00}, -4},
  };
  for (const ScrambleCase& c : cases) {
    std::vector<uint8_t> p(188, 0xA7);
    std::copy(c.head.begin(), c.head.end(), p.begin());
    if (std::string(c.name) == "HeaderPastThePacket") {
      p[175] = 0x00, p[176] = 0x00, p[177] = 0x01, p[183] = 0x20;  // header data runs past byte 188
    }
    EXPECT_EQ(IsScrambledPacket(p.data()), c.result) << c.name;
  }
}

}  // namespace
