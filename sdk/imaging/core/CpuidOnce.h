#pragma once
// A value worked out from the processor identification once per installed
// identification source. The instruction is slow (it traps under a
// hypervisor, some microseconds a call), so every later call takes the value
// kept for the source.

#include <atomic>
#include <cstdint>

#include "sdk/imaging/core/ImagingCore.h"

// `entry` holds the source's generation plus one in its high half (0: nothing
// worked out yet) and the value in its low half.
template <typename Derive>
uint32_t OncePerCpuidSource(std::atomic<uint64_t>& entry, Derive derive)
{
    const uint32_t generation = GetCpuidSourceGeneration();
    uint64_t e = entry.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(e >> 32) != generation + 1) {
        e = (static_cast<uint64_t>(generation + 1) << 32) | static_cast<uint32_t>(derive());
        entry.store(e, std::memory_order_release);
    }
    return static_cast<uint32_t>(e);
}
