// The running object table, item monikers and property frames.
#include <mutex>
#include <vector>

#include "platform/com/Internal.h"
#include "platform/win/Kernel.h"

namespace qmcom {
namespace {

// The display name of a moniker ("" when it has none).
HRESULT DisplayName(IMoniker* moniker, std::wstring* name) {
  // The text is task memory that becomes ours, so it is freed on both ways out. The copy can throw
  // when memory runs out, which is why callers run this inside Guarded.
  LPOLESTR text = nullptr;
  HRESULT hr = moniker->GetDisplayName(nullptr, nullptr, &text);
  if (FAILED(hr)) return hr;
  try {
    *name = text ? text : L"";
  } catch (...) {
    CoTaskMemFree(text);
    throw;
  }
  CoTaskMemFree(text);
  return S_OK;
}

// One table per copy of the layer, for the life of the process. Each entry
// holds a reference to its object and its moniker until it is revoked (and
// counts as a live object of the layer meanwhile).
class RunningObjectTable final : public IRunningObjectTable {
 public:
  // No AddRef on success: the table outlives every client, so its counts are constants and no
  // Release can destroy it.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
      *ppv = static_cast<IRunningObjectTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // The flags are ignored, and the same name may be registered more than once; each registration
  // gets its own entry and cookie.
  STDMETHODIMP Register(DWORD, IUnknown* object, IMoniker* moniker, DWORD* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!object || !moniker) return E_INVALIDARG;
    return Guarded([&] {
      // The name is fetched before the lock is taken, because the moniker's own code runs here and
      // the mutex is not recursive.
      std::wstring name;
      HRESULT hr = DisplayName(moniker, &name);
      if (FAILED(hr)) return hr;
      std::lock_guard<std::mutex> lock(mutex_);
      // Growing the vector can throw, so it comes before the references and the counter are taken.
      // The push_back below then has room and cannot leave them unbalanced.
      entries_.reserve(entries_.size() + 1);
      object->AddRef();
      moniker->AddRef();
      detail::ObjectCounter().fetch_add(1);
      *cookie = nextCookie_++;
      entries_.push_back({*cookie, std::move(name), object, moniker});
      return S_OK;
    });
  }

  STDMETHODIMP Revoke(DWORD cookie) override {
    Entry gone{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.begin();
      while (it != entries_.end() && it->cookie != cookie) ++it;
      if (it == entries_.end()) return E_INVALIDARG;
      // The entry's two references move to the local copy; erasing the slot releases nothing, as
      // the pointers are raw.
      gone = std::move(*it);
      entries_.erase(it);
    }
    // Released outside the lock: the object's destruction may use the table.
    detail::ObjectCounter().fetch_sub(1);
    gone.moniker->Release();
    gone.object->Release();
    return S_OK;
  }

  // Only presence matters, so the reference from Find is dropped at once. S_FALSE passes
  // SUCCEEDED, so callers must compare with S_OK.
  STDMETHODIMP IsRunning(IMoniker* moniker) override {
    if (!moniker) return E_INVALIDARG;
    return Guarded([&] {
      IUnknown* object = nullptr;
      HRESULT hr = Find(moniker, &object);
      if (FAILED(hr)) return hr;
      if (!object) return S_FALSE;
      object->Release();
      return S_OK;
    });
  }

  STDMETHODIMP GetObject(IMoniker* moniker, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!moniker) return E_INVALIDARG;
    return Guarded([&] {
      // Find reports a missing name as S_OK with a null object; that becomes MK_E_UNAVAILABLE
      // here. A found object carries a reference the caller must release.
      HRESULT hr = Find(moniker, object);
      if (FAILED(hr)) return hr;
      return *object ? S_OK : MK_E_UNAVAILABLE;
    });
  }

 private:
  struct Entry {
    DWORD cookie;
    std::wstring name;
    IUnknown* object;
    IMoniker* moniker;
  };

  // The first object registered under the moniker's name (AddRef'd), or null.
  HRESULT Find(IMoniker* moniker, IUnknown** object) {
    std::wstring name;
    HRESULT hr = DisplayName(moniker, &name);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
      // Monikers match by text, not identity. Entries stay in registration order, so the oldest
      // one wins among duplicates, and the next takes over once it is revoked.
      if (e.name == name) {
        // Taken under the lock, so a Revoke on another thread cannot drop the last reference
        // first.
        e.object->AddRef();
        *object = e.object;
        return S_OK;
      }
    }
    return S_OK;
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  DWORD nextCookie_ = 1;
};

RunningObjectTable& Table() {
  // Created on first use and never deleted, so it stays usable while static objects are being
  // destroyed.
  static RunningObjectTable* table = new RunningObjectTable;
  return *table;
}

class ItemMoniker final : public IMoniker, detail::Counted {
 public:
  explicit ItemMoniker(std::wstring name) : name_(std::move(name)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMoniker) {
      *ppv = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Binds to the object running under this name.
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* object = nullptr;
    // The table asks this moniker for its display name and looks that up. Its reference is
    // temporary; the caller keeps the one QueryInterface adds.
    HRESULT hr = Table().GetObject(this, &object);
    if (FAILED(hr)) return hr;
    hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = detail::TaskMemString(name_);
    return *name ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::atomic<ULONG> refs_{1};
  const std::wstring name_;
};

}  // namespace
}  // namespace qmcom

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** rot) {
  if (!rot) return E_POINTER;
  *rot = &qmcom::Table();
  return S_OK;
}

// A null part counts as empty. Only the joined text is kept, so "!" with "ab" and "!a" with "b"
// name the same object.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  *moniker = nullptr;
  return qmcom::Guarded([&] {
    *moniker = new qmcom::ItemMoniker(std::wstring(delimiter ? delimiter : L"") + (item ? item : L""));
    return S_OK;
  });
}

// Logs the caption, opens nothing and reports E_NOTIMPL.
HRESULT OleCreatePropertyFrame(HWND, UINT, UINT, LPCOLESTR caption, ULONG, LPUNKNOWN*, ULONG, LPCLSID, LCID, DWORD,
                               LPVOID) {
  OutputDebugString(("OleCreatePropertyFrame: property frames are not available (\"" +
                     qmwin::ToUtf8(caption ? caption : L"") + "\")\n")
                        .c_str());
  return E_NOTIMPL;
}
