#pragma once
// Block copy and block fill of whole frames in 32-bit words, with 8-byte
// (MMX) or aligned 16-byte (SSE2) moves, and two per-pixel helpers on 16-bit
// planes. The class carries no state: make a local or static instance.

#include <cstdint>

class CFastMemory {
public:
    CFastMemory() = default;
    ~CFastMemory() = default;

    // count / 2 blocks of 8 bytes, ascending; an odd last word stays untouched.
    void CopyMmx(void* destination, const void* source, uint32_t count) const;
    // count / 2 blocks of 8 bytes, each holding the value twice.
    void FillMmx(void* destination, uint32_t value, uint32_t count) const;
    // count / 4 blocks of 16 bytes; both pointers must be 16-byte aligned.
    void CopySse2(void* destination, const void* source, uint32_t count) const;
    // count / 4 aligned blocks of 16 bytes, each holding the value four times.
    void FillSse2(void* destination, uint32_t value, uint32_t count) const;
    // The value's four bytes, lowest first, into count 4-byte cells (any alignment).
    void FillPixels32(void* destination, uint32_t value, uint32_t count) const;
    // destination low byte = 255 - source low byte; destination high byte kept.
    void InvertLowBytes16(uint16_t* destination, const uint16_t* source, uint32_t count) const;
    // destination = 255 when the source low byte is non-zero, else 0.
    void LowByteToMask16(uint16_t* destination, const uint16_t* source, uint32_t count) const;
};
