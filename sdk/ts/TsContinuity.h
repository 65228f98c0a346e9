// The continuity-counter rule of the transport-stream channels, over a
// channel's per-PID tables of first-packet flags and last counters.
#pragma once

#include <cstdint>

// The 13-bit PID of a packet.
inline uint32_t TsPacketPid(const uint8_t* pPacket) {
  return (static_cast<uint32_t>(pPacket[1] & 0x1F) << 8) | pPacket[2];
}

// A PID's first packet only seeds its counter. After that a packet is in
// order when its counter advanced by 1 (modulo 16) and it carries payload, or
// repeated and it carries none. The counter is stored in every case.
inline bool TsContinuityInOrder(uint8_t* pFirstPacket, uint8_t* pLastCounter, const uint8_t* pPacket) {
  const uint32_t pid = TsPacketPid(pPacket);
  const uint8_t counter = pPacket[3] & 0x0F;
  if (pFirstPacket[pid]) {
    pLastCounter[pid] = counter;
    pFirstPacket[pid] = 0;
    return true;
  }
  const bool payload = (pPacket[3] & 0x10) != 0;
  const bool inOrder = payload ? counter == ((pLastCounter[pid] + 1) & 0x0F) : counter == pLastCounter[pid];
  pLastCounter[pid] = counter;
  return inOrder;
}
