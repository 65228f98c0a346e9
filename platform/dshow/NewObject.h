// Making the layer's objects for their class factories.
#pragma once

#include <utility>

#include "platform/com/Com.h"

namespace qmdshow {

// Hands a newly made object out through riid. A failed construction (hr) or
// query deletes it again.
template <class T>
HRESULT QueryNewObject(T* object, HRESULT hr, REFIID riid, void** ppv) {
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

// Makes a T from (args..., outer, &hr) and hands it out through riid. An
// aggregated object is only handed out as its inner IUnknown; an exception
// from the construction becomes its code.
template <class T, class... Args>
HRESULT CreateNewObject(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return qmcom::Guarded([&] {
    HRESULT hr = S_OK;
    T* object = new T(std::forward<Args>(args)..., outer, &hr);
    return QueryNewObject(object, hr, riid, ppv);
  });
}

}  // namespace qmdshow
