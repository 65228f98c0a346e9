// idct_M128ASM: the inverse DCT on 128-bit SSE2 registers. Built with the
// SSE2 instruction set only (see ../CMakeLists.txt).

#include <emmintrin.h>

#include "sdk/tstools/Idct.h"
#include "sdk/tstools/idct/IdctTables.h"

namespace {

using namespace idct_tables;

constexpr int kPairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
constexpr OrderedRowTable kTable = MakeOrderedRowTable(kPairs);

inline __m128i Splat(int16_t v) { return _mm_set1_epi16(v); }

// One row: eight coefficients in, eight saturated results out.
inline __m128i RowPass(__m128i x, const int16_t* w) {
  // (x0, x2, x1, x3, x4, x6, x5, x7): each 32-bit lane one coefficient pair.
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xD8), 0xD8);
  const __m128i x02 = _mm_shuffle_epi32(x, 0x00);
  const __m128i x13 = _mm_shuffle_epi32(x, 0x55);
  const __m128i x46 = _mm_shuffle_epi32(x, 0xAA);
  const __m128i x57 = _mm_shuffle_epi32(x, 0xFF);
  const __m128i* t = reinterpret_cast<const __m128i*>(w);
  __m128i a = _mm_add_epi32(_mm_madd_epi16(x02, _mm_load_si128(t + 0)), _mm_madd_epi16(x46, _mm_load_si128(t + 1)));
  a = _mm_add_epi32(a, _mm_set1_epi32(kRowRounder));
  const __m128i b = _mm_add_epi32(_mm_madd_epi16(x13, _mm_load_si128(t + 2)), _mm_madd_epi16(x57, _mm_load_si128(t + 3)));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, b), 12);  // outputs 0 to 3
  const __m128i hi = _mm_srai_epi32(_mm_sub_epi32(a, b), 12);  // outputs 7 to 4
  return _mm_shufflehi_epi16(_mm_packs_epi32(lo, hi), 0x1B);
}

}  // namespace

int idct_M128ASM::Transform(const int16_t* pInput, int16_t* pOutput) {
  const __m128i* in = reinterpret_cast<const __m128i*>(pInput);
  __m128i* out = reinterpret_cast<__m128i*>(pOutput);

  // Row pass, two rows per step; the results stay in registers for the
  // column pass (the input is fully read before the output is written).
  __m128i x[8];
  for (int r = 0; r < 8; r += 2) {
    x[r] = RowPass(_mm_load_si128(in + r), kTable.w[kRowPair[r]]);
    x[r + 1] = RowPass(_mm_load_si128(in + r + 1), kTable.w[kRowPair[r + 1]]);
  }

  // Column pass, all eight columns at once, saturating 16-bit arithmetic.
  const __m128i tan1 = Splat(kTan1), tan2 = Splat(kTan2), tan3m = Splat(kTan3m), cos4m = Splat(kCos4m);
  const __m128i one = Splat(kOne);
  const __m128i tp17 = _mm_adds_epi16(x[1], _mm_mulhi_epi16(x[7], tan1));
  const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(x[1], tan1), x[7]);
  const __m128i tp35 = _mm_adds_epi16(x[3], _mm_adds_epi16(_mm_mulhi_epi16(x[5], tan3m), x[5]));
  const __m128i tm35 = _mm_subs_epi16(x[5], _mm_adds_epi16(_mm_mulhi_epi16(x[3], tan3m), x[3]));
  const __m128i tp26 = _mm_adds_epi16(x[2], _mm_mulhi_epi16(x[6], tan2));
  const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(x[2], tan2), x[6]);
  const __m128i tp04 = _mm_adds_epi16(x[0], x[4]);
  const __m128i tm04 = _mm_subs_epi16(x[0], x[4]);
  const __m128i t0 = _mm_adds_epi16(_mm_adds_epi16(tp17, tp35), one);
  const __m128i b3 = _mm_subs_epi16(tp17, tp35);
  const __m128i b0 = _mm_adds_epi16(_mm_subs_epi16(tm17, tm35), one);
  const __m128i t3 = _mm_adds_epi16(tm17, tm35);
  const __m128i s30 = _mm_adds_epi16(b3, b0);
  const __m128i d30 = _mm_subs_epi16(b3, b0);
  const __m128i t1 = _mm_or_si128(_mm_adds_epi16(s30, _mm_mulhi_epi16(s30, cos4m)), one);
  const __m128i t2 = _mm_or_si128(_mm_adds_epi16(d30, _mm_mulhi_epi16(d30, cos4m)), one);
  const __m128i a0 = _mm_adds_epi16(_mm_adds_epi16(tp04, tp26), Splat(kColumnRounder));
  const __m128i a1 = _mm_adds_epi16(_mm_adds_epi16(tm04, tm26), Splat(kColumnRounder));
  const __m128i a2 = _mm_adds_epi16(_mm_subs_epi16(tm04, tm26), Splat(kCorrectedColumnRounder));
  const __m128i a3 = _mm_adds_epi16(_mm_subs_epi16(tp04, tp26), Splat(kCorrectedColumnRounder));
  _mm_store_si128(out + 0, _mm_srai_epi16(_mm_adds_epi16(a0, t0), 5));
  _mm_store_si128(out + 7, _mm_srai_epi16(_mm_subs_epi16(a0, t0), 5));
  _mm_store_si128(out + 1, _mm_srai_epi16(_mm_adds_epi16(a1, t1), 5));
  _mm_store_si128(out + 6, _mm_srai_epi16(_mm_subs_epi16(a1, t1), 5));
  _mm_store_si128(out + 2, _mm_srai_epi16(_mm_adds_epi16(a2, t2), 5));
  _mm_store_si128(out + 5, _mm_srai_epi16(_mm_subs_epi16(a2, t2), 5));
  _mm_store_si128(out + 3, _mm_srai_epi16(_mm_adds_epi16(a3, t3), 5));
  _mm_store_si128(out + 4, _mm_srai_epi16(_mm_subs_epi16(a3, t3), 5));
  return 0;
}
