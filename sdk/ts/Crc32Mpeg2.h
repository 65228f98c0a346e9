// CRC-32/MPEG-2 of the PSI/SI sections: polynomial 0x04C11DB7, register
// preset to 0xFFFFFFFF, most significant bit first, no reflection and no
// final inversion. Over a whole section including its CRC_32 field it gives 0
// for an intact section; a section builder stores the value over the bytes
// before the field big-endian behind them.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32Mpeg2(const uint8_t* pData, size_t nBytes);
