/*
 * Checks the 4:2:2 and 32-bit blending operations of CVideoImageOps, and the field expansion and
 * cross-fade that go with them, against RefBlend or hand-worked bytes. The tests prefill a
 * destination with a marker value, run one operation on small synthetic pictures, and then look
 * both at what was written and at what kept the marker. Success is reported as 1 and refused
 * arguments as 0. Two tests use GuardedBuffer, so that an access beyond the picture fails even
 * where no value check would notice it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/GuardedBuffer.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

TEST(AlphaBlend422, WeightsTruncateAndNeverReachTheEndpoints) {
    // One row of 8 pixels; alpha per word 0, 255, 128, ...
    AlignedBytes a(16), b(16), d(16), alpha(16);
    // One alpha word serves one two-byte pixel, so bytes 2 and 3 of a row both use alphas[1] =
    // 255. The list holds both end values, their neighbours and some middle weights.
    const int alphas[8] = {0, 255, 128, 1, 254, 64, 200, 0};
    for (int i = 0; i < 16; ++i) {
        a[i] = static_cast<uint8_t>(200 + i);
        b[i] = static_cast<uint8_t>(10 + 7 * i);
    }
    for (int i = 0; i < 8; ++i) alpha.as<uint16_t>()[i] = static_cast<uint16_t>(0xAB00 | alphas[i]);  // high byte ignored
    CVideoImageOps ops;
    ASSERT_EQ(ops.AlphaBlend422(a.data(), b.data(), d.data(), alpha.as<uint16_t>(), 8, 1, 16), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(d[i], RefBlend(a[i], b[i], alphas[i / 2])) << i;
    // The weights add up to 255 but the sum is shifted by 8, so b[0] = 10 gives 10 * 255 >> 8 = 9.
    EXPECT_EQ(d[0], b[0] - 1);  // alpha 0 gives d - 1
    // a[2] is 202, and 202 * 255 >> 8 = 201.
    EXPECT_EQ(d[2], a[2] - 1);  // alpha 255 gives s - 1
}

// Below 713 pixels a partial last group is blended up to the row's last
// pixel and no further; from 713 to 719 the remainder past the last whole
// group is left.
TEST(AlphaBlend422, PartialGroupsBelow713AreBlendedToTheRowsLastPixel) {
    // Groups hold 8 pixels. 713 and 719 both contain 89 whole groups, hence 712 written pixels,
    // while 720 is exactly 90 groups.
    struct Case {
        int width;
        int writtenPixels;
    } cases[] = {{1, 1}, {5, 5}, {8, 8}, {13, 13}, {711, 711}, {712, 712}, {713, 712}, {719, 712}, {720, 720}};
    CVideoImageOps ops;
    for (const Case& c : cases) {
        const int pitch = 1440;
        // With alpha 0 a blended byte becomes 100 * 255 >> 8 = 99, which can't be confused with
        // the marker 7. The 1440 bytes of alpha hold 720 words, enough for the widest case.
        AlignedBytes a(pitch, 200), b(pitch, 100), d(pitch, 7), alpha(pitch, 0);
        ASSERT_EQ(ops.AlphaBlend422(a.data(), b.data(), d.data(), alpha.as<uint16_t>(), c.width, 1, pitch), 1);
        // Counts pixels by their first byte and stops at the first marker, so a gap in the row
        // would show up as a count that is too small.
        int written = 0;
        while (written < 720 && d[2 * written] != 7) ++written;
        EXPECT_EQ(written, c.writtenPixels) << "width " << c.width;
        // Looks at both bytes of the remaining pixels, which also catches a write beyond a gap
        // where the count above has already stopped.
        for (int i = 2 * written; i < pitch; ++i) ASSERT_EQ(d[i], 7) << "width " << c.width << " byte " << i;
    }
}

TEST(AlphaBlend422, ChecksAndGuardPages) {
    CVideoImageOps ops;
    AlignedBytes a(64), b(64), d(64), alpha(64);
    EXPECT_EQ(ops.AlphaBlend422(nullptr, b.data(), d.data(), alpha.as<uint16_t>(), 8, 1, 16), 0);
    EXPECT_EQ(ops.AlphaBlend422(a.data(), b.data(), d.data(), nullptr, 8, 1, 16), 0);
    // A pitch of 24 is long enough for the 16-byte row, so it is the pitch value itself that is
    // refused, not a lack of room.
    EXPECT_EQ(ops.AlphaBlend422(a.data(), b.data(), d.data(), alpha.as<uint16_t>(), 8, 1, 24), 0);
    EXPECT_EQ(ops.AlphaBlend422(a.data(), b.data(), d.data(), alpha.as<uint16_t>(), 8, 1, 0), 0);
    EXPECT_EQ(ops.AlphaBlend422(a.data(), b.data(), d.data(), alpha.as<uint16_t>(), 16, 1, 16), 0);  // row > pitch

    // Width 5, 3 rows, pitch 16, the buffers ending at the last pixel: the
    // partial group of each row is blended up to its tenth byte.
    GuardedBuffer ga(42), gb(42), gd(42), gw(42);
    ga.fill(90), gb.fill(30), gd.fill(0), gw.fill(0x80);
    ASSERT_EQ(ops.AlphaBlend422(ga.data(), gb.data(), gd.data(), gw.as<uint16_t>(), 5, 3, 16), 1);
    for (int row = 0; row < 3; ++row) {
        // The second condition ends the last row at byte 10, where the buffer stops. In the first
        // two rows bytes 10 to 15 are padding and must still be 0.
        for (int i = 0; i < 16 && 16 * row + i < 42; ++i)
            EXPECT_EQ(gd.data()[16 * row + i], i < 10 ? RefBlend(90, 30, 0x80) : 0) << "row " << row << " byte " << i;
    }
}

TEST(AlphaBlend32, FourthByteIsZeroAndRowsEndAtTheirLastPixel) {
    const int pitch = 32;
    AlignedBytes a(pitch, 250), b(pitch, 50), d(pitch, 9), alpha(pitch, 0);
    // The low byte of each 32-bit word is the weight. The upper 24 bits are set everywhere, so
    // pixels 1 and 2 come out as 50 * 255 >> 8 = 49 only if those bits are ignored.
    for (int i = 0; i < 8; ++i) alpha.as<uint32_t>()[i] = 0xFFFFFF00u | static_cast<uint32_t>(i == 0 ? 255 : 0);
    CVideoImageOps ops;
    ASSERT_EQ(ops.AlphaBlend32(a.data(), b.data(), d.data(), alpha.as<uint32_t>(), 3, 1, pitch), 1);
    EXPECT_EQ(d[0], 249);
    EXPECT_EQ(d[3], 0);  // alpha 255 and still 0
    for (int p = 1; p < 3; ++p) {
        EXPECT_EQ(d[4 * p], 49) << p;
        EXPECT_EQ(d[4 * p + 3], 0) << p;
    }
    // Three pixels take 12 bytes. The fourth pixel of the group must keep the marker although the
    // pitch has room for it.
    for (int i = 12; i < pitch; ++i) EXPECT_EQ(d[i], 9) << "past the last pixel, byte " << i;

    // From 717 to 719 pixels the pixels past the last whole group of four are left.
    const int widePitch = 4 * 720;
    AlignedBytes wa(widePitch, 250), wb(widePitch, 50), wd(widePitch, 9), walpha(widePitch, 0);
    for (int width : {716, 717, 719, 720}) {
        // The marker must be restored for each width, or pixels written by the previous pass would
        // count as written by this one.
        std::memset(wd.data(), 9, widePitch);
        ASSERT_EQ(ops.AlphaBlend32(wa.data(), wb.data(), wd.data(), walpha.as<uint32_t>(), width, 1, widePitch), 1);
        // For 717 and 719 the integer division gives 179 groups, so 716 pixels are written; 720 is
        // a multiple of four and is written whole.
        const int written = width < 717 ? width : width / 4 * 4;
        for (int p = 0; p < 720; ++p) ASSERT_EQ(wd[4 * p], p < written ? 49 : 9) << "width " << width << " pixel " << p;
    }
}

TEST(BlendConstantAlpha422, FieldTypesAndChecks) {
    // The operation takes the row length in bytes here: 32 fills the pitch, and byte 31 is checked
    // as the last one written.
    const int pitch = 32, lines = 576;
    AlignedBytes a(pitch * lines, 200), b(pitch * lines, 100);
    CVideoImageOps ops;
    {
        AlignedBytes d(pitch * lines, 1);
        ASSERT_EQ(ops.BlendConstantAlpha422(d.data(), a.data(), b.data(), 2, 64, pitch, pitch, 32, lines), 1);
        int rowsWritten = 0;
        for (int r = 0; r < lines; ++r) {
            const bool written = d[r * pitch] != 1;
            // Field value 2 selects the odd rows counted from 0, which makes 288 of the 576.
            EXPECT_EQ(written, r % 2 == 1) << "row " << r;
            rowsWritten += written;
            if (written) {
                EXPECT_EQ(d[r * pitch + 31], RefBlend(200, 100, 64));
            }
        }
        EXPECT_EQ(rowsWritten, 288);
    }
    AlignedBytes d(pitch * lines, 1);
    EXPECT_EQ(ops.BlendConstantAlpha422(d.data(), a.data(), b.data(), 0, 64, pitch, pitch, 32, 575), 0);
    EXPECT_EQ(ops.BlendConstantAlpha422(d.data(), a.data(), b.data(), 3, 64, pitch, pitch, 32, 576), 0);
    EXPECT_EQ(ops.BlendConstantAlpha422(d.data(), a.data(), b.data(), 0, 64, pitch, pitch, 24, 576), 0);
    EXPECT_EQ(ops.BlendConstantAlpha422(d.data(), a.data(), b.data(), 0, 256, pitch, pitch, 32, 576), 0);
    EXPECT_EQ(ops.BlendFrames422(d.data(), a.data(), b.data(), 256, pitch, pitch, 16, 576), 0);
    EXPECT_EQ(ops.BlendFrames422(d.data(), a.data(), b.data(), -1, pitch, pitch, 16, 576), 0);
    // The refused calls above share this destination, so one pass over it shows that none of them
    // wrote anything before returning 0.
    for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i], 1);
    // 255 is the highest accepted alpha and gives 200 * 255 >> 8 = 199. The width 16 counts
    // pixels, unlike the byte count given to BlendConstantAlpha422, and still reaches the last
    // byte of the 32-byte row.
    ASSERT_EQ(ops.BlendFrames422(d.data(), a.data(), b.data(), 255, pitch, pitch, 16, 576), 1);
    EXPECT_EQ(d[d.size() - 1], 199);
}

TEST(FieldToFrame422, BuildsAFrameFromOneField) {
    const int pitch = 16, lines = 6;
    AlignedBytes src(pitch * lines);
    // The values grow quadratically on purpose. On a linear ramp the average of two lines would
    // equal the line between them, and an interpolated line could not be told from a copied one.
    for (int r = 0; r < lines; ++r) std::memset(src.data() + r * pitch, 5 * r * r + 1, pitch);  // 1, 6, 21, 46, 81, 126
    CVideoImageOps ops;
    struct Case {
        int field;
        int expected[6];
    } cases[] = {
        // field 1: lines 0, 2, 4 with averages between, then source line 5.
        {1, {1, 11, 21, 51, 81, 126}},
        // field 2: source line 0, then lines 1, 3, 5 with averages between.
        {2, {1, 6, 26, 46, 86, 126}},
    };
    for (const Case& c : cases) {
        AlignedBytes dst(pitch * lines, 0);
        ASSERT_EQ(ops.FieldToFrame422(dst.data(), src.data(), pitch, pitch, c.field, pitch, lines), 1);
        for (int r = 0; r < lines; ++r) EXPECT_EQ(dst[r * pitch + 5], c.expected[r]) << "field " << c.field << " line " << r;
    }
    // The average rounds up.
    AlignedBytes odd(pitch * 4);
    std::memset(odd.data(), 0, pitch);
    std::memset(odd.data() + 2 * pitch, 3, pitch);
    AlignedBytes out(pitch * 4);
    ASSERT_EQ(ops.FieldToFrame422(out.data(), odd.data(), pitch, pitch, 1, pitch, 4), 1);
    EXPECT_EQ(out[pitch], 2);
    AlignedBytes dst(pitch * lines);
    // A single line is refused because it has no second line of its field to average with; the
    // next test shows that two lines are accepted.
    EXPECT_EQ(ops.FieldToFrame422(dst.data(), src.data(), pitch, pitch, 1, pitch, 1), 0);
    EXPECT_EQ(ops.FieldToFrame422(dst.data(), src.data(), 8, pitch, 1, 8, 4), 0);
    EXPECT_EQ(ops.FieldToFrame422(dst.data(), src.data(), pitch, pitch, 3, pitch, 4), 0);
}

TEST(FieldToFrame422, StaysInsideItsBuffers) {
    const int pitch = 32;
    // Odd and even heights differ in whether the last line belongs to the kept field. If it
    // doesn't, there is no line below to average with, and reading one would leave the source
    // buffer.
    for (int lines : {2, 3, 5, 6}) {
        for (int field : {1, 2}) {
            GuardedBuffer src(pitch * lines), dst(pitch * lines);
            src.fill(5);
            CVideoImageOps ops;
            EXPECT_EQ(ops.FieldToFrame422(dst.data(), src.data(), pitch, pitch, field, pitch, lines), 1);
        }
    }
}

TEST(CrossFadeFields422, ExpandsComplementaryFieldsAndBlends) {
    const int width = 8, pitch = 16, lines = 4;
    AlignedBytes a(pitch * lines), b(pitch * lines), sa(pitch * lines), sb(pitch * lines), d(pitch * lines);
    for (int r = 0; r < lines; ++r) {
        std::memset(a.data() + r * pitch, r % 2 ? 200 : 100, pitch);  // even lines 100, odd 200
        std::memset(b.data() + r * pitch, r % 2 ? 20 : 40, pitch);    // even lines 40, odd 20
    }
    CVideoImageOps ops;
    // The two buffers after the pictures receive the expanded fields. The caller supplies them,
    // and they can be inspected after the call, as is done below.
    ASSERT_EQ(ops.CrossFadeFields422(d.data(), a.data(), b.data(), sa.data(), sb.data(), 1, 255, pitch, pitch, width,
                                     lines),
              1);
    // Flag set: A from its odd field (line 0 is copied from A's line 0), B from its even field.
    EXPECT_EQ(sa[pitch], 200);
    EXPECT_EQ(sb[pitch], 40);
    EXPECT_EQ(d[pitch], RefBlend(200, 40, 255));
    EXPECT_EQ(ops.CrossFadeFields422(d.data(), a.data(), b.data(), nullptr, sb.data(), 1, 255, pitch, pitch, width, lines), 0);
    EXPECT_EQ(ops.CrossFadeFields422(d.data(), a.data(), b.data(), sa.data(), sb.data(), 1, 300, pitch, pitch, width, lines), 0);
}

}  // namespace
