// The classes this layer registers with COM, in two providers: the graph
// manager's side (manager, system clock, filter mapper) and the capture side
// (capture graph builder, system device enumerator, synthetic capture devices,
// DMO wrapper).
#pragma once

#include "platform/com/Com.h"

namespace qmdshow::graph {
void ManagerClasses(std::vector<qmcom::BuiltinClass>& classes);
void CaptureClasses(std::vector<qmcom::BuiltinClass>& classes);
}  // namespace qmdshow::graph
