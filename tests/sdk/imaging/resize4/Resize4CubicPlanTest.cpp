// Variant 4's 8-bit cubic row pass over four-sample pixels with a per-call
// weight plan (ready vectors up to 630 pixels, packed weights up to 1638) and,
// when enlarging, each source window's differences formed once per row pass in
// chunks of up to 128 tap bases, must give the bytes of the general passes:
// against variant 3 (same recipe, no plan) and the scalar model over sizes,
// regions at the picture's edges, enlarging and reducing factors, odd widths
// and widths about the plan's bounds, top-down and bottom-up.

#include "tests/sdk/imaging/resize4/Resize4Support.h"

namespace {

using namespace r4test;

int Call(int variant, const uint8_t* first, const Picture<uint8_t>& src, int step, const Request& r, uint8_t* dst,
         int dstStep)
{
    return kWorkers[variant](first, src.width, src.height, step, r.roiX, r.roiY, r.roiW, r.roiH, dst, dstStep,
                             r.dstW, r.dstH, r.fx, r.fy, 0.0, 0.0, 4, r.processed, kSample8u, 0, kInterpCubic, 1);
}

void CheckCase(const Picture<uint8_t>& src, const Request& r, const char* what)
{
    const int dstStep = 4 * r.dstW + 12;
    const size_t bytes = static_cast<size_t>(dstStep) * r.dstH;
    std::vector<uint8_t> before(bytes);
    std::mt19937 rng(static_cast<unsigned>(r.dstW * 131 + r.dstH));
    for (auto& b : before) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> model = before;
    const bool sized = Model(kVariantSsse3, src, r, model, dstStep);
    const int expected = sized ? kImgOk : kImgTooSmall;

    std::vector<uint8_t> general = before;
    EXPECT_EQ(Call(kVariantSse3, src.samples.data(), src, src.step, r, general.data(), dstStep), expected);

    std::vector<uint8_t> flipped(src.samples.size());
    for (int y = 0; y < src.height; ++y) {
        std::memcpy(&flipped[static_cast<size_t>(src.step) * (src.height - 1 - y)],
                    &src.samples[static_cast<size_t>(src.step) * y], src.step);
    }
    for (bool bottomUp : {false, true}) {
        std::vector<uint8_t> fast = before;
        const uint8_t* first = bottomUp ? flipped.data() + static_cast<size_t>(src.step) * (src.height - 1)
                                        : src.samples.data();
        EXPECT_EQ(Call(kVariantSsse3, first, src, bottomUp ? -src.step : src.step, r, fast.data(), dstStep),
                  expected);
        if (!SameBytes(fast, general) || !SameBytes(fast, model)) {
            size_t i = 0;
            while (i < fast.size() && fast[i] == model[i]) ++i;
            ADD_FAILURE() << what << ": " << src.width << " x " << src.height << " region " << r.roiX << ","
                          << r.roiY << " " << r.roiW << " x " << r.roiH << " factors " << r.fx << " x " << r.fy
                          << " processed " << r.processed << (bottomUp ? " bottom-up" : "")
                          << ", first difference at byte " << i
                          << (SameBytes(fast, general) ? "" : " (differs from variant 3)");
            return;
        }
    }
}

Picture<uint8_t> TestPicture(int width, int height, unsigned seed, bool extremes)
{
    Picture<uint8_t> p = RandomPicture<uint8_t>(width, height, 4, seed);
    if (extremes) {
        for (auto& s : p.samples) s = (s & 1) != 0 ? 255 : 0;
    }
    return p;
}

TEST(Resize4CubicPlan, RowsEqualTheGeneralPassesOverSizesRegionsAndFactors)
{
    R4_SKIP_UNLESS_RUNS(kVariantSsse3);
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{4, 4}, {5, 9}, {7, 6}, {37, 23}, {64, 17}, {131, 30}};
    const double factors[] = {2.0, 1.45, 1.0, 0.62, 0.5, 0.37};
    for (const Size& s : sizes) {
        for (bool extremes : {false, true}) {
            const auto src = TestPicture(s.w, s.h, 29u * s.w + s.h, extremes);
            struct Region {
                int x, y, w, h;
            };
            const Region regions[] = {{0, 0, s.w, s.h},
                                      {s.w / 4, s.h / 3, s.w, s.h},  // clipped to the right and bottom edges
                                      {1, 1, s.w - 2, s.h - 2}};
            for (const Region& g : regions) {
                if (g.w < 1 || g.h < 1) continue;
                for (int processed : {3, 4}) {
                    for (double fx : factors) {
                        for (double fy : {0.5, 1.45}) {
                            const Request r{g.x, g.y, g.w, g.h, 300, 100, fx, fy, kInterpCubic, processed};
                            CheckCase(src, r, extremes ? "0 and 255" : "random");
                            if (HasFailure()) return;
                        }
                    }
                }
            }
        }
    }
}

TEST(Resize4CubicPlan, WidthsAboutThePlansBoundAndOddTails)
{
    R4_SKIP_UNLESS_RUNS(kVariantSsse3);
    const auto src = TestPicture(1401, 9, 7, false);
    for (int width : {1, 2, 3, 511, 512, 513, 600, 629, 630, 631}) {
        for (int processed : {3, 4}) {
            // The destination width is the bound (the scaled width is larger or equal).
            const Request r{0, 0, 1401, 9, width, 5, 0.5, 0.5, kInterpCubic, processed};
            CheckCase(src, r, "widths");
            if (HasFailure()) return;
        }
    }
}

TEST(Resize4CubicPlan, EnlargingRowsEqualTheGeneralPassesInEveryPlanFormAndChunking)
{
    R4_SKIP_UNLESS_RUNS(kVariantSsse3);
    struct Case {
        int srcW, x, w, bound;  // source width, region x and width, destination width bound
        double fx;
    };
    const Case cases[] = {
        {300, 0, 300, 2400, 2.0},    // 600 pixels, ready weights, three chunks of windows
        {300, 37, 200, 2400, 1.45},  // a region away from both edges, irregular runs of one tap base
        {300, 0, 300, 2400, 3.0},    // 900 pixels, packed weights
        {300, 150, 150, 2400, 1.3},  // against the right edge; windows above three per four pixels: no chunks
        {700, 0, 700, 2048, 2.3},    // 1610 pixels: packed, six chunks
        {800, 1, 798, 1639, 2.6},    // bounded at 1639 pixels: no plan
        {1100, 0, 1100, 1638, 1.9},  // bounded at 1638 pixels: packed, seven chunks
        {5, 0, 5, 2400, 3.0},        // fewer windows than a chunk
    };
    for (const Case& c : cases) {
        for (bool extremes : {false, true}) {
            const auto src = TestPicture(c.srcW, 6, static_cast<unsigned>(c.srcW + c.x), extremes);
            for (int processed : {3, 4}) {
                const Request r{c.x, 1, c.w, 4, c.bound, 7, c.fx, 1.6, kInterpCubic, processed};
                CheckCase(src, r, extremes ? "enlarging, 0 and 255" : "enlarging");
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
