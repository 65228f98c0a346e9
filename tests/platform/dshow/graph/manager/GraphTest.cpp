// The graph manager tests' fixture and test filters.
#include "tests/platform/dshow/graph/manager/GraphTest.h"

namespace qmdshow_test {

// Gives the graph manager tests their polling and script helpers, three test filters and the
// GraphTest fixture. SetUp makes the manager through COM and takes its other interfaces from that
// one object; BuildChain adds and connects four filters, which the tests use through raw pointers
// until ReleaseChain. The filters' Create functions hand over a reference that the caller must
// release. TearDown stops the graph, drops the bench, then the manager, and expects no manager to
// be left, so a reference leaked by a test shows there.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  for (DWORD waited = 0; !done(); ++waited) {
    if (waited >= timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

// The samples adjoin: with the default step, sample 25 runs from 10000000 to 10400000 and carries
// the byte 0x10 + 25 = 0x29. The modulo keeps the byte within 0x10 to 0xD7, so it fits uint8_t and
// repeats after 200 samples.
std::vector<ScriptItem> Samples(int count, REFERENCE_TIME step, REFERENCE_TIME from) {
  std::vector<ScriptItem> script;
  for (int i = 0; i < count; ++i)
    script.push_back(ScriptItem::At(from + i * step, from + (i + 1) * step, static_cast<uint8_t>(0x10 + i % 200)));
  return script;
}

// ---------------------------------------------------------------- ProbeRenderer
ProbeRenderer* ProbeRenderer::Create(const wchar_t* name) {
  HRESULT hr = S_OK;
  auto* renderer = new ProbeRenderer(name, &hr);
  renderer->NonDelegatingAddRef();
  return renderer;
}

HRESULT ProbeRenderer::Stop() {
  // The hook runs before the base class changes state. An unset hook is skipped, since calling an
  // empty std::function throws.
  if (hook_) hook_("Stop");
  return RecordingRenderer::Stop();
}

HRESULT ProbeRenderer::Pause() {
  if (hook_) hook_("Pause");
  return RecordingRenderer::Pause();
}

HRESULT ProbeRenderer::Run(REFERENCE_TIME tStart) {
  if (hook_) hook_("Run");
  return RecordingRenderer::Run(tStart);
}

// ---------------------------------------------------------------- ClockRenderer
ClockRenderer::ClockRenderer(const wchar_t* name, std::atomic<int>* destroyed, HRESULT* phr)
    : RecordingRenderer(name, nullptr, phr), destroyed_(destroyed) {
  // The filter is passed as the clock's owner, so references taken on the clock count on the
  // filter and keep both alive.
  clock_ = new CBaseReferenceClock(L"Embedded clock", GetOwner(), phr);
}

ClockRenderer::~ClockRenderer() {
  // Deleted by hand, since releasing the clock counts down the filter and not the clock itself.
  delete clock_;
  if (destroyed_) ++*destroyed_;
}

ClockRenderer* ClockRenderer::Create(const wchar_t* name, std::atomic<int>* destroyed) {
  HRESULT hr = S_OK;
  auto* renderer = new ClockRenderer(name, destroyed, &hr);
  renderer->NonDelegatingAddRef();
  return renderer;
}

HRESULT ClockRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The non-delegating call is needed: the clock's plain QueryInterface goes to its owner, which
  // would come back here without end.
  if (riid == IID_IReferenceClock || riid == IID_IQmClockAdvise) return clock_->NonDelegatingQueryInterface(riid, ppv);
  return RecordingRenderer::NonDelegatingQueryInterface(riid, ppv);
}

IReferenceClock* ClockRenderer::Clock() { return static_cast<IReferenceClock*>(clock_); }

// ---------------------------------------------------------------- StateFilter
StateFilter::StateFilter(const wchar_t* name, HRESULT* phr)
    : CBaseFilter(name, nullptr, &lock_, GUID_NULL, phr) {}

StateFilter* StateFilter::Create(const wchar_t* name) {
  HRESULT hr = S_OK;
  auto* filter = new StateFilter(name, &hr);
  filter->NonDelegatingAddRef();
  return filter;
}

HRESULT StateFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IBasicAudio && basicAudio_) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT StateFilter::Pause() {
  // A failing result is returned before the base class is called, so the state stays as it was. A
  // success code such as S_FALSE is given after the state has really changed.
  if (FAILED(pauseResult_)) return pauseResult_;
  HRESULT hr = CBaseFilter::Pause();
  return FAILED(hr) ? hr : pauseResult_;
}

HRESULT StateFilter::Run(REFERENCE_TIME tStart) {
  if (FAILED(runResult_)) return runResult_;
  return CBaseFilter::Run(tStart);
}

HRESULT StateFilter::GetState(DWORD ms, FILTER_STATE* state) {
  HRESULT hr = CBaseFilter::GetState(ms, state);
  if (FAILED(hr)) return hr;
  // The chosen result replaces the base class's success code in the paused state; in the others
  // the answer is S_OK.
  return *state == State_Paused ? pausedState_ : S_OK;
}

// ---------------------------------------------------------------- GraphTest
void GraphTest::SetUp() {
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.outVoid()),
            S_OK);
  control_ = graph_.As<IMediaControl>(IID_IMediaControl);
  events_ = graph_.As<IMediaEventEx>(IID_IMediaEventEx);
  sink_ = graph_.As<IMediaEventSink>(IID_IMediaEventSink);
  seeking_ = graph_.As<IMediaSeeking>(IID_IMediaSeeking);
  mediaFilter_ = graph_.As<IMediaFilter>(IID_IMediaFilter);
  ASSERT_TRUE(control_ && events_ && sink_ && seeking_ && mediaFilter_);
}

void GraphTest::TearDown() {
  // control_ is null if SetUp failed early, as TearDown runs even then. Stopping comes first, so
  // that streaming has ended before references are dropped.
  if (control_) control_->Stop();
  ReleaseChain();
  ReleaseGraph();
  EXPECT_EQ(qmdshow::testing::GraphManagerCount(), 0) << "a filter graph manager left alive";
  DShowTest::TearDown();
}

void GraphTest::ReleaseGraph() {
  control_.Reset();
  events_.Reset();
  sink_.Reset();
  seeking_.Reset();
  mediaFilter_.Reset();
  graph_.Reset();
}

void GraphTest::BuildChain(std::vector<ScriptItem> script, const CMediaType& type) {
  // These overwrite raw pointers that own a reference, so an earlier chain must go through
  // ReleaseChain first. A failed ASSERT below leaves this function but not the calling test.
  source_ = ScriptedSource::Create({type});
  source_->SetScript(std::move(script));
  transform_ = PassThroughTransform::Create(L"Transform", 2);
  r1_ = ProbeRenderer::Create(L"Renderer 1");
  r2_ = ProbeRenderer::Create(L"Renderer 2");
  ASSERT_EQ(graph_->AddFilter(source_->Filter(), L"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(transform_->Filter(), L"Transform"), S_OK);
  ASSERT_EQ(graph_->AddFilter(r1_->Filter(), L"Renderer 1"), S_OK);
  ASSERT_EQ(graph_->AddFilter(r2_->Filter(), L"Renderer 2"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source_->Pin(), transform_->Input(), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(transform_->Output(0), r1_->Pin(), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(transform_->Output(1), r2_->Pin(), nullptr), S_OK);
}

void GraphTest::ReleaseChain() {
  // Null entries cover tests without a chain; clearing the pointers afterwards makes a second
  // call, such as TearDown's, do nothing.
  for (IBaseFilter* f : {source_ ? source_->Filter() : nullptr, transform_ ? transform_->Filter() : nullptr,
                         r1_ ? r1_->Filter() : nullptr, r2_ ? r2_->Filter() : nullptr})
    if (f) f->Release();
  source_ = nullptr;
  transform_ = nullptr;
  r1_ = r2_ = nullptr;
}

std::vector<std::pair<LONG, LONG_PTR>> GraphTest::DrainEvents() {
  std::vector<std::pair<LONG, LONG_PTR>> out;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    // p2 is kept as a bare number: FreeEventParams then frees what the parameters may refer to, so
    // do not use it as a pointer.
    out.emplace_back(code, p2);
    events_->FreeEventParams(code, p1, p2);
  }
  return out;
}

std::vector<std::wstring> GraphTest::FilterNames() {
  std::vector<std::wstring> names;
  Ptr<IEnumFilters> filters;
  if (FAILED(graph_->EnumFilters(filters.out()))) return names;
  IBaseFilter* f = nullptr;
  ULONG fetched = 0;
  while (filters->Next(1, &f, &fetched) == S_OK) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo adds a reference to the graph; kept, it would leave the manager alive past
    // ReleaseGraph.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
    f->Release();
  }
  return names;
}

}  // namespace qmdshow_test
