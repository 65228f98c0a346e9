// The filter graph manager: the filter list, state changes in downstream-first
// order, the graph clock, the event queue with end-of-stream aggregation,
// positions and rate in the graph's time format, intelligent connect and
// rendering, and the answers of the video and audio interfaces.
//
// Topology is never stored: it is read from the pins, so filters may connect
// their pins directly. The graph lock (recursive) covers the filter list,
// state, positions and the clock; the event lock the queue, the renderer set
// and the completion set. Streaming threads only ever take the event lock
// (Notify); filters' state changes run under the graph lock and must not call
// back into the manager.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/dshow/Streams.h"
#include "platform/dshow/graph/FilterGraphPins.h"

namespace qmdshow::graph {

class FilterGraph final : public CUnknown,
                          public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IMediaSeeking,
                          public IMediaFilter,
                          public IBasicVideo,
                          public IBasicAudio,
                          public IVideoWindow {
 public:
  // The class factory's entry (CLSID_FilterGraph).
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);
  // Managers alive in this copy of the layer.
  static LONG LiveCount();

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) override;
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) override;
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) override;
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) override;
  HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) override;
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                            IBaseFilter** ppFilter) override;
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) override;
  HRESULT STDMETHODCALLTYPE Abort() override;
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override;

  // IMediaControl (Pause and Stop also serve IMediaFilter)
  HRESULT STDMETHODCALLTYPE Run() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) override;
  HRESULT STDMETHODCALLTYPE StopWhenReady() override;

  // IMediaEvent, IMediaEventEx
  HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* hEvent) override;
  HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                                     LONG msTimeout) override;
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG lEvCode) override;
  HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG lEvCode) override;
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
  HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) override;
  HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) override;
  // IMediaEventSink
  HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                         DWORD dwStopFlags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT STDMETHODCALLTYPE SetRate(double dRate) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) override;

  // IPersist, IMediaFilter
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

  // IBasicVideo
  HRESULT STDMETHODCALLTYPE get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) override;
  HRESULT STDMETHODCALLTYPE get_SourceWidth(LONG* pSourceWidth) override;
  HRESULT STDMETHODCALLTYPE get_SourceHeight(LONG* pSourceHeight) override;
  HRESULT STDMETHODCALLTYPE GetVideoSize(LONG* pWidth, LONG* pHeight) override;
  HRESULT STDMETHODCALLTYPE GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) override;
  // IBasicAudio
  HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) override;
  HRESULT STDMETHODCALLTYPE get_Volume(LONG* plVolume) override;
  HRESULT STDMETHODCALLTYPE put_Balance(LONG lBalance) override;
  HRESULT STDMETHODCALLTYPE get_Balance(LONG* plBalance) override;
  // IVideoWindow: no renderer owns a window
  HRESULT STDMETHODCALLTYPE put_Visible(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Visible(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Owner(OAHWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_MessageDrain(OAHWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetWindowPosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_WindowStyle(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_FullScreenMode(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FullScreenMode(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Left(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Left(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Top(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Top(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Width(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Width(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Height(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Height(LONG*) override { return E_NOTIMPL; }

  // The filters in add order, AddRef'd (for the filter enumerator).
  std::vector<IBaseFilter*> SnapshotFilters();

 private:
  explicit FilterGraph(IUnknown* outer);
  ~FilterGraph() override;

  struct Entry {
    IBaseFilter* filter;  // AddRef'd
    IUnknown* identity;   // the filter's IUnknown (not AddRef'd: the filter is held)
    std::wstring name;
  };
  struct Event {
    LONG code;
    LONG_PTR p1;
    LONG_PTR p2;
  };
  // One intelligent-connect call: the mapper classes already tried.
  struct ConnectCall {
    std::unordered_set<GUID> tried;
  };

  IFilterGraph* Self() { return static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this)); }

  // ---- topology (graph lock held)
  int IndexOf(IUnknown* object);                 // by identity; -1 when absent
  int IndexOfPinOwner(IPin* pin);                // the filter owning the pin; -1 when not in the graph
  bool IsRendererLike(IBaseFilter* filter);      // inputs and no outputs, or marked as renderer
  std::vector<size_t> DownstreamFirstOrder();    // indexes of m_Filters
  std::vector<IBaseFilter*> RendererSet();       // not AddRef'd
  void UpdateRendererSet();                      // also posts a completion that became due
  HRESULT RemoveFilterLocked(size_t index);
  void RemoveAllFilters();
  std::wstring UniqueName(LPCWSTR name, bool* duplicate);

  // ---- state (graph lock held)
  HRESULT PauseLocked();
  HRESULT RunLocked(REFERENCE_TIME tStart, bool useGivenStart);
  HRESULT StopLocked();
  HRESULT StopAllAfterFailure(HRESULT hr);
  HRESULT PauseFilters(bool* cantCue, bool* intermediate);
  HRESULT RunFilters(REFERENCE_TIME tStart);
  HRESULT WaitForPreroll(DWORD timeoutMs);
  REFERENCE_TIME ClockTime();  // 0 without a clock
  // Clocks.
  HRESULT ChooseDefaultClock();
  HRESULT DistributeClock(IReferenceClock* clock);
  bool SuppliesClock(IBaseFilter* filter);

  // ---- events
  void ResetCompletion();
  void PostLocked(LONG code, LONG_PTR p1, LONG_PTR p2);  // event lock held
  void CheckCompletionLocked();                           // event lock held

  // ---- seeking (graph lock held)
  std::vector<ComPtr<IMediaSeeking>> SeekableRenderers();
  ComPtr<IMediaSeeking> FirstSeekable();
  HRESULT ToMedia(LONGLONG value, const GUID& format, LONGLONG* media);
  HRESULT FromMedia(LONGLONG media, const GUID& format, LONGLONG* value);
  bool DurationMedia(LONGLONG* duration);
  LONGLONG StopOrDurationMedia();  // -1 when unknown
  LONGLONG StreamTimeNow();
  LONGLONG RenderedStreamTime();
  LONGLONG CurrentPositionMedia();
  void ResetPositions();
  // Passes positions (media time) or a rate to the seekable renderers.
  HRESULT PassPositions(LONGLONG* start, LONGLONG* stop);
  HRESULT PassRate(double rate);
  // Around a seek while running: pause every filter, then pre-roll and run again.
  void PauseForSeek();
  void RunAfterSeek();

  // ---- building (graph lock held)
  HRESULT ConnectPins(IPin* out, IPin* in, int depth, ConnectCall& call, std::vector<IUnknown*>& path);
  HRESULT ConnectThroughGraph(IPin* out, IPin* in, int depth, ConnectCall& call, std::vector<IUnknown*>& path);
  HRESULT ConnectThroughMapper(IPin* out, IPin* in, int depth, ConnectCall& call, std::vector<IUnknown*>& path);
  HRESULT RenderPin(IPin* out, int depth, std::vector<GUID>& path);
  HRESULT AddMapperFilter(REFCLSID clsid, const std::wstring& name, IBaseFilter** filter);
  HRESULT CheckPin(IPin* pin, PIN_DIRECTION dir);
  bool Aborted() const { return m_bAbort.load(); }

  // ---- the video renderer's connection type (graph lock held)
  HRESULT VideoConnectionType(CMediaType* mt);
  IBasicAudio* FirstBasicAudio();  // AddRef'd, or null

  CCritSec m_GraphLock;
  std::vector<Entry> m_Filters;
  int m_nNextDefaultName = 1;
  FILTER_STATE m_State = State_Stopped;
  std::atomic<bool> m_bAbort{false};

  // Clock.
  IReferenceClock* m_pClock = nullptr;  // AddRef'd
  bool m_bClockChosen = false;          // a decision (default or the application's) is in force
  bool m_bClockSetByApp = false;
  REFERENCE_TIME m_tStart = 0;          // the filters' Run time
  REFERENCE_TIME m_rtPausedStream = 0;  // stream time frozen at Pause

  // Positions, media time.
  GUID m_TimeFormat = TIME_FORMAT_MEDIA_TIME;
  LONGLONG m_rtStart = 0;         // start of the last SetPositions (or the resumed position)
  LONGLONG m_rtStop = -1;         // the set stop; -1: none
  LONGLONG m_rtStopped = 0;       // the position while stopped
  bool m_bResumeFromStopped = false;  // a Stop froze a position that the next start continues from
  double m_dRate = 1.0;

  // Events.
  std::mutex m_EventLock;
  std::condition_variable m_EventChanged;
  std::deque<Event> m_Events;
  HANDLE m_hEvent = nullptr;  // manual reset, set while m_Events is not empty
  std::vector<IBaseFilter*> m_Renderers;  // the renderer set, not AddRef'd
  std::vector<IBaseFilter*> m_Completed;  // members that sent EC_COMPLETE
  bool m_bCompletePosted = false;
  bool m_bDefaultComplete = true;
  OAHWND m_hNotifyWindow = 0;
  LONG m_lNotifyMessage = 0;
  LONG_PTR m_lNotifyInstance = 0;
  LONG m_lNotifyFlags = 0;
};

}  // namespace qmdshow::graph
