/*
 * Builds a full frame of vertical bars in memory, writes it to the card and then asks the owner to
 * take it. The pixel lookup feeds the frame builder, and both drawing functions go through the
 * same write and hand-over sequence.
 */
#include "demo/ColorBars.h"

#include <algorithm>

namespace cgdemo {

namespace {

// Bars white, yellow, cyan, green, magenta, red, blue, black of each set.
constexpr uint32_t kBars[3][kColorBarCount] = {
    {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000},
    {0xFFFFFFFF, 0xFFFFFF40, 0xFF40FFFF, 0xFF40FF40, 0xFFFF40FF, 0xFFFF4040, 0xFF4040FF, 0xFF000000},
    {0xFFFFFFFF, 0xFFC0C000, 0xFF00C0C0, 0xFF00C000, 0xFFC000C0, 0xFFC00000, 0xFF0000C0, 0xFF000000},
};
// 8 bars of 90 columns make 720, so the column division below stays within bars 0 to 7.
static_assert(kColorBarCount * kColorBarColumns == kFrameWidth, "the bars fill a line");

// A value outside the enum gives -1, which ColorBarPixel turns into pixel 0.
int SetRow(ColorBarSet set) {
  switch (set) {
    case ColorBarSet::Bars100_0_100_0: return 0;
    case ColorBarSet::Bars100_0_100_25: return 1;
    case ColorBarSet::Bars100_0_75_0: return 2;
  }
  return -1;
}

}  // namespace

uint32_t ColorBarPixel(ColorBarSet set, int nBar) {
  const int row = SetRow(set);
  if (row < 0 || nBar < 0 || nBar >= kColorBarCount) return 0;
  return kBars[row][nBar];
}

std::vector<uint32_t> BuildColorBarFrame(ColorBarSet set) {
  std::vector<uint32_t> frame(kFramePixels);
  // Columns 0 to 89 give bar 0, column 90 starts bar 1 and column 719 falls in bar 7.
  for (int c = 0; c < kFrameWidth; ++c) frame[c] = ColorBarPixel(set, c / kColorBarColumns);
  for (int r = 1; r < kFrameHeight; ++r)
    std::copy(frame.begin(), frame.begin() + kFrameWidth, frame.begin() + static_cast<size_t>(r) * kFrameWidth);
  return frame;
}

DrawResult DrawColorBars(uint32_t dwCardIndex, ColorBarSet set, DemoTiming& timing) {
  const std::vector<uint32_t> frame = BuildColorBarFrame(set);
  DrawResult result{};
  result.linesTaken = WriteFrameLines(dwCardIndex, frame.data());
  // Runs whatever linesTaken is, so a frame with refused lines is still offered.
  result.handedOver = HandOverWithRetry(dwCardIndex, timing);
  return result;
}

DrawResult DrawColorBarsAtOpen(uint32_t dwCardIndex, DemoTiming& timing) {
  return DrawColorBars(dwCardIndex, kColorBarSetAtOpen, timing);
}

}  // namespace cgdemo
