// The in-process server of a plug-in: class factories over the plug-in's
// factory templates, DllGetClassObject and DllCanUnloadNow, registration of
// the templates and the module entry point. The plug-in links these objects
// directly (qm_dshow_plugin), so that its two entry points here are exported.
#include <atomic>

#include "platform/dshow/Streams.h"
#include "platform/win/Library.h"

HINSTANCE g_hInst = nullptr;

namespace {
// Counts LockServer(TRUE) calls not yet matched by LockServer(FALSE); while it is above 0,
// DllCanUnloadNow answers S_FALSE.
std::atomic<LONG> g_cServerLocks{0};
}  // namespace

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate) : CBaseObject(L"Class factory"), m_pTemplate(pTemplate) {}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return ++m_cRef; }

ULONG CClassFactory::Release() {
  ULONG count = --m_cRef;
  if (count == 0) delete this;
  return count;
}

HRESULT CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  // COM lets an outer object ask only for IUnknown at creation: it needs the inner object's own
  // unknown, which does not delegate back to it.
  if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return qmcom::Guarded([&] {
    HRESULT hr = S_OK;
    CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (!object) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      // No reference has been taken yet, so the object is deleted directly.
      delete object;
      return hr;
    }
    // A failed query deletes the new object.
    object->NonDelegatingAddRef();
    // The non-delegating methods reach the object itself even when pUnkOuter is set.
    hr = object->NonDelegatingQueryInterface(riid, pv);
    object->NonDelegatingRelease();
    return hr;
  });
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
  if (fLock) ++g_cServerLocks;
  else --g_cServerLocks;
  return S_OK;
}

BOOL CClassFactory::IsLocked() { return g_cServerLocks.load() > 0; }

// Makes a new factory on each successful call, for the first template with the class id. The
// interface is checked before the factory is made, so a refused riid leaves nothing to delete.
// CLASS_E_CLASSNOTAVAILABLE means that no template has the id.
HRESULT DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* pT = &g_Templates[i];
    if (!pT->IsClassID(rClsID)) continue;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    return qmcom::Guarded([&] {
      auto* factory = new CClassFactory(pT);
      return GetInterface(static_cast<IClassFactory*>(factory), pv);
    });
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// A class factory is a CBaseObject too, so the module stays loaded while a client holds nothing
// but a factory.
HRESULT DllCanUnloadNow() { return CBaseObject::ObjectsActive() == 0 && !CClassFactory::IsLocked() ? S_OK : S_FALSE; }

BOOL DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv) {
  (void)pv;
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      // Set before the init routines run, so that they can use it.
      g_hInst = hInstance;
      // The routine is optional. TRUE tells it that the module is being loaded, and FALSE below
      // that it is being unloaded.
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      break;
    default:
      break;
  }
  return TRUE;
}

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  return qmcom::Guarded([&] {
    // This object file lies in the plug-in, so this finds the plug-in's own file.
    std::string path = qmwin::ModulePathOfAddress(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return E_FAIL;
    HRESULT result = S_OK;
    // Keeps the first failure and lets the loop go on, so one template that fails does not keep
    // the others from being handled.
    auto keep = [&result](HRESULT hr) {
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    for (int i = 0; i < g_cTemplates; ++i) {
      const CFactoryTemplate& t = g_Templates[i];
      const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
      if (bRegister) {
        keep(qmcom::RegisterInprocServer(*t.m_ClsID, t.m_Name, path, L"Both"));
        // A template without setup data gets just its server entry.
        if (setup)
          keep(qmcom::RegisterCategoryInstance(CLSID_LegacyAmFilterCategory, *t.m_ClsID, setup->strName,
                                               setup->dwMerit, setup->nPins));
      } else {
        // The reverse of the order used to register: the category entry goes first, then the
        // server entry for the same class.
        if (setup) keep(qmcom::UnregisterCategoryInstance(CLSID_LegacyAmFilterCategory, *t.m_ClsID));
        keep(qmcom::UnregisterInprocServer(*t.m_ClsID));
      }
    }
    return result;
  });
}
