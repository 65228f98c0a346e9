/*
 * Checks CopyRect422, which copies a rectangle between two pictures of 2 bytes per pixel, either
 * plainly or blended through a plane of 16-bit alphas. Each test builds a RectCopyArgs, mostly
 * with Args, runs the call and compares the destination with bytes worked out independently by
 * ExpectedPlainCopy or RefBlend. A return of 1 means the request was accepted, even if nothing was
 * left to copy, and 0 means it was refused. The last test repeats full-size calls on guarded
 * buffers, where the extent of the accesses matters rather than the pixel values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/GuardedBuffer.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

// Source pixel (x, y) is the word 0x?? with Y = x + 1 and chroma = y + 1.
void NumberPicture(uint8_t* p, int w, int h, int pitch) {
    // The first byte of a pixel depends only on x and the second only on y, so a copy that is off
    // by a column or a row gives different bytes. For the 32 x 10 picture used below the values
    // stay within 1 to 32 and cannot be mistaken for the 0xEE fill of the destination.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p[y * pitch + 2 * x] = static_cast<uint8_t>(x + 1);
            p[y * pitch + 2 * x + 1] = static_cast<uint8_t>(y + 1);
        }
}

// Both pitches are derived as 2 * width, so rows follow each other without padding. The alpha
// plane and both scratch buffers start as null, which asks for a plain copy; the blend tests set
// those fields afterwards.
RectCopyArgs Args(const uint8_t* src, int sw, int sh, int l, int t, int r, int b, uint8_t* dst, int dw, int dh, int dx,
                  int dy) {
    return RectCopyArgs{src, sw, sh, 2 * sw, l, t, r, b, nullptr, dst, 2 * dw, dw, dh, dx, dy, nullptr, nullptr};
}

// The rectangle after normalising, in pixels and lines: what should really be copied, as opposed
// to what the caller asked for.
struct Copied {
    int srcLeft, srcTop, width, height, destX, destY;
};

// Starts from the destination as it was before the call and overwrites only the expected rows, so
// comparing the whole buffer also shows any byte written outside the rectangle. It relies on both
// pictures having a pitch of 2 * width, as Args sets them.
std::vector<uint8_t> ExpectedPlainCopy(const AlignedBytes& src, int sw, const std::vector<uint8_t>& dst, int dw,
                                       const Copied& c) {
    std::vector<uint8_t> out = dst;
    for (int r = 0; r < c.height; ++r)
        std::memcpy(out.data() + (c.destY + r) * 2 * dw + 2 * c.destX,
                    src.data() + (c.srcTop + r) * 2 * sw + 2 * c.srcLeft, 2 * c.width);
    return out;
}

TEST(CopyRect422, PlainCopyNormalisesTheRectangle) {
    const int sw = 32, sh = 10, dw = 40, dh = 12;
    AlignedBytes src(2 * sw * sh);
    NumberPicture(src.data(), sw, sh, 2 * sw);
    // The rectangle and destination are given as passed in, and expect holds them after
    // normalising. For example top 3, bottom 7 is 4 lines; the odd top moves down to 4 while the
    // bottom stays, leaving 3. An odd left of 5 moves to 4 instead and keeps the width of 8. The
    // result and copies are separate because an empty rectangle returns 1 yet writes nothing.
    struct Case {
        const char* name;
        int l, t, r, b, dx, dy;
        int result;
        bool copies;
        Copied expect;
    } cases[] = {
        {"aligned", 4, 2, 12, 6, 6, 4, 1, true, {4, 2, 8, 4, 6, 4}},
        {"odd top starts one lower, one line shorter", 4, 3, 12, 7, 0, 0, 1, true, {4, 4, 8, 3, 0, 0}},
        {"odd left moves left, width kept", 5, 0, 13, 2, 0, 0, 1, true, {4, 0, 8, 2, 0, 0}},
        {"odd width loses its last pixel", 4, 0, 13, 2, 0, 0, 1, true, {4, 0, 8, 2, 0, 0}},
        {"odd destination moves up and left", 0, 0, 4, 2, 3, 5, 1, true, {0, 0, 4, 2, 2, 4}},
        {"height 1 on an odd line copies nothing", 0, 3, 8, 4, 0, 0, 1, false, {}},
        {"width 1 copies nothing", 0, 0, 1, 4, 0, 0, 1, false, {}},
        {"top at the source height clamps to the last line", 0, 10, 8, 11, 0, 0, 1, true, {0, 9, 8, 1, 0, 0}},
        {"clamped top with height 2 fails", 0, 10, 8, 12, 0, 0, 0, false, {}},
        {"right edge past the source", 28, 0, 34, 2, 0, 0, 0, false, {}},
        {"bottom edge past the destination", 0, 0, 4, 4, 0, 10, 0, false, {}},
        {"right edge exactly at the destination", 0, 0, 8, 2, 32, 0, 1, true, {0, 0, 8, 2, 32, 0}},
        {"negative left", -2, 0, 4, 2, 0, 0, 0, false, {}},
    };
    CVideoImageOps ops;
    for (const Case& c : cases) {
        AlignedBytes dst(2 * dw * dh, 0xEE);
        // Kept for the cases that copy nothing: there the destination must equal this snapshot, so
        // a refused call may not leave a partial copy behind.
        const std::vector<uint8_t> before = dst.copy();
        EXPECT_EQ(ops.CopyRect422(Args(src.data(), sw, sh, c.l, c.t, c.r, c.b, dst.data(), dw, dh, c.dx, c.dy)),
                  c.result)
            << c.name;
        const std::vector<uint8_t> expected = c.copies ? ExpectedPlainCopy(src, sw, before, dw, c.expect) : before;
        EXPECT_EQ(dst.copy(), expected) << c.name;
    }
    AlignedBytes dst(2 * dw * dh);
    EXPECT_EQ(ops.CopyRect422(Args(nullptr, sw, sh, 0, 0, 4, 4, dst.data(), dw, dh, 0, 0)), 0);
    EXPECT_EQ(ops.CopyRect422(Args(src.data(), sw, sh, 0, 0, 4, 4, nullptr, dw, dh, 0, 0)), 0);
}

TEST(CopyRect422, AlignedBlendThroughAPackedAlphaPlane) {
    const int sw = 32, sh = 4, dw = 32, dh = 4;
    AlignedBytes src(2 * sw * sh, 200), dst(2 * dw * dh, 100);
    const int width = 16, height = 2;
    AlignedBytes alpha(2 * width * height);
    // Each alpha is different, from 0 to 31 * 8 = 248, so reading the plane with a wrong row
    // length or offset changes the blend.
    for (int i = 0; i < width * height; ++i) alpha.as<uint16_t>()[i] = static_cast<uint16_t>(i * 8);
    RectCopyArgs a = Args(src.data(), sw, sh, 8, 2, 24, 4, dst.data(), dw, dh, 16, 2);
    a.pAlpha = alpha.as<uint16_t>();
    CVideoImageOps ops;
    ASSERT_EQ(ops.CopyRect422(a), 1);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const bool inside = y >= 2 && y < 4 && x >= 16 && x < 32;
            // The alpha plane is indexed from the rectangle's own corner with rows of 16 entries,
            // not by destination position. Pixel (17, 3) takes entry 1 * 16 + 1 = 17, which is
            // alpha 136.
            const int expected = inside ? RefBlend(200, 100, ((y - 2) * width + (x - 16)) * 8) : 100;
            EXPECT_EQ(dst[y * 2 * dw + 2 * x], expected) << x << "," << y;
            EXPECT_EQ(dst[y * 2 * dw + 2 * x + 1], expected) << x << "," << y;
        }
    // An alpha plane needs a destination pitch of a multiple of 16.
    AlignedBytes narrow(2 * 36 * 4);
    // The 8 x 2 rectangle fits both pictures, so the pitch is what gets the call refused: 72 is 4
    // * 16 + 8.
    RectCopyArgs b = Args(src.data(), sw, sh, 0, 0, 8, 2, narrow.data(), 36, 4, 0, 0);
    b.nDestPitch = 72;
    b.pAlpha = alpha.as<uint16_t>();
    EXPECT_EQ(ops.CopyRect422(b), 0);
}

TEST(CopyRect422, UnalignedBlendGoesThroughTheScratchAndBlendsWholeRows) {
    const int sw = 16, sh = 4, dw = 16, dh = 4, pitch = 32;
    AlignedBytes src(pitch * sh, 200), dst(pitch * dh, 100);
    const int width = 4, height = 1;
    AlignedBytes alpha(2 * width * height);
    for (int i = 0; i < width; ++i) alpha.as<uint16_t>()[i] = 255;
    // The alpha scratch starts with 0x77 bytes, so the alpha of 0 expected beside the rectangle
    // cannot come from what the buffer held before the call.
    AlignedBytes scratch(pitch * dh, 0), scratchAlpha(pitch * dh, 0x77);
    RectCopyArgs a = Args(src.data(), sw, sh, 2, 0, 6, 1, dst.data(), dw, dh, 4, 2);
    a.pAlpha = alpha.as<uint16_t>();
    CVideoImageOps ops;
    EXPECT_EQ(ops.CopyRect422(a), 0) << "scratch buffers are required";
    a.pScratch = scratch.data();
    a.pScratchAlpha = scratchAlpha.as<uint16_t>();
    ASSERT_EQ(ops.CopyRect422(a), 1);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            int expected = 100;
            // The whole of row 2 is blended, not just pixels 4 to 7. The others get source 0 at
            // alpha 0, which is still a pass through the blend, so they are compared with RefBlend
            // and not with the untouched 100.
            if (y == 2) expected = (x >= 4 && x < 8) ? RefBlend(200, 100, 255) : RefBlend(0, 100, 0);
            EXPECT_EQ(dst[y * pitch + 2 * x], expected) << x << "," << y;
        }
}

TEST(CopyRect422, StaysInsideItsBuffers) {
    const int w = 720, h = 576, pitch = 1440;
    GuardedBuffer src(static_cast<size_t>(pitch) * h), dst(static_cast<size_t>(pitch) * h);
    GuardedBuffer scratch(static_cast<size_t>(pitch) * h), scratchAlpha(static_cast<size_t>(pitch) * h);
    // Exactly one 16-bit entry for each pixel of the 718 x 575 rectangles below, with nothing to
    // spare at the end.
    GuardedBuffer alpha(2 * 718 * 575);
    src.fill(50), dst.fill(60), alpha.fill(0x40);
    CVideoImageOps ops;
    // Whole frame, plain.
    EXPECT_EQ(ops.CopyRect422({src.data(), w, h, pitch, 0, 0, w, h, nullptr, dst.data(), pitch, w, h, 0, 0, nullptr,
                               nullptr}),
              1);
    // Bottom-right corner, blended in place (aligned) and through the scratch (unaligned).
    GuardedBuffer alignedAlpha(2 * 8 * 2);
    alignedAlpha.fill(0x10);
    EXPECT_EQ(ops.CopyRect422({src.data(), w, h, pitch, 712, 574, 720, 576, alignedAlpha.as<uint16_t>(), dst.data(),
                               pitch, w, h, 712, 574, nullptr, nullptr}),
              1);
    EXPECT_EQ(ops.CopyRect422({src.data(), w, h, pitch, 2, 2, 720, 577, alpha.as<uint16_t>(), dst.data(), pitch, w, h,
                               2, 0, scratch.data(), scratchAlpha.as<uint16_t>()}),
              0);
    // The largest rectangle that fits from column 2: 2 + 718 = 720 columns, and 575 lines from the
    // top, so the blend runs up to the right edge of both pictures.
    EXPECT_EQ(ops.CopyRect422({src.data(), w, h, pitch, 2, 0, 720, 575, alpha.as<uint16_t>(), dst.data(), pitch, w, h,
                               2, 1, scratch.data(), scratchAlpha.as<uint16_t>()}),
              1);
}

}  // namespace
