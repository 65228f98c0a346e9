/*
 * Checks the mosaic cells and safe margin lines that CVideoImageOps draws into 422 frames, where a
 * pixel is a luma byte followed by a chroma byte and two neighbouring pixels share their chroma.
 * The mosaic tests number the pixels, copy the frame before drawing in place, and use that copy to
 * work out which pixel a cell was sampled from. The margin tests fill the frame with another word
 * and look for pairs that hold the margin colour. Frames between guard pages show that drawing at
 * the edges stays inside.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/GuardedBuffer.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

// Pixel (x, y): Y = 16 * y + x (x < 16), chroma byte = 100 + the pixel's x.
void Numbered422(uint8_t* p, int w, int h) {
    // In a 16 x 6 frame the luma values run from 0 to 95 without repeating, so a luma byte names
    // its pixel; chroma names the column only. On larger frames the casts wrap, and the test that
    // uses one does not compare values.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p[(y * w + x) * 2] = static_cast<uint8_t>(16 * y + x);
            p[(y * w + x) * 2 + 1] = static_cast<uint8_t>(100 + x);
        }
}

// The rectangle's fields are top, bottom, left, right, cell width and cell height, with bottom and
// right inclusive.
TEST(DrawMosaicRects, CellsTakeTheSamplePixelsLumaAndItsPairsChroma) {
    const int w = 16, h = 6;
    AlignedBytes frame(2 * w * h);
    Numbered422(frame.data(), w, h);
    const std::vector<uint8_t> before = frame.copy();
    // Pixels 0..7, lines 0..3; cells of 4 x 2.
    const MosaicRectangle rect{0, 3, 0, 7, 4, 2};
    CVideoImageOps ops;
    ASSERT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, &rect, 1, w, h), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* got = frame.data() + (y * w + x) * 2;
            if (x >= 8 || y >= 4) {
                EXPECT_EQ(got[0], before[(y * w + x) * 2]) << x << "," << y;
                continue;
            }
            // Sample: pixel (k + 2, r + 1) of the cell, chroma of its pair.
            const int sx = x / 4 * 4 + 2, sy = y / 2 * 2 + 1;
            // Pixel (5, 0) lies in the cell that starts at (4, 0), so its sample is (6, 1) and its
            // luma becomes 16 + 6 = 22.
            EXPECT_EQ(got[0], before[(sy * w + sx) * 2]) << x << "," << y;
            // The sample column is even here, so adding x % 2 picks the matching half of its pair:
            // pixel 4 takes chroma 106 and pixel 5 takes 107.
            EXPECT_EQ(got[1], before[(sy * w + sx + (x % 2)) * 2 + 1]) << x << "," << y;
        }
}

TEST(DrawMosaicRects, OneByOneCellsChangeNothingAndLargeCellsFillTheRectangle) {
    const int w = 16, h = 6;
    AlignedBytes frame(2 * w * h);
    Numbered422(frame.data(), w, h);
    const std::vector<uint8_t> before = frame.copy();
    CVideoImageOps ops;
    // A cell of one pixel has its centre at offset 1 / 2 = 0 and so samples itself. The frame
    // stays as it was, which lets the second draw use the same copy.
    const MosaicRectangle ones{0, 5, 0, 15, 1, 1};
    ASSERT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, &ones, 1, w, h), 1);
    EXPECT_EQ(frame.copy(), before);

    // Pixels 4..11, lines 1..4: one cell; sample at (4 + 4, 1 + 2).
    const MosaicRectangle big{1, 4, 4, 11, 100, 100};
    // The cell size of 100 is cut to the rectangle's 8 x 4 before the centre is taken. The sample
    // (8, 3) has luma 56, with chroma 108 for even and 109 for odd pixels.
    ASSERT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, &big, 1, w, h), 1);
    for (int y = 1; y <= 4; ++y)
        for (int x = 4; x <= 11; ++x) {
            EXPECT_EQ(frame[(y * w + x) * 2], before[(3 * w + 8) * 2]) << x << "," << y;
            EXPECT_EQ(frame[(y * w + x) * 2 + 1], before[(3 * w + 8 + x % 2) * 2 + 1]) << x << "," << y;
        }
}

// Cells one pixel wide: the sample row takes the sample words as they are;
// the rows below take the cell value by parity, so odd pixels there carry
// the chroma of the next pair's even word.
TEST(DrawMosaicRects, OnePixelWideCells) {
    const int w = 16, h = 4;
    AlignedBytes frame(2 * w * h);
    Numbered422(frame.data(), w, h);
    const std::vector<uint8_t> before = frame.copy();
    const MosaicRectangle rect{0, 3, 0, 7, 1, 2};
    CVideoImageOps ops;
    ASSERT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, &rect, 1, w, h), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const int sy = y / 2 * 2 + 1;
            EXPECT_EQ(frame[(y * w + x) * 2], before[(sy * w + x) * 2]) << x << "," << y;
            const bool sampleRow = y % 2 == 0;
            // Pixel 3 on row 0 keeps chroma 103, while on row 1 it gets 104 from pixel 4.
            const int chromaX = (sampleRow || x % 2 == 0) ? x : x + 1;
            EXPECT_EQ(frame[(y * w + x) * 2 + 1], before[(sy * w + chromaX) * 2 + 1]) << x << "," << y;
        }
}

TEST(DrawMosaicRects, EmptyRectangleStopsTheList) {
    const int w = 16, h = 4;
    AlignedBytes frame(2 * w * h);
    Numbered422(frame.data(), w, h);
    const std::vector<uint8_t> before = frame.copy();
    // The second entry has its bottom, 1, above its top, 2. Drawing goes in list order and stops
    // there, with the earlier rectangle already in the frame.
    const MosaicRectangle list[3] = {{0, 1, 0, 3, 4, 2}, {2, 1, 0, 3, 2, 2}, {2, 3, 8, 11, 4, 2}};
    CVideoImageOps ops;
    EXPECT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, list, 3, w, h), 0);
    // Pixel 0 now has the luma of sample (2, 1), 18 instead of 0.
    EXPECT_NE(frame[0], before[0]) << "the first rectangle stays drawn";
    EXPECT_EQ(0, std::memcmp(frame.data() + 2 * w * 2, before.data() + 2 * w * 2, 2 * w * 2)) << "the third is not";
    // A count of 0 is a success with nothing to draw, whereas a null frame or a null list with a
    // count of 1 is refused.
    EXPECT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, list, 0, w, h), 1);
    EXPECT_EQ(ops.DrawMosaicRects(nullptr, 2 * w, list, 1, w, h), 0);
    EXPECT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, nullptr, 1, w, h), 0);
    const MosaicRectangle zeroCell{0, 1, 0, 3, 0, 2};
    EXPECT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, &zeroCell, 1, w, h), 0);
    // The top of 4 is already past the last line, 3, so this is refused rather than clipped.
    const MosaicRectangle outside{4, 6, 0, 3, 2, 2};
    EXPECT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, &outside, 1, w, h), 0);
}

TEST(DrawMosaicRects, RectangleOnTheFrameEdgesIsClippedToTheFrame) {
    const int w = 720, h = 576;
    // Inclusive bottom 576 and right 720 (what the engine's check lets pass).
    const MosaicRectangle edge{560, 576, 700, 720, 4, 4};
    // One-pixel cells are the hard case at the right edge: below the sample row, an odd pixel
    // takes its chroma from the next pair, and for pixel 719 that pair would begin past the row.
    const MosaicRectangle ones{570, 576, 710, 720, 1, 3};
    for (GuardedBuffer::Place place : {GuardedBuffer::Place::AtEnd, GuardedBuffer::Place::AtStart}) {
        GuardedBuffer frame(2 * w * h, place);
        Numbered422(frame.data(), w, h);
        CVideoImageOps ops;
        EXPECT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, &edge, 1, w, h), 1);
        EXPECT_EQ(ops.DrawMosaicRects(frame.data(), 2 * w, &ones, 1, w, h), 1);
    }
}

constexpr uint32_t kMarginColour = 0x408A988A;  // bytes 8A 98 8A 40

// x & ~1 goes back to the first pixel of the pair, so pixels 50 and 51 give the same answer.
// memcpy reads the four bytes without asking for an aligned address.
bool IsMarginPair(const uint8_t* frame, int w, int x, int y) {
    uint32_t v;
    std::memcpy(&v, frame + (y * w + (x & ~1)) * 2, 4);
    return v == kMarginColour;
}

TEST(DrawSafeMargins, ZeroPercentDrawsAFrameAlongTheEdges) {
    const int w = 16, h = 8;
    AlignedBytes frame(2 * w * h);
    FillWord(frame.data(), frame.size(), 0x80108010);
    CVideoImageOps ops;
    ASSERT_EQ(ops.DrawSafeMargins(frame.data(), w, h, kMarginColour, 1, 0), 1);  // line width 1 becomes 2
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = x < 2 || x >= w - 2 || y < 2 || y >= h - 2;
            EXPECT_EQ(IsMarginPair(frame.data(), w, x, y), edge) << x << "," << y;
        }
}

TEST(DrawSafeMargins, EngineSettingsOnAFullFrame) {
    const int w = 720, h = 576;
    GuardedBuffer frame(2 * w * h);
    FillWord(frame.data(), frame.size(), 0x80108010);
    CVideoImageOps ops;
    ASSERT_EQ(ops.DrawSafeMargins(frame.data(), w, h, kMarginColour, 2, 7), 1);
    // Margins 50 pixels and 40 lines; box 620 x 496.
    int count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) count += IsMarginPair(frame.data(), w, x, y);
    // Two horizontal lines, 2 rows thick and 620 pixels long, give 2480; the two sides, 2 pixels
    // thick, add 4 on each of the 492 rows between them, 4448 in all.
    EXPECT_EQ(count, 2 * 2 * 620 + (496 - 4) * 4);
    EXPECT_TRUE(IsMarginPair(frame.data(), w, 50, 40));
    // The last pixel of the box: 50 + 620 - 1 and 40 + 496 - 1.
    EXPECT_TRUE(IsMarginPair(frame.data(), w, 669, 535));
    EXPECT_TRUE(IsMarginPair(frame.data(), w, 668, 300));
    // The three negative probes sit just right of the box, just inside its left line and just
    // above its top line.
    EXPECT_FALSE(IsMarginPair(frame.data(), w, 670, 300));
    EXPECT_FALSE(IsMarginPair(frame.data(), w, 52, 300));
    EXPECT_FALSE(IsMarginPair(frame.data(), w, 50, 39));
}

TEST(DrawSafeMargins, LimitsAndOddSizesStayInsideTheFrame) {
    CVideoImageOps ops;
    AlignedBytes frame(2 * 722 * 577);
    EXPECT_EQ(ops.DrawSafeMargins(nullptr, 720, 576, kMarginColour, 2, 7), 0);
    EXPECT_EQ(ops.DrawSafeMargins(frame.data(), 721, 576, kMarginColour, 2, 7), 0);
    EXPECT_EQ(ops.DrawSafeMargins(frame.data(), 720, 577, kMarginColour, 2, 7), 0);
    // Odd sizes, margins of more than half the frame, a negative percentage, lines thicker than
    // the frame and a frame of a single pair. They must all be accepted; what gets drawn is not
    // compared, only that nothing outside the frame is touched.
    struct Case {
        unsigned w, h;
        int lineWidth, percent;
    } cases[] = {{15, 9, 2, 0}, {15, 9, 2, 7}, {16, 8, 2, 60}, {16, 8, 2, -10}, {16, 8, 40, 0}, {2, 2, 2, 0}};
    for (const Case& c : cases) {
        GuardedBuffer g(2 * c.w * c.h);
        g.fill(0);
        EXPECT_EQ(ops.DrawSafeMargins(g.data(), c.w, c.h, kMarginColour, c.lineWidth, c.percent), 1);
    }
}

}  // namespace
