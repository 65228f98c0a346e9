// Memory and range rules of the super-sampling resize: no read outside the
// region's rows and columns (sources against protected pages), no write
// outside the destination, allocation failures, full-scale sums that must
// not wrap or overflow the sample range, and the frame wrapper.

#include "tests/sdk/imaging/resize4/ResizeSuperSupport.h"

#include "tests/sdk/imaging/core/GuardedBuffer.h"

#include "sdk/imaging/ops/VideoImageOps.h"

#include <cstdlib>

namespace {

using namespace supertest;

// ---- reads and writes stay inside ----

template <typename T>
void SweepGuarded()
{
    struct Blocks {
        double bw, bh;
    };
    // Whole, fractional, a hair above whole, and blocks wider than small regions.
    const Blocks blocks[] = {{2, 2}, {2.5, 1.5}, {3 + 2e-8, 2 + 3e-8}, {1.0000001, 4.0000002}, {16, 1}, {1, 3.25}, {3, 3}, {3, 5}};
    int calls = 0;
    for (int size = 1; size <= 24; size += 1) {
        const int w = size, h = (size * 5) % 24 + 1;
        for (const Layout& l : kSuperLayouts) {
            const int pix = l.Stride();
            const auto src = RandomPicture<T>(w, h, pix, 13u * size + pix);
            const size_t rowBytes = static_cast<size_t>(w) * pix * sizeof(T);
            const int combo = (size + pix) % 4;
            const bool againstEnd = combo < 2, bottomUp = combo % 2 == 1;
            GuardedBuffer guarded(rowBytes * h,
                                  againstEnd ? GuardedBuffer::Side::AgainstEnd : GuardedBuffer::Side::AgainstStart);
            for (int y = 0; y < h; ++y) {
                std::memcpy(guarded.data() + (bottomUp ? h - 1 - y : y) * rowBytes,
                            src.samples.data() + static_cast<size_t>(y) * src.step, rowBytes);
            }
            const uint8_t* first = guarded.data() + (bottomUp ? (h - 1) * rowBytes : 0);
            const int step = static_cast<int>(bottomUp ? -static_cast<long long>(rowBytes) : rowBytes);
            struct Region {
                int x, y, w, h;
            };
            const Region regions[] = {{0, 0, w, h},           {w - (w + 1) / 2, 0, (w + 1) / 2, h},
                                      {0, h - (h + 1) / 2, w, (h + 1) / 2}, {w - 1, h - 1, 1, 1},
                                      {w / 3, h / 3, w, h}};
            for (int v = 0; v < kVariantCount; ++v) {
                if (!Runs(v)) continue;
                for (const Region& g : regions) {
                    for (const Blocks& b : blocks) {
                        const int dstStep = 30 * pix + 3, lead = dstStep + 1;
                        std::vector<T> dst(static_cast<size_t>(dstStep) * 32, T(77)), expected = dst;
                        const int status =
                            kSupers[v](first, w, h, step, g.x, g.y, g.w, g.h, dst.data() + lead,
                                       dstStep * static_cast<int>(sizeof(T)), 28, 28, 1 / b.bw, 1 / b.bh,
                                       l.channels, l.processed, TypeOf<T>(), 0);
                        std::vector<T> written(expected.begin() + lead, expected.end());
                        const bool sized = SuperModel(v, src, g.x, g.y, g.w, g.h, 28, 28, 1 / b.bw, 1 / b.bh, l,
                                                      written, dstStep,
                                                      reinterpret_cast<uintptr_t>(dst.data() + lead));
                        ASSERT_EQ(status, sized ? kImgOk : kImgTooSmall);
                        std::copy(written.begin(), written.end(), expected.begin() + lead);
                        ASSERT_TRUE(SameBytes(dst, expected))
                            << "variant " << v << " picture " << w << " x " << h << " layout " << l.channels << "/"
                            << l.processed << " region " << g.x << "," << g.y << " " << g.w << " x " << g.h
                            << " blocks " << b.bw << " x " << b.bh;
                        ++calls;
                    }
                }
            }
        }
    }
    EXPECT_GT(calls, 1000);
}

TEST(ResizeSuperMemory, NoReadOutsideTheRegionAndNoWriteOutsideTheDestination8u) { SweepGuarded<uint8_t>(); }
TEST(ResizeSuperMemory, NoReadOutsideTheRegionAndNoWriteOutsideTheDestination16u) { SweepGuarded<uint16_t>(); }
TEST(ResizeSuperMemory, NoReadOutsideTheRegionAndNoWriteOutsideTheDestinationFloat) { SweepGuarded<float>(); }

// The rows below the region and the columns right of it are not read: a
// block that reaches past them counts only what lies inside, with the scale
// unchanged.
TEST(ResizeSuperMemory, RowsBelowAndColumnsRightOfTheRegionAddNothing)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const Layout& l : kSuperLayouts) {
            const int pix = l.Stride();
            // A region of one row of 100s above rows of 200: a height of 1
            // at factor 0.5 rounds up to one destination row of two source rows.
            Picture<uint8_t> p{4, 3, pix, 4 * pix, std::vector<uint8_t>(12 * pix, 200)};
            std::fill(p.samples.begin(), p.samples.begin() + 4 * pix, 100);
            std::vector<uint8_t> dst(4 * pix, 9);
            ASSERT_EQ(RunSuper(v, p, 0, 0, 4, 1, 4, 4, 1.0, 0.5, l, dst, 4 * pix), kImgOk);
            for (int x = 0; x < 4; ++x) ASSERT_EQ(dst[x * pix], 50) << "variant " << v << " layout " << pix;
            // A region of one column at factor 0.5 (columns right of it hold 200).
            Picture<uint8_t> q{4, 2, pix, 4 * pix, std::vector<uint8_t>(8 * pix, 200)};
            for (int y = 0; y < 2; ++y) {
                for (int c = 0; c < pix; ++c) q.samples[y * 4 * pix + c] = 100;
            }
            std::vector<uint8_t> one(pix, 9);
            ASSERT_EQ(RunSuper(v, q, 0, 0, 1, 1, 4, 4, 0.5, 1.0, l, one, pix), kImgOk);
            EXPECT_EQ(one[0], 50) << "variant " << v << " layout " << pix;
            // A block height a hair above 20 reaches 1e-6 of a row past a
            // region of 100 rows; the huge row below adds nothing.
            Picture<float> f{2, 101, pix, 2 * pix, std::vector<float>(202 * pix, 1.0f)};
            std::fill(f.samples.begin() + 200 * pix, f.samples.end(), 1e30f);
            std::vector<float> fd(2 * pix * 5, -1.0f);
            const double fy = 1 / 20.0000002;
            ASSERT_EQ(RunSuper(v, f, 0, 0, 2, 100, 2, 10, 1.0, fy, l, fd, 2 * pix), kImgOk);
            EXPECT_LT(fd[4 * 2 * pix], 1.5f) << "variant " << v << " layout " << pix;
            EXPECT_GT(fd[4 * 2 * pix], 0.5f);
        }
    }
}

// ---- allocation failures ----

class ResizeSuperAllocation : public r4test::CountingHeapTest {};
using r4test::CountingHeap;

TEST_F(ResizeSuperAllocation, EveryKernelGivesNoMemoryAndWritesNothingWhenItsBlockFails)
{
    std::vector<uint8_t> src(4 * 4 * 24 * 24, 9);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (int type : {kSample8u, kSample16u, kSampleFloat}) {
            for (const Layout& l : kSuperLayouts) {
                for (double f : {0.5, 0.4}) {  // case 0 takes a byte block, case 3 an element block
                    for (int failAt : {1, 0}) {
                        std::vector<uint8_t> dst(4 * 4 * 24 * 24, 0xEE);
                        CountingHeap::allocations = CountingHeap::releases = 0;
                        CountingHeap::failAt = failAt;
                        const int status = kSupers[v](src.data(), 24, 24, 4 * 4 * 24, 0, 0, 24, 24, dst.data(),
                                                      4 * 4 * 24, 24, 24, f, f, l.channels, l.processed, type, 0);
                        EXPECT_EQ(CountingHeap::allocations, 1);
                        if (failAt == 1) {
                            ASSERT_EQ(status, kImgNoMemory) << "variant " << v << " type " << type;
                            EXPECT_EQ(CountingHeap::releases, 0);
                            for (uint8_t b : dst) ASSERT_EQ(b, 0xEE);
                        } else {
                            ASSERT_EQ(status, kImgOk);
                            EXPECT_EQ(CountingHeap::releases, 1);
                        }
                    }
                }
            }
        }
        // Planar: a failing plane gives -9 and the others are still done.
        std::vector<uint8_t> planes[4], out[4];
        const void* sp[4];
        void* dp[4];
        for (int p = 0; p < 4; ++p) {
            planes[p].assign(64, static_cast<uint8_t>(p + 1));
            out[p].assign(16, 0xEE);
            sp[p] = planes[p].data();
            dp[p] = out[p].data();
        }
        CountingHeap::allocations = CountingHeap::releases = 0;
        CountingHeap::failAt = 2;
        EXPECT_EQ(kSupers[v](sp, 8, 8, 8, 0, 0, 8, 8, dp, 4, 4, 4, 0.5, 0.5, 4, 4, kSample8u, 1), kImgNoMemory);
        EXPECT_EQ(CountingHeap::allocations, 4);
        EXPECT_EQ(CountingHeap::releases, 3);
        for (int p = 0; p < 4; ++p) {
            for (uint8_t b : out[p]) ASSERT_EQ(b, p == 1 ? 0xEE : p + 1) << "plane " << p;
        }
    }
}

// ---- full-scale sums ----

TEST(ResizeSuperRange, AFullScaleWordBlockOf257By256SamplesStaysFullScale)
{
    // 257 x 256 x 65535 passes 2^32: a 32-bit pixel sum would come out near black.
    const Layout one{1, 1}, three{3, 3};
    for (const Layout& l : {one, three}) {
        const int pix = l.Stride();
        Picture<uint16_t> p{257, 256, pix, 257 * pix, std::vector<uint16_t>(257 * 256 * pix, 65535)};
        for (int v = 0; v < kVariantCount; ++v) {
            if (!Runs(v)) continue;
            std::vector<uint16_t> dst(pix, 1);
            ASSERT_EQ(RunSuper(v, p, 0, 0, 257, 256, 1, 1, 1.0 / 257, 1.0 / 256, l, dst, pix), kImgOk);
            EXPECT_EQ(dst[0], 65535) << "variant " << v << " layout " << pix;
        }
    }
}

TEST(ResizeSuperRange, SinglePrecisionSumsOfWideBlocksAreClampedToTheSampleRange)
{
    // Rounding of long single-precision sums carries the scaled value past
    // the top of the range; the low bits alone would be near 0.
    const Layout one{1, 1}, three{3, 3};
    for (const Layout& l : {one, three}) {
        const int pix = l.Stride();
        Picture<uint16_t> words{1026, 1, pix, 1026 * pix, std::vector<uint16_t>(1026 * pix, 65535)};
        Picture<uint8_t> bytes{300002, 1, pix, 300002 * pix, std::vector<uint8_t>(300002 * pix, 255)};
        for (int v = 0; v < kVariantCount; ++v) {
            if (!Runs(v)) continue;
            std::vector<uint16_t> wd(2 * pix, 1);
            ASSERT_EQ(RunSuper(v, words, 0, 0, 1026, 1, 2, 1, 1 / 512.5, 1.0, l, wd, 2 * pix), kImgOk);
            EXPECT_EQ(wd[0], 65535) << "variant " << v << " layout " << pix;
            EXPECT_EQ(wd[pix], 65535) << "variant " << v << " layout " << pix;
            std::vector<uint8_t> bd(2 * pix, 1);
            ASSERT_EQ(RunSuper(v, bytes, 0, 0, 300002, 1, 2, 1, 1 / 150000.5, 1.0, l, bd, 2 * pix), kImgOk);
            EXPECT_EQ(bd[0], 255) << "variant " << v << " layout " << pix;
            EXPECT_EQ(bd[pix], 255) << "variant " << v << " layout " << pix;
        }
    }
}

// ---- the frame wrapper ----

TEST(ResizeSuperFrames, ResizeFrame32HalvesAFrameInBothModes)
{
    auto src = RandomPicture<uint8_t>(64, 32, 4, 23);
    for (int mode : {1, 2}) {
        std::vector<uint8_t> viaOps(4 * 32 * 16, 0x5A), direct(4 * 32 * 16, 0x5A);
        CVideoImageOps ops;
        ASSERT_EQ(ops.ResizeFrame32({src.samples.data(), 64, 32, 256, 0, 0, 64, 32, viaOps.data(), 4 * 32, 32, 16,
                                     mode, kInterpSuper}),
                  1)
            << "mode " << mode;
        InitCpuDispatch();
        if (mode == 2) {
            ASSERT_EQ(ResizeBgra(src.samples.data(), 64, 32, 256, 0, 0, 64, 32, direct.data(), 4 * 32, 32, 16, 0.5,
                                 0.5, kInterpSuper),
                      kImgOk);
        } else {
            for (int field = 0; field < 2; ++field) {
                ASSERT_EQ(ResizeBgra(src.samples.data() + field * 256, 64, 16, 512, 0, 0, 64, 16,
                                     direct.data() + field * 4 * 32, 8 * 32, 32, 8, 0.5, 0.5, kInterpSuper),
                          kImgOk);
            }
        }
        EXPECT_EQ(viaOps, direct) << "mode " << mode;
        // Pixel 0 of a halved frame: the 2 x 2 mean of its block (of its field in mode 1).
        const int below = mode == 2 ? 256 : 512;
        const int mean = (src.samples[0] + src.samples[4] + src.samples[below] + src.samples[below + 4] + 2) / 4;
        EXPECT_EQ(viaOps[0], mean) << "mode " << mode;
        for (size_t i = 3; i < viaOps.size(); i += 4) ASSERT_EQ(viaOps[i], 0x5A);
    }
}

}  // namespace
