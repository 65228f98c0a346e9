// Helpers shared by the capture side of the graph layer.
#pragma once

#include "platform/dshow/Streams.h"

namespace qmdshow::graph {

// Hands a newly made object out through riid. A failed construction (hr) or
// query deletes it again. For the factories of the built-in classes.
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

}  // namespace qmdshow::graph
