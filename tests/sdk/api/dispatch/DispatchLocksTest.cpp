// The dispatch locks between threads: a call that holds the API lock blocks
// neither the clock reads nor the calls that take no dispatch lock; API-lock
// calls of one card run one at a time; two cards never wait for each other.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/sdk/api/dispatch/RecordingDoubles.h"

namespace {

using namespace std::chrono_literals;
using qm::test::RecordingCard;

// Holds one recorded call inside its target until released.
class Gate {
 public:
  void Arm(RecordingCard& card, const std::string& name) {
    card.log.onCall = [this, name](const std::string& called) {
      if (called != name) return;
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// One call held inside its target on another thread; the calls a test makes
// meanwhile run on threads of their own, collected only after the release, so
// a call that blocks by mistake fails the test instead of hanging it.
class HeldCall : public ::testing::Test {
 protected:
  void Hold(const std::string& target, std::function<int()> call) {
    gate_.Arm(card_, target);
    holder_ = std::async(std::launch::async, std::move(call));
    ASSERT_TRUE(gate_.WaitEntered());
  }
  void TearDown() override {
    gate_.Release();
    if (holder_.valid()) holder_.get();
    for (auto& f : pending_)
      if (f.valid()) f.wait();
  }
  template <class F>
  std::future<int>& Start(F call) {
    pending_.push_back(std::async(std::launch::async, [call] { return static_cast<int>(call()); }));
    return pending_.back();
  }
  // True when the call finished within the time.
  template <class F>
  bool FinishesWhileHeld(F call, std::chrono::milliseconds within = 2000ms) {
    return Start(call).wait_for(within) == std::future_status::ready;
  }
  RecordingCard card_;
  Gate gate_;
  std::future<int> holder_;
  std::deque<std::future<int>> pending_;
  // Arguments of the calls made while one is held.
  MediaFrame frame_{};
  void* buffer_ = nullptr;
  DWORD value_ = 0;
  LONGLONG time_ = 0;
  DWORD pixels_[4] = {};
};

class HeldApiLock : public HeldCall {
 protected:
  void SetUp() override {
    Hold("engine.MediaNextOpen", [this] { return card_.api.MediaNextOpen(CString(L"long.mpg")); });
  }
};

TEST_F(HeldApiLock, ClockReadsDoNotWait) {
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.GetDirectShowTimer(&time_); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.GetCardTime(&value_); }));
}

TEST_F(HeldApiLock, RenderOverlayRecorderAndSettingsDoNotWait) {
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.Render0GetVideoFrameBuffer(&frame_); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.Render1RenderOneAudioFrame(frame_); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.RenderAsiCaptureRenderOneVideoFrame(frame_); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.CgGetBufferAddress(&buffer_); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.CgSetRectangle(0, 0, 2, 2, pixels_); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.CgClearScreen(); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.EnableCgOverlay(); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.CgUpdateOneFrame(); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.RecorderCgEnable(1); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.GetBoardVersion(&value_); }));
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.SetSyncSource(128); }));
}

TEST_F(HeldApiLock, ASecondApiCallWaitsForTheFirst) {
  std::future<int>& second = Start([this] { return card_.api.MediaPlay(); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(FinishesWhileHeld([this] { return card_.api.GetSerialNumber(&value_); }, 100ms));
  gate_.Release();
  EXPECT_EQ(second.get(), 1);
  EXPECT_EQ(holder_.get(), 1);
  auto calls = card_.log.TakeCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "engine.MediaNextOpen(\"long.mpg\")");
}

TEST_F(HeldApiLock, AnotherCardDoesNotWait) {
  static RecordingCard other;
  EXPECT_TRUE(FinishesWhileHeld([] { return other.api.MediaPlay(); }));
  EXPECT_TRUE(FinishesWhileHeld([] { return other.api.TsCaptureEnable(0); }));
}

class HeldOverlayLock : public HeldCall {};

TEST_F(HeldOverlayLock, BlocksOverlayUpdatesOnlyNotMediaCalls) {
  Hold("engine.CgUpdateOneFrame", [this] { return card_.api.CgUpdateOneFrame(); });
  EXPECT_TRUE(FinishesWhileHeld([this] { return card_.api.MediaPlay(); }));
  std::future<int>& field = Start([this] { return card_.api.CgUpdateOneField(); });
  EXPECT_EQ(field.wait_for(100ms), std::future_status::timeout);
  gate_.Release();
  EXPECT_EQ(holder_.get(), 1);
  EXPECT_EQ(field.get(), 1);
}

}  // namespace
