#include "sdk/ts/Crc32Mpeg2.h"

namespace {

// table[0][i] is the register after feeding the byte i into a zero register,
// so one lookup advances the register by one byte. table[k][i] is the same
// byte followed by k zero bytes: eight lookups that do not depend on each
// other advance the register by eight bytes (slicing by eight), which keeps
// the section reader well ahead of the link rate.
struct Crc32Tables {
  uint32_t table[8][256];
};

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    t.table[0][i] = crc;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t previous = t.table[k - 1][i];
      t.table[k][i] = (previous << 8) ^ t.table[0][previous >> 24];
    }
  }
  return t;
}

// Built by the compiler: nothing to initialise at run time, nothing shared to guard.
constexpr Crc32Tables kCrc32 = MakeCrc32Tables();
static_assert(kCrc32.table[0][1] == 0x04C11DB7u, "the table is built from the polynomial");

}  // namespace

uint32_t Crc32Mpeg2(const uint8_t* pData, size_t nBytes) {
  uint32_t crc = 0xFFFFFFFFu;
  if (pData == nullptr) return crc;
  const auto& t = kCrc32.table;
  while (nBytes >= 8) {
    crc ^= static_cast<uint32_t>(pData[0]) << 24 | static_cast<uint32_t>(pData[1]) << 16 |
           static_cast<uint32_t>(pData[2]) << 8 | pData[3];
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFFu] ^ t[5][(crc >> 8) & 0xFFu] ^ t[4][crc & 0xFFu] ^ t[3][pData[4]] ^
          t[2][pData[5]] ^ t[1][pData[6]] ^ t[0][pData[7]];
    pData += 8;
    nBytes -= 8;
  }
  for (size_t i = 0; i < nBytes; ++i) crc = (crc << 8) ^ t[0][((crc >> 24) ^ pData[i]) & 0xFFu];
  return crc;
}
