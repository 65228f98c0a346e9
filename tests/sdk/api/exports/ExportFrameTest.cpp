// Every exported function of the library: a card index of 16 or more, or an
// index that this process has not opened, gives 0 and writes nothing.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sdk/api/ExportTable.h"
#include "tests/sdk/api/exports/ExportProbe.h"

namespace {

using qm::test::CallWithCardIndex;
using qm::test::PoisonArena;

constexpr uint32_t kNeverOpened = 9;

struct Entry {
  const char* name;
  int (*call)(PoisonArena&, uint32_t);
};

std::vector<Entry> FramedExports() {
  std::vector<Entry> entries;
#define QM_ENTRY(name)                                                          \
  entries.push_back({#name, [](PoisonArena& arena, uint32_t index) {           \
                       return CallWithCardIndex(&Norvane_Qm4400ruzplay_##name, arena, index); \
                     }});
  QM_FOR_EACH_FRAMED_EXPORT(QM_ENTRY)
#undef QM_ENTRY
  return entries;
}

TEST(ExportFrame, EveryFramedExportRefusesABadOrUnopenedIndex) {
  static PoisonArena arena;  // large: kept off the stack
  const std::vector<Entry> entries = FramedExports();
  ASSERT_EQ(entries.size(), 190u);
  for (const Entry& e : entries) {
    for (uint32_t index : {16u, 17u, 0xFFFFFFFFu, kNeverOpened}) {
      EXPECT_EQ(e.call(arena, index), 0) << e.name << " index " << index;
      EXPECT_TRUE(arena.Untouched()) << e.name << " wrote through a pointer for index " << index;
      arena.Repoison();
    }
  }
}

TEST(ExportFrame, CardTableFunctionsRefuseABadIndex) {
  EXPECT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_NO_HARDWARE, 16), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(16), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kNeverOpened), 0);
  uint32_t version = 0;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetSdkVersion(&version), 1);
  EXPECT_EQ(version, 0x40000u);
}

TEST(ExportTable, ListsEveryExportOnce) {
  std::set<std::string> names;
  for (const qm::api::ExportInfo& e : qm::api::kExports) EXPECT_TRUE(names.insert(e.name).second) << e.name;
  EXPECT_EQ(names.size(), 194u);
}

}  // namespace
