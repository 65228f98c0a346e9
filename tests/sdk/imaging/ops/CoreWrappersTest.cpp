/*
 * Compares the CVideoImageOps wrappers for resizing and colour conversion with direct calls of the
 * core functions on the same pictures, byte for byte. The wrappers turn a rectangle into the
 * core's region and scale factors, split the work into fields in mode 1, and map the core's status
 * 0 to 1 and a failure to 0. Most tests share a fixture with a random source picture; a separate
 * one runs every entry of the core's variant table. One test installs its own processor query
 * source, which is state outside the fixture, and has to take it out again.
 */
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

constexpr int kW = 720, kH = 576, kPitch = 1440;

class CoreWrappers : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so every one starts from a picture
    // made with the same arguments, whatever the tests before it did.
    void SetUp() override { FillRandom(source.data(), source.size(), 99); }
    AlignedBytes source{kPitch * kH};
};

TEST_F(CoreWrappers, WholeFrameResizeCountsRegionXInPairs) {
    const int dw = 360, dh = 288, dp = 2 * dw;
    AlignedBytes expected(dp * dh), left100(dp * dh), left102(dp * dh);
    // The core's region x counts pairs of pixels, so 50 here is pixel 100, while the width of 320
    // is in pixels. The wrapper has to arrive at the same numbers from left 100 and right 420.
    ASSERT_EQ(ResizeYuv422(source.data(), kW, kH, kPitch, 50, 0, 320, 288, expected.data(), dp, dw, dh, 360.0 / 320,
                           288.0 / 288, 2),
              0);
    CVideoImageOps ops;
    ASSERT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 100, 0, 420, 288, left100.data(), dp, dw, dh, 2, 2}),
              1);
    // Moving the rectangle two pixels to the right does not move the region: 102 / 2 = 51 is
    // lowered to 50, and the output must equal that of left 100.
    ASSERT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 102, 0, 422, 288, left102.data(), dp, dw, dh, 2, 2}),
              1);
    EXPECT_EQ(left100.copy(), expected.copy());
    EXPECT_EQ(left102.copy(), expected.copy()) << "left 102 gives region x 51, made even: 50";
}

TEST_F(CoreWrappers, FieldResizeScalesEachFieldSeparately) {
    const int dw = 640, dh = 575, dp = 2 * dw;  // 575 lines: each field gets 287
    AlignedBytes expected(dp * dh, 0x5A), got(dp * dh, 0x5A);
    const double xf = 640.0 / 720, yf = 287.0 / 288;
    // A field is every second line: half the height, twice the pitch, and for the second field a
    // start one row further down. The vertical factor is 287 / 288, taken from the field heights
    // and not from 575 / 576.
    ASSERT_EQ(ResizeYuv422(source.data(), kW, kH / 2, 2 * kPitch, 0, 0, 720, 288, expected.data(), 2 * dp, dw, 287, xf,
                           yf, 2),
              0);
    ASSERT_EQ(ResizeYuv422(source.data() + kPitch, kW, kH / 2, 2 * kPitch, 0, 0, 720, 288, expected.data() + dp, 2 * dp,
                           dw, 287, xf, yf, 2),
              0);
    CVideoImageOps ops;
    ASSERT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, kH, got.data(), dp, dw, dh, 1, 2}), 1);
    EXPECT_EQ(got.copy(), expected.copy());
    for (int i = 0; i < dp; ++i) ASSERT_EQ(got[574 * dp + i], 0x5A) << "line 574 is left";
}

// A region resized to its own size by nearest or linear interpolation is
// copied; the bytes are those every code variant's resize gives, in both
// frame modes, for regions anywhere in the picture.
TEST(CoreWrappersAtFactorOne, TheCopyGivesEveryVariantsResize) {
    struct Case {
        const char* name;
        int width, height;             // source picture
        int left, top, right, bottom;  // rectangle
        int destWidth, destHeight;     // before being made even
    };
    const Case cases[] = {
        {"the whole frame", 720, 576, 0, 0, 720, 576, 720, 576},
        {"an inner window, odd top and bottom", 64, 32, 8, 3, 40, 21, 32, 18},
        {"a window at the right and bottom edges", 64, 32, 48, 20, 64, 32, 16, 12},
        {"odd sizes made even", 64, 32, 4, 2, 37, 31, 33, 29},
        {"two pixels by two lines", 2, 2, 0, 0, 2, 2, 2, 2},
        {"four pixels, one line per field", 4, 2, 0, 0, 4, 2, 4, 2},
    };
    CVideoImageOps ops;
    for (const Case& c : cases) {
        // The pitches are padded, by 6 bytes here and 10 in the destination, so that treating the
        // picture as one continuous block would give wrong rows.
        const int pitch = 2 * c.width + 6;  // rows that do not follow each other
        AlignedBytes src(static_cast<size_t>(pitch) * c.height);
        FillRandom(src.data(), src.size(), static_cast<uint32_t>(c.width + c.top));
        const int dw = c.destWidth - c.destWidth % 2, dh = c.destHeight - c.destHeight % 2;
        const int dp = 2 * dw + 10;
        // Repeats the wrapper's rounding for the direct calls. For the inner window, left 8 gives
        // 4 pairs, already even, and top 3 becomes 2.
        const int rx = (c.left / 2) - (c.left / 2) % 2, ry = c.top - c.top % 2;
        // Guards the table itself: after both are made even, rectangle and destination must have
        // the same size, or the case would not be at factor 1. In the odd case 37 - 4 = 33 and the
        // destination's 33 both become 32.
        ASSERT_EQ(c.right - c.left - (c.right - c.left) % 2, dw) << c.name;
        ASSERT_EQ(c.bottom - c.top - (c.bottom - c.top) % 2, dh) << c.name;
        for (int interpolation : {kInterpNearest, kInterpLinear}) {
            for (int mode : {1, 2}) {
                SCOPED_TRACE(std::string(c.name) + ", interpolation " + std::to_string(interpolation) + ", mode " +
                             std::to_string(mode));
                AlignedBytes viaOps(static_cast<size_t>(dp) * dh, 0x5A);
                ASSERT_EQ(ops.ResizeFrame422({src.data(), c.width, c.height, pitch, c.left, c.top, c.right, c.bottom,
                                              viaOps.data(), dp, c.destWidth, c.destHeight, mode, interpolation}),
                          1);
                // Calls the table's entries directly instead of going through dispatch, so the
                // single wrapper result is held against each variant and not only the one chosen
                // on this machine.
                for (int v = 0; v < kVariantCount; ++v) {
                    AlignedBytes direct(static_cast<size_t>(dp) * dh, 0x5A);
                    if (mode == 2) {
                        ASSERT_EQ(kResizeYuv422Table[v](src.data(), c.width, c.height, pitch, rx, ry, dw, dh,
                                                        direct.data(), dp, dw, dh, 1.0, 1.0, interpolation),
                                  kImgOk);
                    } else {
                        for (int field = 0; field < 2; ++field)
                            ASSERT_EQ(kResizeYuv422Table[v](src.data() + field * pitch, c.width, c.height / 2,
                                                            2 * pitch, rx, ry / 2, dw, dh / 2,
                                                            direct.data() + field * dp, 2 * dp, dw, dh / 2, 1.0, 1.0,
                                                            interpolation),
                                      kImgOk);
                    }
                    // Compares the padding between rows too; both buffers began with the same 0x5A
                    // fill.
                    ASSERT_EQ(viaOps.copy(), direct.copy()) << "variant " << v;
                }
                // And the region's rows themselves, nothing beyond them.
                for (int r = 0; r < dh; ++r) {
                    // A step of region x is two pixels, or 4 bytes, hence 4 * rx: region x 4
                    // starts at byte 16 of the row, which is pixel 8. This check stands apart from
                    // the core, so it would also notice the wrapper and all variants being wrong
                    // in the same way.
                    ASSERT_EQ(0, std::memcmp(viaOps.data() + static_cast<size_t>(r) * dp,
                                             src.data() + static_cast<size_t>(ry + r) * pitch + 4 * rx, 2 * dw))
                        << "row " << r;
                    for (int i = 2 * dw; i < dp; ++i) ASSERT_EQ(viaOps[static_cast<size_t>(r) * dp + i], 0x5A);
                }
            }
        }
    }
}

// The wrappers identify the processor once: a field-wise resize (two core
// calls) and the conversions ask nothing more until another source is installed.
int g_questions = 0;
// Counts as a question as well, so the total covers both callbacks.
int CountedHasCpuid(void*) {
    ++g_questions;
    return 1;
}
// Passes on the real processor's answers, so the selection under test sees the machine as it is
// and only the counting is added.
void CountedQuery(void*, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    ++g_questions;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a, regs[1] = b, regs[2] = c, regs[3] = d;
}

TEST_F(CoreWrappers, ProcessorIdentifiedOnceForManyCalls) {
    const CpuidSource counted{nullptr, &CountedHasCpuid, &CountedQuery};
    SetCpuidSource(&counted);
    g_questions = 0;
    CVideoImageOps ops;
    AlignedBytes half(360 * 2 * 288), bgra(4 * kW * kH), back(kPitch * kH);
    // An ASSERT inside the lambda leaves only the lambda, so after a failed call the test carries
    // on to its counts.
    auto calls = [&] {
        ASSERT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, kH, half.data(), 720, 360, 288, 1, 2}), 1);
        ASSERT_EQ(ops.Convert422ToBgra(source.data(), kPitch, bgra.data(), 4 * kW, kW, kH, 255), 1);
        ASSERT_EQ(ops.ConvertBgraTo422(bgra.data(), 4 * kW, back.data(), kPitch, kW, kH), 1);
    };
    calls();
    // The number of questions for one identification depends on the processor, so it is measured
    // here rather than written down as a constant.
    const int first = g_questions;
    EXPECT_GT(first, 0);
    for (int i = 0; i < 3; ++i) calls();
    EXPECT_EQ(g_questions, first);
    // Installing even the same source again must discard what was learned from it, which is why
    // the total doubles.
    SetCpuidSource(&counted);
    calls();
    EXPECT_EQ(g_questions, 2 * first) << "a source installed again is asked again";
    // The installed source is a local of this test, so it is taken out before the test returns,
    // and dispatch is initialised again for the tests that follow.
    SetCpuidSource(nullptr);
    InitCpuDispatch();
}

TEST_F(CoreWrappers, ResizeFailures) {
    AlignedBytes dst(kPitch * kH);
    CVideoImageOps ops;
    // Each call here spoils one thing in an otherwise valid whole-frame request, starting with a
    // frame mode that is neither 1 nor 2.
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, kH, dst.data(), kPitch, kW, kH, 3, 2}), 0);
    EXPECT_EQ(ops.ResizeFrame422({nullptr, kW, kH, kPitch, 0, 0, kW, kH, dst.data(), kPitch, kW, kH, 2, 2}), 0);
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, kH, nullptr, kPitch, kW, kH, 2, 2}), 0);
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, kH, dst.data(), kPitch, kW, kH, 2, 3}), 0)
        << "unsupported interpolation";
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, 0, kH, dst.data(), kPitch, kW, kH, 2, 2}), 0);
    // A single line leaves 1 / 2 = 0 lines for each field.
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, 1, dst.data(), kPitch, kW, kH, 1, 2}), 0);
}

TEST_F(CoreWrappers, ConversionsPassThroughAndMapTheStatus) {
    AlignedBytes bgra(4 * kW * kH), direct(4 * kW * kH), back(kPitch * kH), backDirect(kPitch * kH);
    CVideoImageOps ops;
    ASSERT_EQ(ops.Convert422ToBgra(source.data(), kPitch, bgra.data(), 4 * kW, kW, kH, 255), 1);
    ASSERT_EQ(ConvertYuv422ToBgra(source.data(), kPitch, direct.data(), 4 * kW, kW, kH, 255), 0);
    EXPECT_EQ(bgra.copy(), direct.copy());
    EXPECT_EQ(bgra[3], 255);
    // The backward conversion reads the wrapper's own output, which has just been shown equal to
    // the core's, so both sides start from the same bytes.
    ASSERT_EQ(ops.ConvertBgraTo422(bgra.data(), 4 * kW, back.data(), kPitch, kW, kH), 1);
    ASSERT_EQ(ConvertBgraToYuv422(bgra.data(), 4 * kW, backDirect.data(), kPitch, kW, kH), 0);
    EXPECT_EQ(back.copy(), backDirect.copy());
    EXPECT_EQ(ops.Convert422ToBgra(nullptr, kPitch, bgra.data(), 4 * kW, kW, kH, 255), 0);
    EXPECT_EQ(ops.ConvertBgraTo422(bgra.data(), 4 * kW, nullptr, kPitch, kW, kH), 0);
    EXPECT_EQ(ops.ConvertBgraTo422(bgra.data(), 4 * kW, back.data(), kPitch, 0, kH), 0);
}

}  // namespace

namespace {

// The 32-bit resize takes region x in pixels; its result is the core's.
TEST(CoreWrappers32, RegionInPixelsAndTheCoresStatus) {
    // Both outputs begin with the same fill, so the comparison below still means something if the
    // core refuses the request and writes nothing.
    AlignedBytes src(4 * 64 * 32), viaOps(4 * 32 * 16, 0x11), direct(4 * 32 * 16, 0x11);
    FillRandom(src.data(), src.size(), 5);
    CVideoImageOps ops;
    // Left 10 must reach the core as 10. Halving it and making it even, as the 4:2:2 resize does,
    // would give 4 and a different picture. The 32 x 16 region equals the destination, which is
    // why the direct call passes factors of 1.0.
    const int r = ops.ResizeFrame32({src.data(), 64, 32, 256, 10, 4, 42, 20, viaOps.data(), 128, 32, 16, 2, 2});
    InitCpuDispatch();
    const int status = ResizeBgra(src.data(), 64, 32, 256, 10, 4, 32, 16, direct.data(), 128, 32, 16, 1.0, 1.0, 2);
    // The core's status is not assumed to be success; only the mapping from it to the wrapper's 1
    // or 0 is checked.
    EXPECT_EQ(r, status == 0 ? 1 : 0);
    EXPECT_EQ(viaOps.copy(), direct.copy());
    EXPECT_EQ(ops.ResizeFrame32({src.data(), 64, 32, 256, 0, 0, 64, 32, viaOps.data(), 128, 32, 16, 4, 2}), 0);
}

}  // namespace
