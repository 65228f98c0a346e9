// The DMO wrapper filter and the pass-through core (see DmoWrapper.h).
#include "platform/dshow/graph/DmoWrapper.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dshow/Outside.h"
#include "platform/dshow/graph/CaptureCommon.h"

namespace qmdshow::graph {
namespace {

// Hosts a DmoCore between one input and one output pin, with a copying core as the fallback when
// no factory supplies another. Init picks the core and creates the pins; Pause starts the core if
// both pins are connected, and samples then go from the input pin's Receive through the filter's
// Process and the core to the output pin, on the caller's thread. filterLock_ guards state and
// pins, while receiveLock_ serialises the core's streaming calls. Stop and flushing first free a
// blocked streaming thread and only then take receiveLock_; the reverse order could deadlock.
const DmoClass kDmoClasses[] = {
    {&CLSID_MP4sDmo, L"MP4s DMO", DmoKind::Video, &DMOCATEGORY_VIDEO_DECODER},
    {&CLSID_MP43Dmo, L"MP43 DMO", DmoKind::Video, &DMOCATEGORY_VIDEO_DECODER},
    {&CLSID_MP4Dmo, L"MP4 DMO", DmoKind::Video, &DMOCATEGORY_VIDEO_DECODER},
    {&CLSID_AsfVideoDmo, L"ASF Video DMO", DmoKind::Video, &DMOCATEGORY_VIDEO_DECODER},
    {&CLSID_AsfAudioDmo, L"ASF Audio DMO", DmoKind::Audio, &DMOCATEGORY_AUDIO_DECODER},
};

// Copies each sample: the output type is the input type.
class PassThroughCore final : public DmoCore {
 public:
  explicit PassThroughCore(DmoKind kind) : major_(kind == DmoKind::Video ? MEDIATYPE_Video : MEDIATYPE_Audio) {}

  HRESULT CheckInputType(const CMediaType& input) override {
    return input.majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetOutputType(const CMediaType& input, int position, CMediaType* output) override {
    if (position < 0) return E_INVALIDARG;
    // The input type is the single choice, so only position 0 yields a type.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return output->Set(input);
  }
  HRESULT CheckOutputType(const CMediaType& input, const CMediaType& output) override {
    return output == input ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetOutputAllocator(const CMediaType& input, const CMediaType&, const ALLOCATOR_PROPERTIES& inputProps,
                             ALLOCATOR_PROPERTIES* props) override {
    // At least two buffers, so that one can be filled while another is still held downstream. If
    // the input allocator has 1 buffer of 1000 bytes and the type's sample size is 4000, the
    // result is 2 buffers of 4000. The final 1 keeps the size above zero when neither source gives
    // one.
    props->cBuffers = std::max(inputProps.cBuffers, 2);
    props->cbBuffer = std::max({inputProps.cbBuffer, static_cast<int32_t>(input.GetSampleSize()), 1});
    props->cbAlign = 1;
    props->cbPrefix = 0;
    return S_OK;
  }
  HRESULT Start(const CMediaType&, const CMediaType&) override { return S_OK; }
  void Stop() override {}
  HRESULT Drain(DmoOutput&) override { return S_OK; }
  void Flush() override {}

  // GetBuffer may block until downstream returns a buffer. The reference it gives is released here
  // on success and on failure alike; a downstream filter that needs the sample longer holds its
  // own.
  HRESULT Process(IMediaSample* input, DmoOutput& output) override {
    IMediaSample* out = nullptr;
    HRESULT hr = output.GetBuffer(&out);
    if (FAILED(hr)) return hr;
    hr = Copy(input, out);
    if (SUCCEEDED(hr)) hr = output.Deliver(out);
    out->Release();
    return hr;
  }

 private:
  static HRESULT Copy(IMediaSample* in, IMediaSample* out) {
    LONG length = in->GetActualDataLength();
    // Checked before copying, since the two allocators may have different buffer sizes. A sample
    // that does not fit is refused, not truncated.
    if (length < 0 || length > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (SUCCEEDED(hr)) hr = out->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    if (length > 0) std::memcpy(dst, src, static_cast<size_t>(length));
    out->SetActualDataLength(length);

    // GetTime has three outcomes: S_OK with both times, another success code with only a start
    // time, or failure with none. Each is mirrored, and missing times are cleared explicitly
    // because a pooled output sample could otherwise carry values from earlier use.
    REFERENCE_TIME start = 0, end = 0;
    hr = in->GetTime(&start, &end);
    if (hr == S_OK) out->SetTime(&start, &end);
    else if (SUCCEEDED(hr)) out->SetTime(&start, nullptr);
    else out->SetTime(nullptr, nullptr);
    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (SUCCEEDED(in->GetMediaTime(&mediaStart, &mediaEnd))) out->SetMediaTime(&mediaStart, &mediaEnd);
    else out->SetMediaTime(nullptr, nullptr);
    // These queries answer "no" with S_FALSE, which SUCCEEDED would accept, so each is compared
    // with S_OK.
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetPreroll(in->IsPreroll() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK means the sample carries a type change; GetMediaType then returns an allocated copy
    // that must be deleted here, before the result of SetMediaType is examined.
    if (in->GetMediaType(&type) == S_OK && type) {
      hr = out->SetMediaType(type);
      DeleteMediaType(type);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  const GUID major_;
};

class DmoWrapperFilter;

class DmoInputPin final : public CBaseInputPin {
 public:
  DmoInputPin(DmoWrapperFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // The input allocator's properties (zero when there is none yet).
  ALLOCATOR_PROPERTIES AllocatorProperties() {
    ALLOCATOR_PROPERTIES props{};
    if (m_pAllocator) m_pAllocator->GetProperties(&props);
    return props;
  }

 private:
  // Not AddRef'd: the filter owns the pin, and a counted pointer back would form a cycle.
  DmoWrapperFilter* filter_;
};

class DmoOutputPin final : public CBaseOutputPin, public DmoOutput {
 public:
  DmoOutputPin(DmoWrapperFilter* filter, CCritSec* lock, HRESULT* phr);
  // The seeking object is aggregated in the pin and has no lifetime of its own, so it is deleted
  // directly rather than released.
  ~DmoOutputPin() override { delete seeking_; }

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The non-delegating query is needed here: the delegating one would come back to this pin and
    // recurse.
    if (riid == IID_IMediaSeeking && seeking_) return seeking_->NonDelegatingQueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

  // DmoOutput
  HRESULT GetBuffer(IMediaSample** sample) override { return GetDeliveryBuffer(sample, nullptr, nullptr, 0); }
  // The qualification matters: an unqualified Deliver would call this override again without end.
  HRESULT Deliver(IMediaSample* sample) override { return CBaseOutputPin::Deliver(sample); }

  void CreateSeeking(IPin* input, HRESULT* phr) {
    // The pin is passed as the outer unknown, so references taken on the seeking interface count
    // on the pin. The cast picks one of the pin's several IUnknown bases.
    seeking_ = new CPosPassThru(L"DMO wrapper seeking", static_cast<IPin*>(this), phr, input);
  }

 private:
  DmoWrapperFilter* filter_;
  CPosPassThru* seeking_ = nullptr;  // seeking forwarded upstream of the input pin
};

class DmoWrapperFilter final : public CBaseFilter, public IDMOWrapperFilter {
 public:
  explicit DmoWrapperFilter(IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"DMO wrapper filter", outer, &filterLock_, CLSID_DMOWrapperFilter, phr) {}
  // The pins are deleted while core_ still exists, since members are destroyed only after this
  // body has run.
  ~DmoWrapperFilter() override {
    delete output_;
    delete input_;
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IDMOWrapperFilter) return GetInterface(static_cast<IDMOWrapperFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override {
    CAutoLock lock(&filterLock_);
    // input_ and output_ are set together at the end of Init, so testing one is enough to know
    // whether both exist.
    return input_ ? 2 : 0;
  }
  CBasePin* GetPin(int n) override {
    CAutoLock lock(&filterLock_);
    if (!input_) return nullptr;
    if (n == 0) return input_;
    if (n == 1) return output_;
    return nullptr;
  }

  HRESULT STDMETHODCALLTYPE Init(REFCLSID clsidDMO, REFCLSID catDMO) override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&filterLock_);
      // input_ doubles as the mark of a completed Init. A failed Init leaves it null, so the
      // caller may try again with another DMO.
      if (input_) return E_UNEXPECTED;
      const DmoClass* dmo = FindDmoClass(clsidDMO);
      if (!dmo) return REGDB_E_CLASSNOTREG;
      if (catDMO != *dmo->category) return E_INVALIDARG;
      std::unique_ptr<DmoCore> core = CreateDmoCore(*dmo);
      if (!core) return E_FAIL;
      HRESULT hr = S_OK;
      // Until the release calls below, the pins belong to these pointers, and a failure or
      // exception destroys them without touching the filter. Both constructors and CreateSeeking
      // report through the same hr.
      std::unique_ptr<DmoInputPin> input(new DmoInputPin(this, &filterLock_, &hr));
      std::unique_ptr<DmoOutputPin> output(new DmoOutputPin(this, &filterLock_, &hr));
      if (SUCCEEDED(hr)) output->CreateSeeking(input.get(), &hr);
      if (FAILED(hr)) return hr;
      {
        // Process, Drain and FlushCore use core_ under this lock, so it is installed under it too.
        // It must be in place before the pins are published, because their type checks call Core()
        // without a null test.
        CAutoLock receive(&receiveLock_);
        core_ = std::move(core);
      }
      dmo_ = dmo;
      input_ = input.release();
      output_ = output.release();
      // Tells existing pin enumerators that the pin list has changed from none to two.
      IncrementPinVersion();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&filterLock_);
      bool starting = false;
      // Only the step from Stopped starts the core; pausing a running filter leaves it as it is.
      // With a pin unconnected the filter still pauses, but started_ stays false and Process
      // returns S_FALSE.
      if (m_State == State_Stopped && input_ && input_->IsConnected() && output_->IsConnected()) {
        CAutoLock receive(&receiveLock_);
        // The core starts before CBaseFilter::Pause activates the pins, so it is ready when the
        // first sample arrives.
        HRESULT hr = core_->Start(input_->CurrentMediaType(), output_->CurrentMediaType());
        if (FAILED(hr)) return hr;
        started_ = starting = true;
      }
      HRESULT hr = CBaseFilter::Pause();
      // Undoes only a start made by this call. The inner lock was released above, so StopCore can
      // take it in the usual order.
      if (FAILED(hr) && starting) StopCore();
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE Stop() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&filterLock_);
      // Decommitting the allocators first releases a Receive waiting for a buffer.
      HRESULT hr = CBaseFilter::Stop();
      // Waits on receiveLock_ until a Process or Drain call in progress has returned; the core is
      // therefore never stopped in the middle of a sample.
      StopCore();
      return hr;
    });
  }

  // The sample path, under the streaming lock.
  HRESULT Process(IMediaSample* sample) {
    CAutoLock receive(&receiveLock_);
    // S_FALSE tells the upstream filter to stop sending without reporting an error.
    if (!started_ || !output_->IsConnected()) return S_FALSE;
    return core_->Process(sample, *output_);
  }
  HRESULT Drain() {
    CAutoLock receive(&receiveLock_);
    if (!started_) return S_OK;
    HRESULT hr = core_->Drain(*output_);
    // A failing core does not hold back the end of stream, which a downstream renderer needs in
    // order to finish. The core's own result is returned only when no output is connected.
    return output_->IsConnected() ? output_->DeliverEndOfStream() : hr;
  }
  void FlushCore() {
    CAutoLock receive(&receiveLock_);
    if (started_) core_->Flush();
  }

  DmoCore* Core() const { return core_.get(); }
  DmoInputPin* Input() const { return input_; }
  DmoOutputPin* Output() const { return output_; }

 private:
  void StopCore() {
    CAutoLock receive(&receiveLock_);
    // Stop reaches the core only after a matching Start, so calling this twice is harmless.
    if (started_) core_->Stop();
    started_ = false;
  }

  CCritSec filterLock_;
  CCritSec receiveLock_;  // the streaming lock: taken after filterLock_, never before it
  const DmoClass* dmo_ = nullptr;
  std::unique_ptr<DmoCore> core_;
  DmoInputPin* input_ = nullptr;
  DmoOutputPin* output_ = nullptr;
  bool started_ = false;
};

// ---------------------------------------------------------------- input pin
DmoInputPin::DmoInputPin(DmoWrapperFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"DMO wrapper input", filter, lock, phr, L"in0"), filter_(filter) {}

HRESULT DmoInputPin::CheckMediaType(const CMediaType* pmt) { return filter_->Core()->CheckInputType(*pmt); }

HRESULT DmoInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Anything but S_OK, such as S_FALSE during a flush, means the sample must not be processed.
  if (hr != S_OK) return hr;
  return qmcom::Guarded([&] { return filter_->Process(pSample); });
}

HRESULT DmoInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  CBaseInputPin::EndOfStream();
  return qmcom::Guarded([&] { return filter_->Drain(); });
}

HRESULT DmoInputPin::BeginFlush() {
  // The base class marks the pin as flushing first, so new samples are refused before downstream
  // is told.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  // Not under the streaming lock: flushing downstream releases a Receive waiting there.
  DmoOutputPin* output = filter_->Output();
  return output->IsConnected() ? output->DeliverBeginFlush() : S_OK;
}

HRESULT DmoInputPin::EndFlush() {
  qmcom::Guarded([&] {
    // By now BeginFlush has freed a thread waiting downstream, so the streaming lock can be
    // obtained. The core forgets its data before downstream and this pin accept samples again;
    // otherwise old output could follow the flush.
    filter_->FlushCore();
    return S_OK;
  });
  DmoOutputPin* output = filter_->Output();
  if (output->IsConnected()) output->DeliverEndFlush();
  return CBaseInputPin::EndFlush();
}

HRESULT DmoInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  DmoOutputPin* output = filter_->Output();
  return output->IsConnected() ? output->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ---------------------------------------------------------------- output pin
DmoOutputPin::DmoOutputPin(DmoWrapperFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"DMO wrapper output", filter, lock, phr, L"out0"), filter_(filter) {
  // Offers the core's types, in the core's order, before the types proposed by the downstream pin.
  m_bTryMyTypesFirst = true;
}

HRESULT DmoOutputPin::CheckMediaType(const CMediaType* pmt) {
  DmoInputPin* input = filter_->Input();
  // The output type depends on the input type, so the input pin has to be connected first.
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return filter_->Core()->CheckOutputType(input->CurrentMediaType(), *pmt);
}

HRESULT DmoOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  DmoInputPin* input = filter_->Input();
  if (!input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return filter_->Core()->GetOutputType(input->CurrentMediaType(), iPosition, pmt);
}

HRESULT DmoOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  DmoInputPin* input = filter_->Input();
  ALLOCATOR_PROPERTIES want{};
  HRESULT hr =
      filter_->Core()->GetOutputAllocator(input->CurrentMediaType(), m_mt, input->AllocatorProperties(), &want);
  if (FAILED(hr)) return hr;
  // Each value is the larger of the core's wish and the downstream request. A core asking for 2
  // buffers of 4000 and a request of 4 buffers of 1000 give 4 of 4000. Alignment is at least 1.
  want.cBuffers = std::max(want.cBuffers, request->cBuffers);
  want.cbBuffer = std::max(want.cbBuffer, request->cbBuffer);
  want.cbAlign = std::max({want.cbAlign, request->cbAlign, 1});
  want.cbPrefix = std::max(want.cbPrefix, request->cbPrefix);
  ALLOCATOR_PROPERTIES actual{};
  hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed while granting less than was asked. Too few or too small buffers fail
  // the connection here instead of failing later during streaming.
  return actual.cBuffers >= want.cBuffers && actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

}  // namespace

// The result points into the static table, so it stays valid and is never freed.
const DmoClass* FindDmoClass(REFCLSID clsid) {
  for (const DmoClass& dmo : kDmoClasses)
    if (*dmo.clsid == clsid) return &dmo;
  return nullptr;
}

namespace {
std::atomic<DmoCoreFactory>& CoreFactory(DmoKind kind) {
  // A local static is initialised at first use, so a module may install factories while it loads,
  // whatever the order of static initialisation.
  static std::atomic<DmoCoreFactory> factories[2] = {nullptr, nullptr};
  return factories[kind == DmoKind::Video ? 0 : 1];
}
struct DmoCoreFactories {
  std::mutex lock;
  std::vector<std::pair<CLSID, DmoCoreFactory>> entries;
};
DmoCoreFactories& CoreFactories() {
  static DmoCoreFactories factories;
  return factories;
}
}  // namespace

void SetDmoCoreFactory(DmoKind kind, DmoCoreFactory factory) { CoreFactory(kind).store(factory); }

void SetDmoCoreFactory(REFCLSID dmo, DmoCoreFactory factory) {
  DmoCoreFactories& f = CoreFactories();
  std::lock_guard<std::mutex> lock(f.lock);
  // Removing before adding keeps at most one entry for each CLSID, so the latest factory replaces
  // the earlier one.
  f.entries.erase(std::remove_if(f.entries.begin(), f.entries.end(), [&](const auto& e) { return e.first == dmo; }),
                  f.entries.end());
  if (factory) f.entries.emplace_back(dmo, factory);
}

std::unique_ptr<DmoCore> CreateDmoCore(const DmoClass& dmo) {
  DmoCoreFactory byClass = nullptr;
  {
    // The lock covers only the lookup. The factory is called after its release, so it may itself
    // install factories without deadlocking.
    DmoCoreFactories& f = CoreFactories();
    std::lock_guard<std::mutex> lock(f.lock);
    for (const auto& e : f.entries)
      if (e.first == *dmo.clsid) byClass = e.second;
  }
  // Returned even when null: a factory for the CLSID has no fallback, whereas a null from the
  // factory for the kind leads to the pass-through core below.
  if (byClass) return byClass(dmo);
  if (DmoCoreFactory byKind = CoreFactory(dmo.kind).load()) {
    std::unique_ptr<DmoCore> core = byKind(dmo);
    if (core) return core;
  }
  return std::make_unique<PassThroughCore>(dmo.kind);
}

HRESULT CreateDmoWrapper(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return qmcom::Guarded([&] {
    HRESULT hr = S_OK;
    auto* filter = new DmoWrapperFilter(outer, &hr);
    return QueryNewObject(filter, hr, riid, ppv);
  });
}

}  // namespace qmdshow::graph
