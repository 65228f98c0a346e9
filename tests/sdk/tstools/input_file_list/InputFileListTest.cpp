// The input file list: order of names, updates, cut points, included totals,
// moves, handles and the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "sdk/tstools/InputFileList.h"
#include "tests/common/WaitFor.h"

namespace {

// The tests build a small list, edit it through its public calls, and then read the result back by
// following the links between entries and cut points. List positions run through the files laid
// end to end, while a cut point stores its offset within its own file. A cut kind stays in force
// across file boundaries until the next cut point, which is why adding, removing or moving a file
// can change the included total. Event objects serve as the entries' handles, so ownership can be
// checked by whether a later CloseHandle fails.
std::vector<std::string> Names(const CInputFileList& list) {
  std::vector<std::string> names;
  for (const InputFileEntry* e = list.GetFirstFile(); e != nullptr; e = e->pNext) names.push_back(e->pszName);
  return names;
}

// The start offsets in order, and the links checked both ways on the way.
std::vector<int64_t> StartOffsets(const CInputFileList& list) {
  std::vector<int64_t> starts;
  const InputFileEntry* previous = nullptr;
  for (const InputFileEntry* e = list.GetFirstFile(); e != nullptr; e = e->pNext) {
    // The check does not stop the walk, so the caller still gets the complete offsets when a back
    // link is wrong.
    EXPECT_EQ(e->pPrevious, previous);
    starts.push_back(e->llStartOffset);
    previous = e;
  }
  return starts;
}

// The included bytes counted byte by byte from the kind in force, against which
// the list's own total is checked.
int64_t IncludedByDefinition(const CInputFileList& list) {
  int64_t included = 0;
  // The kind is declared outside the file loop because it carries over from one file to the next;
  // before any cut point, bytes count as included.
  int32_t kind = kCutInclude;
  for (const InputFileEntry* e = list.GetFirstFile(); e != nullptr; e = e->pNext) {
    const CutPoint* next = e->pFirstCutPoint;
    for (int64_t x = 0; x < e->llSize; ++x) {
      // A cut point governs the byte at its own offset, so an exclusion at 1000 leaves bytes 0 to
      // 999 included.
      while (next != nullptr && next->llOffset <= x) {
        kind = next->nKind;
        next = next->pNext;
      }
      // Only the exclude kind drops a byte; a split counts like an include.
      included += kind != kCutExclude;
    }
    // A cut point at an offset equal to the file size is never reached by the byte loop, yet it
    // must still set the kind for the next file. In a 10000-byte file, an exclusion at 10000 takes
    // effect here.
    for (; next != nullptr; next = next->pNext) kind = next->nKind;
  }
  return included;
}

struct OrderCase {
  std::vector<std::string> added;
  std::vector<std::string> expected;
};

class InputFileListOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(InputFileListOrderTest, NamesStandInCaseBlindOrder) {
  const OrderCase& c = GetParam();
  std::vector<std::string> added = c.added;
  // next_permutation stops after the last ordering, so the loop must start from the sorted one to
  // reach them all: 6 for three names, 24 for four.
  std::sort(added.begin(), added.end());
  do {  // every order of adding gives the same list
    CInputFileList list;
    for (const std::string& name : added) ASSERT_NE(list.AddFile(name.c_str(), 100, 0), nullptr);
    EXPECT_EQ(Names(list), c.expected);
    // Each file is 100 bytes, so the total also shows that no two names were merged into one
    // entry.
    EXPECT_EQ(list.GetTotalSize(), 100 * static_cast<int64_t>(c.expected.size()));
  } while (std::next_permutation(added.begin(), added.end()));
}

// In the first case 'A.ts' precedes 'a_1.ts' because the letters compare equal and '.' is below
// '_'.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputFileListOrderTest,
    ::testing::Values(OrderCase{{"b.ts", "a_1.ts", "A.ts"}, {"A.ts", "a_1.ts", "b.ts"}},
                      // '_', '\' and '[' lie between 'Z' and 'a': below every letter once letters are lower case.
                      OrderCase{{"rec_b.ts", "rec\\a.ts", "recA.ts", "rec[.ts"}, {"rec[.ts", "rec\\a.ts", "rec_b.ts", "recA.ts"}},
                      // A name that is the start of another sorts first; bytes above 0x7F sort above ASCII.
                      OrderCase{{"x.ts", "x", "x\xC3\xA9.ts", "X.tsa"}, {"x", "x.ts", "X.tsa", "x\xC3\xA9.ts"}}));

TEST(InputFileListTest, AnEqualNameUpdatesTheEntry) {
  CInputFileList list;
  InputFileEntry* a = list.AddFile("a.ts", 10000, 4);
  ASSERT_NE(list.AddFile("b.ts", 5000, 0), nullptr);
  ASSERT_NE(list.AddCutPoint(kCutExclude, 1000), nullptr);
  a->hFile = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(a->hFile, nullptr);
  // The entry's field is overwritten by the update, so the old handle is saved to test afterwards
  // whether it was closed.
  const HANDLE kept = a->hFile;

  // The name matches without regard to case, so the existing entry is returned and keeps its first
  // spelling, its place and its cut points. Size and packet offset take the new values, and the
  // handle is closed and reset.
  EXPECT_EQ(list.AddFile("A.TS", 20000, 7), a);

  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.ts", "b.ts"}));
  EXPECT_EQ(a->llSize, 20000);
  EXPECT_EQ(a->nPacketOffset, 7);
  EXPECT_EQ(a->hFile, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CloseHandle(kept)) << "the list closed the entry's handle";
  ASSERT_EQ(a->nCutPointCount, 1);
  EXPECT_EQ(a->pFirstCutPoint->llOffset, 1000);
  EXPECT_EQ(StartOffsets(list), (std::vector<int64_t>{0, 20000}));
  EXPECT_EQ(list.GetTotalSize(), 25000);
  // The exclusion at 1000 survives the update and carries through the rest of a.ts and all of
  // b.ts, leaving 1000 of 25000 bytes.
  EXPECT_EQ(list.GetIncludedTotal(), 1000);
}

TEST(InputFileListTest, NamesOfAnyLengthAreKeptWhole) {
  CInputFileList list;
  // The names are 1215 characters long and differ only in the digit at index 1211. Cutting them to
  // a shorter buffer would make them equal, and the second add would update the first entry
  // instead of inserting one.
  const std::string stem = "/tmp/" + std::string(1200, 'd') + "/";
  const std::string first = stem + "part_1.ts";
  const std::string second = stem + "part_2.ts";
  ASSERT_NE(list.AddFile(second.c_str(), 1, 0), nullptr);
  ASSERT_NE(list.AddFile(first.c_str(), 1, 0), nullptr);
  EXPECT_EQ(Names(list), (std::vector<std::string>{first, second}));
  EXPECT_STREQ(list.FindFileByName(second.c_str())->pszName, second.c_str());
  list.RemoveFileByName(first.c_str());
  EXPECT_EQ(Names(list), (std::vector<std::string>{second}));
}

struct CutCase {
  const char* name;
  std::vector<int64_t> sizes;
  std::vector<std::pair<int32_t, int64_t>> cuts;  // kind, list position
  int64_t included;
};

class InputFileListIncludedTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(InputFileListIncludedTest, IncludedTotalFollowsTheKindInForce) {
  const CutCase& c = GetParam();
  CInputFileList list;
  // Files go in before cut points because a position beyond the total gets no cut point. The
  // generated names sort in index order only up to ten files, since 'f10.ts' would come before
  // 'f2.ts'.
  for (size_t i = 0; i < c.sizes.size(); ++i) list.AddFile(("f" + std::to_string(i) + ".ts").c_str(), c.sizes[i], 0);
  for (const auto& [kind, position] : c.cuts) ASSERT_NE(list.AddCutPoint(kind, position), nullptr);
  EXPECT_EQ(list.GetIncludedTotal(), c.included);
  // The literal pins the expected value, and the byte count checks it independently of the list's
  // own arithmetic.
  EXPECT_EQ(list.GetIncludedTotal(), IncludedByDefinition(list));
}

// In ExcludeAfterASplit the split at 1000 changes nothing, bytes 2000 to 6999 are excluded across
// two file boundaries, and 2000 + 2000 = 4000 remain. In SamePositionTakesTheNewKind the second
// add replaces the exclusion, so nothing is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputFileListIncludedTest,
    ::testing::Values(CutCase{"ExcludeThenInclude", {10000}, {{1, 1000}, {0, 5000}}, 6000},
                      CutCase{"ExcludeCarriesIntoTheNextFile", {10000, 10000}, {{1, 5000}}, 5000},
                      CutCase{"SplitCountsAsIncluded", {10000}, {{2, 4000}}, 10000},
                      CutCase{"ExcludeFromTheStart", {10000}, {{1, 0}}, 0},
                      CutCase{"IncludeInTheSecondFile", {10000, 10000}, {{1, 5000}, {0, 15000}}, 10000},
                      CutCase{"ExcludeAtTheBoundary", {10000, 10000}, {{1, 10000}}, 10000},
                      CutCase{"ExcludeAfterASplit", {3000, 3000, 3000}, {{2, 1000}, {1, 2000}, {0, 7000}}, 4000},
                      CutCase{"SamePositionTakesTheNewKind", {10000}, {{1, 1000}, {0, 1000}}, 10000}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(InputFileListTest, ACutPointAtAFileBoundaryLandsAtTheEndOfTheEarlierFile) {
  CInputFileList list;
  InputFileEntry* first = list.AddFile("a.ts", 10000, 0);
  InputFileEntry* second = list.AddFile("b.ts", 10000, 0);
  CutPoint* p = list.AddCutPoint(kCutExclude, 10000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pEntry, first);
  EXPECT_EQ(p->llOffset, 10000);
  EXPECT_EQ(second->nCutPointCount, 0);
  EXPECT_EQ(list.FindFileAt(0), first);
  // A boundary position belongs to the file that ends there, so 10000 finds the first file and
  // 10001 the second. Position 0 is the exception and finds the first file, and 20000, the very
  // end, still finds the last.
  EXPECT_EQ(list.FindFileAt(10000), first);
  EXPECT_EQ(list.FindFileAt(10001), second);
  EXPECT_EQ(list.FindFileAt(20000), second);
  EXPECT_EQ(list.FindFileAt(20001), nullptr);
  EXPECT_EQ(list.AddCutPoint(kCutInclude, 20001), nullptr);
  EXPECT_EQ(list.AddCutPoint(kCutInclude, -1), nullptr);
  // Although the point is stored in the first file, it excludes the whole of the second.
  EXPECT_EQ(list.GetIncludedTotal(), 10000);
}

TEST(InputFileListTest, AddingAtAnExistingOffsetGivesTheSamePointWithTheNewKind) {
  CInputFileList list;
  InputFileEntry* e = list.AddFile("a.ts", 10000, 0);
  CutPoint* p = list.AddCutPoint(kCutExclude, 3000);
  list.AddCutPoint(kCutInclude, 1000);
  list.AddCutPoint(kCutInclude, 5000);
  // The same pointer comes back with its kind changed, so a caller's pointer stays good through
  // inserts on either side and no duplicate offset arises.
  EXPECT_EQ(list.AddCutPoint(kCutSplit, 3000), p);
  EXPECT_EQ(p->nKind, kCutSplit);
  EXPECT_EQ(e->nCutPointCount, 3);
  std::vector<int64_t> offsets;
  for (const CutPoint* q = e->pFirstCutPoint; q != nullptr; q = q->pNext) offsets.push_back(q->llOffset);
  EXPECT_EQ(offsets, (std::vector<int64_t>{1000, 3000, 5000}));
  EXPECT_EQ(e->pLastCutPoint->llOffset, 5000);
  // Turning the exclusion at 3000 into a split leaves no excluding point, so the total returns to
  // the full size.
  EXPECT_EQ(list.GetIncludedTotal(), 10000);
}

TEST(InputFileListTest, FindCutPointAtGivesThePointInForce) {
  CInputFileList list;
  list.AddFile("a.ts", 10000, 0);
  list.AddFile("b.ts", 10000, 0);
  CutPoint* p1 = list.AddCutPoint(kCutExclude, 2000);
  CutPoint* p2 = list.AddCutPoint(kCutInclude, 8000);
  CutPoint* p3 = list.AddCutPoint(kCutExclude, 15000);
  const struct {
    int64_t position;
    CutPoint* expected;
  } cases[] = {{0, nullptr}, {1999, nullptr}, {2000, p1}, {7999, p1}, {8000, p2},
               {12000, p2},  {15000, p3},     {19999, p3}, {20000, p3}, {90000, p3}};
  for (const auto& c : cases) EXPECT_EQ(list.FindCutPointAt(c.position), c.expected) << c.position;

  // Null means different things in the two directions: NextCutPoint(nullptr) starts the walk at
  // the first point, while PreviousCutPoint(nullptr) gives null. Both steps cross from one file to
  // the other, as p2 is in a.ts and p3 in b.ts.
  EXPECT_EQ(list.NextCutPoint(nullptr), p1);
  EXPECT_EQ(list.NextCutPoint(p1), p2);
  EXPECT_EQ(list.NextCutPoint(p2), p3);
  EXPECT_EQ(list.NextCutPoint(p3), nullptr);
  EXPECT_EQ(list.PreviousCutPoint(p3), p2);
  EXPECT_EQ(list.PreviousCutPoint(p2), p1);
  EXPECT_EQ(list.PreviousCutPoint(p1), nullptr);
  EXPECT_EQ(list.PreviousCutPoint(nullptr), nullptr);

  list.RemoveCutPoint(p2);
  EXPECT_EQ(list.NextCutPoint(p1), p3);
  // Without the include at 8000 the exclusion from 2000 runs on to the end, so only the first 2000
  // bytes count.
  EXPECT_EQ(list.GetIncludedTotal(), 2000);
  list.RemoveAllCutPoints();
  EXPECT_EQ(list.FindCutPointAt(19999), nullptr);
  EXPECT_EQ(list.GetIncludedTotal(), 20000);
}

struct MoveCase {
  // Both numbers are zero-based positions in the order before the move.
  int32_t source;
  int32_t target;
  std::vector<std::string> order;
};

class InputFileListMoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(InputFileListMoveTest, StartOffsetsAndIncludedTotalFollowTheMove) {
  const MoveCase& c = GetParam();
  CInputFileList list;
  const std::vector<std::pair<std::string, int64_t>> files = {{"a", 100}, {"b", 200}, {"c", 400}, {"d", 800}};
  for (const auto& [name, size] : files) list.AddFile(name.c_str(), size, 0);
  // The exclusion in b carries into whatever follows it, so the total depends on the order.
  list.FindFileByName("b")->AddCutPoint(kCutExclude, 50);
  // These offsets are relative to the entry, not the list. The points are added through the
  // entries, so the list's total is brought up to date explicitly before the move. In the order a,
  // b, c, d it is 100 + 50 + 0 + 800 = 950; with b first it is 850, as a is then excluded too.
  list.FindFileByName("d")->AddCutPoint(kCutInclude, 0);
  list.UpdateIncludedTotal();

  list.MoveFile(c.source, c.target);

  ASSERT_EQ(Names(list), c.order);
  std::vector<int64_t> expectedStarts;
  int64_t start = 0;
  for (const std::string& name : c.order) {
    expectedStarts.push_back(start);
    start += list.FindFileByName(name.c_str())->llSize;
  }
  EXPECT_EQ(StartOffsets(list), expectedStarts);
  EXPECT_EQ(list.GetTotalSize(), 1500);
  EXPECT_EQ(list.GetIncludedTotal(), IncludedByDefinition(list));
  // Later additions go in relative to the order that stands.
  list.AddFile("e", 1, 0);
  // The name sorts after all four others, so it belongs last even where the move has left the list
  // out of name order.
  EXPECT_EQ(Names(list).back(), "e");
}

// The moved file goes in front of the one that stood at the target: 0 to 2 puts a before c. A
// target of -1 means the end, while 9 lands before the last file. An invalid source, a target of
// -2, or a target equal to the source leaves the order unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, InputFileListMoveTest,
                         ::testing::Values(MoveCase{0, 2, {"b", "a", "c", "d"}}, MoveCase{3, 1, {"a", "d", "b", "c"}},
                                           MoveCase{1, -1, {"a", "c", "d", "b"}}, MoveCase{2, 0, {"c", "a", "b", "d"}},
                                           MoveCase{2, 2, {"a", "b", "c", "d"}}, MoveCase{0, 9, {"b", "c", "a", "d"}},
                                           MoveCase{4, 0, {"a", "b", "c", "d"}}, MoveCase{-1, 2, {"a", "b", "c", "d"}},
                                           MoveCase{1, -2, {"a", "b", "c", "d"}}));

TEST(InputFileListTest, RemovingFilesClosesHandlesAndKeepsTheTotals) {
  CInputFileList list;
  for (const char* name : {"a.ts", "b.ts", "c.ts"}) list.AddFile(name, 1000, 0);
  list.AddCutPoint(kCutExclude, 1500);  // in b
  list.AddCutPoint(kCutInclude, 2500);  // in c
  std::vector<HANDLE> handles;
  for (InputFileEntry* e = list.GetFirstFile(); e != nullptr; e = e->pNext) {
    e->hFile = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    handles.push_back(e->hFile);
  }
  // Bytes 0 to 1499 and 2500 to 2999 are included, 1500 + 500.
  EXPECT_EQ(list.GetIncludedTotal(), 2000);

  list.RemoveFileByName("B.TS");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.ts", "c.ts"}));
  EXPECT_EQ(StartOffsets(list), (std::vector<int64_t>{0, 1000}));
  // The total is the same for a different reason: the exclusion went away with b, so a and c now
  // count in full, 1000 each.
  EXPECT_EQ(list.GetIncludedTotal(), 2000);
  EXPECT_FALSE(CloseHandle(handles[1]));
  list.RemoveFileByName("x.ts");  // no such entry
  EXPECT_EQ(Names(list).size(), 2u);

  CInputFileList other;
  // The foreign entry has the same name as one in the list, so removal by name instead of by
  // identity would take out the wrong file and show up in the count.
  InputFileEntry* foreign = other.AddFile("a.ts", 5, 0);
  list.RemoveFile(foreign);  // not an entry of this list
  EXPECT_EQ(Names(list).size(), 2u);
  EXPECT_EQ(Names(other).size(), 1u);

  list.RemoveAllFiles();
  EXPECT_EQ(list.GetFirstFile(), nullptr);
  EXPECT_EQ(list.GetTotalSize(), 0);
  EXPECT_EQ(list.GetIncludedTotal(), 0);
  EXPECT_FALSE(CloseHandle(handles[0]));
  EXPECT_FALSE(CloseHandle(handles[2]));
  // The emptied list can still be queried: position 0, which finds the first file when there is
  // one, gives null, and a cut point there is refused.
  EXPECT_EQ(list.FindFileAt(0), nullptr);
  EXPECT_EQ(list.AddCutPoint(kCutExclude, 0), nullptr);
}

TEST(InputFileListTest, CloseHandlesOutsideKeepsTheFilesThatOverlapTheWindow) {
  CInputFileList list;
  for (const char* name : {"a.ts", "b.ts", "c.ts", "d.ts"}) {
    InputFileEntry* e = list.AddFile(name, 1000, 0);
    e->hFile = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Any non-null pointer will do as a mark; the test only needs to see ClearMarks reset it.
    e->pMark = e;
  }
  list.CloseHandlesOutside(1000, 2000);  // b, and c from its first byte; a ends where the window starts
  std::vector<bool> open;
  for (InputFileEntry* e = list.GetFirstFile(); e != nullptr; e = e->pNext) open.push_back(e->hFile != INVALID_HANDLE_VALUE);
  EXPECT_EQ(open, (std::vector<bool>{false, true, true, false}));
  list.ClearMarks();
  for (InputFileEntry* e = list.GetFirstFile(); e != nullptr; e = e->pNext) EXPECT_EQ(e->pMark, nullptr);
}

TEST(InputFileListTest, TheLockKeepsTheListStillAndIsReentrant) {
  CInputFileList list;
  list.AddFile("a.ts", 1000, 0);
  std::atomic<bool> added{false};
  list.Lock();
  // The second Lock would hang here if the lock were not reentrant. Locks are counted, so it takes
  // two Unlocks to let another thread in.
  list.Lock();
  list.AddCutPoint(kCutExclude, 500);  // the holder's own calls go through
  std::thread editor([&] {
    list.AddFile("b.ts", 1000, 0);
    added = true;
  });
  // The editor is expected to be held up in AddFile, so the wait must end with the flag still
  // false. A thread that starts late cannot make this check fail.
  EXPECT_FALSE(qmtest::WaitFor([&] { return added.load(); }, 50));
  list.Unlock();
  // One Unlock balances only the inner Lock, so the editor must still be blocked.
  EXPECT_FALSE(qmtest::WaitFor([&] { return added.load(); }, 20));
  list.Unlock();
  // The join must follow the final Unlock, as the editor cannot finish before it. After it the
  // list is read with no other thread active.
  editor.join();
  EXPECT_TRUE(added);
  EXPECT_EQ(list.GetTotalSize(), 2000);
  // The exclusion at 500, added under the lock, also covers the file that the editor appended, so
  // only the first 500 bytes count.
  EXPECT_EQ(list.GetIncludedTotal(), 500);
}

}  // namespace
