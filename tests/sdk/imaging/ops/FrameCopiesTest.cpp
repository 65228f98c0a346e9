/*
 * Runs the CVideoImageOps operations that copy, flip, filter, interleave or compose picture rows,
 * and compares the destination bytes with values worked out by hand. Sources and destinations
 * mostly start with different fill bytes, so a byte that was left alone can be told from one that
 * was copied. A result of 1 stands for an accepted call and 0 for a refused one. The full-frame
 * cases use GuardedBuffer, where an access outside the picture faults instead of going unnoticed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/GuardedBuffer.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

void LinePicture(uint8_t* p, int pitch, int lines, int rowBytes) {
    for (int r = 0; r < lines; ++r)
        for (int i = 0; i < rowBytes; ++i) p[r * pitch + i] = static_cast<uint8_t>(r * 16 + i % 16);
}

TEST(CopyFlipVertical422, TurnsLinesUpsideDown) {
    const int width = 16, lines = 5, pitch = 32;
    AlignedBytes src(pitch * lines), dst(pitch * lines, 0xEE);
    LinePicture(src.data(), pitch, lines, pitch);
    CVideoImageOps ops;
    ASSERT_EQ(ops.CopyFlipVertical422(src.data(), pitch, dst.data(), pitch, width, lines), 1);
    for (int k = 0; k < lines; ++k)
        EXPECT_EQ(0, std::memcmp(dst.data() + (lines - 1 - k) * pitch, src.data() + k * pitch, 32)) << k;
    EXPECT_EQ(ops.CopyFlipVertical422(nullptr, pitch, dst.data(), pitch, width, lines), 0);
    EXPECT_EQ(ops.CopyFlipVertical422(src.data(), pitch, nullptr, pitch, width, lines), 0);
}

TEST(CopyFlipVertical422, WidthNotAMultipleOf8LeavesTheRestAndPitchesRoundDown) {
    const int lines = 2;
    AlignedBytes src(48 * lines, 0x11), dst(48 * lines, 0xEE);
    CVideoImageOps ops;
    // Width 12: 24 bytes per line -> one 16-byte block. Pitch 40 -> 32.
    ASSERT_EQ(ops.CopyFlipVertical422(src.data(), 40, dst.data(), 40, 12, lines), 1);
    // Offset 32, not 40, is where the second line must start once the pitch is rounded down. Both
    // source lines hold 0x11, so this test shows where bytes land and not which line they came
    // from.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[32 + i], 0x11);
    // Bytes 16 to 23 are pixels 8 to 11, the part of the line that does not fill a block; 24 to 31
    // belong to no pixel. Both keep the old fill.
    for (int i = 16; i < 32; ++i) EXPECT_EQ(dst[32 + i], 0xEE);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], 0x11);
}

TEST(CopyFlipVertical422, FullFrameStaysInsideItsBuffers) {
    // 1440 bytes are 90 blocks of 16, so neither the line nor the pitch loses anything to
    // rounding, and the last block ends exactly at the guard page.
    GuardedBuffer src(1440 * 576), dst(1440 * 576);
    src.fill(3);
    CVideoImageOps ops;
    EXPECT_EQ(ops.CopyFlipVertical422(src.data(), 1440, dst.data(), 1440, 720, 576), 1);
    // The destination was never filled and fresh anonymous pages read as zero, so a 3 in the first
    // and the last byte proves that both outermost lines were written.
    EXPECT_EQ(dst.data()[0], 3);
    EXPECT_EQ(dst.data()[dst.size() - 1], 3);
}

TEST(Deinterlace3Line, FiltersInnerLinesWithRoundingUpAverages) {
    const int pitch = 16;
    // expected has one entry more than there are lines: the last one checks that the line after
    // the picture keeps its 0xEE.
    struct Case {
        int lines;
        std::vector<int> source;    // one value per line
        std::vector<int> expected;  // destination lines (0xEE: untouched)
    } cases[] = {
        {1, {9}, {9, 0xEE}},
        {2, {9, 200}, {9, 200, 0xEE}},
        {3, {0, 1, 1}, {0, 1, 1, 0xEE}},      // avg(avg(0,1)=1, 1) = 1
        // Line 1: avg(avg(0, 3) = 2, 10) = 6; line 2: avg(avg(10, 7) = 9, 3) = 6.
        {4, {0, 10, 3, 7}, {0, 6, 6, 7, 0xEE}},
    };
    CVideoImageOps ops;
    for (const Case& c : cases) {
        // The extra line in both buffers gives that last expected entry a place to be read from.
        AlignedBytes src(pitch * (c.lines + 1), 0), dst(pitch * (c.lines + 1), 0xEE);
        // A line holds one value throughout, so looking at a single column, byte 3, is enough to
        // judge the filter.
        for (int r = 0; r < c.lines; ++r) std::memset(src.data() + r * pitch, c.source[r], pitch);
        ASSERT_EQ(ops.Deinterlace3Line(dst.data(), src.data(), pitch, pitch, pitch, c.lines), 1);
        for (size_t r = 0; r < c.expected.size(); ++r)
            EXPECT_EQ(dst[r * pitch + 3], c.expected[r]) << "lines " << c.lines << " line " << r;
    }
    AlignedBytes src(64), dst(64);
    // The last two arguments are the row length in bytes and the line count. A pitch of 24 and a
    // row of 8 bytes are refused; neither is a multiple of 16.
    EXPECT_EQ(ops.Deinterlace3Line(dst.data(), src.data(), 24, 16, 16, 2), 0);
    EXPECT_EQ(ops.Deinterlace3Line(dst.data(), src.data(), 16, 16, 8, 2), 0);
    EXPECT_EQ(ops.Deinterlace3Line(dst.data(), src.data(), 16, 16, 32, 2), 0);  // row longer than the pitch
    EXPECT_EQ(ops.Deinterlace3Line(nullptr, src.data(), 16, 16, 16, 2), 0);
    GuardedBuffer gs(1440 * 576), gd(1440 * 576);
    EXPECT_EQ(ops.Deinterlace3Line(gd.data(), gs.data(), 1440, 1440, 1440, 576), 1);
}

TEST(InterleaveRows, EvenLinesFromAOddFromB) {
    const int pitch = 16, lines = 5;
    AlignedBytes a(pitch * lines, 0xAA), b(pitch * lines, 0xBB), d(pitch * lines);
    CVideoImageOps ops;
    ASSERT_EQ(ops.InterleaveRows(d.data(), a.data(), b.data(), pitch, pitch, 16, lines), 1);
    for (int k = 0; k < lines; ++k) EXPECT_EQ(d[k * pitch + 15], k % 2 ? 0xBB : 0xAA) << k;
    EXPECT_EQ(ops.InterleaveRows(d.data(), a.data(), nullptr, pitch, pitch, 16, lines), 0);
    EXPECT_EQ(ops.InterleaveRows(d.data(), a.data(), b.data(), pitch, pitch, 8, lines), 0);
}

TEST(CopyChangedBlocks, CopiesOnlyChangedGroups) {
    const int rowBytes = 64, lines = 4;  // 4 blocks per row, groups of 2 blocks
    AlignedBytes src(rowBytes * lines, 1), ref(rowBytes * lines, 1), dst(rowBytes * lines, 9);
    // Byte 40 lies in block 2 (40 / 16), hence in group 1, which spans bytes 32 to 63.
    src[1 * rowBytes + 40] = 7;  // row 1, group 1
    src[2 * rowBytes + 3] = 5;   // row 2, group 0
    CVideoImageOps ops;
    {
        // This run gets its own reference and destination because the call updates the reference;
        // sharing ref would hide the row 1 change from the call for all rows below.
        AlignedBytes r2(rowBytes * lines, 1), d2(rowBytes * lines, 9);
        ASSERT_EQ(ops.CopyChangedBlocks(src.data(), rowBytes, lines, r2.data(), d2.data(), 2, 2), 1);
        // Field type 2 looks at rows 1 and 3 only.
        for (int i = 0; i < rowBytes * lines; ++i) {
            // One changed byte brings its whole 32-byte group along: bytes 96 to 127 of the
            // buffer.
            const bool copied = i >= rowBytes + 32 && i < 2 * rowBytes;
            EXPECT_EQ(d2[i], copied ? src[i] : 9) << i;
            // The reference takes over the change in row 1, but the 5 in row 2 was not looked at
            // and stays 1 there.
            EXPECT_EQ(r2[i], src[i] == 5 ? 1 : src[i]) << i;
        }
    }
    ASSERT_EQ(ops.CopyChangedBlocks(src.data(), rowBytes, lines, ref.data(), dst.data(), 0, 2), 1);
    EXPECT_EQ(ref.copy(), src.copy());
    int copiedBytes = 0;
    // The source contains no 9, so any byte that differs from 9 was copied, including the
    // unchanged neighbours in a group.
    for (int i = 0; i < rowBytes * lines; ++i) copiedBytes += dst[i] != 9;
    EXPECT_EQ(copiedBytes, 64);  // two groups of 32 bytes
    // Refused in turn: groups of 3 blocks in a row of 4, an odd line count, field type 3 and a
    // group size of 0.
    EXPECT_EQ(ops.CopyChangedBlocks(src.data(), rowBytes, lines, ref.data(), dst.data(), 0, 3), 0);
    EXPECT_EQ(ops.CopyChangedBlocks(src.data(), rowBytes, 3, ref.data(), dst.data(), 0, 2), 0);
    EXPECT_EQ(ops.CopyChangedBlocks(src.data(), rowBytes, lines, ref.data(), dst.data(), 3, 2), 0);
    EXPECT_EQ(ops.CopyChangedBlocks(src.data(), rowBytes, lines, ref.data(), dst.data(), 0, 0), 0);
}

// Shortens the tables below. After the picture's size and pitch come left, top, right, bottom and
// the destination point; right and bottom are exclusive, so 2, 1, 6, 3 is 4 pixels by 2 lines.
ComposeSource Source(const uint8_t* p, int w, int h, int pitch, int l, int t, int r, int b, int dx, int dy) {
    return ComposeSource{p, w, h, pitch, l, t, r, b, dx, dy};
}

TEST(ComposeTwoRects32, CopiesBothRectanglesAndChecksEachInTurn) {
    const int dw = 16, dh = 8;
    AlignedBytes one(4 * 8 * 4), two(4 * 8 * 4);
    FillWord(one.data(), one.size(), 0x11111111);
    FillWord(two.data(), two.size(), 0x22222222);
    CVideoImageOps ops;
    {
        AlignedBytes d(4 * dw * dh);
        ComposeArgs a{d.data(), dw, dh, 4 * dw, Source(one.data(), 8, 4, 32, 0, 0, 8, 4, 0, 0),
                      Source(two.data(), 8, 4, 32, 2, 1, 6, 3, 10, 5)};
        ASSERT_EQ(ops.ComposeTwoRects32(a), 1);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                // The 0 outside both rectangles depends on AlignedBytes starting out zeroed. All
                // four bytes of a source pixel are equal, so testing the first one is sufficient.
                int expected = 0;
                if (x < 8 && y < 4) expected = 0x11;
                if (x >= 10 && x < 14 && y >= 5 && y < 7) expected = 0x22;
                EXPECT_EQ(d[(y * dw + x) * 4], expected) << x << "," << y;
            }
    }
    struct Case {
        const char* name;
        ComposeSource second;
        int result;
    } cases[] = {
        {"rectangle past its source", Source(two.data(), 8, 4, 32, 4, 0, 10, 2, 0, 0), 0},
        {"source larger than the destination", Source(two.data(), 8, 9, 32, 0, 0, 2, 2, 0, 0), 0},
        {"destination point pushes it outside", Source(two.data(), 8, 4, 32, 0, 0, 8, 4, 12, 0), 0},
        {"negative destination point", Source(two.data(), 8, 4, 32, 0, 0, 8, 4, -1, 0), 0},
    };
    for (const Case& c : cases) {
        AlignedBytes d(4 * dw * dh);
        ComposeArgs a{d.data(), dw, dh, 4 * dw, Source(one.data(), 8, 4, 32, 0, 0, 8, 4, 0, 0), c.second};
        EXPECT_EQ(ops.ComposeTwoRects32(a), c.result) << c.name;
        // The first rectangle is copied before the second is checked, so a result of 0 does not
        // mean an untouched destination.
        EXPECT_EQ(d[0], 0x11) << c.name << ": the first rectangle stays copied";
    }
}

TEST(ComposeTwoRects422, BlockCopiesWithSkipsAndPartialGroups) {
    const int dw = 32, dh = 4, pitch = 64;
    AlignedBytes src(pitch * 4, 0x33);
    CVideoImageOps ops;
    {
        // Width 5: one whole group (8 pixels); left 3 is skipped without failure.
        AlignedBytes d(pitch * dh, 0);
        ComposeArgs a{d.data(), dw, dh, pitch, Source(src.data(), 32, 4, pitch, 0, 0, 5, 2, 8, 1),
                      Source(src.data(), 32, 4, pitch, 3, 0, 8, 2, 0, 0)};
        ASSERT_EQ(ops.ComposeTwoRects422(a), 1);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const bool copied = y >= 1 && y < 3 && x >= 8 && x < 16;
                EXPECT_EQ(d[y * pitch + 2 * x], copied ? 0x33 : 0) << x << "," << y;
            }
    }
    {
        // The rounded-up group would leave the destination row: only the
        // rectangle itself is copied.
        GuardedBuffer d(pitch * dh);
        d.fill(0);
        ComposeArgs a{d.data(), dw, dh, pitch, Source(src.data(), 32, 4, pitch, 0, 0, 5, 1, 27, 3),
                      Source(src.data(), 32, 4, pitch, 0, 0, 0, 0, 0, 0)};
        ASSERT_EQ(ops.ComposeTwoRects422(a), 1);
        EXPECT_EQ(d.data()[d.size() - 1], 0x33);
    }
    AlignedBytes d(pitch * dh);
    // The bottom of 5 lies past the four source lines, which fails the call even though the second
    // rectangle is valid.
    ComposeArgs bad{d.data(), dw, dh, pitch, Source(src.data(), 32, 4, pitch, 0, 0, 8, 5, 0, 0),
                    Source(src.data(), 32, 4, pitch, 0, 0, 8, 2, 0, 0)};
    EXPECT_EQ(ops.ComposeTwoRects422(bad), 0);
}

TEST(CopyRows32, CopiesWidthPixelsPerLine) {
    AlignedBytes src(64 * 3, 0x44), dst(48 * 3, 0);
    CVideoImageOps ops;
    ASSERT_EQ(ops.CopyRows32(dst.data(), 48, src.data(), 64, 10, 3), 1);
    // Ten pixels are 40 bytes; the 8 bytes up to the destination pitch of 48 must stay 0.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 48; ++i) EXPECT_EQ(dst[k * 48 + i], i < 40 ? 0x44 : 0) << k << "," << i;
    EXPECT_EQ(ops.CopyRows32(nullptr, 48, src.data(), 64, 10, 3), 0);
}

}  // namespace
