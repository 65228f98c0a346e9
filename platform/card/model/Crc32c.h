#pragma once

#include <cstddef>
#include <cstdint>

namespace qmcard::model {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, register preset to
// all ones and inverted at the end): the checksum of the simulated card's
// frame records. Crc32c uses the processor's crc32 instruction where it has
// one and the table-driven form otherwise; both give the same value.
uint32_t Crc32c(const uint8_t* data, size_t bytes);
// Copies `bytes` from `src` to `dst` (which do not overlap) and returns
// Crc32c(src, bytes), reading the source once.
uint32_t Crc32cCopy(uint8_t* dst, const uint8_t* src, size_t bytes);

// The two forms, for the tests. Crc32cHardware may only be called when
// Crc32cHardwareAvailable() is true.
uint32_t Crc32cSoftware(const uint8_t* data, size_t bytes);
uint32_t Crc32cHardware(const uint8_t* data, size_t bytes);
uint32_t Crc32cCopyHardware(uint8_t* dst, const uint8_t* src, size_t bytes);
bool Crc32cHardwareAvailable();

}  // namespace qmcard::model
