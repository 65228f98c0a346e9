// The optional matting and keying libraries of the card's maker, loaded by
// name from the host program's folder when the video overlay mode asks for
// them: "ChromaCut.dll" (overlay mode 3) and "avKeyer.dll" (overlay mode 4).
// The engine looks their entry points up by these names and keeps them; no
// running thread of this engine calls them.
#pragma once

#include <cstdint>

#include "sdk/api/Qm4400ruzplayTypes.h"

#define QM_CHROMA_CUT_LIBRARY L"ChromaCut.dll"
#define QM_VIDEO_KEYER_LIBRARY L"avKeyer.dll"

inline constexpr const char kChromaCutEntry[] = "Norvane_ChromaCut";
inline constexpr const char kVideoKeyingInitEntry[] = "Norvane_VideoKeyingInit";
inline constexpr const char kVideoKeyingEntry[] = "Norvane_VideoKeying";
inline constexpr const char kVideoKeyingReleaseEntry[] = "Norvane_VideoKeyingRelease";

// The keying parameters: 14 floats.
inline constexpr int kVideoKeyingParams = 14;

extern "C" {
// Matting: the captured picture (BGRA, twice: picture and key source), the
// composed picture in and out (BGRA, output size), the matting parameters,
// the transform effect type, duration and one-time trigger, the captured
// stream's DVE source and destination windows (left, top, right, bottom),
// the output size and the captured picture's size. 1 when the output holds
// the result.
typedef int (*NorvaneChromaCutProc)(const uint8_t* captured, const uint8_t* capturedKey, const uint8_t* composed,
                                    uint8_t* output, const VideoMattingParam* params, int32_t effect,
                                    int32_t duration, int32_t trigger, const int32_t* sourceWindow,
                                    const int32_t* destinationWindow, int32_t outputWidth, int32_t outputHeight,
                                    int32_t capturedWidth, int32_t capturedHeight);
// Keying: set-up and release of the keyer, and one picture: the captured
// picture and the composed picture (BGRA) into a BGRA result of the captured
// picture's size, with the kVideoKeyingParams parameters.
typedef int (*NorvaneVideoKeyingInitProc)();
typedef int (*NorvaneVideoKeyingProc)(const uint8_t* captured, const uint8_t* composed, uint8_t* result,
                                      int32_t reserved, const float* params, int32_t capturedWidth,
                                      int32_t capturedHeight);
typedef int (*NorvaneVideoKeyingReleaseProc)();
}

// The matting entry point's form that passes the composed picture through:
// outputWidth x outputHeight 32-bit pixels from composed to output,
// unchanged; 0 for a missing picture or an empty size. Nothing calls it.
int ChromaCutPassThrough(const uint8_t* captured, const uint8_t* capturedKey, const uint8_t* composed,
                         uint8_t* output, const VideoMattingParam* params, int32_t effect, int32_t duration,
                         int32_t trigger, const int32_t* sourceWindow, const int32_t* destinationWindow,
                         int32_t outputWidth, int32_t outputHeight, int32_t capturedWidth, int32_t capturedHeight);

// The words of the process-wide table of the outside libraries, which
// nothing fills: word n (0 outside the table). Nothing calls it.
inline constexpr int kOutsideTableWords = 256;
uint32_t OutsideTableWord(int n);

