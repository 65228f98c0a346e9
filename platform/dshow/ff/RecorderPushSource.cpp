// The record graph's push sources (see RecorderPushSource.h).
#include "platform/dshow/ff/RecorderPushSource.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/RecorderFeed.h"
#include "platform/dshow/ff/FfWriterCommon.h"

namespace qmdshow::ff {
namespace {


// Produces live video or audio samples for a record graph by polling the installed recorder feed.
// PushSource is the filter and switches its single PushStream pin between running and idle; the
// pin's worker thread fetches a block, stamps it by frame count and delivers it. Run, Pause and
// Stop reach the worker in two ways: through thread commands, which it must answer, and through
// flags under the pin's mutex, which decide whether it polls. The video size has to be chosen
// before the pin is connected.
void Log(const std::string& line) { OutputDebugString(("PushSource: " + line + "\n").c_str()); }

// How long the thread sleeps, while paused, before it looks at its commands.
constexpr uint32_t kIdleSliceMs = 20;

// Builds the YUY2 type at two bytes per pixel: 720 x 576 gives 720 * 2 * 576 = 829,440 bytes per
// sample.
CMediaType MakeVideoType(int32_t width, int32_t height) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) throw std::bad_alloc();
  const uint32_t size = static_cast<uint32_t>(width) * 2 * static_cast<uint32_t>(height);
  vih->AvgTimePerFrame = kPushFrameTime;
  // Computed in 64 bits at 25 frames per second and capped to the 32-bit field: 829,440 * 8 * 25 =
  // 165,888,000 fits, but a frame above 21,474,836 bytes would not.
  vih->dwBitRate = static_cast<uint32_t>(std::min<int64_t>(int64_t{size} * 8 * 25, UINT32_MAX));
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  vih->bmiHeader.biSizeImage = size;
  mt.SetSampleSize(size);
  mt.SetTemporalCompression(FALSE);
  return mt;
}

// Builds the fixed audio type: two channels of 16 bits make a 4-byte block, so 48,000 blocks per
// second are 192,000 bytes.
CMediaType MakeAudioType() {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wfx) throw std::bad_alloc();
  std::memset(wfx, 0, sizeof(WAVEFORMATEX));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = 2;
  wfx->nSamplesPerSec = 48000;
  wfx->wBitsPerSample = 16;
  wfx->nBlockAlign = 4;
  wfx->nAvgBytesPerSec = 48000 * 4;
  mt.SetSampleSize(4);
  mt.SetTemporalCompression(FALSE);
  return mt;
}

// The pin: its thread asks the feed for one frame at a time while running.
class PushStream final : public CSourceStream {
 public:
  PushStream(CSource* source, bool video, HRESULT* phr)
      : CSourceStream(video ? L"Video push pin" : L"Audio push pin", phr,
                      source, L"Output"),
        video_(video) {
    // The video size is only a starting value that SetVideoSize can replace; the audio format
    // stays as built here.
    format_ = video ? MakeVideoType(720, 576) : MakeAudioType();
  }
  // The worker uses this class's mutex, condition and format, so it must have ended before those
  // members are destroyed.
  ~PushStream() override { JoinThread(); }

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      *pmt = format_;
      return S_OK;
    });
  }

  // Raises the downstream request to at least one full sample and four buffers, and keeps larger
  // wishes. A request of 0 bytes becomes 829,440 for 720 x 576 video.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = *request;
    want.cbBuffer = std::max<int32_t>(want.cbBuffer, static_cast<int32_t>(SampleBytes()));
    want.cBuffers = std::max(want.cBuffers, 4);
    if (want.cbAlign < 1) want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties can succeed and still grant less than asked, so the granted values are checked
    // too.
    return actual.cBuffers >= want.cBuffers && actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
  }

  HRESULT Active() override {
    {
      // Reset before the base class starts the worker, so each activation stamps from zero and
      // marks its first sample as a discontinuity.
      std::lock_guard<std::mutex> lock(mutex_);
      frame_ = 0;
      running_ = false;
      stopping_ = false;
    }
    return CSourceStream::Active();
  }
  HRESULT Inactive() override {
    // Raising the stop flag first ends the worker's timed waits at once, so the base class does
    // not have to sit them out while it ends the thread.
    SetRunning(false, true);
    HRESULT hr = CSourceStream::Inactive();
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared only after the base class has finished with the worker.
    stopping_ = false;
    return hr;
  }
  void SetRunning(bool running, bool stopping = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = running;
    if (stopping) stopping_ = true;
    changed_.notify_all();
  }

  // Position 3 and 5: stored; position 7 (video only): the frame size.
  void SetCard(int32_t card) {
    std::lock_guard<std::mutex> lock(mutex_);
    card_ = card;
  }
  void SetGraphValue(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    graphValue_ = value;
  }
  HRESULT SetVideoSize(int32_t width, int32_t height) {
    // YUY2 stores its colour values per pair of pixels, so an odd width such as 721 is refused.
    if (width < 16 || width > kPushMaxWidth || width % 2 != 0 || height < 16 || height > kPushMaxHeight) {
      Log("SetVideoSize: size " + Number(width) + " x " + Number(height) + " refused");
      return E_INVALIDARG;
    }
    return qmcom::Guarded([&] {
      CMediaType wanted = MakeVideoType(width, height);
      std::lock_guard<std::mutex> lock(mutex_);
      // Asking for the current size succeeds even while connected; only a real change needs an
      // unconnected, stopped pin.
      if (wanted == format_) return S_OK;
      if (IsConnected() || !IsStopped()) {
        Log("SetVideoSize: the pin is connected; size kept");
        return VFW_E_ALREADY_CONNECTED;
      }
      format_ = wanted;
      return S_OK;
    });
  }

  HRESULT DoBufferProcessingLoop() override;
  HRESULT FillBuffer(IMediaSample*) override { return E_UNEXPECTED; }  // the loop fills its own samples

 private:
  // Takes the mutex itself, so it must not be called with the mutex held.
  uint32_t SampleBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_ ? format_.lSampleSize : kPushAudioBlockBytes;
  }
  // Sleeps up to ms, or until the state changes; false once stopping.
  bool Pause(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate looks at stopping_ alone: a change of running_ wakes the wait but does not end
    // it, and the new state is seen when the time is up.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
    return !stopping_;
  }

  const bool video_;
  std::mutex mutex_;  // a leaf: never held while calling out
  std::condition_variable changed_;
  CMediaType format_;
  int64_t frame_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  int32_t card_ = 0;
  int32_t graphValue_ = 0;
};

// Each round handles commands first, then checks state, feed, buffer and frame in that order.
// Every step that cannot go on waits briefly and starts over, so a Stop is noticed between any two
// steps that wait. Leaving the loop for any reason leads to the second loop, which keeps answering
// commands.
HRESULT PushStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  // Kept across rounds, so an empty poll does not give the buffer back and fetch another.
  IMediaSample* sample = nullptr;  // a sample the feed has not filled yet
  for (;;) {
    Command com;
    if (CheckRequest(&com)) {
      // The sender of a command blocks until it is answered. Run and Pause need only the reply,
      // since the flags carry the actual state; other commands stay pending for the caller of this
      // loop.
      if (com == CMD_RUN || com == CMD_PAUSE) {
        Reply(S_OK);
        continue;
      }
      break;  // Stop or Exit: the thread's loop answers
    }
    bool running;
    int32_t card;
    {
      // Both values are copied under the mutex and used after it is released, so the feed and
      // downstream are never called with it held.
      std::lock_guard<std::mutex> lock(mutex_);
      running = running_ && !stopping_;
      card = card_;
    }
    if (!running) {
      Pause(kIdleSliceMs);
      continue;
    }
    // Read anew in each round, so a feed installed, replaced or removed during a run takes effect
    // at the next poll.
    RecorderFeed feed{};
    auto get = GetRecorderFeed(&feed) ? (video_ ? feed.recorderVideo : feed.recorderAudio) : nullptr;
    if (!get) {
      // No feed: nothing to deliver.
      Pause(kPushRetryMs);
      continue;
    }
    if (!sample) {
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || !sample) {
        sample = nullptr;
        Pause(1);  // decommitted: a Stop is on its way
        continue;
      }
    }
    const uint32_t bytes = SampleBytes();
    BYTE* data = nullptr;
    // The feed writes a full block straight into the buffer, so the size must be checked before
    // the call.
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < static_cast<LONG>(bytes)) {
      Log("the allocator's buffers are too small; the pin waits for Stop");
      break;
    }
    int64_t stamp = 0;
    if (get(card, data, bytes, &stamp) == 0) {
      Pause(kPushRetryMs);  // no frame now
      continue;
    }
    int64_t n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted only once a frame was written. Empty polls leave no gap in the times: the next
      // frame follows the last one however long it took to come.
      n = frame_++;
    }
    // Frame 0 spans 0 to kPushFrameTime, frame 1 starts exactly there, and the feed's own stamp is
    // not used.
    REFERENCE_TIME start = n * kPushFrameTime, end = start + kPushFrameTime;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(n == 0);
    sample->SetActualDataLength(static_cast<LONG>(bytes));
    HRESULT hr = Deliver(sample);
    // Released before the result is looked at, so the failure path does not release it a second
    // time.
    sample->Release();
    sample = nullptr;
    // S_FALSE: downstream flushes and drops the frame. An error stops the
    // pin until the next Stop.
    if (FAILED(hr)) {
      Log("delivery failed; the pin waits for Stop");
      break;
    }
  }
  // A sample still waiting for a frame goes back to the allocator before the thread settles down
  // to wait.
  if (sample) sample->Release();
  // Wait for the Stop (or Exit) that ends the thread.
  for (;;) {
    Command com;
    if (CheckRequest(&com)) {
      if (com == CMD_RUN || com == CMD_PAUSE) {
        Reply(S_OK);
        continue;
      }
      return S_OK;
    }
    Pause(kIdleSliceMs);
  }
}

class PushSource final : public CSource, public IVideoPushConfig, public IAudioPushConfig {
 public:
  PushSource(bool video, IUnknown* outer, HRESULT* phr)
      : CSource(video ? L"Norvane VideoPush Source" : L"Norvane AudioPush Source", outer,
                video ? CLSID_NorvaneVideoPushSource : CLSID_NorvaneAudioPushSource, phr),
        video_(video) {
    stream_ = new PushStream(this, video, phr);  // CSource owns it
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Each variant offers only its own configuration interface, although the class implements
    // both.
    if (video_ && riid == IID_IVideoPushConfig) return GetInterface(static_cast<IVideoPushConfig*>(this), ppv);
    if (!video_ && riid == IID_IAudioPushConfig) return GetInterface(static_cast<IAudioPushConfig*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_cStateLock);
      HRESULT hr = CSource::Run(tStart);
      if (FAILED(hr)) return hr;
      // The worker may poll only after the base Run has succeeded, and an unconnected pin is left
      // idle.
      if (stream_->IsConnected()) stream_->SetRunning(true);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_cStateLock);
      // Cleared before the base call so that the worker starts no new frame; one already being
      // fetched may still be delivered.
      stream_->SetRunning(false);
      return CSource::Pause();
    });
  }
  // A live source: nothing to cue while paused.
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override {
    HRESULT hr = CSource::GetState(dwMSecs, State);
    // Tells the graph not to wait for a first sample in Paused, since the worker delivers only
    // while running.
    if (SUCCEEDED(hr) && State && *State == State_Paused) return VFW_S_CANT_CUE;
    return hr;
  }

  // Both private interfaces share slots 3 to 5.
  HRESULT STDMETHODCALLTYPE SetCardIndex(int32_t card) override {
    stream_->SetCard(card);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGraphValue(int32_t value) override {
    stream_->SetGraphValue(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVideoSize(int32_t width, int32_t height) override {
    // The state lock keeps Run and Pause of this filter out while the size is checked and changed.
    CAutoLock lock(&m_cStateLock);
    return stream_->SetVideoSize(width, height);
  }

 private:
  const bool video_;
  PushStream* stream_;
};

}  // namespace

HRESULT CreateVideoPushSource(IUnknown* outer, REFIID riid, void** ppv) {
  // The last argument picks the variant: true for video, false for audio.
  return CreateNewObject<PushSource>(outer, riid, ppv, true);
}
HRESULT CreateAudioPushSource(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<PushSource>(outer, riid, ppv, false);
}

void RecorderPushSourceClasses(std::vector<qmcom::BuiltinClass>& classes) {
  // No input types and one output type: YUY2 video here, PCM audio below. The merit keeps both out
  // of automatic graph building.
  classes.push_back({CLSID_NorvaneVideoPushSource, L"Norvane VideoPush Source", &CreateVideoPushSource,
                     MERIT_DO_NOT_USE, CLSID_LegacyAmFilterCategory, {}, {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}}});
  classes.push_back({CLSID_NorvaneAudioPushSource, L"Norvane AudioPush Source", &CreateAudioPushSource,
                     MERIT_DO_NOT_USE, CLSID_LegacyAmFilterCategory, {}, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}});
}

}  // namespace qmdshow::ff
