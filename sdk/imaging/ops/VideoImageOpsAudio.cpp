// Operations on one audio frame of the card: 1920 pairs of signed 16-bit
// samples, left first. Level measurement works in single precision (every
// sum rounded after each addition), the phase test in double precision.

#include <cmath>
#include <cstdint>

#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

// A frame buffer holds 2 * kPairs interleaved samples. The loops below rely on that length, since
// no count is passed in.
constexpr int kPairs = CVideoImageOps::kAudioSamplesPerFrame;

// Mean of one channel (0 left, 1 right), in single precision.
float ChannelMean(const int16_t* frame, int channel) {
    // The running sum can pass 2^24 (1920 * 32767 is about 62.9 million), where a float no longer
    // holds every integer, so a wider accumulator would change the low digits of the result.
    float sum = 0.0f;
    for (int i = 0; i < kPairs; ++i) sum += static_cast<float>(frame[2 * i + channel]);
    return sum / static_cast<float>(kPairs);
}

// Takes the mean out in a first pass, so a constant offset adds nothing: a channel of samples all
// equal to 1000 measures 0.
float ChannelRms(const int16_t* frame, int channel) {
    const float mean = ChannelMean(frame, channel);
    float squares = 0.0f;
    for (int i = 0; i < kPairs; ++i) {
        const float d = static_cast<float>(frame[2 * i + channel]) - mean;
        squares += d * d;
    }
    return std::sqrt(squares / static_cast<float>(kPairs));
}

// Clamps before the cast, because converting an out-of-range double to int16_t is undefined. The
// cast itself drops the fraction.
int16_t Saturate16(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

}  // namespace

// Either output pointer may be null to skip that channel, but pFrame must be valid.
int CVideoImageOps::MeasureAudioRms(const int16_t* pFrame, int /*unused*/, float* pLeft, float* pRight) {
    const float left = ChannelRms(pFrame, 0);
    const float right = ChannelRms(pFrame, 1);
    if (pLeft != nullptr) *pLeft = left;
    if (pRight != nullptr) *pRight = right;
    return 1;
}

float CVideoImageOps::LevelToDecibel(float reference, float level) {
    const float floorLevel = reference * 0.00001f;
    // The floor keeps log10 away from zero: silence against a positive reference yields about -100
    // dB.
    if (level < floorLevel) level = floorLevel;
    const float ratio = level / reference;
    return static_cast<float>(20.0 * std::log10(static_cast<double>(ratio)));
}

// Inverse of LevelToDecibel above its floor: 20 dB gives a gain of 10, -20 dB gives 0.1.
float CVideoImageOps::DecibelToGain(float decibels) {
    const float exponent = decibels / 20.0f;
    return std::pow(10.0f, exponent);
}

int CVideoImageOps::DetectAudioPhaseInversion(const int16_t* pFrame, int* pInverted) {
    const double meanLeft = ChannelMean(pFrame, 0);
    const double meanRight = ChannelMean(pFrame, 1);
    double sumSquares = 0.0;
    double differenceSquares = 0.0;
    for (int i = 0; i < kPairs; ++i) {
        const double l = pFrame[2 * i] - meanLeft;
        const double r = pFrame[2 * i + 1] - meanRight;
        sumSquares += (l + r) * (l + r);
        differenceSquares += (l - r) * (l - r);
    }
    // For R = -L the sum vanishes and the result is 1. The strict comparison reports 0 when both
    // sides are equal, as with silence.
    const int inverted = std::sqrt(sumSquares / kPairs) < std::sqrt(differenceSquares / kPairs) ? 1 : 0;
    if (pInverted != nullptr) *pInverted = inverted;
    return 1;
}

int CVideoImageOps::MixAudioChannels(int16_t* pFrame, int mode, int difference) {
    switch (mode) {
        case 1:
            for (int i = 0; i < kPairs; ++i) pFrame[2 * i + 1] = pFrame[2 * i];
            break;
        case 2:
            for (int i = 0; i < kPairs; ++i) pFrame[2 * i] = pFrame[2 * i + 1];
            break;
        case 3:
            for (int i = 0; i < kPairs; ++i) {
                // Both samples are read before either is overwritten, as the mix replaces them in
                // place.
                const double l = pFrame[2 * i];
                const double r = pFrame[2 * i + 1];
                // An odd total rounds upwards: 7 becomes 4 and -7 becomes -3.
                const double mixed = (difference ? l - r : l + r) / 2.0 + 0.5;
                // The difference of full-scale opposite samples (32768) is
                // stored as 32767.
                const int16_t value = Saturate16(std::trunc(mixed));
                pFrame[2 * i] = value;
                pFrame[2 * i + 1] = value;
            }
            break;
        default:
            break;
    }
    return 1;
}

int CVideoImageOps::ApplyAudioGain(int16_t* pFrame, float leftDecibels, float rightDecibels) {
    const float gains[2] = {DecibelToGain(leftDecibels), DecibelToGain(rightDecibels)};
    for (int i = 0; i < 2 * kPairs; ++i) {
        // Even indices are left samples, odd ones right.
        float p = static_cast<float>(pFrame[i]) * gains[i % 2];
        // Clamping precedes the cast, and a NaN passes both comparisons, hence the separate test
        // below.
        if (p > 32767.0f) p = 32767.0f;
        if (p < -32768.0f) p = -32768.0f;
        if (p != p) p = 0.0f;  // a gain that is not a number
        pFrame[i] = static_cast<int16_t>(p);
    }
    return 1;
}
