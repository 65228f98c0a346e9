// Reading topology from filters and pins for the graph manager: a releasing
// interface pointer and small queries over IBaseFilter and IPin.
#pragma once

#include <utility>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/Streams.h"

namespace qmdshow::graph {

using qmcom::ComPtr;

// Queries an interface; an empty pointer when the object lacks it.
template <class T>
ComPtr<T> QueryAs(IUnknown* object, REFIID iid) {
  ComPtr<T> p;
  if (object && FAILED(object->QueryInterface(iid, p.outVoid()))) p.Reset();
  return p;
}

// The object's identity (its IUnknown), not AddRef'd; null for a null object.
IUnknown* IdentityOf(IUnknown* object);
// The filter's pins in enumeration order.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
// PINDIR_INPUT when the direction cannot be read.
PIN_DIRECTION DirectionOf(IPin* pin);
bool IsConnected(IPin* pin);
ComPtr<IPin> PeerOf(IPin* pin);
ComPtr<IBaseFilter> OwnerOf(IPin* pin);
// The unconnected pins of a direction, in enumeration order.
std::vector<ComPtr<IPin>> FreePins(IBaseFilter* filter, PIN_DIRECTION dir);
// The types the pin offers, in enumeration order.
std::vector<CMediaType> TypesOf(IPin* pin);
// Disconnects both sides of a pin's connection (the peer first).
void DisconnectBoth(IPin* pin);

}  // namespace qmdshow::graph
