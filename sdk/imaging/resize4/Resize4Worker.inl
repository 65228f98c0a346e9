// General worker of the four-channel resize and its nearest-neighbour, linear,
// cubic and six-tap kernels, written once and included by the translation unit of each
// code variant, which is compiled with only that variant's instruction-set
// flags. The including unit defines:
//   QM_R4_VARIANT        0 generic, 1 SSE, 2 SSE2, 3 SSE3, 4 SSSE3
//   QM_R4_WORKER         the worker's name (ResizeGeneral, ResizeGeneralSse, ...)
//   QM_R4_TABLE          the kernel table's name
//   QM_R4_ALLOC32, QM_R4_ALLOC16   the variant's aligned allocators
//   QM_R4_WEIGHTS(f, n, w)          a call of the variant's six-tap weight generator
//
// Integer results are the same in every variant (the same fixed-point
// formulas, vector or scalar); float results follow each variant's precision:
// variant 0 evaluates every expression in double and rounds once, variants 1,
// 2 and 4 round after every single-precision operation, and variant 3 takes
// the double route for its four- and three-channel row passes and its
// three-of-four column pass. The cubic kernels follow their own split (see
// the cubic section): variant 0 in double, variants 1 to 4 in single
// precision with each variant's constants, order of evaluation and split
// between four-at-a-time and one-at-a-time values; the six-tap kernels state
// their recipes in their own section.
//
// The kernels sit beside this file, one file per kind, included below inside
// the unnamed namespace after the shared helpers: Resize4Nearest.inl,
// Resize4Linear.inl, Resize4Cubic.inl and Resize4SixTap.inl. This file keeps
// the helpers they share, the kernel table and the worker itself.

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/resize4/Resize4.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if QM_R4_VARIANT >= 2
#include <emmintrin.h>
#endif
#if QM_R4_VARIANT >= 4
#include <tmmintrin.h>
#endif

namespace {

constexpr double kNudge = 0.0000001;

inline uint32_t Load32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

#if QM_R4_VARIANT >= 2
// Bytes 0 to 11 of `bytes` as samples 0 to 2 of four pixels of four samples,
// each pixel a 16-bit and an 8-bit store from general registers; the fourth
// sample of every pixel is neither read nor written.
inline void StoreTwelveKeepFourth(uint8_t* d, __m128i bytes)
{
#if QM_R4_VARIANT >= 4
    // The pixels' first two samples as four words, their third samples after them.
    const __m128i order = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 2, 5, 8, 11, -1, -1, -1, -1));
    const uint64_t words = static_cast<uint64_t>(_mm_cvtsi128_si64(order));
    const uint32_t thirds = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(order, 8)));
    auto pixel = [d](int q, uint64_t two, uint32_t third) {
        const uint16_t w = static_cast<uint16_t>(two);
        std::memcpy(d + 4 * q, &w, 2);
        d[4 * q + 2] = static_cast<uint8_t>(third);
    };
    pixel(0, words, thirds);
    pixel(1, words >> 16, thirds >> 8);
    pixel(2, words >> 32, thirds >> 16);
    pixel(3, words >> 48, thirds >> 24);
#else
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
    const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    auto three = [](uint8_t* p, uint32_t v) {
        const uint16_t two = static_cast<uint16_t>(v);
        std::memcpy(p, &two, 2);
        p[2] = static_cast<uint8_t>(v >> 16);
    };
    three(d, static_cast<uint32_t>(low));
    three(d + 4, static_cast<uint32_t>(low >> 24));
    three(d + 8, static_cast<uint32_t>(low >> 48) | (high << 16));
    three(d + 12, high >> 8);
#endif
}
#endif

#include "sdk/imaging/resize4/Resize4Nearest.inl"
#include "sdk/imaging/resize4/Resize4Linear.inl"
#include "sdk/imaging/resize4/Resize4Cubic.inl"
#include "sdk/imaging/resize4/Resize4SixTap.inl"

// ---------------------------------------------------------------- worker

// Owns the blocks of one call; releases them on every path.
struct Blocks {
    void* block[12] = {};
    int count = 0;
    bool failed = false;
    template <typename T>
    T* Take(void* p)
    {
        if (p == nullptr) failed = true;
        block[count++] = p;
        return static_cast<T*>(p);
    }
    ~Blocks()
    {
        for (int i = 0; i < count; ++i) AlignedFree(block[i]);
    }
};

// Element counts that do not fit the allocators' int argument count as a
// failed allocation.
inline int Count(long long n) { return n > INT_MAX ? 0 : static_cast<int>(n); }

// p + nudge, truncated toward zero, kept inside the int range.
inline int TruncNudged(double p)
{
    const double v = p + kNudge;
    if (!(v > -1073741824.0)) return -1073741824;
    if (!(v < 1073741824.0)) return 1073741824;
    return static_cast<int>(v);
}

// Destination size along one axis (size mode 1). Returns false for -201.
inline bool ScaledSize(double scaled, int& size)
{
    const double t = scaled + kNudge;
    if (!(t < static_cast<double>(size))) return true;  // the whole bound is used
    const int n = static_cast<int>(t);
    if (n > 0) {
        size = n;
        return true;
    }
    if (t >= 0.5) {
        size = 1;
        return true;
    }
    return false;
}

// Size mode 0: the count of positions a step of `step` gives over `span`
// (plus `plus`), when it is below the bound; at least 1.
inline void SteppedSize(double span, double step, int plus, int& size)
{
    const double t = span / step + kNudge;
    if (!(t + plus < static_cast<double>(size))) return;
    const int n = static_cast<int>(t) + plus;
    size = n > 1 ? n : 1;
}

// Fills one axis's index table and the method's table.
//   origin: region x or y; sourceSize: source width or height; regionSize: clipped.
void FillAxis(int method, int sampleType, bool columns, int count, double start, double step, int origin,
              int sourceSize, int regionSize, int multiplier, int32_t* index, void* table)
{
    const int lastPixel = sourceSize - 1 - origin;  // relative to the region
    double p = start;
    for (int j = 0; j < count; ++j, p += step) {
        int k;
        if (method == kInterpNearest) {
            // The region's last pixel bounds every index, also for a size
            // rounded up to one pixel, whose centre falls on the region's edge.
            k = TruncNudged(p);
            if (k > regionSize - 1) k = regionSize - 1;
            if (k < 0) k = 0;
        } else {
            // Keep positions inside the picture (only shifts can move them out).
            double q = p;
            if (q < -origin) q = -origin;
            if (q > lastPixel) q = lastPixel;
            k = TruncNudged(q);
            if (k > lastPixel) k = lastPixel;
            if (method == kInterpLinear) {
                if (k >= lastPixel) {
                    k = lastPixel - 1;
                    if (sampleType == kSampleFloat) {
                        static_cast<float*>(table)[j] = 1.0f;
                    } else if (columns) {
                        static_cast<uint16_t*>(table)[2 * j] = 0;
                        static_cast<uint16_t*>(table)[2 * j + 1] = 16384;
                    } else {
                        static_cast<uint16_t*>(table)[j] = 16384;
                    }
                } else if (sampleType == kSampleFloat) {
                    static_cast<float*>(table)[j] = static_cast<float>(q - k);
                } else {
                    int a = TruncNudged((q - k) * 16384.0);
                    if (a < 0) a = 0;
                    if (a > 16384) a = 16384;
                    if (columns) {
                        static_cast<uint16_t*>(table)[2 * j] = static_cast<uint16_t>(16384 - a);
                        static_cast<uint16_t*>(table)[2 * j + 1] = static_cast<uint16_t>(a);
                    } else {
                        static_cast<uint16_t*>(table)[j] = static_cast<uint16_t>(a);
                    }
                }
            } else if (method == kInterpCubic) {
                const int a = origin + k;
                if (a == sourceSize - 1) {
                    k -= 2;
                    static_cast<float*>(table)[j] = 2.0f;
                } else {
                    if (a == 0) {
                        k += 1;
                    } else if (a == sourceSize - 2) {
                        k -= 1;
                    }
                    static_cast<float*>(table)[j] = static_cast<float>(q - k);
                }
            } else {
                static_cast<float*>(table)[j] = static_cast<float>(q - k);
            }
        }
        index[j] = k * multiplier;
    }
}

}  // namespace

const Resize4Kernel QM_R4_TABLE[kResize4KernelCount] = {
    // nearest: three of `channels`, one channel, four channels
    &ResizeNearestKernel<uint8_t, 3>, &ResizeNearestKernel<uint16_t, 3>, &ResizeNearestKernel<float, 3>,
    &ResizeNearestKernel<uint8_t, 1>, &ResizeNearestKernel<uint16_t, 1>, &ResizeNearestKernel<float, 1>,
    &ResizeNearestKernel<uint8_t, 4>, &ResizeNearestKernel<uint16_t, 4>, &ResizeNearestKernel<float, 4>,
    // linear: multi-channel, one channel
    &LinearU8Cn, &LinearU16Cn, &LinearFloatCn,
    &LinearU8C1, &LinearU16C1, &LinearFloatC1,
    // cubic: multi-channel, one channel
    &CubicU8Cn, &CubicU16Cn, &CubicFloatCn,
    &CubicU8C1, &CubicU16C1, &CubicFloatC1,
    // six-tap: multi-channel, one channel
    &SixTapU8Cn, &SixTapU16Cn, &SixTapFloatCn,
    &SixTapU8C1, &SixTapU16C1, &SixTapFloatC1,
    // six-tap without edge handling (never selected by the worker): multi-channel, one channel
    &SixTapInnerU8Cn, &SixTapInnerU16Cn, &SixTapInnerFloatCn,
    &SixTapInnerU8C1, &SixTapInnerU16C1, &SixTapInnerFloatC1,
};

int QM_R4_WORKER(const void* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
                 int roiWidth, int roiHeight, void* destination, int destinationStep, int destinationWidth,
                 int destinationHeight, double xFactor, double yFactor, double xShift, double yShift, int channels,
                 int processed, int sampleType, int planar, int interpolation, int sizeMode)
{
    // 1. Checks, in order; nothing is written on any of them.
    if (source == nullptr || destination == nullptr) return kImgNullPointer;
    if (sourceWidth <= 0 || sourceHeight <= 0 || roiX < 0 || roiY < 0 || roiWidth <= 0 || roiHeight <= 0) {
        return kImgBadSize;
    }
    if (roiX >= sourceWidth || roiY >= sourceHeight) return kImgRoiOutside;
    if (destinationWidth <= 0 || destinationHeight <= 0) return kImgBadSize;
    // Not-a-number fails these tests as well.
    if (!(xFactor > 0.0) || !(yFactor > 0.0)) return kImgBadFactor;
    if (interpolation != kInterpNearest && interpolation != kInterpLinear && interpolation != kInterpCubic &&
        interpolation != kInterpWide) {
        return kImgBadInterpolation;
    }
    // Layouts outside the interface would index past a kernel group or mis-stride a pass.
    if (sampleType < kSample8u || sampleType > kSampleFloat) return kImgBadSize;
    if (processed != 1 && processed != 3 && processed != 4) return kImgBadSize;
    if (planar == 0 && processed == 4 && channels != 4) return kImgBadSize;
    if (planar == 0 && processed == 3 && (channels < 3 || (interpolation != kInterpNearest && channels > 4))) {
        return kImgBadSize;
    }
    if (planar == 0 && processed == 1 && channels < 1) return kImgBadSize;
    if (planar != 0) {
        const void* const* sp = static_cast<const void* const*>(source);
        void* const* dp = static_cast<void* const*>(destination);
        const int planes = processed == 3 ? 3 : 4;
        for (int i = 0; i < planes; ++i) {
            if (sp[i] == nullptr || dp[i] == nullptr) return kImgNullPointer;
        }
    }

    // 2. Small pictures lower the method (by the whole source size).
    int method = interpolation;
    if ((sourceWidth < 8 || sourceHeight < 8) && method == kInterpWide) method = kInterpCubic;
    if ((sourceWidth < 4 || sourceHeight < 4) && method == kInterpCubic) method = kInterpLinear;
    if (sourceWidth < 2 || sourceHeight < 2) method = kInterpNearest;

    // 3. Clip the region.
    if (static_cast<long long>(roiX) + roiWidth > sourceWidth) roiWidth = sourceWidth - roiX;
    if (static_cast<long long>(roiY) + roiHeight > sourceHeight) roiHeight = sourceHeight - roiY;

    // 4 to 6. Destination size, steps and starts.
    int width = destinationWidth;
    int height = destinationHeight;
    double xStep, yStep, xStart, yStart;
    if (sizeMode == 1) {
        const double o = roiWidth * xFactor;
        const double i = roiHeight * yFactor;
        if (!ScaledSize(o, width)) return kImgTooSmall;
        if (!ScaledSize(i, height)) return kImgTooSmall;
        if (method == kInterpNearest) {
            xStep = 1.0 / xFactor;
            yStep = 1.0 / yFactor;
            xStart = 0.5 / xFactor;
            yStart = 0.5 / yFactor;
        } else {
            xStep = o > 1.0 ? (roiWidth - 1) / (o - 1.0) : 0.0;
            yStep = i > 1.0 ? (roiHeight - 1) / (i - 1.0) : 0.0;
            xStart = 0.0;
            yStart = 0.0;
        }
    } else {
        xStep = xFactor;
        yStep = yFactor;
        if (method == kInterpNearest) {
            SteppedSize(roiWidth, xStep, 0, width);
            SteppedSize(roiHeight, yStep, 0, height);
            xStart = 0.5 * xStep;
            yStart = 0.5 * yStep;
        } else {
            SteppedSize(roiWidth - 1, xStep, 1, width);
            SteppedSize(roiHeight - 1, yStep, 1, height);
            xStart = 0.0;
            yStart = 0.0;
        }
    }
    xStart += xShift;
    yStart += yShift;

    // 7. Source start and steps in elements.
    const int elementShift = sampleType == kSample8u ? 0 : (sampleType == kSample16u ? 1 : 2);
    const int elementSize = 1 << elementShift;
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(roiY) * sourceStep;
    const ptrdiff_t packedOffset = rowBytes + static_cast<ptrdiff_t>(roiX) * channels * elementSize;
    const ptrdiff_t planeOffset = rowBytes + static_cast<ptrdiff_t>(roiX) * elementSize;
    const int sourceElementStep = sourceStep >> elementShift;
    const int destinationElementStep = destinationStep >> elementShift;

    // 8 to 10. Tables, then row buffers.
    Blocks blocks;
    int32_t* rowIndex = blocks.Take<int32_t>(QM_R4_ALLOC32(height));
    if (blocks.failed) return kImgNoMemory;
    int32_t* columnIndex = blocks.Take<int32_t>(QM_R4_ALLOC32(width));
    if (blocks.failed) return kImgNoMemory;
    void* rowTable = nullptr;
    void* columnTable = nullptr;
    float* rowWeights6 = nullptr;
    float* columnWeights6 = nullptr;
    const bool fixedPoint = method == kInterpLinear && sampleType != kSampleFloat;
    if (method != kInterpNearest) {
        if (fixedPoint) {
            rowTable = blocks.Take<void>(QM_R4_ALLOC16(height));
            if (!blocks.failed) columnTable = blocks.Take<void>(QM_R4_ALLOC16(Count(2LL * width)));
        } else {
            rowTable = blocks.Take<void>(QM_R4_ALLOC32(height));
            if (!blocks.failed) columnTable = blocks.Take<void>(QM_R4_ALLOC32(width));
        }
        if (blocks.failed) return kImgNoMemory;
    }
    const bool onePerPixel = planar != 0 || processed == 1;
    const int columnMultiplier = onePerPixel ? 1 : channels;
    FillAxis(method, sampleType, false, height, yStart, yStep, roiY, sourceHeight, roiHeight, sourceElementStep,
             rowIndex, rowTable);
    FillAxis(method, sampleType, true, width, xStart, xStep, roiX, sourceWidth, roiWidth, columnMultiplier,
             columnIndex, columnTable);
    int verticalEnlargement = 0;
    if (method == kInterpWide) {
        columnWeights6 = blocks.Take<float>(QM_R4_ALLOC32(Count(6LL * width)));
        if (!blocks.failed) rowWeights6 = blocks.Take<float>(QM_R4_ALLOC32(Count(6LL * height)));
        if (blocks.failed) return kImgNoMemory;
        QM_R4_WEIGHTS(static_cast<const float*>(columnTable), width, columnWeights6);
        QM_R4_WEIGHTS(static_cast<const float*>(rowTable), height, rowWeights6);
        verticalEnlargement = sizeMode == 1 ? (yFactor >= 1.0 ? 1 : 0) : (yFactor < 1.0 ? 1 : 0);
    }
    const int bufferCount =
        method == kInterpLinear ? 2 : (method == kInterpCubic ? 4 : (method == kInterpWide ? 6 : 0));
    const long long bufferLength = onePerPixel ? width + 4LL : (processed == 3 ? 3LL * width + 12 : 4LL * width + 16);
    void* buffers[6] = {};
    for (int b = 0; b < bufferCount && !blocks.failed; ++b) {
        buffers[b] = blocks.Take<void>(fixedPoint ? QM_R4_ALLOC16(Count(bufferLength))
                                                  : QM_R4_ALLOC32(Count(bufferLength)));
    }
    if (blocks.failed) return kImgNoMemory;

    // 11. Kernel selection and the call (once, or once per plane).
    const int base = method == kInterpNearest ? kGroupNearestC3
                     : method == kInterpLinear ? kGroupLinear
                     : method == kInterpCubic  ? kGroupCubic
                                               : kGroupSixTap;
    int entry;
    if (planar != 0) {
        entry = base + 3 + sampleType;
    } else {
        entry = base + sampleType + (processed == 1 ? 3 : ((method == kInterpNearest && processed == 4) ? 6 : 0));
    }

    Resize4Job job{};
    job.sourceStep = sourceElementStep;
    job.destinationStep = destinationElementStep;
    job.width = width;
    job.height = height;
    job.rowIndex = rowIndex;
    job.columnIndex = columnIndex;
    job.rowTable = method == kInterpWide ? rowWeights6 : rowTable;
    job.columnTable = method == kInterpWide ? columnWeights6 : columnTable;
    for (int b = 0; b < 6; ++b) job.buffers[b] = buffers[b];
    job.regionX = roiX;
    job.regionY = roiY;
    job.columnsFromRegion = sourceWidth - roiX;
    job.rowsFromRegion = sourceHeight - roiY;
    job.verticalEnlargement = verticalEnlargement;
    job.channels = planar != 0 ? 0 : channels;
    job.processed = planar != 0 ? 0 : processed;

    if (const Resize4Probe* probe = GetResize4Probe()) {
        if (probe->onCall != nullptr) {
            const Resize4CallInfo info{QM_R4_VARIANT, method,     entry,      width,          height,
                                       sampleType,    planar,     rowIndex,   columnIndex,    rowTable,
                                       columnTable,   rowWeights6, columnWeights6, bufferCount};
            probe->onCall(probe->context, info);
        }
    }

    const Resize4Kernel kernel = QM_R4_TABLE[entry];
    int status = kImgOk;
    if (planar == 0) {
        job.source = static_cast<const uint8_t*>(source) + packedOffset;
        job.destination = destination;
        status = kernel(job);
    } else {
        const void* const* sp = static_cast<const void* const*>(source);
        void* const* dp = static_cast<void* const*>(destination);
        const int planes = processed == 3 ? 3 : 4;
        for (int i = 0; i < planes && status == kImgOk; ++i) {
            job.source = static_cast<const uint8_t*>(sp[i]) + planeOffset;
            job.destination = dp[i];
            status = kernel(job);
        }
    }
    // 12. The blocks go back to the allocator as `blocks` ends.
    return status;
}
