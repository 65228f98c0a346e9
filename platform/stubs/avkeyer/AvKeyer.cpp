// Stand-in for the card maker's keying library "avKeyer.dll": it exports the
// three entry points the engine looks up; the keyer passes the composed
// picture through as its result (no keying of its own). Built with
// QM_AVKEYER_WITHOUT_RELEASE it lacks its release entry (a library that does
// not fit the engine, for tests).
#include <cstring>

#include "sdk/engine/OutsideLibraries.h"

#define QM_KEYER_EXPORT extern "C" __attribute__((visibility("default")))

QM_KEYER_EXPORT int Norvane_VideoKeyingInit() { return 1; }

QM_KEYER_EXPORT int Norvane_VideoKeying(const uint8_t* /*captured*/, const uint8_t* composed, uint8_t* result,
                                        int32_t /*reserved*/, const float* /*params*/, int32_t capturedWidth,
                                        int32_t capturedHeight) {
  if (!composed || !result || capturedWidth <= 0 || capturedHeight <= 0) return 0;
  if (composed != result) memmove(result, composed, static_cast<size_t>(capturedWidth) * capturedHeight * 4);
  return 1;
}

#ifndef QM_AVKEYER_WITHOUT_RELEASE
QM_KEYER_EXPORT int Norvane_VideoKeyingRelease() { return 1; }
#endif

// The entry points have the engine's types.
[[maybe_unused]] static constexpr NorvaneVideoKeyingInitProc kInit = &Norvane_VideoKeyingInit;
[[maybe_unused]] static constexpr NorvaneVideoKeyingProc kKeying = &Norvane_VideoKeying;
#ifndef QM_AVKEYER_WITHOUT_RELEASE
[[maybe_unused]] static constexpr NorvaneVideoKeyingReleaseProc kRelease = &Norvane_VideoKeyingRelease;
#endif
