// The capture thread's continuity check on single packets, without card
// hardware: every counter value followed by the next one (modulo 16, so 15
// then 0) is in order, followed by any other value it is an error.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ts/TsDemultiplexer.h"

namespace {

std::vector<uint8_t> Packet(uint16_t pid, uint8_t counter, bool payload = true) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>((payload ? 0x10 : 0x20) | (counter & 0x0F));
  if (!payload) p[4] = 183;
  return p;
}

TEST(DemuxContinuityTest, EveryCounterIsFollowedByItsSuccessorModulo16Only) {
  constexpr uint16_t kPid = 0x123;
  for (int last = 0; last < 16; ++last) {
    for (int next = 0; next < 16; ++next) {
      SCOPED_TRACE(std::to_string(last) + " then " + std::to_string(next));
      auto d = std::make_unique<CTsDemultiplexer>(nullptr, 1, 0, nullptr);
      d->CheckContinuity(Packet(kPid, static_cast<uint8_t>(last)).data());
      d->CheckContinuity(Packet(kPid, static_cast<uint8_t>(next)).data());
      const bool inOrder = next == ((last + 1) % 16);
      EXPECT_EQ(d->m_dwContinuityErrors.load(), inOrder ? 0u : 1u);
      // A packet without payload repeats the counter it follows.
      d->CheckContinuity(Packet(kPid, static_cast<uint8_t>(next), false).data());
      EXPECT_EQ(d->m_dwContinuityErrors.load(), inOrder ? 0u : 1u);
      // The counter goes on from the value last seen, in order or not.
      d->CheckContinuity(Packet(kPid, static_cast<uint8_t>((next + 1) % 16)).data());
      EXPECT_EQ(d->m_dwContinuityErrors.load(), inOrder ? 0u : 1u);
    }
  }
}

// Through several wraps on two PIDs at once: no error; one packet lost right
// after a 15 on one PID: one error, the other PID unaffected.
TEST(DemuxContinuityTest, RunsThroughTheWrapAndALossAtTheWrap) {
  constexpr uint16_t kA = 0x100, kB = 0x200;
  CTsDemultiplexer d(nullptr, 1, 0, nullptr);
  for (int i = 0; i < 50; ++i) {
    d.CheckContinuity(Packet(kA, static_cast<uint8_t>(i)).data());
    d.CheckContinuity(Packet(kB, static_cast<uint8_t>(i + 7)).data());
  }
  EXPECT_EQ(d.m_dwContinuityErrors.load(), 0u);
  // kA's last counter is 49 % 16 = 1; run it up to 15 and skip its 0.
  for (int c = 2; c <= 15; ++c) d.CheckContinuity(Packet(kA, static_cast<uint8_t>(c)).data());
  EXPECT_EQ(d.m_dwContinuityErrors.load(), 0u);
  d.CheckContinuity(Packet(kA, 1).data());
  d.CheckContinuity(Packet(kB, static_cast<uint8_t>(50 + 7)).data());
  EXPECT_EQ(d.m_dwContinuityErrors.load(), 1u);
}

}  // namespace
