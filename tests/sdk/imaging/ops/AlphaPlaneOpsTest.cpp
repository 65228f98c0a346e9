/*
 * Checks the operations that read, write or use the alpha of a 32-bit picture, and the smoothing
 * of a 4:2:2 picture under a mask. Pixel values encode their own coordinates, so a wrong row step
 * or rectangle offset shows directly as a wrong number. Rectangles are given as left, top, right,
 * bottom with the last two exclusive. Some tests run several operations on the same picture, so
 * their later expectations depend on the earlier calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

// A row uses 24 of its 32 bytes, so stepping by the width instead of the pitch would reach the
// wrong pixels from the second line on.
constexpr int kW = 6, kH = 4, kPitch = 32;  // pitch wider than the row

// 32-bit picture whose pixel (x, y) has B = x, G = y, R = 50, A = 10 * y + x.
void Fill(AlignedBytes& p) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* q = p.data() + y * kPitch + 4 * x;
            q[0] = static_cast<uint8_t>(x), q[1] = static_cast<uint8_t>(y), q[2] = 50;
            q[3] = static_cast<uint8_t>(10 * y + x);
        }
}

TEST(AlphaPlaneOps, ExtractionIntoPackedPlanes) {
    AlignedBytes pic(kPitch * kH);
    Fill(pic);
    CVideoImageOps ops;
    // The rectangle (1, 2)-(4, 4) has 3 x 2 = 6 pixels, stored without gaps. The 0xFFFF prefill
    // shows that the high byte is cleared too.
    std::vector<uint16_t> p16(6, 0xFFFF);
    ASSERT_EQ(ops.ExtractAlpha16(pic.data(), kW, kH, kPitch, 1, 2, 4, 4, p16.data()), 1);
    EXPECT_EQ(p16, (std::vector<uint16_t>{21, 22, 23, 31, 32, 33}));
    std::vector<uint32_t> p32(6, 0xFFFFFFFF);
    ASSERT_EQ(ops.ExtractAlpha32(pic.data(), kW, kH, kPitch, 1, 2, 4, 4, p32.data()), 1);
    EXPECT_EQ(p32, (std::vector<uint32_t>{21, 22, 23, 31, 32, 33}));

    // Unlike the packed planes, this one has the size of the picture and keeps each value at its
    // picture position: pixel (1, 2) lands at index 2 * 6 + 1 = 13.
    std::vector<uint16_t> offset(kW * kH, 0);
    ASSERT_EQ(ops.ExtractAlphaOffset16(pic.data(), kW, kH, kPitch, 1, 2, 4, 4, offset.data()), 1);
    EXPECT_EQ(offset[2 * kW + 1], 0x8000 + 21);
    EXPECT_EQ(offset[3 * kW + 3], 0x8000 + 33);
    EXPECT_EQ(offset[2 * kW + 0], 0);
}

TEST(AlphaPlaneOps, AlphaAsStudioLuma) {
    AlignedBytes pic(kPitch * kH);
    const int alphas[3] = {0, 128, 255};
    for (int i = 0; i < 3; ++i) pic[4 * i + 3] = static_cast<uint8_t>(alphas[i]);
    // Only the luma bytes are written and the marker stays in the chroma bytes. Alpha 128 scales
    // to 16 + 128 * 219 / 255 = 125.9, truncated to 125.
    std::vector<uint8_t> rows(6, 0x77);
    CVideoImageOps ops;
    ASSERT_EQ(ops.ExtractAlphaAsLuma422(pic.data(), kW, kH, kPitch, 0, 0, 3, 1, rows.data()), 1);
    EXPECT_EQ(rows, (std::vector<uint8_t>{16, 0x77, 125, 0x77, 235, 0x77}));
}

TEST(AlphaPlaneOps, InsertSetColourAndGrey) {
    CVideoImageOps ops;
    // InsertAlpha16: plane 6 x 4 with pitch 16 bytes; target rows of 4 x width bytes.
    std::vector<uint16_t> plane(8 * kH, 0);
    // A plane row has 8 words, of which 6 are used. The 0x1200 in the high byte must not reach the
    // target, which takes only the low byte.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) plane[y * 8 + x] = static_cast<uint16_t>(0x1200 + 10 * y + x);
    std::vector<uint8_t> target(4 * kW * kH, 0);
    ASSERT_EQ(ops.InsertAlpha16(plane.data(), kW, kH, 16, 2, 1, 4, 3, target.data()), 1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(target[(y * kW + x) * 4 + 3], inside ? 10 * y + x : 0) << x << "," << y;
            EXPECT_EQ(target[(y * kW + x) * 4], 0);
        }

    AlignedBytes pic(kPitch * kH);
    Fill(pic);
    ASSERT_EQ(ops.SetAlpha32(pic.data(), kW, kH, kPitch, 0, 0, 2, 1, 99), 1);
    EXPECT_EQ(pic[3], 99);
    EXPECT_EQ(pic[4 + 3], 99);
    EXPECT_EQ(pic[8 + 3], 2);
    // Alpha must survive the colour change: the 99 checked below was set by SetAlpha32 just
    // before.
    ASSERT_EQ(ops.SetColour32(pic.data(), kW, kH, kPitch, 0, 0, 1, 1, 7, 8, 9), 1);
    EXPECT_EQ(pic[0], 7);
    EXPECT_EQ(pic[1], 8);
    EXPECT_EQ(pic[2], 9);
    EXPECT_EQ(pic[3], 99);

    // The calls above changed the first pixels, so the coordinate pattern is restored first.
    Fill(pic);
    // Alpha strictly between 11 and 14: pixels 2, 3 of line 1.
    ASSERT_EQ(ops.GreyPixelsByAlphaRange(pic.data(), kW, kH, kPitch, 0, 0, kW, kH, 14, 11), 1);
    for (int x = 0; x < kW; ++x) {
        const uint8_t* q = pic.data() + kPitch + 4 * x;
        const bool grey = x == 2 || x == 3;
        EXPECT_EQ(q[0], grey ? 1 : x) << x;
        EXPECT_EQ(q[2], grey ? 1 : 50) << x;
    }
}

TEST(AlphaPlaneOps, RectangleChecks) {
    AlignedBytes pic(kPitch * kH);
    std::vector<uint16_t> p16(64);
    CVideoImageOps ops;
    // {3, 0, 7, 1} and {0, 2, 1, 5} have sizes that would fit, but their position pushes them over
    // the edge. Checking width and height alone would accept them.
    struct Case {
        int left, top, right, bottom;
    } bad[] = {{0, 0, 7, 1}, {0, 0, 1, 5}, {3, 0, 7, 1}, {0, 2, 1, 5}, {-1, 0, 1, 1}, {2, 0, 1, 1}};
    for (const Case& c : bad)
        EXPECT_EQ(ops.ExtractAlpha16(pic.data(), kW, kH, kPitch, c.left, c.top, c.right, c.bottom, p16.data()), 0)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    EXPECT_EQ(ops.ExtractAlpha16(nullptr, kW, kH, kPitch, 0, 0, 1, 1, p16.data()), 0);
    EXPECT_EQ(ops.ExtractAlpha16(pic.data(), kW, kH, kPitch, 0, 0, 1, 1, nullptr), 0);
    // A row of 6 pixels needs 24 bytes.
    EXPECT_EQ(ops.SetAlpha32(pic.data(), kW, kH, 16, 0, 0, 1, 1, 0), 0) << "pitch shorter than a row";
}

TEST(FeatherAlphaEdges32, SoftensFromTheOriginalPicture) {
    const int w = 5, h = 5;
    std::vector<uint8_t> pic(4 * w * h, 0);
    auto px = [&](int x, int y) { return pic.data() + 4 * (y * w + x); };
    // One opaque pixel in the middle, colour 90.
    std::memset(px(2, 2), 90, 3);
    px(2, 2)[3] = 255;
    CVideoImageOps ops;
    ASSERT_EQ(ops.FeatherAlphaEdges32(pic.data(), w, h), 1);
    // Centre: 8 transparent neighbours -> (90 + 0 + 8 * 90) / 9 = 90, alpha 255 / 9 = 28.
    EXPECT_EQ(px(2, 2)[0], 90);
    EXPECT_EQ(px(2, 2)[3], 28);
    // A transparent neighbour: k = 1, alpha sum 255 > 100 -> colour (0 + 90) / 1, alpha 25.
    EXPECT_EQ(px(1, 1)[0], 90);
    EXPECT_EQ(px(1, 1)[3], 25);
    // Pixel (3, 3) comes after the centre in row order. Had it read the already feathered alpha 28
    // instead of 255, its sum of 28 would be far too small to give 25.
    EXPECT_EQ(px(3, 3)[3], 25) << "computed from the original, not from the feathered centre";
    // Borders keep their values.
    EXPECT_EQ(px(0, 0)[3], 0);
    // A null picture yields 1 here, whereas SmoothByMask422 yields 0, so the result doesn't tell a
    // caller that nothing was done.
    EXPECT_EQ(ops.FeatherAlphaEdges32(nullptr, w, h), 1);
}

TEST(SmoothByMask422, AveragesWhereTheMaskIsInRange) {
    const int w = 8, h = 3;
    std::vector<uint8_t> pic(2 * w * h, 0);
    std::vector<uint16_t> mask(w * h, 0);
    // Luma sits in the even bytes; the chroma bytes stay 0.
    for (int i = 0; i < w * h; ++i) pic[2 * i] = static_cast<uint8_t>(10 * (i % w));  // Y = 10 x
    pic[2 * (1 * w + 3)] = 80;  // pixel (3, 1)
    mask[1 * w + 3] = 5;
    mask[1 * w + 4] = 50;  // outside the range
    CVideoImageOps ops;
    // The range is given with the upper bound first, so mask values between 0 and 10 select a
    // pixel and a mask of 0 does not.
    ASSERT_EQ(ops.SmoothByMask422(pic.data(), mask.data(), w, h, 10, 0), 1);
    // (80 + 20 + 40 + 30 + 30) / 5 = 40.
    EXPECT_EQ(pic[2 * (1 * w + 3)], 40);
    // Its own average would be 42 or 50, depending on whether the left neighbour was already
    // smoothed, so 40 proves that the pixel was skipped.
    EXPECT_EQ(pic[2 * (1 * w + 4)], 40);
    EXPECT_EQ(ops.SmoothByMask422(nullptr, mask.data(), w, h, 10, 0), 0);
}

}  // namespace
