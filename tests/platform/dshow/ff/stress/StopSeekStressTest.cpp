// Stop and seek with the real filters: seek.mpg through the file source, the
// MPEG demultiplexer and both decoders into renderers that block 0 to 60 ms per
// sample, so that the demultiplexer's queues and the decoders' deliveries are
// full when the graph seeks, pauses or stops. Cycles of run, seek, pause and
// stop at random points; the slowest Stop stays under 500 ms, nothing
// deadlocks, and the end of stream still comes. 50 cycles by default, 200 in
// the long run (QM_LONG_TESTS=1).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "tests/platform/dshow/ff/catalogue/BuilderReplica.h"

// Under ThreadSanitizer: FFmpeg's libraries are not instrumented, and their
// frame threads and buffer pools hand data over through atomics it cannot
// see; reports whose stack reaches into them are not the layer's.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libavcodec.so\nrace:libavutil.so\nrace:libswscale.so\n";
}

namespace qmdshow_test {
namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr REFERENCE_TIME kDuration = 4 * kSecond;  // seek.mpg

int Cycles() {
  const char* value = std::getenv("QM_LONG_TESTS");
  return value && value[0] == '1' ? 200 : 50;
}

// Aborts the program when the test has not finished in time (a deadlock).
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "stress test: no progress for %d s, deadlock\n", seconds);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

long long StopMs(IMediaControl* control, HRESULT* hr) {
  auto begin = std::chrono::steady_clock::now();
  *hr = control->Stop();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
}

TEST_F(DShowTest, StopAndSeekCyclesWithRealFiltersAndRenderersBlockingDownstream) {
  const int cycles = Cycles();
  Watchdog watchdog(cycles * 2 + 60);
  RecordingRenderer* video = RecordingRenderer::Create(L"VideoRenderer");
  RecordingRenderer* audio = RecordingRenderer::Create(L"AudioRenderer");
  video->SetRenderDelayRange(0, 60);
  audio->SetRenderDelayRange(0, 60);
  {
    BuilderReplica r;
    r.makeCardAudioRenderer = [audio] { return ComPtr<IBaseFilter>(audio->Filter(), true); };
    ASSERT_EQ(r.AddVideoRenderer(ComPtr<IBaseFilter>(video->Filter(), true)), S_OK);
    ASSERT_EQ(r.AddFileSource(Media("seek.mpg")), S_OK);
    ASSERT_TRUE(r.BuildMpegGraph(Media("seek.mpg"), 2));
    ASSERT_EQ(BuilderReplica::ClassOf(r.videoDecoder.get()), cls::Mpeg420Decoder);
    ASSERT_EQ(BuilderReplica::ClassOf(r.audioDecoder.get()), cls::ElecardAudio);
    // The renderers take every sample at once and then block: the streaming
    // threads run ahead into them.
    ASSERT_EQ(r.graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr), S_OK);
    ComPtr<IMediaControl> control = r.graph.As<IMediaControl>(IID_IMediaControl);
    ComPtr<IMediaSeeking> seeking = r.graph.As<IMediaSeeking>(IID_IMediaSeeking);
    ComPtr<IMediaEvent> events = r.graph.As<IMediaEvent>(IID_IMediaEvent);

    std::mt19937 random(20261215);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    long long slowest = 0;
    int slowestCycle = -1, pauses = 0, over = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
      ASSERT_TRUE(SUCCEEDED(control->Run())) << "cycle " << cycle;
      Sleep(static_cast<DWORD>(below(40)));
      LONGLONG position = static_cast<LONGLONG>(below(static_cast<int>((kDuration - kSecond / 2) / 10000))) * 10000;
      ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                S_OK)
          << "cycle " << cycle;
      Sleep(static_cast<DWORD>(below(40)));
      if (below(4) == 0) {
        ASSERT_TRUE(SUCCEEDED(control->Pause())) << "cycle " << cycle;
        ++pauses;
        Sleep(static_cast<DWORD>(below(10)));
      }
      HRESULT hr = E_FAIL;
      long long ms = StopMs(control.get(), &hr);
      ASSERT_EQ(hr, S_OK) << "cycle " << cycle;
      if (ms > slowest) slowest = ms, slowestCycle = cycle;
      if (ms >= 500) ++over;
    }
    std::printf("stress: %d cycles (%d paused before the stop); slowest Stop %lld ms (cycle %d)\n", cycles, pauses,
                slowest, slowestCycle);
    EXPECT_GT(video->Count(Ev::Render), static_cast<size_t>(cycles)) << "pictures were streaming when it stopped";
    EXPECT_GT(audio->Count(Ev::Render), static_cast<size_t>(cycles)) << "sound was streaming when it stopped";
    EXPECT_EQ(over, 0) << "Stops of 500 ms or more";
    EXPECT_LT(slowest, 500) << "the slowest Stop, cycle " << slowestCycle;

    // No end of stream is lost: from near the end, it comes on both renderers.
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);
    LONGLONG nearEnd = kDuration - kSecond / 2;
    ASSERT_EQ(seeking->SetPositions(&nearEnd, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    const size_t videoEos = video->Count(Ev::EndOfStream), audioEos = audio->Count(Ev::EndOfStream);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK) << "the end of stream was lost";
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(video->Count(Ev::EndOfStream), videoEos + 1);
    EXPECT_EQ(audio->Count(Ev::EndOfStream), audioEos + 1);
    HRESULT hr = E_FAIL;
    EXPECT_LT(StopMs(control.get(), &hr), 500);
    EXPECT_EQ(hr, S_OK);
  }
  video->Filter()->Release();
  audio->Filter()->Release();
}

}  // namespace
}  // namespace qmdshow_test
