// Seeking a splitter: through the master pin (flush, NewSegment first,
// discontinuity) and not through another pin; the first samples after a seek;
// the rate; frame and byte time formats; the stop position.
#include <sys/stat.h>

#include "tests/platform/dshow/ff/splitter/SplitterBench.h"

namespace qmdshow_test {
namespace {

// Plays short clips through a splitter into one recording renderer per output pin, calls
// IMediaSeeking on chosen pins, then compares the events the renderers logged with what the seek
// should cause. Each test owns a bench and follows one order: open the file, connect the
// renderers, drop the clock, then pause or run. Pin 0 is the pin whose seeks take effect; with
// seek.mpg it carries the video and pin 1 the sound. Sample times count from the segment's start,
// so a sample from before the seek target has a negative time.
constexpr REFERENCE_TIME kSecond = 10000000;
constexpr REFERENCE_TIME kFrame = 400000;     // 25 fps
// 4,800,000 units, or 0.48 s: how far before its target a seek may begin delivering and still
// pass.
constexpr REFERENCE_TIME kGop = 12 * kFrame;  // seek.mpg's GOP

// The events of a renderer from index `from` on.
std::vector<Event> Since(RecordingRenderer* r, size_t from) {
  std::vector<Event> all = r->Events();
  // The clamp keeps the iterator inside the vector: with from = 7 and only 5 events the result is
  // empty.
  return std::vector<Event>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// The kinds of the stream events (flush, segment, samples, end of stream).
std::vector<Ev> StreamKinds(const std::vector<Event>& events, size_t max = 5) {
  std::vector<Ev> kinds;
  for (const Event& e : events) {
    if (e.kind == Ev::BeginFlush || e.kind == Ev::EndFlush || e.kind == Ev::NewSegment || e.kind == Ev::FirstSample ||
        e.kind == Ev::Render || e.kind == Ev::EndOfStream)
      kinds.push_back(e.kind);
    // Stopping at max lets a test compare just the opening of a log, whatever number of samples
    // follows it.
    if (kinds.size() == max) break;
  }
  return kinds;
}

class SplitterSeekTest : public DShowTest {
 protected:
  // seek.mpg (4 s: luma 16 + 2 × frame, GOP of 12) with both pins rendered, paused
  // with each renderer holding its first sample.
  void OpenPaused(SplitterBench& bench, const char* file = "seek.mpg", REFCLSID clsid = CLSID_NorvaneMpegDemux) {
    ASSERT_EQ(bench.Open(file, clsid), S_OK);
    ASSERT_EQ(bench.outputs.size(), 2u);
    ASSERT_EQ(bench.ConnectRenderers(), S_OK);
    // Without a clock a later Run is not paced by the sample times, so playing 4 s of media need
    // not take 4 s.
    ASSERT_EQ(bench.NoClock(), S_OK);
    // Pause may succeed with S_FALSE while the change of state is still under way, hence SUCCEEDED
    // here and the wait for each first sample below.
    ASSERT_TRUE(SUCCEEDED(bench.Pause()));
    for (RecordingRenderer* r : bench.renderers) ASSERT_TRUE(r->WaitFor(Ev::FirstSample, 1));
  }
};

TEST_F(SplitterSeekTest, ASeekThroughTheMasterPinFlushesThenSendsNewSegmentAndADiscontinuity) {
  for (const auto& [file, clsid] : {std::pair{"seek.mpg", CLSID_NorvaneMpegDemux},
                                    std::pair{"seek.mp4", CLSID_GenericSourceSplitter}}) {
    SCOPED_TRACE(file);
    SplitterBench bench;
    OpenPaused(bench, file, clsid);
    std::vector<size_t> marks;
    // The length of each log before the seek; Since() later cuts there, so events from the initial
    // pause can't satisfy the checks.
    for (RecordingRenderer* r : bench.renderers) marks.push_back(r->Events().size());

    LONGLONG start = kSecond;
    ASSERT_EQ(bench.PinSeeking(0)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                AM_SEEKING_NoPositioning),
              S_OK);
    for (size_t i = 0; i < bench.renderers.size(); ++i) {
      RecordingRenderer* r = bench.renderers[i];
      SCOPED_TRACE(testing::Message() << "pin " << i);
      // The first FirstSample came from OpenPaused, so the second one shows that data flowed again
      // after the flush.
      ASSERT_TRUE(r->WaitFor(Ev::FirstSample, 2));
      std::vector<Event> after = Since(r, marks[i]);
      EXPECT_EQ(StreamKinds(after, 4), (std::vector<Ev>{Ev::BeginFlush, Ev::EndFlush, Ev::NewSegment, Ev::FirstSample}));
      auto segment = std::find_if(after.begin(), after.end(), [](const Event& e) { return e.kind == Ev::NewSegment; });
      ASSERT_NE(segment, after.end());
      // The segment starts at the requested time exactly, even when the samples begin earlier at a
      // key frame.
      EXPECT_EQ(segment->start, kSecond);
      EXPECT_EQ(segment->rate, 1.0);
      auto first = std::find_if(after.begin(), after.end(), [](const Event& e) { return e.kind == Ev::FirstSample; });
      ASSERT_NE(first, after.end());
      EXPECT_TRUE(first->discontinuity);
      // At most one GOP before the new start.
      EXPECT_GE(first->start, -kGop);
      // With GOPs starting at frames 0, 12 and 24, a seek to frame 25 (1 s) that begins at frame
      // 24 gives 0.96 s - 1 s = -400,000, inside the range.
      EXPECT_LE(first->start, kFrame);
    }
    LONGLONG current = 0;
    // Asked through the other pin on purpose: the position belongs to the whole splitter, not to
    // the pin that was used for the seek.
    EXPECT_EQ(bench.PinSeeking(1)->GetCurrentPosition(&current), S_OK);
    EXPECT_GE(current, kSecond - kGop);

    // The rest plays from there to the end.
    ASSERT_TRUE(SUCCEEDED(bench.Run()));
    ASSERT_TRUE(bench.WaitComplete());
    std::vector<Event> video = Since(bench.renderers[0], marks[0]);
    size_t rendered = std::count_if(video.begin(), video.end(), [](const Event& e) { return e.kind == Ev::Render; });
    // From 1 s to 4 s at 25 fps there are 75 frames; beginning up to one GOP early adds at most
    // 12, so 87 is the ceiling.
    EXPECT_GE(rendered, 75u);
    EXPECT_LE(rendered, 75u + 12u);
  }
}

TEST_F(SplitterSeekTest, ASeekThroughAnotherPinDoesNothing) {
  SplitterBench bench;
  OpenPaused(bench);
  size_t flushes = bench.renderers[0]->Count(Ev::BeginFlush) + bench.renderers[1]->Count(Ev::BeginFlush);
  LONGLONG start = 2 * kSecond;
  // The call still reports success, although the checks below find the position, the rate and the
  // flush counts unaffected.
  EXPECT_EQ(bench.PinSeeking(1)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(bench.PinSeeking(1)->SetRate(2.0), S_OK);
  EXPECT_EQ(bench.renderers[0]->Count(Ev::BeginFlush) + bench.renderers[1]->Count(Ev::BeginFlush), flushes);
  LONGLONG current = -1, stop = -1;
  EXPECT_EQ(bench.PinSeeking(0)->GetPositions(&current, &stop), S_OK);
  // Still near the beginning; had the seek been obeyed, this would be about 2 s.
  EXPECT_LT(current, kSecond);
  double rate = 0;
  EXPECT_EQ(bench.PinSeeking(0)->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
}

TEST_F(SplitterSeekTest, TheGraphSeeksTheSplitterOnceThroughBothRenderers) {
  SplitterBench bench;
  OpenPaused(bench);
  ComPtr<IMediaSeeking> seeking = bench.graph.As<IMediaSeeking>(IID_IMediaSeeking);
  ASSERT_TRUE(seeking);
  LONGLONG start = kSecond;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  for (RecordingRenderer* r : bench.renderers) {
    ASSERT_TRUE(r->WaitFor(Ev::FirstSample, 2));
    // Each renderer passes the graph's seek up to its own pin. If both pins acted on it, each
    // renderer would see two flushes.
    EXPECT_EQ(r->Count(Ev::BeginFlush), 1u);
    // One segment from the initial pause and one from the seek.
    EXPECT_EQ(r->Count(Ev::NewSegment), 2u);
    EXPECT_EQ(r->Events(Ev::NewSegment).back().start, kSecond);
  }
}

TEST_F(SplitterSeekTest, RateTwoHalvesTheSampleTimesWithANewSegmentOfRateTwo) {
  // Set while stopped: the first segment has the rate.
  {
    SplitterBench bench;
    ASSERT_EQ(bench.Open("seek.mpg", CLSID_NorvaneMpegDemux), S_OK);
    ASSERT_EQ(bench.ConnectRenderers(), S_OK);
    ASSERT_EQ(bench.NoClock(), S_OK);
    ASSERT_EQ(bench.PinSeeking(0)->SetRate(2.0), S_OK);
    // Zero and negative rates are refused and must leave the rate of 2.0 in place, which the
    // segment check below confirms.
    EXPECT_EQ(bench.PinSeeking(0)->SetRate(0.0), E_INVALIDARG);
    EXPECT_EQ(bench.PinSeeking(0)->SetRate(-1.0), E_INVALIDARG);
    ASSERT_TRUE(SUCCEEDED(bench.Run()));
    ASSERT_TRUE(bench.WaitComplete());
    std::vector<Event> segments = bench.renderers[0]->Events(Ev::NewSegment);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].rate, 2.0);
    std::vector<Event> video = bench.renderers[0]->Events(Ev::Render);
    // 4 s at 25 fps. At rate 2 frame k comes k * 200,000 after the first, so frame 10 is at
    // 2,000,000; the tolerance of 1 absorbs rounding.
    ASSERT_EQ(video.size(), 100u);
    // (The video starts a little after the sound, the file's origin.)
    for (size_t k = 0; k < video.size(); ++k) EXPECT_NEAR(video[k].start - video[0].start, k * kFrame / 2, 1) << k;
    EXPECT_LT(video[0].start, kFrame / 2);
    std::vector<Event> audio = bench.renderers[1]->Events(Ev::Render);
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(audio.back().start, 2 * kSecond, 2 * kFrame);  // 4 s of sound in 2 s of stream time
  }
  // Set while paused: a flush, and a new segment of rate 2 from where it was.
  {
    SplitterBench bench;
    OpenPaused(bench);
    ASSERT_EQ(bench.PinSeeking(0)->SetRate(2.0), S_OK);
    for (RecordingRenderer* r : bench.renderers) {
      ASSERT_TRUE(r->WaitFor(Ev::FirstSample, 2));
      EXPECT_EQ(r->Count(Ev::BeginFlush), 1u);
      EXPECT_EQ(r->Events(Ev::NewSegment).back().rate, 2.0);
    }
    double rate = 0;
    EXPECT_EQ(bench.PinSeeking(1)->GetRate(&rate), S_OK);
    // Set through pin 0 and read through pin 1: the rate is shared too.
    EXPECT_EQ(rate, 2.0);
    ASSERT_TRUE(SUCCEEDED(bench.Run()));
    ASSERT_TRUE(bench.WaitComplete());
    std::vector<Event> video = bench.renderers[0]->Events(Ev::Render);
    ASSERT_GE(video.size(), 10u);
    // The last two frames lie well past the rate change, so their spacing of 200,000 can't be
    // mixed with frames stamped at the old rate.
    EXPECT_NEAR(video[video.size() - 1].start - video[video.size() - 2].start, kFrame / 2, 1);
  }
}

TEST_F(SplitterSeekTest, FrameAndByteTimeFormatsWork) {
  SplitterBench bench;
  ASSERT_EQ(bench.Open("seek.mpg", CLSID_NorvaneMpegDemux), S_OK);
  ComPtr<IMediaSeeking> seeking = bench.PinSeeking(0);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_BYTE), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_SAMPLE), S_FALSE);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_SAMPLE), E_INVALIDARG);

  struct stat st {};
  ASSERT_EQ(stat(Media("seek.mpg").c_str(), &st), 0);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  LONGLONG bytes = 0;
  ASSERT_EQ(seeking->ConvertTimeFormat(&bytes, &TIME_FORMAT_BYTE, duration, &TIME_FORMAT_MEDIA_TIME), S_OK);
  // The whole duration must convert to the whole file size, give or take a byte of rounding.
  EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(st.st_size), 1.0);
  LONGLONG media = 0;
  ASSERT_EQ(seeking->ConvertTimeFormat(&media, &TIME_FORMAT_MEDIA_TIME, 25, &TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(media, kSecond);
  // The audio pin's chain converts the same way (the splitter's video frames).
  ASSERT_EQ(bench.PinSeeking(1)->ConvertTimeFormat(&media, &TIME_FORMAT_FRAME, kSecond, &TIME_FORMAT_MEDIA_TIME), S_OK);
  // The reverse of the conversion above: 1 s at 25 fps is frame 25.
  EXPECT_EQ(media, 25);

  // In frames: the duration and a seek to frame 25.
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration), 100.0, 1.0);
  ASSERT_EQ(bench.ConnectRenderers(), S_OK);
  ASSERT_EQ(bench.NoClock(), S_OK);
  LONGLONG frame = 25;
  // Seeking before the graph has ever been paused: nothing is streaming, so the effect shows up as
  // the start of the very first segment.
  ASSERT_EQ(seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, nullptr,
                                  AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(frame, 25);
  ASSERT_TRUE(SUCCEEDED(bench.Pause()));
  ASSERT_TRUE(bench.renderers[0]->WaitFor(Ev::FirstSample, 1));
  // The segment is in media time even though the seek was given in frames: 25 * 400,000 =
  // 10,000,000.
  EXPECT_EQ(bench.renderers[0]->Events(Ev::NewSegment).front().start, kSecond);

  // In bytes: half the file is half the duration.
  ASSERT_EQ(bench.Stop(), S_OK);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_BYTE), S_OK);
  LONGLONG half = st.st_size / 2;
  ASSERT_EQ(seeking->SetPositions(&half, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // Changing the format must not move the position, so the byte seek can be read back as a time,
  // here 2 s within 0.1 s.
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  LONGLONG current = 0;
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_NEAR(static_cast<double>(current), 2.0 * kSecond, 0.1 * kSecond);
}

TEST_F(SplitterSeekTest, AStopPositionEndsEachStreamAfterItsFirstPacketPastStopPlusOneFrame) {
  SplitterBench bench;
  ASSERT_EQ(bench.Open("seek.mpg", CLSID_NorvaneMpegDemux), S_OK);
  ASSERT_EQ(bench.ConnectRenderers(), S_OK);
  ASSERT_EQ(bench.NoClock(), S_OK);
  LONGLONG start = 0, stop = kSecond;
  ASSERT_EQ(bench.PinSeeking(0)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                              AM_SEEKING_AbsolutePositioning),
            S_OK);
  LONGLONG gotStop = 0;
  EXPECT_EQ(bench.PinSeeking(1)->GetStopPosition(&gotStop), S_OK);
  EXPECT_EQ(gotStop, kSecond);
  ASSERT_TRUE(SUCCEEDED(bench.Run()));
  ASSERT_TRUE(bench.WaitComplete());
  // Video: every frame before 1 s + one frame, then the first at or past it.
  std::vector<Event> video = bench.renderers[0]->Events(Ev::Render);
  // The limit is 1.04 s. If the first frame is at 0, frames 0 to 25 lie below it and frame 26,
  // exactly on it, is the last: 27 frames. If the first is at 0.04 s, frame 25 is already on the
  // limit: 26 frames.
  ASSERT_GE(video.size(), 26u);
  ASSERT_LE(video.size(), 27u);
  // The last frame is left out because it must meet the opposite bound; writing k + 1 also avoids
  // subtracting from an unsigned size.
  for (size_t k = 0; k + 1 < video.size(); ++k) EXPECT_LT(video[k].start, kSecond + kFrame) << k;
  EXPECT_GE(video.back().start, kSecond + kFrame);
  EXPECT_LT(video.back().start, kSecond + 2 * kFrame);
  EXPECT_EQ(bench.renderers[0]->Count(Ev::EndOfStream), 1u);
  // Audio: every packet before stop + its duration, and then the one past it.
  std::vector<Event> audio = bench.renderers[1]->Events(Ev::Render);
  ASSERT_GE(audio.size(), 2u);
  // The packet length is taken from the spacing of the first two packets, which is why at least
  // two are required above.
  REFERENCE_TIME duration = audio[1].start - audio[0].start;
  for (size_t k = 0; k + 1 < audio.size(); ++k) EXPECT_LT(audio[k].start, kSecond + duration) << k;
  EXPECT_GE(audio.back().start, kSecond + duration);
  // Each stream passes its own limit at its own packet, so the end of stream is counted per pin.
  EXPECT_EQ(bench.renderers[1]->Count(Ev::EndOfStream), 1u);
}

}  // namespace
}  // namespace qmdshow_test
