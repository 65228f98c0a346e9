// The encoder thread against Debian's FFmpeg: YUY2 colour bars and a sine
// go through the queues as the engine's write-card threads hand them over,
// and the ring's stream, written to a file, is checked with ffprobe and
// ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/Sinks.h"
#include "sdk/engine/KvQueue.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/WaitFor.h"
#include "tests/common/DebugOutputCapture.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFrames = 100;  // 4 s
constexpr int kBuffers = 6;

// Eight bars, each 90 pixels wide, as YUY2 (Y0 Cb Y1 Cr).
std::vector<uint8_t> ColourBars() {
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 2);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; x += 2) {
      const uint8_t* bar = kBars[x / 90];
      uint8_t* p = &picture[(static_cast<size_t>(y) * kWidth + x) * 2];
      p[0] = bar[0];
      p[1] = bar[1];
      p[2] = bar[0];
      p[3] = bar[2];
    }
  return picture;
}

// Takes a free record (polling), lets fill() write its buffer and hands it over as ready.
template <class Fill>
bool HandOver(CKvQueue<MediaFrame>& free, CKvQueue<MediaFrame>& ready, int64_t stamp, Fill fill) {
  MediaFrame f;
  if (!qmtest::WaitFor([&] { return free.Get(&f, 0) == 1; })) return false;
  fill(f);
  f.rtTimeStamp = stamp;
  return ready.Push(f) == 1;
}

TEST(EncoderThreadStream, BarsAndSineThroughTheQueuesMakeAStreamFfprobeAccepts) {
  qmtest::DebugOutputCapture debug;
  CFFmpegEncoderPro encoder(nullptr);
  ASSERT_EQ(encoder.LoadLibraries(L"avformat.dll", L"avcodec.dll", L"avutil.dll"), 1);
  CKvQueue<MediaFrame> videoReady, videoFree, audioReady, audioFree;
  for (auto* q : {&videoReady, &videoFree, &audioReady, &audioFree}) ASSERT_EQ(q->SetCapacity(kBuffers), 1);
  const std::vector<uint8_t> bars = ColourBars();
  std::vector<std::vector<uint8_t>> pictures(kBuffers, bars);
  std::vector<std::vector<int16_t>> sound(kBuffers, std::vector<int16_t>(1920 * 2));
  for (int i = 0; i < kBuffers; ++i) {
    MediaFrame v{};
    v.pBuffer = pictures[i].data();
    v.ulLength = static_cast<uint32_t>(pictures[i].size());
    videoFree.Push(v);
    MediaFrame a{};
    a.pBuffer = reinterpret_cast<unsigned char*>(sound[i].data());
    a.ulLength = 1920 * 4;
    audioFree.Push(a);
  }
  ASSERT_EQ(encoder.SetVideoQueues(&videoReady, &videoFree), 1);
  ASSERT_EQ(encoder.SetAudioQueues(&audioReady, &audioFree), 1);
  ASSERT_EQ(encoder.OpenTsOutput(), 1);
  ASSERT_EQ(encoder.Start(), 1);

  // The engine's side: a picture and 40 ms of a 1 kHz sine every 40 ms of stamps.
  std::atomic<int> handed{0};
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      const int64_t stamp = 1000000000LL + i * 400000LL;
      if (!HandOver(videoFree, videoReady, stamp, [](MediaFrame&) {})) return;
      const bool ok = HandOver(audioFree, audioReady, stamp, [&](MediaFrame& f) {
        int16_t* s = reinterpret_cast<int16_t*>(f.pBuffer);
        for (int k = 0; k < 1920; ++k) {
          const double t = (static_cast<double>(i) * 1920 + k) / 48000.0;
          s[2 * k] = s[2 * k + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * t));
        }
      });
      if (!ok) return;
      handed = i + 1;
    }
  });
  // Every picture taken; the last audio frame may stay partly used.
  const bool consumed = qmtest::WaitFor(
      [&] { return handed == kFrames && videoReady.GetCount() == 0 && audioReady.GetCount() <= 1; }, 20000);
  producer.join();
  ASSERT_TRUE(consumed);
  EXPECT_EQ(encoder.Stop(), 1);
  ASSERT_EQ(encoder.CloseTsOutput(), 1);
  // The packets' times advance by one picture and one audio frame each, the drained ones too.
  EXPECT_EQ(debug.Text().find("pts loss"), std::string::npos) << debug.Text();

  const size_t packets = static_cast<size_t>(encoder.GetReadablePacketCount());
  ASSERT_GT(packets, 0u);
  std::vector<uint8_t> ts(packets * 188);
  ASSERT_EQ(static_cast<size_t>(encoder.ReadTsPackets(ts.data(), static_cast<int>(packets), 188)), 0u)
      << "closed: the reader gives nothing";
  // The closed output's stream lies in the ring from its start.
  std::copy(encoder.m_pTsRing, encoder.m_pTsRing + ts.size(), ts.begin());
  for (size_t i = 0; i < packets; ++i) ASSERT_EQ(ts[i * 188], 0x47) << "packet " << i;
  const std::string path =
      std::string(::testing::TempDir()) + "qm34_encthread_" + std::to_string(getpid()) + "_ring.ts";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
  }

  const std::string probe = qmtest::CommandOutput("ffprobe -v error -count_frames -show_streams -show_programs -of flat '" +
                                                  path + "' 2>&1");
  for (const char* expected :
       {"pmt_pid=4096", "service_name=\"测试-1\"", "service_provider=\"NorVane\"", "id=\"0x100\"", "id=\"0x101\"",
        "codec_name=\"mpeg2video\"", "width=720", "height=576", "r_frame_rate=\"25/1\"", "field_order=\"tt\"",
        "sample_aspect_ratio=\"16:15\"", "display_aspect_ratio=\"4:3\"", "codec_name=\"mp2\"", "sample_rate=\"48000\"",
        "channels=2", "bit_rate=\"224000\"",
        // Every picture once; 4 s of sound in 1152-sample frames.
        "nb_read_frames=\"100\"", "nb_read_frames=\"166\""})
    EXPECT_NE(probe.find(expected), std::string::npos) << expected << "\n" << probe;
  EXPECT_EQ(qmtest::CommandOutput("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
  EXPECT_NEAR(ts.size() * 8 / 4.0, 9000000.0, 9000000.0 * 0.01);
  std::remove(path.c_str());
  encoder.Release();
}

}  // namespace
