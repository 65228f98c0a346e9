// TEMPORARY branch-local stand-ins until the table and parser branches are merged; removed before finishing.
#include <cstring>

#include "sdk/tstools/ProgramEntry.h"

ProgramEntry* FindProgramEntry(ProgramEntryTable* t, int32_t pid) {
  for (int i = 0; i < t->nCount; ++i)
    if (static_cast<int32_t>(t->entries[i].dwPid) == pid) return &t->entries[i];
  return nullptr;
}
