// Registers the graph layer's classes when the module loads; the anchor makes
// every link that takes the layer carry this object.
#include "platform/dshow/graph/Builtins.h"

#include "platform/dshow/Testing.h"

extern "C" {
int qm_dshow_graph_anchor = 0;
}

namespace qmdshow {

void InstallBuiltins() {
  qmcom::RegisterBuiltinProvider(&graph::ManagerClasses);
  qmcom::RegisterBuiltinProvider(&graph::CaptureClasses);
}

namespace {
const bool g_installed = (InstallBuiltins(), true);
}  // namespace

}  // namespace qmdshow
