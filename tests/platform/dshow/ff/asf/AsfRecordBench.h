// The ASF record tests' bench: a fake recorder feed of numbered 720 x 576
// YUY2 frames with a 1 kHz tone, and the record graph of the ASF mode built
// through the real graph manager: the two push sources connected to "WM Asf
// Writer", the file named through IFileSinkFilter, the graph without a clock.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/ff/FfAsfWriter.h"
#include "platform/dshow/ff/RecorderFeed.h"
#include "platform/dshow/ff/RecorderPushSource.h"
#include "platform/dshow/wmf/Wmf.h"
#include "platform/win/Kernel.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/dshow/ff/PinSearch.h"

namespace qmdshow_test {

using qmcom::ComPtr;

inline constexpr int kFrameWidth = 720;
inline constexpr int kFrameHeight = 576;
inline constexpr uint32_t kFrameBytes = kFrameWidth * kFrameHeight * 2;
inline constexpr int kNumberBits = 8;
inline constexpr double kToneHz = 1000.0;

// Frame n: black, with 8 blocks along the middle, white for each set bit of n
// (the most significant left). Big enough to survive scaling and coding.
inline int BitBlockX(int bit, int width) { return (40 + bit * 80 + 32) * width / kFrameWidth; }
inline void DrawNumberedFrame(uint8_t* yuy2, int n) {
  for (int y = 0; y < kFrameHeight; ++y) {
    uint8_t* row = yuy2 + static_cast<size_t>(y) * kFrameWidth * 2;
    for (int x = 0; x < kFrameWidth; ++x) {
      uint8_t luma = 16;
      if (y >= 200 && y < 376 && x >= 40 && x < 40 + kNumberBits * 80) {
        const int bit = (x - 40) / 80;
        if ((x - 40) % 80 < 64 && (n >> (kNumberBits - 1 - bit)) & 1) luma = 235;
      }
      row[2 * x] = luma;
      row[2 * x + 1] = 128;
    }
  }
}

// The number a gray picture of width x height shows (-1 when a block is unclear).
inline int ReadNumber(const uint8_t* gray, int width, int height) {
  int n = 0;
  const int y = 288 * height / kFrameHeight;
  for (int bit = 0; bit < kNumberBits; ++bit) {
    const uint8_t v = gray[static_cast<size_t>(y) * width + BitBlockX(bit, width)];
    if (v > 90 && v < 160) return -1;
    n = (n << 1) | (v >= 160 ? 1 : 0);
  }
  return n;
}

// The fake feed: frames and 40-ms tone blocks up to the limit, then "no frame
// now". A call after the last frame shows that the last one was delivered.
struct FakeFeed {
  static FakeFeed& Instance() {
    static FakeFeed feed;
    return feed;
  }
  void Start(int frames) {
    limit = frames;
    videoCalls = 0;
    audioCalls = 0;
    audioSample = 0;
    qmdshow::RecorderFeed f{&Video, &Audio};
    qmdshow::SetRecorderFeed(&f);
  }
  static void Stop() { qmdshow::SetRecorderFeed(nullptr); }
  bool AllDelivered() const { return videoCalls.load() > limit && audioCalls.load() > limit; }

  static int Video(int, void* dst, uint32_t bytes, int64_t*) {
    FakeFeed& f = Instance();
    const int n = f.videoCalls++;
    if (n >= f.limit || bytes != kFrameBytes) return 0;
    DrawNumberedFrame(static_cast<uint8_t*>(dst), n);
    if (f.noisy) {  // costly pictures: noise above the number
      auto* p = static_cast<uint8_t*>(dst);
      uint32_t seed = 12345u + static_cast<uint32_t>(n) * 7919u;
      for (size_t i = 0; i < size_t{kFrameWidth} * 2 * 180; i += 2) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>(16 + (seed >> 24) % 220);
      }
    }
    return 1;
  }
  static int Audio(int, void* dst, uint32_t bytes, int64_t*) {
    FakeFeed& f = Instance();
    const int n = f.audioCalls++;
    if (n >= f.limit) return 0;
    auto* out = static_cast<int16_t*>(dst);
    for (uint32_t i = 0; i < bytes / 4; ++i, ++f.audioSample) {
      const auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * kToneHz * f.audioSample / 48000.0)));
      out[2 * i] = v;
      out[2 * i + 1] = v;
    }
    return 1;
  }

  int limit = 0;
  bool noisy = false;
  std::atomic<int> videoCalls{0};
  std::atomic<int> audioCalls{0};
  int64_t audioSample = 0;
};

inline ComPtr<IPin> PinNamed(IBaseFilter* filter, const wchar_t* name) {
  ComPtr<IPin> pin;
  if (filter) filter->FindPin(name, pin.out());
  return pin;
}

// The ASF mode's record graph.
class AsfRecordGraph {
 public:
  AsfRecordGraph() {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid());
  }
  ~AsfRecordGraph() {
    if (control) control->Stop();
    control.Reset();
    writer.Reset();
    video.Reset();
    audio.Reset();
    graph.Reset();
  }
  AsfRecordGraph(const AsfRecordGraph&) = delete;
  AsfRecordGraph& operator=(const AsfRecordGraph&) = delete;

  // The build's steps: writer, file name, time format, connections, no clock.
  HRESULT Build(const std::string& file) {
    if (!graph) return E_FAIL;
    HRESULT hr = CoCreateInstance(qmdshow::ff::CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  writer.outVoid());
    if (FAILED(hr) || FAILED(hr = graph->AddFilter(writer.get(), L"WM Asf Writer"))) return hr;
    ComPtr<IFileSinkFilter> sink = writer.As<IFileSinkFilter>(IID_IFileSinkFilter);
    if (!sink) return E_NOINTERFACE;
    if (FAILED(hr = sink->SetFileName(qmwin::FromUtf8(file).c_str(), nullptr))) return hr;
    ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>(IID_IMediaSeeking);
    if (seeking) seeking->SetTimeFormat(&TIME_FORMAT_SAMPLE);  // as the system's build does; result not used
    if (FAILED(hr = AddSource(qmdshow::ff::CLSID_NorvaneVideoPushSource, L"Norvane VideoPush Source", &video)) ||
        FAILED(hr = AddSource(qmdshow::ff::CLSID_NorvaneAudioPushSource, L"Norvane AudioPush Source", &audio)))
      return hr;
    if (FAILED(hr = graph->ConnectDirect(FindPin(video.get(), PINDIR_OUTPUT).get(),
                                         PinNamed(writer.get(), L"Video Input 01").get(), nullptr)) ||
        FAILED(hr = graph->ConnectDirect(FindPin(audio.get(), PINDIR_OUTPUT).get(),
                                         PinNamed(writer.get(), L"Audio Input 01").get(), nullptr)))
      return hr;
    ComPtr<IMediaFilter> filter = graph.As<IMediaFilter>(IID_IMediaFilter);
    if (!filter) return E_NOINTERFACE;
    if (FAILED(hr = filter->SetSyncSource(nullptr))) return hr;
    control = graph.As<IMediaControl>(IID_IMediaControl);
    return control ? S_OK : E_NOINTERFACE;
  }

  // The profile steps: an empty profile, the audio stream (2, 21) and the
  // video stream as the record graph's settings give them, the name and the
  // description; then the writer is configured with it.
  HRESULT ConfigureProfile(DWORD width, DWORD height, DWORD bitrate, DWORD vbrQuality) {
    ComPtr<IWMProfileManager> manager;
    HRESULT hr = WMCreateProfileManager(manager.out());
    if (FAILED(hr)) return hr;
    ComPtr<IWMProfile> profile;
    if (FAILED(hr = manager->CreateEmptyProfile(WMT_VER_9_0, profile.out()))) return hr;
    ComPtr<IWMProfile3> profile3 = profile.As<IWMProfile3>(IID_IWMProfile3);
    if (!profile3) return E_NOINTERFACE;
    ComPtr<IWMStreamConfig> audioStream, videoStream;
    if (FAILED(hr = CreateAudioStream(audioStream.out(), nullptr, profile.get(), 5000, 2, 21, FALSE, 1, 2052)) ||
        FAILED(hr = audioStream->SetStreamNumber(1)) || FAILED(hr = audioStream->SetStreamName(L"Audio1")) ||
        FAILED(hr = profile->AddStream(audioStream.get())))
      return hr;
    if (FAILED(hr = CreateVideoStream(videoStream.out(), nullptr, profile.get(), 4, bitrate, 5000, width, height, 25,
                                      30, 8, vbrQuality > 0, 1, vbrQuality, 10000000, 0, 2052)) ||
        FAILED(hr = videoStream->SetStreamNumber(2)) || FAILED(hr = videoStream->SetStreamName(L"Video1")) ||
        FAILED(hr = profile->AddStream(videoStream.get())))
      return hr;
    if (FAILED(hr = profile->SetName(L"norvaneProfile_0")) ||
        FAILED(hr = profile->SetDescription(L"Streams: 1 audio 1 video  Mutexes: 1")))
      return hr;
    ComPtr<IConfigAsfWriter> config = writer.As<IConfigAsfWriter>(IID_IConfigAsfWriter);
    if (!config) return E_NOINTERFACE;
    return config->ConfigureFilterUsingProfile(profile.get());
  }

  // Records the feed's frames as fast as they come, then stops.
  HRESULT Record(int frames) {
    FakeFeed::Instance().Start(frames);
    HRESULT hr = control->Run();
    if (SUCCEEDED(hr) && !qmtest::WaitFor([] { return FakeFeed::Instance().AllDelivered(); }, 20000))
      hr = E_ABORT;
    HRESULT hrStop = control->Stop();
    FakeFeed::Stop();
    return FAILED(hr) ? hr : hrStop;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> writer, video, audio;
  ComPtr<IMediaControl> control;

 private:
  HRESULT AddSource(REFCLSID clsid, const wchar_t* name, ComPtr<IBaseFilter>* out) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->outVoid());
    return FAILED(hr) ? hr : graph->AddFilter(out->get(), name);
  }
};

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
inline long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace qmdshow_test
