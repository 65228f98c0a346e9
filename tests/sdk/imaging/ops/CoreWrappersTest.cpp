#include <gtest/gtest.h>

#include <vector>

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

constexpr int kW = 720, kH = 576, kPitch = 1440;

class CoreWrappers : public ::testing::Test {
protected:
    void SetUp() override { FillRandom(source.data(), source.size(), 99); }
    AlignedBytes source{kPitch * kH};
};

TEST_F(CoreWrappers, WholeFrameResizeCountsRegionXInPairs) {
    const int dw = 360, dh = 288, dp = 2 * dw;
    AlignedBytes expected(dp * dh), left100(dp * dh), left102(dp * dh);
    ASSERT_EQ(ResizeYuv422(source.data(), kW, kH, kPitch, 50, 0, 320, 288, expected.data(), dp, dw, dh, 360.0 / 320,
                           288.0 / 288, 2),
              0);
    CVideoImageOps ops;
    ASSERT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 100, 0, 420, 288, left100.data(), dp, dw, dh, 2, 2}),
              1);
    ASSERT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 102, 0, 422, 288, left102.data(), dp, dw, dh, 2, 2}),
              1);
    EXPECT_EQ(left100.copy(), expected.copy());
    EXPECT_EQ(left102.copy(), expected.copy()) << "left 102 gives region x 51, made even: 50";
}

TEST_F(CoreWrappers, FieldResizeScalesEachFieldSeparately) {
    const int dw = 640, dh = 575, dp = 2 * dw;  // 575 lines: each field gets 287
    AlignedBytes expected(dp * dh, 0x5A), got(dp * dh, 0x5A);
    const double xf = 640.0 / 720, yf = 287.0 / 288;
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

TEST_F(CoreWrappers, ResizeFailures) {
    AlignedBytes dst(kPitch * kH);
    CVideoImageOps ops;
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, kH, dst.data(), kPitch, kW, kH, 3, 2}), 0);
    EXPECT_EQ(ops.ResizeFrame422({nullptr, kW, kH, kPitch, 0, 0, kW, kH, dst.data(), kPitch, kW, kH, 2, 2}), 0);
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, kH, nullptr, kPitch, kW, kH, 2, 2}), 0);
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, kH, dst.data(), kPitch, kW, kH, 2, 3}), 0)
        << "unsupported interpolation";
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, 0, kH, dst.data(), kPitch, kW, kH, 2, 2}), 0);
    EXPECT_EQ(ops.ResizeFrame422({source.data(), kW, kH, kPitch, 0, 0, kW, 1, dst.data(), kPitch, kW, kH, 1, 2}), 0);
}

TEST_F(CoreWrappers, ConversionsPassThroughAndMapTheStatus) {
    AlignedBytes bgra(4 * kW * kH), direct(4 * kW * kH), back(kPitch * kH), backDirect(kPitch * kH);
    CVideoImageOps ops;
    ASSERT_EQ(ops.Convert422ToBgra(source.data(), kPitch, bgra.data(), 4 * kW, kW, kH, 255), 1);
    ASSERT_EQ(ConvertYuv422ToBgra(source.data(), kPitch, direct.data(), 4 * kW, kW, kH, 255), 0);
    EXPECT_EQ(bgra.copy(), direct.copy());
    EXPECT_EQ(bgra[3], 255);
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
    AlignedBytes src(4 * 64 * 32), viaOps(4 * 32 * 16, 0x11), direct(4 * 32 * 16, 0x11);
    FillRandom(src.data(), src.size(), 5);
    CVideoImageOps ops;
    const int r = ops.ResizeFrame32({src.data(), 64, 32, 256, 10, 4, 42, 20, viaOps.data(), 128, 32, 16, 2, 2});
    InitCpuDispatch();
    const int status = ResizeBgra(src.data(), 64, 32, 256, 10, 4, 32, 16, direct.data(), 128, 32, 16, 1.0, 1.0, 2);
    EXPECT_EQ(r, status == 0 ? 1 : 0);
    EXPECT_EQ(viaOps.copy(), direct.copy());
    EXPECT_EQ(ops.ResizeFrame32({src.data(), 64, 32, 256, 0, 0, 64, 32, viaOps.data(), 128, 32, 16, 4, 2}), 0);
}

}  // namespace
