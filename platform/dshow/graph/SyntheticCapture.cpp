// The synthetic video capture device (see SyntheticCapture.h).
#include "platform/dshow/graph/SyntheticCapture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/dshow/graph/CaptureCommon.h"

namespace qmdshow::graph {
namespace {

using Steady = std::chrono::steady_clock;

// The longest a streaming thread sleeps before it looks at its commands again.
constexpr DWORD kWaitSliceMs = 20;

// Wakes the streaming thread: clock advises, Run, Pause and Stop.
class Waker final : public CBaseObject, public IQmClockSignal {
 public:
  Waker() : CBaseObject(L"Capture waker") {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IQmClockSignal) {
      *ppv = static_cast<IQmClockSignal*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  void STDMETHODCALLTYPE Signal() override { Wake(); }

  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag stays set when no thread is waiting, so a wake-up that comes just before Wait is
    // not lost; several before one Wait count as one.
    woken_ = true;
    changed_.notify_all();
  }
  // Until woken or ms have passed; consumes the wake-up.
  void Wait(DWORD ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_; });
    woken_ = false;
  }

 private:
  // Starts at 1 for the creator: CaptureStream holds that reference and gives it back in its
  // destructor.
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
constexpr Colour kWhite = {255, 255, 255};
constexpr Colour kBlack = {0, 0, 0};

struct Yuv {
  uint8_t y, u, v;
};
// BT.601, studio range.
Yuv ToYuv(Colour c) {
  // The weights of y add up to 219, so black gives 16 and white 235; those of u and v add up to 0,
  // so a grey has both at 128. The grey 191, 191, 191 comes out as 180, 128, 128.
  double y = 16.0 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0;
  double u = 128.0 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0;
  double v = 128.0 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0;
  auto clamp = [](double x) { return static_cast<uint8_t>(std::clamp(x + 0.5, 0.0, 255.0)); };
  return {clamp(y), clamp(u), clamp(v)};
}

struct SubtypeInfo {
  const GUID* subtype;
  uint32_t compression;
  uint16_t bitCount;
};
// The order matters: entry 0 is the format a new pin starts with, and GetStreamCaps uses its index
// directly in this table.
const SubtypeInfo kSubtypes[] = {
    {&MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
    {&MEDIASUBTYPE_RGB24, BI_RGB, 24},
    {&MEDIASUBTYPE_RGB32, BI_RGB, 32},
};

const SubtypeInfo* FindSubtype(const GUID& subtype) {
  for (const SubtypeInfo& info : kSubtypes)
    if (*info.subtype == subtype) return &info;
  return nullptr;
}

// A complete capture type: VIDEOINFOHEADER with the image size computed here.
CMediaType MakeCaptureType(const SubtypeInfo& info, int32_t width, int32_t height, REFERENCE_TIME frameTime) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(info.subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) throw std::bad_alloc();
  // A negative height marks top-down storage and does not change the size. 720 x 576 in YUY2 has a
  // stride of 1440 bytes, which makes 829440 bytes.
  uint32_t size = CaptureStride(width, info.bitCount) * static_cast<uint32_t>(height < 0 ? -height : height);
  vih->AvgTimePerFrame = frameTime;
  // Computed in 64 bits and capped to fit the 32-bit field: 829440 bytes at a frame time of 400000
  // give 165888000 bits a second, but 1920 x 1080 RGB32 at 100 frames a second would need
  // 6635520000. frameTime must not be 0.
  vih->dwBitRate = static_cast<uint32_t>(std::min<int64_t>(
      static_cast<int64_t>(size) * 8 * UNITS / frameTime, static_cast<int64_t>(UINT32_MAX)));
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = info.bitCount;
  vih->bmiHeader.biCompression = info.compression;
  vih->bmiHeader.biSizeImage = size;
  mt.SetSampleSize(size);
  mt.SetTemporalCompression(FALSE);
  return mt;
}

// Checks a format given to SetFormat; on success *result is the normalised type.
HRESULT ValidateFormat(const AM_MEDIA_TYPE& mt, REFERENCE_TIME currentFrameTime, CMediaType* result) {
  if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
      mt.cbFormat < sizeof(VIDEOINFOHEADER))
    return VFW_E_INVALIDMEDIATYPE;
  const SubtypeInfo* info = FindSubtype(mt.subtype);
  if (!info) return VFW_E_INVALIDMEDIATYPE;
  VIDEOINFOHEADER vih;
  // Only the header is taken over; whatever follows it in the caller's block is ignored, and size
  // and bit rate are computed afresh.
  std::memcpy(&vih, mt.pbFormat, sizeof(vih));
  const BITMAPINFOHEADER& bmi = vih.bmiHeader;
  if (bmi.biCompression != info->compression || bmi.biBitCount != info->bitCount) return VFW_E_INVALIDMEDIATYPE;
  int32_t width = bmi.biWidth, height = bmi.biHeight;
  int32_t lines = height < 0 ? -height : height;
  if (width < 1 || width > kMaxCaptureWidth || height == INT32_MIN || lines < 1 || lines > kMaxCaptureHeight)
    return VFW_E_INVALIDMEDIATYPE;
  // YUY2 carries pixel pairs and is always stored top line first.
  if (info->bitCount == 16 && (width % 2 != 0 || height < 0)) return VFW_E_INVALIDMEDIATYPE;
  // A frame time of 0 or less counts as not given, and the pin's current one is kept.
  REFERENCE_TIME frameTime = vih.AvgTimePerFrame > 0 ? vih.AvgTimePerFrame : currentFrameTime;
  // The range is 100000 (100 frames a second) to 10000000 (one a second). The lower bound also
  // keeps 0 out of the divisions by the frame time in MakeCaptureType and WaitForFrame.
  if (frameTime < UNITS / 100 || frameTime > UNITS) return VFW_E_INVALIDMEDIATYPE;
  *result = MakeCaptureType(*info, width, height, frameTime);
  return S_OK;
}

class SyntheticCaptureDevice;

// One capture pin.
class CaptureStream final : public CSourceStream, public IAMStreamConfig, public IKsPropertySet {
 public:
  CaptureStream(SyntheticCaptureDevice* device, HRESULT* phr, const std::wstring& name);
  ~CaptureStream() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  // Only the current format.
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      *pmt = format_;
      return S_OK;
    });
  }

  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = *request;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A larger request is kept; a smaller one is raised to a whole picture, which FillBuffer
      // needs.
      want.cbBuffer = std::max<int32_t>(want.cbBuffer, static_cast<int32_t>(format_.lSampleSize));
    }
    want.cBuffers = std::max(want.cBuffers, 3);
    if (want.cbAlign < 1) want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked and still succeed, so what it really gives
    // decides.
    return actual.cBuffers >= want.cBuffers && actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
  }

  HRESULT Active() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Reset before the base class starts the thread, so each start from stopped counts from
      // frame 0 and sends nothing until StartRunning.
      frame_ = 0;
      running_ = false;
    }
    return CSourceStream::Active();
  }

  HRESULT Inactive() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The flags are set and the thread is woken before the base class waits for it to end; a
      // thread asleep in Wait would otherwise notice only after its slice.
      stopping_ = true;
      running_ = false;
    }
    waker_->Wake();
    HRESULT hr = CSourceStream::Inactive();
    IReferenceClock* clock = nullptr;
    {
      // Cleared only now that the thread has ended, so that the next start works. The clock is
      // taken out under the mutex but released after it, because Release calls out.
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = false;
      clock = clock_;
      clock_ = nullptr;
    }
    if (clock) clock->Release();
    return hr;
  }

  // The filter's Run and Pause (under the filter lock).
  void StartRunning(IReferenceClock* clock, REFERENCE_TIME tStart) {
    // The new clock is referenced before the old one is released, which matters when both are the
    // same object.
    if (clock) clock->AddRef();
    IReferenceClock* old = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = clock_;
      clock_ = clock;
      tStart_ = tStart;
      // Without a clock, stream time continues from the frame that is due.
      wallStart_ = Steady::now() - std::chrono::microseconds(frame_ * FrameTime() / 10);
      running_ = true;
    }
    if (old) old->Release();
    waker_->Wake();
  }
  void StopRunning() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // frame_ and clock_ stay as they are, so a later Run goes on with the next frame instead of
      // starting again.
      running_ = false;
    }
    waker_->Wake();
  }

  HRESULT DoBufferProcessingLoop() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  // IAMStreamConfig
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (!ppmt) return E_POINTER;
    *ppmt = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    *ppmt = CreateMediaType(&format_);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
  }
  // The capability structure is not provided: its size is 0 and GetStreamCaps
  // leaves it untouched.
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* piCount, int* piSize) override {
    if (!piCount || !piSize) return E_POINTER;
    *piCount = static_cast<int>(std::size(kSubtypes));
    *piSize = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override {
    (void)pSCC;
    if (!ppmt) return E_POINTER;
    *ppmt = nullptr;
    if (iIndex < 0 || iIndex >= static_cast<int>(std::size(kSubtypes))) return S_FALSE;
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(format_.pbFormat);
      // The types offered have a positive height whatever the current one is, because
      // ValidateFormat refuses YUY2 with a negative height.
      int32_t height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
      CMediaType mt = MakeCaptureType(kSubtypes[iIndex], vih->bmiHeader.biWidth, height, vih->AvgTimePerFrame);
      *ppmt = CreateMediaType(&mt);
      return *ppmt ? S_OK : E_OUTOFMEMORY;
    });
  }

  // IKsPropertySet: the pin category, read only.
  HRESULT STDMETHODCALLTYPE Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID, DWORD) override {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    (void)dwPropID;
    return E_PROP_ID_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                DWORD cbPropData, DWORD* pcbReturned) override {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!pPropData) return E_POINTER;
    if (cbPropData < sizeof(GUID)) return E_INVALIDARG;
    std::memcpy(pPropData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    if (pcbReturned) *pcbReturned = sizeof(GUID);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (pTypeSupport) *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

 private:
  // Does not lock, so callers hold mutex_. It relies on format_ having a format block, which the
  // constructor sees to.
  REFERENCE_TIME FrameTime() const {
    return reinterpret_cast<const VIDEOINFOHEADER*>(format_.pbFormat)->AvgTimePerFrame;
  }
  // True when the frame in frame_ is due; false to look at the commands again.
  bool WaitForFrame();
  void Draw(BYTE* data, int64_t frame);

  Waker* waker_;
  std::mutex mutex_;  // a leaf: never held while calling out
  // After construction only SetFormat replaces it, with the filter stopped and the pin
  // unconnected.
  CMediaType format_;
  // The number of the next frame to send. FillBuffer takes it and adds one; WaitForFrame moves it
  // on when frames are lost.
  int64_t frame_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  IReferenceClock* clock_ = nullptr;  // AddRef'd while running
  REFERENCE_TIME tStart_ = 0;
  // Used when there is no clock: the moment at which stream time was 0. If Run finds frame_ at 50
  // with a frame time of 400000, this is set 50 x 400000 / 10 = 2000000 microseconds back, so
  // frame 50 is due at once.
  Steady::time_point wallStart_{};
};

class SyntheticCaptureDevice final : public CSource, public IAMCrossbar {
 public:
  SyntheticCaptureDevice(const testing::CaptureDevice& device, IUnknown* outer, HRESULT* phr)
      : CSource(L"Synthetic capture device", outer, CLSID_SyntheticVideoCapture, phr) {
    std::vector<std::wstring> names = device.pinNames;
    if (names.empty()) names.push_back(L"Capture");
    for (const std::wstring& name : names) {
      // The base class constructor adds the pin to the filter, which then owns it; streams_ just
      // keeps the concrete type at hand.
      auto* stream = new CaptureStream(this, phr, name);
      streams_.push_back(stream);
    }
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMCrossbar) return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_cStateLock);
      // The base class goes first: from stopped it passes through Pause, which calls Active on the
      // connected pins, and both clear running_. StartRunning has to follow, or the flag would be
      // lost. Unconnected pins have no thread and are skipped.
      HRESULT hr = CSource::Run(tStart);
      if (FAILED(hr)) return hr;
      for (CaptureStream* stream : streams_)
        if (stream->IsConnected()) stream->StartRunning(m_pClock, tStart);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_cStateLock);
      // Cleared first, so that the pins hold back further frames while the base class changes
      // state.
      for (CaptureStream* stream : streams_) stream->StopRunning();
      HRESULT hr = CSource::Pause();
      if (FAILED(hr)) return hr;
      return S_OK;
    });
  }
  // A live source: nothing to cue while paused.
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override {
    HRESULT hr = CSource::GetState(dwMSecs, State);
    // This is a success code; it tells a waiting graph not to expect a first frame from this
    // filter while paused.
    if (SUCCEEDED(hr) && *State == State_Paused) return VFW_S_CANT_CUE;
    return hr;
  }

 private:
  std::vector<CaptureStream*> streams_;  // owned by CSource
};

CaptureStream::CaptureStream(SyntheticCaptureDevice* device, HRESULT* phr, const std::wstring& name)
    : CSourceStream(L"Capture pin", phr, device, name.c_str()), waker_(new Waker) {
  // YUY2 at 25 frames a second. A valid block is needed from the start, as FrameTime and Draw read
  // it unchecked.
  format_ = MakeCaptureType(kSubtypes[0], 720, 576, kDefaultCaptureFrameTime);
}

CaptureStream::~CaptureStream() {
  // The thread ends before the waker goes.
  JoinThread();
  if (clock_) clock_->Release();
  waker_->Release();
}

HRESULT CaptureStream::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  return qmcom::Guarded([&] {
    // The state lock comes first and mutex_ second. Run and Pause take the same state lock, so the
    // state cannot change between the IsStopped check and the new format.
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType wanted;
    REFERENCE_TIME current;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      current = FrameTime();
    }
    HRESULT hr = ValidateFormat(*pmt, current, &wanted);
    if (FAILED(hr)) return hr;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    std::lock_guard<std::mutex> guard(mutex_);
    // A connected pin cannot change its type, but setting the one it already has succeeds. The
    // normalised type is compared, not the caller's.
    if (IsConnected()) return wanted == format_ ? S_OK : VFW_E_ALREADY_CONNECTED;
    format_ = wanted;
    return S_OK;
  });
}

bool CaptureStream::WaitForFrame() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || stopping_) {
    lock.unlock();
    waker_->Wait(kWaitSliceMs);
    return false;
  }
  const REFERENCE_TIME frameTime = FrameTime();
  IReferenceClock* clock = clock_;
  // A reference for this pass, since Inactive or StartRunning may take clock_ away once the mutex
  // is released.
  if (clock) clock->AddRef();
  const REFERENCE_TIME tStart = tStart_;
  const Steady::time_point wallStart = wallStart_;
  int64_t frame = frame_;
  lock.unlock();

  REFERENCE_TIME streamTime = 0;
  if (clock) {
    REFERENCE_TIME now = 0;
    // A failing clock reads as stream time 0, at which only frame 0 is due.
    if (FAILED(clock->GetTime(&now))) now = tStart;
    streamTime = now - tStart;
  } else {
    streamTime = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - wallStart).count() * 10;
  }
  // With a frame time of 400000, frame 10 is due from 4000000 and is still sent at 4799999. From
  // 4800000 on, frame_ jumps to 4800000 / 400000 = 12, and 10 and 11 are not sent.
  bool due = streamTime >= frame * frameTime;
  if (due) {
    // More than a frame behind: the frames missed are lost.
    if (streamTime >= (frame + 2) * frameTime) {
      std::lock_guard<std::mutex> guard(mutex_);
      if (frame_ == frame) frame_ = streamTime / frameTime;
    }
  } else {
    REFERENCE_TIME wait = frame * frameTime - streamTime;
    DWORD ms = static_cast<DWORD>(std::min<REFERENCE_TIME>(wait / MILLISECONDS + 1, kWaitSliceMs));
    DWORD_PTR cookie = 0;
    IQmClockAdvise* advise = nullptr;
    if (clock && SUCCEEDED(clock->QueryInterface(IID_IQmClockAdvise, reinterpret_cast<void**>(&advise))) &&
        advise) {
      // Asks a clock that offers this interface to signal the waker when the frame falls due. A
      // cookie of 0 stands for no advise; the wait below then ends by its time limit or another
      // wake-up.
      if (FAILED(advise->AdviseSignal(tStart, frame * frameTime, waker_, &cookie))) cookie = 0;
      advise->Release();
    }
    waker_->Wait(ms);
    // The wait may have ended for another reason, so the advise is withdrawn before it can fire
    // during a later wait.
    if (cookie) clock->Unadvise(cookie);
  }
  if (clock) clock->Release();
  // Still false after a wait: the loop looks at its commands, calls again and measures the time
  // anew.
  return due;
}

HRESULT CaptureStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  for (;;) {
    Command com;
    if (CheckRequest(&com)) {
      // Run and Pause only need an answer, since running_ and not the command decides whether
      // frames flow.
      if (com == CMD_RUN || com == CMD_PAUSE) {
        Reply(S_OK);
        continue;
      }
      return S_OK;  // Stop or Exit: the thread's loop answers
    }
    if (!WaitForFrame()) continue;
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr) || !sample) {
      // Decommitted: a Stop is on its way.
      Sleep(1);
      continue;
    }
    hr = FillBuffer(sample);
    if (hr == S_OK) hr = Deliver(sample);
    sample->Release();
    // S_FALSE: downstream is flushing, the frame is dropped. An error stops
    // the pin until the next Stop.
    if (FAILED(hr)) return S_OK;
  }
}

HRESULT CaptureStream::FillBuffer(IMediaSample* sample) {
  int64_t frame;
  REFERENCE_TIME frameTime;
  LONG size;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The number is taken and moved on under one lock, so the next WaitForFrame asks for the
    // following frame.
    frame = frame_++;
    frameTime = FrameTime();
    size = static_cast<LONG>(format_.lSampleSize);
  }
  // Draw writes size bytes without a check of its own.
  if (sample->GetSize() < size) return E_FAIL;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Draw(data, frame);
  }
  // Each frame ends where the next begins: at a frame time of 400000, frame 3 runs from 1200000 to
  // 1600000.
  REFERENCE_TIME start = frame * frameTime, end = start + frameTime;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(frame == 0);
  sample->SetActualDataLength(size);
  return S_OK;
}

void CaptureStream::Draw(BYTE* data, int64_t frame) {
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(format_.pbFormat);
  const BITMAPINFOHEADER& bmi = vih->bmiHeader;
  const int width = bmi.biWidth;
  const int lines = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  // RGB with a positive height is stored bottom line first; YUY2 is top down although its height
  // is positive.
  const bool bottomUp = bmi.biCompression == BI_RGB && bmi.biHeight > 0;
  const size_t stride = CaptureStride(width, bmi.biBitCount);
  const int bytesPerPixel = bmi.biBitCount / 8;

  // Three kinds of line: the bars, the moving bar, the counter.
  auto makeLine = [&](auto colourAt) {
    // Zero bytes fill the padding at the end of a line and the fourth byte of an RGB32 pixel.
    std::vector<BYTE> row(stride, 0);
    if (bmi.biBitCount == 16) {
      for (int x = 0; x + 1 < width; x += 2) {
        // Two pixels share four bytes, Y U Y V: each keeps its own brightness, while the colour
        // parts are averaged, with halves rounded up.
        Yuv a = ToYuv(colourAt(x)), b = ToYuv(colourAt(x + 1));
        BYTE* p = row.data() + x * 2;
        p[0] = a.y;
        p[1] = static_cast<uint8_t>((a.u + b.u + 1) / 2);
        p[2] = b.y;
        p[3] = static_cast<uint8_t>((a.v + b.v + 1) / 2);
      }
    } else {
      for (int x = 0; x < width; ++x) {
        BYTE* p = row.data() + x * bytesPerPixel;
        Colour c = colourAt(x);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      }
    }
    return row;
  };
  // At width 720 a cell is 22 pixels; 32 cells fill 704, and the last 16 pixels are black because
  // their bit number is 32. The minimum of 1 avoids a division by 0 below width 32, where only the
  // upper bits fit in the line.
  const int cellWidth = std::max(1, width / kCounterBits);
  const uint32_t counter = static_cast<uint32_t>(frame);
  // At width 720 a bar is 90 pixels: x = 89 gives index 0 and x = 90 gives 1. As x is below width,
  // the index stays below 8.
  const std::vector<BYTE> bars =
      makeLine([&](int x) { return kBars[static_cast<size_t>(x) * 8 / static_cast<size_t>(width)]; });
  const std::vector<BYTE> moving = makeLine([](int) { return kWhite; });
  const std::vector<BYTE> count = makeLine([&](int x) {
    int bit = x / cellWidth;
    return bit < kCounterBits && ((counter >> (kCounterBits - 1 - bit)) & 1u) ? kWhite : kBlack;
  });

  const int counterTop = std::max(0, lines - kCounterLines);
  // With 576 lines counterTop is 560: frame 69 has the bar at 552 and frame 70 at 0 again. With 16
  // lines or fewer counterTop is 0, and the inner max keeps the remainder from dividing by 0.
  const int movingTop = static_cast<int>((frame * kMovingBarLines) % std::max(1, counterTop));
  for (int y = 0; y < lines; ++y) {
    // The counter is tested first, so the moving bar cannot cover it.
    const std::vector<BYTE>& row = y >= counterTop                                           ? count
                                   : y >= movingTop && y < movingTop + kMovingBarLines ? moving
                                                                                           : bars;
    std::memcpy(data + static_cast<size_t>(bottomUp ? lines - 1 - y : y) * stride, row.data(), stride);
  }
}

}  // namespace

HRESULT CreateSyntheticCapture(const testing::CaptureDevice& device, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return qmcom::Guarded([&] {
    HRESULT hr = S_OK;
    auto* filter = new SyntheticCaptureDevice(device, outer, &hr);
    return QueryNewObject(filter, hr, riid, ppv);
  });
}

}  // namespace qmdshow::graph
