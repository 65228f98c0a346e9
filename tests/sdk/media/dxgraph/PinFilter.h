// A test filter whose pins are chosen by the test: direction, identifier,
// name, offered media types (major type and subtype), a media-type
// enumeration that fails. Filter and pins count their references, so a test
// sees whether a search left every count as it found it; a live count shows
// what is still alive after a test (filters, pins' enumerators).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace dxgraph_test {

struct TypePair {
  GUID major;
  GUID sub;
};

struct PinSpec {
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  std::wstring id;
  std::wstring name;
  std::vector<TypePair> types;  // an input pin without types accepts every connection
  bool typesFail = false;       // EnumMediaTypes fails
};

// Filters, pins' enumerators and media-type enumerators alive.
long LiveTestObjects();

class TestPin;

class PinFilter final : public IBaseFilter, public ISpecifyPropertyPages {
 public:
  // AddRef'd (count 1). With pages, the filter offers ISpecifyPropertyPages
  // with that many page CLSIDs.
  static PinFilter* Create(std::vector<PinSpec> pins, REFCLSID clsid = GUID_NULL, int pages = -1);
  // Registers a class object creating filters with these pins under clsid
  // (CoRegisterClassObject); the cookie revokes it.
  static DWORD Register(REFCLSID clsid, std::vector<PinSpec> pins);

  IPin* Pin(size_t n);  // not AddRef'd
  size_t PinCount() const { return pins_.size(); }
  LONG Refs() const { return refs_.load(); }
  LONG PinRefs(size_t n) const;
  // The filter's count (pin references included) and every pin's own, for
  // before/after comparisons.
  std::vector<LONG> AllRefs() const;
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  IFilterGraph* Graph() const { return graph_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD ms, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;
  // ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

 private:
  PinFilter(std::vector<PinSpec> pins, REFCLSID clsid, int pages);
  ~PinFilter();
  std::atomic<LONG> refs_{1};
  CLSID clsid_;
  int pages_;
  std::vector<TestPin*> pins_;
  IFilterGraph* graph_ = nullptr;  // not AddRef'd, as filters keep their graph
  std::wstring name_;
  IReferenceClock* clock_ = nullptr;
  FILTER_STATE state_ = State_Stopped;
};

class TestPin final : public IPin {
 public:
  TestPin(PinFilter* owner, PinSpec spec) : owner_(owner), spec_(std::move(spec)) {}
  ~TestPin();
  LONG Refs() const { return refs_.load(); }
  const PinSpec& Spec() const { return spec_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // A pin reference keeps the filter alive, as pins share their filter's life.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  bool Accepts(const AM_MEDIA_TYPE& mt) const;
  std::atomic<LONG> refs_{0};
  PinFilter* owner_;
  PinSpec spec_;
  IPin* peer_ = nullptr;  // AddRef'd while connected
  GUID connectedMajor_ = GUID_NULL;
  GUID connectedSub_ = GUID_NULL;
};

// A media type with only major type and subtype set.
AM_MEDIA_TYPE PlainType(const GUID& major, const GUID& sub);

}  // namespace dxgraph_test
