// Packet and section fixtures of the section filter's tests and benchmark.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/sdk/ts/common/PsiSections.h"

namespace filtertest {

using Bytes = std::vector<uint8_t>;

// A CRC-sealed long-form section of table tableId and exactly `total` bytes
// (at least 12), its body numbered from seed.
inline Bytes MakeSection(uint8_t tableId, size_t total, uint16_t seed) {
  Bytes s = psitest::SectionHeader(tableId, seed, static_cast<uint8_t>(seed & 0x1F), 0, 0);
  while (s.size() < total - 4) s.push_back(static_cast<uint8_t>(seed + s.size()));
  return psitest::FinishSection(s);
}

// A short-form section without CRC (time and date, running status): the
// table id, a length field for `total` bytes and a numbered body.
inline Bytes MakeShortSection(uint8_t tableId, size_t total, uint8_t seed) {
  const size_t length = total - 3;
  Bytes s = {tableId, static_cast<uint8_t>(0x70 | ((length >> 8) & 0x0F)), static_cast<uint8_t>(length)};
  while (s.size() < total) s.push_back(static_cast<uint8_t>(seed + s.size()));
  return s;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One 188-byte packet: header, an adaptation field of afLength bytes when
// afLength >= 0, then the payload bytes as given (the pointer field is the
// caller's), the rest 0xFF.
inline Bytes MakePacket(uint16_t pid, uint8_t cc, bool unitStart, const Bytes& payload, int afLength = -1) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>((afLength >= 0 ? 0x30 : 0x10) | (cc & 0x0F));
  size_t pos = 4;
  if (afLength >= 0) {
    p[4] = static_cast<uint8_t>(afLength);
    if (afLength > 0) p[5] = 0x00;
    pos = 5 + static_cast<size_t>(afLength);
  }
  for (size_t i = 0; i < payload.size() && pos + i < p.size(); ++i) p[pos + i] = payload[i];
  return p;
}

// A filter on the table id alone, as the engine sets it.
inline PsiFilterDescription TableIdFilter(uint8_t tableId) {
  PsiFilterDescription spec{};
  spec.match[0] = tableId;
  spec.mask[0] = 0xFF;
  spec.nDepth = 1;
  spec.nFlag = 1;
  return spec;
}

// The ring accounting that must hold between calls: from the read to the
// write position lie the published bytes and then the part of the section in
// progress, which starts at dwSectionStart.
inline bool RingConsistent(const CPsiSectionFilter::PidSlot& slot) {
  constexpr uint32_t kMask = CPsiSectionFilter::kRingBytes - 1;
  const long fill = slot.lFill;
  if (fill < 0 || fill > CPsiSectionFilter::kRingBytes) return false;
  if (slot.dwReadPos > kMask || slot.dwWritePos > kMask) return false;
  const bool inProgress = slot.dwExpected != 0 && slot.dwExpected != CPsiSectionFilter::kHeldHeader;
  const uint32_t pending = inProgress ? (slot.dwWritePos - slot.dwSectionStart) & kMask : 0;
  if (!inProgress && slot.dwSectionStart != slot.dwWritePos) return false;
  if (static_cast<uint32_t>(fill) + pending > CPsiSectionFilter::kRingBytes) return false;
  const uint32_t span = (slot.dwWritePos - slot.dwReadPos) & kMask;
  return span == ((static_cast<uint32_t>(fill) + pending) & kMask);
}


// Packs sections back to back into 188-byte packets of one PID, as a
// multiplexer does: a packet in which a section starts carries the unit start
// flag and a pointer field to the first such section, so sections share
// packets and run across them. A section start that would fall on the last
// payload byte of a packet without unit start is moved into the next packet
// by an empty adaptation field. The last packet is stuffed with 0xFF.
inline std::vector<Bytes> PackSections(uint16_t pid, const std::vector<Bytes>& sections, uint8_t* cc) {
  Bytes data;
  std::vector<size_t> starts;
  for (const Bytes& s : sections) {
    starts.push_back(data.size());
    data.insert(data.end(), s.begin(), s.end());
  }
  std::vector<Bytes> packets;
  size_t pos = 0;
  size_t nextStart = 0;  // index into starts of the first start at or after pos
  while (pos < data.size()) {
    while (nextStart < starts.size() && starts[nextStart] < pos) ++nextStart;
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (*cc & 0x0F));
    *cc = static_cast<uint8_t>((*cc + 1) & 0x0F);
    size_t at = 4;
    bool unitStart = false;
    if (nextStart < starts.size() && starts[nextStart] < pos + 183) {
      unitStart = true;
      p[at++] = static_cast<uint8_t>(starts[nextStart] - pos);
    } else if (nextStart < starts.size() && starts[nextStart] == pos + 183) {
      p[3] = static_cast<uint8_t>(p[3] | 0x20);  // adaptation field of length 0
      p[at++] = 0;
    }
    p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    const size_t take = std::min(data.size() - pos, p.size() - at);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + take),
              p.begin() + static_cast<std::ptrdiff_t>(at));
    pos += take;
    packets.push_back(std::move(p));
  }
  return packets;
}

}  // namespace filtertest
