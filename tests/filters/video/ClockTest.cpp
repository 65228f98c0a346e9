// The card reference clock on the stand-in's timer: scaling, wrap, failed
// reads, switching from another clock, readers on several threads, and the
// lifetime of a filter whose clock was handed out.
#include <thread>

#include "platform/dshow/Testing.h"
#include "tests/filters/video/VideoTestUtil.h"

namespace qmfilters_test {
namespace {

using ClockTest = VideoRendererTest;

// One tick is 10 microseconds, or 100 units of REFERENCE_TIME, so a row's advance is its timer
// value minus the last good reading, times 100.
TEST_F(ClockTest, ReadingsAdvanceTheTimeByTheirTicksTimesOneHundred) {
  Ptr<CCardVideoRenderer> renderer(NewRenderer());
  CardVideoRendererPeek p(renderer.get());
  CCardReferenceClock& clock = p.Clock();
  struct Step {
    const char* name;
    int64_t timer;
    bool works;
    REFERENCE_TIME advance;
  };
  // From the starting 1000, the reading 5000 gives 4,000 ticks, so 400,000 units. The failed
  // 999999 is dropped, so 6001 counts from 5001: 1,000 ticks. 6000 after 6001 is one tick back,
  // which modulo 2^42 is 2^42 - 1 ticks forward.
  const Step steps[] = {
      {"4,000 ticks (40 ms)", 5000, true, 400000},
      {"no change", 5000, true, 0},
      {"1 tick", 5001, true, 100},
      {"a failed read keeps the previous reading", 999999, false, 0},
      {"the next read counts from the last good one", 6001, true, 100000},
      {"a lower reading wrapped the 42-bit timer", 6000, true, ((int64_t{1} << 42) - 1) * 100},
      {"then on from there", 10000, true, 400000},
  };
  // Must come before the clock takes its first reading, as the first row counts from this 1000.
  standin::SetTimer(1000);
  renderer->SetSyncSource(nullptr);
  clock.SetGraphClock(static_cast<IReferenceClock*>(&clock));  // takes the timer's reading
  REFERENCE_TIME last = clock.GetPrivateTime();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    standin::SetTimer(s.timer);
    standin::SetTimerWorks(s.works);
    REFERENCE_TIME now = clock.GetPrivateTime();
    EXPECT_EQ(now - last, s.advance);
    last = now;
  }
  standin::SetTimerWorks(true);
  // GetTime through the filter's interface follows the same time.
  Ptr<IReferenceClock> ref;
  ASSERT_EQ(renderer->QueryInterface(IID_IReferenceClock, ref.outVoid()), S_OK);
  standin::SetTimer(14000);
  REFERENCE_TIME t = 0;
  ref->GetTime(&t);
  EXPECT_EQ(t, last + 400000);
}

TEST_F(ClockTest, ItReadsTheTimerOfItsCard) {
  Ptr<CCardVideoRenderer> renderer(NewRenderer());
  CardVideoRendererPeek p(renderer.get());
  renderer->SetCardIndex(16);  // a card index the library refuses
  standin::SetTimer(0);
  size_t reads = standin::TimerReads();
  REFERENCE_TIME before = p.Clock().GetPrivateTime();
  standin::SetTimer(5000);
  EXPECT_EQ(p.Clock().GetPrivateTime(), before) << "refused reads leave the time";
  EXPECT_EQ(standin::TimerReads(), reads + 2);
}

TEST_F(ClockTest, SwitchingFromAnotherClockToTheCardClockContinuesWithoutAJump) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  Ptr<qmdshow_test::ManualClock> system(qmdshow_test::ManualClock::Create(70000000));
  // Unlike the other clock's time on purpose: 123,456 ticks would make 12,345,600 units, so the
  // 70,000,000 expected below cannot be the scaled timer.
  standin::SetTimer(123456);
  // On another clock, the card clock takes that clock's time.
  bench.Filter()->SetSyncSource(system->Clock());
  EXPECT_EQ(CardReferenceClockPeek::PrivateTime(bench.peek.Clock()), 70000000);
  // The card clock last took over 70,000,000, so 90,000,000 comes out below only if the switch
  // itself reads the clock being replaced.
  system->SetTime(90000000);
  // Switching to the card clock continues from the clock it replaces.
  bench.Filter()->SetSyncSource(bench.CardClock());
  REFERENCE_TIME t = 0;
  bench.CardClock()->GetTime(&t);
  EXPECT_EQ(t, 90000000);
  // 4,000 ticks add 400,000 units to the 90,000,000 taken over.
  standin::AdvanceTimer(4000);
  bench.CardClock()->GetTime(&t);
  EXPECT_EQ(t, 90400000);
  // Selected again, it continues from itself.
  bench.Filter()->SetSyncSource(bench.CardClock());
  standin::AdvanceTimer(4000);
  bench.CardClock()->GetTime(&t);
  EXPECT_EQ(t, 90800000);
  Ptr<IReferenceClock> sync;
  ASSERT_EQ(bench.Filter()->GetSyncSource(sync.out()), S_OK);
  EXPECT_EQ(sync.get(), bench.CardClock());
  sync.Reset();
  bench.Filter()->SetSyncSource(nullptr);
}

TEST_F(ClockTest, TimesNeverGoBackWhileTheStreamingAndAdviseThreadsReadThem) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  standin::SetTimer(1000);
  bench.config->SetSyncMode(4096);
  bench.UseClock(bench.CardClock());
  std::vector<ScriptItem> script;
  for (int i = 0; i < 40; ++i) script.push_back(PictureAt(i, i * k25, k25, 352, 288));
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  ASSERT_EQ(bench.Run(), S_OK);
  // A periodic advise keeps the advise thread reading too.
  Ptr<qmdshow_test::CountingSignal> signal(qmdshow_test::CountingSignal::Create());
  Ptr<IQmClockAdvise> advise = Ptr<IReferenceClock>(bench.CardClock(), true).As<IQmClockAdvise>(IID_IQmClockAdvise);
  ASSERT_TRUE(advise);
  DWORD_PTR cookie = 0;
  // The period of 50,000 units is 5 ms, so one 40 ms step of the timer spans eight periods.
  ASSERT_EQ(advise->AdvisePeriodicSignal(1, 50000, signal.get(), &cookie), S_OK);
  // Atomic because the readers and the test thread share them without a lock.
  std::atomic<bool> stop{false}, backwards{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      // Each reader compares only with its own previous time; an equal time is allowed.
      REFERENCE_TIME last = 0;
      while (!stop) {
        REFERENCE_TIME t = 0;
        bench.CardClock()->GetTime(&t);
        if (t < last) backwards = true;
        last = t;
      }
    });
  // The card timer runs 40 ms per step.
  for (int step = 0; step < 10000 && standin::FrameCount() < 41; ++step) {
    // The timer moves only here, so the stream's time stands still once the loop ends. The limit
    // of 10,000 steps keeps the loop from running forever when frames stop coming.
    standin::AdvanceTimer(4000);
    Sleep(1);
  }
  // An EXPECT, because an ASSERT would return with the readers still joinable, and destroying such
  // a std::thread ends the program.
  EXPECT_TRUE(standin::WaitFrames(41, 60000));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(backwards);
  EXPECT_GT(signal->Count(), 0);
  bench.CardClock()->Unadvise(cookie);
  bench.Stop();
  bench.UseClock(nullptr);
}

// The filter and its clock are one object, so whichever pointer is released last must destroy it;
// both orders are run.
TEST_F(ClockTest, AFilterWhoseClockWasHandedOutLivesUntilItsLastReference) {
  for (bool clockLast : {true, false}) {
    SCOPED_TRACE(clockLast);
    CCardVideoRenderer* renderer = NewRenderer();
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(renderer->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock)), S_OK);
    Ptr<IUnknown> a, b;
    clock->QueryInterface(IID_IUnknown, a.outVoid());
    renderer->QueryInterface(IID_IUnknown, b.outVoid());
    // COM gives an object a single IUnknown pointer, so equal pointers show that both interfaces
    // belong to the same object.
    EXPECT_EQ(a.get(), b.get()) << "one object";
    // These two hold references as well; if kept, the object would outlive the final Release and
    // the count would not reach 0.
    a.Reset();
    b.Reset();
    if (clockLast) {
      renderer->Release();
      EXPECT_GT(qmdshow::testing::ObjectCount(), 0);
      REFERENCE_TIME t = 0;
      EXPECT_TRUE(SUCCEEDED(clock->GetTime(&t)));
      clock->Release();
    } else {
      clock->Release();
      EXPECT_GT(qmdshow::testing::ObjectCount(), 0);
      renderer->Release();
    }
    EXPECT_EQ(qmdshow::testing::ObjectCount(), 0);
  }
}

}  // namespace
}  // namespace qmfilters_test
