#include "sdk/ts/Crc32Mpeg2.h"

namespace {

struct Crc32Table {
  uint32_t entry[256];
};

// Entry i is the register after feeding the byte i into a zero register, so
// one lookup advances the register by a whole byte.
constexpr Crc32Table MakeCrc32Table() {
  Crc32Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    table.entry[i] = crc;
  }
  return table;
}

// Built by the compiler: nothing to initialise at run time, nothing shared to guard.
constexpr Crc32Table kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table.entry[1] == 0x04C11DB7u, "the table is built from the polynomial");

}  // namespace

uint32_t Crc32Mpeg2(const uint8_t* pData, size_t nBytes) {
  uint32_t crc = 0xFFFFFFFFu;
  if (pData == nullptr) return crc;
  for (size_t i = 0; i < nBytes; ++i) crc = (crc << 8) ^ kCrc32Table.entry[((crc >> 24) ^ pData[i]) & 0xFFu];
  return crc;
}
