// The filter mapper over the built-in classes.
#include "platform/dshow/graph/Mapper.h"

#include <algorithm>

namespace qmdshow::graph {

// Both halves must agree: a pattern of MEDIATYPE_Video with a GUID_NULL subtype takes YUY2 and
// RGB24 video alike, but no audio.
bool PatternTakes(const qmcom::BuiltinMediaType& pattern, const AM_MEDIA_TYPE& mt) {
  return (pattern.majortype == GUID_NULL || pattern.majortype == mt.majortype) &&
         (pattern.subtype == GUID_NULL || pattern.subtype == mt.subtype);
}

std::vector<MapperCandidate> MapperCandidates(const std::vector<CMediaType>& types) {
  std::vector<MapperCandidate> candidates;
  for (const qmcom::BuiltinClass& c : qmcom::BuiltinClasses()) {
    if (c.merit <= MERIT_DO_NOT_USE || c.inputs.empty()) continue;
    // One match between a pattern and a type is enough, so a class is listed once however many
    // match. An empty types list yields no candidates.
    bool takes = std::any_of(c.inputs.begin(), c.inputs.end(), [&](const qmcom::BuiltinMediaType& pattern) {
      return std::any_of(types.begin(), types.end(), [&](const CMediaType& mt) { return PatternTakes(pattern, mt); });
    });
    if (takes) candidates.push_back(MapperCandidate{c.clsid, c.name, c.merit, !c.outputs.empty()});
  }
  // A plain sort could reorder classes of equal merit.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const MapperCandidate& a, const MapperCandidate& b) { return a.merit > b.merit; });
  return candidates;
}

}  // namespace qmdshow::graph
