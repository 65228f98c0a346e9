// Memory rules of the four-channel resize: no read outside the source picture
// (sources against protected pages), no write outside the destination's
// written area (canaries around it), and allocation failures that give -9,
// write nothing and release everything.

#include "tests/sdk/imaging/resize4/Resize4Support.h"

#include "tests/sdk/imaging/core/GuardedBuffer.h"

#include <cstdlib>

namespace {

using namespace r4test;

// Picks the worker's sample type argument from the C++ type, so each template instance passes a
// constant that matches its buffers. A type other than uint8_t or uint16_t is treated as float.
template <typename T>
constexpr int TypeOf()
{
    return std::is_same_v<T, uint8_t> ? kSample8u : (std::is_same_v<T, uint16_t> ? kSample16u : kSampleFloat);
}

// The first number is the samples a pixel takes in memory, the second how many of them are
// resized. With {4, 3} the fourth sample of each destination pixel has to keep its canary.
struct Layout {
    int channels, processed;
};
constexpr Layout kLayouts[] = {{4, 3}, {3, 3}, {4, 4}, {1, 1}};

template <typename T>
void SweepGuarded()
{
    int calls = 0;
    for (int size = 1; size <= 40; ++size) {
        const int w = size;
        // 7 and 40 share no factor, so over the 40 sizes the height takes each value from 1 to 40
        // once, out of step with the width: size 1 gives 1 x 8, size 40 gives 40 x 1.
        const int h = (size * 7) % 40 + 1;
        for (const Layout& l : kLayouts) {
            const auto src = RandomPicture<T>(w, h, l.channels, 31u * size + l.channels);
            // Rows are packed without padding, so the picture fills the guarded buffer exactly and
            // a read past its last pixel cannot land in spare bytes of a row.
            const size_t rowBytes = static_cast<size_t>(w) * l.channels * sizeof(T);
            const size_t bytes = rowBytes * h;
            // Against the end or the start of the mapping, top-down or bottom-up.
            const int combo = (size + l.channels) % 4;
            // The remainder walks through the four placements as size grows, so ten of the 40
            // sizes use each one per layout. Size 1 with four channels gives 1: against the end
            // and bottom-up.
            const bool againstEnd = combo < 2;
            const bool bottomUp = combo % 2 == 1;
            GuardedBuffer guarded(bytes, againstEnd ? GuardedBuffer::Side::AgainstEnd
                                                    : GuardedBuffer::Side::AgainstStart);
            for (int y = 0; y < h; ++y) {
                const int memoryRow = bottomUp ? h - 1 - y : y;
                std::memcpy(guarded.data() + memoryRow * rowBytes, src.samples.data() + y * static_cast<size_t>(src.step),
                            rowBytes);
            }
            // The worker takes the address of the top row. Stored bottom-up, that row lies last in
            // memory and the step is negative, so the walk down the picture goes towards lower
            // addresses.
            const uint8_t* first = guarded.data() + (bottomUp ? (h - 1) * rowBytes : 0);
            const int step = static_cast<int>(bottomUp ? -static_cast<long long>(rowBytes) : rowBytes);
            struct Region {
                int x, y, w, h;
            };
            // In order: the whole picture, the right half, the bottom half, the last pixel, and a
            // region that overhangs. With w = 9 the last one starts at column 3 and asks for nine
            // columns, three more than remain.
            const Region regions[] = {{0, 0, w, h},
                                      {w - (w + 1) / 2, 0, (w + 1) / 2, h},
                                      {0, h - (h + 1) / 2, w, (h + 1) / 2},
                                      {w - 1, h - 1, 1, 1},
                                      {w / 3, h / 3, w, h}};
            // Reduction on both axes, enlargement on both, one axis unscaled, and one axis
            // shrinking while the other grows. At 3.0 a region of 40 rows asks for 120, more than
            // the 95 rows offered, so the destination limit is exercised too.
            const double factors[][2] = {{0.5, 0.5}, {1.6, 2.3}, {0.7, 1.0}, {0.3, 3.0}};
            std::vector<T> dst, expected, written;
            for (int v = 0; v < kVariantCount; ++v) {
                if (!Runs(v)) continue;
                for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpWide}) {
                    for (const Region& g : regions) {
                        for (const auto& f : factors) {
                            const Request r{g.x, g.y, g.w, g.h, 70, 95, f[0], f[1], interpolation, l.processed};
                            // Three samples more than 70 pixels need, which puts canaries behind
                            // every row. The lead of one row and two samples puts more in front,
                            // and the 98 rows of storage leave nearly two rows behind the last
                            // one.
                            const int dstStep = 70 * l.channels + 3;
                            const int lead = dstStep + 2;
                            // Reused between calls: no allocation per case.
                            const size_t samples = static_cast<size_t>(dstStep) * 98;
                            dst.assign(samples, T(77));
                            const int status = kWorkers[v](first, w, h, step, r.roiX, r.roiY, r.roiW, r.roiH,
                                                           dst.data() + lead, dstStep * static_cast<int>(sizeof(T)),
                                                           r.dstW, r.dstH, r.fx, r.fy, 0.0, 0.0, l.channels,
                                                           l.processed, TypeOf<T>(), 0, interpolation, 1);
                            expected.assign(samples, T(77));
                            // The model works on a copy that starts at the destination's first
                            // sample. Pasted back behind the lead, it yields the full expected
                            // buffer, so one comparison finds both wrong samples and stray writes.
                            written.assign(expected.begin() + lead, expected.end());
                            const bool sized = Model(v, src, r, written, dstStep);
                            ASSERT_EQ(status, sized ? kImgOk : kImgTooSmall);
                            std::copy(written.begin(), written.end(), expected.begin() + lead);
                            ASSERT_TRUE(SameBytes(dst, expected))
                                << "variant " << v << " interpolation " << interpolation << " picture " << w << " x "
                                << h << " channels " << l.channels << "/" << l.processed << " region " << g.x << ","
                                << g.y << " " << g.w << " x " << g.h << " factors " << f[0] << " x " << f[1];
                            ++calls;
                        }
                    }
                }
            }
        }
    }
    // Fails when no variant runs on this machine and the loops pass without testing. A single
    // variant already makes 40 * 4 * 4 * 5 * 4 = 12800 calls.
    EXPECT_GT(calls, 1000);
}

TEST(Resize4Memory, NoReadOutsideTheSourceAndNoWriteOutsideTheWrittenArea8u) { SweepGuarded<uint8_t>(); }
TEST(Resize4Memory, NoReadOutsideTheSourceAndNoWriteOutsideTheWrittenArea16u) { SweepGuarded<uint16_t>(); }
TEST(Resize4Memory, NoReadOutsideTheSourceAndNoWriteOutsideTheWrittenAreaFloat) { SweepGuarded<float>(); }

TEST(Resize4Memory, RegionOfOnePixelAtTheEdgeWithFactorOneHalfStaysInsideThePicture)
{
    // The size rounds up to one pixel whose centre lies one pixel past the region.
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (int channels : {3, 4}) {
            GuardedBuffer guarded(static_cast<size_t>(8) * 8 * channels);
            // With four channels the 256 bytes all differ, so the comparison below identifies the
            // pixel. The result must be bytes 252 to 254, the last pixel, although the centre 0.5
            // / 0.5 = 1 points at column 8 of a picture whose columns end at 7.
            for (size_t i = 0; i < guarded.size(); ++i) guarded.data()[i] = static_cast<uint8_t>(i);
            std::vector<uint8_t> dst(16, 0);
            ASSERT_EQ(kWorkers[v](guarded.data(), 8, 8, 8 * channels, 7, 7, 1, 1, dst.data(), 16, 2, 2, 0.5, 0.5, 0.0,
                                  0.0, channels, 3, kSample8u, 0, kInterpNearest, 1),
                      kImgOk);
            const uint8_t* last = guarded.data() + guarded.size() - channels;
            EXPECT_EQ(std::memcmp(dst.data(), last, 3), 0);
        }
    }
}

// ---- allocation failures ----

class Resize4Allocation : public r4test::CountingHeapTest {};

TEST_F(Resize4Allocation, EachAllocationFailingGivesNoMemoryWritesNothingAndReleasesTheRest)
{
    // The blocks field is the number of allocations a complete call makes, so a change in how a
    // kernel allocates its tables or buffers has to be matched here.
    struct Case {
        int interpolation, sampleType, blocks, status;
    };
    const Case cases[] = {
        {kInterpNearest, kSample8u, 2, kImgOk},
        {kInterpLinear, kSample8u, 6, kImgOk},
        {kInterpLinear, kSample16u, 6, kImgOk},
        {kInterpLinear, kSampleFloat, 6, kImgOk},
        {kInterpCubic, kSample8u, 8, kImgOk},
        {kInterpCubic, kSample16u, 8, kImgOk},
        {kInterpCubic, kSampleFloat, 8, kImgOk},
        {kInterpWide, kSample8u, 12, kImgOk},
        {kInterpWide, kSample16u, 12, kImgOk},
        {kInterpWide, kSampleFloat, 12, kImgOk},
    };
    std::vector<uint8_t> src(4 * 4 * 24 * 24, 9);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const Case& c : cases) {
            // Fails the first allocation, then the second, and so on, until the chosen one lies
            // past the last that the call makes. With two blocks, k = 1 and 2 fail and k = 3
            // succeeds, which is why k - 1 is compared with the block count.
            for (int k = 1;; ++k) {
                std::vector<uint8_t> dst(4 * 4 * 40 * 40, 0xEE);
                CountingHeap::allocations = CountingHeap::releases = 0;
                CountingHeap::failAt = k;
                const int status = kWorkers[v](src.data(), 24, 24, 4 * 4 * 24, 0, 0, 24, 24, dst.data(), 4 * 4 * 40,
                                               40, 40, 1.5, 1.5, 0.0, 0.0, 4, 3, c.sampleType, 0, c.interpolation, 1);
                // The counter includes the refused attempt, so reaching k means the failure took
                // place. That attempt produced no block, hence one release fewer than allocations.
                const bool failed = CountingHeap::allocations >= k;
                EXPECT_EQ(CountingHeap::releases, CountingHeap::allocations - (failed ? 1 : 0))
                    << "variant " << v << " interpolation " << c.interpolation << " failing allocation " << k;
                if (!failed) {
                    EXPECT_EQ(status, c.status);
                    EXPECT_EQ(k - 1, c.blocks) << "allocations of interpolation " << c.interpolation;
                    break;
                }
                ASSERT_EQ(status, kImgNoMemory) << "variant " << v << " failing allocation " << k;
                EXPECT_EQ(CountingHeap::allocations, k) << "nothing is allocated after a failure";
                for (uint8_t b : dst) ASSERT_EQ(b, 0xEE);
                // Ends the otherwise unbounded loop if the calls keep failing for every k.
                ASSERT_LT(k, 20);
            }
        }
        // Through the entry: the same rule.
        CountingHeap::allocations = CountingHeap::releases = 0;
        // The first three allocations succeed and the fourth is refused, so exactly three releases
        // are due.
        CountingHeap::failAt = 4;
        std::vector<uint8_t> dst(4 * 40 * 40, 0xEE);
        EXPECT_EQ(kEntries[v](src.data(), 24, 24, 96, 0, 0, 24, 24, dst.data(), 160, 40, 40, 1.5, 1.5, kInterpLinear),
                  kImgNoMemory);
        EXPECT_EQ(CountingHeap::releases, 3);
        for (uint8_t b : dst) ASSERT_EQ(b, 0xEE);
    }
}

}  // namespace
