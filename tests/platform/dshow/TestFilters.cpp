// The test filters of the DirectShow layers.
#include "tests/platform/dshow/TestFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>

namespace qmdshow_test {

// ---------------------------------------------------------------- media types
CMediaType VideoType(int width, int height, REFERENCE_TIME avgTimePerFrame, const GUID& subtype) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = avgTimePerFrame;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  // FOURCC subtypes carry their code in Data1, so the YUY2 subtype gives YUY2 as the compression.
  vih->bmiHeader.biCompression = subtype.Data1;
  // Two bytes per pixel, matching the 16 bits above: 640 by 480 gives 614400, which becomes the
  // sample size too.
  vih->bmiHeader.biSizeImage = static_cast<uint32_t>(width * height * 2);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

CMediaType AudioType(uint32_t rate, uint16_t channels) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = rate;
  wfx->wBitsPerSample = 16;
  // Two bytes for each 16-bit value: stereo at 48000 gives blocks of 4 bytes and 192000 bytes per
  // second. The byte rate is computed from this field, so it has to be set first.
  wfx->nBlockAlign = static_cast<uint16_t>(channels * 2);
  wfx->nAvgBytesPerSec = rate * wfx->nBlockAlign;
  mt.SetSampleSize(wfx->nBlockAlign);
  return mt;
}

// ---------------------------------------------------------------- StubGraph
StubGraph::StubGraph() : CUnknown(L"Stub graph", nullptr) {}

StubGraph* StubGraph::Create() {
  auto* graph = new StubGraph;
  // A new CUnknown has a count of zero, so this leaves the caller with exactly one reference to
  // release.
  graph->AddRef();
  return graph;
}

HRESULT StubGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Keeps the parameters as plain numbers and takes no reference on anything they may point to. The
// arrival time is stored so that tests can compare when events came.
HRESULT StubGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
  std::lock_guard<std::mutex> lock(mutex_);
  notifications_.push_back({code, p1, p2, std::chrono::steady_clock::now()});
  changed_.notify_all();
  return S_OK;
}

std::vector<StubGraph::Notification> StubGraph::Notifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

size_t StubGraph::Count(LONG code) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (auto& e : notifications_) n += e.code == code;
  return n;
}

// Counts over the whole list, so notifications that arrived before the call count as well. The
// loop is written out here because Count locks mutex_, which this thread already holds while the
// predicate runs.
bool StubGraph::WaitFor(LONG code, size_t count, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (auto& e : notifications_) n += e.code == code;
    return n >= count;
  });
}

// ---------------------------------------------------------------- ManualClock
ManualClock::ManualClock(REFERENCE_TIME start, bool signalForm, HRESULT* phr)
    : CBaseReferenceClock(L"Manual clock", nullptr, phr), time_(start), signalForm_(signalForm) {}

ManualClock* ManualClock::Create(REFERENCE_TIME start, bool signalForm) {
  HRESULT hr = S_OK;
  auto* clock = new ManualClock(start, signalForm, &hr);
  // The count starts at zero, so the caller gets the one reference made here.
  clock->NonDelegatingAddRef();
  return clock;
}

HRESULT ManualClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Without the signal form the clock denies having IQmClockAdvise, which sends callers that ask
  // for it back to AdviseTime with an event handle. Both ways of waiting can so be tested with one
  // class.
  if (riid == IID_IQmClockAdvise && !signalForm_) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return CBaseReferenceClock::NonDelegatingQueryInterface(riid, ppv);
}

// The base class asks here for the time, so the clock stands still until SetTime or Advance moves
// it.
REFERENCE_TIME ManualClock::GetPrivateTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return time_;
}

HRESULT ManualClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                DWORD_PTR* pdwAdviseCookie) {
  // Counted before the base class is called, so a refused advise counts too.
  ++handleAdvises_;
  return CBaseReferenceClock::AdviseTime(baseTime, streamTime, hEvent, pdwAdviseCookie);
}

HRESULT ManualClock::AdviseSignal(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, IQmClockSignal* pSignal,
                                  DWORD_PTR* pdwAdviseCookie) {
  ++signalAdvises_;
  return CBaseReferenceClock::AdviseSignal(baseTime, streamTime, pSignal, pdwAdviseCookie);
}

// Stores the time first and then wakes the advise thread, which would otherwise sleep on without
// noticing that an advise has come due. The mutex is released before the wake-up because the
// thread reads the time through GetPrivateTime, which takes the same mutex.
void ManualClock::SetTime(REFERENCE_TIME t) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ = t;
  }
  TriggerThread();
}

void ManualClock::Advance(REFERENCE_TIME dt) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ += dt;
  }
  TriggerThread();
}

CountingSignal* CountingSignal::Create() { return new CountingSignal; }

HRESULT CountingSignal::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IQmClockSignal) return GetInterface(static_cast<IQmClockSignal*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The new count is kept in a local because the object may be gone by the time it is returned.
ULONG CountingSignal::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Runs the action on a copy and without the mutex, so the action may itself call Count or
// OnSignal. The count rises only after the action has returned; a WaitFor that succeeds therefore
// knows that the action of that signal is finished.
void CountingSignal::Signal() {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    action = action_;
  }
  if (action) action();
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  changed_.notify_all();
}

void CountingSignal::OnSignal(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  action_ = std::move(action);
}

int CountingSignal::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool CountingSignal::WaitFor(int count, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ >= count; });
}

// Sets an advise of its own for the time given and waits until the clock fires it. It uses the
// signal form where the clock offers it and an event handle otherwise, so it works with both forms
// of ManualClock. False means that the advise was refused or did not fire in time.
bool WaitForAdvisePass(IReferenceClock* clock, REFERENCE_TIME at, DWORD timeoutMs) {
  Ptr<IQmClockAdvise> advise;
  clock->QueryInterface(IID_IQmClockAdvise, advise.outVoid());
  if (advise) {
    Ptr<CountingSignal> signal(CountingSignal::Create());
    DWORD_PTR cookie = 0;
    if (FAILED(advise->AdviseSignal(at, 0, signal.get(), &cookie))) return false;
    bool fired = signal->WaitFor(1, timeoutMs);
    // Withdrawn on a timeout, so that no advise of this call stays behind in the clock.
    if (!fired) clock->Unadvise(cookie);
    return fired;
  }
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  bool fired = false;
  if (SUCCEEDED(clock->AdviseTime(at, 0, event, &cookie))) {
    fired = WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
    // The advise has to go before the handle is closed below, or the clock could later set an
    // event that no longer exists.
    if (!fired) clock->Unadvise(cookie);
  }
  CloseHandle(event);
  return fired;
}

// ---------------------------------------------------------------- RecordingRenderer
const char* EvName(Ev ev) {
  switch (ev) {
    case Ev::CheckType: return "CheckType";
    case Ev::SetType: return "SetType";
    case Ev::CompleteConnect: return "CompleteConnect";
    case Ev::BreakConnect: return "BreakConnect";
    case Ev::FirstSample: return "FirstSample";
    case Ev::Render: return "Render";
    case Ev::StartStreaming: return "StartStreaming";
    case Ev::StopStreaming: return "StopStreaming";
    case Ev::NewSegment: return "NewSegment";
    case Ev::BeginFlush: return "BeginFlush";
    case Ev::EndFlush: return "EndFlush";
    case Ev::EndOfStream: return "EndOfStream";
  }
  return "?";
}

namespace {
// The renderer's pin, recording what reaches it besides samples.
class RecordingPin : public CRendererInputPin {
 public:
  RecordingPin(RecordingRenderer* renderer, HRESULT* phr) : CRendererInputPin(renderer, phr, L"In"), owner_(renderer) {}
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    // The event is recorded before the base class acts, so in the list it stands ahead of whatever
    // the call sets off. The flush and end-of-stream overrides keep the same order.
    Event e{Ev::NewSegment};
    e.start = tStart;
    e.end = tStop;
    e.rate = dRate;
    owner_->Record(e);
    return CRendererInputPin::NewSegment(tStart, tStop, dRate);
  }
  HRESULT STDMETHODCALLTYPE BeginFlush() override {
    owner_->Record(Event{Ev::BeginFlush});
    return CRendererInputPin::BeginFlush();
  }
  HRESULT STDMETHODCALLTYPE EndFlush() override {
    owner_->Record(Event{Ev::EndFlush});
    return CRendererInputPin::EndFlush();
  }
  HRESULT STDMETHODCALLTYPE EndOfStream() override {
    owner_->Record(Event{Ev::EndOfStream});
    return CRendererInputPin::EndOfStream();
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override {
    // With replacement on, a second connection is let in without a Disconnect. The old peer is
    // released and the type cleared here, because the base class refuses a pin that still has a
    // connection. BreakConnect is not called on this path, so no such event is recorded.
    if (owner_->ReplacesConnection()) {
      CAutoLock lock(m_pLock);
      if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
        m_mt.InitMediaType();
      }
    }
    return CRendererInputPin::ReceiveConnection(pConnector, pmt);
  }

 private:
  RecordingRenderer* owner_;
};
}  // namespace

RecordingRenderer::RecordingRenderer(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseRenderer(CLSID_RecordingRenderer, name, outer, phr) {
  // A pin of its own, as the card renderers have.
  CAutoLock lock(&m_ObjectCreationLock);
  // CBaseRenderer creates a plain input pin on demand when m_pInputPin is still empty. Setting it
  // in the constructor makes GetPin return the recording pin instead.
  m_pInputPin = new RecordingPin(this, phr);
}

RecordingRenderer* RecordingRenderer::Create(const wchar_t* name) {
  HRESULT hr = S_OK;
  auto* renderer = new RecordingRenderer(name, nullptr, &hr);
  renderer->NonDelegatingAddRef();
  return renderer;
}

CUnknown* RecordingRenderer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new RecordingRenderer(L"Recording Renderer", outer, phr);
}

// The types may be partial: CheckMediaType compares them with MatchesPartial, so one with just a
// major type lets in all its subtypes. An empty list accepts everything.
void RecordingRenderer::AcceptOnly(std::vector<CMediaType> partialTypes) {
  std::lock_guard<std::mutex> lock(mutex_);
  accepted_ = std::move(partialTypes);
}

// Turning the block off wakes a DoRenderSample that waits on it; turning it on holds the next
// sample that gets there.
void RecordingRenderer::BlockRender(bool block) {
  std::lock_guard<std::mutex> lock(mutex_);
  block_ = block;
  changed_.notify_all();
}

void RecordingRenderer::SetReconnectWhenActive(bool allow) { m_pInputPin->SetReconnectWhenActive(allow); }

// Replacing happens while the filter may be streaming, so the pin must also accept connections
// when active. Both switches are set together, and turning this off also undoes
// SetReconnectWhenActive.
void RecordingRenderer::SetReplaceConnection(bool replace) {
  replace_ = replace;
  m_pInputPin->SetReconnectWhenActive(replace);
}

void RecordingRenderer::SetRenderDelayRange(DWORD minMs, DWORD maxMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  delayMin_ = minMs;
  // A maximum below the minimum is raised to it, so 10 and 5 become 10 and 10. DoRenderSample
  // relies on this when it computes the width of the range.
  delayMax_ = maxMs < minMs ? minMs : maxMs;
}

IPin* RecordingRenderer::Pin() { return static_cast<IPin*>(GetPin(0)); }

// Gives -1 when the filter has no clock, the same value that Record takes to mean that no clock
// time is set yet.
REFERENCE_TIME RecordingRenderer::ClockNow() {
  REFERENCE_TIME t = -1;
  if (m_pClock) m_pClock->GetTime(&t);
  return t;
}

// Stamps the event with the wall time and, unless it already has one, the time of the filter's
// clock. The clock is read before mutex_ is taken, so the two locks are not nested. Callers must
// not hold mutex_, since it is not recursive.
void RecordingRenderer::Record(Event e) {
  e.when = std::chrono::steady_clock::now();
  if (e.clockTime == -1) e.clockTime = ClockNow();
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(e);
  changed_.notify_all();
}

// Copies the properties of a sample into an event and works out a probe, one number that tells
// contents apart without keeping the data. GetTime's result is kept, because it distinguishes a
// sample with both times from one without an end or without any time.
Event RecordingRenderer::SampleEvent(Ev kind, IMediaSample* sample) {
  Event e{kind};
  e.timeResult = sample->GetTime(&e.start, &e.end);
  e.syncPoint = sample->IsSyncPoint() == S_OK;
  e.discontinuity = sample->IsDiscontinuity() == S_OK;
  e.preroll = sample->IsPreroll() == S_OK;
  e.length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (data && e.length > 0) e.firstByte = data[0];
  std::lock_guard<std::mutex> lock(mutex_);
  // The probe needs the format that SetMediaType stored last; with any other format block it keeps
  // its initial value.
  if (data && current_.majortype == MEDIATYPE_Video && current_.formattype == FORMAT_VideoInfo &&
      current_.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(current_.pbFormat);
    LONG width = vih->bmiHeader.biWidth;
    // The first row must lie fully within the data, at two bytes per pixel.
    if (width > 0 && width * 2 <= e.length) {
      double sum = 0;
      // Averages the even bytes of the first row, which are the luma values in YUY2. A row of 16
      // 128 32 128 48 128 64 128 has width 4 and gives 160 / 4 = 40.
      for (LONG x = 0; x < width; ++x) sum += data[2 * x];
      e.probe = sum / width;
    }
  } else if (data && current_.majortype == MEDIATYPE_Audio && current_.formattype == FORMAT_WaveFormatEx &&
             current_.cbFormat >= sizeof(WAVEFORMATEX)) {
    auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(current_.pbFormat);
    if (wfx->wBitsPerSample == 16 && wfx->nChannels > 0) {
      // Looks at no more than the first 40 ms: at 48000 Hz stereo that is 48000 / 25 * 2 = 3840
      // values. A shorter sample is used whole.
      LONG values = std::min<LONG>(e.length / 2, static_cast<LONG>(wfx->nSamplesPerSec / 25 * wfx->nChannels));
      double sum = 0;
      for (LONG i = 0; i < values; ++i) {
        int16_t v;
        // Copied out because the data pointer need not be aligned for 16-bit reads.
        std::memcpy(&v, data + 2 * i, 2);
        sum += static_cast<double>(v) * v;
      }
      // Root mean square scaled to full level: a sample whose values are all 16384 gives 0.5,
      // silence gives 0.
      if (values > 0) e.probe = std::sqrt(sum / values) / 32768.0;
    }
  }
  return e;
}

std::vector<Event> RecordingRenderer::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Returns copies, so the result stays valid while streaming threads go on recording.
std::vector<Event> RecordingRenderer::Events(Ev kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> out;
  for (auto& e : events_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

size_t RecordingRenderer::Count(Ev kind) { return Events(kind).size(); }

// The count covers the whole list, including events from before the call. To wait for a further
// event, pass the present count plus one.
bool RecordingRenderer::WaitFor(Ev kind, size_t count, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (auto& e : events_) n += e.kind == kind;
    return n >= count;
  });
}

// True once a sample is being held inside DoRenderSample. BlockRender(true) alone does not make it
// true; a sample has to arrive.
bool RecordingRenderer::WaitRenderBlocked(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return blocked_; });
}

// Each type offered is recorded, including those refused, so tests can read the order of the
// negotiation. Record comes before the lock because it takes mutex_ itself.
HRESULT RecordingRenderer::CheckMediaType(const CMediaType* pmt) {
  Event e{Ev::CheckType};
  e.subtype = pmt->subtype;
  Record(e);
  std::lock_guard<std::mutex> lock(mutex_);
  if (accepted_.empty()) return S_OK;
  for (auto& partial : accepted_)
    if (pmt->MatchesPartial(&partial)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT RecordingRenderer::SetMediaType(const CMediaType* pmt) {
  Event e{Ev::SetType};
  e.subtype = pmt->subtype;
  Record(e);
  std::lock_guard<std::mutex> lock(mutex_);
  // SampleEvent reads this copy to interpret the data, so a type change in mid-stream also changes
  // how later samples are probed.
  current_ = *pmt;
  return S_OK;
}

// Records the sample, then waits for the delay and after that for the block. As the event comes
// first, a sample held here is already counted by Count and WaitFor.
HRESULT RecordingRenderer::DoRenderSample(IMediaSample* sample) {
  Record(SampleEvent(Ev::Render, sample));
  DWORD delay = renderDelayMs_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A range set by SetRenderDelayRange takes the place of the fixed delay. The delays come from
    // a simple generator with stored state, so the same seed gives the same sequence.
    if (delayMax_ > 0) {
      delaySeed_ = delaySeed_ * 1103515245u + 12345u;
      // The lowest 8 bits are dropped because they repeat quickly in a generator of this kind.
      // With 5 and 10 the remainder is taken by 6, giving 0 to 5 and so delays of 5 to 10 ms, both
      // ends included.
      delay = delayMin_ + (delaySeed_ >> 8) % (delayMax_ - delayMin_ + 1);
    }
  }
  // Sleeps without the mutex, so tests can read the events meanwhile.
  if (delay) Sleep(delay);
  std::unique_lock<std::mutex> lock(mutex_);
  if (block_) {
    blocked_ = true;
    changed_.notify_all();
    // The wait gives up the mutex, which lets BlockRender(false) in to end it. Until that call the
    // streaming thread stays here.
    changed_.wait(lock, [this] { return !block_; });
    blocked_ = false;
  }
  return S_OK;
}

void RecordingRenderer::OnReceiveFirstSample(IMediaSample* sample) { Record(SampleEvent(Ev::FirstSample, sample)); }

HRESULT RecordingRenderer::OnStartStreaming() {
  Record(Event{Ev::StartStreaming});
  return S_OK;
}

HRESULT RecordingRenderer::OnStopStreaming() {
  Record(Event{Ev::StopStreaming});
  return S_OK;
}

HRESULT RecordingRenderer::ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end) {
  // S_OK tells the base class to draw at once, without waiting for the clock, whatever times the
  // sample has.
  if (drawNow_) return S_OK;
  return CBaseRenderer::ShouldDrawSampleNow(sample, start, end);
}

HRESULT RecordingRenderer::CompleteConnect(IPin* pin) {
  Record(Event{Ev::CompleteConnect});
  return CBaseRenderer::CompleteConnect(pin);
}

HRESULT RecordingRenderer::BreakConnect() {
  Record(Event{Ev::BreakConnect});
  return CBaseRenderer::BreakConnect();
}

// ---------------------------------------------------------------- ScriptedSource
ScriptItem ScriptItem::At(REFERENCE_TIME start, REFERENCE_TIME end, uint8_t fill, size_t length) {
  ScriptItem item;
  item.start = start;
  item.end = end;
  // The whole payload is one repeated byte, so the firstByte of a recorded event shows which item
  // it came from.
  item.payload.assign(length, fill);
  return item;
}

// A hold is no sample: the stream stops at it until ReleaseHold, which lets a test act at a known
// point of the script.
ScriptItem ScriptItem::HoldHere() {
  ScriptItem item;
  item.kind = Hold;
  return item;
}

// The output pin that plays the script. The worker thread of CSourceStream calls FillBuffer for
// each sample, and next_ is the item it takes next. Tests and seeks come in on other threads, so
// the script, position, rate and results are guarded by mutex_. That mutex is not held while
// samples, flushes or segments go downstream, since such calls can block.
class ScriptedSource::Stream : public CSourceStream, public IMediaSeeking {
 public:
  Stream(ScriptedSource* source, std::vector<CMediaType> types, ALLOCATOR_PROPERTIES wanted, HRESULT* phr)
      : CSourceStream(L"Scripted source pin", phr, source, L"Out"), types_(std::move(types)), wanted_(wanted) {
    // Lets the pin be connected again while the filter is paused or running.
    SetReconnectWhenActive(true);
  }

  // Both bases bring in the methods of IUnknown; this defines them once for the pin, forwarding to
  // its owner.
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (static_cast<size_t>(iPosition) >= types_.size()) return VFW_S_NO_MORE_ITEMS;
    *pmt = types_[static_cast<size_t>(iPosition)];
    return S_OK;
  }

  // Asks for the wanted properties, with the alignment raised if downstream needs more: 1 against
  // a request of 16 becomes 16. An allocator that grants fewer or smaller buffers fails the
  // connection; larger ones are accepted, and the result is kept for Actual.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = wanted_;
    if (request->cbAlign > want.cbAlign) want.cbAlign = request->cbAlign;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer) return E_FAIL;
    std::lock_guard<std::mutex> lock(mutex_);
    actual_ = actual;
    return S_OK;
  }

  // Plays the script up to the next sample and fills it in. S_FALSE ends the stream, either at the
  // end of the script or at a sample starting at or past the stop position. Holds are waited out
  // on the way, and an item longer than the buffer is cut to fit.
  HRESULT FillBuffer(IMediaSample* sample) override {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (next_ >= script_.size()) return S_FALSE;
      ScriptItem& item = script_[next_];
      if (item.kind == ScriptItem::Hold) {
        held_ = true;
        changed_.notify_all();
        // Woken by ReleaseHold, or by Inactive and Restart through stopping_. A ReleaseHold that
        // comes before the hold is reached has no effect, because held_ is set anew on arrival.
        changed_.wait(lock, [this] { return !held_ || stopping_; });
        if (stopping_) {
          // Stopping or seeking: an empty sample, which downstream refuses.
          held_ = false;
          sample->SetActualDataLength(0);
          return S_OK;
        }
        // The step past a hold is taken after its release. When the wait ends through stopping_
        // instead, next_ still points to the hold.
        ++next_;
        continue;
      }
      // Past the stop position the stream ends.
      if (item.start >= stop_) return S_FALSE;
      ++next_;
      // Script times are media times, while samples carry times from the segment start, scaled by
      // the rate. With a segment from 10000000 and rate 2, an item at 30000000 gets (30000000 -
      // 10000000) / 2 = 10000000.
      REFERENCE_TIME start = static_cast<REFERENCE_TIME>((item.start - segmentStart_) / rate_);
      REFERENCE_TIME end = static_cast<REFERENCE_TIME>((item.end - segmentStart_) / rate_);
      if (item.hasTime) sample->SetTime(&start, item.hasEnd ? &end : nullptr);
      sample->SetSyncPoint(item.syncPoint);
      sample->SetDiscontinuity(item.discontinuity);
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      lastBuffer_ = data;
      LONG length = std::min<LONG>(static_cast<LONG>(item.payload.size()), sample->GetSize());
      if (length > 0) std::memcpy(data, item.payload.data(), static_cast<size_t>(length));
      sample->SetActualDataLength(length);
      if (item.type) sample->SetMediaType(&*item.type);
      // Kept without dividing by the rate, so that adding segmentStart_ gives the media position
      // again.
      lastStart_ = item.start - segmentStart_;
      return S_OK;
    }
  }

  // Counts each attempt, also one that downstream refuses; LastDeliverResult tells how the latest
  // one went.
  HRESULT Deliver(IMediaSample* sample) override {
    HRESULT hr = CSourceStream::Deliver(sample);
    std::lock_guard<std::mutex> lock(mutex_);
    ++delivered_;
    lastDeliver_ = hr;
    return hr;
  }

  // Ends a hold before the base class stops the thread and waits for it. Without this a thread
  // sitting in a hold would not see the stop command, and the call would not return. The flag is
  // cleared afterwards so that holds work at the next start.
  HRESULT Inactive() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    HRESULT hr = CSourceStream::Inactive();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    return hr;
  }

  HRESULT Active() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Each start plays again from the last seek position, or from 0 if there was none, not from
      // where the stream stopped. It is set before the thread exists.
      next_ = FirstItemAt(segmentStart_);
    }
    return CSourceStream::Active();
  }

  void SetScript(std::vector<ScriptItem> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
    // A new script plays from its first item, whatever the segment start is, until the next Active
    // or seek places it anew.
    next_ = 0;
  }
  bool WaitHeld(DWORD ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held_; });
  }
  void ReleaseHold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  ALLOCATOR_PROPERTIES Actual() {
    std::lock_guard<std::mutex> lock(mutex_);
    return actual_;
  }
  IMemAllocator* Allocator() { return m_pAllocator; }
  BYTE* LastBuffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastBuffer_;
  }
  size_t Delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  HRESULT LastDeliverResult() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDeliver_;
  }
  std::vector<LONGLONG> Seeks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seeks_;
  }

  // IMediaSeeking: media time only.
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
            AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    DWORD mine = 0;
    GetCapabilities(&mine);
    DWORD asked = *caps;
    *caps &= mine;
    // S_OK when all the capabilities asked for are there, S_FALSE for some and E_FAIL for none.
    // Asking for nothing counts as all.
    return *caps == asked ? S_OK : (*caps ? S_FALSE : E_FAIL);
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* f) override {
    if (!f) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (*f == TIME_FORMAT_MEDIA_TIME) return S_OK;
    // Frames, fields and bytes can be converted once SetTimeFormats has given a positive duration
    // or byte rate. They still cannot be chosen in SetTimeFormat, which takes media time alone.
    if ((*f == TIME_FORMAT_FRAME || *f == TIME_FORMAT_FIELD) && frameDuration_ > 0) return S_OK;
    if (*f == TIME_FORMAT_BYTE && bytesPerSecond_ > 0) return S_OK;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* f) override {
    if (!f) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* f) override {
    if (!f) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
    if (!d) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *d = 0;
    // The largest end among the samples, so the script need not be in order of time; holds do not
    // count.
    for (auto& item : script_)
      if (item.kind == ScriptItem::Sample) *d = std::max(*d, item.end);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* c) override {
    if (!c) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *c = segmentStart_ + lastStart_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                              const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    GUID to = targetFormat ? *targetFormat : TIME_FORMAT_MEDIA_TIME;
    GUID from = sourceFormat ? *sourceFormat : TIME_FORMAT_MEDIA_TIME;
    // Besides refusing unknown formats, this keeps zero divisors out of the conversions below. It
    // runs before the lock because IsFormatSupported takes mutex_ itself.
    if (IsFormatSupported(&to) != S_OK || IsFormatSupported(&from) != S_OK) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    // Goes through media time in whole numbers, rounding down. With 400000 per frame, 25 frames
    // are 10000000, which is 50 fields. With 176400 bytes per second, 88200 bytes are 5000000.
    LONGLONG media = source;
    if (from == TIME_FORMAT_FRAME) media = source * frameDuration_;
    else if (from == TIME_FORMAT_FIELD) media = source * frameDuration_ / 2;
    else if (from == TIME_FORMAT_BYTE) media = source * UNITS / bytesPerSecond_;
    if (to == TIME_FORMAT_FRAME) *target = media / frameDuration_;
    else if (to == TIME_FORMAT_FIELD) *target = media * 2 / frameDuration_;
    else if (to == TIME_FORMAT_BYTE) *target = media * bytesPerSecond_ / UNITS;
    else *target = media;
    return S_OK;
  }
  void SetTimeFormats(REFERENCE_TIME frameDuration, LONGLONG bytesPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    frameDuration_ = frameDuration;
    bytesPerSecond_ = bytesPerSecond;
  }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) override {
    // The stop position is stored before the start is handled, so a seek that sets both announces
    // the new stop in its segment. A change of the stop alone returns below without a flush, and
    // FillBuffer compares the next item with it.
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) {
      if (!stop) return E_POINTER;
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = *stop;
    }
    if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) return S_OK;
    if (!current) return E_POINTER;
    LONGLONG start = *current;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seeks_.push_back(start);
    }
    return Restart(start);
  }
  // As a splitter seeks: flush downstream, restart the thread, new segment.
  HRESULT Restart(LONGLONG start) {
    // Keeps the filter from changing state during the restart.
    CAutoLock filterLock(m_pFilter->pStateLock());
    bool running = ThreadExists();
    if (running) {
      // Frees a Deliver that is blocked downstream, while stopping_ below frees a hold. Both are
      // needed before Stop, which waits until the thread has left its loop.
      DeliverBeginFlush();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
      }
      Stop();
      // Sent after the thread has stopped, so no sample of the old position can reach downstream
      // once the flush is over.
      DeliverEndFlush();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Must be cleared before the thread runs again, or it would cut short the next hold.
      stopping_ = false;
      segmentStart_ = start;
      lastStart_ = 0;
      next_ = FirstItemAt(start);
    }
    // Without a thread nothing is sent; the stored position is picked up by the next Active.
    if (running) {
      LONGLONG stop;
      double rate;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop = stop_;
        rate = rate_;
      }
      // Goes out while the thread is still stopped, so it reaches downstream ahead of the first
      // sample with the new times.
      DeliverNewSegment(start, stop, rate);
      Pause();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current) GetCurrentPosition(current);
    if (stop) GetStopPosition(stop);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest) *earliest = 0;
    if (latest) GetDuration(latest);
    return S_OK;
  }
  // A new segment at the current position, sample times divided by the rate.
  HRESULT STDMETHODCALLTYPE SetRate(double rate) override {
    // Written this way round to refuse NaN as well as zero and negative rates.
    if (!(rate > 0)) return E_INVALIDARG;
    LONGLONG current;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rate_ = rate;
      // The start of the last sample filled, so that sample is played again at the new rate.
      current = segmentStart_ + lastStart_;
    }
    return Restart(current);
  }
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *rate = rate_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

 private:
  // The first sample at or after start, with the holds just before it.
  size_t FirstItemAt(LONGLONG start) {
    // With a sample at 0, a hold and a sample at 400000, a start of 400000 finds index 2 and then
    // steps back to the hold at 1. If no sample starts late enough, the search ends behind the
    // script and steps back over any holds at its end. Callers hold mutex_.
    size_t i = 0;
    while (i < script_.size() && !(script_[i].kind == ScriptItem::Sample && script_[i].start >= start)) ++i;
    while (i > 0 && script_[i - 1].kind == ScriptItem::Hold) --i;
    return i;
  }

  std::vector<CMediaType> types_;
  ALLOCATOR_PROPERTIES wanted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ScriptItem> script_;
  size_t next_ = 0;
  bool held_ = false;
  // Set around a stop of the thread; it makes a hold end with an empty sample.
  bool stopping_ = false;
  ALLOCATOR_PROPERTIES actual_{};
  BYTE* lastBuffer_ = nullptr;
  size_t delivered_ = 0;
  HRESULT lastDeliver_ = S_OK;
  LONGLONG segmentStart_ = 0;
  LONGLONG stop_ = MAX_TIME;
  double rate_ = 1.0;
  REFERENCE_TIME frameDuration_ = 0;
  LONGLONG bytesPerSecond_ = 0;
  REFERENCE_TIME lastStart_ = 0;  // of the last sample filled, from the segment start
  std::vector<LONGLONG> seeks_;
};

ScriptedSource::ScriptedSource(std::vector<CMediaType> types, ALLOCATOR_PROPERTIES wanted, HRESULT* phr)
    : CSource(L"Scripted source", nullptr, CLSID_ScriptedSource, phr) {
  // The base constructor adds the pin to the CSource it is given, which then owns it; stream_ is
  // just a shortcut for the calls below.
  stream_ = new Stream(this, std::move(types), wanted, phr);
}

ScriptedSource* ScriptedSource::Create(std::vector<CMediaType> types, ALLOCATOR_PROPERTIES wanted) {
  HRESULT hr = S_OK;
  auto* source = new ScriptedSource(std::move(types), wanted, &hr);
  source->NonDelegatingAddRef();
  return source;
}

void ScriptedSource::SetScript(std::vector<ScriptItem> script) { stream_->SetScript(std::move(script)); }
IPin* ScriptedSource::Pin() { return static_cast<IPin*>(stream_); }
ALLOCATOR_PROPERTIES ScriptedSource::Actual() { return stream_->Actual(); }
IMemAllocator* ScriptedSource::Allocator() { return stream_->Allocator(); }
BYTE* ScriptedSource::LastBuffer() { return stream_->LastBuffer(); }
bool ScriptedSource::WaitHeld(DWORD timeoutMs) { return stream_->WaitHeld(timeoutMs); }
void ScriptedSource::ReleaseHold() { stream_->ReleaseHold(); }
size_t ScriptedSource::Delivered() { return stream_->Delivered(); }
HRESULT ScriptedSource::LastDeliverResult() { return stream_->LastDeliverResult(); }
std::vector<LONGLONG> ScriptedSource::Seeks() { return stream_->Seeks(); }
void ScriptedSource::SetTimeFormats(REFERENCE_TIME frameDuration, LONGLONG bytesPerSecond) {
  stream_->SetTimeFormats(frameDuration, bytesPerSecond);
}

// ---------------------------------------------------------------- PassThroughTransform
class PassThroughTransform::InputPin : public CBaseInputPin {
 public:
  InputPin(PassThroughTransform* filter, HRESULT* phr)
      : CBaseInputPin(L"Pass-through input", filter, &filter->lock_, phr, L"In"), owner_(filter) {}

  void Accept(std::vector<CMediaType> types) {
    std::lock_guard<std::mutex> lock(mutex_);
    accepted_ = std::move(types);
  }
  size_t Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (accepted_.empty()) return S_OK;
    for (auto& partial : accepted_)
      if (pmt->MatchesPartial(&partial)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // All zero while there is no allocator or when it fails; DecideBufferSize then falls back to a
  // size of its own.
  ALLOCATOR_PROPERTIES Properties() {
    ALLOCATOR_PROPERTIES props{};
    if (!m_pAllocator || FAILED(m_pAllocator->GetProperties(&props))) props = {};
    return props;
  }

  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  PassThroughTransform* owner_;
  std::mutex mutex_;
  std::vector<CMediaType> accepted_;
  size_t received_ = 0;
};

// An output with its own queue and worker thread, so a blocked branch does not hold up the
// delivery of another until its buffers run out. Samples, ends of stream and new segments pass
// through the same queue and so keep their order. The mutex guards the queue and its flags and is
// not held during calls downstream.
class PassThroughTransform::OutputPin : public CBaseOutputPin {
 public:
  OutputPin(PassThroughTransform* filter, HRESULT* phr, const wchar_t* name)
      : CBaseOutputPin(L"Pass-through output", filter, &filter->lock_, phr, name),
        owner_(filter),
        seeking_(this, GetOwner(), phr, filter->input_) {}
  // Destroying a std::thread that is still joinable ends the process, so the worker is joined
  // first.
  ~OutputPin() override { StopWorker(); }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return seeking_.NonDelegatingQueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  void SetSubtype(const GUID& subtype) { subtype_ = subtype; }

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    // There is one type to offer, that of the input, and none until the input is connected.
    if (iPosition > 0 || !owner_->input_->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *pmt = owner_->input_->CurrentMediaType();
    if (subtype_ != GUID_NULL) pmt->SetSubtype(&subtype_);
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    CMediaType offered;
    if (GetMediaType(0, &offered) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // Compares major type and subtype alone, so a type with a different format block is accepted.
    return pmt->majortype == offered.majortype && pmt->subtype == offered.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES upstream = owner_->input_->Properties();
    // Two buffers as large as those upstream, or 65536 bytes if their size is not known. When both
    // are queued or in delivery, Queue waits for one to come back, which slows the input down.
    ALLOCATOR_PROPERTIES want{2, upstream.cbBuffer > 0 ? upstream.cbBuffer : 65536, request->cbAlign, 0};
    if (want.cbAlign < 1) want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers >= 1 && actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
  }

  HRESULT Active() override {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    // A worker that is already there is kept, together with its queue.
    if (worker_.joinable()) return S_OK;
    exit_ = false;
    flushing_ = false;
    worker_ = std::thread([this] { Work(); });
    return S_OK;
  }
  HRESULT Inactive() override {
    StopWorker();
    return CBaseOutputPin::Inactive();
  }

  // Copies the sample into a buffer of this pin and queues it.
  void Queue(IMediaSample* in) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (flushing_ || !worker_.joinable()) return;
    }
    // Fetched without the mutex, since this can wait for a free buffer; holding it would lock out
    // the worker and FlushQueue, which give buffers back. A flush or stop may happen meanwhile, so
    // Push checks both conditions again.
    IMediaSample* out = nullptr;
    if (FAILED(GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out) return;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    LONG length = std::min<LONG>(in->GetActualDataLength(), out->GetSize());
    if (length > 0 && src && dst) std::memcpy(dst, src, static_cast<size_t>(length));
    out->SetActualDataLength(length < 0 ? 0 : length);
    REFERENCE_TIME start = 0, end = 0;
    // S_OK means both times are set, another success code means a start without an end, and a
    // failure leaves the copy without times.
    HRESULT hrTime = in->GetTime(&start, &end);
    if (hrTime == S_OK) out->SetTime(&start, &end);
    else if (SUCCEEDED(hrTime)) out->SetTime(&start, nullptr);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    out->SetPreroll(in->IsPreroll() == S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK comes just with a sample that carries a type change. The returned type is the caller's
    // to free, and it is passed on so that the change travels with its sample.
    if (in->GetMediaType(&type) == S_OK && type) {
      out->SetMediaType(type);
      DeleteMediaType(type);
    }
    Push(Item{Item::Sample, out, 0, 0, 0});
  }
  void QueueEndOfStream() { Push(Item{Item::EndOfStream, nullptr, 0, 0, 0}); }
  void QueueNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    Push(Item{Item::NewSegment, nullptr, start, stop, rate});
  }
  void FlushQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flushing_ = true;
      // Releasing the queued samples also frees their buffers, for which a Receive may be waiting
      // in Queue.
      ClearQueue();
    }
    // Releases a delivery waiting downstream; then the worker goes idle.
    DeliverBeginFlush();
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits for the delivery in progress to return, so nothing from before the flush is still on
    // its way when the flush ends. A worker between taking an item and delivering it counts as
    // busy.
    changed_.wait(lock, [this] { return !busy_; });
  }
  void EndQueueFlush() {
    // Downstream leaves its flush before the queue opens again; the other way round, new items
    // could be delivered into the flush and be lost.
    DeliverEndFlush();
    std::lock_guard<std::mutex> lock(mutex_);
    flushing_ = false;
  }

 private:
  // An item in the queue owns the reference on its sample. It is given back by the worker after
  // delivery, by ClearQueue, or by Push when it turns the item away.
  struct Item {
    enum Kind { Sample, EndOfStream, NewSegment } kind;
    IMediaSample* sample;  // AddRef'd
    REFERENCE_TIME start, stop;
    double rate;
  };

  // Positions and rate only through the master pin, the first connected output.
  class Seeking : public CPosPassThru {
   public:
    Seeking(OutputPin* pin, LPUNKNOWN owner, HRESULT* phr, IPin* input)
        : CPosPassThru(L"Pass-through seeking", owner, phr, input), pin_(pin) {}
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                           DWORD dwStopFlags) override {
      // Reports success without passing the call on. When a seek is sent through two connected
      // outputs, upstream gets it once instead of twice.
      if (!pin_->IsMaster()) return S_OK;
      return CPosPassThru::SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    }
    HRESULT STDMETHODCALLTYPE SetRate(double dRate) override {
      if (!pin_->IsMaster()) return S_OK;
      return CPosPassThru::SetRate(dRate);
    }

   private:
    OutputPin* pin_;
  };

  bool IsMaster() {
    // Worked out at each call, so the role moves to the next connected output when an earlier one
    // disconnects.
    for (OutputPin* pin : owner_->outputs_)
      if (pin->IsConnected()) return pin == this;
    return false;
  }
  void Push(Item item) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes ownership in any case: an item that comes during a flush or without a worker is
    // dropped and its sample released here.
    if (flushing_ || !worker_.joinable()) {
      if (item.sample) item.sample->Release();
      return;
    }
    queue_.push_back(item);
    changed_.notify_all();
  }
  // The caller holds mutex_.
  void ClearQueue() {
    for (Item& item : queue_)
      if (item.sample) item.sample->Release();
    queue_.clear();
  }
  void StopWorker() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exit_ = true;
      ClearQueue();
      changed_.notify_all();
      // Moving the thread out under the mutex makes Push and Queue see at once that there is no
      // worker. The join follows outside the mutex, because the worker has to take it in order to
      // leave. A second call finds nothing to join.
      worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
  }
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return exit_ || !queue_.empty(); });
      if (exit_) return;
      Item item = queue_.front();
      queue_.pop_front();
      // Set under the same lock that took the item out, so FlushQueue cannot find an empty queue
      // and an idle worker while an item is still in hand.
      busy_ = true;
      lock.unlock();
      if (item.kind == Item::Sample) {
        Deliver(item.sample);
        // Gives the buffer back after delivery, which may let a waiting Queue go on.
        item.sample->Release();
      } else if (item.kind == Item::EndOfStream) {
        DeliverEndOfStream();
      } else {
        DeliverNewSegment(item.start, item.stop, item.rate);
      }
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  PassThroughTransform* owner_;
  Seeking seeking_;
  GUID subtype_ = GUID_NULL;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool flushing_ = false;
  bool busy_ = false;
  bool exit_ = false;
  std::thread worker_;
};

// Takes one sample at a time and hands a copy to each connected output. S_OK means that the sample
// was accepted here; how delivery goes further down is not reported back, as it happens later on
// the workers.
HRESULT PassThroughTransform::InputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  CAutoLock receive(&owner_->receiveLock_);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // A sample refused by the base class, for example during a flush, is neither counted nor queued.
  if (hr != S_OK) return hr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++received_;
  }
  for (OutputPin* pin : owner_->outputs_)
    if (pin->IsConnected()) pin->Queue(pSample);
  return S_OK;
}

HRESULT PassThroughTransform::InputPin::EndOfStream() {
  CAutoLock receive(&owner_->receiveLock_);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  CBaseInputPin::EndOfStream();
  // Queued rather than sent directly, so it arrives after the samples already waiting in each
  // output.
  for (OutputPin* pin : owner_->outputs_)
    if (pin->IsConnected()) pin->QueueEndOfStream();
  return S_OK;
}

// Does not take receiveLock_: a Receive waiting for a buffer holds it, and this flush is what sets
// it free. The input is closed first, so that no new samples come in while the outputs empty their
// queues.
HRESULT PassThroughTransform::InputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  for (OutputPin* pin : owner_->outputs_)
    if (pin->IsConnected()) pin->FlushQueue();
  return S_OK;
}

HRESULT PassThroughTransform::InputPin::EndFlush() {
  // The outputs open before the input does, so the first sample after the flush finds their queues
  // ready.
  for (OutputPin* pin : owner_->outputs_)
    if (pin->IsConnected()) pin->EndQueueFlush();
  return CBaseInputPin::EndFlush();
}

HRESULT PassThroughTransform::InputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  // Queued behind earlier samples, which still belong to the old segment. An output without a
  // worker drops it.
  for (OutputPin* pin : owner_->outputs_)
    if (pin->IsConnected()) pin->QueueNewSegment(tStart, tStop, dRate);
  return S_OK;
}

PassThroughTransform::PassThroughTransform(const wchar_t* name, int outputs, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, nullptr, &lock_, clsid, phr) {
  // Has to exist before the outputs, as each of them hands it to its seeking object.
  input_ = new InputPin(this, phr);
  for (int i = 0; i < outputs; ++i) {
    // A single output is called "Out"; with two they are "Out 1" and "Out 2".
    std::wstring pinName = outputs == 1 ? L"Out" : L"Out " + std::to_wstring(i + 1);
    outputs_.push_back(new OutputPin(this, phr, pinName.c_str()));
  }
}

PassThroughTransform::~PassThroughTransform() {
  // The outputs go first, since their workers and seeking objects use the input.
  for (OutputPin* pin : outputs_) delete pin;
  delete input_;
}

PassThroughTransform* PassThroughTransform::Create(const wchar_t* name, int outputs, REFCLSID clsid) {
  HRESULT hr = S_OK;
  // Fewer than one output is raised to one.
  auto* filter = new PassThroughTransform(name, outputs < 1 ? 1 : outputs, clsid, &hr);
  filter->NonDelegatingAddRef();
  return filter;
}

void PassThroughTransform::AcceptInput(std::vector<CMediaType> partialTypes) { input_->Accept(std::move(partialTypes)); }

void PassThroughTransform::SetOutputSubtype(const GUID& subtype) {
  for (OutputPin* pin : outputs_) pin->SetSubtype(subtype);
}

IPin* PassThroughTransform::Input() { return static_cast<IPin*>(input_); }

// Counts the outputs from 0, whereas GetPin counts the input as 0: Output(0) is the same pin as
// GetPin(1). An index out of range gives nullptr.
IPin* PassThroughTransform::Output(int n) {
  return n >= 0 && n < static_cast<int>(outputs_.size()) ? static_cast<IPin*>(outputs_[static_cast<size_t>(n)]) : nullptr;
}

size_t PassThroughTransform::Received() { return input_->Received(); }

int PassThroughTransform::GetPinCount() { return 1 + static_cast<int>(outputs_.size()); }

CBasePin* PassThroughTransform::GetPin(int n) {
  if (n == 0) return input_;
  if (n > 0 && n <= static_cast<int>(outputs_.size())) return outputs_[static_cast<size_t>(n - 1)];
  return nullptr;
}

HRESULT PassThroughTransform::Stop() {
  // The outputs go inactive first (a Receive waiting for a buffer returns), then
  // no Receive is left running.
  HRESULT hr = CBaseFilter::Stop();
  // Taken just to wait for a Receive or EndOfStream in progress; it is let go again on return.
  CAutoLock receive(&receiveLock_);
  return hr;
}

}  // namespace qmdshow_test
