// IdctVectorTransform: the inverse DCT written with small 128-bit vector
// classes. Built with the SSE2 instruction set only (see ../CMakeLists.txt).
// Its column-pass additions and subtractions wrap modulo 2^16.

#include <emmintrin.h>

#include "sdk/tstools/Idct.h"
#include "sdk/tstools/idct/IdctTables.h"

namespace {

using namespace idct_tables;

// Eight signed 16-bit lanes with wrapping + and -.
class I16x8 {
 public:
  I16x8() : v_(_mm_setzero_si128()) {}
  explicit I16x8(__m128i v) : v_(v) {}
  explicit I16x8(int16_t s) : v_(_mm_set1_epi16(s)) {}
  // The unaligned forms of load and store let RowPass pass plain stack arrays and leave pInput and
  // pOutput free of any alignment rule.
  static I16x8 Load(const int16_t* p) { return I16x8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  void Store(int16_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v_); }
  friend I16x8 operator+(I16x8 a, I16x8 b) { return I16x8(_mm_add_epi16(a.v_, b.v_)); }
  friend I16x8 operator-(I16x8 a, I16x8 b) { return I16x8(_mm_sub_epi16(a.v_, b.v_)); }
  friend I16x8 operator|(I16x8 a, I16x8 b) { return I16x8(_mm_or_si128(a.v_, b.v_)); }
  friend I16x8 operator>>(I16x8 a, int n) { return I16x8(_mm_srai_epi16(a.v_, n)); }
  // Keeps the upper 16 bits of each signed product, the floor of a x b / 2^16, so a constant
  // scaled by 2^16 acts as a fraction.
  friend I16x8 MulHigh(I16x8 a, I16x8 b) { return I16x8(_mm_mulhi_epi16(a.v_, b.v_)); }
  __m128i raw() const { return v_; }

 private:
  __m128i v_;
};

// Four signed 32-bit lanes.
class I32x4 {
 public:
  explicit I32x4(__m128i v) : v_(v) {}
  explicit I32x4(int32_t s) : v_(_mm_set1_epi32(s)) {}
  friend I32x4 operator+(I32x4 a, I32x4 b) { return I32x4(_mm_add_epi32(a.v_, b.v_)); }
  friend I32x4 operator-(I32x4 a, I32x4 b) { return I32x4(_mm_sub_epi32(a.v_, b.v_)); }
  friend I32x4 operator>>(I32x4 a, int n) { return I32x4(_mm_srai_epi32(a.v_, n)); }
  // Pairwise 16 x 16-bit products summed into 32-bit lanes.
  static I32x4 MulAdd(I16x8 a, I16x8 b) { return I32x4(_mm_madd_epi16(a.raw(), b.raw())); }
  // Saturating narrowing of two vectors to eight 16-bit lanes.
  static I16x8 Pack(I32x4 lo, I32x4 hi) { return I16x8(_mm_packs_epi32(lo.v_, hi.v_)); }

 private:
  __m128i v_;
};

// This order fixes where RowPass finds its weights: pairs 02, 46, 13 and 57 start at words 0, 8,
// 16 and 24 of a row's table.
constexpr int kPairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
constexpr OrderedRowTable kTable = MakeOrderedRowTable(kPairs);

// Even coefficients weigh the same in outputs i and 7 - i, odd ones with opposite sign, so four
// even sums a and four odd sums b give all eight outputs.
I16x8 RowPass(const int16_t* p, const int16_t* w) {
  int16_t x02[8], x13[8], x46[8], x57[8];
  // Each pair is repeated four times so that one MulAdd yields its share of lanes 0 to 3.
  for (int i = 0; i < 4; ++i) {
    x02[2 * i] = p[0], x02[2 * i + 1] = p[2];
    x46[2 * i] = p[4], x46[2 * i + 1] = p[6];
    x13[2 * i] = p[1], x13[2 * i + 1] = p[3];
    x57[2 * i] = p[5], x57[2 * i + 1] = p[7];
  }
  // The rounder sits in a alone and so reaches both a + b and a - b. With only p[0] = 8 in row 0,
  // a is 8 x 16384 + 2048 = 133120, and the shift by 12 gives 32.
  const I32x4 a = I32x4::MulAdd(I16x8::Load(x02), I16x8::Load(w)) + I32x4::MulAdd(I16x8::Load(x46), I16x8::Load(w + 8)) +
                  I32x4(kRowRounder);
  const I32x4 b = I32x4::MulAdd(I16x8::Load(x13), I16x8::Load(w + 16)) + I32x4::MulAdd(I16x8::Load(x57), I16x8::Load(w + 24));
  int16_t y[8];
  I32x4::Pack((a + b) >> 12, (a - b) >> 12).Store(y);
  // Pack leaves outputs 7, 6, 5, 4 in the upper half, so they are turned round here.
  int16_t row[8] = {y[0], y[1], y[2], y[3], y[7], y[6], y[5], y[4]};
  return I16x8::Load(row);
}

}  // namespace

int IdctVectorTransform(const int16_t* pInput, int16_t* pOutput) {
  I16x8 x[8];
  // All rows are read before anything is stored, so pOutput may be pInput.
  for (int r = 0; r < 8; ++r) x[r] = RowPass(pInput + 8 * r, kTable.w[kRowPair[r]]);

  const I16x8 tan1(kTan1), tan2(kTan2), tan3m(kTan3m), cos4m(kCos4m), one(kOne);
  const I16x8 rounder(kColumnRounder), corrected(kCorrectedColumnRounder);
  const I16x8 tp17 = x[1] + MulHigh(x[7], tan1);
  const I16x8 tm17 = MulHigh(x[1], tan1) - x[7];
  // tan(3 pi/16) x 2^16 is about 43790, too large for int16_t; the constant holds it less 2^16,
  // and adding x[5] restores the missing whole. cos4m works the same way below.
  const I16x8 tp35 = x[3] + (MulHigh(x[5], tan3m) + x[5]);
  const I16x8 tm35 = x[5] - (MulHigh(x[3], tan3m) + x[3]);
  const I16x8 tp26 = x[2] + MulHigh(x[6], tan2);
  const I16x8 tm26 = MulHigh(x[2], tan2) - x[6];
  const I16x8 tp04 = x[0] + x[4];
  const I16x8 tm04 = x[0] - x[4];
  const I16x8 t0 = tp17 + tp35 + one;
  const I16x8 b3 = tp17 - tp35;
  const I16x8 b0 = tm17 - tm35 + one;
  const I16x8 t3 = tm17 + tm35;
  const I16x8 s30 = b3 + b0;
  const I16x8 d30 = b3 - b0;
  const I16x8 t1 = (s30 + MulHigh(s30, cos4m)) | one;
  const I16x8 t2 = (d30 + MulHigh(d30, cos4m)) | one;
  const I16x8 a0 = tp04 + tp26 + rounder;
  const I16x8 a1 = tm04 + tm26 + rounder;
  const I16x8 a2 = tm04 - tm26 + corrected;
  const I16x8 a3 = tp04 - tp26 + corrected;
  // Continuing the example, x[0] = 32 gives a0 = 48 and t0 = 1, and both 49 >> 5 and 47 >> 5 are
  // 1.
  const I16x8 y[8] = {(a0 + t0) >> 5, (a1 + t1) >> 5, (a2 + t2) >> 5, (a3 + t3) >> 5,
                      (a3 - t3) >> 5, (a2 - t2) >> 5, (a1 - t1) >> 5, (a0 - t0) >> 5};
  for (int r = 0; r < 8; ++r) y[r].Store(pOutput + 8 * r);
  return 0;
}
