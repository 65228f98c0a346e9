// Zero and copy routines of the generic variant: 32-bit stores only.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/core/variants/common/VariantCheck.h"

#include <cstring>



// Clears or copies a block in three stages: single bytes until the destination sits on a 4-byte
// boundary, then 32-byte rounds of eight word stores, then single bytes for what remains. Null
// pointers are rejected before sizes, and a count of zero or less is an error, not an empty
// success.
int ZeroBytes(void* destination, int n)
{
    if (destination == nullptr) {
        return kImgNullPointer;
    }
    if (n <= 0) {
        return kImgBadSize;
    }
    auto* d = static_cast<unsigned char*>(destination);
    size_t left = static_cast<size_t>(n);
    // With an address ending in 2 and n = 40, this clears 2 bytes, the next loop 32 and the last
    // one 6.
    while (left > 0 && (reinterpret_cast<uintptr_t>(d) & 3u) != 0) {
        *d++ = 0;
        --left;
    }
    const uint32_t zero = 0;
    while (left >= 32) {
        for (int i = 0; i < 8; ++i) {
            std::memcpy(d + 4 * i, &zero, 4);
        }
        d += 32;
        left -= 32;
    }
    while (left > 0) {
        *d++ = 0;
        --left;
    }
    return kImgOk;
}

int Copy32(const void* source, void* destination, int n)
{
    if (source == nullptr || destination == nullptr) {
        return kImgNullPointer;
    }
    if (n <= 0) {
        return kImgBadSize;
    }
    const auto* s = static_cast<const unsigned char*>(source);
    auto* d = static_cast<unsigned char*>(destination);
    // n counts 32-bit elements, so it is widened before the multiplication to keep 4 * n from
    // overflowing int.
    size_t left = 4 * static_cast<size_t>(n);
    while (left > 0 && (reinterpret_cast<uintptr_t>(d) & 3u) != 0) {
        *d++ = *s++;
        --left;
    }
    while (left >= 32) {
        for (int i = 0; i < 8; ++i) {
            uint32_t w;
            // Only the destination was aligned; memcpy lets the source sit at any address.
            std::memcpy(&w, s + 4 * i, 4);
            std::memcpy(d + 4 * i, &w, 4);
        }
        s += 32;
        d += 32;
        left -= 32;
    }
    while (left > 0) {
        *d++ = *s++;
        --left;
    }
    return kImgOk;
}
