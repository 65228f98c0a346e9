// The process heap's thresholds while a card is open. Every open and close of
// a card allocates and frees blocks of megabytes (frame buffers, transport
// stream rings) on the opening thread and on the engine's threads. With
// glibc's default, the first such block freed raises the heap's mmap
// threshold to its size (and the trim threshold to twice that), so that
// later blocks of that size come from the heap of whichever thread asked for
// them and stay there when freed: each thread heap keeps up to the trim
// threshold, and their number grows with the threads that ran. The first
// OpenCard of the process therefore fixes both thresholds at glibc's initial
// values (128 KiB), which also stops their raising: blocks above that size
// come from the system and go back to it when freed. A host that chose its
// own thresholds in the environment (MALLOC_MMAP_THRESHOLD_,
// MALLOC_TRIM_THRESHOLD_, or either in GLIBC_TUNABLES) keeps them.
#pragma once

#include <cstddef>

namespace qm::api {

inline constexpr size_t kHeapMmapThreshold = 128 * 1024;
inline constexpr size_t kHeapTrimThreshold = 128 * 1024;

// Once per process (later calls do nothing); true when the thresholds were
// set, false when the host's environment chose them or glibc refused.
bool FixHeapThresholds();

}  // namespace qm::api
