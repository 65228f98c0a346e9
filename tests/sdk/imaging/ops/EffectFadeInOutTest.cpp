/*
 * Runs CEffectFadeInOut on flat pictures, A at 200 and B at 100, so that each output byte reveals
 * the alpha used for it. That alpha comes from three things held by the object: a mask plane, a
 * fade plane and a level that Trigger sets to 255. In the mode set at construction Apply blends
 * with the current level and then lowers it by the duration's step, so the tests set planes and
 * duration first, trigger, and then apply frame by frame. The remaining tests cover mask
 * placement, refused arguments and control from a second thread.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sdk/imaging/ops/EffectFadeInOut.h"
#include "tests/sdk/imaging/ops/GuardedBuffer.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

constexpr int kW = 720, kH = 576, kPitch = 1440;

// Each picture is one full frame at a pitch of 1440 bytes. The output starts at 0, which is
// neither A nor B.
struct Pictures {
    AlignedBytes a{kPitch * kH, 200};
    AlignedBytes b{kPitch * kH, 100};
    AlignedBytes d{kPitch * kH, 0};
};

std::vector<uint16_t> Plane(uint16_t value) { return std::vector<uint16_t>(kW * kH, value); }

TEST(EffectFadeInOut, ProgressAndDuration) {
    CEffectFadeInOut fade;
    int percent = -1;
    ASSERT_EQ(fade.GetProgress(&percent), 1);
    EXPECT_EQ(percent, 100) << "level 0 at construction: the fade is finished";
    ASSERT_EQ(fade.SetProgress(50), 1);
    fade.GetProgress(&percent);
    // Progress is kept as a whole-number level and not as the percentage, so a value need not read
    // back exactly: 50 returns 49, while the end point 100 is exact.
    EXPECT_EQ(percent, 49);
    ASSERT_EQ(fade.SetProgress(100), 1);
    fade.GetProgress(&percent);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(fade.SetProgress(101), 0);
    EXPECT_EQ(fade.SetProgress(-1), 0);
    EXPECT_EQ(fade.SetDuration(-1), 0);
    EXPECT_EQ(fade.SetDuration(101), 0);
    int mode = 0;
    ASSERT_EQ(fade.GetMode(&mode), 1);
    EXPECT_EQ(mode, 2);
}

// Full mask and fade planes: the output alpha is the level, which steps down
// by the duration's step on every applied frame.
TEST(EffectFadeInOut, FadeStepsFrameByFrame) {
    // The frame count is 255 / step rounded up. With step 21, twelve frames take off 252 and leave
    // level 3, so a thirteenth is needed; with step 3 it comes out even at 85.
    struct Case {
        int durationPercent;
        int step;
        int frames;  // applied frames from 255 down to 0
    } cases[] = {{100, 1, 255}, {50, 3, 85}, {10, 21, 13}, {1, 255, 1}, {0, 255, 1}};
    const std::vector<uint16_t> full = Plane(255);
    for (const Case& c : cases) {
        CEffectFadeInOut fade;
        ASSERT_EQ(fade.SetAlphaMask(full.data(), kW, kH), 1);
        ASSERT_EQ(fade.SetFadeMask(full.data(), kW, kH), 1);
        ASSERT_EQ(fade.SetDuration(c.durationPercent), 1);
        ASSERT_EQ(fade.Trigger(), 1);
        Pictures p;
        int expectedLevel = 255;
        int frames = 0;
        while (expectedLevel > 0) {
            ASSERT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
            ++frames;
            // The level is used before it is lowered, so the first frame after Trigger is blended
            // at the full 255.
            ASSERT_EQ(p.d[0], RefBlend(200, 100, expectedLevel)) << c.durationPercent << " frame " << frames;
            ASSERT_EQ(p.d[p.d.size() - 1], RefBlend(200, 100, expectedLevel));
            // The last step may be larger than what is left, as with 3 - 21, and the level then
            // stops at 0 instead of going negative.
            expectedLevel = std::max(expectedLevel - c.step, 0);
        }
        EXPECT_EQ(frames, c.frames) << c.durationPercent;
        int percent = 0;
        fade.GetProgress(&percent);
        EXPECT_EQ(percent, 100);
        ASSERT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
        EXPECT_EQ(p.d[0], RefBlend(200, 100, 0)) << "the finished fade stays at B";
    }
}

TEST(EffectFadeInOut, AlphaRules) {
    Pictures p;
    {
        CEffectFadeInOut fade;  // both planes 0: alpha 0, B * 255 >> 8
        fade.Trigger();
        ASSERT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
        // 100 * 255 >> 8 is 25500 / 256 = 99.6, cut to 99, so even a fully faded picture ends one
        // below B. Trigger has raised the level to 255, yet with a mask of 0 that does not show.
        EXPECT_EQ(p.d[12345], 99);
    }
    {
        CEffectFadeInOut fade;  // fade plane 64 at level 0: alpha 255 - 64
        const std::vector<uint16_t> full = Plane(255), sixtyFour = Plane(64);
        fade.SetAlphaMask(full.data(), kW, kH);
        fade.SetFadeMask(sixtyFour.data(), kW, kH);
        ASSERT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
        // With a full mask the result is the larger of the level and 255 minus the fade value:
        // here 0 against 191, and after the trigger below 255 against 191.
        EXPECT_EQ(p.d[777], RefBlend(200, 100, 191));
        // Level 255: b = 255 >= 191, alpha 255.
        fade.Trigger();
        ASSERT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
        EXPECT_EQ(p.d[777], RefBlend(200, 100, 255));
    }
    {
        CEffectFadeInOut fade;  // a missing picture fills the plane with 0xFFFF; mode 1 keeps the level
        fade.SetAlphaMask(nullptr, kW, kH);
        fade.SetFadeMask(nullptr, kW, kH);
        fade.SetMode(1);
        fade.SetProgress(20);  // level 204
        // Repeated because a level that stepped down would only show from the second frame on.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
            EXPECT_EQ(p.d[0], RefBlend(200, 100, 204));
        }
    }
    {
        CEffectFadeInOut fade;  // f = 0 takes the mask value itself
        const std::vector<uint16_t> mask = Plane(0x1234);
        fade.SetAlphaMask(mask.data(), kW, kH);
        ASSERT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
        // Only the low byte of the mask value 0x1234 takes part in the blend, so the alpha is 0x34
        // = 52.
        EXPECT_EQ(p.d[0], RefBlend(200, 100, 0x34));
    }
}

TEST(EffectFadeInOut, MasksSmallerThanTheFrameLineUpWithItsRows) {
    const int w = 12, h = 3;  // not a multiple of 8: byte copy
    std::vector<uint16_t> mask(w * h, 0);
    // Marking one column makes the row placement visible. If the 12-entry rows were stored one
    // after another instead of at the frame's row length, the marks of rows 1 and 2 would land in
    // row 0.
    for (int y = 0; y < h; ++y) mask[y * w + (w - 1)] = 255;  // last column of each row
    CEffectFadeInOut fade;
    ASSERT_EQ(fade.SetAlphaMask(mask.data(), w, h), 1);
    Pictures p;
    ASSERT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(p.d[y * kPitch + 2 * (w - 1)], RefBlend(200, 100, 255)) << y;
        EXPECT_EQ(p.d[y * kPitch + 2 * (w - 2)], RefBlend(200, 100, 0)) << y;
    }
    // One more than the frame in either direction is refused: 721 columns, or 577 lines.
    EXPECT_EQ(fade.SetAlphaMask(mask.data(), 721, 3), 0);
    EXPECT_EQ(fade.SetFadeMask(mask.data(), 12, 577), 0);
}

TEST(EffectFadeInOut, ApplyChecks) {
    CEffectFadeInOut fade;
    Pictures p;
    EXPECT_EQ(fade.Apply(nullptr, p.b.data(), p.d.data(), kW, kH, kPitch), 0);
    EXPECT_EQ(fade.Apply(p.a.data(), p.b.data(), nullptr, kW, kH, kPitch), 0);
    // The pictures hold 1440 * 576 bytes, and a pitch of 1448 would need 4608 more.
    EXPECT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, 1448), 0) << "pitch 1448 reads past the plane";
    EXPECT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, 1444), 0);
}

TEST(EffectFadeInOut, ConcurrentControlAndApply) {
    CEffectFadeInOut fade;
    const std::vector<uint16_t> full = Plane(255);
    fade.SetAlphaMask(full.data(), kW, kH);
    fade.SetFadeMask(full.data(), kW, kH);
    std::thread control([&] {
        for (int i = 0; i < 200; ++i) {
            fade.Trigger();
            // The remainder stays within 0 to 100, the range that SetDuration accepts.
            fade.SetDuration(i % 101);
            int percent;
            fade.GetProgress(&percent);
        }
    });
    Pictures p;
    // Only the return value is checked, because the level at each frame depends on how the threads
    // interleave. EXPECT is used since an ASSERT would return before the join, and destroying a
    // thread that is still joinable ends the program.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fade.Apply(p.a.data(), p.b.data(), p.d.data(), kW, kH, kPitch), 1);
    control.join();
}

}  // namespace
