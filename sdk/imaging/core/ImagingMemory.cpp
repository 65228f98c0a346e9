// Aligned blocks of the image-processing family and the cache-size lookup of
// the streaming kernels.

#include "sdk/imaging/core/ImagingMemory.h"

#include "sdk/imaging/core/CpuidOnce.h"
#include "sdk/imaging/core/ImagingCore.h"

#include <xmmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

const ImagingAllocator kProcessHeap = {&std::malloc, &std::calloc, &std::realloc, &std::free};
// Holds only the address of a table, so a replacement table must stay alive as long as it is
// installed.
std::atomic<const ImagingAllocator*> g_allocator{&kProcessHeap};

// The raw address is kept in the 8 bytes just before the block.
void* AlignedBlock(int n, size_t elementSize)
{
    // Must come before the cast to size_t, where a negative n would become a huge size.
    if (n <= 0) {
        return nullptr;
    }
    // Widened before multiplying, so a large n with 4-byte elements does not overflow int.
    const size_t payload = static_cast<size_t>(n) * elementSize;
    void* raw = GetImagingAllocator().allocate(payload + kAlignedBlockOverhead);
    if (raw == nullptr) {
        return nullptr;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    // Rounding down after adding 39 leaves 8 to 39 bytes before the block: enough for the address
    // slot, and within the 40 extra bytes. A raw address of 0x1008 gives block 0x1020, with the
    // slot at 0x1018.
    const uintptr_t block = (address + kAlignedBlockOverhead - 1) & ~static_cast<uintptr_t>(31);
    std::memcpy(reinterpret_cast<void*>(block - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(block);
}

void* Prefetched(void* block)
{
    if (block != nullptr) {
        // A prefetch is only a hint and does not fault, even when a short block ends before byte
        // 128.
        _mm_prefetch(static_cast<const char*>(block) + 128, _MM_HINT_T0);
    }
    return block;
}

// (leaf-2 descriptor, size code) of second- and third-level caches, largest first.
constexpr int kCacheDescriptors[] = {
    0x4D, 0x16, 0x4C, 0x34, 0x4B, 0x15, 0x47, 0x15, 0x4A, 0x33, 0x49, 0x14, 0x29, 0x14,
    0x46, 0x14, 0x25, 0x13, 0x7D, 0x13, 0x85, 0x13, 0x45, 0x13, 0x23, 0x12, 0x87, 0x12,
    0x7C, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12, 0x22, 0x11, 0x7B, 0x11, 0x86, 0x11,
    0x3E, 0x11, 0x7F, 0x11, 0x83, 0x11, 0x43, 0x11, 0x00, 0x00};

}  // namespace

const ImagingAllocator& GetImagingAllocator()
{
    return *g_allocator.load(std::memory_order_acquire);
}

void SetImagingAllocatorForTesting(const ImagingAllocator* allocator)
{
    // The release store pairs with the acquire load in GetImagingAllocator, so a thread that sees
    // the new pointer also sees the table's contents.
    g_allocator.store(allocator != nullptr ? allocator : &kProcessHeap, std::memory_order_release);
}

void* AlignedMalloc8(int n) { return AlignedBlock(n, 1); }
void* AlignedMalloc16(int n) { return AlignedBlock(n, 2); }
void* AlignedMalloc32(int n) { return AlignedBlock(n, 4); }
void* AlignedMalloc8Sse3(int n) { return Prefetched(AlignedBlock(n, 1)); }
void* AlignedMalloc16Sse3(int n) { return Prefetched(AlignedBlock(n, 2)); }
void* AlignedMalloc32Sse3(int n) { return Prefetched(AlignedBlock(n, 4)); }

void AlignedFree(void* block)
{
    if (block == nullptr) {
        return;
    }
    void* raw = nullptr;
    // Reads back what AlignedBlock stored; a pointer from plain malloc has no such slot and must
    // not come here.
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
    GetImagingAllocator().release(raw);
}

namespace {
// The size code found, plus one (0: no size).
std::atomic<uint64_t> g_cacheSizeEntry{0};
}  // namespace

long long DetectStreamingCacheSize()
{
    // The lookup's -1 is stored as 0, and subtracting 1 restores it. As the table runs from
    // largest to smallest, the largest reported cache wins.
    const int code = static_cast<int>(OncePerCpuidSource(g_cacheSizeEntry, [] {
                         return static_cast<uint32_t>(GetCpuCacheSize(kCacheDescriptors) + 1);
                     })) - 1;
    if (code < 0) {
        return -1;
    }
    // The high nibble is a multiplier, the low one a shift: 0x34 gives 3 << 22, or 12 MiB.
    return static_cast<long long>(code >> 4) << ((code & 15) + 18);
}
