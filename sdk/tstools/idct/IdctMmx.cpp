// idct_M64ASM: the inverse DCT on 64-bit MMX registers with the SSE integer
// word shuffle. Built with MMX and SSE but without SSE2 (see ../CMakeLists.txt),
// so the compiler keeps the 64-bit operations in MMX registers.

#include <mmintrin.h>
#include <xmmintrin.h>

#include "sdk/tstools/Idct.h"
#include "sdk/tstools/idct/IdctTables.h"

namespace {

using namespace idct_tables;

constexpr int kPairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
constexpr OrderedRowTable kTable = MakeOrderedRowTable(kPairs);

// 8-byte loads and stores at any alignment.
typedef __m64 UnalignedM64 __attribute__((__may_alias__, __aligned__(1)));
inline __m64 Load(const int16_t* p) { return *reinterpret_cast<const UnalignedM64*>(p); }
inline void Store(int16_t* p, __m64 v) { *reinterpret_cast<UnalignedM64*>(p) = v; }
inline __m64 Splat(int16_t v) { return _mm_set1_pi16(v); }

// One row of eight coefficients at p into the eight saturated results at q
// (p and q may be the same row).
inline void RowPass(const int16_t* p, int16_t* q, const int16_t* w) {
  const __m64 lo = Load(p);      // x0 x1 x2 x3
  const __m64 hi = Load(p + 4);  // x4 x5 x6 x7
  const __m64 x02 = _mm_shuffle_pi16(lo, _MM_SHUFFLE(2, 0, 2, 0));
  const __m64 x13 = _mm_shuffle_pi16(lo, _MM_SHUFFLE(3, 1, 3, 1));
  const __m64 x46 = _mm_shuffle_pi16(hi, _MM_SHUFFLE(2, 0, 2, 0));
  const __m64 x57 = _mm_shuffle_pi16(hi, _MM_SHUFFLE(3, 1, 3, 1));
  const __m64 rounder = _mm_set1_pi32(kRowRounder);
  // Lanes 0 and 1, then lanes 2 and 3: each table segment of 8 words holds a
  // coefficient pair for lanes 0 to 3.
  const __m64 a01 = _mm_add_pi32(_mm_add_pi32(_mm_madd_pi16(x02, Load(w + 0)), _mm_madd_pi16(x46, Load(w + 8))), rounder);
  const __m64 a23 = _mm_add_pi32(_mm_add_pi32(_mm_madd_pi16(x02, Load(w + 4)), _mm_madd_pi16(x46, Load(w + 12))), rounder);
  const __m64 b01 = _mm_add_pi32(_mm_madd_pi16(x13, Load(w + 16)), _mm_madd_pi16(x57, Load(w + 24)));
  const __m64 b23 = _mm_add_pi32(_mm_madd_pi16(x13, Load(w + 20)), _mm_madd_pi16(x57, Load(w + 28)));
  const __m64 y0123 = _mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(a01, b01), 12), _mm_srai_pi32(_mm_add_pi32(a23, b23), 12));
  const __m64 y7654 = _mm_packs_pi32(_mm_srai_pi32(_mm_sub_pi32(a01, b01), 12), _mm_srai_pi32(_mm_sub_pi32(a23, b23), 12));
  Store(q, y0123);
  Store(q + 4, _mm_shuffle_pi16(y7654, _MM_SHUFFLE(0, 1, 2, 3)));
}

// Four columns; p points at the first of them in row 0, rows 8 values apart.
inline void ColumnPass(int16_t* p) {
  __m64 x[8];
  for (int r = 0; r < 8; ++r) x[r] = Load(p + 8 * r);
  const __m64 tan1 = Splat(kTan1), tan2 = Splat(kTan2), tan3m = Splat(kTan3m), cos4m = Splat(kCos4m);
  const __m64 one = Splat(kOne);
  const __m64 tp17 = _mm_adds_pi16(x[1], _mm_mulhi_pi16(x[7], tan1));
  const __m64 tm17 = _mm_subs_pi16(_mm_mulhi_pi16(x[1], tan1), x[7]);
  const __m64 tp35 = _mm_adds_pi16(x[3], _mm_adds_pi16(_mm_mulhi_pi16(x[5], tan3m), x[5]));
  const __m64 tm35 = _mm_subs_pi16(x[5], _mm_adds_pi16(_mm_mulhi_pi16(x[3], tan3m), x[3]));
  const __m64 tp26 = _mm_adds_pi16(x[2], _mm_mulhi_pi16(x[6], tan2));
  const __m64 tm26 = _mm_subs_pi16(_mm_mulhi_pi16(x[2], tan2), x[6]);
  const __m64 tp04 = _mm_adds_pi16(x[0], x[4]);
  const __m64 tm04 = _mm_subs_pi16(x[0], x[4]);
  const __m64 t0 = _mm_adds_pi16(_mm_adds_pi16(tp17, tp35), one);
  const __m64 b3 = _mm_subs_pi16(tp17, tp35);
  const __m64 b0 = _mm_adds_pi16(_mm_subs_pi16(tm17, tm35), one);
  const __m64 t3 = _mm_adds_pi16(tm17, tm35);
  const __m64 s30 = _mm_adds_pi16(b3, b0);
  const __m64 d30 = _mm_subs_pi16(b3, b0);
  const __m64 t1 = _mm_or_si64(_mm_adds_pi16(s30, _mm_mulhi_pi16(s30, cos4m)), one);
  const __m64 t2 = _mm_or_si64(_mm_adds_pi16(d30, _mm_mulhi_pi16(d30, cos4m)), one);
  const __m64 a0 = _mm_adds_pi16(_mm_adds_pi16(tp04, tp26), Splat(kColumnRounder));
  const __m64 a1 = _mm_adds_pi16(_mm_adds_pi16(tm04, tm26), Splat(kColumnRounder));
  const __m64 a2 = _mm_adds_pi16(_mm_subs_pi16(tm04, tm26), Splat(kCorrectedColumnRounder));
  const __m64 a3 = _mm_adds_pi16(_mm_subs_pi16(tp04, tp26), Splat(kCorrectedColumnRounder));
  Store(p + 0, _mm_srai_pi16(_mm_adds_pi16(a0, t0), 5));
  Store(p + 56, _mm_srai_pi16(_mm_subs_pi16(a0, t0), 5));
  Store(p + 8, _mm_srai_pi16(_mm_adds_pi16(a1, t1), 5));
  Store(p + 48, _mm_srai_pi16(_mm_subs_pi16(a1, t1), 5));
  Store(p + 16, _mm_srai_pi16(_mm_adds_pi16(a2, t2), 5));
  Store(p + 40, _mm_srai_pi16(_mm_subs_pi16(a2, t2), 5));
  Store(p + 24, _mm_srai_pi16(_mm_adds_pi16(a3, t3), 5));
  Store(p + 32, _mm_srai_pi16(_mm_subs_pi16(a3, t3), 5));
}

}  // namespace

int idct_M64ASM::Transform(const int16_t* pInput, int16_t* pOutput) {
  // The row pass writes its results into the output block, one row per step.
  for (int r = 0; r < 8; ++r) RowPass(pInput + 8 * r, pOutput + 8 * r, kTable.w[kRowPair[r]]);
  ColumnPass(pOutput);
  ColumnPass(pOutput + 4);
  _mm_empty();
  return 0;
}
