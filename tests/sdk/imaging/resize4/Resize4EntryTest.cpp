// The variant entries and the general worker: checks and their order, the
// routing of super-sampling, the lowering of the method for small pictures,
// destination sizing, and the frame wrapper on top of the entries.

#include "tests/sdk/imaging/resize4/Resize4Support.h"

#include "sdk/imaging/ops/VideoImageOps.h"

#include <limits>

namespace {

using namespace r4test;

// Fill value for destinations. The flat sources here hold 7, 9 or 3, so a byte written from them
// cannot be mistaken for one left alone.
constexpr uint8_t kUntouched = 0xEE;
// Every ordered comparison with it is false, so a check written as "factor <= 0" alone would let
// it through.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// The defaults form a valid request, 16 x 16 to 16 x 16 at factor 1, so a table row fails only
// through the fields it edits.
struct Args {
    bool nullSource = false, nullDestination = false;
    int srcW = 16, srcH = 16, roiX = 0, roiY = 0, roiW = 16, roiH = 16, dstW = 16, dstH = 16;
    double fx = 1.0, fy = 1.0;
    int interpolation = kInterpLinear;
};

// Takes a plain function pointer, which a lambda without captures converts to; this lets each
// table row state its edits in place.
Args With(void (*edit)(Args&))
{
    Args a;
    edit(a);
    return a;
}

// One refused request. Where the arguments break several rules, the status tells which check must
// come first.
struct CheckCase {
    const char* name;
    Args args;
    int status;
};

// The expected order is null pointers, source and region sizes, region position, destination size,
// factors, interpolation, and last a scaled size under one pixel. Rows with two faults fix the
// order of neighbouring checks: region x 16 with width 0 must give kImgBadSize, not
// kImgRoiOutside.
const CheckCase kChecks[] = {
    {"null source before every other check", With([](Args& a) { a.nullSource = true; a.srcW = 0; a.fx = 0; }),
     kImgNullPointer},
    {"null destination", With([](Args& a) { a.nullDestination = true; }), kImgNullPointer},
    {"source width 0", With([](Args& a) { a.srcW = 0; }), kImgBadSize},
    {"source height -3", With([](Args& a) { a.srcH = -3; }), kImgBadSize},
    {"negative region x", With([](Args& a) { a.roiX = -1; }), kImgBadSize},
    {"region height 0", With([](Args& a) { a.roiH = 0; }), kImgBadSize},
    {"bad size before region outside", With([](Args& a) { a.roiX = 16; a.roiW = 0; }), kImgBadSize},
    {"region x at the source width", With([](Args& a) { a.roiX = 16; }), kImgRoiOutside},
    {"region y past the source height", With([](Args& a) { a.roiY = 40; }), kImgRoiOutside},
    {"region outside before destination size", With([](Args& a) { a.roiY = 16; a.dstW = 0; }), kImgRoiOutside},
    {"destination height 0", With([](Args& a) { a.dstH = 0; }), kImgBadSize},
    {"destination size before factor", With([](Args& a) { a.dstW = -1; a.fx = 0; }), kImgBadSize},
    {"horizontal factor 0", With([](Args& a) { a.fx = 0; }), kImgBadFactor},
    {"vertical factor negative", With([](Args& a) { a.fy = -2; }), kImgBadFactor},
    {"horizontal factor not a number", With([](Args& a) { a.fx = kNan; }), kImgBadFactor},
    {"vertical factor not a number", With([](Args& a) { a.fy = kNan; }), kImgBadFactor},
    {"not a number with super-sampling", With([](Args& a) { a.fx = kNan; a.interpolation = 8; }), kImgBadFactor},
    {"factor before interpolation", With([](Args& a) { a.fx = 0; a.interpolation = 3; }), kImgBadFactor},
    {"interpolation 3", With([](Args& a) { a.interpolation = 3; }), kImgBadInterpolation},
    {"interpolation 0", With([](Args& a) { a.interpolation = 0; }), kImgBadInterpolation},
    {"super-sampling with a factor above 1", With([](Args& a) { a.interpolation = 8; a.fx = 2.0; a.fy = 0.5; }),
     kImgBadInterpolation},
    {"interpolation before too small", With([](Args& a) { a.interpolation = 3; a.roiW = 1; a.fx = 0.25; }),
     kImgBadInterpolation},
    {"region width 1 at factor 0.25", With([](Args& a) { a.roiW = 1; a.fx = 0.25; }), kImgTooSmall},
    {"region height 1 at factor 0.4", With([](Args& a) { a.roiH = 1; a.fy = 0.4; }), kImgTooSmall},
    {"cubic checks the factor", With([](Args& a) { a.interpolation = kInterpCubic; a.fy = -1.0; }), kImgBadFactor},
    {"six-tap checks the factor", With([](Args& a) { a.interpolation = kInterpWide; a.fx = -1.0; }), kImgBadFactor},
    {"super-sampling of a region under half a pixel",
     With([](Args& a) { a.interpolation = 8; a.roiW = 1; a.fx = 0.25; }), kImgTooSmall},
};

// Both steps stay at 64 bytes, 16 pixels of four bytes, whatever widths the case asks for.
int Call(ResizeBgraFn entry, const Args& a, const uint8_t* src, uint8_t* dst)
{
    return entry(a.nullSource ? nullptr : src, a.srcW, a.srcH, 4 * 16, a.roiX, a.roiY, a.roiW, a.roiH,
                 a.nullDestination ? nullptr : dst, 4 * 16, a.dstW, a.dstH, a.fx, a.fy, a.interpolation);
}

TEST(Resize4Entries, ChecksInOrderWriteNothingInEveryVariantAndThroughTheDispatch)
{
    std::vector<uint8_t> src(4 * 16 * 16, 7), dst(4 * 16 * 16, kUntouched);
    for (int v = 0; v < kVariantCount; ++v) {
        // A variant whose instructions the processor lacks cannot be called at all, so it is
        // passed over here and reported as skipped by the tests at the end.
        if (!Runs(v)) continue;
        for (const CheckCase& c : kChecks) {
            EXPECT_EQ(Call(kEntries[v], c.args, src.data(), dst.data()), c.status) << c.name << ", variant " << v;
        }
        // From here ResizeBgra must route to variant v; the assertion confirms it, since otherwise
        // the second loop would test some other variant under the wrong number.
        InjectedVariant injected(v);
        ASSERT_EQ(GetCpuDispatchVariant(), v);
        for (const CheckCase& c : kChecks) {
            EXPECT_EQ(Call(&ResizeBgra, c.args, src.data(), dst.data()), c.status)
                << c.name << ", dispatched to variant " << v;
        }
    }
    // All variants and both ways of calling share this destination, so one scan at the end covers
    // every refused call.
    for (uint8_t b : dst) ASSERT_EQ(b, kUntouched);
}

TEST(Resize4Entries, SuperSamplingGoesToTheVariantsDispatcherOnlyWhenBothFactorsShrink)
{
    std::vector<uint8_t> src(4 * 16 * 16, 7), dst(4 * 16 * 16, kUntouched);
    struct Case {
        double fx, fy;
        bool super;
    };
    // Super-sampling is accepted when neither factor exceeds 1, so 1.0 x 1.0 still counts. One
    // enlarging factor is enough for a refusal, even if the other shrinks.
    const Case cases[] = {{0.5, 0.5, true}, {0.5, 1.0, true}, {1.0, 1.0, true}, {2.0, 0.5, false}, {0.5, 1.5, false}};
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const Case& c : cases) {
            // A new recorder for each case, so the counts below belong to this one call.
            Recorder rec;
            // Accepted cases write here. Refused ones get the shared dst, which the scan at the
            // end of the test expects to be unchanged.
            std::vector<uint8_t> written(dst.size(), kUntouched);
            EXPECT_EQ(kEntries[v](src.data(), 16, 16, 64, 0, 0, 16, 16, c.super ? written.data() : dst.data(), 64,
                                  16, 16, c.fx, c.fy, 8),
                      c.super ? kImgOk : kImgBadInterpolation);
            EXPECT_EQ(rec.superCalls, c.super ? 1 : 0) << c.fx << " x " << c.fy << ", variant " << v;
            // Super-sampling must bypass the path that the other methods are recorded on.
            EXPECT_EQ(rec.calls, 0);
            if (c.super) {
                EXPECT_EQ(rec.superVariant, v);
                // The scaled size, not the destination's: 16 * 0.5 = 8, although 16 columns are
                // available.
                EXPECT_EQ(rec.superWidth, static_cast<int>(16 * c.fx));
                EXPECT_EQ(rec.superHeight, static_cast<int>(16 * c.fy));
                // A picture of 7s averages to 7; the fourth byte keeps its value.
                EXPECT_EQ(written[0], 7);
                EXPECT_EQ(written[2], 7);
                EXPECT_EQ(written[3], kUntouched);
            }
        }
        // The dispatcher checks as the worker does.
        Recorder rec;
        // Region y 16 equals the source height, so it lies outside. In the next call a region 1
        // wide at factor 0.25 comes to a quarter of a pixel and is too small. Neither may reach
        // the recorded super-sampling call.
        EXPECT_EQ(ResizeSuperSse2(src.data(), 16, 16, 64, 0, 16, 16, 16, dst.data(), 64, 16, 16, 0.5, 0.5, 4, 3, 0, 0),
                  kImgRoiOutside);
        EXPECT_EQ(ResizeSuperSse2(src.data(), 16, 16, 64, 0, 0, 1, 16, dst.data(), 64, 16, 16, 0.25, 0.5, 4, 3, 0, 0),
                  kImgTooSmall);
        EXPECT_EQ(rec.superCalls, 0);
    }
    for (uint8_t b : dst) ASSERT_EQ(b, kUntouched);
}

TEST(Resize4Entries, SmallSourcesLowerTheMethodByTheWholeSourceSize)
{
    struct Case {
        int srcW, srcH, roiW, asked, used, status;
    };
    // The smaller side of the source decides: the six-tap method needs 8 pixels, cubic 4 and
    // linear 2, and a method that does not fit gives way to the next simpler one that does. A
    // width of 7 turns six-tap into cubic, a width of 3 turns it into linear, and a height of 1
    // leaves only nearest.
    const Case cases[] = {
        {7, 100, 7, kInterpWide, kInterpCubic, kImgOk},
        {8, 100, 8, kInterpWide, kInterpWide, kImgOk},
        {3, 100, 3, kInterpWide, kInterpLinear, kImgOk},
        {3, 100, 3, kInterpCubic, kInterpLinear, kImgOk},
        {4, 100, 4, kInterpCubic, kInterpCubic, kImgOk},
        {1, 100, 1, kInterpWide, kInterpNearest, kImgOk},
        {1, 100, 1, kInterpLinear, kInterpNearest, kImgOk},
        {100, 1, 100, kInterpCubic, kInterpNearest, kImgOk},
        // A small region of a large picture keeps the method.
        {100, 100, 3, kInterpWide, kInterpWide, kImgOk},
    };
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const Case& c : cases) {
            // The largest result, 100 x 100 at factor 2, fills the 200 x 200 destination exactly.
            std::vector<uint8_t> src(4 * c.srcW * c.srcH, 9), dst(4 * 200 * 200, kUntouched);
            Recorder rec;
            EXPECT_EQ(kEntries[v](src.data(), c.srcW, c.srcH, 4 * c.srcW, 0, 0, c.roiW, c.srcH, dst.data(), 800, 200,
                                  200, 2.0, 2.0, c.asked),
                      c.status)
                << c.srcW << " x " << c.srcH << ", variant " << v;
            // Asserted first, because rec.last describes this call only if one was recorded.
            ASSERT_EQ(rec.calls, 1);
            EXPECT_EQ(rec.last.interpolation, c.used) << c.srcW << " x " << c.srcH << " asked " << c.asked;
            EXPECT_EQ(rec.last.variant, v);
            if (c.status != kImgOk) {
                for (uint8_t b : dst) ASSERT_EQ(b, kUntouched);
            }
        }
    }
}

TEST(Resize4Entries, DestinationSizing)
{
    // The scaled width is cut to a whole number, 10 * 0.35 = 3.5 giving 3, but a result under one
    // pixel counts as 1 from a half upward: 0.5 gives 1 while 0.4 is refused. The destination
    // width then limits it, so 10 * 2.0 = 20 becomes 4 in a destination 4 wide.
    struct Case {
        const char* name;
        int roiW, dstW;
        double fx;
        int width;  // -1: refused with -201
    };
    const Case cases[] = {
        {"region 1 at 0.25", 1, 16, 0.25, -1},
        {"region 1 at 0.4", 1, 16, 0.4, -1},
        {"region 1 at 0.5 rounds up", 1, 16, 0.5, 1},
        {"region 1 at 0.6", 1, 16, 0.6, 1},
        {"half of 10", 10, 16, 0.5, 5},
        {"three and a half", 10, 16, 0.35, 3},
        {"bounded by the destination", 10, 4, 2.0, 4},
        {"bound equal to the scaled size", 10, 20, 2.0, 20},
    };
    std::vector<uint8_t> src(4 * 16 * 16, 3);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic}) {
            for (const Case& c : cases) {
                std::vector<uint8_t> dst(4 * 32 * 32, kUntouched);
                Recorder rec;
                // The region ends at the right edge of the source: width 10 starts at x = 6, width
                // 1 at x = 15. The destination step of 128 bytes leaves room for 32 columns, more
                // than any case may write.
                const int status = kEntries[v](src.data(), 16, 16, 64, 15 - c.roiW + 1, 0, c.roiW, 16, dst.data(),
                                               128, c.dstW, 16, c.fx, 1.0, interpolation);
                if (c.width < 0) {
                    EXPECT_EQ(status, kImgTooSmall) << c.name;
                    // A refusal has to come before any resizing pass starts.
                    EXPECT_EQ(rec.calls, 0);
                    continue;
                }
                ASSERT_EQ(status, kImgOk) << c.name;
                EXPECT_EQ(rec.last.width, c.width) << c.name << ", variant " << v;
                // Exactly the computed width is written, the rest is left alone.
                for (int x = 0; x < 32; ++x) {
                    // Looks at the first byte of each pixel in the top row; it must have changed
                    // for exactly the columns below the expected width.
                    EXPECT_EQ(dst[4 * x] != kUntouched, x < c.width) << c.name << " column " << x;
                }
            }
        }
    }
}

TEST(Resize4Entries, SmallerDestinationReceivesTheTopLeftPartAtTheSameScale)
{
    auto src = RandomPicture<uint8_t>(40, 30, 4, 11);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic}) {
            // 40 x 30 at 2.5 is exactly 100 x 75, so the first buffer takes the whole result. The
            // second is smaller in both directions and must crop the picture, not shrink it to
            // fit.
            std::vector<uint8_t> full(4 * 100 * 75, 0), part(4 * 33 * 21, 0);
            ASSERT_EQ(kEntries[v](src.samples.data(), 40, 30, 160, 0, 0, 40, 30, full.data(), 400, 100, 75, 2.5, 2.5,
                                  interpolation),
                      kImgOk);
            ASSERT_EQ(kEntries[v](src.samples.data(), 40, 30, 160, 0, 0, 40, 30, part.data(), 4 * 33, 33, 21, 2.5,
                                  2.5, interpolation),
                      kImgOk);
            for (int y = 0; y < 21; ++y) {
                // Rows are 400 bytes apart in the full picture and 132 in the part, so each is
                // found by its own step and only the 33 shared pixels are compared.
                ASSERT_EQ(std::memcmp(&part[4 * 33 * y], &full[400 * y], 4 * 33), 0) << "row " << y;
            }
        }
    }
}

TEST(Resize4Entries, TheDispatchedEntryGivesEachVariantsOwnPicture)
{
    auto src = RandomPicture<uint8_t>(45, 37, 4, 12);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        InjectedVariant injected(v);
        ASSERT_EQ(GetCpuDispatchVariant(), v);
        for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic}) {
            // The region scales to 64 x 24 inside 70 x 70. With equal fill values, comparing whole
            // buffers also covers the columns and rows beyond the result.
            std::vector<uint8_t> direct(4 * 70 * 70, 0x33), dispatched(4 * 70 * 70, 0x33);
            Recorder rec;
            ASSERT_EQ(kEntries[v](src.samples.data(), 45, 37, 180, 2, 3, 40, 30, direct.data(), 280, 70, 70, 1.6,
                                  0.8, interpolation),
                      kImgOk);
            ASSERT_EQ(ResizeBgra(src.samples.data(), 45, 37, 180, 2, 3, 40, 30, dispatched.data(), 280, 70, 70, 1.6,
                                 0.8, interpolation),
                      kImgOk);
            EXPECT_EQ(direct, dispatched);
            // One call came from the direct entry and one from the dispatched entry, so rec.last
            // describes the dispatched one.
            ASSERT_EQ(rec.calls, 2);
            EXPECT_EQ(rec.last.variant, v);
            EXPECT_EQ(rec.last.kernelEntry, interpolation == kInterpNearest  ? kGroupNearestC3
                                            : interpolation == kInterpLinear ? kGroupLinear
                                                                             : kGroupCubic);
        }
    }
}

// ---- the frame wrapper ----

TEST(Resize4Frames, ResizeFrame32GivesTheEntrysPictureInBothFrameModes)
{
    auto src = RandomPicture<uint8_t>(64, 32, 4, 21);
    for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic}) {
        for (int mode : {1, 2}) {
            std::vector<uint8_t> viaOps(4 * 48 * 20, 0x5A), direct(4 * 48 * 20, 0x5A);
            CVideoImageOps ops;
            // Region 4..60 x 2..30 of the source into 48 x 20.
            ASSERT_EQ(ops.ResizeFrame32({src.samples.data(), 64, 32, 256, 4, 2, 60, 30, viaOps.data(), 4 * 48, 48, 20,
                                         mode, interpolation}),
                      1)
                << "mode " << mode << " interpolation " << interpolation;
            InitCpuDispatch();
            if (mode == 2) {
                // The wrapper takes the region by its edges, 4..60 and 2..30, the entry by
                // position and size, so 56 x 28 is passed. The factors are destination size over
                // region size.
                ASSERT_EQ(ResizeBgra(src.samples.data(), 64, 32, 256, 4, 2, 56, 28, direct.data(), 4 * 48, 48, 20,
                                     48.0 / 56, 20.0 / 28, interpolation),
                          kImgOk);
            } else {
                // Mode 1 resizes each field on its own: field 1 starts one line lower, and doubled
                // steps skip the other field's lines. The vertical values are halved: 32 source
                // lines become 16, region y 2 with height 28 becomes 1 with 14, and 20 destination
                // lines become 10. The vertical factor stays the same, as 10 / 14 equals 20 / 28.
                for (int field = 0; field < 2; ++field) {
                    ASSERT_EQ(ResizeBgra(src.samples.data() + field * 256, 64, 16, 512, 4, 1, 56, 14,
                                         direct.data() + field * 4 * 48, 8 * 48, 48, 10, 48.0 / 56, 10.0 / 14,
                                         interpolation),
                              kImgOk);
                }
            }
            EXPECT_EQ(viaOps, direct) << "mode " << mode << " interpolation " << interpolation;
            // The fourth byte of each pixel keeps the fill value, so the wrapper changes only the
            // three colour bytes.
            for (size_t i = 3; i < viaOps.size(); i += 4) ASSERT_EQ(viaOps[i], 0x5A);
        }
    }
}

}  // namespace

namespace {

// The tests above leave out variants 3 and 4 on a processor without their
// instructions; these report that as skipped.
TEST(Resize4Variants, Sse3VariantRunsOnThisProcessor)
{
    R4_SKIP_UNLESS_RUNS(kVariantSse3);
    // The null pointers are refused before any pixel is read, so no buffers are needed to show
    // that the variant's entry can be called.
    EXPECT_EQ(r4test::kEntries[kVariantSse3](nullptr, 1, 1, 4, 0, 0, 1, 1, nullptr, 4, 1, 1, 1.0, 1.0, 1),
              kImgNullPointer);
}

TEST(Resize4Variants, Ssse3VariantRunsOnThisProcessor)
{
    // On a processor without these instructions the test ends here as skipped, which makes the gap
    // visible in the report; the loops above pass over the variant silently.
    R4_SKIP_UNLESS_RUNS(kVariantSsse3);
    EXPECT_EQ(r4test::kEntries[kVariantSsse3](nullptr, 1, 1, 4, 0, 0, 1, 1, nullptr, 4, 1, 1, 1.0, 1.0, 1),
              kImgNullPointer);
}

}  // namespace
