// Zero and copy routines of the SSE variant: 8-byte (and 16-byte) stores,
// non-temporal 8-byte stores for large blocks.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/core/variants/common/VariantCheck.h"

#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

namespace {

// Clears and copies memory with a strategy picked by block size: plain stores for small blocks,
// non-temporal ones for large blocks. Both entries first align the destination, then run the bulk
// loop, then finish with ever smaller moves. The streaming helpers neither fence nor reset the MMX
// state, so the entry that uses them must do both before it returns.
inline void Store8(unsigned char* d, uint64_t v) { std::memcpy(d, &v, 8); }

inline void StreamCopy8(unsigned char* d, const unsigned char* s)
{
    // Going through memcpy allows an unaligned source; only the destination has to be aligned.
    __m64 v;
    std::memcpy(&v, s, 8);
    _mm_stream_pi(reinterpret_cast<__m64*>(d), v);
}

inline void Copy8(unsigned char* d, const unsigned char* s)
{
    uint64_t v;
    std::memcpy(&v, s, 8);
    std::memcpy(d, &v, 8);
}

void CopyTail(unsigned char* d, const unsigned char* s, size_t left)
{
    // Fewer than 16 bytes remain after this loop, so each smaller size is needed at most once: 15
    // is 8 + 4 + 2 + 1.
    while (left >= 16) { std::memcpy(d, s, 8); std::memcpy(d + 8, s + 8, 8); d += 16; s += 16; left -= 16; }
    if (left >= 8) { Copy8(d, s); d += 8; s += 8; left -= 8; }
    if (left >= 4) { std::memcpy(d, s, 4); d += 4; s += 4; left -= 4; }
    if (left >= 2) { std::memcpy(d, s, 2); d += 2; s += 2; left -= 2; }
    if (left >= 1) { *d = *s; }
}

// Non-temporal 8-byte copy of `bytes` (destination 8-byte aligned), tails cached.
void StreamCopy(unsigned char*& d, const unsigned char*& s, size_t& left, size_t bytes)
{
    // The caller must keep bytes at or below left. The pointers and left are references, so the
    // caller carries on right after the copied part; up to 7 odd bytes stay counted in left.
    size_t done = 0;
    for (; done + 64 <= bytes; done += 64) {
        for (int i = 0; i < 8; ++i) {
            StreamCopy8(d + done + 8 * i, s + done + 8 * i);
        }
    }
    for (; done + 8 <= bytes; done += 8) {
        StreamCopy8(d + done, s + done);
    }
    d += done;
    s += done;
    left -= done;
}

}  // namespace

int ZeroBytesSse(void* destination, int n)
{
    if (destination == nullptr) {
        return kImgNullPointer;
    }
    if (n <= 0) {
        return kImgBadSize;
    }
    auto* d = static_cast<unsigned char*>(destination);
    size_t left = static_cast<size_t>(n);
    if (left < 8) {
        std::memset(d, 0, left);
        return kImgOk;
    }
    // Decided on the full size of 20480 bytes or more, before the alignment step shrinks left.
    const bool stream = left >= 0x5000;
    const uintptr_t mis = reinterpret_cast<uintptr_t>(d) & 7u;
    if (mis != 0) {
        // One unaligned store covers the whole head, which is why sizes below 8 were handled
        // earlier. For an address ending in 3 it clears 8 bytes but advances 5, and the other 3
        // are cleared again.
        Store8(d, 0);
        d += 8 - mis;
        left -= 8 - mis;
    }
    if (stream) {
        const __m64 zero = _mm_setzero_si64();
        while (left >= 64) {
            for (int i = 0; i < 8; ++i) {
                _mm_stream_pi(reinterpret_cast<__m64*>(d + 8 * i), zero);
            }
            d += 64;
            left -= 64;
        }
        // Non-temporal stores are weakly ordered; the fence makes them visible before any later
        // store. The reset after it frees the registers MMX shares with x87, which later
        // floating-point code may need.
        _mm_sfence();
        _mm_empty();
    } else {
        while (left >= 64) {
            for (int i = 0; i < 8; ++i) {
                Store8(d + 8 * i, 0);
            }
            d += 64;
            left -= 64;
        }
    }
    if (left >= 32) { for (int i = 0; i < 4; ++i) Store8(d + 8 * i, 0); d += 32; left -= 32; }
    if (left >= 16) { Store8(d, 0); Store8(d + 8, 0); d += 16; left -= 16; }
    if (left >= 8) { Store8(d, 0); d += 8; left -= 8; }
    if (left >= 4) { std::memset(d, 0, 4); d += 4; left -= 4; }
    while (left > 0) { *d++ = 0; --left; }
    return kImgOk;
}

int Copy32Sse(const void* source, void* destination, int n)
{
    if (source == nullptr || destination == nullptr) {
        return kImgNullPointer;
    }
    if (n <= 0) {
        return kImgBadSize;
    }
    const auto* s = static_cast<const unsigned char*>(source);
    auto* d = static_cast<unsigned char*>(destination);
    size_t left = 4 * static_cast<size_t>(n);
    // Counts are elements: below 4096 means under 16384 bytes, and streaming starts at 2048
    // elements, or 8192 bytes.
    if (n < 4096) {
        const bool stream = n >= 2048;
        const uintptr_t mis = reinterpret_cast<uintptr_t>(d) & 15u;
        // _mm_store_ps faults on an address that is not 16-byte aligned. Blocks under 16 bytes
        // skip this step, but they never reach the 64-byte loop either.
        if (left >= 16 && mis != 0) {
            _mm_storeu_ps(reinterpret_cast<float*>(d), _mm_loadu_ps(reinterpret_cast<const float*>(s)));
            d += 16 - mis;
            s += 16 - mis;
            left -= 16 - mis;
        }
        if (stream) {
            StreamCopy(d, s, left, left & ~static_cast<size_t>(63));
            _mm_sfence();
            _mm_empty();
        } else {
            while (left >= 64) {
                for (int i = 0; i < 4; ++i) {
                    _mm_store_ps(reinterpret_cast<float*>(d + 16 * i),
                                 _mm_loadu_ps(reinterpret_cast<const float*>(s + 16 * i)));
                }
                d += 64;
                s += 64;
                left -= 64;
            }
        }
        CopyTail(d, s, left);
        return kImgOk;
    }
    // No check on left is needed: at least 16384 bytes are present and at most 7 are used here.
    while ((reinterpret_cast<uintptr_t>(d) & 7u) != 0) {
        *d++ = *s++;
        --left;
    }
    if (left > 0x4FFF) {
        // Up to the source's next 4096-byte boundary, in whole 8-byte moves.
        size_t head = (4096 - (reinterpret_cast<uintptr_t>(s) & 4095u)) & 4095u & ~static_cast<size_t>(7);
        // With a source offset of 0xF03 in its page, 253 bytes remain to the boundary and 248 are
        // copied. Whole 8-byte moves keep the destination aligned, so the source may stop up to 7
        // bytes short.
        StreamCopy(d, s, left, head);
        while (left >= 4096) {
            // The whole 4096-byte block is requested ahead of its copy, with the hint meant to
            // limit cache pollution.
            for (size_t off = 0; off < 4096; off += 32) {
                _mm_prefetch(reinterpret_cast<const char*>(s + off), _MM_HINT_NTA);
            }
            StreamCopy(d, s, left, 4096);
        }
    }
    // Blocks that skipped the prefetch path are copied almost entirely here; otherwise this takes
    // the last part under 4096 bytes.
    StreamCopy(d, s, left, left & ~static_cast<size_t>(7));
    _mm_sfence();
    _mm_empty();
    CopyTail(d, s, left);
    return kImgOk;
}
