// The process-wide inverse DCT instances and the choice between them.

#include "sdk/tstools/Idct.h"

#include <atomic>

// SelectIdct hands out the addresses of these two objects, so callers share them and must not
// delete them.
idct_M64ASM g_idctM64ASM;
idct_M128ASM g_idctM128ASM;

namespace {

bool ProcessorSupports(IdctCpuFeature feature) {
  // Fills the processor data that __builtin_cpu_supports reads; repeating it does no harm.
  __builtin_cpu_init();
  switch (feature) {
    case IdctCpuFeature::kSse2:
      return __builtin_cpu_supports("sse2") != 0;
    case IdctCpuFeature::kSse:
      return __builtin_cpu_supports("sse") != 0;
  }
  return false;
}

std::atomic<IdctCpuSupports> g_cpuSupports{&ProcessorSupports};
std::atomic<idct*> g_selectedIdct{nullptr};

}  // namespace

// Null until a SelectIdct call has succeeded.
idct* GetSelectedIdct() { return g_selectedIdct.load(std::memory_order_acquire); }

bool SelectIdct() {
  const IdctCpuSupports supports = g_cpuSupports.load(std::memory_order_acquire);
  idct* chosen = nullptr;
  if (supports(IdctCpuFeature::kSse2)) {
    chosen = &g_idctM128ASM;
  } else if (supports(IdctCpuFeature::kSse)) {
    chosen = &g_idctM64ASM;
  }
  // With neither feature present, an earlier selection stays in force.
  if (chosen == nullptr) return false;
  g_selectedIdct.store(chosen, std::memory_order_release);
  return true;
}

void SetIdctCpuSupports(IdctCpuSupports query) {
  // Null restores the built-in check. The current choice changes only at the next SelectIdct.
  g_cpuSupports.store(query != nullptr ? query : &ProcessorSupports, std::memory_order_release);
}
