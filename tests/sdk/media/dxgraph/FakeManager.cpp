/*
 * Plays a filter graph manager from plain fields, without any media. A test sets the fields first,
 * such as the state, the positions or the supported formats; the methods hand them out, and
 * several setters change them, so the test can read them afterwards. Calls are logged by name,
 * many with their arguments, and a name put into the failing set makes most of them return E_FAIL
 * after logging. All interfaces are served by one object with one reference count, which lets a
 * test see whether its user released everything.
 */
#include "tests/sdk/media/dxgraph/FakeManager.h"

#include <algorithm>
#include <cstring>

namespace dxgraph_test {

// These names also become part of the logged calls, for example "SetTimeFormat FRAME", so tests
// depend on the exact spelling.
std::string FormatName(const GUID& format) {
  if (format == TIME_FORMAT_MEDIA_TIME) return "MEDIA_TIME";
  if (format == TIME_FORMAT_FRAME) return "FRAME";
  if (format == TIME_FORMAT_BYTE) return "BYTE";
  if (format == TIME_FORMAT_FIELD) return "FIELD";
  if (format == TIME_FORMAT_SAMPLE) return "SAMPLE";
  if (format == TIME_FORMAT_NONE) return "NONE";
  return "other";
}

// Compares whole entries, arguments included: "GetState" does not match a logged "GetState 10".
int FakeManager::Count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Logs before it decides on the result, so a call that is told to fail is still counted.
HRESULT FakeManager::Call(const std::string& name) {
  calls.push_back(name);
  return failing.count(name) ? E_FAIL : S_OK;
}

// The value goes into the log but not into the failure lookup: "put_Visible" in the failing set
// fails the call for any value, while the log shows "put_Visible 0".
HRESULT FakeManager::Record(const std::string& name, LONGLONG value) {
  calls.push_back(name + " " + std::to_string(value));
  return failing.count(name) ? E_FAIL : S_OK;
}

HRESULT FakeManager::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  struct Entry {
    const IID* iid;
    const char* name;
    // Has to hold the pointer already cast to its interface. Each base may sit at a different
    // address, and void* can no longer be adjusted.
    void* object;
  };
  // IUnknown is answered with the IGraphBuilder base each time, as COM identity requires one fixed
  // pointer per object.
  const Entry entries[] = {
      {&IID_IUnknown, "IUnknown", static_cast<IGraphBuilder*>(this)},
      {&IID_IFilterGraph, "IFilterGraph", static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this))},
      {&IID_IGraphBuilder, "IGraphBuilder", static_cast<IGraphBuilder*>(this)},
      {&IID_IMediaControl, "IMediaControl", static_cast<IMediaControl*>(this)},
      {&IID_IMediaEvent, "IMediaEvent", static_cast<IMediaEvent*>(this)},
      {&IID_IMediaEventEx, "IMediaEventEx", static_cast<IMediaEventEx*>(this)},
      {&IID_IBasicVideo, "IBasicVideo", static_cast<IBasicVideo*>(this)},
      {&IID_IBasicAudio, "IBasicAudio", static_cast<IBasicAudio*>(this)},
      {&IID_IVideoWindow, "IVideoWindow", static_cast<IVideoWindow*>(this)},
      {&IID_IMediaSeeking, "IMediaSeeking", static_cast<IMediaSeeking*>(this)},
      {&IID_IMediaFilter, "IMediaFilter", static_cast<IMediaFilter*>(this)},
  };
  for (const Entry& e : entries) {
    if (*e.iid != riid) continue;
    // Lets a test withhold a single interface by name. The output stays null and no reference is
    // added.
    if (refuse.count(e.name)) return E_NOINTERFACE;
    *ppv = e.object;
    // The caller owns this reference and has to release it.
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT FakeManager::EnumFilters(IEnumFilters** e) {
  if (e) *e = nullptr;
  return E_NOTIMPL;
}

HRESULT FakeManager::Run() {
  HRESULT hr = Call("Run");
  // The state moves only on success, so after a failing Run the manager still reports the old one.
  if (SUCCEEDED(hr)) state = State_Running;
  return hr;
}

HRESULT FakeManager::Pause() {
  HRESULT hr = Call("Pause");
  if (SUCCEEDED(hr)) state = State_Paused;
  return hr;
}

HRESULT FakeManager::Stop() {
  HRESULT hr = Call("Stop");
  if (SUCCEEDED(hr)) state = State_Stopped;
  return hr;
}

// Gives the preset state together with the preset result, even if that is a failure, so a caller
// that ignores the result can be caught. It does not look at the failing set.
HRESULT FakeManager::GetState(LONG ms, OAFilterState* fs) {
  calls.push_back("GetState " + std::to_string(ms));
  if (!fs) return E_POINTER;
  *fs = state;
  return stateResult;
}

HRESULT FakeManager::GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG ms) {
  calls.push_back("GetEvent " + std::to_string(ms));
  // An empty queue ends the caller's loop at once, whatever the time-out. The real manager gives
  // the same code when the time-out runs out.
  if (events.empty()) return E_ABORT;
  *code = events.front();
  *p1 = 0;
  *p2 = 0;
  // Events leave from the front, in the order the test queued them.
  events.erase(events.begin());
  return S_OK;
}

HRESULT FakeManager::SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR) {
  notifyWindow = hwnd;
  notifyMessage = msg;
  return Call("SetNotifyWindow");
}

HRESULT FakeManager::get_AvgTimePerFrame(REFTIME* t) {
  if (!t) return E_POINTER;
  *t = 0.04;
  return Call("get_AvgTimePerFrame");
}

// Works in two steps: a null buffer asks for the size, and a second call copies. On the copy, the
// size argument is read as the capacity of the buffer.
HRESULT FakeManager::GetCurrentImage(LONG* size, LONG* dib) {
  calls.push_back(dib ? "GetCurrentImage copy" : "GetCurrentImage size");
  if (!size) return E_POINTER;
  if (image.empty()) return E_NOTIMPL;
  if (!dib) {
    *size = static_cast<LONG>(image.size());
    return S_OK;
  }
  // A buffer of exactly the picture's size is enough. One byte less is refused before anything is
  // copied.
  if (*size < static_cast<LONG>(image.size())) return E_OUTOFMEMORY;
  std::memcpy(dib, image.data(), image.size());
  return S_OK;
}

// The level is stored even if the call is told to fail; the balance below works the same way.
HRESULT FakeManager::put_Volume(LONG v) {
  volume = v;
  return Call("put_Volume");
}
HRESULT FakeManager::get_Volume(LONG* v) {
  *v = volume;
  return Call("get_Volume");
}
HRESULT FakeManager::put_Balance(LONG b) {
  balance = b;
  return Call("put_Balance");
}
HRESULT FakeManager::get_Balance(LONG* b) {
  *b = balance;
  return Call("get_Balance");
}

HRESULT FakeManager::put_Visible(LONG v) {
  visible = v;
  return Record("put_Visible", v);
}
HRESULT FakeManager::get_Visible(LONG* v) {
  *v = visible;
  return Call("get_Visible");
}
HRESULT FakeManager::put_Owner(OAHWND o) { return Record("put_Owner", static_cast<LONGLONG>(o)); }
HRESULT FakeManager::put_MessageDrain(OAHWND d) { return Record("put_MessageDrain", static_cast<LONGLONG>(d)); }
HRESULT FakeManager::SetWindowPosition(LONG l, LONG t, LONG w, LONG h) {
  calls.push_back("SetWindowPosition " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(w) +
                  " " + std::to_string(h));
  return S_OK;
}
HRESULT FakeManager::put_WindowStyle(LONG s) { return Record("put_WindowStyle", s); }
HRESULT FakeManager::put_FullScreenMode(LONG m) {
  fullScreen = m;
  return Record("put_FullScreenMode", m);
}
HRESULT FakeManager::get_FullScreenMode(LONG* m) {
  *m = fullScreen;
  return Call("get_FullScreenMode");
}

HRESULT FakeManager::IsFormatSupported(const GUID* format) {
  calls.push_back("IsFormatSupported " + FormatName(*format));
  // "Not supported" is S_FALSE, which is a success code, so the caller has to compare with S_OK
  // instead of using SUCCEEDED.
  return std::find(formats.begin(), formats.end(), *format) != formats.end() ? S_OK : S_FALSE;
}

HRESULT FakeManager::GetTimeFormat(GUID* format) {
  *format = timeFormat;
  return Call("GetTimeFormat");
}

HRESULT FakeManager::SetTimeFormat(const GUID* format) {
  calls.push_back("SetTimeFormat " + FormatName(*format));
  // The key includes the format, so switching to one format can fail while switching to another
  // works. A failed switch leaves the old format in force.
  if (failing.count("SetTimeFormat " + FormatName(*format))) return E_FAIL;
  timeFormat = *format;
  return S_OK;
}

// Durations and positions are returned as preset, whatever time format is in force.
HRESULT FakeManager::GetDuration(LONGLONG* d) {
  *d = duration;
  return Call("GetDuration");
}

HRESULT FakeManager::GetStopPosition(LONGLONG* s) {
  *s = stop;
  return Call("GetStopPosition");
}

HRESULT FakeManager::GetCurrentPosition(LONGLONG* c) {
  *c = current;
  return Call("GetCurrentPosition");
}

HRESULT FakeManager::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                       const GUID* sourceFormat) {
  HRESULT hr = Call("ConvertTimeFormat");
  if (FAILED(hr)) return hr;
  // Frames to fields is the only conversion offered, at two fields a frame: 21 gives 42.
  if (*targetFormat == TIME_FORMAT_FIELD && *sourceFormat == TIME_FORMAT_FRAME) {
    *target = source * 2;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT FakeManager::SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stp, DWORD stopFlags) {
  // Logs the seek with the format in force at that moment, and -1 for a null pointer. The preset
  // positions do not change, so a later read still gives the old ones.
  setPositions.push_back({cur ? *cur : -1, curFlags, stp ? *stp : -1, stopFlags, timeFormat});
  return Call("SetPositions");
}

HRESULT FakeManager::GetPositions(LONGLONG* cur, LONGLONG* stp) {
  *cur = current;
  *stp = stop;
  return Call("GetPositions");
}

HRESULT FakeManager::SetRate(double r) {
  rate = r;
  return Call("SetRate");
}

HRESULT FakeManager::GetRate(double* r) {
  *r = rate;
  return Call("GetRate");
}

HRESULT FakeManager::GetClassID(CLSID* clsid) {
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

}  // namespace dxgraph_test
