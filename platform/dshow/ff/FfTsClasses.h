// The COM provider of the transport-stream classes.
#pragma once

#include <vector>

#include "platform/com/Com.h"

namespace qmdshow::ff {
void TsClasses(std::vector<qmcom::BuiltinClass>& classes);
}  // namespace qmdshow::ff
