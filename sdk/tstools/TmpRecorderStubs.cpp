// TEMPORARY branch-local stand-ins until the table and parser branches are merged; removed before finishing.
#include <cstring>

#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/VideoHeaderParser.h"

ProgramEntry* FindProgramEntry(ProgramEntryTable* t, int32_t pid) {
  for (int i = 0; i < t->nCount; ++i)
    if (static_cast<int32_t>(t->entries[i].dwPid) == pid) return &t->entries[i];
  return nullptr;
}
bool ParseVideoHeaders(const uint8_t* d, int n, int, VideoSequenceInfo* s, ThumbnailImage*) {
  if (s) memset(s, 0, sizeof *s);
  for (int i = 0; i + 7 < n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB3) {
      if (s) { s->dwMarker = 0x1B3; s->nFrameRateCode = d[i + 7] & 15; }
      break;
    }
  return false;
}
