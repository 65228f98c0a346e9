#pragma once
// Image-processing core: processor detection, the code-variant dispatch and
// the four dispatched entry points (4:2:2 resize, four-channel resize and the
// two 4:2:2 <-> BGRA conversions). Every routine of the family returns one of
// the status codes below.

#include <cstdint>

// Status codes of the image-processing family.
enum : int {
    kImgOk = 0,
    kImgBadSize = -6,
    kImgNullPointer = -8,
    kImgNoMemory = -9,
    kImgBadInterpolation = -22,
    kImgBadFactor = -23,
    kImgTooSmall = -201,
    kImgNotIntel = 20,
    kImgRoiOutside = 29,
};

// Interpolation codes.
enum : int {
    kInterpNearest = 1,
    kInterpLinear = 2,
    kInterpCubic = 4,
    kInterpSuper = 8,
    kInterpWide = 16,
};

// Code variants, in dispatch-table order.
enum : int {
    kVariantGeneric = 0,
    kVariantSse = 1,
    kVariantSse2 = 2,
    kVariantSse3 = 3,
    kVariantSsse3 = 4,
    kVariantCount = 5,
};

// What the processor identification instruction tells (leaf 1 unless noted).
struct CpuInfo {
    int32_t family;          // signature bits 8..11
    int32_t stepping;        // bits 0..3
    int32_t model;           // bits 4..7
    uint32_t featureEdx;     // leaf 1 EDX
    uint32_t leaf2Eax;
    uint32_t leaf2Edx;
    int32_t mmx;             // EDX bit 23
    int32_t sse;             // EDX bit 25
    int32_t sse2;            // EDX bit 26
    int32_t hyperThreading;  // EDX bit 28 and more than one logical processor
    int32_t sse3;            // ECX bit 0
    int32_t intel64;         // extended leaf 0x80000001 EDX bit 29
    int32_t ssse3;           // ECX bit 9
    int32_t coresPerPackage; // leaf 4 EAX bits 26..31 plus 1, or 1
};

// Where identification results come from: the processor by default; tests
// install a source of their own to play any processor.
struct CpuidSource {
    void* context;
    int (*hasCpuid)(void* context);
    // regs: EAX, EBX, ECX, EDX of the given leaf and sub-leaf.
    void (*query)(void* context, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
};
// Installs a source (null restores the processor's own). The source must stay
// valid until it is replaced.
void SetCpuidSource(const CpuidSource* source);
// Counts SetCpuidSource calls, so that results derived from the source can be
// kept until the source changes.
uint32_t GetCpuidSourceGeneration();
// Runs the identification instruction through the installed source.
void QueryCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

int HasCpuid();
int IsGenuineIntel();
int GetCoresPerPackage();
int GetMaxCpuidLeaf();
void ReadCpuInfo(CpuInfo* info);
int GetCpuType();
// Detects the processor through the installed source and sets the variant
// index; kImgOk on an Intel processor, else kImgNotIntel. The detection runs
// once per source: later calls take its outcome until SetCpuidSource installs
// a source again.
int InitCpuDispatch();
// The variant index the entry points use now (0 to 4).
int GetCpuDispatchVariant();
// The variant index of a CPU type code.
int CpuTypeToVariant(int cpuType);

int HasTsc();
int HasMmx();
int HasSse();
int HasSse2();
int HasSse3();
int HasSsse3();
int HasHyperThreading();
int HasIntel64();

uint64_t ReadTimeStampCounter();
uint32_t GetFpuControlWord();
uint32_t GetFpuStatusWord();
uint32_t GetMxcsr();
uint32_t ClearFpuStatus();
uint32_t SetFpuControlBits(uint32_t value, uint32_t mask);
uint32_t SetMxcsrBits(uint32_t value, uint32_t mask);
uint32_t SetFpuControlIfChanged(uint32_t value, uint32_t mask);
uint32_t SetMxcsrRounding(uint32_t value);
void LoadFpuControlWord(uint32_t value);
void LoadMxcsr(uint32_t value);
uint32_t ResetMxcsr();
uint32_t ControlFpuFlags(uint32_t value, uint32_t mask);
uint32_t GetFpuStatusFlags();
uint32_t ClearFpuStatusFlags();
int IsNan64(double value);
int IsFinite64(double value);
int HasDenormalsAreZero();
// pairs: (descriptor, size) ..., ending with descriptor 0. The size of the
// first pair whose descriptor the processor reports in leaf 2, or -1.
int GetCpuCacheSize(const int* pairs);

// Signatures of the dispatched entry points.
using ResizeYuv422Fn = int (*)(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep,
                               int roiX, int roiY, int roiWidth, int roiHeight, uint8_t* destination,
                               int destinationStep, int destinationWidth, int destinationHeight,
                               double xFactor, double yFactor, int interpolation);
using ResizeBgraFn = ResizeYuv422Fn;
using ConvertYuv422ToBgraFn = int (*)(const uint8_t* source, int sourceStep, uint8_t* destination,
                                      int destinationStep, int width, int height, uint8_t alpha);
using ConvertBgraToYuv422Fn = int (*)(const uint8_t* source, int sourceStep, uint8_t* destination,
                                      int destinationStep, int width, int height);

// Dispatched entry points: no checks of their own, the variant decides.
int ResizeYuv422(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
                 int roiWidth, int roiHeight, uint8_t* destination, int destinationStep, int destinationWidth,
                 int destinationHeight, double xFactor, double yFactor, int interpolation);
int ResizeBgra(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX, int roiY,
               int roiWidth, int roiHeight, uint8_t* destination, int destinationStep, int destinationWidth,
               int destinationHeight, double xFactor, double yFactor, int interpolation);
int ConvertYuv422ToBgra(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep, int width,
                        int height, uint8_t alpha);
int ConvertBgraToYuv422(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep, int width,
                        int height);

// Dispatch tables, in variant order.
extern const ResizeYuv422Fn kResizeYuv422Table[kVariantCount];
extern const ResizeBgraFn kResizeBgraTable[kVariantCount];
extern const ConvertYuv422ToBgraFn kConvertYuv422ToBgraTable[kVariantCount];
extern const ConvertBgraToYuv422Fn kConvertBgraToYuv422Table[kVariantCount];

#define QM_DECLARE_IMAGING_VARIANT(Suffix)                                                                       \
    int ResizeYuv422##Suffix(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX,  \
                             int roiY, int roiWidth, int roiHeight, uint8_t* destination, int destinationStep,    \
                             int destinationWidth, int destinationHeight, double xFactor, double yFactor,         \
                             int interpolation);                                                                  \
    int ResizeBgra##Suffix(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStep, int roiX,    \
                           int roiY, int roiWidth, int roiHeight, uint8_t* destination, int destinationStep,      \
                           int destinationWidth, int destinationHeight, double xFactor, double yFactor,           \
                           int interpolation);                                                                    \
    int ConvertYuv422ToBgra##Suffix(const uint8_t* source, int sourceStep, uint8_t* destination,                  \
                                    int destinationStep, int width, int height, uint8_t alpha);                   \
    int ConvertBgraToYuv422##Suffix(const uint8_t* source, int sourceStep, uint8_t* destination,                  \
                                    int destinationStep, int width, int height);

QM_DECLARE_IMAGING_VARIANT(Generic)
QM_DECLARE_IMAGING_VARIANT(Sse)
QM_DECLARE_IMAGING_VARIANT(Sse2)
QM_DECLARE_IMAGING_VARIANT(Sse3)
QM_DECLARE_IMAGING_VARIANT(Ssse3)
#undef QM_DECLARE_IMAGING_VARIANT

// 1 when this processor (asked itself, whatever identification source is
// installed) has AVX2 and the system keeps its registers; asked once.
int ProcessorHasAvx2();

// The two kernels of the SSSE3 variant's conversions, each with the entry's
// checks: 128-bit blocks (Xmm), and 256-bit blocks of the same arithmetic
// with the same bytes (Ymm; only where ProcessorHasAvx2()). The variant's
// entries run the Ymm kernel where the processor has AVX2, else the Xmm one.
int ConvertYuv422ToBgraSsse3Xmm(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                                int width, int height, uint8_t alpha);
int ConvertYuv422ToBgraSsse3Ymm(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                                int width, int height, uint8_t alpha);
int ConvertBgraToYuv422Ssse3Xmm(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                                int width, int height);
int ConvertBgraToYuv422Ssse3Ymm(const uint8_t* source, int sourceStep, uint8_t* destination, int destinationStep,
                                int width, int height);
