// Nearest-neighbour, linear, cubic and six-tap results of the five variants
// against the scalar model, the fixed-point rounding cases of the linear passes, bottom-up
// sources and the reuse of the row buffers.

#include "tests/sdk/imaging/resize4/Resize4Support.h"

#include <algorithm>

namespace {

using namespace r4test;

// Picks the sample-type constant the worker expects for T. Types other than uint8_t and uint16_t
// fall through to the float constant, so instantiating this with another type compiles without
// complaint.
template <typename T>
constexpr int TypeOf()
{
    return std::is_same_v<T, uint8_t> ? kSample8u : (std::is_same_v<T, uint16_t> ? kSample16u : kSampleFloat);
}

// One packed call of the worker; dst holds the destination before the call.
template <typename T>
int RunPacked(int v, const Picture<T>& src, const Request& r, std::vector<T>& dst, int dstStep, int dstOffset = 0)
{
    // Picture steps and dstStep count samples here while the worker takes bytes, hence the
    // sizeof(T) factors. dstOffset also counts samples: 1 moves a float destination by 4 bytes but
    // an 8-bit one by a single byte.
    return kWorkers[v](src.samples.data(), src.width, src.height, src.step * static_cast<int>(sizeof(T)), r.roiX,
                       r.roiY, r.roiW, r.roiH, dst.data() + dstOffset, dstStep * static_cast<int>(sizeof(T)), r.dstW,
                       r.dstH, r.fx, r.fy, 0.0, 0.0, src.channels, r.processed, TypeOf<T>(), 0, r.interpolation, 1);
}

// Fills a destination with seeded noise. Copies of one canvas go to the worker and to the model,
// so a sample that neither should touch still has to match, and a stray write shows up as a
// difference.
template <typename T>
std::vector<T> Canvas(size_t n, unsigned seed)
{
    std::vector<T> d(n);
    std::mt19937 rng(seed);
    for (auto& s : d) s = RandomSample<T>(rng);
    return d;
}

// channels is the distance between pixels in samples, processed the number of samples per pixel
// that get resized. Where they differ (4 and 3) the fourth destination sample has to keep its old
// value.
struct Layout {
    const char* name;
    int channels, processed;
};
const Layout kLayouts[] = {{"three of four", 4, 3}, {"three of three", 3, 3}, {"four", 4, 4}, {"one", 1, 1}};

// Source size, region, destination bounds and scale factors (destination over source) of one case.
// A region may reach past the source: 30 rows from row 9 of a 30-row picture leave 21.
struct Geometry {
    int srcW, srcH, roiX, roiY, roiW, roiH, dstW, dstH;
    double fx, fy;
};
const Geometry kGeometries[] = {
    {23, 17, 0, 0, 23, 17, 64, 64, 0.5, 0.5},    // halving, odd sizes
    {23, 17, 0, 0, 23, 17, 64, 64, 2.0, 2.0},    // doubling
    {40, 30, 5, 3, 31, 27, 64, 64, 1.7, 0.6},    // region to the right and bottom edges
    {40, 30, 2, 9, 13, 30, 64, 64, 0.37, 2.1},   // clipped region
    {33, 9, 0, 0, 33, 9, 33, 9, 1.0, 1.0},       // identity
    {9, 40, 8, 39, 1, 1, 5, 5, 3.0, 3.0},        // one pixel at the corner
    {7, 7, 0, 0, 7, 7, 8, 64, 1.13, 3.3},        // destination narrower than the scaled size
};

// Cubic results of the variants: 3 and 4 bit for bit, the rest within one
// (8-bit, 16-bit) or a few units in the last place (float) of each other.
template <typename T>
void CheckCubicAgreement(int v, const std::vector<T>& dst, const std::vector<T>& first, std::vector<T>* fourth)
{
    // The vector starts empty, which marks "none stored yet": the first caller that passes it
    // stores its result and the next one has to match it byte for byte. With a null pointer only
    // the tolerance below applies.
    if (fourth != nullptr) {
        if (fourth->empty()) {
            *fourth = dst;
        } else {
            // ASSERT_TRUE returns from this helper only. The caller goes on with its next variant,
            // with the failure already recorded.
            ASSERT_TRUE(SameBytes(dst, *fourth)) << "variants 3 and 4 differ";
        }
    }
    // The loop also covers samples outside the resized area. They compare equal because both
    // destinations started as the same canvas.
    for (size_t i = 0; i < dst.size(); ++i) {
        if constexpr (std::is_same_v<T, float>) {
            // Large operands can cancel to a small result, so an error bound relative to the
            // result alone would be too tight. The floor of 10000 / 7, about 1429, keeps the
            // tolerance at 0.0054 or more.
            const double scale = std::max(1.0, std::fabs(double(first[i])));
            // Units in the last place of the operands, through two passes with weights up to 1.5.
            ASSERT_NEAR(dst[i], first[i], 32 * 1.1920929e-7 * std::max(scale, 10000.0 / 7)) << "variant " << v << " at " << i;
        } else {
            ASSERT_LE(std::abs(int(dst[i]) - int(first[i])), 1) << "variant " << v << " at " << i;
        }
    }
}

// Runs two comparisons for every geometry, layout and variant: first byte for byte against the
// model computed for that same variant, then against the first variant that ran, with a tolerance
// chosen by interpolation and sample type. The first check pins each variant's own arithmetic, the
// second limits how far the variants may drift apart.
template <typename T>
void CheckAgainstModel(int interpolation)
{
    for (const Geometry& g : kGeometries) {
        for (const Layout& l : kLayouts) {
            // The seed leaves out the variant, so all variants resize identical samples. For the
            // first geometry with four channels it is 23 * 1000 + 0 + 4 = 23004.
            const auto src = RandomPicture<T>(g.srcW, g.srcH, l.channels, 1000u * g.srcW + g.roiX + l.channels);
            const Request r{g.roiX, g.roiY, g.roiW, g.roiH, g.dstW, g.dstH, g.fx, g.fy, interpolation, l.processed};
            // Five extra samples per row leave a gap that must keep its canvas noise, so writing
            // past a row's end is caught. They also shift the alignment from row to row: 64
            // columns of four 8-bit samples give a step of 261 bytes.
            const int dstStep = g.dstW * l.channels + 5;
            const auto before = Canvas<T>(static_cast<size_t>(dstStep) * g.dstH, 99);
            std::vector<T> first, fourth;
            for (int v = 0; v < kVariantCount; ++v) {
                // Variants for which Runs is false are passed over, so `first` ends up holding the
                // lowest-numbered variant that does run.
                if (!Runs(v)) continue;
                std::vector<T> dst = before, model = before;
                ASSERT_EQ(RunPacked(v, src, r, dst, dstStep), kImgOk);
                ASSERT_TRUE(Model(v, src, r, model, dstStep));
                ASSERT_TRUE(SameBytes(dst, model)) << l.name << ", variant " << v << ", " << g.srcW << " x "
                                                   << g.srcH << " at " << g.fx << " x " << g.fy;
                // An empty vector means no variant has been kept yet. The first one has nothing to
                // be compared with beyond the model.
                if (first.empty()) {
                    first = dst;
                } else if (interpolation == kInterpCubic) {
                    CheckCubicAgreement(v, dst, first, v >= 3 ? &fourth : nullptr);
                } else if (interpolation == kInterpWide) {
                    // Variant 3's float edge columns are computed in double.
                    CheckCubicAgreement(v, dst, first, v >= 3 && !std::is_same_v<T, float> ? &fourth : nullptr);
                } else if (std::is_same_v<T, float> && interpolation == kInterpLinear) {
                    // A few units in the last place of the operands (samples up to 10000 / 7).
                    const double tolerance = 8 * 1.1920929e-7 * (10000.0 / 7);
                    // Variants may evaluate the float blend in different precision, so equal bytes
                    // cannot be asked for here. The tolerance works out to about 0.0014.
                    for (size_t i = 0; i < dst.size(); ++i) ASSERT_NEAR(dst[i], first[i], tolerance);
                } else {
                    // Reached by nearest neighbour with every sample type and by linear with
                    // integer samples. Copying and the fixed-point formulas leave no room for
                    // rounding differences, so the bytes must be identical.
                    ASSERT_TRUE(SameBytes(dst, first)) << "variant " << v << " differs from variant 0";
                }
            }
        }
    }
}

TEST(Resize4Nearest, EveryLayoutAndSampleTypeMatchesTheModelInEveryVariant)
{
    // A failed ASSERT inside the helper ends only that call; the remaining sample types are still
    // checked.
    CheckAgainstModel<uint8_t>(kInterpNearest);
    CheckAgainstModel<uint16_t>(kInterpNearest);
    CheckAgainstModel<float>(kInterpNearest);
}

TEST(Resize4Linear, EveryLayoutAndSampleTypeMatchesTheModelInEveryVariant)
{
    CheckAgainstModel<uint8_t>(kInterpLinear);
    CheckAgainstModel<uint16_t>(kInterpLinear);
    CheckAgainstModel<float>(kInterpLinear);
}

TEST(Resize4Cubic, EveryLayoutAndSampleTypeMatchesTheModelInEveryVariant)
{
    CheckAgainstModel<uint8_t>(kInterpCubic);
    CheckAgainstModel<uint16_t>(kInterpCubic);
    CheckAgainstModel<float>(kInterpCubic);
}

TEST(Resize4SixTap, EveryLayoutAndSampleTypeMatchesTheModelInEveryVariant)
{
    CheckAgainstModel<uint8_t>(kInterpWide);
    CheckAgainstModel<uint16_t>(kInterpWide);
    CheckAgainstModel<float>(kInterpWide);
}

TEST(Resize4Nearest, FloatPatternsThatAreNotNumbersAreCopiedBitForBit)
{
    // The step of 16 counts samples: four pixels of four channels, with no padding between rows.
    Picture<float> src{4, 4, 4, 16, std::vector<float>(64)};
    for (int i = 0; i < 64; ++i) {
        // The base pattern is a quiet NaN, and the added value is at most 63 * 977 = 61551, which
        // fits in the low 16 bits. Exponent and quiet bit therefore stay set, and the 64 samples
        // get 64 different payloads.
        const uint32_t bits = 0x7FC00000u | static_cast<uint32_t>(i * 977);
        // The bits are copied rather than converted, since a numeric conversion from the integer
        // would give an ordinary number instead of the pattern.
        std::memcpy(&src.samples[i], &bits, 4);
    }
    const Request r{0, 0, 4, 4, 8, 8, 2.0, 2.0, kInterpNearest, 4};
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        std::vector<float> dst(8 * 8 * 4), model(8 * 8 * 4);
        ASSERT_EQ(RunPacked(v, src, r, dst, 32), kImgOk);
        ASSERT_TRUE(Model(v, src, r, model, 32));
        // The comparison has to be on bytes: a NaN is unequal to itself, so comparing the vectors
        // with == would fail even for a perfect copy.
        EXPECT_TRUE(SameBytes(dst, model));
    }
}

// Hands the worker arrays of plane pointers in one call and builds the expected planes by running
// the model on each plane separately, as a one-channel picture. Planes therefore must not
// influence each other.
template <typename T>
void CheckPlanes()
{
    for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpWide}) {
        for (int processed : {3, 4}) {
            // Each plane has its own seed, so planes swapped or read twice give different bytes.
            Picture<T> planes[4] = {RandomPicture<T>(21, 13, 1, 1), RandomPicture<T>(21, 13, 1, 2),
                                    RandomPicture<T>(21, 13, 1, 3), RandomPicture<T>(21, 13, 1, 4)};
            // processed is 1 because this request describes a single plane to the model; the
            // worker receives the real count as its own argument. The scaled size of about 36 x 25
            // stays inside the 40 x 40 canvas, which leaves a border that must not change.
            const Request r{1, 2, 19, 11, 40, 40, 1.9, 2.3, interpolation, 1};
            for (int v = 0; v < kVariantCount; ++v) {
                if (!Runs(v)) continue;
                std::vector<T> out[4], model[4];
                const void* sp[4];
                void* dp[4];
                for (int p = 0; p < 4; ++p) {
                    out[p] = Canvas<T>(40 * 40, 50 + p);
                    model[p] = out[p];
                    // These raw pointers refer to the vectors' storage, so the vectors must not be
                    // resized between here and the call.
                    sp[p] = planes[p].samples.data();
                    dp[p] = out[p].data();
                    // With three processed planes the fourth model stays a plain copy of its
                    // canvas. The comparison after the call then proves that the worker left the
                    // fourth plane alone, although its pointers are passed.
                    if (p < 3 || processed == 4) {
                        ASSERT_TRUE(Model(v, planes[p], r, model[p], 40));
                    }
                }
                // One step in bytes serves all source planes and another all destination planes.
                // The 1 after the sample type selects plane pointers, where the packed calls pass
                // 0 and a pointer to samples.
                ASSERT_EQ(kWorkers[v](sp, 21, 13, 21 * sizeof(T), r.roiX, r.roiY, r.roiW, r.roiH, dp, 40 * sizeof(T), 40, 40,
                                      r.fx, r.fy, 0.0, 0.0, 4, processed, TypeOf<T>(), 1, interpolation, 1),
                          kImgOk);
                for (int p = 0; p < 4; ++p) EXPECT_TRUE(SameBytes(out[p], model[p])) << "plane " << p << ", variant " << v;
            }
        }
    }
}

TEST(Resize4Planar, EveryPlaneResizedWithTheSameTablesAndTheFourthLeftAloneForThree)
{
    CheckPlanes<uint8_t>();
    CheckPlanes<uint16_t>();
    CheckPlanes<float>();
}

TEST(Resize4Linear, EveryTailWidthAndUnalignedDestinationRows)
{
    for (const Layout& l : kLayouts) {
        // Widths 1 to 32 give every possible remainder for blocks of 4, 8, 16 or 32 columns, and
        // 33 adds one column after a full 32.
        for (int width = 1; width <= 33; ++width) {
            const auto src = RandomPicture<uint8_t>(37, 6, l.channels, width);
            for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpWide}) {
                // The source region is resized to `width` columns exactly.
                const Request r{0, 0, 37, 6, width, 9, width / 37.0 + 1e-9, 1.5, interpolation, l.processed};
                // The step has room for 40 columns, so at least seven pixels after each row have
                // to keep their canvas bytes.
                const int dstStep = 40 * l.channels;
                const auto before = Canvas<uint8_t>(static_cast<size_t>(dstStep) * 9 + 16, width);
                for (int v = 0; v < kVariantCount; ++v) {
                    if (!Runs(v)) continue;
                    std::vector<uint8_t> aligned = before, model = before;
                    ASSERT_EQ(RunPacked(v, src, r, aligned, dstStep), kImgOk);
                    ASSERT_TRUE(Model(v, src, r, model, dstStep));
                    ASSERT_EQ(aligned, model) << l.name << " width " << width << " variant " << v;
                    for (int offset = 1; offset < 16; offset += 4) {
                        // The canvas is copied to the shifted position so that bytes the worker
                        // leaves alone still match. Offsets are 1, 5, 9 and 13, and the 16 added
                        // bytes keep the shifted canvas within the vector.
                        std::vector<uint8_t> shifted(before.size() + 16);
                        std::memcpy(shifted.data() + offset, before.data(), before.size());
                        ASSERT_EQ(RunPacked(v, src, r, shifted, dstStep, offset), kImgOk);
                        // Compares the entire canvas, row gaps and the 16 bytes after the last row
                        // included, not just the resized pixels.
                        ASSERT_EQ(std::memcmp(shifted.data() + offset, aligned.data(), before.size()), 0)
                            << l.name << " width " << width << " offset " << offset << " variant " << v;
                    }
                }
            }
        }
    }
}

TEST(Resize4Entries, FourthByteOfEveryDestinationPixelIsKept)
{
    const auto src = RandomPicture<uint8_t>(50, 31, 4, 8);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpWide}) {
            for (double f : {0.3, 1.0, 2.7}) {
                // The largest factor needs 135 columns (50 * 2.7) and 84 rows (83.7 rounded up).
                // The canvas of 140 x 90 pixels is larger on both sides, so pixels outside the
                // result are covered too.
                const auto before = Canvas<uint8_t>(4 * 140 * 90, 3);
                std::vector<uint8_t> dst = before;
                ASSERT_EQ(kEntries[v](src.samples.data(), 50, 31, 200, 0, 0, 50, 31, dst.data(), 4 * 140, 135, 84, f,
                                      f, interpolation),
                          kImgOk);
                // Starts at byte 3 and visits the fourth byte of every pixel in the buffer,
                // including those to the right of the result and below it.
                for (size_t i = 3; i < dst.size(); i += 4) ASSERT_EQ(dst[i], before[i]) << i;
                // Without this check an entry that wrote nothing at all would pass.
                EXPECT_NE(dst, before);
            }
        }
    }
}

TEST(Resize4Entries, BottomUpSourceGivesThePictureOfTheSameRowsTopDown)
{
    const auto src = RandomPicture<uint8_t>(29, 19, 4, 77);
    std::vector<uint8_t> flipped(src.samples.size());
    // Row y of the copy is row 18 - y of the original, each row being 4 * 29 = 116 bytes. Read
    // from its last row with a step of -116, the copy gives the original order again.
    for (int y = 0; y < 19; ++y) std::memcpy(&flipped[4 * 29 * y], &src.samples[4 * 29 * (18 - y)], 4 * 29);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (int interpolation : {kInterpNearest, kInterpLinear, kInterpCubic, kInterpWide}) {
            for (double f : {0.45, 2.2}) {
                // Both destinations start with the same value, so the pixels outside the scaled
                // region compare equal too.
                std::vector<uint8_t> down(4 * 64 * 64, 1), up(4 * 64 * 64, 1);
                // The region's top row counts from the row the source pointer names, not from the
                // lowest address. Region (3, 2) thus selects the same picture rows in this call
                // and in the bottom-up one.
                ASSERT_EQ(kEntries[v](src.samples.data(), 29, 19, 116, 3, 2, 20, 17, down.data(), 256, 64, 64, f, f,
                                      interpolation),
                          kImgOk);
                // The same rows stored bottom-up: the first row is the last in memory.
                ASSERT_EQ(kEntries[v](flipped.data() + 4 * 29 * 18, 29, 19, -116, 3, 2, 20, 17, up.data(), 256, 64,
                                      64, f, f, interpolation),
                          kImgOk);
                EXPECT_EQ(down, up) << "variant " << v << " factor " << f;
            }
        }
    }
}

TEST(Resize4Linear, EachSourceRowIsFilteredOnceWhileRowsAdvance)
{
    const auto src = RandomPicture<uint8_t>(16, 30, 4, 5);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        {
            // Enlarging 10 rows by 2: each of the ten source rows is filtered once.
            Recorder rec;
            std::vector<uint8_t> dst(4 * 16 * 20);
            // The region is the last ten source rows, 20 to 29, so the row below the final one
            // does not exist and must not be filtered.
            ASSERT_EQ(kEntries[v](src.samples.data(), 16, 30, 64, 0, 20, 16, 10, dst.data(), 64, 16, 20, 1.0, 2.0, 2),
                      kImgOk);
            // The set drops repeated row addresses. Ten passes together with ten distinct
            // addresses mean that no row was filtered twice.
            std::set<const void*> distinct(rec.rowPasses.begin(), rec.rowPasses.end());
            EXPECT_EQ(rec.rowPasses.size(), 10u) << "variant " << v;
            EXPECT_EQ(distinct.size(), 10u);
        }
        {
            // Reducing 30 rows by 3: every destination row after the first filters both rows.
            Recorder rec;
            std::vector<uint8_t> dst(4 * 16 * 10);
            ASSERT_EQ(kEntries[v](src.samples.data(), 16, 30, 64, 0, 0, 16, 30, dst.data(), 64, 16, 10, 1.0, 1.0 / 3,
                                  2),
                      kImgOk);
            // The first destination row needs two passes, and each of the nine others moves three
            // source rows on, past both buffered rows: 2 + 18 = 20. Rows blended without the
            // buffers are also reported as two passes each, so the count does not depend on the
            // variant.
            EXPECT_EQ(rec.rowPasses.size(), 2u + 2u * 9) << "variant " << v;
        }
        {
            // A step of one source row filters one new row per destination row.
            Recorder rec;
            std::vector<uint8_t> dst(4 * 16 * 30);
            ASSERT_EQ(kEntries[v](src.samples.data(), 16, 30, 64, 0, 0, 16, 30, dst.data(), 64, 16, 30, 1.0, 1.0, 2),
                      kImgOk);
            // The first destination row takes two passes, yet the total is 30: only 30 source rows
            // exist, so the last destination row finds nothing new to filter.
            EXPECT_EQ(rec.rowPasses.size(), 30u) << "variant " << v;
        }
    }
}

// ---- the fixed-point rounding of the passes, through the kernels directly ----

template <typename T>
T LinearOne(int v, int entry, const std::vector<T>& top, const std::vector<T>& bottom, int pixel, uint16_t right,
            uint16_t rowFraction, int channels, int processed, int sample = 0)
{
    // Two rows of two pixels; one destination pixel.
    std::vector<T> src(top);
    // The lower row follows the upper one directly, so it starts top.size() samples after it,
    // which is the source step set below. Both rows must have the same length.
    src.insert(src.end(), bottom.begin(), bottom.end());
    const int32_t rowIndex[1] = {0};
    const int32_t columnIndex[1] = {0};
    // The left weight comes first and the two sum to 16384, which stands for 1. right must not
    // exceed 16384, or the subtraction would wrap in the 16-bit cast.
    alignas(32) uint16_t pair[2] = {static_cast<uint16_t>(16384 - right), right};
    alignas(32) uint16_t rows[1] = {rowFraction};
    alignas(32) uint16_t buffers[2][64] = {};
    std::vector<T> dst(8, T(0));
    Resize4Job job{};
    job.source = src.data();
    job.destination = dst.data();
    // Steps in a job count samples, unlike the worker's steps, which are in bytes. No sizeof(T)
    // belongs here, even for 16-bit samples.
    job.sourceStep = static_cast<int>(top.size());
    job.destinationStep = 8;
    job.width = 1;
    job.height = 1;
    job.rowIndex = rowIndex;
    job.columnIndex = columnIndex;
    job.rowTable = rows;
    job.columnTable = pair;
    job.buffers[0] = buffers[0];
    job.buffers[1] = buffers[1];
    job.channels = channels;
    job.processed = processed;
    (void)pixel;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failing
    // call the zero-filled destination is still returned.
    EXPECT_EQ(kTables[v][entry](job), kImgOk);
    return dst[sample];
}

TEST(Resize4Linear, FixedPointRoundingCases)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        const int c1 = kGroupLinearC1, cn = kGroupLinear;
        using B = std::vector<uint8_t>;
        // Left 0, right 1, row fraction 0: the intermediates 32 and 31 round to 1 and 0.
        EXPECT_EQ(LinearOne<uint8_t>(v, c1, B{0, 1}, B{0, 1}, 0, 8064, 0, 1, 1), 1) << v;
        // One weight step below the case above. The row pass gives (8063 + 128) >> 8 = 31, and the
        // column pass (31 * 16384 + 524288) >> 20 = 0. With 8064 the intermediate is 32, which
        // reaches exactly 1 << 20 and so gives 1.
        EXPECT_EQ(LinearOne<uint8_t>(v, c1, B{0, 1}, B{0, 1}, 0, 8063, 0, 1, 1), 0) << v;
        // The same through the three-of-four and four-channel passes.
        const B zeroOne{0, 0, 0, 9, 1, 1, 1, 9};
        // Reads the third sample. The nines in the fourth position would change the result if a
        // kernel blended a neighbouring sample by mistake.
        EXPECT_EQ(LinearOne<uint8_t>(v, cn, zeroOne, zeroOne, 0, 8064, 0, 4, 3, 2), 1) << v;
        EXPECT_EQ(LinearOne<uint8_t>(v, cn, zeroOne, zeroOne, 0, 8063, 0, 4, 3, 2), 0) << v;
        EXPECT_EQ(LinearOne<uint8_t>(v, cn, zeroOne, zeroOne, 0, 8064, 0, 4, 4, 1), 1) << v;
        // With three channels the same bytes split differently: the right pixel starts at index 3
        // and holds 9, 1, 1. Sample 1 is the one that still blends 0 with 1.
        EXPECT_EQ(LinearOne<uint8_t>(v, cn, zeroOne, zeroOne, 0, 8064, 0, 3, 3, 1), 1) << v;
        // 10 20 over 30 40, right weight 8192, row fraction 4096: 960 and 2240 give 20.
        EXPECT_EQ(LinearOne<uint8_t>(v, c1, B{10, 20}, B{30, 40}, 0, 8192, 4096, 1, 1), 20) << v;
        // The row pass gives (10 * 8192 + 20 * 8192 + 128) >> 8 = 960 and, for the lower row,
        // 2240. Then 960 * 12288 + 2240 * 4096 is exactly 20 << 20, so the rounding term does not
        // change the result.
        const B top{10, 10, 10, 0, 20, 20, 20, 0}, bottom{30, 30, 30, 0, 40, 40, 40, 0};
        EXPECT_EQ(LinearOne<uint8_t>(v, cn, top, bottom, 0, 8192, 4096, 4, 3, 1), 20) << v;
        // Whole weights keep 255 exactly.
        EXPECT_EQ(LinearOne<uint8_t>(v, c1, B{0, 255}, B{0, 255}, 0, 16384, 0, 1, 1), 255) << v;
        // The lower row alone counts: 255 * 16384 >> 8 = 16320, and 16320 * 16384 is 255 << 20.
        // The full weight of 16384 therefore loses nothing in either pass.
        EXPECT_EQ(LinearOne<uint8_t>(v, c1, B{0, 0}, B{255, 0}, 0, 0, 16384, 1, 1), 255) << v;
        // 16-bit: 0 and 1 at 8192 give 1, at 8191 give 0; 65535 is kept.
        using W = std::vector<uint16_t>;
        // Each kernel group is ordered 8-bit, 16-bit, float, so adding 1 to the group's first
        // entry selects the 16-bit kernel.
        EXPECT_EQ(LinearOne<uint16_t>(v, c1 + 1, W{0, 1}, W{0, 1}, 0, 8192, 0, 1, 1), 1) << v;
        EXPECT_EQ(LinearOne<uint16_t>(v, c1 + 1, W{0, 1}, W{0, 1}, 0, 8191, 0, 1, 1), 0) << v;
        // Equal samples must survive uneven weights in both passes: at the top of the range, a
        // weight pair that fell short of 1 would lower the value and an overflow would wrap it.
        EXPECT_EQ(LinearOne<uint16_t>(v, c1 + 1, W{65535, 65535}, W{65535, 65535}, 0, 5000, 7000, 1, 1), 65535) << v;
        const W w4{0, 0, 0, 5, 1, 1, 1, 5};
        EXPECT_EQ(LinearOne<uint16_t>(v, cn + 1, w4, w4, 0, 8192, 0, 4, 3, 2), 1) << v;
        EXPECT_EQ(LinearOne<uint16_t>(v, cn + 1, w4, w4, 0, 8191, 0, 4, 3, 2), 0) << v;
    }
}

// One float pixel of a one-channel linear kernel: rows (l0, r0) over (l1, r1).
float LinearFloatOne(int v, float l0, float r0, float l1, float r1, float column, float row)
{
    const float src[4] = {l0, r0, l1, r1};
    const int32_t rowIndex[1] = {0}, columnIndex[1] = {0};
    // Float kernels take one fraction per column, the share of the right pixel, instead of the
    // pair of integer weights the fixed-point kernels use. The row table likewise holds the share
    // of the lower row.
    alignas(32) float columns[1] = {column};
    alignas(32) float rows[1] = {row};
    alignas(32) float buffers[2][16] = {};
    float dst[4] = {};
    Resize4Job job{};
    job.source = src;
    job.destination = dst;
    // Two floats per row, counted in samples, so r1 is the fourth element of src.
    job.sourceStep = 2;
    job.destinationStep = 4;
    job.width = 1;
    job.height = 1;
    job.rowIndex = rowIndex;
    job.columnIndex = columnIndex;
    job.rowTable = rows;
    job.columnTable = columns;
    job.buffers[0] = buffers[0];
    job.buffers[1] = buffers[1];
    EXPECT_EQ(kTables[v][kGroupLinearC1 + 2](job), kImgOk);
    return dst[0];
}

TEST(Resize4Linear, FloatPassesRoundAsTheirVariantsPrecision)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        // left + (right - left) x 1.0: 0 in single precision, 1 in double.
        EXPECT_EQ(LinearFloatOne(v, 100000000.0f, 1.0f, 100000000.0f, 1.0f, 1.0f, 0.0f), v == 0 ? 1.0f : 0.0f)
            << "variant " << v;
        // 3 and 7 at 0.1: 3.4000001 in the row pass, 3.3999999 in the column pass (single precision).
        const float row = LinearFloatOne(v, 3.0f, 7.0f, 3.0f, 7.0f, 0.1f, 0.0f);
        // Both columns are equal, so the row pass yields exactly 3 and 7 and only the column pass
        // rounds. The previous call has equal rows and isolates the row pass in the same way.
        const float column = LinearFloatOne(v, 3.0f, 3.0f, 7.0f, 7.0f, 0.0f, 0.1f);
        if (v != 0) {
            EXPECT_EQ(row, 3.4000001f) << "variant " << v;
            EXPECT_EQ(column, 3.3999999f) << "variant " << v;
        } else {
            // Variant 0 works in double and rounds to float once at the end, so its expected
            // values are computed the same way. 0.1f is widened first because the table holds the
            // float value, not the decimal 0.1.
            EXPECT_EQ(row, static_cast<float>(3.0 + 4.0 * double(0.1f)));
            // The column pass weights both rows, t * lower + (1 - t) * upper, while the row pass
            // adds a scaled difference. In single precision the two forms round differently, which
            // is why the other variants have two expected values.
            EXPECT_EQ(column, static_cast<float>(double(0.1f) * 7.0 + (1.0 - double(0.1f)) * 3.0));
        }
    }
}

}  // namespace

// ---- the cubic passes, through the kernels directly ----

namespace {

struct CubicLayout {
    int channels, processed;
};
// The first entry goes through the one-channel kernels, the other three through the multi-channel
// ones.
const CubicLayout kCubicLayouts[] = {{1, 1}, {4, 3}, {3, 3}, {4, 4}};

// Every destination pixel of one row reads the same 4 x 4 taps g[row][column]
// (rows and pixels -1 to 2) at column fraction tc and row fraction tr; the
// sample not processed holds 77. Returns the destination row, whose other
// samples start as `canary`, checking that none of those is written.
template <typename T>
std::vector<double> CubicTaps(int v, const CubicLayout& l, const double (&g)[4][4], float tc, float tr, int width)
{
    const int pix = l.channels;
    std::vector<T> src(static_cast<size_t>(16) * pix);
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 4; ++i) {
            for (int c = 0; c < pix; ++c) {
                // In a four-channel pixel with three processed samples the fourth is set to 77, so
                // blending it into a neighbour would disturb the result.
                src[(4 * r + i) * pix + c] = c < 3 || l.processed == 4 ? static_cast<T>(g[r][i]) : T(77);
            }
        }
    }
    const bool plane = l.processed == 1;
    // Points at tap row 1 of 4, and the column index at pixel 1 of 4. Taps from -1 to 2 then cover
    // exactly the 4 x 4 pixels of src; any other start would read outside it.
    const std::vector<int32_t> rowIndex(1, 4 * pix);
    const std::vector<int32_t> columnIndex(width, plane ? 1 : pix);
    float* columns = static_cast<float*>(AlignedMalloc32(width));
    float* buffers[4];
    for (auto& b : buffers) b = static_cast<float*>(AlignedMalloc32(4 * width + 16));
    for (int x = 0; x < width; ++x) columns[x] = tc;
    alignas(32) float rows[1] = {tr};
    const T canary = static_cast<T>(99);
    const int dpix = plane ? 1 : pix;
    // Eight canary samples follow the last pixel, to reveal a kernel that stores a whole vector
    // past the end of a narrow row.
    std::vector<T> dst(static_cast<size_t>(width) * dpix + 8, canary);
    Resize4Job job{};
    job.source = src.data();
    job.destination = dst.data();
    job.sourceStep = 4 * pix;
    job.destinationStep = width * dpix + 8;
    job.width = width;
    job.height = 1;
    job.rowIndex = rowIndex.data();
    job.columnIndex = columnIndex.data();
    job.rowTable = rows;
    job.columnTable = columns;
    for (int b = 0; b < 4; ++b) job.buffers[b] = buffers[b];
    // The one-channel kernels are run with both counts at 0, so they have to take the pixel size
    // from the choice of table entry and not from the job.
    job.channels = plane ? 0 : l.channels;
    job.processed = plane ? 0 : l.processed;
    // The order 8-bit, 16-bit, float matches the order of the entries within a kernel group, so
    // the value can be added to the group's start.
    const int type = std::is_same_v<T, uint8_t> ? 0 : (std::is_same_v<T, uint16_t> ? 1 : 2);
    EXPECT_EQ(kTables[v][(plane ? kGroupCubicC1 : kGroupCubic) + type](job), kImgOk);
    std::vector<double> out;
    const int values = plane ? 1 : l.processed;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < dpix; ++c) {
            const T s = dst[x * dpix + c];
            if (c < values) {
                out.push_back(static_cast<double>(s));
            } else {
                EXPECT_EQ(s, canary) << "the fourth sample of pixel " << x << " was written";
            }
        }
    }
    for (size_t i = static_cast<size_t>(width) * dpix; i < dst.size(); ++i) EXPECT_EQ(dst[i], canary);
    // The checks above are EXPECTs, which do not leave the function, so the aligned blocks are
    // released after a failure too.
    AlignedFree(columns);
    for (auto* b : buffers) AlignedFree(b);
    return out;
}

// Rows taking the four values (columns constant), or columns taking them (rows equal).
void Vertical(const double (&f)[4], double (&g)[4][4])
{
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 4; ++i) g[r][i] = f[r];
    }
}
// All rows are equal here, so only the row pass interpolates. The column pass then mixes four
// equal values and gives them back, provided its weights sum to 1.
void Horizontal(const double (&f)[4], double (&g)[4][4])
{
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 4; ++i) g[r][i] = f[i];
    }
}

// f holds the taps at positions -1, 0, 1 and 2, and t is the position between them: 0 lies on the
// second value and 1 on the third. Integer types expect the result after rounding and clamping,
// float the plain value.
struct CubicCase {
    const char* name;
    int type;           // 0 8-bit, 1 16-bit, 2 float
    double f[4];
    float t;
    double expected;
};
// At t = 0.5 the tap weights are -1/16, 9/16, 9/16 and -1/16. So {0, 255, 255, 0} gives 510 * 9/16
// = 286.875 and {255, 0, 0, 255} gives -510/16 = -31.875. The 255.625 case matters because it
// rounds to 256, which would wrap to 0 in a byte if it were not clamped.
const CubicCase kCubicCases[] = {
    {"286.875 clamped", 0, {0, 255, 255, 0}, 0.5f, 255},
    {"-31.875 clamped", 0, {255, 0, 0, 255}, 0.5f, 0},
    {"127.5 rounds up", 0, {0, 0, 255, 255}, 0.5f, 128},
    {"270.9375", 0, {0, 255, 255, 255}, 0.5f, 255},
    {"-15.9375", 0, {255, 0, 0, 0}, 0.5f, 0},
    {"2.5 gives 3", 0, {2, 2, 3, 3}, 0.5f, 3},
    {"2.489 gives 2", 0, {2, 2, 3, 3}, 0.49f, 2},
    {"-0.375 gives 0", 0, {0, 0, 0, 6}, 0.5f, 0},
    {"255.625 gives 255", 0, {255, 255, 255, 245}, 0.5f, 255},
    {"16-bit clamps at 65535", 1, {0, 65535, 65535, 0}, 0.5f, 65535},
    {"16-bit clamps at 0", 1, {65535, 0, 0, 65535}, 0.5f, 0},
    {"16-bit 2.5 gives 3", 1, {2, 2, 3, 3}, 0.5f, 3},
    {"16-bit 65535.625 gives 65535", 1, {65535, 65535, 65535, 65525}, 0.5f, 65535},
    {"float 1.125 unclamped", 2, {0, 1, 1, 0}, 0.5f, 1.125},
    {"float 270.9375", 2, {0, 255, 255, 255}, 0.5f, 270.9375},
    {"float 286.875", 2, {0, 255, 255, 0}, 0.5f, 286.875},
    {"float -31.875", 2, {255, 0, 0, 255}, 0.5f, -31.875},
};

// Turns the run-time type of a table case into the template argument. Results come back as double,
// which represents every 8-bit, 16-bit and float value exactly.
std::vector<double> CubicTapsOfType(int type, int v, const CubicLayout& l, const double (&g)[4][4], float tc, float tr,
                                    int width)
{
    if (type == 0) return CubicTaps<uint8_t>(v, l, g, tc, tr, width);
    if (type == 1) return CubicTaps<uint16_t>(v, l, g, tc, tr, width);
    return CubicTaps<float>(v, l, g, tc, tr, width);
}

}  // namespace

TEST(Resize4Cubic, FormulaAndRoundingCasesInEveryPassVariantLayoutAndTail)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const CubicLayout& l : kCubicLayouts) {
            // Covers widths below, at and just past blocks of 4 and 8 pixels, so both the block
            // loops and the leftover columns are exercised.
            for (int width : {1, 2, 3, 4, 5, 7, 8, 13}) {
                for (const CubicCase& c : kCubicCases) {
                    double g[4][4];
                    // Through the column pass (t the row fraction) and through the row pass.
                    Vertical(c.f, g);
                    for (double got : CubicTapsOfType(c.type, v, l, g, 0.0f, c.t, width)) {
                        // A tolerance of 0.0 demands the exact integer for the 8-bit and 16-bit
                        // cases; only float results may deviate.
                        ASSERT_NEAR(got, c.expected, c.type == 2 ? 1e-4 : 0.0)
                            << c.name << " column pass, variant " << v << " width " << width << " channels "
                            << l.channels << "/" << l.processed;
                    }
                    Horizontal(c.f, g);
                    for (double got : CubicTapsOfType(c.type, v, l, g, c.t, 0.0f, width)) {
                        ASSERT_NEAR(got, c.expected, c.type == 2 ? 1e-4 : 0.0)
                            << c.name << " row pass, variant " << v << " width " << width << " channels "
                            << l.channels << "/" << l.processed;
                    }
                }
                // 1.125 is exact in every precision.
                double g[4][4];
                // 9/16 + 9/16 = 1.125 needs few binary digits, so neither single nor double
                // precision rounds it and the comparison can be exact.
                const double ones[4] = {0, 1, 1, 0};
                Vertical(ones, g);
                for (double got : CubicTapsOfType(2, v, l, g, 0.0f, 0.5f, width)) ASSERT_EQ(got, 1.125);
            }
        }
    }
}

TEST(Resize4Cubic, FractionsOnATapReproduceItExactly)
{
    const double taps[][4] = {{11, 222, 33, 144}, {255, 0, 255, 0}, {65535, 1, 40000, 7}};
    // Entry k is the position of tap k. There that tap has weight 1 and the other three weigh 0,
    // so the result must be f[k] itself.
    const float fractions[] = {-1.0f, 0.0f, 1.0f, 2.0f};
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const CubicLayout& l : kCubicLayouts) {
            for (int width : {1, 3, 4, 9}) {
                for (int type : {0, 1}) {
                    for (const auto& f : taps) {
                        // The third tap set does not fit in 8 bits. Only its first value is
                        // tested, so a new set meant for 16-bit samples alone must start with a
                        // value above 255.
                        if (type == 0 && f[0] > 255) continue;
                        for (int k = 0; k < 4; ++k) {
                            double g[4][4];
                            Vertical(f, g);
                            for (double got : CubicTapsOfType(type, v, l, g, 0.0f, fractions[k], width)) {
                                ASSERT_EQ(got, f[k]) << "row fraction " << fractions[k] << " variant " << v;
                            }
                            Horizontal(f, g);
                            for (double got : CubicTapsOfType(type, v, l, g, fractions[k], 0.0f, width)) {
                                ASSERT_EQ(got, f[k]) << "column fraction " << fractions[k] << " variant " << v;
                            }
                        }
                    }
                }
            }
        }
    }
}

namespace {

// Row passes of one direct call of the one-channel 8-bit cubic kernel over a
// 6 x 12 picture, as source row numbers.
std::vector<int> CubicPassRows(int v, const std::vector<int32_t>& rowsZ)
{
    std::vector<uint8_t> src(6 * 12);
    // The cast wraps the values modulo 256. The contents do not matter, as only the order of the
    // row passes is examined.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
    std::vector<int32_t> rowIndex;
    // Each z needs rows z - 1 to z + 2 of the 12-row picture, so callers may pass 1 to 9.
    for (int z : rowsZ) rowIndex.push_back(6 * z);
    const int height = static_cast<int>(rowsZ.size());
    // Column bases 1 and 2 read pixels 0 to 4, inside the six pixels of a row.
    const std::vector<int32_t> columnIndex = {1, 2};
    alignas(32) float columns[2] = {0.25f, 0.5f};
    std::vector<float> rows(height, 0.5f);
    alignas(32) float buffers[4][8] = {};
    std::vector<uint8_t> dst(2 * height);
    Resize4Job job{};
    job.source = src.data();
    job.destination = dst.data();
    job.sourceStep = 6;
    job.destinationStep = 2;
    job.width = 2;
    job.height = height;
    job.rowIndex = rowIndex.data();
    job.columnIndex = columnIndex.data();
    job.rowTable = rows.data();
    job.columnTable = columns;
    for (int b = 0; b < 4; ++b) job.buffers[b] = buffers[b];
    Recorder rec;
    EXPECT_EQ(kTables[v][kGroupCubicC1](job), kImgOk);
    std::vector<int> passes;
    // Converts each reported source address back to a row number; the picture has 6 bytes per row
    // and no padding.
    for (const void* p : rec.rowPasses) passes.push_back(static_cast<int>((static_cast<const uint8_t*>(p) - src.data()) / 6));
    return passes;
}

}  // namespace

// The lists give row numbers in filtering order. The first destination row at Z takes Z - 1, Z, Z
// + 1, then Z + 2; a later move by n rows takes the newest n, from Z + 2 downwards, four at most.
// For {1, 1, 6, 6, 7} that is 0 1 2 3, nothing, 8 7 6 5, nothing, 9.
TEST(Resize4Cubic, TheWindowRefillsNewestFirstAndKeepsTheRowsStillNeeded)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        // One destination row: three prefill passes and one refill.
        EXPECT_EQ(CubicPassRows(v, {3}), (std::vector<int>{2, 3, 4, 5})) << "variant " << v;
        // An advance by exactly three rows filters the new Z + 2, Z + 1 and Z; the old Z + 2 stays as Z - 1.
        EXPECT_EQ(CubicPassRows(v, {1, 4}), (std::vector<int>{0, 1, 2, 3, 6, 5, 4})) << "variant " << v;
        // By four rows or more: all four, newest first. Unchanged rows: nothing.
        EXPECT_EQ(CubicPassRows(v, {1, 1, 6, 6, 7}), (std::vector<int>{0, 1, 2, 3, 8, 7, 6, 5, 9})) << "variant " << v;
        // By two rows.
        EXPECT_EQ(CubicPassRows(v, {1, 3}), (std::vector<int>{0, 1, 2, 3, 5, 4})) << "variant " << v;
    }
}

TEST(Resize4Cubic, EnlargingFiltersEachRowOnceAndReducingByFiveRefillsAllFour)
{
    const auto src = RandomPicture<uint8_t>(16, 60, 4, 5);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        {
            Recorder rec;
            std::vector<uint8_t> dst(4 * 16 * 20);
            ASSERT_EQ(kEntries[v](src.samples.data(), 16, 60, 64, 0, 20, 16, 10, dst.data(), 64, 16, 20, 1.0, 2.0,
                                  kInterpCubic),
                      kImgOk);
            const std::set<int32_t> bases(rec.rowIndex.begin(), rec.rowIndex.end());
            // Three passes fill the window in advance, then each distinct base row adds one. This
            // works because at a factor of 2 the base advances by at most one row at a time.
            EXPECT_EQ(rec.rowPasses.size(), 3 + bases.size()) << "variant " << v;
            const std::set<const void*> distinct(rec.rowPasses.begin(), rec.rowPasses.end());
            EXPECT_EQ(distinct.size(), rec.rowPasses.size()) << "a row was filtered twice";
        }
        {
            Recorder rec;
            std::vector<uint8_t> dst(4 * 16 * 10);
            ASSERT_EQ(kEntries[v](src.samples.data(), 16, 60, 64, 0, 5, 16, 50, dst.data(), 64, 16, 10, 1.0, 0.2,
                                  kInterpCubic),
                      kImgOk);
            // 3 + 1 passes for the first destination row and four for each of the other nine make
            // 40. This has to be an ASSERT, since the loop below indexes the list up to entry 39.
            ASSERT_EQ(rec.rowPasses.size(), 3u + 1u + 4u * 9) << "variant " << v;
            // Recorded row offsets count from the first row of the region, which is source row 5.
            const auto* base = src.samples.data() + 5 * 64;
            for (int y = 1; y < 10; ++y) {
                const uint8_t* z = base + rec.rowIndex[y];
                for (int k = 0; k < 4; ++k) {
                    // Passes 0 to 3 of destination row y must be rows Z + 2, Z + 1, Z and Z - 1.
                    // For y = 1 they are entries 4 to 7 of the list.
                    EXPECT_EQ(rec.rowPasses[4 + 4 * (y - 1) + k], z + (2 - k) * 64) << "row " << y << " pass " << k;
                }
            }
        }
    }
}

template <typename T>
void CheckHeightOnlyKeepsTheEdgeRows()
{
    for (const Layout& l : kLayouts) {
        const auto src = RandomPicture<T>(11, 9, l.channels, 3u + l.channels);
        // 9 rows to 27: the last destination row lies on the last source row.
        const Request r{0, 0, 11, 9, 11, 40, 1.0, 3.0, kInterpCubic, l.processed};
        const int dstStep = 11 * l.channels;
        for (int v = 0; v < kVariantCount; ++v) {
            if (!Runs(v)) continue;
            std::vector<T> dst(static_cast<size_t>(dstStep) * 40, T(0));
            ASSERT_EQ(RunPacked(v, src, r, dst, dstStep), kImgOk);
            const int values = 11 * l.channels;
            for (int i = 0; i < values; ++i) {
                // The fourth sample is not resized in this layout and still holds the initial 0,
                // so it cannot equal the source.
                if (l.processed == 3 && l.channels == 4 && i % 4 == 3) continue;
                ASSERT_EQ(dst[i], src.samples[i]) << "first row, variant " << v;
                // Destination row 26 is the last of 9 * 3 = 27 and must equal source row 8. Rows
                // 27 to 39 lie below the result and are not examined.
                ASSERT_EQ(dst[static_cast<size_t>(dstStep) * 26 + i], src.samples[static_cast<size_t>(src.step) * 8 + i])
                    << "last row, variant " << v << " " << l.name << " sample " << i;
            }
        }
    }
}

TEST(Resize4Cubic, ResizingOnlyInHeightKeepsTheFirstAndLastRowsExactly)
{
    // Float is left out of this exact check; only the integer types are compared for equality with
    // the source rows.
    CheckHeightOnlyKeepsTheEdgeRows<uint8_t>();
    CheckHeightOnlyKeepsTheEdgeRows<uint16_t>();
}

TEST(Resize4Cubic, UnalignedFloatDestinationRowsGiveTheAlignedValues)
{
    for (const Layout& l : kLayouts) {
        const auto src = RandomPicture<float>(19, 13, l.channels, 9);
        const Request r{0, 0, 19, 13, 40, 30, 1.7, 2.1, kInterpCubic, l.processed};
        const int dstStep = 40 * l.channels + 4;
        for (int v = 0; v < kVariantCount; ++v) {
            if (!Runs(v)) continue;
            // A constant fill makes untouched samples equal at any offset, so the shifted buffer
            // needs no copy of a canvas.
            std::vector<float> aligned(static_cast<size_t>(dstStep) * 30 + 8, 5.0f);
            ASSERT_EQ(RunPacked(v, src, r, aligned, dstStep), kImgOk);
            // Offsets count floats, so the rows start 4, 8 and 12 bytes further on, which covers
            // every position of a float within 16 bytes.
            for (int offset = 1; offset < 4; ++offset) {
                std::vector<float> shifted(aligned.size() + 4, 5.0f);
                ASSERT_EQ(RunPacked(v, src, r, shifted, dstStep, offset), kImgOk);
                // The length leaves out the eight spare floats and covers all 30 rows with their
                // gaps. Comparing bytes makes even a difference in the last bit fail.
                ASSERT_EQ(std::memcmp(shifted.data() + offset, aligned.data(), (aligned.size() - 8) * sizeof(float)), 0)
                    << l.name << " offset " << offset << " variant " << v;
            }
        }
    }
}
