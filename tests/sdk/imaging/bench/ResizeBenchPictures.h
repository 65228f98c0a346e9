// What the four-channel resize benchmarks share: the picture size, the
// variant entries and random BGRA pixels in a 32-byte aligned block.
#pragma once

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"

#include <cstdint>
#include <random>

namespace resize_bench {

inline constexpr int kWidth = 720;
inline constexpr int kHeight = 576;

inline const ResizeBgraFn kEntries[] = {&ResizeBgraGeneric, &ResizeBgraSse, &ResizeBgraSse2, &ResizeBgraSse3,
                                        &ResizeBgraSsse3};

struct Pixels {
    explicit Pixels(int count) : p(static_cast<uint8_t*>(AlignedMalloc32(count))), n(4 * count)
    {
        std::mt19937 rng(static_cast<unsigned>(count));
        for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
    }
    ~Pixels() { AlignedFree(p); }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    uint8_t* p;
    int n;
};

}  // namespace resize_bench
