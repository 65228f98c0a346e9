// Button pictures of toolbars. A toolbar resource names its buttons by command
// id only; there is no bitmap resource, so the layer draws each picture
// itself: the usual file, edit, print and help symbols for the framework's
// command ids, and a neutral marked square for any other id.
#pragma once

#include <cstdint>
#include <vector>

namespace qmgui {

struct ButtonImage {
  int width = 0;
  int height = 0;
  // width * height words 0xAARRGGBB, top row first; alpha 0 is transparent.
  std::vector<uint32_t> pixels;
};

// The picture of the button for command `id`, `width` x `height` pixels
// (sizes below 8 or above 64 are taken as 8 or 64).
ButtonImage DrawButtonImage(unsigned id, int width, int height);

}  // namespace qmgui
