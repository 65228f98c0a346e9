// The few variable-length codes of ISO/IEC 13818-2 Annex B that the
// blank-macroblock scan reads: Tables B-1 (macroblock_address_increment),
// B-2 (macroblock_type of I pictures), B-10 (motion_code), B-12 and B-13
// (dct_dc_size) and the code lengths of Tables B-14 and B-15 (DCT
// coefficients, stepped over without decoding). Each reader peeks, decides and
// consumes the code's length; false or -1 when a code is not in its table.
#pragma once

#include <cstdint>

#include "sdk/tstools/VideoHeaderParser.h"

namespace blank_vlc {

// Table B-1; the escape 0000 0001 000 reads as 33 (the caller takes escapes).
inline bool ReadMacroblockAddressIncrement(BitStreamState& s, int* pIncrement) {
  const uint32_t c = ShowBits(s, 11);
  int value = 0, length = 0;
  if (c >= 0x400) value = 1, length = 1;                   // 1
  else if (c >= 0x200) value = (c >= 0x300) ? 2 : 3, length = 3;  // 011, 010
  else if (c >= 0x100) value = (c >= 0x180) ? 4 : 5, length = 4;  // 0011, 0010
  else if (c >= 0x080) value = (c >= 0x0C0) ? 6 : 7, length = 5;  // 0001 1, 0001 0
  else if (c >= 0x060) value = (c >= 0x070) ? 8 : 9, length = 7;  // 0000 111, 0000 110
  else if (c >= 0x030) value = 10 + (0x0B - static_cast<int>(c >> 3)), length = 8;  // 0000 1011 .. 0000 0110
  else if (c >= 0x024) value = 16 + (0x17 - static_cast<int>(c >> 1)), length = 10;  // 0000 0101 11 .. 0000 0100 10
  else if (c >= 0x018) value = 22 + (0x23 - static_cast<int>(c)), length = 11;       // 0000 0100 011 .. 0000 0011 000
  else if (c == 0x008) value = 33, length = 11;                                      // escape
  else return false;
  SkipBits(s, length);
  *pIncrement = value;
  return true;
}

// Table B-2: 1 intra, 01 intra with quant. Flags: bit 0 quant, bit 4 intra.
inline bool ReadIntraMacroblockType(BitStreamState& s, uint32_t* pFlags) {
  const uint32_t c = ShowBits(s, 2);
  if (c >= 2) {
    SkipBits(s, 1);
    *pFlags = 0x10;
    return true;
  }
  if (c == 1) {
    SkipBits(s, 2);
    *pFlags = 0x11;
    return true;
  }
  return false;
}

// Table B-10 with the sign bit; the undefined 0000 0010 xxx read as 0000 0011 xxx.
inline bool ReadMotionCode(BitStreamState& s, int* pValue) {
  uint32_t c = ShowBits(s, 11);
  int magnitude = 0, length = 0;  // length without the sign
  if (c >= 0x400) {
    SkipBits(s, 1);
    *pValue = 0;
    return true;
  }
  if (c >= 0x200) magnitude = 1, length = 2;
  else if (c >= 0x100) magnitude = 2, length = 3;
  else if (c >= 0x080) magnitude = 3, length = 4;
  else if (c >= 0x060) magnitude = 4, length = 6;                                   // 0000 11
  else if (c >= 0x040) magnitude = (c >= 0x050) ? 5 : 6, length = 7;                 // 0000 101, 0000 100
  else if (c >= 0x030) magnitude = 7, length = 7;                                   // 0000 011
  else if (c >= 0x024) magnitude = 8 + (0x0B - static_cast<int>(c >> 2)), length = 9;  // 0000 0101 1 .. 0000 0100 1
  else if (c >= 0x020) magnitude = 11 + (0x11 - static_cast<int>(c >> 1)), length = 10;  // 0000 0100 01, 00
  else if (c >= 0x010) magnitude = 13 + (0x0F - static_cast<int>((c | 0x008) >> 1)), length = 10;  // 0000 001x xx
  else return false;
  const uint32_t sign = (c >> (10 - length)) & 1u;
  SkipBits(s, length + 1);
  *pValue = sign != 0 ? -magnitude : magnitude;
  return true;
}

// Table B-12.
inline int ReadDcSizeLuminance(BitStreamState& s) {
  const uint32_t c = ShowBits(s, 9);
  if (c < 0x100) {  // 00 size 1, 01 size 2
    SkipBits(s, 2);
    return c < 0x080 ? 1 : 2;
  }
  if (c < 0x140) return SkipBits(s, 3), 0;  // 100
  if (c < 0x180) return SkipBits(s, 3), 3;  // 101
  if (c < 0x1C0) return SkipBits(s, 3), 4;  // 110
  int ones = 3;                             // 1110 size 5 .. 1111 1111 1 size 11
  while (ones < 9 && ((c >> (8 - ones)) & 1u) != 0) ++ones;
  if (ones == 9) return SkipBits(s, 9), 11;
  SkipBits(s, ones + 1);
  return ones + 2;
}

// Table B-13.
inline int ReadDcSizeChrominance(BitStreamState& s) {
  const uint32_t c = ShowBits(s, 10);
  if (c < 0x300) {  // 00, 01, 10: sizes 0 to 2
    SkipBits(s, 2);
    return static_cast<int>(c >> 8);
  }
  int ones = 2;  // 110 size 3 .. 1111 1111 11 size 11
  while (ones < 10 && ((c >> (9 - ones)) & 1u) != 0) ++ones;
  if (ones == 10) return SkipBits(s, 10), 11;
  SkipBits(s, ones + 1);
  return ones + 1;
}

// Steps over the coefficient codes of one intra block behind its DC
// differential, up to and including end of block: Table B-15 when
// intra_vlc_format is set, else Table B-14 (never the first-coefficient code).
// The sign bit follows each code; an escape is 24 bits.
inline bool SkipIntraBlockCoefficients(BitStreamState& s, bool bIntraVlcFormat) {
  for (;;) {
    const uint32_t c = ShowBits(s, 16);
    int length = 0;  // without the sign
    if ((c >> 10) == 0x01) {  // 0000 01: escape
      SkipBits(s, 24);
      continue;
    }
    if (c < 0x0400) {  // at least six leading zeros: the common long codes
      if (c >= 0x0200) length = 10;       // 0000 001x xx in B-14
      else if (c >= 0x0100) length = 12;  // 0000 0001 xxxx
      else if (c >= 0x0080) length = 13;
      else if (c >= 0x0040) length = 14;
      else if (c >= 0x0020) length = 15;
      else if (c >= 0x0010) length = 16;
      else return false;
      if (bIntraVlcFormat && c >= 0x0200) length = (c >= 0x0380 || c < 0x0300) ? 9 : 10;  // B-15: 0000 0010 x, 0000 0011 1 / 0000 0011 0x
      SkipBits(s, length + 1);
      continue;
    }
    if (!bIntraVlcFormat) {
      if ((c >> 14) == 0x2) return SkipBits(s, 2), true;  // 10: end of block
      if (c >= 0xC000) length = 2;                          // 11
      else if (c >= 0x6000) length = 3;                     // 011
      else if (c >= 0x4000) length = 4;                     // 010x
      else if (c >= 0x2800) length = 5;                     // 0010 1, 0011 x
      else if (c >= 0x2000) length = 8;                     // 0010 0xxx
      else if (c >= 0x1000) length = 6;                     // 0001 xx
      else length = 7;                                      // 0000 1xx
    } else {
      if ((c >> 12) == 0x6) return SkipBits(s, 4), true;  // 0110: end of block
      if (c >= 0xF800) length = (c >= 0xFA00) ? 8 : 7;    // 1111 100 (7), 1111 101x / 11xx (8)
      else if (c >= 0xF000) length = 7;                    // 1111 0xx
      else if (c >= 0xE000) length = 5;                    // 1110 x
      else if (c >= 0xC000) length = 3;                    // 110
      else if (c >= 0x8000) length = 2;                    // 10
      else if (c >= 0x7000) length = 4;                    // 0111
      else if (c >= 0x4000) length = 3;                    // 010
      else if (c >= 0x2800) length = 5;                    // 0010 1, 0011 x
      else if (c >= 0x2000) length = 8;                    // 0010 0xxx
      else if (c >= 0x1000) length = 6;                    // 0001 xx
      else length = 7;                                     // 0000 1xx
    }
    SkipBits(s, length + 1);
  }
}

}  // namespace blank_vlc
