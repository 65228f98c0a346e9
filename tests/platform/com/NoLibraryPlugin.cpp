// qmcomnolibplugin: an in-process server needing a library (qmcomgone) that
// is not found beside it.
#include "platform/com/Com.h"

extern "C" int qm_com_gone_function();

HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return qm_com_gone_function() ? E_FAIL : CLASS_E_CLASSNOTAVAILABLE;
}
HRESULT DllCanUnloadNow() { return S_OK; }
HRESULT DllRegisterServer() { return E_FAIL; }
HRESULT DllUnregisterServer() { return E_FAIL; }
