// The card's pictures as PNG images, for the qm_simcard commands that save
// them (picture, play).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"

namespace qmcard::tool {

// 4:2:2 (Y0 Cb Y1 Cr per pixel pair) to 8-bit RGB, ITU-R BT.601 studio range.
std::vector<uint8_t> ToRgb(const std::vector<uint8_t>& yuy2, uint32_t width, uint32_t height);

// Writes a 720 x 576 4:2:2 card picture as an RGB PNG image; false when the
// file cannot be written (a partly written file is removed).
bool WriteFramePng(const std::string& path, const std::vector<uint8_t>& frame);

// Saves the picture the card displayed last (video playback ring) as a PNG
// image; its record goes to *record. False with the reason in *error when the
// card has shown nothing yet or the file cannot be written.
bool SaveShownPicture(int card, const std::string& path, FrameRecord* record, std::string* error);

}  // namespace qmcard::tool
