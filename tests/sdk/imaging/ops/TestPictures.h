/*
 * Owns aligned pixel memory and fills it with repeatable contents, so an operation can run on the
 * raw pointer while copy() keeps a snapshot to compare with.
 */
#pragma once

// Small picture buffers and reference helpers for the frame operation tests.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

// A zeroed, 64-byte aligned byte buffer.
class AlignedBytes {
public:
    // aligned_alloc wants a multiple of the alignment, so 100 bytes become 128. Only the requested
    // 100 are filled and counted by size().
    explicit AlignedBytes(size_t size, uint8_t value = 0)
        : m_size(size), m_data(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64))) {
        std::memset(m_data, value, size);
    }
    ~AlignedBytes() { std::free(m_data); }
    // A copy would free the same block twice.
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    uint8_t& operator[](size_t i) { return m_data[i]; }
    uint8_t operator[](size_t i) const { return m_data[i]; }
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(m_data);
    }
    std::vector<uint8_t> copy() const { return std::vector<uint8_t>(m_data, m_data + m_size); }

private:
    size_t m_size;
    uint8_t* m_data;
};

inline void FillRandom(uint8_t* p, size_t n, uint32_t seed) {
    // The same seed gives the same bytes in each run.
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

// One to three bytes left over at the end stay unwritten.
inline void FillWord(uint8_t* p, size_t bytes, uint32_t word) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(p + i, &word, 4);
}

// The blend weights of every operation: (s * a + d * (255 - a)) >> 8.
inline uint8_t RefBlend(int s, int d, int a) { return static_cast<uint8_t>((s * a + d * (255 - a)) >> 8); }
