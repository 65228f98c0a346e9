#pragma once

// Test buffers with inaccessible pages on both sides: any read or write
// outside [data, data + size) faults at once.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

class GuardedBuffer {
public:
    enum class Place { AtEnd, AtStart };

    // size bytes; AtEnd puts the last byte right before the upper guard page
    // (the start is then 16-byte aligned when size is a multiple of 16),
    // AtStart puts the first byte right after the lower guard page.
    explicit GuardedBuffer(size_t size, Place place = Place::AtEnd) : m_size(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (size + page - 1) / page;
        m_mappedBytes = (dataPages + 2) * page;
        void* base = mmap(nullptr, m_mappedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        m_base = static_cast<uint8_t*>(base);
        if (dataPages > 0 && mprotect(m_base + page, dataPages * page, PROT_READ | PROT_WRITE) != 0)
            throw std::runtime_error("mprotect failed");
        m_data = place == Place::AtEnd ? m_base + page + dataPages * page - size : m_base + page;
    }
    ~GuardedBuffer() { munmap(m_base, m_mappedBytes); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(m_data);
    }
    void fill(uint8_t value) { std::memset(m_data, value, m_size); }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mappedBytes = 0;
};
