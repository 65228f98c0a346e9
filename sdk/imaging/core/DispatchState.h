#pragma once
// The process-wide code-variant index (0 to 4), shared by the detection and
// the dispatched entry points. Stored and loaded whole; every store after the
// first writes the value it already holds.

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> g_imagingVariant;
