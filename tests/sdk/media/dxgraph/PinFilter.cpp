/*
 * Builds COM filters whose pins a test describes, and lets them enumerate pins and media types,
 * connect to each other and be created through a registered class object. A filter owns its pins,
 * and a pin passes its AddRef and Release on to the filter, so a reference to a pin or an
 * enumerator keeps the whole filter alive. A connection starts at an output pin, which offers its
 * types one at a time to the other pin's ReceiveConnection; afterwards each side holds a reference
 * to the other. Connected filters therefore keep each other alive until one side disconnects.
 */
#include "tests/sdk/media/dxgraph/PinFilter.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace dxgraph_test {
namespace {

// Counts filters, both kinds of enumerator and class factories, but not pins, which live and die
// with their filter. A registered factory counts until its registration is revoked.
std::atomic<long> g_live{0};

// Uses the COM task allocator because the caller of QueryId frees the string with CoTaskMemFree.
// The extra character is the terminator: "In" takes three wchar_t. Returns null when the
// allocation fails.
LPWSTR TaskString(const std::wstring& text) {
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// Allocates one media type for the caller of Next to free. PlainType sets no format block and no
// pUnk, so the structure is the only memory to give back.
AM_MEDIA_TYPE* TaskType(const TypePair& t) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  *mt = PlainType(t.major, t.sub);
  return mt;
}

// A snapshot of the filter's pins, each AddRef'd.
class PinEnum final : public IEnumPins {
 public:
  // Each pin's AddRef also counts on the filter, so enumerating a filter with two pins raises the
  // filter's count by three. The loop has to use pins_, as the parameter has been moved from.
  PinEnum(PinFilter* filter, std::vector<IPin*> pins, size_t at = 0) : filter_(filter), pins_(std::move(pins)), at_(at) {
    filter_->AddRef();
    for (IPin* p : pins_) p->AddRef();
    ++g_live;
  }
  // Releasing the pins first leaves the enumerator's own filter reference for last, so the filter
  // cannot delete its pins while the loop is running.
  ~PinEnum() {
    for (IPin* p : pins_) p->Release();
    filter_->Release();
    --g_live;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumPins) {
      *ppv = static_cast<IEnumPins*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because the object is gone after delete.
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  // Each pin handed out carries a reference the caller must release. Asking for two with one pin
  // left gives that pin, sets fetched to 1 and returns S_FALSE.
  HRESULT STDMETHODCALLTYPE Next(ULONG n, IPin** out, ULONG* fetched) override {
    ULONG got = 0;
    while (got < n && at_ < pins_.size()) {
      out[got] = pins_[at_++];
      out[got]->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    // The clamp keeps at_ inside the list, so a long Skip leaves Next with nothing to hand out
    // rather than an index past the end.
    at_ = std::min(pins_.size(), at_ + n);
    return at_ < pins_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  // The copy starts at the current position, then moves on its own. It takes its own references,
  // so it may outlive the original.
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
    if (!out) return E_POINTER;
    *out = new PinEnum(filter_, pins_, at_);
    return S_OK;
  }

 private:
  // The 1 belongs to whoever receives the new enumerator, so EnumPins and Clone do not AddRef it.
  std::atomic<ULONG> refs_{1};
  PinFilter* filter_;
  std::vector<IPin*> pins_;
  size_t at_;
};

// Walks a copy of a pin's type list. The pin reference keeps the filter alive as well.
class TypeEnum final : public IEnumMediaTypes {
 public:
  TypeEnum(IPin* pin, std::vector<TypePair> types, size_t at = 0) : pin_(pin), types_(std::move(types)), at_(at) {
    pin_->AddRef();
    ++g_live;
  }
  ~TypeEnum() {
    pin_->Release();
    --g_live;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
      *ppv = static_cast<IEnumMediaTypes*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG n, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    ULONG got = 0;
    while (got < n && at_ < types_.size()) {
      out[got] = TaskType(types_[at_++]);
      // A failed allocation ends the batch; the caller still owns the got types before it.
      if (!out[got]) break;
      ++got;
    }
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    at_ = std::min(types_.size(), at_ + n);
    return at_ < types_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new TypeEnum(pin_, types_, at_);
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  IPin* pin_;
  std::vector<TypePair> types_;
  size_t at_;
};

// The class object behind PinFilter::Register. Each CreateInstance passes on a copy of the pin
// list, so the filters it makes share no pins, and the CLSID, so GetClassID reports the one they
// were created under.
class Factory final : public IClassFactory {
 public:
  Factory(CLSID clsid, std::vector<PinSpec> pins) : clsid_(clsid), pins_(std::move(pins)) { ++g_live; }
  ~Factory() { --g_live; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    PinFilter* filter = PinFilter::Create(pins_, clsid_);
    HRESULT hr = filter->QueryInterface(riid, ppv);
    // Create returned the filter with count 1 and a successful QueryInterface made it 2, so this
    // leaves the caller's reference alone. If the interface was refused, the count drops to 0 and
    // the filter deletes itself.
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  CLSID clsid_;
  std::vector<PinSpec> pins_;
};

}  // namespace

long LiveTestObjects() { return g_live.load(); }

// Zeroing first leaves pbFormat, cbFormat and pUnk empty, so the result can be copied by value
// with nothing to free.
AM_MEDIA_TYPE PlainType(const GUID& major, const GUID& sub) {
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0, sizeof(mt));
  mt.majortype = major;
  mt.subtype = sub;
  mt.formattype = FORMAT_None;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
  return mt;
}

// ---------------------------------------------------------------- filter

PinFilter* PinFilter::Create(std::vector<PinSpec> pins, REFCLSID clsid, int pages) {
  return new PinFilter(std::move(pins), clsid, pages);
}

DWORD PinFilter::Register(REFCLSID clsid, std::vector<PinSpec> pins) {
  auto* factory = new Factory(clsid, std::move(pins));
  DWORD cookie = 0;
  // REGCLS_MULTIPLEUSE lets one registration serve repeated creations of the same CLSID.
  CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  // The registration holds its own reference, so after this the factory lives until the cookie is
  // revoked.
  factory->Release();
  return cookie;
}

PinFilter::PinFilter(std::vector<PinSpec> pins, REFCLSID clsid, int pages) : clsid_(clsid), pages_(pages) {
  // Pins start at count 0 and only store the owner pointer. If they took a reference here, the
  // filter would keep itself alive.
  for (PinSpec& spec : pins) pins_.push_back(new TestPin(this, std::move(spec)));
  ++g_live;
}

PinFilter::~PinFilter() {
  // Pins are deleted outright because their counts only track outside references and do not own
  // them.
  for (TestPin* p : pins_) delete p;
  if (clock_) clock_->Release();
  --g_live;
}

IPin* PinFilter::Pin(size_t n) { return pins_.at(n); }
LONG PinFilter::PinRefs(size_t n) const { return pins_.at(n)->Refs(); }

// The filter's count comes first, so pin n is at index n + 1. A new two-pin filter with one
// reference held on pin 0 gives {2, 1, 0}.
std::vector<LONG> PinFilter::AllRefs() const {
  std::vector<LONG> refs{refs_.load()};
  for (const TestPin* p : pins_) refs.push_back(p->Refs());
  return refs;
}

HRESULT PinFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // These four interfaces form one inheritance chain, so one pointer serves them all.
  // ISpecifyPropertyPages is a separate base with its own cast, offered when pages_ is 0 or more;
  // the default of -1 hides it.
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
    *ppv = static_cast<IBaseFilter*>(this);
  } else if (riid == IID_ISpecifyPropertyPages && pages_ >= 0) {
    *ppv = static_cast<ISpecifyPropertyPages*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG PinFilter::AddRef() { return ++refs_; }

ULONG PinFilter::Release() {
  LONG r = --refs_;
  if (r == 0) delete this;
  return static_cast<ULONG>(r);
}

HRESULT PinFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT PinFilter::Stop() {
  state_ = State_Stopped;
  return S_OK;
}
HRESULT PinFilter::Pause() {
  state_ = State_Paused;
  return S_OK;
}
HRESULT PinFilter::Run(REFERENCE_TIME) {
  state_ = State_Running;
  return S_OK;
}
HRESULT PinFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}
HRESULT PinFilter::SetSyncSource(IReferenceClock* clock) {
  // Taking the new reference before dropping the old one keeps the clock alive when the same one
  // is set again.
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}
HRESULT PinFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

HRESULT PinFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new PinEnum(this, std::vector<IPin*>(pins_.begin(), pins_.end()));
  return S_OK;
}

// The match is exact and case-sensitive, and the first pin wins if two share an identifier.
HRESULT PinFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  for (TestPin* p : pins_) {
    if (p->Spec().id == id) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT PinFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::memset(info, 0, sizeof(*info));
  // Copying one character less than the field holds leaves the last one zero from the memset, so a
  // long name is cut but still terminated.
  std::wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT PinFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  graph_ = graph;
  // A null name has to be replaced, as a std::wstring cannot be assigned from a null pointer.
  name_ = name ? name : L"";
  return S_OK;
}

HRESULT PinFilter::QueryVendorInfo(LPWSTR* info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT PinFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  if (pages_ <= 0) return S_OK;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * static_cast<size_t>(pages_)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  // Page i gets i + 1 in its first field, so three pages are numbered 1, 2 and 3 and none equals
  // GUID_NULL. cElems is set only after the array is filled, so a failed allocation reports an
  // empty list.
  for (int i = 0; i < pages_; ++i) pages->pElems[i] = GUID{static_cast<uint32_t>(i + 1), 0, 0, {0}};
  pages->cElems = static_cast<ULONG>(pages_);
  return S_OK;
}

// ---------------------------------------------------------------- pin

ULONG TestPin::AddRef() {
  owner_->AddRef();
  return static_cast<ULONG>(++refs_);
}

ULONG TestPin::Release() {
  // The pin's own count must go down first, because the pin may no longer exist once the owner has
  // been released.
  ULONG r = static_cast<ULONG>(--refs_);
  owner_->Release();  // may delete the filter and this pin
  return r;
}

TestPin::~TestPin() {
  // Reached when the other side has disconnected and this filter's last reference went: this
  // side's reference to its peer is still to be given back.
  if (peer_) peer_->Release();
}

HRESULT TestPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin) {
    *ppv = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// An empty list takes everything, and a GUID_NULL subtype takes any subtype of its major type. An
// entry of video with YUY2 refuses video with another subtype.
bool TestPin::Accepts(const AM_MEDIA_TYPE& mt) const {
  if (spec_.types.empty()) return true;
  for (const TypePair& t : spec_.types)
    if (t.major == mt.majortype && (t.sub == GUID_NULL || t.sub == mt.subtype)) return true;
  return false;
}

HRESULT TestPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  if (!receivePin) return E_POINTER;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (spec_.direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  std::vector<TypePair> candidates = spec_.types;
  // A type given by the caller replaces the pin's own list, even if the pin does not offer it. A
  // GUID_NULL major type counts as no preference.
  if (pmt && pmt->majortype != GUID_NULL) candidates = {{pmt->majortype, pmt->subtype}};
  for (const TypePair& t : candidates) {
    AM_MEDIA_TYPE mt = PlainType(t.major, t.sub);
    // The receiving pin records its side inside this call, so this side is filled in only after
    // S_OK. After a refusal the next candidate is tried.
    if (receivePin->ReceiveConnection(this, &mt) == S_OK) {
      peer_ = receivePin;
      peer_->AddRef();
      connectedMajor_ = t.major;
      connectedSub_ = t.sub;
      return S_OK;
    }
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT TestPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
  if (!connector || !pmt) return E_POINTER;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (spec_.direction != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (!Accepts(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
  peer_ = connector;
  peer_->AddRef();
  connectedMajor_ = pmt->majortype;
  connectedSub_ = pmt->subtype;
  return S_OK;
}

HRESULT TestPin::Disconnect() {
  if (!peer_) return S_FALSE;
  peer_->Release();
  peer_ = nullptr;
  return S_OK;
}

HRESULT TestPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

HRESULT TestPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  *pmt = PlainType(connectedMajor_, connectedSub_);
  return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TestPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  std::memset(info, 0, sizeof(*info));
  // The caller receives a counted filter pointer and has to release it.
  info->pFilter = owner_;
  owner_->AddRef();
  info->dir = spec_.direction;
  std::wcsncpy(info->achName, spec_.name.c_str(), MAX_PIN_NAME - 1);
  return S_OK;
}

HRESULT TestPin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = spec_.direction;
  return S_OK;
}

HRESULT TestPin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = TaskString(spec_.id);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT TestPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  return Accepts(*pmt) ? S_OK : S_FALSE;
}

HRESULT TestPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (spec_.typesFail) return E_FAIL;
  *ppEnum = new TypeEnum(this, spec_.types);
  return S_OK;
}

}  // namespace dxgraph_test
