#include "platform/dshow/graph/Builtins.h"

namespace qmdshow::graph {
void ManagerClasses(std::vector<qmcom::BuiltinClass>&) {}
}  // namespace qmdshow::graph
