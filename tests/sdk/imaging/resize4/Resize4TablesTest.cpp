// The worker's index and weight tables, seen through the probe, and the
// six-tap weight generators.

#include "tests/sdk/imaging/resize4/Resize4Support.h"

namespace {

using namespace r4test;

// Runs the worker of variant v on a zeroed 8-bit picture and returns the recorded tables.
void Record(Recorder& /*recording*/, int v, int srcW, int srcH, int roiX, int roiY, int roiW, int roiH, int dstW, int dstH,
            double fx, double fy, int interpolation, int sampleType = kSample8u, int channels = 4, int processed = 3)
{
    const int element = sampleType == kSample8u ? 1 : (sampleType == kSample16u ? 2 : 4);
    std::vector<uint8_t> src(static_cast<size_t>(srcW) * srcH * channels * element);
    std::vector<uint8_t> dst(static_cast<size_t>(dstW) * dstH * channels * element);
    kWorkers[v](src.data(), srcW, srcH, srcW * channels * element, roiX, roiY, roiW, roiH, dst.data(),
                dstW * channels * element, dstW, dstH, fx, fy, 0.0, 0.0, channels, processed, sampleType, 0,
                interpolation, 1);
}

TEST(Resize4Tables, HalfOf720ColumnsEndsExactlyOnTheLastSourceColumn)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        Recorder rec;
        Record(rec, v, 720, 4, 0, 0, 720, 4, 720, 4, 0.5, 1.0, kInterpLinear);
        ASSERT_EQ(rec.last.width, 360);
        // The summed position of column 359 lies just below 719; the nudge makes it the
        // last column, taken as the pair (0, 16384) at the column before it.
        EXPECT_EQ(rec.columnIndex[359], 718 * 4);
        EXPECT_EQ(rec.columnFixed[2 * 359], 0);
        EXPECT_EQ(rec.columnFixed[2 * 359 + 1], 16384);
        EXPECT_EQ(rec.columnIndex[0], 0);
        EXPECT_EQ(rec.columnFixed[0], 16384);
        EXPECT_EQ(rec.columnFixed[1], 0);
        // Column 1 sits at 719 / 359 = 2.00278...: index 2, weight trunc(0.00278 x 16384) = 45.
        EXPECT_EQ(rec.columnIndex[1], 8);
        EXPECT_EQ(rec.columnFixed[3], 45);
        // The float tables of the same call.
        Recorder fl;
        Record(fl, v, 720, 4, 0, 0, 720, 4, 720, 4, 0.5, 1.0, kInterpLinear, kSampleFloat);
        EXPECT_EQ(fl.columnIndex[359], 718 * 4);
        EXPECT_EQ(fl.columnFloat[359], 1.0f);
        // And nearest neighbour: step 2, start 1, columns 1, 3, ..., 719.
        Recorder nn;
        Record(nn, v, 720, 4, 0, 0, 720, 4, 720, 4, 0.5, 1.0, kInterpNearest);
        for (int i = 0; i < 360; ++i) ASSERT_EQ(nn.columnIndex[i], (2 * i + 1) * 4) << i;
    }
}

TEST(Resize4Tables, IndicesAndWeightsOfTheExamples)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        // Nearest at factor 2: columns 0, 0, 1, 1, 2, 2, ...; row offsets in samples of the step.
        Recorder nn;
        Record(nn, v, 8, 8, 0, 0, 8, 8, 16, 16, 2.0, 2.0, kInterpNearest);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(nn.columnIndex[i], (i / 2) * 4);
            ASSERT_EQ(nn.rowIndex[i], (i / 2) * 32);
        }
        // Linear, region of width 4 at the right edge, factor 2: 8 columns, step 3/7,
        // the last on the last source column as index 2 with (0, 16384).
        Recorder li;
        Record(li, v, 10, 10, 6, 0, 4, 10, 16, 10, 2.0, 1.0, kInterpLinear);
        ASSERT_EQ(li.last.width, 8);
        EXPECT_EQ(li.columnIndex[7], 2 * 4);
        EXPECT_EQ(li.columnFixed[14], 0);
        EXPECT_EQ(li.columnFixed[15], 16384);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(li.columnFixed[2 * i] + li.columnFixed[2 * i + 1], 16384);
        }
        // A region that ends before the last column reads the pixel right of it, no edge rule.
        Recorder in;
        Record(in, v, 10, 10, 2, 0, 4, 10, 16, 10, 2.0, 1.0, kInterpLinear);
        EXPECT_EQ(in.columnIndex[7], 3 * 4);
        EXPECT_EQ(in.columnFixed[15], 0);
        // 16-bit rows: offsets in 16-bit samples of the step.
        Recorder w16;
        Record(w16, v, 10, 10, 0, 6, 10, 4, 10, 8, 1.0, 2.0, kInterpLinear, kSample16u);
        EXPECT_EQ(w16.rowIndex[0], 0);
        EXPECT_EQ(w16.rowFixed[0], 0);
        // Position 3 is the picture's last row: row 2 of the region with the whole weight on row 3.
        EXPECT_EQ(w16.rowIndex[7], 2 * 40);
        EXPECT_EQ(w16.rowFixed[7], 16384);
    }
}

TEST(Resize4Tables, CubicFractionsRunFromMinusOneToTwoAtThePicturesEdges)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        Recorder rec;
        // 10 rows to 37: step 9 / 36 = 0.25.
        Record(rec, v, 10, 10, 0, 0, 10, 10, 10, 37, 1.0, 3.7, kInterpCubic);
        ASSERT_EQ(rec.last.height, 37);
        ASSERT_EQ(rec.last.interpolation, kInterpCubic);
        const float expected[] = {-1.0f, -0.75f, -0.5f, -0.25f, 0.0f};
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(rec.rowFloat[j], expected[j]) << j;
            EXPECT_EQ(rec.rowIndex[j], 1 * 40) << j;
        }
        // Positions 8.0 to 8.75 are on the last row but one: index 7, fractions 1.0 to 1.75.
        for (int j = 32; j < 36; ++j) {
            EXPECT_EQ(rec.rowIndex[j], 7 * 40) << j;
            EXPECT_FLOAT_EQ(rec.rowFloat[j], 1.0f + 0.25f * (j - 32)) << j;
        }
        // Position 9.0, the last row: fraction 2.0 at index 7.
        EXPECT_EQ(rec.rowIndex[36], 7 * 40);
        EXPECT_EQ(rec.rowFloat[36], 2.0f);
        // The taps k - 1 to k + 2 never leave the picture.
        for (float f : rec.rowFloat) {
            EXPECT_GE(f, -1.0f);
            EXPECT_LE(f, 2.0f);
        }
        for (int32_t k : rec.rowIndex) {
            EXPECT_GE(k / 40 - 1, 0);
            EXPECT_LE(k / 40 + 2, 9);
        }
    }
}

TEST(Resize4Tables, NearestIndexOfARoundedUpSizeStaysOnTheRegionsLastPixel)
{
    // Region width 1 at factor 0.5 gives one column whose centre position 1.0 lies
    // past the region; with the region at the picture's edge it would lie past the
    // picture. The index is the region's last pixel.
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (int roiX : {0, 7, 15}) {
            Recorder rec;
            Record(rec, v, 16, 16, roiX, 15, 1, 1, 16, 16, 0.5, 0.5, kInterpNearest);
            ASSERT_EQ(rec.last.width, 1);
            ASSERT_EQ(rec.last.height, 1);
            EXPECT_EQ(rec.columnIndex[0], 0);
            EXPECT_EQ(rec.rowIndex[0], 0);
        }
        // Factor 0.6 on a region of 3: size 1 (1.8), centre at 0.833, index 0.
        Recorder three;
        Record(three, v, 16, 16, 13, 0, 3, 16, 16, 16, 0.6, 1.0, kInterpNearest);
        EXPECT_EQ(three.last.width, 1);
        EXPECT_EQ(three.columnIndex[0], 0);
    }
}

TEST(Resize4Tables, StepModeTakesTheFactorsAsSourceSteps)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        std::vector<uint8_t> src(4 * 10 * 10), dst(4 * 40 * 40);
        auto run = [&](Recorder& /*recording*/, int interpolation, double step, int roiW) {
            return kWorkers[v](src.data(), 10, 10, 40, 0, 0, roiW, 10, dst.data(), 160, 40, 40, step, 1.0, 0.0, 0.0, 4,
                               3, kSample8u, 0, interpolation, 0);
        };
        Recorder nn;
        ASSERT_EQ(run(nn, kInterpNearest, 2.0, 10), kImgOk);
        ASSERT_EQ(nn.last.width, 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(nn.columnIndex[i], (2 * i + 1) * 4);
        Recorder li;
        ASSERT_EQ(run(li, kInterpLinear, 2.0, 10), kImgOk);
        ASSERT_EQ(li.last.width, 5);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(li.columnIndex[i], 2 * i * 4);
        EXPECT_EQ(li.columnIndex[4], 8 * 4);
        // A step of three times the region keeps one pixel, inside the region.
        Recorder far;
        ASSERT_EQ(run(far, kInterpNearest, 30.0, 10), kImgOk);
        ASSERT_EQ(far.last.width, 1);
        EXPECT_EQ(far.columnIndex[0], 9 * 4);
    }
}

TEST(Resize4Tables, SixTapTablesComeFromTheVariantsGenerator)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        Recorder rec;
        Record(rec, v, 20, 20, 0, 0, 20, 20, 50, 50, 2.5, 2.5, kInterpWide);
        ASSERT_EQ(rec.last.interpolation, kInterpWide);
        ASSERT_EQ(rec.columnWeights6.size(), 6u * 50);
        for (int i = 0; i < 50; ++i) {
            float sum = 0;
            for (int t = 0; t < 6; ++t) sum += rec.columnWeights6[6 * i + t];
            EXPECT_NEAR(sum, 1.0f, 1e-6f);
            EXPECT_GE(rec.columnFloat[i], 0.0f);
            EXPECT_LT(rec.columnFloat[i], 1.0f);
        }
        // Position 0: fraction 0, weights (0, 0, 1, 0, 0, 0).
        EXPECT_EQ(rec.columnWeights6[2], 1.0f);
        EXPECT_EQ(rec.rowWeights6[2], 1.0f);
    }
}

// ---- the weight generators ----

using Generator = void (*)(const float*, int, float*);
void Generic(const float* f, int n, float* w) { ComputeLanczosWeights(f, n, w); }
void Sse(const float* f, int n, float* w) { ComputeLanczosWeightsSse(f, n, w); }
void Sse2(const float* f, int n, float* w) { ComputeLanczosWeightsSse2(f, n, w, LanczosSampleTable); }
void Sse3(const float* f, int n, float* w) { ResizeLanczosWeightsSse3(f, n, w, LanczosSampleTable); }
void Ssse3(const float* f, int n, float* w) { ResizeLanczosWeightsSsse3(f, n, w, LanczosSampleTable); }
const Generator kGenerators[kVariantCount] = {&Generic, &Sse, &Sse2, &Sse3, &Ssse3};

// Scalar models of the three precisions.
void ModelDouble(float f, float* out)
{
    const float* T = LanczosSampleTable;
    double w[6], sum = 0;
    for (int j = 0; j < 6; ++j) {
        const double d = j - 2.0 - f;
        w[j] = 0;
        if (std::fabs(d) < 3.0) {
            const double t = std::fabs(d) * 100.0;
            const int i = static_cast<int>(t);
            w[j] = double(T[i]) + (t - i) * (double(T[i + 1]) - double(T[i]));
        }
        sum += w[j];
    }
    for (int j = 0; j < 6; ++j) out[j] = static_cast<float>(double(static_cast<float>(w[j])) / sum);
}
void ModelSingle(float f, float* out, bool packed)
{
    const float* T = LanczosSampleTable;
    float w[6];
    for (int j = 0; j < 6; ++j) {
        const float d = std::fabs((-f - 2.0f) + static_cast<float>(j));
        w[j] = 0;
        if (packed || d < 3.0f) {
            const float u = std::fmin(d, 3.0f) * 100.0f;
            const int i = static_cast<int>(u);
            w[j] = T[i] + (u - static_cast<float>(i)) * (T[i + 1] - T[i]);
        }
    }
    const float sum = packed ? 0.0f + w[0] + w[1] + w[3] + w[2] + w[4] + w[5]
                             : 0.0f + w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
    for (int j = 0; j < 6; ++j) out[j] = w[j] / sum;
}

TEST(Resize4Lanczos, SampleTable)
{
    EXPECT_EQ(LanczosSampleTable[0], 1.0f);
    for (int i : {100, 200, 300, 301, 302, 303, 304}) EXPECT_EQ(LanczosSampleTable[i], 0.0f) << i;
    for (int i = 1; i < 300; ++i) {
        const double x = i / 100.0;
        const double pi = 3.14159265358979323846;
        const double l = 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x);
        ASSERT_NEAR(LanczosSampleTable[i], l, 1e-7) << i;
    }
}

TEST(Resize4Lanczos, WeightsOfTheExamplesInEveryVariant)
{
    const float fractions[] = {0.0f, 0.5f, 0.25f};
    const float expected[3][6] = {{0, 0, 1, 0, 0, 0},
                                  {0.024457f, -0.135870f, 0.611413f, 0.611413f, -0.135870f, 0.024457f},
                                  {0.030112f, -0.133275f, 0.892771f, 0.271011f, -0.067997f, 0.007378f}};
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        float w[18];
        kGenerators[v](fractions, 3, w);
        for (int n = 0; n < 3; ++n) {
            for (int j = 0; j < 6; ++j) {
                EXPECT_NEAR(w[6 * n + j], expected[n][j], 2e-6) << "fraction " << fractions[n] << " tap " << j;
            }
        }
        for (int j = 0; j < 6; ++j) EXPECT_EQ(w[j], expected[0][j]) << "fraction 0 is exact, tap " << j;
        // Fraction 0.5 is symmetric: T[250], T[150], T[50], T[50], T[150], T[250] over their sum.
        for (int j = 0; j < 3; ++j) EXPECT_EQ(w[6 + j], w[6 + 5 - j]);
    }
}

TEST(Resize4Lanczos, EachVariantFollowsItsPrecisionAndTheyAgreeClosely)
{
    std::vector<float> fractions;
    for (int i = 0; i < 1000; ++i) fractions.push_back(static_cast<float>(i) / 1000.0f);
    fractions.push_back(0.99999994f);
    fractions.push_back(1e-8f);
    const int n = static_cast<int>(fractions.size());
    std::vector<float> ref(6 * n);
    kGenerators[0](fractions.data(), n, ref.data());
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        std::vector<float> w(6 * n);
        kGenerators[v](fractions.data(), n, w.data());
        for (int i = 0; i < n; ++i) {
            float model[6];
            if (v == 0) {
                ModelDouble(fractions[i], model);
            } else {
                ModelSingle(fractions[i], model, v >= 2);
            }
            float sum = 0;
            for (int j = 0; j < 6; ++j) {
                ASSERT_EQ(w[6 * i + j], model[j]) << "variant " << v << " fraction " << fractions[i] << " tap " << j;
                ASSERT_NEAR(w[6 * i + j], ref[6 * i + j], 1e-6f);
                sum += w[6 * i + j];
            }
            ASSERT_NEAR(sum, 1.0f, 1e-6f);
        }
    }
}

}  // namespace
