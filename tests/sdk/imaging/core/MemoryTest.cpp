/*
 * Checks the aligned allocator, the zero and copy kernels of each variant, and the CFastMemory
 * block helpers. The kernels and most helpers are compared with a second buffer built by memset
 * and memcpy, and bytes around the target are compared too, so a write that is too long fails like
 * one that is too short. The allocator tests swap in a recording heap whose counters are static;
 * its fixture resets what the tests depend on and removes the heap afterwards. Aligned blocks also
 * serve as operands for the helpers that need 16-byte alignment.
 */
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The standard fixes the output of mt19937 for a given seed, so a failing comparison repeats with
// the same bytes.
std::vector<unsigned char> Pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// Counts the sizes asked of the allocator and can refuse.
struct RecordingHeap {
    // Not reset between tests, unlike the two members below, so it means something only after an
    // allocation in the same test.
    static inline size_t lastAsk = 0;
    static inline int calls = 0;
    static inline bool refuse = false;
    static void* Allocate(size_t n)
    {
        // Counted before the refusal is decided, so a refused request is recorded as well.
        ++calls;
        lastAsk = n;
        return refuse ? nullptr : std::malloc(n);
    }
    // Only the first entry records; blocks come from std::malloc and so go back through std::free.
    static constexpr ImagingAllocator kTable = {&Allocate, &std::calloc, &std::realloc, &std::free};
};

// Routes the library's allocations through RecordingHeap for one test. SetUp clears refuse, so a
// test that turns it on doesn't affect the next.
class AlignedBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingHeap::calls = 0;
        RecordingHeap::refuse = false;
        SetImagingAllocatorForTesting(&RecordingHeap::kTable);
    }
    void TearDown() override { SetImagingAllocatorForTesting(nullptr); }
};

// A null result alone could also come from a failed allocation; the call count of 0 shows the size
// was rejected beforehand.
TEST_F(AlignedBlockTest, NonPositiveCountsNeverReachTheAllocator)
{
    EXPECT_EQ(AlignedMalloc32(0), nullptr);
    EXPECT_EQ(AlignedMalloc32(-5), nullptr);
    EXPECT_EQ(AlignedMalloc8(0), nullptr);
    EXPECT_EQ(AlignedMalloc16Sse3(-1), nullptr);
    EXPECT_EQ(RecordingHeap::calls, 0);
}

// Counts are elements, not bytes: one 32-bit element asks for 4 bytes plus the overhead, three
// 16-bit elements for 6 plus the overhead.
TEST_F(AlignedBlockTest, OneElementAsksForPayloadPlusTheAlignmentRoom)
{
    void* b = AlignedMalloc32(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RecordingHeap::lastAsk, 4 + kAlignedBlockOverhead);
    AlignedFree(b);
    b = AlignedMalloc16(3);
    EXPECT_EQ(RecordingHeap::lastAsk, 6 + kAlignedBlockOverhead);
    AlignedFree(b);
}

// The null must be passed on before any alignment arithmetic, which would otherwise turn it into a
// non-null address.
TEST_F(AlignedBlockTest, RefusedAllocationGivesNull)
{
    RecordingHeap::refuse = true;
    EXPECT_EQ(AlignedMalloc8(100), nullptr);
    EXPECT_EQ(AlignedMalloc32Sse3(100), nullptr);
}

TEST(AlignedBlock, BlocksAreAlignedKeepTheRawAddressAndFreeCleanly)
{
    using Fn = void* (*)(int);
    const Fn fns[] = {&AlignedMalloc8, &AlignedMalloc16, &AlignedMalloc32,
                      &AlignedMalloc8Sse3, &AlignedMalloc16Sse3, &AlignedMalloc32Sse3};
    // Element size in bytes for the function at the same index above.
    const size_t elem[] = {1, 2, 4, 1, 2, 4};
    for (int f = 0; f < 6; ++f) {
        for (int n : {1, 7, 31, 32, 33, 1000, 4099}) {
            auto* b = static_cast<unsigned char*>(fns[f](n));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
            void* raw;
            // The address the heap returned sits in the pointer-sized slot just below the block,
            // which is how AlignedFree can find it again.
            std::memcpy(&raw, b - sizeof(void*), sizeof raw);
            const auto rawAddr = reinterpret_cast<uintptr_t>(raw);
            const auto blockAddr = reinterpret_cast<uintptr_t>(b);
            // The gap must hold that slot, or the stored address would lie before the allocation.
            EXPECT_GE(blockAddr - rawAddr, sizeof(void*));
            // The payload cancels out, so this says the shift from raw to aligned address is at
            // most the overhead; a larger one would push the payload's end past the allocation.
            EXPECT_LE(blockAddr + n * elem[f], rawAddr + n * elem[f] + kAlignedBlockOverhead);
            std::memset(b, 0xAB, n * elem[f]);  // the whole payload is writable (ASan checks)
            AlignedFree(b);
        }
    }
    AlignedFree(nullptr);
}

using ZeroFn = int (*)(void*, int);
using CopyFn = int (*)(const void*, void*, int);
// Both tables are indexed by variant, generic first.
const ZeroFn kZero[] = {&ZeroBytes, &ZeroBytesSse, &ZeroBytesSse2, &ZeroBytesSse3, &ZeroBytesSsse3};
// The source comes before the destination, the reverse of memcpy, and the count is in 32-bit
// words.
const CopyFn kCopy[] = {&Copy32, &Copy32Sse, &Copy32Sse2, &Copy32Sse3, &Copy32Ssse3};

// With both arguments bad, the null pointer is the one reported. The last loop confirms that a
// rejected call left the buffer alone.
TEST(ZeroAndCopy, ChecksNullBeforeSize)
{
    unsigned char buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (int v = 0; v < kVariantCount; ++v) {
        EXPECT_EQ(kZero[v](nullptr, 0), kImgNullPointer);
        EXPECT_EQ(kZero[v](buf, 0), kImgBadSize);
        EXPECT_EQ(kZero[v](buf, -3), kImgBadSize);
        EXPECT_EQ(kCopy[v](nullptr, buf, 1), kImgNullPointer);
        EXPECT_EQ(kCopy[v](buf, nullptr, -1), kImgNullPointer);
        EXPECT_EQ(kCopy[v](buf, buf + 4, 0), kImgBadSize);
        for (unsigned char b : buf) EXPECT_EQ(b, 1);
    }
}

// Sizes around every kernel threshold, at every start alignment.
TEST(ZeroAndCopy, EveryVariantEqualsMemsetAndMemcpy)
{
    const int byteSizes[] = {1, 3, 8, 15, 16, 17, 63, 64, 65, 100, 511, 512, 4095, 20479, 20480, 0x20001, 0x80001,
                             0x100040, 829440};
    const int wordCounts[] = {1, 2, 3, 15, 16, 17, 100, 2047, 2048, 4095, 4096, 5121, 0x8000, 207360, 0x40010};
    // The largest byte size and the largest word count, 0x40010 * 4, are both 0x100040; the extra
    // room covers start offsets and the 40 bytes compared past the end.
    const size_t maxBytes = 0x100040 + 64;
    std::vector<unsigned char> src = Pattern(maxBytes + 64, 1);
    std::vector<unsigned char> got(maxBytes + 64), want(maxBytes + 64);
    for (int v = 0; v < kVariantCount; ++v) {
        for (int n : byteSizes) {
            for (int off : {0, 1, 5, 8, 13}) {
                // Both buffers get the same filler over 40 bytes more than the size. With the
                // largest offset of 13, at least 27 bytes behind the cleared range must stay 0x5A.
                std::memset(got.data(), 0x5A, n + 40);
                std::memset(want.data(), 0x5A, n + 40);
                std::memset(want.data() + off, 0, n);
                ASSERT_EQ(kZero[v](got.data() + off, n), kImgOk);
                ASSERT_EQ(std::memcmp(got.data(), want.data(), n + 40), 0) << "variant " << v << " n " << n;
            }
        }
        for (int n : wordCounts) {
            const size_t bytes = 4 * static_cast<size_t>(n);
            // The offsets mix equal and different alignments of source and destination: 16 and 0
            // agree modulo 16, while 3 and 4 do not.
            for (int so : {0, 3, 16}) {
                for (int dof : {0, 4, 9}) {
                    std::memset(got.data(), 0x5A, bytes + 40);
                    std::memset(want.data(), 0x5A, bytes + 40);
                    std::memcpy(want.data() + dof, src.data() + so, bytes);
                    ASSERT_EQ(kCopy[v](src.data() + so, got.data() + dof, n), kImgOk);
                    ASSERT_EQ(std::memcmp(got.data(), want.data(), bytes + 40), 0)
                        << "variant " << v << " n " << n << " so " << so << " do " << dof;
                }
            }
        }
    }
}

// Fast memory helpers.

struct Buffers {
    // The SSE2 forms need 16-byte aligned pointers, hence alignas on both arrays.
    alignas(16) uint32_t src[64];
    alignas(16) uint32_t dst[64];
    Buffers()
    {
        for (uint32_t i = 0; i < 64; ++i) {
            // Gives 0x01010101 up to 0x40404040, each word different and none equal to the 0xEE
            // filler, so an untouched word can't pass for a copied one.
            src[i] = 0x01010101u * (i + 1);
            dst[i] = 0xEEEEEEEEu;
        }
    }
    // Words written: those equal to the source (or fill value) from the start.
    int Written(uint32_t value, bool fill) const
    {
        int n = 0;
        while (n < 64 && dst[n] == (fill ? value : src[n])) ++n;
        // Past the matching prefix only filler may remain, which catches a write that skipped a
        // word or landed too far on.
        for (int i = n; i < 64; ++i) EXPECT_EQ(dst[i], 0xEEEEEEEEu);
        return n;
    }
};

// A remainder smaller than a block is dropped, not copied singly. The MMX forms work in 2 words,
// so 17 writes 16; the SSE2 forms work in 4, so 63 writes 60 and 3 writes nothing.
TEST(FastMemory, CopiesAndFillsWholeBlocksOnly)
{
    const CFastMemory fm;
    struct Case { int op; uint32_t count; int words; };
    // op: 0 CopyMmx, 1 FillMmx, 2 CopySse2, 3 FillSse2
    const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 2}, {0, 3, 2}, {0, 17, 16},
                          {1, 0, 0}, {1, 1, 0}, {1, 3, 2}, {1, 8, 8},
                          {2, 0, 0}, {2, 3, 0}, {2, 7, 4}, {2, 8, 8}, {2, 63, 60},
                          {3, 3, 0}, {3, 7, 4}, {3, 64, 64}};
    for (const Case& c : cases) {
        Buffers b;
        const uint32_t value = 0x80108010u;
        switch (c.op) {
        case 0: fm.CopyMmx(b.dst, b.src, c.count); break;
        case 1: fm.FillMmx(b.dst, value, c.count); break;
        case 2: fm.CopySse2(b.dst, b.src, c.count); break;
        default: fm.FillSse2(b.dst, value, c.count); break;
        }
        EXPECT_EQ(b.Written(value, c.op == 1 || c.op == 3), c.words) << "op " << c.op << " count " << c.count;
    }
    // A null on either side must leave the destination untouched, so zero words match the source.
    Buffers b;
    fm.CopySse2(nullptr, b.src, 8);
    fm.CopySse2(b.dst, nullptr, 8);
    EXPECT_EQ(b.Written(0, false), 0);
}

TEST(FastMemory, WholeFramesEqualMemsetAndMemcpy)
{
    const CFastMemory fm;
    // 720 * 576 pixels at 2 bytes each are 829440 bytes, or 207360 words. That divides by 4, so
    // the block forms leave no remainder.
    const uint32_t words = 207360;  // one 720 x 576 4:2:2 frame
    void* a = AlignedMalloc32(words + 8);
    void* b = AlignedMalloc32(words + 8);
    std::vector<unsigned char> want(4 * words);
    for (size_t i = 0; i < want.size(); i += 4) {
        // The bytes of 0x80108010 as a little-endian machine stores them, lowest first.
        const unsigned char black[4] = {0x10, 0x80, 0x10, 0x80};
        std::memcpy(&want[i], black, 4);
    }
    fm.FillSse2(a, 0x80108010u, words);
    EXPECT_EQ(std::memcmp(a, want.data(), want.size()), 0);
    std::memset(b, 0, 4 * words);
    fm.FillMmx(b, 0x80108010u, words);
    EXPECT_EQ(std::memcmp(b, want.data(), want.size()), 0);

    std::vector<unsigned char> pat = Pattern(4 * words, 7);
    std::memcpy(a, pat.data(), pat.size());
    std::memset(b, 0, 4 * words);
    fm.CopySse2(b, a, words);
    EXPECT_EQ(std::memcmp(b, pat.data(), pat.size()), 0);
    // Without this clearing, the result of the previous copy would make the next one pass even if
    // it did nothing.
    std::memset(b, 0, 4 * words);
    fm.CopyMmx(b, a, words);
    EXPECT_EQ(std::memcmp(b, pat.data(), pat.size()), 0);
    AlignedFree(a);
    AlignedFree(b);
}

// Nine words from offset 1 cover bytes 1 to 36, so bytes 0 and 37 are the sentinels on either
// side.
TEST(FastMemory, FillPixelsWritesLowestByteFirstAtAnyAlignment)
{
    const CFastMemory fm;
    unsigned char buf[40];
    std::memset(buf, 0xEE, sizeof buf);
    fm.FillPixels32(buf + 1, 0x80108010u, 9);
    EXPECT_EQ(buf[0], 0xEE);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(buf[1 + 4 * i], 0x10);
        EXPECT_EQ(buf[2 + 4 * i], 0x80);
        EXPECT_EQ(buf[3 + 4 * i], 0x10);
        EXPECT_EQ(buf[4 + 4 * i], 0x80);
    }
    EXPECT_EQ(buf[37], 0xEE);
    fm.FillPixels32(nullptr, 1, 4);
}

TEST(FastMemory, LowByteHelpers)
{
    const CFastMemory fm;
    const uint16_t src[4] = {0x1200, 0x34FF, 0x0001, 0xFF80};
    uint16_t dst[4] = {0xAB11, 0xCD22, 0x0033, 0x7744};
    // Only the low byte is replaced, by the inverse of the source's low byte: 0xAB11 with source
    // 0x1200 becomes 0xABFF.
    fm.InvertLowBytes16(dst, src, 4);
    EXPECT_EQ(dst[0], 0xABFF);
    EXPECT_EQ(dst[1], 0xCD00);
    EXPECT_EQ(dst[2], 0x00FE);
    EXPECT_EQ(dst[3], 0x777F);
    // Here the whole word is rewritten: 255 if the source's low byte is nonzero, otherwise 0.
    // 0x1200 gives 0 despite its high byte, and the old high bytes such as 0xAB are gone.
    fm.LowByteToMask16(dst, src, 4);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 255);
    EXPECT_EQ(dst[2], 255);
    EXPECT_EQ(dst[3], 255);
    fm.InvertLowBytes16(nullptr, src, 4);
    fm.LowByteToMask16(dst, nullptr, 4);
}

}  // namespace

namespace {

// The 8-byte forms need no alignment; the 16-byte forms need 16-byte
// aligned pointers. Every count writes exactly its whole blocks.
TEST(FastMemory, MatchesMemsetAndMemcpyAcrossSizesAndAlignments)
{
    const CFastMemory fm;
    std::vector<unsigned char> src = Pattern(4096 + 64, 3);
    auto* aligned = static_cast<unsigned char*>(AlignedMalloc8(4096 + 64));
    auto* got = static_cast<unsigned char*>(AlignedMalloc8(4096 + 64));
    std::vector<unsigned char> want(4096 + 64);
    std::memcpy(aligned, src.data(), 4096 + 64);
    const uint32_t value = 0xA1B2C3D4u;
    const unsigned char bytes[4] = {0xD4, 0xC3, 0xB2, 0xA1};
    // Each count up to 70, then steps of 37 up to 995. The longest write is 3976 bytes, which fits
    // the buffers even at offset 7.
    for (uint32_t count = 0; count < 1000; count += (count < 70 ? 1 : 37)) {
        for (int off = 0; off < 8; ++off) {
            // Bit 0 of op selects fill over copy, and op 2 and 3 are the SSE2 forms, which run at
            // offset 0 only.
            for (int op = 0; op < 4; ++op) {
                const bool sse2 = op >= 2;
                if (sse2 && off != 0) continue;
                const bool fill = (op & 1) != 0;
                // Integer division drops the remainder: a count of 7 means 16 bytes for SSE2 and
                // 24 for MMX.
                const size_t n = sse2 ? 16 * (count / 4) : 8 * (count / 2);
                std::memset(got, 0x5A, 4096 + 64);
                std::memset(want.data(), 0x5A, want.size());
                if (fill) {
                    for (size_t i = 0; i < n; i += 4) std::memcpy(&want[off + i], bytes, 4);
                } else {
                    std::memcpy(&want[off], aligned + off, n);
                }
                switch (op) {
                case 0: fm.CopyMmx(got + off, aligned + off, count); break;
                case 1: fm.FillMmx(got + off, value, count); break;
                case 2: fm.CopySse2(got, aligned, count); break;
                default: fm.FillSse2(got, value, count); break;
                }
                // Compares the whole buffer, so bytes written before the offset are caught too.
                ASSERT_EQ(std::memcmp(got, want.data(), 4096 + 64), 0) << "op " << op << " count " << count << " off " << off;
            }
        }
    }
    AlignedFree(aligned);
    AlignedFree(got);
}

}  // namespace
