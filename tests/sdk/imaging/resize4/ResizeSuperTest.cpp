// Super-sampling of the four-channel resize: the dispatchers' derived values,
// results against an exact area average, every variant against a scalar
// model of its own precision and lane order, what the variants share, the
// worked cases, and the row adders.

#include "tests/sdk/imaging/resize4/ResizeSuperSupport.h"

namespace {

using namespace supertest;

// Watches the values a dispatcher hands its kernel.
struct PlanRecorder {
    // Counts the plans handed over while this recorder is installed. The tests use 0 to show that
    // a refused call never got as far as a plan, and 1 to show that a call reports once.
    int calls = 0;
    ResizeSuperPlan last{};
    // The first slot is the context that comes back to OnPlan, here this recorder; the three hooks
    // between are left null because the tests watch only the plan.
    Resize4Probe probe{this, nullptr, nullptr, nullptr, &OnPlan};
    // Installing the probe ties it to the recorder's scope. The destructor sets the hook back to
    // null rather than to an earlier probe, so two recorders must not overlap: the end of the
    // inner one would silence the outer one.
    PlanRecorder() { SetResize4ProbeForTesting(&probe); }
    ~PlanRecorder() { SetResize4ProbeForTesting(nullptr); }
    // The probe holds the address of this object as its context, so a copy would carry a pointer
    // to the original and count into that one.
    PlanRecorder(const PlanRecorder&) = delete;
    PlanRecorder& operator=(const PlanRecorder&) = delete;
    // Static, so that it fits a plain function pointer; the recorder it works on arrives through
    // ctx. The plan is copied into last, which lets a test read it after the dispatcher has
    // returned.
    static void OnPlan(void* ctx, const ResizeSuperPlan& plan)
    {
        auto& r = *static_cast<PlanRecorder*>(ctx);
        ++r.calls;
        r.last = plan;
    }
};

// ---- the dispatcher ----

TEST(ResizeSuperDispatch, DerivedValuesAndSizesAreTheSameInEveryVariant)
{
    // One call and the plan expected from it. The region and destination sizes and the two factors
    // go in; status, result size, source columns, fraction code, block size and scale come out.
    struct Case {
        int roiW, roiH, dstW, dstH;
        double fx, fy;
        int status, width, height, columns, code;
        // Compared with EXPECT_EQ, so these doubles must match to the last bit. That is why one
        // row spells its scale 0.4 * 0.4: the product is not the same double as the literal 0.16.
        double bw, bh, scale;
    };
    // Code 0 means both block sides are whole, 1 a fractional height, 2 a fractional width, 3
    // both. The destination width of 6 cuts the width from 20 to 6 and the columns from 40 to 15,
    // more than the 12 that six blocks of 2 cover. The last two rows bracket the smallest size: 10
    // x 0.05 = 0.5 still gives one pixel, 10 x 0.04 = 0.4 gives none and the call is refused.
    const Case cases[] = {
        {40, 40, 100, 100, 0.5, 0.5, kImgOk, 20, 20, 40, 0, 2.0, 2.0, 0.25},
        {40, 40, 100, 100, 0.4, 0.5, kImgOk, 16, 20, 40, 2, 2.5, 2.0, 0.2},
        {40, 40, 100, 100, 0.5, 0.4, kImgOk, 20, 16, 40, 1, 2.0, 2.5, 0.2},
        {40, 40, 100, 100, 0.4, 0.4, kImgOk, 16, 16, 40, 3, 2.5, 2.5, 0.4 * 0.4},
        {40, 40, 100, 100, 1.0, 1.0, kImgOk, 40, 40, 40, 0, 1.0, 1.0, 1.0},
        {10, 10, 100, 100, 0.5, 0.5, kImgOk, 5, 5, 10, 0, 2.0, 2.0, 0.25},
        {40, 40, 6, 100, 0.5, 0.5, kImgOk, 6, 20, 15, 0, 2.0, 2.0, 0.25},
        {10, 10, 100, 100, 0.05, 0.5, kImgOk, 1, 5, 10, 0, 20.0, 2.0, 0.025},
        {10, 10, 100, 100, 0.04, 0.5, kImgTooSmall, 0, 0, 0, 0, 0, 0, 0},
    };
    // Sized for the largest case with four bytes per pixel: source rows of 160 bytes and
    // destination rows of 400, the steps passed below.
    std::vector<uint8_t> src(4 * 40 * 40, 9), dst(4 * 100 * 100, 0);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const Case& c : cases) {
            // A new recorder for each case starts the count at 0 again, and its destructor clears
            // the hook before the next one installs itself.
            PlanRecorder rec;
            // Four samples per pixel with three processed, interleaved; this combination is what
            // the plan later reports as layout 3.
            const int status = kSupers[v](src.data(), 40, 40, 160, 0, 0, c.roiW, c.roiH, dst.data(), 400, c.dstW,
                                          c.dstH, c.fx, c.fy, 4, 3, kSample8u, 0);
            // ASSERT rather than EXPECT, because after a wrong status the recorded plan would
            // belong to no valid call and the checks below would only add noise.
            ASSERT_EQ(status, c.status) << "variant " << v << " factors " << c.fx << " x " << c.fy;
            if (status != kImgOk) {
                // A refused size must be noticed before a kernel is chosen, so the hook has not
                // fired and last still holds its zeros.
                EXPECT_EQ(rec.calls, 0);
                continue;
            }
            ASSERT_EQ(rec.calls, 1);
            EXPECT_EQ(rec.last.variant, v);
            EXPECT_EQ(rec.last.width, c.width);
            EXPECT_EQ(rec.last.height, c.height);
            EXPECT_EQ(rec.last.sourceColumns, c.columns) << c.fx;
            // In these cases the rows are the full height of the region, unlike the columns, which
            // shrink when the destination is narrow.
            EXPECT_EQ(rec.last.sourceRows, c.roiH);
            EXPECT_EQ(rec.last.fractionCode, c.code) << c.fx << " x " << c.fy;
            EXPECT_EQ(rec.last.blockWidth, c.bw);
            EXPECT_EQ(rec.last.blockHeight, c.bh);
            EXPECT_EQ(rec.last.scale, c.scale);
            EXPECT_EQ(rec.last.layout, 3);
        }
    }
}

TEST(ResizeSuperDispatch, ChecksClippingSampleTypesAndPlanes)
{
    std::vector<uint8_t> src(4 * 16 * 16, 7);
    // The preset of the destination. It differs from the source value 7 and from the plane values
    // 10 to 40, so one written byte shows.
    const uint8_t kUntouched = 0xA5;
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        std::vector<uint8_t> dst(4 * 16 * 16, kUntouched);
        // Fixes what the checks have in common: a 16 x 16 source with four samples per pixel,
        // 64-byte steps on both sides and three processed samples. Each call below then differs
        // from a valid one in a single argument.
        auto call = [&](const void* s, void* d, int roiX, int roiY, int roiW, int roiH, int dw, int dh, double fx,
                        double fy, int type = kSample8u) {
            return kSupers[v](s, 16, 16, 64, roiX, roiY, roiW, roiH, d, 64, dw, dh, fx, fy, 4, 3, type, 0);
        };
        EXPECT_EQ(call(nullptr, dst.data(), 0, 0, 16, 16, 8, 8, 0.5, 0.5), kImgNullPointer);
        EXPECT_EQ(call(src.data(), nullptr, 0, 0, 16, 16, 8, 8, 0.5, 0.5), kImgNullPointer);
        // A negative origin counts as a bad size, whereas an origin beyond the picture, tested two
        // lines further down, has a status of its own.
        EXPECT_EQ(call(src.data(), dst.data(), -1, 0, 16, 16, 8, 8, 0.5, 0.5), kImgBadSize);
        EXPECT_EQ(call(src.data(), dst.data(), 0, 0, 0, 16, 8, 8, 0.5, 0.5), kImgBadSize);
        // Column 16 is the first one past a picture whose last column is 15, so the region has no
        // part inside it and clipping cannot rescue it.
        EXPECT_EQ(call(src.data(), dst.data(), 16, 0, 16, 16, 8, 8, 0.5, 0.5), kImgRoiOutside);
        EXPECT_EQ(call(src.data(), dst.data(), 0, 0, 16, 16, 0, 8, 0.5, 0.5), kImgBadSize);
        EXPECT_EQ(call(src.data(), dst.data(), 0, 0, 16, 16, 8, 8, 0.0, 0.5), kImgBadFactor);
        // NaN is tried on each axis by itself. It compares false with everything, so a check
        // written as "factor <= 0" would let it through, and a check of one axis would miss the
        // other.
        EXPECT_EQ(call(src.data(), dst.data(), 0, 0, 16, 16, 8, 8, 0.5, std::nan("")), kImgBadFactor);
        EXPECT_EQ(call(src.data(), dst.data(), 0, 0, 16, 16, 8, 8, std::nan(""), 0.5), kImgBadFactor);
        // Expected to report success and still write nothing, which the loop below verifies along
        // with the refused calls.
        EXPECT_EQ(call(src.data(), dst.data(), 0, 0, 16, 16, 8, 8, 0.5, 0.5, 3), kImgOk);  // sample type 3
        // One pass after all the calls is enough, since none of them may touch the destination and
        // the buffer was filled only once for this variant.
        for (uint8_t b : dst) ASSERT_EQ(b, kUntouched) << "variant " << v;
        // A region past the source is clipped before the size is taken.
        {
            PlanRecorder rec;
            // The region starts at (10, 12) and asks for 40 x 40, of which 6 columns and 4 rows
            // lie inside the 16 x 16 source. Halved, that is 3 x 2; taking the size before
            // clipping would give 20 x 20, bounded to 16 x 16 by the destination.
            EXPECT_EQ(call(src.data(), dst.data(), 10, 12, 40, 40, 16, 16, 0.5, 0.5), kImgOk);
            EXPECT_EQ(rec.last.width, 3);
            EXPECT_EQ(rec.last.height, 2);
            EXPECT_EQ(rec.last.sourceRows, 4);
            EXPECT_EQ(rec.last.sourceColumns, 6);
        }
        // Planar: three processed channels write planes 0 to 2 only; four write all.
        for (int processed : {3, 4}) {
            std::vector<uint8_t> planes[4], out[4];
            const void* sp[4];
            void* dp[4];
            for (int p = 0; p < 4; ++p) {
                // Each plane is one constant, 10, 20, 30 or 40. The average of a constant is that
                // constant, so the output tells which source plane it came from and a swapped
                // plane shows.
                planes[p].assign(16 * 16, static_cast<uint8_t>(10 * (p + 1)));
                out[p].assign(8 * 8, kUntouched);
                // For planar data the dispatcher takes an array of plane pointers in place of the
                // picture pointer, on the source and the destination side alike.
                sp[p] = planes[p].data();
                dp[p] = out[p].data();
            }
            PlanRecorder rec;
            // The steps are 16 and 8 bytes here because a plane holds one byte per pixel; the
            // closing 1 selects the planar form.
            ASSERT_EQ(kSupers[v](sp, 16, 16, 16, 0, 0, 16, 16, dp, 8, 8, 8, 0.5, 0.5, 4, processed, kSample8u, 1),
                      kImgOk);
            // The plan is reported once per call, not once per plane, although three or four
            // planes are worked through.
            EXPECT_EQ(rec.calls, 1);
            EXPECT_EQ(rec.last.layout, 1);
            for (int p = 0; p < 4; ++p) {
                // With three processed, plane 3 must still hold the preset, even though a valid
                // pointer was passed for it.
                const uint8_t want = p < processed ? static_cast<uint8_t>(10 * (p + 1)) : kUntouched;
                for (uint8_t b : out[p]) ASSERT_EQ(b, want) << "plane " << p << ", processed " << processed;
            }
        }
    }
}

// ---- against the exact area average ----

template <typename T>
void AgainstExactAverage()
{
    // Block sizes are kept in quarters so that the reference can weigh partly covered columns and
    // rows with exact binary fractions. The factor 4 / 13 that the kernels get is itself rounded,
    // but the reference does not depend on it.
    const int quarters[] = {4, 6, 8, 10, 13};  // block sizes 1, 1.5, 2, 2.5, 3.25
    int compared = 0;
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const Layout& l : kSuperLayouts) {
            for (int size = 1; size <= 40; ++size) {
                // 11 and 40 share no factor, so the forty widths pair with forty different
                // heights, each from 1 to 40 once: width 1 with height 12, width 40 with height 1.
                const int w = size, h = (size * 11) % 40 + 1;
                auto src = RandomPicture<T>(w, h, l.channels, 7u * size + l.channels);
                if constexpr (std::is_same_v<T, float>) {
                    // Without negative samples the terms of a sum cannot cancel, so an error
                    // measured against the magnitude is also small against the result.
                    for (float& s : src.samples) s = std::fabs(s);
                }
                const int pix = l.Stride();
                const int srcW = l.processed == 1 ? w * l.channels : w;  // a one-sample layout reads samples
                // The view shares the picture's samples and step and only renames its columns. For
                // a one-sample layout a row of w pixels with several channels becomes w times as
                // many separate columns.
                Picture<T> view = src;
                view.width = srcW;
                view.channels = pix;
                for (int qx : quarters) {
                    for (int qy : quarters) {
                        const double fx = 4.0 / qx, fy = 4.0 / qy;
                        const int dstStep = 100 * pix;
                        // Results have at most 40 rows, so the 41st is a guard row. The preset 3
                        // marks the samples a call has not written.
                        std::vector<T> dst(static_cast<size_t>(dstStep) * 41, T(3));
                        const int status = RunSuper(v, view, 0, 0, srcW, h, 100, 100, fx, fy, l, dst, dstStep);
                        // The expected size comes from PlanOf and not from the dispatcher, so a
                        // call that wrote too few pixels is caught. A negative side stands for a
                        // size that rounds to nothing, for example one column at a block width of
                        // 3.25, about 0.31 of a pixel.
                        const Plan plan = PlanOf(srcW, h, 100, 100, fx, fy);
                        if (plan.width < 0 || plan.height < 0) {
                            ASSERT_EQ(status, kImgTooSmall);
                            continue;
                        }
                        ASSERT_EQ(status, kImgOk);
                        for (int y = 0; y < plan.height; ++y) {
                            for (int x = 0; x < plan.width; ++x) {
                                for (int c = 0; c < l.Values(); ++c) {
                                    long double exact, magnitude;
                                    // Takes the block sides in quarters and returns two numbers:
                                    // the average itself and the magnitude that the float
                                    // tolerance is scaled by.
                                    ExactSum(view, 0, 0, srcW, h, qx, qy, x, y, pix, c, exact, magnitude);
                                    const T got = dst[static_cast<size_t>(y) * dstStep + x * pix + c];
                                    if constexpr (std::is_same_v<T, float>) {
                                        // The tolerance is relative, about one part in a million
                                        // of the magnitude; the added 1e-30 keeps it above zero
                                        // where the whole block is zero.
                                        ASSERT_NEAR(got, static_cast<double>(exact),
                                                    1e-6 * static_cast<double>(magnitude) + 1e-30)
                                            << "variant " << v << " size " << w << " x " << h << " blocks " << qx
                                            << "/4 x " << qy << "/4 pixel " << x << "," << y;
                                    } else {
                                        // Halves round up: an average of 1.5 becomes floor(2.0) =
                                        // 2 and one of 1.25 becomes floor(1.75) = 1.
                                        const long double rounded = std::floor(exact + 0.5L);
                                        if (plan.code == 0) {
                                            // With whole blocks every sample has weight 1 and the
                                            // integer sum is exact, so no deviation is accepted.
                                            ASSERT_EQ(got, static_cast<T>(rounded))
                                                << "variant " << v << " size " << w << " x " << h << " blocks "
                                                << qx << " x " << qy << " pixel " << x << "," << y;
                                        } else {
                                            // Fractional weights and the scale are rounded, and an
                                            // average close to a half may fall on either side of
                                            // it, hence one step of tolerance.
                                            ASSERT_LE(std::fabs(static_cast<long double>(got) - rounded), 1.0L)
                                                << "variant " << v << " size " << w << " x " << h;
                                        }
                                    }
                                    ++compared;
                                }
                            }
                        }
                        // Samples that the call does not write keep their values.
                        if (l.channels == 4 && l.processed == 3) {
                            for (int y = 0; y < plan.height; ++y) {
                                for (int x = 0; x < plan.width; ++x) {
                                    ASSERT_EQ(dst[static_cast<size_t>(y) * dstStep + x * 4 + 3], T(3));
                                }
                            }
                        }
                        // The first sample of the row after the last result row must keep its
                        // preset; for a full 40-row result this is the guard row.
                        ASSERT_EQ(dst[static_cast<size_t>(plan.height) * dstStep], T(3));
                    }
                }
            }
        }
    }
    // Keeps the test from passing empty: if the sizes were refused throughout, the inner loops
    // would compare nothing and report no failure.
    EXPECT_GT(compared, 100000);
}

TEST(ResizeSuperExact, ByteResultsAreTheRoundedAreaAverage) { AgainstExactAverage<uint8_t>(); }
TEST(ResizeSuperExact, WordResultsAreTheRoundedAreaAverage) { AgainstExactAverage<uint16_t>(); }
TEST(ResizeSuperExact, FloatResultsAreTheAreaAverage) { AgainstExactAverage<float>(); }

// ---- every variant against the model of its own arithmetic ----

template <typename T>
void AgainstModel(unsigned seed)
{
    // Pairs of block width and height, 22 in all. They mix whole and fractional sides and put
    // widths on both sides of eleven columns, from where the one-sample variants fold their lanes:
    // 2.5 and 4.75 stay below, 11.5, 12.7, 16 and 24 go above.
    const double blocks[][2] = {{1, 1},    {2, 2},    {3, 2},     {2.5, 1},  {1, 2.5},  {2.5, 2.5}, {12, 1},
                                {2.3, 1.7}, {1.1, 3.3}, {12.7, 1.3}, {16, 2},   {11.5, 1}, {13.25, 3}, {1.5, 11}, {3.25, 1.5}, {4.75, 3.5}, {24, 1},
                                {3, 3},    {3, 1},    {3, 4},     {3, 5},    {2, 3}};
    // One generator serves the whole run, so the pictures depend on every draw before them. A
    // skipped variant draws nothing, which means that a given variant sees other pictures on a
    // processor that lacks an earlier one.
    std::mt19937 rng(seed);
    int calls = 0;
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const Layout& l : kSuperLayouts) {
            for (const auto& b : blocks) {
                for (int round = 0; round < 3; ++round) {
                    // Widths run from 20 to 109 and heights from 5 to 44.
                    const int w = 20 + static_cast<int>(rng() % 90), h = 5 + static_cast<int>(rng() % 40);
                    const auto src = RandomPicture<T>(w, h, l.channels, rng(), static_cast<int>(rng() % 3));
                    const int roiX = static_cast<int>(rng() % 5), roiY = static_cast<int>(rng() % 3);
                    // The region is cut by up to 4 columns on the left, 2 on the right and 2 rows
                    // at the top, so it lies inside the picture and is at least 14 x 3. Three rows
                    // at a block height of 11 make 0.27 of a row, which is how refused sizes come
                    // up here too.
                    const int roiW = w - roiX - static_cast<int>(rng() % 3), roiH = h - roiY;
                    // Bounds both sides of the destination by 1 to 60, within the 64 pixels and 64
                    // rows allocated, so that results are sometimes cut short and never overrun
                    // the buffer.
                    const int bound = 1 + static_cast<int>(rng() % 60);
                    const int pix = l.Stride();
                    // The extra sample makes the row starts drift against a 16-byte boundary from
                    // one row to the next, so one call meets several alignments.
                    const int dstStep = 64 * pix + 1;
                    const int lead = static_cast<int>(rng() % 4);  // moves the float stores' alignment
                    // The eight spare elements take up the lead of at most 3. Expected starts as a
                    // copy with the same preset, so gaps the kernel leaves alone match without
                    // special treatment.
                    std::vector<T> dst(static_cast<size_t>(dstStep) * 64 + 8, T(5)), expected = dst;
                    Picture<T> view = src;
                    if (l.processed == 1) {
                        view.width = w * l.channels;
                        view.channels = 1;
                    }
                    // When pixels are split into single samples the region has to be scaled with
                    // them: an origin at pixel 3 of a four-channel picture becomes column 12.
                    const int vx = l.processed == 1 ? roiX * l.channels : roiX;
                    const int vw = l.processed == 1 ? roiW * l.channels : roiW;
                    const double fx = 1.0 / b[0], fy = 1.0 / b[1];
                    const int status = RunSuper(v, view, vx, roiY, vw, roiH, bound, bound, fx, fy, l, dst, dstStep, lead);
                    // The model gets a buffer that begins where the tested call begins, lead
                    // samples in, so its first element corresponds to the kernel's first output
                    // sample.
                    std::vector<T> tail(expected.begin() + lead, expected.end());
                    // The model writes to tail, whose address has nothing to do with the real
                    // call. It is therefore given the address of the tested destination, on which
                    // the lane order of the float variants can depend.
                    const bool sized = SuperModel(v, view, vx, roiY, vw, roiH, bound, bound, fx, fy, l, tail, dstStep,
                                                  reinterpret_cast<uintptr_t>(dst.data() + lead));
                    ASSERT_EQ(status, sized ? kImgOk : kImgTooSmall);
                    std::copy(tail.begin(), tail.end(), expected.begin() + lead);
                    // Compares the entire buffer, not just the result rectangle, so a write into
                    // the lead, the gap after a row or the rows below also fails.
                    ASSERT_TRUE(SameBytes(dst, expected))
                        << "variant " << v << " layout " << l.channels << "/" << l.processed << " blocks " << b[0]
                        << " x " << b[1] << " picture " << w << " x " << h << " bound " << bound << " lead " << lead;
                    ++calls;
                }
            }
        }
    }
    // Each layout adds 22 x 3 = 66 calls per variant, so the limit guards against loops that ran
    // almost empty.
    EXPECT_GT(calls, 500);
}

TEST(ResizeSuperModel, EveryByteVariantEqualsTheModelOfItsArithmetic) { AgainstModel<uint8_t>(1); }
TEST(ResizeSuperModel, EveryWordVariantEqualsTheModelOfItsArithmetic) { AgainstModel<uint16_t>(2); }
TEST(ResizeSuperModel, EveryFloatVariantEqualsTheModelOfItsArithmetic) { AgainstModel<float>(3); }

// ---- what the variants share ----

template <typename T>
std::vector<T> Shrink(int v, const Picture<T>& src, double bw, double bh, const Layout& l, int lead = 0)
{
    // Four spare samples follow each row. Callers index the result with this step, for instance 40
    // for nine four-sample pixels and 16 for twelve single samples, so a change here must be
    // carried into them.
    const int dstStep = src.width * l.Stride() + 4;
    std::vector<T> dst(static_cast<size_t>(dstStep) * (src.height + 1) + 8, T(1));
    // The destination is as large as the source and the blocks are never smaller than 1 x 1, so
    // the bounds do not cut the result. EXPECT is used since the ASSERT macros return without a
    // value and cannot stand in a function that returns a vector; on failure the caller gets
    // whatever the buffer then holds.
    EXPECT_EQ(RunSuper(v, src, 0, 0, src.width, src.height, src.width, src.height, 1.0 / bw, 1.0 / bh, l, dst,
                       dstStep, lead),
              kImgOk);
    return dst;
}

TEST(ResizeSuperAgreement, WholeBlocksOfIntegersAreIdenticalInAllVariants)
{
    // The largest block used is 16 x 3 words, whose sum is at most 48 x 65535 = 3,145,680. That is
    // below 2^24, so even single precision holds it exactly and the order of the additions cannot
    // show in the result.
    const double blocks[] = {1, 2, 3, 5, 12, 16};
    for (const Layout& l : kSuperLayouts) {
        const int w = l.processed == 1 ? 200 : 64;
        const auto bytes = RandomPicture<uint8_t>(w, 49, l.Stride(), 5);
        const auto words = RandomPicture<uint16_t>(w, 49, l.Stride(), 6);
        for (double bw : blocks) {
            for (double bh : {1.0, 2.0, 3.0}) {
                // Variant 0 is the reference and is run without asking Runs; the loop below starts
                // at 1 for that reason.
                const auto b0 = Shrink(0, bytes, bw, bh, l);
                const auto w0 = Shrink(0, words, bw, bh, l);
                for (int v = 1; v < kVariantCount; ++v) {
                    if (!Runs(v)) continue;
                    EXPECT_EQ(Shrink(v, bytes, bw, bh, l), b0) << "variant " << v << " block " << bw << " x " << bh;
                    EXPECT_EQ(Shrink(v, words, bw, bh, l), w0) << "variant " << v << " block " << bw << " x " << bh;
                }
            }
        }
    }
}

TEST(ResizeSuperAgreement, Sse3AndSsse3TwinsAgreeWhereTheirLaneOrdersDoNotPart)
{
    // Asking for SSSE3 alone is enough for both twins, as processors that have it also have SSE3.
    if (!Runs(kVariantSsse3)) GTEST_SKIP() << "the processor lacks SSSE3";
    const double blocks[][2] = {{2, 2}, {2.5, 1}, {1, 2.5}, {2.5, 2.5}, {12, 2}, {12.5, 1}, {16, 1.5}, {13.25, 3.5}};
    for (const Layout& l : kSuperLayouts) {
        const bool c1 = l.processed == 1;
        const int w = c1 ? 300 : 90;
        const auto bytes = RandomPicture<uint8_t>(w, 40, l.Stride(), 8);
        const auto words = RandomPicture<uint16_t>(w, 40, l.Stride(), 9);
        const auto floats = RandomPicture<float>(w, 40, l.Stride(), 10);
        for (const auto& b : blocks) {
            const double bw = b[0], bh = b[1];
            // Whether the columns are whole decides if a one-sample run carries a fractional edge,
            // which is where the two lane orders may part.
            const bool wholeX = bw == std::trunc(bw);
            const bool wholeY = bh == std::trunc(bh);
            // C3 and C4 always; C1 with whole columns (codes 0 and 1) for integers, code 1 for floats.
            if (!c1 || wholeX) {
                EXPECT_EQ(Shrink(3, bytes, bw, bh, l), Shrink(4, bytes, bw, bh, l)) << bw << " x " << bh;
                EXPECT_EQ(Shrink(3, words, bw, bh, l), Shrink(4, words, bw, bh, l)) << bw << " x " << bh;
            }
            // Floats are stricter than integers for one sample per pixel: of the blocks above only
            // 1 x 2.5 and 16 x 1.5 qualify. 12 x 2 is left out because with whole rows the float
            // sums of a long run are folded differently, as the next test shows.
            if (!c1 || (wholeX && !wholeY)) {
                EXPECT_TRUE(SameBytes(Shrink(3, floats, bw, bh, l), Shrink(4, floats, bw, bh, l)))
                    << bw << " x " << bh;
            }
        }
    }
}

TEST(ResizeSuperAgreement, OneSampleRunsOfElevenOrMoreColumnsFoldTheirLanesApart)
{
    // Lanes 0, 1 and 2 of a run of 16 hold 1e8, -1e8 and 1: variant 4 adds
    // (1e8 + -1e8) + (1 + 0) = 1, variants 1 to 3 (1e8 + 1) + (-1e8 + 0) = 0,
    // variant 0 in double 1.
    Picture<float> src{32, 1, 1, 32, std::vector<float>(32, 0.0f)};
    // Near 1e8 neighbouring floats are 8 apart, so 1e8 + 1 rounds back to 1e8. The 1 survives only
    // if the two large values meet first or the sum is kept in double.
    src.samples[0] = 1e8f;
    src.samples[1] = -1e8f;
    src.samples[2] = 1.0f;
    const Layout one{1, 1};
    // Expected averages by variant number: the surviving sum, 1 or 0, divided by 16 columns.
    const float want[kVariantCount] = {1.0f / 16, 0.0f, 0.0f, 0.0f, 1.0f / 16};
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        // Code 0 (16 x 1) and code 2 (16.5 x 1, whose pixel 0 runs 16 whole columns).
        const auto whole = Shrink(v, src, 16, 1, one);
        EXPECT_EQ(whole[0], want[v]) << "variant " << v;
        std::vector<float> dst(8, 0.5f);
        ASSERT_EQ(RunSuper(v, src, 0, 0, 32, 1, 8, 1, 1.0 / 16.5, 1.0, one, dst, 8), kImgOk);
        // The pixel also takes half of column 16, which is zero, so the sum is the same as before.
        // Multiplying by 16 brings back the sum, and the division by 16.5 applies the new block
        // width.
        EXPECT_EQ(dst[0], static_cast<float>(double(want[v] * 16) / 16.5)) << "variant " << v;
        // With ten columns per pixel the sum runs in order everywhere.
        Picture<float> ten{20, 1, 1, 20, std::vector<float>(20, 0.0f)};
        // The 1 stands between the large values on purpose. Added in order, single precision gives
        // 1e8, 1e8, 0, whereas double gives 1, and 1 / 10 = 0.1. Any regrouping of the lanes could
        // rescue the 1 in the other variants and would fail here.
        ten.samples[0] = 1e8f;
        ten.samples[1] = 1.0f;
        ten.samples[2] = -1e8f;
        const auto inOrder = Shrink(v, ten, 10, 1, one);
        EXPECT_EQ(inOrder[0], v == 0 ? 0.1f : 0.0f) << "variant " << v;
        // The scalar model of each variant's lane order gives the same bits,
        // also for runs that start off a 16-byte boundary (blocks 13.5, 11.25).
        Picture<float> runs{120, 3, 1, 120, std::vector<float>(360, 0.0f)};
        // Repeats 1e8, 1, -1e8, 1, 1 every five samples. The true sum of a period is 3, but which
        // of the ones survive in single precision depends on which values meet first, so almost
        // any change of order alters the bits.
        for (int i = 0; i < 360; ++i) runs.samples[i] = i % 5 == 0 ? 1e8f : (i % 5 == 2 ? -1e8f : 1.0f);
        // At 13.5 the second pixel's whole columns start at column 14, 56 bytes into the row and 8
        // past a 16-byte boundary relative to its start; at 11.25 the third pixel's start at
        // column 23, 92 bytes in and 12 past one.
        for (double bw : {16.0, 16.5, 13.5, 11.25, 12.0}) {
            for (double bh : {1.0, 1.5}) {
                // This want hides the table of expected averages declared above; inside this loop
                // it is the model's output buffer, with the same preset as got.
                std::vector<float> got(16, 7.0f), want = got;
                ASSERT_EQ(RunSuper(v, runs, 0, 0, 120, 3, 16, 1, 1 / bw, 1 / bh, one, got, 16), kImgOk);
                // As in the random test, the model works in its own buffer and is told the address
                // of the tested one.
                ASSERT_TRUE(SuperModel(v, runs, 0, 0, 120, 3, 16, 1, 1 / bw, 1 / bh, one, want, 16,
                                       reinterpret_cast<uintptr_t>(got.data())));
                EXPECT_TRUE(SameBytes(got, want)) << "variant " << v << " blocks " << bw << " x " << bh;
            }
        }
    }
}

// ---- the worked cases ----

TEST(ResizeSuperCases, WorkedCases)
{
    // Samples per pixel first, processed samples second: three averages the first three of four,
    // four averages them all.
    const Layout one{1, 1}, three{4, 3}, four{4, 4};
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        // Block 1 x 1 gives the source back, for every sample type; -0 becomes +0.
        {
            const auto b = RandomPicture<uint8_t>(9, 7, 4, 1);
            const auto out = Shrink(v, b, 1, 1, four);
            for (int y = 0; y < 7; ++y) {
                // A result row is 9 x 4 samples plus Shrink's 4 spare ones, 40 in all, while a
                // source row is 36.
                for (int i = 0; i < 36; ++i) ASSERT_EQ(out[y * 40 + i], b.samples[y * 36 + i]);
            }
            Picture<float> f{12, 2, 1, 12, std::vector<float>(24, 0.0f)};
            // Every odd sample is -0. It vanishes because 0 + -0 is +0 when rounding to nearest,
            // so a sum that starts from zero loses the sign.
            for (int i = 0; i < 24; ++i) f.samples[i] = i % 2 ? -0.0f : 0.25f * i;
            const auto fo = Shrink(v, f, 1, 1, one);
            for (int y = 0; y < 2; ++y) {
                for (int i = 0; i < 12; ++i) {
                    const float got = fo[y * 16 + i];
                    EXPECT_EQ(got, f.samples[y * 12 + i]);
                    // EXPECT_EQ treats -0 and +0 as equal, so the sign has to be checked
                    // separately.
                    EXPECT_FALSE(std::signbit(got)) << "variant " << v << " sample " << i;
                }
            }
        }
        // 2 x 2 blocks: 1, 1, 2, 2 gives 2; 1, 1, 1, 2 gives 1; 10, 11, 12, 13 gives 12.
        {
            // The two rows of six are read in pairs of columns. The sums are 6, 5 and 46, the
            // averages 1.5, 1.25 and 11.5.
            Picture<uint8_t> b{6, 2, 1, 6, {1, 1, 1, 1, 10, 11, 2, 2, 1, 2, 12, 13}};
            const auto out = Shrink(v, b, 2, 2, one);
            EXPECT_EQ(out[0], 2);
            EXPECT_EQ(out[1], 1);
            EXPECT_EQ(out[2], 12);
            // The first block sums to 4002, an average of 1000.5, and must give 1001. This is the
            // case that tells halves-up from halves-to-even, which would give 1000; the byte
            // averages 1.5 and 11.5 go up under both rules. The second block averages 1000.25 and
            // gives 1000.
            Picture<uint16_t> w{4, 2, 1, 4, {1000, 1000, 1000, 1000, 1001, 1001, 1000, 1001}};
            const auto wo = Shrink(v, w, 2, 2, one);
            EXPECT_EQ(wo[0], 1001);
            EXPECT_EQ(wo[1], 1000);
        }
        // All 65535 gives 65535 in every case; zeros give 0.
        for (const auto& b : {std::array<double, 2>{2, 2}, {3, 2.5}, {2.5, 3}, {2.5, 2.5}}) {
            for (const Layout& l : kSuperLayouts) {
                Picture<uint16_t> full{30, 30, l.Stride(), 30 * l.Stride(),
                                       std::vector<uint16_t>(900 * l.Stride(), 65535)};
                // At full scale the weights and the scale must cancel exactly enough: a product
                // slightly too small would show as 65534.
                const auto out = Shrink(v, full, b[0], b[1], l);
                // Only the size is needed from the plan. A block width of 2.5 gives 12 pixels, one
                // of 3 gives 10, and the rest of Shrink's buffer holds its preset.
                const Plan p = PlanOf(30, 30, 30, 30, 1 / b[0], 1 / b[1]);
                for (int y = 0; y < p.height; ++y) {
                    for (int x = 0; x < p.width; ++x) {
                        for (int c = 0; c < l.Values(); ++c) {
                            ASSERT_EQ(out[y * (30 * l.Stride() + 4) + x * l.Stride() + c], 65535)
                                << "variant " << v << " block " << b[0] << " x " << b[1];
                        }
                    }
                }
            }
        }
        // X = 1.5: pixel 0 = column 0 + half of column 1; pixel 1 = half of
        // column 1 + column 2 (column 3 not read); pixel 2 starts at column 3.
        {
            // The 1e30 in column 3 is a tripwire: even a tiny weight on it would swamp pixel 1,
            // whose correct value is 10 / 1.5. Pixel 2 does take it, which the check for more than
            // 1e29 confirms.
            Picture<float> f{6, 1, 1, 6, {2, 4, 8, 1e30f, 16, 32}};
            std::vector<float> dst(4, -1.0f);
            ASSERT_EQ(RunSuper(v, f, 0, 0, 6, 1, 4, 1, 1 / 1.5, 1.0, one, dst, 4), kImgOk);
            const double s = 1 / 1.5;
            // EXPECT_FLOAT_EQ accepts four units in the last place, which leaves room for variants
            // that compute in single precision.
            EXPECT_FLOAT_EQ(dst[0], static_cast<float>((2 + 0.5 * 4) * s));
            EXPECT_FLOAT_EQ(dst[1], static_cast<float>((0.5 * 4 + 8) * s));
            EXPECT_GT(dst[2], 1e29f);
            // Rows of block height 2.5: row 0 takes rows 0, 1 and half of 2;
            // row 1 half of 2, 3 and 4; row 2 takes 5 (first weight 1), 6 and
            // half of 7; row 3 half of 7, 8 and 9. Height 1.5: 0 + .5 x 1;
            // .5 x 1 + 2; 3 + .5 x 4; .5 x 4 + 5.
            Picture<float> rows{1, 10, 1, 1, {}};
            // Row i holds 2 to the power i, so each row leaves its own mark in a sum, and a row
            // missed, taken twice or given the wrong weight cannot be hidden by another.
            for (int i = 0; i < 10; ++i) rows.samples.push_back(static_cast<float>(1 << i));
            std::vector<float> col(4, -1.0f);
            ASSERT_EQ(RunSuper(v, rows, 0, 0, 1, 10, 1, 4, 1.0, 1 / 2.5, one, col, 1), kImgOk);
            const double rs = 1 / 2.5;
            // Worked out, row 0 is (1 + 2 + 2) / 2.5 = 2 and row 1 is (2 + 8 + 16) / 2.5 = 10.4.
            // Row 2 of the source, value 4, gives one half to each.
            EXPECT_FLOAT_EQ(col[0], static_cast<float>((1 + 2 + 0.5 * 4) * rs));
            EXPECT_FLOAT_EQ(col[1], static_cast<float>((0.5 * 4 + 8 + 16) * rs));
            EXPECT_FLOAT_EQ(col[2], static_cast<float>((32 + 64 + 0.5 * 128) * rs));
            EXPECT_FLOAT_EQ(col[3], static_cast<float>((0.5 * 128 + 256 + 512) * rs));
            std::vector<float> col15(4, -1.0f);
            // Takes only the first six of the ten rows, which a block height of 1.5 turns into
            // exactly four results.
            ASSERT_EQ(RunSuper(v, rows, 0, 0, 1, 6, 1, 4, 1.0, 1 / 1.5, one, col15, 1), kImgOk);
            const double s15 = 1 / 1.5;
            EXPECT_FLOAT_EQ(col15[0], static_cast<float>((1 + 0.5 * 2) * s15));
            EXPECT_FLOAT_EQ(col15[1], static_cast<float>((0.5 * 2 + 4) * s15));
            EXPECT_FLOAT_EQ(col15[2], static_cast<float>((8 + 0.5 * 16) * s15));
            EXPECT_FLOAT_EQ(col15[3], static_cast<float>((0.5 * 16 + 32) * s15));
        }
        // Three of four samples leave the fourth alone; four average it.
        {
            Picture<uint8_t> b{4, 2, 4, 16, std::vector<uint8_t>(32, 200)};
            // Both destinations start at 9, so the fourth sample of each pixel shows whether it
            // was written: it stays 9 in dst3 and becomes 200 in dst4.
            std::vector<uint8_t> dst3(8, 9), dst4(8, 9);
            ASSERT_EQ(RunSuper(v, b, 0, 0, 4, 2, 2, 1, 0.5, 0.5, three, dst3, 8), kImgOk);
            ASSERT_EQ(RunSuper(v, b, 0, 0, 4, 2, 2, 1, 0.5, 0.5, four, dst4, 8), kImgOk);
            EXPECT_EQ(dst3, (std::vector<uint8_t>{200, 200, 200, 9, 200, 200, 200, 9}));
            EXPECT_EQ(dst4, std::vector<uint8_t>(8, 200));
        }
    }
}

// Kernels called directly: a fraction code of 4 and an empty destination do nothing.
using ByteKernel = int (*)(QM_SUPER_ONE_ARGS(uint8_t));
using ByteKernelN = int (*)(QM_SUPER_N_ARGS(uint8_t));
// Indexed by variant number, as is the table after it, because the test guards each entry with
// Runs(v). A kernel in the wrong place could be called on a processor that lacks its instructions.
const ByteKernel kByteC1[kVariantCount] = {&ResizeSuperByteC1, &ResizeSuperByteC1Sse, &ResizeSuperByteC1Sse2,
                                           &ResizeSuperU8C1Sse3, &ResizeSuperU8C1Ssse3};
const ByteKernelN kByteCn[kVariantCount] = {&ResizeSuperByteCn, &ResizeSuperByteCnSse, &ResizeSuperByteCnSse2,
                                            &ResizeSuperU8C3Sse3, &ResizeSuperU8C3Ssse3};

TEST(ResizeSuperCases, FractionCodeFourAndAnEmptyDestinationReturnZeroAndWriteNothing)
{
    std::vector<uint8_t> src(64, 50), dst(64, 9);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        // The 4 before the last argument is the fraction code, one past the codes 0 to 3 that the
        // dispatcher's cases yield. The kernel must fall through without choosing a path.
        EXPECT_EQ(kByteC1[v](src.data(), dst.data(), 8, 8, 8, 4, 4, 2, 2, 0.25, 4, 8), kImgOk);
        EXPECT_EQ(kByteC1[v](src.data(), dst.data(), 8, 8, 8, 4, 0, 2, 2, 0.25, 0, 8), kImgOk);
        EXPECT_EQ(kByteCn[v](src.data(), dst.data(), 8, 8, 2, 1, 1, 2, 2, 0.25, 4, 4, 8), kImgOk);
        // A zero here, where the other calls pass 8, makes the kernel report kImgNoMemory instead
        // of success; the destination must again stay as it was.
        EXPECT_EQ(kByteC1[v](src.data(), dst.data(), 8, 8, 0, 4, 4, 2, 2, 0.25, 0, 8), kImgNoMemory);
        for (uint8_t b : dst) ASSERT_EQ(b, 9) << "variant " << v;
    }
}

// ---- row adders ----

template <typename T, typename A>
struct Adders {
    using One = void (*)(const T*, int, int, int, A*);
    using N = void (*)(const T*, int, int, int, A*, int);
};

// Runs two adders over the same picture from equal accumulators and compares the sums bit by bit.
// With adds set, the accumulators start non-zero and are tried at each element offset from a
// 16-byte boundary; otherwise they start cleared and aligned.
template <typename T, typename A>
void CompareAdders(typename Adders<T, A>::One reference, typename Adders<T, A>::One tested, bool adds, int layout,
                   bool sse3Name, const char* name)
{
    const int pix = layout;
    for (int count = 1; count <= 20; ++count) {
        for (int rows : {1, 2, 5}) {
            const auto src = RandomPicture<T>(count, rows, pix, 100u * count + rows, 3);
            for (int offset : adds ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0}) {
                // 80 elements for 20 pixels of four, plus at most 3 lost to rounding up and 3 of
                // offset, fit in the 104 allocated.
                std::vector<A> want(4 * 24 + 8), got(4 * 24 + 8);
                // Rounds the address up to a multiple of 16 and then moves it by 0 to 3 elements,
                // 0, 4, 8 or 12 bytes, so that an adder's unaligned entry and its tail are both
                // reached.
                A* w = reinterpret_cast<A*>((reinterpret_cast<uintptr_t>(want.data()) + 15) / 16 * 16) + offset;
                A* g = reinterpret_cast<A*>((reinterpret_cast<uintptr_t>(got.data()) + 15) / 16 * 16) + offset;
                // A start of i % 7 separates adding from storing: an adder that overwrote the
                // accumulator would lose, for example, the 3 in element 3.
                for (int i = 0; i < count * pix; ++i) w[i] = g[i] = adds ? A(i % 7) : A(0);
                // The adders take their step in bytes, while the picture counts it in samples,
                // hence the multiplication by the sample size.
                reference(src.samples.data(), src.step * static_cast<int>(sizeof(T)), count, rows, w);
                tested(src.samples.data(), src.step * static_cast<int>(sizeof(T)), count, rows, g);
                ASSERT_EQ(std::memcmp(w, g, sizeof(A) * count * pix), 0)
                    << name << " count " << count << " rows " << rows << " offset " << 4 * offset << " bytes";
            }
        }
    }
    (void)sse3Name;
}

TEST(ResizeSuperRows, SseAddersAddAsTheGenericOnesAtEveryAccumulatorOffset)
{
    CompareAdders<uint8_t, uint32_t>(&AddRowsByteC1, &AddRowsByteC1Sse, true, 1, false, "ByteC1Sse");
    CompareAdders<uint16_t, uint32_t>(&AddRowsWordC1, &AddRowsWordC1Sse, true, 1, false, "WordC1Sse");
    CompareAdders<float, float>(&AddRowsFloatC1, &AddRowsFloatC1Sse, true, 1, false, "FloatC1Sse");
    CompareAdders<uint8_t, uint32_t>(&AddRowsByteC4, &AddRowsByteC4Sse, true, 4, false, "ByteC4Sse");
    CompareAdders<uint16_t, uint32_t>(&AddRowsWordC4, &AddRowsWordC4Sse, true, 4, false, "WordC4Sse");
    CompareAdders<float, float>(&AddRowsFloatC4, &AddRowsFloatC4Sse, true, 4, false, "FloatC4Sse");
    // The adder for a variable number of channels is tried below, at and above four samples per
    // pixel.
    for (int channels : {3, 4, 5}) {
        for (int count = 1; count <= 20; ++count) {
            const auto src = RandomPicture<float>(count, 3, channels, count);
            for (int offset = 0; offset < 4; ++offset) {
                // Starting at 1 instead of 0 shows whether the sums are really added to what is
                // there.
                std::vector<float> want(5 * 24 + 8, 1.0f), got = want;
                float* w = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(want.data()) + 15) / 16 * 16) + offset;
                float* g = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(got.data()) + 15) / 16 * 16) + offset;
                AddRowsFloatCn(src.samples.data(), src.step * 4, count, 3, w, channels);
                AddRowsFloatCnSse(src.samples.data(), src.step * 4, count, 3, g, channels);
                ASSERT_TRUE(SameBytes(want, got)) << "FloatCnSse channels " << channels << " count " << count;
            }
        }
    }
}

// The SSE2 adders and their SSE3 and SSSE3 names store the sums the generic
// adders leave in a cleared accumulator (floats of the one-sample adder: the
// last count mod 16 elements are double sums, rounded once).
template <typename T, typename A>
void CompareStoring(typename Adders<T, A>::One tested, typename Adders<T, A>::One reference, int layout,
                    const char* name)
{
    // Counts from 1 to 20 reach runs shorter than, equal to and longer than a vector step of 16.
    // Note that the tested adder is the first parameter here and the second in CompareAdders.
    for (int count = 1; count <= 20; ++count) {
        for (int rows : {1, 2, 7}) {
            const auto src = RandomPicture<T>(count, rows, layout, 31u * count + rows, 1);
            // The generic adder adds, so it needs zeros. The tested one should store, so it starts
            // on 99, and an adder that added instead would be off by that amount.
            std::vector<A> want(4 * 24 + 8, A(0)), got(4 * 24 + 8, A(99));
            A* w = reinterpret_cast<A*>((reinterpret_cast<uintptr_t>(want.data()) + 15) / 16 * 16);
            A* g = reinterpret_cast<A*>((reinterpret_cast<uintptr_t>(got.data()) + 15) / 16 * 16);
            reference(src.samples.data(), src.step * static_cast<int>(sizeof(T)), count, rows, w);
            tested(src.samples.data(), src.step * static_cast<int>(sizeof(T)), count, rows, g);
            ASSERT_EQ(std::memcmp(w, g, sizeof(A) * count * layout), 0) << name << " count " << count;
            // The element right behind the last sum must still hold 99, which catches a vector
            // store that runs past the end.
            ASSERT_EQ(g[count * layout], A(99)) << name << " writes past its count";
        }
    }
}

// V picks one entry from each table, with the same numbering that StoringRuns uses. The one-sample
// float adder has no entry here because its tail is summed in double and would not match the
// generic one; the next test but one checks it separately.
template <int V>
void StoringAdders()
{
    using B1 = Adders<uint8_t, uint32_t>::One;
    using W1 = Adders<uint16_t, uint32_t>::One;
    using F1 = Adders<float, float>::One;
    const B1 b1[] = {&AddRowsByteC1Sse2, &AddRowsByteC1Sse3, &AddRowsByteC1Ssse3, &ResizeSuperSumRowsU8C1Sse3,
                     &ResizeSuperSumRowsU8C1Ssse3};
    const B1 b4[] = {&AddRowsByteC4Sse2, &AddRowsByteC4Sse3, &AddRowsByteC4Ssse3, &ResizeSuperSumRowsU8C4Sse3,
                     &ResizeSuperSumRowsU8C4Ssse3};
    const W1 w1[] = {&AddRowsWordC1Sse2, &AddRowsWordC1Sse3, &AddRowsWordC1Ssse3, &ResizeSuperSumRowsU16C1Sse3,
                     &ResizeSuperSumRowsU16C1Ssse3};
    const W1 w4[] = {&AddRowsWordC4Sse2, &AddRowsWordC4Sse3, &AddRowsWordC4Ssse3, &ResizeSuperSumRowsU16C4Sse3,
                     &ResizeSuperSumRowsU16C4Ssse3};
    const F1 f4[] = {&AddRowsFloatC4Sse2, &AddRowsFloatC4Sse3, &AddRowsFloatC4Ssse3, &ResizeSuperSumRowsFloatC4Sse3,
                     &ResizeSuperSumRowsFloatC4Ssse3};
    CompareStoring<uint8_t, uint32_t>(b1[V], &AddRowsByteC1, 1, "ByteC1");
    CompareStoring<uint8_t, uint32_t>(b4[V], &AddRowsByteC4, 4, "ByteC4");
    CompareStoring<uint16_t, uint32_t>(w1[V], &AddRowsWordC1, 1, "WordC1");
    CompareStoring<uint16_t, uint32_t>(w4[V], &AddRowsWordC4, 4, "WordC4");
    CompareStoring<float, float>(f4[V], &AddRowsFloatC4, 4, "FloatC4");
}

// Which of the storing adders a processor runs: 0 to 2 the SSE2 and SSE3
// names and routines, 3 and 4 the SSSE3 ones.
bool StoringRuns(int index) { return index == 0 || Runs(index == 1 || index == 3 ? kVariantSse3 : kVariantSsse3); }

TEST(ResizeSuperRows, StoringAddersLeaveTheGenericSums)
{
    // Written out because V is a template argument and cannot come from a loop variable. Entries 1
    // and 3 run where SSE3 is available, 2 and 4 where SSSE3 is.
    if (StoringRuns(0)) StoringAdders<0>();
    if (StoringRuns(1)) StoringAdders<1>();
    if (StoringRuns(2)) StoringAdders<2>();
    if (StoringRuns(3)) StoringAdders<3>();
    if (StoringRuns(4)) StoringAdders<4>();
}

TEST(ResizeSuperRows, ThreeOfNAddersAndTheFloatTail)
{
    using BN = Adders<uint8_t, uint32_t>::N;
    using WN = Adders<uint16_t, uint32_t>::N;
    using FN = Adders<float, float>::N;
    using F1 = Adders<float, float>::One;
    // The position in each table is the index k that StoringRuns judges, so the four tables must
    // list their adders in the same order.
    const BN bn[] = {&AddRowsByteCnSse2, &AddRowsByteCnSse3, &AddRowsByteCnSsse3, &ResizeSuperSumRowsU8C3Sse3,
                     &ResizeSuperSumRowsU8C3Ssse3};
    const WN wn[] = {&AddRowsWordCnSse2, &AddRowsWordCnSse3, &AddRowsWordCnSsse3, &ResizeSuperSumRowsU16C3Sse3,
                     &ResizeSuperSumRowsU16C3Ssse3};
    const FN fn[] = {&AddRowsFloatCnSse2, &AddRowsFloatCnSse3, &AddRowsFloatCnSsse3, &ResizeSuperSumRowsFloatC3Sse3,
                     &ResizeSuperSumRowsFloatC3Ssse3};
    const F1 f1[] = {&AddRowsFloatC1Sse2, &AddRowsFloatC1Sse3, &AddRowsFloatC1Ssse3, &ResizeSuperSumRowsFloatC1Sse3,
                     &ResizeSuperSumRowsFloatC1Ssse3};
    for (int k = 0; k < 5; ++k) {
        if (!StoringRuns(k)) continue;
        for (int channels : {3, 4, 6}) {
            for (int count = 1; count <= 20; ++count) {
                const auto b = RandomPicture<uint8_t>(count, 3, channels, count);
                const auto w = RandomPicture<uint16_t>(count, 3, channels, count);
                const auto f = RandomPicture<float>(count, 3, channels, count);
                // Room for the largest case, 20 pixels of 6 samples. The alignment is given
                // because the storing adders are tested on aligned accumulators only.
                alignas(16) uint32_t bw[6 * 20], bg[6 * 20], ww[6 * 20], wg[6 * 20];
                alignas(16) float fw[6 * 20], fg[6 * 20];
                for (int i = 0; i < 6 * 20; ++i) {
                    bw[i] = ww[i] = 0;
                    fw[i] = 0;
                    // The first three elements of each pixel must be overwritten, so they start at
                    // 77. The others start at 0, the same as in the reference, so the comparison
                    // holds only if neither adder changes them.
                    bg[i] = wg[i] = (i % channels) < 3 ? 77 : 0;  // elements 3.. stay as they were
                    fg[i] = (i % channels) < 3 ? 77.0f : 0.0f;
                }
                AddRowsByteCn(b.samples.data(), b.step, count, 3, bw, channels);
                bn[k](b.samples.data(), b.step, count, 3, bg, channels);
                AddRowsWordCn(w.samples.data(), w.step * 2, count, 3, ww, channels);
                wn[k](w.samples.data(), w.step * 2, count, 3, wg, channels);
                AddRowsFloatCn(f.samples.data(), f.step * 4, count, 3, fw, channels);
                fn[k](f.samples.data(), f.step * 4, count, 3, fg, channels);
                // Sums of both kinds are four bytes wide, so one length serves all three
                // comparisons; 20 pixels of 6 samples give 480 bytes, the whole array.
                const size_t used = 4u * count * channels;
                ASSERT_EQ(std::memcmp(bw, bg, used), 0) << k << " channels " << channels << " count " << count;
                ASSERT_EQ(std::memcmp(ww, wg, used), 0) << k << " channels " << channels << " count " << count;
                ASSERT_EQ(std::memcmp(fw, fg, used), 0) << k << " channels " << channels << " count " << count;
            }
        }
        // The one-sample float adder: 16 per step in single precision, the
        // rest in double rounded once (rows 1e8, 1, -1e8 sum to 0 and to 1).
        for (int count = 1; count <= 20; ++count) {
            std::vector<float> rows(3 * count);
            for (int i = 0; i < count; ++i) {
                // Each column sums to exactly 1. In single precision 1e8 + 1 is 1e8 again and the
                // result is 0, so the value reveals which precision summed an element.
                rows[i] = 1e8f;
                rows[count + i] = 1.0f;
                rows[2 * count + i] = -1e8f;
            }
            // Left unset on purpose: the adder stores its sums and must not read what was there.
            alignas(16) float acc[20];
            f1[k](rows.data(), 4 * count, count, 3, acc);
            for (int i = 0; i < count; ++i) {
                // count / 16 * 16 is the part done in full steps. For a count of 17 elements 0 to
                // 15 give 0 and element 16 gives 1; below 16 every element gives 1.
                ASSERT_EQ(acc[i], i < count / 16 * 16 ? 0.0f : 1.0f) << "count " << count << " element " << i;
            }
        }
    }
}

TEST(ResizeSuperRows, AHundredRowsOfFullScaleWordsSumExactly)
{
    // 100 x 65535 = 6,553,500 needs more than 16 bits, so a carry lost while widening would show.
    // The 32-bit accumulator itself has room for 65,537 such rows.
    std::vector<uint16_t> rows(100 * 20, 65535);
    alignas(16) uint32_t acc[20];
    for (int k = 0; k < 5; ++k) {
        if (!StoringRuns(k)) continue;
        using W1 = Adders<uint16_t, uint32_t>::One;
        const W1 w1[] = {&AddRowsWordC1Sse2, &AddRowsWordC1Sse3, &AddRowsWordC1Ssse3, &ResizeSuperSumRowsU16C1Sse3,
                         &ResizeSuperSumRowsU16C1Ssse3};
        w1[k](rows.data(), 40, 20, 100, acc);
        for (uint32_t e : acc) ASSERT_EQ(e, 6553500u);
    }
    // The generic and the SSE adder add to what they find, so the accumulator is cleared before
    // each of them; the storing adders above need no such step.
    std::fill(std::begin(acc), std::end(acc), 0u);
    AddRowsWordC1(rows.data(), 40, 20, 100, acc);
    for (uint32_t e : acc) ASSERT_EQ(e, 6553500u);
    std::fill(std::begin(acc), std::end(acc), 0u);
    AddRowsWordC1Sse(rows.data(), 40, 20, 100, acc);
    for (uint32_t e : acc) ASSERT_EQ(e, 6553500u);
}

}  // namespace
