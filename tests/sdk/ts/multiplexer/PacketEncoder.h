// An encoder that serves transport-stream packets from memory: the output
// side (ReadTsPackets) plays its packets in a loop, the monitor side
// (WriteTsPackets) reads them once from a position of its own. Each side is
// used by one thread of the channel.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/ts/MpegEncoder.h"

namespace muxtest {

class PacketEncoder : public CMpegEncoder {
 public:
  PacketEncoder(std::vector<uint8_t> packets, int length) : m_packets(std::move(packets)), m_length(length) {}

  size_t Count() const { return m_packets.size() / static_cast<size_t>(m_length); }
  const uint8_t* Packet(size_t i) const { return &m_packets[(i % Count()) * static_cast<size_t>(m_length)]; }

  int ReadTsPackets(uint8_t* pDestination, int nMaximum, int nStride) override {
    if (!pDestination || nMaximum <= 0 || Count() == 0) return 0;
    const int n = std::min(nMaximum, m_nReadBudget.load());
    for (int i = 0; i < n; ++i)
      std::memcpy(pDestination + static_cast<size_t>(i) * static_cast<size_t>(nStride), Packet(m_readNext + i),
                  static_cast<size_t>(m_length));
    m_readNext += static_cast<size_t>(n);
    m_nRead += n;
    m_nReadBudget -= n;
    return n;
  }
  int WriteTsPackets(uint8_t* pDestination, int nCount, int nPacketLength) override {
    m_nLastFeedLength = nPacketLength;
    if (!pDestination || nCount <= 0 || m_length != 188) return 0;
    const size_t left = Count() - m_feedNext;
    const size_t n = std::min(static_cast<size_t>(nCount), left);
    if (n) std::memcpy(pDestination, Packet(m_feedNext), n * 188);
    m_feedNext += n;
    return static_cast<int>(n);
  }
  int Reserved3(int nValue) override {
    m_nLastReserved3 = nValue;
    ++m_nReserved3Calls;
    return 1;
  }

  bool FeedDone() const { return m_feedNext.load() == Count(); }

  // How many more packets the output side may have (unlimited by default).
  std::atomic<int> m_nReadBudget{1 << 30};
  std::atomic<int> m_nRead{0};
  std::atomic<int> m_nLastReserved3{-1};
  std::atomic<int> m_nReserved3Calls{0};
  std::atomic<int> m_nLastFeedLength{0};

 private:
  std::vector<uint8_t> m_packets;
  int m_length;
  size_t m_readNext = 0;
  std::atomic<size_t> m_feedNext{0};
};

// n packets of one PID with running counters (n a multiple of 16 keeps them
// running across the loop), each numbered in its payload's first 4 bytes.
inline std::vector<uint8_t> NumberedStream(uint16_t pid, uint32_t n, int length) {
  std::vector<uint8_t> out(static_cast<size_t>(n) * static_cast<size_t>(length), 0xFF);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = &out[static_cast<size_t>(i) * static_cast<size_t>(length)];
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((pid >> 8) & 0x1F);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (i & 0x0F));
    p[4] = static_cast<uint8_t>(i >> 24);
    p[5] = static_cast<uint8_t>(i >> 16);
    p[6] = static_cast<uint8_t>(i >> 8);
    p[7] = static_cast<uint8_t>(i);
  }
  return out;
}

inline uint32_t PacketNumber(const uint8_t* p) {
  return (static_cast<uint32_t>(p[4]) << 24) | (static_cast<uint32_t>(p[5]) << 16) |
         (static_cast<uint32_t>(p[6]) << 8) | p[7];
}

}  // namespace muxtest
