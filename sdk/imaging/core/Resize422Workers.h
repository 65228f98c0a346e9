#pragma once
// The workers behind the 4:2:2 resize entries, one per code variant. The
// entries validate and clip; the workers check nothing.

#include <cstdint>

// General worker (nearest, linear, cubic). origin is the region's first byte;
// groups is the destination width in pixel pairs.
#define QM_DECLARE_RESIZE422_WORKER(Suffix)                                                                  \
    int ResizeYuv422Worker##Suffix(const uint8_t* origin, int sourceWidth, int sourceHeight, int sourceStep,  \
                                   int roiX, int roiY, int roiWidth, int roiHeight, uint8_t* destination,     \
                                   int destinationStep, int groups, int destinationHeight, double xFactor,    \
                                   double yFactor, int interpolation);                                        \
    int ResizeYuv422Super##Suffix(const uint8_t* source, uint8_t* destination, int sourceStep,                \
                                  int destinationStep, int span, int destinationPairs, int destinationHeight, \
                                  double rx, double ry, double scale, int availablePairs, int availableRows);

// Super-sampling worker: availablePairs and availableRows are the pixel pairs
// and rows from the region's first byte to the source picture's right and
// bottom edges; nothing at or beyond them is read (positions there count as
// the picture's last pair or row).
QM_DECLARE_RESIZE422_WORKER()
QM_DECLARE_RESIZE422_WORKER(Sse)
QM_DECLARE_RESIZE422_WORKER(Sse2)
QM_DECLARE_RESIZE422_WORKER(Sse3)
QM_DECLARE_RESIZE422_WORKER(Ssse3)
#undef QM_DECLARE_RESIZE422_WORKER

// The SSSE3 worker's linear resize in 256-bit steps, the same bytes as its
// 128-bit kernels (only where ProcessorHasAvx2()). The tables are the
// worker's; availableBytes: the bytes from a row's first region byte to the
// source picture's right edge (none at or beyond it is read).
int ResizeYuv422LinearSsse3Ymm(const uint8_t* origin, int availableBytes, uint8_t* destination, int destinationStep,
                               int groups, int rows, const int32_t* rowIndex, const int32_t* rowOffset,
                               const uint16_t* rowWeight, const int32_t* lumaOffset, const int32_t* chromaOffset,
                               const uint16_t* lumaWeight, const uint16_t* chromaWeight, int sourceStep);
