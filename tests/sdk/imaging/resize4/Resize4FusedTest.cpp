// The one-pass linear rows of variant 4 (8-bit, three of four samples): rows
// whose two source rows no neighbouring row shares are blended without the row
// buffers. Their bytes must equal the two-pass formulas exactly: against the
// general passes of variant 2 and the scalar model over sizes, regions, factors
// and tails, against the formulas for every column weight, and without a read
// outside the source.

#include "tests/sdk/imaging/resize4/Resize4Support.h"

#include "tests/sdk/imaging/core/GuardedBuffer.h"

namespace {

using namespace r4test;

// Counts the rows a call blended in one pass (reported without a buffer).
struct OnePassCounter {
    int rows = 0;
    int buffered = 0;
    Resize4Probe probe{this, nullptr, &OnRowPass, nullptr};
    OnePassCounter() { SetResize4ProbeForTesting(&probe); }
    ~OnePassCounter() { SetResize4ProbeForTesting(nullptr); }
    OnePassCounter(const OnePassCounter&) = delete;
    OnePassCounter& operator=(const OnePassCounter&) = delete;
    static void OnRowPass(void* ctx, const void*, const void* buffer)
    {
        auto& c = *static_cast<OnePassCounter*>(ctx);
        ++(buffer == nullptr ? c.rows : c.buffered);
    }
};

// Samples of only 0 and 255 (the largest differences), or random.
Picture<uint8_t> TestPicture(int width, int height, unsigned seed, bool extremes)
{
    Picture<uint8_t> p = RandomPicture<uint8_t>(width, height, 4, seed);
    if (extremes) {
        for (auto& s : p.samples) s = (s & 1) != 0 ? 255 : 0;
    }
    return p;
}

int Call(int variant, const uint8_t* first, const Picture<uint8_t>& src, int step, const Request& r, uint8_t* dst,
         int dstStep)
{
    return kWorkers[variant](first, src.width, src.height, step, r.roiX, r.roiY, r.roiW, r.roiH, dst, dstStep,
                             r.dstW, r.dstH, r.fx, r.fy, 0.0, 0.0, 4, 3, kSample8u, 0, kInterpLinear, 1);
}

// Variant 4 against variant 2 and the model, top-down and bottom-up, into a
// destination that starts off the 16-byte grid. Returns the rows blended in one pass.
int CheckCase(const Picture<uint8_t>& src, const Request& r, const char* what)
{
    const int dstStep = 4 * r.dstW + 12;
    const size_t bytes = static_cast<size_t>(dstStep) * r.dstH + 3;
    std::vector<uint8_t> before(bytes);
    std::mt19937 rng(static_cast<unsigned>(r.dstW * 131 + r.dstH));
    for (auto& b : before) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> model(before.begin() + 3, before.end());
    const bool sized = Model(kVariantSsse3, src, r, model, dstStep);
    model.insert(model.begin(), before.begin(), before.begin() + 3);

    std::vector<uint8_t> general = before;
    const int expected = sized ? kImgOk : kImgTooSmall;
    EXPECT_EQ(Call(kVariantSse2, src.samples.data(), src, src.step, r, general.data() + 3, dstStep), expected);

    std::vector<uint8_t> flipped(src.samples.size());
    for (int y = 0; y < src.height; ++y) {
        std::memcpy(&flipped[static_cast<size_t>(src.step) * (src.height - 1 - y)],
                    &src.samples[static_cast<size_t>(src.step) * y], src.step);
    }
    int onePass = 0;
    for (bool bottomUp : {false, true}) {
        std::vector<uint8_t> fast = before;
        OnePassCounter counter;
        const uint8_t* first = bottomUp ? flipped.data() + static_cast<size_t>(src.step) * (src.height - 1)
                                        : src.samples.data();
        EXPECT_EQ(Call(kVariantSsse3, first, src, bottomUp ? -src.step : src.step, r, fast.data() + 3, dstStep),
                  expected);
        onePass += counter.rows / 2;
        if (!SameBytes(fast, general) || !SameBytes(fast, model)) {
            size_t i = 0;
            while (i < fast.size() && fast[i] == model[i]) ++i;
            ADD_FAILURE() << what << ": " << src.width << " x " << src.height << " region " << r.roiX << ","
                          << r.roiY << " " << r.roiW << " x " << r.roiH << " factors " << r.fx << " x " << r.fy
                          << (bottomUp ? " bottom-up" : "") << ", first difference at byte " << i
                          << (SameBytes(fast, general) ? "" : " (differs from variant 2)");
            return onePass;
        }
    }
    return onePass;
}

TEST(Resize4OnePass, RowsEqualTheGeneralPassesOverSizesRegionsAndFactors)
{
    R4_SKIP_UNLESS_RUNS(kVariantSsse3);
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{5, 9}, {16, 40}, {37, 23}, {64, 17}, {131, 30}};
    // Column steps of 0 to 1 pixel (enlarging), 1 to 2, 2, and 2 or more
    // (pairs loaded in two parts).
    const double columnFactors[] = {2.0, 1.45, 1.0, 0.62, 0.5, 0.37, 0.21};
    // Row factors whose rows need two new source rows each (0.62: only some).
    const double rowFactors[] = {0.5, 0.45, 0.3, 0.62};
    int onePass = 0;
    for (const Size& s : sizes) {
        for (bool extremes : {false, true}) {
            const auto src = TestPicture(s.w, s.h, 17u * s.w + s.h, extremes);
            struct Region {
                int x, y, w, h;
            };
            const Region regions[] = {{0, 0, s.w, s.h},
                                      {s.w / 4, s.h / 3, s.w, s.h},  // clipped to the right and bottom edges
                                      {1, 1, s.w - 3, s.h - 2}};
            for (const Region& g : regions) {
                if (g.w < 2 || g.h < 2) continue;
                for (double fx : columnFactors) {
                    for (double fy : rowFactors) {
                        const Request r{g.x, g.y, g.w, g.h, 300, 100, fx, fy, kInterpLinear, 3};
                        onePass += CheckCase(src, r, extremes ? "0 and 255" : "random");
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
    EXPECT_GT(onePass, 1000);
}

TEST(Resize4OnePass, WideRowsThatNeedSeveralColumnPlansAndOddWidths)
{
    R4_SKIP_UNLESS_RUNS(kVariantSsse3);
    const auto src = TestPicture(2301, 12, 5, false);
    for (int width : {1100, 1031, 1025, 1024, 513, 511}) {
        for (double fx : {0.5, 0.46, 0.9}) {
            // The destination width is the bound (the scaled width is larger or equal).
            const Request r{0, 0, 2301, 12, width, 6, fx, 0.5, kInterpLinear, 3};
            const int onePass = CheckCase(src, r, "wide");
            if (HasFailure()) return;
            EXPECT_EQ(onePass, 2 * 5) << "every row after the first, top-down and bottom-up";
        }
    }
}

// The one-pass rows of the kernel directly against the formulas, for every
// column weight 0 to 16384 and row weights about the 8192 split.
void CheckEveryWeight(const std::vector<int32_t>& columnIndex, int sourceWidth, unsigned seed)
{
    const int width = static_cast<int>(columnIndex.size());
    const std::vector<uint16_t> rowWeights = {0, 1, 57, 4096, 8191, 8192, 8193, 12000, 16383, 16384, 777};
    const int height = static_cast<int>(rowWeights.size()) + 1;
    // Destination row y reads source rows 2y and 2y + 1, so no two rows share one.
    const int sourceStep = 4 * sourceWidth;
    std::vector<uint8_t> src(static_cast<size_t>(sourceStep) * 2 * height);
    std::mt19937 rng(seed);
    const uint8_t extremes[] = {0, 1, 127, 128, 254, 255};
    for (auto& s : src) s = (rng() & 1) != 0 ? extremes[rng() % 6] : static_cast<uint8_t>(rng());
    std::vector<int32_t> rowIndex(height);
    for (int y = 0; y < height; ++y) rowIndex[y] = 2 * y * sourceStep;
    std::vector<uint16_t> rows(height);
    for (int y = 1; y < height; ++y) rows[y] = rowWeights[y - 1];
    std::vector<uint16_t> pairs(2 * width);
    for (int x = 0; x < width; ++x) {
        const int right = x <= 16384 ? x : static_cast<int>(rng() % 16385);
        pairs[2 * x] = static_cast<uint16_t>(16384 - right);
        pairs[2 * x + 1] = static_cast<uint16_t>(right);
    }
    std::vector<int16_t> buffers[2] = {std::vector<int16_t>(3 * width + 12), std::vector<int16_t>(3 * width + 12)};
    const int dstStep = 4 * width + 4;
    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * height);
    for (auto& d : dst) d = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before = dst;

    Resize4Job job{};
    job.source = src.data();
    job.destination = dst.data();
    job.sourceStep = sourceStep;
    job.destinationStep = dstStep;
    job.width = width;
    job.height = height;
    job.rowIndex = rowIndex.data();
    job.columnIndex = columnIndex.data();
    job.rowTable = rows.data();
    job.columnTable = pairs.data();
    job.buffers[0] = buffers[0].data();
    job.buffers[1] = buffers[1].data();
    job.channels = 4;
    job.processed = 3;
    OnePassCounter counter;
    ASSERT_EQ(kTables[kVariantSsse3][kGroupLinear](job), kImgOk);
    EXPECT_EQ(counter.rows, 2 * (height - 1));

    for (int y = 0; y < height; ++y) {
        const int w = rows[y];
        for (int x = 0; x < width; ++x) {
            const uint8_t* a = src.data() + rowIndex[y] + columnIndex[x];
            const uint8_t* b = a + sourceStep;
            const int w1 = pairs[2 * x + 1], w0 = pairs[2 * x];
            for (int c = 0; c < 4; ++c) {
                const size_t at = static_cast<size_t>(y) * dstStep + 4 * x + c;
                if (c == 3) {
                    ASSERT_EQ(dst[at], before[at]);
                    continue;
                }
                const int t = (a[c] * w0 + a[c + 4] * w1 + 128) >> 8;
                const int u = (b[c] * w0 + b[c + 4] * w1 + 128) >> 8;
                const int expected = (t * (16384 - w) + u * w + 0x80000) >> 20;
                ASSERT_EQ(dst[at], expected) << "pixel " << x << " sample " << c << " column weight " << w1
                                             << " row weight " << w << " samples " << int(a[c]) << " "
                                             << int(a[c + 4]) << " / " << int(b[c]) << " " << int(b[c + 4]);
            }
        }
    }
}

TEST(Resize4OnePass, EveryColumnWeightGivesTheTwoPassValue)
{
    R4_SKIP_UNLESS_RUNS(kVariantSsse3);
    const int width = 16385 + 2;  // every weight, and an odd width
    {
        // Columns two pixels apart: the pairs' single loads with one mask.
        std::vector<int32_t> ci(width);
        for (int x = 0; x < width; ++x) ci[x] = 8 * x;
        CheckEveryWeight(ci, 2 * width + 1, 1);
    }
    {
        // Steps of 0 to 4 pixels: single loads with their own masks and pairs in two loads.
        std::vector<int32_t> ci(width);
        std::mt19937 rng(2);
        int k = 0;
        for (int x = 0; x < width; ++x) {
            ci[x] = 4 * k;
            k += static_cast<int>(rng() % 5);
        }
        CheckEveryWeight(ci, k + 2, 3);
    }
}

TEST(Resize4OnePass, NoReadOutsideTheSource)
{
    R4_SKIP_UNLESS_RUNS(kVariantSsse3);
    int onePass = 0;
    for (int w = 2; w <= 40; ++w) {
        const int h = (w * 5) % 23 + 6;
        const auto src = TestPicture(w, h, 9u * w, false);
        const size_t rowBytes = static_cast<size_t>(4) * w;
        for (int combo = 0; combo < 4; ++combo) {
            const bool againstEnd = combo < 2;
            const bool bottomUp = combo % 2 == 1;
            GuardedBuffer guarded(rowBytes * h,
                                  againstEnd ? GuardedBuffer::Side::AgainstEnd : GuardedBuffer::Side::AgainstStart);
            for (int y = 0; y < h; ++y) {
                std::memcpy(guarded.data() + (bottomUp ? h - 1 - y : y) * rowBytes,
                            src.samples.data() + static_cast<size_t>(y) * src.step, rowBytes);
            }
            const uint8_t* first = guarded.data() + (bottomUp ? (h - 1) * rowBytes : 0);
            const int step = static_cast<int>(bottomUp ? -static_cast<long long>(rowBytes) : rowBytes);
            for (double fx : {1.6, 0.9, 0.5, 0.3}) {
                for (int x0 : {0, w / 2}) {
                    const Request r{x0, 0, w - x0, h, 90, 40, fx, 0.4, kInterpLinear, 3};
                    if (r.roiW < 1) continue;
                    const int dstStep = 4 * 90;
                    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * 40, 7), model = dst;
                    OnePassCounter counter;
                    const int status = Call(kVariantSsse3, first, src, step, r, dst.data(), dstStep);
                    onePass += counter.rows;
                    const bool sized = Model(kVariantSsse3, src, r, model, dstStep);
                    ASSERT_EQ(status, sized ? kImgOk : kImgTooSmall);
                    ASSERT_TRUE(SameBytes(dst, model)) << w << " x " << h << " factor " << fx << " from " << x0;
                }
            }
        }
    }
    EXPECT_GT(onePass, 0);
}

}  // namespace
