// Task memory, BSTR, VARIANT and the in-memory property bag.
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/com/Internal.h"

// ---- task memory ----
LPVOID CoTaskMemAlloc(SIZE_T size) { return malloc(size); }
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) { return realloc(block, size); }
void CoTaskMemFree(LPVOID block) { free(block); }

namespace qmcom::detail {
// The extra element carries the terminator. The caller owns the result and releases it with
// CoTaskMemFree.
LPOLESTR TaskMemString(const std::wstring& text) {
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (p) std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return p;
}
}  // namespace qmcom::detail

// ---- BSTR ----
// [uint32_t byte length][characters][NUL]; the BSTR points at the characters.
namespace {
constexpr size_t kPrefix = sizeof(uint32_t);
static_assert(kPrefix % alignof(OLECHAR) == 0, "the characters stay aligned");

// Valid only for a non-null BSTR made by SysAllocStringLen, since it steps back to the start of
// that allocation.
uint32_t* LengthOf(BSTR text) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kPrefix); }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  // The byte length must fit its 32-bit prefix.
  if (static_cast<uint64_t>(len) * sizeof(OLECHAR) > 0xFFFFFFF0ull - kPrefix) return nullptr;
  size_t bytes = static_cast<size_t>(len) * sizeof(OLECHAR);
  // With a 4-byte OLECHAR, a len of 3 gives 12 bytes of text and a block of 4 + 12 + 4 = 20.
  auto* block = static_cast<char*>(malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  auto length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &length, kPrefix);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (text)
    std::memcpy(chars, text, bytes);
  else
    std::memset(chars, 0, bytes);
  // The terminator is not part of the stored length, which stays 12 in that example.
  chars[len] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  // The length comes from the first NUL; text with embedded NULs needs SysAllocStringLen.
  return SysAllocStringLen(text, static_cast<UINT>(wcslen(text)));
}

void SysFreeString(BSTR text) {
  // The heap block begins at the prefix, so freeing the character pointer itself would corrupt the
  // heap.
  if (text) free(LengthOf(text));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, LengthOf(text), kPrefix);
  return bytes / sizeof(OLECHAR);
}

// ---- VARIANT ----
void VariantInit(VARIANTARG* value) {
  if (!value) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* value) {
  if (!value) return E_INVALIDARG;
  switch (value->vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_R8:
      break;
    case VT_BSTR:
      SysFreeString(value->bstrVal);
      break;
    case VT_UNKNOWN:
      if (value->punkVal) value->punkVal->Release();
      break;
    default:
      // An unknown type leaves the value as it was, because nothing here knows what it owns.
      return DISP_E_BADVARTYPE;
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
  if (!destination || !source) return E_INVALIDARG;
  if (destination == source) return S_OK;
  // The duplicate is finished before the destination is touched, so a failed copy leaves the
  // destination intact.
  VARIANT copy;
  VariantInit(&copy);
  switch (source->vt) {
    case VT_EMPTY:
      break;
    case VT_I4:
      copy.lVal = source->lVal;
      break;
    case VT_R8:
      copy.dblVal = source->dblVal;
      break;
    case VT_BSTR:
      if (source->bstrVal) {
        // Taking the stored length, not wcslen, keeps embedded NULs.
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
      copy.punkVal = source->punkVal;
      // Both variants will release the object when cleared, so the copy needs a reference of its
      // own.
      if (copy.punkVal) copy.punkVal->AddRef();
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  copy.vt = source->vt;
  // The old content is released here, so the destination must already be initialised; stray bytes
  // in vt could make this free a garbage pointer.
  HRESULT hr = VariantClear(destination);
  if (FAILED(hr)) {
    // The destination refused to be cleared, so the string or reference just taken has to be given
    // back.
    VariantClear(&copy);
    return hr;
  }
  *destination = copy;
  return S_OK;
}

// ---- property bag ----
namespace qmcom {
namespace {

// Maps names to variants the bag owns, with mutex_ guarding the map. Values are duplicated on the
// way in and out, so callers never share a string with the bag.
class PropertyBag final : public IPropertyBag, detail::Counted {
 public:
  ~PropertyBag() override {
    for (auto& [name, value] : values_) VariantClear(&value);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
      *ppv = static_cast<IPropertyBag*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, void*) override {
    if (!name || !value) return E_POINTER;
    return Guarded([&] {
      // Held through the copy, so a concurrent Write cannot free the string while it is being
      // duplicated.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = values_.find(name);
      if (it == values_.end()) return E_INVALIDARG;
      // No conversion is done: asking for VT_BSTR when VT_I4 is stored gives E_INVALIDARG.
      if (value->vt != VT_EMPTY && value->vt != it->second.vt) return E_INVALIDARG;
      return VariantCopy(value, &it->second);
    });
  }

  STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    return Guarded([&] {
      VARIANT copy;
      VariantInit(&copy);
      // The source is duplicated first, so an unsupported type fails before the map changes.
      HRESULT hr = VariantCopy(&copy, value);
      if (FAILED(hr)) return hr;
      try {
        std::lock_guard<std::mutex> lock(mutex_);
        // The VARIANT is stored bit for bit, which passes ownership of its string or reference to
        // the map. copy must not be cleared after this succeeds.
        auto [it, added] = values_.try_emplace(name, copy);
        if (!added) {
          // The name already exists, so its old value is released before being overwritten.
          VariantClear(&it->second);
          it->second = copy;
        }
      } catch (...) {
        // Building the key or node can throw while copy is still owned here; it is released, and
        // Guarded turns the exception into an HRESULT.
        VariantClear(&copy);
        throw;
      }
      return S_OK;
    });
  }

 private:
  // Starts at 1: that reference belongs to whoever called CreatePropertyBag.
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::map<std::wstring, VARIANT> values_;
};

}  // namespace

HRESULT CreatePropertyBag(IPropertyBag** bag) {
  if (!bag) return E_POINTER;
  *bag = nullptr;
  // If the allocation throws, the caller gets E_OUTOFMEMORY and the output stays null.
  return Guarded([&] {
    *bag = new PropertyBag;
    return S_OK;
  });
}

}  // namespace qmcom
