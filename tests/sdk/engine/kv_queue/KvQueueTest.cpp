// The engine's record queue: capacity, full and empty queues, wrap-around,
// the three ways of reading, capacity changes, the wake rule of the
// not-empty event, and blocking reads against a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/Qm4400ruzplayTypes.h"
#include "sdk/engine/KvQueue.h"

namespace {

struct Rec {
  int value;
  int pad[3];
};

Rec R(int v) { return Rec{v, {v, v, v}}; }

bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// The values in the queue, oldest first, as GetNext walks it.
std::vector<int> Walk(CKvQueue<Rec>& q) {
  std::vector<int> out;
  int position = 0;
  while (position != -1) {
    Rec* r = q.GetNext(position);
    if (!r) break;
    out.push_back(r->value);
  }
  return out;
}

struct QueueCase {
  const char* what;
  int capacity;
  std::function<void(CKvQueue<Rec>&)> run;
};

class KvQueueCases : public ::testing::TestWithParam<QueueCase> {};

TEST_P(KvQueueCases, Behaves) {
  CKvQueue<Rec> q;
  if (GetParam().capacity) {
    ASSERT_EQ(q.SetCapacity(GetParam().capacity), 1);
  }
  GetParam().run(q);
}

const QueueCase kCases[] = {
    {"a queue without capacity refuses every push", 0,
     [](CKvQueue<Rec>& q) {
       EXPECT_EQ(q.Push(R(1)), 0);
       EXPECT_EQ(q.GetCount(), 0);
       Rec out = R(9);
       EXPECT_EQ(q.Get(&out, 0), 0);
       EXPECT_EQ(out.value, 9);
       EXPECT_EQ(q.IsFull(), 1);
     }},
    {"a full queue refuses a push and changes nothing", 2,
     [](CKvQueue<Rec>& q) {
       EXPECT_EQ(q.Push(R(1)), 1);
       EXPECT_EQ(q.Push(R(2)), 1);
       EXPECT_EQ(q.IsFull(), 1);
       EXPECT_EQ(q.Push(R(3)), 0);
       EXPECT_EQ(Walk(q), (std::vector<int>{1, 2}));
       EXPECT_FALSE(Signalled(q.GetNotEmptyEvent()));
       EXPECT_EQ(q.IsReaderWaiting(), 0);
     }},
    {"records wrap around the end of the storage in order", 8,
     [](CKvQueue<Rec>& q) {
       for (int i = 1; i <= 8; ++i) ASSERT_EQ(q.Push(R(i)), 1);
       int position = 0;
       Rec* slot0 = q.GetNext(position);  // head is slot 0
       Rec out{};
       ASSERT_EQ(q.Get(&out, 0), 1);
       EXPECT_EQ(out.value, 1);
       ASSERT_EQ(q.Push(R(9)), 1);
       EXPECT_EQ(Walk(q), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
       position = 7;
       EXPECT_EQ(q.GetNext(position), slot0);  // the ninth record sits in slot 0
       EXPECT_EQ(position, -1);
     }},
    {"Front leaves the record, Get takes it", 4,
     [](CKvQueue<Rec>& q) {
       q.Push(R(5));
       q.Push(R(6));
       Rec a{}, b{}, c{};
       EXPECT_EQ(q.Front(&a, 0), 1);
       EXPECT_EQ(q.Front(&b, 0), 1);
       EXPECT_EQ(a.value, 5);
       EXPECT_EQ(b.value, 5);
       EXPECT_EQ(q.GetCount(), 2);
       EXPECT_EQ(q.Get(&c, 0), 1);
       EXPECT_EQ(c.value, 5);
       EXPECT_EQ(c.pad[2], 5);
       EXPECT_EQ(q.GetCount(), 1);
     }},
    {"GetNext walks oldest first and ends at -1", 4,
     [](CKvQueue<Rec>& q) {
       int position = 0;
       EXPECT_EQ(q.GetNext(position), nullptr);  // empty
       q.Push(R(1));
       q.Push(R(2));
       position = 0;
       EXPECT_EQ(q.GetNext(position)->value, 1);
       EXPECT_EQ(position, 1);
       EXPECT_EQ(q.GetNext(position)->value, 2);
       EXPECT_EQ(position, -1);
       EXPECT_EQ(q.GetNext(position), nullptr);
       position = 2;
       EXPECT_EQ(q.GetNext(position), nullptr);
     }},
    {"Pop drops the oldest; on an empty queue it fails", 4,
     [](CKvQueue<Rec>& q) {
       EXPECT_EQ(q.Pop(), 0);
       q.Push(R(1));
       q.Push(R(2));
       EXPECT_EQ(q.Pop(), 1);
       EXPECT_EQ(Walk(q), (std::vector<int>{2}));
     }},
    {"a smaller capacity keeps the storage", 4,
     [](CKvQueue<Rec>& q) {
       q.Push(R(1));
       int position = 0;
       Rec* before = q.GetNext(position);
       q.Pop();
       ASSERT_EQ(q.SetCapacity(2), 1);
       EXPECT_EQ(q.GetCapacity(), 2);
       q.Push(R(7));
       position = 0;
       EXPECT_EQ(q.GetNext(position), before);
       q.Push(R(8));
       EXPECT_EQ(q.Push(R(9)), 0);  // two records fill it
     }},
    {"a larger capacity replaces the storage with zeroed records", 2,
     [](CKvQueue<Rec>& q) {
       q.Push(R(1));
       int position = 0;
       Rec* before = q.GetNext(position);
       q.Pop();
       ASSERT_EQ(q.SetCapacity(6), 1);
       for (int i = 0; i < 6; ++i) ASSERT_EQ(q.Push(R(10 + i)), 1);
       EXPECT_EQ(q.Push(R(99)), 0);
       position = 0;
       EXPECT_NE(q.GetNext(position), before);
       EXPECT_EQ(Walk(q), (std::vector<int>{10, 11, 12, 13, 14, 15}));
     }},
    {"a push with no announced reader does not set the not-empty event", 4,
     [](CKvQueue<Rec>& q) {
       q.Push(R(1));
       EXPECT_FALSE(Signalled(q.GetNotEmptyEvent()));
       Rec out{};
       EXPECT_EQ(q.Get(&out, 1), 1);  // present: no wait, no announcement
       EXPECT_EQ(q.IsReaderWaiting(), 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, KvQueueCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QueueCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

TEST(KvQueueWait, ConstructionDefaultsAndTheMediaFrameInstance) {
  CKvQueue<MediaFrame> frames;
  EXPECT_EQ(frames.GetWaitTime(), 10000u);
  EXPECT_EQ(frames.GetCapacity(), 0);
  EXPECT_EQ(frames.IsEmpty(), 1);
  ASSERT_EQ(frames.SetCapacity(2), 1);
  MediaFrame f{};
  f.ulLength = 829440;
  f.nAudioLevel = 255;
  f.rcTarget = {1, 2, 3, 4};
  ASSERT_EQ(frames.Push(f), 1);
  MediaFrame out{};
  ASSERT_EQ(frames.Get(&out, 0), 1);
  EXPECT_EQ(out.ulLength, 829440u);
  EXPECT_EQ(out.nAudioLevel, 255);
  EXPECT_EQ(out.rcTarget.bottom, 4);
}

TEST(KvQueueWait, AReaderThatTimesOutLeavesItsAnnouncementForTheNextPush) {
  CKvQueue<Rec> q(50);
  ASSERT_EQ(q.SetCapacity(4), 1);
  Rec out = R(0);
  const auto start = Clock::now();
  EXPECT_EQ(q.Get(&out, 1), 0);
  EXPECT_GE(Seconds(start), 0.045);
  EXPECT_EQ(q.IsReaderWaiting(), 1);
  EXPECT_FALSE(Signalled(q.GetNotEmptyEvent()));
  // The next push sets the event for whoever waits next and clears the flag.
  ASSERT_EQ(q.Push(R(1)), 1);
  EXPECT_TRUE(Signalled(q.GetNotEmptyEvent()));
  EXPECT_EQ(q.IsReaderWaiting(), 0);
  ASSERT_EQ(q.Push(R(2)), 1);
  EXPECT_TRUE(Signalled(q.GetNotEmptyEvent()));
  // It stays set until the queue is empty again.
  EXPECT_EQ(q.Get(&out, 0), 1);
  EXPECT_TRUE(Signalled(q.GetNotEmptyEvent()));
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_FALSE(Signalled(q.GetNotEmptyEvent()));
  // Front waits the same way and leaves the record.
  EXPECT_EQ(q.Front(&out, 1), 0);
  EXPECT_EQ(q.IsReaderWaiting(), 1);
}

TEST(KvQueueWait, GetWithoutWaitReturnsAtOnce) {
  CKvQueue<Rec> q;  // 10 s wait time
  ASSERT_EQ(q.SetCapacity(4), 1);
  Rec out{};
  const auto start = Clock::now();
  EXPECT_EQ(q.Get(&out, 0), 0);
  EXPECT_EQ(q.Front(&out, 0), 0);
  EXPECT_LT(Seconds(start), 5.0);
  EXPECT_EQ(q.IsReaderWaiting(), 0);
}

TEST(KvQueueWait, AWaitingGetReturnsWhenAnotherThreadPushes) {
  CKvQueue<Rec> q;  // 10 s wait time: the push must end the wait
  ASSERT_EQ(q.SetCapacity(4), 1);
  std::atomic<int> result{-1};
  Rec got{};
  double waited = 0;
  std::thread reader([&] {
    const auto start = Clock::now();
    result = q.Get(&got, 1);
    waited = Seconds(start);
  });
  while (!q.IsReaderWaiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(q.Push(R(42)), 1);
  reader.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(got.value, 42);
  EXPECT_LT(waited, 5.0);
  EXPECT_EQ(q.GetCount(), 0);
  EXPECT_FALSE(Signalled(q.GetNotEmptyEvent()));
}

// One writer and one reader move many records through a small queue: none
// is lost, doubled or reordered (and the thread sanitizer sees no race).
TEST(KvQueueWait, OneWriterAndOneReaderKeepEveryRecordInOrder) {
  constexpr int kRecords = 20000;
  CKvQueue<Rec> q(1000);
  ASSERT_EQ(q.SetCapacity(8), 1);
  std::thread writer([&] {
    for (int i = 0; i < kRecords; ++i)
      while (!q.Push(R(i))) std::this_thread::yield();
  });
  int expected = 0;
  bool inOrder = true;
  while (expected < kRecords) {
    Rec r{};
    if (!q.Get(&r, 1)) continue;
    if (r.value != expected || r.pad[1] != expected) inOrder = false;
    ++expected;
    if (expected % 97 == 0) q.GetCount();  // unlocked reads alongside the writer
  }
  writer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(q.IsEmpty(), 1);
}

// Two readers wait on an empty queue and one record arrives: both may be
// woken, one takes it and the other finds the queue empty again. The loser
// must leave the queue's lock on its way out, or the next push from any
// other thread never gets in (the reader threads end, so a lock they kept is
// held for good). The wait time is far longer than the test, so a reader
// that answers 0 has taken the losing path. Each round ends with a second
// push from this thread; the first push cleared the announcement, so the
// event is set by hand for a reader that went on waiting. The rounds run
// until the losing path has been taken often enough, bounded in count and
// time; a push that hangs fails the test.
TEST(KvQueueWait, TheReaderThatLosesTheRaceForOnePushReleasesTheQueue) {
  constexpr int kMaxRounds = 2000;
  constexpr int kWantedLosses = 50;
  CKvQueue<Rec> q(600000);
  ASSERT_EQ(q.SetCapacity(4), 1);
  struct Tally {
    int rounds = 0, losses = 0, taken = 0, leftOver = 0;
  };
  auto rounds = std::async(std::launch::async, [&q] {
    Tally t;
    const auto start = Clock::now();
    while (t.rounds < kMaxRounds && t.losses < kWantedLosses && Seconds(start) < 20.0) {
      ++t.rounds;
      std::atomic<int> started{0};
      std::atomic<int> result[2] = {{-1}, {-1}};
      std::thread readers[2];
      for (int i = 0; i < 2; ++i)
        readers[i] = std::thread([&, i] {
          ++started;
          Rec r{};
          result[i] = q.Get(&r, 1);
        });
      while (started < 2 || !q.IsReaderWaiting()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // both are inside the wait
      q.Push(R(t.rounds));
      while (result[0] == -1 && result[1] == -1) std::this_thread::yield();
      q.Push(R(-t.rounds));  // hangs when the losing reader kept the lock
      SetEvent(q.GetNotEmptyEvent());
      for (auto& r : readers) r.join();
      for (auto& r : result) {
        t.losses += r == 0;
        t.taken += r == 1;
      }
      while (q.Pop()) ++t.leftOver;
    }
    return t;
  });
  if (rounds.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "a push after two readers raced for one record never got the queue's lock";
    fflush(stdout);
    std::_Exit(1);
  }
  const Tally t = rounds.get();
  RecordProperty("rounds", t.rounds);
  RecordProperty("losses", t.losses);
  EXPECT_GT(t.losses, 0) << "no reader lost the race in " << t.rounds << " rounds";
  // Two records a round: each was taken by a reader or was left queued.
  EXPECT_EQ(t.taken + t.leftOver, 2 * t.rounds);
  EXPECT_EQ(t.taken + t.losses, 2 * t.rounds);
  EXPECT_EQ(q.IsEmpty(), 1);
  EXPECT_FALSE(Signalled(q.GetNotEmptyEvent()));
}

TEST(KvLockTest, HoldsTheSectionForItsScope) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  std::atomic<bool> entered{false};
  std::thread other;
  {
    CKvLock lock(&cs);
    other = std::thread([&] {
      CKvLock inner(&cs);
      entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered);
  }
  // Leaving the scope released it: the other thread gets in.
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&cs);
}

}  // namespace
