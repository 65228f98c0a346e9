// The ASF writer (see FfAsfWriter.h).
#include "platform/dshow/ff/FfAsfWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/FfApi.h"
#include "platform/dshow/wmf/Wmf.h"
#include "platform/win/Kernel.h"
#include "platform/dshow/ff/FfWriterCommon.h"

namespace qmdshow::ff {

// Encodes uncompressed audio and video arriving on two input pins into one ASF file, using
// FFmpeg's wmv2 and wmav2 encoders and its asf muxer. Settings come from a profile or SetFormat
// and can change only while the filter is stopped; Pause from Stopped turns them into encoders,
// converters and a file with its header. Each pin then passes its samples through Write to
// WriteLocked, which converts, encodes and muxes them. Stop flushes the converter and encoders and
// writes the trailer. The filter lock guards settings and state changes, the writer lock guards
// the open output, and code needing both takes the filter lock first.
int AsfQualityToQscale(int quality) {
  quality = std::clamp(quality, 1, 100);
  // Maps quality 1..100 linearly onto quantisers 31..2, so higher quality means a smaller
  // quantiser. The integer division rounds down: 100 gives 2, 50 gives 2 + 1450 / 99 = 16, and 1
  // gives 31.
  return 2 + (100 - quality) * 29 / 99;
}

namespace {

constexpr int kMaxInputWidth = 4096;
constexpr int kMaxInputHeight = 2160;
constexpr int64_t kUnitsPerSecond = 10000000;

void Log(const std::string& text) { OutputDebugString(("WM Asf Writer: " + text + "\n").c_str()); }

enum class InputKind { Audio, Video };

class FfAsfWriter;

// One class serves both inputs. The kind fixed at construction decides which types are accepted
// and which encoder the samples reach.
class AsfInputPin final : public CBaseInputPin {
 public:
  AsfInputPin(FfAsfWriter* filter, CCritSec* lock, HRESULT* phr, InputKind kind);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // One type naming what the input takes (major type and subtype, no format
  // block), so that a search of the writer's inputs by major type finds each;
  // the connection itself takes the upstream pin's complete type.
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  InputKind Kind() const { return m_kind; }

 private:
  // Not referenced: the pin is a member of this filter, so it cannot outlive it.
  FfAsfWriter* m_writer;
  InputKind m_kind;
};

// The audio input's format and the video input's picture, as connected.
struct AudioInput {
  int rate = 0;
  int channels = 0;
};
struct VideoInput {
  int width = 0;
  int height = 0;
  int stride = 0;
};

class FfAsfWriter final : public CBaseFilter, public IFileSinkFilter, public IConfigAsfWriter, public IAMStreamConfig {
 public:
  // Both pins share the filter's lock and the same result pointer, so a failure in any base or pin
  // construction can be reported through phr.
  FfAsfWriter(const FfApi& api, IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"WM Asf Writer", outer, &m_filterLock, CLSID_WMAsfWriter, phr),
        m_api(api),
        m_audioPin(this, &m_filterLock, phr, InputKind::Audio),
        m_videoPin(this, &m_filterLock, phr, InputKind::Video) {}
  // Destruction without a preceding Stop drops the output without flushing the encoders or writing
  // a trailer. The inner scope releases the writer lock before the profile is let go.
  ~FfAsfWriter() override {
    {
      std::lock_guard<std::mutex> lock(m_writeLock);
      CloseOutput(false);
    }
    if (m_profile) m_profile->Release();
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IConfigAsfWriter) return GetInterface(static_cast<IConfigAsfWriter*>(this), ppv);
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // Both pins exist for the filter's whole life, connected or not; OpenOutput creates streams only
  // for the connected ones.
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &m_audioPin;
    if (n == 1) return &m_videoPin;
    return nullptr;
  }

  // ---- IMediaFilter: the file lives from Pause (from Stopped) to Stop ----
  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      // Pausing from Running must keep the file already being written, so only the transition from
      // Stopped opens one.
      const bool opening = m_State == State_Stopped;
      if (opening) {
        // The output is ready before the base class makes the pins active, so the first sample
        // already finds its encoder. A failure here leaves the filter stopped.
        HRESULT hr = OpenOutput();
        if (FAILED(hr)) return hr;
      }
      HRESULT hr = CBaseFilter::Pause();
      // The state change failed, so no Stop will follow to release what OpenOutput built. An
      // output that was already open before this call is left alone.
      if (FAILED(hr) && opening) {
        std::lock_guard<std::mutex> write(m_writeLock);
        CloseOutput(false);
      }
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      // The inputs stop taking samples first; one being written finishes
      // under the writer lock before the file is finalised.
      HRESULT hr = CBaseFilter::Stop();
      std::lock_guard<std::mutex> write(m_writeLock);
      // Stopping an already stopped filter finds no open output and gets S_OK here. When both
      // steps fail, the base class's error is the one returned.
      HRESULT hrClose = CloseOutput(true);
      return FAILED(hr) ? hr : hrClose;
    });
  }

  // ---- IFileSinkFilter ----
  HRESULT STDMETHODCALLTYPE SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
    (void)pmt;
    if (!pszFileName) return E_POINTER;
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      // The name is read once, in OpenOutput, so a change made while streaming could not reach the
      // file in use.
      if (!IsStopped()) return VFW_E_NOT_STOPPED;
      if (*pszFileName == L'\0') return E_INVALIDARG;
      m_fileName = pszFileName;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    CAutoLock lock(&m_filterLock);
    return CopySinkFileName(m_fileName, ppszFileName, pmt, MEDIASUBTYPE_Asf);
  }

  // ---- IConfigAsfWriter ----
  HRESULT STDMETHODCALLTYPE ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentProfileId(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConfigureFilterUsingProfileGuid(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentProfileGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConfigureFilterUsingProfile(IWMProfile* pProfile) override {
    if (!pProfile) return E_POINTER;
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      if (!IsStopped()) return VFW_E_NOT_STOPPED;
      // ReadProfile fills in a copy, because it may refuse a later stream after accepting earlier
      // ones. A refused profile therefore leaves both the settings and the current profile as they
      // were.
      AsfWriterSettings settings = m_settings;
      HRESULT hr = ReadProfile(pProfile, &settings);
      if (FAILED(hr)) return hr;
      // The pins and their connections stay as they are; the new settings
      // apply from the next Pause.
      m_settings = settings;
      // The new reference is taken before the old one is dropped, so configuring the same profile
      // object twice cannot destroy it in between.
      pProfile->AddRef();
      if (m_profile) m_profile->Release();
      m_profile = pProfile;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetCurrentProfile(IWMProfile** ppProfile) override {
    if (!ppProfile) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *ppProfile = m_profile;
    // No profile has been configured; the caller has already been given a null pointer.
    if (!m_profile) return E_FAIL;
    // The caller receives its own reference and must release it.
    m_profile->AddRef();
    return S_OK;
  }

  // ---- IAMStreamConfig: the encoded video's size and bit rate ----
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (pmt->majortype != MEDIATYPE_Video || pmt->formattype != FORMAT_VideoInfo || !pmt->pbFormat ||
        pmt->cbFormat < sizeof(VIDEOINFOHEADER)) {
      Log("SetFormat: not a video type with a VIDEOINFOHEADER");
      return E_INVALIDARG;
    }
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
    const LONG w = vih->bmiHeader.biWidth;
    // A negative height only states row order, so its magnitude is what counts as the size.
    const LONG h = std::labs(vih->bmiHeader.biHeight);
    // Both sides must be even because the encoder works in 4:2:0, where one chroma sample covers a
    // 2x2 block. A size of 0x0 passes and means that the size stays as it is, while a zero on one
    // side only is refused.
    if (w < 0 || w > kMaxInputWidth || h > kMaxInputHeight || (w % 2) != 0 || (h % 2) != 0 ||
        (w == 0) != (h == 0)) {
      Log("SetFormat: unusable picture size");
      return E_INVALIDARG;
    }
    if (w > 0) {
      m_settings.width = static_cast<int>(w);
      m_settings.height = static_cast<int>(h);
    }
    // A bit rate of zero keeps the previous one, so a caller can change the size alone.
    if (vih->dwBitRate > 0) m_settings.videoBitrate = vih->dwBitRate;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) override {
    if (!ppmt) return E_POINTER;
    *ppmt = nullptr;
    CAutoLock lock(&m_filterLock);
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&kSubtypeWmv2);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    vih->dwBitRate = static_cast<DWORD>(m_settings.videoBitrate);
    // The frame duration in 100 ns units, rounded down: 25 fps gives 400000 and 30 fps gives
    // 333333.
    vih->AvgTimePerFrame = kUnitsPerSecond / m_settings.fps;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = m_settings.width;
    vih->bmiHeader.biHeight = m_settings.height;
    vih->bmiHeader.biPlanes = 1;
    // 4:2:0 averages 12 bits a pixel: 8 of luma and 4 of shared chroma.
    vih->bmiHeader.biBitCount = 12;
    vih->bmiHeader.biCompression = MAKEFOURCC('W', 'M', 'V', '2');
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
  }
  // Reports an empty capability list, which is why GetStreamCaps refuses any index.
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* piCount, int* piSize) override {
    if (!piCount || !piSize) return E_POINTER;
    *piCount = 0;
    *piSize = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int, AM_MEDIA_TYPE** ppmt, BYTE*) override {
    if (ppmt) *ppmt = nullptr;
    return E_INVALIDARG;
  }

  // ---- the inputs' side ----
  HRESULT Write(InputKind kind, IMediaSample* sample);
  // The part of Write done under the writer lock. It sets failedNow only on the call in which the
  // output first breaks, leaving the notification to Write.
  HRESULT WriteLocked(InputKind kind, const BYTE* data, LONG length, bool timed, REFERENCE_TIME start,
                      bool* failedNow);
  void InputEnded();

 private:
  static constexpr GUID kSubtypeWmv2 = FourccGuid(MAKEFOURCC('W', 'M', 'V', '2'));

  static HRESULT ReadProfile(IWMProfile* profile, AsfWriterSettings* settings);
  HRESULT OpenOutput();
  // The caller must hold the writer lock. It copes with any partly built output and with none, so
  // it also serves as the cleanup for a failed open.
  HRESULT CloseOutput(bool finalise);
  bool AddVideoStream();
  bool AddAudioStream();
  int Drain(AVCodecContext* enc, AVStream* st);  // writes what the encoder has; 0 or an AVERROR
  int EncodeAudioFrames(bool flushAll);
  void Fail(const std::string& what, int error);

  const FfApi& m_api;
  // Declared ahead of the pins because their constructors are handed its address.
  CCritSec m_filterLock;
  AsfInputPin m_audioPin;
  AsfInputPin m_videoPin;
  std::wstring m_fileName;
  AsfWriterSettings m_settings;
  // Ensures one completion event per opened file; OpenOutput clears it.
  bool m_completeSent = false;
  IWMProfile* m_profile = nullptr;  // the profile last configured, referenced

  // Under m_writeLock, from Pause to Stop.
  std::mutex m_writeLock;
  // Doubles as the sign that a file is open: samples are refused while it is null.
  AVFormatContext* m_oc = nullptr;
  AVCodecContext* m_venc = nullptr;
  AVCodecContext* m_aenc = nullptr;
  AVStream* m_vst = nullptr;
  AVStream* m_ast = nullptr;
  SwsContext* m_sws = nullptr;
  SwrContext* m_swr = nullptr;
  // One packet reused for both streams, which works because Drain runs only under the writer lock.
  AVPacket* m_pkt = nullptr;
  // The picture as delivered. The encoded size is in the settings, and the scaler bridges the two.
  VideoInput m_vin;
  AudioInput m_ain;
  // The lowest frame number the next picture may take, which keeps timestamps strictly increasing.
  int64_t m_nextVideoPts = 0;
  // Set once the first audio block has fixed where the audio starts on the timeline.
  bool m_audioAnchored = false;
  // Counts samples at the encoder's rate, not the input's.
  int64_t m_nextAudioPts = 0;
  // All channels hold the same number of samples, so the code measures the first one only.
  std::vector<std::vector<float>> m_pending;  // converted audio not yet encoded, per channel
  // Once set, further samples are refused until the next OpenOutput, and the abort event is not
  // repeated.
  bool m_failed = false;
};

// ---------------------------------------------------------------- pins

AsfInputPin::AsfInputPin(FfAsfWriter* filter, CCritSec* lock, HRESULT* phr, InputKind kind)
    : CBaseInputPin(L"ASF writer input", filter, lock, phr,
                    kind == InputKind::Audio ? L"Audio Input 01" : L"Video Input 01"),
      m_writer(filter),
      m_kind(kind) {}

HRESULT AsfInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (m_kind == InputKind::Audio) {
    // 16 bytes is the PCM format without the trailing cbSize field, which some sources leave out.
    if (pmt->majortype != MEDIATYPE_Audio || pmt->subtype != MEDIASUBTYPE_PCM ||
        pmt->formattype != FORMAT_WaveFormatEx || !pmt->pbFormat || pmt->cbFormat < 16)
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wfx{};
    // Copying into a zeroed structure lets a 16-byte block be read without running past its end.
    std::memcpy(&wfx, pmt->pbFormat, std::min<size_t>(pmt->cbFormat, sizeof wfx));
    // The block alignment must match 16-bit interleaved samples, since WriteLocked computes sample
    // counts from channels * 2 alone.
    if (wfx.wFormatTag != 1 || wfx.wBitsPerSample != 16 || wfx.nChannels < 1 || wfx.nChannels > 2 ||
        wfx.nSamplesPerSec < 8000 || wfx.nSamplesPerSec > 96000 || wfx.nBlockAlign != wfx.nChannels * 2)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  if (pmt->majortype != MEDIATYPE_Video || pmt->subtype != MEDIASUBTYPE_YUY2 || !pmt->pbFormat)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bmi = nullptr;
  // The two format blocks place the bitmap header at different offsets, so the size is checked
  // against the matching structure before the header is read.
  if (pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
    bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader;
  else if (pmt->formattype == FORMAT_VideoInfo2 && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)->bmiHeader;
  if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
  const LONG w = bmi->biWidth, h = std::labs(bmi->biHeight);
  // YUY2 stores two pixels in four bytes, so the width must be even. The height may be odd here,
  // because the scaler produces the encoder's even size.
  if (w < 2 || w > kMaxInputWidth || (w % 2) != 0 || h < 2 || h > kMaxInputHeight) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT AsfInputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return qmcom::Guarded([&] {
    const bool audio = m_kind == InputKind::Audio;
    CMediaType mt(audio ? &MEDIATYPE_Audio : &MEDIATYPE_Video);
    mt.SetSubtype(audio ? &MEDIASUBTYPE_PCM : &MEDIASUBTYPE_YUY2);
    mt.SetFormatType(&FORMAT_None);
    *pmt = mt;
    return S_OK;
  });
}

HRESULT AsfInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Any result other than S_OK from the base class, S_FALSE included, goes back upstream and the
  // sample is not written.
  if (hr != S_OK) return hr;
  return m_writer->Write(m_kind, pSample);
}

HRESULT AsfInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // The base class call comes first because InputEnded then asks each connected pin whether it has
  // reached its end.
  CBaseInputPin::EndOfStream();
  m_writer->InputEnded();
  return S_OK;
}

// ---------------------------------------------------------------- the profile

// The writer's settings from the profile's streams: the video stream's size,
// frame rate, key interval and rate control, the audio stream's format and
// bit rate. A kind the profile lacks keeps its settings; a stream the writer
// cannot encode refuses the whole profile.
HRESULT FfAsfWriter::ReadProfile(IWMProfile* profile, AsfWriterSettings* settings) {
  DWORD count = 0;
  HRESULT hr = profile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  bool any = false;
  for (DWORD i = 0; i < count; ++i) {
    IWMStreamConfig* stream = nullptr;
    hr = profile->GetStream(i, &stream);
    // A success code without a stream object is treated as an error rather than dereferenced.
    if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_UNEXPECTED;
    qmwmf::VideoParams video{};
    qmwmf::AudioParams audio{};
    // A stream's kind is found by trying: video parameters first, then audio. If a profile has
    // several streams of one kind, the last one's settings win.
    if (SUCCEEDED(stream->GetVideoParams(&video))) {
      stream->Release();
      // Only wmv2 with an even size within the input limits and 1 to 60 fps is accepted. Keeping
      // fps above zero matters because it is later used as a divisor.
      if (!video.codecName || std::strcmp(video.codecName, "wmv2") != 0 || video.width < 2 ||
          video.width > kMaxInputWidth || (video.width % 2) != 0 || video.height < 2 ||
          video.height > kMaxInputHeight || (video.height % 2) != 0 || video.fps < 1 || video.fps > 60) {
        Log("the profile's video stream cannot be encoded");
        return E_INVALIDARG;
      }
      settings->width = static_cast<int>(video.width);
      settings->height = static_cast<int>(video.height);
      settings->fps = static_cast<int>(video.fps);
      // A bit rate of zero in the profile keeps the one already set.
      settings->videoBitrate = video.bitrate ? video.bitrate : settings->videoBitrate;
      settings->secondsPerKey = std::clamp(static_cast<int>(video.secondsPerKey), 1, 60);
      // A quantiser above zero selects constant quality in AddVideoStream, and 0.0 selects the bit
      // rate. An explicit quantiser wins over the quality figure: quality 75 without one gives 2 +
      // 725 / 99 = 9.
      settings->qscale = video.rateControl == qmwmf::RateControl::QualityVbr
                             ? (video.vbrQScale > 0 ? video.vbrQScale
                                                    : AsfQualityToQscale(static_cast<int>(video.vbrQuality)))
                             : 0.0;
      any = true;
    } else if (SUCCEEDED(stream->GetAudioParams(&audio))) {
      stream->Release();
      if (!audio.codecName || std::strcmp(audio.codecName, "wmav2") != 0 || audio.sampleRate < 8000 ||
          audio.sampleRate > 96000 || audio.channels < 1 || audio.channels > 2 || audio.bitrate == 0) {
        Log("the profile's audio stream cannot be encoded");
        return E_INVALIDARG;
      }
      settings->audioRate = static_cast<int>(audio.sampleRate);
      settings->audioChannels = static_cast<int>(audio.channels);
      settings->audioBitrate = audio.bitrate;
      any = true;
    } else {
      stream->Release();
      Log("the profile has a stream without codec settings");
      return E_INVALIDARG;
    }
  }
  // A profile without streams would otherwise be accepted while changing nothing.
  if (!any) {
    Log("the profile has no stream");
    return E_INVALIDARG;
  }
  return S_OK;
}

// ---------------------------------------------------------------- the file

void FfAsfWriter::Fail(const std::string& what, int error) {
  // Only logs; it does not set m_failed, which is the caller's task. An error of 0 means there is
  // no FFmpeg code to describe.
  Log(what + (error ? ": " + FfError(m_api, error) : std::string()));
}

// Builds the encoder, the stream and the scaler for the connected picture. On false the pieces
// made so far stay in the members, and OpenOutput releases them through CloseOutput.
bool FfAsfWriter::AddVideoStream() {
  const AVCodec* codec = m_api.avcodec_find_encoder_by_name("wmv2");
  if (!codec) return Fail("no wmv2 encoder", 0), false;
  m_venc = m_api.avcodec_alloc_context3(codec);
  if (!m_venc) return false;
  const AsfWriterSettings& s = m_settings;
  m_venc->width = s.width;
  m_venc->height = s.height;
  m_venc->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one frame, so the timestamps given to the encoder are plain frame numbers.
  m_venc->time_base = AVRational{1, s.fps};
  m_venc->framerate = AVRational{s.fps, 1};
  m_venc->sample_aspect_ratio = AVRational{1, 1};
  // The key frame distance in frames: 25 fps with 8 seconds per key gives 200.
  m_venc->gop_size = std::max(1, s.fps * s.secondsPerKey);
  // Without B-frames, packets leave the encoder in display order.
  m_venc->max_b_frames = 0;
  m_venc->bit_rate = s.videoBitrate;
  if (s.qscale > 0) {
    m_venc->flags |= AV_CODEC_FLAG_QSCALE;
    // FFmpeg expresses quality in lambda units, FF_QP2LAMBDA (118) to one quantiser step, and 0.5
    // rounds to nearest: a quantiser of 9 becomes 1062.
    m_venc->global_quality = static_cast<int>(s.qscale * FF_QP2LAMBDA + 0.5);
  }
  // Has to be set before the encoder is opened, since that is when it decides whether its headers
  // go into extradata for the container.
  if (m_oc->oformat->flags & AVFMT_GLOBALHEADER) m_venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = m_api.avcodec_open2(m_venc, codec, nullptr);
  if (err < 0) return Fail("cannot open the wmv2 encoder", err), false;
  m_vst = m_api.avformat_new_stream(m_oc, nullptr);
  if (!m_vst) return false;
  // Only a suggestion: writing the header may choose another time base, which is why Drain
  // rescales each packet.
  m_vst->time_base = m_venc->time_base;
  // Copied after avcodec_open2 so that the extradata the encoder produced on opening is included.
  err = m_api.avcodec_parameters_from_context(m_vst->codecpar, m_venc);
  if (err < 0) return Fail("cannot describe the video stream", err), false;
  CMediaType mt;
  if (FAILED(m_videoPin.ConnectionMediaType(&mt))) return false;
  const BITMAPINFOHEADER& bmi = mt.formattype == FORMAT_VideoInfo2
                                    ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader
                                    : reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  m_vin.width = bmi.biWidth;
  m_vin.height = static_cast<int>(std::labs(bmi.biHeight));
  // Two bytes a pixel with no padding; an even width already makes each row a multiple of four
  // bytes.
  m_vin.stride = m_vin.width * 2;
  // Converts packed YUY2 to planar 4:2:0 and resizes in the same pass.
  m_sws = m_api.sws_getCachedContext(nullptr, m_vin.width, m_vin.height, AV_PIX_FMT_YUYV422, s.width, s.height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!m_sws) return Fail("cannot scale the video", 0), false;
  return true;
}

// Builds the encoder, the stream and the resampler. As with video, a failure leaves partial state
// for OpenOutput to clean up.
bool FfAsfWriter::AddAudioStream() {
  const AVCodec* codec = m_api.avcodec_find_encoder_by_name("wmav2");
  if (!codec) return Fail("no wmav2 encoder", 0), false;
  m_aenc = m_api.avcodec_alloc_context3(codec);
  if (!m_aenc) return false;
  const AsfWriterSettings& s = m_settings;
  m_aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m_aenc->sample_rate = s.audioRate;
  m_api.av_channel_layout_default(&m_aenc->ch_layout, s.audioChannels);
  m_aenc->bit_rate = s.audioBitrate;
  m_aenc->time_base = AVRational{1, s.audioRate};
  if (m_oc->oformat->flags & AVFMT_GLOBALHEADER) m_aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = m_api.avcodec_open2(m_aenc, codec, nullptr);
  if (err < 0) return Fail("cannot open the wmav2 encoder", err), false;
  // EncodeAudioFrames cuts the audio into blocks of exactly this size, so zero would leave it
  // without a block length.
  if (m_aenc->frame_size <= 0) return Fail("the wmav2 encoder gives no frame size", 0), false;
  m_ast = m_api.avformat_new_stream(m_oc, nullptr);
  if (!m_ast) return false;
  m_ast->time_base = m_aenc->time_base;
  err = m_api.avcodec_parameters_from_context(m_ast->codecpar, m_aenc);
  if (err < 0) return Fail("cannot describe the audio stream", err), false;
  CMediaType mt;
  if (FAILED(m_audioPin.ConnectionMediaType(&mt))) return false;
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof wfx));
  m_ain.rate = static_cast<int>(wfx.nSamplesPerSec);
  m_ain.channels = wfx.nChannels;
  AVChannelLayout inLayout{};
  m_api.av_channel_layout_default(&inLayout, m_ain.channels);
  // Turns interleaved 16-bit input into planar float at the encoder's rate and channel count, so
  // the source may differ from the settings in both.
  err = m_api.swr_alloc_set_opts2(&m_swr, &m_aenc->ch_layout, AV_SAMPLE_FMT_FLTP, s.audioRate, &inLayout,
                                  AV_SAMPLE_FMT_S16, m_ain.rate, 0, nullptr);
  m_api.av_channel_layout_uninit(&inLayout);
  if (err < 0 || (err = m_api.swr_init(m_swr)) < 0) return Fail("cannot convert the audio", err), false;
  // One empty queue per encoded channel; its length later serves as the channel count.
  m_pending.assign(static_cast<size_t>(s.audioChannels), {});
  return true;
}

// Called with the filter lock held. The encoders are opened before the file is created, so
// settings they refuse do not overwrite an existing file.
HRESULT FfAsfWriter::OpenOutput() {
  std::lock_guard<std::mutex> write(m_writeLock);
  CloseOutput(false);
  m_completeSent = false;
  if (m_fileName.empty()) {
    Log("no file name set");
    return E_FAIL;
  }
  if (!m_audioPin.IsConnected() && !m_videoPin.IsConnected()) {
    Log("no input is connected");
    return VFW_E_NOT_CONNECTED;
  }
  const std::string path = qmwin::ToUtf8(m_fileName.c_str());
  int err = m_api.avformat_alloc_output_context2(&m_oc, nullptr, "asf", nullptr);
  if (err < 0 || !m_oc) {
    Fail("no asf muxer", err);
    m_oc = nullptr;
    return E_FAIL;
  }
  m_pkt = m_api.av_packet_alloc();
  // The muxer needs its complete set of streams before the header is written, so both are added
  // here. An unconnected pin contributes none.
  if (!m_pkt || (m_videoPin.IsConnected() && !AddVideoStream()) ||
      (m_audioPin.IsConnected() && !AddAudioStream())) {
    CloseOutput(false);
    return E_FAIL;
  }
  // Only the local file: "file:" makes any name (also "concat:x") a path.
  AVDictionary* opts = nullptr;
  m_api.av_dict_set(&opts, "protocol_whitelist", "file", 0);
  err = m_api.avio_open2(&m_oc->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
  // avio_open2 leaves the options it did not use in the dictionary, which still has to be freed.
  m_api.av_dict_free(&opts);
  if (err < 0) {
    Fail("cannot create " + path, err);
    CloseOutput(false);
    return E_FAIL;
  }
  // This also settles the streams' time bases, so no packet may be written before it.
  err = m_api.avformat_write_header(m_oc, nullptr);
  if (err < 0) {
    Fail("cannot write the header of " + path, err);
    CloseOutput(false);
    return E_FAIL;
  }
  m_nextVideoPts = 0;
  m_nextAudioPts = 0;
  m_audioAnchored = false;
  m_failed = false;
  return S_OK;
}

// Has to run after each frame sent; otherwise the encoder's output fills up and it refuses further
// input.
int FfAsfWriter::Drain(AVCodecContext* enc, AVStream* st) {
  for (;;) {
    int err = m_api.avcodec_receive_packet(enc, m_pkt);
    // EAGAIN means that the encoder wants more input, and EOF that a flushed encoder is empty.
    // Neither is an error here.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return 0;
    if (err < 0) return err;
    // From encoder ticks to the muxer's. At 25 fps, frame 3 becomes 120 if the stream counts
    // milliseconds.
    m_api.av_packet_rescale_ts(m_pkt, enc->time_base, st->time_base);
    m_pkt->stream_index = st->index;
    // Takes over the packet's data and leaves the packet blank, so it can be reused at once. The
    // muxer may hold packets back to order the two streams by time.
    err = m_api.av_interleaved_write_frame(m_oc, m_pkt);
    if (err < 0) return err;
  }
}

int FfAsfWriter::EncodeAudioFrames(bool flushAll) {
  const int frameSize = m_aenc->frame_size;
  const size_t channels = m_pending.size();
  // With blocks of 2048 and 5000 samples pending, two blocks are encoded and 904 samples wait.
  // With flushAll a third block goes out, holding those 904 samples and 1144 of silence.
  while (!m_pending.empty() && (m_pending[0].size() >= static_cast<size_t>(frameSize) ||
                                (flushAll && !m_pending[0].empty()))) {
    AVFrame* frame = m_api.av_frame_alloc();
    if (!frame) return AVERROR(ENOMEM);
    frame->nb_samples = frameSize;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = m_aenc->sample_rate;
    int err = m_api.av_channel_layout_copy(&frame->ch_layout, &m_aenc->ch_layout);
    // Allocates from the sample count, format and layout, so these must be set beforehand.
    if (err >= 0) err = m_api.av_frame_get_buffer(frame, 0);
    if (err < 0) {
      m_api.av_frame_free(&frame);
      return err;
    }
    const size_t have = std::min(m_pending[0].size(), static_cast<size_t>(frameSize));
    for (size_t c = 0; c < channels; ++c) {
      auto* dst = reinterpret_cast<float*>(frame->data[c]);
      std::memcpy(dst, m_pending[c].data(), have * sizeof(float));
      std::fill(dst + have, dst + frameSize, 0.0f);  // the last block is padded with silence
      m_pending[c].erase(m_pending[c].begin(), m_pending[c].begin() + static_cast<ptrdiff_t>(have));
    }
    frame->pts = m_nextAudioPts;
    // Advances by the full block even when it was padded, matching what the encoder was given.
    m_nextAudioPts += frameSize;
    err = m_api.avcodec_send_frame(m_aenc, frame);
    // The encoder keeps its own reference to the data, so the frame can go whether or not sending
    // succeeded.
    m_api.av_frame_free(&frame);
    if (err < 0) return err;
    if ((err = Drain(m_aenc, m_ast)) < 0) return err;
  }
  return 0;
}

HRESULT FfAsfWriter::Write(InputKind kind, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const LONG length = sample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  // A sample with a start but no stop time still counts as timed; only the start is used.
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));

  bool failedNow = false;
  HRESULT hr = WriteLocked(kind, data, length, timed, start, &failedNow);
  // The event goes out without the writer lock: the graph may stop the filter from it.
  if (failedNow) NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
  return hr;
}

HRESULT FfAsfWriter::WriteLocked(InputKind kind, const BYTE* data, LONG length, bool timed, REFERENCE_TIME start,
                                 bool* failedNow) {
  std::lock_guard<std::mutex> write(m_writeLock);
  // A sample may still arrive after Stop has closed the output, having waited for this lock.
  if (!m_oc) return VFW_E_WRONG_STATE;
  if (m_failed) return E_FAIL;
  int err = 0;
  if (kind == InputKind::Video) {
    if (!m_venc) return VFW_E_NOT_CONNECTED;
    // A short buffer would make the scaler read past its end. S_OK keeps the stream running with
    // this one picture missing.
    if (length < m_vin.stride * m_vin.height) {
      Log("a video sample is shorter than its picture; dropped");
      return S_OK;
    }
    int64_t pts = m_nextVideoPts;
    // Rounds the start time to the nearest frame: at 25 fps, 1000000 (0.1 s) gives (25000000 +
    // 5000000) / 10000000 = 3. If frame 3 is already taken, the picture moves to the next free
    // number; a gap in the input leaves a gap in the numbers.
    if (timed && start >= 0) pts = std::max(pts, (start * m_settings.fps + kUnitsPerSecond / 2) / kUnitsPerSecond);
    AVFrame* frame = m_api.av_frame_alloc();
    if (!frame) return E_OUTOFMEMORY;
    frame->width = m_settings.width;
    frame->height = m_settings.height;
    frame->format = AV_PIX_FMT_YUV420P;
    err = m_api.av_frame_get_buffer(frame, 0);
    if (err >= 0) {
      const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
      const int srcStride[4] = {m_vin.stride, 0, 0, 0};
      m_api.sws_scale(m_sws, src, srcStride, 0, m_vin.height, frame->data, frame->linesize);
      frame->pts = pts;
      // A fixed quantiser is taken from each picture's quality.
      if (m_venc->flags & AV_CODEC_FLAG_QSCALE) frame->quality = m_venc->global_quality;
      m_nextVideoPts = pts + 1;
      err = m_api.avcodec_send_frame(m_venc, frame);
      if (err >= 0) err = Drain(m_venc, m_vst);
    }
    m_api.av_frame_free(&frame);
  } else {
    if (!m_aenc) return VFW_E_NOT_CONNECTED;
    const int blockAlign = m_ain.channels * 2;
    // Bytes beyond the last whole sample are ignored.
    const int samples = length / blockAlign;
    if (samples <= 0) return S_OK;
    if (!m_audioAnchored) {
      m_audioAnchored = true;
      // Only the first block's time is used; after that the position follows from the number of
      // samples. A start of 5000000 (0.5 s) at 44100 Hz gives 22050.
      if (timed && start > 0) m_nextAudioPts = m_api.av_rescale(start, m_settings.audioRate, kUnitsPerSecond);
    }
    // An upper estimate of the output: samples still held in the resampler plus the new ones,
    // converted to the output rate, with 32 to spare. For 480 samples from 48000 to 44100 Hz and
    // no delay it is 441 + 32 = 473.
    const int64_t room =
        m_api.av_rescale(m_api.swr_get_delay(m_swr, m_ain.rate) + samples, m_settings.audioRate, m_ain.rate) + 32;
    std::vector<std::vector<float>> out(m_pending.size(), std::vector<float>(static_cast<size_t>(room)));
    // Planar output needs one pointer per channel; for mono the second stays null.
    uint8_t* outPtrs[2] = {reinterpret_cast<uint8_t*>(out[0].data()),
                           out.size() > 1 ? reinterpret_cast<uint8_t*>(out[1].data()) : nullptr};
    const uint8_t* inPtrs[1] = {data};
    const int got = m_api.swr_convert(m_swr, outPtrs, static_cast<int>(room), inPtrs, samples);
    if (got < 0) {
      err = got;
    } else {
      for (size_t c = 0; c < m_pending.size(); ++c)
        m_pending[c].insert(m_pending[c].end(), out[c].begin(), out[c].begin() + got);
      // Encodes full blocks only; the remainder waits for more input or for CloseOutput.
      err = EncodeAudioFrames(false);
    }
  }
  if (err < 0) {
    // Set under the lock, so a sample waiting on the other pin sees it and is refused without a
    // second event.
    m_failed = true;
    Fail(kind == InputKind::Video ? "cannot write the video" : "cannot write the audio", err);
    *failedNow = true;
    return E_FAIL;
  }
  return S_OK;
}

// Reports completion once all connected inputs have ended. The file stays open until Stop, which
// flushes and finalises it.
void FfAsfWriter::InputEnded() {
  bool complete = true;
  for (AsfInputPin* pin : {&m_audioPin, &m_videoPin})
    if (pin->IsConnected() && !pin->IsAtEndOfStream()) complete = false;
  {
    // The two inputs may end on different threads at the same moment, and testing and setting the
    // flag under one lock lets only one of them send the event. The lock is released before the
    // event goes out.
    std::lock_guard<std::mutex> write(m_writeLock);
    if (!complete || m_completeSent) return;
    m_completeSent = true;
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT FfAsfWriter::CloseOutput(bool finalise) {
  HRESULT hr = S_OK;
  if (m_oc && finalise) {
    int err = 0;
    // After a failed write the encoders are not flushed, but the trailer is still attempted below.
    if (!m_failed) {
      if (m_aenc && m_swr) {
        // What the converter still holds, then the partial last block.
        std::vector<std::vector<float>> out(m_pending.size(), std::vector<float>(4096));
        uint8_t* outPtrs[2] = {reinterpret_cast<uint8_t*>(out[0].data()),
                               out.size() > 1 ? reinterpret_cast<uint8_t*>(out[1].data()) : nullptr};
        // A null input asks the resampler for the samples it still holds.
        const int got = m_api.swr_convert(m_swr, outPtrs, 4096, nullptr, 0);
        for (size_t c = 0; got > 0 && c < m_pending.size(); ++c)
          m_pending[c].insert(m_pending[c].end(), out[c].begin(), out[c].begin() + got);
        // Must come before the encoders are flushed, as an encoder takes no more frames after the
        // null one.
        err = EncodeAudioFrames(true);
      }
      for (auto [enc, st] : {std::pair{m_venc, m_vst}, std::pair{m_aenc, m_ast}}) {
        if (err < 0 || !enc) continue;
        // A null frame starts draining: the encoder gives up its delayed packets and then reports
        // EOF, which ends Drain.
        err = m_api.avcodec_send_frame(enc, nullptr);
        if (err >= 0) err = Drain(enc, st);
      }
    }
    if (err < 0) Fail("cannot flush the encoders", err);
    // Writes out the packets still held for interleaving and completes the header fields that
    // depend on the whole file.
    int trailer = m_api.av_write_trailer(m_oc);
    if (trailer < 0) {
      Fail("cannot finalise the file", trailer);
      hr = E_FAIL;
    }
  }
  // The file was opened by avio_open2, and freeing the format context does not close it, so it is
  // closed first.
  if (m_oc && m_oc->pb) m_api.avio_closep(&m_oc->pb);
  if (m_oc) m_api.avformat_free_context(m_oc);
  m_oc = nullptr;
  // The streams belonged to the format context and went with it.
  m_vst = m_ast = nullptr;
  if (m_venc) m_api.avcodec_free_context(&m_venc);
  if (m_aenc) m_api.avcodec_free_context(&m_aenc);
  if (m_sws) m_api.sws_freeContext(m_sws);
  // sws_freeContext takes the pointer by value and cannot clear it, unlike the neighbouring calls
  // that take its address.
  m_sws = nullptr;
  if (m_swr) m_api.swr_free(&m_swr);
  if (m_pkt) m_api.av_packet_free(&m_pkt);
  m_pending.clear();
  return hr;
}

HRESULT CreateAsfWriter(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<FfAsfWriter>(outer, riid, ppv, api);
}

}  // namespace

void AsfWriterClasses(std::vector<qmcom::BuiltinClass>& classes) {
  // MERIT_DO_NOT_USE keeps automatic graph building from choosing the writer; it has to be created
  // explicitly. The two types match what the pins accept, and there are no outputs.
  qmcom::BuiltinClass c = FfBackedClass(CLSID_WMAsfWriter, L"WM Asf Writer", &CreateAsfWriter, MERIT_DO_NOT_USE,
                                        {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Video, MEDIASUBTYPE_YUY2}},
                                        {});
  c.category = CLSID_LegacyAmFilterCategory;
  classes.push_back(std::move(c));
}

}  // namespace qmdshow::ff
