// Geometry far outside any picture is refused without arithmetic overflow
// (the sanitizer build aborts on signed overflow).

#include <gtest/gtest.h>

#include <climits>

#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

TEST(ExtremeValues, GeometryBeyondAnyPictureIsRefused) {
    // Each buffer is far larger than the small pictures described below, the largest being 64 * 4
    // = 256 bytes, so only the extreme value can be the reason for a refusal.
    AlignedBytes a(4096, 1), b(4096, 2), d(4096, 3);
    CVideoImageOps ops;
    // The neighbours of both limits matter because adding a size, subtracting an edge or rounding
    // to even can overflow from them as well.
    for (int v : {INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1}) {
        EXPECT_EQ(ops.BlendArgbOver422({a.data(), 16, 4, 64, v, 0, 16, 4, d.data(), 32, 16, 4, 0, 0}), 0);
        EXPECT_EQ(ops.BlendArgbOver422({a.data(), 16, 4, 64, 0, 0, v, 4, d.data(), 32, 16, 4, 0, 0}), 0);
        EXPECT_EQ(ops.BlendArgbOver422({a.data(), 16, 4, 64, 0, 0, 16, 4, d.data(), 32, 16, 4, v, 0}), 0);
        EXPECT_EQ(ops.CopyRect422({a.data(), 16, 4, 32, v, v, 16, 4, nullptr, d.data(), 32, 16, 4, 0, 0, nullptr, nullptr}),
                  0);
        // The source rectangle is valid here, so the extreme value must be caught in the
        // destination position.
        EXPECT_EQ(ops.CopyRect422({a.data(), 16, 4, 32, 0, 0, 16, 4, nullptr, d.data(), 32, 16, 4, v, v, nullptr, nullptr}),
                  0);
        EXPECT_EQ(ops.AlphaBlend422(a.data(), b.data(), d.data(), reinterpret_cast<const uint16_t*>(b.data()), v, 4, 32),
                  0);
        EXPECT_EQ(ops.CopyFlipVertical422(a.data(), 32, d.data(), 32, v, 4), 0);
        EXPECT_EQ(ops.SetAlpha32(a.data(), 8, 4, 32, v, 0, 8, 4, 0), 0);
        EXPECT_EQ(ops.SetAlpha32(a.data(), 8, 4, 32, 0, 0, v, v, 0), 0);
        ComposeSource s{a.data(), 8, 4, 32, 0, 0, 8, 4, v, v};
        EXPECT_EQ(ops.ComposeTwoRects32({d.data(), 8, 4, 32, s, s}), 0);
        EXPECT_EQ(ops.ComposeTwoRects422({d.data(), 8, 4, 32, s, s}), 0);
        // Extreme margins are accepted rather than refused, as is the mosaic rectangle below.
        // These two calls check the return value and the arithmetic, not the pixels drawn.
        EXPECT_EQ(ops.DrawSafeMargins(d.data(), 16, 4, 0x80108010u, v, v), 1);
        const MosaicRectangle m{0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        EXPECT_EQ(ops.DrawMosaicRects(d.data(), 32, &m, 1, 16, 4), 1);
    }
}

}  // namespace
