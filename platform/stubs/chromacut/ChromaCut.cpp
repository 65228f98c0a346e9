// Stand-in for the card maker's matting library "ChromaCut.dll": it exports
// the entry point the engine looks up and passes the composed picture
// through unchanged (no matting of its own).
#include <cstring>

#include "sdk/engine/OutsideLibraries.h"

extern "C" __attribute__((visibility("default"))) int Norvane_ChromaCut(
    const uint8_t* /*captured*/, const uint8_t* /*capturedKey*/, const uint8_t* composed, uint8_t* output,
    const VideoMattingParam* /*params*/, int32_t /*effect*/, int32_t /*duration*/, int32_t /*trigger*/,
    const int32_t* /*sourceWindow*/, const int32_t* /*destinationWindow*/, int32_t outputWidth, int32_t outputHeight,
    int32_t /*capturedWidth*/, int32_t /*capturedHeight*/) {
  if (!composed || !output || outputWidth <= 0 || outputHeight <= 0) return 0;
  if (composed != output) memmove(output, composed, static_cast<size_t>(outputWidth) * outputHeight * 4);
  return 1;
}

// The entry point has the engine's type.
[[maybe_unused]] static constexpr NorvaneChromaCutProc kChromaCut = &Norvane_ChromaCut;
