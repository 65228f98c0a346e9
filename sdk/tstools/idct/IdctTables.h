// Constants shared by the inverse DCT bodies. Included only by the units of
// sdk/tstools/idct, each built with its own instruction-set flags.
#pragma once

#include <cstdint>

namespace idct_tables {

// Row weights by row pair (rows 0/4, 1/7, 2/6, 3/5), output lane i (0 to 3)
// and coefficient n: 2^14 x s x M(i, n) rounded, M(i, 0) = 1,
// M(i, n) = sqrt(2) cos((2i + 1) n pi / 16), s = sqrt(2) cos(m pi / 16) with
// m = 4, 1, 2, 3 for the four pairs.
inline constexpr int16_t kRowWeights[4][4][8] = {
    {
        {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
        {16384, 19266, 8867, -4520, -16384, -22725, -21407, -12873},
        {16384, 12873, -8867, -22725, -16384, 4520, 21407, 19266},
        {16384, 4520, -21407, -12873, 16384, 19266, -8867, -22725},
    },
    {
        {22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
        {22725, 26722, 12299, -6270, -22725, -31521, -29692, -17855},
        {22725, 17855, -12299, -31521, -22725, 6270, 29692, 26722},
        {22725, 6270, -29692, -17855, 22725, 26722, -12299, -31521},
    },
    {
        {21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
        {21407, 25172, 11585, -5906, -21407, -29692, -27969, -16819},
        {21407, 16819, -11585, -29692, -21407, 5906, 27969, 25172},
        {21407, 5906, -27969, -16819, 21407, 25172, -11585, -29692},
    },
    {
        {19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
        {19266, 22654, 10426, -5315, -19266, -26722, -25172, -15137},
        {19266, 15137, -10426, -26722, -19266, 5315, 25172, 22654},
        {19266, 5315, -25172, -15137, 19266, 22654, -10426, -26722},
    },
};

// The table of each row of a block.
inline constexpr int kRowPair[8] = {0, 1, 2, 3, 0, 3, 2, 1};

inline constexpr int32_t kRowRounder = 2048;  // 2^11, before the row shift of 12
inline constexpr int16_t kTan1 = 13036;       // tan(pi/16) x 2^16
inline constexpr int16_t kTan2 = 27146;       // tan(2 pi/16) x 2^16
inline constexpr int16_t kTan3m = -21746;     // (tan(3 pi/16) - 1) x 2^16
inline constexpr int16_t kCos4m = -19195;     // (cos(pi/4) - 1) x 2^16
inline constexpr int16_t kOne = 1;
inline constexpr int16_t kColumnRounder = 16;           // outputs 0, 1, 6, 7
inline constexpr int16_t kCorrectedColumnRounder = 15;  // outputs 2, 3, 4, 5

// The weights in the order one multiply-add of word pairs consumes them: for
// each coefficient pair (n0, n1) of `pairs`, lanes 0 to 3, w(i, n0) then w(i, n1).
struct OrderedRowTable {
  alignas(16) int16_t w[4][32];
};

constexpr OrderedRowTable MakeOrderedRowTable(const int (&pairs)[4][2]) {
  OrderedRowTable t{};
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 4; ++i) {
        t.w[p][8 * k + 2 * i] = kRowWeights[p][i][pairs[k][0]];
        t.w[p][8 * k + 2 * i + 1] = kRowWeights[p][i][pairs[k][1]];
      }
    }
  }
  return t;
}

}  // namespace idct_tables
