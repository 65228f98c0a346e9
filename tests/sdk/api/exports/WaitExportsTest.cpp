// The waits and the close of the handles the library hands out, as an
// application calls them: on the end-of-file event of a card opened without
// hardware (nothing sets it here; the guide's test waits for a real end of
// a clip), and on values that are not handles the library handed out.
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayWait.h"

namespace {

constexpr uint32_t kCard = 6;

class WaitExports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER | QM4400RUZPLAY_OPEN_NO_HARDWARE, kCard), 1);
    opened_ = true;
  }
  void TearDown() override {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
  }
  // A new end-of-file event of the card, under a name of this process.
  void* MakeEvent(const char* tag) {
    const std::string name = std::string("qm-wait-exports-") + tag + "-" + std::to_string(getpid());
    const std::wstring wide(name.begin(), name.end());
    void* event = nullptr;
    EXPECT_EQ(Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(wide.c_str(), &event, kCard), 1);
    EXPECT_NE(event, nullptr);
    return event;
  }
  bool opened_ = false;
};

// An event nobody sets: the wait runs out after its time-out (not before),
// one or several, and the close makes the handle unknown.
TEST_F(WaitExports, AnUnsetEventTimesOutAndClosesOnce) {
  void* event = MakeEvent("one");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(event, 0), QM4400RUZPLAY_WAIT_TIMEOUT);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(event, 120), QM4400RUZPLAY_WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(110)) << "the wait slept";

  void* other = MakeEvent("two");
  ASSERT_NE(other, nullptr);
  void* const both[] = {event, other};
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForMultipleObjects(2, both, 0, 30), QM4400RUZPLAY_WAIT_TIMEOUT);
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForMultipleObjects(2, both, 1, 30), QM4400RUZPLAY_WAIT_TIMEOUT);
  void* const twice[] = {event, event};
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForMultipleObjects(2, twice, 1, 0), QM4400RUZPLAY_WAIT_FAILED)
      << "one object twice in a wait for all";

  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseHandle(event), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseHandle(event), 0) << "closed already";
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(event, 0), QM4400RUZPLAY_WAIT_FAILED);
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForMultipleObjects(2, both, 0, 0), QM4400RUZPLAY_WAIT_FAILED);
  // Closed through the card instead: the library's close forgets it too.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(other, kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(other, 0), QM4400RUZPLAY_WAIT_FAILED);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseHandle(other), 0);
}

// The application keeps its event after CloseCard and closes it then.
TEST_F(WaitExports, TheEventOutlivesTheCardAndClosesAfterIt) {
  void* event = MakeEvent("after");
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  opened_ = false;
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(event, 0), QM4400RUZPLAY_WAIT_TIMEOUT);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(event, kCard), 0) << "the card is closed";
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseHandle(event), 1);
}

// Values that are no handle the library handed out fail, and close nothing:
// among them the values the library's own objects have (its kernel layer
// numbers handles from 0x1000 in steps of 4, as an application's own copy
// of it does), which a wait would otherwise take or a close end.
TEST_F(WaitExports, OnlyHandedOutHandlesAreWaitedOnOrClosed) {
  void* event = MakeEvent("only");
  ASSERT_NE(event, nullptr);
  int refused = 0;
  for (uintptr_t value = 0x1000; value < 0x1000 + 4 * 256; value += 4) {
    void* handle = reinterpret_cast<void*>(value);
    if (handle == event) continue;
    SCOPED_TRACE(value);
    ASSERT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(handle, 0), QM4400RUZPLAY_WAIT_FAILED);
    void* const pair[] = {event, handle};
    ASSERT_EQ(Norvane_Qm4400ruzplay_WaitForMultipleObjects(2, pair, 0, 0), QM4400RUZPLAY_WAIT_FAILED);
    ASSERT_EQ(Norvane_Qm4400ruzplay_CloseHandle(handle), 0);
    ++refused;
  }
  EXPECT_GT(refused, 0);
  // The card still works: its own objects were neither taken nor closed.
  uint32_t mode = 7;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetVideoMode(&mode, kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(event, 0), QM4400RUZPLAY_WAIT_TIMEOUT);

  struct Case {
    const char* what;
    uint32_t count;
    bool list;
  };
  void* const one[] = {event};
  for (const Case c : {Case{"no handle", 0, true}, Case{"65 handles", 65, true}, Case{"no list", 1, false}}) {
    EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForMultipleObjects(c.count, c.list ? one : nullptr, 0, 0),
              QM4400RUZPLAY_WAIT_FAILED)
        << c.what;
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_WaitForSingleObject(nullptr, 0), QM4400RUZPLAY_WAIT_FAILED);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseHandle(nullptr), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseHandle(event), 1);
}

}  // namespace
