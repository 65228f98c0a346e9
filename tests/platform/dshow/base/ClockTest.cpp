// Reference clocks: time never goes back, advises of every form, the advise
// thread's life and its locks.
#include <dirent.h>
#include <time.h>

#include <thread>

#include "tests/platform/dshow/DShowTest.h"
#include "tests/common/ThreadCount.h"

namespace qmdshow_test {
namespace {

using qmtest::SettledThreadCount;
using qmtest::ThreadCount;

using ClockTest = DShowTest;


// Releases of a semaphore so far (taken back).
int Drain(HANDLE semaphore) {
  // A zero timeout makes each wait a plain try that takes one count when it succeeds. The next
  // call therefore reports only the releases made since this one, and callers have to add the
  // results up themselves.
  int n = 0;
  while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++n;
  return n;
}

TEST_F(ClockTest, TimeNeverGoesBack) {
  Ptr<ManualClock> clock(ManualClock::Create(100));
  REFERENCE_TIME t = 0;
  // The rows build on each other, because the clock remembers the last time it gave out. Setting
  // 100 twice gives S_OK, then S_FALSE for no progress. Setting 50 still reads 100 with S_FALSE,
  // and 101 is new again. Reordering the rows changes the expected results.
  struct Step {
    REFERENCE_TIME set;
    REFERENCE_TIME expected;
    HRESULT hr;
  } steps[] = {{100, 100, S_OK}, {100, 100, S_FALSE}, {50, 100, S_FALSE}, {101, 101, S_OK}, {5000, 5000, S_OK}};
  for (const Step& s : steps) {
    clock->SetTime(s.set);
    EXPECT_EQ(clock->GetTime(&t), s.hr) << "set " << s.set;
    EXPECT_EQ(t, s.expected) << "set " << s.set;
  }
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);

  HRESULT hr = S_OK;
  Ptr<IReferenceClock> system;
  // A new object starts with no reference. This query takes the first one, which the smart pointer
  // then holds and gives back at the end of the test.
  CSystemClock::CreateInstance(nullptr, &hr)->NonDelegatingQueryInterface(IID_IReferenceClock, system.outVoid());
  REFERENCE_TIME last = 0;
  for (int i = 0; i < 1000; ++i) {
    // Two readings may fall in the same tick, which GetTime reports as S_FALSE with an unchanged
    // time. That is why the loop asks for any success code and for "not less" rather than
    // "greater".
    ASSERT_TRUE(SUCCEEDED(system->GetTime(&t)));
    ASSERT_GE(t, last);
    last = t;
  }
  Ptr<IPersist> persist = system.As<IPersist>(IID_IPersist);
  CLSID id{};
  persist->GetClassID(&id);
  EXPECT_EQ(id, CLSID_SystemClock);
}

TEST_F(ClockTest, AdviseRefusals) {
  Ptr<ManualClock> clock(ManualClock::Create(0));
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 100, nullptr);
  Ptr<CountingSignal> signal(CountingSignal::Create());
  Ptr<IQmClockAdvise> advise = Ptr<IReferenceClock>(clock->Clock(), true).As<IQmClockAdvise>(IID_IQmClockAdvise);
  ASSERT_TRUE(advise);
  // Not zero, so that the first refused AdviseTime has to clear it for the check below to hold.
  DWORD_PTR cookie = 77;
  // Only the sum of base and offset decides, not their signs: -10 + 5 = -5 and 10 - 10 = 0 are
  // refused, while 0 + 1 = 1 and 100 - 10 = 90 are accepted. A missing event is refused even with
  // a valid time. Both advise forms run through the same rows.
  struct Row {
    const char* what;
    REFERENCE_TIME base, offset;
    bool withHandle;
    HRESULT hr;
  } rows[] = {
      {"base + offset 0", 0, 0, true, E_INVALIDARG},   {"negative sum", -10, 5, true, E_INVALIDARG},
      {"offset takes it to 0", 10, -10, true, E_INVALIDARG}, {"null event", 1, 0, false, E_INVALIDARG},
      {"due at 1", 0, 1, true, S_OK},                  {"negative offset, positive sum", 100, -10, true, S_OK},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(clock->AdviseTime(row.base, row.offset, row.withHandle ? event : nullptr, &cookie), row.hr) << row.what;
    // The clock stands at 0, before both accepted due times (1 and 90), so the advise cannot have
    // fired and Unadvise must still find it.
    if (SUCCEEDED(row.hr)) {
      EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    } else {
      EXPECT_EQ(cookie, 0u);
    }
    EXPECT_EQ(advise->AdviseSignal(row.base, row.offset, row.withHandle ? signal.get() : nullptr, &cookie), row.hr)
        << row.what;
    if (SUCCEEDED(row.hr)) {
      EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    }
  }
  EXPECT_EQ(clock->AdviseTime(0, 10, event, nullptr), E_POINTER);
  // A periodic advise needs a start time above 0, a period above 0 and a target. Each of these
  // calls breaks just one of the three.
  EXPECT_EQ(clock->AdvisePeriodic(0, 10, semaphore, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(10, 0, semaphore, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(10, 10, nullptr, &cookie), E_INVALIDARG);
  EXPECT_EQ(advise->AdvisePeriodicSignal(10, 0, signal.get(), &cookie), E_INVALIDARG);
  // An unknown cookie is answered with S_FALSE, a success code, so callers may cancel an advise
  // without knowing whether it has already fired.
  EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
  // Refused calls must not leave an entry behind. The event and semaphore are closed next, and a
  // leftover entry would refer to a closed handle.
  EXPECT_EQ(clock->PendingAdvises(), 0u);
  CloseHandle(event);
  CloseHandle(semaphore);
}

TEST_F(ClockTest, AdviseTimeFiresOnceTheTimeIsReached) {
  Ptr<ManualClock> clock(ManualClock::Create(0));
  // Manual reset: a successful wait does not clear it, so the second half of the test has to call
  // ResetEvent before it can look for a new firing.
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(400000, 600000, event, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // The advise is due at 400,000 + 600,000 = 1,000,000, so this is one unit too early. Without
  // waiting for the advise pass, the zero-timeout check could run before the advise thread had
  // looked at the new time, and would prove nothing.
  clock->SetTime(999999);
  ASSERT_TRUE(WaitForAdvisePass(clock->Clock(), 999999));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  clock->SetTime(1000000);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  // The event can wake this thread at once, so the entry has to be gone by the time Unadvise looks
  // for it.
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE) << "a fired one-shot advise is gone";

  // A cancelled advise never fires.
  ResetEvent(event);
  ASSERT_EQ(clock->AdviseTime(2000000, 0, event, &cookie), S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
  // Well past the cancelled due time of 2,000,000, so an entry that had survived Unadvise would
  // fire in this pass.
  clock->SetTime(3000000);
  ASSERT_TRUE(WaitForAdvisePass(clock->Clock(), 3000000));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(ClockTest, AdvisePeriodicReleasesOncePerPeriod) {
  Ptr<ManualClock> clock(ManualClock::Create(0));
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 1000, nullptr);
  Ptr<CountingSignal> signal(CountingSignal::Create());
  Ptr<IQmClockAdvise> advise = Ptr<IReferenceClock>(clock->Clock(), true).As<IQmClockAdvise>(IID_IQmClockAdvise);
  DWORD_PTR handleCookie = 0, signalCookie = 0;
  // Both forms get the same schedule, so a single table of totals serves the semaphore and the
  // signal.
  ASSERT_EQ(clock->AdvisePeriodic(1000, 500, semaphore, &handleCookie), S_OK);
  ASSERT_EQ(advise->AdvisePeriodicSignal(1000, 500, signal.get(), &signalCookie), S_OK);
  // Releases fall due at 1000, 1500, 2000, 2500, 3000 and 3500. The jump from 1501 to 3000 passes
  // three of them at once, and the total goes from 2 to 5: skipped periods are made up one by one,
  // not merged into a single release.
  struct Step {
    REFERENCE_TIME time;
    int total;  // releases from 1000 on, one per period
  } steps[] = {{999, 0}, {1000, 1}, {1499, 1}, {1500, 2}, {1501, 2}, {3000, 5}, {3499, 5}, {3500, 6}};
  int released = 0;
  for (const Step& s : steps) {
    clock->SetTime(s.time);
    ASSERT_TRUE(WaitForAdvisePass(clock->Clock(), s.time));
    // Drain empties the semaphore, so its results are added up. The signal keeps a running count
    // and is compared as it is.
    released += Drain(semaphore);
    EXPECT_EQ(released, s.total) << "at " << s.time;
    EXPECT_EQ(signal->Count(), s.total) << "at " << s.time;
  }
  EXPECT_EQ(clock->Unadvise(handleCookie), S_OK);
  EXPECT_EQ(clock->Unadvise(signalCookie), S_OK);
  // Thirteen more periods (4000 to 10000) would have come due by now, so unchanged counts show
  // that both advises really ended.
  clock->SetTime(10000);
  ASSERT_TRUE(WaitForAdvisePass(clock->Clock(), 10000));
  EXPECT_EQ(Drain(semaphore), 0);
  EXPECT_EQ(signal->Count(), 6);
  CloseHandle(semaphore);
}

TEST_F(ClockTest, UnadviseWaitsForASignalBeingFired) {
  Ptr<ManualClock> clock(ManualClock::Create(0));
  Ptr<CountingSignal> signal(CountingSignal::Create());
  std::atomic<bool> entered{false}, finished{false};
  // The two flags mark the start and the end of the call. An Unadvise made during the 50 ms
  // between them has to block until the second flag is set.
  signal->OnSignal([&] {
    entered = true;
    Sleep(50);
    finished = true;
  });
  Ptr<IQmClockAdvise> advise = Ptr<IReferenceClock>(clock->Clock(), true).As<IQmClockAdvise>(IID_IQmClockAdvise);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(advise->AdvisePeriodicSignal(10, 10, signal.get(), &cookie), S_OK);
  // Only the first period is due at 10. The clock is not moved again, so the signal runs once and
  // the flags belong to that one call.
  clock->SetTime(10);
  while (!entered) Sleep(1);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_TRUE(finished) << "Unadvise returned while the signal ran";
  // The callback refers to flags on this stack, so it is taken out of the signal before they go.
  signal->OnSignal({});
}

TEST_F(ClockTest, DestroyingAClockJoinsItsAdviseThread) {
  std::thread([] {}).join();  // a sanitizer's helper thread starts with the first one
  int before = qmtest::QuietThreadCount();
  {
    Ptr<ManualClock> clock(ManualClock::Create(0));
    // The advise thread starts with the clock, not with the first advise, and there is exactly
    // one.
    EXPECT_EQ(ThreadCount(), before + 1);
    // An advise still registered at destruction is dropped with the clock.
    Ptr<CountingSignal> signal(CountingSignal::Create());
    Ptr<IQmClockAdvise> advise = Ptr<IReferenceClock>(clock->Clock(), true).As<IQmClockAdvise>(IID_IQmClockAdvise);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(advise->AdviseSignal(1000000, 0, signal.get(), &cookie), S_OK);
  }
  // The block's end releases the advise interface, the signal and then the clock. With the last
  // reference the clock is destroyed and its thread has to end; a leaked reference or an unjoined
  // thread would leave the count at before + 1.
  EXPECT_EQ(SettledThreadCount(before), before);
}

// A clock whose private time takes a lock of its own after the base lock, as
// the card clock does around the card timer.
class TimerClock : public CBaseReferenceClock {
 public:
  TimerClock() : CBaseReferenceClock(L"Timer clock", nullptr, nullptr) {}
  // The lock order is m_Lock first, then m_csTimer. ReadTimer takes the second alone, so the two
  // paths cannot wait for each other in a circle. Calling into the base class while holding
  // m_csTimer would reverse the order and make a deadlock possible.
  REFERENCE_TIME GetPrivateTime() override {
    CAutoLock base(&m_Lock);
    CAutoLock timer(&m_csTimer);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ++m_reads;
    // Reference time counts units of 100 ns, 10,000,000 to the second: 2 s and 500 ns become
    // 20,000,005.
    return static_cast<REFERENCE_TIME>(ts.tv_sec) * UNITS + ts.tv_nsec / 100;
  }
  // What SetGraphClock does: the timer lock alone.
  void ReadTimer() {
    CAutoLock timer(&m_csTimer);
    ++m_reads;
  }
  IReferenceClock* Clock() { return static_cast<IReferenceClock*>(this); }

 private:
  CCritSec m_csTimer;
  // A plain long that several threads increment, so it is touched only under m_csTimer.
  long m_reads = 0;
};

TEST_F(ClockTest, DerivedClockWithItsOwnLockNeverDeadlocksWithTheAdviseThread) {
  auto* clock = new TimerClock;
  // This is the test's own reference. Those of the temporary below and of advise are gone before
  // the final Release, which therefore has to return 0.
  clock->NonDelegatingAddRef();
  Ptr<IQmClockAdvise> advise = Ptr<IReferenceClock>(clock->Clock(), true).As<IQmClockAdvise>(IID_IQmClockAdvise);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      REFERENCE_TIME t;
      while (!stop) {
        clock->GetTime(&t);
        clock->ReadTimer();
      }
    });
  // Advises due now and soon, signal and handle forms, fired and cancelled.
  threads.emplace_back([&] {
    Ptr<CountingSignal> signal(CountingSignal::Create());
    signal->OnSignal([&] {
      REFERENCE_TIME t;
      clock->GetTime(&t);  // a signal may read the clock on the advise thread
    });
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    while (!stop) {
      REFERENCE_TIME now = 0;
      clock->GetTime(&now);
      // a is due at the time just read, c 10 units (1 microsecond) after it, and b later still.
      // After the sleep each may have fired or still be pending, so the results of Unadvise are
      // not checked.
      DWORD_PTR a = 0, b = 0, c = 0;
      advise->AdviseSignal(now, 0, signal.get(), &a);
      advise->AdviseSignal(now, 2 * MILLISECONDS, signal.get(), &b);
      clock->AdviseTime(now, 10, event, &c);
      Sleep(1);
      clock->Unadvise(a);
      clock->Unadvise(b);
      clock->Unadvise(c);
    }
    CloseHandle(event);
  });
  Sleep(300);
  stop = true;
  // A deadlock shows up as a join that never returns rather than as a failed check. The threads
  // use clock and advise by reference, so they all have to be joined before either is released.
  for (auto& t : threads) t.join();
  advise.Reset();
  EXPECT_EQ(clock->Clock()->Release(), 0u);
}

// Real time: no advise fires early, and each within a generous bound (the
// lateness targets are the benchmark's).
TEST_F(ClockTest, SystemClockAdvisesFireAfterTheirTime) {
  HRESULT hr = S_OK;
  Ptr<IReferenceClock> clock;
  CSystemClock::CreateInstance(nullptr, &hr)->NonDelegatingQueryInterface(IID_IReferenceClock, clock.outVoid());
  Ptr<IQmClockAdvise> advise = clock.As<IQmClockAdvise>(IID_IQmClockAdvise);
  constexpr int kCount = 10;
  // Guards fired, which the clock's advise thread fills and this thread reads.
  std::mutex mutex;
  std::vector<REFERENCE_TIME> fired;
  Ptr<CountingSignal> signal(CountingSignal::Create());
  signal->OnSignal([&] {
    REFERENCE_TIME t = 0;
    clock->GetTime(&t);
    std::lock_guard<std::mutex> lock(mutex);
    fired.push_back(t);
  });
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Read once and used for each advise, so the due times keep fixed distances however long the
  // registering takes.
  REFERENCE_TIME base = 0;
  clock->GetTime(&base);
  std::vector<DWORD_PTR> cookies(kCount);
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(advise->AdviseSignal(base, (i + 1) * 10 * MILLISECONDS, signal.get(), &cookies[i]), S_OK);
  DWORD_PTR eventCookie = 0;
  ASSERT_EQ(clock->AdviseTime(base, 50 * MILLISECONDS, event, &eventCookie), S_OK);
  ASSERT_TRUE(signal->WaitFor(kCount, 10000));
  ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  REFERENCE_TIME afterEvent = 0;
  clock->GetTime(&afterEvent);
  // The clock is read after the wait has returned, so this check can show only an early firing; it
  // sets no limit on lateness.
  EXPECT_GE(afterEvent, base + 50 * MILLISECONDS);
  std::lock_guard<std::mutex> lock(mutex);
  // Times are matched with advises by position, which relies on the advises firing in the order of
  // their due times.
  for (int i = 0; i < kCount; ++i) {
    REFERENCE_TIME due = base + (i + 1) * 10 * MILLISECONDS;
    EXPECT_GE(fired[i], due) << "advise " << i << " fired early";
    EXPECT_LT(fired[i] - due, 500 * MILLISECONDS) << "advise " << i;
  }
  // The callback refers to the clock, the mutex and the vector on this stack, so it is removed
  // while they still exist.
  signal->OnSignal({});
  CloseHandle(event);
}

}  // namespace
}  // namespace qmdshow_test
