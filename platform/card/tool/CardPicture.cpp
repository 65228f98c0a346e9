/*
 * Turns a 4:2:2 card frame into an RGB PNG file. SaveShownPicture fetches the last displayed frame
 * and hands it to WriteFramePng, which converts it with ToRgb and encodes it through libpng.
 * Failure travels up as false, and SaveShownPicture adds the reason text.
 */
#include "platform/card/tool/CardPicture.h"

#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>

namespace qmcard::tool {
namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

bool WritePng(FILE* f, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // libpng reports errors by longjmp back to here, so an error in any later png_ call lands in
  // this branch and frees both structs.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * width * 3]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// In fixed point with 8 fraction bits: Y 16-235, Cb and Cr 16-240 about 128.
std::vector<uint8_t> ToRgb(const std::vector<uint8_t>& yuy2, uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  // Each 4-byte group yields two pixels that share one Cb and Cr, so yuy2 must hold width x height
  // x 2 bytes.
  for (size_t pair = 0; pair < static_cast<size_t>(width) * height / 2; ++pair) {
    const uint8_t* in = &yuy2[pair * 4];
    const int d = in[1] - 128;
    const int e = in[3] - 128;
    for (int k = 0; k < 2; ++k) {
      const int c = in[k * 2] - 16;
      uint8_t* out = &rgb[(pair * 2 + k) * 3];
      // Adding 128 rounds before the shift. White (Y 235, Cr 128) gives (298 x 219 + 128) >> 8 =
      // 255; with Cr 240 it gives 434, which Clamp cuts to 255.
      out[0] = Clamp((298 * c + 409 * e + 128) >> 8);
      out[1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
      out[2] = Clamp((298 * c + 516 * d + 128) >> 8);
    }
  }
  return rgb;
}

// Written aside and renamed into place, so that a reader of the folder finds
// a whole picture or none.
bool WriteFramePng(const std::string& path, const std::vector<uint8_t>& frame) {
  if (frame.size() < kVideoFrameBytes) return false;
  const std::vector<uint8_t> rgb = ToRgb(frame, kVideoFrameWidth, kVideoFrameHeight);
  const std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = WritePng(f, rgb, kVideoFrameWidth, kVideoFrameHeight);
  // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    return false;
  }
  return true;
}

bool SaveShownPicture(int card, const std::string& path, FrameRecord* record, std::string* error) {
  std::vector<uint8_t> frame(kVideoFrameBytes);
  // The record is fetched before the file is written, so *record can be filled even when the write
  // then fails.
  if (!ShownFrame(card, FrameRing::kVideoPlayback, 0, record, &frame)) {
    *error = "card " + std::to_string(card) + " has not displayed a picture yet";
    return false;
  }
  if (!WriteFramePng(path, frame)) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace qmcard::tool
