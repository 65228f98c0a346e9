/*
 * Predicts, bit for bit, what each resize variant should write, so that a test can compare whole
 * buffers instead of allowing a tolerance. SuperModel clips the region, takes sizes and block
 * dimensions from PlanOf, and has LinesOf list the source rows and columns of each destination
 * line. Every destination row is then built in two passes: weighted rows are summed into one
 * accumulator per element, and runs of that accumulator are summed across and scaled. ExactSum is
 * an independent route to the same area average, using integer quarter-pixel weights and none of
 * the variants' rounding. RunSuper makes the real call with the same sample-based steps that the
 * model uses.
 */
#pragma once
// Shared pieces of the super-sampling tests: the five dispatchers, an exact
// area average with rational weights, and a scalar model of every variant's
// precision, forms and lane order.

#include "tests/sdk/imaging/resize4/Resize4Support.h"

#include "sdk/imaging/resize4-super/ResizeSuper.h"

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace supertest {

using namespace r4test;

using Dispatcher = int (*)(const void*, int, int, int, int, int, int, int, void*, int, int, int, double, double, int,
                           int, int, int);
// The position in this table is the variant number, and the model branches on it: 0 sums in
// double, 2 and up have a double tail, 4 folds its lanes differently. Reordering the entries would
// pair a dispatcher with another one's rounding.
inline const Dispatcher kSupers[kVariantCount] = {&ResizeSuper, &ResizeSuperSse, &ResizeSuperSse2, &ResizeSuperSse3,
                                                  &ResizeSuperSsse3};

template <typename T>
constexpr int TypeOf()
{
    // Any type other than the two integer ones is reported as float.
    return std::is_same_v<T, uint8_t> ? kSample8u : (std::is_same_v<T, uint16_t> ? kSample16u : kSampleFloat);
}

// A layout as the dispatcher sees it: samples per pixel and processed samples.
struct Layout {
    // With {4, 3} pixels lie 4 samples apart but only 3 are computed, so the fourth destination
    // sample must keep its old value. One processed sample means a stride of 1, whatever channels
    // says.
    int channels, processed;
    int Stride() const { return processed == 1 ? 1 : channels; }
    int Values() const { return processed == 1 ? 1 : processed; }
};
inline constexpr Layout kSuperLayouts[] = {{4, 3}, {3, 3}, {4, 4}, {1, 1}};

// The values a dispatcher derives (as the dispatcher computes them).
struct Plan {
    int width = 0, height = 0, columns = 0, code = 0;
    double bw = 1, bh = 1, scale = 1;
};

inline Plan PlanOf(int roiW, int roiH, int boundW, int boundH, double fx, double fy)
{
    Plan p;
    p.width = ModelAxisSize(boundW, roiW * fx);
    p.height = ModelAxisSize(boundH, roiH * fy);
    p.bw = 1.0 / fx;
    p.bh = 1.0 / fy;
    // The reciprocal of the full block area. It is not adjusted for blocks cut off by the region's
    // edge, which therefore come out darker.
    p.scale = fx * fy;
    // Upper limit on the source columns that are summed, capped at the region. A width of 2 with
    // blocks of 2.5 gives trunc(7.5) + 1 = 8 columns at most.
    p.columns = static_cast<int>(std::min<double>(roiW, std::trunc((p.width + 1) * p.bw) + 1));
    // Bit 2 marks a fractional block width, bit 1 a fractional height. The comparison is exact, so
    // a block of 3.00000002 takes the fractional path although it is nearly whole.
    p.code = (p.bw != std::trunc(p.bw) ? 2 : 0) + (p.bh != std::trunc(p.bh) ? 1 : 0);
    return p;
}

// ---- the exact area average ----

// Quarter-pixel overlap of source line i with destination line d when a
// destination line covers q quarters: [d q, (d + 1) q) against [4 i, 4 i + 4).
inline int64_t QuarterOverlap(int d, int q, int i)
{
    const int64_t lo = std::max<int64_t>(int64_t(d) * q, 4 * int64_t(i));
    const int64_t hi = std::min<int64_t>(int64_t(d + 1) * q, 4 * int64_t(i) + 4);
    return hi > lo ? hi - lo : 0;
}

// Exact mean of the footprint of destination (x, y) for block sizes qx / 4
// and qy / 4; the part past the region counts 0 with the area unchanged.
// Returns the numerator and the denominator 16 * (block area in quarters).
template <typename T>
void ExactSum(const Picture<T>& src, int roiX, int roiY, int roiW, int roiH, int qx, int qy, int x, int y, int pix,
              int c, long double& value, long double& absValue)
{
    value = 0;
    absValue = 0;
    // The start rounds down and the end rounds up, so partly covered columns are included. With qx
    // = 10 and x = 1 the columns are 2 to 4, weighted 2, 4 and 4, which add up to qx.
    const int i0 = x * qx / 4, i1 = std::min(roiW, ((x + 1) * qx + 3) / 4);
    const int j0 = y * qy / 4, j1 = std::min(roiH, ((y + 1) * qy + 3) / 4);
    for (int j = j0; j < j1; ++j) {
        const int64_t wy = QuarterOverlap(y, qy, j);
        for (int i = i0; i < i1; ++i) {
            const int64_t w = wy * QuarterOverlap(x, qx, i);
            if (w == 0) continue;
            const long double s = src.samples[static_cast<size_t>(roiY + j) * src.step +
                                              static_cast<size_t>(roiX + i) * pix + c];
            value += w * s;
            // Same weights on magnitudes: this stays large where samples of opposite sign cancel
            // in value.
            absValue += w * std::fabs(s);
        }
    }
    const long double area = static_cast<long double>(qx) * qy;
    value /= area;
    absValue /= area;
}

// ---- the scalar model of a variant ----

struct Line {
    int index;
    double weight;
    // Says which arithmetic path the line takes, not whether its weight is 1: a block that starts
    // exactly on a line boundary has a first line of weight 1 that is still marked false.
    bool whole;
};

// The lines every destination line takes, by the walk of the kernels.
inline std::vector<std::vector<Line>> LinesOf(double block, bool fractional, int count)
{
    std::vector<std::vector<Line>> all(count);
    const int whole = static_cast<int>(std::floor(block));
    int pos = 0;
    double carry = 0;
    for (int d = 0; d < count; ++d) {
        auto& lines = all[d];
        if (!fractional || d == 0) {
            for (int k = 0; k < whole; ++k) lines.push_back({pos++, 1.0, true});
            if (fractional) {
                carry = block - whole;
                // pos is not advanced here, because the next destination line takes the rest of
                // this same source line.
                if (carry != 0) lines.push_back({pos, carry, false});
            }
            continue;
        }
        const double first = 1 - carry;
        // The 1e-7 keeps a remainder just under a whole number from losing a line to rounding. The
        // fraction left over may then fall slightly below zero, and the test on next drops it.
        const int n = static_cast<int>(std::floor(block - first + 1e-7));
        const double next = (block - first) - n;
        if (first > 1e-7) lines.push_back({pos++, first, false});
        for (int k = 0; k < n; ++k) lines.push_back({pos++, 1.0, true});
        if (next > 1e-7) lines.push_back({pos, next, false});
        carry = next;
    }
    return all;
}

// The sum form of variants 1 to 4: n elements from index s onto S.
inline float LaneSum(int variant, float sum, const std::vector<float>& acc, int s, int n)
{
    // From 11 elements on, at least one block of 8 remains after the up to 3 alignment elements.
    if (n < 11) {
        for (int k = 0; k < n; ++k) sum += acc[s + k];
        return sum;
    }
    // Single elements up to an index divisible by 4. For s = 5 and n = 20 that is 5 to 7, then two
    // blocks cover 8 to 23, and element 24 is added last.
    const int p = (4 - s % 4) % 4;
    int k = 0;
    for (; k < p; ++k) sum += acc[s + k];
    // The running sum enters through lane 0. Float addition depends on order, so this placement
    // and the fold below both affect the last bits.
    float lane[8] = {sum, 0, 0, 0, 0, 0, 0, 0};
    const int blocks = (n - p) / 8;
    for (int b = 0; b < blocks; ++b, k += 8) {
        for (int j = 0; j < 8; ++j) lane[j] += acc[s + k + j];
    }
    float m[4];
    for (int j = 0; j < 4; ++j) m[j] = lane[j] + lane[j + 4];
    sum = variant == 4 ? (m[0] + m[1]) + (m[2] + m[3]) : (m[0] + m[2]) + (m[1] + m[3]);
    for (; k < n; ++k) sum += acc[s + k];
    return sum;
}

template <typename T>
T ModelSample(long double scaledPlusHalf)
{
    const long double top = sizeof(T) == 1 ? 255 : 65535;
    // Written as a negated comparison so that NaN gives 0 as well as negative values.
    if (!(scaledPlusHalf >= 0)) return T(0);
    if (scaledPlusHalf >= top) return static_cast<T>(top);
    // The caller has already added 0.5, so cutting off the fraction rounds halves up: 74.5 arrives
    // as 75.0 and gives 75.
    return static_cast<T>(static_cast<int64_t>(scaledPlusHalf));
}

// Writes the model's destination over `dst` (dstStep samples per row;
// `dstBase` is where the tested call's destination lies, for the alignment of
// the float stores). Returns false when the call is refused as too small.
template <typename T>
bool SuperModel(int variant, const Picture<T>& src, int roiX, int roiY, int roiW, int roiH, int boundW, int boundH,
                double fx, double fy, const Layout& layout, std::vector<T>& dst, int dstStep, uintptr_t dstBase)
{
    roiW = std::min(roiW, src.width - roiX);
    roiH = std::min(roiH, src.height - roiY);
    const Plan plan = PlanOf(roiW, roiH, boundW, boundH, fx, fy);
    // Must come before LinesOf, which sizes a vector by these counts. A size of 0 is not refused;
    // it simply writes nothing.
    if (plan.width < 0 || plan.height < 0) return false;
    constexpr bool isFloat = std::is_same_v<T, float>;
    const int stride = layout.Stride();
    const int values = layout.Values();
    const bool c1 = layout.processed == 1;
    const bool vectorRows = isFloat && variant >= 1 && layout.processed != 3;  // C1 and C4 float
    const int n = plan.columns * stride;
    const auto rows = LinesOf(plan.bh, plan.code & 1, plan.height);
    const auto cols = LinesOf(plan.bw, (plan.code & 2) != 0, plan.width);
    auto S = [&](int row, int e) -> T {
        return src.samples[static_cast<size_t>(roiY + row) * src.step + static_cast<size_t>(roiX) * stride + e];
    };
    for (int y = 0; y < plan.height; ++y) {
        // The accumulator of the row: column sums per element.
        std::vector<float> acc(n, 0.0f);
        std::vector<uint32_t> iacc(n, 0);
        for (int col = 0; col < plan.columns; ++col) {
            for (int k = 0; k < values; ++k) {
                const int e = col * stride + k;
                if (plan.code == 0) {
                    // Single-channel float columns past the last full group of 16 are summed in
                    // double and rounded once: with 28 columns, elements 16 to 27.
                    const bool doubleTail = isFloat && c1 && variant >= 2 && e >= plan.columns / 16 * 16;
                    double d = 0;
                    float f = 0;
                    uint32_t u = 0;
                    for (const Line& l : rows[y]) {
                        // Rows past the region are skipped without changing the scale, so they
                        // count as zero.
                        if (l.index >= roiH) continue;
                        u += static_cast<uint32_t>(S(l.index, e));
                        f += static_cast<float>(S(l.index, e));
                        d += static_cast<double>(S(l.index, e));
                    }
                    // 32 bits hold a column of up to 65537 full-scale words; the sum across
                    // columns needs the 64-bit total used below.
                    iacc[e] = u;
                    acc[e] = doubleTail ? static_cast<float>(d) : f;
                    continue;
                }
                float f = 0;
                for (const Line& l : rows[y]) {
                    if (l.index >= roiH) continue;
                    const float x = static_cast<float>(S(l.index, e));
                    if (l.whole) {
                        f += x;
                    } else if (variant == 0) {
                        // Variant 0 rounds once, after adding the double product.
                        f = static_cast<float>(double(f) + l.weight * double(x));
                    } else if (vectorRows && n >= 11 && e < n - n % 8) {
                        // Here the weight is rounded to float before multiplying. This applies to
                        // full groups of 8 elements; the remainder takes the branch below.
                        f += static_cast<float>(l.weight) * x;
                    } else {
                        // The product is formed in double and rounded to float before it is added,
                        // so there are two roundings.
                        f += static_cast<float>(l.weight * double(x));
                    }
                }
                acc[e] = f;
            }
        }
        // Pixel values and their samples.
        const int outN = plan.width * values;
        const uintptr_t rowAddress = dstBase + static_cast<uintptr_t>(y) * dstStep * sizeof(T);
        int lo = outN, hi = outN;
        // Finds the values scaled in single precision: full groups of 8 starting at a 16-byte
        // boundary. With 28 values and an address 4 past a boundary, lo is 3 and hi is 27. An
        // address that is not a multiple of 4 never reaches a boundary in whole floats, so the
        // range stays empty.
        if (isFloat && variant >= 1 && layout.processed != 3 && outN >= 11 && rowAddress % 4 == 0) {
            lo = static_cast<int>((16 - rowAddress % 16) % 16 / 4);
            hi = outN - (outN - lo) % 8;
        }
        for (int x = 0; x < plan.width; ++x) {
            const std::vector<Line>& lines = cols[x];
            const bool hasFirst = x > 0 && !lines.empty() && !lines[0].whole;
            const size_t runFrom = hasFirst ? 1 : 0;
            size_t runEnd = runFrom;
            while (runEnd < lines.size() && lines[runEnd].whole) ++runEnd;
            int runCount = 0;  // the whole columns inside the column count
            // Indexes rise along the run, so the columns counted are its leading part and can be
            // passed on as one start and length.
            for (size_t j = runFrom; j < runEnd; ++j) runCount += lines[j].index < plan.columns ? 1 : 0;
            for (int k = 0; k < values; ++k) {
                T& out = dst[static_cast<size_t>(y) * dstStep + static_cast<size_t>(x) * stride + k];
                auto a = [&](int col) { return acc[col * stride + k]; };
                auto inside = [&](size_t j) { return j < lines.size() && lines[j].index < plan.columns; };
                if (plan.code == 0 && !isFloat) {
                    uint64_t sum = 0;
                    for (size_t j = 0; j < lines.size(); ++j) {
                        if (inside(j)) sum += iacc[lines[j].index * stride + k];
                    }
                    out = ModelSample<T>(static_cast<double>(sum) * plan.scale + 0.5);
                    continue;
                }
                float value;
                if (variant == 0) {
                    double d = hasFirst && inside(0) ? lines[0].weight * double(a(lines[0].index)) : 0.0;
                    for (size_t j = runFrom; j < lines.size(); ++j) {
                        if (!inside(j)) continue;
                        d += lines[j].whole ? double(a(lines[j].index)) : lines[j].weight * double(a(lines[j].index));
                    }
                    value = static_cast<float>(d);
                } else {
                    float sum = hasFirst && inside(0) ? static_cast<float>(lines[0].weight * double(a(lines[0].index)))
                                                      : 0.0f;
                    // Only single-channel rows use the lane order, and not when just the height is
                    // fractional (code 1); the others add column by column.
                    if (c1 && plan.code != 1 && runCount > 0) {
                        sum = LaneSum(variant, sum, acc, lines[runFrom].index, runCount);
                    } else {
                        for (size_t j = runFrom; j < runEnd; ++j) {
                            if (inside(j)) sum += a(lines[j].index);
                        }
                    }
                    for (size_t j = runEnd; j < lines.size(); ++j) {
                        if (inside(j)) sum += static_cast<float>(lines[j].weight * double(a(lines[j].index)));
                    }
                    value = sum;
                }
                if constexpr (isFloat) {
                    const int i = x * values + k;
                    // The two products can differ in the last bit, which is why the destination
                    // address matters to the model.
                    out = i >= lo && i < hi ? value * static_cast<float>(plan.scale)
                                            : static_cast<float>(double(value) * plan.scale);
                } else {
                    out = ModelSample<T>(double(value) * plan.scale + 0.5);
                }
            }
        }
    }
    return true;
}

// Runs a dispatcher on a packed picture into a destination of bound (dw, dh)
// whose samples start as `fill`; returns the status.
template <typename T>
int RunSuper(int variant, const Picture<T>& src, int roiX, int roiY, int roiW, int roiH, int dw, int dh, double fx,
             double fy, const Layout& layout, std::vector<T>& dst, int dstStep, int lead = 0)
{
    // Steps are counted in samples on this side and in bytes by the dispatcher. lead shifts the
    // destination start, and dst must have room for it.
    return kSupers[variant](src.samples.data(), src.width, src.height, src.step * static_cast<int>(sizeof(T)), roiX,
                            roiY, roiW, roiH, dst.data() + lead, dstStep * static_cast<int>(sizeof(T)), dw, dh, fx,
                            fy, layout.channels, layout.processed, TypeOf<T>(), 0);
}

}  // namespace supertest
