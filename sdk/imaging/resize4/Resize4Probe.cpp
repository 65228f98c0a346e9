// The test probe of the four-channel resize: one process-wide pointer, read
// once per call and once per row pass.

#include "sdk/imaging/resize4/Resize4.h"

#include <atomic>

namespace {
std::atomic<const Resize4Probe*> g_probe{nullptr};
}

void SetResize4ProbeForTesting(const Resize4Probe* probe)
{
    g_probe.store(probe, std::memory_order_release);
}

const Resize4Probe* GetResize4Probe()
{
    return g_probe.load(std::memory_order_acquire);
}
