// Hands a section to the parser of its table, as the analysis thread does,
// with the records the engine keeps. A PMT record takes the section's
// program number and PID first, an EIT record the section's service id, so
// that the parsers get past their record checks and read the whole section.
#pragma once

#include <cstdint>
#include <cstring>

#include "sdk/ts/PsiSectionFilter.h"

namespace filtertest {

struct TableRecords {
  PatTable pat;
  PmtTable pmt;
  SdtTable sdt;
  NitTable nit;
  CatTable cat;
  EitTable eit;
};

inline void ResetRecords(TableRecords& r) {
  std::memset(&r.pat, 0xFF, sizeof(r.pat));
  std::memset(&r.pmt, 0xFF, sizeof(r.pmt));
  std::memset(&r.sdt, 0xFF, sizeof(r.sdt));
  std::memset(&r.nit, 0, sizeof(r.nit));
  std::memset(&r.cat, 0xFF, sizeof(r.cat));
  std::memset(&r.eit, 0, sizeof(r.eit));
  r.pat.nCount = 0;
  r.sdt.nCount = 0;
  r.cat.nCount = 0;
  r.pmt.nCaCount = 0;
  r.pmt.nStreamCount = 0;
}

// The parser's result, or 2 for a table that has no parser.
inline int ParseByTableId(CPsiSectionFilter& f, TableRecords& r, const uint8_t* section, uint16_t pid) {
  const uint8_t table = section[0];
  const uint16_t extension = static_cast<uint16_t>(section[3] << 8 | section[4]);
  switch (table) {
    case 0x00:
      return f.ParsePat(&r.pat, section);
    case 0x01:
      return f.ParseCat(&r.cat, section);
    case 0x02:
      r.pmt.wPmtPid = pid;
      r.pmt.wProgramNumber = extension;
      return f.ParsePmt(&r.pmt, section);
    case 0x40:
    case 0x41:
      return f.ParseNit(&r.nit, section);
    case 0x42:
    case 0x46:
      return f.ParseSdt(&r.sdt, section);
    default:
      if (table >= 0x4E && table <= 0x5F) {
        r.eit.wServiceId = extension;
        return f.ParseEit(&r.eit, section);
      }
      return 2;
  }
}

}  // namespace filtertest
