// The heap of the JTAG component (through the table of SetJtagAllocator).
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

// Null for a size of 0 or less, or when the heap fails.
BYTE* JtagAllocate(int64_t bytes);
// Null does nothing.
void JtagRelease(BYTE* block);
