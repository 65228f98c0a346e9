// The capture graph builder (see CaptureGraphBuilder.h).
#include "platform/dshow/graph/CaptureGraphBuilder.h"

#include <mutex>
#include <vector>

#include "platform/dshow/graph/CaptureCommon.h"

namespace qmdshow::graph {
namespace {

// Releases what it holds.
template <class T>
struct Held {
  T* p = nullptr;
  Held() = default;
  // A copy would release the same reference a second time, so holders can't be copied.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  // For calls that return through void**, such as QueryInterface. The old pointer is overwritten
  // without a Release, so use this only on an empty holder.
  void** out() { return reinterpret_cast<void**>(&p); }
};

// Every pin of the filter, AddRef'd, in enumeration order.
std::vector<IPin*> Pins(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  Held<IEnumPins> e;
  // A filter that can't enumerate counts as one without pins.
  if (FAILED(filter->EnumPins(&e.p)) || !e.p) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (e.p->Next(1, &pin, &fetched) != S_OK || fetched != 1 || !pin) break;
    try {
      pins.push_back(pin);
    } catch (...) {
      // The pin that failed to go in is not in the list yet, so it needs its own Release.
      pin->Release();
      for (IPin* p : pins) p->Release();
      throw;
    }
  }
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

bool HasCategory(IPin* pin, const GUID& category) {
  Held<IKsPropertySet> props;
  // A pin without the property set has no category and so matches none.
  if (FAILED(pin->QueryInterface(IID_IKsPropertySet, props.out())) || !props.p) return false;
  GUID value = GUID_NULL;
  DWORD returned = 0;
  HRESULT hr = props.p->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &value, sizeof(value), &returned);
  return SUCCEEDED(hr) && returned >= sizeof(GUID) && value == category;
}

// The connection type of a connected pin, else any type it offers.
bool OffersMajorType(IPin* pin, const GUID& major) {
  AM_MEDIA_TYPE mt{};
  // A connected pin is judged by its connection alone: one connected as video doesn't match audio,
  // even if it also offers audio types.
  if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
    bool match = mt.majortype == major;
    FreeMediaType(mt);
    return match;
  }
  Held<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types.p)) || !types.p) return false;
  for (;;) {
    AM_MEDIA_TYPE* p = nullptr;
    ULONG fetched = 0;
    if (types.p->Next(1, &p, &fetched) != S_OK || fetched != 1 || !p) return false;
    bool match = p->majortype == major;
    // The enumerator allocates the structure itself, so both it and its format block are freed,
    // unlike the caller's own mt above.
    DeleteMediaType(p);
    if (match) return true;
  }
}

// Looks for riid at this filter, then upstream. For source -> decoder -> renderer, starting at the
// renderer, it tries the renderer's output pins, the renderer, the decoder's output pins, the
// decoder, and then the source likewise. Category and type narrow only the pins; a filter that has
// the interface matches whatever they are. On success the caller owns the reference in *ppv.
HRESULT Search(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid, void** ppv,
               std::vector<IBaseFilter*>& visited) {
  // The list is shared by the whole recursion, so a filter reached over two branches is searched
  // once and a loop of connections ends.
  for (IBaseFilter* f : visited)
    if (f == filter) return E_NOINTERFACE;
  visited.push_back(filter);

  std::vector<IPin*> pins = Pins(filter);
  HRESULT hr = E_NOINTERFACE;
  // (1) The output pins of the category and type.
  for (IPin* pin : pins) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    if (category && !HasCategory(pin, *category)) continue;
    if (type && !OffersMajorType(pin, *type)) continue;
    if (SUCCEEDED(pin->QueryInterface(riid, ppv)) && *ppv) {
      ReleaseAll(pins);
      return S_OK;
    }
    *ppv = nullptr;
  }
  // (2) The filter.
  if (SUCCEEDED(filter->QueryInterface(riid, ppv)) && *ppv) {
    ReleaseAll(pins);
    return S_OK;
  }
  *ppv = nullptr;
  // (3) Upstream, depth first.
  for (IPin* pin : pins) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_INPUT) continue;
    Held<IPin> peer;
    if (FAILED(pin->ConnectedTo(&peer.p)) || !peer.p) continue;
    PIN_INFO info{};
    if (FAILED(peer.p->QueryPinInfo(&info)) || !info.pFilter) continue;
    Held<IBaseFilter> upstream;
    // QueryPinInfo hands over a reference with pFilter; the holder takes it without another AddRef
    // and keeps the filter alive during the recursion.
    upstream.p = info.pFilter;
    try {
      hr = Search(category, type, upstream.p, riid, ppv, visited);
    } catch (...) {
      // The holders release themselves when an exception passes, but the plain pointers in pins
      // don't.
      ReleaseAll(pins);
      throw;
    }
    if (SUCCEEDED(hr)) {
      ReleaseAll(pins);
      return hr;
    }
  }
  ReleaseAll(pins);
  return E_NOINTERFACE;
}

class CaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  explicit CaptureGraphBuilder(IUnknown* outer) : CUnknown(L"Capture graph builder", outer) {}
  ~CaptureGraphBuilder() override {
    if (graph_) graph_->Release();
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* pfg) override {
    if (!pfg) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // The graph can be set only once; even the same graph is refused a second time.
    if (graph_) return E_UNEXPECTED;
    pfg->AddRef();
    graph_ = pfg;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** ppfg) override {
    if (!ppfg) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *ppfg = graph_;
    // The caller's pointer is already null here when no graph was set.
    if (!graph_) return E_UNEXPECTED;
    graph_->AddRef();
    return S_OK;
  }

  // A null category or type matches any pin. The search follows the connections from pf and never
  // reads graph_, so it needs neither SetFiltergraph first nor the lock.
  HRESULT STDMETHODCALLTYPE FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                                          void** ppint) override {
    if (!ppint) return E_POINTER;
    *ppint = nullptr;
    if (!pf) return E_POINTER;
    return qmcom::Guarded([&] {
      std::vector<IBaseFilter*> visited;
      HRESULT hr = Search(pCategory, pType, pf, riid, ppint, visited);
      if (FAILED(hr)) *ppint = nullptr;
      return hr;
    });
  }

 private:
  // Guards graph_ in the setter and getter, so the getter's AddRef belongs to the pointer it
  // returns.
  std::mutex mutex_;
  IGraphBuilder* graph_ = nullptr;  // AddRef'd
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return qmcom::Guarded([&] { return QueryNewObject(new CaptureGraphBuilder(outer), S_OK, riid, ppv); });
}

}  // namespace qmdshow::graph
