// The MPEG encoder-writers (see FfPsEncoderWriter.h).
#include "platform/dshow/ff/FfPsEncoderWriter.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/FfPsEncoderWriterMux.h"
#include "platform/dshow/ff/FfWriterCommon.h"

namespace qmdshow::ff {
namespace {


// Takes YUY2 pictures and 16-bit PCM from two input pins and passes both to one MuxFile, which
// encodes and writes them. Pause from Stopped builds that MuxFile from the connected types and the
// stored settings, Receive on either pin ends in Write, and Stop finishes the file. Name, bit rate
// and aspect therefore count only if set before that Pause. lock_ guards the settings and state
// changes, writeMutex_ guards mux_; code that needs both takes lock_ first, and Write takes
// writeMutex_ alone.
void Log(const std::string& line) { OutputDebugString(("MpegEncoder: " + line + "\n").c_str()); }

// What the encoder needs of the video input's type.
struct VideoInput {
  int width = 0;
  int height = 0;
  // In units of 100 ns: 400000 is 40 ms, or 25 pictures a second.
  REFERENCE_TIME frameTime = 400000;
  uint32_t aspectX = 4, aspectY = 3;
  uint32_t bitRate = 0;  // from the type's dwBitRate (SetFormat)
};

// Leaves *in untouched on failure. CheckMediaType accepts a video connection through this same
// function, which is why OpenFile and GetFormat parse the connected type again without testing the
// result.
bool ParseVideo(const AM_MEDIA_TYPE& mt, VideoInput* in) {
  if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_YUY2 || !mt.pbFormat) return false;
  BITMAPINFOHEADER bmi;
  VideoInput v;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof(vih));
    bmi = vih.bmiHeader;
    v.frameTime = vih.AvgTimePerFrame;
    v.bitRate = vih.dwBitRate;
  } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    VIDEOINFOHEADER2 vih;
    std::memcpy(&vih, mt.pbFormat, sizeof(vih));
    bmi = vih.bmiHeader;
    v.frameTime = vih.AvgTimePerFrame;
    v.bitRate = vih.dwBitRate;
    // The limit of 1000 keeps the sample aspect products in OpenFile well inside an int: at most
    // 1000 * 1920 = 1,920,000. A zero or larger value leaves the default 4:3.
    if (vih.dwPictAspectRatioX > 0 && vih.dwPictAspectRatioY > 0 && vih.dwPictAspectRatioX <= 1000 &&
        vih.dwPictAspectRatioY <= 1000) {
      v.aspectX = vih.dwPictAspectRatioX;
      v.aspectY = vih.dwPictAspectRatioY;
    }
  } else {
    return false;
  }
  // YUY2 stores pixels in pairs that share their colour samples, so the width must be even. The
  // lower height limit also turns away negative heights, which mark top-down pictures.
  if (bmi.biWidth < 16 || bmi.biWidth > 1920 || bmi.biWidth % 2 != 0 || bmi.biHeight < 16 || bmi.biHeight > 1088)
    return false;
  v.width = bmi.biWidth;
  v.height = bmi.biHeight;
  // A missing frame time becomes 25 pictures a second. What remains must lie between 100000 and
  // 10000000 units, that is from 100 pictures a second down to one.
  if (v.frameTime <= 0) v.frameTime = 400000;
  if (v.frameTime < UNITS / 100 || v.frameTime > UNITS) return false;
  *in = v;
  return true;
}

bool ParseAudio(const AM_MEDIA_TYPE& mt, int* rate, int* channels) {
  if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || mt.formattype != FORMAT_WaveFormatEx ||
      !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
  // The block size must match packed 16-bit samples: 2 bytes for mono, 4 for stereo.
  if (wfx.wBitsPerSample != 16 || wfx.nChannels < 1 || wfx.nChannels > 2 ||
      wfx.nBlockAlign != wfx.nChannels * 2)
    return false;
  // These are the three sampling rates of MPEG-1 audio, which the mp2 encoding relies on.
  if (wfx.nSamplesPerSec != 48000 && wfx.nSamplesPerSec != 44100 && wfx.nSamplesPerSec != 32000) return false;
  *rate = static_cast<int>(wfx.nSamplesPerSec);
  *channels = wfx.nChannels;
  return true;
}

class PsEncoderWriter;

class WriterInput final : public CBaseInputPin {
 public:
  WriterInput(PsEncoderWriter* filter, CCritSec* lock, HRESULT* phr, bool video);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt) return E_POINTER;
    VideoInput v;
    int rate = 0, channels = 0;
    bool ok = video_ ? ParseVideo(*pmt, &v) : ParseAudio(*pmt, &rate, &channels);
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The pin proposes no types of its own, so the upstream pin has to offer one that CheckMediaType
  // accepts.
  HRESULT GetMediaType(int iPosition, CMediaType*) override {
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  bool video() const { return video_; }
  const CMediaType& Type() const { return m_mt; }

 private:
  PsEncoderWriter* filter_;
  const bool video_;
};

class PsEncoderWriter final : public CBaseFilter, public IFileSinkFilter, public IAMStreamConfig {
 public:
  // The class id selects only the filter's name; both classes otherwise run the same code.
  PsEncoderWriter(const FfApi& api, REFCLSID clsid, IUnknown* outer, HRESULT* phr)
      : CBaseFilter(clsid == CLSID_HonestTechMpegEncoder ? L"HonestTech Mpeg Encoder" : L"MainConcept Mpeg Encoder",
                    outer, &lock_, clsid, phr),
        api_(api) {
    video_ = std::make_unique<WriterInput>(this, &lock_, phr, true);
    audio_ = std::make_unique<WriterInput>(this, &lock_, phr, false);
  }
  // Drops a multiplexer that is still open without calling Finish; finalising the file is left to
  // Stop.
  ~PsEncoderWriter() override {
    std::lock_guard<std::mutex> lock(writeMutex_);
    mux_.reset();
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? video_.get() : n == 1 ? audio_.get() : nullptr; }

  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      // Only the step from Stopped opens a file. A Pause from Running keeps the current
      // multiplexer, so the recording goes on in the same file.
      if (IsStopped()) {
        HRESULT hr = OpenFile();
        if (FAILED(hr)) return hr;
      }
      HRESULT hr = CBaseFilter::Pause();
      if (FAILED(hr)) CloseFile(false);
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      // The base class leaves the streaming state first, so the pins turn new samples away before
      // the file is finished.
      HRESULT hr = CBaseFilter::Stop();
      CloseFile(true);
      return hr;
    });
  }

  // IFileSinkFilter
  HRESULT STDMETHODCALLTYPE SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    if (!name) return E_POINTER;
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      if (!*name) {
        Log("SetFileName: an empty name is refused");
        return E_INVALIDARG;
      }
      fileName_ = name;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* pmt) override {
    CAutoLock lock(&lock_);
    return CopySinkFileName(fileName_, name, pmt);
  }

  // IAMStreamConfig: the video input's type, carrying the bit rate in force.
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    return qmcom::Guarded([&] {
      VideoInput v;
      if (!ParseVideo(*pmt, &v)) {
        Log("SetFormat: not a YUY2 video type");
        return VFW_E_INVALIDMEDIATYPE;
      }
      // Zero means that the type states no rate and passes; otherwise 100 kbit/s to 80 Mbit/s is
      // accepted.
      if (v.bitRate != 0 && (v.bitRate < 100000 || v.bitRate > 80000000)) {
        Log("SetFormat: bit rate " + Number(v.bitRate) + " out of range");
        return E_INVALIDARG;
      }
      CAutoLock lock(&lock_);
      // A zero rate keeps the one set earlier. The input's connected type is not changed here.
      if (v.bitRate) bitRate_ = v.bitRate;
      // Only VIDEOINFOHEADER2 has aspect fields, so a plain VIDEOINFOHEADER leaves the stored
      // aspect as it was.
      if (pmt->formattype == FORMAT_VideoInfo2) {
        aspectX_ = v.aspectX;
        aspectY_ = v.aspectY;
        aspectSet_ = true;
      }
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (!ppmt) return E_POINTER;
    *ppmt = nullptr;
    return qmcom::Guarded([&] {
      CAutoLock lock(&lock_);
      if (!video_->IsConnected()) return VFW_E_NOT_CONNECTED;
      // Works on a copy, so the changes below do not reach the pin's connected type.
      CMediaType mt = video_->Type();
      VideoInput v;
      ParseVideo(mt, &v);
      uint32_t rate = BitRateFor(v.height);
      if (mt.formattype == FORMAT_VideoInfo) {
        reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->dwBitRate = rate;
      } else {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat);
        vih->dwBitRate = rate;
        vih->dwPictAspectRatioX = aspectX_;
        vih->dwPictAspectRatioY = aspectY_;
      }
      *ppmt = CreateMediaType(&mt);
      return *ppmt ? S_OK : E_OUTOFMEMORY;
    });
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = 0;
    *size = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int, AM_MEDIA_TYPE** ppmt, BYTE*) override {
    if (ppmt) *ppmt = nullptr;
    return E_NOTIMPL;
  }

  // The inputs' samples, on their upstream threads.
  HRESULT Write(WriterInput* pin, IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    REFERENCE_TIME start = 0, end = 0;
    HRESULT times = sample->GetTime(&start, &end);
    // A sample with a start but no stop time still counts as timed, because GetTime then returns a
    // success code and only the start is used.
    const bool timed = SUCCEEDED(times);
    const LONG length = sample->GetActualDataLength();
    std::lock_guard<std::mutex> lock(writeMutex_);
    // mux_ is empty before the file is opened, after Stop, and when Pause found no input
    // connected.
    if (!mux_) return VFW_E_WRONG_STATE;
    return pin->video() ? mux_->WriteVideo(data, length, timed, start) : mux_->WriteAudio(data, length, timed, start);
  }
  void InputEnded() {
    CAutoLock lock(&lock_);
    // An unconnected input does not hold completion back: with video alone, the end of the video
    // is enough. With both connected, the first to end leaves all false and the second sends the
    // event.
    bool all = true;
    for (WriterInput* pin : {video_.get(), audio_.get()})
      if (pin->IsConnected() && !pin->IsAtEndOfStream()) all = false;
    if (all) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  }

 private:
  // A rate from SetFormat wins. Without one, 576 lines give 6,000,000 bit/s and 720 lines give
  // 15,000,000. Callers hold lock_, under which bitRate_ is written.
  uint32_t BitRateFor(int height) const {
    if (bitRate_) return bitRate_;
    return height >= 720 ? kPsDefaultHdBitRate : kPsDefaultSdBitRate;
  }

  // Under the filter lock, from Stopped.
  HRESULT OpenFile() {
    // Succeeds with mux_ left empty, so a graph that does not use this filter can still pause.
    if (!video_->IsConnected() && !audio_->IsConnected()) {
      Log("Pause: no input connected; no file written");
      return S_OK;
    }
    if (fileName_.empty()) {
      Log("Pause: no file name set");
      return E_FAIL;
    }
    MuxSettings settings;
    settings.format = "vob";
    if (video_->IsConnected()) {
      VideoInput v;
      ParseVideo(video_->Type(), &v);
      MuxVideo& mv = settings.video;
      mv.present = true;
      mv.codec = "mpeg2video";
      mv.width = v.width;
      mv.height = v.height;
      mv.frameTime = v.frameTime;
      mv.bitRate = BitRateFor(v.height);
      mv.gop = kPsGopSize;
      mv.bFrames = kPsBFrames;
      // The SD heights are treated as interlaced, other heights as progressive; the input type's
      // own interlace flags are not consulted.
      mv.interlaced = v.height == 576 || v.height == 480;
      // The display aspect over the stored size gives the sample aspect:
      // SetFormat's, else the input type's (4:3 without one).
      uint32_t ax = aspectSet_ ? aspectX_ : v.aspectX, ay = aspectSet_ ? aspectY_ : v.aspectY;
      // For 16:9 at 720x576 this gives 16 * 576 = 9216 over 9 * 720 = 6480, which is 64:45. The
      // fraction is passed on unreduced.
      mv.sarNum = static_cast<int>(ax) * v.height;
      mv.sarDen = static_cast<int>(ay) * v.width;
    }
    if (audio_->IsConnected()) {
      MuxAudio& ma = settings.audio;
      ma.present = true;
      ma.codec = "mp2";
      ParseAudio(audio_->Type(), &ma.rate, &ma.channels);
      ma.bitRate = kPsAudioBitRate;
    }
    std::unique_ptr<MuxFile> mux;
    // The file is opened into a local pointer, so a failure leaves mux_ empty and writers never
    // see a half-built multiplexer.
    HRESULT hr = MuxFile::Open(api_, CreateFileOutput(fileName_, "MpegEncoder"), settings, "MpegEncoder", &mux);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(writeMutex_);
    mux_ = std::move(mux);
    return S_OK;
  }
  void CloseFile(bool finish) {
    // Declared outside the inner block so that the multiplexer is destroyed after writeMutex_ is
    // released. Finish runs under the mutex: a Write in progress completes first, and a later one
    // finds mux_ empty. Without finish the file is dropped as it stands.
    std::unique_ptr<MuxFile> mux;
    {
      std::lock_guard<std::mutex> lock(writeMutex_);
      mux = std::move(mux_);
      if (mux && finish) mux->Finish();
    }
  }

  const FfApi& api_;
  CCritSec lock_;
  std::unique_ptr<WriterInput> video_;
  std::unique_ptr<WriterInput> audio_;
  std::wstring fileName_;
  uint32_t bitRate_ = 0;  // 0: by the picture size
  uint32_t aspectX_ = 4, aspectY_ = 3;
  bool aspectSet_ = false;
  std::mutex writeMutex_;  // the writer lock: both inputs share one multiplexer
  std::unique_ptr<MuxFile> mux_;
};

WriterInput::WriterInput(PsEncoderWriter* filter, CCritSec* lock, HRESULT* phr, bool video)
    : CBaseInputPin(video ? L"Video input" : L"Audio input", filter, lock, phr, video ? L"Video In" : L"Audio In"),
      filter_(filter),
      video_(video) {}

HRESULT WriterInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Only S_OK lets the sample through. The base class answers S_FALSE while flushing, which is a
  // success code but means the sample must not be written.
  if (hr != S_OK) return hr;
  return qmcom::Guarded([&] { return filter_->Write(this, sample); });
}

HRESULT WriterInput::EndOfStream() {
  // The base class must handle the end first, since InputEnded then asks each pin whether it has
  // ended.
  HRESULT hr = CBaseInputPin::EndOfStream();
  if (SUCCEEDED(hr)) filter_->InputEnded();
  return hr;
}

}  // namespace

HRESULT CreatePsEncoderWriter(const FfApi& api, REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<PsEncoderWriter>(outer, riid, ppv, api, clsid);
}

namespace {
HRESULT CreateMainConcept(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  return CreatePsEncoderWriter(api, CLSID_MainConceptMpegEncoder, outer, riid, ppv);
}
HRESULT CreateHonestTech(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  return CreatePsEncoderWriter(api, CLSID_HonestTechMpegEncoder, outer, riid, ppv);
}
}  // namespace

void PsEncoderWriterClasses(std::vector<qmcom::BuiltinClass>& classes) {
  std::vector<qmcom::BuiltinMediaType> inputs = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
  // MERIT_DO_NOT_USE keeps both classes out of automatic graph building, so an application has to
  // create them by class id.
  classes.push_back(FfBackedClass(CLSID_MainConceptMpegEncoder, L"MainConcept Mpeg Encoder", &CreateMainConcept,
                                  MERIT_DO_NOT_USE, inputs, {}));
  classes.push_back(FfBackedClass(CLSID_HonestTechMpegEncoder, L"HonestTech Mpeg Encoder", &CreateHonestTech,
                                  MERIT_DO_NOT_USE, inputs, {}));
}

}  // namespace qmdshow::ff
