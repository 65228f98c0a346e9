#include "platform/gui/DialogUnits.h"

#include <cctype>
#include <cstdint>

namespace qmgui {
namespace {

struct FontEntry {
  const char* templateFace;     // lower case, UTF-8
  const char* templateFaceGbk;  // the same name in code page 936, or nullptr
  int templatePointSize;        // 0: any size
  const char* installedFace;
  int installedPointSize;       // 0: the template's size
};

// The CJK-capable face: the template texts are Chinese and Latin mixed.
constexpr const char* kCjkFace = "WenQuanYi Zen Hei";

// "System" is the bitmap font of old dialogs (8 x 16 base units at 96 dpi),
// "MS Sans Serif" / "MS Shell Dlg" at 8 points give 6 x 13. DejaVu Sans at the
// same point size comes closest in width; Chinese characters fall back to the
// CJK face. "宋体" (SimSun) maps to the CJK face itself.
constexpr FontEntry kFonts[] = {
    {"system", nullptr, 0, "DejaVu Sans", 0},
    {"ms sans serif", nullptr, 0, "DejaVu Sans", 0},
    {"ms shell dlg", nullptr, 0, "DejaVu Sans", 0},
    {"ms shell dlg 2", nullptr, 0, "DejaVu Sans", 0},
    {"\xE5\xAE\x8B\xE4\xBD\x93", "\xCB\xCE\xCC\xE5", 0, kCjkFace, 0},  // 宋体
    {"simsun", nullptr, 0, kCjkFace, 0},
};

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

DialogFont MapDialogFont(const std::string& templateFace, int templatePointSize) {
  const int size = templatePointSize > 0 ? templatePointSize : 8;
  const std::string face = Lower(templateFace);
  for (const FontEntry& entry : kFonts) {
    const bool nameMatches = face == entry.templateFace || (entry.templateFaceGbk && face == entry.templateFaceGbk);
    if (!nameMatches) continue;
    if (entry.templatePointSize != 0 && entry.templatePointSize != size) continue;
    return DialogFont{entry.installedFace, entry.installedPointSize ? entry.installedPointSize : size};
  }
  return DialogFont{kCjkFace, size};
}

int AverageCharWidthFromLetters(int widthOf52Letters) {
  if (widthOf52Letters <= 0) return 0;
  return (widthOf52Letters / 26 + 1) / 2;
}

int MulDivRound(int a, int b, int c) {
  if (c == 0) return 0;
  const int64_t product = static_cast<int64_t>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const int64_t magnitude = product < 0 ? -product : product;
  const int64_t divisor = c < 0 ? -static_cast<int64_t>(c) : c;
  const int64_t rounded = (magnitude + divisor / 2) / divisor;
  return static_cast<int>(negative ? -rounded : rounded);
}

PixelRect DialogUnitsToPixels(int x, int y, int width, int height, const BaseUnits& units) {
  return PixelRect{MulDivRound(x, units.x, 4), MulDivRound(y, units.y, 8), MulDivRound(width, units.x, 4),
                   MulDivRound(height, units.y, 8)};
}

}  // namespace qmgui
