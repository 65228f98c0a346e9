// CDXGraph: one DirectShow filter graph (the filter graph manager, a capture
// graph builder bound to it and the manager's control interfaces) with the
// small operations every graph of the player needs, and the graph-building
// helpers with which the builders put graphs together.
//
// Operations of the wrapper return int 1 on success and 0 on failure (0 as
// well when a member they need is null); the graph-building helpers return
// HRESULTs. A pin or filter handed out through an out argument carries one
// reference that the caller releases; everything else obtained for a search
// is released before returning.
//
// COM: Create initialises COM for the calling thread as a single-threaded
// apartment; the destructor balances that initialisation only when this
// object's Create made it (a thread in the multithreaded apartment, or a
// wrapper that never ran Create, keeps its COM state untouched).
//
// The wrapper has no lock; its users serialise calls.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"
#include "platform/win/WinTypes.h"

// Media-type copies collected by CollectPinsByMajorType: whole AM_MEDIA_TYPE
// copies in task memory (CreateMediaType); the caller frees them with
// CDXGraph::FreeMediaTypeList (or DeleteMediaType each).
typedef std::vector<AM_MEDIA_TYPE*> DXMediaTypeList;
// Filters collected by CollectConnectedFilters; each entry holds one
// reference for the list (CDXGraph::ReleaseFilterList releases them).
typedef std::vector<IBaseFilter*> DXFilterList;

class CDXGraph {
 public:
  // Pin lists of the graphs hold this many pins.
  static constexpr int kPinListCapacity = 16;
  // The notification message of SetNotifyWindow (WM_USER + 20).
  static constexpr LONG kGraphNotifyMessage = 0x414;
  // Graph states as GetState reports them.
  static constexpr int kStateNone = 0;
  static constexpr int kStatePaused = 1;
  static constexpr int kStateRunning = 2;
  static constexpr int kStateStopped = 3;

  CDXGraph();
  virtual ~CDXGraph();
  CDXGraph(const CDXGraph&) = delete;
  CDXGraph& operator=(const CDXGraph&) = delete;

  // ---- life of the graph ----
  virtual int Create();
  virtual int ReleaseInterfaces();
  virtual int AttachGraph(IGraphBuilder* graph);
  int QueryInterfaces();
  IGraphBuilder* GetGraph() const { return m_pGraph; }
  IMediaEventEx* GetEventInterface() const { return m_pMediaEvent; }

  // ---- control and state ----
  int Run();
  int Stop();
  int Pause();
  int IsRunning();
  int IsStopped();
  int IsPaused();
  // Writes 1 (paused), 2 (running) or 3 (stopped) and returns 1; writes 0
  // and returns 0 when the state cannot be read.
  int GetState(int* state);

  // ---- positions and seeking (100-ns media time unless named otherwise) ----
  int SetTimeFormat(GUID format);
  int StepOneFrame();
  int StepFrames(unsigned count);
  int SeekToByte(LONGLONG position);
  int SeekToFrame(LONGLONG frame);
  int SeekToTime(LONGLONG position);
  int GetCurrentFrameNumber(LONGLONG* frame);
  int GetPositionsInTime(LONGLONG* current, LONGLONG* stop);
  int SetStartStopPositions(LONGLONG* start, LONGLONG* stop);
  int MovePositionRelative(LONGLONG* offset);
  int GetDuration(LONGLONG* duration);
  int GetDurationInFrames(LONGLONG* frames);
  int GetCurrentPositionSeconds(double* seconds);
  int GetStopPositionSeconds(double* seconds);
  int SeekToSecondsKeyFrame(double seconds);
  int SetStartStopSeconds(double start, double stop);
  int FramesToFields(LONGLONG* result, LONGLONG frames);
  int SetPlaybackRate(double rate);
  int GetPlaybackRate(double* rate);

  // ---- video, audio and events ----
  int GetAverageTimePerFrame(double* seconds);
  int SetAudioVolume(LONG volume);
  int SetAudioBalance(LONG balance);
  LONG GetAudioVolume();
  LONG GetAudioBalance();
  int SetDisplayWindow(HWND window);
  int ResizeVideoWindow(LONG left, LONG top, LONG width, LONG height);
  int SetFullScreen(int flag);
  int IsFullScreen();
  int SetNotifyWindow(HWND window);
  int HandleEvents(WPARAM wParam, LPARAM lParam);
  int RenderFile(const wchar_t* fileName);
  int RenderPin(IPin* pin);
  // The current picture (a packed BITMAPINFOHEADER followed by the pixels):
  // *size receives its size; the picture is copied into buffer only when it
  // fits in bufferBytes (else 0, nothing written).
  int GetCurrentImage(LONG* size, LONG* buffer, LONG bufferBytes);
  // The current picture as a BMP file (created or truncated).
  int SnapshotBitmap(const wchar_t* fileName);

  // ---- graph-level helpers ----
  int ConnectPinsDirect(IPin* outputPin, IPin* inputPin, const AM_MEDIA_TYPE* mediaType);
  void DisconnectPin(IPin* pin);
  int RemoveFilterFromGraph(IBaseFilter* filter);
  // Removes the filter of a filter slot from the graph: an empty slot gives
  // 1; a failed removal gives 0 and the slot keeps its filter; otherwise the
  // filter is released, the slot cleared, 1.
  int RemoveFilter(IBaseFilter** slot);

  // ---- graph-building helpers: adding filters ----
  HRESULT AddFilterByClsid(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter);
  HRESULT AddDmoFilter(REFCLSID dmoClsid, REFGUID category, const wchar_t* name, IBaseFilter** filter);
  HRESULT AddFilterObject(IBaseFilter* filter, const wchar_t* name);

  // ---- pin searches ----
  HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);
  HRESULT CountUnconnectedPins(IBaseFilter* filter, PIN_DIRECTION direction, int* count);
  HRESULT FindUnconnectedVideoPin(IBaseFilter* filter, IPin** pin);
  HRESULT FindPinByMajorType(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID majorType, IPin** pin);
  // The collecting searches append to pins[*count] while *count < capacity;
  // pins beyond the capacity are not collected. When a pin's media types
  // cannot be enumerated, every pin of the list is released and *count is 0.
  HRESULT CollectPinsByMajorType(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID majorType,
                                 DXMediaTypeList& typeList, int* count, IPin** pins, int capacity);
  HRESULT CollectPins(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID majorType, int* count, IPin** pins,
                      int capacity);
  // namePart is UTF-8 (the system's ANSI code page); null or empty takes the
  // first unconnected pin of the direction.
  HRESULT FindPinByName(IBaseFilter* filter, int wantInput, const char* namePart, IPin** pin);
  HRESULT FindConnectedPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);
  HRESULT FindConnectedPinByType(IBaseFilter* filter, PIN_DIRECTION direction, const AM_MEDIA_TYPE* mediaType,
                                 IPin** pin);

  // ---- media types of one pin ----
  HRESULT GetAudioSubtype(IPin* pin, GUID* subtype);
  // At most capacity subtypes are written.
  HRESULT GetAudioSubtypes(IPin* pin, GUID* subtypes, int* count, int capacity);
  HRESULT PinSupportsType(IPin* pin, const AM_MEDIA_TYPE* mediaType);
  // ascending 1: ascending, 0: descending, anything else: unchanged.
  HRESULT SortPinsById(IPin** pins, int count, int ascending);

  // ---- connecting (intelligent connect) ----
  HRESULT ConnectPinToFilter(IPin* outputPin, IBaseFilter* filter);
  HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream);
  HRESULT ConnectVideoPinToFilter(IBaseFilter* upstream, IBaseFilter* downstream);
  HRESULT ConnectFiltersByType(IBaseFilter* upstream, IBaseFilter* downstream, REFGUID majorType);
  HRESULT ConnectPinToFilterByType(IPin* outputPin, IBaseFilter* filter, REFGUID majorType);
  HRESULT ConnectFiltersByTypes(IBaseFilter* upstream, IBaseFilter* downstream, REFGUID outputMajorType,
                                REFGUID inputMajorType);

  // ---- interfaces, neighbours and teardown ----
  HRESULT FindFilterInterface(REFIID iid, void** object);
  HRESULT FindPinInterface(IBaseFilter* filter, REFIID iid, void** object);
  HRESULT FindInterfaceInGraph(REFIID iid, void** object);
  HRESULT GetConnectedFilter(IBaseFilter* filter, PIN_DIRECTION direction, IBaseFilter** neighbour);
  HRESULT CollectConnectedFilters(IBaseFilter* filter, PIN_DIRECTION direction, DXFilterList& filterList);
  HRESULT EnumerateFilters();
  HRESULT RemoveAllFilters();
  void RemoveDownstream(IBaseFilter* filter);
  void RemoveUpstream(IBaseFilter* filter);
  HRESULT SetSyncSource(IReferenceClock* clock);
  HRESULT FindCaptureInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                               void** object);

  // ---- devices and property pages ----
  HRESULT CreateVideoInputEnumerator(IEnumMoniker** enumerator);
  HRESULT FindDeviceByName(IEnumMoniker* enumerator, const wchar_t* name, IBaseFilter** filter);
  int ShowPropertyPage(IBaseFilter* filter, const wchar_t* caption);
  int ShowFilterPropertyPages(IBaseFilter* filter, const wchar_t* caption);
  // The property pages of a capture-device graph's source filter (its
  // capture device slot); 0 when there is none.
  int ShowDevicePropertyPages(IBaseFilter* captureSource);
  // A message box naming the major type, subtype and format type.
  void ShowMediaTypeMessage(const AM_MEDIA_TYPE* mediaType);

  // ---- list helpers ----
  static void FreeMediaTypeList(DXMediaTypeList& typeList);
  static void ReleaseFilterList(DXFilterList& filterList);

 protected:
  void AddToRot();
  void RemoveFromRot();

  IGraphBuilder* m_pGraph;
  IMediaControl* mMediaControl;
  IMediaEventEx* m_pMediaEvent;
  IBasicVideo* m_pBasicVideo;
  IBasicAudio* m_pBasicAudio;
  IVideoWindow* m_pVideoWindow;
  IMediaSeeking* m_pMediaSeeking;
  IMediaFilter* m_pMediaFilter;
  IFilterGraph* m_pFilterGraph;
  DWORD m_dwRotRegister;
  ICaptureGraphBuilder2* m_pCaptureBuilder;

 private:
  // Seeks or reads in a time format and restores the format it found.
  template <class Body>
  int InTimeFormat(const GUID& format, Body&& body);
  void RemoveNeighbours(IBaseFilter* filter, PIN_DIRECTION peerDirection, int depth);

  // True while this object holds the COM initialisation its Create made, on
  // the thread m_comThread.
  bool m_comInitialised;
  DWORD m_comThread;
};
