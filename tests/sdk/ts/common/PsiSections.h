// Section and packet helpers of the table tests: an independent bitwise
// CRC-32/MPEG-2, finishing a hand-built section (length field and CRC), and
// cutting a section into transport packets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace psitest {

// Bit by bit, straight from the polynomial: no table, nothing shared with the
// library's routine.
inline uint32_t BitwiseCrc32Mpeg2(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((p[i] >> bit) & 1) != 0;
      const bool top = (crc & 0x80000000u) != 0;
      crc <<= 1;
      if (in != top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

inline uint32_t BitwiseCrc32Mpeg2(const std::vector<uint8_t>& v) { return BitwiseCrc32Mpeg2(v.data(), v.size()); }

// Takes a section without its CRC_32 field (table id first, the length field
// may be anything), sets section_length for the CRC that follows and appends it.
inline std::vector<uint8_t> FinishSection(std::vector<uint8_t> s) {
  const size_t sectionLength = s.size() + 4 - 3;
  s[1] = static_cast<uint8_t>((s[1] & 0xF0) | ((sectionLength >> 8) & 0x0F));
  s[2] = static_cast<uint8_t>(sectionLength & 0xFF);
  const uint32_t crc = BitwiseCrc32Mpeg2(s);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
  return s;
}

// The 8-byte long-form header of a table section (syntax indicator set,
// current_next_indicator set unless told otherwise); the length is set by
// FinishSection.
inline std::vector<uint8_t> SectionHeader(uint8_t tableId, uint16_t extension, uint8_t version, uint8_t sectionNumber,
                                          uint8_t lastSectionNumber, bool currentNext = true) {
  return {tableId,
          0xB0,
          0x00,
          static_cast<uint8_t>(extension >> 8),
          static_cast<uint8_t>(extension),
          static_cast<uint8_t>(0xC0 | ((version & 0x1F) << 1) | (currentNext ? 1 : 0)),
          sectionNumber,
          lastSectionNumber};
}

// Cuts one section into 188-byte packets of a PID: the first with
// payload_unit_start_indicator and pointer field 0, continuity counters from
// *cc on (advanced), the last packet's tail stuffed with 0xFF.
inline std::vector<std::vector<uint8_t>> Packetize(uint16_t pid, const std::vector<uint8_t>& section, uint8_t* cc) {
  std::vector<std::vector<uint8_t>> packets;
  size_t at = 0;
  bool first = true;
  do {
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (*cc & 0x0F));
    *cc = static_cast<uint8_t>((*cc + 1) & 0x0F);
    size_t pos = 4;
    if (first) p[pos++] = 0;  // pointer field
    const size_t take = std::min(section.size() - at, p.size() - pos);
    std::copy(section.begin() + static_cast<std::ptrdiff_t>(at), section.begin() + static_cast<std::ptrdiff_t>(at + take),
              p.begin() + static_cast<std::ptrdiff_t>(pos));
    at += take;
    first = false;
    packets.push_back(std::move(p));
  } while (at < section.size());
  return packets;
}

}  // namespace psitest
