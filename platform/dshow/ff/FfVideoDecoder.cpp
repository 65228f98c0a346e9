// FfVideoDecoder: the filter around the decoding core. Input "XForm In",
// output "XForm Out" (YUY2); the picture interface on the profiles that have
// it; on the MPEG decoders a second input "SubPicture In" (DVD sub-pictures,
// palette through IKsPropertySet), whose pictures are blended onto the video.
// The video never waits for the sub-picture input: that input only feeds the
// overlay, and its end of stream ends nothing. Decoding runs on the upstream thread under the streaming lock; Stop
// decommits the allocators first, so a Receive waiting for a buffer returns.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/dshow/ff/FfSubPicture.h"
#include "platform/dshow/ff/FfVideoDecoder.h"
#include "platform/dshow/NewObject.h"

namespace qmdshow::ff {
namespace {

// Wraps VideoDecodeCore in a DirectShow filter. A video sample goes from VideoInputPin::Receive to
// the filter's Process and into the core, which takes output buffers and delivers pictures through
// the VideoSink side of VideoOutputPin. On profiles with a sub-picture input, SubPictureInputPin
// feeds a SubPictureOverlay that the core is given at construction. The streaming lock keeps
// decoding apart from connecting, flushing, segment changes and stopping. The input has to be
// connected before the output, whose types come from the opened core.
class FfVideoDecoderFilter;

// The video input. The base class does the pin protocol, and the overrides then hand the call to
// the core or the filter. Those that open, close, flush or feed the core do it under the streaming
// lock.
class VideoInputPin final : public CBaseInputPin {
 public:
  VideoInputPin(FfVideoDecoderFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  // Not owned: the filter creates the pins and deletes them in its destructor.
  FfVideoDecoderFilter* m_decoder;
};

// "SubPicture In": DVD sub-picture units into the overlay.
class SubPictureInputPin final : public CBaseInputPin, public IKsPropertySet {
 public:
  SubPictureInputPin(FfVideoDecoderFilter* filter, CCritSec* lock, SubPictureOverlay* overlay, HRESULT* phr);

  // Both bases bring in IUnknown; this gives the pin a single set that delegates to its owner.
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt) return E_POINTER;
    return pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_DVD_SUBPICTURE);
    pmt->SetFormatType(&FORMAT_None);
    return S_OK;
  }
  // The overlay's codec is opened on connection, so a missing decoder makes the connection fail
  // and not the first sample.
  HRESULT CompleteConnect(IPin* pReceivePin) override {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    return qmcom::Guarded([&] { return m_overlay->Open(); });
  }
  HRESULT BreakConnect() override {
    // Also forgets the held units, so nothing from this connection is blended after it is gone.
    m_overlay->Close();
    return CBaseInputPin::BreakConnect();
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // S_FALSE, the base class's answer during a flush, must go back unchanged: it tells the
    // upstream filter to stop sending.
    if (hr != S_OK) return hr;
    return qmcom::Guarded([&] {
      BYTE* data = nullptr;
      // A sample without readable data is skipped, and the stream goes on.
      if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
      const long length = pSample->GetActualDataLength();
      REFERENCE_TIME start = 0, stop = 0;
      // SUCCEEDED also accepts the status for a sample with a start but no stop time; only the
      // start is used.
      const bool hasTime = SUCCEEDED(pSample->GetTime(&start, &stop));
      return m_overlay->Receive(data, length > 0 ? static_cast<size_t>(length) : 0, start, hasTime);
    });
  }
  // Nothing follows from the sub-pictures' end: the video goes on to its own.
  HRESULT STDMETHODCALLTYPE EndOfStream() override {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return CBaseInputPin::EndOfStream();
  }
  HRESULT STDMETHODCALLTYPE EndFlush() override {
    // Comes before the base call, which lets samples in again; the other way round, a new unit
    // could be thrown away with the old ones.
    m_overlay->Flush();
    return CBaseInputPin::EndFlush();
  }

  // IKsPropertySet: the sub-picture palette (AM_KSPROPSETID_DvdSubPic, property 0).
  HRESULT STDMETHODCALLTYPE Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                DWORD cbPropData) override {
    if (guidPropSet != AM_KSPROPSETID_DvdSubPic) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AM_PROPERTY_DVDSUBPIC_PALETTE) return E_PROP_ID_UNSUPPORTED;
    if (!pPropData) return E_POINTER;
    // The palette is 16 entries of 4 bytes, 64 in all. A larger buffer is accepted and only its
    // first 64 bytes are read.
    if (cbPropData < sizeof(AM_PROPERTY_SPPAL)) {
      OutputDebugString("Norvane MPEG Video Decoder: a sub-picture palette of fewer than 64 bytes, refused\n");
      return E_INVALIDARG;
    }
    AM_PROPERTY_SPPAL palette;
    // Copied to a local, so the caller's buffer needs no particular alignment.
    std::memcpy(&palette, pPropData, sizeof palette);
    // With the codec open this decodes the held units again before it returns, and a failed reopen
    // is reported to the caller.
    return qmcom::Guarded([&] { return m_overlay->SetPalette(palette); });
  }
  HRESULT STDMETHODCALLTYPE Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                DWORD cbPropData, DWORD* pcbReturned) override {
    if (guidPropSet != AM_KSPROPSETID_DvdSubPic) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AM_PROPERTY_DVDSUBPIC_PALETTE) return E_PROP_ID_UNSUPPORTED;
    if (!pPropData) return E_POINTER;
    if (cbPropData < sizeof(AM_PROPERTY_SPPAL)) return E_INVALIDARG;
    AM_PROPERTY_SPPAL palette;
    if (!m_overlay->GetPalette(&palette)) return E_FAIL;  // none set yet
    std::memcpy(pPropData, &palette, sizeof palette);
    // The returned size is optional for the caller.
    if (pcbReturned) *pcbReturned = sizeof palette;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override {
    if (guidPropSet != AM_KSPROPSETID_DvdSubPic) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AM_PROPERTY_DVDSUBPIC_PALETTE) return E_PROP_ID_UNSUPPORTED;
    if (pTypeSupport) *pTypeSupport = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    return S_OK;
  }

 private:
  SubPictureOverlay* m_overlay;
};

// The output pin is also the sink the core writes to, so the core needs no knowledge of pins or
// allocators.
class VideoOutputPin final : public CBaseOutputPin, public VideoSink {
 public:
  VideoOutputPin(FfVideoDecoderFilter* filter, CCritSec* lock, HRESULT* phr);
  ~VideoOutputPin() override { delete m_seeking; }
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The seeking helper is built with this pin as its outer object, so its non-delegating query
    // is called; the delegating one would come straight back here.
    if (riid == IID_IMediaSeeking && m_seeking) return m_seeking->NonDelegatingQueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

  // VideoSink
  HRESULT GetBuffer(IMediaSample** sample) override { return GetDeliveryBuffer(sample, nullptr, nullptr, 0); }
  // The qualified name selects the base pin's Deliver. An unqualified call would find this
  // override and recurse.
  HRESULT Deliver(IMediaSample* sample) override { return CBaseOutputPin::Deliver(sample); }
  HRESULT QueryAccept(const CMediaType& type) override {
    IPin* peer = GetConnected();
    // Asks the connected pin whether it would take the type, without changing the connection.
    return peer ? peer->QueryAccept(&type) : VFW_E_NOT_CONNECTED;
  }

  // Seeking requests on the output travel upstream through the input pin, so that pin must exist
  // before this is called.
  void CreateSeeking(IPin* input, HRESULT* phr) {
    m_seeking = new CPosPassThru(L"Video decoder seeking", static_cast<IPin*>(this), phr, input);
  }

 private:
  FfVideoDecoderFilter* m_decoder;
  CPosPassThru* m_seeking = nullptr;
};

class FfVideoDecoderFilter final : public CBaseFilter, public IMpegDecoderConfig, public IFfVideoDecoderState {
 public:
  FfVideoDecoderFilter(const FfApi& api, const VideoDecoderProfile& profile, IUnknown* outer, HRESULT* phr)
      : CBaseFilter(profile.name, outer, &m_filterLock, profile.clsid, phr),
        m_profile(profile),
        m_core(api, profile.policy, profile.name),
        m_overlay(api, profile.name) {
    // If the base class failed, the pins stay null, which the destructor's deletes accept.
    if (phr && FAILED(*phr)) return;
    HRESULT hr = S_OK;
    m_input = new VideoInputPin(this, &m_filterLock, &hr);
    m_output = new VideoOutputPin(this, &m_filterLock, &hr);
    // Only these profiles get the third pin and an overlay in the core; on the others m_subpicture
    // stays null, and GetPinCount and GetPin depend on that.
    if (profile.subpictureInput) {
      m_subpicture = new SubPictureInputPin(this, &m_filterLock, &m_overlay, &hr);
      m_core.SetOverlay(&m_overlay);
    }
    // Runs after both pins exist and only if they were built without error, as it links one to the
    // other.
    if (SUCCEEDED(hr)) m_output->CreateSeeking(m_input, &hr);
    if (phr && FAILED(hr)) *phr = hr;
  }
  ~FfVideoDecoderFilter() override {
    // The pins hold plain pointers to the filter, its lock and the overlay, so they go first,
    // while those members are still alive.
    delete m_subpicture;
    delete m_output;
    delete m_input;
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The class implements the picture interface for every profile but gives it out only where the
    // profile has the controls.
    if (riid == IID_IMpegDecoderConfig && m_profile.pictureControls)
      return GetInterface(static_cast<IMpegDecoderConfig*>(this), ppv);
    if (riid == IID_IFfVideoDecoderState) return GetInterface(static_cast<IFfVideoDecoderState*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return m_subpicture ? 3 : 2; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return m_input;
    if (n == 1) return m_output;
    // Null when the profile has no sub-picture input, the same answer as for an index out of
    // range.
    if (n == 2) return m_subpicture;
    return nullptr;
  }

  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      // Only leaving the stopped state starts the core; going from running to paused keeps the
      // decoder's state.
      if (m_State == State_Stopped) {
        CAutoLock receive(&m_receiveLock);
        // The core is started before the base class activates the pins, so it is ready when the
        // first sample can arrive.
        m_core.Start();
      }
      return CBaseFilter::Pause();
    });
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      HRESULT hr = CBaseFilter::Stop();  // decommits: a Receive waiting for a buffer returns
      // Taken only after the base Stop. Process holds this lock while it waits for a buffer, so
      // taking it first would block until a buffer came free.
      CAutoLock receive(&m_receiveLock);
      m_core.Stop();
      return hr;
    });
  }

  // IMpegDecoderConfig
  HRESULT STDMETHODCALLTYPE SetOutputEnable(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBrightness(float value) override {
    return SetControl(value, -255.0f, 255.0f, "brightness", &PictureControls::brightness);
  }
  HRESULT STDMETHODCALLTYPE SetContrast(float value) override {
    return SetControl(value, 0.0f, 10.0f, "contrast", &PictureControls::contrast);
  }
  HRESULT STDMETHODCALLTYPE SetHue(float value) override {
    return SetControl(value, -180.0f, 180.0f, "hue", &PictureControls::hue);
  }
  HRESULT STDMETHODCALLTYPE SetSaturation(float value) override {
    return SetControl(value, 0.0f, 10.0f, "saturation", &PictureControls::saturation);
  }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOption13(int32_t value) override {
    m_option13 = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOption15(int32_t value) override {
    m_option15 = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOption17(int32_t value) override {
    m_option17 = value;
    return S_OK;
  }

  // IFfVideoDecoderState
  HRESULT STDMETHODCALLTYPE GetPictureControls(PictureControls* controls) override {
    if (!controls) return E_POINTER;
    *controls = m_core.GetPictureControls();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOptions(int32_t* option13, int32_t* option15, int32_t* option17) override {
    // All three pointers are required, and nothing is written unless all are given.
    if (!option13 || !option15 || !option17) return E_POINTER;
    *option13 = m_option13;
    *option15 = m_option15;
    *option17 = m_option17;
    return S_OK;
  }

  // For the pins.
  VideoDecodeCore& Core() { return m_core; }
  CCritSec* ReceiveLock() { return &m_receiveLock; }
  VideoInputPin* Input() { return m_input; }
  VideoOutputPin* Output() { return m_output; }

  // Runs on the upstream thread and keeps the streaming lock through decoding and delivery, so the
  // core's state cannot change under a sample.
  HRESULT Process(IMediaSample* sample) {
    CAutoLock receive(&m_receiveLock);
    if (!m_output->IsConnected()) return S_OK;  // decoded for nobody: dropped
    AM_MEDIA_TYPE* changed = nullptr;
    // GetMediaType answers S_OK with a type only when the sample carries a change; otherwise
    // decoding goes straight on.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      // An in-band input change: the codec opens again for the new type.
      // The output type now in force (the last in-band change included) stays.
      HRESULT hr = qmcom::Guarded([&] {
        // Read before Open, so that the type agreed with the downstream pin can be put back once
        // the codec has been opened for the new input.
        CMediaType output = m_core.OutputType();
        HRESULT opened = m_core.Open(CMediaType(*changed));
        if (SUCCEEDED(opened)) m_core.SetOutputType(output);
        return opened;
      });
      // The sample handed out its own copy of the type, so it is freed here whether or not the
      // open succeeded.
      DeleteMediaType(changed);
      if (FAILED(hr)) return hr;
    }
    return m_core.Process(sample, *m_output);
  }
  HRESULT Drain() {
    CAutoLock receive(&m_receiveLock);
    // The core delivers the pictures it still holds before the end of stream goes out. Both happen
    // under one lock, so no sample can slip in between.
    if (m_output->IsConnected()) m_core.Drain(*m_output);
    return m_output->IsConnected() ? m_output->DeliverEndOfStream() : S_OK;
  }

 private:
  // Shared by the four picture controls: the member pointer names the field to change, and both
  // limits are inclusive.
  HRESULT SetControl(float value, float lo, float hi, const char* what, float PictureControls::*field) {
    // The isfinite test is needed for NaN, which compares false with both limits and would
    // otherwise pass as in range.
    if (!std::isfinite(value) || value < lo || value > hi) {
      std::string line;
      // The debug output is a narrow string, so characters outside ASCII become question marks.
      for (wchar_t c : std::wstring(m_profile.name)) line += c < 0x80 ? static_cast<char>(c) : '?';
      char text[96];  // snprintf: std::to_string would export a unique symbol from the card library
      std::snprintf(text, sizeof text, ": %s %g is out of range, refused\n", what, static_cast<double>(value));
      line += text;
      OutputDebugString(line.c_str());
      return E_INVALIDARG;
    }
    // The controls are read, changed and written back as one struct. Without the lock, setting
    // brightness and contrast at the same time could have one write put the other's old value
    // back.
    std::lock_guard<std::mutex> lock(m_controlsWrite);  // one field at a time, none lost
    PictureControls controls = m_core.GetPictureControls();
    controls.*field = value;
    m_core.SetPictureControls(controls);
    return S_OK;
  }

  CCritSec m_filterLock;
  CCritSec m_receiveLock;  // the streaming lock: taken after m_filterLock, never before it
  // A reference, not a copy: the profile has to outlive the filter.
  const VideoDecoderProfile& m_profile;
  VideoDecodeCore m_core;
  SubPictureOverlay m_overlay;
  VideoInputPin* m_input = nullptr;
  VideoOutputPin* m_output = nullptr;
  SubPictureInputPin* m_subpicture = nullptr;
  std::mutex m_controlsWrite;
  // The options are atomic so that a set on one thread and GetOptions on another need no lock.
  std::atomic<int32_t> m_option13{0};
  std::atomic<int32_t> m_option15{0};
  std::atomic<int32_t> m_option17{0};
};

// ---------------------------------------------------------------- input pin
VideoInputPin::VideoInputPin(FfVideoDecoderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Video decoder input", filter, lock, phr, L"XForm In"), m_decoder(filter) {}

HRESULT VideoInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return qmcom::Guarded([&] { return m_decoder->Core().CheckInputType(*pmt); });
}

// The core opens on the agreed type after the base class has accepted the connection, so a codec
// that cannot open fails the connection. Until then the output pin has no types to offer.
HRESULT VideoInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  CAutoLock receive(m_decoder->ReceiveLock());
  return qmcom::Guarded([&] { return m_decoder->Core().Open(m_mt); });
}

HRESULT VideoInputPin::BreakConnect() {
  {
    // Waits for a Process in progress before the codec closes. The inner scope releases the lock
    // before the base class continues.
    CAutoLock receive(m_decoder->ReceiveLock());
    m_decoder->Core().Close();
  }
  return CBaseInputPin::BreakConnect();
}

HRESULT VideoInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // A result other than S_OK means the sample was not accepted, for instance during a flush, and
  // must reach the upstream filter unchanged.
  if (hr != S_OK) return hr;
  return qmcom::Guarded([&] { return m_decoder->Process(pSample); });
}

HRESULT VideoInputPin::EndOfStream() {
  // An end of stream during a flush or after a stop is turned away, so it does not drain the core.
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  CBaseInputPin::EndOfStream();
  return qmcom::Guarded([&] { return m_decoder->Drain(); });
}

HRESULT VideoInputPin::BeginFlush() {
  // The base class marks the pin as flushing first, so new samples are refused before the flush
  // goes downstream.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  // Not under the streaming lock: flushing downstream releases a Receive waiting there.
  VideoOutputPin* output = m_decoder->Output();
  return output->IsConnected() ? output->DeliverBeginFlush() : S_OK;
}

HRESULT VideoInputPin::EndFlush() {
  {
    // BeginFlush has already released any waiting Receive, so this lock is obtained once that call
    // has returned, and the core is flushed with no decode in progress.
    CAutoLock receive(m_decoder->ReceiveLock());
    m_decoder->Core().Flush();
  }
  VideoOutputPin* output = m_decoder->Output();
  if (output->IsConnected()) output->DeliverEndFlush();
  // Last, because it lets samples in again: by now the core is empty and the downstream filter has
  // ended its own flush.
  return CBaseInputPin::EndFlush();
}

HRESULT VideoInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  {
    CAutoLock receive(m_decoder->ReceiveLock());
    // The core learns the segment before the downstream filter does, and before the first sample
    // that belongs to it.
    m_decoder->Core().NewSegment(tStart, tStop, dRate);
  }
  VideoOutputPin* output = m_decoder->Output();
  return output->IsConnected() ? output->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ---------------------------------------------------------------- sub-picture input pin
SubPictureInputPin::SubPictureInputPin(FfVideoDecoderFilter* filter, CCritSec* lock, SubPictureOverlay* overlay,
                                       HRESULT* phr)
    : CBaseInputPin(L"Video decoder sub-picture input", filter, lock, phr, L"SubPicture In"), m_overlay(overlay) {}

// ---------------------------------------------------------------- output pin
VideoOutputPin::VideoOutputPin(FfVideoDecoderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Video decoder output", filter, lock, phr, L"XForm Out"), m_decoder(filter) {
  // Makes the connection try this pin's own types before those the downstream pin proposes.
  m_bTryMyTypesFirst = true;
}

HRESULT VideoOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // The output types follow from the input, so none can be judged until the input is connected.
  if (!m_decoder->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return m_decoder->Core().CheckOutputType(*pmt);
}

HRESULT VideoOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (!m_decoder->Input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return qmcom::Guarded([&] { return m_decoder->Core().GetOutputType(iPosition, pmt); });
}

HRESULT VideoOutputPin::SetMediaType(const CMediaType* pmt) {
  // The base class stores the type first; the core is told only if that worked, so the two agree.
  HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  // A Process in progress finishes its picture in the old type before the core is switched.
  CAutoLock receive(m_decoder->ReceiveLock());
  return qmcom::Guarded([&] {
    m_decoder->Core().SetOutputType(*pmt);
    return S_OK;
  });
}

HRESULT VideoOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want{};
  // Count and size are the larger of this filter's minimum and the downstream request. Alignment
  // works the same way: a request of 1 becomes 16, and one of 32 stays.
  want.cBuffers = std::max(kVideoOutputBuffers, request->cBuffers);
  want.cbBuffer = std::max(kVideoOutputBufferSize, request->cbBuffer);
  want.cbAlign = std::max<int32_t>(request->cbAlign, 16);
  want.cbPrefix = request->cbPrefix;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked without failing, so the granted values are checked;
  // fewer or smaller buffers than the minimum fail the connection.
  return actual.cBuffers >= kVideoOutputBuffers && actual.cbBuffer >= kVideoOutputBufferSize ? S_OK : E_FAIL;
}

}  // namespace

// The filter keeps references to api and profile, so both have to live longer than the object
// created here.
HRESULT CreateVideoDecoder(const FfApi& api, const VideoDecoderProfile& profile, IUnknown* outer, REFIID riid,
                           void** ppv) {
  return CreateNewObject<FfVideoDecoderFilter>(outer, riid, ppv, api, profile);
}

}  // namespace qmdshow::ff
