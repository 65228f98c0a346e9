// Arithmetic on the sample times the renderers receive from upstream: sums
// that saturate rather than overflow, and distance tests without overflow.
#pragma once

#include "platform/dshow/Streams.h"

namespace qmfilters {

inline REFERENCE_TIME SatAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? MAX_TIME : -MAX_TIME - 1;
  return r;
}

inline REFERENCE_TIME SatSub(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? MAX_TIME : -MAX_TIME - 1;
  return r;
}

// |a - b| > limit.
inline bool FartherThan(REFERENCE_TIME a, REFERENCE_TIME b, __int128 limit) {
  __int128 d = static_cast<__int128>(a) - b;
  if (d < 0) d = -d;
  return d > limit;
}

// base + f - tolerance <= x <= base + f + tolerance.
inline bool Within(REFERENCE_TIME x, REFERENCE_TIME base, REFERENCE_TIME f, REFERENCE_TIME tolerance) {
  __int128 centre = static_cast<__int128>(base) + f;
  return x >= centre - tolerance && x <= centre + tolerance;
}

// lo <= x < hi, with lo and hi possibly beyond the 64-bit range.
inline bool InHalfOpen(REFERENCE_TIME x, __int128 lo, __int128 hi) { return x >= lo && x < hi; }

}  // namespace qmfilters
