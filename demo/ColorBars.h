// The colour-bar dialog's pixel work: three sets of eight vertical bars of
// 90 columns each, written to the card line by line and handed over.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/OverlayFrame.h"

namespace cgdemo {

// The sets, numbered as the dialog's radio buttons.
enum class ColorBarSet : int {
  Bars100_0_100_0 = 1029,
  Bars100_0_100_25 = 1030,
  Bars100_0_75_0 = 1031,
};

constexpr int kColorBarCount = 8;
constexpr int kColorBarColumns = 90;
// The set the dialog checks and draws when it opens.
constexpr ColorBarSet kColorBarSetAtOpen = ColorBarSet::Bars100_0_75_0;

// Pixel 0xAARRGGBB of bar 0 (white) to 7 (black) of a set; 0 for a bar
// outside 0..7.
uint32_t ColorBarPixel(ColorBarSet set, int nBar);

// A 720 x 576 frame of the set's bars, every line alike.
std::vector<uint32_t> BuildColorBarFrame(ColorBarSet set);

struct DrawResult {
  int linesTaken;   // lines the card accepted
  bool handedOver;  // false: the owner did not take the frame (see HandOverFailedText)
};

// Writes the set's frame with 576 CgSetRectangle calls (refused lines
// skipped) and hands it over with retry.
DrawResult DrawColorBars(uint32_t dwCardIndex, ColorBarSet set, DemoTiming& timing = SystemTiming());

// The dialog's opening: draws the set it checks (kColorBarSetAtOpen).
DrawResult DrawColorBarsAtOpen(uint32_t dwCardIndex, DemoTiming& timing = SystemTiming());

}  // namespace cgdemo
