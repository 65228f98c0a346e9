// Seeks through the real splitters and decoders on seek.mpg and seek.mp4,
// whose frame n has luma 16 + 2n: a seek to 1.0 s while running shows frame
// 25 first, stamped from 0; a step in frame format moves exactly one frame.
#include "tests/platform/dshow/ff/video/VideoBench.h"
#include "tests/common/WaitFor.h"

namespace qmdshow_test {
namespace {

struct SeekRow {
  const char* file;
  CLSID splitter;
  CLSID decoder;
};
void PrintTo(const SeekRow& row, std::ostream* os) { *os << row.file; }
const SeekRow kSeekRows[] = {
    {"seek.mpg", CLSID_NorvaneMpegDemux, CLSID_MpegVideoDecoder},
    {"seek.mp4", CLSID_GenericSource, CLSID_H264Decoder},
};

class VideoSeeks : public DShowTest, public ::testing::WithParamInterface<SeekRow> {};

// The first sample of the given kind after the last NewSegment.
std::optional<Event> FirstAfterLastSegment(const std::vector<Event>& events, Ev kind) {
  size_t from = 0;
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == Ev::NewSegment) from = i;
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].kind == kind) return events[i];
  return std::nullopt;
}

TEST_P(VideoSeeks, SeekWhileRunningShowsFrame25First) {
  const SeekRow& row = GetParam();
  VideoBench bench;
  ASSERT_EQ(bench.Build(row.file, row.splitter, row.decoder, VideoBench::LumaRenderer()), S_OK);
  bench.capture->SetRenderDelay(10);  // the file lasts longer than the seek takes
  ASSERT_EQ(bench.NoClock(), S_OK);
  ASSERT_EQ(bench.Run(), S_OK);
  ASSERT_TRUE(bench.capture->WaitFor(Ev::Render, 3));
  ComPtr<IMediaSeeking> seeking = bench.graph.As<IMediaSeeking>(IID_IMediaSeeking);
  LONGLONG start = 10000000;
  const size_t segments = bench.capture->Count(Ev::NewSegment);
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(bench.WaitComplete(20000));
  EXPECT_GT(bench.capture->Count(Ev::NewSegment), segments);
  std::optional<Event> first = FirstAfterLastSegment(bench.capture->Events(), Ev::Render);
  ASSERT_TRUE(first);
  EXPECT_GE(first->start, 0);
  EXPECT_LT(first->start, 400000);
  EXPECT_NEAR(first->probe, 66.0, 3.0) << "frame 25";
  // The frames after it follow one another to the end: 75 of them.
  std::vector<Event> events = bench.capture->Events();
  size_t from = 0;
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == Ev::NewSegment) from = i;
  size_t after = 0;
  for (size_t i = from; i < events.size(); ++i) after += events[i].kind == Ev::Render;
  EXPECT_NEAR(static_cast<double>(after), 75.0, 1.0);
}

TEST_P(VideoSeeks, StepOneFrameInFrameFormat) {
  const SeekRow& row = GetParam();
  VideoBench bench;
  ASSERT_EQ(bench.Build(row.file, row.splitter, row.decoder, VideoBench::LumaRenderer()), S_OK);
  ASSERT_TRUE(SUCCEEDED(bench.Pause()));  // with the graph's clock: paused, the position stays
  ComPtr<IMediaControl> control = bench.graph.As<IMediaControl>(IID_IMediaControl);
  OAFilterState state = 0;
  ASSERT_EQ(control->GetState(5000, &state), S_OK);
  ComPtr<IMediaSeeking> seeking = bench.graph.As<IMediaSeeking>(IID_IMediaSeeking);
  ASSERT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);

  auto seekTo = [&](LONGLONG frame) -> double {
    const size_t segments = bench.capture->Count(Ev::NewSegment);
    EXPECT_EQ(seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_TRUE(qmtest::WaitFor([&] { return bench.capture->Count(Ev::NewSegment) > segments; }, 5000));
    OAFilterState s = 0;
    EXPECT_EQ(control->GetState(5000, &s), S_OK);
    std::optional<Event> preroll = FirstAfterLastSegment(bench.capture->Events(), Ev::FirstSample);
    EXPECT_TRUE(preroll);
    return preroll ? preroll->probe : -1;
  };
  const double at25 = seekTo(25);
  EXPECT_NEAR(at25, 66.0, 3.0);
  // StepOneFrame: current + 1, absolute, the stop untouched.
  LONGLONG current = 0, stop = 0;
  ASSERT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 25);
  const double at26 = seekTo(current + 1);
  EXPECT_NEAR(at26 - at25, 2.0, 1.0) << "one frame further";
  EXPECT_NEAR(at26, 68.0, 3.0);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Files, VideoSeeks, ::testing::ValuesIn(kSeekRows));

}  // namespace
}  // namespace qmdshow_test
