// The fixture of the graph manager tests: a manager made through COM, and a
// bench of test filters inside it (scripted source -> pass-through transform
// with two outputs -> two recording renderers). Every test ends with nothing
// of the layers alive.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/dshow/Testing.h"
#include "tests/platform/dshow/DShowTest.h"

namespace qmdshow_test {

// Polls until done() (1-ms steps); false after timeoutMs.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);

// count samples of length step from `from` on.
std::vector<ScriptItem> Samples(int count, REFERENCE_TIME step = 400000, REFERENCE_TIME from = 0);

// A recording renderer that calls a hook at the start of every state change.
class ProbeRenderer : public RecordingRenderer {
 public:
  static ProbeRenderer* Create(const wchar_t* name);  // AddRef'd
  void OnState(std::function<void(const char* call)> hook) { hook_ = std::move(hook); }
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

 protected:
  explicit ProbeRenderer(const wchar_t* name, HRESULT* phr) : RecordingRenderer(name, nullptr, phr) {}

 private:
  std::function<void(const char*)> hook_;
};

// A renderer with a clock of its own inside it (the clock's references are the
// filter's), as the card video renderer has. Counts its destruction.
class ClockRenderer : public RecordingRenderer {
 public:
  static ClockRenderer* Create(const wchar_t* name, std::atomic<int>* destroyed = nullptr);  // AddRef'd
  ~ClockRenderer() override;
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  IReferenceClock* Clock();  // not AddRef'd

 private:
  ClockRenderer(const wchar_t* name, std::atomic<int>* destroyed, HRESULT* phr);
  CBaseReferenceClock* clock_ = nullptr;
  std::atomic<int>* destroyed_;
};

// A filter without pins whose state calls give chosen results (a live source
// answers VFW_S_CANT_CUE; a broken filter fails Pause). Optionally controls
// the sound (IBasicAudio) or says it is a renderer (IAMFilterMiscFlags).
class StateFilter : public CBaseFilter, public IBasicAudio, public IAMFilterMiscFlags {
 public:
  static StateFilter* Create(const wchar_t* name = L"State filter");  // AddRef'd
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  void SetPauseResult(HRESULT hr) { pauseResult_ = hr; }
  void SetRunResult(HRESULT hr) { runResult_ = hr; }
  void SetPausedStateResult(HRESULT hr) { pausedState_ = hr; }
  void OfferBasicAudio(bool offer) { basicAudio_ = offer; }
  void MarkAsRenderer(bool renderer) { renderer_ = renderer; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }

  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD ms, FILTER_STATE* state) override;
  // IBasicAudio: stores the values.
  HRESULT STDMETHODCALLTYPE put_Volume(LONG v) override { volume_ = v; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Volume(LONG* v) override { *v = volume_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Balance(LONG b) override { balance_ = b; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Balance(LONG* b) override { *b = balance_; return S_OK; }
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return renderer_ ? AM_FILTER_MISC_FLAGS_IS_RENDERER : 0; }

 private:
  explicit StateFilter(const wchar_t* name, HRESULT* phr);
  CCritSec lock_;
  HRESULT pauseResult_ = S_OK;
  HRESULT runResult_ = S_OK;
  HRESULT pausedState_ = S_OK;
  bool basicAudio_ = false;
  bool renderer_ = false;
  LONG volume_ = 0;
  LONG balance_ = 0;
};

class GraphTest : public DShowTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The bench: source -> transform -> renderer 1 and renderer 2, added in that
  // order and connected through the manager.
  void BuildChain(std::vector<ScriptItem> script, const CMediaType& type = VideoType());
  // Drops the bench's own references (the manager keeps the filters).
  void ReleaseChain();
  // Events taken without waiting, until the queue is empty.
  std::vector<std::pair<LONG, LONG_PTR>> DrainEvents();
  // The names of the graph's filters, in enumeration order.
  std::vector<std::wstring> FilterNames();
  // Releases every interface on the manager (its final release).
  void ReleaseGraph();

  Ptr<IGraphBuilder> graph_;
  Ptr<IMediaControl> control_;
  Ptr<IMediaEventEx> events_;
  Ptr<IMediaEventSink> sink_;
  Ptr<IMediaSeeking> seeking_;
  Ptr<IMediaFilter> mediaFilter_;

  ScriptedSource* source_ = nullptr;
  PassThroughTransform* transform_ = nullptr;
  ProbeRenderer* r1_ = nullptr;
  ProbeRenderer* r2_ = nullptr;
};

}  // namespace qmdshow_test
