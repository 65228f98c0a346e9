// TGA pictures for the end-to-end tests, written at test time: 32-bit
// uncompressed true-colour files with the first stored line on top.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cgdemo_e2e {

struct TgaPicture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, top line first
};

inline bool WriteTga(const std::string& path, const TgaPicture& picture) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  uint8_t header[18] = {0};
  header[2] = 2;  // uncompressed true colour
  header[12] = static_cast<uint8_t>(picture.width & 0xFF);
  header[13] = static_cast<uint8_t>(picture.width >> 8);
  header[14] = static_cast<uint8_t>(picture.height & 0xFF);
  header[15] = static_cast<uint8_t>(picture.height >> 8);
  header[16] = 32;
  header[17] = 0x28;  // top line first, 8 alpha bits
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
  for (uint32_t p : picture.pixels) {
    const uint8_t bgra[4] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
                             static_cast<uint8_t>(p >> 24)};
    ok = ok && fwrite(bgra, 1, 4, f) == 4;
  }
  return fclose(f) == 0 && ok;
}

// A small opaque picture of squares, no pixel black (black would be left
// transparent by the reader).
inline TgaPicture Checkerboard(int width, int height) {
  TgaPicture p{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.pixels[static_cast<size_t>(y) * width + x] =
          ((x / 24 + y / 24) & 1) ? 0xFFE0A020u : static_cast<uint32_t>(0xFF2040C0u + ((x & 15) << 16));
  return p;
}

// A full-frame opaque picture whose every line is told apart from every
// other by ten blocks of 72 columns, bright or dim after the bits of the line
// number, so that where a line of it landed can be read off the card's
// output.
inline TgaPicture NumberedLines(int width, int height) {
  TgaPicture p{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int bit = (x / 72) % 10;
      const bool on = (y >> bit) & 1;
      const uint32_t g = on ? 0xE0u : 0x30u;
      const uint32_t r = 0x40u + static_cast<uint32_t>(bit) * 0x10u;
      p.pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | (r << 16) | (g << 8) | 0x50u;
    }
  return p;
}

}  // namespace cgdemo_e2e
