// A clock that moves only when the code under test sleeps (or a test moves
// it), with every sleep recorded; for the demonstration program's waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "demo/OverlayFrame.h"

namespace cgdemo::testing {

class FakeTiming final : public DemoTiming {
 public:
  int64_t NowMs() override { return m_now.load(); }
  void SleepMs(int ms) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sleeps.push_back(ms);
    m_now += ms;
  }
  void Advance(int64_t ms) { m_now += ms; }
  std::vector<int> Sleeps() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sleeps;
  }

 private:
  std::atomic<int64_t> m_now{0};
  mutable std::mutex m_lock;
  std::vector<int> m_sleeps;
};

}  // namespace cgdemo::testing
