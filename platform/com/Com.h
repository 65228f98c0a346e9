// The COM layer: GUIDs, HRESULT codes, IUnknown and the class factory, the
// Co* calls, task memory, BSTR and VARIANT, class lookup (run-time
// registrations, built-in classes, in-process servers from the registry
// store), the running object table with item monikers, property bags and
// property frames.
//
// There are no apartments and no marshalling: every object is free-threaded
// and locks itself, and every call works on any thread, initialised or not.
// Each module (the card library, each plug-in, each program) holds its own
// copy of this layer; between modules only interfaces, task memory and the
// registry store are shared.
//
// The DirectShow codes (VFW_*) and the DirectShow interfaces live in
// platform/dshow/DShow.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/win/WinTypes.h"

// ---- calling conventions and declaration helpers (all empty on Linux) ----
#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif
#ifndef WINAPI
#define WINAPI
#endif
#ifndef STDAPICALLTYPE
#define STDAPICALLTYPE
#endif
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define STDAPI HRESULT STDAPICALLTYPE
#define STDAPI_(type) type STDAPICALLTYPE
// The in-process server entry points of a plug-in are its only exports.
#define QMCOM_EXPORT __attribute__((visibility("default")))

// ---- GUID ----
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const FMTID& REFFMTID;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (std::is_constant_evaluated()) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
constexpr bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

namespace qmcom::detail {
consteval int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw "GUID text: not a hexadecimal digit";
}
consteval uint32_t HexValue(const char* s, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = (v << 4) | static_cast<uint32_t>(HexDigit(s[i]));
  return v;
}
}  // namespace qmcom::detail

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional, either case; a
// malformed literal does not compile.
template <size_t N>
consteval GUID MakeGuid(const char (&text)[N]) {
  static_assert(N == 37 || N == 39, "GUID text has 36 characters, or 38 with braces");
  const char* s = text;
  if constexpr (N == 39) {
    if (text[0] != '{' || text[37] != '}') throw "GUID text: unbalanced braces";
    s = text + 1;
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "GUID text: misplaced '-'";
  GUID g{};
  g.Data1 = qmcom::detail::HexValue(s, 8);
  g.Data2 = static_cast<uint16_t>(qmcom::detail::HexValue(s + 9, 4));
  g.Data3 = static_cast<uint16_t>(qmcom::detail::HexValue(s + 14, 4));
  g.Data4[0] = static_cast<uint8_t>(qmcom::detail::HexValue(s + 19, 2));
  g.Data4[1] = static_cast<uint8_t>(qmcom::detail::HexValue(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(qmcom::detail::HexValue(s + 24 + 2 * i, 2));
  return g;
}

// {fourcc-0000-0010-8000-00AA00389B71}, the media subtype of a FOURCC or a
// WAVE format tag. A DWORD is the FOURCC as stored (biCompression, a WAVE
// tag): Data1 is the value itself.
constexpr GUID FourccGuid(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// An int is a literal: a four-character literal ('YUY2', whose first
// character the compiler puts in the top byte) gives the FOURCC of its
// characters in order ({32595559-...}); a small value (a WAVE tag such as
// 0x55) is taken as it is.
constexpr GUID FourccGuid(int literal) {
  uint32_t v = static_cast<uint32_t>(literal);
  if (v > 0xFFFFFFu) v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  return FourccGuid(v);
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const unsigned char*>(&g) + 8, 8);
    return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2)));
  }
};

// ---- HRESULT ----
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
inline constexpr unsigned SEVERITY_SUCCESS = 0;
inline constexpr unsigned SEVERITY_ERROR = 1;
inline constexpr unsigned FACILITY_NULL = 0;
inline constexpr unsigned FACILITY_RPC = 1;
inline constexpr unsigned FACILITY_DISPATCH = 2;
inline constexpr unsigned FACILITY_ITF = 4;
inline constexpr unsigned FACILITY_WIN32 = 7;
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
  return static_cast<HRESULT>((static_cast<uint32_t>(severity) << 31) | (static_cast<uint32_t>(facility) << 16) |
                              static_cast<uint32_t>(code & 0xFFFFu));
}
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return static_cast<int32_t>(error) <= 0 ? static_cast<HRESULT>(error)
                                          : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
constexpr unsigned HRESULT_CODE(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFFu; }
constexpr unsigned HRESULT_FACILITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 16) & 0x1FFFu; }
constexpr unsigned HRESULT_SEVERITY(HRESULT hr) { return static_cast<uint32_t>(hr) >> 31; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT NOERROR = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
static_assert(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) == static_cast<HRESULT>(0x8007007Eu));

// ---- basic types ----
typedef wchar_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef uint16_t VARTYPE;
typedef DWORD LCID;
struct COSERVERINFO;

// A counted array of GUIDs in task memory (property page lists).
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

// ---- class contexts, initialisation and registration flags ----
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Accepted; every registration serves any number of creations.
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

// Accepted; a registration always keeps its object alive until it is revoked.
inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
inline constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;

// ---- interfaces ----
// An interface is a struct of pure virtual methods without data and without a
// virtual destructor; objects are destroyed by their own Release.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};
typedef IClassFactory* LPCLASSFACTORY;

struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

// Bind contexts are not provided: every moniker call takes nullptr.
struct IBindCtx : IUnknown {
 protected:
  ~IBindCtx() = default;
};

struct IMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppv) = 0;
  // The name in task memory.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* name) = 0;

 protected:
  ~IMoniker() = default;
};
typedef IMoniker* LPMONIKER;

struct IEnumMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** clone) = 0;

 protected:
  ~IEnumMoniker() = default;
};

struct IRunningObjectTable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) = 0;

 protected:
  ~IRunningObjectTable() = default;
};

// ---- BSTR and VARIANT ----
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_UNKNOWN = 13;

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    LONG lVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    double dblVal;
  };
};
typedef VARIANT VARIANTARG;

struct IPropertyBag : IUnknown {
  // With *value VT_EMPTY the stored type is given; the caller clears *value.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, void* errorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) = 0;

 protected:
  ~IPropertyBag() = default;
};

// ---- interface identifiers ----
inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IBindCtx = MakeGuid("{0000000E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IMoniker = MakeGuid("{0000000F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IRunningObjectTable = MakeGuid("{00000010-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumMoniker = MakeGuid("{00000102-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersist = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPropertyBag = MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");

// ---- GUID text ----
// Braces optional, either case; anything else gives CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns 39 (the
// characters with the terminator), or 0 when cch is below 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cch);

// ---- apartments (bookkeeping only) ----
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

// ---- objects ----
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsctx, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, COSERVERINFO* serverInfo, REFIID riid, void** ppv);
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD clsctx, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
// Loaded in-process servers are never unloaded: a no-op.
void CoFreeUnusedLibraries();

// ---- task memory (malloc/realloc/free of the one C library) ----
LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

// ---- BSTR: text preceded by its byte length (uint32_t) and followed by a NUL ----
BSTR SysAllocString(const OLECHAR* text);
// text may be null: the string then holds len NULs.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

// ---- VARIANT ----
void VariantInit(VARIANTARG* value);
// Frees a BSTR, releases an IUnknown and leaves VT_EMPTY.
HRESULT VariantClear(VARIANTARG* value);
HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);

// ---- running object table and monikers ----
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** rot);
// The display name is delimiter + item.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);

// ---- property frames: none are shown (E_NOTIMPL and a debugger-output line) ----
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount, LPUNKNOWN* objects,
                               ULONG pageCount, LPCLSID pages, LCID locale, DWORD reserved, LPVOID reserved2);

// ---- in-process server entry points ----
// A plug-in defines exactly these four, and exports nothing else.
extern "C" {
QMCOM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
QMCOM_EXPORT HRESULT DllCanUnloadNow();
QMCOM_EXPORT HRESULT DllRegisterServer();
QMCOM_EXPORT HRESULT DllUnregisterServer();
}
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, void**);
typedef HRESULT (*LPFNCANUNLOADNOW)();
typedef HRESULT (*LPFNREGISTERSERVER)();

namespace qmcom {

// ---- exceptions never leave a COM method or factory ----
// Runs body (returning HRESULT): std::bad_alloc becomes E_OUTOFMEMORY, any
// other exception E_FAIL.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- GUID text helpers ----
// StringFromGUID2's text.
std::wstring GuidToString(REFGUID guid);
std::string GuidToUtf8(REFGUID guid);

// ---- built-in classes ----
// The layers register their classes here; a provider is asked for them at the
// first class lookup (or after it was added), so static initialisation order
// does not matter.
struct BuiltinMediaType {
  GUID majortype;  // GUID_NULL: any
  GUID subtype;    // GUID_NULL: any
};
// IClassFactory::CreateInstance's contract: an outer with an IID other than
// IID_IUnknown has already been refused.
using BuiltinFactory = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;
struct BuiltinClass {
  CLSID clsid = GUID_NULL;
  std::wstring name;
  BuiltinFactory create;
  DWORD merit = 0;
  CLSID category = GUID_NULL;  // GUID_NULL: none
  std::vector<BuiltinMediaType> inputs;
  std::vector<BuiltinMediaType> outputs;
};
using BuiltinProvider = void (*)(std::vector<BuiltinClass>& classes);
// Registering the same provider again has no effect. A later provider's class
// replaces an earlier one with the same CLSID. A provider only lists its
// classes (it must not look classes up); factories may create anything.
void RegisterBuiltinProvider(BuiltinProvider provider);
// Every built-in class, in the order the providers gave them.
std::vector<BuiltinClass> BuiltinClasses();

// ---- the registry layout of in-process servers ----
// HKEY_CLASSES_ROOT\CLSID\{clsid}: default value name;
// ...\InprocServer32: default value modulePath (absolute), ThreadingModel.
HRESULT RegisterInprocServer(REFCLSID clsid, const wchar_t* name, const std::string& modulePath,
                             const wchar_t* threadingModel = L"Both");
// Deletes HKEY_CLASSES_ROOT\CLSID\{clsid} and what is under it (S_OK when absent).
HRESULT UnregisterInprocServer(REFCLSID clsid);
// HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{clsid}: FriendlyName, CLSID
// (the text), Merit and PinCount (DWORDs).
HRESULT RegisterCategoryInstance(REFCLSID category, REFCLSID clsid, const wchar_t* friendlyName, DWORD merit,
                                 DWORD pinCount);
HRESULT UnregisterCategoryInstance(REFCLSID category, REFCLSID clsid);
// The InprocServer32 path registered for clsid ("" when none).
std::string InprocServerPath(REFCLSID clsid);

// ---- checks ----
// Live objects of this copy of the layer (class objects, monikers, property
// bags, running object table entries); 0 after every test.
long LiveObjectCount();
// Real paths of the in-process servers this copy has loaded.
std::vector<std::string> LoadedServerPaths();

// The calling thread's COM initialisation count: the successful
// CoInitialize, CoInitializeEx and OleInitialize calls (S_OK or S_FALSE) not
// yet balanced by an uninitialisation.
int ThreadInitCount();

// A property bag in memory (for device monikers): Write stores a copy, Read
// of an unknown name gives E_INVALIDARG.
HRESULT CreatePropertyBag(IPropertyBag** bag);

}  // namespace qmcom
