// The system device enumerator and its device monikers (see DeviceEnum.h).
#include "platform/dshow/graph/DeviceEnum.h"

#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/dshow/Testing.h"
#include "platform/dshow/graph/CaptureCommon.h"
#include "platform/dshow/graph/SyntheticCapture.h"

namespace qmdshow {
namespace graph {
namespace {

// Serves one process-wide list of synthetic capture devices through the COM device enumeration
// interfaces. CreateClassEnumerator copies the list under its mutex, wraps each entry in a moniker
// and hands the monikers to an enumerator; binding a moniker then builds a capture filter or a
// property bag from the moniker's own copy of the device. Because the work after that first copy
// is done on snapshots, replacing the list with SetCaptureDevices affects only enumerators created
// later. A device's position in the list becomes part of its path, so a path identifies a device
// only within that list.
struct DeviceList {
  std::mutex mutex;
  std::vector<testing::CaptureDevice> devices = testing::DefaultCaptureDevices();
};

// Created at first use and never deleted, so the list and its mutex stay usable while other static
// objects are being destroyed at exit.
DeviceList& Devices() {
  static DeviceList* list = new DeviceList;
  return *list;
}

// A copy of text in task memory.
LPOLESTR TaskMemCopy(const std::wstring& text) {
  // One extra character for the terminator: a text of 2 characters takes 3 * sizeof(wchar_t)
  // bytes.
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

HRESULT WriteString(IPropertyBag* bag, const wchar_t* name, const std::wstring& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(value.c_str(), static_cast<UINT>(value.size()));
  if (!v.bstrVal) return E_OUTOFMEMORY;
  HRESULT hr = bag->Write(name, &v);
  // Frees the string whether or not Write succeeded; hr keeps the result of Write.
  VariantClear(&v);
  return hr;
}

class DeviceMoniker final : public CUnknown, public IMoniker {
 public:
  DeviceMoniker(testing::CaptureDevice device, std::wstring path)
      : CUnknown(L"Device moniker", nullptr), device_(std::move(device)), path_(std::move(path)) {}

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // A new device filter at every bind.
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return CreateSyntheticCapture(device_, nullptr, riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Unsupported interfaces are turned away before a bag is built and filled.
    if (riid != IID_IPropertyBag && riid != IID_IUnknown) return E_NOINTERFACE;
    return qmcom::Guarded([&] {
      IPropertyBag* bag = nullptr;
      HRESULT hr = qmcom::CreatePropertyBag(&bag);
      if (FAILED(hr)) return hr;
      hr = WriteString(bag, L"FriendlyName", device_.friendlyName);
      if (SUCCEEDED(hr)) hr = WriteString(bag, L"DevicePath", path_);
      if (SUCCEEDED(hr)) hr = bag->QueryInterface(riid, ppv);
      // Drops the local reference. After a successful query the caller's reference keeps the bag
      // alive; after a failure this release is the last one and frees it.
      bag->Release();
      return hr;
    });
  }

  // The caller owns the returned string and frees it with CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    return qmcom::Guarded([&] {
      *name = TaskMemCopy(L"@device:pnp:" + path_);
      return *name ? S_OK : E_OUTOFMEMORY;
    });
  }

 private:
  const testing::CaptureDevice device_;
  const std::wstring path_;
};

// A snapshot of monikers, each AddRef'd.
class DeviceEnumMoniker final : public CUnknown, public IEnumMoniker {
 public:
  // Takes over the references held in the vector: the destructor releases them, so the creator
  // must not release them again once construction has succeeded.
  explicit DeviceEnumMoniker(std::vector<IMoniker*> monikers, size_t position = 0)
      : CUnknown(L"Device moniker enumerator", nullptr), monikers_(std::move(monikers)), position_(position) {}
  ~DeviceEnumMoniker() override {
    for (IMoniker* m : monikers_) m->Release();
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumMoniker) return GetInterface(static_cast<IEnumMoniker*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (!monikers) return E_POINTER;
    // Without fetched a caller could not tell how many entries were filled, so it may be null only
    // when at most one is asked for.
    if (count > 1 && !fetched) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    ULONG n = 0;
    while (n < count && position_ < monikers_.size()) {
      monikers[n] = monikers_[position_++];
      monikers[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    // With 3 monikers and position_ at 2, Next(2) fills one entry, sets fetched to 1 and returns
    // S_FALSE. Next(0) returns S_OK even at the end.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // position_ never passes the size, so this cannot wrap. Comparing count with the remainder
    // also avoids an overflow in position_ + count.
    size_t left = monikers_.size() - position_;
    if (count > left) {
      position_ = monikers_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** clone) override {
    if (!clone) return E_POINTER;
    *clone = nullptr;
    return qmcom::Guarded([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      std::vector<IMoniker*> copy;
      // Reserved before the first AddRef, so that push_back cannot throw and lose a reference
      // already taken.
      copy.reserve(monikers_.size());
      for (IMoniker* m : monikers_) {
        m->AddRef();
        copy.push_back(m);
      }
      // The clone continues from the current position, not from the start.
      auto* e = new DeviceEnumMoniker(std::move(copy), position_);
      return QueryNewObject(e, S_OK, IID_IEnumMoniker, reinterpret_cast<void**>(clone));
    });
  }

 private:
  std::mutex mutex_;
  std::vector<IMoniker*> monikers_;
  size_t position_;
};

class SystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
 public:
  explicit SystemDeviceEnum(IUnknown* outer) : CUnknown(L"System device enumerator", outer) {}

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** ppEnum, DWORD) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (category != CLSID_VideoInputDeviceCategory) return S_FALSE;
    return qmcom::Guarded([&] {
      std::vector<testing::CaptureDevice> devices = CaptureDevices();
      if (devices.empty()) return S_FALSE;
      std::vector<IMoniker*> monikers;
      try {
        for (size_t i = 0; i < devices.size(); ++i) {
          auto* moniker = new DeviceMoniker(devices[i], SyntheticDevicePath(i));
          // A new object starts without a reference; this one belongs to the monikers vector and
          // later passes to the enumerator.
          moniker->NonDelegatingAddRef();
          monikers.push_back(moniker);
        }
      } catch (...) {
        for (IMoniker* m : monikers) m->Release();
        throw;
      }
      // The enumerator owns the monikers from here on, even if it cannot be made.
      DeviceEnumMoniker* e = nullptr;
      try {
        // The enumerator gets a copy of the vector, so monikers still lists the pointers to
        // release if construction throws.
        e = new DeviceEnumMoniker(monikers);
      } catch (...) {
        for (IMoniker* m : monikers) m->Release();
        throw;
      }
      return QueryNewObject(e, S_OK, IID_IEnumMoniker, reinterpret_cast<void**>(ppEnum));
    });
  }
};

}  // namespace

std::vector<testing::CaptureDevice> CaptureDevices() {
  DeviceList& list = Devices();
  std::lock_guard<std::mutex> lock(list.mutex);
  // The copy is made while the lock is held; callers may use it afterwards without locking.
  return list.devices;
}

std::wstring SyntheticDevicePath(size_t index) {
  // Not std::to_wstring: its template would be exported by the card library.
  wchar_t number[24];
  // Index 0 gives a path ending in "#video#0". A 64-bit index has at most 20 digits, so 24
  // characters also hold the terminator.
  std::swprintf(number, std::size(number), L"%zu", index);
  return std::wstring(L"\\\\?\\qm-synthetic#video#") + number;
}

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return qmcom::Guarded([&] { return QueryNewObject(new SystemDeviceEnum(outer), S_OK, riid, ppv); });
}

}  // namespace graph

namespace testing {

void SetCaptureDevices(std::vector<CaptureDevice> devices) {
  auto& list = graph::Devices();
  std::lock_guard<std::mutex> lock(list.mutex);
  // After the swap the old list sits in the parameter, which is destroyed after the lock has been
  // released.
  list.devices.swap(devices);
}

std::vector<CaptureDevice> DefaultCaptureDevices() { return {{L"Synthetic Video Capture", {L"Capture"}}}; }

}  // namespace testing
}  // namespace qmdshow
