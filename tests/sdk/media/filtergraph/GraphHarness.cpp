/*
 * Supplies fake DirectShow filters, built from specs, for tests that drive a CFilterGraph, and
 * keeps a text journal of what happens to them. A test registers a FilterSpec under a CLSID; the
 * class factory then creates Rec filters whose pins, extra interfaces and failures follow that
 * spec. Creating, adding, removing, connecting, loading and configuring a filter append entries to
 * one process-wide journal that the test reads back. Journal, instance lists and counters are
 * globals, and constructing a GraphHarness clears the journal and the creation counts. Builders
 * for media types and specs, and a helper that registers plug-ins in a temporary folder, complete
 * the set.
 */
#include "tests/sdk/media/filtergraph/GraphHarness.h"

#include <sys/wait.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace filtergraph_test {
namespace {

// Guards g_journal only. It is never held together with g_instancesLock: code that needs both
// closes the scope of one before taking the other. Neither mutex is recursive, so a function
// holding one must not call another function that takes it.
std::mutex g_journalLock;
std::vector<std::string> g_journal;
// Counts live Rec filters and live SnapshotEnum enumerators alike, so a leaked enumerator raises
// LiveFilters() just as a leaked filter does.
std::atomic<long> g_live{0};

// Treats each wchar_t as a whole code point, which holds where wchar_t is 32 bits wide; surrogate
// pairs are not joined. Example: U+00E9 is below 0x800 and becomes 0xC3 0xA9.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Copies the text with its terminator into COM task memory, which the receiver must release with
// CoTaskMemFree. A failed allocation gives null, which QueryId turns into E_OUTOFMEMORY.
LPWSTR TaskString(const std::wstring& text) {
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// %g keeps six significant digits and drops trailing zeros, which hides the noise of a float
// widened to double: 29.97f is journaled as 29.97 and 25.0f as 25.
std::string Fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
// Takes long long so that int, unsigned, LONG and 64-bit REFERENCE_TIME arguments share one
// formatter without losing range.
std::string Num(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", v);
  return buf;
}

// The arguments are not interchangeable: a GUID_NULL subtype is a wildcard in want but not in
// have. A want of Video with a null subtype matches any video type, while a have with a null
// subtype fails against a want that names one.
bool TypeMatches(const AM_MEDIA_TYPE& want, const AM_MEDIA_TYPE& have) {
  return want.majortype == have.majortype && (want.subtype == GUID_NULL || want.subtype == have.subtype);
}

class Rec;

// Every live instance by CLSID, in creation order.
std::mutex g_instancesLock;
std::map<std::string, std::vector<Rec*>> g_instances;
// Successful creations per CLSID since the last GraphHarness was constructed. Unlike g_instances
// it does not go down when a filter is destroyed.
std::map<std::string, size_t> g_created;

class RecPin;

// Shared base of the pin and media type enumerators. It walks a list fixed at construction, so
// pins added to the filter later don't appear in it. The items passed in must already be owned
// (pins AddRef'd, types allocated), because the destructor drops each of them once.
template <class Item, class Iface, const IID& Iid>
class SnapshotEnum : public Iface {
 public:
  using Maker = Item (*)(const Item&);
  SnapshotEnum(IUnknown* owner, std::vector<Item> items, size_t at = 0)
      : owner_(owner), items_(std::move(items)), at_(at) {
    // Keeps the filter alive while the enumerator exists. For a TypeEnum the owner is a pin, whose
    // AddRef counts on its filter.
    owner_->AddRef();
    ++g_live;
  }
  virtual ~SnapshotEnum() {
    for (Item& item : items_) Drop(item);
    owner_->Release();
    --g_live;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == Iid) {
      *ppv = static_cast<Iface*>(this);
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
  // Hands out up to n items, each with its own reference or copy for the caller. A short read
  // gives S_FALSE with the real count in fetched: with 3 items left and n = 5, the caller gets 3
  // and S_FALSE. A null fetched is accepted.
  template <class Out>
  HRESULT STDMETHODCALLTYPE NextItems(ULONG n, Out** out, ULONG* fetched) {
    ULONG got = 0;
    while (got < n && at_ < items_.size()) {
      out[got] = Give(items_[at_++]);
      if (!out[got]) break;
      ++got;
    }
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    // Clamped so that at_ never passes the end, which NextItems and Clone rely on.
    at_ = std::min(items_.size(), at_ + n);
    return at_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }

 protected:
  // Drop and Give are overloaded on the item type, so the base can handle reference-counted pins
  // and heap-allocated media types with the same code. Each Give must be balanced by one Drop or
  // by the receiver's own release.
  static void Drop(IPin*& pin) { pin->Release(); }
  static void Drop(AM_MEDIA_TYPE*& mt) { DeleteMediaType(mt); }
  static IPin* Give(IPin* pin) {
    pin->AddRef();
    return pin;
  }
  static AM_MEDIA_TYPE* Give(AM_MEDIA_TYPE* mt) { return CreateMediaType(mt); }
  // Gives a clone items of its own, since both enumerators drop their lists when destroyed.
  std::vector<Item> Copy() const {
    std::vector<Item> copy;
    for (const Item& item : items_) copy.push_back(Give(item));
    return copy;
  }
  // Starts at one: that reference belongs to whoever asked for the enumerator, so EnumPins,
  // EnumMediaTypes and Clone return it without another AddRef.
  std::atomic<ULONG> refs_{1};
  IUnknown* owner_;
  std::vector<Item> items_;
  size_t at_;
};

class PinEnum final : public SnapshotEnum<IPin*, IEnumPins, IID_IEnumPins> {
 public:
  using SnapshotEnum::SnapshotEnum;
  HRESULT STDMETHODCALLTYPE Next(ULONG n, IPin** out, ULONG* fetched) override { return NextItems(n, out, fetched); }
  // The clone continues from the current position, not from the start.
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
    if (!out) return E_POINTER;
    *out = new PinEnum(owner_, Copy(), at_);
    return S_OK;
  }
};

// Next returns a fresh CreateMediaType copy for each entry, which the caller frees with
// DeleteMediaType; the enumerator keeps its own.
class TypeEnum final : public SnapshotEnum<AM_MEDIA_TYPE*, IEnumMediaTypes, IID_IEnumMediaTypes> {
 public:
  using SnapshotEnum::SnapshotEnum;
  HRESULT STDMETHODCALLTYPE Next(ULONG n, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    return NextItems(n, out, fetched);
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new TypeEnum(owner_, Copy(), at_);
    return S_OK;
  }
};

// ---------------------------------------------------------------- pins

class RecPin final : public IPin {
 public:
  // A pin has no reference count of its own. Rec creates it, holds it by raw pointer and deletes
  // it, so owner is stored without AddRef; counting it would keep the filter alive forever.
  RecPin(Rec* owner, PinSpec spec) : owner_(owner), spec_(std::move(spec)) {}
  // Runs when the filter is destroyed. If the pin is still connected, this gives back the
  // reference taken on the peer.
  ~RecPin() {
    if (peer_) peer_->Release();
  }
  const PinSpec& Spec() const { return spec_; }
  const CMediaType& Connected() const { return connected_; }
  bool IsConnected() const { return peer_ != nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
  // The input side of a connection, called from the output pin's Connect. An occupied pin and a
  // wrong direction are reported before the type is looked at, so tests see a distinct code for
  // each cause.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override {
    if (!connector || !pmt) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (spec_.direction != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (spec_.refuseConnect || !Accepts(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The reference counts on the connector's filter. Once both ends are joined, each filter holds
    // the other alive until the pins are disconnected.
    peer_ = connector;
    peer_->AddRef();
    connected_ = *pmt;
    return S_OK;
  }
  // Clears this end only. The peer keeps its pointer and its reference until Disconnect is called
  // on it as well. S_FALSE tells the caller that nothing was connected.
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    if (!peer_) return S_FALSE;
    peer_->Release();
    peer_ = nullptr;
    connected_ = CMediaType();
    return S_OK;
  }
  // An unconnected pin sets the output to null and also returns VFW_E_NOT_CONNECTED; only a
  // non-null result carries a reference to release.
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    // Zeroed before the connection check, so that on VFW_E_NOT_CONNECTED the caller holds an empty
    // type with no format block to free.
    std::memset(pmt, 0, sizeof *pmt);
    if (!peer_) return VFW_E_NOT_CONNECTED;
    return CopyMediaType(pmt, &connected_);
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
    if (!dir) return E_POINTER;
    *dir = spec_.direction;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = TaskString(spec_.id);
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    return Accepts(*pmt) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // Lets a spec simulate a pin that cannot list its types. Connect does not go through here and
    // still uses spec_.types.
    if (spec_.typesFail) return E_FAIL;
    std::vector<AM_MEDIA_TYPE*> types;
    // The enumerator takes ownership of these copies, so the spec's own types stay untouched.
    for (const CMediaType& t : spec_.types) types.push_back(CreateMediaType(&t));
    *ppEnum = new TypeEnum(this, std::move(types));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  // An empty type list means the pin takes anything. Otherwise the spec's entry is the pattern, so
  // an entry with a null subtype covers the whole major type.
  bool Accepts(const AM_MEDIA_TYPE& mt) const {
    if (spec_.types.empty()) return true;
    for (const CMediaType& t : spec_.types)
      if (TypeMatches(t, mt)) return true;
    return false;
  }
  Rec* owner_;
  PinSpec spec_;
  // The reference is taken in Connect or ReceiveConnection and given back in Disconnect or the
  // destructor.
  IPin* peer_ = nullptr;  // AddRef'd while connected
  CMediaType connected_;
};

// The name of the filter that owns a pin, and the pin's id.
std::string PinText(IPin* pin) {
  // Yields text such as Reader.Output, where Reader is the name the filter was given in the graph.
  // The question mark remains if the filter or its name cannot be read.
  std::string text = "?";
  PIN_INFO info{};
  if (SUCCEEDED(pin->QueryPinInfo(&info))) {
    if (info.pFilter) {
      FILTER_INFO fi{};
      if (SUCCEEDED(info.pFilter->QueryFilterInfo(&fi))) {
        text = Utf8(fi.achName);
        // QueryFilterInfo and QueryPinInfo return AddRef'd pointers. Both have to be released
        // here, or the journaling itself would keep graph and filter alive.
        if (fi.pGraph) fi.pGraph->Release();
      }
      info.pFilter->Release();
    }
  }
  LPWSTR id = nullptr;
  if (SUCCEEDED(pin->QueryId(&id)) && id) {
    text += "." + Utf8(id);
    CoTaskMemFree(id);
  }
  return text;
}

// ---------------------------------------------------------------- filter

class Rec final : public IBaseFilter, public RecFilter {
 public:
  // The label falls back to the CLSID text when the spec has none. It reads spec_ after the
  // parameter has been moved from, which works because spec_ is declared, and so initialised,
  // before label_.
  Rec(REFCLSID clsid, std::shared_ptr<const FilterSpec> spec)
      : clsid_(clsid),
        spec_(std::move(spec)),
        label_(spec_->label.empty() ? ClsidText(clsid) : spec_->label),
        fileSource_(this),
        videoConfig_(this),
        audioConfig_(this),
        decoder_(this),
        seeking_(this) {
    for (const PinSpec& p : spec_->pins) pins_.push_back(new RecPin(this, p));
    ++g_live;
    // Listed last, after the pins exist, so Instances() does not return a filter that is still
    // being built.
    std::lock_guard<std::mutex> lock(g_instancesLock);
    g_instances[ClsidText(clsid_)].push_back(this);
  }
  ~Rec() override {
    {
      // The lock must end before the pins are deleted. Deleting a connected pin releases its peer,
      // which can destroy another Rec, and that destructor takes this same mutex.
      std::lock_guard<std::mutex> lock(g_instancesLock);
      auto& list = g_instances[ClsidText(clsid_)];
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    for (RecPin* p : pins_) delete p;
    if (clock_) clock_->Release();
    --g_live;
  }

  // RecFilter
  IBaseFilter* Filter() override { return this; }
  const CLSID& Clsid() const override { return clsid_; }
  std::wstring Name() const override { return name_; }
  LONG Refs() const override { return refs_.load(); }
  // Adds to this instance only; the shared spec is const. An onLoad callback can use it to grow
  // output pins once a file is loaded.
  void AddPin(PinSpec pin) override { pins_.push_back(new RecPin(this, std::move(pin))); }

  // Inside a graph the journal shows the name the graph gave the filter; outside one it shows the
  // label. A setting made before the filter is added therefore appears under a different name from
  // one made after.
  std::string JournalName() const { return graph_ ? Utf8(name_) : label_; }
  // Produces entries of the form VideoRenderer.SetCardIndex(2), which Journal(prefix) can pick out
  // by filter or by filter and method.
  void Call(const std::string& method, const std::string& args) {
    Note(JournalName() + "." + method + "(" + args + ")");
  }
  const FilterSpec& Spec() const { return *spec_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Each extra interface is exposed only if its bit is set in the spec, so a test can build a
    // filter that lacks one. IUnknown always resolves to the IBaseFilter base, which keeps COM
    // identity stable even when the query comes in through a facet.
    const unsigned offers = spec_->offers;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter)
      *ppv = static_cast<IBaseFilter*>(this);
    else if (riid == IID_IFileSourceFilter && (offers & kOffersFileSource))
      *ppv = static_cast<IFileSourceFilter*>(&fileSource_);
    else if (riid == IID_ICardVideoRendererConfig && (offers & kOffersVideoConfig))
      *ppv = static_cast<ICardVideoRendererConfig*>(&videoConfig_);
    else if (riid == IID_ICardAudioRendererConfig && (offers & kOffersAudioConfig))
      *ppv = static_cast<ICardAudioRendererConfig*>(&audioConfig_);
    else if (riid == IID_IMpegDecoderConfig && (offers & kOffersDecoderConfig))
      *ppv = static_cast<IMpegDecoderConfig*>(&decoder_);
    else if (riid == IID_IMediaSeeking && (offers & kOffersSeeking))
      *ppv = static_cast<IMediaSeeking*>(&seeking_);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because refs_ no longer exists once the object has deleted
    // itself. References on pins and facets end up here too.
    LONG r = --refs_;
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    state_ = State_Stopped;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    state_ = State_Paused;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override {
    // A failing runResult leaves state_ as it was, so GetState still reports the state before the
    // attempt.
    if (FAILED(spec_->runResult)) return spec_->runResult;
    state_ = State_Running;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override {
    // The new clock is AddRef'd before the old one is released. With the reverse order, setting
    // the same clock again could destroy it in between.
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    // Having no clock is a success: the caller gets S_OK and a null pointer.
    if (!clock) return E_POINTER;
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    std::vector<IPin*> pins;
    for (RecPin* p : pins_) {
      // PinEnum drops one reference per pin, so each pin needs one added here.
      p->AddRef();
      pins.push_back(p);
    }
    *ppEnum = new PinEnum(static_cast<IBaseFilter*>(this), std::move(pins));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override {
    if (!id || !pin) return E_POINTER;
    for (RecPin* p : pins_) {
      // Compares the contents exactly, including case. If two pins share an id, the first one
      // added wins.
      if (p->Spec().id == id) {
        *pin = p;
        p->AddRef();
        return S_OK;
      }
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    if (!info) return E_POINTER;
    // Clearing the struct and copying at most MAX_FILTER_NAME - 1 characters guarantees a
    // terminator, since wcsncpy writes none when it truncates a long name.
    std::memset(info, 0, sizeof(*info));
    std::wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
    info->pGraph = graph_;
    // By DirectShow convention the caller must release pGraph, as PinText and FilterNames do.
    if (graph_) graph_->AddRef();
    return S_OK;
  }
  // Called with a graph on adding and with null on removal. A null name is stored as an empty
  // string.
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    if (graph) {
      graph_ = graph;
      name_ = name ? name : L"";
      Note("add " + Utf8(name_));
    } else {
      // Written before graph_ and name_ are cleared, because JournalName() would otherwise fall
      // back to the label and the add and remove entries would not match.
      Note("remove " + JournalName());
      graph_ = nullptr;
      name_.clear();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }

  // The connected type of the first connected input pin.
  HRESULT InputType(CMediaType* pmt) const {
    // Pins are searched in the order they were added, so with several connected inputs the
    // earliest one decides.
    for (const RecPin* p : pins_)
      if (p->Spec().direction == PINDIR_INPUT && p->IsConnected()) {
        *pmt = p->Connected();
        return S_OK;
      }
    return VFW_E_NOT_CONNECTED;
  }

 private:
  // Interfaces of the filter as facets that share its reference count.
  template <class Iface>
  struct Facet : Iface {
    // A facet is a member of its Rec and holds a plain back pointer. Forwarding all three IUnknown
    // methods makes filter and facets one COM object: releasing a facet pointer can delete the
    // whole filter, and any interface can be reached from any other.
    explicit Facet(Rec* owner) : owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return owner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
    Rec* owner;
  };

  struct FileSourceFacet final : Facet<IFileSourceFilter> {
    using Facet::Facet;
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
      if (!name) return E_POINTER;
      // The path is stored and journaled even when loadResult makes the load fail, so a test can
      // see the attempt and GetCurFile still reports the name.
      owner->file_ = name;
      Note("load " + owner->JournalName() + " " + Utf8(name));
      if (FAILED(owner->spec_->loadResult)) return owner->spec_->loadResult;
      // Runs after the failure check, so a refused load adds no pins. The callback receives the
      // filter itself and the path just stored.
      if (owner->spec_->onLoad) owner->spec_->onLoad(*owner, owner->file_);
      return S_OK;
    }
    // nullCurFile simulates a source that succeeds but returns no name. The string is task memory
    // that the caller frees.
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* pmt) override {
      if (!name) return E_POINTER;
      *name = owner->spec_->nullCurFile ? nullptr : TaskString(owner->file_);
      if (pmt) {
        std::memset(pmt, 0, sizeof *pmt);
        // With a null major type in the spec, the caller gets the zeroed type: success without any
        // type information.
        if (owner->spec_->curFileType.majortype != GUID_NULL) CopyMediaType(pmt, &owner->spec_->curFileType);
      }
      return S_OK;
    }
  };

  // Journals the configuration calls a graph makes on the video renderer and answers with fixed
  // results. The values are not kept, so the journal is the only place to check them.
  struct VideoConfigFacet final : Facet<ICardVideoRendererConfig> {
    using Facet::Facet;
    HRESULT Rec1(const char* m, long long v) {
      owner->Call(m, Num(v));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCardIndex(int v) override { return Rec1("SetCardIndex", v); }
    HRESULT STDMETHODCALLTYPE SetOutputMode(int v) override { return Rec1("SetOutputMode", v); }
    HRESULT STDMETHODCALLTYPE SetRenderTarget(int v) override { return Rec1("SetRenderTarget", v); }
    HRESULT STDMETHODCALLTYPE SetFieldOrder(int v) override { return Rec1("SetFieldOrder", v); }
    HRESULT STDMETHODCALLTYPE SetSourceRect(RECT r) override {
      owner->Call("SetSourceRect", Num(r.left) + "," + Num(r.top) + "," + Num(r.right) + "," + Num(r.bottom));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTargetRect(int l, int t, int r, int b) override {
      owner->Call("SetTargetRect", Num(l) + "," + Num(t) + "," + Num(r) + "," + Num(b));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME v) override { return Rec1("SetStartTime", v); }
    // Reports zeros and S_FALSE, meaning no frame yet. The call is not journaled, so polling it
    // does not fill the journal.
    HRESULT STDMETHODCALLTYPE GetLastFrameTime(int* s, REFERENCE_TIME* t) override {
      if (s) *s = 0;
      if (t) *t = 0;
      return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(CMediaType* pmt) override {
      // Journaled before the argument check, so the call shows up even if it fails. Without a
      // connected input, InputType answers VFW_E_NOT_CONNECTED.
      owner->Call("GetMediaType", "");
      if (!pmt) return E_POINTER;
      return owner->InputType(pmt);
    }
    HRESULT STDMETHODCALLTYPE SetSyncMode(int v) override { return Rec1("SetSyncMode", v); }
    HRESULT STDMETHODCALLTYPE SetReservedValue1(int v) override { return Rec1("SetReservedValue1", v); }
    HRESULT STDMETHODCALLTYPE SetReservedValue2(int v) override { return Rec1("SetReservedValue2", v); }
    HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME a, REFERENCE_TIME b, REFERENCE_TIME c) override {
      owner->Call("SetTimeWindow", Num(a) + "," + Num(b) + "," + Num(c));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME v) override { return Rec1("SetStopTime", v); }
    HRESULT STDMETHODCALLTYPE SetReservedFlag(int v) override { return Rec1("SetReservedFlag", v); }
    HRESULT STDMETHODCALLTYPE SetAutoComplete(int v) override { return Rec1("SetAutoComplete", v); }
    HRESULT STDMETHODCALLTYPE SetRenderSuspended(int v) override {
      Rec1("SetRenderSuspended", v);
      // S_FALSE still passes SUCCEEDED(), so only a caller that compares with S_OK sees a
      // difference.
      return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetRendering(int* p) override {
      if (p) *p = 0;
      return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetFrameRate(float v) override {
      owner->Call("SetFrameRate", Fmt(static_cast<double>(v)));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSourceKind(int v) override { return Rec1("SetSourceKind", v); }
    // Only the number of rectangles is journaled; the array is not read and may be null.
    HRESULT STDMETHODCALLTYPE SetMosaicRectangles(const MosaicRectangle*, unsigned n) override {
      return Rec1("SetMosaicRectangles", n);
    }
    HRESULT STDMETHODCALLTYPE SetTimestampMode(unsigned v) override { return Rec1("SetTimestampMode", v); }
    HRESULT STDMETHODCALLTYPE EnableRateConversion(int v) override { return Rec1("EnableRateConversion", v); }
  };

  // The audio counterpart of VideoConfigFacet, with the same journal format. Methods of the same
  // name are told apart in the journal by the filter name in front.
  struct AudioConfigFacet final : Facet<ICardAudioRendererConfig> {
    using Facet::Facet;
    HRESULT Rec1(const char* m, long long v) {
      owner->Call(m, Num(v));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRenderTarget(int v) override { return Rec1("SetRenderTarget", v); }
    HRESULT STDMETHODCALLTYPE SetCardIndex(int v) override { return Rec1("SetCardIndex", v); }
    HRESULT STDMETHODCALLTYPE SetOutputMode(int v) override { return Rec1("SetOutputMode", v); }
    HRESULT STDMETHODCALLTYPE SetLevel(unsigned v) override { return Rec1("SetLevel", v); }
    HRESULT STDMETHODCALLTYPE SetChannelMode(int v) override { return Rec1("SetChannelMode", v); }
    HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME v) override { return Rec1("SetStartTime", v); }
    HRESULT STDMETHODCALLTYPE SetSyncMode(int v) override { return Rec1("SetSyncMode", v); }
    HRESULT STDMETHODCALLTYPE SetTimeWindow(REFERENCE_TIME a, REFERENCE_TIME b, REFERENCE_TIME c) override {
      owner->Call("SetTimeWindow", Num(a) + "," + Num(b) + "," + Num(c));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAutoComplete(int v) override { return Rec1("SetAutoComplete", v); }
    HRESULT STDMETHODCALLTYPE SetStopTime(REFERENCE_TIME v) override { return Rec1("SetStopTime", v); }
    HRESULT STDMETHODCALLTYPE SetRenderSuspended(int v) override {
      Rec1("SetRenderSuspended", v);
      return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetRendering(int* p) override {
      if (p) *p = 0;
      return S_FALSE;
    }
  };

  struct DecoderFacet final : Facet<IMpegDecoderConfig> {
    using Facet::Facet;
    HRESULT STDMETHODCALLTYPE SetOutputEnable(int32_t v) override {
      // The numbered settings share the method name Option with the number as first argument, so
      // SetOutputEnable(1) is journaled as Option(3,1). It is also the one decoder call whose
      // result the spec can choose.
      owner->Call("Option", "3," + Num(static_cast<long long>(v)));
      return owner->spec_->option3Result;
    }
    // The Reserved methods succeed without a journal entry, so a test cannot tell from the journal
    // whether they were called.
    HRESULT STDMETHODCALLTYPE Reserved4() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetBrightness(float v) override {
      owner->Call("SetBrightness", Fmt(static_cast<double>(v)));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetContrast(float v) override {
      owner->Call("SetContrast", Fmt(static_cast<double>(v)));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHue(float v) override {
      owner->Call("SetHue", Fmt(static_cast<double>(v)));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSaturation(float v) override {
      owner->Call("SetSaturation", Fmt(static_cast<double>(v)));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOption13(int32_t v) override {
      owner->Call("Option", "13," + Num(static_cast<long long>(v)));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOption15(int32_t v) override {
      owner->Call("Option", "15," + Num(static_cast<long long>(v)));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved16() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOption17(int32_t v) override {
      owner->Call("Option", "17," + Num(static_cast<long long>(v)));
      return S_OK;
    }
  };

  // Answers seeking queries from the spec's duration alone. The position stays at 0 and the rate
  // at 1.0 whatever is set, and media time is the only format accepted.
  struct SeekingFacet final : Facet<IMediaSeeking> {
    using Facet::Facet;
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) override {
      if (!caps) return E_POINTER;
      *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
              AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* caps) override { return caps ? S_OK : E_POINTER; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* f) override {
      return f && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* f) override {
      if (!f) return E_POINTER;
      *f = TIME_FORMAT_MEDIA_TIME;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* f) override {
      return f && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
      if (!d) return E_POINTER;
      // A negative duration means the filter cannot tell its length. Zero is a valid length and is
      // returned with S_OK.
      if (owner->spec_->duration < 0) return E_NOTIMPL;
      *d = owner->spec_->duration;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* c) override {
      if (!c) return E_POINTER;
      *c = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override {
      if (!t) return E_POINTER;
      // A null format pointer passes as the current format. Since both sides are media time, the
      // value is copied without conversion.
      if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME)) return E_INVALIDARG;
      *t = s;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* c, LONGLONG* s) override {
      if (c) *c = 0;
      // Unlike GetDuration, an unknown (negative) duration is reported here as 0 with S_OK.
      if (s) *s = owner->spec_->duration > 0 ? owner->spec_->duration : 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* e, LONGLONG* l) override {
      if (e) *e = 0;
      if (l) *l = owner->spec_->duration > 0 ? owner->spec_->duration : 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRate(double r) override { return r > 0 ? S_OK : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetRate(double* r) override {
      if (!r) return E_POINTER;
      *r = 1.0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* p) override {
      if (!p) return E_POINTER;
      *p = 0;
      return S_OK;
    }
  };

  std::atomic<LONG> refs_{1};
  CLSID clsid_;
  // Shared with the factory and the other filters made from it, so a filter can outlive the
  // registration that created it.
  std::shared_ptr<const FilterSpec> spec_;
  std::string label_;
  // Owned: the destructor deletes them. They must not be deleted through Release, which only
  // counts on the filter.
  std::vector<RecPin*> pins_;
  IFilterGraph* graph_ = nullptr;  // not AddRef'd, as filters keep their graph
  std::wstring name_;
  std::wstring file_;
  IReferenceClock* clock_ = nullptr;
  FILTER_STATE state_ = State_Stopped;
  FileSourceFacet fileSource_;
  VideoConfigFacet videoConfig_;
  AudioConfigFacet audioConfig_;
  DecoderFacet decoder_;
  SeekingFacet seeking_;
};

// Defined here because they need the complete Rec type. A reference on a pin keeps its whole
// filter alive.
ULONG RecPin::AddRef() { return owner_->AddRef(); }
ULONG RecPin::Release() { return owner_->Release(); }

HRESULT RecPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  std::memset(info, 0, sizeof(*info));
  // The filter pointer is handed out with a reference that the caller releases.
  info->pFilter = owner_;
  owner_->AddRef();
  info->dir = spec_.direction;
  std::wcsncpy(info->achName, spec_.name.c_str(), MAX_PIN_NAME - 1);
  return S_OK;
}

// The output side drives the connection: it builds a list of candidate types and offers them to
// the receiver in spec order until one is taken.
HRESULT RecPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  if (!receivePin) return E_POINTER;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (spec_.direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (spec_.refuseConnect) return VFW_E_NO_ACCEPTABLE_TYPES;
  std::vector<CMediaType> candidates;
  // A null pmt, or one with a null major type, puts no limit on the choice and all the spec's
  // types are offered.
  const bool partial = pmt && pmt->majortype != GUID_NULL;
  // With spec types Video/A and Video/B, a request for Video/B offers only B, while a request for
  // Video with a null subtype offers A and then B.
  for (const CMediaType& t : spec_.types)
    if (!partial || TypeMatches(*pmt, t)) candidates.push_back(t);
  // A pin without types of its own passes on the caller's type as it is. With neither, the list
  // stays empty and the connection fails.
  if (spec_.types.empty() && partial) candidates.push_back(CMediaType(*pmt));
  for (const CMediaType& t : candidates) {
    // The receiver commits first, and this pin stores nothing until it gets S_OK. A refused
    // candidate thus leaves this end unconnected and ready for the next type.
    if (receivePin->ReceiveConnection(this, &t) == S_OK) {
      peer_ = receivePin;
      peer_->AddRef();
      connected_ = t;
      // Written only for a completed connection, for example: connect Reader.Output > Demux.In
      Note("connect " + PinText(this) + " > " + PinText(receivePin));
      return S_OK;
    }
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// ---------------------------------------------------------------- factory

class Factory final : public IClassFactory {
 public:
  // One factory serves a registered CLSID and passes the same const spec to each filter it
  // creates.
  Factory(CLSID clsid, std::shared_ptr<const FilterSpec> spec) : clsid_(clsid), spec_(std::move(spec)) {}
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
    if (FAILED(spec_->createResult)) {
      // Leaves a trace of the failed attempt, so a test can check which filters were tried and in
      // what order. Such attempts do not count in g_created.
      Note("refused " + (spec_->label.empty() ? ClsidText(clsid_) : spec_->label));
      return spec_->createResult;
    }
    Rec* filter = new Rec(clsid_, spec_);
    {
      // The scope ends before Note() takes the journal lock.
      std::lock_guard<std::mutex> lock(g_instancesLock);
      ++g_created[ClsidText(clsid_)];
    }
    Note("create " + (spec_->label.empty() ? ClsidText(clsid_) : spec_->label));
    HRESULT hr = filter->QueryInterface(riid, ppv);
    // Drops the reference the filter was born with, leaving the one from QueryInterface. If that
    // query failed, this deletes the filter, although the creation has already been counted and
    // journaled.
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  CLSID clsid_;
  std::shared_ptr<const FilterSpec> spec_;
};

}  // namespace

// ---------------------------------------------------------------- journal

void ClearJournal() {
  std::lock_guard<std::mutex> lock(g_journalLock);
  g_journal.clear();
}
// Returns a copy, so the caller can walk it while filters go on writing entries.
std::vector<std::string> Journal() {
  std::lock_guard<std::mutex> lock(g_journalLock);
  return g_journal;
}
std::vector<std::string> Journal(const std::string& prefix) {
  std::vector<std::string> out;
  // rfind with position 0 tests only the start of the entry. The loop works on the copy from
  // Journal() and must not hold the lock around that call.
  for (const std::string& e : Journal())
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}
void Note(const std::string& entry) {
  std::lock_guard<std::mutex> lock(g_journalLock);
  g_journal.push_back(entry);
}

long LiveFilters() { return g_live.load(); }

std::string ClsidText(REFCLSID clsid) {
  // A GUID in braces takes 38 characters plus the terminator, so 40 is enough. This text is also
  // the key of g_instances and g_created.
  wchar_t buf[40] = {};
  StringFromGUID2(clsid, buf, 40);
  return Utf8(buf);
}

// ---------------------------------------------------------------- media types

CMediaType PlainType(const GUID& major, const GUID& sub) {
  CMediaType mt;
  mt.majortype = major;
  mt.subtype = sub;
  // No format block is attached; the builders that add one replace this format type.
  mt.formattype = FORMAT_None;
  return mt;
}

namespace {
// Describes a picture with 16 bits per pixel whatever the subtype. biHeight keeps its sign, while
// the size uses the absolute height: 720 x 576 and 720 x -576 both give 829440 bytes.
void FillBitmap(BITMAPINFOHEADER& bmi, int32_t width, int32_t height, uint32_t compression) {
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = 16;
  bmi.biCompression = compression;
  // Widened before negating, because the negative of the smallest int32_t does not fit in 32 bits.
  const int64_t h = height < 0 ? -static_cast<int64_t>(height) : height;
  bmi.biSizeImage = static_cast<uint32_t>(static_cast<int64_t>(width) * h * 2);
}
}  // namespace

CMediaType VideoInfoType(const GUID& sub, int32_t width, int32_t height, REFERENCE_TIME avgTimePerFrame,
                         uint32_t bitRate, uint32_t compression) {
  CMediaType mt = PlainType(MEDIATYPE_Video, sub);
  VIDEOINFOHEADER vih{};
  vih.dwBitRate = bitRate;
  vih.AvgTimePerFrame = avgTimePerFrame;
  FillBitmap(vih.bmiHeader, width, height, compression);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // SetFormat copies the block, so the header can live on the stack.
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  return mt;
}

// Same as VideoInfoType, but with the format block that carries a picture aspect ratio apart from
// the pixel dimensions.
CMediaType VideoInfo2Type(const GUID& sub, int32_t width, int32_t height, REFERENCE_TIME avgTimePerFrame,
                          uint32_t aspectX, uint32_t aspectY, uint32_t bitRate, uint32_t compression) {
  CMediaType mt = PlainType(MEDIATYPE_Video, sub);
  VIDEOINFOHEADER2 vih{};
  vih.dwBitRate = bitRate;
  vih.AvgTimePerFrame = avgTimePerFrame;
  vih.dwPictAspectRatioX = aspectX;
  vih.dwPictAspectRatioY = aspectY;
  FillBitmap(vih.bmiHeader, width, height, compression);
  mt.SetFormatType(&FORMAT_VideoInfo2);
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  return mt;
}

// chroma selects how much sequence data follows the format block: negative gives none, 0 the
// 12-byte sequence header alone, and a positive value header plus 10-byte extension, 22 bytes in
// all. In MPEG-2 coding, 1 stands for 4:2:0, 2 for 4:2:2 and 3 for 4:4:4. Width and height are
// packed as 12 bits each, so they must stay below 4096; 720 x 576 becomes 0x2D 0x02 0x40.
CMediaType Mpeg2VideoType(int chroma, int32_t width, int32_t height) {
  CMediaType mt = PlainType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO);
  std::vector<uint8_t> seq;
  if (chroma >= 0) {
    // Sequence header: 720x576, aspect 2, 25 fps, bit rate, marker, VBV.
    const uint8_t header[] = {0x00, 0x00, 0x01, 0xB3, static_cast<uint8_t>(width >> 4),
                              static_cast<uint8_t>(((width & 0xF) << 4) | ((height >> 8) & 0xF)),
                              static_cast<uint8_t>(height & 0xFF), 0x23, 0xFF, 0xFF, 0xE0, 0x18};
    seq.assign(header, header + sizeof header);
    if (chroma > 0) {
      // Sequence extension: id 1, profile/level 0x48, progressive 0, chroma.
      const uint8_t ext[] = {0x00, 0x00, 0x01, 0xB5, 0x14, static_cast<uint8_t>(0x80 | (chroma << 1)), 0x00,
                             0x01, 0x00, 0x00};
      seq.insert(seq.end(), ext, ext + sizeof ext);
    }
  }
  const size_t fixed = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  // dwSequenceHeader is an array with at least one DWORD, so four bytes are kept even when there
  // is no sequence data. The zero fill also clears the header fields that are not set below.
  std::vector<uint8_t> block(fixed + std::max<size_t>(seq.size(), 4), 0);
  MPEG2VIDEOINFO* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
  // In units of 100 ns this is 40 ms, or 25 fps, matching the rate coded in the sequence header.
  info->hdr.AvgTimePerFrame = 400000;
  info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->hdr.bmiHeader.biWidth = width;
  info->hdr.bmiHeader.biHeight = height;
  // The true length, 0 without sequence data, not the padded four bytes.
  info->cbSequenceHeader = static_cast<uint32_t>(seq.size());
  if (!seq.empty()) std::memcpy(block.data() + fixed, seq.data(), seq.size());
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return mt;
}

CMediaType AudioType(const GUID& sub) {
  CMediaType mt = PlainType(MEDIATYPE_Audio, sub);
  // The fields depend on each other: 2 channels x 16 bits / 8 = 4 bytes per block, and 48000 x 4 =
  // 192000 bytes per second. Changing one means recomputing the others.
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 1;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 48000;
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = 4;
  wfx.nAvgBytesPerSec = 192000;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
  return mt;
}

// ---------------------------------------------------------------- specs

PinSpec VideoOut(const GUID& sub, std::wstring id) { return VideoOut(PlainType(MEDIATYPE_Video, sub), std::move(id)); }
PinSpec VideoOut(const CMediaType& type, std::wstring id) {
  PinSpec p;
  p.direction = PINDIR_OUTPUT;
  // Copied before id is moved from on the next line; swapping the two would leave the pin with an
  // empty name.
  p.name = id;
  p.id = std::move(id);
  p.types = {type};
  return p;
}
PinSpec AudioOut(const GUID& sub, std::wstring id) { return Out(AudioType(sub), std::move(id)); }
// An empty accepted list makes the pin take any type.
PinSpec In(std::wstring id, std::vector<CMediaType> accepted) {
  PinSpec p;
  p.direction = PINDIR_INPUT;
  p.name = id;
  p.id = std::move(id);
  p.types = std::move(accepted);
  return p;
}
PinSpec Out(const CMediaType& type, std::wstring id) {
  PinSpec p;
  p.direction = PINDIR_OUTPUT;
  p.name = id;
  p.id = std::move(id);
  p.types = {type};
  return p;
}

// The null subtype in the input type lets the pin accept any video. A negative duration makes
// GetDuration fail with E_NOTIMPL.
FilterSpec VideoRendererSpec(LONGLONG duration) {
  FilterSpec s;
  s.label = "VideoRenderer";
  s.pins = {In(L"In", {PlainType(MEDIATYPE_Video, GUID_NULL)})};
  s.offers = kOffersVideoConfig | kOffersSeeking;
  s.duration = duration;
  return s;
}
FilterSpec AudioRendererSpec(LONGLONG duration) {
  FilterSpec s;
  s.label = "AudioRenderer";
  s.pins = {In(L"In", {PlainType(MEDIATYPE_Audio, GUID_NULL)})};
  s.offers = kOffersAudioConfig | kOffersSeeking;
  s.duration = duration;
  return s;
}
// Offers no extra interfaces, so a query for the card configuration or for seeking fails with
// E_NOINTERFACE.
FilterSpec SystemAudioRendererSpec() {
  FilterSpec s;
  s.label = "Audio Renderer";
  s.pins = {In(L"In", {PlainType(MEDIATYPE_Audio, GUID_NULL)})};
  return s;
}
FilterSpec FileSourceSpec(const GUID& sub) {
  FilterSpec s;
  s.label = "AsyncReader";
  s.pins = {Out(PlainType(MEDIATYPE_Stream, sub), L"Output")};
  s.offers = kOffersFileSource;
  // GUID_NULL describes a source that cannot name its stream type: GetCurFile then returns an
  // empty type. The output pin still offers a stream type, but its null subtype is refused by
  // inputs that list a specific one.
  s.curFileType = sub == GUID_NULL ? CMediaType() : PlainType(MEDIATYPE_Stream, sub);
  if (sub == GUID_NULL) s.curFileType.majortype = GUID_NULL;
  return s;
}
FilterSpec TransformSpec(std::string label, std::vector<PinSpec> outputs, std::vector<CMediaType> accepted) {
  FilterSpec s;
  s.label = std::move(label);
  // The input goes in first, so it also comes first when the pins are enumerated.
  s.pins.push_back(In(L"In", std::move(accepted)));
  for (PinSpec& p : outputs) s.pins.push_back(std::move(p));
  return s;
}
// The class is registered but fails to create with the code COM gives for an unknown class. Unlike
// a CLSID that was never registered, the attempt is journaled as refused.
FilterSpec Missing(std::string label) {
  FilterSpec s;
  s.label = std::move(label);
  s.createResult = REGDB_E_CLASSNOTREG;
  return s;
}

// ---------------------------------------------------------------- harness

struct GraphHarness::Impl {
  std::vector<DWORD> cookies;
  std::vector<CLSID> clsids;
};

GraphHarness::GraphHarness() : impl_(std::make_unique<Impl>()) {
  // Starts each test with a clean record. g_instances and g_live are left alone, so filters that
  // survived from earlier still show up there.
  ClearJournal();
  std::lock_guard<std::mutex> lock(g_instancesLock);
  g_created.clear();
}

GraphHarness::~GraphHarness() {
  // Revoked in reverse order of registration. Filters already created stay valid, as they hold the
  // spec themselves.
  for (auto it = impl_->cookies.rbegin(); it != impl_->cookies.rend(); ++it) CoRevokeClassObject(*it);
}

void GraphHarness::Register(REFCLSID clsid, FilterSpec spec) {
  auto* factory = new Factory(clsid, std::make_shared<const FilterSpec>(std::move(spec)));
  DWORD cookie = 0;
  // COM takes its own reference on the factory, so the Release that follows drops only ours.
  // REGCLS_MULTIPLEUSE lets one registration serve repeated creations.
  CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();
  impl_->cookies.push_back(cookie);
  impl_->clsids.push_back(clsid);
}

std::vector<RecFilter*> GraphHarness::Instances(REFCLSID clsid) const {
  std::lock_guard<std::mutex> lock(g_instancesLock);
  const auto it = g_instances.find(ClsidText(clsid));
  if (it == g_instances.end()) return {};
  // The pointers carry no reference. They are valid only while something else, usually the graph,
  // keeps the filters alive.
  return std::vector<RecFilter*>(it->second.begin(), it->second.end());
}

// Includes filters that have since been destroyed, which Instances() does not. An unknown CLSID
// gives 0.
size_t GraphHarness::CreatedCount(REFCLSID clsid) const {
  std::lock_guard<std::mutex> lock(g_instancesLock);
  const auto it = g_created.find(ClsidText(clsid));
  return it == g_created.end() ? 0 : it->second;
}

std::unique_ptr<CFilterGraph> GraphHarness::NewGraph(int renderTarget, int cardIndex) {
  auto graph = std::make_unique<CFilterGraph>(0, renderTarget);
  // A graph that fails to initialise is destroyed here, so callers must check for null.
  if (!graph->Initialize(cardIndex, 0, nullptr)) return nullptr;
  return graph;
}

std::vector<std::wstring> GraphHarness::FilterNames(CFilterGraph& graph) {
  std::vector<std::wstring> names;
  // Borrowed from the graph and therefore not released here, unlike the enumerator and the filters
  // it returns.
  IGraphBuilder* manager = graph.GetGraph();
  if (!manager) return names;
  IEnumFilters* filters = nullptr;
  if (FAILED(manager->EnumFilters(&filters)) || !filters) return names;
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK && f) {
    FILTER_INFO info{};
    // A filter that cannot report its info is left out, so the list can be shorter than the graph.
    if (SUCCEEDED(f->QueryFilterInfo(&info))) {
      names.push_back(info.achName);
      if (info.pGraph) info.pGraph->Release();
    }
    f->Release();
  }
  filters->Release();
  return names;
}

// ---------------------------------------------------------------- plug-ins

namespace {
// Runs the command through the shell and returns its exit code, or -1 if it could not be started
// or did not exit normally, for example when killed by a signal.
int RunCommand(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  // The output is thrown away but must be read to the end: a child that fills the pipe would
  // block, and pclose would then wait forever.
  while (fread(buf, 1, sizeof buf, p) > 0) {
  }
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

PluginStore::PluginStore(const std::string& regsvr, const std::string& videoPlugin, const std::string& audioPlugin)
    : regsvr_(regsvr), video_(videoPlugin), audio_(audioPlugin) {
  char pattern[] = "/tmp/qmgraphreg-XXXXXX";
  // mkdtemp writes the final name into pattern, which is why it is a writable array. On failure
  // folder_ stays empty, which tells the destructor that there is nothing to undo.
  if (!mkdtemp(pattern)) return;
  folder_ = pattern;
  // Must come before the commands, since child processes inherit the environment as it is when
  // they start. It applies to the whole process, not just to this object.
  setenv("QM_REGISTRY_DIR", folder_.c_str(), 1);
  // Both have to succeed. If the video plug-in fails, the audio one is not attempted. The single
  // quotes keep a path with spaces together as one argument.
  registered_ = RunCommand("'" + regsvr_ + "' '" + video_ + "'") == 0 &&
                RunCommand("'" + regsvr_ + "' '" + audio_ + "'") == 0;
}

PluginStore::~PluginStore() {
  if (folder_.empty()) return;
  // Unregistering needs the variable and the folder still in place, so both are removed
  // afterwards. It is done for both plug-ins even if registration was incomplete, and the exit
  // codes are ignored.
  RunCommand("'" + regsvr_ + "' -u '" + video_ + "'");
  RunCommand("'" + regsvr_ + "' -u '" + audio_ + "'");
  unsetenv("QM_REGISTRY_DIR");
  // With an error code argument, remove_all reports a file system failure there instead of
  // throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace filtergraph_test
