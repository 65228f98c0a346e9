#pragma once

#include <cstddef>
#include <cstdint>

// One mosaic area of the output picture: lines top..bottom and pixels
// left..right (bottom and right inclusive), pixelated with cells of
// cellWidth x cellHeight. A list holds at most 100 records.
struct MosaicRectangle {
    uint32_t top;
    uint32_t bottom;
    uint32_t left;
    uint32_t right;
    uint32_t cellWidth;
    uint32_t cellHeight;
};
static_assert(sizeof(MosaicRectangle) == 24, "MosaicRectangle is six 32-bit values");
static_assert(offsetof(MosaicRectangle, left) == 8 && offsetof(MosaicRectangle, cellHeight) == 20,
              "MosaicRectangle field order");
