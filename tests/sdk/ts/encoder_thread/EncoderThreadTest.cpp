// The FFmpeg encoder's thread over a fake codec layer: the frame intake
// (YUY2 into planar pictures, audio queue frames into codec frames), the
// alignment of the first frames by their stamps, the wait for room in the
// ring, the drift check, the packet writing and the thread's start and stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Sinks.h"
#include "platform/win/Windows.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/KvQueue.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/encoder_thread/FakeCodecs.h"
#include "tests/common/DebugOutputCapture.h"

namespace {

using qmtest::FakeCodecs;
using qmtest::WaitFor;

constexpr int64_t kFrame = 400000;  // 40 ms in 100-ns units
constexpr int kVideoBytes = 720 * 576 * 2;
constexpr int kAudioBytes = 1920 * 4;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using DebugOutput = qmtest::DebugOutputCapture;

// The engine's side: ready and free queues of video and audio frames whose
// buffers the fixture owns. Video frame i carries i in its first luma byte;
// the 16-bit samples of audio frame j are j * 3840 + their index.
class EncoderThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[64];
    std::snprintf(name, sizeof name, "encoderthread_%d", static_cast<int>(getpid()));
    log_.SetFileName(CString(name));
    logPath_ = log_.GetFileName().ToUtf8();
    for (auto* q : {&videoReady_, &videoFree_, &audioReady_, &audioFree_}) ASSERT_EQ(q->SetCapacity(64), 1);
    encoder_ = std::make_unique<CFFmpegEncoderPro>(&log_);
    encoder_->SetVideoQueues(&videoReady_, &videoFree_);
    encoder_->SetAudioQueues(&audioReady_, &audioFree_);
  }
  void TearDown() override {
    FakeCodecs::Uninstall(*encoder_);
    encoder_.reset();
    std::remove(logPath_.c_str());
  }

  void PushVideo(int id, int64_t stamp, const std::vector<uint8_t>* content = nullptr) {
    videoBuffers_.push_back(content ? *content : std::vector<uint8_t>(kVideoBytes, 0x80));
    std::vector<uint8_t>& b = videoBuffers_.back();
    if (!content) b[0] = static_cast<uint8_t>(id);
    MediaFrame f{};
    f.pBuffer = b.data();
    f.ulLength = static_cast<uint32_t>(b.size());
    f.rtTimeStamp = stamp;
    ASSERT_EQ(videoReady_.Push(f), 1);
  }
  void PushAudio(int id, int64_t stamp) {
    audioBuffers_.emplace_back(kAudioBytes / 2);
    std::vector<int16_t>& b = audioBuffers_.back();
    for (int i = 0; i < kAudioBytes / 2; ++i) b[i] = static_cast<int16_t>(id * 3840 + i);
    MediaFrame f{};
    f.pBuffer = reinterpret_cast<unsigned char*>(b.data());
    f.ulLength = kAudioBytes;
    f.rtTimeStamp = stamp;
    ASSERT_EQ(audioReady_.Push(f), 1);
  }
  // Ids of the frames the codecs were sent, in order.
  std::vector<int> SentIds(bool video) {
    std::vector<int> ids;
    for (const qmtest::SentFrame& f : codecs_.Sent())
      if (f.video == video && !f.flush) ids.push_back(video ? f.id : f.id / 3840);
    return ids;
  }
  std::string Log() {
    std::ifstream in(logPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  CLogFile log_;
  std::string logPath_;
  CKvQueue<MediaFrame> videoReady_, videoFree_, audioReady_, audioFree_;
  std::deque<std::vector<uint8_t>> videoBuffers_;
  std::deque<std::vector<int16_t>> audioBuffers_;
  FakeCodecs codecs_;
  std::unique_ptr<CFFmpegEncoderPro> encoder_;
};

// ---- frame intake ----

struct PictureCase {
  int layout;  // 0: planar 4:2:0 through the 4:2:2 picture, 4: planar 4:2:2
  int width;
  int height;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << "layout " << c.layout << " " << c.width << "x" << c.height; }

class FillVideoPictureTest : public EncoderThreadTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(FillVideoPictureTest, SplitsYuy2IntoPlanesThatFollowTheLineSizes) {
  const PictureCase c = GetParam();
  std::vector<uint8_t> source(kVideoBytes);
  uint32_t seed = 12345;
  for (uint8_t& b : source) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
  PushVideo(0, 7 * kFrame, &source);
  codecs_.Install(*encoder_, 1);

  int64_t stamp = -1;
  // Layout 4 fills a 4:2:2 picture itself; layout 0 a 4:2:0 one through the 4:2:2 picture.
  AVFrame* picture = c.layout == 4 ? &codecs_.picture422_ : &codecs_.picture_;
  AVFrame* planar422 = &codecs_.picture422_;
  ASSERT_EQ(encoder_->FillVideoPicture(picture, planar422, c.layout, 0, c.width, c.height, &stamp), 1);
  EXPECT_EQ(stamp, 7 * kFrame);
  EXPECT_EQ(videoReady_.GetCount(), 0);
  EXPECT_EQ(videoFree_.GetCount(), 1);

  auto src = [&](int y, int x) { return source[2 * (static_cast<size_t>(y) * c.width + x)]; };
  auto srcChroma = [&](int y, int x) { return source[2 * (static_cast<size_t>(y) * c.width + x) + 1]; };
  AVFrame* chroma422 = c.layout == 0 ? planar422 : picture;
  int luma = 0, cb = 0, cr = 0, c420 = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      luma += picture->data[0][y * picture->linesize[0] + x] != src(y, x);
      const uint8_t got = chroma422->data[1 + (x & 1)][y * chroma422->linesize[1] + x / 2];
      (x & 1 ? cr : cb) += got != srcChroma(y, x);
    }
    // Bytes beyond the row inside the line size are not written.
    EXPECT_EQ(picture->data[0][y * picture->linesize[0] + c.width], 0xEE) << y;
  }
  if (c.layout == 0) {
    for (int i = 0; i < c.height / 2; ++i)
      for (int x = 0; x < c.width; ++x) {
        const int expected = (srcChroma(2 * i, x) + srcChroma(2 * i + 1, x)) >> 1;
        c420 += picture->data[1 + (x & 1)][i * picture->linesize[1] + x / 2] != expected;
      }
  }
  EXPECT_EQ(luma, 0);
  EXPECT_EQ(cb, 0);
  EXPECT_EQ(cr, 0);
  EXPECT_EQ(c420, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FillVideoPictureTest,
                         ::testing::Values(PictureCase{0, 720, 576}, PictureCase{4, 720, 576},
                                           PictureCase{0, 352, 288}, PictureCase{4, 64, 6}));

TEST_F(EncoderThreadTest, ThreeAudioQueueFramesMakeFiveCodecFrames) {
  for (int j = 0; j < 3; ++j) PushAudio(j, (10 + j) * kFrame);
  codecs_.Install(*encoder_, 2, false, true);
  std::vector<int16_t> samples(5 * 1152 * 2);
  // Per codec frame: the stamp it reports and how many queue frames are used up after it.
  const struct {
    int64_t stamp;
    int freed;
  } expected[5] = {{10 * kFrame, 0}, {11 * kFrame, 1}, {11 * kFrame, 1}, {12 * kFrame, 2}, {12 * kFrame, 3}};
  for (int k = 0; k < 5; ++k) {
    int64_t stamp = -1;
    ASSERT_EQ(encoder_->FillAudioFrame(samples.data() + k * 1152 * 2, &stamp), 1) << k;
    EXPECT_EQ(stamp, expected[k].stamp) << k;
    EXPECT_EQ(audioFree_.GetCount(), expected[k].freed) << k;
  }
  // Together the five codec frames hold the three queue frames' samples in order.
  int wrong = 0;
  for (int i = 0; i < 5 * 1152 * 2; ++i) wrong += samples[i] != i;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(encoder_->m_nAudioSamplesLeft, 0);
}

TEST_F(EncoderThreadTest, ThreadEncodesExactlyFiveAudioFramesFromThreeAndStopsCleanly) {
  DebugOutput debug;
  for (int j = 0; j < 3; ++j) PushAudio(j, j * kFrame);
  codecs_.Install(*encoder_, 2, false, true);
  ASSERT_EQ(encoder_->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return audioFree_.GetCount() == 3 && codecs_.SentCount(false) == 5; }));
  // The thread now waits for a sixth frame; the stop interrupts it and nothing more is encoded.
  ASSERT_EQ(encoder_->Stop(), 1);
  EXPECT_EQ(encoder_->Stop(), 0);
  EXPECT_EQ(encoder_->m_hEncoderThread, nullptr);
  const std::vector<qmtest::SentFrame> sent = codecs_.Sent();
  ASSERT_EQ(sent.size(), 5u);
  const std::vector<qmtest::WrittenPacket> written = codecs_.Written();
  ASSERT_EQ(written.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(sent[k].pts, k * 1152);  // samples sent before it
    EXPECT_EQ(written[k].streamIndex, 1);
    EXPECT_EQ(written[k].pts, k * 2160);  // rescaled to the stream's 90 kHz
  }
  EXPECT_EQ(Count(debug.Text(), "pts loss"), 0u);
}

// ---- alignment of the first frames (transport-stream mode) ----

struct AlignCase {
  const char* name;
  int64_t audioOffset;  // first audio stamp minus first video stamp
  int videoDrops;
  int audioDrops;
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class AlignmentTest : public EncoderThreadTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(AlignmentTest, DropsFromTheEarlierStreamUntilTheStampsMeet) {
  const AlignCase c = GetParam();
  const int64_t base = 50 * kFrame;
  for (int i = 0; i < 8; ++i) PushVideo(i, base + i * kFrame);
  for (int j = 0; j < 8; ++j) PushAudio(j, base + c.audioOffset + j * kFrame);
  codecs_.Install(*encoder_, 1);
  ASSERT_EQ(encoder_->Start(), 1);
  // Encoding starts with the first frames after the dropped ones.
  ASSERT_TRUE(WaitFor([&] { return codecs_.SentCount(true) >= 4 && codecs_.SentCount(false) >= 4; }));
  ASSERT_EQ(encoder_->Stop(), 1);
  EXPECT_EQ(SentIds(true).front(), c.videoDrops);
  EXPECT_EQ(SentIds(false).front(), c.audioDrops);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Aligning Video Drop Frame!!!"), static_cast<size_t>(c.videoDrops));
  EXPECT_EQ(Count(log, "Aligning Audio Drop Frame!!!"), static_cast<size_t>(c.audioDrops));
  // What is left of the offset is no drift.
  EXPECT_EQ(Count(log, "VideoStamp"), 0u);
  // Declared on the fifth pass that found the stamps equal.
  EXPECT_EQ(encoder_->m_thread.bAligned, 1);
  EXPECT_EQ(encoder_->m_thread.nMatchCount, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, AlignmentTest,
    ::testing::Values(AlignCase{"Equal", 0, 0, 0}, AlignCase{"AudioLater80ms", 2 * kFrame, 2, 0},
                      AlignCase{"AudioEarlier80ms", -2 * kFrame, 0, 2},
                      // Offsets that are no whole number of frames still line up.
                      AlignCase{"AudioLater90ms", 900000, 2, 0}, AlignCase{"AudioLaterHalfFrame", 200000, 0, 0},
                      AlignCase{"AudioLater25ms", 250000, 1, 0}, AlignCase{"AudioEarlier130ms", -1300000, 0, 3}),
    [](const ::testing::TestParamInfo<AlignCase>& info) { return std::string(info.param.name); });

TEST_F(EncoderThreadTest, AudioRunningAheadIsLoggedInFramesAndLinedUpAgain) {
  // Audio frame 2 arrives 120 ms ahead of the video frame then last encoded (frame 1).
  for (int i = 0; i < 10; ++i) PushVideo(i, i * kFrame);
  const int64_t audioStamps[] = {0, kFrame, 4 * kFrame, 5 * kFrame, 6 * kFrame, 7 * kFrame, 8 * kFrame};
  for (int j = 0; j < 7; ++j) PushAudio(j, audioStamps[j]);
  codecs_.Install(*encoder_, 1);
  ASSERT_EQ(encoder_->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return codecs_.SentCount(true) >= 4; }));
  ASSERT_EQ(encoder_->Stop(), 1);
  const std::string log = Log();
  EXPECT_EQ(Count(log, " Audiostamp > VideoStamp  3 "), 1u);
  EXPECT_EQ(Count(log, "VideoStamp"), 1u);
  // The new alignment drops video frames 2 and 3 and goes on with frame 4.
  EXPECT_EQ(Count(log, "Aligning Video Drop Frame!!!"), 2u);
  const std::vector<int> video = SentIds(true);
  EXPECT_EQ((std::vector<int>(video.begin(), video.begin() + 4)), (std::vector<int>{0, 1, 4, 5}));
  // Audio is not lost by the new alignment: all samples before the stop went out in order.
  const std::vector<int> audio = SentIds(false);
  for (size_t k = 1; k < audio.size(); ++k) EXPECT_LE(audio[k - 1], audio[k]);
}

// ---- the wait for room in the ring ----

TEST_F(EncoderThreadTest, AFullRingDelaysTheFirstFrameUntilTheReaderTakesPackets) {
  DebugOutput debug;
  ASSERT_EQ(encoder_->LoadLibraries(L"avformat.dll", L"avcodec.dll", L"avutil.dll"), 1);
  for (int i = 0; i < 4; ++i) PushVideo(i, i * kFrame);
  for (int j = 0; j < 4; ++j) PushAudio(j, j * kFrame);
  codecs_.Install(*encoder_, 1);
  uint8_t* ring = encoder_->m_pTsRing;
  encoder_->m_pTsWritePosition = ring + 103181 * 188;
  ASSERT_EQ(encoder_->GetReadablePacketCount(), 103181);
  ASSERT_EQ(encoder_->Start(), 1);
  ASSERT_TRUE(WaitFor([&] {
    return Count(debug.Text(), "\n FFmpegEncoderPro,EncoderHandler wait TsFillBuffer 103181") >= 3;
  }));
  EXPECT_TRUE(codecs_.Sent().empty());
  EXPECT_EQ(encoder_->m_bPrimed, 0);
  // The reader takes two packets: 103,179 readable is room enough.
  ASSERT_EQ(encoder_->SetTsReadPointer(ring + 2 * 188), 1);
  ASSERT_TRUE(WaitFor([&] { return codecs_.SentCount(true) >= 1; }));
  EXPECT_EQ(encoder_->m_bPrimed, 1);
  ASSERT_EQ(encoder_->Stop(), 1);
  EXPECT_EQ(encoder_->m_bPrimed, 0);
  encoder_->m_pTsWritePosition = encoder_->m_pTsReadPosition = ring;
}

// ---- packet writing ----

TEST_F(EncoderThreadTest, InterleavesByPresentationTimeAndRescalesToTheStream) {
  DebugOutput debug;
  for (int i = 0; i < 6; ++i) PushVideo(i, i * kFrame);
  for (int j = 0; j < 6; ++j) PushAudio(j, j * kFrame);
  codecs_.Install(*encoder_, 1);
  ASSERT_EQ(encoder_->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return codecs_.SentCount(true) >= 5; }));
  ASSERT_EQ(encoder_->Stop(), 1);
  // Audio goes first while its time is not ahead of the video's.
  const std::vector<qmtest::SentFrame> sent = codecs_.Sent();
  int64_t videoFrames = 0, audioSamples = 0;
  for (const qmtest::SentFrame& f : sent) {
    if (f.video) {
      EXPECT_LT(videoFrames * 48000, audioSamples * 25) << "video sent while audio was behind";
      EXPECT_EQ(f.pts, videoFrames++);
    } else {
      EXPECT_GE(videoFrames * 48000, audioSamples * 25) << "audio sent while video was behind";
      EXPECT_EQ(f.pts, audioSamples);
      audioSamples += 1152;
    }
  }
  int64_t nextVideo = 0;
  for (const qmtest::WrittenPacket& p : codecs_.Written())
    if (p.streamIndex == 0) {
      EXPECT_EQ(p.pts, 3600 * nextVideo++);
    }
  EXPECT_EQ(Count(debug.Text(), "pts loss"), 0u);
  EXPECT_NEAR(encoder_->m_dEncodedVideoTime, (videoFrames - 1) / 25.0, 0.041);
}

TEST_F(EncoderThreadTest, AFailedVideoWriteStopsTheEncodingUntilTheNextOpen) {
  for (int i = 0; i < 12; ++i) PushVideo(i, i * kFrame);
  for (int j = 0; j < 12; ++j) PushAudio(j, j * kFrame);
  codecs_.Install(*encoder_, 1);
  codecs_.FailVideoWritesFrom(2);
  ASSERT_EQ(encoder_->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "Error while writing video frame") == 1; }));
  const size_t sentAtFailure = codecs_.Sent().size();
  // The thread stays responsive but sends nothing more.
  ASSERT_TRUE(WaitFor([&] { return encoder_->m_bVideoWriteFailed == 1; }));
  EXPECT_EQ(codecs_.SentCount(true), 3);
  ASSERT_EQ(encoder_->Stop(), 1);
  EXPECT_EQ(codecs_.Sent().size(), sentAtFailure);
  EXPECT_GT(videoReady_.GetCount(), 0);
  // The close drains the audio codec only: the video stream cannot go on.
  encoder_->DrainEncoders();
  const std::vector<qmtest::SentFrame> sent = codecs_.Sent();
  ASSERT_EQ(sent.size(), sentAtFailure + 1);
  EXPECT_TRUE(sent.back().flush && !sent.back().video);
  // A new open starts afresh.
  encoder_->ResetEncoderThreadState();
  EXPECT_EQ(encoder_->m_bVideoWriteFailed, 0);
}

TEST_F(EncoderThreadTest, DrainingGivesUpWhatTheCodecsHold) {
  codecs_.Install(*encoder_, 1);
  ASSERT_EQ(encoder_->DrainEncoders(), 1);
  const std::vector<qmtest::SentFrame> sent = codecs_.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].flush && sent[0].video);
  EXPECT_TRUE(sent[1].flush && !sent[1].video);
  const std::vector<qmtest::WrittenPacket> written = codecs_.Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].streamIndex, 0);
  EXPECT_EQ(written[1].streamIndex, 1);
}

// ---- start and stop ----

TEST_F(EncoderThreadTest, StartNeedsAnOpenOutputAndStopEndsTheThreadWhileItWaits) {
  EXPECT_EQ(encoder_->Start(), 0);  // nothing open
  EXPECT_EQ(encoder_->m_bStop, 1);
  EXPECT_NE(Log().find("CFFmpegEncoderPro::Start  no output is open"), std::string::npos);
  EXPECT_EQ(encoder_->Stop(), 0);

  codecs_.Install(*encoder_, 1);
  // Empty queues: the thread waits for its first frames, and the stop ends it.
  // (A first run also lets a sanitizer start its own helper thread before
  // the threads are counted.)
  ASSERT_EQ(encoder_->Start(), 1);
  ASSERT_EQ(encoder_->Stop(), 1);
  EXPECT_EQ(encoder_->m_hEncoderThread, nullptr);
  const int before = qmtest::QuietThreadCount();
  ASSERT_EQ(encoder_->Start(), 1);
  ASSERT_EQ(encoder_->Start(), 1);  // a second start keeps the one thread
  EXPECT_EQ(qmtest::ThreadCount(), before + 1);
  ASSERT_EQ(encoder_->Stop(), 1);
  EXPECT_EQ(qmtest::SettledThreadCount(before), before);
  EXPECT_TRUE(codecs_.Sent().empty());
}

}  // namespace
