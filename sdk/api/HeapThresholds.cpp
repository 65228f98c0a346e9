/*
 * Sets two glibc malloc thresholds through mallopt, once per process, unless the environment
 * already names either of them.
 */
#include "sdk/api/HeapThresholds.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qm::api {
namespace {

// A variable that is set counts even when its value is empty.
bool HostChoseThresholds() {
  for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_"})
    if (std::getenv(name) != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr &&
         (std::strstr(tunables, "glibc.malloc.mmap_threshold") || std::strstr(tunables, "glibc.malloc.trim_threshold"));
}

}  // namespace

bool FixHeapThresholds() {
  static std::once_flag once;
  static bool fixed = false;
  std::call_once(once, [] {
    if (HostChoseThresholds()) return;
    // When the first mallopt call is refused, the second is not made.
    fixed = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThreshold)) == 1 &&
            mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold)) == 1;
  });
  return fixed;
}

}  // namespace qm::api
