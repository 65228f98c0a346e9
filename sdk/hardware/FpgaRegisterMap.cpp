/*
 * Computes register and command values for the card's FPGA and byte addresses for its EEPROM, from
 * arguments and constants alone. No function keeps state, so they can be called in any order.
 * Callers pass in a status or register word they have read and get back a count, a merged word or
 * a command to write. The second half finds EEPROM addresses and converts integers to and from
 * bytes.
 */
#include "sdk/hardware/FpgaRegisterMap.h"

namespace FpgaRegisterMap {

uint32_t StatusWriteIndex(uint32_t status) {
  const uint32_t i = status & 0xFF;
  return i > 7 ? 7 : i;
}

uint32_t StatusReadIndex(uint32_t status) {
  const uint32_t i = (status >> 8) & 0xFF;
  return i > 7 ? 7 : i;
}

uint32_t CaptureCount(uint32_t status) {
  // The flags come first because equal indexes occur both when the ring is full and when it is
  // empty.
  if (status & kStatusFull) return 8;
  if (status & kStatusEmpty) return 0;
  // The mask handles wrap-around: write index 1 and read index 6 give (1 - 6) & 7 = 3.
  return (StatusWriteIndex(status) - StatusReadIndex(status)) & 7;
}

uint32_t PlaybackCount(uint32_t status) {
  if (status & kStatusFull) return 0;
  if (status & kStatusEmpty) return 8;
  return (StatusReadIndex(status) - StatusWriteIndex(status)) & 7;
}

uint64_t CardCountToTime(uint64_t count) { return count * 100; }

uint64_t TimeToCardCount(int64_t time) { return static_cast<uint64_t>(time / 100); }

uint32_t FieldMask(uint32_t width) {
  uint32_t mask = 0;
  // Building the mask bit by bit avoids a shift by 32, which C++ leaves undefined.
  for (uint32_t i = 0; i < width && i < 32; ++i) mask = (mask << 1) | 1u;
  return mask;
}

uint32_t MergeField(uint32_t old, uint32_t value, uint32_t shift, uint32_t width) {
  const uint32_t mask = FieldMask(width);
  const uint32_t s = shift % 32;
  // With old 0xFF, value 2, shift 4 and width 2, the mask is 3 and the result 0xCF | 0x20 = 0xEF.
  return (old & ~(mask << s)) | ((value & mask) << s);
}

uint32_t IicStartCommand(uint32_t address, uint32_t direction) {
  // Address 0xA0 with direction 1 gives byte 0xA1 and command 0xA191.
  const uint32_t byte = (address & 0xFE) | (direction & 1);
  return 0x91u + (byte << 8);
}

uint32_t IicWriteIndexCommand(uint32_t byte) { return 0x11u + ((byte & 0xFF) << 8); }

uint32_t IicWriteLastCommand(uint32_t byte) { return 0x51u + ((byte & 0xFF) << 8); }

uint8_t IicReceivedByte(uint32_t readBack) { return static_cast<uint8_t>(readBack >> 16); }

void BlockBasesFor(FpgaLayer layer, uint32_t vendorId, uint32_t deviceId, uint32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = kDefaultBlockBase[i];
  bool swap = false;
  switch (layer) {
    case FpgaLayer::kGeneric:
      break;
    case FpgaLayer::kIoCard:
      swap = vendorId == kVendorId && deviceId == 0x2000;
      break;
    case FpgaLayer::kAsiIoCard:
      swap = vendorId == kVendorId && deviceId == 0x4322;
      break;
  }
  if (swap) {
    out[0] = 144;
    out[1] = 16;
  }
}

uint32_t AsiControlLow(uint32_t a, uint32_t b) { return ((b & 0xFF) << 8) | (a & 0xFF); }

uint32_t AsiControlHigh(uint32_t old, uint32_t value) { return (old & 0xFFFF) | ((value & 0xFFFF) << 16); }

uint32_t AsiPacketFormat(uint32_t version, uint32_t status364) {
  return version > kAsiNewFormatVersion ? status364 >> 16 : status364;
}

}  // namespace FpgaRegisterMap

namespace NvRamMap {

int ColourAddress(Colour colour, uint32_t input) {
  if (input > 3) return -1;
  const int c = static_cast<int>(colour);
  if (input == 0) return 66 + c;
  // Input 2 with kHue gives 176 + 4 + 3 = 183.
  return 176 + 4 * static_cast<int>(input - 1) + c;
}

int SubSaturationAddress(uint32_t input) { return input > 3 ? -1 : kSubSaturation + static_cast<int>(input); }

bool UserAreaRangeOk(uint32_t address, uint32_t count) {
  // The address test must precede the subtraction, which would otherwise wrap. Address 40 allows
  // counts 1 to 8.
  return address < kUserAreaBytes && count >= 1 && count <= kUserAreaBytes - address;
}

void PutBigEndian(uint32_t value, int bytes, uint8_t* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

uint32_t GetBigEndian(const uint8_t* in, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | in[i];
  return v;
}

void PutLittleEndian(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian(const uint8_t* in) {
  // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
         (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace NvRamMap
