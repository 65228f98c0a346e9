// The sample path into the recording stand-in of the render hand-over: the
// 40-ms frame grid, the resampler's pair counts and 8-bit mapping, drift
// resynchronisation, the stop time and the time window, suspension, render
// targets and samples larger than the converted buffer.
#include <ostream>

#include "tests/filters/audio/AudioTestUtil.h"

namespace qmfilters_test {
namespace {

using standin::Handed;
using standin::Kind;
constexpr REFERENCE_TIME kFrame = 400000;

// Samples of exactly 1,920 pairs of 48 kHz stereo, numbered on, at the given starts.
std::vector<ScriptItem> FrameSamples(const std::vector<REFERENCE_TIME>& starts, int64_t firstPair = 0) {
  std::vector<ScriptItem> script;
  for (size_t j = 0; j < starts.size(); ++j)
    script.push_back(PcmAt(starts[j], starts[j] + kFrame, Numbered(firstPair + 1920 * static_cast<int64_t>(j), 1920)));
  return script;
}

std::vector<REFERENCE_TIME> Stamps(const std::vector<Handed>& frames) {
  std::vector<REFERENCE_TIME> stamps;
  for (const auto& h : frames) stamps.push_back(h.frame.rtTimeStamp);
  return stamps;
}

std::vector<REFERENCE_TIME> Grid(REFERENCE_TIME first, size_t count) {
  std::vector<REFERENCE_TIME> g;
  for (size_t j = 0; j < count; ++j) g.push_back(first + static_cast<REFERENCE_TIME>(j) * kFrame);
  return g;
}

// Pair n of Numbered, as the resampler at 48 kHz gives it: one pair later,
// each value v as v + 0.5 truncated toward zero (negative values rise by 1).
std::vector<int16_t> NumberedOut(int64_t first, int64_t count) {
  std::vector<int16_t> v = Numbered(first - 1, count);
  if (first == 0) v[0] = v[1] = 0;
  for (auto& x : v)
    if (x < 0) ++x;
  return v;
}

using AudioRendererSamplePathTest = AudioRendererTest;

TEST_F(AudioRendererSamplePathTest, At48kHzEachSampleOfOneFrameIsOneFrameOnTheGrid) {
  AudioBench bench({PcmType(48000)});
  bench.config->SetLevel(200);
  bench.config->SetChannelMode(2);
  bench.config->SetCardIndex(3);
  auto frames = bench.Play(FrameSamples(Grid(0, 8)));
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(Stamps(frames), Grid(0, 8));
  for (size_t j = 0; j < frames.size(); ++j) {
    const Handed& h = frames[j];
    SCOPED_TRACE(j);
    EXPECT_EQ(h.kind, Kind::Audio);
    EXPECT_EQ(h.target, 0);
    EXPECT_EQ(h.card, 3u);
    EXPECT_TRUE(h.lentBuffer);
    EXPECT_EQ(h.frame.ulLength, 7680u);
    EXPECT_EQ(h.frame.bStreamStart, j == 0 ? 1u : 0u) << "the first frame of the stream carries the start";
    EXPECT_EQ(h.frame.bStreamStop, 0u);
    EXPECT_EQ(h.frame.rtSampleStart, 0);
    EXPECT_EQ(h.frame.nAudioLevel, 200);
    EXPECT_EQ(h.frame.nChannelMode, 2);
    EXPECT_EQ(h.frame.nWidth, 0);
    EXPECT_EQ(h.frame.rcSource.right, 0);
  }
  EXPECT_EQ(Joined(frames), NumberedOut(0, 8 * 1920)) << "every pair once, in order";
}

TEST_F(AudioRendererSamplePathTest, ThePreRollSampleIsRenderedOnlyAtRun) {
  AudioBench bench({PcmType(48000)});
  bench.source->SetScript(FrameSamples(Grid(0, 2)));
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  EXPECT_EQ(standin::FrameCount(), 0u) << "nothing while paused";
  EXPECT_EQ(standin::GetCalls(Kind::Audio, 0), 0u);
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 60000));
  auto frames = standin::Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame.rtTimeStamp, 0);
  EXPECT_EQ(frames[0].frame.bStreamStart, 1u);
}

TEST_F(AudioRendererSamplePathTest, At44100HzAThousandFramesGive1088Or1089PairsByTheCarriedFraction) {
  Ptr<CCardAudioRenderer> renderer(NewRendererOf<CCardAudioRenderer>());
  CardAudioRendererPeek peek(renderer.get());
  CMediaType mt = PcmType(44100);
  ASSERT_EQ(renderer->SetMediaType(&mt), S_OK);
  std::vector<uint8_t> input = Pcm16(Numbered(0, 1000));
  size_t total = 0, counts[2] = {0, 0};
  for (int j = 0; j < 40; ++j) {
    size_t pairs = peek.Convert(input, j > 0).size() / 2;
    ASSERT_TRUE(pairs == 1088 || pairs == 1089) << pairs;
    ++counts[pairs - 1088];
    total += pairs;
  }
  EXPECT_GT(counts[0], 0u);
  EXPECT_GT(counts[1], 0u);
  // 40,000 input frames in one piece: positions k x 0.91875 below 40,000.
  EXPECT_EQ(total, 43538u);
}

TEST_F(AudioRendererSamplePathTest, EightBitMonoGivesEqualLeftAndRightWith128AtZero) {
  Ptr<CCardAudioRenderer> renderer(NewRendererOf<CCardAudioRenderer>());
  CardAudioRendererPeek peek(renderer.get());
  CMediaType mt = PcmType(48000, 1, 8);
  ASSERT_EQ(renderer->SetMediaType(&mt), S_OK);
  const std::vector<uint8_t> input = {128, 255, 0, 129, 127, 128};
  auto out = peek.Convert(input, false);
  ASSERT_EQ(out.size(), 12u);
  // At 48 kHz pair k is input k - 1; the first takes the restarted carry,
  // which is silence (128) for 8-bit input.
  const int16_t expected[] = {0, 0, 32512, -32767, 256, -255};
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(out[2 * k], out[2 * k + 1]) << "pair " << k;
    EXPECT_EQ(out[2 * k], expected[k]) << "pair " << k;
  }
  // 8-bit stereo keeps its channels apart; 16-bit mono doubles its channel.
  mt = PcmType(48000, 2, 8);
  ASSERT_EQ(renderer->SetMediaType(&mt), S_OK);
  out = peek.Convert({128, 128, 255, 0}, false);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  out = peek.Convert({200, 0}, true);
  EXPECT_EQ(out[0], 32512);
  EXPECT_EQ(out[1], -32767);
  mt = PcmType(48000, 1, 16);
  ASSERT_EQ(renderer->SetMediaType(&mt), S_OK);
  out = peek.Convert(Pcm16({1000, -2000}), true);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2], 1000);
  EXPECT_EQ(out[3], 1000);
}

TEST_F(AudioRendererSamplePathTest, ASampleAQuarterSecondLateIsNotRegularAndMovesNothing) {
  AudioBench bench({PcmType(48000)});
  const REFERENCE_TIME late = 2500000;
  std::vector<REFERENCE_TIME> starts = Grid(0, 3);
  for (REFERENCE_TIME t : Grid(3 * kFrame + late, 5)) starts.push_back(t);
  auto frames = bench.Play(FrameSamples(starts));
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(Stamps(frames), Grid(0, 8)) << "the write position runs on";
  EXPECT_EQ(Joined(frames), NumberedOut(0, 8 * 1920));
}

TEST_F(AudioRendererSamplePathTest, AfterAJumpOfFiveSecondsTheWritePositionMovesToTheNewStartOnce) {
  AudioBench bench({PcmType(48000)});
  const REFERENCE_TIME jump = 50000000;
  std::vector<REFERENCE_TIME> starts = Grid(0, 4);
  for (REFERENCE_TIME t : Grid(4 * kFrame + jump, 6)) starts.push_back(t);
  auto frames = bench.Play(FrameSamples(starts));
  // The first two samples after the jump are not regular yet: they run on
  // the old line; the third moves the write position to its start.
  std::vector<REFERENCE_TIME> expected = Grid(0, 6);
  for (REFERENCE_TIME t : Grid(6 * kFrame + jump, 4)) expected.push_back(t);
  EXPECT_EQ(Stamps(frames), expected);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(Joined(frames), NumberedOut(0, 10 * 1920)) << "no pair lost or repeated by the move";
}

TEST_F(AudioRendererSamplePathTest, TheStopTimeDropsLaterSamplesAndTheWindowEndCompletesOnce) {
  {
    AudioBench bench({PcmType(48000)});
    bench.config->SetStopTime(10000000);
    // Frames up to 9,600,000 (whose end is the stop time), then one past it.
    std::vector<REFERENCE_TIME> starts = {9200000, 9600000, 10000001};
    auto frames = bench.Play(FrameSamples(starts));
    EXPECT_EQ(Stamps(frames), (std::vector<REFERENCE_TIME>{9200000, 9600000}));
    EXPECT_EQ(bench.graph->Count(EC_COMPLETE), 1u) << "only the end of stream";
  }
  standin::Reset();
  {
    // With the window's start added, samples before the stop time count past
    // it: the seventh and every later one complete the stream.
    AudioBench bench({PcmType(48000)});
    bench.config->SetStopTime(50000000);
    bench.config->SetTimeWindow(49900000, 0, 0);
    bench.completions = 2;
    auto frames = bench.Play(FrameSamples(Grid(0, 9)));
    EXPECT_EQ(frames.size(), 9u);
    auto notes = bench.graph->Notifications();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].p2, reinterpret_cast<LONG_PTR>(bench.Filter()));
  }
  standin::Reset();
  {
    // Without a stop time the count does not run.
    AudioBench bench({PcmType(48000)});
    bench.config->SetTimeWindow(49900000, 0, 0);
    auto frames = bench.Play(FrameSamples(Grid(0, 9)));
    EXPECT_EQ(frames.size(), 9u);
    EXPECT_EQ(bench.graph->Count(EC_COMPLETE), 1u);
  }
  standin::Reset();
  {
    // Auto-complete: once, at the first sample ending at the window's stop
    // less its margin.
    AudioBench bench({PcmType(48000)});
    bench.config->SetTimeWindow(0, 2000000, 400000);
    bench.config->SetAutoComplete(1);
    bench.completions = 1;
    auto frames = bench.Play(FrameSamples(Grid(0, 8)));
    EXPECT_EQ(frames.size(), 8u);
    EXPECT_EQ(bench.graph->Count(EC_COMPLETE), 2u);
  }
}

TEST_F(AudioRendererSamplePathTest, WhileSuspendedEverySampleIsDropped) {
  AudioBench bench({PcmType(48000)});
  auto script = FrameSamples(Grid(0, 2));
  script.push_back(ScriptItem::HoldHere());
  for (auto& item : FrameSamples(Grid(2 * kFrame, 2), 2 * 1920)) script.push_back(item);
  script.push_back(ScriptItem::HoldHere());
  for (auto& item : FrameSamples(Grid(4 * kFrame, 2), 4 * 1920)) script.push_back(item);
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.source->WaitHeld());
  ASSERT_TRUE(standin::WaitFrames(2));
  EXPECT_EQ(bench.config->SetRenderSuspended(1), S_FALSE);
  bench.source->ReleaseHold();
  ASSERT_TRUE(bench.source->WaitHeld());
  EXPECT_EQ(bench.config->SetRenderSuspended(0), S_FALSE);
  bench.source->ReleaseHold();
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 60000));
  auto frames = standin::Frames();
  ASSERT_EQ(frames.size(), 4u) << "the two suspended samples gave nothing";
  auto pairs = Joined(frames);
  EXPECT_EQ(std::vector<int16_t>(pairs.begin(), pairs.begin() + 2 * 2 * 1920), NumberedOut(0, 2 * 1920));
  // The two samples after the suspension follow on the write position.
  EXPECT_EQ(pairs[2 * 2 * 1920 + 2], Numbered(4 * 1920, 1)[0]);
  EXPECT_EQ(pairs[2 * 2 * 1920 + 3], Numbered(4 * 1920, 1)[1] + 1);
  EXPECT_EQ(Stamps(frames), Grid(0, 4));
}

TEST_F(AudioRendererSamplePathTest, RenderTargetsChooseTheHandOver) {
  struct Case {
    int target;
    size_t handed;
  };
  const Case cases[] = {{1, 3}, {2, 3}, {5, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    standin::Reset();
    standin::SetGetWorks(Kind::Audio, 2, true);  // a transport-stream graph is active
    AudioBench bench({PcmType(48000)});
    bench.config->SetRenderTarget(c.target);
    auto frames = bench.Play(FrameSamples(Grid(0, 3)));
    ASSERT_EQ(frames.size(), c.handed);
    for (const auto& h : frames) EXPECT_EQ(h.target, c.target);
    EXPECT_EQ(standin::GetCalls(Kind::Audio, 0), 0u);
  }
}

TEST_F(AudioRendererSamplePathTest, AFrameTheEngineCannotLendIsLostAndTheGridGoesOn) {
  AudioBench bench({PcmType(48000)});
  bench.config->SetRenderTarget(2);  // no transport-stream graph: Get gives 0
  auto script = FrameSamples(Grid(0, 2));
  script.push_back(ScriptItem::HoldHere());
  for (auto& item : FrameSamples(Grid(2 * kFrame, 2), 2 * 1920)) script.push_back(item);
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.source->WaitHeld());
  standin::SetGetWorks(Kind::Audio, 2, true);
  bench.source->ReleaseHold();
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 60000));
  auto frames = standin::Frames();
  EXPECT_EQ(standin::GetCalls(Kind::Audio, 2), 4u);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Stamps(frames), Grid(2 * kFrame, 2));
  EXPECT_EQ(frames[0].frame.bStreamStart, 1u) << "the start goes with the first frame handed over";
  EXPECT_EQ(Joined(frames), NumberedOut(2 * 1920, 2 * 1920));
}

TEST_F(AudioRendererSamplePathTest, AStreamOffTheGridKeepsEveryPairAtItsOwnTime) {
  AudioBench bench({PcmType(48000)});
  // 100,000 = 480 pairs after a grid line; samples of 1,000 pairs.
  const REFERENCE_TIME first = 100000;
  std::vector<ScriptItem> script;
  for (int j = 0; j < 8; ++j)
    script.push_back(PcmAt(first + CCardAudioRenderer::Time(1000 * j), first + CCardAudioRenderer::Time(1000 * (j + 1)),
                           Numbered(1000 * j, 1000)));
  auto frames = bench.Play(script);
  // The first frame starts with the stream; from the next on the grid lies on
  // multiples of 400,000 and the pairs keep their time inside the frame.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(Stamps(frames), (std::vector<REFERENCE_TIME>{100000, 400000, 800000, 1200000}));
  std::vector<int16_t> expected = NumberedOut(0, 8000);
  auto pairAt = [&](const Handed& h, int slot) {
    int16_t left;
    std::memcpy(&left, h.picture.data() + 4 * slot, 2);
    return left;
  };
  for (int slot = 0; slot < 1920; ++slot) ASSERT_EQ(pairAt(frames[0], slot), expected[2 * slot]) << slot;
  for (int slot = 0; slot < 480; ++slot) ASSERT_EQ(pairAt(frames[1], slot), 0) << "before the stream's time " << slot;
  int64_t n = 1920;
  for (size_t f = 1; f < frames.size(); ++f)
    for (int slot = f == 1 ? 480 : 0; slot < 1920; ++slot, ++n)
      ASSERT_EQ(pairAt(frames[f], slot), expected[2 * n]) << "frame " << f << " slot " << slot;
}

// The stream is taken elsewhere while the filter holds a part frame: 5,000
// pairs (two frames and 1,160 pairs) numbered from 0 have been rendered when
// the source waits. A seek flushes (while running, or after a pause as the
// graph does it) or a stop starts the stream anew; the frames after it carry
// only what came after it, from a grid that starts at the first sample. A
// pause and run without a seek keeps the part frame: the stream goes on.
enum class Move { SeekWhileRunning, FlushWhileRunning, StopSeekRun, PauseRun };

struct MoveCase {
  Move move;
  const char* name;
  bool partKept;       // the part frame before the move is handed over
  uint32_t startFlag;  // bStreamStart of the first frame after the move
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class AudioRendererMoveTest : public AudioRendererSamplePathTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(AudioRendererMoveTest, AfterAFlushNoFrameCarriesPairsFromBeforeIt) {
  const MoveCase c = GetParam();
  const int64_t before = 5000, after = 3 * 1920;
  const REFERENCE_TIME later = 10000000000;  // where the script keeps the samples after a seek
  const REFERENCE_TIME newStart = 10 * kFrame;
  std::vector<ScriptItem> script;
  for (int64_t at = 0; at < before; at += 1000)
    script.push_back(PcmAt(CCardAudioRenderer::Time(at), CCardAudioRenderer::Time(at + 1000), Numbered(at, 1000)));
  script.push_back(ScriptItem::HoldHere());
  if (c.move == Move::PauseRun) {
    // The same stream, on from where it waited.
    for (int64_t at = before; at < before + after; at += 1152)
      script.push_back(PcmAt(CCardAudioRenderer::Time(at), CCardAudioRenderer::Time(at + 1152), Numbered(at, 1152)));
  } else {
    script.push_back(PcmAt(0, 0, {}));  // keeps the seek from landing on the hold
    for (int64_t at = 0; at < after; at += 1152)
      script.push_back(PcmAt(later + CCardAudioRenderer::Time(at), later + CCardAudioRenderer::Time(at + 1152),
                             Numbered(20000 + at, 1152)));
  }
  AudioBench bench({PcmType(48000)});
  bench.source->SetScript(script);
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_EQ(bench.Pause(), S_OK);
  ASSERT_TRUE(bench.WaitPaused());
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.source->WaitHeld());
  ASSERT_TRUE(standin::WaitFrames(2));
  ASSERT_EQ(standin::FrameCount(), 2u) << "the part frame stays in the filter while the source waits";

  Ptr<IMediaSeeking> seeking;
  ASSERT_EQ(bench.source->Pin()->QueryInterface(IID_IMediaSeeking, seeking.outVoid()), S_OK);
  LONGLONG position = later - newStart;  // the samples after it start at newStart
  auto seek = [&] {
    return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  };
  switch (c.move) {
    case Move::SeekWhileRunning:
      ASSERT_EQ(bench.Pause(), S_OK);
      ASSERT_EQ(seek(), S_OK);
      ASSERT_TRUE(bench.WaitPaused());
      ASSERT_EQ(bench.Run(), S_OK);
      break;
    case Move::FlushWhileRunning:
      ASSERT_EQ(seek(), S_OK);
      break;
    case Move::StopSeekRun:
      ASSERT_EQ(bench.Stop(), S_OK);
      ASSERT_EQ(seek(), S_OK);
      ASSERT_EQ(bench.Pause(), S_OK);
      ASSERT_TRUE(bench.WaitPaused());
      ASSERT_EQ(bench.Run(), S_OK);
      break;
    case Move::PauseRun:
      ASSERT_EQ(bench.Pause(), S_OK);
      ASSERT_EQ(bench.Run(), S_OK);
      bench.source->ReleaseHold();
      break;
  }
  ASSERT_TRUE(bench.graph->WaitFor(EC_COMPLETE, 1, 60000)) << "the stream ends";
  bench.Stop();
  std::vector<Handed> frames = standin::Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(Joined({frames[0], frames[1]}), NumberedOut(0, 2 * 1920));

  size_t next = 2;
  if (c.partKept) {
    ASSERT_GT(frames.size(), next);
    const Handed& part = frames[next++];
    EXPECT_EQ(part.frame.rtTimeStamp, 2 * kFrame);
    EXPECT_EQ(part.frame.bStreamStart, 0u);
    std::vector<int16_t> expected = NumberedOut(2 * 1920, before - 2 * 1920);
    expected.resize(2 * 1920, 0);
    EXPECT_EQ(Joined({part}), expected) << "the part frame with its pairs, silence after them";
  }
  const std::vector<Handed> rest(frames.begin() + static_cast<std::ptrdiff_t>(std::min(next, frames.size())),
                                 frames.end());
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest[0].frame.bStreamStart, c.startFlag);
  for (size_t j = 1; j < rest.size(); ++j) EXPECT_EQ(rest[j].frame.bStreamStart, 0u);
  if (c.move == Move::PauseRun) {
    // The new grid starts at the first sample of the run.
    EXPECT_EQ(rest[0].frame.rtTimeStamp, CCardAudioRenderer::Time(before));
    return;
  }
  ASSERT_EQ(rest.size(), 3u) << "the frames after the move";
  EXPECT_EQ(Stamps(rest), Grid(newStart, 3)) << "the grid starts at the first sample after the move";
  // Only pairs from after the move, every one once, in order; the carry of the
  // interpolation restarts from silence.
  std::vector<int16_t> expected = NumberedOut(20000, after);
  expected[0] = expected[1] = 0;
  EXPECT_EQ(Joined(rest), expected);
}

INSTANTIATE_TEST_SUITE_P(Moves, AudioRendererMoveTest,
                         ::testing::Values(MoveCase{Move::SeekWhileRunning, "SeekWhileRunning", false, 1},
                                           MoveCase{Move::FlushWhileRunning, "FlushWhileRunning", false, 0},
                                           MoveCase{Move::StopSeekRun, "StopSeekRun", false, 1},
                                           MoveCase{Move::PauseRun, "PauseRun", true, 1}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

TEST_F(AudioRendererSamplePathTest, ASampleOfTwentySecondsIsConvertedWhole) {
  const int64_t pairs = 20 * 48000;  // more than the 500,000 pairs of the converted buffer
  AudioBench bench({PcmType(48000)}, static_cast<LONG>(pairs * 4));
  auto frames = bench.Play({PcmAt(0, 200000000, Numbered(0, pairs))});
  ASSERT_EQ(frames.size(), 500u);
  EXPECT_EQ(Stamps(frames), Grid(0, 500));
  EXPECT_EQ(Joined(frames), NumberedOut(0, pairs));
}

}  // namespace
}  // namespace qmfilters_test
