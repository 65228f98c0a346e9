// ClassifySideBars on blank-macroblock maps built bit by bit: bars of chosen
// macroblock columns at 1920 and 1280, the walks' limits (a bar must begin
// near the picture's edge, be wide enough and rows from 1 on count), the
// centre check and the widths that are never classified.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sdk/tstools/SideBarCuts.h"

namespace {

struct Columns {
  int first, last;  // blank, inclusive
};

// A map of a picture width whose rows 1 to rows - 1 have the given columns
// blank (row 0 keeps every bit); the middle region is blank only when said.
BlankMacroblockMap MapWith(uint32_t width, uint32_t rows, const std::vector<Columns>& blank, bool blankMiddle = false) {
  BlankMacroblockMap map;
  for (uint32_t& w : map.dwWords) w = 0xFFFFFFFFu;
  const bool hd = width == 1920;
  map.dwWords[134] = width;
  map.dwWords[135] = hd ? 1088 : 720;
  map.dwWords[136] = width / 16;
  map.dwWords[137] = rows;
  // The region bits of the scan: left columns by number, right columns shifted (1920: 105-119 as bits 16-30).
  const uint32_t leftEnd = hd ? 14 : 10, rightFirst = hd ? 105 : 70, shift = hd ? 89 : 54;
  for (uint32_t r = 1; r < rows && r < 67; ++r) {
    for (const Columns& c : blank) {
      for (int column = c.first; column <= c.last; ++column) {
        const uint32_t col = static_cast<uint32_t>(column);
        if (col <= leftEnd) map.dwWords[r] &= ~(1u << col);
        else if (col >= rightFirst) map.dwWords[r] &= ~(1u << ((col - shift) % 32));
      }
    }
    if (blankMiddle) map.dwWords[67 + r] = 0;
  }
  return map;
}

int32_t Classify(const BlankMacroblockMap& map, bool centre) {
  int32_t result = -1;
  ClassifySideBars(&result, &map, 7, centre ? 1 : 0);
  return result;
}

struct ClassCase {
  const char* name;
  BlankMacroblockMap map;
  int32_t withoutCentre, withCentre;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class ClassifySideBarsTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassifySideBarsTest, GivesTheClass) {
  const ClassCase& c = GetParam();
  EXPECT_EQ(Classify(c.map, false), c.withoutCentre);
  EXPECT_EQ(Classify(c.map, true), c.withCentre);
}

std::vector<ClassCase> Cases() {
  BlankMacroblockMap black1920 = MapWith(1920, 67, {{0, 119}}, true);
  BlankMacroblockMap black720 = MapWith(720, 36, {}, true);
  for (int r = 0; r < 67; ++r) black720.dwWords[r] = 0;
  BlankMacroblockMap rowZeroOnly = MapWith(1920, 67, {});
  rowZeroOnly.dwWords[0] = 0;  // blank in row 0 alone: row 0 is not looked at
  BlankMacroblockMap setInRowZero = MapWith(1920, 67, {{0, 14}, {105, 119}});
  setInRowZero.dwWords[0] = 0xFFFFFFFFu;
  BlankMacroblockMap noSize = MapWith(1920, 67, {{0, 14}, {105, 119}});
  noSize.dwWords[134] = 0;
  return {
      // 240-pixel bars (1440 inside 1920): left a = 0, b = 11; right c = 108, d = 119.
      {"PillarBox1920", MapWith(1920, 67, {{0, 14}, {105, 119}}), 1, 1},
      // Bars of six columns are too narrow on the left (b - a = 6 < 7); the right one begins past the first six.
      {"NarrowBars1920", MapWith(1920, 67, {{0, 5}, {114, 119}}), 2, 2},
      {"SevenColumnsEachSide", MapWith(1920, 67, {{0, 6}, {108, 114}}), 1, 1},
      {"RightBarSixColumns", MapWith(1920, 67, {{0, 14}, {108, 113}}), 2, 2},
      // A bar may begin at column 4 (b - a = 7) but not at column 5.
      {"LeftBarFromColumn4", MapWith(1920, 67, {{4, 14}, {105, 119}}), 1, 1},
      {"LeftBarFromColumn5", MapWith(1920, 67, {{5, 14}, {105, 119}}), 2, 2},
      // The right bar may begin at column 113 (the sixth of 108 to 119, d - c = 6 < 7 though) ...
      {"RightBarFromColumn113", MapWith(1920, 67, {{0, 14}, {113, 119}}), 2, 2},
      // ... and one from column 112 is wide enough (d - c = 7).
      {"RightBarFromColumn112", MapWith(1920, 67, {{0, 14}, {112, 119}}), 1, 1},
      {"LeftBarOnly", MapWith(1920, 67, {{0, 14}}), 2, 2},
      {"RightBarOnly", MapWith(1920, 67, {{105, 119}}), 2, 2},
      {"NoBars", MapWith(1920, 67, {}), 2, 2},
      {"BlackPicture1920", black1920, 1, 2},
      {"BlankInRowZeroOnly", rowZeroOnly, 2, 2},
      {"RowZeroNotLookedAt", setInRowZero, 1, 1},
      // A row count beyond the map's 67 rows reads the 67 rows.
      {"RowCountBeyondTheMap", MapWith(1920, 200, {{0, 14}, {105, 119}}), 1, 1},
      // 1280: n = 9, bars of at least 4 columns; right columns 70 to 79.
      {"PillarBox1280", MapWith(1280, 44, {{0, 9}, {70, 79}}), 1, 1},
      {"FourColumns1280", MapWith(1280, 44, {{0, 3}, {72, 79}}), 1, 1},
      {"ThreeColumns1280", MapWith(1280, 44, {{0, 2}, {70, 79}}), 2, 2},
      // Other widths are never classified as bars, not even a black picture.
      {"Black720", black720, 2, 2},
      {"NoSequenceHeaderYet", noSize, 2, 2},
  };
}

INSTANTIATE_TEST_SUITE_P(Maps, ClassifySideBarsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

TEST(ClassifySideBars, MissingMapIsClassTwoAndMissingResultIsLeftAlone) {
  int32_t result = -1;
  ClassifySideBars(&result, nullptr, 1, 0);
  EXPECT_EQ(result, 2);
  const BlankMacroblockMap map = MapWith(1920, 67, {{0, 14}, {105, 119}});
  ClassifySideBars(nullptr, &map, 1, 1);  // nothing to store into: no crash
}

}  // namespace
