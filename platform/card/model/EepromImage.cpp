/*
 * Builds 256-byte EEPROM images in memory and moves them to and from files; the prepared image and
 * the loader both start from the erased image, so bytes they do not set stay 0xFF.
 */
#include "platform/card/model/EepromImage.h"

#include <cstdio>

namespace qmcard::model {

EepromImage ErasedEepromImage() {
  EepromImage image;
  image.fill(0xFF);
  return image;
}

EepromImage PreparedEepromImage(const PreparedEeprom& p) {
  EepromImage image = ErasedEepromImage();
  // Low byte first: 0x00020100 gives 00 01 02 00 at 124..127. The multi-byte values below go high
  // byte first.
  for (int i = 0; i < 4; ++i) image[124 + i] = static_cast<uint8_t>(p.boardVersion >> (8 * i));
  image[240] = static_cast<uint8_t>(p.valueA >> 8);
  image[241] = static_cast<uint8_t>(p.valueA);
  image[242] = 1;
  image[243] = static_cast<uint8_t>(p.valueC >> 8);
  image[244] = static_cast<uint8_t>(p.valueC);
  for (int i = 0; i < 4; ++i) {
    image[245 + i] = static_cast<uint8_t>(p.valueD >> (24 - 8 * i));
    image[249 + i] = static_cast<uint8_t>(p.valueE >> (24 - 8 * i));
  }
  image[56] = p.videoMode;
  image[57] = p.syncSource;
  for (int a = 66; a <= 69; ++a) image[a] = p.colour;
  for (int a = 176; a <= 195; ++a) image[a] = p.colour;
  return image;
}

bool LoadEepromImageFile(const std::string& path, EepromImage* image) {
  if (!image) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  EepromImage buffer = ErasedEepromImage();
  const size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
  // A byte beyond the 256 means the file is too long. A read error also gives EOF, hence the
  // ferror check.
  const bool longer = std::fgetc(f) != EOF;
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (longer || failed) return false;
  (void)got;
  *image = buffer;
  return true;
}

bool SaveEepromImageFile(const std::string& path, const EepromImage& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  // fclose flushes what stdio still buffers, so its failure counts too; it runs first so that a
  // short write still closes the file.
  return std::fclose(f) == 0 && ok;
}

}  // namespace qmcard::model
