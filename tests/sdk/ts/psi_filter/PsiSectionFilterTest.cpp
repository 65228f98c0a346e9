/*
 * Feeds hand-built transport packets to a section filter and checks three things: the result code
 * of each call, the fields of the slot, and the sections that come out again. Sections are built,
 * cut into packets, pushed into the ring of their PID and then read back, and the bytes read must
 * equal the bytes built. A PID has to be registered and given at least one matching filter before
 * anything is stored for it. Tables of cases drive the registration, stream and matching tests,
 * while separate tests cover damaged state, small buffers and a full ring. Each test starts with
 * its own new filter, so slot and cell numbers are predictable.
 */
#include "sdk/ts/PsiSectionFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sdk/ts/psi_filter/FilterPackets.h"

namespace {

using filtertest::Bytes;
using filtertest::Concat;
using filtertest::MakePacket;
using filtertest::MakeSection;
using filtertest::MakeShortSection;

constexpr uint16_t kPid = 0x0100;
// Table 0x4A is left out on purpose: the stream cases use it as the table that no filter accepts.
// 0x70 and 0x71 are the two tables handed out without a CRC.
constexpr uint8_t kFilteredTables[] = {0x00, 0x02, 0x42, 0x70, 0x71};

std::unique_ptr<CPsiSectionFilter> NewFilter() { return std::make_unique<CPsiSectionFilter>(); }

// The ASSERT macros need a function returning void, and a failure leaves only this helper: the
// calling test runs on with a filter that is partly set up.
void RegisterTables(CPsiSectionFilter& f, uint16_t pid) {
  ASSERT_EQ(f.AddPid(pid), 1);
  for (uint8_t table : kFilteredTables) {
    const PsiFilterDescription spec = filtertest::TableIdFilter(table);
    ASSERT_EQ(f.AddSectionFilter(pid, &spec), 1);
  }
}

// The PID must be registered, otherwise the kNoSlot marker would be used as an index. The
// reference is to the live slot, so tests can also write damaged values through it.
CPsiSectionFilter::PidSlot& SlotOf(CPsiSectionFilter& f, uint16_t pid) { return f.m_slots[f.m_pidMap[pid]]; }

// Every section the filter hands out for the PID, until it has none.
std::vector<Bytes> ReadAll(CPsiSectionFilter& f, uint16_t pid) {
  std::vector<Bytes> out;
  // 4096 bytes is the largest section the filter takes, so the capacity can never be the reason
  // why reading stops.
  Bytes buffer(4096);
  int rc;
  while ((rc = f.ReadSection(buffer.data(), static_cast<int>(buffer.size()), pid)) == 1) {
    // The section length is the low 12 bits of bytes 1 and 2 and counts what follows them, hence
    // the 3. A 40-byte section carries 37, and 37 + 3 gives 40 again.
    const size_t total = ((buffer[1] & 0x0F) << 8 | buffer[2]) + 3u;
    out.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
  }
  // The loop also ends on a negative code; only 0 means that the ring has no further complete
  // section.
  EXPECT_EQ(rc, 0);
  return out;
}

// ---- Construction and registration -----------------------------------------

TEST(PsiSectionFilterSetup, ConstructionLeavesEverythingFree) {
  auto f = NewFilter();
  for (const auto& slot : f->m_slots) {
    EXPECT_EQ(slot.bInUse, 0);
    EXPECT_EQ(slot.nFilterCount, 0);
    EXPECT_EQ(slot.lFill, 0);
  }
  for (const auto& cell : f->m_filters) EXPECT_EQ(cell.bInUse, 0);
  // ASSERT instead of EXPECT in the loops over the maps: the first wrong entry ends the test,
  // rather than one failure being printed for each entry.
  for (uint8_t entry : f->m_pidMap) ASSERT_EQ(entry, CPsiSectionFilter::kNoSlot);
  for (uint8_t entry : f->m_pmtMap) ASSERT_EQ(entry, 0xFF);
  for (const auto& cell : f->m_pmtCells) EXPECT_EQ(cell.bInUse, 0);
  for (uint8_t entry : f->m_eitPresentFollowing.map) ASSERT_EQ(entry, 0xFF);
  for (const auto& store : f->m_eitSchedule) {
    for (uint8_t entry : store.map) ASSERT_EQ(entry, 0xFF);
    for (const auto& cell : store.cells) ASSERT_EQ(cell.bInUse, 0);
  }
  EXPECT_EQ(f->m_pPatList, nullptr);
  EXPECT_EQ(f->m_pSdtList, nullptr);
  EXPECT_EQ(f->m_pNitList, nullptr);
}

// The function receives a new filter, brings it into the wanted state and returns the code of the
// call under test. Checks on the state afterwards sit inside the function, since only the code is
// compared outside. The name becomes part of the test name, so it must be unique and made of
// letters, digits and underscores.
struct RegistrationCase {
  const char* name;
  std::function<int(CPsiSectionFilter&)> prepareAndCall;
  int expected;
};

// Uses table IDs 0 to count - 1, each taking one filter cell. A PID takes 32 filters at most, so a
// larger count fails here and not in the case that calls it.
void AddFilters(CPsiSectionFilter& f, uint16_t pid, int count) {
  for (int i = 0; i < count; ++i) {
    const PsiFilterDescription spec = filtertest::TableIdFilter(static_cast<uint8_t>(i));
    ASSERT_EQ(f.AddSectionFilter(pid, &spec), 1) << "filter " << i << " on PID " << pid;
  }
}

// Depth 0 is refused with -5, but only once every other check has passed. Cases that expect -1,
// -2, -3 or -4 pass this description as well, which pins down that the PID, its registration and
// both limits are checked before the depth.
PsiFilterDescription DepthSpec(uint8_t depth) {
  PsiFilterDescription spec = filtertest::TableIdFilter(0x02);
  spec.nDepth = depth;
  return spec;
}

// The codes depend on the order of the checks as much as on the checks themselves, so several
// cases break two rules at once and expect the code of the earlier one.
const RegistrationCase kRegistrationCases[] = {
    {"AddPidRegisters", [](CPsiSectionFilter& f) { return f.AddPid(0x1FFF); }, 1},
    {"AddPidAgainIsAlreadyRegistered",
     [](CPsiSectionFilter& f) {
       f.AddPid(0x20);
       return f.AddPid(0x20);
     },
     0},
    {"AddPidAbove8191", [](CPsiSectionFilter& f) { return f.AddPid(8192); }, -1},
    {"AddPid101st",
     [](CPsiSectionFilter& f) {
       // PIDs 0 to 99 take all 100 slots, so PID 100 is valid but finds none free.
       for (uint16_t pid = 0; pid < 100; ++pid) EXPECT_EQ(f.AddPid(pid), 1);
       return f.AddPid(100);
     },
     -2},
    {"AddPidRegisteredBeforeFull",  // already registered is checked before the free slot
     [](CPsiSectionFilter& f) {
       for (uint16_t pid = 0; pid < 100; ++pid) f.AddPid(pid);
       return f.AddPid(5);
     },
     0},
    {"AddPidAfterRemoveReusesTheSlot",
     [](CPsiSectionFilter& f) {
       for (uint16_t pid = 0; pid < 100; ++pid) f.AddPid(pid);
       EXPECT_EQ(f.RemovePid(42), 1);
       const int rc = f.AddPid(4000);
       // Slots are given out from the lowest free one, so PID 42 had slot 42. With the other 99
       // taken, PID 4000 can only land there.
       EXPECT_EQ(f.m_pidMap[4000], 42);
       return rc;
     },
     1},
    {"RemovePidRemoves",
     [](CPsiSectionFilter& f) {
       f.AddPid(0x30);
       const int rc = f.RemovePid(0x30);
       EXPECT_EQ(f.m_pidMap[0x30], CPsiSectionFilter::kNoSlot);
       EXPECT_EQ(f.m_slots[0].bInUse, 0);
       return rc;
     },
     1},
    {"RemovePidAbove8191", [](CPsiSectionFilter& f) { return f.RemovePid(8192); }, -1},
    {"RemovePidNotRegistered", [](CPsiSectionFilter& f) { return f.RemovePid(0x30); }, -2},
    {"RemovePidSlotOutOfRange",
     [](CPsiSectionFilter& f) {
       // There are 100 slots, so 150 must not be used as an index. The call reports the bad entry
       // and still clears it, which leaves the PID free to be registered again.
       f.m_pidMap[0x30] = 150;  // a damaged map entry
       const int rc = f.RemovePid(0x30);
       EXPECT_EQ(f.m_pidMap[0x30], CPsiSectionFilter::kNoSlot);
       return rc;
     },
     -3},
    {"RemovePidFreesItsFilterCells",
     [](CPsiSectionFilter& f) {
       f.AddPid(1);
       AddFilters(f, 1, 32);
       EXPECT_EQ(f.RemovePid(1), 1);
       // Three PIDs with 32 filters and one with 3 make 99 cells, and the last call takes the
       // 100th. Had the first 32 cells stayed in use, the pool would be full after 68 more and the
       // fifth filter on PID 4 would fail.
       for (uint16_t pid = 2; pid < 6; ++pid) f.AddPid(pid);
       AddFilters(f, 2, 32);
       AddFilters(f, 3, 32);
       AddFilters(f, 4, 32);
       AddFilters(f, 5, 3);
       const PsiFilterDescription spec = filtertest::TableIdFilter(0);
       return f.AddSectionFilter(5, &spec);  // the 100th cell in use
     },
     1},
    {"AddSectionFilterAttaches",
     [](CPsiSectionFilter& f) {
       f.AddPid(7);
       const PsiFilterDescription spec = filtertest::TableIdFilter(0x42);
       const int rc = f.AddSectionFilter(7, &spec);
       EXPECT_EQ(f.m_slots[0].nFilterCount, 1);
       // The first filter added to a new object takes cell 0, as the first PID takes slot 0.
       EXPECT_EQ(f.m_filters[0].bInUse, 1);
       EXPECT_EQ(f.m_filters[0].match[0], 0x42);
       EXPECT_EQ(f.m_filters[0].nFlag, 1);
       return rc;
     },
     1},
    {"AddSectionFilterAbove8191",
     [](CPsiSectionFilter& f) {
       const PsiFilterDescription spec = DepthSpec(0);
       return f.AddSectionFilter(8192, &spec);
     },
     -1},
    {"AddSectionFilterNotRegistered",
     [](CPsiSectionFilter& f) {
       const PsiFilterDescription spec = DepthSpec(0);
       return f.AddSectionFilter(7, &spec);
     },
     -2},
    {"AddSectionFilter33rdOnOnePid",
     [](CPsiSectionFilter& f) {
       f.AddPid(7);
       AddFilters(f, 7, 32);
       const PsiFilterDescription spec = DepthSpec(0);
       return f.AddSectionFilter(7, &spec);
     },
     -3},
    {"AddSectionFilter101stInAll",
     [](CPsiSectionFilter& f) {
       for (uint16_t pid = 1; pid <= 4; ++pid) f.AddPid(pid);
       // 3 * 32 + 4 = 100 cells are in use, while PID 4 has only 4 filters of its own. The limit
       // for one PID is thus far away, and the refusal comes from the shared pool.
       AddFilters(f, 1, 32);
       AddFilters(f, 2, 32);
       AddFilters(f, 3, 32);
       AddFilters(f, 4, 4);
       const PsiFilterDescription spec = DepthSpec(0);
       return f.AddSectionFilter(4, &spec);
     },
     -4},
    {"AddSectionFilterDepthZero",
     [](CPsiSectionFilter& f) {
       f.AddPid(7);
       const PsiFilterDescription spec = DepthSpec(0);
       const int rc = f.AddSectionFilter(7, &spec);
       // A refused description must not use up a cell or a place in the slot.
       EXPECT_EQ(f.m_slots[0].nFilterCount, 0);
       EXPECT_EQ(f.m_filters[0].bInUse, 0);
       return rc;
     },
     -5},
    {"AddSectionFilterWithoutDescription",
     [](CPsiSectionFilter& f) {
       f.AddPid(7);
       return f.AddSectionFilter(7, nullptr);
     },
     -5},
    {"ResetPidSlotsClearsEverything",
     [](CPsiSectionFilter& f) {
       f.AddPid(9);
       AddFilters(f, 9, 3);
       const int rc = f.ResetPidSlots();
       EXPECT_EQ(f.m_pidMap[9], CPsiSectionFilter::kNoSlot);
       EXPECT_EQ(f.m_slots[0].bInUse, 0);
       EXPECT_EQ(f.m_filters[0].bInUse, 0);
       // The PID can be registered again at once, with 1 for new and not 0 for already there.
       EXPECT_EQ(f.AddPid(9), 1);
       return rc;
     },
     1},
    {"ClearPidSlotsClearsEverything",
     [](CPsiSectionFilter& f) {
       f.AddPid(9);
       AddFilters(f, 9, 3);
       const int rc = f.ClearPidSlots();
       EXPECT_EQ(f.m_pidMap[9], CPsiSectionFilter::kNoSlot);
       // Cell 2 is the last of the three added, so this shows that clearing does not stop at the
       // first cell.
       EXPECT_EQ(f.m_filters[2].bInUse, 0);
       return rc;
     },
     1},
};

// GoogleTest finds this by the argument type and prints the name of the case; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationTest : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationTest, ResultCode) {
  auto f = NewFilter();
  EXPECT_EQ(GetParam().prepareAndCall(*f), GetParam().expected);
}

// The generator replaces the default numeric suffix by the name of the case, so that a single case
// can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Codes, RegistrationTest, ::testing::ValuesIn(kRegistrationCases),
                         [](const ::testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST(PsiSectionFilterSetup, AddPidInitialisesTheSlot) {
  auto f = NewFilter();
  // Slot 0 is the one the next AddPid will take. It is filled with leftovers first, because the
  // fields of a new object might hold the right values already and would then prove nothing.
  auto& slot = f->m_slots[0];
  slot.dwReadPos = 77;
  slot.dwWritePos = 99;
  slot.lFill = 22;
  slot.nLastCc = 3;
  slot.dwExpected = 5;
  slot.dwHeldCount = 2;
  slot.nOverflow = 9;
  ASSERT_EQ(f->AddPid(0x44), 1);
  EXPECT_EQ(slot.bInUse, 1);
  EXPECT_EQ(slot.wPid, 0x44);
  EXPECT_EQ(slot.dwRingSize, 8192u);
  EXPECT_EQ(slot.dwReadPos, 0u);
  EXPECT_EQ(slot.dwWritePos, 0u);
  EXPECT_EQ(slot.lFill, 0);
  // A continuity counter has 4 bits, so 0xFF equals none of them and the first packet of the PID
  // cannot be taken for a repeat.
  EXPECT_EQ(slot.nLastCc, 0xFF);
  EXPECT_EQ(slot.dwExpected, 0u);
  EXPECT_EQ(slot.dwHeldCount, 0u);
  EXPECT_EQ(slot.nOverflow, 0);
  EXPECT_EQ(f->m_pidMap[0x44], 0);
}

// ---- Packets to sections: a table of small streams -------------------------

struct Stream {
  // Packets and results run in parallel: results[i] is the code expected for packets[i], and the
  // test checks first that both have the same length.
  std::vector<Bytes> packets;
  std::vector<int> results;    // of PushPacket, packet by packet
  std::vector<Bytes> sections;  // handed out afterwards, in order
};

// The stream is built by a function and not stored ready-made, so that the expectations inside
// some builders run within a test. Each builder runs once for either packet length.
struct StreamCase {
  const char* name;
  std::function<Stream()> build;
};

// The packets of a section cut by psitest::Packetize with the results the
// walk gives: a section that runs on stores its start without a result of
// its own, each continuation gives 1.
void AppendPacketized(Stream& s, const Bytes& section, uint8_t* cc) {
  // The counter is advanced through the pointer, so a section appended next follows without a gap.
  // A packet has room for 183 section bytes behind the pointer field and 184 without one: 400
  // bytes become 183 + 184 + 33 and give -1, 1, 1.
  const auto packets = psitest::Packetize(kPid, section, cc);
  for (size_t i = 0; i < packets.size(); ++i) {
    s.packets.push_back(packets[i]);
    s.results.push_back(packets.size() == 1 || i > 0 ? 1 : -1);
  }
}

// The pointer field counts the bytes between itself and the first section that starts in the
// packet. It is only written here, so those bytes must already be at the front of the rest.
Bytes WithPointer(uint8_t pointer, const Bytes& rest) { return Concat({Bytes{pointer}, rest}); }

// Takes bytes from up to but not including to; both must lie within the section.
Bytes Part(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// A code describes the packet, not the sections: 1 also stands for stored continuation bytes, and
// 0 for header bytes that were only put aside. Whether a section is good shows up in the list that
// is read back, not in the codes.
const StreamCase kStreamCases[] = {
    {"OneSectionInOnePacket",
     [] {
       Stream s;
       uint8_t cc = 0;
       const Bytes a = MakeSection(0x02, 40, 1);
       AppendPacketized(s, a, &cc);
       s.sections = {a};
       return s;
     }},
    {"SeveralSectionsInOnePacket",
     [] {
       const Bytes a = MakeSection(0x02, 30, 1), b = MakeSection(0x00, 40, 2), c = MakeSection(0x42, 50, 3);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, Concat({a, b, c})))}, {1}, {a, b, c}};
     }},
    {"SectionOverManyPackets",
     [] {
       Stream s;
       uint8_t cc = 5;
       const Bytes a = MakeSection(0x42, 1000, 4);
       AppendPacketized(s, a, &cc);
       // 183 + 4 * 184 = 919 bytes fit into five packets, so the last 81 of the 1000 need a sixth.
       EXPECT_EQ(s.packets.size(), 6u);
       s.sections = {a};
       return s;
     }},
    {"LargestSectionOverManyPackets",
     [] {
       Stream s;
       uint8_t cc = 0;
       // 4096 bytes is the upper limit for a section. The second one shows that the next start is
       // found again after the 23 packets of the first.
       const Bytes a = MakeSection(0x42, 4096, 4), b = MakeSection(0x42, 300, 5);
       AppendPacketized(s, a, &cc);
       AppendPacketized(s, b, &cc);
       s.sections = {a, b};
       return s;
     }},
    {"SectionsBehindAnAdaptationField",
     [] {
       // The last argument of MakePacket is the adaptation field length. With 20, the field takes
       // 21 bytes with its length byte, so 188 - 4 - 21 - 1 = 162 bytes of the second section fit
       // and the third packet goes on from there. Length 0 still costs the length byte.
       const Bytes a = MakeSection(0x02, 60, 1), b = MakeSection(0x02, 300, 2);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, a), 7), MakePacket(kPid, 1, true, WithPointer(0, b), 20),
                      MakePacket(kPid, 2, false, Part(b, 162, 300), 0)},
                     {1, -1, 1},
                     {a, b}};
     }},
    {"HeldHeaderOfFiveBytesBehindAnotherSection",
     [] {
       // 178 + 5 fills the 183 bytes exactly, so the second section is cut within its first 8
       // bytes. Filters may compare up to 8 bytes, so the 5 are held until the next packet brings
       // the others. The code is 1 because the first section was stored.
       const Bytes filler = MakeSection(0x00, 178, 1), a = MakeSection(0x02, 60, 2);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, Concat({filler, Part(a, 0, 5)}))),
                      MakePacket(kPid, 1, false, Part(a, 5, 60))},
                     {1, 1},
                     {filler, a}};
     }},
    {"HeldHeaderBehindSkippedPointerBytes",
     [] {
       // The pointer field skips 178 bytes that belong to nothing in progress. Only the 5 header
       // bytes remain, and holding them alone gives -1.
       const Bytes a = MakeSection(0x02, 60, 2);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(178, Concat({Bytes(178, 0x5A), Part(a, 0, 5)}))),
                      MakePacket(kPid, 1, false, Part(a, 5, 60))},
                     {-1, 1},
                     {a}};
     }},
    {"HeldHeaderToppedUpOverTwoPackets",
     [] {
       // Three bytes are held first. The adaptation field of the second packet leaves two payload
       // bytes, which makes 5 and still not 8, hence the code 0. The third packet completes the
       // header and brings the rest.
       const Bytes a = MakeSection(0x02, 60, 3);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(180, Concat({Bytes(180, 0x11), Part(a, 0, 3)}))),
                      MakePacket(kPid, 1, false, Part(a, 3, 5), 181),  // two payload bytes
                      MakePacket(kPid, 2, false, Part(a, 5, 60))},
                     {-1, 0, 1},
                     {a}};
     }},
    {"HeldHeaderOfAnUnfilteredTableDropped",
     [] {
       // With two bytes held it is still open whether a filter accepts the table. The second
       // packet completes the header, no filter matches and the section is dropped, so the third
       // packet has nothing to continue.
       const Bytes skipped = MakeSection(0x4A, 60, 3), a = MakeSection(0x02, 40, 4);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(181, Concat({Bytes(181, 0x11), Part(skipped, 0, 2)}))),
                      MakePacket(kPid, 1, false, Part(skipped, 2, 60)), MakePacket(kPid, 2, false, Bytes(40, 0x22)),
                      MakePacket(kPid, 3, true, WithPointer(0, a))},
                     {-1, -1, -1, 1},
                     {a}};
     }},
    {"DuplicatePacketIgnored",
     [] {
       uint8_t cc = 0;
       const Bytes a = MakeSection(0x42, 400, 5);
       // Repeats carry the same counter as the packet before. They are refused but do not end the
       // section in progress, which must come out once and without doubled bytes.
       const auto p = psitest::Packetize(kPid, a, &cc);
       return Stream{{p[0], p[1], p[1], p[2], p[2]}, {-1, 1, -1, 1, -1}, {a}};
     }},
    {"ContinuityGapAbandonsTheSectionInProgress",
     [] {
       uint8_t cc = 0;
       const Bytes a = MakeSection(0x42, 600, 6), b = MakeSection(0x02, 40, 7);
       const auto p = psitest::Packetize(kPid, a, &cc);
       // The second of four packets is missing, so the counter jumps from 0 to 2. The start
       // already stored is given up, and the last packet finds nothing in progress. The counter
       // has reached 4 by then, so the next section follows without a gap.
       Stream s{{p[0], p[2], p[3]}, {-1, -1, -1}, {b}};
       AppendPacketized(s, b, &cc);
       return s;
     }},
    {"UnitStartAbandonsTheSectionInProgress",
     [] {
       uint8_t cc = 0;
       const Bytes a = MakeSection(0x42, 600, 6), b = MakeSection(0x02, 40, 7);
       const auto p = psitest::Packetize(kPid, a, &cc);
       // 183 + 184 = 367 of 600 bytes are in the ring when the new section starts. They must not
       // come out or stand in the way of it.
       Stream s{{p[0], p[1]}, {-1, 1}, {b}};
       AppendPacketized(s, b, &cc);
       return s;
     }},
    {"PointerFieldBytesCompleteTheSectionInProgress",
     [] {
       const Bytes a = MakeSection(0x02, 200, 8), b = MakeSection(0x00, 40, 9);
       // The last 17 bytes stand between the pointer field and the new start, so one packet ends
       // one section and brings another whole, with a single code for both.
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, Part(a, 0, 183))),
                      MakePacket(kPid, 1, true, WithPointer(17, Concat({Part(a, 183, 200), b})))},
                     {-1, 1},
                     {a, b}};
     }},
    {"PointerFieldBytesCompleteAHeldHeader",
     [] {
       // Of the 18 bytes before the new start, the first 6 complete the held header of 8 and the
       // other 12 finish the section.
       const Bytes a = MakeSection(0x02, 20, 8), b = MakeSection(0x00, 40, 9);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(181, Concat({Bytes(181, 0), Part(a, 0, 2)}))),
                      MakePacket(kPid, 1, true, WithPointer(18, Concat({Part(a, 2, 20), b})))},
                     {-1, 1},
                     {a, b}};
     }},
    {"StuffingEndsThePacket",
     [] {
       const Bytes a = MakeSection(0x02, 40, 10), b = MakeSection(0x02, 40, 11);
       // A table ID of 0xFF marks stuffing up to the end of the packet, so the intact section
       // behind it is not looked at.
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, Concat({a, Bytes{0xFF}, b})))}, {1}, {a}};
     }},
    {"CorruptedSectionDroppedNextHandedOut",
     [] {
       Bytes bad = MakeSection(0x02, 60, 12);
       // One flipped bit in the body leaves the length intact, so the walk still finds the next
       // section. The CRC fails, and the read that meets the bad section passes over it and
       // returns the good one.
       bad[30] ^= 0x04;
       const Bytes good = MakeSection(0x02, 60, 13);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, Concat({bad, good})))}, {1}, {good}};
     }},
    {"CorruptedLongSectionDroppedNextHandedOut",
     [] {
       Stream s;
       uint8_t cc = 0;
       Bytes bad = MakeSection(0x42, 500, 12);
       // The bad section gives the same codes as an intact one, so the writer cannot tell; the
       // drop shows only when reading.
       bad[450] ^= 0x80;
       const Bytes good = MakeSection(0x42, 500, 13);
       AppendPacketized(s, bad, &cc);
       AppendPacketized(s, good, &cc);
       s.sections = {good};
       return s;
     }},
    {"TimeAndDateHandedOutWithoutCrc",
     [] {
       const Bytes tdt = MakeShortSection(0x70, 8, 0x40);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, tdt))}, {1}, {tdt}};
     }},
    {"RunningStatusHandedOutWithoutCrc",
     [] {
       // 1024 bytes is the largest length accepted for table 0x71, and a section of that size
       // spans several packets.
       const Bytes rst = MakeShortSection(0x71, 27, 0x40), big = MakeShortSection(0x71, 1024, 0x10);
       Stream s{{MakePacket(kPid, 0, true, WithPointer(0, rst))}, {1}, {rst, big}};
       uint8_t cc = 1;
       AppendPacketized(s, big, &cc);
       return s;
     }},
    {"TimeAndDateOfAnotherLengthPassedOver",
     [] {
       // Table 0x70 has no CRC to check, so its length must be exactly 8 instead. The 12-byte
       // section is passed over and the one behind it still comes out.
       const Bytes tdt = MakeShortSection(0x70, 12, 0x40), good = MakeSection(0x02, 40, 14);
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, Concat({tdt, good})))}, {1}, {good}};
     }},
    {"RunningStatusTooLongPassedOver",
     [] {
       Stream s;
       uint8_t cc = 0;
       // One byte over the limit of 1024. The packets are stored with the usual codes, and the
       // section is refused when it is read.
       const Bytes rst = MakeShortSection(0x71, 1025, 0x20), good = MakeSection(0x02, 40, 15);
       AppendPacketized(s, rst, &cc);
       AppendPacketized(s, good, &cc);
       s.sections = {good};
       return s;
     }},
    {"UnfilteredTablesSkipped",
     [] {
       Stream s;
       uint8_t cc = 1;
       // The walk has to use the length of a section it does not want in order to find the wanted
       // one behind it. The long one spans three packets, and none of them stores anything.
       const Bytes other = MakeSection(0x4A, 30, 16), a = MakeSection(0x02, 40, 17), longOther = MakeSection(0x4A, 400, 18);
       s.packets.push_back(MakePacket(kPid, 0, true, WithPointer(0, Concat({other, a, other}))));
       s.results.push_back(1);
       for (const auto& p : psitest::Packetize(kPid, longOther, &cc)) s.packets.push_back(p);
       s.results.insert(s.results.end(), {-1, -1, -1});
       s.sections = {a};
       return s;
     }},
    {"LengthBelowEightEndsTheWalk",
     [] {
       const Bytes a = MakeSection(0x02, 40, 19), b = MakeSection(0x02, 40, 20);
       // The length field holds 4, which makes 7 bytes in all, less than a full 8-byte header. The
       // next start cannot be relied on after that, so the valid section behind it stays unread.
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, Concat({a, Bytes{0x02, 0xB0, 0x04, 0, 0, 0, 0, 0}, b})))},
                     {1},
                     {a}};
     }},
    {"LengthAbove4096EndsTheWalk",
     [] {
       const Bytes b = MakeSection(0x02, 40, 20);
       // The length field holds 0xFFE = 4094, and 4094 + 3 = 4097 is one byte too many.
       return Stream{{MakePacket(kPid, 0, true, WithPointer(0, Concat({Bytes{0x02, 0xBF, 0xFE, 0, 0, 0, 0, 0}, b})))}, {-1}, {}};
     }},
    {"PacketsRejected",
     [] {
       const Bytes a = MakeSection(0x02, 40, 21);
       Bytes noSync = MakePacket(kPid, 0, true, WithPointer(0, a));
       // The sync byte must be 0x47; the packet is otherwise intact, as in the four variants
       // below, so each refusal has one cause.
       noSync[0] = 0x46;
       Bytes error = MakePacket(kPid, 1, true, WithPointer(0, a));
       error[1] |= 0x80;
       Bytes scrambled = MakePacket(kPid, 2, true, WithPointer(0, a));
       scrambled[3] |= 0x80;
       Bytes reserved = MakePacket(kPid, 3, true, WithPointer(0, a));
       reserved[3] &= 0xCF;  // adaptation_field_control 0
       Bytes adaptationOnly = MakePacket(kPid, 4, true, WithPointer(0, a), 20);
       // Adaptation field control 2 means that no payload follows, even though section bytes are
       // present in the packet.
       adaptationOnly[3] = static_cast<uint8_t>((adaptationOnly[3] & 0xCF) | 0x20);
       return Stream{{noSync, error, scrambled, reserved, adaptationOnly}, {-1, -1, -1, -1, -1}, {}};
     }},
    {"ContinuationWithoutSectionInProgress",
     [] { return Stream{{MakePacket(kPid, 0, false, Bytes(100, 0x02))}, {-1}, {}}; }},
    {"PointerFieldLeavesNoPayload",
     [] { return Stream{{MakePacket(kPid, 0, true, WithPointer(183, Bytes(183, 0x02)))}, {-1}, {}}; }},
    {"AdaptationFieldLeavesNoPayload",
     [] {
       uint8_t cc = 0;
       const Bytes a = MakeSection(0x42, 400, 22), b = MakeSection(0x02, 40, 23);
       const auto p = psitest::Packetize(kPid, a, &cc);
       // One length byte and 183 bytes fill all 184 behind the header. Such a packet gives -3 with
       // or without unit start, and a later section is taken as usual.
       Bytes full = MakePacket(kPid, 1, false, {}, 183);
       Bytes fullStart = MakePacket(kPid, 2, true, {}, 183);
       Stream s{{p[0], full, fullStart}, {-1, -3, -3}, {b}};
       cc = 3;
       AppendPacketized(s, b, &cc);
       return s;
     }},
};

struct StreamParam {
  StreamCase streamCase;
  // PushPacket gets a pointer and no length, so both forms must give the same result from the
  // first 188 bytes alone.
  bool longPackets;  // 204-byte packets with a tail of 16 other bytes
};

void PrintTo(const StreamParam& p, std::ostream* os) { *os << p.streamCase.name << (p.longPackets ? " (204)" : " (188)"); }

class PacketStreamTest : public ::testing::TestWithParam<StreamParam> {};

TEST_P(PacketStreamTest, ResultsAndSections) {
  const Stream s = GetParam().streamCase.build();
  ASSERT_EQ(s.packets.size(), s.results.size());
  auto f = NewFilter();
  RegisterTables(*f, kPid);
  ASSERT_EQ(f->AddPid(0x200), 1);  // a second slot that must stay untouched
  std::vector<int> results;
  for (size_t i = 0; i < s.packets.size(); ++i) {
    Bytes packet = s.packets[i];
    if (GetParam().longPackets) {
      // The tail begins with a sync byte, so that reading past byte 188 would look like the start
      // of another packet.
      for (int j = 0; j < 16; ++j) packet.push_back(static_cast<uint8_t>(j == 0 ? 0x47 : 0x12 * j));
    }
    results.push_back(f->PushPacket(packet.data()));
    // Checked after each packet, so that a failure names the one that broke the ring and not just
    // the stream.
    ASSERT_TRUE(filtertest::RingConsistent(SlotOf(*f, kPid))) << "after packet " << i;
  }
  EXPECT_EQ(results, s.results);
  EXPECT_EQ(ReadAll(*f, kPid), s.sections);
  EXPECT_TRUE(filtertest::RingConsistent(SlotOf(*f, kPid)));
  EXPECT_EQ(SlotOf(*f, 0x200).lFill, 0);
}

std::vector<StreamParam> AllStreamParams() {
  std::vector<StreamParam> out;
  for (bool longPackets : {false, true}) {
    for (const StreamCase& c : kStreamCases) out.push_back({c, longPackets});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Walk, PacketStreamTest, ::testing::ValuesIn(AllStreamParams()),
                         [](const ::testing::TestParamInfo<StreamParam>& info) {
                           // Both runs of a case share its name, so the suffix is needed to keep
                           // the test names unique.
                           return std::string(info.param.streamCase.name) + (info.param.longPackets ? "_204" : "_188");
                         });

// ---- Single behaviours --------------------------------------------------------

class SectionFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTables(*f, kPid); }
  int Push(const Bytes& packet) { return f->PushPacket(packet.data()); }
  // The member is initialised before SetUp runs, and GoogleTest makes a new fixture object for
  // every test, so nothing carries over.
  std::unique_ptr<CPsiSectionFilter> f = NewFilter();
};

TEST_F(SectionFilterTest, UnregisteredPidGivesZeroAndChangesNothing) {
  Push(MakePacket(kPid, 0, true, WithPointer(0, MakeSection(0x02, 40, 1))));
  std::vector<uint8_t> before(sizeof(CPsiSectionFilter));
  // The object is compared with its own earlier bytes, so every counter, map and position is
  // covered without naming it. A section is stored first, so that there is state which could be
  // disturbed.
  std::memcpy(before.data(), static_cast<const void*>(f.get()), before.size());
  for (uint16_t pid : {uint16_t{0}, uint16_t{0x101}, uint16_t{0x1FFF}}) {
    EXPECT_EQ(Push(MakePacket(pid, 0, true, WithPointer(0, MakeSection(0x02, 40, 2)))), 0);
    EXPECT_EQ(Push(MakePacket(pid, 1, false, Bytes(184, 0x02))), 0);
  }
  Bytes badSync = MakePacket(0x300, 0, true, WithPointer(0, MakeSection(0x02, 40, 2)));
  badSync[0] = 0;
  // The result is 0 and not -1: the PID is looked up before the sync byte is judged, so packets of
  // foreign PIDs are never counted as bad.
  EXPECT_EQ(Push(badSync), 0);
  EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(f.get()), before.size()), 0);
}

TEST_F(SectionFilterTest, NoPacketPointerIsRejected) { EXPECT_EQ(f->PushPacket(nullptr), -1); }

TEST_F(SectionFilterTest, HeldCountOutOfRangeGivesMinusTwo) {
  const Bytes a = MakeSection(0x02, 60, 3);
  // 180 skipped bytes leave room for three header bytes, which are held and not yet stored in the
  // ring.
  EXPECT_EQ(Push(MakePacket(kPid, 0, true, WithPointer(180, Concat({Bytes(180, 0x11), Part(a, 0, 3)})))), -1);
  auto& slot = SlotOf(*f, kPid);
  ASSERT_EQ(slot.dwExpected, CPsiSectionFilter::kHeldHeader);
  ASSERT_EQ(slot.dwHeldCount, 3u);
  // At most 7 bytes can be held, since the eighth completes the header. Taken at face value, 8
  // would leave nothing to top up, so the call reports it and clears the held state.
  slot.dwHeldCount = 8;  // damaged
  EXPECT_EQ(Push(MakePacket(kPid, 1, false, Part(a, 3, 60))), -2);
  EXPECT_EQ(slot.dwExpected, 0u);
  EXPECT_EQ(slot.dwHeldCount, 0u);
  EXPECT_EQ(slot.lFill, 0);
}

TEST_F(SectionFilterTest, ReadSectionResultCodes) {
  Bytes buffer(4096);
  EXPECT_EQ(f->ReadSection(buffer.data(), 4096, 8192), -1);
  EXPECT_EQ(f->ReadSection(buffer.data(), 4096, 0x101), -2);
  EXPECT_EQ(f->ReadSection(buffer.data(), 4096, kPid), 0);
  const Bytes a = MakeSection(0x42, 400, 4);
  uint8_t cc = 0;
  const auto p = psitest::Packetize(kPid, a, &cc);
  Push(p[0]);
  Push(p[1]);
  // 183 + 184 = 367 of 400 bytes are in the ring, but a section is visible to the reader only when
  // it is whole.
  EXPECT_EQ(f->ReadSection(buffer.data(), 4096, kPid), 0) << "not complete yet";
  Push(p[2]);
  EXPECT_EQ(f->ReadSection(buffer.data(), 4096, kPid), 1);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 400), a);
  EXPECT_EQ(f->ReadSection(buffer.data(), 4096, kPid), 0) << "handed out once";
  EXPECT_EQ(SlotOf(*f, kPid).lFill, 0);
}

TEST_F(SectionFilterTest, CapacityTooSmallKeepsTheSection) {
  const Bytes a = MakeSection(0x02, 100, 5), b = MakeSection(0x02, 50, 6);
  ASSERT_EQ(Push(MakePacket(kPid, 0, true, WithPointer(0, Concat({a, b})))), 1);
  Bytes buffer(4096, 0xEE);
  // 99 is one byte short. A missing buffer and a negative capacity give the same code, and none of
  // the three calls may consume the section.
  EXPECT_EQ(f->ReadSection(buffer.data(), 99, kPid), -3);
  EXPECT_EQ(f->ReadSection(nullptr, 4096, kPid), -3);
  EXPECT_EQ(f->ReadSection(buffer.data(), -5, kPid), -3);
  EXPECT_EQ(buffer[0], 0xEE) << "nothing copied";
  // Each section takes 4 bytes more in the ring than its own length, here 104 + 54 = 158. The
  // numbers in the full-ring tests rest on this.
  EXPECT_EQ(SlotOf(*f, kPid).lFill, 4 + 100 + 4 + 50);
  // A capacity equal to the section length is enough.
  ASSERT_EQ(f->ReadSection(buffer.data(), 100, kPid), 1);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), a);
  ASSERT_EQ(f->ReadSection(buffer.data(), 50, kPid), 1);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 50), b);
}

struct MatchCase {
  const char* name;
  PsiFilterDescription spec;
  // Whether the filter should accept the section under test. A byte matches if it agrees with the
  // match byte in the bits set in the mask: with mask 0xFE, 0x4E and 0x4F are equal, and with mask
  // 0 any byte will do.
  bool stored;
};

// Bytes beyond the two lists stay zero, and a zero mask byte compares nothing. The lists must not
// be longer than the arrays they are copied into.
PsiFilterDescription Spec(std::initializer_list<uint8_t> match, std::initializer_list<uint8_t> mask, uint8_t depth) {
  PsiFilterDescription s{};
  std::copy(match.begin(), match.end(), s.match);
  std::copy(mask.begin(), mask.end(), s.mask);
  s.nDepth = depth;
  return s;
}

// The section under test: table 0x4E, table_id_extension 0x1234, version 5.
const MatchCase kMatchCases[] = {
    {"TableId", Spec({0x4E}, {0xFF}, 1), true},
    {"OtherTableId", Spec({0x4F}, {0xFF}, 1), false},
    {"MaskedTableIdRange", Spec({0x4F}, {0xFE}, 1), true},
    {"ExtensionBytes", Spec({0x4E, 0, 0, 0x12, 0x34}, {0xFF, 0, 0, 0xFF, 0xFF}, 5), true},
    {"OtherExtension", Spec({0x4E, 0, 0, 0x12, 0x35}, {0xFF, 0, 0, 0xFF, 0xFF}, 5), false},
    {"NoMaskMatchesAll", Spec({0x99, 0x99}, {0, 0}, 2), true},
    // Depth 12 compares 8 bytes like depth 8: bytes 8 to 11 differ and do not count.
    {"Depth12ActsAs8", Spec({0x4E, 0, 0, 0x12, 0x34, 0, 0, 0, 1, 2, 3, 4}, {0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 12),
     true},
    {"Depth12StillComparesByte7", Spec({0x4E, 0, 0, 0, 0, 0, 0, 0x55}, {0xFF, 0, 0, 0, 0, 0, 0, 0xFF}, 12), false},
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class FilterMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FilterMatchTest, SectionStoredWhenTheFilterMatches) {
  auto f = NewFilter();
  ASSERT_EQ(f->AddPid(kPid), 1);
  ASSERT_EQ(f->AddSectionFilter(kPid, &GetParam().spec), 1);
  // A greater depth is accepted but cut down to 8 when it is stored.
  EXPECT_LE(f->m_filters[0].nDepth, 8);
  Bytes s = psitest::SectionHeader(0x4E, 0x1234, 5, 0, 0);
  s.resize(40, 0x77);
  // Finishing comes after the resize, because the section must have a valid length and CRC over
  // its final 40 bytes to be read back.
  s = psitest::FinishSection(s);
  EXPECT_EQ(f->PushPacket(MakePacket(kPid, 0, true, WithPointer(0, s)).data()), GetParam().stored ? 1 : -1);
  EXPECT_EQ(ReadAll(*f, kPid), GetParam().stored ? std::vector<Bytes>{s} : std::vector<Bytes>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterMatchTest, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(PsiSectionFilterMatch, LaterFilterMatchesAndRemovedPidAcceptsNothing) {
  auto f = NewFilter();
  ASSERT_EQ(f->AddPid(kPid), 1);
  const PsiFilterDescription first = filtertest::TableIdFilter(0x10), second = filtertest::TableIdFilter(0x11);
  ASSERT_EQ(f->AddSectionFilter(kPid, &first), 1);
  // One matching filter is enough; the first does not match here and must not end the search.
  ASSERT_EQ(f->AddSectionFilter(kPid, &second), 1);
  const Bytes s = MakeSection(0x11, 40, 1);
  EXPECT_EQ(f->PushPacket(MakePacket(kPid, 0, true, WithPointer(0, s)).data()), 1);
  EXPECT_EQ(ReadAll(*f, kPid), std::vector<Bytes>{s});
  // A slot registered again starts without filters and accepts nothing.
  ASSERT_EQ(f->RemovePid(kPid), 1);
  // The PID is unknown now, so the code is 0. Registered again without filters, the same section
  // gives -1 below.
  EXPECT_EQ(f->PushPacket(MakePacket(kPid, 1, true, WithPointer(0, s)).data()), 0);
  ASSERT_EQ(f->AddPid(kPid), 1);
  EXPECT_EQ(f->PushPacket(MakePacket(kPid, 2, true, WithPointer(0, s)).data()), -1);
  EXPECT_EQ(ReadAll(*f, kPid), std::vector<Bytes>{});
}

// ---- A full ring ---------------------------------------------------------------

TEST_F(SectionFilterTest, FullRingCountsOverflowAndStaysConsistent) {
  auto& slot = SlotOf(*f, kPid);
  uint8_t cc = 0;
  std::vector<Bytes> stored;
  // Move the positions near the ring end first, so that the stored sections wrap.
  for (int i = 0; i < 7; ++i) {
    const Bytes s = MakeSection(0x02, 1000, static_cast<uint16_t>(i));
    for (const auto& p : psitest::Packetize(kPid, s, &cc)) f->PushPacket(p.data());
  }
  // Reading everything empties the ring but leaves the positions where they are, at 7 * 1004 =
  // 7028 of 8192.
  ASSERT_EQ(ReadAll(*f, kPid).size(), 7u);
  ASSERT_EQ(slot.dwReadPos, 7u * 1004u);

  // 100-byte sections, one per packet, never read: 78 fit (104 bytes each).
  int ones = 0;
  for (int i = 0; i < 100; ++i) {
    const Bytes s = MakeSection(0x02, 100, static_cast<uint16_t>(100 + i));
    const int rc = f->PushPacket(MakePacket(kPid, cc, true, WithPointer(0, s)).data());
    // MakePacket does not advance the counter, so it is done here; otherwise every packet after
    // the first would count as a repeat.
    cc = (cc + 1) & 0x0F;
    if (rc == 1) {
      ++ones;
      stored.push_back(s);
    } else {
      // A refused section leaves nothing behind and adds one to the overflow count: 79 * 104 =
      // 8216 would exceed 8192, so 100 - 78 = 22 are refused.
      EXPECT_EQ(rc, -1);
    }
    ASSERT_TRUE(filtertest::RingConsistent(slot));
  }
  EXPECT_EQ(ones, 78);
  EXPECT_EQ(slot.nOverflow, 22);

  // A long section whose continuation no longer fits: taken back out whole.
  const Bytes tooLong = MakeSection(0x42, 600, 999);
  Bytes buffer(4096);
  ASSERT_EQ(f->ReadSection(buffer.data(), 4096, kPid), 1);  // 104 bytes free again, plus 8192 - 78 * 104 = 80
  stored.erase(stored.begin());
  const auto parts = psitest::Packetize(kPid, tooLong, &cc);
  EXPECT_EQ(f->PushPacket(parts[0].data()), -1);  // 4 + 183 bytes do not fit into 184
  EXPECT_EQ(slot.nOverflow, 23);
  // The continuation is ignored and not counted as another overflow.
  EXPECT_EQ(f->PushPacket(parts[1].data()), -1);  // nothing in progress
  const Bytes small = MakeSection(0x02, 20, 5);
  // Nine sections are 180 bytes, which fit into one packet, but each needs 24 in the ring. Seven
  // are stored and the code is 1; the eighth and ninth are refused one by one and take the count
  // from 23 to 25.
  EXPECT_EQ(f->PushPacket(MakePacket(kPid, cc, true, WithPointer(0, Concat({small, small, small, small, small, small, small, small, small}))).data()), 1);
  cc = (cc + 1) & 0x0F;
  for (int i = 0; i < 7; ++i) stored.push_back(small);  // 7 * 24 = 168 of 184 bytes
  EXPECT_EQ(slot.nOverflow, 25);
  ASSERT_TRUE(filtertest::RingConsistent(slot));

  EXPECT_EQ(ReadAll(*f, kPid), stored) << "every stored section comes out whole";
  EXPECT_EQ(slot.lFill, 0);
  // The ring goes on working.
  const Bytes after = MakeSection(0x42, 3000, 77);
  for (const auto& p : psitest::Packetize(kPid, after, &cc)) f->PushPacket(p.data());
  EXPECT_EQ(ReadAll(*f, kPid), std::vector<Bytes>{after});
}

TEST_F(SectionFilterTest, RingFullInAContinuationAbandonsAndTakesTheStartBack) {
  auto& slot = SlotOf(*f, kPid);
  uint8_t cc = 0;
  // Seven sections of 1100 bytes: 7 * 1104 = 7728 stored, 464 bytes free.
  std::vector<Bytes> stored;
  for (int i = 0; i < 7; ++i) {
    stored.push_back(MakeSection(0x02, 1100, static_cast<uint16_t>(i)));
    for (const auto& p : psitest::Packetize(kPid, stored.back(), &cc)) f->PushPacket(p.data());
  }
  ASSERT_EQ(slot.lFill, 7 * 1104);
  const Bytes big = MakeSection(0x42, 1000, 50);
  const auto parts = psitest::Packetize(kPid, big, &cc);
  EXPECT_EQ(f->PushPacket(parts[0].data()), -1);
  EXPECT_EQ(f->PushPacket(parts[1].data()), 1);
  // The start was accepted, so it is already in the ring when the space runs out. The code is -3,
  // unlike the -1 for a start that does not fit at all.
  EXPECT_EQ(f->PushPacket(parts[2].data()), -3);  // 4 + 183 + 184 stored, 184 more do not fit in 93
  EXPECT_EQ(slot.nOverflow, 1);
  // Without this the reader would meet a start whose end never comes, and everything stored behind
  // it would be stuck.
  EXPECT_EQ(slot.lFill, 7 * 1104) << "the cut-off start is taken back";
  EXPECT_EQ(f->PushPacket(parts[3].data()), -1);
  const Bytes small = MakeSection(0x00, 40, 51);
  // The space given back can be used at once: 44 bytes go into the 464 that are free again.
  EXPECT_EQ(f->PushPacket(MakePacket(kPid, cc, true, WithPointer(0, small)).data()), 1);
  stored.push_back(small);
  EXPECT_EQ(ReadAll(*f, kPid), stored);
}

}  // namespace
