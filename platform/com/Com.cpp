// The COM layer: first bodies (the calls answer E_NOTIMPL until they land).
#include "platform/com/Com.h"

#include <cstdlib>

// Gives the layer's entry points fixed answers and keeps no state between calls. Object creation,
// registration and text conversion report failure or return an empty result, while initialisation
// reports success and records nothing. Task memory does real work: it goes straight to the C
// library heap, so a block must be resized or freed through the matching calls here. Since nothing
// is remembered, no call depends on an earlier one, apart from that pairing of allocation and
// release.
HRESULT CLSIDFromString(LPCOLESTR, LPCLSID) { return E_NOTIMPL; }
HRESULT IIDFromString(LPCOLESTR, LPIID) { return E_NOTIMPL; }
// Zero is also the answer for a buffer that is too small, so callers must test the result before
// reading the buffer.
int StringFromGUID2(REFGUID, LPOLESTR, int) { return 0; }
HRESULT CoInitialize(LPVOID) { return S_OK; }
HRESULT CoInitializeEx(LPVOID, DWORD) { return S_OK; }
void CoUninitialize() {}
HRESULT OleInitialize(LPVOID) { return S_OK; }
void OleUninitialize() {}
HRESULT CoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, void** ppv) {
  // Nulling the output keeps a caller that tests the pointer, not the HRESULT, from using a stale
  // value.
  if (ppv) *ppv = nullptr;
  return REGDB_E_CLASSNOTREG;
}
HRESULT CoGetClassObject(REFCLSID, DWORD, COSERVERINFO*, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return REGDB_E_CLASSNOTREG;
}
HRESULT CoRegisterClassObject(REFCLSID, LPUNKNOWN, DWORD, DWORD, LPDWORD) { return E_NOTIMPL; }
HRESULT CoRevokeClassObject(DWORD) { return E_NOTIMPL; }
void CoFreeUnusedLibraries() {}
LPVOID CoTaskMemAlloc(SIZE_T size) { return malloc(size); }
// When realloc cannot grow the block it returns null and the old block stays allocated, so the
// caller must keep the old pointer until the result is checked.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) { return realloc(block, size); }
void CoTaskMemFree(LPVOID block) { free(block); }
BSTR SysAllocString(const OLECHAR*) { return nullptr; }
BSTR SysAllocStringLen(const OLECHAR*, UINT) { return nullptr; }
void SysFreeString(BSTR) {}
UINT SysStringLen(BSTR) { return 0; }
// VT_EMPTY is 0, so zeroing the bytes also sets the type.
void VariantInit(VARIANTARG* v) { if (v) memset(v, 0, sizeof *v); }
HRESULT VariantClear(VARIANTARG*) { return E_NOTIMPL; }
HRESULT VariantCopy(VARIANTARG*, const VARIANTARG*) { return E_NOTIMPL; }
HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable**) { return E_NOTIMPL; }
HRESULT CreateItemMoniker(LPCOLESTR, LPCOLESTR, IMoniker**) { return E_NOTIMPL; }
HRESULT OleCreatePropertyFrame(HWND, UINT, UINT, LPCOLESTR, ULONG, LPUNKNOWN*, ULONG, LPCLSID, LCID, DWORD, LPVOID) {
  return E_NOTIMPL;
}

namespace qmcom {
std::wstring GuidToString(REFGUID) { return std::wstring(); }
std::string GuidToUtf8(REFGUID) { return std::string(); }
void RegisterBuiltinProvider(BuiltinProvider) {}
std::vector<BuiltinClass> BuiltinClasses() { return {}; }
HRESULT RegisterInprocServer(REFCLSID, const wchar_t*, const std::string&, const wchar_t*) { return E_NOTIMPL; }
HRESULT UnregisterInprocServer(REFCLSID) { return E_NOTIMPL; }
HRESULT RegisterCategoryInstance(REFCLSID, REFCLSID, const wchar_t*, DWORD, DWORD) { return E_NOTIMPL; }
HRESULT UnregisterCategoryInstance(REFCLSID, REFCLSID) { return E_NOTIMPL; }
std::string InprocServerPath(REFCLSID) { return std::string(); }
long LiveObjectCount() { return 0; }
std::vector<std::string> LoadedServerPaths() { return {}; }
HRESULT CreatePropertyBag(IPropertyBag**) { return E_NOTIMPL; }
}  // namespace qmcom
