/*
 * Checks the arithmetic that turns dialog templates into pixels, using tables of fixed inputs and
 * expected results. The stages run from the template's font to an installed one, from measured
 * letter widths to an average character width, and from dialog units to a pixel rectangle by
 * rounded multiply and divide. The cases share no state and need no display calls of their own, so
 * they can run in any order.
 */
#include "platform/gui/DialogUnits.h"

#include <gtest/gtest.h>

namespace {

struct FontCase {
  const char* face;
  int points;
  const char* installed;
  int installedPoints;
};

TEST(DialogFontTable, MapsTemplateFontsToInstalledOnes) {
  const FontCase cases[] = {
      {"System", 10, "DejaVu Sans", 10},
      {"MS Sans Serif", 8, "DejaVu Sans", 8},
      {"MS Shell Dlg", 8, "DejaVu Sans", 8},
      {"ms shell dlg", 8, "DejaVu Sans", 8},        // case does not matter
      {"\xE5\xAE\x8B\xE4\xBD\x93", 12, "WenQuanYi Zen Hei", 12},  // UTF-8
      {"\xCB\xCE\xCC\xE5", 12, "WenQuanYi Zen Hei", 12},          // code page 936
      {"Unknown Face", 9, "WenQuanYi Zen Hei", 9},  // a CJK-capable fallback
      {"", 0, "WenQuanYi Zen Hei", 8},
  };
  // The requested size comes back unchanged in these cases except the last, where 0 points with an
  // empty face becomes 8.
  for (const FontCase& c : cases) {
    const qmgui::DialogFont font = qmgui::MapDialogFont(c.face, c.points);
    EXPECT_EQ(font.face, c.installed) << c.face;
    EXPECT_EQ(font.pointSize, c.installedPoints) << c.face;
  }
}

TEST(DialogUnits, AverageWidthRoundsHalfOfTheLetterWidthOver26) {
  // 422 / 26 = 16 -> 8.5 -> 8 (Windows' (w / 26 + 1) / 2); 450 / 26 = 17 -> 9.
  EXPECT_EQ(qmgui::AverageCharWidthFromLetters(422), 8);
  EXPECT_EQ(qmgui::AverageCharWidthFromLetters(450), 9);
  // 343 / 26 = 13, and (13 + 1) / 2 = 7.
  EXPECT_EQ(qmgui::AverageCharWidthFromLetters(343), 7);
  EXPECT_EQ(qmgui::AverageCharWidthFromLetters(0), 0);
  EXPECT_EQ(qmgui::AverageCharWidthFromLetters(-5), 0);
}

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero) {
  struct Case { int a, b, c, expected; } cases[] = {
      {7, 6, 4, 11},   // 10.5 -> 11
      {5, 6, 4, 8},    // 7.5 -> 8
      {3, 13, 8, 5},   // 4.875 -> 5
      {1, 13, 8, 2},   // 1.625 -> 2
      {-7, 6, 4, -11}, // -10.5 -> -11
      {7, 6, -4, -11},
      {5, 0, 4, 0},
      {5, 6, 0, 0},    // no division by zero
      {2000000000, 2, 4, 1000000000},  // no overflow in the product
  };
  for (const Case& c : cases) EXPECT_EQ(qmgui::MulDivRound(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(DialogUnits, ConvertsEachCoordinateByItsBaseUnit) {
  // 6 x 13 base units: x by 6/4, y by 13/8, each value rounded on its own.
  const qmgui::PixelRect r = qmgui::DialogUnitsToPixels(89, 21, 66, 12, {6, 13});
  EXPECT_EQ(r.x, 134);      // 133.5
  EXPECT_EQ(r.y, 34);       // 34.125
  EXPECT_EQ(r.width, 99);
  EXPECT_EQ(r.height, 20);  // 19.5
  // With 8 x 16 base units both factors are exactly 2, so nothing is rounded: 26 * 8 / 4 = 52 and
  // 40 * 16 / 8 = 80.
  const qmgui::PixelRect s = qmgui::DialogUnitsToPixels(26, 40, 50, 14, {8, 16});
  EXPECT_EQ(s.x, 52);
  EXPECT_EQ(s.y, 80);
  EXPECT_EQ(s.width, 100);
  EXPECT_EQ(s.height, 28);
}

}  // namespace
