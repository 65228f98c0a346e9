/*
 * Feeds the resize tests from two sides: it records what the code under test reports, and it
 * computes in plain scalar code what that code should produce. A test fills a Request and a random
 * Picture, calls an entry or worker of one variant, and compares the destination with Model, which
 * picks the interpolation and imitates that variant's order of operations and rounding. Recorder,
 * InjectedVariant and CountingHeapTest each install a process-wide hook and pass null when they
 * go, so they must not overlap with another user of the same hook. The variant number 0 to 4 ties
 * the pieces together: it indexes the entry arrays and selects the arithmetic in the models.
 */
#pragma once
// Shared pieces of the four-channel resize tests: the five variants' entry
// points, a probe recorder, scalar models of the nearest-neighbour, linear,
// cubic and six-tap resize, and an injected processor for the dispatched entry.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/resize4/Resize4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <type_traits>
#include <vector>

namespace r4test {

using Worker = int (*)(const void*, int, int, int, int, int, int, int, void*, int, int, int, double, double, double,
                       double, int, int, int, int, int, int);
// The three arrays are indexed by variant number, so their order must agree with the kVariant
// constants and with each other. A variant added without an entry here would leave a null pointer
// at the end of the array.
inline const ResizeBgraFn kEntries[kVariantCount] = {&ResizeBgraGeneric, &ResizeBgraSse, &ResizeBgraSse2,
                                                     &ResizeBgraSse3, &ResizeBgraSsse3};
inline const Worker kWorkers[kVariantCount] = {&ResizeGeneral, &ResizeGeneralSse, &ResizeGeneralSse2,
                                               &ResizeGeneralSse3, &ResizeGeneralSsse3};
inline const Resize4Kernel* const kTables[kVariantCount] = {ResizeKernelTable, ResizeKernelTableSse,
                                                            ResizeKernelTableSse2, ResizeKernelTableSse3,
                                                            ResizeKernelTableSsse3};

// Variants 3 and 4 run only where the processor has their instructions.
inline bool Runs(int variant)
{
    // The answer comes from the real processor, not from an InjectedVariant that may be active.
    if (variant == kVariantSse3) return __builtin_cpu_supports("sse3");
    if (variant == kVariantSsse3) return __builtin_cpu_supports("ssse3");
    return true;
}
// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper
// function it would leave only the helper. The argument is evaluated twice.
#define R4_SKIP_UNLESS_RUNS(v) \
    if (!r4test::Runs(v)) GTEST_SKIP() << "the processor lacks the instructions of variant " << (v)

// Copies what the worker shows through the probe.
struct Recorder {
    int calls = 0;
    // Copying this struct copies only the table pointers it holds, so the contents of the tables
    // are kept separately in the vectors below.
    Resize4CallInfo last{};
    // Offsets in samples, not pixels: in a four-channel picture with 32 samples per row, source
    // column 3 is 12 and source row 3 is 96. Both count from the start of the region.
    std::vector<int32_t> rowIndex, columnIndex;
    // Rows hold one weight each, that of the lower row; columns hold a pair, left weight then
    // right weight, which add up to 16384.
    std::vector<uint16_t> rowFixed, columnFixed;
    // The float vectors hold one fraction per destination position, the weight vectors six
    // consecutive weights per position.
    std::vector<float> rowFloat, columnFloat, rowWeights6, columnWeights6;
    // Grows with each row pass and is not cleared by OnCall, so it spans several calls of the
    // worker. The addresses are for comparison only and are not read through.
    std::vector<const void*> rowPasses;
    int superCalls = 0;
    int superVariant = -1, superWidth = 0, superHeight = 0;
    // Holds the recorder's own address as context, and its own address is handed out by the
    // constructor. A copied or moved recorder would break both links, hence the deleted copy
    // operations.
    Resize4Probe probe{this, &OnCall, &OnRowPass, &OnSuper};

    // A recorder created later in the same scope takes over the probe, so an earlier one should
    // have seen its call by then. Destruction sets the probe to null and does not bring back the
    // previous recorder.
    Recorder() { SetResize4ProbeForTesting(&probe); }
    ~Recorder() { SetResize4ProbeForTesting(nullptr); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    static void OnCall(void* ctx, const Resize4CallInfo& info)
    {
        Recorder& r = *static_cast<Recorder*>(ctx);
        ++r.calls;
        r.last = info;
        r.rowIndex.assign(info.rowIndex, info.rowIndex + info.height);
        r.columnIndex.assign(info.columnIndex, info.columnIndex + info.width);
        // A table that the latest call does not use must end up empty rather than keep the values
        // of the call before.
        r.rowFixed.clear();
        r.columnFixed.clear();
        r.rowFloat.clear();
        r.columnFloat.clear();
        r.rowWeights6.clear();
        r.columnWeights6.clear();
        // The table's element type depends on the mode: linear on integer samples uses 16-bit
        // fixed point, while the other modes except nearest use float, even for integer samples.
        // Reading through the wrong type would give nonsense, so this choice must follow the
        // worker's.
        if (info.interpolation == kInterpLinear && info.sampleType != kSampleFloat) {
            const auto* rows = static_cast<const uint16_t*>(info.rowTable);
            const auto* cols = static_cast<const uint16_t*>(info.columnTable);
            r.rowFixed.assign(rows, rows + info.height);
            // Two entries per column: the test of 720 columns halved finds 0 and 16384 at
            // positions 718 and 719 for column 359.
            r.columnFixed.assign(cols, cols + 2 * info.width);
        } else if (info.interpolation != kInterpNearest) {
            const auto* rows = static_cast<const float*>(info.rowTable);
            const auto* cols = static_cast<const float*>(info.columnTable);
            r.rowFloat.assign(rows, rows + info.height);
            r.columnFloat.assign(cols, cols + info.width);
        }
        // Only the row pointer is tested; the column weights are expected to be there whenever the
        // row weights are.
        if (info.rowWeights6 != nullptr) {
            r.rowWeights6.assign(info.rowWeights6, info.rowWeights6 + 6 * info.height);
            r.columnWeights6.assign(info.columnWeights6, info.columnWeights6 + 6 * info.width);
        }
    }
    static void OnRowPass(void* ctx, const void* sourceRow, const void*)
    {
        static_cast<Recorder*>(ctx)->rowPasses.push_back(sourceRow);
    }
    static void OnSuper(void* ctx, int variant, int width, int height)
    {
        Recorder& r = *static_cast<Recorder*>(ctx);
        ++r.superCalls;
        r.superVariant = variant;
        r.superWidth = width;
        r.superHeight = height;
    }
};

// ---- scalar model (size mode 1, zero shifts) ----

// The destination size along an axis: the bound, unless the scaled region
// (with the 1e-7 nudge) is smaller; a size below one pixel rounds up to one
// from half a pixel on, else -1 (refused).
inline int ModelAxisSize(int bound, double scaled)
{
    // The bound crops rather than rescales: with bound 16 a scaled size of 20 gives 16, and 8
    // gives 8.
    if (scaled + 1e-7 >= bound) return bound;
    const int n = static_cast<int>(scaled + 1e-7);
    // A scaled size of 1.8 truncates to 1, 0.5 is raised to 1, and 0.4 gives -1, which the models
    // turn into a false result.
    return n > 0 ? n : (scaled + 1e-7 >= 0.5 ? 1 : -1);
}

// When size is -1 the vectors stay empty. For nearest only k is filled.
struct ModelAxis {
    int size = 0;           // destination size along the axis
    std::vector<int> k;     // source index relative to the region (after the edge rule)
    std::vector<int> w14;   // linear weight of k + 1, 1/16384
    std::vector<float> wf;  // linear weight of k + 1, float
};

// Walks the source position p along one axis and splits it into an index and a weight. Nearest
// samples pixel centres; linear puts the first destination pixel on the first source pixel and, if
// the size is not cropped, the last on the last.
inline ModelAxis Axis(bool nearest, int bound, double factor, int region, int origin, int sourceSize)
{
    ModelAxis a;
    // The region is cut at the picture's end before scaling, so the cut also shrinks the
    // destination size.
    if (origin + region > sourceSize) region = sourceSize - origin;
    const double scaled = region * factor;
    a.size = ModelAxisSize(bound, scaled);
    if (a.size < 0) return a;
    double p = nearest ? 0.5 / factor : 0.0;
    // The step uses the unrounded scaled size, not a.size: region 4 at factor 2 gives 3 / 7, and a
    // smaller bound crops the result without changing the positions. At a scaled size of 1 or less
    // the division would be by zero or negative, so the step becomes 0.
    const double step = nearest ? 1.0 / factor : (scaled > 1 ? (region - 1) / (scaled - 1) : 0.0);
    // The position is summed instead of computed as j * step, because the two differ in rounding
    // error and the tables are compared exactly.
    for (int j = 0; j < a.size; ++j, p += step) {
        // The nudge lifts a sum such as 718.99999999 to index 719, which would otherwise truncate
        // to 718.
        int k = static_cast<int>(p + 1e-7);
        if (nearest) {
            // A rounded-up size can put the centre past the region: region 1 at factor 0.5 starts
            // at p = 1.0, and the index is held at 0.
            a.k.push_back(k < region ? k : region - 1);
            continue;
        }
        // The last pixel of the picture has no right neighbour, so it is expressed as the full
        // weight on k + 1 of the pair before it. The test uses picture coordinates: a region that
        // ends earlier may read one pixel beyond itself. If the region starts on the last pixel
        // the index becomes -1, which is still inside a picture of at least two pixels.
        if (origin + k == sourceSize - 1) {
            a.k.push_back(k - 1);
            a.w14.push_back(16384);
            a.wf.push_back(1.0f);
        } else {
            a.k.push_back(k);
            // A fraction of 3 / 7 gives 7021.7, stored as 7021. When the nudge has raised k, p - k
            // is slightly negative; truncation turns that into 0 here, while the float weight
            // keeps the tiny negative value.
            a.w14.push_back(static_cast<int>((p - k) * 16384 + 1e-7));
            a.wf.push_back(static_cast<float>(p - k));
        }
    }
    return a;
}

// Float precision of a variant's passes (true: double, rounded once).
inline bool RowDouble(int variant, int processed) { return variant == 0 || (variant == 3 && processed != 1); }
// The two passes can differ within one call: variant 3 with four processed channels filters rows
// in double but columns in single precision.
inline bool ColumnDouble(int variant, bool keepFourth) { return variant == 0 || (variant == 3 && keepFourth); }

// A picture of samples of type T: rows of `step` samples.
template <typename T>
struct Picture {
    // The step counts samples, not bytes, and includes any padding at the end of a row. The worker
    // takes its step in bytes, so callers must multiply by the sample size.
    int width, height, channels, step;
    std::vector<T> samples;
    T& at(int x, int y, int c) { return samples[static_cast<size_t>(y) * step + x * channels + c]; }
    const T& at(int x, int y, int c) const { return samples[static_cast<size_t>(y) * step + x * channels + c]; }
};

template <typename T>
T RandomSample(std::mt19937& rng)
{
    if constexpr (sizeof(T) == 1) {
        return static_cast<T>(rng() & 0xFF);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return static_cast<T>(rng() & 0xFFFF);
    } else {
        // Gives values between about -1428.6 and 1428.6. Most sevenths have no exact float form,
        // so differences in order or precision show up in the results.
        return static_cast<float>(static_cast<int>(rng() % 20001) - 10000) / 7.0f;
    }
}

// The same seed gives the same picture in each run. The padding is filled with random samples too,
// so a read that strays into it is likely to change the result.
template <typename T>
Picture<T> RandomPicture(int width, int height, int channels, unsigned seed, int padding = 0)
{
    Picture<T> p{width, height, channels, width * channels + padding, {}};
    p.samples.resize(static_cast<size_t>(p.step) * height);
    std::mt19937 rng(seed);
    for (auto& s : p.samples) s = RandomSample<T>(rng);
    return p;
}

// The destination sizes are upper bounds; the actual size follows from region and factor. The
// processed count may be lower than the picture's channel count, as with 3 of 4, and the models
// then leave the remaining samples untouched.
struct Request {
    int roiX = 0, roiY = 0, roiW = 0, roiH = 0;
    int dstW = 0, dstH = 0;
    double fx = 1.0, fy = 1.0;
    int interpolation = kInterpNearest;
    int processed = 3;
};


// ---- scalar model of the cubic resize (size mode 1, zero shifts) ----

// The cubic tap base k (tap 0, relative to the region) and fraction of every
// destination position, with the window moved inwards at the picture's edges.
struct CubicAxis {
    int size = 0;
    std::vector<int> k;
    std::vector<float> t;
};

// Works like the linear axis, but the four taps k - 1 to k + 2 must lie inside the picture. Near
// an edge the window is shifted and the fraction grows to match, so t runs from -1 to 2 instead of
// 0 to 1. This needs at least four pixels along the axis, which Model checks.
inline CubicAxis CubicAxisOf(int bound, double factor, int region, int origin, int sourceSize)
{
    CubicAxis a;
    if (origin + region > sourceSize) region = sourceSize - origin;
    const double scaled = region * factor;
    a.size = ModelAxisSize(bound, scaled);
    if (a.size < 0) return a;
    const double step = scaled > 1 ? (region - 1) / (scaled - 1) : 0.0;
    double p = 0.0;
    for (int j = 0; j < a.size; ++j, p += step) {
        int k = static_cast<int>(p + 1e-7);
        // On the last pixel the fraction is set to exactly 2 instead of p - k, which drops the
        // error of the summation. In a picture of 10 the base is 7, and the fourth tap is pixel 9.
        if (origin + k >= sourceSize - 1) {
            a.k.push_back(sourceSize - 1 - origin - 2);
            a.t.push_back(2.0f);
            continue;
        }
        // On the first pixel the base moves from 0 to 1, and on the last but one, 8 of 10, it
        // moves back to 7. The comparison is in picture coordinates, so a region inside the
        // picture keeps its base and reads taps outside the region.
        if (origin + k == 0) k += 1;
        else if (origin + k == sourceSize - 2) k -= 1;
        a.k.push_back(k);
        // Taken after the shift: position 0.25 with base 1 gives -0.75.
        a.t.push_back(static_cast<float>(p - k));
    }
    return a;
}

// How a value is computed: coefficient recipe, sum order and rounding.
enum ModelRecipe { kModelDouble, kModelVec12, kModelOne12, kModelVec34, kModelVec34C1f, kModelOne34, kModelOne34Ac4f };

// Copying the bits fixes the constant to the last digit, with no dependence on how a decimal
// literal is rounded.
inline float ModelBits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Returns the value in double (exact for the single-precision recipes).
inline double ModelCubic(int recipe, float t, float a, float b, float c, float d)
{
    if (recipe == kModelDouble) {
        // Newton's forward differences of the cubic through four samples at -1, 0, 1 and 2. At t =
        // -1 the factors c1 to c3 vanish and a remains; at t = 2 they are 3, 3 and 1, and the sum
        // is d. That is why a shifted window still hits the edge pixels.
        const double T = t, A = a, B = b, C = c, D = d;
        const double d1 = B - A, d2 = C - B - d1, d3 = D - 2 * C + B - d2;
        const double c1 = T + 1, c2 = T * (T + 1) * 0.5, c3 = c2 * (T - 1) / 3;
        return A + c1 * d1 + c2 * d2 + c3 * d3;
    }
    const float third = ModelBits(0x3EAAAAAAu);
    // From here the grouping is part of the expected result: float addition and multiplication are
    // not associative, so simplifying an expression can change the last bit.
    const float d1 = b - a;
    const float d2 = (c - b) - d1;
    const float d3 = ((d - 2.0f * c) + b) - d2;
    const float w1 = t + 1.0f;
    const bool vec34 = recipe == kModelVec34 || recipe == kModelVec34C1f;
    const float w2 = vec34 ? (t * 0.5f) * (t + 1.0f) : (t * (t + 1.0f)) * 0.5f;
    float w3;
    // The recipes differ in where the third enters and whether it is a multiplication by a rounded
    // constant or a division by 3. The default serves both kModelOne34 and kModelOne34Ac4f, which
    // differ only in their sums.
    switch (recipe) {
    case kModelVec12: w3 = (w2 * (t - 1.0f)) * third; break;
    case kModelOne12: w3 = (w2 * (t - 1.0f)) / 3.0f; break;
    case kModelVec34: w3 = ((t - 1.0f) * third) * w2; break;
    case kModelVec34C1f: w3 = (t - 1.0f) * (w2 * third); break;
    default: w3 = ((t - 1.0f) * w2) / 3.0f; break;
    }
    // The first two recipes add from a upwards, the vec34 ones add two pairs, and the remaining
    // two start from a or from the cubic term and work down.
    if (recipe == kModelVec12 || recipe == kModelOne12) return ((a + w1 * d1) + w2 * d2) + w3 * d3;
    if (vec34) return (a + w1 * d1) + (w2 * d2 + w3 * d3);
    if (recipe == kModelOne34) return ((a + w3 * d3) + w2 * d2) + w1 * d1;
    return ((w3 * d3 + w2 * d2) + w1 * d1) + a;
}

template <typename T>
T ModelConvert(int recipe, double v)
{
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(v);
    } else {
        const long top = sizeof(T) == 1 ? 255 : 65535;
        const bool vector = recipe == kModelVec12 || recipe == kModelVec34;
        // The vector recipes add the rounding term in single precision, where the sum is rounded
        // once more; the others add it in double. Values close to a half can therefore convert
        // differently between recipes.
        const double r = vector ? double(float(v) + ModelBits(0x3F000002u)) : v + 0.5000001;
        // The value is limited before the cast, since converting a double outside the range of
        // long is undefined. For 8 bits, 254.6 becomes 255, while 300 passes as 300 and is cut to
        // 255 in the next step.
        const long k = static_cast<long>(std::trunc(std::max(-1.0, std::min(r, 1e6))));
        return static_cast<T>(std::max(0L, std::min(top, k)));
    }
}

// Row pass recipe of destination pixel x (multi: three or four channels).
inline int ModelRowRecipe(int variant, bool multi, bool isFloat, int x, int width)
{
    // Complete groups of four destination pixels: at width 10, pixels 0 to 7 count as vector and 8
    // and 9 as remainder.
    const bool inVector = x < width / 4 * 4;
    switch (variant) {
    case 0: return kModelDouble;
    case 1: return inVector ? kModelVec12 : kModelOne12;
    case 2: return multi || inVector ? kModelVec12 : kModelOne12;
    // With several channels the pixel's place does not matter. With one, variants 3 and 4 use a
    // separate vector recipe for float samples.
    default: return multi ? kModelVec34 : (inVector ? (isFloat ? kModelVec34C1f : kModelVec34) : kModelOne34);
    }
}

// Column pass recipe of buffer value i of n (keepAlpha: three of four written).
inline int ModelColumnRecipe(int variant, bool keepAlpha, bool isFloat, int i, int n)
{
    if (variant == 0) return kModelDouble;
    const bool v12 = variant <= 2;
    // Tested before the position, because this case has one recipe for the whole row, including
    // the complete groups of four.
    if (keepAlpha && isFloat) return v12 ? kModelOne12 : kModelOne34Ac4f;
    // The groups count buffer values, not pixels. Ten pixels of three channels make 30 values, so
    // 0 to 27 are vector, and the last pixel has its first channel on one side and the other two
    // on the other.
    if (i < n / 4 * 4) return v12 ? kModelVec12 : kModelVec34;
    return v12 ? kModelOne12 : kModelOne34;
}

// Filters four source rows horizontally into float buffers, then combines them vertically and
// converts only at the end. It returns false without touching dst when either axis is refused.
template <typename T>
bool CubicModel(int variant, const Picture<T>& src, const Request& r, std::vector<T>& dst, int dstStep)
{
    const CubicAxis ax = CubicAxisOf(r.dstW, r.fx, r.roiW, r.roiX, src.width);
    const CubicAxis ay = CubicAxisOf(r.dstH, r.fy, r.roiH, r.roiY, src.height);
    if (ax.size < 0 || ay.size < 0) return false;
    const int ch = src.channels;
    const int proc = r.processed;
    // With a single processed channel, neighbouring samples count as neighbouring pixels, whatever
    // the picture's channel count says.
    const int pix = proc == 1 ? 1 : ch;  // samples between the pixels of a row pass
    const int values = proc == 1 ? 1 : proc;
    const bool keepAlpha = proc != 1 && ch != proc;
    const bool isFloat = std::is_same_v<T, float>;
    // Coordinates are relative to the region and may be negative when a tap lies left of or above
    // it, hence the signed offset. No clamping is needed because CubicAxisOf keeps the taps inside
    // the picture.
    auto S = [&](int x, int y, int c) -> float {
        return static_cast<float>(
            src.samples[static_cast<size_t>(r.roiY + y) * src.step + static_cast<ptrdiff_t>(r.roiX + x) * pix + c]);
    };
    // The row pass of source row y (relative to the region).
    auto rowPass = [&](int y) {
        std::vector<float> out(static_cast<size_t>(values) * ax.size);
        for (int x = 0; x < ax.size; ++x) {
            const int recipe = ModelRowRecipe(variant, values > 1, isFloat, x, ax.size);
            const int k = ax.k[x];
            for (int c = 0; c < values; ++c) {
                out[values * x + c] = static_cast<float>(
                    ModelCubic(recipe, ax.t[x], S(k - 1, y, c), S(k, y, c), S(k + 1, y, c), S(k + 2, y, c)));
            }
        }
        return out;
    };
    const int n = values * ax.size;
    for (int y = 0; y < ay.size; ++y) {
        const int k = ay.k[y];
        // The four rows are filtered anew for each destination row. That is slow, but no state is
        // carried from row to row.
        const std::vector<float> b[4] = {rowPass(k - 1), rowPass(k), rowPass(k + 1), rowPass(k + 2)};
        for (int i = 0; i < n; ++i) {
            const int recipe = ModelColumnRecipe(variant, keepAlpha, isFloat, i, n);
            const double v = ModelCubic(recipe, ay.t[y], b[0][i], b[1][i], b[2][i], b[3][i]);
            const int x = i / values, c = i % values;
            // Only the processed channels are written, so a fourth sample keeps what dst held
            // before.
            dst[static_cast<size_t>(y) * dstStep + static_cast<size_t>(x) * (proc == 1 ? 1 : ch) + c] =
                ModelConvert<T>(recipe, v);
        }
    }
    return true;
}

// ---- scalar model of the six-tap resize (size mode 1, zero shifts) ----

// The tap base k (relative to the region) and the fraction of every
// destination position; the weights come from the variant's generator.
struct SixTapAxis {
    int size = 0;
    std::vector<int> k;
    std::vector<float> f;
};

// Unlike the cubic axis, the window is not shifted at the edges; SixTapModel repeats the edge
// pixels instead. Only the base itself is held at the picture's last pixel.
inline SixTapAxis SixTapAxisOf(int bound, double factor, int region, int origin, int sourceSize)
{
    SixTapAxis a;
    if (origin + region > sourceSize) region = sourceSize - origin;
    const double scaled = region * factor;
    a.size = ModelAxisSize(bound, scaled);
    if (a.size < 0) return a;
    const double step = scaled > 1 ? (region - 1) / (scaled - 1) : 0.0;
    double p = 0.0;
    for (int j = 0; j < a.size; ++j, p += step) {
        const int k = std::min(static_cast<int>(p + 1e-7), sourceSize - 1 - origin);
        a.k.push_back(k);
        a.f.push_back(static_cast<float>(p - k));
    }
    return a;
}

// The weights come from the library's own generators, so SixTapModel checks the filtering and not
// the weights; the generators have tests of their own. Each position takes six consecutive floats.
inline std::vector<float> SixTapWeights(int variant, const std::vector<float>& f)
{
    std::vector<float> w(6 * f.size());
    const int n = static_cast<int>(f.size());
    switch (variant) {
    case 0: ComputeLanczosWeights(f.data(), n, w.data()); break;
    case 1: ComputeLanczosWeightsSse(f.data(), n, w.data()); break;
    case 2: ComputeLanczosWeightsSse2(f.data(), n, w.data(), LanczosSampleTable); break;
    case 3: ResizeLanczosWeightsSse3(f.data(), n, w.data(), LanczosSampleTable); break;
    default: ResizeLanczosWeightsSsse3(f.data(), n, w.data(), LanczosSampleTable); break;
    }
    return w;
}

// Six products: in tap order (swap: tap 5 before tap 4), in double or single;
// grouped as ((0 + 1) + (2 + 3)) + (4 + 5); or as ((0 + 2) + 4) + ((1 + 3) + 5).
enum SixSum { kSixTapOrderDouble, kSixTapOrderSingle, kSixPairs, kSixEvenOdd };

// The same six products are added in a variant-specific order. The swap affects only the two
// tap-order cases; the grouped sums ignore it.
inline float SixModelSum(int how, const float* w, const float* s, bool swap)
{
    const int order[6] = {0, 1, 2, 3, swap ? 5 : 4, swap ? 4 : 5};
    switch (how) {
    case kSixTapOrderDouble: {
        // Keeps the sum in double and rounds once at the end, where the single-precision case
        // rounds after each step.
        double v = 0;
        for (int t : order) v += double(w[t]) * double(s[t]);
        return static_cast<float>(v);
    }
    case kSixTapOrderSingle: {
        float v = w[order[0]] * s[order[0]];
        for (int i = 1; i < 6; ++i) v += w[order[i]] * s[order[i]];
        return v;
    }
    case kSixPairs: {
        float t[6];
        for (int i = 0; i < 6; ++i) t[i] = w[i] * s[i];
        return ((t[0] + t[1]) + (t[2] + t[3])) + (t[4] + t[5]);
    }
    default: {
        float t[6];
        for (int i = 0; i < 6; ++i) t[i] = w[i] * s[i];
        return ((t[0] + t[2]) + t[4]) + ((t[1] + t[3]) + t[5]);
    }
    }
}

// A row value of a variant. left / inner: the pixel's run.
template <typename T>
float SixModelRowValue(int variant, bool multi, bool left, bool inner, const float* w, const float* s)
{
    const bool isFloat = std::is_same_v<T, float>;
    if (variant == 0) return SixModelSum(kSixTapOrderDouble, w, s, false);
    if (variant == 1) return SixModelSum(kSixTapOrderSingle, w, s, false);
    // Pixels whose six taps all lie in the picture use a grouped sum: pairs for several channels,
    // even and odd taps for one.
    if (inner) return SixModelSum(multi ? kSixPairs : kSixEvenOdd, w, s, false);
    // Left of the inner run, variants 3 and 4 swap the last two taps in any case, variant 2 only
    // with several channels. The right run does not swap.
    const bool swap = left && (variant >= 3 || multi);
    return SixModelSum(variant == 3 && isFloat ? kSixTapOrderDouble : kSixTapOrderSingle, w, s, swap);
}

// A column value of a variant, converted to the sample type.
template <typename T>
T SixModelColumnValue(int variant, const float* w, const float* b)
{
    double sum;
    if (variant == 0) {
        sum = 0;
        for (int t = 0; t < 6; ++t) sum += double(w[t]) * double(b[t]);
    } else {
        float v = w[0] * b[0];
        // Adding to zero turns a first product of -0.0 into +0.0, which a bytewise comparison of
        // float results would notice.
        if (variant >= 3) v = 0.0f + v;  // variants 3 and 4 sum from zero
        for (int t = 1; t < 6; ++t) v += w[t] * b[t];
        sum = v;
    }
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(sum);
    } else {
        const double top = sizeof(T) == 1 ? 255 : 65535;
        // Variants 2 and up round in single precision, 0 and 1 in double, so a value near a half
        // may end up one apart.
        const double r = variant >= 2 ? double(float(sum) + ModelBits(0x3F000002u)) : sum + 0.5000001;
        return static_cast<T>(std::max(0.0, std::min(top, std::trunc(r))));
    }
}

// src: the picture; the tap columns and rows outside it read its edge.
template <typename T>
bool SixTapModel(int variant, const Picture<T>& src, const Request& r, std::vector<T>& dst, int dstStep)
{
    const SixTapAxis ax = SixTapAxisOf(r.dstW, r.fx, r.roiW, r.roiX, src.width);
    const SixTapAxis ay = SixTapAxisOf(r.dstH, r.fy, r.roiH, r.roiY, src.height);
    if (ax.size < 0 || ay.size < 0) return false;
    const std::vector<float> wx = SixTapWeights(variant, ax.f), wy = SixTapWeights(variant, ay.f);
    const int ch = src.channels;
    const int proc = r.processed;
    const int pix = proc == 1 ? 1 : ch;
    const int values = proc == 1 ? 1 : proc;
    const bool multi = values > 1;
    // Measured to the picture's edge, not the region's: taps to the right of the region read real
    // pixels.
    const int availX = src.width - r.roiX, availY = src.height - r.roiY;
    auto S = [&](int x, int y, int c) -> float {
        // Repeats the edge pixels. With the region at 3 in a picture 20 wide, x is held between -3
        // and 16.
        x = std::max(-r.roiX, std::min(availX - 1, x));
        y = std::max(-r.roiY, std::min(availY - 1, y));
        return static_cast<float>(
            src.samples[static_cast<size_t>(r.roiY + y) * src.step + static_cast<ptrdiff_t>(r.roiX + x) * pix + c]);
    };
    auto rowPass = [&](int y) {
        std::vector<float> out(static_cast<size_t>(values) * ax.size);
        for (int j = 0; j < ax.size; ++j) {
            const int x = ax.k[j];
            // True when the first tap, x - 2, falls left of the picture, that is, when roiX + x is
            // 0 or 1.
            const bool left = (r.roiX == 0 && x <= 1) || (r.roiX == 1 && x == 0);
            // The last tap is x + 3 and must stay below availX. In a picture 20 wide with the
            // region at 0, the inner run covers x from 2 to 16.
            const bool inner = !left && x < availX - 3;
            for (int c = 0; c < values; ++c) {
                float s[6];
                for (int t = 0; t < 6; ++t) s[t] = S(x - 2 + t, y, c);
                out[values * j + c] = SixModelRowValue<T>(variant, multi, left, inner, &wx[6 * j], s);
            }
        }
        return out;
    };
    // Each picture row filtered once (rows outside the picture are its edge rows).
    std::vector<std::vector<float>> rows(src.height);
    // An empty buffer marks a row not yet filtered; filled ones hold at least one value. The outer
    // vector keeps its size, so the references returned stay valid while six of them are in use.
    auto filtered = [&](int y) -> const std::vector<float>& {
        y = std::max(-r.roiY, std::min(availY - 1, y));
        std::vector<float>& row = rows[r.roiY + y];
        if (row.empty()) row = rowPass(y);
        return row;
    };
    const int n = values * ax.size;
    for (int y = 0; y < ay.size; ++y) {
        const std::vector<float>* b[6];
        for (int t = 0; t < 6; ++t) b[t] = &filtered(ay.k[y] - 2 + t);
        for (int i = 0; i < n; ++i) {
            const float col[6] = {(*b[0])[i], (*b[1])[i], (*b[2])[i], (*b[3])[i], (*b[4])[i], (*b[5])[i]};
            const int x = i / values, c = i % values;
            dst[static_cast<size_t>(y) * dstStep + static_cast<size_t>(x) * pix + c] =
                SixModelColumnValue<T>(variant, &wy[6 * y], col);
        }
    }
    return true;
}

// The model's destination: `dst` holds the destination before the call
// (dstStep samples per row); the result is written over it.
template <typename T>
bool Model(int variant, const Picture<T>& src, const Request& r, std::vector<T>& dst, int dstStep)
{
    // Small pictures fall back step by step: six-tap needs 8 by 8, cubic 4 by 4, linear 2 by 2,
    // and below that nearest is used. A wide request on 6 by 6 is thus cubic, on 3 by 10 linear,
    // and on 1 by 10 nearest.
    if (r.interpolation == kInterpWide && src.width >= 8 && src.height >= 8) {
        return SixTapModel(variant, src, r, dst, dstStep);
    }
    if ((r.interpolation == kInterpCubic || r.interpolation == kInterpWide) && src.width >= 4 && src.height >= 4) {
        return CubicModel(variant, src, r, dst, dstStep);
    }
    const bool nearest = r.interpolation == kInterpNearest || src.width < 2 || src.height < 2;
    const ModelAxis ax = Axis(nearest, r.dstW, r.fx, r.roiW, r.roiX, src.width);
    const ModelAxis ay = Axis(nearest, r.dstH, r.fy, r.roiH, r.roiY, src.height);
    if (ax.size < 0 || ay.size < 0) return false;
    const int ch = src.channels;
    const int proc = r.processed;
    const int dstPixel = proc == 1 ? 1 : ch;
    const int pix = proc == 1 ? 1 : ch;  // source pixel stride of the column index
    auto S = [&](int x, int y, int c) -> T {
        return src.samples[static_cast<size_t>(r.roiY + y) * src.step + static_cast<size_t>(r.roiX + x) * pix + c];
    };
    const int values = proc == 1 ? 1 : proc;
    for (int y = 0; y < ay.size; ++y) {
        for (int x = 0; x < ax.size; ++x) {
            for (int c = 0; c < values; ++c) {
                T& out = dst[static_cast<size_t>(y) * dstStep + x * dstPixel + c];
                if (nearest) {
                    out = S(ax.k[x], ay.k[y], c);
                    continue;
                }
                const int kx = ax.k[x], ky = ay.k[y];
                if constexpr (std::is_same_v<T, uint8_t>) {
                    const int w1 = ax.w14[x], w0 = 16384 - w1;
                    // The row pass keeps 6 fraction bits: 10 and 20 at equal weights give 960,
                    // which is 15 x 64. The column pass then shifts by 20, the 14 bits of its
                    // weight plus these 6, and 0x80000 is half of that unit.
                    const int t = (S(kx, ky, c) * w0 + S(kx + 1, ky, c) * w1 + 128) >> 8;
                    const int u = (S(kx, ky + 1, c) * w0 + S(kx + 1, ky + 1, c) * w1 + 128) >> 8;
                    const int a = ay.w14[y];
                    out = static_cast<T>((t * (16384 - a) + u * a + 0x80000) >> 20);
                } else if constexpr (std::is_same_v<T, uint16_t>) {
                    const uint32_t w1 = ax.w14[x], w0 = 16384 - w1;
                    // For 16 bits the row result is rounded to a whole sample before the column
                    // pass, so rounding happens twice. The largest sum, 65535 x 16384 + 8192, fits
                    // in 32 bits.
                    const uint32_t t = (S(kx, ky, c) * w0 + S(kx + 1, ky, c) * w1 + 8192) >> 14;
                    const uint32_t u = (S(kx, ky + 1, c) * w0 + S(kx + 1, ky + 1, c) * w1 + 8192) >> 14;
                    const uint32_t a = ay.w14[y];
                    out = static_cast<T>((t * (16384 - a) + u * a + 8192) >> 14);
                } else {
                    const float w = ax.wf[x];
                    auto row = [&](int yy) {
                        const float a = S(kx, yy, c), b = S(kx + 1, yy, c);
                        if (RowDouble(variant, proc)) {
                            return static_cast<float>(double(a) + (double(b) - double(a)) * double(w));
                        }
                        return a + (b - a) * w;
                    };
                    const float t = row(ky), u = row(ky + 1);
                    const float f = ay.wf[y];
                    const bool keepFourth = proc == 3 && ch == 4;
                    if (ColumnDouble(variant, keepFourth)) {
                        // Variant 0 subtracts in double; variant 3 subtracts in single precision
                        // and widens afterwards, which loses low bits when f is small.
                        const double rest = variant == 0 ? 1.0 - double(f) : double(1.0f - f);
                        out = static_cast<float>(double(f) * u + rest * t);
                    } else {
                        out = f * u + (1.0f - f) * t;
                    }
                }
            }
        }
    }
    return true;
}

// Byte-wise comparison, so that float results are compared bit for bit.
template <typename T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    // Stricter than ==: +0.0 and -0.0 count as different, while NaNs with the same bits count as
    // equal.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// ---- an injected processor for the dispatched entry ----

struct FakeCpu {
    bool sse = false, sse2 = false, sse3 = false, ssse3 = false;
    static int HasCpuid(void*) { return 1; }
    static void Query(void* ctx, uint32_t leaf, uint32_t, uint32_t r[4])
    {
        const FakeCpu& c = *static_cast<FakeCpu*>(ctx);
        // Leaves not handled below answer with zeros. The array is in the order EAX, EBX, ECX,
        // EDX.
        r[0] = r[1] = r[2] = r[3] = 0;
        if (leaf == 0) {
            r[0] = 4;
            // CPUID spreads the vendor string over EBX, EDX and ECX, so the middle part goes into
            // r[3].
            std::memcpy(&r[1], "Genu", 4);
            std::memcpy(&r[3], "ineI", 4);
            std::memcpy(&r[2], "ntel", 4);
        } else if (leaf == 1) {
            r[0] = 6u << 8 | 0x5A;
            r[1] = 1u << 16;
            // SSE3 and SSSE3 are bits 0 and 9 of ECX; SSE and SSE2 are bits 25 and 26 of EDX. The
            // other two EDX bits are set for any variant.
            r[2] = (c.sse3 ? 1u : 0u) | (c.ssse3 ? 1u << 9 : 0u);
            r[3] = (1u << 4) | (1u << 23) | (c.sse ? 1u << 25 : 0u) | (c.sse2 ? 1u << 26 : 0u);
        } else if (leaf == 2) {
            r[0] = 1;
        } else if (leaf == 4) {
            r[0] = c.ssse3 ? 1u << 26 : 0u;  // two cores with SSSE3
        } else if (leaf == 0x80000000u) {
            r[0] = 0x80000008u;
        }
    }
};

// Plays a processor of the given variant for the dispatched entry; the real
// processor comes back at the end of the scope.
class InjectedVariant {
public:
    // The features are cumulative: variant 3 also reports SSE and SSE2. Only the detection is
    // fooled and the real processor still executes the code, so tests should check Runs first.
    explicit InjectedVariant(int variant)
    {
        cpu_.sse = variant >= 1;
        cpu_.sse2 = variant >= 2;
        cpu_.sse3 = variant >= 3;
        cpu_.ssse3 = variant >= 4;
        source_ = {&cpu_, &FakeCpu::HasCpuid, &FakeCpu::Query};
        // The source must be in place before detection runs again, or InitCpuDispatch would see
        // the real processor. The destructor keeps the same order, and it restores the real
        // processor even if another injection was active outside.
        SetCpuidSource(&source_);
        InitCpuDispatch();
    }
    ~InjectedVariant()
    {
        SetCpuidSource(nullptr);
        InitCpuDispatch();
    }
    InjectedVariant(const InjectedVariant&) = delete;
    InjectedVariant& operator=(const InjectedVariant&) = delete;

private:
    FakeCpu cpu_;
    // Points at cpu_, so both must live as long as the source is installed, and a copy would point
    // into the wrong object.
    CpuidSource source_{};
};

// The imaging allocator of a test: counts allocations and releases and fails
// the failAt'th allocation (1 is the first; 0 fails none).
struct CountingHeap {
    // Shared by the whole test program and not reset by CountingHeapTest, so a test must set them
    // before it relies on them.
    static inline int allocations = 0;
    static inline int releases = 0;
    static inline int failAt = 0;
    static void* Allocate(size_t n)
    {
        ++allocations;
        // A failed attempt is counted too, though it has no block to release: after one failure,
        // balanced code shows one release fewer than allocations. ZeroAllocate and Reallocate
        // neither count nor fail.
        return allocations == failAt ? nullptr : std::malloc(n);
    }
    static void* ZeroAllocate(size_t c, size_t n) { return std::calloc(c, n); }
    static void* Reallocate(void* p, size_t n) { return std::realloc(p, n); }
    static void Release(void* p)
    {
        // A release of null is counted as well.
        ++releases;
        std::free(p);
    }
};

// A test whose imaging blocks come from the counting allocator.
class CountingHeapTest : public ::testing::Test {
protected:
    // The allocator is handed over by address, so heap_ is a member that outlives both SetUp and
    // TearDown.
    void SetUp() override { SetImagingAllocatorForTesting(&heap_); }
    void TearDown() override { SetImagingAllocatorForTesting(nullptr); }
    const ImagingAllocator heap_{&CountingHeap::Allocate, &CountingHeap::ZeroAllocate, &CountingHeap::Reallocate,
                                 &CountingHeap::Release};
};

}  // namespace r4test
