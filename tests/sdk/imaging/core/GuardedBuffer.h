#pragma once
// A buffer between two inaccessible pages: any read or write outside it
// faults. The bytes can sit against the upper guard (the default) or the lower.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

class GuardedBuffer {
public:
    enum class Side { AgainstEnd, AgainstStart };

    explicit GuardedBuffer(size_t bytes, Side side = Side::AgainstEnd) : bytes_(bytes)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t inner = (bytes + page_ - 1) / page_ * page_;
        total_ = inner + 2 * page_;
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + inner, page_, PROT_NONE);
        data_ = side == Side::AgainstEnd ? base_ + page_ + inner - bytes : base_ + page_;
    }
    ~GuardedBuffer() { munmap(base_, total_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return bytes_; }

private:
    size_t bytes_;
    size_t page_ = 0;
    size_t total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};
