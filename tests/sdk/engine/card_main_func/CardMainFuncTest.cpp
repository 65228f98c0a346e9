// The engine base: card memory access bounds, the frame clear, the named
// event table with its poll thread, and the field-toggle wait.
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/Windows.h"
#include "sdk/engine/CardMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace {

int ThreadCount() {
  // A sanitizer may start a helper thread of its own with the first thread
  // of the process; start one first so that counts compare like with like.
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A thread that has ended may stay listed for a moment after its handle is
// signalled; waits up to a second for the count to settle at expected.
int SettledThreadCount(int expected) {
  int n = ThreadCount();
  for (int i = 0; i < 100 && n != expected; ++i) {
    Sleep(10);
    n = ThreadCount();
  }
  return n;
}

// Board support with card memory of its own and an interrupt on demand.
class MemoryBoardSupport : public CQm4400ruzplayBoardSupport {
 public:
  static constexpr size_t kWords = 1658880 + 414720;
  explicit MemoryBoardSupport(bool withMemory)
      : CQm4400ruzplayBoardSupport(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {
    if (withMemory) {
      memory.assign(kWords, 0xDEADBEEF);
      m_pCardMemory = memory.data();
    }
  }
  int GetVideoMode(DWORD* mode) override {
    *mode = pal;
    return 1;
  }
  int PollInterrupt() override { return interrupt.load(); }
  int EnableInterruptNotification() override { return enableOk; }
  int ReadFieldStatus(DWORD* status) override {
    *status = fieldWords.empty() ? 0 : fieldWords[std::min(reads++, fieldWords.size() - 1)];
    return 1;
  }
  std::vector<DWORD> memory;
  DWORD pal = 1;
  std::atomic<int> interrupt{0};
  int enableOk = 1;
  std::vector<DWORD> fieldWords;
  size_t reads = 0;
};

TEST(CardMainFuncTest, OpenOutsideTheFirstOpenDoesNothing) {
  MemoryBoardSupport bs(true);
  CCardMainFunc engine(&bs);
  EXPECT_EQ(engine.Open(1, 0), 1);
  EXPECT_EQ(engine.m_pFrameBuffer, nullptr);
  EXPECT_EQ(engine.m_phEvents, nullptr);
  EXPECT_EQ(engine.Close(0, 0), 1);
}

TEST(CardMainFuncTest, WithoutCardMemoryEveryAccessorFails) {
  MemoryBoardSupport bs(false);
  CCardMainFunc engine(&bs);
  ASSERT_EQ(engine.Open(0, 1), 1);
  std::vector<DWORD> buffer(414720);
  DWORD value = 0;
  void* address = &value;
  EXPECT_EQ(engine.GetFrameBufferPixel(0, 0, &value), 0);
  EXPECT_EQ(engine.SetFrameBufferPixel(0, 0, 1), 0);
  EXPECT_EQ(engine.GetFrameBufferLine(0, buffer.data()), 0);
  EXPECT_EQ(engine.SetFrameBufferLine(0, buffer.data()), 0);
  EXPECT_EQ(engine.GetFrameBufferLineSegment(0, 0, 1, buffer.data()), 0);
  EXPECT_EQ(engine.SetFrameBufferLineSegment(0, 0, 1, buffer.data()), 0);
  EXPECT_EQ(engine.GetFrameBufferColumn(0, buffer.data()), 0);
  EXPECT_EQ(engine.SetFrameBufferColumn(0, buffer.data()), 0);
  EXPECT_EQ(engine.GetFrameBufferColumnSegment(0, 0, 1, buffer.data()), 0);
  EXPECT_EQ(engine.SetFrameBufferColumnSegment(0, 0, 1, buffer.data()), 0);
  EXPECT_EQ(engine.ReadFrameBuffer(buffer.data(), 0), 0);
  EXPECT_EQ(engine.WriteFrameBuffer(buffer.data(), 0), 0);
  EXPECT_EQ(engine.ClearCardFrameBuffers(), 0);
  EXPECT_EQ(engine.CgGetRectangle(0, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(engine.CgSetRectangle(0, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(engine.CgSetRectangle2(0, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(engine.ReadSecondaryFrame(buffer.data()), 0);
  EXPECT_EQ(engine.CgGetBufferAddress(&address), 1);
  EXPECT_EQ(address, nullptr);
  // The creator's open clears the frames and fails without memory.
  CCardMainFunc creator(&bs);
  EXPECT_EQ(creator.Open(1, 1), 0);
  EXPECT_EQ(engine.Close(1, 1), 1);
}

TEST(CardMainFuncTest, AccessorBounds) {
  MemoryBoardSupport bs(true);
  CCardMainFunc engine(&bs);
  ASSERT_EQ(engine.Open(1, 1), 1);  // the creator clears the card's frames
  EXPECT_EQ(bs.memory[0], 0u);
  EXPECT_EQ(bs.memory[1658879], 0u);
  EXPECT_EQ(bs.memory[1658880], 0x00808010u);
  EXPECT_EQ(bs.memory[1658880 + 414719], 0x00808010u);
  std::vector<DWORD> buffer(414720 + 1, 7);
  struct Segment {
    int x, line, count, ok;
  };
  for (Segment s : {Segment{719, 3, 1, 1}, Segment{719, 3, 2, 0}, Segment{720, 0, 0, 0}, Segment{0, 0, 720, 1},
                    Segment{-1, 0, 1, 0}, Segment{0, 0, -1, 0}}) {
    SCOPED_TRACE(testing::Message() << s.x << "," << s.line << "," << s.count);
    EXPECT_EQ(engine.SetFrameBufferLineSegment(s.x, s.line, s.count, buffer.data()), s.ok);
    EXPECT_EQ(engine.GetFrameBufferLineSegment(s.x, s.line, s.count, buffer.data()), s.ok);
  }
  EXPECT_EQ(bs.memory[3 * 720 + 719], 7u);
  for (Segment s : {Segment{719, 0, 576, 1}, Segment{720, 0, 1, 0}, Segment{0, 575, 1, 1}, Segment{0, 575, 2, 0}}) {
    EXPECT_EQ(engine.GetFrameBufferColumnSegment(s.x, s.line, s.count, buffer.data()), s.ok);
  }
  EXPECT_EQ(engine.GetFrameBufferColumn(720, buffer.data()), 0);
  EXPECT_EQ(engine.SetFrameBufferPixel(5, 2, 0x11223344), 1);
  DWORD pixel = 0;
  EXPECT_EQ(engine.GetFrameBufferPixel(5, 2, &pixel), 1);
  EXPECT_EQ(pixel, 0x11223344u);
  EXPECT_EQ(bs.memory[2 * 720 + 5], 0x11223344u);

  // Whole frames: n up to 3, 576 lines on PAL and 488 otherwise.
  std::vector<DWORD> frame(414720, 0x55);
  EXPECT_EQ(engine.WriteFrameBuffer(frame.data(), 4), 0);
  EXPECT_EQ(engine.WriteFrameBuffer(frame.data(), 2), 1);
  EXPECT_EQ(bs.memory[2 * 414720], 0x55u);
  EXPECT_EQ(bs.memory[3 * 414720 - 1], 0x55u);
  EXPECT_EQ(bs.memory[3 * 414720], 0u);
  bs.pal = 0;
  std::vector<DWORD> ntsc(414720, 0x66);
  EXPECT_EQ(engine.WriteFrameBuffer(ntsc.data(), 1), 1);
  EXPECT_EQ(bs.memory[414720 + 488 * 720 - 1], 0x66u);
  EXPECT_EQ(bs.memory[414720 + 488 * 720], 0u);
  std::vector<DWORD> back(414720, 1);
  EXPECT_EQ(engine.ReadFrameBuffer(back.data(), 4), 0);
  EXPECT_EQ(back[0], 1u);

  // Rectangles: reads reach all four frames, writes only the first.
  std::vector<DWORD> rect(720 * 8, 9);
  EXPECT_EQ(engine.CgSetRectangle(0, 570, 720, 6, rect.data()), 1);
  EXPECT_EQ(engine.CgSetRectangle(0, 571, 720, 6, rect.data()), 0);
  EXPECT_EQ(engine.CgSetRectangle(1, 0, 720, 1, rect.data()), 0);
  EXPECT_EQ(engine.CgGetRectangle(0, 2300, 720, 4, rect.data()), 1);
  EXPECT_EQ(engine.CgGetRectangle(0, 2301, 720, 4, rect.data()), 0);
  std::vector<DWORD> small = {1, 2, 3, 4};
  EXPECT_EQ(engine.CgSetRectangle2(10, 20, 2, 2, small.data()), 1);
  EXPECT_EQ(bs.memory[20 * 720 + 10], 1u);
  EXPECT_EQ(bs.memory[21 * 720 + 11], 4u);
  std::vector<DWORD> got(4);
  EXPECT_EQ(engine.CgGetRectangle(10, 20, 2, 2, got.data()), 1);
  EXPECT_EQ(got, small);
  EXPECT_EQ(engine.Close(1, 1), 1);
  EXPECT_EQ(engine.m_pFrameBuffer, nullptr);
}

class EventTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handles_ = qmwin::OpenHandleCount();
    threads_ = ThreadCount();
    ASSERT_EQ(engine_.Open(0, 1), 1);
    ASSERT_NE(engine_.m_phEvents, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(engine_.Close(1, 1), 1);
    EXPECT_EQ(engine_.m_bThreadRunning, 0);
    EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
    // No thread is left behind; one that ran before the test (the named
    // objects' background sweep) may have ended meanwhile.
    EXPECT_LE(SettledThreadCount(threads_), threads_);
  }
  static CString Name(int i) {
    CString name;
    name.Format(L"cardmainfunc_test_%d_%d", static_cast<int>(GetCurrentProcessId()), i);
    return name;
  }
  MemoryBoardSupport bs_{false};
  CCardMainFunc engine_{&bs_};
  size_t handles_ = 0;
  int threads_ = 0;
};

TEST_F(EventTableTest, NothingToUnregisterBeforeARegistration) {
  EXPECT_EQ(engine_.UnregisterInterruptEvent(Name(0)), 0);
  EXPECT_EQ(engine_.UnregisterInterruptEvent(CString()), 0);
  EXPECT_EQ(engine_.UnregisterInterruptEventByHandle(nullptr), 0);
  HANDLE h = nullptr;
  EXPECT_EQ(engine_.GetInterruptEvent(Name(0), &h), 0);
  bs_.enableOk = 0;
  EXPECT_EQ(engine_.RegisterInterruptEvent(Name(0), &h), 0);
  EXPECT_EQ(engine_.m_bThreadRunning, 0);
}

TEST_F(EventTableTest, TheInterruptSetsEveryRegisteredEvent) {
  HANDLE a = nullptr, b = nullptr, found = nullptr;
  ASSERT_EQ(engine_.RegisterInterruptEvent(Name(1), &a), 1);
  ASSERT_EQ(engine_.RegisterInterruptEvent(Name(2), &b), 1);
  EXPECT_EQ(engine_.RegisterInterruptEvent(Name(2), &found), 0);  // one handle per name
  EXPECT_EQ(SettledThreadCount(threads_ + 1), threads_ + 1);
  EXPECT_EQ(engine_.GetInterruptEvent(Name(2), &found), 1);
  EXPECT_EQ(found, b);
  EXPECT_EQ(WaitForSingleObject(a, 30), WAIT_TIMEOUT);
  bs_.interrupt = 1;
  EXPECT_EQ(WaitForSingleObject(a, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 2000), WAIT_OBJECT_0);

  // An unknown name changes nothing: the thread goes on setting the others.
  EXPECT_EQ(engine_.UnregisterInterruptEvent(L"not registered"), 0);
  EXPECT_EQ(engine_.UnregisterInterruptEventByHandle(reinterpret_cast<HANDLE>(0x1234)), 0);
  EXPECT_EQ(engine_.m_bThreadRunning, 1);
  EXPECT_EQ(WaitForSingleObject(a, 2000), WAIT_OBJECT_0);

  EXPECT_EQ(engine_.UnregisterInterruptEvent(Name(1)), 1);
  EXPECT_EQ(engine_.GetInterruptEvent(Name(1), &found), 0);
  EXPECT_EQ(engine_.m_bThreadRunning, 1);
  EXPECT_EQ(WaitForSingleObject(b, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(engine_.UnregisterInterruptEventByHandle(b), 1);  // the last one stops the thread
  EXPECT_EQ(engine_.m_bThreadRunning, 0);
  EXPECT_EQ(engine_.m_hStopEvent, nullptr);
  // No thread is left behind; one that ran before the test (the named
  // objects' background sweep) may have ended meanwhile.
  EXPECT_LE(SettledThreadCount(threads_), threads_);
}

TEST_F(EventTableTest, TheTableHolds256Events) {
  std::vector<HANDLE> handles(256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(engine_.RegisterInterruptEvent(Name(i), &handles[i]), 1) << i;
  HANDLE extra = nullptr;
  EXPECT_EQ(engine_.RegisterInterruptEvent(Name(256), &extra), 0);
  EXPECT_EQ(engine_.GetInterruptEvent(Name(255), &extra), 1);
  EXPECT_EQ(extra, handles[255]);
  // A freed entry takes a new event.
  EXPECT_EQ(engine_.UnregisterInterruptEvent(Name(7)), 1);
  EXPECT_EQ(engine_.RegisterInterruptEvent(Name(256), &extra), 1);
  // Close (in TearDown) ends the thread and closes every event.
}

TEST_F(EventTableTest, UnregisteringEverythingStopsTheThread) {
  HANDLE a = nullptr;
  ASSERT_EQ(engine_.RegisterInterruptEvent(Name(1), &a), 1);
  ASSERT_EQ(engine_.RegisterInterruptEvent(Name(2), &a), 1);
  bs_.interrupt = 1;
  EXPECT_EQ(engine_.UnregisterInterruptEventByHandle(nullptr), 1);
  EXPECT_EQ(engine_.m_bThreadRunning, 0);
  EXPECT_TRUE(engine_.m_mapEvents.empty());
  EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
}

TEST(CardMainFuncTest, WaitForFieldToggleWaitsForBitZeroToChange) {
  MemoryBoardSupport bs(false);
  CCardMainFunc engine(&bs);
  ASSERT_EQ(engine.Open(0, 1), 1);
  bs.fieldWords = {0x10, 0x20, 0x31};
  DWORD status = 0;
  EXPECT_EQ(engine.WaitForFieldToggle(&status), 1);
  EXPECT_EQ(status, 0x31u);
  EXPECT_EQ(bs.reads, 3u);
  bs.fieldWords = {0x41, 0x40};
  bs.reads = 0;
  EXPECT_EQ(engine.WaitForFieldToggle(&status), 1);
  EXPECT_EQ(status, 0x40u);
  EXPECT_EQ(engine.Close(1, 1), 1);
  EXPECT_EQ(engine.m_nLastFieldStatus, 0u);
}

}  // namespace
