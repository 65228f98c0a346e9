/*
 * Writes bit fields into a byte buffer, most significant bit first, and sets up the state that
 * writers and readers share. BitStreamInit comes first; PutBits then advances the bit position,
 * from which BitStreamByteLength derives the size.
 */
#include "sdk/ts/BitStream.h"

#include <cstring>

#include "platform/win/Kernel.h"

namespace {

// Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own.
constexpr uint32_t MaskOf(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

}  // namespace

const uint32_t kBitMask[33] = {
    MaskOf(0),  MaskOf(1),  MaskOf(2),  MaskOf(3),  MaskOf(4),  MaskOf(5),  MaskOf(6),  MaskOf(7),  MaskOf(8),
    MaskOf(9),  MaskOf(10), MaskOf(11), MaskOf(12), MaskOf(13), MaskOf(14), MaskOf(15), MaskOf(16), MaskOf(17),
    MaskOf(18), MaskOf(19), MaskOf(20), MaskOf(21), MaskOf(22), MaskOf(23), MaskOf(24), MaskOf(25), MaskOf(26),
    MaskOf(27), MaskOf(28), MaskOf(29), MaskOf(30), MaskOf(31), MaskOf(32),
};

uint8_t* BitStreamInit(BitStreamState& state, uint8_t* pBuffer, size_t cbLength, bool bZero) {
  state.pBuffer = pBuffer;
  state.nBitPosition = 0;
  state.dwCached = 0;
  state.cbLength = pBuffer != nullptr ? cbLength : 0;
  if (pBuffer == nullptr) return nullptr;
  if (bZero && cbLength > 0) std::memset(pBuffer, 0, cbLength);
  // The look-ahead word of the reader; bytes past the end read as zero.
  for (size_t i = 0; i < 4; ++i) {
    // A two-byte buffer AB CD loads as 0xABCD0000.
    state.dwCached = (state.dwCached << 8) | (i < cbLength ? pBuffer[i] : 0u);
  }
  return pBuffer;
}

uint32_t BitStreamByteLength(const BitStreamState& state) {
  return state.nBitPosition < 0 ? 0u : static_cast<uint32_t>(state.nBitPosition >> 3);
}

void PutBits(BitStreamState& state, uint32_t dwValue, int nBits) {
  if (nBits < 1 || nBits > 32) {
    OutputDebugString("\n PutBits: the bit count must be 1 to 32");
    return;
  }
  uint32_t value = dwValue & kBitMask[nBits];
  int n = nBits;
  // Each pass fills at most the rest of one byte. Writing the 5 bits 10110 at position 6 puts 10
  // into the last two bits of byte 0, then 110 shifted left by 5 (0xC0) into byte 1, and ends at
  // position 11.
  while (n > 0) {
    const size_t byteIndex = static_cast<size_t>(state.nBitPosition) >> 3;
    const int room = 8 - (state.nBitPosition & 7);
    uint8_t bits;
    int taken;
    if (n < room) {
      bits = static_cast<uint8_t>(value << (room - n));
      taken = n;
    } else {
      bits = static_cast<uint8_t>(value >> (n - room));
      taken = room;
    }
    // Bits that fall past the buffer are counted but never stored, so a
    // writer that checks BitStreamByteLength against its room sees the excess.
    if (state.pBuffer != nullptr && byteIndex < state.cbLength) state.pBuffer[byteIndex] |= bits;
    state.nBitPosition += taken;
    n -= taken;
    value &= kBitMask[n];
  }
}
