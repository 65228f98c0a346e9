// EEPROM images for the simulated card: the erased device, a prepared card
// (board version, production information, stored settings) and image files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qmcard::model {

using EepromImage = std::array<uint8_t, 256>;

// Every byte 0xFF.
EepromImage ErasedEepromImage();

struct PreparedEeprom {
  uint32_t boardVersion = 0x00020100;  // bytes 124..127, least significant first
  uint16_t valueA = 0x4400;            // 240..241, most significant first
  uint16_t valueC = 0x0001;            // 243..244
  uint32_t valueD = 0x20260001;        // 245..248 (serial number, high part)
  uint32_t valueE = 0x00001234;        // 249..252 (serial number, low part)
  uint8_t videoMode = 1;               // 56: PAL
  uint8_t syncSource = 128;            // 57: internal
  uint8_t colour = 128;                // brightness, contrast, saturation, hue of every input
};

// A card that left production: the values above at their addresses, the
// production information marked valid (242 = 1), the user area 0xFF.
EepromImage PreparedEepromImage(const PreparedEeprom& p = PreparedEeprom{});

// Reads an image file of at most 256 bytes (a shorter file leaves 0xFF
// after its end). False when the file cannot be read or is longer.
bool LoadEepromImageFile(const std::string& path, EepromImage* image);
bool SaveEepromImageFile(const std::string& path, const EepromImage& image);

}  // namespace qmcard::model
