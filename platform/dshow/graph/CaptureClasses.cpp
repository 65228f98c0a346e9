#include "platform/dshow/graph/Builtins.h"

namespace qmdshow::graph {
void CaptureClasses(std::vector<qmcom::BuiltinClass>&) {}
}  // namespace qmdshow::graph
