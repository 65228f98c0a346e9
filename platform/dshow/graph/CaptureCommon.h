// Helpers shared by the capture side of the graph layer.
#pragma once

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Streams.h"

namespace qmdshow::graph {

using qmdshow::QueryNewObject;

}  // namespace qmdshow::graph
