// qmdshowtestplugin: a filter plug-in on the in-process server of the base
// classes, with a recording renderer (registered in the filter category) and
// a manual clock.
#include <cstring>
#include <new>

#include "platform/win/Kernel.h"
#include "platform/win/Library.h"
#include "tests/platform/dshow/TestFilters.h"
#include "tests/platform/dshow/base/TestPlugin.h"

using qmdshow_test::Ev;

namespace {

// Counts the loading calls of CountInit. Its address also serves to find this module at start-up,
// so it has to remain a variable of the plug-in itself.
std::atomic<LONG> g_initCalls{0};

// Makes the renderer's in-process records readable through a COM interface, so a test that loads
// the plug-in and holds nothing but interface pointers can inspect what was rendered.
class TestRenderer : public qmdshow_test::RecordingRenderer, public IQmTestRendererProbe {
 public:
  TestRenderer(LPUNKNOWN outer, HRESULT* phr) : RecordingRenderer(kTestRendererName, outer, phr) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new TestRenderer(outer, phr); }

  // IUnknown is inherited along two paths, from the renderer and from the probe. The macro defines
  // its three methods once and sends them to the owner, so both interfaces share one identity and
  // one reference count.
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The base class does not know this private interface, so it is answered here first; other
    // requests go on to the base.
    if (riid == IID_IQmTestRendererProbe) return GetInterface(static_cast<IQmTestRendererProbe*>(this), ppv);
    return RecordingRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE GetRenderCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(Count(Ev::Render));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRender(LONG index, REFERENCE_TIME* start, REFERENCE_TIME* clockTime) override {
    if (!start || !clockTime) return E_POINTER;
    // Range check and reads use one local list, so they agree with each other. The sign is tested
    // before the cast, which would turn -1 into a huge size. With three samples, 0 to 2 are valid
    // and 3 gives E_INVALIDARG, leaving both outputs untouched.
    auto rendered = Events(Ev::Render);
    if (index < 0 || static_cast<size_t>(index) >= rendered.size()) return E_INVALIDARG;
    *start = rendered[static_cast<size_t>(index)].start;
    *clockTime = rendered[static_cast<size_t>(index)].clockTime;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInitCalls(LONG* count) override {
    if (!count) return E_POINTER;
    *count = g_initCalls;
    return S_OK;
  }
  // On success the caller owns the string and frees it with CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE GetInstancePath(LPOLESTR* path) override {
    if (!path) return E_POINTER;
    return qmcom::Guarded([&] {
      wchar_t buffer[MAX_PATH] = {};
      if (!GetModuleFileName(g_hInst, buffer, MAX_PATH)) return E_FAIL;
      // Counts the terminating zero and scales by the size of wchar_t: ten characters take 22
      // bytes where wchar_t has two bytes, and 44 where it has four.
      size_t bytes = (std::wcslen(buffer) + 1) * sizeof(wchar_t);
      *path = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
      if (!*path) return E_OUTOFMEMORY;
      std::memcpy(*path, buffer, bytes);
      return S_OK;
    });
  }
};

class TestClock : public qmdshow_test::ManualClock, public IQmTestClockControl {
 public:
  TestClock(LPUNKNOWN, HRESULT* phr) : ManualClock(0, true, phr) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    // The clock is built even when an outer object is given, and the refusal is written afterwards
    // so that nothing the constructor stored can replace it. The caller then receives an object
    // together with a failure code and has to go by the code.
    auto* clock = new TestClock(outer, phr);
    if (outer) *phr = CLASS_E_NOAGGREGATION;
    return clock;
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IQmTestClockControl) return GetInterface(static_cast<IQmTestClockControl*>(this), ppv);
    return ManualClock::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME time) override {
    // The qualification is needed: an unqualified call would find this method again and recurse
    // without end.
    ManualClock::SetTime(time);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAdviseCounts(LONG* handleForm, LONG* signalForm) override {
    if (!handleForm || !signalForm) return E_POINTER;
    *handleForm = HandleAdvises();
    *signalForm = SignalAdvises();
    return S_OK;
  }
};

// Returns a fully built renderer together with a failure code, to exercise a creation that fails
// although an object exists. The code is set last because the renderer's constructor is handed the
// same phr.
CUnknown* CreateRefused(LPUNKNOWN outer, HRESULT* phr) {
  CUnknown* object = TestRenderer::CreateInstance(outer, phr);
  *phr = E_ACCESSDENIED;
  return object;
}

// Leaves by an exception, with neither an object nor a result code, so whoever calls the creation
// routine must cope with the throw.
CUnknown* CreateThrowing(LPUNKNOWN, HRESULT*) { throw std::bad_alloc(); }

// Calls for unloading are ignored, so the counter shows loads and does not fall again.
void CountInit(BOOL loading, const CLSID*) {
  if (loading) ++g_initCalls;
}

// MERIT_DO_NOT_USE keeps the renderer out of automatic graph building; it has to be asked for by
// its class. The setup describes no pins, hence the zero and the null.
const AMOVIESETUP_FILTER kRendererSetup = {&CLSID_QmDShowTestRenderer, kTestRendererName, MERIT_DO_NOT_USE, 0,
                                           nullptr};

// The module's start: the base classes learn the module's instance.
struct ModuleStart {
  // Runs while the module's static objects are initialised. The address of a variable of this
  // module yields the plug-in's own handle, not that of the program that loaded it. The template
  // table stands further down but holds constants, so it is already filled when this constructor
  // runs.
  ModuleStart() { DllEntryPoint(qmwin::ModuleOfAddress(&g_initCalls), DLL_PROCESS_ATTACH, nullptr); }
} g_moduleStart;

}  // namespace

// The base classes find the table and its count by these exact global names. The renderer alone
// has an initialisation routine and filter setup, so it alone is counted by CountInit and
// registered as a filter; the others are plain COM classes.
CFactoryTemplate g_Templates[] = {
    {kTestRendererName, &CLSID_QmDShowTestRenderer, TestRenderer::CreateInstance, CountInit, &kRendererSetup},
    {kTestClockName, &CLSID_QmDShowTestClock, TestClock::CreateInstance, nullptr, nullptr},
    {L"Qm DShow Test Refused", &CLSID_QmDShowTestRefused, CreateRefused, nullptr, nullptr},
    {L"Qm DShow Test Throwing", &CLSID_QmDShowTestThrowing, CreateThrowing, nullptr, nullptr},
};
// Derived from the table, so a new entry needs no second change.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
