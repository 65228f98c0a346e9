// Graph manager seeking: the renderers' sequence around a seek while running,
// one seek per source, positions (clamp, freeze, no clock), time formats,
// rate, and the reset when the graph empties.
#include "tests/platform/dshow/graph/manager/GraphTest.h"

namespace qmdshow_test {
namespace {

// Drives the manager's seeking interface over the bench and compares the position it reports, the
// seeks the source received and the events the renderers recorded. With a ManualClock the tests
// move time themselves, so a position is the last start plus the stream time since then; without a
// clock it follows the rendered samples. The clock is chosen before the graph runs. Streaming goes
// on beside the test, so the tests wait for recorded events before they compare them. Positions
// are in 100-ns units unless another time format is set.
constexpr REFERENCE_TIME kSecond = UNITS;
// 3 s in 100-ns units. Being nonzero, it makes a mix-up of clock time and stream time show.
constexpr REFERENCE_TIME kClockStart = 30000000;

class GraphSeekingTest : public GraphTest {
 protected:
  // position is in the current time format and is a local copy, so a value written back would not
  // reach the caller. The stop stays as it was.
  HRESULT SeekTo(LONGLONG position) {
    return seeking_->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  LONGLONG Position() {
    // -1 is no position these tests expect, so a call that writes nothing shows in the caller's
    // comparison too.
    LONGLONG p = -1;
    EXPECT_EQ(seeking_->GetCurrentPosition(&p), S_OK);
    return p;
  }
  // Uses a manual clock at kClockStart: stream time = clock - (kClockStart + 10 ms) after Run.
  ManualClock* UseManualClock() {
    clock_ = Ptr<ManualClock>(ManualClock::Create(kClockStart));
    EXPECT_EQ(mediaFilter_->SetSyncSource(clock_->Clock()), S_OK);
    return clock_.get();
  }
  void TearDown() override {
    // The fixture's own reference goes first, so that the manager's release in GraphTest::TearDown
    // can be the last.
    clock_.Reset();  // the manager holds it until its final release
    GraphTest::TearDown();
  }
  Ptr<ManualClock> clock_;
};

// The events of a renderer from its first OnStopStreaming after `from` on, of the kinds a seek involves.
std::vector<Event> SeekSequence(RecordingRenderer* r, size_t from) {
  std::vector<Event> events = r->Events(), out;
  bool started = false;
  for (size_t i = from; i < events.size(); ++i) {
    const Event& e = events[i];
    // What the old stream still recorded before StopStreaming is skipped; that event itself is
    // kept.
    if (e.kind == Ev::StopStreaming) started = true;
    if (!started) continue;
    if (e.kind == Ev::StopStreaming || e.kind == Ev::BeginFlush || e.kind == Ev::EndFlush ||
        e.kind == Ev::NewSegment || e.kind == Ev::FirstSample || e.kind == Ev::StartStreaming ||
        e.kind == Ev::Render)
      out.push_back(e);
  }
  return out;
}

TEST_F(GraphSeekingTest, ASeekWhileRunningGivesEachRendererTheSequenceAndTheSourceSeeksOnce) {
  BuildChain(Samples(100, 400000));
  ManualClock* clock = UseManualClock();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  // Samples 0 and 1 are due; both renderers then wait with sample 2 for its time.
  clock->SetTime(kClockStart + 10 * MILLISECONDS + 400000);
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 2));
  ASSERT_TRUE(r2_->WaitFor(Ev::Render, 2));
  // Two renderers times samples 0, 1 and 2 make six waits. Once all are set, both renderers are at
  // rest, so from1 and from2 mark a clean cut before the seek.
  ASSERT_TRUE(WaitUntil([&] { return clock->SignalAdvises() >= 6; }));
  size_t from1 = r1_->Events().size(), from2 = r2_->Events().size();
  ASSERT_EQ(SeekTo(kSecond), S_OK);
  EXPECT_EQ(Position(), kSecond) << "right after the seek";
  // The new stream starts 10 ms after the clock's time at the seek.
  clock->Advance(10 * MILLISECONDS);
  // The counts run from the start of the graph: two renders came before the seek, so the third is
  // the first one after it.
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 3));
  ASSERT_TRUE(r2_->WaitFor(Ev::Render, 3));
  for (auto [r, from] : {std::pair{r1_, from1}, std::pair{r2_, from2}}) {
    SCOPED_TRACE(r == r1_ ? "renderer 1" : "renderer 2");
    std::vector<Event> seq = SeekSequence(r, from);
    const std::vector<Ev> expected{Ev::StopStreaming, Ev::BeginFlush,     Ev::EndFlush, Ev::NewSegment,
                                   Ev::FirstSample,   Ev::StartStreaming, Ev::Render};
    // An ASSERT, since the fixed indexes below need seven entries. Further events may follow
    // those.
    ASSERT_GE(seq.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(seq[i].kind, expected[i]) << "event " << i << " is " << EvName(seq[i].kind);
    EXPECT_EQ(seq[3].start, kSecond) << "NewSegment starts at the seek";
    EXPECT_GE(seq[4].start, 0) << "the first sample is stamped from the segment start";
    // 10000000 / 400000 = 25, so the seek lands exactly on the sample with index 25, whose byte is
    // 0x29.
    EXPECT_EQ(seq[4].firstByte, 0x10 + 25) << "the sample at 1 s (the 26th)";
    EXPECT_EQ(seq[6].start, seq[4].start) << "the pre-rolled sample is rendered";
    EXPECT_EQ(seq[6].firstByte, seq[4].firstByte);
  }
  EXPECT_EQ(source_->Seeks(), (std::vector<LONGLONG>{kSecond})) << "one seek through the master pin";
  // Ten steps of 10 ms: as the new stream's time grows, the position must not dip below the seek.
  for (int i = 0; i < 10; ++i) {
    EXPECT_GE(Position(), kSecond);
    clock->Advance(100000);
  }
  ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphSeekingTest, PositionsFollowTheClockNeverBelowTheSeekStartClampedToTheStopAndFrozenByStop) {
  BuildChain(Samples(50, 4000000));  // 20 s
  ManualClock* clock = UseManualClock();
  LONGLONG stop = 0;
  EXPECT_EQ(seeking_->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, 20 * kSecond) << "the duration without a set stop";
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(Position(), 0) << "the stream starts 10 ms after the clock";
  // Adding the lead of 10 * MILLISECONDS makes up for the stream's later start, which leaves a
  // stream time of exactly 5 s.
  clock->SetTime(kClockStart + 10 * MILLISECONDS + 5 * kSecond);
  EXPECT_EQ(Position(), 5 * kSecond);
  ASSERT_EQ(SeekTo(8 * kSecond), S_OK);
  EXPECT_EQ(Position(), 8 * kSecond) << "never below the seek start";
  // The seek restarted the stream, so the lead is needed again: 8 s + 2 s = 10 s.
  clock->Advance(10 * MILLISECONDS + 2 * kSecond);
  EXPECT_EQ(Position(), 10 * kSecond);

  LONGLONG newStop = 11 * kSecond;
  ASSERT_EQ(seeking_->SetPositions(nullptr, AM_SEEKING_NoPositioning, &newStop, AM_SEEKING_AbsolutePositioning), S_OK);
  // The clock alone would give 10 s + 5 s = 15 s.
  clock->Advance(5 * kSecond);
  EXPECT_EQ(Position(), 11 * kSecond) << "clamped to the stop";
  LONGLONG current = 0;
  ASSERT_EQ(seeking_->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 11 * kSecond);
  EXPECT_EQ(stop, 11 * kSecond);

  // Paused, the position stands still.
  ASSERT_EQ(SeekTo(9 * kSecond), S_OK);
  // 9 s + 1 s = 10 s, which is below the stop at 11 s, so the value that stands still is not
  // merely the clamp.
  clock->Advance(10 * MILLISECONDS + kSecond);
  ASSERT_EQ(control_->Pause(), S_OK);
  clock->Advance(3 * kSecond);
  EXPECT_EQ(Position(), 10 * kSecond);
  ASSERT_EQ(control_->Run(), S_OK);
  // The 3 s spent paused do not count: 10 s + 0.5 s.
  clock->Advance(10 * MILLISECONDS + kSecond / 2);
  EXPECT_EQ(Position(), 10 * kSecond + kSecond / 2);

  // Stop freezes it; Run continues from there.
  ASSERT_EQ(control_->Stop(), S_OK);
  clock->Advance(3 * kSecond);
  EXPECT_EQ(Position(), 10 * kSecond + kSecond / 2);
  // The clock has not moved since this call, so the position still equals the start that the
  // source was given.
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(source_->Seeks().back(), 10 * kSecond + kSecond / 2) << "the frozen position is the new start";
  EXPECT_EQ(Position(), 10 * kSecond + kSecond / 2);
  ASSERT_EQ(control_->Stop(), S_OK);
  // A seek while stopped wins over the frozen position.
  ASSERT_EQ(SeekTo(2 * kSecond), S_OK);
  EXPECT_EQ(Position(), 2 * kSecond);
  size_t seeks = source_->Seeks().size();
  // Leaving the stopped state would seek to a frozen position, as Run did above; here the source
  // already stands at 2 s.
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  EXPECT_EQ(source_->Seeks().size(), seeks) << "no second seek at the start";
  EXPECT_EQ(Position(), 2 * kSecond);
}

TEST_F(GraphSeekingTest, WithoutAClockThePositionFollowsTheNewestRenderedSample) {
  // The hold splits the script: samples at 0 and 0.4 s come before it, those at 0.8 and 1.2 s
  // after ReleaseHold. While the source is held, the newest sample stays the same and the position
  // can be compared with a fixed value.
  std::vector<ScriptItem> script = Samples(2, 4000000);  // 0 and 0.4 s
  script.push_back(ScriptItem::HoldHere());
  for (auto& item : Samples(2, 4000000, 8000000)) script.push_back(item);
  BuildChain(script);
  ASSERT_EQ(mediaFilter_->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(source_->WaitHeld());
  // Both renderers must have the second sample before the position is read. It is expected at that
  // sample's start, 4000000, and not at its end, 8000000.
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 2));
  ASSERT_TRUE(r2_->WaitFor(Ev::Render, 2));
  EXPECT_EQ(Position(), 4000000);
  source_->ReleaseHold();
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 4));
  ASSERT_TRUE(r2_->WaitFor(Ev::Render, 4));
  EXPECT_EQ(Position(), 12000000);
  ASSERT_EQ(control_->Stop(), S_OK);
}

// Without a clock, renderers that have rendered nothing since the seek add
// nothing to its start (their seeking interface answers the source's media
// position then, which is no stream time): pre-rolled after a seek, the
// position is the seek's start, Stop freezes it there, and Run goes on from it.
TEST_F(GraphSeekingTest, WithoutAClockRenderersThatRenderedNothingSinceTheSeekLeaveThePositionAtItsStart) {
  BuildChain(Samples(50, 4000000));  // 20 s
  ASSERT_EQ(mediaFilter_->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(SeekTo(8 * kSecond), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  ASSERT_TRUE(r1_->WaitFor(Ev::FirstSample, 1));
  ASSERT_TRUE(r2_->WaitFor(Ev::FirstSample, 1));
  EXPECT_EQ(Position(), 8 * kSecond) << "pre-rolled, nothing rendered";
  // A seek while paused flushes the renderers and pre-rolls them again.
  ASSERT_EQ(SeekTo(4 * kSecond), S_OK);
  // The count includes the first pre-roll, so 2 means the one after the flush.
  ASSERT_TRUE(r1_->WaitFor(Ev::FirstSample, 2));
  ASSERT_TRUE(r2_->WaitFor(Ev::FirstSample, 2));
  EXPECT_EQ(Position(), 4 * kSecond) << "after the flush";
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(Position(), 4 * kSecond) << "frozen by Stop";
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(source_->Seeks().back(), 4 * kSecond) << "Run continues where Stop froze the position";
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 1));
  // 40000000 / 4000000 = 10, so the first sample rendered is the one with index 10.
  EXPECT_EQ(r1_->Events(Ev::Render).front().firstByte, 0x10 + 10) << "the sample at 4 s";
  ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphSeekingTest, MediaTimeIsAlwaysSupportedFramesFieldsAndBytesGoThroughTheChainAndSamplesAreRefused) {
  BuildChain(Samples(50, 400000));
  struct Row {
    const char* name;
    GUID format;
    bool chainOffers;  // SetTimeFormats(400000 per frame, 1,000,000 bytes per second)
    HRESULT supported;
  };
  const Row rows[] = {
      {"media time", TIME_FORMAT_MEDIA_TIME, false, S_OK}, {"frame, not offered", TIME_FORMAT_FRAME, false, S_FALSE},
      {"frame", TIME_FORMAT_FRAME, true, S_OK},            {"field", TIME_FORMAT_FIELD, true, S_OK},
      {"byte", TIME_FORMAT_BYTE, true, S_OK},              {"sample", TIME_FORMAT_SAMPLE, true, S_FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Zeros leave the chain offering neither frames nor bytes, which is the case of the first two
    // rows.
    source_->SetTimeFormats(row.chainOffers ? 400000 : 0, row.chainOffers ? 1000000 : 0);
    EXPECT_EQ(seeking_->IsFormatSupported(&row.format), row.supported);
    EXPECT_EQ(seeking_->SetTimeFormat(&row.format), row.supported == S_OK ? S_OK : E_INVALIDARG);
    // Back to media time, so that a format accepted in this row does not carry over into the next.
    ASSERT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  }
  source_->SetTimeFormats(400000, 1000000);
  struct Seek {
    GUID format;
    LONGLONG value;       // in the format
    LONGLONG mediaTime;   // what the source is given
  };
  // 25 frames of 400000 make 10000000; a field is half a frame, so 25 of them make 5000000;
  // 3000000 bytes at 1000000 a second make 3 s. That last seek lies past the 2 s script, yet the
  // position is expected back as it was set.
  for (const Seek& seek : {Seek{TIME_FORMAT_FRAME, 25, kSecond}, Seek{TIME_FORMAT_FIELD, 25, kSecond / 2},
                           Seek{TIME_FORMAT_BYTE, 3000000, 3 * kSecond}}) {
    ASSERT_EQ(seeking_->SetTimeFormat(&seek.format), S_OK);
    EXPECT_EQ(seeking_->IsUsingTimeFormat(&seek.format), S_OK);
    EXPECT_EQ(SeekTo(seek.value), S_OK);
    EXPECT_EQ(source_->Seeks().back(), seek.mediaTime) << "the filters are driven in media time";
    EXPECT_EQ(Position(), seek.value);
  }
  ASSERT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  LONGLONG duration = 0, fields = 0;
  EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 50) << "frames";
  // The target and its format come first, then the source: 25 frames become 50 fields.
  EXPECT_EQ(seeking_->ConvertTimeFormat(&fields, &TIME_FORMAT_FIELD, 25, &TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(fields, 50);
  LONGLONG media = 0;
  EXPECT_EQ(seeking_->ConvertTimeFormat(&media, &TIME_FORMAT_MEDIA_TIME, 25, nullptr), S_OK);
  EXPECT_EQ(media, kSecond) << "a null source format is the graph's";
  EXPECT_EQ(seeking_->ConvertTimeFormat(&media, &TIME_FORMAT_SAMPLE, 25, nullptr), E_INVALIDARG);
  // A frame step moves exactly one frame.
  LONGLONG current = 0, stop = 0;
  // The byte seek left the graph at 3 s, which reads as frame 75 in this format. The step asks for
  // frame 76, and the source is given 76 * 400000 = 30400000.
  ASSERT_EQ(seeking_->GetPositions(&current, &stop), S_OK);
  LONGLONG next = current + 1;
  EXPECT_EQ(seeking_->SetPositions(&next, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(source_->Seeks().back(), (current + 1) * 400000);
  ASSERT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
}

TEST_F(GraphSeekingTest, RelativeIncrementalAndReturnTimeFlags) {
  BuildChain(Samples(50, 400000));
  ASSERT_EQ(SeekTo(2 * kSecond), S_OK);
  // The start becomes 2 s + 1 s = 3 s, and the stop 3 s + 3 s = 6 s. AM_SEEKING_ReturnTime
  // replaces both deltas with the resulting absolute times in place.
  LONGLONG delta = kSecond, stopDelta = 3 * kSecond;
  ASSERT_EQ(seeking_->SetPositions(&delta, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime, &stopDelta,
                                   AM_SEEKING_IncrementalPositioning | AM_SEEKING_ReturnTime),
            S_OK);
  EXPECT_EQ(delta, 3 * kSecond) << "relative to the current position, written back";
  EXPECT_EQ(stopDelta, 6 * kSecond) << "the stop relative to the new start";
  EXPECT_EQ(source_->Seeks().back(), 3 * kSecond);
  LONGLONG keyFrame = 4 * kSecond;
  EXPECT_EQ(seeking_->SetPositions(&keyFrame, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, nullptr,
                                   AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(source_->Seeks().back(), 4 * kSecond) << "positions stay exact";
  // An increment is accepted for the stop, as above, but not for the current position.
  EXPECT_EQ(seeking_->SetPositions(&keyFrame, AM_SEEKING_IncrementalPositioning, nullptr, AM_SEEKING_NoPositioning),
            E_INVALIDARG);
  // A null pointer goes with AM_SEEKING_NoPositioning; with a positioning flag it is refused.
  EXPECT_EQ(seeking_->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            E_POINTER);
  DWORD caps = 0;
  EXPECT_EQ(seeking_->GetCapabilities(&caps), S_OK);
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
}

TEST_F(GraphSeekingTest, SetRateBelowOrAtZeroIsRefusedOtherwiseTheRenderersGetANewSegmentWithTheRate) {
  BuildChain(Samples(100, 400000));
  EXPECT_EQ(seeking_->SetRate(0.0), E_INVALIDARG);
  EXPECT_EQ(seeking_->SetRate(-1.0), E_INVALIDARG);
  double rate = 0;
  EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(r1_->WaitFor(Ev::Render, 1));
  // The rate changes while the graph runs, so the renderers have to learn of it through a new
  // segment.
  ASSERT_EQ(seeking_->SetRate(2.0), S_OK);
  EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  for (RecordingRenderer* r : {static_cast<RecordingRenderer*>(r1_), static_cast<RecordingRenderer*>(r2_)}) {
    ASSERT_TRUE(r->WaitFor(Ev::NewSegment, 1));
    // back() takes the newest segment, as the list may also hold one from before the change.
    EXPECT_EQ(r->Events(Ev::NewSegment).back().rate, 2.0);
  }
  ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphSeekingTest, WhenTheLastFilterLeavesPositionsReturnToTheStart) {
  BuildChain(Samples(50, 400000));
  LONGLONG start = 3 * kSecond, stop = 5 * kSecond;
  ASSERT_EQ(seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_EQ(seeking_->SetRate(2.0), S_OK);
  // Run and Stop leave a frozen position behind, so the reset has to clear that along with the set
  // start, stop and rate.
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_EQ(control_->Stop(), S_OK);
  for (IBaseFilter* f : {source_->Filter(), transform_->Filter(), r1_->Filter(), r2_->Filter()})
    ASSERT_EQ(graph_->RemoveFilter(f), S_OK);
  ReleaseChain();
  EXPECT_EQ(Position(), 0);
  double rate = 0;
  EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  EXPECT_EQ(seeking_->GetDuration(&stop), E_NOTIMPL) << "no renderer to ask";

  // A new graph starts again from 0, with no stop of the old one.
  BuildChain(Samples(10, 4000000));
  EXPECT_EQ(seeking_->GetStopPosition(&stop), S_OK);
  // 10 samples of 0.4 s make 4 s; a stop kept from the old graph would read 5 s.
  EXPECT_EQ(stop, 4 * kSecond);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(r1_->WaitFor(Ev::FirstSample, 1));
  EXPECT_EQ(r1_->Events(Ev::FirstSample).front().start, 0);
  EXPECT_TRUE(source_->Seeks().empty()) << "nothing continues from the old position";
  ASSERT_EQ(control_->Stop(), S_OK);
}

}  // namespace
}  // namespace qmdshow_test
