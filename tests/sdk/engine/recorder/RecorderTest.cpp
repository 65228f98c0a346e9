// The recorder on an owner of the simulated card, with the recording
// stand-ins of the media-file player and the FFmpeg encoder in place of the
// library's. What
// the card shows is read from its playback ring on the manual clock, which
// the test moves one frame at a time; the recorded frames and the saved
// pictures are compared with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/engine/common/EncoderDouble.h"
#include "tests/sdk/engine/common/PlayerDouble.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("recorder");

using qmcard::FrameRing;
constexpr int kCard = 0;
constexpr int W = 720;
constexpr int H = 576;
constexpr size_t kFrameBytes = static_cast<size_t>(W) * H * 2;
constexpr uint64_t kPalTicks = 4000;  // one PAL frame in card ticks of 10 us
constexpr LONGLONG kPeriod = 400000;  // one frame in 100-ns units
constexpr LONGLONG kSecond = 10000000;

// A buffer of the recorder's size for the application's frames, 16-byte aligned.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t n, uint8_t fill = 0)
      : bytes(n), p(static_cast<uint8_t*>(aligned_alloc(16, (n + 15) / 16 * 16)), &free) {
    memset(p.get(), fill, n);
  }
  std::vector<uint8_t> Vector() const { return std::vector<uint8_t>(p.get(), p.get() + bytes); }
  size_t bytes;
  std::unique_ptr<uint8_t, decltype(&free)> p;
};

// A 4:2:2 picture whose lines differ (so that deinterlacing shows) and that
// differs from picture to picture.
std::vector<uint8_t> Picture(int k) {
  std::vector<uint8_t> f(kFrameBytes);
  for (int row = 0; row < H; ++row)
    for (int col = 0; col < W; col += 2) {
      uint8_t* p = &f[(static_cast<size_t>(row) * W + col) * 2];
      const uint8_t y = static_cast<uint8_t>(32 + (row * 5 + k * 17) % 160 + (row % 2) * 40);
      p[0] = y;
      p[1] = static_cast<uint8_t>(96 + (col / 8 + k) % 64);
      p[2] = static_cast<uint8_t>(y + 3);
      p[3] = static_cast<uint8_t>(100 + (row / 8) % 50);
    }
  return f;
}

std::vector<uint8_t> Deinterlaced(const std::vector<uint8_t>& picture) {
  AlignedBuffer src(kFrameBytes), dst(kFrameBytes);
  memcpy(src.p.get(), picture.data(), kFrameBytes);
  EXPECT_EQ(CVideoImageOps().Deinterlace3Line(dst.p.get(), src.p.get(), W * 2, W * 2, W * 2, H), 1);
  return dst.Vector();
}

RecorderSettings Settings(int mode, int kbit, int format = 0, int aspect = 1, int g16 = 0, int g20 = 0, int g24 = 0) {
  return RecorderSettings{mode, kbit, format, aspect, {g16, g20, g24}};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// One owner for the whole program (an open allocates the engine's pools and
// takes its first frames); each test starts from the recorder's state at open.
class RecorderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ticks_ = 1000000;
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    opened_ = true;
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(qmtest::WaitFor([] {
      return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances >= 1 &&
             qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances >= 1;
    }));
    // Neither stream plays: the output is the background picture.
    ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCapturedStreamPlayback(kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_DisableMediaFilePlayback(kCard), 1);
    // The first frames fill the card's ring, during which a frame may pass
    // without a write.
    Step(12, 100);
    // Then until the write threads keep pace with the clock.
    for (int i = 0, inStep = 0; i < 40 && inStep < 4; ++i) inStep = Step(1) ? inStep + 1 : 0;
  }
  static void TearDownTestSuite() {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    opened_ = false;
    engine_ = nullptr;
    qmcard::RemoveAll();
  }
  void SetUp() override {
    ASSERT_TRUE(opened_);
    // The recorder as an open leaves it, the queues full of free frames.
    engine_->CPlayCardMainFunc::RecorderStop(1, 0, 0, nullptr);
    engine_->CPlayCardMainFunc::RecorderStop(2, 0, 0, nullptr);
    engine_->ResetRecorderState();
    engine_->m_bRecorderLibrariesLoaded = 0;
    for (auto queues : {std::make_pair(&engine_->m_qRecorderVideoReady, &engine_->m_qRecorderVideoFree),
                        std::make_pair(&engine_->m_qRecorderAudioReady, &engine_->m_qRecorderAudioFree)}) {
      MediaFrame f;
      while (queues.first->Get(&f, 0)) queues.second->Push(f);
    }
    playerdouble::Reset();
    encoderdouble::Reset();
    char dir[] = "/tmp/qm-recorder-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    collect_ = nullptr;
  }
  void TearDown() override {
    if (!dir_.empty()) {
      EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }

  // Moves the card clock frame by frame; after each frame both write threads
  // have written their next frame (or found nothing to write within the wait).
  // True when every frame was written within the wait.
  static bool Step(int frames, int waitMs = 2000) {
    bool all = true;
    for (int i = 0; i < frames; ++i) {
      const uint64_t video = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
      const uint64_t audio = qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances;
      ticks_ += kPalTicks;
      qmcard::SetManualTime(kCard, ticks_);
      all &= qmtest::WaitFor([&] {
        return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances > video &&
               qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback).advances > audio;
      }, waitMs);
      Collect();
    }
    return all;
  }
  // Steps, keeping the shown frames by frame time; the steps that
  // SetBackground takes meanwhile keep them too.
  void StepAndCollect(int frames, std::map<uint64_t, std::vector<uint8_t>>* shown) {
    collect_ = shown;
    Step(frames);
  }
  static void Collect() {
    if (!collect_) return;
    for (int back = 0; back < qmcard::kShownFramesKept; ++back) {
      qmcard::FrameRecord r;
      if (!qmcard::ShownFrame(kCard, FrameRing::kVideoPlayback, back, &r, nullptr)) break;
      if (collect_->count(r.frameTime)) continue;
      std::vector<uint8_t> d;
      if (qmcard::ShownFrame(kCard, FrameRing::kVideoPlayback, back, &r, &d)) (*collect_)[r.frameTime] = d;
    }
  }

  // The picture the composition starts from when no stream plays.
  void SetBackground(const std::vector<uint8_t>& picture) {
    // The video thread may hold the card lock while it waits for room in the
    // card's ring, so the clock moves on until the lock is had.
    while (!TryEnterCriticalSection(&engine_->m_csCard)) Step(1);
    memcpy(engine_->m_pBackgroundPicture, picture.data(), kFrameBytes);
    LeaveCriticalSection(&engine_->m_csCard);
  }

  // Queues an overlay picture (W x H, 32-bit B, G, R, A) for the video
  // write-to-card thread, which blends it from its next frame on.
  void QueueOverlay(const std::vector<uint32_t>& pixels) {
    MediaFrame frame{};
    ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->m_qOverlayFree.Get(&frame, 0) == 1; }));
    memcpy(frame.pBuffer, pixels.data(), pixels.size() * 4);
    ASSERT_EQ(engine_->m_qOverlayReady.Push(frame), 1);
  }

  // Captured video, captured audio, output video, output audio.
  std::vector<int> Flags() {
    EnterCriticalSection(&engine_->m_csRender);
    std::vector<int> f{engine_->m_bRecordInputVideo, engine_->m_bRecordInputAudio, engine_->m_bRecordOutputVideo,
                       engine_->m_bRecordOutputAudio};
    LeaveCriticalSection(&engine_->m_csRender);
    return f;
  }

  void SetOutputSize(int width, int height) {
    EnterCriticalSection(&engine_->m_csRender);
    engine_->m_OutputSize = FrameSize{width, height};
    LeaveCriticalSection(&engine_->m_csRender);
  }

  int Config(const RecorderSettings& s, uint32_t further = 0) {
    return Norvane_Qm4400ruzplay_RecorderConfig(1, 0, further, &s, kCard);
  }

  // The calls made on the recorder's own encoder (the transport-stream
  // encoder is another object).
  std::vector<encoderdouble::Call> RecorderEncoderCalls() {
    std::vector<encoderdouble::Call> mine;
    for (const auto& c : encoderdouble::TakeCalls())
      if (c.encoder == engine_->m_pRecorderEncoder) mine.push_back(c);
    return mine;
  }
  static std::vector<std::string> Names(const std::vector<encoderdouble::Call>& calls) {
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.operation);
    return names;
  }
  static std::vector<std::string> PlayerNames() {
    std::vector<std::string> names;
    for (const auto& c : playerdouble::TakeCalls()) names.push_back(c.operation);
    return names;
  }

  std::string Log() const {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Takes the recorded video frames that are queued now.
  struct Recorded {
    LONGLONG stamp;
    std::vector<uint8_t> picture;
  };
  void TakeQueued(std::vector<Recorded>* out) {
    while (engine_->m_qRecorderVideoReady.GetCount() > 0) {
      AlignedBuffer buffer(kFrameBytes, 0xEE);
      MediaFrame frame{};
      frame.pBuffer = buffer.p.get();
      ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(&frame, 0, kCard), 1);
      out->push_back(Recorded{frame.rtTimeStamp, buffer.Vector()});
    }
  }

  static bool opened_;
  static std::map<uint64_t, std::vector<uint8_t>>* collect_;
  static uint64_t ticks_;
  static CQm4400ruzplayMainFunc* engine_;
  std::string dir_;
};
bool RecorderTest::opened_ = false;
std::map<uint64_t, std::vector<uint8_t>>* RecorderTest::collect_ = nullptr;
uint64_t RecorderTest::ticks_ = 0;
CQm4400ruzplayMainFunc* RecorderTest::engine_ = nullptr;

// ---- settings ----

TEST_F(RecorderTest, FileModeSettingsAreCheckedAgainstTheOutputSizeAndReachTheEncoder) {
  struct Case {
    int width, height, kbit, format, aspect;
    int result;
    int pixelFormat;
    float aspectWidth, aspectHeight;
  } cases[] = {
      {720, 576, 15000, 0, 1, 1, 0, 4.0f, 3.0f},    // the standard-definition limit
      {720, 576, 15001, 0, 1, 0, 0, 0.0f, 0.0f},                   // one above it
      {720, 576, 1, 0, 1, 1, 0, 4.0f, 3.0f},        // 1,000 bit/s, the lowest rate
      {720, 576, 0, 0, 1, 0, 0, 0.0f, 0.0f},                       // below it
      {720, 576, -5, 0, 1, 0, 0, 0.0f, 0.0f},                      // a negative rate
      {720, 480, 4000, 1, 2, 1, 4, 16.0f, 9.0f},    // word 8 = 1 selects 4; aspect 2 is 16:9
      {720, 576, 4000, 2, 1, 0, 0, 0.0f, 0.0f},                    // word 8 must be 0 or 1
      {720, 576, 4000, 0, 7, 1, 0, 4.0f, 3.0f},     // another aspect code counts as 4:3
      {1920, 1080, 60000, 0, 2, 1, 0, 16.0f, 9.0f}, // the high-definition limit
      {1920, 1080, 60001, 0, 2, 0, 0, 0.0f, 0.0f},
      {1280, 720, 60000, 0, 1, 1, 0, 4.0f, 3.0f},   // 720 lines count as high definition
      {720, 576, 20000, 0, 1, 0, 0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.kbit) +
                 " kbit/s, word 8 " + std::to_string(c.format));
    ASSERT_EQ(Config(Settings(2, 0)), 1);
    SetOutputSize(c.width, c.height);
    EXPECT_EQ(Config(Settings(1, c.kbit, c.format, c.aspect), 77), c.result);
    SetOutputSize(W, H);
    const auto calls = RecorderEncoderCalls();
    if (c.result) {
      ASSERT_EQ(Names(calls), std::vector<std::string>{"SetVideoParameters"});
      EXPECT_EQ(calls[0].video.nBitRate, c.kbit * 1000);
      EXPECT_EQ(calls[0].video.nPixelFormat, c.pixelFormat);
      EXPECT_EQ(calls[0].video.fAspectWidth, c.aspectWidth);
      EXPECT_EQ(calls[0].video.fAspectHeight, c.aspectHeight);
      EXPECT_EQ(engine_->m_nRecorderMode, 1);
    } else {
      EXPECT_TRUE(calls.empty()) << "a refused record reaches nothing";
      EXPECT_EQ(engine_->m_nRecorderMode, 2) << "and changes nothing";
    }
  }
  // An encoder that refuses the parameters refuses the settings.
  encoderdouble::SetResult("SetVideoParameters", 0);
  EXPECT_EQ(Config(Settings(1, 4000)), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderConfig(1, 0, 0, nullptr, kCard), 0);
}

// ---- mode 1: the FFmpeg program-stream file ----

TEST_F(RecorderTest, FileModeOpensConfiguresStartsAndStopsTheRecordersEncoder) {
  const std::wstring file = Wide(dir_ + "/take.mpg");
  ASSERT_EQ(Config(Settings(1, 6000, 1, 2)), 1);
  EXPECT_EQ(Names(RecorderEncoderCalls()), std::vector<std::string>{"SetVideoParameters"});

  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, file.c_str(), kCard), 1);
  auto calls = RecorderEncoderCalls();
  ASSERT_EQ(Names(calls), (std::vector<std::string>{"LoadLibraries", "SetVideoSize", "OpenFile"}));
  EXPECT_EQ(calls[0].name, L"avformat.dll|avcodec.dll|avutil.dll");
  EXPECT_EQ(calls[1].args, (std::vector<LONGLONG>{W, H}));
  EXPECT_EQ(calls[2].name, file);

  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, file.c_str(), kCard), 1);
  EXPECT_EQ(Names(RecorderEncoderCalls()), (std::vector<std::string>{"SetVideoQueues", "SetAudioQueues", "Start"}));
  CFFmpegEncoderPro* encoder = engine_->m_pRecorderEncoder;
  EXPECT_EQ(encoder->m_pVideoReadyQueue, &engine_->m_qRecorderVideoReady);
  EXPECT_EQ(encoder->m_pVideoFreeQueue, &engine_->m_qRecorderVideoFree);
  EXPECT_EQ(encoder->m_pAudioReadyQueue, &engine_->m_qRecorderAudioReady);
  EXPECT_EQ(encoder->m_pAudioFreeQueue, &engine_->m_qRecorderAudioFree);
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 1, 1}));
  // The write threads feed the queues the encoder drains (the stand-in does not).
  Step(3);
  EXPECT_GE(engine_->m_qRecorderVideoReady.GetCount(), 2);
  EXPECT_GE(engine_->m_qRecorderAudioReady.GetCount(), 2);

  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(2, 0, nullptr, kCard), 1);
  EXPECT_EQ(Names(RecorderEncoderCalls()), (std::vector<std::string>{"Stop", "CloseFile"}));
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(engine_->m_qRecorderVideoReady.GetCount(), 0);
  EXPECT_EQ(engine_->m_qRecorderVideoFree.GetCount(), CPlayCardMainFunc::kRecorderFrames);
  EXPECT_EQ(engine_->m_qRecorderAudioFree.GetCount(), CPlayCardMainFunc::kRecorderFrames);

  // The next recording loads the libraries again; the captured stream this time.
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, file.c_str(), kCard), 1);
  EXPECT_EQ(Names(RecorderEncoderCalls()), (std::vector<std::string>{"LoadLibraries", "SetVideoSize", "OpenFile"}));
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(1, 0, nullptr, kCard), 1);
  EXPECT_EQ(Flags(), (std::vector<int>{1, 1, 0, 0}));
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(1, 0, nullptr, kCard), 1);
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 0, 0}));
  // A stop without an open recording has nothing to stop.
  RecorderEncoderCalls();
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStop(1, 0, nullptr, kCard), 0);
  EXPECT_TRUE(RecorderEncoderCalls().empty());
}

TEST_F(RecorderTest, WithoutTheFfmpegLibrariesOrAnEncoderThatStartsNothingIsRecorded) {
  encoderdouble::SetResult("LoadLibraries", 0);
  ASSERT_EQ(Config(Settings(1, 6000)), 1);
  RecorderEncoderCalls();
  const size_t before = Count(Log(), " ffmpeg dll 加载失败！！！");
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, L"/tmp/never.mpg", kCard), 0);
  EXPECT_EQ(Count(Log(), " ffmpeg dll 加载失败！！！"), before + 1);
  EXPECT_EQ(Names(RecorderEncoderCalls()), std::vector<std::string>{"LoadLibraries"}) << "no file is opened";

  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, nullptr, kCard), 0);
  EXPECT_TRUE(RecorderEncoderCalls().empty());
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 0, 0})) << "a refused start records nothing";
  Step(3);
  EXPECT_EQ(engine_->m_qRecorderVideoReady.GetCount(), 0) << "the write threads fill no recorder queue";
  EXPECT_EQ(engine_->m_qRecorderAudioReady.GetCount(), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStop(2, 0, nullptr, kCard), 0);

  // With the libraries, an encoder that does not start records nothing either.
  encoderdouble::SetResult("LoadLibraries", 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, L"/tmp/x.mpg", kCard), 1);
  encoderdouble::SetResult("Start", 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, nullptr, kCard), 0);
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 0, 0}));
}

// ---- mode 3: the player's record graph ----

TEST_F(RecorderTest, RecordGraphModeConfiguresOpensStartsAndStopsTheGraphAndReportsItsStart) {
  ASSERT_EQ(Config(Settings(3, 5000, 0, 1, 11, 22, 33)), 1);
  auto calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "ConfigRecordGraph");
  EXPECT_EQ(calls[0].args, (std::vector<LONGLONG>{5000000, 11, 33, 22, 0})) << "words 16, 24 and 20 in that order";

  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, L"/tmp/graph.mpg", kCard), 1);
  calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "OpenRecordGraph");
  EXPECT_EQ(calls[0].args, (std::vector<LONGLONG>{3, W, H, 0}));
  EXPECT_EQ(calls[0].name, L"/tmp/graph.mpg");

  // A graph that does not run records nothing.
  playerdouble::SetResult("StartRecordGraph", 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, nullptr, kCard), 0);
  EXPECT_EQ(PlayerNames(), std::vector<std::string>{"StartRecordGraph"});
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 0, 0}));

  playerdouble::SetResult("StartRecordGraph", 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, nullptr, kCard), 1);
  EXPECT_EQ(PlayerNames(), std::vector<std::string>{"StartRecordGraph"});
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 1, 1}));
  Step(2);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStop(2, 0, nullptr, kCard), 1);
  calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "StopRecordGraph");
  EXPECT_EQ(calls[0].args, std::vector<LONGLONG>{0});
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(engine_->m_qRecorderVideoReady.GetCount(), 0) << "what the graph did not take goes back";
  EXPECT_EQ(RecorderEncoderCalls().size(), 0u);
}

// The file and the record graph take one type at a time, and a stop of
// either type ends them: it ends the feed of both types, which no one would
// drain any more. In application mode the application drains the queues:
// a stop of the other type leaves the recording on.
TEST_F(RecorderTest, AStopOfTheOtherTypeEndsTheFeedOfBothExceptInApplicationMode) {
  struct Case {
    int mode;
    uint32_t recorded, stopped;
    std::vector<int> flags;  // after the stop
  } cases[] = {{1, 2, 1, {0, 0, 0, 0}}, {1, 1, 2, {0, 0, 0, 0}}, {3, 2, 1, {0, 0, 0, 0}},
               {3, 1, 2, {0, 0, 0, 0}}, {2, 2, 1, {0, 0, 1, 1}}, {2, 1, 2, {1, 1, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", type " + std::to_string(c.recorded) + " recorded, type " +
                 std::to_string(c.stopped) + " stopped");
    ASSERT_EQ(Config(Settings(c.mode, 5000)), 1);
    if (c.mode != 2) ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, Wide(dir_ + "/take.mpg").c_str(), kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(c.recorded, 0, nullptr, kCard), 1);
    RecorderEncoderCalls();
    playerdouble::TakeCalls();
    EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStop(c.stopped, 0, nullptr, kCard), 1);
    EXPECT_EQ(Flags(), c.flags);
    if (c.mode == 1) EXPECT_EQ(Names(RecorderEncoderCalls()), (std::vector<std::string>{"Stop", "CloseFile"}));
    if (c.mode == 3) EXPECT_EQ(PlayerNames(), std::vector<std::string>{"StopRecordGraph"});
    if (c.mode == 2) {
      ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(c.recorded, 0, nullptr, kCard), 1);
      EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 0, 0}));
    }
    MediaFrame f;
    while (engine_->m_qRecorderVideoReady.Get(&f, 0)) engine_->m_qRecorderVideoFree.Push(f);
    while (engine_->m_qRecorderAudioReady.Get(&f, 0)) engine_->m_qRecorderAudioFree.Push(f);
  }
}

// ---- types and channels ----

TEST_F(RecorderTest, OtherTypesAndChannelsAreRefusedAndChangeNoFlag) {
  ASSERT_EQ(Config(Settings(2, 0)), 1);
  // Mode 2 has nothing to open.
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderOpen(1, 0, L"/tmp/x.mpg", kCard), 0);
  EXPECT_TRUE(playerdouble::TakeCalls().empty());
  EXPECT_TRUE(RecorderEncoderCalls().empty());
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(1, 0, nullptr, kCard), 1);
  const std::vector<int> recording{1, 1, 0, 0};
  ASSERT_EQ(Flags(), recording);
  CPlayCardMainFunc& base = *engine_;
  const RecorderSettings mode3 = Settings(3, 5000);
  struct Case {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"start type 0", [&] { return base.CPlayCardMainFunc::RecorderStart(0, 0, 0, nullptr); }},
      {"start type 4", [&] { return base.CPlayCardMainFunc::RecorderStart(4, 0, 0, nullptr); }},
      {"start type 0 by export", [] { return Norvane_Qm4400ruzplay_RecorderStart(0, 0, nullptr, kCard); }},
      {"start type 2 channel 1", [&] { return base.CPlayCardMainFunc::RecorderStart(2, 1, 0, nullptr); }},
      {"start type 1 channel 5", [&] { return base.CPlayCardMainFunc::RecorderStart(1, 5, 0, nullptr); }},
      {"stop type 0", [&] { return base.CPlayCardMainFunc::RecorderStop(0, 0, 0, nullptr); }},
      {"stop type 1 channel 1", [&] { return base.CPlayCardMainFunc::RecorderStop(1, 1, 0, nullptr); }},
      {"open channel 1", [&] { return base.CPlayCardMainFunc::RecorderOpen(1, 1, 0, L"/tmp/x.mpg"); }},
      {"config channel 1", [&] { return base.CPlayCardMainFunc::RecorderConfig(1, 1, &mode3, 0, 0); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(Flags(), recording) << c.what;
  }
  EXPECT_EQ(engine_->m_nRecorderMode, 2);
  EXPECT_TRUE(playerdouble::TakeCalls().empty());
  MediaFrame frame{};
  AlignedBuffer buffer(kFrameBytes);
  frame.pBuffer = buffer.p.get();
  EXPECT_EQ(base.CPlayCardMainFunc::RecorderGetOneVideoFrame(1, &frame, 0), 0);
  EXPECT_EQ(base.CPlayCardMainFunc::RecorderWriteOneVideoFrame(1, &frame, 0, 16), 0);
  EXPECT_EQ(engine_->m_qRecorderVideoReady.GetCount(), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStop(1, 0, nullptr, kCard), 1);
}

// ---- mode 2: frames for the application ----

TEST_F(RecorderTest, OutputFramesReachTheApplicationInOrderDeinterlacedWithStampsFromTheStart) {
  ASSERT_EQ(Config(Settings(2, 0)), 1);
  SetBackground(Picture(0));
  Step(1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, nullptr, kCard), 1) << "mode 2 starts with 1";
  const LONGLONG start = engine_->m_rtRecordStartTime;
  EXPECT_EQ(start, static_cast<LONGLONG>(ticks_) * 100 + 200000) << "the next field time";
  std::vector<Recorded> recorded;
  std::map<uint64_t, std::vector<uint8_t>> shown;
  // SetBackground steps the clock while the video thread holds the card
  // lock (many steps in a slow, instrumented build): those frames are
  // collected too, and the card time gone by when the first frames are
  // taken bounds their stamps.
  collect_ = &shown;
  LONGLONG elapsedAtFirstTake = -1;
  for (int k = 1; k <= 5; ++k) {
    SetBackground(Picture(k));
    StepAndCollect(1, &shown);
    TakeQueued(&recorded);
    if (!recorded.empty() && elapsedAtFirstTake < 0)
      elapsedAtFirstTake = static_cast<LONGLONG>(ticks_) * 100 - start;
  }
  SetBackground(Picture(6));
  StepAndCollect(2, &shown);
  const int left = engine_->m_qRecorderVideoReady.GetCount();
  ASSERT_GE(left, 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(2, 0, nullptr, kCard), 1) << "mode 2 stops with 1";
  EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(engine_->m_qRecorderVideoReady.GetCount(), left) << "the queue keeps its frames at stop";
  TakeQueued(&recorded);
  // Nothing queued and nothing recorded: the call fails at once.
  MediaFrame none{};
  AlignedBuffer buffer(kFrameBytes);
  none.pBuffer = buffer.p.get();
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(&none, 0, kCard), 0);

  // Every frame recorded is the card's frame of the same time, deinterlaced.
  StepAndCollect(20, &shown);
  std::string stamps;
  for (const Recorded& r : recorded) stamps += std::to_string(r.stamp) + " ";
  ASSERT_GE(recorded.size(), 5u) << stamps;
  EXPECT_GT(recorded[0].stamp, 0);
  EXPECT_LE(recorded[0].stamp, std::max<LONGLONG>(16 * kPeriod, elapsedAtFirstTake))
      << "stamps count from the record start";
  int distinct = 0;
  for (size_t i = 0; i < recorded.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    if (i > 0) {
      EXPECT_EQ(recorded[i].stamp - recorded[i - 1].stamp, kPeriod) << "one frame after the other";
    }
    const LONGLONG frameTime = recorded[i].stamp + start;
    ASSERT_EQ(frameTime % 100, 0);
    const auto it = shown.find(static_cast<uint64_t>(frameTime / 100));
    ASSERT_NE(it, shown.end()) << "the card showed a frame at the recorded time " << frameTime / 100;
    ASSERT_EQ(it->second.size(), kFrameBytes);
    EXPECT_TRUE(recorded[i].picture == Deinterlaced(it->second));
    EXPECT_FALSE(recorded[i].picture == it->second) << "the pictures' lines differ";
    if (i > 0 && recorded[i].picture != recorded[i - 1].picture) ++distinct;
  }
  EXPECT_GE(distinct, 4) << "the changing pictures were recorded one by one";
  // The file length is the last recorded stamp as a time code.
  MediaTimeCode length{-1, -1, -1, -1};
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(1, 0, nullptr, &length, kCard), 1);
  const LONGLONG last = recorded.back().stamp;
  EXPECT_EQ(length.nHours, 0);
  EXPECT_EQ(length.nMinutes, 0);
  EXPECT_EQ(length.nSeconds, last / kSecond);
  EXPECT_EQ(length.nFrames, (last % kSecond) / kPeriod);
}

TEST_F(RecorderTest, AFullRecorderLogsOnceDropsWhatWasQueuedAndKeepsTheNewestFrame) {
  ASSERT_EQ(Config(Settings(2, 0)), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, nullptr, kCard), 1);
  const std::string videoLine = "RecorderWriteOneVideoFrame ch0 no VideoFreeBuffer!!";
  const std::string audioLine = " RecorderWriteOneAudioFrame ch 0 no AudioFreeBuffer!!";
  const size_t videoBefore = Count(Log(), videoLine), audioBefore = Count(Log(), audioLine);
  for (int i = 0; i < 80 && engine_->m_qRecorderVideoReady.GetCount() < CPlayCardMainFunc::kRecorderFrames; ++i)
    Step(1);
  ASSERT_EQ(engine_->m_qRecorderVideoReady.GetCount(), CPlayCardMainFunc::kRecorderFrames);
  EXPECT_EQ(Count(Log(), videoLine), videoBefore) << "64 frames fit";
  MediaFrame newest{};
  int position = CPlayCardMainFunc::kRecorderFrames - 1;
  const MediaFrame* last = engine_->m_qRecorderVideoReady.GetNext(position);
  ASSERT_NE(last, nullptr);
  const LONGLONG stamp64 = last->rtTimeStamp;
  Step(1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return Count(Log(), videoLine) == videoBefore + 1; }));
  EXPECT_EQ(engine_->m_qRecorderVideoReady.GetCount(), 1) << "the queue was flushed for the 65th frame";
  ASSERT_EQ(engine_->m_qRecorderVideoReady.Front(&newest, 0), 1);
  EXPECT_EQ(newest.rtTimeStamp, stamp64 + kPeriod);
  // The audio feed does the same with its own line.
  for (int i = 0; i < 4 && Count(Log(), audioLine) == audioBefore; ++i) Step(1);
  EXPECT_EQ(Count(Log(), audioLine), audioBefore + 1);
  EXPECT_LE(engine_->m_qRecorderAudioReady.GetCount(), 5);
  EXPECT_EQ(Count(Log(), videoLine), videoBefore + 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(2, 0, nullptr, kCard), 1);
}

TEST_F(RecorderTest, TheApplicationsCallsWaitOnlyWhileRecordingAndCopyNoMoreThanAPoolFrame) {
  AlignedBuffer buffer(kFrameBytes);
  MediaFrame frame{};
  frame.pBuffer = buffer.p.get();
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(&frame, 0, kCard), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneAudioFrame(&frame, 8192, kCard), 0);
  // Captured recording with the clock standing: no frame comes, the call gives up.
  ASSERT_EQ(Config(Settings(2, 0)), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(1, 0, nullptr, kCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(&frame, 0, kCard), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneAudioFrame(&frame, 8192, kCard), 0);
  MediaFrame noBuffer{};
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(&noBuffer, 0, kCard), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(nullptr, 0, kCard), 0);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(1, 0, nullptr, kCard), 1);

  // A queued audio frame is copied up to the application's count, never
  // beyond the bytes it holds (here a whole pool frame).
  struct Case {
    DWORD asked;
    size_t copied;
  } cases[] = {{100, 100}, {CPlayCardMainFunc::kAudioBytes, CPlayCardMainFunc::kAudioBytes},
               {CPlayCardMainFunc::kAudioBytes + 4096, CPlayCardMainFunc::kAudioBytes},
               {0xFFFFFFFFu, CPlayCardMainFunc::kAudioBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE("asked " + std::to_string(c.asked));
    MediaFrame pool{};
    ASSERT_EQ(engine_->m_qRecorderAudioFree.Get(&pool, 0), 1);
    memset(pool.pBuffer, 0xAB, CPlayCardMainFunc::kAudioBytes);
    pool.ulLength = CPlayCardMainFunc::kAudioBytes;
    pool.rtTimeStamp = 1234567;
    ASSERT_EQ(engine_->m_qRecorderAudioReady.Push(pool), 1);
    std::vector<uint8_t> out(CPlayCardMainFunc::kAudioBytes + 8192, 0x11);
    MediaFrame frame{};
    frame.pBuffer = out.data();
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneAudioFrame(&frame, c.asked, kCard), 1);
    EXPECT_EQ(frame.rtTimeStamp, 1234567);
    size_t n = 0;
    while (n < out.size() && out[n] == 0xAB) ++n;
    EXPECT_EQ(n, c.copied);
    EXPECT_EQ(frame.ulLength, c.copied) << "the count copied";
    for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0x11) << i;
    EXPECT_EQ(engine_->m_qRecorderAudioFree.GetCount(), CPlayCardMainFunc::kRecorderFrames)
        << "the frame went back to the free queue";
  }
}

// A sound frame the write thread records holds 7,680 bytes (1,920 stereo
// samples) of its pool frame's 8,192: the application gets those bytes and
// their count in ulLength, and its buffer past them stays as it was.
TEST_F(RecorderTest, TheApplicationGetsARecordedSoundFramesOwnBytesAndTheirCount) {
  ASSERT_EQ(Config(Settings(2, 0)), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, nullptr, kCard), 1);
  struct Case {
    DWORD asked;
    uint32_t copied;
  } cases[] = {{CPlayCardMainFunc::kAudioBytes, 7680}, {0xFFFFFFFFu, 7680}, {7680, 7680}, {100, 100}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("asked " + std::to_string(c.asked));
    for (int i = 0; i < 20 && engine_->m_qRecorderAudioReady.GetCount() == 0; ++i) Step(1);
    ASSERT_GT(engine_->m_qRecorderAudioReady.GetCount(), 0) << "the output sound is recorded";
    std::vector<uint8_t> out(CPlayCardMainFunc::kAudioBytes + 64, 0x5C);
    MediaFrame frame{};
    frame.pBuffer = out.data();
    frame.ulLength = 0xDEADBEEF;
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderGetOneAudioFrame(&frame, c.asked, kCard), 1);
    EXPECT_EQ(frame.ulLength, c.copied);
    for (size_t i = c.copied; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5C) << "byte " << i << " was written";
  }
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(2, 0, nullptr, kCard), 1);
}

TEST_F(RecorderTest, TheFileLengthIsTheLastRecordedStampAsATimeCode) {
  struct Case {
    LONGLONG stamp;
    MediaTimeCode code;
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {kPeriod - 1, {0, 0, 0, 0}},
      {kPeriod, {0, 0, 0, 1}},
      {59 * kSecond + 24 * kPeriod, {0, 0, 59, 24}},
      {3723 * kSecond + 12 * kPeriod + 5, {1, 2, 3, 12}},
      {100LL * 3600 * kSecond + 61 * kSecond, {100, 1, 1, 0}},
  };
  // The feed queues only while a recording is on (the clock stands, so the
  // write threads record nothing themselves).
  ASSERT_EQ(Config(Settings(2, 0)), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(1, 0, nullptr, kCard), 1);
  // A source larger than a pool frame: the copy stops at the pool frame.
  std::vector<uint8_t> source(2 * CPlayCardMainFunc::kVideoBytes, 0x5C);
  MediaFrame frame{};
  frame.pBuffer = source.data();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stamp));
    ASSERT_EQ(engine_->RecorderWriteOneVideoFrame(0, &frame, c.stamp, static_cast<DWORD>(source.size())), 1);
    MediaTimeCode length{-1, -1, -1, -1};
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(1, 0, nullptr, &length, kCard), 1);
    EXPECT_EQ(length.nHours, c.code.nHours);
    EXPECT_EQ(length.nMinutes, c.code.nMinutes);
    EXPECT_EQ(length.nSeconds, c.code.nSeconds);
    EXPECT_EQ(length.nFrames, c.code.nFrames);
  }
  MediaFrame queued{};
  ASSERT_EQ(engine_->m_qRecorderVideoReady.Get(&queued, 0), 1);
  EXPECT_EQ(queued.rtTimeStamp, 0);
  EXPECT_EQ(queued.pBuffer[CPlayCardMainFunc::kVideoBytes - 1], 0x5C);
  ASSERT_EQ(engine_->m_qRecorderVideoFree.Push(queued), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(1, 0, nullptr, nullptr, kCard), 0);
  // Once the recording stops, the feed queues nothing.
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(1, 0, nullptr, kCard), 1);
  const int queuedAfterStop = engine_->m_qRecorderVideoReady.GetCount();
  ASSERT_EQ(engine_->RecorderWriteOneVideoFrame(0, &frame, 5 * kSecond, 16), 1);
  EXPECT_EQ(engine_->m_qRecorderVideoReady.GetCount(), queuedAfterStop);
  MediaTimeCode length{-1, -1, -1, -1};
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(1, 0, nullptr, &length, kCard), 1);
  EXPECT_EQ(length.nHours, 100) << "the length of the last frame recorded";
}

// ---- the overlay in the recording ----

TEST_F(RecorderTest, TheOverlayFlagDecidesWhetherRecordedFramesCarryTheOverlay) {
  const std::vector<uint8_t> background = Picture(3);
  SetBackground(background);
  // An opaque rectangle in an overlay frame, queued as the overlay copy
  // thread queues the pictures that a drawing process hands over.
  std::vector<uint32_t> overlay(static_cast<size_t>(W) * H, 0);
  for (int row = 100; row < 132; ++row)
    for (int col = 100; col < 164; ++col) overlay[static_cast<size_t>(row) * W + col] = 0xFF2040E0u;
  QueueOverlay(overlay);
  std::map<uint64_t, std::vector<uint8_t>> shown;
  StepAndCollect(3, &shown);
  ASSERT_EQ(Config(Settings(2, 0)), 1);
  for (int flag : {1, 0}) {
    SCOPED_TRACE("overlay flag " + std::to_string(flag));
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderCgEnable(flag, kCard), 1);
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStart(2, 0, nullptr, kCard), 1);
    const LONGLONG start = engine_->m_rtRecordStartTime;
    std::vector<Recorded> recorded;
    StepAndCollect(2, &shown);
    ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStop(2, 0, nullptr, kCard), 1);
    TakeQueued(&recorded);
    StepAndCollect(18, &shown);
    ASSERT_GE(recorded.size(), 1u);
    const auto it = shown.find(static_cast<uint64_t>((recorded.back().stamp + start) / 100));
    ASSERT_NE(it, shown.end());
    EXPECT_NE(it->second, background) << "the card shows the overlay";
    EXPECT_EQ(recorded.back().picture == Deinterlaced(it->second), flag == 1);
    EXPECT_EQ(recorded.back().picture == Deinterlaced(background), flag == 0);
  }
  // The overlay cleared again for the tests after this one.
  QueueOverlay(std::vector<uint32_t>(static_cast<size_t>(W) * H, 0));
  Step(3);
}

// ---- pictures to files ----

TEST_F(RecorderTest, SaveBitmapFileWritesTheHeadersAndTheRowsTopDown) {
  uint32_t pixels[8];
  for (int i = 0; i < 8; ++i) pixels[i] = 0x11223300u + static_cast<uint32_t>(i);
  const std::string path = dir_ + "/four.bmp";
  ASSERT_EQ(engine_->SaveBitmapFile(CString(Wide(path).c_str()), reinterpret_cast<const BYTE*>(pixels), 4, 2), 1);
  std::vector<uint8_t> expected = {
      'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 32, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(expected.size(), 54u);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(pixels);
  expected.insert(expected.end(), raw, raw + sizeof pixels);
  EXPECT_EQ(ReadFile(path), expected);
  // A second save truncates the file.
  ASSERT_EQ(engine_->SaveBitmapFile(CString(Wide(path).c_str()), reinterpret_cast<const BYTE*>(pixels), 1, 1), 1);
  EXPECT_EQ(ReadFile(path).size(), 58u);

  const size_t before = Count(Log(), "SaveBitmapFile");
  struct Case {
    std::string name;
    const BYTE* pixels;
    int width, height;
  } refused[] = {
      {dir_ + "/missing/folder.bmp", raw, 4, 2},  // the file cannot be created
      {"", raw, 4, 2},
      {dir_ + "/null.bmp", nullptr, 4, 2},
      {dir_ + "/zero.bmp", raw, 0, 2},
      {dir_ + "/negative.bmp", raw, 4, -2},
      {dir_ + "/huge.bmp", raw, 65536, 65536},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(engine_->SaveBitmapFile(CString(Wide(c.name).c_str()), c.pixels, c.width, c.height), 0) << c.name;
    if (!c.name.empty()) {
      EXPECT_FALSE(Exists(c.name)) << c.name;
    }
  }
  EXPECT_EQ(Count(Log(), "SaveBitmapFile"), before + 6) << "each refusal is logged";
}

TEST_F(RecorderTest, ThePlaybackFrameToFileIsTheCardsDisplayedFrameIn32Bits) {
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderPlaybackFrameToFile(L"", kCard), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderPlaybackFrameToFile(nullptr, kCard), 0);
  SetBackground(Picture(9));
  Step(2);
  const std::string path = dir_ + "/snapshot.bmp";
  // The request and a new picture while no composition runs: the picture
  // saved is the one composed next.
  const std::vector<uint8_t> picture = Picture(10);
  while (!TryEnterCriticalSection(&engine_->m_csCard)) Step(1);
  memcpy(engine_->m_pBackgroundPicture, picture.data(), kFrameBytes);
  const int requested = Norvane_Qm4400ruzplay_RecorderPlaybackFrameToFile(Wide(path).c_str(), kCard);
  LeaveCriticalSection(&engine_->m_csCard);
  ASSERT_EQ(requested, 1);
  for (int i = 0; i < 5 && !Exists(path); ++i) Step(1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return ReadFile(path).size() == 54 + static_cast<size_t>(W) * H * 4; }));
  EXPECT_EQ(engine_->FrameToFileRequested(), false) << "the request was served once";
  const std::vector<uint8_t> file = ReadFile(path);
  int32_t width = 0, height = 0;
  memcpy(&width, &file[18], 4);
  memcpy(&height, &file[22], 4);
  EXPECT_EQ(width, W);
  EXPECT_EQ(height, -H);

  Step(18);
  qmcard::FrameRecord record;
  std::vector<uint8_t> shown;
  ASSERT_TRUE(qmcard::ShownFrame(kCard, FrameRing::kVideoPlayback, 0, &record, &shown));
  ASSERT_EQ(shown, picture) << "the card shows the picture";
  std::vector<uint8_t> bgra(static_cast<size_t>(W) * H * 4);
  ASSERT_EQ(CVideoImageOps().Convert422ToBgra(shown.data(), W * 2, bgra.data(), W * 4, W, H, 255), 1);
  EXPECT_TRUE(std::equal(bgra.begin(), bgra.end(), file.begin() + 54)) << "the displayed frame in 32 bits";
  EXPECT_EQ(file[54 + 3], 255) << "alpha 255";
  // No further picture is saved without a new request.
  ASSERT_EQ(remove(path.c_str()), 0);
  Step(3);
  EXPECT_FALSE(Exists(path));
}

}  // namespace
