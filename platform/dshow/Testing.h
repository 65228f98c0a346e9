// Test hooks of the DirectShow layers (namespace qmdshow::testing). Each module
// has its own copy of the layers, so these report on the caller's copy.
#pragma once

#include "platform/win/WinTypes.h"

namespace qmdshow::testing {
// Objects of the base classes alive in this copy (filters, pins, allocators,
// samples, clocks, enumerators, class factories): 0 when a test has released
// everything.
LONG ObjectCount();

// Filter graph managers alive in this copy (each is also one of ObjectCount's objects).
LONG GraphManagerCount();
}  // namespace qmdshow::testing

namespace qmdshow {
// Registers the graph layer's built-in classes with COM again (they register
// themselves when the module loads; calling this again has no effect).
void InstallBuiltins();
}  // namespace qmdshow
