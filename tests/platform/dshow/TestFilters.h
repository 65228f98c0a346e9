// Test filters of the DirectShow layers: a scripted push source, a recording
// renderer, a manual clock, a stub graph that receives events, and a smart
// pointer. Built into the test programs and into the test plug-in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/Streams.h"

namespace qmdshow_test {

// A COM pointer that releases what it holds.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  explicit Ptr(T* p, bool addRef = false) : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  Ptr(const Ptr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ptr& operator=(const Ptr& o) {
    if (o.p_) o.p_->AddRef();
    Reset();
    p_ = o.p_;
    return *this;
  }
  ~Ptr() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    Reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  template <class U>
  Ptr<U> As(REFIID iid) const {
    Ptr<U> q;
    if (p_) p_->QueryInterface(iid, q.outVoid());
    return q;
  }

 private:
  T* p_ = nullptr;
};

// ---------------------------------------------------------------- media types
// A YUY2 type with a VIDEOINFOHEADER of the given size and frame duration.
CMediaType VideoType(int width = 16, int height = 4, REFERENCE_TIME avgTimePerFrame = 400000,
                     const GUID& subtype = MEDIASUBTYPE_YUY2);
// 16-bit PCM with a WAVEFORMATEX.
CMediaType AudioType(uint32_t rate = 48000, uint16_t channels = 2);

// ---------------------------------------------------------------- stub graph
// An IFilterGraph that filters join, recording what they notify.
class StubGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
 public:
  struct Notification {
    LONG code;
    LONG_PTR p1;
    LONG_PTR p2;
    std::chrono::steady_clock::time_point when{};
  };
  static StubGraph* Create();  // AddRef'd
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override;

  std::vector<Notification> Notifications();
  size_t Count(LONG code);
  // Waits until count notifications of the code have arrived.
  bool WaitFor(LONG code, size_t count, DWORD timeoutMs = 5000);

 private:
  StubGraph();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Notification> notifications_;
};

// ---------------------------------------------------------------- manual clock
// A reference clock whose time the test sets. It counts the advises of each
// form, and can hide IQmClockAdvise (a clock of the handle form only).
class ManualClock : public CBaseReferenceClock {
 public:
  static ManualClock* Create(REFERENCE_TIME start = 0, bool signalForm = true);  // AddRef'd
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  REFERENCE_TIME GetPrivateTime() override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                       DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE AdviseSignal(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                         IQmClockSignal* pSignal, DWORD_PTR* pdwAdviseCookie) override;
  void SetTime(REFERENCE_TIME t);
  void Advance(REFERENCE_TIME dt);
  int HandleAdvises() const { return handleAdvises_; }
  int SignalAdvises() const { return signalAdvises_; }
  size_t PendingAdvises() { return GetSchedule()->GetAdviseCount(); }
  IReferenceClock* Clock() { return static_cast<IReferenceClock*>(this); }

 protected:
  ManualClock(REFERENCE_TIME start, bool signalForm, HRESULT* phr);

 private:
  std::mutex mutex_;
  REFERENCE_TIME time_;
  bool signalForm_;
  std::atomic<int> handleAdvises_{0};
  std::atomic<int> signalAdvises_{0};
};

// A clock signal that counts its calls and can be waited for (no handle, so it
// serves clocks of any module).
class CountingSignal : public CBaseObject, public IQmClockSignal {
 public:
  static CountingSignal* Create();  // AddRef'd
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  void STDMETHODCALLTYPE Signal() override;
  // Called at every signal, before the count rises (on the clock's thread).
  void OnSignal(std::function<void()> action);
  int Count();
  bool WaitFor(int count, DWORD timeoutMs = 5000);

 private:
  CountingSignal() : CBaseObject(L"Counting signal") {}
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  std::function<void()> action_;
};

// Waits until an advise at `at` on the clock has fired: every advise due by
// then was fired in the same pass of the advise thread. Uses the signal form
// when the clock has it, so it works on clocks of other modules.
bool WaitForAdvisePass(IReferenceClock* clock, REFERENCE_TIME at, DWORD timeoutMs = 5000);

// ---------------------------------------------------------------- recording renderer
enum class Ev {
  CheckType,
  SetType,
  CompleteConnect,
  BreakConnect,
  FirstSample,
  Render,
  StartStreaming,
  StopStreaming,
  NewSegment,
  BeginFlush,
  EndFlush,
  EndOfStream,
};
const char* EvName(Ev ev);

struct Event {
  Ev kind;
  // Samples: the sample's times and GetTime's result; NewSegment: start, stop.
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  HRESULT timeResult = S_OK;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  LONG length = 0;
  uint8_t firstByte = 0;
  double probe = 0;  // samples: mean luma of the first line (YUY2) or RMS of the first 40 ms (PCM)
  GUID subtype = GUID_NULL;  // types: the subtype
  double rate = 0;           // NewSegment
  // The renderer's clock at the event (-1 without a clock), and the monotonic time.
  REFERENCE_TIME clockTime = -1;
  std::chrono::steady_clock::time_point when{};
};

inline constexpr CLSID CLSID_RecordingRenderer = MakeGuid("{7E1A1F2B-5C3D-4E6F-8A9B-0C1D2E3F4A5B}");

class RecordingRenderer : public CBaseRenderer {
 public:
  static RecordingRenderer* Create(const wchar_t* name = L"Recording Renderer");  // AddRef'd
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  // Configuration (before streaming).
  void AcceptOnly(std::vector<CMediaType> partialTypes);  // empty: everything
  void SetDrawNow(bool drawNow) { drawNow_ = drawNow; }
  void SetRenderDelay(DWORD ms) { renderDelayMs_ = ms; }
  // A delay drawn anew for every sample, from minMs to maxMs.
  void SetRenderDelayRange(DWORD minMs, DWORD maxMs);
  // While blocked, DoRenderSample waits (the engine's back-pressure).
  void BlockRender(bool block);
  void SetReconnectWhenActive(bool allow);
  // A new connection replaces the current one, even while running (as the card
  // video renderer's pin does); the old peer is not told.
  void SetReplaceConnection(bool replace);
  bool ReplacesConnection() const { return replace_; }

  IPin* Pin();  // not AddRef'd
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  std::vector<Event> Events();
  std::vector<Event> Events(Ev kind);
  size_t Count(Ev kind);
  bool WaitFor(Ev kind, size_t count, DWORD timeoutMs = 5000);
  // True once DoRenderSample is waiting in BlockRender.
  bool WaitRenderBlocked(DWORD timeoutMs = 5000);
  void Record(Event e);
  Event SampleEvent(Ev kind, IMediaSample* sample);

  // CBaseRenderer
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  void OnReceiveFirstSample(IMediaSample* sample) override;
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;

 protected:
  RecordingRenderer(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr);

 private:
  REFERENCE_TIME ClockNow();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<CMediaType> accepted_;
  CMediaType current_;
  std::atomic<bool> drawNow_{false};
  std::atomic<DWORD> renderDelayMs_{0};
  DWORD delayMin_ = 0;
  DWORD delayMax_ = 0;
  uint32_t delaySeed_ = 12345;
  std::atomic<bool> replace_{false};
  bool block_ = false;
  bool blocked_ = false;
};

// ---------------------------------------------------------------- scripted source
struct ScriptItem {
  enum Kind { Sample, Hold } kind = Sample;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  bool hasTime = true;
  bool hasEnd = true;
  bool syncPoint = true;
  bool discontinuity = false;
  std::vector<uint8_t> payload;
  std::optional<CMediaType> type;  // an in-band type change

  static ScriptItem At(REFERENCE_TIME start, REFERENCE_TIME end, uint8_t fill = 0x80, size_t length = 64);
  static ScriptItem HoldHere();
};

inline constexpr CLSID CLSID_ScriptedSource = MakeGuid("{2C4B6D8F-1A3E-4F50-9B7D-6E8F0A1C3E5D}");

// A push source with one output pin "Out" playing a script: each item a sample,
// or a hold where the streaming thread waits for the test. After the last item
// it ends the stream. The pin offers IMediaSeeking: SetPositions records the
// positions and restarts the script at the new start with a flush and NewSegment.
class ScriptedSource : public CSource {
 public:
  static ScriptedSource* Create(std::vector<CMediaType> types, ALLOCATOR_PROPERTIES wanted = {2, 4096, 1, 0});
  void SetScript(std::vector<ScriptItem> script);
  IPin* Pin();  // not AddRef'd
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  // The allocator the pin decided on and its actual properties.
  ALLOCATOR_PROPERTIES Actual();
  IMemAllocator* Allocator();  // not AddRef'd
  BYTE* LastBuffer();  // the data pointer of the last sample filled
  // Holds: wait until the thread waits at one, then let it go on.
  bool WaitHeld(DWORD timeoutMs = 5000);
  void ReleaseHold();
  size_t Delivered();
  HRESULT LastDeliverResult();
  // The positions SetPositions was given.
  std::vector<LONGLONG> Seeks();
  // Seeking in frames and fields of frameDuration and in bytes at bytesPerSecond
  // besides media time (0: not offered).
  void SetTimeFormats(REFERENCE_TIME frameDuration, LONGLONG bytesPerSecond);

 private:
  class Stream;
  ScriptedSource(std::vector<CMediaType> types, ALLOCATOR_PROPERTIES wanted, HRESULT* phr);
  Stream* stream_;
};

// ---------------------------------------------------------------- pass-through transform
inline constexpr CLSID CLSID_PassThroughTransform = MakeGuid("{9D3E5A71-6B2C-4F08-A1D4-3C7E9B0F2A68}");

// A transform with input "In" and one or more outputs ("Out", or "Out 1",
// "Out 2", ...) that copies every sample unchanged to each connected output.
// Each output delivers from its own thread and queue, as a splitter's pins do,
// so that one renderer waiting for Run never starves another. The input takes
// the accepted partial types (everything when none are given); an output
// offers the input's type, with the subtype replaced when one is set. The
// outputs pass seeking upstream; positions and rate go only through the first
// connected output (the master pin), the others answer S_OK.
class PassThroughTransform : public CBaseFilter {
 public:
  static PassThroughTransform* Create(const wchar_t* name = L"Pass-through transform", int outputs = 1,
                                      REFCLSID clsid = CLSID_PassThroughTransform);  // AddRef'd
  ~PassThroughTransform() override;
  // Configuration (before connecting).
  void AcceptInput(std::vector<CMediaType> partialTypes);  // empty: everything
  void SetOutputSubtype(const GUID& subtype);              // GUID_NULL: the input's

  IPin* Input();          // not AddRef'd
  IPin* Output(int n);    // not AddRef'd
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  size_t Received();      // samples taken by the input

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT STDMETHODCALLTYPE Stop() override;

 private:
  class InputPin;
  class OutputPin;
  PassThroughTransform(const wchar_t* name, int outputs, REFCLSID clsid, HRESULT* phr);
  CCritSec lock_;
  CCritSec receiveLock_;  // held by Receive; Stop waits for it once the outputs are inactive
  InputPin* input_ = nullptr;
  std::vector<OutputPin*> outputs_;
};

}  // namespace qmdshow_test
