// The renderer protocol: scripted source -> recording renderer in a stub graph,
// on the manual clock.
#include <thread>

#include "tests/platform/dshow/DShowTest.h"

namespace qmdshow_test {
namespace {

constexpr REFERENCE_TIME kStart = 1000000;  // the clock at Run, and tStart

// Samples follow each other without gaps, and each carries its own first byte. Samples(3) gives 0
// to 400,000 with 0x10, 400,000 to 800,000 with 0x11 and 800,000 to 1,200,000 with 0x12, so a test
// can tell from a recorded event which sample it was.
std::vector<ScriptItem> Samples(int count, REFERENCE_TIME step = 400000) {
  std::vector<ScriptItem> script;
  for (int i = 0; i < count; ++i) script.push_back(ScriptItem::At(i * step, (i + 1) * step, static_cast<uint8_t>(0x10 + i)));
  return script;
}

// The condition is tested before the time limit, so even a limit of 0 tests it once. The limit
// counts sleeps of 1 ms, which may last longer, so the real wait can exceed it.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000) {
  for (DWORD waited = 0; !done(); waited += 1) {
    if (waited >= timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

class RendererTest : public DShowTest {
 protected:
  void SetUp() override {
    // Created at kStart, so a Run with tStart = kStart begins at stream time 0.
    clock_ = ManualClock::Create(kStart);
    bench_ = new Bench({VideoType()});
    bench_->UseClock(clock_->Clock());
  }
  void TearDown() override {
    // The bench goes first, because its filters use the clock; the fixture's own clock reference
    // is given back after that.
    delete bench_;
    clock_->Release();
    DShowTest::TearDown();
  }
  // Pre-rolls the first sample, then runs with tStart = kStart.
  void PrerollAndRun() {
    // These assertions return from this helper only. A test that calls it goes on to its own
    // checks after a failure here.
    ASSERT_EQ(bench_->Connect(), S_OK);
    ASSERT_EQ(bench_->Pause(), S_OK);
    ASSERT_TRUE(renderer()->WaitFor(Ev::FirstSample, 1));
    ASSERT_EQ(bench_->Run(kStart), S_OK);
  }
  // Waits until the renderer has scheduled n samples on the clock (the
  // pre-rolled one, due at Run, counts).
  bool Scheduled(int n) { return WaitUntil([&] { return clock_->SignalAdvises() + clock_->HandleAdvises() >= n; }); }
  RecordingRenderer* renderer() { return bench_->renderer; }

  // Held as a counted reference that TearDown releases, while the bench is a plain object that
  // TearDown deletes.
  ManualClock* clock_ = nullptr;
  Bench* bench_ = nullptr;
};

TEST_F(RendererTest, PrerollGoesToOnReceiveFirstSampleThenTheSameSampleIsRenderedAtRun) {
  bench_->source->SetScript(Samples(1));
  ASSERT_EQ(bench_->Connect(), S_OK);
  // Only the renderer is paused, so no sample can have arrived and a state query that does not
  // wait has to report the pause as incomplete.
  ASSERT_EQ(renderer()->Filter()->Pause(), S_OK);
  HRESULT hr = S_OK;
  EXPECT_EQ(bench_->RendererState(0, &hr), State_Paused);
  EXPECT_EQ(hr, VFW_S_STATE_INTERMEDIATE) << "paused without a sample";
  ASSERT_EQ(bench_->source->Filter()->Pause(), S_OK);
  ASSERT_TRUE(renderer()->WaitFor(Ev::FirstSample, 1));
  bench_->RendererState(5000, &hr);
  EXPECT_EQ(hr, S_OK);
  // Asked once more without waiting, to show that the completed pause is a lasting state and not
  // just the result of the wait.
  bench_->RendererState(0, &hr);
  EXPECT_EQ(hr, S_OK);
  // During the pause the sample goes to the first-sample call alone; it is drawn only after Run.
  EXPECT_EQ(renderer()->Count(Ev::Render), 0u);

  ASSERT_EQ(bench_->Run(kStart), S_OK);
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 1));
  auto first = renderer()->Events(Ev::FirstSample);
  auto rendered = renderer()->Events(Ev::Render);
  ASSERT_EQ(first.size(), 1u);
  // Start time and first byte together show that it is the pre-rolled sample that is drawn, and
  // not a later one in its place.
  EXPECT_EQ(rendered[0].start, first[0].start);
  EXPECT_EQ(rendered[0].firstByte, first[0].firstByte);
  EXPECT_EQ(rendered[0].firstByte, 0x10);
}

TEST_F(RendererTest, PauseAndRunAgainStopAndStartStreamingOnceEach) {
  auto script = Samples(2);
  bench_->source->SetScript(script);
  PrerollAndRun();
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 1));
  // Two advises: one for the pre-rolled sample and one for the next, which is now waiting. Pausing
  // before that would test a renderer with nothing pending.
  ASSERT_TRUE(Scheduled(2)) << "the sample at 400,000 waits for its time";
  EXPECT_EQ(renderer()->Count(Ev::StartStreaming), 1u);
  EXPECT_EQ(renderer()->Count(Ev::StopStreaming), 0u);

  ASSERT_EQ(renderer()->Filter()->Pause(), S_OK);
  EXPECT_EQ(renderer()->Count(Ev::StopStreaming), 1u);
  // Its time passes while paused: it stays pending.
  clock_->SetTime(kStart + 2000000);
  ASSERT_TRUE(WaitForAdvisePass(clock_->Clock(), kStart + 2000000));
  EXPECT_EQ(renderer()->Count(Ev::Render), 1u);
  HRESULT hr = S_OK;
  bench_->RendererState(0, &hr);
  EXPECT_EQ(hr, S_OK) << "paused from running is complete";

  // Run again with the stream time continuing at 400,000.
  ASSERT_EQ(renderer()->Filter()->Run(kStart + 2000000 - 400000), S_OK);
  EXPECT_EQ(renderer()->Count(Ev::StartStreaming), 2u);
  EXPECT_EQ(renderer()->Count(Ev::StopStreaming), 1u);
  // Run was given 2,600,000 while the clock stands at 3,000,000, so the stream time is 400,000.
  // The pending sample is due at once and renders although the clock does not move again.
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 2));
  EXPECT_EQ(renderer()->Events(Ev::Render)[1].start, 400000);
  ASSERT_EQ(bench_->Stop(), S_OK);
  EXPECT_EQ(renderer()->Count(Ev::StopStreaming), 2u);
}

TEST_F(RendererTest, SampleIsDrawnOnlyAfterItsTimeUnlessItShouldBeDrawnNow) {
  bench_->source->SetScript(Samples(3));
  PrerollAndRun();
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 1));
  // The second sample has to be waiting before the clock moves, otherwise the check just before
  // its due time would say nothing about scheduling.
  ASSERT_TRUE(Scheduled(2));
  clock_->SetTime(kStart + 399999);
  ASSERT_TRUE(WaitForAdvisePass(clock_->Clock(), kStart + 399999));
  EXPECT_EQ(renderer()->Count(Ev::Render), 1u) << "drawn before tStart + 400,000";

  renderer()->SetDrawNow(true);  // from the next sample on
  clock_->SetTime(kStart + 400000);
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 2));
  auto rendered = renderer()->Events(Ev::Render);
  EXPECT_EQ(rendered[1].start, 400000);
  EXPECT_GE(rendered[1].clockTime, kStart + 400000);

  // The clock still stands at kStart + 400,000. The third sample, stamped 800,000, can be drawn
  // now only because it skips the wait for its time.
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 3));
  rendered = renderer()->Events(Ev::Render);
  EXPECT_EQ(rendered[2].start, 800000);
  EXPECT_LT(rendered[2].clockTime, kStart + 800000) << "ShouldDrawSampleNow S_OK draws at once";
}

TEST_F(RendererTest, FlushReleasesAWaitingSample) {
  bench_->source->SetScript(Samples(3));
  PrerollAndRun();
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 1));
  ASSERT_TRUE(Scheduled(2));
  ASSERT_EQ(renderer()->Pin()->BeginFlush(), S_OK);
  // The source's Receive came back and its next one was refused.
  ASSERT_TRUE(WaitUntil([&] { return bench_->source->LastDeliverResult() == S_FALSE; }));
  // Flushing ends only after the source has seen S_FALSE. Ending it earlier could let the source's
  // next sample in as a normal one, and the count below would no longer hold.
  ASSERT_EQ(renderer()->Pin()->EndFlush(), S_OK);
  clock_->SetTime(kStart + 5000000);
  ASSERT_TRUE(WaitForAdvisePass(clock_->Clock(), kStart + 5000000));
  EXPECT_EQ(renderer()->Count(Ev::Render), 1u) << "the flushed sample is never rendered";
  // The flush also has to cancel the advise of the dropped sample, not just ignore it when it
  // fires.
  EXPECT_EQ(clock_->PendingAdvises(), 0u);
}

TEST_F(RendererTest, StopWhileDoRenderSampleBlocksReturnsOnceItReturns) {
  // Without a clock there is nothing to wait for, so the renderer goes straight into
  // DoRenderSample, where it is held.
  bench_->UseClock(nullptr);
  bench_->source->SetScript(Samples(2));
  renderer()->BlockRender(true);
  ASSERT_EQ(bench_->Connect(), S_OK);
  ASSERT_EQ(bench_->Run(), S_OK);
  ASSERT_TRUE(renderer()->WaitRenderBlocked());
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    renderer()->Filter()->Stop();
    stopped = true;
  });
  // Gives the other thread time to get into Stop. A Stop that does not wait for the render would
  // have set the flag by now.
  Sleep(30);
  EXPECT_FALSE(stopped) << "Stop returned while DoRenderSample ran";
  // Has to come before the join: Stop waits for the render, so joining first would never end.
  renderer()->BlockRender(false);
  stopper.join();
  EXPECT_TRUE(stopped);
  FILTER_STATE state;
  renderer()->Filter()->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(RendererTest, EndOfStreamGivesOneCompleteAfterTheLastSampleEnds) {
  bench_->source->SetScript(Samples(1));
  PrerollAndRun();
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 1));
  ASSERT_TRUE(renderer()->WaitFor(Ev::EndOfStream, 1));
  // The only sample runs from 0 to 400,000, so completion is due at clock time 1,400,000. The end
  // of stream has already arrived here, yet one unit earlier nothing may be reported.
  clock_->SetTime(kStart + 399999);
  ASSERT_TRUE(WaitForAdvisePass(clock_->Clock(), kStart + 399999));
  EXPECT_EQ(bench_->graph->Count(EC_COMPLETE), 0u) << "before the last sample's end time";
  clock_->SetTime(kStart + 400000);
  ASSERT_TRUE(bench_->graph->WaitFor(EC_COMPLETE, 1));
  // Moves the clock well past the end, so that a second completion would have a chance to show up
  // before the notifications are counted.
  clock_->SetTime(kStart + 900000);
  ASSERT_TRUE(WaitForAdvisePass(clock_->Clock(), kStart + 900000));
  auto notes = bench_->graph->Notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, EC_COMPLETE);
  EXPECT_EQ(notes[0].p1, S_OK);
  EXPECT_EQ(notes[0].p2, reinterpret_cast<LONG_PTR>(renderer()->Filter()));
  EXPECT_TRUE(renderer()->IsEndOfStreamDelivered());

  // Receive after end of stream.
  Ptr<IMemInputPin> input = Ptr<IPin>(renderer()->Pin(), true).As<IMemInputPin>(IID_IMemInputPin);
  Ptr<IMemAllocator> allocator;
  ASSERT_EQ(input->GetAllocator(allocator.out()), S_OK);
  Ptr<IMediaSample> sample;
  // The sample comes from the renderer's own allocator, so the refusal below is about the ended
  // stream and not about a foreign buffer.
  ASSERT_EQ(allocator->GetBuffer(sample.out(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(input->Receive(sample.get()), VFW_E_SAMPLE_REJECTED_EOS);
}

TEST_F(RendererTest, TheEndOfStreamTimerNeverGivesTheLastClockReferenceBackOnTheClocksThread) {
  // A system clock that, once the timer is armed, only the renderer's end-of-stream timer holds.
  HRESULT hr = S_OK;
  CUnknown* made = CSystemClock::CreateInstance(nullptr, &hr);
  ASSERT_TRUE(made);
  // The object starts without references. This one keeps it alive across the query and is given
  // back right after, so that the smart pointer holds the only one.
  made->NonDelegatingAddRef();
  Ptr<IReferenceClock> clock;
  ASSERT_EQ(made->NonDelegatingQueryInterface(IID_IReferenceClock, clock.outVoid()), S_OK);
  made->NonDelegatingRelease();
  bench_->UseClock(clock.get());
  bench_->source->SetScript({ScriptItem::At(0, 3000000)});  // ends 300 ms after the start
  ASSERT_EQ(bench_->Connect(), S_OK);
  ASSERT_EQ(bench_->Pause(), S_OK);
  ASSERT_TRUE(renderer()->WaitFor(Ev::FirstSample, 1));
  // The system clock runs in real time, so its current reading serves as tStart instead of kStart.
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  ASSERT_EQ(bench_->Run(now), S_OK);
  ASSERT_TRUE(renderer()->WaitFor(Ev::EndOfStream, 1));
  // Together with the reset below this removes the other references while the timer is still
  // pending. If the timer's callback then dropped the last one itself, the clock would be
  // destroyed on the very thread that its destruction joins.
  bench_->UseClock(nullptr);
  clock.Reset();
  // The timer fires on the clock's thread; the clock must outlive that call.
  ASSERT_TRUE(bench_->graph->WaitFor(EC_COMPLETE, 1));
  EXPECT_EQ(bench_->Stop(), S_OK);
}

TEST_F(RendererTest, EndOfStreamWithoutAClockCompletesAtOnce) {
  bench_->UseClock(nullptr);
  bench_->source->SetScript(Samples(2));
  ASSERT_EQ(bench_->Connect(), S_OK);
  ASSERT_EQ(bench_->Run(), S_OK);
  ASSERT_TRUE(bench_->graph->WaitFor(EC_COMPLETE, 1));
  // Completion must come after both samples, so the count is read without any further wait.
  EXPECT_EQ(renderer()->Count(Ev::Render), 2u);
}

TEST_F(RendererTest, UnconnectedRendererCompletesAtRun) {
  HRESULT hr = S_OK;
  // No pin is connected, so no sample can come and the pause has nothing to wait for.
  ASSERT_EQ(renderer()->Filter()->Pause(), S_OK);
  bench_->RendererState(0, &hr);
  EXPECT_EQ(hr, S_OK) << "an unconnected renderer is paused at once";
  EXPECT_EQ(bench_->graph->Count(EC_COMPLETE), 0u);
  ASSERT_EQ(renderer()->Filter()->Run(kStart), S_OK);
  // Read without waiting: the notification has to be there by the time Run returns.
  auto notes = bench_->graph->Notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, EC_COMPLETE);
  EXPECT_EQ(notes[0].p2, reinterpret_cast<LONG_PTR>(renderer()->Filter()));
  EXPECT_EQ(bench_->RendererState(0, &hr), State_Running);
}

TEST_F(RendererTest, InBandTypeIsSetBeforeItsSampleAndARefusedOneEndsTheStream) {
  // Names only the major type and subtype and no picture format, so a change of size alone passes
  // while another subtype does not.
  CMediaType yuy2(&MEDIATYPE_Video);
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  renderer()->AcceptOnly({yuy2});
  auto script = Samples(4);
  script[1].type = VideoType(32, 8);  // accepted: a new size
  script[2].type = VideoType(16, 4, 400000, MEDIASUBTYPE_UYVY);  // refused
  bench_->source->SetScript(script);
  bench_->UseClock(nullptr);
  ASSERT_EQ(bench_->Connect(), S_OK);
  ASSERT_EQ(bench_->Run(), S_OK);
  ASSERT_TRUE(bench_->graph->WaitFor(EC_ERRORABORT, 1));
  ASSERT_TRUE(bench_->graph->WaitFor(EC_COMPLETE, 1));
  // Other kinds of event are left out before comparing. The first SetType belongs to the
  // connection and the second to sample 1. Sample 2 brings the refused type, so neither it nor
  // sample 3 is drawn and the end of stream follows directly.
  auto events = renderer()->Events();
  std::vector<std::string> order;
  for (auto& e : events)
    if (e.kind == Ev::SetType || e.kind == Ev::Render || e.kind == Ev::EndOfStream) order.push_back(EvName(e.kind));
  EXPECT_EQ(order, (std::vector<std::string>{"SetType", "Render", "SetType", "Render", "EndOfStream"}));
  for (auto& n : bench_->graph->Notifications())
    if (n.code == EC_ERRORABORT) {
      EXPECT_EQ(n.p1, VFW_E_TYPE_NOT_ACCEPTED);
    }
  // The source learns the result when its delivery returns, which may be later than the graph's
  // notifications, so this is polled.
  EXPECT_TRUE(WaitUntil([&] { return bench_->source->LastDeliverResult() == VFW_E_TYPE_NOT_ACCEPTED; }));
}

TEST_F(RendererTest, SeekingPassesThroughToTheUpstreamPin) {
  bench_->source->SetScript(Samples(3));
  Ptr<IMediaSeeking> seeking;
  ASSERT_EQ(renderer()->Filter()->QueryInterface(IID_IMediaSeeking, seeking.outVoid()), S_OK);
  LONGLONG value = 0;
  EXPECT_EQ(seeking->GetDuration(&value), E_NOTIMPL) << "unconnected";
  EXPECT_EQ(seeking->GetCurrentPosition(&value), E_NOTIMPL);
  DWORD caps = 0;
  EXPECT_EQ(seeking->GetCapabilities(&caps), E_NOTIMPL);
  // COM requires an object to give the same IUnknown pointer through all its interfaces, so
  // comparing the two shows that they belong to one object.
  Ptr<IUnknown> identity, filterIdentity;
  seeking->QueryInterface(IID_IUnknown, identity.outVoid());
  renderer()->Filter()->QueryInterface(IID_IUnknown, filterIdentity.outVoid());
  EXPECT_EQ(identity.get(), filterIdentity.get()) << "the pass-through is part of the filter";

  ASSERT_EQ(bench_->Connect(), S_OK);
  ASSERT_EQ(seeking->GetDuration(&value), S_OK);
  // Three samples of 400,000 each, a number that only the source knows, so the call must have gone
  // upstream.
  EXPECT_EQ(value, 1200000);
  EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_NE(caps & AM_SEEKING_CanSeekAbsolute, 0u);
  LONGLONG position = 400000;
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(bench_->source->Seeks(), (std::vector<LONGLONG>{400000}));
  GUID format{};
  EXPECT_EQ(seeking->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
}

TEST_F(RendererTest, ClocksAreAdvisedThroughSignalsAndHandlesOnlyWithoutThem) {
  // The signal form on a clock that has it.
  bench_->source->SetScript(Samples(2));
  PrerollAndRun();
  ASSERT_TRUE(Scheduled(2));
  clock_->SetTime(kStart + 400000);
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 2));
  EXPECT_EQ(clock_->HandleAdvises(), 0);
  ASSERT_EQ(bench_->Stop(), S_OK);

  // The handle form on a same-module clock without IQmClockAdvise.
  Ptr<ManualClock> handleClock(ManualClock::Create(kStart, false));
  // The clock is exchanged while everything is stopped, and the script is set again so that the
  // source has samples for a second run.
  bench_->UseClock(handleClock->Clock());
  bench_->source->SetScript(Samples(2));
  ASSERT_EQ(bench_->Pause(), S_OK);
  // The recorded events are not cleared between the runs, so counts go on: this is the second
  // first sample, and the renders of this run are the third and fourth.
  ASSERT_TRUE(renderer()->WaitFor(Ev::FirstSample, 2));
  ASSERT_EQ(bench_->Run(kStart), S_OK);
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 3));
  // The second sample must be registered before the clock moves. The render count is still 3 then,
  // which shows that it waits on the handle.
  ASSERT_TRUE(WaitUntil([&] { return handleClock->HandleAdvises() >= 1; }));
  EXPECT_EQ(renderer()->Count(Ev::Render), 3u);
  handleClock->SetTime(kStart + 400000);
  ASSERT_TRUE(renderer()->WaitFor(Ev::Render, 4));
  EXPECT_GE(renderer()->Events(Ev::Render)[3].clockTime, kStart + 400000);
  EXPECT_EQ(handleClock->SignalAdvises(), 0);
  ASSERT_EQ(bench_->Stop(), S_OK);
  // Makes the bench let go of this clock here, since the local reference ends with the test,
  // before TearDown deletes the bench.
  bench_->UseClock(nullptr);
}

}  // namespace
}  // namespace qmdshow_test
