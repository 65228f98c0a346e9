// Zero and copy kernels of the SSE2, SSE3 and SSSE3 variants. Each variant's
// translation unit includes this file once, so every variant has its own copy
// built with its own instruction set (internal linkage, no sharing).

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"

#include <emmintrin.h>
#if defined(__SSE3__)
#include <pmmintrin.h>
#endif

#include <cstring>

namespace {

inline __m128i LoadUnaligned(const unsigned char* s)
{
#if defined(__SSE3__)
    return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(s));
#else
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
#endif
}

void ZeroKernel(unsigned char* d, size_t left)
{
    if (left < 16) {
        if (left >= 8) { std::memset(d, 0, 8); d += 8; left -= 8; }
        if (left >= 4) { std::memset(d, 0, 4); d += 4; left -= 4; }
        while (left > 0) { *d++ = 0; --left; }
        return;
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(d);
    if (a & 1u) { *d = 0; d += 1; left -= 1; }
    if (reinterpret_cast<uintptr_t>(d) & 2u) { std::memset(d, 0, 2); d += 2; left -= 2; }
    if (reinterpret_cast<uintptr_t>(d) & 4u) { std::memset(d, 0, 4); d += 4; left -= 4; }
    if (reinterpret_cast<uintptr_t>(d) & 8u) { std::memset(d, 0, 8); d += 8; left -= 8; }
    const __m128i z = _mm_setzero_si128();
    bool stream = false;
    if (left > 0x80000) {
        const long long cache = DetectStreamingCacheSize();
        stream = cache > 0 && static_cast<unsigned long long>(cache) <= left;
    }
    if (stream) {
        while (left >= 64) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), z);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), z);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), z);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), z);
            d += 64;
            left -= 64;
        }
        _mm_sfence();
    } else {
        while (left >= 64) {
            _mm_store_si128(reinterpret_cast<__m128i*>(d), z);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), z);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), z);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), z);
            d += 64;
            left -= 64;
        }
    }
    while (left >= 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d), z);
        d += 16;
        left -= 16;
    }
    if (left >= 8) { std::memset(d, 0, 8); d += 8; left -= 8; }
    if (left >= 4) { std::memset(d, 0, 4); d += 4; left -= 4; }
    while (left > 0) { *d++ = 0; --left; }
}

// kCacheCheckFrom: byte count from which the cache size decides streaming.
// kDirectionRule: 0 always forward; 1 the SSE3 rule; 2 the SSSE3 rule.
template <size_t kCacheCheckFrom, int kDirectionRule>
void CopyKernel(unsigned char* d, const unsigned char* s, size_t left)
{
    if (left >= 64) {
        const uintptr_t mis = reinterpret_cast<uintptr_t>(d) & 15u;
        if (mis != 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), LoadUnaligned(s));
            d += 16 - mis;
            s += 16 - mis;
            left -= 16 - mis;
        }
        bool stream = false;
        if (left > kCacheCheckFrom) {
            const long long cache = DetectStreamingCacheSize();
            stream = cache > 0 && left >= static_cast<unsigned long long>(cache) / 2;
        }
        const bool sourceAligned = (reinterpret_cast<uintptr_t>(s) & 15u) == 0;
        const size_t blocks = left / 64;
        bool backward = false;
        if (kDirectionRule != 0) {
            const long s12 = static_cast<long>(reinterpret_cast<uintptr_t>(s) & 0xFFFu);
            const long d12 = static_cast<long>(reinterpret_cast<uintptr_t>(d) & 0xFFFu);
            const long diff = s12 - d12;
            backward = s12 == d12 || diff > 160 || (diff >= -3936 && diff <= 0);
            if (kDirectionRule == 1 && sourceAligned && left < 512) {
                backward = true;
            }
        }
        auto block = [&](size_t i) {
            const unsigned char* bs = s + 64 * i;
            unsigned char* bd = d + 64 * i;
            __m128i v0, v1, v2, v3;
            if (sourceAligned) {
                v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(bs));
                v1 = _mm_load_si128(reinterpret_cast<const __m128i*>(bs + 16));
                v2 = _mm_load_si128(reinterpret_cast<const __m128i*>(bs + 32));
                v3 = _mm_load_si128(reinterpret_cast<const __m128i*>(bs + 48));
            } else {
                v0 = LoadUnaligned(bs);
                v1 = LoadUnaligned(bs + 16);
                v2 = LoadUnaligned(bs + 32);
                v3 = LoadUnaligned(bs + 48);
            }
            if (stream) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(bd), v0);
                _mm_stream_si128(reinterpret_cast<__m128i*>(bd + 16), v1);
                _mm_stream_si128(reinterpret_cast<__m128i*>(bd + 32), v2);
                _mm_stream_si128(reinterpret_cast<__m128i*>(bd + 48), v3);
            } else {
                _mm_store_si128(reinterpret_cast<__m128i*>(bd), v0);
                _mm_store_si128(reinterpret_cast<__m128i*>(bd + 16), v1);
                _mm_store_si128(reinterpret_cast<__m128i*>(bd + 32), v2);
                _mm_store_si128(reinterpret_cast<__m128i*>(bd + 48), v3);
            }
        };
        if (backward) {
            for (size_t i = blocks; i-- > 0;) {
                block(i);
            }
        } else {
            for (size_t i = 0; i < blocks; ++i) {
                block(i);
            }
        }
        if (stream) {
            _mm_sfence();
        }
        d += 64 * blocks;
        s += 64 * blocks;
        left -= 64 * blocks;
    }
    while (left >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), LoadUnaligned(s));
        d += 16;
        s += 16;
        left -= 16;
    }
    if (left >= 8) { std::memcpy(d, s, 8); d += 8; s += 8; left -= 8; }
    if (left >= 4) { std::memcpy(d, s, 4); d += 4; s += 4; left -= 4; }
    while (left > 0) { *d++ = *s++; --left; }
}

}  // namespace

#define QM_DEFINE_VECTOR_MEMORY(Suffix, CacheCheckFrom, DirectionRule)                               \
    int ZeroBytes##Suffix(void* destination, int n)                                                  \
    {                                                                                                \
        if (destination == nullptr) return kImgNullPointer;                                          \
        if (n <= 0) return kImgBadSize;                                                              \
        ZeroKernel(static_cast<unsigned char*>(destination), static_cast<size_t>(n));                \
        return kImgOk;                                                                               \
    }                                                                                                \
    int Copy32##Suffix(const void* source, void* destination, int n)                                 \
    {                                                                                                \
        if (source == nullptr || destination == nullptr) return kImgNullPointer;                     \
        if (n <= 0) return kImgBadSize;                                                              \
        CopyKernel<CacheCheckFrom, DirectionRule>(static_cast<unsigned char*>(destination),         \
                                                  static_cast<const unsigned char*>(source),         \
                                                  4 * static_cast<size_t>(n));                       \
        return kImgOk;                                                                               \
    }
