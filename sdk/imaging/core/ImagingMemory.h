#pragma once
// Memory routines of the image-processing family: 32-byte aligned blocks
// through a fixed allocator table, and the zero and copy routines of each code
// variant. Results are the family's status codes (ImagingCore.h).

#include <cstddef>
#include <cstdint>

// The heap functions the aligned blocks come from.
struct ImagingAllocator {
    void* (*allocate)(size_t bytes);
    void* (*zeroAllocate)(size_t count, size_t bytes);
    void* (*reallocate)(void* block, size_t bytes);
    void (*release)(void* block);
};
// The table in use (the process heap unless a test replaced it).
const ImagingAllocator& GetImagingAllocator();
// Tests only: route the aligned blocks through another table (null restores
// the process heap). Blocks must be freed through the table they came from.
void SetImagingAllocatorForTesting(const ImagingAllocator* allocator);

// Bytes asked of the allocator beyond the payload: room for the 8-byte raw
// address slot and for aligning the block to 32 bytes.
constexpr size_t kAlignedBlockOverhead = 40;

// Aligned blocks of n bytes, n 16-bit or n 32-bit elements; null when n <= 0
// or the allocator fails. The Sse3 forms also prefetch 128 bytes ahead.
void* AlignedMalloc8(int n);
void* AlignedMalloc16(int n);
void* AlignedMalloc32(int n);
void* AlignedMalloc8Sse3(int n);
void* AlignedMalloc16Sse3(int n);
void* AlignedMalloc32Sse3(int n);
// Frees a block of any of the allocation routines; null does nothing.
void AlignedFree(void* block);

// n bytes set to 0: -8 for a null destination, -6 for n <= 0, else 0.
int ZeroBytes(void* destination, int n);
int ZeroBytesSse(void* destination, int n);
int ZeroBytesSse2(void* destination, int n);
int ZeroBytesSse3(void* destination, int n);
int ZeroBytesSsse3(void* destination, int n);

// 4n bytes copied (no overlap): -8 for a null pointer, -6 for n <= 0, else 0.
int Copy32(const void* source, void* destination, int n);
int Copy32Sse(const void* source, void* destination, int n);
int Copy32Sse2(const void* source, void* destination, int n);
int Copy32Sse3(const void* source, void* destination, int n);
int Copy32Ssse3(const void* source, void* destination, int n);

// The second- or third-level cache size that the zero and copy kernels of
// variants 2 to 4 use to choose streaming stores; -1 when unknown (any
// processor that is not Intel's, or no descriptor matches).
long long DetectStreamingCacheSize();
