/*
 * Checks the blend of a 32-bit overlay with alpha over a 4:2:2 picture, and the copy that reports
 * which overlay rows hold alpha. ReferenceBlend restates the blend in plain scalar code, and both
 * the public operation and the row kernels must match it byte for byte. Smaller tests pin single
 * rules with worked numbers. Blending happens in place, so tests that need the old destination
 * copy it before the call. Geometry tests cover refused arguments, and guarded buffers cover
 * accesses at the ends of full frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "sdk/imaging/ops/BlendKernels.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/GuardedBuffer.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

// Reference from the blend's rules: BT.601 studio range with integer
// coefficients and floor shifts; a pair takes Y of its own pixels and the
// chroma of the even pixel; each byte blended by the alpha of the pixel whose
// word holds it; all-transparent 8-pixel groups untouched.
void ReferenceBlend(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + row * srcPitch;
        uint8_t* d = dst + row * dstPitch;
        // The loop covers whole groups only; pixels after the last multiple of 8 are not blended.
        for (int g = 0; g < width / 8; ++g) {
            bool any = false;
            // The skip is decided per group and is visible in the result. In a group that isn't
            // skipped, even pixels with alpha 0 are multiplied by 255 and shifted by 8, which
            // takes 1 off any nonzero byte.
            for (int i = 0; i < 8; ++i) any |= s[32 * g + 4 * i + 3] != 0;
            if (!any) continue;
            for (int i = 0; i < 8; ++i) {
                const uint8_t* p = s + 32 * g + 4 * i;
                const int b = p[0], gr = p[1], r = p[2], a = p[3];
                // The coefficients add up to 220, so white gives (220 * 255 >> 8) + 16 = 219 + 16
                // = 235.
                const int y = ((66 * r + 129 * gr + 25 * b) >> 8) + 16;
                // Clearing the lowest bit pairs the pixels: for i = 5 the chroma colour is read
                // from pixel 4.
                const uint8_t* even = s + 32 * g + 4 * (i & ~1);
                int c;
                // Even pixels carry Cb and odd ones Cr. In both formulas the coefficients add up
                // to 0, so greys give exactly 128. Negative sums are shifted downwards: for blue,
                // Cr is (-4590 >> 8) + 128 = -18 + 128 = 110.
                if (i % 2 == 0)
                    c = ((112 * even[0] - 74 * even[1] - 38 * even[2]) >> 8) + 128;
                else
                    c = ((112 * even[2] - 94 * even[1] - 18 * even[0]) >> 8) + 128;
                uint8_t* w = d + 16 * g + 2 * i;
                // The colour in the chroma byte may come from the neighbour, but the weight is the
                // alpha of the pixel's own position.
                w[0] = RefBlend(y, w[0], a);
                w[1] = RefBlend(c, w[1], a);
            }
        }
    }
}

BlendOverArgs WholeFrame(const uint8_t* src, uint8_t* dst, int w, int h) {
    // The order is source picture, source rectangle, destination picture, destination position.
    // Rows are packed: 4 bytes a pixel in the source and 2 in the destination.
    return BlendOverArgs{src, w, h, 4 * w, 0, 0, w, h, dst, 2 * w, w, h, 0, 0};
}

TEST(BlendArgbOver422, OpaqueColoursGiveTheStatedBytes) {
    // For blue, Y is (25 * 255 >> 8) + 16 = 40 and Cb is 111 + 128 = 239. The blend with alpha 255
    // then takes 1 off each, leaving 39 and 238.
    struct Case {
        uint8_t b, g, r;
        uint8_t y, cb, cr;
    } cases[] = {
        {255, 255, 255, 234, 127, 127},  // white: 235 * 255 >> 8
        {255, 0, 0, 39, 238, 109},       // blue
        {0, 0, 0, 15, 127, 127},         // black: 16 * 255 >> 8
    };
    for (const Case& c : cases) {
        AlignedBytes src(8 * 4);
        AlignedBytes dst(8 * 2);
        for (int i = 0; i < 8; ++i) {
            src[4 * i] = c.b;
            src[4 * i + 1] = c.g;
            src[4 * i + 2] = c.r;
            src[4 * i + 3] = 255;
        }
        // Stored little-endian, this word is the byte sequence 0x10, 0x80, 0x10, 0x80, which is
        // luma 16 and neutral chroma 128: black.
        FillWord(dst.data(), dst.size(), 0x80108010);
        CVideoImageOps ops;
        ASSERT_EQ(ops.BlendArgbOver422(WholeFrame(src.data(), dst.data(), 8, 1)), 1);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(dst[4 * p + 0], c.y);
            EXPECT_EQ(dst[4 * p + 1], c.cb);
            EXPECT_EQ(dst[4 * p + 2], c.y);
            EXPECT_EQ(dst[4 * p + 3], c.cr);
        }
    }
}

TEST(BlendArgbOver422, OpaqueGroupIgnoresTheBackground) {
    AlignedBytes src(16 * 4);
    FillRandom(src.data(), src.size(), 7);
    for (int i = 0; i < 16; ++i) src[4 * i + 3] = 255;
    AlignedBytes first(32), second(32);
    // The two backgrounds have different seeds. With alpha 255 the background's weight is 0, so
    // both results must be equal.
    FillRandom(first.data(), first.size(), 1);
    FillRandom(second.data(), second.size(), 2);
    CVideoImageOps ops;
    ASSERT_EQ(ops.BlendArgbOver422(WholeFrame(src.data(), first.data(), 16, 1)), 1);
    ASSERT_EQ(ops.BlendArgbOver422(WholeFrame(src.data(), second.data(), 16, 1)), 1);
    EXPECT_EQ(first.copy(), second.copy());
}

TEST(BlendArgbOver422, TransparentGroupsAreSkippedAndOneAlphaPassesTheWholeGroup) {
    const int w = 16;
    AlignedBytes src(w * 4);
    FillRandom(src.data(), src.size(), 3);
    for (int i = 0; i < w; ++i) src[4 * i + 3] = 0;
    // Pixel 13 is the sixth of pixels 8 to 15. An alpha of 1 is the smallest value that can keep
    // the group from being skipped.
    src[4 * 13 + 3] = 1;  // one pixel of the second group
    AlignedBytes dst(w * 2);
    FillRandom(dst.data(), dst.size(), 4);
    const std::vector<uint8_t> before = dst.copy();
    CVideoImageOps ops;
    ASSERT_EQ(ops.BlendArgbOver422(WholeFrame(src.data(), dst.data(), w, 1)), 1);
    // The eight skipped pixels keep their 16 bytes exactly, without the loss of 1 that a blend at
    // alpha 0 would cause.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], before[i]) << "first group byte " << i;
    for (int i = 8; i < 16; ++i) {
        // Pixel 13 has weight 1 and mixes in some of the random overlay colour, so the background
        // formula doesn't hold for it.
        if (i == 13) continue;
        EXPECT_EQ(dst[2 * i], before[2 * i] * 255 >> 8) << "pixel " << i;
        EXPECT_EQ(dst[2 * i + 1], before[2 * i + 1] * 255 >> 8) << "pixel " << i;
    }
}

TEST(BlendArgbOver422, ChromaComesOnlyFromTheEvenPixel) {
    AlignedBytes src(8 * 4);
    // Even pixel 0 transparent red, odd pixel 1 opaque green.
    src[0] = 0, src[1] = 0, src[2] = 255, src[3] = 0;
    // The two pixels disagree in both colour and alpha, so each of the four output bytes shows
    // which pixel supplied its colour and which its weight.
    src[4] = 0, src[5] = 255, src[6] = 0, src[7] = 255;
    AlignedBytes dst(16);
    FillWord(dst.data(), dst.size(), 0x80108010);
    CVideoImageOps ops;
    ASSERT_EQ(ops.BlendArgbOver422(WholeFrame(src.data(), dst.data(), 8, 1)), 1);
    const int crOfRed = ((112 * 255) >> 8) + 128;  // 239
    EXPECT_EQ(dst[0], 16 * 255 >> 8);                // Y0 from background
    EXPECT_EQ(dst[1], 128 * 255 >> 8);               // Cb from background
    // The luma of green is (129 * 255 >> 8) + 16 = 144, blended to 143.
    EXPECT_EQ(dst[2], (((129 * 255) >> 8) + 16) * 255 >> 8);  // Y1 of green
    // The colour bytes of a fully transparent even pixel still show in the picture when its odd
    // neighbour is opaque: 239 becomes 238.
    EXPECT_EQ(dst[3], crOfRed * 255 >> 8);           // Cr of the red even pixel, odd alpha
}

TEST(BlendArgbOver422, MatchesTheReferenceOnRandomPictures) {
    const int sw = 64, sh = 9, dw = 48, dh = 7;
    AlignedBytes src(sw * 4 * sh);
    FillRandom(src.data(), src.size(), 11);
    // Make some groups transparent and some opaque.
    for (int i = 0; i < sw * sh; ++i) {
        // A source row is exactly 8 groups, so this running index lines up with the groups in each
        // row. Groups with remainder 2 keep their random alpha.
        const int group = i / 8;
        if (group % 3 == 0) src[4 * i + 3] = 0;
        if (group % 3 == 1) src[4 * i + 3] = 255;
    }
    AlignedBytes dst(dw * 2 * dh);
    FillRandom(dst.data(), dst.size(), 12);
    std::vector<uint8_t> expected = dst.copy();
    // Rectangle (8, 2)-(40, 7) placed at (16, 1).
    ReferenceBlend(src.data() + 2 * sw * 4 + 8 * 4, sw * 4, expected.data() + dw * 2 + 16 * 2, dw * 2, 32, 5);
    CVideoImageOps ops;
    // The rectangle is 32 x 5 pixels, and 16 + 32 = 48 ends exactly at the destination's right
    // edge. Comparing the whole picture also shows that nothing around the rectangle changed.
    ASSERT_EQ(ops.BlendArgbOver422({src.data(), sw, sh, sw * 4, 8, 2, 40, 7, dst.data(), dw * 2, dw, dh, 16, 1}), 1);
    EXPECT_EQ(dst.copy(), expected);
}

// Both row kernels give the reference's bytes, whatever mix of transparent,
// opaque and partial groups a row holds and for odd group counts.
TEST(BlendArgbOver422, RowKernelsAgreeWithTheReference) {
    std::vector<qm::imaging::ops::BlendOverlayRowsFn> kernels = {&qm::imaging::ops::BlendOverlayRowsSse2};
    // The AVX2 kernel can only be called where the processor has those instructions; elsewhere the
    // call would end in an illegal instruction. The SSE2 kernel is tested in either case.
    if (__builtin_cpu_supports("avx2")) kernels.push_back(&qm::imaging::ops::BlendOverlayRowsAvx2);
    // 90 groups are a 720-pixel row. The odd counts leave a single group over when a kernel takes
    // two at a time.
    for (int groups : {1, 2, 3, 7, 90}) {
        const int w = 8 * groups, h = 5;
        AlignedBytes src(w * 4 * h);
        FillRandom(src.data(), src.size(), 20 + groups);
        // Seeding with the group count makes a failing picture repeatable.
        std::mt19937 rng(groups);
        for (int gIndex = 0; gIndex < w * h / 8; ++gIndex) {
            const int kind = static_cast<int>(rng() % 4);  // 0 transparent, 1 opaque, 2 one pixel, 3 random
            for (int i = 0; i < 8; ++i) {
                uint8_t& alpha = src[4 * (8 * gIndex + i) + 3];
                if (kind == 0) alpha = 0;
                if (kind == 1) alpha = 255;
                // Only pixel 5 has alpha, so a kernel that tests just part of the group would skip
                // it wrongly. Kind 3 keeps the random bytes from FillRandom.
                if (kind == 2) alpha = i == 5 ? 1 : 0;
            }
        }
        AlignedBytes background(w * 2 * h);
        FillRandom(background.data(), background.size(), 40 + groups);
        std::vector<uint8_t> expected = background.copy();
        ReferenceBlend(src.data(), 4 * w, expected.data(), 2 * w, w, h);
        for (auto kernel : kernels) {
            AlignedBytes dst(w * 2 * h);
            // Each kernel starts from a fresh copy of the background, because blending overwrites
            // it.
            std::memcpy(dst.data(), background.data(), dst.size());
            // The kernels take the width in groups of 8 pixels, not in pixels.
            kernel(src.data(), 4 * w, dst.data(), 2 * w, groups, h);
            EXPECT_EQ(dst.copy(), expected) << groups << " groups";
        }
    }
}

TEST(BlendArgbOver422, GeometryChecks) {
    const int w = 64, h = 8;
    AlignedBytes src(w * 4 * h, 0xFF);
    AlignedBytes dst(w * 2 * h, 0x55);
    // Horizontal values are first rounded down to even and then must be multiples of 8: 17 becomes
    // 16 and passes, 7 becomes 6 and fails. The pitches 264 and 136 are long enough for their
    // rows, so they fail only for not being multiples of 16.
    struct Case {
        const char* name;
        int left, top, right, bottom, dx, dy;
        int srcPitch, dstPitch;
        int expected;
    } cases[] = {
        {"whole", 0, 0, 64, 8, 0, 0, 256, 128, 1},
        {"left 7 becomes 6, not a multiple of 8", 7, 0, 23, 8, 0, 0, 256, 128, 0},
        {"width 17 becomes 16", 8, 0, 25, 8, 0, 0, 256, 128, 1},
        {"destination x 9 becomes 8", 0, 0, 8, 8, 9, 0, 256, 128, 1},
        {"destination x 4", 0, 0, 8, 8, 4, 0, 256, 128, 0},
        {"width over the source", 0, 0, 72, 8, 0, 0, 256, 128, 0},
        {"right edge past the destination", 0, 0, 16, 8, 56, 0, 256, 128, 0},
        {"bottom past the source", 0, 1, 8, 9, 0, 0, 256, 128, 0},
        {"bottom past the destination", 0, 0, 8, 4, 0, 5, 256, 128, 0},
        {"negative top", 0, -1, 8, 4, 0, 0, 256, 128, 0},
        {"source pitch not a multiple of 16", 0, 0, 8, 4, 0, 0, 264, 128, 0},
        {"destination pitch not a multiple of 16", 0, 0, 8, 4, 0, 0, 256, 136, 0},
        {"source pitch shorter than a row", 0, 0, 8, 4, 0, 0, 128, 128, 0},
    };
    CVideoImageOps ops;
    for (const Case& c : cases) {
        // The buffers are twice the picture size so that the longer pitches still describe memory
        // that exists: 8 rows of 264 bytes are 2112, more than the 2048 of the plain picture.
        AlignedBytes big(w * 4 * h * 2, 0xFF);
        AlignedBytes out(w * 2 * h * 2, 0x55);
        const std::vector<uint8_t> before = out.copy();
        const int r = ops.BlendArgbOver422(
            {big.data(), w, h, c.srcPitch, c.left, c.top, c.right, c.bottom, out.data(), c.dstPitch, w, h, c.dx, c.dy});
        EXPECT_EQ(r, c.expected) << c.name;
        // A refused call must leave the destination as it was, including when the fault lies only
        // in the last rows.
        if (r == 0) {
            EXPECT_EQ(out.copy(), before) << c.name;
        }
    }
    EXPECT_EQ(ops.BlendArgbOver422({nullptr, w, h, 256, 0, 0, 8, 8, dst.data(), 128, w, h, 0, 0}), 0);
    EXPECT_EQ(ops.BlendArgbOver422({src.data(), w, h, 256, 0, 0, 8, 8, nullptr, 128, w, h, 0, 0}), 0);
    // A misaligned row start is refused.
    EXPECT_EQ(ops.BlendArgbOver422({src.data() + 4, w, h, 256, 0, 0, 8, 8, dst.data(), 128, w, h, 0, 0}), 0);
    EXPECT_EQ(ops.BlendArgbOver422({src.data(), w, h, 256, 0, 0, 8, 8, dst.data() + 2, 128, w, h, 0, 0}), 0);
}

TEST(BlendArgbOver422, FullFrameStaysInsideItsBuffers) {
    const int w = 720, h = 576;
    // Placing the picture at the end of its buffer catches accesses past the last byte, and
    // placing it at the start catches accesses before the first. Both picture sizes are multiples
    // of 16, so the row starts keep the alignment that the operation demands.
    for (GuardedBuffer::Place place : {GuardedBuffer::Place::AtEnd, GuardedBuffer::Place::AtStart}) {
        GuardedBuffer src(static_cast<size_t>(w) * 4 * h, place);
        GuardedBuffer dst(static_cast<size_t>(w) * 2 * h, place);
        FillRandom(src.data(), src.size(), 5);
        FillWord(dst.data(), dst.size(), 0x80108010);
        // The expected picture starts as a copy of the background and has to be taken before the
        // blend overwrites it.
        std::vector<uint8_t> expected(dst.data(), dst.data() + dst.size());
        ReferenceBlend(src.data(), 4 * w, expected.data(), 2 * w, w, h);
        CVideoImageOps ops;
        ASSERT_EQ(ops.BlendArgbOver422(WholeFrame(src.data(), dst.data(), w, h)), 1);
        EXPECT_EQ(0, std::memcmp(dst.data(), expected.data(), expected.size()));
    }
}

// The copy thread's copy of an overlay picture, which also finds the rows
// holding alpha: the copy is byte for byte, and the rows are exactly those
// with an alpha byte that is not 0 (colour bytes do not count).
TEST(CopyOverlayFindRows, CopiesThePictureAndFindsTheRowsThatHoldAlpha) {
    struct Pixel {
        int x, y;
        int byte;  // 0 to 2 colour, 3 alpha
    };
    // The end is one past the last row with alpha, and 0, 0 means there is none. The result is a
    // single span: alpha in rows 10 and 500 gives 10 to 501, with the transparent rows between
    // them included.
    struct Case {
        const char* name;
        std::vector<Pixel> set;
        int first, end;
    } cases[] = {
        {"transparent", {}, 0, 0},
        {"colour without alpha", {{5, 3, 0}, {719, 100, 1}, {0, 575, 2}}, 0, 0},
        {"first pixel", {{0, 0, 3}}, 0, 1},
        {"last pixel", {{719, 575, 3}}, 575, 576},
        {"last column of a middle row", {{719, 200, 3}}, 200, 201},
        {"a caption band", {{72, 200, 3}, {647, 321, 3}, {300, 250, 3}}, 200, 322},
        {"two rows far apart", {{8, 10, 3}, {9, 500, 3}}, 10, 501},
    };
    const int w = 720, h = 576;
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    for (const Case& c : cases) {
        GuardedBuffer src(bytes, GuardedBuffer::Place::AtEnd), dst(bytes, GuardedBuffer::Place::AtEnd);
        std::memset(src.data(), 0, bytes);
        std::memset(dst.data(), 0x5A, bytes);
        // The value 1 is the smallest alpha that counts. A search that looked only at the top bit
        // of the alpha bytes would miss it.
        for (const Pixel& p : c.set) src.data()[(static_cast<size_t>(p.y) * w + p.x) * 4 + p.byte] = 0x01;
        const qm::imaging::ops::OverlayRows rows = qm::imaging::ops::CopyOverlayFindRows(dst.data(), src.data(), w, h);
        EXPECT_EQ(rows.first, c.first) << c.name;
        EXPECT_EQ(rows.end, c.end) << c.name;
        EXPECT_EQ(0, std::memcmp(dst.data(), src.data(), bytes)) << c.name;
    }
    // Narrow pictures: rows of one and of three blocks of four pixels.
    for (int width : {4, 12, 20}) {
        AlignedBytes src(static_cast<size_t>(width) * 4 * 6, 0), dst(static_cast<size_t>(width) * 4 * 6, 0x77);
        FillRandom(src.data(), src.size(), static_cast<unsigned>(width));
        // The random colours stay while the alphas are cleared, so only the two pixels set next
        // can make a row count.
        for (size_t i = 3; i < src.size(); i += 4) src.data()[i] = 0;
        // This is the last pixel of row 2, and the next line sets the first pixel of row 4. The
        // span is therefore 2 to 5, and both ends of a row are covered at each width.
        src.data()[(2 * width + width - 1) * 4 + 3] = 9;
        src.data()[(4 * width) * 4 + 3] = 9;
        const qm::imaging::ops::OverlayRows rows = qm::imaging::ops::CopyOverlayFindRows(dst.data(), src.data(), width, 6);
        EXPECT_EQ(rows.first, 2) << width;
        EXPECT_EQ(rows.end, 5) << width;
        EXPECT_EQ(dst.copy(), src.copy()) << width;
    }
}

}  // namespace
