// The section lists of the multi-section tables: insertion order, refusal of
// an identical section, replacement by a new version, completeness, and the
// frees and store resets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/sdk/ts/common/PsiSections.h"

namespace {

using Section = std::vector<uint8_t>;

// A PAT section with one entry whose PID tells sections of the same number
// apart.
Section PatSection(uint8_t number, uint8_t last, uint8_t version = 1, uint16_t pid = 0x100, uint8_t tableId = 0x00) {
  // tableId goes into byte 0 only and the PAT entry layout stays the same, so the 0x42 section in
  // OtherTableStartsAgain is PAT content under another table_id.
  Section s = psitest::SectionHeader(tableId, 0x0001, version, number, last);
  // The entry is program_number in two bytes, here number + 1 so that section 0 does not carry
  // program 0 (the network entry), then three reserved bits set by 0xE0 and the 13-bit PID. PID
  // 0x100 becomes E1 00 and PID 0x200 becomes E2 00.
  s.insert(s.end(), {0x00, static_cast<uint8_t>(number + 1), static_cast<uint8_t>(0xE0 | (pid >> 8)),
                     static_cast<uint8_t>(pid)});
  return psitest::FinishSection(s);
}

// What the tests compare of one node. The PID is not part of it, so two sections that differ only
// in their PID give equal views, and such cases must show in the results or in the length of the
// list.
struct NodeView {
  int number;
  int version;
  int tableId;
  bool operator==(const NodeView& o) const {
    return number == o.number && version == o.version && tableId == o.tableId;
  }
};

// Reads the header fields from the copied bytes: section_number from byte 6, table_id from byte 0,
// and the version from bits 1 to 5 of byte 5, so 0xC3 gives version 1. The list must end and each
// node must have a section, since the walk has no bound and no null check.
std::vector<NodeView> View(const SDTSECTION* head) {
  std::vector<NodeView> out;
  for (; head != nullptr; head = head->pNext) {
    out.push_back({head->pSection[6], (head->pSection[5] >> 1) & 0x1F, head->pSection[0]});
  }
  return out;
}

class SectionListTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the filter is still there to free what the test left
  // in head. InsertRefusesNoSection comes here with a null head.
  void TearDown() override { filter->FreeSectionList(head); }
  std::unique_ptr<CPsiSectionFilter> filter = std::make_unique<CPsiSectionFilter>();
  SDTSECTION* head = nullptr;
};

TEST_F(SectionListTest, NewListHoldsItsOwnCopy) {
  Section s = PatSection(0, 0);
  EXPECT_EQ(filter->NewSectionList(&head, nullptr), -1);
  EXPECT_EQ(head, nullptr);
  ASSERT_EQ(filter->NewSectionList(&head, s.data()), 1);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->pNext, nullptr);
  const Section original = s;
  // The size stays the same, so the vector keeps its storage, and a list that had stored the
  // pointer would now read 0xAA.
  s.assign(s.size(), 0xAA);  // the caller's buffer is reused
  EXPECT_EQ(0, std::memcmp(head->pSection, original.data(), original.size()));
}

// One arrival sequence. results holds one InsertSection return per section and must be as long as
// sections; list is the final content in list order; complete is what IsSectionListComplete then
// returns.
struct InsertCase {
  std::string name;
  std::vector<Section> sections;
  std::vector<int> results;
  std::vector<NodeView> list;
  int complete;
};

class InsertSectionCases : public SectionListTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertSectionCases, ResultsAndList) {
  const InsertCase& c = GetParam();
  for (size_t i = 0; i < c.sections.size(); ++i) {
    // No ASSERT here: after a wrong result the remaining sections still go in, and the final list
    // is reported too.
    EXPECT_EQ(filter->InsertSection(&head, c.sections[i].data()), c.results[i]) << "section " << i;
  }
  EXPECT_EQ(View(head), c.list);
  EXPECT_EQ(filter->IsSectionListComplete(head), c.complete);
}

// In SameNumberOtherBytesStartsAgain the third section repeats number 1 with PID 0x200 instead of
// 0x100. It is accepted with 1, but sections 0 and 1 go and it stands alone, so the list starts at
// 1 and completeness is -3. OtherLastNumberStartsAgain ends with section 0 of 0 to 2: the start is
// right but the list stops early, hence -1. Only a byte-identical section returns 0 and changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Lists, InsertSectionCases,
    ::testing::Values(
        InsertCase{"InOrder", {PatSection(0, 2), PatSection(1, 2), PatSection(2, 2)}, {1, 1, 1},
                   {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, 1},
        InsertCase{"Reversed", {PatSection(2, 2), PatSection(1, 2), PatSection(0, 2)}, {1, 1, 1},
                   {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, 1},
        InsertCase{"MiddleLast", {PatSection(0, 2), PatSection(2, 2), PatSection(1, 2)}, {1, 1, 1},
                   {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, 1},
        InsertCase{"GapIncomplete", {PatSection(0, 2), PatSection(2, 2)}, {1, 1}, {{0, 1, 0}, {2, 1, 0}}, -3},
        InsertCase{"EndsEarly", {PatSection(0, 2), PatSection(1, 2)}, {1, 1}, {{0, 1, 0}, {1, 1, 0}}, -1},
        InsertCase{"FirstMissing", {PatSection(1, 1)}, {1}, {{1, 1, 0}}, -3},
        InsertCase{"IdenticalRefused", {PatSection(0, 1), PatSection(1, 1), PatSection(1, 1)}, {1, 1, 0},
                   {{0, 1, 0}, {1, 1, 0}}, 1},
        InsertCase{"SameNumberOtherBytesStartsAgain",
                   {PatSection(0, 1), PatSection(1, 1), PatSection(1, 1, 1, 0x200)}, {1, 1, 1}, {{1, 1, 0}}, -3},
        InsertCase{"NewVersionStartsAgain", {PatSection(0, 1), PatSection(1, 1), PatSection(1, 1, 2)}, {1, 1, 1},
                   {{1, 2, 0}}, -3},
        InsertCase{"OtherLastNumberStartsAgain", {PatSection(0, 1), PatSection(0, 2)}, {1, 1}, {{0, 1, 0}}, -1},
        // A new table that arrives in part: a section of a number the list
        // does not hold yet still takes the old table's sections away.
        InsertCase{"NewVersionInPartDropsTheOldSections", {PatSection(0, 1), PatSection(1, 1, 2)}, {1, 1},
                   {{1, 2, 0}}, -3},
        InsertCase{"OtherLastNumberInPartDropsTheOldSections", {PatSection(0, 2), PatSection(1, 1)}, {1, 1},
                   {{1, 1, 0}}, -3},
        InsertCase{"NewVersionAfterTheOldOneDropsIt", {PatSection(1, 1), PatSection(0, 1, 2)}, {1, 1},
                   {{0, 2, 0}}, -1},
        InsertCase{"OtherTableStartsAgain", {PatSection(0, 1), PatSection(1, 1, 1, 0x100, 0x42)}, {1, 1},
                   {{1, 1, 0x42}}, -3}),
    [](const ::testing::TestParamInfo<InsertCase>& info) { return info.param.name; });

TEST_F(SectionListTest, InsertRefusesNoSection) {
  EXPECT_EQ(filter->InsertSection(&head, nullptr), -1);
  EXPECT_EQ(head, nullptr);
}

// A node that lost its section: the list is started again with a message.
TEST_F(SectionListTest, NodeWithoutSectionStartsAgainWithMessage) {
  const Section s0 = PatSection(0, 1);
  // Allocated with new because the list takes the node over and may release it when it starts
  // again.
  head = new SDTSECTION{nullptr, nullptr};
  ::testing::internal::CaptureStdout();
  const int result = filter->InsertSection(&head, s0.data());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "Fatal error: section list error.\n");
  EXPECT_EQ(View(head), (std::vector<NodeView>{{0, 1, 0}}));
}

// A corrupted list that loops on itself is left after a bounded walk.
TEST_F(SectionListTest, WalkOfALoopingListEnds) {
  // Not const, because a node points to its section through a non-const pointer.
  Section s0 = PatSection(0, 1);
  const Section s1 = PatSection(1, 1);
  // The node is on the stack and its bytes belong to s0, so it goes into a local pointer and not
  // into head, which TearDown would free.
  SDTSECTION loop{s0.data(), nullptr};
  loop.pNext = &loop;
  SDTSECTION* looping = &loop;
  // Section 1 has the same version and last number as the looping section 0 and sorts after it, so
  // the insertion looks for an end that never comes. The walk must give up with -8 and leave the
  // caller's pointer alone.
  EXPECT_EQ(filter->InsertSection(&looping, s1.data()), -8);
  EXPECT_EQ(looping, &loop);
}

// A list linked by hand, so that orders and gaps InsertSection would not produce can be tested.
// numbers is in list order, and last goes into every section.
struct CompleteCase {
  std::string name;
  std::vector<int> numbers;  // -1: a node without section
  int last;
  int expected;
};

class CompleteCases : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteCases, Result) {
  const CompleteCase& c = GetParam();
  std::vector<Section> sections;
  // A node without section still gets a placeholder of number 0, so that sections[i] stays in step
  // with numbers[i].
  for (int n : c.numbers) sections.push_back(PatSection(static_cast<uint8_t>(n < 0 ? 0 : n), static_cast<uint8_t>(c.last)));
  // Sized once, so the pNext pointers into the vector stay valid. Nodes and bytes belong to the
  // test, and the filter must only read them.
  std::vector<SDTSECTION> nodes(c.numbers.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].pSection = c.numbers[i] < 0 ? nullptr : sections[i].data();
    nodes[i].pNext = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  auto owner = std::make_unique<CPsiSectionFilter>();
  EXPECT_EQ(owner->IsSectionListComplete(nodes.empty() ? nullptr : &nodes[0]), c.expected);
}

// The numbers must run 0, 1, 2 up to last. {0, 2} has 2 where 1 is due and gives -3; {0, 1} with
// last 3 is in order but stops short and gives -1, as the empty list does. A node without section
// gives -2, even at the head.
INSTANTIATE_TEST_SUITE_P(Lists, CompleteCases,
                         ::testing::Values(CompleteCase{"Empty", {}, 0, -1},
                                           CompleteCase{"OneOfOne", {0}, 0, 1},
                                           CompleteCase{"ThreeOfThree", {0, 1, 2}, 2, 1},
                                           CompleteCase{"HeadWithoutSection", {-1, 1}, 1, -2},
                                           CompleteCase{"LaterNodeWithoutSection", {0, -1}, 1, -2},
                                           CompleteCase{"Missing", {0, 2}, 2, -3},
                                           CompleteCase{"OutOfOrder", {1, 0}, 1, -3},
                                           CompleteCase{"EndsEarly", {0, 1}, 3, -1}),
                         [](const ::testing::TestParamInfo<CompleteCase>& info) { return info.param.name; });

TEST(SectionListsOfTheFilter, FreeListsEmptiesHeadsAndPmtStore) {
  auto filter = std::make_unique<CPsiSectionFilter>();
  const Section pat = PatSection(0, 0);
  ASSERT_EQ(filter->InsertSection(&filter->m_pPatList, pat.data()), 1);
  // The same PAT bytes serve all three lists, since insertion into an empty list does not depend
  // on the table_id.
  ASSERT_EQ(filter->InsertSection(&filter->m_pSdtList, pat.data()), 1);
  ASSERT_EQ(filter->InsertSection(&filter->m_pNitList, pat.data()), 1);
  // A PMT cell filled by hand: the map leads from PID 0x100 to cell 3, the way a stored section
  // would be found.
  filter->m_pmtCells[3].bInUse = 1;
  filter->m_pmtCells[3].wPid = 0x100;
  filter->m_pmtCells[3].section[0] = 2;
  filter->m_pmtMap[0x100] = 3;

  EXPECT_EQ(filter->FreeSectionLists(), 1);  // the leak checker sees whether the nodes went
  // The heads must be null afterwards, because the destructor calls FreeSectionLists again and
  // would free the same nodes twice.
  EXPECT_EQ(filter->m_pPatList, nullptr);
  EXPECT_EQ(filter->m_pSdtList, nullptr);
  EXPECT_EQ(filter->m_pNitList, nullptr);
  EXPECT_EQ(filter->m_pmtCells[3].bInUse, 0);
  EXPECT_EQ(filter->m_pmtCells[3].wPid, 0);
  EXPECT_EQ(filter->m_pmtCells[3].section[0], 0);
  // 0xFF means no cell for this PID; zero would not do, as it is the index of the first cell.
  EXPECT_EQ(filter->m_pmtMap[0x100], 0xFF);
}

TEST(SectionListsOfTheFilter, ForgetListsDropsHeadsWithoutFreeing) {
  auto filter = std::make_unique<CPsiSectionFilter>();
  const Section pat = PatSection(0, 0);
  ASSERT_EQ(filter->InsertSection(&filter->m_pPatList, pat.data()), 1);
  // Kept before the call, since afterwards nothing in the filter leads to the node and it would
  // leak.
  SDTSECTION* kept = filter->m_pPatList;
  filter->m_pmtMap[7] = 1;
  // The constructor calls this function while the filter owns no list yet, so it must clear the
  // heads without following them.
  EXPECT_EQ(filter->ForgetSectionLists(), 1);
  EXPECT_EQ(filter->m_pPatList, nullptr);
  EXPECT_EQ(filter->m_pmtMap[7], 0xFF);
  // The node is still intact and ours to free.
  EXPECT_EQ(0, std::memcmp(kept->pSection, pat.data(), pat.size()));
  filter->FreeSectionList(kept);
}

TEST(SectionListsOfTheFilter, EitStoreResets) {
  auto filter = std::make_unique<CPsiSectionFilter>();
  // High indices of cells, section and map, so a reset that stops short of them is noticed.
  filter->m_eitPresentFollowing.cells[59].bInUse = 1;
  filter->m_eitPresentFollowing.cells[59].section[4095] = 9;
  filter->m_eitPresentFollowing.map[8191] = 59;
  // Each schedule store gets a mark in its first cell and its map, so one that the reset skips
  // shows up in the loop at the end.
  for (auto& store : filter->m_eitSchedule) {
    store.cells[0].wServiceId = 5;
    store.map[0] = 0;
  }
  EXPECT_EQ(filter->ResetEitStore(), 1);
  EXPECT_EQ(filter->m_eitPresentFollowing.cells[59].bInUse, 0);
  EXPECT_EQ(filter->m_eitPresentFollowing.cells[59].section[4095], 0);
  EXPECT_EQ(filter->m_eitPresentFollowing.map[8191], 0xFF);
  EXPECT_EQ(filter->m_eitSchedule[15].cells[0].wServiceId, 5) << "the schedule stores are reset on their own";
  EXPECT_EQ(filter->ResetEitScheduleStore(), 1);
  for (const auto& store : filter->m_eitSchedule) {
    EXPECT_EQ(store.cells[0].wServiceId, 0);
    EXPECT_EQ(store.map[0], 0xFF);
  }
}

}  // namespace
