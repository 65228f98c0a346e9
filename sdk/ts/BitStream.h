// Bit-level access to a byte buffer, most significant bit first.
//
// Every writer and reader keeps a state of its own (on its stack), so the
// program-stream writers of the record tasks and the offline tools never share
// one. The writer ORs its bits into a buffer that must be zeroed first; the
// reader (sdk/tstools/VideoHeaderParser.h) caches the 32-bit word that holds
// its bit position and reads bytes beyond cbLength as zero.
#pragma once

#include <cstddef>
#include <cstdint>

struct BitStreamState {
  uint8_t* pBuffer;      // first byte of the stream
  int32_t nBitPosition;  // bits written or consumed since BitStreamInit
  uint32_t dwCached;     // the big-endian word that holds the bit position (reader)
  size_t cbLength;       // bytes that may be touched from pBuffer on
};

// 2^n - 1 for n = 0 to 32.
extern const uint32_t kBitMask[33];

// Takes the buffer, sets the bit position to 0 and loads the first word; with
// bZero the cbLength bytes are zero-filled first. Returns the buffer.
uint8_t* BitStreamInit(BitStreamState& state, uint8_t* pBuffer, size_t cbLength, bool bZero);
// Whole bytes written or consumed: bit position / 8.
uint32_t BitStreamByteLength(const BitStreamState& state);
// The low nBits (1 to 32) of dwValue at the bit position, first bit most
// significant; the position advances by nBits.
void PutBits(BitStreamState& state, uint32_t dwValue, int nBits);
