// The splitters streaming: every fixture plays to end of stream on every pin
// with ffprobe's duration; the CDXA .dat gives the packets of its .mpg; and the
// threads: a pin stuck downstream does not starve another, Stop with
// deliveries blocked downstream returns and joins every thread.
#include <dirent.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "tests/platform/dshow/ff/splitter/SplitterBench.h"
#include "tests/common/ThreadCount.h"

namespace qmdshow_test {
namespace {

using qmtest::SettledThreadCount;
using qmtest::ThreadCount;

// The duration ffprobe gives the file, in 100 ns; -1 when it gives none.
REFERENCE_TIME ProbeDuration(const std::string& file) {
  std::string command = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + Media(file) + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return -1;
  char line[128] = {};
  if (!std::fgets(line, sizeof line, pipe.get())) return -1;
  char* end = nullptr;
  double seconds = std::strtod(line, &end);
  if (end == line) return -1;
  return static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
}


struct StreamRow {
  const char* file;
  CLSID clsid;
};
void PrintTo(const StreamRow& row, std::ostream* os) { *os << row.file; }

const StreamRow kStreamRows[] = {
    {"ps2.mpg", CLSID_NorvaneMpegDemux},      {"ps1.mpg", CLSID_NorvaneMpegDemux},
    {"vcd.dat", CLSID_NorvaneMpegDemux},      {"p422.mpg", CLSID_NorvaneMpegDemux},
    {"seek.mpg", CLSID_NorvaneMpegDemux},     {"es.mpv", CLSID_NorvaneMpegDemux},
    {"clip.m2v", CLSID_NorvaneMpegDemux},     {"dvd.vob", CLSID_ElecardMpegDemux},
    {"lpcm.vob", CLSID_ElecardMpegDemux},     {"dvd.vob", CLSID_MpegSplitter},
    {"ts_mp2.ts", CLSID_ElecardMpegDemux},    {"ts_ac3.ts", CLSID_ElecardMpegDemux},
    {"es.mpa", CLSID_MainConceptParser},      {"clip.mp3", CLSID_Mpeg1StreamSplitter},
    {"clip.mpa", CLSID_Mpeg1StreamSplitter},  {"s16.wav", CLSID_WaveParser},
    {"adpcm.wav", CLSID_WaveParser},          {"xvid_mp2.avi", CLSID_AviSpliter},
    {"mjpeg_mp3.avi", CLSID_AviSpliter},      {"dv.avi", CLSID_AviSpliter},
    {"raw_pcm24.avi", CLSID_AviSpliter},      {"clip.flv", CLSID_FlvSplitter},
    {"h264.flv", CLSID_FlvSplitter},          {"clip.mxf", CLSID_MxfDemuxer},
    {"tracks2.mxf", CLSID_MxfDemuxer},
    {"clip.rm", CLSID_RealMediaSplitter},     {"clip.rm", CLSID_RealMediaSource},
    {"clip.wmv", CLSID_AsfReader},            {"mp4s.asf", CLSID_AsfReader},
    {"clip.wma", CLSID_AsfReader},            {"h264_aac.mp4", CLSID_GenericSourceSplitter},
    {"seek.mp4", CLSID_GenericSourceSplitter}, {"mpeg4_ac3.mkv", CLSID_GenericSourceSplitter},
    {"h264_vorbis.mkv", CLSID_GenericSourceSplitter}, {"hd.ts", CLSID_GenericSourceSplitter},
    {"clip.m2ts", CLSID_GenericSourceSplitter},
};

class SplitterPlayTest : public DShowTest, public ::testing::WithParamInterface<StreamRow> {};

TEST_P(SplitterPlayTest, EveryConnectedPinGetsANewSegmentItsSamplesAndEndOfStream) {
  const StreamRow& row = GetParam();
  SplitterBench bench;
  ASSERT_EQ(bench.Open(row.file, row.clsid), S_OK);
  ASSERT_FALSE(bench.outputs.empty());

  // The duration, within 40 ms of ffprobe's, through every pin; none where
  // ffprobe has none (an MPEG-2 elementary stream).
  REFERENCE_TIME probed = ProbeDuration(row.file);
  for (size_t i = 0; i < bench.outputs.size(); ++i) {
    LONGLONG duration = 0;
    if (probed < 0) {
      EXPECT_TRUE(FAILED(bench.PinSeeking(i)->GetDuration(&duration))) << "pin " << i;
      continue;
    }
    ASSERT_EQ(bench.PinSeeking(i)->GetDuration(&duration), S_OK);
    EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(probed), 400000.0) << "pin " << i;
  }

  ASSERT_EQ(bench.ConnectRenderers(), S_OK);
  ASSERT_EQ(bench.NoClock(), S_OK);
  ASSERT_TRUE(SUCCEEDED(bench.Run()));
  ASSERT_TRUE(bench.WaitComplete());
  for (RecordingRenderer* r : bench.renderers) {
    std::vector<Event> events = r->Events();
    auto first = std::find_if(events.begin(), events.end(), [](const Event& e) {
      return e.kind == Ev::NewSegment || e.kind == Ev::FirstSample || e.kind == Ev::Render || e.kind == Ev::EndOfStream;
    });
    ASSERT_NE(first, events.end());
    EXPECT_EQ(first->kind, Ev::NewSegment);
    EXPECT_EQ(first->start, 0);
    EXPECT_EQ(first->rate, 1.0);
    std::vector<Event> samples = r->Events(Ev::Render);
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(samples.front().discontinuity);
    EXPECT_EQ(r->Count(Ev::EndOfStream), 1u);
    EXPECT_EQ(events.back().kind, Ev::EndOfStream);
    // Stamps relative to the start, within the file (at most 4 s long; the
    // durations of elementary streams are estimates).
    for (const Event& s : samples) {
      if (s.timeResult == VFW_E_SAMPLE_TIME_NOT_SET) continue;
      EXPECT_GE(s.start, -10000000);
      EXPECT_LE(s.start, std::max<REFERENCE_TIME>(probed, 40000000) + 10000000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SplitterPlayTest, ::testing::ValuesIn(kStreamRows));

class SplitterStreamTest : public DShowTest {
 protected:
  // The samples each renderer rendered: stamp, length, first byte, key frame.
  static std::vector<std::vector<std::tuple<REFERENCE_TIME, LONG, int, bool>>> Packets(SplitterBench& bench) {
    std::vector<std::vector<std::tuple<REFERENCE_TIME, LONG, int, bool>>> all;
    for (RecordingRenderer* r : bench.renderers) {
      std::vector<std::tuple<REFERENCE_TIME, LONG, int, bool>> pin;
      for (const Event& e : r->Events(Ev::Render)) pin.emplace_back(e.start, e.length, e.firstByte, e.syncPoint);
      all.push_back(std::move(pin));
    }
    return all;
  }
};

TEST_F(SplitterStreamTest, TheVideoCdFileGivesThePacketsOfItsProgramStream) {
  auto play = [](const char* file) {
    SplitterBench bench;
    EXPECT_EQ(bench.Open(file, CLSID_NorvaneMpegDemux), S_OK);
    EXPECT_EQ(bench.ConnectRenderers(), S_OK);
    bench.NoClock();
    bench.Run();
    EXPECT_TRUE(bench.WaitComplete());
    bench.Stop();
    return Packets(bench);
  };
  auto dat = play("vcd.dat");
  auto mpg = play("vcd.mpg");
  ASSERT_EQ(dat.size(), 2u);
  ASSERT_EQ(mpg.size(), 2u);
  EXPECT_GT(dat[0].size(), 40u);
  EXPECT_GT(dat[1].size(), 40u);
  EXPECT_EQ(dat, mpg);
}

TEST_F(SplitterStreamTest, OnePinStuckDownstreamDoesNotStarveAnother) {
  // seek.mpg lasts 4 s: the stuck video pin's queue passes its 3-s limit while
  // the audio pin still needs packets.
  SplitterBench bench;
  ASSERT_EQ(bench.Open("seek.mpg", CLSID_NorvaneMpegDemux), S_OK);
  ASSERT_EQ(bench.ConnectRenderers(), S_OK);
  ASSERT_EQ(bench.NoClock(), S_OK);
  RecordingRenderer* video = bench.renderers[0];
  RecordingRenderer* audio = bench.renderers[1];
  video->BlockRender(true);
  ASSERT_TRUE(SUCCEEDED(bench.Run()));
  ASSERT_TRUE(video->WaitRenderBlocked());
  EXPECT_TRUE(audio->WaitFor(Ev::EndOfStream, 1, 10000)) << "the audio pin starved behind the stuck video pin";
  EXPECT_GT(audio->Count(Ev::Render), 150u);  // 4 s of 24-ms frames
  EXPECT_LE(video->Count(Ev::Render), 1u);
  video->BlockRender(false);
  EXPECT_TRUE(bench.WaitComplete());
  EXPECT_EQ(video->Count(Ev::Render), 100u);  // 4 s at 25 fps
}

TEST_F(SplitterStreamTest, StopWithDeliveriesBlockedDownstreamReturnsAndJoinsEveryThread) {
  for (const StreamRow& row : {StreamRow{"seek.mpg", CLSID_NorvaneMpegDemux}, StreamRow{"seek.mp4", CLSID_GenericSourceSplitter}}) {
    SCOPED_TRACE(row.file);
    SplitterBench bench;
    ASSERT_EQ(bench.Open(row.file, row.clsid), S_OK);
    ASSERT_EQ(bench.ConnectRenderers(), S_OK);
    ASSERT_EQ(bench.NoClock(), S_OK);
    // A first start and stop, so that threads a runtime makes once (a
    // sanitizer's helper thread) are there before counting.
    ASSERT_TRUE(SUCCEEDED(bench.Pause()));
    for (RecordingRenderer* r : bench.renderers) ASSERT_TRUE(r->WaitFor(Ev::FirstSample, 1));
    ASSERT_EQ(bench.Stop(), S_OK);
    int before = qmtest::QuietThreadCount();
    for (int cycle = 0; cycle < 3; ++cycle) {
      // Paused: each renderer holds its first sample in Receive, the queues fill
      // behind it and the reader waits.
      std::vector<size_t> firsts;
      for (RecordingRenderer* r : bench.renderers) firsts.push_back(r->Count(Ev::FirstSample));
      ASSERT_TRUE(SUCCEEDED(bench.Pause()));
      for (size_t i = 0; i < bench.renderers.size(); ++i)
        ASSERT_TRUE(bench.renderers[i]->WaitFor(Ev::FirstSample, firsts[i] + 1));
      EXPECT_GT(ThreadCount(), before);
      ASSERT_EQ(bench.Stop(), S_OK);
      EXPECT_EQ(SettledThreadCount(before), before);
      // Running, with the video renderer waiting in the middle of the stream.
      bench.renderers[0]->BlockRender(true);
      ASSERT_TRUE(SUCCEEDED(bench.Run()));
      ASSERT_TRUE(bench.renderers[0]->WaitRenderBlocked());
      bench.renderers[0]->BlockRender(false);
      ASSERT_EQ(bench.Stop(), S_OK);
      EXPECT_EQ(SettledThreadCount(before), before);
    }
  }
}

}  // namespace
}  // namespace qmdshow_test
