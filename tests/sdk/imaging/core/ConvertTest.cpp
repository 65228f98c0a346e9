#include "sdk/imaging/core/ImagingCore.h"
#include "tests/sdk/imaging/core/GuardedBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

#if defined(QM_REDUCED_SWEEP)
constexpr bool kFullSweep = false;
constexpr int kSweepStride = 29;  // sanitized builds: a sample of the inputs
#else
constexpr bool kFullSweep = true;
constexpr int kSweepStride = 1;
#endif

// The reference arithmetic, written out independently of the library.
int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
int RefB(int y, int cb) { return Clamp((76284 * y + 132186 * cb - 18140365) >> 16); }
int RefG(int y, int cb, int cr) { return Clamp((76284 * y - 53281 * cr - 25690 * cb + 8887730) >> 16); }
int RefR(int y, int cr) { return Clamp((76284 * y + 104595 * cr - 14608761) >> 16); }
int RefY(int b, int g, int r) { return (6423 * b + 33030 * g + 16843 * r + 1081344) >> 16; }
// floor((v + 128 * 131072 + 16384) / 131072), the closed form of the chroma of a pair.
int FloorDiv(long long a, long long b) { return static_cast<int>(a >= 0 ? a / b : -((-a + b - 1) / b)); }
int RefCb(int bs, int gs, int rs) { return FloorDiv(28770LL * bs - 19071LL * gs - 9699LL * rs + 16777216 + 16384, 131072); }
int RefCr(int bs, int gs, int rs) { return FloorDiv(28770LL * rs - 24117LL * gs - 4653LL * bs + 16777216 + 16384, 131072); }

// The five variants' entries, then the SSSE3 variant's two kernels by
// name: its 128-bit blocks and its 256-bit blocks (where the processor has AVX2).
constexpr int kSsse3Xmm = kVariantCount;
constexpr int kSsse3Ymm = kVariantCount + 1;
constexpr int kKernelCount = kVariantCount + 2;
const ConvertYuv422ToBgraFn kToBgra[kKernelCount] = {
    &ConvertYuv422ToBgraGeneric, &ConvertYuv422ToBgraSse,      &ConvertYuv422ToBgraSse2,   &ConvertYuv422ToBgraSse3,
    &ConvertYuv422ToBgraSsse3,   &ConvertYuv422ToBgraSsse3Xmm, &ConvertYuv422ToBgraSsse3Ymm};
const ConvertBgraToYuv422Fn kToYuv[kKernelCount] = {
    &ConvertBgraToYuv422Generic, &ConvertBgraToYuv422Sse,      &ConvertBgraToYuv422Sse2,   &ConvertBgraToYuv422Sse3,
    &ConvertBgraToYuv422Ssse3,   &ConvertBgraToYuv422Ssse3Xmm, &ConvertBgraToYuv422Ssse3Ymm};

bool IsBlockVariant(int v) { return v >= kVariantSse2; }
bool Runnable(int v) { return v != kSsse3Ymm || ProcessorHasAvx2(); }

class ConvertVariant : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!Runnable(GetParam())) GTEST_SKIP() << "the processor lacks AVX2";
    }
};

// Every (Y, Cb, Cr): rows of one (Cb, Cr) with the 256 lumas, 256 pixels
// wide, so variants 2 to 4 cover every pixel with 16-pixel blocks.
TEST_P(ConvertVariant, YuvToBgraOverAllInputs)
{
    const int v = GetParam();
    const int width = 256, rows = 256;
    std::vector<uint8_t> src(2 * width * rows), dst(4 * width * rows);
    long long bDiff = 0, rDiff = 0, gHigher = 0, gLower = 0, worst = 0;
    for (int cb = 0; cb < 256; cb += kSweepStride) {
        for (int cr = 0; cr < rows; ++cr) {
            uint8_t* s = &src[2 * width * cr];
            for (int p = 0; p < width / 2; ++p) {
                s[4 * p] = static_cast<uint8_t>(2 * p);
                s[4 * p + 1] = static_cast<uint8_t>(cb);
                s[4 * p + 2] = static_cast<uint8_t>(2 * p + 1);
                s[4 * p + 3] = static_cast<uint8_t>(cr);
            }
        }
        ASSERT_EQ(kToBgra[v](src.data(), 2 * width, dst.data(), 4 * width, width, rows, 0x5C), kImgOk);
        for (int cr = 0; cr < rows; ++cr) {
            const uint8_t* d = &dst[4 * width * cr];
            for (int y = 0; y < 256; ++y) {
                const int db = d[4 * y] - RefB(y, cb);
                const int dg = d[4 * y + 1] - RefG(y, cb, cr);
                const int dr = d[4 * y + 2] - RefR(y, cr);
                ASSERT_EQ(d[4 * y + 3], 0x5C);
                worst = std::max<long long>({worst, std::abs(db), std::abs(dg), std::abs(dr)});
                if (cr == 0 && db != 0) ++bDiff;
                if (cb == 0 && dr != 0) ++rDiff;
                gHigher += dg > 0;
                gLower += dg < 0;
            }
        }
    }
    if (!IsBlockVariant(v)) {
        EXPECT_EQ(worst, 0);
        return;
    }
    EXPECT_LE(worst, 1);
    if (kFullSweep) {
        EXPECT_EQ(bDiff, 2584);
        EXPECT_EQ(rDiff, 3069);
        EXPECT_EQ(gHigher + gLower, 1291065);
        EXPECT_EQ(gHigher, 1288841);
        EXPECT_EQ(gLower, 2224);
    }
}

// Every (B, G, R) for the luma: one picture per B, rows of G, pixels of R.
TEST_P(ConvertVariant, BgraToYuvLumaOverAllInputs)
{
    const int v = GetParam();
    const int width = 256, rows = 256;
    std::vector<uint8_t> src(4 * width * rows), dst(2 * width * rows);
    long long lower = 0, higher = 0, worst = 0;
    for (int b = 0; b < 256; b += kSweepStride) {
        for (int g = 0; g < rows; ++g) {
            for (int r = 0; r < width; ++r) {
                uint8_t* p = &src[4 * (width * g + r)];
                p[0] = static_cast<uint8_t>(b);
                p[1] = static_cast<uint8_t>(g);
                p[2] = static_cast<uint8_t>(r);
                p[3] = 0xFF;
            }
        }
        ASSERT_EQ(kToYuv[v](src.data(), 4 * width, dst.data(), 2 * width, width, rows), kImgOk);
        for (int g = 0; g < rows; ++g) {
            for (int r = 0; r < width; ++r) {
                const int d = dst[2 * (width * g + r)] - RefY(b, g, r);
                worst = std::max<long long>(worst, std::abs(d));
                lower += d < 0;
                higher += d > 0;
            }
        }
    }
    if (!IsBlockVariant(v)) {
        EXPECT_EQ(worst, 0);
        return;
    }
    EXPECT_LE(worst, 1);
    if (kFullSweep) {
        EXPECT_EQ(lower + higher, 72705);
        EXPECT_EQ(lower, 68429);
        EXPECT_EQ(higher, 4276);
    }
}

// Every pair sum (Bs, Gs, Rs) in 0..510 for the chroma: one picture per Bs,
// a row per Gs, a pair per Rs; the row is padded to 512 pairs (1024 pixels)
// so that blocks cover it all, and the padding pair is not counted.
TEST_P(ConvertVariant, BgraToYuvChromaOverAllPairSums)
{
    const int v = GetParam();
    const int pairs = 512, width = 2 * pairs, rows = 511;
    std::vector<uint8_t> src(4 * static_cast<size_t>(width) * rows), dst(2 * static_cast<size_t>(width) * rows);
    auto split = [](int sum, uint8_t& first, uint8_t& second) {
        first = static_cast<uint8_t>(sum > 255 ? 255 : sum);
        second = static_cast<uint8_t>(sum - first);
    };
    long long cbHigher = 0, crHigher = 0, lowerOrWorse = 0, worst = 0;
    for (int bs = 0; bs <= 510; bs += kSweepStride) {
        for (int gs = 0; gs < rows; ++gs) {
            uint8_t* row = &src[4 * static_cast<size_t>(width) * gs];
            for (int rs = 0; rs < pairs; ++rs) {
                uint8_t* p = row + 8 * rs;
                const int r = rs > 510 ? 510 : rs;
                split(bs, p[0], p[4]);
                split(gs, p[1], p[5]);
                split(r, p[2], p[6]);
                p[3] = p[7] = 0;
            }
        }
        ASSERT_EQ(kToYuv[v](src.data(), 4 * width, dst.data(), 2 * width, width, rows), kImgOk);
        for (int gs = 0; gs < rows; ++gs) {
            const uint8_t* row = &dst[2 * static_cast<size_t>(width) * gs];
            for (int rs = 0; rs <= 510; ++rs) {
                const int dcb = row[4 * rs + 1] - RefCb(bs, gs, rs);
                const int dcr = row[4 * rs + 3] - RefCr(bs, gs, rs);
                worst = std::max<long long>({worst, std::abs(dcb), std::abs(dcr)});
                cbHigher += dcb > 0;
                crHigher += dcr > 0;
                lowerOrWorse += dcb < 0 || dcr < 0;
            }
        }
    }
    EXPECT_EQ(lowerOrWorse, 0);
    if (!IsBlockVariant(v)) {
        EXPECT_EQ(worst, 0);
        return;
    }
    EXPECT_LE(worst, 1);
    if (kFullSweep) {
        EXPECT_EQ(cbHigher, 2110700);
        EXPECT_EQ(crHigher, 2094665);
    }
}

struct ColourCase {
    uint8_t b, g, r;
    uint8_t y, cb, cr;
};

TEST_P(ConvertVariant, NamedColoursOnTheReferencePath)
{
    const int v = GetParam();
    const ColourCase cases[] = {{0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128},
                                {255, 0, 0, 41, 240, 110},   {0, 0, 255, 82, 90, 240},
                                {0, 255, 0, 145, 53, 34}};
    for (const ColourCase& c : cases) {
        // Width 2: one pair, which every variant converts with the reference arithmetic.
        const uint8_t bgra[8] = {c.b, c.g, c.r, 0, c.b, c.g, c.r, 0};
        uint8_t yuv[4] = {};
        ASSERT_EQ(kToYuv[v](bgra, 8, yuv, 4, 2, 1), kImgOk);
        EXPECT_EQ(yuv[0], c.y);
        EXPECT_EQ(yuv[1], c.cb);
        EXPECT_EQ(yuv[2], c.y);
        EXPECT_EQ(yuv[3], c.cr);
    }
    struct Back { uint8_t y, cb, cr, b, g, r; };
    const Back back[] = {{16, 128, 128, 0, 0, 0}, {235, 128, 128, 254, 254, 254}, {236, 128, 128, 255, 255, 255},
                         {255, 128, 128, 255, 255, 255}, {41, 240, 110, 255, 0, 0}};
    for (const Back& c : back) {
        const uint8_t yuv[4] = {c.y, c.cb, c.y, c.cr};
        uint8_t bgra[8] = {};
        ASSERT_EQ(kToBgra[v](yuv, 4, bgra, 8, 2, 1, 0xA7), kImgOk);
        EXPECT_EQ(bgra[0], c.b) << int(c.y);
        EXPECT_EQ(bgra[1], c.g) << int(c.y);
        EXPECT_EQ(bgra[2], c.r) << int(c.y);
        EXPECT_EQ(bgra[3], 0xA7);
        EXPECT_EQ(std::memcmp(bgra, bgra + 4, 4), 0);
    }
}

TEST_P(ConvertVariant, BlackAndBlueInsideBlocks)
{
    const int v = GetParam();
    std::vector<uint8_t> yuv(32), bgra(64);
    for (int p = 0; p < 8; ++p) {
        const uint8_t g[4] = {16, 128, 16, 128};
        std::memcpy(&yuv[4 * p], g, 4);
    }
    ASSERT_EQ(kToBgra[v](yuv.data(), 32, bgra.data(), 64, 16, 1, 9), kImgOk);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(bgra[4 * i], 0);
        EXPECT_EQ(bgra[4 * i + 1], 0);
        EXPECT_EQ(bgra[4 * i + 2], 0);
        EXPECT_EQ(bgra[4 * i + 3], 9);
    }
    for (int p = 0; p < 8; ++p) {
        const uint8_t g[4] = {41, 240, 41, 110};
        std::memcpy(&yuv[4 * p], g, 4);
    }
    ASSERT_EQ(kToBgra[v](yuv.data(), 32, bgra.data(), 64, 16, 1, 9), kImgOk);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(bgra[4 * i], IsBlockVariant(v) ? 254 : 255);  // the blocks round B one lower here
    }
}

TEST_P(ConvertVariant, ArgumentChecksWriteNothing)
{
    const int v = GetParam();
    uint8_t src[64] = {};
    uint8_t dst[64];
    std::memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(kToBgra[v](nullptr, 4, dst, 8, 1, 0, 0), kImgNullPointer);
    EXPECT_EQ(kToBgra[v](src, 4, nullptr, 8, 2, 1, 0), kImgNullPointer);
    EXPECT_EQ(kToYuv[v](src, 8, nullptr, 4, 0, 0), kImgNullPointer);
    EXPECT_EQ(kToBgra[v](src, 4, dst, 8, 1, 1, 0), kImgBadSize);
    EXPECT_EQ(kToBgra[v](src, 4, dst, 8, 2, 0, 0), kImgBadSize);
    EXPECT_EQ(kToYuv[v](src, 8, dst, 4, 1, 1), kImgBadSize);
    EXPECT_EQ(kToYuv[v](src, 8, dst, 4, 4, -1), kImgBadSize);
    for (uint8_t b : dst) EXPECT_EQ(b, 0xEE);
}

TEST_P(ConvertVariant, OddWidthUsesThePrecedingCrAndWritesTwoBytes)
{
    const int v = GetParam();
    // Width 3: the third pixel takes Y and Cb from bytes 4 and 5 and Cr from byte 3.
    const uint8_t yuv[6] = {100, 60, 110, 200, 120, 90};
    uint8_t bgra[16];
    std::memset(bgra, 0xEE, sizeof bgra);
    ASSERT_EQ(kToBgra[v](yuv, 6, bgra, 12, 3, 1, 7), kImgOk);
    EXPECT_EQ(bgra[8], RefB(120, 90));
    EXPECT_EQ(bgra[9], RefG(120, 90, 200));
    EXPECT_EQ(bgra[10], RefR(120, 200));
    EXPECT_EQ(bgra[11], 7);
    EXPECT_EQ(bgra[12], 0xEE);
    // The other way: bytes 4 and 5 are written, byte 6 is left alone.
    const uint8_t px[12] = {10, 20, 30, 0, 40, 50, 60, 0, 200, 100, 50, 0};
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(kToYuv[v](px, 12, out, 6, 3, 1), kImgOk);
    EXPECT_EQ(out[4], RefY(200, 100, 50));
    EXPECT_EQ(out[5], FloorDiv(28770LL * 200 - 19071LL * 100 - 9699LL * 50 + 128 * 65536 + 8192, 65536));
    EXPECT_EQ(out[6], 0xEE);
}

TEST_P(ConvertVariant, NegativeStepWalksRowsUpwards)
{
    const int v = GetParam();
    const int width = 20, rows = 3;
    std::vector<uint8_t> yuv(2 * width * rows);
    for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(37 * i + 11);
    std::vector<uint8_t> down(4 * width * rows), up(4 * width * rows);
    ASSERT_EQ(kToBgra[v](yuv.data(), 2 * width, down.data(), 4 * width, width, rows, 1), kImgOk);
    // Source read bottom-up, destination written bottom-up: the same picture.
    ASSERT_EQ(kToBgra[v](yuv.data() + 2 * width * (rows - 1), -2 * width, up.data() + 4 * width * (rows - 1),
                         -4 * width, width, rows, 1),
              kImgOk);
    EXPECT_EQ(down, up);
    std::vector<uint8_t> back(2 * width * rows);
    ASSERT_EQ(kToYuv[v](down.data() + 4 * width * (rows - 1), -4 * width, back.data(), 2 * width, width, rows),
              kImgOk);
    std::vector<uint8_t> forward(2 * width * rows);
    ASSERT_EQ(kToYuv[v](down.data(), 4 * width, forward.data(), 2 * width, width, rows), kImgOk);
    for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(std::memcmp(&back[2 * width * r], &forward[2 * width * (rows - 1 - r)], 2 * width), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, ConvertVariant, ::testing::Range(0, kKernelCount));

// Variants 2 to 4: blocks of 16, then one of 8, then pairs and the odd pixel
// by the reference arithmetic. Y 41, Cb 240, Cr 110 gives B 254 in a block
// and 255 by the reference, so the B bytes show which path made each pixel.
TEST(ConvertRowWalk, BlocksThenReferenceTail)
{
    struct Case { int width; int blockPixels; };
    const Case cases[] = {{16, 16}, {24, 24}, {30, 24}, {23, 16}, {8, 8}, {7, 0}, {2, 0}, {33, 32}};
    for (int v = kVariantSse2; v < kKernelCount; ++v) {
        if (!Runnable(v)) continue;
        for (const Case& c : cases) {
            std::vector<uint8_t> yuv(2 * c.width + 2);
            for (int p = 0; p < (c.width + 1) / 2; ++p) {
                const uint8_t g[4] = {41, 240, 41, 110};
                std::memcpy(&yuv[4 * p], g, 4);
            }
            std::vector<uint8_t> bgra(4 * c.width);
            ASSERT_EQ(kToBgra[v](yuv.data(), 0, bgra.data(), 0, c.width, 1, 0), kImgOk);
            for (int i = 0; i < c.width; ++i) {
                EXPECT_EQ(bgra[4 * i], i < c.blockPixels ? 254 : 255) << "width " << c.width << " pixel " << i;
            }
        }
    }
    // The other direction: find a colour whose block luma differs from the
    // reference, then check which pixels of a row got which.
    const ConvertBgraToYuv422Fn block = &ConvertBgraToYuv422Sse2;
    int found = -1;
    for (int b = 0; b < 256 && found < 0; b += 5) {
        for (int g = 0; g < 256 && found < 0; g += 3) {
            for (int r = 0; r < 256 && found < 0; ++r) {
                std::array<uint8_t, 64> px{};
                for (int i = 0; i < 16; ++i) {
                    px[4 * i] = static_cast<uint8_t>(b);
                    px[4 * i + 1] = static_cast<uint8_t>(g);
                    px[4 * i + 2] = static_cast<uint8_t>(r);
                }
                std::array<uint8_t, 32> out{};
                block(px.data(), 64, out.data(), 32, 16, 1);
                if (out[0] != RefY(b, g, r)) found = (b << 16) | (g << 8) | r;
            }
        }
    }
    ASSERT_GE(found, 0);
    const int b = found >> 16, g = (found >> 8) & 255, r = found & 255;
    for (int v = kVariantSse2; v < kKernelCount; ++v) {
        if (!Runnable(v)) continue;
        for (const Case& c : cases) {
            std::vector<uint8_t> px(4 * c.width);
            for (int i = 0; i < c.width; ++i) {
                px[4 * i] = static_cast<uint8_t>(b);
                px[4 * i + 1] = static_cast<uint8_t>(g);
                px[4 * i + 2] = static_cast<uint8_t>(r);
            }
            std::vector<uint8_t> out(2 * c.width);
            ASSERT_EQ(kToYuv[v](px.data(), 0, out.data(), 0, c.width, 1), kImgOk);
            for (int i = 0; i < c.width; ++i) {
                EXPECT_EQ(out[2 * i] == RefY(b, g, r), i >= c.blockPixels) << "width " << c.width << " pixel " << i;
            }
        }
    }
}

// The SSSE3 variant's 256-bit kernels give the bytes of its 128-bit ones on
// random pictures of every width from 2 to 100 and a full frame, with row
// steps longer than the rows (bytes past the rows untouched) and negative.
TEST(ConvertAvx2, SameBytesAsTheSsse3Blocks)
{
    if (!ProcessorHasAvx2()) GTEST_SKIP() << "the processor lacks AVX2";
    std::vector<int> widths;
    for (int w = 2; w <= 100; ++w) widths.push_back(w);
    widths.push_back(720);
    uint32_t seed = 1;
    for (int width : widths) {
        const int rows = width == 720 ? 576 : 3;
        // Steps: longer than the rows, the rows' own (the picture is then one
        // run of bytes, which the 256-bit kernel may take as one row), only
        // the source's own, and negative.
        struct Steps { int sign, yuvExtra, bgraExtra; };
        for (const Steps steps : {Steps{1, 6, 12}, Steps{1, 0, 0}, Steps{1, 0, 12}, Steps{-1, 6, 12}}) {
            const int step = steps.sign;
            const int yuvPitch = 2 * width + steps.yuvExtra, bgraPitch = 4 * width + steps.bgraExtra;
            std::vector<uint8_t> yuv(static_cast<size_t>(yuvPitch) * rows), bgra(static_cast<size_t>(bgraPitch) * rows);
            uint32_t x = seed++;
            for (uint8_t& b : yuv) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
            for (uint8_t& b : bgra) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
            const size_t lastYuv = static_cast<size_t>(yuvPitch) * (rows - 1);
            const size_t lastBgra = static_cast<size_t>(bgraPitch) * (rows - 1);
            const uint8_t* yuvStart = step > 0 ? yuv.data() : yuv.data() + lastYuv;
            const uint8_t* bgraStart = step > 0 ? bgra.data() : bgra.data() + lastBgra;

            std::vector<uint8_t> narrow(bgra.size(), 0xEE), wide(bgra.size(), 0xEE);
            ASSERT_EQ(ConvertYuv422ToBgraSsse3Xmm(yuvStart, step * yuvPitch, narrow.data(), bgraPitch, width, rows, 0x3C),
                      kImgOk);
            ASSERT_EQ(ConvertYuv422ToBgraSsse3Ymm(yuvStart, step * yuvPitch, wide.data(), bgraPitch, width, rows, 0x3C),
                      kImgOk);
            ASSERT_EQ(narrow, wide) << "YUY2 -> BGRA, width " << width << ", step " << step * yuvPitch;
            if (steps.bgraExtra != 0) {
                ASSERT_EQ(wide[4 * width], 0xEE) << "width " << width;
            }

            std::vector<uint8_t> narrowYuv(yuv.size(), 0xEE), wideYuv(yuv.size(), 0xEE);
            ASSERT_EQ(ConvertBgraToYuv422Ssse3Xmm(bgraStart, step * bgraPitch, narrowYuv.data(), yuvPitch, width, rows),
                      kImgOk);
            ASSERT_EQ(ConvertBgraToYuv422Ssse3Ymm(bgraStart, step * bgraPitch, wideYuv.data(), yuvPitch, width, rows),
                      kImgOk);
            ASSERT_EQ(narrowYuv, wideYuv) << "BGRA -> YUY2, width " << width << ", step " << step * bgraPitch;
            if (steps.yuvExtra != 0) {
                ASSERT_EQ(wideYuv[2 * width], 0xEE) << "width " << width;
            }
        }
    }
    // The variant's entries run the 256-bit kernels here.
    std::vector<uint8_t> yuv(2 * 64, 77), viaEntry(4 * 64), viaKernel(4 * 64);
    ASSERT_EQ(ConvertYuv422ToBgraSsse3(yuv.data(), 128, viaEntry.data(), 256, 64, 1, 1), kImgOk);
    ASSERT_EQ(ConvertYuv422ToBgraSsse3Ymm(yuv.data(), 128, viaKernel.data(), 256, 64, 1, 1), kImgOk);
    EXPECT_EQ(viaEntry, viaKernel);
}

// Every (Y, Cb, Cr) at every place a 256-bit step gives a pixel: the lumas
// of each pair in both orders, and the pairs rotated over the 16 pair places
// of 32 pixels; the 256-bit kernel gives the bytes of the 128-bit one. The
// pictures are one run of bytes 256 pixels wide (the 256-bit kernel takes
// them as one row) and the same pictures with longer steps (row by row).
TEST(ConvertAvx2, YuvToBgraSameBytesForAllInputsAtEveryPlace)
{
    if (!ProcessorHasAvx2()) GTEST_SKIP() << "the processor lacks AVX2";
    const int width = 256, rows = 256, pairs = width / 2;
    const int yuvPitch = 2 * width + 32, bgraPitch = 4 * width + 64;
    std::vector<uint8_t> src(static_cast<size_t>(yuvPitch) * rows), narrow(static_cast<size_t>(bgraPitch) * rows),
        wide(narrow.size());
    long long pictures = 0;
    for (int place = 0; place < 32; place += kFullSweep ? 1 : 7) {
        const int rotation = place / 2;
        const bool swapped = (place & 1) != 0;
        for (int cb = 0; cb < 256; cb += kSweepStride) {
            for (int cr = 0; cr < rows; ++cr) {
                for (int q = 0; q < pairs; ++q) {
                    const int p = (q + rotation) % pairs;
                    uint8_t* g = &src[2 * width * cr + 4 * q];
                    g[0] = static_cast<uint8_t>(swapped ? 2 * p + 1 : 2 * p);
                    g[1] = static_cast<uint8_t>(cb);
                    g[2] = static_cast<uint8_t>(swapped ? 2 * p : 2 * p + 1);
                    g[3] = static_cast<uint8_t>(cr);
                }
            }
            const uint8_t alpha = static_cast<uint8_t>(cb ^ 0xA5);
            ASSERT_EQ(ConvertYuv422ToBgraSsse3Xmm(src.data(), 2 * width, narrow.data(), 4 * width, width, rows, alpha),
                      kImgOk);
            ASSERT_EQ(ConvertYuv422ToBgraSsse3Ymm(src.data(), 2 * width, wide.data(), 4 * width, width, rows, alpha),
                      kImgOk);
            ASSERT_EQ(0, std::memcmp(narrow.data(), wide.data(), 4 * static_cast<size_t>(width) * rows))
                << "Cb " << cb << ", place " << place << ", one run";
            ++pictures;
        }
        // The same inputs row by row, with steps longer than the rows.
        for (int cb = 0; cb < 256; cb += kFullSweep ? 51 : 255) {
            for (int cr = 0; cr < rows; ++cr) {
                for (int q = 0; q < pairs; ++q) {
                    const int p = (q + rotation) % pairs;
                    uint8_t* g = &src[static_cast<size_t>(yuvPitch) * cr + 4 * q];
                    g[0] = static_cast<uint8_t>(swapped ? 2 * p + 1 : 2 * p);
                    g[1] = static_cast<uint8_t>(cb);
                    g[2] = static_cast<uint8_t>(swapped ? 2 * p : 2 * p + 1);
                    g[3] = static_cast<uint8_t>(cr);
                }
            }
            ASSERT_EQ(ConvertYuv422ToBgraSsse3Xmm(src.data(), yuvPitch, narrow.data(), bgraPitch, width, rows, 7), kImgOk);
            ASSERT_EQ(ConvertYuv422ToBgraSsse3Ymm(src.data(), yuvPitch, wide.data(), bgraPitch, width, rows, 7), kImgOk);
            for (int row = 0; row < rows; ++row) {
                ASSERT_EQ(0, std::memcmp(&narrow[static_cast<size_t>(bgraPitch) * row],
                                         &wide[static_cast<size_t>(bgraPitch) * row], 4 * width))
                    << "Cb " << cb << ", place " << place << ", row " << row;
            }
        }
    }
    if (kFullSweep) {
        EXPECT_EQ(pictures, 32 * 256);
    }
}

// Pictures that end right before a protected page (and start right after
// one): the 256-bit kernels read and write no byte outside them.
TEST(ConvertAvx2, StaysInsidePicturesEndingAtAGuardPage)
{
    if (!ProcessorHasAvx2()) GTEST_SKIP() << "the processor lacks AVX2";
    for (int width = 2; width <= 70; ++width) {
        for (GuardedBuffer::Side side : {GuardedBuffer::Side::AgainstEnd, GuardedBuffer::Side::AgainstStart}) {
            const int rows = 3;
            GuardedBuffer yuv(2 * static_cast<size_t>(width) * rows), bgra(4 * static_cast<size_t>(width) * rows, side);
            std::memset(yuv.data(), 0x80, yuv.size());
            ASSERT_EQ(ConvertYuv422ToBgraSsse3Ymm(yuv.data(), 2 * width, bgra.data(), 4 * width, width, rows, 9), kImgOk);
            GuardedBuffer back(2 * static_cast<size_t>(width) * rows, side);
            ASSERT_EQ(ConvertBgraToYuv422Ssse3Ymm(bgra.data(), 4 * width, back.data(), 2 * width, width, rows), kImgOk);
        }
    }
}

}  // namespace
