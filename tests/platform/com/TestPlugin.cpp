// qmcomtestplugin: an in-process server with one counted class, registered
// in the legacy filter category with merit 0x00200000 and no pins.
#include <atomic>

#include "sdk/api/Qm4400ruzplay.h"
#include "platform/win/Kernel.h"
#include "platform/win/Library.h"
#include "tests/platform/com/TestPlugin.h"

namespace {

// Counts factories as well as test objects, because both derive from Counted. DllCanUnloadNow
// reads it.
std::atomic<long> g_objects{0};
// Moved only by LockServer; it keeps the module loaded even when no object exists.
std::atomic<long> g_locks{0};

// Ties the count to construction and destruction. Copying is deleted, so each increment is matched
// by one decrement.
class Counted {
 public:
  Counted() { ++g_objects; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  // Virtual so that "delete this" in Object::Release runs the destructor of the final class.
  virtual ~Counted() { --g_objects; }
};

template <class Interface>
class Object : public Interface, public Counted {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // Works on the local copy n, because refs_ no longer exists once the object has deleted itself.
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Shared by both QueryInterface methods; own is the one interface supported besides IUnknown.
  // The cast to Interface matters because the object has two bases and callers need the address of
  // the interface part.
  HRESULT Answer(REFIID riid, REFIID own, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == own) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // Starts at 1, so whoever calls new owns a reference and must release it or pass it on.
  std::atomic<ULONG> refs_{1};
};

class TestObject final : public Object<IQmComTestObject> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_IQmComTestObject, ppv); }
  STDMETHODIMP GetLibraryFunction(void** function) override {
    if (!function) return E_POINTER;
    *function = reinterpret_cast<void*>(&Norvane_Qm4400ruzplay_GetSdkVersion);
    return S_OK;
  }
  STDMETHODIMP GetModulePath(LPOLESTR* path) override {
    if (!path) return E_POINTER;
    return qmcom::Guarded([&] {
      // An address inside this module identifies the file it was loaded from. The buffer allocated
      // next has room for the terminator: 12 characters need 13 * sizeof(wchar_t) bytes. The
      // caller frees it with CoTaskMemFree.
      std::wstring p = qmwin::FromUtf8(qmwin::ModulePathOfAddress(reinterpret_cast<const void*>(&DllGetClassObject)));
      *path = static_cast<LPOLESTR>(CoTaskMemAlloc((p.size() + 1) * sizeof(wchar_t)));
      if (!*path) return E_OUTOFMEMORY;
      wcscpy(*path, p.c_str());
      return S_OK;
    });
  }
};

class Factory final : public Object<IClassFactory> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_IClassFactory, ppv); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return qmcom::Guarded([&] {
      auto* object = new TestObject;
      HRESULT hr = object->QueryInterface(riid, ppv);
      // Balances the reference from new. After a successful QueryInterface the count goes from 2
      // to 1 and the caller owns the rest; after a failed one it goes from 1 to 0 and the object
      // is deleted.
      object->Release();
      return hr;
    });
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ++g_locks;
    else
      --g_locks;
    return S_OK;
  }
};

std::string OwnPath() { return qmwin::ModulePathOfAddress(reinterpret_cast<const void*>(&DllRegisterServer)); }

}  // namespace

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_QmComTestObject) return CLASS_E_CLASSNOTAVAILABLE;
  // Both IIDs can be answered with the same IClassFactory pointer. The factory's initial reference
  // goes straight to the caller, so no AddRef follows.
  if (riid != IID_IClassFactory && riid != IID_IUnknown) return E_NOINTERFACE;
  return qmcom::Guarded([&] {
    *ppv = static_cast<IClassFactory*>(new Factory);
    return S_OK;
  });
}

// A client still holding just a factory also gets S_FALSE, since the factory is counted in
// g_objects.
HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

HRESULT DllRegisterServer() {
  std::string path = OwnPath();
  if (path.empty()) return E_FAIL;
  HRESULT hr = qmcom::RegisterInprocServer(CLSID_QmComTestObject, kTestPluginClassName, path);
  // The category entry is written only once the server itself is registered.
  if (SUCCEEDED(hr))
    hr = qmcom::RegisterCategoryInstance(kTestPluginCategory, CLSID_QmComTestObject, kTestPluginClassName,
                                         kTestPluginMerit, 0);
  return hr;
}

// Both removals are attempted even if the first fails, and the first failure is the one reported.
HRESULT DllUnregisterServer() {
  HRESULT hr = qmcom::UnregisterInprocServer(CLSID_QmComTestObject);
  HRESULT hr2 = qmcom::UnregisterCategoryInstance(kTestPluginCategory, CLSID_QmComTestObject);
  return FAILED(hr) ? hr : hr2;
}
