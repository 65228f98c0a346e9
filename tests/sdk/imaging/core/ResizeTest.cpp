/*
 * Runs the packed 4:2:2 resize entries, and in a last test the four-channel ones, through argument
 * checks, hand-computed results, comparisons between processor variants and exact-size buffers.
 * Most tests start from a default Call, change a few fields and loop over the variant index, which
 * selects an entry from a table. Output buffers are usually filled with a sentinel first, so a
 * refused call or a write past the derived size shows as a changed byte. Expected bytes come from
 * worked numbers, from the source picture itself or from another variant's output. The source x
 * offset counts pixel pairs, while widths count pixels.
 */
#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"

#include "tests/sdk/imaging/core/GuardedBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The index into this table is the variant number used throughout, so the order must follow the
// kVariant constants: the NaN test compares an index with kVariantSse2, and the agreement tests
// treat entry 0 as the generic reference.
const ResizeYuv422Fn kResize[] = {&ResizeYuv422Generic, &ResizeYuv422Sse, &ResizeYuv422Sse2, &ResizeYuv422Sse3,
                                  &ResizeYuv422Ssse3};
constexpr uint8_t kUntouched = 0xEE;
#if defined(QM_REDUCED_SWEEP)
constexpr int kScenarioStride = 3;  // sanitized builds: every third scenario
#else
constexpr int kScenarioStride = 1;
#endif

// A packed 4:2:2 picture with values in 16..235, so the sentinel never appears.
std::vector<uint8_t> Picture(int width, int height, unsigned seed)
{
    // Two bytes per pixel: luma in the even bytes, the shared chroma samples alternating in the
    // odd ones. The size_t cast comes first so that the product is not formed in int.
    std::vector<uint8_t> p(2 * static_cast<size_t>(width) * height);
    // The standard fixes the output of mt19937 for a given seed, so a failing comparison can be
    // repeated with the same picture. The remainder is 0..219, which the offset of 16 moves to
    // 16..235.
    std::mt19937 rng(seed);
    for (auto& b : p) b = static_cast<uint8_t>(16 + rng() % 220);
    return p;
}

// The defaults describe a valid 1:1 resize of a 720 x 576 picture. A test that edits one field
// therefore fails for that field alone, and the check cases rely on this.
struct Call {
    int srcW = 720, srcH = 576, roiX = 0, roiY = 0, roiW = 720, roiH = 576;
    int dstW = 720, dstH = 576;
    double fx = 1.0, fy = 1.0;
    int interp = kInterpLinear;
};

// A srcStep of 0 stands for tightly packed rows of 2 * srcW bytes, so a real step of 0 cannot be
// passed through here. A negative step goes through unchanged, which the bottom-up test needs.
int Resize(int variant, const uint8_t* src, uint8_t* dst, int dstStep, const Call& c, int srcStep = 0)
{
    // The region is passed as it stands: roiX is in pixel pairs, so roiX 40 starts 160 bytes into
    // a row, and roiW is in pixels.
    return kResize[variant](src, c.srcW, c.srcH, srcStep != 0 ? srcStep : 2 * c.srcW, c.roiX, c.roiY, c.roiW,
                            c.roiH, dst, dstStep, c.dstW, c.dstH, c.fx, c.fy, c.interp);
}

// ---- argument checks ----

struct CheckCase {
    const char* name;
    Call call;
    bool nullSource;
    int status;
};

// Takes a plain function pointer, so only lambdas without captures fit. Returning the edited copy
// lets a case table hold complete calls in its initializer.
Call With(void (*edit)(Call&))
{
    Call c;
    edit(c);
    return c;
}

// Ordered comparisons with NaN are false, so whether a range check rejects it depends on which way
// round the check is written.
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ResizeYuv422Checks, OrderedStatusCodesAndNothingWritten)
{
    // Cases with two faults pin the order of the checks: a null source wins over an odd width, a
    // region outside wins over destination width 0, and a bad factor wins over a bad mode. The x
    // offset is compared with the full width first, so 720 is outside. An offset of 360 pairs
    // passes that test but leaves 720 - 2 * 360 = 0 pixels, which is reported as too small. A
    // scaled width of 2 * 0.7 = 1.4 is refused, while the size test below accepts 1.6.
    const CheckCase cases[] = {
        {"null source with odd width", With([](Call& c) { c.srcW = 721; }), true, kImgNullPointer},
        {"source width 0", With([](Call& c) { c.srcW = 0; }), false, kImgBadSize},
        {"source height -1", With([](Call& c) { c.srcH = -1; }), false, kImgBadSize},
        {"negative roi x", With([](Call& c) { c.roiX = -2; }), false, kImgBadSize},
        {"roi height 0", With([](Call& c) { c.roiH = 0; }), false, kImgBadSize},
        {"roi x at source width", With([](Call& c) { c.roiX = 720; }), false, kImgRoiOutside},
        {"roi y at source height", With([](Call& c) { c.roiY = 576; }), false, kImgRoiOutside},
        {"roi outside before bad destination", With([](Call& c) { c.roiY = 576; c.dstW = 0; }), false, kImgRoiOutside},
        {"destination height 0", With([](Call& c) { c.dstH = 0; }), false, kImgBadSize},
        {"odd source width", With([](Call& c) { c.srcW = 719; }), false, kImgBadSize},
        {"odd roi width", With([](Call& c) { c.roiW = 717; }), false, kImgBadSize},
        {"odd roi x", With([](Call& c) { c.roiX = 3; }), false, kImgBadSize},
        {"destination width 1", With([](Call& c) { c.dstW = 1; }), false, kImgBadSize},
        {"x factor 0", With([](Call& c) { c.fx = 0.0; }), false, kImgBadFactor},
        {"y factor -1", With([](Call& c) { c.fy = -1.0; }), false, kImgBadFactor},
        {"interpolation 3", With([](Call& c) { c.interp = 3; }), false, kImgBadInterpolation},
        {"factor before interpolation", With([](Call& c) { c.interp = 3; c.fx = 0.0; }), false, kImgBadFactor},
        {"interpolation 16", With([](Call& c) { c.interp = 16; }), false, kImgBadInterpolation},
        {"super-sampling upwards", With([](Call& c) { c.interp = kInterpSuper; c.fx = 1.2; }), false, kImgBadFactor},
        {"width x factor 1.4", With([](Call& c) { c.roiW = 2; c.fx = 0.7; }), false, kImgTooSmall},
        {"height x factor 0.4", With([](Call& c) { c.roiH = 1; c.fy = 0.4; }), false, kImgTooSmall},
        {"roi x at half the width", With([](Call& c) { c.roiX = 360; }), false, kImgTooSmall},
        {"roi x past half the width", With([](Call& c) { c.roiX = 400; }), false, kImgTooSmall},
    };
    const std::vector<uint8_t> src = Picture(720, 576, 1);
    std::vector<uint8_t> dst(1440 * 576);
    for (int v = 0; v < kVariantCount; ++v) {
        for (const CheckCase& c : cases) {
            // Refilled for each case, so a stray write is reported under the name of the case that
            // made it.
            std::memset(dst.data(), kUntouched, dst.size());
            EXPECT_EQ(Resize(v, c.nullSource ? nullptr : src.data(), dst.data(), 1440, c.call), c.status)
                << c.name << ", variant " << v;
            // The same faulty call with a null destination must report the null pointer, whatever
            // else is wrong with it. This places the pointer check ahead of all the others in the
            // table.
            EXPECT_EQ(Resize(v, src.data(), nullptr, 1440, c.call), kImgNullPointer)
                << "null destination, " << c.name;
            // Sampling 832 bytes keeps the loop over all cases and variants short. Since 997
            // shares no factor with the 1440-byte row, the samples drift across the columns and
            // hit both luma and chroma bytes.
            for (size_t i = 0; i < dst.size(); i += 997) ASSERT_EQ(dst[i], kUntouched) << c.name;
        }
    }
}

// Two calls per variant locate the NaN in the order of checks: with a valid mode the older
// variants get as far as the size test, with mode 3 they stop at the mode test before it.
TEST(ResizeYuv422Checks, FactorThatIsNotANumber)
{
    const std::vector<uint8_t> src = Picture(16, 4, 2);
    std::vector<uint8_t> dst(64, kUntouched);
    Call c;
    c.srcW = c.roiW = c.dstW = 16;
    c.srcH = c.roiH = c.dstH = 4;
    c.fx = kNan;
    for (int v = 0; v < kVariantCount; ++v) {
        // Generic and SSE let it pass the factor test and fail later; SSE2 and up reject it at once.
        c.interp = kInterpLinear;
        EXPECT_EQ(Resize(v, src.data(), dst.data(), 32, c), v >= kVariantSse2 ? kImgBadFactor : kImgTooSmall);
        c.interp = 3;
        EXPECT_EQ(Resize(v, src.data(), dst.data(), 32, c), v >= kVariantSse2 ? kImgBadFactor : kImgBadInterpolation);
    }
    // The destination is never refilled between calls, so this single pass covers every variant
    // and both modes.
    for (uint8_t b : dst) EXPECT_EQ(b, kUntouched);
}

// ---- destination size ----

// Columns written in row 0 and rows written in column 0: a byte counts as
// written when it differs from the sentinel of either of two runs.
void WrittenExtent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int step, int& columns, int& rows)
{
    // One run alone could mislead: 0x11 is 17, a value the source picture can hold, and cubic
    // overshoot can leave 16..235 and reach 0xEE. A byte left alone keeps both fills, while one
    // result cannot equal both sentinels.
    auto written = [&](size_t i) { return a[i] != kUntouched || b[i] != 0x11; };
    // Looks at the luma byte of each pixel, two bytes apart, and stops at the first one still
    // untouched. The step bounds the count, so a full row of 1440 bytes gives 720.
    columns = 0;
    while (columns * 2 < step && written(2 * columns)) ++columns;
    // Walks down the first column until an untouched row or the end of the buffer, so the buffer
    // needs a spare row if one row too many is to be noticed.
    rows = 0;
    while (static_cast<size_t>(rows) * step < a.size() && written(static_cast<size_t>(rows) * step)) ++rows;
}

TEST(ResizeYuv422Size, DerivedDestinationSize)
{
    struct Case {
        const char* name;
        Call call;
        int columns, rows;
    };
    // The size is the smaller of the wanted size and clipped region times factor, with the width
    // cut to an even number and minimums of 2 columns and 1 row. Wanted 720 at factor 0.5 gives
    // 360, wanted 300 stays 300, and wanted 7 becomes 6. A width of 2 * 0.8 = 1.6 is raised to 2.
    // An offset of 100 pairs leaves 720 - 200 = 520 columns, and starting at row 500 leaves 76
    // rows.
    const Case cases[] = {
        {"identity", Call{}, 720, 576},
        {"half width, wanted 720", With([](Call& c) { c.fx = 0.5; }), 360, 576},
        {"half width, wanted 300", With([](Call& c) { c.fx = 0.5; c.dstW = 300; }), 300, 576},
        {"width x factor 1.6", With([](Call& c) { c.roiW = 2; c.fx = 0.8; }), 2, 576},
        {"height x factor 0.5", With([](Call& c) { c.roiH = 1; c.fy = 0.5; }), 720, 1},
        {"odd wanted width", With([](Call& c) { c.dstW = 7; }), 6, 576},
        {"region cut at the right edge", With([](Call& c) { c.roiX = 100; c.roiW = 720; }), 520, 576},
        {"region cut at the bottom", With([](Call& c) { c.roiY = 500; }), 720, 76},
    };
    const std::vector<uint8_t> src = Picture(720, 576, 3);
    // 577 rows, one more than the tallest expected result, so a surplus row is counted instead of
    // running off the buffer.
    std::vector<uint8_t> dst(1440 * 577), dst2(1440 * 577);
    for (int v = 0; v < kVariantCount; ++v) {
        for (int interp : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpSuper}) {
            for (size_t ci = 0; ci < std::size(cases); ci += kScenarioStride) {
                const Case& c = cases[ci];
                Call call = c.call;
                call.interp = interp;
                std::memset(dst.data(), kUntouched, dst.size());
                std::memset(dst2.data(), 0x11, dst2.size());
                // Both runs must succeed before the extent is measured. After a refused call the
                // buffers would hold only their fills and the extent would come out as 0 x 0.
                ASSERT_EQ(Resize(v, src.data(), dst.data(), 1440, call), kImgOk) << c.name;
                ASSERT_EQ(Resize(v, src.data(), dst2.data(), 1440, call), kImgOk) << c.name;
                int columns, rows;
                WrittenExtent(dst, dst2, 1440, columns, rows);
                EXPECT_EQ(columns, c.columns) << c.name << " variant " << v << " interpolation " << interp;
                EXPECT_EQ(rows, c.rows) << c.name << " variant " << v << " interpolation " << interp;
            }
        }
    }
}

// ---- worked examples ----

TEST(ResizeYuv422Examples, IdentityReproducesTheRegion)
{
    const std::vector<uint8_t> src = Picture(720, 576, 4);
    std::vector<uint8_t> dst(src.size());
    for (int v = 0; v < kVariantCount; ++v) {
        for (int interp : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpSuper}) {
            Call c;
            c.interp = interp;
            // Source bytes are at least 16, so a zero left in the destination also marks a byte
            // that was not written.
            std::memset(dst.data(), 0, dst.size());
            ASSERT_EQ(Resize(v, src.data(), dst.data(), 1440, c), kImgOk);
            EXPECT_EQ(dst, src) << "variant " << v << " interpolation " << interp;
        }
    }
    // A region inside the picture, byte for byte.
    for (int v = 0; v < kVariantCount; ++v) {
        for (int interp : {kInterpNearest, kInterpLinear, kInterpCubic}) {
            Call c;
            // Forty pairs are 80 pixels or 160 bytes, which is the offset added to the source row
            // in the comparison below. The 200-pixel region then fills 400 bytes.
            c.roiX = 40;
            c.roiY = 33;
            c.roiW = c.dstW = 200;
            c.roiH = c.dstH = 100;
            c.interp = interp;
            std::vector<uint8_t> out(400 * 100);
            ASSERT_EQ(Resize(v, src.data(), out.data(), 400, c), kImgOk);
            for (int r = 0; r < 100; ++r) {
                ASSERT_EQ(std::memcmp(&out[400 * r], &src[1440 * (33 + r) + 160], 400), 0)
                    << "variant " << v << " interpolation " << interp << " row " << r;
            }
        }
    }
}

TEST(ResizeYuv422Examples, LinearAndCubicDoublingOfFourPixels)
{
    // 8 x 4 picture, every row luma 16 80 144 208 255 255 255 255, chroma 128.
    const uint8_t luma[8] = {16, 80, 144, 208, 255, 255, 255, 255};
    std::vector<uint8_t> src(16 * 4);
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 8; ++i) {
            src[16 * r + 2 * i] = luma[i];
            src[16 * r + 2 * i + 1] = 128;
        }
    }
    // The first and last destination pixels sit on the first and last region columns, so pixel i
    // lies at column 3 * i / 7 and its luma is 16 + 192 * i / 7, rounded. Pixel 2 gives 70.86,
    // hence 71, and pixel 7 gives exactly 208. The 255s right of the region play no part here.
    const uint8_t linear[8] = {16, 43, 71, 98, 126, 153, 181, 208};
    // Differs from the linear row only at pixels 5 and 6. They lie between columns 2 and 3, where
    // the four-sample kernel also takes in column 4, outside the region, whose 255 breaks the even
    // slope.
    const uint8_t cubic[8] = {16, 43, 71, 98, 126, 154, 182, 208};
    for (int v = 0; v < kVariantCount; ++v) {
        for (int interp : {kInterpLinear, kInterpCubic}) {
            Call c;
            c.srcW = 8;
            c.srcH = 4;
            c.roiW = 4;
            c.roiH = 4;
            c.dstW = 8;
            c.dstH = 4;
            c.fx = 2.0;
            c.interp = interp;
            std::vector<uint8_t> dst(16 * 4, kUntouched);
            ASSERT_EQ(Resize(v, src.data(), dst.data(), 16, c), kImgOk);
            const uint8_t* want = interp == kInterpLinear ? linear : cubic;
            for (int r = 0; r < 4; ++r) {
                for (int i = 0; i < 8; ++i) {
                    EXPECT_EQ(dst[16 * r + 2 * i], want[i]) << "variant " << v << " interp " << interp << " px " << i;
                    EXPECT_EQ(dst[16 * r + 2 * i + 1], 128);
                }
            }
        }
    }
}

TEST(ResizeYuv422Examples, SuperSampling)
{
    for (int v = 0; v < kVariantCount; ++v) {
        // Halving both ways: the integer path.
        {
            const uint8_t src[16] = {10, 100, 20, 200, 30, 110, 41, 210, 12, 102, 22, 202, 32, 112, 43, 212};
            uint8_t dst[4] = {};
            Call c;
            c.srcW = c.roiW = 4;
            c.srcH = c.roiH = 2;
            c.dstW = 2;
            c.dstH = 1;
            c.fx = c.fy = 0.5;
            c.interp = kInterpSuper;
            ASSERT_EQ(Resize(v, src, dst, 4, c, 8), kImgOk);
            // Each luma is the mean of a 2 x 2 block: (10 + 20 + 12 + 22) / 4 = 16, and (30 + 41 +
            // 32 + 43) / 4 = 36.5, rounded up to 37. Chroma is averaged over samples of its own
            // kind, in every fourth byte: (100 + 110 + 102 + 112) / 4 = 106 and (200 + 210 + 202 +
            // 212) / 4 = 206.
            const uint8_t want[4] = {16, 106, 37, 206};
            EXPECT_EQ(std::memcmp(dst, want, 4), 0) << "variant " << v;
        }
        // Horizontal 2/3.
        {
            const uint8_t src[12] = {10, 100, 40, 200, 70, 130, 100, 170, 130, 160, 160, 140};
            uint8_t dst[8] = {};
            Call c;
            c.srcW = c.roiW = 6;
            c.srcH = c.roiH = 1;
            c.dstW = 6;
            c.dstH = 1;
            c.fx = 2.0 / 3.0;
            c.fy = 1.0;
            c.interp = kInterpSuper;
            ASSERT_EQ(Resize(v, src, dst, 8, c, 12), kImgOk);
            // Each result spans 1.5 source samples, and a shared sample counts half on either
            // side. Luma starts (10 + 40 / 2) / 1.5 = 20, then (40 / 2 + 70) / 1.5 = 60. The first
            // chroma pair is (100 + 130 / 2) / 1.5 = 110 and (200 + 170 / 2) / 1.5 = 190. Six
            // pixels were asked for, but 6 * 2 / 3 leaves 4, which is what the 8-byte destination
            // holds.
            const uint8_t want[8] = {20, 110, 60, 190, 110, 150, 150, 150};
            EXPECT_EQ(std::memcmp(dst, want, 8), 0) << "variant " << v;
        }
        // Vertical 2/3.
        {
            const uint8_t rows[4] = {16, 46, 76, 106};
            uint8_t src[16];
            for (int r = 0; r < 4; ++r) std::memset(src + 4 * r, rows[r], 4);
            // Four rows times 2/3 is 2.67, cut to 2 rows of 4 bytes, although dstH asks for 4.
            uint8_t dst[8] = {};
            Call c;
            c.srcW = c.roiW = 2;
            c.srcH = c.roiH = 4;
            c.dstW = 2;
            c.dstH = 4;
            c.fy = 2.0 / 3.0;
            c.interp = kInterpSuper;
            ASSERT_EQ(Resize(v, src, dst, 4, c, 4), kImgOk);
            // Rows are weighted as the columns were: (16 + 46 / 2) / 1.5 = 26 and (46 / 2 + 76) /
            // 1.5 = 66. Luma and chroma are equal within a source row, so all four bytes of a
            // result row match.
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(dst[i], 26);
                EXPECT_EQ(dst[4 + i], 66);
            }
        }
        // A reciprocal just below a whole number: no row counted twice.
        {
            uint8_t src[12 * 4];
            for (int r = 0; r < 12; ++r) std::memset(src + 4 * r, 16 + 10 * r, 4);
            uint8_t dst[4 * 4] = {};
            Call c;
            c.srcW = c.roiW = 2;
            c.srcH = c.roiH = 12;
            c.dstW = 2;
            c.dstH = 12;
            c.fy = 1.0 / (3.0 - 1e-9);
            c.interp = kInterpSuper;
            ASSERT_EQ(Resize(v, src, dst, 4, c, 4), kImgOk);
            // Each result averages source rows 3r to 3r + 2, which equals the middle one: row 0 is
            // (16 + 26 + 36) / 3 = 26. The span is 2.999999999 rows, so careless rounding at its
            // ends would pull in a neighbouring row and shift the mean.
            for (int r = 0; r < 4; ++r) EXPECT_EQ(dst[4 * r], 16 + 10 * (3 * r + 1)) << "row " << r;
        }
    }
}

// ---- agreement between variants ----

struct Scenario {
    Call call;
    int interp;
};

// Crosses eight geometries with four modes. Super-sampling is dropped for the two that enlarge,
// which leaves 30 scenarios.
std::vector<Scenario> Scenarios()
{
    std::vector<Scenario> list;
    const struct {
        int roiX, roiY, roiW, roiH, dstW, dstH;
        double fx, fy;
    } geometries[] = {
        {0, 0, 720, 576, 720, 576, 1.0, 1.0},      {0, 0, 720, 288, 720, 288, 1.0, 1.0},
        {0, 0, 720, 576, 360, 288, 0.5, 0.5},      {20, 10, 400, 300, 719, 517, 1.7, 1.3},
        {100, 50, 520, 526, 240, 180, 0.37, 0.29}, {8, 3, 64, 64, 720, 576, 11.25, 9.0},
        {0, 0, 720, 576, 480, 384, 2.0 / 3, 2.0 / 3}, {180, 200, 360, 376, 100, 100, 0.3, 0.3},
    };
    for (auto g : geometries) {
        for (int interp : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpSuper}) {
            Call c;
            c.roiX = g.roiX;
            c.roiY = g.roiY;
            c.roiW = g.roiW;
            c.roiH = g.roiH;
            c.dstW = g.dstW;
            c.dstH = g.dstH;
            c.fx = g.fx;
            c.fy = g.fy;
            c.interp = interp;
            // Super-sampling refuses factors above 1 with a status code, and the tests using this
            // list assert success.
            if (interp == kInterpSuper && (g.fx > 1 || g.fy > 1)) continue;
            list.push_back({c, interp});
        }
    }
    return list;
}

TEST(ResizeYuv422Variants, NearestAndLinearIdenticalCubicAndSuperWithinOne)
{
    const std::vector<uint8_t> src = Picture(720, 576, 5);
    const std::vector<Scenario> scenarios = Scenarios();
    for (size_t si = 0; si < scenarios.size(); si += kScenarioStride) {
        const Scenario& s = scenarios[si];
        std::vector<uint8_t> out[kVariantCount];
        for (int v = 0; v < kVariantCount; ++v) {
            // The buffer has the full 720 x 576 size even for small results, so the comparison
            // also covers the bytes that should have stayed untouched.
            out[v].assign(1440 * 576, kUntouched);
            ASSERT_EQ(Resize(v, src.data(), out[v].data(), 1440, s.call), kImgOk);
        }
        for (int v = 1; v < kVariantCount; ++v) {
            if (s.interp == kInterpNearest || s.interp == kInterpLinear) {
                EXPECT_EQ(out[v], out[0]) << "variant " << v << " interp " << s.interp;
                continue;
            }
            // Cubic: 2 to 4 agree among themselves; super-sampling: 1 to 4 agree.
            const int twin = s.interp == kInterpCubic ? (v >= 2 ? 2 : v) : (v >= 1 ? 1 : v);
            // Ties the vector variants to each other more tightly than to the generic one. For
            // variant 4 the twin is 2 in cubic and 1 in super-sampling. Where the twin is the
            // variant itself, as for variant 1, this line holds trivially and only the tolerance
            // below decides.
            EXPECT_EQ(out[v], out[twin]) << "variant " << v << " interp " << s.interp;
            int worst = 0;
            // The two bytes are promoted to int before the subtraction, so a negative difference
            // survives until abs takes it.
            for (size_t i = 0; i < out[v].size(); ++i) worst = std::max(worst, std::abs(out[v][i] - out[0][i]));
            EXPECT_LE(worst, 1) << "variant " << v << " interp " << s.interp;
        }
    }
}

TEST(ResizeYuv422Variants, BottomUpSourceGivesTheSamePicture)
{
    const int w = 720, h = 288;
    const std::vector<uint8_t> src = Picture(w, h, 6);
    std::vector<uint8_t> flipped(src.size());
    // Stores the rows in reverse order. Starting at the last stored row and stepping by -1440
    // bytes then visits the same picture from the top down.
    for (int r = 0; r < h; ++r) std::memcpy(&flipped[2 * w * r], &src[2 * w * (h - 1 - r)], 2 * w);
    const std::vector<Scenario> scenarios = Scenarios();
    for (int v = 0; v < kVariantCount; ++v) {
        // With a stride of 3 the variants start at 0, 1, 2, 0 and 1, so together they still visit
        // the whole list even though each one runs only a third of it.
        for (size_t si = v % kScenarioStride; si < scenarios.size(); si += kScenarioStride) {
            const Scenario& s = scenarios[si];
            Call c = s.call;
            // Keeps at least three source rows in the region after the height is cut to 288. The
            // largest roiY in the list is 200, so no present scenario is skipped.
            if (c.roiY + 2 >= h) continue;
            // Regions reaching below row 288 are now clipped by the entry: the one starting at row
            // 200 keeps 88 of its 376 rows.
            c.srcH = h;
            std::vector<uint8_t> a(1440 * 576, kUntouched), b(1440 * 576, kUntouched);
            ASSERT_EQ(Resize(v, src.data(), a.data(), 1440, c), kImgOk);
            ASSERT_EQ(Resize(v, flipped.data() + 2 * w * (h - 1), b.data(), 1440, c, -2 * w), kImgOk);
            EXPECT_EQ(a, b) << "variant " << v << " interp " << s.interp;
        }
    }
}

// The linear resize of a region (x in pixel pairs, full height) through
// variants 0, 2 and 4 into out[0..2], each destination row 4 bytes longer
// than the picture so that a write past it shows.
void LinearInVariants024(const uint8_t* src, int srcW, int srcH, int roiPairs, int roiW, int dstW, int dstH,
                         std::vector<uint8_t> out[3])
{
    // The factors are derived from the sizes, so region times factor comes back to the wanted size
    // and the whole destination width and height are exercised.
    const double fx = static_cast<double>(dstW) / roiW, fy = static_cast<double>(dstH) / srcH;
    const int step = 2 * dstW + 4;
    const int variants[3] = {0, 2, 4};
    for (int k = 0; k < 3; ++k) {
        out[k].assign(static_cast<size_t>(step) * dstH, kUntouched);
        ASSERT_EQ(kResize[variants[k]](src, srcW, srcH, 2 * srcW, roiPairs, 0, roiW, srcH, out[k].data(), step, dstW,
                                       dstH, fx, fy, kInterpLinear),
                  kImgOk)
            << srcW << " from pair " << roiPairs << " -> " << dstW << " x " << dstH << ", variant " << variants[k];
    }
}

// The SSSE3 variant's linear resize runs in 256-bit steps where the
// processor has AVX2 (per-pair shuffles, scalar sums where a pair's samples
// span more than 16 bytes or lie at the row's end): every destination width
// of narrow pictures, a sweep of widths of a 720-pixel picture, regions off
// the left edge and ending at the right one, and the composition's two
// geometries (a DVE field 720 x 288 -> 360 x 144, 704 x 576 -> 720 x 576),
// each source against a guard page, give the bytes of variants 0 and 2.
TEST(ResizeYuv422Variants, LinearIn256BitStepsGivesTheSameBytes)
{
    // Here roiX is in pixels and is halved at the call. Offset 8 with width 56 ends exactly at the
    // edge of a 64-pixel picture.
    struct Sweep {
        int srcW, srcH, roiX, roiW, dstFrom, dstTo, dstStepBy, dstH;
    };
    const Sweep sweeps[] = {
        {40, 4, 0, 40, 2, 130, 2, 5},       {64, 3, 8, 56, 2, 200, 2, 3},     {18, 2, 0, 18, 2, 60, 2, 4},
        {720, 3, 0, 720, 100, 1500, 26, 3}, {720, 4, 100, 620, 300, 1300, 34, 7},
    };
    struct Geometry {
        int srcW, srcH, roiX, roiW, dstW, dstH;
    };
    std::vector<Geometry> geometries = {{720, 288, 0, 720, 360, 144}, {704, 576, 0, 704, 720, 576}};
    // The starts and increments are even, so no width is cut down to a pair boundary. The five
    // sweeps add 279 geometries to the two fixed ones.
    for (const Sweep& w : sweeps)
        for (int d = w.dstFrom; d <= w.dstTo; d += w.dstStepBy) geometries.push_back({w.srcW, w.srcH, w.roiX, w.roiW, d, w.dstH});
    for (size_t gi = 0; gi < geometries.size(); gi += kScenarioStride) {
        const Geometry& g = geometries[gi];
        const size_t srcBytes = 2 * static_cast<size_t>(g.srcW) * g.srcH;
        GuardedBuffer src(srcBytes);
        // The seed follows the geometry's index, so a geometry gets the same picture in a reduced
        // sweep as in a full one.
        const std::vector<uint8_t> pic = Picture(g.srcW, g.srcH, 11 + static_cast<unsigned>(gi));
        std::memcpy(src.data(), pic.data(), srcBytes);
        std::vector<uint8_t> out[3];
        // An ASSERT inside a helper returns only from that helper. Without this wrapper the test
        // would go on and compare outputs that were never filled.
        ASSERT_NO_FATAL_FAILURE(LinearInVariants024(src.data(), g.srcW, g.srcH, g.roiX / 2, g.roiW, g.dstW, g.dstH,
                                                    out));
        EXPECT_EQ(out[2], out[0]) << "variant 4, " << g.srcW << " from " << g.roiX << " -> " << g.dstW << " x " << g.dstH;
        EXPECT_EQ(out[2], out[1]) << "variant 4 against 2, " << g.srcW << " -> " << g.dstW;
    }
}

// Reductions to half the region's width take each block's 32 source bytes
// in one load with fixed shuffles (and near-half ones mix such blocks with
// searched ones): full-range pictures (0 and 255 frequent) through the DVE
// field and frame, odd group counts with a tail, regions off the left edge,
// in the middle and ending at the right one, a source 2 bytes off its
// alignment, each against a guard page, give the bytes of variants 0 and 2.
TEST(ResizeYuv422Variants, HalvingIn256BitStepsGivesTheSameBytes)
{
    // Unlike the sweep above, roiX counts pairs here: offset 8 with width 64 ends at pixel 80. The
    // group counts are destination pairs. A block of 32 source bytes is 16 pixels and halves to 4
    // pairs, so width 28 has 14 pairs, three blocks with 2 left over, and width 18 has 9, two
    // blocks with 1 left over.
    struct Case {
        const char* name;
        int srcW, srcH, roiX, roiW, dstW, dstH, shift;
    };
    const Case cases[] = {
        {"DVE field", 720, 288, 0, 720, 360, 144, 0},
        {"DVE frame", 720, 576, 0, 720, 360, 288, 0},
        {"DVE field, source 2 bytes off", 720, 288, 0, 720, 360, 144, 2},
        {"14 groups: a tail of 2", 56, 6, 0, 56, 28, 3, 0},
        {"9 groups: a tail of 1", 36, 5, 0, 36, 18, 5, 2},
        {"ending at the right edge", 80, 4, 8, 64, 32, 2, 0},
        {"in the middle, taller", 720, 8, 90, 360, 180, 7, 2},
        {"near half: halving blocks then searched ones", 720, 4, 0, 720, 358, 2, 0},
        {"near half, at the right edge", 720, 4, 2, 716, 356, 3, 2},
    };
    for (const Case& c : cases) {
        const size_t srcBytes = 2 * static_cast<size_t>(c.srcW) * c.srcH;
        // The extra bytes go in front of the picture, so the shifted source still ends exactly
        // where the buffer does.
        GuardedBuffer buffer(srcBytes + c.shift);
        uint8_t* src = buffer.data() + c.shift;
        std::mt19937 rng(static_cast<unsigned>(c.srcW * 31 + c.dstW));
        for (size_t i = 0; i < srcBytes; ++i) {
            const unsigned r = rng();
            // A quarter of the bytes are 0, a quarter 255, and the rest take a value from higher
            // bits than the two that made the choice. The extremes push the weighted sums to their
            // limits.
            src[i] = static_cast<uint8_t>(r % 4 == 0 ? 0 : r % 4 == 1 ? 255 : (r >> 8) % 256);
        }
        std::vector<uint8_t> out[3];
        ASSERT_NO_FATAL_FAILURE(LinearInVariants024(src, c.srcW, c.srcH, c.roiX, c.roiW, c.dstW, c.dstH, out))
            << c.name;
        EXPECT_EQ(out[2], out[0]) << c.name;
        EXPECT_EQ(out[2], out[1]) << c.name << ", against variant 2";
    }
}

// ---- memory safety ----

// Source and destination sized exactly, each against a guard page: the
// regions run to the picture's right and bottom edges, tiny destinations are
// raised to their minimum, super-sampling spans run past the region.
TEST(ResizeYuv422Memory, NeverReadsOrWritesOutsideThePictures)
{
    struct Geometry {
        int srcW, srcH, roiX, roiY, roiW, roiH, dstW, dstH;
        double fx, fy;
    };
    const Geometry geometries[] = {
        {720, 288, 0, 0, 720, 288, 720, 288, 1.0, 1.0},
        {720, 288, 0, 0, 720, 288, 360, 144, 0.5, 0.5},
        {720, 288, 176, 100, 720, 288, 700, 400, 1.9, 1.4},
        {720, 288, 356, 287, 4, 1, 50, 50, 0.38, 0.6},     // raised to 2 x 1 at the corner
        {720, 288, 358, 286, 2, 2, 50, 50, 0.76, 0.3},
        {16, 8, 4, 6, 8, 2, 2, 1, 0.2, 0.3},
        {16, 8, 6, 0, 4, 8, 16, 16, 4.0, 2.0},
        {8, 4, 2, 2, 4, 2, 64, 64, 16.0, 32.0},
        {720, 288, 0, 0, 720, 288, 240, 96, 1.0 / 3 + 1e-12, 1.0 / 3},
        {720, 288, 300, 280, 120, 8, 37, 3, 0.31, 0.45},
        {6, 3, 0, 0, 6, 3, 12, 6, 2.0, 2.0},   // cubic falls back to linear
        {2, 1, 0, 0, 2, 1, 4, 2, 2.0, 2.0},    // any mode falls back to nearest
    };
    for (const Geometry& g : geometries) {
        const size_t srcBytes = 2 * static_cast<size_t>(g.srcW) * g.srcH;
        // A buffer can touch a guard page closely on one side only, so each geometry runs twice:
        // once to catch accesses past the end and once to catch those before the start.
        for (auto side : {GuardedBuffer::Side::AgainstEnd, GuardedBuffer::Side::AgainstStart}) {
            GuardedBuffer src(srcBytes, side);
            const std::vector<uint8_t> pic = Picture(g.srcW, g.srcH, 7);
            std::memcpy(src.data(), pic.data(), srcBytes);
            for (int interp : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpSuper}) {
                if (interp == kInterpSuper && (g.fx > 1 || g.fy > 1)) continue;
                // Size the destination to what the entry derives.
                const int clippedW = std::min(g.roiW, g.srcW - 2 * g.roiX);
                // The x offset is doubled because it counts pairs, the y offset is not. For the
                // corner case the clip gives min(4, 720 - 712) = 4 columns and min(4 rows
                // available, 1) = 1 row.
                const int clippedH = std::min(g.roiH, g.srcH - g.roiY);
                // The small addition keeps a product that falls just short of a whole number from
                // losing a column or row when it is truncated. This calculation must agree with
                // the entry's own, or a correct write would hit the guard page.
                const double t = clippedW * g.fx + 1e-7, u = clippedH * g.fy + 1e-7;
                int dstW = std::min(g.dstW, static_cast<int>(t));
                // For the corner case 4 * 0.38 = 1.52 truncates to 1 and is raised to 2, and 1 *
                // 0.6 truncates to 0 and is raised to 1 row.
                if (dstW < 2) dstW = 2;
                int dstH = std::min(g.dstH, static_cast<int>(u));
                if (dstH < 1) dstH = 1;
                // Rounds an odd width down to whole pairs of 4 bytes: 120 * 0.31 = 37.2 gives 37,
                // then 18 pairs and a step of 72. The rows have no padding, so the last written
                // byte is the last byte of the buffer.
                const int step = 4 * (dstW / 2);
                for (int v = 0; v < kVariantCount; ++v) {
                    GuardedBuffer dst(static_cast<size_t>(step) * dstH, side);
                    const int status = kResize[v](src.data(), g.srcW, g.srcH, 2 * g.srcW, g.roiX, g.roiY, g.roiW,
                                                  g.roiH, dst.data(), step, g.dstW, g.dstH, g.fx, g.fy, interp);
                    // Only the status is compared. A stray access ends the run by faulting on the
                    // guard page, and the pixel values are covered by other tests.
                    EXPECT_EQ(status, kImgOk) << "variant " << v << " interp " << interp << " src " << g.srcW;
                }
            }
        }
    }
}

// The last destination column of a region that ends at the right edge is
// the last source column exactly, even when the destination was raised.
TEST(ResizeYuv422Memory, RaisedDestinationEndsOnTheLastSample)
{
    std::vector<uint8_t> src(2 * 720 * 2);
    for (int i = 0; i < 720; ++i) {
        for (int r = 0; r < 2; ++r) {
            // Both rows are identical, so the vertical sampling position cannot affect the result.
            // Luma rises by one per pixel near the right edge, which tells the last column from
            // the one before it.
            src[1440 * r + 2 * i] = static_cast<uint8_t>(16 + i % 200);
            src[1440 * r + 2 * i + 1] = static_cast<uint8_t>(100 + (i / 2) % 50);
        }
    }
    for (int v = 0; v < kVariantCount; ++v) {
        for (int interp : {kInterpLinear, kInterpCubic}) {
            uint8_t dst[4] = {};
            // Region of the last 4 pixels, 4 x 0.38 = 1.52: raised to 2 pixels.
            ASSERT_EQ(kResize[v](src.data(), 720, 2, 1440, 358, 0, 4, 2, dst, 4, 8, 1, 0.38, 0.5, interp), kImgOk);
            // Offset 358 pairs is pixel 716, with luma 16 + 716 % 200 = 132, and pixel 719 has
            // 135. A step taken from the factor, 1 / 0.38 = 2.63 columns, would fall short of the
            // last pixel. The step must span all three columns between the ends.
            EXPECT_EQ(dst[0], src[2 * 716]) << "variant " << v << " interp " << interp;
            EXPECT_EQ(dst[2], src[2 * 719]) << "variant " << v << " interp " << interp;
        }
    }
}

// ---- allocation failure ----

struct RefusingHeap {
    static inline int allowed = 0;
    // Grants the first `allowed` requests and refuses those after it. The count keeps falling
    // below zero, so once one request is refused the later ones are too. Only malloc is rationed;
    // the table passes the other functions straight to the C library.
    static void* Allocate(size_t n) { return allowed-- > 0 ? std::malloc(n) : nullptr; }
    static constexpr ImagingAllocator kTable = {&Allocate, &std::calloc, &std::realloc, &std::free};
};

TEST(ResizeYuv422Memory, AllocationFailureReturnsNoMemoryAndWritesNothing)
{
    const std::vector<uint8_t> src = Picture(64, 32, 8);
    for (int v = 0; v < kVariantCount; ++v) {
        for (int interp : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpSuper}) {
            // Each round grants one block more than the last, so the failure moves through the
            // allocations one by one until a call has all it needs.
            for (int allowed = 0; allowed < 20; ++allowed) {
                RefusingHeap::allowed = allowed;
                SetImagingAllocatorForTesting(&RefusingHeap::kTable);
                std::vector<uint8_t> dst(64 * 32, kUntouched);
                Call c;
                c.srcW = c.roiW = 64;
                c.srcH = c.roiH = 32;
                c.dstW = 32;
                c.dstH = 16;
                c.fx = c.fy = 0.5;
                c.interp = interp;
                const int status = Resize(v, src.data(), dst.data(), 64, c);
                // The rationing table is removed before anything is checked, because ASSERT_EQ
                // leaves the test at once and would otherwise leave it installed for later tests.
                SetImagingAllocatorForTesting(nullptr);
                if (status == kImgOk) break;  // every block was granted
                EXPECT_EQ(status, kImgNoMemory);
                for (uint8_t b : dst) ASSERT_EQ(b, kUntouched);
            }
        }
    }
}


// ---- edge behaviour ----

TEST(ResizeYuv422Edges, DoublingEndsOnTheRegionsLastColumnAndUsesNeighbours)
{
    const std::vector<uint8_t> src = Picture(64, 8, 9);
    for (int v = 0; v < kVariantCount; ++v) {
        // Region of 16 pixels inside a 64-pixel picture, doubled: pixel 31 lies on column 15.
        std::vector<uint8_t> dst(64 * 8);
        ASSERT_EQ(kResize[v](src.data(), 64, 8, 128, 0, 0, 16, 8, dst.data(), 64, 32, 8, 2.0, 1.0, kInterpLinear),
                  kImgOk);
        // Destination pixel i lies at column i * 15 / 31, so pixel 0 falls on column 0 and pixel
        // 31 on column 15 exactly, and both must copy their source byte. The vertical factor is 1,
        // so rows map onto themselves.
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(dst[64 * r + 2 * 31], src[128 * r + 2 * 15]) << "variant " << v;
            EXPECT_EQ(dst[64 * r], src[128 * r]);
        }
    }
}

TEST(ResizeYuv422Edges, CubicOvershootReachesTheDestination)
{
    std::vector<uint8_t> src(16 * 4);
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 8; ++i) {
            // A hard step from 16 to 235 between columns 3 and 4. The negative outer weights of
            // the cubic kernel dip below the low side and rise above the high side next to it.
            src[16 * r + 2 * i] = i < 4 ? 16 : 235;
            src[16 * r + 2 * i + 1] = 128;
        }
    }
    for (int v = 0; v < kVariantCount; ++v) {
        std::vector<uint8_t> dst(32 * 4);
        ASSERT_EQ(kResize[v](src.data(), 8, 4, 16, 0, 0, 8, 4, dst.data(), 32, 16, 4, 2.0, 1.0, kInterpCubic), kImgOk);
        int low = 255, high = 0;
        for (int i = 0; i < 16; ++i) {
            low = std::min<int>(low, dst[2 * i]);
            high = std::max<int>(high, dst[2 * i]);
        }
        // Values beyond both ends show that the result is not limited to the source's 16..235
        // range. Clamping to video levels inside the resize would break this.
        EXPECT_LT(low, 16) << "variant " << v;
        EXPECT_GT(high, 235) << "variant " << v;
    }
}

TEST(ResizeYuv422Edges, SmallPicturesFallBackToSimplerModes)
{
    struct Case { int w, h, asked, used; };
    // Cubic takes four samples in each direction and linear two, and chroma has one sample of a
    // kind per pair. Six pixels give only 3 pairs and three rows are one short, so cubic becomes
    // linear. Two pixels are a single pair, and a single row has no neighbour, so only nearest is
    // left.
    const Case cases[] = {{6, 8, kInterpCubic, kInterpLinear}, {8, 3, kInterpCubic, kInterpLinear},
                          {2, 4, kInterpCubic, kInterpNearest}, {8, 1, kInterpLinear, kInterpNearest}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = Picture(c.w, c.h, 10);
        for (int v = 0; v < kVariantCount; ++v) {
            // Room for twice the width at 2 bytes a pixel, or 4 * w bytes a row, and three times
            // the height, matching factors 2.0 and 3.0.
            std::vector<uint8_t> a(4 * c.w * 3 * c.h), b(4 * c.w * 3 * c.h);
            ASSERT_EQ(kResize[v](src.data(), c.w, c.h, 2 * c.w, 0, 0, c.w, c.h, a.data(), 4 * c.w, 2 * c.w, 3 * c.h,
                                 2.0, 3.0, c.asked),
                      kImgOk);
            ASSERT_EQ(kResize[v](src.data(), c.w, c.h, 2 * c.w, 0, 0, c.w, c.h, b.data(), 4 * c.w, 2 * c.w, 3 * c.h,
                                 2.0, 3.0, c.used),
                      kImgOk);
            // Asking for the larger mode must give the same bytes as asking for the fallback
            // directly, not merely succeed.
            EXPECT_EQ(a, b) << c.w << " x " << c.h << " variant " << v;
        }
    }
}

// ---- four-channel resize entries: their checks (results: tests/sdk/imaging/resize4) ----

TEST(ResizeBgraChecks, StatusCodesInOrder)
{
    const ResizeBgraFn entries[] = {&ResizeBgraGeneric, &ResizeBgraSse, &ResizeBgraSse2, &ResizeBgraSse3,
                                    &ResizeBgraSsse3};
    struct Case {
        const char* name;
        bool nullSource;
        int srcW, roiX, roiW, dstW;
        double fx;
        int interp;
        int status;
    };
    // Two codes differ from the 4:2:2 entries: super-sampling upwards is reported as a bad
    // interpolation instead of a bad factor, and mode 16 with factor 0 gets the factor's code.
    // Offsets and widths are both given in pixels here, and 2 * 0.2 = 0.4 is too small.
    const Case cases[] = {
        {"null", true, 0, 0, 16, 16, 1.0, 1, kImgNullPointer},
        {"size", false, 0, 0, 16, 16, 1.0, 1, kImgBadSize},
        {"negative roi", false, 16, -1, 16, 16, 1.0, 1, kImgBadSize},
        {"roi outside", false, 16, 16, 16, 16, 1.0, 1, kImgRoiOutside},
        {"destination size", false, 16, 0, 16, 0, 1.0, 1, kImgBadSize},
        {"factor", false, 16, 0, 16, 16, 0.0, 1, kImgBadFactor},
        {"interpolation", false, 16, 0, 16, 16, 1.0, 3, kImgBadInterpolation},
        {"super-sampling up", false, 16, 0, 16, 16, 1.5, 8, kImgBadInterpolation},
        {"too small", false, 16, 0, 2, 16, 0.2, 1, kImgTooSmall},
        {"wide kernel checks the factor", false, 16, 0, 16, 16, 0.0, 16, kImgBadFactor},
    };
    // Sixteen rows of 64 bytes, which is 16 pixels of 4 bytes. All cases are refused, so one
    // destination serves every variant and is examined once at the end.
    std::vector<uint8_t> src(64 * 16, 1), dst(64 * 16, kUntouched);
    for (int v = 0; v < kVariantCount; ++v) {
        for (const Case& c : cases) {
            EXPECT_EQ(entries[v](c.nullSource ? nullptr : src.data(), c.srcW, 16, 64, c.roiX, 0, c.roiW, 16,
                                 dst.data(), 64, c.dstW, 16, c.fx, 1.0, c.interp),
                      c.status)
                << c.name << " variant " << v;
        }
    }
    for (uint8_t b : dst) EXPECT_EQ(b, kUntouched);
}

}  // namespace
