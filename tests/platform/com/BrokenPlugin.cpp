// qmcombrokenplugin: an in-process server with an import nothing provides,
// so that loading it fails.
#include "platform/com/Com.h"

extern "C" int qm_com_test_missing_import();

HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return qm_com_test_missing_import() ? E_FAIL : CLASS_E_CLASSNOTAVAILABLE;
}
HRESULT DllCanUnloadNow() { return S_OK; }
HRESULT DllRegisterServer() { return E_FAIL; }
HRESULT DllUnregisterServer() { return E_FAIL; }
