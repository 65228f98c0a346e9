// Out of memory in the section lists and the table builds: the program
// replaces the allocation functions so that a chosen non-throwing
// allocation fails. Each failure must leave the list as it was (or empty)
// and the record untouched, and leak nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/sdk/ts/common/PsiSections.h"

namespace {

// The count of non-throwing allocations still to succeed; -1 none fails.
int g_nothrowLeft = -1;

void* Allocate(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }

void* AllocateNothrow(std::size_t n) {
  if (g_nothrowLeft == 0) return nullptr;
  if (g_nothrowLeft > 0) --g_nothrowLeft;
  return Allocate(n);
}

void* AllocateOrThrow(std::size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// Every form goes through malloc and free, so allocations and releases match
// whichever form a library uses.
void* operator new(std::size_t n) { return AllocateOrThrow(n); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateNothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateNothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Section = std::vector<uint8_t>;

Section PatSection(uint8_t number, uint8_t last, uint8_t version) {
  Section s = psitest::SectionHeader(0x00, 1, version, number, last);
  s.insert(s.end(), {0x00, static_cast<uint8_t>(number + 1), 0xE1, 0x00});
  return psitest::FinishSection(s);
}

std::vector<int> Numbers(const SDTSECTION* head) {
  std::vector<int> out;
  for (; head != nullptr; head = head->pNext) out.push_back(head->pSection[6] * 100 + ((head->pSection[5] >> 1) & 0x1F));
  return out;
}

class ListMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_nothrowLeft = -1;
    filter->FreeSectionList(head);
  }
  std::unique_ptr<CPsiSectionFilter> filter = std::make_unique<CPsiSectionFilter>();
  SDTSECTION* head = nullptr;
};

TEST_F(ListMemoryTest, NewListFailures) {
  const Section s = PatSection(0, 0, 1);
  g_nothrowLeft = 0;  // the node
  EXPECT_EQ(filter->NewSectionList(&head, s.data()), -3);
  EXPECT_EQ(head, nullptr);
  g_nothrowLeft = 1;  // the copy
  EXPECT_EQ(filter->NewSectionList(&head, s.data()), -4);
  EXPECT_EQ(head, nullptr);
}

struct InsertFailure {
  const char* name;
  uint8_t number;
  uint8_t last;
  uint8_t version;
  int failAfter;
  int expected;
};

class InsertFailures : public ListMemoryTest, public ::testing::WithParamInterface<InsertFailure> {};

// A list of sections 0 and 2 of three; each insertion path fails on its
// node or on its copy and leaves the two sections in place.
TEST_P(InsertFailures, ListUnchanged) {
  const InsertFailure& c = GetParam();
  const Section s0 = PatSection(0, 2, 1), s2 = PatSection(2, 2, 1);
  ASSERT_EQ(filter->InsertSection(&head, s0.data()), 1);
  ASSERT_EQ(filter->InsertSection(&head, s2.data()), 1);
  const std::vector<int> before = Numbers(head);
  const Section s = PatSection(c.number, c.last, c.version);
  g_nothrowLeft = c.failAfter;
  EXPECT_EQ(filter->InsertSection(&head, s.data()), c.expected);
  g_nothrowLeft = -1;
  EXPECT_EQ(Numbers(head), before);
}

INSTANTIATE_TEST_SUITE_P(Lists, InsertFailures,
                         ::testing::Values(InsertFailure{"MiddleNode", 1, 2, 1, 0, -6},
                                           InsertFailure{"MiddleCopy", 1, 2, 1, 1, -7},
                                           InsertFailure{"AppendNode", 3, 2, 1, 0, -6},
                                           InsertFailure{"AppendCopy", 3, 2, 1, 1, -7},
                                           InsertFailure{"NewVersionNode", 0, 2, 2, 0, -6},
                                           InsertFailure{"NewVersionCopy", 0, 2, 2, 1, -7}),
                         [](const ::testing::TestParamInfo<InsertFailure>& info) { return info.param.name; });

TEST_F(ListMemoryTest, InsertIntoEmptyListFailures) {
  const Section s = PatSection(0, 0, 1);
  g_nothrowLeft = 0;
  EXPECT_EQ(filter->InsertSection(&head, s.data()), -6);
  g_nothrowLeft = 1;
  EXPECT_EQ(filter->InsertSection(&head, s.data()), -7);
  EXPECT_EQ(head, nullptr);
}

// The parsers report a list that could not take the section, or a build
// without its scratch record, as -1 and leave the record alone.
TEST(TableMemory, ParsersLeaveTheRecord) {
  auto filter = std::make_unique<CPsiSectionFilter>();
  PatTable pat;
  std::memset(&pat, 0x11, sizeof pat);
  const PatTable patBefore = pat;
  const Section s = PatSection(0, 0, 1);
  g_nothrowLeft = 0;
  EXPECT_EQ(filter->ParsePat(&pat, s.data()), -1);
  g_nothrowLeft = -1;
  EXPECT_EQ(0, std::memcmp(&pat, &patBefore, sizeof pat));
  EXPECT_EQ(filter->m_pPatList, nullptr);

  Section nit = psitest::SectionHeader(0x40, 1, 0, 0, 0);
  nit.insert(nit.end(), {0xF0, 0x00, 0xF0, 0x00});
  nit = psitest::FinishSection(nit);
  auto record = std::make_unique<NitTable>();
  std::memset(record.get(), 0x22, sizeof *record);
  g_nothrowLeft = 2;  // node and copy; the build's record fails
  EXPECT_EQ(filter->ParseNit(record.get(), nit.data()), -1);
  g_nothrowLeft = -1;
  EXPECT_EQ(record->wNetworkId, 0x2222);
  EXPECT_EQ(record->transportStreams[127].reserved[3], 0x22);
}

}  // namespace
