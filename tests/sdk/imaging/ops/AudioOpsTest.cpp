/*
 * Checks the audio measurements, the decibel conversions, the channel mixing and the gain on
 * synthetic stereo frames. Samples are 16-bit and interleaved, left first. Frame builds a buffer
 * from one generator per channel, while the mixing and gain tests fill theirs with one constant
 * pair. No call passes a sample count, so the buffers have the fixed size of kPairs pairs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

// 1920 pairs are 40 ms at 48 kHz.
constexpr int kPairs = 1920;

// The generators are plain function pointers, so only lambdas without captures can be passed.
std::vector<int16_t> Frame(int16_t (*left)(int), int16_t (*right)(int)) {
    std::vector<int16_t> f(2 * kPairs);
    for (int i = 0; i < kPairs; ++i) {
        f[2 * i] = left(i);
        f[2 * i + 1] = right(i);
    }
    return f;
}

// Because the frame holds whole periods, the sine averages to zero and the frame's mean is just
// the offset. The RMS left after removing it is amplitude / sqrt(2).
int16_t Sine(int i, double amplitude, double offset) {
    // 1 kHz at 48 kHz: 40 whole periods per frame.
    return static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * i / 48.0) + offset));
}

TEST(MeasureAudioRms, SineOfKnownRmsAndOffsetIsRemoved) {
    // If the offset of 5000 were left in, the right channel would measure about 5050 instead of
    // 707.
    auto f = Frame([](int i) { return Sine(i, 10000, 0); }, [](int i) { return Sine(i, 1000, 5000); });
    CVideoImageOps ops;
    float left = -1, right = -1;
    ASSERT_EQ(ops.MeasureAudioRms(f.data(), 0, &left, &right), 1);
    EXPECT_NEAR(left, 10000 / std::sqrt(2.0), 0.5);
    EXPECT_NEAR(right, 1000 / std::sqrt(2.0), 0.5);
    // The reference level is the first argument. A level of 7071 against 32768 is about -13.3 dB.
    EXPECT_NEAR(ops.LevelToDecibel(32768.0f, left), 20 * std::log10(10000 / std::sqrt(2.0) / 32768), 0.001);
}

TEST(MeasureAudioRms, ConstantAndAlternatingSamples) {
    // The left channel has mean 0 and magnitude 1000 throughout, so its RMS is 1000. The right is
    // nothing but offset and must measure 0.
    auto f = Frame([](int i) { return static_cast<int16_t>(i % 2 ? -1000 : 1000); },
                   [](int) { return static_cast<int16_t>(-1234); });
    CVideoImageOps ops;
    float left = -1, right = -1;
    ASSERT_EQ(ops.MeasureAudioRms(f.data(), 0, &left, &right), 1);
    // The sum of squares is rounded to single precision after every
    // addition, which costs a few hundredths at this size.
    EXPECT_NEAR(left, 1000.0f, 0.02f);
    EXPECT_FLOAT_EQ(right, 0.0f);
}

TEST(LevelToDecibel, ReferenceLevelsAndTheFloor) {
    CVideoImageOps ops;
    // Level 0 has no logarithm and 0.001 would be about -150 dB; both are held at the floor of
    // -100.
    struct Case {
        float reference, level, expected;
    } cases[] = {
        {32768, 32768, 0}, {32768, 3276.8f, -20}, {32768, 0, -100}, {32768, 0.001f, -100}, {1000, 10, -40},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ops.LevelToDecibel(c.reference, c.level), c.expected, 1e-4) << c.reference << " " << c.level;
}

TEST(DecibelToGain, Factors) {
    CVideoImageOps ops;
    // The factor is 10 to the power dB / 20, so 0 dB leaves samples unchanged and 20 dB multiplies
    // them by 10.
    EXPECT_FLOAT_EQ(ops.DecibelToGain(0), 1.0f);
    EXPECT_NEAR(ops.DecibelToGain(-6), 0.501187, 1e-6);
    EXPECT_NEAR(ops.DecibelToGain(-50), 0.0031623, 1e-7);
    EXPECT_NEAR(ops.DecibelToGain(20), 10.0, 1e-5);
}

TEST(DetectAudioPhaseInversion, OppositeChannelsOnly) {
    CVideoImageOps ops;
    struct Case {
        const char* name;
        std::vector<int16_t> frame;
        int expected;
    } cases[] = {
        {"identical", Frame([](int i) { return Sine(i, 8000, 0); }, [](int i) { return Sine(i, 8000, 0); }), 0},
        {"inverted", Frame([](int i) { return Sine(i, 8000, 0); }, [](int i) { return Sine(i, -8000, 0); }), 1},
        {"inverted with offsets",
         Frame([](int i) { return Sine(i, 8000, 3000); }, [](int i) { return Sine(i, -4000, -2000); }), 1},
        {"silence", Frame([](int) { return int16_t{0}; }, [](int) { return int16_t{0}; }), 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the flag is really written, also when the answer is 0.
        int flag = -1;
        ASSERT_EQ(ops.DetectAudioPhaseInversion(c.frame.data(), &flag), 1);
        EXPECT_EQ(flag, c.expected) << c.name;
    }
}

TEST(MixAudioChannels, ModesAndRounding) {
    // The mode 3 results fit (sum + 1) / 2 with division towards zero: -2 gives -1 / 2 = 0 and -4
    // gives -3 / 2 = -1. With the difference flag, 32767 + 32768 + 1 halves to 32768, which has to
    // be limited to 32767.
    struct Case {
        int mode, difference;
        int16_t left, right;
        int16_t outLeft, outRight;
    } cases[] = {
        {1, 0, 5, -7, 5, 5},
        {2, 0, 5, -7, -7, -7},
        {0, 0, 5, -7, 5, -7},
        {4, 0, 5, -7, 5, -7},
        {3, 0, 1, 0, 1, 1},
        {3, 0, -1, 0, 0, 0},
        {3, 0, -2, 0, 0, 0},
        {3, 0, -3, 0, -1, -1},
        {3, 0, -4, 0, -1, -1},
        {3, 0, 32767, 32767, 32767, 32767},
        {3, 0, -32768, -32768, -32767, -32767},
        {3, 1, 10, 4, 3, 3},
        {3, 1, 32767, -32768, 32767, 32767},
    };
    CVideoImageOps ops;
    for (const Case& c : cases) {
        std::vector<int16_t> f(2 * kPairs);
        for (int i = 0; i < kPairs; ++i) f[2 * i] = c.left, f[2 * i + 1] = c.right;
        ASSERT_EQ(ops.MixAudioChannels(f.data(), c.mode, c.difference), 1);
        // Looking at the first and the last pair shows that the whole frame was processed.
        for (int i : {0, kPairs - 1}) {
            EXPECT_EQ(f[2 * i], c.outLeft) << c.mode << " " << c.left << " " << c.right;
            EXPECT_EQ(f[2 * i + 1], c.outRight) << c.mode << " " << c.left << " " << c.right;
        }
    }
}

TEST(ApplyAudioGain, SaturatesAndTruncates) {
    // 6 dB is a factor of about 1.995, so 20000 would become 39905 and is clamped. At -6 dB,
    // 501.19 is cut towards zero for both signs, giving 501 and -501; rounding down would give
    // -502.
    struct Case {
        float leftDb, rightDb;
        int16_t left, right;
        int16_t outLeft, outRight;
    } cases[] = {
        {6, 6, 20000, -20000, 32767, -32768},
        {0, 0, 12345, -32768, 12345, -32768},
        {-6, 0, 1000, 1000, 501, 1000},
        {0, -6, -1000, -1000, -1000, -501},
        {-100, 20, 30000, 3000, 0, 30000},
    };
    CVideoImageOps ops;
    for (const Case& c : cases) {
        std::vector<int16_t> f(2 * kPairs);
        for (int i = 0; i < kPairs; ++i) f[2 * i] = c.left, f[2 * i + 1] = c.right;
        ASSERT_EQ(ops.ApplyAudioGain(f.data(), c.leftDb, c.rightDb), 1);
        EXPECT_EQ(f[0], c.outLeft) << c.leftDb;
        EXPECT_EQ(f[1], c.outRight) << c.rightDb;
        EXPECT_EQ(f[2 * kPairs - 2], c.outLeft);
        EXPECT_EQ(f[2 * kPairs - 1], c.outRight);
    }
}

}  // namespace
