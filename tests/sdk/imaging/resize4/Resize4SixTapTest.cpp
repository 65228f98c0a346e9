// Six-tap kernels called through every variant's kernel table with tables of
// our own: the tap rows and columns read at the picture's edges, the rounding
// of the column passes, the ring of six row buffers counted through the probe,
// the kernels without edge handling, and a random table-driven run of the
// worker against the scalar model.

#include "tests/sdk/imaging/resize4/Resize4Support.h"

#include "tests/sdk/imaging/core/GuardedBuffer.h"

#include <memory>

namespace {

using namespace r4test;

// The value has two uses here: it is the sample type argument of the worker, and KernelCall::Entry
// adds it to a group's base to find the kernel for that type.
template <typename T>
constexpr int TypeOf()
{
    return std::is_same_v<T, uint8_t> ? kSample8u : (std::is_same_v<T, uint16_t> ? kSample16u : kSampleFloat);
}

struct Layout {
    const char* name;
    int channels, processed;  // processed 1: one channel (the plane kernels)
};
// The order matters: tests pick entries 0, 2 and 3 by index, and RandomRun relies on the
// one-channel layout being last when it chooses its planar cases.
const Layout kLayouts[] = {{"four", 4, 4}, {"three of three", 3, 3}, {"three of four", 4, 3}, {"one", 1, 1}};

// A 32-byte aligned row buffer with canaries from `floats` on.
struct Buffer {
    // Fills the usable part as well as the 16 floats behind it. The count n marks where the
    // canaries begin, and KernelCall::Run checks them after the kernel returns.
    explicit Buffer(int floats) : n(floats), p(static_cast<float*>(AlignedMalloc32(floats + 16)))
    {
        for (int i = 0; i < n + 16; ++i) p[i] = -12345.0f;
    }
    ~Buffer() { AlignedFree(p); }
    // The destructor frees p, so a copy would free the same block twice.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    int n;
    float* p;
};

// One kernel call built from source and destination positions (relative to
// the region), weights, and a picture held in memory top-down or bottom-up.
template <typename T>
struct KernelCall {
    // Expect reads this top-down picture in both orientations. When memory is set, it must hold
    // the same rows with the same step, in the order that bottomUp states, or the two methods
    // describe different calls.
    const Picture<T>* src = nullptr;
    const T* memory = nullptr;  // where the picture's rows lie (null: src's own samples)
    bool bottomUp = false;
    int roiX = 0, roiY = 0;
    Layout layout{};
    // One entry per destination column and row, holding the source position of the tap with index
    // 2. The six taps reach from two before it to three after it, and the sizes of these vectors
    // set the destination's width and height.
    std::vector<int> xs, ys;
    // Six weights per entry of xs and of ys, in tap order. Both methods index them as 6 * i
    // without a size check, so the lengths must match the positions.
    std::vector<float> columnWeights, rowWeights;
    int verticalEnlargement = 0;
    bool inner = false;                 // the kernels without edge handling
    const float* columnWeightsAt = nullptr;  // another copy of the column weights, if set

    // Distance between neighbouring pixels in samples, while Values counts the samples filtered in
    // each. For three of four they are 4 and 3, and the difference is the sample that must stay
    // untouched.
    int Pixel() const { return layout.processed == 1 ? 1 : layout.channels; }
    int Values() const { return layout.processed == 1 ? 1 : layout.processed; }
    int Entry() const
    {
        // Within a group the plane kernels come three entries after those for whole pixels, and
        // the sample type selects among the three.
        const int base = inner ? kGroupSixTapInner : kGroupSixTap;
        return base + (layout.processed == 1 ? 3 : 0) + TypeOf<T>();
    }

    // Runs variant v into dst (dstStep samples per row).
    void Run(int v, std::vector<T>& dst, int dstStep) const
    {
        const int width = static_cast<int>(xs.size()), height = static_cast<int>(ys.size());
        const T* rows = memory != nullptr ? memory : src->samples.data();
        // Steps and offsets are in samples here, whereas the worker takes bytes. Bottom-up the
        // step is negative and the start moves to the last stored row, so row offsets shrink as y
        // grows: with a step of 51, row 2 has offset -102.
        const int step = bottomUp ? -src->step : src->step;
        const T* first = rows + (bottomUp ? static_cast<ptrdiff_t>(src->height - 1) * src->step : 0);
        std::vector<int32_t> rowIndex, columnIndex;
        for (int y : ys) rowIndex.push_back(y * step);
        for (int x : xs) columnIndex.push_back(x * Pixel());
        std::vector<std::unique_ptr<Buffer>> buffers;
        Resize4Job j{};
        for (int b = 0; b < 6; ++b) {
            // Three-value pixels may spill one float past the row (into the worker's spare elements).
            buffers.push_back(std::make_unique<Buffer>(Values() * width + (Values() == 3 ? 1 : 0)));
            j.buffers[b] = buffers.back()->p;
        }
        // The source pointer is the region's first pixel, not the picture's. Rows and columns
        // before it are reached by negative offsets, and regionX and regionY tell the kernel how
        // many exist.
        j.source = first + static_cast<ptrdiff_t>(roiY) * step + static_cast<ptrdiff_t>(roiX) * Pixel();
        j.destination = dst.data();
        j.sourceStep = step;
        j.destinationStep = dstStep;
        j.width = width;
        j.height = height;
        j.rowIndex = rowIndex.data();
        j.columnIndex = columnIndex.data();
        j.rowTable = rowWeights.data();
        j.columnTable = columnWeightsAt != nullptr ? columnWeightsAt : columnWeights.data();
        j.regionX = roiX;
        j.regionY = roiY;
        // Counted from the region's origin to the picture's edge, not to the end of the region:
        // the taps may read picture pixels beyond the region. A region at column 10 of 12 gives 2.
        j.columnsFromRegion = src->width - roiX;
        j.rowsFromRegion = src->height - roiY;
        j.verticalEnlargement = verticalEnlargement;
        // Planes get zero for both counts, since the table entry has already selected a
        // one-channel kernel.
        j.channels = layout.processed == 1 ? 0 : layout.channels;
        j.processed = layout.processed == 1 ? 0 : layout.processed;
        // Variant v must have passed Runs before this call. A failed assertion leaves only this
        // method, and the row buffers are still released by their owners.
        ASSERT_EQ(kTables[v][Entry()](j), kImgOk);
        for (const auto& b : buffers) {
            for (int i = b->n; i < b->n + 16; ++i) ASSERT_EQ(b->p[i], -12345.0f) << "past a row buffer's end";
        }
    }

    // What variant v must write: the scalar recipes of the model, edge rows
    // and columns replaced by the nearest ones inside the picture.
    void Expect(int v, std::vector<T>& dst, int dstStep) const
    {
        const int availX = src->width - roiX, availY = src->height - roiY;
        const int values = Values();
        const bool multi = values > 1;
        auto S = [&](int x, int y, int c) {
            // Clamping is relative to the region but bounded by the picture, so a region at column
            // 1 still reads the column to its left: tap -2 becomes -1, which is picture column 0.
            x = std::max(-roiX, std::min(availX - 1, x));
            y = std::max(-roiY, std::min(availY - 1, y));
            return static_cast<float>(src->samples[static_cast<size_t>(roiY + y) * src->step +
                                                   static_cast<ptrdiff_t>(roiX + x) * Pixel() + c]);
        };
        for (size_t i = 0; i < ys.size(); ++i) {
            std::vector<float> b[6];
            for (int t = 0; t < 6; ++t) {
                const int y = ys[i] - 2 + t;
                for (size_t k = 0; k < xs.size(); ++k) {
                    const int x = xs[k];
                    // True when a tap falls left of the picture: for a region at column 0 that is
                    // x = 0 and 1, for one at column 1 only x = 0. From column 2 on there is no
                    // such case.
                    const bool left = !inner && ((roiX == 0 && x <= 1) || (roiX == 1 && x == 0));
                    // The last tap is x + 3, so with 12 columns available x = 8 is the last
                    // interior position. The samples are clamped already; these flags tell the
                    // model which recipe applies, so that the result can match bit for bit.
                    const bool interior = inner || (!left && x < availX - 3);
                    for (int c = 0; c < values; ++c) {
                        float s[6];
                        for (int u = 0; u < 6; ++u) s[u] = S(x - 2 + u, y, c);
                        b[t].push_back(SixModelRowValue<T>(v, multi, left, interior, &columnWeights[6 * k], s));
                    }
                }
            }
            for (size_t n = 0; n < b[0].size(); ++n) {
                const float col[6] = {b[0][n], b[1][n], b[2][n], b[3][n], b[4][n], b[5][n]};
                // Row values are stored without gaps, the destination with them. For three of
                // four, n = 7 is pixel 2, value 1 and goes to sample 9. Samples that are not
                // processed keep what dst held, so it must start out equal to the buffer given to
                // Run.
                const size_t x = n / values, c = n % values;
                dst[i * dstStep + x * Pixel() + c] = SixModelColumnValue<T>(v, &rowWeights[6 * i], col);
            }
        }
    }
};

// Makes a pass copy a single tap: the sum is that sample times 1 plus five zeros, which is exact
// in float. Tap 2 is the position itself, so it leaves the pass without a shift.
std::vector<float> OneHot(size_t count, int tap)
{
    std::vector<float> w(6 * count, 0.0f);
    for (size_t i = 0; i < count; ++i) w[6 * i + tap] = 1.0f;
    return w;
}

std::vector<float> RandomWeights(size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<float> f(count);
    // Fractions from 0 to 0.999 in steps of a thousandth. The generator's sequence is fixed by the
    // C++ standard, so a seed gives the same weights with every library.
    for (auto& x : f) x = static_cast<float>(rng() % 1000) / 1000.0f;
    return SixTapWeights(0, f);
}

// Sample codes that name their column, row and channel exactly.
template <typename T>
Picture<T> CodedPicture(int width, int height, int channels)
{
    Picture<T> p{width, height, channels, width * channels + 3, {}};
    // The three padding samples of a row stay 0, while the 16-bit and float codes start at 1, so a
    // read from the padding shows up as a wrong value.
    p.samples.assign(static_cast<size_t>(p.step) * height, T(0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For x = 5, y = 3, c = 1 the 8-bit code is 1 + 5 + 51 + 89 = 146 and the wider one 1
            // + 5 + 192 + 4096 = 4294. The wider codes stay distinct while the width is below 64
            // and the height at most 64, and fit 16 bits for four channels.
            for (int c = 0; c < channels; ++c) {
                // 8-bit codes repeat only far apart.
                p.at(x, y, c) = sizeof(T) == 1 ? static_cast<T>((1 + x + 17 * y + 89 * c) & 0xFF)
                                               : static_cast<T>(1 + x + 64 * y + 4096 * c);
            }
        }
    }
    return p;
}

// Both ends are included: Range(0, 7) gives eight positions.
std::vector<int> Range(int from, int to)
{
    std::vector<int> r;
    for (int i = from; i <= to; ++i) r.push_back(i);
    return r;
}

// Tells whether a row list may run with verticalEnlargement set, which the tests do only if no
// advance is larger than 1. Repeated rows are fine: 0, 0, 1, 1, 2 qualifies, 0, 3, 6 does not. A
// list of one row qualifies as well.
bool SingleSteps(const std::vector<int>& ys)
{
    for (size_t i = 1; i < ys.size(); ++i) {
        if (ys[i] - ys[i - 1] > 1) return false;
    }
    return true;
}

// Positions are relative to the region, so the largest useful one is the picture's size minus the
// region's origin minus 1.
struct EdgeCase {
    const char* name;
    int width, height, roiX, roiY;
    std::vector<int> xs, ys;
};

// The remaining width is what lies between the region's origin and the picture's right edge. For
// width 14 and origin 2 it is 12, so positions 9, 10 and 11 each lose a different number of taps
// on the right. The reduction cases leave out 9, or 9 and 10, to show that a column loop copes
// when one of these runs is empty.
const EdgeCase kEdgeCases[] = {
    {"region at the corner: taps -2 and -1 read row and column 0", 12, 12, 0, 0,
     {0, 0, 1, 1, 2, 3, 5, 8, 9, 10, 11, 11}, {0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11}},
    {"region at 1, 1: tap -1 reads the row and column above and left, -2 repeats it", 12, 12, 1, 1,
     {0, 0, 1, 2, 7, 8, 9, 10}, {0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"region at 2, 2: both rows and columns before it read", 12, 12, 2, 2, {0, 1, 2, 3, 6, 7, 8, 9},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"remaining width and height 1", 12, 12, 11, 11, {0, 0, 0}, {0, 0}},
    {"remaining width and height 2", 12, 12, 10, 10, {0, 1, 1}, {0, 1, 1}},
    {"remaining width and height 3", 12, 12, 9, 9, {0, 1, 2}, {0, 1, 2}},
    {"region ending before the right and bottom edges reads the columns and rows beyond", 16, 16, 0, 0,
     Range(0, 7), Range(0, 6)},
    {"reduction skipping the remaining width - 3 run", 14, 14, 2, 0, {0, 3, 6, 8, 10, 11}, {0, 3, 6, 9, 12, 13}},
    {"reduction skipping the remaining width - 3 and - 2 runs", 14, 14, 2, 2, {0, 4, 8, 11}, {0, 4, 8, 11}},
    {"reduction by six and more rows", 10, 40, 3, 0, {0, 2, 4, 6}, {0, 6, 13, 20, 29, 39}},
};

// Every tap of every destination pixel, one at a time: weights 1 on one row
// tap and one column tap give exactly the sample those taps read.
template <typename T>
void CheckEdgeTaps(int v)
{
    for (const EdgeCase& e : kEdgeCases) {
        for (const Layout& l : kLayouts) {
            const Picture<T> src = CodedPicture<T>(e.width, e.height, l.channels);
            for (int flag = 0; flag < 2; ++flag) {
                // The flag promises advances of at most one row, so reductions run with it clear
                // only.
                if (flag == 1 && !SingleSteps(e.ys)) continue;
                for (int bottomUp = 0; bottomUp < 2; ++bottomUp) {
                    std::vector<T> flipped(src.samples.size());
                    for (int y = 0; y < e.height; ++y) {
                        // Whole rows are copied, padding included, so the flipped picture has the
                        // same step and differs in row order alone.
                        std::copy_n(&src.samples[static_cast<size_t>(y) * src.step], src.step,
                                    &flipped[static_cast<size_t>(e.height - 1 - y) * src.step]);
                    }
                    // The passes are separable: each row tap with the centre column tap and
                    // each column tap with the centre row tap.
                    for (int tr = 0; tr < 6; ++tr) {
                        for (int tc = 0; tc < 6; ++tc) {
                            // Leaves 11 of the 36 pairs: six with the centre column tap and six
                            // with the centre row tap, less the one counted twice.
                            if (tr != 2 && tc != 2) continue;
                            KernelCall<T> k;
                            k.src = &src;
                            k.memory = bottomUp ? flipped.data() : nullptr;
                            k.bottomUp = bottomUp != 0;
                            k.roiX = e.roiX;
                            k.roiY = e.roiY;
                            k.layout = l;
                            k.xs = e.xs;
                            k.ys = e.ys;
                            k.columnWeights = OneHot(e.xs.size(), tc);
                            k.rowWeights = OneHot(e.ys.size(), tr);
                            k.verticalEnlargement = flag;
                            const int dstStep = static_cast<int>(e.xs.size()) * l.channels + 2;
                            std::vector<T> dst(static_cast<size_t>(dstStep) * e.ys.size(), T(7));
                            // Expected samples come straight from the coded picture here, without
                            // the model, so this part would also catch an error that the model and
                            // the kernels share. The two spare samples per row and any unprocessed
                            // channel must still hold 7.
                            std::vector<T> expected = dst;
                            for (size_t i = 0; i < e.ys.size(); ++i) {
                                // The lowest and highest rows the picture offers, seen from the
                                // region. With the region at row 1, position 0 and tap 0 ask for
                                // row -2 and get -1, the picture's first row.
                                const int y = std::clamp(e.ys[i] - 2 + tr, -e.roiY, e.height - e.roiY - 1);
                                for (size_t j = 0; j < e.xs.size(); ++j) {
                                    const int x = std::clamp(e.xs[j] - 2 + tc, -e.roiX, e.width - e.roiX - 1);
                                    for (int c = 0; c < (l.processed == 1 ? 1 : l.processed); ++c) {
                                        expected[i * dstStep + j * k.Pixel() + c] =
                                            src.at(e.roiX + x, e.roiY + y, c);
                                    }
                                }
                            }
                            k.Run(v, dst, dstStep);
                            ASSERT_TRUE(SameBytes(dst, expected))
                                << e.name << ", " << l.name << ", row tap " << tr << ", column tap " << tc
                                << ", flag " << flag << (bottomUp ? ", bottom-up" : "") << ", variant " << v;
                        }
                    }
                    // Weights of the generator: each variant's recipes bit for bit.
                    KernelCall<T> k;
                    k.src = &src;
                    k.memory = bottomUp ? flipped.data() : nullptr;
                    k.bottomUp = bottomUp != 0;
                    k.roiX = e.roiX;
                    k.roiY = e.roiY;
                    k.layout = l;
                    k.xs = e.xs;
                    k.ys = e.ys;
                    // Different seeds keep row and column weights apart, so a kernel that mixed up
                    // the two tables would not pass unnoticed.
                    k.columnWeights = RandomWeights(e.xs.size(), 5);
                    k.rowWeights = RandomWeights(e.ys.size(), 6);
                    k.verticalEnlargement = flag;
                    const int dstStep = static_cast<int>(e.xs.size()) * l.channels + 2;
                    std::vector<T> dst(static_cast<size_t>(dstStep) * e.ys.size(), T(7));
                    std::vector<T> expected = dst;
                    k.Expect(v, expected, dstStep);
                    k.Run(v, dst, dstStep);
                    ASSERT_TRUE(SameBytes(dst, expected)) << e.name << ", " << l.name << ", variant " << v;
                }
            }
        }
    }
}

TEST(Resize4SixTap, EdgeTapsReadTheNearestPictureRowAndColumnInEveryVariant)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        CheckEdgeTaps<uint8_t>(v);
        CheckEdgeTaps<uint16_t>(v);
        CheckEdgeTaps<float>(v);
    }
}

// ---- rounding of the column passes ----

struct RoundingCase {
    // The source rows hold ones, so the column pass sums w2 and w3 alone and the expected integer
    // shows nothing but its rounding and clipping.
    const char* name;
    float w2, w3;      // row weights of taps 0 and +1 over rows of ones
    int v01, v24;      // 8-bit results of variants 0 and 1 and of variants 2 to 4
    int u16;           // 16-bit result (all variants) or -1 as v01 / v24
};
// Ties go up: 2.5 gives 3, where rounding to even would give 2. Values a hair below one half tell
// the variants apart, because the precision of the addend decides whether the sum reaches the next
// integer. The large and negative cases check clipping: 300 becomes 255 in 8 bits but stays 300 in
// 16, and 70000 becomes 65535.
const RoundingCase kRounding[] = {
    {"2.5 gives 3", 2.5f, 0, 3, 3, -1},
    {"0.49999985 gives 1 only with the single-precision addend", 0.49999985f, 0, 0, 1, -1},
    {"0.4999999 gives 1", 0.4999999f, 0, 1, 1, -1},
    {"0.4999998 gives 0", 0.4999998f, 0, 0, 0, -1},
    {"100.49999 gives 100", 100.49999f, 0, 100, 100, -1},
    {"-0.7 gives 0", -0.7f, 0, 0, 0, -1},
    {"-3 gives 0", -3.0f, 0, 0, 0, -1},
    {"255.6 gives 255", 255.6f, 0, 255, 255, 256},
    {"300 gives 255 in 8 bits", 300.0f, 0, 255, 255, 300},
    {"70000 gives 65535 in 16 bits", 70000.0f, 0, 255, 255, 65535},
    {"2 + 0.4999999 gives 3", 2.0f, 0.4999999f, 3, 3, -1},
    {"2 + 0.4999998: 2 in variants 0 and 1, 3 with the single-precision sum and addend", 2.0f, 0.4999998f, 2, 3, -1},
};

// Returns the value a column pass gives for the weights of c, after checking that all pixels
// agree. Only EXPECT macros can be used in this body, since ASSERT needs a function that returns
// void.
template <typename T>
int Rounded(int v, const RoundingCase& c)
{
    Picture<T> ones{10, 10, 4, 40, std::vector<T>(400, T(1))};
    KernelCall<T> k;
    k.src = &ones;
    k.layout = kLayouts[2];  // three of four: the keep-alpha pass
    k.xs = {4, 4, 4, 4, 4};
    // Row 4 and column 4 of a 10 x 10 picture have all six taps inside (2 to 7), so edge handling
    // plays no part in the result.
    k.ys = {4};
    // Weight 1 on the centre tap hands exact ones to the column pass, so no rounding from the row
    // pass gets in.
    k.columnWeights = OneHot(5, 2);
    k.rowWeights = {0, 0, c.w2, c.w3, 0, 0};
    std::vector<T> dst(20, T(9));
    k.Run(v, dst, 20);
    // Maps 15 processed values to five pixels of four samples: i = 7 is pixel 2, channel 1, sample
    // 9. The next loop visits the fourth samples, which must keep 9.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(dst[(i / 3) * 4 + i % 3], dst[0]);
    for (int i = 3; i < 20; i += 4) EXPECT_EQ(dst[i], T(9));
    // The dense pass of four channels rounds the same way.
    k.layout = kLayouts[0];
    std::vector<T> dense(20, T(9));
    k.Run(v, dense, 20);
    for (T s : dense) EXPECT_EQ(s, dst[0]);
    return static_cast<int>(dst[0]);
}

TEST(Resize4SixTap, ColumnPassRoundingInEveryVariant)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const RoundingCase& c : kRounding) {
            // The 16-bit expectation falls back to this value when u16 is -1. It is given
            // separately where the 8-bit limit of 255 would hide the result.
            const int expected8 = v <= 1 ? c.v01 : c.v24;
            EXPECT_EQ(Rounded<uint8_t>(v, c), expected8) << c.name << ", variant " << v;
            EXPECT_EQ(Rounded<uint16_t>(v, c), c.u16 >= 0 ? c.u16 : expected8) << c.name << ", 16 bits, variant " << v;
        }
    }
}

TEST(Resize4SixTap, FloatResultsKeepTheOvershootAtASharpEdge)
{
    Picture<float> src{16, 16, 4, 64, std::vector<float>(16 * 64)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // A vertical step from 0 to 1 between columns 7 and 8. The negative outer weights of
            // the filter push results below 0 and above 1 next to it, which float output must
            // keep, while integer output would clip it.
            for (int c = 0; c < 4; ++c) src.at(x, y, c) = x < 8 ? 0.0f : 1.0f;
        }
    }
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        std::vector<float> dst(37 * 4 * 16);
        // 16 columns at 2.3 make 36.8, hence the 37 of the destination. Steps are in bytes: 16
        // pixels of four floats are 256, 37 pixels are 592.
        ASSERT_EQ(kWorkers[v](src.samples.data(), 16, 16, 256, 0, 0, 16, 16, dst.data(), 37 * 16, 37, 16, 2.3, 1.0,
                              0.0, 0.0, 4, 4, kSampleFloat, 0, kInterpWide, 1),
                  kImgOk);
        const auto [lo, hi] = std::minmax_element(dst.begin(), dst.end());
        EXPECT_LT(*lo, -0.01f) << "variant " << v;
        EXPECT_GT(*hi, 1.01f) << "variant " << v;
    }
}

// ---- the ring, counted through the probe ----

struct PassLog {
    std::vector<const void*> rows;
    // The probe carries this object's address and is registered for the object's whole life, so
    // one log should exist at a time. A copy would hold a probe that still writes to the original,
    // hence the deleted copies.
    Resize4Probe probe{this, nullptr, &OnRowPass, nullptr};
    PassLog() { SetResize4ProbeForTesting(&probe); }
    ~PassLog() { SetResize4ProbeForTesting(nullptr); }
    PassLog(const PassLog&) = delete;
    PassLog& operator=(const PassLog&) = delete;
    static void OnRowPass(void* ctx, const void* row, const void*) { static_cast<PassLog*>(ctx)->rows.push_back(row); }
};

// The source rows (relative to the region) a call filtered, in order.
std::vector<int> FilteredRows(int v, const KernelCall<uint8_t>& k)
{
    // The log must be alive while the kernel runs; its destructor then unregisters the probe, so
    // later runs are not recorded.
    PassLog log;
    std::vector<uint8_t> dst(static_cast<size_t>(k.xs.size()) * 4 * k.ys.size());
    k.Run(v, dst, static_cast<int>(k.xs.size()) * 4);
    std::vector<int> rows;
    const uint8_t* region = k.src->samples.data() + static_cast<ptrdiff_t>(k.roiY) * k.src->step + 4 * k.roiX;
    // Turns row addresses into row numbers: an address two steps before the region gives -2. This
    // holds for top-down pictures of four channels, the form in which the ring test calls it.
    for (const void* r : log.rows) rows.push_back(static_cast<int>((static_cast<const uint8_t*>(r) - region) / k.src->step));
    return rows;
}

struct RingCase {
    const char* name;
    int height, roiY;
    bool flag, inner;
    std::vector<int> ys;
    std::vector<int> rows;  // filtered, in order
};

// A destination row y needs source rows y - 2 to y + 3. In the first case y = 3 follows y = 1, the
// window moves from -1..4 to 1..6, and rows 6 and 5 are filtered, newest first. From 21 to 30
// nothing of the old window is left, so all six rows 33 to 28 are filtered and 25 to 27 are
// skipped. Five rows are primed before the first destination row, then its sixth row enters like
// any later one.
const RingCase kRing[] = {
    {"advances of 1 to 6 filter 1 to 6 rows, an advance of 9 filters 6", 60, 5, false, false,
     {0, 1, 3, 6, 10, 15, 21, 30},
     {0, 1, 2, -2, -1, 3, 4, 6, 5, 9, 8, 7, 13, 12, 11, 10, 18, 17, 16, 15, 14, 24, 23, 22, 21, 20, 19, 33, 32, 31, 30,
      29, 28}},
    {"the same without edge handling: five rows primed without copies", 60, 5, false, true,
     {0, 1, 3, 6, 10, 15, 21, 30},
     {-2, -1, 0, 1, 2, 3, 4, 6, 5, 9, 8, 7, 13, 12, 11, 10, 18, 17, 16, 15, 14, 24, 23, 22, 21, 20, 19, 33, 32, 31,
      30, 29, 28}},
    {"one destination row primes the window and brings in row 3", 12, 5, false, false, {0}, {0, 1, 2, -2, -1, 3}},
    {"one destination row near the bottom, flag clear: the last row filtered again", 12, 10, false, false, {0},
     {0, 1, -2, -1, 1}},
    {"one destination row near the bottom, flag set: the last row copied", 12, 10, true, false, {0}, {0, 1, -2, -1}},
    {"enlargement, flag set: every row filtered once, rows past the end copied", 10, 0, true, false,
     {0, 0, 1, 2, 2, 3, 4, 5, 6, 7, 7, 8, 9, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"enlargement, flag clear: rows past the end filtered again from the last row", 10, 0, false, false,
     {0, 0, 1, 2, 2, 3, 4, 5, 6, 7, 7, 8, 9, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9}},
    {"enlargement from row 1: row -1 filtered and repeated for row -2", 10, 1, true, false, {0, 0, 1},
     {0, 1, 2, -1, 3, 4}},
};

TEST(Resize4SixTap, TheRingFiltersOnlyTheRowsThatEnterIt)
{
    Picture<uint8_t> src = RandomPicture<uint8_t>(16, 60, 4, 3);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const RingCase& c : kRing) {
            Picture<uint8_t> picture = src;
            // Only the stated height shrinks; the samples below it stay in memory. A kernel that
            // read past the picture's last row would therefore find different data, and the
            // comparison with the model would fail.
            picture.height = c.height;
            KernelCall<uint8_t> k;
            k.src = &picture;
            // With columns 4 to 11 as centres the taps cover 2 to 14 of 16, so the column edges
            // stay out of play and the kernels without edge handling can use the same positions.
            k.roiX = 4;
            k.roiY = c.roiY;
            k.layout = kLayouts[2];
            k.xs = {0, 1, 2, 3, 4, 5, 6, 7};
            k.ys = c.ys;
            k.columnWeights = RandomWeights(8, 1);
            k.rowWeights = RandomWeights(c.ys.size(), 2);
            k.verticalEnlargement = c.flag ? 1 : 0;
            k.inner = c.inner;
            EXPECT_EQ(FilteredRows(v, k), c.rows) << c.name << ", variant " << v;
            // And the picture is still right.
            std::vector<uint8_t> dst(8 * 4 * c.ys.size(), 5), expected = dst;
            k.Expect(v, expected, 32);
            // A second run, now without the log: FilteredRows has its own destination and its
            // probe is gone.
            k.Run(v, dst, 32);
            EXPECT_TRUE(SameBytes(dst, expected)) << c.name << ", variant " << v;
        }
    }
}

TEST(Resize4SixTap, RowsOfTheSameTapBaseDifferOnlyByTheirWeights)
{
    const Picture<uint16_t> src = RandomPicture<uint16_t>(20, 20, 4, 11);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (bool inner : {false, true}) {
            KernelCall<uint16_t> both;
            both.src = &src;
            both.roiX = both.roiY = 3;
            both.layout = kLayouts[0];
            both.xs = {0, 1, 2, 3, 4, 5};
            // Three destination rows on one source position need the same six rows, so the ring
            // must stand still after the first. Each row is then computed alone with its own six
            // weights, and a ring that moved too early would make the later rows differ.
            both.ys = {0, 0, 0};
            both.columnWeights = RandomWeights(6, 3);
            both.rowWeights = RandomWeights(3, 4);
            both.verticalEnlargement = 1;
            both.inner = inner;
            std::vector<uint16_t> dst(3 * 24);
            both.Run(v, dst, 24);
            for (int i = 0; i < 3; ++i) {
                KernelCall<uint16_t> one = both;
                one.ys = {0};
                one.rowWeights.assign(both.rowWeights.begin() + 6 * i, both.rowWeights.begin() + 6 * i + 6);
                std::vector<uint16_t> alone(24);
                one.Run(v, alone, 24);
                EXPECT_TRUE(std::equal(alone.begin(), alone.end(), dst.begin() + 24 * i)) << "row " << i;
            }
        }
    }
}

// ---- the kernels without edge handling ----

template <typename T>
void CheckInner(int v)
{
    for (const Layout& l : kLayouts) {
        Picture<T> picture = RandomPicture<T>(24, 22, l.channels, 40 + l.channels);
        KernelCall<T> k;
        k.src = &picture;
        // With the origin at 2, tap -2 of position 0 is the picture's first column or row, the
        // closest to the edge these kernels may be used.
        k.roiX = 2;
        k.roiY = 2;
        k.layout = l;
        k.xs = {0, 0, 1, 3, 4, 6, 9, 12, 15, 17, 18};  // taps up to column 2 + 18 + 3 = 23, the last
        k.ys = {0, 1, 1, 2, 5, 8, 14, 16};             // rows up to 2 + 16 + 3 = 21, the last
        k.columnWeights = RandomWeights(k.xs.size(), 7);
        k.rowWeights = RandomWeights(k.ys.size(), 8);
        const int dstStep = static_cast<int>(k.xs.size()) * l.channels + 1;
        std::vector<T> edges(static_cast<size_t>(dstStep) * k.ys.size(), T(3)), inner = edges, expected = edges;
        k.Run(v, edges, dstStep);
        k.inner = true;
        k.Run(v, inner, dstStep);
        k.Expect(v, expected, dstStep);
        ASSERT_TRUE(SameBytes(inner, expected)) << l.name << ", variant " << v;
        // Where every tap lies inside the picture both kernels run the same passes.
        ASSERT_TRUE(SameBytes(inner, edges)) << l.name << ", variant " << v;
    }
}

TEST(Resize4SixTap, InteriorKernelsMatchTheModelAndTheEdgeKernelsInsideThePicture)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        CheckInner<uint8_t>(v);
        CheckInner<uint16_t>(v);
        CheckInner<float>(v);
    }
}

// The last (or first) tap pixel of the kernels without edges is the last (or
// first) pixel of a buffer between protected pages.
template <typename T>
void CheckInnerGuarded(int v, const Layout& l, bool againstEnd, bool bottomUp)
{
    const int w = 13, h = 11;
    // The model reads this ordinary copy, while the kernel reads the guarded one through k.memory,
    // so only the kernel's reads are confined by the protected pages.
    const Picture<T> src = RandomPicture<T>(w, h, l.channels, 23);
    const size_t rowBytes = static_cast<size_t>(src.step) * sizeof(T);
    GuardedBuffer guarded(rowBytes * h, againstEnd ? GuardedBuffer::Side::AgainstEnd : GuardedBuffer::Side::AgainstStart);
    for (int y = 0; y < h; ++y) {
        std::memcpy(guarded.data() + (bottomUp ? h - 1 - y : y) * rowBytes, &src.samples[static_cast<size_t>(y) * src.step],
                    rowBytes);
    }
    KernelCall<T> k;
    k.src = &src;
    k.memory = reinterpret_cast<const T*>(guarded.data());
    k.bottomUp = bottomUp;
    k.layout = l;
    k.inner = true;
    // The region starts at 0, so position 2 puts the first tap on column 0 or row 0. Both ends of
    // the picture are touched without crossing either.
    k.xs = {2, 3, 5, 8, 9};  // column 9 + 3 = 12, the last
    k.ys = {2, 4, 6, 7};     // row 7 + 3 = 10, the last
    k.columnWeights = RandomWeights(5, 9);
    k.rowWeights = RandomWeights(4, 10);
    // Room for four rows of five pixels with up to four samples. The step of 20 serves every
    // layout, and narrower ones leave canaries at the end of each row.
    std::vector<T> dst(5 * 4 * 4, T(1)), expected = dst;
    k.Run(v, dst, 20);
    k.Expect(v, expected, 20);
    ASSERT_TRUE(SameBytes(dst, expected)) << l.name << ", variant " << v;
}

TEST(Resize4SixTap, InteriorKernelsReadOnlyTheirTapPixels)
{
    // Pictures of three-sample pixels and of one channel end exactly at their last pixel.
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (const Layout& l : kLayouts) {
            // Sides 0 and 1 lie against the end, 2 and 3 against the start, and the odd ones are
            // bottom-up, which covers the four combinations.
            for (int side = 0; side < 4; ++side) {
                CheckInnerGuarded<uint8_t>(v, l, side < 2, side % 2 == 1);
                CheckInnerGuarded<uint16_t>(v, l, side < 2, side % 2 == 1);
                CheckInnerGuarded<float>(v, l, side < 2, side % 2 == 1);
            }
        }
    }
}

TEST(Resize4SixTap, OneChannelRowsWriteExactlyTheirCountWhateverTheWeightsAlignment)
{
    const Picture<float> src = RandomPicture<float>(30, 12, 1, 5);
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        // Widths on both sides of common vector sizes, so that full groups and leftovers both
        // occur: 7 and 9 floats surround a group of eight.
        for (int width : {1, 2, 7, 9}) {
            KernelCall<float> k;
            k.src = &src;
            k.roiX = 2;
            k.roiY = 2;
            k.layout = kLayouts[3];
            k.inner = true;
            for (int i = 0; i < width; ++i) k.xs.push_back(i * 2);
            k.ys = {0, 1, 2, 3};
            k.columnWeights = RandomWeights(width, 12);
            k.rowWeights = RandomWeights(4, 13);
            // Buffers are checked for writes past `width` floats by Run.
            std::vector<float> aligned(4 * (width + 3), -1.0f), shifted = aligned;
            k.Run(v, aligned, width + 3);
            // The same weights 8 bytes past a 16-byte boundary.
            float* moved = static_cast<float*>(AlignedMalloc32(6 * width + 2));
            std::copy(k.columnWeights.begin(), k.columnWeights.end(), moved + 2);
            // Run passes this copy to the kernel instead of columnWeights. The block is freed
            // right after the run, so k must not be run again while this pointer is set.
            k.columnWeightsAt = moved + 2;
            k.Run(v, shifted, width + 3);
            AlignedFree(moved);
            EXPECT_TRUE(SameBytes(aligned, shifted)) << "width " << width << ", variant " << v;
            for (int y = 0; y < 4; ++y) {
                for (int x = width; x < width + 3; ++x) EXPECT_EQ(aligned[y * (width + 3) + x], -1.0f);
            }
        }
    }
}

// ---- through the worker ----

TEST(Resize4SixTap, FourChannelsEqualTheirPlanesResizedOneByOne)
{
    // The same samples are resized once as packed pixels and once as four separate planes, so an
    // error that mixes channels or uses a wrong pixel distance makes the two differ.
    const Picture<uint8_t> packed = RandomPicture<uint8_t>(26, 19, 4, 21);
    Picture<uint8_t> planes[4];
    for (int p = 0; p < 4; ++p) {
        planes[p] = Picture<uint8_t>{26, 19, 1, 26, std::vector<uint8_t>(26 * 19)};
        for (int y = 0; y < 19; ++y) {
            for (int x = 0; x < 26; ++x) planes[p].at(x, y, 0) = packed.at(x, y, p);
        }
    }
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (double f : {0.4, 1.0, 2.6}) {
            // Sized for the largest factor: the region of 25 x 19 at 2.6 gives about 65 x 49. Both
            // outputs start as zeros, so the area beyond the result compares equal and the whole
            // buffer can be scanned.
            std::vector<uint8_t> dst(4 * 70 * 50, 0);
            ASSERT_EQ(kWorkers[v](packed.samples.data(), 26, 19, 104, 1, 0, 25, 19, dst.data(), 280, 70, 50, f, f, 0.0,
                                  0.0, 4, 4, kSample8u, 0, kInterpWide, 1),
                      kImgOk);
            std::vector<uint8_t> out[4];
            const void* sp[4];
            void* dp[4];
            for (int p = 0; p < 4; ++p) {
                out[p].assign(70 * 50, 0);
                sp[p] = planes[p].samples.data();
                dp[p] = out[p].data();
            }
            // In planar form the source and destination arguments are arrays of four plane
            // pointers, the steps are those of one plane, and the planar argument is 1.
            ASSERT_EQ(kWorkers[v](sp, 26, 19, 26, 1, 0, 25, 19, dp, 70, 70, 50, f, f, 0.0, 0.0, 4, 4, kSample8u, 1,
                                  kInterpWide, 1),
                      kImgOk);
            int most = 0;
            for (int i = 0; i < 70 * 50; ++i) {
                for (int p = 0; p < 4; ++p) most = std::max(most, std::abs(int(dst[4 * i + p]) - int(out[p][i])));
            }
            // Variants 0 and 1 add the products of both passes in the same order.
            EXPECT_LE(most, v <= 1 ? 0 : 1) << "variant " << v << " factor " << f;
        }
    }
}

TEST(Resize4SixTap, KeepAlphaPassesOfOneToFivePixelsWriteSamplesZeroToTwo)
{
    for (int v = 0; v < kVariantCount; ++v) {
        if (!Runs(v)) continue;
        for (int n : {1, 2, 3, 5}) {
            const auto src = RandomPicture<uint8_t>(12, 12, 4, n);
            // The factor is derived from the wanted width, and the small addend keeps 12 * fx from
            // landing just below n when n / 12 is not exact. Vertically 12 * 0.25 gives the three
            // rows.
            const Request r{0, 0, 12, 12, n, 3, n / 12.0 + 1e-9, 0.25, kInterpWide, 3};
            const int dstStep = 4 * n + 4;
            std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * 3, 0xA5), model = dst;
            ASSERT_EQ(kWorkers[v](src.samples.data(), 12, 12, 48, 0, 0, 12, 12, dst.data(), dstStep, n, 3, r.fx, r.fy,
                                  0.0, 0.0, 4, 3, kSample8u, 0, kInterpWide, 1),
                      kImgOk);
            ASSERT_TRUE(Model(v, src, r, model, dstStep));
            EXPECT_TRUE(SameBytes(dst, model)) << n << " pixels, variant " << v;
            // The row step 4 * n + 4 is a multiple of four, so walking in fours from sample 3
            // meets the fourth sample of every pixel in each row, including the spare one.
            for (size_t i = 3; i < dst.size(); i += 4) EXPECT_EQ(dst[i], 0xA5);
        }
    }
}

// Sizes 8 to 48, regions at every edge, factors 0.3 to 3, every sample type,
// packed and planar, against the model with canaries around the destination,
// and bottom-up giving the same picture.
template <typename T>
void RandomRun(unsigned seed, int cases)
{
    std::mt19937 rng(seed);
    // Both limits are included. All choices come from one generator in a fixed order, so adding or
    // moving a call changes every later case.
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    for (int n = 0; n < cases; ++n) {
        const int w = pick(8, 48), h = pick(8, 48);
        const Layout l = kLayouts[n % 4];
        // Every second one-channel case is planar: n = 3 and 11 are, n = 7 and 15 are packed.
        const bool planar = l.processed == 1 && n % 8 == 3;
        const int origins[] = {0, 1, 2, 3};
        // Every third case starts in the last four columns and the others in the first four, where
        // taps leave the picture. Rows do the same with every fifth case, so the edges meet in
        // varying combinations. The size is drawn without regard to the origin, so regions can
        // also overhang.
        const int rx = n % 3 == 0 ? w - 1 - pick(0, 3) : origins[pick(0, 3)];
        const int ry = n % 5 == 0 ? h - 1 - pick(0, 3) : origins[pick(0, 3)];
        const int rw = pick(1, w), rh = pick(1, h);
        // The remainder runs from 0 to 999, so dividing by 999 makes both limits reachable: 0.3 +
        // 2.7 = 3.0.
        const double fx = 0.3 + 2.7 * (rng() % 1000) / 999.0, fy = 0.3 + 2.7 * (rng() % 1000) / 999.0;
        // Drawn independently of the scaled region, so the destination may be smaller than the
        // result or leave space around it.
        const int dw = pick(1, 60), dh = pick(1, 60);
        const Request r{rx, ry, rw, rh, dw, dh, fx, fy, kInterpWide, planar ? 1 : l.processed};
        const Picture<T> src = RandomPicture<T>(w, h, l.channels, seed + n);
        std::vector<T> flipped(src.samples.size());
        for (int y = 0; y < h; ++y) {
            std::copy_n(&src.samples[static_cast<size_t>(y) * src.step], src.step,
                        &flipped[static_cast<size_t>(h - 1 - y) * src.step]);
        }
        const int dstStep = dw * l.channels + 3, lead = 5;
        std::vector<T> canvas(static_cast<size_t>(dstStep) * dh + 2 * lead);
        // A separate generator fills the canvas, so its size does not shift the choices of later
        // cases. Random canaries also reveal a stray write of a fixed value such as zero.
        std::mt19937 fill(n);
        for (auto& s : canvas) s = RandomSample<T>(fill);
        for (int v = 0; v < kVariantCount; ++v) {
            if (!Runs(v)) continue;
            std::vector<T> expected = canvas;
            std::vector<T> written(expected.begin() + lead, expected.end() - lead);
            // The model runs once per variant from the top-down picture, and both orientations are
            // compared with that result. If it reports no size, the worker has to answer
            // kImgTooSmall.
            const bool sized = Model(v, src, r, written, dstStep);
            std::copy(written.begin(), written.end(), expected.begin() + lead);
            for (int up = 0; up < 2; ++up) {
                std::vector<T> dst = canvas;
                const T* first = up ? flipped.data() + static_cast<size_t>(h - 1) * src.step : src.samples.data();
                const int step = (up ? -1 : 1) * src.step * static_cast<int>(sizeof(T));
                int status;
                if (planar) {
                    // All four pointers name the same plane and the same destination, so whichever
                    // planes the worker processes, each writes identical samples and the
                    // one-channel model describes the result.
                    const void* sp[4] = {first, first, first, first};
                    void* dp[4] = {dst.data() + lead, dst.data() + lead, dst.data() + lead, dst.data() + lead};
                    status = kWorkers[v](sp, w, h, step, rx, ry, rw, rh, dp, dstStep * static_cast<int>(sizeof(T)),
                                         dw, dh, fx, fy, 0.0, 0.0, 4, 3, TypeOf<T>(), 1, kInterpWide, 1);
                } else {
                    status = kWorkers[v](first, w, h, step, rx, ry, rw, rh, dst.data() + lead,
                                         dstStep * static_cast<int>(sizeof(T)), dw, dh, fx, fy, 0.0, 0.0, l.channels,
                                         l.processed, TypeOf<T>(), 0, kInterpWide, 1);
                }
                ASSERT_EQ(status, sized ? kImgOk : kImgTooSmall);
                ASSERT_TRUE(SameBytes(dst, expected))
                    << "case " << n << ": " << w << " x " << h << " " << l.name << (planar ? " planar" : "")
                    << " region " << rx << "," << ry << " " << rw << " x " << rh << " factors " << fx << " x " << fy
                    << (up ? " bottom-up" : "") << ", variant " << v;
            }
        }
    }
}

TEST(Resize4SixTap, RandomTableDrivenRunAgainstTheModel)
{
    // Distinct seeds give each sample type its own sequence of cases. The counts are multiples of
    // eight, so the layouts, packed and planar, come up equally often.
    RandomRun<uint8_t>(1, 120);
    RandomRun<uint16_t>(2, 80);
    RandomRun<float>(3, 80);
}

}  // namespace
