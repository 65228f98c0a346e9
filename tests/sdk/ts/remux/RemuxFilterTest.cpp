// The program filter on a three-program stream, packet for packet: the PAT
// and SDT the remultiplexer rebuilds (as libdvbpsi reads them), null packets
// in place of the removed programs' PIDs and of EIT and time packets, every
// other packet unchanged; switching off, a second filter, refused lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/sdk/ts/remux/RemuxTestSupport.h"

namespace {

using remuxtest::Bytes;
using remuxtest::FilterList;
using remuxtest::IsNullPacket;
using remuxtest::PidOf;
using remuxtest::Programs;
using remuxtest::RemuxEngine;

struct FilterCase {
  const char* name;
  std::vector<std::pair<uint16_t, uint16_t>> entries;  // drop PID, PMT PID
  std::set<uint16_t> dropped;                          // PIDs that must come out as null packets
  std::vector<uint16_t> keptPrograms;
  void (*changeRecords)(CTsProgramEngine*) = nullptr;  // before the filter goes on
};

// Program 2's PMT record lists program 3's audio PID 0x302 as a stream of
// its own too: one elementary PID that two programs carry.
void ProgramTwoAlsoCarries0x302(CTsProgramEngine* e) {
  for (int i = 0; i < e->m_Pat.nCount; ++i) {
    PmtTable& pmt = e->m_Pmt[i];
    if (pmt.wPmtPid == 0x200) pmt.streams[pmt.nStreamCount++] = PmtStream{0x03, 0x302, 0};
  }
}

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

const FilterCase kCases[] = {
    // Program 2 owns all its PIDs.
    {"ProgramTwo", {{0, 0x200}}, {0x200, 0x201, 0x202, 0x203}, {1, 3}},
    // Program 3's PCR and ECM PIDs are program 1's: they stay.
    {"ProgramThreeSharesPcrAndEcm", {{0, 0x300}}, {0x300, 0x301, 0x302}, {1, 2}},
    // Programs 1 and 3 together, and a PID of no program: the shared PIDs go too.
    {"ProgramsOneAndThreeAndAPid",
     {{remuxtest::kExtraPid, 0x100}, {17, 0x300}},
     {0x100, 0x101, 0x102, 0x103, 0x300, 0x301, 0x302, remuxtest::kExtraPid},
     {2}},
    // An elementary PID the removed program shares with a kept one stays,
    // whether the kept program comes before or after it in the PAT.
    {"ProgramThreeSharesAnElementaryPidWithProgramTwo", {{0, 0x300}}, {0x300, 0x301}, {1, 2},
     ProgramTwoAlsoCarries0x302},
    {"ProgramTwoSharesAnElementaryPidWithProgramThree", {{0, 0x200}}, {0x200, 0x201, 0x202, 0x203}, {1, 3},
     ProgramTwoAlsoCarries0x302},
};

// Checks one output chunk against its input: same packet count; PAT and SDT
// rebuilt for the kept programs with valid CRCs and the input's headers;
// EIT, TDT/TOT and the dropped PIDs as null packets; all else unchanged.
void ExpectFiltered(const Bytes& in, const Bytes& out, int length, const std::set<uint16_t>& dropped,
                    const std::vector<uint16_t>& keptPrograms) {
  ASSERT_EQ(out.size(), in.size()) << "the packet count changed";
  std::vector<std::pair<uint16_t, uint16_t>> pat = {{0, 0x10}};
  for (const auto& p : Programs())
    if (std::count(keptPrograms.begin(), keptPrograms.end(), p.number)) pat.emplace_back(p.number, p.pmtPid);
  int pats = 0, sdts = 0;
  for (size_t at = 0; at < in.size(); at += static_cast<size_t>(length)) {
    const uint8_t* i = &in[at];
    const uint8_t* o = &out[at];
    const uint16_t pid = PidOf(i);
    SCOPED_TRACE("packet " + std::to_string(at / length) + " PID " + std::to_string(pid));
    if (pid == 0 || pid == 17) {
      ASSERT_TRUE(std::equal(i, i + 5, o)) << "header and pointer field kept";
      ASSERT_TRUE(std::equal(i + 188, i + length, o + 188)) << "the 204-byte tail kept";
      const std::vector<Bytes> sections = remuxtest::SectionsOf({o});
      ASSERT_EQ(sections.size(), 1u);
      ASSERT_EQ(psitest::BitwiseCrc32Mpeg2(sections[0]), 0u) << "CRC";
      if (pid == 0) {
        const dvbpsitest::Pat decoded = dvbpsitest::DecodePat(sections);
        ASSERT_TRUE(decoded.decoded);
        EXPECT_EQ(decoded.tsid, remuxtest::kTsid);
        EXPECT_EQ(decoded.version, 5);
        ASSERT_EQ(decoded.programs, pat);
        ++pats;
      } else {
        const dvbpsitest::Sdt decoded = dvbpsitest::DecodeSdt(sections);
        ASSERT_TRUE(decoded.decoded);
        EXPECT_EQ(decoded.onid, remuxtest::kOnid);
        std::vector<uint16_t> ids;
        for (const auto& s : decoded.services) ids.push_back(s.id);
        ASSERT_EQ(ids, keptPrograms);
        ++sdts;
      }
    } else if (pid == 18 || pid == 20 || dropped.count(pid)) {
      ASSERT_TRUE(IsNullPacket(o, length)) << "a null packet";
    } else {
      ASSERT_TRUE(std::equal(i, i + length, o)) << "unchanged";
    }
  }
  EXPECT_GT(pats, 0);
  EXPECT_GT(sdts, 0);
}

class RemuxFilterTest : public ::testing::TestWithParam<std::tuple<FilterCase, int>> {};

TEST_P(RemuxFilterTest, RemovesTheListedProgramsPacketForPacket) {
  const FilterCase& c = std::get<0>(GetParam());
  RemuxEngine r(std::get<1>(GetParam()));
  if (c.changeRecords) c.changeRecords(&r.engine());
  const Bytes list = FilterList(c.entries);
  ASSERT_EQ(r.engine().SetProgramFilter(1, list.data()), 1);
  for (uint32_t round = 0; round < 2; ++round) {
    const Bytes in = remuxtest::Chunk(r.length(), round * 5000);
    ExpectFiltered(in, r.Pass(in), r.length(), c.dropped, c.keptPrograms);
  }
  const std::vector<uint16_t> drop = r.engine().GetDropList();
  EXPECT_EQ(std::set<uint16_t>(drop.begin(), drop.end()), c.dropped);
  EXPECT_EQ(drop.size(), c.dropped.size()) << "each PID once";
  EXPECT_EQ(r.engine().GetRemuxOutputDrops(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemuxFilterTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(188, 204)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Switching off gives the reader the unchanged stream from the next chunk
// on; a later filter removes its own programs only, and a PID that an
// earlier filter dropped passes again.
TEST(RemuxFilterSequenceTest, OffRestoresTheStreamAndALaterFilterRemovesOnlyItsOwnPrograms) {
  RemuxEngine r(188);
  const Bytes first = FilterList({{remuxtest::kExtraPid, 0x200}});
  ASSERT_EQ(r.engine().SetProgramFilter(1, first.data()), 1);
  Bytes in = remuxtest::Chunk(188, 0);
  ExpectFiltered(in, r.Pass(in), 188, {0x200, 0x201, 0x202, 0x203, remuxtest::kExtraPid}, {1, 3});

  ASSERT_EQ(r.engine().SetProgramFilter(0, nullptr), 1);
  EXPECT_FALSE(r.engine().IsProgramFilterOn());
  in = remuxtest::Chunk(188, 10000);
  EXPECT_EQ(r.Pass(in), in) << "the unchanged stream at the next chunk";

  // The second filter's first entry drops PID 0, which is ignored: nothing of
  // the first filter's list is left in its place.
  const Bytes second = FilterList({{0, 0x300}});
  ASSERT_EQ(r.engine().SetProgramFilter(1, second.data()), 1);
  in = remuxtest::Chunk(188, 20000);
  ExpectFiltered(in, r.Pass(in), 188, {0x300, 0x301, 0x302}, {1, 2});
  EXPECT_EQ(r.engine().GetRemovedPrograms(), std::vector<uint16_t>{0x300});
}

TEST(RemuxFilterSequenceTest, ASecondEnablingCallWhileOnChangesNothing) {
  RemuxEngine r(188);
  const Bytes first = FilterList({{0, 0x200}});
  const Bytes other = FilterList({{0, 0x100}});
  ASSERT_EQ(r.engine().SetProgramFilter(1, first.data()), 1);
  EXPECT_EQ(r.engine().SetProgramFilter(1, other.data()), 0);
  const Bytes in = remuxtest::Chunk(188, 0);
  ExpectFiltered(in, r.Pass(in), 188, {0x200, 0x201, 0x202, 0x203}, {1, 3});
}

// Packets queued before a filter went on never come out under it: a chunk
// queued under the first filter, then off and a second filter before the
// remultiplexer ran, gives nothing; the next chunk is filtered by the second.
TEST(RemuxFilterSequenceTest, PacketsQueuedBeforeAFilterAreNotOutputUnderIt) {
  RemuxEngine r(188);
  const Bytes first = FilterList({{0, 0x200}});
  const Bytes second = FilterList({{0, 0x300}});
  ASSERT_EQ(r.engine().SetProgramFilter(1, first.data()), 1);
  Bytes in = remuxtest::Chunk(188, 0);
  r.engine().DistributeChunk(in.data());
  ASSERT_EQ(r.engine().SetProgramFilter(0, nullptr), 1);
  ASSERT_EQ(r.engine().SetProgramFilter(1, second.data()), 1);
  EXPECT_TRUE(r.Drain().empty());
  in = remuxtest::Chunk(188, 7000);
  ExpectFiltered(in, r.Pass(in), 188, {0x300, 0x301, 0x302}, {1, 2});
}

struct RefusedCase {
  const char* name;
  Bytes list;
  bool nullList;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

std::vector<RefusedCase> RefusedCases() {
  std::vector<std::pair<uint16_t, uint16_t>> tooMany, justFits, overflowByPrograms;
  for (uint16_t i = 0; i < 363; ++i) tooMany.emplace_back(static_cast<uint16_t>(0x1000 + i), 0);
  // 360 PIDs of the caller and program 2's four PIDs: 364 to drop.
  for (uint16_t i = 0; i < 360; ++i) overflowByPrograms.emplace_back(static_cast<uint16_t>(0x1000 + i), 0);
  overflowByPrograms.emplace_back(0, 0x200);
  return {
      {"MoreEntriesThanTheDropListHolds", FilterList(tooMany), false},
      {"ProgramPidsOverflowTheDropList", FilterList(overflowByPrograms), false},
      {"PidBeyond8191", FilterList({{0x2000, 0x200}}), false},
      {"PmtPidBeyond8191", FilterList({{0, 0xFFFF}}), false},
      {"NoList", Bytes(), true},
  };
}

class RemuxRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Refused: result 0, the filter stays as it was (off, then the one set).
TEST_P(RemuxRefusedTest, IsRefusedAndTheFilterStaysAsItWas) {
  const RefusedCase& c = GetParam();
  RemuxEngine r(188);
  const void* list = c.nullList ? nullptr : c.list.data();
  EXPECT_EQ(r.engine().SetProgramFilter(1, list), 0);
  EXPECT_FALSE(r.engine().IsProgramFilterOn());
  Bytes in = remuxtest::Chunk(188, 0);
  EXPECT_EQ(r.Pass(in), in);

  const Bytes set = FilterList({{0, 0x200}});
  ASSERT_EQ(r.engine().SetProgramFilter(1, set.data()), 1);
  ASSERT_EQ(r.engine().SetProgramFilter(0, nullptr), 1);
  EXPECT_EQ(r.engine().SetProgramFilter(1, list), 0);
  EXPECT_FALSE(r.engine().IsProgramFilterOn());
}

INSTANTIATE_TEST_SUITE_P(Lists, RemuxRefusedTest, ::testing::ValuesIn(RefusedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemuxFilterSequenceTest, ANearlyFullDropListIsTaken) {
  std::vector<std::pair<uint16_t, uint16_t>> entries;
  for (uint16_t i = 0; i < 358; ++i) entries.emplace_back(static_cast<uint16_t>(0x1000 + i), 0);
  entries.emplace_back(0, 0x200);  // 358 + 4 = 362
  RemuxEngine r(188);
  const Bytes list = FilterList(entries);
  ASSERT_EQ(r.engine().SetProgramFilter(1, list.data()), 1);
  const Bytes in = remuxtest::Chunk(188, 0);
  ExpectFiltered(in, r.Pass(in), 188, {0x200, 0x201, 0x202, 0x203}, {1, 3});
  EXPECT_EQ(r.engine().GetDropList().size(), 362u);
}

TEST(RemuxFilterSequenceTest, WithoutServicesTheFilterStaysOff) {
  RemuxEngine r(188);
  r.engine().m_bSdtParsed = 0;
  const Bytes list = FilterList({{0, 0x200}});
  EXPECT_EQ(r.engine().SetProgramFilter(1, list.data()), 0);
  EXPECT_FALSE(r.engine().IsProgramFilterOn());
  const Bytes in = remuxtest::Chunk(188, 0);
  EXPECT_EQ(r.Pass(in), in);
}

}  // namespace
