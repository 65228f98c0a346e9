// The capture graph builder (ICaptureGraphBuilder2): SetFiltergraph,
// GetFiltergraph and FindInterface.
//
// FindInterface(category, type, filter, iid) asks, in this order: (1) the
// output pins of the filter whose category (IKsPropertySet, AMPROPSETID_Pin /
// AMPROPERTY_PIN_CATEGORY) is *category and which offer major type *type;
// (2) the filter itself; (3) depth first, each filter upstream of it (the
// owners of its input pins' peers), searched the same way. A null category
// takes every output pin, a null type every type. The first hit is returned,
// else E_NOINTERFACE.
#pragma once

#include "platform/dshow/Streams.h"

namespace qmdshow::graph {

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace qmdshow::graph
