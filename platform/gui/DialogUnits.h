// Dialog units and the fonts of dialog templates.
//
// A dialog template gives positions and sizes in dialog units: a horizontal
// unit is a quarter of the dialog font's average character width, a vertical
// unit an eighth of its character height (the font's "base units"). The
// template names a Windows font face and point size; the font table maps it to
// a font installed here.
#pragma once

#include <string>

namespace qmgui {

// An installed font standing in for a template font.
struct DialogFont {
  std::string face;  // installed family name (fontconfig)
  int pointSize = 0;
};

// The installed font for a template font. Faces are matched without regard to
// case; the face may be given as UTF-8 or as code page 936 bytes. An unknown
// face keeps its point size (or 8 when not above zero) with the table's
// CJK-capable fallback face.
DialogFont MapDialogFont(const std::string& templateFace, int templatePointSize);

// The base units of a dialog font: x the average character width (as Windows
// measures it: the width of "A".."Z" "a".."z" over 26, halved with rounding),
// y the character height.
struct BaseUnits {
  int x = 0;
  int y = 0;
};
// The average character width from the pixel width of the 52 letters.
int AverageCharWidthFromLetters(int widthOf52Letters);

// Rounds a * b / c to the nearest integer, halves away from zero; 0 for c == 0.
int MulDivRound(int a, int b, int c);

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// Converts a rectangle in dialog units to pixels: each of x, y, width and
// height on its own (x and width by base x / 4, y and height by base y / 8).
PixelRect DialogUnitsToPixels(int x, int y, int width, int height, const BaseUnits& units);

}  // namespace qmgui
