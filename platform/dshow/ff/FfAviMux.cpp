// The AVI multiplexer (see FfAviMux.h).
#include "platform/dshow/ff/FfAviMux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/FfPsEncoderWriterMux.h"
#include "platform/dshow/ff/FileWriterFilter.h"
#include "platform/dshow/ff/FfWriterCommon.h"

namespace qmdshow::ff {
namespace {


void Log(const std::string& line) { OutputDebugString(("AviMux: " + line + "\n").c_str()); }

constexpr int kOutputBufferBytes = kFfIoBufferSize;
// One video and one audio stream; the free pin after them refuses every type.
constexpr size_t kMaxInputs = 2;

enum class Kind { None, Video, Audio };

// The one test of what an input may carry. The output pointers may be null: CheckMediaType and
// kind() pass null to classify only, while OpenMux passes its settings to have them filled. They
// are written only after every check has passed, so a refused type leaves them untouched.
Kind KindOf(const AM_MEDIA_TYPE& mt, MuxVideo* video, MuxAudio* audio) {
  if (mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_YUY2 && mt.formattype == FORMAT_VideoInfo &&
      mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    // The format block is copied out rather than cast, so the alignment of pbFormat does not
    // matter.
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof(vih));
    const BITMAPINFOHEADER& b = vih.bmiHeader;
    // YUY2 stores two pixels in four bytes, so an odd width has no whole last pair. The lower
    // bound on biHeight also turns away negative heights.
    if (b.biWidth < 2 || b.biWidth > 1920 || b.biWidth % 2 || b.biHeight < 1 || b.biHeight > 1088) return Kind::None;
    // A missing frame time counts as 400,000 units of 100 ns, which is 25 frames a second. The
    // next check then allows 100,000 to 10,000,000 units, from 100 frames a second down to one.
    REFERENCE_TIME t = vih.AvgTimePerFrame > 0 ? vih.AvgTimePerFrame : 400000;
    if (t < UNITS / 100 || t > UNITS) return Kind::None;
    if (video) {
      video->present = true;
      video->width = b.biWidth;
      video->height = b.biHeight;
      video->frameTime = t;
    }
    return Kind::Video;
  }
  if (mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM && mt.formattype == FORMAT_WaveFormatEx &&
      mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX w;
    std::memcpy(&w, mt.pbFormat, sizeof(w));
    // Block align must agree with the channel count: 2 bytes for mono, 4 for stereo. A padded
    // layout is therefore refused.
    if (w.wBitsPerSample != 16 || w.nChannels < 1 || w.nChannels > 2 || w.nBlockAlign != w.nChannels * 2 ||
        w.nSamplesPerSec < 8000 || w.nSamplesPerSec > 96000)
      return Kind::None;
    if (audio) {
      audio->present = true;
      audio->rate = static_cast<int>(w.nSamplesPerSec);
      audio->channels = w.nChannels;
    }
    return Kind::Audio;
  }
  return Kind::None;
}

class AviMux;

// An input pin hands each sample to the shared muxer on the thread that delivers it; nothing is
// queued here.
class AviInput final : public CBaseInputPin {
 public:
  AviInput(AviMux* mux, CCritSec* lock, HRESULT* phr, const std::wstring& name);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // The pin proposes no types of its own, so the upstream pin has to offer one that CheckMediaType
  // accepts.
  HRESULT GetMediaType(int iPosition, CMediaType*) override {
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  // An unconnected pin is None whatever m_mt still holds, so a type left from an earlier
  // connection does not count as taken.
  Kind kind() const { return IsConnected() ? KindOf(m_mt, nullptr, nullptr) : Kind::None; }
  const CMediaType& Type() const { return m_mt; }

 private:
  AviMux* mux_;
};

class AviOutput final : public CBaseOutputPin {
 public:
  AviOutput(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseOutputPin(L"AVI output", filter, lock, phr, L"AVI Out") {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // A null subtype passes as well, so a downstream pin may ask for a stream without naming AVI.
    return pmt && pmt->majortype == MEDIATYPE_Stream &&
                   (pmt->subtype == MEDIASUBTYPE_Avi || pmt->subtype == GUID_NULL)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return qmcom::Guarded([&] {
      CMediaType mt(&MEDIATYPE_Stream);
      mt.SetSubtype(&MEDIASUBTYPE_Avi);
      mt.SetFormatType(&FORMAT_None);
      mt.SetSampleSize(1);
      mt.SetTemporalCompression(FALSE);
      *pmt = mt;
      return S_OK;
    });
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = *request;
    // The downstream request is only ever raised, to the I/O buffer size and to four buffers. The
    // allocator may still grant less: SampleOutput::Write cuts its data to the size of the sample
    // it gets.
    want.cbBuffer = std::max<int32_t>(want.cbBuffer, kOutputBufferBytes);
    want.cBuffers = std::max(want.cBuffers, 4);
    if (want.cbAlign < 1) want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers >= 1 && actual.cbBuffer >= 1 ? S_OK : E_FAIL;
  }
};

// The muxer's bytes as samples stamped with their offset.
class SampleOutput final : public MuxOutput {
 public:
  explicit SampleOutput(AviOutput* pin) : pin_(pin) {}
  int Write(const uint8_t* data, int size) override {
    int done = 0;
    // One write may span several samples. With 40,000-byte buffers at position 0, 100,000 bytes
    // leave as 0-40,000, 40,000-80,000 and 80,000-100,000.
    while (done < size) {
      IMediaSample* sample = nullptr;
      if (FAILED(pin_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return AVERROR(EIO);
      BYTE* dst = nullptr;
      sample->GetPointer(&dst);
      int n = std::min<int>(size - done, sample->GetSize());
      std::memcpy(dst, data + done, static_cast<size_t>(n));
      REFERENCE_TIME start = pos_, end = pos_ + n;
      sample->SetTime(&start, &end);
      sample->SetActualDataLength(n);
      sample->SetSyncPoint(TRUE);
      HRESULT hr = pin_->Deliver(sample);
      sample->Release();
      // S_FALSE counts as failure too: a downstream pin that is flushing or takes no more data
      // ends the write with an I/O error.
      if (hr != S_OK) return AVERROR(EIO);
      done += n;
      pos_ += n;
      // The end only grows. After a seek back to 4 in a 5,000-byte stream, writing 4 bytes moves
      // the position to 8 and leaves the end at 5,000.
      end_ = std::max(end_, pos_);
    }
    return 0;
  }
  // Seeking only moves the position and sends nothing downstream; the next Write carries it in its
  // stamps. AVSEEK_FORCE is a flag that may be combined with whence, so it is masked off before
  // the comparisons.
  int64_t Seek(int64_t offset, int whence) override {
    whence &= ~AVSEEK_FORCE;
    // A size query answers without moving the position.
    if (whence == AVSEEK_SIZE) return end_;
    // An unknown whence becomes -1 and is refused together with targets before the start of the
    // file.
    int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos_ + offset : whence == SEEK_END ? end_ + offset : -1;
    if (target < 0) return AVERROR(EINVAL);
    pos_ = target;
    return pos_;
  }

 private:
  // Not owned. The pin has to outlive the muxer that holds this output, which is why AviMux
  // declares output_ before mux_.
  AviOutput* pin_;
  int64_t pos_ = 0;
  int64_t end_ = 0;
};

// Samples go from AviInput::Receive through Write into the MuxFile, whose bytes return through
// SampleOutput to the output pin. A muxer lasts from a Pause out of Stopped until Stop. Where both
// locks are needed, lock_ is taken before writeMutex_; the streaming path and Finish take
// writeMutex_ alone.
class AviMux final : public CBaseFilter, public IConfigInterleaving, public IAMStreamConfig, public IQmStreamFinish {
 public:
  AviMux(const FfApi& api, IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"AVI Mux", outer, &lock_, CLSID_AviMux, phr), api_(api) {
    output_ = std::make_unique<AviOutput>(this, &lock_, phr);
    AddInput(phr);
  }
  ~AviMux() override {
    std::lock_guard<std::mutex> lock(writeMutex_);
    mux_.reset();
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IConfigInterleaving) return GetInterface(static_cast<IConfigInterleaving*>(this), ppv);
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IQmStreamFinish) return GetInterface(static_cast<IQmStreamFinish*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // Inputs come first and the output last, so the output's index moves up as inputs are added: 1
  // at first, 3 once both streams are connected.
  int GetPinCount() override { return static_cast<int>(inputs_.size()) + 1; }
  CBasePin* GetPin(int n) override {
    if (n < 0) return nullptr;
    if (static_cast<size_t>(n) < inputs_.size()) return inputs_[static_cast<size_t>(n)].get();
    return static_cast<size_t>(n) == inputs_.size() ? output_.get() : nullptr;
  }

  // Under the filter lock: one free input while fewer than two are connected.
  void InputConnected() {
    size_t connected = 0;
    for (auto& pin : inputs_)
      if (pin->IsConnected()) ++connected;
    // Starting from one pin, the first connection adds a second and the second connection adds a
    // third. Both kinds are then taken, so the third stays free. Pins are not removed on
    // disconnection, and reconnecting one while another is free adds nothing.
    if (connected == inputs_.size() && connected <= kMaxInputs) {
      HRESULT hr = S_OK;
      AddInput(&hr);
    }
  }
  // Expects Video or Audio; None would match any unconnected pin. The asking pin is left out so
  // that its own connection does not block a new type.
  bool KindTaken(Kind kind, const AviInput* except) const {
    for (auto& pin : inputs_)
      if (pin.get() != except && pin->kind() == kind) return true;
    return false;
  }

  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      // Read before the base call changes the state. Only a pause from Stopped opens a muxer;
      // pausing while running keeps the current one and its file.
      const bool fromStopped = IsStopped();
      // The base call comes first because it activates the pins and commits the output allocator,
      // which SampleOutput needs to get buffers. If OpenMux then fails, Stop undoes the
      // activation.
      HRESULT hr = CBaseFilter::Pause();
      if (FAILED(hr) || !fromStopped) return hr;
      hr = OpenMux();
      if (FAILED(hr)) CBaseFilter::Stop();
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      // The base Stop must come before the writer lock. It decommits the output allocator, which
      // releases a Write waiting for a buffer while holding writeMutex_; in the other order both
      // threads could wait for ever.
      HRESULT hr = CBaseFilter::Stop();
      std::lock_guard<std::mutex> write(writeMutex_);
      if (mux_ && !finished_) Log("stopped before the writer downstream finished the stream; the file is incomplete");
      mux_.reset();
      return hr;
    });
  }

  // IQmStreamFinish: the trailer and the rewritten header, while downstream still writes.
  HRESULT STDMETHODCALLTYPE Finish() override {
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> write(writeMutex_);
      if (!mux_ || finished_) return S_OK;
      // Set before the call, so a second Finish returns S_OK without another trailer even when the
      // first one failed. Later samples are refused by Write.
      finished_ = true;
      return mux_->Finish();
    });
  }

  // IConfigInterleaving
  HRESULT STDMETHODCALLTYPE put_Mode(LONG mode) override {
    if (mode < 0 || mode > 3) {
      Log("put_Mode: mode " + Number(mode) + " refused");
      return E_INVALIDARG;
    }
    CAutoLock lock(&lock_);
    mode_ = mode;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Mode(LONG* mode) override {
    if (!mode) return E_POINTER;
    CAutoLock lock(&lock_);
    *mode = mode_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Interleaving(const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) override {
    // Both values are checked before either is stored, so a refused call changes nothing. A null
    // pointer leaves its setting as it is.
    if ((interleave && *interleave < 0) || (preroll && *preroll < 0)) return E_INVALIDARG;
    CAutoLock lock(&lock_);
    if (interleave) interleave_ = *interleave;
    if (preroll) preroll_ = *preroll;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) override {
    if (!interleave || !preroll) return E_POINTER;
    CAutoLock lock(&lock_);
    *interleave = interleave_;
    *preroll = preroll_;
    return S_OK;
  }

  // IAMStreamConfig: the streams are copied, so only the video input's type is told.
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    return KindOf(*pmt, nullptr, nullptr) == Kind::Video ? S_OK : VFW_E_INVALIDMEDIATYPE;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (!ppmt) return E_POINTER;
    *ppmt = nullptr;
    CAutoLock lock(&lock_);
    for (auto& pin : inputs_) {
      if (pin->kind() != Kind::Video) continue;
      *ppmt = CreateMediaType(&pin->Type());
      return *ppmt ? S_OK : E_OUTOFMEMORY;
    }
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = *size = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int, AM_MEDIA_TYPE** ppmt, BYTE*) override {
    if (ppmt) *ppmt = nullptr;
    return E_NOTIMPL;
  }

  HRESULT Write(AviInput* pin, IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    REFERENCE_TIME start = 0, end = 0;
    // A sample without a time stamp is still written; timed tells the muxer that start means
    // nothing. A sample with a start but no stop time also counts as timed.
    const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
    const LONG length = sample->GetActualDataLength();
    const Kind kind = pin->kind();
    // Held through the whole muxer call, because video and audio can arrive on different upstream
    // threads and share one file position.
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (!mux_ || finished_) return VFW_E_WRONG_STATE;
    return kind == Kind::Video ? mux_->WriteVideo(data, length, timed, start)
                               : mux_->WriteAudio(data, length, timed, start);
  }

 private:
  void AddInput(HRESULT* phr) {
    wchar_t name[16];
    swprintf(name, 16, L"Input %02d", static_cast<int>(inputs_.size()) + 1);
    inputs_.push_back(std::make_unique<AviInput>(this, &lock_, phr, name));
  }
  // Under the filter lock, from Stopped, the output committed.
  HRESULT OpenMux() {
    // Pausing succeeds with nothing to write to, but mux_ stays empty and Write answers
    // VFW_E_WRONG_STATE.
    if (!output_->IsConnected()) {
      Log("Pause: \"AVI Out\" is not connected; nothing written");
      return S_OK;
    }
    MuxSettings settings;
    settings.format = "avi";
    for (auto& pin : inputs_)
      if (pin->IsConnected()) KindOf(pin->Type(), &settings.video, &settings.audio);
    if (!settings.video.present && !settings.audio.present) {
      Log("Pause: no input connected; nothing written");
      return S_OK;
    }
    // Built in a local and moved in under the writer lock, so a failed Open leaves mux_ empty.
    std::unique_ptr<MuxFile> mux;
    HRESULT hr = MuxFile::Open(api_, std::make_unique<SampleOutput>(output_.get()), settings, "AviMux", &mux);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(writeMutex_);
    mux_ = std::move(mux);
    finished_ = false;
    return S_OK;
  }

  const FfApi& api_;
  CCritSec lock_;
  std::vector<std::unique_ptr<AviInput>> inputs_;
  std::unique_ptr<AviOutput> output_;
  LONG mode_ = 0;  // INTERLEAVE_NONE
  REFERENCE_TIME interleave_ = UNITS;
  REFERENCE_TIME preroll_ = 0;
  std::mutex writeMutex_;  // the writer lock: the inputs share one muxer
  std::unique_ptr<MuxFile> mux_;
  bool finished_ = false;
};

AviInput::AviInput(AviMux* mux, CCritSec* lock, HRESULT* phr, const std::wstring& name)
    : CBaseInputPin(L"AVI input", mux, lock, phr, name.c_str()), mux_(mux) {}

HRESULT AviInput::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  Kind kind = KindOf(*pmt, nullptr, nullptr);
  if (kind == Kind::None) return VFW_E_TYPE_NOT_ACCEPTED;
  // One stream of each kind.
  return mux_->KindTaken(kind, this) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

HRESULT AviInput::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  // The base class already counts this pin as connected here, so InputConnected includes it.
  if (SUCCEEDED(hr)) qmcom::Guarded([&] {
      mux_->InputConnected();
      return S_OK;
    });
  return hr;
}

HRESULT AviInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // S_FALSE, given while flushing, also returns here, so such samples do not reach the file.
  if (hr != S_OK) return hr;
  return qmcom::Guarded([&] { return mux_->Write(this, sample); });
}

}  // namespace

HRESULT CreateAviMux(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<AviMux>(outer, riid, ppv, api);
}

void AviMuxClasses(std::vector<qmcom::BuiltinClass>& classes) {
  // MERIT_DO_NOT_USE keeps intelligent connect from inserting the muxer by itself; it has to be
  // added by name or CLSID.
  classes.push_back(FfBackedClass(CLSID_AviMux, L"AVI Mux", &CreateAviMux, MERIT_DO_NOT_USE,
                                  {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}},
                                  {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}}));
}

}  // namespace qmdshow::ff
