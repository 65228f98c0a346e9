// The filter mapper: which classes intelligent connect and Render may create
// for a pin. Candidates are the built-in classes with a merit above
// MERIT_DO_NOT_USE and declared input types, best merit first and, at equal
// merit, in registration order. Registry entries carry no pin types, so none
// of them qualifies.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/Streams.h"

namespace qmdshow::graph {

struct MapperCandidate {
  CLSID clsid;
  std::wstring name;  // the name the filter gets in the graph
  DWORD merit;
  bool hasOutputs;    // declares output types
};

// True when the (major, subtype) pattern takes the type; GUID_NULL is a wildcard.
bool PatternTakes(const qmcom::BuiltinMediaType& pattern, const AM_MEDIA_TYPE& mt);

// The candidates taking one of the types.
std::vector<MapperCandidate> MapperCandidates(const std::vector<CMediaType>& types);

}  // namespace qmdshow::graph
