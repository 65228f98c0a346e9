// TEMPORARY branch-local stand-in until the bit writer lands; removed before finishing.

#include <cstring>

#include "sdk/ts/BitStream.h"

// Holds masks for the low 0 to 32 bits, indexed by the bit count, together with the set-up and
// length query of a bit stream over a buffer that stays the caller's.
const uint32_t kBitMask[33] = {
    0x0,       0x1,       0x3,       0x7,        0xF,        0x1F,       0x3F,       0x7F,       0xFF,
    0x1FF,     0x3FF,     0x7FF,     0xFFF,      0x1FFF,     0x3FFF,     0x7FFF,     0xFFFF,     0x1FFFF,
    0x3FFFF,   0x7FFFF,   0xFFFFF,   0x1FFFFF,   0x3FFFFF,   0x7FFFFF,   0xFFFFFF,   0x1FFFFFF,  0x3FFFFFF,
    0x7FFFFFF, 0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};

uint8_t* BitStreamInit(BitStreamState& state, uint8_t* pBuffer, size_t cbLength, bool bZero) {
  if (bZero && pBuffer != nullptr) std::memset(pBuffer, 0, cbLength);
  state.pBuffer = pBuffer;
  state.nBitPosition = 0;
  state.cbLength = cbLength;
  state.dwCached = 0;
  // Big-endian, with zeros for bytes past the end: a two-byte buffer 12 34 gives 0x12340000.
  for (size_t i = 0; i < 4; ++i) state.dwCached = state.dwCached << 8 | (i < cbLength && pBuffer ? pBuffer[i] : 0u);
  return pBuffer;
}

uint32_t BitStreamByteLength(const BitStreamState& state) {
  // Rounds down: 15 bits count as 1 byte.
  return static_cast<uint32_t>(state.nBitPosition) / 8;
}
