// Class lookup and creation: run-time registrations, built-in classes and
// in-process servers named by the registry store; the registry layout of
// in-process servers.
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/com/Internal.h"
#include "platform/win/Kernel.h"
#include "platform/win/Library.h"
#include "platform/win/Registry.h"

namespace qmcom {
namespace detail {
// Being a function-local static, the counter is constructed on first use, so objects created by
// static initializers of other source files can already count on it.
std::atomic<long>& ObjectCounter() {
  static std::atomic<long> counter{0};
  return counter;
}
}  // namespace detail

long LiveObjectCount() { return detail::ObjectCounter().load(); }

namespace {

// One CoRegisterClassObject call. A CLSID may occur in several entries; the cookie tells them
// apart when one is revoked. The table owns one reference on the factory until then.
struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* factory;  // AddRef'd
};

// Entries are only added, and the module of an entry is not freed, so getClassObject stays
// callable after loaderMutex is released.
struct LoadedServer {
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
};

// One table per copy of the layer, built on first use (providers register
// from static initializers) and never destroyed.
struct Tables {
  std::mutex mutex;  // registrations, providers, built-in classes
  std::vector<Registration> registrations;  // newest last
  // Counting starts at 1 because 0 is what CoRegisterClassObject leaves in the caller's cookie on
  // failure.
  DWORD nextCookie = 1;
  std::vector<BuiltinProvider> providers;
  // How many leading entries of providers have been asked. This works as a position only because
  // providers is append-only.
  size_t providersAsked = 0;
  std::vector<BuiltinClass> builtins;
  // Position of each CLSID in builtins. Positions stay valid because entries are appended or
  // overwritten in place, not erased.
  std::unordered_map<GUID, size_t> builtinIndex;

  std::mutex fillMutex;    // one thread asks the providers at a time
  std::mutex loaderMutex;  // the in-process servers
  std::map<std::string, LoadedServer> servers;  // by real path
};

// The pointer is deliberately not deleted: code that runs during static destruction can still look
// up or revoke classes.
Tables& T() {
  static Tables* tables = new Tables;
  return *tables;
}

// Asks the providers that were not asked yet for their classes, outside the
// table lock. A provider only lists its classes; it must not look classes up.
void FillBuiltins() {
  Tables& t = T();
  // Held for the whole pass, so a second caller waits until the classes are in the table instead
  // of missing them. The mutex is not recursive, which is why a provider must not look classes up.
  // Lock order is fillMutex, then mutex.
  std::lock_guard<std::mutex> fill(t.fillMutex);
  std::vector<BuiltinProvider> pending;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    // With 5 providers of which 3 were asked, this copies those at positions 3 and 4. A copy is
    // needed because a registration during the calls below may reallocate the vector.
    pending.assign(t.providers.begin() + static_cast<ptrdiff_t>(t.providersAsked), t.providers.end());
  }
  if (pending.empty()) return;
  std::vector<BuiltinClass> classes;
  // If a provider throws, providersAsked has not moved yet, so the same providers are asked again
  // at the next lookup.
  for (BuiltinProvider p : pending) p(classes);
  std::lock_guard<std::mutex> lock(t.mutex);
  for (BuiltinClass& c : classes) {
    auto it = t.builtinIndex.find(c.clsid);
    if (it != t.builtinIndex.end()) {
      // For a CLSID listed twice the later entry wins and keeps the earlier one's position.
      t.builtins[it->second] = std::move(c);
    } else {
      t.builtinIndex.emplace(c.clsid, t.builtins.size());
      t.builtins.push_back(std::move(c));
    }
  }
  // Adds the number asked, not the current size of providers. If a sixth provider arrived while
  // positions 3 and 4 were being asked, the count becomes 5 and the sixth is asked next time.
  t.providersAsked += pending.size();
}

// The class object of a built-in class.
class BuiltinClassObject final : public IClassFactory, detail::Counted {
 public:
  explicit BuiltinClassObject(BuiltinFactory create) : create_(std::move(create)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The result is kept in a local because, once the count has dropped, another thread's Release
    // may delete the object and refs_ must not be read again.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // COM rule: an aggregating outer object must ask for IUnknown, since it needs the inner
    // object's own IUnknown to control its lifetime.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!create_) return E_FAIL;
    HRESULT hr = Guarded([&] { return create_(outer, riid, ppv); });
    // Clears whatever the factory may have stored before it failed, so the caller never sees a
    // pointer together with an error.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  }
  // Built-in classes live as long as the process.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  // The first reference belongs to the creator. GetClassObject gives it up after QueryInterface,
  // which deletes the object at once if the interface was refused.
  std::atomic<ULONG> refs_{1};
  BuiltinFactory create_;
};

std::wstring ClsidKey(REFCLSID clsid) { return L"CLSID\\" + GuidToString(clsid); }

// Resolves symbolic links, so one server file reached under two names gets one table entry. If the
// path cannot be resolved it is returned as given, and loading it then decides the result.
std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

// The DllGetClassObject of the server at path, loading it the first time.
HRESULT ServerEntry(const std::string& path, LPFNGETCLASSOBJECT* entry) {
  Tables& t = T();
  std::string real = RealPath(path);
  // Kept during the load, so two threads asking for the same server cannot both load it.
  std::lock_guard<std::mutex> lock(t.loaderMutex);
  auto it = t.servers.find(real);
  if (it != t.servers.end()) {
    *entry = it->second.getClassObject;
    return S_OK;
  }
  // LoadLibrary writes the loader's message to the debugger output.
  HMODULE module = LoadLibrary(real.c_str());
  // Failures are not remembered: the next request for the class tries to load the file again.
  if (!module) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto fn = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!fn) {
    OutputDebugString(("CoGetClassObject: \"" + real + "\" has no DllGetClassObject\n").c_str());
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  t.servers.emplace(real, LoadedServer{module, fn});
  *entry = fn;
  return S_OK;
}

// The first source that knows the class decides. If its object refuses riid, that error is
// returned and the later sources are not tried.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  Tables& t = T();
  // 1. Run-time registrations, newest first.
  IUnknown* registered = nullptr;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto it = t.registrations.rbegin(); it != t.registrations.rend(); ++it) {
      if (it->clsid == clsid) {
        registered = it->factory;
        // Taken under the lock: CoRevokeClassObject on another thread may drop the table's
        // reference as soon as the lock is released.
        registered->AddRef();
        break;
      }
    }
  }
  if (registered) {
    HRESULT hr = registered->QueryInterface(riid, ppv);
    registered->Release();
    return hr;
  }
  // 2. Built-in classes.
  FillBuiltins();
  BuiltinFactory create;
  bool builtin = false;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.builtinIndex.find(clsid);
    if (it != t.builtinIndex.end()) {
      // Copied out, because a later fill may overwrite the entry or reallocate builtins once the
      // lock is gone.
      create = t.builtins[it->second].create;
      builtin = true;
    }
  }
  if (builtin) {
    auto* object = new BuiltinClassObject(std::move(create));
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  // 3. An in-process server named by the registry store.
  std::string path = InprocServerPath(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  LPFNGETCLASSOBJECT entry = nullptr;
  HRESULT hr = ServerEntry(path, &entry);
  if (FAILED(hr)) return hr;
  return entry(clsid, riid, ppv);
}

// The registry counts bytes and includes the terminator: "Both" is stored as (4 + 1) *
// sizeof(wchar_t) bytes. Returns a registry error code, not an HRESULT.
LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// A key that does not exist counts as deleted, so unregistering twice succeeds.
HRESULT DeleteTree(const std::wstring& key) {
  LONG r = RegDeleteKey(HKEY_CLASSES_ROOT, key.c_str());
  if (r == static_cast<LONG>(ERROR_SUCCESS) || r == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return S_OK;
  return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
}

}  // namespace

// Only records the provider; its classes are fetched by the next FillBuiltins. Null and repeated
// registrations are ignored.
void RegisterBuiltinProvider(BuiltinProvider provider) {
  if (!provider) return;
  Tables& t = T();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (BuiltinProvider p : t.providers)
    if (p == provider) return;
  t.providers.push_back(provider);
}

std::vector<BuiltinClass> BuiltinClasses() {
  FillBuiltins();
  Tables& t = T();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.builtins;
}

// The paths are the resolved ones used as map keys, so they come out sorted, not in load order.
std::vector<std::string> LoadedServerPaths() {
  Tables& t = T();
  std::lock_guard<std::mutex> lock(t.loaderMutex);
  std::vector<std::string> paths;
  for (const auto& [path, server] : t.servers) paths.push_back(path);
  return paths;
}

HRESULT RegisterInprocServer(REFCLSID clsid, const wchar_t* name, const std::string& modulePath,
                             const wchar_t* threadingModel) {
  // Only absolute paths are accepted: a relative one would depend on the current directory of
  // whichever process later loads the server.
  if (modulePath.empty() || modulePath[0] != '/') return E_INVALIDARG;
  return Guarded([&] {
    HKEY key = nullptr;
    LONG r = RegCreateKeyEx(HKEY_CLASSES_ROOT, ClsidKey(clsid).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &key, nullptr);
    // r carries the first error through the remaining steps, each of which runs only while it is
    // ERROR_SUCCESS. Values written before a failure stay in the registry.
    if (r == static_cast<LONG>(ERROR_SUCCESS)) {
      r = SetString(key, nullptr, name ? name : L"");
      RegCloseKey(key);
    }
    if (r == static_cast<LONG>(ERROR_SUCCESS))
      r = RegCreateKeyEx(HKEY_CLASSES_ROOT, (ClsidKey(clsid) + L"\\InprocServer32").c_str(), 0, nullptr,
                         REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (r == static_cast<LONG>(ERROR_SUCCESS)) {
      r = SetString(key, nullptr, qmwin::FromUtf8(modulePath));
      if (r == static_cast<LONG>(ERROR_SUCCESS)) r = SetString(key, L"ThreadingModel", threadingModel ? threadingModel : L"Both");
      RegCloseKey(key);
    }
    return r == static_cast<LONG>(ERROR_SUCCESS) ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(r));
  });
}

HRESULT UnregisterInprocServer(REFCLSID clsid) {
  return Guarded([&] { return DeleteTree(ClsidKey(clsid)); });
}

HRESULT RegisterCategoryInstance(REFCLSID category, REFCLSID clsid, const wchar_t* friendlyName, DWORD merit,
                                 DWORD pinCount) {
  return Guarded([&] {
    HKEY key = nullptr;
    LONG r = RegCreateKeyEx(HKEY_CLASSES_ROOT, (ClsidKey(category) + L"\\Instance\\" + GuidToString(clsid)).c_str(),
                            0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (r != static_cast<LONG>(ERROR_SUCCESS)) return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
    r = SetString(key, L"FriendlyName", friendlyName ? friendlyName : L"");
    if (r == static_cast<LONG>(ERROR_SUCCESS)) r = SetString(key, L"CLSID", GuidToString(clsid));
    if (r == static_cast<LONG>(ERROR_SUCCESS)) r = SetDword(key, L"Merit", merit);
    if (r == static_cast<LONG>(ERROR_SUCCESS)) r = SetDword(key, L"PinCount", pinCount);
    RegCloseKey(key);
    return r == static_cast<LONG>(ERROR_SUCCESS) ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(r));
  });
}

// Removes only the entry under the category; the class's own CLSID key stays.
HRESULT UnregisterCategoryInstance(REFCLSID category, REFCLSID clsid) {
  return Guarded([&] { return DeleteTree(ClsidKey(category) + L"\\Instance\\" + GuidToString(clsid)); });
}

// Reads back the path that RegisterInprocServer stored. A missing key, a value that is not REG_SZ
// and a failed read all give an empty string, which GetClassObject reports as REGDB_E_CLASSNOTREG.
std::string InprocServerPath(REFCLSID clsid) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, (ClsidKey(clsid) + L"\\InprocServer32").c_str(), 0, KEY_READ, &key) !=
      static_cast<LONG>(ERROR_SUCCESS))
    return std::string();
  std::string path;
  DWORD type = 0, size = 0;
  if (RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size) == static_cast<LONG>(ERROR_SUCCESS) &&
      type == REG_SZ && size >= sizeof(wchar_t)) {
    // The first query returned the size in bytes. One extra zero element guarantees a terminator
    // even if the stored value has none.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, 0);
    if (RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) ==
        static_cast<LONG>(ERROR_SUCCESS))
      path = qmwin::ToUtf8(text.data());
  }
  RegCloseKey(key);
  return path;
}

}  // namespace qmcom

using qmcom::Guarded;

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, COSERVERINFO*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only in-process creation exists here; a context without any in-process flag finds no class.
  if (!(clsctx & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  HRESULT hr = Guarded([&] { return qmcom::GetClassObject(clsid, riid, ppv); });
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  if (!(clsctx & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // Covers a class object source that reports success but stores no pointer.
  if (!factory) return E_UNEXPECTED;
  hr = Guarded([&] { return factory->CreateInstance(outer, riid, ppv); });
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

// The context and flags arguments are ignored, so a registration serves any number of requests
// until it is revoked.
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD, DWORD, LPDWORD cookie) {
  if (!cookie) return E_INVALIDARG;
  *cookie = 0;
  if (!factory) return E_INVALIDARG;
  return Guarded([&] {
    qmcom::Tables& t = qmcom::T();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Growing the vector first means push_back cannot fail for lack of memory after AddRef, which
    // would leak the reference.
    t.registrations.reserve(t.registrations.size() + 1);
    DWORD c = t.nextCookie++;
    factory->AddRef();
    t.registrations.push_back({c, clsid, factory});
    *cookie = c;
    return S_OK;
  });
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  qmcom::Tables& t = qmcom::T();
  IUnknown* factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto it = t.registrations.begin(); it != t.registrations.end(); ++it) {
      if (it->cookie == cookie) {
        // The table's reference passes to this local and is released below.
        factory = it->factory;
        t.registrations.erase(it);
        break;
      }
    }
  }
  if (!factory) return CO_E_OBJNOTREG;
  factory->Release();  // outside the lock: the factory may be destroyed now
  return S_OK;
}

// Does nothing: the server table keeps entry points into the loaded modules, so none may be
// unloaded.
void CoFreeUnusedLibraries() {}
