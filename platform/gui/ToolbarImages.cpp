/*
 * Draws small toolbar symbols from code. DrawButtonImage picks a drawing routine by command id,
 * lets it paint on a fixed 18 x 18 Canvas, and samples that grid into an image of the asked size.
 * Shapes are painted in order, later ones over earlier ones, and cells left untouched stay 0,
 * which is transparent.
 */
#include "platform/gui/ToolbarImages.h"

#include <algorithm>
#include <cstdlib>

namespace qmgui {
namespace {

// The pictures are drawn on an 18 x 18 grid and scaled to the asked size.
constexpr int kGrid = 18;

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kGrey = 0xFF808080u;
constexpr uint32_t kLight = 0xFFC0C0C0u;
constexpr uint32_t kYellow = 0xFFFFD040u;
constexpr uint32_t kDarkYellow = 0xFFA08000u;
constexpr uint32_t kBlue = 0xFF0040C0u;
constexpr uint32_t kNavy = 0xFF000080u;
constexpr uint32_t kBrown = 0xFF906030u;

class Canvas {
 public:
  Canvas() : m_pixels(kGrid * kGrid, 0u) {}
  // The shapes all paint through here, so parts that fall outside the grid are clipped instead of
  // writing past the vector.
  void Dot(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < kGrid && y < kGrid) m_pixels[y * kGrid + x] = c;
  }
  void Fill(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Dot(x, y, c);
  }
  void Frame(int x0, int y0, int x1, int y1, uint32_t c) {
    Line(x0, y0, x1, y0, c);
    Line(x0, y1, x1, y1, c);
    Line(x0, y0, x0, y1, c);
    Line(x1, y0, x1, y1, c);
  }
  // The edge goes on after the fill because both cover the outermost cells.
  void Box(int x0, int y0, int x1, int y1, uint32_t fill, uint32_t edge) {
    Fill(x0, y0, x1, y1, fill);
    Frame(x0, y0, x1, y1, edge);
  }
  // Bresenham's line with both end points included; err tracks the distance from the ideal line
  // and decides whether x, y or both advance. From (11,3) to (15,1), dx is 4, dy is -2 and err
  // starts at 2, giving (11,3), (12,2), (13,2), (14,1), (15,1).
  void Line(int x0, int y0, int x1, int y1, uint32_t c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      Dot(x0, y0, c);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  void Ring(int cx, int cy, int r, uint32_t c) {
    for (int y = -r - 1; y <= r + 1; ++y)
      for (int x = -r - 1; x <= r + 1; ++x) {
        const int d = x * x + y * y;
        // Keeps cells within about half a cell of the radius without a square root. For r = 2 the
        // range is 2 to 6: offset (1,1) gives 2 and is drawn, (2,2) gives 8 and is not.
        if (d >= r * r - r && d <= r * r + r) Dot(cx + x, cy + y, c);
      }
  }
  // A page with a folded corner.
  void Page(int x0, int y0, int x1, int y1) {
    Box(x0, y0, x1, y1, kWhite, kBlack);
    Line(x1 - 3, y0, x1, y0 + 3, kBlack);
    // Colour 0 makes the cells outside the fold transparent again, also where an earlier shape had
    // painted them.
    Fill(x1 - 2, y0, x1, y0, 0u);
    Dot(x1, y0 + 1, 0u);
    // Text lines on every second row, clear of the border: Page(1, 1, 9, 12) gets rows 4, 6, 8 and
    // 10, from x = 3 to 6.
    for (int y = y0 + 3; y < y1 - 1; y += 2) Line(x0 + 2, y, x1 - 3, y, kGrey);
  }
  const std::vector<uint32_t>& Pixels() const { return m_pixels; }

 private:
  std::vector<uint32_t> m_pixels;
};

void DrawOpen(Canvas& c) {
  c.Box(1, 5, 12, 15, kYellow, kDarkYellow);  // folder body
  c.Fill(2, 4, 6, 4, kDarkYellow);              // tab
  // The opened flap, leaning to the right.
  for (int y = 8; y <= 15; ++y) c.Line(4 + (15 - y) / 2, y, 15 - (15 - y) / 3, y, kYellow);
  // The outline follows the yellow flap rows, which would otherwise cover it.
  c.Line(4, 15, 15, 15, kBlack);
  c.Line(7, 8, 15, 8, kBlack);
  c.Line(7, 8, 4, 15, kBlack);
  c.Line(15, 8, 15, 15, kBlack);
  // Arrow coming out of the folder.
  c.Line(11, 3, 15, 1, kBlue);
  c.Line(15, 1, 16, 5, kBlue);
}

void DrawCut(Canvas& c) {
  c.Line(6, 1, 10, 10, kBlack);
  c.Line(11, 1, 7, 10, kBlack);
  c.Ring(5, 13, 2, kNavy);
  c.Ring(12, 13, 2, kNavy);
  c.Line(7, 10, 6, 11, kNavy);
  c.Line(10, 10, 11, 11, kNavy);
}

void DrawCopy(Canvas& c) {
  c.Page(1, 1, 9, 12);
  // Drawn second so that it lies over the first page.
  c.Page(7, 5, 16, 16);
}

void DrawPaste(Canvas& c) {
  c.Box(1, 3, 11, 16, kBrown, kBlack);   // board
  c.Box(4, 1, 8, 4, kLight, kBlack);     // clip
  c.Page(7, 7, 16, 16);
}

void DrawPrint(Canvas& c) {
  c.Page(4, 1, 13, 8);
  c.Box(1, 8, 16, 14, kLight, kBlack);  // printer body
  c.Fill(3, 10, 4, 10, 0xFF00C000u);    // lamp
  // Comes last, as it overlaps the lower edge of the printer body.
  c.Box(4, 12, 13, 16, kWhite, kBlack);  // paper coming out
}

void DrawAbout(Canvas& c) {
  c.Ring(8, 8, 7, kNavy);
  // A question mark.
  c.Line(6, 5, 7, 4, kBlue);
  c.Line(7, 4, 10, 4, kBlue);
  c.Line(10, 4, 11, 5, kBlue);
  c.Line(11, 5, 11, 6, kBlue);
  c.Line(11, 6, 9, 8, kBlue);
  c.Line(9, 8, 9, 10, kBlue);
  c.Fill(8, 12, 9, 13, kBlue);
}

// Any other command: a square marked with the id's low bits, so that two
// unknown buttons side by side still look different.
void DrawOther(Canvas& c, unsigned id) {
  c.Box(2, 2, 15, 15, kLight, kGrey);
  for (int bit = 0; bit < 8; ++bit) {
    if (!((id >> bit) & 1u)) continue;
    // Bits 0 to 3 fill the upper row and bits 4 to 7 the lower one. Id 5 sets bits 0 and 2, so
    // marks appear at x = 4 and x = 10 in the upper row; ids that differ by a multiple of 256 look
    // alike.
    const int x = 4 + (bit % 4) * 3, y = bit < 4 ? 5 : 10;
    c.Fill(x, y, x + 1, y + 2, kNavy);
  }
}

}  // namespace

ButtonImage DrawButtonImage(unsigned id, int width, int height) {
  // Clamping first also keeps the divisions by width and height below from ever dividing by zero.
  width = std::clamp(width, 8, 64);
  height = std::clamp(height, 8, 64);
  Canvas c;
  switch (id) {
    case 57601: DrawOpen(c); break;   // file open
    case 57635: DrawCut(c); break;    // edit cut
    case 57634: DrawCopy(c); break;   // edit copy
    case 57637: DrawPaste(c); break;  // edit paste
    case 57607: DrawPrint(c); break;  // file print
    case 57664: DrawAbout(c); break;  // application about
    default: DrawOther(c, id); break;
  }
  ButtonImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height);
  // Nearest-cell scaling: at width 36, x = 0 and 1 both read column 0 and x = 35 reads column 17.
  // The row is divided down to a whole number before it is multiplied by kGrid, so the index stays
  // at the start of a grid row.
  const std::vector<uint32_t>& grid = c.Pixels();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.pixels[static_cast<size_t>(y) * width + x] = grid[(y * kGrid / height) * kGrid + x * kGrid / width];
  return image;
}

}  // namespace qmgui
