// Stop and seek with the streaming threads blocked downstream: 200 cycles of
// seek, stop, pause and run at random points while the renderers block up to
// 60 ms per sample and the source always has a sample waiting. Every Stop
// returns within 500 ms, nothing deadlocks, and the end of stream still comes.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "tests/platform/dshow/graph/manager/GraphTest.h"

namespace qmdshow_test {
namespace {

constexpr int kCycles = 200;
constexpr REFERENCE_TIME kFrame = 400000;
constexpr int kFrames = 125;  // 5 s

// Aborts the program when the test has not finished in time (a deadlock).
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "stress test: no progress for %d s, deadlock\n", seconds);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

class GraphStressTest : public GraphTest {};

TEST_F(GraphStressTest, TwoHundredSeekStopRunCyclesAtRandomPointsWithRenderersBlockingDownstream) {
  Watchdog watchdog(240);
  BuildChain(Samples(kFrames, kFrame));
  r1_->SetRenderDelayRange(0, 60);
  r2_->SetRenderDelayRange(0, 60);
  std::mt19937 random(20240611);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

  long long slowestStopMs = 0;
  int pauses = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_TRUE(SUCCEEDED(control_->Run())) << "cycle " << cycle;
    Sleep(static_cast<DWORD>(below(30)));
    LONGLONG position = below(kFrames - 10) * kFrame + below(static_cast<int>(kFrame));
    ASSERT_EQ(seeking_->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK)
        << "cycle " << cycle;
    Sleep(static_cast<DWORD>(below(30)));
    if (below(4) == 0) {
      ASSERT_TRUE(SUCCEEDED(control_->Pause())) << "cycle " << cycle;
      ++pauses;
      Sleep(static_cast<DWORD>(below(10)));
    }
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(control_->Stop(), S_OK) << "cycle " << cycle;
    long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    slowestStopMs = std::max(slowestStopMs, ms);
    EXPECT_LT(ms, 500) << "cycle " << cycle;
  }
  std::printf("stress: %d cycles (%d paused before the stop); slowest Stop %lld ms\n", kCycles, pauses, slowestStopMs);

  // No end of stream is lost: from near the end, it comes.
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count(),
            500);
  DrainEvents();
  LONGLONG nearEnd = (kFrames - 5) * kFrame;
  ASSERT_EQ(seeking_->SetPositions(&nearEnd, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  size_t eos1 = r1_->Count(Ev::EndOfStream), eos2 = r2_->Count(Ev::EndOfStream);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 10000), S_OK) << "the end of stream was lost";
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(r1_->Count(Ev::EndOfStream), eos1 + 1);
  EXPECT_EQ(r2_->Count(Ev::EndOfStream), eos2 + 1);
  ASSERT_EQ(control_->Stop(), S_OK);
}

}  // namespace
}  // namespace qmdshow_test
