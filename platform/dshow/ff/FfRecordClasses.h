// The record path's class provider.
#pragma once

#include <vector>

#include "platform/com/Com.h"

namespace qmdshow::ff {

void RecordClasses(std::vector<qmcom::BuiltinClass>& classes);

}  // namespace qmdshow::ff
