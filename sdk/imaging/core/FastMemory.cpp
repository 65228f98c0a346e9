/*
 * Copies, fills and converts memory in plain loops that keep no state between calls. The copies
 * and fills count in 32-bit elements, while the last two methods count 16-bit ones. The MMX and
 * SSE2 methods work in whole blocks of 8 or 16 bytes and leave a remainder unwritten, whereas the
 * pixel fill writes exactly the count given. A null pointer makes a call do nothing.
 */
#include "sdk/imaging/core/FastMemory.h"

#include <emmintrin.h>
#include <mmintrin.h>

#include <cstring>

void CFastMemory::CopyMmx(void* destination, const void* source, uint32_t count) const
{
    if (destination == nullptr || source == nullptr) {
        return;
    }
    // Two elements make one 8-byte block, so a count of 7 moves 3 blocks, or 24 bytes, and the
    // seventh element stays as it was.
    const uint32_t blocks = count / 2;
    if (blocks == 0) {
        return;
    }
    auto* d = static_cast<__m64*>(destination);
    const auto* s = static_cast<const __m64*>(source);
    uint32_t i = 0;
    for (; i + 4 <= blocks; i += 4) {
        __m64 a, b, c, e;
        std::memcpy(&a, s + i, 8);
        std::memcpy(&b, s + i + 1, 8);
        std::memcpy(&c, s + i + 2, 8);
        std::memcpy(&e, s + i + 3, 8);
        std::memcpy(d + i, &a, 8);
        std::memcpy(d + i + 1, &b, 8);
        std::memcpy(d + i + 2, &c, 8);
        std::memcpy(d + i + 3, &e, 8);
    }
    for (; i < blocks; ++i) {
        __m64 a;
        std::memcpy(&a, s + i, 8);
        std::memcpy(d + i, &a, 8);
    }
    // MMX registers share storage with the x87 stack, so later floating-point code could fail
    // without this. The early returns come before any MMX use and need no such step.
    _mm_empty();
}

void CFastMemory::FillMmx(void* destination, uint32_t value, uint32_t count) const
{
    if (destination == nullptr) {
        return;
    }
    const uint32_t blocks = count / 2;
    if (blocks == 0) {
        return;
    }
    const uint64_t pattern = (static_cast<uint64_t>(value) << 32) | value;
    auto* d = static_cast<unsigned char*>(destination);
    uint32_t i = 0;
    for (; i + 4 <= blocks; i += 4) {
        std::memcpy(d + 8 * i, &pattern, 8);
        std::memcpy(d + 8 * i + 8, &pattern, 8);
        std::memcpy(d + 8 * i + 16, &pattern, 8);
        std::memcpy(d + 8 * i + 24, &pattern, 8);
    }
    for (; i < blocks; ++i) {
        std::memcpy(d + 8 * i, &pattern, 8);
    }
    _mm_empty();
}

void CFastMemory::CopySse2(void* destination, const void* source, uint32_t count) const
{
    if (destination == nullptr || source == nullptr) {
        return;
    }
    const uint32_t blocks = count / 4;
    auto* d = static_cast<__m128i*>(destination);
    const auto* s = static_cast<const __m128i*>(source);
    uint32_t i = 0;
    for (; i + 4 <= blocks; i += 4) {
        // The aligned loads and stores fault unless both pointers are multiples of 16. Four blocks
        // are read before any is written.
        const __m128i a = _mm_load_si128(s + i);
        const __m128i b = _mm_load_si128(s + i + 1);
        const __m128i c = _mm_load_si128(s + i + 2);
        const __m128i e = _mm_load_si128(s + i + 3);
        _mm_store_si128(d + i, a);
        _mm_store_si128(d + i + 1, b);
        _mm_store_si128(d + i + 2, c);
        _mm_store_si128(d + i + 3, e);
    }
    for (; i < blocks; ++i) {
        _mm_store_si128(d + i, _mm_load_si128(s + i));
    }
}

void CFastMemory::FillSse2(void* destination, uint32_t value, uint32_t count) const
{
    if (destination == nullptr) {
        return;
    }
    // Four elements make one 16-byte block, so a count of 10 fills 8 elements; the destination
    // must be 16-byte aligned here too.
    const uint32_t blocks = count / 4;
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    auto* d = static_cast<__m128i*>(destination);
    uint32_t i = 0;
    for (; i + 4 <= blocks; i += 4) {
        _mm_store_si128(d + i, v);
        _mm_store_si128(d + i + 1, v);
        _mm_store_si128(d + i + 2, v);
        _mm_store_si128(d + i + 3, v);
    }
    for (; i < blocks; ++i) {
        _mm_store_si128(d + i, v);
    }
}

void CFastMemory::FillPixels32(void* destination, uint32_t value, uint32_t count) const
{
    if (destination == nullptr) {
        return;
    }
    // Splitting the value fixes the byte order in memory: 0x11223344 is written as 44 33 22 11.
    // The copies below need no alignment.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    auto* d = static_cast<unsigned char*>(destination);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(d + 4 * static_cast<size_t>(i), bytes, 4);
    }
}

void CFastMemory::InvertLowBytes16(uint16_t* destination, const uint16_t* source, uint32_t count) const
{
    if (destination == nullptr || source == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The destination's high byte is kept, so it must hold valid data beforehand. Destination
        // 0x1234 with source 0xAB10 becomes 0x12EF, since 255 - 16 is 239.
        destination[i] = static_cast<uint16_t>((destination[i] & 0xFF00u) | (255u - (source[i] & 0xFFu)));
    }
}

void CFastMemory::LowByteToMask16(uint16_t* destination, const uint16_t* source, uint32_t count) const
{
    if (destination == nullptr || source == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The whole element is replaced, high byte included, and the source's high byte is
        // ignored: 0x0180 gives 0x00FF and 0x0100 gives 0.
        destination[i] = (source[i] & 0xFFu) != 0 ? 255 : 0;
    }
}
