// The render hand-over of the card library as the renderer plug-ins call it:
// a Get call that lends a free frame of the engine's pool and a RenderOne call
// that hands the filled frame back, chosen by the filter's render target
// (0 Render0, 1 Render1, 2 RenderAsiCapture). The plug-ins bind these exports
// by name when they are loaded.
#pragma once

#include <cstdint>

#include "sdk/api/Qm4400ruzplay.h"

namespace qmfilters {

struct RenderCalls {
  int (*pGet)(MediaFrame* pFrame, uint32_t dwCardIndex);
  int (*pRenderOne)(MediaFrame frame, uint32_t dwCardIndex);
};

// The video hand-over of a render target, or null for a target that has none.
const RenderCalls* VideoRenderCalls(int nRenderTarget);
// The audio hand-over of a render target, or null for a target that has none.
const RenderCalls* AudioRenderCalls(int nRenderTarget);

// Bytes of one frame buffer of the engine's video pools (1920 x 1088 4:2:2);
// MediaFrame.ulLength carries the 720 x 576 picture's 829,440.
inline constexpr int64_t kCardVideoFrameBytes = 4177920;
// Bytes of one frame buffer of the engine's audio pools; a card audio frame
// (40 ms of 48 kHz 16-bit stereo) fills 7,680 of them.
inline constexpr int64_t kCardAudioFrameBytes = 8192;

}  // namespace qmfilters
