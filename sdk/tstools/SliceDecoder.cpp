/*
 * Walks MPEG-2 slices macroblock by macroblock and reduces intra pictures to one DC value per 8x8
 * block, enough to paint a small thumbnail. DecodeSlice runs WalkSliceMacroblocks, which reads the
 * slice header, then each macroblock's address, modes and blocks, and hands the DC values to a
 * sink that paints them. The Read functions match peeked bits against constant tables and then
 * consume the matched length from one shared bit stream state, so they must be called in the order
 * of the bitstream syntax. AC coefficients are either skipped or, in a full decode, dequantised
 * and inverse transformed. A macroblock that is not intra ends the walk.
 */
#include "sdk/tstools/SliceDecoder.h"

#include <algorithm>
#include <cstring>

#include "sdk/tstools/Idct.h"

namespace {

// One variable-length code: its length in bits, its bits, and two values.
struct Vlc {
  uint8_t len;
  // Right-aligned, so the leading zeros exist only through len: {5, 0x3} is the bit string 00011.
  uint16_t code;
  int16_t a;
  int16_t b;
};

// The entry whose code begins the peeked bits (codes are prefix-free), or null.
template <size_t N>
const Vlc* Match(const Vlc (&table)[N], uint32_t peek, int peekLen) {
  // Compares the top len bits of the peek with each row, so peekLen must be at least the longest
  // code of the table. With an 11-bit peek, a 5-bit code is compared with peek >> 6. Since no code
  // begins another, the order of the rows does not change the result.
  for (const Vlc& v : table) {
    if ((peek >> (peekLen - v.len)) == v.code) return &v;
  }
  // The bits begin no code of the table. Callers whose table has such gaps turn this into a false
  // return before consuming anything.
  return nullptr;
}

// Table B-1 (a = increment; 33 also for the escape).
constexpr Vlc kAddressIncrement[] = {
    {1, 0x1, 1, 0},   {3, 0x3, 2, 0},   {3, 0x2, 3, 0},   {4, 0x3, 4, 0},   {4, 0x2, 5, 0},   {5, 0x3, 6, 0},
    {5, 0x2, 7, 0},   {7, 0x7, 8, 0},   {7, 0x6, 9, 0},   {8, 0xB, 10, 0},  {8, 0xA, 11, 0},  {8, 0x9, 12, 0},
    {8, 0x8, 13, 0},  {8, 0x7, 14, 0},  {8, 0x6, 15, 0},  {10, 0x17, 16, 0}, {10, 0x16, 17, 0}, {10, 0x15, 18, 0},
    {10, 0x14, 19, 0}, {10, 0x13, 20, 0}, {10, 0x12, 21, 0}, {11, 0x23, 22, 0}, {11, 0x22, 23, 0}, {11, 0x21, 24, 0},
    {11, 0x20, 25, 0}, {11, 0x1F, 26, 0}, {11, 0x1E, 27, 0}, {11, 0x1D, 28, 0}, {11, 0x1C, 29, 0}, {11, 0x1B, 30, 0},
    {11, 0x1A, 31, 0}, {11, 0x19, 32, 0}, {11, 0x18, 33, 0}, {11, 0x08, 33, 0},
};

// Short names that keep the type tables readable; int16_t because they are stored in Vlc::a.
constexpr int16_t Q = kMacroblockQuant, F = kMacroblockMotionForward, B = kMacroblockMotionBackward,
                  P = kMacroblockPattern, I = kMacroblockIntra, W = kMacroblockWeightCodeFlag;
// Tables B-2 to B-7 (a = flags; the permitted spatial-temporal weight classes
// of the spatial scalable tables have no flag of their own).
constexpr Vlc kTypeI[] = {{1, 0x1, I, 0}, {2, 0x1, Q | I, 0}};
constexpr Vlc kTypeP[] = {{1, 0x1, F | P, 0}, {2, 0x1, P, 0},     {3, 0x1, F, 0},    {5, 0x3, I, 0},
                          {5, 0x2, Q | F | P, 0}, {5, 0x1, Q | P, 0}, {6, 0x1, Q | I, 0}};
constexpr Vlc kTypeB[] = {{2, 0x2, F | B, 0},     {2, 0x3, F | B | P, 0},     {3, 0x2, B, 0},     {3, 0x3, B | P, 0},
                          {4, 0x2, F, 0},         {4, 0x3, F | P, 0},         {5, 0x3, I, 0},     {5, 0x2, Q | F | B | P, 0},
                          {6, 0x3, Q | F | P, 0}, {6, 0x2, Q | B | P, 0},     {6, 0x1, Q | I, 0}};
constexpr Vlc kTypeISpatial[] = {{1, 0x1, P, 0}, {2, 0x1, Q | P, 0}, {4, 0x3, I, 0}, {4, 0x2, Q | I, 0}, {4, 0x1, 0, 0}};
constexpr Vlc kTypePSpatial[] = {{2, 0x2, F | P, 0},     {2, 0x3, W | Q | F | P, 0}, {3, 0x2, Q | F | P, 0},
                                 {3, 0x3, W | F | P, 0}, {4, 0x2, F, 0},             {4, 0x3, W | F, 0},
                                 {6, 0x4, Q | P, 0},     {6, 0x5, W | Q | P, 0},     {6, 0x6, W, 0},
                                 {6, 0x7, W | P, 0},     {7, 0x2, Q | P, 0},         {7, 0x3, 0, 0},
                                 {7, 0x4, P, 0},         {7, 0x5, P, 0},             {7, 0x6, Q | I, 0},
                                 {7, 0x7, I, 0}};
// Holds the longest macroblock type codes, 9 bits, which sets the width of the peek in
// ReadMacroblockType.
constexpr Vlc kTypeBSpatial[] = {{2, 0x2, F | B, 0},         {2, 0x3, F | B | P, 0},     {3, 0x2, B, 0},
                                 {3, 0x3, B | P, 0},         {4, 0x2, F, 0},             {4, 0x3, F | P, 0},
                                 {6, 0x4, W | F, 0},         {6, 0x5, W | F | P, 0},     {6, 0x6, W | B, 0},
                                 {6, 0x7, W | B | P, 0},     {7, 0x4, Q | F | P, 0},     {7, 0x5, Q | B | P, 0},
                                 {7, 0x6, I, 0},             {7, 0x7, Q | F | B | P, 0}, {8, 0x4, Q | I, 0},
                                 {8, 0x5, W | Q | F | P, 0}, {9, 0xC, W | Q | B | P, 0}, {9, 0xD, Q | P, 0},
                                 {9, 0xE, 0, 0},             {9, 0xF, P, 0}};

// Table B-9 (a = coded_block_pattern).
constexpr Vlc kBlockPattern[] = {
    {3, 0x7, 60, 0}, {4, 0xD, 4, 0},  {4, 0xC, 8, 0},  {4, 0xB, 16, 0}, {4, 0xA, 32, 0}, {5, 0x13, 12, 0}, {5, 0x12, 48, 0},
    {5, 0x11, 20, 0}, {5, 0x10, 40, 0}, {5, 0xF, 28, 0}, {5, 0xE, 44, 0}, {5, 0xD, 52, 0}, {5, 0xC, 56, 0},  {5, 0xB, 1, 0},
    {5, 0xA, 61, 0}, {5, 0x9, 2, 0},  {5, 0x8, 62, 0}, {6, 0xF, 24, 0}, {6, 0xE, 36, 0}, {6, 0xD, 3, 0},   {6, 0xC, 63, 0},
    {7, 0x17, 5, 0}, {7, 0x16, 9, 0}, {7, 0x15, 17, 0}, {7, 0x14, 33, 0}, {7, 0x13, 6, 0}, {7, 0x12, 10, 0}, {7, 0x11, 18, 0},
    {7, 0x10, 34, 0}, {8, 0x1F, 7, 0}, {8, 0x1E, 11, 0}, {8, 0x1D, 19, 0}, {8, 0x1C, 35, 0}, {8, 0x1B, 13, 0}, {8, 0x1A, 49, 0},
    {8, 0x19, 21, 0}, {8, 0x18, 41, 0}, {8, 0x17, 14, 0}, {8, 0x16, 50, 0}, {8, 0x15, 22, 0}, {8, 0x14, 42, 0}, {8, 0x13, 15, 0},
    {8, 0x12, 51, 0}, {8, 0x11, 23, 0}, {8, 0x10, 43, 0}, {8, 0xF, 25, 0}, {8, 0xE, 37, 0}, {8, 0xD, 26, 0}, {8, 0xC, 38, 0},
    {8, 0xB, 29, 0}, {8, 0xA, 45, 0}, {8, 0x9, 53, 0}, {8, 0x8, 57, 0}, {8, 0x7, 30, 0}, {8, 0x6, 46, 0}, {8, 0x5, 54, 0},
    {8, 0x4, 58, 0}, {9, 0x7, 31, 0}, {9, 0x6, 47, 0}, {9, 0x5, 55, 0}, {9, 0x4, 59, 0}, {9, 0x3, 27, 0}, {9, 0x2, 39, 0},
};

// Tables B-12 and B-13 (a = dct_dc_size).
constexpr Vlc kDcSizeLuminance[] = {{2, 0x0, 1, 0},  {2, 0x1, 2, 0},  {3, 0x4, 0, 0},  {3, 0x5, 3, 0},
                                    {3, 0x6, 4, 0},  {4, 0xE, 5, 0},  {5, 0x1E, 6, 0}, {6, 0x3E, 7, 0},
                                    {7, 0x7E, 8, 0}, {8, 0xFE, 9, 0}, {9, 0x1FE, 10, 0}, {9, 0x1FF, 11, 0}};
// Runs to 10 bits where the luminance table stops at 9, hence the different peek widths of the two
// DC size readers.
constexpr Vlc kDcSizeChrominance[] = {{2, 0x0, 0, 0},  {2, 0x1, 1, 0},   {2, 0x2, 2, 0},    {3, 0x6, 3, 0},
                                      {4, 0xE, 4, 0},  {5, 0x1E, 5, 0},  {6, 0x3E, 6, 0},   {7, 0x7E, 7, 0},
                                      {8, 0xFE, 8, 0}, {9, 0x1FE, 9, 0}, {10, 0x3FE, 10, 0}, {10, 0x3FF, 11, 0}};

// Tables B-14 and B-15 without the sign bit (a = run, b = level; run -1 is
// end of block, run -2 the escape). Table B-15 shares the codes of 13 bits and
// more with B-14, the 13-bit codes of run 0, levels 12 to 15 among them,
// although it also has shorter codes for those four.
constexpr int16_t kEob = -1, kEscape = -2;
// The row {2, 0x3, 0, 1} is the form of run 0, level 1 used after the first coefficient. The
// one-bit form for a first coefficient cannot stand here, because it would be a prefix of the
// end-of-block code 10; the readers test for it before they call Match.
constexpr Vlc kCoefficientsZero[] = {
    {2, 0x2, kEob, 0}, {2, 0x3, 0, 1}, {3, 0x3, 1, 1}, {4, 0x4, 0, 2}, {4, 0x5, 2, 1}, {5, 0x5, 0, 3}, {5, 0x6, 4, 1},
    {5, 0x7, 3, 1}, {6, 0x4, 7, 1}, {6, 0x5, 6, 1}, {6, 0x6, 1, 2}, {6, 0x7, 5, 1}, {6, 0x1, kEscape, 0}, {7, 0x4, 2, 2},
    {7, 0x5, 9, 1}, {7, 0x6, 0, 4}, {7, 0x7, 8, 1}, {8, 0x20, 13, 1}, {8, 0x21, 0, 6}, {8, 0x22, 12, 1}, {8, 0x23, 11, 1},
    {8, 0x24, 3, 2}, {8, 0x25, 1, 3}, {8, 0x26, 0, 5}, {8, 0x27, 10, 1}, {10, 0x8, 16, 1}, {10, 0x9, 5, 2}, {10, 0xA, 0, 7},
    {10, 0xB, 2, 3}, {10, 0xC, 1, 4}, {10, 0xD, 15, 1}, {10, 0xE, 14, 1}, {10, 0xF, 4, 2}, {12, 0x10, 0, 11}, {12, 0x11, 8, 2},
    {12, 0x12, 4, 3}, {12, 0x13, 0, 10}, {12, 0x14, 2, 4}, {12, 0x15, 7, 2}, {12, 0x16, 21, 1}, {12, 0x17, 20, 1},
    {12, 0x18, 0, 9}, {12, 0x19, 19, 1}, {12, 0x1A, 18, 1}, {12, 0x1B, 1, 5}, {12, 0x1C, 3, 3}, {12, 0x1D, 0, 8},
    {12, 0x1E, 6, 2}, {12, 0x1F, 17, 1}, {13, 0x10, 10, 2}, {13, 0x11, 9, 2}, {13, 0x12, 5, 3}, {13, 0x13, 3, 4},
    {13, 0x14, 2, 5}, {13, 0x15, 1, 7}, {13, 0x16, 1, 6}, {13, 0x17, 0, 15}, {13, 0x18, 0, 14}, {13, 0x19, 0, 13},
    {13, 0x1A, 0, 12}, {13, 0x1B, 26, 1}, {13, 0x1C, 25, 1}, {13, 0x1D, 24, 1}, {13, 0x1E, 23, 1}, {13, 0x1F, 22, 1},
    {14, 0x10, 0, 31}, {14, 0x11, 0, 30}, {14, 0x12, 0, 29}, {14, 0x13, 0, 28}, {14, 0x14, 0, 27}, {14, 0x15, 0, 26},
    {14, 0x16, 0, 25}, {14, 0x17, 0, 24}, {14, 0x18, 0, 23}, {14, 0x19, 0, 22}, {14, 0x1A, 0, 21}, {14, 0x1B, 0, 20},
    {14, 0x1C, 0, 19}, {14, 0x1D, 0, 18}, {14, 0x1E, 0, 17}, {14, 0x1F, 0, 16}, {15, 0x10, 0, 40}, {15, 0x11, 0, 39},
    {15, 0x12, 0, 38}, {15, 0x13, 0, 37}, {15, 0x14, 0, 36}, {15, 0x15, 0, 35}, {15, 0x16, 0, 34}, {15, 0x17, 0, 33},
    {15, 0x18, 0, 32}, {15, 0x19, 1, 14}, {15, 0x1A, 1, 13}, {15, 0x1B, 1, 12}, {15, 0x1C, 1, 11}, {15, 0x1D, 1, 10},
    {15, 0x1E, 1, 9}, {15, 0x1F, 1, 8}, {16, 0x10, 1, 18}, {16, 0x11, 1, 17}, {16, 0x12, 1, 16}, {16, 0x13, 1, 15},
    {16, 0x14, 6, 3}, {16, 0x15, 16, 2}, {16, 0x16, 15, 2}, {16, 0x17, 14, 2}, {16, 0x18, 13, 2}, {16, 0x19, 12, 2},
    {16, 0x1A, 11, 2}, {16, 0x1B, 31, 1}, {16, 0x1C, 30, 1}, {16, 0x1D, 29, 1}, {16, 0x1E, 28, 1}, {16, 0x1F, 27, 1},
};
// End of block is the four bits 0110 here, and a first coefficient has no special form, so the
// readers leave out the one-bit test when they use this table.
constexpr Vlc kCoefficientsOne[] = {
    {2, 0x2, 0, 1}, {3, 0x2, 1, 1}, {3, 0x6, 0, 2}, {4, 0x6, kEob, 0}, {4, 0x7, 0, 3}, {5, 0x5, 2, 1}, {5, 0x6, 1, 2},
    {5, 0x7, 3, 1}, {5, 0x1C, 0, 4}, {5, 0x1D, 0, 5}, {6, 0x4, 0, 7}, {6, 0x5, 0, 6}, {6, 0x6, 4, 1}, {6, 0x7, 5, 1},
    {6, 0x1, kEscape, 0}, {7, 0x4, 7, 1}, {7, 0x5, 8, 1}, {7, 0x6, 6, 1}, {7, 0x7, 2, 2}, {7, 0x78, 9, 1}, {7, 0x79, 1, 3},
    {7, 0x7A, 10, 1}, {7, 0x7B, 0, 8}, {7, 0x7C, 0, 9}, {8, 0x20, 1, 5}, {8, 0x21, 11, 1}, {8, 0x22, 0, 11},
    {8, 0x23, 0, 10}, {8, 0x24, 13, 1}, {8, 0x25, 12, 1}, {8, 0x26, 3, 2}, {8, 0x27, 1, 4}, {8, 0xFA, 0, 12},
    {8, 0xFB, 0, 13}, {8, 0xFC, 2, 3}, {8, 0xFD, 4, 2}, {8, 0xFE, 0, 14}, {8, 0xFF, 0, 15}, {9, 0x4, 5, 2}, {9, 0x5, 14, 1},
    {9, 0x7, 15, 1}, {10, 0xC, 2, 4}, {10, 0xD, 16, 1}, {12, 0x11, 8, 2}, {12, 0x12, 4, 3}, {12, 0x15, 7, 2},
    {12, 0x16, 21, 1}, {12, 0x17, 20, 1}, {12, 0x19, 19, 1}, {12, 0x1A, 18, 1}, {12, 0x1C, 3, 3}, {12, 0x1E, 6, 2},
    {12, 0x1F, 17, 1}, {13, 0x10, 10, 2}, {13, 0x11, 9, 2}, {13, 0x12, 5, 3}, {13, 0x13, 3, 4}, {13, 0x14, 2, 5},
    {13, 0x15, 1, 7}, {13, 0x16, 1, 6}, {13, 0x17, 0, 15}, {13, 0x18, 0, 14}, {13, 0x19, 0, 13},
    {13, 0x1A, 0, 12}, {13, 0x1B, 26, 1}, {13, 0x1C, 25, 1}, {13, 0x1D, 24, 1}, {13, 0x1E, 23, 1},
    {13, 0x1F, 22, 1}, {14, 0x10, 0, 31}, {14, 0x11, 0, 30}, {14, 0x12, 0, 29}, {14, 0x13, 0, 28}, {14, 0x14, 0, 27},
    {14, 0x15, 0, 26}, {14, 0x16, 0, 25}, {14, 0x17, 0, 24}, {14, 0x18, 0, 23}, {14, 0x19, 0, 22}, {14, 0x1A, 0, 21},
    {14, 0x1B, 0, 20}, {14, 0x1C, 0, 19}, {14, 0x1D, 0, 18}, {14, 0x1E, 0, 17}, {14, 0x1F, 0, 16}, {15, 0x10, 0, 40},
    {15, 0x11, 0, 39}, {15, 0x12, 0, 38}, {15, 0x13, 0, 37}, {15, 0x14, 0, 36}, {15, 0x15, 0, 35}, {15, 0x16, 0, 34},
    {15, 0x17, 0, 33}, {15, 0x18, 0, 32}, {15, 0x19, 1, 14}, {15, 0x1A, 1, 13}, {15, 0x1B, 1, 12}, {15, 0x1C, 1, 11},
    {15, 0x1D, 1, 10}, {15, 0x1E, 1, 9}, {15, 0x1F, 1, 8}, {16, 0x10, 1, 18}, {16, 0x11, 1, 17}, {16, 0x12, 1, 16},
    {16, 0x13, 1, 15}, {16, 0x14, 6, 3}, {16, 0x15, 16, 2}, {16, 0x16, 15, 2}, {16, 0x17, 14, 2}, {16, 0x18, 13, 2},
    {16, 0x19, 12, 2}, {16, 0x1A, 11, 2}, {16, 0x1B, 31, 1}, {16, 0x1C, 30, 1}, {16, 0x1D, 29, 1}, {16, 0x1E, 28, 1},
    {16, 0x1F, 27, 1},
};

// Table B-10 without the sign bit (a = magnitude); 0 has no sign.
constexpr Vlc kMotionCode[] = {{2, 0x1, 1, 0},   {3, 0x1, 2, 0},   {4, 0x1, 3, 0},   {6, 0x3, 4, 0},   {7, 0x5, 5, 0},
                               {7, 0x4, 6, 0},   {7, 0x3, 7, 0},   {9, 0xB, 8, 0},   {9, 0xA, 9, 0},   {9, 0x9, 10, 0},
                               {10, 0x11, 11, 0}, {10, 0x10, 12, 0}, {10, 0xF, 13, 0}, {10, 0xE, 14, 0}, {10, 0xD, 15, 0},
                               {10, 0xC, 16, 0}};

// Table 7-6: quantiser_scale by q_scale_type and quantiser_scale_code.
constexpr uint8_t kQuantiserScale[2][32] = {
    {255, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62},
    {255, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112}};

// Scan position of each raster position (v, u): Figures 7-2 (zigzag) and
// 7-3 (alternate) of ISO/IEC 13818-2.
constexpr uint8_t kScanFigure[2][64] = {
    {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
     41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
     46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63},
    {0,  4,  6,  20, 22, 36, 38, 52, 1,  5,  7,  21, 23, 37, 39, 53, 2,  8,  19, 24, 34, 40,
     50, 54, 3,  9,  18, 25, 35, 41, 51, 55, 10, 17, 26, 30, 42, 46, 56, 60, 11, 16, 27, 31,
     43, 47, 57, 61, 12, 15, 28, 32, 44, 48, 58, 62, 13, 14, 29, 33, 45, 49, 59, 63}};

// The inverse of kScanFigure, which maps raster to scan position while the decoder needs the
// raster position of the n-th coefficient.
struct ScanTables {
  uint8_t raster[2][64];  // raster position of each scan position
  constexpr ScanTables() : raster{} {
    for (int t = 0; t < 2; ++t) {
      // Example: kScanFigure[0][8] is 2, so raster[0][2] becomes 8, and the zigzag coefficient 2
      // lands in row 1, column 0. Each figure is a permutation of 0 to 63, so every entry gets
      // filled.
      for (int r = 0; r < 64; ++r) raster[t][kScanFigure[t][r]] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ScanTables kScan;

// Picture flag bits of VideoPictureInfo::dwFlags.
constexpr uint32_t kFramePredFrameDct = 1u << 3, kConcealmentVectors = 1u << 4, kQScaleType = 1u << 5,
                   kIntraVlcFormat = 1u << 6, kAlternateScan = 1u << 7;

// The picture_structure value of a frame picture; every other value is handled as a field picture.
constexpr int kFramePicture = 3;

// Count, format and dual prime of a motion type (1 to 3): Table 6-17 for
// field pictures, Table 6-18 for frame pictures. False for the reserved 0.
bool SetMotionType(MacroblockInfo& mb, bool framePicture, int type) {
  // Type 0 is refused before the macroblock is touched, and the bound also keeps the four-entry
  // arrays below in range.
  if (type < 1 || type > 3) return false;
  if (framePicture) {
    mb.nFrameMotionType = static_cast<uint8_t>(type);
    // In a frame picture type 1 has two field vectors, type 2 one frame vector and type 3 (dual
    // prime) one field vector. Format 1 means frame, 0 field.
    static constexpr uint8_t count[4] = {0, 2, 1, 1}, format[4] = {0, 0, 1, 0};
    mb.nMotionVectorCount = count[type];
    mb.nVectorFormat = format[type];
  } else {
    mb.nFieldMotionType = static_cast<uint8_t>(type);
    // In a field picture type 2 is the 16x8 mode with a vector for each half; types 1 and 3 have
    // one vector. The format is field in each case.
    static constexpr uint8_t count[4] = {0, 1, 2, 1};
    mb.nMotionVectorCount = count[type];
    mb.nVectorFormat = 0;
  }
  mb.nDualPrime = type == 3 ? 1 : 0;
  return true;
}

// Maps 0.0 to 1.0 onto 0 to 255 and drops the fraction: 0.5 gives 127.5 and so 127. Both limits
// are tested before the cast, because converting a float outside the range of int is undefined.
int ClampColour(float value) {
  const float scaled = value * 255.0f;
  if (!(scaled > 0.0f)) return 0;  // also a NaN
  if (scaled >= 255.0f) return 255;
  return static_cast<int>(scaled);
}

}  // namespace

// Reads one code without summing escapes: an escape comes back as 33, like the real increment 33,
// so a caller that needs the full distance has to look for escapes first, as WalkSliceMacroblocks
// does. On failure neither the stream nor *pIncrement changes.
bool ReadMacroblockAddressIncrement(BitStreamState& state, int* pIncrement) {
  const Vlc* v = Match(kAddressIncrement, ShowBits(state, 11), 11);
  if (v == nullptr) return false;
  SkipBits(state, v->len);
  *pIncrement = v->a;
  return true;
}

// Adds the flags of the type to *pFlags with OR, so the caller has to clear it beforehand. False
// when the bits match no code or the mode is SNR scalability; nothing is consumed then.
bool ReadMacroblockType(BitStreamState& state, uint32_t* pFlags, int nPictureCodingType, int nScalableMode) {
  if (nScalableMode == 2) return false;  // SNR scalability
  if (nPictureCodingType < 1 || nPictureCodingType > 3) {
    // Other picture types have a one-bit macroblock type. No flag is set, so the walk sees a
    // macroblock without the intra flag and stops.
    SkipBits(state, 1);
    return true;
  }
  const uint32_t peek = ShowBits(state, 9);
  const Vlc* v = nullptr;
  if (nScalableMode == 1) {
    v = nPictureCodingType == 1   ? Match(kTypeISpatial, peek, 9)
        : nPictureCodingType == 2 ? Match(kTypePSpatial, peek, 9)
                                  : Match(kTypeBSpatial, peek, 9);
  } else if (nPictureCodingType == 1) {
    v = Match(kTypeI, peek, 9);
  } else if (nPictureCodingType == 2) {
    v = Match(kTypeP, peek, 9);
  } else {
    v = Match(kTypeB, peek, 9);
  }
  if (v == nullptr) return false;
  SkipBits(state, v->len);
  *pFlags |= static_cast<uint32_t>(v->a);
  return true;
}

// The longest pattern code has 9 bits. A value without a code returns false and leaves the stream
// and *pPattern as they were.
bool ReadCodedBlockPattern(BitStreamState& state, int* pPattern) {
  const Vlc* v = Match(kBlockPattern, ShowBits(state, 9), 9);
  if (v == nullptr) return false;
  SkipBits(state, v->len);
  *pPattern = v->a;
  return true;
}

// Returns the number of differential bits that follow, 0 to 11. The caller reads those bits; size
// 0 means there are none and the DC equals its predictor.
int ReadDcSizeLuminance(BitStreamState& state) {
  const Vlc* v = Match(kDcSizeLuminance, ShowBits(state, 9), 9);  // every 9-bit value has a code
  SkipBits(state, v->len);
  return v->a;
}

int ReadDcSizeChrominance(BitStreamState& state) {
  // The chrominance codes also cover every value of the peek, so Match cannot return null here.
  const Vlc* v = Match(kDcSizeChrominance, ShowBits(state, 10), 10);
  SkipBits(state, v->len);
  return v->a;
}

// Reads one run and level pair or the end of the block. nIndex matters only as zero or not zero:
// it tells whether the short first-coefficient form is possible. At the end of a block *pRun and
// *pLevel are not written, so *pEndOfBlock has to be tested first.
bool ReadDctCoefficient(BitStreamState& state, int nIndex, bool bIntraVlcFormat, bool* pEndOfBlock, int* pRun,
                        int* pLevel) {
  *pEndOfBlock = false;
  const uint32_t peek = ShowBits(state, 17);
  // At index 0 the bits 10 mean run 0, level 1, and 11 mean level -1. At a later index 10 is the
  // end of the block, so a wrong index would end a block early or miss its end.
  if (nIndex == 0 && !bIntraVlcFormat && (peek >> 16) == 1) {  // first coefficient: 1s
    *pRun = 0;
    *pLevel = (peek >> 15) & 1 ? -1 : 1;
    SkipBits(state, 2);
    return true;
  }
  const Vlc* v = bIntraVlcFormat ? Match(kCoefficientsOne, peek >> 1, 16) : Match(kCoefficientsZero, peek >> 1, 16);
  if (v == nullptr) return false;
  SkipBits(state, v->len);
  if (v->a == kEob) {
    *pEndOfBlock = true;
    return true;
  }
  // An escape is followed by a 6-bit run and a 12-bit two's complement level. Shifting up by 20
  // and back down extends the sign: 0xFFF becomes -1, while 0x7FF stays 2047.
  if (v->a == kEscape) {
    *pRun = static_cast<int>(GetBits(state, 6));
    *pLevel = static_cast<int32_t>(GetBits(state, 12) << 20) >> 20;
    return true;
  }
  *pRun = v->a;
  *pLevel = GetBits(state, 1) != 0 ? -v->b : v->b;
  return true;
}

// Moves the stream behind the block's end code without producing values. bNotFirst is true when
// the DC has already been read, so the short first form no longer applies. The table choice has to
// agree with ReadDctCoefficient's, or the walk loses its place; table one counts only for intra
// macroblocks.
bool SkipBlockCoefficients(BitStreamState& state, bool bNotFirst, bool bIntraVlcFormat, const MacroblockInfo& macroblock) {
  const bool tableOne = bIntraVlcFormat && (macroblock.dwFlags & kMacroblockIntra) != 0;
  for (bool first = !bNotFirst;; first = false) {
    const uint32_t peek = ShowBits(state, 17);
    if (first && !tableOne && (peek >> 16) == 1) {
      SkipBits(state, 2);
      // The loop's step still runs and clears first, so the bits 10 read next are taken as the end
      // of the block.
      continue;
    }
    const Vlc* v = tableOne ? Match(kCoefficientsOne, peek >> 1, 16) : Match(kCoefficientsZero, peek >> 1, 16);
    if (v == nullptr) return false;
    if (v->a == kEob) {
      SkipBits(state, v->len);
      return true;
    }
    // An escape takes its 6-bit code plus 6 bits of run and 12 of level, 24 in all; an ordinary
    // code takes its length plus a sign bit.
    SkipBits(state, v->a == kEscape ? v->len + 18 : v->len + 1);
  }
}

// Reads a signed motion code from -16 to 16. The single bit 1 is zero and has no sign bit, so it
// is handled before the table. False when the next seven bits are all zero.
bool ReadMotionCode(BitStreamState& state, int* pValue) {
  uint32_t peek = ShowBits(state, 11);
  if ((peek >> 10) == 1) {
    SkipBits(state, 1);
    *pValue = 0;
    return true;
  }
  // Only the peeked copy changes, not the stream: the ten bits 0000001000 are looked up as
  // 0000001100 and give magnitude 16, with ten bits consumed either way.
  if ((peek >> 3) == 0x02) peek |= 0x08;  // 0000 0010 xxx reads as 0000 0011 xxx
  const Vlc* v = Match(kMotionCode, peek >> 1, 10);
  if (v == nullptr) return false;
  SkipBits(state, v->len);
  *pValue = GetBits(state, 1) != 0 ? -v->a : v->a;
  return true;
}

// Stores the raw codes, residuals and dual prime offsets of one vector; no vector is
// reconstructed. r is the vector's number, s the direction (0 forward, 1 backward) and t the
// component, horizontal first. The second forward vector's vertical code (r 1, s 0, t 1) thus goes
// to index 5.
bool ReadMotionVector(BitStreamState& state, int r, int s, const VideoPictureInfo& picture, MacroblockInfo& macroblock) {
  for (int t = 0; t < 2; ++t) {
    const int i = r * 4 + s * 2 + t;
    int code = 0;
    if (!ReadMotionCode(state, &code)) return false;
    macroblock.motionCodes[i] = code;
    const int fCode = picture.fCodes[s * 2 + t];
    // A residual of fCode - 1 bits follows only a nonzero code with an f_code above 1. Other
    // f_code values outside 2 to 9 are refused here, where they would set the bit count, and not
    // when the code is 0.
    if (fCode != 1 && code != 0) {
      if (fCode < 2 || fCode > 9) return false;
      macroblock.motionResiduals[i] = GetBits(state, fCode - 1);
    }
    if (macroblock.nDualPrime != 0) {
      // The dual prime offset follows each component: 0 is 0, 10 is 1 and 11 is -1.
      const uint32_t peek = ShowBits(state, 2);
      if ((peek >> 1) == 0) {
        SkipBits(state, 1);
        macroblock.dmVectors[t] = 0;
      } else {
        SkipBits(state, 2);
        macroblock.dmVectors[t] = (peek & 1) != 0 ? -1 : 1;
      }
    }
  }
  return true;
}

// Reads the vectors of one direction. nMotionVectorCount, nVectorFormat and nDualPrime must
// already be set by SetMotionType, since they decide which bits are present.
bool ReadMotionVectors(BitStreamState& state, int s, const VideoPictureInfo& picture, MacroblockInfo& macroblock) {
  if (macroblock.nMotionVectorCount == 1) {
    // A single vector has a field select bit only when it is a plain field vector; a frame vector
    // or a dual prime vector starts directly with its motion code.
    if (macroblock.nVectorFormat == 0 && macroblock.nDualPrime == 0) {
      macroblock.fieldSelects[s] = static_cast<uint8_t>(GetBits(state, 1));
    }
    return ReadMotionVector(state, 0, s, picture, macroblock);
  }
  // With two vectors each one is preceded by its own select bit, so the reads must alternate. The
  // selects are stored at 2 x vector + direction.
  macroblock.fieldSelects[s] = static_cast<uint8_t>(GetBits(state, 1));
  if (!ReadMotionVector(state, 0, s, picture, macroblock)) return false;
  macroblock.fieldSelects[2 + s] = static_cast<uint8_t>(GetBits(state, 1));
  return ReadMotionVector(state, 1, s, picture, macroblock);
}

// Converts video-range YCbCr to BGR bytes with weights close to the BT.709 matrix. The inputs are
// DC values with p extra bits, so offsets and ranges are shifted by p too: Y 126 with both chroma
// values 128 at p = 0, and 252 with 256 at p = 1, both give the grey 128, 128, 128.
void ThumbnailColour(int nY, int nCb, int nCr, int p, uint8_t bgr[3]) {
  // Each component divided by its range at the picture's DC precision: a
  // product with a rounded reciprocal paints full white one step short.
  const float yp = static_cast<float>(nY - (16 << p)) / static_cast<float>(219 << p);
  const float bp = static_cast<float>(nCb - (128 << p)) / static_cast<float>(224 << p);
  const float rp = static_cast<float>(nCr - (128 << p)) / static_cast<float>(224 << p);
  bgr[2] = static_cast<uint8_t>(ClampColour(yp + 0.0007f * bp + 1.5751f * rp));
  bgr[1] = static_cast<uint8_t>(ClampColour(0.9998f * yp - 0.1873f * bp - 0.458f * rp));
  bgr[0] = static_cast<uint8_t>(ClampColour(1.0018f * yp + 1.8556f * bp + 0.001f * rp));
}

namespace {

// Full decode of one intra block whose DC value stands in block[0]: the AC
// coefficients are inverse-quantised in scan order, mismatch control toggles
// the last coefficient, and the block's DC value is taken back from the sum of
// the inverse DCT's outputs. The DC enters the transform scaled by
// intra_dc_mult (8 >> p) like the AC coefficients' own scale, so a flat block
// comes back with its DC value; the sum of the 64 outputs is 8 x intra_dc_mult
// times the DC, rounded up from a remainder of one half. Without an inverse
// DCT the block keeps its DC.
bool DecodeIntraBlock(BitStreamState& state, int16_t* block, int quantiserScaleCode, const VideoPictureInfo& picture) {
  // Clears the AC positions only; block[0] already holds the DC set by the caller.
  std::memset(block + 1, 0, 63 * sizeof(int16_t));
  const int p = picture.nIntraDcPrecision & 3;
  const int16_t dc = block[0];
  const bool intraVlc = (picture.dwFlags & kIntraVlcFormat) != 0;
  const uint8_t* scan = kScan.raster[(picture.dwFlags & kAlternateScan) != 0 ? 1 : 0];
  const int scale = kQuantiserScale[(picture.dwFlags & kQScaleType) != 0 ? 1 : 0][quantiserScaleCode & 31];
  block[0] = static_cast<int16_t>(dc * (8 >> p));
  // Mismatch control needs an odd sum of coefficients. Starting one too high makes the final low
  // bit 1 exactly when the real sum is even.
  int32_t mismatch = block[0] + 1;
  // Starts at 1 because the DC is coefficient 0; the reader therefore never takes the short
  // first-coefficient form.
  for (int n = 1;;) {
    bool end = false;
    int run = 0;
    int level = 0;
    if (!ReadDctCoefficient(state, n, intraVlc, &end, &run, &level)) return false;
    if (end) break;
    // A run past the block is held at 64: from n = 60 a run of 10 gives 64, not 70. The codes up
    // to the end of the block are still read, so the stream stays in step, but their values are
    // dropped.
    n = std::min(64, n + run);
    if (n < 64) {
      // The raster position depends on the picture's scan, while the matrix index is that
      // position's zigzag number; with the zigzag scan the index is simply n. The division
      // truncates toward zero: scale 4, level -3 and weight 22 give -264 / 16 = -16.
      const int raster = scan[n];
      // The matrix is held in its order of transmission, the zigzag order.
      const int32_t value = scale * level * picture.intraQuantiserMatrix[kScanFigure[0][raster]] / 16;
      block[raster] = static_cast<int16_t>(value);
      mismatch += value;
      ++n;
    }
  }
  // Flipping the lowest bit of the last coefficient changes it by one and so makes the sum odd.
  if ((mismatch & 1) != 0) block[63] = static_cast<int16_t>(block[63] ^ 1);

  idct* transform = GetSelectedIdct();
  // The transform is selected on first use, when none has been chosen yet.
  if (transform == nullptr && SelectIdct()) transform = GetSelectedIdct();
  // The block's codes are already consumed at this point, so the walk can go on with the next
  // block.
  if (transform == nullptr) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    block[0] = dc;
    return true;
  }
  alignas(16) int16_t samples[64];
  transform->Transform(block, samples);
  // Example: a flat block with DC 400 at p = 2 enters as 400 x 2 = 800, gives 64 samples of 100
  // and a sum of 6400; times 4 and divided by 64 this is 400 again.
  int32_t sum = 0;
  for (int16_t v : samples) sum += v;
  // sum / (64 >> p), rounded on the remainder's half bit (with the sum's sign).
  const int32_t scaled = sum * (1 << p);
  block[0] = static_cast<int16_t>(scaled / 64 + (((scaled % 64) & 32) != 0 ? 1 : 0));
  return true;
}

}  // namespace

// Expects the stream just behind the slice start code, whose last byte is nSliceCode. The sink
// runs as each macroblock is finished, so after a false return the macroblocks before the failure
// have already been delivered.
bool WalkSliceMacroblocks(BitStreamState& state, int nSliceCode, bool bFullDecode, const VideoSequenceInfo& sequence,
                          const VideoPictureInfo& picture, SliceMacroblockSink sink, void* pContext) {
  // Pictures without a chroma format (MPEG-1) or without a macroblock column
  // are not rendered.
  int blockCount = 0;
  // Four luminance blocks plus two, four or eight chrominance blocks.
  switch (sequence.nChromaFormat) {
    case 1: blockCount = 6; break;
    case 2: blockCount = 8; break;
    case 3: blockCount = 12; break;
    default: return false;
  }
  const int64_t columns = sequence.dwHorizontalSize / 16;
  if (columns == 0) return false;

  const int p = picture.nIntraDcPrecision & 3;
  // The DC predictors of Y, Cb and Cr. They restart at mid-range, 128 at p = 0 and 512 at p = 2,
  // at the slice start and after skipped macroblocks.
  int32_t predictors[3];
  auto resetPredictors = [&] { predictors[0] = predictors[1] = predictors[2] = 128 << p; };
  resetPredictors();

  uint32_t verticalExtension = 0;
  // Above 2800 lines the slice code alone cannot number every row, so three more bits extend it.
  if (sequence.dwVerticalSize > 2800) verticalExtension = GetBits(state, 3);
  const int scalableMode = sequence.nScalableExtensionId == 5 ? sequence.nScalableMode : 0;
  // Present only with data partitioning (mode 0). Because scalableMode is also 0 without the
  // extension, the identifier has to be tested again.
  if (sequence.nScalableExtensionId == 5 && scalableMode == 0) SkipBits(state, 7);  // priority_breakpoint
  uint32_t quantiserScaleCode = GetBits(state, 5);
  // A 1 announces the eight bits skipped next, and the loop then skips extra information bytes,
  // each preceded by a 1. A 0 here is already the bit that ends the slice header, so nothing more
  // is read.
  if (GetBits(state, 1) == 1) {
    SkipBits(state, 8);  // intra_slice, slice_picture_id_enable, slice_picture_id
    while (GetBits(state, 1) == 1) SkipBits(state, 8);
  }

  const int64_t row = nSliceCode - 1 + 128 * static_cast<int64_t>(verticalExtension);
  // One before the row's first macroblock, because the first increment is at least 1. With 120
  // columns, slice code 3 is row 2: the address starts at 239 and an increment of 1 leads to 240,
  // column 0.
  int64_t address = row * columns - 1;
  const bool framePicture = picture.nPictureStructure == kFramePicture;
  const bool intraVlc = (picture.dwFlags & kIntraVlcFormat) != 0;
  // 16-byte aligned for the SSE2 inverse DCT.
  alignas(16) int16_t blocks[12][64];
  int16_t dc[12] = {};

  // Repeats until the next 23 bits are all zero, which is how a start code begins. The test comes
  // last, so at least one macroblock is read.
  do {
    int64_t increment = 0;
    // Each escape adds 33 to the code that follows: two escapes and a code for 4 give 70.
    while (ShowBits(state, 11) == 0x008) {
      SkipBits(state, 11);
      increment += 33;
    }
    int code = 0;
    if (!ReadMacroblockAddressIncrement(state, &code)) return false;
    increment += code;
    address += increment;
    const int64_t column = address % columns;

    MacroblockInfo mb;
    // Has to happen for every macroblock: ReadMacroblockType only adds flags, and several fields
    // are written only when their bits are present.
    std::memset(&mb, 0, sizeof mb);
    if (!ReadMacroblockType(state, &mb.dwFlags, picture.nPictureCodingType, scalableMode)) return false;
    // Only intra macroblocks are rendered: no prediction is formed.
    if ((mb.dwFlags & kMacroblockIntra) == 0 || (mb.dwFlags & kMacroblockPattern) != 0) return false;
    if ((mb.dwFlags & kMacroblockWeightCodeFlag) != 0 && picture.nWeightCodeTableIndex != 0) {
      mb.nWeightCode = static_cast<uint8_t>(GetBits(state, 2));
    }
    const bool motion = (mb.dwFlags & (kMacroblockMotionForward | kMacroblockMotionBackward)) != 0;
    if (motion) {
      // With frame_pred_frame_dct set in a frame picture the motion type is not transmitted and is
      // frame-based, type 2.
      int type = 2;
      if (!framePicture || (picture.dwFlags & kFramePredFrameDct) == 0) type = static_cast<int>(GetBits(state, 2));
      if (!SetMotionType(mb, framePicture, type)) return false;
    }
    if (framePicture && (picture.dwFlags & kFramePredFrameDct) == 0) mb.dwDctType = GetBits(state, 1);
    // An increment above 1 means macroblocks were skipped, which breaks the DC prediction.
    if (increment > 1) resetPredictors();
    // The new scale code stays in force for the following macroblocks until another one replaces
    // it.
    if ((mb.dwFlags & kMacroblockQuant) != 0) quantiserScaleCode = GetBits(state, 5);

    const bool concealment = (picture.dwFlags & kConcealmentVectors) != 0;
    if (motion || concealment) {
      // Concealment vectors of an intra macroblock come without a motion type: one frame vector in
      // a frame picture, one field vector in a field picture. They are read only to reach the bits
      // behind them.
      if (!motion) SetMotionType(mb, framePicture, framePicture ? 2 : 1);
      if ((mb.dwFlags & kMacroblockMotionForward) != 0 || concealment) {
        if (!ReadMotionVectors(state, 0, picture, mb)) return false;
      }
      if ((mb.dwFlags & kMacroblockMotionBackward) != 0 && !ReadMotionVectors(state, 1, picture, mb)) return false;
      if (concealment) SkipBits(state, 1);  // marker bit
    }

    for (int i = 0; i < blockCount; ++i) {
      // Blocks 0 to 3 are luminance; after them Cb and Cr alternate, so 4, 6, 8 and 10 use
      // predictor 1 and 5, 7, 9 and 11 predictor 2.
      const int cc = i < 4 ? 0 : 1 + (i % 2);
      const int size = i < 4 ? ReadDcSizeLuminance(state) : ReadDcSizeChrominance(state);
      int32_t differential = 0;
      if (size != 0) {
        const int32_t v = static_cast<int32_t>(GetBits(state, size));
        // Values with a leading 0 bit are negative: at size 3, 5 stays 5, while 2 becomes 2 + 1 -
        // 8 = -5.
        differential = v < (1 << (size - 1)) ? v + 1 - (1 << size) : v;
      }
      int16_t* block = blocks[i];
      block[0] = static_cast<int16_t>(predictors[cc] + differential);
      // Must be taken before the full decode, which replaces block[0] with a value recomputed from
      // the transform; later blocks are predicted from the transmitted DC.
      predictors[cc] = block[0];
      if (!bFullDecode) {
        if (!SkipBlockCoefficients(state, true, intraVlc, mb)) return false;
      } else if (!DecodeIntraBlock(state, block, static_cast<int>(quantiserScaleCode), picture)) {
        return false;
      }
      dc[i] = block[0];
    }
    // The sink gets a pointer to the local array that the next macroblock overwrites, so it has to
    // use or copy the values during the call.
    if (sink != nullptr) sink(pContext, SliceMacroblock{address, row, column, dc});
  } while (ShowBits(state, 23) != 0);
  return true;
}

// The slice is walked even when there is no thumbnail or it has no pixels; the result then still
// tells whether the slice could be read to its end as intra macroblocks.
bool DecodeSlice(BitStreamState& state, int nSliceCode, bool bFullDecode, ThumbnailImage* pThumbnail,
                 const VideoSequenceInfo& sequence, const VideoPictureInfo& picture) {
  // The sink's context. It lives on this stack frame and refers to the caller's sequence, which is
  // enough because the sink is called only during the walk.
  struct Painter {
    ThumbnailImage* pThumbnail;
    const VideoSequenceInfo& sequence;
    int p;
  } painter{pThumbnail != nullptr && pThumbnail->pPixels != nullptr ? pThumbnail : nullptr, sequence,
            picture.nIntraDcPrecision & 3};
  // Captures nothing, so that it converts to a plain function pointer; what it needs comes through
  // pContext.
  const SliceMacroblockSink paint = [](void* pContext, const SliceMacroblock& mb) {
    const Painter& painter = *static_cast<const Painter*>(pContext);
    ThumbnailImage& thumbnail = *painter.pThumbnail;
    // Each luminance block becomes one pixel, so a macroblock covers 2 x 2 pixels: column 5, row 3
    // paints x 10 and 11, y 6 and 7.
    for (int k = 0; k < 4; ++k) {
      const int64_t x = 2 * mb.nColumn + (k % 2);
      const int64_t y = 2 * mb.nRow + k / 2;
      // Blocks beyond the thumbnail's right or lower edge are left out, which also keeps the pixel
      // address below inside the image.
      if (x >= thumbnail.dwWidth || y >= thumbnail.dwHeight) continue;
      // In 4:4:4 each luminance block has its own chroma pair, for k = 2 blocks 8 and 9. In the
      // other formats the four pixels share blocks 4 and 5.
      const int cb = painter.sequence.nChromaFormat == 3 ? 4 + 2 * k : 4;
      // Rows are stored bottom-up with three bytes per pixel: at a height of 136, picture row 0
      // goes to stored row 135.
      uint8_t* pixel = thumbnail.pPixels + (static_cast<int64_t>(thumbnail.dwHeight) - 1 - y) * thumbnail.nStride + 3 * x;
      ThumbnailColour(mb.pDc[k], mb.pDc[cb], mb.pDc[cb + 1], painter.p, pixel);
    }
  };
  // Without a usable thumbnail the sink is null, so paint never sees the null pointer in its
  // context.
  return WalkSliceMacroblocks(state, nSliceCode, bFullDecode, sequence, picture,
                              painter.pThumbnail != nullptr ? paint : nullptr, &painter);
}
