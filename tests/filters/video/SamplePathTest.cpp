// The sample path: the output time line, frame-rate conversion, field order,
// stamp modes, render targets, the end of the time window and sync modes,
// against the recording stand-in of the render hand-over.
#include <cstdlib>

#include "filters/video/PictureOps.h"
#include "tests/filters/video/VideoTestUtil.h"

namespace qmfilters_test {
namespace {

using standin::Handed;
using standin::Kind;

// Sample i carries picture i, starts at first + i x step and lasts one step, so the samples follow
// each other without a gap and a recorded picture tells which sample it came from.
std::vector<ScriptItem> Pictures(int count, REFERENCE_TIME step, int width, int height, REFERENCE_TIME first = 0) {
  std::vector<ScriptItem> script;
  for (int i = 0; i < count; ++i) script.push_back(PictureAt(i, first + i * step, step, width, height));
  return script;
}

// The frames handed over after the pre-roll frame.
std::vector<Handed> Streamed(const std::vector<Handed>& frames) {
  // EXPECT_FALSE only records the failure and goes on, so the empty case has to return here;
  // begin() + 1 on an empty vector would be undefined.
  EXPECT_FALSE(frames.empty()) << "the pre-roll frame";
  if (frames.empty()) return {};
  return std::vector<Handed>(frames.begin() + 1, frames.end());
}

// Frame i is expected at first + i x 400,000 whatever the input rate was. With first = 400,000 the
// stamps are 400,000, 800,000, 1,200,000 and so on.
void ExpectStampsStep(const std::vector<Handed>& frames, REFERENCE_TIME first) {
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].frame.rtTimeStamp, first + static_cast<REFERENCE_TIME>(i) * k25) << "frame " << i;
}

using SamplePathTest = VideoRendererTest;

TEST_F(SamplePathTest, At25FpsEachSampleIsOneFrameStamped400000Apart) {
  CardBench bench({Yuy2Type(720, 576, k25)});
  auto frames = bench.Play(Pictures(10, k25, 720, 576));
  // Ten samples give eleven frames, because sample 0 is drawn once as the pre-roll frame and again
  // when the stream runs.
  ASSERT_EQ(frames.size(), 11u);
  // The pre-roll frame is sample 0, stamped 0, before the stream starts.
  EXPECT_EQ(frames[0].frame.rtTimeStamp, 0);
  EXPECT_EQ(frames[0].picture, Picture(0, 720, 576));
  EXPECT_EQ(frames[0].frame.bStreamStart, 0u);
  auto streamed = Streamed(frames);
  ExpectStampsStep(streamed, k25);
  for (size_t i = 0; i < streamed.size(); ++i) {
    const Handed& h = streamed[i];
    EXPECT_EQ(h.picture, Picture(static_cast<int>(i), 720, 576)) << "frame " << i;
    EXPECT_TRUE(h.lentBuffer);
    EXPECT_EQ(h.target, 0);
    // 720 x 576 pixels at 2 bytes each are 829,440 bytes.
    EXPECT_EQ(h.frame.ulLength, 829440u);
    EXPECT_EQ(h.frame.nWidth, 720);
    EXPECT_EQ(h.frame.nHeight, 576);
    // This field stays at the start of the stream's first sample in every frame; it does not
    // follow the sample being drawn.
    EXPECT_EQ(h.frame.rtSampleStart, 0);
    EXPECT_EQ(h.frame.rcSource.right, 720);
    EXPECT_EQ(h.frame.rcTarget.bottom, 576);
    EXPECT_EQ(h.frame.bStreamStart, i == 0 ? 1u : 0u) << "the first frame of the stream carries the start";
    EXPECT_EQ(h.frame.bStreamStop, 0u);
    EXPECT_EQ(h.frame.nAudioLevel, 0);
  }
  int streaming = -1;
  REFERENCE_TIME stamp = 0;
  // Once the stream is over the call answers S_FALSE with the streaming flag at 0, yet the last
  // stamp remains readable: the tenth streamed frame's, 10 x 400,000 = 4,000,000.
  EXPECT_EQ(bench.config->GetLastFrameTime(&streaming, &stamp), S_FALSE);
  EXPECT_EQ(streaming, 0);
  EXPECT_EQ(stamp, 10 * k25);
}

TEST_F(SamplePathTest, AJumpOfFiveSecondsMovesTheOutputClockAfterTwoRegularSteps) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  auto script = Pictures(5, k25, 352, 288);
  // Sample 4 starts at 4 x 400,000 = 1,600,000, so sample 5 at 51,600,000 lies 50,000,000 units,
  // or five seconds, after it.
  const REFERENCE_TIME jump = 50000000 + 4 * k25;
  for (int i = 0; i < 4; ++i) script.push_back(PictureAt(5 + i, jump + i * k25, k25, 352, 288));
  auto streamed = Streamed(bench.Play(script));
  ASSERT_EQ(streamed.size(), 9u);
  // Two samples after the jump the line still runs on; the third is regular
  // and the clock takes its start.
  ExpectStampsStep(std::vector<Handed>(streamed.begin(), streamed.begin() + 7), k25);
  // Samples 5 and 6 are still stamped 2,400,000 and 2,800,000. Sample 7 gets its own start,
  // 51,600,000 + 800,000 = 52,400,000, and sample 8 continues from there in steps of 400,000.
  EXPECT_EQ(streamed[7].frame.rtTimeStamp, jump + 2 * k25);
  EXPECT_EQ(streamed[8].frame.rtTimeStamp, jump + 3 * k25);
}

TEST_F(SamplePathTest, At24FpsTwentyFourSamplesGiveTwentyFiveBlendedFrames) {
  CardBench bench({Yuy2Type(720, 576, k24)});
  bench.config->SetSourceKind(11);
  auto streamed = Streamed(bench.Play(Pictures(48, k24, 720, 576)));
  // 48 samples last 48 x 417,082 = 20,019,936 units, which hold 50 whole frames of 400,000. Two
  // samples therefore have to yield two frames each.
  ASSERT_EQ(streamed.size(), 50u) << "48 samples after a restart";
  ExpectStampsStep(streamed, k25);
  EXPECT_EQ(streamed[0].picture, Picture(0, 720, 576)) << "the first sample after the restart is unchanged";
  // Sample 1 against sample 0: weight ((417,082 - 400,000) x 255) / 417,082 = 10.
  EXPECT_EQ(streamed[1].picture, Blended(Picture(0, 720, 576), Picture(1, 720, 576), 10));
  // Sample 24 makes two frames: out 9,600,000 and 10,000,000 against in 10,009,968.
  EXPECT_EQ(streamed[24].picture, Blended(Picture(23, 720, 576), Picture(24, 720, 576), 250));
  // The weight belongs to the older picture and shrinks as the output time nears the sample's own.
  // For the first frame it is (409,968 x 255) / 417,082 = 250, for the second (9,968 x 255) /
  // 417,082 = 6, so the second is almost pure sample 24.
  EXPECT_EQ(streamed[25].picture, Blended(Picture(23, 720, 576), Picture(24, 720, 576), 6));
}

TEST_F(SamplePathTest, At2997FpsFullSizeTheFirstIsHeldThenFiveOfEverySixMakeAFrame) {
  CardBench bench({Yuy2Type(720, 480, k2997)});
  bench.config->SetSourceKind(11);
  auto frames = bench.Play(Pictures(61, k2997, 720, 480));
  auto streamed = Streamed(frames);
  // The 60 samples after the held one last 60 x 333,667 = 20,020,020 units, which is 50 frames of
  // 400,000 with 20,020 left over.
  ASSERT_EQ(streamed.size(), 50u) << "sample 0 held, then 50 frames of 60 samples";
  ExpectStampsStep(streamed, k25);
  EXPECT_EQ(streamed[0].frame.bStreamStart, 1u) << "the held restart's start flag reaches the first frame";
  // The first frame weaves the top field of sample 0 with the blend of sample
  // 0 and the interpolated sample 1 in the bottom field.
  const int stride = 1440;
  auto s0 = Picture(0, 720, 480), s1 = Picture(1, 720, 480);
  std::vector<uint8_t> w(s1.size()), bottom(s1.size()), expected(s1.size());
  // The expected picture is built with the picture routines from PictureOps.h themselves. The test
  // thus checks which of them are combined, in what order and with what weight, while their own
  // arithmetic is taken as given. Each returns 1 on success, and the stride is 720 x 2 = 1,440
  // bytes.
  ASSERT_EQ(qmfilters::FieldInterpolate(w.data(), s1.data(), stride, stride, 1, stride, 480), 1);
  ASSERT_EQ(qmfilters::FieldBlend(bottom.data(), s0.data(), w.data(), 2, 127, stride, stride, stride, 480), 1);
  ASSERT_EQ(qmfilters::Weave(expected.data(), s0.data(), bottom.data(), stride, stride, stride, 480), 1);
  EXPECT_EQ(streamed[0].picture, expected);
}

TEST_F(SamplePathTest, At2997FpsCifSizeOneSampleInSixIsHeld) {
  CardBench bench({Yuy2Type(352, 240, k2997)});
  auto streamed = Streamed(bench.Play(Pictures(61, k2997, 352, 240)));
  // The restart's sample passes at once here, unlike at full size. After it, each group of six
  // samples lasts 2,002,002 units and yields five frames, so 60 samples give 50.
  ASSERT_EQ(streamed.size(), 51u) << "the restart's sample, then 50 of 60";
  EXPECT_EQ(streamed[0].picture, Picture(0, 352, 240));
  // Sample 1 is held; sample 2 blends with sample 1: ((667,334 - 400,000) x 255) / 333,667 = 204.
  EXPECT_EQ(streamed[1].picture, Blended(Picture(1, 352, 240), Picture(2, 352, 240), 204));
  ExpectStampsStep(streamed, k25);
}

TEST_F(SamplePathTest, SourceKind21IsHandedOverUnconvertedWithItsOwnStart) {
  CardBench bench({Yuy2Type(720, 480, k2997)});
  bench.config->SetSourceKind(21);
  auto streamed = Streamed(bench.Play(Pictures(12, k2997, 720, 480, 1000000)));
  // No sample is held or doubled although the input runs at 29.97 frames per second: twelve go in
  // and twelve come out.
  ASSERT_EQ(streamed.size(), 12u);
  for (size_t i = 0; i < streamed.size(); ++i) {
    // The stamps are the samples' own starts, 1,000,000, 1,333,667 and so on, without the extra
    // frame step that the converted path adds to the first one.
    EXPECT_EQ(streamed[i].frame.rtTimeStamp, 1000000 + static_cast<REFERENCE_TIME>(i) * k2997);
    EXPECT_EQ(streamed[i].picture, Picture(static_cast<int>(i), 720, 480));
  }
}

TEST_F(SamplePathTest, ConversionOffHandsEverySampleOverOnItsOwnFrameStep) {
  CardBench bench({Yuy2Type(720, 576, k24)});
  bench.config->EnableRateConversion(0);
  // With conversion off the line advances by the input's frame time and not by 400,000: the stamps
  // are 417,082, 834,164 and so on, one for each sample.
  auto streamed = Streamed(bench.Play(Pictures(6, k24, 720, 576)));
  ASSERT_EQ(streamed.size(), 6u);
  for (size_t i = 0; i < streamed.size(); ++i)
    EXPECT_EQ(streamed[i].frame.rtTimeStamp, static_cast<REFERENCE_TIME>(i + 1) * k24);
}

TEST_F(SamplePathTest, FieldOrder0LandsOneLineLower) {
  CardBench bench({Yuy2Type(720, 576, k25)});
  bench.config->SetFieldOrder(0);
  auto streamed = Streamed(bench.Play(Pictures(2, k25, 720, 576)));
  ASSERT_EQ(streamed.size(), 2u);
  auto source = Picture(1, 720, 576);
  const auto& got = streamed[1].picture;
  // The sizes are compared first because the line checks below index into the picture and run to
  // its end.
  ASSERT_EQ(got.size(), source.size());
  for (size_t j = 0; j < 1440; ++j) ASSERT_EQ(got[j], 0xEE) << "line 0 keeps what the card buffer held";
  EXPECT_TRUE(std::equal(got.begin() + 1440, got.end(), source.begin())) << "line k + 1 is source line k";
}

TEST_F(SamplePathTest, StampModes) {
  struct Case {
    unsigned mode;
    REFERENCE_TIME first;  // the first streamed stamp; then mode 0 keeps it
  };
  // Samples from 2,000,000; the start reference 10,000,000.
  for (const Case& c : {Case{1, 2400000}, Case{2, 10400000}}) {
    SCOPED_TRACE(c.mode);
    // The recorded frames would otherwise carry over from one case to the next and spoil the
    // counts and indexes below.
    standin::Reset();
    CardBench bench({Yuy2Type(352, 288, k25)});
    bench.config->SetTimestampMode(c.mode);
    bench.config->SetStartTime(10000000);
    auto script = Pictures(2, k25, 352, 288, 2000000);
    // The source stops here between samples 1 and 2, so that the mode can be switched at a known
    // point of the stream and not in a race with the streaming thread.
    script.push_back(ScriptItem::HoldHere());
    for (int i = 2; i < 4; ++i) script.push_back(PictureAt(i, 2000000 + i * k25, k25, 352, 288));
    bench.source->SetScript(script);
    ASSERT_EQ(bench.Connect(), S_OK);
    ASSERT_EQ(bench.Pause(), S_OK);
    ASSERT_TRUE(bench.WaitPaused());
    ASSERT_EQ(bench.Run(), S_OK);
    ASSERT_TRUE(bench.source->WaitHeld(60000));
    bench.config->SetTimestampMode(0);
    bench.source->ReleaseHold();
    ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 60000));
    auto streamed = Streamed(standin::Frames());
    ASSERT_EQ(streamed.size(), 4u);
    EXPECT_EQ(standin::Frames()[0].frame.rtTimeStamp, 0) << "the pre-roll frame";
    // The first stamp is one frame step after the mode's base: 2,000,000 + 400,000 for mode 1,
    // which goes by the sample's start, and 10,000,000 + 400,000 for mode 2, which goes by the
    // start reference.
    EXPECT_EQ(streamed[0].frame.rtTimeStamp, c.first);
    EXPECT_EQ(streamed[1].frame.rtTimeStamp, c.first + k25);
    EXPECT_EQ(streamed[2].frame.rtTimeStamp, c.first + k25) << "mode 0 keeps the previous stamp";
    // Both samples sent in mode 0 repeat the stamp of sample 1, for example 2,800,000 after mode
    // 1, so the stamp does not advance at all.
    EXPECT_EQ(streamed[3].frame.rtTimeStamp, c.first + k25);
    for (const auto& h : streamed) EXPECT_EQ(h.frame.rtSampleStart, 2000000);
  }
}

TEST_F(SamplePathTest, RenderTargets) {
  struct Case {
    int target;
    size_t frames;
    size_t getCalls;
  };
  // Target 2 without an active transport-stream graph: Get refuses; 5 has no hand-over.
  for (const Case& c : {Case{0, 4, 4}, Case{1, 4, 4}, Case{2, 0, 4}, Case{5, 0, 0}}) {
    SCOPED_TRACE(c.target);
    standin::Reset();
    CardBench bench({Yuy2Type(352, 288, k25)});
    bench.config->SetRenderTarget(c.target);
    bench.config->SetCardIndex(3);
    auto frames = bench.Play(Pictures(3, k25, 352, 288));
    // Three samples and the pre-roll frame make four hand-overs. Target 2 asks for a buffer four
    // times and is refused each time, so it draws nothing, while target 5 does not even ask.
    EXPECT_EQ(frames.size(), c.frames);
    size_t gets = 0;
    for (int t = 0; t < 3; ++t) gets += standin::GetCalls(Kind::Video, t);
    EXPECT_EQ(gets, c.getCalls);
    for (const auto& h : frames) {
      EXPECT_EQ(h.target, c.target);
      EXPECT_EQ(h.card, 3u);
    }
  }
  // With the transport-stream graph active, target 2 hands over.
  standin::Reset();
  standin::SetGetWorks(Kind::Video, 2, true);
  CardBench bench({Yuy2Type(352, 288, k25)});
  bench.config->SetRenderTarget(2);
  EXPECT_EQ(bench.Play(Pictures(3, k25, 352, 288)).size(), 4u);
}

TEST_F(SamplePathTest, AFailedRenderOneKeepsTheStreamFlagsForTheNextSample) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  auto script = Pictures(1, k25, 352, 288);
  script.push_back(ScriptItem::HoldHere());
  script.push_back(PictureAt(1, k25, k25, 352, 288));
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  // The pre-roll frame has to be recorded before the hand-over is made to fail, or the failure
  // could hit that frame and not streamed sample 0.
  ASSERT_TRUE(standin::WaitFrames(1, 60000));
  standin::SetRenderOneWorks(Kind::Video, 0, false);
  ASSERT_EQ(bench.Run(), S_OK);
  // When the source reaches the hold, sample 0 has been sent and lost, so the hand-over can be
  // restored for sample 1 alone.
  ASSERT_TRUE(bench.source->WaitHeld(60000));
  standin::SetRenderOneWorks(Kind::Video, 0, true);
  bench.source->ReleaseHold();
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 60000));
  auto frames = standin::Frames();
  ASSERT_EQ(frames.size(), 2u);
  // The start flag had not reached the card with the lost sample, so the next frame that gets
  // through has to carry it. Its stamp is its own start plus one step, 400,000 + 400,000.
  EXPECT_EQ(frames[1].frame.bStreamStart, 1u);
  EXPECT_EQ(frames[1].frame.rtTimeStamp, 2 * k25) << "the sample after the loss restarts the time line";
}

TEST_F(SamplePathTest, TheSeventhSamplePastTheStopTimeCompletesAndAnEarlierOneResetsTheCount) {
  struct Case {
    const char* name;
    std::vector<REFERENCE_TIME> starts;
    size_t completions;  // from the stop test
    int target = 0;
  };
  // Gives count starts at successive frame steps: ramp(10, 6) runs from 4,000,000 to 6,000,000,
  // all past the stop time of 2,000,000 set below.
  auto ramp = [](int from, int count) {
    std::vector<REFERENCE_TIME> v;
    for (int i = 0; i < count; ++i) v.push_back((from + i) * k25);
    return v;
  };
  std::vector<REFERENCE_TIME> reset = {0};
  for (auto t : ramp(10, 6)) reset.push_back(t);
  // A sample at 0 lies before the stop time and breaks the run. Twelve late samples in two groups
  // of six then never reach the seven in a row that a completion takes.
  reset.push_back(0);
  for (auto t : ramp(10, 6)) reset.push_back(t);
  std::vector<REFERENCE_TIME> nine = {0};
  for (auto t : ramp(10, 9)) nine.push_back(t);
  const std::vector<Case> cases = {
      {"nine past: the 7th, 8th and 9th", nine, 3},
      {"six past, one before, six past", reset, 0},
      {"target 2 has no stop test", nine, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    // Target 2 is given working buffers, so that its lack of completions comes from the missing
    // stop test and not from refused buffers.
    standin::SetGetWorks(Kind::Video, 2, true);
    CardBench bench({Yuy2Type(352, 288, k25)});
    bench.config->SetStopTime(2000000);
    bench.config->SetRenderTarget(c.target);
    std::vector<ScriptItem> script;
    for (size_t i = 0; i < c.starts.size(); ++i) script.push_back(PictureAt(static_cast<int>(i), c.starts[i], k25, 352, 288));
    // The bench is told how many completions to expect besides the one that the end of the stream
    // sends.
    bench.completions = c.completions;
    bench.Play(script);
    EXPECT_EQ(bench.graph->Count(EC_COMPLETE), c.completions + 1) << "and the end of stream's";
    for (const auto& n : bench.graph->Notifications())
      EXPECT_EQ(n.p2, reinterpret_cast<LONG_PTR>(bench.Filter()));
  }
}

TEST_F(SamplePathTest, AutoCompleteSendsOneCompletion) {
  for (int autoComplete : {0, 1}) {
    SCOPED_TRACE(autoComplete);
    standin::Reset();
    CardBench bench({Yuy2Type(352, 288, k25)});
    bench.config->SetAutoComplete(autoComplete);
    // The window ends at 3,000,000 with a margin of 400,000 after a start of 600,000.
    bench.config->SetTimeWindow(600000, 3000000, 400000);
    bench.completions = static_cast<size_t>(autoComplete);
    // The samples start at 0 to 4,400,000 and so run past the window's end. With the option on
    // exactly one extra completion may come, however many samples follow; with it off only the end
    // of stream's comes.
    bench.Play(Pictures(12, k25, 352, 288));
    EXPECT_EQ(bench.graph->Count(EC_COMPLETE), static_cast<size_t>(autoComplete) + 1);
  }
}

TEST_F(SamplePathTest, SyncMode4096WaitsForEachSampleOnTheFiltersClock) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  bench.config->SetSyncMode(4096);
  standin::SetTimer(1000);
  bench.UseClock(bench.CardClock());  // the card clock, on the stand-in's timer
  bench.source->SetScript(Pictures(3, k25, 352, 288));
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  ASSERT_TRUE(standin::WaitFrames(1, 60000)) << "the pre-roll frame";
  REFERENCE_TIME now = 0;
  bench.CardClock()->GetTime(&now);
  // The stream starts 1,000,000 units, or 100 ms, ahead of the clock, so sample 0 is still in the
  // future when Run returns and has to be waited for.
  const REFERENCE_TIME tStart = now + 1000000;
  ASSERT_EQ(bench.Run(tStart), S_OK);
  for (int i = 0; i < 3; ++i) {
    const REFERENCE_TIME due = tStart + i * k25;
    standin::SetTimer(1000 + (due - now) / 100 - 1);  // one tick before
    // The frame count below means something only after the clock has looked at its waiting advises
    // at this time; otherwise a frame drawn too early might just not have been drawn yet.
    ASSERT_TRUE(qmdshow_test::WaitForAdvisePass(bench.CardClock(), due - 100));
    EXPECT_EQ(standin::FrameCount(), static_cast<size_t>(1 + i)) << "sample " << i << " early";
    // One timer tick is 100 units. Sample 0 is due 1,000,000 units after the reading at tick
    // 1,000, which is tick 11,000; samples 1 and 2 follow at 15,000 and 19,000.
    standin::SetTimer(1000 + (due - now) / 100);
    ASSERT_TRUE(standin::WaitFrames(static_cast<size_t>(2 + i), 60000));
  }
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 60000));
  bench.Stop();
  // The clock is part of the filter it was set on, so it is taken out as sync source before the
  // bench goes.
  bench.UseClock(nullptr);
}

TEST_F(SamplePathTest, SyncMode0DrawsAtOnce) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  standin::SetTimer(1000);
  bench.UseClock(bench.CardClock());
  // Samples an hour ahead of a clock that does not move.
  auto frames = bench.Play(Pictures(5, k25, 352, 288, 36000000000LL));
  // The timer stands still and the samples lie 3,600 seconds ahead, so any wait for their time
  // would never end. Six frames are the pre-roll and all five samples.
  EXPECT_EQ(frames.size(), 6u);
  bench.UseClock(nullptr);
}

TEST_F(SamplePathTest, SuspendedRenderingDropsSamples) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  bench.config->SetRenderSuspended(1);
  EXPECT_TRUE(bench.Play(Pictures(4, k25, 352, 288)).empty());
  // Suspended samples are dropped before a card buffer is asked for, and the pre-roll sample is no
  // exception.
  EXPECT_EQ(standin::GetCalls(Kind::Video, 0), 0u);
}

// The fault: the engine's frame buffers hold 4,177,920 bytes. A type change in
// band to a picture that does not fit, and samples shorter than their picture,
// are dropped.
TEST_F(SamplePathTest, InBandTypesThatDoNotFitAndShortSamplesAreDropped) {
  CardBench bench({Yuy2Type(352, 288, k25), Yuy2Type(1920, 1088, k25)}, 1920 * 1088 * 2 + 32);
  std::vector<ScriptItem> script = Pictures(2, k25, 352, 288);
  // 1920 x 1088 fits exactly; 1921 x 1088 does not.
  ScriptItem big = PictureAt(2, 2 * k25, k25, 1920, 1088);
  big.type = Yuy2Type(1920, 1088, k25);
  script.push_back(big);
  ScriptItem tooBig = PictureAt(3, 3 * k25, k25, 1920, 1088);
  tooBig.payload.assign(1920 * 1088 * 2 + 32, 7);  // as much as the buffer takes
  // 1921 x 1088 x 2 = 4,180,096 bytes, which is 2,176 more than the 4,177,920 an engine buffer
  // holds.
  tooBig.type = Yuy2Type(1921, 1088, k25);
  script.push_back(tooBig);
  ScriptItem back = PictureAt(4, 4 * k25, k25, 352, 288);
  // The sample has to carry the small type again, because a type sent in band stays in force for
  // the samples after it.
  back.type = Yuy2Type(352, 288, k25);
  script.push_back(back);
  ScriptItem shortOne = PictureAt(5, 5 * k25, k25, 352, 288);
  // The picture takes 352 x 2 x 288 = 202,752 bytes and this payload is a single byte short.
  shortOne.payload.resize(352 * 2 * 288 - 1);
  script.push_back(shortOne);
  script.push_back(PictureAt(6, 6 * k25, k25, 352, 288));
  auto streamed = Streamed(bench.Play(script));
  // Samples 0, 1, 2, 4 and 6 remain, so entries 2, 3 and 4 of the list are samples 2, 4 and 6.
  // With the pre-roll frame that makes the six buffer requests checked at the end.
  ASSERT_EQ(streamed.size(), 5u);
  EXPECT_EQ(streamed[2].frame.nWidth, 1920);
  EXPECT_EQ(streamed[2].picture, Picture(2, 1920, 1088));
  EXPECT_EQ(streamed[3].picture, Picture(4, 352, 288));
  EXPECT_EQ(streamed[4].picture, Picture(6, 352, 288));
  EXPECT_EQ(standin::GetCalls(Kind::Video, 0), 6u) << "nothing of the dropped samples reached the engine";
}

// A sample of an allocator that is none of ours: its data lies one byte past
// a 16-byte boundary and ends where its allocation ends.
class LooseSample : public CMediaSample {
 public:
  // The extra byte of the allocation is the one skipped in front of the data. As the picture ends
  // with the allocation, a read past its end is out of bounds at once and a memory checker can
  // report it.
  LooseSample(const std::vector<uint8_t>& picture, REFERENCE_TIME start)
      : CMediaSample(L"Loose sample", nullptr, nullptr), m_block(static_cast<BYTE*>(std::malloc(picture.size() + 1))) {
    std::memcpy(m_block + 1, picture.data(), picture.size());
    SetPointer(m_block + 1, static_cast<LONG>(picture.size()));
    REFERENCE_TIME end = start + k25;
    SetTime(&start, &end);
    // The base class starts the count at 0, so this reference belongs to whoever created the
    // sample and is given up with Release.
    AddRef();
  }
  ~LooseSample() override { std::free(m_block); }
  // The base class would hand a sample with no references back to its allocator. This one has
  // none, so it deletes itself, and the count is kept in a local because the member is gone by
  // then.
  ULONG STDMETHODCALLTYPE Release() override {
    LONG count = --m_cRef;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 private:
  BYTE* m_block;
};

TEST_F(SamplePathTest, UnalignedUpstreamBuffersWork) {
  struct Case {
    int width, height;
    REFERENCE_TIME frame;
    int fieldOrder;
  };
  for (const Case& c : {Case{720, 576, k25, 1}, Case{720, 576, k25, 0}, Case{720, 576, k24, 1},
                        Case{720, 480, k2997, 1}, Case{352, 240, k2997, 0}}) {
    SCOPED_TRACE(c.width * 1000 + c.height);
    standin::Reset();
    CardBench bench({Yuy2Type(c.width, c.height, c.frame)});
    bench.config->SetFieldOrder(c.fieldOrder);
    // The scripted source delivers nothing and just waits, which leaves the input pin to the test
    // thread for its own samples.
    bench.source->SetScript({ScriptItem::HoldHere()});
    ASSERT_EQ(bench.Connect(), S_OK);
    ASSERT_EQ(bench.Pause(), S_OK);
    ASSERT_EQ(bench.Run(), S_OK);
    ASSERT_TRUE(bench.source->WaitHeld(60000));
    Ptr<IMemInputPin> input = Ptr<IPin>(bench.Pin(), true).As<IMemInputPin>(IID_IMemInputPin);
    for (int i = 0; i < 8; ++i) {
      auto* sample = new LooseSample(Picture(i, c.width, c.height), i * c.frame);
      EXPECT_EQ(input->Receive(sample), S_OK);
      // Gives up the creator's reference only; the sample lives on for as long as the filter holds
      // one of its own.
      sample->Release();
    }
    // This is a lower bound for all cases, since at 29.97 frames per second some of the eight
    // samples are held and make no frame.
    EXPECT_GE(standin::FrameCount(), 5u);
    bench.source->ReleaseHold();
  }
}

}  // namespace
}  // namespace qmfilters_test
