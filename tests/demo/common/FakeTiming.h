// A clock that moves only when the code under test sleeps (or a test moves
// it), with every sleep recorded; for the demonstration program's waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "demo/OverlayFrame.h"

namespace cgdemo::testing {

class FakeTiming final : public DemoTiming {
 public:
  int64_t NowMs() override { return m_now.load(); }
  void SleepMs(int ms) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_sleeps.push_back(ms);
    }
    m_now += ms;
    std::this_thread::yield();  // a thread sleeping in a loop lets the others run
  }
  void Advance(int64_t ms) { m_now += ms; }
  std::vector<int> Sleeps() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sleeps;
  }
  int CountOf(int ms) const {
    int n = 0;
    for (int s : Sleeps()) n += s == ms;
    return n;
  }

 private:
  std::atomic<int64_t> m_now{0};
  mutable std::mutex m_lock;
  std::vector<int> m_sleeps;
};

}  // namespace cgdemo::testing
