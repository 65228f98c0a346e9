// The PSI rewriting of the split tool on hand-built PAT, PMT and ATSC virtual
// channel and master guide table packets; every rewritten section is read
// back with libdvbpsi (which also checks its CRC), and a bounded run of
// randomly corrupted packets goes through every rewrite.
#include "sdk/tstools/PsiRewrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdk/tstools/ProgramEntry.h"
#include "tests/sdk/tstools/common/PsiTables.h"

namespace {

using psitables::Bytes;
using psitables::Es;
using psitables::Packet;
using psitables::SectionIn;
using psitables::SectionPacket;
using psitables::VctChannel;

PidRemapEntry Entry(int pid, int type, int program = 0, bool removed = false) {
  PidRemapEntry e{};
  e.nPid = static_cast<int16_t>(pid);
  e.nNewPid = -1;
  e.nType = type;
  e.bRemoved = removed ? 1 : 0;
  e.nContinuityCounter = -1;
  e.nProgramNumber = program;
  return e;
}

// Three programs in the input; programs 1 and 3 are kept, 2 is removed.
//   1: PMT 0x1000, video 0x100 (PCR), MPEG-1 audio 0x101, AC-3 0x102
//   2: PMT 0x1001, video 0x110, audio 0x111, PCR 0x11F
//   3: PMT 0x1002, video 0x120, audio 0x121, 0x122, PCR 0x12F
std::vector<PidRemapEntry> KeptOneAndThree() {
  return {Entry(0, kEntryPat),
          Entry(0x1000, kEntryPmt, 1),
          Entry(0x1002, kEntryPmt, 3),
          Entry(0x100, kEntryMpegVideo, 1),
          Entry(0x101, kEntryMpeg1Audio, 1),
          Entry(0x102, kEntryAc3Audio, 1),
          Entry(0x120, kEntryMpegVideo, 3),
          Entry(0x121, kEntryMpeg1Audio, 3),
          Entry(0x122, kEntryMpeg1Audio, 3),
          Entry(0x12F, kEntryPcrOnly, 3),
          Entry(kPsipBasePid, kEntryUnclassified),
          Entry(0x1001, 0, 0, true),
          Entry(0x110, 0, 0, true),
          Entry(0x111, 0, 0, true),
          Entry(0x11F, 0, 0, true)};
}

const PidRemapEntry* Find(const std::vector<PidRemapEntry>& t, int pid) {
  for (const PidRemapEntry& e : t)
    if (e.nPid == pid) return &e;
  return nullptr;
}

int Count(const std::vector<PidRemapEntry>& t) { return static_cast<int>(t.size()); }

Packet ThreeProgramPat(int adaptation = -1) {
  return SectionPacket(0, psitables::PatSection(0x0815, {{1, 0x1000}, {2, 0x1001}, {3, 0x1002}}), 9, adaptation);
}

const std::vector<Es> kProgram1 = {{0x02, 0x100, {}}, {0x03, 0x101, {0x0A, 4, 'e', 'n', 'g', 0}}, {0x81, 0x102, {}}};
const std::vector<Es> kProgram3 = {{0x02, 0x120, {}}, {0x03, 0x121, {}}, {0x03, 0x122, {}}};

TEST(RewritePat, KeptProgramsBecomeOneAndTwoOnPmtPidsSixteenAndThirtyTwo) {
  struct Case {
    int adaptation;
    int loopAt;
  };
  for (const Case c : {Case{-1, 13}, Case{7, 21}}) {
    SCOPED_TRACE(c.adaptation);
    auto table = KeptOneAndThree();
    Packet p = ThreeProgramPat(c.adaptation);
    ASSERT_TRUE(RewritePat(p.data(), table.data(), Count(table)));
    const Bytes section = SectionIn(p);
    ASSERT_FALSE(section.empty());
    EXPECT_EQ(((section[1] & 0x0F) << 8) | section[2], 17);
    EXPECT_EQ(section[1] & 0xF0, 0xB0);  // the bits above section_length stay
    // program 1 on PMT PID 16 at the loop's start, program 2 on 32 behind it
    const Bytes loop(p.begin() + c.loopAt, p.begin() + c.loopAt + 8);
    EXPECT_EQ(loop, (Bytes{0x00, 0x01, 0xE0, 0x10, 0x00, 0x02, 0xE0, 0x20}));
    EXPECT_TRUE(psitables::CrcHolds(section));
    for (size_t i = c.loopAt + 12; i < 188; ++i) ASSERT_EQ(p[i], 0xFF) << i;
    const auto pat = psitables::DecodePatPackets({p});
    ASSERT_TRUE(pat.decoded);
    EXPECT_EQ(pat.tsid, 0x0815);
    EXPECT_EQ(pat.programs, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 16}, {2, 32}}));
    EXPECT_EQ(Find(table, 0x1000)->nNewPid, 16);
    EXPECT_EQ(Find(table, 0x1002)->nNewPid, 32);
    EXPECT_EQ(p[3] & 0x0F, 0);  // the PAT entry's first counter
    // libdvbpsi refuses the section once its CRC is off.
    Packet damaged = p;
    damaged[c.loopAt + 8] ^= 0x01;
    EXPECT_FALSE(psitables::DecodePatPackets({damaged}).decoded);
  }
}

TEST(RewritePat, RefusesWhatItCannotRewriteAndLeavesTheTableAlone) {
  std::vector<std::pair<uint16_t, uint16_t>> many;
  for (uint16_t i = 1; i <= 40; ++i) many.emplace_back(i, static_cast<uint16_t>(0x1000 + i));
  Packet longer = SectionPacket(0, psitables::PatSection(1, many), 0);  // 172 section bytes: cut by the packet end
  longer[4 + 1 + 1] = 0xB0 | 0x01;  // section_length 0x1xx: beyond the packet
  Packet pointer = ThreeProgramPat();
  pointer[4] = 1;
  Packet noStart = ThreeProgramPat();
  noStart[1] &= ~0x40;
  Packet notPat = ThreeProgramPat();
  notPat[5] = 0x02;
  for (Packet* p : {&longer, &pointer, &noStart, &notPat}) {
    auto table = KeptOneAndThree();
    const Packet before = *p;
    EXPECT_FALSE(RewritePat(p->data(), table.data(), Count(table)));
    EXPECT_EQ(*p, before);
    EXPECT_EQ(Find(table, 0x1000)->nNewPid, -1);
    EXPECT_EQ(Find(table, 0)->bStarted, 0);
  }
  // 43 kept programs would not fit one packet.
  std::vector<PidRemapEntry> table = {Entry(0, kEntryPat)};
  for (int i = 0; i < 43; ++i) table.push_back(Entry(0x1000 + i, kEntryPmt, i + 1));
  Packet p = ThreeProgramPat();
  EXPECT_FALSE(RewritePat(p.data(), table.data(), Count(table)));
  table.pop_back();
  EXPECT_TRUE(RewritePat(p.data(), table.data(), Count(table)));
  EXPECT_EQ(psitables::DecodePatPackets({p}).programs.size(), 42u);
}

// The table after the PAT rewrite gave the PMT entries their new PIDs.
std::vector<PidRemapEntry> AfterPat() {
  auto table = KeptOneAndThree();
  Packet pat = ThreeProgramPat();
  EXPECT_TRUE(RewritePat(pat.data(), table.data(), Count(table)));
  return table;
}

// The table after the PAT and both kept programs' PMTs were rewritten (the
// channel tables take the PCR PIDs and program numbers from it).
std::vector<PidRemapEntry> AfterBothPmts() {
  auto table = AfterPat();
  for (int pid : {0x1000, 0x1002}) {
    Packet pmt = SectionPacket(static_cast<uint16_t>(pid),
                               psitables::PmtSection(pid == 0x1000 ? 1 : 3, pid == 0x1000 ? 0x100 : 0x12F,
                                                     pid == 0x1000 ? kProgram1 : kProgram3),
                               0);
    RewritePmt(pid, pmt.data(), table.data(), Count(table), 0);
  }
  return table;
}

TEST(RewritePmt, SecondKeptProgramGetsNumberTwoAndItsCompactPids) {
  struct Case {
    const char* name;
    bool pcrOwn;  // the input PCR is on a PID of its own, named by a type-12 entry
    int pcr;
  };
  for (const Case c : {Case{"PCR on the video", false, 33}, Case{"PCR on its own PID", true, 47}}) {
    SCOPED_TRACE(c.name);
    auto table = AfterPat();
    if (!c.pcrOwn) table[9] = Entry(0x12E, kEntryMpeg1Audio, 9);  // no type-12 entry at all
    Packet p = SectionPacket(0x1002, psitables::PmtSection(3, c.pcrOwn ? 0x12F : 0x120, kProgram3), 4);
    bool rewritten = false;
    // Program 1's PMT has not started yet.
    EXPECT_FALSE(RewritePmt(0x1002, p.data(), table.data(), Count(table), 0, &rewritten));
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(psitables::PidOf(p), 32);
    const auto pmt = psitables::DecodePmtPackets(2, {p});
    ASSERT_TRUE(pmt.decoded);
    EXPECT_EQ(pmt.program, 2);
    EXPECT_EQ(pmt.pcrPid, c.pcr);
    EXPECT_EQ(pmt.streams, (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, 33}, {0x03, 36}, {0x03, 37}}));
    EXPECT_TRUE(psitables::CrcHolds(SectionIn(p)));
    EXPECT_EQ(Find(table, 0x120)->nNewPid, 33);
    EXPECT_EQ(Find(table, 0x121)->nNewPid, 36);
    EXPECT_EQ(Find(table, 0x122)->nNewPid, 37);
    if (c.pcrOwn) {
      EXPECT_EQ(Find(table, 0x12F)->nNewPid, 47);
    }
  }
}

TEST(RewritePmt, EachProgramPointsAtItsOwnPcr) {
  // Program 1 carries its PCR on its video; program 3 on a PID of its own.
  // Program 1 keeps its PCR on its video PID, and only program 3's PCR-only
  // entry is renumbered, under program 3's PMT PID.
  auto table = AfterPat();
  Packet first = SectionPacket(0x1000, psitables::PmtSection(1, 0x100, kProgram1), 0);
  Packet second = SectionPacket(0x1002, psitables::PmtSection(3, 0x12F, kProgram3), 0);
  EXPECT_FALSE(RewritePmt(0x1000, first.data(), table.data(), Count(table), 0));
  EXPECT_TRUE(RewritePmt(0x1002, second.data(), table.data(), Count(table), 0));
  const auto one = psitables::DecodePmtPackets(1, {first});
  const auto two = psitables::DecodePmtPackets(2, {second});
  ASSERT_TRUE(one.decoded && two.decoded);
  EXPECT_EQ(one.pcrPid, 17);
  EXPECT_EQ(two.pcrPid, 47);
  EXPECT_EQ(Find(table, 0x12F)->nNewPid, 47);
  // program 1's audio from 20 on, its descriptor carried along
  EXPECT_EQ(one.streams, (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, 17}, {0x03, 20}, {0x81, 21}}));
  EXPECT_EQ(one.streamDescriptors[1], (Bytes{0x0A, 4, 'e', 'n', 'g', 0}));
}

TEST(RewritePmt, UnknownPidsAreDroppedUnknownStreamTypesKept) {
  auto table = AfterPat();
  const Bytes programInfo = {0x09, 4, 0x0B, 0x00, 0xE1, 0x23};  // a CA descriptor stays
  const std::vector<Es> streams = {{0x02, 0x100, {}},
                                   {0x03, 0x1AB, {0x0A, 4, 'd', 'e', 'u', 0}},  // no entry: dropped
                                   {0x05, 0x101, {}},                           // unknown type: kept, old PID
                                   {0x03, 0x110, {}},                           // removed: dropped
                                   {0x81, 0x102, {0x6A, 1, 0x00}}};
  Packet p = SectionPacket(0x1000, psitables::PmtSection(1, 0x100, streams, programInfo), 0, 3);
  bool rewritten = false;
  RewritePmt(0x1000, p.data(), table.data(), Count(table), 0, &rewritten);
  ASSERT_TRUE(rewritten);
  const auto pmt = psitables::DecodePmtPackets(1, {p});
  ASSERT_TRUE(pmt.decoded);
  EXPECT_EQ(pmt.streams, (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, 17}, {0x05, 0x101}, {0x81, 20}}));
  EXPECT_EQ(pmt.streamDescriptors[2], (Bytes{0x6A, 1, 0x00}));
  EXPECT_EQ(pmt.programInfo, programInfo);
  const Bytes section = SectionIn(p);
  EXPECT_EQ(((section[1] & 0x0F) << 8) | section[2], 13 + 6 + 5 + 5 + 8);
  EXPECT_EQ(Find(table, 0x101)->nType, 0);
  EXPECT_EQ(Find(table, 0x102)->nType, kEntryAc3Audio);
  EXPECT_EQ(GetPidType(0x101, table.data(), Count(table)), 0);
  EXPECT_EQ(GetPidType(0x1AB, table.data(), Count(table)), 0);
}

TEST(RewritePmt, AudioKeepsItsNumberAndStopsBeforeThePcrPid) {
  auto table = AfterPat();
  std::vector<Es> streams = {{0x02, 0x120, {}}};
  for (int i = 0; i < 12; ++i) {
    streams.push_back({0x03, static_cast<uint16_t>(0x130 + i), {}});
    table.push_back(Entry(0x130 + i, kEntryMpeg1Audio, 3));
  }
  Packet p = SectionPacket(0x1002, psitables::PmtSection(3, 0x12F, streams), 0);
  Packet again = p;
  RewritePmt(0x1002, p.data(), table.data(), Count(table), 0);
  auto pmt = psitables::DecodePmtPackets(2, {p});
  ASSERT_TRUE(pmt.decoded);
  // PMT PID + 4 to + 14: eleven audio streams; the twelfth would take 47, the PCR's.
  ASSERT_EQ(pmt.streams.size(), 12u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(pmt.streams[1 + i].second, 36 + i);
  EXPECT_EQ(Find(table, 0x13B)->nNewPid, -1);
  // The next copy of the PMT keeps every number given.
  RewritePmt(0x1002, again.data(), table.data(), Count(table), 0);
  EXPECT_EQ(psitables::DecodePmtPackets(2, {again}).streams, pmt.streams);
}

TEST(RewritePmt, AudioThatALaterVersionAddsTakesTheNextFreeNumber) {
  auto table = AfterPat();
  table.push_back(Entry(0x123, kEntryAc3Audio, 3));
  Packet first = SectionPacket(0x1002, psitables::PmtSection(3, 0x12F, kProgram3), 0);
  RewritePmt(0x1002, first.data(), table.data(), Count(table), 0);
  // The new stream is listed first; the two numbered before keep 36 and 37.
  std::vector<Es> streams = kProgram3;
  streams.insert(streams.begin() + 1, Es{0x81, 0x123, {}});
  Packet second = SectionPacket(0x1002, psitables::PmtSection(3, 0x12F, streams), 1);
  RewritePmt(0x1002, second.data(), table.data(), Count(table), 0);
  const auto pmt = psitables::DecodePmtPackets(2, {second});
  ASSERT_TRUE(pmt.decoded);
  EXPECT_EQ(pmt.streams, (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, 33}, {0x81, 38}, {0x03, 36}, {0x03, 37}}));
}

TEST(RewritePmt, RefusesSectionsBeyondThePacketAndBrokenLoops) {
  Packet beyond = SectionPacket(0x1002, psitables::PmtSection(3, 0x12F, kProgram3), 0);
  beyond[6] = 0xB0 | 0x01;  // section_length 0x1xx
  Packet brokenLoop = SectionPacket(0x1002, psitables::PmtSection(3, 0x12F, kProgram3), 0);
  brokenLoop[5 + 12 + 5 + 4] = 60;  // the second stream's ES_info_length runs past the loop
  Packet noNewPid = SectionPacket(0x1001, psitables::PmtSection(2, 0x11F, kProgram3), 0);
  for (Packet* p : {&beyond, &brokenLoop, &noNewPid}) {
    auto table = AfterPat();
    const auto tableBefore = table;
    const Packet before = *p;
    bool rewritten = true;
    EXPECT_FALSE(RewritePmt(psitables::PidOf(*p), p->data(), table.data(), Count(table), 0, &rewritten));
    EXPECT_FALSE(rewritten);
    EXPECT_EQ(*p, before);
    EXPECT_EQ(0, std::memcmp(table.data(), tableBefore.data(), table.size() * sizeof(PidRemapEntry)));
  }
}

Packet EsPacket(int pid, int afc, int cc) {
  Packet p(188, 0xAA);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>((afc << 4) | cc);
  if (afc & 2) p[4] = afc == 2 ? 183 : 10;
  return p;
}

TEST(RemapPacketPid, CountersRunOnAndRepeatWithoutPayload) {
  auto table = AfterPat();
  Packet pmt = SectionPacket(0x1000, psitables::PmtSection(1, 0x100, kProgram1), 0);
  RewritePmt(0x1000, pmt.data(), table.data(), Count(table), 0);
  struct Step {
    int pid, afc, inputCc, newPid, cc;
  };
  const Step steps[] = {
      {0x100, 2, 7, 17, 0},  // the first packet of a PID gets 0, even without payload
      {0x100, 1, 8, 17, 1},  {0x100, 2, 9, 17, 1},  {0x100, 3, 3, 17, 2},  {0x101, 1, 5, 20, 0},
      {0x101, 2, 6, 20, 0},  {0x102, 3, 0, 21, 0},  {0x100, 1, 0, 17, 3},
  };
  for (const Step& s : steps) {
    Packet p = EsPacket(s.pid, s.afc, s.inputCc);
    ASSERT_TRUE(RemapPacketPid(s.pid, GetPidType(s.pid, table.data(), Count(table)), p.data(), 0, table.data(),
                               Count(table)));
    EXPECT_EQ(psitables::PidOf(p), s.newPid);
    EXPECT_EQ(p[3] & 0x0F, s.cc) << s.pid;
    EXPECT_EQ(p[3] >> 4, s.afc);
  }
  // The counter wraps from 15 to 0.
  std::vector<int> counters;
  for (int i = 0; i < 14; ++i) {
    Packet p = EsPacket(0x100, 1, 0);
    RemapPacketPid(0x100, kEntryMpegVideo, p.data(), 0, table.data(), Count(table));
    counters.push_back(p[3] & 0x0F);
  }
  EXPECT_EQ(counters, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1}));
  // A PID without entry, or whose entry has no new PID, stays untouched.
  for (int pid : {0x1AB, 0x12F}) {
    Packet p = EsPacket(pid, 1, 5);
    const Packet before = p;
    EXPECT_FALSE(RemapPacketPid(pid, kEntryPcrOnly, p.data(), 0, table.data(), Count(table)));
    EXPECT_EQ(p, before);
  }
}

TEST(PsiHelpers, NullPacketsAndVerticalSizeAndTheVideoAudioCheck) {
  Packet p = EsPacket(0x100, 3, 7);
  MakeNullPacket(p.data());
  EXPECT_EQ(p[0], 0x47);
  EXPECT_EQ(Bytes(p.begin() + 1, p.begin() + 4), (Bytes{0x1F, 0xFF, 0x10}));
  for (int i = 4; i < 188; ++i) ASSERT_EQ(p[i], 0xFF);

  struct SizeCase {
    uint8_t second, third;
    bool changed;
  };
  // 1920 x 1088, 1920 x 1080, 720 x 576 (whose low byte is 0x40 as well)
  for (const SizeCase c : {SizeCase{0x04, 0x40, true}, SizeCase{0x04, 0x38, false}, SizeCase{0x02, 0x40, false}}) {
    Packet v = EsPacket(0x100, 1, 0);
    const Bytes header = {0x00, 0x00, 0x01, 0xB3, 0x78, static_cast<uint8_t>(0x00 | c.second), c.third, 0x33};
    std::copy(header.begin(), header.end(), v.begin() + 120);
    Packet expected = v;
    if (c.changed) expected[126] = 0x38;
    EXPECT_EQ(FixVerticalSize1088(v.data()), c.changed);
    EXPECT_EQ(v, expected);
  }
  Packet none = EsPacket(0x100, 1, 0);
  const Packet noneBefore = none;
  EXPECT_FALSE(FixVerticalSize1088(none.data()));
  EXPECT_EQ(none, noneBefore);
  // A sequence header whose size bytes lie behind the packet's end is left alone.
  Packet edge = EsPacket(0x100, 1, 0);
  const Bytes tail = {0x00, 0x00, 0x01, 0xB3, 0x78, 0x04};
  std::copy(tail.begin(), tail.end(), edge.end() - 6);
  EXPECT_FALSE(FixVerticalSize1088(edge.data()));

  struct AvCase {
    std::vector<Es> streams;
    bool expected;
  };
  const AvCase cases[] = {
      {{{0x02, 0x100, {}}, {0x03, 0x101, {}}}, true},  {{{0x80, 0x100, {}}, {0x81, 0x101, {}}}, true},
      {{{0x02, 0x100, {}}, {0x06, 0x101, {}}}, true},  {{{0x02, 0x100, {}}, {0x0F, 0x101, {}}}, true},
      {{{0x02, 0x100, {}}, {0x04, 0x101, {}}}, true},  {{{0x02, 0x100, {}}}, false},
      {{{0x03, 0x101, {}}, {0x04, 0x102, {}}}, false}, {{{0x1B, 0x100, {}}, {0x03, 0x101, {}}}, false},
  };
  for (const AvCase& c : cases) {
    EXPECT_EQ(PmtHasVideoAndAudio(SectionPacket(0x1000, psitables::PmtSection(1, 0x100, c.streams), 0).data()),
              c.expected);
    EXPECT_EQ(PmtHasVideoAndAudio(SectionPacket(0x1000, psitables::PmtSection(1, 0x100, c.streams), 0, 20).data()),
              c.expected);
  }
}

// ---- ATSC tables -------------------------------------------------------------

// Channels of the three programs; the extended channel name descriptors
// (dropped by the rewrite) make the section 200 bytes long.
std::vector<VctChannel> ThreeChannels() {
  const Bytes longName = {0xA0, 8, 1, 'e', 'n', 'g', 1, 0, 0, 0};
  const Bytes longerName = {0xA0, 9, 1, 'e', 'n', 'g', 1, 0, 0, 0, 0};
  return {
      {"KQED-HD", 9, 1, 1, 0x100, {{0x02, 0x100}, {0x81, 0x102}}, longerName},
      {"NEWS", 9, 2, 2, 0x11F, {{0x02, 0x110}, {0x81, 0x111}}, longName},
      {"KIDS", 9, 3, 3, 0x12F, {{0x02, 0x120}, {0x81, 0x121}, {0x81, 0x1AB}}, longName},
  };
}

// The first and second packet of a section cut for the PSIP base PID.
std::vector<Packet> PsipPackets(const Bytes& section, uint8_t cc) {
  return psitest::Packetize(kPsipBasePid, section, &cc);
}

TEST(RewriteVirtualChannelTable, LongTableIsCompletedOnItsSecondPacket) {
  const Bytes section = psitables::VctSection(0xC8, 0x1234, ThreeChannels());
  ASSERT_EQ(section.size(), 200u);
  // libdvbpsi reads the input as built.
  const auto input = psitables::DecodeAtscPackets(PsipPackets(section, 3));
  ASSERT_TRUE(input.vct.decoded);
  ASSERT_EQ(input.vct.channels.size(), 3u);
  EXPECT_EQ(input.vct.channels[0].name, "KQED-HD");

  auto table = AfterBothPmts();
  std::vector<uint8_t> scratch(kVctScratchBytes, 0);
  std::vector<Packet> packets = PsipPackets(section, 3);
  ASSERT_EQ(packets.size(), 2u);
  bool pending = false;
  EXPECT_FALSE(RewriteVirtualChannelTable(kPsipBasePid, packets[0].data(), table.data(), Count(table), scratch.data(),
                                          0, &pending));
  EXPECT_TRUE(pending);
  Packet out = packets[1];
  EXPECT_TRUE(RewriteVirtualChannelTable(kPsipBasePid, out.data(), table.data(), Count(table), scratch.data(), 1,
                                         &pending));
  EXPECT_FALSE(pending);
  EXPECT_EQ(out[1] & 0x40, 0x40);
  EXPECT_EQ(out[3] & 0x0F, 0);
  const Bytes rewritten = SectionIn(out);
  ASSERT_FALSE(rewritten.empty());
  EXPECT_TRUE(psitables::CrcHolds(rewritten));
  EXPECT_EQ(VirtualChannelTableSectionSize(), static_cast<int>(rewritten.size()));

  const auto decoded = psitables::DecodeAtscPackets({out});
  ASSERT_TRUE(decoded.vct.decoded);
  EXPECT_FALSE(decoded.vct.cable);
  ASSERT_EQ(decoded.vct.channels.size(), 2u);
  const auto& one = decoded.vct.channels[0];
  const auto& three = decoded.vct.channels[1];
  EXPECT_EQ(one.name, "KQED-HD");
  EXPECT_EQ(one.major, 9);
  EXPECT_EQ(one.minor, 1);
  EXPECT_EQ(one.program, 1);
  EXPECT_EQ(one.descriptors, 1);
  EXPECT_EQ(one.pcrPid, 17);  // program 1's PCR rides on its video
  EXPECT_EQ(one.elements, (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, 17}, {0x81, 21}}));
  EXPECT_EQ(three.name, "KIDS");
  EXPECT_EQ(three.minor, 3);
  EXPECT_EQ(three.program, 2);
  EXPECT_EQ(three.pcrPid, 47);
  // an element without table entry keeps its PID
  EXPECT_EQ(three.elements, (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, 33}, {0x81, 36}, {0x81, 0x1AB}}));
}

TEST(RewriteVirtualChannelTable, ChannelsInAnotherOrderThanThePatKeepTheirPrograms) {
  auto table = AfterBothPmts();
  auto channels = ThreeChannels();
  std::swap(channels[0], channels[2]);
  for (auto& c : channels) c.otherDescriptors.clear();
  Packet p = SectionPacket(kPsipBasePid, psitables::VctSection(0xC9, 0x1234, channels), 0);
  std::vector<uint8_t> scratch(kVctScratchBytes, 0);
  ASSERT_TRUE(RewriteVirtualChannelTable(kPsipBasePid, p.data(), table.data(), Count(table), scratch.data(), 0));
  const auto decoded = psitables::DecodeAtscPackets({p});
  ASSERT_TRUE(decoded.vct.decoded);
  EXPECT_TRUE(decoded.vct.cable);
  ASSERT_EQ(decoded.vct.channels.size(), 2u);
  EXPECT_EQ(decoded.vct.channels[0].name, "KIDS");
  EXPECT_EQ(decoded.vct.channels[0].program, 2);
  EXPECT_EQ(decoded.vct.channels[0].pcrPid, 47);
  EXPECT_EQ(decoded.vct.channels[1].name, "KQED-HD");
  EXPECT_EQ(decoded.vct.channels[1].program, 1);
  EXPECT_EQ(decoded.vct.channels[1].pcrPid, 17);
}

TEST(RewriteVirtualChannelTable, RefusesTablesItCannotHold) {
  auto table = AfterBothPmts();
  std::vector<uint8_t> scratch(kVctScratchBytes, 0);
  bool pending = true;

  // Longer than two packets: refused at once, nothing pending.
  auto many = ThreeChannels();
  for (int i = 0; i < 6; ++i) many.push_back(ThreeChannels()[i % 3]);
  const Bytes tooLong = psitables::VctSection(0xC8, 1, many);
  ASSERT_GT(tooLong.size(), 372u - 5);
  auto packets = PsipPackets(tooLong, 0);
  EXPECT_FALSE(RewriteVirtualChannelTable(kPsipBasePid, packets[0].data(), table.data(), Count(table), scratch.data(), 0,
                                          &pending));
  EXPECT_FALSE(pending);

  // The continuation must be the next packet of the PID.
  const Bytes section = psitables::VctSection(0xC8, 0x1234, ThreeChannels());
  packets = PsipPackets(section, 3);
  EXPECT_FALSE(RewriteVirtualChannelTable(kPsipBasePid, packets[0].data(), table.data(), Count(table), scratch.data(), 0,
                                          &pending));
  ASSERT_TRUE(pending);
  Packet skipped = packets[1];
  skipped[3] = static_cast<uint8_t>((skipped[3] & 0xF0) | 6);
  EXPECT_FALSE(RewriteVirtualChannelTable(kPsipBasePid, skipped.data(), table.data(), Count(table), scratch.data(), 1,
                                          &pending));
  EXPECT_FALSE(pending);

  // Kept channels that no longer fit one packet.
  std::vector<VctChannel> big;
  for (int i = 0; i < 4; ++i) {
    VctChannel c = ThreeChannels()[0];
    c.otherDescriptors.clear();
    c.elements.assign(4, {0x81, 0x102});
    big.push_back(c);
  }
  const Bytes bigSection = psitables::VctSection(0xC8, 1, big);
  ASSERT_GT(bigSection.size(), 183u);
  packets = PsipPackets(bigSection, 0);
  ASSERT_EQ(packets.size(), 2u);
  RewriteVirtualChannelTable(kPsipBasePid, packets[0].data(), table.data(), Count(table), scratch.data(), 0, &pending);
  ASSERT_TRUE(pending);
  const PidRemapEntry before = *Find(table, kPsipBasePid);
  EXPECT_FALSE(RewriteVirtualChannelTable(kPsipBasePid, packets[1].data(), table.data(), Count(table), scratch.data(),
                                          1, &pending));
  EXPECT_EQ(Find(table, kPsipBasePid)->bStarted, before.bStarted);

  // A descriptor running past its channel.
  Packet broken = SectionPacket(kPsipBasePid, psitables::VctSection(0xC8, 1, {ThreeChannels()[0]}), 0);
  broken[15 + 31] = 0xF0;
  EXPECT_FALSE(RewriteVirtualChannelTable(kPsipBasePid, broken.data(), table.data(), Count(table), scratch.data(), 0));
}

TEST(RewriteMasterGuideTable, BecomesTheOneEntryOfTheRewrittenChannelTable) {
  auto table = AfterPat();
  Packet pmt = SectionPacket(0x1000, psitables::PmtSection(1, 0x100, kProgram1), 0);
  RewritePmt(0x1000, pmt.data(), table.data(), Count(table), 0);
  std::vector<uint8_t> scratch(kVctScratchBytes, 0);
  Packet vct = SectionPacket(kPsipBasePid, psitables::VctSection(0xC9, 1, {ThreeChannels()[0]}), 0);
  ASSERT_TRUE(RewriteVirtualChannelTable(kPsipBasePid, vct.data(), table.data(), Count(table), scratch.data(), 0));
  const int size = VirtualChannelTableSectionSize();
  ASSERT_EQ(size, static_cast<int>(SectionIn(vct).size()));

  const Bytes tableDescriptor = {0x80, 2, 0x12, 0x34};
  Packet mgt = SectionPacket(kPsipBasePid,
                             psitables::MgtSection({{0x0100, 0x1D00, 300, {}},  // an EIT
                                                    {0x0002, kPsipBasePid, 999, tableDescriptor},
                                                    {0x0000, kPsipBasePid, 500, {}}}),
                             5);
  ASSERT_TRUE(RewriteMasterGuideTable(kPsipBasePid, mgt.data(), table.data(), Count(table)));
  const Bytes section = SectionIn(mgt);
  EXPECT_TRUE(psitables::CrcHolds(section));
  EXPECT_EQ(((section[1] & 0x0F) << 8) | section[2], 25 + 4);
  const auto decoded = psitables::DecodeAtscPackets({mgt});
  ASSERT_TRUE(decoded.mgt.decoded);
  ASSERT_EQ(decoded.mgt.tables.size(), 1u);
  EXPECT_EQ(decoded.mgt.tables[0].type, 2);
  EXPECT_EQ(decoded.mgt.tables[0].pid, kPsipBasePid);
  EXPECT_EQ(decoded.mgt.tables[0].bytes, static_cast<uint32_t>(size));
  EXPECT_EQ(Bytes(mgt.begin() + 16 + 11, mgt.begin() + 16 + 15), tableDescriptor);

  // Without a channel table entry the table stays as it is; a broken one is refused.
  Packet eitOnly = SectionPacket(kPsipBasePid, psitables::MgtSection({{0x0100, 0x1D00, 300, {}}}), 0);
  const Packet eitBefore = eitOnly;
  EXPECT_TRUE(RewriteMasterGuideTable(kPsipBasePid, eitOnly.data(), table.data(), Count(table)));
  EXPECT_EQ(eitOnly, eitBefore);
  Packet broken = eitBefore;
  broken[16 + 9] = 0xFF;  // table_type_descriptors_length beyond the section
  EXPECT_FALSE(RewriteMasterGuideTable(kPsipBasePid, broken.data(), table.data(), Count(table)));
  Packet withAdaptation = SectionPacket(kPsipBasePid, psitables::MgtSection({{0, kPsipBasePid, 1, {}}}), 0, 4);
  EXPECT_FALSE(RewriteMasterGuideTable(kPsipBasePid, withAdaptation.data(), table.data(), Count(table)));
}

// Every byte of a packet (but the sync byte) may be anything: no rewrite
// reads or writes outside its packet and scratch (the sanitizers watch), and
// whatever a rewrite accepts comes out as a section within the packet whose
// CRC holds.
TEST(PsiRewriteRobustness, RandomlyCorruptedPacketsAreRewrittenOrRefused) {
  std::mt19937 random(44);
  const Bytes sources[] = {
      psitables::PatSection(0x0815, {{1, 0x1000}, {2, 0x1001}, {3, 0x1002}}),
      psitables::PmtSection(1, 0x100, kProgram1, {0x09, 4, 0x0B, 0x00, 0xE1, 0x23}),
      psitables::PmtSection(3, 0x12F, kProgram3),
      psitables::VctSection(0xC8, 1, {ThreeChannels()[0], ThreeChannels()[2]}),
      psitables::MgtSection({{0x0100, 0x1D00, 300, {}}, {0x0000, kPsipBasePid, 500, {1, 1, 1}}}),
  };
  std::vector<uint8_t> scratch(kVctScratchBytes, 0);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    const Bytes& source = sources[round % 5];
    const int pid = round % 5 == 0 ? 0 : round % 5 <= 2 ? 0x1000 : kPsipBasePid;
    Packet p = SectionPacket(static_cast<uint16_t>(pid), source, 0, round % 3 == 0 ? static_cast<int>(random() % 40) : -1);
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int f = 0; f < flips; ++f) p[1 + random() % 187] = static_cast<uint8_t>(random());
    const Packet corrupted = p;
    auto table = KeptOneAndThree();
    Packet pat = ThreeProgramPat();
    RewritePat(pat.data(), table.data(), Count(table));
    bool ok = false;
    switch (round % 5) {
      case 0:
        ok = RewritePat(p.data(), table.data(), Count(table));
        break;
      case 1:
      case 2:
        RewritePmt(psitables::PidOf(p), p.data(), table.data(), Count(table), 0, &ok);
        break;
      case 3: {
        Packet next = p;
        next[1] &= ~0x40;
        next[3] = static_cast<uint8_t>((next[3] & 0xF0) | ((p[3] + 1) & 0x0F));
        bool pending = false;
        ok = RewriteVirtualChannelTable(kPsipBasePid, p.data(), table.data(), Count(table), scratch.data(), 0,
                                        &pending);
        if (pending) {
          ok = RewriteVirtualChannelTable(kPsipBasePid, next.data(), table.data(), Count(table), scratch.data(), 1);
          p = next;
        }
        break;
      }
      default:
        ok = RewriteMasterGuideTable(kPsipBasePid, p.data(), table.data(), Count(table));
        break;
    }
    PmtHasVideoAndAudio(p.data());
    FixVerticalSize1088(p.data());
    if (!ok || (round % 5 == 4 && p == corrupted)) continue;  // refused, or a table left as it was
    ++accepted;
    const Bytes section = SectionIn(p);
    ASSERT_FALSE(section.empty()) << round;
    EXPECT_TRUE(psitables::CrcHolds(section)) << round;
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
