#pragma once
// Super-sampling (area averaging) of the four-channel resize: the nine
// kernels of each code variant and the row adders they use for whole-number
// blocks. The dispatchers (ResizeSuper ... ResizeSuperSsse3, Resize4.h) check,
// clip and size a call and hand one kernel the values below.
//
// Kernel arguments: the region's first sample, the destination's first
// sample, both steps in bytes, the source columns that may be read from the
// region's left edge, the destination size, the block width and height
// (1 / factor), the block area's reciprocal (xFactor * yFactor), for the
// three-of-n kernels the samples per pixel, the fraction code (bit 0: the
// block height has a fraction, bit 1: the block width has one) and the rows
// of the region below the first sample. No kernel reads a row at or below
// that count nor a column at or past the column count; a block that reaches
// past them takes only what lies inside, with the scale unchanged.
//
// Results: 0 (also for a fraction code outside 0 to 3, which does nothing),
// or -9 when the row accumulator cannot be allocated (nothing is written).

#include <cstdint>

#define QM_SUPER_ONE_ARGS(T)                                                                                    \
    const T *source, T *destination, int sourceStep, int destinationStep, int sourceColumns, int destinationWidth, \
        int destinationHeight, double blockWidth, double blockHeight, double scale, int fractionCode, int sourceRows
#define QM_SUPER_N_ARGS(T)                                                                                      \
    const T *source, T *destination, int sourceStep, int destinationStep, int sourceColumns, int destinationWidth, \
        int destinationHeight, double blockWidth, double blockHeight, double scale, int channels, int fractionCode, \
        int sourceRows

#define QM_SUPER_DECLARE_KERNELS(C1U8, C4U8, CnU8, C1U16, C4U16, CnU16, C1F, C4F, CnF) \
    int C1U8(QM_SUPER_ONE_ARGS(uint8_t));                                             \
    int C4U8(QM_SUPER_ONE_ARGS(uint8_t));                                             \
    int CnU8(QM_SUPER_N_ARGS(uint8_t));                                               \
    int C1U16(QM_SUPER_ONE_ARGS(uint16_t));                                           \
    int C4U16(QM_SUPER_ONE_ARGS(uint16_t));                                           \
    int CnU16(QM_SUPER_N_ARGS(uint16_t));                                             \
    int C1F(QM_SUPER_ONE_ARGS(float));                                                \
    int C4F(QM_SUPER_ONE_ARGS(float));                                                \
    int CnF(QM_SUPER_N_ARGS(float));

QM_SUPER_DECLARE_KERNELS(ResizeSuperByteC1, ResizeSuperByteC4, ResizeSuperByteCn, ResizeSuperWordC1,
                         ResizeSuperWordC4, ResizeSuperWordCn, ResizeSuperFloatC1, ResizeSuperFloatC4,
                         ResizeSuperFloatCn)
QM_SUPER_DECLARE_KERNELS(ResizeSuperByteC1Sse, ResizeSuperByteC4Sse, ResizeSuperByteCnSse, ResizeSuperWordC1Sse,
                         ResizeSuperWordC4Sse, ResizeSuperWordCnSse, ResizeSuperFloatC1Sse, ResizeSuperFloatC4Sse,
                         ResizeSuperFloatCnSse)
QM_SUPER_DECLARE_KERNELS(ResizeSuperByteC1Sse2, ResizeSuperByteC4Sse2, ResizeSuperByteCnSse2, ResizeSuperWordC1Sse2,
                         ResizeSuperWordC4Sse2, ResizeSuperWordCnSse2, ResizeSuperFloatC1Sse2,
                         ResizeSuperFloatC4Sse2, ResizeSuperFloatCnSse2)
QM_SUPER_DECLARE_KERNELS(ResizeSuperU8C1Sse3, ResizeSuperU8C4Sse3, ResizeSuperU8C3Sse3, ResizeSuperU16C1Sse3,
                         ResizeSuperU16C4Sse3, ResizeSuperU16C3Sse3, ResizeSuperFloatC1Sse3, ResizeSuperFloatC4Sse3,
                         ResizeSuperFloatC3Sse3)
QM_SUPER_DECLARE_KERNELS(ResizeSuperU8C1Ssse3, ResizeSuperU8C4Ssse3, ResizeSuperU8C3Ssse3, ResizeSuperU16C1Ssse3,
                         ResizeSuperU16C4Ssse3, ResizeSuperU16C3Ssse3, ResizeSuperFloatC1Ssse3,
                         ResizeSuperFloatC4Ssse3, ResizeSuperFloatC3Ssse3)

// Row adders: for each of `rows` rows from `source`, `step` bytes apart, the
// processed samples of `count` pixels (8- and 16-bit zero-extended into 32-bit
// elements, floats into floats). The generic and SSE adders add onto the
// accumulator at any 4-byte alignment; the SSE2 adders (also under their SSE3
// and SSSE3 names and as the row-sum routines) store the finished sums and
// need a 16-byte-aligned accumulator. The three-of-n forms leave elements 3 to
// channels - 1 of every pixel alone.
#define QM_SUPER_DECLARE_ROWS(Suffix)                                                                       \
    void AddRowsByteC1##Suffix(const uint8_t* source, int step, int count, int rows, uint32_t* acc);       \
    void AddRowsWordC1##Suffix(const uint16_t* source, int step, int count, int rows, uint32_t* acc);      \
    void AddRowsFloatC1##Suffix(const float* source, int step, int count, int rows, float* acc);           \
    void AddRowsByteC4##Suffix(const uint8_t* source, int step, int count, int rows, uint32_t* acc);       \
    void AddRowsWordC4##Suffix(const uint16_t* source, int step, int count, int rows, uint32_t* acc);      \
    void AddRowsFloatC4##Suffix(const float* source, int step, int count, int rows, float* acc);           \
    void AddRowsByteCn##Suffix(const uint8_t* source, int step, int count, int rows, uint32_t* acc,        \
                               int channels);                                                              \
    void AddRowsWordCn##Suffix(const uint16_t* source, int step, int count, int rows, uint32_t* acc,       \
                               int channels);                                                              \
    void AddRowsFloatCn##Suffix(const float* source, int step, int count, int rows, float* acc, int channels);

QM_SUPER_DECLARE_ROWS()
QM_SUPER_DECLARE_ROWS(Sse2)
QM_SUPER_DECLARE_ROWS(Sse3)
QM_SUPER_DECLARE_ROWS(Ssse3)
// The SSE adders (the three-of-n byte and word kernels of that variant use
// the generic AddRowsByteCn and AddRowsWordCn).
void AddRowsByteC1Sse(const uint8_t* source, int step, int count, int rows, uint32_t* acc);
void AddRowsWordC1Sse(const uint16_t* source, int step, int count, int rows, uint32_t* acc);
void AddRowsFloatC1Sse(const float* source, int step, int count, int rows, float* acc);
void AddRowsByteC4Sse(const uint8_t* source, int step, int count, int rows, uint32_t* acc);
void AddRowsWordC4Sse(const uint16_t* source, int step, int count, int rows, uint32_t* acc);
void AddRowsFloatC4Sse(const float* source, int step, int count, int rows, float* acc);
void AddRowsFloatCnSse(const float* source, int step, int count, int rows, float* acc, int channels);

// The row-sum routines of variants 3 and 4: the SSE2 adders above.
#define QM_SUPER_DECLARE_SUMROWS(Suffix)                                                                         \
    void ResizeSuperSumRowsU8C1##Suffix(const uint8_t* source, int step, int count, int rows, uint32_t* acc);   \
    void ResizeSuperSumRowsU16C1##Suffix(const uint16_t* source, int step, int count, int rows, uint32_t* acc); \
    void ResizeSuperSumRowsFloatC1##Suffix(const float* source, int step, int count, int rows, float* acc);     \
    void ResizeSuperSumRowsU8C4##Suffix(const uint8_t* source, int step, int count, int rows, uint32_t* acc);   \
    void ResizeSuperSumRowsU16C4##Suffix(const uint16_t* source, int step, int count, int rows, uint32_t* acc); \
    void ResizeSuperSumRowsFloatC4##Suffix(const float* source, int step, int count, int rows, float* acc);     \
    void ResizeSuperSumRowsU8C3##Suffix(const uint8_t* source, int step, int count, int rows, uint32_t* acc,    \
                                        int channels);                                                          \
    void ResizeSuperSumRowsU16C3##Suffix(const uint16_t* source, int step, int count, int rows, uint32_t* acc,  \
                                         int channels);                                                         \
    void ResizeSuperSumRowsFloatC3##Suffix(const float* source, int step, int count, int rows, float* acc,      \
                                           int channels);
QM_SUPER_DECLARE_SUMROWS(Sse3)
QM_SUPER_DECLARE_SUMROWS(Ssse3)

// What a dispatcher derived for its kernel call (tests watch it through the
// resize probe).
struct ResizeSuperPlan {
    int variant;
    int width;          // destination size after sizing
    int height;
    int sourceColumns;  // columns the kernel may read
    int sourceRows;     // the clipped region height
    double blockWidth;  // 1 / x factor
    double blockHeight;
    double scale;       // x factor * y factor
    int fractionCode;
    int layout;         // 1 one sample per pixel or plane, 4 all four, 3 three of `channels`
    int sampleType;
};
