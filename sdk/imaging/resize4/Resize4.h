#pragma once
// Four-channel resize: the general workers of the five code variants, their
// 33-entry kernel tables, the six-tap weight generators, the super-sampling
// dispatchers and a probe through which tests watch a call's tables, its
// kernel choice and its row passes.
//
// The variant entries (ResizeBgraGeneric ... ResizeBgraSsse3, ImagingCore.h)
// call these with 8-bit packed pictures of four samples of which three are
// written; the workers themselves take every sample type and layout.

#include <cstdint>

// Sample types of the worker.
enum : int {
    kSample8u = 0,
    kSample16u = 1,
    kSampleFloat = 2,
};

// Everything one kernel call needs. Steps and offsets are counted in samples
// of the sample type; the tables and row buffers belong to the worker's call.
struct Resize4Job {
    const void* source;       // the region's first sample (of the plane, for planar calls)
    void* destination;        // the destination's first sample
    int sourceStep;
    int destinationStep;
    int width;                // destination width and height after sizing
    int height;
    const int32_t* rowIndex;  // per destination row: source row (from the region's top) x source step
    const int32_t* columnIndex;
    // Linear, 8/16-bit: uint16 row weights and (left, right) uint16 column pairs.
    // Linear, float: one float per row and per column. Cubic: float fractions.
    // Six-tap: six float weights per row and per column.
    const void* rowTable;
    const void* columnTable;
    void* buffers[6];
    int regionX;              // source columns left of the region's first pixel
    int regionY;
    int columnsFromRegion;    // source width - region x
    int rowsFromRegion;       // source height - region y
    int verticalEnlargement;
    int channels;             // 0 in planar calls
    int processed;            // 0 in planar calls
};

// A kernel of the table; returns 0.
using Resize4Kernel = int (*)(const Resize4Job& job);
constexpr int kResize4KernelCount = 33;

extern const Resize4Kernel ResizeKernelTable[kResize4KernelCount];
extern const Resize4Kernel ResizeKernelTableSse[kResize4KernelCount];
extern const Resize4Kernel ResizeKernelTableSse2[kResize4KernelCount];
extern const Resize4Kernel ResizeKernelTableSse3[kResize4KernelCount];
extern const Resize4Kernel ResizeKernelTableSsse3[kResize4KernelCount];

// Kernel-table groups (first entries).
enum : int {
    kGroupNearestC3 = 0,
    kGroupNearestC1 = 3,
    kGroupNearestC4 = 6,
    kGroupLinear = 9,
    kGroupLinearC1 = 12,
    kGroupCubic = 15,
    kGroupCubicC1 = 18,
    kGroupSixTap = 21,
    kGroupSixTapC1 = 24,
    kGroupSixTapInner = 27,    // never selected by the workers
    kGroupSixTapInnerC1 = 30,
};

#define QM_DECLARE_RESIZE4_WORKER(Name)                                                                        \
    int Name(const void* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,        \
             int roiWidth, int roiHeight, void* destination, int destinationStep, int destinationWidth,       \
             int destinationHeight, double xFactor, double yFactor, double xShift, double yShift, int channels, \
             int processed, int sampleType, int planar, int interpolation, int sizeMode);
QM_DECLARE_RESIZE4_WORKER(ResizeGeneral)
QM_DECLARE_RESIZE4_WORKER(ResizeGeneralSse)
QM_DECLARE_RESIZE4_WORKER(ResizeGeneralSse2)
QM_DECLARE_RESIZE4_WORKER(ResizeGeneralSse3)
QM_DECLARE_RESIZE4_WORKER(ResizeGeneralSsse3)
#undef QM_DECLARE_RESIZE4_WORKER

#define QM_DECLARE_RESIZE4_SUPER(Name)                                                                         \
    int Name(const void* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,        \
             int roiWidth, int roiHeight, void* destination, int destinationStep, int destinationWidth,       \
             int destinationHeight, double xFactor, double yFactor, int channels, int processed, int sampleType, \
             int planar);
QM_DECLARE_RESIZE4_SUPER(ResizeSuper)
QM_DECLARE_RESIZE4_SUPER(ResizeSuperSse)
QM_DECLARE_RESIZE4_SUPER(ResizeSuperSse2)
QM_DECLARE_RESIZE4_SUPER(ResizeSuperSse3)
QM_DECLARE_RESIZE4_SUPER(ResizeSuperSsse3)
#undef QM_DECLARE_RESIZE4_SUPER

// L(i / 100) for i = 0 to 300, then zeros.
constexpr int kLanczosTableSize = 305;
extern const float LanczosSampleTable[kLanczosTableSize];

// Six weights per fraction (taps k - 2 to k + 3), by each variant's precision:
// double, single in tap order, and packed single with the sum order 0, 1, 3, 2,
// 4, 5 (variants 2, 3 and 4).
void ComputeLanczosWeights(const float* fractions, int count, float* weights);
void ComputeLanczosWeightsSse(const float* fractions, int count, float* weights);
void ComputeLanczosWeightsSse2(const float* fractions, int count, float* weights, const float* table);
void ResizeLanczosWeightsSse3(const float* fractions, int count, float* weights, const float* table);
void ResizeLanczosWeightsSsse3(const float* fractions, int count, float* weights, const float* table);

// ---- test probe ----

struct Resize4CallInfo {
    int variant;
    int interpolation;   // after lowering
    int kernelEntry;     // the table entry called
    int width;           // destination size after sizing
    int height;
    int sampleType;
    int planar;
    const int32_t* rowIndex;
    const int32_t* columnIndex;
    const void* rowTable;          // as Resize4Job::rowTable (fractions for six-tap)
    const void* columnTable;
    const float* rowWeights6;      // six-tap only
    const float* columnWeights6;
    int bufferCount;
};

struct ResizeSuperPlan;  // resize4-super/ResizeSuper.h

struct Resize4Probe {
    void* context;
    // After the tables are filled, before the kernel runs.
    void (*onCall)(void* context, const Resize4CallInfo& info);
    // Every horizontal pass of an interpolating kernel: the source row and the buffer filled.
    void (*onRowPass)(void* context, const void* sourceRow, const void* buffer);
    // A super-sampling dispatcher was reached with these checks passed and this size.
    void (*onSuper)(void* context, int variant, int width, int height);
    // A super-sampling dispatcher is about to call its kernel with these values.
    void (*onSuperPlan)(void* context, const ResizeSuperPlan& plan) = nullptr;
};
// Tests only: null removes the probe. The probe must outlive the calls it sees.
void SetResize4ProbeForTesting(const Resize4Probe* probe);
const Resize4Probe* GetResize4Probe();
