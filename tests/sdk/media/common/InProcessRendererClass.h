// A renderer class registered in-process for the length of a test, so that
// the card library's graphs create the real card renderers by CLSID without
// a registry entry.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/dshow/Testing.h"

namespace qmtest {

// Makes a renderer class creatable by CLSID for as long as this object lives: the constructor
// registers it as the class factory, and the destructor revokes it. A creation request then
// reaches CreateInstance, which calls the make function and asks the new object for the wanted
// interface. The reference counts are fixed, so the holder alone decides its lifetime.
class RendererClass final : public IClassFactory {
 public:
  using Make = CUnknown* (*)(LPUNKNOWN, HRESULT*);
  RendererClass(REFCLSID clsid, Make make) : make_(make) {
    EXPECT_EQ(CoRegisterClassObject(clsid, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
  }
  ~RendererClass() { CoRevokeClassObject(cookie_); }
  RendererClass(const RendererClass&) = delete;
  RendererClass& operator=(const RendererClass&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* object = make_(nullptr, &hr);
    if (!object) return E_OUTOFMEMORY;
    // Holds the object during the query. The release below then destroys it if the query or the
    // construction failed, and otherwise leaves just the caller's reference.
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Make make_;
  DWORD cookie_ = 0;
};

}  // namespace qmtest
