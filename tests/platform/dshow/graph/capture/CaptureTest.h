// What the capture-side tests share: a fixture that restores the device
// list, a renderer that keeps the pictures it renders, a hand-wired chain of
// filters in a stub graph, and the system's device and pin searches.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dshow/Testing.h"
#include "platform/win/Kernel.h"
#include "tests/platform/dshow/DShowTest.h"

namespace qmdshow_test {

class CaptureTest : public DShowTest {
 protected:
  void TearDown() override {
    qmdshow::testing::SetCaptureDevices(qmdshow::testing::DefaultCaptureDevices());
    EXPECT_EQ(qmdshow::testing::GraphManagerCount(), 0) << "graph managers left alive";
    DShowTest::TearDown();
  }
};

template <class T>
Ptr<T> CreateObject(REFCLSID clsid, REFIID iid) {
  Ptr<T> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.outVoid()), S_OK);
  return p;
}

// A class registered at run time under a CLSID for the life of the object:
// each creation calls make (which returns an AddRef'd filter).
class TestClass final : public IClassFactory {
 public:
  TestClass(REFCLSID clsid, std::function<IBaseFilter*()> make) : make_(std::move(make)) {
    EXPECT_EQ(CoRegisterClassObject(clsid, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
  }
  ~TestClass() { CoRevokeClassObject(cookie_); }
  TestClass(const TestClass&) = delete;
  TestClass& operator=(const TestClass&) = delete;
  int Created() const { return created_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IBaseFilter* filter = make_();
    if (!filter) return E_OUTOFMEMORY;
    ++created_;
    HRESULT hr = filter->QueryInterface(riid, ppv);
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::function<IBaseFilter*()> make_;
  DWORD cookie_ = 0;
  int created_ = 0;
};

// A recording renderer that also keeps a copy of every rendered picture.
class PictureRenderer : public RecordingRenderer {
 public:
  static PictureRenderer* Create() {
    HRESULT hr = S_OK;
    auto* r = new PictureRenderer(&hr);
    r->NonDelegatingAddRef();
    return r;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    {
      std::lock_guard<std::mutex> lock(pictures_mutex_);
      pictures_.emplace_back(data, data + sample->GetActualDataLength());
    }
    return RecordingRenderer::DoRenderSample(sample);
  }
  std::vector<std::vector<uint8_t>> Pictures() {
    std::lock_guard<std::mutex> lock(pictures_mutex_);
    return pictures_;
  }

 private:
  explicit PictureRenderer(HRESULT* phr) : RecordingRenderer(L"Picture renderer", nullptr, phr) {}
  std::mutex pictures_mutex_;
  std::vector<std::vector<uint8_t>> pictures_;
};

// Filters joined to a stub graph, state changes downstream first (the order
// the graph manager uses). Filters are given upstream first; the chain holds
// a reference to each and tears everything down at the end.
class Chain {
 public:
  explicit Chain(std::vector<IBaseFilter*> filters) : graph_(StubGraph::Create()), filters_(std::move(filters)) {
    int n = 0;
    for (IBaseFilter* f : filters_) {
      f->AddRef();
      f->JoinFilterGraph(graph_, (L"Filter " + std::to_wstring(++n)).c_str());
    }
  }
  ~Chain() {
    Stop();
    UseClock(nullptr);
    for (IBaseFilter* f : filters_) {
      for (IPin* pin : PinsOf(f)) {
        pin->Disconnect();
        pin->Release();
      }
      f->JoinFilterGraph(nullptr, nullptr);
    }
    for (IBaseFilter* f : filters_) f->Release();
    graph_->Release();
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  static std::vector<IPin*> PinsOf(IBaseFilter* f) {
    std::vector<IPin*> pins;
    Ptr<IEnumPins> e;
    if (FAILED(f->EnumPins(e.out()))) return pins;
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK) pins.push_back(pin);
    return pins;
  }

  void UseClock(IReferenceClock* clock) {
    for (IBaseFilter* f : filters_) f->SetSyncSource(clock);
  }
  HRESULT Pause() {
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
      HRESULT hr = (*it)->Pause();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME tStart = 0) {
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
      HRESULT hr = (*it)->Run(tStart);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT Stop() {
    HRESULT result = S_OK;
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
      HRESULT hr = (*it)->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }
  StubGraph* Graph() { return graph_; }

 private:
  StubGraph* graph_;
  std::vector<IBaseFilter*> filters_;
};

// A pin of the filter by name (AddRef'd), or null.
inline Ptr<IPin> PinNamed(IBaseFilter* filter, const wchar_t* name) {
  Ptr<IPin> pin;
  filter->FindPin(name, pin.out());
  return pin;
}

inline std::wstring PinName(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return L"";
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

// ---- the system's device and pin searches, step by step ----

// The video input category's enumerator, reset (S_FALSE and none when empty).
inline HRESULT CreateVideoInputEnumerator(Ptr<IEnumMoniker>* enumerator) {
  Ptr<ICreateDevEnum> devEnum;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devEnum.outVoid());
  if (FAILED(hr)) return hr;
  hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, enumerator->out(), 0);
  if (*enumerator) (*enumerator)->Reset();
  return hr;
}

// The device whose "FriendlyName" equals name exactly, bound to a filter.
inline HRESULT FindDeviceByName(IEnumMoniker* enumerator, const std::wstring& name, Ptr<IBaseFilter>* filter) {
  if (!enumerator) return E_FAIL;
  for (;;) {
    Ptr<IMoniker> moniker;
    ULONG fetched = 0;
    if (enumerator->Next(1, moniker.out(), &fetched) != S_OK || fetched != 1) return E_FAIL;
    Ptr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()))) continue;
    VARIANT v;
    VariantInit(&v);
    if (FAILED(bag->Read(L"FriendlyName", &v, nullptr))) continue;
    bool same = v.vt == VT_BSTR && v.bstrVal && name == v.bstrVal;
    VariantClear(&v);
    if (same) return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter->outVoid());
  }
}

// The first unconnected pin of the direction whose name, in UTF-8, contains part.
inline Ptr<IPin> FindPinByName(IBaseFilter* filter, bool wantInput, const std::string& part) {
  Ptr<IPin> found;
  for (IPin* pin : Chain::PinsOf(filter)) {
    Ptr<IPin> held(pin);
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || (dir == PINDIR_INPUT) != wantInput) continue;
    Ptr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.out()))) continue;
    if (!found && qmwin::ToUtf8(PinName(pin)).find(part) != std::string::npos) found = held;
  }
  return found;
}

// The capture pin names, in the order the capture-device graph tries them.
inline const std::string kCapturePinChinese = "\xE6\x8D\x95\xE8\x8E\xB7";  // 捕获 in UTF-8
inline const std::string kCapturePinEnglish = "Capture";

}  // namespace qmdshow_test
