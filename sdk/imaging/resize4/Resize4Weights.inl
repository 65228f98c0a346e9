// Six-tap Lanczos weights of one fraction per destination row or column, in
// the three precisions of the code variants. Included by the variant units.

#include "sdk/imaging/resize4/Resize4.h"

namespace {

// Double precision: each weight rounded to single when stored, the sum of the
// unrounded weights, the stored weights divided by it.
[[maybe_unused]] void LanczosWeightsDouble(const float* fractions, int count, float* weights, const float* table)
{
    for (int n = 0; n < count; ++n) {
        const double f = fractions[n];
        double sum = 0.0;
        float stored[6];
        for (int j = 0; j < 6; ++j) {
            const double d = (j - 2) - f;
            double w = 0.0;
            if (d > -3.0 && d < 3.0) {
                const double t = (d < 0 ? -d : d) * 100.0;
                const int i = static_cast<int>(t);
                w = static_cast<double>(table[i]) +
                    (t - i) * (static_cast<double>(table[i + 1]) - static_cast<double>(table[i]));
            }
            stored[j] = static_cast<float>(w);
            sum += w;
        }
        for (int j = 0; j < 6; ++j) weights[6 * n + j] = static_cast<float>(stored[j] / sum);
    }
}

// Single precision in tap order, with the range test.
[[maybe_unused]] void LanczosWeightsSingle(const float* fractions, int count, float* weights, const float* table)
{
    for (int n = 0; n < count; ++n) {
        float d = -2.0f - fractions[n];
        float w[6];
        float sum = 0.0f;
        for (int j = 0; j < 6; ++j, d += 1.0f) {
            w[j] = 0.0f;
            if (d > -3.0f && d < 3.0f) {
                const float t = (d < 0 ? -d : d) * 100.0f;
                const int i = static_cast<int>(t);
                w[j] = table[i] + (t - static_cast<float>(i)) * (table[i + 1] - table[i]);
            }
            sum += w[j];
        }
        for (int j = 0; j < 6; ++j) weights[6 * n + j] = w[j] / sum;
    }
}

// Single precision as the packed form computes it: distances clamped to 3.0
// (the table's zero entries then give 0) and the sum in the order 0, 1, 3, 2, 4, 5.
[[maybe_unused]] void LanczosWeightsPacked(const float* fractions, int count, float* weights, const float* table)
{
    for (int n = 0; n < count; ++n) {
        const float x = -fractions[n] - 2.0f;
        float w[6];
        for (int j = 0; j < 6; ++j) {
            float d = x + static_cast<float>(j);
            d = d < 0 ? -d : d;
            const float u = (d < 3.0f ? d : 3.0f) * 100.0f;
            const int i = static_cast<int>(u);
            w[j] = table[i] + (u - static_cast<float>(i)) * (table[i + 1] - table[i]);
        }
        const float sum = 0.0f + w[0] + w[1] + w[3] + w[2] + w[4] + w[5];
        for (int j = 0; j < 6; ++j) weights[6 * n + j] = w[j] / sum;
    }
}

}  // namespace
