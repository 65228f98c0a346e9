// Readers of the common fields of a PSI/SI section (table id first), read
// big-endian as ISO/IEC 13818-1 lays them out. The long-form header fields
// (bytes 3 to 7) are only meaningful for sections with the syntax indicator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace psifields {

// section_length + 3: the bytes of the whole section including its CRC_32.
inline size_t SectionTotal(const uint8_t* s) { return ((static_cast<size_t>(s[1] & 0x0F) << 8) | s[2]) + 3; }
inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint16_t Read12(const uint8_t* p) { return static_cast<uint16_t>(((p[0] & 0x0F) << 8) | p[1]); }
inline uint16_t Read13(const uint8_t* p) { return static_cast<uint16_t>(((p[0] & 0x1F) << 8) | p[1]); }
inline bool SyntaxIndicator(const uint8_t* s) { return (s[1] & 0x80) != 0; }
inline uint16_t TableIdExtension(const uint8_t* s) { return Read16(s + 3); }
inline uint8_t SectionVersion(const uint8_t* s) { return static_cast<uint8_t>((s[5] >> 1) & 0x1F); }
inline bool CurrentNext(const uint8_t* s) { return (s[5] & 0x01) != 0; }
inline uint8_t SectionNumber(const uint8_t* s) { return s[6]; }
inline uint8_t LastSectionNumber(const uint8_t* s) { return s[7]; }

}  // namespace psifields
