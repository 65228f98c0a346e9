// A stand-in filter graph manager for the wrapper's tests: it answers the
// interfaces the wrapper queries, records the calls it gets and fails the
// ones a test names. Only what the wrapper calls does anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace dxgraph_test {

// One object plays the whole filter graph manager: it inherits eight interfaces, and the fields
// the tests set and read are public members rather than accessors. The inline methods come in
// three sorts: some pass their name to Call or Record, some answer E_NOTIMPL, and a few simply
// succeed. Adding an interface means adding it as a base and overriding its pure methods here, or
// the class turns abstract and no test can create it.
class FakeManager : public IGraphBuilder,
                    public IMediaControl,
                    public IMediaEventEx,
                    public IBasicVideo,
                    public IBasicAudio,
                    public IVideoWindow,
                    public IMediaSeeking,
                    public IMediaFilter {
 public:
  FakeManager() = default;
  virtual ~FakeManager() = default;

  // Every base brings its own IUnknown, so a plain conversion of this object to IUnknown would be
  // ambiguous. Naming IGraphBuilder picks one definite base pointer for the test to hand on.
  IGraphBuilder* Builder() { return static_cast<IGraphBuilder*>(this); }
  // Reads 1 on a fresh object, so a test that finds 1 again knows that every AddRef was matched by
  // a Release.
  LONG Refs() const { return refs_.load(); }

  // ---- what the test sets ----
  std::set<std::string> refuse;    // interface names QueryInterface refuses ("IBasicVideo", ...)
  std::set<std::string> failing;   // method names that fail with E_FAIL ("SetPositions", ...)
  // Media time is both in this list and the initial value of timeFormat, so the object starts out
  // in a format it lists.
  std::vector<GUID> formats{TIME_FORMAT_MEDIA_TIME, TIME_FORMAT_FRAME, TIME_FORMAT_BYTE};
  OAFilterState state = State_Stopped;
  // Kept apart from state, so a test can pair any state with a result other than S_OK. In
  // DirectShow a GetState call during a transition returns VFW_S_STATE_INTERMEDIATE, for example.
  HRESULT stateResult = S_OK;
  std::vector<uint8_t> image;      // empty: no current image (E_NOTIMPL)
  std::vector<LONG> events;        // codes GetEvent hands out
  LONGLONG current = 0;
  LONGLONG stop = 0;
  LONGLONG duration = 0;

  // ---- what the wrapper did ----
  GUID timeFormat = TIME_FORMAT_MEDIA_TIME;
  std::vector<std::string> calls;
  // Holds the positions by value, because SetPositions gets pointers to variables the caller may
  // change afterwards. The format is stored with them since the numbers mean nothing without it:
  // 25 is frame 25 in TIME_FORMAT_FRAME but 2.5 microseconds in TIME_FORMAT_MEDIA_TIME, whose unit
  // is 100 ns.
  struct Positions {
    LONGLONG current;
    DWORD currentFlags;
    LONGLONG stop;
    DWORD stopFlags;
    GUID format;  // the time format in force at the call
  };
  std::vector<Positions> setPositions;
  int Count(const std::string& call) const;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // This single override serves the IUnknown of all eight bases, so refs_ is one count for the
  // object and not one for each interface.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Reaching zero deletes nothing, so one Release too many shows as Refs() returning 0 and the
  // test can still read the object.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // the test owns the object

  // IFilterGraph, IGraphBuilder
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return Call("AddFilter"); }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return Call("RemoveFilter"); }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** e) override;
  // The output pointer is left as the caller had it, as in the other E_NOTIMPL methods written
  // inline here, so a caller must look at the result before it reads the output.
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return Call("ConnectDirect"); }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return Call("Disconnect"); }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Connect(IPin*, IPin*) override { return Call("Connect"); }
  HRESULT STDMETHODCALLTYPE Render(IPin*) override { return Call("Render"); }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR, LPCWSTR) override { return Call("RenderFile"); }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  // This method and the two after it succeed without going through Call, so they leave no entry in
  // calls.
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return S_OK; }

  // IMediaControl (Stop, Pause and Run below serve IMediaFilter as well)
  HRESULT STDMETHODCALLTYPE Run() override;
  // Pause() and Stop() have the same signature in IMediaControl and IMediaFilter, so one body
  // overrides both, and it cannot tell through which interface it was called.
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  // Differs from the IMediaFilter GetState in its parameter types, so the two are separate
  // overrides. The other one answers E_NOTIMPL, which leaves this as the way to ask for the state.
  HRESULT STDMETHODCALLTYPE GetState(LONG ms, OAFilterState* fs) override;
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return E_NOTIMPL; }

  // IMediaEvent, IMediaEventEx
  HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG ms) override;
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG) override { return E_NOTIMPL; }
  // DirectShow expects a FreeEventParams for each event taken with GetEvent, so the call goes
  // through Call where a test can look for it.
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return Call("FreeEventParams"); }
  HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR data) override;
  HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG*) override { return E_NOTIMPL; }

  // IBasicVideo
  HRESULT STDMETHODCALLTYPE get_AvgTimePerFrame(REFTIME* t) override;
  HRESULT STDMETHODCALLTYPE get_SourceWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_SourceHeight(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentImage(LONG* size, LONG* dib) override;

  // IBasicAudio
  HRESULT STDMETHODCALLTYPE put_Volume(LONG v) override;
  HRESULT STDMETHODCALLTYPE get_Volume(LONG* v) override;
  HRESULT STDMETHODCALLTYPE put_Balance(LONG b) override;
  HRESULT STDMETHODCALLTYPE get_Balance(LONG* b) override;

  // IVideoWindow
  HRESULT STDMETHODCALLTYPE put_Visible(LONG v) override;
  HRESULT STDMETHODCALLTYPE get_Visible(LONG* v) override;
  HRESULT STDMETHODCALLTYPE put_Owner(OAHWND o) override;
  HRESULT STDMETHODCALLTYPE put_MessageDrain(OAHWND d) override;
  HRESULT STDMETHODCALLTYPE SetWindowPosition(LONG l, LONG t, LONG w, LONG h) override;
  HRESULT STDMETHODCALLTYPE put_WindowStyle(LONG s) override;
  HRESULT STDMETHODCALLTYPE put_FullScreenMode(LONG m) override;
  HRESULT STDMETHODCALLTYPE get_FullScreenMode(LONG* m) override;
  // Record takes the value along with the name, so a test can check where the window was put and
  // not just that it was moved. The four getters of the same properties are not implemented, so
  // nothing can be read back through the interface.
  HRESULT STDMETHODCALLTYPE put_Left(LONG v) override { return Record("put_Left", v); }
  HRESULT STDMETHODCALLTYPE get_Left(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Top(LONG v) override { return Record("put_Top", v); }
  HRESULT STDMETHODCALLTYPE get_Top(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Width(LONG v) override { return Record("put_Width", v); }
  HRESULT STDMETHODCALLTYPE get_Width(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Height(LONG v) override { return Record("put_Height", v); }
  HRESULT STDMETHODCALLTYPE get_Height(LONG*) override { return E_NOTIMPL; }

  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* s) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* c) override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                              const GUID* sourceFormat) override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stp, DWORD stopFlags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* cur, LONGLONG* stp) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRate(double r) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* r) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  // IPersist, IMediaFilter (Stop and Pause are shared with IMediaControl)
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  // The qualified name keeps this overload apart from the parameterless Run of IMediaControl.
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return Call("MediaFilter::Run"); }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  // The clock is neither stored nor AddRef'd, so passing one leaves its reference count alone.
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return Call("SetSyncSource"); }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }

  // 0 is full volume in IBasicAudio, where lower values are quieter, and a balance of 0 is the
  // centre.
  LONG volume = 0;
  LONG balance = 0;
  LONG visible = 0;
  LONG fullScreen = 0;
  // 1.0 is normal speed, which is why this field does not start at 0 like its neighbours.
  double rate = 1.0;
  OAHWND notifyWindow = 0;
  LONG notifyMessage = 0;

 private:
  HRESULT Call(const std::string& name);
  HRESULT Record(const std::string& name, LONGLONG value);
  // The starting 1 stands for the test's own reference.
  std::atomic<LONG> refs_{1};
};

// The name of a time format ("MEDIA_TIME", "FRAME", ...).
std::string FormatName(const GUID& format);

}  // namespace dxgraph_test
